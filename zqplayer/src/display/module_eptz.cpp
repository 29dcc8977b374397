/*
 * Runs five movable views into one picture and builds a composite of the picture with the views
 * enlarged along its right and bottom edges. Views are placed by analytics targets in
 * PTZ_AutoRefreshInfo or by the mouse, whose handlers merely record events for PTZ_ParseMouseEven
 * to apply at the next picture. PTZ_ImageStitchWork then crops, scales on five worker threads,
 * assembles the result and ages the views. A port needs PTZ_Init_RJ_5ePTZ before stitching.
 * oPtzLock guards set-up and settings, oMouseLock the recorded events.
 */
#include "display/module_eptz.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/player_log.h"
#include "core/player_manager.h"
#include "display/module_draw.h"
#include "display/module_iva_draw.h"
#include "display/scale_convert.h"

namespace {

// Positions are in 1/10000 of the picture for source rectangles and of the composite for tiles and
// mouse points, so they survive a change of picture size.
constexpr int32_t kUnits = 10000;
constexpr int32_t kMinSide = 1750;
// A followed target may differ from its view's side by this much before the view is resized, which
// stops the zoom from flickering.
constexpr int32_t kSideGap = 500;
// A tile's side in composite units: half the picture is a third of a composite 3/2 as large.
constexpr int32_t kTileDragUnits = 3333;
constexpr uint32_t kNoFollowColour = 6;
constexpr uint32_t kDefaultKeepAliveMs = 2000, kDefaultFrameRate = 25, kStartKeepAlive = 125;
constexpr ZQCOLORREF kOverPictureColour = 0x0000FF;

struct DEFAULT_WND_S {
  PTZ_RECT_S stSrc, stTile;
  ZQCOLORREF ulColour;
};

// The tiles run down the right column and then leftwards along the bottom. The stitcher's
// constructor lists its pixel positions in the same order, and the two must stay in step or
// outlines and mouse hits would belong to another view.
const DEFAULT_WND_S kDefaults[PTZ_WND_NUM] = {
    {{3333, 55, 6665, 3277}, {6666, 0, 9999, 3333}, 0x0080FF},
    {{854, 3388, 4186, 6610}, {6666, 3333, 9999, 6666}, 0x00FFFF},
    {{5812, 3388, 9144, 6610}, {6666, 6666, 9999, 9999}, 0xFFFF00},
    {{854, 6722, 4186, 9944}, {3333, 6666, 6666, 9999}, 0xFF00C8},
    {{5812, 6722, 9144, 9944}, {0, 6666, 3333, 9999}, 0x2A2A80},
};

// ---- signed geometry, clamped when stored

struct SPAN_S {
  int32_t lA, lB;  // a <= b
};

// Moved inside 0..10000 without changing its size; a span over 10000 becomes all of it.
SPAN_S Inside(SPAN_S s) {
  // The length is kept by shifting: -200..3300 becomes 0..3500, and 8000..11500 becomes
  // 6500..10000.
  if (s.lB - s.lA >= kUnits) return {0, kUnits};
  if (s.lA < 0) return {0, s.lB - s.lA};
  if (s.lB > kUnits) return {kUnits - (s.lB - s.lA), kUnits};
  return s;
}

void Store(PTZ_RECT_S* r, SPAN_S x, SPAN_S y) {
  auto u16 = [](int32_t v) { return uint16_t(std::clamp(v, 0, kUnits)); };
  *r = PTZ_RECT_S{u16(x.lA), u16(y.lA), u16(x.lB), u16(y.lB)};
}

uint32_t KeepAliveCount(uint32_t ms, uint32_t frameRate) {
  // Turns a time into a number of pictures: 2000 ms at 25 per second is 50. An unknown rate of 0
  // counts as 25, and a very short time can give 0, which expires at the next refresh.
  uint64_t n = uint64_t(frameRate ? frameRate : kDefaultFrameRate) * ms / 1000;
  return uint32_t(std::min<uint64_t>(n, UINT32_MAX));
}

// A mouse point packs x into the low 16 bits and y into the high 16.
int32_t PointX(uint32_t p) { return int32_t(p & 0xFFFF); }
int32_t PointY(uint32_t p) { return int32_t(p >> 16); }

// The centre moves by the mean step of the kept samples, toward the new one.
uint16_t Smooth(uint16_t* samples, uint32_t count, uint16_t centre, uint16_t sample) {
  // Until the history is full the centre jumps straight to the sample, so a view lands on a new
  // target at once.
  if (count < PTZ_SMOOTH_SAMPLES) {
    samples[count] = sample;
    return sample;
  }
  int32_t sum = 0;
  // The step is the mean distance between neighbouring old samples; the new one decides only the
  // direction, by comparison with the oldest. If the old samples are 100 apart and the new one is
  // not below the oldest, the centre moves up by 100. The new sample's own distance counts from
  // the next call on.
  for (uint32_t k = 0; k + 1 < PTZ_SMOOTH_SAMPLES; ++k) sum += std::abs(int32_t(samples[k + 1]) - samples[k]);
  int32_t step = sum / int32_t(PTZ_SMOOTH_SAMPLES - 1);
  int32_t next = sample >= samples[0] ? centre + step : centre - step;
  std::memmove(samples, samples + 1, (PTZ_SMOOTH_SAMPLES - 1) * sizeof *samples);
  samples[PTZ_SMOOTH_SAMPLES - 1] = sample;
  return uint16_t(std::clamp(next, 0, kUnits));
}

void Release(PTZ_WND_S* w, uint32_t k) {
  // Dropping the samples makes the next target start a fresh history. The source rectangle is left
  // alone, so the caller has to settle it before releasing.
  w->ulSamples = 0;
  w->lTargetId = -1;
  w->ulState = PTZ_WND_FREE;
  w->ulDrawSrc = w->ulDrawTile = 0;
  w->ulColour = kDefaults[k].ulColour;
}

// ---- target assignment

struct CANDIDATE_S {
  int64_t llDistance;
  uint32_t ulTarget;  // index into the picture's targets
};

// One round per window or target to give out; a round that finds no window with candidates
// ends the assignment.
void AssignTargets(std::vector<CANDIDATE_S> lists[PTZ_WND_NUM], uint32_t rounds, int32_t given[PTZ_WND_NUM]) {
  // Sorting puts the nearest target in front; a stable sort keeps the analytics order for equal
  // distances.
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k)
    std::stable_sort(lists[k].begin(), lists[k].end(),
                     [](const CANDIDATE_S& a, const CANDIDATE_S& b) { return a.llDistance < b.llDistance; });
  for (uint32_t round = 0; round < rounds; ++round) {
    uint32_t first = 0;
    while (first < PTZ_WND_NUM && lists[first].empty()) ++first;
    if (first == PTZ_WND_NUM) return;
    // The first window with candidates names its nearest target, and other windows with that
    // target in front compete for it; on a tie the lower index wins. If window 0 has targets A at
    // 100 and B at 400 and window 1 has A at 50, window 1 takes A, window 0 drops it, and the next
    // round gives window 0 B.
    uint32_t target = lists[first].front().ulTarget, winner = first;
    for (uint32_t k = first + 1; k < PTZ_WND_NUM; ++k)
      if (!lists[k].empty() && lists[k].front().ulTarget == target &&
          lists[k].front().llDistance < lists[winner].front().llDistance)
        winner = k;
    for (uint32_t k = first; k < PTZ_WND_NUM; ++k)
      if (k != winner && !lists[k].empty() && lists[k].front().ulTarget == target) lists[k].erase(lists[k].begin());
    // An emptied list takes the winner out of later rounds.
    lists[winner].clear();
    given[winner] = int32_t(target);
  }
}

