// The codec layer: one interface over the outside decoders and encoders (ZQ_Media,
// dsp_video_mjpeg, dsp_audio_g711, dsp_audio_aac_enc), libmad for MP2 decoding and FFmpeg
// for MP2 encoding and resampling; and the picture adjustment, deinterlacer and PCM limiter
// used around decoding.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "core/module_queue.h"
#include "receive/module_rtp.h"

enum CODE_DIRECTION_E : int32_t {
  CODE_ENCODER = 0,
  CODE_DECODER = 1,
};

constexpr uint32_t CODE_MARK_SLOTS = 32;
// MP2 decoding: no frame decoded from the data so far; resampled sound past its buffer.
constexpr uint32_t CODE_ERR_MP2_DECODE = 0xF0000009;
constexpr uint32_t CODE_ERR_MP2_OVERSIZE = 0xF000000A;
constexpr int32_t CODE_TYPE_OPENING = -1;  // media type while a creation runs or after it failed

// A codec handle, embedded in its owner's record. Creation zeroes every field but the two
// options; CODE_FreeCode zeroes all and leaves the type unset.
struct CODE_HANDLE_S {
  int32_t lDirection = 0;
  int32_t lPayloadType = PLAYER_PT_NONE;
  void* pLibHandle = nullptr;  // ZQ_Media decoder, JPEG decoder or encoder, AAC encoder
  void* pWorkBuf = nullptr;
  uint32_t ulWorkBufSize = 0;  // G.711 decoding: length of the last output
  // Frame marks: an input decoded while lMarkFlag is set is answered with 538 when its
  // picture comes out, however many calls later.
  int32_t lDecodeSlot = 0;
  int32_t lOutputSlot = 0;
  int32_t lMarkFlag = 0;
  uint8_t aucMark[CODE_MARK_SLOTS] = {};
  uint32_t ulJpegFailCount = 0;  // consecutive JPEG decode failures
  int32_t lSampleRate = 0;       // option: PCM rate the AAC encoder is opened for
  int32_t lGoOn = 0;             // the AAC encoder left input for another call
  int32_t lG711SampleRate = 0;   // reported with G.711 output; set before decoding
  int32_t lOddThread = 0;        // option: an even decoder thread count is raised by one
};

// Creation parameters: picture size, frame rate and one-frame mode of H.264 and H.265
// decoders; sample rate and channels of the PCM an MP2 encoder takes.
struct CODE_PARAM_S {
  uint32_t ulWidth;
  uint32_t ulHeight;
  uint32_t ulFrameRate;
  uint32_t ulOneFrame;
  uint32_t ulSampleRate;
  uint32_t ulChannels;
};

// One input frame of a decoder; ulReset asks a video decoder to start afresh with it.
struct CODE_FRAME_S {
  const uint8_t* pucData;
  uint32_t ulLen;
  uint32_t ulReset;
};

// Decoded sound: 16-bit PCM in the machine's byte order.
struct CODE_SOUND_S {
  uint8_t* pucData;
  uint32_t ulLen;
  uint32_t ulSampleRate;
  uint32_t ulChannels;
  uint32_t ulBits;
};

// Where a decoder puts its output: pictures into the decoded-frame record, under the lock
// that guards it against its readers (may be null); sound into the sound record. Output
// points into the codec's own buffers and stays valid until the next call on the handle.
struct CODE_DECODED_S {
  DECODED_FRAME_S* pstPicture;
  std::recursive_mutex* pPictureLock;
  CODE_SOUND_S stSound;
};

// PCM given to an audio encoder. Kind 2 marks PCM of a recording.
constexpr uint32_t CODE_PCM_KIND_RECORD = 2;
struct CODE_PCM_S {
  const uint8_t* pucData;
  uint32_t ulLen;
  uint32_t ulKind;
  uint32_t ulSampleRate;
  uint64_t ullTimeStamp;
};

struct CODE_OUTPUT_S {
  uint8_t* pucData;
  uint32_t ulLen;
};

