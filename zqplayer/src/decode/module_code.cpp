/*
 * Opens, runs and closes the player's audio and video codecs behind one handle type.
 * CODE_CreateCode fills a handle with a library handle, a work buffer or both. CODE_Decoder and
 * CODE_Encoder then choose a path by the payload type stored in it, and CODE_FreeCode takes the
 * same type to choose what to release. Results mostly point into memory the codec owns, so a
 * caller uses or copies them before the next call on that handle. JPEG work goes through a library
 * loaded at run time, so CODE_JPEG_LOAD or CODE_JPEG_LoadFrom has to come first. Picture
 * adjustment, line doubling and peak limiting work on plain buffers and need no handle.
 */
#include "decode/module_code.h"

#include <mad.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "ZQPlayer.h"
#include "ZQ_Media.h"
#include "core/com_public_fun.h"
#include "decode/module_block.h"
#include "dsp_audio_aac_enc.h"
#include "dsp_audio_g711.h"
#include "dsp_video_mjpeg.h"
#include "platform/dl.h"
#include "core/player_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// ---- sizes ----
constexpr uint32_t kG711DecBuf = 6000;
// G.711 turns each input byte into one 16-bit sample, so 3,000 bytes in fill the 6,000 bytes of
// kG711DecBuf exactly. Change the two together.
constexpr uint32_t kG711DecMaxIn = 3000;
// A first size only: EncodeG711 replaces the buffer when a longer input comes.
constexpr uint32_t kG711EncBuf = 1500;
constexpr uint32_t kJpegEncBuf = 8 * 1024 * 1024;
// JPEG pictures from the wire are bounded before their buffer is sized.
constexpr uint64_t kJpegMaxSide = 16384;
// The side bound alone would let 16,384 x 16,384 through, four times this many pixels. 16,384 x
// 4,096 just passes, and its planes then take 96 MiB.
constexpr uint64_t kJpegMaxPixels = 64ull * 1024 * 1024;
constexpr uint32_t kAacFrameSamples = 1024;
// 1,024 mono samples of 16 bits, 2,048 bytes: the unit in which EncodeAac takes PCM and the size
// of its carry buffer.
constexpr uint32_t kAacFrameBytes = kAacFrameSamples * 2;
constexpr uint32_t kAacBitRate = 32000;
// One raw AAC frame of one channel is at most 6,144 bits, plus the ADTS header.
constexpr uint32_t kAacOutBuf = 768 + DSP_AAC_ADTS_HEADER;
// Encoder output of this length or less is not delivered; an ADTS header alone already takes 7
// bytes.
constexpr uint32_t kAacMinFrame = 7;
constexpr uint32_t kMp2InMax = 2304;
constexpr uint32_t kMp2FrameSamples = 1152;
constexpr uint32_t kMp2OutRate = 8000;
constexpr uint32_t kMp2OutMin = 1280;  // 80 ms of 8 kHz mono
// Sound gathers here over calls until kMp2OutMin is reached, and one call may add several frames,
// so this lies well above that minimum.
constexpr uint32_t kMp2AccumMax = 32768;
constexpr uint32_t kMp2EncRate = 44100;
constexpr uint32_t kMp2EncBitRate = 64000;
constexpr uint32_t kMp2EncChunk = 6000;
// In bytes. A full mono chunk of 3,000 samples at 8 kHz grows to about 16,540 samples at 44.1 kHz,
// some 33,080 bytes; with a waiting frame of 2,304 bytes that makes about 35,400. Raising
// kMp2EncChunk means raising this too.
constexpr uint32_t kMp2EncPendingMax = 36000;
constexpr uint32_t kEncOutMax = 16 * 1024;  // the encoded frames of one call
constexpr uint32_t kPcmRawRate = 11025;
// A share of the Nyquist frequency: when resampling down to 8 kHz the filter's cutoff lies near
// 0.8 x 4,000 = 3,200 Hz, which leaves room for its slope before aliasing sets in.
constexpr double kResampleCutoff = 0.8;
constexpr float kPcmLimitRatio = 0.9f;
// A block with a sample at or above this is scaled by the ratio given to limitPcmScope: with 0.9 a
// peak of 30,000 becomes 27,000.
constexpr int16_t kPcmLimitPeak = 30000;

// ---- process-wide state ----
std::atomic<void*> g_hDllMjpegCodec{nullptr};
// libavcodec's open and close of the outside video decoders run one at a time.
std::mutex g_codecLock;
// JPEG encoders are closed one at a time (snapshot paths of several ports).
std::mutex g_jpegEncLock;

// ---- codec states kept in the work buffer ----
struct Mp2Decoder {
  mad_stream stStream;
  mad_frame stFrame;
  mad_synth stSynth;
  // Set once the three libmad states are initialised, which the first DecodeMp2 does. FreeDecoder
  // finishes them only when it is set, so a codec closed before its first input is handled too.
  uint32_t ulMadReady;
  // Bytes kept from the last call followed by the new input.
  uint8_t aucIn[2 * kMp2InMax + MAD_BUFFER_GUARD];
  uint32_t ulInLen;
  // Room for one frame of 1,152 samples in two channels, interleaved; SynthMp2 cuts what it writes
  // to these bounds.
  int16_t asPcm[2 * kMp2FrameSamples];
  SwrContext* pSwr;
  // Rate and channel count the resampler was built for. ResampleMp2 compares them with each frame
  // and builds a new one when the stream changes.
  uint32_t ulSwrRate;
  uint32_t ulSwrChannels;
  // 8 kHz mono PCM in bytes. DecodeMp2 hands out a pointer to it and sets the length to 0 at once,
  // so the bytes hold until the next decode call writes over them.
  uint8_t aucAccum[kMp2AccumMax];
  uint32_t ulAccumLen;
};

// State of one MP2 encoder. Input is copied to asPcm and limited there, resampled onto asPending,
// and cut into codec frames that gather in aucOut.
struct Mp2Encoder {
  SwrContext* pSwr;
  uint32_t ulInChannels;
  AVCodecContext* pCtx;
  AVFrame* pFrame;
  AVPacket* pPkt;
  int16_t asPcm[kMp2EncChunk / 2];
  // Mono samples at 44.1 kHz waiting for a full codec frame; the remainder stays here between
  // calls.
  int16_t asPending[kMp2EncPendingMax / 2];
  uint32_t ulPendingSamples;
  uint8_t aucOut[kEncOutMax];
  uint32_t ulOutLen;
  CODE_DATA_CB pfnData;
  void* pUser;
};

// State of one AAC encoder; the library's own handle lies in the codec handle, not here. The carry
// buffer is a separate allocation, so freeing the state means freeing that first.
struct AacEncoder {
  uint8_t* pucCarry;
  // Bytes in the carry, below kAacFrameBytes whenever EncodeAac returns.
  uint32_t ulCarryLen;
  CODE_DATA_CB pfnData;
  void* pUser;
  uint8_t aucFrame[kAacOutBuf];
  uint8_t aucOut[kEncOutMax];  // every frame of one call, one behind the other
  uint32_t ulOutLen;
  // Drives the time stamps of recording PCM. Frames too short to be delivered are not counted.
  uint64_t ullRecordFrames;  // frames encoded from recording PCM
};

// Gives raw memory for a state; no constructor runs. Its users read fields such as ulMadReady,
// pSwr and ulCarryLen before writing them, so YWP_HeapMalloc has to hand out zeroed memory, and a
// state type cannot rely on member initialisers.
template <class T>
T* NewState() {
  return static_cast<T*>(YWP_HeapMalloc(sizeof(T)));
}

void* AllocLogged(uint32_t size) {
  void* p = YWP_HeapMalloc(size);
  if (!p) PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc Failed, Size[%u].", size);
  return p;
}

// ---- dsp_video_mjpeg, looked up by name on every call ----
template <class Fn>
Fn MjpegEntry(const char* name, const char* caller) {
  // Acquire pairs with the exchange in CODE_JPEG_LoadFrom, so a handle seen here belongs to a
  // library whose loading is finished.
  void* lib = g_hDllMjpegCodec.load(std::memory_order_acquire);
  if (!lib) {
    PLAYER_LOG_AS(caller, PLAYER_LOG_ERROR, "stDllHandle.hDllMjpegCodec is NULL.");
    return nullptr;
  }
  auto fn = reinterpret_cast<Fn>(plat::LibSym(lib, name));
  if (!fn) PLAYER_LOG_AS(caller, PLAYER_LOG_ERROR, "Failed.");
  return fn;
}

const char* Dll_MjpegGetVersion() {
  void* lib = g_hDllMjpegCodec.load(std::memory_order_acquire);
  if (!lib) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "stDllHandle.hDllMjpegCodec is NULL.");
    return nullptr;
  }
  // decltype takes the type from the library's header without calling the function or needing it
  // at link time; the address itself comes from LibSym.
  auto fn = reinterpret_cast<decltype(&DSP_mjpeg_get_version)>(plat::LibSym(lib, "DSP_mjpeg_get_version"));
  if (!fn) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "GetProcAddress DSP_mjpeg_get_version Failed.");
    return nullptr;
  }
  return fn();
}

void* Dll_JpegDecInit() {
  auto fn = MjpegEntry<decltype(&DSP_JpegDecInit)>("DSP_JpegDecInit", __func__);
  return fn ? fn() : nullptr;
}

