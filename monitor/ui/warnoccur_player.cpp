#include "monitor/ui/warnoccur_player.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

// Outside the namespace, as the resource initialiser requires.
static void InitSoundResources() {
  Q_INIT_RESOURCE(sounds);
}

namespace qz {

QtSoundPlayer::QtSoundPlayer() : effect_(std::make_unique<QSoundEffect>()) {
  QObject::connect(effect_.get(), &QSoundEffect::statusChanged, effect_.get(),
                   [this] { OnStatusChanged(); });
}

QtSoundPlayer::~QtSoundPlayer() = default;

bool HasSoundOutput() {
  return !QMediaDevices::defaultAudioOutput().isNull();
}

void QtSoundPlayer::OnStatusChanged() {
  const QSoundEffect::Status status = effect_->status();
  if (!failed_ || (status != QSoundEffect::Error && status != QSoundEffect::Ready)) return;
  const std::function<void()> failed = std::move(failed_);
  failed_ = nullptr;
  if (status == QSoundEffect::Ready && HasSoundOutput()) return;
  // Without an output the effect would "play" into nothing.
  effect_->stop();
  failed();
}

bool QtSoundPlayer::Play(const QString &path, std::function<void()> failed) {
  failed_ = nullptr;
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable()) return false;
  effect_->stop();
  const QUrl url = path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path)
                                                     : QUrl::fromLocalFile(info.absoluteFilePath());
  if (effect_->source() != url) effect_->setSource(url);
  switch (effect_->status()) {
    case QSoundEffect::Error:
      return false;
    case QSoundEffect::Ready:
      if (!HasSoundOutput()) return false;
      break;
    default:
      // Still loading (decoded on a thread of the back end): the outcome comes with its status.
      failed_ = std::move(failed);
      break;
  }
  effect_->play();
  return true;
}

bool QtSoundPlayer::PlayFile(const QString &path) {
  return Play(path, nullptr);
}

bool QtSoundPlayer::PlayFileWatched(const QString &path, std::function<void()> failed) {
  return Play(path, std::move(failed));
}

bool QtSoundPlayer::PlayBuiltIn() {
  return Play(BuiltInWarningSoundPath(), nullptr);
}

bool QtSoundPlayer::PlayBuiltInWatched(std::function<void()> failed) {
  return Play(BuiltInWarningSoundPath(), std::move(failed));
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
