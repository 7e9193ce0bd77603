// The USB download: record-count rule, port slots, calibration records, and the dialog against
// simulated USB units over real sockets.

#include "download/usbdl.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/folders.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "common/wait.h"
#include "download/gh8file.h"
#include "download/integcsv.h"
#include "download/kdwfile.h"
#include "download/ui/datadlusb.h"
#include "model/netquery.h"
#include "platform/usbunit.h"
#include "sim/usbunits.h"
#include "tests/common/frozen_folder.h"
#include "tests/common/home_fixture.h"
#include "tests/common/stepping_clock.h"
#include "tests/common/wait_until.h"
#include "tests/download/samplenet.h"
#include "tests/platform/hangingusb.h"
#include "tests/platform/scriptedport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace qz::usbdl_test {
namespace {

constexpr std::uint32_t kLight = 0x00C00011;  // QZ-852
constexpr std::uint32_t kLight2 = 0x00C00012;
constexpr std::uint32_t kCo2 = 0x00C40021;  // QZ-857

TEST(UsbRecordCount, HoursTimesRecordsPerHourAtMost8000) {
  struct Case {
    bool byHours;
    int hours, interval, expected;
  } cases[] = {{true, 5, 600, 30}, {true, 5, 1, 8000}, {true, 5, 7200, 0},
               {false, 5, 600, 0}, {true, 1, 0, 0},    {true, 65535, 60, 8000}};
  for (const Case &c : cases)
    EXPECT_EQ(UsbRecordCount(c.byHours, c.hours, c.interval), c.expected)
        << c.hours << " h at " << c.interval << " s";
}

TEST(UsbPortSlots, NegativeIs64AndAtMost255) {
  EXPECT_EQ(UsbPortSlots(-1), 64);
  EXPECT_EQ(UsbPortSlots(0), 0);
  EXPECT_EQ(UsbPortSlots(12), 12);
  EXPECT_EQ(UsbPortSlots(300), 255);
  EXPECT_EQ(UsbPortSlots(0x10003), 3);  // taken as a 16-bit number
}

TEST(UsbCalibration, LastEntryOfTheChannelsTypeBeforeAnEndMarker) {
  std::uint8_t iu[60] = {}, th[60] = {};
  auto entry = [](std::uint8_t *h, int i, int type, int marker, std::uint32_t value, int w0) {
    std::uint8_t *e = h + 15 * i;
    e[0] = static_cast<std::uint8_t>(type);
    e[1] = static_cast<std::uint8_t>(marker);
    e[2] = static_cast<std::uint8_t>(value);
    e[3] = static_cast<std::uint8_t>(value >> 8);
    e[6] = static_cast<std::uint8_t>(w0);
  };
  entry(iu, 0, 1, 0, 100, 1);
  entry(iu, 1, 1, 0, 200, 2);  // the later entry of type 1 wins
  entry(iu, 2, 2, 0, 300, 3);
  entry(th, 0, 4, 0, 400, 4);  // behind the end marker: not found
  entry(th, 1, 0, 3, 0, 0);
  entry(th, 2, 3, 0, 500, 5);
  const auto r = ParseUsbCalibration(iu, th);
  EXPECT_EQ(r[0].present, 1);
  EXPECT_EQ(r[0].value, 200u);
  EXPECT_EQ(r[0].words[0], 2);
  EXPECT_EQ(r[1].value, 300u);
  EXPECT_EQ(r[2].value, 500u);
  EXPECT_EQ(r[3].present, 0);
  const auto cleared = ParseUsbCalibration(iu, nullptr);
  for (const auto &c : cleared) EXPECT_EQ(c.present, 0);
}

// Message boxes, with what was true when each one opened.
class NotingBoxes : public RecordingMessageBox {
 public:
  MsgResult Show(const MessageBoxRequest &request) override {
    workerRunning.push_back(UsbTransferWorkerRunning());
    busy.push_back(CommBusy());
    return RecordingMessageBox::Show(request);
  }
  std::string All() const {
    std::string all;
    for (const auto &r : shown) all += r.text.toStdString() + " | ";
    return all;
  }
  bool Saw(const QString &text) const {
    for (const auto &r : shown)
      if (r.text.contains(text)) return true;
    return false;
  }
  std::vector<bool> workerRunning, busy;
};

// A test clock whose waits, while the transfer worker runs, last until the simulated unit on
// `port` has sent another piece of its record data or has stopped sending: the dialog's polls
// see a transfer at the unit's speed move on piece by piece, however busy the machine is.
class PacedClock : public testing::SteppingClock {
 public:
  PacedClock(std::int64_t startSeconds, const sim::UsbUnitServer &server, int port)
      : SteppingClock(startSeconds), server_(server), port_(port) {}
  bool AdvanceForWait(std::int64_t ms) override {
    if (UsbTransferWorkerRunning() && server_.EndedTransfers(port_) == 0)
      server_.WaitForTransfer(port_, server_.SentBytes(port_), 0, kPieceLimitMs);
    return SteppingClock::AdvanceForWait(ms);
  }

