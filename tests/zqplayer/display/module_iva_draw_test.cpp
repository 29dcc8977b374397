/*
 * Checks how analytics results are painted: most tests hand a hand-built IVA_DATA_S to DataDraw,
 * let it paint into a memory image and probe single pixels for the expected colour. Positions
 * scale to the drawing area, version 1 in percent and version 2 in ten-thousandths, so each probe
 * can be worked out from the input. Attribute rows and track rings are also tested directly,
 * without a whole result around them. The last two tests take the full path instead: parse the
 * bytes, copy the state, show it with a decoded picture and capture the window. Refused input is
 * mostly recognised by its log text, since DataDraw still returns 0 for it.
 */
#include "display/module_iva_draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../peers/sei_writer.h"
#include "../../platform/canvas_image.h"
#include "../decode/iva_host.h"
#include "../log_capture.h"
#include "../picture_fixture.h"
#include "api/player_sdk_func_inner.h"
#include "core/com_public_fun.h"
#include "display/module_draw.h"
#include "display/videodisplay.h"
#include "platform/display.h"
#include "platform/winsys.h"

using sei::Bytes;

namespace {

// ZQCOLORREF keeps red in the lowest byte, so 0x0000FF is red here, while captured window pixels
// use the opposite order.
constexpr ZQCOLORREF kGreen = 0x00FF00, kRed = 0x0000FF;

// The switches and language are process-wide: each test starts from the defaults.
class IvaDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    Reset();
  }
  // Resetting again on the way out keeps a changed language or switch from leaking into tests of
  // other suites in the same process.
  void TearDown() override {
    Reset();
    for (ZQHWND w : m_windows) plat::WsDestroyWindow(w);
  }
  static void Reset() {
    SetIvaShowParam(0x7, 0, 0);
    DrawLanguage = 0;
    InitShowParam(0)->ulAttrText = 0;
    InitShowParam(0)->ulAttrTextSize = 0;
  }
  // Hands out a window and remembers it, so a test may ask for one per case and leave the
  // destroying to TearDown.
  ZQHWND Window(int32_t w, int32_t h) {
    m_windows.push_back(pictures::Window(w, h));
    return m_windows.back();
  }
  std::vector<ZQHWND> m_windows;
  LogCapture m_log;
};

// A host-order copy as DataCopy makes it, over buffers the test owns.
struct Copy {
  IVA_DATA_S iva{};
  Bytes v1Targets, v2Rules, v2Targets;
  Copy() { iva.ulEnable = 1; }
  // The count is passed separately from the list, so a head can claim a different number of
  // targets than the buffer holds.
  void V1Targets(std::vector<IVA_V1_TARGET_S> targets, uint32_t count) {
    v1Targets.resize(targets.size() * sizeof(IVA_V1_TARGET_S));
    if (!targets.empty()) std::memcpy(v1Targets.data(), targets.data(), v1Targets.size());
    iva.ulVersion = 1;
    iva.ulV1ResultPresent = 1;
    iva.aulV1ResultHead[0] = count;
    iva.pucV1Result = v1Targets.data();
    iva.ulV1ResultLen = uint32_t(v1Targets.size());
  }
  // The buffer is filled before its address is taken, because assigning to the vector may move it.
  // The number of targets and the attribute total are free parameters, which lets a test
  // contradict the bytes.
  void V2Targets(const Bytes& host, uint16_t num, uint32_t attrSum) {
    v2Targets = host;
    iva.ulVersion = 2;
    iva.ulV2ResultPresent = 1;
    iva.stV2ResultHead = {0, 1, num, 200};
    iva.pucV2Result = v2Targets.data();
    iva.ulV2ResultLen = uint32_t(v2Targets.size());
    iva.ulV2AttrLen = attrSum;
  }
};

