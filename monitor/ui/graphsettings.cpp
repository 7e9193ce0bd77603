/*
 * Implements the monitoring graph settings dialog: graph height, five colours and the data term in
 * hours, with a live preview graph. The constructor lays out controls from template coordinates
 * converted by DluX and DluY, widening them to fit their text. It then reads the current values
 * from the monitoring profile section, fills the preview with sample data and copies the values
 * into the edit boxes. Colour picks and Defaults change only the members and the preview. The
 * profile is written only by OnOK after Validate accepts both values, and Cancel drops every
 * change.
 */
#include "monitor/ui/graphsettings.h"

#include "common/clock.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "common/ui/choosers.h"
#include "monitor/ui/wndcurrentmonitor.h"

#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include <algorithm>
#include <random>

namespace qz {
namespace {

constexpr StrId kColorButtonIds[5] = {
    StrId::kGraphSettingsBackColor, StrId::kGraphSettingsLineColorCh1,
    StrId::kGraphSettingsLineColorCh2, StrId::kGraphSettingsScaleColor,
    StrId::kGraphSettingsScaleTextColor};
// These are the fallbacks for a missing or negative profile value, and the values Defaults
// restores.
constexpr int kDefaultHeight = 144;
constexpr int kDefaultTerm = 12;

// Converts template coordinates to pixels, horizontally by 3/2 and vertically by 13/8 with
// truncation: DluX(64) is 96, and DluY(14) is 22 (182/8).
int DluX(int x) {
  return x * 3 / 2;
}
int DluY(int y) {
  return y * 13 / 8;
}
QRect DluRect(int x, int y, int w, int h) {
  return QRect(DluX(x), DluY(y), DluX(w), DluY(h));
}

int ReadInt(const char *key, int def) {
  const int v = ProfileGetInt(QLatin1String(kProfileMonitoring), QLatin1String(key), def);
  // A negative stored value is treated as absent.
  return v < 0 ? def : v;
}

}  // namespace

CMonitoringGraphSettings::CMonitoringGraphSettings(const PrmNetConfig &config, QWidget *parent)
    : QDialog(parent), config_(config) {
  setWindowTitle(LoadResString(StrId::kGraphSettingsCaption));

  auto *group = new QGroupBox(LoadResString(StrId::kGraphSettingsGroup), this);
  group->setGeometry(DluRect(8, 8, 320, 144));
  // The controls of the left column sit where the dialog template puts them, each at least as
  // wide as its text needs, the ones after a label moved to the right of it.
  int leftEnd = 0;
  // Places a control at its template rectangle, widened to its size hint when the text needs more.
  // It tracks the left column's widest right edge in leftEnd and returns this control's right
  // edge.
  const auto place = [&leftEnd](QWidget *w, int x, int y, int width, int height) {
    const QRect r = DluRect(x, y, width, height);
    w->setGeometry(r.x(), r.y(), std::max(r.width(), w->sizeHint().width()), r.height());
    leftEnd = std::max(leftEnd, w->geometry().right() + 1);
    return w->geometry().right() + 1;
  };
  const auto after = [](int x, int previousEnd) {
    // A control after a label keeps its template x unless the label ran past it. In that case it
    // starts 2 template units (3 pixels) after the label.
    return std::max(DluX(x), previousEnd + DluX(2));
  };
  auto *heightLabel = new QLabel(LoadResString(StrId::kGraphSettingsHeight), this);
  int end = place(heightLabel, 16, 24, 46, 14);
  heightEdit_ = new QLineEdit(this);
  const int editX = after(64, end);
  heightEdit_->setGeometry(editX, DluY(24), DluX(40), DluY(14));
  // Allows at most five digits and no sign. Out-of-range values are caught by Validate on OK.
  heightEdit_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
  up_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  down_ = new QToolButton(this);
  down_->setArrowType(Qt::DownArrow);
  const QRect spin(editX + DluX(40), DluY(24), DluX(11), DluY(14));
  // The two arrows split the spin rectangle in halves, so a 22-pixel height gives 11 pixels each.
  up_->setGeometry(spin.x(), spin.y(), spin.width(), spin.height() / 2);
  down_->setGeometry(spin.x(), spin.y() + spin.height() / 2, spin.width(), spin.height() / 2);
  leftEnd = std::max(leftEnd, spin.right() + 1);
  connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
  // The arrow keys step the height in its box, as the spin control's own keys do.
  heightEdit_->installEventFilter(this);

  for (int i = 0; i < 5; ++i) {
    auto *b = new QPushButton(LoadResString(kColorButtonIds[i]), this);
    place(b, 16, 45 + 16 * i, 100, 14);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, i] { OnPickColor(i); });
    colorButtons_[static_cast<std::size_t>(i)] = b;
  }
  auto *termLabel = new QLabel(LoadResString(StrId::kGraphSettingsTerm), this);
  end = place(termLabel, 16, 129, 36, 14);
  termEdit_ = new QLineEdit(this);
  termEdit_->setGeometry(after(52, end), DluY(129), DluX(24), DluY(14));
  // Accepts a minus sign and up to six digits, so zero and negative terms reach Validate and are
  // refused there.
  termEdit_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,6}")), this));
  auto *hours = new QLabel(LoadResString(StrId::kGraphSettingsHours), this);
  const int hoursX = after(80, termEdit_->geometry().right() + 1);
  hours->setGeometry(hoursX, DluY(129), std::max(DluX(24), hours->sizeHint().width()), DluY(14));
  leftEnd = std::max(leftEnd, hours->geometry().right() + 1);

  // The preview keeps its right edge and gives up width when the left column grew.
  frame_ = new QFrame(this);
  frame_->setFrameStyle(QFrame::Box | QFrame::Plain);
  const QRect frame = DluRect(124, 21, 196, 123);
  // Moves only the left edge, to 4 template units past leftEnd when that lies beyond x 124 (186
  // pixels). The right edge stays put.
  frame_->setGeometry(frame.adjusted(std::max(0, leftEnd + DluX(4) - frame.x()), 0, 0, 0));

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  cancel_ = new QPushButton(LoadResString(StrId::kMonitorCancel), this);
  defaults_ = new QPushButton(LoadResString(StrId::kGraphSettingsDefaults), this);
  help_ = new QPushButton(LoadResString(StrId::kMonitorHelp), this);
  // The buttons on the right are one width, that of the widest text; the dialog takes them in.
  int buttonWidth = DluX(64);
  for (QPushButton *b : {ok_, cancel_, defaults_, help_})
    buttonWidth = std::max(buttonWidth, b->sizeHint().width());
  int buttonY = 12;
  // Buttons stack from template y 12 in steps of 24: 12, 36, 60, 84.
  for (QPushButton *b : {ok_, cancel_, defaults_, help_}) {
    b->setGeometry(DluX(332), DluY(buttonY), buttonWidth, DluY(14));
    buttonY += 24;
  }
  // Width is 600 pixels, or more when a wide button text pushes the button column out. Height
  // DluY(156) is 253.
  setFixedSize(std::max(DluX(400), DluX(332) + buttonWidth + DluX(4)), DluY(156));
  for (QPushButton *b : {cancel_, defaults_, help_}) b->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, &CMonitoringGraphSettings::OnOK);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(defaults_, &QPushButton::clicked, this, &CMonitoringGraphSettings::OnDefaults);
  connect(help_, &QPushButton::clicked, this, [this] {
    if (onHelp) onHelp(kHelpContext);
  });

  // Values are read before the preview is built and copied into the edits last, after the preview
  // is drawn.
  height_ = ReadInt("gview_height", kDefaultHeight);
  colors_ = ReadProfileMonitorColors();
  term_ = ReadInt("graph_data_term", kDefaultTerm);

  preview_ = new WndCurrentMonitor;
  preview_->Create(this);
  FillPreview();
  PlacePreview();
  ApplyPreviewColors();
  preview_->Refresh();
  ToControls();
}

