#include "display/player_render.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/com_report.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "decode/player_decode.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "display/module_fisheye.h"
#include "display/videodisplay.h"

namespace {

constexpr uint32_t kDefaultRate = 25;
constexpr uint32_t kDefaultInterval = 40;
constexpr uint32_t kHopeRate = 25;  // the hoped buffer count is given for 25 frames per second
constexpr uint32_t kMaxBaseMs = 60;
constexpr uint32_t kMinSpeedDisplayMs = 5;
constexpr uint32_t kCatchUpBacklogMs = 500;
constexpr uint32_t kPollMs = 5;
constexpr uint32_t kShortWaitMs = 10;
constexpr uint32_t kEmptyTakeMs = 2;
constexpr uint32_t kEmptyTakesBeforeRepeat = 10;
// Before the first picture the grey start picture is shown again about twice a second.
constexpr uint32_t kStartTakesBeforeRepeat = 250;
constexpr uint32_t kUnknownCache = 0xFFFF;
constexpr uint32_t kFluencyRefused = PLAYER_ERR_CREATE_SOCKET;  // the code hosts get for 7 and above
constexpr uint32_t kReverseHoldMax = 64;      // u-codes below it (bit 3 clear) are held back
constexpr uint32_t kReverseReleaseMin = 192;  // u-codes from it on release the held frame
constexpr uint32_t kUcodeNoReset = 0x08;
// A dewarper that keeps failing is logged about every ten seconds at 25 pictures a second.
constexpr uint32_t kFisheyeFailLogEvery = 250;

void SystemSleep(uint32_t ms) { plat::SleepMs(ms); }
std::atomic<void (*)(uint32_t)> g_paceSleep{SystemSleep};

void PaceSleep(uint32_t ms) { g_paceSleep.load()(ms); }

// Waits below 1 ms are skipped; none lasts longer than 999 ms.
void SleepBounded(int64_t wait) {
  if (wait >= 1) PaceSleep(uint32_t(std::min<int64_t>(wait, PLAYER_WAIT_MAX_MS)));
}

uint32_t RateOr25(uint32_t rate) { return rate ? rate : kDefaultRate; }

// The hoped count scaled from 25 fps to the stream's frame rate, when that is known.
uint32_t ScaledHope(uint32_t hoped, uint32_t rate) { return rate ? uint32_t(uint64_t(hoped) * rate / kHopeRate) : hoped; }

uint32_t QueuedPictures(PLAYER_PORT_S* rec) {
  std::lock_guard<std::recursive_mutex> lk(rec->stDecodedQueue.oLock);
  return rec->stDecodedQueue.ulFilled;
}

// Pictures the host takes over with the decoded-video callback are not shown.
bool DecodedVideoShown(PLAYER_PORT_S* rec) {
  std::lock_guard<std::mutex> lk(rec->stDecodeVideoCB.oLock);
  return rec->stDecodeVideoCB.ulContinue != 0;
}

bool HasOpenStream(const PLAYER_PORT_S* rec) {
  uint32_t state = rec->enState;
  return state == PORT_STATE_INPUT_STREAM || state == PORT_STATE_NET_STREAM;
}

struct FLUENCY_S {
  uint32_t ulMode;
  uint32_t ulHope;  // 0: unchanged
};
constexpr FLUENCY_S kFluency[PLAYER_FLUENCY_VALUES] = {{0, 6}, {1, 6}, {0, 6}, {3, 2}, {4, 6}, {1, 0}, {6, 6}};

// The speed factor and frame control of a speed mode (F the stream's frame rate, S the rate of
// its parameter sets); false for the modes that change nothing.
bool SpeedOf(uint32_t mode, float rate, float spsRate, float* factor, uint32_t* control) {
  *control = 1;
  switch (mode) {
    case 0: *factor = 4.0f; return true;
    case 1: *factor = 2.0f; return true;
    case 2: case 12: case 13: *factor = 1.0f; return true;
    case 3: *factor = 0.5f; return true;
    case 4: *factor = 0.25f; return true;
    case 5: *factor = 0.125f; return true;
    case 6: *factor = 0.0625f; return true;
    case 34: *factor = 0.03125f; return true;
    default: break;
  }
  *control = 4;
  switch (mode) {
    case 10: case 14: case 18: *factor = rate * 0.5f; return true;
    case 11: *factor = rate; return true;
    case 9: case 15: case 19: *factor = spsRate * 0.25f; return true;
    case 8: case 16: case 20: *factor = spsRate * 0.125f; return true;
    case 7: case 17: case 21: *factor = spsRate * 0.0625f; return true;
    case 26: case 27: case 35: *factor = spsRate * 0.03125f; return true;
    case 28: case 29: *factor = spsRate * 0.015625f; return true;
    case 30: case 31: *factor = spsRate * 0.0078125f; return true;
    case 32: case 33: *factor = spsRate * 0.00390625f; return true;
    default: return false;
  }
}

// What the render thread remembers between pictures.
struct RENDER_STATE_S {
  bool bFirstShown = true;
  bool bPictureShown = false;  // a decoded picture, not the grey start picture, is on screen
  uint64_t ullLastRender = 0;
  uint32_t ulShortWait = 0;
  uint32_t ulEmptyTakes = 0;
  DECODED_FRAME_S* pstCurrent = nullptr;  // the picture shown last (still marked shown)
  uint32_t ulScale = kUnknownCache;
  uint32_t ulZoomOn = kUnknownCache;
  uint32_t aulZoomRect[4] = {};
  uint32_t ulFisheyeFailures = 0;
};

// After a picture is on screen: pacing starts from the first one, and the host hears of it.
void NoteShown(PLAYER_PORT_S* rec, RENDER_STATE_S* st, const DECODED_FRAME_S* pic) {
  if (!pic->ulPlaceholder && !st->bPictureShown) {
    st->bPictureShown = true;
    st->ullLastRender = plat::MonoMs();
  }
  if (rec->ulFirstPicDecoded && st->bFirstShown) {
    st->bFirstShown = false;
    if (uint32_t rc = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_FIRST_SHOWN))
      PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Render Thread Warning, Send Report Failed, Error:[0x%x].",
                 rec->ulPort, rc);
  }
}

