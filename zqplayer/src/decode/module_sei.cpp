/*
 * Walks the NAL units of one Annex-B frame and copies what its SEI units carry into a single
 * SEI_INFO_S record. Sei_Parse hands each SEI unit to ParseCommon, which picks a parser by payload
 * type and passes type 5 on to Sei_V2_Parse, where kSubtypes picks one by subtype byte. Parsers
 * that strip emulation-prevention bytes share the record's one work buffer, so its content lasts
 * only until the next such parser runs. ulFlags is cleared per frame while most other fields keep
 * their old values, so a reader must check the flag before using a field. Block-split frames need
 * their group SEI parsed before the unit SEI, because the first builds the table that the second
 * indexes.
 */
#include "decode/module_sei.h"

#include <cstring>

#include "core/com_public_fun.h"
#include "core/player_log.h"
#include "platform/bytes.h"

namespace {

// Counted in elements, not bytes: for the char16_t text buffer it means 2,000 spare bytes. The
// slack lets payloads vary a little from frame to frame without a new allocation.
constexpr uint32_t kHeadroom = 1000;
constexpr uint8_t kTrailing = 0x80;
constexpr uint32_t kFailLogEvery = 100;
constexpr uint32_t kUnknownLogEvery = 4096;

// Grows a buffer of elements to need + 1,000 when need reaches its capacity. A failed
// allocation leaves it null with capacity 0.
template <typename T>
bool Grow(T** buf, uint32_t* size, uint64_t need) {
  // The comparison is strict, so a buffer that passes has at least one element more than asked
  // for. A capacity of 1,000 with need 1,000 is therefore reallocated to 2,000.
  if (*buf && need < *size) return true;
  // The old block goes first and its content is not carried over, so callers must write everything
  // they need again after a growth.
  YWP_HeapFree(*buf);
  *buf = nullptr;
  *size = 0;
  uint64_t n = need + kHeadroom;
  // Keeps the byte count within 32 bits. It is checked on the 64-bit sum, so a need close to
  // UINT32_MAX cannot wrap to a small allocation.
  if (n > UINT32_MAX / sizeof(T)) return false;
  *buf = static_cast<T*>(YWP_HeapMalloc(size_t(n) * sizeof(T)));
  if (!*buf) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc (Size:%u) Failed", uint32_t(n * sizeof(T)));
    return false;
  }
  *size = uint32_t(n);
  return true;
}

// A vendor body: the bytes after the subtype byte, and the raw bytes left in the unit from
// there (what the privacy parsers read, whose size counts payload bytes).
struct SeiBody {
  // Points into the caller's frame, so it is valid only during the parse; whatever must outlive it
  // is copied into the record.
  const uint8_t* p;
  uint32_t len;
  uint32_t avail;
};

// Logs failures 1, 101, 201 and so on. The counter is shared with the unknown types and subtypes,
// so the logged count is not specific to the named parser.
void LogSampled(SEI_INFO_S* info, const char* name, uint32_t rc) {
  info->ulFailCount++;
  if (info->ulFailCount % kFailLogEvery == 1)
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, %s Failed, Error:[0x%x], Count:[%u].", name, rc, info->ulFailCount);
}

// The own ff-coded size of an H.264 / H.265 payload and its bytes (data after the type byte).
uint32_t PayloadAfterType(const uint8_t* data, uint32_t len, const uint8_t** payload, uint32_t* size) {
  uint32_t used = 0;
  uint32_t rc = Sei_MathSeiLen(data, len, size, &used);
  // Sei_MathSeiLen only compares the size with len and ignores the size bytes themselves. Size 300
  // takes two bytes (FF 2D), so with len 301 it passes there but is refused here, since 302 bytes
  // are needed.
  if (rc == 0 && uint64_t(used) + *size > len) rc = SEI_ERR_LEN;
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Sei_MathSeiLen Failed, Error:[0x%x].", rc);
    return rc;
  }
  *payload = data + used;
  return 0;
}

// Emulation removal of an H.264 / H.265 payload into the work buffer, which must then hold
// at least need bytes.
uint32_t UnescapedPayload(const uint8_t* data, uint32_t len, uint32_t need, SEI_INFO_S* info, uint32_t* size) {
  // size is returned as the coded size before removal, while need is tested against what remains
  // in the work buffer afterwards; the two differ when emulation bytes were dropped.
  const uint8_t* payload = nullptr;
  if (uint32_t rc = PayloadAfterType(data, len, &payload, size)) return rc;
  if (uint32_t rc = Sei_DelCompeteCode(payload, *size, info)) return rc;
  return info->ulWorkLen >= need ? 0 : SEI_ERR_LEN;
}

