// The main view's menu commands and context menus in the running program: their dialogs, the
// pause of the patrol against the simulator, the monitor windows and the unit selection.
#include "app/aboutdlg.h"
#include "app/commands.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/modalrunner.h"
#include "app/monpass.h"
#include "app/patrol.h"
#include "app/patrolactions.h"
#include "common/commbusy.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "download/ui/autodlschedule.h"
#include "download/ui/datadlhikari.h"
#include "download/ui/datadlusb.h"
#include "download/ui/datadownload.h"
#include "download/ui/logdlg.h"
#include "model/prmbase.h"
#include "monitor/ui/graphsettings.h"
#include "monitor/ui/monhost.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/selformonitoringgraph.h"
#include "monitor/ui/warnsoundsettings.h"
#include "protocol/cmdbase.h"
#include "tests/app/app_fixture.h"
#include "tests/common/wait_until.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <functional>
#include <optional>
#include <set>
#include <typeindex>

namespace qz::testing {
namespace {

// Items of the sample tree: 0 base, 1 LAB, 2 PULSE, 3 OFFICE, 4 relay, 5 STORE, 6 ROOM1,
// 7 LIGHT.
constexpr int kBase = 0;
constexpr int kLab = 1;
constexpr int kPulse = 2;
constexpr int kOffice = 3;
constexpr int kRelay = 4;
constexpr int kStore = 5;
constexpr int kRoom1 = 6;
constexpr int kLight = 7;

// Assigns the text's item bytes to `key` through the map's `operator[]`, so an existing entry is
// overwritten and a missing one is added.
void SetItem(const std::shared_ptr<CmdBase> &cmd, const char *key, const char *value) {
  cmd->paramMap[key] = TextToItemBytes(value);
}

// Warning and current-value monitoring on or off, with a 60-second interval.
std::function<void(PrmBase &)> Monitoring(bool on) {
  // The flag is captured by value, so the returned function can be handed to `WriteSampleSettings`
  // and run later. `ENABLE` gets the same value on both the warning and the current-value
  // parameters, while `INT` and `MonitorInterval` are written the same whether monitoring is on or
  // off.
  return [on](PrmBase &p) {
    SetItem(p.GetWARP(), "ENABLE", on ? "1" : "0");
    SetItem(p.GetCURP(), "ENABLE", on ? "1" : "0");
    SetItem(p.GetCURP(), "INT", "1");
    SetItem(p.GetQZ800Prm(), "MonitorInterval", "60");
  };
}

// The view's schedule as the monitoring pass sees it.
class ViewSchedule : public MonitoringSchedule {
 public:
  // Holds a reference to the view's schedule, so it must not outlive it. `SimulatorPatrol` keeps
  // it only for the length of one monitoring pass.
  explicit ViewSchedule(CScheduleManage &schedule) : schedule_(schedule) {}
  // Current values are never reported due and their advance does nothing. Only the next monitoring
  // time and the reset of the warning time reach the view's schedule.
  bool IsCurrentValuesDue() const override { return false; }
  void AdvanceCurrentValuesTime() override {}
  std::int64_t NextMonitoringTime() const override { return schedule_.nextMonitoringTime; }
  // Writes straight into the view's schedule, so the reset shows in `Seen(view_, ScheduleOf)`
  // afterwards.
  void ClearWarningInformationTime() override { schedule_.warningInfoTime = 0; }

 private:
  CScheduleManage &schedule_;
};

// The monitoring pass against the simulator; the warning fetch only clears its time.
class SimulatorPatrol : public PatrolActions {
 public:
  // Records the test clock's second before the pass starts, so cases can count passes and check
  // when each ran. The context is built from the host's current patrol config and tree items on
  // every call.
  Task<> RunMonitoringPass(Patrol &patrol) override {
    passes.push_back(NowSeconds());
    PrmNetConfig config = patrol.Host().PatrolConfig();
    MonitoringContext context{ScanContext{config, patrol.Host().PatrolTreeItems()}};
    // A local of the coroutine, so it stays alive across the `co_await` below until the pass ends.
    ViewSchedule schedule(*patrol.Schedule());
    context.schedule = &schedule;
    // The pass itself is the program's own, so it talks to the simulator and leaves entries in
    // `Simulator()->RequestLog()`.
    co_await qz::RunMonitoringPass(context);
  }
  // Only counts and clears the warning time. No request reaches the simulator, so the request log
  // reflects monitoring passes alone.
  Task<> FetchWarningInformation(Patrol &patrol) override {
    ++fetches;
    patrol.Schedule()->warningInfoTime = 0;
    co_return;
  }
  // Does nothing, so starting the app sends no link check of its own.
  void CheckBaseUnitLinkAtStart(CQz800wMngView &) override {}

  // One entry per pass, in run order, each the second on the test clock at which the pass began.
  std::vector<std::int64_t> passes;
  int fetches = 0;
};

// Makes the program's monitor windows, except for the group item `skip`.
class MonitorWindowsExcept : public ProgramWindowFactory {
 public:
  // Returning null for the `skip` index leaves that group without a monitor window. With the
  // default of -1 no item index matches, so every window is made by the program's factory.
  std::unique_ptr<MonitorWindow> CreateMonitorWindow(
      QWidget *view, const std::shared_ptr<const MonitorNetwork> &network, int itemIndex) override {
    if (itemIndex == skip) return nullptr;
    return ProgramWindowFactory::CreateMonitorWindow(view, network, itemIndex);
  }
  int skip = -1;
};

class MenusTest : public AppFixture {
 protected:
  // The simulator runs before the hooks are swapped in. The previous patrol actions and window
  // factory are kept so `TearDown` can put them back.
  void SetUp() override {
    AppFixture::SetUp();
    StartSimulator();
    previousActions_ = SetPatrolActions(&patrol_);
    previousFactory_ = SetLaterWindowFactory(&windows_);
  }
  // The app is stopped first, while `patrol_` and `windows_` are still installed, and then the
  // hooks are restored in the reverse order of `SetUp`. The busy flag is cleared because a case
  // can leave it set when an assertion returns early between `SetCommBusy(true)` and
  // `SetCommBusy(false)`.
  void TearDown() override {
    StopApp();
    SetLaterWindowFactory(previousFactory_);
    SetPatrolActions(previousActions_);
    SetCommBusy(false);
    AppFixture::TearDown();
  }