// Uses memcpy because rule slots and target records are plain byte buffers, where casting to a
// word pointer could break alignment and aliasing rules. The word is stored in host order.
void PutWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A version-1 rule block with one slot of the type, label kind, point count and text.
void V1Rule(IVA_DATA_S* iva, uint32_t slot, uint32_t type, uint32_t count, const std::string& text,
            ZQCOLORREF colour) {
  iva->ulVersion = 1;
  iva->ulV1RulePresent = 1;
  PutWord(iva->aucV1Rule + 4, 1);
  uint8_t* s = iva->aucV1Rule + 24 + slot * 124;
  PutWord(s, 1);
  PutWord(s + 4, type);
  PutWord(s + 44, 2);
  PutWord(s + 48, count);
  std::memcpy(s + 52, text.data(), std::min<size_t>(text.size(), 56));
  PutWord(s + 108, colour);
}

}  // namespace

// ---- drawing rectangle

TEST_F(IvaDrawTest, TheDrawRectangleFollowsTheRenderScale) {
  struct Case {
    int32_t cw, ch, pw, ph;
    uint32_t scale, rc;
    ZQRECT rect;
  } cases[] = {
      {800, 600, 1920, 1080, 0, 0, {0, 0, 800, 600}}, {800, 600, 1920, 1080, 1, 0, {0, 0, 800, 450}},
      {800, 800, 600, 1200, 1, 0, {0, 0, 400, 800}},  {800, 600, 320, 240, 2, 0, {0, 0, 320, 240}},
      {800, 600, 799, 240, 2, 0, {0, 0, 800, 240}},   {800, 600, 0, 240, 1, 1025, {}},
      {800, 600, 320, 0, 2, 1025, {}},
  };
  for (const Case& c : cases) {
    ZQRECT r{};
    ASSERT_EQ(IVA_GetDrawRect(Window(c.cw, c.ch), c.scale, c.pw, c.ph, &r), c.rc) << c.pw << "x" << c.ph;
    if (c.rc) continue;
    EXPECT_EQ(r.right, c.rect.right) << c.pw << "x" << c.ph << " scale " << c.scale;
    EXPECT_EQ(r.bottom, c.rect.bottom) << c.pw << "x" << c.ph << " scale " << c.scale;
  }
}

// ---- attribute texts

namespace {

// One attribute block, given as its class, length and nonzero bytes, with the rows expected from
// it in order.
struct AttrCase {
  const char* name;
  uint32_t cls, n, language;
  std::map<size_t, uint8_t> bytes;  // the rest are 0
  std::vector<std::u16string> rows;
  const char* plate = nullptr;       // UTF-8 at A[11], up to 20 bytes
};

// The result of AttrToText is dropped and ulRows is read regardless, so a refused block, such as
// class 1 with 22 bytes, has to end with a row count of 0. An index past the block makes at()
// throw, but the plate is copied unchecked and needs a block long enough for 11 bytes plus its
// text.
std::vector<std::u16string> Rows(const AttrCase& c) {
  Bytes a(c.n, 0);
  for (auto [at, v] : c.bytes) a.at(at) = v;
  // Twenty bytes from 11 end at byte 30, so a full plate leaves bytes 31 and 32 to the codes set
  // above and has no terminator.
  if (c.plate) std::memcpy(a.data() + 11, c.plate, std::min<size_t>(std::strlen(c.plate), 20));
  DrawLanguage = c.language;
  IVA_ATTR_TEXT_S text;
  AttrToText(a.data(), c.cls, c.n, 0, &text);
  std::vector<std::u16string> rows;
  for (uint32_t k = 0; k < text.ulRows; ++k) rows.emplace_back(text.aszRow[k]);
  return rows;
}

}  // namespace

