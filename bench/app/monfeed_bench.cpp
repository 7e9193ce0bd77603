// The monitor windows' share of a monitoring pass: the readings of one pass handed to every
// monitor window (FeedMonitorWindows: each window takes its units' readings, shows them and hands
// its CSV row to the data-folder writer) on a network of 10 or 1000 units in groups of 10 or 50,
// one window per group, on a test clock. The windows are made but never shown, so nothing is
// painted. Reported per unit as "cpu_us_per_unit": work that grows with the units alone keeps it
// the same at 10 units in one window and at 1000 units in 100 windows of the same size; work that
// grows with windows x units makes the 1000-unit figure the larger. On a busy machine the
// processor times scatter; the instructions of the timed feeds alone, per case, do not (with the
// valgrind headers installed):
//   valgrind --tool=callgrind --collect-atstart=no
//     build/bench/app/bench_monitor_feed --benchmark_filter='BM_FeedPass/1000/10/'
// (divide by the iterations and the units; callgrind_annotate --inclusive=yes names the parts).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/monpass.h"
#include "app/treefile.h"
#include "bench/rounds.h"
#include "common/clock.h"
#include "common/datawriter.h"
#include "common/profile.h"
#include "model/netconfig.h"
#include "model/prmbase.h"
#include "model/readings.h"
#include "monitor/moncsv.h"
#include "monitor/monmodel.h"
#include "monitor/ui/monitorwin.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"

namespace {

constexpr std::uint32_t kBase = 0x009A0001;
constexpr std::int64_t kStart = 1775001600;  // 2026-04-01 09:00 in Japan
constexpr int kInterval = 60;

std::string ScenarioText(int units, int perGroup) {
  std::string text = "[base]\nserial = 009A0001\nrole = base\nbusy_replies = 0\n";
  char buf[256];
  const int groups = (units + perGroup - 1) / perGroup;
  for (int g = 0; g < groups; ++g) {
    std::snprintf(buf, sizeof buf, "[group]\nname = G%03d\nch = %d\nid = %016X\n", g + 1,
                  g % 14 + 1, 0x1000 + g);
    text += buf;
  }
  for (int u = 0; u < units; ++u) {
    std::snprintf(buf, sizeof buf,
                  "[unit]\ngroup = G%03d\nserial = %08X\nnumber = %d\nroute = 0\nname = U%04d\n"
                  "kinds = 13, 208\ncurrent = 1253, 1555\n",
                  u / perGroup + 1, 0x00BC0000 + u + 1, u % perGroup + 1, u + 1);
    text += buf;
  }
  return text;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A reading of every remote unit of the tree, taken now.
std::vector<qz::CurrentReading> Pass(const std::vector<qz::UnitTreeItem> &tree, int round) {
  std::vector<qz::CurrentReading> pass;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const qz::UnitTreeItem &item = tree[i];
    if (!qz::IsRemoteModelCode(item.kind)) continue;
    qz::CurrentReading r;
    r.mode = 1;
    r.raw1 = static_cast<std::uint16_t>(1200 + (round + static_cast<int>(i)) % 50);
    r.raw2 = static_cast<std::uint16_t>(1500 + (round * 3 + static_cast<int>(i)) % 70);
    r.time = qz::NowSeconds();
    r.treeIndex = static_cast<std::int16_t>(i);
    r.serial = item.key.toUInt(nullptr, 16);
    r.descriptor = 0x10;
    r.format1.descriptor = 0x10;
    r.format1.battery = 3;
    r.received = 1;
    r.number = static_cast<std::uint8_t>(item.number.toInt());
    r.modelText = item.kind;
    r.last = -1000;
    pass.push_back(r);
  }
  return pass;
}

void BM_FeedPass(benchmark::State &state) {
  const int unitCount = static_cast<int>(state.range(0));
  const int perGroup = static_cast<int>(state.range(1));
  QTemporaryDir dir;
  qputenv("HOME", dir.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toLocal8Bit());
  qputenv("TZ", "Asia/Tokyo");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench_monitor_feed";
  static char *argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
  qz::ProfileWriteString(QLatin1String(qz::kProfileSettings), QLatin1String(qz::kProfileRootPath),
                         dir.path());
  QDir().mkpath(qz::MonitoringCsvFolder());
  qz::TestClock clock(kStart);
  qz::ScopedClock scopedClock(&clock);

  qz::sim::Scenario scenario;
  std::string error;
  qz::PrmBase prm;
  if (!qz::sim::ParseScenario(ScenarioText(unitCount, perGroup), scenario, error) ||
      !qz::sim::ScenarioToPrm(scenario, kBase, prm, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<qz::GroupInfo> groups;
  qz::BuildGroupInfoList(prm, groups);
  qz::PrmNetConfig config;
  prm.CopyTo(config);
  config.AssignGroupList(groups);
  qz::PrmNetConfig lineSource = config;
  std::vector<QString> lines;
  qz::BuildTreeInfo(lineSource, lines);
  std::vector<qz::UnitTreeItem> tree;
  for (const QString &line : lines) {
    qz::UnitTreeItem item;
    QByteArray bytes = line.toLocal8Bit();
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
    if (qz::ParseTreeLine(bytes, item)) tree.push_back(item);
  }

  const auto network = std::make_shared<const qz::MonitorNetwork>(qz::MonitorNetwork{config, tree});
  std::vector<std::unique_ptr<qz::CMonitorWin>> owned;
  std::vector<qz::CMonitorWin *> windows;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree[i].kind != QLatin1String("grp")) continue;
    owned.push_back(std::make_unique<qz::CMonitorWin>(nullptr, network, static_cast<int>(i),
                                                      kInterval, kStart + kInterval));
    windows.push_back(owned.back().get());
  }
  // The first pass makes every row's series and ranges; the timed ones add to them.
  qz::FeedMonitorWindows(windows, {Pass(tree, 0), true, kStart + kInterval, false});
  qz::GetDataWriter().Flush(60000);

  double cpu = 0.0;
  int round = 1;
  for (auto _ : state) {
    state.PauseTiming();
    clock.Advance(kInterval);
    const std::vector<qz::CurrentReading> pass = Pass(tree, round++);
    state.ResumeTiming();
    const double start = ThreadCpuSeconds();
    QZ_COLLECT();
    qz::FeedMonitorWindows(windows, {pass, true, qz::NowSeconds() + kInterval, false});
    QZ_COLLECT();
    cpu += ThreadCpuSeconds() - start;
    state.PauseTiming();
    // The rows the writer's thread writes meanwhile are not the windows' share.
    qz::GetDataWriter().Flush(60000);
    state.ResumeTiming();
  }
  state.counters["units"] = static_cast<double>(unitCount);
  state.counters["windows"] = static_cast<double>(windows.size());
  state.counters["cpu_us_per_unit"] =
      cpu / static_cast<double>(state.iterations()) / static_cast<double>(unitCount) * 1e6;
}
// 10 units in one window against 1000 in 100 windows of the same size, and the 50-unit groups
// of the large-network benchmarks.
BENCHMARK(BM_FeedPass)->Args({10, 10})->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_FeedPass)->Args({1000, 10})->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FeedPass)->Args({50, 50})->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_FeedPass)->Args({1000, 50})->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
