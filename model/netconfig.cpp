/*
 * Turns a base unit's registration lists into a flat list of groups with copies of their relays
 * and remote units, and keeps two indexes over that list: unit places by serial, and per group
 * identifier a 256-entry table of serials by remote number. Both indexes are rebuilt whenever the
 * list is assigned or edited. It also writes the backslash-separated unit tree lines, converts
 * identifiers to and from their text, and maps serials and model texts to model kinds. A
 * process-wide counter records each copy of a network model.
 */
#include "model/netconfig.h"

#include "common/bytes.h"
#include "common/modelcode.h"
#include "common/parsers.h"
#include "common/textconv.h"
#include "model/regcodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

namespace qz {

namespace {

// The first 8 bytes of the ANSI form of a wide text, NUL-terminated.
std::array<char, 9> AnsiName8(const QString &wide) {
  // The array starts zeroed, so the ninth byte always stays NUL, and any bytes past the eighth are
  // dropped.
  std::array<char, 9> out{};
  const std::string narrow = WideToAnsi(wide);
  std::memcpy(out.data(), narrow.data(), std::min<std::size_t>(narrow.size(), 8));
  return out;
}

// A text cut to 16 UTF-16 code units, NUL-terminated.
std::array<char16_t, 17> Text16(const QString &text) {
  std::array<char16_t, 17> out{};
  const auto n = std::min<qsizetype>(text.size(), 16);
  // Only the first 16 code units are copied; slot 16 stays 0 as the terminator.
  for (qsizetype i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = text[i].unicode();
  return out;
}

// Copies one channel's scaling into the unit record. Any non-zero inUse becomes 1, and `range` is
// whatever the caller passes in (the unit's tempUnit).
ScaleBlock MakeScaleBlock(const RegChannel &channel, std::int32_t range) {
  ScaleBlock block;
  block.inUse = channel.inUse != 0 ? 1 : 0;
  block.range = static_cast<std::uint32_t>(range);
  block.slopeText = Text16(channel.slopeText);
  block.offsetText = Text16(channel.offsetText);
  block.slope = channel.scale.slope.value;
  block.offset = channel.scale.offset.value;
  block.digits = static_cast<std::uint32_t>(channel.scale.digits);
  block.unitText = Text16(channel.unitText);
  return block;
}

RemoteUnitInfo MakeRemoteUnitInfo(const RegRemoteUnit &u) {
  RemoteUnitInfo info;
  info.number = static_cast<std::uint8_t>(u.number & 0xFF);
  info.route = u.route;
  // Bit 1 is always set. For example, warnings on and automatic download on give 0b111 = 7, and
  // both off give 2.
  info.flags = 0b010;
  if (u.warningsOn) info.flags |= 0b001;
  if (u.autoDownloadOn) info.flags |= 0b100;
  info.serial = u.serial;
  info.recordInterval = u.recordInterval;
  // Only the low byte of each kind is kept.
  for (int i = 0; i < 4; ++i) info.kinds[i] = static_cast<std::uint8_t>(u.kinds[i] & 0xFF);
  info.name = AnsiName8(u.name);
  for (int i = 0; i < 6; ++i) {
    const RegLimit &limit = u.limits[i];
    info.lower[i] = static_cast<std::int16_t>(limit.lower);
    info.upper[i] = static_cast<std::int16_t>(limit.upper);
    // A limit's switch is stored as on only while the unit's warnings are on. An upperOn limit on
    // a unit with warnings off is stored as 0.
    info.upperOn[i] = (u.warningsOn && limit.upperOn) ? 1 : 0;
    info.lowerOn[i] = (u.warningsOn && limit.lowerOn) ? 1 : 0;
    info.judgeTime[i] = limit.judgeTime;
  }
  info.interval2 = u.interval2;
  info.luxByte39 = u.luxByte39;
  info.luxDownloadMask = u.luxDownloadMask;
  info.luxByte3A = u.luxByte3A;
  // The model comes from the serial, not from any registration field.
  info.model = static_cast<std::uint8_t>(ModelCodeOf(u.serial));
  info.rangeFlag4 = u.rangeFlag4;
  info.rangeCode = u.rangeCode;
  info.modelByte27 = u.modelByte27;
  info.modelWord28 = u.modelWord28;
  info.modelByte2A = u.modelByte2A;
  info.sensorType = u.sensorType;
  // Only QZ-828 units get scaling blocks, and only from their first two channels. For every other
  // model both blocks stay zeroed.
  if (info.model == kModelQz828) {
    if (u.channels.size() > 0) info.scale1 = MakeScaleBlock(u.channels[0], u.tempUnit);
    if (u.channels.size() > 1) info.scale2 = MakeScaleBlock(u.channels[1], u.tempUnit);
  }
  info.co2Byte39 = u.co2Byte39;
  info.co2DownloadMask = u.co2DownloadMask;
  info.co2Byte3A = u.co2Byte3A;
  info.co2Flag1 = u.co2Flag1;
  info.co2Flag2 = u.co2Flag2;
  info.co2Word30 = u.co2Word30;
  return info;
}

QString TreeLine(int level, const QString &kind, const QString &name, const QString &number,
                 const QString &key, const QString &extra) {
  // For example, level 3, kind "821", name "A", number "5", key "1F" and empty extra give
  // "3\821\A\5\1F\" followed by CR LF.
  return QString::number(level) + u'\\' + kind + u'\\' + name + u'\\' + number + u'\\' + key +
         u'\\' + extra + QStringLiteral("\r\n");
}

// The tree walk of one group. A relay number is expanded at most once, so registration data
// whose relays hang on one another in a circle (or repeat a number) cannot make it run forever.
class SubtreeWalk {
 public:
  // Number 0 is the base unit, whose members the caller lists itself.
  SubtreeWalk(GroupInfo &group, std::vector<QString> &lines)
      : group_(group), lines_(lines), expanded_{0} {}

  // insert reports false for a number already expanded, so its members are not listed again.
  // Because 0 is seeded in the constructor, asking to expand 0 does nothing. Each relay is listed
  // and then followed at once by its own subtree, before the units that hang on the same number.
  void Append(std::uint8_t number, int depth) {
    if (!expanded_.insert(number).second) return;
    const int level = depth + 1;
    for (const RelayInfo &r : group_.relays) {
      if (r.route != number) continue;
      lines_.push_back(FormatUnitTreeLine(r.serial, r.number, level, std::string()));
      Append(r.number, level);
    }
    for (const RemoteUnitInfo &u : group_.units) {
      if (u.route != number) continue;
      lines_.push_back(FormatUnitTreeLine(u.serial, u.number, level, u.NameText()));
    }
  }

 private:
  GroupInfo &group_;
  std::vector<QString> &lines_;
  std::set<std::uint8_t> expanded_;
};

// Relaxed ordering is enough here because the value is only a count and orders no other data.
std::atomic<std::uint64_t> g_configCopies{0};

}  // namespace

PrmNetConfig::PrmNetConfig(const PrmNetConfig &source)
    : PrmBase(source),
      groups_(source.groups_),
      bySerial_(source.bySerial_),
      numberTables_(source.numberTables_),
      serialByNumber_(source.serialByNumber_) {
  // Each copy construction adds one to the process-wide count.
  g_configCopies.fetch_add(1, std::memory_order_relaxed);
}

PrmNetConfig &PrmNetConfig::operator=(const PrmNetConfig &source) {
  // Self-assignment returns at once, copies nothing and is not counted.
  if (this == &source) return *this;
  PrmBase::operator=(source);
  groups_ = source.groups_;
  bySerial_ = source.bySerial_;
  numberTables_ = source.numberTables_;
  serialByNumber_ = source.serialByNumber_;
  g_configCopies.fetch_add(1, std::memory_order_relaxed);
  return *this;
}

std::uint64_t PrmNetConfig::CopiesMade() {
  return g_configCopies.load(std::memory_order_relaxed);
}

void PrmNetConfig::AssignGroupList(std::vector<GroupInfo> list) {
  // The indexes are rebuilt from the new list, so they never point into the old one.
  groups_ = std::move(list);
  IndexUnits();
}

namespace {

std::uint64_t IdKey(const GroupId &id) {
  std::uint64_t key = 0;
  // The key is the identifier's first 8 bytes. Identifiers that match in those bytes share one
  // number table.
  std::memcpy(&key, id.data(), sizeof key);
  return key;
}

}  // namespace

void PrmNetConfig::IndexUnits() {
  // The number tables are rebuilt first; the serial index is cleared and refilled after them.
  IndexNumbers();
  bySerial_.clear();
  std::size_t count = 0;
  for (const GroupInfo &g : groups_) count += g.units.size();
  // Reserving room for every unit keeps the map from rehashing while it is filled.
  bySerial_.reserve(count);
  // Of equal serials the first in list order keeps its place.
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const std::vector<RemoteUnitInfo> &units = groups_[g].units;
    // try_emplace leaves an existing entry in place, so a later duplicate serial never replaces
    // the first.
    for (std::size_t u = 0; u < units.size(); ++u)
      bySerial_.try_emplace(
          units[u].serial, UnitPlace{static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(u)});
  }
}

void PrmNetConfig::IndexNumbers() {
  numberTables_.clear();
  serialByNumber_.clear();
  std::vector<char> taken;
  // The last group of an identifier that has a unit for a number decides, and within it the
  // first such unit: the groups are walked from the last, and a number once taken stays.
  for (std::size_t g = groups_.size(); g-- > 0;) {
    const GroupInfo &group = groups_[g];
    // A new identifier gets the next 256-slot block at the current end. The first identifier
    // starts at 0 and the second at 256.
    const auto [table, added] = numberTables_.try_emplace(
        IdKey(group.id), static_cast<std::uint32_t>(serialByNumber_.size()));
    if (added) {
      serialByNumber_.resize(serialByNumber_.size() + 256, 0);
      // `taken` grows together with serialByNumber_, so both use the same indexes.
      taken.resize(serialByNumber_.size(), 0);
    }
    const std::size_t start = table->second;
    const auto take = [&](std::uint8_t number, std::uint32_t serial) {
      // A slot taken once is never overwritten. With the groups walked backwards, the last group
      // wins, and within a group the first unit wins.
      if (taken[start + number]) return;
      taken[start + number] = 1;
      serialByNumber_[start + number] = serial;
    };
    for (const RemoteUnitInfo &unit : group.units) {
      take(unit.number, unit.serial);
      const bool twoNumbers = unit.model == kModelQz852 || unit.model == kModelQz857;
      // The 0xFF check stops number + 1 from wrapping around to 0.
      if (twoNumbers && unit.number < 0xFF)
        take(static_cast<std::uint8_t>(unit.number + 1), unit.serial);
    }
  }
}

std::uint32_t PrmNetConfig::FindSerialByNumber(const GroupId &id, std::uint8_t number) const {
  const auto table = numberTables_.find(IdKey(id));
  if (table == numberTables_.end()) return 0;
  // Since `number` is a byte, the index always stays inside that identifier's 256-slot block.
  return serialByNumber_[table->second + number];
}

const RemoteUnitInfo *PrmNetConfig::FindUnit(std::uint32_t serial, const GroupInfo **group) const {
  const auto it = bySerial_.find(serial);
  if (it == bySerial_.end()) return nullptr;
  const GroupInfo &g = groups_[it->second.group];
  // `*group` is written only when the unit is found; on a miss it is left as it was.
  if (group) *group = &g;
  return &g.units[it->second.unit];
}

void GroupInfo::ClearHeader() {
  relayCount = 0;
  remoteCount = 0;
  channel = 0;
  id = GroupId{};
  name = std::array<char, 9>{};
}

// Appends to `out` without clearing it first. Each group's relays and units are taken from the run
// the registration data gives for its name.
bool BuildGroupInfoList(const PrmBase &base, std::vector<GroupInfo> &out) {
  for (std::size_t index = 0; index < base.groups.size(); ++index) {
    const RegGroup &g = base.groups[index];
    GroupInfo info;
    const RegRange relays = base.GetGroupRelays(g.name);
    const RegRange units = base.GetGroupRemoteUnits(g.name);
    // Groups that share a name share the run of the name; each takes its own members.
    const bool shared = base.GroupNameShared(g.name);
    info.channel = g.channel;
    info.id = GroupIdOf(g);
    info.name = AnsiName8(g.name);
    for (std::size_t i = relays.first; i < relays.second; ++i) {
      const RegRelay &r = base.relays[i];
      // When several groups share a name, a member is kept only by the group at the index
      // OwnerGroupOf names. This keeps each member in a single group.
      if (shared && base.OwnerGroupOf(r) != index) {
        continue;
      }
      info.relays.push_back(RelayInfo{r.number, r.route, r.serial, 0});
    }
    for (std::size_t i = units.first; i < units.second; ++i) {
      const RegRemoteUnit &u = base.remoteUnits[i];
      if (shared && base.OwnerGroupOf(u) != index) {
        continue;
      }
      info.units.push_back(MakeRemoteUnitInfo(u));
    }
    // Both counts are stored as bytes.
    info.relayCount = static_cast<std::uint8_t>(info.relays.size());
    info.remoteCount = static_cast<std::uint8_t>(info.units.size());
    out.push_back(std::move(info));
  }
  return true;
}

bool BuildTreeInfo(PrmNetConfig &config, std::vector<QString> &lines) {
  // The base line comes first, followed by each group in list order.
  const auto uinf = config.GetUINF();
  std::uint32_t serial = 0;
  GetItemSerial(uinf.get(), serial);
  lines.push_back(FormatBaseTreeLine(GetNAME(uinf.get()), serial));
  // The edit goes through EditGroups because the spare words are written here, and the indexes are
  // then rebuilt afterwards.
  config.EditGroups([&lines](std::vector<GroupInfo> &groups) {
    for (GroupInfo &group : groups) {
      lines.push_back(FormatGroupTreeLine(2, group.NameText(), group.id));
      // One walk serves the whole group, so a relay number expanded under one top relay is not
      // expanded again under another.
      SubtreeWalk walk(group, lines);
      // The base line is level 1, group lines are level 2, and everything that hangs directly on
      // the base unit is level 3.
      const int level = 3;
      for (RelayInfo &r : group.relays) {
        if (r.route != 0) continue;
        lines.push_back(FormatUnitTreeLine(r.serial, r.number, level, std::string()));
        // The low 16 bits are replaced by the level; the high 16 bits are kept.
        r.spare = (r.spare & 0xFFFF0000u) | static_cast<std::uint32_t>(level);
        walk.Append(r.number, level);
      }
      for (const RemoteUnitInfo &u : group.units) {
        if (u.route != 0) continue;
        lines.push_back(FormatUnitTreeLine(u.serial, u.number, level, u.NameText()));
      }
    }
  });
  return true;
}

QString FormatBaseTreeLine(const QString &name, std::uint32_t serial) {
  const QString hex = HexText(serial);
  // For example, serial 0x1A2B gives key "1A2B" and extra "qz1A2B", with kind "800" and number
  // "0".
  return TreeLine(1, QStringLiteral("800"), name, QStringLiteral("0"), hex,
                  QStringLiteral("qz") + hex);
}

QString FormatGroupTreeLine(int level, const std::string &ansiName, const GroupId &id) {
  const QString idText = GroupIdText(id);
  return TreeLine(level, QStringLiteral("grp"), NarrowToCString(ansiName, kCpAcp),
                  QStringLiteral("0"), idText, QStringLiteral("grp") + idText);
}

QString FormatUnitTreeLine(std::uint32_t serial, int number, int level,
                           const std::string &ansiName) {
  const QString numberText = QString::number(number);
  // An empty name shows the number instead; the name is otherwise converted from the ANSI code
  // page.
  const QString name = ansiName.empty() ? numberText : NarrowToCString(ansiName, kCpAcp);
  return TreeLine(level, ModelCodeText(serial), name, numberText, HexText(serial), QString());
}

void AppendRelaySubtree(std::uint8_t number, int depth, GroupInfo &group,
                        std::vector<QString> &lines) {
  // Each call uses a fresh walk, so only number 0 starts out as expanded.
  SubtreeWalk(group, lines).Append(number, depth);
}

QString HexText(std::uint32_t value) {
  // Uppercase with no padding: 255 gives "FF" and 0 gives "0".
  return QString::number(value, 16).toUpper();
}

QString GroupIdText(const GroupId &id) {
  auto half = [&](int at) {
    // Each half is read as a little-endian 32-bit value, with 0 used when the read yields nothing.
    // It is then written as 8 uppercase hex digits, zero-padded, so 0x1F gives "0000001F".
    const std::uint32_t v = ReadLe32(id, static_cast<std::size_t>(at)).value_or(0);
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
  };
  return half(0) + u'_' + half(4);
}

bool ParseGroupIdText(const QString &text, GroupId &id) {
  const qsizetype cut = text.indexOf(u'_');
  if (text.isEmpty() || cut < 0) return false;
  // The text before the first '_' forms the first half and everything after it forms the second.
  id = MakeGroupId(ParseHexText(text.left(cut)), ParseHexText(text.mid(cut + 1)));
  return true;
}

QString ModelCodeText(std::uint32_t serial) {
  switch (ModelCodeOf(serial)) {
    // The QZ-800C base model is shown as "80R".
    case kModelQz800C:
      return QStringLiteral("80R");
    case kModelQz800W:
      return QStringLiteral("80W");
    case kModelQz821:
      return QStringLiteral("821");
    case kModelQz822:
      return QStringLiteral("822");
    case kModelQz826:
      return QStringLiteral("826");
    case kModelQz852:
      return QStringLiteral("852");
    case kModelQz828:
      return QStringLiteral("828");
    case kModelQz857:
      return QStringLiteral("857");
    case kModelQz831:
      return QStringLiteral("831");
    default:
      return QString();
  }
}

bool IsRemoteModelCode(const QString &text) {
  // 821, 822, 826, 828, 831, 852 and 857, told by their characters: every walk over the unit
  // tree asks this of every item.
  if (text.size() != 3 || text[0] != u'8') return false;
  const char16_t c = text[2].unicode();
  // The second character picks the family and the third picks the member, so "823" or "85X" is
  // rejected.
  switch (text[1].unicode()) {
    case u'2':
      return c == u'1' || c == u'2' || c == u'6' || c == u'8';
    case u'3':
      return c == u'1';
    case u'5':
      return c == u'2' || c == u'7';
    default:
      return false;
  }
}

bool IsBaseModelCode(const QString &text) {
  // The text must match exactly, including case.
  return text == QLatin1String("80W") || text == QLatin1String("800");
}

bool IsMultiChModel(const QString &text) {
  // The list is built once, on the first call.
  static const QString kCodes[] = {"826", "852", "857", "831"};
  return std::find(std::begin(kCodes), std::end(kCodes), text) != std::end(kCodes);
}

}  // namespace qz
