// The text panel of one monitor row: unit name, values with legend lines, totals, time, battery.
#pragma once

#include "common/profile.h"
#include "graph/geom.h"
#include "model/readings.h"
#include "monitor/monmodel.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

namespace qz {

class CMonInfoView : public QWidget {
 public:
  // One thing the panel drew: a text, or the legend line of series 1 or 2.
  struct Drawn {
    int legend = 0;  // 0 text, else the series of a legend line
    QString text;
    COLORREF color = 0;
    int y = 0;
    int x = 0;
  };

  explicit CMonInfoView(QWidget *parent = nullptr);

  // The unit shown and the network it is looked up in (shared, never copied per row).
  void SetUnit(const QString &name, const QString &modelText,
               std::shared_ptr<const MonitorNetwork> network);
  void SetReading(const QString &valueText, const QString &secondText, const CurrentReading &r);
  // The colours of the legend lines (the user's line colours, read once by the window).
  void SetLegendColors(const MonitorColors &colors) { legendColors_ = colors; }
  // Draws at once.
  void RedrawNow();
  // Draws the panel and returns what it drew, in drawing order.
  std::vector<Drawn> DrawPanel(QPainter &painter);
  // What the last paint drew.
  const std::vector<Drawn> &LastDrawn() const { return lastDrawn_; }

  const QString &UnitName() const { return name_; }
  const QString &ValueText() const { return valueText_; }

  // Colours: background, text, battery warning.
  static constexpr COLORREF kBackColor = 0xFFFFFF;
  static constexpr COLORREF kTextColor = 0x202020;
  static constexpr COLORREF kBatteryWarnColor = 0x0000FF;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

 private:
  QString name_;
  QString model_;
  QString valueText_;
  QString secondText_;
  CurrentReading reading_;
  std::shared_ptr<const MonitorNetwork> network_;
  MonitorColors legendColors_;
  QFont font_;
  std::vector<Drawn> lastDrawn_;
};

// The panel's font: "Tahoma" (string 1138), 18 pixels, weight 500.
QFont InfoPanelFont();

// The width a panel needs for its longest fixed texts ("Communication Error", the time and
// battery lines) in that font, and at least the usual 170 pixels.
int InfoPanelWidth();

}  // namespace qz
