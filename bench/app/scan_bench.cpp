// The program's own cost of a monitoring scan: one Format1 sequence over a simulated network of
// 10 or 1000 units in groups of 50 (as bench/app/make_network.py lays them out) served by the
// in-process simulator without radio latency, on a test clock (the 300 ms pauses advance the
// clock instead of sleeping). The CPU time is that of the scanning thread only; the simulator
// serves on its own threads. Reported per unit as "cpu_us_per_unit"; work that grows with the
// network alone keeps it the same at both sizes, so the ratio of the two is the figure to watch.
// On a busy machine the processor times scatter; the instructions of the scan alone, per size,
// do not (one command line):
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*ScanSequenceFormat1*'
//     build/bench/app/bench_scan --benchmark_filter=BM_ScanFormat1/1000/
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/scan.h"
#include "app/treefile.h"
#include "common/clock.h"
#include "common/wait.h"
#include "model/netconfig.h"
#include "model/session.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"
#include "sim/simulator.h"

namespace {

constexpr int kUnitsPerGroup = 50;
constexpr std::uint32_t kBase = 0x009A0001;

std::string ScenarioText(int units) {
  std::string text = "[base]\nserial = 009A0001\nrole = base\nbusy_replies = 0\n";
  char buf[256];
  const int groups = (units + kUnitsPerGroup - 1) / kUnitsPerGroup;
  for (int g = 0; g < groups; ++g) {
    std::snprintf(buf, sizeof buf, "[group]\nname = G%03d\nch = %d\nid = %016X\n", g + 1,
                  g % 14 + 1, 0x1000 + g);
    text += buf;
  }
  for (int u = 0; u < units; ++u) {
    const int g = u / kUnitsPerGroup;
    std::snprintf(buf, sizeof buf,
                  "[unit]\ngroup = G%03d\nserial = %08X\nnumber = %d\nroute = 0\nname = U%04d\n"
                  "kinds = 13, 208\ncurrent = 1253, 1555\n",
                  g + 1, 0x00BC0000 + u + 1, u % kUnitsPerGroup + 1, u + 1);
    text += buf;
  }
  return text;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ScanFormat1(benchmark::State &state) {
  const int unitCount = static_cast<int>(state.range(0));
  QTemporaryDir dir;
  qputenv("HOME", dir.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toLocal8Bit());
  qputenv("QZ800_USB_DIR", (dir.path() + "/usb").toLocal8Bit());
  int argc = 1;
  char name[] = "bench_scan";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  qz::TestClock clock(1775001600);
  qz::ScopedClock scopedClock(&clock);

  qz::sim::Scenario scenario;
  std::string error;
  if (!qz::sim::ParseScenario(ScenarioText(unitCount), scenario, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  qz::PrmBase prm;
  if (!qz::sim::ScenarioToPrm(scenario, kBase, prm, error)) {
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
  std::vector<qz::UnitTreeItem> items;
  for (const QString &line : lines) {
    qz::UnitTreeItem item;
    QByteArray bytes = line.toLocal8Bit();
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
    if (qz::ParseTreeLine(bytes, item)) items.push_back(item);
  }

  qz::sim::Simulator sim(scenario);
  if (!sim.Start((dir.path() + "/usb").toStdString(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  qz::CmdSession session;
  std::uint32_t serial = 0;
  int status = 0;
  bool relay = false;
  if (!qz::SelectBaseUnit(session, config, serial, status, relay)) {
    state.SkipWithError("no base unit");
    return;
  }
  qz::ScanContext scan{config, items};
  std::size_t units = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    std::vector<qz::CurrentReading> readings;
    const double start = ThreadCpuSeconds();
    // The scan is a task: it runs while this thread delivers its events.
    qz::Task<> task = qz::ScanSequenceFormat1(scan, 1, readings);
    qz::MessageWait ended;
    bool done = false;
    task.Start([&] {
      done = true;
      ended.Finish();
    });
    if (!done) ended.Wait();
    cpu += ThreadCpuSeconds() - start;
    units += readings.size();
    benchmark::DoNotOptimize(readings.data());
    if (readings.size() != static_cast<std::size_t>(unitCount)) {
      state.SkipWithError("not every unit was read");
      break;
    }
    sim.ClearRequestLog();
  }
  state.counters["units"] = static_cast<double>(unitCount);
  if (units > 0) state.counters["cpu_us_per_unit"] = cpu / static_cast<double>(units) * 1e6;
  sim.Stop();
}
BENCHMARK(BM_ScanFormat1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ScanFormat1)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
