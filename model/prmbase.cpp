/*
 * Keeps the registered network as three vectors (groups, relays and remote units) alongside
 * parameter command records such as UINF, NETP and the program settings, each held through a
 * shared pointer. Groups are inserted in name order under RegNameLess, and relays and units in
 * order of group name and then number. This lets the member-range lookups binary-search the lists.
 * Adding a member first makes sure its group exists: it creates the group for a new name and
 * throws std::logic_error when that name belongs to a group with a different id or channel.
 * Copying clones every command record, so a copy does not take the source's pointers. A few
 * accessors read send routes and the base serial from those records.
 */
#include "model/prmbase.h"

#include "common/bytes.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace qz {

namespace {

// Clone returns a base-class pointer. The cast checks that it has the same class, and a mismatch
// throws logic_error naming the command instead of storing null.
template <class T>
std::shared_ptr<T> CloneAs(const std::shared_ptr<T> &cmd) {
  auto copy = std::dynamic_pointer_cast<T>(cmd->Clone());
  if (!copy) throw std::logic_error("command clone of another class: " + cmd->Name());
  return copy;
}

bool SameGroupId(const RegGroup &g, std::uint32_t low, std::uint32_t high) {
  return g.groupIdLow == low && g.groupIdHigh == high;
}

std::vector<RegGroup>::const_iterator FindGroupNamed(const std::vector<RegGroup> &groups,
                                                     const QString &name) {
  return std::find_if(groups.begin(), groups.end(),
                      [&](const RegGroup &g) { return g.name == name; });
}

}  // namespace

// Compares UTF-16 code units one by one, with no locale. Example: "B" (0x42) sorts before "a"
// (0x61), and "AB" sorts before "ABC".
bool RegNameLess(const QString &a, const QString &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
}

// Every record pointer starts non-null, which CopyTo needs because CloneAs dereferences the
// source's pointer.
PrmBase::PrmBase()
    : uinf_(MakeRUINF(0, 0)),
      netp_(MakeRNETP()),
      nsrv_(MakeRNSRV()),
      wlan_(MakeRWLAN()),
      warp_(MakeRWARP()),
      curp_(MakeRCURP()),
      sucp_(MakeRSUCP()),
      dtim_(MakeRDTIM()),
      ebsts_(MakeEBSTS(0, 0)),
      setf_(MakeRSETF()),
      gsmp_(MakeRGSMP()),
      qz800Prm_(MakeQZ800Prm()) {}

// Members start default-constructed (null pointers, empty lists, no MakeR calls), and CopyTo then
// fills every one of them.
PrmBase::PrmBase(const PrmBase &source) {
  source.CopyTo(*this);
}

PrmBase &PrmBase::operator=(const PrmBase &source) {
  source.CopyTo(*this);
  return *this;
}

// Self-copy returns at once. The return value is the source, not the target.
const PrmBase &PrmBase::CopyTo(PrmBase &target) const {
  if (&target == this) return *this;
  target.groups = groups;
  target.relays = relays;
  target.remoteUnits = remoteUnits;
  target.registrationResult_ = registrationResult_;
  target.uinf_ = CloneAs(uinf_);
  target.netp_ = CloneAs(netp_);
  target.nsrv_ = CloneAs(nsrv_);
  target.wlan_ = CloneAs(wlan_);
  target.warp_ = CloneAs(warp_);
  target.curp_ = CloneAs(curp_);
  target.sucp_ = CloneAs(sucp_);
  target.dtim_ = CloneAs(dtim_);
  target.ebsts_ = CloneAs(ebsts_);
  target.setf_ = CloneAs(setf_);
  target.gsmp_ = CloneAs(gsmp_);
  target.qz800Prm_ = CloneAs(qz800Prm_);
  return *this;
}

// lower_bound puts a new group before any group with an equal name, so among groups that share a
// name the most recently added comes first.
RegGroup PrmBase::AddGroup(const RegGroup &group) {
  auto at = std::lower_bound(
      groups.begin(), groups.end(), group,
      [](const RegGroup &a, const RegGroup &b) { return RegNameLess(a.name, b.name); });
  groups.insert(at, group);
  return group;
}

