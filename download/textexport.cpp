/*
 * Writes a download's readings as a delimited text table next to the data file, and probes whether
 * a folder can take new files. WriteDownloadText picks the columns from the machine code, the half
 * mode and the first half's kind. Each Column points into one of the request's reading vectors
 * with an offset and stride. WriteTable then emits a title, a head row, a unit row and one row per
 * record, each carrying a formatted date, a spreadsheet serial date and one field per column.
 * Every cell is quoted and every line ends in CRLF.
 */
#include "download/textexport.h"

#include "common/ansitext.h"
#include "common/clock.h"
#include "common/datetext.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/services.h"
#include "common/textconv.h"
#include "download/kdwwriters.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace qz {
namespace {

enum class Col { kTemperature, kHumidity, kHumidityWhole, kIllum, kUv, kCo2, kScaled, kEmpty };

// One column: what its values are and where they come from.
struct Column {
  Col kind = Col::kEmpty;
  // Points into the request's vectors, so the request must outlive the Table that is built from
  // it.
  const std::vector<std::uint16_t> *readings = nullptr;
  std::size_t first = 0;  // first record
  std::size_t width = 1;  // values per record
  std::size_t index = 0;  // value within the record
  QString head;
  QString unit;
};

struct Table {
  std::vector<Column> columns;
  std::size_t rows = 0;
  std::int64_t start = 0;
  int interval = 0;
};

// The resource text is right-justified to two characters when padded, then ".n" is appended, as in
// the resource text plus ".1".
QString Head(int n, bool padded) {
  const QString ch = LoadResString(StrId::kTextExportCh);
  return (padded ? ch.rightJustified(2) : ch) + QStringLiteral(".%1").arg(n);
}

// GetChUnitText yields two unit texts for a kind; `second` selects the other one, which for a pair
// of values is the second value's unit. The custom scale of the unit's scale1 is used only when a
// unit is passed.
QString UnitText(int kind, int tempUnit, int interval, const RemoteUnitInfo *unit, bool second) {
  ChUnitRequest r;
  r.kind = kind;
  r.interval = interval;
  if (unit) {
    r.custom = unit->scale1.inUse != 0;
    r.customText = QString::fromUtf16(unit->scale1.unitText.data());
    r.range = static_cast<int>(unit->scale1.range);
  }
  QString u1, u2;
  GetChUnitText(r, tempUnit, u1, u2);
  return second ? u2 : u1;
}

std::string Field(const Column &c, std::size_t row, int tempUnit, int kind,
                  const RemoteUnitInfo &unit) {
  if (c.kind == Col::kEmpty || c.readings == nullptr) return std::string();
  // With first 3, width 2 and index 1, row 0 reads element (3+0)*2+1 = 7; anything past the
  // vector's end gives an empty field.
  const std::size_t at = (c.first + row) * c.width + c.index;
  if (at >= c.readings->size()) return std::string();
  const int raw = (*c.readings)[at];
  switch (c.kind) {
    case Col::kTemperature:
      // Raw values outside the accepted range give an empty cell, not a number.
      if (raw == 0xF000 || (raw > 31000 && raw < 64536)) return std::string();
      return FormatNarrow("%5.1f", ConvertRawToValue(raw, tempUnit == 1 ? 1 : 0));
    case Col::kHumidity:
    case Col::kHumidityWhole:
      if (raw < 1000 || raw > 2000) return std::string();
      // The whole-number humidity is the converted value truncated by the int cast.
      if (c.kind == Col::kHumidityWhole)
        return FormatNarrow("%d", static_cast<int>(ConvertRawToValue(raw, 2)));
      return FormatNarrow("%5.1f", ConvertRawToValue(raw, 2));
    case Col::kIllum:
    case Col::kUv: {
      QString text;
      FormatValueNumber(nullptr, raw, c.kind == Col::kIllum ? 73 : 85, text);
      return AnsiCut(text, 11);
    }
    case Col::kCo2:
      if (raw >= 0xF000 && raw <= 0xF00F) return std::string();
      return FormatNarrow("%d", static_cast<int>(ConvertRawToValue(raw, 7)));
    case Col::kScaled: {
      QString text;
      FormatValueNumber(&unit, raw, kind, text);
      return AnsiCut(text, 23);
    }
    case Col::kEmpty:
      break;
  }
  return std::string();
}

// Setting 1 gives a tab, 2 a space and 3 a semicolon; 0 and any other value give a comma.
char DelimiterOf(int setting) {
  switch (setting) {
    case 1:
      return '\t';
    case 2:
      return ' ';
    case 3:
      return ';';
    default:
      return ',';
  }
}

std::string Quoted(const std::string &s) {
  return "\"" + s + "\"";
}

bool WriteTable(const QString &path, const DownloadTextRequest &r, const Table &t, int kind) {
  const char d = DelimiterOf(r.delimiter);
  std::string out;
  // The title line is followed by an empty quoted line. The head row and the unit row both start
  // with two fixed cells matching the date and serial-date cells of the data rows.
  out += "\"< " + WideToAnsi(LoadResString(StrId::kTextExportTitle)) + " >\"\r\n\"\"\r\n";
  out += Quoted("Date/Time") + d + Quoted("@date()") + d;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (i) out += d;
    out += Quoted(WideToAnsi(t.columns[i].head));
  }
  out += "\r\n";
  out += Quoted("") + d + Quoted("") + d;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (i) out += d;
    out += Quoted(AnsiCut(t.columns[i].unit, 23));
  }
  out += "\r\n";
  for (std::size_t row = 0; row < t.rows; ++row) {
    // Row times are evenly spaced: with start S and interval 600, row 2 is S+1200.
    const std::int64_t time = t.start + static_cast<std::int64_t>(row) * t.interval;
    out += Quoted(AnsiCut(FormatDateTemplate(time, r.dateFormat), 23)) + d +
           Quoted(WideToAnsi(FormatSerialDate(time))) + d;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      if (i) out += d;
      out += Quoted(Field(t.columns[i], row, r.temperatureUnit, kind, r.unit));
    }
    out += "\r\n";
  }
  return WriteFileChecked(path, out);
}

