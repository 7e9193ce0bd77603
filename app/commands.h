#pragma once
// Command ids of the main menu (menu 128) and the context menus, and the menu layout.

#include "res/strid.h"

#include <vector>

namespace qz {

enum Command : int {
  kCmdHeatPlot = 32773,
  kCmdConfigDesk = 32774,
  kCmdAutoDlSchedule = 32775,
  kCmdShowLog = 32776,
  kCmdToggleAutoDlProgress = 32777,
  kCmdExpandTree = 32778,
  kCmdSelectMonitorUnits = 32780,
  kCmdPausePatrol = 32781,
  kCmdRadioDownload = 32782,
  kCmdOpticalDownload = 32783,
  kCmdHideToTray = 32785,
  kCmdHelpTopics = 32786,
  kCmdShowMonitorWindows = 32788,
  kCmdGraphSettings = 32790,
  kCmdToggleMonitoringNotice = 32791,
  kCmdOperationGuide = 32793,
  kCmdUsbDownload = 32798,
  kCmdCurrentValues = 32800,
  kCmdMultiPlot = 32802,
  kCmdWarnSoundSettings = 32805,
  kCmdAbout = 57664,
  kCmdExit = 57665,
};

// One item of a menu; id 0 is a separator, which has no text. A checkable item shows a check
// mark while its state is on.
struct MenuItemDef {
  int id = 0;
  StrId text{};
  bool checkable = false;
};

struct MenuDef {
  StrId title;
  std::vector<MenuItemDef> items;
};

// Menu 128: the main window's menu bar.
const std::vector<MenuDef> &MainMenu();

// The context menus of the main view.
constexpr int kContextMenuTree = 334;  // empty tree space and the detail lists
constexpr int kContextMenuUnit = 336;  // a remote-unit item of the tree

// The items of a context menu (the first submenu of its menu resource); empty for another id.
const std::vector<MenuItemDef> &ContextMenu(int menuId);

}  // namespace qz
