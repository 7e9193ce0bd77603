/*
 * Simulates a base unit's replies: AnswerCommand picks a handler by command name and returns an
 * item map holding a STATUS text and command-specific items. The download commands EISUC (optical)
 * and EWSUC (radio) build a header and data buffer in the BaseSession through PrepareDownload,
 * then hand the data out in pieces of at most base.pieceBytes on later calls. EWRSC gathers
 * 30-byte current-readings records from the units reachable over the requested relay route.
 * Session state lasts between calls, so a start request must come before data requests, or a
 * no-job status is returned.
 */
#include "sim/answers.h"

#include "common/bytes.h"
#include "common/modelcode.h"
#include "protocol/recordheader.h"
#include "sim/unitmodels.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace qz::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Status texts of the replies: first word, ",", second word.
const char kStatusBaseOk[] = "0002,0000";
const char kStatusRadioOk[] = "0004,0000";
const char kStatusRadioBusy[] = "0004,0001";
const char kStatusRadioNoJob[] = "0004,0003";
const char kStatusRadioNoAnswer[] = "0004,0010";
const char kStatusChannelBusy[] = "0004,0021";
const char kStatusOpticalOk[] = "0005,0000";
const char kStatusOpticalNoUnit[] = "0005,0001";
const char kStatusOpticalNoJob[] = "0005,0003";
const char kStatusUnknownCommand[] = "0000,0099";

Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}
Bytes Number(long long v) {
  return Text(std::to_string(v));
}
Bytes SerialText(std::uint32_t serial) {
  char buf[16];
  // Eight uppercase hex digits, zero-padded, so 0x1A2B gives "00001A2B".
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(serial));
  return Text(buf);
}

// A missing key gives the fallback, while text that atoi cannot read gives 0.
int ItemInt(const ItemMap &items, const std::string &key, int fallback) {
  auto it = items.find(key);
  if (it == items.end()) return fallback;
  const std::string s(it->second.begin(), it->second.end());
  return std::atoi(s.c_str());
}

// Two bytes per reading for the listed kinds; 0 marks a kind without recorded readings, which
// BlockOf leaves out of the memory.
int BytesPerReading(int kind) {
  switch (kind) {
    case 13:
    case 14:
    case 208:
    case 209:
    case 65:
    case 73:
    case 85:
    case 77:
    case 78:
    case 146:
    case 129:
    case 66:
      return 2;
    default:
      return 0;
  }
}

const Group *FindGroup(const BaseUnit &base, int ch, const Bytes &id) {
  for (const Group &g : base.groups) {
    // The ID must be exactly 8 bytes, so a shorter or missing ID matches no group.
    if (g.ch == ch && id.size() == 8 && std::equal(id.begin(), id.end(), g.id.begin())) return &g;
  }
  return nullptr;
}

// The relay route of a unit: from the base unit outward, ending with the relay it hangs on.
Bytes RouteOf(const BaseUnit &base, const std::string &group, int route) {
  // The route is built back to front. With route 3, relay 3 on route 1 and relay 1 on route 0, it
  // grows {3}, {1,3}, {0,1,3}, and then the loop stops at hop 0. A missing relay stops it early,
  // and the guard caps the walk at 256 steps.
  Bytes r{static_cast<std::uint8_t>(route)};
  int hop = route;
  for (int guard = 0; hop != 0 && guard < 256; ++guard) {
    auto it = std::find_if(base.relays.begin(), base.relays.end(),
                           [&](const Relay &x) { return x.group == group && x.number == hop; });
    if (it == base.relays.end()) break;
    hop = it->route;
    r.insert(r.begin(), static_cast<std::uint8_t>(hop));
  }
  return r;
}

// The illuminance/UV unit, whose record header carries the integrated values in its 128 bytes.

