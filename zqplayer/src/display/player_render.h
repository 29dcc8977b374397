// When pictures are shown: the render thread of a playing port, the pacing of the decode and
// render threads (fluency modes, buffer-driven corrections, play speed), start and stop of
// play, and the caches and decode order of reverse play.
#pragma once
#include <cstdint>

#include "ZQWindow.h"
#include "core/player_port.h"

// Values of the fluency setting: stored mode and hoped buffer count (0 for unchanged).
constexpr uint32_t PLAYER_PICTURE_NETADJUST = 6;
constexpr uint32_t PLAYER_FLUENCY_VALUES = 7;
constexpr uint32_t PLAYER_SPEED_NORMAL = 2;
constexpr uint32_t PLAYER_WAIT_MAX_MS = 999;
constexpr uint32_t PLAYER_ERR_INNER_REVERSE_CACHED = 0xF000005C;

// What the two threads read of the port's settings, taken as one.
struct PLAYER_PLAY_SET_S {
  uint32_t ulFluency;
  uint32_t ulHopeBufferNum;
  uint32_t ulSpeedMode;
  float fSpeed;
  uint32_t ulRenderScale;
  uint32_t ulZoomOn;
  uint32_t aulZoomRect[4];
  uint32_t ulPicQuality;
};
PLAYER_PLAY_SET_S Player_ReadPlaySettings(PLAYER_PORT_S* rec);

// ---- pacing

// Correction of a frame's wait in ms from the frames buffered against the target: positive
// lengthens it. A rate or interval of 0 counts as 25 fps, 40 ms.
int32_t Player_CalcAdjustTime(uint32_t target, uint32_t interval, uint32_t buffered, uint32_t rate);
// The network-adjusted correction (fluency mode 6) from the adjustment's high threshold (its
// largest cache count), largest correction and step; never below minus the largest.
int32_t Player_CalcCorrectTime(const NET_ADJUST_S* adjust, uint32_t buffered, uint32_t hoped);
// The decode thread's wait before the packet after a video frame; sets or clears catch-up.
void Player_WaitForDecodeTime(PLAYER_PORT_S* rec);
// The render thread's wait before each take; *shortWait is its starvation flag, *lastRender
// the time of its last take (plat::MonoMs).
void Player_WaitForRenderTime(PLAYER_PORT_S* rec, uint32_t* shortWait, uint64_t* lastRender);
// The waits sleep through this function (plat::SleepMs unless a test sets its own; null
// restores it).
void Player_SetPaceSleep(void (*sleep)(uint32_t ms));

// ---- settings: 0, or 259 for a free port

// Fluency values 0..6 (7 and above: 23).
uint32_t Player_SetPictureFluency(uint32_t port, uint32_t value);
// Speed modes 0..35 to speed factor and frame control: 2 (unknown), 7 (25, or a port without
// an open input or network stream).
uint32_t Player_SpeedPlay(uint32_t port, uint32_t mode);
// Only in fluency mode 6 (else 1): the network adjustment's setting.
uint32_t Player_SetNetAdjustParam(uint32_t port, uint32_t key, uint32_t value);
// 1 without a display.
uint32_t Player_SetTempWH(uint32_t port, int32_t width, int32_t height);

// ---- play

// 0 (also when playing already), 532 without a display, 8 when the thread cannot start.
uint32_t Player_StartPlay(uint32_t port, ZQHWND wnd);
uint32_t Player_StopPlay(uint32_t port);
void* __RenderThreadEntry(void* port);

// ---- reverse play

// Flag 1 makes the caches when missing (1 when they cannot be had); a change of the flag makes
// the next video frame rebuild the decoder.
uint32_t Player_SetReverseFlag(uint32_t port, uint32_t flag);
// The decode thread's call for an H.264 or H.265 frame in reverse play, with the frame's
// u-code (ucodeSet 0 when its SEI carried none): 0xF000005C when the frame is held back in
// cache A, else 0 (decode now; values above 191 are kept in cache B too).
uint32_t Player_CacheReverse(PLAYER_PORT_S* rec, uint32_t ucodeSet, uint32_t ucode);

// What the decoder is fed in reverse play.
struct PLAYER_REVERSE_INPUT_S {
  const uint8_t* pucData;
  uint32_t ulLen;
  int32_t lFrameType;
  uint32_t ulReset;  // 1: reset the decoder before this frame
};
// The current frame (a decoder reset unless bit 3 of the u-code is set) while no step is
// pending and the u-code is below 192; from 192 on cache A's frame with a reset, which leaves
// a step pending; a pending step feeds cache B's frame and ends the step.
void Player_ReverseDecodeInput(PLAYER_PORT_S* rec, uint32_t ucode, PLAYER_REVERSE_INPUT_S* input);
// Frees the caches (when the port is freed).
void Player_FreeReverseCaches(PLAYER_PORT_S* rec);
