#include "monitor/ftpcurl.h"
#include "monitor/ftpuploader.h"

#include "common/clock.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "protocol/cmdbase.h"

#include "tests/common/home_thread.h"
#include "tests/common/test_users.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/local_servers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qz {
namespace {

using namespace std::chrono_literals;

struct FtpSettings {
  std::string server = "127.0.0.1";
  std::string port;  // empty: the item is absent
  std::string user = "logger";
  std::string password = "s3cret";
  std::string passive = "1";
  QString currentDir;
  QString downloadDir;
};

void SetItem(CmdBase *cmd, const char *key, const std::string &value) {
  cmd->paramMap[key] = TextToItemBytes(value);
}

PrmNetConfig MakeSettings(const FtpSettings &s) {
  PrmNetConfig config;
  CmdBase *nsrv = config.GetNSRV().get();
  SetItem(nsrv, "FTPSV", s.server);
  SetItem(nsrv, "FTPID", s.user);
  SetItem(nsrv, "FTPPW", s.password);
  if (!s.port.empty()) SetItem(nsrv, "FTPPT", s.port);
  if (!s.passive.empty()) SetItem(nsrv, "PASV", s.passive);
  SetItem(config.GetCURP().get(), "DIR", WideToAnsi(s.currentDir));
  SetItem(config.GetSUCP().get(), "DIR", WideToAnsi(s.downloadDir));
  return config;
}

// ---------------------------------------------------------------------------------------------
// Checks and retries, on a recording transport.

struct RefusalCase {
  const char *what;
  FtpSettings settings;
  short mode;
  QString localPath;
  QString remoteName;
  int expected;
};

FtpSettings With(void (*change)(FtpSettings &)) {
  FtpSettings s;
  change(s);
  return s;
}

TEST(FtpUploaderTest, RefusesBadSettingsBeforeSending) {
  const QString path = QStringLiteral("/tmp/current.xml");
  const QString name = QStringLiteral("current.xml");
  const RefusalCase cases[] = {
      {"empty password", With([](FtpSettings &s) { s.password.clear(); }), 0, path, name, -9},
      {"empty server", With([](FtpSettings &s) { s.server.clear(); }), 0, path, name, -9},
      {"empty user", With([](FtpSettings &s) { s.user.clear(); }), 1, path, name, -9},
      {"port 70000", With([](FtpSettings &s) { s.port = "70000"; }), 0, path, name, -9},
      {"port -1", With([](FtpSettings &s) { s.port = "-1"; }), 0, path, name, -9},
      {"empty local path", FtpSettings(), 0, QString(), name, -9},
      {"empty remote name", FtpSettings(), 0, path, QString(), -9},
      {"mode 2", FtpSettings(), 2, path, name, -8},
      {"mode 2, empty server", With([](FtpSettings &s) { s.server.clear(); }), 2, path, name, -9},
      {"mode 2, empty local path", FtpSettings(), 2, QString(), name, -9},
      {"CR in password", With([](FtpSettings &s) { s.password = "pw\rDELE x"; }), 0, path, name,
       -9},
      {"LF in user", With([](FtpSettings &s) { s.user = "u\nPASS x"; }), 0, path, name, -9},
      {"LF in folder", With([](FtpSettings &s) { s.currentDir = QStringLiteral("data\nRMD x"); }),
       0, path, name, -9},
      {"NUL in remote name", FtpSettings(), 0, path, QStringLiteral("a") + QChar(0) + "b", -9},
      {"CR in local path", FtpSettings(), 1, QStringLiteral("/tmp/a\r"), name, -9},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.what);
    RecordingFtpTransport transport;
    ScopedFtpTransport scope(&transport);
    FtpUploader uploader(MakeSettings(c.settings));
    EXPECT_EQ(uploader.UploadFile(c.mode, c.localPath, c.remoteName), c.expected);
    EXPECT_TRUE(transport.requests.empty());
  }
}

