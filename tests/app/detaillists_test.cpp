/*
 * Tests the remote-unit detail list: how FillLimitRows turns a unit's limit blocks into row texts,
 * and how the running view shows a network written to its settings file. The FillLimitRows cases
 * feed a hand-built RemoteUnitInfo into a fresh 18-row list and compare column 1 from row 8 on, so
 * any row still reading "x" was never touched. The DetailListTest cases write a settings file,
 * start the application, select a unit in the tree and read the list the view fills. The last case
 * renders a selected row to pixels and checks that its text stays readable whether or not its
 * window is active.
 */
#include "app/app.h"
#include "app/mainview.h"
#include "common/intervaltext.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "model/settingsfile.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"
#include "tests/app/app_fixture.h"
#include "tests/common/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QTreeWidget>

#include <climits>
#include <functional>
#include <vector>

namespace qz::testing {
namespace {

// A remote-unit list's 18 rows, column 1 pre-filled with "x" so that rows left alone show.
std::unique_ptr<QTreeWidget> LimitList() {
  auto list = std::make_unique<QTreeWidget>();
  list->setColumnCount(2);
  for (int i = 0; i < 18; ++i) list->addTopLevelItem(new QTreeWidgetItem(QStringList{{}, "x"}));
  return list;
}

// One FillLimitRows case: the unit's model byte, channel kinds, limit blocks, byte 2A and units
// setting, then the expected texts from row 8 on and the row index FillLimitRows should leave.
struct LimitCase {
  const char *what;
  int model;
  std::array<std::uint8_t, 4> kinds;
  std::vector<std::pair<int, int>> limits;  // (upper, lower) per block, -1 = off
  std::uint8_t byte2A;
  int units;
  std::vector<QString> rows;  // rows 8 on
  int rowAfter;
};

// Builds the unit from a case. A -1 limit clears its on flag and stores 0, so {1250, -1} gives
// upperOn 1, upper 1250, lowerOn 0, lower 0. Blocks the case leaves out keep RemoteUnitInfo's own
// values.
RemoteUnitInfo UnitOf(const LimitCase &c) {
  RemoteUnitInfo unit;
  unit.model = static_cast<std::uint8_t>(c.model);
  unit.kinds = c.kinds;
  unit.modelByte2A = c.byte2A;
  for (std::size_t b = 0; b < c.limits.size(); ++b) {
    const auto [upper, lower] = c.limits[b];
    unit.upperOn[b] = upper >= 0 ? 1 : 0;
    unit.upper[b] = static_cast<std::int16_t>(upper >= 0 ? upper : 0);
    unit.lowerOn[b] = lower >= 0 ? 1 : 0;
    unit.lower[b] = static_cast<std::int16_t>(lower >= 0 ? lower : 0);
  }
  return unit;
}

// Each channel takes two rows: one kind gives rows 8 and 9 and ends at 10, two kinds end at 12.
// The event cases fill only row 8 but still end at 10. With units 1, the same 1250 shows as "
// 77.0" instead of " 25.0".
TEST(FillLimitRows, ValueTextsByChannelKindAndModel) {
  const LimitCase cases[] = {
      {"QZ-821 Celsius",
       0x5C,
       {13, 0, 0, 0},
       {{1250, 900}},
       0,
       0,
       {QStringLiteral(" 25.0"), QStringLiteral("-10.0"), "x"},
       10},
      {"QZ-821 Fahrenheit, lower off",
       0x5C,
       {13, 0, 0, 0},
       {{1250, -1}},
       0,
       1,
       {QStringLiteral(" 77.0"), QString(), "x"},
       10},
      {"QZ-826 temperature and humidity",
       0x5E,
       {13, 208, 0, 0},
       {{1300, 1000}, {-1, -1}},
       0,
       0,
       {QStringLiteral(" 30.0"), QStringLiteral("  0.0"), QString(), QString(), "x"},
       12},
      {"QZ-826 humidity, fraction cut off",
       0x5E,
       {13, 208, 0, 0},
       {{-1, -1}, {1655, 1300}},
       0,
       0,
       {QString(), QString(), QStringLiteral("65"), QStringLiteral("30"), "x"},
       12},
      {"humidity with one decimal, held to 100",
       0x5C,
       {209, 0, 0, 0},
       {{2200, 1655}},
       0,
       0,
       {QStringLiteral("100.0"), QStringLiteral(" 65.5"), "x"},
       10},
      {"a units setting other than 1 is Celsius",
       0x5C,
       {13, 0, 0, 0},
       {{1250, -1}},
       0,
       2,
       {QStringLiteral(" 25.0"), QString(), "x"},
       10},
      {"illuminance of a model other than the QZ-852",
       0x5C,
       {73, 0, 0, 0},
       {{100, 100}},
       0,
       0,
       {QString(), QString(), "x"},
       10},
      {"unknown kind", 0x5C, {99, 0, 0, 0}, {{100, 100}}, 0, 0, {QString(), QString(), "x"}, 10},
      {"pulse, byte 2A 17: event, rising",
       0x61,
       {77, 0, 0, 0},
       {{5, -1}},
       17,
       0,
       {QStringLiteral("イベント (立ち上がり)"), "x", "x"},
       10},
      {"pulse, byte 2A 1: event, falling",
       0x61,
       {78, 0, 0, 0},
       {{-1, 5}},
       1,
       0,
       {QStringLiteral("イベント (立ち下がり)"), "x", "x"},
       10},
      {"pulse event needs an enabled limit",
       0x61,
       {77, 0, 0, 0},
       {{-1, -1}},
       17,
       0,
       {QString(), QString(), "x"},
       10},
  };
  // Every case starts from a fresh list and row 8, so nothing one case writes can show in the
  // next.
  for (const LimitCase &c : cases) {
    SCOPED_TRACE(c.what);
    auto list = LimitList();
    int row = 8;
    FillLimitRows(list.get(), UnitOf(c), c.model, c.units, row);
    EXPECT_EQ(row, c.rowAfter);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      // The streamed row number names the failing row beside the case label from SCOPED_TRACE.
      EXPECT_EQ(list->topLevelItem(8 + static_cast<int>(i))->text(1), c.rows[i]) << 8 + i;
    }
  }
}

// Six blocks take rows 8 to 17: two rows each for blocks 0 to 3, then one upper-limit row each for
// blocks 4 and 5, which ends at 18.
TEST(FillLimitRows, QZ852UsesSixBlocksAndUpperLimitsOnlyForIntegratedValues) {
  LimitCase c{"QZ-852",
              0x60,
              {73, 85, 13, 208},
              {{0x2400, -1}, {-1, 0x0500}, {1300, 1000}, {-1, -1}, {0x3100, -1}, {0x0200, -1}},
              0,
              0,
              {},
              18};
  RemoteUnitInfo unit = UnitOf(c);
  // Lower limits of the integrated values are never shown, even when enabled.
  unit.lowerOn[4] = unit.lowerOn[5] = 1;
  auto list = LimitList();
  int row = 8;
  FillLimitRows(list.get(), unit, 0x60, 0, row);
  EXPECT_EQ(row, 18);
  const auto text = [&](int r) { return list->topLevelItem(r)->text(1); };
  // The expected illuminance text comes from the same ConvertRawToValue and GetIllumiUvTexts pair,
  // taking its first text, so this test checks which block and code reach which row, not the
  // number formatting.
  const auto illumi = [](int raw, int code) {
    ConvertRawToValue(raw, code);
    QString t1, t2;
    GetIllumiUvTexts(t1, t2);
    return t1;
  };
  // Compared with an empty string, a call that returned empty on both sides would pass, so this
  // row must also hold some text.
  EXPECT_FALSE(text(8).isEmpty());
  EXPECT_EQ(text(8), illumi(0x2400, 3));
  EXPECT_EQ(text(9), QString());
  EXPECT_EQ(text(10), QString());
  EXPECT_EQ(text(11), illumi(0x0500, 4));
  EXPECT_EQ(text(12), QStringLiteral(" 30.0"));
  EXPECT_EQ(text(13), QStringLiteral("  0.0"));
  EXPECT_EQ(text(14), QString());
  EXPECT_EQ(text(15), QString());
  EXPECT_FALSE(text(16).isEmpty());
  EXPECT_EQ(text(16), illumi(0x3100, 5));
  EXPECT_EQ(text(17), illumi(0x0200, 6));
}

// No event-mode byte is set, so the raw limits show as values with units. Voltage shows as
// raw/1000 to four places: 250 gives "0.2500 mV" and 10 gives "0.0100 mV". Row 10 must stay "x".
TEST(FillLimitRows, QZ828PulseAndVoltageWithoutEventModeShowTheValueWithItsUnit) {
  struct {
    std::uint8_t kind;
    std::uint8_t sensorType;
    const char *upper;
    const char *lower;
  } const cases[] = {{77, 0xA5, "250 pulse", "10 pulse"}, {144, 0xA4, "0.2500 mV", "0.0100 mV"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    LimitCase lc{"QZ-828", 0x61, {c.kind, 0, 0, 0}, {{250, 10}}, 0, 0, {}, 10};
    RemoteUnitInfo unit = UnitOf(lc);
    unit.sensorType = c.sensorType;
    auto list = LimitList();
    int row = 8;
    FillLimitRows(list.get(), unit, 0x61, 0, row);
    EXPECT_EQ(row, 10);
    EXPECT_EQ(list->topLevelItem(8)->text(1), QString::fromUtf8(c.upper));
    EXPECT_EQ(list->topLevelItem(9)->text(1), QString::fromUtf8(c.lower));
    EXPECT_EQ(list->topLevelItem(10)->text(1), QStringLiteral("x"));
  }
}

// The view with a network of its own: rows per network, values in the list.
class DetailListTest : public AppFixture {
 protected:
  // Prepends a base and an OFFICE group to the given unit sections and parses the result. It takes
  // the scenario's base 0 as a PrmBase and lets `change` edit it before the settings file is
  // written. A failed ASSERT here returns only from this helper.
  void WriteNetwork(const std::string &units,
                    const std::function<void(PrmBase &)> &change = nullptr) {
    const std::string text =
        "[base]\nserial = 009A0001\nrole = base\n"
        "[group]\nname = OFFICE\nch = 1\nid = 0102030405060708\n" +
        units;
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(text, scenario, error)) << error;
    PrmBase prm;
    ASSERT_TRUE(sim::ScenarioToPrm(scenario, 0, prm, error)) << error;
    if (change) change(prm);
    ASSERT_TRUE(QDir().mkpath(ProductFolder() + QStringLiteral("/Settings")));
    ASSERT_EQ(kSettingsWriteOk,
              WriteSettingsFile(SettingsFilePath(), prm, SettingsFileKeys{}, false));
  }
  // Selects every tree item with the given name, so with duplicates the last one stays current. It
  // then expects the remote list to be the visible one.
  QTreeWidget *ShowUnit(CQz800wMngView *view, const QString &name) {
    for (const UnitTreeItem &item : view->TreeItems()) {
      if (item.name == name) view->Tree()->setCurrentItem(view->TreeWidgetItem(item.treeHandle));
    }
    EXPECT_EQ(view->VisibleList(), CQz800wMngView::kRemoteList);
    return view->List(CQz800wMngView::kRemoteList);
  }
};

// The expectations below show the second number of a pair as the upper limit: 1250 shows as "
// 25.0" in row 8 and 1000 as "  0.0" in row 9.
const char kRoom[] =
    "[unit]\ngroup = OFFICE\nserial = 00B80001\nnumber = 1\nname = ROOM1\nkinds = 13, 0\n"
    "limits = 1000, 1250, 0, 0\n";

// StopApp between the two starts makes the second start read the rewritten file. ROOM1's list ends
// at 12 rows with rows 10 and 11 blank, while AIR, whose number is 3, gets 14 rows and "3, 4" in
// row 2.
TEST_F(DetailListTest, RowCountsFollowTheTwoNumberModelsOfTheNetwork) {
  WriteNetwork(kRoom);
  CQz800wMngView *view = StartApp().MainView();
  QTreeWidget *list = ShowUnit(view, QStringLiteral("ROOM1"));
  EXPECT_EQ(list->topLevelItemCount(), 12);
  EXPECT_EQ(list->topLevelItem(8)->text(1), QStringLiteral(" 25.0"));
  EXPECT_EQ(list->topLevelItem(9)->text(1), QStringLiteral("  0.0"));
  EXPECT_EQ(list->topLevelItem(10)->text(0), QString());
  EXPECT_EQ(list->topLevelItem(11)->text(1), QString());
  StopApp();

  WriteNetwork(std::string(kRoom) +
               "[unit]\ngroup = OFFICE\nserial = 00C40003\nnumber = 3\nname = AIR\n"
               "kinds = 66, 0\nkinds2 = 13, 208\nlimits = 0, 1200, 0, 0\n");
  view = StartApp().MainView();
  list = ShowUnit(view, QStringLiteral("AIR"));
  // ASSERT rather than EXPECT because rows up to 13 are read next.
  ASSERT_EQ(list->topLevelItemCount(), 14);
  EXPECT_EQ(list->topLevelItem(2)->text(1), QStringLiteral("3, 4"));
  EXPECT_EQ(list->topLevelItem(8)->text(0), QStringLiteral("上限値CH1  (CO2濃度)"));
  EXPECT_EQ(list->topLevelItem(13)->text(0), QStringLiteral("下限値CH3  (湿度)"));
  EXPECT_EQ(list->topLevelItem(8)->text(1), QStringLiteral("1200"));
  EXPECT_EQ(list->topLevelItem(9)->text(1), QString());
}

// CURP INT is in minutes: a value whose seconds do not fit 32 bits shows the longest interval.
TEST_F(DetailListTest, CurrentValuesIntervalBeyond32BitsShowsTheBound) {
  // 35791395 minutes is 2147483700 seconds, 53 past INT_MAX. One minute fewer, 2147483640 seconds,
  // would still fit.
  WriteNetwork(kRoom,
               [](PrmBase &prm) { prm.GetCURP()->paramMap["INT"] = TextToItemBytes("35791395"); });
  CQz800wMngView *view = StartApp().MainView();
  const QTreeWidget *list = view->List(CQz800wMngView::kBaseList);
  ASSERT_GT(list->topLevelItemCount(), 6);
  EXPECT_EQ(list->topLevelItem(6)->text(1), FormatDurationDhms(INT_MAX));
  // Guards against FormatDurationDhms and the row both being empty.
  EXPECT_FALSE(list->topLevelItem(6)->text(1).isEmpty());
}

// LIGHT has two kind pairs like AIR, yet its model gets all 18 rows. Rows 11 to 17 stay blank
// because the scenario gives no other enabled limit.
TEST_F(DetailListTest, QZ852ListWithLimitsAndScreenshot) {
  WriteNetwork(std::string(kRoom) +
               "[unit]\ngroup = OFFICE\nserial = 00C00005\nnumber = 5\nname = LIGHT\n"
               "kinds = 73, 85\nkinds2 = 13, 208\nlimits = 0x0100, 0x2400, 0, 0x0500\n");
  CQz800wMngView *view = StartApp(true).MainView();
  QTreeWidget *list = ShowUnit(view, QStringLiteral("LIGHT"));
  ASSERT_EQ(list->topLevelItemCount(), 18);
  EXPECT_EQ(list->topLevelItem(2)->text(1), QStringLiteral("5, 6"));
  EXPECT_EQ(list->topLevelItem(3)->text(1), QStringLiteral("ON"));
  EXPECT_EQ(list->topLevelItem(16)->text(0), QStringLiteral("上限値CH5  (積算照度)"));
  EXPECT_EQ(list->topLevelItem(8)->text(1), QStringLiteral("40.96"));
  EXPECT_EQ(list->topLevelItem(9)->text(1), QStringLiteral("2.56"));
  EXPECT_EQ(list->topLevelItem(10)->text(1), QStringLiteral("1.280"));
  EXPECT_EQ(list->topLevelItem(11)->text(1), QString());
  for (int r = 12; r < 18; ++r) EXPECT_EQ(list->topLevelItem(r)->text(1), QString()) << r;
  SaveScreenshot(view->window(), QStringLiteral("detail_remote_limits"));
}

// A selected row of a detail list shows its text in the selection's text colour over the
// selection's colour, while its window is active and while another one is.
TEST_F(DetailListTest, ASelectedRowShowsItsText) {
  WriteNetwork(kRoom);
  CQz800wMngView *view = StartApp(true).MainView();
  QTreeWidget *list = ShowUnit(view, QStringLiteral("ROOM1"));
  QTreeWidgetItem *row = list->topLevelItem(8);
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->text(1), QStringLiteral(" 25.0"));
  list->setCurrentItem(row);
  row->setSelected(true);
  // A second shown window gives the loop something else to activate, which puts the list's window
  // into the inactive state.
  QWidget other;
  other.show();
  for (QWidget *active : {list->window(), &other}) {
    const bool own = active == list->window();
    SCOPED_TRACE(own ? "its window active" : "another window active");
    active->activateWindow();
    // Activation arrives asynchronously from the window system, so the loop waits until
    // isActiveWindow matches before reading the palette.
    ASSERT_TRUE(test::WaitUntil([&] { return list->isActiveWindow() == own; },
                                std::chrono::seconds(5), test::kTestClockStands));
    const QPalette::ColorGroup group = own ? QPalette::Active : QPalette::Inactive;
    const QColor back = list->palette().color(group, QPalette::Highlight);
    const QColor text = list->palette().color(group, QPalette::HighlightedText);
    // Unless the two colours differ well in lightness, the pixel counts below could not tell text
    // from background.
    ASSERT_GT(std::abs(back.lightness() - text.lightness()), 100);
    // The white fill keeps pixels the widget leaves undrawn from counting as either colour.
    QImage image(list->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    list->render(&image);
    // visualItemRect is in viewport coordinates, while render draws the whole widget, so the rect
    // is shifted by the viewport's offset.
    const QRect cell = list->visualItemRect(row).translated(list->viewport()->pos());
    ASSERT_FALSE(cell.isEmpty());
    // The row's pixels: mostly the selection's colour, and the text's strokes in its colour.
    const auto near = [](QRgb p, const QColor &c) {
      return std::abs(qRed(p) - c.red()) + std::abs(qGreen(p) - c.green()) +
                 std::abs(qBlue(p) - c.blue()) <
             90;
    };
    int inBack = 0, inText = 0, all = 0;
    // The 2-pixel inset keeps the row's edges, where borders or a focus frame may be drawn, out of
    // the counts.
    for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y) {
      for (int x = cell.left() + 2; x < cell.right() - 2; ++x) {
        const QRgb p = image.pixel(x, y);
        ++all;
        inBack += near(p, back) ? 1 : 0;
        inText += near(p, text) ? 1 : 0;
      }
    }
    // Together these three bounds need a background that fills most of the cell, some text
    // strokes, and text that does not fill the row.
    EXPECT_GT(inBack, all / 2) << "the selected row is not drawn in the selection's colour";
    EXPECT_GT(inText, 20) << "the selected row's text is not drawn in the selection's text colour";
    EXPECT_LT(inText, all / 2);
  }
  // Taken after the loop, so the screenshot shows the row while the other window is active.
  SaveScreenshot(list, QStringLiteral("detail_selected_row"));
}

}  // namespace
}  // namespace qz::testing
