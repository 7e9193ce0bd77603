/*
 * Fills the document library's current-readings document from a monitoring pass and either saves
 * it to a path or returns its bytes. FillCurrentReadingsDocument checks the path, writes the file
 * attribute and the base unit, then walks each group and each of its remote units. WriteRemoteUnit
 * picks the unit's readings with PickUnitReadings, works out its channel count and writes each
 * channel through WriteChannel. WriteChannel sets the current value, its unit and the sample
 * record; integrated-light and cumulative-pulse channels are added after the ordinary ones where
 * the unit has them. Each group, remote and channel goes through Prepare, Set and Store calls on
 * the CSnapfile, nested in that order.
 */
#include "app/currvalues_doc.h"

#include "app/currvalues.h"
#include "common/ansitext.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "common/datetext.h"
#include "common/intervaltext.h"
#include "common/logcat.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "common/timezone.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "model/readings.h"
#include "model/unitutil.h"
#include "monitor/monmodel.h"
#include "snapfile/snapfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <array>

namespace qz {
namespace {

// The format name and version written into the file attribute of every document.
constexpr char kDocFormat[] = "current_readings";
constexpr char kDocVersion[] = "1.22";

// Record fields marked as not valid.
constexpr std::uint8_t kFieldNone = 255;
// The battery field of a channel whose reading is mode 0.
constexpr std::int16_t kNoBattery = 255;

// A serial as eight uppercase hex digits: 0x1A2B gives "00001A2B".
std::string Hex8(std::uint32_t value) {
  return FormatNarrow("%08X", static_cast<unsigned>(value));
}

int UnitsSetting(const PrmNetConfig &config) {
  int units = 0;
  // A UNITS item that cannot be read counts as 0, so temperatures are then shown in C.
  if (GetItemInt("UNITS", config.GetUINF().get(), units) != 0) return 0;
  return units;
}

QString FixedText16(const std::array<char16_t, 17> &text) {
  // Stops at the first zero, or after all 17 characters when the text has no terminator.
  std::size_t n = 0;
  while (n < text.size() && text[n] != 0) ++n;
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(n));
}

std::string TimeText(const PrmNetConfig &config, std::int64_t time) {
  // The settings' date template, cut to the document's limit for time texts.
  return AnsiCut(FormatDateTemplate(time, GetDateTimeFormatOrDefault(config)), kDocTimeMax);
}

// Kinds of a QZ-828 channel whose unit text comes from GetChUnitText, with the unit's custom
// scale.
bool IsScaled828Kind(int kind) {
  return kind == 77 || kind == 78 || (kind >= 128 && kind <= 132) || (kind >= 144 && kind <= 148);
}

QString TemperatureUnit(int units) {
  // The value texts show Fahrenheit only for the setting 1, so the unit follows the same rule.
  return units == 1 ? QStringLiteral("F") : QStringLiteral("C");
}

// The value and `valid` texts, unit and battery of a channel that reports reading `r`.
struct CurrentTexts {
  std::string valid;
  QString unit;
  std::int16_t battery = kNoBattery;
};

CurrentTexts StateTexts(const CurrentReading &r, const QString &unit) {
  CurrentTexts texts;
  // Mode 0 gives "false", no unit and kNoBattery; any other mode gives "true", the unit and the
  // clamped battery level.
  if (r.mode == 0) {
    texts.valid = "false";
  } else {
    texts.valid = "true";
    texts.unit = unit;
    texts.battery = BatteryLevelClamped(r.format1.battery);
  }
  return texts;
}

void WriteChannel(int index, const std::string &scaleExpr, const CurrentReading &r,
                  const RemoteUnitInfo &unit, const UnitFlags &flags, int count,
                  const PrmNetConfig &config, CSnapfile &doc) {
  doc.PrepareCh();
  // Channel numbers in the document start at 1, so index 0 is channel 1.
  doc.SetChInf(static_cast<std::uint8_t>(index + 1), scaleExpr.c_str(), "");
  QString a, b;
  FormatCurrentValue(config, a, 0, r.mode != 0, r.raw1, r.raw2, r.pulseCount, r.modelText, false, b,
                     r.qz852Number, r.qz857Number, false, r.descriptor, r.serial);
  QString value, unitText;
  GetChannelValueAndUnit(index, a, b, flags, r, unit, UnitsSetting(config), value, unitText);
  // Only a mode-1 reading has its time corrected by CorrectedReadingTime; others keep their own
  // time.
  const std::int64_t t = r.mode == 1 ? CorrectedReadingTime(r) : r.time;
  const CurrentTexts texts = StateTexts(r, unitText);
  doc.SetChCurrentInf(t, TimeText(config, t).c_str(), AnsiCut(value, kDocValueMax).c_str(),
                      AnsiCut(QString::fromStdString(texts.valid), kDocValidMax).c_str(),
                      AnsiCut(texts.unit, kDocUnitMax).c_str(), texts.battery);
  SetChannelRecord(count, index, r, unit, flags, doc);
  doc.StoreCh();
}

// One remote unit with its channels, when its readings qualify.
void WriteRemoteUnit(const RemoteUnitInfo &unit, const PrmNetConfig &config,
                     const std::vector<CurrentReading> &readings,
                     const std::vector<UnitTreeItem> &treeItems, CSnapfile &doc) {
  CurrentReading first, second;
  if (!PickUnitReadings(treeItems, readings, unit, first, second)) return;
  // The loop below may replace `first` with the second number's reading; the integrated-light
  // channels need the first number's reading.
  const CurrentReading original = first;
  const std::uint8_t model = ModelCodeOf(unit.serial);
  const bool dual = model == kModelQz852 || model == kModelQz857;
  // The unit is left out when its reading, or for a two-number unit either reading, carries serial
  // 0.
  if (first.serial == 0 || (dual && second.serial == 0)) return;

  doc.PrepareRemote();
  QString modelName;
  GetModelNameText(unit.serial, modelName, unit.sensorType);
  doc.SetRemoteInf(Hex8(unit.serial).c_str(), AnsiCut(modelName, kDocModelMax).c_str(), unit.number,
                   unit.NameText().c_str(), SignalLevelOf(first, second));

  const UnitFlags flags = UnitFlagsOf(unit, first);
  int count = 1;
  // A multi-channel model gives 4 channels for QZ-852, 3 for QZ-857 and 2 otherwise; other models
  // give 1.
  if (IsMultiChModel(first.modelText)) count = flags.is852 ? 4 : flags.is857 ? 3 : 2;

  std::string scaleExpr;
  // Four lines, slope, offset, digits and unit, each ending in a newline and cut as a whole; empty
  // when the first scale is not in use.
  if (unit.scale1.inUse != 0) {
    const QString expr = FixedText16(unit.scale1.slopeText) + u'\n' +
                         FixedText16(unit.scale1.offsetText) + u'\n' +
                         QString::number(static_cast<int>(unit.scale1.digits)) + u'\n' +
                         FixedText16(unit.scale1.unitText) + u'\n';
    scaleExpr = AnsiCut(expr, kDocScaleExprMax);
  }

  for (int i = 0; i < count; ++i) {
    // The channels of a two-number unit's second number report its second reading; without a
    // reading of the first number every channel reports that.
    if (first.mode == 1) {
      // From the second number's first channel on, `first` holds the second reading for the rest
      // of the loop; a second reading with serial 0 leaves those channels out.
      if ((flags.is852 && i == 2) || (flags.is857 && i == 1)) first = second;
      if (first.serial == 0) continue;
    } else if (flags.is852) {
      // Without a mode-1 reading the number is set per channel: on QZ-852, channels 0 and 1 are
      // number 1 and channels 2 and 3 number 2; on QZ-857, channel 0 is number 1 and the rest
      // number 2.
      first.qz852Number = i < 2 ? 1 : 2;
    } else if (flags.is857) {
      first.qz857Number = i == 0 ? 1 : 2;
    }
    WriteChannel(i, scaleExpr, first, unit, flags, count, config, doc);
  }

  if (flags.is852 && original.serial != 0)
    AddIntegratedLightChannels(scaleExpr, original, config, doc);
  if (flags.pulse828 && first.serial != 0)
    AddCumulativePulseChannel(unit, scaleExpr, config, doc, first);
  doc.StoreRemote();
}

}  // namespace

