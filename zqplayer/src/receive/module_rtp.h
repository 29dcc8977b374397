// RTP depacketising and talk packetising: payload numbers and media types, whole frames from
// the packets of one port in arrival order, the recorder's side channels, talk packets with
// their WebSocket wrap, and two scanners for the queue and the recorder.
#pragma once
#include <cstdint>

// Internal media types; 3, 4 and 8 are video, all others go the audio way.
enum PLAYER_PAYLOAD_TYPE_E : uint32_t {
  PLAYER_PT_G711U = 0,
  PLAYER_PT_MP2 = 1,
  PLAYER_PT_AAC = 2,
  PLAYER_PT_H264 = 3,
  PLAYER_PT_JPEG = 4,
  PLAYER_PT_G711A = 5,
  PLAYER_PT_SIDE = 6,  // the payload-50 side channel
  PLAYER_PT_PCM = 7,
  PLAYER_PT_H265 = 8,
  PLAYER_PT_NONE = 9,
};

// One entry of a port's payload map (a port keeps two).
struct RTP_PAYLOAD_MAP_S {
  uint8_t ucPayload;        // RTP payload number
  uint32_t ulPayloadType;   // PLAYER_PAYLOAD_TYPE_E
  uint32_t ulClockRate;     // Hz
  uint32_t ulSampleIndex;   // sampling-frequency index, 0 until the depacketiser fills it
};
constexpr uint32_t RTP_PAYLOAD_MAP_NUM = 2;

// Internal results of this module (the others are PLAYER_ERROR_E codes).
constexpr uint32_t RTP_ERR_FRAME_BUF = 0xF000000F;   // frame buffer exhausted, short aggregate
constexpr uint32_t RTP_ERR_NULL_INPUT = 0xF0000010;
constexpr uint32_t RTP_ERR_IDR_FIRST = 0xF0000011;   // NAL finder: an IDR slice came first
constexpr uint32_t RTP_ERR_NAL_NOT_FOUND = 0xF0000012;
constexpr uint32_t RTP_ERR_NAL_REFUSED = 0xF0000013;  // an H.264 NAL type the player does not take
constexpr uint32_t RTP_ERR_NOT_TAKEN = 0xF0000014;    // finished frames the caller never took fill the record

constexpr uint32_t RTP_HEADER_LEN = 12;
constexpr uint32_t RTP_TALK_PAYLOAD_MAX = 1400;
constexpr uint32_t RTP_DRAW_INFO_LEN = 412;
constexpr uint32_t RTP_DRAW_BODY_MIN = 399;  // declared length of a draw-information body
constexpr uint32_t RTP_ADTS_HEADER_LEN = 7;

// The working record of one packet, filled by RTP_ParsePackHead.
struct RTP_PACKET_INFO_S {
  uint16_t usSeq;
  uint8_t ucMarker;       // 1 when this packet ends a frame
  uint8_t ucPayload;      // RTP payload number
  uint32_t ulMediaType;   // PLAYER_PAYLOAD_TYPE_E
  uint32_t ulTimeStamp;
  uint8_t ucPackKind;     // 0 single NAL unit, 24 STAP-A, 28 FU-A, 48 H.265 AP, 49 H.265 FU
  uint8_t ucNalType;      // type of the NAL unit carried (the fragment's own for FUs)
  uint8_t ucFuStart;
  uint8_t aucNalHeader[2];  // rebuilt NAL header of a fragmented unit (H.264: one byte)
  uint32_t ulHeaderLen;     // fixed header, CSRCs and extension
  uint32_t ulESOffset;      // where the elementary data begins in the packet
  // RTP/JPEG main header
  uint32_t ulFragOffset;
  uint16_t usWidth;         // pixels
  uint16_t usHeight;
  uint32_t ulJpegType;
  uint32_t ulQ;
  uint16_t usRestartInterval;  // 0 when none
  uint32_t ulQTableLen;        // in-band tables, 0 when none
  uint8_t aucAacConfig[3];     // object type, sampling-frequency index, channel configuration
  uint32_t ulUnitCount;        // AAC access units the packet carried
  uint8_t ucPicture;           // picture data, not only parameter sets, SEI or delimiters
};