int32_t Dll_JpegDecode(void* dec, const uint8_t* data, uint32_t len, int32_t mode, DSP_JPEG_PIC_S* pic) {
  auto fn = MjpegEntry<decltype(&DSP_JpegDecode)>("DSP_JpegDecode", __func__);
  // With no library or no entry the answer is PLAYER_ERR_JPEG_LIBRARY cast to int32_t. Callers
  // compare against the same cast to tell a missing library from a failed decode.
  return fn ? fn(dec, data, len, mode, pic) : int32_t(PLAYER_ERR_JPEG_LIBRARY);
}

void Dll_JpegDecDestroy(void* dec) {
  if (auto fn = MjpegEntry<decltype(&DSP_JpegDecDestroy)>("DSP_JpegDecDestroy", __func__)) fn(dec);
}

void* Dll_JpegEncInit() {
  auto fn = MjpegEntry<decltype(&DSP_JpegEncInit)>("DSP_JpegEncInit", __func__);
  return fn ? fn() : nullptr;
}

int32_t Dll_JpegEncode(void* enc, const DSP_JPEG_PIC_S* pic, uint8_t* out, uint32_t* outLen) {
  auto fn = MjpegEntry<decltype(&DSP_JpegEncode)>("DSP_JpegEncode", __func__);
  return fn ? fn(enc, pic, DSP_JPEG_QUALITY_HIGH, out, outLen) : int32_t(PLAYER_ERR_JPEG_LIBRARY);
}

void Dll_JpegEncDestroy(void* enc) {
  if (auto fn = MjpegEntry<decltype(&DSP_JpegEncDestroy)>("DSP_JpegEncDestroy", __func__)) fn(enc);
}

int32_t Dll_Yuv2Rgb(const DSP_JPEG_PIC_S* pic, uint8_t* rgb, uint32_t pitch) {
  auto fn = MjpegEntry<decltype(&DSP_Yuv2Rgb)>("DSP_Yuv2Rgb", __func__);
  return fn ? fn(pic, rgb, pitch) : int32_t(PLAYER_ERR_JPEG_LIBRARY);
}

// Describes a picture for the JPEG library without copying: the planes stay the frame's own. Width
// and height are separate arguments because CODE_ColorSpace passes them rounded down.
DSP_JPEG_PIC_S PicOf(const DECODED_FRAME_S* f, uint32_t width, uint32_t height) {
  DSP_JPEG_PIC_S pic{};
  for (int i = 0; i < 3; ++i) {
    pic.pucPlane[i] = f->pucPlane[i];
    pic.aulPitch[i] = f->aulPitch[i];
  }
  pic.ulWidth = width;
  pic.ulHeight = height;
  return pic;
}

// Chroma has half the rows and columns, rounded up so that an odd last luma line keeps its chroma:
// 1,080 rows give 540, and 5 give 3.
uint32_t ChromaRows(uint32_t height) { return (height + 1) / 2; }
uint32_t ChromaWidth(uint32_t width) { return (width + 1) / 2; }

// ---- creating decoders ----

uint32_t VideoThreads(int32_t type, const CODE_PARAM_S* p, int32_t oddOption) {
  // 64-bit, so that the products of sides and frame rate below do not wrap. The thread count
  // starts at 2, or 1 when both sides are at most 720, which includes a size still given as 0.
  uint64_t w = p->ulWidth, h = p->ulHeight, pixels = w * h;
  uint32_t n = 2;
  if (w <= 720 && h <= 720) n = 1;
  if (type == PLAYER_PT_H264) {
    if (pixels > 24000000) n = 6;
    // The division is whole-number, so rates below 25 give 0 and never take this branch. 3,840 x
    // 2,160 at 50 frames gives 2 x 8,294,400 = 16,588,800 and so 3 threads, while at 30 it stays
    // at 2. Coming after the test above, it also turns 6 back into 3 for a very large picture at
    // 25 frames or more.
    if (uint64_t(p->ulFrameRate / 25) * pixels > 15200000) n = 3;
  } else {
    // The later test wins, so the order has to stay ascending: 2,688 x 1,520 gets 3 threads, 3,840
    // x 2,160 exactly reaches 5, and more than 24,000,000 pixels get 6.
    if (pixels >= 3939840) n = 3;
    if (pixels >= 8294400) n = 5;
    if (pixels > 24000000) n = 6;
  }
  // One-frame decoding overrides the size. The odd option below leaves this 1 alone, and otherwise
  // turns 2 into 3 and 6 into 7.
  if (p->ulOneFrame) n = 1;
  if (oddOption == 1 && n % 2 == 0) n++;
  return n;
}

void* OpenMedia(uint32_t codecNo, uint32_t threads) {
  std::lock_guard<std::mutex> lk(g_codecLock);
  return ZQDecoder_Open(codecNo, threads);
}

void CloseMedia(void* dec) {
  std::lock_guard<std::mutex> lk(g_codecLock);
  ZQDecoder_Close(dec);
}

const char* VideoName(int32_t type) { return type == PLAYER_PT_H264 ? "H.264" : "H.265"; }

// Video needs the parameter record, since the thread count comes from its size and frame rate; the
// other decoders are created without reading it.
uint32_t CreateVideoDecoder(int32_t type, const CODE_PARAM_S* param, CODE_HANDLE_S* c) {
  if (!param) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Invalid pExParm Param");
    return PLAYER_ERR_DECODER_OPEN;
  }
  uint32_t threads = VideoThreads(type, param, c->lOddThread);
  c->pLibHandle = OpenMedia(type == PLAYER_PT_H264 ? ZQ_CODEC_H264 : ZQ_CODEC_H265, threads);
  if (!c->pLibHandle) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call ZQDecoder_Open Failed, Type: %s, Thread Cnt:[%u].", VideoName(type), threads);
    return PLAYER_ERR_DECODER_OPEN;
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Call ZQDecoder_Open Succeed, Type: %s, Thread Cnt:[%u].", VideoName(type), threads);
  return 0;
}

// Sets up what the payload type needs: a library handle, a work buffer, both for JPEG, or neither
// for PCM. A branch that fails has to undo its own work, because the payload type by which
// CODE_FreeCode chooses what to release is stored only after success.
uint32_t CreateDecoder(int32_t type, const CODE_PARAM_S* param, CODE_HANDLE_S* c) {
  switch (type) {
    case PLAYER_PT_G711U:
    case PLAYER_PT_G711A:
      c->pWorkBuf = AllocLogged(kG711DecBuf);
      return c->pWorkBuf ? 0 : PLAYER_ERR_NO_MEMORY;
    case PLAYER_PT_MP2:
      c->pWorkBuf = NewState<Mp2Decoder>();
      return c->pWorkBuf ? 0 : PLAYER_ERR_NO_MEMORY;
    case PLAYER_PT_AAC:
      c->pLibHandle = OpenMedia(ZQ_CODEC_AAC, 1);
      if (!c->pLibHandle) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "Call ZQDecoder_Open Failed, Type: BBC.");
        return PLAYER_ERR_DECODER_OPEN;
      }
      PLAYER_LOG(PLAYER_LOG_INFO, "Call ZQDecoder_Open Succeed, Type: BBC.");
      return 0;
    case PLAYER_PT_H264:
    case PLAYER_PT_H265:
      return CreateVideoDecoder(type, param, c);
    case PLAYER_PT_JPEG:
      c->pLibHandle = Dll_JpegDecInit();
      if (!c->pLibHandle) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "Call DSP_JpegDecInit Failed.");
        return PLAYER_ERR_DECODER_OPEN;
      }
      // This record lives as long as the codec and owns the decoded picture's buffer, which
      // FitJpegBuffer allocates once the first header has told the size.
      c->pWorkBuf = NewState<DSP_JPEG_PIC_S>();
      if (!c->pWorkBuf) {
        Dll_JpegDecDestroy(c->pLibHandle);
        c->pLibHandle = nullptr;
        return PLAYER_ERR_NO_MEMORY;
      }
      return 0;
    case PLAYER_PT_PCM:
      return 0;
    default:
      return PLAYER_ERR_UNKNOWN_PAYLOAD;
  }
}

// ---- creating encoders ----

SwrContext* NewResampler(uint32_t inRate, uint32_t inChannels, uint32_t outRate) {
  AVChannelLayout in{}, out = AV_CHANNEL_LAYOUT_MONO;
  av_channel_layout_default(&in, int(inChannels));
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, int(outRate), &in, AV_SAMPLE_FMT_S16, int(inRate), 0,
                          nullptr) < 0)
    return nullptr;
  // swr_free also sets the pointer to null, so a resampler that could not be opened comes back as
  // null and callers test just that.
  if (av_opt_set_double(swr, "cutoff", kResampleCutoff, 0) < 0 || swr_init(swr) < 0) swr_free(&swr);
  return swr;
}

// Takes an encoder at any stage of its set-up: the libav free functions accept parts that are
// still null, so CreateMp2Encoder uses this for its failure paths as well.
void FreeMp2Encoder(Mp2Encoder* e) {
  if (!e) return;
  swr_free(&e->pSwr);
  avcodec_free_context(&e->pCtx);
  av_frame_free(&e->pFrame);
  av_packet_free(&e->pPkt);
  YWP_HeapFree(e);
}