TEST_F(IvaDrawTest, AttributesBecomeRowsInEitherLanguage) {
  // Codes that give no row where the converters have one: direction, speed... 0; gender and
  // age 98; glasses 99.
  const std::map<size_t, uint8_t> quietPerson{{0, 98}, {1, 98}};
  // emplace leaves existing keys alone, so a code given by the case wins over the quiet default
  // for the same byte.
  auto person = [&](std::map<size_t, uint8_t> extra) {
    for (auto kv : quietPerson) extra.emplace(kv);
    return extra;
  };
  // Some cases depend on how fields meet. With byte 17 set in a 31-byte person, gender and age
  // come from bytes 18 and 19 instead of 0 and 1, so 0 and 3 give Female and Senior. A clothing
  // colour is the first known letter of several: 'R' and 0 are passed over and 'C' gives Yellow. A
  // brand code is compared over all of bytes 5 to 8: "B5" is BMW, but "B5XY" gives no row, and the
  // byte after it is not taken in.
  const AttrCase cases[] = {
      {"PersonTooShort", 1, 22, 1, {{0, 1}, {1, 2}}, {}},
      {"MaleMiddleAge", 1, 23, 1, {{0, 1}, {1, 2}}, {u"Male", u"Middle Age"}},
      {"MaleMiddleAgeChinese", 1, 23, 0, {{0, 1}, {1, 2}}, {u"男性", u"中年"}},
      {"FirstKnownColourLetter", 1, 23, 1, person({{8, 'R'}, {9, 0}, {10, 'C'}, {6, 2}}), {u"YellowLong Sleeves"}},
      {"UnknownStyleIsPlainClothing", 1, 23, 0, person({{11, 'J'}, {7, 9}}), {u"黑色下衣"}},
      {"NoColourNoClothingRow", 1, 23, 1, person({{6, 1}, {7, 1}}), {}},
      {"OwnFaceFields", 1, 31, 1, {{17, 1}, {18, 0}, {19, 3}, {21, 1}, {22, 7}, {28, 1}, {29, 'E'}, {30, 3}},
       {u"Female", u"Senior", u"Sunglasses", u"Red Baseball Cap"}},
      {"HatChinese", 1, 31, 0, {{17, 1}, {18, 98}, {19, 98}, {21, 0}, {28, 1}, {29, 'H'}, {30, 9}}, {u"蓝色帽子"}},
      {"HatUnknown", 1, 31, 1, {{17, 1}, {18, 98}, {19, 98}, {28, 1}, {29, 'Z'}, {30, 0}}, {}},
      {"PersonDetails", 1, 23, 1, person({{2, 1}, {5, 1}, {16, 3}, {4, 2}, {15, 1}, {14, 2}, {3, 8}}),
       {u"Wearing Mask", u"Pattern", u"Backpack", u"Side", u"Boots", u"Short Hair", u"Lower Right"}},
      {"Vehicle", 2, 33, 1, {{10, 1}, {9, 11}, {2, 'J'}, {5, 'B'}, {6, '5'}, {1, 2}, {0, 3}, {32, 2}, {31, 2}},
       {u"粤B12345", u"Sedan", u"Black", u"BMW", u"Medium SpeedLeft", u"Blue Plate", u"Small Vehicle"}, "粤B12345"},
      {"VehicleChinese", 2, 33, 0, {{9, 12}, {5, 'B'}, {6, '5'}}, {u"SUV", u"宝马"}},
      {"BrandWithoutChineseName", 2, 33, 0, {{5, 'A'}, {6, '1'}}, {u"ALFA ROMEO"}},
      {"BrandNotInTable", 2, 33, 1, {{5, 'Z'}, {6, 'Z'}}, {}},
      {"BrandCodeEndsAtItsField", 2, 33, 1, {{5, 'B'}, {6, '5'}, {7, 'X'}, {8, 'Y'}, {9, 'B'}}, {}},
      {"PlateWithinItsField", 2, 33, 1, {{10, 1}, {31, 1}, {32, 9}}, {u"ABCDEFGHIJKLMNOPQRST", u"Large Vehicle"},
       "ABCDEFGHIJKLMNOPQRST"},
      {"PlateBadUtf8", 2, 33, 1, {{10, 1}, {32, 9}}, {}, "\xff\xfe\x80"},
      {"VehicleTooShort", 2, 32, 1, {{9, 11}}, {}},
      {"NonMotorOwnFace", 3, 15, 1, {{9, 1}, {10, 0}, {11, 0}, {14, 1}, {2, 4}}, {u"Female", u"Child", u"Common Glasses", u"Electric Scooter"}},
      {"NonMotorChinese", 3, 15, 0, {{3, 1}, {4, 1}, {6, 'A'}, {5, 1}, {2, 10}, {1, 3}, {0, 1}},
       {u"男性", u"成年", u"白色短袖", u"二轮车", u"快速向上"}},
      {"UnknownLanguage", 1, 23, 2, {{0, 1}, {1, 2}}, {}},
      {"UnknownClass", 4, 40, 1, {{0, 1}}, {}},
  };
  for (const AttrCase& c : cases) EXPECT_EQ(Rows(c), c.rows) << c.name;
  EXPECT_TRUE(m_log.Contains("Failed, Unknown Language(2)"));
  // Comes from the HatUnknown case; the colour letter is logged as a number, and 'Z' is 90.
  EXPECT_TRUE(m_log.Contains("Failed, Unknown HatStyle(0) and Unknown HatColor(90)."));

  AttrCase unknown{"UnknownGender", 1, 23, 1, {{0, 7}, {1, 98}}, {}};
  EXPECT_EQ(Rows(unknown), std::vector<std::u16string>{});
  EXPECT_TRUE(m_log.Contains("Failed, Unknown GENDER(7)"));
}

