// Automatic downloads of the sample network against the simulator: the saved and delivered file
// (real local SMTP and FTP servers), the log record, the delivery-failure list, the time-out
// and the windows.

#include "download/ui/autodldlg.h"
#include "download/ui/autodlschedule.h"

#include "common/ansitext.h"
#include "common/clock.h"
#include "common/datawriter.h"
#include "common/folders.h"
#include "common/net/loginsecurity.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "download/integcsv.h"
#include "download/kdwfile.h"
#include "monitor/mailjob.h"
#include "protocol/cmdbase.h"
#include "tests/common/frozen_folder.h"
#include "tests/common/home_thread.h"
#include "tests/common/run_task.h"
#include "tests/common/stepping_clock.h"
#include "tests/common/user_folders.h"
#include "tests/common/wait_until.h"
#include "tests/download/samplenet.h"
#include "tests/download/screenshot.h"
#include "tests/model/optdl_simfixture.h"
#include "tests/monitor/local_servers.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <future>
#include <set>

#include <gtest/gtest.h>

namespace qz::autodlrun_test {
namespace {

constexpr std::uint32_t kRoom = 0x00B80001;   // QZ-821, number 1, 120 records at 60 s
constexpr std::uint32_t kLight = 0x00C00002;  // QZ-852, numbers 2 and 3, 50 records at 600 s
constexpr std::int64_t kStart = 1775001600;   // 2026-04-01 09:00 in Japan

void SetText(CmdBase *cmd, const char *key, const QString &text) {
  cmd->paramMap[key] = TextToItemBytes(WideToAnsi(text));
}

using test::IsDrawn;
using test::Screenshot;

class AutoDlRunTest : public test::SimFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    savedFolders_ = std::make_unique<test::SavedUserFolders>();
    ASSERT_TRUE(test::PointUserFoldersInto(tmp_.path() + QStringLiteral("/home")));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       tmp_.path() + QStringLiteral("/profile"));
    ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), Root());
    QDir().mkpath(Root());
    CreateDataFolders();
    SetDiscoveryWaitForTesting([](std::uint32_t) {});

    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::LoadScenario(QZ_SOURCE_DIR "/sim/sample-network.txt", s, error)) << error;
    scenario_ = s;
    StartSim(s);

    const RegGroup office = test::OfficeGroup();
    config_.SetBaseSerial(0x009A0001);
    SetText(config_.GetUINF().get(), "NAME", QStringLiteral("HQ"));
    config_.AddGroup(office);
    RegRemoteUnit u;
    u.serial = kRoom;
    u.groupName = office.name;
    u.groupIdLow = office.groupIdLow;
    u.groupIdHigh = office.groupIdHigh;
    u.channel = office.channel;
    u.number = 1;
    u.recordInterval = 60;
    u.autoDownloadOn = 1;
    u.name = QStringLiteral("ROOM1");
    config_.AddRemoteUnit(u);
    std::vector<GroupInfo> list;
    BuildGroupInfoList(config_, list);
    config_.AssignGroupList(list);
    unitFolder_ = Root() + QStringLiteral("/data/OFFICE/ROOM1");
    ASSERT_TRUE(QDir().mkpath(unitFolder_));

    items_.resize(3);
    items_[0] = {1, "800", "HQ", "0", "9A0001", "", &handles_[0], 0, 0, 0};
    items_[1] = {2, "grp", "OFFICE", "0", "04030201_08070605", "", &handles_[1], 0, 0, 0};
    items_[2] = {3, "821", "ROOM1", "1", "B80001", "", &handles_[2], 1, kStart, 0};
    events_.enabled[0] = 1;
    events_.hour[0] = 10;  // every day at 10:00
  }

  void TearDown() override {
    SetDiscoveryWaitForTesting(nullptr);
    test::SimFixture::TearDown();
    savedFolders_.reset();
  }

  QString Root() const { return tmp_.path() + QStringLiteral("/root"); }

  void SetDelivery(int route, bool keep) {
    SetText(config_.GetQZ800Prm().get(), "SendDownloadFile", route < 0 ? "0" : "1");
    SetText(config_.GetSUCP().get(), "ROUTE", QString::number(route < 0 ? 0 : route));
    SetText(config_.GetQZ800Prm().get(), "SaveDownloadFile", keep ? "1" : "0");
  }
  void SetFtp(int port, const QString &password) {
    CmdBase *n = config_.GetNSRV().get();
    SetText(n, "FTPSV", "127.0.0.1");
    SetText(n, "FTPPT", QString::number(port));
    SetText(n, "FTPID", "logger");
    SetText(n, "FTPPW", password);
    SetText(n, "PASV", "1");
    SetText(config_.GetSUCP().get(), "DIR", QStringLiteral("adl"));
  }

  AutoDlRunOutcome Run() {
    return Delivered(testing::RunTask(dlg_.RunScheduledDownload(
                         items_, config_, 2, items_[2].nextAutoDownload, NowSeconds(), events_)),
                     dlg_);
  }
  // The data file is delivered beside the patrol, and the run's record logged with the results
  // once that has ended; the log is saved beside the patrol too. Once that work has ended the
  // outcome takes the results from there, and `logged` says whether the log holds the run's
  // record.
  static AutoDlRunOutcome Delivered(AutoDlRunOutcome out, const CAutodlDlg &dlg) {
    EXPECT_TRUE(test::SettleBackgroundWork());
    if (out.delivering) {
      out.mailResult = dlg.LastDeliveryMailResult();
      out.ftpResult = dlg.LastDeliveryFtpResult();
    }
    const AutoDlLog log;
    out.logged = log.Size() > 0 && log.RecordAt(log.Size() - 1).result == out.result &&
                 log.RecordAt(log.Size() - 1).nextTime == out.nextTime &&
                 log.RecordAt(log.Size() - 1).mailResult == out.mailResult &&
                 log.RecordAt(log.Size() - 1).ftpResult == out.ftpResult;
    return out;
  }
  // Registers LIGHT (QZ-852) for automatic downloads as item 3, with its own download choice
  // (`mask`: 0b001 the first number, 0b100 the second, 0 both).
  void AddLight(std::uint8_t mask) {
    const RegGroup office = test::OfficeGroup();
    RegRemoteUnit u;
    u.serial = kLight;
    u.groupName = office.name;
    u.groupIdLow = office.groupIdLow;
    u.groupIdHigh = office.groupIdHigh;
    u.channel = office.channel;
    u.number = 2 + 256 * 3;
    u.recordInterval = 600;
    u.autoDownloadOn = 1;
    u.luxDownloadMask = mask;
    u.name = QStringLiteral("LIGHT");
    config_.AddRemoteUnit(u);
    std::vector<GroupInfo> list;
    BuildGroupInfoList(config_, list);
    config_.AssignGroupList(list);
    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/data/OFFICE/LIGHT")));
    items_.push_back({3, "852", "LIGHT", "2", "C00002", "", &lightHandle_, 1, kStart, 0});
  }
  AutoDlRunOutcome RunLight() {
    return testing::RunTask(dlg_.RunScheduledDownload(
        items_, config_, 3, items_[3].nextAutoDownload, NowSeconds(), events_));
  }

  QStringList DataFiles() const {
    return QDir(unitFolder_).entryList({QStringLiteral("*.kdw")}, QDir::Files, QDir::Name);
  }
  // The newest record of the log, once the saves under way have ended.
  AutoDlLogRecord LastRecord() const {
    EXPECT_TRUE(test::SettleBackgroundWork());
    AutoDlLog log;
    EXPECT_GT(log.Size(), 0u);
    return log.Size() ? log.RecordAt(log.Size() - 1) : AutoDlLogRecord();
  }

  QTemporaryDir tmp_;
  std::unique_ptr<test::SavedUserFolders> savedFolders_;
  sim::Scenario scenario_;
  TestClock clock_{kStart};
  ScopedClock clockScope_{&clock_};
  RecordingNoticeSink notices_;
  ScopedNoticeSink noticeScope_{&notices_};
  PrmNetConfig config_;
  QString unitFolder_;
  int handles_[3] = {};
  int lightHandle_ = 0;
  std::vector<UnitTreeItem> items_;
  AutoDlEventTable events_;
  CAutodlDlg dlg_;
};