// Returns 0, or a number that serves the log: 1 no encoder, 2 memory, 3 frame buffer, else the
// negated libav error. Parts made before a failure stay in the state, and the caller frees them
// with FreeMp2Encoder.
uint32_t OpenMp2Codec(Mp2Encoder* e) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (!codec) return 1;
  e->pCtx = avcodec_alloc_context3(codec);
  e->pFrame = av_frame_alloc();
  e->pPkt = av_packet_alloc();
  if (!e->pCtx || !e->pFrame || !e->pPkt) return 2;
  e->pCtx->sample_fmt = AV_SAMPLE_FMT_S16;
  e->pCtx->sample_rate = kMp2EncRate;
  e->pCtx->bit_rate = kMp2EncBitRate;
  e->pCtx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  int rc = avcodec_open2(e->pCtx, codec, nullptr);
  if (rc < 0) return uint32_t(-rc);
  e->pFrame->format = AV_SAMPLE_FMT_S16;
  // The encoder sets frame_size when it is opened, so the frame can be shaped only after
  // avcodec_open2; av_frame_get_buffer then sizes its memory from these fields.
  e->pFrame->nb_samples = e->pCtx->frame_size;
  e->pFrame->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  e->pFrame->sample_rate = kMp2EncRate;
  return av_frame_get_buffer(e->pFrame, 0) < 0 ? 3 : 0;
}

uint32_t CreateMp2Encoder(const CODE_PARAM_S* param, CODE_HANDLE_S* c) {
  // The rate and channel count go straight into the resampler, and EncodeMp2Chunk later divides by
  // the channel count, so 0 must be refused here.
  if (!param || param->ulSampleRate == 0 || param->ulChannels < 1 || param->ulChannels > 2) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param.");
    return PLAYER_ERR_ENCODER_PARAM;
  }
  auto* e = NewState<Mp2Encoder>();
  if (!e) return PLAYER_ERR_NO_MEMORY;
  // Interleaved stereo is mixed down by the resampler, not taken as mono at twice the rate.
  e->ulInChannels = param->ulChannels;
  e->pSwr = NewResampler(param->ulSampleRate, param->ulChannels, kMp2EncRate);
  if (!e->pSwr) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call resample init Failed, Error[%lu].", 0ul);
    FreeMp2Encoder(e);
    return PLAYER_ERR_RESAMPLER;
  }
  if (uint32_t rc = OpenMp2Codec(e)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "mp2 encode init Failed, Error[%lu].", static_cast<unsigned long>(rc));
    FreeMp2Encoder(e);
    return PLAYER_ERR_MP2_ENCODER;
  }
  // The handle takes ownership last, so the failure paths above can free the state without leaving
  // a pointer to it behind.
  c->pWorkBuf = e;
  return 0;
}

uint32_t CreateAacEncoder(CODE_HANDLE_S* c) {
  auto* e = NewState<AacEncoder>();
  if (!e) return PLAYER_ERR_NO_MEMORY;
  e->pucCarry = static_cast<uint8_t*>(AllocLogged(kAacFrameBytes));
  if (!e->pucCarry) {
    YWP_HeapFree(e);
    return PLAYER_ERR_NO_MEMORY;
  }
  // One channel of 16 bits, at the rate the caller put in the handle before CODE_CreateCode, which
  // keeps that field through its reset.
  int32_t rc = dsp_faac_enc_init(&c->pLibHandle, 1, 16, uint32_t(c->lSampleRate), kAacFrameSamples, kAacBitRate);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "dsp_fbbc_enc_init Failed, Error[%d].", rc);
    YWP_HeapFree(e->pucCarry);
    YWP_HeapFree(e);
    c->pLibHandle = nullptr;
    return PLAYER_ERR_AAC_OPEN;
  }
  c->pWorkBuf = e;
  return 0;
}

uint32_t CreateJpegEncoder(CODE_HANDLE_S* c) {
  // The version is only logged; without the library this gives null, and it is Dll_JpegEncInit
  // that then makes the creation fail.
  const char* version = Dll_MjpegGetVersion();
  PLAYER_LOG(PLAYER_LOG_INFO, "DSP Jpeg Encoder Verion:%s.", version ? version : "");
  c->pLibHandle = Dll_JpegEncInit();
  if (!c->pLibHandle) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call DSP_JpegEncInit Failed.");
    return PLAYER_ERR_JPEG_ENCODER_OPEN;
  }
  c->pWorkBuf = YWP_HeapMalloc(kJpegEncBuf);
  if (!c->pWorkBuf) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc Failed, Size:[%u].", kJpegEncBuf);
    std::lock_guard<std::mutex> lk(g_jpegEncLock);
    Dll_JpegEncDestroy(c->pLibHandle);
    c->pLibHandle = nullptr;
    return PLAYER_ERR_NO_MEMORY;
  }
  // In an encoder this is the buffer's capacity, which EncodeJpeg passes to the library as the
  // limit for its output.
  c->ulWorkBufSize = kJpegEncBuf;
  return 0;
}

uint32_t CreateEncoder(int32_t type, const CODE_PARAM_S* param, CODE_HANDLE_S* c) {
  switch (type) {
    case PLAYER_PT_G711U:
      c->pWorkBuf = AllocLogged(kG711EncBuf);
      c->ulWorkBufSize = c->pWorkBuf ? kG711EncBuf : 0;
      return c->pWorkBuf ? 0 : PLAYER_ERR_NO_MEMORY;
    case PLAYER_PT_MP2:
      return CreateMp2Encoder(param, c);
    case PLAYER_PT_AAC:
      return CreateAacEncoder(c);
    case PLAYER_PT_JPEG:
      return CreateJpegEncoder(c);
    case PLAYER_PT_PCM:
      return 0;
    case PLAYER_PT_H264:
    case PLAYER_PT_G711A:
    case PLAYER_PT_H265:
      return PLAYER_ERR_NOT_SUPPORT;
    default:
      return PLAYER_ERR_UNKNOWN_PAYLOAD;
  }
}

// ---- decoding ----

void Lock(std::recursive_mutex* m) {
  // A caller without readers on other threads may pass no lock; locking and unlocking then do
  // nothing.
  if (m) m->lock();
}
void Unlock(std::recursive_mutex* m) {
  if (m) m->unlock();
}

// The picture names the input it came from; pictures come out later and reordered. A
// marked input's picture is answered with 538.
uint32_t FinishVideoOutput(CODE_HANDLE_S* c, const ZQ_DEC_FRAME_S& f) {
  // The slot number given as the input's time stamp comes back with the picture and names its
  // mark. When the stamp is outside the slot range, the slot after the last output is assumed. The
  // unsigned cast lets a slot of -1 step to 0 instead of giving a negative remainder.
  c->lOutputSlot = (f.llOutPts >= 0 && f.llOutPts < int64_t(CODE_MARK_SLOTS))
                       ? int32_t(f.llOutPts)
                       : int32_t((uint32_t(c->lOutputSlot) + 1) % CODE_MARK_SLOTS);
  if (c->aucMark[c->lOutputSlot]) {
    // The mark is used up here, so it holds back one picture and not the next one to reach this
    // slot.
    c->aucMark[c->lOutputSlot] = 0;
    return PLAYER_ERR_DECODE_WARNING;
  }
  return 0;
}

// The block of a block-split picture that block index n (from 1) names, or null for the
// picture itself. The block flag is not read: a release clears it while block threads still
// decode, and the block pictures stay until those threads have been joined.
BLOCK_PICTURE_S* BlockOf(const DECODED_FRAME_S* pic, uint32_t blockIndex) {
  if (blockIndex == 0 || !pic->pstBlockPic || blockIndex > pic->ulBlockNum) return nullptr;
  return &pic->pstBlockPic[blockIndex - 1];
}

