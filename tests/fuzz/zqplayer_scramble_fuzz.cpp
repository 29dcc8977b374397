// Scrambled frames arrive from the network: the descrambler's slice search and removal of
// emulation-prevention bytes over any bytes, for both codecs and frame kinds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/module_scramble.h"
#include "receive/module_rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // An exact-size copy, so that any read or write past the end is caught.
  std::vector<uint8_t> frame(data + 2, data + size);
  SCRAMBLE_KEY_S key{3, 0, {}, data[1], 0, 0, 0, 0};
  uint32_t codec = data[0] & 1 ? PLAYER_PT_H265 : PLAYER_PT_H264;
  uint32_t len = uint32_t(frame.size());
  SCRAMBLE_Descramble(&key, codec, data[0] & 2 ? 1 : 0, frame.data(), &len);
  if (len > frame.size()) __builtin_trap();
  return 0;
}
