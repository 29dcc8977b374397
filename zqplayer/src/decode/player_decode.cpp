#include "decode/player_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/com_report.h"
#include "decode/module_block.h"
#include "decode/module_iva.h"
#include "decode/module_sei.h"
#include "receive/module_es.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/winsys.h"
#include "core/player_callback.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "display/player_render.h"
#include "core/player_settings.h"
#include "display/videodisplay.h"
#include "sound/audioOptimization.h"
#include "sound/audioplay.h"

namespace {

constexpr uint32_t kIdleSleepMs = 2;
constexpr uint32_t kDefaultInterval = 40;  // ms
constexpr uint32_t kDefaultRate = 25;
constexpr uint32_t kMaxSpsRate = 120;
constexpr uint32_t kRtpClockPerMs = 90;
constexpr uint32_t kAspectLimit = 10;
constexpr uint32_t kSoundStartTries = 10;
constexpr uint32_t kFisheyeReportMax = 5;        // 1285 messages in one fisheye period
constexpr uint32_t kFisheyeAbsentKeyFrames = 3;  // key frames without the circle that end it

struct DecodeThreadState {
  bool firstPicPending = true;
  bool measure = false;
  bool waitBeforeNext = false;  // a video frame was taken: pace before the next packet
  uint32_t thinCounter = 0;
  YWP_RUN_INFO_S* probe = nullptr;
  uint32_t prevSampleRate = 0xFFFF;
  uint32_t lastVolume = 0;  // applied to the sound player; a new player starts silent
  uint32_t soundFailures = 0;
};

bool IsAudioType(uint32_t t) {
  return t == PLAYER_PT_G711U || t == PLAYER_PT_MP2 || t == PLAYER_PT_AAC || t == PLAYER_PT_G711A ||
         t == PLAYER_PT_PCM;
}
bool IsNalVideo(uint32_t t) { return t == PLAYER_PT_H264 || t == PLAYER_PT_H265; }

void SetFrame(PLAYER_PORT_S* rec, const uint8_t* data, uint32_t len, uint32_t type, int32_t frameType, uint64_t ts) {
  rec->pucFrame = const_cast<uint8_t*>(data);
  rec->ulFrameLen = len;
  rec->ulFramePayloadType = type;
  rec->lFrameType = frameType;
  rec->ulTimeStampLow = uint32_t(ts);
  rec->ulTimeStampHigh = uint32_t(ts >> 32);
}

void SetFrameFromStream(PLAYER_PORT_S* rec, RTP_STREAM_INFO_S* s) {
  SetFrame(rec, s->pucFrameBuf, s->ulFrameLen, s->ulMediaType, s->lFrameType, s->ulTimeStamp);
  rec->pstTakenStream = s;
}

void PointStream(RTP_STREAM_INFO_S* s, uint8_t* buf, uint32_t size) {
  *s = RTP_STREAM_INFO_S{};
  s->pucFrameBuf = buf;
  s->ulFrameBufSize = size;
}

uint32_t ParseRtp(PLAYER_PORT_S* rec, const uint8_t* packet, uint32_t len) {
  // A new kind of stream, or new frame buffers after the stream was opened again, start the
  // assembly afresh.
  if (rec->ulStreamKind != PLAYER_STREAM_KIND_RTP || rec->stVideoStream.pucFrameBuf != rec->pucVideoFrameBuf ||
      rec->stAudioStream.pucFrameBuf != rec->pucAudioFrameBuf) {
    rec->ulStreamKind = PLAYER_STREAM_KIND_RTP;
    PointStream(&rec->stVideoStream, rec->pucVideoFrameBuf, rec->ulVideoFrameBufSize);
    PointStream(&rec->stAudioStream, rec->pucAudioFrameBuf, rec->ulAudioFrameBufSize);
  }
  RTP_STREAM_INFO_S* done = nullptr;
  uint32_t lostBefore = rec->stVideoStream.ulLostCount;
  uint32_t rc;
  {
    // The depacketiser notes the G.711 rate in the map while the host may replace it.
    std::lock_guard<std::mutex> lk(rec->oPayloadMapLock);
    rc = RTP_UnpacketRtpData(packet, len, rec->pstPayloadMap, rec->aucAacConfig, &rec->stVideoStream,
                             &rec->stAudioStream, &done);
  }
  if (rec->stVideoStream.lPlayEnd) {
    uint32_t playTime = rec->stVideoStream.ulPlayTime;
    uint32_t sent = Report_PostValue(rec->ulPort, REPORT_TYPE_PLAY_END, REPORT_PLAY_END, playTime);
    if (sent == 0)
      PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] PlayBack Finished, Playback Time:[%u].", rec->ulPort, playTime);
    else
      PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Warning, send report Failed, Error:[0x%x].", rec->ulPort, sent);
    rec->stVideoStream.lPlayEnd = 0;
  }
  if (rc != 0) return rc;
  if (!done) return PLAYER_ERR_RTP_SHORT;
  // A gap before a packet that completed its frame at once (a frame lost whole) is a loss
  // too: it counts, and decoding goes on at the next key frame.
  if (rec->stVideoStream.ulLostCount != lostBefore) {
    NET_StatFrameLost(&rec->stFrameStat);
    rec->ulWaitKeyFrame = 1;
  }
  SetFrameFromStream(rec, done);
  return 0;
}

bool IsRecorderHeader(const uint8_t* p, uint32_t len) { return len >= 4 && std::memcmp(p, "RdHd", 4) == 0; }

// The recorder's 24-byte frame header, little-endian: payload type at 4, frame type at 8,
// timestamp at 16 (low) and 20 (high). The next packet is the frame.
uint32_t ParseRecorderHeader(PLAYER_PORT_S* rec, const uint8_t* p, uint32_t len) {
  if (len < PLAYER_RDHD_LEN) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Short Frame Header[%u].", rec->ulPort, len);
    rec->ulRdHdPending = 0;
    return PLAYER_ERR_UNKNOWN_STREAM;
  }
  uint64_t ts = uint64_t(plat::LoadU32LE(p + 20)) << 32 | plat::LoadU32LE(p + 16);
  SetFrame(rec, nullptr, 0, plat::LoadU32LE(p + 4), int32_t(plat::LoadU32LE(p + 8)), ts);
  rec->ulRdHdPending = 1;
  return PLAYER_ERR_RTP_SHORT;
}

void SetRateFromSps(PLAYER_PORT_S* rec, uint32_t rate) {
  rec->ulFrameRate = rate > 0 ? rate : kDefaultRate;
  rec->ulFrameInterval = rate > 0 ? 1000 / rate : kDefaultInterval;
}

// A whole Annex-B frame in one packet: its type from the first slice found.
uint32_t ParseAnnexB(PLAYER_PORT_S* rec, const uint8_t* p, uint32_t len) {
  for (size_t h = plat::NextNalBegin(p, len, 0); h < len; h = plat::NextNalBegin(p, len, h)) {
    if (h + 2 > len) break;  // no decision in the last bytes
    uint8_t h0 = p[h], h1 = p[h + 1];
    if (h0 == 0x02 && h1 == 0x01) {
      SetFrame(rec, p, len, PLAYER_PT_H265, 1, 0);
      return 0;
    }
    if (h0 == 0x26 && h1 == 0x01) {
      SetFrame(rec, p, len, PLAYER_PT_H265, 0, 0);
      SetRateFromSps(rec, kDefaultRate);
      return 0;
    }
    if ((h0 & 0x1F) == 1) {
      SetFrame(rec, p, len, PLAYER_PT_H264, 1, 0);
      return 0;
    }
    if ((h0 & 0x1F) == 5) {
      SetFrame(rec, p, len, PLAYER_PT_H264, 0, 0);
      H264_STREAM_INFO_S info{};
      H264_ParseStreamInfo(p, &info, len);
      SetRateFromSps(rec, info.usFrameRate);
      return 0;
    }
  }
  return PLAYER_ERR_UNKNOWN_STREAM;
}

