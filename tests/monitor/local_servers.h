// The local mail servers (tests/monitor/mail_servers.py) and FTP server
// (tests/monitor/ftp_server.py) on 127.0.0.1, started and stopped by a test, and the certificates
// of their TLS, made by the test with the openssl command.
#pragma once

#include "tests/common/wait_until.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace qz::test {

// Listens on 127.0.0.1 and never accepts: a connection is made, nothing ever answers. Closing it
// ends the connections it holds.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
      return;
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &length);
    port = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer &) = delete;
  SilentServer &operator=(const SilentServer &) = delete;
  int port = 0;

 private:
  int fd_ = -1;
};

inline QByteArray ReadAllOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A certificate authority of the test's own, a server certificate it signed for 127.0.0.1 and
// localhost, and a second authority that signed nothing the servers show.
class TestCertificates {
 public:
  bool Make() {
    if (!dir_.isValid()) return false;
    const QString ext = dir_.filePath(QStringLiteral("server.ext"));
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly)) return false;
    extFile.write(
        "basicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extFile.close();
    QDir(dir_.path()).mkpath(QStringLiteral("cadir"));
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes")};
    const QStringList caExtensions{
        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")};
    return Openssl(QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", Path("ca.key"), "-out", CaFile(), "-days", "2", "-subj",
                               "/CN=QZ test CA"} +
                   caExtensions) &&
           Openssl(QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", Path("other-ca.key"), "-out", OtherCaFile(), "-days", "2",
                               "-subj", "/CN=QZ other CA"} +
                   caExtensions) &&
           Openssl(QStringList{"req"} + ec +
                   QStringList{"-keyout", KeyFile(), "-out", Path("server.csr"), "-subj",
                               "/CN=localhost"}) &&
           Openssl({"x509", "-req", "-in", Path("server.csr"), "-CA", CaFile(), "-CAkey",
                    Path("ca.key"), "-CAcreateserial", "-out", CertFile(), "-days", "2", "-extfile",
                    ext}) &&
           QFile::copy(CaFile(), CaFolder() + QStringLiteral("/ca.pem")) &&
           Openssl({"rehash", CaFolder()});
  }
  QString CaFile() const { return Path("ca.pem"); }
  QString OtherCaFile() const { return Path("other-ca.pem"); }
  // A folder holding the authority by its hash name, as SSL_CERT_DIR wants it.
  QString CaFolder() const { return Path("cadir"); }
  QString CertFile() const { return Path("server.pem"); }
  QString KeyFile() const { return Path("server.key"); }

 private:
  QString Path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }
  static bool Openssl(const QStringList &arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      qWarning("openssl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))),
               p.readAll().constData());
      return false;
    }
    return true;
  }
  QTemporaryDir dir_;
};

// Sets an environment variable (empty `value`: removes it) and restores it at the end.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char *name, const QString &value)
      : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
    if (value.isEmpty()) {
      qunsetenv(name);
    } else {
      qputenv(name, value.toLocal8Bit());
    }
  }
  ~ScopedEnvironment() {
    if (wasSet_) {
      qputenv(name_, previous_);
    } else {
      qunsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment &) = delete;
  ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

 private:
  const char *name_;
  bool wasSet_;
  QByteArray previous_;
};

// A plain SMTP server, an SMTP server that requires AUTH and a POP3 server, the last two with
// one account, and where the system has the IPv6 loopback a plain SMTP server on ::1; with
// certificates also an SMTP server with STARTTLS and a POP3 server with STLS, with the same
// account, whose TLS SetTlsMode sets. Every mail and login is an event (one JSON object).
// The events of one kind ("mail", "smtp-login", "pop-login", "command") among `events`.
inline std::vector<QJsonObject> EventsOfKind(const std::vector<QJsonObject> &events,
                                             const char *kind) {
  std::vector<QJsonObject> out;
  for (const QJsonObject &e : events)
    if (e.value("event").toString() == kind) out.push_back(e);
  return out;
}

