/*
 * Tests the main frame, the about box and the program-folder launches through AppFixture, whose
 * messageBoxes_ records each box shown and can queue answers, and whose launcher_ records each
 * start request and can be made to fail. Most tests build their own CMainFrame against the fixed
 * desktop size; the menu-bar and screenshot tests use the frame made by StartApp instead. Profile
 * values are written before a frame is built, because the frame reads its position from the
 * profile when it is made. Files placed in the program folder decide which commands are enabled,
 * so one test puts and removes all of them.
 */
#include "app/mainframe.h"
#include "app/aboutdlg.h"
#include "app/commands.h"
#include "app/help.h"
#include "app/mainview.h"
#include "app/version.h"
#include "common/commbusy.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "monitor/alarmlog.h"
#include "monitor/warnanalysis.h"
#include "tests/app/app_fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <optional>

namespace qz::testing {
namespace {

using MainFrameTest = AppFixture;

// The desktop size every frame here is fitted to; the position cases below are measured against
// 1920 x 1080.
const QSize kDesktop(1920, 1080);

// Writes the four keys of the main-position section that the frame reads and that SavedPos reads
// back.
void WritePos(int x, int y, int width, int height) {
  const QString section = QLatin1String(kProfileMainPosition);
  ProfileWriteInt(section, QStringLiteral("frameX"), x);
  ProfileWriteInt(section, QStringLiteral("frameY"), y);
  ProfileWriteInt(section, QStringLiteral("Width"), width);
  ProfileWriteInt(section, QStringLiteral("Height"), height);
}

// Each key defaults to -1, so QRect(-1, -1, -1, -1) means that nothing has been saved.
QRect SavedPos() {
  const QString section = QLatin1String(kProfileMainPosition);
  return QRect(ProfileGetInt(section, QStringLiteral("frameX"), -1),
               ProfileGetInt(section, QStringLiteral("frameY"), -1),
               ProfileGetInt(section, QStringLiteral("Width"), -1),
               ProfileGetInt(section, QStringLiteral("Height"), -1));
}

// A left or top edge off the desktop becomes 16 and leaves the other coordinate alone: x -40 gives
// (16, 120), y 1057 gives (100, 16), and (5000, 5000) gives (16, 16). A width or height below 32
// replaces the size with 800 x 600, while exactly 32 is kept.
TEST_F(MainFrameTest, PositionFromTheProfileIsFittedToTheDesktop) {
  struct Case {
    const char *name;
    std::optional<QRect> saved;
    QRect expected;
  };
  const Case cases[] = {
      {"no profile", std::nullopt, QRect(30, 30, 830, 530)},
      {"saved", QRect(100, 120, 640, 480), QRect(100, 120, 640, 480)},
      {"left of the desktop", QRect(-40, 120, 640, 480), QRect(16, 120, 640, 480)},
      {"below the desktop", QRect(100, 1057, 640, 480), QRect(100, 16, 640, 480)},
      {"far off the desktop", QRect(5000, 5000, 640, 480), QRect(16, 16, 640, 480)},
      {"width below 32", QRect(100, 120, 31, 480), QRect(100, 120, 800, 600)},
      {"height below 32", QRect(100, 120, 640, 20), QRect(100, 120, 800, 600)},
      {"width 32 kept", QRect(100, 120, 32, 480), QRect(100, 120, 32, 480)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared on every pass, so that one case's values never reach the next; the "no profile" case
    // depends on this.
    ProfileRemoveSection(QLatin1String(kProfileMainPosition));
    if (c.saved) WritePos(c.saved->x(), c.saved->y(), c.saved->width(), c.saved->height());
    CMainFrame frame(nullptr, kDesktop);
    EXPECT_EQ(frame.pos(), c.expected.topLeft());
    EXPECT_EQ(frame.size(), c.expected.size());
  }
}

// Closing while communication is busy must show one plain box and write nothing. Once busy is
// cleared, the close goes through and saves the position.
TEST_F(MainFrameTest, CloseIsRefusedWhileBusyThenSavesThePosition) {
  ProfileRemoveSection(QLatin1String(kProfileMainPosition));
  CMainFrame frame(nullptr, kDesktop);
  frame.show();
  frame.setGeometry(140, 150, 700, 450);
  // The saved rectangle is the outer frame geometry, including the window border, and not the 140,
  // 150, 700 x 450 set just above. It is taken while the window is still shown.
  const QRect outer = frame.frameGeometry();

  SetCommBusy(true);
  EXPECT_FALSE(frame.close());
  EXPECT_TRUE(frame.isVisible());
  ASSERT_EQ(messageBoxes_.shown.size(), 1u);
  EXPECT_EQ(messageBoxes_.shown[0].text, LoadResString(StrId::kCloseWhileBusy));
  EXPECT_EQ(messageBoxes_.shown[0].caption, LoadResString(StrId::kProductTitle));
  EXPECT_EQ(messageBoxes_.shown[0].icon, MsgIcon::kNone);
  // All -1 shows that the refused close left the profile untouched.
  EXPECT_EQ(SavedPos(), QRect(-1, -1, -1, -1));

  SetCommBusy(false);
  EXPECT_TRUE(frame.close());
  EXPECT_FALSE(frame.isVisible());
  EXPECT_EQ(SavedPos(), outer);
  // Still one box: the second close asks nothing.
  EXPECT_EQ(messageBoxes_.shown.size(), 1u);
}

// Warning records kept from a full disk are saved when the program closes; while they still
// cannot be, closing asks first, and No keeps the program running with them.
TEST_F(MainFrameTest, CloseSavesKeptWarningRecordsOrAsksFirst) {
  // The data folders must exist for the alarm log to take the records on the second close.
  CreateDataFolders();
  CMainFrame frame(nullptr, kDesktop);
  frame.show();
  AlarmLogRecord record;
  record.kind = kWarnBatteryLow;
  record.time = kStartSeconds;
  // Two copies of the record, so the %d in the question becomes "2".
  frame.View()->WarningMails().unsavedRecords = {record, record};
  const QString question =
      LoadResString(StrId::kUnsavedAlarmRecords).replace(QStringLiteral("%d"), QStringLiteral("2"));
  {
    // While the write faults are in scope, the records cannot be saved; No is queued as the answer
    // to the question. The scope ends before the second close, so writing works again there.
    ScopedWriteFaults full({4, {}});
    messageBoxes_.answers = {MsgResult::kNo};
    EXPECT_FALSE(frame.close());
  }
  EXPECT_TRUE(frame.isVisible());
  ASSERT_EQ(messageBoxes_.shown.size(), 1u);
  EXPECT_EQ(messageBoxes_.shown[0].text, question);
  EXPECT_EQ(messageBoxes_.shown[0].buttons, MsgButtons::kYesNo);
  // Nothing reached the alarm log while writes failed.
  EXPECT_EQ(AlarmLog().Size(), 0u);

  // With writes working, the close asks no question, stores both records and empties the kept
  // list.
  EXPECT_TRUE(frame.close());
  EXPECT_EQ(messageBoxes_.shown.size(), 1u);
  EXPECT_EQ(AlarmLog().Size(), 2u);
  EXPECT_TRUE(frame.View()->WarningMails().unsavedRecords.empty());
}

// The program-folder commands are only checked to exist here, because their enabled state follows
// the files. The frame's own commands must also be enabled, and the view's commands must exist.
TEST_F(MainFrameTest, MenuHasEveryCommandWithItsTextAndTheStatusBarPanes) {
  CMainFrame frame(nullptr, kDesktop);
  // Those of the program folder's files are enabled as the files are there (the next test).
  const int folderCommands[] = {kCmdHeatPlot, kCmdMultiPlot, kCmdConfigDesk, kCmdHelpTopics,
                                kCmdOperationGuide};
  for (int id : folderCommands) {
    ASSERT_NE(frame.CommandAction(id), nullptr) << id;
  }
  const int frameCommands[] = {kCmdExit, kCmdHideToTray, kCmdAbout};
  const int viewCommands[] = {
      kCmdAutoDlSchedule,         kCmdShowLog,         kCmdToggleAutoDlProgress,
      kCmdToggleMonitoringNotice, kCmdExpandTree,      kCmdPausePatrol,
      kCmdRadioDownload,          kCmdOpticalDownload, kCmdUsbDownload,
      kCmdShowMonitorWindows,     kCmdGraphSettings,   kCmdSelectMonitorUnits,
      kCmdWarnSoundSettings,      kCmdCurrentValues};
  for (int id : frameCommands) {
    QAction *action = frame.CommandAction(id);
    ASSERT_NE(action, nullptr) << id;
    EXPECT_TRUE(action->isEnabled()) << id;
  }
  for (int id : viewCommands) {
    ASSERT_NE(frame.CommandAction(id), nullptr) << id;
  }
  // Texts as the menu gives them.
  EXPECT_EQ(frame.CommandAction(kCmdConfigDesk)->text(),
            QStringLiteral("QZ-800C 設定ユーティリティ(&U)"));
  EXPECT_EQ(frame.CommandAction(kCmdHideToTray)->text(), QStringLiteral("タスクトレイに格納(&T)"));
  EXPECT_EQ(frame.windowTitle(), QStringLiteral("QZ-800C for Windows"));

  // Status bar: message pane, then CAP, NUM, SCRL.
  ASSERT_EQ(frame.IndicatorPanes().size(), 3);
  EXPECT_EQ(frame.IndicatorPanes()[0]->text(), QStringLiteral("CAP"));
  EXPECT_EQ(frame.IndicatorPanes()[1]->text(), QStringLiteral("NUM"));
  EXPECT_EQ(frame.IndicatorPanes()[2]->text(), QStringLiteral("SCRL"));
  EXPECT_NE(frame.MessagePane(), nullptr);
}

// Both outcomes are tested, because a notification area may or may not exist. Without one the
// frame minimises. With one the frame hides, and restoring shows it again and drops the icon.
TEST_F(MainFrameTest, HidingWithoutANotificationAreaMinimises) {
  CMainFrame frame(nullptr, kDesktop);
  frame.show();
  ASSERT_TRUE(frame.OnCommand(kCmdHideToTray));
  if (frame.TrayIcon() == nullptr) {
    EXPECT_TRUE(frame.isMinimized());
  } else {
    EXPECT_FALSE(frame.isVisible());
    frame.RestoreFromTray();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(frame.TrayIcon(), nullptr);
  }
}

// Sibling programs, help files and the update tool are looked up in the program folder (the
// test program's folder here). One test handles every file there so that no other test sees
// them come and go. A command whose program or help file is not there is greyed, in the main
// menu and in the view's context menu, and refused.
TEST_F(MainFrameTest, ProgramFolderFilesAreStartedByAbsolutePathOnly) {
  // The working folder is recorded to prove that no launch changes it.
  const QString folder = QCoreApplication::applicationDirPath();
  const QString cwd = QDir::currentPath();
  const auto put = [&](const QString &name) {
    QFile f(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  const auto remove = [&](const QString &name) { QFile::remove(folder + QLatin1Char('/') + name); };
  const QStringList names = {
      QStringLiteral("HeatPlot.exe"),   QStringLiteral("MultiPlot.exe"),
      QStringLiteral("ConfigDesk.exe"), QStringLiteral("QvRenewer.exe"),
      LoadResString(StrId::kHelpFile),  LoadResString(StrId::kOperationGuideFile)};
  // Removed first, so that every command starts out missing even if an earlier run left files
  // behind.
  for (const QString &name : names) remove(name);

  struct Case {
    int command;
    const char *file;
    StrId failure;
  };
  const Case siblings[] = {{kCmdHeatPlot, "HeatPlot.exe", StrId::kHeatPlotFailed},
                           {kCmdMultiPlot, "MultiPlot.exe", StrId::kMultiPlotFailed},
                           {kCmdConfigDesk, "ConfigDesk.exe", StrId::kConfigDeskFailed}};
  {
    CMainFrame frame(nullptr, kDesktop);
    // Whether the command's items are enabled: in the main menu, and in the view's context menu
    // where it has one.
    const auto enabled = [&frame](int command) {
      // Command states are refreshed before reading, then the base list's context menu is opened.
      // Every item there carrying this command must match the main menu's enabled state.
      frame.UpdateCommandStates();
      const bool inMenu = frame.CommandAction(command)->isEnabled();
      frame.View()->OnContextMenu(frame.View()->List(CQz800wMngView::kBaseList), QPoint(-1, -1));
      QMenu *menu = frame.View()->OpenContextMenu();
      EXPECT_NE(menu, nullptr);
      for (QAction *action : menu != nullptr ? menu->actions() : QList<QAction *>()) {
        if (action->data().toInt() == command) {
          EXPECT_EQ(action->isEnabled(), inMenu);
        }
      }
      if (menu != nullptr) menu->close();
      // Delivers the deferred delete of the closed menu, so it is gone before the next check opens
      // another.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return inMenu;
    };
    for (const Case &c : siblings) {
      SCOPED_TRACE(c.file);
      // Missing: greyed and refused; nothing shown, nothing started.
      messageBoxes_.shown.clear();
      launcher_.calls.clear();
      // A missing program makes the command disabled, and OnCommand returns false without a box or
      // a launch.
      EXPECT_FALSE(enabled(c.command));
      EXPECT_FALSE(frame.OnCommand(c.command));
      EXPECT_TRUE(messageBoxes_.shown.empty());
      EXPECT_TRUE(launcher_.calls.empty());

      // Present: started by absolute path, no arguments, working folder unchanged.
      put(QLatin1String(c.file));
      EXPECT_TRUE(enabled(c.command));
      messageBoxes_.shown.clear();
      frame.OnCommand(c.command);
      EXPECT_TRUE(messageBoxes_.shown.empty());
      ASSERT_EQ(launcher_.calls.size(), 1u);
      // The path is the program folder joined with the file name, with no arguments and not as a
      // document.
      EXPECT_EQ(launcher_.calls[0].program, folder + QLatin1Char('/') + QLatin1String(c.file));
      EXPECT_TRUE(launcher_.calls[0].arguments.isEmpty());
      EXPECT_FALSE(launcher_.calls[0].document);
      EXPECT_EQ(QDir::currentPath(), cwd);

      // Present but failing to start: the failure text.
      launcher_.result = false;
      messageBoxes_.shown.clear();
      frame.OnCommand(c.command);
      ASSERT_EQ(messageBoxes_.shown.size(), 1u);
      EXPECT_EQ(messageBoxes_.shown[0].text, LoadResString(c.failure));
      launcher_.result = true;
    }

    // Help: greyed and refused without the file; opened beside the program with it. F1 says
    // that the help file is missing (string 1020).
    for (int command : {kCmdHelpTopics, kCmdOperationGuide}) {
      messageBoxes_.shown.clear();
      launcher_.calls.clear();
      EXPECT_FALSE(enabled(command));
      EXPECT_FALSE(frame.OnCommand(command));
      EXPECT_TRUE(messageBoxes_.shown.empty());
      EXPECT_TRUE(launcher_.calls.empty());
    }
    // F1's topic lookup reports the missing help file in a box instead of opening anything.
    ShowHelpTopic(0);
    ASSERT_EQ(messageBoxes_.shown.size(), 1u);
    EXPECT_EQ(messageBoxes_.shown[0].text, LoadResString(StrId::kHelpMissing));
    put(LoadResString(StrId::kHelpFile));
    put(LoadResString(StrId::kOperationGuideFile));
    EXPECT_TRUE(enabled(kCmdHelpTopics));
    EXPECT_TRUE(enabled(kCmdOperationGuide));
    launcher_.calls.clear();
    messageBoxes_.shown.clear();
    frame.OnCommand(kCmdHelpTopics);
    frame.OnCommand(kCmdOperationGuide);
    EXPECT_TRUE(messageBoxes_.shown.empty());
    ASSERT_EQ(launcher_.calls.size(), 2u);
    // The help files are opened as documents, in command order: topics first, then the guide.
    EXPECT_TRUE(launcher_.calls[0].document);
    EXPECT_EQ(launcher_.calls[0].program,
              folder + QLatin1Char('/') + LoadResString(StrId::kHelpFile));
    EXPECT_EQ(launcher_.calls[1].program,
              folder + QLatin1Char('/') + LoadResString(StrId::kOperationGuideFile));
  }

  // The update tool: absent, nothing happens; present, started with "1"; switched off, not.
  launcher_.calls.clear();
  // With no update tool in the folder, starting the app launches nothing.
  StartApp();
  EXPECT_TRUE(launcher_.calls.empty());
  StopApp();
  put(QStringLiteral("QvRenewer.exe"));
  StartApp();
  ASSERT_EQ(launcher_.calls.size(), 1u);
  EXPECT_EQ(launcher_.calls[0].program, folder + QStringLiteral("/QvRenewer.exe"));
  // The update tool is started with the single argument "1".
  EXPECT_EQ(launcher_.calls[0].arguments, QStringList{QStringLiteral("1")});
  StopApp();
  // Setting start_update_tool to 0 stops the launch even though the tool is present.
  ProfileWriteInt(QLatin1String(kProfileSettings), QStringLiteral("start_update_tool"), 0);
  launcher_.calls.clear();
  StartApp();
  EXPECT_TRUE(launcher_.calls.empty());
  StopApp();

  // Removed again, so no other test sees these files.
  for (const QString &name : names) remove(name);
}

TEST_F(MainFrameTest, AboutBoxRevealsItsHiddenButtonAfterTheClickSequence) {
  CAboutDlg about;
  about.show();
  EXPECT_FALSE(about.AppSettingsButton()->isVisible());
  // Every click lands on the same background point near the lower-left corner.
  const QPoint background(4, about.height() - 4);
  const auto click = [&](const CAboutDlg::Click &c) {
    QTest::mouseClick(&about, c.button, c.modifiers, background);
  };
  // A wrong click in the middle starts the sequence over.
  click(CAboutDlg::kSequence[0]);
  click(CAboutDlg::kSequence[1]);
  // A plain left click after two correct steps breaks the sequence. The following steps 0 to 3
  // start it over, and the button appears only after kSequence[4].
  click({Qt::LeftButton, Qt::NoModifier});
  for (int i = 0; i < 4; ++i) click(CAboutDlg::kSequence[i]);
  EXPECT_FALSE(about.AppSettingsButton()->isVisible());
  click(CAboutDlg::kSequence[4]);
  EXPECT_TRUE(about.AppSettingsButton()->isVisible());
  EXPECT_EQ(about.windowTitle(), QStringLiteral("バージョン情報"));
  SaveScreenshot(&about, QStringLiteral("app_about_box"));
}

// The version shown is the project's, the one the packages and the library carry.
TEST_F(MainFrameTest, AboutBoxShowsTheProjectVersion) {
  CAboutDlg about;
  QStringList texts;
  // Collects every label's text. The fixed "Ver.1.59" string and the one built from
  // kProgramVersion must both be present, so the two have to agree.
  for (const QLabel *label : about.findChildren<QLabel *>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("QZ-800C for Windows Ver.1.59")))
      << texts.join('|').toStdString();
  EXPECT_TRUE(
      texts.contains(QStringLiteral("QZ-800C for Windows Ver.") + QLatin1String(kProgramVersion)));
}

// The menu bar: each menu's title, and each item's text and command in order ("-" a
// separator).
TEST_F(MainFrameTest, MenuBarHoldsEveryMenuWithItsItems) {
  StartApp();
  CMainFrame *frame = App()->MainFrame();
  ASSERT_NE(frame, nullptr);
  QStringList got;
  // Lists each menu title followed by its items, written as "command-id text", with "-" for a
  // separator. The whole list must match in order.
  for (QAction *top : frame->menuBar()->actions()) {
    got << top->text();
    for (QAction *action : top->menu()->actions())
      got << (action->isSeparator()
                  ? QStringLiteral("-")
                  : QString::number(action->data().toInt()) + QLatin1Char(' ') + action->text());
  }
  const QStringList expected = {
      QStringLiteral("ファイル(&F)"),
      QStringLiteral("32785 タスクトレイに格納(&T)"),
      QStringLiteral("-"),
      QStringLiteral("57665 アプリケーションの終了(&X)"),
      QStringLiteral("表示(&V)"),
      QStringLiteral("32775 自動吸い上げ予定(&A)..."),
      QStringLiteral("32776 ログの表示(&L)..."),
      QStringLiteral("-"),
      QStringLiteral("32777 自動吸い上げ中ダイアログを表示する(&V)"),
      QStringLiteral("32791 現在値モニタリング通信中ダイアログを表示する(&W)"),
      QStringLiteral("-"),
      QStringLiteral("32788 現在値モニタ(&M)..."),
      QStringLiteral("32778 ツリーを全て拡張(&E)"),
      QStringLiteral("設定(&S)"),
      QStringLiteral("32790 グラフ設定(&G)..."),
      QStringLiteral("32780 表示子機選択(&D)..."),
      QStringLiteral("32805 警報音の設定(&W)..."),
      QStringLiteral("-"),
      QStringLiteral("32781 定期巡回処理の一時停止(&H)"),
      QStringLiteral("通信(&C)"),
      QStringLiteral("32782 記録データ吸い上げ(無線通信)(&D)..."),
      QStringLiteral("32783 記録データ吸い上げ(光通信)(&O)..."),
      QStringLiteral("32798 記録データ吸い上げ(USB通信)(&U)..."),
      QStringLiteral("-"),
      QStringLiteral("32800 現在値取得(&M)..."),
      QStringLiteral("ツール(&T)"),
      QStringLiteral("32773 温度・湿度グラフ(&G)"),
      QStringLiteral("32802 マルチスケールグラフ(&M)"),
      QStringLiteral("-"),
      QStringLiteral("32774 QZ-800C 設定ユーティリティ(&U)"),
      QStringLiteral("ヘルプ(&H)"),
      QStringLiteral("32786 トピックの検索(&H)"),
      QStringLiteral("32793 操作ガイド(&O)"),
      QStringLiteral("-"),
      QStringLiteral("57664 バージョン情報(&A)..."),
  };
  EXPECT_EQ(got, expected) << got.join(QLatin1Char('|')).toStdString();
}

TEST_F(MainFrameTest, MainFrameScreenshot) {
  // Started shown, so the screenshot captures a visible frame.
  StartApp(/*show=*/true);
  CMainFrame *frame = App()->MainFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->isVisible());
  SaveScreenshot(frame, QStringLiteral("app_main_frame"));
}

}  // namespace
}  // namespace qz::testing