TEST_F(AutoDlRunTest, DueUnitIsDownloadedMailedLoggedAndThenFetchedIncrementally) {
  test::LocalMailServers servers;
  ASSERT_TRUE(servers.Start());
  ScopedMailHelperPath helper(QStringLiteral(QZ800MAIL_PATH));
  clock_.advanceOnWait = false;  // the helper and the simulator run in real time
  SetDelivery(0, false);
  CmdBase *n = config_.GetNSRV().get();
  SetText(n, "SMTPSV", "127.0.0.1");
  SetText(n, "SMTPPT", QString::number(servers.smtp));
  SetText(n, "FROM", "logger@example.jp");
  SetText(config_.GetSUCP().get(), "TO1", "office@example.jp");
  SetText(config_.GetSUCP().get(), "SBJ", QStringLiteral("自動吸い上げ"));

  const AutoDlRunOutcome first = Run();
  EXPECT_TRUE(first.ran);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.mailResult, 1);
  EXPECT_EQ(first.retryCount, 0);
  EXPECT_EQ(first.nextTime, kStart + 3600);  // today 10:00
  EXPECT_TRUE(first.logged);
  auto requests = Requests("EWSUC");
  ASSERT_GE(requests.size(), 1u);
  const std::size_t firstRun = requests.size();
  EXPECT_EQ(Item(requests[0], "MODE"), "2");
  EXPECT_EQ(Item(requests[0], "RANGE"), "0");

  // Mailed with its attachment, then deleted (not kept).
  const auto mails = servers.Mails();
  ASSERT_EQ(mails.size(), 1u);
  const QJsonArray attachments = mails[0].value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 1);
  const QString sentName = attachments[0].toObject().value("filename").toString();
  EXPECT_TRUE(sentName.startsWith(QStringLiteral("HQ_ROOM1_"))) << sentName.toStdString();
  EXPECT_TRUE(sentName.endsWith(QStringLiteral(".kdw")));
  EXPECT_GT(
      QByteArray::fromBase64(attachments[0].toObject().value("data").toString().toLatin1()).size(),
      240);  // 120 temperature readings
  EXPECT_TRUE(DataFiles().isEmpty());
  EXPECT_FALSE(QFile::exists(SendFailFilePath()));

  const AutoDlLogRecord rec = LastRecord();
  EXPECT_EQ(rec.result, 0);
  EXPECT_EQ(rec.mailResult, 1);
  EXPECT_EQ(rec.ftpResult, 0);
  EXPECT_EQ(rec.unitName, "ROOM1");
  EXPECT_EQ(rec.groupName, "OFFICE");
  EXPECT_EQ(rec.baseName, "HQ");
  EXPECT_EQ(rec.remoteNumber, 1);
  EXPECT_EQ(rec.groupByte, 1);
  EXPECT_EQ(rec.serial, kRoom);
  EXPECT_EQ(rec.nextTime, kStart + 3600);
  EXPECT_GT(rec.lastDataNumber, 0);
  AutoDlLog log;
  const QByteArray copy = test::ReadAllOf(MonthlyLogFileName(false));
  EXPECT_EQ(copy, QByteArray::fromStdString(WideToAnsi(log.FormatRecord(rec, 1, 0))));
  EXPECT_TRUE(copy.contains("(E-mail"));

  // Two hours later: from the last data number on.
  clock_.Advance(7200);
  const AutoDlRunOutcome second = Run();
  requests = Requests("EWSUC");
  ASSERT_GT(requests.size(), firstRun);
  EXPECT_EQ(Item(requests[firstRun], "MODE"), "1");
  EXPECT_EQ(Item(requests[firstRun], "RANGE"), std::to_string(rec.lastDataNumber + 1));
  EXPECT_TRUE(second.result == 0 || second.result == kAutoDlNoData) << second.result;
}