// The dewarped output as a picture of its own: Y, U and V planes with their pitches.
DECODED_FRAME_S DewarpedPicture(const ISF_WORK_OUTPUT_S& out) {
  DECODED_FRAME_S pic{};
  pic.pucPlane[0] = out.pucY;
  pic.pucPlane[1] = out.pucU;
  pic.pucPlane[2] = out.pucV;
  pic.aulPitch[0] = out.ulStride;
  pic.aulPitch[1] = out.ulUStride;
  pic.aulPitch[2] = out.ulVStride;
  pic.ulWidth = out.ulWidth;
  pic.ulHeight = out.ulHeight;
  return pic;
}

// The fisheye view: true when the picture was dealt with here (dewarped and shown, or taken by
// the decoded-video callback); false when it is to be shown as decoded.
// The dewarped and stitched views fill the window, as the mouse points the host hands over
// assume: render scale 0, no digital zoom.
void FillWindow(CBaseDisplay* display, RENDER_STATE_S* st) {
  if (st->ulScale != 0) {
    display->SetRenderScale(0);
    st->ulScale = 0;
  }
  if (st->ulZoomOn != 0) {
    int32_t none[4] = {};
    display->SetDigitalZoom(none, false);
    st->ulZoomOn = 0;
  }
}

bool ShowFisheye(PLAYER_PORT_S* rec, RENDER_STATE_S* st, DECODED_FRAME_S* pic) {
  CBaseDisplay* display = rec->hDisplayDev;
  if (!display || !FE_IsDewarping(&rec->stFishEye) || !rec->ulFirstPicDecoded || pic->ulPlaceholder) return false;
  std::lock_guard<std::recursive_mutex> work(rec->oFisheyeWorkLock);
  uint32_t rc = FE_FishEyeWork(&rec->stFishEye, pic);
  if (rc == PLAYER_ERR_FISHEYE_OFF) return false;
  if (rc != 0) {
    if (st->ulFisheyeFailures++ % kFisheyeFailLogEvery == 0)
      PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Render Thread Warning, FE_FishEyeWork Failed, Error:[0x%x].",
                 rec->ulPort, rc);
    return false;
  }
  st->ulFisheyeFailures = 0;
  DECODED_FRAME_S out = DewarpedPicture(rec->stFishEye.stOutput);
  if (rec->ulVideoCbMode == 1 && !Player_ExecuteDecodeVideoCB(&out, rec)) return true;
  FillWindow(display, st);
  PLAYER_PLAY_SET_S set = Player_ReadPlaySettings(rec);
  if (Video_DisplayPic(display, rec->ulPort, &out, set.ulPicQuality) != 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Render Thread Warning, DisplayPic Failed.", rec->ulPort);
    return true;
  }
  NoteShown(rec, st, pic);
  return true;
}

