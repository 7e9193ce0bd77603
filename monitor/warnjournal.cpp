/*
 * Keeps warning records in a fixed-size file so they outlast the process until released: a header,
 * then `capacity` slots of fixed-size entries, each holding a sequence number, a list, resend
 * destination bits, the record bytes and a CRC-32. WarningJournal mirrors the slots in memory.
 * `sequence_` is 0 for a free slot, `keys_` holds the list byte plus the record bytes, `used_`
 * maps each key to its sequence-to-slot pairs, and `free_` stacks the free slots. Slot writes use
 * pwrite and are made durable by one fdatasync per public call. Warnings that cannot be kept are
 * added to the lost count in the header, and sequence numbers are compacted before they reach
 * 2^62.
 */
#include "monitor/warnjournal.h"

#include "common/bytes.h"
#include "common/logcat.h"
#include "common/modelcode.h"
#include "common/safefile.h"
#include "model/dlcommon.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

namespace qz {
namespace {

// Warning times the program can have found: 2000-01-01 to 2100-01-01.
constexpr std::int64_t kEarliestWarning = 946684800;
constexpr std::int64_t kLatestWarning = 4102444800;

using HeaderBytes = std::array<std::uint8_t, kJournalHeaderSize>;
using EntryBytes = std::array<std::uint8_t, kJournalEntrySize>;

// Little-endian header: the 8-byte mark, version at 8, header size at 12, entry size at 16,
// capacity at 20, the 64-bit lost count at 24, and the CRC-32 of the first 60 bytes at 60; bytes
// 32-59 stay zero.
HeaderBytes EncodeHeader(std::uint32_t capacity, std::uint64_t lost) {
  HeaderBytes h{};
  std::memcpy(h.data(), kJournalMark, 8);
  const ByteSpan span(h);
  WriteLe32(span, 8, kJournalVersion);
  WriteLe32(span, 12, static_cast<std::uint32_t>(kJournalHeaderSize));
  WriteLe32(span, 16, static_cast<std::uint32_t>(kJournalEntrySize));
  WriteLe32(span, 20, capacity);
  WriteLe64(span, 24, lost);
  WriteLe32(span, 60, Crc32(h.data(), 60));
  return h;
}

// Entry layout: sequence at 0, list at 8, destination bits at 9 (resend list only, else 0), record
// bytes from 12, and the CRC-32 of the first 140 bytes at 140.
EntryBytes EncodeEntry(const WarningJournal::Entry &entry) {
  EntryBytes e{};
  const ByteSpan span(e);
  WriteLe64(span, 0, entry.sequence);
  e[8] = static_cast<std::uint8_t>(entry.list);
  e[9] = entry.list == JournalList::kResend ? entry.destinations : 0;
  std::copy(entry.bytes.begin(), entry.bytes.end(), e.begin() + 12);
  WriteLe32(span, 140, Crc32(e.data(), 140));
  return e;
}

// Sequence numbers from here on are given anew before one could wrap.
constexpr std::uint64_t kRenumberAt = std::uint64_t{1} << 62;

// Copies the log encoding into a zeroed RingRecord; keys and entries use this form, so two records
// match exactly when their encodings match.
RingRecord BytesOf(const AlarmLogRecord &record) {
  const auto encoded = EncodeAlarmLogRecord(record);
  RingRecord bytes{};
  std::copy(encoded.begin(), encoded.end(), bytes.begin());
  return bytes;
}

// Slot i starts right after the header; for example, slot 2 starts at kJournalHeaderSize + 2 *
// kJournalEntrySize.
off_t EntryOffset(std::uint32_t index) {
  return static_cast<off_t>(kJournalHeaderSize + kJournalEntrySize * index);
}

// pwrite may write less than asked, so the loop resumes at the first unwritten byte; EINTR
// retries, and any other error returns false with the range possibly half written.
bool PWriteAll(int fd, const std::uint8_t *data, std::size_t size, off_t at) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// zlib's CRC-32, seeded with its own initial value; it checksums both the header and the entries.
std::uint32_t Crc32(const std::uint8_t *data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), data, size));
}

