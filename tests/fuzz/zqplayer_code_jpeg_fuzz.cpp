// JPEG pictures reach the codec layer from the network: the header read that sizes the
// picture buffer and the decode into it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/com_public_fun.h"
#include "decode/module_code.h"
#include "platform/dl.h"

namespace {
CODE_HANDLE_S* Decoder() {
  static CODE_HANDLE_S codec;
  static bool ready = [] {
    YWP_HeapCreate();
    // The fuzz programs sit in fuzz/, the libraries in lib/ beside it.
    std::string dir = plat::LibDirOf(reinterpret_cast<const void*>(&Decoder));
    return CODE_JPEG_LoadFrom(dir + "/../lib") == 0 && CODE_CreateCode(CODE_DECODER, PLAYER_PT_JPEG, nullptr, &codec) == 0;
  }();
  return ready ? &codec : nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CODE_HANDLE_S* codec = Decoder();
  if (!codec) __builtin_trap();
  std::vector<uint8_t> jpeg(data, data + size);
  DECODED_FRAME_S pic{};
  CODE_DECODED_S out{&pic, nullptr, {}};
  CODE_FRAME_S frame{jpeg.data(), uint32_t(jpeg.size()), 0};
  CODE_Decoder(codec, &frame, 0, &out);
  return 0;
}