  // Writes the sample settings with monitoring on or off, starts the app shown or hidden, and
  // keeps the frame and view for the case. Must run before any helper that uses `view_`.
  CMainFrame *Start(bool monitoring = true, bool show = true) {
    WriteSampleSettings(Monitoring(monitoring));
    CQz800wMngApp &app = StartApp(show);
    frame_ = app.MainFrame();
    view_ = app.MainView();
    // The ticks are the cases' own, on the test clock.
    StopPatrolTicks(view_);
    return frame_;
  }

  // Turns one of the `k...` indexes into its tree widget item through the item's `treeHandle`. The
  // index must lie within `TreeItems()`.
  QTreeWidgetItem *Item(int index) const {
    return view_->TreeWidgetItem(view_->TreeItems()[static_cast<std::size_t>(index)].treeHandle);
  }
  // A point on the item's icon, in the tree's viewport.
  QPoint OnIcon(int index) const {
    // Six pixels in from the item's left edge at its vertical centre. For a rect at left 40, top
    // 20, height 18, the bottom is 37, so the point is (46, 28).
    const QRect r = view_->Tree()->visualItemRect(Item(index));
    return QPoint(r.left() + 6, r.center().y());
  }
  // Used for the cases that hand `ContextTargetOf` and `OnContextMenu` a screen position rather
  // than a viewport one.
  QPoint Global(const QPoint &viewportPoint) const {
    return view_->Tree()->viewport()->mapToGlobal(viewportPoint);
  }
  // Selects the items as clicks would: the first alone, the others with Ctrl.
  void Select(const std::vector<int> &indexes) {
    // The first click has no modifier and so replaces the selection; each later click adds to it
    // with Ctrl. An empty list clicks nothing and leaves the selection as it was.
    bool first = true;
    for (int i : indexes) {
      const QRect r = view_->Tree()->visualItemRect(Item(i));
      QTest::mouseClick(view_->Tree()->viewport(), Qt::LeftButton,
                        first ? Qt::NoModifier : Qt::ControlModifier,
                        QPoint(r.left() + 6, r.center().y()));
      first = false;
    }
  }
  // A right click as the window system delivers it: press, release, then the menu request.
  void RightClick(QWidget *widget, const QPoint &at) {
    // A synthetic mouse click does not itself produce a context-menu request, so one is sent after
    // the press and release. This way any selection change on the press happens before the menu
    // opens.
    QTest::mouseClick(widget, Qt::RightButton, Qt::NoModifier, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
  }
  // Flushing deferred deletions destroys any object queued with `deleteLater` before the next case
  // looks for an open menu.
  void CloseMenu() {
    if (QMenu *menu = view_->OpenContextMenu()) menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Gives an empty string when no menu is open, which is what the cases expecting no menu compare
  // against.
  QString OpenMenuName() const {
    QMenu *menu = view_->OpenContextMenu();
    return menu ? menu->objectName() : QString();
  }

  // Every modal dialog: its class is kept and `answer` decides (Cancel when empty).
  std::vector<std::type_index> opened_;
  // Chooses each dialog's result. When it is empty, the runner rejects the dialog as Cancel would.
  std::function<int(QDialog &)> answer_;
  // `opened_` and `answer_` are declared above this member, so they are built before the lambda
  // can use them. `typeid` on the `QDialog` reference yields the dialog's dynamic class, which the
  // cases compare against.
  ScopedModalRunner runner_{[this](QDialog &dialog) {
    opened_.emplace_back(typeid(dialog));
    return answer_ ? answer_(dialog) : int(QDialog::Rejected);
  }};

  // Installed as the app's hooks in `SetUp`. They outlive the app because `TearDown` stops it
  // before the fixture's members are destroyed.
  SimulatorPatrol patrol_;
  MonitorWindowsExcept windows_;
  PatrolActions *previousActions_ = nullptr;
  LaterWindowFactory *previousFactory_ = nullptr;
  CMainFrame *frame_ = nullptr;
  CQz800wMngView *view_ = nullptr;
};

// Targets seen below: 1 for the base unit, 2 for a group, 3 for a remote unit, 0 for free tree
// space and the detail lists, and -1 for a relay or a widget other than the tree and lists. Only
// targets 0 and 3 open a menu.
TEST_F(MenusTest, ContextTargetOfTable) {
  Start();
  QTreeWidget *tree = view_->Tree();
  struct Case {
    const char *what;
    QWidget *window;
    QPoint point;
    int target;
  };
  // LIGHT is the last item, so points below it or beside its text fall on empty tree space.
  const QRect last = tree->visualItemRect(Item(kLight));
  const Case cases[] = {
      {"base unit", tree, Global(OnIcon(kBase)), 1},
      {"group LAB", tree, Global(OnIcon(kLab)), 2},
      {"group OFFICE", tree, Global(OnIcon(kOffice)), 2},
      {"relay", tree, Global(OnIcon(kRelay)), -1},
      {"remote unit PULSE", tree, Global(OnIcon(kPulse)), 3},
      {"remote unit behind the relay", tree, Global(OnIcon(kStore)), 3},
      {"remote unit LIGHT", tree, Global(OnIcon(kLight)), 3},
      {"tree space below the items", tree, Global(QPoint(last.left() + 6, last.bottom() + 30)), 0},
      {"right of an item's text", tree, Global(QPoint(last.right() - 2, last.center().y())), 0},
      {"the indentation left of an item", tree, Global(QPoint(last.left() - 8, last.center().y())),
       0},
      {"keyboard on the tree", tree, QPoint(-1, -1), 0},
      {"base-unit list", view_->List(CQz800wMngView::kBaseList), QPoint(300, 300), 0},
      {"group list", view_->List(CQz800wMngView::kGroupList), QPoint(300, 300), 0},
      {"relay list", view_->List(CQz800wMngView::kRelayList), QPoint(300, 300), 0},
      {"remote-unit list", view_->List(CQz800wMngView::kRemoteList), QPoint(-1, -1), 0},
      {"another window", frame_, QPoint(10, 10), -1},
      {"the view itself", view_, QPoint(10, 10), -1},
  };
  // Each case checks the target, opens the menu through the same entry point the view uses, and
  // closes it again, so no menu is left open for the next case.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(view_->ContextTargetOf(c.window, c.point), c.target);
    view_->OnContextMenu(c.window, c.point);
    // Target 0 opens `menu334`, target 3 opens `menu336`, and every other target opens none, shown
    // as an empty name.
    const QString menu = c.target == 0   ? QStringLiteral("menu334")
                         : c.target == 3 ? QStringLiteral("menu336")
                                         : QString();
    EXPECT_EQ(OpenMenuName(), menu);
    CloseMenu();
  }
}

TEST_F(MenusTest, MenusHoldTheirItemsAndTheKeyboardPlacesThemAtTheCorner) {
  Start();
  // The context-menu key while the tree has the focus.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(30, 30),
                        view_->Tree()->mapToGlobal(QPoint(30, 30)));
  QApplication::sendEvent(view_->Tree(), &key);
  // The keyboard event carried the point (30, 30), yet the menu is expected five pixels in from
  // the view's top left and owned by the frame.
  QMenu *menu = view_->OpenContextMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), QStringLiteral("menu334"));
  EXPECT_EQ(menu->pos(), view_->mapToGlobal(QPoint(5, 5)));
  EXPECT_EQ(menu->parentWidget(), frame_);
  QStringList texts;
  // Separators are recorded as "-" so the expected list also fixes where they sit.
  for (QAction *action : menu->actions()) {
    texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // The graph viewers are enabled only where they are installed (the frame's test).
    const int id = action->data().toInt();
    // These two commands' enabled state depends on the viewers being installed, so it is not
    // checked here.
    if (id != kCmdHeatPlot && id != kCmdMultiPlot) {
      EXPECT_TRUE(action->isEnabled());
    }
  }
  EXPECT_EQ(texts,
            (QStringList{
                QStringLiteral("温度・湿度グラフ(&G)"), QStringLiteral("マルチスケールグラフ(&U)"),
                QStringLiteral("-"), QStringLiteral("自動吸い上げ予定(&A)..."),
                QStringLiteral("自動吸い上げログ(&L)..."), QStringLiteral("-"),
                QStringLiteral("現在値モニタ(&M)..."), QStringLiteral("-"),
                QStringLiteral("タスクトレイに格納(&T)"), QStringLiteral("ツリーを全て拡張(&E)")}));
  CloseMenu();

