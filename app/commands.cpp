/*
 * Holds the menu layouts as static tables, built on the first call and kept for the program's
 * life, so callers may hold the returned references. Each menu is a title string id and a list of
 * items; an item left at its defaults (id 0, no text) is a separator, and a true third field marks
 * an item that shows a check mark.
 */
#include "app/commands.h"

namespace qz {

const std::vector<MenuDef> &MainMenu() {
  // A function-local static is initialized once, even when the first calls come from several
  // threads.
  static const std::vector<MenuDef> menu = {
      {StrId::kMenuFile,
       {
           {kCmdHideToTray, StrId::kMenuHideToTray},
           {},
           {kCmdExit, StrId::kMenuExit},
       }},
      {StrId::kMenuView,
       {
           {kCmdAutoDlSchedule, StrId::kMenuAutoDlSchedule},
           {kCmdShowLog, StrId::kMenuShowLog},
           {},
           {kCmdToggleAutoDlProgress, StrId::kMenuAutoDlProgress, true},
           {kCmdToggleMonitoringNotice, StrId::kMenuMonitoringNotice, true},
           {},
           {kCmdShowMonitorWindows, StrId::kMenuMonitorWindows},
           {kCmdExpandTree, StrId::kMenuExpandTree},
       }},
      {StrId::kMenuSettings,
       {
           {kCmdGraphSettings, StrId::kMenuGraphSettings},
           {kCmdSelectMonitorUnits, StrId::kMenuSelectMonitorUnits},
           {kCmdWarnSoundSettings, StrId::kMenuWarnSound},
           {},
           {kCmdPausePatrol, StrId::kMenuPausePatrol, true},
       }},
      {StrId::kMenuComm,
       {
           {kCmdRadioDownload, StrId::kMenuRadioDownload},
           {kCmdOpticalDownload, StrId::kMenuOpticalDownload},
           {kCmdUsbDownload, StrId::kMenuUsbDownload},
           {},
           {kCmdCurrentValues, StrId::kMenuCurrentValues},
       }},
      {StrId::kMenuTools,
       {
           {kCmdHeatPlot, StrId::kMenuHeatPlot},
           {kCmdMultiPlot, StrId::kMenuMultiPlot},
           {},
           {kCmdConfigDesk, StrId::kMenuConfigDesk},
       }},
      {StrId::kMenuHelp,
       {
           {kCmdHelpTopics, StrId::kMenuHelpTopics},
           {kCmdOperationGuide, StrId::kMenuOperationGuide},
           {},
           {kCmdAbout, StrId::kMenuAbout},
       }},
  };
  return menu;
}

const std::vector<MenuItemDef> &ContextMenu(int menuId) {
  // The tree menu reuses command ids of the main menu, so the same command handler serves both;
  // two items carry their own context texts.
  static const std::vector<MenuItemDef> tree = {
      {kCmdHeatPlot, StrId::kMenuHeatPlot},
      {kCmdMultiPlot, StrId::kContextMultiPlot},
      {},
      {kCmdAutoDlSchedule, StrId::kMenuAutoDlSchedule},
      {kCmdShowLog, StrId::kContextAutoDlLog},
      {},
      {kCmdShowMonitorWindows, StrId::kMenuMonitorWindows},
      {},
      {kCmdHideToTray, StrId::kMenuHideToTray},
      {kCmdExpandTree, StrId::kMenuExpandTree},
  };
  static const std::vector<MenuItemDef> unit = {
      {kCmdRadioDownload, StrId::kMenuRadioDownload},
      {kCmdOpticalDownload, StrId::kMenuOpticalDownload},
      {kCmdUsbDownload, StrId::kMenuUsbDownload},
  };
  // Any other id gets this empty list, so callers can iterate the result without a check.
  static const std::vector<MenuItemDef> none;
  if (menuId == kContextMenuTree) return tree;
  if (menuId == kContextMenuUnit) return unit;
  return none;
}

}  // namespace qz
