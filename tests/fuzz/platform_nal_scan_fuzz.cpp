// The NAL-unit scanner reads Annex-B data from the network: every unit it gives lies within
// the data, begins at a real start code, holds no start code of its own and ends in a
// non-zero byte, and the walk always moves forward.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bytes.h"

namespace {

bool CodeAt(const std::vector<uint8_t>& d, size_t at, uint32_t n) {
  if (at + n > d.size()) return false;
  for (uint32_t k = 0; k + 1 < n; ++k)
    if (d[at + k] != 0) return false;
  return d[at + n - 1] == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> d(data, data + size);
  plat::NalUnit u{};
  size_t prevEnd = 0;
  for (size_t at = 0; plat::NextNalUnit(d.data(), d.size(), at, &u); at = u.End()) {
    if (u.offset < at || (u.codeLen != 3 && u.codeLen != 4) || !CodeAt(d, u.offset, u.codeLen)) __builtin_trap();
    if (u.End() > d.size() || u.End() <= prevEnd) __builtin_trap();
    if (u.len > 0 && d[u.End() - 1] == 0) __builtin_trap();
    uint32_t code = 0;
    if (plat::FindStartCode(d.data(), d.size(), u.Begin(), &code) < u.End()) __builtin_trap();
    prevEnd = u.End();
  }
  return 0;
}