 private:
  static constexpr int kPieceLimitMs = 30000;
  const sim::UsbUnitServer &server_;
  const int port_;
};

class UsbDownload : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ports_.isValid() && data_.isValid());
    qputenv("QZ800_COM_DIR", ports_.path().toLocal8Bit());
    test::AddSampleOffice(config_, data_.path(), false);
    config_.GetQZ800Prm()->paramMap["DownloadSaveTextDir"] =
        TextToItemBytes(data_.path().toStdString());
    config_.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("1");
    ASSERT_TRUE(test::AddOfficeUnit(config_, data_.path(), kLight, 2 + 256 * 3, 0, "LIGHT"));
    ASSERT_TRUE(test::AddOfficeUnit(config_, data_.path(), kCo2, 4 + 256 * 5, 0, "AIR"));
    test::AssignGroups(config_);
    items_ = {{1, QStringLiteral("800"), QStringLiteral("HQ"), QStringLiteral("0"),
               QStringLiteral("009A0001"), QString()},
              {2, QStringLiteral("grp"), QStringLiteral("OFFICE"), QStringLiteral("0"),
               QStringLiteral("04030201_08070605"), QString()},
              {3, QStringLiteral("852"), QStringLiteral("LIGHT"), QStringLiteral("2"),
               QStringLiteral("C00011"), QString()},
              {3, QStringLiteral("857"), QStringLiteral("AIR"), QStringLiteral("4"),
               QStringLiteral("C40021"), QString()}};
    ASSERT_TRUE(QDir().mkpath(GetRootFolder() + QStringLiteral("/csv2")));
  }
  void TearDown() override {
    if (server_) server_->Stop();
    qunsetenv("QZ800_COM_DIR");
    TempHome::TearDown();
  }

  static sim::UsbUnit Unit(int port, std::uint32_t serial, int records) {
    sim::UsbUnit u;
    u.port = port;
    u.serial = serial;
    u.name = serial == kCo2 ? "AIR" : "LIGHT";
    u.group = "OFFICE";
    u.interval = 600;
    u.records = records;
    u.newest = 1'700'000'000 - 1'700'000'000 % 600;
    if (serial == kCo2) u.start = {800, 1250, 1500, 0};
    u.integrated = {1234, 567};
    return u;
  }
  void Serve(std::vector<sim::UsbUnit> units) {
    server_ = std::make_unique<sim::UsbUnitServer>(std::move(units));
    std::string error;
    ASSERT_TRUE(server_->Start(ports_.path().toStdString(), &error)) << error;
  }
  // Presses the download button and waits until the run has ended (its files saved, its last
  // question or message answered); the clock moves only with the run's own waits.
  static void RunToEnd(CDataDlUSB &dialog) {
    dialog.OnDownload();
    ASSERT_TRUE(test::WaitUntil([&] { return !dialog.RunUnderWay(); }, std::chrono::seconds(120),
                                test::kTestClockStands));
  }
  // The dialog opened for the unit item `item` (-1: none selected), downloading into `name`.
  std::unique_ptr<CDataDlUSB> Dialog(int item, const QString &name, bool allData) {
    auto dialog = std::make_unique<CDataDlUSB>();
    dialog->SetData(config_, item, item < 0 ? 0 : 1, items_);
    dialog->findChild<QLineEdit *>(QStringLiteral("edit1148"))
        ->setText(data_.path() + QStringLiteral("/") + name);
    if (allData) dialog->findChild<QRadioButton *>(QStringLiteral("radio1072"))->setChecked(true);
    return dialog;
  }
  QString Text(StrId id) const { return LoadResString(id); }

  QTemporaryDir ports_, data_;
  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
  std::unique_ptr<sim::UsbUnitServer> server_;
  NotingBoxes boxes_;
  ScopedMessageBoxService scopedBoxes_{&boxes_};
  RecordingLauncher launcher_;
  ScopedProcessLauncher scopedLauncher_{&launcher_};
};