void ReportSendFailed(const PLAYER_PORT_S* rec, uint32_t rc) {
  PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Warning: Send Report Failed, Error[0x%x].", rec->ulPort, rc);
}

// A recording begins at the newest key frame the packet queue still holds: the packets
// from there up to the next one to be taken go first (before the take, whose packet the
// replay would overwrite).
void ReplayToRecordQueue(PLAYER_PORT_S* rec, const RTP_PAYLOAD_MAP_S* map) {
  std::lock_guard<std::mutex> lk(rec->oRecordQueueLock);
  if (rec->bRecording && rec->ulStreamKind == PLAYER_STREAM_KIND_RTP && rec->stRecordQueue.ulEmptySinceStart)
    QUEUE_CopyFromKeyFrame(&rec->stPacketQueue, &rec->stRecordQueue, map);
}

// While recording, each packet taken is copied to the record queue for the record thread.
void CopyToRecordQueue(PLAYER_PORT_S* rec, const uint8_t* data, uint32_t len) {
  std::lock_guard<std::mutex> lk(rec->oRecordQueueLock);
  if (!rec->bRecording) return;
  QUEUE_PACKET_BUFFER_S* q = &rec->stRecordQueue;
  if (rec->bRecordGapPending) {
    if (QUEUE_AddPacket(q, PLAYER_RECORD_GAP_MARK, sizeof PLAYER_RECORD_GAP_MARK) != 0) return;
    rec->bRecordGapPending = 0;
  }
  uint32_t rc = QUEUE_AddPacket(q, data, len);
  if (rc == 0) return;
  PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u], Add Packet To Record Queue Failed: %u", rec->ulPort, rc);
  rec->bRecordGapPending = 1;
}

// The next frame: the one the depacketiser finished behind the last, or one parsed from the
// next packet. 0 with a frame, 261 when no packet waits, or the parse result.
uint32_t NextFrame(PLAYER_PORT_S* rec) {
  if (Player_TakeNextFrame(rec) == 0) return 0;
  uint8_t* data = nullptr;
  uint32_t len = 0, tag = 0;
  RTP_PAYLOAD_MAP_S map[RTP_PAYLOAD_MAP_NUM];
  bool hasMap = Player_CopyPayloadMap(rec, map);
  ReplayToRecordQueue(rec, hasMap ? map : nullptr);
  uint32_t rc = QUEUE_GetPacketEx(&rec->stPacketQueue, &data, &len, hasMap ? map : nullptr, &tag);
  if (rc != 0) return PLAYER_ERR_QUEUE_EMPTY;  // empty, or its buffer could not grow yet
  rec->ulPacketTag = tag;
  CopyToRecordQueue(rec, data, len);
  NET_StatFrameRate(&rec->stFrameStat);
  std::lock_guard<std::mutex> lk(rec->oDrawInfoLock);
  return Player_ParseStream(rec, data, len);
}

bool TooBig(const PLAYER_PORT_S* rec) {
  return uint64_t(rec->stDecodedPic.ulWidth) * rec->stDecodedPic.ulHeight > PLAYER_HUGE_PICTURE;
}

// Oversized pictures shed whole groups of pictures when the packet queue is 90 % full.
bool DropForBacklog(PLAYER_PORT_S* rec) {
  uint32_t used = QUEUE_GetUsedSlots(&rec->stPacketQueue);
  // Block-split streams (block-mode bits 1 or 2) are never shed.
  uint32_t blockMode = (rec->stSeiInfo.ucUcode & SEI_UCODE_BLOCK_MODE) >> 1;
  if (!TooBig(rec) || blockMode == 1 || blockMode == 2 || used <= rec->stPacketQueue.ulSlotNum * 9 / 10)
    return false;
  rec->ulWaitKeyFrame = 1;
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Decode Thread: Drop Frame(PacketBufNum = %u)", rec->ulPort, used);
  return true;
}

// Sound channel selection: 0 skips frames of type 4, 1 of type 0, 2 all sound.
bool SoundChannelSkips(const PLAYER_PORT_S* rec) {
  switch (rec->ulSoundChannel.load()) {
    case 0: return rec->lFrameType == 4;
    case 1: return rec->lFrameType == 0;
    case 2: return true;
    default: return false;
  }
}

void DestroySoundPlayer(PLAYER_PORT_S* rec) {
  CDsoundPlay* player = nullptr;
  {
    std::lock_guard<std::mutex> lk(rec->oSoundLock);
    std::swap(player, rec->pSoundPlay);
  }
  Audio_DestroyPlayDec(player);
}

// A player that could not start, or whose device failed, is destroyed; the tenth failure
// closes the port's sound until the host opens it again.
void SoundStartFailed(PLAYER_PORT_S* rec, DecodeThreadState* st, uint32_t rc) {
  DestroySoundPlayer(rec);
  if (++st->soundFailures >= kSoundStartTries) {
    st->soundFailures = 0;
    rec->ulSoundOpen = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Decode Thread: Audio_OpenSound Failed, Destory Dec.", rec->ulPort);
  }
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Decode Thread: Audio_OpenSound Failed, Error:[0x%x], ErrCnt[%u].",
             rec->ulPort, rc, st->soundFailures);
}

// The port's sound player for the decoded sound's format, made when there is none: false when
// there is none to play on.
bool SoundPlayerReady(PLAYER_PORT_S* rec, DecodeThreadState* st) {
  const CODE_SOUND_S& s = rec->stDecodedSound;
  if (s.ulSampleRate != st->prevSampleRate) {
    DestroySoundPlayer(rec);
    st->prevSampleRate = s.ulSampleRate;
  }
  if (rec->pSoundPlay) {
    uint32_t failure = rec->pSoundPlay->PlayFailure();
    if (failure == 0) return true;
    SoundStartFailed(rec, st, failure);
    if (!rec->ulSoundOpen) return false;
  }
  CDsoundPlay* player = Audio_CreatePlayDec({s.ulSampleRate, s.ulChannels, s.ulBits, s.ulLen});
  if (!player) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Decode Thread: Audio_CreatePlayDec Failed.", rec->ulPort);
    rec->ulSoundOpen = 0;
    return false;
  }
  if (uint32_t rc = player->StartPlaySound()) {
    Audio_DestroyPlayDec(player);
    SoundStartFailed(rec, st, rc);
    return false;
  }
  st->lastVolume = 0;
  std::lock_guard<std::mutex> lk(rec->oSoundLock);
  rec->pSoundPlay = player;
  return true;
}

void PlaySound(PLAYER_PORT_S* rec, DecodeThreadState* st) {
  if (!rec->ulSoundOpen || rec->stDecodedSound.ulLen == 0 || !SoundPlayerReady(rec, st)) return;
  uint32_t volume = rec->ulSoundVolume;
  if (volume != st->lastVolume) {
    if (uint32_t rc = rec->pSoundPlay->SetSoundVolume(volume))
      PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Decode Thread Warning: Audio_SetSoundVolume Failed, Error:[0x%x].",
                 rec->ulPort, rc);
    else
      st->lastVolume = volume;
  }
  rec->pSoundPlay->AddSoundData(rec->stDecodedSound.pucData, rec->stDecodedSound.ulLen);
}

