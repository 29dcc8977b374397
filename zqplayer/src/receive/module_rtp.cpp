/*
 * Turns received RTP packets into whole H.264, H.265, JPEG and audio frames, and packs outgoing
 * media into RTP, optionally inside a WebSocket frame. RTP_UnpacketRtpData drives reception: it
 * finds the media type, picks the video or audio record, has the header parsed and the sequence
 * checked, then lets the codec's Spell function append the payload. A record's buffer holds
 * finished frames first and the frame in progress directly behind them, so RTP_TakeFrame moves
 * both down when the caller takes one. Sending keeps its position in RTP_SEND_INFO_S, which
 * RTP_InitPacketInfo sets up; RTP_PacketRtpData is called again for as long as it answers
 * PLAYER_ERR_TALK_MORE.
 */
#include "receive/module_rtp.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "ZQPlayer.h"
#include "receive/module_es.h"
#include "platform/bytes.h"
#include "core/player_log.h"

using plat::LoadU16BE;
using plat::LoadU32BE;

namespace {

// RTP carries NAL units without start codes. Each unit gets this prefix on assembly, and
// RTP_ScanFrameType later finds the units by it.
const uint8_t kStartCode[4] = {0, 0, 0, 1};

bool IsVideo(uint32_t type) { return type == PLAYER_PT_H264 || type == PLAYER_PT_JPEG || type == PLAYER_PT_H265; }

// ---- the assembly region, behind the finished frames that wait

uint8_t* AsmEnd(RTP_STREAM_INFO_S* s) { return s->pucFrameBuf + s->ulReadyLen + s->ulAsmLen; }

// A write may not reach the end of the frame buffer.
bool AsmRoom(const RTP_STREAM_INFO_S* s, uint64_t n) {
  // The comparison is strict, so one byte stays free: with a buffer of 1000, 600 ready and 300 in
  // assembly, 99 more bytes fit and 100 do not. The sum is taken in 64 bits so that it cannot
  // wrap.
  return s->pucFrameBuf && uint64_t(s->ulReadyLen) + s->ulAsmLen + n < s->ulFrameBufSize;
}

// Appends both parts or nothing.
bool AsmAppend(RTP_STREAM_INFO_S* s, const uint8_t* a, uint32_t na, const uint8_t* b = nullptr, uint32_t nb = 0) {
  // Both lengths are checked together before either copy, so a refused write leaves no start code
  // or header without its data.
  if (!AsmRoom(s, uint64_t(na) + nb)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Frame Len Overflow[%llu].",
               static_cast<unsigned long long>(uint64_t(s->ulReadyLen) + s->ulAsmLen + na + nb));
    return false;
  }
  uint8_t* end = AsmEnd(s);
  if (na) std::memcpy(end, a, na);
  if (nb) std::memcpy(end + na, b, nb);
  s->ulAsmLen += na + nb;
  return true;
}

// Forgets the frame in progress by resetting its length. The finished frames in front of it, the
// timestamps and the dropping state stay as they are.
void AsmClear(RTP_STREAM_INFO_S* s) {
  s->ulAsmLen = 0;
  s->ulAsmPicture = 0;
}

// A refused fragment or unit: counted, logged by samples, reported as loss.
uint32_t Loss(RTP_STREAM_INFO_S* s, bool fragment) {
  uint32_t count = ++s->ulSpellFailCount;
  // Fragments log at counts 1, 21, 41 and so on, whole units at 1, 2001 and so on. Both kinds
  // share one counter, so a number in the log covers the two together.
  if (fragment && count % 20 == 1) PLAYER_LOG(PLAYER_LOG_WARNING, "PACKET LOSE Data, Count[%u].", count);
  if (!fragment && count % 2000 == 1) PLAYER_LOG(PLAYER_LOG_INFO, "PACKET LOSE Data, Count[%u].", count);
  return PLAYER_ERR_PACKET_LOSS;
}

// H.264 keeps the type in the low five bits (0x65 gives 5), H.265 in the six bits above the lowest
// one (0x26 gives 19).
uint32_t NalType(uint32_t codec, uint8_t header) {
  return codec == PLAYER_PT_H264 ? header & 0x1Fu : (header >> 1) & 0x3Fu;
}

// For H.265 the types below 32 are the coded slice range; parameter sets, delimiters and SEI start
// at 32.
bool IsSliceType(uint32_t codec, uint32_t t) { return codec == PLAYER_PT_H264 ? (t >= 1 && t <= 5) : t < 32; }

bool IsSliceNal(uint32_t codec, uint8_t header) { return IsSliceType(codec, NalType(codec, header)); }

// Reads the 13-bit length, header included, that WriteAdtsHeader spreads over bytes 3 to 5. For
// 300 those bytes hold 0, 37 and 4 in their length bits: 37 * 8 + 4 = 300. A zero length or one
// beyond the available bytes yields all that is available, so the caller still moves forward.
uint32_t AdtsFrameLen(const uint8_t* adts, uint32_t avail) {
  if (avail < RTP_ADTS_HEADER_LEN) return avail;
  uint32_t n = uint32_t(adts[3] & 3) << 11 | uint32_t(adts[4]) << 3 | adts[5] >> 5;
  return n == 0 || n > avail ? avail : n;
}

// Gives 0 for a key frame, 1 for another video frame and 5 for whatever is not video. A JPEG
// picture stands alone and so counts as a key frame.
int32_t FrameTypeOf(uint32_t type, const uint8_t* frame, uint32_t len) {
  if (type == PLAYER_PT_H264 || type == PLAYER_PT_H265) return int32_t(RTP_ScanFrameType(frame, type, len));
  return type == PLAYER_PT_JPEG ? 0 : 5;
}

// The caller-visible fields describe the first waiting frame (its first unit).
void ShowFront(RTP_STREAM_INFO_S* s) {
  const RTP_READY_FRAME_S& f = s->astReady[0];
  // Several AAC units wait as one entry, so the length comes from the first ADTS header. With a
  // single unit left the entry's own length is exact.
  s->ulFrameLen = f.ulUnits > 1 ? AdtsFrameLen(s->pucFrameBuf, f.ulLen) : f.ulLen;
  s->ulTimeStamp = f.ulTimeStamp;
  s->ulMediaType = f.ulMediaType;
  s->lFrameType = FrameTypeOf(f.ulMediaType, s->pucFrameBuf, s->ulFrameLen);
}

