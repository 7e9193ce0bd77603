#include "monitor/ui/warnoccur_player.h"

#include "common/clock.h"
#include "common/logcat.h"
#include "common/notice.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// Outside the namespace, as the resource initialiser requires.
static void InitSoundResources() {
  Q_INIT_RESOURCE(sounds);
}

namespace qz {
namespace {

// How often a play that waits for its sound to load looks at the clock.
constexpr int kTickMs = 100;

// Every effect the players of the process have made and not deleted, and those of them put
// aside. The back end's loading is process-wide, so is the rule of when an effect may go. Never
// destroyed: an effect whose sound never loads stays until the process ends.
std::vector<QSoundEffect *> &LiveEffects() {
  static auto *effects = new std::vector<QSoundEffect *>;
  return *effects;
}
std::vector<QSoundEffect *> &PutAside() {
  static auto *effects = new std::vector<QSoundEffect *>;
  return *effects;
}
// Sounds that never loaded in time: the back end keeps each loading for the rest of the process,
// and any effect given one would wait as long.
std::vector<QUrl> &NeverLoaded() {
  static auto *urls = new std::vector<QUrl>;
  return *urls;
}

// Deletes the effects put aside, when no effect is loading: deleting one then does not wait.
void DeletePutAside() {
  if (SoundEffectPlayer::AnyLoading()) return;
  std::vector<QSoundEffect *> effects = std::exchange(PutAside(), {});
  for (QSoundEffect *effect : effects) {
    std::erase(LiveEffects(), effect);
    delete effect;
  }
}

void PutEffectAside(QSoundEffect *effect) {
  if (effect == nullptr) return;
  QObject::disconnect(effect, nullptr, nullptr, nullptr);
  effect->stop();
  PutAside().push_back(effect);
}

QtMessageHandler g_nextHandler = nullptr;

// A line of Qt Multimedia: its own categories, or the plain warnings of its audio back ends.
bool IsSoundBackEndLine(const QMessageLogContext &context, const QString &text) {
  const char *category = context.category != nullptr ? context.category : "default";
  if (std::strncmp(category, "qt.multimedia", 13) == 0) return true;
  if (std::strcmp(category, "default") != 0) return false;
  static const char *const kPrefixes[] = {
      "PulseAudio", "QPulseAudio",  "pulseaudio",   "QSoundEffect", "QSampleCache",
      "QAudioSink", "QAudioSource", "QAudioOutput", "QAudioDevice", "No audio device detected"};
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&text](const char *prefix) {
    return text.startsWith(QLatin1String(prefix));
  });
}

void RouteLine(QtMsgType type, const QMessageLogContext &context, const QString &text) {
  if (IsSoundBackEndLine(context, text)) {
    if (!lcSound().isDebugEnabled() || g_nextHandler == nullptr) return;
    const QMessageLogContext routed(context.file, context.line, context.function,
                                    lcSound().categoryName());
    g_nextHandler(QtDebugMsg, routed, text);
    return;
  }
  if (g_nextHandler != nullptr) g_nextHandler(type, context, text);
}

}  // namespace

void RouteSoundBackEndLines() {
  static const bool installed = [] {
    g_nextHandler = qInstallMessageHandler(RouteLine);
    return true;
  }();
  (void)installed;
}

bool HasSoundOutput() {
  RouteSoundBackEndLines();
  return !QMediaDevices::defaultAudioOutput().isNull();
}

SoundEffectPlayer::SoundEffectPlayer(QObject *parent) : QObject(parent) {
  RouteSoundBackEndLines();
  tick_ = new QTimer(this);
  tick_->setInterval(kTickMs);
  connect(tick_, &QTimer::timeout, this, &SoundEffectPlayer::OnTick);
}

SoundEffectPlayer::~SoundEffectPlayer() {
  PutEffectAside(std::exchange(effect_, nullptr));
  DeletePutAside();
}

