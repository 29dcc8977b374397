// The MP4 writer reads the parameter sets of received key frames and builds its decoder
// configuration records from them. The input is cut into video frames at 0xFF 0xFE markers;
// the first byte chooses the codec. The file is a memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "record/mp4_enc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t codec = (data[0] & 1) ? MP4_VIDEO_H265 : MP4_VIDEO_H264;
  std::vector<std::vector<uint8_t>> frames(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0xFE) {
      frames.emplace_back();
      ++i;
      continue;
    }
    frames.back().push_back(data[i]);
  }
  for (const auto& f : frames) {
    uint32_t start = 0;
    uint32_t len = mp4_find_param_sets(f.data(), uint32_t(f.size()), codec, &start);
    if (len > f.size() || start > f.size() - len) __builtin_trap();
  }
  int fd = memfd_create("mp4_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  MP4_ENC_PARAM_S p{};
  p.ulWidth = 64;
  p.ulHeight = 64;
  p.ulVideoTimeScale = 1000;
  p.ulVideoCodec = codec;
  p.ulAudioCodec = 9;
  MP4_ENC_CTX_S* ctx = mp4_enc_init(&p, fd);
  for (size_t i = 0; ctx && i < frames.size(); ++i) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> copy(frames[i]);
    MP4_ENC_FRAME_S f{MP4_STREAM_VIDEO, copy.data(), uint32_t(copy.size()), 1, i * 40, 25, 0, i};
    mp4_enc_frame(ctx, &f);
  }
  mp4_enc_close(ctx);
  close(fd);
  return 0;
}
