// The program's folders and paths: root, settings, data, text, log and monitoring folders.
#pragma once

#include <QString>
#include <QStringList>

#include <string_view>

namespace qz {

// The folder items of the base unit's program settings record: a download folder, a folder for
// text exports and a folder for current-readings files. Empty items select the defaults under
// the root folder.
struct FolderItems {
  QString downloadSaveDir;
  QString downloadSaveTextDir;
  QString monitoringSaveDir;
};

// The user's documents folder, created when it is missing; empty when it cannot be had.
QString GetMyDocumentsFolder();

// The folder of the running program file.
QString GetExeFolder();

// Documents folder + company folder + product folder; empty without a documents folder.
QString GetProductFolder();

// Product folder + "Settings": always under the documents folder, whatever the root folder is;
// empty without a documents folder. A private folder of the program (common/privatefolder.h).
QString GetSettingsFolder();

// The settings file "BaseUnit.dat" in the settings folder; empty without a documents folder.
QString GetBaseUnitDatPath();

// The data root folder: the profile value Settings/root_path when not empty, else the product
// folder, else the program folder. Neither tested nor created here.
QString GetRootFolder();

QString GetUnitTreeFolder();  // root + "reginf"
QString GetTreeInfoPath();    // root + "reginf" + "treeinfo"
QString GetLogFolder();       // root + "log"
QString GetCsvFolder();       // root + "csv"
QString GetCsv2Folder();      // root + "csv2"
QString GetLogTextFolder();   // root + "log_auto_save"

// Product folder + "mltmp": the work folder of the mail jobs; empty without a documents folder.
// A private folder of the program: the checked write path writes into it only while it is a
// real folder of the user's own that no other user may write into (common/privatefolder.h).
QString GetMailWorkFolder();

// The data folder (the download folder item, else root + "data") + the name. Names are narrow
// ANSI texts of the network model, made safe with SafeFileName.
// The items with every empty one replaced by the root's folder it stands for, so that many
// paths can be made with one look at the profile.
FolderItems ResolvedFolderItems(FolderItems items);
QString GetDataFolder(const FolderItems &items, std::string_view name);
// The text folder (the text folder item, else root + "data") + the name.
QString GetTextFolder(const FolderItems &items, std::string_view name);
QString GetDataSubFolder(const FolderItems &items, std::string_view name,
                         std::string_view secondName);
QString GetTextSubFolder(const FolderItems &items, std::string_view name,
                         std::string_view secondName);
// The monitoring folder item, else root + "mon".
QString GetMonitoringFolder(const FolderItems &items);

// A group, unit or window name made fit to be one folder or file name that stays in its folder:
// path separators, characters file systems refuse and control characters become "_", and a name
// of dots only ("." or "..") has its dots replaced by "_". Other names are returned unchanged.
QString SafeFileName(const QString &name);

// `folder` + separator + `name`, without doubling a separator that `folder` ends with.
QString JoinPath(const QString &folder, const QString &name);

// 0 for an empty path; 1 when the path is a folder; else the result of creating it with the
// folders above it that are missing (1 created, 0 failed, for instance when a file has the name
// of one of them).
int CreateFolderIfMissing(const QString &path);

// 0 when nothing of that name exists (or the path is empty), 1 a file, 2 a folder.
int GetPathKind(const QString &path);

// The user's data folder: the generic data folder + the company + the product title (the
// recovery journal and the memory of the servers that offered TLS); empty without one.
QString GetUserDataFolder();

// Creates the company and product folders under the documents folder, the mail work folder and
// the settings folder in it as private folders (MakePrivateFolder: one that is not private is
// named in the message window), the user's data folder as a private folder, the folders reginf,
// data, log, csv, csv2, log_auto_save, mltmp and mon under the root folder (a configured root
// that does not exist yet is made with them), and an empty auto-download log file when none
// exists. Every folder is made without group and other write, whatever the umask; one of the
// user's own that is there and that group or others may write into loses those bits before
// anything in it is used (said once: SayFoldersClosedToOthers); another user's folder, a link or
// a file in the place of one is named and nothing is written there. Other failures are silent:
// later file operations report them.
void CreateDataFolders();

// Removes what writes ended by a crash left in the program's folders (the root's subfolders, the
// automatic log-text folder, the mail work folder and `moreFolders`, each without its
// subfolders): the temporary files of the checked write path and the program's older temporary
// names (the tree file's, the logs', the current-readings files'), and the profile's work copies
// (RemoveStaleProfileCopies). Returns how many went.
int RemoveStaleWorkFiles(const QStringList &moreFolders = {});

// The files that a power cut may have left ending in NUL bytes (an append whose size reached the
// disk, its bytes not): the newest text copy of the warning log and of the auto-download log in
// `textFolder` (the automatic log-text folder), and the newest monitoring CSV file of each group
// in `csvFolder` (the program's file names sort by their time). Looks at names only.
QStringList FilesAppendedLast(const QString &textFolder, const QString &csvFolder);
// Hands the data-folder writer the cut of those files' NUL runs (CutNulTail, each said once in
// the message window), before anything the start hands it later is appended to them.
void CutNulTailsAtStart();

}  // namespace qz