// The frame in progress is finished (of `units` AAC units): it waits behind the others.
// When the caller has let the record fill with frames it never took, the newest is lost.
uint32_t FinishAsm(RTP_STREAM_INFO_S* s, uint32_t units) {
  // A marker can arrive with nothing assembled; that makes no entry and is no error.
  if (s->ulAsmLen == 0) return 0;
  if (s->ulReadyNum == RTP_READY_MAX) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, %u Frames Not Taken.", s->ulReadyNum);
    AsmClear(s);
    return RTP_ERR_NOT_TAKEN;
  }
  // No bytes move here. Adding the assembly length to ulReadyLen turns the region into a finished
  // frame, and the next one begins right behind it.
  s->astReady[s->ulReadyNum++] = {s->ulAsmLen, units, s->ulAsmTimeStamp, s->ulAsmMediaType};
  s->ulReadyLen += s->ulAsmLen;
  AsmClear(s);
  // Only a frame that arrives at an empty queue changes the front; otherwise the caller-visible
  // fields must keep describing the older frame.
  if (s->ulReadyNum == 1) ShowFront(s);
  return 0;
}

// ---- shared by H.264 and H.265: fragmentation units and aggregation packets

uint32_t SpellFragment(RTP_STREAM_INFO_S* s, const RTP_PACKET_INFO_S* info, uint32_t headerBytes,
                       const uint8_t* data, uint32_t n) {
  // The start fragment carries no ordinary NAL header, so the one rebuilt by the header parser
  // goes in behind a start code. If that does not fit, the assembly is emptied, and the later
  // fragments of the unit are then refused by the branch below.
  if (info->ucFuStart) {
    if (!AsmAppend(s, kStartCode, 4, info->aucNalHeader, headerBytes)) {
      AsmClear(s);
      return Loss(s, true);
    }
  } else if (s->ulAsmLen == 0) {
    return Loss(s, true);  // its start fragment was lost
  }
  return AsmAppend(s, data, n) ? 0 : Loss(s, true);
}

// Size-prefixed NAL units (STAP-A, H.265 AP); *slice tells whether one of them is a slice.
uint32_t SpellAggregate(RTP_STREAM_INFO_S* s, uint32_t codec, const uint8_t* p, uint32_t n, bool* slice) {
  *slice = false;
  // Two bytes give each unit's size, followed by the unit itself. The bytes 00 02 68 CE 00 01 09
  // yield a unit of two bytes and one of a single byte. A remainder of two bytes or fewer cannot
  // hold a size and data, so it ends the loop.
  while (n > 2) {
    uint32_t size = LoadU16BE(p);
    p += 2;
    n -= 2;
    // The size is compared with what is left after its own two bytes. Units appended before a bad
    // size remain in the assembly.
    if (size > n) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, STAP_A Packet Len No Enough");
      return RTP_ERR_FRAME_BUF;
    }
    if (size > 0) {
      if (!AsmAppend(s, kStartCode, 4, p, size)) return Loss(s, false);
      if (IsSliceNal(codec, p[0])) *slice = true;
    }
    p += size;
    n -= size;
  }
  return 0;
}

uint32_t SpellSingle(RTP_STREAM_INFO_S* s, const uint8_t* nal, uint32_t n) {
  return AsmAppend(s, kStartCode, 4, nal, n) ? 0 : Loss(s, false);
}

// A single unit or a fragment is picture data when it is a slice; an aggregate says itself.
uint32_t SpellVideo(const uint8_t* pkt, uint32_t len, RTP_PACKET_INFO_S* info, RTP_STREAM_INFO_S* s, uint32_t codec,
                    uint32_t fragmentKind) {
  uint32_t headerBytes = codec == PLAYER_PT_H264 ? 1 : 2;
  uint32_t kind = info->ucPackKind;
  if (kind == 0 || kind == fragmentKind) {
    info->ucPicture = IsSliceType(codec, info->ucNalType);
    // A single unit is copied from the payload's first byte because that byte is its own NAL
    // header. A fragment is copied from ulESOffset, behind the fragmentation header, as its NAL
    // header is rebuilt.
    if (kind == 0) return SpellSingle(s, pkt + info->ulHeaderLen, len - info->ulHeaderLen);
    return SpellFragment(s, info, headerBytes, pkt + info->ulESOffset, len - info->ulESOffset);
  }
  if (kind == 24 || kind == 48) {
    bool slice = false;
    uint32_t rc = SpellAggregate(s, codec, pkt + info->ulESOffset, len - info->ulESOffset, &slice);
    // An aggregate holding just parameter sets or SEI must not finish a frame, even with the
    // marker set. Its own type, 24 or 48, says nothing about the content, so this waits until the
    // units have been walked.
    if (!slice) info->ucMarker = 0;
    info->ucPicture = slice;
    return rc;
  }
  PLAYER_LOG(PLAYER_LOG_WARNING, "Unknown Nal Type");
  return PLAYER_ERR_UNKNOWN_STREAM;
}

// ---- header parsing

// The sequence check. A gap on video drops the frame in progress, and the record drops
// packets until one starts a frame. When nothing was in progress the broken frame is the
// packet's own.
void CheckSequence(RTP_STREAM_INFO_S* s, const RTP_PACKET_INFO_S* info) {
  uint32_t type = info->ulMediaType;
  uint16_t& prev = s->ausLastSeq[type];
  uint16_t seq = info->usSeq;
  bool video = IsVideo(type);
  // Numbers are kept per media type, and the cast lets 65535 be followed by 0. A previous value of
  // 0 accepts any number, which covers a fresh record. On a change of video type the number may
  // instead continue the record's last packet, for senders that count across types.
  bool inOrder = seq == uint16_t(prev + 1) || prev == 0 ||
                 (int32_t(type) != s->lLastMediaType && video && seq == uint16_t(s->usLastSeq + 1));
  if (inOrder) {
    prev = seq;
  } else if (video) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Cur Num:%u, Pro Num:%u", seq, prev);
    prev = seq;
    s->ulLostCount++;
    // The timestamp names the broken frame for StartsFrame. It has to be taken before AsmClear,
    // because the assembly length decides which of the two stamps applies.
    s->ulDropTimeStamp = s->ulAsmLen > 0 ? s->ulAsmTimeStamp : info->ulTimeStamp;
    s->ulState = RTP_ASM_DROPPING;
    AsmClear(s);
  }
  s->lLastMediaType = int32_t(type);
  s->usLastSeq = seq;
}

