/*
 * Reads picture size, timing and frame type from H.264 and H.265 parameter sets, reads ADTS
 * headers, and builds JPEG headers for RTP pictures. The H.264 side copies the SPS, strips the
 * emulation bytes from the copy and reads it through SpsBits. The H.265 side reads in place and
 * drops those bytes on the way, with the reader's state kept in the caller's H265_STREAM_INFO_S.
 * Both readers give zeros behind the end instead of an error, so damage is caught by range checks
 * on the values. The JPEG builders append at a write pointer and return the next one.
 */
#include "receive/module_es.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "platform/bytes.h"

namespace {

// ---------------------------------------------------------------- H.264

constexpr uint32_t kH264SpsCopy = 200;
constexpr uint32_t kUeInvalid = 0xFFFFFFFFu;  // a code longer than the reader takes
constexpr uint32_t kMaxMbs = 541;              // 8,656 pixels a side

// Reads a cleaned SPS copy; bytes beyond the copy read as zero.
struct SpsBits {
  const uint8_t* pucData;
  uint32_t ulSize;
  // Counted from the most significant bit of the first byte.
  uint32_t ulBitPos;
  // ulSize * 8 wherever a reader is set up; the position is checked against it.
  uint32_t ulBitCount;
};

uint8_t SpsByte(const SpsBits& r, uint32_t k) { return k < r.ulSize ? r.pucData[k] : 0; }

// The 32 bits from the bit position on, most significant first.
uint32_t SpsPeek32(const SpsBits& r) {
  uint32_t k = r.ulBitPos >> 3;
  uint64_t w = 0;
  // Five bytes are needed because 32 bits that start inside a byte touch five. At bit position 11,
  // bytes 1 to 5 are loaded and shifted right by 5, and the conversion to 32 bits drops the 3 bits
  // before the position.
  for (uint32_t i = 0; i < 5; ++i) w = w << 8 | SpsByte(r, k + i);
  return uint32_t(w >> (8 - (r.ulBitPos & 7)));
}

uint32_t SpsU(SpsBits& r, uint32_t n) {
  // Reading 0 bits must return early, as a shift by 32 is undefined; n may be at most 32. A read
  // may move the position past the end, after which further reads give 0.
  if (n == 0 || r.ulBitPos > r.ulBitCount) return 0;
  uint32_t v = SpsPeek32(r) >> (32 - n);
  r.ulBitPos += n;
  return v;
}

uint32_t SpsUe(SpsBits& r) {
  if (r.ulBitPos >= r.ulBitCount) return 0;
  uint32_t w = SpsPeek32(r);
  // __builtin_clz is undefined for 0, hence the separate case.
  uint32_t zeros = w ? uint32_t(__builtin_clz(w)) : 32;
  // With 15 leading zeros a code takes 31 bits and still fits the 32-bit window; with 16 it would
  // take 33.
  if (zeros > 15) {
    r.ulBitPos = std::min(r.ulBitPos + 32, r.ulBitCount);
    return kUeInvalid;
  }
  uint32_t bits = 2 * zeros + 1;
  r.ulBitPos = std::min(r.ulBitPos + bits, r.ulBitCount);
  // The bits 00101 have two leading zeros, so five bits are taken: 5 - 1 = 4.
  return (w >> (32 - bits)) - 1;
}

int64_t SpsSe(SpsBits& r) {
  // Codes 1, 2, 3, 4 become 1, -1, 2, -2. The 64-bit type also holds the result for kUeInvalid,
  // 2147483648.
  int64_t k = SpsUe(r);
  return (k & 1) ? (k + 1) / 2 : -(k / 2);
}

// These profiles have chroma format, bit depths and scaling lists in the SPS. A profile judged
// wrongly here shifts all reads that follow.
bool HasChromaInfo(uint32_t profile) {
  static const uint32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 134, 135, 138, 139};
  return std::find(std::begin(kProfiles), std::end(kProfiles), profile) != std::end(kProfiles);
}

void SkipScalingList(SpsBits& r, uint32_t size) {
  int64_t last = 8, next = 8;
  for (uint32_t j = 0; j < size && next != 0; ++j) {
    // The double remainder keeps the result in 0 to 255 for negative sums: 8 - 10 = -2 becomes
    // 254. A result of 0 ends the list early, with no more deltas coded for it.
    next = ((last + SpsSe(r)) % 256 + 256) % 256;
    if (next != 0) last = next;
  }
}

