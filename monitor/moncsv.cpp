/*
 * Writes one row of current readings per monitoring pass into a CSV file per local day, then syncs
 * it. CollectUnits groups the model's slots into units, and the header and value builders walk
 * that same list, so each unit gets the same number of columns in both. AppendMonitoringCsvRow
 * builds the row and the header and hands the file work to the data writer's thread. The sync is
 * queued behind it: at once, or, while a MonitoringCsvPass is open on the thread, once for all
 * noted files when the pass ends.
 */
#include "monitor/moncsv.h"

#include "common/clock.h"
#include "common/datawriter.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/logcat.h"
#include "common/modelcode.h"
#include "common/parsers.h"
#include "common/profile.h"
#include "common/safefile.h"
#include "common/services.h"
#include "common/textconv.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "model/readings.h"
#include "model/regcodec.h"
#include "monitor/monmodel.h"
#include "monitor/monranges.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

namespace qz {
namespace {

constexpr std::size_t kDateTextMax = 31;

std::string Ansi(const QString &text) {
  return WideToAnsi(text);
}

// Reads up to the first NUL, or all 17 units when there is none.
QString FixedText(const std::array<char16_t, 17> &text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] != u'\0') ++n;
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(n));
}

// What the columns of one unit need.
struct CsvUnit {
  QString model;  // the tree kind text
  std::string name;
  int width = 1;  // slotList the unit takes
  // These point at the unit's first and last slot readings, or at the shared empty reading when
  // the readings list is shorter than the slots.
  const CurrentReading *first = nullptr;
  const CurrentReading *last = nullptr;  // the unit's last slot reading
  bool scaled = false;                   // a QZ-828 pulse or scaled channel
  int kind = 0;
  bool unitFound = false;
  RemoteUnitInfo unit;
};

// A default reading with static lifetime, so a CsvUnit's pointers stay valid for slots that have
// no reading.
const CurrentReading &EmptyReading() {
  static const CurrentReading empty;
  return empty;
}

std::vector<CsvUnit> CollectUnits(const MonitorModel &model) {
  std::vector<CsvUnit> units;
  const auto &slotList = model.Slots();
  const auto &readings = model.Readings();
  const auto readingAt = [&](int i) -> const CurrentReading & {
    return i < static_cast<int>(readings.size()) ? readings[static_cast<std::size_t>(i)]
                                                 : EmptyReading();
  };
  // The loop steps by each unit's width: three slots for an 852 and two for an 857. The width is
  // clipped to the slots left, so an 852 on the last two slots gets width 2.
  for (int i = 0; i < static_cast<int>(slotList.size());) {
    const UnitTreeItem &item = model.Tree().at(static_cast<std::size_t>(slotList[i]));
    CsvUnit u;
    u.model = item.kind;
    u.name = Ansi(item.name);
    if (u.model == QLatin1String("852")) u.width = 3;
    if (u.model == QLatin1String("857")) u.width = 2;
    u.width = std::min(u.width, static_cast<int>(slotList.size()) - i);
    u.first = &readingAt(i);
    u.last = &readingAt(i + u.width - 1);
    if (u.model == QLatin1String("828")) {
      const std::uint32_t serial = ParseHexText(item.key);
      const RemoteUnitInfo *record = FindRemoteUnitRecord(model.Config(), serial);
      u.unitFound = record != nullptr;
      u.unit = record ? *record : RemoteUnitInfo{};
      u.kind = ChTypeFromDescriptor(1, u.first->descriptor, ModelCodeOf(serial));
      // A descriptor kind of 13 is replaced by the first kind in the unit's record, when a record
      // was found.
      if (u.kind == 13 && u.unitFound) u.kind = u.unit.kinds[0];
      u.scaled = IsPulseOrScaledKind(u.kind);
    }
    units.push_back(u);
    i += u.width;
  }
  return units;
}

std::string TemperatureField(const CurrentReading &r, int tempUnit) {
  if (r.mode != 1) return {};
  const int raw = r.raw1;
  // The shift by 1000 works in 16 bits: raw -1000 becomes 0 and passes, while -1001 wraps to 65535
  // and leaves the field empty. Only mode 1 readings give any value.
  if (static_cast<std::uint16_t>(raw + 1000) > 32000 || raw == kRawNoData) return {};
  return FormatNarrow("%.1f", ConvertRawToValue(raw, tempUnit));
}

