#include "app/unittreeload.h"

#include "app/schedule.h"
#include "app/treefile.h"
#include "common/folders.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "model/netquery.h"
#include "model/prmbase.h"
#include "model/prmxml.h"
#include "model/settingsfile.h"
#include "protocol/cmdbase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qz {
namespace {

// Why the settings file at `path` could not be loaded (missing, not readable, or not a
// settings file) and how it is made.
QString SettingsFileProblem(const QString &path) {
  // Another user's file is named as such: the program runs without a network then.
  if (const QString refusal = SettingsFileRefusal(path); !refusal.isEmpty()) return refusal;
  const QFileInfo info(path);
  QFile file(path);
  StrId text = StrId::kSettingsFileDamaged;
  if (!info.exists() && !info.isSymLink()) {
    text = StrId::kSettingsFileMissing;
  } else if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
    text = StrId::kSettingsFileNotReadable;
  }
  return FillResText(text, {QDir::toNativeSeparators(path)});
}

// The settings file into `load.config`, then the tree file; the result code of UnitTreeLoad.
int LoadBaseUnitFile(const UnitTreeLoadInput &input, UnitTreeLoad &load) {
  // Read into a new parameter set, the load's own (a large network's is not copied), taken only
  // when it is whole: a file that cannot be read (for instance while it is being rewritten)
  // leaves the configuration as it was.
  PrmNetConfig &config = load.config;
  if (!LoadPrmFile(GetBaseUnitDatPath(), config)) return 1;
  load.registrationResult = config.RegistrationResult();
  // Registration data that no longer decodes would leave a network without units: the
  // configuration and the tree in use stay.
  if (load.registrationResult != 0 && input.haveItems) return 3;
  std::vector<GroupInfo> groups;
  BuildGroupInfoList(config, groups);
  config.AssignGroupList(std::move(groups));
  config.SetBaseSerial(input.connectedSerial);
  load.configTaken = true;

  std::vector<QString> lines;
  if (!BuildTreeInfo(config, lines)) return 2;
  const QString path = GetTreeInfoPath();
  CreateFolderIfMissing(QFileInfo(path).absolutePath());
  // Kept for a tree file that cannot be written or read back.
  load.treeLines = lines;
  return WriteTreeInfoFile(path, lines) ? 0 : 2;
}

bool CreateUnitFolders(const PrmNetConfig &config) {
  const FolderItems folders = ResolvedFolderItems(FolderItemsOf(config));
  int failures = 0;
  const auto create = [&](const QString &path) {
    if (CreateFolderIfMissing(path) != 1) ++failures;
  };
  for (const GroupInfo &group : config.Groups()) {
    const std::string groupName = group.NameText();
    create(GetDataFolder(folders, groupName));
    for (const RemoteUnitInfo &unit : group.units) {
      create(GetDataSubFolder(folders, groupName, unit.NameText()));
    }
    create(GetTextFolder(folders, groupName));
    for (const RemoteUnitInfo &unit : group.units) {
      create(GetTextSubFolder(folders, groupName, unit.NameText()));
    }
  }
  return failures == 0;
}

bool EnableOf(const CmdBase *record) {
  int value = 0;
  return record != nullptr && GetItemInt("ENABLE", record, value) == 0 && value == 1;
}

}  // namespace

ConfigSwitches SwitchesOf(const PrmNetConfig &config) {
  return {EnableOf(config.GetWARP().get()), EnableOf(config.GetCURP().get()),
          EnableOf(config.GetSUCP().get())};
}

bool TreeStartsWithBaseUnit(const std::vector<UnitTreeItem> &items) {
  return !items.empty() &&
         (IsBaseModelCode(items[0].kind) || items[0].kind == QLatin1String("800"));
}

ReloadDecision DecideReload(bool scheduled, int loadResult,
                            const std::vector<UnitTreeItem> &oldItems,
                            const PrmNetConfig &oldConfig,
                            const std::vector<UnitTreeItem> &newItems,
                            const PrmNetConfig &newConfig) {
  ReloadDecision decision;
  decision.changed =
      !scheduled || newItems != oldItems || !SamePatrolSettings(oldConfig, newConfig);
  decision.rebuildSchedule =
      decision.changed && ((loadResult != 1 && loadResult != 3) || !scheduled);
  return decision;
}

