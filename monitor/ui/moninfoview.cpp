/*
 * Draws the text panel of one monitor row: the unit name above an etched line, then the value,
 * optional pulse-counter, integrated or second-channel lines with legend strokes, the measurement
 * time and the battery level. SetUnit and SetReading only store their data, and RedrawNow or a
 * normal paint then runs DrawPanel. DrawPanel returns each text and legend stroke it drew, which
 * paintEvent keeps in lastDrawn_. InfoPanelFont and InfoPanelWidth give the font and the
 * text-column width that the host uses.
 */
#include "monitor/ui/moninfoview.h"

#include "common/modelcode.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "graph/dc.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "model/readings.h"
#include "model/regcodec.h"
#include "model/unitutil.h"
#include "monitor/monmodel.h"
#include "monitor/ui/monhost.h"
#include "protocol/cmdbase.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <ctime>

namespace qz {

QFont InfoPanelFont() {
  LogFont lf;
  lf.height = 18;
  lf.weight = 500;
  lf.faceName = LoadResString(StrId::kPanelFontFace);
  QFont f = MakeFont(lf);
  // A proportional face where Tahoma is missing. The cell height is 18 pixels; the character
  // itself is a little smaller.
  f.setFamilies({lf.faceName, QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK JP")});
  f.setPixelSize(14);
  return f;
}

int InfoPanelWidth() {
  const QFontMetrics fm(InfoPanelFont());
  // The texts start where DrawPanel puts them and keep the name's margin on the right.
  const int x = 10 + static_cast<int>(2.6 * fm.averageCharWidth());
  int widest = 0;
  for (const QString &text :
       {LoadResString(StrId::kCommunicationError), LoadResString(StrId::kError),
        QStringLiteral("(00:00:00)"), QStringLiteral("(BAT: 4)")})
    widest = std::max(widest, fm.horizontalAdvance(text));
  return std::max(170, x + widest + 10);
}

CMonInfoView::CMonInfoView(QWidget *parent) : QWidget(parent), font_(InfoPanelFont()) {
  // paintEvent fills its whole rectangle, so Qt need not clear the widget first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CMonInfoView::SetUnit(const QString &name, const QString &modelText,
                           std::shared_ptr<const MonitorNetwork> network) {
  name_ = name;
  model_ = modelText;
  network_ = std::move(network);
}

void CMonInfoView::SetReading(const QString &valueText, const QString &secondText,
                              const CurrentReading &r) {
  valueText_ = valueText;
  secondText_ = secondText;
  reading_ = r;
}

void CMonInfoView::RedrawNow() {
  // repaint paints at once, where update would only queue a paint.
  repaint();
}

void CMonInfoView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  lastDrawn_ = DrawPanel(p);
}

std::vector<CMonInfoView::Drawn> CMonInfoView::DrawPanel(QPainter &p) {
  std::vector<Drawn> drawn;
  const int w = width();
  const CurrentReading &r = reading_;
  // Both flags need qz852Number 1 on a QZ852 serial; the sub-series then picks illuminance (0) or
  // UV (1).
  const bool illuminance =
      r.qz852Number == 1 && ModelCodeOf(r.serial) == kModelQz852 && SubSeriesOf(r) == 0;
  const bool uv = r.qz852Number == 1 && ModelCodeOf(r.serial) == kModelQz852 && SubSeriesOf(r) == 1;

  p.fillRect(rect(), ToQColor(kBackColor));
  p.setFont(font_);
  const QFontMetrics fm(font_);
  const int h = fm.height();
  const int a = fm.averageCharWidth();
  // Example with h 17: the value line sits at y 8 + 28 = 36, and extra lines are 18 apart.
  const int x = 10 + static_cast<int>(2.6 * a);
  int y = 8 + static_cast<int>(1.7 * h);

  auto text = [&](int tx, int ty, const QString &s, COLORREF c) {
    p.setPen(ToQColor(c));
    // ty is the top of the line, with the baseline one ascent below. Texts are recorded with
    // series 0.
    p.drawText(tx, ty + fm.ascent(), s);
    drawn.push_back({0, s, c, ty, tx});
  };
  auto legend = [&](int series, int ly, COLORREF c) {
    p.setPen(QPen(ToQColor(c), 1));
    // The legend stroke is a 1-pixel line from x 13, two average characters long, at the line's
    // mid height. It is recorded with its series and no text.
    p.drawLine(13, ly + h / 2, 13 + 2 * a, ly + h / 2);
    drawn.push_back({series, QString(), c, ly, 13});
  };

  // The separator under the name (an etched line).
  p.setPen(QColor(0xA0, 0xA0, 0xA0));
  p.drawLine(7, h + 8, w - 8, h + 8);
  p.setPen(Qt::white);
  p.drawLine(7, h + 9, w - 8, h + 9);

  text(10, 8, name_, kTextColor);
  // A UV unit shows the second text on the value line.
  text(x, y, uv ? secondText_ : valueText_, kTextColor);

  const QString error = LoadResString(StrId::kError);
  const int step = h + static_cast<int>(0.1 * h);
  const int kind = ChTypeFromDescriptor(1, r.descriptor, kModelQz828);
  if (kind == 77 || kind == 78) {
    // The pulse line appears only when the unit's record is found in the network configuration;
    // without a network it is skipped.
    const RemoteUnitInfo *unit =
        network_ ? FindRemoteUnitRecord(network_->config, r.serial) : nullptr;
    if (unit != nullptr) {
      // The unit's counter as the record holds it (the later counter, w9:w8), not the count of
      // the interval that the value line already shows.
      const auto counter = static_cast<std::int32_t>(PulseCounter(r.format1, kLatestPulseCounter));
      QString pulse;
      FormatPulseValue(counter, pulse, QStringLiteral("%s %s"), unit, true);
      y += step;
      text(x, y, QStringLiteral("[") + pulse + QStringLiteral("]"), kTextColor);
    }
  }
  if (IsMultiChModel(model_)) {
    const bool co2Part = ModelCodeOf(r.serial) == kModelQz857 && r.qz857Number == 1;
    // An error value suppresses every extra line of a multi-channel model.
    if ((illuminance || uv) && valueText_ != error) {
      QString integ;
      FormatValueWithUnit(illuminance ? r.format1.words[0] : r.format1.words[5],
                          illuminance ? 80 : 86, integ, QStringLiteral("[%s %s]"), true, nullptr);
      y += step;
      text(x, y, integ, kTextColor);
    } else if (!illuminance && !uv && !co2Part && valueText_ != error) {
      const MonitorColors &colors = legendColors_;
      if (!valueText_.isEmpty()) legend(1, y, colors.line1);
      y += step;
      text(x, y, secondText_, kTextColor);
      if (!secondText_.isEmpty()) legend(2, y, colors.line2);
    }
  }
  // Time and battery need a value text; the time line sits h + 0.5h below the last line.
  if (!valueText_.isEmpty()) {
    const std::time_t t = static_cast<std::time_t>(GetMeasurementTime(r));
    std::tm tm{};
    if (localtime_r(&t, &tm)) {
      y += h + static_cast<int>(0.5 * h);
      text(x, y, QString::asprintf("(%02d:%02d:%02d)", tm.tm_hour, tm.tm_min, tm.tm_sec),
           kTextColor);
    }
    const int level = BatteryLevel(r.format1.battery);
    // A negative level hides the battery line. Its y is 1.2h below y, which is the time line only
    // when localtime_r succeeded. Levels of 2 or less use the warning colour.
    if (valueText_ != LoadResString(StrId::kCommunicationError) && valueText_ != error &&
        level >= 0) {
      text(x, y + h + static_cast<int>(0.2 * h), QString::asprintf("(BAT: %d)", level),
           level <= 2 ? kBatteryWarnColor : kTextColor);
    }
  }
  return drawn;
}

void CMonInfoView::wheelEvent(QWheelEvent *event) {
  ForwardWheelToHost(this, event->angleDelta().y());
  event->accept();
}

}  // namespace qz