TEST_F(UsbDownload, Qz852IntoDataFileTextAndCsv2) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  Serve({Unit(3, kLight, 40)});
  auto dialog = Dialog(2, QStringLiteral("light"), true);
  boxes_.answers = {MsgResult::kYes};  // show the graph
  std::vector<std::pair<std::uint32_t, int>> battery;
  SetUsbBatteryReporter([&](std::uint32_t serial, std::uint8_t code, const std::string &name) {
    battery.emplace_back(serial, code);
    EXPECT_EQ(name, "LIGHT");
  });
  RunToEnd(*dialog);
  SetUsbBatteryReporter({});
  ASSERT_EQ(battery.size(), 1u);
  EXPECT_EQ(battery[0], std::make_pair(kLight, 1));
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(boxes_.Saw(Text(StrId::kCommFailed)));
  EXPECT_FALSE(boxes_.Saw(Text(StrId::kDataFileSaveFailed)));
  const QString path = data_.path() + QStringLiteral("/light.lmo");
  KdwFileData file;
  ASSERT_TRUE(ReadKdwFile(path, file));
  ASSERT_EQ(file.channels.size(), 4u);
  ASSERT_EQ(file.channels[0].raw.size(), 40u);
  EXPECT_EQ(file.channels[0].raw[0], 100);
  EXPECT_EQ(file.channels[0].raw[39], 139);
  EXPECT_EQ(file.channels[3].raw[39], 1539);
  EXPECT_EQ(file.channels[0].unit, 73);
  EXPECT_EQ(file.channels[0].integValue, 1234);
  // Text export beside the registered unit's text folder (here the data folder).
  const QString text = data_.path() + QStringLiteral("/OFFICE/LIGHT/light.txt");
  QFile t(text);
  ASSERT_TRUE(t.open(QIODevice::ReadOnly)) << text.toStdString();
  const QList<QByteArray> lines = t.readAll().split('\n');
  EXPECT_EQ(lines.size(), 4 + 40 + 1);  // title, blank, heads, units, rows, end
  QFile csv(IntegCsvPath(QStringLiteral("LIGHT"), QStringLiteral("OFFICE"), kLight));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_EQ(csv.readAll().count('\n'), 2);  // head and one line
  // The viewer is offered for the data file, with the base unit's link free.
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_TRUE(boxes_.shown[0].text.contains(path));
  EXPECT_EQ(boxes_.busy, std::vector<bool>{false});
  EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::kYesNo);
  EXPECT_EQ(dialog->Progress(), 100);
}

TEST_F(UsbDownload, Qz857IntoDataFileAndTextWithoutCsv2) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  Serve({Unit(7, kCo2, 12)});
  auto dialog = Dialog(3, QStringLiteral("air"), false);
  dialog->findChild<QLineEdit *>(QStringLiteral("edit1186"))->setText(QStringLiteral("1"));
  RunToEnd(*dialog);
  const QString path = data_.path() + QStringLiteral("/air.nbe");
  Gh8FileData file;
  ASSERT_TRUE(ReadGh8File(path, file));
  ASSERT_EQ(file.channels.size(), 3u);
  ASSERT_EQ(file.channels[0].raw.size(), 6u);  // 1 hour at 600 s
  EXPECT_EQ(file.channels[0].raw[0], 806);     // the newest six of twelve
  EXPECT_EQ(file.channels[2].raw[5], 1511);
  EXPECT_TRUE(QFileInfo::exists(data_.path() + QStringLiteral("/OFFICE/AIR/air.txt")));
  EXPECT_FALSE(
      QFileInfo::exists(IntegCsvPath(QStringLiteral("AIR"), QStringLiteral("OFFICE"), kCo2)));
}

