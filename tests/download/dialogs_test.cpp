// The radio and the optical download dialogs against the simulated base unit on real sockets,
// on the test clock, with recorded message boxes and launches.

#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datawriter.h"
#include "common/folders.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "common/threadcall.h"
#include "common/ui/choosers.h"
#include "common/wait.h"
#include "download/halfmode.h"
#include "download/integcsv.h"
#include "download/kdwfile.h"
#include "download/manualdl.h"
#include "download/ui/datadlhikari.h"
#include "download/ui/datadownload.h"
#include "model/netquery.h"
#include "model/optdl.h"
#include "platform/qvlink.h"
#include "platform/socketlink.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "tests/common/frozen_folder.h"
#include "tests/common/home_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/download/samplenet.h"
#include "tests/model/optdl_simfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include <unistd.h>

namespace qz::dialogs_test {
namespace {

constexpr std::uint32_t kRoom1 = 0x00B80001;  // number 1, 120 records
constexpr std::uint32_t kLight = 0x00C00002;  // QZ-852, numbers 2 and 3, 50 records
constexpr std::uint32_t kStore = 0x00B80003;  // number 5 behind relay 1, on the optical port
constexpr std::uint32_t kRoom2 = 0x00B80004;  // number 6, 200 records
constexpr std::uint32_t kEmpty = 0x00B80005;  // number 7, nothing recorded
constexpr std::uint32_t kAir = 0x00C40008;    // QZ-857, numbers 8 and 9, 30 records

// Tree items: 0 base, 1 group, 2 ROOM1, 3 EMPTY, 4 ROOM2, 5 LIGHT, 6 STORE, 7 AIR.
enum { kItemRoom1 = 2, kItemEmpty, kItemRoom2, kItemLight, kItemStore, kItemAir };

QString Text(StrId id) {
  return LoadResString(id);
}

void SaveScreenshot(QWidget &widget, const char *name) {
  const QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull());
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 3u);  // drawn, not blank
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(image.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/%1.png").arg(name)));
}

// Holds the simulator's reply to every radio download request after the first `allowed` until
// the test allows more; each hold ends after four seconds at most, inside the link's reply
// time-out. Shared with the simulator's thread.
class RadioReplyGate {
 public:
  void Allow(int allowed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      allowed_ = allowed;
    }
    changed_.notify_all();
  }
  // The radio download requests the simulator has received so far.
  int Seen() const { return seen_.load(); }
  void OnRequest(const sim::LogEntry &e) {
    if (e.command != "EWSUC") return;
    const int n = ++seen_;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(4), [&] { return n <= allowed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int allowed_ = 0;
  std::atomic<int> seen_{0};
};

// The texts one row's result column shows, each with the steady time it appeared at.
struct ShownText {
  std::int64_t steadyMs = 0;
  QString text;
};

void RecordResultTexts(QDialog &dialog, int row, std::vector<ShownText> &shown) {
  auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("list1069"));
  QObject::connect(list->model(), &QAbstractItemModel::dataChanged, &dialog, [list, row, &shown] {
    const QTreeWidgetItem *line = list->topLevelItem(row);
    const QString text = line ? line->text(2) : QString();
    if (shown.empty() || shown.back().text != text) shown.push_back({SteadyMilliseconds(), text});
  });
}

std::int64_t ShownAt(const std::vector<ShownText> &shown, const QString &text) {
  for (const ShownText &s : shown)
    if (s.text == text) return s.steadyMs;
  return -1;
}

// Message boxes, each with whether the base unit's link was held (CommBusy) when it was shown,
// and what a test does while one is shown.
class NotingBoxes : public RecordingMessageBox {
 public:
  MsgResult Show(const MessageBoxRequest &request) override {
    busy.push_back(CommBusy());
    noted.emplace_back(request.text, CommBusy());
    if (onShow) onShow(request);
    return RecordingMessageBox::Show(request);
  }
  std::vector<bool> busy;
  // Every box of the test with its CommBusy, whatever the test clears.
  std::vector<std::pair<QString, bool>> noted;
  std::function<void(const MessageBoxRequest &)> onShow;
};

// The base-unit link with a reply that never comes: once armed, a receive waits until the test
// lets it go (at most 90 s of real time, so that a program that waits for it on its own thread
// fails instead of hanging the run), then goes to the link it stands before.
class HangingLink : public QvLink {
 public:
  explicit HangingLink(QvLink &inner) : inner_(inner) {}
  bool Entered() const { return entered_.load(); }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int QvQZ800_OpenUSBComm(std::int32_t serial) override {
    return inner_.QvQZ800_OpenUSBComm(serial);
  }
  int QvQZ800_OpenLANComm(const char *address, std::int32_t port, const char *text, void *window,
                          std::int32_t *handle) override {
    return inner_.QvQZ800_OpenLANComm(address, port, text, window, handle);
  }
  int QvQZ800_ClearCommBuf(std::int32_t handle, int which) override {
    return inner_.QvQZ800_ClearCommBuf(handle, which);
  }
  int QvQZ800_SendComm(std::int32_t handle, const std::uint8_t *data, int length) override {
    return inner_.QvQZ800_SendComm(handle, data, length);
  }
  int QvQZ800_RecvComm(std::int32_t handle, std::uint8_t *buffer, int capacity,
                       int timeoutSeconds) override {
    entered_ = true;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(90), [this] { return released_; });
    }
    return inner_.QvQZ800_RecvComm(handle, buffer, capacity, timeoutSeconds);
  }
  int QvQZ800_CloseComm(std::int32_t handle) override { return inner_.QvQZ800_CloseComm(handle); }
  int QvQZ800_GetSerial(std::uint32_t *serials, int capacity, int arg1280, int arg1) override {
    return inner_.QvQZ800_GetSerial(serials, capacity, arg1280, arg1);
  }

 private:
  QvLink &inner_;
  std::atomic<bool> entered_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

class DownloadDialogs : public testing::TempHome, protected test::SimRunner {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    SetCommBusy(false);
    ASSERT_TRUE(data_.isValid());
    std::string error;
    ASSERT_TRUE(sim::LoadScenario(QZ_SOURCE_DIR "/sim/sample-network.txt", scenario_, error))
        << error;
    sim::BaseUnit &base = scenario_.bases[0];
    base.busyReplies = 0;
    for (auto &u : base.units)
      if (u.serial == kLight) u.kinds2 = {13, 208};
    sim::RemoteUnit room2 = base.units[0];
    room2.serial = kRoom2;
    room2.number = 6;
    room2.name = "ROOM2";
    room2.records = 200;
    base.units.push_back(room2);
    sim::RemoteUnit empty = base.units[0];
    empty.serial = kEmpty;
    empty.number = 7;
    empty.name = "EMPTY";
    empty.records = 0;
    base.units.push_back(empty);
    sim::RemoteUnit air = base.units[0];
    air.serial = kAir;
    air.number = 8;
    air.name = "AIR";
    air.kinds = {66, 0};
    air.kinds2 = {13, 208};
    air.records = 30;
    air.start = {800, 1500};
    base.units.push_back(air);

