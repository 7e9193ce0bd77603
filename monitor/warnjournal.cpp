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

namespace qz {
namespace {

// Warning times the program can have found: 2000-01-01 to 2100-01-01.
constexpr std::int64_t kEarliestWarning = 946684800;
constexpr std::int64_t kLatestWarning = 4102444800;

using HeaderBytes = std::array<std::uint8_t, kJournalHeaderSize>;
using EntryBytes = std::array<std::uint8_t, kJournalEntrySize>;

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

EntryBytes EncodeEntry(const WarningJournal::Entry &entry) {
  EntryBytes e{};
  const ByteSpan span(e);
  WriteLe64(span, 0, entry.sequence);
  e[8] = static_cast<std::uint8_t>(entry.list);
  std::copy(entry.bytes.begin(), entry.bytes.end(), e.begin() + 12);
  WriteLe32(span, 140, Crc32(e.data(), 140));
  return e;
}

RingRecord BytesOf(const AlarmLogRecord &record) {
  const auto encoded = EncodeAlarmLogRecord(record);
  RingRecord bytes{};
  std::copy(encoded.begin(), encoded.end(), bytes.begin());
  return bytes;
}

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

std::uint32_t Crc32(const std::uint8_t *data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), data, size));
}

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
  const auto zero = [&](std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0; });
  };
  return zero(78, 82) && zero(118, 128);
}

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
    capacity = 0;
  }
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<WarningJournal>(path, fd, capacity, 0,
                                          std::vector<std::pair<std::uint32_t, Entry>>{});
}

WarningJournal::WarningJournal(QString path, int fd, std::uint32_t capacity, std::uint64_t lost,
                               const std::vector<std::pair<std::uint32_t, Entry>> &entries)
    : path_(std::move(path)), fd_(fd), capacity_(capacity), lost_(lost), sequence_(capacity, 0) {
  std::vector<std::pair<std::uint32_t, Entry>> ordered = entries;
  std::sort(ordered.begin(), ordered.end(),
            [](const auto &a, const auto &b) { return a.second.sequence < b.second.sequence; });
  for (const auto &[index, entry] : ordered) {
    if (index >= capacity_ || sequence_[index] != 0) continue;
    sequence_[index] = entry.sequence;
    used_.emplace(KeyOf(entry.list, entry.bytes), index);
    nextSequence_ = std::max(nextSequence_, entry.sequence + 1);
  }
  for (std::uint32_t i = capacity_; i-- > 0;) {
    if (sequence_[i] == 0) free_.push_back(i);
  }
}

WarningJournal::~WarningJournal() {
  if (fd_ >= 0) ::close(fd_);
}

WarningJournal::Key WarningJournal::KeyOf(JournalList list, const RingRecord &bytes) {
  Key key(1 + bytes.size(), '\0');
  key[0] = static_cast<char>(list);
  std::memcpy(key.data() + 1, bytes.data(), bytes.size());
  return key;
}

bool WarningJournal::WriteEntry(std::uint32_t index, const Entry *entry) {
  const EntryBytes bytes = entry != nullptr ? EncodeEntry(*entry) : EntryBytes{};
  return PWriteAll(fd_, bytes.data(), bytes.size(),
                   static_cast<off_t>(kJournalHeaderSize + kJournalEntrySize * index));
}

bool WarningJournal::WriteHeader() {
  const HeaderBytes header = EncodeHeader(capacity_, lost_);
  return PWriteAll(fd_, header.data(), header.size(), 0) && Flush();
}

bool WarningJournal::Flush() {
  return ::fdatasync(fd_) == 0;
}