// The first reading with the unit's serial is used. A single-number model gives it as `first`; for
// QZ-852 and QZ-857 the tree slot of its number tells whether it is the first or the second
// reading, and the companion is searched for the other one.
bool PickUnitReadings(const std::vector<UnitTreeItem> &treeItems,
                      const std::vector<CurrentReading> &readings, const RemoteUnitInfo &unit,
                      CurrentReading &first, CurrentReading &second) {
  first = CurrentReading();
  second = CurrentReading();
  const CurrentReading *found = nullptr;
  for (const CurrentReading &r : readings) {
    if (r.serial == unit.serial) {
      found = &r;
      break;
    }
  }
  if (found == nullptr || unit.serial == 0) return false;
  const std::uint8_t model = ModelCodeOf(unit.serial);
  if (model != kModelQz852 && model != kModelQz857) {
    first = *found;
    return true;
  }
  // A no-data stand-in for the number that did not answer, marked as that number.
  const auto standIn = [model](const CurrentReading &from, std::uint8_t numberFlag) {
    CurrentReading r = from;
    r.mode = 0;
    r.raw1 = kReadingNoData;
    r.raw2 = kReadingNoData;
    if (model == kModelQz852) {
      r.qz852Number = numberFlag;
    } else {
      r.qz857Number = numberFlag;
    }
    return r;
  };
  switch (GetUnitSlotBySerial(treeItems, unit.serial, found->number)) {
    case 1:
      first = *found;
      if (!FindCompanionReading(readings, found->number, unit.serial, true, second))
        second = standIn(first, 1);
      return true;
    case 2:
      second = *found;
      if (!FindCompanionReading(readings, found->number, unit.serial, false, first))
        first = standIn(second, 2);
      return true;
    default:
      first = CurrentReading();
      second = CurrentReading();
      return false;
  }
}