// The header's interval code of a recording interval: whole minutes 1 to 127, else 128 + seconds
// below 128; 0 for anything else.
int IntervalCodeOf(int seconds) {
  // 600 s gives 10 and 30 s gives 158, while 90 s or 7680 s gives 0; 0 s gives 128.
  if (seconds % 60 == 0 && seconds / 60 >= 1 && seconds / 60 <= 127) return seconds / 60;
  if (seconds < 128) return 128 + seconds;
  return 0;
}

// One block of a unit's memory: its two channel kinds, its reading bytes, the bytes per record and
// the time of its newest record.
struct Block {
  std::array<std::uint8_t, 2> kinds;
  Bytes memory;
  int recordBytes = 0;
  std::int64_t newest = 0;
};

Block BlockOf(const RemoteUnit &u, int block, std::time_t startTime) {
  Block b;
  b.kinds = block == 0 ? u.kinds : u.kinds2;
  b.recordBytes = BytesPerReading(b.kinds[0]) + BytesPerReading(b.kinds[1]);
  // When no newest time is set, the start time rounded down to the interval is used, so start 1000
  // with interval 600 gives 600.
  b.newest = u.newest >= 0 ? u.newest : startTime - startTime % u.interval;
  // A memory given for block 0 is used as it stands, without generated readings.
  if (block == 0 && u.memory) {
    b.memory = *u.memory;
    return b;
  }
  if (b.recordBytes == 0) return b;
  // Records are capped so the memory size fits 16 bits: at 4 bytes per record that is at most
  // 16383.
  const int records = std::min(u.records, 0xFFFF / b.recordBytes);
  for (int i = 0; i < records; ++i) {
    for (int c = 0; c < 2; ++c) {
      if (BytesPerReading(b.kinds[static_cast<std::size_t>(c)]) == 0) continue;
      // The readings repeat every 100 records as start + step × (i mod 100), wrapped to 16 bits.
      const auto v = static_cast<std::uint16_t>(u.start[static_cast<std::size_t>(c)] +
                                                u.step[static_cast<std::size_t>(c)] * (i % 100));
      AppendLe16(b.memory, v);
    }
  }
  return b;
}

}  // namespace