// A NAL unit that only begins an access unit: a parameter set, a delimiter, a prefix SEI,
// or the first slice of a picture (first_mb_in_slice 0, or first_slice_segment_in_pic_flag).
bool BeginsAccessUnit(uint32_t codec, uint32_t nalType, uint8_t firstPayloadByte) {
  if (codec == PLAYER_PT_H264 ? nalType >= 6 && nalType <= 9 : (nalType >= 32 && nalType <= 35) || nalType == 39)
    return true;
  // The top bit suffices for both codecs: an Exp-Golomb zero is the single bit 1, and the H.265
  // flag is the first bit behind the two-byte header.
  return IsSliceType(codec, nalType) && (firstPayloadByte & 0x80);
}

// Whether the packet begins a frame other than the broken one.
bool StartsFrame(const RTP_STREAM_INFO_S* s, const uint8_t* pkt, uint32_t len, const RTP_PACKET_INFO_S* info) {
  // A new timestamp is proof enough. With the same timestamp, the packet must visibly open an
  // access unit, since it may be a later slice of the broken picture.
  if (info->ulTimeStamp != s->ulDropTimeStamp) return true;
  uint32_t codec = info->ulMediaType, hdr = info->ulHeaderLen;
  if (codec == PLAYER_PT_JPEG) return info->ulFragOffset == 0;
  uint32_t headerBytes = codec == PLAYER_PT_H264 ? 1 : 2;
  uint32_t nal = hdr;  // the first NAL unit that begins in the packet
  switch (info->ucPackKind) {
    case 0: break;
    // Behind the aggregate's header come two size bytes, then the first unit.
    case 24: case 48: nal = info->ulESOffset + 2; break;
    case 28: case 49:
      // A middle or end fragment cannot open a frame, whatever its type.
      if (!info->ucFuStart) return false;
      return info->ulESOffset < len && BeginsAccessUnit(codec, info->ucNalType, pkt[info->ulESOffset]);
    default: return false;
  }
  // The byte behind the NAL header is read next, so a unit that ends with its header counts as no
  // start.
  if (nal + headerBytes >= len) return false;
  return BeginsAccessUnit(codec, NalType(codec, pkt[nal]), pkt[nal + headerBytes]);
}

// Accepts slices (1 and 5), the types from 6 to 9, STAP-A (24) and FU-A (28). Data partitions and
// the other aggregation and fragmentation forms are refused before assembly.
bool H264TypeAllowed(uint32_t t) { return (t >= 5 && t <= 9) || t == 1 || t == 24 || t == 28; }

// The fragmentation-unit header behind a payload header of headerBytes (H.264 1, H.265 2):
// the start bit and the fragmented unit's own type. False when the packet ends before it.
bool TakeFuHeader(const uint8_t* pkt, uint32_t len, uint32_t headerBytes, uint8_t typeMask, RTP_PACKET_INFO_S* info) {
  uint32_t at = info->ulHeaderLen + headerBytes;
  // The subtraction relies on the header length being below len, which RTP_ParsePackHead
  // establishes before it calls a codec parser.
  if (len - info->ulHeaderLen <= headerBytes) return false;
  info->ucFuStart = pkt[at] >> 7;
  info->ucNalType = pkt[at] & typeMask;
  info->ulESOffset = at + 1;
  return true;
}

uint32_t ParseH264Fields(const uint8_t* pkt, uint32_t len, RTP_PACKET_INFO_S* info) {
  uint32_t hdr = info->ulHeaderLen;
  uint32_t t = pkt[hdr] & 0x1F;
  if (!H264TypeAllowed(t)) {
    auto at = [&](uint32_t i) { return i < len ? pkt[i] : 0; };
    PLAYER_LOG(PLAYER_LOG_DETAIL, "%02x %02x %02x %02x\t %02x %02x", at(0), at(1), at(2), at(3), at(12), at(13));
    return RTP_ERR_NAL_REFUSED;
  }
  info->ucPackKind = t < 24 ? 0 : uint8_t(t);
  info->ucNalType = uint8_t(t);
  info->ulESOffset = hdr + 1;
  if (t == 28) {
    if (!TakeFuHeader(pkt, len, 1, 0x1F, info)) return PLAYER_ERR_RTP_SHORT;
    // The FU indicator supplies the top three bits and the FU header the type: indicator 0x7C with
    // type 5 gives 0x65, the header of an IDR slice.
    info->aucNalHeader[0] = uint8_t((pkt[hdr] & 0xE0) | info->ucNalType);
  }
  return 0;
}

uint32_t ParseH265Fields(const uint8_t* pkt, uint32_t len, RTP_PACKET_INFO_S* info) {
  uint32_t hdr = info->ulHeaderLen;
  if (len - hdr < 2) return PLAYER_ERR_RTP_SHORT;
  uint32_t t = (pkt[hdr] >> 1) & 0x3F;
  // Every type other than 48 and 49 is handled as a single unit, so no H.265 type is refused here.
  info->ucPackKind = t == 48 || t == 49 ? uint8_t(t) : 0;
  info->ucNalType = uint8_t(t);
  info->ulESOffset = hdr + 2;
  if (t == 49) {
    if (!TakeFuHeader(pkt, len, 2, 0x3F, info)) return PLAYER_ERR_RTP_SHORT;
    // The mask keeps the forbidden bit and the top layer bit and swaps the type: 0x62 (type 49)
    // with a fragmented type of 19 becomes 0x26. The second header byte is taken over unchanged.
    info->aucNalHeader[0] = uint8_t((pkt[hdr] & 0x81) | info->ucNalType << 1);
    info->aucNalHeader[1] = pkt[hdr + 1];
  }
  return 0;
}

bool JpegHasRestartHeader(uint32_t type) { return type >= 64 && type <= 127; }
// Quantization tables travel in the first fragment alone, and only for Q values from 128 up. Lower
// values stand for tables that are computed.
bool JpegHasTables(const RTP_PACKET_INFO_S* info) { return info->ulFragOffset == 0 && info->ulQ >= 128; }