// The electronic-PTZ composite of the picture, with the picture's overlays; false when the
// view is off or not ready. The composite is shown under the PTZ lock, which a re-open takes.
bool ShowPtz(PLAYER_PORT_S* rec, RENDER_STATE_S* st, DECODED_FRAME_S* pic) {
  CBaseDisplay* display = rec->hDisplayDev;
  PTZ_INFO_S* ptz = &rec->stPtzInfo;
  if (!display || !ptz->ulDisplayMode || !pic->stDrawData.pstPtzWnd || pic->ulPlaceholder) return false;
  std::lock_guard<std::mutex> lk(ptz->oPtzLock);
  if (!ptz->ulOpen) return false;
  PTZ_PICTURE_S in{{pic->pucPlane[0], pic->pucPlane[1], pic->pucPlane[2]},
                   {pic->aulPitch[0], pic->aulPitch[1], pic->aulPitch[2]},
                   pic->ulWidth,
                   pic->ulHeight};
  if (PTZ_ImageStitchWork(ptz, pic->stDrawData.pstPtzWnd, &in, rec->ulPort)) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03d] Render Thread Warning, PTZ_ImageStitchWork Failed.", int(rec->ulPort));
    return true;
  }
  const PTZ_PICTURE_S& c = ptz->stComposite;
  DECODED_FRAME_S out{};
  for (int i = 0; i < 3; ++i) {
    out.pucPlane[i] = const_cast<uint8_t*>(c.apucPlane[i]);
    out.aulPitch[i] = c.aulStride[i];
  }
  out.ulWidth = c.ulWidth;
  out.ulHeight = c.ulHeight;
  out.stDrawData = pic->stDrawData;  // lent: the picture keeps its bundle
  std::memcpy(out.aulSideData, pic->aulSideData, sizeof out.aulSideData);
  FillWindow(display, st);
  if (Video_DisplayPic(display, rec->ulPort, &out, Player_ReadPlaySettings(rec).ulPicQuality) != 0)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03d] Render Thread Warning, Video_DisPlayPic Failed.", int(rec->ulPort));
  else
    NoteShown(rec, st, pic);
  return true;
}

