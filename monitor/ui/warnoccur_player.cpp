#include "monitor/ui/warnoccur_player.h"

#include "common/clock.h"
#include "common/logcat.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>

#include <algorithm>
#include <cstring>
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

QtSoundPlayer::QtSoundPlayer() : effects_(std::make_unique<SoundEffectPlayer>()) {}

QtSoundPlayer::~QtSoundPlayer() = default;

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
  // Without an output the effect would "play" into nothing.
  if (!HasSoundOutput()) {
    LogFailure(path, QStringLiteral("no sound output"));
    return false;
  }
  const QUrl url = path.startsWith(QLatin1Char(':'))
                       ? QUrl(QStringLiteral("qrc") + path)
                       : QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  effects_->Play(url, [this, path, outcome = std::move(outcome)](bool played) {
    if (played && !HasSoundOutput()) played = false;
    if (played) {
      lastFailure_.clear();
    } else {
      LogFailure(path, QStringLiteral("the sound back end could not load it"));
    }
    if (outcome) outcome(played);
  });
  return true;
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