// Checks cheapest first: time within 2000-2100, kind 1-9, a serial the configuration knows or
// whose top byte is zero and whose model is downloadable, and the unknown-moment byte 0 or 1.
bool IsPlausibleWarningRecord(const RingRecord &bytes, const PrmNetConfig &config) {
  const ByteView view(bytes);
  const std::int64_t time = ReadLeI64(view, 0).value_or(0);
  if (time < kEarliestWarning || time >= kLatestWarning) return false;
  const std::uint16_t kind = ReadLe16(view, 8).value_or(0);
  if (kind < kWarnLimit || kind > kWarnIntegLimit) return false;
  const std::uint32_t serial = ReadLe32(view, 71).value_or(0);
  if (config.FindUnit(serial) == nullptr &&
      ((serial >> 24) != 0 || !IsDownloadableModel(ModelCodeOf(serial))))
    return false;
  if (bytes[87] > 1) return false;  // the flag of an unknown moment
  // The reserved bytes (78-81, 118-127) are zeros: the canonical form says so.
  return IsCanonicalWarningRecord(bytes);
}

// Decoding and re-encoding drops whatever the codec does not carry, such as text after a NUL or
// nonzero reserved bytes, so any such byte makes the two differ.
bool IsCanonicalWarningRecord(const RingRecord &bytes) {
  const auto again = EncodeAlarmLogRecord(DecodeAlarmLogRecord(bytes.data()));
  return std::equal(again.begin(), again.end(), bytes.begin());
}

// The header-only file with capacity 0 is written first, so a path that cannot be written at all
// fails before the full-size file is tried.
std::unique_ptr<WarningJournal> WarningJournal::Create(const QString &path) {
  constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  const HeaderBytes marker = EncodeHeader(0, 0);
  if (!WriteFileChecked(path,
                        QByteArray(reinterpret_cast<const char *>(marker.data()),
                                   static_cast<qsizetype>(marker.size())),
                        kOwnerOnly)) {
    qCWarning(lcWarnLog) << "cannot make the recovery journal" << path;
    return nullptr;
  }
  std::uint32_t capacity = kJournalEntries;
  QByteArray whole(static_cast<qsizetype>(kJournalFileSize), '\0');
  const HeaderBytes header = EncodeHeader(capacity, 0);
  std::copy(header.begin(), header.end(), whole.begin());
  if (!WriteFileChecked(path, whole, kOwnerOnly)) {
    qCWarning(lcWarnLog) << "no room for the recovery journal" << path;
    // The journal still opens, but with no slots: Add finds `free_` empty and every warning kept
    // is counted as lost.
    capacity = 0;
  }
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<WarningJournal>(path, fd, capacity, 0,
                                          std::vector<std::pair<std::uint32_t, Entry>>{});
}

// `entries` are the slots read from the file, paired with their slot index. `lost` is the header's
// count.
WarningJournal::WarningJournal(QString path, int fd, std::uint32_t capacity, std::uint64_t lost,
                               const std::vector<std::pair<std::uint32_t, Entry>> &entries)
    : path_(std::move(path)),
      fd_(fd),
      capacity_(capacity),
      lost_(lost),
      sequence_(capacity, 0),
      destinations_(capacity, 0),
      keys_(capacity) {
  // Sorting by sequence means that when two entries claim one slot, the lower sequence wins.
  std::vector<std::pair<std::uint32_t, Entry>> ordered = entries;
  std::sort(ordered.begin(), ordered.end(),
            [](const auto &a, const auto &b) { return a.second.sequence < b.second.sequence; });
  std::uint64_t highest = 0;
  for (const auto &[index, entry] : ordered) {
    // Entries outside the capacity, on an already taken slot, or with sequence 0 (a cleared slot)
    // are ignored.
    if (index >= capacity_ || sequence_[index] != 0 || entry.sequence == 0) continue;
    auto &same = used_[KeyOf(entry.list, entry.bytes)];
    // A second entry with the same key and the same sequence is dropped as a duplicate.
    if (!same.emplace(entry.sequence, index).second) continue;
    sequence_[index] = entry.sequence;
    destinations_[index] = entry.list == JournalList::kResend ? entry.destinations : 0;
    keys_[index] = KeyOf(entry.list, entry.bytes);
    ++held_;
    highest = std::max(highest, entry.sequence);
  }
  nextSequence_ = highest + 1;
  // Filled from the highest index down, so `free_.back()` is always the lowest free slot and Add
  // fills slots from the front.
  for (std::uint32_t i = capacity_; i-- > 0;) {
    if (sequence_[i] == 0) free_.push_back(i);
  }
  // A file whose sequences already reached the limit is renumbered and flushed at once, before any
  // new entry needs a number.
  if (highest >= kRenumberAt) {
    Renumber();
    Flush();
  }
}