TEST(FtpUploaderTest, RequestTakesServerAccountModeAndFolderOfTheMode) {
  FtpSettings s;
  s.passive.clear();  // absent: active mode
  s.currentDir = QStringLiteral("cur");
  s.downloadDir = QStringLiteral("dl/sub");
  FtpUploader uploader(MakeSettings(s));
  FtpSendRequest request;
  ASSERT_EQ(
      uploader.BuildRequest(1, QStringLiteral("/tmp/f.lgr"), QStringLiteral("f.lgr"), request), 0);
  EXPECT_EQ(request.server, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(request.port, 0);  // absent item
  EXPECT_EQ(request.user, QStringLiteral("logger"));
  EXPECT_EQ(request.password, QStringLiteral("s3cret"));
  EXPECT_FALSE(request.passive);
  EXPECT_EQ(request.folder, (QStringList{QStringLiteral("dl"), QStringLiteral("sub")}));
  ASSERT_EQ(
      uploader.BuildRequest(0, QStringLiteral("/tmp/c.xml"), QStringLiteral("c.xml"), request), 0);
  EXPECT_EQ(request.folder, QStringList{QStringLiteral("cur")});
}

TEST(FtpUploaderTest, FolderLevelsAndNameStayInsideTheConfiguredFolder) {
  struct Case {
    QString dir;
    QString name;
    bool fromRoot;
    QStringList folder;
    QString fileName;
  };
  const Case cases[] = {
      {"data/x", "a.xml", true, {"data", "x"}, "a.xml"},
      {"/data/", "a.xml", true, {"data"}, "a.xml"},
      {"/", "a.xml", true, {}, "a.xml"},
      {"", "a.xml", false, {}, "a.xml"},
      {"data//x/", "a.xml", true, {"data", "x"}, "a.xml"},
      {"../../etc", "a.xml", true, {"__", "__", "etc"}, "a.xml"},
      {"data", "../../passwd", true, {"data"}, ".._.._passwd"},
      {"data", "..", true, {"data"}, "__"},
      {"", "sub/a.xml", false, {}, "sub_a.xml"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir.toStdString() + " | " + c.name.toStdString());
    FtpSettings s;
    s.currentDir = c.dir;
    FtpUploader uploader(MakeSettings(s));
    FtpSendRequest request;
    ASSERT_EQ(uploader.BuildRequest(0, QStringLiteral("/tmp/a"), c.name, request), 0);
    EXPECT_EQ(request.fromRoot, c.fromRoot);
    EXPECT_EQ(request.folder, c.folder);
    EXPECT_EQ(request.fileName, c.fileName);
  }
}

TEST(FtpUploaderTest, RetriesOnceAfterOneSecondForConnectTimeoutAndBusy) {
  struct Case {
    std::vector<int> results;
    int expected;
    std::size_t calls;
  };
  const Case cases[] = {
      {{0}, 1, 1},       {{-4, 0}, 1, 2}, {{-4, -4}, -4, 2}, {{-2, -2}, -2, 2}, {{-7, 0}, 1, 2},
      {{-2, -7}, -7, 2}, {{-3}, -3, 1},   {{-6}, -6, 1},     {{-5}, -5, 1},     {{-1}, -1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.results));
    TestClock clock(1'700'000'000);
    ScopedClock clockScope(&clock);
    RecordingFtpTransport transport;
    transport.results = c.results;
    ScopedFtpTransport scope(&transport);
    FtpUploader uploader(MakeSettings(FtpSettings()));
    EXPECT_EQ(uploader.UploadFile(0, QStringLiteral("/tmp/a"), QStringLiteral("a")), c.expected);
    ASSERT_EQ(transport.requests.size(), c.calls);
    if (c.calls == 2) {
      EXPECT_EQ(transport.callTimesMs[1] - transport.callTimesMs[0], 1000);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The upload as a job beside the patrol.

// Answers with queued results from the job's threads; a result of kHold blocks the try until the
// test lets it go, and then answers kFtpCannotConnect.
class ThreadedTransport : public FtpTransport {
 public:
  static constexpr int kHold = 1000;

  // Lets a held try go and waits until it has left, whatever the test came to.
  ~ThreadedTransport() override {
    Release();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return holding == 0; });
  }

  int Send(const FtpSendRequest &request) override {
    std::unique_lock<std::mutex> lock(mutex_);
    requests.push_back(request);
    callTimesMs.push_back(SteadyMilliseconds());
    int result = kFtpSent;
    if (!results.empty()) {
      result = results.front();
      results.erase(results.begin());
    }
    changed_.notify_all();
    if (result != kHold) return result;
    ++holding;
    changed_.wait(lock, [this] { return released_; });
    --holding;
    changed_.notify_all();
    return kFtpCannotConnect;
  }
  std::size_t Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests.size();
  }
  int Holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::vector<int> results;
  std::vector<FtpSendRequest> requests;
  std::vector<std::int64_t> callTimesMs;
  int holding = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

struct JobRun {
  FtpUploadJob job;
  bool ended = false;
  int result = 0;
  void Start(const PrmNetConfig &settings, short mode = 0) {
    job.Start(settings, mode, QStringLiteral("/tmp/a"), QStringLiteral("a.xml"), [this](int r) {
      ended = true;
      result = r;
    });
  }
  ::testing::AssertionResult WaitForEnd() {
    return test::WaitUntil([this] { return ended; }, 10s, test::kTestClockStands);
  }
};

// The job's rule is UploadFile's: -2, -4 and -7 are tried once more 1 s later (a timer on the
// steady clock, not a wait), every other result at once; the caller never waits.
TEST(FtpUploadJobTest, RetriesOnceOneSecondLaterWithoutWaiting) {
  struct Case {
    std::vector<int> results;
    int expected;
    std::size_t calls;
  };
  const Case cases[] = {
      {{0}, 1, 1},       {{-4, 0}, 1, 2}, {{-4, -4}, -4, 2}, {{-2, -2}, -2, 2}, {{-7, 0}, 1, 2},
      {{-2, -7}, -7, 2}, {{-3}, -3, 1},   {{-6}, -6, 1},     {{-5}, -5, 1},     {{-14}, -14, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.results));
    TestClock clock(1'700'000'000);
    ScopedClock clockScope(&clock);
    ThreadedTransport transport;
    transport.results = c.results;
    ScopedFtpTransport scope(&transport);
    JobRun run;
    run.Start(MakeSettings(FtpSettings()));
    EXPECT_FALSE(run.ended);
    EXPECT_TRUE(run.job.Running());
    ASSERT_TRUE(
        test::WaitUntil([&] { return transport.Calls() == 1; }, 10s, test::kTestClockStands));
    if (c.calls == 2) {
      // The first try's end is taken when its thread has it (the clock stands until then).
      ASSERT_TRUE(
          test::WaitUntil([&] { return run.job.WaitingToRetry(); }, 10s, test::kTestClockStands));
      // Not before its second has passed.
      clock.AdvanceMs(999);
      EXPECT_FALSE(test::WaitUntil([&] { return transport.Calls() != 1 || run.ended; }, 300ms,
                                   test::kTestClockStands));
      EXPECT_EQ(transport.Calls(), 1u);
      EXPECT_FALSE(run.ended);
      clock.AdvanceMs(1);
    }
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.result, c.expected);
    ASSERT_EQ(transport.Calls(), c.calls);
    if (c.calls == 2) {
      EXPECT_EQ(transport.callTimesMs[1] - transport.callTimesMs[0], 1000);
    }
    EXPECT_FALSE(run.job.Running());
    EXPECT_EQ(run.job.Server(), QStringLiteral("127.0.0.1"));
  }
}

TEST(FtpUploadJobTest, SettingsRefusedBeforeAnythingIsSentEndTheJobToo) {
  ThreadedTransport transport;
  ScopedFtpTransport scope(&transport);
  FtpSettings s;
  s.password.clear();
  JobRun run;
  run.Start(MakeSettings(s));
  EXPECT_FALSE(run.ended);  // told from the event loop, never from within Start
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(run.result, kFtpMissingSetting);
  JobRun mode;
  mode.Start(MakeSettings(FtpSettings()), 2);
  ASSERT_TRUE(mode.WaitForEnd());
  EXPECT_EQ(mode.result, kFtpBadMode);
  EXPECT_EQ(transport.Calls(), 0u);
}

// A try that never ends (a name look-up or a server that never answers) times out after its
// limit on the steady clock and is left to end by itself, without a second try; the next upload
// is not held by it.
TEST(FtpUploadJobTest, ATryThatNeverEndsTimesOutAndIsLeftBehind) {
  TestClock clock(1'700'000'000);
  ScopedClock clockScope(&clock);
  ThreadedTransport transport;
  transport.results = {ThreadedTransport::kHold, 0};
  ScopedFtpTransport scope(&transport);
  JobRun stuck;
  stuck.Start(MakeSettings(FtpSettings()));
  ASSERT_TRUE(
      test::WaitUntil([&] { return transport.Holding() == 1; }, 10s, test::kTestClockStands));
  clock.StepSeconds(-3600);  // a wall clock set back changes nothing
  clock.AdvanceMs(FtpUploadJob::kTryLimitMs - 1);
  EXPECT_FALSE(test::WaitUntil([&] { return stuck.ended; }, 300ms, test::kTestClockStands));
  EXPECT_FALSE(stuck.ended);
  clock.AdvanceMs(1);
  ASSERT_TRUE(stuck.WaitForEnd());
  EXPECT_EQ(stuck.result, kFtpTimedOut);
  EXPECT_EQ(LeftFtpTries(), 1);
  EXPECT_EQ(FtpFailureCause(stuck.result, stuck.job.Server()),
            FillResText(StrId::kDeliveryNoAnswer, {QStringLiteral("127.0.0.1")}));

  // The next upload goes out meanwhile.
  JobRun next;
  next.Start(MakeSettings(FtpSettings()));
  ASSERT_TRUE(next.WaitForEnd());
  EXPECT_EQ(next.result, kFtpUploaded);

  // The try left behind ends by itself; its result goes nowhere and it is not tried again.
  transport.Release();
  ASSERT_TRUE(test::WaitUntil([] { return LeftFtpTries() == 0; }, 10s, test::kTestClockStands));
  EXPECT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_EQ(transport.Calls(), 2u);
  EXPECT_EQ(stuck.result, kFtpTimedOut);
}

TEST(FtpUploadJobTest, ACancelledUploadTellsNothing) {
  ThreadedTransport transport;
  transport.results = {ThreadedTransport::kHold};
  ScopedFtpTransport scope(&transport);
  {
    JobRun run;
    run.Start(MakeSettings(FtpSettings()));
    ASSERT_TRUE(test::WaitUntil([&] { return transport.Holding() == 1; }, 10s));
    run.job.Cancel();
    EXPECT_FALSE(run.job.Running());
    EXPECT_EQ(LeftFtpTries(), 1);
    transport.Release();
    ASSERT_TRUE(test::WaitUntil([] { return LeftFtpTries() == 0; }, 10s));
    EXPECT_FALSE(test::WaitUntil([&] { return run.ended; }, 100ms));
  }
  EXPECT_TRUE(test::SettleBackgroundWork(10s));
}

TEST(FtpCurlTest, UrlEncodesEachLevelAsUtf8AndKeepsTheAccountOut) {
  FtpSendRequest request;
  request.server = QStringLiteral("127.0.0.1");
  request.port = 2121;
  request.user = QStringLiteral("logger");
  request.password = QStringLiteral("p@ss:word");
  request.fromRoot = true;
  request.folder = QStringList{QStringLiteral("データ"), QStringLiteral("a b#?")};
  request.fileName = QStringLiteral("現在値%.xml");
  const QByteArray url = CurlFtpTransport::BuildUrl(request);
  EXPECT_EQ(url.toLower().toStdString(),
            "ftp://127.0.0.1:2121/%2f%e3%83%87%e3%83%bc%e3%82%bf/a%20b%23%3f/"
            "%e7%8f%be%e5%9c%a8%e5%80%a4%25.xml");
  EXPECT_FALSE(url.contains("logger"));
  EXPECT_FALSE(url.contains("p@ss"));
  request.fromRoot = false;
  request.folder.clear();
  request.port = 0;
  request.fileName = QStringLiteral("c.xml");
  EXPECT_EQ(CurlFtpTransport::BuildUrl(request).toStdString(), "ftp://127.0.0.1/c.xml");
  request.server = QStringLiteral("host/evil");
  EXPECT_TRUE(CurlFtpTransport::BuildUrl(request).isEmpty());
}

// Port 990 is implicit TLS; an international server name is given, and looked up, in its ASCII
// form.
TEST(FtpCurlTest, ImplicitTlsPortAndInternationalNames) {
  FtpSendRequest request;
  request.server = QStringLiteral("127.0.0.1");
  request.port = 990;
  request.fileName = QStringLiteral("c.xml");
  std::string host;
  EXPECT_EQ(CurlFtpTransport::BuildUrl(request, &host).toStdString(), "ftps://127.0.0.1:990/c.xml");
  EXPECT_EQ(host, "127.0.0.1");
  request.port = 21;
  request.server = QStringLiteral("例え.jp");
  EXPECT_EQ(CurlFtpTransport::BuildUrl(request, &host).toStdString(),
            "ftp://xn--r8jz45g.jp:21/c.xml");
  EXPECT_EQ(host, "xn--r8jz45g.jp");
  // An IPv6 address, with or without its brackets.
  for (const char *server : {"fd77::5", "[fd77::5]"}) {
    request.server = QString::fromLatin1(server);
    EXPECT_EQ(CurlFtpTransport::BuildUrl(request, &host).toStdString(), "ftp://[fd77::5]:21/c.xml")
        << server;
    EXPECT_EQ(host, "[fd77::5]");
  }
}

// A server address with its zone goes into the upload's address with the zone; without a zone
// an active upload listens where libcurl chooses (the control connection's local address).
TEST(FtpCurlTest, ZoneOfALinkLocalServerStaysInTheAddress) {
  FtpSendRequest request;
  request.fileName = QStringLiteral("c.xml");
  std::string host;
  for (const char *server : {"fe80::1%eth7", "[fe80::1%eth7]"}) {
    request.server = QString::fromLatin1(server);
    EXPECT_EQ(CurlFtpTransport::BuildUrl(request, &host).toStdString(),
              "ftp://[fe80::1%25eth7]/c.xml")
        << server;
    EXPECT_EQ(host, "[fe80::1]");
  }
  for (const char *server : {"127.0.0.1", "ftp.example.jp", "fd77::5"}) {
    request.server = QString::fromLatin1(server);
    EXPECT_EQ(CurlFtpTransport::ActivePort(request), "-") << server;
  }
}

// ---------------------------------------------------------------------------------------------
// Against a real local FTP server.

using test::LocalFtpServer;

QByteArray TestContent() {
  QByteArray bytes;
  for (int i = 0; i < 70000; ++i) bytes.append(static_cast<char>((i * 7 + i / 256) & 0xFF));
  bytes.append("\r\n\0\r", 4);
  return bytes;
}

QString WriteLocalFile(const QTemporaryDir &dir, const QByteArray &content) {
  const QString path = dir.filePath(QStringLiteral("現在値.xml"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  file.write(content);
  return path;
}

// A file of the user's with the mode given exactly (the umask does not apply).
QString OpenLocalFile(const QTemporaryDir &dir, const char *name, mode_t mode) {
  const QString path = dir.filePath(QLatin1String(name));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  file.write("<readings/>");
  file.close();
  ::chmod(QFile::encodeName(path).constData(), mode);
  return path;
}

QString LinkTo(const QTemporaryDir &dir, const QString &target) {
  const QString path = dir.filePath(QStringLiteral("link-") + QFileInfo(target).fileName());
  QFile::link(target, path);
  return path;
}

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

FtpSettings ServerSettings(const LocalFtpServer &server) {
  FtpSettings s;
  s.port = std::to_string(server.port);
  return s;
}

TEST(FtpServerTest, FileLandsInTheFolderInPassiveAndActiveMode) {
  LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  QTemporaryDir local;
  const QByteArray content = TestContent();
  const QString localPath = WriteLocalFile(local, content);
  struct Case {
    QString dir;
    QString landsIn;
  };
  const Case cases[] = {
      {"data/x", "data/x"},
      {"/data/", "data"},
      {"", ""},
      {"データ/月報", "データ/月報"},
  };
  int n = 0;
  for (const char *passive : {"1", "0"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.dir.toStdString() + " PASV=" + passive);
      FtpSettings s = ServerSettings(server);
      s.passive = passive;
      s.downloadDir = c.dir;
      const QString name = QStringLiteral("up%1.lgr").arg(++n);
      FtpUploader uploader(MakeSettings(s));
      EXPECT_EQ(uploader.UploadFile(1, localPath, name), 1);
      const QString landed =
          QDir(server.Home()).filePath(c.landsIn.isEmpty() ? name : c.landsIn + "/" + name);
      EXPECT_EQ(ReadAll(landed), content);
    }
  }
  // The Japanese folder name arrived as UTF-8 and was created level by level.
  EXPECT_TRUE(QFile::exists(server.Home() + QStringLiteral("/データ/月報")));
  EXPECT_GE(server.Count(QStringLiteral("MKD /データ")), 1);
  EXPECT_EQ(server.Count(QStringLiteral("MKD /data/x")), 1);
  EXPECT_EQ(server.Count(QStringLiteral("PASSIVE")), 4);
  EXPECT_EQ(server.Count(QStringLiteral("ACTIVE")), 4);
}

TEST(FtpServerTest, RefusedUploadsNeverConnect) {
  LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  QTemporaryDir local;
  const QString localPath = WriteLocalFile(local, "x");
  struct Case {
    const char *what;
    FtpSettings settings;
    QString path;
    int expected;
  };
  FtpSettings base = ServerSettings(server);
  FtpSettings noPassword = base;
  noPassword.password.clear();
  FtpSettings badPort = base;
  badPort.port = "65536";
  FtpSettings noUser = base;
  noUser.user.clear();
  const Case cases[] = {
      {"empty password", noPassword, localPath, -9},
      {"port out of range", badPort, localPath, -9},
      {"empty local path", base, QString(), -9},
      {"incomplete settings", noUser, localPath, -9},
      {"unreadable local file", base, local.filePath(QStringLiteral("missing")), -5},
      // The transport judges the file it reads: only the user's own that no one else may
      // write into goes out.
      {"a local file the group may write into", base, OpenLocalFile(local, "g.xml", 0664), -5},
      {"a local file others may write into", base, OpenLocalFile(local, "o.xml", 0646), -5},
      {"a link to the user's file", base, LinkTo(local, localPath), -5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FtpUploader uploader(MakeSettings(c.settings));
    EXPECT_EQ(uploader.UploadFile(0, c.path, QStringLiteral("a.xml")), c.expected);
  }
  EXPECT_EQ(server.Count(QStringLiteral("CONNECT")), 0);
}

// The upload job names a file that is not the user's own to send (the group or others may write
// into it, a link, another user's) and sends nothing: the transport is never called.
TEST(FtpUploadJobTest, AFileThatIsNotTheUsersOwnIsNamedAndNotSent) {
  ThreadedTransport transport;
  ScopedFtpTransport scope(&transport);
  QTemporaryDir local;
  const QString own = OpenLocalFile(local, "own.xml", 0644);
  const std::optional<test::TestUser> other = test::FindTestUser("qz800test2");
  struct Case {
    const char *what;
    QString path;
    int result;
    StrId reason;
  };
  std::vector<Case> cases = {
      {"the user's own", own, kFtpUploaded, StrId::kPathOtherOwner},
      {"0664", OpenLocalFile(local, "g.xml", 0664), kFtpLocalUnreadable, StrId::kPathOpenToOthers},
      {"a link", LinkTo(local, own), kFtpLocalUnreadable, StrId::kPathIsLink},
  };
  if (other) {
    const QString theirs = OpenLocalFile(local, "theirs.xml", 0644);
    test::GiveTo(theirs, *other);
    cases.push_back({"another user's", theirs, kFtpLocalUnreadable, StrId::kPathOtherOwner});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RecordingNoticeSink sink;
    ScopedNoticeSink noticeScope(&sink);
    const std::size_t calls = transport.Calls();
    FtpUploadJob job;
    bool ended = false;
    int result = 0;
    job.Start(MakeSettings(FtpSettings()), 0, c.path, QStringLiteral("a.xml"), [&](int r) {
      ended = true;
      result = r;
    });
    ASSERT_TRUE(test::WaitUntil([&] { return ended; }, 10s, test::kTestClockStands));
    EXPECT_EQ(result, c.result);
    if (c.result == kFtpUploaded) {
      EXPECT_EQ(transport.Calls(), calls + 1);
      EXPECT_TRUE(sink.texts.empty());
    } else {
      EXPECT_EQ(transport.Calls(), calls);
      EXPECT_EQ(sink.texts, std::vector<QString>{FillResText(
                                StrId::kSendFileRefused,
                                {QDir::toNativeSeparators(c.path), LoadResString(c.reason)})});
    }
  }
}

// Passes every call to another transport and notes the clock time of each.
class TimingTransport : public FtpTransport {
 public:
  explicit TimingTransport(FtpTransport &inner) : inner_(inner) {}
  int Send(const FtpSendRequest &request) override {
    timesMs.push_back(NowMilliseconds());
    return inner_.Send(request);
  }
  std::vector<std::int64_t> timesMs;

 private:
  FtpTransport &inner_;
};

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(FtpServerTest, ClosedPortFailsAfterTwoTriesOneSecondApart) {
  TestClock clock(1'700'000'000);
  ScopedClock clockScope(&clock);
  CurlFtpTransport curl;
  TimingTransport timing(curl);
  ScopedFtpTransport scope(&timing);
  QTemporaryDir local;
  FtpSettings s;
  s.port = std::to_string(ClosedPort());
  FtpUploader uploader(MakeSettings(s));
  EXPECT_EQ(uploader.UploadFile(0, WriteLocalFile(local, "x"), QStringLiteral("a.xml")), -2);
  ASSERT_EQ(timing.timesMs.size(), 2u);
  EXPECT_EQ(timing.timesMs[1] - timing.timesMs[0], 1000);
}

// The lines of qz.monitor.ftp that reach the log as it is set up (warnings on by default).
QStringList g_ftpLines;
void KeepFtpLine(QtMsgType, const QMessageLogContext &context, const QString &text) {
  if (context.category != nullptr && std::string(context.category) == "qz.monitor.ftp")
    g_ftpLines << text;
}

// An upload the job gives up on leaves one warning line: the file, the server and port, the
// result and what it means, and libcurl's code and text; never the login or password.
TEST(FtpServerTest, AFailedUploadLeavesOneLineNamingServerPortAndCause) {
  CurlFtpTransport curl;
  ScopedFtpTransport scope(&curl);
  QTemporaryDir local;
  FtpSettings s;
  const int port = ClosedPort();
  s.port = std::to_string(port);
  g_ftpLines.clear();
  const QtMessageHandler previous = qInstallMessageHandler(&KeepFtpLine);
  FtpUploadJob job;
  int result = 0;
  job.Start(MakeSettings(s), 0, WriteLocalFile(local, "x"), QStringLiteral("a.xml"),
            [&result](int r) { result = r; });
  const bool ended = test::WaitUntil([&result] { return result != 0; }, 30s);
  qInstallMessageHandler(previous);
  ASSERT_TRUE(ended);
  EXPECT_EQ(result, kFtpCannotConnect);
  ASSERT_EQ(g_ftpLines.size(), 1) << g_ftpLines.join('\n').toStdString();
  const QString &line = g_ftpLines[0];
  EXPECT_TRUE(line.startsWith(
      QStringLiteral("FTP upload of a.xml to 127.0.0.1:%1 failed (-2): cannot connect").arg(port)))
      << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral("libcurl 7: "))) << line.toStdString();
  EXPECT_FALSE(line.contains(QString::fromStdString(s.password))) << line.toStdString();
  EXPECT_FALSE(line.contains(QString::fromStdString(s.user))) << line.toStdString();
}

// Without a port in the settings the line names FTP's own, where the upload went.
TEST(FtpUploadJobTest, AFailedUploadWithoutAPortNamesFtpsOwn) {
  ThreadedTransport transport;
  transport.results = {-3};
  ScopedFtpTransport scope(&transport);
  g_ftpLines.clear();
  const QtMessageHandler previous = qInstallMessageHandler(&KeepFtpLine);
  JobRun run;
  run.Start(MakeSettings(FtpSettings()));
  const bool ended = run.WaitForEnd();
  qInstallMessageHandler(previous);
  ASSERT_TRUE(ended);
  ASSERT_EQ(g_ftpLines.size(), 1) << g_ftpLines.join('\n').toStdString();
  EXPECT_TRUE(g_ftpLines[0].startsWith(
      QStringLiteral("FTP upload of a.xml to 127.0.0.1:21 failed (%1): ").arg(run.result)))
      << g_ftpLines[0].toStdString();
}

// An upload started on a thread with a home of its own (the patrol's) ends there, through the
// real transport and a local server, while the main thread is held.
TEST(FtpServerTest, AnUploadStartedOnTheThreadOfThePatrolEndsThere) {
  LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  QTemporaryDir local;
  const QString localPath = WriteLocalFile(local, TestContent());
  std::atomic<int> result{0};
  std::atomic<QThread *> endedOn{nullptr};
  QThread *started = nullptr;
  std::unique_ptr<FtpUploadJob> job;
  test::HomeThread patrol;
  patrol.Run([&] {
    started = QThread::currentThread();
    job = std::make_unique<FtpUploadJob>();
    job->Start(MakeSettings(ServerSettings(server)), 0, localPath, QStringLiteral("up.xml"),
               [&](int r) {
                 endedOn = QThread::currentThread();
                 result = r;
               });
  });
  EXPECT_TRUE(test::HoldMainThreadUntil([&] { return result != 0; }, 60s));
  EXPECT_EQ(result, kFtpUploaded);
  EXPECT_EQ(endedOn.load(), started);
  EXPECT_EQ(ReadAll(QDir(server.Home()).filePath(QStringLiteral("up.xml"))), TestContent());
  patrol.Stop([&] { job.reset(); });
}

TEST(FtpServerTest, WrongPasswordFailsAfterOneLogin) {
  LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  QTemporaryDir local;
  FtpSettings s = ServerSettings(server);
  s.password = "wrong";
  FtpUploader uploader(MakeSettings(s));
  EXPECT_EQ(uploader.UploadFile(0, WriteLocalFile(local, "x"), QStringLiteral("a.xml")), -3);
  // The first connection asks for TLS, which this server does not know; the second logs in.
  EXPECT_EQ(server.Count(QStringLiteral("CONNECT")), 2);
  EXPECT_EQ(server.Count(QStringLiteral("USER")), 1);
  EXPECT_EQ(server.Count(QStringLiteral("PASS")), 1);
  EXPECT_EQ(server.Count(QStringLiteral("LOGIN ")), 0);
}

TEST(FtpServerTest, StoreRefusedOnceWith421SucceedsOnTheSecondTry) {
  LocalFtpServer server;
  ASSERT_TRUE(server.Start(/*refuseFirstStor=*/true));
  TestClock clock(1'700'000'000);
  ScopedClock clockScope(&clock);
  QTemporaryDir local;
  const QByteArray content = TestContent();
  FtpSettings s = ServerSettings(server);
  s.currentDir = QStringLiteral("mon");
  FtpUploader uploader(MakeSettings(s));
  EXPECT_EQ(uploader.UploadFile(0, WriteLocalFile(local, content), QStringLiteral("c.xml")), 1);
  EXPECT_EQ(server.Count(QStringLiteral("STOR-REFUSED")), 1);
  EXPECT_EQ(server.Count(QStringLiteral("STOR ")), 1);
  EXPECT_EQ(ReadAll(server.Home() + QStringLiteral("/mon/c.xml")), content);
}

TEST(FtpServerTest, StalledServerTimesOutWhileEventsKeepFlowing) {
  // Listens but never accepts: the connection is made, the greeting never comes.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);

  CurlFtpTimeouts timeouts;
  timeouts.connectMs = 1500;
  timeouts.responseMs = 1500;
  timeouts.stallSeconds = 2;
  CurlFtpTransport curl(timeouts);
  ScopedFtpTransport scope(&curl);
  QTemporaryDir local;
  FtpSettings s;
  s.port = std::to_string(ntohs(addr.sin_port));
  FtpUploader uploader(MakeSettings(s));

  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(20);
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_EQ(uploader.UploadFile(0, WriteLocalFile(local, "x"), QStringLiteral("a.xml")), -4);
  const qint64 ms = elapsed.elapsed();
  close(fd);
  // Two tries of at most the response time-out each, 1 s apart.
  EXPECT_GE(ms, 2500);
  EXPECT_LT(ms, 9000);
  EXPECT_GT(ticks, 50);
}

// A server that sends what is no reply (a greeting or a reply without its code, a greeting that
// never ends or comes as a flood, a line cut off by the end of the connection) is named as such
// at once, and not tried again: in the result, in the log line and in the message window's
// cause, apart from a server that does not answer. The job and the transport are the program's,
// with their waits as installed.
TEST(FtpServerTest, WhatIsNoReplyIsNamedAsSuchAndNotTriedAgain) {
  QTemporaryDir local;
  const QString localPath = WriteLocalFile(local, "x");
  for (const char *mode :
       {"greeting-no-code", "reply-no-code", "long-line", "endless-line", "flood", "cut-line"}) {
    SCOPED_TRACE(mode);
    test::GarbageServer server{QString::fromLatin1(mode)};
    ASSERT_GT(server.port, 0);
    FtpSettings s;
    s.port = std::to_string(server.port);
    g_ftpLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&KeepFtpLine);
    FtpUploadJob job;
    int result = 0;
    job.Start(MakeSettings(s), 0, localPath, QStringLiteral("a.xml"),
              [&result](int r) { result = r; });
    // Well within the transport's waits (10 s for the connection and the greeting, 20 s for a
    // reply), which a server that did not answer takes.
    const bool ended = test::WaitUntil([&result] { return result != 0; }, 5s);
    qInstallMessageHandler(previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(result, kFtpUnreadableReply);
    EXPECT_EQ(server.Connections(), 1);
    ASSERT_EQ(g_ftpLines.size(), 1) << g_ftpLines.join('\n').toStdString();
    EXPECT_TRUE(g_ftpLines[0].startsWith(
        QStringLiteral("FTP upload of a.xml to 127.0.0.1:%1 failed (-15): the server's reply "
                       "could not be read")
            .arg(server.port)))
        << g_ftpLines[0].toStdString();
    EXPECT_EQ(FtpFailureCause(result, QStringLiteral("127.0.0.1")),
              FillResText(StrId::kDeliveryUnreadableReply, {QStringLiteral("127.0.0.1")}));
  }
  EXPECT_NE(FtpFailureCause(kFtpTimedOut, QStringLiteral("127.0.0.1")),
            FtpFailureCause(kFtpUnreadableReply, QStringLiteral("127.0.0.1")));
}

// A pair of network interfaces joined to each other (veth), one of them in a network namespace
// of the test's own, each with a link-local address: a server on the far side is reached only
// through the zone (the near interface). Needs root and a system that allows it.
class LinkLocalPair {
 public:
  LinkLocalPair() {
    const QString tag = QString::number(::getpid() % 100000);
    ns_ = QStringLiteral("qzftp") + tag;
    near_ = QStringLiteral("qzn") + tag;
    far_ = QStringLiteral("qzf") + tag;
    if (::geteuid() != 0) {
      why = "needs root to make a network namespace and a veth pair";
      return;
    }
    made_ = Run({"netns", "add", ns_});
    if (!made_) {
      why = "this system does not allow a network namespace (ip netns add)";
      return;
    }
    up = Run({"link", "add", near_, "type", "veth", "peer", "name", far_}) &&
         Run({"link", "set", far_, "netns", ns_}) &&
         Run({"addr", "add", "fe80::71:1/64", "dev", near_, "nodad"}) &&
         Run({"link", "set", near_, "up"}) &&
         Run({"netns", "exec", ns_, "ip", "addr", "add", "fe80::71:2/64", "dev", far_, "nodad"}) &&
         Run({"netns", "exec", ns_, "ip", "link", "set", far_, "up"}) &&
         Run({"netns", "exec", ns_, "ip", "link", "set", "lo", "up"});
    if (!up) why = "this system does not allow a veth pair with link-local addresses";
  }
  ~LinkLocalPair() {
    if (!made_) return;
    Run({"link", "del", near_});
    Run({"netns", "del", ns_});
  }
  LinkLocalPair(const LinkLocalPair &) = delete;
  LinkLocalPair &operator=(const LinkLocalPair &) = delete;

  QString Namespace() const { return ns_; }
  // The server's address as the far side listens on it, and as the near side reaches it.
  QString ServerListens() const { return QStringLiteral("fe80::71:2%") + far_; }
  QString ServerReached() const { return QStringLiteral("fe80::71:2%") + near_; }

  bool up = false;
  std::string why;

 private:
  static bool Run(const QStringList &arguments) {
    QProcess ip;
    ip.setProcessChannelMode(QProcess::MergedChannels);
    ip.start(QStringLiteral("ip"), arguments);
    return ip.waitForFinished(30000) && ip.exitStatus() == QProcess::NormalExit &&
           ip.exitCode() == 0;
  }
  QString ns_, near_, far_;
  bool made_ = false;
};

// A server on a link-local address, given with its zone (the interface it is reached through),
// takes the file in passive and in active mode.
TEST(FtpServerTest, ALinkLocalServerWithItsZoneTakesTheFileInBothModes) {
  LinkLocalPair pair;
  if (!pair.up) GTEST_SKIP() << pair.why;
  LocalFtpServer server;
  server.InNamespace(pair.Namespace(), pair.ServerListens());
  ASSERT_TRUE(server.Start());
  QTemporaryDir local;
  const QByteArray content = TestContent();
  const QString localPath = WriteLocalFile(local, content);
  for (const char *passive : {"1", "0"}) {
    SCOPED_TRACE(std::string("PASV=") + passive);
    FtpSettings s = ServerSettings(server);
    s.server = pair.ServerReached().toStdString();
    s.passive = passive;
    const QString name = QStringLiteral("ll%1.lgr").arg(QLatin1String(passive));
    FtpUploader uploader(MakeSettings(s));
    EXPECT_EQ(uploader.UploadFile(1, localPath, name), 1);
    EXPECT_EQ(ReadAll(QDir(server.Home()).filePath(name)), content);
  }
  EXPECT_EQ(server.Count(QStringLiteral("PASSIVE")), 1);
  EXPECT_EQ(server.Count(QStringLiteral("ACTIVE")), 1);
}

}  // namespace
}  // namespace qz
