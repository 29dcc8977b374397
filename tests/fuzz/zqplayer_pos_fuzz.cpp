// POS text comes from the network in SEI; its pagination runs over any text, settings and
// picture size, with fixed metrics so that each input runs fast.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/com_public_fun.h"
#include "display/module_pos.h"
#include "platform/bytes.h"

namespace {

// The first 12 bytes of an input become the settings and the picture size, and the rest becomes
// big-endian 16-bit text that is paginated with Measure as its text metric. Measure counts a
// character as 7 wide and 13 high: 30 characters in a width of 100 go 14 to a row, giving 3 rows
// and a box of 98 by 39.
uint32_t Measure(const char16_t* text, float, float width, DRAW_RECTF_S* box) {
  size_t n = std::char_traits<char16_t>::length(text);
  auto perLine = size_t(width / 7);
  *box = DRAW_RECTF_S{0, 0, float(std::min(n, perLine) * 7), float((perLine ? (n + perLine - 1) / perLine : n) * 13)};
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool heap = YWP_HeapCreate() == 0;
  if (!heap || size < 12) return 0;
  POS_DATA_S state;
  POS_InitData(&state);
  state.stInfo = POS_INFO_S{plat::LoadU16BE(data), plat::LoadU16BE(data + 2), plat::LoadU16BE(data + 4),
                            plat::LoadU16BE(data + 6), data[8], 0, data[9]};
  std::u16string text;
  for (size_t i = 12; i + 1 < size; i += 2) text.push_back(char16_t(plat::LoadU16BE(data + i)));
  POS_SetPosParam(&state, text.data(), uint32_t(text.size() * 2), data[10], data[11]);
  if (POS_Pagenation(&state, data[10] * 8, data[11] * 8, Measure) == 0) {
    // Page k runs from entry k to entry k + 1, so one entry more than ulPageNum is read. An empty
    // page or an end past the text traps.
    for (uint32_t k = 0; k < state.ulPageNum; ++k)
      if (state.aulPageStart[k + 1] <= state.aulPageStart[k] || state.aulPageStart[k + 1] > text.size())
        __builtin_trap();
    for (int i = 0; i < 4; ++i) {
      POS_DATA_S* copy = POS_DataCopy(&state);
      POS_DataFree(&copy);
    }
  }
  POS_DataReset(&state);
  return 0;
}