// An upload that would send its password to a server outside the local network that offers no
// TLS is not made: the message window names the upload that failed and, under it, why, with the
// server.
TEST_F(AutoDlRunTest, AnUploadRefusedForWantOfTlsIsNamedWithItsCauseUnderIt) {
  test::LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  clock_.advanceOnWait = false;
  SetDelivery(1, false);
  SetFtp(server.port, QStringLiteral("s3cret"));
  const ScopedNoLocalNetwork distant;

  const AutoDlRunOutcome failed = Run();
  EXPECT_EQ(failed.result, 0);
  EXPECT_EQ(failed.ftpResult, kMailResultNoTls);
  ASSERT_EQ(DataFiles().size(), 1);
  const QString file = unitFolder_ + QLatin1Char('/') + DataFiles()[0];
  EXPECT_EQ(notices_.texts,
            std::vector<QString>{
                FillResText(StrId::kAutoDlFtpFailed,
                            {QString::number(failed.ftpResult), QDir::toNativeSeparators(file)}) +
                QLatin1Char('\n') + LoadResString(StrId::kTlsUnavailable) +
                FillResText(StrId::kTlsUnavailableServer, {QStringLiteral("127.0.0.1")})});
}

TEST_F(AutoDlRunTest, FailedUploadIsListedAndSentFirstAtTheNextSuccess) {
  test::LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  clock_.advanceOnWait = false;
  SetDelivery(1, false);
  SetFtp(server.port, QStringLiteral("wrong"));

  const AutoDlRunOutcome failed = Run();
  EXPECT_EQ(failed.result, 0);
  EXPECT_LT(failed.ftpResult, 0);
  ASSERT_EQ(DataFiles().size(), 1);  // kept for the next try
  const QString oldFile = unitFolder_ + QLatin1Char('/') + DataFiles()[0];
  const QByteArray list = test::ReadAllOf(SendFailFilePath());
  EXPECT_EQ(list, QByteArray::fromStdString(WideToAnsi(oldFile)) + "," + DataFiles()[0].toLatin1() +
                      ",ROOM1\r\n");
  EXPECT_LT(LastRecord().ftpResult, 0);
  // The message window names the upload that failed.
  EXPECT_EQ(notices_.texts, std::vector<QString>{FillResText(StrId::kAutoDlFtpFailed,
                                                             {QString::number(failed.ftpResult),
                                                              QDir::toNativeSeparators(oldFile)})});
  notices_.texts.clear();

  // A line naming a file outside the data folders is dropped and never deleted.
  const QString outside = tmp_.path() + QStringLiteral("/keep.kdw");
  QFile f(outside);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  QFile listFile(SendFailFilePath());
  ASSERT_TRUE(listFile.open(QIODevice::Append));
  listFile.write(QByteArray::fromStdString(WideToAnsi(outside)) + ",keep.kdw,ROOM1\r\n");
  listFile.close();

  clock_.Advance(600);
  SetFtp(server.port, QStringLiteral("s3cret"));
  const AutoDlRunOutcome ok = Run();
  EXPECT_EQ(ok.result, 0);
  EXPECT_EQ(ok.ftpResult, 1);
  EXPECT_TRUE(
      QFile::exists(server.Home() + QStringLiteral("/adl/") + QFileInfo(oldFile).fileName()));
  EXPECT_EQ(QDir(server.Home() + QStringLiteral("/adl")).entryList(QDir::Files).size(), 2);
  EXPECT_TRUE(DataFiles().isEmpty());  // both sent and not kept
  EXPECT_FALSE(QFile::exists(SendFailFilePath()));
  EXPECT_TRUE(QFile::exists(outside));
  ASSERT_EQ(notices_.texts.size(), 1u);
  EXPECT_TRUE(notices_.texts[0].contains(QStringLiteral("keep.kdw")));

  // Kept files are never deleted, also not from the list.
  SetDelivery(1, true);
  clock_.Advance(600);
  EXPECT_EQ(Run().ftpResult, 1);
  EXPECT_EQ(DataFiles().size(), 1);
}