void FirstPicture(PLAYER_PORT_S* rec, DecodeThreadState* st) {
  if (!st->firstPicPending || !RTP_IsVideoType(rec->ulFramePayloadType)) return;
  if (rec->pstStuckDetector) NET_StuckDetectorRestart(rec->pstStuckDetector);
  st->firstPicPending = false;
  rec->ulFirstPicDecoded = 1;
  if (uint32_t rc = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_FIRST_DECODED)) ReportSendFailed(rec, rc);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] FirstFrame Finish", rec->ulPort);
}

// A fisheye camera puts its circle in the SEI of its key frames: the stream counts as fisheye
// from the first one until three key frames come without it (a JPEG picture never carries
// it, so one ends it at once). The host hears of a fisheye period at most five times, and
// of its end once.
void Player_CatchFishState(PLAYER_PORT_S* rec) {
  bool jpeg = rec->ulFramePayloadType == PLAYER_PT_JPEG;
  if (rec->lFrameType != 0 && !jpeg) return;
  SEI_INFO_S* sei = &rec->stSeiInfo;
  if (sei->ulFlags & SEI_FLAG_FISHEYE) {
    FE_SetFisheyeParam(&rec->stFishEye, sei->usFisheyeValue1, sei->usFisheyeValue2, sei->ulFisheyeValue3);
    sei->ulFlags &= ~uint32_t(SEI_FLAG_FISHEYE);
    rec->ulFisheyeAbsentCount = 0;
    if (rec->ulFisheyeReportCount >= kFisheyeReportMax) return;
    rec->ulFisheyeReportCount++;
    rec->ulFisheyeReported = 1;
    if (uint32_t rc = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_FISHEYE_ON)) ReportSendFailed(rec, rc);
    PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Send Report This is Fisheye Stream.", rec->ulPort);
    return;
  }
  if (!rec->ulFisheyeReported) return;
  if (!jpeg && ++rec->ulFisheyeAbsentCount < kFisheyeAbsentKeyFrames) return;
  FE_ResetFisheyeFlag(&rec->stFishEye);
  rec->ulFisheyeReported = 0;
  rec->ulFisheyeReportCount = 0;
  rec->ulFisheyeAbsentCount = 0;
  if (uint32_t rc = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_FISHEYE_OFF)) ReportSendFailed(rec, rc);
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Send Report This is Not Fisheye Stream.", rec->ulPort);
}

void StopBlocks(PLAYER_PORT_S* rec) {
  std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
  BLOCK_Release(&rec->stDecodedPic, &rec->stBlockDecode);
  Player_CloseVideoDecoder(rec);
}

}  // namespace

void Player_CatchBlockInfo(PLAYER_PORT_S* rec) {
  if (rec->ulFramePayloadType == PLAYER_PT_JPEG) return;
  const SEI_INFO_S& sei = rec->stSeiInfo;
  BLOCK_DECODE_S* b = &rec->stBlockDecode;
  bool grid = (sei.ulFlags & SEI_FLAG_BLOCK_GROUP) && sei.ulBlockNum != 0 &&
              sei.ulBlockRows * sei.ulBlockColumns == sei.ulBlockNum;
  if (!grid) {
    if (b->ulSetUp) StopBlocks(rec);
    return;
  }
  if (b->ulSetUp && b->ulRows == sei.ulBlockRows && b->ulColumns == sei.ulBlockColumns) return;
  std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
  Player_CloseVideoDecoder(rec);
  uint32_t rc = BLOCK_Init(b, sei.ulBlockRows, sei.ulBlockColumns, &rec->stDecodedPic);
  if (rc == 0) rc = BLOCK_StartThreads(b, &rec->stDecodedPic, __BlockDecodeThreadEntry, rec);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] Failed, BLOCK_Init Failed, Error:[0x%x].", int(rec->ulPort), rc);
}

namespace {

// Side information of a video frame: its SEI, and from it where the decoder's input of an
// H.264 frame begins (the parsed-video callback still gets the whole frame). False when the
// frame cannot be descrambled: it is skipped and the port waits for a key frame.
bool ParseSideInfo(PLAYER_PORT_S* rec) {
  SEI_INFO_S* sei = &rec->stSeiInfo;
  sei->stIvaData.ulEnable = rec->ulIvaEnable;
  sei->stIvaData.ulCallbackSet = plat::ReadSlot(&rec->stIvaCB).pfnCallBack ? 1 : 0;
  if (rec->lFrameType == 0) sei->ucUcode = 0;
  Sei_Parse(rec->pucFrame, rec->ulFrameLen, rec->ulFramePayloadType, sei);
  Player_CatchFishState(rec);
  Player_CatchPosState(rec);
  Player_CatchBlockInfo(rec);
  if (sei->ulFlags & SEI_FLAG_FISHEYE_PARAM) {
    FE_SetSeiParam(&rec->stFishEye, sei->usFisheyeParam);
    sei->ulFlags &= ~uint32_t(SEI_FLAG_FISHEYE_PARAM);
  }
  if (rec->ulFramePayloadType == PLAYER_PT_H264) rec->ulFrameStartOffset = sei->ulSeiTotalLen;
  uint32_t rc = Player_ScrambleWork(rec);
  if (rc == 0 || rc == PLAYER_ERR_NOT_SUPPORT) return true;
  if (uint32_t sent = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_DESCRAMBLE_FAILED)) ReportSendFailed(rec, sent);
  rec->ulWaitKeyFrame = 1;
  return false;
}

constexpr uint32_t kPtzAbsentFrames = 100;

// Reports when version-2 analytics start in the SEI and when they have been gone a while.
void Player_CatchPtzState(PLAYER_PORT_S* rec) {
  // This frame's SEI only: a frame the host skipped must not lend its analytics to the next.
  constexpr uint32_t kIvaV2 = SEI_FLAG_IVA_RESULT | SEI_FLAG_IVA_RULE;
  SEI_INFO_S* sei = &rec->stSeiInfo;
  if (sei->ulFlags & kIvaV2) {
    sei->ulFlags &= ~kIvaV2;
    rec->ulIvaAbsentCount = 0;
    if (rec->ulIvaReported) return;
    rec->ulIvaReported = 1;
    PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03d] Send Report This is PTZ Stream.", int(rec->ulPort));
    if (uint32_t rc = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_IVA_TRACK_ON)) ReportSendFailed(rec, rc);
    return;
  }
  if (!rec->ulIvaReported) return;
  if (++rec->ulIvaAbsentCount < kPtzAbsentFrames && rec->ulFramePayloadType != PLAYER_PT_JPEG) return;
  rec->ulIvaReported = 0;
  rec->ulIvaAbsentCount = 0;
  if (uint32_t rc = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_IVA_TRACK_OFF)) ReportSendFailed(rec, rc);
}

