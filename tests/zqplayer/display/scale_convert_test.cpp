/*
 * Checks CScaleConvertUtil by scaling small 8-bit planes built in memory and comparing the result
 * byte for byte, or within a stated tolerance where weights are truncated. Plane owns the pixels
 * and the descriptor that points at them, so a test writes through At, hands the descriptor to
 * convert and reads the result back with Row. The fixture creates the YWP heap before each test
 * and destroys it afterwards, because the scaler's tables come from that heap. Some tests drive
 * init and release directly and look at the scaler's fields, to see when tables are kept, rebuilt
 * or dropped.
 */
#include "display/scale_convert.h"

#include <gtest/gtest.h>

#include <vector>

#include "ZQPlayer.h"
#include "core/com_public_fun.h"
#include "../log_capture.h"

namespace {

// A plane with its own bytes; the padding past the width holds a marker.
struct Plane {
  // The descriptor's pointer is filled in only once the vector exists. A move keeps the vector's
  // buffer and so the pointer; a copy would still point at the original's bytes.
  Plane(int32_t w, int32_t h, int32_t stride, uint8_t pad = 0xEE)
      : bytes(size_t(stride) * h, pad), plane{nullptr, w, h, stride} {
    plane.pucData = bytes.data();
  }
  uint8_t& At(int32_t x, int32_t y) { return bytes[size_t(y) * plane.lStride + x]; }
  // Only the width is copied, so comparisons of rows ignore the padding.
  std::vector<uint8_t> Row(int32_t y) const {
    return std::vector<uint8_t>(bytes.begin() + size_t(y) * plane.lStride,
                                bytes.begin() + size_t(y) * plane.lStride + plane.lWidth);
  }
  std::vector<uint8_t> bytes;
  IMAGE_PLANE_S plane;
};

// One row with stride equal to width. Returning it by value is sound because the buffer survives a
// move.
Plane RowOf(const std::vector<uint8_t>& values) {
  Plane p(int32_t(values.size()), 1, int32_t(values.size()));
  for (size_t i = 0; i < values.size(); ++i) p.At(int32_t(i), 0) = values[i];
  return p;
}

class ScaleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(YWP_HeapCreate(), 0u); }
  void TearDown() override { YWP_HeapDestroy(); }
  LogCapture log;
};

constexpr uint32_t kAlgorithms[] = {SCALE_ALGORITHM_NEAREST, SCALE_ALGORITHM_BILINEAR, SCALE_ALGORITHM_BICUBIC};

}  // namespace

TEST_F(ScaleTest, RowsFollowTheFixedPointArithmetic) {
  struct Case {
    uint32_t algorithm;
    std::vector<uint8_t> source;
    std::vector<uint8_t> expected;
  } cases[] = {
      // Positions 0, 0.5, 1 ... 3 of the source: halves interpolate (truncating) or round up.
      {SCALE_ALGORITHM_BILINEAR, {0, 100, 200, 255}, {0, 50, 100, 150, 200, 227, 255}},
      {SCALE_ALGORITHM_NEAREST, {0, 100, 200, 255}, {0, 100, 100, 200, 200, 255, 255}},
      // Target width 1 samples only the first column.
      {SCALE_ALGORITHM_NEAREST, {7, 50, 90, 200}, {7}},
      {SCALE_ALGORITHM_BILINEAR, {7, 50, 90, 200}, {7}},
      {SCALE_ALGORITHM_BICUBIC, {7, 50, 90, 200}, {7}},
      // Shrinking keeps both ends.
      {SCALE_ALGORITHM_BILINEAR, {10, 20, 30, 40, 50, 60, 70}, {10, 30, 50, 70}},
      {SCALE_ALGORITHM_NEAREST, {10, 20, 30, 40, 50, 60, 70}, {10, 30, 50, 70}},
  };
  for (const Case& c : cases) {
    Plane src = RowOf(c.source);
    // The length of the expected row sets the target width, and with it the ratio: 4 to 7 steps by
    // 3/6 = 0.5, 7 to 4 by 6/3 = 2.
    Plane dst(int32_t(c.expected.size()), 1, int32_t(c.expected.size()));
    CScaleConvertUtil scaler;
    ASSERT_EQ(scaler.convert(c.algorithm, &dst.plane, &src.plane), 0u);
    EXPECT_EQ(dst.Row(0), c.expected) << "algorithm " << c.algorithm;
  }
}