  // The keyboard on a detail list opens the same menu at the same place.
  QTreeWidget *list = view_->List(CQz800wMngView::kBaseList);
  // The same event, with the tree's positions, is sent to a list. The menu still lands at the
  // view's corner, so its placement does not depend on the event's point.
  QApplication::sendEvent(list, &key);
  ASSERT_NE(view_->OpenContextMenu(), nullptr);
  EXPECT_EQ(view_->OpenContextMenu()->objectName(), QStringLiteral("menu334"));
  EXPECT_EQ(view_->OpenContextMenu()->pos(), view_->mapToGlobal(QPoint(5, 5)));
  CloseMenu();
}

// The main window with a context menu drawn where it opened.
QImage WithMenu(QWidget *frame, QMenu *menu) {
  // A popup menu is a separate window and is absent from the frame's grab. It is painted at its
  // global position minus the frame's global origin: a menu at (400, 300) over a frame at (100,
  // 80) lands at (300, 220).
  QImage image = frame->grab().toImage();
  QPainter painter(&image);
  painter.drawImage(menu->pos() - frame->mapToGlobal(QPoint(0, 0)), menu->grab().toImage());
  return image;
}

void SaveImage(const QImage &image, const QString &name) {
  // The folder is under the build directory. `mkpath` also succeeds when the folder already
  // exists.
  const QString folder = QStringLiteral(QZ_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
  EXPECT_TRUE(IsDrawn(image)) << name.toStdString();
}

TEST_F(MenusTest, RightClickOnAUnitKeepsTheSelectionAndItsMenuActsOnIt) {
  Start();
  // A fixed size keeps the saved screenshots alike from run to run.
  frame_->resize(760, 460);
  Select({kRoom1, kLight});
  ASSERT_EQ(view_->SelectedIndexes(), (std::vector<int>{kRoom1, kLight}));

  // PULSE is not among the selected units. The click must leave the selection at ROOM1 and LIGHT
  // while still opening the unit menu.
  RightClick(view_->Tree()->viewport(), OnIcon(kPulse));
  EXPECT_EQ(view_->SelectedIndexes(), (std::vector<int>{kRoom1, kLight}));
  QMenu *menu = view_->OpenContextMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->objectName(), QStringLiteral("menu336"));
  SaveImage(WithMenu(frame_, menu), QStringLiteral("menus_unit_context_menu"));
  QStringList texts;
  for (QAction *action : menu->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("記録データ吸い上げ(無線通信)(&D)..."),
                                QStringLiteral("記録データ吸い上げ(光通信)(&O)..."),
                                QStringLiteral("記録データ吸い上げ(USB通信)(&U)...")}));

  // The radio download opens for the two units selected before the click.
  int rows = -1;
  // `rows` is captured by reference and read only when the download dialog is the one shown.
  answer_ = [&](QDialog &dialog) {
    if (auto *download = dynamic_cast<CDataDownload *>(&dialog)) rows = download->RowCount();
    return int(QDialog::Rejected);
  };
  // The action is looked up by its object name among the menu's children.
  QAction *radio = menu->findChild<QAction *>(QStringLiteral("cmd32782"));
  ASSERT_NE(radio, nullptr);
  // The popup is hidden before the command runs, so the dialog opens with no menu showing.
  menu->hide();
  radio->trigger();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], std::type_index(typeid(CDataDownload)));
  // Two rows: the command works on the selection made before the right click, not on PULSE, which
  // was clicked.
  EXPECT_EQ(rows, 2);
  CloseMenu();

  // Base unit, group and relay items show no menu; the tree's free space shows menu 334.
  for (int index : {kBase, kOffice, kRelay}) {
    RightClick(view_->Tree()->viewport(), OnIcon(index));
    EXPECT_EQ(view_->OpenContextMenu(), nullptr) << index;
  }
  const QRect last = view_->Tree()->visualItemRect(Item(kLight));
  // Forty pixels below the last item's bottom is free tree space, and it must not clear the
  // selection.
  RightClick(view_->Tree()->viewport(), QPoint(last.left() + 20, last.bottom() + 40));
  ASSERT_NE(view_->OpenContextMenu(), nullptr);
  EXPECT_EQ(OpenMenuName(), QStringLiteral("menu334"));
  SaveImage(WithMenu(frame_, view_->OpenContextMenu()), QStringLiteral("menus_tree_context_menu"));
  EXPECT_EQ(view_->SelectedIndexes(), (std::vector<int>{kRoom1, kLight}));
  CloseMenu();

  // A right click on the visible detail list shows menu 334 as well.
  QTreeWidget *list = view_->List(view_->VisibleList());
  // A point near the top left of whichever detail list is visible.
  RightClick(list->viewport(), QPoint(20, 20));
  EXPECT_EQ(OpenMenuName(), QStringLiteral("menu334"));
  CloseMenu();
}