TEST_F(UsbDownload, UnitCountsAndNoRecords) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  {
    auto dialog = Dialog(-1, QStringLiteral("none"), true);
    RunToEnd(*dialog);
    EXPECT_TRUE(boxes_.Saw(Text(StrId::kNoUsbUnit)));
  }
  Serve({Unit(1, kLight, 10), Unit(2, kLight2, 10)});
  {
    auto dialog = Dialog(-1, QStringLiteral("two"), true);
    RunToEnd(*dialog);
    EXPECT_TRUE(boxes_.Saw(Text(StrId::kManyUsbUnits)));
    EXPECT_FALSE(QFileInfo::exists(data_.path() + QStringLiteral("/two.lmo")));
  }
  server_->Stop();
  sim::UsbUnit empty = Unit(1, kLight, 10);
  empty.fault = sim::UsbFault::kNoRecords;
  Serve({empty});
  auto dialog = Dialog(-1, QStringLiteral("empty"), true);
  RunToEnd(*dialog);
  EXPECT_TRUE(boxes_.Saw(Text(StrId::kNoRecordedData)));
  EXPECT_FALSE(CommBusy());
}

TEST_F(UsbDownload, AnotherUnitThanTheSelectedAsksFirst) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  Serve({Unit(1, kLight2, 10)});
  boxes_.answers = {MsgResult::kNo};
  auto dialog = Dialog(2, QStringLiteral("other"), true);
  RunToEnd(*dialog);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  // Asked with the base unit's link free.
  EXPECT_EQ(boxes_.busy, std::vector<bool>{false});
  EXPECT_EQ(boxes_.shown[0].text,
            Text(StrId::kOtherUnitOnUsb) + QStringLiteral("\n") + Text(StrId::kConfirmDownload));
  EXPECT_FALSE(QFileInfo::exists(data_.path() + QStringLiteral("/other.lmo")));
  boxes_.answers = {MsgResult::kYes};
  RunToEnd(*dialog);
  EXPECT_TRUE(QFileInfo::exists(data_.path() + QStringLiteral("/other.lmo")));
}

TEST_F(UsbDownload, ProgressRisesWhileTheTransferRuns) {
  sim::UsbUnit slow = Unit(1, kLight, 2000);
  slow.speed = 20000;  // 16000 bytes in about 0.8 s
  Serve({slow});
  PacedClock clock(1'700'000'000, *server_, 1);
  ScopedClock scoped(&clock);
  auto dialog = Dialog(-1, QStringLiteral("slow"), true);
  std::vector<int> seen;
  QObject::connect(dialog->findChild<QProgressBar *>(QStringLiteral("progress1185")),
                   &QProgressBar::valueChanged, [&](int v) { seen.push_back(v); });
  RunToEnd(*dialog);
  EXPECT_TRUE(QFileInfo::exists(data_.path() + QStringLiteral("/slow.lmo")));
  std::set<int> between;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] > 0 && seen[i] < 100) between.insert(seen[i]);
    if (i > 0 && seen[i] != 0) {
      EXPECT_GE(seen[i], seen[i - 1]);
    }
  }
  EXPECT_GE(between.size(), 2u);
}

TEST_F(UsbDownload, StallPastTheLimitFailsAfterTheWorkerHasEnded) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  sim::UsbUnit stuck = Unit(1, kLight, 500);
  stuck.fault = sim::UsbFault::kStall;
  stuck.faultAfter = 800;
  Serve({stuck});
  auto dialog = Dialog(-1, QStringLiteral("stuck"), true);
  bool busyDuring = false;
  QObject::connect(dialog->findChild<QProgressBar *>(QStringLiteral("progress1185")),
                   &QProgressBar::valueChanged,
                   [&](int) { busyDuring = busyDuring || CommBusy(); });
  const std::int64_t before = clock.NowMs();
  RunToEnd(*dialog);
  EXPECT_GT(clock.NowMs() - before, 60'000);
  // The unit on USB is not on the base unit's link: the patrol is not held while it is read.
  EXPECT_FALSE(busyDuring);
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ(boxes_.shown.back().text, CodeMsgText(kUsbJobPending, Text(StrId::kCommFailed)));
  EXPECT_FALSE(boxes_.workerRunning.back());
  EXPECT_FALSE(boxes_.busy.back());
  EXPECT_FALSE(UsbTransferWorkerRunning());
  EXPECT_FALSE(dialog->Downloading());
  EXPECT_FALSE(QFileInfo::exists(data_.path() + QStringLiteral("/stuck.lmo")));
}