int SoundEffectPlayer::PutAsideCount() {
  return static_cast<int>(PutAside().size());
}

int SoundEffectPlayer::EffectCount() {
  return static_cast<int>(LiveEffects().size());
}

bool SoundEffectPlayer::AnyLoading() {
  return std::any_of(LiveEffects().begin(), LiveEffects().end(), [](const QSoundEffect *effect) {
    return effect->status() == QSoundEffect::Loading;
  });
}

void SoundEffectPlayer::Play(const QUrl &url, SoundOutcome outcome) {
  outcome_ = std::move(outcome);
  if (std::find(NeverLoaded().begin(), NeverLoaded().end(), url) != NeverLoaded().end()) {
    // Fails at the next look, without an effect.
    PutEffectAside(std::exchange(effect_, nullptr));
  } else if (effect_ != nullptr && effect_->source() == url &&
             effect_->status() != QSoundEffect::Error) {
    // Loaded, or still loading since loadStartMs_: played once it has loaded.
    effect_->stop();
    effect_->play();
  } else {
    // Never a second source for one effect: letting go of its sound could wait.
    PutEffectAside(std::exchange(effect_, nullptr));
    effect_ = new QSoundEffect;
    LiveEffects().push_back(effect_);
    loadStartMs_ = SteadyMilliseconds();
    effect_->setSource(url);
    effect_->play();
  }
  DeletePutAside();
  // The outcome comes with the next look at the effect, never from within this call.
  if (outcome_ && !tick_->isActive()) tick_->start();
}

void SoundEffectPlayer::OnTick() {
  if (effect_ == nullptr && outcome_) {
    Report(false);
  } else if (effect_ != nullptr && outcome_) {
    switch (effect_->status()) {
      case QSoundEffect::Ready:
        Report(true);
        break;
      case QSoundEffect::Loading:
        if (SteadyMilliseconds() - loadStartMs_ >= kSoundLoadLimitMs) {
          qCWarning(lcSound) << "the sound back end has not loaded" << effect_->source().toString()
                             << "in" << kSoundLoadLimitMs << "ms: the play counts as failed";
          NeverLoaded().push_back(effect_->source());
          PutEffectAside(std::exchange(effect_, nullptr));
          Report(false);
        }
        break;
      default:  // an error of the back end
        Report(false);
        break;
    }
  }
  DeletePutAside();
  if (!outcome_) tick_->stop();
}

void SoundEffectPlayer::Report(bool played) {
  if (SoundOutcome outcome = std::exchange(outcome_, nullptr)) outcome(played);
}

namespace {

// Hands work from one thread to the loop of another: the work waits in a list under a lock, and
// an event without anything in it wakes the receiver, which takes the list under the same lock
// (so the threads' order is the lock's, seen by the thread sanitizer too). Work posted to a
// receiver that has gone is dropped.
class Mailbox {
 public:
  void Post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return;
    work_.push_back(std::move(work));
    auto *wake = new QEvent(WakeType());
    // Released here, acquired by the receiver before it looks at the event: the order Qt's own
    // queue gives, made visible to the thread sanitizer.
    posted_.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(receiver_, wake);
  }
  // On the receiver's thread, before it looks at a wake-up event.
  void Acquire() const { (void)posted_.load(std::memory_order_acquire); }
  // On the receiver's thread: the work posted so far, run in order.
  void RunPosted() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(work_);
    }
    for (std::function<void()> &w : work) w();
  }
  void SetReceiver(QObject *receiver) {
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
    if (receiver == nullptr) work_.clear();
  }
  static QEvent::Type WakeType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }

 private:
  std::mutex mutex_;
  QObject *receiver_ = nullptr;
  std::deque<std::function<void()>> work_;
  std::atomic<std::uint64_t> posted_{0};
};