// Most fields are read just to reach the timing. The && matters for the position: the byte after a
// flag is in the stream only if the flag is 1.
void ReadVuiTiming(SpsBits& r, H264_STREAM_INFO_S* info) {
  if (SpsU(r, 1) && SpsU(r, 8) == 255) {  // aspect ratio; 255: explicit sample aspect
    SpsU(r, 16);
    SpsU(r, 16);
  }
  if (SpsU(r, 1)) SpsU(r, 1);  // overscan
  if (SpsU(r, 1)) {            // video signal type
    SpsU(r, 3);
    SpsU(r, 1);
    if (SpsU(r, 1)) SpsU(r, 24);
  }
  if (SpsU(r, 1)) {  // chroma location
    SpsUe(r);
    SpsUe(r);
  }
  if (!SpsU(r, 1)) return;
  uint32_t units = SpsU(r, 16) << 16;
  units |= SpsU(r, 16);
  uint32_t scale = SpsU(r, 16) << 16;
  scale |= SpsU(r, 16);
  // H.264 counts two ticks for a frame, hence the factor 2: scale 50 with 1 unit gives 25.
  // Fractions are cut, so 60000 with 1001 units gives 29. A unit count of 0 would divide by zero.
  if (units >= 1 && units <= 0x7FFFFFFF)
    info->usFrameRate = uint16_t(uint64_t(scale) / (2 * uint64_t(units)));
}

// Clause 7.3.2.1 of H.264, as far as the VUI timing.
bool H264_ReadSps(SpsBits& r, H264_STREAM_INFO_S* info) {
  uint32_t profile = SpsU(r, 8);
  SpsU(r, 8);  // constraint flags and reserved bits
  SpsU(r, 8);  // level
  SpsUe(r);    // seq_parameter_set_id
  if (HasChromaInfo(profile)) {
    uint32_t lists = 8;
    if (SpsUe(r) == 3) {
      SpsU(r, 1);  // separate_colour_plane_flag
      // 4:4:4 pictures have six 8x8 lists instead of two.
      lists = 12;
    }
    SpsUe(r);
    SpsUe(r);    // bit depths
    SpsU(r, 1);  // transform bypass
    if (SpsU(r, 1)) {
      for (uint32_t i = 0; i < lists; ++i)
        if (SpsU(r, 1)) SkipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  SpsUe(r);  // log2_max_frame_num_minus4
  uint32_t pocType = SpsUe(r);
  if (pocType == 0) {
    SpsUe(r);
  } else if (pocType == 1) {
    SpsU(r, 1);
    SpsSe(r);
    SpsSe(r);
    uint32_t cycle = SpsUe(r);
    // Also stops kUeInvalid, which would otherwise become a loop of four billion rounds.
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) SpsSe(r);
  } else if (pocType > 2) {
    return false;
  }
  uint32_t refFrames = SpsUe(r);
  SpsU(r, 1);  // gaps_in_frame_num_allowed
  // An unreadable code wraps to 0 when 1 is added, and the clamp below turns that into 1
  // macroblock.
  uint32_t widthMbs = uint16_t(SpsUe(r) + 1);
  uint32_t heightMbs = uint16_t(SpsUe(r) + 1);
  if (SpsU(r, 1)) {  // frame_mbs_only
    if (refFrames > 16) return false;
  } else {
    SpsU(r, 1);  // mb_adaptive_frame_field
    // Without frame_mbs_only the coded height counts pairs of macroblock rows: 34 becomes 68 rows,
    // or 1088 lines.
    heightMbs *= 2;
    if (refFrames > 32) return false;
  }
  // The largest size, 541 * 16 = 8656, fits the 16-bit field. Every refusal in this function comes
  // before this line, so a refused SPS leaves the size as it was. The size does not include the
  // cropping: a 1080-line picture gives 68 * 16 = 1088.
  info->usWidth = uint16_t(std::clamp<uint32_t>(widthMbs, 1, kMaxMbs) * 16);
  info->usHeight = uint16_t(std::clamp<uint32_t>(heightMbs, 1, kMaxMbs) * 16);
  SpsU(r, 1);  // direct_8x8_inference
  info->ulCropFlag = SpsU(r, 1);
  if (info->ulCropFlag) {
    // Stored as coded, in the crop units of the SPS and not in pixels.
    info->ulCropLeft = SpsUe(r);
    info->ulCropRight = SpsUe(r);
    info->ulCropTop = SpsUe(r);
    info->ulCropBottom = SpsUe(r);
  }
  if (SpsU(r, 1)) ReadVuiTiming(r, info);
  return true;
}

bool IsH264SliceHeader(uint8_t b) { return (b & 0x1F) == 1 || (b & 0x1F) == 5; }

// Removes emulation-prevention bytes (00 00 03 followed by 00..03) up to the first slice
// start code; gives the cleaned length.
uint32_t H264_StripEmulationBytes(uint8_t* data, uint32_t len) {
  // Starts with all ones so that the first bytes cannot look like the tail of a start code.
  uint32_t window = 0xFFFFFFFFu;
  uint32_t out = 0;
  for (uint32_t i = 0; i < len; ++i) {
    uint8_t b = data[i];
    if ((window & 0xFFFFFF) == 0x000001 && IsH264SliceHeader(b)) {
      // Slice data and what follows is moved up unchanged. The two ranges can overlap, hence
      // memmove.
      std::memmove(data + out, data + i, len - i);
      return out + (len - i);
    }
    if ((window & 0xFFFFFF) == 0x000003 && b <= 3) {
      out--;  // drop the 03 already copied
      // The zeros before the dropped 03 must not count again towards the next match. 00 00 03 00
      // 00 03 01 becomes 00 00 00 00 01, with both 03 bytes found separately.
      window = 0xFFFFFFFFu;
    }
    window = window << 8 | b;
    data[out++] = b;
  }
  return out;
}

}  // namespace