// The value is a big-endian word in hundredths of a degree Celsius: 0x0E42 is 3650, or 36.5. Unit
// 1 converts it, 36.5 * 1.8 + 32 = 97.7. Gender and age are set to 98 so that the temperature is
// the only row and can be read at index 0.
TEST_F(IvaDrawTest, BodyTemperatureFollowsTheUnit) {
  Bytes a(28, 0);
  a[0] = a[1] = 98;
  a[23] = 1;
  a[24] = 0, a[25] = 0, a[26] = 0x0E, a[27] = 0x42;  // 3650: 36.5 degrees
  DrawLanguage = 1;
  IVA_ATTR_TEXT_S text;
  ASSERT_EQ(AttrToText(a.data(), 1, 28, 0, &text), 0u);
  ASSERT_EQ(text.ulRows, 1u);
  EXPECT_EQ(std::u16string(text.aszRow[0]), u"36.5 ℃");
  ASSERT_EQ(AttrToText(a.data(), 1, 28, 1, &text), 0u);
  EXPECT_EQ(std::u16string(text.aszRow[0]), u"97.7 ℉");
}

// ---- tracks

namespace {

// A track fed one point a picture, as the drawing does.
void Feed(IVA_TRACK_S* tracks, uint32_t id, ZQPOINT p) {
  Image scratch(8, 8);
  IVA_TRACK_ENTRY_S e{id, 0, p};
  ASSERT_EQ(DrawTrack(&e, kGreen, tracks, scratch.Dc()), 0u);
  UpdateTrack(tracks, &e, 1);
}

}  // namespace

// The ring holds the 20 newest points and is drawn from oldest to newest: the point that fell
// out and the step from the newest back to the oldest are not drawn.
TEST_F(IvaDrawTest, TheTrackRingKeepsAndDrawsItsNewestTwentyPoints) {
  // The lengths lie just below, at and just above the capacity, then at twice it, where the ring
  // has been overwritten completely. ulCount goes on rising past 20, so it is a total and not the
  // number of points held.
  for (uint32_t points : {19u, 20u, 21u, 40u}) {
    SCOPED_TRACE(points);
    IVA_TRACK_S tracks[IVA_TRACK_NUM] = {};
    auto p = [](uint32_t i) { return ZQPOINT{int32_t(10 + 10 * i), 50}; };
    for (uint32_t i = 0; i < points; ++i) Feed(tracks, 9, p(i));
    ASSERT_EQ(tracks[0].ulTargetId, 9u);
    EXPECT_EQ(tracks[0].ulCount, points);
    // With 21 points the first, at x = 10, has been dropped and the line starts at x = 20. With 40
    // points it runs from x = 210 to x = 400.
    uint32_t oldest = points > 20 ? points - 20 : 0;
    Image img(500, 100);
    ZQDC_SetSmoothing(img.Dc(), 0);
    IVA_TRACK_ENTRY_S again{9, 0, p(points - 1)};
    ASSERT_EQ(DrawTrack(&again, kGreen, tracks, img.Dc()), 0u);
    EXPECT_EQ(again.ulMatched, 1u);
    EXPECT_EQ(tracks[0].ulCount, points);  // the same point is not added twice
    ZQRECT ink = img.Ink();
    EXPECT_NEAR(ink.left, p(oldest).x, 2);
    EXPECT_NEAR(ink.right, p(points - 1).x + 1, 2);
    // Each probe is halfway between two neighbouring points, so a step missing where the ring
    // wraps around shows up as a gap.
    for (uint32_t i = oldest; i + 1 < points; ++i) EXPECT_EQ(img.At(p(i).x + 5, 50), kGreen) << i;
  }
}