// Selects the tail of a block's records for download and either patches a given header or builds
// one from the unit's settings.
void PrepareDownload(const RemoteUnit &u, const std::string &groupName, int block,
                     int dataNumberFrom, std::int64_t seconds, std::time_t startTime, Bytes &header,
                     Bytes &data) {
  const Block b = BlockOf(u, block, startTime);
  // Only whole records count, and trailing bytes of a partial record are left out.
  const std::int64_t inMemory =
      b.recordBytes ? static_cast<std::int64_t>(b.memory.size()) / b.recordBytes : 0;
  // Records are numbered from the oldest in memory on; they lie one interval apart, the newest
  // at b.newest.
  std::int64_t from = 0;
  // With firstNumber 1 and 50 records, dataNumberFrom 41 gives from 40, so 10 records are sent. A
  // negative number selects by seconds instead, and seconds 0 sends everything.
  if (dataNumberFrom >= 0) {
    from = std::clamp<std::int64_t>(dataNumberFrom - u.firstNumber, 0, inMemory);
  } else if (seconds > 0) {
    // Rounded up to whole intervals: 3600 s at 600 s gives 6 records and 3601 s gives 7.
    const std::int64_t within = (seconds + u.interval - 1) / u.interval;
    from = std::max<std::int64_t>(0, inMemory - within);
  }
  // The data is the last inMemory - from whole records, ending at the last whole record in memory.
  const auto bytes = static_cast<std::size_t>((inMemory - from) * b.recordBytes);
  const auto end = b.memory.begin() + static_cast<std::ptrdiff_t>(inMemory * b.recordBytes);
  data.assign(end - static_cast<std::ptrdiff_t>(bytes), end);
  // A given header is copied, and only its transfer size is rewritten to match the selected data.
  if (u.header) {
    header = *u.header;
    WriteLe16(header, hdr::kTransferBytes, static_cast<std::uint16_t>(bytes));
    return;
  }
  const int model = ModelCodeOf(u.serial);
  // Only kModelQz852 gets the 128-byte header, and every other model gets 64 bytes.
  header.assign(model == kModelQz852 ? kRecordHeaderMaxSize : kRecordHeaderSize, 0);
  WriteLe16(header, hdr::kInterval, static_cast<std::uint16_t>(u.interval));
  // Newest 7200 with 10 records at 600 s gives oldest 1800; an empty memory gives 0 (unknown).
  const std::int64_t oldest = inMemory ? b.newest - (inMemory - 1) * u.interval : 0;
  WriteLe64(header, hdr::kOldestTime, static_cast<std::uint64_t>(oldest));
  header[hdr::kStatus10] = 1;
  header[hdr::kStatus11] = 1;
  // A newest time in the future gives 0 seconds back rather than a negative value.
  const std::int64_t since = std::max<std::int64_t>(0, std::time(nullptr) - b.newest);
  WriteLe32(header, hdr::kSecondsBack, static_cast<std::uint32_t>(since));
  header[hdr::kIntervalCode] = static_cast<std::uint8_t>(IntervalCodeOf(u.interval));
  WriteLe16(header, hdr::kLower1, u.limits[0]);
  WriteLe16(header, hdr::kUpper1, u.limits[1]);
  WriteLe16(header, hdr::kLower2, u.limits[2]);
  WriteLe16(header, hdr::kUpper2, u.limits[3]);
  WriteLe16(header, hdr::kTransferBytes, static_cast<std::uint16_t>(bytes));
  WriteLe16(header, hdr::kMemoryBytes, static_cast<std::uint16_t>(b.memory.size()));
  WriteLe16(header, hdr::kNewestNumber,
            static_cast<std::uint16_t>(u.firstNumber + std::max<std::int64_t>(inMemory, 1) - 1));
  WriteLe32(header, hdr::kSerial, u.serial);
  header[hdr::kKind1] = b.kinds[0];
  header[hdr::kKind2] = b.kinds[1];
  // Names are cut to 8 bytes, and shorter ones are padded by the header's zeros.
  std::copy_n(groupName.begin(), std::min(groupName.size(), hdr::kNameBytes),
              header.begin() + hdr::kGroupName);
  std::copy_n(u.name.begin(), std::min(u.name.size(), hdr::kNameBytes),
              header.begin() + hdr::kUnitName);
  header[hdr::kMachineCode] = static_cast<std::uint8_t>(MachineCodeOfModel(model));
  // The integrated values exist only in the 128-byte header.
  if (header.size() >= kRecordHeaderMaxSize) {
    WriteLe16(header, hdr::kIntegIllum, u.integrated[0]);
    WriteLe16(header, hdr::kIntegUv, u.integrated[1]);
  }
}

