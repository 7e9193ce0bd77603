// The monitoring notice: its hide button, its drag by the text, and the main view's use of it.
#include "app/showmonitoring.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ui/windowmove.h"
#include "monitor/ui/monitorwin.h"
#include "tests/app/app_fixture.h"
#include "tests/common/wait_until.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <vector>

namespace qz::testing {
namespace {

using ShowMonitoringTest = AppFixture;

TEST_F(ShowMonitoringTest, HiddenByItsButtonStaysHiddenOnTheNextPass) {
  CShowMonitoring notice;
  EXPECT_TRUE(notice.showFlag);
  EXPECT_EQ(notice.Text(), LoadResString(StrId::kMonitoringRunning));
  EXPECT_EQ(notice.HideButton()->text(), QStringLiteral("非表示"));
  notice.SetText(LoadResString(StrId::kMonitorStarting));
  notice.ShowIfWanted();
  ASSERT_TRUE(notice.isVisible());
  EXPECT_EQ(notice.TextLabel()->text(), LoadResString(StrId::kMonitorStarting));
  SaveScreenshot(&notice, QStringLiteral("show_monitoring"));

  QTest::mouseClick(notice.HideButton(), Qt::LeftButton);
  EXPECT_FALSE(notice.isVisible());
  EXPECT_FALSE(notice.showFlag);
  notice.ShowIfWanted();  // the next pass
  EXPECT_FALSE(notice.isVisible());
}

TEST_F(ShowMonitoringTest, DragOnTheTextMovesTheWindow) {
  CShowMonitoring notice;
  notice.move(100, 100);
  notice.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
  const QPoint before = notice.pos();
  QLabel *text = notice.TextLabel();
  const QPoint start = text->mapTo(&notice, text->rect().center());
  QTest::mousePress(&notice, Qt::LeftButton, Qt::NoModifier, start);
  QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, 25)),
                   QPointF(notice.mapToGlobal(start + QPoint(40, 25))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&notice, &move);
  QTest::mouseRelease(&notice, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 25));
  EXPECT_EQ(notice.pos(), before + QPoint(40, 25));
}

// A mouse event at `local` of `window`, sent to what lies there, as the window system sends it.
void SendMouse(QWidget *window, QEvent::Type type, QPoint local, QPoint globalMove,
               Qt::MouseButton button, Qt::MouseButtons buttons) {
  QWidget *target = window->childAt(local);
  if (target == nullptr) target = window;
  const QPoint global = window->mapToGlobal(local) + globalMove;
  QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// The windows without a caption bar of their own are moved by a press on their body and a move
// with the button held: the window system is asked to move them (the only way on Wayland);
// where it refuses, as the offscreen platform does, the program drags them by the mouse's
// distance.
TEST_F(ShowMonitoringTest, WindowsMovedByTheirBodyAskTheWindowSystemFirst) {
  ProgramWindowFactory factory;
  LaterWindowFactory *previous = SetLaterWindowFactory(&factory);
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  ASSERT_FALSE(view->MonitorWindows().empty());
  auto *monitor = dynamic_cast<CMonitorWin *>(view->MonitorWindows().begin()->second->Window());
  auto *notice = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  QWidget *progress = view->AutoDownloadProgress()->Window();
  ASSERT_NE(monitor, nullptr);
  ASSERT_NE(notice, nullptr);
  ASSERT_NE(progress, nullptr);
  const struct {
    const char *name;
    QWidget *window;
    QPoint press;
  } cases[] = {
      {"monitor window's title band", monitor, monitor->TitleRect().center()},
      {"monitoring notice's text", notice, notice->TextLabel()->geometry().center()},
      {"auto-download progress window's text", progress, QPoint(20, 14)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.window->move(100, 100);
    c.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window));
    const QPoint before = c.window->pos();
    {
      std::vector<QWindow *> asked;
      ScopedSystemMoveStarter starter([&asked](QWindow *window) {
        asked.push_back(window);
        return true;
      });
      SendMouse(c.window, QEvent::MouseButtonPress, c.press, {}, Qt::LeftButton, Qt::LeftButton);
      EXPECT_TRUE(asked.empty()) << "asked once the pointer moves with the button held";
      SendMouse(c.window, QEvent::MouseMove, c.press, QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0], c.window->windowHandle());
      EXPECT_EQ(c.window->pos(), before);
      EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
    // The platform's own answer: refused.
    SendMouse(c.window, QEvent::MouseButtonPress, c.press, {}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(c.window, QEvent::MouseMove, c.press, QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(c.window->pos(), before + QPoint(40, 25));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    SendMouse(c.window, QEvent::MouseButtonRelease, c.press, QPoint(40, 25), Qt::LeftButton,
              Qt::NoButton);
    c.window->hide();
  }
  StopApp();
  SetLaterWindowFactory(previous);
}

TEST_F(ShowMonitoringTest, ProgramWindowsInTheMainView) {
  ProgramWindowFactory factory;
  LaterWindowFactory *previous = SetLaterWindowFactory(&factory);
  ProfileWriteInt(QStringLiteral("ShowProgDlg"), QStringLiteral("monitoring"), 0);
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();

  auto *notice = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible());
  EXPECT_FALSE(notice->showFlag);  // from the profile
  EXPECT_FALSE(view->IsCommandChecked(32791));
  view->OnCommand(32791);
  EXPECT_TRUE(notice->showFlag);
  EXPECT_TRUE(view->IsCommandChecked(32791));
  EXPECT_EQ(ProfileGetInt(QStringLiteral("ShowProgDlg"), QStringLiteral("monitoring"), 0), 1);
  view->ShowMonitoringStep(LoadResString(StrId::kSendingCurrentValues));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->Text(), LoadResString(StrId::kSendingCurrentValues));
  view->HideMonitoringNotice();
  EXPECT_FALSE(notice->isVisible());

  // Monitor windows per group, with the schedule's interval and next time.
  ASSERT_EQ(view->MonitorWindows().size(), 2u);
  for (const auto &[index, window] : view->MonitorWindows()) {
    auto *monitor = dynamic_cast<ProgramMonitorWindow *>(window.get());
    ASSERT_NE(monitor, nullptr);
    ASSERT_NE(monitor->Monitor(), nullptr);
    EXPECT_EQ(monitor->Window(), monitor->Monitor());
  }
  ASSERT_NE(view->WarningDialog(), nullptr);
  EXPECT_NE(view->WarningDialog()->Window(), nullptr);
  ASSERT_NE(BatteryInfoView(), nullptr);
  EXPECT_NE(BatteryInfoView()->Window(), nullptr);

  StopApp();
  EXPECT_EQ(BatteryInfoView(), nullptr);
  SetLaterWindowFactory(previous);
}

