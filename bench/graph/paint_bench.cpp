// Painting a monitor-sized screen of graphs, measured fairly against QCustomPlot, against the
// least any drawing code must do, and against a straightforward QPainter program drawing the
// same picture, all in one process and one run.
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
// Measures, each for all 32 graphs (k is the scene, 120 or 200):
//   fullk            an axis change: both axes laid out again, the curves reduced again, the
//                    picture drawn again and painted through the window's paint path
//   full_imagek      the same, painted into an image instead of the window
//   unchangedk       a repaint of unchanged curves: the picture drawn again from the kept
//                    reduction (as after a change of the grid's style), through the window
//   unchanged_imagek the same, into an image
//   qcp_fullk        QCustomPlot's replot (which lays out, reduces and paints the window at once)
//   floor_fullk      least work: per graph a fill and a plain polyline of each channel's reduced
//                    points, into an image
//   same_fullk       the same picture drawn with plain QPainter calls (see qpainter_floor.h) in
//                    32 widgets' paint, every point mapped to its pixel again first
//   same_full_imagek the same into an image
//   same_unchk       as same_fullk, the mapped points reused (unchanged curves)
//   same_unch_imagek the same into an image
//   overlay          the value pop-up over the unchanged picture, through the window's paint path
//   overlay_move     the pop-up moved to the next of 50 kept points before every paint (the
//                    pointer following the curve), through the window's paint path; the 50
//                    texts come round again and again
//   overlay_new      the same over 950 other kept points, each visited once in a run: every
//                    paint shows a text not shown before
//   overlay_image    the same, into an image
//   qcp_overlay      QCustomPlot's buffered pop-up layer replotted and the window painted
//   qcp_overlay_move the same, its pop-up moved to the point and text ours shows next first;
//                    qcp_overlay_new as overlay_new
//   floor_overlay    32 widgets whose paint copies a finished picture (the window paint floor)
//   floor_ovl_image  32 copies of a finished picture into an image
//   floor_ovl_rgb32  as floor_overlay, the picture handed to the painter as one without alpha
//                    (an opaque picture is copied line by line then, as ours are)
//   same_overlay     32 widgets whose paint copies the kept QPainter picture and draws the
//                    pop-up over it with QPainter calls; same_overlay_move and
//                    same_overlay_new move it first as ours moves; same_ovl_image into an image
//
// Before the rounds the same-picture floor's pixels are compared with ours and the share of
// differing pixels is printed. Rounds alternate the measures; each round prints our times
// against the same-picture floor, and the end prints for every measure the median ratio with
// its spread (least and largest over the rounds) against QCustomPlot, the least-work floor and
// the same-picture floor. On a busy machine the ratios within one run are what count.
// Arguments: [rounds] (default 15) [measure names, comma-separated, to run only those (for a
// profiler, or for bench/instructions.py, which counts each timed loop under callgrind: every
// loop is dumped on its own as "<measure> x<iterations>")].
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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/graph/qpainter_floor.h"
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

// The moving pop-up's places: kept points 100 + k of the first channel. The first kRepeating
// places are visited again and again (their texts seen before); the others once each in a run
// (every text new, as when the pointer follows a live curve).
constexpr int kRepeating = 50;
constexpr int kPlaces = 1000;

// The next place for a pop-up moved by the measure whose count `counter` is.
size_t NextPlace(int *counter, bool fresh) {
  const int n = ++*counter;
  return size_t(fresh ? kRepeating + n % (kPlaces - kRepeating) : n % kRepeating);
}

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

// A widget whose paint draws the same picture as one of our graphs with plain QPainter calls,
// the curves mapped again first when `remap` is set; with a pop-up given, it copies the kept
// QPainter picture instead and draws the pop-up over it.
class SameWidget : public QWidget {
 public:
  SameWidget(QWidget *parent, qz::bench::QPainterFloor *floor) : QWidget(parent), floor_(floor) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  bool remap = false;
  const QImage *picture = nullptr;
  const qz::bench::QPainterFloor::Popup *popup = nullptr;
  QFont popupFont;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    if (picture) {
      p.drawImage(0, 0, *picture);
      if (popup) qz::bench::QPainterFloor::PaintPopup(p, *popup, popupFont);
      return;
    }
    if (remap) floor_->MapCurves();
    floor_->Paint(p);
  }

 private:
  qz::bench::QPainterFloor *floor_;
};