CMonitoringGraphSettings::~CMonitoringGraphSettings() = default;

void CMonitoringGraphSettings::FillPreview() {
  GlyGraph &g = preview_->Graph();
  g.SetMargins(8, 10);
  preview_->ValueAxis()->SetTotalRange(-10, 40);
  // The time axis spans 10 seconds from now, one sample per second, against a fixed value range of
  // -10 to 40.
  const double t = static_cast<double>(NowSeconds());
  preview_->TimeAxis()->SetTotalRange(t, t + 10);
  // A fixed seed gives the same sample curves each time the dialog opens. Channel 1 lies in 0..39
  // and channel 2 in -12..7.
  std::minstd_rand random(20240115);
  auto &a = preview_->Ch1()->points;
  auto &b = preview_->Ch2()->points;
  a.clear();
  b.clear();
  for (int i = 0; i < 10; ++i) {
    a.push_back({t + i, static_cast<double>(random() % 40)});
    b.push_back({t + i, 7.0 - static_cast<double>(random() % 20)});
  }
  // Both channels are marked for layout after their points were replaced.
  preview_->Ch1()->Update(preview_->Ch1().get(), GlyGlyph::NeedsLayout);
  preview_->Ch2()->Update(preview_->Ch2().get(), GlyGlyph::NeedsLayout);
  preview_->SetTimeLabelFormat(config_);
}