uint32_t Sei_UcodeParse(const uint8_t* data, uint32_t len, SEI_INFO_S* info) {
  uint32_t size = 0;
  if (uint32_t rc = UnescapedPayload(data, len, 1, info, &size)) return rc;
  uint8_t b = info->pucWorkBuf[0];
  // Bits 1-2, 3 and 6-7 are replaced; bits 0, 4 and 5 keep what the record already held.
  uint8_t keep = uint8_t(info->ucUcode & ~(0x06 | 0x08 | 0xC0));
  // Source bits 5-6 go to bits 1-2, bit 4 to bit 3, and bits 0-1 to bits 6-7. For b = 0x52 that
  // gives 4 | 8 | 0x80 = 0x8C, which SEI_UCODE_BLOCK_MODE and SEI_UCODE_NO_RESET then mask.
  info->ucUcode = uint8_t(keep | ((b >> 5) & 3) << 1 | ((b >> 4) & 1) << 3 | (b & 3) << 6);
  info->ulUcodeLen = size;
  return 0;
}

uint32_t Sei_DbugParse(const uint8_t* data, uint32_t len, SEI_INFO_S* info) {
  const uint8_t* payload = nullptr;
  uint32_t size = 0;
  if (uint32_t rc = PayloadAfterType(data, len, &payload, &size)) return rc;
  // The dump is copied as it stands, without emulation removal, into its own buffer. On a failed
  // growth the length is zeroed too, so that it never describes the freed buffer.
  if (!Grow(&info->pucDbugBuf, &info->ulDbugBufSize, size)) {
    info->ulDbugLen = 0;
    return SEI_ERR_NO_MEMORY;
  }
  std::memcpy(info->pucDbugBuf, payload, size);
  info->ulDbugLen = size;
  return 0;
}

uint32_t Sei_WatermarkParse(const uint8_t* data, uint32_t len, SEI_INFO_S* info) {
  uint32_t size = 0;
  // Both 16-byte fields must be present after removal, 32 bytes in all. Extra bytes are accepted
  // and ignored, though ulWatermarkLen still records the full coded size.
  if (uint32_t rc = UnescapedPayload(data, len, 2 * SEI_WATERMARK_FIELD, info, &size)) return rc;
  std::memcpy(info->aucWatermark1, info->pucWorkBuf, SEI_WATERMARK_FIELD);
  std::memcpy(info->aucWatermark2, info->pucWorkBuf + SEI_WATERMARK_FIELD, SEI_WATERMARK_FIELD);
  info->ulWatermarkLen = size;
  return 0;
}

uint32_t Sei_FisheyeParse(const uint8_t* data, uint32_t len, SEI_INFO_S* info) {
  uint32_t size = 0;
  // Three big-endian 16-bit values are read, hence 6 bytes; the third is widened into a 32-bit
  // field.
  if (uint32_t rc = UnescapedPayload(data, len, 6, info, &size)) return rc;
  const uint8_t* w = info->pucWorkBuf;
  info->usFisheyeValue1 = plat::LoadU16BE(w);
  info->usFisheyeValue2 = plat::LoadU16BE(w + 2);
  info->ulFisheyeValue3 = plat::LoadU16BE(w + 4);
  info->ulFisheyeLen = size;
  return 0;
}

// ---- vendor subtypes

uint32_t Sei_PosInfoParse(const SeiBody& b, SEI_INFO_S* info) {
  if (uint32_t rc = Sei_DelCompeteCode(b.p, b.len, info)) return rc;
  plat::ByteReader r(info->pucWorkBuf, info->ulWorkLen);
  uint8_t version = 0;
  uint32_t value = 0, textLen = 0;
  // The layout is a version byte, a 32-bit value and a 32-bit text length in bytes, followed by
  // the text. Comparing textLen with what remains keeps the copy loop below inside the work
  // buffer.
  if (!r.U8(version) || !r.U32BE(value) || !r.U32BE(textLen) || textLen > r.Remaining()) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, SEI Data Len Is: %u", b.len);
    return SEI_ERR_POS_LEN;
  }
  if (version != 1) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Pos_version(%u) Is Not True", version);
    return SEI_ERR_POS_VERSION;
  }
  // An odd trailing byte is dropped: textLen 5 gives 2 characters and a stored length of 4 bytes.
  uint32_t chars = textLen / 2;
  // One extra element is requested for the terminator, which ulPosTextLen does not count.
  if (!Grow(&info->pusPosText, &info->ulPosTextSize, uint64_t(chars) + 1)) {
    info->ulPosTextLen = 0;
    return SEI_ERR_NO_MEMORY;
  }
  const uint8_t* text = r.Cur();
  // The stream holds big-endian 16-bit units; loading them one by one gives host order whatever
  // the platform and needs no alignment.
  for (uint32_t i = 0; i < chars; ++i) info->pusPosText[i] = char16_t(plat::LoadU16BE(text + 2 * i));
  info->pusPosText[chars] = 0;
  info->ulPosTextLen = chars * 2;
  info->ulPosValue = value;
  info->ulPosLen = b.len;
  return 0;
}

