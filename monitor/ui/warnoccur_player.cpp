#include "monitor/ui/warnoccur_player.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

// Outside the namespace, as the resource initialiser requires.
static void InitSoundResources() {
  Q_INIT_RESOURCE(sounds);
}

namespace qz {

QtSoundPlayer::QtSoundPlayer() : effect_(std::make_unique<QSoundEffect>()) {
  QObject::connect(effect_.get(), &QSoundEffect::statusChanged, effect_.get(), [this] {
    if (effect_->status() != QSoundEffect::Error || !failed_) return;
    const std::function<void()> failed = std::move(failed_);
    failed_ = nullptr;
    failed();
  });
}

QtSoundPlayer::~QtSoundPlayer() = default;

bool QtSoundPlayer::Play(const QString &localPath, const QString &source) {
  failed_ = nullptr;
  const QFileInfo info(localPath);
  if (!info.isFile() || !info.isReadable()) return false;
  effect_->stop();
  const QUrl url = source.startsWith(QLatin1Char(':'))
                       ? QUrl(QStringLiteral("qrc") + source)
                       : QUrl::fromLocalFile(info.absoluteFilePath());
  if (effect_->source() != url) effect_->setSource(url);
  effect_->play();
  return effect_->status() != QSoundEffect::Error;
}

bool QtSoundPlayer::PlayFile(const QString &path) {
  return Play(path, path);
}

bool QtSoundPlayer::PlayFileWatched(const QString &path, std::function<void()> failed) {
  if (!Play(path, path)) return false;
  if (effect_->status() == QSoundEffect::Loading) failed_ = std::move(failed);
  return true;
}

bool QtSoundPlayer::PlayBuiltIn() {
  const QString path = BuiltInWarningSoundPath();
  return Play(path, path);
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