// ---- the stitcher

class RJ_5ePTZ {
 public:
  // Owns five threads and the buffers they use. The calls go in pairs: Process hands over a
  // picture, Result waits for its tiles and returns the composite.
  RJ_5ePTZ(uint32_t w, uint32_t h);
  ~RJ_5ePTZ();
  RJ_5ePTZ(const RJ_5ePTZ&) = delete;
  RJ_5ePTZ& operator=(const RJ_5ePTZ&) = delete;
  uint32_t Process(const PTZ_PICTURE_S* picture, const ZQRECT rects[PTZ_WND_NUM]);
  uint32_t Result(PTZ_PICTURE_S* out);
  bool Ok() const { return m_bOk; }

 private:
  // One view's work: the tightly packed crop that Process fills, the tile its worker writes, and
  // the tile's corner in the composite. The buffers need no lock of their own, because the job
  // counter says whose turn it is.
  struct TILE_S {
    std::vector<uint8_t> crop[3], tile[3];
    int32_t cropW = 0, cropH = 0;
    int32_t posX = 0, posY = 0;
    std::thread worker;
  };
  void Work(uint32_t k);
  void Scale(TILE_S* t);
  void Place(const TILE_S& t);

  uint32_t m_ulW, m_ulH;          // the picture
  uint32_t m_ulCompW, m_ulCompH;  // the composite, 3/2 of it
  int32_t m_lTileW, m_lTileH;
  std::vector<uint8_t> m_oPlane[3];
  TILE_S m_astTile[PTZ_WND_NUM];
  std::mutex m_oLock;  // the composite
  // Workers take a job when the generation moves on and count themselves out when done.
  std::mutex m_oJobLock;
  // Workers sleep on the first condition until a job comes, and Result sleeps on the second until
  // the last worker is done.
  std::condition_variable m_oJobCv, m_oDoneCv;
  uint64_t m_ullGeneration = 0;
  uint32_t m_ulPending = 0;
  bool m_bStop = false;
  bool m_bOk = false;
};

// Chroma planes have half the sides, rounded up so that an odd last column or row has its sample:
// 5 gives 3.
int32_t Half(int32_t v) { return (v + 1) / 2; }

RJ_5ePTZ::RJ_5ePTZ(uint32_t w, uint32_t h)
    : m_ulW(w), m_ulH(h), m_ulCompW(w * 3 / 2), m_ulCompH(h * 3 / 2), m_lTileW(int32_t(w / 2)), m_lTileH(int32_t(h / 2)) {
  // Chroma rounds up, so odd composite sides still have their last column and row.
  m_oPlane[0].assign(size_t(m_ulCompW) * m_ulCompH, 16);
  // Luma 16 with chroma 128 is black in video range, so areas not yet written show black.
  for (int p = 1; p < 3; ++p) m_oPlane[p].assign(size_t(Half(int32_t(m_ulCompW))) * Half(int32_t(m_ulCompH)), 128);
  // For 1920 x 1080 the composite is 2880 x 1620 and a tile 960 x 540; the corners are (1920,0),
  // (1920,540), (1920,1080), (960,1080) and (0,1080).
  const int32_t pos[PTZ_WND_NUM][2] = {{int32_t(w), 0}, {int32_t(w), int32_t(h / 2)}, {int32_t(w), int32_t(h)},
                                       {int32_t(w / 2), int32_t(h)}, {0, int32_t(h)}};
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    TILE_S& t = m_astTile[k];
    t.posX = pos[k][0];
    t.posY = pos[k][1];
    t.tile[0].assign(size_t(m_lTileW) * m_lTileH, 0);
    for (int p = 1; p < 3; ++p) t.tile[p].assign(size_t(Half(m_lTileW)) * Half(m_lTileH), 128);
  }
  // The threads start last, when the buffers and sizes they use are in place.
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) m_astTile[k].worker = std::thread(&RJ_5ePTZ::Work, this, k);
  m_bOk = true;
}