uint32_t Sei_ScrambleRandParse(const SeiBody& b, SEI_INFO_S* info) {
  plat::ByteReader r(b.p, b.len);
  uint8_t major = 0, minor = 0;
  uint32_t rand = 0;
  // The tests run left to right, so the Rand is read only after version 3.0 has matched. A body
  // that is too short ends in the same error as a wrong version, and ulRand then keeps its former
  // value.
  if (!r.U8(major) || !r.U8(minor) || major != 3 || minor != 0 || !r.U32BE(rand)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Unknown ver%u.%u", major, minor);
    return SEI_ERR_RAND_VERSION;
  }
  info->ulRand = rand;
  return 0;
}

// KeyM and the file key are copied raw; the payload size (body + subtype) stays below the
// field's size.
uint32_t CopyKey(const SeiBody& b, uint8_t* key, uint32_t max, uint32_t* keyLen) {
  // b.len excludes the subtype byte, so 1 is added back. With SEI_KEYM_MAX of 132 the longest
  // accepted body is 130 bytes, and with SEI_FILE_KEY_MAX of 64 it is 62.
  if (b.len + 1 >= max) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, KeyM Len[%u] out of Max[%u].", b.len + 1, max);
    return SEI_ERR_KEY_LEN;
  }
  std::memcpy(key, b.p, b.len);
  *keyLen = b.len;
  return 0;
}

uint32_t Sei_ScrambleKeyMRsaParse(const SeiBody& b, SEI_INFO_S* info) {
  return CopyKey(b, info->aucKeyM, SEI_KEYM_MAX, &info->ulKeyMLen);
}

uint32_t Sei_FileKeyMRsaParse(const SeiBody& b, SEI_INFO_S* info) {
  return CopyKey(b, info->aucFileKey, SEI_FILE_KEY_MAX, &info->ulFileKeyLen);
}

uint32_t Sei_FisheyeParamParse(const SeiBody& b, SEI_INFO_S* info) {
  // This subtype takes its big-endian value straight from the body, without using the work buffer.
  if (b.len < 2) return SEI_ERR_LEN;
  info->usFisheyeParam = plat::LoadU16BE(b.p);
  return 0;
}

uint32_t Sei_IvaV2Parse(const SeiBody& b, uint32_t kind, SEI_INFO_S* info) {
  if (b.len == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, SEI data len is: %u", b.len);
    return IVA_ERR_DATA;
  }
  if (uint32_t rc = Sei_DelCompeteCode(b.p, b.len, info)) return rc;
  info->ulIvaLen = b.len;
  // The version is written before the parse so that the shared analytics record is already marked
  // when IvaV2Parse fills it. The result and rule subtypes use the same stIvaData and differ only
  // in kind.
  info->stIvaData.ulVersion = 2;
  return IvaV2Parse(kind, info->pucWorkBuf, info->ulWorkLen, &info->stIvaData);
}

uint32_t Sei_IvaV2ResultParse(const SeiBody& b, SEI_INFO_S* info) { return Sei_IvaV2Parse(b, IVA_TYPE_V2_RESULT, info); }
uint32_t Sei_IvaV2RuleParse(const SeiBody& b, SEI_INFO_S* info) { return Sei_IvaV2Parse(b, IVA_TYPE_V2_RULE, info); }

// Subtypes 38 to 40 are the thermal kinds 32 to 34.
uint32_t Sei_ThermalInfoParse(const SeiBody& b, uint32_t kind, SEI_INFO_S* info) {
  if (b.len == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Sei_ThermalInfoParse Failed, SEI Data Len Is: %u", b.len);
    return 2;
  }
  if (uint32_t rc = Sei_DelCompeteCode(b.p, b.len, info)) return rc;
  // Keeps the coded body size, while the parser is given the shorter length left after removal.
  info->ulThermalLen = b.len;
  return ThermalInfoParse(kind, info->pucWorkBuf, &info->stThermalData, info->ulWorkLen);
}

uint32_t Sei_ThermalFireParse(const SeiBody& b, SEI_INFO_S* info) { return Sei_ThermalInfoParse(b, THERMAL_FIRE, info); }
uint32_t Sei_ThermalTempParse(const SeiBody& b, SEI_INFO_S* info) { return Sei_ThermalInfoParse(b, THERMAL_TEMP, info); }
uint32_t Sei_ThermalExtremeParse(const SeiBody& b, SEI_INFO_S* info) {
  return Sei_ThermalInfoParse(b, THERMAL_EXTREME, info);
}

