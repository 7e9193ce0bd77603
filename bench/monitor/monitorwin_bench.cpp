// The heaviest monitor screen: 32 rows of 1000 x 120 pixels, each with two series of 3168
// points. (a) a monitoring pass adds one point to every row and all rows are painted again, at
// device pixel ratio 1 and at 2 (a screen scaled to 200 %: four times the pixels); (b) the value
// pop-up follows the pointer over one row. The floor is a plain QPainter::drawPolyline of the
// same reduced points.
//
// Rounds alternate the measures; each round prints its times and the ratio to the floor, and
// the end prints the medians with their spread (least - largest). On a busy machine the ratios
// within one run are what count. Arguments: [rounds] (default 15) [one measure]; with a
// measure named, only that one runs (for a profile of it alone) and no ratio is printed. Under
// callgrind every timed loop is dumped on its own (bench/instructions.py).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/rounds.h"
#include "common/clock.h"
#include "common/modelcode.h"
#include "common/profile.h"
#include "graph/dc.h"
#include "model/netconfig.h"
#include "model/prmbase.h"
#include "model/readings.h"
#include "model/regcodec.h"
#include "model/unittree.h"
#include "monitor/monmodel.h"
#include "monitor/ui/monhost.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/wndcurrentmonitor.h"

namespace {

constexpr int kRows = 32;
constexpr int kPoints = 3168;
constexpr std::int64_t kStart = 1705278600;  // 2024-01-15 09:30 in Japan
constexpr int kStep = 60;

struct Screen {
  QTemporaryDir home;
  std::unique_ptr<qz::TestClock> clock;
  std::unique_ptr<qz::ScopedClock> scoped;
  qz::PrmNetConfig config;
  std::vector<qz::UnitTreeItem> tree;
  std::unique_ptr<qz::CMonitorWin> window;
  QImage target{1000, 120, QImage::Format_ARGB32_Premultiplied};
  qreal ratio = 1;
  std::int64_t now = kStart;

  Screen() {
    static int argc = 1;
    static char name[] = "bench_monitorwin";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private profile and data folder: the bench never touches the user's.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("TZ", "Asia/Tokyo");
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    qz::ProfileWriteString(QLatin1String(qz::kProfileSettings), QLatin1String(qz::kProfileRootPath),
                           home.path());
    // Every point of the series stays in view.
    qz::ProfileWriteInt(QLatin1String(qz::kProfileMonitoring), QStringLiteral("graph_data_term"),
                        240);
    clock = std::make_unique<qz::TestClock>(kStart);
    scoped = std::make_unique<qz::ScopedClock>(clock.get());
    BuildNetwork();
    window = std::make_unique<qz::CMonitorWin>(
        nullptr, std::make_shared<const qz::MonitorNetwork>(qz::MonitorNetwork{config, tree}), 1,
        600, 0);
    // The window is never shown, so its layout never runs: each row graph is given its size.
    window->Host()->ForEachGraphView([](qz::CMonGraphView &v) {
      v.resize(1000, 120);
      v.Graph().setGeometry(0, 0, 1000, 120);
      v.Graph().Graph().SetRect(0, 0, 1000, 120);
    });
    // Fill every row with two full series, then one pass to settle ranges and the time axis.
    qz::MonitorModel &model = window->Model();
    for (int i = 0; i < kPoints; ++i) {
      now = kStart + static_cast<std::int64_t>(i) * kStep;
      for (int s = 0; s < kRows; ++s) model.AddRowPoint(s, Reading(s, i));
    }
    Pass();
    PaintAll();
    SavePictures();
    SetRatio(2);
    SavePictures();
    SetRatio(1);
  }

