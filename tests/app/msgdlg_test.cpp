/*
 * Tests the two message windows through their shared MessageWindow interface, the program's
 * first-start report, and the application settings dialog that changes the root folder. Each
 * report added to a window shows it, joins the stored text after a blank line, and scrolls; OK
 * hides the window and empties its text, while Escape and close() leave it up. A report longer
 * than the window is shown from its first line, and only the newest 200 reports are kept. The last
 * case drives the dialog's browse button through the fixture's folder chooser `chooser_` and a
 * recording message box.
 */
#include "app/msgdlg.h"
#include "app/appsettings.h"
#include "app/mainview.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "tests/app/app_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <memory>

namespace qz::testing {
namespace {

using MessageWindowTest = AppFixture;

// Hands back either dialog behind the same interface, so one loop runs the same checks on both.
std::unique_ptr<MessageWindow> MakeWindow(bool connectionErrors) {
  if (connectionErrors) return std::make_unique<CBaseConnectErrDlg>();
  return std::make_unique<CMsgAndErrDlg>();
}

TEST_F(MessageWindowTest, ReportsAreParagraphsShownAndScrolledToTheEnd) {
  for (bool connectionErrors : {false, true}) {
    SCOPED_TRACE(connectionErrors ? "CBaseConnectErrDlg" : "CMsgAndErrDlg");
    auto window = MakeWindow(connectionErrors);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), LoadResString(StrId::kProductTitle));
    // No close box.
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);

    window->AddMessage(QStringLiteral("A"));
    window->AddMessage(QStringLiteral("B"));
    // The stored text separates reports with CRLF pairs, while the control's plain text shows the
    // same reports with bare line feeds.
    EXPECT_EQ(window->Text(), QStringLiteral("A\r\n\r\nB"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->TextControl()->toPlainText(), QStringLiteral("A\n\nB"));

    // Enough reports to scroll, each coming alone: the newest is in view.
    for (int i = 0; i < 40; ++i) {
      // Letting pending events run before each add makes every report arrive alone, after the
      // window has handled the one before.
      QCoreApplication::processEvents();
      window->AddMessage(QStringLiteral("line %1").arg(i));
    }
    QScrollBar *bar = window->TextControl()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    if (!connectionErrors) SaveScreenshot(window.get(), QStringLiteral("app_message_window"));

    // Escape neither hides nor closes it.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    // close() returns false because the window refuses to close, and it stays visible.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());

    // OK hides and empties; the next report starts a new text.
    QTest::mouseClick(window->OkButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->Text().isEmpty());
    window->AddMessage(QStringLiteral("C"));
    EXPECT_EQ(window->Text(), QStringLiteral("C"));
    EXPECT_TRUE(window->isVisible());
  }
}

// Whether the text at `position` of the window's text lies wholly in view.
bool InView(const MessageWindow &window, int position) {
  QPlainTextEdit *edit = window.TextControl();
  QTextCursor cursor(edit->document());
  cursor.setPosition(position);
  // cursorRect gives the caret's box in viewport coordinates, so containment in the viewport's
  // rect means the character at that position is visible.
  return edit->viewport()->rect().contains(edit->cursorRect(cursor));
}

// A first start without a settings file: the message window names the file in view, with what
// is wrong with it, although the report of the tree file follows it; the same report coming
// later shows from its first line, and a report that fits shows the end.
TEST_F(MessageWindowTest, AReportLongerThanTheWindowIsShownFromItsFirstLine) {
  // Deleting the product folder makes the start find no settings file, so the message window opens
  // with a report naming it.
  QDir(ProductFolder()).removeRecursively();
  const QString path = QDir::toNativeSeparators(SettingsFilePath());
  MessageWindow *window = StartApp().MainView()->MessageWindow();
  ASSERT_TRUE(window->isVisible());
  const QString text = window->TextControl()->toPlainText();
  const int named = static_cast<int>(text.indexOf(path));
  ASSERT_GE(named, 0) << text.toStdString();
  EXPECT_TRUE(InView(*window, 0));
  EXPECT_TRUE(InView(*window, named));
  EXPECT_TRUE(InView(*window, named + static_cast<int>(path.size())));
  SaveScreenshot(window, QStringLiteral("app_message_window_first_start"));

  // Such a report coming alone after others.
  const QString report = window->Text();
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents();
    window->AddMessage(QStringLiteral("line %1").arg(i));
  }
  QCoreApplication::processEvents();
  window->AddMessage(report);
  const QString all = window->TextControl()->toPlainText();
  // The stored report uses CRLF, so it is converted to LF before it is searched in the plain text;
  // lastIndexOf finds the copy just added, not the one from the start.
  const int start = static_cast<int>(all.lastIndexOf(QString(report).replace("\r\n", "\n")));
  EXPECT_TRUE(InView(*window, start));
  EXPECT_TRUE(InView(*window, static_cast<int>(all.lastIndexOf(path))));
  QScrollBar *bar = window->TextControl()->verticalScrollBar();
  // Being short of the maximum shows that the long report was scrolled to its start rather than to
  // the end.
  EXPECT_LT(bar->value(), bar->maximum());
  QCoreApplication::processEvents();
  window->AddMessage(QStringLiteral("short"));
  // A report that fits scrolls the view back to the end.
  EXPECT_EQ(bar->value(), bar->maximum());
  StopApp();
}