// Reads one Exp-Golomb value at bit offset skip, counted after the emulation bytes are gone. Just
// the first 16 bytes are looked at, so the value must lie within them.
bool H264_ReadUe(const uint8_t* nal, uint32_t len, uint32_t skip, uint32_t* value) {
  uint8_t copy[16] = {};
  uint32_t n = std::min<uint32_t>(len, sizeof copy);
  std::memcpy(copy, nal, n);
  n = H264_StripEmulationBytes(copy, n);
  SpsBits r{copy, n, skip, n * 8};
  if (skip >= r.ulBitCount) return false;
  uint32_t w = SpsPeek32(r);
  uint32_t zeros = w ? uint32_t(__builtin_clz(w)) : 32;
  // Stricter than SpsUe: a code that runs over the end fails here, and *value is left alone.
  if (zeros > 15 || skip + 2 * zeros + 1 > r.ulBitCount) return false;
  *value = SpsUe(r);
  return true;
}

void H264_ParseStreamInfo(const uint8_t* data, H264_STREAM_INFO_S* info, uint32_t len) {
  if (!info) return;
  // 255 stays when neither an IDR slice nor a readable SPS turns up.
  info->ulFrameType = 255;
  info->usWidth = info->usHeight = info->usFrameRate = 0;
  info->ulSpsFlag = 0;
  if (!data || len == 0) return;
  bool spsRead = false, idrSeen = false;
  // The search goes on after an SPS until an IDR slice is seen too, and the reverse. The test at +
  // 1 < len ensures a byte behind the header.
  for (size_t at = plat::NextNalBegin(data, len, 0); at + 1 < len && !(spsRead && idrSeen);
       at = plat::NextNalBegin(data, len, at)) {
    // The mask keeps the forbidden top bit, so 0x67 gives 7 and counts as an SPS, while 0xE7 gives
    // 0x87 and matches nothing.
    uint32_t type = data[at] & 0x9Fu;  // nal_ref_idc ignored
    uint32_t i = uint32_t(at) + 1;     // behind the header byte
    if (type == 7 && !spsRead) {
      info->ulSpsFlag = 1;
      uint8_t copy[kH264SpsCopy] = {};
      // The copy may reach into the next NAL units or be cut at 200 bytes; a shorter one is padded
      // with zeros. The caller's data stays as it is, since stripping rewrites its buffer.
      std::memcpy(copy, data + i, std::min(kH264SpsCopy, len - i));
      uint32_t n = H264_StripEmulationBytes(copy, kH264SpsCopy);
      if (n > 0) {
        SpsBits r{copy, n, 0, n * 8};
        // The result is not needed: usWidth and usHeight were set to 0 above and a refused SPS
        // leaves them so. The search then tries the next SPS.
        H264_ReadSps(r, info);
        spsRead = info->usWidth != 0 && info->usHeight != 0;
      }
    } else if (type == 5) {
      info->ulFrameType = 0;
      idrSeen = true;
    }
  }
  // An access unit whose SPS could be read counts as a key frame even without an IDR.
  if (info->usWidth != 0 && info->usHeight != 0) info->ulFrameType = 0;
}

