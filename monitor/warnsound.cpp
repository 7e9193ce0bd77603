/*
 * Chooses and plays the warning sound, and checks WAV files the player is meant to take.
 * PlayWarningSound reads the profile, swaps a file that SoundFileDistrust objects to for the
 * built-in sound, and hands the play to a SoundPlayer. The installed player is held in one
 * process-wide pointer that SetSoundPlayer swaps. CheckWavFile walks the RIFF chunks in the same
 * order as the player.
 */
#include "monitor/warnsound.h"

#include "common/bytes.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

namespace qz {
namespace {

// Not owned and not guarded: it is set and read as a plain pointer, and it is null until a player
// is installed.
SoundPlayer *g_player = nullptr;

}  // namespace

// Returning the old player lets a caller put it back, as ScopedSoundPlayer does when it leaves its
// scope.
SoundPlayer *SetSoundPlayer(SoundPlayer *player) {
  SoundPlayer *previous = g_player;
  g_player = player;
  return previous;
}

SoundPlayer *GetSoundPlayer() {
  return g_player;
}

WarnSoundSettings ReadWarnSoundSettings() {
  WarnSoundSettings s = ReadProfileWarnSound();
  // Example: a stored interval of 0 reads as 1, and one of 1500 reads as 999.
  s.playInterval = std::clamp(s.playInterval, kMinPlayInterval, kMaxPlayInterval);
  return s;
}

void WriteWarnSoundSettings(const WarnSoundSettings &settings) {
  WriteProfileWarnSound(settings);
}

// An empty path, a resource path (leading ':') or a path that stat cannot reach gives no reason,
// so the player tries it itself. stat follows a symbolic link, so the owner and mode that are
// judged belong to the file the link leads to.
QString SoundFileDistrust(const QString &path) {
  struct stat st {};
  if (path.isEmpty() || path.startsWith(QLatin1Char(':')) ||
      ::stat(QFile::encodeName(path).constData(), &st) != 0)
    return QString();
  // A file of the effective user or of root passes; any other owner is refused before the mode is
  // looked at.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return LoadResString(StrId::kPathOtherOwner);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return LoadResString(StrId::kPathOpenToOthers);
  return QString();
}

QString SoundFileRefusalText(const QString &path, const QString &reason) {
  return FillResText(StrId::kSoundFileRefused, {QDir::toNativeSeparators(path), reason});
}

int PlayWarningSound(SoundPlayer &player, SoundOutcome outcome) {
  const WarnSoundSettings s = ReadWarnSoundSettings();
  if (s.soundOn == 0) return 0;
  bool own = s.specifyFile != 0 && !s.file.isEmpty();
  if (own) {
    if (const QString reason = SoundFileDistrust(s.file); !reason.isEmpty()) {
      // Heard all the same: the built-in sound in its place, and the file named once.
      own = false;
      static std::mutex said;
      static std::set<QString> named;
      bool first = false;
      {
        std::lock_guard<std::mutex> lock(said);
        // The key joins the path and the reason, so the same file is named again if its reason
        // changes. The set lasts the run and is shared by every call, hence the mutex.
        first = named.insert(s.file + QLatin1Char('\n') + reason).second;
      }
      if (first) AppendNotice(SoundFileRefusalText(s.file, reason));
    }
  }
  bool ok = false;
  // With an outcome, the watched calls are used, and they report once how the play ended; without
  // one, the plain calls only say whether it started.
  if (outcome) {
    ok = own ? player.PlayFileWatched(s.file, std::move(outcome))
             : player.PlayBuiltInWatched(std::move(outcome));
  } else {
    ok = own ? player.PlayFile(s.file) : player.PlayBuiltIn();
  }
  return ok ? 1 : -1;
}

namespace {

// Reads `width` bytes at `at`; empty when the file holds fewer.
QByteArray ReadAt(QFile &file, qint64 at, qint64 width) {
  if (!file.seek(at)) return {};
  const QByteArray bytes = file.read(width);
  // A short read also comes back empty, so callers need only one test.
  return bytes.size() == width ? bytes : QByteArray();
}

ByteView View(const QByteArray &bytes) {
  return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

constexpr qint64 kChunkHeader = 8;
constexpr qint64 kRiffHeader = 12;
constexpr std::uint16_t kPcm = 1;
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;
constexpr std::uint16_t kMaxChannels = 8;

// The "fmt " chunk's body: PCM with a sample size, rate and channel count the player plays.
bool PlayableFormat(ByteView body) {
  const auto format = ReadLe16(body, 0);
  const auto channels = ReadLe16(body, 2);
  const auto rate = ReadLe32(body, 4);
  const auto blockAlign = ReadLe16(body, 12);
  const auto bits = ReadLe16(body, 14);
  if (!format || !channels || !rate || !blockAlign || !bits) return false;
  if (*format != kPcm) return false;
  if (*bits != 8 && *bits != 16 && *bits != 24 && *bits != 32) return false;
  if (*channels == 0 || *channels > kMaxChannels) return false;
  if (*rate < kMinRate || *rate > kMaxRate) return false;
  // Example: 2 channels of 16 bits need a block align of 2 × 2 = 4, and an 8-bit mono file needs
  // 1.
  return *blockAlign == *channels * (*bits / 8);
}

}  // namespace

WavProblem CheckWavFile(const QString &path) {
  QFile file(path);
  if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
    return WavProblem::kUnreadable;
  }
  const qint64 size = file.size();
  if (size > kMaxWavFileBytes) return WavProblem::kTooLarge;
  const QByteArray riff = ReadAt(file, 0, kRiffHeader);
  // The size field counts from byte 8. A 44-byte file whose field holds 36 passes, since 8 + 36 =
  // 44; a field of 40 makes it cut short.
  if (riff.isEmpty() || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") {
    return WavProblem::kNotWav;
  }
  // The player waits for as many bytes as the RIFF header names.
  if (kChunkHeader + *ReadLe32(View(riff), 4) > size) return WavProblem::kCutShort;

