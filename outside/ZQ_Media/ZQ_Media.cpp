// ZQ_Media over libavcodec's send/receive interface.
#include "ZQ_Media.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr uint32_t kSliceThreadsMax = 2;

std::atomic<ZQ_LOG_CB> g_log{nullptr};

// Frames a decoder may hold for later calls; more means the caller stopped calling, and
// the oldest are dropped.
constexpr size_t kMaxPending = 32;

struct Decoder {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* current = nullptr;     // the frame last handed out
  std::deque<AVFrame*> pending;   // frames decoded and not handed out yet
  std::vector<float> mono;        // sound of the current frame, mixed down
  SwsContext* sws = nullptr;      // other picture formats to 8-bit 4:2:0
};

void Log(int32_t level, const char* func, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void Log(int32_t level, const char* func, const char* fmt, ...) {
  ZQ_LOG_CB cb = g_log.load();
  if (!cb) return;
  va_list args;
  va_start(args, fmt);
  cb(level, __FILE__, __LINE__, func, fmt, args);
  va_end(args);
}

int32_t LevelOf(int avLevel) {
  if (avLevel <= AV_LOG_FATAL) return 1;
  if (avLevel <= AV_LOG_ERROR) return 2;
  if (avLevel <= AV_LOG_WARNING) return 3;
  if (avLevel <= AV_LOG_INFO) return 4;
  return 5;
}

void AvLogForward(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_VERBOSE || !g_log.load()) return;
  char line[1024];
  // FFmpeg builds one line from several calls; the context prefix goes only before the first.
  thread_local int prefix = 1;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
  Log(LevelOf(level), "av_log", "%s", line);
}

void FreeFrames(Decoder* d) {
  av_frame_free(&d->current);
  for (AVFrame* f : d->pending) av_frame_free(&f);
  d->pending.clear();
}

// Moves every frame the decoder has ready into the pending list: 0 or an FFmpeg error.
int Drain(Decoder* d) {
  for (;;) {
    AVFrame* f = av_frame_alloc();
    if (!f) return AVERROR(ENOMEM);
    int rc = avcodec_receive_frame(d->ctx, f);
    if (rc < 0) {
      av_frame_free(&f);
      return (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) ? 0 : rc;
    }
    if (d->pending.size() == kMaxPending) {
      av_frame_free(&d->pending.front());
      d->pending.pop_front();
    }
    d->pending.push_back(f);
  }
}

int Send(Decoder* d, const uint8_t* data, uint32_t len, int64_t pts) {
  d->pkt->data = const_cast<uint8_t*>(data);
  d->pkt->size = static_cast<int>(len);
  d->pkt->pts = pts;
  int rc = avcodec_send_packet(d->ctx, d->pkt);
  if (rc == AVERROR(EAGAIN)) {  // output must be taken before more input
    rc = Drain(d);
    if (rc == 0) rc = avcodec_send_packet(d->ctx, d->pkt);
  }
  av_packet_unref(d->pkt);
  return rc;
}

bool Is420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// A picture of more bits or fuller chroma (H.265 Main10, 4:2:2, 4:4:4) becomes the 8-bit
// 4:2:0 picture the caller works with, in a frame of our own that replaces the current one.
int32_t ConvertTo420(Decoder* d) {
  AVFrame* f = d->current;
  d->sws = sws_getCachedContext(d->sws, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  AVFrame* out = av_frame_alloc();
  if (!d->sws || !out) {
    av_frame_free(&out);
    return d->sws ? ZQ_DEC_NO_MEMORY : ZQ_DEC_BAD_FORMAT;
  }
  out->format = AV_PIX_FMT_YUV420P;
  out->width = f->width;
  out->height = f->height;
  if (av_frame_get_buffer(out, 0) < 0 || av_frame_copy_props(out, f) < 0 ||
      sws_scale(d->sws, f->data, f->linesize, 0, f->height, out->data, out->linesize) != f->height) {
    av_frame_free(&out);
    return ZQ_DEC_NO_MEMORY;
  }
  av_frame_free(&d->current);
  d->current = out;
  return ZQ_DEC_OK;
}

int32_t FillPicture(Decoder* d, ZQ_DEC_FRAME_S* out, bool writable) {
  if (!Is420(d->current->format)) {
    if (int32_t rc = ConvertTo420(d)) {
      Log(2, __func__, "Picture format[%d] cannot be converted.", d->current->format);
      return rc;
    }
  }
  AVFrame* f = d->current;
  // Decoded pictures are also the decoder's references: a caller that writes into them
  // gets its own copy.
  if (writable && av_frame_make_writable(f) < 0) return ZQ_DEC_NO_MEMORY;
  for (int i = 0; i < 3; ++i) {
    out->pucPlane[i] = f->data[i];
    out->alPitch[i] = f->linesize[i];
  }
  out->ulWidth = static_cast<uint32_t>(f->width);
  out->ulHeight = static_cast<uint32_t>(f->height);
  out->llOutPts = f->pts;
  return ZQ_DEC_OK;
}

int32_t FillSound(Decoder* d, AVFrame* f, ZQ_DEC_FRAME_S* out) {
  int channels = f->ch_layout.nb_channels;
  if (channels < 1 || (f->format != AV_SAMPLE_FMT_FLTP && f->format != AV_SAMPLE_FMT_FLT)) return ZQ_DEC_BAD_FORMAT;
  d->mono.assign(static_cast<size_t>(f->nb_samples), 0.0f);
  bool planar = f->format == AV_SAMPLE_FMT_FLTP;
  for (int c = 0; c < channels; ++c) {
    const float* src = reinterpret_cast<const float*>(planar ? f->extended_data[c] : f->extended_data[0]);
    for (int i = 0; i < f->nb_samples; ++i) d->mono[size_t(i)] += planar ? src[i] : src[i * channels + c];
  }
  for (float& s : d->mono) s /= float(channels);
  out->pfSamples = d->mono.data();
  out->ulSampleCount = static_cast<uint32_t>(f->nb_samples);
  out->ulSampleRate = static_cast<uint32_t>(f->sample_rate);
  return ZQ_DEC_OK;
}

}  // namespace

