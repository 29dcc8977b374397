/*
 * Stores and reads the settings and state of one player port, so that an exported call mostly
 * leaves a value in the port's record and other threads act on it later. Most operations go
 * through OnPort, which finds the record and runs a small lambda on it, while WithRecord serves
 * those that run without the API lock. Fields that must change or be read together are guarded by
 * a lock in the record, such as oPlaySetLock, oPayloadMapLock or oDecoderLock. Work on state owned
 * by the decode thread is left as a request flag, which Player_ServeDecodeRequests picks up on
 * that thread. The overlay switches at the end live outside the record, in a per-port entry
 * reached through InitShowParam.
 */
#include "core/player_settings.h"

#include <algorithm>
#include <cstring>

#include "core/player_callback.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "sound/audioOptimization.h"
#include "sound/dsoundplay.h"
#include "decode/module_iva.h"
#include "display/module_infoverlay.h"

namespace {

constexpr uint32_t kRateShownAs60 = 62;
constexpr uint32_t kMapBytes = sizeof(RTP_PAYLOAD_MAP_S) * RTP_PAYLOAD_MAP_NUM;
// Fills the map slots past the caller's count. An RTP header carries a payload type of seven bits,
// 0 to 127, so 0xFF cannot equal one read from a packet.
constexpr RTP_PAYLOAD_MAP_S kUnusedEntry = {0xFF, PLAYER_PT_NONE, 0, 0};
constexpr uint32_t kOpenSoundNsLevel = 3;

// Finds the record under the port-table lock, for the operations that run without the API lock.
uint32_t WithRecord(uint32_t port, const char* func, const std::function<uint32_t(PLAYER_PORT_S*)>& fn) {
  uint32_t rc = Player_WithPortRecord(port, fn);
  // The caller passes its own name, since __func__ here would give WithRecord.
  if (rc == PLAYER_ERR_NO_PORT) PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Get Port[%03u] Failed.", port);
  return rc;
}

// Runs set on the record of an allocated port: 0, or 259.
template <class Set>
uint32_t OnPort(uint32_t port, const char* func, Set&& set) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, func);
  if (!rec) return PLAYER_ERR_NO_PORT;
  set(rec);
  // The result of set is not looked at. An operation that can fail for other reasons finds the
  // record itself and returns its own codes.
  return 0;
}

// Turns the caller's encode type into the internal payload type through one table per media kind:
// kind 0 reads the video table, other values the audio table. Type 2 is thus H264 for kind 0 and
// AAC for kind 1. Video types 0 and 1 have no codec and end in the same warning as types of 5 and
// above.
uint32_t InternalType(const PLAYER_PAYLOAD_INFO_S& e) {
  static const uint32_t kVideo[] = {PLAYER_PT_NONE, PLAYER_PT_NONE, PLAYER_PT_H264, PLAYER_PT_JPEG, PLAYER_PT_H265};
  static const uint32_t kAudio[] = {PLAYER_PT_G711U, PLAYER_PT_MP2, PLAYER_PT_AAC, PLAYER_PT_G711A, PLAYER_PT_PCM};
  uint32_t type = PLAYER_PT_NONE;
  // The bound is the length of both tables, so a new encode type needs an entry in each and a
  // larger limit here.
  if (e.ulEncodeType < 5) type = e.ulMediaKind == 0 ? kVideo[e.ulEncodeType] : kAudio[e.ulEncodeType];
  if (type == PLAYER_PT_NONE) PLAYER_LOG(PLAYER_LOG_WARNING, "Unknown Stream Type[%u].", e.ulEncodeType);
  return type;
}

// Steps forward from one slot index to another around the ring. Adding slots before subtracting
// keeps the unsigned result from wrapping: with 8 slots, from 6 to 2 gives (2 + 8 - 6) % 8 = 4. It
// needs a slot number above 0 and from below it.
uint32_t Distance(uint32_t slots, uint32_t from, uint32_t to) { return (to + slots - from) % slots; }