// ---------------------------------------------------------------- H.265

namespace {

// These limits bound loop counts and the array in HevcSkipShortTermRps. kUeInvalid lies above all
// of them, so an unreadable code is refused before it can be used as a count.
constexpr uint32_t kMaxSubLayersMinus1 = 6;
constexpr uint32_t kMaxLayerSets = 1024;
constexpr uint32_t kMaxStRps = 64;
constexpr uint32_t kMaxRpsPics = 16;
constexpr uint32_t kMaxLtPics = 32;
constexpr uint32_t kMaxPocLsbMinus4 = 12;

uint32_t HevcByte(H265_STREAM_INFO_S* s) {
  if (s->ulByteIndex >= s->ulSize) return 0;
  uint8_t b = s->pucData[s->ulByteIndex++];
  if (b != 0) {
    // After two zero bytes a following 03 is stepped over at once, so the next call starts behind
    // it: 00 00 03 01 reads as 00 00 01. The run starts again at 0 after that.
    s->ulZeroRun = 0;
  } else if (++s->ulZeroRun >= 2 && s->ulByteIndex < s->ulSize && s->pucData[s->ulByteIndex] == 3) {
    s->ulByteIndex++;
    s->ulZeroRun = 0;
  }
  return b;
}

bool HevcBitsRemain(const H265_STREAM_INFO_S* s) { return s->ulBitsLeft > 0 || s->ulByteIndex < s->ulSize; }

uint32_t HevcBit(H265_STREAM_INFO_S* s) {
  if (s->ulBitsLeft == 0) {
    s->ulCurByte = HevcByte(s);
    s->ulBitsLeft = 8;
  }
  s->ulBitsLeft--;
  return (s->ulCurByte >> s->ulBitsLeft) & 1;
}

uint32_t HevcU(H265_STREAM_INFO_S* s, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = v << 1 | HevcBit(s);
  return v;
}

// Codes with more than 31 leading zeros do not fit 32 bits: kUeInvalid.
uint32_t HevcUe(H265_STREAM_INFO_S* s) {
  uint32_t zeros = 0;
  while (HevcBitsRemain(s) && HevcBit(s) == 0)
    if (++zeros > 31) return kUeInvalid;
  // For 00101 the loop counts two zeros and eats the 1; 3 plus the next two bits, 01, gives 4.
  // With 31 zeros the largest value is 4294967294, one below kUeInvalid.
  return (zeros ? (1u << zeros) - 1 : 0) + HevcU(s, zeros);
}

void HevcSkipBits(H265_STREAM_INFO_S* s, uint32_t n) {
  for (; n >= 32; n -= 32) HevcU(s, 32);
  HevcU(s, n);
}

void HevcReset(H265_STREAM_INFO_S* s, const uint8_t* nalPayload, uint32_t size) {
  s->pucData = nalPayload;
  s->ulSize = size;
  // The zero run and leftover bits must be cleared, or those of the previous NAL unit would leak
  // into this one.
  s->ulByteIndex = s->ulZeroRun = s->ulCurByte = s->ulBitsLeft = 0;
}

// Finds 00 00 01 followed by the wanted NAL header byte; a TRAIL_R or IDR_W_RADL slice
// before it gives -1, no match 0, found 1 with the reader on its payload.
int HevcFindNal(H265_STREAM_INFO_S* s, const uint8_t* data, uint32_t len, uint8_t header) {
  for (size_t at = plat::NextNalBegin(data, len, 0); at < len; at = plat::NextNalBegin(data, len, at)) {
    uint8_t h = data[at];
    if (h == header) {
      // When the header byte is the last one, at + 2 lies behind the end; the min then gives an
      // empty payload.
      uint32_t start = std::min<uint32_t>(len, uint32_t(at + 2));  // behind the two-byte NAL header
      HevcReset(s, data + start, len - start);
      return 1;
    }
    if (h == 0x02 || h == 0x26) return -1;
  }
  return 0;
}

void HevcProfileTierLevel(H265_STREAM_INFO_S* s, uint32_t maxSubLayersMinus1) {
  s->ulProfileSpace = HevcU(s, 2);
  s->ulTier = HevcU(s, 1);
  s->ulProfile = HevcU(s, 5);
  s->ulProfileCompat = HevcU(s, 32);
  uint64_t constraints = HevcU(s, 16);  // source flags and the first reserved bits
  s->ullConstraintFlags = constraints << 32 | HevcU(s, 32);
  s->ulLevel = HevcU(s, 8);
  uint32_t profilePresent[8] = {}, levelPresent[8] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = HevcBit(s);
    levelPresent[i] = HevcBit(s);
  }
  // If there is at least one sub-layer, the flags are padded to eight pairs. With two sub-layers,
  // two pairs are read and six skipped, 16 bits together.
  if (maxSubLayersMinus1 > 0)
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) HevcU(s, 2);
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    // 88 bits are the profile part without the level: 2 + 1 + 5 + 32 + 48.
    if (profilePresent[i]) HevcSkipBits(s, 88);
    if (levelPresent[i]) HevcU(s, 8);
  }
}