namespace {

// The remote unit and block that answer to a remote number in a group.
const RemoteUnit *UnitByNumber(const BaseUnit &base, const Group &g, int number, int &block) {
  // A two-number model answers both to its number (block 0) and to the next one (block 1). The
  // first matching unit in list order wins.
  for (const RemoteUnit &u : base.units) {
    if (u.group != g.name) continue;
    if (u.number == number) {
      block = 0;
      return &u;
    }
    if (IsTwoNumberModel(ModelCodeOf(u.serial)) && u.number + 1 == number) {
      block = 1;
      return &u;
    }
  }
  return nullptr;
}

bool IsPulseDescriptor(int d) {
  return (d & 0x04) && !(d & 0x08);
}

// Whether a descriptor announces two values (raw values in w4 and w9).
bool IsTwoValueDescriptor(int d) {
  // The kind k is bits 4 to 6: 0x10 (k=1, no flags) and 0x28 (extended, k=2) announce two values,
  // while 0x70 and pulse-only 0x44 do not.
  const bool pulse = d & 0x04;
  const bool extended = d & 0x08;
  const int k = (d >> 4) & 0x07;
  if (!pulse && !extended) return k == 1;
  if (!pulse && extended) return k <= 3;
  if (pulse && extended) return k == 1;
  return false;
}

// The descriptor a unit sends for the channel kinds of one of its remote numbers.
int DescriptorOf(const RemoteUnit &u, int block) {
  // A descriptor set on the unit overrides the one derived from its kinds.
  if (u.descriptor >= 0) return u.descriptor;
  const auto &kinds = block == 0 ? u.kinds : u.kinds2;
  switch (kinds[0]) {
    case 13:
    case 14:
      // A recorded second channel gives 0x10, two values, and no second reading gives 0x00.
      if (kinds[1] == 209) return 0x18;
      return BytesPerReading(kinds[1]) ? 0x10 : 0x00;
    case 73:
    case 85:
      return 0x28;
    case 80:
    case 86:
      return 0x38;
    case 66:
      return 0x70;
    case 77:
      return 0x04;
    case 78:
      return 0x44;
    case 145:
      return 0x48;
    case 146:
      return 0x58;
    case 147:
      return 0x68;
    case 129:
      return 0x78;
    default:
      return 0x00;
  }
}

// One 30-byte current-readings record of a unit's remote number.
Bytes Record(const RemoteUnit &u, int block, int format) {
  // Layout: byte 0 remote number (number + 1 for block 1), 1 signal, 2-3 age, 4 battery in the low
  // nibble and status flags in the high nibble, 5-6 newest data number, 7 warnings, 8 interval
  // code, 9 descriptor, 10-29 ten 16-bit words.
  Bytes r(30, 0);
  const int descriptor = DescriptorOf(u, block);
  const auto &cur = block == 0 ? u.current : u.current2;
  r[0] = static_cast<std::uint8_t>(u.number + block);
  r[1] = static_cast<std::uint8_t>(u.signal);
  WriteLe16(r, 2, static_cast<std::uint16_t>(u.age));
  r[4] = static_cast<std::uint8_t>((u.battery & 0x0F) | (u.statusFlags & 0xF0));
  // Uses the unit's record count, not the block memory, and gives at least firstNumber.
  WriteLe16(r, 5, static_cast<std::uint16_t>(u.firstNumber + std::max(u.records, 1) - 1));
  r[7] = static_cast<std::uint8_t>(u.warnings);
  r[8] = static_cast<std::uint8_t>(u.intervalCode);
  r[9] = static_cast<std::uint8_t>(descriptor);
  // Words given for the requested format replace the generated ones.
  const std::optional<std::array<std::uint16_t, 10>> &given = format == 2   ? u.words2
                                                              : format == 3 ? u.words3
                                                                            : u.words;
  std::array<std::uint16_t, 10> w{};
  if (given) {
    w = *given;
  } else {
    const bool pulse = IsPulseDescriptor(descriptor);
    // Pulse counts are 32-bit, stored as low and high halves; cur[0]=25 gives w6=1000, w7=0,
    // w8=1025, w9=0.
    const std::uint32_t before = 1000;
    const std::uint32_t after = before + cur[0];
    if (format == 2) {
      w[0] = cur[0];  // value A1
      w[1] = cur[0];  // value A2
      w[2] = cur[1];  // value B1
      w[3] = cur[1];  // value B2
      w[4] = cur[0];
      // For a pulse descriptor the branch below overwrites w9 with the high half of the count.
      w[9] = IsTwoValueDescriptor(descriptor) ? cur[1] : cur[0];
      if (pulse) {
        w[6] = static_cast<std::uint16_t>(before);
        w[7] = static_cast<std::uint16_t>(before >> 16);
        w[8] = static_cast<std::uint16_t>(after);
        w[9] = static_cast<std::uint16_t>(after >> 16);
      }
    } else if (format == 3) {
      w[4] = cur[0];
      w[9] = cur[1];
    } else if (pulse) {
      w[4] = cur[0];
      w[6] = static_cast<std::uint16_t>(before);
      w[7] = static_cast<std::uint16_t>(before >> 16);
      w[8] = static_cast<std::uint16_t>(after);
      w[9] = static_cast<std::uint16_t>(after >> 16);
    } else {
      w[4] = cur[0];
      // The second value goes to w9 only for two-value descriptors, and otherwise the first value
      // repeats.
      w[9] = IsTwoValueDescriptor(descriptor) ? cur[1] : cur[0];
    }
  }
  for (std::size_t i = 0; i < 10; ++i) WriteLe16(r, 10 + 2 * i, w[i]);
  return r;
}

// The optical unit is the one whose serial equals base.optical; the loop does not stop, so the
// last match wins.
ItemMap AnswerEisuc(BaseUnit &base, BaseSession &session, const ItemMap &items,
                    std::time_t startTime) {
  ItemMap out;
  const RemoteUnit *unit = nullptr;
  for (const RemoteUnit &u : base.units) {
    if (base.optical != 0 && u.serial == base.optical) unit = &u;
  }
  if (!unit) {
    out["STATUS"] = Text(kStatusOpticalNoUnit);
    return out;
  }
  // Any MODE but 9 starts a new download and resets the session; MODE 9 fetches the next piece.
  if (ItemInt(items, "MODE", 0) != 9) {
    session = BaseSession{};
    session.downloading = true;
    // The optical RANGE is minutes (0: every record).
    const std::int64_t minutes = std::max(0, ItemInt(items, "RANGE", 0));
    PrepareDownload(*unit, unit->group, 0, -1, minutes * 60, startTime, session.header,
                    session.data);
    out["STATUS"] = Text(kStatusOpticalOk);
    // The header comes back at once in DATA, and SIZE counts only the data bytes.
    out["DATA"] = session.header;
    out["SIZE"] = Number(static_cast<long long>(session.data.size()));
    return out;
  }
  if (!session.downloading) {
    out["STATUS"] = Text(kStatusOpticalNoJob);
    return out;
  }
  // Once all data is sent, n is 0 and each further reply carries an empty piece.
  const std::size_t n =
      std::min(session.data.size() - session.sent, static_cast<std::size_t>(base.pieceBytes));
  out["DATA"] = Bytes(session.data.begin() + static_cast<std::ptrdiff_t>(session.sent),
                      session.data.begin() + static_cast<std::ptrdiff_t>(session.sent + n));
  session.sent += n;
  out["STATUS"] = Text(kStatusOpticalOk);
  return out;
}

// ACT 0 starts a download, ACT 2 cancels it, and any other ACT polls for the next piece.
ItemMap AnswerEwsuc(BaseUnit &base, BaseSession &session, const ItemMap &items,
                    std::time_t startTime) {
  ItemMap out;
  const int act = ItemInt(items, "ACT", 0);
  if (act == 0) {
    session = BaseSession{};
    auto id = items.find("ID");
    const Group *g =
        FindGroup(base, ItemInt(items, "CH", 0), id == items.end() ? Bytes{} : id->second);
    // A busy channel refuses the start and leaves the reset session, so later polls get no-job.
    if (g && g->channelBusy) {
      out["STATUS"] = Text(kStatusChannelBusy);
      return out;
    }
    session.radio = true;
    // The first busyLeft polls answer busy before any data or no-answer reply.
    session.busyLeft = base.busyReplies;
    session.radioStart = Clock::now();
    int block = 0;
    const RemoteUnit *u = g ? UnitByNumber(base, *g, ItemInt(items, "NUM", -1), block) : nullptr;
    auto relay = items.find("RELAY");
    // The unit must exist and not be silent, and the RELAY bytes must equal its computed route.
    // The start still answers OK when it is unreachable, and the failure shows only on a later
    // poll.
    session.reachable = u && !u->silent && relay != items.end() &&
                        relay->second == RouteOf(base, g->name, u->route);
    if (session.reachable) {
      session.downloading = true;
      // MODE 1: from data number RANGE on; otherwise the last RANGE hours (0: every record).
      const int range = std::max(0, ItemInt(items, "RANGE", 0));
      const bool byNumber = ItemInt(items, "MODE", 0) == 1;
      // RANGE 0 hours gives 0 seconds, which selects every record.
      PrepareDownload(*u, g->name, block, byNumber ? range : -1,
                      byNumber ? 0 : std::int64_t{range} * 3600, startTime, session.header,
                      session.data);
    }
    out["STATUS"] = Text(kStatusRadioOk);
    return out;
  }
  if (act == 2) {
    session = BaseSession{};
    out["STATUS"] = Text(kStatusRadioOk);
    return out;
  }
  if (!session.radio) {
    out["STATUS"] = Text(kStatusRadioNoJob);
    return out;
  }
  if (session.busyLeft > 0) {
    --session.busyLeft;
    out["STATUS"] = Text(kStatusRadioBusy);
    return out;
  }
  if (!session.reachable) {
    // No-answer ends the session, so the next poll gets no-job.
    session = BaseSession{};
    out["STATUS"] = Text(kStatusRadioNoAnswer);
    return out;
  }
  const std::size_t n =
      std::min(session.data.size() - session.sent, static_cast<std::size_t>(base.pieceBytes));
  Bytes piece(session.data.begin() + static_cast<std::ptrdiff_t>(session.sent),
              session.data.begin() + static_cast<std::ptrdiff_t>(session.sent + n));
  session.sent += n;
  // SIZE and TIME appear only on this first reply; TIME is whole seconds since the start request.
  if (!session.headerSent) {
    // The first data reply carries the whole header before the first piece of data.
    session.headerSent = true;
    piece.insert(piece.begin(), session.header.begin(), session.header.end());
    out["SIZE"] = Number(static_cast<long long>(session.header.size() + session.data.size()));
    out["TIME"] =
        Number(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - session.radioStart)
                   .count());
  }
  out["DATA"] = piece;
  out["STATUS"] = Text(kStatusRadioOk);
  return out;
}