// Root folders as users have them: the data file is saved on every path the file system
// allows; the delivery-failure list, which keeps its paths in the ANSI code page, refuses the
// paths that code page cannot hold, saying which and why, and keeps the others.
TEST_F(AutoDlRunTest, DataFilesAreSavedOnEveryPathAndTheListRefusesOnlyWhatItCannotHold) {
  test::LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  clock_.advanceOnWait = false;
  SetDelivery(1, false);
  SetFtp(server.port, QStringLiteral("wrong"));  // every upload fails: the file is to be listed
  QString longRoot = tmp_.path() + QStringLiteral("/long");
  while (longRoot.size() < 300) longRoot += QStringLiteral("/abcdefghijklmnopqrstuvwxyz0123456789");
  struct Case {
    const char *what;
    QString root;
    bool listed;
  };
  const Case cases[] = {
      {"ASCII", tmp_.path() + QStringLiteral("/Documents/My Data"), true},
      {"Japanese", tmp_.path() + QStringLiteral("/ドキュメント/データ ①"), true},
      {"A with diaeresis", tmp_.path() + QStringLiteral("/Dokumente/Ä"), false},
      {"emoji", tmp_.path() + QStringLiteral("/docs 😀"), false},
      {"300 characters", longRoot, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), c.root);
    const QString unit = c.root + QStringLiteral("/data/OFFICE/ROOM1");
    ASSERT_TRUE(QDir().mkpath(unit));
    ASSERT_TRUE(QDir().mkpath(c.root + QStringLiteral("/log")));
    notices_.texts.clear();
    clock_.Advance(600);
    CAutodlDlg dlg;
    const AutoDlRunOutcome outcome =
        Delivered(testing::RunTask(dlg.RunScheduledDownload(
                      items_, config_, 2, items_[2].nextAutoDownload, NowSeconds(), events_)),
                  dlg);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_LT(outcome.ftpResult, 0);

    // Saved, and kept for a later delivery.
    const QStringList files = QDir(unit).entryList({QStringLiteral("*.kdw")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString path = unit + QLatin1Char('/') + files[0];
    KdwFileData data;
    EXPECT_TRUE(ReadKdwFile(path, data));
    EXPECT_EQ(data.channels.size(), 1u);

    // The failed upload is named first.
    ASSERT_FALSE(notices_.texts.empty());
    EXPECT_EQ(notices_.texts[0],
              FillResText(StrId::kAutoDlFtpFailed,
                          {QString::number(outcome.ftpResult), QDir::toNativeSeparators(path)}));
    if (c.listed) {
      EXPECT_EQ(test::ReadAllOf(SendFailFilePath()), QByteArray::fromStdString(WideToAnsi(path)) +
                                                         "," + files[0].toUtf8() + ",ROOM1\r\n");
      EXPECT_EQ(dlg.SendFailList().size(), 1u);
      EXPECT_EQ(notices_.texts.size(), 1u) << notices_.texts.back().toStdString();
    } else {
      EXPECT_FALSE(QFile::exists(SendFailFilePath()));
      EXPECT_TRUE(dlg.SendFailList().empty());
      ASSERT_EQ(notices_.texts.size(), 2u);
      const QString &notice = notices_.texts[1];
      EXPECT_TRUE(notice.contains(path)) << notice.toStdString();
      EXPECT_TRUE(notice.contains(AnsiRefusalReason(path))) << notice.toStdString();
      EXPECT_FALSE(AnsiRefusalReason(path).isEmpty());
    }
  }
}

TEST_F(AutoDlRunTest, SilentUnitFailsAndIsRetried) {
  for (auto &u : scenario_.bases[0].units)
    if (u.serial == kRoom) u.silent = true;
  StartSim(scenario_);
  SetDelivery(-1, false);
  const AutoDlRunOutcome out = Run();
  EXPECT_EQ(out.result, -9);
  EXPECT_EQ(out.retryCount, 1);
  EXPECT_EQ(out.nextTime, LastRecord().time + 300);
  EXPECT_EQ(LastRecord().result, -9);
}

TEST_F(AutoDlRunTest, SlowDownloadTimesOutAndIsRetried) {
  // Each reply of the download comes 3 s late (real time); meanwhile the wait's limit passes.
  sim::Fault slow;
  slow.command = "EWSUC";
  slow.action = sim::FaultAction::kDelay;
  slow.delayMs = 3000;
  scenario_.bases[0].faults.push_back(slow);
  StartSim(scenario_);
  QTimer::singleShot(300, [this] { clock_.Advance(600); });
  SetDelivery(-1, false);
  const AutoDlRunOutcome out = Run();
  EXPECT_EQ(out.result, kAutoDlTimedOut);
  EXPECT_EQ(out.retryCount, 1);
  EXPECT_EQ(items_[2].retryCount, 1);
  EXPECT_GE(NowSeconds() - kStart, 420);  // one relay level: (180 + 30) x 2
  EXPECT_EQ(out.nextTime, LastRecord().time + 300);
  EXPECT_EQ(LastRecord().result, 65527);
  EXPECT_EQ(LastRecord().retryCount, 1);
}

TEST_F(AutoDlRunTest, Qz852WithTextExportGivesDataFileTextAndCsv2) {
  SetDelivery(-1, true);
  SetText(config_.GetQZ800Prm().get(), "SaveDownloadText", QStringLiteral("1"));
  SetText(config_.GetQZ800Prm().get(), "DownloadSaveTextDir", Root() + QStringLiteral("/data"));
  AddLight(0);  // both numbers
  const AutoDlRunOutcome out = RunLight();
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.retryCount, 0);
  EXPECT_EQ(LastRecord().result, 0);
  const QDir folder(Root() + QStringLiteral("/data/OFFICE/LIGHT"));
  const QStringList files = folder.entryList({QStringLiteral("*.lmo")}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(folder.filePath(files[0]), f));
  EXPECT_EQ(f.channels.size(), 4u);
  for (const auto &c : f.channels) EXPECT_EQ(c.raw.size(), 50u);
  // The text of both numbers: illuminance, UV, temperature and humidity for each record.
  QFile text(folder.filePath(QFileInfo(files[0]).completeBaseName() + QStringLiteral(".txt")));
  ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << text.fileName().toStdString();
  const QList<QByteArray> lines = text.readAll().split('\n');
  ASSERT_EQ(lines.size(), 4 + 50 + 1);
  EXPECT_EQ(lines[4].count(','), 5);
  QFile csv(IntegCsvPath(QStringLiteral("LIGHT"), QStringLiteral("OFFICE"), kLight));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_EQ(csv.readAll().split('\n').size(), 3);  // head, one line, end
}

// An automatic download of records that all lie after 2038-01-19 03:14:07 UTC writes their
// 64-bit start time.
TEST_F(AutoDlRunTest, RecordsAfter2038KeepTheirStartTimeInTheDataFile) {
  constexpr std::int64_t kNewest = 2'200'000'000;  // 2039-09-18
  for (sim::RemoteUnit &u : scenario_.bases[0].units) u.newest = kNewest;
  StartSim(scenario_);
  SetDelivery(-1, true);
  const AutoDlRunOutcome out = Run();
  EXPECT_EQ(out.result, 0);
  const QStringList files = DataFiles();
  ASSERT_EQ(files.size(), 1);
  QProcess dump;
  dump.start(QStringLiteral(QZ_DUMP_PROGRAM), {QDir(unitFolder_).filePath(files[0])});
  ASSERT_TRUE(dump.waitForFinished(30000));
  ASSERT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
  const QJsonArray channels =
      QJsonDocument::fromJson(dump.readAllStandardOutput()).object().value("channels").toArray();
  ASSERT_EQ(channels.size(), 1);
  EXPECT_EQ(channels[0].toObject().value("startTime").toInteger(), kNewest - 119 * 60);
}

TEST_F(AutoDlRunTest, SecondNumberOnlyAsksForItAloneAndWaitsTheSingleLimit) {
  // Each reply of the download comes 3 s late (real time); the test clock runs on meanwhile.
  sim::Fault slow;
  slow.command = "EWSUC";
  slow.action = sim::FaultAction::kDelay;
  slow.delayMs = 3000;
  scenario_.bases[0].faults.push_back(slow);
  StartSim(scenario_);
  SetDelivery(-1, false);
  AddLight(0b100);  // the unit's own choice: the second number only
  const AutoDlRunOutcome out = RunLight();
  EXPECT_EQ(out.result, kAutoDlTimedOut);
  std::set<std::string> numbers;
  for (const auto &e : Requests("EWSUC"))
    if (Item(e, "NUM") != "<absent>") numbers.insert(Item(e, "NUM"));
  EXPECT_EQ(numbers, (std::set<std::string>{"3"}));
  // One number on the base unit's own route: 180 + 30 s, not doubled (a stop may add 20 s).
  const std::int64_t waited = NowSeconds() - kStart;
  EXPECT_GE(waited, 210);
  EXPECT_LT(waited, 420);
}