// The share of pixels of a that differ from b at all, and by more than `tolerance` in a colour.
struct PixelDiff {
  long long pixels = 0, differ = 0, far = 0;
  // With `map`, the differences as a picture: white beyond the tolerance, grey within it.
  void Add(const QImage &a, const QImage &b, QImage *map = nullptr, int tolerance = 24) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (map) {
      *map = QImage(x.size(), QImage::Format_RGB32);
      map->fill(Qt::black);
    }
    for (int r = 0; r < std::min(x.height(), y.height()); ++r) {
      const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(r));
      const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(r));
      for (int c = 0; c < std::min(x.width(), y.width()); ++c) {
        ++pixels;
        if (p[c] == q[c]) continue;
        ++differ;
        const int d =
            std::max({std::abs(qRed(p[c]) - qRed(q[c])), std::abs(qGreen(p[c]) - qGreen(q[c])),
                      std::abs(qBlue(p[c]) - qBlue(q[c]))});
        far += d > tolerance;
        if (map) map->setPixel(c, r, d > tolerance ? 0xffffffu : 0xff606060u);
      }
    }
  }
  void Print(const char *what) const {
    std::printf("  %-46s %6.2f %% of pixels differ, %5.2f %% by more than 24 of 255\n", what,
                pixels ? 100.0 * double(differ) / double(pixels) : 0.0,
                pixels ? 100.0 * double(far) / double(pixels) : 0.0);
  }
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
  // The same-picture QPainter floor: per graph its drawing, its kept picture, the pop-up at the
  // first channel's 100th kept point and the 50 places the moving pop-up visits.
  std::vector<std::unique_ptr<qz::bench::QPainterFloor>> same;
  std::vector<QImage> samePictures;
  std::vector<qz::bench::QPainterFloor::Popup> samePopup;
  std::vector<std::vector<qz::bench::QPainterFloor::Popup>> sameMoves;
  QFont popupFont;
  std::unique_ptr<QWidget> sameWindow = std::make_unique<QWidget>();
  std::vector<SameWidget *> sameWidgets;
  std::unique_ptr<QWidget> sameOvlWindow = std::make_unique<QWidget>();
  std::vector<SameWidget *> sameOvlWidgets;
  int sameMoves_ = 0, sameMovesNew = 0;
#ifdef QZ_HAVE_QCUSTOMPLOT
  std::unique_ptr<QWidget> qcpWindow = std::make_unique<QWidget>();
  std::vector<QCustomPlot *> plots;
  std::vector<QCPItemText *> texts;
  int qcpMoves = 0, qcpMovesNew = 0;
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
    BuildSame();
#ifdef QZ_HAVE_QCUSTOMPLOT
    if (withQcp) BuildQcp();
#else
    (void)withQcp;
