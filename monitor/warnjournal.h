#pragma once
// The recovery journal of the warning records: where a warning record, its line of the month's
// text copy and an event still waiting for its mail are kept from the moment they are found
// until the warning log, the text copy or the mail has them, so that any end of the program
// (a close, a signal, the window system gone, a kill, a power loss) leaves them for the next
// start.
//
// The file takes all its room when it is made, so that keeping a record later needs no new
// space on a disk that may be full by then. Layout (numbers little-endian):
//
//   header, 64 bytes: mark "QZ8WJRNL", version (4 bytes, 2), header size (4, 64), entry size
//   (4, 144), entry count (4), count of records that could not be kept (8), zeros up to byte 60,
//   CRC-32 of bytes 0-59 (4);
//   then the entries, 144 bytes each: sequence number (8, from 1, in the order the entries were
//   kept), list (1: a record for the log, 2: a line for the text copy, 3: a limit warning and
//   4: another event waiting for its mail, 5: an event whose mail failed, waiting for its
//   resend), the destinations (1 byte; list 5 only: bit d - 1 for each destination d whose
//   resend has not had the event yet, otherwise 0), 2 zeros, the 128-byte warning record in its
//   canonical form (as the program encodes it), CRC-32 of bytes 0-139 (4). A free entry is 144
//   zero bytes.
//
// The count of lost records counts warnings (a warning kept in several lists counts once). The
// size of the file is the header plus the entry count times 144 bytes. A journal whose entry
// count is 0 was made without room: the records of that run may have been lost. Sequence
// numbers are given anew, in order, when they come near their end.
//
// The entries that one keep makes (a warning's entry for the log, for the text copy and for its
// mail) stand in entries that follow one another and go to the file with one write, so that no
// kill leaves some of a warning's entries without the others. Version 1 (the layout is the same)
// wrote them one by one: a journal of that version may end with the first entries of a keep
// whose other entries a kill cut off (monitor/warnrecovery.h reads it so).

#include "common/ringlog.h"
#include "model/netconfig.h"
#include "monitor/warnevent.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qz {

enum class JournalList : std::uint8_t {
  kLog = 1,         // a record not in alarm.lg yet
  kText = 2,        // a record whose line is not in the month's text copy yet
  kMailLimits = 3,  // a limit warning waiting for its mail
  kMailOthers = 4,  // another event waiting for its mail
  kResend = 5,      // an event whose mail failed, waiting for the resend to its destinations
};

constexpr std::uint8_t kJournalLastList = 5;

constexpr char kJournalMark[] = "QZ8WJRNL";
constexpr std::uint32_t kJournalVersion = 2;
// The version before, read as well: the same layout, its keeps written entry by entry.
constexpr std::uint32_t kJournalVersionEntryByEntry = 1;
constexpr std::size_t kJournalHeaderSize = 64;
constexpr std::size_t kJournalEntrySize = 144;
// Room for every list of the warning state at its limit (3000 records each) and the records of
// the analyses under way.
constexpr std::uint32_t kJournalEntries = 14336;
constexpr std::int64_t kJournalFileSize =
    static_cast<std::int64_t>(kJournalHeaderSize + kJournalEntrySize * kJournalEntries);

// CRC-32 (the one of zip and PNG).
std::uint32_t Crc32(const std::uint8_t *data, std::size_t size);

// Whether the record can be one the program found: a time between 2000 and 2100, a known
// warning kind, a unit of `config`'s network or a serial that names a remote-unit model, and
// its bytes in their canonical form (IsCanonicalWarningRecord: the reserved bytes 0 with it).
bool IsPlausibleWarningRecord(const RingRecord &bytes, const PrmNetConfig &config);
// Whether the bytes are a record as the program writes one: decoded and encoded again they are
// the same bytes (no byte after the end of a text, nothing in a reserved field).
bool IsCanonicalWarningRecord(const RingRecord &bytes);

class WarningJournal {
 public:
  struct Entry {
    std::uint64_t sequence = 0;
    JournalList list = JournalList::kLog;
    RingRecord bytes{};
    // kResend: bit d - 1 for each destination d still waiting for the event.
    std::uint8_t destinations = 0;
  };
  // Records for one list, kept together with others in one flush.
  using ListRecords = std::pair<JournalList, std::vector<AlarmLogRecord>>;