// Takes the packets queued before the requested write index as decoding takes them, so the
// queue's complete-frame count stays exact; never past what was written since.
void CleanPacketQueue(PLAYER_PORT_S* rec) {
  QUEUE_PACKET_BUFFER_S* q = &rec->stPacketQueue;
  // Distance divides by the slot number, so a queue without slots must leave here. The key-frame
  // wait is then not asked for either.
  if (!q->pucSlots || q->ulSlotNum == 0) return;
  uint32_t upTo = rec->ulCleanUpTo.load();
  RTP_PAYLOAD_MAP_S map[RTP_PAYLOAD_MAP_NUM];
  // Works on a copy, so the payload-map lock is not held while packets are taken.
  bool hasMap = Player_CopyPayloadMap(rec, map);
  uint32_t taken = 0;
  for (;;) {
    // Both indexes are read again each round, as taking a packet moves the read index and a writer
    // may add more meanwhile.
    uint32_t read = q->ulReadIndex.load(), write = q->ulWriteIndex.load();
    uint32_t toTarget = Distance(q->ulSlotNum, read, upTo % q->ulSlotNum);
    // Ends at the target, or when the target no longer lies between read and write because
    // decoding has already passed it. With 10 slots, read 7, write 9 and target 5, the distance to
    // the target is 8 but only 2 slots are filled, so nothing more is taken.
    if (toTarget == 0 || toTarget > Distance(q->ulSlotNum, read, write)) break;
    uint8_t* data = nullptr;
    uint32_t len = 0;
    // A failed take leaves the loop, which could otherwise spin on a read index that does not
    // move.
    if (QUEUE_GetPacketEx(q, &data, &len, hasMap ? map : nullptr, nullptr) != 0) break;
    taken++;
  }
  // Frames after the gap may refer to pictures that were just dropped, so decoding has to start
  // again at a key frame. This is set even when no packet was taken.
  rec->ulWaitKeyFrame = 1;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Packet Queue Cleaned, Packets:[%u].", rec->ulPort, taken);
}

// Sizes in MB of the memory-size table: groups 0 to 2, each kind 0 indexes 0..7 then kind 1
// indexes 0..5.
constexpr uint32_t kMemoryGroups = 3;
constexpr uint32_t kMemoryKind0 = 8;
constexpr uint32_t kMemoryPerGroup = 14;
constexpr uint32_t kMemorySizes[kMemoryGroups][kMemoryPerGroup] = {
    {8, 9, 10, 16, 30, 60, 160, 250, 25, 30, 35, 50, 100, 180},
    {10, 11, 12, 22, 41, 64, 135, 190, 30, 40, 50, 65, 103, 170},
    {9, 10, 12, 22, 42, 62, 135, 190, 29, 40, 42, 62, 120, 195},
};
static_assert(kMemoryGroups * kMemoryPerGroup == PLAYER_MEMORY_SIZE_NUM, "the table has 42 entries");

}  // namespace

// ---------------------------------------------------------------- display and picture

uint32_t Player_SetRenderScale(uint32_t port, uint32_t scale) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // The port is looked up before the scale is judged, so a bad scale on a free port gives 259.
  if (scale > PLAYER_RENDER_SCALE_MAX) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Unknown Render Scale[%u].", port, scale);
    return PLAYER_ERR_INVALID_PARAM;
  }
  std::lock_guard<std::mutex> lk(rec->oPlaySetLock);
  rec->ulRenderScale = scale;
  return 0;
}

uint32_t Player_GetRenderScale(uint32_t port, uint32_t* scale) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    std::lock_guard<std::mutex> lk(rec->oPlaySetLock);
    *scale = rec->ulRenderScale;
  });
}

uint32_t Player_SetDigitalZoom(uint32_t port, const uint32_t* rect) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    std::lock_guard<std::mutex> lk(rec->oPlaySetLock);
    if (!rect) {
      rec->ulZoomOn = 0;
      std::memset(rec->aulZoomRect, 0, sizeof rec->aulZoomRect);
      return;
    }
    for (int i = 0; i < 4; ++i) rec->aulZoomRect[i] = std::min(rect[i], PLAYER_ZOOM_FULL);
    const uint32_t* r = rec->aulZoomRect;
    // Tested on the clamped values: a rectangle of 0, 0, 12000, 10000 is stored as 0, 0, 10000,
    // 10000 and therefore counts as the whole picture, with zoom off.
    rec->ulZoomOn = !(r[0] == 0 && r[1] == 0 && r[2] == PLAYER_ZOOM_FULL && r[3] == PLAYER_ZOOM_FULL);
  });
}