    test::AddSampleOffice(config_, data_.path());
    auto unit = [&](std::uint32_t serial, int number, int route, const char *name,
                    const char *kind) {
      ASSERT_TRUE(test::AddOfficeUnit(config_, data_.path(), serial, number, route, name));
      UnitTreeItem item;
      item.level = 3;
      item.kind = QLatin1String(kind);
      item.name = QLatin1String(name);
      item.number = QString::number(number & 0xFF);
      item.key = QString::number(serial, 16).toUpper();
      items_.push_back(item);
    };
    UnitTreeItem baseItem;
    baseItem.level = 1;
    baseItem.kind = QStringLiteral("800");
    baseItem.name = QStringLiteral("HQ");
    baseItem.key = QStringLiteral("9A0001");
    items_.push_back(baseItem);
    UnitTreeItem groupItem;
    groupItem.level = 2;
    groupItem.kind = QStringLiteral("grp");
    groupItem.name = QStringLiteral("OFFICE");
    groupItem.key = QStringLiteral("04030201_08070605");
    items_.push_back(groupItem);
    unit(kRoom1, 1, 0, "ROOM1", "821");
    unit(kEmpty, 7, 0, "EMPTY", "821");
    unit(kRoom2, 6, 0, "ROOM2", "821");
    unit(kLight, 2 + 256 * 3, 0, "LIGHT", "852");
    unit(kStore, 5, 1, "STORE", "821");
    unit(kAir, 8 + 256 * 9, 0, "AIR", "857");
    test::AssignGroups(config_);
  }

  void TearDown() override {
    // No question or message of a download is shown while the link is held for it (the one that
    // says another holds it aside).
    for (const auto &[text, busy] : boxes_.noted) {
      if (text != Text(StrId::kCommunicating)) {
        EXPECT_FALSE(busy) << text.toStdString();
      }
    }
    StopSim();
    SetCommBusy(false);
    TempHome::TearDown();
  }

  void StartSim() { SimRunner::StartSim(scenario_); }
  // An optical download of many small pieces, each answered 20 ms late, so that a test can act
  // while it runs.
  void StartSimWithSlowOpticalPieces() {
    scenario_.bases[0].pieceBytes = 16;
    StartSim();
    sim::Fault slow;
    slow.command = "EISUC";
    slow.action = sim::FaultAction::kDelay;
    slow.delayMs = 20;
    sim_->AddFault(0, slow);
  }

  // The remote numbers of the radio download requests with repeats folded: one entry per
  // stretch of requests for the same number.
  std::vector<std::string> RadioNumberRuns() const {
    std::vector<std::string> runs;
    for (const auto &e : Requests("EWSUC")) {
      const std::string n = Item(e, "NUM");
      if (n == "<absent>") continue;  // the closing request of a cancelled download
      if (runs.empty() || runs.back() != n) runs.push_back(n);
    }
    return runs;
  }

  std::vector<QString> BoxTexts() const {
    std::vector<QString> texts;
    for (const auto &b : boxes_.shown) texts.push_back(b.text);
    return texts;
  }

  static void ChooseAllData(QDialog &dialog) {
    dialog.findChild<QRadioButton *>(QStringLiteral("radio1072"))->setChecked(true);
  }

  // Keeps delivering events until the optical download has ended: its file saved and its last
  // question answered.
  static void WaitForOptical(CDataDlHikari &dialog) {
    ASSERT_TRUE(test::WaitUntil([&] { return !dialog.RunUnderWay(); }, std::chrono::seconds(30),
                                std::chrono::milliseconds(10)));
  }
  // Presses the download button and waits until the optical download talks to the base unit
  // (or the run has ended before).
  static void StartOptical(CDataDlHikari &dialog) {
    dialog.OnDownload();
    ASSERT_TRUE(test::WaitUntil([&] { return dialog.Downloading() || !dialog.RunUnderWay(); },
                                std::chrono::seconds(30), test::kTestClockStands));
  }
  // Runs the download button's run to its end: every unit handled, the files saved, the last
  // question answered. The clock moves only with the run's own waits.
  template <typename Dialog>
  static void RunToEnd(Dialog &dialog) {
    dialog.OnDownload();
    ASSERT_TRUE(test::WaitUntil([&] { return !dialog.RunUnderWay(); }, std::chrono::seconds(60),
                                test::kTestClockStands));
  }

  QTemporaryDir data_;
  sim::Scenario scenario_;
  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
  TestClock clock_{1'700'000'000};
  ScopedClock scopedClock_{&clock_};
  NotingBoxes boxes_;
  ScopedMessageBoxService scopedBoxes_{&boxes_};
  RecordingNoticeSink notices_;
  ScopedNoticeSink scopedNotices_{&notices_};
  RecordingLauncher launcher_;
  ScopedProcessLauncher scopedLauncher_{&launcher_};
};

// ---------------------------------------------------------------------------------------------
// Radio download

TEST_F(DownloadDialogs, RadioUnitsOneAfterAnotherAndAFailingUnitDoesNotStopTheNext) {
  StartSim();
  CDataDownload dialog(config_, items_, {kItemRoom1, kItemEmpty, kItemRoom2});
  ASSERT_EQ(dialog.RowCount(), 3);
  const QString planned = dialog.RowPath(0);
  EXPECT_TRUE(planned.startsWith(data_.path() + QStringLiteral("/OFFICE/ROOM1/HQ_ROOM1_")));
  EXPECT_TRUE(planned.endsWith(QStringLiteral(".kdw")));
  ChooseAllData(dialog);
  std::vector<std::uint32_t> batteryReports;
  SetDownloadBatteryReporter([&](const DownloadedUnit &u) { batteryReports.push_back(u.serial); });
  RunToEnd(dialog);
  SetDownloadBatteryReporter({});

  EXPECT_EQ(RadioNumberRuns(), (std::vector<std::string>{"1", "7", "6"}));
  // Each unit whose data was saved is reported to the battery view.
  EXPECT_EQ(batteryReports, (std::vector<std::uint32_t>{kRoom1, kRoom2}));
  for (const auto &e : Requests("EWSUC")) {
    if (Item(e, "MODE") == "<absent>") continue;
    EXPECT_EQ(Item(e, "MODE"), "2");
    EXPECT_EQ(Item(e, "RANGE"), "0");
  }
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kSuccess));
  EXPECT_EQ(dialog.RowResult(1), Text(StrId::kNoRecordedData));
  EXPECT_EQ(dialog.RowResult(2), Text(StrId::kSuccess));
  EXPECT_EQ(dialog.RowPath(0), planned);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kDownloadFinished)});
  EXPECT_TRUE(launcher_.calls.empty());
  EXPECT_FALSE(CommBusy());
  EXPECT_TRUE(dialog.findChild<QPushButton *>(QStringLiteral("button3"))->isEnabled());
  EXPECT_FALSE(dialog.findChild<QPushButton *>(QStringLiteral("button1067"))->isEnabled());

  // The files hold the one temperature channel of these QZ-821 units: the simulator's records
  // 1200 + i, repeating every 100.
  for (const auto &[row, records] : {std::pair{0, 120}, std::pair{2, 200}}) {
    KdwFileData f;
    QString error;
    ASSERT_TRUE(ReadKdwFile(dialog.RowPath(row), f, &error)) << error.toStdString();
    ASSERT_EQ(f.channels.size(), 1u);
    std::vector<std::uint16_t> expected;
    for (int i = 0; i < records; ++i)
      expected.push_back(static_cast<std::uint16_t>(1200 + i % 100));
    EXPECT_EQ(f.channels[0].raw, expected) << row;
    EXPECT_EQ(f.channels[0].unit, 13) << row;
  }
  EXPECT_FALSE(QFileInfo::exists(dialog.RowPath(1)));
}

