// Elementary-stream parsers: picture size and frame rate from H.264 and H.265 parameter
// sets, and JPEG headers rebuilt from the fields of an RTP/JPEG main header. Stateless: no
// logging, no allocation; callers clear the result records before each call.
#pragma once
#include <cstdint>

struct H264_STREAM_INFO_S {
  uint32_t ulFrameType;  // 255 when nothing marks a key frame, 0 for a key frame
  uint16_t usWidth;      // luma size in pixels, multiples of 16 (0 when no SPS was read)
  uint16_t usHeight;
  uint16_t usFrameRate;  // from the VUI timing, 0 when absent
  uint32_t ulCropFlag;
  uint32_t ulCropLeft;   // crop offsets as coded, not applied to the size
  uint32_t ulCropRight;
  uint32_t ulCropTop;
  uint32_t ulCropBottom;
  uint32_t ulSpsFlag;    // 1 once an SPS start code was met
};

// The Exp-Golomb value at bit skip of a NAL unit (its header byte first, emulation bytes
// removed); false when the unit ends before the code does.
bool H264_ReadUe(const uint8_t* nal, uint32_t len, uint32_t skip, uint32_t* value);

// Reads one Annex-B access unit (start codes included).
void H264_ParseStreamInfo(const uint8_t* data, H264_STREAM_INFO_S* info, uint32_t len);

struct H265_STREAM_INFO_S {
  // bit reader over the NAL unit being read, emulation bytes removed while reading
  const uint8_t* pucData;
  uint32_t ulSize;
  uint32_t ulByteIndex;
  uint32_t ulZeroRun;
  uint32_t ulCurByte;
  uint32_t ulBitsLeft;
  // results
  uint32_t ulWidth;   // pic_width_in_luma_samples (no conformance window applied)
  uint32_t ulHeight;
  uint32_t ulProfile;
  uint32_t ulLevel;
  // general profile_tier_level and the SPS fields an HEVC decoder configuration record needs
  uint32_t ulProfileSpace;
  uint32_t ulTier;
  uint32_t ulProfileCompat;     // the 32 compatibility flags, first flag in the top bit
  uint64_t ullConstraintFlags;  // the 48 bits from progressive_source_flag on, in the low bits
  uint32_t ulSubLayers;         // sps_max_sub_layers_minus1 + 1
  uint32_t ulTemporalIdNested;
  uint32_t ulChromaFormat;
  uint32_t ulBitDepthLuma;
  uint32_t ulBitDepthChroma;
  uint32_t ulMaxDecPicBuffering;  // at least 1
  uint32_t ulUnitsInTick;         // VPS timing, else SPS VUI timing; 0 when absent
  uint32_t ulTimeScale;
};

// 1 when the parameter sets were read, 0 otherwise; results written before a failure stay.
uint32_t H265_ParseStreamInfo(H265_STREAM_INFO_S* info, const uint8_t* data, uint32_t len);

// The fixed header of an ADTS frame (ISO/IEC 13818-7).
struct ADTS_HEADER_S {
  uint32_t ulHeaderLen;  // 7, or 9 with the CRC
  uint32_t ulFrameLen;   // header included
  uint8_t ucObjectType;  // profile + 1
  uint8_t ucSampleIndex;
  uint8_t ucChannelConfig;
};
// 1 when data starts with a whole ADTS frame of one raw data block that lies within len:
// sync word, layer 0, a known sampling index and a frame length behind the header.
uint32_t AAC_ParseAdts(const uint8_t* data, uint32_t len, ADTS_HEADER_S* hdr);

// Room a JPEG header can take: SOI, APP0, two DQT, DRI, SOF0, four DHT, SOS.
constexpr uint32_t JPEG_HEADER_MAX = 629;

// Two 64-byte tables in zig-zag order from the quality Q (clamped to 1..99).
void MakeQuantTables(uint32_t q, uint8_t* lumTable, uint8_t* chrTable);
// Writes the header (SOI to SOS) for an RTP/JPEG type and size in pixels; the restart
// interval is in MCUs (0: none). Returns the number of bytes written (at most
// JPEG_HEADER_MAX).
uint32_t MakeHeaders(uint8_t* out, uint32_t type, uint32_t width, uint32_t height, const uint8_t* lumTable,
                     const uint8_t* chrTable, uint16_t restartInterval);
// One marker segment each; they return the position behind it.
uint8_t* MakeDqtSegment(uint8_t* out, const uint8_t* table, uint32_t tableNo);
uint8_t* MakeDhtSegment(uint8_t* out, const uint8_t* counts, const uint8_t* symbols, uint32_t symbolCount,
                        uint32_t tableNo, uint32_t tableClass);
