/*
 * Runs the record thread, which turns queued stream packets into the samples of MP4 files. Each
 * packet is parsed on a second port record, pstRecordPort, and every frame it completes passes the
 * key-frame wait, descrambling and the split check before it is written. The writer is opened
 * late, from a key frame, because the picture size is read from that frame. AAC goes in without
 * its ADTS header, while G.711 is decoded and encoded again, coming back through
 * Player_AacWriteToMp4. Errors mostly drop frames until the next key frame; only a file that
 * cannot be finished or begun, or an unsupported container, ends the thread.
 */
#include "record/module_mp4.h"

#include <cstring>

#include "core/com_public_fun.h"
#include "core/player_callback.h"
#include "core/player_log.h"
#include "core/player_port.h"
#include "core/player_settings.h"
#include "decode/player_decode.h"
#include "platform/thread.h"
#include "receive/module_es.h"
#include "record/module_file.h"
#include "record/mp4_enc.h"

namespace {

constexpr uint32_t kIdleSleepMs = 40;
// A longer step between two video times is taken as a jump and kept out of the average interval.
constexpr uint64_t kLongestIntervalMs = 10000;
constexpr uint64_t kSecondInterval = 1000;
constexpr uint32_t kAacFrameSamples = 1024;
constexpr uint32_t kG711Rate = 8000;
// Index 11 stands for 8000 Hz in the AAC rate table, so it must stay in step with kG711Rate.
constexpr uint32_t kDefaultSampleIndex = 11;
constexpr uint32_t kLastSampleIndex = 11;
constexpr uint32_t kAacObjectLc = 2;
constexpr uint32_t kBigFrameSide = 1088;
constexpr uint32_t kNotVideoPayload = 0xF000000C;
constexpr uint32_t kBadSampleIndex = 0xF0000034;

bool IsGapMark(const uint8_t* p, uint32_t len) {
  // The length is compared first, so memcmp never reads past a shorter packet.
  return len == sizeof PLAYER_RECORD_GAP_MARK && std::memcmp(p, PLAYER_RECORD_GAP_MARK, len) == 0;
}
bool IsNalVideo(uint32_t t) { return t == PLAYER_PT_H264 || t == PLAYER_PT_H265; }
bool IsG711(uint32_t t) { return t == PLAYER_PT_G711U || t == PLAYER_PT_G711A; }

// Time in ms of sound frame n of a track at the rate: the writer puts it on its whole-frame
// grid, so no rounding adds up over a long file.
uint64_t FrameTimeMs(uint64_t n, uint32_t rate) { return n * kAacFrameSamples * 1000 / rate; }

// The host may replace the port's payload map and AAC configuration at any time; the record
// port takes a copy each round.
void RefreshStreamSettings(PLAYER_PORT_S* rec) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  RTP_PAYLOAD_MAP_S map[RTP_PAYLOAD_MAP_NUM];
  bool hasMap = Player_CopyPayloadMap(rec, map);
  uint8_t aac[3];
  {
    std::lock_guard<std::mutex> lk(rec->oPayloadMapLock);
    std::memcpy(aac, rec->aucAacConfig, sizeof aac);
  }
  // The lock of rec is already released here, so this function never holds both locks at once.
  std::lock_guard<std::mutex> lk(rp->oPayloadMapLock);
  std::memcpy(rp->aucAacConfig, aac, sizeof aac);
  if (hasMap && rp->pstPayloadMap) {
    // Keep the rate the depacketiser noted in the copy.
    uint32_t index = rp->pstPayloadMap[0].ulSampleIndex;
    std::memcpy(rp->pstPayloadMap, map, sizeof map);
    // An index given by the host wins; the noted one returns only where the host left 0.
    if (!rp->pstPayloadMap[0].ulSampleIndex) rp->pstPayloadMap[0].ulSampleIndex = index;
  }
}

void AfterSplit(PLAYER_PORT_S* rec);

