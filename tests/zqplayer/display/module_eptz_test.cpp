/*
 * Exercises five zoom windows over one picture, from single calculations up to a playing port.
 * Mouse events and detected targets change the source rectangles held in PTZ_INFO_S, in 1/10000 of
 * the picture; the stitcher then scales these sources into five half-size tiles and sets them
 * right of and below the unscaled picture, in a composite 3/2 as wide and high. The stitcher has
 * to be opened for the picture's size before it is used. The composite's planes and size change
 * together, so a reader holds oPtzLock.
 */
#include "display/module_eptz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "../../platform/canvas_image.h"
#include "../log_capture.h"
#include "../picture_fixture.h"
#include "api/player_sdk_func_inner.h"
#include "core/player_manager.h"
#include "display/module_draw.h"
#include "decode/player_decode.h"
#include "display/module_fisheye.h"
#include "display/player_render.h"

namespace {

// Passed where a function asks for a port number; the tests that use it allocate no port.
constexpr uint32_t kPort = 7;

// Ties PTZ_InitInfo and PTZ_CleanupInfo to a scope. A failed ASSERT returns from the test at once,
// and the destructor still cleans up. After construction the windows hold their default sources.
struct Info {
  std::unique_ptr<PTZ_INFO_S> info = std::make_unique<PTZ_INFO_S>();
  Info() { PTZ_InitInfo(info.get()); }
  ~Info() { PTZ_CleanupInfo(info.get(), kPort); }
  PTZ_INFO_S* operator->() { return info.get(); }
  PTZ_INFO_S* get() { return info.get(); }
};

// Packs a mouse point as the handlers take it: x in the low 16 bits, y in the high 16, both in
// 1/10000 of the view. x has to stay below 65536 or it would spill into y.
uint32_t Pt(uint32_t x, uint32_t y) { return x | y << 16; }

// The default colour code 5 makes a target that a window follows; the tests pass 6 for one that
// windows ignore.
IVA_V2_TARGET_S Target(uint32_t id, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint32_t colour = 5) {
  return IVA_V2_TARGET_S{id, 0, x1, y1, x2, y2, colour, 1, 0, 0, 0};
}

// The longer side, so a window that was not kept square would show up in the comparison.
int32_t Side(const PTZ_RECT_S& r) { return std::max(r.usX2 - r.usX1, r.usY2 - r.usY1); }

// A square window of the side at the corner.
PTZ_RECT_S Square(uint16_t x, uint16_t y, uint16_t side) { return PTZ_RECT_S{x, y, uint16_t(x + side), uint16_t(y + side)}; }

}  // namespace

// ---- window geometry

TEST(PtzGeometry, TargetsSizeTheirWindows) {
  // The target in the first two rows is 1200 wide. A window of 3332 shrinks to 1750 for it, while
  // one of 1500 is near enough to keep its side. The third target, 9000 wide, gets the whole
  // 10000.
  struct Case {
    const char* name;
    uint16_t windowSide;
    IVA_V2_TARGET_S target;
    int32_t side;
  } cases[] = {
      {"FarSmallerGrowsToTheNextStep", 3332, Target(1, 4000, 4000, 5200, 4600), 1750},
      {"CloseKeepsItsSide", 1500, Target(1, 4000, 4000, 5200, 4600), 1500},
      {"LargeTargetTakesAll", 3332, Target(1, 500, 500, 9500, 9500), 10000},
  };
  for (const Case& c : cases) {
    Info info;
    PTZ_WND_S& w = info->astWnd[0];
    w.stSrc = Square(0, 0, c.windowSide);
    // The last two arguments are the keep-alive time in milliseconds and the picture rate: 2000 x
    // 25 / 1000 gives the 50 pictures expected below.
    ASSERT_EQ(PTZ_Iva2PtzInfo(&w, c.target, 2000, 25), 0u) << c.name;
    EXPECT_EQ(Side(w.stSrc), c.side) << c.name;
    EXPECT_EQ(w.ulState, PTZ_WND_FOLLOW) << c.name;
    EXPECT_EQ(w.ulKeepAlive, 50u) << c.name;
    EXPECT_EQ(w.ulColour, ColorCodeToRgb(5)) << c.name;
  }
  Info info;
  // x1 equals x2, and a target without width is refused.
  EXPECT_EQ(PTZ_Iva2PtzInfo(&info->astWnd[0], Target(1, 10, 10, 10, 50), 2000, 25), PTZ_ERR_PARAM);
  // A long keep-alive does not wrap: 25 x 4294967 ms is past 32 bits before the division.
  ASSERT_EQ(PTZ_Iva2PtzInfo(&info->astWnd[0], Target(1, 10, 10, 50, 50), 4294967, 25), 0u);
  // 25 x 4294967 = 107374175, divided by 1000 and cut to whole pictures.
  EXPECT_EQ(info->astWnd[0].ulKeepAlive, 107374u);
}