TEST_F(DownloadDialogs, RadioStopDuringTheSecondLeavesTheThirdUnstarted) {
  scenario_.bases[0].pieceBytes = 64;
  StartSim();
  sim::Fault slow;
  slow.command = "EWSUC";
  slow.action = sim::FaultAction::kDelay;
  slow.delayMs = 20;
  sim_->AddFault(0, slow);

  CDataDownload dialog(config_, items_, {kItemRoom1, kItemRoom2, kItemStore});
  ChooseAllData(dialog);
  dialog.show();
  bool busyDuringRun = false, refusedClose = false, patrolRefused = false;
  std::atomic<int> secondRequests{0};
  // From the eighth request of the second unit on, the simulator holds each reply until the
  // dialog has asked the running download to stop (each hold well inside the link's five-second
  // reply timeout), so that the stop lands during that unit however slowly the machine runs. The
  // dialog shows the cancelling text and then sets the job's cancel flag; the release is queued
  // so that it runs at the dialog's next wait, after the flag is set.
  std::promise<void> stopAsked;
  std::future<void> stopAskedFuture = stopAsked.get_future();
  bool released = false;
  QObject::connect(dialog.findChild<QLineEdit *>(QStringLiteral("edit1222")),
                   &QLineEdit::textChanged, &dialog, [&](const QString &text) {
                     if (text != Text(StrId::kCancellingInProgress) || released) return;
                     released = true;
                     QMetaObject::invokeMethod(
                         &dialog, [&] { stopAsked.set_value(); }, Qt::QueuedConnection);
                   });
  sim_->SetRequestObserver([&](const sim::LogEntry &e) {
    if (e.command != "EWSUC" || Item(e, "NUM") != "6") return;
    const int n = ++secondRequests;
    if (n < 8) return;
    if (n == 8) {
      QMetaObject::invokeMethod(
          &dialog,
          [&] {
            busyDuringRun = CommBusy();
            patrolRefused = CheckCommBusy(false);  // what a patrol tick asks first
            dialog.close();
            dialog.done(QDialog::Rejected);
            refusedClose = dialog.isVisible();
            SaveScreenshot(dialog, "download_radio_progress");
            dialog.findChild<QPushButton *>(QStringLiteral("button1067"))->click();
          },
          Qt::QueuedConnection);
    }
    stopAskedFuture.wait_for(std::chrono::seconds(4));
  });
  RunToEnd(dialog);
  sim_->SetRequestObserver(nullptr);

  EXPECT_TRUE(busyDuringRun);
  EXPECT_TRUE(patrolRefused);
  EXPECT_TRUE(refusedClose);
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kSuccess));
  EXPECT_EQ(dialog.RowResult(1), Text(StrId::kCommCancelled));
  EXPECT_EQ(dialog.RowResult(2), QString());
  EXPECT_EQ(dialog.RowProgress(2), 0);
  EXPECT_EQ(RadioNumberRuns(), (std::vector<std::string>{"1", "6"}));
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ(boxes_.shown.back().text, Text(StrId::kCommCancelled));
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(dialog.Downloading());
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());
}

// The progress of a running radio download is asked for on the steady clock: with the wall clock
// set back or forward by a minute, the next figure still comes within one poll gap (2 s) and the
// download ends as it would have.
TEST_F(DownloadDialogs, RadioProgressGoesOnWhenTheClockIsSetBackOrForward) {
  scenario_.bases[0].pieceBytes = 64;  // ROOM2's 400 bytes of records: 16 % a piece
  StartSim();
  auto gate = std::make_shared<RadioReplyGate>();
  sim_->SetRequestObserver([gate](const sim::LogEntry &e) { gate->OnRequest(e); });
  std::vector<ShownText> shown;
  CDataDownload dialog(config_, items_, {kItemRoom2});
  ChooseAllData(dialog);
  RecordResultTexts(dialog, 0, shown);

  // Each stage lets the simulator answer a number of requests while the clock stands still,
  // then lets time pass until the row shows the figure of the pieces received. Before the
  // second and the third stage the wall clock is stepped. The start, the header with the first
  // piece and the second piece make 32 %.
  struct Stage {
    std::int64_t stepSeconds;
    int allowed;
    QString figure;
  };
  const Stage stages[] = {{0, 3, QStringLiteral("32%")},
                          {-60, 4, QStringLiteral("48%")},
                          {60, 5, QStringLiteral("64%")}};
  const std::size_t kStages = std::size(stages);
  std::int64_t steppedAt[kStages] = {};
  std::size_t stage = 0;
  bool piecesIn = false;
  clock_.advanceOnWait = false;
  gate->Allow(stages[0].allowed);
  QElapsedTimer realTime;
  realTime.start();
  QTimer script;
  script.setInterval(1);
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (stage == kStages) return;
    if (realTime.elapsed() > 10000) {  // a figure that never comes: let the download end
      ADD_FAILURE() << "no " << stages[stage].figure.toStdString();
      stage = kStages;
    } else if (!piecesIn) {
      // The request after the allowed ones has come: the allowed replies are in.
      if (gate->Seen() <= stages[stage].allowed) return;
      piecesIn = true;
      clock_.advanceOnWait = true;
      return;
    } else {
      if (ShownAt(shown, stages[stage].figure) < 0) return;
      piecesIn = false;
      if (++stage < kStages) {
        steppedAt[stage] = SteadyMilliseconds();
        clock_.StepSeconds(stages[stage].stepSeconds);
        clock_.advanceOnWait = false;
        gate->Allow(stages[stage].allowed);
        return;
      }
    }
    clock_.advanceOnWait = true;
    gate->Allow(1000);
  });
  script.start();
  RunToEnd(dialog);
  script.stop();
  sim_->SetRequestObserver(nullptr);
  clock_.advanceOnWait = true;

  // The first figure is asked for five seconds after the start.
  const std::int64_t started = ShownAt(shown, Text(StrId::kDownloadStartMark));
  ASSERT_GE(started, 0);
  const std::int64_t first = ShownAt(shown, stages[0].figure);
  ASSERT_GE(first, 0);
  EXPECT_GE(first - started, 5000);
  EXPECT_LE(first - started, 5500);
  for (std::size_t i = 1; i < kStages; ++i) {
    const std::int64_t at = ShownAt(shown, stages[i].figure);
    ASSERT_GE(at, 0) << stages[i].stepSeconds;
    EXPECT_LE(at - steppedAt[i], 2500) << stages[i].stepSeconds;
  }
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kSuccess));
  KdwFileData f;
  QString error;
  ASSERT_TRUE(ReadKdwFile(dialog.RowPath(0), f, &error)) << error.toStdString();
  ASSERT_EQ(f.channels.size(), 1u);
  EXPECT_EQ(f.channels[0].raw.size(), 200u);
  EXPECT_FALSE(CommBusy());
}