// The data folder on a file system that stalls (frozen, as a network share that hangs): the run
// waits for its data file while the windows go on, the message window names the file once it has
// waited longer than a monitoring interval, and once the file system takes writes again the file
// and its text are there, whole, made with the settings of the run, and the record and the
// delivery are those of any run.
TEST_F(AutoDlRunTest, AFrozenDataFolderHoldsTheRunButNotTheWindows) {
  using namespace std::chrono_literals;
  test::FreezableFolder folder;
  QString why;
  if (!folder.Mount(why)) GTEST_SKIP() << why.toStdString();
  test::LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  clock_.advanceOnWait = false;  // the simulator and the server run in real time
  SetDelivery(1, true);
  SetFtp(server.port, QStringLiteral("s3cret"));
  const QString data = folder.Path() + QStringLiteral("/data");
  SetText(config_.GetQZ800Prm().get(), "DownloadSaveDir", data);
  SetText(config_.GetQZ800Prm().get(), "MonitorInterval", QStringLiteral("10"));
  SetText(config_.GetQZ800Prm().get(), "SaveDownloadText", QStringLiteral("1"));
  SetText(config_.GetQZ800Prm().get(), "DownloadSaveTextDir", data);
  const QString unit = data + QStringLiteral("/OFFICE/ROOM1");
  ASSERT_TRUE(QDir().mkpath(unit));
  ASSERT_TRUE(folder.Freeze()) << folder.Error().toStdString();

  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(10);
  Task<AutoDlRunOutcome> run = dlg_.RunScheduledDownload(
      items_, config_, 2, items_[2].nextAutoDownload, NowSeconds(), events_);
  bool ended = false;
  run.Start([&ended] { ended = true; });
  // The data file is in the file system's hands; the run waits for it, the events go on.
  DataWriter &writer = GetDataWriter();
  ASSERT_TRUE(test::WaitUntil([&] { return writer.WritingPath().startsWith(unit); }, 60s,
                              test::kTestClockStands));
  const QString path = writer.WritingPath();
  const int ticksBefore = ticks;
  EXPECT_TRUE(
      test::WaitUntil([&] { return ticks >= ticksBefore + 20; }, 10s, test::kTestClockStands));
  EXPECT_FALSE(ended);
  EXPECT_EQ(AutoDlLog().Size(), 0u);  // no record before the file is written
  // The settings change meanwhile: the save is made with those of its run.
  PrmNetConfig changed = config_;
  SetText(changed.GetQZ800Prm().get(), "SaveDownloadText", QStringLiteral("0"));
  dlg_.SetConfigForTesting(changed);

  // Named once it has waited longer than a monitoring interval.
  const QString waiting =
      FillResText(StrId::kDataWriteWaiting,
                  {QStringLiteral("10"), QStringLiteral("1"), QDir::toNativeSeparators(path)});
  const auto named = [&] {
    return std::count(notices_.texts.begin(), notices_.texts.end(), waiting);
  };
  EXPECT_EQ(named(), 0);
  clock_.AdvanceMs(10'001);
  EXPECT_TRUE(test::WaitUntil([&] { return named() == 1; }, 10s, test::kTestClockStands));
  EXPECT_FALSE(ended);

  ASSERT_TRUE(folder.Thaw()) << folder.Error().toStdString();
  ASSERT_TRUE(test::WaitUntil([&ended] { return ended; }, 60s, test::kTestClockStands));
  const AutoDlRunOutcome out = Delivered(run.Result(), dlg_);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.ftpResult, 1);
  EXPECT_TRUE(out.logged);
  EXPECT_EQ(named(), 1);
  EXPECT_NE(std::find(notices_.texts.begin(), notices_.texts.end(),
                      FillResText(StrId::kDataWriteResumed, {QDir::toNativeSeparators(path)})),
            notices_.texts.end());

  // The file is whole and is the one delivered.
  KdwFileData file;
  ASSERT_TRUE(ReadKdwFile(path, file));
  ASSERT_EQ(file.channels.size(), 1u);
  EXPECT_EQ(file.channels[0].raw.size(), 120u);
  const QByteArray text =
      test::ReadAllOf(unit + QLatin1Char('/') + QFileInfo(path).completeBaseName() + ".txt");
  EXPECT_GT(text.count('\n'), 120) << text.left(200).toStdString();
  EXPECT_EQ(test::ReadAllOf(server.Home() + QStringLiteral("/adl/") + QFileInfo(path).fileName()),
            test::ReadAllOf(path));
  const AutoDlLogRecord rec = LastRecord();
  EXPECT_EQ(rec.result, 0);
  EXPECT_EQ(rec.ftpResult, 1);
  EXPECT_GT(rec.lastDataNumber, 0);
}