TEST(PtzGeometry, WheelAndDragMoveTheSelectedWindow) {
  Info info;
  // Manual changes go to the selected window, so a valid index has to be set first.
  info->lSelected = 0;
  PTZ_WND_S& w = info->astWnd[0];
  w.stSrc = Square(3333, 3333, 3333);
  // The sides agree with an eighth, rounded down, taken off at both ends: 3333 / 8 = 416 and 3333
  // - 832 = 2501, then 2501 - 2 x 312 = 1877. A third step would give 1409 and is held at the
  // smallest side, 1750.
  for (int32_t want : {2501, 1877, 1750, 1750}) {
    PTZ_ManualRefreshInfo(info.get(), 1, 1);
    EXPECT_EQ(w.stSrc.usX2 - w.stSrc.usX1, want);
  }
  PTZ_RECT_S before = w.stSrc;
  PTZ_ManualRefreshInfo(info.get(), 1, 0);  // no wheel
  EXPECT_EQ(w.stSrc.usX1, before.usX1);
  EXPECT_EQ(w.stSrc.usX2, before.usX2);

  struct Drag {
    const char* name;
    PTZ_RECT_S from;
    uint32_t onTile, first, cur;
    uint16_t x1, y1;
  } drags[] = {
      {"TileAgainstTheHand", Square(3000, 3000, 3332), 1, Pt(7000, 500), Pt(7100, 500), 2901, 3000},
      {"PictureWithTheHand", Square(3000, 3000, 3332), 0, Pt(2000, 2000), Pt(2100, 2200), 3150, 3300},
      {"PastTheLeftEdge", Square(100, 100, 3332), 0, Pt(2000, 2000), Pt(1000, 1000), 0, 0},
      {"PastTheRightEdge", Square(6000, 6000, 3332), 0, Pt(1000, 1000), Pt(5000, 5000), 6668, 6668},
  };
  // At an edge the window is moved back, not squeezed: 6000 + 6000 is held at 10000 - 3332 = 6668
  // and the side stays 3332.
  for (const Drag& d : drags) {
    w.stSrc = d.from;
    info->ulOnTile = d.onTile;
    info->ulFirstPoint = d.first;
    info->ulCurPoint = d.cur;
    PTZ_ManualRefreshInfo(info.get(), 0, 0);
    EXPECT_EQ(w.stSrc.usX1, d.x1) << d.name;
    EXPECT_EQ(w.stSrc.usY1, d.y1) << d.name;
    EXPECT_EQ(w.stSrc.usX2 - w.stSrc.usX1, 3332) << d.name;
    EXPECT_EQ(w.ulState, PTZ_WND_MANUAL) << d.name;
  }
  LogCapture log;
  // Valid indexes are 0 to 4. Index 5 is logged and must not be used to reach into astWnd.
  info->lSelected = 5;
  PTZ_ManualRefreshInfo(info.get(), 0, 0);
  EXPECT_TRUE(log.Contains("Failed, lPtzId[005] Is Invalid."));
}

