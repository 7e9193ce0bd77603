// The graph question of a download where no viewer is installed beside the program (this test
// program's folder holds none): the download is said to have finished, and nothing is asked
// that could only end in "グラフを起動できませんでした。".

#include "common/clock.h"
#include "common/folders.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "download/ui/datadlusb.h"
#include "download/ui/datadownload.h"
#include "download/viewer.h"
#include "sim/scenario.h"
#include "sim/usbunits.h"
#include "tests/common/home_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/download/samplenet.h"
#include "tests/model/optdl_simfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <set>

namespace qz {
namespace {

constexpr std::uint32_t kLight = 0x00C00011;  // QZ-852
constexpr std::uint32_t kRoom1 = 0x00B80001;  // QZ-821, number 1

// A recording launcher and a recording message box are installed for the fixture's lifetime, so
// launches and boxes are captured instead of shown. TearDown stops the simulator before the
// temporary home is removed.
class NoViewer : public testing::TempHome, protected test::SimRunner {
 protected:
  void TearDown() override {
    StopSim();
    TempHome::TearDown();
  }

  // Each recorder is declared before the scoped object that installs it. It is therefore built
  // first and destroyed last, outliving its installation.
  RecordingLauncher launcher_;
  ScopedProcessLauncher scopedLauncher_{&launcher_};
  RecordingMessageBox boxes_;
  ScopedMessageBoxService scopedBoxes_{&boxes_};
};

TEST_F(NoViewer, TheDownloadIsSaidToHaveFinishedInsteadOfTheQuestion) {
  // For every viewer extension, the test first confirms the viewer program is absent. It then
  // checks that asking with true shows exactly one OK-only box saying the download finished.
  for (const char *path : {"/d/a.kdw", "/d/a.lmo", "/d/a.gj9", "/d/a.kdm"}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(QFileInfo::exists(ProgramFolderPath(ViewerProgramForFile(QLatin1String(path)))));
    EXPECT_FALSE(ViewerInstalledForFile(QLatin1String(path)));
    boxes_.shown.clear();
    LaunchViewerForFile(QLatin1String(path), true);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, LoadResString(StrId::kDownloadFinished));
    EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::kOk);
  }
  // The graph button of the radio dialog asks nothing: it says that the viewer did not start.
  boxes_.shown.clear();
  // With false, the graph-start-failed text is shown, and no process is launched in either case.
  LaunchViewerForFile(QStringLiteral("/d/a.kdw"), false);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, LoadResString(StrId::kGraphStartFailed));
  EXPECT_TRUE(launcher_.calls.empty());
}