// A file a sample could not go into is finished; the next one begins at a key frame.
uint32_t FinishBroken(PLAYER_PORT_S* rec) {
  uint32_t rc = Player_FinishBrokenFile(rec);
  if (rc != 0) return rc;
  AfterSplit(rec);
  rec->ulFirstFrameTime = 0;
  rec->pstRecordPort->ulWaitKeyFrame = 1;
  return 0;
}

uint32_t WriteFrame(PLAYER_PORT_S* rec, uint32_t stream, const uint8_t* data, uint32_t len, uint64_t timeMs,
                    uint32_t key) {
  MP4_ENC_FRAME_S f{stream, data, len, key, timeMs, rec->pstRecordPort->ulFrameRate.load(), 0, 0};
  // Only video frames are numbered. The count rises before the write, so a frame that fails has
  // used its number too.
  if (stream == MP4_STREAM_VIDEO) f.ullFrameNo = rec->ullVideoFrameCount++;
  if (mp4_enc_frame(rec->pMp4Ctx, &f) == 0) return 0;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: Call mp4_enc_frame Failed.", rec->ulPort);
  // A result of 0 can also mean a lost frame with the recording going on in the next file; only a
  // nonzero code ends it.
  return FinishBroken(rec);
}

uint32_t WriteVideo(PLAYER_PORT_S* rec) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  // Video times run at 90 kHz, so dividing by 90 gives ms. Times 900000 and 903600 are 10000 and
  // 10040 ms and come out as 0 and 40. A repeated 903600 skips Step and gives 41, and 907200 then
  // gives 80.
  uint64_t rtp = uint64_t(rp->ulTimeStampHigh) << 32 | rp->ulTimeStampLow;
  // A repeated or backward time follows the previous frame's, so decoding times still rise.
  uint64_t out = rec->ullVideoFrameCount == 0 || rtp > rec->ullLastRtpTime
                     ? uint64_t(rec->pcTimestampHelper->Step(rtp / 90))
                     : rec->ullLastOutTime + 1;
  // Many repeats can push the last time past the averaged one: after 50 repeats from 40 it stands
  // at 90, so a Step result of 80 is raised to 91.
  if (rec->ullVideoFrameCount && out <= rec->ullLastOutTime) out = rec->ullLastOutTime + 1;
  rec->ullLastRtpTime = rtp;
  rec->ullLastOutTime = out;
  // The clock moves on even when the type takes no pictures, because ConvertG711 stamps its sound
  // with ullLastOutTime.
  if (!Record_TypeInfo(rec->ulRecordType).bVideo) return 0;
  return WriteFrame(rec, MP4_STREAM_VIDEO, rp->pucFrame, rp->ulFrameLen, out, rp->lFrameType == 0 ? 1 : 0);
}

uint32_t WriteAac(PLAYER_PORT_S* rec) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  uint32_t index = rp->aucAacConfig[1];
  uint32_t rate = Player_AacSampleRate(index);
  if (!rate) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: Error Sample Rate Index:[%u].", rec->ulPort, index);
    return 0;
  }
  ADTS_HEADER_S adts{};
  // The frame must be longer than its header, otherwise the length passed on below would be zero
  // or wrap around.
  if (!AAC_ParseAdts(rp->pucFrame, rp->ulFrameLen, &adts) || adts.ulFrameLen <= adts.ulHeaderLen) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Record Thread: Bad ADTS Frame, Len:[%u].", rec->ulPort,
               rp->ulFrameLen);
    return 0;
  }
  // The count rises only for frames that parse, so a bad one leaves no hole in the sound times. At
  // 48000 Hz frames 1, 2 and 3 fall at 21, 42 and 64 ms.
  uint64_t timeMs = FrameTimeMs(rec->ullAacFrameCount++, rate);
  return WriteFrame(rec, MP4_STREAM_AUDIO, rp->pucFrame + adts.ulHeaderLen, adts.ulFrameLen - adts.ulHeaderLen,
                    timeMs, 1);
}