// Sources are hit where they are drawn, at two thirds of their size: window 0's left edge 3333
// lies at 2222 in the view, so 2500 hits it and 100 does not. Points past the picture area are
// looked up among the tiles, the right column and the bottom row.
TEST(PtzGeometry, PointsHitSourcesThenTiles) {
  Info info;
  struct Case {
    uint32_t point;
    uint32_t rc;
    int32_t id;
    uint32_t onTile;
  } cases[] = {
      {Pt(2500, 100), 0, 0, 0},       // window 0's source at 2/3
      {Pt(7000, 1000), 0, 0, 1},      // beyond the picture area: window 0's tile
      {Pt(4443, 100), PTZ_ERR_NO_HIT, -1, 0},  // the right edge is outside the source
      {Pt(100, 100), PTZ_ERR_NO_HIT, -1, 0},
      {Pt(1000, 7000), 0, 4, 1},
  };
  for (const Case& c : cases) {
    int32_t id = -1;
    uint32_t onTile = 0;
    EXPECT_EQ(PTZ_GetPtzIdFromPoint(info.get(), c.point, &id, &onTile), c.rc) << std::hex << c.point;
    // After a miss the index and the tile flag are not compared; the table's -1 and 0 only fill
    // the row.
    if (c.rc) continue;
    EXPECT_EQ(id, c.id) << std::hex << c.point;
    EXPECT_EQ(onTile, c.onTile) << std::hex << c.point;
  }
}

TEST(PtzGeometry, TargetsGoToTheNearestFreeWindows) {
  Info info;
  // Sets the starting state by hand, so that each window is open to a new target.
  for (PTZ_WND_S& w : info->astWnd) w.ulState = PTZ_WND_FREE;
  // Builds a result block for the given targets. The data pointer is left unset because ts is
  // copied into the pair: a pointer taken in here would refer to the lambda's own vector, which is
  // gone on return. The caller sets it to the vector it received.
  auto results = [](std::vector<IVA_V2_TARGET_S> ts) {
    IVA_DATA_S sei{};
    sei.ulV2ResultPresent = 1;
    sei.stV2ResultHead = {0, 1, uint16_t(ts.size()), 200};
    // The length must match the number of targets in the head exactly; the last check takes one
    // byte off and is refused.
    sei.ulV2ResultLen = uint32_t(ts.size() * sizeof(IVA_V2_TARGET_S));
    return std::make_pair(sei, ts);
  };
  // Only targets that no window follows (colour 6): every window stays free.
  auto [none, noneTargets] = results({Target(1, 100, 100, 900, 900, 6), Target(2, 5000, 5000, 6000, 6000, 6)});
  none.pucV2Result = reinterpret_cast<uint8_t*>(noneTargets.data());
  ASSERT_EQ(PTZ_AutoRefreshInfo(&none, info.get()), 0u);
  for (const PTZ_WND_S& w : info->astWnd) EXPECT_EQ(w.ulState, PTZ_WND_FREE);

  // Near window 4's default (bottom right) and window 0's (top middle).
  auto [two, twoTargets] = results({Target(11, 7000, 8000, 8000, 9000), Target(12, 4500, 1000, 5500, 2000)});
  two.pucV2Result = reinterpret_cast<uint8_t*>(twoTargets.data());
  ASSERT_EQ(PTZ_AutoRefreshInfo(&two, info.get()), 0u);
  // Target 11 has its centre at (7500, 8500) and target 12 at (5000, 1500). Each goes to the
  // window whose default is nearest, not to the first free index.
  EXPECT_EQ(info->astWnd[4].lTargetId, 11);
  EXPECT_EQ(info->astWnd[0].lTargetId, 12);
  for (uint32_t k : {1u, 2u, 3u}) EXPECT_EQ(info->astWnd[k].ulState, PTZ_WND_FREE) << k;

  // The windows keep their targets; a block of the wrong length is refused.
  ASSERT_EQ(PTZ_AutoRefreshInfo(&two, info.get()), 0u);
  EXPECT_EQ(info->astWnd[4].lTargetId, 11);
  EXPECT_EQ(info->astWnd[0].lTargetId, 12);
  two.ulV2ResultLen -= 1;
  EXPECT_EQ(PTZ_AutoRefreshInfo(&two, info.get()), PTZ_ERR_RESULT_LEN);
}