std::string HumidityField(const CurrentReading &r, bool oneDecimal) {
  if (r.mode != 1) return {};
  const int raw = r.raw2;
  // Raw humidity outside 1000..2000 gives an empty field. Otherwise the value is written with one
  // decimal or cut to a whole number.
  if (raw < 1000 || raw > 2000) return {};
  const double value = ConvertRawToValue(raw, 2);
  if (oneDecimal) return FormatNarrow("%.1f", value);
  return FormatNarrow("%d", static_cast<int>(value));
}

std::string NumberField(const CurrentReading &r, int raw, int kind) {
  if (r.mode != 1) return {};
  QString text;
  FormatValueNumber(nullptr, raw, kind, text);
  return Ansi(text);
}

void AppendFields(std::string &out, std::initializer_list<std::string> fields) {
  // Every field, empty or not, is followed by a comma, so a unit's column count does not depend on
  // its values, and the values text ends with a comma.
  for (const std::string &f : fields) out += f + ",";
}

}  // namespace

// The name is fourteen digits of local time, from year to second, then an underscore, the group
// name made safe and ".csv". It is empty when the local time cannot be worked out.
QString MonitoringCsvFileName(std::int64_t time, const QString &groupName) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  return QString::asprintf("%04d%02d%02d%02d%02d%02d_", local.tm_year + 1900, local.tm_mon + 1,
                           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
         SafeFileName(groupName) + QStringLiteral(".csv");
}

std::string MonitorSerialDateText(std::int64_t time, int utcBias) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  std::int64_t dayTime = time;
  // In local hours 23 and 0 the time is moved an hour towards midday before the day count, which
  // keeps the division an hour away from a day boundary.
  if (local.tm_hour == 23) dayTime -= 3600;
  if (local.tm_hour == 0) dayTime += 3600;
  const std::int64_t day = (dayTime - utcBias) / 86400;
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  // The fraction has ten digits of the time of day: 12:00:00 is 43200 s, written as ".5000000000".
  std::string text = FormatNarrow("%lld", static_cast<long long>(day + 25569)) +
                     FormatNarrow(".%010.0f", seconds * 1e10 / 86400.0);
  if (text.size() > 31) text.resize(31);
  return text;
}

void BuildMonitoringCsvHeader(const MonitorModel &model, std::string &nameLine,
                              std::string &unitLine) {
  const std::string t = model.TemperatureUnit() == 1 ? "F" : "C";
  nameLine = "DateTime,@date(),";
  unitLine = ",,";
  // Both lines end each unit with commas, as the values do: six columns for an 852, three for an
  // 857, one for a scaled 828, two for an 826 or 831, and one otherwise.
  for (const CsvUnit &u : CollectUnits(model)) {
    if (u.model == QLatin1String("852")) {
      nameLine += u.name + ",,,,,,";
      unitLine += "lx,mW/cm2," + t + ",%,lxh,mW/cm2h,";
    } else if (u.model == QLatin1String("857")) {
      nameLine += u.name + ",,,";
      unitLine += "ppm," + t + ",%,";
    } else if (u.scaled) {
      ChUnitRequest request;
      request.kind = u.kind;
      request.interval = QZ828IntervalSeconds(u.first->format1.intervalCode);
      request.custom = u.unit.scale1.inUse != 0;
      request.customText = FixedText(u.unit.scale1.unitText);
      request.range = static_cast<int>(u.unit.scale1.range);
      QString unit1;
      QString unit2;
      // The switch is set only around this call, so it affects no other unit text.
      SetPulsePerInterval(true);
      GetChUnitText(request, model.TemperatureUnit(), unit1, unit2);
      SetPulsePerInterval(false);
      nameLine += u.name + ",";
      unitLine += Ansi(unit1) + ",";
    } else if (u.model == QLatin1String("826") || u.model == QLatin1String("831")) {
      nameLine += u.name + ",,";
      unitLine += t + ",%,";
    } else {
      nameLine += u.name + ",";
      unitLine += t + ",";
    }
  }
}