// Eleven new targets meet ten tracks: 100 to 109 take the slots in order, and 110 is left out with
// a warning. Once a picture holds only target 103, its track stays in slot 3 with a second point
// while the other slots go back to id 0, which marks them free.
TEST_F(IvaDrawTest, TracksAreFreedWhenUnseenAndTenAreAllThereIs) {
  IVA_TRACK_S tracks[IVA_TRACK_NUM] = {};
  IVA_TRACK_ENTRY_S list[11];
  for (uint32_t k = 0; k < 11; ++k) list[k] = {100 + k, 0, {int32_t(k), 0}};
  UpdateTrack(tracks, list, 11);
  for (uint32_t k = 0; k < IVA_TRACK_NUM; ++k) EXPECT_EQ(tracks[k].ulTargetId, 100 + k);
  EXPECT_TRUE(m_log.Contains("Warning, Have [1] Point Not Insert pstTrackArray."));

  Image img(8, 8);
  IVA_TRACK_ENTRY_S seen{103, 0, {5, 5}};
  ASSERT_EQ(DrawTrack(&seen, kGreen, tracks, img.Dc()), 0u);
  UpdateTrack(tracks, &seen, 1);
  EXPECT_EQ(tracks[3].ulTargetId, 103u);
  EXPECT_EQ(tracks[3].ulCount, 2u);
  for (uint32_t k : {0u, 1u, 2u, 4u, 9u}) EXPECT_EQ(tracks[k].ulTargetId, 0u) << k;

  EXPECT_EQ(DrawTrack(nullptr, kGreen, tracks, img.Dc()), IVA_ERR_TRACK);
  EXPECT_EQ(DrawTrack(&seen, kGreen, nullptr, img.Dc()), IVA_ERR_TRACK);
  EXPECT_TRUE(m_log.Contains("Failed, pstTrackArray Is Null."));
}

// ---- the parts

TEST_F(IvaDrawTest, VersionOneTargetsFollowTheSwitches) {
  ZQHWND wnd = Window(800, 600);
  IVA_TRACK_S tracks[IVA_TRACK_NUM] = {};
  Copy c;
  c.V1Targets({{0, 0, 50, 50, 1, 0}, {60, 60, 80, 80, 2, 1}}, 2);
  struct Case {
    uint32_t flags;
    bool other, alarmed;
    uint32_t tracked;
  } cases[] = {
      {0x7, true, true, 0},  // the defaults: tracks off
      {0xF, true, true, 1},  // the other target is followed, the alarmed one never
      {0xB, false, true, 0},
      {0x5, true, false, 0},  // no alarmed switch, no tracks
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    SetIvaShowParam(k.flags, 0, 0);
    // Cleared for each case, since a track left from the one before would look like one opened by
    // this case.
    std::memset(tracks, 0, sizeof tracks);
    Image img(800, 600);
    ZQDC_SetSmoothing(img.Dc(), 0);
    ASSERT_EQ(DataDraw(0, &c.iva, wnd, img.Dc(), 800, 600, 0, tracks), 0u);
    EXPECT_EQ(img.At(400, 300) == kGreen, k.other);
    EXPECT_EQ(img.At(0, 1) == kGreen, k.other);
    EXPECT_EQ(img.At(200, 300), kWhite);  // the middle third of a side is open
    EXPECT_EQ(img.At(640, 480) == kRed, k.alarmed);
    EXPECT_EQ(tracks[0].ulTargetId != 0, k.tracked == 1);
    if (k.tracked) {
      EXPECT_EQ(tracks[0].ulTargetId, 1u);
    }
  }
}