  // The player takes the first format chunk and then the first data chunk after it, skipping
  // any other chunk (and a data chunk before the format).
  bool haveFormat = false;
  qint64 at = kRiffHeader;
  // The loop ends when fewer than 8 bytes remain, so trailing bytes too short for a chunk header
  // are ignored.
  while (at + kChunkHeader <= size) {
    const QByteArray header = ReadAt(file, at, kChunkHeader);
    if (header.isEmpty()) return WavProblem::kUnreadable;
    const QByteArray id = header.left(4);
    const qint64 length = *ReadLe32(View(header), 4);
    const qint64 body = at + kChunkHeader;
    if (id == "fmt " && !haveFormat) {
      if (body + length > size) return WavProblem::kCutShort;
      // The length is checked against the file size first, so a format chunk of 16 bytes or more
      // always has its 16 bytes there to read.
      if (length < 16 || !PlayableFormat(View(ReadAt(file, body, 16)))) return WavProblem::kFormat;
      haveFormat = true;
    } else if (id == "data" && haveFormat) {
      if (length == 0) return WavProblem::kNoData;
      return body + length > size ? WavProblem::kCutShort : WavProblem::kNone;
    } else if (body + length > size) {
      return WavProblem::kCutShort;
    }
    // Chunks of an odd length are followed by a pad byte.
    at = body + length + (length & 1);
  }
  // The bytes ran out before a data chunk: kNoData when a format chunk was seen, kNotWav when none
  // was.
  return haveFormat ? WavProblem::kNoData : WavProblem::kNotWav;
}

const char *WavProblemText(WavProblem problem) {
  switch (problem) {
    case WavProblem::kNone:
      return "a WAV file the player takes";
    case WavProblem::kUnreadable:
      return "no file, or one that cannot be read";
    case WavProblem::kNotWav:
      return "not a WAV file";
    case WavProblem::kFormat:
      return "a WAV format the player cannot play (uncompressed PCM of 8 to 32 bits only)";
    case WavProblem::kNoData:
      return "no sound data";
    case WavProblem::kCutShort:
      return "cut short";
    case WavProblem::kTooLarge:
      return "too large for a warning sound";
  }
  // Reached only for a value outside the named cases.
  return "";
}

}  // namespace qz