// With the electronic-PTZ view on, the stitcher is kept at the picture's size and the
// windows follow the SEI targets.
void Player_RefreshPtz(PLAYER_PORT_S* rec) {
  PTZ_INFO_S* ptz = &rec->stPtzInfo;
  uint32_t w = rec->stDecodedPic.ulWidth, h = rec->stDecodedPic.ulHeight;
  if (!ptz->ulDisplayMode || !w || !h) return;
  if (uint32_t rc = PTZ_Init_RJ_5ePTZ(rec->ulPort, ptz, w, h)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Decode Thread: PTZ_Init_RJ_5ePTZ Failed, Error:[0x%x].", rec->ulPort, rc);
    return;
  }
  std::lock_guard<std::mutex> lk(ptz->oPtzLock);
  ptz->ulFrameRate = rec->ulFrameRate;
  PTZ_AutoRefreshInfo(&rec->stSeiInfo.stIvaData, ptz);
}

void ParseAnalyticsStream(PLAYER_PORT_S* rec) {
  IVA_DATA_S* state = &rec->stIvaStream;
  state->ulEnable = rec->ulIvaEnable;
  state->ulCallbackSet = plat::ReadSlot(&rec->stIvaCB).pfnCallBack ? 1 : 0;
  rec->stMetaData.ulCallbackSet = rec->ulMetaDataCbSet;
  if (uint32_t rc = DataParse(rec->pucFrame, rec->ulFrameLen, state, &rec->stMetaData))
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Decode Thread Warning, IVA DataParse Failed, Error:[0x%x].",
               rec->ulPort, rc);
  Player_ExecuteMetaDataCB(rec);
}

uint32_t CheckPictureSize(PLAYER_PORT_S* rec);

// The joined picture of a block-split frame: the grid times the first block's size.
uint32_t JoinBlocks(PLAYER_PORT_S* rec) {
  {
    std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
    DECODED_FRAME_S& pic = rec->stDecodedPic;
    BLOCK_PICTURE_S& first = pic.pstBlockPic[0];
    std::lock_guard<std::recursive_mutex> blk(first.oLock);
    const BLOCK_DECODE_S& b = rec->stBlockDecode;
    pic.ulWidth = b.ulColumns * first.ulWidth;
    pic.ulHeight = b.ulRows * first.ulHeight;
    for (int i = 0; i < 3; ++i) pic.aulPitch[i] = b.ulColumns * first.aulPitch[i];
  }
  rec->ulPrevDecodedTag = rec->ulLastDecodedTag;
  rec->ulLastDecodedTag = rec->ulPacketTag;
  if (uint32_t warn = CheckPictureSize(rec)) return warn;
  rec->ulAudioFlag = 0;
  return 0;
}

}  // namespace

uint32_t Player_DecodeBlocks(PLAYER_PORT_S* rec) {
  BLOCK_DECODE_S* b = &rec->stBlockDecode;
  SEI_INFO_S* sei = &rec->stSeiInfo;
  uint32_t rc = BLOCK_SetBlockParam(b, sei->ulUnitId, sei->pstBlocks, sei->ulBlockNum, rec->ulFrameLen);
  // Blocks released meanwhile leave nothing to show.
  if (rc == 0) rc = BLOCK_WaitDecComplete(b) ? BLOCK_CheckDecStatus(b) : uint32_t(PLAYER_ERR_DECODE_WARNING);
  if (rc == PLAYER_ERR_DECODE_WARNING) return rc;
  if (rc != 0) {
    rec->ulWaitKeyFrame = 1;
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03d] Decode Thread Warning, BLOCK_CheckDecStatus Failed, Error:[0x%x].",
               int(rec->ulPort), rc);
    return rc;
  }
  return JoinBlocks(rec);
}

namespace {

uint32_t Decode(PLAYER_PORT_S* rec, DecodeThreadState* st) {
  // Reverse-play caches (render pacing) take their own path here once that module exists.
  if (rec->stBlockDecode.ulSetUp && IsNalVideo(rec->ulFramePayloadType)) return Player_DecodeBlocks(rec);
  uint64_t start = st->measure ? plat::MonoMs() : 0;
  if (rec->ulPrivacyProtect && IsNalVideo(rec->ulFramePayloadType)) {
    uint32_t rc = Player_PrivacyMaskProcess(rec);
    if (rc != 0 && rc != PLAYER_ERR_DECODE_WARNING)
      PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Decode Thread Warning, Player_PrivacyMaskProcess Failed, Error:[0x%x].",
                 rec->ulPort, rc);
    return rc;
  }
  uint32_t rc = Player_DecodingProcess(rec, 0);
  if (st->measure && st->probe) {
    // Two seconds of pictures, held to the probe's 120 samples above 60 frames a second.
    uint32_t rate = rec->ulFrameRate ? rec->ulFrameRate.load() : kDefaultRate;
    YWP_RunInfoCollect(std::min(2 * rate, YWP_RUN_INFO_SAMPLES), st->probe, uint32_t(plat::MonoMs() - start));
  }
  if (rc != 0 && rc != PLAYER_ERR_DECODE_WARNING)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Decode Thread Warning, Player_DecodingProcess Failed, Error:[0x%x].",
               rec->ulPort, rc);
  return rc;
}

bool ReverseApplies(const PLAYER_PORT_S* rec) {
  // Block decoding and hardware decoding, which reverse play leaves alone, are never on here.
  return rec->ulReverse && IsNalVideo(rec->ulFramePayloadType);
}

// In reverse play a frame the SEI marks for it may be held back in a cache.
bool ReverseHolds(PLAYER_PORT_S* rec) {
  if (!ReverseApplies(rec)) return false;
  const SEI_INFO_S& sei = rec->stSeiInfo;
  return Player_CacheReverse(rec, sei.ulFlags & SEI_FLAG_UCODE, sei.ucUcode) == PLAYER_ERR_INNER_REVERSE_CACHED;
}

void DecodeAndShow(PLAYER_PORT_S* rec, DecodeThreadState* st);

// One frame of the loop after it was taken: steps by payload type, decoding, callbacks and
// the hand-off.
void HandleFrame(PLAYER_PORT_S* rec, DecodeThreadState* st) {
  uint32_t type = rec->ulFramePayloadType;
  bool video = RTP_IsVideoType(type);
  if (rec->ulStreamKind == PLAYER_STREAM_KIND_RTP && rec->lFrameType == 0 && IsNalVideo(type))
    rec->stPacketQueue.ulKeyFrameStart = rec->stPacketQueue.ulPrevFrameEnd;
  if (!rec->ulDecodeEnabled) {
    rec->ulPlayTime = rec->stVideoStream.ulPlayTime;
    return;
  }
  if (rec->ulWaitKeyFrame && IsNalVideo(type)) {
    if (rec->lFrameType != 0) return;
    rec->ulWaitKeyFrame = 0;
  }
  rec->ulFrameStartOffset = 0;
  st->measure = false;
  if (video) {
    if (DropForBacklog(rec)) return;
    st->waitBeforeNext = true;
    st->measure = true;
    if (!ParseSideInfo(rec)) return;
    uint32_t goOn = 1;
    Player_ExecuteParseCB(rec, &goOn);
    if (!goOn) {
      rec->ulPlayTime = rec->stVideoStream.ulPlayTime;
      return;
    }
    Player_CatchPtzState(rec);
    Player_RefreshPtz(rec);
  } else if (IsAudioType(type)) {
    uint32_t goOn = 1;
    Player_ExecuteParseCB(rec, &goOn);
    if (!goOn || SoundChannelSkips(rec)) return;
  } else if (type == PLAYER_PT_SIDE) {
    ParseAnalyticsStream(rec);
    return;
  }
  Player_ExecuteIvaDataCB(rec);
  if (ReverseHolds(rec)) return;
  DecodeAndShow(rec, st);
}

