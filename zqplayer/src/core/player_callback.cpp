/*
 * Stores the host's callbacks in slots of the port record and runs them as data moves through the
 * pipeline. A setter looks up the port and fills one slot; an executor is handed the port record,
 * describes its current packet, frame, picture or sound, and calls through the slot. For packets,
 * parsed frames and decoded data the stored continue flag comes back as the go-on answer, and an
 * empty slot answers 1, so a stage nobody watches runs on. Pointers passed to the host refer to
 * the player's own buffers or to stack structures.
 */
#include "core/player_callback.h"

#include "decode/player_decode.h"
#include "decode/module_iva.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "display/videodisplay.h"

namespace {

// The position is the MPEG-4 sampling-frequency index, so the order must stay: index 4 is 44100
// and index 11 is 8000.
constexpr uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr uint32_t kG711Rate = 8000;

bool IsAudioType(uint32_t t) {
  return t == PLAYER_PT_G711U || t == PLAYER_PT_MP2 || t == PLAYER_PT_AAC || t == PLAYER_PT_G711A ||
         t == PLAYER_PT_PCM;
}

// Common body of the per-port setters: the member pointer picks the slot, and its type ties the
// callback's signature to that slot at compile time. The caller passes its own __func__, so a
// failed port lookup is logged under the exported name.
template <class Fn>
uint32_t SetOnPort(uint32_t port, PLAYER_CB_SLOT_S<Fn> PLAYER_PORT_S::*slot, Fn callback, uint32_t cont,
                   uintptr_t user, const char* func) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, func);
  if (!rec) return PLAYER_ERR_NO_PORT;
  plat::SetSlot(&(rec->*slot), callback, cont, user);
  return 0;
}

// The rate the decode thread knows for the current audio frame: the decoded sound's, else
// the AAC configuration's or the payload map's (G.711); 0 when unknown.
uint32_t FrameSampleRate(PLAYER_PORT_S* rec) {
  if (rec->stDecodedSound.ulSampleRate) return rec->stDecodedSound.ulSampleRate;
  uint32_t type = rec->ulFramePayloadType;
  // Held for the AAC configuration byte as well as the payload map, and kept until the rate has
  // been read out of the map entry.
  std::lock_guard<std::mutex> lk(rec->oPayloadMapLock);
  if (type == PLAYER_PT_AAC) {
    uint32_t index = rec->aucAacConfig[1];
    return Player_AacSampleRate(index);
  }
  if (type == PLAYER_PT_G711U || type == PLAYER_PT_G711A) {
    const RTP_PAYLOAD_MAP_S* map = rec->pstPayloadMap;
    // Without a map, or with a clock rate of 0 in its first entry, G.711 falls back to 8000.
    return map && map[0].ulClockRate ? map[0].ulClockRate : kG711Rate;
  }
  return 0;
}

// Uses the decoded picture's size when both sides are known. If either is 0, both are replaced by
// the SPS size, so a width from one source is never paired with a height from the other. The SPS
// fields are read only after Player_StatisticsTimestamp has run.
void FrameSize(PLAYER_PORT_S* rec, uint32_t* width, uint32_t* height) {
  *width = rec->stDecodedPic.ulWidth;
  *height = rec->stDecodedPic.ulHeight;
  if (*width && *height) return;
  Player_StatisticsTimestamp(rec);
  *width = rec->ulSpsWidth;
  *height = rec->ulSpsHeight;
}

}  // namespace

uint32_t Player_AacSampleRate(uint32_t index) {
  // The bound is the element count, so 11 is the last valid index; 12 and above give 0, which
  // callers treat as an unknown rate.
  return index < sizeof kAacRates / sizeof kAacRates[0] ? kAacRates[index] : 0;
}

uint32_t Player_DecodedRateCode(uint32_t sampleRate) {
  switch (sampleRate) {
    case 8000: return PLAYER_RATE_CODE_8K;
    case 16000: return PLAYER_RATE_CODE_16K;
    case 44100: return PLAYER_RATE_CODE_44K1;
    case 11025: return PLAYER_RATE_CODE_11K025;
    case 48000: return PLAYER_RATE_CODE_48K;
    default: return PLAYER_RATE_CODE_OTHER;
  }
}