bool BuildMonitoringCsvValues(const MonitorModel &model, std::string &values) {
  values.clear();
  // With no readings at all there is no row.
  if (!model.HasReadings()) return false;
  const int tempUnit = model.TemperatureUnit();
  for (const CsvUnit &u : CollectUnits(model)) {
    const CurrentReading &a = *u.first;
    const CurrentReading &z = *u.last;
    // A unit without a reading keeps its header's columns, all empty.
    if (a.treeIndex <= 0) {
      int columns = 1;
      if (u.model == QLatin1String("852")) columns = 6;
      if (u.model == QLatin1String("857")) columns = 3;
      if (!u.scaled && (u.model == QLatin1String("826") || u.model == QLatin1String("831")))
        columns = 2;
      values.append(static_cast<std::size_t>(columns), ',');
      continue;
    }
    // The 852's light and dose values come from its first slot, and its temperature and humidity
    // from its last.
    if (u.model == QLatin1String("852")) {
      AppendFields(
          values, {NumberField(a, a.raw1, 73), NumberField(a, a.raw2, 85),
                   TemperatureField(z, tempUnit), HumidityField(z, true),
                   NumberField(a, a.format1.words[0], 80), NumberField(a, a.format1.words[5], 86)});
    } else if (u.model == QLatin1String("857")) {
      std::string co2;
      // A raw CO2 value from 0xF000 to 0xF00F leaves the field empty.
      if (a.mode == 1 && !(a.raw1 >= 0xF000 && a.raw1 <= 0xF00F))
        co2 = FormatNarrow("%d", static_cast<int>(ConvertRawToValue(a.raw1, 7)));
      AppendFields(values, {co2, TemperatureField(z, tempUnit), HumidityField(z, true)});
    } else if (u.scaled) {
      QString text;
      if (a.mode == 1) {
        // Pulse kinds are formatted from the pulse count and other scaled kinds from raw1. Both
        // use the unit's record when it was found.
        if (IsPulseChannelKind(u.kind)) {
          FormatPulseValue(a.pulseCount, text, QStringLiteral("%s"),
                           u.unitFound ? &u.unit : nullptr, false);
        } else {
          FormatValueNumber(u.unitFound ? &u.unit : nullptr, a.raw1, u.kind, text);
        }
      }
      AppendFields(values, {Ansi(text)});
    } else if (u.model == QLatin1String("826") || u.model == QLatin1String("831")) {
      // Humidity gets one decimal only when the second channel's descriptor type is 209.
      const int humidityKind = ChTypeFromDescriptor(2, a.descriptor, ModelCodeOf(a.serial));
      AppendFields(values, {TemperatureField(a, tempUnit), HumidityField(a, humidityKind == 209)});
    } else {
      AppendFields(values, {TemperatureField(a, tempUnit)});
    }
  }
  return true;
}

std::string MonitoringCsvRow(const std::string &dateText, const std::string &serialDate,
                             const std::string &values) {
  return dateText + "," + serialDate + "," + values + "\r\n";
}

QString MonitoringCsvFolder() {
  return ReadProfileCsvFolder();
}