void DecodeAndShow(PLAYER_PORT_S* rec, DecodeThreadState* st) {
  uint32_t rc = Decode(rec, st);
  if (rc != 0) return;
  FirstPicture(rec, st);
  if (rec->ulPauseLive) {
    plat::SleepMs(kIdleSleepMs);
    return;
  }
  if (!rec->ulAudioFlag) {
    rec->ulPlayTime = rec->stVideoStream.ulPlayTime;
    if (rec->ulVideoCbMode == 0 && !Player_ExecuteDecodeCB(rec)) return;
  } else {
    if (Audio_Optimization(rec) != 0) return;
    if (rec->ulSoundOpen && !Player_ExecuteDecodeCB(rec)) return;
  }
  if (rec->ulCatchUp && rec->lFrameType != 0) return;
  if (rec->ulPlaying && !rec->ulAudioFlag) Video_Process(rec, &st->thinCounter);
  if (rec->ulAudioFlag) PlaySound(rec, st);
}

void DecodeStep(PLAYER_PORT_S* rec, DecodeThreadState* st) {
  Player_ServeDecodeRequests(rec);
  if (!rec->ulSoundOpen && rec->pSoundPlay) DestroySoundPlayer(rec);
  // The second step of a reversed pair decodes the frame cache B holds already.
  if (rec->ulReverseStep) {
    DecodeAndShow(rec, st);
    return;
  }
  if (rec->ulPauseDecode) {
    plat::SleepMs(kIdleSleepMs);
    return;
  }
  if (st->waitBeforeNext) {
    Player_WaitForDecodeTime(rec);
    st->waitBeforeNext = false;
  }
  Player_CheckStuck(rec);
  uint32_t rc = NextFrame(rec);
  if (rc == PLAYER_ERR_QUEUE_EMPTY) {
    plat::SleepMs(kIdleSleepMs);
    return;
  }
  if (rc == PLAYER_ERR_UNKNOWN_STREAM || rc == PLAYER_ERR_RTP_SHORT || rc == RTP_ERR_NAL_REFUSED) return;
  if (rc != 0) {
    NET_StatFrameLost(&rec->stFrameStat);
    rec->ulWaitKeyFrame = 1;
    return;
  }
  HandleFrame(rec, st);
}

bool AspectUnusual(uint32_t w, uint32_t h) {
  return uint64_t(w) > uint64_t(h) * kAspectLimit || uint64_t(h) > uint64_t(w) * kAspectLimit;
}

// A new picture size is announced with run message 269; an unusual one is not shown.
uint32_t CheckPictureSize(PLAYER_PORT_S* rec) {
  uint32_t w = rec->stDecodedPic.ulWidth, h = rec->stDecodedPic.ulHeight;
  if (w == rec->ulLastPicWidth && h == rec->ulLastPicHeight) return 0;
  if (AspectUnusual(w, h)) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] CODE_Decoder Warning, Pic Width:[%u] Height:[%u] Unusual.",
               rec->ulPort, w, h);
    return PLAYER_ERR_DECODE_WARNING;
  }
  char text[64];
  snprintf(text, sizeof text, "width:%u&height:%u", w, h);
  uint32_t rc = Report_PostText(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_PICTURE_SIZE, text);
  if (rc == 0)
    PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Player_Decoder Success, Pic Resolution:[%u * %u], Payload[%u].",
               rec->ulPort, w, h, rec->ulFramePayloadType);
  else
    PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Player_Decoder Warning, Send Report Failed, Error:[0x%x].",
               rec->ulPort, rc);
  rec->ulLastPicWidth = w;
  rec->ulLastPicHeight = h;
  return 0;
}

uint32_t DecodeVideo(PLAYER_PORT_S* rec, const CODE_FRAME_S* in) {
  uint32_t deinterlace = rec->ulDeinterlaceOn ? rec->ulDeinterlaceMode.load() : 0;
  // The decoded picture is guarded by the decoder lock against the render and snapshot paths.
  CODE_DECODED_S out{&rec->stDecodedPic, &rec->oDecoderLock, {}};
  uint32_t rc = CODE_Decoder(&rec->stVideoCodec, in, deinterlace, &out);
  if (rc == PLAYER_ERR_DECODE_WARNING) return rc;
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03u] CODE_Decoder Failed, Error(0x%x)", rec->ulPort, rc);
    if (rc == PLAYER_ERR_DECODER_REBUILD) rec->ulRebuildDecoder = rec->ulDecoderFailed = 1;
    if (rec->ulFramePayloadType == PLAYER_PT_JPEG && rec->stVideoCodec.ulJpegFailCount >= PLAYER_JPEG_FAIL_REPORT) {
      if (uint32_t sent = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_JPEG_DECODE_FAILING))
        ReportSendFailed(rec, sent);
      rec->stVideoCodec.ulJpegFailCount = 0;
    }
    return rc;
  }
  rec->ulPrevDecodedTag = rec->ulLastDecodedTag;
  rec->ulLastDecodedTag = rec->ulPacketTag;
  if (uint32_t warn = CheckPictureSize(rec)) return warn;
  rec->ulAudioFlag = 0;
  return 0;
}

uint32_t DecodeAudio(PLAYER_PORT_S* rec, const CODE_FRAME_S* in) {
  if (!rec->ulSoundOpen) {
    rec->stDecodedSound = CODE_SOUND_S{};  // nothing of an earlier frame is played again
    rec->ulAudioFlag = 1;
    return 0;
  }
  uint32_t type = rec->ulFramePayloadType;
  if (type == PLAYER_PT_G711U || type == PLAYER_PT_G711A) {
    std::lock_guard<std::mutex> lk(rec->oPayloadMapLock);
    const RTP_PAYLOAD_MAP_S* map = rec->pstPayloadMap;
    rec->stAudioCodec.lG711SampleRate = int32_t(map && map[0].ulClockRate ? map[0].ulClockRate : 8000);
  }
  CODE_DECODED_S out{};
  uint32_t rc = CODE_Decoder(&rec->stAudioCodec, in, 0, &out);
  if (rc == PLAYER_ERR_AUDIO_DECODER_AGAIN) {
    std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);  // the encode-type query reads the handle
    CODE_FreeCode(&rec->stAudioCodec);
  }
  if (rc != 0 && rc != PLAYER_ERR_DECODE_WARNING)
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03u] CODE_Decoder Failed, Error(0x%x)", rec->ulPort, rc);
  if (rc != 0) return rc;
  rec->stDecodedSound = out.stSound;
  rec->ulAudioFlag = 1;
  return 0;
}

// AAC configurations whose rate is unknown try 48, 8 and 16 kHz in turn.
void NextAacRate(PLAYER_PORT_S* rec) {
  std::lock_guard<std::mutex> lk(rec->oPayloadMapLock);
  uint8_t& index = rec->aucAacConfig[1];
  index = index == 3 ? 11 : index == 11 ? 8 : 3;
}

bool AdjustFits(const PLAYER_PORT_S* rec, const DECODED_FRAME_S* pic) {
  const DECODED_FRAME_S& a = rec->stAdjustPic;
  return rec->pucAdjustBuf && a.ulWidth == pic->ulWidth && a.ulHeight == pic->ulHeight &&
         std::memcmp(a.aulPitch, pic->aulPitch, sizeof a.aulPitch) == 0;
}