// Steps of 20: 60 or less gives 1, 61 gives 2, 100 gives 3, and 121 or more gives 5.
std::int16_t SignalLevelOfByte(std::uint8_t v) {
  if (v <= 60) return 1;
  if (v <= 80) return 2;
  if (v <= 100) return 3;
  if (v <= 120) return 4;
  return 5;
}

std::int16_t SignalLevelOf(const CurrentReading &first, const CurrentReading &second) {
  // The first number's signal is used when it answered, else the second's; 0 when neither is mode
  // 1.
  if (first.mode == 1) return SignalLevelOfByte(first.format1.signal);
  if (second.mode == 1) return SignalLevelOfByte(second.format1.signal);
  return 0;
}

std::int64_t CorrectedReadingTime(const CurrentReading &r) {
  if (r.mode != 1) return r.time;
  // `last` is divided by 1000 after adding 1000, so it always takes at least 1 off. For example,
  // time 10000, last 2500 and age 30 give 10000 - 3 - 30 = 9967.
  return r.time - (static_cast<std::int64_t>(r.last) + 1000) / 1000 - r.format1.age;
}

std::int32_t RecordIntervalOf(std::uint8_t code, bool qz828) {
  if (qz828) return QZ828IntervalSeconds(code);
  // Outside QZ-828, code 0 gives 30 s and any other code that many minutes: code 5 gives 300.
  return code == 0 ? 30 : code * 60;
}