// The sub-layer ordering entries; the first value of each raises *dpb when given.
void HevcSubLayerOrdering(H265_STREAM_INFO_S* s, uint32_t maxSubLayersMinus1, uint32_t* dpb) {
  // Flag 1 means an entry for each sub-layer, flag 0 a single entry for the highest.
  uint32_t first = HevcBit(s) ? 0 : maxSubLayersMinus1;
  for (uint32_t i = first; i <= maxSubLayersMinus1; ++i) {
    uint32_t buffering = HevcUe(s);
    if (dpb && buffering != kUeInvalid && buffering > *dpb) *dpb = buffering;
    HevcUe(s);
    HevcUe(s);
  }
}

// Zeros stand for timing that the stream does not give.
struct HevcTiming {
  uint32_t ulUnits = 0;
  uint32_t ulScale = 0;
};

bool HevcReadVps(H265_STREAM_INFO_S* s, HevcTiming* timing, uint32_t* dpb) {
  HevcU(s, 4 + 2 + 6);  // id, base layer flags, max layers
  uint32_t maxSub = HevcU(s, 3);
  if (maxSub > kMaxSubLayersMinus1) return false;
  HevcU(s, 1 + 16);  // nesting flag, reserved
  HevcProfileTierLevel(s, maxSub);
  HevcSubLayerOrdering(s, maxSub, dpb);
  uint32_t maxLayerId = HevcU(s, 6);
  uint32_t layerSets = HevcUe(s);
  if (layerSets >= kMaxLayerSets) return false;
  // The coded number is one less than the number of sets, and the first set is not in the stream,
  // so counting from 1 gives the right number of rounds. Each has one flag per layer id from 0 to
  // maxLayerId.
  for (uint32_t i = 1; i <= layerSets; ++i) HevcSkipBits(s, maxLayerId + 1);
  if (HevcBit(s)) {
    timing->ulUnits = HevcU(s, 32);
    timing->ulScale = HevcU(s, 32);
  }
  return true;
}

void HevcSkipScalingListData(H265_STREAM_INFO_S* s) {
  for (uint32_t size = 0; size < 4; ++size) {
    // The largest size has two matrices, 0 and 3, so the step becomes 3 there.
    for (uint32_t matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
      if (!HevcBit(s)) {
        HevcUe(s);  // pred_matrix_id_delta
        continue;
      }
      // Gives 16, 64, 64, 64 for the four sizes; the larger matrices are coded as 8x8 and scaled
      // up.
      uint32_t coefs = std::min<uint32_t>(64, 1u << (4 + (size << 1)));
      if (size > 1) HevcUe(s);  // DC coefficient
      // The coefficients are signed codes, but these have the same length as unsigned ones, and
      // the values are dropped.
      for (uint32_t i = 0; i < coefs; ++i) HevcUe(s);
    }
  }
}