TEST_F(MenusTest, PauseStopsTheBaseUnitTrafficAndTheOverduePassRunsOnResume) {
  Start(true, false);
  // Advances the test clock one second at a time and lets the view tick each second, as its timer
  // would, so due times are crossed in order.
  const auto tick = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.Advance(1);
      TickAndFinish(view_);
    }
  };
  // Start-up: the warning fetch after 55 s, the first pass at 60 s.
  tick(60);
  ASSERT_EQ(patrol_.fetches, 1);
  ASSERT_EQ(patrol_.passes.size(), 1u);
  // The first pass ran the program's monitoring against the simulator, so requests were logged.
  EXPECT_FALSE(Simulator()->RequestLog().empty());
  // Five more seconds go by, and then the log is emptied, so it holds only traffic sent after this
  // point.
  tick(5);
  Simulator()->ClearRequestLog();

  QAction *pause = frame_->CommandAction(kCmdPausePatrol);
  ASSERT_NE(pause, nullptr);
  ASSERT_TRUE(pause->isCheckable());
  EXPECT_FALSE(pause->isChecked());
  messageBoxes_.shown.clear();
  // Pausing shows one information message, and the action becomes checked while staying enabled,
  // so the same command can resume.
  ASSERT_TRUE(frame_->OnCommand(kCmdPausePatrol));
  SyncWithPatrol(view_);
  ASSERT_EQ(messageBoxes_.shown.size(), 1u);
  EXPECT_EQ(messageBoxes_.shown[0].text, LoadResString(StrId::kPatrolStopped));
  EXPECT_EQ(messageBoxes_.shown[0].icon, MsgIcon::kInformation);
  EXPECT_TRUE(pause->isChecked());
  EXPECT_TRUE(pause->isEnabled());

  // Paused: the pass due at 120 s and the later ones do not run, and nothing reaches the base.
  const std::int64_t due = Seen(view_, ScheduleOf).nextMonitoringTime;
  tick(200);
  EXPECT_EQ(patrol_.passes.size(), 1u);
  EXPECT_TRUE(Simulator()->RequestLog().empty());
  EXPECT_LT(due, NowSeconds());

  // The same command resumes the patrol, with its own message, and unchecks the action.
  ASSERT_TRUE(frame_->OnCommand(kCmdPausePatrol));
  ASSERT_EQ(messageBoxes_.shown.size(), 2u);
  EXPECT_EQ(messageBoxes_.shown[1].text, LoadResString(StrId::kPatrolStarted));
  EXPECT_EQ(messageBoxes_.shown[1].icon, MsgIcon::kInformation);
  EXPECT_FALSE(pause->isChecked());

  // The first tick after the resume runs the overdue pass, which talks to the base unit.
  const std::int64_t resumed = NowSeconds();
  tick(1);
  ASSERT_EQ(patrol_.passes.size(), 2u);
  EXPECT_EQ(patrol_.passes[1], resumed + 1);
  EXPECT_FALSE(Simulator()->RequestLog().empty());
}

