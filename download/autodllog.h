#pragma once
// The auto-download log: autodl.lg under the data root's "log" folder, with a text copy per
// month, and the next automatic download time of a base unit's weekly events.

#include "common/ringlog.h"
#include "model/netconfig.h"

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qz {

// Result codes of an automatic download, stored as these positive values.
enum AutoDlResult : std::int32_t {
  kAutoDlOk = 0,
  kAutoDlCancelled = 0xFFF6,
  kAutoDlTimedOut = 0xFFF7,
  kAutoDlNoBaseUnit = 0xFFF8,
  kAutoDlNoData = 0xFFF9,
  kAutoDlNotSaved = 0xFFFD,
};

// One attempt of an automatic download of one remote unit (128 bytes in the file). Names are
// narrow ANSI texts, cut to their field sizes when encoded.
struct AutoDlLogRecord {
  std::int64_t time = 0;      // when the record was added
  std::int32_t result = 0;    // AutoDlResult or a negative start/finish code
  std::int64_t nextTime = 0;  // the unit's next attempt after this one
  std::string baseName;       // at most 32 bytes
  std::string groupName;      // at most 8 bytes
  std::string unitName;       // at most 8 bytes
  std::int16_t remoteNumber = 0;
  std::uint8_t groupByte = 0;
  std::uint8_t retryCount = 0;
  std::uint32_t serial = 0;
  std::uint32_t baseStatus = 0;  // status word of the base-unit check
  std::int8_t mailResult = 0;    // 1 sent, negative failed, 0 not mailed
  std::int8_t ftpResult = 0;     // 1 sent, negative failed, 0 not uploaded
  std::uint16_t lastDataNumber = 0;

  bool operator==(const AutoDlLogRecord &) const = default;
};

// Field sizes of the names in the record, terminator included.
constexpr std::size_t kAutoDlBaseNameField = 33;
constexpr std::size_t kAutoDlGroupNameField = 9;
constexpr std::size_t kAutoDlUnitNameField = 9;

// A name in the form the log stores it: its ANSI text cut to at most `bytes` bytes without
// splitting a double-byte character.
std::string AutoDlLogName(const QString &name, std::size_t bytes);

RingRecord EncodeAutoDlLogRecord(const AutoDlLogRecord &record);
AutoDlLogRecord DecodeAutoDlLogRecord(const RingRecord &bytes);

class AutoDlLog {
 public:
  // The log of the data root folder; loaded when its file exists.
  AutoDlLog();
  // The log in the given file; loaded when the file exists.
  explicit AutoDlLog(const QString &path);

  // root + "log" + "autodl.lg".
  static QString DefaultPath();

  bool Load();
  // Writes the log through the checked path; a failure goes to the message window. A file that
  // is there but was not read is never saved over: false then, and the file stays as it is.
  bool Save() const;
  // Whether the file (or a folder of its name) is there but could not be read.
  bool Unreadable() const { return ring_.Unreadable(); }
  // Adds the record (dropping the oldest at the limit) and appends its export line to this
  // month's text copy. The file changes only on Save.
  void Add(const AutoDlLogRecord &record);
  // The same without the text copy.
  void AddRecord(const AutoDlLogRecord &record);
  void Clear() { ring_.Clear(); }

  bool Loaded() const { return ring_.Loaded(); }
  std::size_t Size() const { return ring_.Records().size(); }
  AutoDlLogRecord RecordAt(std::size_t index) const;
  const QString &Path() const { return ring_.Path(); }

  void SetConfig(const PrmNetConfig &config) { config_ = config; }

  // Mode 0 the list line, 1 the export line (quoted fields, CR LF), 2 the export header line
  // (the record is ignored). Separator 0 comma, 1 TAB, 2 space, 3 semicolon, else comma.
  QString FormatRecord(const AutoDlLogRecord &record, int mode, int separator) const;

  // The newest record of the unit (number and group byte equal, names compared in the form the
  // log stores them, AutoDlLogName); false when the log was not loaded or nothing matches (`out`
  // is reset then).
  bool FindLatest(const QString &baseName, const QString &groupName, const QString &unitName,
                  std::int16_t remoteNumber, std::uint8_t groupByte, AutoDlLogRecord &out) const;
  // The same among the successful records only.
  bool FindLatestSuccess(const QString &baseName, const QString &groupName, const QString &unitName,
                         std::int16_t remoteNumber, std::uint8_t groupByte,
                         AutoDlLogRecord &out) const;

 private:
  bool Find(bool successOnly, const QString &baseName, const QString &groupName,
            const QString &unitName, std::int16_t remoteNumber, std::uint8_t groupByte,
            AutoDlLogRecord &out) const;

  RingLog ring_;
  PrmNetConfig config_;
};

// What a save of the log on the data-folder writer's thread found.
struct AutoDlLogWriteResult {
  bool unreadable = false;  // the file is there but could not be read: never saved over
};
// A save of the log at `path` that uses nothing but its arguments, so that it may run on the
// data-folder writer's thread (common/datawriter.h): reads the log as it is on disk, adds
// `records` after its own (dropping the oldest at the limit) and writes it whole. False when
// the records are not in the log afterwards.
bool SaveAutoDlLogRecords(const QString &path, const std::vector<AutoDlLogRecord> &records,
                          AutoDlLogWriteResult &result);

// The result text of a record: the result, the delivery texts after a success and the retry text.
QString AutoDlResultText(const AutoDlLogRecord &record);

// A base unit's eight weekly auto-download events.
struct AutoDlEventTable {
  std::array<std::uint8_t, 8> enabled{};  // 1 on; any other value off
  std::array<std::uint8_t, 8> weekday{};  // 0 every day, 1 Sunday to 7 Saturday
  std::array<std::uint8_t, 8> hour{};
  std::array<std::uint8_t, 8> minute{};
};

// The earliest event time after `reference` (local time of this system); 0 when no event is on.
std::int64_t NextAutoDownloadTime(const AutoDlEventTable &events, std::int64_t reference);

}  // namespace qz