// Encoded AAC and MP2 frames: frame, length, timestamp low and high halves, user value.
typedef void (*CODE_DATA_CB)(const uint8_t* data, uint32_t len, uint32_t tsLow, uint32_t tsHigh, void* user);

// 0; 30 direction; 34 unknown type; 7 type the direction lacks; 3 memory; 527 video
// parameters missing or decoder not opened; 535 JPEG encoder; 341 AAC encoder; 302 MP2
// encoder; 305 resampler; 303 MP2 encoder without PCM parameters.
uint32_t CODE_CreateCode(int32_t direction, int32_t payloadType, const CODE_PARAM_S* param, CODE_HANDLE_S* codec);
// 0 output ready; 538 nothing to show for this call; 528 decoding failed; 30 not a decoder;
// 7 no decoder open; 3 memory; 340 JPEG library or picture record missing; 305, 0xF0000009,
// 0xF000000A MP2 failures.
// Block index n (from 1) of a picture split into blocks puts a video picture into block n's
// picture, under its lock, instead of the picture itself (293 when there is no such block).
uint32_t CODE_Decoder(CODE_HANDLE_S* codec, const CODE_FRAME_S* frame, uint32_t deinterlaceMode,
                      CODE_DECODED_S* out, uint32_t blockIndex = 0);
// input: a CODE_PCM_S for the audio encoders, a DECODED_FRAME_S for JPEG. 0; 30 not an
// encoder; 7 no encoder for the type; 287 G.711; 339 JPEG; 342 AAC; 344 AAC context
// missing; 303, 306, 309 MP2.
uint32_t CODE_Encoder(CODE_HANDLE_S* codec, const void* input, CODE_OUTPUT_S* out);
void CODE_FreeCode(CODE_HANDLE_S* codec);

uint32_t CODE_SetAacDataCallBack(CODE_HANDLE_S* codec, CODE_DATA_CB callback, void* user);
uint32_t CODE_SetMp2DataCallBack(CODE_HANDLE_S* codec, CODE_DATA_CB callback, void* user);

// 32-bit pixels (blue, green, red, unused) of the picture's top-left area whose sides are
// rounded down to multiples of 4: 0, 528 or 340.
struct CODE_RGB_S {
  uint8_t* pucData;
  uint32_t ulPitch;
};
uint32_t CODE_ColorSpace(CODE_RGB_S* rgb, const DECODED_FRAME_S* picture);

// Adjustment values in this order: contrast %, brightness %, hue degrees, saturation %,
// gamma in tenths (neutral 100, 100, 0, 100, 10).
constexpr uint32_t CODE_ADJUST_VALUES = 5;
// 0, or 22 for a gamma of 0 or below. in and out may be the same picture.
uint32_t CODE_AdjustPicture(const DECODED_FRAME_S* in, const int32_t adjust[CODE_ADJUST_VALUES],
                            DECODED_FRAME_S* out);
// Mode 1 doubles every even row over the odd row below it; other modes do nothing.
void CODE_DeinterlaceLines(DECODED_FRAME_S* picture, uint32_t mode);
// When a sample reaches 30,000, every sample is scaled by the ratio (at most 1): 0, or 309
// for a negative ratio.
uint32_t limitPcmScope(float ratio, int16_t* pcm, uint32_t lenBytes);

// GPU decoding is not offered: 22 for a null record, else 0.
struct CODE_GPU_STATE_S {
  int32_t lH264;
  int32_t lH265;
};
uint32_t CODE_CatchHwDecEx(int32_t flag, CODE_GPU_STATE_S* state);

// Loads dsp_video_mjpeg from the player library's own folder (start-up): 0 or 340. A
// missing library only leaves JPEG and colour conversion failing with 340.
uint32_t CODE_JPEG_LOAD();
uint32_t CODE_JPEG_LoadFrom(const std::string& folder);
void CODE_JPEG_UNLOAD();
