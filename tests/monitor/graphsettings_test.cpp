// The monitor graph settings dialog: validation, defaults, colours, preview and the windows.
#include "monitor/ui/graphsettings.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "common/ui/choosers.h"
#include "monitor/ui/monhost.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/wndcurrentmonitor.h"
#include "tests/graph/ratio_check.h"
#include "tests/monitor/monfixture.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qz {
namespace {

// Tests the monitoring graph settings dialog against the profile, the monitor windows and its own
// layout. The fixture installs a recording message box and a scripted colour chooser, so
// confirmations and colour picks are answered from queued values and recorded instead of shown.
// Each test opens the dialog over PrmNetConfig(), drives its edits and buttons, then checks the
// edits, the preview's background fill, the dialog result and the profile keys. The layout test
// runs once at ratio 1 and once with a larger font, then starts a second run on a 200 % screen
// where only the scaled-screen suite proceeds.
const QString kSection = QLatin1String(kProfileMonitoring);

class GraphSettingsTest : public test::MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    // The two scoped services are made after the base set-up, so every dialog opened in a test
    // uses the recorder and the scripted chooser.
    boxes_ = std::make_unique<ScopedMessageBoxService>(&recorder_);
    chooser_ = std::make_unique<ScopedChooserService>(&colours_);
  }
  void TearDown() override {
    // Released in the reverse order of creation and before the base tear-down, so the services are
    // restored while the base fixture still exists.
    chooser_.reset();
    boxes_.reset();
    MonTest::TearDown();
  }
  std::unique_ptr<CMonitoringGraphSettings> Open() {
    return std::make_unique<CMonitoringGraphSettings>(PrmNetConfig());
  }
  // Returns 0xFFFFFFFF when the back is not a CurrentMonitorBack; this differs from white
  // (0xFFFFFF), so a missing back can never pass a check for white.
  static COLORREF BackFill(WndCurrentMonitor &g) {
    auto back = std::dynamic_pointer_cast<CurrentMonitorBack>(g.Graph().GetBack());
    return back ? back->DrawRect()->GetFillStart() : 0xFFFFFFFFu;
  }

  RecordingMessageBox recorder_;
  RecordingChooser colours_;
  std::unique_ptr<ScopedMessageBoxService> boxes_;
  std::unique_ptr<ScopedChooserService> chooser_;
};

// The texts typed into the height and term boxes before OK is pressed.
struct EntryCase {
  const char *height;
  const char *term;
  std::optional<StrId> messageId;  // none: accepted
};

class GraphSettingsValidation : public GraphSettingsTest,
                                public ::testing::WithParamInterface<EntryCase> {};

