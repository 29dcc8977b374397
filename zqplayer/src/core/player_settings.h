// Port settings and queries: the small operations through which the exports store or read one
// group of a port's fields. Each returns 0, or 259 for a free port. Callers hold the port's API
// lock, except where an operation says it finds the record itself under the port-table lock.
#pragma once
#include <cstdint>

#include "ZQPlayer.h"
#include "core/player_port.h"

constexpr uint32_t PLAYER_RENDER_SCALE_MAX = 2;
constexpr uint32_t PLAYER_ZOOM_FULL = 10000;
constexpr uint32_t PLAYER_OSD_STYLE_MAX = 2;
constexpr uint32_t PLAYER_DECODED_NODE_MIN = 4;   // node counts up to this are ignored
constexpr uint32_t PLAYER_DECODED_NODE_MAX = 32;  // each node holds a whole picture
constexpr uint32_t PLAYER_CACHE_FRAME_MIN = 6;
constexpr uint32_t PLAYER_CACHE_FRAME_MAX = 25;
constexpr uint32_t PLAYER_VOLUME_MAX = 255;
constexpr uint32_t PLAYER_ADJUST_VALUES = 5;  // contrast, brightness, hue, saturation, gamma

// ---- display and picture

// Scales 0..2 (larger: 22); the render thread hands the scale to the display at the next picture.
uint32_t Player_SetRenderScale(uint32_t port, uint32_t scale);
uint32_t Player_GetRenderScale(uint32_t port, uint32_t* scale);
// A rectangle of four values in 1/10000 of the picture (each held to 0..10000); zoom is on
// unless it is the whole picture. Null switches the zoom off and clears the rectangle.
uint32_t Player_SetDigitalZoom(uint32_t port, const uint32_t* rect);
uint32_t Player_SetAdjust(uint32_t port, uint32_t on, const int32_t values[PLAYER_ADJUST_VALUES]);
uint32_t Player_GetAdjust(uint32_t port, int32_t values[PLAYER_ADJUST_VALUES]);
uint32_t Player_SetDeinterlaceMode(uint32_t port, uint32_t on, uint32_t mode);
// 0 keeps the whole picture, 1 and 2 cut the camera's OSD band at the top or bottom; above 2: 24.
uint32_t Player_SetOSDStyle(uint32_t port, uint32_t style);
uint32_t Player_SetPicQuality(uint32_t port, uint32_t quality);
// 1 tags packets with their arrival time for the display-delay text.
uint32_t Player_EnableDisplayTime(uint32_t port, uint32_t on);
uint32_t Player_SetGpuDrawEnable(uint32_t port, uint32_t on);

// ---- decoding and streams

// Replaces the payload map with count entries (the export holds count to 2): 3 when no map can
// be had. The receive and decode threads read the map under the port's payload-map lock.
uint32_t Player_SetPayloadType(uint32_t port, uint32_t count, const PLAYER_PAYLOAD_INFO_S* entries);
// The port's payload map as it is now into out; false while none is set.
bool Player_CopyPayloadMap(PLAYER_PORT_S* rec, RTP_PAYLOAD_MAP_S out[RTP_PAYLOAD_MAP_NUM]);
uint32_t Player_SetAudioInfo(uint32_t port, const PLAYER_AUDIO_INFO_S* info);
// While set, frames are decoded but neither called back nor shown; the stuck detector pauses.
uint32_t Player_PauseLive(uint32_t port, uint32_t pause);
// While set, the decode thread takes no packets.
uint32_t Player_PauseDecode(uint32_t port, uint32_t pause);
// For good: packets are still parsed and the play time advances; nothing is decoded.
uint32_t Player_StopDecode(uint32_t port);
uint32_t Player_SetOneFrameDecodeMode(uint32_t port);
// Node count of the decoded-picture queue made by the next start of play: counts of 4 or less
// are ignored (0), larger ones are held to 32.
uint32_t Player_SetDecodeQueueBufferNum(uint32_t port, uint32_t count);
// Hoped buffer count 6..25, other values 2.
uint32_t Player_SetCacheFrameNum(uint32_t port, uint32_t count);
// The stuck detector's option: its result.
uint32_t Player_SetNetModOptULONG(uint32_t port, uint32_t key, uint32_t value);
// No API lock: asks the decode thread to empty the packet queue up to its write index now and
// to wait for the next key frame. 0 also when the port has no queue.
uint32_t Player_CleanSrcMediaDataQueue(uint32_t port);
// The decode thread's part: carries out what the API threads asked of it.
void Player_ServeDecodeRequests(PLAYER_PORT_S* rec);
// No hardware decoding exists: 22 for a null record, else the record is only logged.
uint32_t Player_AbleGpuDecodeEx(uint32_t flag, const PLAYER_GPU_ABLE_S* state);
// No media files are played, so there is nothing to pause: 7 for every port.
uint32_t Player_PausePlay(uint32_t port, uint32_t pause);