// Sets the wall clock forward or back by `step` seconds at the first wait that passes while the
// transfer's worker runs.
struct StepDuringTransfer {
  StepDuringTransfer(testing::SteppingClock &clock, std::int64_t step) : clock(&clock), step(step) {
    clock.At(1, *this);
  }
  void operator()() const {
    if (UsbTransferWorkerRunning()) {
      clock->StepSeconds(step);
    } else {
      clock->At(1, *this);
    }
  }
  testing::SteppingClock *clock;
  std::int64_t step;
};

// The transfer's time limit is counted on the steady clock: the wall clock set forward or back
// by 60 s during the transfer changes nothing, neither for a transfer that completes nor for one
// that stalls, which still ends at the limit.
TEST_F(UsbDownload, ClockStepsDuringTheTransferChangeNothing) {
  for (const std::int64_t step : {60, -60}) {
    SCOPED_TRACE(step);
    if (server_) server_->Stop();
    sim::UsbUnit slow = Unit(1, kLight, 2000);
    slow.speed = 20000;
    Serve({slow});
    PacedClock clock(1'700'000'000, *server_, 1);
    ScopedClock scoped(&clock);
    StepDuringTransfer stepping(clock, step);
    const QString name = QStringLiteral("slow%1").arg(step);
    auto dialog = Dialog(-1, name, true);
    RunToEnd(*dialog);
    EXPECT_EQ(NowSeconds(), 1'700'000'000 + clock.Elapsed() / 1000 + step);
    EXPECT_TRUE(
        QFileInfo::exists(data_.path() + QStringLiteral("/") + name + QStringLiteral(".lmo")));
    EXPECT_FALSE(boxes_.Saw(Text(StrId::kCommFailed))) << boxes_.All();
  }
  for (const std::int64_t step : {60, -60}) {
    SCOPED_TRACE(step);
    server_->Stop();
    sim::UsbUnit stuck = Unit(1, kLight, 500);
    stuck.fault = sim::UsbFault::kStall;
    stuck.faultAfter = 800;
    Serve({stuck});
    testing::SteppingClock clock(1'700'000'000);
    ScopedClock scoped(&clock);
    StepDuringTransfer stepping(clock, step);
    boxes_.shown.clear();
    auto dialog = Dialog(-1, QStringLiteral("stuck%1").arg(step), true);
    RunToEnd(*dialog);
    EXPECT_GT(clock.Elapsed(), 60'000);
    EXPECT_LE(clock.Elapsed(), 61'000);
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.back().text, CodeMsgText(kUsbJobPending, Text(StrId::kCommFailed)));
  }
}

TEST_F(UsbDownload, OverwriteQuestionAndProbeLookAtTheFileWithItsExtension) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  Serve({Unit(3, kLight, 10)});
  const QString existing = data_.path() + QStringLiteral("/light.lmo");
  auto keep = [&] {
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  };
  auto content = [&] {
    QFile f(existing);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  keep();
  // "light" typed for the selected QZ-852 ends up as light.lmo: asked first; No keeps it.
  boxes_.answers = {MsgResult::kNo};
  auto dialog = Dialog(2, QStringLiteral("light"), true);
  RunToEnd(*dialog);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, Text(StrId::kConfirmOverwrite));
  EXPECT_EQ(content(), QByteArray("old"));
  EXPECT_FALSE(CommBusy());

  // Without a selection the question comes once the unit on USB is known.
  boxes_.shown.clear();
  boxes_.answers = {MsgResult::kNo};
  auto unselected = Dialog(-1, QStringLiteral("light"), true);
  RunToEnd(*unselected);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, Text(StrId::kConfirmOverwrite));
  EXPECT_EQ(content(), QByteArray("old"));
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(unselected->Downloading());

  // Yes replaces it.
  boxes_.shown.clear();
  boxes_.answers = {MsgResult::kYes, MsgResult::kNo};
  RunToEnd(*dialog);
  EXPECT_EQ(boxes_.shown[0].text, Text(StrId::kConfirmOverwrite));
  KdwFileData file;
  ASSERT_TRUE(ReadKdwFile(existing, file));
  EXPECT_EQ(file.channels.size(), 4u);
}

TEST_F(UsbDownload, FolderProbeLooksAtTheFileWithItsExtension) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  Serve({Unit(3, kLight, 10)});
  // A folder that does not exist: the message names the file that would have been written.
  auto dialog = Dialog(2, QStringLiteral("nofolder/light"), true);
  RunToEnd(*dialog);
  ASSERT_EQ(boxes_.shown.size(), 1u) << boxes_.All();
  EXPECT_TRUE(boxes_.shown[0].text.contains(data_.path() + QStringLiteral("/nofolder/light.lmo]")))
      << boxes_.All();
  EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::kStop);
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(dialog->Downloading());
}

