// The local mail (tests/monitor/mail_servers.py) and FTP (tests/monitor/ftp_server.py) servers
// on 127.0.0.1, started and stopped by a test.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <vector>

namespace qz::test {

// Reads the whole file at `path`, or gives an empty array when it cannot be opened, so an events
// file that was never written reads as no events at all.
inline QByteArray ReadAllOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs mail_servers.py with an events file in its own temporary folder. Start learns the SMTP port
// from the script's first output line, and Mails rereads the events file on each call, so it sees
// every mail the script has logged by then.
class LocalMailServers {
 public:
  bool Start() {
    if (!dir_.isValid()) return false;
    events_ = dir_.filePath(QStringLiteral("events.jsonl"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_TEST_USER"), QStringLiteral("mailer"));
    env.insert(QStringLiteral("QZ_TEST_PASSWORD"), QStringLiteral("not-used-here"));
    process_.setProcessEnvironment(env);
    // Only standard output is read here (for the port line); the script's error output goes
    // straight to the test's own error stream.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(QZ_SOURCE_DIR "/tests/monitor/mail_servers.py"), events_});
    if (!process_.waitForStarted(10000)) return false;
    // Output is gathered until a line break arrives or 15 s pass with none. A line that is not a
    // JSON object with a positive "smtp" leaves smtp at 0, and Start returns false.
    QByteArray line;
    while (!line.contains('\n') && process_.waitForReadyRead(15000)) line += process_.readAll();
    smtp = QJsonDocument::fromJson(line.trimmed()).object().value("smtp").toInt();
    return smtp > 0;
  }
  // Closing the script's standard input is the first request to end. If it is still running after
  // 5 s it is killed, then awaited for another 5 s.
  ~LocalMailServers() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  std::vector<QJsonObject> Mails() const {
    std::vector<QJsonObject> out;
    // Each line is parsed alone. An empty or broken line gives an empty object whose "event" is
    // not "mail", so it is skipped.
    for (const QByteArray &line : ReadAllOf(events_).split('\n')) {
      const QJsonObject e = QJsonDocument::fromJson(line).object();
      if (e.value("event").toString() == "mail") out.push_back(e);
    }
    return out;
  }
  int smtp = 0;

 private:
  QTemporaryDir dir_;
  QString events_;
  QProcess process_;
};

// One account ("logger", "s3cret").
class LocalFtpServer {
 public:
  // The home folder must exist before the script starts, because its path is passed as --root. The
  // script must then print "PORT <n>" as its first line within 10 s, read in waits of 500 ms. For
  // example, "PORT 2121\n" gives mid(5) "2121\n", trimmed to 2121.
  bool Start() {
    if (!root_.isValid()) return false;
    QDir(root_.path()).mkpath(QStringLiteral("home"));
    log_ = root_.filePath(QStringLiteral("server.log"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONUTF8"), QStringLiteral("1"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(QZ_SOURCE_DIR "/tests/monitor/ftp_server.py"), "--root", Home(),
                    "--user", "logger", "--password", "s3cret", "--log", log_});
    if (!process_.waitForStarted(5000)) return false;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < 10000) {
      process_.waitForReadyRead(500);
      out += process_.readAllStandardOutput();
    }
    if (!out.startsWith("PORT ")) return false;
    port = out.mid(5).trimmed().toInt();
    return port > 0;
  }
  // The server is asked to end with a terminate signal; if it has not ended after 3 s it is
  // killed.
  ~LocalFtpServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
  // The folder the FTP server serves as the account's root, so files uploaded through it appear
  // here.
  QString Home() const { return root_.filePath(QStringLiteral("home")); }
  int port = 0;

 private:
  QTemporaryDir root_;
  QString log_;
  QProcess process_;
};

}  // namespace qz::test