// Decodes one input and publishes the planes the library returns, without copying them, in the
// block picture or in the whole picture. FinishVideoOutput then decides whether the picture counts
// as output; a marked one is stored all the same but answered with the warning code.
uint32_t DecodeVideo(CODE_HANDLE_S* c, const CODE_FRAME_S* in, uint32_t deinterlace, CODE_DECODED_S* out,
                     uint32_t blockIndex) {
  bool h264 = c->lPayloadType == PLAYER_PT_H264;
  if (!out->pstPicture) return PLAYER_ERR_INVALID_PARAM;
  BLOCK_PICTURE_S* block = BlockOf(out->pstPicture, blockIndex);
  if (blockIndex != 0 && !block) return PLAYER_ERR_BLOCK_DATA;
  // A block's decoder writes its own block picture, under that block's lock.
  std::recursive_mutex* lock = block ? &block->oLock : out->pPictureLock;
  // Slots are used in a ring. Each input gets the next one, even when it later fails or gives no
  // picture, so inputs still inside the decoder keep different numbers up to CODE_MARK_SLOTS of
  // them.
  c->lDecodeSlot = int32_t((uint32_t(c->lDecodeSlot) + 1) % CODE_MARK_SLOTS);
  // A slot is marked anew with each input, so a mark never outlives a picture that the
  // decoder dropped.
  c->aucMark[c->lDecodeSlot] = c->lMarkFlag ? 1 : 0;
  // The caller's flag applies to a single input; left set, it would mark the following ones as
  // well.
  c->lMarkFlag = 0;
  ZQ_DEC_FRAME_S f{};
  f.llInPts = c->lDecodeSlot;
  f.ulReset = in->ulReset;
  // CODE_DeinterlaceLines writes into the very planes the library returns, so a writable picture
  // has to be asked for whenever it is going to run.
  f.ulWritable = h264 && deinterlace == 1;
  // Taken before the decode call and not just for the store: the planes published last time point
  // into the decoder's memory, and readers use them under this lock.
  Lock(lock);
  int32_t rc = ZQDecoder_DecodeOneFrame(c->pLibHandle, in->pucData, in->ulLen, &f);
  // The mark stays set here, because the picture of this input may still come out of a later call.
  if (rc == ZQ_DEC_NO_FRAME) {
    Unlock(lock);
    return PLAYER_ERR_DECODE_WARNING;
  }
  if (rc != ZQ_DEC_OK) {
    Unlock(lock);
    // No picture is expected from a refused input, so its mark is taken back.
    c->aucMark[c->lDecodeSlot] = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call ZQDecoder_DecodeOneFrame %s Failed, Error:[%d]", h264 ? "H264" : "H265", rc);
    return PLAYER_ERR_DECODE;
  }
  // A block ends here without line doubling, which below is applied to whole pictures. The
  // picture's own fields stay untouched, so block threads write to separate records.
  if (block) {
    for (int i = 0; i < 3; ++i) {
      block->apucPlane[i] = f.pucPlane[i];
      block->aulPitch[i] = uint32_t(f.alPitch[i]);
    }
    block->ulWidth = f.ulWidth;
    block->ulHeight = f.ulHeight;
    Unlock(lock);
    return FinishVideoOutput(c, f);
  }
  DECODED_FRAME_S* pic = out->pstPicture;
  for (int i = 0; i < 3; ++i) {
    pic->pucPlane[i] = f.pucPlane[i];
    pic->aulPitch[i] = uint32_t(f.alPitch[i]);
  }
  pic->pucPlane[3] = nullptr;
  pic->aulPitch[3] = 0;
  pic->ulWidth = f.ulWidth;
  pic->ulHeight = f.ulHeight;
  // Still under the lock, so a reader sees the picture either before this decode or with its lines
  // already doubled.
  if (h264) CODE_DeinterlaceLines(pic, deinterlace);
  Unlock(lock);
  return FinishVideoOutput(c, f);
}

// Counts failures in a row, since DecodeJpeg sets the count back to 0 on success. A missing
// library keeps its own code; other library errors become PLAYER_ERR_DECODE.
uint32_t JpegFailed(CODE_HANDLE_S* c, int32_t rc, bool header) {
  c->ulJpegFailCount++;
  if (header)
    PLAYER_LOG(PLAYER_LOG_ERROR, "DSP_JpegDecode Failed, Error:[%d], Count[%u].", rc, c->ulJpegFailCount);
  else
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call DSP_JpegDecode Failed, Error:[%d].", rc);
  return rc == int32_t(PLAYER_ERR_JPEG_LIBRARY) ? PLAYER_ERR_JPEG_LIBRARY : PLAYER_ERR_DECODE;
}

// Makes the picture buffer fit a picture of w x h: true, or false when it cannot be had.
bool FitJpegBuffer(DSP_JPEG_PIC_S* pic, uint32_t w, uint32_t h) {
  // An unchanged size keeps the buffer, so a steady stream allocates once.
  if (pic->pucPlane[0] && pic->ulWidth == w && pic->ulHeight == h) return true;
  // Planes handed out earlier point into this buffer, which is why DecodeJpeg calls with the
  // picture lock held. The record is cleared straight after, so a failed allocation below leaves
  // no stale pointer to be freed again.
  YWP_HeapFree(pic->pucPlane[0]);
  *pic = DSP_JPEG_PIC_S{};
  // The three planes share one allocation. For 5 x 5 pixels luma takes 25 bytes and each chroma
  // plane 3 x 3 = 9, 43 together; taking luma x 3 / 2 would give 37 and be too small.
  uint64_t luma = uint64_t(w) * h, chroma = uint64_t(ChromaWidth(w)) * ChromaRows(h);
  auto* buf = static_cast<uint8_t*>(YWP_HeapMalloc(size_t(luma + 2 * chroma)));
  if (!buf) return false;
  pic->pucPlane[0] = buf;
  pic->pucPlane[1] = buf + luma;
  pic->pucPlane[2] = buf + luma + chroma;
  pic->aulPitch[0] = w;
  pic->aulPitch[1] = pic->aulPitch[2] = ChromaWidth(w);
  pic->ulWidth = w;
  pic->ulHeight = h;
  return true;
}

// Decodes in two passes: the first reads the size from the header, so that it can be checked and
// the buffer fitted, and the second writes the picture into that buffer.
uint32_t DecodeJpeg(CODE_HANDLE_S* c, const CODE_FRAME_S* in, CODE_DECODED_S* out) {
  auto* pic = static_cast<DSP_JPEG_PIC_S*>(c->pWorkBuf);
  if (!pic) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Jpeg Picture Record is NULL.");
    return PLAYER_ERR_JPEG_LIBRARY;
  }
  if (!out->pstPicture) return PLAYER_ERR_INVALID_PARAM;
  // A separate record, because the one in pWorkBuf must keep the size its buffer was made for
  // until FitJpegBuffer has compared the two.
  DSP_JPEG_PIC_S header{};
  int32_t rc = Dll_JpegDecode(c->pLibHandle, in->pucData, in->ulLen, DSP_JPEG_DECODE_HEADER, &header);
  if (rc != 0) return JpegFailed(c, rc, true);
  uint64_t w = header.ulWidth, h = header.ulHeight;
  // The sizes come from the stream and decide an allocation, so this has to stay ahead of
  // FitJpegBuffer. The sides are widened to 64 bits above, which keeps the product from wrapping.
  if (w == 0 || h == 0 || w > kJpegMaxSide || h > kJpegMaxSide || w * h > kJpegMaxPixels) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Jpeg Size[%u * %u] Out of Range.", header.ulWidth, header.ulHeight);
    c->ulJpegFailCount++;
    return PLAYER_ERR_DECODE;
  }
  Lock(out->pPictureLock);
  if (!FitJpegBuffer(pic, uint32_t(w), uint32_t(h))) {
    Unlock(out->pPictureLock);
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc Failed, Size:[%llu].", static_cast<unsigned long long>(w * h * 3 / 2));
    return PLAYER_ERR_NO_MEMORY;
  }
  // Under the lock, as the buffer written here may be the one the published picture already points
  // to.
  rc = Dll_JpegDecode(c->pLibHandle, in->pucData, in->ulLen, DSP_JPEG_DECODE_PICTURE, pic);
  if (rc != 0) {
    Unlock(out->pPictureLock);
    return JpegFailed(c, rc, false);
  }
  DECODED_FRAME_S* dst = out->pstPicture;
  for (int i = 0; i < 3; ++i) {
    dst->pucPlane[i] = pic->pucPlane[i];
    dst->aulPitch[i] = pic->aulPitch[i];
  }
  dst->pucPlane[3] = nullptr;
  dst->aulPitch[3] = 0;
  dst->ulWidth = pic->ulWidth;
  dst->ulHeight = pic->ulHeight;
  Unlock(out->pPictureLock);
  c->ulJpegFailCount = 0;
  return 0;
}

// Describes the sound as one channel of 16 bits. Only the pointer is stored, so the bytes stay in
// the memory of whoever produced them.
void SetSound(CODE_SOUND_S* s, uint8_t* data, uint32_t len, uint32_t rate) {
  *s = CODE_SOUND_S{data, len, rate, 1, 16};
}

uint32_t DecodeG711(CODE_HANDLE_S* c, const CODE_FRAME_S* in, CODE_DECODED_S* out) {
  if (in->ulLen > kG711DecMaxIn) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "G711 Decoder failed, Data Size[%u] Out of Max.", in->ulLen);
    return PLAYER_ERR_DECODE;
  }
  auto* buf = static_cast<uint8_t*>(c->pWorkBuf);
  // Goes in as the room in the buffer and comes back as the decoded length: 160 bytes of G.711
  // give 320 bytes of PCM, 20 ms at 8 kHz.
  uint32_t outLen = kG711DecBuf;
  int32_t rc = G711Decoder(in->pucData, in->ulLen, buf, &outLen,
                           c->lPayloadType == PLAYER_PT_G711U ? G711_LAW_ULAW : G711_LAW_ALAW);
  if (rc < 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call G711Decoder Failed, Error:[%d].", rc);
    return PLAYER_ERR_DECODE;
  }
  // In this decoder the field holds the length of the last sound, not the buffer's capacity as it
  // does in the encoders.
  c->ulWorkBufSize = outLen;
  SetSound(&out->stSound, buf, outLen, uint32_t(c->lG711SampleRate));
  return 0;
}

