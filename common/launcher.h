// Starting other programs and opening documents, replaceable by tests.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace qz {

// Starts programs detached (sibling viewers, the settings utility, the update tool) and opens
// documents (help files) with the desktop's handler. Programs are always given by absolute path
// with an argument list: no shell, no search path, no change of the working folder.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // True when the program was started.
  virtual bool StartDetached(const QString &program, const QStringList &arguments) = 0;
  // True when the document was handed to its handler.
  virtual bool OpenDocument(const QString &path) = 0;
};

// Installs `launcher` (not owned; null restores the real one) and returns the one before.
ProcessLauncher *SetProcessLauncher(ProcessLauncher *launcher);
ProcessLauncher &GetProcessLauncher();

// Whether `program` can be started: an absolute path of a file.
bool ProgramInstalled(const QString &program);
// Whether the document `path` can be opened: a file.
bool DocumentInstalled(const QString &path);

// Starts `program` through the installed launcher. A program that is not installed
// (ProgramInstalled) is not started (false).
bool StartProgram(const QString &program, const QStringList &arguments = {});
// Opens `path` through the installed launcher; false when the file does not exist.
bool OpenDocument(const QString &path);

// The absolute path of `fileName` in the program folder.
QString ProgramFolderPath(const QString &fileName);

// Keeps every request; answers with `result`.
class RecordingLauncher : public ProcessLauncher {
 public:
  struct Call {
    QString program;
    QStringList arguments;
    bool document = false;  // an OpenDocument request
  };
  bool StartDetached(const QString &program, const QStringList &arguments) override;
  bool OpenDocument(const QString &path) override;

  std::vector<Call> calls;
  bool result = true;
};

// Installs a launcher for the lifetime of this object and restores the previous one afterwards.
class ScopedProcessLauncher {
 public:
  explicit ScopedProcessLauncher(ProcessLauncher *launcher)
      : previous_(SetProcessLauncher(launcher)) {}
  ~ScopedProcessLauncher() { SetProcessLauncher(previous_); }
  ScopedProcessLauncher(const ScopedProcessLauncher &) = delete;
  ScopedProcessLauncher &operator=(const ScopedProcessLauncher &) = delete;

 private:
  ProcessLauncher *previous_;
};

}  // namespace qz
