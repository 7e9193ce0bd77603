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
#include "download/viewer.h"
#include "sim/usbunits.h"
#include "tests/common/home_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/download/samplenet.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>

namespace qz {
namespace {

constexpr std::uint32_t kLight = 0x00C00011;  // QZ-852

class NoViewer : public testing::TempHome {
 protected:
  RecordingLauncher launcher_;
  ScopedProcessLauncher scopedLauncher_{&launcher_};
  RecordingMessageBox boxes_;
  ScopedMessageBoxService scopedBoxes_{&boxes_};
};

TEST_F(NoViewer, TheDownloadIsSaidToHaveFinishedInsteadOfTheQuestion) {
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
  unit.newest = 1'700'000'000 - 1'700'000'000 % 600;
  sim::UsbUnitServer server({unit});
  std::string error;
  ASSERT_TRUE(server.Start(ports.path().toStdString(), &error)) << error;
  const std::vector<UnitTreeItem> items = {
      {1, QStringLiteral("800"), QStringLiteral("HQ"), QStringLiteral("0"),
       QStringLiteral("009A0001")},
      {2, QStringLiteral("grp"), QStringLiteral("OFFICE"), QStringLiteral("0"),
       QStringLiteral("04030201_08070605")},
      {3, QStringLiteral("852"), QStringLiteral("LIGHT"), QStringLiteral("2"),
       QStringLiteral("C00011")}};
  ASSERT_TRUE(QDir().mkpath(GetRootFolder() + QStringLiteral("/csv2")));
  CDataDlUSB dialog;
  dialog.SetData(config, 2, 1, items);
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

}  // namespace
}  // namespace qz