uint32_t G711Rate(PLAYER_PORT_S* rp) {
  std::lock_guard<std::mutex> lk(rp->oPayloadMapLock);
  return rp->pstPayloadMap && rp->pstPayloadMap[0].ulClockRate ? rp->pstPayloadMap[0].ulClockRate : kG711Rate;
}

void FreeAudioCodecs(PLAYER_PORT_S* rec) {
  CODE_FreeCode(&rec->stRecordAudioDecoder);
  CODE_FreeCode(&rec->stRecordAudioEncoder);
  // Clearing the flag makes the next G.711 frame build both codecs again.
  rec->bRecordAudioCodecReady = 0;
}

bool OpenG711Decoder(PLAYER_PORT_S* rec, uint32_t type) {
  CODE_FreeCode(&rec->stRecordAudioDecoder);
  uint32_t rc = CODE_CreateCode(CODE_DECODER, int32_t(type), nullptr, &rec->stRecordAudioDecoder);
  if (rc == 0) return true;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: CODE_CreateCode Payload[%u] Failed, Error:[0x%x].",
             rec->ulPort, type, rc);
  return false;
}

bool OpenAacEncoder(PLAYER_PORT_S* rec, uint32_t rate) {
  CODE_FreeCode(&rec->stRecordAudioEncoder);
  // The rate goes in after the old encoder is freed and before the new one is created, so creation
  // finds it in the handle.
  rec->stRecordAudioEncoder.lSampleRate = int32_t(rate);
  uint32_t rc = CODE_CreateCode(CODE_ENCODER, PLAYER_PT_AAC, nullptr, &rec->stRecordAudioEncoder);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: CODE_CreateCode Failed, Error:[0x%x].", rec->ulPort, rc);
    return false;
  }
  rc = CODE_SetAacDataCallBack(&rec->stRecordAudioEncoder, Player_AacWriteToMp4, rec);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: CODE_SetBbcDataCallBack Failed, Error:[0x%x].",
               rec->ulPort, rc);
    return false;
  }
  return true;
}

// G.711 becomes AAC: the encoder's frames reach Player_AacWriteToMp4.
void ConvertG711(PLAYER_PORT_S* rec) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  uint32_t type = rp->ulFramePayloadType;
  // The codecs are kept from frame to frame and rebuilt only at the first sound, after a failure
  // that freed them, or when the sound format changed.
  bool renew = !rec->bRecordAudioCodecReady || rec->ulRecAudioChanged;
  if (renew) {
    FreeAudioCodecs(rec);
    if (!OpenG711Decoder(rec, type)) return;
  }
  uint32_t rate = G711Rate(rp);
  rec->stRecordAudioDecoder.lG711SampleRate = int32_t(rate);
  CODE_FRAME_S in{rp->pucFrame, rp->ulFrameLen, 0};
  CODE_DECODED_S out{};
  uint32_t rc = CODE_Decoder(&rec->stRecordAudioDecoder, &in, 0, &out);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: CODE_Decoder Failed, Error:[0x%x].", rec->ulPort, rc);
    // This code gives up both codecs for a fresh start at the next frame; other decode errors cost
    // only the current frame.
    if (rc == PLAYER_ERR_AUDIO_DECODER_AGAIN) FreeAudioCodecs(rec);
    return;
  }
  // The encoder is opened only once a frame has decoded. A failure before this point leaves
  // bRecordAudioCodecReady at 0, so the next frame starts over.
  if (renew) {
    if (!OpenAacEncoder(rec, rate)) {
      FreeAudioCodecs(rec);
      return;
    }
    rec->bRecordAudioCodecReady = 1;
    rec->ulRecAudioChanged = 0;
  }
  CODE_PCM_S pcm{out.stSound.pucData, out.stSound.ulLen, CODE_PCM_KIND_RECORD, rate, rec->ullLastOutTime};
  // This result is not read, since the encoded frames arrive through the callback set in
  // OpenAacEncoder.
  CODE_OUTPUT_S encoded{};
  rc = CODE_Encoder(&rec->stRecordAudioEncoder, &pcm, &encoded);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "CODE_Encoder Failed, Error:[0x%x].", rc);
}