RJ_5ePTZ::~RJ_5ePTZ() {
  {
    // Setting the flag under the lock keeps a worker from missing it between testing its condition
    // and going to sleep. The joins must finish before the buffers go. A stopped worker no longer
    // counts itself out, so no thread may be waiting in Result by now.
    std::lock_guard<std::mutex> lk(m_oJobLock);
    m_bStop = true;
  }
  m_oJobCv.notify_all();
  for (TILE_S& t : m_astTile)
    if (t.worker.joinable()) t.worker.join();
}

void RJ_5ePTZ::Work(uint32_t k) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(m_oJobLock);
      // Comparing generations instead of a plain flag lets each worker take a job exactly once and
      // also covers spurious wake-ups. No generation is skipped, since Process refuses a job while
      // one is pending.
      m_oJobCv.wait(lk, [&] { return m_bStop || m_ullGeneration != seen; });
      if (m_bStop) return;
      seen = m_ullGeneration;
    }
    // Scaling runs outside the lock, so the five tiles are made in parallel.
    Scale(&m_astTile[k]);
    std::lock_guard<std::mutex> lk(m_oJobLock);
    if (--m_ulPending == 0) m_oDoneCv.notify_all();
  }
}

void RJ_5ePTZ::Scale(TILE_S* t) {
  // The scaler is local to the call, so the workers share no scaling state.
  CScaleConvertUtil scaler;
  for (int p = 0; p < 3; ++p) {
    int32_t sw = p ? Half(t->cropW) : t->cropW, sh = p ? Half(t->cropH) : t->cropH;
    int32_t dw = p ? Half(m_lTileW) : m_lTileW, dh = p ? Half(m_lTileH) : m_lTileH;
    IMAGE_PLANE_S src{t->crop[p].data(), sw, sh, sw};
    IMAGE_PLANE_S dst{t->tile[p].data(), dw, dh, dw};
    scaler.convert(SCALE_ALGORITHM_NEAREST, &dst, &src);
  }
}

void CopyRows(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t width, size_t rows) {
  for (size_t y = 0; y < rows; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, width);
}

uint32_t RJ_5ePTZ::Process(const PTZ_PICTURE_S* pic, const ZQRECT rects[PTZ_WND_NUM]) {
  auto w = int32_t(m_ulW), h = int32_t(m_ulH);
  // The planes were sized for one picture size, so another size is refused with 2, as is a
  // rectangle that is empty or leaves the picture. Nothing has been changed at that point.
  if (pic->ulWidth != m_ulW || pic->ulHeight != m_ulH) return 2;
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    const ZQRECT& r = rects[k];
    if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h || r.left >= r.right || r.top >= r.bottom) return 2;
  }
  {
    std::lock_guard<std::mutex> lk(m_oJobLock);
    // The crops of an unfinished job are still being read, so 1 reports busy instead of
    // overwriting them. The lock is let go before the copying, which is why one stitcher takes
    // calls from one thread at a time.
    if (m_ulPending) return 1;
  }
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    TILE_S& t = m_astTile[k];
    const ZQRECT& r = rects[k];
    t.cropW = r.right - r.left;
    t.cropH = r.bottom - r.top;
    for (int p = 0; p < 3; ++p) {
      // Chroma starts at half the offset, which is exact because PTZ_ImageStitch passes even
      // edges: left 200 and width 640 give chroma from 100, 320 wide.
      int32_t x = p ? r.left / 2 : r.left, y = p ? r.top / 2 : r.top;
      int32_t cw = p ? Half(t.cropW) : t.cropW, ch = p ? Half(t.cropH) : t.cropH;
      t.crop[p].resize(size_t(cw) * ch);
      CopyRows(t.crop[p].data(), size_t(cw), pic->apucPlane[p] + size_t(y) * pic->aulStride[p] + x, pic->aulStride[p],
               size_t(cw), size_t(ch));
    }
  }
  {
    std::lock_guard<std::mutex> lk(m_oJobLock);
    // The count and the generation change together under the lock, so a worker that sees the new
    // job also finds itself counted.
    m_ulPending = PTZ_WND_NUM;
    ++m_ullGeneration;
  }
  m_oJobCv.notify_all();
  std::lock_guard<std::mutex> lk(m_oLock);
  size_t cw = size_t(Half(int32_t(m_ulCompW)));
  // The picture fills the top left two thirds of the composite. The workers touch only crops and
  // tiles, so this copy can run beside them, and the caller may reuse the picture once Process
  // returns.
  CopyRows(m_oPlane[0].data(), m_ulCompW, pic->apucPlane[0], pic->aulStride[0], size_t(w), size_t(h));
  for (int p = 1; p < 3; ++p)
    CopyRows(m_oPlane[p].data(), cw, pic->apucPlane[p], pic->aulStride[p], size_t(Half(w)), size_t(Half(h)));
  return 0;
}