// A stop asked while the wall clock is set forward and then back by a minute during its wait
// still ends the run as a stop: the unit shows the cancel, the next one is not started, nothing
// is written.
TEST_F(DownloadDialogs, RadioStopEndsAsAStopWhenTheClockIsSetDuringItsWait) {
  scenario_.bases[0].pieceBytes = 64;
  StartSim();
  auto gate = std::make_shared<RadioReplyGate>();
  gate->Allow(3);
  sim_->SetRequestObserver([gate](const sim::LogEntry &e) { gate->OnRequest(e); });
  CDataDownload dialog(config_, items_, {kItemRoom2, kItemRoom1});
  ChooseAllData(dialog);
  const auto *status = dialog.findChild<QLineEdit *>(QStringLiteral("edit1222"));

  // The stop is pressed while the simulator holds a reply; once the dialog waits for the job
  // to stop, the wall clock is set forward, and ten seconds of that wait later back again, and
  // the reply is let go.
  int stage = 0;
  std::int64_t steppedAt = 0;
  QTimer script;
  script.setInterval(1);
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (stage == 0 && gate->Seen() > 3) {
      dialog.findChild<QPushButton *>(QStringLiteral("button1067"))->click();
      stage = 1;
    } else if (stage == 1 && status->text() == Text(StrId::kCancellingInProgress)) {
      clock_.StepSeconds(60);
      steppedAt = SteadyMilliseconds();
      stage = 2;
    } else if (stage == 2 && SteadyMilliseconds() - steppedAt >= 10000) {
      clock_.StepSeconds(-60);
      gate->Allow(1000);
      stage = 3;
    }
  });
  script.start();
  RunToEnd(dialog);
  script.stop();
  sim_->SetRequestObserver(nullptr);
  gate->Allow(1000);

  EXPECT_EQ(stage, 3);
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kCommCancelled));
  EXPECT_EQ(dialog.RowResult(1), QString());
  EXPECT_EQ(dialog.RowProgress(1), 0);
  EXPECT_EQ(RadioNumberRuns(), std::vector<std::string>{"6"});
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kCommCancelled)});
  EXPECT_FALSE(QFileInfo::exists(dialog.RowPath(0)));
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(dialog.Downloading());
}

// The data folder on a file system that stalls once the units' data is on its way (frozen, as a
// network share that hangs): the run gives the link back and the events go on while the files
// wait, the rows and the status line say that they are being saved, the message window names the
// file once it has waited longer than a monitoring interval, and once the disk takes writes
// again both files are there, whole, and the run ends as usual.
TEST_F(DownloadDialogs, RadioFilesWaitForAFrozenDataFolderWithoutHoldingTheLinkOrTheEvents) {
  using namespace std::chrono_literals;
  test::FreezableFolder folder;
  QString why;
  if (!folder.Mount(why)) GTEST_SKIP() << why.toStdString();
  const QString data = folder.Path() + QStringLiteral("/data");
  config_.GetQZ800Prm()->paramMap["DownloadSaveDir"] = TextToItemBytes(data.toStdString());
  config_.GetQZ800Prm()->paramMap["MonitorInterval"] = TextToItemBytes("10");
  for (const char *unit : {"ROOM1", "ROOM2"})
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/OFFICE/") + QLatin1String(unit)));
  StartSim();
  CDataDownload dialog(config_, items_, {kItemRoom1, kItemRoom2});
  ASSERT_TRUE(dialog.RowPath(0).startsWith(data));
  ChooseAllData(dialog);
  int ticks = 0;
  bool frozen = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    // The folders are probed; the first unit's data is asked for: from here on the disk stalls.
    if (!frozen && !Requests("EWSUC").empty()) frozen = folder.Freeze();
  });
  timer.start(1);
  dialog.OnDownload();
  // Both units are downloaded and the link is free while their files wait.
  ASSERT_TRUE(test::WaitUntil([&] { return frozen && !dialog.Downloading(); }, 60s,
                              test::kTestClockStands));
  EXPECT_FALSE(CommBusy());
  EXPECT_TRUE(dialog.RunUnderWay());
  EXPECT_EQ(RadioNumberRuns(), (std::vector<std::string>{"1", "6"}));
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kRowSaving));
  EXPECT_EQ(dialog.RowResult(1), Text(StrId::kRowSaving));
  EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("edit1222"))->text(),
            Text(StrId::kDataFileSaving));
  const int ticksBefore = ticks;
  EXPECT_TRUE(
      test::WaitUntil([&] { return ticks >= ticksBefore + 20; }, 10s, test::kTestClockStands));
  EXPECT_TRUE(boxes_.shown.empty());
  const QString path = GetDataWriter().WritingPath();
  EXPECT_EQ(path, ExpectedDataFilePath(dialog.RowPath(0), config_, kRoom1));
  // Named once it has waited longer than a monitoring interval (the run's own waits move the test
  // clock on meanwhile), and once only.
  const QString waitingHead =
      LoadResString(StrId::kDataWriteWaiting).section(QLatin1Char('%'), 0, 0);
  const auto named = [&] {
    return std::count_if(notices_.texts.begin(), notices_.texts.end(), [&](const QString &t) {
      return t.startsWith(waitingHead) && t.endsWith(QDir::toNativeSeparators(path));
    });
  };
  clock_.AdvanceMs(10'001);
  EXPECT_TRUE(test::WaitUntil([&] { return named() == 1; }, 10s, test::kTestClockStands))
      << QStringList(notices_.texts.begin(), notices_.texts.end()).join(" | ").toStdString();

  ASSERT_TRUE(folder.Thaw()) << folder.Error().toStdString();
  ASSERT_TRUE(test::WaitUntil([&] { return !dialog.RunUnderWay(); }, 60s, test::kTestClockStands));
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kSuccess));
  EXPECT_EQ(dialog.RowResult(1), Text(StrId::kSuccess));
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kDownloadFinished)});
  EXPECT_NE(std::find(notices_.texts.begin(), notices_.texts.end(),
                      FillResText(StrId::kDataWriteResumed, {QDir::toNativeSeparators(path)})),
            notices_.texts.end());
  for (const auto &[row, records] : {std::pair{0, 120}, std::pair{1, 200}}) {
    KdwFileData f;
    QString error;
    ASSERT_TRUE(ReadKdwFile(dialog.RowPath(row), f, &error)) << error.toStdString();
    ASSERT_EQ(f.channels.size(), 1u);
    EXPECT_EQ(f.channels[0].raw.size(), static_cast<std::size_t>(records)) << row;
  }
}

