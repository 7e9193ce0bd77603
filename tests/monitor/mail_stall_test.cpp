// A warning mail whose mail work folder sits on a disk that stalls: the send is prepared again in
// the user's runtime folder and leaves from there, through the real helper (qz800mail) and a
// local SMTP server on 127.0.0.1, while the disk is still frozen.

#include "common/clock.h"
#include "common/folders.h"
#include "common/jobtools.h"
#include "common/mailwaits.h"
#include "common/privatefolder.h"
#include "common/textconv.h"
#include "monitor/mailjob.h"
#include "tests/common/frozen_folder.h"
#include "tests/common/home_fixture.h"
#include "tests/common/log_lines.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/local_mail_suite.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/mail_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace qz {
namespace {

using namespace std::chrono_literals;

const QString kStallUser = QStringLiteral("mailer");
const QByteArray kStallPassword = "Fr0zen-disk-secret";

// Counts the helpers started, and starts each with the program's own runner.
class CountingRunner : public MailHelperRunner {
 public:
  explicit CountingRunner(MailHelperRunner &real) : real_(real) {}
  std::unique_ptr<MailHelperProcess> Start(const QString &program, const QStringList &arguments,
                                           const QString &workFolder,
                                           const QByteArray &input) override {
    ++started;
    return real_.Start(program, arguments, workFolder, input);
  }
  std::atomic<int> started{0};

 private:
  MailHelperRunner &real_;
};

class MailStallTest : public test::LocalMailSuite {
 protected:
  // The mail work folder is made where the test puts the documents folder (DocumentsOn).
  MailStallTest() : LocalMailSuite(WorkFolder::kLeft) {}
  static void SetUpTestSuite() { StartServers(kStallUser, QString::fromLatin1(kStallPassword)); }

  void SetUp() override {
    LocalMailSuite::SetUp();
    if (HasFatalFailure()) return;
    counting_ = std::make_unique<CountingRunner>(GetMailHelperRunner());
    runner_ = std::make_unique<ScopedMailHelperRunner>(counting_.get());
  }
  void TearDown() override {
    runner_.reset();
    LocalMailSuite::TearDown();
  }

  // The documents folder, and with it the product folder and its mail work folder, on a file
  // system the test freezes (as a documents folder on a share or a disk of its own); the home
  // and the runtime folder stay where they are.
  bool DocumentsOn(test::FreezableFolder &disk, QString &why) {
    const QString documents = disk.Path() + QStringLiteral("/Documents");
    const bool gone = QFileInfo(Documents()).isSymLink() ? QFile::remove(Documents())
                                                         : QDir(Documents()).removeRecursively();
    if (!QDir().mkpath(documents) || !gone || !QFile::link(documents, Documents())) {
      why = QStringLiteral("the documents folder could not be put on the loop file system");
      return false;
    }
    // Made here too: the program makes it once a run, and a test may mount a second disk.
    MakePrivateFolder(GetMailWorkFolder());
    work_ = MailTempFolder();
    if (!QFileInfo(work_).isDir() ||
        !QFileInfo(work_).canonicalFilePath().startsWith(disk.Path())) {
      why = QStringLiteral("the mail work folder is not on the loop file system");
      return false;
    }
    return true;
  }

  PrmNetConfig Settings() const {
    PrmNetConfig c;
    CmdBase *n = c.GetNSRV().get();
    test::SetItem(n, "SMTPSV", "127.0.0.1");
    test::SetItem(n, "SMTPPT", QString::number(Servers().smtpAuth));
    test::SetItem(n, "FROM", "logger@example.jp");
    test::SetItem(n, "AUTHEN", "1");
    test::SetItem(n, "AUTHID", kStallUser);
    test::SetItem(n, "AUTHPW", QString::fromLatin1(kStallPassword));
    CmdBase *warp = c.GetWARP().get();
    test::SetItem(warp, "TO1", "warn@example.jp");
    test::SetItem(warp, "SBJ", QStringLiteral("警報メール"));
    return c;
  }

  // The body as the warning analysis writes it: ANSI with CR LF.
  static QByteArray Body() {
    return QByteArray::fromStdString(
        WideToAnsi(QStringLiteral("\r\n倉庫の温度を確認して下さい\r\n\r\n[上下限値警報]\r\n"
                                  "<OFFICE>\r\nROOM1 14.0 C 5-6 07:07\r\n\r\nEnd of mail\r\n")));
  }
  static QString BodyText() {
    return QStringLiteral(
        "\n倉庫の温度を確認して下さい\n\n[上下限値警報]\n<OFFICE>\nROOM1 14.0 C 5-6 07:07\n\nEnd "
        "of mail\n");
  }