// The desktop is 1024 by 768 and the gap between windows is 8 px. A second copy of r moves down to
// y 308 (100 + 200 + 8), and a third moves right to x 408 (100 + 300 + 8).
TEST_F(MenusTest, CascadedRectTable) {
  const QSize desktop(1024, 768);
  const QRect r(100, 100, 300, 200);
  // A monitor window as large as the program's at ratio 1: two of them have no room apart.
  const QRect large(0, 0, 744, 453);
  struct Case {
    const char *what;
    std::vector<QRect> placed;
    QRect rect;
    QRect expected;
  };
  // Off the desktop, (900, 700) is pulled back to (1024 − 300, 768 − 200) = (724, 568). With no
  // room, the large window goes to (1024 − 744, 768 − 453) = (280, 315), the desktop's lower
  // right.
  const Case cases[] = {
      {"first window", {}, r, r},
      {"apart from the one before", {QRect(500, 500, 300, 200)}, r, r},
      {"second on the first: the nearest free place", {r}, r, r.translated(0, 208)},
      {"partly on the one before", {QRect(0, 0, 300, 200)}, r, QRect(100, 208, 300, 200)},
      {"third on the first, beside the second", {r, r.translated(0, 208)}, r, r.translated(308, 0)},
      {"the list's order does not count", {r.translated(0, 208), r}, r, r.translated(308, 0)},
      {"partly off the desktop", {}, QRect(900, 700, 300, 200), QRect(724, 568, 300, 200)},
      // No room apart: the second covers only the first's lower right corner, so that the
      // first's name and buttons (at its top left) stay in view.
      {"no room: where it covers least", {large}, large, QRect(280, 315, 744, 453)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CascadedRect(c.placed, c.rect, desktop), c.expected);
  }
}

TEST_F(MenusTest, WindowsOpenedAtOnePlaceDoNotCoverEachOther) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  std::vector<std::unique_ptr<QWidget>> windows;
  for (int i = 0; i < 3; ++i) {
    // Frameless windows have no frame, so each recorded rect equals the window's geometry.
    windows.push_back(std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint));
    windows.back()->setGeometry(10, 20, 200, 150);
  }
  std::vector<QRect> placed;
  // Each call moves the window and appends its new rect, so later windows avoid every earlier one.
  for (auto &w : windows) CascadeMonitorWindow(placed, w.get());
  EXPECT_EQ(windows[0]->pos(), QPoint(10, 20));
  ASSERT_EQ(placed.size(), 3u);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(i);
    // The recorded rect must match where the window actually went, with its size unchanged.
    EXPECT_EQ(placed[i], QRect(windows[i]->pos(), QSize(200, 150)));
    EXPECT_TRUE(area.contains(placed[i]));
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(placed[i].intersects(placed[j])) << j;
    }
  }

  // Windows partly off the screen come wholly onto it, still apart.
  placed.clear();
  for (auto &w : windows) {
    // Starting at `area.right()` − 100, a 200-pixel-wide window extends 100 pixels past the right
    // edge of the available area.
    w->setGeometry(area.right() - 100, 20, 200, 150);
    CascadeMonitorWindow(placed, w.get());
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(area.contains(placed[i]));
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(placed[i].intersects(placed[j])) << j;
    }
  }
  // `QRect::right()` is left + width − 1, so x = `area.right()` + 1 − 200 puts the first window
  // flush with the area's right edge. Its y stays at 20.
  EXPECT_EQ(placed[0].topLeft(), QPoint(area.right() + 1 - 200, 20));
}

TEST_F(MenusTest, ShowMonitorWindowsCascadesShowsAndPullsTheFirstPass) {
  Start(true, false);
  // One monitor window per group, LAB and OFFICE.
  ASSERT_EQ(view_->MonitorWindows().size(), 2u);
  std::vector<QWidget *> windows;
  for (const auto &[index, window] : view_->MonitorWindows()) {
    windows.push_back(window->Window());
    // Both windows are given the same place, so the cascade has to move the second one.
    window->Window()->setGeometry(30, 30, 300, 200);
  }
  const auto schedule = [this] { return Seen(view_, ScheduleOf); };
  // Before the command, both the next pass and the warning fetch lie in the future.
  ASSERT_GT(schedule().nextMonitoringTime, NowSeconds());
  ASSERT_GT(schedule().warningInfoTime, NowSeconds());
  // Ten seconds later the command pulls both times to the present, without a message, and shows
  // the windows apart.
  clock_.Advance(10);
  ASSERT_TRUE(frame_->OnCommand(kCmdShowMonitorWindows));
  EXPECT_TRUE(messageBoxes_.shown.empty());
  EXPECT_TRUE(windows[0]->isVisible());
  EXPECT_TRUE(windows[1]->isVisible());
  EXPECT_EQ(windows[0]->pos(), QPoint(30, 30));
  EXPECT_FALSE(windows[1]->frameGeometry().intersects(windows[0]->frameGeometry()));
  EXPECT_EQ(schedule().nextMonitoringTime, NowSeconds());
  EXPECT_EQ(schedule().warningInfoTime, NowSeconds());

  // The next ticks: the warning fetch first, then the pass.
  clock_.Advance(1);
  TickAndFinish(view_);
  EXPECT_EQ(patrol_.fetches, 1);
  EXPECT_TRUE(patrol_.passes.empty());
  clock_.Advance(1);
  TickAndFinish(view_);
  ASSERT_EQ(patrol_.passes.size(), 1u);
  // kStartSeconds + 12 is the 10 seconds advanced before the command plus the two one-second
  // ticks.
  EXPECT_EQ(patrol_.passes[0], kStartSeconds + 12);

  // After a pass the command only shows the windows.
  OnPatrol(view_, [](Patrol &patrol) { patrol.SetFirstPassPending(false); });
  const std::int64_t next = schedule().nextMonitoringTime;
  for (QWidget *w : windows) w->hide();
  clock_.Advance(5);
  ASSERT_TRUE(frame_->OnCommand(kCmdShowMonitorWindows));
  EXPECT_EQ(schedule().nextMonitoringTime, next);
  EXPECT_TRUE(windows[0]->isVisible() && windows[1]->isVisible());
}

