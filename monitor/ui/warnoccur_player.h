#pragma once
// The real warning-sound player (QSoundEffect) and the player the windows use.

#include "monitor/warnsound.h"

#include <functional>
#include <memory>

class QSoundEffect;

namespace qz {

// Plays WAV files and the built-in sound (the resource ":/sounds/warning.wav") with one
// QSoundEffect; a new play stops the one that is playing. A file that cannot be read fails at
// once; one that the back end cannot decode fails while it loads, which only PlayFileWatched
// reports.
class QtSoundPlayer : public SoundPlayer {
 public:
  QtSoundPlayer();
  ~QtSoundPlayer() override;
  bool PlayFile(const QString &path) override;
  bool PlayBuiltIn() override;
  // A file that loads but cannot be decoded fails once its status says so.
  bool PlayFileWatched(const QString &path, std::function<void()> failed) override;

 private:
  bool Play(const QString &localPath, const QString &source);
  std::unique_ptr<QSoundEffect> effect_;
  // Called when the play that is loading ends in an error.
  std::function<void()> failed_;
};

// The installed player (tests), else the program's one QtSoundPlayer.
SoundPlayer &WarningSoundPlayer();

// The path of the built-in sound in the program's resources.
QString BuiltInWarningSoundPath();

}  // namespace qz