extern "C" {

void ZQMEDIA_Init(void) { av_log_set_callback(AvLogForward); }

void ZQLog_SetLogCallback(ZQ_LOG_CB pfnLog) { g_log = pfnLog; }

void* ZQDecoder_Open(uint32_t ulCodec, uint32_t ulThreads) {
  AVCodecID id = ulCodec == ZQ_CODEC_H264   ? AV_CODEC_ID_H264
                 : ulCodec == ZQ_CODEC_H265 ? AV_CODEC_ID_HEVC
                 : ulCodec == ZQ_CODEC_AAC  ? AV_CODEC_ID_AAC
                                            : AV_CODEC_ID_NONE;
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!codec || ulThreads == 0) {
    Log(2, __func__, "Unknown codec[%u] or thread count[%u].", ulCodec, ulThreads);
    return nullptr;
  }
  auto* d = new (std::nothrow) Decoder;
  if (!d) return nullptr;
  d->ctx = avcodec_alloc_context3(codec);
  d->pkt = av_packet_alloc();
  if (d->ctx) {
    d->ctx->thread_count = static_cast<int>(ulThreads);
    // Frame threads hold every picture back by a frame per further thread, which a live
    // picture pays on screen. Up to two threads split the slices of each frame instead, so a
    // frame's picture comes out of the call that decodes it; the pictures that take more
    // threads, which one core cannot decode in time, keep decoding frames in parallel.
    if (ulThreads <= kSliceThreadsMax) d->ctx->thread_type = FF_THREAD_SLICE;
  }
  if (!d->ctx || !d->pkt || avcodec_open2(d->ctx, codec, nullptr) < 0) {
    Log(2, __func__, "Opening codec[%u] failed.", ulCodec);
    ZQDecoder_Close(d);
    return nullptr;
  }
  return d;
}

int32_t ZQDecoder_DecodeOneFrame(void* hDecoder, const uint8_t* pucData, uint32_t ulLen, ZQ_DEC_FRAME_S* pstFrame) {
  auto* d = static_cast<Decoder*>(hDecoder);
  if (!d || !pstFrame || (!pucData && ulLen != 0)) return ZQ_DEC_INVALID_ARG;
  av_frame_free(&d->current);
  if (pstFrame->ulReset) {
    avcodec_flush_buffers(d->ctx);
    FreeFrames(d);
  }
  if (ulLen != 0) {
    int rc = Send(d, pucData, ulLen, pstFrame->llInPts);
    if (rc == 0) rc = Drain(d);
    if (rc < 0) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(rc, text, sizeof text);
      Log(3, __func__, "Decoding failed: %s.", text);
      return ZQ_DEC_ERROR;
    }
  }
  if (d->pending.empty()) return ZQ_DEC_NO_FRAME;
  d->current = d->pending.front();
  d->pending.pop_front();
  if (d->ctx->codec_type == AVMEDIA_TYPE_AUDIO) return FillSound(d, d->current, pstFrame);
  return FillPicture(d, pstFrame, pstFrame->ulWritable != 0);
}

void ZQDecoder_Close(void* hDecoder) {
  auto* d = static_cast<Decoder*>(hDecoder);
  if (!d) return;
  FreeFrames(d);
  av_packet_free(&d->pkt);
  avcodec_free_context(&d->ctx);
  sws_freeContext(d->sws);
  delete d;
}

}  // extern "C"