// ACT 0 collects the records at once, and later requests return them after the busy replies
// without ending the session.
ItemMap AnswerEwrsc(BaseUnit &base, BaseSession &session, const ItemMap &items) {
  ItemMap out;
  const int act = ItemInt(items, "ACT", 0);
  if (act == 0) {
    session = BaseSession{};
    auto id = items.find("ID");
    const Group *g =
        FindGroup(base, ItemInt(items, "CH", 0), id == items.end() ? Bytes{} : id->second);
    if (g && g->channelBusy) {
      out["STATUS"] = Text(kStatusChannelBusy);
      return out;
    }
    session.readings = true;
    session.format = ItemInt(items, "FORMAT", 1);
    session.busyLeft = base.busyReplies;
    session.radioStart = Clock::now();
    auto relay = items.find("RELAY");
    // A missing MAX allows every number up to 255.
    const int max = items.count("MAX") ? ItemInt(items, "MAX", 255) : 255;
    std::vector<std::pair<int, Bytes>> records;
    if (g && relay != items.end()) {
      for (RemoteUnit &u : base.units) {
        if (u.group != g->name || u.silent || RouteOf(base, g->name, u.route) != relay->second) {
          continue;
        }
        // asked counts start requests per unit, so with answerFrom 2 the unit first answers on the
        // third request.
        if (++u.asked <= u.answerFrom) continue;
        // Only format 1 requests are passed to CountBasicAnswer.
        if (session.format == 1) CountBasicAnswer(u);
        const int blocks = IsTwoNumberModel(ModelCodeOf(u.serial)) ? 2 : 1;
        for (int b = 0; b < blocks; ++b) {
          if (u.number + b <= max) records.emplace_back(u.number + b, Record(u, b, session.format));
        }
      }
    }
    // The stable sort orders records by remote number and keeps list order among equal numbers.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    session.records.assign(2, 0);
    for (const auto &rec : records) {
      session.records.insert(session.records.end(), rec.second.begin(), rec.second.end());
    }
    // The first two bytes hold the record bytes that follow: three records give 90.
    WriteLe16(session.records, 0, static_cast<std::uint16_t>(session.records.size() - 2));
    out["STATUS"] = Text(kStatusRadioOk);
    return out;
  }
  if (!session.readings) {
    out["STATUS"] = Text(kStatusRadioNoJob);
    return out;
  }
  if (session.busyLeft > 0) {
    --session.busyLeft;
    out["STATUS"] = Text(kStatusRadioBusy);
    return out;
  }
  out["STATUS"] = Text(kStatusRadioOk);
  out["DATA"] = session.records;
  // TIME is the current wall-clock time, and LAST is the milliseconds since the start request.
  out["TIME"] = Number(static_cast<long long>(std::time(nullptr)));
  out["LAST"] = Number(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - session.radioStart)
          .count());
  return out;
}

}  // namespace