uint32_t ParseJpegFields(const uint8_t* pkt, uint32_t len, RTP_PACKET_INFO_S* info) {
  uint32_t hdr = info->ulHeaderLen;
  const uint8_t* p = pkt + hdr;
  uint32_t n = len - hdr;
  info->ulESOffset = hdr;
  if (n < 8) return PLAYER_ERR_RTP_SHORT;
  info->ulFragOffset = uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  info->ulJpegType = p[4];
  info->ulQ = p[5];
  // Width and height are sent in units of eight pixels, so a byte of 160 means 1280.
  info->usWidth = uint16_t(p[6] * 8);
  info->usHeight = uint16_t(p[7] * 8);
  uint32_t at = 8;
  if (JpegHasRestartHeader(info->ulJpegType)) {
    if (n < at + 4) return PLAYER_ERR_RTP_SHORT;
    info->usRestartInterval = LoadU16BE(p + at);
    at += 4;
  }
  if (JpegHasTables(info)) {
    if (n < at + 4) return PLAYER_ERR_RTP_SHORT;
    // Only the length is noted here. Whether that many table bytes are present is checked in
    // RTP_SpellFrameJPEG, before they are read.
    info->ulQTableLen = LoadU16BE(p + at + 2);
  }
  return 0;
}

// Parameter sets and SEI never end a frame.
bool NeverEndsFrame(uint32_t codec, uint32_t nalType) {
  if (codec == PLAYER_PT_H264) return nalType >= 6 && nalType <= 8;
  if (codec == PLAYER_PT_H265) return (nalType >= 32 && nalType <= 34) || nalType == 39 || nalType == 40;
  return false;
}

// ---- audio

void WriteAdtsHeader(uint8_t* out, const uint8_t* cfg, uint32_t frameLen) {
  out[0] = 0xFF;
  out[1] = 0xF9;
  out[2] = uint8_t(((cfg[0] - 1) & 3) << 6 | (cfg[1] & 0x0F) << 2 | (cfg[2] >> 2 & 1));
  out[3] = uint8_t((cfg[2] & 3) << 6 | frameLen >> 11);
  out[4] = uint8_t(frameLen >> 3);
  out[5] = uint8_t((frameLen & 7) << 5 | 0x1F);
  out[6] = 0xFC;
}

// RFC 3640 (AAC-hbr: 13-bit sizes, 3-bit indexes): each access unit behind its own ADTS header.
uint32_t SpellAacUnits(RTP_STREAM_INFO_S* s, RTP_PACKET_INFO_S* info, const uint8_t* p, uint32_t n) {
  uint32_t bits = n >= 2 ? LoadU16BE(p) : 0;
  // The header section's length is in bits, 16 for each unit. One unit of 200 bytes therefore
  // needs 16 bits announced and at least 2 + 2 + 200 = 204 bytes.
  if (bits == 0 || bits % 16 != 0 || 2 + bits / 8 > n) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, AU Headers Length[%u], ulLen[%u].", bits, n);
    AsmClear(s);
    return RTP_ERR_FRAME_BUF;
  }
  const uint8_t* data = p + 2 + bits / 8;
  uint32_t remain = n - 2 - bits / 8;
  uint32_t units = bits / 16;
  AsmClear(s);
  for (uint32_t i = 0; i < units; ++i) {
    // The low three bits are the index and are shifted away: 0x0640 gives 200 bytes, and with the
    // ADTS header a frame of 207.
    uint32_t size = LoadU16BE(p + 2 + 2 * i) >> 3;
    uint32_t frameLen = size + RTP_ADTS_HEADER_LEN;
    uint8_t adts[RTP_ADTS_HEADER_LEN];
    WriteAdtsHeader(adts, info->aucAacConfig, frameLen);
    // 0x1FFF is the largest length the 13-bit ADTS field can hold. One bad unit discards the whole
    // packet, including the units already appended.
    if (size > remain || frameLen > 0x1FFF || !AsmAppend(s, adts, sizeof adts, data, size)) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, AU[%u] Size[%u], Remain[%u].", i, size, remain);
      AsmClear(s);
      return RTP_ERR_FRAME_BUF;
    }
    data += size;
    remain -= size;
  }
  info->ulUnitCount = units;
  return 0;
}

// The stream's own map takes precedence; the fixed table decides when there is no map or the
// number is not in it.
uint32_t MediaTypeOf(const RTP_PAYLOAD_MAP_S* map, uint32_t payload) {
  uint32_t type = map ? RTP_FindPayloadMap(map, payload) : uint32_t(PLAYER_ERR_UNKNOWN_PAYLOAD);
  return type == PLAYER_ERR_UNKNOWN_PAYLOAD ? RTP_RtpPayloadToType(payload) : type;
}

// Index 11 is 8000 Hz and index 8 is 16000 Hz in the MPEG-4 sampling table. Both values go into
// the first map entry, whichever entry matched the payload.
void NoteG711Rate(RTP_PAYLOAD_MAP_S* map, uint32_t payload) {
  if (!map) return;
  if (payload == 0 || payload == 8) {
    map[0].ulClockRate = 8000;
    map[0].ulSampleIndex = 11;
  } else if (payload == 126 || payload == 127) {
    map[0].ulClockRate = 16000;
    map[0].ulSampleIndex = 8;
  }
}

}  // namespace

bool RTP_IsVideoType(uint32_t payloadType) { return IsVideo(payloadType); }

uint32_t RTP_RtpPayloadToType(uint32_t payload) {
  switch (payload) {
    case 0: case 127: return PLAYER_PT_G711U;
    case 8: case 126: return PLAYER_PT_G711A;
    case 26: return PLAYER_PT_JPEG;
    case 50: return PLAYER_PT_SIDE;
    case 104: case 120: return PLAYER_PT_AAC;
    case 108: return PLAYER_PT_H265;
    case 121: return PLAYER_PT_PCM;
    default: break;
  }
  // Unlisted numbers above 18 count as H.264, among them 105, which RTP_TypeToRtpPayload assigns
  // to it. The unlisted ones up to 18 are refused.
  if (payload > 18) return PLAYER_PT_H264;
  PLAYER_LOG(PLAYER_LOG_WARNING, "Unknown Stream Type[%u].", payload);
  return PLAYER_ERR_UNKNOWN_STREAM;
}