TEST_F(MenusTest, ShowMonitorWindowsWithoutMonitoringSaysSo) {
  // With both kinds of monitoring off, the command only reports it: no window is shown and the
  // next monitoring time stays where it was.
  Start(false, false);
  ASSERT_FALSE(view_->WarningMonitoringOn());
  ASSERT_FALSE(view_->CurrentMonitoringOn());
  const std::int64_t next = Seen(view_, ScheduleOf).nextMonitoringTime;
  ASSERT_TRUE(frame_->OnCommand(kCmdShowMonitorWindows));
  ASSERT_EQ(messageBoxes_.shown.size(), 1u);
  EXPECT_EQ(messageBoxes_.shown[0].text, LoadResString(StrId::kNoMonitoring));
  EXPECT_EQ(messageBoxes_.shown[0].icon, MsgIcon::kInformation);
  for (const auto &[index, window] : view_->MonitorWindows()) {
    EXPECT_FALSE(window->Window()->isVisible());
  }
  EXPECT_EQ(Seen(view_, ScheduleOf).nextMonitoringTime, next);
}

TEST_F(MenusTest, UnitSelectionRebuildsOnlyItsGroupsWindow) {
  struct Case {
    const char *what;
    int current;
    bool accept;
    int skip;   // the group without a monitor window
    int group;  // the group that becomes current; -1: no dialog
    bool rebuilt;
  };
  // A remote unit selects its own group, and a relay or the base unit selects the first group,
  // LAB. Cancel still moves the current item but rebuilds nothing, and a group whose window the
  // factory withheld is not rebuilt either.
  const Case cases[] = {
      {"remote unit", kRoom1, true, -1, kOffice, true},
      {"remote unit behind a relay", kStore, true, -1, kOffice, true},
      {"group", kLab, true, -1, kLab, true},
      {"relay: the first group", kRelay, true, -1, kLab, true},
      {"base unit: the first group", kBase, true, -1, kLab, true},
      {"cancelled", kPulse, false, -1, kLab, false},
      {"group without a window", kRoom1, true, kOffice, kOffice, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Set before `Start`, so the factory withholds that group's window from the first build on.
    windows_.skip = c.skip;
    Start(true, false);
    view_->Tree()->setCurrentItem(Item(c.current));
    for (const auto &[index, window] : view_->MonitorWindows()) {
      // A dynamic property marks every existing window. A rebuilt window is a new object without
      // it, so `property("before")` reads false.
      window->Window()->setProperty("before", true);
    }
    const std::size_t windowCount = view_->MonitorWindows().size();
    opened_.clear();
    answer_ = [&](QDialog &) { return int(c.accept ? QDialog::Accepted : QDialog::Rejected); };
    // Milliseconds on the test clock, used to measure the delay between closing and deleting a
    // window.
    const std::int64_t startMs = NowMilliseconds();
    ASSERT_TRUE(frame_->OnCommand(kCmdSelectMonitorUnits));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], std::type_index(typeid(SelForMonitoringGraph)));
    EXPECT_EQ(view_->Tree()->currentItem(), Item(c.group));
    EXPECT_EQ(view_->SelectedIndexes(), std::vector<int>{c.group});
    EXPECT_EQ(view_->VisibleList(), CQz800wMngView::kGroupList);
    EXPECT_EQ(view_->MonitorWindows().size(), windowCount);
    for (const auto &[index, window] : view_->MonitorWindows()) {
      const bool renewed = !window->Window()->property("before").toBool();
      // Only the window of the group that became current is renewed, and only in the cases that
      // rebuild. The number of windows stays the same.
      EXPECT_EQ(renewed, c.rebuilt && index == c.group) << index;
      EXPECT_EQ(window->ItemIndex(), index);
      EXPECT_NE(dynamic_cast<CMonitorWin *>(window->Window()), nullptr);
    }
    // The half-second pause between closing and deleting runs on the test clock.
    EXPECT_EQ(NowMilliseconds() - startMs, c.rebuilt ? 500 : 0);
    // Each case starts its own app, so the previous one is stopped here.
    StopApp();
  }
}

TEST_F(MenusTest, UnitSelectionWhileBusyIsRefused) {
  Start(true, false);
  view_->Tree()->setCurrentItem(Item(kRoom1));
  // The busy flag is set only for the command itself, so the refusal message is the only effect.
  SetCommBusy(true);
  ASSERT_TRUE(frame_->OnCommand(kCmdSelectMonitorUnits));
  SetCommBusy(false);
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(MessageShown(StrId::kCommunicating));
  // The first group became current before the check refused.
  EXPECT_EQ(view_->Tree()->currentItem(), Item(kLab));
}