TEST_F(DownloadDialogs, RadioHoursAreCheckedBeforeAnythingIsSent) {
  StartSim();
  CDataDownload dialog(config_, items_, {kItemRoom1});
  auto *hours = dialog.findChild<QLineEdit *>(QStringLiteral("edit1074"));
  for (const char *bad : {"0", "65536", "1 2", "ab"}) {
    boxes_.shown.clear();
    hours->setText(QLatin1String(bad));
    RunToEnd(dialog);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kNumberRange)}) << bad;
    EXPECT_FALSE(CommBusy());
  }
  EXPECT_TRUE(sim_->RequestLog().empty());

  boxes_.shown.clear();
  boxes_.answers = {MsgResult::kNo};  // the viewer question
  hours->setText(QStringLiteral(" 24 "));
  RunToEnd(dialog);
  EXPECT_EQ(dialog.RowHours(0), 24);
  const auto requests = Requests("EWSUC");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(Item(requests.front(), "MODE"), "2");
  EXPECT_EQ(Item(requests.front(), "RANGE"), "24");
  // One unit that was saved ends with the viewer question for its file.
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kSuccess));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text,
            QString::asprintf(qUtf8Printable(Text(StrId::kDownloadFinishedShowGraph)),
                              qUtf8Printable(dialog.RowPath(0))));
  EXPECT_TRUE(launcher_.calls.empty());

  // The file is there now: a second run asks before overwriting; No stops before the link.
  sim_->ClearRequestLog();
  boxes_.shown.clear();
  boxes_.answers = {MsgResult::kNo};
  RunToEnd(dialog);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kConfirmOverwrite)});
  EXPECT_TRUE(sim_->RequestLog().empty());
}

TEST_F(DownloadDialogs, RadioPairDownloadMakesOneFileWithBothHalves) {
  StartSim();
  WriteDetailSetting(kProfileHowIllUv, 3);
  CDataDownload dialog(config_, items_, {kItemLight});
  EXPECT_TRUE(dialog.RowPath(0).endsWith(QStringLiteral(".lmo")));
  ChooseAllData(dialog);
  boxes_.answers = {MsgResult::kNo};
  RunToEnd(dialog);
  EXPECT_EQ(RadioNumberRuns(), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kSuccess));
  KdwFileData f;
  QString error;
  ASSERT_TRUE(ReadKdwFile(dialog.RowPath(0), f, &error)) << error.toStdString();
  EXPECT_EQ(f.channels.size(), 4u);
  for (const auto &c : f.channels) EXPECT_EQ(c.raw.size(), 50u);

  // Illuminance/UV only: the first number alone; the existing file is overwritten after Yes.
  WriteDetailSetting(kProfileHowIllUv, 1);
  sim_->ClearRequestLog();
  boxes_.shown.clear();
  boxes_.answers = {MsgResult::kYes, MsgResult::kNo};
  RunToEnd(dialog);
  EXPECT_EQ(RadioNumberRuns(), (std::vector<std::string>{"2"}));
  EXPECT_EQ(BoxTexts().front(), Text(StrId::kConfirmOverwrite));
  ASSERT_TRUE(ReadKdwFile(dialog.RowPath(0), f, &error)) << error.toStdString();
  EXPECT_EQ(f.channels.size(), 2u);
}

// Text export on: the text goes to the text folder of the unit under the data file's name.
static QList<QByteArray> TextLines(const QString &dataPath, const QString &textDir,
                                   const char *unit) {
  QFile t(textDir + QStringLiteral("/OFFICE/") + QLatin1String(unit) + QLatin1Char('/') +
          QFileInfo(dataPath).completeBaseName() + QStringLiteral(".txt"));
  if (!t.open(QIODevice::ReadOnly)) return {};
  return t.readAll().split('\n');
}

TEST_F(DownloadDialogs, RadioQz852WithTextExportGivesDataFileTextAndCsv2) {
  StartSim();
  WriteDetailSetting(kProfileHowIllUv, 3);  // both numbers
  config_.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("1");
  config_.GetQZ800Prm()->paramMap["DownloadSaveTextDir"] =
      TextToItemBytes(data_.path().toStdString());
  ASSERT_TRUE(QDir().mkpath(GetRootFolder() + QStringLiteral("/csv2")));
  CDataDownload dialog(config_, items_, {kItemLight});
  ChooseAllData(dialog);
  boxes_.answers = {MsgResult::kNo};  // no graph
  RunToEnd(dialog);
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kSuccess));
  for (const QString &t : BoxTexts()) EXPECT_FALSE(t.contains(Text(StrId::kDataFileSaveFailed)));
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(dialog.RowPath(0), f));
  EXPECT_EQ(f.channels.size(), 4u);
  // Title, blank, heads, units, 50 rows of illuminance, UV, temperature and humidity.
  const QList<QByteArray> lines = TextLines(dialog.RowPath(0), data_.path(), "LIGHT");
  ASSERT_EQ(lines.size(), 4 + 50 + 1);
  EXPECT_EQ(lines[4].count(','), 5);
  EXPECT_TRUE(lines[3].contains("lx"));
  QFile csv(IntegCsvPath(QStringLiteral("LIGHT"), QStringLiteral("OFFICE"), kLight));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QList<QByteArray> csvLines = csv.readAll().split('\n');
  ASSERT_EQ(csvLines.size(), 3);  // head, one line, end
  EXPECT_TRUE(csvLines[0].startsWith("DateTime,@date(),lxh,mW/cm2h"));
}

TEST_F(DownloadDialogs, RadioQz857WithTextExportGivesItsText) {
  StartSim();
  config_.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("1");
  config_.GetQZ800Prm()->paramMap["DownloadSaveTextDir"] =
      TextToItemBytes(data_.path().toStdString());
  CDataDownload dialog(config_, items_, {kItemAir});
  EXPECT_TRUE(dialog.RowPath(0).endsWith(QStringLiteral(".nbe")));
  ChooseAllData(dialog);
  boxes_.answers = {MsgResult::kNo};
  RunToEnd(dialog);
  EXPECT_EQ(RadioNumberRuns(), (std::vector<std::string>{"8", "9"}));
  EXPECT_EQ(dialog.RowResult(0), Text(StrId::kSuccess));
  EXPECT_TRUE(QFileInfo::exists(dialog.RowPath(0)));
  // CO2, temperature and humidity for the 30 common records.
  const QList<QByteArray> lines = TextLines(dialog.RowPath(0), data_.path(), "AIR");
  ASSERT_EQ(lines.size(), 4 + 30 + 1);
  EXPECT_TRUE(lines[3].contains("ppm"));
  EXPECT_EQ(lines[4].count(','), 4);
  EXPECT_TRUE(lines[4].contains("\"800\""));  // the oldest CO2 reading
  EXPECT_FALSE(
      QFileInfo::exists(IntegCsvPath(QStringLiteral("AIR"), QStringLiteral("OFFICE"), kAir)));
}