void Show(PLAYER_PORT_S* rec, RENDER_STATE_S* st, DECODED_FRAME_S* pic) {
  if (ShowFisheye(rec, st, pic)) return;
  if (rec->ulVideoCbMode == 1 && !Player_ExecuteDecodeVideoCB(pic, rec)) return;
  if (ShowPtz(rec, st, pic)) return;
  CBaseDisplay* display = rec->hDisplayDev;
  if (!display) {
    PaceSleep(kEmptyTakeMs);
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Render Thread Warning, DisplayDev is Null.", rec->ulPort);
    return;
  }
  PLAYER_DRAW_INFO_S info;
  static_assert(sizeof info == sizeof rec->stAudioStream.aucDrawInfo, "the side channel fills the draw information");
  {
    std::lock_guard<std::mutex> lk(rec->oDrawInfoLock);
    std::memcpy(&info, rec->stAudioStream.aucDrawInfo, sizeof info);
  }
  display->SetDrawInfo(info);
  PLAYER_PLAY_SET_S set = Player_ReadPlaySettings(rec);
  // The grey start picture is stretched over the window whatever the scale.
  uint32_t scale = pic->ulPlaceholder ? RENDER_SCALE_STRETCH : set.ulRenderScale;
  if (scale != st->ulScale) {
    display->SetRenderScale(scale);
    st->ulScale = scale;
  }
  if (set.ulZoomOn != st->ulZoomOn || std::memcmp(set.aulZoomRect, st->aulZoomRect, sizeof st->aulZoomRect) != 0) {
    int32_t rect[4];
    for (int i = 0; i < 4; ++i) rect[i] = int32_t(std::min<uint32_t>(set.aulZoomRect[i], VIDEO_ZOOM_UNITS));
    display->SetDigitalZoom(rect, set.ulZoomOn != 0);
    st->ulZoomOn = set.ulZoomOn;
    std::memcpy(st->aulZoomRect, set.aulZoomRect, sizeof st->aulZoomRect);
  }
  if (Video_DisplayPic(display, rec->ulPort, pic, set.ulPicQuality) != 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Render Thread Warning, DisplayPic Failed.", rec->ulPort);
    return;
  }
  NoteShown(rec, st, pic);
}

void RenderStep(PLAYER_PORT_S* rec, RENDER_STATE_S* st) {
  // Until the stream's first picture is on screen there is nothing to pace: the queue is looked
  // at every few milliseconds, so the picture appears once it is decoded.
  if (st->bPictureShown) Player_WaitForRenderTime(rec, &st->ulShortWait, &st->ullLastRender);
  DECODED_BUFFER_QUEUE_S* queue = &rec->stDecodedQueue;
  // A single node is shown while the queue lock keeps the decode thread from rewriting it.
  std::unique_lock<std::recursive_mutex> single(queue->oLock, std::defer_lock);
  DECODED_FRAME_S* pic;
  {
    std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
    if (queue->ulNodeNum == 1) single.lock();
    pic = QUEUE_TakeDecodeData(queue);
  }
  // A single node that still holds the grey picture already shown has nothing new.
  if (pic && pic->ulPlaceholder && pic == st->pstCurrent) pic = nullptr;
  if (pic) {
    st->ulEmptyTakes = 0;
    st->pstCurrent = pic;
  } else {
    PaceSleep(kEmptyTakeMs);
    uint32_t repeatAfter = st->bPictureShown ? kEmptyTakesBeforeRepeat : kStartTakesBeforeRepeat;
    if (++st->ulEmptyTakes < repeatAfter) return;
    // Starved: show the last picture again and shorten the next wait.
    st->ulEmptyTakes = 0;
    if (st->bPictureShown) {
      PaceSleep(std::min(rec->ulFrameInterval.load(), kMaxBaseMs));
      st->ulShortWait = 1;
    }
    pic = st->pstCurrent;
    if (!pic) return;
  }
  Show(rec, st, pic);
}

}  // namespace

PLAYER_PLAY_SET_S Player_ReadPlaySettings(PLAYER_PORT_S* rec) {
  std::lock_guard<std::mutex> lk(rec->oPlaySetLock);
  PLAYER_PLAY_SET_S s{};
  s.ulFluency = rec->ulFluency;
  s.ulHopeBufferNum = rec->ulHopeBufferNum;
  s.ulSpeedMode = rec->ulSpeedMode;
  s.fSpeed = rec->fSpeed;
  s.ulRenderScale = rec->ulRenderScale;
  s.ulZoomOn = rec->ulZoomOn;
  std::memcpy(s.aulZoomRect, rec->aulZoomRect, sizeof s.aulZoomRect);
  s.ulPicQuality = rec->ulPicQuality;
  return s;
}

void Player_SetPaceSleep(void (*sleep)(uint32_t ms)) { g_paceSleep = sleep ? sleep : SystemSleep; }

