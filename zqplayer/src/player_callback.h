// Data callbacks to the host: the decoded-video, decoded-audio and parsed-voice callbacks
// of a port, with their records. Each callback is kept with its user value and continue
// flag as one unit, so a replacement never pairs a new function with an old user value.
#pragma once
#include <cstdint>
#include <mutex>

// (port, information record, user value, 0).
typedef void (*PLAYER_DATA_CB)(uint32_t ulPort, void* pInfo, uintptr_t ulUser, uint32_t ulReserved);

struct DECODE_VIDEO_FRAME_INFO_S {
  uint8_t* pucPlane[4];
  uint32_t aulPitch[4];
  uint32_t ulHeight;
  uint32_t ulWidth;
  uint32_t ulReserved;
  uint32_t ulFrameRate;
  uint32_t ulTimeStampLow;
  uint32_t ulTimeStampHigh;
  uint32_t aulDisplayArea[4];  // the decoder's four display-area values, last first
};

struct DECODE_AUDIO_FRAME_INFO_S {
  uint8_t* pucPcm;  // 16-bit samples
  uint32_t ulLen;   // bytes
  uint32_t ulSampleRateCode;
};

// Sample-rate codes of the callback records.
constexpr uint32_t PLAYER_RATE_CODE_8K = 0;
constexpr uint32_t PLAYER_RATE_CODE_16K = 1;
constexpr uint32_t PLAYER_RATE_CODE_44K1 = 2;
constexpr uint32_t PLAYER_RATE_CODE_11K025 = 3;
constexpr uint32_t PLAYER_RATE_CODE_48K = 6;
constexpr uint32_t PLAYER_RATE_CODE_OTHER = 7;
uint32_t Player_DecodedRateCode(uint32_t sampleRate);

struct PLAYER_DATA_CB_SLOT_S {
  std::mutex oLock;
  PLAYER_DATA_CB pfnCallBack = nullptr;
  uintptr_t ulUser = 0;
  uint32_t ulContinue = 1;
};

// Stores function, continue flag and user value together.
void Player_SetDataCallBack(PLAYER_DATA_CB_SLOT_S* slot, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);
// Calls the slot's callback, if one is set, outside its lock: the slot's continue flag (1
// when none is set).
uint32_t Player_CallDataCallBack(PLAYER_DATA_CB_SLOT_S* slot, uint32_t port, void* info);

// The setters of the port (0, or 259 for a free port).
uint32_t Player_SetDecodeVideoMediaDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);
uint32_t Player_SetDecodeAudioMediaDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);
uint32_t Player_SetParseVoiceDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);

struct PLAYER_PORT_S;
// The decode thread's call for the current decoded picture (audio flag 0) or sound (audio
// flag 1): 1 when the player goes on with it, 0 when a callback's continue flag says no.
uint32_t Player_ExecuteDecodeCB(PLAYER_PORT_S* rec);