TEST_F(DownloadDialogs, RadioFailureTextsAndNoViewer) {
  scenario_.bases[0].groups[0].channelBusy = true;
  StartSim();
  CDataDownload dialog(config_, items_, {kItemRoom1});
  ChooseAllData(dialog);
  RunToEnd(dialog);
  EXPECT_TRUE(dialog.RowResult(0).startsWith(Text(StrId::kCommFailed) + QStringLiteral(" (step=")))
      << dialog.RowResult(0).toStdString();
  EXPECT_EQ(dialog.RowProgress(0), 110);
  EXPECT_TRUE(boxes_.shown.empty());  // a failed last unit ends without a message
  EXPECT_FALSE(QFileInfo::exists(dialog.RowPath(0)));
  EXPECT_FALSE(CommBusy());
}

TEST_F(DownloadDialogs, RadioWithoutBaseUnitOrWhileBusySendsNothing) {
  StartSim();
  CDataDownload dialog(config_, items_, {kItemRoom1});
  SetCommBusy(true);
  RunToEnd(dialog);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kCommunicating)});
  EXPECT_TRUE(sim_->RequestLog().empty());
  SetCommBusy(false);

  StopSim();
  boxes_.shown.clear();
  RunToEnd(dialog);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kNoBaseUnit)});
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(dialog.Downloading());
  EXPECT_EQ(dialog.RowResult(0), QString());
}

TEST_F(DownloadDialogs, RadioFileNameAndOpenGraphButtons) {
  CDataDownload dialog(config_, items_, {kItemRoom1, kItemRoom2});
  RecordingChooser chooser;
  ScopedChooserService scopedChooser(&chooser);
  auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("list1069"));
  auto *fileName = dialog.findChild<QPushButton *>(QStringLiteral("button1068"));

  fileName->click();  // no row selected
  list->selectAll();
  fileName->click();  // two rows selected
  EXPECT_EQ(BoxTexts(), (std::vector<QString>{Text(StrId::kChooseOneUnitForFileName),
                                              Text(StrId::kChooseOneUnitForFileName)}));
  EXPECT_TRUE(chooser.requests.empty());

  list->clearSelection();
  list->topLevelItem(1)->setSelected(true);
  const QString chosen = data_.path() + QStringLiteral("/mine");
  chooser.paths = {chosen};
  fileName->click();
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].title, Text(StrId::kChooseFileName));
  EXPECT_EQ(dialog.RowPath(1), chosen + QStringLiteral(".kdw"));
  EXPECT_EQ(list->topLevelItem(1)->text(3), chosen + QStringLiteral(".kdw"));

  boxes_.shown.clear();
  dialog.OnOpenGraph();  // the file is not there
  EXPECT_EQ(BoxTexts(),
            std::vector<QString>{QString::asprintf(qUtf8Printable(Text(StrId::kDataFileMissing)),
                                                   qUtf8Printable(chosen + ".kdw"))});
  EXPECT_TRUE(launcher_.calls.empty());
  list->clearSelection();
  boxes_.shown.clear();
  dialog.OnOpenGraph();
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kSelectUnit)});
}

// ---------------------------------------------------------------------------------------------
// Optical download

TEST_F(DownloadDialogs, OpticalDownloadSavesAndOffersTheViewer) {
  StartSim();
  CDataDlHikari dialog(config_, kItemStore, 1, items_);
  const QString planned = dialog.FileName();
  EXPECT_TRUE(planned.startsWith(data_.path() + QStringLiteral("/OFFICE/STORE/HQ_STORE_")));
  EXPECT_TRUE(planned.endsWith(QStringLiteral(".kdw")));
  ChooseAllData(dialog);
  boxes_.answers = {MsgResult::kNo};
  StartOptical(dialog);
  EXPECT_TRUE(dialog.Downloading());
  EXPECT_TRUE(CommBusy());
  WaitForOptical(dialog);

  const auto starts = Requests("EISUC");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(Item(starts.front(), "RANGE"), "0");
  EXPECT_FALSE(CommBusy());
  EXPECT_EQ(dialog.Progress(), 100);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text,
            QString::asprintf(qUtf8Printable(Text(StrId::kDownloadFinishedShowGraph)),
                              qUtf8Printable(planned)));
  EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::kYesNo);
  EXPECT_TRUE(launcher_.calls.empty());
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(planned, f));
  ASSERT_EQ(f.channels.size(), 1u);
  std::vector<std::uint16_t> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(static_cast<std::uint16_t>(1200 + i));
  EXPECT_EQ(f.channels[0].raw, expected);
}

// The question which unit lies on the base unit, with a link whose reply never comes: it runs on
// a thread of its own, so the dialog's events go on while it waits; once its bound has passed on
// the steady clock the download ends with the text of a unit that cannot be reached, lets the
// link go and downloads nothing.
TEST_F(DownloadDialogs, OpticalUnitQuestionThatNeverReturnsEndsAtItsBoundWhileTheEventsGoOn) {
  using namespace std::chrono_literals;
  StartSim();
  HangingLink hanging(*link_);
  SetLinkForTesting(&hanging);
  CDataDlHikari dialog(config_, kItemStore, 1, items_);
  ChooseAllData(dialog);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(1);
  dialog.OnDownload();
  ASSERT_TRUE(test::WaitUntil([&] { return hanging.Entered(); }, 30s, test::kTestClockStands));
  const int ticksBefore = ticks;
  EXPECT_TRUE(
      test::WaitUntil([&] { return ticks >= ticksBefore + 20; }, 10s, test::kTestClockStands));
  EXPECT_TRUE(dialog.RunUnderWay());
  EXPECT_TRUE(boxes_.shown.empty());
  // A second short of the bound the download still waits; past it, it ends.
  clock_.AdvanceMs(OpticalUnitInfoBoundMs() - 1000);
  EXPECT_FALSE(
      test::WaitUntil([&] { return !dialog.RunUnderWay(); }, 300ms, test::kTestClockStands));
  EXPECT_TRUE(CommBusy());
  clock_.AdvanceMs(2000);
  ASSERT_TRUE(test::WaitUntil([&] { return !dialog.RunUnderWay(); }, 30s, test::kTestClockStands));
  EXPECT_EQ(BoxTexts(), std::vector<QString>{StatusMsgText(0, Text(StrId::kNoOpticalUnit))});
  EXPECT_FALSE(dialog.Downloading());
  EXPECT_FALSE(CommBusy());
  EXPECT_TRUE(Requests("EISUC").empty());
  hanging.Release();
  ASSERT_TRUE(
      test::WaitUntil([] { return ThreadCallsRunning() == 0; }, 30s, test::kTestClockStands));
  SetLinkForTesting(link_.get());
  EXPECT_FALSE(QFileInfo::exists(dialog.FileName()));
}

