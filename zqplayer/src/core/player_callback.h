// Data callbacks to the host: the per-port callbacks that watch or take over each stage of the
// pipeline (source packets, parsed frames, decoded pictures and sound, drawing, analytics and
// metadata), their setters and the executors the port's threads call. Each callback is kept
// with its user value and continue flag as one unit, so a replacement never pairs a new
// function with an old user value; the next item after a replacement uses the new one.
#pragma once
#include <cstdint>

#include "ZQPlayer.h"
#include "platform/sync.h"

// A callback slot of the platform layer, for each of the port's callbacks.
template <class Fn>
using PLAYER_CB_SLOT_S = plat::CallbackSlot<Fn>;
template <class Fn>
using PLAYER_CB_ENTRY_S = plat::CallbackEntry<Fn>;

using PLAYER_DATA_CB_SLOT_S = PLAYER_CB_SLOT_S<PLAYER_DATA_CB>;

// Stores function, continue flag and user value together.
void Player_SetDataCallBack(PLAYER_DATA_CB_SLOT_S* slot, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);
// Calls the slot's callback, if one is set, outside its lock: the slot's continue flag (1
// when none is set).
uint32_t Player_CallDataCallBack(PLAYER_DATA_CB_SLOT_S* slot, uint32_t port, void* info);

// Sample-rate code of decoded sound (all five rates), and of a parsed audio frame of a payload
// type (8, 16, 44.1 and 48 kHz; other rates 7, raw PCM 3).
uint32_t Player_DecodedRateCode(uint32_t sampleRate);
uint32_t Player_ParsedRateCode(uint32_t payloadType, uint32_t sampleRate);
// The interface's codec number of an internal payload type (PLAYER_ENCODE_UNKNOWN for none).
uint32_t Player_PayloadToEncodeType(uint32_t payloadType);

constexpr uint32_t PLAYER_ERR_INNER_NO_VIDEO_ENCODE = 0xF000000C;
constexpr uint32_t PLAYER_ERR_INNER_NO_AUDIO_ENCODE = 0xF000000D;

// ---- setters: 0, or 259 for a free port

uint32_t Player_SetSourceMediaDataCB(uint32_t port, PLAYER_SOURCE_DATA_CB callback, uint32_t cont, uintptr_t user);
uint32_t Player_SetParseVideoDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);
uint32_t Player_SetParseAudioDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);
uint32_t Player_SetDecodeVideoMediaDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);
uint32_t Player_SetDecodeAudioMediaDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);
uint32_t Player_SetParseVoiceDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user);
// Also registers the library's forwarder with the port's display when one exists (a null
// function unregisters it).
uint32_t Player_SetDrawMediaDataCB(uint32_t port, PLAYER_DRAW_CB callback, uintptr_t user);
// The second draw callback: stored in the port and handed to the port's display at once when
// one exists (a display made later does not get it).
uint32_t Player_SetDrawMediaDataCBEx(uint32_t port, PLAYER_DRAW_CB callback, uintptr_t user);
uint32_t Player_SetIvaDataCB(uint32_t port, PLAYER_IVA_DATA_CB callback, uintptr_t user);
// Also tells the analytics parser to keep raw data while a function is set.
uint32_t Player_SetMetaDataCB(uint32_t port, PLAYER_META_DATA_CB callback, uintptr_t user);
// 0: decoded video from the decode thread, 1: from the render thread.
uint32_t Player_SetVideoCallBackMode(uint32_t port, uint32_t mode);

// ---- executors

struct PLAYER_PORT_S;
struct DECODED_FRAME_S;
class CBaseDisplay;

// The source-data callback for one packet received or fed: 0, or 524 for a packet that is
// neither MPEG-TS nor RTP (the callback is not called). *goOn is the callback's continue flag
// (1 without a callback): 0 keeps the packet from the queue.
uint32_t Player_ExecuteSourceCB(PLAYER_PORT_S* rec, const uint8_t* data, uint32_t len, uint32_t* goOn);
// The parsed-video or parsed-audio callback for the decode thread's current frame: 0, or
// 0xF000000C / 0xF000000D for a video or audio type without an encode type. *goOn as above:
// 0 means the frame is not decoded.
uint32_t Player_ExecuteParseCB(PLAYER_PORT_S* rec, uint32_t* goOn);
// The analytics callback for the current video frame: a peek copy of the stream analytics,
// else of the SEI's, when version-2 data is new.
void Player_ExecuteIvaDataCB(PLAYER_PORT_S* rec);
// The metadata callback with the raw analytics the stream brought since the last call.
void Player_ExecuteMetaDataCB(PLAYER_PORT_S* rec);
// The decode thread's call for the current decoded picture (audio flag 0) or sound (audio
// flag 1): 1 when the player goes on with it, 0 when a callback's continue flag says no.
uint32_t Player_ExecuteDecodeCB(PLAYER_PORT_S* rec);
// The render thread's call for the picture it is about to show (video-callback mode 1): 1
// when it is shown, 0 when the callback's continue flag says no.
uint32_t Player_ExecuteDecodeVideoCB(DECODED_FRAME_S* picture, PLAYER_PORT_S* rec);
// The forwarder the display calls with the port record as user value: the port's draw
// callback with its own user value.
void Player_DrawDataCB(ZQHWND wnd, ZQHDC dc, uintptr_t portRecord, PLAYER_DRAW_INFO_S* info);
// Start of play: registers the forwarder with the new display when a draw callback is set.
void Player_RegisterDrawForwarder(PLAYER_PORT_S* rec, CBaseDisplay* display);

// The rate of an MPEG-4 sampling-frequency index (0 to 11), else 0.
uint32_t Player_AacSampleRate(uint32_t index);