TEST_P(GraphSettingsValidation, RefusesOutOfRangeValuesAndStoresNothing) {
  const EntryCase &c = GetParam();
  auto dialog = Open();
  dialog->HeightEdit()->setText(QLatin1String(c.height));
  dialog->TermEdit()->setText(QLatin1String(c.term));
  dialog->OkButton()->click();
  if (!c.messageId) {
    EXPECT_TRUE(recorder_.shown.empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The default -7 is not a valid stored value, so an unwritten key can never pass as the typed
    // value.
    EXPECT_EQ(ProfileGetInt(kSection, QStringLiteral("gview_height"), -7),
              QString::fromLatin1(c.height).toInt());
    EXPECT_EQ(ProfileGetInt(kSection, QStringLiteral("graph_data_term"), -7),
              QString::fromLatin1(c.term).toInt());
    return;
  }
  ASSERT_EQ(recorder_.shown.size(), 1u);
  QString expected = LoadResString(*c.messageId);
  // Only %d placeholders are filled, with 240; a message without one is compared exactly as
  // loaded.
  expected.replace(QStringLiteral("%d"), QStringLiteral("240"));
  EXPECT_EQ(recorder_.shown[0].text, expected);
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(ProfileGetInt(kSection, QStringLiteral("gview_height"), -7), -7);
  EXPECT_EQ(ProfileGetInt(kSection, QStringLiteral("graph_data_term"), -7), -7);
  // The colour key is checked as well, so a refused OK is shown to store none of the dialog's
  // values.
  EXPECT_EQ(ProfileGetInt(kSection, QStringLiteral("backCol"), -7), -7);
}

// The cases bracket the bounds: heights 49 and 501 are refused while 50 and 500 pass, and terms 0,
// 241 and -3 are refused while 240 passes.
INSTANTIATE_TEST_SUITE_P(Cases, GraphSettingsValidation,
                         ::testing::Values(EntryCase{"49", "12", StrId::kGraphHeightRange},
                                           EntryCase{"501", "12", StrId::kGraphHeightRange},
                                           EntryCase{"50", "12", std::nullopt},
                                           EntryCase{"500", "240", std::nullopt},
                                           EntryCase{"144", "0", StrId::kGraphTermRange},
                                           EntryCase{"144", "241", StrId::kGraphTermRange},
                                           EntryCase{"144", "-3", StrId::kGraphTermRange}));

// Sends the press and then the release synchronously, so the edit handles both keys before the
// call returns, with no event loop.
void PressKey(QWidget *widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// A stored height of 499 is shown unchanged, but the out-of-range term -5 is shown as 12.
TEST_F(GraphSettingsTest, ReadsTheProfileAndTheSpinStaysInRange) {
  ProfileWriteInt(kSection, QStringLiteral("gview_height"), 499);
  ProfileWriteInt(kSection, QStringLiteral("graph_data_term"), -5);
  auto dialog = Open();
  EXPECT_EQ(dialog->HeightEdit()->text(), QStringLiteral("499"));
  EXPECT_EQ(dialog->TermEdit()->text(), QStringLiteral("12"));
  dialog->UpButton()->click();
  // From 499, the first click reaches 500 and the second stays there.
  dialog->UpButton()->click();
  EXPECT_EQ(dialog->HeightEdit()->text(), QStringLiteral("500"));
  dialog->HeightEdit()->setText(QStringLiteral("20"));
  // "20" is below the range, so one step down gives 50, not 19.
  dialog->DownButton()->click();
  EXPECT_EQ(dialog->HeightEdit()->text(), QStringLiteral("50"));

  // The arrow keys in the height box step it the same way, within the range.
  dialog->HeightEdit()->setText(QStringLiteral("144"));
  // 144 + 1 + 1 = 146; the key steps by 1, like the buttons.
  PressKey(dialog->HeightEdit(), Qt::Key_Up);
  PressKey(dialog->HeightEdit(), Qt::Key_Up);
  EXPECT_EQ(dialog->HeightEdit()->text(), QStringLiteral("146"));
  PressKey(dialog->HeightEdit(), Qt::Key_Down);
  EXPECT_EQ(dialog->HeightEdit()->text(), QStringLiteral("145"));
  dialog->HeightEdit()->setText(QStringLiteral("500"));
  PressKey(dialog->HeightEdit(), Qt::Key_Up);
  EXPECT_EQ(dialog->HeightEdit()->text(), QStringLiteral("500"));
}

TEST_F(GraphSettingsTest, DefaultsThenCancelLeaveTheProfileAlone) {
  ProfileWriteInt(kSection, QStringLiteral("gview_height"), 200);
  ProfileWriteInt(kSection, QStringLiteral("graph_data_term"), 48);
  MonitorColors mine;
  mine.background = 0x112233;
  WriteProfileMonitorColors(mine);
  auto dialog = Open();
  // The queued answer is taken by the confirmation that Defaults asks for.
  recorder_.answers = {MsgResult::kYes};
  dialog->DefaultsButton()->click();
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].text, LoadResString(StrId::kConfirmDefaults));
  EXPECT_EQ(recorder_.shown[0].buttons, MsgButtons::kYesNo);
  EXPECT_EQ(recorder_.shown[0].defaultButton, MsgResult::kNo);
  // The defaults (144, 12 and a white background) change only the dialog; the profile keeps 200,
  // 48 and 0x112233 after Cancel.
  EXPECT_EQ(dialog->HeightEdit()->text(), QStringLiteral("144"));
  EXPECT_EQ(dialog->TermEdit()->text(), QStringLiteral("12"));
  EXPECT_EQ(BackFill(dialog->Preview()), 0xFFFFFFu);
  dialog->CancelButton()->click();
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(ProfileGetInt(kSection, QStringLiteral("gview_height"), 0), 200);
  EXPECT_EQ(ProfileGetInt(kSection, QStringLiteral("graph_data_term"), 0), 48);
  EXPECT_EQ(ReadProfileMonitorColors().background, 0x112233u);
}

TEST_F(GraphSettingsTest, DefaultsAnsweredNoChangeNothing) {
  ProfileWriteInt(kSection, QStringLiteral("gview_height"), 200);
  auto dialog = Open();
  recorder_.answers = {MsgResult::kNo};
  dialog->DefaultsButton()->click();
  EXPECT_EQ(dialog->HeightEdit()->text(), QStringLiteral("200"));
}

TEST_F(GraphSettingsTest, ColourPickChangesPreviewAtOnceAndWindowsOnlyAfterOk) {
  test::MonNet net;
  // The group and unit give the window a graph row at index 0 whose colours can be watched.
  const int group = net.AddGroup("G", 1, 2);
  net.AddUnit("826", "ROOM", 1);
  CMonitorWin window(nullptr, net.Shared(), group, 600, 0);
  WndCurrentMonitor &row = window.Host()->GraphView(0)->Graph();
  EXPECT_EQ(BackFill(row), 0xFFFFFFu);

  auto dialog = Open();
  dialog->resize(dialog->size());
  colours_.colors = {0x0000FF, 0x00AA00};
  dialog->ColorButton(CMonitoringGraphSettings::kBack)->click();
  dialog->ColorButton(CMonitoringGraphSettings::kLine1)->click();
  ASSERT_EQ(colours_.requests.size(), 2u);
  EXPECT_EQ(BackFill(dialog->Preview()), 0x0000FFu);
  EXPECT_EQ(dialog->Preview().Ch1()->GetDrawLineGraph()->GetColor(), 0x00AA00u);
  EXPECT_EQ(BackFill(row), 0xFFFFFFu) << "the windows wait for OK";

  // COLORREF 0x0000FF is red on screen.
  dialog->show();
  QApplication::processEvents();
  const QImage shot = dialog->Preview().grab().toImage();
  const QColor inside = shot.pixelColor(shot.width() / 2, 12);
  EXPECT_EQ(inside, QColor(255, 0, 0)) << inside.name().toStdString();

  dialog->OkButton()->click();
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  // The accepted values reach a window only when it is passed to ApplyGraphSettings.
  ApplyGraphSettings({&window});
  EXPECT_EQ(BackFill(row), 0x0000FFu);
  EXPECT_EQ(row.Ch1()->GetDrawLineGraph()->GetColor(), 0x00AA00u);
}