class LocalMailServers {
 public:
  bool Start(const QString &user = QStringLiteral("mailer"),
             const QString &password = QStringLiteral("not-used-here"),
             const TestCertificates *certificates = nullptr) {
    if (!dir_.isValid()) return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_TEST_USER"), user);
    env.insert(QStringLiteral("QZ_TEST_PASSWORD"), password);
    if (certificates != nullptr) {
      env.insert(QStringLiteral("QZ_TEST_TLS_CERT"), certificates->CertFile());
      env.insert(QStringLiteral("QZ_TEST_TLS_KEY"), certificates->KeyFile());
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(QZ_SOURCE_DIR "/tests/monitor/mail_servers.py"), EventsPath(),
                    RefusePath(), TlsModePath()});
    // Bounds on the server's start, as for the FTP server below.
    if (!process_.waitForStarted(60000)) return false;
    QByteArray line;
    while (!line.contains('\n') && process_.waitForReadyRead(60000)) line += process_.readAll();
    const QJsonObject ports = QJsonDocument::fromJson(line.trimmed()).object();
    smtp = ports.value("smtp").toInt();
    smtpAuth = ports.value("smtp_auth").toInt();
    pop3 = ports.value("pop3").toInt();
    smtpTls = ports.value("smtp_tls").toInt();
    pop3Tls = ports.value("pop3_tls").toInt();
    smtp6 = ports.value("smtp6").toInt();
    smtpLo2 = ports.value("smtp_lo2").toInt();
    smtpLate = ports.value("smtp_late").toInt();
    smtpNoDot = ports.value("smtp_no_dot").toInt();
    smtpNoBye = ports.value("smtp_no_bye").toInt();
    smtpSlow = ports.value("smtp_slow").toInt();
    return smtp > 0 && smtpAuth > 0 && pop3 > 0 &&
           (certificates == nullptr || (smtpTls > 0 && pop3Tls > 0));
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
  // What the STARTTLS and STLS servers do from their next connection on: "starttls" (offer and
  // require it), "refused" (offer it and refuse it: 454, -ERR) or "none" (offer none); the last
  // two take a plain login. "none-once" makes them "none" for one connection, then "starttls",
  // and "none-then-refused" "none" for one connection, then "refused"; "open" makes the SMTP
  // server offer STARTTLS and take mail without a login, and "helo" answer EHLO with 502 (no
  // extension, so no STARTTLS and no AUTH) and take mail without a login.
  bool SetTlsMode(const QString &mode) {
    QFile file(TlsModePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(mode.toUtf8()) >= 0;
  }
  // The greetings (EHLO, HELO) of the plain servers since the last call.
  std::vector<QJsonObject> NewGreetings() {
    std::vector<QJsonObject> out;
    const QList<QByteArray> lines =
        ReadAllOf(EventsPath() + QStringLiteral(".greetings")).split('\n');
    for (qsizetype i = greetingsSeen_; i < lines.size(); ++i) {
      if (lines[i].trimmed().isEmpty()) continue;
      out.push_back(QJsonDocument::fromJson(lines[i]).object());
      greetingsSeen_ = i + 1;
    }
    return out;
  }
  // Every byte the clients of the STARTTLS and STLS servers sent before TLS.
  QByteArray PlainWire() const { return ReadAllOf(EventsPath() + QStringLiteral(".wire")); }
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

  int smtp = 0, smtpAuth = 0, pop3 = 0, smtpTls = 0, pop3Tls = 0;
  int smtp6 = 0;    // 0 without the IPv6 loopback
  int smtpLo2 = 0;  // on 127.0.0.2; 0 where the system does not take that address
  // Servers that answer the final dot late (QZ_TEST_LATE_DOT_S, 15 s) and never.
  int smtpLate = 0, smtpNoDot = 0;
  // Takes a mail at once and never answers its QUIT.
  int smtpNoBye = 0;
  // Gives every reply QZ_TEST_SLOW_REPLY_S (1) seconds after its command.
  int smtpSlow = 0;

 private:
  QString EventsPath() const { return dir_.filePath(QStringLiteral("events.jsonl")); }
  QString RefusePath() const { return dir_.filePath(QStringLiteral("refuse.txt")); }
  QString TlsModePath() const { return dir_.filePath(QStringLiteral("tlsmode.txt")); }
  QTemporaryDir dir_;
  QProcess process_;
  qsizetype seen_ = 0;
  qsizetype greetingsSeen_ = 0;
};

// A server on 127.0.0.1 that sends what is no reply (tests/monitor/garbage_server.py): `mode`
// says what ("greeting-no-code", "reply-no-code", "long-line", "endless-line", "flood",
// "cut-line").
class GarbageServer {
 public:
  explicit GarbageServer(const QString &mode) {
    if (!dir_.isValid()) return;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(QZ_SOURCE_DIR "/tests/monitor/garbage_server.py"), mode, LogPath()});
    if (!process_.waitForStarted(60000)) return;
    QByteArray line;
    while (!line.contains('\n') && process_.waitForReadyRead(60000)) line += process_.readAll();
    port = line.trimmed().toInt();
  }
  ~GarbageServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  GarbageServer(const GarbageServer &) = delete;
  GarbageServer &operator=(const GarbageServer &) = delete;
  // The connections made to it so far.
  int Connections() const { return static_cast<int>(ReadAllOf(LogPath()).count("connection\n")); }
  int port = 0;

 private:
  QString LogPath() const { return dir_.filePath(QStringLiteral("connections.log")); }
  QTemporaryDir dir_;
  QProcess process_;
};