TEST(PtzGeometry, KeepAliveReturnsWindowsToTheirDefaults) {
  Info info;
  PTZ_WND_S& w = info->astWnd[1];
  // Copied before the target is assigned, since following it moves stSrc.
  PTZ_RECT_S home = w.stDefault;
  ASSERT_EQ(PTZ_Iva2PtzInfo(&w, Target(3, 100, 100, 900, 900), 2000, 25), 0u);
  // 2000 ms at 25 pictures a second is 50 refreshes: 49 leave the window following, and the 50th
  // frees it, drops its target and puts its source back.
  for (int k = 0; k < 49; ++k) PTZ_KeepAliveRefresh(info.get());
  EXPECT_EQ(w.ulState, PTZ_WND_FOLLOW);
  PTZ_KeepAliveRefresh(info.get());
  EXPECT_EQ(w.ulState, PTZ_WND_FREE);
  EXPECT_EQ(w.lTargetId, -1);
  EXPECT_EQ(w.stSrc.usX1, home.usX1);
  EXPECT_EQ(w.stSrc.usY2, home.usY2);
}

TEST(PtzGeometry, TheMouseSelectsDragsAndZooms) {
  Info info;
  // Receives the windows as they are to be drawn for one picture, with the pen width of the
  // selected one; the sources themselves change in info.
  PTZ_WND_S copy[PTZ_WND_NUM] = {};
  // Hovering over window 0's source with no wheel selects it and zooms nothing.
  PTZ_RECT_S before = info->astWnd[0].stSrc;
  // The mouse functions note what happened, and PTZ_ParseMouseEven applies it once for the
  // picture. An event without that call leaves the windows where they were.
  PTZ_OnMouseMove(info.get(), Pt(3000, 1000));
  PTZ_ParseMouseEven(info.get(), copy);
  EXPECT_EQ(info->lSelected, 0);
  EXPECT_EQ(copy[0].ulPenWidth, 5u);
  EXPECT_EQ(info->astWnd[0].stSrc.usX2 - info->astWnd[0].stSrc.usX1, before.usX2 - before.usX1);
  PTZ_OnMouseWheel(info.get(), 120);
  PTZ_ParseMouseEven(info.get(), copy);
  EXPECT_LT(info->astWnd[0].stSrc.usX2 - info->astWnd[0].stSrc.usX1, before.usX2 - before.usX1);
  // The wheel is used up by the parse. If it stayed set, the view would zoom again with each
  // picture.
  EXPECT_EQ(info->sWheel, 0);

  // A drag on the picture: the first point follows the hand, picture by picture.
  int32_t x1 = info->astWnd[0].stSrc.usX1;
  // (3000, 1000) is still over window 0's source after the zoom, so the drag takes hold of the
  // picture and not of a tile.
  PTZ_OnLButtonDown(info.get(), Pt(3000, 1000));
  PTZ_OnMouseMove(info.get(), Pt(3100, 1000));
  PTZ_ParseMouseEven(info.get(), copy);
  // A hand movement of 100 over the picture counts 150 in the source.
  EXPECT_EQ(info->astWnd[0].stSrc.usX1, x1 + 150);
  // The start of the drag moves up to the current point, so the next picture adds only what is
  // new. With the old start the same 100 would be applied again and the window would run away from
  // a hand held still.
  EXPECT_EQ(info->ulFirstPoint, Pt(3100, 1000));
  EXPECT_EQ(info->ulDrag, 1u);
  PTZ_OnLButtonUp(info.get(), Pt(3100, 1000));
  EXPECT_EQ(info->ulDrag, 0u);
  // With the button up, a point over neither a source nor a tile clears the selection.
  PTZ_OnMouseMove(info.get(), Pt(100, 100));
  PTZ_ParseMouseEven(info.get(), copy);
  EXPECT_EQ(info->lSelected, -1);
}

// ---- the stitcher

namespace {

// A picture whose samples tell where they are: luma from x and y, chroma from the other mix.
struct CodedPicture {
  uint32_t w, h;
  std::vector<uint8_t> plane[3];
  PTZ_PICTURE_S pic{};
  CodedPicture(uint32_t width, uint32_t height) : w(width), h(height) {
    // Chroma planes are half size rounded up, so a width of 321 still gets 161 samples.
    uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    plane[0].resize(size_t(w) * h);
    // Values wrap at 256, but neighbours differ by 3 across and 7 down, so a tile that is off by
    // one column or row no longer matches.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) plane[0][size_t(y) * w + x] = uint8_t(x * 3 + y * 7);
    // The factor is 5 for the first chroma plane and 6 for the second, so swapped planes can be
    // told apart.
    for (int p = 1; p < 3; ++p) {
      plane[p].resize(size_t(cw) * ch);
      for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) plane[p][size_t(y) * cw + x] = uint8_t(x * (p + 4) + y * 11);
    }
    // Points into this object's own vectors. A copied CodedPicture would still refer to the first
    // one's samples, and the object has to outlive each use of pic.
    pic = PTZ_PICTURE_S{{plane[0].data(), plane[1].data(), plane[2].data()}, {w, cw, cw}, w, h};
  }
};