uint32_t Player_SetAdjust(uint32_t port, uint32_t on, const int32_t values[PLAYER_ADJUST_VALUES]) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    rec->lContrast = values[0];
    rec->lBrightness = values[1];
    rec->lHue = values[2];
    rec->lSaturation = values[3];
    rec->lGamma = values[4];
    // The values are stored whether on is 0 or not, and the switch comes after them so that it is
    // not turned on ahead of the values it governs. Keep this order.
    rec->ulAdjustOn = on;
  });
}

// Gives the five values in the order Player_SetAdjust takes them. The switch is not reported, so
// the values alone do not tell whether the adjustment is in use.
uint32_t Player_GetAdjust(uint32_t port, int32_t values[PLAYER_ADJUST_VALUES]) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    values[0] = rec->lContrast;
    values[1] = rec->lBrightness;
    values[2] = rec->lHue;
    values[3] = rec->lSaturation;
    values[4] = rec->lGamma;
  });
}

uint32_t Player_SetDeinterlaceMode(uint32_t port, uint32_t on, uint32_t mode) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    rec->ulDeinterlaceMode = mode;
    rec->ulDeinterlaceOn = on;
  });
}

uint32_t Player_SetOSDStyle(uint32_t port, uint32_t style) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (style > PLAYER_OSD_STYLE_MAX) return PLAYER_ERR_SETTING_RANGE;
  rec->ulOsdStyle = style;
  return 0;
}

uint32_t Player_SetPicQuality(uint32_t port, uint32_t quality) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    std::lock_guard<std::mutex> lk(rec->oPlaySetLock);
    rec->ulPicQuality = quality;
  });
}

uint32_t Player_EnableDisplayTime(uint32_t port, uint32_t on) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) { rec->ulDisplayDelay = on; });
}

uint32_t Player_SetGpuDrawEnable(uint32_t port, uint32_t on) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) { rec->ulGpuDraw = on; });
}

// ---------------------------------------------------------------- decoding and streams

uint32_t Player_SetPayloadType(uint32_t port, uint32_t count, const PLAYER_PAYLOAD_INFO_S* entries) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // The new map is built completely before the port sees it, so when memory runs out the old map
  // stays in use.
  auto* map = static_cast<RTP_PAYLOAD_MAP_S*>(YWP_HeapMalloc(kMapBytes));
  if (!map) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc Failed, Size:[%u].", kMapBytes);
    return PLAYER_ERR_NO_MEMORY;
  }
  // Walks the map's slots and not the caller's entries: entries past RTP_PAYLOAD_MAP_NUM are
  // ignored and missing ones become unused slots. An entry with an unknown encode type keeps its
  // payload number, paired with PLAYER_PT_NONE.
  for (uint32_t i = 0; i < RTP_PAYLOAD_MAP_NUM; ++i)
    map[i] = i < count ? RTP_PAYLOAD_MAP_S{entries[i].ucPayload, InternalType(entries[i]), entries[i].ulClockRate, 0}
                       : kUnusedEntry;
  RTP_PAYLOAD_MAP_S* old;
  {
    // Only the pointer is exchanged under the lock, which keeps allocation and freeing out of the
    // time readers may have to wait.
    std::lock_guard<std::mutex> lk(rec->oPayloadMapLock);
    old = rec->pstPayloadMap;
    rec->pstPayloadMap = map;
  }
  // Player_CopyPayloadMap copies within the same lock, so once the swap is done it can no longer
  // reach the old map. Code that kept the bare pointer beyond the lock would be left with freed
  // memory.
  YWP_HeapFree(old);
  return 0;
}