// The optical download's file in a data folder that stalls (frozen, as a network share that
// hangs) once the unit's records are being read: the download ends, the link is let go (CommBusy,
// which the patrol's passes wait for, is free), the dialog says that the file is being saved, the
// events go on and nothing is shown; the write is named in the message window once it has waited
// longer than a monitoring interval. After the thaw the file is there, whole, and the viewer is
// offered.
TEST_F(DownloadDialogs, OpticalFileWaitsForAFrozenDataFolderWithoutHoldingTheLinkOrTheEvents) {
  using namespace std::chrono_literals;
  test::FreezableFolder folder;
  QString why;
  if (!folder.Mount(why)) GTEST_SKIP() << why.toStdString();
  config_.GetQZ800Prm()->paramMap["MonitorInterval"] = TextToItemBytes("10");
  StartSimWithSlowOpticalPieces();
  CDataDlHikari dialog(config_, kItemStore, 1, items_);
  ChooseAllData(dialog);
  const QString path = folder.Path() + QStringLiteral("/store.kdw");
  dialog.findChild<QLineEdit *>(QStringLiteral("edit1148"))->setText(path);
  boxes_.answers = {MsgResult::kNo};
  int ticks = 0;
  bool frozen = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    // The folder is probed and the unit's records are asked for: from here on the disk stalls.
    if (!frozen && !Requests("EISUC").empty()) frozen = folder.Freeze();
  });
  timer.start(1);
  StartOptical(dialog);
  ASSERT_TRUE(test::WaitUntil([&] { return frozen && !dialog.Downloading(); }, 60s,
                              std::chrono::milliseconds(10)));
  EXPECT_FALSE(CommBusy());
  EXPECT_TRUE(dialog.RunUnderWay());
  EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("edit1222"))->text(),
            Text(StrId::kDataFileSaving));
  const int ticksBefore = ticks;
  EXPECT_TRUE(
      test::WaitUntil([&] { return ticks >= ticksBefore + 20; }, 10s, test::kTestClockStands));
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_FALSE(CommBusy());
  // The writer's thread takes the write up when the machine lets it.
  EXPECT_TRUE(test::WaitUntil([&] { return GetDataWriter().WritingPath() == path; }, 30s,
                              test::kTestClockStands));
  const QString waitingHead =
      LoadResString(StrId::kDataWriteWaiting).section(QLatin1Char('%'), 0, 0);
  clock_.AdvanceMs(10'001);
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return std::any_of(notices_.texts.begin(), notices_.texts.end(), [&](const QString &t) {
          return t.startsWith(waitingHead) && t.endsWith(QDir::toNativeSeparators(path));
        });
      },
      10s, test::kTestClockStands))
      << QStringList(notices_.texts.begin(), notices_.texts.end()).join(" | ").toStdString();
  EXPECT_FALSE(QFileInfo::exists(path));

  ASSERT_TRUE(folder.Thaw()) << folder.Error().toStdString();
  WaitForOptical(dialog);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text,
            QString::asprintf(qUtf8Printable(Text(StrId::kDownloadFinishedShowGraph)),
                              qUtf8Printable(path)));
  KdwFileData f;
  QString error;
  ASSERT_TRUE(ReadKdwFile(path, f, &error)) << error.toStdString();
  ASSERT_EQ(f.channels.size(), 1u);
  std::vector<std::uint16_t> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(static_cast<std::uint16_t>(1200 + i));
  EXPECT_EQ(f.channels[0].raw, expected);
  EXPECT_FALSE(CommBusy());
}

TEST_F(DownloadDialogs, OpticalHoursAskForMinutes) {
  StartSim();
  for (const auto &[text, minutes] : {std::pair{"1", "60"}, std::pair{"1093", "65535"}}) {
    sim_->ClearRequestLog();
    CDataDlHikari dialog(config_, kItemStore, 1, items_);
    dialog.findChild<QLineEdit *>(QStringLiteral("edit1186"))->setText(QLatin1String(text));
    boxes_.answers = {MsgResult::kYes, MsgResult::kNo};  // overwrite, viewer
    RunToEnd(dialog);
    WaitForOptical(dialog);
    const auto starts = Requests("EISUC");
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(Item(starts.front(), "RANGE"), minutes) << text;
  }
}

TEST_F(DownloadDialogs, OpticalOtherUnitOnThePortAsksFirst) {
  StartSim();
  CDataDlHikari dialog(config_, kItemRoom1, 1, items_);
  ChooseAllData(dialog);
  boxes_.answers = {MsgResult::kNo};
  RunToEnd(dialog);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kOtherUnitOnBase) + QLatin1Char('\n') +
                                             Text(StrId::kConfirmDownload)});
  EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::kYesNo);
  EXPECT_TRUE(Requests("EISUC").empty());
  EXPECT_FALSE(dialog.Downloading());
  EXPECT_FALSE(CommBusy());

  // Yes downloads the unit that lies there, into the chosen file.
  boxes_.shown.clear();
  boxes_.answers = {MsgResult::kYes, MsgResult::kNo};
  RunToEnd(dialog);
  WaitForOptical(dialog);
  EXPECT_FALSE(Requests("EISUC").empty());
  EXPECT_TRUE(QFileInfo::exists(dialog.FileName()));
}

// The question about another unit on the port is asked with the link let go: a pass that takes
// it while the user thinks (here set by hand when the question is shown) runs to its end, and
// the download asks the base unit nothing until the link is free again, then runs as usual.
TEST_F(DownloadDialogs, OpticalQuestionLetsTheLinkGoAndTheDownloadWaitsForAPassToEnd) {
  StartSim();
  CDataDlHikari dialog(config_, kItemRoom1, 1, items_);
  ChooseAllData(dialog);
  std::size_t requestsAtQuestion = 0;
  boxes_.onShow = [&](const MessageBoxRequest &request) {
    if (request.text.startsWith(Text(StrId::kOtherUnitOnBase))) {
      requestsAtQuestion = sim_->RequestLog().size();
      SetCommBusy(true);  // a pass starts while the question is open
    }
  };
  boxes_.answers = {MsgResult::kYes, MsgResult::kNo};
  const auto *status = dialog.findChild<QLineEdit *>(QStringLiteral("edit1222"));
  dialog.OnDownload();
  ASSERT_TRUE(test::WaitUntil([&] { return status->text() == Text(StrId::kWaitingForComm); },
                              std::chrono::seconds(30), test::kTestClockStands));
  ASSERT_GT(requestsAtQuestion, 0u);
  // The pass goes on for a while: nothing is asked of the base unit meanwhile.
  const std::int64_t since = SteadyMilliseconds();
  ASSERT_TRUE(test::WaitUntil([&] { return SteadyMilliseconds() - since >= 5000; },
                              std::chrono::seconds(30), std::chrono::milliseconds(100)));
  EXPECT_EQ(sim_->RequestLog().size(), requestsAtQuestion);
  EXPECT_TRUE(dialog.Downloading());
  SetCommBusy(false);  // the pass ends
  WaitForOptical(dialog);
  EXPECT_FALSE(Requests("EISUC").empty());
  EXPECT_TRUE(QFileInfo::exists(dialog.FileName()));
  EXPECT_FALSE(CommBusy());
  ASSERT_EQ(boxes_.busy.size(), 2u);  // the question and the viewer's
  EXPECT_EQ(boxes_.busy, (std::vector<bool>{false, false}));
}