uint32_t RTP_FindPayloadMap(const RTP_PAYLOAD_MAP_S* map, uint32_t payload) {
  if (!map) return PLAYER_ERR_UNKNOWN_PAYLOAD;
  for (uint32_t i = 0; i < RTP_PAYLOAD_MAP_NUM; ++i)
    if (map[i].ucPayload == payload) return map[i].ulPayloadType;
  return PLAYER_ERR_UNKNOWN_PAYLOAD;
}

namespace {

bool IsVideoPacket(const uint8_t* packet, uint32_t len, const RTP_PAYLOAD_MAP_S* map) {
  if (!packet || len < RTP_HEADER_LEN || (packet[0] >> 6) != 2) return false;
  uint32_t payload = packet[1] & 0x7F;
  uint32_t type = PLAYER_ERR_UNKNOWN_PAYLOAD;
  // The map is used once its first entry has a clock rate. Until then, or when the number is not
  // in it, the fixed table answers.
  if (map && map[0].ulClockRate != 0) type = RTP_FindPayloadMap(map, payload);
  if (type == PLAYER_ERR_UNKNOWN_PAYLOAD) type = RTP_RtpPayloadToType(payload);
  return IsVideo(type);
}

}  // namespace

uint32_t RTP_IsVideoFrameEnd(const uint8_t* packet, uint32_t len, const RTP_PAYLOAD_MAP_S* map) {
  return IsVideoPacket(packet, len, map) && (packet[1] & 0x80) ? 1 : 0;
}

// Counts frame ends without assembling anything: 0, 1 or 2 for a packet. If a frame with timestamp
// 1000 is open and a marked packet with 4600 arrives, the result is 2, one for the frame that
// never had a marker and one for the new single-packet frame. Packets that are not video leave the
// edge record untouched.
uint32_t RTP_VideoFramesEnded(RTP_FRAME_EDGE_S* edge, const uint8_t* packet, uint32_t len,
                              const RTP_PAYLOAD_MAP_S* map) {
  if (!IsVideoPacket(packet, len, map)) return 0;
  uint32_t ts = LoadU32BE(packet + 4);
  bool marker = (packet[1] & 0x80) != 0;
  uint32_t ended = edge->ulOpen && ts != edge->ulTimeStamp ? 1 : 0;
  edge->ulTimeStamp = ts;
  edge->ulOpen = marker ? 0 : 1;
  return ended + (marker ? 1 : 0);
}

uint32_t RTP_ParsePackHead(const uint8_t* pkt, uint32_t len, RTP_STREAM_INFO_S* s, RTP_PACKET_INFO_S* info) {
  // The type serves as an index into ausLastSeq, so it is bounded before CheckSequence runs.
  if (!pkt || !s || !info || info->ulMediaType > PLAYER_PT_NONE) return RTP_ERR_NULL_INPUT;
  // Header length in full width: CSRCs and a 16-bit extension length can take it past 1 KiB.
  uint64_t hdr = RTP_HEADER_LEN + 4u * (len >= RTP_HEADER_LEN ? pkt[0] & 0x0F : 0);
  if (len >= RTP_HEADER_LEN && (pkt[0] & 0x10)) {
    if (hdr + 4 > len) {
      // An extension header that does not fit sets the length to the whole packet, so the test
      // below refuses it as too short.
      hdr = len;
    } else {
      // The length field counts 32-bit words without the extension's own four bytes: 3 means (3 +
      // 1) * 4 = 16 bytes. That is also the least the 0xABAC form needs, as the byte at offset 12
      // is read.
      uint32_t extLen = (uint32_t(LoadU16BE(pkt + hdr + 2)) + 1) * 4;
      if (LoadU16BE(pkt + hdr) == 0xABAC && extLen >= 16 && hdr + extLen <= len) {
        // Stored before the payload and sequence checks, so the play time and the end flag arrive
        // even with a packet that carries no media or is dropped.
        s->ulPlayTime = LoadU32BE(pkt + hdr + 4);
        if (pkt[hdr + 12] & 0x10) s->lPlayEnd = 1;
      }
      hdr += extLen;
    }
  }
  if (len < RTP_HEADER_LEN || hdr >= len) {
    AsmClear(s);
    return PLAYER_ERR_RTP_SHORT;
  }
  info->ulHeaderLen = uint32_t(hdr);
  info->ucMarker = pkt[1] >> 7;
  info->usSeq = LoadU16BE(pkt + 2);
  info->ulTimeStamp = LoadU32BE(pkt + 4);
  // Runs before the codec fields are parsed, so a packet refused below still counts as received
  // and causes no gap at the next one.
  CheckSequence(s, info);
  uint32_t rc = 0;
  switch (info->ulMediaType) {
    case PLAYER_PT_H264: rc = ParseH264Fields(pkt, len, info); break;
    case PLAYER_PT_H265: rc = ParseH265Fields(pkt, len, info); break;
    case PLAYER_PT_JPEG: rc = ParseJpegFields(pkt, len, info); break;
    default: info->ulESOffset = info->ulHeaderLen; break;
  }
  if (rc != 0) return rc;
  // Comes before the dropping check, so a marker on a parameter set cannot be taken for the end of
  // the broken frame.
  if (NeverEndsFrame(info->ulMediaType, info->ucNalType)) info->ucMarker = 0;
  if (s->ulState == RTP_ASM_DROPPING) {
    if (!StartsFrame(s, pkt, len, info)) {
      // The broken frame's last packet: the next one starts a frame.
      if (info->ucMarker) s->ulState = RTP_ASM_ASSEMBLING;
      return PLAYER_ERR_PACKET_LOSS;
    }
    s->ulState = RTP_ASM_ASSEMBLING;
  }
  return 0;
}

uint32_t RTP_SpellFrameH264(const uint8_t* pkt, uint32_t len, RTP_PACKET_INFO_S* info, RTP_STREAM_INFO_S* s) {
  if (!pkt || !info || !s) return RTP_ERR_NULL_INPUT;
  return SpellVideo(pkt, len, info, s, PLAYER_PT_H264, 28);
}

uint32_t RTP_SpellFrameH265(const uint8_t* pkt, uint32_t len, RTP_PACKET_INFO_S* info, RTP_STREAM_INFO_S* s) {
  if (!pkt || !info || !s) return RTP_ERR_NULL_INPUT;
  return SpellVideo(pkt, len, info, s, PLAYER_PT_H265, 49);
}