bool Player_CopyPayloadMap(PLAYER_PORT_S* rec, RTP_PAYLOAD_MAP_S out[RTP_PAYLOAD_MAP_NUM]) {
  std::lock_guard<std::mutex> lk(rec->oPayloadMapLock);
  // out stays unwritten in this case, so the caller must not use it; CleanPacketQueue passes a
  // null map instead.
  if (!rec->pstPayloadMap) return false;
  std::memcpy(out, rec->pstPayloadMap, kMapBytes);
  return true;
}

uint32_t Player_SetAudioInfo(uint32_t port, const PLAYER_AUDIO_INFO_S* info) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    // The three AAC bytes and their flag share the payload-map lock. A reader has to hold it too,
    // or it could mix bytes of two calls.
    std::lock_guard<std::mutex> lk(rec->oPayloadMapLock);
    rec->aucAacConfig[0] = info->ucObjectType;
    rec->aucAacConfig[1] = info->ucSampleIndex;
    rec->aucAacConfig[2] = info->ucChannels;
    rec->ulAacConfigSet = 1;
  });
}

uint32_t Player_PauseLive(uint32_t port, uint32_t pause) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    rec->ulPauseLive = pause;
    // Only the value 1 pauses the detector. Other values, not just 0, count as a resume.
    if (pause == 1) {
      // Withdraws a resume that has not been served yet. Left standing, it would make
      // Player_ServeDecodeRequests reset and resume the detector in the middle of this pause.
      rec->ulStuckResumeRequest = 0;
      NET_StuckSetPaused(rec->pstStuckDetector, 1);
    } else {
      // The detector belongs to the decode thread: it is reset and resumed there.
      rec->ulStuckResumeRequest = 1;
    }
  });
}

uint32_t Player_PauseDecode(uint32_t port, uint32_t pause) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) { rec->ulPauseDecode = pause; });
}

uint32_t Player_StopDecode(uint32_t port) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) { rec->ulDecodeEnabled = 0; });
}

uint32_t Player_SetOneFrameDecodeMode(uint32_t port) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) { rec->ulOneFrameDecode = 1; });
}

uint32_t Player_SetDecodeQueueBufferNum(uint32_t port, uint32_t count) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    // A count of 4 or less leaves the earlier number standing: after 10 was set, 3 keeps 10, while
    // 40 stores 32.
    if (count > PLAYER_DECODED_NODE_MIN) rec->ulDecodedNodeNum = std::min(count, PLAYER_DECODED_NODE_MAX);
  });
}

uint32_t Player_SetCacheFrameNum(uint32_t port, uint32_t count) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // Both limits are allowed values. A count outside them is refused and the stored one kept, where
  // Player_SetDecodeQueueBufferNum would clamp a large count.
  if (count < PLAYER_CACHE_FRAME_MIN || count > PLAYER_CACHE_FRAME_MAX) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Set Invaild CacheFrameNum[%u].", port, count);
    return PLAYER_ERR_INVALID_ARG;
  }
  std::lock_guard<std::mutex> lk(rec->oPlaySetLock);
  rec->ulHopeBufferNum = count;
  return 0;
}

uint32_t Player_SetNetModOptULONG(uint32_t port, uint32_t key, uint32_t value) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  return NET_StuckSetOptULONG(rec->pstStuckDetector, key, value);
}

uint32_t Player_CleanSrcMediaDataQueue(uint32_t port) {
  return WithRecord(port, __func__, [](PLAYER_PORT_S* rec) {
    QUEUE_PACKET_BUFFER_S* q = &rec->stPacketQueue;
    std::lock_guard<std::recursive_mutex> lk(q->oWriteLock);
    if (!q->pucSlots || q->ulSlotNum == 0) return 0u;
    // The target is stored before the request flag. The decode thread clears the flag first and
    // then loads the target, so a request it sees always comes with a target at least as new.
    rec->ulCleanUpTo = q->ulWriteIndex.load();
    rec->ulCleanRequest = 1;
    return 0u;
  });
}