void KeepAutoDownloadTimes(std::vector<UnitTreeItem> &items,
                           const std::vector<UnitTreeItem> &from) {
  for (std::size_t i = 0; i < items.size() && i < from.size(); ++i) {
    items[i].autoDownload = from[i].autoDownload;
    items[i].nextAutoDownload = from[i].nextAutoDownload;
    items[i].retryCount = from[i].retryCount;
  }
}

UnitTreeLoad LoadUnitTree(const UnitTreeLoadInput &input) {
  UnitTreeLoad load;
  const int result = LoadBaseUnitFile(input, load);
  load.result = result;
  const PrmNetConfig &config = load.configTaken ? load.config : *input.config;
  QStringList &reports = load.reports;
  if (result != 1 && load.registrationResult != 0) {
    // The file was read, but its groups, relays and remote units were not: the tree would show
    // an empty network without a word.
    // One arg call for both: a second one would read a "%1" of the path as its own.
    reports << QStringLiteral("%1  (code=%2)")
                   .arg(LoadResString(StrId::kRegistrationsUnreadable)
                            .replace(QStringLiteral("%s"), GetBaseUnitDatPath()),
                        QString::number(load.registrationResult));
  }
  if (result == 0 || result == 2) {
    // Settings texts that the ANSI code page cannot hold: said once per load of the file, as
    // the ANSI files and mail bodies show "?" for what it lacks.
    for (const WideItemText &item : WideItemTexts(config)) {
      reports << FillResText(StrId::kSettingsTextNotInAnsi,
                             {QDir::toNativeSeparators(GetBaseUnitDatPath()),
                              QString::fromStdString(item.element + " " + item.key),
                              CharactersMissingFromCodePage(item.text).join(QLatin1Char(' '))});
    }
  }
  switch (result) {
    case 1:
      reports << LoadResString(StrId::kSettingsFileUnreadable) + QLatin1Char('\n') +
                     SettingsFileProblem(GetBaseUnitDatPath());
      break;
    case 2:
      // Said once: the tree in use comes from the settings file when its lines were made.
      if (load.treeLines.empty()) {
        reports << LoadResString(StrId::kFileSaveFailed) + QStringLiteral("\r\n") +
                       GetTreeInfoPath();
      } else {
        QString text = LoadResString(StrId::kTreeUnsavedFromSettings);
        text.replace(QStringLiteral("%s"), GetTreeInfoPath());
        reports << text;
      }
      break;
    case 3:
      reports << LoadResString(StrId::kKeepingLastTree);
      break;
    default:
      break;
  }
  if (!CreateUnitFolders(config)) reports << LoadResString(StrId::kUnitFoldersFailed);
  if (result == 2 && !load.treeLines.empty()) {
    // The tree file cannot be written (a full disk, a folder of that name): the tree is the one
    // the new file would have given, so monitoring goes on.
    load.items = TreeItemsFromLines(load.treeLines);
  } else if (result != 2 || !input.haveItems) {
    // When the new tree file could not be written, the tree stays what was last read back.
    std::vector<UnitTreeItem> items;
    if (!ReadTreeInfoFile(GetTreeInfoPath(), items)) {
      // A first start without a settings file has no tree file yet either: the settings file's
      // line says what to do. A tree file that is there and cannot be read is named.
      const QFileInfo tree(GetTreeInfoPath());
      if (result != 1 || tree.exists() || tree.isSymLink())
        reports << LoadResString(StrId::kTreeFileUnreadable);
      if (result == 0 && !load.treeLines.empty()) {
        // Written but not readable: the tree is the one the file holds, so monitoring goes on.
        items = TreeItemsFromLines(load.treeLines);
        QString text = LoadResString(StrId::kTreeUnreadableFromSettings);
        text.replace(QStringLiteral("%s"), GetTreeInfoPath());
        reports << text;
      }
    }
    load.items = std::move(items);
  }
  return load;
}

}  // namespace qz