Column Col1(Col kind, const std::vector<std::uint16_t> &readings, std::size_t first,
            std::size_t width, std::size_t index, QString head, QString unit) {
  Column c;
  c.kind = kind;
  c.readings = &readings;
  c.first = first;
  c.width = width;
  c.index = index;
  c.head = std::move(head);
  c.unit = std::move(unit);
  return c;
}

// The aligned rows of a pair export; no rows when the halves share no data number.
PairOffsets PairRows(const DownloadTextRequest &r, std::int64_t &start) {
  const PairRange range =
      AlignPairRange(r.summary1.lastNumber, r.summary2.lastNumber, r.summary1.sampleCount,
                     r.summary2.sampleCount, r.summary1.startTime, r.summary1.interval);
  start = range.startTime;
  return PairRecordOffsets(range, r.summary1.lastNumber, r.summary1.sampleCount,
                           r.summary2.lastNumber, r.summary2.sampleCount);
}

QString TempUnit(const DownloadTextRequest &r) {
  return UnitText(0, r.temperatureUnit, 0, nullptr, false);
}
QString RhUnit(const DownloadTextRequest &r) {
  return UnitText(1, r.temperatureUnit, 0, nullptr, true);
}

}  // namespace

QString FormatSerialDate(std::int64_t time) {
  const std::int64_t now = NowSeconds();
  const std::int64_t bias = GetUtcBiasSecondsAt(now);
  const std::time_t tt = static_cast<std::time_t>(time);
  std::tm local{};
  if (localtime_r(&tt, &local) == nullptr) return QString();
  std::int64_t moved = time;
  // The bias is taken at the present moment, not at `time`. Moving a time near midnight by an hour
  // keeps a daylight-saving difference of up to an hour from tipping the count into the
  // neighbouring day.
  if (local.tm_hour == 23) moved -= 3600;
  if (local.tm_hour == 0) moved += 3600;
  const long day = static_cast<long>((moved - bias) / 86400);
  const double fraction =
      (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) * 1e10 / 86400.0;
  // Adding 25569 turns days since 1970 into serial days. For day 19797 at 12:00:00 the fraction is
  // 43200*1e10/86400 = 5000000000, giving "45366.5000000000".
  std::string text = FormatNarrow("%ld", day + 25569) + FormatNarrow(".%010.0f", fraction);
  if (text.size() > 31) text.resize(31);
  return QString::fromLatin1(text.c_str());
}

