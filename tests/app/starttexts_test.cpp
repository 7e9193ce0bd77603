// What the program says at start in its own words and in Qt's: the settings file that cannot
// be loaded (which file, what is wrong with it, how it is made on this system, where the base
// unit's settings utility does not run), and the standard dialogs' texts in the program's
// language.
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "tests/app/app_fixture.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace qz::testing {
namespace {

using StartTextsTest = AppFixture;

TEST_F(StartTextsTest, ASettingsFileThatCannotBeLoadedIsNamedWithWhatIsWrongAndHowItIsMade) {
  enum class Make { kNothing, kNoFile, kEmpty, kTruncated, kGarbage, kFolder };
  struct Case {
    const char *name;
    Make make;
    StrId detail;
  };
  const Case cases[] = {
      {"first start, no settings folder", Make::kNothing, StrId::kSettingsFileMissing},
      {"settings folder without the file", Make::kNoFile, StrId::kSettingsFileMissing},
      {"empty file", Make::kEmpty, StrId::kSettingsFileDamaged},
      {"truncated file", Make::kTruncated, StrId::kSettingsFileDamaged},
      {"garbage", Make::kGarbage, StrId::kSettingsFileDamaged},
      {"a folder of that name", Make::kFolder, StrId::kSettingsFileNotReadable},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QDir(ProductFolder()).removeRecursively();
    const QString path = SettingsFilePath();
    if (c.make != Make::kNothing) {
      ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    }
    if (c.make == Make::kTruncated) {
      WriteSampleSettings();
      QFile file(path);
      ASSERT_GT(file.size(), 200);
      ASSERT_TRUE(file.resize(file.size() / 2));
    } else if (c.make == Make::kEmpty || c.make == Make::kGarbage) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      if (c.make == Make::kGarbage) {
        static constexpr char kGarbage[] = "\x8a\x01\xff garbage \x00\x17";
        file.write(kGarbage, sizeof kGarbage - 1);
      }
    } else if (c.make == Make::kFolder) {
      ASSERT_TRUE(QDir().mkpath(path));
    }
    const QString text = StartApp().MainView()->MessageWindow()->Text();
    const QString expected = LoadResString(StrId::kSettingsFileUnreadable) + QLatin1Char('\n') +
                             FillResText(c.detail, {QDir::toNativeSeparators(path)});
    EXPECT_TRUE(text.startsWith(expected)) << text.toStdString();
    EXPECT_TRUE(messageBoxes_.shown.empty());
    StopApp();
  }
  // As the user reads it, for the first start.
  EXPECT_EQ(FillResText(StrId::kSettingsFileMissing, {QStringLiteral("/h/BaseUnit.dat")}),
            QStringLiteral("親機情報ファイル /h/BaseUnit.dat がありません。\n親機情報ファイルは、"
                           "QZ-800C 設定ユーティリティで親機の設定を保存したファイルです。設定ユー"
                           "ティリティで保存した親機情報ファイルを、このパスに置いて下さい。(親機な"
                           "しで試すときは、模擬親機の qz800sim --write-settings で作成できます。"
                           "README 参照)"));
}

// A journal that the start sets aside is named once in its message, whatever the reason.
TEST(StartTexts, ASetAsideJournalIsNamedOnce) {
  for (const StrId reason :
       {StrId::kJournalTooLarge, StrId::kJournalNoMark, StrId::kJournalUnknownVersion,
        StrId::kJournalHeaderDamaged, StrId::kJournalSizeWrong, StrId::kJournalBadRecords}) {
    const QString text =
        FillResText(StrId::kJournalSetAside, {LoadResString(reason), QStringLiteral("/j.lg")});
    EXPECT_EQ(text.count(QStringLiteral("保管ファイル")), 1) << text.toStdString();
  }
  EXPECT_EQ(
      FillResText(StrId::kJournalSetAside,
                  {LoadResString(StrId::kJournalNoMark), QStringLiteral("/j.lg")}),
      QStringLiteral("警報記録の保管ファイルはこのプログラムが書いたものではないため、中の記録を"
                     "警報ログに加えず、別の名前にして残しました。\n/j.lg"));
}

// Qt's own texts (standard buttons, file choosers) follow the program's language once it has
// started, and are Qt's again after it ended.
TEST_F(StartTextsTest, StandardDialogTextsAreJapaneseWhileTheProgramRuns) {
  const auto yesNo = [] {
    QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No);
    return buttons.button(QDialogButtonBox::Yes)->text() + QLatin1Char('|') +
           buttons.button(QDialogButtonBox::No)->text();
  };
  EXPECT_EQ(yesNo(), QStringLiteral("&Yes|&No"));
  StartApp();
  EXPECT_EQ(yesNo(), QStringLiteral("はい(&Y)|いいえ(&N)"));
  QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("いいえ(&N)"));
  QFileDialog chooser;
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  const auto *fileName = chooser.findChild<QLabel *>(QStringLiteral("fileNameLabel"));
  ASSERT_NE(fileName, nullptr);
  EXPECT_EQ(fileName->text(), QStringLiteral("ファイル名(&N):"));
  StopApp();
  EXPECT_EQ(yesNo(), QStringLiteral("&Yes|&No"));
}

}  // namespace
}  // namespace qz::testing