TEST_F(GraphSettingsTest, Screenshot) {
  auto dialog = Open();
  int contextId = 0;
  dialog->onHelp = [&](int id) { contextId = id; };
  // The last push button among the dialog's children is taken as its help button; its click must
  // call onHelp with the dialog's context id.
  dialog->findChildren<QPushButton *>().back()->click();
  EXPECT_EQ(contextId, 0x28780A);
  dialog->show();
  QApplication::processEvents();
  const QImage image = dialog->grab().toImage();
  QSet<QRgb> colours;
  // Every third pixel in each direction is sampled; more than 8 distinct colours shows that the
  // dialog really painted rather than grabbing a blank surface.
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8);
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(image.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/MonitoringGraphSettings.png")));
}

// Every text of the dialog fits its control and no control runs into another, at the screen's
// ratio (1 here, 2 in a second run on a screen scaled to 200 %). Saved as screenshots/NAME.png.
void CheckTextsFit(const QString &name) {
  CMonitoringGraphSettings dialog{PrmNetConfig()};
  dialog.show();
  QApplication::processEvents();
  std::vector<QWidget *> controls;
  // Only direct children that are labels, buttons or line edits are measured; every other widget
  // is skipped.
  for (QWidget *w : dialog.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
    if (!qobject_cast<QLabel *>(w) && !qobject_cast<QAbstractButton *>(w) &&
        !qobject_cast<QLineEdit *>(w))
      continue;
    controls.push_back(w);
    QString text;
    if (auto *label = qobject_cast<QLabel *>(w)) text = label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w)) text = button->text();
    SCOPED_TRACE(text.toStdString());
    if (qobject_cast<QLabel *>(w) || qobject_cast<QPushButton *>(w)) {
      // For labels and push buttons, the size the widget asks for must not be wider than what it
      // was given; labels are also checked against their text's width.
      EXPECT_LE(w->sizeHint().width(), w->width());
    }
    if (auto *label = qobject_cast<QLabel *>(w)) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(text), label->contentsRect().width());
    }
    EXPECT_TRUE(dialog.rect().contains(w->geometry()));
  }
  // At least 14 controls must be found, so the overlap check cannot pass over an empty or partial
  // list.
  EXPECT_GE(controls.size(), 14u);
  // Each pair is checked once (j > i), and both class names are reported for any overlap.
  for (std::size_t i = 0; i < controls.size(); ++i)
    for (std::size_t j = i + 1; j < controls.size(); ++j)
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << controls[i]->metaObject()->className() << " and "
          << controls[j]->metaObject()->className();
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(dialog.grab().toImage().save(QStringLiteral(QZ_BINARY_DIR "/screenshots/") + name +
                                           QStringLiteral(".png")));
}

class GraphSettingsScaledScreen : public GraphSettingsTest {};

TEST_F(GraphSettingsScaledScreen, TextsFitTheirControls) {
  if (!test::OnScaledScreen()) GTEST_SKIP() << "runs on a scaled screen only";
  // The run must really be at the scaled screen's ratio, or the screenshot would show ratio 1
  // under an @2x name.
  ASSERT_EQ(qApp->devicePixelRatio(), test::ScreenRatio());
  CheckTextsFit(QStringLiteral("MonitoringGraphSettings@2x"));
}

TEST_F(GraphSettingsTest, TextsFitTheirControls) {
  if (test::OnScaledScreen())
    GTEST_SKIP() << "the first run's case, not run again in the second run";
  CheckTextsFit(QStringLiteral("MonitoringGraphSettings@1x"));
  // A desktop with larger text.
  const QFont font = QApplication::font();
  QFont larger = font;
  // The point size is scaled by 1.4; for example, a 10 pt font becomes 14 pt.
  larger.setPointSizeF(font.pointSizeF() * 1.4);
  QApplication::setFont(larger);
  CheckTextsFit(QStringLiteral("MonitoringGraphSettingsLargerText"));
  // The font is restored so the tests run after this one see the normal size.
  QApplication::setFont(font);
  // The second run selects only the scaled-screen suite; this test skips itself there, so it does
  // not start yet another run.
  test::RunOnScreenScaledTo200Percent(QStringLiteral("GraphSettingsScaledScreen.*"));
}

}  // namespace
}  // namespace qz
