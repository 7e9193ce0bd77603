#include "monitor/warnrecovery.h"

#include "common/notice.h"
#include "common/resstring.h"
#include "monitor/alarmlog.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace qz {
namespace {

// Replaces the file with `records`; an empty list removes it.
bool WriteRecords(const QString &path, const std::vector<AlarmLogRecord> &records) {
  if (records.empty()) return !QFile::exists(path) || QFile::remove(path);
  AlarmLog file(path);
  file.Clear();
  for (const AlarmLogRecord &record : records) file.AddRecord(record);
  return file.Save();
}

template <typename List>
void PutFirst(List &list, const List &first) {
  list.insert(list.begin(), first.begin(), first.end());
}

}  // namespace

QString WarningRecoveryFolder() {
  // The names the program gives its application object, so that this is its
  // AppLocalDataLocation whatever the application object says.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
         LoadResString(StrId::kCompanyName) + QLatin1Char('/') +
         LoadResString(StrId::kProductTitle);
}

QString WarningRecoveryPath() {
  return WarningRecoveryFolder() + QStringLiteral("/alarm_recovery.lg");
}

QString WarningTextRecoveryPath() {
  return WarningRecoveryFolder() + QStringLiteral("/alarm_text_recovery.lg");
}

bool WriteWarningRecovery(WarningMailState &state) {
  if (state.unsavedRecords.empty() && state.unwrittenTextLines.empty()) {
    DropWarningRecoveryWhenSaved(state);
    return true;
  }
  if (!QDir().mkpath(WarningRecoveryFolder())) return false;
  const bool written = WriteRecords(WarningRecoveryPath(), state.unsavedRecords) &&
                       WriteRecords(WarningTextRecoveryPath(), state.unwrittenTextLines);
  // Even a part written is there to be merged at the next start.
  state.recoveryKept = true;
  return written;
}

void MergeWarningRecovery(WarningMailState &state, const PrmNetConfig &config) {
  const bool recordsThere = QFile::exists(WarningRecoveryPath());
  const bool linesThere = QFile::exists(WarningTextRecoveryPath());
  if (!recordsThere && !linesThere) return;
  const AlarmLog recordFile(WarningRecoveryPath());
  const AlarmLog lineFile(WarningTextRecoveryPath());
  // Files that cannot be read are left as they are, never removed or written over.
  if (recordFile.Unreadable() || lineFile.Unreadable()) return;
  std::vector<AlarmLogRecord> records = recordFile.Records();
  const std::vector<AlarmLogRecord> lines = lineFile.Records();
  // A start ended between saving the log and removing the file left records the log has.
  const std::vector<AlarmLogRecord> logged = AlarmLog().Records();
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const AlarmLogRecord &r) {
                                 return std::find(logged.begin(), logged.end(), r) != logged.end();
                               }),
                records.end());
  PutFirst(state.unsavedRecords, records);
  PutFirst(state.unwrittenTextLines, lines);
  state.recoveryKept = true;
  const std::size_t count = std::max(records.size(), lines.size());
  const bool saved = SaveUnsavedWarningRecords(state, config);
  if (count == 0) return;
  AppendNotice(FillResText(saved && state.unwrittenTextLines.empty() ? StrId::kAlarmRecoveryMerged
                                                                     : StrId::kAlarmRecoveryPending,
                           {QString::number(count)}));
}

void DropWarningRecoveryWhenSaved(WarningMailState &state) {
  if (!state.recoveryKept) return;
  if (state.unsavedRecords.empty()) QFile::remove(WarningRecoveryPath());
  if (state.unwrittenTextLines.empty()) QFile::remove(WarningTextRecoveryPath());
  if (state.unsavedRecords.empty() && state.unwrittenTextLines.empty()) state.recoveryKept = false;
}

}  // namespace qz
