#include "monitor/warnsound.h"

#include "common/profile.h"

#include <algorithm>

namespace qz {
namespace {

SoundPlayer *g_player = nullptr;

}  // namespace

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
  s.playInterval = std::clamp(s.playInterval, kMinPlayInterval, kMaxPlayInterval);
  return s;
}

void WriteWarnSoundSettings(const WarnSoundSettings &settings) {
  WriteProfileWarnSound(settings);
}

int PlayWarningSound(SoundPlayer &player) {
  const WarnSoundSettings s = ReadWarnSoundSettings();
  if (s.soundOn == 0) return 0;
  const bool ok =
      (s.specifyFile != 0 && !s.file.isEmpty()) ? player.PlayFile(s.file) : player.PlayBuiltIn();
  return ok ? 1 : -1;
}

}  // namespace qz
