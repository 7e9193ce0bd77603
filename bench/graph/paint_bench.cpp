// Painting a monitor-sized screen of graphs, measured fairly against QCustomPlot and against
// the least any drawing code must do, all in one process and one run.
//
// Two scenes of 32 graphs, each with two channels of 3168 points and a point symbol on every
// kept point, anti-aliasing on:
//   "120": graphs of 1000 x 120, the monitor's row size (the curves are flat: the plot is low);
//   "200": graphs of 1000 x 200 whose value range fits the data, so the curves use the plot's
//          height.
// Every graph is a real widget, laid out at its size inside one shown window. QCustomPlot
// draws the same picture at the same size: the same data and ranges, the same anti-aliasing
// and the same symbol, stamped from a pixmap of our own symbol's pixels.
//
// Measures, each for all 32 graphs:
//   full            our static picture drawn again and painted through the window's paint path
//   full_image      the same, painted into an image instead of the window
//   qcp_full        QCustomPlot's replot (which paints the window at once)
//   floor_full      per graph a fill and a plain polyline of each channel's reduced points
//   overlay         the value pop-up over the unchanged picture, through the window's paint path
//   overlay_move    the pop-up moved to the next kept point before every paint (the pointer
//                   following the curve), through the window's paint path
//   overlay_image   the same, into an image
//   qcp_overlay     QCustomPlot's buffered pop-up layer replotted and the window painted
//   floor_overlay   32 widgets whose paint copies a finished picture (the window paint floor)
//   floor_ovl_image 32 copies of a finished picture into an image
//   floor_ovl_rgb32 as floor_overlay, the picture handed to the painter as one without alpha
//                   (an opaque picture is copied line by line then, as ours are)
//
// Rounds alternate the measures; each round prints its times and ratios, and the end prints
// the median ratio with its spread (least and largest over the rounds). On a busy machine the
// ratios within one run are what count. Arguments: [rounds] (default 15) [one measure's name,
// to run only that one, for a profiler].
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "graph/dc.h"
#include "graph/wndgraph.h"

#ifdef QZ_HAVE_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