// The log folder on a file system that stalls once the run has saved its data file: the run has
// ended and the delivery of its file fails; the list of failed deliveries, the run's record and
// its line of the month's text copy wait for the disk, in the writer's order, while the events go
// on, and once the disk takes writes again each is there once. A list that cannot be written
// (a folder in its place) is named in the message window, and the record still goes into the
// log.
TEST_F(AutoDlRunTest, TheListTheRecordAndItsLineWaitForAFrozenLogFolderAndComeOnce) {
  using namespace std::chrono_literals;
  test::FreezableFolder folder;
  QString why;
  if (!folder.Mount(why)) GTEST_SKIP() << why.toStdString();
  test::LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  clock_.advanceOnWait = false;  // the simulator and the server run in real time
  const QString root = folder.Path() + QStringLiteral("/root");
  ASSERT_TRUE(QDir().mkpath(root));
  ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), root);
  CreateDataFolders();
  unitFolder_ = root + QStringLiteral("/data/OFFICE/ROOM1");
  ASSERT_TRUE(QDir().mkpath(unitFolder_));
  AutoDlLog empty;
  ASSERT_TRUE(empty.Save());
  SetText(config_.GetQZ800Prm().get(), "MonitorInterval", QStringLiteral("10"));
  SetDelivery(1, false);
  SetFtp(server.port, QStringLiteral("wrong"));

  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(10);
  Task<AutoDlRunOutcome> run = dlg_.RunScheduledDownload(
      items_, config_, 2, items_[2].nextAutoDownload, NowSeconds(), events_);
  bool ended = false;
  run.Start([&] {
    // The data file is on disk: from here on the folder stalls.
    ended = folder.Freeze();
  });
  ASSERT_TRUE(test::WaitUntil([&ended] { return ended; }, 60s, test::kTestClockStands));
  EXPECT_EQ(run.Result().result, 0);
  ASSERT_EQ(DataFiles().size(), 1);
  const QString file = unitFolder_ + QLatin1Char('/') + DataFiles()[0];
  // The delivery fails; what it writes waits for the disk, the events go on.
  ASSERT_TRUE(test::WaitUntil([&] { return dlg_.LastDeliveryFtpResult() < 0; }, 60s,
                              test::kTestClockStands));
  DataWriter &writer = GetDataWriter();
  ASSERT_TRUE(test::WaitUntil([&] { return writer.WritingPath() == SendFailFilePath(); }, 10s,
                              test::kTestClockStands));
  const int ticksBefore = ticks;
  EXPECT_TRUE(
      test::WaitUntil([&] { return ticks >= ticksBefore + 20; }, 10s, test::kTestClockStands));
  EXPECT_TRUE(dlg_.DeliveryUnderWay());
  EXPECT_GE(writer.Queued(), 3u);  // the list, the record's line and the log
  // Named once it has waited longer than a monitoring interval.
  const QString waitingHead =
      LoadResString(StrId::kDataWriteWaiting).section(QLatin1Char('%'), 0, 0);
  const auto named = [&] {
    return std::count_if(notices_.texts.begin(), notices_.texts.end(), [&](const QString &t) {
      return t.startsWith(waitingHead) && t.endsWith(QDir::toNativeSeparators(SendFailFilePath()));
    });
  };
  clock_.AdvanceMs(10'001);
  EXPECT_TRUE(test::WaitUntil([&] { return named() == 1; }, 10s, test::kTestClockStands));

  ASSERT_TRUE(folder.Thaw()) << folder.Error().toStdString();
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_FALSE(dlg_.DeliveryUnderWay());
  EXPECT_EQ(test::ReadAllOf(SendFailFilePath()), QByteArray::fromStdString(WideToAnsi(file)) + "," +
                                                     DataFiles()[0].toLatin1() + ",ROOM1\r\n");
  AutoDlLog log;
  ASSERT_EQ(log.Size(), 1u);
  EXPECT_EQ(log.RecordAt(0).result, 0);
  EXPECT_LT(log.RecordAt(0).ftpResult, 0);
  EXPECT_EQ(test::ReadAllOf(MonthlyLogFileName(false)).count("\r\n"), 1);

  // A folder in the list's place: the list is not written and the message window says so; the
  // record of the run still goes into the log, after the first.
  ASSERT_TRUE(QFile::remove(SendFailFilePath()));
  ASSERT_TRUE(QDir().mkpath(SendFailFilePath()));
  notices_.texts.clear();
  clock_.Advance(600);
  const AutoDlRunOutcome again = Run();
  EXPECT_EQ(again.result, 0);
  EXPECT_LT(again.ftpResult, 0);
  EXPECT_TRUE(again.logged);
  const QString refused =
      LoadResString(StrId::kSaveFailedOriginalKept)
          .replace(QStringLiteral("%s"), QDir::toNativeSeparators(SendFailFilePath()));
  EXPECT_EQ(std::count(notices_.texts.begin(), notices_.texts.end(), refused), 1)
      << QStringList(notices_.texts.begin(), notices_.texts.end()).join(" | ").toStdString();
  AutoDlLog after;
  ASSERT_EQ(after.Size(), 2u);
  EXPECT_LT(after.RecordAt(0).time, after.RecordAt(1).time);
  EXPECT_EQ(test::ReadAllOf(MonthlyLogFileName(false)).count("\r\n"), 2);
  ASSERT_TRUE(QDir(SendFailFilePath()).removeRecursively());
}

// A finish step that stands in for a download that ended just as the wait's limit passed and
// was still saved and delivered.
class DeliveringAutodlDlg : public CAutodlDlg {
 public:
  Task<std::int32_t> SaveScheduledDownload(int, int, bool, std::int8_t &mailResult,
                                           std::int8_t &ftpResult,
                                           std::uint16_t &lastDataNumber) override {
    ++finishes;
    mailResult = 1;
    ftpResult = -2;
    lastDataNumber = 77;
    co_return 0;
  }
  int finishes = 0;
};

TEST_F(AutoDlRunTest, TimedOutRunKeepsTheDeliveryResultsInItsRecord) {
  sim::Fault slow;
  slow.command = "EWSUC";
  slow.action = sim::FaultAction::kDelay;
  slow.delayMs = 1500;
  slow.after = 1;
  slow.count = 1;
  scenario_.bases[0].faults.push_back(slow);
  StartSim(scenario_);
  clock_.advanceOnWait = false;
  QTimer::singleShot(300, [this] { clock_.Advance(600); });
  DeliveringAutodlDlg dlg;
  const AutoDlRunOutcome out = testing::RunTask(dlg.RunScheduledDownload(
      items_, config_, 2, items_[2].nextAutoDownload, NowSeconds(), events_));
  ASSERT_EQ(dlg.finishes, 1);  // the worker stopped in time
  EXPECT_EQ(out.result, kAutoDlTimedOut);
  EXPECT_EQ(out.mailResult, 1);
  EXPECT_EQ(out.ftpResult, -2);
  const AutoDlLogRecord rec = LastRecord();
  EXPECT_EQ(rec.result, 65527);
  EXPECT_EQ(rec.mailResult, 1);
  EXPECT_EQ(rec.ftpResult, -2);
  EXPECT_EQ(rec.lastDataNumber, 77);
}

TEST_F(AutoDlRunTest, LongDoubleByteNamesAreCutWholeAndFoundAgain) {
  SetDelivery(-1, true);
  // 1 + 20 x 2 bytes in CP932: a cut at 32 bytes would split the sixteenth character.
  const QString longName = QStringLiteral("A") + QString(20, QChar(0x89AA));  // 親
  items_[0].name = longName;
  const AutoDlRunOutcome first = Run();
  ASSERT_EQ(first.result, 0);
  const AutoDlLogRecord rec = LastRecord();
  EXPECT_EQ(rec.baseName.size(), 31u);
  EXPECT_EQ(AnsiToWideString(rec.baseName), longName.left(16));
  EXPECT_GT(rec.lastDataNumber, 0);

  // The next run finds that record and continues from its last data number.
  const std::size_t before = Requests("EWSUC").size();
  clock_.Advance(7200);
  Run();
  const auto requests = Requests("EWSUC");
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(Item(requests[before], "MODE"), "1");
  EXPECT_EQ(Item(requests[before], "RANGE"), std::to_string(rec.lastDataNumber + 1));
  AutoDlLog log;
  AutoDlLogRecord found;
  EXPECT_TRUE(
      log.FindLatest(longName, QStringLiteral("OFFICE"), QStringLiteral("ROOM1"), 1, 1, found));
}

