// SEI parsing: the side information the recorder's cameras carry inside H.264 and H.265
// frames (keys, privacy masks, block layout, fisheye values, POS text, u-code flags...),
// found in each assembled frame and kept in the port's SEI record.
#pragma once
#include <cstdint>

#include "decode/module_iva.h"
#include "display/module_infoverlay.h"

// Kinds found in the current frame (SEI_INFO_S::ulFlags).
enum SEI_FLAG_E : uint32_t {
  SEI_FLAG_UCODE = 0x1,
  SEI_FLAG_DBUG = 0x2,
  SEI_FLAG_WATERMARK = 0x4,
  SEI_FLAG_FISHEYE = 0x8,
  SEI_FLAG_FISHEYE_PARAM = 0x10,
  SEI_FLAG_IVA_RESULT = 0x20,
  SEI_FLAG_IVA_RULE = 0x40,
  SEI_FLAG_KEYM = 0x80,
  SEI_FLAG_RAND = 0x100,
  SEI_FLAG_FILE_KEY = 0x200,
  SEI_FLAG_POS = 0x400,
  SEI_FLAG_BLOCK_GROUP = 0x800,
  SEI_FLAG_MASK_INFO = 0x1000,
  SEI_FLAG_MASK_DATA = 0x2000,
};

constexpr uint32_t SEI_ERR_UNKNOWN_TYPE = 0xF0000043;
constexpr uint32_t SEI_ERR_LEN = 0xF0000044;
constexpr uint32_t SEI_ERR_NULL = 0xF0000045;
constexpr uint32_t SEI_ERR_NOT_COMPLETE = 0xF0000046;
constexpr uint32_t SEI_ERR_TOTAL_LEN = 0xF0000047;
constexpr uint32_t SEI_ERR_RAND_VERSION = 0xF0000048;
constexpr uint32_t SEI_ERR_KEY_LEN = 0xF0000049;
constexpr uint32_t SEI_ERR_POS_VERSION = 0xF0000054;
constexpr uint32_t SEI_ERR_POS_LEN = 0xF0000056;
constexpr uint32_t SEI_ERR_BLOCK_RANGE = 0xF0000058;
constexpr uint32_t SEI_ERR_BLOCK_LEN = 0xF000005A;
constexpr uint32_t SEI_ERR_MASK = 0xF000005E;
constexpr uint32_t SEI_ERR_UNKNOWN_SUBTYPE = 34;
constexpr uint32_t SEI_ERR_NO_MEMORY = 3;

constexpr uint32_t SEI_CODEC_H264 = 3;
constexpr uint32_t SEI_CODEC_H265 = 8;

constexpr uint32_t SEI_WATERMARK_FIELD = 16;
constexpr uint32_t SEI_KEYM_MAX = 132;
constexpr uint32_t SEI_FILE_KEY_MAX = 64;
constexpr uint32_t SEI_MASK_KINDS = 5;
constexpr uint32_t SEI_MASK_KEY_MAX = 520;
constexpr uint32_t SEI_BLOCKS_MAX = 4;  // rows x columns of a block-split picture

// u-code bits the decode thread reads.
constexpr uint8_t SEI_UCODE_BLOCK_MODE = 0x06;  // bits 1-2
constexpr uint8_t SEI_UCODE_NO_RESET = 0x08;    // bit 3

struct SEI_BLOCK_ENTRY_S {
  uint32_t ulDataLen;
  uint32_t ulDataOffset;
  uint16_t usColumn;
  uint16_t usRow;
};