void Player_ServeDecodeRequests(PLAYER_PORT_S* rec) {
  // Reading and clearing the flag in one step keeps a request raised during the cleaning for the
  // next call. Several requests made before one call merge into one, which uses the latest target.
  if (rec->ulCleanRequest.exchange(0)) CleanPacketQueue(rec);
  if (rec->ulStuckResumeRequest.exchange(0)) {
    // Reset comes before resume, so the detector does not start running on what it held before the
    // pause.
    NET_StuckDetectorReset(rec->pstStuckDetector);
    NET_StuckSetPaused(rec->pstStuckDetector, 0);
  }
}

uint32_t Player_AbleGpuDecodeEx(uint32_t flag, const PLAYER_GPU_ABLE_S* state) {
  if (!state) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Param pstGpuAbleState is NULL.");
    return PLAYER_ERR_INVALID_PARAM;
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "GPU Able State, H264:[%u], H265:[%u].", state->ulH264, state->ulH265);
  (void)flag;  // decoding is always in software
  return 0;
}

uint32_t Player_PausePlay(uint32_t port, uint32_t pause) {
  // A free port still gives 259; an allocated one gets the not-supported code whatever pause says.
  if (!Player_GetPortOrLog(port, __func__)) return PLAYER_ERR_NO_PORT;
  (void)pause;
  return PLAYER_ERR_NOT_SUPPORT;
}

// ---------------------------------------------------------------- sound

// Sound opens with noise suppression at level 3; the decode thread makes the sound player.
uint32_t Player_OpenSound(uint32_t port) {
  uint32_t rc = OnPort(port, __func__, [](PLAYER_PORT_S* rec) { rec->ulSoundOpen = 1; });
  // The flag is already set when noise suppression is asked for. A failure there is returned to
  // the caller, but the port's sound stays marked as open.
  return rc ? rc : Audio_SetAoNsState(port, 0, kOpenSoundNsLevel);
}

uint32_t Player_CloseSound(uint32_t port) {
  uint32_t rc = OnPort(port, __func__, [](PLAYER_PORT_S* rec) { rec->ulSoundOpen = 0; });
  // Undoes the noise suppression of Player_OpenSound: 1 with level 0, where opening passes 0 with
  // level 3.
  return rc ? rc : Audio_SetAoNsState(port, 1, 0);
}

uint32_t Player_SetSoundVolume(uint32_t port, uint32_t volume) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    // Both fields take the clamped volume and the mute flag is left alone. After a volume set
    // while muted, unmuting therefore brings back this new value and not the one from before the
    // mute.
    uint32_t v = std::min(volume, PLAYER_VOLUME_MAX);
    rec->ulSoundVolume = v;
    rec->ulSavedVolume = v;
  });
}

uint32_t Player_GetSoundVolume(uint32_t port, uint32_t* volume) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // Held across the test and the call, so that the sound player cannot be exchanged between them
  // by code that takes this lock.
  std::lock_guard<std::mutex> lk(rec->oSoundLock);
  // A missing sound player is treated like a player without a buffer. Both fall back to the stored
  // volume with result 0, so the volume can be read before sound has started; while muted the
  // stored volume is normally 0.
  uint32_t rc = rec->pSoundPlay ? rec->pSoundPlay->GetSoundVolume(volume) : uint32_t(PLAYER_ERR_NO_SOUND_BUFFER);
  if (rc == PLAYER_ERR_NO_SOUND_BUFFER) {
    *volume = rec->ulSoundVolume;
    return 0;
  }
  if (rc != 0)
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Audio_GetSoundVolume Failed, Error:[0x%x].", port, rc);
  return rc;
}

uint32_t Player_SetSoundQuietStatus(uint32_t port, uint32_t mute) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    // Reduced to 0 or 1 so that a 2 after a 1 does not pass for a change.
    uint32_t m = mute ? 1 : 0;
    // Without this a second mute would save the 0 of the first one. With volume 120, muting saves
    // 120 and sets 0, a repeated mute does nothing, and unmuting restores 120.
    if (m == rec->ulSoundMute) return;
    rec->ulSoundMute = m;
    if (m) {
      rec->ulSavedVolume = rec->ulSoundVolume;
      rec->ulSoundVolume = 0;
    } else {
      rec->ulSoundVolume = rec->ulSavedVolume;
    }
  });
}