bool WriteDownloadText(const DownloadTextRequest &r) {
  // The last four characters are replaced, so "/d/a.kdw" becomes "/d/a.txt"; a shorter path writes
  // nothing.
  if (r.path.size() < 4) return false;
  const QString path = r.path.left(r.path.size() - 4) + QStringLiteral(".txt");
  const int machine = r.summary1.machineCode;
  const int kindA = r.summary1.kindA;
  Table t;
  t.start = r.summary1.startTime;
  t.interval = r.summary1.interval;
  const auto &r1 = r.readings1;
  const auto &r2 = r.readings2;

  // In pair mode both halves are aligned first. The start time becomes the aligned start, and each
  // half is read from its own offset, so a row carries the values of the same record from both
  // halves.
  if (machine == 0x57 && r.halfMode == 2) {
    const PairOffsets at = PairRows(r, t.start);
    t.rows = at.count;
    t.columns = {
        Col1(Col::kIllum, r1, at.offsetA, 2, 0, Head(1, false), UnitText(7, 0, 0, nullptr, false)),
        Col1(Col::kUv, r1, at.offsetA, 2, 1, Head(2, false), UnitText(7, 0, 0, nullptr, true)),
        Col1(Col::kTemperature, r2, at.offsetB, 2, 0, Head(3, false), TempUnit(r)),
        Col1(Col::kHumidity, r2, at.offsetB, 2, 1, Head(4, false), RhUnit(r))};
  } else if (machine == 0x57) {
    t.rows = r.summary1.sampleCount;
    if (kindA != 13) {
      t.columns = {
          Col1(Col::kIllum, r1, 0, 2, 0, Head(1, false), UnitText(7, 0, 0, nullptr, false)),
          Col1(Col::kUv, r1, 0, 2, 1, Head(2, false), UnitText(7, 0, 0, nullptr, true))};
    } else {
      t.columns = {Col1(Col::kTemperature, r1, 0, 2, 0, Head(1, false), TempUnit(r)),
                   Col1(Col::kHumidity, r1, 0, 2, 1, Head(2, false), RhUnit(r))};
    }
  } else if (machine == 0x56 && r.halfMode == 2) {
    const PairOffsets at = PairRows(r, t.start);
    t.rows = at.count;
    t.columns = {
        Col1(Col::kCo2, r1, at.offsetA, 1, 0, Head(1, false), UnitText(10, 0, 0, nullptr, false)),
        Col1(Col::kTemperature, r2, at.offsetB, 2, 0, Head(2, false), TempUnit(r)),
        Col1(Col::kHumidity, r2, at.offsetB, 2, 1, Head(3, false), RhUnit(r))};
  } else if (machine == 0x56) {
    t.rows = r.summary1.sampleCount;
    if (kindA == 66) {
      t.columns = {
          Col1(Col::kCo2, r1, 0, 1, 0, Head(1, false), UnitText(10, 0, 0, nullptr, false))};
    } else if (kindA == 13) {
      t.columns = {Col1(Col::kTemperature, r1, 0, 2, 0, Head(1, false), TempUnit(r)),
                   Col1(Col::kHumidity, r1, 0, 2, 1, Head(2, false), RhUnit(r))};
    } else {
      return false;
    }
  } else if (kindA == 13 || kindA == 14 || kindA == 208 || kindA == 209) {
    const bool two = machine == 0x5E || machine == 0x55;
    // For machine codes 0x5E and 0x55 each record holds two interleaved values, so 100 samples
    // give 50 rows.
    t.rows = two ? r.summary1.sampleCount / 2 : r.summary1.sampleCount;
    // The humidity keeps one decimal only for kindB 209; otherwise it is written as a whole
    // number.
    const Col humidity = r.summary1.kindB == 209 ? Col::kHumidity : Col::kHumidityWhole;
    Column second;
    // Otherwise the second column stays a default Column of kind kEmpty, which writes an empty
    // head, unit and field on every row.
    if (two) second = Col1(humidity, r1, 0, 2, 1, Head(2, true), RhUnit(r));
    t.columns = {Col1(Col::kTemperature, r1, 0, two ? 2 : 1, 0, Head(1, true), TempUnit(r)),
                 second};
  } else if (kindA == 77 || kindA == 78 || (kindA >= 128 && kindA <= 132) ||
             (kindA >= 144 && kindA <= 148)) {
    t.rows = r.summary1.sampleCount;
    t.columns = {Col1(Col::kScaled, r1, 0, 1, 0, Head(1, false),
                      UnitText(kindA, r.temperatureUnit, r.intervalSeconds, &r.unit, false)),
                 Column{}};
  } else {
    // A combination with no table layout writes no file.
    return false;
  }
  return WriteTable(path, r, t, kindA);
}

bool CheckFolderWritable(const QString &path) {
  if (ProbeFolderWritable(path)) return true;
  ShowFolderNotWritable(path);
  return false;
}

bool ProbeFolderWritable(const QString &path) {
  QFile probe(path + QStringLiteral(".test"));
  // NewOnly fails when the file already exists, so the probe never opens or deletes an existing
  // file.
  bool created = probe.open(QIODevice::WriteOnly | QIODevice::NewOnly);
  if (created) {
    probe.close();
    probe.remove();
  } else if (probe.exists()) {
    // Someone else's file has the probe's name: probe with a name of our own instead.
    QTemporaryFile other(QFileInfo(path).absolutePath() + QStringLiteral("/XXXXXX.test"));
    created = other.open();
  }
  return created;
}

void ShowFolderNotWritable(const QString &path) {
  QString text = LoadResString(StrId::kCannotCreateFile);
  // Every "%s" in the resource text is replaced with the path.
  text.replace(QLatin1String("%s"), path);
  ShowMessageBox(text + QStringLiteral("\n\n\n") + LoadResString(StrId::kCheckFolder),
                 MsgButtons::kOk, MsgIcon::kStop);
}

}  // namespace qz
