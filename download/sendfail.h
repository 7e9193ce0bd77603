#pragma once
// The list of automatically downloaded files whose delivery failed: SendFail.txt in the root's
// "log" folder, one "path,delivery name,unit name" line per file.

#include "model/netconfig.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace qz {

struct SendFailEntry {
  QString path;          // full path of the data file
  QString deliveryName;  // the remote name of the file
  QString unitName;

  bool operator==(const SendFailEntry &) const = default;
};

// root + "log" + "SendFail.txt".
QString SendFailFilePath();

// Reads the list file. Each line is split from the right (the unit name and the delivery name
// hold no ","; a path may). A line that does not name an existing data file (known data
// extension) inside the data folders of `config` is left out and its text goes to `dropped`.
// False (and `entries` untouched) when the file cannot be opened.
bool LoadSendFailList(const QString &file, const PrmNetConfig &config,
                      std::vector<SendFailEntry> &entries, QStringList &dropped);

// Whether the list file can store the entry: it holds its lines in the ANSI code page, so a
// path (or name) with a character that the code page lacks would come back as another path.
// When it cannot, the message window gets the path and the reason and the result is false.
bool CheckSendFailEntry(const SendFailEntry &entry);

// Deletes the file, then writes it again when the list is not empty (temporary file + rename).
// False on a file error, which the message window is told.
bool WriteSendFailList(const QString &file, const std::vector<SendFailEntry> &entries);
// The same without a word to the user: it uses nothing but its arguments, so that it may run on
// the data-folder writer's thread (common/datawriter.h).
bool WriteSendFailListFile(const QString &file, const std::vector<SendFailEntry> &entries);

// Whether the path is an existing file with a data-file extension inside the data folders
// (the download folder item, else root + "data").
bool IsDeliverableDataFile(const QString &path, const PrmNetConfig &config);

}  // namespace qz
