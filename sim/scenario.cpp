/*
 * Turns scenario text into a Scenario. The text is made of sections: [base] and [usbunit] stand
 * alone, while [group], [relay], [unit] and [fault] attach to the most recent [base]. Each key
 * line is checked by small range-checked helpers. The keys of a [fault] section are gathered and
 * rebuilt into one fault line for ParseFault, the same parser the control lines use. Once the text
 * is read, every base must have a serial, kinds a unit lacks are taken from its model, the
 * limit-warning settings are checked, and CheckScenarioModels runs. The caller's scenario changes
 * only on success. CountBasicAnswer later changes a unit during the run, and LoadScenario reads a
 * file and parses it.
 */
#include "sim/scenario.h"

#include "common/modelcode.h"
#include "sim/unitmodels.h"
#include "sim/wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qz::sim {
namespace {

// Removes spaces, tabs and carriage returns at both ends, so lines from CRLF files parse too; "
// 12\r" gives "12", and an all-blank string gives "".
std::string Trim(const std::string &s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Splits at commas and trims each part: "1, 2,3" gives {"1","2","3"}. An empty string gives no
// parts, and a trailing comma adds no empty last part.
std::vector<std::string> SplitList(const std::string &s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(Trim(part));
  return out;
}

// Base 0 lets strtoll take decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. The
// whole string must be consumed, errno catches overflow, and lo and hi are inclusive. On failure
// out is left untouched.
bool ParseInt(const std::string &s, long long lo, long long hi, long long &out) {
  if (s.empty()) return false;
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// At most 8 hexadecimal digits, so the value always fits 32 bits; "1A2B" gives 0x1A2B. Zero passes
// here, and ParseScenario rejects a base serial of 0 later.
bool ParseSerial(const std::string &s, std::uint32_t &out) {
  if (s.empty() || s.size() > 8) return false;
  char *end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (*end != '\0') return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Matches case-sensitively, so "Yes" fails; out is left unchanged on failure.
bool ParseBool(const std::string &s, bool &out) {
  if (s == "yes" || s == "1" || s == "true") {
    out = true;
  } else if (s == "no" || s == "0" || s == "false") {
    out = false;
  } else {
    return false;
  }
  return true;
}

// Reuses the item-value text parser by putting '#' in front of the hexadecimal text.
bool ParseHex(const std::string &s, Bytes &out) {
  return ParseItemValueText("#" + s, out);
}

// Needs exactly N comma-separated integers, each within [lo, hi]. Elements are written as they
// parse, so out may be partly changed when a later part fails; "1,2,3" fails for N = 2 on the
// count alone.
template <std::size_t N, typename T>
bool ParseInts(const std::string &s, long long lo, long long hi, std::array<T, N> &out) {
  const auto parts = SplitList(s);
  if (parts.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    long long v = 0;
    if (!ParseInt(parts[i], lo, hi, v)) return false;
    out[i] = static_cast<T>(v);
  }
  return true;
}

// Checks only the shape: four digits, a comma, four digits, as in "0000,1234".
bool ParseStatus(const std::string &s) {
  if (s.size() != 9 || s[4] != ',') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
    if (s[static_cast<std::size_t>(i)] < '0' || s[static_cast<std::size_t>(i)] > '9') return false;
  }
  return true;
}

// Only delay and status use the value: delay needs 0 to 600000 milliseconds, and status needs the
// ParseStatus shape. Every other action ignores the value.
bool ParseAction(const std::string &name, const std::string &value, Fault &f, std::string &error) {
  static const std::pair<const char *, FaultAction> kActions[] = {
      {"silent", FaultAction::kSilent},     {"delay", FaultAction::kDelay},
      {"badsum", FaultAction::kBadSum},     {"badkind", FaultAction::kBadKind},
      {"badstart", FaultAction::kBadStart}, {"truncate", FaultAction::kTruncate},
      {"status", FaultAction::kStatus},     {"drop", FaultAction::kDrop},
      {"unplug", FaultAction::kUnplug}};
  for (const auto &[text, action] : kActions) {
    if (name != text) continue;
    f.action = action;
    if (action == FaultAction::kDelay) {
      long long ms = 0;
      if (!ParseInt(value, 0, 600000, ms)) {
        error = "delay needs a time in milliseconds";
        return false;
      }
      f.delayMs = static_cast<int>(ms);
    } else if (action == FaultAction::kStatus) {
      if (!ParseStatus(value)) {
        error = "status needs the form AAAA,BBBB";
        return false;
      }
      f.status = value;
    }
    return true;
  }
  error = "unknown fault action: " + name;
  return false;
}

}  // namespace

// The first word is the command and the second the action, which may be NAME=VALUE. Each later
// word must be after=N or count=N with N from 0 to 1000000, and a repeated key keeps its last
// value. "X delay=500 after=2 count=1" gives a delay of 500 ms, after 2 and count 1. fault is
// assigned only on success.
bool ParseFault(const std::string &line, Fault &fault, std::string &error) {
  std::stringstream in(line);
  std::string command;
  std::string action;
  if (!(in >> command >> action)) {
    error = "a fault needs a command and an action";
    return false;
  }
  Fault f;
  f.command = command;
  const auto eq = action.find('=');
  if (!ParseAction(action.substr(0, eq), eq == std::string::npos ? "" : action.substr(eq + 1), f,
                   error)) {
    return false;
  }
  std::string option;
  while (in >> option) {
    const auto p = option.find('=');
    long long v = 0;
    const std::string key = option.substr(0, p);
    if (p == std::string::npos || (key != "after" && key != "count") ||
        !ParseInt(option.substr(p + 1), 0, 1000000, v)) {
      error = "bad fault option: " + option;
      return false;
    }
    (key == "after" ? f.after : f.count) = static_cast<int>(v);
  }
  fault = f;
  return true;
}

bool ParseScenario(const std::string &text, Scenario &scenario, std::string &error) {
  Scenario result;
  std::string section;
  int lineNo = 0;
  std::stringstream in(text);
  std::string line;
  // Holds the raw keys of the current [fault] section until the section closes, so the keys may
  // come in any order.
  std::map<std::string, std::string> faultKeys;
  // Per base unit and unit: whether kinds and kinds2 were given (else those of its model).
  std::vector<std::vector<std::array<bool, 2>>> kindsGiven;

  // Puts the current line number before the message and returns false, so callers can write
  // `return fail(...)`.
  auto fail = [&](const std::string &what) {
    error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  // Runs at every section header and at the end of the text, and acts only when the section being
  // closed is [fault]. A missing command becomes "*". A missing action leaves nothing after the
  // command, which ParseFault rejects. Keys other than command, action, value, after and count are
  // not used. An error carries the line number of the header that closed the section, or of the
  // last line.
  auto finishFault = [&]() -> bool {
    if (section != "fault") return true;
    std::string faultLine =
        (faultKeys.count("command") ? faultKeys["command"] : "*") + " " + faultKeys["action"];
    if (faultKeys.count("value")) faultLine += "=" + faultKeys["value"];
    for (const char *k : {"after", "count"}) {
      if (faultKeys.count(k)) faultLine += std::string(" ") + k + "=" + faultKeys[k];
    }
    Fault f;
    std::string why;
    if (!ParseFault(faultLine, f, why)) return fail(why);
    result.bases.back().faults.push_back(f);
    faultKeys.clear();
    return true;
  };

  while (std::getline(in, line)) {
    ++lineNo;
    // A comment starts at the first '#' or ';' anywhere in the line, so no value can contain
    // either sign.
    const auto hash = line.find_first_of("#;");
    const std::string t = Trim(hash == std::string::npos ? line : line.substr(0, hash));
    if (t.empty()) continue;
    if (t.front() == '[') {
      if (t.back() != ']') return fail("bad section line");
      if (!finishFault()) return false;
      // The name is trimmed, so "[ base ]" counts as [base].
      section = Trim(t.substr(1, t.size() - 2));
      if (section == "base") {
        result.bases.emplace_back();
        // kindsGiven gets one row per base and one entry per unit, in step with bases and units,
        // so the check after the loop can index both the same way.
        kindsGiven.emplace_back();
      } else if (section == "usbunit") {
        result.usbUnits.emplace_back();
      } else if (section == "group" || section == "relay" || section == "unit" ||
                 section == "fault") {
        // Child sections fill the last [base] only. This is also why result.bases.back() below
        // always exists for any section other than usbunit.
        if (result.bases.empty()) return fail("[" + section + "] before any [base]");
        BaseUnit &b = result.bases.back();
        if (section == "group") b.groups.emplace_back();
        if (section == "relay") b.relays.emplace_back();
        if (section == "unit") {
          b.units.emplace_back();
          kindsGiven.back().push_back({false, false});
        }
      } else {
        return fail("unknown section [" + section + "]");
      }
      continue;
    }
    const auto eq = t.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    const std::string key = Trim(t.substr(0, eq));
    const std::string value = Trim(t.substr(eq + 1));
    if (section.empty()) return fail("key outside a section");
    if (section == "usbunit") {
      std::string why;
      if (!ParseUsbUnitKey(result.usbUnits.back(), key, value, why)) return fail(why);
      continue;
    }
    BaseUnit &base = result.bases.back();
    long long n = 0;
    bool ok = true;
    if (section == "fault") {
      faultKeys[key] = value;
    } else if (section == "base") {
      if (key == "serial") {
        ok = ParseSerial(value, base.serial);
      } else if (key == "role") {
        ok = value == "base" || value == "relay";
        base.relay = value == "relay";
      } else if (key == "relay_number" && (ok = ParseInt(value, 1, 255, n))) {
        base.relayNumber = static_cast<int>(n);
      } else if (key == "usb") {
        ok = ParseBool(value, base.usb);
      } else if (key == "lan") {
        // "no" or "false" turns LAN off (-1), and any other value must be a port from 0 to 65535,
        // so "yes" is rejected.
        if (value == "no" || value == "false") {
          base.lanPort = -1;
        } else if ((ok = ParseInt(value, 0, 65535, n))) {
          base.lanPort = static_cast<int>(n);
        }
      } else if (key == "busy_replies" && (ok = ParseInt(value, 0, 1000, n))) {
        base.busyReplies = static_cast<int>(n);
      } else if (key == "piece_bytes" && (ok = ParseInt(value, 1, 60000, n))) {
        base.pieceBytes = static_cast<int>(n);
      } else if (key == "reply_kind") {
        ok = value == "1" || value == "2" || value == "4" || value == "E";
        if (ok) base.replyKind = value[0];
      } else if (key == "optical") {
        ok = ParseSerial(value, base.optical);
      } else if (key != "relay_number" && key != "busy_replies" && key != "piece_bytes") {
        return fail("unknown key " + key);
      }
    } else if (section == "group") {
      Group &g = base.groups.back();
      if (key == "name") {
        g.name = value;
        // The name is stored before its length is checked, but a name over 8 characters still
        // fails the line.
        ok = value.size() <= 8;
      } else if (key == "ch" && (ok = ParseInt(value, 0, 255, n))) {
        g.ch = static_cast<int>(n);
      } else if (key == "id") {
        Bytes id;
        ok = ParseHex(value, id) && id.size() == 8;
        if (ok) std::copy(id.begin(), id.end(), g.id.begin());
      } else if (key == "channel_busy") {
        ok = ParseBool(value, g.channelBusy);
      } else if (key != "ch") {
        return fail("unknown key " + key);
      }
    } else if (section == "relay") {
      Relay &r = base.relays.back();
      if (key == "group") {
        r.group = value;
      } else if (key == "number" && (ok = ParseInt(value, 1, 255, n))) {
        r.number = static_cast<int>(n);
      } else if (key == "route" && (ok = ParseInt(value, 0, 255, n))) {
        r.route = static_cast<int>(n);
      } else if (key == "serial") {
        ok = ParseSerial(value, r.serial);
      } else if (key != "number" && key != "route") {
        return fail("unknown key " + key);
      }
    } else {  // unit
      RemoteUnit &u = base.units.back();
      auto integer = [&](long long lo, long long hi, int &out) {
        if (!ParseInt(value, lo, hi, n)) return false;
        out = static_cast<int>(n);
        return true;
      };
      // Needs exactly ten values; the optional is set only when all of them parse.
      auto words = [&](std::optional<std::array<std::uint16_t, 10>> &out) {
        std::array<std::uint16_t, 10> w{};
        if (!ParseInts(value, 0, 0xFFFF, w)) return false;
        out = w;
        return true;
      };
      if (key == "group") {
        u.group = value;
      } else if (key == "serial") {
        ok = ParseSerial(value, u.serial);
      } else if (key == "number") {
        ok = integer(1, 255, u.number);
      } else if (key == "route") {
        ok = integer(0, 255, u.route);
      } else if (key == "name") {
        u.name = value;
        ok = value.size() <= 8;
      } else if (key == "kinds") {
        ok = ParseInts(value, 0, 255, u.kinds);
        kindsGiven.back().back()[0] = true;
      } else if (key == "kinds2") {
        ok = ParseInts(value, 0, 255, u.kinds2);
        kindsGiven.back().back()[1] = true;
      } else if (key == "interval") {
        ok = integer(1, 65535, u.interval);
      } else if (key == "records") {
        ok = integer(0, 32000, u.records);
      } else if (key == "newest") {
        if (value == "now") {
          // -1 is how "now" is stored in newest.
          u.newest = -1;
        } else if ((ok = ParseInt(value, 0, INT64_MAX, n))) {
          u.newest = n;
        }
      } else if (key == "start") {
        ok = ParseInts(value, 0, 0xFFFF, u.start);
      } else if (key == "step") {
        ok = ParseInts(value, -0xFFFF, 0xFFFF, u.step);
      } else if (key == "memory") {
        Bytes m;
        ok = ParseHex(value, m) && m.size() <= 0xFFFF;
        u.memory = m;
      } else if (key == "header") {
        Bytes h;
        // A header must be exactly 64 or 128 bytes.
        ok = ParseHex(value, h) && (h.size() == 64 || h.size() == 128);
        u.header = h;
      } else if (key == "current") {
        ok = ParseInts(value, 0, 0xFFFF, u.current);
      } else if (key == "current2") {
        ok = ParseInts(value, 0, 0xFFFF, u.current2);
      } else if (key == "descriptor") {
        ok = integer(0, 255, u.descriptor);
      } else if (key == "battery") {
        ok = integer(0, 15, u.battery);
      } else if (key == "signal") {
        ok = integer(0, 255, u.signal);
      } else if (key == "age") {
        ok = integer(0, 65535, u.age);
      } else if (key == "warnings") {
        ok = integer(0, 255, u.warnings);
      } else if (key == "interval_code") {
        ok = integer(0, 255, u.intervalCode);
      } else if (key == "status_flags") {
        ok = integer(0, 0xF0, u.statusFlags);
      } else if (key == "words") {
        ok = words(u.words);
      } else if (key == "words2") {
        ok = words(u.words2);
      } else if (key == "words3") {
        ok = words(u.words3);
      } else if (key == "limits") {
        ok = ParseInts(value, 0, 0xFFFF, u.limits);
      } else if (key == "judge") {
        ok = ParseInts(value, -128, 127, u.judge);
      } else if (key == "interval2") {
        ok = integer(-128, 127, u.interval2);
      } else if (key == "optical_flag") {
        ok = integer(0, 15, u.opticalFlag);
      } else if (key == "silent") {
        ok = ParseBool(value, u.silent);
      } else if (key == "answer_from") {
        ok = integer(0, 1000000, u.answerFrom);
      } else if (key == "first_number") {
        ok = integer(0, 65535, u.firstNumber);
      } else if (key == "integrated") {
        ok = ParseInts(value, 0, 0xFFFF, u.integrated);
      } else if (key == "limit_warning_after") {
        ok = integer(0, 1000000, u.limitWarningAfter);
      } else {
        return fail("unknown key " + key);
      }
    }
    if (!ok) return fail("bad value for " + key + ": " + value);
  }
  // Closes a [fault] section that runs to the end of the text.
  if (!finishFault()) return false;
  for (std::size_t i = 0; i < result.bases.size(); ++i) {
    BaseUnit &b = result.bases[i];
    if (b.serial == 0) {
      error = "a [base] without serial";
      return false;
    }
    for (std::size_t j = 0; j < b.units.size(); ++j) {
      RemoteUnit &u = b.units[j];
      // Kinds not given in the unit's section come from the model code of its serial; given ones
      // are kept even when they differ from the model.
      if (!kindsGiven[i][j][0]) u.kinds = DefaultKinds(ModelCodeOf(u.serial));
      if (!kindsGiven[i][j][1]) u.kinds2 = DefaultKinds2(ModelCodeOf(u.serial));
      // CountBasicAnswer puts the warning reading at limits[1] + 50, so it needs a non-zero
      // limits[1] to be above.
      if (u.limitWarningAfter >= 0 && u.limits[1] == 0) {
        error = "limit_warning_after needs an upper limit 1 (limits) on unit " + u.name;
        return false;
      }
      // The warning reading lies above the limit, and readings stop below 0xEFFF.
      if (u.limitWarningAfter >= 0 && u.limits[1] >= 0xEFFF) {
        error = "limit_warning_after needs an upper limit 1 below 0xEFFF on unit " + u.name;
        return false;
      }
    }
  }
  if (!CheckScenarioModels(result, error)) return false;
  // The result is moved in only here, so a failure at any point leaves the caller's scenario as it
  // was.
  scenario = std::move(result);
  return true;
}

// Counts basic answers and raises the limit warning once, on the call whose count before the
// increment equals limitWarningAfter. With limitWarningAfter = 2, the first two calls see 0 and 1,
// and the third triggers. Later calls keep counting but never trigger again. A negative
// limitWarningAfter stops at the first test, so the counter does not advance.
void CountBasicAnswer(RemoteUnit &unit) {
  if (unit.limitWarningAfter < 0 || unit.basicAnswered++ != unit.limitWarningAfter) return;
  // ParseScenario keeps limits[1] below 0xEFFF, so the reading lies above the limit: with
  // limits[1] = 1000 it is 1050. The cap applies only when limits[1] is above 0xEFCD.
  const auto value = static_cast<std::uint16_t>(std::min(unit.limits[1] + 50, 0xEFFF));
  unit.current[0] = value;
  unit.warnings = 1;
  unit.statusFlags |= 0x10;
  unit.words2 = std::array<std::uint16_t, 10>{value, 0, 0, 0, value, 0, 0, 0, 0, value};
}

bool LoadScenario(const std::string &path, Scenario &scenario, std::string &error) {
  std::error_code ec;
  // A folder is reported as such, and not as a file that cannot be read.
  if (std::filesystem::is_directory(path, ec)) {
    error = "a folder, not a scenario file";
    return false;
  }
  // errno is cleared so that ENOENT after a failed open marks a missing file; any other cause is
  // shown through strerror.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = errno == ENOENT ? std::string("no such file")
                            : std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  // The whole file is read in binary mode, so carriage returns reach the parser and Trim removes
  // them.
  text << in.rdbuf();
  return ParseScenario(text.str(), scenario, error);
}

}  // namespace qz::sim