uint32_t DecodeAac(CODE_HANDLE_S* c, const CODE_FRAME_S* in, CODE_DECODED_S* out) {
  ZQ_DEC_FRAME_S f{};
  int32_t rc = ZQDecoder_DecodeOneFrame(c->pLibHandle, in->pucData, in->ulLen, &f);
  if (rc == ZQ_DEC_NO_FRAME) return PLAYER_ERR_DECODE_WARNING;
  if (rc != ZQ_DEC_OK) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call ZQDecoder_DecodeOneFrame BBC Failed, Error:[%d]", rc);
    return PLAYER_ERR_DECODE;
  }
  // The 16-bit samples are written over the library's float samples, front to back: each
  // write lands on bytes already read.
  auto* bytes = reinterpret_cast<uint8_t*>(f.pfSamples);
  // Has to run upwards. Sample 5 is read from bytes 20 to 23 and written to bytes 10 and 11, whose
  // floats are done with; running downwards would overwrite floats not yet read. memcpy avoids
  // reaching the same bytes through two pointer types.
  for (uint32_t i = 0; i < f.ulSampleCount; ++i) {
    float v;
    std::memcpy(&v, bytes + 4 * size_t(i), 4);
    // Clamping comes before the cast, since a float outside the int16_t range has no defined
    // conversion. 1.0 gives 32,767, -1.0 gives -32,767 and 0.5 gives 16,383.
    auto s = static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
    std::memcpy(bytes + 2 * size_t(i), &s, 2);
  }
  SetSound(&out->stSound, bytes, f.ulSampleCount * 2, f.ulSampleRate);
  return 0;
}

// Rounds a synthesised sample to 16 bits, clipping full scale instead of wrapping.
int16_t MadToS16(mad_fixed_t v) {
  // Adds half of the last kept bit before the shift. With libmad's 28 fraction bits that is 4,096
  // ahead of a shift by 13, so 0.5 becomes 16,384; 1.0 is clipped to one step below full scale and
  // becomes 32,767.
  v += mad_fixed_t(1) << (MAD_F_FRACBITS - 16);
  v = std::clamp<mad_fixed_t>(v, -MAD_F_ONE, MAD_F_ONE - 1);
  return static_cast<int16_t>(v >> (MAD_F_FRACBITS + 1 - 16));
}

// Resamples one decoded frame to 8 kHz mono onto the accumulation: 0 or an error.
uint32_t ResampleMp2(Mp2Decoder* d, uint32_t rate, uint32_t channels, uint32_t samples) {
  if (!d->pSwr || d->ulSwrRate != rate || d->ulSwrChannels != channels) {
    // Samples still held in the old resampler's filter go with it. The new rate and channel count
    // are stored only after the new one exists, so a failure is followed by another try on the
    // next frame.
    swr_free(&d->pSwr);
    d->pSwr = NewResampler(rate, channels, kMp2OutRate);
    if (!d->pSwr) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Call av_audio_resample_init Failed, Error:[%d].", -1);
      return PLAYER_ERR_RESAMPLER;
    }
    d->ulSwrRate = rate;
    d->ulSwrChannels = channels;
  }
  // An upper bound that includes samples held inside the resampler, so swr_convert is sure to have
  // room. At 44.1 kHz a frame of 1,152 samples comes to about 209.
  int room = swr_get_out_samples(d->pSwr, int(samples));
  if (room < 0 || d->ulAccumLen + uint32_t(room) * 2 > kMp2AccumMax) {
    // Dropping the gathered sound loses it but lets the next frame fit; kept, it would make each
    // later frame fail the same test.
    d->ulAccumLen = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Resample PCM Buffer is Oversize.");
    return CODE_ERR_MP2_OVERSIZE;
  }
  // Packed 16-bit data uses one plane even for stereo, so a single pointer on each side is enough.
  uint8_t* dst = d->aucAccum + d->ulAccumLen;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(d->asPcm);
  int got = swr_convert(d->pSwr, &dst, room, &src, int(samples));
  if (got < 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call av_audio_resample_init Failed, Error:[%d].", got);
    return PLAYER_ERR_RESAMPLER;
  }
  d->ulAccumLen += uint32_t(got) * 2;
  return 0;
}

// Synthesises the frame libmad just decoded into 16-bit PCM (channels interleaved).
uint32_t SynthMp2(Mp2Decoder* d, uint32_t* rate, uint32_t* channels) {
  mad_synth_frame(&d->stSynth, &d->stFrame);
  const mad_pcm& pcm = d->stSynth.pcm;
  // Cut to what asPcm holds, two channels of 1,152 samples. The returned count is per channel, so
  // callers multiply by the channels to get a size.
  uint32_t ch = std::min<uint32_t>(pcm.channels, 2), n = std::min<uint32_t>(pcm.length, kMp2FrameSamples);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < ch; ++k) d->asPcm[i * ch + k] = MadToS16(pcm.samples[k][i]);
  *rate = pcm.samplerate;
  *channels = ch;
  return n;
}

// Takes the new input behind the bytes kept from the last call, which then start at the
// first frame sync word: bytes between frames (an RTP payload header before each packet's
// frames) would otherwise make libmad refuse the frame before them, since it checks for a
// sync word right behind a frame while it searches.
bool BufferMp2(Mp2Decoder* d, const CODE_FRAME_S* in) {
  // Input that is too long is refused whole and the kept bytes stay; DecodeMp2 then has no frame
  // and reports a decode error.
  if (in->ulLen > kMp2InMax) return false;
  // Kept bytes that leave no room for the new input are given up, so the newest data wins and the
  // guard bytes at the end of the buffer stay free.
  if (d->ulInLen + in->ulLen > 2 * kMp2InMax) d->ulInLen = 0;
  if (in->ulLen) std::memcpy(d->aucIn + d->ulInLen, in->pucData, in->ulLen);
  d->ulInLen += in->ulLen;
  // The sync word is 11 set bits: 0xFF and then the top three bits of the next byte. Without a
  // match the search stops at the last byte and keeps it, as it may be the first half of a sync
  // word split between two inputs.
  uint32_t sync = 0;
  while (sync + 1 < d->ulInLen && !(d->aucIn[sync] == 0xFF && (d->aucIn[sync + 1] & 0xE0) == 0xE0)) sync++;
  std::memmove(d->aucIn, d->aucIn + sync, d->ulInLen - sync);
  d->ulInLen -= sync;
  return true;
}

// Appends the input, decodes as many frames as the buffer gives, and gathers them as 8 kHz mono.
// Sound is returned once 80 ms have come together; until then the answer is the warning code,
// which here means more input is needed.
uint32_t DecodeMp2(CODE_HANDLE_S* c, const CODE_FRAME_S* in, CODE_DECODED_S* out) {
  auto* d = static_cast<Mp2Decoder*>(c->pWorkBuf);
  if (!d->ulMadReady) {
    mad_stream_init(&d->stStream);
    mad_frame_init(&d->stFrame);
    mad_synth_init(&d->stSynth);
    d->ulMadReady = 1;
  }
  uint32_t frames = 0, rc = 0;
  // libmad wants MAD_BUFFER_GUARD bytes behind a frame before it decodes it, so the last frame of
  // an input usually waits for the next call.
  if (BufferMp2(d, in) && d->ulInLen > MAD_BUFFER_GUARD) {
    mad_stream_buffer(&d->stStream, d->aucIn, d->ulInLen);
    const uint8_t* consumed = d->aucIn;
    while (rc == 0) {
      if (mad_frame_decode(&d->stFrame, &d->stStream) != 0) {
        // After a recoverable error libmad has already moved on, so calling again searches
        // further. Running out of data is not recoverable and ends the loop.
        if (MAD_RECOVERABLE(d->stStream.error)) continue;  // a damaged frame or lost sync
        break;                                              // the rest is not a whole frame
      }
      // Moves on only after a decoded frame. Bytes behind the last good frame are therefore kept
      // and tried again with the next input.
      consumed = d->stStream.next_frame;
      uint32_t rate = 0, channels = 0;
      uint32_t samples = SynthMp2(d, &rate, &channels);
      frames++;
      rc = limitPcmScope(kPcmLimitRatio, d->asPcm, samples * channels * 2);
      if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Call limitPcmScope Failed.");
      if (rc == 0) rc = ResampleMp2(d, rate, channels, samples);
    }
    // Done even when limiting or resampling failed, so the frames already decoded are not decoded
    // a second time.
    uint32_t used = uint32_t(consumed - d->aucIn);
    std::memmove(d->aucIn, d->aucIn + used, d->ulInLen - used);
    d->ulInLen -= used;
  }
  if (rc != 0) return rc;
  if (frames == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Decode Mp2 Failed.");
    return CODE_ERR_MP2_DECODE;
  }
  // 44.1 kHz frames give about 418 bytes each: three make some 1,254, just short of 1,280, so
  // sound comes out at roughly each fourth frame.
  if (d->ulAccumLen < kMp2OutMin) return PLAYER_ERR_DECODE_WARNING;
  SetSound(&out->stSound, d->aucAccum, d->ulAccumLen, kMp2OutRate);
  d->ulAccumLen = 0;
  return 0;
}

// ---- encoding ----