ItemMap AnswerCommand(BaseUnit &base, BaseSession &session, const std::string &command,
                      const ItemMap &items, std::time_t startTime) {
  ItemMap out;
  if (command == "RRUST") {
    out["STATUS"] = Text(kStatusBaseOk);
    // NUM is the relay number only when the base acts as a relay, and otherwise 0.
    out["NUM"] = Number(base.relay ? base.relayNumber : 0);
    out["SER"] = SerialText(base.serial);
    return out;
  }
  if (command == "EISUC") return AnswerEisuc(base, session, items, startTime);
  if (command == "EWSUC") return AnswerEwsuc(base, session, items, startTime);
  if (command == "EWRSC") return AnswerEwrsc(base, session, items);
  const RemoteUnit *unit = nullptr;
  // The last unit whose serial equals base.optical is the one EISET describes.
  for (const RemoteUnit &u : base.units) {
    if (base.optical != 0 && u.serial == base.optical) unit = &u;
  }
  if (command == "EISER") {
    // EISER needs only a nonzero base.optical, not a unit with that serial.
    if (base.optical == 0) {
      out["STATUS"] = Text(kStatusOpticalNoUnit);
      return out;
    }
    out["STATUS"] = Text(kStatusOpticalOk);
    out["SER"] = SerialText(base.optical);
    return out;
  }
  if (command == "EISET") {
    if (!unit) {
      out["STATUS"] = Text(kStatusOpticalNoUnit);
      return out;
    }
    // The unit's own settings as it keeps them.
    Bytes info(64, 0);
    // Layout: interval at 0, second interval at 18, judges at 19 and 24, limits at 20, 22, 25 and
    // 27, group ID at 44, name at 52, number at 60, channel at 61 and the low nibble of the
    // optical flag at 63. If several groups share the unit's group name, the last one wins.
    WriteLe16(info, 0, static_cast<std::uint16_t>(unit->interval));
    info[18] = static_cast<std::uint8_t>(unit->interval2);
    info[19] = static_cast<std::uint8_t>(unit->judge[0]);
    WriteLe16(info, 20, unit->limits[0]);
    WriteLe16(info, 22, unit->limits[1]);
    info[24] = static_cast<std::uint8_t>(unit->judge[1]);
    WriteLe16(info, 25, unit->limits[2]);
    WriteLe16(info, 27, unit->limits[3]);
    for (const Group &g : base.groups) {
      if (g.name == unit->group) {
        std::copy(g.id.begin(), g.id.end(), info.begin() + 44);
        info[61] = static_cast<std::uint8_t>(g.ch);
      }
    }
    std::copy_n(unit->name.begin(), std::min<std::size_t>(unit->name.size(), 8), info.begin() + 52);
    info[60] = static_cast<std::uint8_t>(unit->number);
    info[63] = static_cast<std::uint8_t>(unit->opticalFlag & 0x0F);
    out["STATUS"] = Text(kStatusOpticalOk);
    out["DATA"] = info;
    return out;
  }
  out["STATUS"] = Text(kStatusUnknownCommand);
  return out;
}

}  // namespace qz::sim
