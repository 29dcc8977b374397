/*
 * Reads integers and byte runs from a bounded buffer, and splits a start-code byte stream into NAL
 * units. The integer readers, Skip and Bytes all go through Take, which checks the bounds and
 * moves the position, so after one failure every later read fails too. NextNalUnit uses
 * FindStartCode twice, for a unit's start and its end; RemoveEmulationBytes then serves to
 * unescape a unit's content.
 */
#include "platform/bytes.h"

#include <cstring>

namespace plat {

bool ByteReader::Take(size_t n, const uint8_t*& p) {
  // Comparing n with what remains avoids a sum that could overflow.
  if (!m_bOk || n > Remaining()) {
    m_bOk = false;
    return false;
  }
  p = m_p + m_pos;
  m_pos += n;
  return true;
}

bool ByteReader::U8(uint8_t& v) {
  const uint8_t* p;
  if (!Take(1, p)) return false;
  v = p[0];
  return true;
}

bool ByteReader::U16BE(uint16_t& v) {
  const uint8_t* p;
  if (!Take(2, p)) return false;
  v = LoadU16BE(p);
  return true;
}

bool ByteReader::U24BE(uint32_t& v) {
  const uint8_t* p;
  if (!Take(3, p)) return false;
  v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  return true;
}

bool ByteReader::U32BE(uint32_t& v) {
  const uint8_t* p;
  if (!Take(4, p)) return false;
  v = LoadU32BE(p);
  return true;
}

bool ByteReader::U64BE(uint64_t& v) {
  const uint8_t* p;
  if (!Take(8, p)) return false;
  v = uint64_t(LoadU32BE(p)) << 32 | LoadU32BE(p + 4);
  return true;
}

bool ByteReader::U16LE(uint16_t& v) {
  const uint8_t* p;
  if (!Take(2, p)) return false;
  v = LoadU16LE(p);
  return true;
}

bool ByteReader::U32LE(uint32_t& v) {
  const uint8_t* p;
  if (!Take(4, p)) return false;
  v = LoadU32LE(p);
  return true;
}

bool ByteReader::U64LE(uint64_t& v) {
  const uint8_t* p;
  if (!Take(8, p)) return false;
  v = uint64_t(LoadU32LE(p + 4)) << 32 | LoadU32LE(p);
  return true;
}

bool ByteReader::Skip(size_t n) {
  const uint8_t* p;
  return Take(n, p);
}

bool ByteReader::Bytes(const uint8_t*& p, size_t n) { return Take(n, p); }

size_t FindStartCode(const uint8_t* data, size_t size, size_t from, uint32_t* codeLen) {
  if (!data || from >= size) return size;
  // Each code ends in the first 01 with two zeros before it; a third zero (not before from)
  // makes it the 4-byte form.
  for (size_t i = from + 2; i < size; ++i) {
    const void* one = memchr(data + i, 1, size - i);
    if (!one) break;
    // Jumps straight to the next 01; starting at from + 2 keeps both look-back reads inside the
    // range.
    i = size_t(static_cast<const uint8_t*>(one) - data);
    if (data[i - 1] != 0 || data[i - 2] != 0) continue;
    uint32_t n = i >= from + 3 && data[i - 3] == 0 ? 4 : 3;
    if (codeLen) *codeLen = n;
    // For 00 00 00 01 at offset 0, i is 3 and n is 4, so the result is 0, the first zero.
    return i + 1 - n;
  }
  return size;
}

size_t RemoveEmulationBytes(const uint8_t* raw, size_t avail, size_t want, uint8_t* out, size_t* used) {
  size_t n = 0, i = 0;
  uint32_t zeros = 0;
  while (i < avail && n < want) {
    uint8_t c = raw[i++];
    // Drops the 03 and restarts the zero count: 00 00 03 01 becomes 00 00 01.
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out[n++] = c;
  }
  // Counts raw bytes, dropped ones included, so it can exceed n.
  if (used) *used = i;
  return n;
}

bool NextNalUnit(const uint8_t* data, size_t size, size_t from, NalUnit* unit) {
  uint32_t code = 0;
  size_t at = FindStartCode(data, size, from, &code);
  if (at >= size) return false;
  size_t begin = at + code;
  // With no further code this is size, so the last unit runs to the end.
  size_t end = FindStartCode(data, size, begin, nullptr);
  // Zeros behind a unit's last byte are stream padding, never part of the unit.
  while (end > begin && data[end - 1] == 0) --end;
  *unit = NalUnit{at, code, end - begin};
  return true;
}

}  // namespace plat