// The short-term reference picture sets of the SPS. A predicted set refers to the set
// before it and has as many entries as that set's delta POCs plus one; its own count is the
// number of entries it keeps.
bool HevcSkipShortTermRps(H265_STREAM_INFO_S* s) {
  uint32_t sets = HevcUe(s);
  if (sets > kMaxStRps) return false;
  // Entry counts of the sets read so far. They must be right even though the sets are skipped,
  // because the length of a predicted set depends on the one before it.
  uint32_t deltaPocs[kMaxStRps] = {};
  for (uint32_t idx = 0; idx < sets; ++idx) {
    // The first set has no prediction flag in the stream, so idx must be tested before the bit is
    // read.
    if (idx != 0 && HevcBit(s)) {
      HevcBit(s);  // delta_rps_sign
      HevcUe(s);   // abs_delta_rps_minus1
      uint32_t kept = 0;
      for (uint32_t j = 0; j <= deltaPocs[idx - 1]; ++j) {
        uint32_t used = HevcBit(s);
        // The second flag is in the stream only when the first is 0, which the short-circuit
        // follows. A previous count of 3 gives four rounds.
        if (used || HevcBit(s)) kept++;
      }
      deltaPocs[idx] = kept;
      continue;
    }
    uint32_t negative = HevcUe(s);
    uint32_t positive = HevcUe(s);
    if (negative > kMaxRpsPics || positive > kMaxRpsPics) return false;
    for (uint32_t i = 0; i < negative + positive; ++i) {
      HevcUe(s);
      HevcBit(s);
    }
    deltaPocs[idx] = negative + positive;
  }
  return true;
}

void HevcReadVuiTiming(H265_STREAM_INFO_S* s, HevcTiming* timing) {
  // As in the SPS of H.264, the && decides whether the next bits are read at all.
  if (HevcBit(s) && HevcU(s, 8) == 255) HevcU(s, 32);  // aspect ratio, explicit sample aspect
  if (HevcBit(s)) HevcBit(s);                          // overscan
  if (HevcBit(s)) {                                    // video signal type
    HevcU(s, 4);
    if (HevcBit(s)) HevcU(s, 24);
  }
  if (HevcBit(s)) {  // chroma location
    HevcUe(s);
    HevcUe(s);
  }
  HevcU(s, 3);       // neutral chroma, field sequence, frame-field info
  if (HevcBit(s)) {  // default display window
    for (int i = 0; i < 4; ++i) HevcUe(s);
  }
  if (HevcBit(s)) {
    timing->ulUnits = HevcU(s, 32);
    timing->ulScale = HevcU(s, 32);
  }
}

// The SPS from its start to the bit depths: false on a value the Part refuses.
bool HevcReadSpsHead(H265_STREAM_INFO_S* s, uint32_t* maxSub) {
  HevcU(s, 4);  // vps id
  *maxSub = HevcU(s, 3);
  if (*maxSub > kMaxSubLayersMinus1) return false;
  s->ulSubLayers = *maxSub + 1;
  s->ulTemporalIdNested = HevcBit(s);
  HevcProfileTierLevel(s, *maxSub);
  if (HevcUe(s) > 15) return false;  // sps id
  uint32_t chroma = HevcUe(s);
  if (chroma > 3) return false;
  s->ulChromaFormat = chroma;
  if (chroma == 3) HevcBit(s);
  // The coded size: H265_ParseStreamInfo skips the conformance window and does not subtract it.
  s->ulWidth = HevcUe(s);
  s->ulHeight = HevcUe(s);
  // The reader now stands at the conformance window flag, which H265_ParseStreamInfo reads next.
  return true;
}

// The SPS from behind the bit depths to the VUI timing.
bool HevcReadSpsTail(H265_STREAM_INFO_S* s, uint32_t maxSub, HevcTiming* timing) {
  // Kept because the length of the long-term entries below depends on it.
  uint32_t pocLsbMinus4 = HevcUe(s);
  if (pocLsbMinus4 > kMaxPocLsbMinus4) return false;
  HevcSubLayerOrdering(s, maxSub, nullptr);
  for (int i = 0; i < 6; ++i) HevcUe(s);  // block sizes and depths
  if (HevcBit(s) && HevcBit(s)) HevcSkipScalingListData(s);
  HevcU(s, 2);       // AMP, SAO
  if (HevcBit(s)) {  // PCM
    HevcU(s, 8);
    HevcUe(s);
    HevcUe(s);
    HevcBit(s);
  }
  if (!HevcSkipShortTermRps(s)) return false;
  if (HevcBit(s)) {
    uint32_t longTerm = HevcUe(s);
    if (longTerm > kMaxLtPics) return false;
    // An entry is the picture order bits plus one flag: a coded 4 gives 4 + 4 + 1 = 9 bits.
    for (uint32_t i = 0; i < longTerm; ++i) HevcU(s, pocLsbMinus4 + 4 + 1);
  }
  HevcU(s, 2);  // temporal MVP, strong intra smoothing
  if (HevcBit(s)) HevcReadVuiTiming(s, timing);
  return true;
}

}  // namespace

