#pragma once
// The build installed with `cmake --install` into a temporary prefix, as a user installs it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qz::testing {

// Runs a program to its end (at most `timeoutMs`); its exit code, or -1 when it did not start,
// crashed or ran out of time. `output` receives what it wrote on both channels.
int RunProgram(const QString &program, const QStringList &arguments, QString &output,
               const QString &workFolder = QString(),
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = 180000);

// Installs this build into `prefix`; false with cmake's output when it fails.
bool InstallBuild(const QString &prefix, QString &output);

// The files under `folder` (hidden ones included; not sockets or devices) whose bytes contain
// `needle`.
QStringList FilesContaining(const QString &folder, const QByteArray &needle);

}  // namespace qz::testing