void CMonitoringGraphSettings::PlacePreview() {
  // The preview sits one pixel inside the frame's border on every side.
  preview_->setGeometry(frame_->geometry().adjusted(1, 1, -1, -1));
}

void CMonitoringGraphSettings::ApplyPreviewColors() {
  preview_->ApplyColors(colors_);
}

void CMonitoringGraphSettings::ToControls() {
  heightEdit_->setText(QString::number(height_));
  termEdit_->setText(QString::number(term_));
}

bool CMonitoringGraphSettings::eventFilter(QObject *watched, QEvent *event) {
  if (watched == heightEdit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? 1 : -1);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CMonitoringGraphSettings::Step(int delta) {
  // Empty or non-numeric text converts to 0 and is clamped into range before stepping. The result
  // is clamped again, so a step at a bound leaves the value there.
  const int now = std::clamp(heightEdit_->text().toInt(), kMinHeight, kMaxHeight);
  heightEdit_->setText(QString::number(std::clamp(now + delta, kMinHeight, kMaxHeight)));
}

void CMonitoringGraphSettings::OnPickColor(int index) {
  // Indices follow kColorButtonIds. The table is built before the range check but dereferenced
  // only after it.
  std::uint32_t *targets[5] = {&colors_.background, &colors_.line1, &colors_.line2, &colors_.scale,
                               &colors_.scaleText};
  if (index < 0 || index >= 5) return;
  std::uint32_t colour = *targets[index];
  // A cancelled chooser leaves the colour and the preview unchanged.
  if (!GetChooserService().ChooseColor(this, colour)) return;
  *targets[index] = colour;
  ApplyPreviewColors();
  preview_->Refresh();
}

void CMonitoringGraphSettings::OnDefaults() {
  if (ShowMessageBox(LoadResString(StrId::kConfirmDefaults), MsgButtons::kYesNo, MsgIcon::kQuestion,
                     MsgResult::kNo) != MsgResult::kYes)
    return;
  height_ = kDefaultHeight;
  // A default-constructed MonitorColors gives the default colours. Nothing reaches the profile
  // until OK.
  colors_ = MonitorColors();
  term_ = kDefaultTerm;
  ApplyPreviewColors();
  preview_->Refresh();
  ToControls();
}

bool CMonitoringGraphSettings::Validate(int height, int term) const {
  if (height < kMinHeight || height > kMaxHeight) {
    ShowMessageBox(LoadResString(StrId::kGraphHeightRange), MsgButtons::kOk, MsgIcon::kExclamation);
    return false;
  }
  // Zero counts as out of range. The message's %d placeholder is replaced by kMaxTerm.
  if (term <= 0 || term > kMaxTerm) {
    ShowMessageBox(LoadResString(StrId::kGraphTermRange)
                       .replace(QStringLiteral("%d"), QString::number(kMaxTerm)),
                   MsgButtons::kOk, MsgIcon::kExclamation);
    return false;
  }
  return true;
}

void CMonitoringGraphSettings::OnOK() {
  height_ = heightEdit_->text().toInt();
  term_ = termEdit_->text().toInt();
  // When a value is refused, the dialog stays open with height_ and term_ already holding the
  // typed numbers.
  if (!Validate(height_, term_)) return;
  const QString section = QLatin1String(kProfileMonitoring);
  ProfileWriteInt(section, QStringLiteral("gview_height"), height_ < 0 ? kDefaultHeight : height_);
  // Colours are stored in the same OK as height and term, so a Cancel after picking colours keeps
  // the stored ones.
  WriteProfileMonitorColors(colors_);
  ProfileWriteInt(section, QStringLiteral("graph_data_term"), term_ < 0 ? kDefaultTerm : term_);
  accept();
}

}  // namespace qz