TEST_F(AutoDlRunTest, NoBaseUnitIsRetriedAndUnknownUnitIsNotLogged) {
  StopSim();
  items_[2].retryCount = 3;
  const AutoDlRunOutcome out = Run();
  EXPECT_EQ(out.result, kAutoDlNoBaseUnit);
  EXPECT_EQ(out.retryCount, 0);  // the fourth failure is not retried
  EXPECT_EQ(out.nextTime, kStart + 3600);
  EXPECT_EQ(LastRecord().result, 65528);

  items_[2].key = QStringLiteral("B80099");
  const std::size_t before = AutoDlLog().Size();
  EXPECT_FALSE(Run().ran);
  EXPECT_EQ(AutoDlLog().Size(), before);
}

// A log that is there but cannot be read (a folder of that name; a file its user may not read,
// here the read fault of the file layer): the run is reported in the message window and in the
// text copy, the log is never saved over, and the record is kept and saved, in order, with the
// first record after the log can be read again.
TEST_F(AutoDlRunTest, AnUnreadableLogIsReportedKeptInMemoryAndNeverSavedOver) {
  StopSim();
  const QString path = AutoDlLog::DefaultPath();
  const QString unreadable = LoadResString(StrId::kAutoDlLogUnreadable)
                                 .replace(QStringLiteral("%s"), QDir::toNativeSeparators(path));
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder of that name" : "a file that cannot be read");
    QFile::remove(path);
    QFile::remove(MonthlyLogFileName(false));
    AutoDlLog empty;
    ASSERT_TRUE(empty.Save());
    WriteFaults faults;
    if (folder) {
      ASSERT_TRUE(QFile::remove(path));
      ASSERT_TRUE(QDir().mkpath(path));
    } else {
      faults.unreadable = [path](const QString &p) { return p == path; };
    }
    notices_.texts.clear();
    {
      ScopedWriteFaults seam(faults);
      const AutoDlRunOutcome out = Run();
      EXPECT_EQ(out.result, kAutoDlNoBaseUnit);
      EXPECT_FALSE(out.logged);
    }
    EXPECT_TRUE(std::find(notices_.texts.begin(), notices_.texts.end(), unreadable) !=
                notices_.texts.end())
        << QStringList(notices_.texts.begin(), notices_.texts.end()).join(" | ").toStdString();
    EXPECT_EQ(folder, QFileInfo(path).isDir());
    EXPECT_EQ(test::ReadAllOf(MonthlyLogFileName(false)).count("\r\n"), 1);

    // Readable again: the kept record goes in before the new one.
    if (folder) {
      ASSERT_TRUE(QDir(path).removeRecursively());
      ASSERT_TRUE(empty.Save());
    }
    clock_.Advance(60);
    const AutoDlRunOutcome again = Run();
    EXPECT_TRUE(again.logged);
    AutoDlLog log;
    ASSERT_EQ(log.Size(), 2u);
    EXPECT_LT(log.RecordAt(0).time, log.RecordAt(1).time);
    EXPECT_EQ(test::ReadAllOf(MonthlyLogFileName(false)).count("\r\n"), 2);
  }
}

TEST_F(AutoDlRunTest, HungJobEndsAfterItsLimitEvenAfterCancel) {
  // A job that never ends: the worker's running flag stays set.
  dlg_.Session().radioJob.running = 1;
  const std::int64_t start = NowMilliseconds();
  dlg_.OnCancelDownload();  // gives up after 20 s
  EXPECT_GE(NowMilliseconds() - start, 20000);
  const std::int64_t waitStart = NowMilliseconds();
  bool timedOut = false;
  EXPECT_FALSE(testing::RunTask(dlg_.WaitForDownloadEnd(30, timedOut)));
  EXPECT_TRUE(timedOut);
  const std::int64_t waited = NowMilliseconds() - waitStart;
  EXPECT_GE(waited, 50000);
  EXPECT_LT(waited, 51000);
  dlg_.Session().radioJob.running = 0;
}

// The stop waits and the run's limit are counted on the steady clock: the wall clock set back or
// forward by 60 s while they run neither stretches nor cuts them.
TEST_F(AutoDlRunTest, StopWaitsAndTheLimitFollowTheSteadyClock) {
  CmdJob &job = dlg_.Session().radioJob;
  for (const std::int64_t step : {-60, 60}) {
    SCOPED_TRACE(step);
    testing::SteppingClock clock(kStart);
    ScopedClock scoped(&clock);
    // A job that never ends: the cancel button waits 20 s for it.
    job.running = 1;
    job.cancel = 0;
    clock.StepAt(5000, step);
    dlg_.OnCancelDownload();
    EXPECT_EQ(clock.Elapsed(), 20000);
    // One that ends 8 s after the cancel: the wait lasts until then.
    job.cancel = 0;
    std::int64_t from = clock.Elapsed();
    clock.StepAt(5000, step);
    clock.At(8000, [&job] { job.running = 0; });
    dlg_.OnCancelDownload();
    EXPECT_EQ(clock.Elapsed() - from, 8000);
    // The run's limit of 30 s, then 20 s for the stop.
    job.running = 1;
    job.cancel = 0;
    from = clock.Elapsed();
    clock.StepAt(10000, step);
    bool timedOut = false;
    EXPECT_FALSE(testing::RunTask(dlg_.WaitForDownloadEnd(30, timedOut)));
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(clock.Elapsed() - from, 50000);
    job.running = 0;
  }
}

