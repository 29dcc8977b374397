// SEI units arrive inside every video frame from the network: the frame scan with all its
// sub-parsers, over one record kept across inputs (as a port keeps it across frames).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/com_public_fun.h"
#include "decode/module_sei.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool heap = YWP_HeapCreate() == 0;
  static SEI_INFO_S info{};
  if (!heap || size < 1) return 0;
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> frame(data + 1, data + size);
  uint32_t codec = data[0] & 1 ? SEI_CODEC_H265 : SEI_CODEC_H264;
  Sei_Parse(frame.data(), uint32_t(frame.size()), codec, &info);
  if (info.ulSeiTotalLen > frame.size()) __builtin_trap();
  if (info.ulFlags & SEI_FLAG_BLOCK_GROUP) {
    const SEI_BLOCK_ENTRY_S& last = info.pstBlocks[info.ulBlockNum - 1];
    if (uint64_t(last.ulDataOffset) + last.ulDataLen != info.ulFrameLen) __builtin_trap();
  }
  if (data[0] & 2) Sei_FreeInfo(&info);
  return 0;
}
