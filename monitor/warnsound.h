#pragma once
// The warning sound: its settings, the sound-player seam and the play of the warning sound.

#include "common/profile.h"

#include <QString>

#include <functional>
#include <vector>

namespace qz {

// Plays a sound asynchronously; a new play stops the one that is playing.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // A WAV file by path. False when it cannot be played.
  virtual bool PlayFile(const QString &path) = 0;
  // The program's built-in warning sound.
  virtual bool PlayBuiltIn() = 0;
  // PlayFile, and when the play was started (true) but fails afterwards, such as a file that
  // exists but turns out not to be a sound the player can decode, `failed` is called once. A
  // later play forgets it.
  virtual bool PlayFileWatched(const QString &path, std::function<void()> failed) {
    (void)failed;
    return PlayFile(path);
  }
  // PlayBuiltIn, with a later failure reported as for PlayFileWatched.
  virtual bool PlayBuiltInWatched(std::function<void()> failed) {
    (void)failed;
    return PlayBuiltIn();
  }
};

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

// Plays the warning sound by the profile: nothing (0) when the sound is off; the own file when
// it is chosen and its path is not empty; else the built-in sound. 1 when the player started,
// -1 when it failed.
int PlayWarningSound(SoundPlayer &player);

}  // namespace qz