WarningJournal::~WarningJournal() {
  if (fd_ >= 0) ::close(fd_);
}

// The list byte leads, so all keys of one list sort together in `used_`; Entries relies on this
// with lower_bound.
WarningJournal::Key WarningJournal::KeyOf(JournalList list, const RingRecord &bytes) {
  Key key(1 + bytes.size(), '\0');
  key[0] = static_cast<char>(list);
  std::memcpy(key.data() + 1, bytes.data(), bytes.size());
  return key;
}

// A null entry writes zeros, which clears the slot. The write is not flushed; callers flush once
// after their whole batch.
bool WarningJournal::WriteEntry(std::uint32_t index, const Entry *entry) {
  const EntryBytes bytes = entry != nullptr ? EncodeEntry(*entry) : EntryBytes{};
  const bool written = PWriteAll(fd_, bytes.data(), bytes.size(), EntryOffset(index));
  PassFaultPoint("journal-written", path_);
  return written;
}

// Rewrites the header with the current capacity and lost count and flushes it.
bool WarningJournal::WriteHeader() {
  const HeaderBytes header = EncodeHeader(capacity_, lost_);
  const bool written = PWriteAll(fd_, header.data(), header.size(), 0);
  PassFaultPoint("journal-written", path_);
  return written && Flush();
}

bool WarningJournal::Flush() {
  const bool flushed = ::fdatasync(fd_) == 0;
  PassFaultPoint("journal-flushed", path_);
  return flushed;
}

// Renumbers held entries 1..n in their old order and rewrites each one; for example, sequences 5,
// 9 and 40 become 1, 2 and 3, and nextSequence_ becomes 4. A failed write is only logged, and
// memory takes the new number anyway.
void WarningJournal::Renumber() {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  for (std::uint32_t i = 0; i < capacity_; ++i) {
    if (sequence_[i] != 0) order.emplace_back(sequence_[i], i);
  }
  std::sort(order.begin(), order.end());
  // In their order: a run ended half-way leaves the renumbered ones before the others.
  std::uint64_t next = 1;
  for (const auto &[old, index] : order) {
    const Key &key = keys_[index];
    Entry entry{next, static_cast<JournalList>(key[0]), {}, destinations_[index]};
    std::memcpy(entry.bytes.data(), key.data() + 1, entry.bytes.size());
    if (!WriteEntry(index, &entry))
      qCWarning(lcWarnLog) << "cannot write the recovery journal" << path_;
    auto &same = used_[key];
    same.erase(old);
    same.emplace(next, index);
    sequence_[index] = next;
    ++next;
  }
  nextSequence_ = next;
}

// Puts the entry in the lowest free slot and returns its index. It returns -1 when the journal is
// full or the write fails, and memory is then unchanged. Destination bits are kept only for the
// resend list.
std::int64_t WarningJournal::Add(JournalList list, const RingRecord &bytes,
                                 std::uint8_t destinations) {
  if (free_.empty()) return -1;
  if (nextSequence_ >= kRenumberAt) Renumber();
  const std::uint32_t index = free_.back();
  const Entry entry{nextSequence_, list, bytes, destinations};
  if (!WriteEntry(index, &entry)) return -1;
  free_.pop_back();
  ++nextSequence_;
  sequence_[index] = entry.sequence;
  destinations_[index] = list == JournalList::kResend ? destinations : 0;
  keys_[index] = KeyOf(list, bytes);
  used_[keys_[index]].emplace(entry.sequence, index);
  ++held_;
  return index;
}

// Returns the start of the lowest run of `count` consecutive free slots. For example, with
// capacity 6, slots 1 and 4 used and count 2, the run reaches 2 at i = 3, so the result is 3 + 1 -
// 2 = 2.
std::int64_t WarningJournal::FreeRun(std::size_t count) const {
  if (count == 0 || count > free_.size()) return -1;
  std::size_t run = 0;
  for (std::uint32_t i = 0; i < capacity_; ++i) {
    run = sequence_[i] == 0 ? run + 1 : 0;
    if (run == count) return static_cast<std::int64_t>(i + 1 - count);
  }
  return -1;
}