#endif
    QApplication::processEvents();
    SavePictures();
  }

  void BuildSame() {
    for (auto *w : graphs) {
      same.push_back(std::make_unique<qz::bench::QPainterFloor>(w->Graph(), kWidth, height));
      QImage picture(kWidth, height, QImage::Format_ARGB32_Premultiplied);
      {
        QPainter p(&picture);
        same.back()->Paint(p);
      }
      samePictures.push_back(picture);
    }
    // The pop-ups as our graphs lay them out.
    for (int k = -1; k < kPlaces; ++k) {
      PlacePopups(size_t(k < 0 ? 100 : 100 + k));
      for (size_t g = 0; g < graphs.size(); ++g) {
        auto popup = graphs[g]->Graph().States().ch.GetPopupValue();
        const auto look = qz::bench::QPainterFloor::PopupOf(*popup);
        if (k < 0) {
          samePopup.push_back(look);
          sameMoves.emplace_back();
          popupFont = popup->TextBox().GetDrawStr()->GetFont();
        } else {
          sameMoves[g].push_back(look);
        }
      }
    }
    for (auto *w : graphs) w->Graph().ResetEffect();
    sameWindow->resize(kWidth, kGraphs * height);
    sameOvlWindow->resize(kWidth, kGraphs * height);
    for (int g = 0; g < kGraphs; ++g) {
      auto *w = new SameWidget(sameWindow.get(), same[size_t(g)].get());
      w->setGeometry(0, g * height, kWidth, height);
      sameWidgets.push_back(w);
      auto *o = new SameWidget(sameOvlWindow.get(), same[size_t(g)].get());
      o->setGeometry(0, g * height, kWidth, height);
      o->picture = &samePictures[size_t(g)];
      o->popup = &samePopup[size_t(g)];
      o->popupFont = popupFont;
      sameOvlWidgets.push_back(o);
    }
    sameWindow->show();
    sameOvlWindow->show();
  }

  // Our pop-up on the first channel's kept point `index` of every graph (shown or not).
  void PlacePopups(size_t index) {
    for (auto *w : graphs) {
      qz::GlyGraph &graph = w->Graph();
      auto popup = graph.States().ch.GetPopupValue();
      auto ch = graph.GetChList().front();
      const qz::PlotPoint p = ch->GetSegments().front().at(index);
      popup->SetOrigin(p.x + ch->GetX(), p.y + ch->GetY());
      popup->SetData(*ch, p);
      graph.SetEffect(popup);
    }
  }

  // The same-picture floor's pixels against ours: the picture as the floor maps the curves,
  // as it draws our reduction's kept points, and with the pop-up over it.
  void ComparePictures() {
    PixelDiff mapped, kept, withPopup;
    for (size_t g = 0; g < graphs.size(); ++g) {
      QImage map;
      mapped.Add(samePictures[g], pictures[g], g == 0 ? &map : nullptr);
      if (g == 0) SaveImage(map, "diff");
      qz::bench::QPainterFloor floor(graphs[g]->Graph(), kWidth, height);
      floor.UseKeptPoints();
      QImage image(kWidth, height, QImage::Format_ARGB32_Premultiplied);
      {
        QPainter p(&image);
        floor.Paint(p);
      }
      kept.Add(image, pictures[g]);
      if (g == 0) SaveImage(image, "same_kept");
    }
    PlacePopups(100);
    for (size_t g = 0; g < graphs.size(); ++g) {
      QImage ours(kWidth, height, QImage::Format_ARGB32_Premultiplied);
      {
        qz::Dc dc(&ours);
        graphs[g]->Graph().DrawAt(&dc);
      }
      QImage floor = samePictures[g];
      {
        QPainter p(&floor);
        qz::bench::QPainterFloor::PaintPopup(p, samePopup[g], popupFont);
      }
      withPopup.Add(floor, ours);
      if (g == 0) {
        SaveImage(ours, "ours_popup");
        SaveImage(floor, "same_popup");
      }
    }
    for (auto *w : graphs) w->Graph().ResetEffect();
    std::printf("1000 x %d, same-picture QPainter floor against our picture (32 graphs):\n",
                height);
    mapped.Print("as measured (the floor maps every point)");
    kept.Print("drawn through our reduction's kept points");
    withPopup.Print("with the value pop-up (overlay measures)");
  }

  void SaveImage(const QImage &image, const char *name) const {
    const QString dir = qEnvironmentVariable("QZ_BENCH_SAVE");
    if (dir.isEmpty()) return;
    image.save(QStringLiteral("%1/%2%3.png").arg(dir).arg(QLatin1String(name)).arg(height));
  }

  void MoveSamePopups(bool fresh) {
    const size_t k = NextPlace(fresh ? &sameMovesNew : &sameMoves_, fresh);
    for (size_t g = 0; g < sameOvlWidgets.size(); ++g) sameOvlWidgets[g]->popup = &sameMoves[g][k];
  }
  void RepaintSame(bool remap) {
    for (auto *w : sameWidgets) {
      w->remap = remap;
      w->repaint();
    }
  }
  void PaintSameIntoImage(bool remap) {
    for (auto &floor : same) {
      if (remap) floor->MapCurves();
      QPainter p(&target);
      floor->Paint(p);
    }
  }
  void PaintSameOverlayIntoImage() {
    for (size_t g = 0; g < same.size(); ++g) {
      QPainter p(&target);
      p.drawImage(0, 0, samePictures[g]);
      qz::bench::QPainterFloor::PaintPopup(p, *sameOvlWidgets[g]->popup, popupFont);
    }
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
      texts.push_back(text);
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

#ifdef QZ_HAVE_QCUSTOMPLOT
  // QCustomPlot's pop-up moved to the point and text ours shows next, its layer replotted and
  // the window painted.
  void MoveQcpPopups(bool fresh) {
    const size_t k = NextPlace(fresh ? &qcpMovesNew : &qcpMoves, fresh);
    for (size_t g = 0; g < plots.size(); ++g) {
      const auto ch = graphs[g]->Graph().GetChList().front();
      const qz::PlotPoint p = ch->GetSegments().front().at(100 + k);
      texts[g]->position->setCoords(p.dx, p.dy);
      texts[g]->setText(sameMoves[g][k].lines);
      plots[g]->layer("popup")->replot();
      plots[g]->repaint();
    }
  }
#endif

  // With QZ_BENCH_SAVE set to a folder, the first graph of each side is saved there, for
  // comparing the pictures.
  void SavePictures() {
    const QString dir = qEnvironmentVariable("QZ_BENCH_SAVE");
    if (dir.isEmpty()) return;
    pictures.front().save(QStringLiteral("%1/ours%2.png").arg(dir).arg(height));
    samePictures.front().save(QStringLiteral("%1/same%2.png").arg(dir).arg(height));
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

  // The pop-up moved to the next of its places (kept points of the first channel), in every
  // graph.
  int moves = 0, movesNew = 0;
  void MovePopups(bool fresh) {
    const size_t k = NextPlace(fresh ? &movesNew : &moves, fresh);
    for (auto *w : graphs) {
      qz::GlyGraph &graph = w->Graph();
      auto popup = graph.States().ch.GetPopupValue();
      auto ch = graph.GetChList().front();
      const qz::PlotPoint p = ch->GetSegments().front().at(100 + k);
      popup->SetOrigin(p.x + ch->GetX(), p.y + ch->GetY());
      popup->SetData(*ch, p);
    }
  }

  // An axis change as a new range makes it (without moving the range, so that every paint
  // shows the same picture): both axes laid out again, and with them the curves reduced again.
  void ChangeAxes() {
    for (auto *w : graphs) {
      qz::GlyGraph &g = w->Graph();
      for (auto side : {qz::kSideBottom, qz::kSideLeft}) {
        const auto axis = g.GetFirstAxis(side);
        axis->Update(axis.get(), qz::GlyGlyph::NeedsLayout);
      }
    }
  }
  // The picture drawn again with the curves as they are (a change of the grid's style).
  void MarkUnchangedRedraw() {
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

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // A second argument runs only the measures it names (for a profiler).
  std::set<std::string> only;
  if (argc > 2) {
    std::stringstream names(argv[2]);
    for (std::string name; std::getline(names, name, ',');) only.insert(name);
  }

  // QCustomPlot's side is built unless only our own measures are picked.
  const bool withQcp =
      only.empty() || std::any_of(only.begin(), only.end(), [](const std::string &name) {
        return name.rfind("qcp", 0) == 0;
      });
  Scene low(120, -20, 40, withQcp);
  Scene tall(200, -5.5, 25.5, withQcp);
  // Both scenes are shown at once, as separate windows; each measure paints its own.

  low.ComparePictures();
  tall.ComparePictures();

  std::vector<Measure> measures;
  for (Scene *s : {&low, &tall}) {
    const std::string k = std::to_string(s->height);
    measures.push_back({"full" + k, 3, [s] {
                          s->ChangeAxes();
                          s->RepaintWindows();
                        }});
    measures.push_back({"full_image" + k, 3, [s] {
                          s->ChangeAxes();
                          s->PaintIntoImage();
                        }});
    measures.push_back({"unchanged" + k, 3, [s] {
                          s->MarkUnchangedRedraw();
                          s->RepaintWindows();
                        }});
    measures.push_back({"unchanged_image" + k, 3, [s] {
                          s->MarkUnchangedRedraw();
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
    measures.push_back({"same_full" + k, 3, [s] { s->RepaintSame(true); }});
    measures.push_back({"same_full_image" + k, 3, [s] { s->PaintSameIntoImage(true); }});
    measures.push_back({"same_unch" + k, 3, [s] { s->RepaintSame(false); }});
    measures.push_back({"same_unch_image" + k, 3, [s] { s->PaintSameIntoImage(false); }});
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
                        o->MovePopups(false);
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
  measures.push_back({"same_overlay", 20, [o] {
                        for (auto *w : o->sameOvlWidgets) w->repaint();
                      }});
  measures.push_back({"same_overlay_move", 20, [o] {
                        o->MoveSamePopups(false);
                        for (auto *w : o->sameOvlWidgets) w->repaint();
                      }});
  measures.push_back({"overlay_new", 20, [o] {
                        o->MovePopups(true);
                        o->RepaintWindows();
                      }});
  measures.push_back({"same_overlay_new", 20, [o] {
                        o->MoveSamePopups(true);
                        for (auto *w : o->sameOvlWidgets) w->repaint();
                      }});
  measures.push_back({"same_ovl_image", 20, [o] { o->PaintSameOverlayIntoImage(); }});
#ifdef QZ_HAVE_QCUSTOMPLOT
  measures.push_back({"qcp_overlay_move", 20, [o] { o->MoveQcpPopups(false); }});
  measures.push_back({"qcp_overlay_new", 20, [o] { o->MoveQcpPopups(true); }});
  measures.push_back({"qcp_overlay", 20, [o] {
                        for (auto *p : o->plots) {
                          p->layer("popup")->replot();
                          p->repaint();
                        }
                      }});
#endif

  // Every graph measure against QCustomPlot, the least-work floor and the same-picture floor
  // (QCustomPlot has no cheaper repaint than its replot: the unchanged curves are set against it
  // too; QCustomPlot's own rows show where it stands against the floors).
  struct Row {
    std::string label, measure, qcp, floor, same;
  };
  std::vector<Row> rows;
  for (const std::string k : {"120", "200"}) {
    rows.push_back({"full " + k + " (axis change)", "full" + k, "qcp_full" + k, "floor_full" + k,
                    "same_full" + k});
    rows.push_back({"full " + k + " into image", "full_image" + k, "qcp_full" + k, "floor_full" + k,
                    "same_full_image" + k});
    rows.push_back({"unchanged curves " + k, "unchanged" + k, "qcp_full" + k, "floor_full" + k,
                    "same_unch" + k});
    rows.push_back({"unchanged curves " + k + " into image", "unchanged_image" + k, "qcp_full" + k,
                    "floor_full" + k, "same_unch_image" + k});
    rows.push_back(
        {"QCustomPlot replot " + k, "qcp_full" + k, "", "floor_full" + k, "same_full" + k});
  }
  rows.push_back({"overlay on screen", "overlay", "qcp_overlay", "floor_overlay", "same_overlay"});
  rows.push_back({"overlay on screen, no-alpha floor", "overlay", "", "floor_ovl_rgb32", ""});
  rows.push_back({"moving overlay on screen", "overlay_move", "qcp_overlay_move", "floor_overlay",
                  "same_overlay_move"});
  rows.push_back({"moving overlay, new texts", "overlay_new", "qcp_overlay_new", "floor_overlay",
                  "same_overlay_new"});
  rows.push_back({"moving overlay, no-alpha floor", "overlay_move", "", "floor_ovl_rgb32", ""});
  rows.push_back({"overlay into image", "overlay_image", "", "floor_ovl_image", "same_ovl_image"});
  rows.push_back({"QCustomPlot overlay", "qcp_overlay", "", "floor_overlay", "same_overlay"});
  rows.push_back(
      {"QCustomPlot moving overlay", "qcp_overlay_move", "", "floor_overlay", "same_overlay_move"});
  rows.push_back({"QCustomPlot moving overlay, new texts", "qcp_overlay_new", "", "floor_overlay",
                  "same_overlay_new"});

  std::map<std::string, std::vector<double>> times;
  // Per row and column (0 QCustomPlot, 1 least-work floor, 2 same-picture floor), per round.
  std::map<std::pair<size_t, int>, std::vector<double>> ratioRuns;
  std::printf("\n32 graphs per measure; ms per repaint of all 32; %d rounds\n", rounds);
  std::printf("ours / same-picture QPainter floor per round, in this order:\n");
  for (size_t i = 0; i < rows.size(); ++i)
    if (!rows[i].same.empty() && rows[i].measure.rfind("qcp", 0) != 0)
      std::printf("  %zu: %s\n", i + 1, rows[i].label.c_str());
  for (int r = 0; r < rounds; ++r) {
    // Alternate the order from round to round, so that no measure always follows another.
    std::vector<size_t> order(measures.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = r % 2 ? order.size() - 1 - i : i;
    std::map<std::string, double> t;
    for (size_t i : order) {
      const Measure &m = measures[i];
      if (!only.empty() && !only.count(m.name)) continue;
      const bool overlay =
          m.name.find("overlay") != std::string::npos || m.name.find("ovl") != std::string::npos;
      for (Scene *s : {&low, &tall}) s->SetPopups(overlay);
      m.body();  // settle (first paint after a change of effect redraws the picture)
      t[m.name] = Time(m.iterations, m.body);
      qz::bench::DumpCount(m.name, m.iterations);
      times[m.name].push_back(t[m.name]);
    }
    std::printf("round %2d:", r + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row &row = rows[i];
      for (int c = 0; c < 3; ++c) {
        const std::string &b = c == 0 ? row.qcp : c == 1 ? row.floor : row.same;
        if (b.empty() || !t.count(row.measure) || !t.count(b)) continue;
        ratioRuns[{i, c}].push_back(t[row.measure] / t[b]);
      }
      if (row.same.empty() || row.measure.rfind("qcp", 0) == 0) continue;
      if (t.count(row.measure) && t.count(row.same))
        std::printf(" %5.2f", t[row.measure] / t[row.same]);
      else
        std::printf("    -");
    }
    std::printf("\n");
  }

  std::printf("\nMedian ms over the rounds (least - largest):\n");
  for (const auto &[name, runs] : times) {
    auto [lo, hi] = std::minmax_element(runs.begin(), runs.end());
    std::printf("  %-18s %8.3f  (%.3f - %.3f)\n", name.c_str(), Median(runs), *lo, *hi);
  }
  std::printf("\nRatios: median over the rounds (least - largest)\n");
  std::printf("  %-38s %-20s %-20s %-20s\n", "measure", "/ QCustomPlot", "/ least-work floor",
              "/ same-picture floor");
  for (size_t i = 0; i < rows.size(); ++i) {
    std::printf("  %-38s", rows[i].label.c_str());
    for (int c = 0; c < 3; ++c) {
      const auto it = ratioRuns.find({i, c});
      if (it == ratioRuns.end()) {
        std::printf(" %-20s", "-");
        continue;
      }
      auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
      char cell[40];
      std::snprintf(cell, sizeof cell, "%.2f (%.2f-%.2f)", Median(it->second), *lo, *hi);
      std::printf(" %-20s", cell);
    }
    std::printf("\n");
  }
#ifndef QZ_HAVE_QCUSTOMPLOT
  std::printf("(QCustomPlot not found at build time: no comparison)\n");
#endif
  return 0;
}