// The question about replacing a data file looks at the file that will be written: the typed
// name with the extension of the unit on the port, once that unit is known. STORE (a QZ-821,
// ".kdw") lies on the port.
TEST_F(DownloadDialogs, OpticalOverwriteQuestionLooksAtTheFileWithTheUnitsExtension) {
  StartSim();
  const QString typed = data_.path() + QStringLiteral("/store");
  const QString existing = typed + QStringLiteral(".kdw");
  const struct {
    const char *name;
    int selected;
    int count;
    std::vector<MsgResult> answers;
    std::vector<QString> texts;
  } cases[] = {
      {"no unit selected", kItemStore, 0, {MsgResult::kNo}, {Text(StrId::kConfirmOverwrite)}},
      {"a unit of another model selected",
       kItemLight,
       1,
       {MsgResult::kYes, MsgResult::kNo},
       {Text(StrId::kOtherUnitOnBase) + QLatin1Char('\n') + Text(StrId::kConfirmDownload),
        Text(StrId::kConfirmOverwrite)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QFile old(existing);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("old");
    old.close();
    sim_->ClearRequestLog();
    boxes_.shown.clear();
    CDataDlHikari dialog(config_, c.selected, c.count, items_);
    dialog.findChild<QLineEdit *>(QStringLiteral("edit1148"))->setText(typed);
    ChooseAllData(dialog);
    boxes_.answers = c.answers;
    RunToEnd(dialog);
    WaitForOptical(dialog);
    EXPECT_EQ(BoxTexts(), c.texts);
    EXPECT_TRUE(Requests("EISUC").empty());
    EXPECT_FALSE(CommBusy());
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
  }
}

TEST_F(DownloadDialogs, OpticalRefusalsLeaveNothingBusy) {
  StartSim();
  CDataDlHikari dialog(config_, kItemStore, 1, items_);
  auto *file = dialog.findChild<QLineEdit *>(QStringLiteral("edit1148"));
  const QString planned = file->text();
  file->setText(QStringLiteral("ab"));
  RunToEnd(dialog);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kNoFileName)});
  file->setText(planned);

  boxes_.shown.clear();
  dialog.findChild<QLineEdit *>(QStringLiteral("edit1186"))->setText(QStringLiteral("0"));
  RunToEnd(dialog);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kNumberRange)});
  EXPECT_TRUE(sim_->RequestLog().empty());

  StopSim();
  boxes_.shown.clear();
  ChooseAllData(dialog);
  RunToEnd(dialog);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kNoUsbBaseUnit)});
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(dialog.Downloading());
}

TEST_F(DownloadDialogs, OpticalStopEndsWithTheCancelMessage) {
  StartSimWithSlowOpticalPieces();
  CDataDlHikari dialog(config_, kItemStore, 1, items_);
  ChooseAllData(dialog);
  StartOptical(dialog);
  ASSERT_TRUE(dialog.Downloading());
  ASSERT_TRUE(
      test::WaitUntil([&] { return !dialog.Downloading() || Requests("EISUC").size() >= 3; },
                      std::chrono::seconds(30)));
  dialog.findChild<QPushButton *>(QStringLiteral("button3"))->click();
  WaitForOptical(dialog);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kCommCancelled)});
  EXPECT_FALSE(QFileInfo::exists(dialog.FileName()));
  EXPECT_FALSE(CommBusy());
}

// The stop button's wait for the job is counted on the steady clock: the wall clock set forward
// by a minute while it waits does not end the wait before the job has ended.
TEST_F(DownloadDialogs, OpticalStopWaitsForTheJobWhenTheClockIsSetForward) {
  StartSimWithSlowOpticalPieces();
  CDataDlHikari dialog(config_, kItemStore, 1, items_);
  ChooseAllData(dialog);
  StartOptical(dialog);
  ASSERT_TRUE(dialog.Downloading());
  ASSERT_TRUE(
      test::WaitUntil([&] { return !dialog.Downloading() || Requests("EISUC").size() >= 3; },
                      std::chrono::seconds(30)));
  ASSERT_TRUE(dialog.Downloading());
  // The simulator holds the reply to the next request until 300 ms after the stop (well inside
  // the link's reply time-out); the stop is asked while the job waits for it, and its wait runs
  // in real time.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  sim_->SetRequestObserver([released, &held](const sim::LogEntry &e) {
    if (e.command != "EISUC") return;
    held = true;
    released.wait_for(std::chrono::seconds(3));
  });
  ASSERT_TRUE(test::WaitUntil([&] { return held.load(); }, std::chrono::seconds(30),
                              std::chrono::milliseconds(1)));
  clock_.advanceOnWait = false;
  QTimer setForward, releaseReplies;
  setForward.setSingleShot(true);
  releaseReplies.setSingleShot(true);
  QObject::connect(&setForward, &QTimer::timeout, [this] { clock_.StepSeconds(60); });
  QObject::connect(&releaseReplies, &QTimer::timeout, [&release] { release.set_value(); });
  setForward.start(0);
  releaseReplies.start(300);
  const std::int64_t before = NowSeconds();
  dialog.OnStop();
  EXPECT_FALSE(dialog.Session().opticalJob.running.load());
  EXPECT_GE(NowSeconds(), before + 60);
  sim_->SetRequestObserver(nullptr);
  clock_.advanceOnWait = true;
  WaitForOptical(dialog);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Text(StrId::kCommCancelled)});
  EXPECT_FALSE(CommBusy());
}

TEST_F(DownloadDialogs, OpticalProgressScreenshotAndRefusedClose) {
  StartSimWithSlowOpticalPieces();
  CDataDlHikari dialog(config_, kItemStore, 1, items_);
  ChooseAllData(dialog);
  dialog.show();
  boxes_.answers = {MsgResult::kNo};
  StartOptical(dialog);
  ASSERT_TRUE(dialog.Downloading());
  ASSERT_TRUE(
      test::WaitUntil([&] { return !dialog.Downloading() || Requests("EISUC").size() >= 4; },
                      std::chrono::seconds(30)));
  ASSERT_TRUE(dialog.Downloading());
  dialog.OnProgressTimer();
  EXPECT_GT(dialog.Progress(), 0);
  EXPECT_LT(dialog.Progress(), 100);
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
  SaveScreenshot(dialog, "download_optical_progress");
  WaitForOptical(dialog);
  EXPECT_FALSE(CommBusy());
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace qz::dialogs_test