// A run's talk on a thread of its own, as the patrol runs it: the window on this thread shows the
// unit the run talks to and offers its cancel button; the button asks the run to stop without
// waiting for it, and the run ends as cancelled, is logged so, and leaves the button off.
TEST_F(AutoDlRunTest, ATalkOnAThreadOfItsOwnShowsItselfInTheWindowAndItsCancelButtonStopsIt) {
  using namespace std::chrono_literals;
  // Each reply of the download comes 2 s late (real time): the run still talks when the button
  // is clicked. The test clock stands, so the run's limit never passes.
  sim::Fault slow;
  slow.command = "EWSUC";
  slow.action = sim::FaultAction::kDelay;
  slow.delayMs = 2000;
  scenario_.bases[0].faults.push_back(slow);
  StartSim(scenario_);
  clock_.advanceOnWait = false;
  SetDelivery(-1, false);
  QLabel *names = nullptr;
  QLabel *schedule = nullptr;
  const QList<QLabel *> labels = dlg_.findChildren<QLabel *>();
  ASSERT_EQ(labels.size(), 3);
  names = labels[1];
  schedule = labels[2];
  QPushButton *cancel = nullptr;
  for (QPushButton *button : dlg_.findChildren<QPushButton *>()) {
    if (button->text() == LoadResString(StrId::kAutoDlDlgCancel)) cancel = button;
  }
  ASSERT_NE(cancel, nullptr);
  dlg_.SayIdle(true);
  ASSERT_FALSE(cancel->isEnabled());

  test::HomeThread thread;
  std::unique_ptr<AutoDlTalk> talk;
  Task<AutoDlRunOutcome> run;
  std::promise<AutoDlRunOutcome> ended;
  std::future<AutoDlRunOutcome> outcome = ended.get_future();
  thread.Run([&] {
    talk = std::make_unique<AutoDlTalk>();
    talk->SetWindow(&dlg_);
    run = talk->RunScheduledDownload(items_, config_, 2, items_[2].nextAutoDownload, NowSeconds(),
                                     events_);
    run.Start([&] { ended.set_value(run.Result()); });
  });
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return cancel->isEnabled() && names->text() == QStringLiteral("ROOM1 - OFFICE - HQ") &&
               talk->Session().radioJob.running != 0;
      },
      60s, test::kTestClockStands));
  EXPECT_NE(schedule->text(), QString());
  cancel->click();
  EXPECT_EQ(schedule->text(), LoadResString(StrId::kCancelling));
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
  const AutoDlRunOutcome out = outcome.get();
  EXPECT_EQ(out.result, kAutoDlCancelled);
  EXPECT_EQ(out.retryCount, 0);
  EXPECT_EQ(out.nextTime, kStart + 3600);
  EXPECT_EQ(LastRecord().result, kAutoDlCancelled);
  EXPECT_TRUE(DataFiles().isEmpty());
  // The run's end reaches the window: nothing is left to cancel.
  EXPECT_TRUE(test::WaitUntil([&] { return !cancel->isEnabled(); }, 10s, test::kTestClockStands));
  EXPECT_TRUE(IsDrawn(Screenshot(&dlg_, QStringLiteral("autodl_progress_cancelled"))));
  thread.Stop([&] {
    run = {};
    talk.reset();
  });
}

TEST_F(AutoDlRunTest, ProgressWindowAndScheduleListScreenshots) {
  // Show the names and time the way a run sets them, without running.
  StopSim();
  clock_.advanceOnWait = true;
  Run();
  const QImage progress = Screenshot(&dlg_, QStringLiteral("autodl_progress"));
  EXPECT_TRUE(IsDrawn(progress));

  CAutoDlSchedule schedule;
  std::vector<UnitTreeItem> items = items_;
  items.push_back({3, "852", "LIGHT", "2", "C00002", "", nullptr, 0, kStart, 0});
  items.push_back({3, "826", "STORE", "5", "B80003", "", nullptr, 1, kStart + 86400, 0});
  schedule.SetData(items, config_);
  ASSERT_EQ(schedule.List()->topLevelItemCount(), 2);
  EXPECT_EQ(schedule.List()->topLevelItem(0)->text(0), QStringLiteral("ROOM1"));
  EXPECT_EQ(schedule.List()->topLevelItem(0)->text(1), QStringLiteral("OFFICE"));
  EXPECT_EQ(schedule.List()->topLevelItem(0)->text(2), QStringLiteral("2026-04-01 09:00:00"));
  EXPECT_EQ(schedule.List()->topLevelItem(1)->text(2), QStringLiteral("2026-04-02 09:00:00"));
  EXPECT_TRUE(IsDrawn(Screenshot(&schedule, QStringLiteral("autodl_schedule"))));

  CAutoDlSchedule empty;
  empty.SetData({items_[0], items_[1]}, config_);
  EXPECT_EQ(empty.List()->topLevelItemCount(), 0);
}

// An end of the program cuts off a run under way: the patrol's work is destroyed where it waits
// for the download (the session is cancelled with the window). The run leaves its record all
// the same, as a cancelled one, with its line in the month's text copy, and its next time is the
// next event's.
TEST_F(AutoDlRunTest, ARunCutOffByTheEndOfTheProgramLeavesItsRecordAndLine) {
  using namespace std::chrono_literals;
  // Each reply of the download comes 3 s late (real time): the run still waits at the end.
  sim::Fault slow;
  slow.command = "EWSUC";
  slow.action = sim::FaultAction::kDelay;
  slow.delayMs = 3000;
  scenario_.bases[0].faults.push_back(slow);
  StartSim(scenario_);
  SetDelivery(-1, false);
  const std::int64_t now = NowSeconds();
  {
    Task<AutoDlRunOutcome> run =
        dlg_.RunScheduledDownload(items_, config_, 2, items_[2].nextAutoDownload, now, events_);
    bool ended = false;
    run.Start([&ended] { ended = true; });
    ASSERT_TRUE(test::WaitUntil([this] { return dlg_.Session().radioJob.running != 0; }, 30s,
                                test::kTestClockStands));
    ASSERT_FALSE(ended);
  }
  dlg_.Session().radioJob.cancel = 1;
  const AutoDlLogRecord record = LastRecord();
  EXPECT_EQ(record.result, kAutoDlCancelled);
  EXPECT_EQ(record.serial, kRoom);
  EXPECT_EQ(record.unitName, "ROOM1");
  EXPECT_EQ(record.nextTime, NextAutoDownloadTime(events_, now));
  EXPECT_EQ(record.retryCount, 0);
  EXPECT_EQ(AutoDlLog().Size(), 1u);
  EXPECT_EQ(test::ReadAllOf(MonthlyLogFileName(false)).count("\r\n"), 1);
}

}  // namespace
}  // namespace qz::autodlrun_test