// What the assembly does with the packets that come.
enum RTP_ASM_STATE_E : uint32_t {
  RTP_ASM_ASSEMBLING = 0,  // packets join the frame in progress
  RTP_ASM_DROPPING = 1,    // after a loss: packets are dropped until one starts a frame
};

// A finished frame waiting for the caller; several AAC units of one packet wait as one,
// each behind its own ADTS header.
struct RTP_READY_FRAME_S {
  uint32_t ulLen;  // all its units
  uint32_t ulUnits;
  uint32_t ulTimeStamp;
  uint32_t ulMediaType;
};
constexpr uint32_t RTP_READY_MAX = 4;

// Frame assembly of one port, one record for video and one for audio. Each record is used
// by one thread at a time (the decode thread).
struct RTP_STREAM_INFO_S {
  uint16_t ausLastSeq[PLAYER_PT_NONE + 1];  // per media type
  // The frame at the front of the buffer, [0, ulFrameLen), valid while ulReadyNum > 0.
  uint32_t ulTimeStamp;
  uint32_t ulMediaType;
  int32_t lFrameType;     // 0 key frame, 1 other video frame, 5 audio frame
  uint8_t* pucFrameBuf;   // the port's buffer; the caller sets it and its size
  uint32_t ulFrameBufSize;
  uint32_t ulFrameLen;
  uint32_t ulPlayTime;    // the last value of the 0xABAC extension
  int32_t lPlayEnd;       // set by the 0xABAC extension; the caller reports and clears it
  uint32_t ulSpellFailCount;
  uint32_t ulLostCount;   // sequence gaps seen; a rise means the decoder must wait for a key frame
  int32_t lLastMediaType;
  uint16_t usLastSeq;
  uint8_t aucDrawInfo[RTP_DRAW_INFO_LEN];  // the side channel's draw information (audio record)
  // Finished frames wait at the front of the buffer, in order, until the caller takes them
  // (RTP_TakeFrame); the frame in progress is assembled behind them.
  RTP_READY_FRAME_S astReady[RTP_READY_MAX];
  uint32_t ulReadyNum;
  uint32_t ulReadyLen;      // bytes of all waiting frames
  uint32_t ulState;         // RTP_ASM_STATE_E
  uint32_t ulAsmLen;        // the frame in progress
  uint32_t ulAsmTimeStamp;
  uint32_t ulAsmMediaType;
  uint32_t ulAsmPicture;    // picture data is in it: only then does a new timestamp end it
  uint32_t ulDropTimeStamp; // while dropping: the broken frame's
};

// What the talk packer is packing.
struct RTP_SEND_INFO_S {
  const uint8_t* pucData;
  uint32_t ulDataLen;
  uint32_t ulPacked;
  uint32_t ulMediaType;   // PLAYER_PAYLOAD_TYPE_E, 9 until set
  int32_t lSampleRate;    // 0 8 kHz, 1 16 kHz, 6 48 kHz
  uint16_t usSeq;
  uint32_t ulTimeStamp;   // the caller advances it
  uint32_t ulSsrc;
};

bool RTP_IsVideoType(uint32_t payloadType);
// Media type of an RTP payload number by the fixed table, or 524.
uint32_t RTP_RtpPayloadToType(uint32_t payload);
// Media type of the map entry with that payload number, or 34.
uint32_t RTP_FindPayloadMap(const RTP_PAYLOAD_MAP_S* map, uint32_t payload);
// 1 when the packet is RTP version 2 with the marker bit and of a video type, else 0.
uint32_t RTP_IsVideoFrameEnd(const uint8_t* packet, uint32_t len, const RTP_PAYLOAD_MAP_S* map);