uint32_t RTP_SpellFrameJPEG(const uint8_t* pkt, uint32_t len, RTP_PACKET_INFO_S* info, RTP_STREAM_INFO_S* s) {
  if (!pkt || !info || !s) return RTP_ERR_NULL_INPUT;
  const uint8_t* p = pkt + info->ulESOffset;
  uint32_t n = len - info->ulESOffset;
  // With a restart header and 128 table bytes, the tables start at 12 and the scan data at 12 + 4
  // + 128 = 144.
  uint32_t tablesAt = 8 + (JpegHasRestartHeader(info->ulJpegType) ? 4 : 0);
  bool inBand = JpegHasTables(info) && info->ulQTableLen > 0;
  uint64_t dataAt = tablesAt + (JpegHasTables(info) ? 4 + uint64_t(info->ulQTableLen) : 0);
  if (dataAt > n || (inBand && info->ulQTableLen < 64)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, JPEG Header Len[%llu], Table Len[%u], ulLen[%u].",
               static_cast<unsigned long long>(dataAt), info->ulQTableLen, n);
    return PLAYER_ERR_RTP_SHORT;
  }
  if (info->ulFragOffset == 0 && info->usWidth != 0 && info->usHeight != 0) {
    uint8_t lum[64], chr[64];
    if (inBand) {
      // A sender whose two tables are equal sends one (ffmpeg does): it serves both.
      std::memcpy(lum, p + tablesAt + 4, 64);
      std::memcpy(chr, p + tablesAt + 4 + (info->ulQTableLen >= 128 ? 64 : 0), 64);
    } else {
      MakeQuantTables(info->ulQ + 1, lum, chr);
    }
    // Offset 0 starts a new picture, so the remains of an unfinished one go first. MakeHeaders
    // writes straight into the buffer, which is why room for the largest header is required
    // beforehand.
    AsmClear(s);
    if (!AsmRoom(s, JPEG_HEADER_MAX)) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, JPEG Len[%u] out of Buffer Size.", JPEG_HEADER_MAX);
      return RTP_ERR_FRAME_BUF;
    }
    s->ulAsmLen = MakeHeaders(AsmEnd(s), info->ulJpegType, info->usWidth, info->usHeight, lum, chr,
                              info->usRestartInterval);
  }
  if (s->ulAsmLen == 0) return Loss(s, true);  // the picture's first fragment was lost
  uint32_t scan = uint32_t(n - dataAt);
  // Room is tested here, so the append below cannot fail and its result needs no check.
  if (!AsmRoom(s, scan)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, JPEG Len[%llu] out of Buffer Size.",
               static_cast<unsigned long long>(uint64_t(s->ulReadyLen) + s->ulAsmLen + scan));
    return RTP_ERR_FRAME_BUF;
  }
  AsmAppend(s, p + dataAt, scan);
  info->ucPicture = 1;
  return 0;
}

uint32_t RTP_ParseDrawInfo(const uint8_t* body, uint32_t len, uint8_t* drawInfo) {
  if (!body || !drawInfo) return RTP_ERR_NULL_INPUT;
  constexpr uint32_t kValues = 4, kBytes = 396;
  // The body must hold four 16-bit values and 396 bytes, 404 in all. They land at offsets 8 to 411
  // of drawInfo, which the caller must provide; the first eight bytes are not written.
  if (len < RTP_DRAW_BODY_MIN || len < kValues * 2 + kBytes) return RTP_ERR_FRAME_BUF;
  for (uint32_t i = 0; i < kValues; ++i) {
    uint16_t v = LoadU16BE(body + 2 * i);
    std::memcpy(drawInfo + 8 + 2 * i, &v, sizeof v);
  }
  std::memcpy(drawInfo + 16, body + kValues * 2, kBytes);
  return 0;
}

uint32_t RTP_SpellFrameNotH264(const uint8_t* pkt, uint32_t len, RTP_PACKET_INFO_S* info, RTP_STREAM_INFO_S* s,
                               uint8_t* aacConfig) {
  if (!pkt || !info || !s) return RTP_ERR_NULL_INPUT;
  if (info->ulESOffset > len) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ulLen[%u], pstRTPPacketInfo->ucESOffset[%u], pstRTPStreamInfo->ulFrameLen(%u)",
               len, info->ulESOffset, s->ulAsmLen);
    AsmClear(s);
    return RTP_ERR_FRAME_BUF;
  }
  const uint8_t* p = pkt + info->ulESOffset;
  uint32_t n = len - info->ulESOffset;
  // Payload 120 brings its own ADTS header and is copied as it is. AAC under other numbers
  // consists of RFC 3640 units, which get headers made from the configuration.
  if (info->ulMediaType == PLAYER_PT_AAC && info->ucPayload != 120) return SpellAacUnits(s, info, p, n);
  if (info->ulMediaType == PLAYER_PT_AAC && aacConfig && n >= 4) {  // ADTS in the packet
    // Reverses WriteAdtsHeader: the bytes 0x50 and 0x80 give 2, 4 and 2.
    aacConfig[0] = uint8_t((p[2] >> 6) + 1);
    aacConfig[1] = (p[2] >> 2) & 0x0F;
    aacConfig[2] = uint8_t((p[2] & 1) << 2 | p[3] >> 6);
  }
  if (info->ulMediaType == PLAYER_PT_SIDE && n >= 3 && p[0] == 21) {
    uint32_t declared = LoadU16BE(p + 1);
    // A declared length below the minimum is passed on so that RTP_ParseDrawInfo refuses it;
    // otherwise the bytes really present count. Its result is not needed, because the payload is
    // appended as a frame either way.
    RTP_ParseDrawInfo(p + 3, declared < RTP_DRAW_BODY_MIN ? declared : n - 3, s->aucDrawInfo);
  }
  info->ucPicture = 1;
  return AsmAppend(s, p, n) ? 0 : RTP_ERR_FRAME_BUF;
}