TEST_F(UsbDownload, StopEndsWithTheCancelMessageAndNoFile) {
  sim::UsbUnit slow = Unit(1, kLight, 4000);
  slow.speed = 8000;  // 32000 bytes in about 4 s
  Serve({slow});
  PacedClock clock(1'700'000'000, *server_, 1);
  ScopedClock scoped(&clock);
  auto dialog = Dialog(-1, QStringLiteral("stopped"), true);
  bool stopped = false;
  QObject::connect(dialog->findChild<QProgressBar *>(QStringLiteral("progress1185")),
                   &QProgressBar::valueChanged, [&](int v) {
                     if (v > 0 && v < 100 && !stopped) {
                       stopped = true;
                       dialog->OnStop();
                     }
                   });
  RunToEnd(*dialog);
  ASSERT_TRUE(stopped);
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ(boxes_.shown.back().text, Text(StrId::kCommCancelled));
  EXPECT_EQ(boxes_.shown.back().icon, MsgIcon::kInformation);
  EXPECT_FALSE(boxes_.busy.back());
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(dialog->Downloading());
  EXPECT_FALSE(UsbTransferWorkerRunning());
  EXPECT_FALSE(QFileInfo::exists(data_.path() + QStringLiteral("/stopped.lmo")));
  EXPECT_FALSE(QFileInfo::exists(data_.path() + QStringLiteral("/OFFICE/LIGHT/stopped.txt")));
}

TEST_F(UsbDownload, TextExportOffWritesNoTextAndStillOffersTheViewer) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  config_.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("0");
  Serve({Unit(3, kLight, 10)});
  auto dialog = Dialog(2, QStringLiteral("plain"), true);
  boxes_.answers = {MsgResult::kNo};
  RunToEnd(*dialog);
  const QString path = data_.path() + QStringLiteral("/plain.lmo");
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_FALSE(QFileInfo::exists(data_.path() + QStringLiteral("/OFFICE/LIGHT/plain.txt")));
  EXPECT_FALSE(QFileInfo::exists(data_.path() + QStringLiteral("/plain.txt")));
  ASSERT_EQ(boxes_.shown.size(), 1u) << boxes_.All();
  EXPECT_TRUE(boxes_.shown[0].text.contains(path));
  EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::kYesNo);
}

TEST_F(UsbDownload, ComPortsAreThePortsOfTheSerialPortFolder) {
  std::vector<std::uint8_t> ports{42};
  EXPECT_EQ(ListComPorts(ports), 0);  // an empty folder
  EXPECT_TRUE(ports.empty());
  Serve({Unit(3, kLight, 10), Unit(7, kLight2, 10)});
  EXPECT_EQ(ListComPorts(ports), 7);
  EXPECT_EQ(ports, (std::vector<std::uint8_t>{2, 6}));
  qputenv("QZ800_COM_DIR", (ports_.path() + QStringLiteral("/missing")).toLocal8Bit());
  EXPECT_EQ(ListComPorts(ports), 0);
  EXPECT_TRUE(ports.empty());
}

