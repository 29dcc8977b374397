/*
 * Tests how a long text is split into pages that fit a rectangle of the picture, and how those
 * pages are spread over the time the text is shown. Text goes in through POS_SetPosParam,
 * POS_Pagenation splits it using a measuring function passed by the caller, and each POS_DataCopy
 * then takes the page for one picture and moves the state on. Most tests pass made-up metrics, so
 * that page limits are exact numbers and do not depend on a font; the last one measures and draws
 * with a real font.
 */
#include "display/module_pos.h"

#include <gtest/gtest.h>

#include <string>

#include "../../platform/canvas_image.h"
#include "../log_capture.h"
#include "core/com_public_fun.h"

namespace {

// Fixed metrics: every character 10 x 20 pixels, lines wrapped at the layout width.
uint32_t FixedMeasure(const char16_t* text, float, float width, DRAW_RECTF_S* box) {
  size_t n = std::char_traits<char16_t>::length(text);
  auto perLine = size_t(width / 10);
  size_t lines = perLine ? (n + perLine - 1) / perLine : n;
  *box = DRAW_RECTF_S{0, 0, float(std::min(n, perLine) * 10), float(lines * 20)};
  return 0;
}

// Nothing ever fits.
uint32_t HugeMeasure(const char16_t*, float, float, DRAW_RECTF_S* box) {
  *box = DRAW_RECTF_S{0, 0, 10, 1e6f};
  return 0;
}

// An empty box gives no line height to divide a page by, so pagination has to refuse it.
uint32_t ZeroMeasure(const char16_t*, float, float, DRAW_RECTF_S* box) {
  *box = DRAW_RECTF_S{};
  return 0;
}

// POS_DataReset drops the text but has to leave stInfo alone: tests reset between cases without
// setting the rectangle again.
class PosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    POS_InitData(&state);
    // 500 x 500 pixels of a 1000 x 1000 picture: 24 lines of 50 characters, 1200 a page.
    state.stInfo = POS_INFO_S{0, 0, 5000, 5000, 2, 0x0000FF, 10};
  }
  void TearDown() override { POS_DataReset(&state); }
  // The size is in bytes, two for each unit, and leaves out the terminator.
  void SetText(const std::u16string& text, uint32_t seconds = 0, uint32_t rate = 25) {
    ASSERT_EQ(POS_SetPosParam(&state, text.c_str(), uint32_t(text.size() * 2), seconds, rate), 0u);
  }
  LogCapture log;
  POS_DATA_S state{};
};