// Unlike the decoded variant, 11025 has no case of its own here. Raw PCM gets the 11.025 kHz code
// for any rate not listed, including the 0 that FrameSampleRate returns for PCM before a sound is
// decoded; AAC at 32000 gets the OTHER code.
uint32_t Player_ParsedRateCode(uint32_t payloadType, uint32_t sampleRate) {
  switch (sampleRate) {
    case 8000: return PLAYER_RATE_CODE_8K;
    case 16000: return PLAYER_RATE_CODE_16K;
    case 44100: return PLAYER_RATE_CODE_44K1;
    case 48000: return PLAYER_RATE_CODE_48K;
    default: return payloadType == PLAYER_PT_PCM ? PLAYER_RATE_CODE_11K025 : PLAYER_RATE_CODE_OTHER;
  }
}

uint32_t Player_PayloadToEncodeType(uint32_t payloadType) {
  switch (payloadType) {
    case PLAYER_PT_G711U: return PLAYER_ENCODE_G711U;
    case PLAYER_PT_MP2: return PLAYER_ENCODE_MP2;
    case PLAYER_PT_AAC: return PLAYER_ENCODE_AAC;
    case PLAYER_PT_G711A: return PLAYER_ENCODE_G711A;
    case PLAYER_PT_PCM: return PLAYER_ENCODE_PCM;
    case PLAYER_PT_H264: return PLAYER_ENCODE_H264;
    case PLAYER_PT_JPEG: return PLAYER_ENCODE_JPEG;
    case PLAYER_PT_H265: return PLAYER_ENCODE_H265;
    default: return PLAYER_ENCODE_UNKNOWN;
  }
}

void Player_SetDataCallBack(PLAYER_DATA_CB_SLOT_S* slot, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  plat::SetSlot(slot, callback, cont, user);
}

uint32_t Player_CallDataCallBack(PLAYER_DATA_CB_SLOT_S* slot, uint32_t port, void* info) {
  auto cb = plat::CallSlot(slot, [&](const PLAYER_CB_ENTRY_S<PLAYER_DATA_CB>& e) { e.pfnCallBack(port, info, e.ulUser, 0); });
  // The flag is taken from the entry that was just called, not from a second look at the slot, so
  // a replacement made meanwhile cannot lend its flag to the old function.
  return cb.pfnCallBack ? cb.ulContinue : 1;
}

// ---------------------------------------------------------------- setters

uint32_t Player_SetSourceMediaDataCB(uint32_t port, PLAYER_SOURCE_DATA_CB callback, uint32_t cont, uintptr_t user) {
  return SetOnPort(port, &PLAYER_PORT_S::stSourceCB, callback, cont, user, __func__);
}

uint32_t Player_SetParseVideoDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  return SetOnPort(port, &PLAYER_PORT_S::stParseVideoCB, callback, cont, user, __func__);
}

uint32_t Player_SetParseAudioDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  return SetOnPort(port, &PLAYER_PORT_S::stParseAudioCB, callback, cont, user, __func__);
}

uint32_t Player_SetDecodeVideoMediaDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  return SetOnPort(port, &PLAYER_PORT_S::stDecodeVideoCB, callback, cont, user, __func__);
}

uint32_t Player_SetDecodeAudioMediaDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  return SetOnPort(port, &PLAYER_PORT_S::stDecodeAudioCB, callback, cont, user, __func__);
}

uint32_t Player_SetParseVoiceDataCB(uint32_t port, PLAYER_DATA_CB callback, uint32_t cont, uintptr_t user) {
  return SetOnPort(port, &PLAYER_PORT_S::stParseVoiceCB, callback, cont, user, __func__);
}

