/*
 * Switches the sound device layer on and off through a shared flag in CDsoundPlay, and creates and
 * destroys the players that output decoded sound.
 */
#include "sound/audioplay.h"

#include <new>

#include "ZQPlayer.h"
#include "core/player_log.h"
#include "platform/sound.h"

uint32_t Audio_Init() {
  if (!plat::SndInit()) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, DirectSoundCreate8 failed(retcode:%d)", -1);
    return PLAYER_ERR_SOUND_DEVICE;
  }
  CDsoundPlay::sm_gpDSound = true;
  return 0;
}

void Audio_Release() { CDsoundPlay::sm_gpDSound = false; }

CDsoundPlay* Audio_CreatePlayDec(const AUDIO_PCM_FORMAT_S& format) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Channels(%u) SampleRate(%u) BitsPerSample(%u)", format.ulChannels,
             format.ulSampleRate, format.ulBitsPerSample);
  auto* player = new (std::nothrow) CDsoundPlay;
  if (!player) return nullptr;
  // A player that cannot be set up is deleted here, so callers get either a ready player or null.
  if (uint32_t rc = player->CreateSoundDec(format, format.ulBlockLen)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, CreateSoundDec Failed, Error:[0x%x].", rc);
    delete player;
    return nullptr;
  }
  return player;
}

// Stops playback before releasing the sound, then clears the caller's pointer, so that a repeated
// call does nothing.
void Audio_DestroyPlayDec(CDsoundPlay*& player) {
  if (!player) return;
  player->StopPlaySound();
  player->ReleaseSoundDec();
  delete player;
  player = nullptr;
}