UnitFlags UnitFlagsOf(const RemoteUnitInfo &unit, const CurrentReading &first) {
  UnitFlags flags;
  const std::uint8_t model = ModelCodeOf(unit.serial);
  flags.is852 = model == kModelQz852;
  flags.is857 = model == kModelQz857;
  flags.is828 = model == kModelQz828;
  flags.kind = ChTypeFromDescriptor(1, first.descriptor, model);
  // On QZ-828 a descriptor kind of 13 is replaced by the first kind stored for the unit.
  if (flags.is828 && flags.kind == 13) flags.kind = unit.kinds[0];
  flags.pulse828 = flags.is828 && (flags.kind == 77 || flags.kind == 78);
  return flags;
}

void GetChannelValueAndUnit(int index, const QString &a, const QString &b, const UnitFlags &flags,
                            const CurrentReading &r, const RemoteUnitInfo &unit, int units,
                            QString &value, QString &unitText) {
  // The branches are tried in order; the first that fits chooses the value text, `a` or `b`, and
  // its unit.
  if (flags.is852 && r.qz852Number == 1) {
    value = index == 0 ? a : b;
    unitText = LoadResString(index == 0 ? StrId::kLux : StrId::kUv);
  } else if (flags.is828 && IsScaled828Kind(flags.kind)) {
    value = a;
    ChUnitRequest request;
    request.kind = flags.kind;
    request.interval = RecordIntervalOf(r.format1.intervalCode, true);
    request.custom = unit.scale1.inUse != 0;
    request.customText = FixedText16(unit.scale1.unitText);
    request.range = static_cast<int>(unit.scale1.range);
    QString second;
    // The pulse-per-interval form is switched on only for this call and off again after it.
    SetPulsePerInterval(true);
    GetChUnitText(request, units, unitText, second);
    SetPulsePerInterval(false);
  } else if (flags.is857) {
    value = index <= 1 ? a : b;
    // On QZ-857, index 0 is ppm and index 1 temperature, both from `a`; index 2 is percent from
    // `b`.
    unitText = index == 0   ? LoadResString(StrId::kPpm)
               : index == 1 ? TemperatureUnit(units)
                            : LoadResString(StrId::kPercent);
  } else if (index == 0 || index == 2) {
    value = a;
    unitText = TemperatureUnit(units);
  } else {
    value = b;
    unitText = LoadResString(StrId::kPercent);
  }
}

// The reading's ten words are shared out among the channels, leaving out no-data words.
std::vector<std::uint16_t> ChannelSamples(int count, int index, const UnitFlags &flags,
                                          const CurrentReading &r) {
  std::vector<std::uint16_t> samples;
  const auto &w = r.format1.words;
  const auto take = [&](int from, int to) {
    for (int j = from; j <= to; ++j)
      if (w[j] != kReadingNoData) samples.push_back(w[j]);
  };
  if (count == 1 && flags.pulse828) {
    for (int k = 0; k < kLatestPulseCounter; ++k) {
      const std::uint32_t c0 = PulseCounter(r.format1, k);
      const std::uint32_t c1 = PulseCounter(r.format1, k + 1);
      if ((c0 & 0xFFFF) == kReadingNoData || (c1 & 0xFFFF) == kReadingNoData) continue;
      const std::uint32_t difference = c1 - c0;
      // Unsigned subtraction: counters 100 and 130 give 30; a counter that went down wraps to a
      // large difference, which is written as 0xF002.
      samples.push_back(difference > 0xEFFF ? 0xF002 : static_cast<std::uint16_t>(difference));
    }
  } else if (count == 1) {
    take(0, 9);
  } else if (flags.is857 && count == 3) {
    if (index == 0) take(0, 9);
    if (index == 1) take(0, 4);
    if (index == 2) take(5, 9);
  } else if (flags.is852 && count == 4) {
    // On QZ-852 channels 0 and 1 take words 1–4 and 6–9, and channels 2 and 3 take words 0–4 and
    // 5–9.
    if (index == 0) take(1, 4);
    if (index == 1) take(6, 9);
    if (index == 2) take(0, 4);
    if (index == 3) take(5, 9);
  } else {
    if (index == 0) take(0, 4);
    if (index == 1) take(5, 9);
  }
  return samples;
}