// Fields are written as they are read, so a result of 0 can leave the record partly filled. The
// record also keeps a pointer into data, which must not be used once the data is gone.
uint32_t H265_ParseStreamInfo(H265_STREAM_INFO_S* s, const uint8_t* data, uint32_t len) {
  if (!s || !data || len < 20) return 0;
  if (HevcFindNal(s, data, len, 0x40) < 0) return 0;
  HevcTiming vpsTiming;
  uint32_t dpb = 1;
  if (!HevcReadVps(s, &vpsTiming, &dpb)) return 0;
  if (HevcFindNal(s, data, len, 0x42) < 0) return 0;
  uint32_t maxSub = 0;
  if (!HevcReadSpsHead(s, &maxSub)) return 0;
  s->ulMaxDecPicBuffering = dpb;
  if (HevcBit(s)) {  // conformance window
    for (int i = 0; i < 4; ++i) HevcUe(s);
  }
  s->ulBitDepthLuma = HevcUe(s) + 8;
  s->ulBitDepthChroma = HevcUe(s) + 8;
  // Streams with different luma and chroma depths are refused.
  if (s->ulBitDepthLuma != s->ulBitDepthChroma) return 0;
  // Complete VPS timing ends the work here, and the rest of the SPS is not read. A value the tail
  // would refuse then makes no difference.
  if (vpsTiming.ulUnits != 0 && vpsTiming.ulScale != 0) {
    s->ulUnitsInTick = vpsTiming.ulUnits;
    s->ulTimeScale = vpsTiming.ulScale;
    return 1;
  }
  HevcTiming vuiTiming;
  if (!HevcReadSpsTail(s, maxSub, &vuiTiming)) return 0;
  // Both stay 0 when the VUI has no timing either, and the result is still 1, so a caller must
  // test them before dividing.
  s->ulUnitsInTick = vuiTiming.ulUnits;
  s->ulTimeScale = vuiTiming.ulScale;
  return 1;
}

// ---------------------------------------------------------------- ADTS

uint32_t AAC_ParseAdts(const uint8_t* data, uint32_t len, ADTS_HEADER_S* hdr) {
  if (!data || !hdr || len < 7) return 0;
  // The mask leaves out the MPEG version bit and the CRC bit, so F0, F1, F8 and F9 pass.
  if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;  // sync word, layer 0
  uint32_t headerLen = (data[1] & 1) ? 7 : 9;                 // protection_absent, else a CRC
  // Thirteen bits spread over three bytes, header included. With low bits 0, then 0x2E and 0x7F,
  // the length is 368 + 3 = 371.
  uint32_t frameLen = uint32_t(data[3] & 3) << 11 | uint32_t(data[4]) << 3 | data[5] >> 5;
  // Indexes 0 to 12 name fixed sample rates, 4 being 44100 Hz.
  uint32_t sampleIndex = (data[2] >> 2) & 0x0F;
  // Several raw blocks in one frame would make one sample hold several AAC frames.
  if (sampleIndex > 12 || (data[6] & 3) != 0 || frameLen <= headerLen || frameLen > len) return 0;
  hdr->ulHeaderLen = headerLen;
  hdr->ulFrameLen = frameLen;
  // The header stores the object type less one, so 1 becomes 2, AAC LC.
  hdr->ucObjectType = uint8_t((data[2] >> 6) + 1);
  hdr->ucSampleIndex = uint8_t(sampleIndex);
  // The top bit of the three is the last bit of byte 2, the other two open byte 3.
  hdr->ucChannelConfig = uint8_t((data[2] & 1) << 2 | data[3] >> 6);
  return 1;
}

// ---------------------------------------------------------------- JPEG

namespace {

// ITU-T T.81 Annex K, tables K.1 and K.2, natural order.
const uint8_t kLumQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChrQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// RFC 2435 Appendix A.
const uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ITU-T T.81 Annex K.3.
const uint8_t kLumDcCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// The counts of a table must add up to the size of its symbol array, here 12: the segment length
// comes from the array, and a decoder takes as many symbols as the counts say.
const uint8_t kLumDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kChrDcCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kChrDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kLumAcCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kLumAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
const uint8_t kChrAcCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kChrAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

// Does not check for room; that is up to the owner of the buffer.
uint8_t* Put(uint8_t* out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) *out++ = b;
  return out;
}

}  // namespace