uint32_t EncodeG711(CODE_HANDLE_S* c, const CODE_PCM_S* pcm, CODE_OUTPUT_S* out) {
  // The buffer follows the input: talk blocks encode to more than its first size.
  uint32_t need = pcm->ulLen / 2;
  // Two bytes of PCM encode to one, so 3,200 bytes need 1,600 and outgrow the first 1,500. The new
  // buffer is obtained before the old one is freed; when memory runs out, the codec keeps a buffer
  // that matches its size field.
  if (need > c->ulWorkBufSize) {
    void* bigger = AllocLogged(need);
    if (!bigger) return PLAYER_ERR_NO_MEMORY;
    YWP_HeapFree(c->pWorkBuf);
    c->pWorkBuf = bigger;
    c->ulWorkBufSize = need;
  }
  uint32_t outLen = c->ulWorkBufSize;
  int32_t rc = G711Encoder(pcm->pucData, pcm->ulLen, static_cast<uint8_t*>(c->pWorkBuf), &outLen, G711_LAW_ULAW);
  if (rc < 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call G711Encoder Failed, Error:[%d].", rc);
    return PLAYER_ERR_G711_ENCODE;
  }
  *out = CODE_OUTPUT_S{static_cast<uint8_t*>(c->pWorkBuf), outLen};
  return 0;
}

uint32_t EncodeJpeg(CODE_HANDLE_S* c, const DECODED_FRAME_S* pic, CODE_OUTPUT_S* out) {
  DSP_JPEG_PIC_S in = PicOf(pic, pic->ulWidth, pic->ulHeight);
  // In: the room in the work buffer; out: the length of the JPEG. The result points into that
  // buffer and is overwritten by the next picture.
  uint32_t len = c->ulWorkBufSize;
  int32_t rc = Dll_JpegEncode(c->pLibHandle, &in, static_cast<uint8_t*>(c->pWorkBuf), &len);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call Dll_JpegEncode Failed, Error:[%d].", rc);
    return rc == int32_t(PLAYER_ERR_JPEG_LIBRARY) ? PLAYER_ERR_JPEG_LIBRARY : PLAYER_ERR_JPEG_ENCODE;
  }
  *out = CODE_OUTPUT_S{static_cast<uint8_t*>(c->pWorkBuf), len};
  return 0;
}

// An encoded frame goes to the callback and joins the call's output record.
void Deliver(CODE_DATA_CB cb, void* user, const uint8_t* data, uint32_t len, uint64_t ts, uint8_t* out,
             uint32_t* outLen) {
  // The 64-bit time stamp is passed as its low and then its high half. The callback runs before
  // the space test, so it receives a frame even when the output record has no room left for it.
  if (cb) cb(data, len, uint32_t(ts), uint32_t(ts >> 32), user);
  if (*outLen + len > kEncOutMax) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, Encoded Data Exceeds Output[%u], Frame[%u] Left Out.", kEncOutMax, len);
    return;
  }
  std::memcpy(out + *outLen, data, len);
  *outLen += len;
}

// Encodes every whole 1,024-sample frame of carry plus input within this one call; what is
// left over (less than a frame) is carried to the next call.
uint32_t EncodeAac(CODE_HANDLE_S* c, const CODE_PCM_S* pcm, CODE_OUTPUT_S* out) {
  auto* e = static_cast<AacEncoder*>(c->pWorkBuf);
  if (!e || !e->pucCarry) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Fail, Param is null");
    return PLAYER_ERR_AAC_NULL;
  }
  e->ulOutLen = 0;
  uint32_t offset = 0;
  // With 500 bytes carried and 3,000 new ones, the first round takes 1,548 to fill a frame; the
  // 1,452 left are less than 2,048 and go to the carry. The length left over is thus always less
  // than a frame.
  while (e->ulCarryLen + (pcm->ulLen - offset) >= kAacFrameBytes) {
    uint32_t take = kAacFrameBytes - e->ulCarryLen;
    PLAYER_LOG(PLAYER_LOG_DETAIL, "BBC Encoder pcmLen[%u], Offset[%u]", pcm->ulLen, offset);
    std::memcpy(e->pucCarry + e->ulCarryLen, pcm->pucData + offset, take);
    offset += take;
    // Cleared before encoding: the frame counts as used even if the encoder refuses it, and the
    // next one starts at the front of the carry.
    e->ulCarryLen = 0;
    uint32_t outLen = kAacOutBuf;
    int32_t rc = dsp_faac_enc_encode(c->pLibHandle, reinterpret_cast<const int16_t*>(e->pucCarry), kAacFrameSamples,
                                     e->aucFrame, &outLen);
    if (rc != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "BBC Encoder failed(retcode:%d)", rc);
      *out = CODE_OUTPUT_S{e->aucOut, e->ulOutLen};
      return PLAYER_ERR_AAC_ENCODE;
    }
    if (outLen <= kAacMinFrame) continue;
    // Recording PCM (kind 2) is stamped by the frames encoded so far: frame n lies at
    // n x 1,024 samples, so its time never drifts from the sound's own.
    uint64_t ts = pcm->ullTimeStamp;
    // Milliseconds, multiplied before dividing to keep precision: at 8,000 Hz the frame after ten
    // others gets 10 x 1,024 x 1,000 / 8,000 = 1,280. For other kinds the frames of one call share
    // the time stamp of the input.
    if (pcm->ulKind == CODE_PCM_KIND_RECORD && pcm->ulSampleRate)
      ts = e->ullRecordFrames++ * kAacFrameSamples * 1000 / pcm->ulSampleRate;
    Deliver(e->pfnData, e->pUser, e->aucFrame, outLen, ts, e->aucOut, &e->ulOutLen);
  }
  *out = CODE_OUTPUT_S{e->aucOut, e->ulOutLen};
  uint32_t rest = pcm->ulLen - offset;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "BBC Encoder Offset[%u], CpyLen[%u]", offset, rest);
  // The loop ended with carry plus rest below one frame, so this cannot run past the carry buffer.
  std::memcpy(e->pucCarry + e->ulCarryLen, pcm->pucData + offset, rest);
  e->ulCarryLen += rest;
  c->lGoOn = 0;
  return 0;
}

// Encodes pending samples frame by frame; the packets go out through Deliver with the time stamp
// of the input that completed them.
uint32_t EncodeMp2Frames(Mp2Encoder* e, uint64_t ts) {
  const uint32_t frame = uint32_t(e->pCtx->frame_size);
  // Strictly more than a frame: with 1,152 samples pending nothing is encoded yet, with 1,153 one
  // frame goes out and one sample stays.
  while (e->ulPendingSamples > frame) {
    // The encoder may still hold a reference to the frame's buffer from the last round; this gives
    // the frame a fresh buffer in that case, so the copy below does not alter data in use.
    if (av_frame_make_writable(e->pFrame) < 0) return PLAYER_ERR_NO_MEMORY;
    std::memcpy(e->pFrame->data[0], e->asPending, frame * 2);
    e->ulPendingSamples -= frame;
    std::memmove(e->asPending, e->asPending + frame, e->ulPendingSamples * 2);
    int rc = avcodec_send_frame(e->pCtx, e->pFrame);
    while (rc >= 0) {
      rc = avcodec_receive_packet(e->pCtx, e->pPkt);
      if (rc < 0) break;
      Deliver(e->pfnData, e->pUser, e->pPkt->data, uint32_t(e->pPkt->size), ts, e->aucOut, &e->ulOutLen);
      av_packet_unref(e->pPkt);
    }
    // EAGAIN is the normal end, meaning the encoder wants the next frame. Anything else is an
    // error, including a failed send, which skips the inner loop and arrives here with its own
    // code.
    if (rc != AVERROR(EAGAIN)) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "mp2 encode Failed, Error[%d].", rc);
      return PLAYER_ERR_MP2_ENCODER;
    }
  }
  return 0;
}

uint32_t EncodeMp2Chunk(Mp2Encoder* e, const uint8_t* data, uint32_t len, uint64_t ts) {
  // limitPcmScope changes samples in place and the caller's input is read-only, so a copy is
  // limited instead.
  std::memcpy(e->asPcm, data, len);
  uint32_t rc = limitPcmScope(kPcmLimitRatio, e->asPcm, len);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call limitPcmScope Failed, Error:[%u].", rc);
    return rc;
  }
  // libswresample counts per channel: 6,000 bytes of stereo are 3,000 values and 1,500 samples.
  int inSamples = int(len / 2 / e->ulInChannels);
  int room = swr_get_out_samples(e->pSwr, inSamples);
  // Tested against the upper bound before converting, since swr_convert writes straight behind the
  // pending samples.
  if (room < 0 || (e->ulPendingSamples + uint32_t(room)) * 2 > kMp2EncPendingMax) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "pcm data size is larger than buffer size");
    return PLAYER_ERR_MP2_INPUT;
  }
  auto* dst = reinterpret_cast<uint8_t*>(e->asPending + e->ulPendingSamples);
  auto* src = reinterpret_cast<const uint8_t*>(e->asPcm);
  int got = swr_convert(e->pSwr, &dst, room, &src, inSamples);
  if (got < 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "pcm data size is larger than buffer size");
    return PLAYER_ERR_MP2_INPUT;
  }
  e->ulPendingSamples += uint32_t(got);
  return EncodeMp2Frames(e, ts);
}

