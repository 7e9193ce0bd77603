// What the monitor unit selection dialog shows and saves, without its widgets.
#pragma once

#include "model/prmbase.h"
#include "model/unittree.h"
#include "monitor/monselfile.h"

#include <QString>

#include <vector>

namespace qz {

// One row of the dialog's unit list.
struct SelUnitEntry {
  QString label;  // the unit's name
  QString kind;   // the unit's model text
  int image = 0;  // 0 any remote unit, 1 QZ-852, 2 QZ-857
  bool checked = false;
};

// The remote units that follow the group's item in the unit tree (relays are passed over, any
// other item ends the group); `groupName` gets the group's name. Empty when the tree has no item
// with the group's identifier.
std::vector<SelUnitEntry> BuildSelectionEntries(const std::vector<UnitTreeItem> &tree,
                                                const GroupId &groupId, QString &groupName);

// Checks the entries in order while the running sum of graph areas stays below 32.
void CheckDefaultSelection(std::vector<SelUnitEntry> &entries);
// Checks every entry whose label equals the name of a loaded selection.
void CheckSavedSelection(std::vector<SelUnitEntry> &entries,
                         const std::vector<MonitorSelection> &saved);

// The selection record of the group's first remote unit named `label`; all zero when none.
MonitorSelection SelectionForLabel(const std::vector<UnitTreeItem> &tree, const GroupId &groupId,
                                   const QString &label);

// Graph areas of an entry's model text.
int GraphAreasOfModelText(const QString &kind);

enum class SelCommitResult { kSaved, kTooMany, kSaveFailed };

// The dialog's OK: the checked entries in order become records; more than 32 graph areas show
// string 2028 and save nothing; a failed save shows string 1229.
SelCommitResult CommitSelection(const std::vector<UnitTreeItem> &tree, const GroupId &groupId,
                                const std::vector<SelUnitEntry> &entries);

}  // namespace qz
