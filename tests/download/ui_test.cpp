// The download detail settings dialog, rendered offscreen.

#include "common/profile.h"
#include "download/halfmode.h"
#include "download/ui/detailsettings.h"
#include "tests/common/home_fixture.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>

#include <memory>
#include <set>

namespace qz {
namespace {

class DetailSettings : public testing::TempHome {
 protected:
  // Writes both detail settings to the profile before the dialog is built, because the dialog
  // reads them when it is constructed.
  static void Store(int illumUv, int co2) {
    WriteDetailSetting(kProfileHowIllUv, illumUv);
    WriteDetailSetting(kProfileHowCo2, co2);
  }
  // The default of -99 tells a key that was never written apart from any value the dialog stores.
  static int Stored(const char *key) {
    return ProfileGetInt(QLatin1String(kProfileDetailSetting), QLatin1String(key), -99);
  }
};

// The stored values 2 and 7 are expected to check radio1057 and radio1059. After radio1062 and
// radio1056 are clicked, button1 accepts the dialog and the profile then holds 1 and 3.
TEST_F(DetailSettings, ShowsTheProfileAndSetWritesIt) {
  Store(2, 7);  // 7 is never written by the program: shown as 0
  CDownloadDetailSettings dialog;
  EXPECT_EQ(dialog.IllumUvChoice(), 2);
  EXPECT_EQ(dialog.Co2Choice(), 0);
  EXPECT_TRUE(dialog.findChild<QRadioButton *>(QStringLiteral("radio1057"))->isChecked());
  EXPECT_TRUE(dialog.findChild<QRadioButton *>(QStringLiteral("radio1059"))->isChecked());

  dialog.findChild<QRadioButton *>(QStringLiteral("radio1062"))->click();
  dialog.findChild<QRadioButton *>(QStringLiteral("radio1056"))->click();
  dialog.findChild<QPushButton *>(QStringLiteral("button1"))->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(Stored(kProfileHowIllUv), 1);
  EXPECT_EQ(Stored(kProfileHowCo2), 3);
}

// Choices changed through the setters are not written when button2 rejects the dialog.
TEST_F(DetailSettings, CloseLeavesTheProfileUnchanged) {
  Store(3, 1);
  CDownloadDetailSettings dialog;
  dialog.SetIllumUvChoice(0);
  dialog.SetCo2Choice(2);
  dialog.findChild<QPushButton *>(QStringLiteral("button2"))->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(Stored(kProfileHowIllUv), 3);
  EXPECT_EQ(Stored(kProfileHowCo2), 1);
}

TEST_F(DetailSettings, Screenshot) {
  Store(0, 3);
  CDownloadDetailSettings dialog;
  dialog.show();
  QApplication::processEvents();
  const QImage image = dialog.grab().toImage();
  ASSERT_FALSE(image.isNull());
  std::set<QRgb> colours;
  // Samples every third pixel. More than three distinct colours means something was drawn, while a
  // blank window gives one colour.
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 3u);  // drawn, not blank
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(
      image.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/download_detail_settings.png")));
}

}  // namespace
}  // namespace qz
