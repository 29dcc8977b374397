/*
 * Sends hand-built blocks of thermal records through parsing, storing, copying and drawing, and
 * judges the result by the stored state or by the pixels on a memory picture. ThermalInfoParse
 * checks a block and keeps it in the state, ThermalDataCopy takes a drawable copy and ages the
 * state, and ThermalDataDraw paints the copy with the show settings of its port. The state is
 * shared by the cases of a test, so loops free it before each block and, where they draw, enable
 * it again. Coordinates run from 0 to 10000 and are scaled to the picture.
 */
#include "display/module_infoverlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../../peers/sei_writer.h"
#include "../../platform/canvas_image.h"
#include "../log_capture.h"
#include "core/com_public_fun.h"

namespace {

using sei::Bytes;

constexpr uint32_t kRedCode = 5;  // colour code of 0x0000FF
constexpr ZQCOLORREF kRed = 0x0000FF;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The head's record count is taken from the list, so count and length agree. Cases that need a
// mismatch add a byte or build the head themselves.
Bytes FireBlock(std::initializer_list<Bytes> records, uint16_t showTime = 200) {
  return Cat({sei::IvaHead(1, uint16_t(records.size()), showTime), Cat(records)});
}

class ThermalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    state.ulEnable = 1;
    // The settings belong to a port, so Draw has to use the same kPort. The fourth switch is the
    // one for texts, which the rule test below turns off.
    ASSERT_EQ(SetThermalShowParam(kPort, 1, 1, 1, 1, 0), 0u);
  }
  void TearDown() override { ThermalFreeState(&state); }
  // The length passed is the real size of the bytes, so a block that is too long or too short
  // reaches the parser as such.
  uint32_t Parse(uint32_t kind, const Bytes& b) { return ThermalInfoParse(kind, b.data(), &state, uint32_t(b.size())); }
  // Draws what the state holds on an 800 x 600 white picture.
  void Draw(Image* img) {
    // Taking a copy also uses up some of the show time, so each Draw ages the state by one step.
    THERMAL_DATA_S* copy = ThermalDataCopy(&state, 25);
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on and then fails
    // on its pixel checks.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ThermalDataDraw(copy, kPort, img->Dc(), img->Width(), img->Height()), 0u);
    ThermalDataFree(&copy);
    EXPECT_EQ(copy, nullptr);
  }
  static constexpr uint32_t kPort = 7;
  LogCapture log;
  THERMAL_DATA_S state{};
};

