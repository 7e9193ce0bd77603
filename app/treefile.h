#pragma once
// The tree file (reginf/treeinfo) and the lookups on the list of unit tree items.

#include "model/unittree.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace qz {

// A line of the tree file holds at most this many bytes, line end included.
constexpr int kTreeLineMaxBytes = 127;
// Lines longer than this (in bytes, line end included) end the reading.
constexpr int kTreeLineReadLimit = 510;

// The line as it is written: every control character (below 0x20, and 0x7F) becomes "_" so that
// no field can break the line, a backslash inside the name (everything between the second and
// the third-last separator) becomes "_" so that it cannot shift the fields, and a name that would
// make the line longer than kTreeLineMaxBytes in the ANSI code page is shortened.
QString TreeFileLine(const QString &line);

// Writes `lines` (each ending in CR LF) to `path` in the ANSI code page. The file there before,
// when it reads back whole, is copied to `path` + ".back" first, through a temporary file (a failed
// copy is ignored and keeps the backup there was). The new file replaces the old one only when it
// was written completely. False on any file error.
bool WriteTreeInfoFile(const QString &path, const std::vector<QString> &lines);

// The items that the tree file written from `lines` would give when read back: the tree in
// memory when the tree file cannot be written.
std::vector<UnitTreeItem> TreeItemsFromLines(const std::vector<QString> &lines);

// Reads the tree file into `items` (emptied first). False when the file cannot be opened. A line
// that is empty, lacks one of its five separators or is longer than kTreeLineReadLimit ends the
// reading; the items before it are kept. A last line without its line end is read whole.
// `whole` (when given) tells whether the file read back whole: at least one line, every line
// read and ended by its line end.
bool ReadTreeInfoFile(const QString &path, std::vector<UnitTreeItem> &items, bool *whole = nullptr);

// One line of the tree file, without its line end, as an item; false when a separator is
// missing.
bool ParseTreeLine(const QByteArray &line, UnitTreeItem &item);

// The tree image of a kind: 1 "80W", 2 "800", 3 "grp", 4 "80R", 5 "821", 6 "822", 7 "826",
// 8 "852", 9 "828", 10 "857", 11 "831", 0 any other.
int TreeImageOfKind(const QString &kind);

bool IsGroupKind(const QString &kind);
bool IsRelayKind(const QString &kind);

// The index of the first item with this tree handle; -1 when none.
int FindTreeItemByHandle(const std::vector<UnitTreeItem> &list, const void *handle);
// The index of the group above the remote unit with this handle; -1 when the handle names no
// remote unit.
int FindGroupOfTreeItem(const std::vector<UnitTreeItem> &list, const void *handle);
// The tree handle of the nearest item before `index` whose level is one less than `level`;
// null when there is none.
void *FindParentTreeHandle(int level, int index, const std::vector<UnitTreeItem> &list);
// The index of the parent item of item `index` (see FindParentTreeHandle); -1 when none.
int FindParentIndex(int index, const std::vector<UnitTreeItem> &list);

}  // namespace qz