// Step 4 of a round: false when the frame waits for a key frame.
bool PassesKeyWait(PLAYER_PORT_S* rp) {
  if (!rp->ulWaitKeyFrame) return true;
  uint32_t type = rp->ulFramePayloadType;
  if (IsNalVideo(type) && rp->lFrameType != 0) return false;
  // A JPEG is a whole picture, so any one of them ends the wait.
  if (IsNalVideo(type) || type == PLAYER_PT_JPEG) {
    rp->ulWaitKeyFrame = 0;
    return true;
  }
  // Sound is held back during the wait too and cannot end it, so a new file does not begin with
  // sound ahead of its first picture.
  return false;
}

// Clears the per-file clocks, so that video, AAC and converted sound each start again from 0 in
// the new file. ullVideoFrameCount is not touched here; Player_Mp4EncInit clears it when the next
// writer opens.
void AfterSplit(PLAYER_PORT_S* rec) {
  rec->ulFirstFrameTime = rec->pstRecordPort->stVideoStream.ulPlayTime;
  rec->ullLastOutTime = 0;
  rec->ullLastRtpTime = 0;
  rec->ullAacFrameCount = 0;
  rec->bConvertedBaseSet = 0;
  rec->pcTimestampHelper->Reset();
}

// One frame of the record port: false when the thread must end.
bool RecordFrame(PLAYER_PORT_S* rec) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  if (!PassesKeyWait(rp)) return true;
  // A play time of 0 means none is known, so the last good one stays for the start time of the
  // next writer.
  if (rp->stVideoStream.ulPlayTime) rec->ulRecordPlayTime = rp->stVideoStream.ulPlayTime;
  // SEI parsing (Sei_Parse) and descrambling (Player_ScrambleWork) of H.264, JPEG and H.265
  // frames: a frame that cannot be descrambled is not written, and the file goes on at the
  // next key frame.
  uint32_t codec = rp->ulFramePayloadType;
  if (IsNalVideo(codec)) {
    Sei_Parse(rp->pucFrame, rp->ulFrameLen, codec, &rp->stSeiInfo);
    if (Player_ScrambleWork(rp) != 0) {
      rp->ulWaitKeyFrame = 1;
      return true;
    }
  }
  // The check comes before the write, so the frame that causes a split becomes the first of the
  // new file and is not lost.
  if (Player_CheckNewFile(rec)) {
    uint32_t rc = Player_CreateNewFile(rec);
    if (rc != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: Player_CreateNewFile Failed, Error:[0x%x].",
                 rec->ulPort, rc);
      return false;
    }
    AfterSplit(rec);
  }
  const RECORD_TYPE_INFO_S& info = Record_TypeInfo(rec->ulRecordType);
  if (info.enContainer == RECORD_CONTAINER_TS && !rec->bTsReady) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: Not Support TS Format, Error:[0x%x].", rec->ulPort,
               uint32_t(PLAYER_ERR_NOT_SUPPORT));
    return false;
  }
  if (!rec->pMp4Ctx) {
    uint32_t rc = Player_Mp4EncInit(rec);
    if (rc != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: Player_Mp4EncInit Failed, Error:[0x%x].", rec->ulPort,
                 rc);
      // The recording goes on: the failed call has set ulWaitKeyFrame, so opening is tried again
      // at the next key frame.
      return true;
    }
  }
  uint32_t type = rp->ulFramePayloadType, rc = 0;
  if (IsNalVideo(type) && type != rec->ulLastRecVideoType) {
    // Pictures of another codec than the file's, before a key frame of it begins a new file.
    rp->ulWaitKeyFrame = 1;
    return true;
  }
  if (IsNalVideo(type))
    rc = WriteVideo(rec);
  else if (type == PLAYER_PT_AAC && info.bAudio)
    rc = WriteAac(rec);
  else if (IsG711(type) && info.bAudio)
    ConvertG711(rec);
  else
    return true;
  // A file that could not be finished or begun ends the recording (the encoder's callback
  // cannot tell, so the file handle does).
  if (rc != 0 || rec->hMp4File < 0) return false;
  // Sound that the record type does not take has returned above, so it moves neither the first nor
  // the last time.
  if (!rec->ulFirstFrameTime) rec->ulFirstFrameTime = rp->stVideoStream.ulPlayTime;
  rec->ulLastFrameTime = rp->stVideoStream.ulPlayTime;
  return true;
}