// The nearest-neighbour rule: 16-bit fixed steps from the first to the last sample, the column
// rounded up at one half when it stays inside.
std::vector<uint8_t> Nearest(const uint8_t* src, int32_t stride, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  // The step is (s - 1) / (d - 1) in 16.16 fixed point, so the last output sample lands on the
  // last source sample. A single output sample would divide by zero and takes the first source
  // sample instead.
  auto step = [](int32_t s, int32_t d) { return d == 1 ? 0 : ((int64_t(s) << 16) - 0x10000) / (d - 1); };
  std::vector<uint8_t> out(size_t(dw) * dh);
  for (int32_t y = 0; y < dh; ++y)
    for (int32_t x = 0; x < dw; ++x) {
      int64_t pos = x * step(sw, dw);
      // Columns round at one half and rows are cut. From 4 samples to 3 the step is 1.5: the
      // middle column reads sample 2, the middle row reads row 1. The bound keeps the rounding
      // from reading past the last column.
      int32_t col = int32_t(pos >> 16) + ((pos & 0x8000) && (pos >> 16) + 1 < sw ? 1 : 0);
      out[size_t(y) * dw + x] = src[size_t(y * step(sh, dh) >> 16) * stride + col];
    }
  return out;
}

// Identical inputs return 99, since the division by a zero sum has no finite result. b must hold
// at least as many samples as a; the caller checks the size first.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t k = 0; k < a.size(); ++k) sum += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// Copies a rectangle of one plane into a packed buffer, row by row through the stride, so that it
// can be compared with a picture that has no padding.
std::vector<uint8_t> TileOf(const PTZ_PICTURE_S& comp, int plane, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < h; ++r)
    out.insert(out.end(), comp.apucPlane[plane] + (y + r) * comp.aulStride[plane] + x,
               comp.apucPlane[plane] + (y + r) * comp.aulStride[plane] + x + w);
  return out;
}

// One rendered picture's turn, as the render thread takes it: under the PTZ lock.
uint32_t Stitch(PTZ_INFO_S* info, PTZ_WND_S* windows, const PTZ_PICTURE_S* pic) {
  // The mutex is not recursive, so a caller must not hold it. It is free again on return, and who
  // reads the composite afterwards beside another thread locks it anew.
  std::lock_guard<std::mutex> lk(info->oPtzLock);
  return PTZ_ImageStitchWork(info, windows, pic, kPort);
}

// Down the right column and then leftwards along the bottom. For 640 x 360 a half side is 320 x
// 180, so tile 1 starts at (640, 180) and tile 4 at (0, 360).
const uint32_t kTileAt[PTZ_WND_NUM][2] = {{2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}};  // in half sides

}  // namespace

TEST(PtzStitch, TilesFollowTheNearestNeighbourRule) {
  // The second size has odd halves, 321 x 181, so tile widths and positions are not multiples of
  // two there.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{640, 360}, {642, 362}}) {
    SCOPED_TRACE(w);
    Info info;
    CodedPicture cp(w, h);
    ASSERT_EQ(PTZ_Init_RJ_5ePTZ(kPort, info.get(), w, h), 0u);
    ASSERT_EQ(Stitch(info.get(), info->astWnd, &cp.pic), 0u);
    const PTZ_PICTURE_S& comp = info->stComposite;
    ASSERT_EQ(comp.ulWidth, w * 3 / 2);
    ASSERT_EQ(comp.ulHeight, h * 3 / 2);
    // The picture itself is copied unscaled into the top left corner.
    EXPECT_EQ(TileOf(comp, 0, 0, 0, w, h), cp.plane[0]);
    for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
      const PTZ_RECT_S& r = info->astWnd[k].stSrc;
      // Corners become pixels and are then rounded down to even numbers, so that luma and chroma
      // start at the same place: 3333 x 640 / 10000 = 213 becomes 212.
      auto px = [](uint32_t v, uint32_t side) { return int32_t(v * side / 10000) & ~1; };
      int32_t x1 = px(r.usX1, w), y1 = px(r.usY1, h), x2 = px(r.usX2, w), y2 = px(r.usY2, h);
      auto want = Nearest(cp.plane[0].data() + size_t(y1) * w + x1, int32_t(w), x2 - x1, y2 - y1, int32_t(w / 2),
                          int32_t(h / 2));
      EXPECT_EQ(TileOf(comp, 0, kTileAt[k][0] * (w / 2), kTileAt[k][1] * (h / 2), w / 2, h / 2), want) << k;
    }
  }
}

