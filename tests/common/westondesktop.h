#pragma once
// A Wayland desktop of a test's own: weston with its desktop shell (as a user's weston session
// has), running in a window of an X display of the test's own (tests/common/xdesktop.h) through
// weston's X11 backend. Its keyboard and pointer are the X display's, so keys typed there with
// the X server's test extension (tests/common/xkeyboard.h) reach the Wayland window that weston
// gives the keyboard. (Weston's headless backend has no keyboard at all.) scripts/setup installs
// weston and Qt's Wayland platform plug-in.

#include "tests/common/wait_until.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>

#include <chrono>

namespace qz::test {

// Starts `compositor` as weston on the X display `display`, with an output of `size` drawn by the
// CPU, no configuration file and no idle blanking, listening on the socket `socket` in
// `runtimeDir` (an XDG_RUNTIME_DIR of mode 0700); true once the socket is there (within `limit`).
inline bool StartWeston(QProcess &compositor, const QString &display, const QString &runtimeDir,
                        const QString &socket, QSize size, std::chrono::milliseconds limit) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_SOCKET"));
  compositor.setProcessEnvironment(env);
  compositor.setProcessChannelMode(QProcess::MergedChannels);
  compositor.start(
      QStringLiteral("weston"),
      {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
       QStringLiteral("--no-config"), QStringLiteral("--idle-time=0"),
       QStringLiteral("--width=%1").arg(size.width()),
       QStringLiteral("--height=%1").arg(size.height()), QStringLiteral("--socket=") + socket});
  if (!compositor.waitForStarted(10000)) return false;
  const QString path = runtimeDir + QLatin1Char('/') + socket;
  return static_cast<bool>(WaitUntil(
             [&] { return QFileInfo::exists(path) || compositor.state() == QProcess::NotRunning; },
             limit, std::chrono::milliseconds(50))) &&
         compositor.state() == QProcess::Running;
}

}  // namespace qz::test