void RJ_5ePTZ::Place(const TILE_S& t) {
  size_t cw = size_t(Half(int32_t(m_ulCompW)));
  CopyRows(m_oPlane[0].data() + size_t(t.posY) * m_ulCompW + t.posX, m_ulCompW, t.tile[0].data(), size_t(m_lTileW),
           size_t(m_lTileW), size_t(m_lTileH));
  for (int p = 1; p < 3; ++p) {
    size_t x = size_t(t.posX / 2), y = size_t(t.posY / 2);
    // Caps the copy at what remains of the plane, so a rounded-up chroma size cannot spill into
    // the next row or past the end.
    size_t width = std::min(size_t(Half(m_lTileW)), cw - x);
    size_t rows = std::min(size_t(Half(m_lTileH)), size_t(Half(int32_t(m_ulCompH))) - y);
    CopyRows(m_oPlane[p].data() + y * cw + x, cw, t.tile[p].data(), size_t(Half(m_lTileW)), width, rows);
  }
}

uint32_t RJ_5ePTZ::Result(PTZ_PICTURE_S* out) {
  {
    std::unique_lock<std::mutex> lk(m_oJobLock);
    // With no job pending this returns at once. The job lock is released before the composite lock
    // is taken, so the two are not held together here.
    m_oDoneCv.wait(lk, [&] { return m_ulPending == 0; });
  }
  std::lock_guard<std::mutex> lk(m_oLock);
  // The tiles are laid in after the wait, when no worker is writing them. The result points into
  // the stitcher's own planes: the next Process overwrites them and closing frees them, so they
  // must be used or copied before either.
  for (const TILE_S& t : m_astTile) Place(t);
  auto cw = uint32_t(Half(int32_t(m_ulCompW)));
  *out = PTZ_PICTURE_S{{m_oPlane[0].data(), m_oPlane[1].data(), m_oPlane[2].data()}, {m_ulCompW, cw, cw}, m_ulCompW, m_ulCompH};
  return 0;
}

// The stitchers of the ports.
std::mutex g_oMapLock;
std::map<uint32_t, std::unique_ptr<RJ_5ePTZ>> g_oStitchers;

RJ_5ePTZ* FindStitcher(uint32_t port) {
  // The lock covers the lookup alone. The returned pointer is good until the port's stitcher is
  // closed, so closing and stitching must not overlap.
  std::lock_guard<std::mutex> lk(g_oMapLock);
  auto it = g_oStitchers.find(port);
  return it == g_oStitchers.end() ? nullptr : it->second.get();
}

uint32_t OpenStitcher(uint32_t port, uint32_t w, uint32_t h) {
  if (!w || !h || FindStitcher(port)) return 2;
  // Built before the map lock is taken, so starting the threads does not hold up other ports.
  auto s = std::make_unique<RJ_5ePTZ>(w, h);
  if (!s->Ok()) return 3;
  std::lock_guard<std::mutex> lk(g_oMapLock);
  g_oStitchers[port] = std::move(s);
  return 0;
}

uint32_t CloseStitcher(uint32_t port) {
  // Declared outside the locked block, so the stitcher is destroyed, and its threads joined, after
  // the map is free again.
  std::unique_ptr<RJ_5ePTZ> gone;
  {
    std::lock_guard<std::mutex> lk(g_oMapLock);
    auto it = g_oStitchers.find(port);
    if (it == g_oStitchers.end()) return 2;
    gone = std::move(it->second);
    g_oStitchers.erase(it);
  }
  return 0;  // the workers are joined as the stitcher goes
}

void CloseLocked(uint32_t port, PTZ_INFO_S* info) {
  if (uint32_t rc = CloseStitcher(port)) PLAYER_LOG(PLAYER_LOG_ERROR, "Warning: PTZ_Close_RJ_5ePTZ Failed, Error[0x%x].", rc);
  // The caller holds oPtzLock. The composite is cleared with the flag because its plane pointers
  // died with the stitcher.
  info->ulOpen = 0;
  info->stComposite = PTZ_PICTURE_S{};
}

// A setting of the port's PTZ record, under the PTZ lock.
template <class Op>
uint32_t WithPtzInfo(uint32_t port, Op&& op) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port[%03u] Failed.", port);
    return PLAYER_ERR_NO_PORT;
  }
  std::lock_guard<std::mutex> lk(rec->stPtzInfo.oPtzLock);
  // The operation runs under the lock, so it must not call anything that takes oPtzLock again; for
  // an unknown port it does not run at all.
  op(&rec->stPtzInfo);
  return 0;
}

}  // namespace

void PTZ_InitInfo(PTZ_INFO_S* info) {
  // Takes oPtzLock itself and a std::mutex cannot be locked twice by one thread, which is why
  // PTZ_CleanupInfo ends its own locked block before calling here.
  std::lock_guard<std::mutex> lk(info->oPtzLock);
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    PTZ_WND_S& w = info->astWnd[k];
    w = PTZ_WND_S{};
    // Views start as if placed by hand, so analytics cannot claim them until PTZ_KeepAliveRefresh
    // has counted the 125 pictures down and freed them.
    w.ulState = PTZ_WND_MANUAL;
    w.lTargetId = -1;
    w.stSrc = w.stDefault = kDefaults[k].stSrc;
    w.stTile = kDefaults[k].stTile;
    w.ulColour = kDefaults[k].ulColour;
    w.ulPenWidth = 3;
    w.ulKeepAlive = kStartKeepAlive;
  }
  info->ulOpen = 0;
  info->ulDisplayMode = 0;
  info->lSelected = -1;
  info->ulKeepAliveMs = kDefaultKeepAliveMs;
  info->ulFirstPoint = info->ulCurPoint = info->ulPressed = info->ulDrag = info->ulOnTile = 0;
  info->sWheel = 0;
  info->ulWidth = info->ulHeight = 0;
  info->ulFrameRate = kDefaultFrameRate;
  info->stComposite = PTZ_PICTURE_S{};
}