// Writes every entry with one pwrite into contiguous slots, with consecutive sequences and no
// destinations. kNoRoom means no such run exists, and kFailed means the write failed; in both
// cases memory is unchanged. Nothing is flushed here.
WarningJournal::RunWrite WarningJournal::AddRun(const NewEntries &entries) {
  const std::int64_t at = FreeRun(entries.size());
  if (at < 0) return RunWrite::kNoRoom;
  const auto first = static_cast<std::uint32_t>(at);
  const auto count = static_cast<std::uint32_t>(entries.size());
  // The check covers the whole run, so no sequence in it can reach the limit.
  if (nextSequence_ + count >= kRenumberAt) Renumber();
  std::vector<std::uint8_t> bytes(kJournalEntrySize * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const EntryBytes entry =
        EncodeEntry({nextSequence_ + i, entries[i].first, entries[i].second, 0});
    std::copy(entry.begin(), entry.end(), bytes.begin() + kJournalEntrySize * i);
  }
  const bool written = PWriteAll(fd_, bytes.data(), bytes.size(), EntryOffset(first));
  PassFaultPoint("journal-written", path_);
  if (!written) return RunWrite::kFailed;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t index = first + i;
    sequence_[index] = nextSequence_ + i;
    destinations_[index] = 0;
    keys_[index] = KeyOf(entries[i].first, entries[i].second);
    used_[keys_[index]].emplace(sequence_[index], index);
  }
  held_ += count;
  nextSequence_ += count;
  // Takes only the run's slots out of `free_` and leaves the others in their order.
  std::erase_if(free_, [first, count](std::uint32_t i) { return i >= first && i - first < count; });
  return RunWrite::kWritten;
}

// Counts each distinct record once per process through `lostSeen_`. Once that set holds
// kRingLogLimit * 8 records, every record passed in is counted without being remembered. The new
// count then goes to the header.
void WarningJournal::CountLost(const std::set<RingRecord> &records) {
  std::uint64_t warnings = 0;
  for (const RingRecord &r : records) {
    if (lostSeen_.size() >= kRingLogLimit * 8 || lostSeen_.insert(r).second) ++warnings;
  }
  if (warnings == 0) return;
  lostThisRun_ += warnings;
  lost_ += warnings;
  qCWarning(lcWarnLog) << warnings << "warnings could not be kept in the recovery journal" << path_;
  if (!WriteHeader()) qCWarning(lcWarnLog) << "cannot write the recovery journal" << path_;
}

bool WarningJournal::Keep(JournalList list, const std::vector<AlarmLogRecord> &records) {
  return KeepAll({{list, records}});
}

// Holds the mutex for the whole call. Returns false when any warning could not be kept, after
// adding those warnings to the lost count.
bool WarningJournal::KeepAll(const std::vector<ListRecords> &lists) {
  std::lock_guard lock(mutex_);
  // Each warning's entries, in the order of the lists.
  std::vector<NewEntries> warnings;
  // For each record, the indices in `warnings` of its occurrences.
  std::map<RingRecord, std::vector<std::size_t>> warningsOf;
  NewEntries all;
  for (const auto &[list, records] : lists) {
    std::map<RingRecord, std::size_t> inList;
    for (const AlarmLogRecord &record : records) {
      const RingRecord bytes = BytesOf(record);
      std::vector<std::size_t> &same = warningsOf[bytes];
      // The nth copy of a record in one list joins the nth copy in the lists before it. For
      // example, lists A [r, r] and B [r] give two warnings: {A:r, B:r} and {A:r}.
      const std::size_t nth = inList[bytes]++;
      if (nth == same.size()) {
        same.push_back(warnings.size());
        warnings.emplace_back();
      }
      warnings[same[nth]].emplace_back(list, bytes);
    }
  }
  if (warnings.empty()) return true;
  for (const NewEntries &warning : warnings) all.insert(all.end(), warning.begin(), warning.end());
  // The warnings of which an entry could not be kept, each counted once.
  std::set<RingRecord> lost;
  const auto loseAll = [&lost](const NewEntries &entries) {
    for (const auto &entry : entries) lost.insert(entry.second);
  };
  // The whole batch as one run is tried first, so the entries of every warning sit side by side.
  const RunWrite whole = AddRun(all);
  if (whole == RunWrite::kFailed) loseAll(all);
  if (whole == RunWrite::kNoRoom) {
    // The free entries are scattered: each warning whole, as long as they allow it.
    for (const NewEntries &warning : warnings) {
      // A single-entry warning needs no run and goes straight to Add, slot by slot.
      const RunWrite written = warning.size() > 1 ? AddRun(warning) : RunWrite::kNoRoom;
      if (written == RunWrite::kFailed) loseAll(warning);
      if (written != RunWrite::kNoRoom) continue;
      for (const auto &[list, bytes] : warning) {
        if (Add(list, bytes, 0) < 0) lost.insert(bytes);
      }
    }
  }
  // If the flush fails, none of the batch is known to be on disk, so every warning of it counts as
  // lost.
  if (!Flush()) loseAll(all);
  if (lost.empty()) return true;
  CountLost(lost);
  return false;
}