void SetChannelRecord(int count, int index, const CurrentReading &r, const RemoteUnitInfo &unit,
                      const UnitFlags &flags, CSnapfile &doc) {
  const std::int16_t type =
      index >= 0 && index < static_cast<int>(unit.kinds.size()) ? unit.kinds[index] : 0;
  const std::int32_t interval = RecordIntervalOf(r.format1.intervalCode, flags.is828);
  // A reading that is not mode 1 gets an empty record with invalid fields.
  if (r.mode != 1) {
    doc.SetChRecordInf(type, 0, 0, kFieldNone, 0, kFieldNone, 0, nullptr, 0);
    return;
  }
  const std::vector<std::uint16_t> samples = ChannelSamples(count, index, flags, r);
  const auto k = static_cast<std::int32_t>(samples.size());
  std::vector<unsigned char> bytes;
  for (std::uint16_t s : samples) AppendLe16(bytes, s);
  // The time of the oldest sample.
  const std::int64_t time =
      k > 0 ? CorrectedReadingTime(r) - static_cast<std::int64_t>(k - 1) * interval : 0;
  doc.SetChRecordInf(type, time, r.format1.dataNumber, 0, interval, 0, k,
                     bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

void AddIntegratedLightChannels(const std::string &scaleExpr, const CurrentReading &r,
                                const PrmNetConfig &config, CSnapfile &doc) {
  const auto &w = r.format1.words;
  QString ilm, uv;
  // The value text is the first that applies: communication error for mode 0, no data, sensor
  // error, and otherwise the formatted values of words 0 and 5.
  if (r.mode == 0) {
    ilm = uv = LoadResString(StrId::kCommunicationError);
  } else if (w[0] == kReadingNoData) {
    ilm = uv = LoadResString(StrId::kNoData);
  } else if (IsSensorErrorRaw(r.descriptor, w[0])) {
    ilm = uv = LoadResString(StrId::kSensorError);
  } else {
    FormatValueNumber(nullptr, w[0], 80, ilm);
    FormatValueNumber(nullptr, w[5], 86, uv);
  }
  const std::int64_t t = r.time;
  const std::string timeText = TimeText(config, t);
  struct Channel {
    int number;
    std::int16_t type;
    StrId unitId;
    // A reference to `ilm` or `uv`, which live until the end of this function, past the table's
    // use.
    const QString &text;
    std::uint16_t raw;
  };
  const Channel channels[] = {{kIntegIlmChannel, kIntegIlmType, StrId::kLuxHours, ilm, w[0]},
                              {kIntegUvChannel, kIntegUvType, StrId::kUvHours, uv, w[5]}};
  for (const Channel &c : channels) {
    doc.PrepareCh();
    doc.SetChInf(static_cast<std::uint8_t>(c.number), scaleExpr.c_str(), "");
    const CurrentTexts texts = StateTexts(r, LoadResString(c.unitId));
    doc.SetChCurrentInf(t, timeText.c_str(), AnsiCut(c.text, kDocValueMax).c_str(),
                        texts.valid.c_str(), AnsiCut(texts.unit, kDocUnitMax).c_str(),
                        texts.battery);
    if (r.mode == 1) {
      std::vector<unsigned char> sample;
      // Each record holds one sample: the time as 8 little-endian bytes, then the raw word.
      AppendLe(sample, 8, static_cast<std::uint64_t>(t));
      AppendLe16(sample, c.raw);
      doc.SetChRecordInf(c.type, t, 0, kFieldNone, 0, kFieldNone, 1, sample.data(), sample.size());
    } else {
      doc.SetChRecordInf(c.type, t, 0, kFieldNone, 0, kFieldNone, 0, nullptr, 0);
    }
    doc.StoreCh();
  }
}

void AddCumulativePulseChannel(const RemoteUnitInfo &unit, const std::string &scaleExpr,
                               const PrmNetConfig &config, CSnapfile &doc,
                               const CurrentReading &r) {
  const std::uint8_t model = ModelCodeOf(unit.serial);
  const std::int16_t type =
      ChTypeFromDescriptor(1, r.descriptor, model) == 78 ? kPulseCountType78 : kPulseCountType;
  const std::int32_t interval = RecordIntervalOf(r.format1.intervalCode, true);
  // The latest counter: its low 16 bits are checked for no data, its high 16 bits for a sensor
  // error.
  const std::uint32_t c4 = PulseCounter(r.format1, kLatestPulseCounter);
  QString value, unitText;
  if (r.mode == 0) {
    value = LoadResString(StrId::kCommunicationError);
  } else if ((c4 & 0xFFFF) == kReadingNoData) {
    value = LoadResString(StrId::kNoData);
  } else if (IsSensorErrorRaw(r.descriptor, static_cast<int>(c4 >> 16))) {
    value = LoadResString(StrId::kSensorError);
  } else {
    QString text;
    FormatPulseValue(static_cast<std::int32_t>(c4), text, QStringLiteral("%s %s"), &unit, true);
    const qsizetype blank = text.indexOf(u' ');
    // The formatted text is split at its first blank, value before and unit after; text without a
    // blank, or with one only at the start, stays whole as the value.
    if (blank > 0) {
      value = text.left(blank);
      unitText = text.mid(blank + 1);
    } else {
      value = text;
    }
  }
  const std::int64_t t = r.time;
  doc.PrepareCh();
  doc.SetChInf(static_cast<std::uint8_t>(kCumulativePulseChannel), scaleExpr.c_str(), "");
  const CurrentTexts texts = StateTexts(r, unitText);
  doc.SetChCurrentInf(t, TimeText(config, t).c_str(), AnsiCut(value, kDocValueMax).c_str(),
                      texts.valid.c_str(), AnsiCut(texts.unit, kDocPulseUnitMax).c_str(),
                      texts.battery);
  if (r.mode == 1) {
    std::vector<unsigned char> samples;
    std::int32_t k = 0;
    // Every counter from 0 to the latest that holds data is written as 4 little-endian bytes, and
    // `k` counts them.
    for (int i = 0; i <= kLatestPulseCounter; ++i) {
      const std::uint32_t c = PulseCounter(r.format1, i);
      if ((c & 0xFFFF) == kReadingNoData) continue;
      AppendLe32(samples, c);
      ++k;
    }
    doc.SetChRecordInf(type, t, 0, kFieldNone, interval, kFieldNone, k,
                       samples.empty() ? nullptr : samples.data(), samples.size());
  } else {
    doc.SetChRecordInf(type, t, 0, kFieldNone, 0, kFieldNone, 0, nullptr, 0);
  }
  doc.StoreCh();
}

namespace {

// Checks `path` as the document library takes it (an ANSI path of at most 259 bytes) and fills
// the library's document from the readings. False, with why in `reason`, when the path cannot
// be given to the library.
bool FillCurrentReadingsDocument(const PrmNetConfig &config,
                                 const std::vector<CurrentReading> &readings,
                                 const std::vector<UnitTreeItem> &treeItems, const QString &path,
                                 std::uint32_t baseSerial, CSnapfile &doc, std::string &ansiPath,
                                 QString *reason) {
  const auto refuse = [reason](const QString &why) {
    if (reason != nullptr) *reason = why;
    return false;
  };
  // The library takes an ANSI path: one that does not come back unchanged (a character the code
  // page lacks) or is too long would name another file.
  if (path.isEmpty()) return refuse(QString());
  const QString notAnsi = AnsiRefusalReason(path);
  if (!notAnsi.isEmpty()) return refuse(notAnsi);
  ansiPath = WideToAnsi(path);
  // The limit is checked on the bytes after conversion, which can be more than the path's
  // characters.
  if (ansiPath.size() > kDocPathMax) {
    return refuse(FillResText(StrId::kPathTooLongForAnsi,
                              {QString::number(ansiPath.size()), QString::number(kDocPathMax)}));
  }

  doc.SetProperty(true, false);
  doc.SetFileAttribute(kDocFormat, kDocVersion,
                       AnsiCut(QFileInfo(path).fileName(), kDocPathMax).c_str());
  doc.PrepareFirst();
  const TimeZoneData zone = CurrentTimeZoneData(NowSeconds());
  doc.SetBaseInf(Hex8(baseSerial).c_str(),
                 AnsiCut(LoadResString(StrId::kModelNameQz800c), kDocModelMax).c_str(),
                 AnsiCut(GetNAME(config.GetUINF().get()), kDocBaseNameMax).c_str(), zone.timeDiff,
                 zone.stdBias, zone.dstBias, AnsiCut(zone.name, kDocTimeZoneMax).c_str());

  // Groups are numbered from 1 in the order of the settings.
  std::uint16_t number = 0;
  for (const GroupInfo &group : config.Groups()) {
    doc.PrepareGroup();
    doc.SetGroupInf(++number, group.NameText().c_str());
    for (const RemoteUnitInfo &unit : group.units)
      WriteRemoteUnit(unit, config, readings, treeItems, doc);
    doc.StoreGroup();
  }
  return true;
}

}  // namespace

bool WriteCurrentReadingsXml(const PrmNetConfig &config,
                             const std::vector<CurrentReading> &readings,
                             const std::vector<UnitTreeItem> &treeItems, const QString &path,
                             std::uint32_t baseSerial, QString *reason) {
  // The library keeps one document; the object that fills it saves it.
  CSnapfile doc;
  std::string ansiPath;
  if (!FillCurrentReadingsDocument(config, readings, treeItems, path, baseSerial, doc, ansiPath,
                                   reason))
    return false;
  // A failed save gives only the hint to check the folder as the reason.
  if (doc.Save(ansiPath.c_str(), 0)) return true;
  if (reason != nullptr) *reason = LoadResString(StrId::kCheckFolder);
  return false;
}

bool BuildCurrentReadingsXml(const PrmNetConfig &config,
                             const std::vector<CurrentReading> &readings,
                             const std::vector<UnitTreeItem> &treeItems, const QString &path,
                             std::uint32_t baseSerial, QByteArray &bytes, QString *reason) {
  // Cleared first so a refused path returns an empty array.
  bytes.clear();
  CSnapfile doc;
  std::string ansiPath;
  if (!FillCurrentReadingsDocument(config, readings, treeItems, path, baseSerial, doc, ansiPath,
                                   reason))
    return false;
  // The library writes files only: it writes into a private folder of the temporary folder, and
  // the bytes go to the data folder through the data-folder writer.
  const QTemporaryDir scratch;
  const QString scratchFile = scratch.filePath(QStringLiteral("current.xml"));
  QFile file(scratchFile);
  // Every step must succeed: a made folder, a scratch path the library can take, the save, and
  // opening the file again to read its bytes.
  if (scratch.isValid() && AnsiRefusalReason(scratchFile).isEmpty() &&
      doc.Save(WideToAnsi(scratchFile).c_str(), 0) && file.open(QIODevice::ReadOnly)) {
    bytes = file.readAll();
    if (file.error() == QFileDevice::NoError) return true;
  }
  qCWarning(lcMonitor) << "the current-readings document could not be made in" << scratch.path();
  if (reason != nullptr) *reason = LoadResString(StrId::kCheckFolder);
  return false;
}

}  // namespace qz