void PTZ_CleanupInfo(PTZ_INFO_S* info, uint32_t port) {
  if (!info) return;
  {
    std::lock_guard<std::mutex> lk(info->oPtzLock);
    if (info->ulOpen) CloseLocked(port, info);
  }
  PTZ_InitInfo(info);
}

uint32_t PTZ_Init_RJ_5ePTZ(uint32_t port, PTZ_INFO_S* info, uint32_t width, uint32_t height) {
  if (!info) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, PstPtzInfo Is NULL.");
    return PTZ_ERR_NULL;
  }
  if (!width || !height) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Param Invalid, Picture Width[%03d], Height[%03d].", int(width), int(height));
    return PTZ_ERR_PARAM;
  }
  std::lock_guard<std::mutex> lk(info->oPtzLock);
  // An unchanged size returns at once, so this can be called ahead of every picture. A new size
  // replaces the stitcher but keeps the views, whose positions do not depend on pixels. After a
  // failed opening ulOpen stays 0 and the next call tries again.
  if (info->ulOpen && info->ulWidth == width && info->ulHeight == height) return 0;
  if (info->ulOpen) CloseLocked(port, info);
  if (uint32_t rc = OpenStitcher(port, width, height)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Error[0x%x].", rc);
    return PTZ_ERR_OPEN;
  }
  info->ulWidth = width;
  info->ulHeight = height;
  info->ulOpen = 1;
  return 0;
}

uint32_t PTZ_Close_RJ_5ePTZ(uint32_t port, PTZ_INFO_S* info) {
  if (!info) return PTZ_ERR_NULL;
  std::lock_guard<std::mutex> lk(info->oPtzLock);
  if (!info->ulOpen) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Failed, PstPtzInfo Not Init.");
    return 0;
  }
  CloseLocked(port, info);
  return 0;
}

uint32_t PTZ_Iva2PtzInfo(PTZ_WND_S* wnd, const IVA_V2_TARGET_S& t, uint32_t keepAliveMs, uint32_t frameRate) {
  if (t.usX1 >= t.usX2 || t.usY1 >= t.usY2) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed,Start point equal to end point");
    return PTZ_ERR_PARAM;
  }
  int32_t target = std::max(t.usX2 - t.usX1, t.usY2 - t.usY1);
  int32_t side = std::max(wnd->stSrc.usX2 - wnd->stSrc.usX1, wnd->stSrc.usY2 - wnd->stSrc.usY1);
  // The new side is the next step of 1750 above the target. A target of 2000 in a view of 3332
  // differs by 1332 and gives 3500; one of 3400 differs by 68 and changes nothing. Above 8250 the
  // view takes the whole picture.
  if (std::abs(target - side) > kSideGap) side = target > kUnits - kMinSide ? kUnits : target / kMinSide * kMinSide + kMinSide;
  uint32_t samples = wnd->ulSamples;
  wnd->usCentreX = Smooth(wnd->ausCentreX, samples, wnd->usCentreX, uint16_t((t.usX1 + t.usX2) / 2));
  wnd->usCentreY = Smooth(wnd->ausCentreY, samples, wnd->usCentreY, uint16_t((t.usY1 + t.usY2) / 2));
  // Both axes used the same sample count, so it goes up once, after both.
  if (samples < PTZ_SMOOTH_SAMPLES) wnd->ulSamples = samples + 1;
  int32_t x1 = wnd->usCentreX - side / 2, y1 = wnd->usCentreY - side / 2;
  // A view at the border is shifted, not shrunk: centre 500 with side 3500 gives -1250..2250,
  // stored as 0..3500.
  Store(&wnd->stSrc, Inside({x1, x1 + side}), Inside({y1, y1 + side}));
  wnd->ulState = PTZ_WND_FOLLOW;
  wnd->lTargetId = int32_t(t.ulTargetId);
  wnd->ulDrawSrc = 1;
  wnd->ulDrawTile = 0;
  wnd->ulColour = ColorCodeToRgb(t.ulColor);
  // The countdown restarts whenever the target is seen, so a lost target lets the view expire.
  wnd->ulKeepAlive = KeepAliveCount(keepAliveMs, frameRate);
  return 0;
}