int32_t Player_CalcAdjustTime(uint32_t target, uint32_t interval, uint32_t buffered, uint32_t rate) {
  if (rate == 0 || interval == 0) {
    interval = kDefaultInterval;
    rate = kDefaultRate;
  }
  int64_t e = (int64_t(target) - int64_t(buffered)) * interval;
  if (e != 0 && (e > -25 && e < 25)) {
    e = e > 0 ? 1 : -1;
  } else {
    e = e * rate / 25 / 25;
  }
  if (e > 0 && rate < 5) return -int32_t(interval);
  return int32_t(e);
}

int32_t Player_CalcCorrectTime(const NET_ADJUST_S* adjust, uint32_t buffered, uint32_t hoped) {
  if (hoped == 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03d] ulHopeBufNum is 0, now change to [%d].", adjust->lPort, 4);
    return 0;
  }
  int64_t high = adjust->ulMaxCacheFrameNum, most = adjust->ulMaxCorrectTime, step = adjust->ulMinCorrectTime;
  int64_t b = buffered, c;
  if (b > 2 * high) {
    c = -most;
  } else if (b > high) {
    c = -(((most - step) * (b - high)) / high + step);
  } else if (b > hoped) {
    c = -step;
  } else if (b == hoped) {
    c = 0;
  } else {
    c = step;
  }
  return int32_t(std::max(c, -most));
}

void Player_WaitForDecodeTime(PLAYER_PORT_S* rec) {
  PLAYER_PLAY_SET_S set = Player_ReadPlaySettings(rec);
  uint32_t mode = set.ulFluency;
  if (mode == PLAYER_PICTURE_NETADJUST && set.ulSpeedMode != PLAYER_SPEED_NORMAL) return;
  uint64_t now = plat::MonoMs();
  uint32_t interval = rec->ulFrameInterval, rate = rec->ulFrameRate;
  uint32_t frames = rec->stPacketQueue.ulFrameCount;
  bool netAdjust = mode == PLAYER_PICTURE_NETADJUST && rec->ulStreamKind == PLAYER_STREAM_KIND_RTP;
  uint32_t target = ScaledHope(set.ulHopeBufferNum, rate);
  if (netAdjust) {
    uint32_t hope = 0;
    NET_AdjustCycle(&rec->stNetAdjust, interval, frames, uint32_t(now - rec->ullLastDecodeTime), &hope);
    target = std::max(hope, set.ulHopeBufferNum);
  }
  if (mode == 3) target /= 2;
  if (mode == 4) target *= 20;
  uint32_t queued = QueuedPictures(rec);
  uint32_t buffered = frames + queued;
  if (mode != 1 && mode != 4 && mode != PLAYER_PICTURE_NETADJUST && frames > target &&
      uint64_t(frames - target) * interval > kCatchUpBacklogMs) {
    rec->ulCatchUp = 1;
    rec->ullLastDecodeTime = now;
    return;
  }
  rec->ulCatchUp = 0;
  if (mode != 1 && mode != 3 && mode != 4 && !netAdjust) {
    rec->ullLastDecodeTime = now;
    return;
  }
  int64_t c = netAdjust ? Player_CalcCorrectTime(&rec->stNetAdjust, buffered, target)
                        : Player_CalcAdjustTime(target, interval, buffered, rate);
  if (mode == 4) {
    c /= 20;
    if (c < -3) {
      c += 3;
    } else if (c == -2 || c == -1) {
      c = 0;
    }
  } else if (buffered > target / 2 && rec->ulPlaying && DecodedVideoShown(rec)) {
    // The pictures waiting to be shown fine-tune the wait.
    if (queued <= 1) {
      c -= 1;
    } else if (queued == 3) {
      c += 1;
    } else if (queued >= 4) {
      c += 2;
    }
  }
  int64_t elapsed = int64_t(now) - int64_t(rec->ullLastDecodeTime);
  int64_t wait = c;
  if (elapsed < 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Player_WaitForDecodeTime Warning, Used Time:[%d] < 0.", rec->ulPort,
               int32_t(elapsed));
  } else {
    wait = int64_t(double(interval) * double(set.fSpeed)) - elapsed + c;
  }
  SleepBounded(wait);
  rec->ullLastDecodeTime = plat::MonoMs();
}