RegRelay PrmBase::AddRelay(const RegRelay &relay) {
  // When the name is known, only the first group with that name is checked. A different id or
  // channel throws before anything is inserted, and the group's repeat is not compared.
  auto g = FindGroupNamed(groups, relay.group.name);
  if (g != groups.end()) {
    if (!SameGroupId(*g, relay.group.groupIdLow, relay.group.groupIdHigh) ||
        g->channel != relay.group.channel) {
      throw std::logic_error("中継機を登録するときの設定エラー");
    }
  } else {
    AddGroup(relay.group);
  }
  // After the members of equal number, so that members keep the order they were added in.
  auto at = std::upper_bound(relays.begin(), relays.end(), relay,
                             [](const RegRelay &a, const RegRelay &b) {
                               // Example: with (A,2), (A,5), (B,1) already in the list, a new
                               // (A,5) goes between (A,5) and (B,1).
                               if (RegNameLess(a.group.name, b.group.name)) return true;
                               if (RegNameLess(b.group.name, a.group.name)) return false;
                               return a.number < b.number;
                             });
  relays.insert(at, relay);
  return relay;
}

RegRemoteUnit PrmBase::AddRemoteUnit(const RegRemoteUnit &unit) {
  auto g = FindGroupNamed(groups, unit.groupName);
  if (g != groups.end()) {
    if (g->channel != unit.channel || !SameGroupId(*g, unit.groupIdLow, unit.groupIdHigh)) {
      throw std::logic_error("子機を登録するときの設定エラー");
    }
  } else {
    // Same check as for relays, but a new group is built from the unit's group fields, with its
    // repeat taken from groupRepeat.
    RegGroup group;
    group.groupIdLow = unit.groupIdLow;
    group.groupIdHigh = unit.groupIdHigh;
    group.name = unit.groupName;
    group.channel = unit.channel;
    group.repeat = unit.groupRepeat;
    AddGroup(group);
  }
  // After the members of equal number, so that members keep the order they were added in.
  auto at = std::upper_bound(remoteUnits.begin(), remoteUnits.end(), unit,
                             [](const RegRemoteUnit &a, const RegRemoteUnit &b) {
                               if (RegNameLess(a.groupName, b.groupName)) return true;
                               if (RegNameLess(b.groupName, a.groupName)) return false;
                               // Only the low 8 bits are compared, so a number stored as -1 sorts
                               // as 255, after 3.
                               return (a.number & 0xFF) < (b.number & 0xFF);
                             });
  remoteUnits.insert(at, unit);
  return unit;
}

// The low half goes in bytes 0-3 and the high half in bytes 4-7, each little-endian. Example: low
// 0x04030201 gives 01 02 03 04 as the first four bytes.
GroupId MakeGroupId(std::uint32_t low, std::uint32_t high) {
  GroupId id{};
  WriteLe32(id, 0, low);
  WriteLe32(id, 4, high);
  return id;
}

bool PrmBase::FindGroupByName(const QString &name, std::size_t &pos) const {
  auto g = FindGroupNamed(groups, name);
  if (g == groups.end()) return false;
  pos = static_cast<std::size_t>(g - groups.begin());
  return true;
}

// Among the groups with this name, the first one matching id, channel and repeat wins. Failing
// that, the first matching id and channel wins, and failing that, the first with the name. The
// result is groups.size() when no group has the name.
std::size_t PrmBase::OwnerGroupOf(const QString &name, std::uint32_t idLow, std::uint32_t idHigh,
                                  std::uint8_t channel, std::uint8_t repeat) const {
  std::size_t first = groups.size();
  std::size_t same = groups.size();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const RegGroup &g = groups[i];
    if (g.name != name) continue;
    if (SameGroupId(g, idLow, idHigh) && g.channel == channel) {
      if (g.repeat == repeat) return i;
      if (same == groups.size()) same = i;
    }
    if (first == groups.size()) first = i;
  }
  return same != groups.size() ? same : first;
}

std::size_t PrmBase::OwnerGroupOf(const RegRelay &relay) const {
  return OwnerGroupOf(relay.group.name, relay.group.groupIdLow, relay.group.groupIdHigh,
                      relay.group.channel, relay.group.repeat);
}

std::size_t PrmBase::OwnerGroupOf(const RegRemoteUnit &unit) const {
  return OwnerGroupOf(unit.groupName, unit.groupIdLow, unit.groupIdHigh, unit.channel,
                      unit.groupRepeat);
}