TEST_F(ThermalTest, BlocksAreStoredOnlyWithLengthsThatMatchTheirRecords) {
  Bytes fire = sei::ThermalFire(3, 100, 200, 300, 400, kRedCode, true, 3695);
  Bytes extreme = sei::ThermalExtreme(1, 5000, 5000, kRedCode, true, 4200);
  Bytes rule = sei::ThermalRule(9, 0, 2, {{1, 2}, {3, 4}}, kRedCode, {{1, 3700, 10, 20, kRedCode}});
  struct Case {
    const char* name;
    uint32_t kind;
    Bytes block;
    bool stored;
    const char* log;
  };
  Bytes pointsPastEnd = Cat({sei::IvaHead(1, 1, 200), rule});
  // The head takes 12 bytes and the result count sits at byte 95 of the rule. The block keeps its
  // length, so the parser has to notice while walking the records that the second result is not
  // there.
  pointsPastEnd[12 + 95] = 2;  // two result points, one present
  const Case cases[] = {
      {"FireTwoRecords", THERMAL_FIRE, FireBlock({fire, fire}), true, nullptr},
      {"FireOneByteMore", THERMAL_FIRE, Cat({FireBlock({fire, fire}), Bytes{0}}), false, "Thermal Detect DataLen Is Invalid"},
      {"FireInvalid", THERMAL_FIRE, Cat({sei::IvaHead(0, 1, 200), fire}), false, nullptr},
      {"ShortHead", THERMAL_FIRE, Bytes(11, 1), false, nullptr},
      {"Extreme", THERMAL_EXTREME, Cat({sei::IvaHead(1, 1, 200), extreme}), true, nullptr},
      {"ExtremeShort", THERMAL_EXTREME, Cat({sei::IvaHead(1, 2, 200), extreme}), false, "Extreme Temp DataLen Invalid"},
      {"Rule", THERMAL_TEMP, Cat({sei::IvaHead(1, 1, 200), rule}), true, nullptr},
      {"RulePointsPastTheEnd", THERMAL_TEMP, pointsPastEnd, false, "Temp Detect Data Invalid"},
      {"UnknownKind", 35, FireBlock({fire}), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a block stored by an earlier case would make a rejected one look stored.
    ThermalFreeState(&state);
    LogCapture::Clear();
    Parse(c.kind, c.block);
    // All three slots are looked at, so a block of an unknown kind must not land in any of them.
    bool stored = state.stFire.ulPresent || state.stTemp.ulPresent || state.stExtreme.ulPresent;
    EXPECT_EQ(stored, c.stored);
    if (c.log) {
      EXPECT_TRUE(LogCapture::Contains(c.log));
    }
  }
  // Converted to host order, field by field.
  ThermalFreeState(&state);
  ASSERT_EQ(Parse(THERMAL_FIRE, FireBlock({fire})), 0u);
  THERMAL_FIRE_S f;
  // Copied out because the buffer holds plain bytes, which need not be aligned for the struct. The
  // checks cover 16-bit and 32-bit fields: a target id of 3 left in network order would read as
  // 0x03000000 on a little-endian machine.
  std::memcpy(&f, state.stFire.pucBuf, sizeof f);
  EXPECT_EQ(f.ulTargetId, 3u);
  EXPECT_EQ(f.usY2, 400);
  EXPECT_EQ(f.lMaxTemp, 3695);
  // A rejected block leaves the one before.
  Parse(THERMAL_FIRE, Cat({FireBlock({fire, fire}), Bytes{0}}));
  // The rejected block announced two records, so a count of 1 shows that the earlier block is
  // still there.
  EXPECT_EQ(state.stFire.stHead.usNum, 1);
  EXPECT_EQ(ThermalInfoParse(THERMAL_FIRE, nullptr, &state, 20), IVA_ERR_NULL);
}

TEST_F(ThermalTest, PartsAgeOutAfterTheirShowTime) {
  ASSERT_EQ(Parse(THERMAL_FIRE, FireBlock({sei::ThermalFire(1, 0, 0, 1, 1, kRedCode, false, 0)}, 200)), 0u);
  uint32_t shown = 0;
  // Each copy ages the state until one comes back null: with a show time of 200 and the argument
  // 25, six copies succeed and the seventh doesn't. The limit of 100 ends the loop should the
  // block never expire.
  for (THERMAL_DATA_S* c; (c = ThermalDataCopy(&state, 25)) != nullptr && shown < 100; ThermalDataFree(&c)) shown++;
  EXPECT_EQ(shown, 6u);
  // Disabling doesn't stop parsing, which still returns 0; it is the copy that is refused.
  state.ulEnable = 0;
  ASSERT_EQ(Parse(THERMAL_FIRE, FireBlock({sei::ThermalFire(1, 0, 0, 1, 1, kRedCode, false, 0)}, 200)), 0u);
  EXPECT_EQ(ThermalDataCopy(&state, 25), nullptr);
}

// ---- drawing on an 800 x 600 picture

TEST_F(ThermalTest, FireBoxesAreDashedInTheirColourWithLabelsBesideThem) {
  struct Case {
    const char* name;
    uint16_t x1, y1, x2, y2;
    // Receives the bounds of everything drawn and the box in pixels, so ink outside the box has to
    // come from the labels.
    std::function<void(const ZQRECT& ink, const ZQRECT& box)> check;
  };
  const Case cases[] = {
      {"LabelsBelow", 2500, 2500, 5000, 5000,
       [](const ZQRECT& ink, const ZQRECT& box) {
         EXPECT_GT(ink.bottom, box.bottom + 6);
         EXPECT_GE(ink.left, box.left - 2);
       }},
      {"BottomRightCornerLabelsLeft", 8000, 8000, 10000, 10000,
       [](const ZQRECT& ink, const ZQRECT& box) {
         EXPECT_LT(ink.left, box.left - 6);
         EXPECT_LE(ink.bottom, 600);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThermalFreeState(&state);
    state.ulEnable = 1;
    ASSERT_EQ(Parse(THERMAL_FIRE, FireBlock({sei::ThermalFire(4, c.x1, c.y1, c.x2, c.y2, kRedCode, true, 3695)})), 0u);
    Image img(800, 600);
    Draw(&img);
    // The same scaling as the drawing: 2500 to 5000 becomes x 200 to 400 and y 150 to 300. The
    // corner case becomes 640 to 800 and 480 to 600, which leaves no room below or to the right,
    // so its labels must go left.
    ZQRECT box{c.x1 * 800 / 10000, c.y1 * 600 / 10000, c.x2 * 800 / 10000, c.y2 * 600 / 10000};
    size_t edge = 0;
    for (int32_t y = box.top; y < std::min(box.bottom, 600); ++y) edge += img.At(box.left, y) == kRed;
    // The line has gaps, so only a share of it is asked for: a box 150 pixels high needs more than
    // 37 red ones on its left edge.
    EXPECT_GT(edge, size_t(box.bottom - box.top) / 4) << "the dashed left edge";
    c.check(img.Ink(), box);
  }
}

TEST_F(ThermalTest, RulesThatCannotBeDrawnDrawNothing) {
  // With texts off, a rule's shape is the only thing that could leave ink, so one pixel that isn't
  // white means a shape was drawn.
  ASSERT_EQ(SetThermalShowParam(kPort, 1, 1, 1, 0, 0), 0u);  // no texts
  std::vector<std::pair<uint16_t, uint16_t>> many(16, {5000, 5000});
  struct Case {
    const char* name;
    Bytes rules;
    uint32_t count;
  };
  // Announces 17 points but is given 16, and it carries a result, so skipping the rule means
  // stepping over that result too.
  Bytes seventeen = sei::ThermalRule(1, 0, 17, many, kRedCode, {{1, 3700, 100, 100, kRedCode}});
  const Case cases[] = {
      {"SeventeenPointsSkippedWithTheirResults", seventeen, 1},
      {"PointShapeWithoutAPoint", sei::ThermalRule(2, 2, 0, {}, kRedCode, {}), 1},
      {"NoShape", sei::ThermalRule(3, 3, 2, {{1, 1}, {9000, 9000}}, kRedCode, {}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThermalFreeState(&state);
    state.ulEnable = 1;
    ASSERT_EQ(Parse(THERMAL_TEMP, Cat({sei::IvaHead(1, uint16_t(c.count), 200), c.rules})), 0u);
    Image img(800, 600);
    Draw(&img);
    EXPECT_EQ(img.Count(kWhite), 800u * 600u);
  }
  // The rule after a skipped one is still drawn.
  ThermalFreeState(&state);
  state.ulEnable = 1;
  Bytes line = sei::ThermalRule(4, 0, 2, {{1000, 5000}, {9000, 5000}}, kRedCode, {});
  // The line is found only if the skipped rule is passed over by its full length, result included.
  // It runs from x 80 to 720 at y = 5000 * 600 / 10000 = 300, so (400, 300) is its middle.
  ASSERT_EQ(Parse(THERMAL_TEMP, Cat({sei::IvaHead(1, 2, 200), seventeen, line})), 0u);
  Image img(800, 600);
  Draw(&img);
  EXPECT_EQ(img.At(400, 300), kRed);
}

TEST_F(ThermalTest, TextsOfARuleWithoutShapeGoToTheColumnAtTheTopLeft) {
  std::vector<sei::ThermalPoint> results = {
      {0, 3700, 0, 0, kRedCode}, {3, 3900, 0, 0, kRedCode}, {4, 350, 0, 0, kRedCode}};
  ASSERT_EQ(Parse(THERMAL_TEMP, Cat({sei::IvaHead(1, 1, 200), sei::ThermalRule(5, 3, 0, {}, kRedCode, results)})), 0u);
  Image img(800, 600);
  Draw(&img);
  ZQRECT ink = img.Ink();
  // The column starts 6 pixels from the edge; the range up to 8 leaves room for the blank space at
  // the left of a glyph.
  EXPECT_GE(ink.left, 6);
  EXPECT_LE(ink.left, 8);
  EXPECT_GE(ink.top, 6);
  // Four lines (the label and three texts), each one line height and 6 pixels apart.
  EXPECT_GT(ink.bottom - ink.top, 3 * 16);
  EXPECT_LT(ink.right, 400);
}

TEST_F(ThermalTest, AFullColumnMovesOnceAndStopsAtTheRightEdge) {
  // The label and 60 texts make 61 lines. The 6-pixel gaps alone would need about 360 pixels of a
  // picture 120 high, so the first column must overflow.
  std::vector<sei::ThermalPoint> results(60, {0, 3700, 0, 0, kRedCode});
  ASSERT_EQ(Parse(THERMAL_TEMP, Cat({sei::IvaHead(1, 1, 200), sei::ThermalRule(5, 3, 0, {}, kRedCode, results)})), 0u);
  Image img(240, 120);
  Draw(&img);
  ZQRECT ink = img.Ink();
  EXPECT_LE(ink.right, 240);
  EXPECT_LE(ink.bottom, 120);
  EXPECT_GT(ink.right, 120) << "the second column is drawn";
}

}  // namespace