// Ten seconds at 25 pictures make 250, and three pages get 250 / 3 = 83 each, the remainder being
// dropped. With no alive time the seconds given with the text count, and a rate of 0 is taken as
// 25: 4 * 25 = 100. Exactly 1200 characters must not open an empty second page. A share too large
// for 32 bits is held at the maximum instead of wrapping.
TEST_F(PosTest, PagesHoldWhatFitsAndShareTheShowingTime) {
  struct Case {
    const char* name;
    size_t chars;
    uint32_t alive, seconds, rate;
    uint32_t pages, framesPerPage;
  };
  const Case cases[] = {
      {"ThreePagesOfTenSeconds", 3000, 10, 0, 25, 3, 83},
      {"CameraTimeWithoutRate", 100, 0, 4, 0, 1, 100},
      {"ExactlyOnePage", 1200, 10, 0, 25, 1, 250},
      {"TooLongForTheTable", 1200 * 60, 10, 0, 25, POS_MAX_PAGE_NUM - 1, 250 / (POS_MAX_PAGE_NUM - 1)},
      {"MoreFramesThan32Bits", 3000, 0xFFFFFFFF, 0, 25, 3, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    POS_DataReset(&state);
    state.stInfo.ulAliveTime = c.alive;
    SetText(std::u16string(c.chars, u'x'), c.seconds, c.rate);
    ASSERT_EQ(POS_Pagenation(&state, 1000, 1000, FixedMeasure), 0u);
    EXPECT_EQ(state.ulPageNum, c.pages);
    EXPECT_EQ(state.ulFramesLeft, c.framesPerPage);
    EXPECT_EQ(state.aulPageStart[0], 0u);
    if (c.pages > 1) {
      EXPECT_EQ(state.aulPageStart[1], 1200u);
    }
    // The entry after the last page is the end of the text shown, and for a text cut off by the
    // table it lies before the real end.
    EXPECT_LE(state.aulPageStart[state.ulPageNum], c.chars);
  }
  EXPECT_TRUE(LogCapture::Contains("POS Data Exceed POS_MAX_PAGE_NUM"));
}

// Each call has one size at zero, either given directly or by rounding: 2 percent of a picture 10
// wide is less than one pixel. The last call has valid sizes but no text left after the reset.
TEST_F(PosTest, ZeroSizesGiveNoPages) {
  SetText(u"some text");
  EXPECT_EQ(POS_Pagenation(&state, 0, 1000, FixedMeasure), POS_ERR_PARAM);
  EXPECT_EQ(POS_Pagenation(&state, 1000, 1000, ZeroMeasure), POS_ERR_PARAM);
  state.stInfo.ulRight = 0;
  EXPECT_EQ(POS_Pagenation(&state, 1000, 1000, FixedMeasure), POS_ERR_PARAM);
  state.stInfo.ulRight = 5000;
  EXPECT_EQ(POS_Pagenation(&state, 10, 1000, FixedMeasure), POS_ERR_PARAM) << "a font under a pixel";
  EXPECT_EQ(state.ulPageNum, 0u);
  POS_DataReset(&state);
  EXPECT_EQ(POS_Pagenation(&state, 1000, 1000, FixedMeasure), POS_ERR_PARAM);
}

TEST_F(PosTest, EveryPageTakesACharacterAndKeepsSurrogatePairsWhole) {
  // Nothing fits: one character a page, a pair counting as one.
  SetText(u"a\U0001F600b\U0001F601");
  ASSERT_EQ(POS_Pagenation(&state, 1000, 1000, HugeMeasure), 0u);
  EXPECT_EQ(state.ulPageNum, 4u);
  const uint32_t starts[] = {0, 1, 3, 4, 6};
  for (uint32_t k = 0; k <= 4; ++k) EXPECT_EQ(state.aulPageStart[k], starts[k]) << k;
  // 1199 characters before the pairs: the first page ends before the pair that straddles.
  POS_DataReset(&state);
  // A full page would end at 1200, between the halves of the first pair at 1199 and 1200, so the
  // page gives up one place.
  std::u16string text(1199, u'x');
  for (int i = 0; i < 10; ++i) text += u"\U0001F600";
  SetText(text);
  ASSERT_EQ(POS_Pagenation(&state, 1000, 1000, FixedMeasure), 0u);
  EXPECT_EQ(state.aulPageStart[1], 1199u);
}

TEST_F(PosTest, PagesAdvancePictureByPictureAndTheTextGoesAfterTheLast) {
  state.stInfo.ulAliveTime = 1;  // 25 pictures, 3 pages of 8
  SetText(std::u16string(3000, u'x'));
  ASSERT_EQ(POS_Pagenation(&state, 1000, 1000, FixedMeasure), 0u);
  std::vector<uint32_t> pages;
  // The limit of 30 is only a guard. Three pages of 8 pictures give 24 copies; the next call
  // returns null and the text is gone. Pages are numbered from 1.
  for (int i = 0; i < 30; ++i) {
    POS_DATA_S* copy = POS_DataCopy(&state);
    if (!copy) break;
    pages.push_back(copy->ulCurPage);
    EXPECT_NE(copy->pusText, state.pusText);
    POS_DataFree(&copy);
  }
  ASSERT_EQ(pages.size(), 24u);
  EXPECT_EQ(pages[7], 1u);
  EXPECT_EQ(pages[8], 2u);
  EXPECT_EQ(pages[23], 3u);
  EXPECT_EQ(state.pusText, nullptr);
}

TEST_F(PosTest, ATextAsLongAsItsBufferGetsRoomForTheTerminator) {
  SetText(std::u16string(50, u'a'));  // 100 bytes: a buffer of 200
  ASSERT_EQ(state.ulTextSize, 200u);
  // The text alone would just fit the 200 bytes, so growing only when it is larger than the buffer
  // would put the terminator behind the end.
  SetText(std::u16string(100, u'b'));  // 200 bytes and the terminator
  EXPECT_GE(state.ulTextSize, 202u);
  EXPECT_EQ(std::u16string(state.pusText), std::u16string(100, u'b'));
}

TEST_F(PosTest, FontSizesFollowTheClassAndTheWidth) {
  struct Case {
    uint32_t sizeClass;
    int32_t width;
    uint32_t pixels;
  } cases[] = {{2, 1920, 38}, {0, 1000, 40}, {3, 1000, 10}, {9, 1000, 20}, {1, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(POS_FontPixels(c.sizeClass, c.width), c.pixels) << c.sizeClass;
}

// In 800 x 600 the rectangle covers x 80 to 480 and y 60 to 300. Forty lines do not fit into 240
// rows even at 8 pixels, so the text needs several pages, and the ink of the first must stay
// within those edges.
TEST_F(PosTest, ARealFontPageIsDrawnInsideItsRectangle) {
  state.stInfo = POS_INFO_S{1000, 1000, 6000, 5000, 3, 0x0000FF, 5};
  std::u16string receipt;
  for (int i = 1; i <= 40; ++i) receipt += u"Item " + std::u16string(1, char16_t(u'A' + i % 26)) + u"  9.90\n";
  SetText(receipt);
  ASSERT_EQ(POS_Pagenation(&state, 800, 600, POS_MeasureArial), 0u);
  EXPECT_GT(state.ulPageNum, 1u);
  POS_DATA_S* copy = POS_DataCopy(&state);
  ASSERT_NE(copy, nullptr);
  Image img(800, 600);
  EXPECT_EQ(POS_DrawPosInfo(copy, img.Dc(), 800, 600), 0u);
  POS_DataFree(&copy);
  ZQRECT ink = img.Ink();
  EXPECT_GE(ink.left, 80);
  EXPECT_GE(ink.top, 60);
  EXPECT_LE(ink.right, 480);
  EXPECT_LE(ink.bottom, 300);
}

}  // namespace