// True only when two or more groups carry the name.
bool PrmBase::GroupNameShared(const QString &name) const {
  return std::count_if(groups.begin(), groups.end(),
                       [&](const RegGroup &g) { return g.name == name; }) > 1;
}

// Compares each group's 8-byte id from GroupIdOf; the first match wins.
bool PrmBase::FindGroupById(const GroupId &id, std::size_t &pos) const {
  auto g = std::find_if(groups.begin(), groups.end(),
                        [&](const RegGroup &group) { return GroupIdOf(group) == id; });
  if (g == groups.end()) return false;
  pos = static_cast<std::size_t>(g - groups.begin());
  return true;
}

namespace {

// Positions of the first element not below (name, 0) and of the first not below (name, 255).
template <class T, class NameOf, class NumberOf>
RegRange MemberRange(const std::vector<T> &list, const QString &name, NameOf nameOf,
                     NumberOf numberOf) {
  // partition_point needs the list ordered by (name, number), as AddRelay and AddRemoteUnit keep
  // it. The predicate holds for elements before (name, number). Example: with (A,1), (A,4), (B,2)
  // and name A, the range is [0, 2).
  auto notBelow = [&](std::uint8_t number) {
    return std::partition_point(list.begin(), list.end(), [&](const T &e) {
      const QString &n = nameOf(e);
      if (RegNameLess(n, name)) return true;
      if (RegNameLess(name, n)) return false;
      return numberOf(e) < number;
    });
  };
  const auto first = notBelow(0);
  const auto last = notBelow(255);
  return {static_cast<std::size_t>(first - list.begin()),
          static_cast<std::size_t>(last - list.begin())};
}

std::uint8_t RelayNumber(const RegRelay &r) {
  return r.number;
}
std::uint8_t UnitNumber(const RegRemoteUnit &u) {
  return static_cast<std::uint8_t>(u.number & 0xFF);
}

// ROUTE of the delivery record when the program's switch is on and the route is known.
std::uint8_t SendRoute(const CmdBase *prm, const char *switchKey, const CmdBase *delivery) {
  int on = 0;
  GetItemInt(switchKey, prm, on);
  if (on == 0) return 0xFF;
  int route = 0;
  GetItemInt("ROUTE", delivery, route);
  if (route < 0 || route > 2) return 0xFF;
  return static_cast<std::uint8_t>(route);
}

}  // namespace

RegRange PrmBase::GetGroupRelays(const QString &name) const {
  return MemberRange(
      relays, name, [](const RegRelay &r) -> const QString & { return r.group.name; }, RelayNumber);
}

RegRange PrmBase::GetGroupRemoteUnits(const QString &name) const {
  return MemberRange(
      remoteUnits, name, [](const RegRemoteUnit &u) -> const QString & { return u.groupName; },
      UnitNumber);
}

std::uint8_t PrmBase::GetMaxRelayNumber(const QString &name) const {
  const RegRange r = GetGroupRelays(name);
  // The range is sorted by number, so its last element holds the highest number. An empty range
  // gives 0.
  return r.first == r.second ? 0 : relays[r.second - 1].number;
}

std::uint8_t PrmBase::GetMaxRemoteNumber(const QString &name) const {
  const RegRange r = GetGroupRemoteUnits(name);
  return r.first == r.second ? 0 : UnitNumber(remoteUnits[r.second - 1]);
}

bool PrmBase::FindRemoteUnitBySerial(std::uint32_t serial, std::size_t &pos) const {
  auto u = std::find_if(remoteUnits.begin(), remoteUnits.end(),
                        [&](const RegRemoteUnit &unit) { return unit.serial == serial; });
  if (u == remoteUnits.end()) return false;
  pos = static_cast<std::size_t>(u - remoteUnits.begin());
  return true;
}

std::uint8_t PrmBase::GetMonitoringSendRoute() const {
  return SendRoute(qz800Prm_.get(), "SendMonitoringFile", curp_.get());
}

std::uint8_t PrmBase::GetDownloadSendRoute() const {
  return SendRoute(qz800Prm_.get(), "SendDownloadFile", sucp_.get());
}

void PrmBase::SetBaseSerial(std::uint32_t serial) {
  char text[16];
  // The serial becomes eight upper-case hex digits, so 0x1A2B gives "00001A2B". The 16-byte buffer
  // holds the digits and the terminator.
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(serial));
  uinf_->paramMap["SER"] = TextToItemBytes(text);
}

}  // namespace qz