uint32_t Sei_BlockGroupParse(const SeiBody& b, SEI_INFO_S* info) {
  if (uint32_t rc = Sei_DelCompeteCode(b.p, b.len, info)) return rc;
  const uint8_t* w = info->pucWorkBuf;
  uint32_t count = info->ulWorkLen ? w[0] : 0;
  // One count byte is followed by a 4-byte length per block, so 3 blocks need 13 bytes. The count
  // is at most 255, so the product cannot overflow.
  if (count == 0 || info->ulWorkLen < 1 + 4 * count) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, SEI Data Len Is: %u", b.len);
    return SEI_ERR_BLOCK_LEN;
  }
  // The first block takes what the others leave of the frame: they must leave something.
  uint64_t others = 0;
  // Starts at 1: the first length slot is present in the data but not used. The 64-bit sum cannot
  // wrap and slip past the check against the frame length.
  for (uint32_t i = 1; i < count; ++i) others += plat::LoadU32BE(w + 1 + 4 * i);
  if (others >= info->ulFrameLen) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Blocks Len [%llu] out of Frame Len [%u].",
               static_cast<unsigned long long>(others), info->ulFrameLen);
    return SEI_ERR_BLOCK_LEN;
  }
  // The table is only replaced when it is too small. Size and count are zeroed before the
  // allocation, so a failure cannot leave a count for a table that is gone.
  if (count > info->ulBlockTableSize || !info->pstBlocks) {
    YWP_HeapFree(info->pstBlocks);
    info->ulBlockTableSize = 0;
    info->ulBlockNum = 0;
    info->pstBlocks = static_cast<SEI_BLOCK_ENTRY_S*>(YWP_HeapMalloc(count * sizeof(SEI_BLOCK_ENTRY_S)));
    if (!info->pstBlocks) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc (Size:%u) Failed", uint32_t(count * sizeof(SEI_BLOCK_ENTRY_S)));
      return SEI_ERR_NO_MEMORY;
    }
    info->ulBlockTableSize = count;
  }
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // With a 1,000-byte frame and other lengths of 300 and 200, the first block gets 500, and the
    // offsets become 0, 500 and 800. The offsets count from the start of the frame, which is how
    // Sei_Parse uses them.
    uint32_t len = i ? plat::LoadU32BE(w + 1 + 4 * i) : info->ulFrameLen - uint32_t(others);
    info->pstBlocks[i] = SEI_BLOCK_ENTRY_S{len, offset, 0, 0};
    offset += len;
  }
  info->ulBlockNum = count;
  info->ulBlockLen = b.len;
  return 0;
}

uint32_t Sei_BlockUnitParse(const SeiBody& b, SEI_INFO_S* info) {
  if (uint32_t rc = Sei_DelCompeteCode(b.p, b.len, info)) return rc;
  plat::ByteReader r(info->pucWorkBuf, info->ulWorkLen);
  uint32_t unit = 0;
  uint8_t rows = 0, columns = 0, column = 0, row = 0;
  if (!r.U32BE(unit) || !r.U8(rows) || !r.U8(columns) || !r.U8(column) || !r.U8(row)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, SEI Data Len Is Zero");
    return SEI_ERR_BLOCK_LEN;
  }
  uint32_t blocks = uint32_t(rows) * columns;
  // The block's place must lie inside the grid, or its number would index past the table.
  if (blocks != info->ulBlockNum || blocks > SEI_BLOCKS_MAX || column < 1 || column > columns || row < 1 ||
      row > rows) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Blocks Number Out Of Range");
    return SEI_ERR_BLOCK_RANGE;
  }
  info->ulUnitId = unit;
  info->ulBlockRows = rows;
  info->ulBlockColumns = columns;
  // Blocks are numbered from 1 down each column. With 2 rows, column 2 and row 1 give (2 - 1) * 2
  // + 1 = 3, which is table entry 2.
  info->ulCurBlock = uint32_t(column - 1) * rows + row;
  SEI_BLOCK_ENTRY_S& e = info->pstBlocks[info->ulCurBlock - 1];
  e.usColumn = column;
  e.usRow = row;
  return 0;
}