// The adjusted picture has the decoded picture's pitches; its chroma planes follow its Y
// plane, each as large as its own pitch and rows need.
uint32_t FitAdjustPicture(PLAYER_PORT_S* rec, const DECODED_FRAME_S* pic) {
  if (AdjustFits(rec, pic)) return 0;
  uint64_t rows = pic->ulHeight, chromaRows = (rows + 1) / 2;
  uint64_t y = uint64_t(pic->aulPitch[0]) * rows, u = uint64_t(pic->aulPitch[1]) * chromaRows,
           v = uint64_t(pic->aulPitch[2]) * chromaRows;
  YWP_HeapFree(rec->pucAdjustBuf);
  rec->pucAdjustBuf = static_cast<uint8_t*>(YWP_HeapMalloc(size_t(y + u + v)));
  rec->stAdjustPic = DECODED_FRAME_S{};
  if (!rec->pucAdjustBuf) {
    rec->ulAdjustBufSize = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Decode Thread: Malloc Failed, Size:[%llu].", rec->ulPort,
               static_cast<unsigned long long>(y + u + v));
    return PLAYER_ERR_NO_MEMORY;
  }
  rec->ulAdjustBufSize = uint32_t(y + u + v);
  DECODED_FRAME_S& a = rec->stAdjustPic;
  a.pucPlane[0] = rec->pucAdjustBuf;
  a.pucPlane[1] = rec->pucAdjustBuf + y;
  a.pucPlane[2] = rec->pucAdjustBuf + y + u;
  std::memcpy(a.aulPitch, pic->aulPitch, sizeof a.aulPitch);
  a.ulWidth = pic->ulWidth;
  a.ulHeight = pic->ulHeight;
  return 0;
}

// Fast play keeps one picture in (target + 1): the counter always reaches its target.
bool ThinningDrops(PLAYER_PORT_S* rec, uint32_t* counter) {
  uint32_t mode = rec->ulSpeedMode;
  if (mode < 3 || mode > 6) return false;
  uint32_t rate = rec->ulFrameRate ? rec->ulFrameRate.load() : kDefaultRate;
  auto target = uint32_t(double(rate) / (double(rec->fSpeed.load()) * 100.0));
  if (*counter >= target) {
    *counter = 0;
    return false;
  }
  ++*counter;
  return rec->stDecodedQueue.ulNodeNum >= 4;
}

// The u-code decides the decoder's input: in reverse play the caches' frames in their order,
// otherwise a reset before the frame unless its bit 3 asks to go on.
void UcodeInput(PLAYER_PORT_S* rec, CODE_FRAME_S* in) {
  SEI_INFO_S& sei = rec->stSeiInfo;
  if (!(sei.ulFlags & SEI_FLAG_UCODE)) return;
  if (ReverseApplies(rec)) {
    PLAYER_REVERSE_INPUT_S r{};
    Player_ReverseDecodeInput(rec, sei.ucUcode, &r);
    *in = CODE_FRAME_S{r.pucData, r.ulLen, r.ulReset};
    return;
  }
  if (!rec->ulReverse) {
    if (!(sei.ucUcode & SEI_UCODE_NO_RESET)) in->ulReset = 1;
    sei.ulFlags &= ~uint32_t(SEI_FLAG_UCODE);
  }
}

}  // namespace

uint32_t Player_CheckStuck(PLAYER_PORT_S* rec) {
  if (rec->ulStreamKind != PLAYER_STREAM_KIND_RTP || !rec->pstStuckDetector) return 0;
  if (!NET_IsStuck(rec->pstStuckDetector, rec->stPacketQueue.ulFrameCount, rec->ulFrameRate, rec->fSpeed,
                   rec->ulFrameControl, rec->ulWaitKeyFrame))
    return 0;
  if (uint32_t rc = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_STREAM_STUCK))
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Warning, send report Failed, Error:[0x%x].", rec->ulPort, rc);
  return 1;
}

void* __DecodeThreadEntry(void* port) {
  auto* rec = static_cast<PLAYER_PORT_S*>(port);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start Thread Succeed.", rec->ulPort);
  DecodeThreadState st;
  st.probe = static_cast<YWP_RUN_INFO_S*>(YWP_HeapMalloc(sizeof(YWP_RUN_INFO_S)));
  if (st.probe) st.probe->ulPort = rec->ulPort;
  rec->ullLastDecodeTime = plat::MonoMs();
  // Each open starts a new thread over new frame buffers: nothing of an earlier stream's
  // frame assembly is carried over.
  rec->pstTakenStream = nullptr;
  rec->ulRdHdPending = 0;
  rec->ulStreamKind = 0;
  while (rec->ulRunFlag) DecodeStep(rec, &st);
  DestroySoundPlayer(rec);
  YWP_HeapFree(st.probe);
  Player_ThreadEnding(rec, PLAYER_THREAD_DECODE);
  return nullptr;
}

void* __BlockDecodeThreadEntry(void* port) {
  auto* rec = static_cast<PLAYER_PORT_S*>(port);
  BLOCK_DECODE_S* b = &rec->stBlockDecode;
  int32_t index = BLOCK_DrawIndex(b);
  if (index < 0) return nullptr;
  PLAYER_LOG(PLAYER_LOG_INFO, "Thread[%d] Start Thread Succeed.", index);
  while (BLOCK_WaitBlockWork(b, uint32_t(index)))
    BLOCK_SetBlockDone(b, uint32_t(index), Player_DecodingProcess(rec, 0, uint32_t(index) + 1));
  return nullptr;
}

uint32_t Player_TakeNextFrame(PLAYER_PORT_S* rec) {
  RTP_STREAM_INFO_S* taken = rec->pstTakenStream;
  if (!taken) return PLAYER_ERR_RTP_SHORT;
  rec->pstTakenStream = nullptr;
  if (RTP_TakeFrame(taken) != 0) return PLAYER_ERR_RTP_SHORT;
  SetFrameFromStream(rec, taken);
  return 0;
}

uint32_t Player_ParseStream(PLAYER_PORT_S* rec, const uint8_t* packet, uint32_t len) {
  if (!packet || len == 0) return PLAYER_ERR_UNKNOWN_STREAM;
  // A header followed by another header: the newer one holds.
  if (rec->ulRdHdPending && !IsRecorderHeader(packet, len)) {
    rec->ulRdHdPending = 0;
    SetFrame(rec, packet, len, rec->ulFramePayloadType, rec->lFrameType,
             uint64_t(rec->ulTimeStampHigh) << 32 | rec->ulTimeStampLow);
    return 0;
  }
  if ((packet[0] >> 6) == 2) return ParseRtp(rec, packet, len);
  if (packet[0] == 0x47) {
    rec->ulStreamKind = PLAYER_STREAM_KIND_TS;
    return PLAYER_ERR_NOT_SUPPORT;
  }
  if (len >= 2 && packet[0] == 0xFF && packet[1] == 0xD8) {
    SetFrame(rec, packet, len, PLAYER_PT_JPEG, -1, 0);
    return 0;
  }
  if (IsRecorderHeader(packet, len)) return ParseRecorderHeader(rec, packet, len);
  if (plat::FindStartCode(packet, len, 0, nullptr) == 0) return ParseAnnexB(rec, packet, len);
  PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Unknown Stream[0x%x].", packet[0]);
  return PLAYER_ERR_UNKNOWN_STREAM;
}