TEST_F(ScaleTest, IdentityReproducesTheSourceAndConstantsStayConstant) {
  // Stride 40 leaves three marker bytes after each row of 37, so code that took the width for the
  // stride would shift every row after the first.
  Plane src(37, 23, 40);
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) src.At(x, y) = uint8_t((x * 7 + y * 13) & 0xFF);
  for (uint32_t alg : kAlgorithms) {
    Plane dst(37, 23, 37);
    CScaleConvertUtil scaler;
    ASSERT_EQ(scaler.convert(alg, &dst.plane, &src.plane), 0u);
    for (int32_t y = 0; y < 23; ++y) EXPECT_EQ(dst.Row(y), src.Row(y)) << "algorithm " << alg;
  }
  Plane flat(50, 30, 50, 0);
  std::fill(flat.bytes.begin(), flat.bytes.end(), 200);
  for (uint32_t alg : kAlgorithms) {
    Plane dst(73, 41, 73);
    CScaleConvertUtil scaler;
    ASSERT_EQ(scaler.convert(alg, &dst.plane, &flat.plane), 0u);
    // Stride equals width here, so every byte is a pixel and the whole buffer can be checked.
    for (uint8_t v : dst.bytes) {
      // The bicubic weights are truncated to 1/256, so their sum may fall short by a little.
      if (alg == SCALE_ALGORITHM_BICUBIC)
        ASSERT_NEAR(v, 200, 4);
      else
        ASSERT_EQ(v, 200) << "algorithm " << alg;
    }
  }
}

TEST_F(ScaleTest, RampsStayMonotonicAndEndsStayPut) {
  // The pairs cover enlarging, shrinking, a very small source and a target of one column, where
  // only the first pixel can be checked.
  for (auto [sw, tw] : {std::pair{64, 200}, std::pair{200, 64}, std::pair{5, 9}, std::pair{1000, 1}}) {
    Plane src(sw, 3, sw);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < sw; ++x) src.At(x, y) = uint8_t(sw == 1 ? 0 : x * 255 / (sw - 1));
    // Bicubic is left out because a cubic kernel may overshoot, which would break the order of a
    // ramp.
    for (uint32_t alg : {SCALE_ALGORITHM_NEAREST, SCALE_ALGORITHM_BILINEAR}) {
      Plane dst(tw, 5, tw);
      CScaleConvertUtil scaler;
      ASSERT_EQ(scaler.convert(alg, &dst.plane, &src.plane), 0u);
      for (int32_t y = 0; y < 5; ++y) {
        auto row = dst.Row(y);
        EXPECT_TRUE(std::is_sorted(row.begin(), row.end())) << sw << "->" << tw;
        EXPECT_EQ(row.front(), 0);
        // The step is truncated, so the last position may stop a fraction short of the end.
        if (tw > 1) {
          // For 64 to 200, 63 x 65536 / 199 truncates to 20747, and 199 such steps end 115/65536
          // before column 63. Interpolating there between 250 and 255 gives just under 255, which
          // is cut to 254.
          EXPECT_GE(row.back(), 254);
        }
      }
    }
  }
}

TEST_F(ScaleTest, VerticalBlendUsesTheUpperRowBelowOneStepOfWeight) {
  // 2 rows to 3: the middle row sits halfway and blends with rounding; 1 row to 2 copies.
  Plane src(2, 2, 2);
  src.At(0, 0) = 0;
  src.At(1, 0) = 10;
  src.At(0, 1) = 101;
  src.At(1, 1) = 255;
  Plane dst(2, 3, 2);
  CScaleConvertUtil scaler;
  ASSERT_EQ(scaler.convert(SCALE_ALGORITHM_BILINEAR, &dst.plane, &src.plane), 0u);
  EXPECT_EQ(dst.Row(0), (std::vector<uint8_t>{0, 10}));
  // The added 128 decides both values: without it 12928 >> 8 would give 50 and 33920 >> 8 would
  // give 132.
  EXPECT_EQ(dst.Row(1), (std::vector<uint8_t>{51, 133}));  // (a x 128 + b x 128 + 128) >> 8
  EXPECT_EQ(dst.Row(2), (std::vector<uint8_t>{101, 255}));
}

TEST_F(ScaleTest, StridesAreHonouredOnBothSides) {
  Plane packed(5, 4, 5);
  Plane padded(5, 4, 16, 0xFF);  // padding that must never be read
  // Pixel values stop at 4 x 40 + 3 x 3 = 169, so a 0xFF from the padding would change the result.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) packed.At(x, y) = padded.At(x, y) = uint8_t(x * 40 + y * 3);
  for (uint32_t alg : kAlgorithms) {
    Plane want(9, 7, 9), got(9, 7, 12, 0xAB);
    CScaleConvertUtil a, b;
    ASSERT_EQ(a.convert(alg, &want.plane, &packed.plane), 0u);
    ASSERT_EQ(b.convert(alg, &got.plane, &padded.plane), 0u);
    for (int32_t y = 0; y < 7; ++y) {
      EXPECT_EQ(got.Row(y), want.Row(y)) << "algorithm " << alg;
      for (int32_t x = 9; x < 12; ++x) EXPECT_EQ(got.At(x, y), 0xAB);  // target padding kept
    }
  }
}