TEST_F(MenusTest, GraphSettingsAppliedToEveryWindowOnOk) {
  Start(true, false);
  // One total per window in map order. It is -1 for a window that is not a `CMonitorWin`, which
  // would fail the comparisons below.
  const auto rowHeights = [&] {
    std::vector<int> totals;
    for (const auto &[index, window] : view_->MonitorWindows()) {
      auto *monitor = dynamic_cast<CMonitorWin *>(window->Window());
      totals.push_back(monitor ? monitor->Host()->Splitter(0)->TotalHeight() : -1);
    }
    return totals;
  };
  const std::vector<int> before = rowHeights();
  // LAB has one row, OFFICE four (STORE, ROOM1 and LIGHT's two numbers).
  ASSERT_EQ(before.size(), 2u);
  // Fills in the fields and presses OK programmatically, returning whatever result `OnOK` left on
  // the dialog.
  answer_ = [](QDialog &dialog) {
    auto *settings = dynamic_cast<CMonitoringGraphSettings *>(&dialog);
    if (settings == nullptr) return int(QDialog::Rejected);
    settings->HeightEdit()->setText(QStringLiteral("60"));
    settings->TermEdit()->setText(QStringLiteral("24"));
    settings->OnOK();
    return settings->result();
  };
  ASSERT_TRUE(frame_->OnCommand(kCmdGraphSettings));
  ASSERT_EQ(opened_.size(), 1u);
  // The accepted height is written to the monitoring section of the profile.
  EXPECT_EQ(ProfileGetInt(QLatin1String(kProfileMonitoring), QStringLiteral("gview_height"), 0),
            60);
  const std::vector<int> after = rowHeights();
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_NE(after[i], before[i]) << i;
    // Every window's total must change and come out as a multiple of 67.
    EXPECT_EQ(after[i] % (60 + 7), 0) << i;
  }

  // Cancel applies nothing.
  ProfileWriteInt(QLatin1String(kProfileMonitoring), QStringLiteral("gview_height"), 90);
  answer_ = nullptr;
  ASSERT_TRUE(frame_->OnCommand(kCmdGraphSettings));
  EXPECT_EQ(rowHeights(), after);
}

TEST_F(MenusTest, EveryMenuItemIsEnabledAndEachCommandOpensItsDialog) {
  Start(true, true);
  // Every item of the menu bar is enabled after the menus' update, but those of the program
  // folder's programs and help files, enabled as they are installed (the frame's test).
  frame_->UpdateCommandStates();
  const std::set<int> folderCommands = {kCmdHeatPlot, kCmdMultiPlot, kCmdConfigDesk, kCmdHelpTopics,
                                        kCmdOperationGuide};
  // Every top-level entry of the menu bar is taken to carry a menu.
  for (QAction *top : frame_->menuBar()->actions()) {
    for (QAction *action : top->menu()->actions()) {
      if (action->isSeparator() || folderCommands.count(action->data().toInt()) != 0) continue;
      EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    }
  }
  // The tool and help menus as a user of this system sees them: the viewers, the settings
  // utility and the help files are not installed beside the test program.
  const QList<QAction *> menus = frame_->menuBar()->actions();
  // Entries 4 and 5 of the menu bar are the tool and help menus.
  for (const auto &[index, name] :
       {std::pair{4, "menus_tools_menu"}, std::pair{5, "menus_help_menu"}}) {
    QMenu *menu = menus.value(index)->menu();
    ASSERT_NE(menu, nullptr);
    // Popped up just below its menu-bar entry. The wait allows up to five seconds with the test
    // clock standing still.
    menu->popup(frame_->mapToGlobal(frame_->menuBar()->actionGeometry(menus[index]).bottomLeft()));
    ASSERT_TRUE(test::WaitUntil([menu] { return menu->isVisible(); }, std::chrono::seconds(5),
                                test::kTestClockStands));
    SaveImage(WithMenu(frame_, menu), QLatin1String(name));
    menu->close();
  }

  struct Case {
    const char *what;
    int command;
    std::vector<int> selection;
    std::type_index dialog;
    std::function<void(QDialog &)> check;
    std::optional<StrId> message;
  };
  const auto noCheck = [](QDialog &) {};
  // `typeid(void)` marks a case where no dialog may open. `message` names the one message box
  // expected, if any.
  const Case cases[] = {
      {"schedule list",
       kCmdAutoDlSchedule,
       {kBase},
       typeid(CAutoDlSchedule),
       noCheck,
       std::nullopt},
      {"log viewer", kCmdShowLog, {kBase}, typeid(CLogDlg), noCheck, std::nullopt},
      {"radio download",
       kCmdRadioDownload,
       {kRoom1, kLight, kPulse},
       typeid(CDataDownload),
       [](QDialog &d) { EXPECT_EQ(dynamic_cast<CDataDownload &>(d).RowCount(), 3); },
       std::nullopt},
      {"radio download refuses a group",
       kCmdRadioDownload,
       {kOffice, kRoom1},
       typeid(void),
       noCheck,
       StrId::kSelectRemoteUnitInTree},
      {"optical download, one unit",
       kCmdOpticalDownload,
       {kRoom1},
       typeid(CDataDlHikari),
       [](QDialog &d) {
         EXPECT_TRUE(dynamic_cast<CDataDlHikari &>(d).FileName().contains(QStringLiteral("ROOM1")));
       },
       std::nullopt},
      {"optical download, three units and a group",
       kCmdOpticalDownload,
       {kOffice, kStore, kRoom1, kLight},
       typeid(CDataDlHikari),
       [](QDialog &d) { EXPECT_TRUE(dynamic_cast<CDataDlHikari &>(d).FileName().isEmpty()); },
       std::nullopt},
      {"optical download without units",
       kCmdOpticalDownload,
       {kBase},
       typeid(CDataDlHikari),
       noCheck,
       std::nullopt},
      {"USB download",
       kCmdUsbDownload,
       {kLight},
       typeid(CDataDlUSB),
       [](QDialog &d) {
         EXPECT_TRUE(dynamic_cast<CDataDlUSB &>(d).FileName().contains(QStringLiteral("LIGHT")));
       },
       std::nullopt},
      {"graph settings",
       kCmdGraphSettings,
       {kBase},
       typeid(CMonitoringGraphSettings),
       noCheck,
       std::nullopt},
      {"unit selection",
       kCmdSelectMonitorUnits,
       {kLab},
       typeid(SelForMonitoringGraph),
       noCheck,
       std::nullopt},
      {"warning sound",
       kCmdWarnSoundSettings,
       {kBase},
       typeid(CWarnSoundSettings),
       noCheck,
       std::nullopt},
      {"about", kCmdAbout, {kBase}, typeid(CAboutDlg), noCheck, std::nullopt},
  };
  // Each case replaces the selection, clears what was recorded, and rejects the dialog after
  // running the case's check on it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Select(c.selection);
    opened_.clear();
    messageBoxes_.shown.clear();
    answer_ = [&](QDialog &dialog) {
      c.check(dialog);
      return int(QDialog::Rejected);
    };
    QAction *action = frame_->CommandAction(c.command);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());
    action->trigger();
    // A refused command must open no dialog, and an accepted one exactly the expected dialog.
    if (c.dialog == std::type_index(typeid(void))) {
      EXPECT_TRUE(opened_.empty());
    } else {
      ASSERT_EQ(opened_.size(), 1u);
      EXPECT_EQ(opened_[0], c.dialog);
    }
    if (c.message) {
      EXPECT_TRUE(MessageShown(*c.message));
    } else {
      EXPECT_TRUE(messageBoxes_.shown.empty());
    }
  }

  // The optical and USB downloads are refused while the link is busy.
  for (int command : {kCmdOpticalDownload, kCmdUsbDownload}) {
    opened_.clear();
    messageBoxes_.shown.clear();
    SetCommBusy(true);
    // The return value is not checked here: only the missing dialog and the busy message count.
    frame_->OnCommand(command);
    SetCommBusy(false);
    EXPECT_TRUE(opened_.empty()) << command;
    EXPECT_TRUE(MessageShown(StrId::kCommunicating)) << command;
  }
}