void Player_WaitForRenderTime(PLAYER_PORT_S* rec, uint32_t* shortWait, uint64_t* lastRender) {
  PLAYER_PLAY_SET_S set = Player_ReadPlaySettings(rec);
  uint32_t mode = set.ulFluency;
  uint32_t queued = QueuedPictures(rec);
  uint32_t frames = rec->stPacketQueue.ulFrameCount;
  if (mode != 1 && mode != 3 && mode != 4) {
    PaceSleep(kPollMs);
    return;
  }
  if (*shortWait && mode != 4 && frames > 0) {
    *shortWait = 0;
    PaceSleep(kShortWaitMs);
    *lastRender = plat::MonoMs();
    return;
  }
  uint32_t interval = rec->ulFrameInterval, rate = rec->ulFrameRate;
  uint32_t target = ScaledHope(set.ulHopeBufferNum, rate);
  if (mode == 3) target /= 2;
  uint64_t now = plat::MonoMs();
  int64_t elapsed = int64_t(now) - int64_t(*lastRender);
  if (elapsed < 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Render Thread Warning, Used Time:[%d] < 0.", rec->ulPort,
               int32_t(elapsed));
    *lastRender = now;
    return;
  }
  int64_t base = std::min(interval, kMaxBaseMs);
  if (HasOpenStream(rec) && set.ulSpeedMode >= 3 && set.ulSpeedMode <= 6) {
    base = std::max<int64_t>(int64_t(double(set.fSpeed) * 1000.0 / RateOr25(rate)), kMinSpeedDisplayMs);
  } else if (HasOpenStream(rec)) {
    // Fewer pictures waiting than hoped stretch the display a little, more shorten it.
    if (frames + queued < set.ulHopeBufferNum || queued <= 1) {
      base += 1;
    } else if (queued == 2) {
      base -= 1;
    } else if (queued == 3) {
      base -= 2;
    } else {
      base -= 3;
    }
  }
  int64_t wait = base - elapsed;
  if (mode == 4) {
    int32_t adjust = Player_CalcAdjustTime(target, interval, frames + queued, rate);
    wait += adjust < 0 ? -2 : adjust;
  } else if (queued == 0) {
    wait += kShortWaitMs;
  }
  SleepBounded(wait);
  *lastRender = plat::MonoMs();
}

uint32_t Player_SetPictureFluency(uint32_t port, uint32_t value) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (value >= PLAYER_FLUENCY_VALUES) return kFluencyRefused;
  std::lock_guard<std::mutex> lk(rec->oPlaySetLock);
  rec->ulFluency = kFluency[value].ulMode;
  if (kFluency[value].ulHope) rec->ulHopeBufferNum = kFluency[value].ulHope;
  return 0;
}

uint32_t Player_SpeedPlay(uint32_t port, uint32_t mode) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!HasOpenStream(rec)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, This Port Not support Speed Play, Error:[0x%x].", port,
               uint32_t(PLAYER_ERR_NOT_SUPPORT));
    return PLAYER_ERR_NOT_SUPPORT;
  }
  if (mode == 25) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, PlaySpeed:[%u] not Support", port, mode);
    return PLAYER_ERR_NOT_SUPPORT;
  }
  if (mode > 35) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, PlaySpeed:[%u] unknown", port, mode);
    return PLAYER_ERR_INVALID_ARG;
  }
  // A rate not known yet counts as 25, so key-frame-only fast play stays paced.
  float rate = float(RateOr25(rec->ulFrameRate));
  float spsRate = float(RateOr25(rec->ulRateFromSps ? rec->ulFrameRate.load() : 0));
  float factor = 1.0f;
  uint32_t control = 1;
  if (!SpeedOf(mode, rate, spsRate, &factor, &control)) {
    PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] PlaySpeed:[%u]", port, mode);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lk(rec->oPlaySetLock);
    rec->fSpeed = factor;
    rec->ulFrameControl = control;
    rec->ulSpeedMode = mode;
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Set Succeed, FrameCtrl:[%u] FilePlaySpeed:[%f]", control, double(factor));
  return 0;
}