TEST_F(ScaleTest, TablesAreMadeOnceAndRemadeForAnyChangeIncludingTheStride) {
  CScaleConvertUtil scaler;
  ASSERT_EQ(scaler.init(64, 48, 64, 32, 24, SCALE_ALGORITHM_BILINEAR), 0u);
  uint8_t* work = scaler.m_pucWorkBuf;
  int32_t* index = scaler.m_plXIndex;
  // The count of live blocks catches a second allocation that the two unchanged pointers would not
  // reveal.
  size_t blocks = YWP_HeapLiveBlocks();
  ASSERT_EQ(scaler.init(64, 48, 64, 32, 24, SCALE_ALGORITHM_BILINEAR), 0u);
  EXPECT_EQ(scaler.m_pucWorkBuf, work);
  EXPECT_EQ(scaler.m_plXIndex, index);
  EXPECT_EQ(YWP_HeapLiveBlocks(), blocks);

  // Only the algorithm differs, yet the tables must be rebuilt: the bilinear work buffer goes and
  // the bicubic weights appear.
  ASSERT_EQ(scaler.init(64, 48, 64, 32, 24, SCALE_ALGORITHM_BICUBIC), 0u);
  EXPECT_EQ(scaler.m_pucWorkBuf, nullptr);
  EXPECT_NE(scaler.m_aplXWeight[0], nullptr);
  EXPECT_EQ(scaler.m_ulAlgorithm, uint32_t(SCALE_ALGORITHM_BICUBIC));

  // The bicubic row offsets hold the stride: a picture with another stride must not reuse them.
  Plane narrow(8, 8, 8), wide(8, 8, 32, 0x00);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) narrow.At(x, y) = wide.At(x, y) = uint8_t(y * 30);
  Plane first(5, 5, 5), second(5, 5, 5);
  CScaleConvertUtil reused;
  ASSERT_EQ(reused.convert(SCALE_ALGORITHM_BICUBIC, &first.plane, &narrow.plane), 0u);
  // Sizes and algorithm match the call before. With the old offsets, row 1 would be read at byte
  // 8, inside the zero padding of row 0, instead of at byte 32.
  ASSERT_EQ(reused.convert(SCALE_ALGORITHM_BICUBIC, &second.plane, &wide.plane), 0u);
  EXPECT_EQ(second.bytes, first.bytes);
  EXPECT_EQ(reused.m_lSrcStride, 32);

  scaler.release();
  EXPECT_EQ(scaler.m_lSrcWidth, 0);
  EXPECT_EQ(scaler.m_plXIndex, nullptr);
}

TEST_F(ScaleTest, InvalidSizesAndAlgorithmsLeaveTheTargetAlone) {
  struct Case {
    int32_t sw, sh, sstride, tw, th;
  } bad[] = {{0, 4, 4, 4, 4}, {4, 0, 4, 4, 4}, {4, 4, 3, 4, 4}, {4, 4, 4, 0, 4},
             {4, 4, 4, 4, 0}, {-4, 4, 4, 4, 4}, {4, -1, 4, 4, 4}};
  CScaleConvertUtil scaler;
  for (const Case& c : bad) {
    // Cleared for each case, so that a message from the previous one cannot satisfy the check.
    LogCapture::Clear();
    EXPECT_EQ(scaler.init(c.sw, c.sh, c.sstride, c.tw, c.th, SCALE_ALGORITHM_BILINEAR),
              PLAYER_ERR_INNER_SCALE_PARAM);
    EXPECT_TRUE(LogCapture::Contains("CScaleConvertUtil::init Failed, Invalid Parameter"));
    EXPECT_EQ(scaler.m_pucWorkBuf, nullptr);
  }
  std::vector<uint8_t> source(16, 9);
  for (const Case& c : bad) {
    for (uint32_t alg : kAlgorithms) {
      std::vector<uint8_t> target(64, 0x5A);
      IMAGE_PLANE_S src{source.data(), c.sw, c.sh, c.sstride};
      // The target stride is kept valid even for a width of 0, so the rejection comes from the
      // value the case sets wrong.
      IMAGE_PLANE_S dst{target.data(), c.tw, c.th, std::max(c.tw, 1)};
      EXPECT_EQ(scaler.convert(alg, &dst, &src), PLAYER_ERR_INNER_SCALE_PARAM);
      EXPECT_EQ(target, std::vector<uint8_t>(64, 0x5A));
    }
  }
  std::vector<uint8_t> target(16, 0x5A);
  IMAGE_PLANE_S src{source.data(), 4, 4, 4};
  IMAGE_PLANE_S dst{target.data(), 4, 4, 4};
  // A target stride below the width is refused just as a source stride is.
  IMAGE_PLANE_S thin{target.data(), 4, 4, 3};
  EXPECT_EQ(scaler.convert(SCALE_ALGORITHM_NEAREST, &thin, &src), PLAYER_ERR_INNER_SCALE_PARAM);
  EXPECT_EQ(scaler.convert(SCALE_ALGORITHM_BILINEAR, nullptr, &src), PLAYER_ERR_INNER_SCALE_PARAM);
  LogCapture::Clear();
  // Both planes are valid here, which leaves the algorithm number as the only reason to refuse.
  EXPECT_EQ(scaler.convert(3, &dst, &src), PLAYER_ERR_INNER_SCALE_PARAM);
  EXPECT_TRUE(LogCapture::Contains("CScaleConvertUtil::convert Failed, Algorithm In Not Exist"));
  EXPECT_EQ(target, std::vector<uint8_t>(16, 0x5A));
}