bool WarningJournal::Keep(JournalList list, const std::vector<AlarmLogRecord> &records) {
  if (records.empty()) return true;
  std::lock_guard lock(mutex_);
  std::uint64_t lost = 0;
  for (const AlarmLogRecord &record : records) {
    if (free_.empty()) {
      ++lost;
      continue;
    }
    const std::uint32_t index = free_.back();
    const Entry entry{nextSequence_, list, BytesOf(record)};
    if (!WriteEntry(index, &entry)) {
      ++lost;
      continue;
    }
    free_.pop_back();
    ++nextSequence_;
    sequence_[index] = entry.sequence;
    used_.emplace(KeyOf(list, entry.bytes), index);
  }
  if (!Flush()) lost = records.size();
  if (lost == 0) return true;
  lostThisRun_ += lost;
  lost_ += lost;
  qCWarning(lcWarnLog) << lost << "warning records could not be kept in the recovery journal"
                       << path_;
  if (!WriteHeader()) qCWarning(lcWarnLog) << "cannot write the recovery journal" << path_;
  return false;
}

std::int64_t WarningJournal::Take(const Key &key) {
  const auto range = used_.equal_range(key);
  if (range.first == range.second) return -1;
  auto oldest = range.first;
  for (auto it = range.first; it != range.second; ++it) {
    if (sequence_[it->second] < sequence_[oldest->second]) oldest = it;
  }
  const std::uint32_t index = oldest->second;
  used_.erase(oldest);
  return index;
}

void WarningJournal::Release(JournalList list, const std::vector<AlarmLogRecord> &records) {
  if (records.empty()) return;
  std::lock_guard lock(mutex_);
  bool written = false;
  bool failed = false;
  for (const AlarmLogRecord &record : records) {
    const std::int64_t index = Take(KeyOf(list, BytesOf(record)));
    if (index < 0) continue;
    const auto i = static_cast<std::uint32_t>(index);
    // An entry that could not be cleared is read again at the next start, which finds its
    // record in the log or its line in the text copy.
    if (!WriteEntry(i, nullptr)) failed = true;
    sequence_[i] = 0;
    free_.push_back(i);
    written = true;
  }
  if (written && !Flush()) failed = true;
  if (failed) qCWarning(lcWarnLog) << "cannot clear entries of the recovery journal" << path_;
}

void WarningJournal::Replace(JournalList list, const std::vector<AlarmLogRecord> &from,
                             const std::vector<AlarmLogRecord> &to) {
  std::lock_guard lock(mutex_);
  bool written = false;
  bool failed = false;
  for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
    const RingRecord bytes = BytesOf(to[i]);
    const Key oldKey = KeyOf(list, BytesOf(from[i]));
    if (oldKey == KeyOf(list, bytes)) continue;
    const auto range = used_.equal_range(oldKey);
    if (range.first == range.second) continue;
    auto oldest = range.first;
    for (auto it = range.first; it != range.second; ++it) {
      if (sequence_[it->second] < sequence_[oldest->second]) oldest = it;
    }
    const std::uint32_t index = oldest->second;
    const Entry entry{sequence_[index], list, bytes};
    if (!WriteEntry(index, &entry)) failed = true;
    used_.erase(oldest);
    used_.emplace(KeyOf(list, bytes), index);
    written = true;
  }
  if (written && !Flush()) failed = true;
  if (failed) qCWarning(lcWarnLog) << "cannot write the recovery journal" << path_;
}

bool WarningJournal::SetLost(std::uint64_t lost) {
  std::lock_guard lock(mutex_);
  if (lost_ == lost) return true;
  lost_ = lost;
  return WriteHeader();
}

std::vector<WarningJournal::Entry> WarningJournal::Entries(JournalList list) const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> out;
  for (const auto &[key, index] : used_) {
    if (static_cast<JournalList>(key[0]) != list) continue;
    Entry entry{sequence_[index], list, {}};
    std::memcpy(entry.bytes.data(), key.data() + 1, entry.bytes.size());
    out.push_back(entry);
  }
  std::sort(out.begin(), out.end(),
            [](const Entry &a, const Entry &b) { return a.sequence < b.sequence; });
  return out;
}

std::uint64_t WarningJournal::LostThisRun() const {
  std::lock_guard lock(mutex_);
  return lostThisRun_;
}

std::size_t WarningJournal::Held() const {
  std::lock_guard lock(mutex_);
  return used_.size();
}

}  // namespace qz