uint32_t Player_SetNetAdjustParam(uint32_t port, uint32_t key, uint32_t value) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  uint32_t mode = Player_ReadPlaySettings(rec).ulFluency;
  if (mode != PLAYER_PICTURE_NETADJUST) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] PicFluncy[%u]!=PLAYER_PICTURE_NETADJUST[%u].", port, mode,
               PLAYER_PICTURE_NETADJUST);
    return 1;
  }
  return NET_AdjustSetParam(&rec->stNetAdjust, key, value);
}

uint32_t Player_SetTempWH(uint32_t port, int32_t width, int32_t height) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!rec->hDisplayDev) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Empty hDisplayDev.", port);
    return 1;
  }
  rec->hDisplayDev->SetTempWH(width, height);
  rec->lTempWidth = width;
  rec->lTempHeight = height;
  return 0;
}

uint32_t Player_StartPlay(uint32_t port, ZQHWND wnd) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (rec->ulPlaying) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Failed, Playing Now.", port);
    return 0;
  }
  CBaseDisplay* display = Video_CreateDisplayDec(wnd);
  if (!display) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Video_CreateDisplayDec Failed.", port);
    return PLAYER_ERR_CREATE_DISPLAY;
  }
  Player_RegisterDrawForwarder(rec, display);
  // A picture queue left by an earlier play stays: the decode thread may still be writing into
  // it, so it is made only when the port has none (it goes with the stream or the port).
  bool madeQueue = false;
  if (!rec->stDecodedQueue.pstRead) {
    uint32_t rc = QUEUE_InitDecodedBufferQueue(&rec->stDecodedQueue, rec->ulDecodedNodeNum);
    if (rc != 0) {
      Video_DestroyDisplayDec(&display);
      return rc;
    }
    madeQueue = true;
  }
  rec->hWnd = reinterpret_cast<uintptr_t>(wnd);
  rec->hDisplayDev = display;
  rec->ulPlaying = 1;
  rec->ulThreadsEnded &= ~PLAYER_THREAD_RENDER;
  if (ZOKA_SDK_thr_create(__RenderThreadEntry, rec, &rec->hRenderThread) != 0) {
    rec->ulPlaying = 0;
    rec->hDisplayDev = nullptr;
    rec->hWnd = 0;
    Video_DestroyDisplayDec(&display);
    if (madeQueue) QUEUE_FreeDecodedBufferQueue(&rec->stDecodedQueue);
    return PLAYER_ERR_THREAD;
  }
  return 0;
}

uint32_t Player_StopPlay(uint32_t port) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  rec->ulPlaying = 0;
  // Never on the render thread itself: a stop asked from its callbacks is deferred until the
  // thread has left its loop (Player_DeferStop).
  if (ZOKA_SDK_thr_join(&rec->hRenderThread) != 0) return PLAYER_ERR_THREAD;
  Video_DestroyDisplayDec(&rec->hDisplayDev);
  rec->hWnd = 0;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed.", port);
  return 0;
}

void* __RenderThreadEntry(void* port) {
  auto* rec = static_cast<PLAYER_PORT_S*>(port);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start __RenderThreadEntry Thread Succeed.", rec->ulPort);
  RENDER_STATE_S st;
  st.ullLastRender = plat::MonoMs();
  while (rec->ulPlaying) RenderStep(rec, &st);
  Player_ThreadEnding(rec, PLAYER_THREAD_RENDER);
  return nullptr;
}

// ---------------------------------------------------------------- reverse play