// A receiver of a mailbox: runs its work when woken.
class MailboxReceiver : public QObject {
 public:
  explicit MailboxReceiver(std::shared_ptr<Mailbox> box) : box_(std::move(box)) {}
  bool event(QEvent *event) override {
    box_->Acquire();
    if (event->type() != Mailbox::WakeType()) return QObject::event(event);
    box_->RunPosted();
    return true;
  }

 private:
  std::shared_ptr<Mailbox> box_;
};

constexpr unsigned long kThreadEndWaitMs = 1000;

}  // namespace

// The thread that talks to the sound server: its own event loop, with the effects' player
// living there. Plays are handed over one at a time; each answer goes back to the player's
// thread.
class SoundThread : public QThread {
 public:
  SoundThread() : box_(std::make_shared<Mailbox>()), home_(box_) {
    setObjectName(QStringLiteral("qz sound"));
    home_.moveToThread(this);
    box_->SetReceiver(&home_);
    start();
    // The player is made on the thread, and its effects with it.
    box_->Post([this] { effects_ = new SoundEffectPlayer; });
  }

  // On the sound thread: asks for the output, then plays; `answer` is called there, once.
  void Request(const QUrl &url, std::function<void(bool, QString)> answer) {
    box_->Post([this, url, answer = std::move(answer)] {
      if (!HasSoundOutput()) {
        answer(false, QStringLiteral("no sound output"));
        return;
      }
      effects_->Play(url, [answer](bool played) {
        answer(played, played ? QString() : QStringLiteral("the sound back end could not load it"));
      });
    });
  }

  // Ends the loop after the effects' player is gone; false when the thread did not end within
  // `waitMs` (a server holds it). The loop's object stays with the thread that ran it.
  bool Finish(unsigned long waitMs) {
    box_->Post([this] {
      delete std::exchange(effects_, nullptr);
      quit();
    });
    return wait(waitMs);
  }

 private:
  std::shared_ptr<Mailbox> box_;
  MailboxReceiver home_;
  SoundEffectPlayer *effects_ = nullptr;  // on the thread
};

// The answers of the sound thread, for the player's thread.
struct QtSoundPlayer::Answers {
  std::shared_ptr<Mailbox> box = std::make_shared<Mailbox>();
  MailboxReceiver receiver{box};
};

QtSoundPlayer::QtSoundPlayer()
    : guard_(std::make_unique<QObject>()), answers_(std::make_unique<Answers>()) {
  answers_->box->SetReceiver(&answers_->receiver);
}

QtSoundPlayer::~QtSoundPlayer() {
  // Answers that come later are dropped.
  answers_->box->SetReceiver(nullptr);
  guard_.reset();
  if (thread_ != nullptr && thread_->Finish(kThreadEndWaitMs)) {
    delete thread_;
  } else if (thread_ != nullptr) {
    // Held by the sound server: left to the end of the process.
    qCWarning(lcSound) << "the sound server holds the sound thread; it is left as it is";
  }
  thread_ = nullptr;
}

void QtSoundPlayer::LogFailure(const QString &path, const QString &why) {
  const QString failure = path + QLatin1Char('\n') + why;
  if (failure == lastFailure_) return;
  lastFailure_ = failure;
  qCWarning(lcSound).noquote() << "the warning sound" << path << "cannot be played:" << why;
}