TEST(PtzStitch, TilesAreCloseToFfmpegsCropAndScale) {
  const uint32_t w = 640, h = 360;
  auto gray = pictures::Ffmpeg("testsrc2=size=640x360", "", "yuv420p");
  // Checked before the plane pointers are made: an empty result would leave them pointing at
  // nothing.
  ASSERT_EQ(gray.size(), size_t(w) * h * 3 / 2) << "ffmpeg missing?";
  // One buffer holds the planes in a row: the first chroma plane starts after w x h samples, the
  // second a quarter of that later.
  PTZ_PICTURE_S pic{{gray.data(), gray.data() + w * h, gray.data() + w * h * 5 / 4}, {w, w / 2, w / 2}, w, h};
  Info info;
  ASSERT_EQ(PTZ_Init_RJ_5ePTZ(kPort, info.get(), w, h), 0u);
  ASSERT_EQ(Stitch(info.get(), info->astWnd, &pic), 0u);
  for (uint32_t k = 0; k < PTZ_WND_NUM; ++k) {
    const PTZ_RECT_S& r = info->astWnd[k].stSrc;
    auto px = [](uint32_t v, uint32_t side) { return (v * side / 10000) & ~1u; };
    uint32_t x1 = px(r.usX1, w), y1 = px(r.usY1, h), cw = px(r.usX2, w) - x1, ch = px(r.usY2, h) - y1;
    // The crop uses the same even corners as the stitcher. ffmpeg need not pick the same neighbour
    // for each sample, so the result is held to 20 dB and not to equality.
    auto ref = pictures::Ffmpeg("testsrc2=size=640x360",
                                "crop=" + std::to_string(cw) + ":" + std::to_string(ch) + ":" + std::to_string(x1) + ":" +
                                    std::to_string(y1) + ",scale=320:180:flags=neighbor",
                                "gray");
    ASSERT_EQ(ref.size(), size_t(320 * 180));
    double psnr = Psnr(TileOf(info->stComposite, 0, kTileAt[k][0] * 320, kTileAt[k][1] * 180, 320, 180), ref);
    EXPECT_GT(psnr, 20.0) << k;
  }
}

TEST(PtzStitch, BadWindowsAndSizesAreRefused) {
  LogCapture log;
  Info info;
  CodedPicture cp(320, 240);
  EXPECT_EQ(PTZ_Init_RJ_5ePTZ(kPort, info.get(), 0, 240), PTZ_ERR_PARAM);
  EXPECT_EQ(PTZ_Init_RJ_5ePTZ(kPort, nullptr, 320, 240), PTZ_ERR_NULL);
  ASSERT_EQ(PTZ_Init_RJ_5ePTZ(kPort, info.get(), 320, 240), 0u);
  PTZ_WND_S windows[PTZ_WND_NUM];
  // The windows are an argument of their own, so a local copy can be spoiled while those in info
  // keep their defaults.
  std::copy(info->astWnd, info->astWnd + PTZ_WND_NUM, windows);
  // 5000 and 5020 of 320 are 160 and 160.64; both become column 160, which leaves a source without
  // width.
  windows[2].stSrc = PTZ_RECT_S{5000, 5000, 5020, 6000};  // one pixel wide: even corners meet
  EXPECT_EQ(Stitch(info.get(), windows, &cp.pic), PTZ_ERR_STITCH);
  EXPECT_TRUE(log.Contains("Failed, Point Is Invalid."));
  windows[2].stSrc = PTZ_RECT_S{0, 0, 10000, 10000};  // the whole picture, the last column excluded
  EXPECT_EQ(Stitch(info.get(), windows, &cp.pic), 0u);
  EXPECT_EQ(Stitch(info.get(), nullptr, &cp.pic), PTZ_ERR_STITCH);
  // The stitcher was opened for 320 x 240, and a picture of another size is refused instead of
  // being read with the wrong dimensions.
  CodedPicture other(640, 480);
  EXPECT_EQ(Stitch(info.get(), windows, &other.pic), PTZ_ERR_STITCH);
}

