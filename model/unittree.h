// One line of the unit tree and of the tree file.
#pragma once

#include <QString>

#include <cstdint>

namespace qz {

// One line of the unit tree and of the tree file. The main view keeps them in a list in tree
// order; an item's index in that list names the unit everywhere else.
struct UnitTreeItem {
  std::uint16_t level = 0;  // 1 base unit, 2 group, 3 and more by depth below the group
  QString kind;             // "800", "grp", "80R" or the model text of a remote unit
  QString name;
  QString number;  // decimal relay or remote number; "0" for the base unit and groups
  QString key;     // hexadecimal serial, or "%08X_%08X" group identifier text for a group
  QString extra;
  void *treeHandle = nullptr;  // the item in the tree control; null until the tree is filled
  std::uint8_t autoDownload = 0;
  std::int64_t nextAutoDownload = 0;
  std::uint8_t retryCount = 0;

  // Level, kind, name, number and key decide; the other fields do not count.
  friend bool operator==(const UnitTreeItem &a, const UnitTreeItem &b) {
    return a.level == b.level && a.kind == b.kind && a.name == b.name && a.number == b.number &&
           a.key == b.key;
  }
};

}  // namespace qz
