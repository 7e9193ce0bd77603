// The monitoring notice: its hide button, its drag by the text, and the main view's use of it.
#include "app/showmonitoring.h"
#include "app/laterwindows_program.h"
#include "app/mainview.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "monitor/ui/monitorwin.h"
#include "tests/app/app_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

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

}  // namespace
}  // namespace qz::testing