uint32_t Sei_PrivacyMaskInfoParse(const SeiBody& b, SEI_INFO_S* info) {
  // Five kind bytes and a 2-byte key length come before the key, so anything under 7 bytes cannot
  // hold the header.
  if (b.len < SEI_MASK_KINDS + 2) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, SEI Len [%u] Not Enough.", b.len);
    return SEI_ERR_MASK;
  }
  // On success exactly b.len unescaped bytes are in the work buffer, so the length checks below
  // can rely on b.len.
  if (uint32_t rc = Sei_DelCompeteCodeEx(b.p, b.avail, b.len, info)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Err:[0x%x].", rc);
    return SEI_ERR_MASK;
  }
  const uint8_t* w = info->pucWorkBuf;
  uint16_t keyLen = plat::LoadU16BE(w + SEI_MASK_KINDS);
  // The key must fit both aucMaskKey and the bytes behind the 7-byte header: a 256-byte key needs
  // a body of at least 263. The record is written only after this test, so a refused unit leaves
  // the earlier mask information whole.
  if (keyLen < 1 || keyLen > SEI_MASK_KEY_MAX || keyLen > b.len - SEI_MASK_KINDS - 2) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ESKL Size [%u] Invalid", keyLen);
    return SEI_ERR_MASK;
  }
  std::memcpy(info->aucMaskKind, w, SEI_MASK_KINDS);
  info->usMaskKeyLen = keyLen;
  std::memcpy(info->aucMaskKey, w + SEI_MASK_KINDS + 2, keyLen);
  return 0;
}

uint32_t Sei_PrivacyMaskDataParse(const SeiBody& b, SEI_INFO_S* info) {
  if (b.len == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, SEI Len [%u] Is Zero.", b.len);
    return SEI_ERR_MASK;
  }
  if (uint32_t rc = Sei_DelCompeteCodeEx(b.p, b.avail, b.len, info)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Err:[0x%x].", rc);
    return SEI_ERR_MASK;
  }
  // The data gets a buffer of its own because the next SEI unit may overwrite the work buffer
  // before the frame is used.
  if (!Grow(&info->pucMaskData, &info->ulMaskDataSize, b.len)) {
    info->ulMaskDataLen = 0;
    return SEI_ERR_NO_MEMORY;
  }
  std::memcpy(info->pucMaskData, info->pucWorkBuf, b.len);
  info->ulMaskDataLen = b.len;
  return 0;
}

// One row per vendor subtype. A new subtype needs only a parser with this signature and a row in
// the table; a flag of 0 means that success is not reported in ulFlags.
struct SubtypeEntry {
  uint8_t ucSubtype;
  uint32_t (*pfnParse)(const SeiBody&, SEI_INFO_S*);
  uint32_t ulFlag;
  bool bFlagFirst;  // the flag is set before parsing (else after success)
  // Used directly as the log format with the error code as its one argument, so it must contain
  // exactly one matching conversion.
  const char* pszFailText;
};

const SubtypeEntry kSubtypes[] = {
    {19, Sei_PosInfoParse, SEI_FLAG_POS, false, "Failed, Sei_PosInFoParse Fail, Error(0x%x)"},
    {20, Sei_ScrambleRandParse, SEI_FLAG_RAND, false, "Failed, Sei_ScrambleKeyMParse Failed, Error:[0x%x]."},
    {25, Sei_FisheyeParamParse, SEI_FLAG_FISHEYE_PARAM, false, "Failed, Sei_FisheyeParam Failed, Error:[0x%x]."},
    {32, Sei_IvaV2ResultParse, SEI_FLAG_IVA_RESULT, true, "Failed, Sei_IvaV2 Result Parse Failed, Error:[0x%x]."},
    {33, Sei_IvaV2RuleParse, SEI_FLAG_IVA_RULE, true, "Failed, Sei_IvaV2 Rule Parse Failed, Error:[0x%x]."},
    {34, Sei_BlockUnitParse, 0, false, "Failed, Sei_BlockParse Failed, Error:[0x%x]."},
    {35, Sei_BlockGroupParse, SEI_FLAG_BLOCK_GROUP, false, "Failed, Sei_BlockGroupParse Fail, Error(0x%x)"},
    {36, Sei_ScrambleKeyMRsaParse, SEI_FLAG_KEYM, false, "Failed, Sei_ScrambleKeyMParse Failed, Error:[0x%x]."},
    {37, Sei_FileKeyMRsaParse, SEI_FLAG_FILE_KEY, false, "Failed, Sei_FileKeyMRsaParse Failed, Error:[0x%x]."},
    {38, Sei_ThermalFireParse, 0, false, "Sei_H264Parse Failed, Thermal Info Parse Failed, Error(0x%x)"},
    {39, Sei_ThermalTempParse, 0, false, "Sei_H264Parse Failed, Thermal Info Parse Failed, Error(0x%x)"},
    {40, Sei_ThermalExtremeParse, 0, false, "Sei_H264Parse Failed, Thermal Info Parse Failed, Error(0x%x)"},
    {64, Sei_PrivacyMaskDataParse, SEI_FLAG_MASK_DATA, false,
     "Failed, Sei_PrivacyMaskDataParse Failed, Error:[0x%x]."},
    {65, Sei_PrivacyMaskInfoParse, SEI_FLAG_MASK_INFO, false,
     "Failed, Sei_PrivacyMaskInfoParse Failed, Error:[0x%x]."},
};