// Every frame a packet completes, in order: false when the thread must end.
bool RecordPacket(PLAYER_PORT_S* rec, const uint8_t* data, uint32_t len) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  if (IsGapMark(data, len)) {
    // Packets are missing at the mark, and later pictures may refer to lost ones, so writing
    // resumes at a key frame.
    rp->ulWaitKeyFrame = 1;
    return true;
  }
  RefreshStreamSettings(rec);
  uint32_t rc = Player_ParseStream(rp, data, len);
  if (rc != 0) {
    // An unknown stream or a short RTP packet is skipped without a wait; other parse errors may
    // have damaged a picture.
    if (rc != PLAYER_ERR_UNKNOWN_STREAM && rc != PLAYER_ERR_RTP_SHORT) rp->ulWaitKeyFrame = 1;
    return true;
  }
  // Parsing leaves the first frame ready, and Player_TakeNextFrame returns 0 while the same packet
  // holds another.
  do {
    if (!RecordFrame(rec)) return false;
  } while (Player_TakeNextFrame(rp) == 0);
  return true;
}

}  // namespace

// Smooths uneven arrival by moving the output on by the mean of the recent intervals instead of
// the latest one. The first call returns the start value and only notes the raw time. Intervals of
// 40, 40 and 43 ms give 40, 80 and 121, the last step being 123 / 3 = 41.
int64_t CTimestampHelper::Step(uint64_t rawMs) {
  if (m_bFirst) {
    m_ullLastRaw = rawMs;
    m_bFirst = 0;
    return int64_t(m_dCurrent);
  }
  // Equal, backward and over-long steps stay out of the ring, but the time still moves on by the
  // current mean, or by 0 while the ring is empty.
  if (rawMs > m_ullLastRaw && rawMs - m_ullLastRaw <= kLongestIntervalMs) {
    uint64_t d = rawMs - m_ullLastRaw;
    std::lock_guard<std::mutex> lk(m_oRingLock);
    // Intervals below and from one second up are never averaged together. When 40 ms steps are
    // followed by one of 2000, the ring is emptied and the output moves the full 2000.
    uint32_t seconds = d >= kSecondInterval ? 1 : 0;
    if (seconds != m_bSeconds) {
      m_bSeconds = seconds;
      EmptyRing();
    }
    // The oldest interval leaves the sum before its slot is used again, so m_ullSum always matches
    // the stored entries.
    if (m_ulCount == kRingSize) {
      m_ullSum -= m_aullIntervals[m_ulRead];
      m_ulRead = (m_ulRead + 1) % kRingSize;
      m_ulCount--;
    }
    m_aullIntervals[m_ulWrite] = d;
    m_ulWrite = (m_ulWrite + 1) % kRingSize;
    m_ulCount++;
    m_ullSum += d;
  }
  m_ullLastRaw = rawMs;
  {
    std::lock_guard<std::mutex> lk(m_oRingLock);
    // The fraction is kept in m_dCurrent and cut only on return, so rounding does not add up:
    // intervals 33 and 34 give 33, then 66 from 66.5.
    m_dCurrent += m_ulCount ? double(m_ullSum) / m_ulCount : 0.0;
  }
  return int64_t(m_dCurrent);
}