// Whatever sits on the port, a reply status the link does not define is no record count: the
// download fails with its code and saves nothing.
TEST_F(UsbDownload, AStatusOutsideTheLinksFailsAndSavesNothing) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  using P = test::ScriptedPort;
  const sim::UsbUnit unit = Unit(1, kLight, 40);
  P port;
  ASSERT_TRUE(port.Start(ports_.path().toStdString(), 1, [&](std::uint8_t command, std::uint32_t) {
    P::Bytes count;
    P::Put32(count, 594011);
    switch (command) {
      case 'I':
        return P::Reply(0, P::Identity(kLight, kQz852ProductCode, 0x60));
      case 'T':
        return P::Reply(0, sim::UsbUnitTable(unit, 1'700'000'000));
      case 'N':
        return P::Reply(0, count);
      case 'H':
        return P::Reply(0, P::Bytes(kUsbHistorySize, 0));
      case 'B':
        return P::Reply(0, P::Bytes(4, 0));
      default:
        return P::Reply(594011);
    }
  }));
  auto dialog = Dialog(2, QStringLiteral("light"), true);
  RunToEnd(*dialog);
  port.Stop();
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ(boxes_.shown.back().text, CodeMsgText(kUsbBadReply, Text(StrId::kCommFailed)));
  EXPECT_FALSE(CommBusy());
  QStringList saved;
  for (QDirIterator it(data_.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    saved << it.next();
  EXPECT_TRUE(saved.isEmpty()) << saved.join(QLatin1Char(' ')).toStdString();
  EXPECT_FALSE(
      QFileInfo::exists(IntegCsvPath(QStringLiteral("LIGHT"), QStringLiteral("OFFICE"), kLight)));
}

// The data folder on a file system that stalls while the unit is read (frozen, as a network
// share that hangs): the dialog says that the file is being saved and can be closed meanwhile,
// the events go on, and once the disk takes writes again the data file and its text are there,
// whole, and the viewer is offered.
TEST_F(UsbDownload, AFrozenDataFolderHoldsTheSaveButNotTheEvents) {
  using namespace std::chrono_literals;
  test::FreezableFolder folder;
  QString why;
  if (!folder.Mount(why)) GTEST_SKIP() << why.toStdString();
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  config_.GetQZ800Prm()->paramMap["DownloadSaveTextDir"] =
      TextToItemBytes(folder.Path().toStdString());
  ASSERT_TRUE(QDir().mkpath(folder.Path() + QStringLiteral("/OFFICE/LIGHT")));
  sim::UsbUnit slow = Unit(3, kLight, 400);
  slow.speed = 20000;
  Serve({slow});
  auto dialog = std::make_unique<CDataDlUSB>();
  dialog->SetData(config_, 2, 1, items_);
  const QString path = folder.Path() + QStringLiteral("/light.lmo");
  dialog->findChild<QLineEdit *>(QStringLiteral("edit1148"))->setText(path);
  dialog->findChild<QRadioButton *>(QStringLiteral("radio1072"))->setChecked(true);
  boxes_.answers = {MsgResult::kNo};
  int ticks = 0;
  bool frozen = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    // The folder is probed and the unit is being read: from here on the disk stalls.
    if (!frozen && UsbTransferWorkerRunning()) frozen = folder.Freeze();
  });
  timer.start(1);
  dialog->OnDownload();
  ASSERT_TRUE(test::WaitUntil([&] { return frozen && !dialog->Downloading(); }, 60s,
                              test::kTestClockStands));
  EXPECT_TRUE(dialog->RunUnderWay());
  EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("edit1222"))->text(),
            Text(StrId::kDataFileSaving));
  EXPECT_TRUE(dialog->findChild<QPushButton *>(QStringLiteral("button2"))->isEnabled());
  EXPECT_FALSE(dialog->findChild<QPushButton *>(QStringLiteral("button1"))->isEnabled());
  const int ticksBefore = ticks;
  EXPECT_TRUE(
      test::WaitUntil([&] { return ticks >= ticksBefore + 20; }, 10s, test::kTestClockStands));
  EXPECT_TRUE(boxes_.shown.empty()) << boxes_.All();
  EXPECT_FALSE(QFileInfo::exists(path));

  ASSERT_TRUE(folder.Thaw()) << folder.Error().toStdString();
  ASSERT_TRUE(test::WaitUntil([&] { return !dialog->RunUnderWay(); }, 60s, test::kTestClockStands));
  KdwFileData file;
  ASSERT_TRUE(ReadKdwFile(path, file));
  ASSERT_EQ(file.channels.size(), 4u);
  EXPECT_EQ(file.channels[0].raw.size(), 400u);
  EXPECT_TRUE(QFileInfo::exists(folder.Path() + QStringLiteral("/OFFICE/LIGHT/light.txt")));
  ASSERT_EQ(boxes_.shown.size(), 1u) << boxes_.All();
  EXPECT_TRUE(boxes_.shown[0].text.contains(path));
  EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::kYesNo);
  EXPECT_FALSE(CommBusy());
}

