/*
 * Supplies the unit-selection dialog's model. Rows come from the remote units that follow a
 * group's item in the flat unit tree, get their first checks from the saved file or a default
 * quota, and become selection records again on OK. Every tree walk starts at FindGroupItem, skips
 * 80R items and stops at the first other non-remote item. Serials parsed from tree keys tell apart
 * units that share a name, with the name as a fallback.
 */
#include "monitor/selformonitoringgraph_logic.h"

#include "common/ansitext.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/textconv.h"
#include "model/netconfig.h"

namespace qz {
namespace {

// Linear search by the group's identifier text. Returns -1 when absent, which callers turn into an
// empty result.
int FindGroupItem(const std::vector<UnitTreeItem> &tree, const GroupId &groupId) {
  const QString key = GroupIdText(groupId);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int GraphAreasOfModelText(const QString &kind) {
  if (kind == QLatin1String("852")) return 3;
  if (kind == QLatin1String("857")) return 2;
  return 1;
}

std::vector<SelUnitEntry> BuildSelectionEntries(const std::vector<UnitTreeItem> &tree,
                                                const GroupId &groupId, QString &groupName) {
  std::vector<SelUnitEntry> entries;
  groupName.clear();
  const int group = FindGroupItem(tree, groupId);
  if (group < 0) return entries;
  groupName = tree[static_cast<std::size_t>(group)].name;
  for (std::size_t i = static_cast<std::size_t>(group) + 1; i < tree.size(); ++i) {
    const UnitTreeItem &item = tree[i];
    if (IsRemoteModelCode(item.kind)) {
      SelUnitEntry e;
      e.label = item.name;
      e.kind = item.kind;
      e.image = item.kind == QLatin1String("852") ? 1 : item.kind == QLatin1String("857") ? 2 : 0;
      e.serial = ParseHexText(item.key);
      entries.push_back(e);
    } else if (item.kind != QLatin1String("80R")) {
      break;
    }
  }
  return entries;
}

void CheckDefaultSelection(std::vector<SelUnitEntry> &entries) {
  int sum = 0;
  for (SelUnitEntry &e : entries) {
    sum += GraphAreasOfModelText(e.kind);
    // An entry's areas are added before it is checked, so the one that would bring the sum to 32
    // or more stays unchecked. 32 one-area units check 31, and eleven QZ-852 units check 10 (30
    // areas).
    if (sum >= kMonitorMaxAreas) break;
    e.checked = true;
  }
}

void CheckSavedSelection(std::vector<SelUnitEntry> &entries,
                         const std::vector<MonitorSelection> &saved) {
  for (const MonitorSelection &s : saved) {
    bool bySerial = false;
    for (SelUnitEntry &e : entries) {
      if (s.serial != 0 && e.serial == s.serial) {
        e.checked = true;
        bySerial = true;
      }
    }
    // A serial match stops name matching for that record. A record with serial 0, or with a serial
    // no entry has, checks every entry with the same label.
    if (bySerial) continue;
    const QString name = AnsiToWideString(s.NameText());
    for (SelUnitEntry &e : entries) {
      if (e.label == name) e.checked = true;
    }
  }
}

MonitorSelection SelectionForEntry(const std::vector<UnitTreeItem> &tree, const GroupId &groupId,
                                   const SelUnitEntry &entry) {
  MonitorSelection s;
  const int group = FindGroupItem(tree, groupId);
  if (group < 0) return s;
  const UnitTreeItem *found = nullptr;
  for (std::size_t i = static_cast<std::size_t>(group) + 1; i < tree.size(); ++i) {
    const UnitTreeItem &item = tree[i];
    if (!IsRemoteModelCode(item.kind)) {
      if (item.kind == QLatin1String("80R")) continue;
      break;
    }
    // A serial match ends the search at once. A label match is only remembered, the first one,
    // while later items may still match the serial.
    if (entry.serial != 0 && ParseHexText(item.key) == entry.serial) {
      found = &item;
      break;
    }
    if (found == nullptr && item.name == entry.label) found = &item;
  }
  if (found == nullptr) return s;
  // number is parsed from text and narrowed to 16 bits. The name is cut to 8 ANSI bytes and copied
  // into a zeroed array, so it stays NUL-terminated.
  s.number = static_cast<std::uint16_t>(found->number.toInt());
  const std::string name = TruncateAnsi8(WideToAnsi(found->name));
  std::copy(name.begin(), name.end(), s.name.begin());
  s.serial = ParseHexText(found->key);
  return s;
}

SelCommitResult CommitSelection(const std::vector<UnitTreeItem> &tree, const GroupId &groupId,
                                const std::vector<SelUnitEntry> &entries) {
  std::vector<MonitorSelection> list;
  int sum = 0;
  for (const SelUnitEntry &e : entries) {
    if (!e.checked) continue;
    list.push_back(SelectionForEntry(tree, groupId, e));
    sum += GraphAreasOfModelText(e.kind);
    // Unlike the default check, exactly 32 areas are accepted: ten QZ-852 plus two one-area units
    // save, and one more unit fails with nothing written.
    if (sum > kMonitorMaxAreas) {
      ShowMessageBox(StrId::kTooManyMonitorUnits);
      return SelCommitResult::kTooMany;
    }
  }
  // An empty checked set still writes a file, one with no records.
  if (!MonitorSelectionFile(groupId).Save(list)) {
    ShowMessageBox(StrId::kSettingsSaveFailed);
    return SelCommitResult::kSaveFailed;
  }
  return SelCommitResult::kSaved;
}

}  // namespace qz