// The caller holds m_oRingLock; locking it again here would hang, as std::mutex is not recursive.
void CTimestampHelper::EmptyRing() {
  m_ulCount = m_ulRead = m_ulWrite = 0;
  m_ullSum = 0;
}

void CTimestampHelper::Reset() {
  m_dCurrent = 0.0;
  m_bFirst = 1;
  m_ullLastRaw = 0;
  std::lock_guard<std::mutex> lk(m_oRingLock);
  EmptyRing();
}

uint32_t Player_PayloadToMp4Type(uint32_t payloadType, uint32_t* codec) {
  if (!codec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "In param is null");
    return PLAYER_ERR_MP4_WRITER;
  }
  if (payloadType == PLAYER_PT_H264) *codec = MP4_VIDEO_H264;
  else if (payloadType == PLAYER_PT_H265) *codec = MP4_VIDEO_H265;
  else return kNotVideoPayload;
  return 0;
}

namespace {

// Picture size and frame rate of the key frame that opens the writer: 0 or 2.
uint32_t ReadVideoParams(PLAYER_PORT_S* rec, MP4_ENC_PARAM_S* p) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  uint32_t rate = 0;
  if (rp->ulFramePayloadType == PLAYER_PT_H264) {
    if (rp->lFrameType != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Not H.264 I Frame.", rec->ulPort);
      return PLAYER_ERR_INVALID_ARG;
    }
    H264_STREAM_INFO_S info{};
    H264_ParseStreamInfo(rp->pucFrame, &info, rp->ulFrameLen);
    p->ulWidth = info.usWidth;
    p->ulHeight = info.usHeight;
    rate = info.usFrameRate;
  } else {
    H265_STREAM_INFO_S info{};
    if (!H265_ParseStreamInfo(&info, rp->pucFrame, rp->ulFrameLen)) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Not H.265 I Frame.", rec->ulPort);
      return PLAYER_ERR_INVALID_ARG;
    }
    p->ulWidth = info.ulWidth;
    p->ulHeight = info.ulHeight;
    // Both values are checked before the division, which drops the fraction: 30000 / 1001 gives
    // 29.
    if (info.ulTimeScale && info.ulUnitsInTick) rate = info.ulTimeScale / info.ulUnitsInTick;
  }
  // 1080 is not a multiple of 16, so such pictures are coded with 1088 lines. Both sides are
  // corrected, which covers upright pictures too.
  if (p->ulWidth == kBigFrameSide) p->ulWidth = 1080;
  if (p->ulHeight == kBigFrameSide) p->ulHeight = 1080;
  // A stream that names no rate keeps the earlier value, which WriteFrame hands over with each
  // frame.
  if (rate) rp->ulFrameRate = rate;
  return 0;
}

// The sound track is AAC LC: from the port's AAC configuration, else mono at the G.711 rate.
uint32_t ReadAudioParams(PLAYER_PORT_S* rec, MP4_ENC_PARAM_S* p) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  p->ulAudioCodec = MP4_AUDIO_AAC;
  p->ucAacObjectType = kAacObjectLc;
  // One lock covers the AAC configuration and the payload map, so both are read in a consistent
  // state.
  std::lock_guard<std::mutex> lk(rp->oPayloadMapLock);
  if (rp->aucAacConfig[0] == kAacObjectLc) {
    uint32_t index = rp->aucAacConfig[1];
    if (index > kLastSampleIndex) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record Thread: Error Sample Rate Index:[%u].", rec->ulPort, index);
      return kBadSampleIndex;
    }
    p->ucAacSampleIndex = uint8_t(index);
    p->ulAudioSampleRate = Player_AacSampleRate(index);
    p->ucAacChannelConfig = rp->aucAacConfig[2];
    return 0;
  }
  p->ucAacChannelConfig = 1;
  const RTP_PAYLOAD_MAP_S* map = rp->pstPayloadMap;
  // The map counts only with an index of 1 to 11 and a clock rate; index 0 means not set.
  // Otherwise index and rate both fall back together, to 11 and 8000, so they still agree.
  bool fromMap = map && map[0].ulSampleIndex && map[0].ulSampleIndex <= kLastSampleIndex && map[0].ulClockRate;
  p->ucAacSampleIndex = uint8_t(fromMap ? map[0].ulSampleIndex : kDefaultSampleIndex);
  p->ulAudioSampleRate = fromMap ? map[0].ulClockRate : kG711Rate;
  return 0;
}

}  // namespace