  // Makes a journal at `path`: first a header without room (so that the next start knows, if
  // the room cannot be had), then the whole file, both through the checked write path. Null
  // when not even the header could be written.
  static std::unique_ptr<WarningJournal> Create(const QString &path);
  // Takes over an open journal file (`fd`, read and write) whose header said `capacity` entries
  // and `lost`; `entries` are those found in it.
  WarningJournal(QString path, int fd, std::uint32_t capacity, std::uint64_t lost,
                 const std::vector<std::pair<std::uint32_t, Entry>> &entries);
  ~WarningJournal();
  WarningJournal(const WarningJournal &) = delete;
  WarningJournal &operator=(const WarningJournal &) = delete;

  const QString &Path() const { return path_; }
  std::uint32_t Capacity() const { return capacity_; }

  // Writes the records into free entries of `list` and flushes them to disk. False when not all
  // of them could be kept (no free entry, a failed write): the warnings are counted as lost, in
  // the header too, for the next start.
  bool Keep(JournalList list, const std::vector<AlarmLogRecord> &records);
  // The same for several lists at once, with one write where the free entries allow it (else
  // one write for each warning, and only when not even that finds room, entry by entry) and one
  // flush: a record of a later list goes with the first warning of the same bytes that has no
  // entry of that list yet, and each warning's entries stand together, in the order of the lists.
  bool KeepAll(const std::vector<ListRecords> &lists);
  // Marks each record as waiting for the resend to `destination` (1-4): the entry of the record
  // in kResend gets the destination (one is made when there is none). False as Keep.
  bool KeepForResend(int destination, const std::vector<AlarmLogRecord> &records);
  // The resend to `destination` has had the records: their entries lose the destination, and an
  // entry without any is freed.
  void ReleaseResend(int destination, const std::vector<AlarmLogRecord> &records);
  // Frees, for each record, the oldest entry of `list` with its bytes (none: nothing).
  void Release(JournalList list, const std::vector<AlarmLogRecord> &records);
  // Gives the oldest entry of `list` with the bytes of from[i] those of to[i], keeping its
  // place in the order.
  void Replace(JournalList list, const std::vector<AlarmLogRecord> &from,
               const std::vector<AlarmLogRecord> &to);
  // Sets the header's count of lost records (0 once the start has said it).
  bool SetLost(std::uint64_t lost);
  // Writes the header again, with this version's number: a journal of the version before, once
  // the start has read what its keeps left, is one of this version.
  bool WriteCurrentVersion();

  // The entries of `list`, oldest first.
  std::vector<Entry> Entries(JournalList list) const;
  // Records that this run could not keep.
  std::uint64_t LostThisRun() const;
  // Records held in all lists.
  std::size_t Held() const;

 private:
  using Key = std::string;  // the list byte and the record's 128 bytes
  static Key KeyOf(JournalList list, const RingRecord &bytes);
  bool WriteEntry(std::uint32_t index, const Entry *entry);
  bool WriteHeader();
  bool Flush();
  // Writes a new entry; its index, or -1 when there is no free one or the write failed.
  std::int64_t Add(JournalList list, const RingRecord &bytes, std::uint8_t destinations);
  using NewEntries = std::vector<std::pair<JournalList, RingRecord>>;
  enum class RunWrite { kWritten, kNoRoom, kFailed };
  // Writes new entries into free entries that follow one another, with one write, their
  // sequence numbers in their order.
  RunWrite AddRun(const NewEntries &entries);
  // The first of `count` free entries that follow one another, the lowest; -1 for none.
  std::int64_t FreeRun(std::size_t count) const;
  // The oldest entry with `key` (-1: none), left in place.
  std::int64_t Oldest(const Key &key) const;
  // Frees the oldest entry with `key`; the index of the freed entry, or -1.
  std::int64_t Take(const Key &key);
  void Forget(const Key &key, std::uint32_t index);
  // Counts the warnings of `records` as lost (each once a run), in the header too.
  void CountLost(const std::set<RingRecord> &records);
  // Gives the entries sequence numbers anew from 1, in their order.
  void Renumber();

  QString path_;
  int fd_ = -1;
  std::uint32_t capacity_ = 0;
  std::uint64_t lost_ = 0;  // as in the header
  std::uint64_t lostThisRun_ = 0;
  std::uint64_t nextSequence_ = 1;
  std::vector<std::uint32_t> free_;         // free entries, the lowest last
  std::vector<std::uint64_t> sequence_;     // of each used entry, 0 when free
  std::vector<std::uint8_t> destinations_;  // of each kResend entry
  std::vector<Key> keys_;                   // of each used entry
  // The used entries of each key by their sequence numbers, oldest first.
  std::map<Key, std::map<std::uint64_t, std::uint32_t>> used_;
  std::size_t held_ = 0;
  // The warnings counted as lost in this run, so that each counts once.
  std::set<RingRecord> lostSeen_;
  mutable std::mutex mutex_;
};

}  // namespace qz