uint32_t EncodeMp2(CODE_HANDLE_S* c, const CODE_PCM_S* pcm, CODE_OUTPUT_S* out) {
  auto* e = static_cast<Mp2Encoder*>(c->pWorkBuf);
  if (!e) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param.");
    return PLAYER_ERR_ENCODER_PARAM;
  }
  e->ulOutLen = 0;
  // Input longer than one work chunk is taken chunk by chunk rather than cut.
  const uint32_t chunkMax = kMp2EncChunk - kMp2EncChunk % (2 * e->ulInChannels);
  // chunkMax is a whole number of sample frames, so a stereo pair is never split between two
  // chunks and the channels cannot change places. Each chunk carries the time stamp of the whole
  // input.
  for (uint32_t off = 0; off < pcm->ulLen;) {
    uint32_t len = std::min(chunkMax, pcm->ulLen - off);
    if (uint32_t rc = EncodeMp2Chunk(e, pcm->pucData + off, len, pcm->ullTimeStamp)) return rc;
    off += len;
  }
  *out = CODE_OUTPUT_S{e->aucOut, e->ulOutLen};
  return 0;
}

// ---- closing ----

void FreeDecoder(CODE_HANDLE_S* c) {
  switch (c->lPayloadType) {
    case PLAYER_PT_AAC:
    case PLAYER_PT_H264:
    case PLAYER_PT_H265:
      CloseMedia(c->pLibHandle);
      break;
    case PLAYER_PT_JPEG:
      Dll_JpegDecDestroy(c->pLibHandle);
      // The three planes lie in one allocation that starts at plane 0, so this one call frees the
      // picture; it has to come before its record is freed.
      if (auto* pic = static_cast<DSP_JPEG_PIC_S*>(c->pWorkBuf)) YWP_HeapFree(pic->pucPlane[0]);
      YWP_HeapFree(c->pWorkBuf);
      break;
    case PLAYER_PT_MP2:
      if (auto* d = static_cast<Mp2Decoder*>(c->pWorkBuf)) {
        // A codec that never had input holds no initialised libmad states, so there is nothing to
        // finish.
        if (d->ulMadReady) {
          mad_synth_finish(&d->stSynth);
          mad_frame_finish(&d->stFrame);
          mad_stream_finish(&d->stStream);
        }
        swr_free(&d->pSwr);
      }
      YWP_HeapFree(c->pWorkBuf);
      break;
    default:
      YWP_HeapFree(c->pWorkBuf);
      break;
  }
}

void FreeEncoder(CODE_HANDLE_S* c) {
  switch (c->lPayloadType) {
    case PLAYER_PT_AAC:
      if (int32_t rc = dsp_faac_enc_destroy(c->pLibHandle))
        PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, dsp_fbbc_enc_destroy Failed, Error[%d].", rc);
      // The carry buffer is reached through the state, so it is freed first.
      if (auto* e = static_cast<AacEncoder*>(c->pWorkBuf)) YWP_HeapFree(e->pucCarry);
      YWP_HeapFree(c->pWorkBuf);
      break;
    case PLAYER_PT_MP2:
      FreeMp2Encoder(static_cast<Mp2Encoder*>(c->pWorkBuf));
      break;
    case PLAYER_PT_JPEG: {
      std::lock_guard<std::mutex> lk(g_jpegEncLock);
      Dll_JpegEncDestroy(c->pLibHandle);
      YWP_HeapFree(c->pWorkBuf);
      break;
    }
    default:
      YWP_HeapFree(c->pWorkBuf);
      break;
  }
}

uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Rows of a plane from one picture to the other (the same picture allowed).
template <class Fn>
void MapRows(const DECODED_FRAME_S* in, DECODED_FRAME_S* out, int plane, uint32_t rows, Fn&& fn) {
  // Works on the smaller of the two pitches, not the picture width: the padding is mapped as well,
  // and neither row is overrun when the pitches differ.
  uint32_t bytes = std::min(in->aulPitch[plane], out->aulPitch[plane]);
  for (uint32_t r = 0; r < rows; ++r)
    fn(in->pucPlane[plane] + size_t(r) * in->aulPitch[plane], out->pucPlane[plane] + size_t(r) * out->aulPitch[plane],
       bytes);
}

void AdjustLuma(const DECODED_FRAME_S* in, const int32_t* a, DECODED_FRAME_S* out) {
  // a[4] is gamma in tenths, so 10 means 1.0; CODE_AdjustPicture has refused 0 and below, which
  // could not be divided by.
  double g = a[4] / 10.0;
  uint8_t gamma[256], luma[256];
  for (int i = 0; i < 256; ++i) gamma[i] = ClampByte(int64_t(std::pow(i / 255.0, 1.0 / g) * 255.0));
  int64_t s = int64_t(a[0] / 100.0 * 255.0);
  // a[0] is the slope and a[1] the shift, both in percent. At 100 and 100 s is 255 and o is 1, so
  // 0 maps to 1, 128 to 128 and 255 to 255. With a[0] at 50, s is 127 and o is 65, and the range
  // narrows to 65 up to 191 around the middle.
  int64_t o = int64_t((a[1] / 100.0 - 1.0) * 255.0) - s / 2 + 128;
  // Gamma is applied after slope and shift, with the index clamped to the table. Joining both
  // steps in one table leaves a single lookup for each pixel byte.
  for (int i = 0; i < 256; ++i) luma[i] = gamma[ClampByte(i * s / 256 + o)];
  MapRows(in, out, 0, in->ulHeight, [&](const uint8_t* src, uint8_t* dst, uint32_t n) {
    for (uint32_t x = 0; x < n; ++x) dst[x] = luma[src[x]];
  });
}

void AdjustChroma(const DECODED_FRAME_S* in, const int32_t* a, DECODED_FRAME_S* out) {
  // a[2] is an angle in degrees by which the two chroma values are turned; a[3] is the saturation
  // in percent.
  double h = a[2] * 3.1415926 / 180.0;
  int64_t S = int64_t(std::sin(h) * 256), C = int64_t(std::cos(h) * 256);
  // 32,768 is 128 x 256, the neutral chroma value in the 8-bit fixed point used here. Subtracting
  // it turns the colours around grey: at angle 0 and saturation 100 a u of 100 gives (25,600 -
  // 32,768) >> 8 = -28, and adding 128 brings back 100.
  int64_t Ku = int64_t((std::cos(h) + std::sin(h)) * 32768), Kv = int64_t((std::cos(h) - std::sin(h)) * 32768);
  int64_t q = int64_t(a[3] / 100.0 * 256);
  uint32_t rows = ChromaRows(in->ulHeight);
  uint32_t bytes = std::min({in->aulPitch[1], in->aulPitch[2], out->aulPitch[1], out->aulPitch[2]});
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* su = in->pucPlane[1] + size_t(r) * in->aulPitch[1];
    const uint8_t* sv = in->pucPlane[2] + size_t(r) * in->aulPitch[2];
    uint8_t* du = out->pucPlane[1] + size_t(r) * out->aulPitch[1];
    uint8_t* dv = out->pucPlane[2] + size_t(r) * out->aulPitch[2];
    for (uint32_t x = 0; x < bytes; ++x) {
      // Both values are read before either is written, because each result needs both and the
      // output may be the input picture.
      int64_t u = su[x], v = sv[x];
      // Results are clamped: a rotated or saturated colour never wraps to its opposite.
      du[x] = ClampByte((((v * S + u * C - Ku) >> 8) * q >> 8) + 128);
      dv[x] = ClampByte((((v * C - u * S - Kv) >> 8) * q >> 8) + 128);
    }
  }
}

}  // namespace

// ---- interface ----

uint32_t CODE_CreateCode(int32_t direction, int32_t payloadType, const CODE_PARAM_S* param, CODE_HANDLE_S* codec) {
  if (!codec) return PLAYER_ERR_INVALID_PARAM;
  // These two fields are the caller's settings and survive the reset below. The other fields are
  // cleared without freeing anything, so a handle that still holds a codec has to go through
  // CODE_FreeCode first.
  int32_t sampleRate = codec->lSampleRate, oddThread = codec->lOddThread;
  *codec = CODE_HANDLE_S{};
  codec->lSampleRate = sampleRate;
  codec->lOddThread = oddThread;
  codec->lPayloadType = CODE_TYPE_OPENING;
  codec->lDirection = direction;
  if (direction != CODE_ENCODER && direction != CODE_DECODER) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Unknown Codec Direction[%d].", direction);
    return PLAYER_ERR_CODEC_KIND;
  }
  if (payloadType < 0 || payloadType >= int32_t(PLAYER_PT_NONE) || payloadType == int32_t(PLAYER_PT_SIDE)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Unknown Payload Type[%d].", payloadType);
    return PLAYER_ERR_UNKNOWN_PAYLOAD;
  }
  uint32_t rc = direction == CODE_DECODER ? CreateDecoder(payloadType, param, codec)
                                          : CreateEncoder(payloadType, param, codec);
  // Stored last: the type in the handle is what later calls go by, and it stands for a codec that
  // is completely set up.
  if (rc == 0) codec->lPayloadType = payloadType;
  return rc;
}