  // The rows drawn at this device pixel ratio from now on (a screen scaled by it).
  void SetRatio(qreal r) {
    if (r == ratio) return;
    ratio = r;
    target = QImage(qRound(1000 * r), qRound(120 * r), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(r);
    for (int s = 0; s < kRows; ++s) Row(s).Graph().SetDevicePixelRatio(r);
  }

  // With QZ_BENCH_SAVE set to a folder, some rows' pictures are saved there after two more
  // passes, for comparing the pictures across changes to the drawing code ("pass" and "full"
  // at ratio 1, "pass_ratio2" and "full_ratio2" at ratio 2).
  void SavePictures() {
    const QString dir = qEnvironmentVariable("QZ_BENCH_SAVE");
    if (dir.isEmpty()) return;
    const QString suffix = ratio == 1 ? QString() : QStringLiteral("_ratio2");
    const QString passFolder = QStringLiteral("pass") + suffix;
    const QString fullFolder = QStringLiteral("full") + suffix;
    QDir(dir).mkpath(passFolder);
    QDir(dir).mkpath(fullFolder);
    for (int pass = 0; pass < 2; ++pass) {
      Pass();
      for (int s = 0; s < kRows; s += 9) {
        // As the pass left it, then drawn again from scratch: the two must be the same.
        for (int full = 0; full < 2; ++full) {
          qz::GlyGraph &graph = Row(s).Graph();
          if (full) graph.Update(&graph, qz::GlyGlyph::NeedsRedraw);
          QImage picture(target.size(), QImage::Format_ARGB32_Premultiplied);
          picture.setDevicePixelRatio(ratio);
          picture.fill(Qt::black);
          qz::Dc dc(&picture);
          graph.DrawAt(&dc);
          picture.save(QStringLiteral("%1/%2/row%3_%4.png")
                           .arg(dir, full ? fullFolder : passFolder)
                           .arg(s)
                           .arg(pass));
        }
      }
    }
  }

  void BuildNetwork() {
    qz::UnitTreeItem base;
    base.level = 1;
    base.kind = QStringLiteral("800");
    base.name = QStringLiteral("BASE");
    base.key = QStringLiteral("1ABCDEF");
    tree.push_back(base);
    qz::GroupInfo g;
    g.id = qz::MakeGroupId(1, 2);
    std::strncpy(g.name.data(), "BENCH", 8);
    qz::UnitTreeItem gi;
    gi.level = 2;
    gi.kind = QStringLiteral("grp");
    gi.name = QStringLiteral("BENCH");
    gi.number = QStringLiteral("0");
    gi.key = qz::GroupIdText(g.id);
    tree.push_back(gi);
    for (int s = 0; s < kRows; ++s) {
      qz::RemoteUnitInfo u;
      u.serial = (static_cast<std::uint32_t>(qz::kModelQz826) << 17) | (0x100u + s);
      u.model = qz::kModelQz826;
      u.number = static_cast<std::uint8_t>(s + 1);
      const std::string name = "R" + std::to_string(s);
      std::strncpy(u.name.data(), name.c_str(), 8);
      g.units.push_back(u);
      qz::UnitTreeItem item;
      item.level = 3;
      item.kind = QStringLiteral("826");
      item.name = QString::fromStdString(name);
      item.number = QString::number(s + 1);
      item.key = qz::HexText(u.serial);
      tree.push_back(item);
    }
    g.remoteCount = static_cast<std::uint8_t>(g.units.size());
    config.AssignGroupList({g});
  }

  qz::CurrentReading Reading(int slot, int i) const {
    const qz::UnitTreeItem &item = tree[static_cast<std::size_t>(slot + 2)];
    qz::CurrentReading r;
    r.mode = 1;
    r.raw1 = static_cast<std::uint16_t>(1200 + 80 * std::sin(i * 0.01 + slot));
    r.raw2 = static_cast<std::uint16_t>(1500 + 200 * std::cos(i * 0.013 + slot));
    r.time = now;
    r.treeIndex = static_cast<std::int16_t>(slot + 2);
    r.serial = item.key.toUInt(nullptr, 16);
    r.descriptor = 0x10;
    r.received = 1;
    r.number = static_cast<std::uint8_t>(slot + 1);
    r.modelText = item.kind;
    r.last = -1000;
    r.format1.descriptor = 0x10;
    r.format1.battery = 3;
    return r;
  }

  // One monitoring pass: every unit answers one step later.
  void Pass() {
    now += kStep;
    clock->SetSeconds(now);
    std::vector<qz::CurrentReading> pass;
    for (int s = 0; s < kRows; ++s) pass.push_back(Reading(s, static_cast<int>(now / kStep)));
    window->SetCurrentRecords(pass);
    window->RefreshMonitor(now + kStep, false);
  }

  qz::WndCurrentMonitor &Row(int s) { return window->Host()->GraphView(s)->Graph(); }

  void PaintAll() {
    for (int s = 0; s < kRows; ++s) {
      qz::Dc dc(&target);
      Row(s).Graph().DrawAt(&dc);
    }
  }
};

// The floor: per row a fill and QPainter::drawPolyline of the same reduced points.
struct Floor {
  std::vector<std::vector<QPolygon>> lines = std::vector<std::vector<QPolygon>>(kRows);
  QImage target{1000, 120, QImage::Format_ARGB32_Premultiplied};
  explicit Floor(Screen &m) { Take(m); }
  void Take(Screen &m) {
    for (int s = 0; s < kRows; ++s) {
      auto &row = lines[static_cast<std::size_t>(s)];
      row.clear();
      for (const auto &ch : {m.Row(s).Ch1(), m.Row(s).Ch2()}) {
        for (const qz::Polyline &seg : ch->GetSegments()) {
          QPolygon poly;
          poly.reserve(static_cast<qsizetype>(seg.size()));
          for (const qz::PlotPoint &p : seg) poly << QPoint(p.x + ch->GetX(), p.y + ch->GetY());
          row.push_back(std::move(poly));
        }
      }
    }
  }
  void Draw() {
    for (int s = 0; s < kRows; ++s) {
      target.fill(Qt::white);
      QPainter p(&target);
      p.setPen(QPen(QColor(0, 64, 128), 1));
      for (const QPolygon &poly : lines[static_cast<std::size_t>(s)]) p.drawPolyline(poly);
    }
  }
};

double Time(int n, const std::function<void()> &body) {
  return qz::bench::TimePerIteration(n, body);
}

using qz::bench::Median;

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string only = argc > 2 ? argv[2] : std::string();
  Screen m;
  Floor floor(m);
  qz::WndCurrentMonitor &row0 = m.Row(0);
  int k = 0;
  struct Measure {
    const char *name;
    int iterations;
    std::function<void()> body;
  };
  const std::vector<Measure> measures = {
      {"pass_paint", 5,
       [&] {
         m.SetRatio(1);
         m.Pass();
         m.PaintAll();
       }},
      {"pass_paint_ratio2", 5,
       [&] {
         m.SetRatio(2);
         m.Pass();
         m.PaintAll();
       }},
      {"floor", 5, [&] { floor.Draw(); }},
      {"popup_one_row", 50,
       [&] {
         m.SetRatio(1);
         const auto &seg = row0.Ch1()->GetSegments().front();
         const qz::PlotPoint &p = seg[static_cast<std::size_t>(100 + (k++ % 200))];
         row0.Graph().OnMouseMove({p.x + row0.Ch1()->GetX(), p.y + row0.Ch1()->GetY()});
         qz::Dc dc(&m.target);
         row0.Graph().DrawAt(&dc);
       }},
  };
  const auto &seg = row0.Ch1()->GetSegments();
  if (seg.empty() || seg.front().size() < 400) {
    std::fprintf(stderr, "no curve in row 0\n");
    return 1;
  }
  std::printf("32 rows 1000x120, 2 x %zu points per row; ms per measure; %d rounds\n",
              row0.Ch1()->PointCount(), rounds);
  std::printf(
      "round: pass_paint pass_paint_ratio2 floor popup_one_row | pass_paint / floor, "
      "ratio 2 / ratio 1\n");
  std::map<std::string, std::vector<double>> times;
  std::vector<double> ratios, ratios2;
  for (int r = 0; r < rounds; ++r) {
    std::map<std::string, double> t;
    for (size_t i = 0; i < measures.size(); ++i) {
      const Measure &me = measures[r % 2 ? measures.size() - 1 - i : i];
      if (!only.empty() && only != me.name) continue;
      me.body();
      t[me.name] = Time(me.iterations, me.body);
      qz::bench::DumpCount(me.name, me.iterations);
      times[me.name].push_back(t[me.name]);
    }
    if (!only.empty()) {
      std::printf("round %2d: %s %7.3f\n", r + 1, only.c_str(), t[only]);
      continue;
    }
    ratios.push_back(t["pass_paint"] / t["floor"]);
    ratios2.push_back(t["pass_paint_ratio2"] / t["pass_paint"]);
    std::printf("round %2d: %7.2f %7.2f %7.2f %7.3f | %5.2f %5.2f\n", r + 1, t["pass_paint"],
                t["pass_paint_ratio2"], t["floor"], t["popup_one_row"], ratios.back(),
                ratios2.back());
  }
  std::printf("\nMedian ms over the rounds (least - largest):\n");
  for (const auto &[name, runs] : times) {
    auto [lo, hi] = std::minmax_element(runs.begin(), runs.end());
    std::printf("  %-18s %8.3f  (%.3f - %.3f)\n", name.c_str(), Median(runs), *lo, *hi);
  }
  if (ratios.empty()) return 0;
  auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("pass + repaint / floor: %.2f  (%.2f - %.2f)\n", Median(ratios), *lo, *hi);
  auto [lo2, hi2] = std::minmax_element(ratios2.begin(), ratios2.end());
  std::printf("pass + repaint, ratio 2 / ratio 1: %.2f  (%.2f - %.2f)\n", Median(ratios2), *lo2,
              *hi2);
  return 0;
}
