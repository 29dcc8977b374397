// Scrambles H.264 and H.265 access units as the recorder's cameras do, from their wire
// definition: in the first slice NAL unit of the frame's kind (H.264: low four bits of the
// header 5 on key frames, 1 otherwise; H.265: IDR_W_RADL or TRAIL_R), the header byte and the
// 15 bytes behind it stay clear; the rest of the access unit is XORed with the key byte and
// then given emulation-prevention bytes afresh. The key comes from MD5 over the KeyM's first
// four bytes, the Rand (most significant first) and "Qubelt", as the sum of the digest's four
// big-endian words.
#pragma once
#include <cstdint>
#include <vector>

#include "sei_writer.h"

namespace scrambler {

using Bytes = std::vector<uint8_t>;

inline bool SliceOfKind(uint8_t header, bool h265, bool key) {
  if (h265) return (header & 0x7E) == (key ? 0x26 : 0x02);
  return (header & 0x0F) == (key ? 5 : 1);
}

// The key byte of a derived key: its low byte, with a low nibble of 0 made 0xF.
inline uint8_t KeyByte(uint32_t key) {
  uint8_t b = uint8_t(key);
  return (b & 0x0F) ? b : uint8_t(b | 0x0F);
}

// An access unit without a slice of its kind is sent as it is.
inline Bytes Scramble(const Bytes& au, bool h265, bool key, uint8_t keyByte) {
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] || au[i + 1] || au[i + 2] != 1 || !SliceOfKind(au[i + 3], h265, key)) continue;
    size_t clearEnd = i + 3 + 16;
    if (clearEnd >= au.size()) return au;
    Bytes tail(au.begin() + long(clearEnd), au.end());
    for (uint8_t& b : tail) b ^= keyByte;
    Bytes out(au.begin(), au.begin() + long(clearEnd)), esc = sei::Escape(tail);
    out.insert(out.end(), esc.begin(), esc.end());
    return out;
  }
  return au;
}

}  // namespace scrambler