// Where the video frames of a packet sequence end: the timestamp of the last video packet and
// whether its frame is still open (its marker not seen yet).
struct RTP_FRAME_EDGE_S {
  uint32_t ulTimeStamp = 0;
  uint32_t ulOpen = 0;
};
// The video frames the next packet of the sequence completes: the open frame before it when
// its timestamp differs (a sender without markers), and its own when it carries the marker.
uint32_t RTP_VideoFramesEnded(RTP_FRAME_EDGE_S* edge, const uint8_t* packet, uint32_t len,
                              const RTP_PAYLOAD_MAP_S* map);

// Depacketises one packet: 0 when a finished frame waits in one of the two records (*done,
// when given, names it), 526 when none does yet, 524, 525 (loss), 0xF000000F, 0xF0000010 or
// 0xF0000013 (a refused NAL type, no loss). The map and the three AAC bytes may be null. A
// frame ends at the RTP marker or when the timestamp changes after picture data; after
// taking a finished frame the caller calls RTP_TakeFrame.
uint32_t RTP_UnpacketRtpData(const uint8_t* packet, uint32_t len, RTP_PAYLOAD_MAP_S* map, uint8_t* aacConfig,
                             RTP_STREAM_INFO_S* video, RTP_STREAM_INFO_S* audio, RTP_STREAM_INFO_S** done);
// The caller has used the frame at the front: the next one moves there. 0 when that is
// itself a finished frame (take it too), else 526.
uint32_t RTP_TakeFrame(RTP_STREAM_INFO_S* stream);

uint32_t RTP_ParsePackHead(const uint8_t* packet, uint32_t len, RTP_STREAM_INFO_S* stream, RTP_PACKET_INFO_S* info);
uint32_t RTP_SpellFrameH264(const uint8_t* packet, uint32_t len, RTP_PACKET_INFO_S* info, RTP_STREAM_INFO_S* stream);
uint32_t RTP_SpellFrameH265(const uint8_t* packet, uint32_t len, RTP_PACKET_INFO_S* info, RTP_STREAM_INFO_S* stream);
uint32_t RTP_SpellFrameJPEG(const uint8_t* packet, uint32_t len, RTP_PACKET_INFO_S* info, RTP_STREAM_INFO_S* stream);
uint32_t RTP_SpellFrameNotH264(const uint8_t* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                               RTP_STREAM_INFO_S* stream, uint8_t* aacConfig);
// The body of a kind-21 side-channel packet into the 412-byte draw information.
uint32_t RTP_ParseDrawInfo(const uint8_t* body, uint32_t len, uint8_t* drawInfo);
// 0 when the Annex-B frame's first slice is a key picture (H.264 IDR; H.265 IDR or CRA), else 1.
uint32_t RTP_ScanFrameType(const uint8_t* frame, uint32_t codec, uint32_t len);

void RTP_InitPacketInfo(RTP_SEND_INFO_S* info);
uint32_t RTP_TypeToRtpPayload(uint32_t mediaType, int32_t sampleRate);
// One talk packet into out (*len: capacity in, packet length out): 0 for the last packet of
// the data, 539 when more follows, 7 for a video type, 524 for a type without a number, 22
// when the capacity cannot hold the packet.
uint32_t RTP_PacketRtpData(uint8_t* out, uint32_t* len, RTP_SEND_INFO_S* info);
// The same packet behind a 4-byte WebSocket binary frame header; *len is the RTP packet's.
uint32_t WEBSOCKET_PacketData(uint8_t* out, RTP_SEND_INFO_S* info, uint32_t* len);
// The NAL unit of the wanted type (pointer behind its header byte, length to the next start
// code): 0, 0xF0000011, 0xF0000012 or 34.
uint32_t RTP_FindDataByNAL(const uint8_t* data, uint32_t len, uint32_t codec, uint32_t nalType, const uint8_t** nal,
                           uint32_t* nalLen);
