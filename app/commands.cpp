#include "app/commands.h"

namespace qz {

const std::vector<MenuDef> &MainMenu() {
  static const std::vector<MenuDef> menu = {
      {"ファイル(&F)",
       {
           {kCmdHideToTray, "タスクトレイに格納(&T)"},
           {},
           {kCmdExit, "アプリケーションの終了(&X)"},
       }},
      {"表示(&V)",
       {
           {kCmdAutoDlSchedule, "自動吸い上げ予定(&A)..."},
           {kCmdShowLog, "ログの表示(&L)..."},
           {},
           {kCmdToggleAutoDlProgress, "自動吸い上げ中ダイアログを表示する(&V)", true},
           {kCmdToggleMonitoringNotice, "現在値モニタリング通信中ダイアログを表示する(&W)", true},
           {},
           {kCmdShowMonitorWindows, "現在値モニタ(&M)..."},
           {kCmdExpandTree, "ツリーを全て拡張(&E)"},
       }},
      {"設定(&S)",
       {
           {kCmdGraphSettings, "グラフ設定(&G)..."},
           {kCmdSelectMonitorUnits, "表示子機選択(&D)..."},
           {kCmdWarnSoundSettings, "警報音の設定(&W)..."},
           {},
           {kCmdPausePatrol, "定期巡回処理の一時停止(&H)", true},
       }},
      {"通信(&C)",
       {
           {kCmdRadioDownload, "記録データ吸い上げ(無線通信)(&D)..."},
           {kCmdOpticalDownload, "記録データ吸い上げ(光通信)(&O)..."},
           {kCmdUsbDownload, "記録データ吸い上げ(USB通信)(&U)..."},
           {},
           {kCmdCurrentValues, "現在値取得(&M)..."},
       }},
      {"ツール(&T)",
       {
           {kCmdHeatPlot, "温度・湿度グラフ(&G)"},
           {kCmdMultiPlot, "マルチスケールグラフ(&M)"},
           {},
           {kCmdConfigDesk, "QZ-800C 設定ユーティリティ(&U)"},
       }},
      {"ヘルプ(&H)",
       {
           {kCmdHelpTopics, "トピックの検索(&H)"},
           {kCmdOperationGuide, "操作ガイド(&O)"},
           {},
           {kCmdAbout, "バージョン情報(&A)..."},
       }},
  };
  return menu;
}

const std::vector<MenuItemDef> &ContextMenu(int menuId) {
  static const std::vector<MenuItemDef> tree = {
      {kCmdHeatPlot, "温度・湿度グラフ(&G)"},
      {kCmdMultiPlot, "マルチスケールグラフ(&U)"},
      {},
      {kCmdAutoDlSchedule, "自動吸い上げ予定(&A)..."},
      {kCmdShowLog, "自動吸い上げログ(&L)..."},
      {},
      {kCmdShowMonitorWindows, "現在値モニタ(&M)..."},
      {},
      {kCmdHideToTray, "タスクトレイに格納(&T)"},
      {kCmdExpandTree, "ツリーを全て拡張(&E)"},
  };
  static const std::vector<MenuItemDef> unit = {
      {kCmdRadioDownload, "記録データ吸い上げ(無線通信)(&D)..."},
      {kCmdOpticalDownload, "記録データ吸い上げ(光通信)(&O)..."},
      {kCmdUsbDownload, "記録データ吸い上げ(USB通信)(&U)..."},
  };
  static const std::vector<MenuItemDef> none;
  if (menuId == kContextMenuTree) return tree;
  if (menuId == kContextMenuUnit) return unit;
  return none;
}

}  // namespace qz