uint32_t PTZ_AutoRefreshInfo(const IVA_DATA_S* sei, PTZ_INFO_S* info) {
  if (!sei || !info) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Param Is NULL.");
    return PTZ_ERR_NULL;
  }
  const IVA_RES_HEAD_S& head = sei->stV2ResultHead;
  // Without a result the views stay as they are and simply go on ageing.
  if (!sei->ulV2ResultPresent || !head.ulValid || !sei->pucV2Result) return 0;
  // The buffer must be exactly the fixed records plus the attribute bytes; anything else is
  // refused before parsing. The 64-bit product cannot wrap.
  if (uint64_t(sei->ulV2ResultLen) != uint64_t(head.usNum) * IVA_V2_TARGET_LEN + sei->ulV2AttrLen) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "IVAResultBufLen Invalid, Len[%d].", int(sei->ulV2ResultLen));
    return PTZ_ERR_RESULT_LEN;
  }
  std::vector<IVA_V2_TARGET_S> targets;
  IVA_V2_WALK_S t;
  uint32_t off = 0;
  for (uint32_t k = 0; k < head.usNum && IVA_NextTarget(sei->pucV2Result, sei->ulV2ResultLen, sei->ulV2AttrLen, &off, &t);
       ++k)
    if (t.stHead.ulColor != kNoFollowColour) targets.push_back(t.stHead);
  auto followed = [&](uint32_t id) {
    for (const PTZ_WND_S& w : info->astWnd)
      if (w.ulState == PTZ_WND_FOLLOW && w.lTargetId == int32_t(id)) return true;
    return false;
  };
  int32_t given[PTZ_WND_NUM] = {-1, -1, -1, -1, -1};
  uint32_t left = uint32_t(targets.size()), free = 0;
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    // Views that already follow a target present in this picture keep it, and that target leaves
    // the number still to be given out.
    const PTZ_WND_S& w = info->astWnd[k];
    if (w.ulState != PTZ_WND_FOLLOW) continue;
    for (uint32_t i = 0; i < targets.size(); ++i)
      if (int32_t(targets[i].ulTargetId) == w.lTargetId) {
        given[k] = int32_t(i);
        --left;
        break;
      }
  }
  std::vector<CANDIDATE_S> lists[PTZ_WND_NUM];
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    const PTZ_WND_S& w = info->astWnd[k];
    if (w.ulState != PTZ_WND_FREE) continue;
    ++free;
    // Distance is measured from the view's resting place, not from where it last looked. Squares
    // are enough, since they are only compared.
    int64_t cx = (w.stDefault.usX1 + w.stDefault.usX2) / 2, cy = (w.stDefault.usY1 + w.stDefault.usY2) / 2;
    for (uint32_t i = 0; i < targets.size(); ++i) {
      if (followed(targets[i].ulTargetId)) continue;
      int64_t dx = (targets[i].usX1 + targets[i].usX2) / 2 - cx, dy = (targets[i].usY1 + targets[i].usY2) / 2 - cy;
      lists[k].push_back({dx * dx + dy * dy, i});
    }
  }
  AssignTargets(lists, std::min(free, left), given);
  // Old and new assignments take the same path, so following a target and picking one up update
  // the view alike.
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k)
    if (given[k] >= 0) PTZ_Iva2PtzInfo(&info->astWnd[k], targets[size_t(given[k])], info->ulKeepAliveMs, info->ulFrameRate);
  return 0;
}

void PTZ_ManualRefreshInfo(PTZ_INFO_S* info, uint32_t mode, int32_t wheel) {
  int32_t id = info->lSelected;
  if (id < 0 || id >= int32_t(PTZ_WND_NUM)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, lPtzId[%03d] Is Invalid.", id);
    return;
  }
  if (mode == 1 && wheel == 0) return;  // no wheel turned
  PTZ_WND_S& w = info->astWnd[id];
  SPAN_S x{w.stSrc.usX1, w.stSrc.usX2}, y{w.stSrc.usY1, w.stSrc.usY2};
  int32_t width = x.lB - x.lA, height = y.lB - y.lA;
  if (mode == 0) {
    // Mode 0 is a drag by the way from the first to the current point. On a tile, moving 333 units
    // over a view 3332 wide shifts it by -332, as if the image were pulled along. On the picture,
    // which covers 2/3 of the composite, 600 units become 900.
    int32_t dx = PointX(info->ulCurPoint) - PointX(info->ulFirstPoint);
    int32_t dy = PointY(info->ulCurPoint) - PointY(info->ulFirstPoint);
    // On a tile the view moves against the hand, at the tile's scale; on the picture with it.
    if (info->ulOnTile) {
      dx = -dx * width / kTileDragUnits;
      dy = -dy * height / kTileDragUnits;
    } else {
      dx = dx * 3 / 2;
      dy = dy * 3 / 2;
    }
    x = Inside({x.lA + dx, x.lB + dx});
    y = Inside({y.lA + dy, y.lB + dy});
  } else {
    // Holds two starting points, x in lA and y in lB, not a span.
    SPAN_S before{x.lA, y.lA};
    // One turn moves every edge by an eighth of the side, however far the wheel went. Zooming in
    // takes 3332 to 2500 and then 1876; the next step would give 1408, so the view becomes 1750
    // square at its old top left corner.
    int32_t sx = width / 8, sy = height / 8;
    if (wheel < 1) {
      x = {x.lA - sx, x.lB + sx};
      y = {y.lA - sy, y.lB + sy};
    } else {
      if (width > kMinSide) x = {x.lA + sx, x.lB - sx};
      if (height > kMinSide) y = {y.lA + sy, y.lB - sy};
    }
    x = Inside(x);
    y = Inside(y);
    if (x.lB - x.lA < kMinSide || y.lB - y.lA < kMinSide) {
      x = Inside({before.lA, before.lA + kMinSide});
      y = Inside({before.lB, before.lB + kMinSide});
    }
  }
  Store(&w.stSrc, x, y);
  // Touching a view by hand takes it away from its target and restarts its countdown.
  w.ulState = PTZ_WND_MANUAL;
  w.lTargetId = -1;
  w.ulColour = kDefaults[id].ulColour;
  w.ulKeepAlive = KeepAliveCount(info->ulKeepAliveMs, info->ulFrameRate);
}