uint32_t Player_StatisticsTimestamp(PLAYER_PORT_S* rec) {
  uint32_t type = rec->ulFramePayloadType, width = 0, height = 0, rate = 0;
  bool key = rec->lFrameType == 0;
  if (type == PLAYER_PT_H264 && key) {
    H264_STREAM_INFO_S info{};
    H264_ParseStreamInfo(rec->pucFrame, &info, rec->ulFrameLen);
    if (!info.ulSpsFlag || info.usWidth == 0 || info.usHeight == 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, DSP_H264_PreParse Fail", rec->ulPort);
      return PLAYER_ERR_SPS_READ;
    }
    width = info.usWidth;
    height = info.usHeight;
    rate = info.usFrameRate;
  } else if (type == PLAYER_PT_H265 && key) {
    H265_STREAM_INFO_S info{};
    if (H265_ParseStreamInfo(&info, rec->pucFrame, rec->ulFrameLen)) {
      width = info.ulWidth;
      height = info.ulHeight;
      rate = info.ulUnitsInTick ? info.ulTimeScale / info.ulUnitsInTick : 0;
    }
  } else if (type == PLAYER_PT_JPEG) {
    rec->ulRateFromSps = 0;
  }
  if (rate >= 1 && rate <= kMaxSpsRate) {
    rec->ulFrameRate = rate;
    rec->ulRateFromSps = 1;
  }
  if (width && height && (width != rec->ulSpsWidth || height != rec->ulSpsHeight)) {
    rec->ulSpsWidth = width;
    rec->ulSpsHeight = height;
    rec->ulRebuildDecoder = 1;
  }
  if (rec->ulRateFromSps) {
    rec->ulFrameInterval = 1000 / rec->ulFrameRate;
    return 0;
  }
  // Without a rate from the stream, the 90 kHz timestamps give the interval.
  uint32_t ts = rec->ulTimeStampLow;
  if (ts != rec->ulLastTimeStampLow) {
    uint32_t interval = (ts - rec->ulLastTimeStampLow) / kRtpClockPerMs;
    if (interval == 0) interval = kDefaultInterval;
    if (interval >= 501 && interval != 1000) interval = rec->ulFrameRate ? 1000 / rec->ulFrameRate : kDefaultInterval;
    if (interval == 0) interval = kDefaultInterval;
    rec->ulFrameInterval = interval;
    rec->ulFrameRate = 1000 / interval;
  }
  rec->ulLastTimeStampLow = ts;
  return 0;
}

uint32_t Player_FindDecode(PLAYER_PORT_S* rec, uint32_t blockIndex) {
  uint32_t type = rec->ulFramePayloadType;
  if (blockIndex != 0) {
    const CODE_HANDLE_S* codec = rec->stBlockDecode.pstEntries[blockIndex - 1].pstCodec;
    return codec->lPayloadType == int32_t(type) ? 0 : Player_CreateVideoDecoder(rec, blockIndex);
  }
  if (IsAudioType(type)) {
    if (rec->stAudioCodec.lPayloadType == int32_t(type)) return 0;
    uint32_t rc;
    {
      std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);  // the encode-type query reads the handle
      CODE_FreeCode(&rec->stAudioCodec);
      rc = CODE_CreateCode(CODE_DECODER, int32_t(type), nullptr, &rec->stAudioCodec);
    }
    if (rc != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "CODE_CreateCode Payload[%u] Failed, Error:[0x%x].", type, rc);
      return rc;
    }
    PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Create Audio Decoder Success, Payload:[%u].", rec->ulPort, type);
    DestroySoundPlayer(rec);  // made again for the new format
    return 0;
  }
  if (RTP_IsVideoType(type)) {
    uint32_t rc = Player_StatisticsTimestamp(rec);
    if (rc != 0) return rc;
    // Hardware decoding is never on, so a change of size alone keeps the decoder; a change of
    // the reverse flag rebuilds it for a stream with SEI.
    bool reverseRebuild = rec->stSeiInfo.ulFlags != 0 && rec->ulReverseChanged;
    if (rec->stVideoCodec.lPayloadType == int32_t(type) && !rec->ulRebuildDecoder && !reverseRebuild) return 0;
    rec->ulReverseChanged = 0;
    // Every failure rebuilds the decoder; the count of JPEG failures in a row outlives that,
    // or the report after six of them could never come.
    uint32_t jpegFails = rec->stVideoCodec.lPayloadType == int32_t(type) ? rec->stVideoCodec.ulJpegFailCount : 0;
    Player_CloseVideoDecoder(rec);
    PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Player_CreateVideoDecoder(payload:%u) ", rec->ulPort, type);
    rc = Player_CreateVideoDecoder(rec);
    if (rc != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Player_CreateVideoDecoder(Payload:%u) Failed, Error(%u)",
                 rec->ulPort, type, rc);
      return rc;
    }
    rec->stVideoCodec.ulJpegFailCount = jpegFails;
    rec->ulRebuildDecoder = 0;
    rec->ulDecoderFailed = 0;
    return 0;
  }
  return type == PLAYER_PT_SIDE ? 0 : PLAYER_ERR_NOT_SUPPORT;
}

uint32_t Player_CreateVideoDecoder(PLAYER_PORT_S* rec, uint32_t blockIndex) {
  if (blockIndex != 0) {
    // A block's decoder is its thread's own: the port's decoder fields stay the decode thread's.
    CODE_HANDLE_S* codec = rec->stBlockDecode.pstEntries[blockIndex - 1].pstCodec;
    CODE_FreeCode(codec);
    CODE_PARAM_S param{0, 0, 0, 0, 0, 0};
    uint32_t rc = CODE_CreateCode(CODE_DECODER, int32_t(rec->ulFramePayloadType), &param, codec);
    if (rc != 0)
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Payload[%u] Fail, Error:[0x%x]", rec->ulPort, rec->ulFramePayloadType, rc);
    return rc;
  }
  rec->ulDecWidth = rec->ulSpsWidth;
  rec->ulDecHeight = rec->ulSpsHeight;
  rec->ulDecFrameRate = rec->ulFrameRate;
  rec->ulDecOneFrame = rec->ulOneFrameDecode;
  CODE_PARAM_S param{rec->ulDecWidth, rec->ulDecHeight, rec->ulDecFrameRate, rec->ulDecOneFrame, 0, 0};
  // Reverse play of a stream with u-code SEI wants an odd decoder thread count.
  rec->stVideoCodec.lOddThread = rec->ulReverse && (rec->stSeiInfo.ulFlags & SEI_FLAG_UCODE) ? 1 : 0;
  uint32_t rc;
  {
    std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
    rc = CODE_CreateCode(CODE_DECODER, int32_t(rec->ulFramePayloadType), &param, &rec->stVideoCodec);
  }
  if (rc == 0)
    PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed, Payload:[%u]", rec->ulPort, rec->ulFramePayloadType);
  else
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Payload[%u] Fail, Error:[0x%x]", rec->ulPort, rec->ulFramePayloadType, rc);
  return rc;
}

void Player_CloseVideoDecoder(PLAYER_PORT_S* rec) {
  std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
  CODE_FreeCode(&rec->stVideoCodec);
  // The snapshot JPEG encoder stays until the port is released: a snapshot may be encoding
  // with it now, under the snapshot lock alone.
  DECODED_FRAME_S& pic = rec->stDecodedPic;
  for (int i = 0; i < 4; ++i) {
    pic.pucPlane[i] = nullptr;
    pic.aulPitch[i] = 0;
  }
  pic.ulWidth = pic.ulHeight = 0;
}

