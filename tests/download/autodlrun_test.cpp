// Automatic downloads of the sample network against the simulator: the saved and delivered file
// (real local SMTP and FTP servers), the log record, the delivery-failure list, the time-out
// and the windows.

#include "download/ui/autodldlg.h"
#include "download/ui/autodlschedule.h"

#include "common/clock.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/textconv.h"
#include "monitor/mailjob.h"
#include "protocol/cmdbase.h"
#include "tests/download/samplenet.h"
#include "tests/download/screenshot.h"
#include "tests/monitor/local_servers.h"
#include "tests/model/optdl_simfixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace qz {
namespace {

constexpr std::uint32_t kRoom = 0x00B80001;  // QZ-821, number 1, 120 records at 60 s
constexpr std::int64_t kStart = 1775001600;  // 2026-04-01 09:00 in Japan

void SetText(CmdBase *cmd, const char *key, const QString &text) {
  cmd->paramMap[key] = TextToItemBytes(WideToAnsi(text));
}

using test::IsDrawn;
using test::Screenshot;

class AutoDlRunTest : public test::SimFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    savedHome_ = qgetenv("HOME");
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    const QString home = tmp_.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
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
    qputenv("HOME", savedHome_);
    qputenv("XDG_CONFIG_HOME", savedConfig_);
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
    return dlg_.RunScheduledDownload(items_, config_, 2, items_[2].nextAutoDownload,
                                     NowSeconds(), events_);
  }
  QStringList DataFiles() const {
    return QDir(unitFolder_).entryList({QStringLiteral("*.kdw")}, QDir::Files, QDir::Name);
  }
  AutoDlLogRecord LastRecord() const {
    AutoDlLog log;
    EXPECT_GT(log.Size(), 0u);
    return log.Size() ? log.RecordAt(log.Size() - 1) : AutoDlLogRecord();
  }

  QTemporaryDir tmp_;
  QByteArray savedHome_;
  QByteArray savedConfig_;
  sim::Scenario scenario_;
  TestClock clock_{kStart};
  ScopedClock clockScope_{&clock_};
  RecordingNoticeSink notices_;
  ScopedNoticeSink noticeScope_{&notices_};
  PrmNetConfig config_;
  QString unitFolder_;
  int handles_[3] = {};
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
  EXPECT_GT(QByteArray::fromBase64(attachments[0].toObject().value("data").toString().toLatin1())
                .size(),
            480);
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
  EXPECT_EQ(list, QByteArray::fromStdString(WideToAnsi(oldFile)) + "," +
                      DataFiles()[0].toLatin1() + ",ROOM1\r\n");
  EXPECT_LT(LastRecord().ftpResult, 0);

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
  EXPECT_TRUE(QFile::exists(server.Home() + QStringLiteral("/adl/") + QFileInfo(oldFile).fileName()));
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

TEST_F(AutoDlRunTest, HungJobEndsAfterItsLimitEvenAfterCancel) {
  // A job that never ends: the worker's running flag stays set.
  dlg_.Session().radioJob.running = 1;
  const std::int64_t start = NowMilliseconds();
  dlg_.OnCancelDownload();  // gives up after 20 s
  EXPECT_GE(NowMilliseconds() - start, 20000);
  const std::int64_t waitStart = NowMilliseconds();
  bool timedOut = false;
  EXPECT_FALSE(dlg_.WaitForDownloadEnd(30, timedOut));
  EXPECT_TRUE(timedOut);
  const std::int64_t waited = NowMilliseconds() - waitStart;
  EXPECT_GE(waited, 50000);
  EXPECT_LT(waited, 51000);
  dlg_.Session().radioJob.running = 0;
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

}  // namespace
}  // namespace qz
