#include "platform/bytes.h"

namespace plat {

bool ByteReader::Take(size_t n, const uint8_t*& p) {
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

}  // namespace plat