// Removes what ulFrameLen describes and shows the next frame. It returns 0 while another one waits
// and PLAYER_ERR_RTP_SHORT once none is left. The buffer contents move, so the caller must be done
// with the frame before calling.
uint32_t RTP_TakeFrame(RTP_STREAM_INFO_S* s) {
  if (!s) return RTP_ERR_NULL_INPUT;
  if (s->ulReadyNum == 0) return PLAYER_ERR_RTP_SHORT;
  uint32_t taken = s->ulFrameLen;
  RTP_READY_FRAME_S& front = s->astReady[0];
  // Units of 100, 120 and 90 bytes wait as one entry of 310. The first call leaves 210 bytes and
  // two units, and the entry itself goes with the last unit.
  if (front.ulUnits > 1 && taken < front.ulLen) {
    front.ulLen -= taken;
    front.ulUnits--;
  } else {
    std::memmove(s->astReady, s->astReady + 1, sizeof(RTP_READY_FRAME_S) * --s->ulReadyNum);
  }
  // The frame in progress moves along with the waiting frames, since AsmEnd expects it directly
  // behind them.
  std::memmove(s->pucFrameBuf, s->pucFrameBuf + taken, s->ulReadyLen - taken + s->ulAsmLen);
  s->ulReadyLen -= taken;
  s->ulFrameLen = 0;
  if (s->ulReadyNum == 0) return PLAYER_ERR_RTP_SHORT;
  ShowFront(s);
  return 0;
}

uint32_t RTP_UnpacketRtpData(const uint8_t* pkt, uint32_t len, RTP_PAYLOAD_MAP_S* map, uint8_t* aacConfig,
                             RTP_STREAM_INFO_S* video, RTP_STREAM_INFO_S* audio, RTP_STREAM_INFO_S** done) {
  if (done) *done = nullptr;
  if (!pkt || !video || !audio) return RTP_ERR_NULL_INPUT;
  if (len < RTP_HEADER_LEN) return PLAYER_ERR_RTP_SHORT;
  if (pkt[0] & 0x20) {
    uint32_t pad = pkt[len - 1];
    PLAYER_LOG(PLAYER_LOG_DETAIL, "Find padding flag, Remove len:%u.", pad);
    // The last byte counts the padding including itself. A count that would consume the whole
    // packet is ignored; a header cut short by the removal is caught in RTP_ParsePackHead.
    if (pad < len) len -= pad;
  }
  uint32_t payload = pkt[1] & 0x7F;
  uint32_t type = MediaTypeOf(map, payload);
  if (type == PLAYER_ERR_UNKNOWN_STREAM) return type;
  NoteG711Rate(map, payload);

  RTP_PACKET_INFO_S info{};
  info.ulMediaType = type;
  info.ucPayload = uint8_t(payload);
  if (type == PLAYER_PT_AAC && aacConfig) {
    // An unset configuration receives defaults in the caller's array, so they persist beyond this
    // packet.
    if (aacConfig[0] == 0 && aacConfig[1] == 0 && aacConfig[2] == 0) {
      aacConfig[0] = 1;
      aacConfig[1] = 11;
      aacConfig[2] = 2;
    }
    std::memcpy(info.aucAacConfig, aacConfig, 3);
  }
  RTP_STREAM_INFO_S* s = IsVideo(type) ? video : audio;
  // Remembered so that a gap found by this packet can still be reported when the packet itself is
  // assembled without error.
  uint32_t lost = s->ulLostCount;

  uint32_t rc = RTP_ParsePackHead(pkt, len, s, &info);
  if (rc == 0) {
    if (IsVideo(type)) {
      // Parameter sets with a timestamp of their own join the picture that follows them.
      if (s->ulAsmPicture && info.ulTimeStamp != s->ulAsmTimeStamp) rc = FinishAsm(s, 1);
    } else {
      // Side data keeps its own marker, so it can span several packets with one timestamp.
      if (type != PLAYER_PT_SIDE) info.ucMarker = 1;  // every audio packet is a whole frame
      if (info.ulTimeStamp != s->ulAsmTimeStamp) AsmClear(s);
    }
    s->ulAsmTimeStamp = info.ulTimeStamp;
    s->ulAsmMediaType = type;
    uint32_t spell;
    switch (type) {
      case PLAYER_PT_H264: spell = RTP_SpellFrameH264(pkt, len, &info, s); break;
      case PLAYER_PT_H265: spell = RTP_SpellFrameH265(pkt, len, &info, s); break;
      case PLAYER_PT_JPEG: spell = RTP_SpellFrameJPEG(pkt, len, &info, s); break;
      default: spell = RTP_SpellFrameNotH264(pkt, len, &info, s, aacConfig); break;
    }
    if (spell == 0 && info.ucPicture) s->ulAsmPicture = 1;
    // ulUnitCount is set by the AAC unit path alone and is 0 elsewhere, so it is raised to one
    // unit.
    if (spell == 0 && info.ucMarker) spell = FinishAsm(s, std::max<uint32_t>(1, info.ulUnitCount));
    if (spell != 0 && type == PLAYER_PT_H264 && s->ulSpellFailCount % 2000 == 1)
      PLAYER_LOG(PLAYER_LOG_ERROR, "SpellFrame Failed, Count[%u].", s->ulSpellFailCount);
    if (rc == 0) rc = spell;
  }
  // Frames the caller has not taken yet are never dropped: they are handed out again.
  if (s->ulReadyNum) {
    if (done) *done = s;
    // A waiting frame outranks an error of the current packet. Only RTP_ERR_NOT_TAKEN is still
    // returned, together with the record in *done, since it tells the caller to empty the queue.
    if (rc != RTP_ERR_NOT_TAKEN) return 0;
  }
  if (rc == 0 && s->ulLostCount != lost) return PLAYER_ERR_PACKET_LOSS;
  // Success without a finished frame becomes PLAYER_ERR_RTP_SHORT, meaning that more packets are
  // needed.
  return rc == 0 ? uint32_t(PLAYER_ERR_RTP_SHORT) : rc;
}

// The first slice decides: 0 for H.264 type 5 or H.265 types 19 to 21 (IDR and CRA), else 1. A
// frame without any slice also gives 1.
uint32_t RTP_ScanFrameType(const uint8_t* frame, uint32_t codec, uint32_t len) {
  if (!frame) return 1;
  for (size_t at = plat::NextNalBegin(frame, len, 0); at < len; at = plat::NextNalBegin(frame, len, at)) {
    uint8_t h = frame[at];
    if (!IsSliceNal(codec, h)) continue;
    uint32_t t = NalType(codec, h);
    if (codec == PLAYER_PT_H264) return t == 5 ? 0 : 1;
    return t >= 19 && t <= 21 ? 0 : 1;
  }
  return 1;
}