// ---- sound

uint32_t Player_OpenSound(uint32_t port);
uint32_t Player_CloseSound(uint32_t port);
// Volume and the volume kept for unmuting, held to 0..255.
uint32_t Player_SetSoundVolume(uint32_t port, uint32_t volume);
uint32_t Player_GetSoundVolume(uint32_t port, uint32_t* volume);
// Only a change acts: muting keeps the volume and sets it to 0, unmuting brings it back.
uint32_t Player_SetSoundQuietStatus(uint32_t port, uint32_t mute);
uint32_t Player_GetSoundQuietStatus(uint32_t port, uint32_t* mute);
uint32_t Player_SetPlaySoundChannel(uint32_t port, uint32_t selection);

// ---- queries

// 548 while no frame has been taken.
uint32_t Player_CurPlayTime(uint32_t port, uint32_t* time);
// No API lock: each pair's port is found under the port-table lock; a free port stops the
// walk with 259 (the pairs before it are filled).
uint32_t Player_CurPlayTimeEx(uint32_t count, PLAYER_PLAY_TIME_S* pairs);
// A rate of 62 is given as 60.
uint32_t Player_GetFrameRate(uint32_t port, uint32_t* rate);
uint32_t Player_GetBitRate(uint32_t port, uint32_t* bitsPerSecond);
// Packets taken and frames lost over the last five one-second periods.
uint32_t Player_GetLostPacketRate(uint32_t port, uint32_t* received, uint32_t* lost);
uint32_t Player_ResetLostPacketRate(uint32_t port);
uint32_t Player_GetPictureSize(uint32_t port, uint32_t* width, uint32_t* height);
// Encode types of the video and audio decoders (5 for none); either pointer may be null.
uint32_t Player_GetEncodeType(uint32_t port, uint32_t* video, uint32_t* audio);
// No API lock: the packet queue's complete frames and slots in use (nothing written while
// the queue has no slots).
uint32_t Player_GetPacketQueueStart(uint32_t port, uint32_t* frames, uint32_t* slotsInUse);
// No API lock: the pictures waiting in the decoded-picture queue.
uint32_t Player_GetDecodeQueueState(uint32_t port, uint32_t* pictures);
void Player_GetTotalVirtualSize(PLAYER_MEMORY_SIZE_S table[PLAYER_MEMORY_SIZE_NUM]);

// ---- overlays: 0, or 259 for a free port
// Analytics and thermal drawing of the port.
uint32_t Player_SetIVAEnable(uint32_t port, uint32_t enable);
// The port's entry of the process-wide overlay switches.
uint32_t Player_EnableTargetTag(uint32_t port, uint32_t person, uint32_t motor, uint32_t nonMotor);
uint32_t Player_EnableIvaOsd(uint32_t port, uint32_t on);
uint32_t Player_SetIvaOsdSize(uint32_t port, uint32_t size);
uint32_t Player_SetTempeType(uint32_t port, uint32_t type);
uint32_t Player_SetThermalParam(uint32_t port, uint32_t fire, uint32_t tempDetect, uint32_t extreme,
                                uint32_t showTemp, uint32_t place);