TEST_F(ScaleTest, NoMemoryLeavesTheScalerEmpty) {
  YWP_HeapDestroy();  // every allocation fails now
  std::vector<uint8_t> source(16, 9), target(16, 0x5A);
  IMAGE_PLANE_S src{source.data(), 4, 4, 4};
  IMAGE_PLANE_S dst{target.data(), 4, 4, 4};
  CScaleConvertUtil scaler;
  EXPECT_EQ(scaler.convert(SCALE_ALGORITHM_BILINEAR, &dst, &src), uint32_t(PLAYER_ERR_NO_MEMORY));
  EXPECT_TRUE(LogCapture::Contains("CScaleConvertUtil::init Failed, No Memory"));
  EXPECT_TRUE(LogCapture::Contains("CScaleConvertUtil::convert Failed"));
  // The size must stay 0: if it were remembered, a later call with the same sizes could take the
  // missing tables as ready.
  EXPECT_EQ(scaler.m_lSrcWidth, 0);
  EXPECT_EQ(target, std::vector<uint8_t>(16, 0x5A));
  // Puts the heap back so that TearDown has one to destroy.
  ASSERT_EQ(YWP_HeapCreate(), 0u);
}

TEST_F(ScaleTest, BicubicTapsStayInsideNarrowAndShortPlanes) {
  // Planes narrower or lower than four pixels: every tap must stay inside the source (the
  // sanitizer builds read nothing past it).
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 2}, std::pair{3, 17}}) {
    // The buffer holds exactly w x h bytes, so a tap past the last pixel leaves the allocation and
    // a sanitizer can report it.
    std::vector<uint8_t> bytes(size_t(w) * h, 77);
    IMAGE_PLANE_S src{bytes.data(), w, h, w};
    Plane dst(11, 13, 11);
    CScaleConvertUtil scaler;
    ASSERT_EQ(scaler.convert(SCALE_ALGORITHM_BICUBIC, &dst.plane, &src), 0u);
    for (uint8_t v : dst.bytes) ASSERT_NEAR(v, 77, 3);
  }
}

TEST_F(ScaleTest, WideSourcesDoNotOverflowTheFixedPointStep) {
  // 40000 x 65536 is 2621440000, above the signed 32-bit limit of 2147483647.
  const int32_t w = 40000;  // (w << 16) is beyond 32 bits
  Plane src(w, 2, w);
  for (int32_t y = 0; y < 2; ++y) {
    // Columns between the ends keep the 0xEE fill (238), so a position that misses an end shows up
    // as a wrong value.
    src.At(0, y) = 10;
    src.At(w - 1, y) = 250;
  }
  for (uint32_t alg : {SCALE_ALGORITHM_NEAREST, SCALE_ALGORITHM_BILINEAR}) {
    // Three columns give a step of 39999 / 2 = 19999.5, exact in 16 fraction bits, so the last
    // position lands on column 39999 and 250 can be expected without tolerance.
    Plane dst(3, 2, 3);
    CScaleConvertUtil scaler;
    ASSERT_EQ(scaler.convert(alg, &dst.plane, &src.plane), 0u);
    EXPECT_EQ(dst.At(0, 0), 10);
    EXPECT_EQ(dst.At(2, 1), 250);
  }
}