// Whether `widget` is `window` or lies in it.
bool InWindow(const QWidget *widget, const QWidget *window) {
  return widget != nullptr && widget->window() == window;
}

// A pass shows the notice while the user works in the main window: the keyboard stays where it
// was (a window system that activates every window it shows, as this platform and some Wayland
// compositors do, may still make the notice the active window, but nothing in it takes keys),
// keys typed then never hide it, and an open menu stays open.
TEST_F(ShowMonitoringTest, APassShowingTheNoticeLeavesTheKeyboardAndAnOpenMenuAlone) {
  ProgramWindowFactory factory;
  LaterWindowFactory *previous = SetLaterWindowFactory(&factory);
  WriteSampleSettings();
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CMainFrame *frame = app.MainFrame();
  CQz800wMngView *view = app.MainView();
  auto *notice = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  ASSERT_NE(notice, nullptr);
  QApplication::setActiveWindow(frame);
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  QWidget *typing = frame->focusWidget();
  ASSERT_NE(typing, nullptr);

  const auto pass = [&] {
    view->ShowMonitoringStep(LoadResString(StrId::kMonitoringRunning));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
    QCoreApplication::processEvents();
  };
  pass();
  EXPECT_EQ(frame->focusWidget(), typing);
  EXPECT_FALSE(InWindow(QApplication::focusWidget(), notice));
  EXPECT_FALSE(notice->HideButton()->hasFocus());
  EXPECT_FALSE(notice->HideButton()->isDefault());
  // Keys typed while it is shown, to whichever window has the keyboard.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    QWindow *target = QGuiApplication::focusWindow();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->showFlag);
  }
  view->HideMonitoringNotice();

  // A menu of the main window is open when the next pass shows the notice.
  QMenu *menu = frame->menuBar()->findChildren<QMenu *>().value(0);
  ASSERT_NE(menu, nullptr);
  menu->popup(frame->mapToGlobal(QPoint(10, 30)));
  ASSERT_TRUE(test::WaitUntil([menu] { return menu->isVisible(); }, std::chrono::seconds(5),
                              test::kTestClockStands));
  pass();
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(QApplication::activePopupWidget(), menu);
  menu->hide();
  view->HideMonitoringNotice();

  // The mouse still hides it for the rest of the run.
  pass();
  QTest::mouseClick(notice->HideButton(), Qt::LeftButton);
  EXPECT_FALSE(notice->isVisible());
  EXPECT_FALSE(notice->showFlag);
  StopApp();
  SetLaterWindowFactory(previous);
}

}  // namespace
}  // namespace qz::testing
