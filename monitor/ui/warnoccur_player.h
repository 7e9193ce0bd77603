#pragma once
// The real warning-sound player (QSoundEffect) and the player the windows use.

#include "monitor/warnsound.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

class QSoundEffect;
class QTimer;

namespace qz {

// Plays sounds by URL with QSoundEffect and never waits on its back end.
//
// The back end loads every sound on one thread, shared by the whole process, and whoever lets go
// of a sound (a new source for an effect, an effect deleted) waits until that thread has loaded
// every sound it is loading: for ever when one never finishes, as a file cut short does. So an
// effect is given one source only (a new one is made for another), and an effect no longer used
// is kept, stopped, until no effect of the process is loading; only then is it deleted. A sound
// that has not loaded within kSoundLoadLimitMs on the steady clock counts as failed and its
// effect is put aside the same way; that sound fails at once from then on (the back end keeps it
// loading, and another effect would wait as long). The URL is taken as it is: QtSoundPlayer
// checks the file first.
class SoundEffectPlayer : public QObject {
  Q_OBJECT

 public:
  explicit SoundEffectPlayer(QObject *parent = nullptr);
  // Its effect is put aside with the others.
  ~SoundEffectPlayer() override;

  // Plays `url` (again, when it is the one played last and loaded). `outcome`, when set, is
  // called once, never from within this call: true when the sound plays, false when the back
  // end could not load it or has not loaded it in time. A new play replaces the outcome of the
  // one before.
  void Play(const QUrl &url, SoundOutcome outcome);

  // Effects put aside in the whole process and not yet deleted, and all effects not deleted.
  static int PutAsideCount();
  static int EffectCount();
  // Whether an effect of the process is loading its sound.
  static bool AnyLoading();

 private:
  // A look at the effect while a play waits for its outcome: loaded, failed, or not loaded
  // within its limit (the effect is put aside, the play has failed). Here and at each play, the
  // effects put aside are deleted once nothing loads.
  void OnTick();
  void Report(bool played);

  QSoundEffect *effect_ = nullptr;
  // When the effect's sound began to load, on the steady clock.
  std::int64_t loadStartMs_ = 0;
  SoundOutcome outcome_;
  QTimer *tick_ = nullptr;
};

class SoundThread;

// The program's player: a file is played only once it has been found to be a WAV file the back
// end takes (CheckWavFile), else it fails at once. Everything that talks to the sound server
// (the question of which output to use, loading and playing) runs on a thread of the player's
// own, so that a server that never answers holds up nothing of the caller's thread. A play that
// has not begun within kSoundLoadLimitMs of its call on the steady clock (the output's question
// included) counts as failed; while the server has not answered, a new play fails at once. A
// machine without a sound output fails the play once the thread has found that. Each failure is
// logged once (qz.monitor.sound) until a play succeeds; a server that does not answer is also
// named once in the message window.
class QtSoundPlayer : public SoundPlayer {
 public:
  QtSoundPlayer();
  // Ends the thread, waiting for it a second at most: one that the server holds is left.
  ~QtSoundPlayer() override;
  bool PlayFile(const QString &path) override;
  bool PlayBuiltIn() override;
  bool PlayFileWatched(const QString &path, SoundOutcome outcome) override;
  bool PlayBuiltInWatched(SoundOutcome outcome) override;

 private:
  bool Play(const QString &path, SoundOutcome outcome);
  void LogFailure(const QString &path, const QString &why);
  // The thread's answer to play `id` (false: with `why`), or the limit passed first.
  void Answered(std::uint64_t id, bool played, const QString &why);
  void LimitPassed(std::uint64_t id);

  SoundThread *thread_ = nullptr;
  std::unique_ptr<QObject> guard_;  // the limits' timers go with it
  struct Answers;
  std::unique_ptr<Answers> answers_;  // the sound thread's answers, received on this thread
  QString lastFailure_;
  // The play under way: its number, path, outcome and start on the steady clock (0: none).
  std::uint64_t nextId_ = 1;
  std::uint64_t playing_ = 0;
  QString playingPath_;
  SoundOutcome playingOutcome_;
  std::int64_t playingSinceMs_ = 0;
  // A play the thread has not answered (the server may hold it): its number and start.
  std::uint64_t unanswered_ = 0;
  std::int64_t unansweredSinceMs_ = 0;
  bool serverNamed_ = false;
};

// Whether the machine has a sound output to play on.
bool HasSoundOutput();

// The installed player (tests), else the program's one QtSoundPlayer.
SoundPlayer &WarningSoundPlayer();

// The path of the built-in sound in the program's resources.
QString BuiltInWarningSoundPath();

// The sound back end's own lines (Qt Multimedia's, such as "PulseAudioService:
// pa_context_connect() failed" on a machine without a sound server) are written as debug lines of
// qz.monitor.sound: off unless QT_LOGGING_RULES asks for them ("qz.monitor.sound.debug=true").
// Done once, before the back end is first used.
void RouteSoundBackEndLines();

}  // namespace qz