uint32_t Player_Mp4EncInit(PLAYER_PORT_S* rec) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  MP4_ENC_PARAM_S p{};
  uint32_t rc = Player_PayloadToMp4Type(rp->ulFramePayloadType, &p.ulVideoCodec);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Player_PayloadToMp4Type Failed, Error:[0x%x].", rec->ulPort, rc);
  // Each step runs only if the one before succeeded, so every failure ends in the same key-frame
  // wait below.
  if (rc == 0) rc = ReadVideoParams(rec, &p);
  if (rc == 0) rc = ReadAudioParams(rec, &p);
  if (rc == 0) {
    // At 1000 units a second, the ms times given to mp4_enc_frame need no conversion.
    p.ulVideoTimeScale = 1000;
    p.ulBitsPerSample = 16;
    p.ulChannels = 1;
    p.ullStartTime = rec->ulRecordPlayTime;
    rec->pMp4Ctx = mp4_enc_init(&p, rec->hMp4File);
    if (!rec->pMp4Ctx) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Call mp4_enc_init Failed.", rec->ulPort);
      rc = PLAYER_ERR_MP4_WRITER;
    }
  }
  if (rc != 0) {
    rp->ulWaitKeyFrame = 1;
    return rc;
  }
  // WriteVideo takes a count of 0 as the first frame and then accepts whatever time it carries.
  rec->ullVideoFrameCount = 0;
  return 0;
}

void Player_AacWriteToMp4(const uint8_t* data, uint32_t len, uint32_t tsLow, uint32_t tsHigh, void* user) {
  auto* rec = static_cast<PLAYER_PORT_S*>(user);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed: Invalid User Param.");
    return;
  }
  ADTS_HEADER_S adts{};
  // Sound that arrives while no writer is open is dropped, as are frames without a payload behind
  // the header.
  if (!rec->pMp4Ctx || !AAC_ParseAdts(data, len, &adts) || adts.ulFrameLen <= adts.ulHeaderLen) return;
  // The encoder counts its frames over the whole recording; each file's sound starts at 0.
  uint64_t ts = uint64_t(tsHigh) << 32 | tsLow;
  // The first frame of a file sets the base, so times 5120 and 5248 become 0 and 128. AfterSplit
  // clears the flag for the next file.
  if (!rec->bConvertedBaseSet) {
    rec->ullConvertedBase = ts;
    rec->bConvertedBaseSet = 1;
  }
  MP4_ENC_FRAME_S f{MP4_STREAM_AUDIO, data + adts.ulHeaderLen, adts.ulFrameLen - adts.ulHeaderLen, 1,
                    ts - rec->ullConvertedBase, 0, 0, 0};
  if (mp4_enc_frame(rec->pMp4Ctx, &f) == 0) return;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Call mp4_enc_frame Failed.");
  FinishBroken(rec);
}

void* __RecordThreadEntry(void* port) {
  auto* rec = static_cast<PLAYER_PORT_S*>(port);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start Thread Succeed.", rec->ulPort);
  // The flag is read once per packet, so a stop takes effect after the current packet, and packets
  // still queued are not written.
  while (rec->bRecording) {
    uint8_t* data = nullptr;
    uint32_t len = 0;
    if (QUEUE_GetPacket(&rec->stRecordQueue, &data, &len) != 0) {
      // An empty queue is polled, so an idle thread notices new data or a stop after about 40 ms.
      plat::SleepMs(kIdleSleepMs);
      continue;
    }
    if (!RecordPacket(rec, data, len)) break;
  }
  return nullptr;
}