const SubtypeEntry* FindSubtype(uint8_t subtype) {
  for (const SubtypeEntry& e : kSubtypes)
    if (e.ucSubtype == subtype) return &e;
  return nullptr;
}

// The two codecs differ in their type numbers for u-code and fisheye values, and the debug dump
// and watermark are recognised for H.264 only. The vendor container is type 5 in both.
uint32_t ParseCommon(const uint8_t* data, uint32_t len, SEI_INFO_S* info, bool h265) {
  if (!data || len == 0) return SEI_ERR_LEN;
  uint8_t type = data[0];
  struct {
    uint32_t (*parse)(const uint8_t*, uint32_t, SEI_INFO_S*);
    uint32_t flag;
    const char* name;
  } entry{};
  if (type == 5) return Sei_V2_Parse(data + 1, len - 1, info);
  if (type == (h265 ? 230 : 33)) entry = {Sei_UcodeParse, SEI_FLAG_UCODE, "Sei_UcodeParse"};
  else if (type == (h265 ? 231 : 34)) entry = {Sei_FisheyeParse, SEI_FLAG_FISHEYE, "Sei_FisheyeParse"};
  else if (!h265 && type == 25) entry = {Sei_DbugParse, SEI_FLAG_DBUG, "Sei_DbugParse"};
  else if (!h265 && type == 26) entry = {Sei_WatermarkParse, SEI_FLAG_WATERMARK, "Sei_WatermarkParse"};
  if (!entry.parse) {
    // Streams may carry SEI kinds this parser does not handle, so these normally return 0. Only
    // when the shared counter reaches a multiple of 4,096 is one logged and returned as an error.
    info->ulFailCount++;
    if (info->ulFailCount % kUnknownLogEvery != 0) return 0;
    PLAYER_LOG(PLAYER_LOG_DETAIL, "Failed, Unknown Sei Value Type[0x%x], Count:[%u].", type, info->ulFailCount);
    return SEI_ERR_UNKNOWN_TYPE;
  }
  // Set before the parse, so for these types the flag means the unit was present, not that it
  // parsed. Most vendor subtypes set theirs only on success.
  info->ulFlags |= entry.flag;
  uint32_t rc = entry.parse(data + 1, len - 1, info);
  if (rc != 0) LogSampled(info, entry.name, rc);
  return rc;
}

}  // namespace

// Each FF byte adds 255 and the first other byte ends the number: FF FF 10 is 255 + 255 + 16 = 526
// with used 3. Since len also counts the size bytes, a caller must still check used + size for
// itself.
uint32_t Sei_MathSeiLen(const uint8_t* data, uint32_t len, uint32_t* size, uint32_t* used) {
  uint64_t total = 0;
  uint32_t i = 0;
  while (i < len && data[i] == 0xFF) {
    total += 0xFF;
    i++;
  }
  if (i == len) return SEI_ERR_LEN;
  total += data[i++];
  // Summing in 64 bits and requiring the total to stay below len makes the later narrowing to 32
  // bits lossless.
  if (total == 0 || total >= len) return SEI_ERR_LEN;
  *size = uint32_t(total);
  *used = i;
  return 0;
}

uint32_t Sei_DelCompeteCode(const uint8_t* raw, uint32_t len, SEI_INFO_S* info) {
  // Cleared first, so a failed growth cannot leave the previous unit's length beside a null
  // buffer.
  info->ulWorkLen = 0;
  if (!Grow(&info->pucWorkBuf, &info->ulWorkBufSize, len)) return SEI_ERR_NO_MEMORY;
  info->ulWorkLen = uint32_t(plat::RemoveEmulationBytes(raw, len, len, info->pucWorkBuf, nullptr));
  return 0;
}

uint32_t Sei_DelCompeteCodeEx(const uint8_t* raw, uint32_t avail, uint32_t want, SEI_INFO_S* info) {
  info->ulWorkLen = 0;
  if (!Grow(&info->pucWorkBuf, &info->ulWorkBufSize, want)) return SEI_ERR_NO_MEMORY;
  size_t used = 0;
  uint32_t n = uint32_t(plat::RemoveEmulationBytes(raw, avail, want, info->pucWorkBuf, &used));
  // used is the number of raw bytes consumed, which exceeds want by the emulation bytes dropped.
  // For want 4 and raw 00 00 03 01 05 80, five bytes are consumed and raw[5] must be the 0x80.
  if (n < want || used >= avail || raw[used] != kTrailing) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, SEI Not Complete.");
    return SEI_ERR_MASK;
  }
  info->ulWorkLen = n;
  return 0;
}