// Destinations 1-4 map to bits 0-3; an out-of-range destination or an empty list returns true
// without writing. A record that already has an entry gets the bit added in place, keeping its
// sequence. For example, destination 3 turns 0x01 into 0x05. A record that already carries the bit
// is left alone.
bool WarningJournal::KeepForResend(int destination, const std::vector<AlarmLogRecord> &records) {
  if (destination < 1 || destination > 4 || records.empty()) return true;
  const auto bit = static_cast<std::uint8_t>(1u << (destination - 1));
  std::lock_guard lock(mutex_);
  std::set<RingRecord> lost;
  std::vector<RingRecord> all;
  bool written = false;
  // One entry per event, with every destination still waiting for it.
  for (const AlarmLogRecord &record : records) {
    const RingRecord bytes = BytesOf(record);
    all.push_back(bytes);
    const std::int64_t at = Oldest(KeyOf(JournalList::kResend, bytes));
    if (at < 0) {
      written = true;
      if (Add(JournalList::kResend, bytes, bit) < 0) lost.insert(bytes);
      continue;
    }
    const auto index = static_cast<std::uint32_t>(at);
    if ((destinations_[index] & bit) != 0) continue;
    const Entry entry{sequence_[index], JournalList::kResend, bytes,
                      static_cast<std::uint8_t>(destinations_[index] | bit)};
    written = true;
    if (!WriteEntry(index, &entry)) {
      lost.insert(bytes);
      continue;
    }
    destinations_[index] = entry.destinations;
  }
  // A failed flush leaves every record of the call uncertain, so each one is counted as lost.
  if (written && !Flush()) lost.insert(all.begin(), all.end());
  if (lost.empty()) return true;
  CountLost(lost);
  return false;
}

// Clears the destination's bit on the oldest resend entry of each record. When no bit is left, the
// slot is freed and zeroed; for example, releasing destination 1 from 0x05 leaves 0x04, which is
// rewritten. Write failures are only logged, and memory is updated regardless.
void WarningJournal::ReleaseResend(int destination, const std::vector<AlarmLogRecord> &records) {
  if (destination < 1 || destination > 4 || records.empty()) return;
  const auto bit = static_cast<std::uint8_t>(1u << (destination - 1));
  std::lock_guard lock(mutex_);
  bool written = false;
  bool failed = false;
  for (const AlarmLogRecord &record : records) {
    const RingRecord bytes = BytesOf(record);
    const Key key = KeyOf(JournalList::kResend, bytes);
    const std::int64_t at = Oldest(key);
    if (at < 0) continue;
    const auto index = static_cast<std::uint32_t>(at);
    if ((destinations_[index] & bit) == 0) continue;
    const auto left = static_cast<std::uint8_t>(destinations_[index] & ~bit);
    written = true;
    if (left == 0) {
      Forget(key, index);
      if (!WriteEntry(index, nullptr)) failed = true;
      continue;
    }
    const Entry entry{sequence_[index], JournalList::kResend, bytes, left};
    if (!WriteEntry(index, &entry)) failed = true;
    destinations_[index] = left;
  }
  if (written && !Flush()) failed = true;
  if (failed) qCWarning(lcWarnLog) << "cannot write the recovery journal" << path_;
  if (written && !failed) PassFaultPoint("released", path_);
}

// Returns the slot of the key's lowest sequence, or -1 when no slot holds the key.
std::int64_t WarningJournal::Oldest(const Key &key) const {
  const auto found = used_.find(key);
  if (found == used_.end() || found->second.empty()) return -1;
  return found->second.begin()->second;
}