uint32_t Player_GetSoundQuietStatus(uint32_t port, uint32_t* mute) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) { *mute = rec->ulSoundMute; });
}

uint32_t Player_SetPlaySoundChannel(uint32_t port, uint32_t selection) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) { rec->ulSoundChannel = selection; });
}

// ---------------------------------------------------------------- queries

uint32_t Player_CurPlayTime(uint32_t port, uint32_t* time) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // Read once, so the value tested is also the value returned if the field changes meanwhile. When
  // it is 0, the caller's time is left unwritten.
  uint32_t t = rec->ulPlayTime;
  if (t == 0) return PLAYER_ERR_NO_PLAY_TIME;
  *time = t;
  return 0;
}

uint32_t Player_CurPlayTimeEx(uint32_t count, PLAYER_PLAY_TIME_S* pairs) {
  for (uint32_t i = 0; i < count; ++i) {
    PLAYER_PLAY_TIME_S* pair = &pairs[i];
    // Each pair has its own lookup under the lock, so the times are not a snapshot of one moment.
    // A play time of 0 is handed on here as it is, where Player_CurPlayTime returns an error.
    uint32_t rc = Player_WithPortRecord(pair->ulPort, [pair](PLAYER_PORT_S* rec) {
      pair->ulPlayTime = rec->ulPlayTime;
      return 0u;
    });
    if (rc != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%u] Failed.", pair->ulPort);
      return rc;
    }
  }
  return 0;
}

uint32_t Player_GetFrameRate(uint32_t port, uint32_t* rate) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    uint32_t r = rec->ulFrameRate;
    *rate = r == kRateShownAs60 ? 60 : r;
  });
}

uint32_t Player_GetBitRate(uint32_t port, uint32_t* bitsPerSecond) {
  // The statistic is in bytes, hence the factor: 250000 gives 2000000 bits per second.
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) { *bitsPerSecond = rec->stBitStat.ulRate * 8; });
}

uint32_t Player_GetLostPacketRate(uint32_t port, uint32_t* received, uint32_t* lost) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    *received = rec->stFrameStat.aulSum[NET_COUNT_FRAMES];
    *lost = rec->stFrameStat.aulSum[NET_COUNT_LOST];
  });
}

uint32_t Player_ResetLostPacketRate(uint32_t port) {
  return OnPort(port, __func__, [](PLAYER_PORT_S* rec) { NET_StatResetLost(&rec->stFrameStat); });
}

uint32_t Player_GetPictureSize(uint32_t port, uint32_t* width, uint32_t* height) {
  return OnPort(port, __func__, [&](PLAYER_PORT_S* rec) {
    // Keeps the width and height from coming from two different pictures when the size changes.
    std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
    *width = rec->stDecodedPic.ulWidth;
    *height = rec->stDecodedPic.ulHeight;
  });
}

uint32_t Player_GetEncodeType(uint32_t port, uint32_t* video, uint32_t* audio) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  uint32_t v, a;
  {
    // Both types are read under one hold of the lock, so they describe the same moment. Logging
    // and the caller's pointers are dealt with after it is released.
    std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
    v = Player_PayloadToEncodeType(uint32_t(rec->stVideoCodec.lPayloadType));
    a = Player_PayloadToEncodeType(uint32_t(rec->stAudioCodec.lPayloadType));
  }
  if (video) {
    *video = v;
    PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed, VideoEncodeType:[%u].", port, v);
  }
  if (audio) {
    *audio = a;
    PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed,AudioEncodeType:[%u].", port, a);
  }
  return 0;
}