// One account, by default ("logger", "s3cret"); every command is a line of the server's log.
// With certificates (UseTls before Start) it offers AUTH TLS, and notes "SECURE-LOGIN" when the
// password came over TLS and "STOR-PROTECTED" when a file came over a protected data connection.
// With RefuseAuth as well it has TLS but answers AUTH with 431 ("AUTH-REFUSED") and takes a plain
// login; SetTlsMode changes its TLS from the next connection on. Each USER command is a line
// "USER".
class LocalFtpServer {
 public:
  void UseTls(const TestCertificates &certificates) {
    tlsCert_ = certificates.CertFile();
    tlsKey_ = certificates.KeyFile();
  }
  void RefuseAuth() { refuseAuth_ = true; }
  // Runs the server in the network namespace `ns` (ip netns exec), listening on `host`.
  void InNamespace(const QString &ns, const QString &host) {
    namespace_ = ns;
    host_ = host;
  }
  // What a server with certificates does from its next connection on: "tls" (offer it), "refused"
  // (answer AUTH with 431), "none" (answer AUTH with 502, "AUTH-UNKNOWN": no TLS at all),
  // "none-once" ("none" for one connection, then "tls") or "none-then-refused" ("none" for one
  // connection, then "refused"). The last three take a plain login.
  bool SetTlsMode(const QString &mode) {
    QFile file(ModePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(mode.toUtf8()) >= 0;
  }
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
    if (!tlsCert_.isEmpty())
      args << QStringLiteral("--tls-cert") << tlsCert_ << QStringLiteral("--tls-key") << tlsKey_;
    if (refuseAuth_) args << QStringLiteral("--refuse-auth");
    if (!tlsCert_.isEmpty()) args << QStringLiteral("--mode-file") << ModePath();
    if (!host_.isEmpty()) args << QStringLiteral("--host") << host_;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONUTF8"), QStringLiteral("1"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (namespace_.isEmpty()) {
      process_.start(QStringLiteral("/usr/bin/python3"), args);
    } else {
      process_.start(QStringLiteral("ip"),
                     QStringList{QStringLiteral("netns"), QStringLiteral("exec"), namespace_,
                                 QStringLiteral("/usr/bin/python3")} +
                         args);
    }
    // Bounds on the server's start, not a measure of it: a loaded machine (the whole suite in
    // parallel, under a sanitizer) takes seconds to start Python with its TLS modules.
    if (!process_.waitForStarted(60000)) return false;
    QByteArray out;
    test::WaitUntil(
        [&] {
          out += process_.readAllStandardOutput();
          return out.contains('\n');
        },
        std::chrono::seconds(60), kTestClockStands);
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
  QString ModePath() const { return root_.filePath(QStringLiteral("tlsmode.txt")); }
  QTemporaryDir root_;
  QString log_;
  QString tlsCert_, tlsKey_;
  QString namespace_, host_;
  bool refuseAuth_ = false;
  QProcess process_;
};

}  // namespace qz::test