uint32_t PTZ_GetPtzIdFromPoint(const PTZ_INFO_S* info, uint32_t point, int32_t* id, uint32_t* onTile) {
  int32_t px = PointX(point), py = PointY(point);
  auto in = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return px >= x1 && px < x2 && py >= y1 && py < y2; };
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    const PTZ_RECT_S& s = info->astWnd[k].stSrc;
    const PTZ_RECT_S& t = info->astWnd[k].stTile;
    // The picture is shown at 2/3 of the composite, so a source from 3000 to 6000 is hit between
    // 2000 and 4000. The source is tried before the tile and lower windows before higher ones. A
    // miss leaves both outputs unset.
    bool src = in(s.usX1 * 2 / 3, s.usY1 * 2 / 3, s.usX2 * 2 / 3, s.usY2 * 2 / 3);
    if (src || in(t.usX1, t.usY1, t.usX2, t.usY2)) {
      *id = int32_t(k);
      *onTile = src ? 0 : 1;
      return 0;
    }
  }
  return PTZ_ERR_NO_HIT;
}

void PTZ_ParseMouseEven(PTZ_INFO_S* info, PTZ_WND_S* copy) {
  uint32_t pressed, first, cur, drag;
  int16_t wheel;
  {
    // Copies the events in one go, so the work below does not hold the lock for long. The wheel is
    // zeroed here so that one turn acts once.
    std::lock_guard<std::mutex> lk(info->oMouseLock);
    pressed = info->ulPressed;
    wheel = info->sWheel;
    info->sWheel = 0;
    first = info->ulFirstPoint;
    cur = info->ulCurPoint;
    drag = info->ulDrag;
  }
  if (pressed) {
    // The view under the pointer is chosen at the first picture of a drag and then kept, even if
    // the pointer leaves it.
    if (!drag) {
      int32_t id = -1;
      uint32_t onTile = 0;
      if (uint32_t rc = PTZ_GetPtzIdFromPoint(info, cur, &id, &onTile)) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, PTZ_GetPtzIdFromPoint Failed, Error[0x%x].", rc);
        return;
      }
      info->lSelected = id;
      std::lock_guard<std::mutex> lk(info->oMouseLock);
      info->ulOnTile = onTile;
      info->ulDrag = 1;
    }
    PTZ_WND_S& w = info->astWnd[info->lSelected];
    w.ulDrawSrc = w.ulDrawTile = 1;
    PTZ_ManualRefreshInfo(info, 0, 0);
    std::lock_guard<std::mutex> lk(info->oMouseLock);
    // Moving the start up to the current point makes the next picture apply only the further
    // movement.
    info->ulFirstPoint = cur;
  } else {
    // True over the picture's part of the composite, about 6667 units each way, and not over the
    // tiles. There the views in use are outlined and free ones stay hidden.
    bool over = PointX(first) >= 1 && PointX(first) <= 6667 && PointY(first) >= 1 && PointY(first) <= 6667;
    for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
      PTZ_WND_S& w = info->astWnd[k];
      w.ulDrawSrc = w.ulDrawTile = 0;
      w.ulMouseOver = over;
      if (over && (int32_t(k) == info->lSelected || w.ulState != PTZ_WND_FREE)) {
        w.ulPenWidth = 3;
        w.ulDrawSrc = 1;
      }
    }
    int32_t id = -1;
    uint32_t onTile = 0;
    // With no button held the first point is where the pointer hovers. The view below it gets the
    // thicker pen and is the one the wheel zooms.
    if (PTZ_GetPtzIdFromPoint(info, first, &id, &onTile)) {
      info->lSelected = -1;
    } else {
      info->lSelected = id;
      PTZ_WND_S& w = info->astWnd[id];
      w.ulPenWidth = 5;
      w.ulDrawSrc = w.ulDrawTile = 1;
      if (wheel != 0) PTZ_ManualRefreshInfo(info, 1, wheel);
    }
  }
  // Passes the changed view to the caller's array, so the picture being stitched already shows the
  // movement.
  if (copy && info->lSelected >= 0) copy[info->lSelected] = info->astWnd[info->lSelected];
}

void PTZ_KeepAliveRefresh(PTZ_INFO_S* info) {
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    PTZ_WND_S& w = info->astWnd[k];
    if (w.ulState == PTZ_WND_FREE) continue;
    // Both 0 and 1 expire now, so a count of 50 ends at the 50th refresh.
    if (w.ulKeepAlive && --w.ulKeepAlive) continue;
    // A view placed by hand makes its place the new resting place; one that followed a target goes
    // back to the old one. Either way it is then free for analytics.
    if (w.ulState == PTZ_WND_MANUAL)
      w.stDefault = w.stSrc;
    else
      w.stSrc = w.stDefault;
    Release(&w, k);
  }
}

uint32_t Player_SetPtzDisplayMode(uint32_t port, uint32_t mode) {
  return WithPtzInfo(port, [&](PTZ_INFO_S* info) { info->ulDisplayMode = mode ? 1 : 0; });
}

uint32_t Player_SetPtzKeepAliveTime(uint32_t port, uint32_t ms) {
  return WithPtzInfo(port, [&](PTZ_INFO_S* info) { info->ulKeepAliveMs = ms; });
}

PTZ_INFO_S* PTZ_MouseTarget(uint32_t port) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  // Null for an unknown port or with the display mode off, which tells the caller there is no
  // record to hand mouse events to.
  return rec && rec->stPtzInfo.ulDisplayMode ? &rec->stPtzInfo : nullptr;
}

