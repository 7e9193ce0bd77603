// The data-folder writer's share of a monitoring pass at 1000 units: 20 groups of 50 units, each
// a monitor window that appends one CSV row (50 temperature and humidity pairs) to its group's
// file, handed to the writer as the windows hand them over, the time taken from the hand-over
// of the first row until the writer has done the pass. Measures, alternating round by round:
//   rows            the rows alone, as before the pass's files were synced (nothing on the disk
//                   when the pass ends: a power cut loses every row since the last rewrite);
//   rows_pass_sync  the rows and one sync of each file behind them (SyncMonitoringCsvFiles), as
//                   the program does now: a power cut loses at most the pass under way;
//   rows_each_sync  each row synced as it is appended, for comparison (what a sync per row
//                   would cost).
// The files lie in a temporary folder of TMPDIR (a real disk: on tmpfs a sync costs nothing).
// Arguments: [rounds] (default 15) [passes per round] (default 10).
#include "bench/rounds.h"
#include "common/datawriter.h"
#include "common/safefile.h"
#include "monitor/moncsv.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kGroups = 20;
constexpr int kUnitsPerGroup = 50;

struct Pass {
  std::vector<QString> paths;
  QByteArray header;
  QByteArray row;
};

Pass MakePass(const QString &folder) {
  Pass p;
  QByteArray names = "DateTime,@date(),";
  QByteArray units = ",,";
  p.row = "2026-04-01 09:00:00,46113.375,";
  for (int u = 0; u < kUnitsPerGroup; ++u) {
    names += "UNIT" + QByteArray::number(u) + ",,";
    units += "C,%,";
    p.row += "25.3,55,";
  }
  p.header = names + "\r\n\r\n" + units + "\r\n";
  p.row += "\r\n";
  for (int g = 0; g < kGroups; ++g)
    p.paths.push_back(folder + QStringLiteral("/20260401090000_GROUP%1.csv").arg(g));
  return p;
}

// One pass: every window's row handed to the writer, then (with `passSync`) the sync of the
// pass's files behind them; waits until the writer has done them.
void RunPass(qz::DataWriter &writer, const Pass &p, bool passSync, bool eachSync) {
  for (const QString &path : p.paths) {
    qz::DataWrite write;
    write.path = path;
    write.run = [path, header = p.header, row = p.row, eachSync] {
      const bool ok = qz::AppendRowsChecked(path, header, QByteArrayLiteral("DateTime,"), row);
      return ok && (!eachSync || qz::SyncAppended(path, false));
    };
    writer.Submit(std::move(write));
  }
  if (passSync) qz::SyncMonitoringCsvFiles(p.paths, 600'000);
  writer.Flush(600'000);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  qz::DataWriter writer;
  qz::ScopedDataWriter scoped(&writer);
  const Pass pass = MakePass(dir.path());
  struct Measure {
    const char *name;
    bool passSync;
    bool eachSync;
  };
  const std::vector<Measure> measures = {
      {"rows", false, false}, {"rows_pass_sync", true, false}, {"rows_each_sync", false, true}};
  // The files exist, with some rows, before the first measure: each pass appends.
  RunPass(writer, pass, true, false);
  std::map<std::string, std::vector<double>> times;
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %2d:", r + 1);
    for (const Measure &m : measures) {
      const double ms = qz::bench::TimePerIteration(
          passes, [&] { RunPass(writer, pass, m.passSync, m.eachSync); });
      times[m.name].push_back(ms);
      std::printf("  %s %.2f ms", m.name, ms);
    }
    std::printf("\n");
  }
  std::printf("\nThe writer's share of one pass at %d units (%d CSV files), median of %d rounds\n",
              kGroups * kUnitsPerGroup, kGroups, rounds);
  for (const Measure &m : measures) {
    const std::vector<double> &v = times[m.name];
    std::printf("  %-16s %8.2f ms  (%.2f - %.2f)\n", m.name, qz::bench::Median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  }
  return 0;
}