  // Starts a warning mail to destination 1 with its body, as the warning analysis hands it over.
  void StartWarningMail(MailSendJob &job) {
    job.Start(MailJob(Settings()), kMailWarning1, work_ + "warn_log", work_ + "warn_body1",
              QString(), static_cast<unsigned>(kMailHelperWaitMs),
              [this](int result) { result_ = result; },
              {MailWorkFile{work_ + "warn_body1", Body(), kMailBodyFailed}});
  }

  // The mail's files of a folder (missing: none).
  static QStringList FilesOf(const QString &folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }

  // The one mail received since the last look, with the body of Body().
  void ExpectTheWarningMailOnce() {
    const auto mails = test::EventsOfKind(Servers().NewEvents(), "mail");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].value("subject").toString(), QStringLiteral("警報メール"));
    EXPECT_EQ(mails[0].value("body").toString().replace("\r\n", "\n"), BodyText());
  }

  test::FreezableFolder disk_;
  QString work_;
  std::optional<int> result_;
  std::unique_ptr<CountingRunner> counting_;
  std::unique_ptr<ScopedMailHelperRunner> runner_;
};

TEST_F(MailStallTest, AWarningMailLeavesFromTheRuntimeFolderWhileTheMailWorkFolderIsFrozen) {
  QString why;
  if (!disk_.Mount(why)) GTEST_SKIP() << "no frozen mail work folder here: " << why.toStdString();
  ASSERT_TRUE(DocumentsOn(disk_, why)) << why.toStdString();
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  const QString fallback = MailFallbackPath();
  ASSERT_EQ(fallback,
            qEnvironmentVariable("XDG_RUNTIME_DIR") + "/" + QFileInfo(Product()).fileName() + "/");
  ASSERT_FALSE(QFileInfo(fallback).canonicalFilePath().startsWith(disk_.Path()));

  ASSERT_TRUE(disk_.Freeze()) << disk_.Error().toStdString();
  MailSendJob job;
  StartWarningMail(job);
  // Within the bound the send waits for its folder.
  clock.AdvanceMs(MailSendJob::kPrepareBoundMs - 1);
  EXPECT_FALSE(
      test::WaitUntil([&] { return QFileInfo::exists(fallback); }, 300ms, test::kTestClockStands));
  clock.AdvanceMs(1);
  ASSERT_TRUE(test::WaitUntil([&] { return result_.has_value(); }, 60s, test::kTestClockStands));
  EXPECT_EQ(*result_, kSendMailFinished);
  // The result is read where the caller looks for it, the folder on the frozen disk.
  MailJob read(Settings());
  read.resultPath = work_ + "warn_log";
  MailResult outcome;
  EXPECT_EQ(ReadMailResult(read, outcome), kMailSent);
  EXPECT_EQ(outcome.address, "warn@example.jp");
  EXPECT_EQ(ReadMailResult(job.Job(), outcome), kMailSent);
  ExpectTheWarningMailOnce();

  // The fallback folder is the user's alone, and the send leaves nothing in it.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(fallback).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(
      test::WaitUntil([&] { return FilesOf(fallback).isEmpty(); }, 30s, test::kTestClockStands))
      << FilesOf(fallback).join(' ').toStdString();

  // Once the disk answers, the first preparation sends nothing and takes away what it wrote.
  ASSERT_TRUE(disk_.Thaw()) << disk_.Error().toStdString();
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_FALSE(
      test::WaitUntil([&] { return counting_->started != 1 || Servers().Mails().size() != 1; },
                      500ms, test::kTestClockStands));
  EXPECT_EQ(counting_->started, 1);
  EXPECT_EQ(Servers().Mails().size(), 1u);
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        const QStringList left = FilesOf(work_);
        return !left.contains("warn_body1") && !left.contains("em_warn.xml");
      },
      30s, test::kTestClockStands))
      << FilesOf(work_).join(' ').toStdString();
  EXPECT_EQ(FilesOf(fallback), QStringList());
  EXPECT_EQ(test::FilesContaining(disk_.Path(), kStallPassword), QStringList());
  EXPECT_EQ(test::FilesContaining(Tmp(), kStallPassword), QStringList());
}