void MakeQuantTables(uint32_t q, uint8_t* lumTable, uint8_t* chrTable) {
  uint32_t quality = std::clamp<uint32_t>(q, 1, 99);
  // Quality 25 gives factor 200, doubling the base table, and 75 gives 50, halving it.
  uint32_t factor = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (uint32_t i = 0; i < 64; ++i) {
    // The output is in zigzag order, as a DQT segment wants it. For a base value of 16, quality 75
    // gives (800 + 50) / 100 = 8, and quality 1 gives 800, cut to 255. The lower bound matters
    // because a quantiser must not be 0.
    lumTable[i] = uint8_t(std::clamp<uint32_t>((kLumQuant[kZigZag[i]] * factor + 50) / 100, 1, 255));
    chrTable[i] = uint8_t(std::clamp<uint32_t>((kChrQuant[kZigZag[i]] * factor + 50) / 100, 1, 255));
  }
}

uint8_t* MakeDqtSegment(uint8_t* out, const uint8_t* table, uint32_t tableNo) {
  // The length 0x43 is 67: two length bytes, the table number and 64 values. The marker is not
  // counted.
  out = Put(out, {0xFF, 0xDB, 0x00, 0x43, uint8_t(tableNo)});
  std::memcpy(out, table, 64);
  return out + 64;
}

uint8_t* MakeDhtSegment(uint8_t* out, const uint8_t* counts, const uint8_t* symbols, uint32_t symbolCount,
                        uint32_t tableNo, uint32_t tableClass) {
  // Two length bytes, the class and number byte, and 16 counts come before the symbols: 12 symbols
  // give 31, 162 give 181.
  uint32_t len = 3 + 16 + symbolCount;
  out = Put(out, {0xFF, 0xC4, uint8_t(len >> 8), uint8_t(len), uint8_t(tableClass << 4 | tableNo)});
  std::memcpy(out, counts, 16);
  std::memcpy(out + 16, symbols, symbolCount);
  return out + 16 + symbolCount;
}

// Writes 623 bytes, or 629 with a restart interval, so out must have room for that many. Both
// quantisation tables must hold 64 values in zigzag order, as MakeQuantTables leaves them.
uint32_t MakeHeaders(uint8_t* out, uint32_t type, uint32_t width, uint32_t height, const uint8_t* lumTable,
                     const uint8_t* chrTable, uint16_t restartInterval) {
  uint8_t* p = Put(out, {0xFF, 0xD8});
  p = Put(p, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
              0x00});
  p = MakeDqtSegment(p, lumTable, 0);
  p = MakeDqtSegment(p, chrTable, 1);
  // An interval of 0 means no restart markers, and the segment is left out.
  if (restartInterval != 0)
    p = Put(p, {0xFF, 0xDD, 0x00, 0x04, uint8_t(restartInterval >> 8), uint8_t(restartInterval)});
  // RFC 2435: types 0 and 64 are 4:2:2, 1 and 65 (and the rest) 4:2:0.
  uint8_t lumaSampling = (type & 0x3F) == 0 ? 0x21 : 0x22;
  // Height comes before width, both as 16 bits with the high byte first. Component 1 uses
  // quantisation table 0, components 2 and 3 use table 1, which are the numbers given to the DQT
  // segments above.
  p = Put(p, {0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
              uint8_t(width), 0x03, 0x01, lumaSampling, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  // The last two arguments are table number and class (0 for DC, 1 for AC). The numbers must agree
  // with the scan header below, where luma uses tables 0 and chroma tables 1.
  p = MakeDhtSegment(p, kLumDcCounts, kLumDcSymbols, sizeof kLumDcSymbols, 0, 0);
  p = MakeDhtSegment(p, kLumAcCounts, kLumAcSymbols, sizeof kLumAcSymbols, 0, 1);
  p = MakeDhtSegment(p, kChrDcCounts, kChrDcSymbols, sizeof kChrDcSymbols, 1, 0);
  p = MakeDhtSegment(p, kChrAcCounts, kChrAcSymbols, sizeof kChrAcSymbols, 1, 1);
  // The scan header has to be last, since the compressed data follows it directly. The end marker
  // of the picture is not written here.
  p = Put(p, {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  return uint32_t(p - out);
}