void PTZ_OnMouseMove(PTZ_INFO_S* info, uint32_t point) {
  std::lock_guard<std::mutex> lk(info->oMouseLock);
  (info->ulPressed ? info->ulCurPoint : info->ulFirstPoint) = point;
}

void PTZ_OnLButtonDown(PTZ_INFO_S* info, uint32_t point) {
  std::lock_guard<std::mutex> lk(info->oMouseLock);
  // Start and current point are equal, so a press without movement shifts nothing.
  info->ulFirstPoint = info->ulCurPoint = point;
  info->ulPressed = 1;
}

void PTZ_OnLButtonUp(PTZ_INFO_S* info, uint32_t point) {
  std::lock_guard<std::mutex> lk(info->oMouseLock);
  // Ending the drag makes the next press look for its view anew, and the release point becomes the
  // hover position.
  info->ulPressed = info->ulDrag = 0;
  info->ulFirstPoint = point;
}

void PTZ_OnMouseWheel(PTZ_INFO_S* info, int16_t delta) {
  std::lock_guard<std::mutex> lk(info->oMouseLock);
  // A later turn replaces one that has not been used yet; turns are not added up.
  info->sWheel = delta;
}

uint32_t PTZ_ImageStitch(PTZ_INFO_S* info, const PTZ_WND_S* windows, const PTZ_PICTURE_S* pic, uint32_t port) {
  if (!windows) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, PstPtzCtrlInfo Is NULL.");
    return PTZ_ERR_NULL;
  }
  RJ_5ePTZ* s = FindStitcher(port);
  if (!s) return PTZ_ERR_PROCESS;
  ZQRECT rects[PTZ_WND_NUM];
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    const PTZ_RECT_S& r = windows[k].stSrc;
    // Converts to pixels and rounds down to an even number, as half-size chroma needs: 3333 of
    // 1920 is 639, which becomes 638.
    auto px = [](uint32_t v, uint32_t side) { return int32_t(uint64_t(v) * side / kUnits) & ~1; };
    rects[k] = ZQRECT{px(r.usX1, pic->ulWidth), px(r.usY1, pic->ulHeight), px(r.usX2, pic->ulWidth),
                      px(r.usY2, pic->ulHeight)};
    // The right and bottom edges are outside the crop, so an empty crop never reaches the scaler.
    if (rects[k].left >= rects[k].right || rects[k].top >= rects[k].bottom) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Point Is Invalid.");
      return 2;
    }
  }
  if (uint32_t rc = s->Process(pic, rects)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, RJ_5ePTZ_ProcessOnePictute Failed, Error[0x%x].", rc);
    return PTZ_ERR_PROCESS;
  }
  // Waits for the tiles, so the composite is complete when this returns.
  return s->Result(&info->stComposite);
}

uint32_t PTZ_ImageStitchWork(PTZ_INFO_S* info, PTZ_WND_S* windows, const PTZ_PICTURE_S* pic, uint32_t port) {
  if (!info || !pic) return PTZ_ERR_NULL;
  // The order matters: mouse changes have to reach the array before it is stitched, and ageing
  // comes last so that a view expiring now is still shown where it was. If stitching fails,
  // nothing ages.
  PTZ_ParseMouseEven(info, windows);
  if (uint32_t rc = PTZ_ImageStitch(info, windows, pic, port)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, PTZ_ImageStitch Failed, Error[0x%x].", rc);
    return PTZ_ERR_STITCH;
  }
  PTZ_KeepAliveRefresh(info);
  return 0;
}

uint32_t PTZ_Draw5ePtz(const PTZ_WND_S* windows, const ZQRECT& client, ZQHDC dc) {
  if (!windows || !dc) return PTZ_ERR_NULL;
  int32_t cw = client.right - client.left, ch = client.bottom - client.top;
  auto at = [&](uint32_t x, uint32_t y, int32_t num, int32_t den) {
    // The fraction maps picture units onto the picture's 2/3 of the client area: 3000 in a client
    // 1500 wide is 300 pixels. Tiles use 1/1, as their units already span the composite.
    return ZQPOINT{client.left + int32_t(int64_t(x) * cw * num / den / kUnits),
                   client.top + int32_t(int64_t(y) * ch * num / den / kUnits)};
  };
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    const PTZ_WND_S& w = windows[k];
    auto pen = int32_t(w.ulPenWidth);
    if (w.ulDrawSrc)
      DATA_GdiplusDrawRectangle(at(w.stSrc.usX2, w.stSrc.usY2, 2, 3), at(w.stSrc.usX1, w.stSrc.usY1, 2, 3), pen,
                                w.ulColour, 0, dc);
    // The tile keeps the window's default colour, while the source outline takes the current one,
    // which may come from the target.
    if (w.ulDrawTile)
      DATA_GdiplusDrawRectangle(at(w.stTile.usX2, w.stTile.usY2, 1, 1), at(w.stTile.usX1, w.stTile.usY1, 1, 1), pen,
                                kDefaults[k].ulColour, 0, dc);
  }
  // The hover flag is set alike on all windows, so the first one speaks for them; the frame
  // surrounds the picture's part.
  if (windows[0].ulMouseOver)
    DATA_GdiplusDrawRectangle(at(kUnits, kUnits, 2, 3), at(0, 0, 1, 1), 5, kOverPictureColour, 0, dc);
  return 0;
}
