// The renames and syncs of a real run, as the system saw them: a program run under strace
// (-f -y, its file descriptors shown with their paths), and what a power cut right after it
// ended would undo: a rename whose folder was not synced after it, a write into a file that was
// not synced after it.
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <QString>
#include <QStringList>
#include <map>

#include <vector>

namespace qz::test {

inline const QString kStrace = QStringLiteral("/usr/bin/strace");

// Runs `program` with `arguments` under strace, which writes its log to `log`; the exit code
// of the program (-1 when it did not end normally).
inline int RunTraced(const QString &log, const QString &program, const QStringList &arguments,
                     const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  // The leak checker of a sanitizer build cannot run under ptrace.
  QProcessEnvironment traced = env;
  const QString asan = traced.value(QStringLiteral("ASAN_OPTIONS"));
  traced.insert(
      QStringLiteral("ASAN_OPTIONS"),
      (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
  p.setProcessEnvironment(traced);
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start(kStrace, QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                               QStringLiteral("-s"), QStringLiteral("0"), QStringLiteral("-o"), log,
                               QStringLiteral("-e"),
                               QStringLiteral("trace=rename,renameat,renameat2,fsync,fdatasync,"
                                              "write,pwrite64,writev")} +
                       QStringList{program} + arguments);
  if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// One call of the log: what it did and to which path.
struct TracedCall {
  enum Kind { kRename, kFolderSync, kFileSync, kWrite } kind;
  QString path;  // the rename's target, the synced or written file or folder
};

inline std::vector<TracedCall> ReadTrace(const QString &log) {
  std::vector<TracedCall> calls;
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) return calls;
  // A relative name of renameat is relative to the descriptor's folder.
  static const QRegularExpression renameAt(QStringLiteral(
      R"re(renameat2?\((?:AT_FDCWD|\d+<([^>]*)>), "[^"]*", (?:AT_FDCWD(?:<[^>]*>)?|\d+<([^>]*)>), "([^"]*)"[^)]*\) = 0)re"));
  static const QRegularExpression rename(
      QStringLiteral(R"re(\brename\("[^"]*", "([^"]*)"\) = 0)re"));
  static const QRegularExpression sync(QStringLiteral(R"(\b(f(?:data)?sync)\(\d+<([^>]*)>)"));
  static const QRegularExpression write(
      QStringLiteral(R"(\b(?:write|pwrite64|writev)\(\d+<([^>]*)>.*\) = [1-9])"));
  // With -f, a call that another thread's call comes in the middle of is logged in two lines,
  // "PID name(args <unfinished ...>" and "PID <... name resumed>rest": put together again.
  static const QRegularExpression resumed(QStringLiteral(R"(^(\d+)\s+<\.\.\. \w+ resumed>(.*)$)"));
  const QString cut = QStringLiteral(" <unfinished ...>");
  std::map<QString, QString> unfinished;  // by the thread's id
  for (const QByteArray &raw : file.readAll().split('\n')) {
    QString line = QString::fromUtf8(raw);
    if (line.endsWith(cut)) {
      unfinished[line.section(QLatin1Char(' '), 0, 0)] = line.chopped(cut.size());
      continue;
    }
    QRegularExpressionMatch m = resumed.match(line);
    if (m.hasMatch()) {
      const auto begun = unfinished.find(m.captured(1));
      if (begun != unfinished.end()) {
        line = begun->second + m.captured(2);
        unfinished.erase(begun);
      }
    }
    m = renameAt.match(line);
    if (m.hasMatch()) {
      const QString name = m.captured(3);
      const QString folder = m.captured(2).isEmpty() ? m.captured(1) : m.captured(2);
      calls.push_back({TracedCall::kRename, name.startsWith(QLatin1Char('/'))
                                                ? name
                                                : folder + QLatin1Char('/') + name});
      continue;
    }
    m = rename.match(line);
    if (m.hasMatch()) {
      calls.push_back({TracedCall::kRename, m.captured(1)});
      continue;
    }
    m = sync.match(line);
    if (m.hasMatch()) {
      const QString path = m.captured(2);
      calls.push_back(
          {QFileInfo(path).isDir() ? TracedCall::kFolderSync : TracedCall::kFileSync, path});
      continue;
    }
    m = write.match(line);
    if (m.hasMatch()) calls.push_back({TracedCall::kWrite, m.captured(1)});
  }
  return calls;
}

// The renames in the log whose folder was not synced after them.
inline QStringList RenamesNotSynced(const std::vector<TracedCall> &calls) {
  QStringList out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != TracedCall::kRename) continue;
    const QString folder = QFileInfo(calls[i].path).absolutePath();
    bool synced = false;
    for (std::size_t j = i + 1; j < calls.size() && !synced; ++j)
      synced = calls[j].kind == TracedCall::kFolderSync && calls[j].path == folder;
    if (!synced) out << calls[i].path;
  }
  return out;
}

// The files that `wanted` takes whose last write was not followed by a sync of the file.
template <typename Wanted>
QStringList WritesNotSynced(const std::vector<TracedCall> &calls, Wanted wanted) {
  QStringList out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != TracedCall::kWrite || !wanted(calls[i].path)) continue;
    bool synced = false;
    for (std::size_t j = i + 1; j < calls.size() && !synced; ++j)
      synced = calls[j].kind == TracedCall::kFileSync && calls[j].path == calls[i].path;
    if (!synced && !out.contains(calls[i].path)) out << calls[i].path;
  }
  return out;
}

}  // namespace qz::test
