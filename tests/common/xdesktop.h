#pragma once
// An X desktop of a test's own: an X server (Xvfb) on a display number it picks, a window
// manager (openbox) on it, and short X clients (xprop) to look at it. scripts/setup installs all
// three.

#include "tests/common/wait_until.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

namespace qz::test {

// Starts `xserver` as Xvfb with one screen of `screen` (e.g. "1280x1024x24") and no TCP
// listener; returns its display (":N") once it has said which, or empty when it did not start
// or said none within `limit`.
inline QString StartXvfb(QProcess &xserver, const QString &screen,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  xserver.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  if (!xserver.waitForStarted(10000)) return QString();
  QByteArray number;
  WaitUntil(
      [&] {
        number += xserver.readAllStandardOutput();
        return number.contains('\n') || xserver.state() == QProcess::NotRunning;
      },
      limit);
  if (!number.contains('\n')) return QString();
  return QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

// Output of xprop on `display`, or empty.
inline QString XProp(const QString &display, const QStringList &arguments) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("xprop"), arguments);
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(1000);
    return QString();
  }
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Starts `manager` as openbox on `display` with `home` as its HOME; true once it manages the
// screen (within `limit`).
inline bool StartWindowManager(QProcess &manager, const QString &display, const QString &home,
                               std::chrono::milliseconds limit) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("HOME"), home);
  manager.setProcessEnvironment(env);
  manager.start(QStringLiteral("openbox"), {});
  if (!manager.waitForStarted(10000)) return false;
  return static_cast<bool>(WaitUntil(
      [&] {
        return XProp(display, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains(QLatin1Char('#'));
      },
      limit, std::chrono::milliseconds(100)));
}

}  // namespace qz::test