uint32_t CODE_Decoder(CODE_HANDLE_S* codec, const CODE_FRAME_S* frame, uint32_t deinterlaceMode,
                      CODE_DECODED_S* out, uint32_t blockIndex) {
  // A null data pointer is accepted together with length 0, so an input without data still reaches
  // the codec.
  if (!codec || !frame || !out || (!frame->pucData && frame->ulLen != 0)) return PLAYER_ERR_INVALID_PARAM;
  if (codec->lDirection != CODE_DECODER) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Not Decoder Type.");
    return PLAYER_ERR_CODEC_KIND;
  }
  switch (codec->lPayloadType) {
    case PLAYER_PT_H264:
    case PLAYER_PT_H265:
      return DecodeVideo(codec, frame, deinterlaceMode, out, blockIndex);
    case PLAYER_PT_JPEG:
      return DecodeJpeg(codec, frame, out);
    case PLAYER_PT_G711U:
    case PLAYER_PT_G711A:
      return DecodeG711(codec, frame, out);
    case PLAYER_PT_AAC:
      return DecodeAac(codec, frame, out);
    case PLAYER_PT_PCM:
      // Raw PCM is passed through: the sound points at the frame's own bytes and lives no longer
      // than they do, and the rate is a fixed 11,025.
      SetSound(&out->stSound, const_cast<uint8_t*>(frame->pucData), frame->ulLen, kPcmRawRate);
      return 0;
    case PLAYER_PT_MP2:
      return DecodeMp2(codec, frame, out);
    default:
      return PLAYER_ERR_NOT_SUPPORT;
  }
}

uint32_t CODE_Encoder(CODE_HANDLE_S* codec, const void* input, CODE_OUTPUT_S* out) {
  if (!codec || !input || !out) return PLAYER_ERR_INVALID_PARAM;
  if (codec->lDirection != CODE_ENCODER) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Not Encoder Type.");
    return PLAYER_ERR_CODEC_KIND;
  }
  // The input's real type depends on the codec: a DECODED_FRAME_S for JPEG, a CODE_PCM_S for the
  // others. The test below checks for JPEG first, so a picture's fields are never read as a PCM
  // record.
  const auto* pcm = static_cast<const CODE_PCM_S*>(input);
  if (codec->lPayloadType != PLAYER_PT_JPEG && !pcm->pucData && pcm->ulLen != 0) return PLAYER_ERR_INVALID_PARAM;
  switch (codec->lPayloadType) {
    case PLAYER_PT_G711U:
      return EncodeG711(codec, pcm, out);
    case PLAYER_PT_JPEG:
      return EncodeJpeg(codec, static_cast<const DECODED_FRAME_S*>(input), out);
    case PLAYER_PT_AAC:
      return EncodeAac(codec, pcm, out);
    case PLAYER_PT_MP2:
      return EncodeMp2(codec, pcm, out);
    default:
      return PLAYER_ERR_NOT_SUPPORT;
  }
}

void CODE_FreeCode(CODE_HANDLE_S* codec) {
  if (!codec) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, pstCodec is NULL!");
    return;
  }
  // A handle whose creation failed carries no real payload type, so nothing is freed for it.
  // Direction matters as well, as the same type keeps different states for decoding and encoding.
  if (codec->lPayloadType >= 0 && codec->lPayloadType < int32_t(PLAYER_PT_NONE)) {
    if (codec->lDirection == CODE_DECODER)
      FreeDecoder(codec);
    else
      FreeEncoder(codec);
  }
  *codec = CODE_HANDLE_S{};
}

// Possible only after the encoder has been created, since the callback is kept in its state and
// goes away with it. A null callback is allowed: frames then come back in the output record alone.
uint32_t CODE_SetAacDataCallBack(CODE_HANDLE_S* codec, CODE_DATA_CB callback, void* user) {
  auto* e = codec && codec->lDirection == CODE_ENCODER && codec->lPayloadType == PLAYER_PT_AAC
                ? static_cast<AacEncoder*>(codec->pWorkBuf)
                : nullptr;
  if (!e) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Fail, Param is null");
    return PLAYER_ERR_AAC_NULL;
  }
  e->pfnData = callback;
  e->pUser = user;
  return 0;
}

uint32_t CODE_SetMp2DataCallBack(CODE_HANDLE_S* codec, CODE_DATA_CB callback, void* user) {
  // The casts of the work buffer are chosen by direction and type, so a handle of another kind is
  // refused before its buffer is read as this state.
  auto* e = codec && codec->lDirection == CODE_ENCODER && codec->lPayloadType == PLAYER_PT_MP2
                ? static_cast<Mp2Encoder*>(codec->pWorkBuf)
                : nullptr;
  if (!e) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param.");
    return PLAYER_ERR_ENCODER_PARAM;
  }
  e->pfnData = callback;
  e->pUser = user;
  return 0;
}

uint32_t CODE_ColorSpace(CODE_RGB_S* rgb, const DECODED_FRAME_S* picture) {
  if (!rgb || !picture) return PLAYER_ERR_INVALID_PARAM;
  // Sides are rounded down to a multiple of 4, so up to three columns and rows are left out: a
  // width of 1,366 converts 1,364 pixels. The RGB buffer's remaining pixels are not written for
  // them.
  DSP_JPEG_PIC_S pic = PicOf(picture, picture->ulWidth & ~3u, picture->ulHeight & ~3u);
  int32_t rc = Dll_Yuv2Rgb(&pic, rgb->pucData, rgb->ulPitch);
  if (rc == 0) return 0;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Call Dll_Yuv2Rgb failed.");
  return rc == int32_t(PLAYER_ERR_JPEG_LIBRARY) ? PLAYER_ERR_JPEG_LIBRARY : PLAYER_ERR_DECODE;
}

uint32_t CODE_AdjustPicture(const DECODED_FRAME_S* in, const int32_t adjust[CODE_ADJUST_VALUES],
                            DECODED_FRAME_S* out) {
  if (!in || !adjust || !out) return PLAYER_ERR_INVALID_PARAM;
  if (adjust[4] <= 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Gamma[%d].", adjust[4]);
    return PLAYER_ERR_INVALID_PARAM;
  }
  // Luma and chroma are handled apart and each reads a value before writing it, so the output may
  // be the input picture. Otherwise the output's planes and pitches must already be set.
  AdjustLuma(in, adjust, out);
  AdjustChroma(in, adjust, out);
  return 0;
}

void CODE_DeinterlaceLines(DECODED_FRAME_S* picture, uint32_t mode) {
  if (!picture || mode != 1) return;
  const uint32_t rows[3] = {picture->ulHeight, ChromaRows(picture->ulHeight), ChromaRows(picture->ulHeight)};
  const uint32_t width[3] = {picture->ulWidth, ChromaWidth(picture->ulWidth), ChromaWidth(picture->ulWidth)};
  for (int p = 0; p < 3; ++p) {
    uint8_t* base = picture->pucPlane[p];
    size_t pitch = picture->aulPitch[p];
    if (!base) continue;
    // Each even row is copied over the odd one below it, which removes the comb of two mixed
    // fields at the cost of half the vertical detail. With 5 rows, 0 goes to 1 and 2 to 3, while
    // row 4 has no partner and stays. Only the visible width is copied.
    for (uint32_t r = 0; r + 1 < rows[p]; r += 2) std::memcpy(base + (r + 1) * pitch, base + r * pitch, width[p]);
  }
}

uint32_t limitPcmScope(float ratio, int16_t* pcm, uint32_t lenBytes) {
  if (ratio < 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Invalid fLimitRatio[%f].", double(ratio));
    return PLAYER_ERR_PCM_LIMIT;
  }
  if (!pcm) return 0;
  // A ratio above 1 would push peaks past the 16-bit range.
  ratio = std::min(ratio, 1.0f);
  uint32_t n = lenBytes / 2;
  // A block without such a peak passes unchanged. One sample at the limit scales the whole block,
  // which keeps the wave's shape where clipping the single peak would distort it.
  if (std::none_of(pcm, pcm + n, [](int16_t s) { return s >= kPcmLimitPeak; })) return 0;
  for (uint32_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>(float(pcm[i]) * ratio);
  return 0;
}

uint32_t CODE_CatchHwDecEx([[maybe_unused]] int32_t flag, CODE_GPU_STATE_S* state) {
  if (!state) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Invalid pstGpuAbleState Param.");
    return PLAYER_ERR_INVALID_PARAM;
  }
  return 0;
}

uint32_t CODE_JPEG_LoadFrom(const std::string& folder) {
  void* lib = plat::LibOpen(folder + "/" + DSP_MJPEG_FILE_NAME);
  if (!lib) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "LoadLibraryA dsp_video_mjpeg.dll Failed.");
    return PLAYER_ERR_JPEG_LIBRARY;
  }
  // The new handle is in place before the old library is closed, so a call that starts in between
  // finds the new one. A failed load has returned earlier and leaves the former library in use.
  plat::LibClose(g_hDllMjpegCodec.exchange(lib, std::memory_order_acq_rel));
  return 0;
}

// The address of this function tells the platform layer which module the code runs in; the JPEG
// library is looked for in that module's folder, not in the working directory.
uint32_t CODE_JPEG_LOAD() { return CODE_JPEG_LoadFrom(plat::LibDirOf(reinterpret_cast<const void*>(&CODE_JPEG_LOAD))); }

// JPEG codecs have to be freed before this: once the handle is null, their destroy calls find no
// library and just log an error.
void CODE_JPEG_UNLOAD() { plat::LibClose(g_hDllMjpegCodec.exchange(nullptr, std::memory_order_acq_rel)); }