uint32_t Player_Decoder(PLAYER_PORT_S* rec, uint32_t mode, uint32_t blockIndex) {
  if (blockIndex != 0) {
    const BLOCK_ENTRY_S& e = rec->stBlockDecode.pstEntries[blockIndex - 1];
    CODE_FRAME_S in{rec->pucFrame + e.ulDataOffset, e.ulDataLen, mode == 1 ? 1u : 0u};
    CODE_DECODED_S out{&rec->stDecodedPic, nullptr, {}};
    return CODE_Decoder(e.pstCodec, &in, 0, &out, blockIndex);
  }
  uint32_t offset = std::min(rec->ulFrameStartOffset, rec->ulFrameLen);
  CODE_FRAME_S in{rec->pucFrame + offset, rec->ulFrameLen - offset, mode == 1 ? 1u : 0u};
  // Mode 2 decodes the privacy path's output, the decrypted mask picture, over the last one.
  if (mode == 2) in = CODE_FRAME_S{rec->pucPrivacyOut, rec->ulPrivacyOutLen, 0u};
  uint32_t type = rec->ulFramePayloadType;
  if (RTP_IsVideoType(type)) {
    UcodeInput(rec, &in);
    return DecodeVideo(rec, &in);
  }
  if (IsAudioType(type)) return DecodeAudio(rec, &in);
  return 0;
}

uint32_t Player_DecodingProcess(PLAYER_PORT_S* rec, uint32_t mode, uint32_t blockIndex) {
  if (blockIndex != 0) {
    uint32_t rc = Player_FindDecode(rec, blockIndex);
    if (rc == 0) rc = Player_Decoder(rec, mode, blockIndex);
    // A failed block decoder is made anew with the next frame (the port waits for a key frame).
    if (rc != 0 && rc != PLAYER_ERR_DECODE_WARNING) CODE_FreeCode(rec->stBlockDecode.pstEntries[blockIndex - 1].pstCodec);
    return rc;
  }
  uint32_t rc = Player_FindDecode(rec);
  if (rc != 0) {
    if (rc != PLAYER_ERR_NOT_SUPPORT) rec->ulWaitKeyFrame = 1;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Player_FindDecode Failed, Error:[0x%x].", rec->ulPort, rc);
    return rc;
  }
  rc = Player_Decoder(rec, mode);
  if (rc == 0 || rc == PLAYER_ERR_DECODE_WARNING) return rc;
  uint32_t type = rec->ulFramePayloadType;
  if (RTP_IsVideoType(type)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Player_DecodingProcess: Decoder Failed, Error:[0x%x].", rec->ulPort, rc);
    rec->ulRebuildDecoder = 1;
    rec->ulWaitKeyFrame = 1;
    return rc;
  }
  if (type == PLAYER_PT_AAC) {
    NextAacRate(rec);
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Switch Audio SampleRate, Error:[0x%x]", rec->ulPort, rc);
    return rc;
  }
  // Other sound failures are no error to the thread, but the frame has no sound of its own:
  // the last block is not handed out again.
  return PLAYER_ERR_DECODE_WARNING;
}

namespace {

// Where the picture is shown: the destination (the temporary size, else the window's client
// area) fitted by the render scale, as the display lays out its back surface.
ZQRECT ShownArea(PLAYER_PORT_S* rec) {
  ZQRECT dest{0, 0, rec->lTempWidth, rec->lTempHeight};
  if (dest.right <= 0 || dest.bottom <= 0) plat::WsGetClientRect(ZQHWND(rec->hWnd.load()), &dest);
  Video_FitRect(Player_ReadPlaySettings(rec).ulRenderScale, &dest, int32_t(rec->stDecodedPic.ulWidth),
                int32_t(rec->stDecodedPic.ulHeight));
  return dest;
}

}  // namespace

void Player_DrawDataCopy(PLAYER_PORT_S* rec, DRAW_DATA_S* draw) {
  std::lock_guard<std::recursive_mutex> lk(rec->oOverlayCopyLock);
  QUEUE_FreeDrawData(draw);
  uint32_t rate = rec->ulFrameRate;
  rec->stIvaStream.ulEnable = rec->ulIvaEnable;
  rec->stSeiInfo.stIvaData.ulEnable = rec->ulIvaEnable;
  draw->pstIvaData = DataCopy(&rec->stIvaStream, rate, 0);
  if (!draw->pstIvaData) draw->pstIvaData = DataCopy(&rec->stSeiInfo.stIvaData, rate, 0);
  rec->stSeiInfo.stThermalData.ulEnable = rec->ulIvaEnable;
  draw->pstThermalData = ThermalDataCopy(&rec->stSeiInfo.stThermalData, rate);
  ZQRECT shown = ShownArea(rec);
  draw->pstPosData = Player_PosCopy(rec, shown.right - shown.left, shown.bottom - shown.top);
  PTZ_INFO_S* ptz = &rec->stPtzInfo;
  if (!ptz->ulDisplayMode) return;
  std::lock_guard<std::mutex> ptzLock(ptz->oPtzLock);
  draw->pstPtzWnd = static_cast<PTZ_WND_S*>(YWP_HeapMalloc(sizeof ptz->astWnd));
  if (draw->pstPtzWnd) std::memcpy(draw->pstPtzWnd, ptz->astWnd, sizeof ptz->astWnd);
}

uint32_t Video_Process(PLAYER_PORT_S* rec, uint32_t* thinCounter) {
  DECODED_FRAME_S* pic = &rec->stDecodedPic;
  if (rec->ulAdjustOn) {
    std::lock_guard<std::recursive_mutex> lk(rec->oPictureLock);
    uint32_t rc = FitAdjustPicture(rec, pic);
    if (rc != 0) return rc;
    const int32_t values[CODE_ADJUST_VALUES] = {rec->lContrast, rec->lBrightness, rec->lHue, rec->lSaturation,
                                                rec->lGamma};
    if (uint32_t bad = CODE_AdjustPicture(pic, values, &rec->stAdjustPic))
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Decode Thread: SetVideoAdjust Failed, Error:[0x%x].", rec->ulPort, bad);
    else
      pic = &rec->stAdjustPic;
  }
  // The overlays are copied for the picture that is queued (the adjusted one when adjustment
  // is on): it owns its copies, and the state ages once per picture.
  Player_DrawDataCopy(rec, &pic->stDrawData);
  if (!rec->ulPlaying) return 0;
  if (ThinningDrops(rec, thinCounter)) return 0;
  // The display reads the arrival tag and the delay-text flag from the picture's side data.
  pic->aulSideData[VIDEO_SIDE_TIME] = rec->ulLastDecodedTag;
  pic->aulSideData[VIDEO_SIDE_DELAY_TEXT] = rec->ulDisplayDelay;
  // The camera's OSD band is cut off, but not for the electronic-PTZ view, whose windows are
  // in units of the whole picture, nor for a fisheye picture: the circle's centre is given in
  // its rows.
  DECODED_FRAME_S cut{};
  if (rec->ulVideoCbMode == 0 && (rec->ulOsdStyle == 1 || rec->ulOsdStyle == 2) && !FE_IsFishEye(&rec->stFishEye) &&
      !rec->stPtzInfo.ulDisplayMode && Port_FrameDataCopy(rec, pic, &cut) == 0)
    pic = &cut;
  QUEUE_AddDecodeData(&rec->stDecodedQueue, pic);
  return 0;
}
