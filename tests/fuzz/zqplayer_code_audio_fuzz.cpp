// Sound frames reach the codec layer from the network: MP2 through libmad with the kept
// bytes between calls, AAC frames through the media library, G.711 blocks. The first byte
// picks the decoder; the rest is cut into frames, each after a 16-bit little-endian length.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/com_public_fun.h"
#include "decode/module_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool heap = YWP_HeapCreate() == 0;
  if (!heap || size < 1) return 0;
  static const int32_t types[] = {PLAYER_PT_MP2, PLAYER_PT_AAC, PLAYER_PT_G711U, PLAYER_PT_G711A};
  CODE_HANDLE_S codec;
  if (CODE_CreateCode(CODE_DECODER, types[data[0] % 4], nullptr, &codec) != 0) return 0;
  for (size_t i = 1; i + 2 <= size;) {
    size_t len = std::min<size_t>(size_t(data[i] | data[i + 1] << 8), size - i - 2);
    std::vector<uint8_t> frame(data + i + 2, data + i + 2 + len);
    CODE_FRAME_S in{frame.data(), uint32_t(frame.size()), 0};
    CODE_DECODED_S out{};
    CODE_Decoder(&codec, &in, 0, &out);
    i += 2 + len;
  }
  CODE_FreeCode(&codec);
  return 0;
}