TEST_F(MenusTest, ShowWindowSwitchesWriteTheProfileAndActAtOnceDuringTheirRun) {
  Start(true, false);
  QAction *notice = frame_->CommandAction(kCmdToggleMonitoringNotice);
  QAction *progress = frame_->CommandAction(kCmdToggleAutoDlProgress);
  ASSERT_TRUE(notice && progress);
  // After the update, both switches start checked, as the sample profile leaves them.
  frame_->UpdateCommandStates();
  EXPECT_TRUE(notice->isChecked());
  EXPECT_TRUE(progress->isChecked());
  EXPECT_TRUE(progress->isEnabled());

  // Each toggle flips the check mark and writes 0 or 1 under `ShowProgDlg`. The default of -1
  // tells an unwritten key apart from either value.
  frame_->OnCommand(kCmdToggleAutoDlProgress);
  EXPECT_FALSE(progress->isChecked());
  EXPECT_FALSE(view_->AutoDownloadProgress()->showFlag);
  EXPECT_EQ(ProfileGetInt(QStringLiteral("ShowProgDlg"), QStringLiteral("autodl"), -1), 0);
  frame_->OnCommand(kCmdToggleAutoDlProgress);
  EXPECT_TRUE(progress->isChecked());
  EXPECT_EQ(ProfileGetInt(QStringLiteral("ShowProgDlg"), QStringLiteral("autodl"), -1), 1);

  // While a scan runs, the notice follows the switch at once.
  QWidget *window = view_->MonitoringNotice()->Window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isVisible());
  // Marks a monitoring scan as running, so the notice switch acts on the window at once.
  SetMonitoringRunning(true);
  frame_->OnCommand(kCmdToggleMonitoringNotice);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(notice->isChecked());
  EXPECT_EQ(ProfileGetInt(QStringLiteral("ShowProgDlg"), QStringLiteral("monitoring"), -1), 0);
  frame_->OnCommand(kCmdToggleMonitoringNotice);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(notice->isChecked());
  SetMonitoringRunning(false);
  // Outside a scan the switch only changes the setting.
  frame_->OnCommand(kCmdToggleMonitoringNotice);
  EXPECT_TRUE(window->isVisible());
  // Hides the notice that is still showing.
  view_->HideMonitoringNotice();
}

TEST_F(MenusTest, ExpandTreeExpandsEveryItemWithChildren) {
  Start(true, false);
  // Every item is collapsed first, so the command alone has to expand the base, LAB, OFFICE and
  // the relay.
  for (int i = 0; i < static_cast<int>(view_->TreeItems().size()); ++i) Item(i)->setExpanded(false);
  ASSERT_TRUE(frame_->OnCommand(kCmdExpandTree));
  for (int i : {kBase, kLab, kOffice, kRelay}) EXPECT_TRUE(Item(i)->isExpanded()) << i;
}

}  // namespace
}  // namespace qz::testing