// The decode thread re-opens the stitcher at new sizes while the render thread stitches and
// reads the composite: both under the one PTZ lock.
TEST(PtzStitch, ReopeningWhileShowingIsSafe) {
  Info info;
  CodedPicture small(320, 240), large(480, 270);
  ASSERT_EQ(PTZ_Init_RJ_5ePTZ(kPort, info.get(), 320, 240), 0u);
  std::atomic<bool> done{false};
  std::thread decode([&] {
    // Alternates between two sizes so that the composite's buffers and dimensions keep changing
    // under the reader.
    for (int k = 0; k < 40; ++k) PTZ_Init_RJ_5ePTZ(kPort, info.get(), k % 2 ? 480 : 320, k % 2 ? 270 : 240);
    done = true;
  });
  uint64_t seen = 0;
  while (!done) {
    for (CodedPicture* cp : {&small, &large}) {
      // At most one of the two pictures has the size the stitcher is open for at that moment. A
      // refusal is normal here and only skips the read.
      if (Stitch(info.get(), info->astWnd, &cp->pic)) continue;
      // Stitch has released the lock, so the composite may already be a new one. Planes, stride
      // and size are read under one lock so that they belong together.
      std::lock_guard<std::mutex> lk(info->oPtzLock);
      const PTZ_PICTURE_S& c = info->stComposite;
      // The last luma sample is the one that would lie outside the buffer if the size and the
      // planes came from different openings.
      if (c.apucPlane[0]) seen += c.apucPlane[0][size_t(c.ulHeight - 1) * c.aulStride[0] + c.ulWidth - 1];
    }
  }
  // The thread uses info and done by reference, so it has to end before they do.
  decode.join();
  SUCCEED() << seen;
}

TEST(PtzDraw, FramesFollowTheirFlags) {
  Info info;
  Image img(300, 300);
  ZQDC_SetSmoothing(img.Dc(), 0);
  // Zeroed flags keep the other four windows undrawn; what is probed below comes from window 0 and
  // the frame of the picture area.
  PTZ_WND_S w[PTZ_WND_NUM] = {};
  w[0] = info->astWnd[0];
  w[0].ulDrawSrc = 1;
  w[0].ulDrawTile = 1;
  w[0].ulMouseOver = 1;
  ASSERT_EQ(PTZ_Draw5ePtz(w, ZQRECT{0, 0, 300, 300}, img.Dc()), 0u);
  EXPECT_EQ(img.At(67, 20), w[0].ulColour);   // the source at 2/3: 3333 x 300 x 2/3 / 10000
  // Tile 0 covers x 200 to 300 and y 0 to 100 of the 300-pixel view, and the picture area ends at
  // 200, hence the probes at y 99 and 199.
  EXPECT_EQ(img.At(250, 99), w[0].ulColour);  // the tile's bottom side
  EXPECT_EQ(img.At(100, 199), 0x0000FFu);     // the picture area in red
  EXPECT_EQ(PTZ_Draw5ePtz(nullptr, ZQRECT{0, 0, 300, 300}, img.Dc()), PTZ_ERR_NULL);
}

