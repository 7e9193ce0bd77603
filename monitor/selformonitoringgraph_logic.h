// What the monitor unit selection dialog shows and saves, without its widgets.
#pragma once

#include "model/prmbase.h"
#include "model/unittree.h"
#include "monitor/monselfile.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace qz {

// One row of the dialog's unit list.
struct SelUnitEntry {
  QString label;  // the unit's name
  QString kind;   // the unit's model text
  int image = 0;  // 0 any remote unit, 1 QZ-852, 2 QZ-857
  bool checked = false;
  std::uint32_t serial = 0;  // tells apart two units of one name
};

// The remote units that follow the group's item in the unit tree (relays are passed over, any
// other item ends the group); `groupName` gets the group's name. Empty when the tree has no item
// with the group's identifier.
std::vector<SelUnitEntry> BuildSelectionEntries(const std::vector<UnitTreeItem> &tree,
                                                const GroupId &groupId, QString &groupName);

// Checks the entries in order while the running sum of graph areas stays below 32.
void CheckDefaultSelection(std::vector<SelUnitEntry> &entries);
// Checks the entry of each loaded selection: the one with its serial, or, for a record whose
// serial no entry has (a file of an older program), every entry whose label equals its name.
void CheckSavedSelection(std::vector<SelUnitEntry> &entries,
                         const std::vector<MonitorSelection> &saved);

// The selection record of the entry's remote unit in the group: the one with the entry's serial,
// else the first named by its label; all zero when none.
MonitorSelection SelectionForEntry(const std::vector<UnitTreeItem> &tree, const GroupId &groupId,
                                   const SelUnitEntry &entry);

// Graph areas of an entry's model text.
int GraphAreasOfModelText(const QString &kind);

enum class SelCommitResult { kSaved, kTooMany, kSaveFailed };

// The dialog's OK: the checked entries in order become records; more than 32 graph areas show
// string 2028 and save nothing; a failed save shows string 1229.
SelCommitResult CommitSelection(const std::vector<UnitTreeItem> &tree, const GroupId &groupId,
                                const std::vector<SelUnitEntry> &entries);

}  // namespace qz