uint32_t Player_SetDrawMediaDataCB(uint32_t port, PLAYER_DRAW_CB callback, uintptr_t user) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  plat::SetSlot(&rec->stDrawCB, callback, 1u, user);
  // The display gets the library's forwarder with the port record as user value, not the host's
  // function. The slot is filled first, so the forwarder already finds the new callback. Without a
  // display nothing is registered here; Player_RegisterDrawForwarder does it when one is made.
  if (rec->hDisplayDev)
    Video_SetDrawCallBack(rec->hDisplayDev, callback ? Player_DrawDataCB : nullptr,
                          callback ? reinterpret_cast<uintptr_t>(rec) : 0);
  return 0;
}

uint32_t Player_SetDrawMediaDataCBEx(uint32_t port, PLAYER_DRAW_CB callback, uintptr_t user) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  plat::SetSlot(&rec->stDrawExCB, callback, 1u, user);
  if (rec->hDisplayDev) rec->hDisplayDev->SetDrawCallBackEx(callback, user);
  return 0;
}

uint32_t Player_SetIvaDataCB(uint32_t port, PLAYER_IVA_DATA_CB callback, uintptr_t user) {
  // The analytics module tells from the slot whether a callback is set.
  return SetOnPort(port, &PLAYER_PORT_S::stIvaCB, callback, 1u, user, __func__);
}

uint32_t Player_SetMetaDataCB(uint32_t port, PLAYER_META_DATA_CB callback, uintptr_t user) {
  uint32_t rc = SetOnPort(port, &PLAYER_PORT_S::stMetaCB, callback, 1u, user, __func__);
  // Raised or cleared only after the slot was stored successfully, which also means the port
  // exists and the lookup can be used directly.
  if (rc == 0) Player_GetPort(port)->ulMetaDataCbSet = callback ? 1 : 0;
  return rc;
}

uint32_t Player_SetVideoCallBackMode(uint32_t port, uint32_t mode) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  rec->ulVideoCbMode = mode;
  return 0;
}

// ---------------------------------------------------------------- executors

uint32_t Player_ExecuteSourceCB(PLAYER_PORT_S* rec, const uint8_t* data, uint32_t len, uint32_t* goOn) {
  *goOn = 1;
  uint32_t kind;
  // 0x47 is the MPEG-TS sync byte. RTP is recognised by version 2 in the top two bits, so first
  // bytes 0x80 to 0xBF match. The tests cannot both hold, since 0x47 >> 6 is 1.
  if (len > 0 && data[0] == 0x47) {
    kind = PLAYER_SOURCE_KIND_TS;
  } else if (len > 0 && (data[0] >> 6) == 2) {
    kind = PLAYER_SOURCE_KIND_RTP;
  } else {
    // An unrecognised or empty packet is an error only while a callback is waiting for it.
    // Otherwise 0 is returned and *goOn stays 1, so the packet continues to the queue.
    if (plat::ReadSlot(&rec->stSourceCB).pfnCallBack) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] unknown stream type", rec->ulPort);
      return PLAYER_ERR_UNKNOWN_STREAM;
    }
    return 0;
  }
  auto cb = plat::CallSlot(&rec->stSourceCB, [&](const PLAYER_CB_ENTRY_S<PLAYER_SOURCE_DATA_CB>& e) {
    e.pfnCallBack(rec->ulPort, data, len, kind, e.ulUser, 0);
  });
  if (cb.pfnCallBack) *goOn = cb.ulContinue;
  return 0;
}

