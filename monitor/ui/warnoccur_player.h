#pragma once
// The real warning-sound player (QSoundEffect) and the player the windows use.

#include "monitor/warnsound.h"

#include <functional>
#include <memory>

class QSoundEffect;

namespace qz {

// Plays WAV files and the built-in sound (the resource ":/sounds/warning.wav") with one
// QSoundEffect; a new play stops the one that is playing. A file that cannot be read, and any
// sound on a machine without a sound output, fail at once; a file that the back end cannot
// decode fails while it loads, which only the watched plays report.
class QtSoundPlayer : public SoundPlayer {
 public:
  QtSoundPlayer();
  ~QtSoundPlayer() override;
  bool PlayFile(const QString &path) override;
  bool PlayBuiltIn() override;
  bool PlayFileWatched(const QString &path, std::function<void()> failed) override;
  bool PlayBuiltInWatched(std::function<void()> failed) override;

 private:
  bool Play(const QString &path, std::function<void()> failed);
  void OnStatusChanged();
  std::unique_ptr<QSoundEffect> effect_;
  // Called when the play that is loading ends in an error or finds no sound output.
  std::function<void()> failed_;
};

// Whether the machine has a sound output to play on.
bool HasSoundOutput();

// The installed player (tests), else the program's one QtSoundPlayer.
SoundPlayer &WarningSoundPlayer();

// The path of the built-in sound in the program's resources.
QString BuiltInWarningSoundPath();

}  // namespace qz