// Points are parsed from text such as "10,10;90,10", in percent. A shape is drawn only when the
// text yields as many points as the count claims: three points with a count of 4 draw nothing, and
// so does a count of 0xFFFFFFFF. Such a rule is skipped without failing the whole draw, so the
// return value stays 0.
TEST_F(IvaDrawTest, VersionOneRulesAreReadInsideTheirText) {
  ZQHWND wnd = Window(400, 400);
  struct Case {
    const char* name;
    uint32_t type, count;
    std::string text;
    bool drawn;
  } cases[] = {
      {"Line", 0, 2, "10,10;90,10", true},
      {"Polygon", 1, 3, "10,10;90,10;50,90", true},
      {"PolygonShortOfPoints", 1, 4, "10,10;90,10;50,90", false},
      {"LineOnePoint", 0, 2, "10,10", false},
      // 56 bytes of digits with no end: nothing is read past the field.
      {"TextFillsItsField", 1, 3, std::string(56, '7'), false},
      {"HugeCount", 1, 0xFFFFFFFF, "10,10;90,10;50,90", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy copy;
    // A slot other than the first shows that the slots are searched by their own in-use word, with
    // empty ones before it.
    V1Rule(&copy.iva, 7, c.type, c.count, c.text, kRed);
    Image img(400, 400);
    ASSERT_EQ(DataDraw(0, &copy.iva, wnd, img.Dc(), 400, 400, 0, nullptr), 0u);
    EXPECT_EQ(img.Count(kRed) > 0, c.drawn);
  }
  EXPECT_TRUE(m_log.Contains("Draw Line Failed, Point Value Is Null."));
}

// The length is checked against the number of targets plus the attribute total in the copy, not
// against what single targets claim. A total of 36 without 36 more bytes refuses the whole block,
// as does a count of 3 over two targets. If the total fits but the first target claims 1000 bytes,
// its share is cut to what remains, which uses up the second target's record, so only the first is
// drawn.
TEST_F(IvaDrawTest, VersionTwoWalksStayInsideTheirBytes) {
  ZQHWND wnd = Window(400, 400);
  InitShowParam(0)->ulAttrText = 1;
  sei::IvaTarget a{1, 0, 1000, 1000, 3000, 3000, 6, 0, {}};
  sei::IvaTarget b{2, 0, 6000, 6000, 8000, 8000, 5, 0, {}};
  Bytes two = HostTarget(a);
  Bytes hb = HostTarget(b);
  two.insert(two.end(), hb.begin(), hb.end());
  // Rewrites two words of the first target only: the attribute length at byte 28 and the word
  // after it, set to 1. The second target follows directly, with no attribute bytes in between.
  auto withAttrLen = [&](uint32_t len) {
    Bytes t = two;
    PutWord(t.data() + 28, len);
    PutWord(t.data() + 32, 1);
    return t;
  };
  struct Case {
    const char* name;
    Bytes host;
    uint16_t num;
    uint32_t attrSum;
    bool first, second;
  } cases[] = {
      {"Plain", two, 2, 0, true, true},
      // A stream block carries no attribute bytes whatever its targets say.
      {"StreamFormAttributeLength", withAttrLen(36), 2, 0, true, true},
      {"LengthAgainstTheSum", withAttrLen(36), 2, 36, false, false},
      {"CountAboveTheBytes", two, 3, 0, false, false},
      // The sum holds, but the first target claims more than is left: it takes what is there.
      {"AttributeLengthPastTheEnd", [&] { Bytes t = withAttrLen(1000); t.resize(t.size() + 36, 0); return t; }(), 2,
       36, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy copy;
    copy.V2Targets(c.host, c.num, c.attrSum);
    Image img(400, 400);
    ZQDC_SetSmoothing(img.Dc(), 0);
    ASSERT_EQ(DataDraw(0, &copy.iva, wnd, img.Dc(), 400, 400, 0, nullptr), 0u);
    // On 400 pixels, 1000 to 3000 becomes 40 to 120 and 6000 to 8000 becomes 240 to 320, so both
    // probes are lower left corners, where the box sides are closed.
    EXPECT_EQ(img.At(40, 120) == kGreen, c.first);
    EXPECT_EQ(img.At(240, 320) == kRed, c.second);
  }
  EXPECT_TRUE(m_log.Contains("Failed, ulIVAResultBufLen["));
}

// One rule takes 108 bytes, so a head that claims two needs 216 and the block is refused as a
// whole: even the rule that is present is not drawn. The line runs at 5000 of 10000, which is row
// 200. An unknown version is logged and also leaves the result at 0.
TEST_F(IvaDrawTest, VersionTwoRulesNeedTheirExactLength) {
  ZQHWND wnd = Window(400, 400);
  Copy copy;
  sei::IvaRule line{1, 0, 2, {{1000, 5000}, {9000, 5000}}, 7};
  Bytes rules = HostRule(line);
  copy.iva.ulVersion = 2;
  copy.iva.ulV2RulePresent = 1;
  copy.iva.stV2RuleHead = {0, 1, 1, 200};
  copy.iva.pucV2Rule = rules.data();
  copy.iva.ulV2RuleLen = uint32_t(rules.size());
  Image img(400, 400);
  ZQDC_SetSmoothing(img.Dc(), 0);
  ASSERT_EQ(DataDraw(0, &copy.iva, wnd, img.Dc(), 400, 400, 0, nullptr), 0u);
  EXPECT_EQ(img.At(200, 200), ColorCodeToRgb(7));
  copy.iva.stV2RuleHead.usNum = 2;
  Image none(400, 400);
  ASSERT_EQ(DataDraw(0, &copy.iva, wnd, none.Dc(), 400, 400, 0, nullptr), 0u);
  EXPECT_EQ(none.Count(kWhite), size_t(400 * 400));
  EXPECT_TRUE(m_log.Contains("Failed, ulIVARuleBufLen[108] Worse, ulNeedLen[216]."));
  copy.iva.ulVersion = 3;
  EXPECT_EQ(DataDraw(0, &copy.iva, wnd, none.Dc(), 400, 400, 0, nullptr), 0u);
  EXPECT_TRUE(m_log.Contains("Unknown Data Version[3]."));
}

// ---- over a decoded picture in an off-screen window

namespace {

// Adds a real display to the fixture, so the drawing is tested together with the picture beneath
// it.
class IvaShowTest : public IvaDrawTest {
 protected:
  void SetUp() override {
    IvaDrawTest::SetUp();
    ASSERT_EQ(SDK_Init(), 1);
  }
  // The display goes first because the base TearDown destroys the window it draws to, and the SDK
  // is closed last, once nothing uses it.
  void TearDown() override {
    Video_DestroyDisplayDec(&m_display);
    IvaDrawTest::TearDown();
    SDK_Cleanup();
  }
  // The frame with the state's drawing copy, shown in an 800 x 600 window.
  pictures::Frame Show(IVA_DATA_S* state) {
    pictures::Picture pic(pictures::Ffmpeg("color=c=gray:size=800x600", "", "yuv420p"), 800, 600);
    EXPECT_TRUE(pic.Ok()) << "ffmpeg missing?";
    if (!m_display) m_display = Video_CreateDisplayDec(m_wnd = Window(800, 600));
    pic.frame.stDrawData.pstIvaData = DataCopy(state, 25, 0);
    EXPECT_NE(pic.frame.stDrawData.pstIvaData, nullptr);
    EXPECT_EQ(m_display->DisplayPic(0, &pic.frame, 1), 0u);
    DataFree(&pic.frame.stDrawData.pstIvaData);
    return pictures::Capture(m_wnd);
  }
  CBaseDisplay* m_display = nullptr;
  ZQHWND m_wnd = ZQ_HWND_NULL;
};

// Green sits in the middle byte and reads the same both ways; red moves from the lowest byte to
// the highest.
constexpr uint32_t kShownGreen = 0x00FF00, kShownRed = 0xFF0000;  // as captured, 0xRRGGBB

}  // namespace

TEST_F(IvaShowTest, StreamTargetsAreBoxedOverThePicture) {
  for (uint32_t alarm : {0u, 1u}) {
    SCOPED_TRACE(alarm);
    // The recorder's stream block: type 0, no escape marker, whole big-endian words, each
    // target's x in the low half of its word.
    Bytes block{0};
    Bytes words;
    // The last four words are the target: its first corner at 0, its second at 50 percent both
    // ways, id 7 and the alarm flag. In an 800 x 600 window this puts the second corner at (400,
    // 300).
    for (uint32_t w : {1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 50u << 16 | 50, 7u, alarm}) sei::PutU32(&words, w);
    sei::PutU16(&block, uint32_t(words.size()));
    block.insert(block.end(), words.begin(), words.end());
    IVA_DATA_S state{};
    IVA_META_DATA_S meta{};
    state.ulEnable = 1;
    ASSERT_EQ(DataParse(block.data(), uint32_t(block.size()), &state, &meta), 0u);
    pictures::Frame f = Show(&state);
    DataFreeState(&state);
    uint32_t colour = alarm ? kShownRed : kShownGreen;
    EXPECT_EQ(f.At(400, 300), colour);
    EXPECT_EQ(f.At(1, 0), colour);
    EXPECT_NE(f.At(200, 300), colour);
    // Five pixels beyond the corner has to be picture again, which bounds the thickness of the
    // line.
    EXPECT_NE(f.At(405, 300), colour);
  }
}

// Rules and results are parsed separately into one state, and both have to survive in it. The area
// covers x 40 to 160 and y 30 to 120 in the window, so (40, 100) is on its left side. The target
// covers x 480 to 560 and y 300 to 540, so (480, 540) is its lower left corner.
TEST_F(IvaShowTest, SeiTargetsRulesAndAttributeRowsAreDrawn) {
  InitShowParam(0)->ulAttrText = 1;
  SetIvaShowParam(0xF, 0, 0);
  sei::IvaRule area{1, 1, 4, {{500, 500}, {2000, 500}, {2000, 2000}, {500, 2000}}, 11};
  Bytes person{1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  sei::IvaTarget t{5, 0, 6000, 5000, 7000, 9000, 6, 1, person};
  Bytes rules = sei::IvaHead(1, 1, 2000), results = sei::IvaHead(1, 1, 2000);
  Bytes rr = sei::IvaRuleRecord(area), tr = sei::IvaTargetRecord(t);
  rules.insert(rules.end(), rr.begin(), rr.end());
  results.insert(results.end(), tr.begin(), tr.end());
  for (uint32_t language : {0u, 1u}) {
    SCOPED_TRACE(language);
    DrawLanguage = language;
    IVA_DATA_S state{};
    state.ulEnable = 1;
    state.ulVersion = 2;  // as the SEI parser marks its state
    ASSERT_EQ(IvaV2Parse(IVA_TYPE_V2_RULE, rules.data(), uint32_t(rules.size()), &state), 0u);
    ASSERT_EQ(IvaV2Parse(IVA_TYPE_V2_RESULT, results.data(), uint32_t(results.size()), &state), 0u);
    pictures::Frame f = Show(&state);
    DataFreeState(&state);
    EXPECT_EQ(f.At(40, 100), 0xFFFF00u);  // the area in colour 11
    EXPECT_EQ(f.At(480, 540), kShownGreen);
    // The rows sit left of the box from its top: dark boxes over the grey picture.
    int dark = 0;
    // Row 310 is just below the top of the box at 300, and the scan stops at 477, short of its
    // left side at 480, so the box line itself is not counted.
    for (int32_t x = 300; x < 478; ++x) dark += f.Channel(x, 310, 1) < 60;
    EXPECT_GT(dark, 40);
    // Kept for a look at the fonts of both languages.
    if (const char* dir = std::getenv("CORVEX_BINARY_DIR")) {
      EXPECT_TRUE(plat::WritePng(std::string(dir) + "/iva_rows_" + std::to_string(language) + ".png", f.px.data(),
                                 f.w, f.h, f.w * 4));
    }
  }
}