uint32_t Player_ExecuteParseCB(PLAYER_PORT_S* rec, uint32_t* goOn) {
  *goOn = 1;
  uint32_t type = rec->ulFramePayloadType;
  bool audio = IsAudioType(type);
  PLAYER_DATA_CB_SLOT_S* slot = audio ? &rec->stParseAudioCB : &rec->stParseVideoCB;
  // Tested before the codec lookup, so a type without an encode number is reported only when a
  // callback would have needed it. In both early returns *goOn is still 1.
  if (!plat::ReadSlot(slot).pfnCallBack) return 0;
  uint32_t encode = Player_PayloadToEncodeType(type);
  if (encode == PLAYER_ENCODE_UNKNOWN)
    return audio ? PLAYER_ERR_INNER_NO_AUDIO_ENCODE : PLAYER_ERR_INNER_NO_VIDEO_ENCODE;
  // The frame goes out whole: its start offset only tells the decoder where to begin.
  uint8_t* data = rec->pucFrame;
  uint32_t len = rec->ulFrameLen;
  PARSE_AUDIO_FRAME_INFO_S audioInfo{};
  PARSE_VIDEO_FRAME_INFO_S videoInfo{};
  if (audio) {
    audioInfo = {data, len, encode, Player_ParsedRateCode(type, FrameSampleRate(rec)), rec->ulTimeStampLow,
                 rec->ulTimeStampHigh, {0, 0}};
  } else {
    videoInfo = {data, len, rec->lFrameType, encode, 0, 0,
                 rec->ulTimeStampLow, rec->ulTimeStampHigh, rec->stVideoStream.ulPlayTime, 0};
    // Fills the two zeros left in the initialiser above; they stay 0 when neither the picture nor
    // the SPS gives a size.
    FrameSize(rec, &videoInfo.ulWidth, &videoInfo.ulHeight);
  }
  // Points at a local structure, so the host may use it only during the call.
  void* info = audio ? static_cast<void*>(&audioInfo) : static_cast<void*>(&videoInfo);
  *goOn = Player_CallDataCallBack(slot, rec->ulPort, info);
  return 0;
}

uint32_t Player_ExecuteDecodeCB(PLAYER_PORT_S* rec) {
  if (rec->ulAudioFlag) {
    const CODE_SOUND_S& s = rec->stDecodedSound;
    DECODE_AUDIO_FRAME_INFO_S info{s.pucData, s.ulLen, Player_DecodedRateCode(s.ulSampleRate)};
    // Both audio callbacks run before their answers are combined, so a 0 from the first does not
    // keep the sound from the second. Playback goes on only if neither says no: flags 1 and 0 give
    // 0.
    uint32_t audio = Player_CallDataCallBack(&rec->stDecodeAudioCB, rec->ulPort, &info);
    uint32_t voice = Player_CallDataCallBack(&rec->stParseVoiceCB, rec->ulPort, &info);
    return audio && voice;
  }
  // May be redirected to the joined picture below, so everything after the join must read through
  // this pointer and not through stDecodedPic. A failed join skips the callback and returns 1,
  // letting the player go on.
  const DECODED_FRAME_S* pic = &rec->stDecodedPic;
  // A block-split picture has its planes in its blocks: the host gets them joined.
  if (pic->ulBlockFlag && BLOCK_JoinPicture(&rec->stBlockDecode, pic, &pic) != 0) return 1;
  // The host is never handed null planes.
  if (!pic->pucPlane[0]) return 1;
  DECODE_VIDEO_FRAME_INFO_S info{};
  for (int i = 0; i < 4; ++i) {
    info.pucPlane[i] = pic->pucPlane[i];
    info.aulPitch[i] = pic->aulPitch[i];
  }
  info.ulHeight = pic->ulHeight;
  info.ulWidth = pic->ulWidth;
  info.ulFrameRate = rec->ulFrameRate;
  info.ulTimeStampLow = rec->ulTimeStampLow;
  info.ulTimeStampHigh = rec->ulTimeStampHigh;
  return Player_CallDataCallBack(&rec->stDecodeVideoCB, rec->ulPort, &info);
}

uint32_t Player_ExecuteDecodeVideoCB(DECODED_FRAME_S* picture, PLAYER_PORT_S* rec) {
  // The grey start picture is no decoded picture.
  if (!rec->ulFirstPicDecoded || picture->ulPlaceholder) return 1;
  DECODE_VIDEO_FRAME_INFO_S info{};
  for (int i = 0; i < 4; ++i) {
    info.pucPlane[i] = picture->pucPlane[i];
    info.aulPitch[i] = picture->aulPitch[i];
  }
  info.ulHeight = picture->ulHeight;
  info.ulWidth = picture->ulWidth;
  info.ulFrameRate = rec->ulFrameRate;
  info.ulTimeStampLow = rec->ulTimeStampLow;
  info.ulTimeStampHigh = rec->ulTimeStampHigh;
  return Player_CallDataCallBack(&rec->stDecodeVideoCB, rec->ulPort, &info);
}