TEST_F(MessageWindowTest, KeepsTheNewest200Reports) {
  CMsgAndErrDlg window;
  for (int i = 0; i < 300; ++i) window.AddMessage(QStringLiteral("report %1").arg(i));
  // Of 300 reports the oldest 100 are dropped, so the text begins at report 100.
  EXPECT_EQ(window.ReportCount(), 200u);
  EXPECT_TRUE(window.Text().startsWith(QStringLiteral("report 100\r\n\r\nreport 101")));
  EXPECT_TRUE(window.Text().endsWith(QStringLiteral("report 299")));
}

TEST_F(MessageWindowTest, NoticesOfUnattendedWorkGoToTheProgramsMessageWindow) {
  WriteSampleSettings();
  StartApp();
  MessageWindow *window = App()->MainView()->MessageWindow();
  ASSERT_NE(window, nullptr);
  AppendNotice(QStringLiteral("channel busy"));
  EXPECT_EQ(window->Text(), QStringLiteral("channel busy"));
  EXPECT_TRUE(window->isVisible());
  StopApp();
  // After the app stops, the notice sink is cleared.
  EXPECT_EQ(GetNoticeSink(), nullptr);
}

// Reads root_path when the box opens, to show what was stored before it.
class RootPathAtBox : public MessageBoxService {
 public:
  // Records the box's text and the root folder stored at the moment it opens, then answers OK.
  MsgResult Show(const MessageBoxRequest &request) override {
    texts.push_back(request.text);
    rootAtBox.push_back(GetRootFolder());
    return MsgResult::kOk;
  }
  std::vector<QString> texts;
  std::vector<QString> rootAtBox;
};

TEST_F(MessageWindowTest, RootFolderDialogStoresOnlyANewFolderThenAsksForARestart) {
  const QString newRoot = Tmp() + QStringLiteral("/newroot");
  struct Case {
    const char *name;
    QString chosen;
    bool stored;
  };
  // The chooser returns an empty path for the cancelled case; only a folder that differs from the
  // current root is stored.
  const Case cases[] = {
      {"cancelled", QString(), false},
      {"same folder", Root(), false},
      {"new folder", newRoot, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same stored root, because the earlier new-folder case changes it.
    ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), Root());
    RootPathAtBox boxes;
    ScopedMessageBoxService scoped(&boxes);
    chooser_.requests.clear();
    // The fixture's chooser answers the browse request with this path.
    chooser_.paths = {c.chosen};

    CAppSettings dialog;
    EXPECT_EQ(dialog.PathControl()->text(), Root());
    if (c.stored) {
      EXPECT_EQ(dialog.windowTitle(), QStringLiteral("アプリケーション設定"));
      const QGroupBox *group = dialog.findChild<QGroupBox *>();
      ASSERT_NE(group, nullptr);
      EXPECT_EQ(
          group->title(),
          QStringLiteral(
              "ルートフォルダ設定（このフォルダの下に設定ファイルやデータファイルを保存する）"));
      EXPECT_EQ(dialog.BrowseButton()->text(), QStringLiteral("参照..."));
      dialog.show();
      SaveScreenshot(&dialog, QStringLiteral("app_settings"));
    }
    QTest::mouseClick(dialog.BrowseButton(), Qt::LeftButton);

    ASSERT_EQ(chooser_.requests.size(), 1u);
    EXPECT_EQ(chooser_.requests[0].kind, 'd');
    EXPECT_EQ(chooser_.requests[0].title, LoadResString(StrId::kChooseRootFolder));
    EXPECT_EQ(chooser_.requests[0].initial, Root());
    if (c.stored) {
      EXPECT_EQ(GetRootFolder(), newRoot);
      EXPECT_EQ(dialog.PathControl()->text(), newRoot);
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0], LoadResString(StrId::kCopyAndRestart));
      // The new root is already stored when the restart box opens.
      EXPECT_EQ(boxes.rootAtBox[0], newRoot);
      SaveScreenshot(&dialog, QStringLiteral("app_root_folder_dialog"));
    } else {
      EXPECT_EQ(GetRootFolder(), Root());
      EXPECT_TRUE(boxes.texts.empty());
    }
  }
}

}  // namespace
}  // namespace qz::testing