// The port's view: the display mode is stored as 0 or 1, and while it is on the mouse steers
// the electronic-PTZ windows rather than the fisheye views.
TEST(PtzPort, ModeKeepAliveAndMouseRouting) {
  ASSERT_EQ(SDK_Init(), 1);
  uint32_t port = 0;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  PLAYER_PORT_S* rec = Player_GetPort(port);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->stPtzInfo.ulKeepAliveMs, 2000u);
  // Any value but 0 is meant to switch the view on, so 7 has to be stored as 1.
  EXPECT_EQ(Player_SetPtzDisplayMode(port, 7), 0u);
  EXPECT_EQ(rec->stPtzInfo.ulDisplayMode, 1u);
  EXPECT_EQ(Player_SetPtzKeepAliveTime(port, 500), 0u);
  EXPECT_EQ(rec->stPtzInfo.ulKeepAliveMs, 500u);
  EXPECT_EQ(Player_OnLButtonDown(port, Pt(100, 200)), 0u);
  EXPECT_EQ(Player_OnMouseWheel(port, -120), 0u);
  EXPECT_EQ(rec->stPtzInfo.ulPressed, 1u);
  EXPECT_EQ(rec->stPtzInfo.ulFirstPoint, Pt(100, 200));
  // The raw wheel value is still there because no picture has been handled since the event.
  EXPECT_EQ(rec->stPtzInfo.sWheel, -120);
  EXPECT_EQ(rec->stFishEye.stMouse.ulPressed, 0u);
  EXPECT_EQ(Player_SetPtzDisplayMode(port, 0), 0u);
  // The same call now reaches the fisheye mouse state: the mode is looked at when the event comes
  // in.
  EXPECT_EQ(Player_OnLButtonDown(port, Pt(5, 5)), 0u);
  EXPECT_EQ(rec->stFishEye.stMouse.ulPressed, 1u);
  // No port 511 was allocated, and the call reports that instead of touching a record.
  EXPECT_EQ(Player_SetPtzDisplayMode(511, 1), uint32_t(PLAYER_ERR_NO_PORT));
  Player_FreePort(port);
  SDK_Cleanup();
}

// A playing port with the view on shows the composite: the picture in the top-left two thirds
// and the tiles of the windows' sources around it. Window 4 looks at the picture's dark right
// half and its tile sits bottom left, where a plain picture would be bright.
TEST(PtzPort, TheRenderThreadShowsTheComposite) {
  ASSERT_EQ(SDK_Init(), 1);
  uint32_t port = 0;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  PLAYER_PORT_S* rec = Player_GetPort(port);
  const uint32_t w = 320, h = 240;
  // Chroma stays at 128, which is neutral, so the picture is grey and the green channel alone
  // tells bright from dark.
  std::vector<uint8_t> yuv(w * h * 3 / 2, 128);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) yuv[y * w + x] = x < w / 2 ? 200 : 40;
  pictures::Picture pic(yuv, w, h);
  ASSERT_TRUE(pic.Ok());
  ASSERT_EQ(Player_SetPtzDisplayMode(port, 1), 0u);
  // This test stands in for the decode thread: the stitcher has to be open for this size and the
  // queue set up before the draw data is filled and the picture is queued.
  ASSERT_EQ(PTZ_Init_RJ_5ePTZ(port, &rec->stPtzInfo, w, h), 0u);
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&rec->stDecodedQueue, 4), 0u);
  Player_DrawDataCopy(rec, &pic.frame.stDrawData);  // as the decode thread does
  ASSERT_NE(pic.frame.stDrawData.pstPtzWnd, nullptr);
  rec->ulFirstPicDecoded = 1;
  // Exactly the composite's size, 480 x 360, so window pixels are composite pixels and nothing is
  // scaled in between.
  ZQHWND wnd = pictures::Window(int32_t(w * 3 / 2), int32_t(h * 3 / 2));
  ASSERT_EQ(Player_StartPlay(port, wnd), 0u);
  ASSERT_EQ(QUEUE_AddDecodeData(&rec->stDecodedQueue, &pic.frame), 0u);
  auto green = [&](int32_t x, int32_t y) { return pictures::Capture(wnd).Channel(x, y, 1); };
  bool shown = false;
  // Showing happens on another thread, so the window is polled, with up to 1000 waits of 5 ms.
  // Both probes are needed: a window that is still black would pass the dark one alone.
  for (int k = 0; k < 1000 && !shown; ++k) {
    shown = green(80, 300) < 80 && green(80, 100) > 160;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(shown) << green(80, 300) << " " << green(80, 100);
  EXPECT_LT(green(400, 300), 80);   // tile 2, of the right half too
  EXPECT_GT(green(100, 300), 0);    // not a black bar: the composite fills the window
  ASSERT_EQ(Player_StopPlay(port), 0u);
  rec->enState = PORT_STATE_IDLE;
  Player_FreePort(port);
  plat::WsDestroyWindow(wnd);
  SDK_Cleanup();
}
