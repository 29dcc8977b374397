// Bounds-checked reading of wire bytes with explicit byte order. A read past the end fails,
// leaves the position where it was and marks the reader as failed. Also the walk over the
// NAL units of Annex-B video, which every module that looks into a frame shares.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t len) : m_p(data), m_n(data ? len : 0) {}

  bool U8(uint8_t& v);
  bool U16BE(uint16_t& v);
  bool U24BE(uint32_t& v);
  bool U32BE(uint32_t& v);
  bool U64BE(uint64_t& v);
  bool U16LE(uint16_t& v);
  bool U32LE(uint32_t& v);
  bool U64LE(uint64_t& v);
  bool Skip(size_t n);
  // Points p at the next n bytes and moves past them.
  bool Bytes(const uint8_t*& p, size_t n);

  size_t Offset() const { return m_pos; }
  size_t Remaining() const { return m_n - m_pos; }
  const uint8_t* Cur() const { return m_p + m_pos; }
  bool Ok() const { return m_bOk; }

 private:
  bool Take(size_t n, const uint8_t*& p);
  const uint8_t* m_p;
  size_t m_n;
  size_t m_pos = 0;
  bool m_bOk = true;
};

// Annex-B byte streams: the start codes (00 00 01, or 00 00 00 01) that lead each NAL unit.
struct NalUnit {
  size_t offset;     // of the start code
  uint32_t codeLen;  // 3 or 4
  size_t len;        // behind the code up to the next one or the end, trailing zeros removed
  size_t Begin() const { return offset + codeLen; }
  size_t End() const { return Begin() + len; }
};

// The first start code at or after from: its offset (size when there is none) and its length
// in *codeLen. Cheaper than NextNalUnit where only the header bytes behind the code matter.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from, uint32_t* codeLen);
// Where the unit behind the first start code at or after from begins (its header byte), or
// size. Walking on from there visits each unit's header in turn.
inline size_t NextNalBegin(const uint8_t* data, size_t size, size_t from) {
  uint32_t n = 0;
  size_t at = FindStartCode(data, size, from, &n);
  return at < size ? at + n : size;
}
// The NAL unit of the first start code at or after from; false when there is none. The next
// one is found from unit->End().
bool NextNalUnit(const uint8_t* data, size_t size, size_t from, NalUnit* unit);

// Copies NAL payload bytes from raw to out without the emulation-prevention bytes (each 03
// behind 00 00) until want bytes are out or avail bytes are read: the bytes out, and in *used
// (may be null) the bytes read. out may be raw itself: the copy never runs ahead of the reading.
size_t RemoveEmulationBytes(const uint8_t* raw, size_t avail, size_t want, uint8_t* out, size_t* used);

// Byte-order helpers for fixed offsets already checked by the caller.
inline uint16_t LoadU16BE(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t LoadU32BE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t LoadU16LE(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t LoadU32LE(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline void StoreU16BE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void StoreU32BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void StoreU16LE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void StoreU32LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

}  // namespace plat
