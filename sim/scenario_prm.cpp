/*
 * Builds the parameter set that a scenario's base unit would hold, checking that the registration
 * data can express the network. BaseUnitToPrm fills a scratch PrmBase with the base serial and a
 * name made from it. It then adds the groups, after checking their names, channels and duplicates,
 * and then relays and remote units, each resolved to its declared group by name and converted
 * through ToRegGroup or ToRegRemoteUnit. The caller's set is assigned only once everything has
 * passed. ScenarioToPrm picks one base unit of a scenario and puts that unit's serial in front of
 * any error.
 */
#include "sim/scenario_prm.h"

#include "common/bytes.h"
#include "common/modelcode.h"
#include "common/textconv.h"
#include "model/prmbase.h"
#include "model/regchannel.h"
#include "model/regcodec.h"

#include <cstdio>
#include <stdexcept>

namespace qz::sim {

namespace {

// Counted in bytes after WideToAnsi conversion, not in characters, so a name of few characters can
// still be too long.
constexpr std::size_t kMaxNameBytes = 8;
// The judgement time of a channel position that the scenario does not set: what the unit
// reports for a zero byte.
constexpr std::uint16_t kDefaultJudgeSeconds = 30;

// Eight upper-case hexadecimal digits, zero-padded: 0x1A2B gives "00001A2B".
std::string Hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
  return text;
}

// Why the registration's name field (8 bytes of CP932) cannot hold the name; empty when it can.
std::string NameProblem(const QString &name) {
  // The code-page check runs first, so characters that cannot be converted get their own message
  // instead of a misleading length complaint.
  const QStringList missing = CharactersMissingFromCodePage(name);
  if (!missing.isEmpty()) {
    return "has characters that the settings file's code page (CP932) cannot hold: " +
           missing.join(QLatin1Char(' ')).toStdString();
  }
  if (WideToAnsi(name).size() > kMaxNameBytes) return "is longer than 8 bytes";
  return std::string();
}

// Exact, case-sensitive name match; the first match wins, and BaseUnitToPrm rejects duplicate
// group names before any lookup.
const Group *FindGroup(const BaseUnit &base, const std::string &name) {
  for (const Group &g : base.groups) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

// Splits the 8-byte identifier into little-endian halves: bytes 0-3 become the low word and bytes
// 4-7 the high word, so {1,0,0,0,2,0,0,0} gives low 1 and high 2.
RegGroup ToRegGroup(const Group &g) {
  RegGroup r;
  r.groupIdLow = *ReadLe32(g.id, 0);
  r.groupIdHigh = *ReadLe32(g.id, 4);
  r.name = QString::fromStdString(g.name);
  r.channel = static_cast<std::uint8_t>(g.ch);
  return r;
}

// One limit position: raw lower and upper values, switched on when not 0.
void SetLimit(RegLimit &limit, std::uint16_t lower, std::uint16_t upper, int judgeByte) {
  limit.lower = lower;
  limit.upper = upper;
  limit.lowerOn = lower != 0 ? 1 : 0;
  limit.upperOn = upper != 0 ? 1 : 0;
  // The judgement byte keeps only its low 8 bits and is decoded as minutes, or as seconds when bit
  // 7 is set.
  limit.judgeTime = DecodeIntervalByte(static_cast<std::uint8_t>(judgeByte));
}

// Only scale units use this; any kind not listed gives sensor type 0.
std::uint8_t SensorTypeOfKind(int kind) {
  switch (kind) {
    case 13:
    case 14:
      return 0xA1;  // thermocouple
    case 129:
      return 0xA3;  // 4-20 mA
    case 146:
      return 0xA4;  // voltage
    case 77:
    case 78:
      return 0xA5;  // pulse
    default:
      return 0;
  }
}

// Checks the model's registration tag, number, name and interval in that order, stopping at the
// first problem with a message. It then fills the channel kinds and limit positions according to
// the tag.
bool ToRegRemoteUnit(const RemoteUnit &u, const RegGroup &group, RegRemoteUnit &r,
                     std::string &error) {
  const std::string who = "unit " + Hex8(u.serial);
  const auto tag = UnitTagForModel(ModelCodeOf(u.serial));
  if (!tag) {
    error = who + ": model code " + std::to_string(ModelCodeOf(u.serial)) +
            " has no registration record";
    return false;
  }
  // Lux and CO2 units occupy two remote numbers, so their number may only go to 254 and number + 1
  // still fits in a byte.
  const bool twoNumbers = *tag == kRegTagLuxUnit || *tag == kRegTagCo2Unit;
  if (u.number < 1 || u.number > (twoNumbers ? 254 : 255)) {
    error = who + ": number " + std::to_string(u.number) + " out of range";
    return false;
  }
  r.serial = u.serial;
  r.groupIdLow = group.groupIdLow;
  r.groupIdHigh = group.groupIdHigh;
  r.groupName = group.name;
  r.channel = group.channel;
  // Two-number units keep number in the low byte and number + 1 in the high byte: number 5 gives 5
  // + 256 * 6 = 1541 (0x0605).
  r.number = twoNumbers ? u.number + 256 * (u.number + 1) : u.number;
  r.route = static_cast<std::uint8_t>(u.route);
  r.name = QString::fromStdString(u.name);
  if (const std::string problem = NameProblem(r.name); !problem.empty()) {
    error = who + ": name \"" + u.name + "\" " + problem;
    return false;
  }
  // The record interval must fit its 16-bit field, and 0 is refused.
  if (u.interval < 1 || u.interval > 0xFFFF) {
    error = who + ": interval " + std::to_string(u.interval) + " out of range";
    return false;
  }
  r.recordInterval = static_cast<std::uint16_t>(u.interval);
  // Only the low byte of interval2 is kept; scale units store it decoded by DecodeIntervalByteRaw
  // instead of raw.
  const auto interval2Byte = static_cast<std::uint8_t>(u.interval2);
  r.interval2 = interval2Byte;

  auto &L = r.limits;
  // Limit position 0 always comes from limits[0..1] and judge[0]; what follows depends on the tag.
  SetLimit(L[0], u.limits[0], u.limits[1], u.judge[0]);
  switch (*tag) {
    case kRegTagUnit:
      r.kinds = {u.kinds[0], u.kinds[1], 0, 0, 0, 0};
      SetLimit(L[1], u.limits[2], u.limits[3], u.judge[1]);
      break;
    case kRegTagLuxUnit:
      r.kinds = {u.kinds[0], u.kinds[1], u.kinds2[0], u.kinds2[1], 329, 341};
      SetLimit(L[1], u.limits[2], u.limits[3], u.judge[1]);
      // Positions 2 and 3 have no scenario values, so they only get the default judgement time and
      // stay switched off.
      L[2].judgeTime = kDefaultJudgeSeconds;
      L[3].judgeTime = kDefaultJudgeSeconds;
      break;
    case kRegTagScaleUnit:
      r.kinds = {u.kinds[0], 0, 0, 0, 0, 0};
      r.interval2 = DecodeIntervalByteRaw(interval2Byte);
      r.sensorType = SensorTypeOfKind(u.kinds[0]);
      {
        // The channel entries as the record carries them: their text form read back.
        std::string text;
        // Each entry is formatted and the whole text parsed back. Only as many entries as both
        // lists hold are overwritten: extra parsed entries are dropped, and unparsed ones stay as
        // they were.
        for (const RegChannel &c : r.channels) text += FormatChannelRecord(c);
        std::vector<RegChannel> parsed;
        ParseChannelList(text, parsed);
        for (std::size_t c = 0; c < parsed.size() && c < r.channels.size(); ++c) {
          r.channels[c] = parsed[c];
        }
      }
      break;
    case kRegTagCo2Unit:
      r.kinds = {u.kinds[0], u.kinds2[0], u.kinds2[1], 0, 0, 0};
      SetLimit(L[1], u.limits[2], u.limits[3], u.judge[1]);
      L[2].judgeTime = kDefaultJudgeSeconds;
      break;
    default:
      break;
  }
  // One switched-on bound in any position turns warnings on; otherwise warningsOn keeps its
  // default.
  for (const RegLimit &l : L) {
    if (l.lowerOn || l.upperOn) r.warningsOn = 1;
  }
  return true;
}

}  // namespace

bool BaseUnitToPrm(const BaseUnit &base, PrmBase &prm, std::string &error) {
  // All work goes into this copy, which is assigned to prm only at the end, after every check has
  // passed.
  PrmBase work;
  work.SetBaseSerial(base.serial);
  work.GetUINF()->paramMap["NAME"] = TextToItemBytes(Hex8(base.serial));

  for (std::size_t i = 0; i < base.groups.size(); ++i) {
    const Group &g = base.groups[i];
    if (g.name.empty()) {
      error = "a group without a name";
      return false;
    }
    if (g.ch < 0 || g.ch > 0xFF) {
      error = "group " + g.name + ": channel out of range";
      return false;
    }
    // Each group is compared with the ones before it, so a duplicate is reported at its second
    // declaration.
    for (std::size_t j = 0; j < i; ++j) {
      if (base.groups[j].name == g.name) {
        error = "group " + g.name + " is declared twice";
        return false;
      }
    }
    const RegGroup group = ToRegGroup(g);
    if (const std::string problem = NameProblem(group.name); !problem.empty()) {
      error = "group name \"" + g.name + "\" " + problem;
      return false;
    }
    work.AddGroup(group);
  }

  try {
    for (const Relay &relay : base.relays) {
      const Group *g = FindGroup(base, relay.group);
      if (!g) {
        error = "relay " + Hex8(relay.serial) + ": group \"" + relay.group + "\" is not declared";
        return false;
      }
      // Relay number must be 1-255 and route 0-255, the ranges of the byte fields they are cast
      // to.
      if (relay.number < 1 || relay.number > 0xFF || relay.route < 0 || relay.route > 0xFF) {
        error = "relay " + Hex8(relay.serial) + ": number or route out of range";
        return false;
      }
      RegRelay r;
      r.serial = relay.serial;
      r.group = ToRegGroup(*g);
      r.number = static_cast<std::uint8_t>(relay.number);
      r.route = static_cast<std::uint8_t>(relay.route);
      work.AddRelay(r);
    }
    for (const RemoteUnit &u : base.units) {
      const Group *g = FindGroup(base, u.group);
      if (!g) {
        error = "unit " + Hex8(u.serial) + ": group \"" + u.group + "\" is not declared";
        return false;
      }
      // Only the route is checked here; the number's range depends on the model and is checked in
      // ToRegRemoteUnit.
      if (u.route < 0 || u.route > 0xFF) {
        error = "unit " + Hex8(u.serial) + ": route out of range";
        return false;
      }
      RegRemoteUnit r;
      if (!ToRegRemoteUnit(u, ToRegGroup(*g), r, error)) return false;
      work.AddRemoteUnit(r);
    }
  } catch (const std::logic_error &) {
    // Members always take their group from the declared list; kept for safety.
    error = "a member does not match its group";
    return false;
  }
  prm = work;
  return true;
}

bool ScenarioToPrm(const Scenario &scenario, std::uint32_t serial, PrmBase &prm,
                   std::string &error) {
  for (const BaseUnit &base : scenario.bases) {
    // Serial 0 takes the first base unit that is not a relay; otherwise the first base unit with
    // that serial. Only that one unit is converted.
    if (serial == 0 ? !base.relay : base.serial == serial) {
      if (!BaseUnitToPrm(base, prm, error)) {
        error = "base unit " + Hex8(base.serial) + ": " + error;
        return false;
      }
      return true;
    }
  }
  error = serial == 0 ? std::string("the scenario has no base unit with role = base")
                      : "the scenario has no base unit " + Hex8(serial);
  return false;
}

}  // namespace qz::sim