struct SEI_INFO_S {
  uint32_t ulFlags;
  // Work buffer of the parsers that remove emulation-prevention bytes.
  uint8_t* pucWorkBuf;
  uint32_t ulWorkBufSize;
  uint32_t ulWorkLen;
  // u-code
  uint32_t ulUcodeLen;
  uint8_t ucUcode;
  // debug dump
  uint32_t ulDbugLen;
  uint8_t* pucDbugBuf;
  uint32_t ulDbugBufSize;
  // watermark
  uint32_t ulWatermarkLen;
  uint8_t aucWatermark1[SEI_WATERMARK_FIELD];
  uint8_t aucWatermark2[SEI_WATERMARK_FIELD];
  // fisheye values and the mount parameter
  uint32_t ulFisheyeLen;
  uint16_t usFisheyeValue1;
  uint16_t usFisheyeValue2;
  uint32_t ulFisheyeValue3;
  uint16_t usFisheyeParam;
  // analytics
  uint32_t ulIvaLen;
  IVA_DATA_S stIvaData;
  // thermal
  uint32_t ulThermalLen;
  THERMAL_DATA_S stThermalData;
  // stream scrambling and file keys
  uint32_t ulRand;
  uint8_t aucKeyM[SEI_KEYM_MAX];
  uint32_t ulKeyMLen;
  uint8_t aucFileKey[SEI_FILE_KEY_MAX];
  uint32_t ulFileKeyLen;
  // POS text: UTF-16 in host order, terminated
  uint32_t ulPosLen;
  uint32_t ulPosValue;
  uint32_t ulPosTextLen;  // bytes
  char16_t* pusPosText;
  uint32_t ulPosTextSize;  // characters
  // block-split pictures
  uint32_t ulBlockLen;
  uint32_t ulFrameLen;
  uint32_t ulUnitId;
  uint32_t ulBlockRows;
  uint32_t ulBlockColumns;
  uint32_t ulBlockNum;
  uint32_t ulBlockTableSize;
  uint32_t ulCurBlock;  // number (from 1) of the block whose unit SEI was read last
  SEI_BLOCK_ENTRY_S* pstBlocks;
  // privacy-mask information
  uint8_t aucMaskKind[SEI_MASK_KINDS];
  uint16_t usMaskKeyLen;
  uint8_t aucMaskKey[SEI_MASK_KEY_MAX];
  // privacy-mask data
  uint8_t* pucMaskData;
  uint32_t ulMaskDataSize;
  uint32_t ulMaskDataLen;
  // drives the sampled log lines
  uint32_t ulFailCount;
  // bytes before the first non-SEI NAL unit of an H.264 frame
  uint32_t ulSeiTotalLen;
};

// Parses the SEI units of an Annex-B frame (codec 3 H.264, 8 H.265) into the record: the
// result of the last unit parsed; 34 for another codec, 0xF0000045 without frame or record,
// 0xF0000044 for an empty frame.
uint32_t Sei_Parse(const uint8_t* frame, uint32_t len, uint32_t codec, SEI_INFO_S* info);
// One SEI NAL unit from its payload-type byte on.
uint32_t Sei_H264Parse(const uint8_t* data, uint32_t len, SEI_INFO_S* info);
uint32_t Sei_H265Parse(const uint8_t* data, uint32_t len, SEI_INFO_S* info);
// The vendor container (payload type 5) from its size bytes on.
uint32_t Sei_V2_Parse(const uint8_t* data, uint32_t len, SEI_INFO_S* info);
// The ff-coded payload size at data: 0, or 0xF0000044 when it is 0, not below len, or its FF
// bytes run out.
uint32_t Sei_MathSeiLen(const uint8_t* data, uint32_t len, uint32_t* size, uint32_t* used);
// Bytes of an H.264 frame before its first NAL unit that is not an SEI.
uint32_t Sei_GetSeiTotalLen(uint32_t codec, uint32_t len, const uint8_t* frame, SEI_INFO_S* info);
// Copies len raw bytes into the work buffer without emulation-prevention bytes; ulWorkLen is
// what is left. 3 when the buffer cannot grow.
uint32_t Sei_DelCompeteCode(const uint8_t* raw, uint32_t len, SEI_INFO_S* info);
// Produces exactly want payload bytes from at most avail raw bytes into the work buffer, and
// requires 0x80 right behind them.
uint32_t Sei_DelCompeteCodeEx(const uint8_t* raw, uint32_t avail, uint32_t want, SEI_INFO_S* info);
// Frees the record's buffers and zeroes it.
void Sei_FreeInfo(SEI_INFO_S* info);