// No usable runtime folder: the mail waits for its folder, as it always did, and is not lost.
TEST_F(MailStallTest, WithoutARuntimeFolderTheMailWaitsForTheFrozenFolder) {
  struct Case {
    const char *name;
    bool unset;
  };
  for (const Case &c : {Case{"unset", true}, Case{"missing", false}}) {
    SCOPED_TRACE(c.name);
    test::FreezableFolder disk;
    QString why;
    if (!disk.Mount(why)) GTEST_SKIP() << "no frozen mail work folder here: " << why.toStdString();
    ASSERT_TRUE(DocumentsOn(disk, why)) << why.toStdString();
    const QString missing = Tmp() + QStringLiteral("/no-runtime-") + c.name;
    const test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.unset ? QString() : missing);
    TestClock clock(1'700'000'000);
    ScopedClock scoped(&clock);
    result_.reset();
    counting_->started = 0;
    test::LogLines log;

    ASSERT_TRUE(disk.Freeze()) << disk.Error().toStdString();
    MailSendJob job;
    StartWarningMail(job);
    clock.AdvanceMs(MailSendJob::kPrepareBoundMs);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return !log.Find("qz.monitor.mail", "waits for the mail work folder").empty(); }, 30s,
        test::kTestClockStands));
    EXPECT_FALSE(result_.has_value());
    EXPECT_EQ(counting_->started, 0);
    EXPECT_FALSE(QFileInfo::exists(missing));

    ASSERT_TRUE(disk.Thaw()) << disk.Error().toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return result_.has_value(); }, 60s, test::kTestClockStands));
    EXPECT_EQ(*result_, kSendMailFinished);
    MailResult outcome;
    EXPECT_EQ(ReadMailResult(job.Job(), outcome), kMailSent);
    ExpectTheWarningMailOnce();
    EXPECT_EQ(counting_->started, 1);
    ASSERT_TRUE(test::SettleBackgroundWork());
    EXPECT_FALSE(FilesOf(work_).contains("em_warn.xml"));
  }
}

// A fallback folder that is not the user's own (a link put in its place, to a folder of the
// user's) is not written into: the mail waits for its folder, and nothing of it reaches where the
// link points.
TEST_F(MailStallTest, AFallbackFolderThatIsALinkGetsNothing) {
  QString why;
  if (!disk_.Mount(why)) GTEST_SKIP() << "no frozen mail work folder here: " << why.toStdString();
  ASSERT_TRUE(DocumentsOn(disk_, why)) << why.toStdString();
  const QString runtime = Tmp() + QStringLiteral("/runtime");
  const QString elsewhere = Tmp() + QStringLiteral("/elsewhere");
  ASSERT_TRUE(QDir().mkpath(runtime));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  const test::ScopedEnvironment runtimeScope("XDG_RUNTIME_DIR", runtime);
  const QString fallback = MailFallbackPath();
  ASSERT_TRUE(fallback.startsWith(runtime + "/"));
  ASSERT_TRUE(QFile::link(elsewhere, fallback.chopped(1)));
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  test::LogLines log;

  ASSERT_TRUE(disk_.Freeze()) << disk_.Error().toStdString();
  MailSendJob job;
  StartWarningMail(job);
  clock.AdvanceMs(MailSendJob::kPrepareBoundMs);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return !log.Find("qz.monitor.mail", "cannot be used to send from").empty(); }, 30s,
      test::kTestClockStands));
  EXPECT_FALSE(result_.has_value());
  EXPECT_EQ(counting_->started, 0);
  EXPECT_EQ(FilesOf(elsewhere), QStringList());

  ASSERT_TRUE(disk_.Thaw()) << disk_.Error().toStdString();
  ASSERT_TRUE(test::WaitUntil([&] { return result_.has_value(); }, 60s, test::kTestClockStands));
  EXPECT_EQ(*result_, kSendMailFinished);
  ExpectTheWarningMailOnce();
  EXPECT_EQ(counting_->started, 1);
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_EQ(FilesOf(elsewhere), QStringList());
  EXPECT_TRUE(QFileInfo(fallback.chopped(1)).isSymLink());
}

// A disk that answers: the mail's files are in the mail work folder as they always were, and the
// runtime folder is not used. The helper starts through the program's own runner.
TEST_F(MailStallTest, AMailWorkFolderThatAnswersKeepsTheMailThere) {
  runner_.reset();
  work_ = MailTempFolder();
  MailSendJob job;
  StartWarningMail(job);
  ASSERT_TRUE(test::WaitUntil([&] { return result_.has_value(); }, 60s));
  EXPECT_EQ(*result_, kSendMailFinished);
  MailResult outcome;
  EXPECT_EQ(ReadMailResult(job.Job(), outcome), kMailSent);
  ExpectTheWarningMailOnce();
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_EQ(FilesOf(work_), QStringList({"warn_body1", "warn_log"}));
  EXPECT_FALSE(QFileInfo::exists(MailFallbackPath()));
}

}  // namespace
}  // namespace qz
