// AAC-LC over libavcodec's native encoder; each raw frame gets an ADTS header.
#include "dsp_audio_aac_enc.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Turns frames of 1024 PCM samples per channel into ADTS frames. Init builds the codec context
// with one frame and one packet that every encode call reuses; encode fills the frame with floats,
// sends it and puts a header before the packet that comes back. Early calls can succeed with no
// output while the encoder looks ahead.
struct Encoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  uint32_t rateIndex = 0;
};

// The position is the sampling frequency index written into the ADTS header, so the order must
// stay: 44100 is index 4.
constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

bool RateIndex(uint32_t rate, uint32_t* index) {
  for (uint32_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
    if (kRates[i] == rate) {
      *index = i;
      return true;
    }
  return false;
}

// frameLen counts the header too and fills 13 bits across bytes 3 to 5: 300 gives 0, 37 and 4. For
// 44100 Hz stereo, byte 2 is 0x50 and the channel count puts 0x80 into byte 3.
void WriteAdtsHeader(uint8_t* h, uint32_t rateIndex, uint32_t channels, uint32_t frameLen) {
  const uint32_t profile = 1;  // AAC LC
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, no CRC
  h[2] = uint8_t(profile << 6 | rateIndex << 2 | channels >> 2);
  h[3] = uint8_t((channels & 3) << 6 | frameLen >> 11);
  h[4] = uint8_t(frameLen >> 3);
  h[5] = uint8_t((frameLen & 7) << 5 | 0x1F);
  h[6] = 0xFC;  // buffer fullness: variable; one raw block
}

// The libav free functions accept null members, so this also clears up a half-built encoder.
void Free(Encoder* e) {
  av_packet_free(&e->pkt);
  av_frame_free(&e->frame);
  avcodec_free_context(&e->ctx);
  delete e;
}

}  // namespace

extern "C" {

int32_t dsp_faac_enc_init(void** phEncoder, uint32_t ulChannels, uint32_t ulBits, uint32_t ulSampleRate,
                          uint32_t ulFrameSamples, uint32_t ulBitRate) {
  if (!phEncoder) return -1;
  *phEncoder = nullptr;
  uint32_t rateIndex = 0;
  if (ulBits != 16 || ulChannels < 1 || ulChannels > 2 || ulFrameSamples != 1024 ||
      !RateIndex(ulSampleRate, &rateIndex))
    return -1;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return -2;
  auto* e = new (std::nothrow) Encoder;
  if (!e) return -2;
  e->rateIndex = rateIndex;
  e->ctx = avcodec_alloc_context3(codec);
  e->frame = av_frame_alloc();
  e->pkt = av_packet_alloc();
  if (!e->ctx || !e->frame || !e->pkt) {
    Free(e);
    return -2;
  }
  // The context must be filled in before avcodec_open2; the native AAC encoder takes planar float.
  e->ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  e->ctx->sample_rate = static_cast<int>(ulSampleRate);
  e->ctx->bit_rate = ulBitRate;
  av_channel_layout_default(&e->ctx->ch_layout, static_cast<int>(ulChannels));
  e->frame->format = AV_SAMPLE_FMT_FLTP;
  e->frame->nb_samples = static_cast<int>(ulFrameSamples);
  // The frame needs its format, sample count and channel layout before av_frame_get_buffer can
  // size its planes.
  if (avcodec_open2(e->ctx, codec, nullptr) < 0 ||
      av_channel_layout_copy(&e->frame->ch_layout, &e->ctx->ch_layout) < 0 || av_frame_get_buffer(e->frame, 0) < 0) {
    Free(e);
    return -2;
  }
  *phEncoder = e;
  return 0;
}

int32_t dsp_faac_enc_encode(void* hEncoder, const int16_t* psPcm, uint32_t ulSamples, uint8_t* pucOut,
                            uint32_t* pulOutLen) {
  auto* e = static_cast<Encoder*>(hEncoder);
  if (!e || !psPcm || !pucOut || !pulOutLen || ulSamples != uint32_t(e->frame->nb_samples)) return -1;
  uint32_t capacity = *pulOutLen;
  *pulOutLen = 0;
  // The encoder may still hold a reference to the samples sent last time; this gives the frame a
  // buffer of its own before it is overwritten.
  if (av_frame_make_writable(e->frame) < 0) return -2;
  int channels = e->ctx->ch_layout.nb_channels;
  for (int c = 0; c < channels; ++c) {
    auto* dst = reinterpret_cast<float*>(e->frame->data[c]);
    // Splits interleaved samples into one plane per channel: in stereo, sample 5 of channel 1 is
    // psPcm[11]. -32768 becomes -1.0.
    for (uint32_t i = 0; i < ulSamples; ++i) dst[i] = float(psPcm[i * uint32_t(channels) + uint32_t(c)]) / 32768.0f;
  }
  if (avcodec_send_frame(e->ctx, e->frame) < 0) return -2;
  int rc = avcodec_receive_packet(e->ctx, e->pkt);
  if (rc == AVERROR(EAGAIN)) return 0;
  if (rc < 0) return -2;
  uint32_t len = DSP_AAC_ADTS_HEADER + uint32_t(e->pkt->size);
  // 0x1FFF is the largest length the 13-bit field holds. The packet is dropped here though its
  // samples are already encoded, so repeating the call would encode them again.
  if (len > capacity || len > 0x1FFF) {
    av_packet_unref(e->pkt);
    return -3;
  }
  WriteAdtsHeader(pucOut, e->rateIndex, uint32_t(channels), len);
  std::memcpy(pucOut + DSP_AAC_ADTS_HEADER, e->pkt->data, size_t(e->pkt->size));
  av_packet_unref(e->pkt);
  *pulOutLen = len;
  return 0;
}

int32_t dsp_faac_enc_destroy(void* hEncoder) {
  if (!hEncoder) return -1;
  Free(static_cast<Encoder*>(hEncoder));
  return 0;
}

}  // extern "C"