uint32_t Sei_V2_Parse(const uint8_t* data, uint32_t len, SEI_INFO_S* info) {
  uint32_t size = 0, used = 0;
  uint32_t rc = Sei_MathSeiLen(data, len, &size, &used);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Sei_MathSeiLen Failed, Error:[0x%x].", rc);
    return rc;
  }
  // In range because the size is at least 1 and below len, and each extra size byte means 255 more
  // payload bytes. The size counts this subtype byte, hence size - 1 for the body.
  uint8_t subtype = data[used];
  uint32_t avail = len - used - 1;
  // The size of these two counts bytes after emulation removal, so the raw position of the 0x80 is
  // not known yet. Sei_DelCompeteCodeEx finds and checks it while unescaping.
  bool sizedByPayload = subtype == 64 || subtype == 65;
  // For the other subtypes the size counts raw bytes. A size of 7 in one byte puts the subtype at
  // data[1], six body bytes at data[2] to data[7], and the 0x80 at data[8].
  if (!sizedByPayload && (uint64_t(used) + size >= len || data[used + size] != kTrailing)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Sei (Len:%u) Data Not Complete", size);
    return SEI_ERR_NOT_COMPLETE;
  }
  SeiBody body{data + used + 1, size - 1, avail};
  const SubtypeEntry* e = FindSubtype(subtype);
  if (!e) {
    info->ulFailCount++;
    if (info->ulFailCount % kFailLogEvery == 1)
      PLAYER_LOG(PLAYER_LOG_DETAIL, "Failed, Unknown SEI_subtype Value Type[0x%x], Count:[%u].", subtype,
                 info->ulFailCount);
    return SEI_ERR_UNKNOWN_SUBTYPE;
  }
  // The analytics flags go up even if the parse then fails; the other subtypes get theirs below,
  // after success.
  if (e->bFlagFirst) info->ulFlags |= e->ulFlag;
  rc = e->pfnParse(body, info);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, e->pszFailText, rc);
    return rc;
  }
  info->ulFlags |= e->ulFlag;
  return 0;
}

uint32_t Sei_H264Parse(const uint8_t* data, uint32_t len, SEI_INFO_S* info) {
  return ParseCommon(data, len, info, false);
}

uint32_t Sei_H265Parse(const uint8_t* data, uint32_t len, SEI_INFO_S* info) {
  return ParseCommon(data, len, info, true);
}

namespace {

// Bytes of one SEI unit for the leading length: start code, NAL header, payload type, size
// bytes, payload and the trailing byte. The debug dump has its own little-endian length.
uint32_t LeadingUnitLen(const uint8_t* p, uint32_t left, uint32_t sc, uint32_t* unit) {
  uint32_t at = sc + 2;  // the size bytes
  if (left < at) return SEI_ERR_TOTAL_LEN;
  // The length may be 2 or 3 bytes wide and nothing marks which. Each reading is accepted only if
  // it lands on a 0x80 inside the frame, the shorter one first. With a 4-byte start code and
  // length 256, the 2-byte form expects it at 6 + 2 + 256 = 264.
  if (p[sc + 1] == 25) {
    if (left >= at + 2) {
      uint32_t l = plat::LoadU16LE(p + at);
      if (uint64_t(at) + 2 + l < left && p[at + 2 + l] == kTrailing) {
        *unit = at + 2 + l + 1;
        return 0;
      }
    }
    if (left >= at + 3) {
      uint32_t l = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16;
      if (uint64_t(at) + 3 + l < left && p[at + 3 + l] == kTrailing) {
        *unit = at + 3 + l + 1;
        return 0;
      }
    }
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, IQ Debug Len Invalid.");
    return SEI_ERR_LEN;
  }
  uint32_t size = 0, used = 0;
  if (uint32_t rc = Sei_MathSeiLen(p + at, left - at, &size, &used)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Error:[0x%x].", rc);
    return rc;
  }
  *unit = at + used + size + 1;
  return 0;
}

}  // namespace

uint32_t Sei_GetSeiTotalLen(uint32_t codec, uint32_t len, const uint8_t* frame, SEI_INFO_S* info) {
  info->ulSeiTotalLen = 0;
  if (codec != SEI_CODEC_H264) return 0;
  uint32_t i = 0, sc = 0;
  // Units are stepped over by their own coded length instead of searching for the next start code,
  // so payload bytes that resemble one do not end the count early.
  while ((i = uint32_t(plat::FindStartCode(frame, len, i, &sc))) < len) {
    // Any start code of another unit ends the count, whether of 3 or 4 bytes.
    if (i + sc >= len || (frame[i + sc] & 0x1F) != 6) break;
    uint32_t unit = 0;
    // An early return leaves ulSeiTotalLen at the 0 set on entry, so a partial count is never
    // reported.
    if (uint32_t rc = LeadingUnitLen(frame + i, len - i, sc, &unit)) return rc;
    if (uint64_t(i) + unit > len) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, SEI Get Total Len Fail.");
      return SEI_ERR_TOTAL_LEN;
    }
    i += unit;
  }
  // The offset of the start code that ended the loop, or the frame length if no other unit
  // follows.
  info->ulSeiTotalLen = i;
  return 0;
}

