// The local mail servers (tests/monitor/mail_servers.py) and FTP server
// (tests/monitor/ftp_server.py) on 127.0.0.1, started and stopped by a test.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace qz::test {

inline QByteArray ReadAllOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A plain SMTP server, an SMTP server that requires AUTH and a POP3 server, the last two with
// one account. Every mail and login is an event (one JSON object).
class LocalMailServers {
 public:
  bool Start(const QString &user = QStringLiteral("mailer"),
             const QString &password = QStringLiteral("not-used-here")) {
    if (!dir_.isValid()) return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_TEST_USER"), user);
    env.insert(QStringLiteral("QZ_TEST_PASSWORD"), password);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(QZ_SOURCE_DIR "/tests/monitor/mail_servers.py"), EventsPath(),
                    RefusePath()});
    if (!process_.waitForStarted(10000)) return false;
    QByteArray line;
    while (!line.contains('\n') && process_.waitForReadyRead(15000)) line += process_.readAll();
    const QJsonObject ports = QJsonDocument::fromJson(line.trimmed()).object();
    smtp = ports.value("smtp").toInt();
    smtpAuth = ports.value("smtp_auth").toInt();
    pop3 = ports.value("pop3").toInt();
    return smtp > 0 && smtpAuth > 0 && pop3 > 0;
  }
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  ~LocalMailServers() { Stop(); }

  // The recipients (whitespace-separated) the servers refuse from now on with 550.
  bool Refuse(const QString &addresses) {
    QFile file(RefusePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(addresses.toUtf8()) >= 0;
  }
  // Every mail received so far.
  std::vector<QJsonObject> Mails() const {
    std::vector<QJsonObject> out;
    for (const QByteArray &line : ReadAllOf(EventsPath()).split('\n')) {
      const QJsonObject e = QJsonDocument::fromJson(line).object();
      if (e.value("event").toString() == "mail") out.push_back(e);
    }
    return out;
  }
  // The events logged since the last call.
  std::vector<QJsonObject> NewEvents() {
    std::vector<QJsonObject> out;
    const QList<QByteArray> lines = ReadAllOf(EventsPath()).split('\n');
    for (qsizetype i = seen_; i < lines.size(); ++i) {
      if (lines[i].trimmed().isEmpty()) continue;
      out.push_back(QJsonDocument::fromJson(lines[i]).object());
      seen_ = i + 1;
    }
    return out;
  }
  // The mails received since the last call of NewEvents or NewMails.
  std::vector<QJsonObject> NewMails() {
    std::vector<QJsonObject> out;
    for (const QJsonObject &e : NewEvents())
      if (e.value("event").toString() == "mail") out.push_back(e);
    return out;
  }

  int smtp = 0, smtpAuth = 0, pop3 = 0;

 private:
  QString EventsPath() const { return dir_.filePath(QStringLiteral("events.jsonl")); }
  QString RefusePath() const { return dir_.filePath(QStringLiteral("refuse.txt")); }
  QTemporaryDir dir_;
  QProcess process_;
  qsizetype seen_ = 0;
};

// One account, by default ("logger", "s3cret"); every command is a line of the server's log.
class LocalFtpServer {
 public:
  bool Start(bool refuseFirstStor = false, const QString &user = QStringLiteral("logger"),
             const QString &password = QStringLiteral("s3cret")) {
    if (!root_.isValid()) return false;
    QDir(root_.path()).mkpath(QStringLiteral("home"));
    log_ = root_.filePath(QStringLiteral("server.log"));
    QStringList args{QStringLiteral(QZ_SOURCE_DIR "/tests/monitor/ftp_server.py"),
                     QStringLiteral("--root"),
                     Home(),
                     QStringLiteral("--user"),
                     user,
                     QStringLiteral("--password"),
                     password,
                     QStringLiteral("--log"),
                     log_};
    if (refuseFirstStor) args << QStringLiteral("--refuse-first-stor");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONUTF8"), QStringLiteral("1"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), args);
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
  ~LocalFtpServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
  QString Home() const { return root_.filePath(QStringLiteral("home")); }
  QStringList Log() const {
    return QString::fromUtf8(ReadAllOf(log_)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // The log lines that start with `prefix`.
  int Count(const QString &prefix) const {
    int n = 0;
    for (const QString &line : Log()) n += line.startsWith(prefix) ? 1 : 0;
    return n;
  }
  int port = 0;

 private:
  QTemporaryDir root_;
  QString log_;
  QProcess process_;
};

}  // namespace qz::test