// A unit, hub or port that stops answering in the middle of a library call (finding the units,
// reading the record table, the transfer itself, deaf to its cancel): the call runs on a thread of
// its own, so the dialog's events go on while it hangs and nothing is shown; once its bound has
// passed on the steady clock the download ends with the bound's error text and saves nothing.
TEST_F(UsbDownload, AUnitCallThatNeverReturnsEndsAtItsBoundWhileTheEventsGoOn) {
  using namespace std::chrono_literals;
  using Call = test::HangingUsbLibrary::Call;
  struct Case {
    Call call;
    const char *name;
    QString text;
  } cases[] = {
      {Call::kIsConnect, "find", CodeMsgText(kUsbTimeout, Text(StrId::kUsbUnitInfoFailed))},
      {Call::kGetRecTbl, "table", CodeMsgText(kUsbTimeout, Text(StrId::kUsbUnitInfoFailed))},
      {Call::kGetRecData, "data", CodeMsgText(kUsbJobPending, Text(StrId::kCommFailed))},
  };
  Serve({Unit(1, kLight, 40)});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestClock clock(1'700'000'000);
    ScopedClock scoped(&clock);
    boxes_.shown.clear();
    test::HangingUsbLibrary library(c.call);
    auto dialog = Dialog(-1, QLatin1String(c.name), true);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    dialog->OnDownload();
    ASSERT_TRUE(test::WaitUntil([&] { return library.Entered(); }, 30s, test::kTestClockStands));
    const int ticksBefore = ticks;
    EXPECT_TRUE(
        test::WaitUntil([&] { return ticks >= ticksBefore + 20; }, 10s, test::kTestClockStands));
    // The bound counts from the call's start, or for the transfer from its cancel at the limit
    // (the transfer's own polls move the clock on up to there).
    std::int64_t bound = kUsbCallBoundMs;
    if (c.call == Call::kGetRecData) {
      ASSERT_TRUE(
          test::WaitUntil([&] { return library.Cancelled(); }, 30s, test::kTestClockStands));
      bound = kUsbStopBoundMs;
    }
    EXPECT_TRUE(dialog->RunUnderWay());
    EXPECT_TRUE(boxes_.shown.empty()) << boxes_.All();
    // A second short of the bound the download still waits; past it, it ends.
    clock.AdvanceMs(bound - 1000);
    EXPECT_FALSE(
        test::WaitUntil([&] { return !dialog->RunUnderWay(); }, 300ms, test::kTestClockStands));
    EXPECT_TRUE(boxes_.shown.empty()) << boxes_.All();
    clock.AdvanceMs(2000);
    ASSERT_TRUE(
        test::WaitUntil([&] { return !dialog->RunUnderWay(); }, 30s, test::kTestClockStands));
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.back().text, c.text) << boxes_.All();
    EXPECT_FALSE(dialog->Downloading());
    EXPECT_FALSE(CommBusy());
    EXPECT_FALSE(QFileInfo::exists(data_.path() + QStringLiteral("/") + QLatin1String(c.name) +
                                   QStringLiteral(".lmo")));
    // Let go, the call ends on its own thread and changes nothing.
    library.Release();
    ASSERT_TRUE(
        test::WaitUntil([] { return ThreadCallsRunning() == 0; }, 30s, test::kTestClockStands));
    EXPECT_FALSE(UsbTransferWorkerRunning());
    EXPECT_FALSE(dialog->RunUnderWay());
  }
}

TEST_F(UsbDownload, Screenshot) {
  auto dialog = Dialog(2, QStringLiteral("light"), false);
  dialog->show();
  QApplication::processEvents();
  const QImage image = dialog->grab().toImage();
  ASSERT_FALSE(image.isNull());
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 3u);
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(image.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/usb_download.png")));
}

}  // namespace
}  // namespace qz::usbdl_test