namespace {

// Reads the NAL type from the first header byte: the low 5 bits in H.264, bits 1-6 in H.265, where
// 0x26 gives 19. The caller must make sure that this byte exists.
bool IsSlice(uint32_t codec, const uint8_t* nal) {
  if (codec == SEI_CODEC_H264) {
    uint32_t t = nal[0] & 0x1F;
    return t == 1 || t == 5;
  }
  uint32_t t = (nal[0] >> 1) & 0x3F;
  return t >= 1 && t <= 21;
}

bool IsSei(uint32_t codec, const uint8_t* nal) {
  return codec == SEI_CODEC_H264 ? (nal[0] & 0x1F) == 6 : ((nal[0] >> 1) & 0x3F) == 39;
}

// Where the scan goes on after a slice: the next block's data in a block-split frame, only
// ever forward; 0 ends the scan.
uint32_t NextBlockOffset(const SEI_INFO_S* info, uint32_t at) {
  if (!(info->ulFlags & SEI_FLAG_BLOCK_GROUP) || info->ulCurBlock >= info->ulBlockNum) return 0;
  // ulCurBlock counts from 1 and the table from 0, so this entry is the block after the current
  // one. Before any unit SEI it is 0 and selects the first block, whose offset 0 ends the scan.
  uint32_t next = info->pstBlocks[info->ulCurBlock].ulDataOffset;
  return next > at ? next : 0;
}

}  // namespace

uint32_t Sei_Parse(const uint8_t* frame, uint32_t len, uint32_t codec, SEI_INFO_S* info) {
  if (!info) return SEI_ERR_NULL;
  // The flags and the leading length are this frame's only, whatever becomes of it.
  info->ulFlags = 0;
  info->ulSeiTotalLen = 0;
  if (!frame) return SEI_ERR_NULL;
  if (len == 0) return SEI_ERR_LEN;
  if (codec != SEI_CODEC_H264 && codec != SEI_CODEC_H265) return SEI_ERR_UNKNOWN_SUBTYPE;
  // The result is ignored on purpose of the flow: a failure leaves the leading length at 0 and the
  // units are still parsed below.
  Sei_GetSeiTotalLen(codec, len, frame, info);
  // Both must be set before the loop: the group parser derives the first block's length from
  // ulFrameLen, and a block number left from the previous frame would send NextBlockOffset to the
  // wrong entry.
  info->ulCurBlock = 0;
  info->ulFrameLen = len;
  uint32_t header = codec == SEI_CODEC_H264 ? 1 : 2;
  uint32_t rc = 0;
  uint32_t i = 0, sc = 0;
  while ((i = uint32_t(plat::FindStartCode(frame, len, i, &sc))) < len) {
    uint32_t nal = i + sc;
    if (nal + header > len) break;
    if (IsSei(codec, frame + nal)) {
      plat::NalUnit u{};
      plat::NextNalUnit(frame, len, i, &u);
      const uint8_t* payload = frame + nal + header;
      // A unit with nothing behind its header gives 0, which ParseCommon refuses without reading
      // the payload.
      uint32_t unit = u.len > header ? uint32_t(u.len) - header : 0;
      // Each unit overwrites rc, so a failure does not stop the scan and is hidden by a later
      // success; ulFlags tells what was found.
      rc = codec == SEI_CODEC_H264 ? Sei_H264Parse(payload, unit, info) : Sei_H265Parse(payload, unit, info);
      i = uint32_t(u.End());
      continue;
    }
    if (IsSlice(codec, frame + nal)) {
      uint32_t next = NextBlockOffset(info, i);
      // SEI units are expected ahead of the slice they belong to, so the scan stops here and does
      // not search the bulk of the picture data. In a block-split frame it jumps to the next
      // block, which may have its own SEI units.
      if (next == 0) break;
      i = next;
      continue;
    }
    // Other units, such as parameter sets, are passed by resuming the search just behind their
    // start code.
    i = nal;
  }
  return rc;
}

void Sei_FreeInfo(SEI_INFO_S* info) {
  if (!info) return;
  YWP_HeapFree(info->pucWorkBuf);
  YWP_HeapFree(info->pucDbugBuf);
  YWP_HeapFree(info->pstBlocks);
  YWP_HeapFree(info->pusPosText);
  YWP_HeapFree(info->pucMaskData);
  // These two own memory of their own and must be released before the record is zeroed, which
  // would lose their pointers. Zeroing also resets the capacities, so Grow allocates afresh if the
  // record is used again.
  DataFreeState(&info->stIvaData);
  ThermalFreeState(&info->stThermalData);
  *info = SEI_INFO_S{};
}
