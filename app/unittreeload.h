#pragma once
// The load of the settings file and the unit tree, apart from the windows: it reads the settings
// file, writes the tree file and makes the units' folders, so at a reload it runs on the
// data-folder writer's thread and the windows take its result.

#include "model/netconfig.h"
#include "model/unittree.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qz {

// What the load starts from: the configuration in use (not null; it must outlive the load),
// whether a tree is shown, and the serial of the base unit found at start-up (written into the
// loaded configuration).
struct UnitTreeLoadInput {
  const PrmNetConfig *config = nullptr;
  bool haveItems = false;
  std::uint32_t connectedSerial = 0;
};

struct UnitTreeLoad {
  // 0 loaded, 1 the settings file could not be read, 2 the tree file could not be written (the
  // tree lines are kept for a tree in memory), 3 the registration data no longer decodes (nothing
  // taken over).
  int result = 0;
  // The registration decoder's result (only when the file was read: `result` is not 1).
  int registrationResult = 0;
  // The configuration read (taken over when `result` is 0 or 2).
  PrmNetConfig config;
  bool configTaken = false;
  // The tree lines made from the configuration (empty when none were).
  std::vector<QString> treeLines;
  // The tree from now on; unset: the tree shown stays.
  std::optional<std::vector<UnitTreeItem>> items;
  // What the message window says of the load, in order.
  QStringList reports;
};

// The switches of a configuration: warning monitoring, current-values monitoring, automatic
// downloads (each on when its record's ENABLE is 1).
struct ConfigSwitches {
  bool warning = false;
  bool current = false;
  bool autoDownload = false;
};
ConfigSwitches SwitchesOf(const PrmNetConfig &config);
// Whether a tree's first item is a base unit: the base unit's list, shown after a load, takes the
// switches of the configuration then.
bool TreeStartsWithBaseUnit(const std::vector<UnitTreeItem> &items);

// What a reload changes for the patrol, decided alike by the patrol and the windows from the model
// before (`scheduled`: the patrol had a schedule) and after: `changed` when the patrol's settings
// or tree changed (its events and times start again), `rebuildSchedule` when its schedule starts
// again from now (not for a settings file that could not be taken over while there is one).
struct ReloadDecision {
  bool changed = true;
  bool rebuildSchedule = false;
};
ReloadDecision DecideReload(bool scheduled, int loadResult,
                            const std::vector<UnitTreeItem> &oldItems,
                            const PrmNetConfig &oldConfig,
                            const std::vector<UnitTreeItem> &newItems,
                            const PrmNetConfig &newConfig);
// The automatic-download times of `from` into the items read anew (a reload that changed nothing).
void KeepAutoDownloadTimes(std::vector<UnitTreeItem> &items, const std::vector<UnitTreeItem> &from);

// Reads the settings file into a new configuration, writes the tree file from it, makes the
// units' folders and reads the tree file back. Touches no window.
UnitTreeLoad LoadUnitTree(const UnitTreeLoadInput &input);

}  // namespace qz