// A whole USB download: saved, and ended with the download-finished message.
TEST_F(NoViewer, AUsbDownloadEndsWithTheFinishedMessage) {
  TestClock clock(1'700'000'000);
  ScopedClock scopedClock(&clock);
  QTemporaryDir ports, data;
  ASSERT_TRUE(ports.isValid() && data.isValid());
  // The port folder variable points at the temporary folder the unit server is started on, and it
  // is removed again after the run.
  qputenv("QZ800_COM_DIR", ports.path().toLocal8Bit());
  PrmNetConfig config;
  test::AddSampleOffice(config, data.path(), false);
  ASSERT_TRUE(test::AddOfficeUnit(config, data.path(), kLight, 2 + 256 * 3, 0, "LIGHT"));
  test::AssignGroups(config);
  sim::UsbUnit unit;
  unit.port = 1;
  unit.serial = kLight;
  unit.name = "LIGHT";
  unit.group = "OFFICE";
  unit.interval = 600;
  unit.records = 10;
  // The newest record time is rounded down to a multiple of the 600-second interval: 1'700'000'000
  // % 600 is 200, giving 1'699'999'800.
  unit.newest = 1'700'000'000 - 1'700'000'000 % 600;
  sim::UsbUnitServer server({unit});
  std::string error;
  ASSERT_TRUE(server.Start(ports.path().toStdString(), &error)) << error;
  // The rows are base unit, group and unit; SetData is passed row index 2, the unit row.
  const std::vector<UnitTreeItem> items = {
      {1, QStringLiteral("800"), QStringLiteral("HQ"), QStringLiteral("0"),
       QStringLiteral("009A0001"), QString()},
      {2, QStringLiteral("grp"), QStringLiteral("OFFICE"), QStringLiteral("0"),
       QStringLiteral("04030201_08070605"), QString()},
      {3, QStringLiteral("852"), QStringLiteral("LIGHT"), QStringLiteral("2"),
       QStringLiteral("C00011"), QString()}};
  ASSERT_TRUE(QDir().mkpath(GetRootFolder() + QStringLiteral("/csv2")));
  CDataDlUSB dialog;
  dialog.SetData(config, 2, 1, items);
  // The path is given without an extension, and the saved file is expected with .lmo added for
  // this model.
  dialog.findChild<QLineEdit *>(QStringLiteral("edit1148"))
      ->setText(data.path() + QStringLiteral("/light"));
  dialog.findChild<QRadioButton *>(QStringLiteral("radio1072"))->setChecked(true);
  dialog.OnDownload();
  ASSERT_TRUE(test::WaitUntil([&] { return !dialog.RunUnderWay(); }, std::chrono::seconds(60),
                              test::kTestClockStands));
  server.Stop();
  qunsetenv("QZ800_COM_DIR");

  EXPECT_TRUE(QFileInfo::exists(data.path() + QStringLiteral("/light.lmo")));
  std::vector<QString> texts;
  for (const auto &b : boxes_.shown) texts.push_back(b.text);
  EXPECT_EQ(texts, std::vector<QString>{LoadResString(StrId::kDownloadFinished)});
  EXPECT_TRUE(launcher_.calls.empty());
}

// A radio download saves its file, and the dialog's graph button stays greyed as the menu's
// viewers are: there is no viewer to open the file with. The download ends with the finished
// message.
TEST_F(NoViewer, TheRadioDialogsGraphButtonStaysGreyed) {
  TestClock clock(1'700'000'000);
  ScopedClock scopedClock(&clock);
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::LoadScenario(QZ_SOURCE_DIR "/sim/sample-network.txt", scenario, error)) << error;
  // The first base in the loaded scenario is set to give zero busy replies before the simulator
  // starts.
  scenario.bases[0].busyReplies = 0;
  StartSim(scenario);
  PrmNetConfig config;
  test::AddSampleOffice(config, data.path());
  ASSERT_TRUE(test::AddOfficeUnit(config, data.path(), kRoom1, 1, 0, "ROOM1"));
  test::AssignGroups(config);
  const std::vector<UnitTreeItem> items = {
      {1, QStringLiteral("800"), QStringLiteral("HQ"), QStringLiteral("0"),
       QStringLiteral("9A0001"), QString()},
      {2, QStringLiteral("grp"), QStringLiteral("OFFICE"), QStringLiteral("0"),
       QStringLiteral("04030201_08070605"), QString()},
      {3, QStringLiteral("821"), QStringLiteral("ROOM1"), QStringLiteral("1"),
       QStringLiteral("B80001"), QString()}};
  // The dialog is built with row 2 selected, which is the ROOM1 unit row.
  CDataDownload dialog(config, items, {2});
  dialog.findChild<QRadioButton *>(QStringLiteral("radio1072"))->setChecked(true);
  auto *graph = dialog.findChild<QPushButton *>(QStringLiteral("button3"));
  ASSERT_NE(graph, nullptr);
  // The graph button is checked both before and after a successful download, and it stays disabled
  // both times.
  EXPECT_FALSE(graph->isEnabled());
  dialog.OnDownload();
  ASSERT_TRUE(test::WaitUntil([&] { return !dialog.RunUnderWay(); }, std::chrono::seconds(60),
                              test::kTestClockStands));
  EXPECT_EQ(dialog.RowResult(0), LoadResString(StrId::kSuccess));
  EXPECT_TRUE(QFileInfo::exists(dialog.RowPath(0)));
  EXPECT_FALSE(graph->isEnabled());
  std::vector<QString> texts;
  for (const auto &b : boxes_.shown) texts.push_back(b.text);
  EXPECT_EQ(texts, std::vector<QString>{LoadResString(StrId::kDownloadFinished)});
  EXPECT_TRUE(launcher_.calls.empty());
  // Every third pixel of the grabbed dialog is sampled, and more than three distinct colours count
  // as drawn. The image is saved under the build folder.
  const QImage shot = dialog.grab().toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 3u);  // drawn, not blank
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(shot.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/RadioDownload_no_viewer.png")));
}

}  // namespace
}  // namespace qz
