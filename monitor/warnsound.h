#pragma once
// The warning sound: its settings, the sound-player seam and the play of the warning sound.

#include "common/profile.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace qz {

// How a play that has started ends: `played` true once the sound is heard, false when it turns
// out that it cannot be.
using SoundOutcome = std::function<void(bool played)>;

// Plays a sound asynchronously; a new play stops the one that is playing.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // A WAV file by path. False when it cannot be played.
  virtual bool PlayFile(const QString &path) = 0;
  // The program's built-in warning sound.
  virtual bool PlayBuiltIn() = 0;
  // PlayFile, and when the play was started (true), `outcome` (when set) is called once with how
  // it ended: at once by a player that knows at once, later by one that first loads the sound,
  // and by the real player at the latest kSoundLoadLimitMs after the start on the steady clock.
  // A later play replaces the outcome of the one before, which is then never called.
  virtual bool PlayFileWatched(const QString &path, SoundOutcome outcome) {
    const bool started = PlayFile(path);
    if (started && outcome) outcome(true);
    return started;
  }
  // PlayBuiltIn, with its outcome as for PlayFileWatched.
  virtual bool PlayBuiltInWatched(SoundOutcome outcome) {
    const bool started = PlayBuiltIn();
    if (started && outcome) outcome(true);
    return started;
  }
};

// The longest a play waits for its sound to load before it counts as failed.
constexpr std::int64_t kSoundLoadLimitMs = 5000;

// What keeps a file from being a WAV file the sound player can take: the player loads only
// uncompressed PCM (8, 16, 24 or 32 bits), and a file cut short or without sound data can leave
// it loading for ever.
enum class WavProblem {
  kNone,
  kUnreadable,  // no file, or one that cannot be read
  kNotWav,      // no RIFF/WAVE header
  kFormat,      // a format chunk the player cannot play (compressed, odd sizes or rates)
  kNoData,      // no sound data after the format chunk, or none at all
  kCutShort,    // a chunk or the RIFF header claims more bytes than the file holds
  kTooLarge,    // more than kMaxWavFileBytes, more than a warning sound needs to be
};

constexpr std::int64_t kMaxWavFileBytes = 32 * 1024 * 1024;

// Reads the headers of the WAV file at `path` (a resource path too) and says what keeps the
// player from taking it; kNone when nothing does.
WavProblem CheckWavFile(const QString &path);
// A short English description for the log.
const char *WavProblemText(WavProblem problem);

// Installs `player` (not owned; null removes it) and returns the one before. Without one the
// windows use the real player of the widget library.
SoundPlayer *SetSoundPlayer(SoundPlayer *player);
SoundPlayer *GetSoundPlayer();

class ScopedSoundPlayer {
 public:
  explicit ScopedSoundPlayer(SoundPlayer *player) : previous_(SetSoundPlayer(player)) {}
  ~ScopedSoundPlayer() { SetSoundPlayer(previous_); }
  ScopedSoundPlayer(const ScopedSoundPlayer &) = delete;
  ScopedSoundPlayer &operator=(const ScopedSoundPlayer &) = delete;

 private:
  SoundPlayer *previous_;
};

// Keeps every play; answers with `result`.
class RecordingSoundPlayer : public SoundPlayer {
 public:
  struct Play {
    bool builtIn = false;
    QString path;
  };
  bool PlayFile(const QString &path) override {
    plays.push_back({false, path});
    return result;
  }
  bool PlayBuiltIn() override {
    plays.push_back({true, QString()});
    return result;
  }

  std::vector<Play> plays;
  bool result = true;
};

constexpr int kMinPlayInterval = 1;
constexpr int kMaxPlayInterval = 999;

// Reads the settings; an interval outside 1..999 is held to that range.
WarnSoundSettings ReadWarnSoundSettings();
void WriteWarnSoundSettings(const WarnSoundSettings &settings);

// Why a chosen sound file is not played: it belongs to another ordinary user, or the group or
// others may write into it (either could make the warning silent); the system's sounds, owned by
// root, are played. The reason in the string table's words; empty when nothing speaks against
// the file (one that cannot be looked at is left to the player, which says why it fails).
QString SoundFileDistrust(const QString &path);
// The message-window text naming such a file.
QString SoundFileRefusalText(const QString &path, const QString &reason);

// Plays the warning sound by the profile: nothing (0) when the sound is off; the own file when
// it is chosen and its path is not empty; else the built-in sound. A chosen file that is not
// played (SoundFileDistrust) is named in the message window once in the run, and the built-in
// sound plays in its place. 1 when the player started, -1 when it failed. A play that started
// reports how it ended to `outcome`, when given.
int PlayWarningSound(SoundPlayer &player, SoundOutcome outcome = {});

}  // namespace qz