uint32_t Player_GetPacketQueueStart(uint32_t port, uint32_t* frames, uint32_t* slotsInUse) {
  return WithRecord(port, __func__, [&](PLAYER_PORT_S* rec) {
    QUEUE_PACKET_BUFFER_S* q = &rec->stPacketQueue;
    // Code that writes packets under this lock cannot add one between the two reads, which keeps
    // the frame count and the slots in step.
    std::lock_guard<std::recursive_mutex> lk(q->oWriteLock);
    if (q->ulSlotNum == 0) return 0u;
    *frames = q->ulFrameCount;
    *slotsInUse = QUEUE_GetUsedSlots(q);
    return 0u;
  });
}

uint32_t Player_GetDecodeQueueState(uint32_t port, uint32_t* pictures) {
  return WithRecord(port, __func__, [&](PLAYER_PORT_S* rec) {
    std::lock_guard<std::recursive_mutex> lk(rec->stDecodedQueue.oLock);
    *pictures = rec->stDecodedQueue.ulFilled;
    return 0u;
  });
}

// Lays the rows of kMemorySizes one after another, so the caller's table needs room for all 42
// entries. Group 1, position 9 goes to entry 1 * 14 + 9 = 23 as kind 1, index 9 - 8 = 1, with 40
// MB.
void Player_GetTotalVirtualSize(PLAYER_MEMORY_SIZE_S table[PLAYER_MEMORY_SIZE_NUM]) {
  for (uint32_t g = 0; g < kMemoryGroups; ++g)
    for (uint32_t i = 0; i < kMemoryPerGroup; ++i)
      table[g * kMemoryPerGroup + i] = {g, i < kMemoryKind0 ? 0u : 1u, i < kMemoryKind0 ? i : i - kMemoryKind0,
                                        kMemorySizes[g][i]};
}

// ---- overlays

namespace {

// The port's switches, for an allocated port.
OSD_SHOW_PARAM_S* ShowParamOf(uint32_t port) { return Player_GetPort(port) ? InitShowParam(port) : nullptr; }

// The member pointer picks the switch, so each setter only names its field. The fields are atomic
// and take a single store, which is why no lock is used.
uint32_t SetShowValue(uint32_t port, std::atomic<uint32_t> OSD_SHOW_PARAM_S::*field, uint32_t value) {
  OSD_SHOW_PARAM_S* show = ShowParamOf(port);
  if (!show) return PLAYER_ERR_NO_PORT;
  (show->*field) = value;
  return 0;
}

}  // namespace

uint32_t Player_SetIVAEnable(uint32_t port, uint32_t enable) {
  // Looks the port up without logging, so a free port gives 259 silently. This switch sits in the
  // port record itself, unlike the other overlay settings here.
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  rec->ulIvaEnable = enable;
  return 0;
}

uint32_t Player_EnableTargetTag(uint32_t port, uint32_t person, uint32_t motor, uint32_t nonMotor) {
  OSD_SHOW_PARAM_S* show = ShowParamOf(port);
  if (!show) return PLAYER_ERR_NO_PORT;
  // These are three separate stores, so a thread drawing at that moment may see only part of the
  // change.
  show->aulTargetTag[0] = person;
  show->aulTargetTag[1] = motor;
  show->aulTargetTag[2] = nonMotor;
  return 0;
}

uint32_t Player_EnableIvaOsd(uint32_t port, uint32_t on) { return SetShowValue(port, &OSD_SHOW_PARAM_S::ulAttrText, on); }

uint32_t Player_SetIvaOsdSize(uint32_t port, uint32_t size) {
  return SetShowValue(port, &OSD_SHOW_PARAM_S::ulAttrTextSize, size);
}

uint32_t Player_SetTempeType(uint32_t port, uint32_t type) {
  return SetShowValue(port, &OSD_SHOW_PARAM_S::ulTempType, type);
}

uint32_t Player_SetThermalParam(uint32_t port, uint32_t fire, uint32_t tempDetect, uint32_t extreme,
                                uint32_t showTemp, uint32_t place) {
  // Keeps a free port from reaching the switches. Past this check the result is that of
  // SetThermalShowParam.
  if (!Player_GetPort(port)) return PLAYER_ERR_NO_PORT;
  return SetThermalShowParam(port, fire, tempDetect, extreme, showTemp, place);
}