// Changes only memory; the caller writes the zeroed slot. The slot goes on top of `free_`, so the
// next Add reuses it.
void WarningJournal::Forget(const Key &key, std::uint32_t index) {
  const auto found = used_.find(key);
  if (found != used_.end()) {
    found->second.erase(sequence_[index]);
    if (found->second.empty()) used_.erase(found);
  }
  sequence_[index] = 0;
  destinations_[index] = 0;
  keys_[index].clear();
  free_.push_back(index);
  --held_;
}

std::int64_t WarningJournal::Take(const Key &key) {
  const std::int64_t index = Oldest(key);
  if (index >= 0) Forget(key, static_cast<std::uint32_t>(index));
  return index;
}

// Frees the oldest entry of each record, so a record listed twice releases two entries.
void WarningJournal::Release(JournalList list, const std::vector<AlarmLogRecord> &records) {
  if (records.empty()) return;
  std::lock_guard lock(mutex_);
  bool written = false;
  bool failed = false;
  for (const AlarmLogRecord &record : records) {
    const std::int64_t index = Take(KeyOf(list, BytesOf(record)));
    if (index < 0) continue;
    // An entry that could not be cleared is read again at the next start, which finds its
    // record in the log or its line in the text copy.
    if (!WriteEntry(static_cast<std::uint32_t>(index), nullptr)) failed = true;
    written = true;
  }
  if (written && !Flush()) failed = true;
  if (failed) qCWarning(lcWarnLog) << "cannot clear entries of the recovery journal" << path_;
  if (written && !failed) PassFaultPoint("released", path_);
}

// Pairs from[i] with to[i] up to the shorter list. The oldest entry of the old record is rewritten
// with the new record, keeping its sequence and destinations. Pairs with identical encodings, or
// with no entry, are skipped.
void WarningJournal::Replace(JournalList list, const std::vector<AlarmLogRecord> &from,
                             const std::vector<AlarmLogRecord> &to) {
  std::lock_guard lock(mutex_);
  bool written = false;
  bool failed = false;
  for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
    const RingRecord bytes = BytesOf(to[i]);
    const Key oldKey = KeyOf(list, BytesOf(from[i]));
    const Key newKey = KeyOf(list, bytes);
    if (oldKey == newKey) continue;
    const std::int64_t at = Oldest(oldKey);
    if (at < 0) continue;
    const auto index = static_cast<std::uint32_t>(at);
    const Entry entry{sequence_[index], list, bytes, destinations_[index]};
    // Memory moves to the new key even when the write fails; only the log message reports the
    // failure.
    if (!WriteEntry(index, &entry)) failed = true;
    auto &old = used_[oldKey];
    old.erase(entry.sequence);
    if (old.empty()) used_.erase(oldKey);
    used_[newKey].emplace(entry.sequence, index);
    keys_[index] = newKey;
    written = true;
  }
  if (written && !Flush()) failed = true;
  if (failed) qCWarning(lcWarnLog) << "cannot write the recovery journal" << path_;
}

// Writes the header only when the count changes.
bool WarningJournal::SetLost(std::uint64_t lost) {
  std::lock_guard lock(mutex_);
  if (lost_ == lost) return true;
  lost_ = lost;
  return WriteHeader();
}

// The header is re-encoded with kJournalVersion, so this stamps the file with the current version.
bool WarningJournal::WriteCurrentVersion() {
  std::lock_guard lock(mutex_);
  return WriteHeader();
}

// Walks the list's keys from the one-byte key of the list onward, emits one entry per held slot,
// and sorts the result oldest first.
std::vector<WarningJournal::Entry> WarningJournal::Entries(JournalList list) const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> out;
  const Key first(1, static_cast<char>(list));
  for (auto it = used_.lower_bound(first);
       it != used_.end() && static_cast<JournalList>(it->first[0]) == list; ++it) {
    for (const auto &[sequence, index] : it->second) {
      Entry entry{sequence, list, {}, destinations_[index]};
      std::memcpy(entry.bytes.data(), it->first.data() + 1, entry.bytes.size());
      out.push_back(entry);
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Entry &a, const Entry &b) { return a.sequence < b.sequence; });
  return out;
}

std::uint64_t WarningJournal::LostThisRun() const {
  std::lock_guard lock(mutex_);
  return lostThisRun_;
}

// The number of occupied slots, kept by the constructor, Add, AddRun and Forget.
std::size_t WarningJournal::Held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace qz
