// The network model: the parameter set of one base unit together with the flat group list built
// from its registration lists, the lines of the unit tree and the identifier texts.
#pragma once

#include "model/prmbase.h"

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz {

// One relay of a group.
struct RelayInfo {
  std::uint8_t number = 0;
  std::uint8_t route = 0;  // relay it hangs on; 0 = the base unit
  std::uint32_t serial = 0;
  // 0 when the list is built; the tree builder keeps the tree level of a relay that hangs on the
  // base unit in its low 16 bits.
  std::uint32_t spare = 0;
};

// A copy of one channel scaling of a voltage/pulse/current unit.
struct ScaleBlock {
  std::uint8_t inUse = 0;
  std::uint32_t range = 0;  // the unit's display range byte
  std::array<char16_t, 17> slopeText{};
  std::array<char16_t, 17> offsetText{};
  double slope = 0.0;
  double offset = 0.0;
  std::uint32_t digits = 0;
  std::array<char16_t, 17> unitText{};
};

// The flat record of one remote unit. A plain record: every field starts at 0 and a copy is a
// copy of the whole.
struct RemoteUnitInfo {
  std::uint8_t number = 0;  // a two-number unit also holds number + 1
  std::uint8_t route = 0;   // relay it hangs on; 0 = the base unit
  std::uint8_t flags = 0;   // bit 0 warnings on, bit 1 always set, bit 2 automatic download on
  std::uint32_t serial = 0;
  std::uint16_t recordInterval = 0;  // seconds
  std::array<std::uint8_t, 4> kinds{};
  std::array<char, 9> name{};  // ANSI, at most 8 bytes, NUL-terminated
  std::array<std::int16_t, 6> lower{};
  std::array<std::int16_t, 6> upper{};
  std::array<std::uint8_t, 6> upperOn{};
  std::array<std::uint8_t, 6> lowerOn{};
  std::array<std::uint16_t, 6> judgeTime{};
  std::int32_t interval2 = 0;
  std::uint8_t luxByte39 = 0;
  std::uint8_t luxDownloadMask = 0;
  std::uint8_t luxByte3A = 0;
  std::uint8_t model = 0;  // model code of the serial
  std::uint8_t rangeFlag4 = 0;
  std::uint8_t rangeCode = 0;
  std::uint8_t modelByte27 = 0;
  std::uint16_t modelWord28 = 0;
  std::uint8_t modelByte2A = 0;
  std::uint8_t sensorType = 0;
  ScaleBlock scale1;
  ScaleBlock scale2;
  std::uint8_t co2Byte39 = 0;
  std::uint8_t co2DownloadMask = 0;
  std::uint8_t co2Byte3A = 0;
  std::uint8_t co2Flag1 = 0;
  std::uint8_t co2Flag2 = 0;
  std::uint16_t co2Word30 = 0;

  // The name as a narrow (ANSI) text.
  std::string NameText() const { return std::string(name.data()); }
};

// One registered group with copies of its relays and remote units.
struct GroupInfo {
  std::uint8_t relayCount = 0;
  std::uint8_t remoteCount = 0;
  std::uint8_t channel = 0;  // radio channel
  GroupId id{};
  std::array<char, 9> name{};  // ANSI, at most 8 bytes, NUL-terminated
  std::vector<RelayInfo> relays;
  std::vector<RemoteUnitInfo> units;

  std::string NameText() const { return std::string(name.data()); }
  // Sets the counts, channel, identifier and name to 0; the lists stay.
  void ClearHeader();
};

// The network model: a parameter set followed by one GroupInfo per registered group. The group
// list changes only as a whole (AssignGroupList), which also indexes its remote units by serial,
// so that the index always describes the list it is kept with.
class PrmNetConfig : public PrmBase {
 public:
  PrmNetConfig() = default;
  PrmNetConfig(const PrmNetConfig &source);
  PrmNetConfig &operator=(const PrmNetConfig &source);
  ~PrmNetConfig() = default;

  // Replaces the group list by `list`.
  void AssignGroupList(std::vector<GroupInfo> list);
  // Changes the group list in place: `edit` is called with it, and the list is indexed again.
  template <typename Edit>
  void EditGroups(Edit &&edit) {
    edit(groups_);
    IndexUnits();
  }
  const std::vector<GroupInfo> &Groups() const { return groups_; }

  // The first remote unit with this serial (groups in list order, each group's units in order)
  // and, when asked for, its group; null when none has it. Found through the index, without a
  // walk over the network.
  const RemoteUnitInfo *FindUnit(std::uint32_t serial, const GroupInfo **group = nullptr) const;
  // The serial of the unit that answers for remote number `number` in the group `id` (a QZ-852
  // or QZ-857 unit answers for its number and the next): the first such unit of the last group
  // of that identifier that has one; 0 when none. Found through an index.
  std::uint32_t FindSerialByNumber(const GroupId &id, std::uint8_t number) const;

  // How many network models this process has copied (copy construction and assignment): the
  // windows share one instead of keeping their own, and a test counts that they do.
  static std::uint64_t CopiesMade();

 private:
  // Where the first unit of a serial stands in the group list.
  struct UnitPlace {
    std::uint32_t group;
    std::uint32_t unit;
  };
  void IndexUnits();
  void IndexNumbers();

  std::vector<GroupInfo> groups_;
  std::unordered_map<std::uint32_t, UnitPlace> bySerial_;  // one place per serial
  // For each group identifier, where its 256 remote numbers start in serialByNumber_; there the
  // serial that answers for each number (0 for none).
  std::unordered_map<std::uint64_t, std::uint32_t> numberTables_;
  std::vector<std::uint32_t> serialByNumber_;
};

// Appends one GroupInfo per registered group of `base`, in list order; returns true.
bool BuildGroupInfoList(const PrmBase &base, std::vector<GroupInfo> &out);

// Appends the lines of the unit tree: the base unit, then each group followed by what hangs on
// its base unit, relays (each followed by its subtree) before remote units. A relay or unit
// whose route names no relay of its group, or only a chain that runs in a circle, is not
// listed. Writes each top relay's level into its spare word. Returns true.
bool BuildTreeInfo(PrmNetConfig &config, std::vector<QString> &lines);

// One tree line each: "level\kind\name\number\key\extra" ended by CR LF.
QString FormatBaseTreeLine(const QString &name, std::uint32_t serial);
QString FormatGroupTreeLine(int level, const std::string &ansiName, const GroupId &id);
// A relay or remote unit; an empty name shows the number.
QString FormatUnitTreeLine(std::uint32_t serial, int number, int level,
                           const std::string &ansiName);
// Appends what hangs on relay `number` at level depth + 1, depth first.
void AppendRelaySubtree(std::uint8_t number, int depth, GroupInfo &group,
                        std::vector<QString> &lines);

// "%X".
QString HexText(std::uint32_t value);
// "%08X_%08X" of the two halves.
QString GroupIdText(const GroupId &id);
// The identifier of such a text; false (and `id` untouched) for an empty text or one without
// '_'.
bool ParseGroupIdText(const QString &text, GroupId &id);

// The model text of the serial's model code ("80R", "821", ...); empty for unknown codes.
QString ModelCodeText(std::uint32_t serial);
bool IsRemoteModelCode(const QString &text);
bool IsBaseModelCode(const QString &text);
// Models that record more than one channel.
bool IsMultiChModel(const QString &text);

}  // namespace qz
