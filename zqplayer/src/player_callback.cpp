/*
 * Stores the host's data callbacks on a port and hands decoded pictures and sound to them. The
 * setters write a slot while the decode thread goes through Player_ExecuteDecodeCB, which builds a
 * record on its stack and calls the matching slot. The slot's mutex keeps function, user value and
 * continue flag consistent between the two sides, and the flag that comes back tells the decode
 * thread whether to go on.
 */
#include "player_callback.h"

#include "player_log.h"
#include "player_manager.h"

uint32_t Player_DecodedRateCode(uint32_t sampleRate) {
  switch (sampleRate) {
    case 8000: return PLAYER_RATE_CODE_8K;
    case 16000: return PLAYER_RATE_CODE_16K;
    case 44100: return PLAYER_RATE_CODE_44K1;
    case 11025: return PLAYER_RATE_CODE_11K025;
    case 48000: return PLAYER_RATE_CODE_48K;
    default: return PLAYER_RATE_CODE_OTHER;
  }
}

void Player_SetDataCallBack(PLAYER_DATA_CB_SLOT_S* slot, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  std::lock_guard<std::mutex> lk(slot->oLock);
  slot->pfnCallBack = callback;
  slot->ulContinue = cont;
  slot->ulUser = user;
}

uint32_t Player_CallDataCallBack(PLAYER_DATA_CB_SLOT_S* slot, uint32_t port, void* info) {
  PLAYER_DATA_CB callback;
  uintptr_t user;
  uint32_t cont;
  {
    // The call is made after the lock is released, so a callback may set its own slot without a
    // deadlock. The price is that a replaced callback can still be running, or about to run, when
    // the setter returns.
    std::lock_guard<std::mutex> lk(slot->oLock);
    callback = slot->pfnCallBack;
    user = slot->ulUser;
    cont = slot->ulContinue;
  }
  if (!callback) return 1;
  callback(port, info, user, 0);
  return cont;
}

namespace {
// The member pointer picks the slot, and func carries the setter's own name into the log line.
uint32_t SetOnPort(uint32_t port, PLAYER_DATA_CB_SLOT_S PLAYER_PORT_S::*slot, PLAYER_DATA_CB callback, uint32_t cont,
                   uintptr_t user, const char* func) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Get Port[%03u] Failed.", port);
    return PLAYER_ERR_NO_PORT;
  }
  Player_SetDataCallBack(&(rec->*slot), callback, cont, user);
  return 0;
}
}  // namespace

uint32_t Player_SetDecodeVideoMediaDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  return SetOnPort(port, &PLAYER_PORT_S::stDecodeVideoCB, callback, cont, user, __func__);
}

uint32_t Player_SetDecodeAudioMediaDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  return SetOnPort(port, &PLAYER_PORT_S::stDecodeAudioCB, callback, cont, user, __func__);
}

uint32_t Player_SetParseVoiceDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  return SetOnPort(port, &PLAYER_PORT_S::stParseVoiceCB, callback, cont, user, __func__);
}

uint32_t Player_ExecuteDecodeCB(PLAYER_PORT_S* rec) {
  if (rec->ulAudioFlag) {
    const CODE_SOUND_S& s = rec->stDecodedSound;
    DECODE_AUDIO_FRAME_INFO_S info{s.pucData, s.ulLen, Player_DecodedRateCode(s.ulSampleRate)};
    uint32_t audio = Player_CallDataCallBack(&rec->stDecodeAudioCB, rec->ulPort, &info);
    uint32_t voice = Player_CallDataCallBack(&rec->stParseVoiceCB, rec->ulPort, &info);
    // Both callbacks have already run here, so a 0 from the audio callback does not keep the sound
    // from the voice callback.
    return audio && voice;
  }
  const DECODED_FRAME_S& pic = rec->stDecodedPic;
  // The record carries the picture's plane pointers, not copies of the planes, and is gone when
  // this function returns.
  DECODE_VIDEO_FRAME_INFO_S info{};
  for (int i = 0; i < 4; ++i) {
    info.pucPlane[i] = pic.pucPlane[i];
    info.aulPitch[i] = pic.aulPitch[i];
  }
  info.ulHeight = pic.ulHeight;
  info.ulWidth = pic.ulWidth;
  info.ulFrameRate = rec->ulFrameRate;
  info.ulTimeStampLow = rec->ulTimeStampLow;
  info.ulTimeStampHigh = rec->ulTimeStampHigh;
  return Player_CallDataCallBack(&rec->stDecodeVideoCB, rec->ulPort, &info);
}