namespace {

using qz::COLORREF;

constexpr int kGraphs = 32;
constexpr int kWidth = 1000;
constexpr int kPoints = 3168;
constexpr double kT0 = 1800000000.0;
constexpr COLORREF kColours[2] = {0x00FF00, 0x00FFFF};  // green, yellow (COLORREF is BGR)

double Value(int g, int c, int i) {
  return 10 + 15 * std::sin(i * 0.01 + g + c);
}

QColor ColourOf(COLORREF c) {
  return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}

// Our symbol as the engine draws it (same pen, brush and anti-aliasing), as a picture.
QImage SymbolPicture(COLORREF colour) {
  QImage image(7, 7, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  qz::Dc dc(&image);
  dc.SetAntialias(true);
  dc.Painter().setRenderHint(QPainter::Antialiasing, true);
  dc.SelectPen(qz::SolidPen(1, colour));
  dc.SelectBrush(qz::SolidBrush(0xFFFFFF));
  dc.SetWindowOrg(-3, -3);
  dc.Ellipse({-2, -2, 2, 2});
  return image;
}

// A widget whose paint copies a finished picture: the least a window paint of a kept picture
// costs.
class PictureWidget : public QWidget {
 public:
  PictureWidget(QWidget *parent, QImage picture, bool noAlpha = false)
      : QWidget(parent),
        picture_(noAlpha ? picture.convertToFormat(QImage::Format_RGB32) : std::move(picture)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    // A plain drawImage: Qt copies the opaque runs of a premultiplied picture as they are.
    // (The Source composition mode is slower here: Qt hands large copies to its thread pool.)
    QPainter p(this);
    p.drawImage(0, 0, picture_);
  }

 private:
  QImage picture_;
};

struct Scene {
  int height;
  double yMin, yMax;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  std::vector<qz::WndGraph *> graphs;
  QImage target;
  std::vector<std::vector<QPolygonF>> floorLines;  // per graph, per channel
  std::vector<QImage> pictures;                    // a finished picture per graph
  std::unique_ptr<QWidget> floorWindow = std::make_unique<QWidget>();
  std::vector<PictureWidget *> floorWidgets;
  std::unique_ptr<QWidget> rgbWindow = std::make_unique<QWidget>();
  std::vector<PictureWidget *> rgbWidgets;
#ifdef QZ_HAVE_QCUSTOMPLOT
  std::unique_ptr<QWidget> qcpWindow = std::make_unique<QWidget>();
  std::vector<QCustomPlot *> plots;
#endif

  // withQcp false leaves QCustomPlot's side out (a profile of one of our measures).
  Scene(int h, double ylo, double yhi, bool withQcp)
      : height(h), yMin(ylo), yMax(yhi), target(kWidth, h, QImage::Format_ARGB32_Premultiplied) {
    window->resize(kWidth, kGraphs * h);
    for (int g = 0; g < kGraphs; ++g) {
      auto *w = new qz::WndGraph(window.get());
      w->setGeometry(0, g * h, kWidth, h);
      w->Create(window.get());
      qz::GlyGraph &graph = w->Graph();
      graph.SetMargins(10, 10);
      graph.GetFirstAxis(qz::kSideBottom)->SetTotalRange(kT0, kT0 + kPoints * 60.0);
      graph.GetFirstAxis(qz::kSideLeft)->SetTotalRange(yMin, yMax);
      for (int c = 0; c < 2; ++c) {
        auto ch = std::make_shared<qz::GlyChVector>();
        ch->GetDrawLineGraph()->SetColor(kColours[c]);
        for (int i = 0; i < kPoints; ++i) ch->points.push_back({kT0 + i * 60.0, Value(g, c, i)});
        graph.AddCh(ch);
      }
      graph.GetScaleLine()->SetAxis(graph.GetFirstAxis(qz::kSideBottom));
      graph.GetScaleLine()->SetAxis(graph.GetFirstAxis(qz::kSideLeft));
      w->Refresh();
      graphs.push_back(w);
    }
    window->show();
    QApplication::processEvents();
    for (auto *w : graphs) {
      floorLines.emplace_back();
      for (const auto &ch : w->Graph().GetChList()) {
        QPolygonF poly;
        for (const auto &seg : ch->GetSegments())
          for (const auto &p : seg) poly.append(QPointF(p.x + ch->GetX(), p.y + ch->GetY()));
        floorLines.back().push_back(poly);
      }
      QImage picture(kWidth, h, QImage::Format_ARGB32_Premultiplied);
      qz::Dc dc(&picture);
      w->Graph().DrawAt(&dc);
      pictures.push_back(picture);
    }
    floorWindow->resize(kWidth, kGraphs * h);
    for (int g = 0; g < kGraphs; ++g) {
      auto *w = new PictureWidget(floorWindow.get(), pictures[size_t(g)]);
      w->setGeometry(0, g * h, kWidth, h);
      floorWidgets.push_back(w);
    }
    floorWindow->show();
    rgbWindow->resize(kWidth, kGraphs * h);
    for (int g = 0; g < kGraphs; ++g) {
      auto *w = new PictureWidget(rgbWindow.get(), pictures[size_t(g)], true);
      w->setGeometry(0, g * h, kWidth, h);
      rgbWidgets.push_back(w);
    }
    rgbWindow->show();
#ifdef QZ_HAVE_QCUSTOMPLOT
    if (withQcp) BuildQcp();
#else
    (void)withQcp;
#endif
    QApplication::processEvents();
    SavePictures();
  }

#ifdef QZ_HAVE_QCUSTOMPLOT
  void BuildQcp() {
    qcpWindow->resize(kWidth, kGraphs * height);
    for (int g = 0; g < kGraphs; ++g) {
      auto *plot = new QCustomPlot(qcpWindow.get());
      plot->setGeometry(0, g * height, kWidth, height);
      plot->setViewport(QRect(0, 0, kWidth, height));
      plot->setBackground(QBrush(QColor(0, 0, 100)));
      plot->setAntialiasedElements(QCP::aeAll);
      plot->xAxis->setTicker(QSharedPointer<QCPAxisTickerDateTime>(new QCPAxisTickerDateTime));
      plot->xAxis->setRange(kT0, kT0 + kPoints * 60.0);
      plot->yAxis->setRange(yMin, yMax);
      for (int c = 0; c < 2; ++c) {
        QCPGraph *graph = plot->addGraph();
        graph->setPen(QPen(ColourOf(kColours[c])));
        graph->setAntialiased(true);
        graph->setAntialiasedScatters(true);
        graph->setScatterStyle(QCPScatterStyle(QPixmap::fromImage(SymbolPicture(kColours[c]))));
        QVector<double> x, y;
        for (int i = 0; i < kPoints; ++i) {
          x.push_back(kT0 + i * 60.0);
          y.push_back(Value(g, c, i));
        }
        graph->setData(x, y, true);
      }
      plot->addLayer("popup", nullptr, QCustomPlot::limAbove);
      plot->layer("popup")->setMode(QCPLayer::lmBuffered);
      plot->layer("popup")->setVisible(false);
      auto *text = new QCPItemText(plot);
      text->setLayer("popup");
      text->setText("2027-Jan-15\n09:00:00\n23.5");
      text->position->setCoords(kT0 + 100 * 60.0, Value(g, 0, 100));
      plots.push_back(plot);
    }
    qcpWindow->show();
    QApplication::processEvents();
    for (auto *p : plots) p->replot(QCustomPlot::rpImmediateRefresh);
  }
#endif

  // With QZ_BENCH_SAVE set to a folder, the first graph of each side is saved there, for
  // comparing the pictures.
  void SavePictures() {
    const QString dir = qEnvironmentVariable("QZ_BENCH_SAVE");
    if (dir.isEmpty()) return;
    pictures.front().save(QStringLiteral("%1/ours%2.png").arg(dir).arg(height));
    graphs.front()->grab().save(QStringLiteral("%1/ours%2_window.png").arg(dir).arg(height));
#ifdef QZ_HAVE_QCUSTOMPLOT
    if (!plots.empty())
      plots.front()->grab().save(QStringLiteral("%1/qcp%2.png").arg(dir).arg(height));
#endif
  }

  // The value pop-up over the first channel's 100th kept point of every graph, or none.
  void SetPopups(bool on) {
    for (auto *w : graphs) {
      qz::GlyGraph &graph = w->Graph();
      if (!on) {
        graph.ResetEffect();
        continue;
      }
      auto popup = graph.States().ch.GetPopupValue();
      auto ch = graph.GetChList().front();
      const qz::PlotPoint p = ch->GetSegments().front().at(100);
      popup->SetOrigin(p.x + ch->GetX(), p.y + ch->GetY());
      popup->SetData(*ch, p);
      graph.SetEffect(popup);
    }
    for (auto *w : graphs) w->repaint();
#ifdef QZ_HAVE_QCUSTOMPLOT
    for (auto *p : plots) {
      p->layer("popup")->setVisible(on);
      p->replot(QCustomPlot::rpImmediateRefresh);
    }
#endif
  }

  // The pop-up moved to the next of 50 kept points of the first channel, in every graph.
  int moves = 0;
  void MovePopups() {
    ++moves;
    for (auto *w : graphs) {
      qz::GlyGraph &graph = w->Graph();
      auto popup = graph.States().ch.GetPopupValue();
      auto ch = graph.GetChList().front();
      const qz::PlotPoint p = ch->GetSegments().front().at(size_t(100 + moves % 50));
      popup->SetOrigin(p.x + ch->GetX(), p.y + ch->GetY());
      popup->SetData(*ch, p);
    }
  }

  void MarkAxesChanged() {
    for (auto *w : graphs) {
      qz::GlyGraph &g = w->Graph();
      g.Update(g.GetFirstAxis(qz::kSideLeft).get(), qz::GlyGlyph::NeedsRedraw);
    }
  }
  void RepaintWindows() {
    for (auto *w : graphs) w->repaint();
  }
  void PaintIntoImage() {
    for (auto *w : graphs) {
      qz::Dc dc(&target);
      w->Graph().DrawAt(&dc);
    }
  }
};

// Milliseconds per iteration of body, timed over n iterations.
double Time(int n, const std::function<void()> &body) {
  return qz::bench::TimePerIteration(n, body);
}

using qz::bench::Median;

struct Measure {
  std::string name;
  int iterations;
  std::function<void()> body;
};

struct RatioDef {
  std::string label, a, b;
};

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // A second argument runs that one measure only (for a profiler).
  const std::string only = argc > 2 ? argv[2] : "";

  // QCustomPlot's side is built unless one of our own measures is picked alone.
  const bool withQcp = only.empty() || only.rfind("qcp", 0) == 0;
  Scene low(120, -20, 40, withQcp);
  Scene tall(200, -5.5, 25.5, withQcp);
  // Both scenes are shown at once, as separate windows; each measure paints its own.

  std::vector<Measure> measures;
  for (Scene *s : {&low, &tall}) {
    const std::string k = std::to_string(s->height);
    measures.push_back({"full" + k, 3, [s] {
                          s->MarkAxesChanged();
                          s->RepaintWindows();
                        }});
    measures.push_back({"full_image" + k, 3, [s] {
                          s->MarkAxesChanged();
                          s->PaintIntoImage();
                        }});
    measures.push_back({"floor_full" + k, 3, [s] {
                          for (const auto &graph : s->floorLines) {
                            QPainter p(&s->target);
                            p.fillRect(s->target.rect(), QColor(0, 0, 100));
                            for (size_t c = 0; c < graph.size(); ++c) {
                              p.setPen(ColourOf(kColours[c]));
                              p.drawPolyline(graph[c]);
                            }
                          }
                        }});
#ifdef QZ_HAVE_QCUSTOMPLOT
    measures.push_back({"qcp_full" + k, 3, [s] {
                          for (auto *p : s->plots) p->replot(QCustomPlot::rpImmediateRefresh);
                        }});
#endif
  }
  // The overlay on the monitor's row size.
  Scene *o = &low;
  measures.push_back({"overlay", 20, [o] { o->RepaintWindows(); }});
  measures.push_back({"overlay_move", 20, [o] {
                        o->MovePopups();
                        o->RepaintWindows();
                      }});
  measures.push_back({"overlay_image", 20, [o] { o->PaintIntoImage(); }});
  measures.push_back({"floor_overlay", 20, [o] {
                        for (auto *w : o->floorWidgets) w->repaint();
                      }});
  measures.push_back({"floor_ovl_rgb32", 20, [o] {
                        for (auto *w : o->rgbWidgets) w->repaint();
                      }});
  measures.push_back({"floor_ovl_image", 20, [o] {
                        for (const QImage &picture : o->pictures) {
                          QPainter p(&o->target);
                          p.drawImage(0, 0, picture);
                        }
                      }});
#ifdef QZ_HAVE_QCUSTOMPLOT
  measures.push_back({"qcp_overlay", 20, [o] {
                        for (auto *p : o->plots) {
                          p->layer("popup")->replot();
                          p->repaint();
                        }
                      }});
#endif

  std::vector<RatioDef> ratios = {
      {"full 120 / floor", "full120", "floor_full120"},
      {"full 200 / floor", "full200", "floor_full200"},
      {"full 120 / QCustomPlot", "full120", "qcp_full120"},
      {"full 200 / QCustomPlot", "full200", "qcp_full200"},
      {"QCustomPlot full 120 / floor", "qcp_full120", "floor_full120"},
      {"QCustomPlot full 200 / floor", "qcp_full200", "floor_full200"},
      {"full 120 into image / floor", "full_image120", "floor_full120"},
      {"full 200 into image / floor", "full_image200", "floor_full200"},
      {"overlay on screen / floor", "overlay", "floor_overlay"},
      {"overlay on screen / no-alpha floor", "overlay", "floor_ovl_rgb32"},
      {"moving overlay on screen / floor", "overlay_move", "floor_overlay"},
      {"moving overlay / no-alpha floor", "overlay_move", "floor_ovl_rgb32"},
      {"overlay on screen / QCustomPlot", "overlay", "qcp_overlay"},
      {"overlay into image / floor", "overlay_image", "floor_ovl_image"},
  };

  std::map<std::string, std::vector<double>> times;
  std::map<std::string, std::vector<double>> ratioRuns;
  std::printf("32 graphs per measure; ms per repaint of all 32; %d rounds\n", rounds);
  std::printf("ratios per round, in this order:\n");
  for (size_t i = 0; i < ratios.size(); ++i)
    std::printf("  %zu: %s\n", i + 1, ratios[i].label.c_str());
  for (int r = 0; r < rounds; ++r) {
    // Alternate the order from round to round, so that no measure always follows another.
    std::vector<size_t> order(measures.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = r % 2 ? order.size() - 1 - i : i;
    std::map<std::string, double> t;
    for (size_t i : order) {
      const Measure &m = measures[i];
      if (!only.empty() && m.name != only) continue;
      const bool overlay = m.name.rfind("overlay", 0) == 0;
      for (Scene *s : {&low, &tall}) s->SetPopups(overlay);
      m.body();  // settle (first paint after a change of effect redraws the picture)
      t[m.name] = Time(m.iterations, m.body);
      times[m.name].push_back(t[m.name]);
    }
    std::printf("round %2d:", r + 1);
    for (const auto &def : ratios) {
      if (!t.count(def.a) || !t.count(def.b)) {
        std::printf("    -");
        continue;
      }
      const double q = t[def.a] / t[def.b];
      ratioRuns[def.label].push_back(q);
      std::printf(" %5.2f", q);
    }
    std::printf("\n");
  }

  std::printf("\nMedian ms over the rounds (least - largest):\n");
  for (const auto &[name, runs] : times) {
    auto [lo, hi] = std::minmax_element(runs.begin(), runs.end());
    std::printf("  %-18s %8.3f  (%.3f - %.3f)\n", name.c_str(), Median(runs), *lo, *hi);
  }
  std::printf("\nRatios, per round in the order above; median (least - largest):\n");
  for (const auto &def : ratios) {
    const auto it = ratioRuns.find(def.label);
    if (it == ratioRuns.end()) continue;
    auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
    std::printf("  %-34s %6.2f  (%.2f - %.2f)\n", def.label.c_str(), Median(it->second), *lo, *hi);
  }
#ifndef QZ_HAVE_QCUSTOMPLOT
  std::printf("(QCustomPlot not found at build time: no comparison)\n");
#endif
  return 0;
}