bool QtSoundPlayer::Play(const QString &path, SoundOutcome outcome) {
  const WavProblem problem = CheckWavFile(path);
  if (problem != WavProblem::kNone) {
    LogFailure(path, QLatin1String(WavProblemText(problem)));
    return false;
  }
  // A play the server has not answered within the limit: it may never; the next ones fail at
  // once until it answers.
  if (unanswered_ != 0 && SteadyMilliseconds() - unansweredSinceMs_ >= kSoundLoadLimitMs) {
    LogFailure(path, QStringLiteral("the sound server does not answer"));
    return false;
  }
  if (thread_ == nullptr) {
    RouteSoundBackEndLines();
    thread_ = new SoundThread;
  }
  // A new play replaces the outcome of the one before.
  playing_ = nextId_++;
  playingPath_ = path;
  playingOutcome_ = std::move(outcome);
  playingSinceMs_ = SteadyMilliseconds();
  if (unanswered_ == 0) {
    unanswered_ = playing_;
    unansweredSinceMs_ = playingSinceMs_;
  }
  const QUrl url = path.startsWith(QLatin1Char(':'))
                       ? QUrl(QStringLiteral("qrc") + path)
                       : QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  const std::uint64_t id = playing_;
  // The answer comes back to this thread; a player gone by then drops it.
  std::shared_ptr<Mailbox> answers = answers_->box;
  thread_->Request(url, [this, answers, id](bool played, QString why) {
    answers->Post([this, id, played, why = std::move(why)] { Answered(id, played, why); });
  });
  // The limit on the steady clock, looked at on this thread.
  auto *limit = new QTimer(guard_.get());
  limit->setInterval(kTickMs);
  QObject::connect(limit, &QTimer::timeout, guard_.get(), [this, id, limit] {
    if (id != playing_) {
      limit->deleteLater();
      return;
    }
    if (SteadyMilliseconds() - playingSinceMs_ < kSoundLoadLimitMs) return;
    limit->deleteLater();
    LimitPassed(id);
  });
  limit->start();
  return true;
}

void QtSoundPlayer::Answered(std::uint64_t id, bool played, const QString &why) {
  // Every answer shows the server is there again.
  if (id >= unanswered_) unanswered_ = 0;
  if (id != playing_) return;
  playing_ = 0;
  const QString path = std::exchange(playingPath_, QString());
  SoundOutcome outcome = std::exchange(playingOutcome_, nullptr);
  if (played) {
    lastFailure_.clear();
    serverNamed_ = false;
  } else {
    LogFailure(path, why);
  }
  if (outcome) outcome(played);
}

void QtSoundPlayer::LimitPassed(std::uint64_t id) {
  if (id != playing_) return;
  playing_ = 0;
  const QString path = std::exchange(playingPath_, QString());
  SoundOutcome outcome = std::exchange(playingOutcome_, nullptr);
  if (unanswered_ != 0 && unanswered_ <= id) {
    LogFailure(path,
               QStringLiteral("the sound server has not answered in %1 ms").arg(kSoundLoadLimitMs));
    if (!serverNamed_) {
      serverNamed_ = true;
      AppendNotice(
          FillResText(StrId::kSoundServerNoAnswer, {QString::number(kSoundLoadLimitMs / 1000)}));
    }
  } else {
    LogFailure(path,
               QStringLiteral("the sound has not begun to play in %1 ms").arg(kSoundLoadLimitMs));
  }
  if (outcome) outcome(false);
}

bool QtSoundPlayer::PlayFile(const QString &path) {
  return Play(path, nullptr);
}

bool QtSoundPlayer::PlayFileWatched(const QString &path, SoundOutcome outcome) {
  return Play(path, std::move(outcome));
}

bool QtSoundPlayer::PlayBuiltIn() {
  return Play(BuiltInWarningSoundPath(), nullptr);
}

bool QtSoundPlayer::PlayBuiltInWatched(SoundOutcome outcome) {
  return Play(BuiltInWarningSoundPath(), std::move(outcome));
}

QString BuiltInWarningSoundPath() {
  static const bool initialised = (InitSoundResources(), true);
  (void)initialised;
  return QStringLiteral(":/sounds/warning.wav");
}

SoundPlayer &WarningSoundPlayer() {
  if (SoundPlayer *installed = GetSoundPlayer()) return *installed;
  // Made on first use and ended with the application object, before the multimedia back end.
  static QtSoundPlayer *player = nullptr;
  if (player == nullptr) {
    player = new QtSoundPlayer;
    if (QCoreApplication::instance() != nullptr) {
      QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
        delete player;
        player = nullptr;
      });
    }
  }
  return *player;
}

}  // namespace qz