bool MonitorModel::AppendMonitoringCsvRow() {
  const std::int64_t now = NowSeconds();
  const QString fresh = MonitoringCsvFileName(now, CsvGroupName());
  // Only the first eight characters, the date, are compared. The name taken at a day's first row
  // is kept all day, and a new day replaces it. So does an empty name when the local time fails,
  // and that stops the row below.
  if (fresh.left(8) != csvFileName_.left(8)) csvFileName_ = fresh;
  if (csvFileName_.isEmpty()) return false;
  const QString path = JoinPath(MonitoringCsvFolder(), csvFileName_);

  std::string dateText = Ansi(FormatDateTemplate(now, GetDateTimeFormatOrDefault(Config())));
  if (dateText.size() > kDateTextMax) dateText.resize(kDateTextMax);
  std::string values;
  if (!BuildMonitoringCsvValues(*this, values)) return false;

  const std::string row =
      MonitoringCsvRow(dateText, MonitorSerialDateText(now, GetUtcBiasSecondsAt(now)), values);
  std::string nameLine;
  std::string unitLine;
  // The header is built on every pass, but only a new file gets it.
  BuildMonitoringCsvHeader(*this, nameLine, unitLine);
  const QByteArray header = QByteArray::fromStdString(nameLine + "\r\n\r\n" + unitLine + "\r\n");
  const QByteArray bytes = QByteArray::fromStdString(row);
  // Whether the file is there is asked on the writer's thread too: a folder on a file system that
  // stalls holds no pass.
  DataWrite write;
  write.path = path;
  write.patienceMs = PassWritePatienceMs(interval_);
  // The lambda holds its own copies of the path, the header and the row, because it runs later on
  // the writer's thread.
  write.run = [path, header, bytes] {
    const int kind = GetPathKind(path);
    // The row goes in whole or not at all, never behind a row cut short before, and only into
    // a file this program started (its header first), never into another user's.
    if (kind == 1) return AppendRowsChecked(path, header, QByteArrayLiteral("DateTime,"), bytes);
    // Kind 0 gets the header and the row in one write. Any kind other than 0 and 1 counts as a
    // failed write.
    if (kind == 0) return WriteFileChecked(path, header + bytes);
    return false;
  };
  // One report for a run of failures, not one every pass.
  write.done = [path, reported = csvFailureReported_](bool written) {
    if (!written && !*reported) {
      qCWarning(lcMonitor) << "monitoring CSV row not written:" << path;
      ReportSaveFailure(path);
    }
    *reported = !written;
  };
  GetDataWriter().Submit(std::move(write));
  // While a pass is open, the path is only noted; without one it is synced now.
  if (!MonitoringCsvPass::Note(path, PassWritePatienceMs(interval_)))
    SyncMonitoringCsvFiles({path}, PassWritePatienceMs(interval_));
  return true;
}

namespace {
// The innermost open pass of this thread; passes nest through outer_.
thread_local MonitoringCsvPass *t_csvPass = nullptr;
}  // namespace

MonitoringCsvPass::MonitoringCsvPass() : outer_(t_csvPass) {
  t_csvPass = this;
}

// The outer pass is restored first. This pass's own paths are then synced by themselves, not
// handed to the outer pass.
MonitoringCsvPass::~MonitoringCsvPass() {
  t_csvPass = outer_;
  if (!paths_.empty()) SyncMonitoringCsvFiles(std::move(paths_), patienceMs_);
}

// Repeated paths are dropped, so a file written several times in one pass is synced once, with the
// longest patience noted.
bool MonitoringCsvPass::Note(const QString &path, std::int64_t patienceMs) {
  MonitoringCsvPass *pass = t_csvPass;
  if (pass == nullptr) return false;
  if (std::find(pass->paths_.begin(), pass->paths_.end(), path) == pass->paths_.end())
    pass->paths_.push_back(path);
  pass->patienceMs_ = std::max(pass->patienceMs_, patienceMs);
  return true;
}

void SyncMonitoringCsvFiles(std::vector<QString> paths, std::int64_t patienceMs) {
  if (paths.empty()) return;
  DataWrite write;
  write.path = paths.front();
  write.patienceMs = patienceMs;
  // failed is filled by the run on the writer's thread and read by done after the run.
  auto failed = std::make_shared<std::vector<QString>>();
  // Behind the rows, on the writer's thread: a file whose row did not go in has nothing new.
  write.run = [paths, failed] {
    for (const QString &path : paths) {
      // A file that a refused row left alone (a link in its place, ...) has nothing to sync.
      if (GetPathKind(path) == 1 && !IsSymbolicLink(path) && !SyncAppended(path, false))
        failed->push_back(path);
    }
    return failed->empty();
  };
  write.done = [paths, failed](bool) {
    // One report for a run of failures of a file, as for its rows; on the thread that hands the
    // rows over.
    thread_local std::vector<QString> said;
    // A file that syncs again is taken out of said, so its next failure is reported once more.
    for (const QString &path : paths) {
      const bool fails = std::find(failed->begin(), failed->end(), path) != failed->end();
      const auto it = std::find(said.begin(), said.end(), path);
      if (!fails) {
        if (it != said.end()) said.erase(it);
        continue;
      }
      if (it != said.end()) continue;
      said.push_back(path);
      qCWarning(lcMonitor) << "monitoring CSV rows not synced:" << path;
      ReportSaveFailure(path);
    }
  };
  GetDataWriter().Submit(std::move(write));
}

}  // namespace qz