void Player_DrawDataCB(ZQHWND wnd, ZQHDC dc, uintptr_t portRecord, PLAYER_DRAW_INFO_S* info) {
  auto* rec = reinterpret_cast<PLAYER_PORT_S*>(portRecord);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port Failed.");
    return;
  }
  // The host's user value comes from the slot; the one registered with the display only leads back
  // to the port record, which must therefore outlive that registration.
  plat::CallSlot(&rec->stDrawCB,
                  [&](const PLAYER_CB_ENTRY_S<PLAYER_DRAW_CB>& e) { e.pfnCallBack(wnd, dc, e.ulUser, info); });
}

void Player_RegisterDrawForwarder(PLAYER_PORT_S* rec, CBaseDisplay* display) {
  // With no callback set the display is left alone, and Player_SetDrawMediaDataCB registers the
  // forwarder if one is set later.
  if (plat::ReadSlot(&rec->stDrawCB).pfnCallBack)
    Video_SetDrawCallBack(display, Player_DrawDataCB, reinterpret_cast<uintptr_t>(rec));
}

void Player_ExecuteIvaDataCB(PLAYER_PORT_S* rec) {
  if (!plat::ReadSlot(&rec->stIvaCB).pfnCallBack || !RTP_IsVideoType(rec->ulFramePayloadType)) return;
  uint32_t rate = rec->ulFrameRate;
  // The stream's own analytics come first; the SEI's are tried only when that copy is null. The
  // copy belongs to this function and is freed below for every version, so the rule and result
  // pointers end with the callback.
  IVA_DATA_S* copy = DataCopy(&rec->stIvaStream, rate, 1);
  if (!copy) copy = DataCopy(&rec->stSeiInfo.stIvaData, rate, 1);
  if (!copy) return;
  if (copy->ulVersion == 2) {
    plat::CallSlot(&rec->stIvaCB, [&](const PLAYER_CB_ENTRY_S<PLAYER_IVA_DATA_CB>& e) {
      e.pfnCallBack(rec->ulPort, &copy->stV2RuleHead, copy->pucV2Rule, copy->ulV2RuleLen, &copy->stV2ResultHead,
                    copy->pucV2Result, copy->ulV2ResultLen, e.ulUser, 0);
    });
  } else {
    PLAYER_LOG(PLAYER_LOG_WARNING, "DataDraw: Unknown Data Version:[%u].", copy->ulVersion);
  }
  DataFree(&copy);
}

void Player_ExecuteMetaDataCB(PLAYER_PORT_S* rec) {
  IVA_META_DATA_S& m = rec->stMetaData;
  if (!plat::ReadSlot(&rec->stMetaCB).pfnCallBack || !m.ulNewData) return;
  // The data moves out of the port record: the next block finds an empty buffer.
  uint8_t* data = m.pucBuf;
  // Length and kind must be saved before the fields are cleared, because the callback and the log
  // lines use them afterwards. When no callback is set, the function has already returned and the
  // data stays in the record.
  uint32_t len = m.ulLen, kind = m.ulKind;
  m.pucBuf = nullptr;
  m.ulLen = m.ulBufSize = m.ulNewData = 0;
  // The log line prints four bytes, so shorter data is delivered without it.
  if (len >= 4)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Type:[%u] BufLen[%u] Data[%x][%x][%x][%x]", kind, len, data[0], data[1], data[2],
               data[3]);
  if (kind <= 1) {
    plat::CallSlot(&rec->stMetaCB, [&](const PLAYER_CB_ENTRY_S<PLAYER_META_DATA_CB>& e) {
      e.pfnCallBack(rec->ulPort, kind, data, len, e.ulUser, 0);
    });
  } else {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Unknown Data Type:[%u].", kind);
  }
  // Ownership moved here with the pointer, so the buffer is released for unknown kinds too. A host
  // that needs the data later has to copy it during the callback.
  YWP_HeapFree(data);
}
