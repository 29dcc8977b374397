// The block table comes from the SEI of frames off the network: the scan stores it, the block
// set-up takes its grid and positions. Every position taken must lie inside the frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/com_public_fun.h"
#include "decode/module_block.h"
#include "decode/module_sei.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool heap = YWP_HeapCreate() == 0;
  static SEI_INFO_S info{};
  static BLOCK_DECODE_S block;
  static DECODED_FRAME_S pic{};
  if (!heap || size < 1) return 0;
  std::vector<uint8_t> frame(data + 1, data + size);
  uint32_t codec = data[0] & 1 ? SEI_CODEC_H265 : SEI_CODEC_H264;
  Sei_Parse(frame.data(), uint32_t(frame.size()), codec, &info);
  if (!(info.ulFlags & SEI_FLAG_BLOCK_GROUP)) return 0;
  if (!block.ulSetUp || block.ulRows != info.ulBlockRows || block.ulColumns != info.ulBlockColumns)
    BLOCK_Init(&block, info.ulBlockRows, info.ulBlockColumns, &pic);
  if (BLOCK_SetBlockParam(&block, info.ulUnitId, info.pstBlocks, info.ulBlockNum, uint32_t(frame.size())) == 0) {
    for (uint32_t i = 0; i < block.ulRows * block.ulColumns; ++i) {
      const BLOCK_ENTRY_S& e = block.pstEntries[i];
      if (uint64_t(e.ulDataOffset) + e.ulDataLen > frame.size()) __builtin_trap();
    }
  }
  if (data[0] & 2) BLOCK_Release(&pic, &block);
  return 0;
}