uint32_t Player_SetReverseFlag(uint32_t port, uint32_t flag) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%u] fail", port);
    return PLAYER_ERR_NO_PORT;
  }
  if (flag == 1) {
    for (PLAYER_REVERSE_FRAME_S* cache : {&rec->stReverseA, &rec->stReverseB}) {
      if (cache->pucBuf) continue;
      cache->pucBuf = static_cast<uint8_t*>(YWP_HeapMalloc(PLAYER_REVERSE_CACHE_SIZE));
      if (!cache->pucBuf) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%3u] Failed,Malloc(size:%u) Failed", port, PLAYER_REVERSE_CACHE_SIZE);
        return PLAYER_ERR_BIG_MALLOC;
      }
    }
  }
  rec->ulReverse = flag;
  if (flag != rec->ulLastReverse) {
    rec->ulReverseChanged = 1;
    rec->ulLastReverse = flag;
  }
  return 0;
}

namespace {

// The current frame (from its start offset) into a cache; false when it does not fit.
bool CacheFrame(PLAYER_PORT_S* rec, PLAYER_REVERSE_FRAME_S* cache) {
  if (!cache->pucBuf || !rec->pucFrame) return false;
  if (rec->ulFrameLen > PLAYER_REVERSE_CACHE_SIZE) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Reverse Frame Too Big:[%u].", rec->ulPort, rec->ulFrameLen);
    return false;
  }
  std::memcpy(cache->pucBuf, rec->pucFrame, rec->ulFrameLen);
  cache->ulLen = rec->ulFrameLen;
  cache->ulStartOffset = std::min(rec->ulFrameStartOffset, rec->ulFrameLen);
  cache->ulPayloadType = rec->ulFramePayloadType;
  cache->lFrameType = rec->lFrameType;
  cache->ulTimeStampLow = rec->ulTimeStampLow;
  cache->ulTimeStampHigh = rec->ulTimeStampHigh;
  return true;
}

void FeedCache(const PLAYER_REVERSE_FRAME_S& cache, uint32_t reset, PLAYER_REVERSE_INPUT_S* input) {
  *input = PLAYER_REVERSE_INPUT_S{cache.pucBuf + cache.ulStartOffset, cache.ulLen - cache.ulStartOffset,
                                  cache.lFrameType, reset};
}

}  // namespace

uint32_t Player_CacheReverse(PLAYER_PORT_S* rec, uint32_t ucodeSet, uint32_t ucode) {
  if (!ucodeSet) return 0;
  // A frame that does not fit its cache is decoded in stream order instead of being lost.
  if (ucode < kReverseHoldMax && !(ucode & kUcodeNoReset))
    return CacheFrame(rec, &rec->stReverseA) ? PLAYER_ERR_INNER_REVERSE_CACHED : 0;
  if (ucode >= kReverseReleaseMin) CacheFrame(rec, &rec->stReverseB);
  return 0;
}

void Player_ReverseDecodeInput(PLAYER_PORT_S* rec, uint32_t ucode, PLAYER_REVERSE_INPUT_S* input) {
  if (rec->ulReverseStep) {
    rec->ulReverseStep = 0;
    FeedCache(rec->stReverseB, 0, input);
    return;
  }
  if (ucode >= kReverseReleaseMin && rec->stReverseA.ulLen > 0) {
    rec->ulReverseStep = 1;
    FeedCache(rec->stReverseA, 1, input);
    return;
  }
  uint32_t offset = std::min(rec->ulFrameStartOffset, rec->ulFrameLen);
  *input = PLAYER_REVERSE_INPUT_S{rec->pucFrame + offset, rec->ulFrameLen - offset, rec->lFrameType,
                                  (ucode & kUcodeNoReset) ? 0u : 1u};
}

void Player_FreeReverseCaches(PLAYER_PORT_S* rec) {
  for (PLAYER_REVERSE_FRAME_S* cache : {&rec->stReverseA, &rec->stReverseB}) {
    YWP_HeapFree(cache->pucBuf);
    *cache = PLAYER_REVERSE_FRAME_S{};
  }
}