void RTP_InitPacketInfo(RTP_SEND_INFO_S* info) {
  if (!info) return;
  std::random_device rd;
  info->usSeq = 0;
  info->ulTimeStamp = 0;
  info->ulPacked = 0;
  info->ulMediaType = PLAYER_PT_NONE;
  info->ulSsrc = uint32_t(rd()) * uint32_t(rd());
}

uint32_t RTP_TypeToRtpPayload(uint32_t mediaType, int32_t sampleRate) {
  switch (mediaType) {
    // A nonzero sample rate selects the numbers 127 and 126, which the receiving side notes as
    // 16000 Hz; zero selects the standard 0 and 8.
    case PLAYER_PT_G711U: return sampleRate != 0 ? 127 : 0;
    case PLAYER_PT_G711A: return sampleRate != 0 ? 126 : 8;
    case PLAYER_PT_AAC: return 120;
    case PLAYER_PT_H264: return 105;
    case PLAYER_PT_JPEG: return 26;
    case PLAYER_PT_SIDE: return 50;
    case PLAYER_PT_PCM: return 121;
    case PLAYER_PT_H265: return 108;
    default:
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Unknown Type[%u].", mediaType);
      return PLAYER_ERR_UNKNOWN_STREAM;
  }
}

uint32_t RTP_PacketRtpData(uint8_t* out, uint32_t* len, RTP_SEND_INFO_S* info) {
  if (!out || !len || !info || (!info->pucData && info->ulDataLen)) return RTP_ERR_NULL_INPUT;
  // A small buffer only earns a warning. The refusal further down depends on the size of the chunk
  // actually due, so a short last piece still fits.
  if (*len < RTP_TALK_PAYLOAD_MAX)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, Buffer Len[%u] Little Than [%u].", *len, RTP_TALK_PAYLOAD_MAX);
  uint32_t payload = RTP_TypeToRtpPayload(info->ulMediaType, info->lSampleRate);
  if (payload == PLAYER_ERR_UNKNOWN_STREAM) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, RTP_TypeToRtpPayload Failed, Error:[0x%x].", payload);
    return payload;
  }
  // Nothing left gives an empty chunk, which counts as last: the result is a bare header with the
  // marker set.
  uint32_t left = info->ulPacked < info->ulDataLen ? info->ulDataLen - info->ulPacked : 0;
  uint32_t chunk = std::min(left, RTP_TALK_PAYLOAD_MAX);
  if (*len < RTP_HEADER_LEN + chunk) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Buffer Len[%u] Cannot Hold [%u].", *len, RTP_HEADER_LEN + chunk);
    return PLAYER_ERR_INVALID_PARAM;
  }
  bool last = left <= RTP_TALK_PAYLOAD_MAX;
  out[0] = 0x80;
  out[1] = uint8_t((last ? 0x80 : 0) | payload);
  // The sequence number advances with each packet, while the timestamp is written as it stands, so
  // the pieces of one block share it. The caller sets a new one for the next block.
  plat::StoreU16BE(out + 2, info->usSeq++);
  plat::StoreU32BE(out + 4, info->ulTimeStamp);
  plat::StoreU32BE(out + 8, info->ulSsrc);
  if (payload == 105 || payload == 108 || payload == 26) return PLAYER_ERR_NOT_SUPPORT;
  if (chunk) std::memcpy(out + RTP_HEADER_LEN, info->pucData + info->ulPacked, chunk);
  info->ulPacked += chunk;
  *len = RTP_HEADER_LEN + chunk;
  return last ? 0 : PLAYER_ERR_TALK_MORE;
}

uint32_t WEBSOCKET_PacketData(uint8_t* out, RTP_SEND_INFO_S* info, uint32_t* len) {
  if (!out || !info || !len) return RTP_ERR_NULL_INPUT;
  if (info->ulDataLen <= 125 || info->ulDataLen > 65535) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Unknown Websocket Payload Len.");
    return PLAYER_ERR_INVALID_ARG;
  }
  if (*len < 4) return PLAYER_ERR_INVALID_PARAM;
  // Four bytes in front stay reserved for the WebSocket header, and the RTP packet is built behind
  // them.
  uint32_t rtpLen = *len - 4;
  uint32_t rc = RTP_PacketRtpData(out + 4, &rtpLen, info);
  if (rc != 0 && rc != PLAYER_ERR_TALK_MORE) {
    PLAYER_LOG(PLAYER_LOG_ERROR, " RTP_PacketRtpData Failed, Error:[0x%x].", rc);
    return rc;
  }
  // 0x82 marks a final binary frame, and 126 says that a 16-bit length follows. The header is
  // written last because the packet's length is known only after packing.
  out[0] = 0x82;
  out[1] = 126;
  plat::StoreU16BE(out + 2, uint16_t(rtpLen));
  *len = rtpLen;
  return rc;
}

uint32_t RTP_FindDataByNAL(const uint8_t* data, uint32_t len, uint32_t codec, uint32_t nalType, const uint8_t** nal,
                           uint32_t* nalLen) {
  if (codec != PLAYER_PT_H264 && codec != PLAYER_PT_H265) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Unknown Payload Type[%u].", codec);
    return PLAYER_ERR_UNKNOWN_PAYLOAD;
  }
  if (!data || !nal || !nalLen) return RTP_ERR_NULL_INPUT;
  plat::NalUnit u{};
  for (size_t at = 0; plat::NextNalUnit(data, len, at, &u); at = u.End()) {
    if (u.len == 0) continue;
    uint32_t t = NalType(codec, data[u.Begin()]);
    if (t == nalType) {
      *nal = data + u.Begin() + 1;
      *nalLen = uint32_t(u.len) - 1;
      return 0;
    }
    // Parameter sets come before the picture they serve, so the search ends at the first IDR slice
    // and does not scan the picture data.
    if (codec == PLAYER_PT_H264 && t == 5) return RTP_ERR_IDR_FIRST;
    if (codec == PLAYER_PT_H265 && t >= 1 && t <= 21) return RTP_ERR_NAL_NOT_FOUND;
  }
  return RTP_ERR_NAL_NOT_FOUND;
}
