/*
 * Feeds small hand-built H.264 and H.265 byte sequences to the SEI functions and compares return
 * codes, flags and stored contents. Most cases sit in tables: a row's payload is wrapped into a
 * unit by the sei:: writers, joined with a slice by Cat and parsed into the fixture's one
 * SEI_INFO_S. That record lives through a whole test, so whether Sei_FreeInfo runs between two
 * parses decides if a case starts empty or on top of earlier content. The heap has to exist before
 * the first parse, because the record's buffers are taken from it.
 */
#include "decode/module_sei.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "../log_capture.h"
#include "../../peers/sei_writer.h"
#include "core/com_public_fun.h"

namespace {

using sei::Bytes;

// The slice that ends the SEI part of a test frame: 0x65 & 0x1F gives type 5, an IDR slice. In the
// H.265 counterpart below, (0x26 >> 1) & 0x3F gives 19, also an IDR type.
const Bytes kIdrSlice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kH265Slice = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x12};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Parse does not clear info first, so several calls in one test build on each other. A test that
// needs an empty record calls Sei_FreeInfo itself.
class SeiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(YWP_HeapCreate(), 0u); }
  // This also runs on records that a test has already freed or never filled, so Sei_FreeInfo has
  // to accept a zeroed record.
  void TearDown() override { Sei_FreeInfo(&info); }
  uint32_t Parse(const Bytes& frame, uint32_t codec = SEI_CODEC_H264) {
    return Sei_Parse(frame.data(), uint32_t(frame.size()), codec, &info);
  }
  LogCapture log;
  SEI_INFO_S info{};
};

// ---- the ff-coded size and emulation prevention

struct SizeCase {
  Bytes bytes;
  uint32_t avail;
  uint32_t rc, size, used;
};

// Each FF adds 255 and the first other byte ends the number: FF FF 10 is 255 + 255 + 16 = 526,
// read from 3 bytes. The size must be below the bytes available, so with 8 available 7 passes and
// 8 fails.
TEST_F(SeiTest, FfCodedSizesAreReadWithinTheBytesPresent) {
  const SizeCase cases[] = {
      {{0xFF, 0xFF, 0x10}, 1000, 0, 526, 3},
      {{0x07}, 8, 0, 7, 1},
      {{0x00}, 8, SEI_ERR_LEN, 0, 0},       // zero size
      {{0x08}, 8, SEI_ERR_LEN, 0, 0},       // not below what is there
      {{0xFF, 0xFF}, 2, SEI_ERR_LEN, 0, 0},  // FF bytes run out
  };
  for (const SizeCase& c : cases) {
    Bytes b = c.bytes;
    // Pads with zeros so that avail bytes can really be read. The row of two FF bytes gets no
    // padding, which puts the end of the input right behind them.
    b.resize(std::max<size_t>(b.size(), c.avail));
    uint32_t size = 0, used = 0;
    EXPECT_EQ(Sei_MathSeiLen(b.data(), c.avail, &size, &used), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(used, c.used);
    }
  }
}

TEST_F(SeiTest, EmulationPreventionBytesAreRemovedAndTheExVariantWantsTheTrailingByte) {
  const Bytes raw = {0, 0, 3, 0, 0, 3, 1, 0x80};
  // The length 7 leaves out the final 0x80. Both 03 bytes follow two zeros and are dropped, so
  // seven bytes become five.
  ASSERT_EQ(Sei_DelCompeteCode(raw.data(), 7, &info), 0u);
  EXPECT_EQ(Bytes(info.pucWorkBuf, info.pucWorkBuf + info.ulWorkLen), (Bytes{0, 0, 0, 0, 1}));
  // Here 8 is the input length and 5 the number of bytes wanted after removal; the input byte
  // after those five must be 0x80. Asking for 4 puts 01 in that place, and an input of 7 ends
  // before it.
  ASSERT_EQ(Sei_DelCompeteCodeEx(raw.data(), 8, 5, &info), 0u);
  EXPECT_EQ(Bytes(info.pucWorkBuf, info.pucWorkBuf + info.ulWorkLen), (Bytes{0, 0, 0, 0, 1}));
  EXPECT_EQ(Sei_DelCompeteCodeEx(raw.data(), 8, 4, &info), SEI_ERR_MASK);  // 01 is no 0x80
  EXPECT_EQ(Sei_DelCompeteCodeEx(raw.data(), 7, 5, &info), SEI_ERR_MASK);  // 0x80 missing
}

// ---- the vendor container, one row per subtype

struct VendorCase {
  const char* name;
  uint8_t subtype;
  Bytes body;
  uint32_t rc;
  uint32_t flags;
  // Null in the failing rows. A row with rc 0 needs one, because
  // AFailedUnitLeavesTheContentOfAnEarlierOne calls it without testing for null.
  std::function<void(const SEI_INFO_S&)> check;
};

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

// Shared by two tests, so a new row is also used as a good or failing partner of the other rows
// with its subtype. Most malformed bodies start as a valid one with a single byte changed, such as
// the version in b[0], so that one check alone is hit.
const std::vector<VendorCase>& VendorCases() {
  static const std::vector<VendorCase> cases = {
      {"Pos", 19, sei::PosBody(77, u"Total 9.90\n\u00e9\u4e2d"), 0, SEI_FLAG_POS,
       [](const SEI_INFO_S& s) {
         EXPECT_EQ(s.ulPosValue, 77u);
         EXPECT_EQ(std::u16string(s.pusPosText), u"Total 9.90\n\u00e9\u4e2d");
         // The length is in bytes and leaves out the terminator: 13 UTF-16 units make 26.
         EXPECT_EQ(s.ulPosTextLen, 26u);
       }},
      {"PosVersion2", 19, [] { Bytes b = sei::PosBody(1, u"x"); b[0] = 2; return b; }(), SEI_ERR_POS_VERSION, 0,
       nullptr},
      {"PosTextLongerThanBody", 19, [] { Bytes b = sei::PosBody(1, u"ab"); b[8] = 9; return b; }(), SEI_ERR_POS_LEN,
       0, nullptr},
      {"Rand", 20, sei::RandBody(0x01020304), 0, SEI_FLAG_RAND,
       [](const SEI_INFO_S& s) { EXPECT_EQ(s.ulRand, 0x01020304u); }},
      {"RandVersion31", 20, Bytes{3, 1, 1, 2, 3, 4}, SEI_ERR_RAND_VERSION, 0, nullptr},
      {"RandShort", 20, Bytes{3, 0, 1}, SEI_ERR_RAND_VERSION, 0, nullptr},
      {"FisheyeParam", 25, Bytes{0x12, 0x34}, 0, SEI_FLAG_FISHEYE_PARAM,
       [](const SEI_INFO_S& s) { EXPECT_EQ(s.usFisheyeParam, 0x1234); }},
      {"KeyM130", 36, Filled(130, 0x5A), 0, SEI_FLAG_KEYM,
       [](const SEI_INFO_S& s) {
         // 130 is the longest KeyM accepted; the next row, one byte longer, is refused. The file
         // key has the same kind of edge at 62 and 63.
         EXPECT_EQ(s.ulKeyMLen, 130u);
         EXPECT_EQ(Bytes(s.aucKeyM, s.aucKeyM + 130), Filled(130, 0x5A));
       }},
      {"KeyM131", 36, Filled(131, 0x5A), SEI_ERR_KEY_LEN, 0, nullptr},
      {"FileKey62", 37, Filled(62, 0x6B), 0, SEI_FLAG_FILE_KEY,
       [](const SEI_INFO_S& s) { EXPECT_EQ(s.ulFileKeyLen, 62u); }},
      {"FileKey63", 37, Filled(63, 0x6B), SEI_ERR_KEY_LEN, 0, nullptr},
      {"MaskInfo", 65, sei::MaskInfoBody({1, 2, 3, 4, 5}, Bytes{0, 0, 0, 9, 8}), 0, SEI_FLAG_MASK_INFO,
       [](const SEI_INFO_S& s) {
         EXPECT_EQ(Bytes(s.aucMaskKind, s.aucMaskKind + 5), (Bytes{1, 2, 3, 4, 5}));
         EXPECT_EQ(s.usMaskKeyLen, 5);
         // The key begins with zero bytes, so a copy that stopped at the first zero would fail
         // here.
         EXPECT_EQ(Bytes(s.aucMaskKey, s.aucMaskKey + 5), (Bytes{0, 0, 0, 9, 8}));
       }},
      {"MaskInfoKeyLongerThanBody", 65, [] { Bytes b = sei::MaskInfoBody({1, 2, 3, 4, 5}, {7, 7}); b[6] = 3; return b; }(),
       SEI_ERR_MASK, 0, nullptr},
      {"MaskInfoZeroKey", 65, sei::MaskInfoBody({1, 2, 3, 4, 5}, {}), SEI_ERR_MASK, 0, nullptr},
      {"MaskData", 64, Bytes{0, 0, 0, 0, 1, 2}, 0, SEI_FLAG_MASK_DATA,
       [](const SEI_INFO_S& s) {
         EXPECT_EQ(Bytes(s.pucMaskData, s.pucMaskData + s.ulMaskDataLen), (Bytes{0, 0, 0, 0, 1, 2}));
       }},
      {"Unknown", 99, Bytes{1, 2}, SEI_ERR_UNKNOWN_SUBTYPE, 0, nullptr},
  };
  return cases;
}

TEST_F(SeiTest, VendorSubtypesStoreTheirBodiesOrFailWithTheirCodes) {
  for (const VendorCase& c : VendorCases()) {
    SCOPED_TRACE(c.name);
    // Without this, content stored by the row before could satisfy the check of this one.
    Sei_FreeInfo(&info);
    EXPECT_EQ(Parse(Cat({sei::VendorUnit(c.subtype, c.body, false), kIdrSlice})), c.rc);
    EXPECT_EQ(info.ulFlags, c.flags);
    if (c.check) c.check(info);
  }
}

// Each failing row after the good row of its subtype, and each good unit cut short: the good
// row's content stays.
TEST_F(SeiTest, AFailedUnitLeavesTheContentOfAnEarlierOne) {
  for (const VendorCase& good : VendorCases()) {
    if (good.rc != 0) continue;
    Bytes cut = sei::VendorUnit(good.subtype, good.body, false);
    cut.pop_back();
    // With the last byte gone, the one before it is overwritten too, so that the end of the unit
    // cannot read as the trailing 0x80.
    cut.back() = 0x7F;
    // The shortened unit gives every good row at least one failing partner, including MaskData,
    // whose subtype has no failing row in the table.
    std::vector<std::pair<std::string, Bytes>> failing = {{"cut short", cut}};
    for (const VendorCase& c : VendorCases())
      if (c.subtype == good.subtype && c.rc != 0) failing.emplace_back(c.name, sei::VendorUnit(c.subtype, c.body, false));
    for (const auto& f : failing) {
      SCOPED_TRACE(std::string(good.name) + " then " + f.first);
      Sei_FreeInfo(&info);
      ASSERT_EQ(Parse(Cat({sei::VendorUnit(good.subtype, good.body, false), kIdrSlice})), 0u);
      EXPECT_NE(Parse(Cat({f.second, kIdrSlice})), 0u);
      // Flags and contents live differently: the flags describe the latest frame and are cleared
      // even when it fails, while contents stay until a good unit of their kind replaces them.
      EXPECT_EQ(info.ulFlags, 0u);
      good.check(info);
    }
  }
}

TEST_F(SeiTest, AVendorPayloadWithoutItsTrailingByteIsRefused) {
  // The size counts the body's own bytes, so the escaped body runs past it.
  Bytes unit = {0, 0, 0, 1, 6, 5, 5, 36, 0, 0, 0, 0, 0x80};
  // Counted from the subtype 36, the five bytes end at the first zero after the 03, so another
  // zero stands where the 0x80 is expected.
  Bytes escaped = {0, 0, 0, 1, 6, 5, 5, 36, 0, 0, 3, 0, 0, 0x80};
  EXPECT_EQ(Parse(Cat({unit, kIdrSlice})), 0u);
  EXPECT_EQ(Parse(Cat({escaped, kIdrSlice})), SEI_ERR_NOT_COMPLETE);
  EXPECT_EQ(info.ulFlags, 0u);
}

// ---- the typed units of H.264 and H.265

struct TypedCase {
  const char* name;
  // Selects the unit header, the closing slice and the codec argument together; a mix of them
  // would not be a valid frame.
  bool h265;
  uint8_t type;
  Bytes payload;
  uint32_t flags;
  std::function<void(const SEI_INFO_S&)> check;
};

TEST_F(SeiTest, TypedUnitsOfBothCodecsAreParsed) {
  Bytes watermark(32);
  // Every byte equals its index, so 15 at the end of the first field and 16 at the start of the
  // second prove the split after 16 bytes.
  for (size_t i = 0; i < 32; ++i) watermark[i] = uint8_t(i);
  const TypedCase cases[] = {
      // b = 0b1101'0110: bits 5-6 -> 1-2, bit 4 -> 3, bits 0-1 -> 6-7
      {"Ucode", false, 33, {0xD6}, SEI_FLAG_UCODE, [](const SEI_INFO_S& s) { EXPECT_EQ(s.ucUcode, 0x8Cu); }},
      {"UcodeH265", true, 230, {0x10}, SEI_FLAG_UCODE, [](const SEI_INFO_S& s) { EXPECT_EQ(s.ucUcode, 0x08u); }},
      {"Fisheye", false, 34, {0, 1, 0, 2, 0xFF, 0xFE}, SEI_FLAG_FISHEYE,
       [](const SEI_INFO_S& s) {
         EXPECT_EQ(s.usFisheyeValue1, 1);
         EXPECT_EQ(s.usFisheyeValue2, 2);
         // The values are big-endian and unsigned: FF FE reads as 65534, not as -2.
         EXPECT_EQ(s.ulFisheyeValue3, 0xFFFEu);
       }},
      {"FisheyeH265", true, 231, {0, 3, 0, 4, 0, 5}, SEI_FLAG_FISHEYE,
       [](const SEI_INFO_S& s) { EXPECT_EQ(s.ulFisheyeValue3, 5u); }},
      {"Watermark", false, 26, watermark, SEI_FLAG_WATERMARK,
       [](const SEI_INFO_S& s) {
         EXPECT_EQ(s.aucWatermark1[15], 15);
         EXPECT_EQ(s.aucWatermark2[0], 16);
       }},
      {"Debug", false, 25, {9, 8, 7}, SEI_FLAG_DBUG,
       [](const SEI_INFO_S& s) { EXPECT_EQ(Bytes(s.pucDbugBuf, s.pucDbugBuf + s.ulDbugLen), (Bytes{9, 8, 7})); }},
      {"FisheyeTooShort", false, 34, {0, 1, 0}, SEI_FLAG_FISHEYE,
       [](const SEI_INFO_S& s) { EXPECT_EQ(s.ulFisheyeLen, 0u); }},
      {"DebugTypeUnknownToH265", true, 25, {9, 8, 7}, 0, nullptr},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sei_FreeInfo(&info);
    // The return code is not compared, so the rows for a short payload and an unknown type state
    // only what is left in the record.
    Parse(Cat({sei::TypedUnit(c.type, c.payload, c.h265), c.h265 ? kH265Slice : kIdrSlice}),
          c.h265 ? SEI_CODEC_H265 : SEI_CODEC_H264);
    // A set flag does not prove that values arrived: the three-byte fisheye payload still sets
    // SEI_FLAG_FISHEYE, while ulFisheyeLen stays 0.
    EXPECT_EQ(info.ulFlags, c.flags);
    if (c.check) c.check(info);
  }
}

TEST_F(SeiTest, FrameScanReadsEverySeiBeforeTheSliceAndNothingAfter) {
  Bytes suffix = sei::VendorUnit(20, sei::RandBody(5), true);
  // Index 4 is the first header byte after the four-byte start code. H.265 keeps the unit type in
  // bits 1 to 6, hence the shift.
  suffix[4] = 40 << 1;  // suffix SEI: not read
  Bytes h265 = Cat({sei::VendorUnit(36, {1, 2}, true), suffix, kH265Slice, sei::VendorUnit(20, sei::RandBody(6), true)});
  EXPECT_EQ(Parse(h265, SEI_CODEC_H265), 0u);
  EXPECT_EQ(info.ulFlags, uint32_t(SEI_FLAG_KEYM));
  // The two Rand units carry different values, so a 5 here would mean the suffix unit was read and
  // a 6 the unit behind the slice.
  EXPECT_EQ(info.ulRand, 0u);

  // Plain frames and other codecs.
  EXPECT_EQ(Parse(kIdrSlice), 0u);
  EXPECT_EQ(info.ulFlags, 0u);
  EXPECT_EQ(Parse(kIdrSlice, 4), SEI_ERR_UNKNOWN_SUBTYPE);
  EXPECT_EQ(Sei_Parse(nullptr, 4, SEI_CODEC_H264, &info), SEI_ERR_NULL);
  // A frame that cannot be scanned carries nothing: the flags of the frame before go.
  ASSERT_EQ(Parse(Cat({sei::VendorUnit(36, {1, 2}, false), kIdrSlice})), 0u);
  EXPECT_EQ(Sei_Parse(kIdrSlice.data(), 0, SEI_CODEC_H264, &info), SEI_ERR_LEN);
  EXPECT_EQ(info.ulFlags, 0u);
}

// ---- the leading SEI length

struct LeadingCase {
  const char* name;
  Bytes frame;
  uint32_t rc;
  uint32_t len;
};

TEST_F(SeiTest, LeadingSeiLengthStopsAtTheFirstOtherUnitOfEitherStartCode) {
  Bytes rand = sei::VendorUnit(20, sei::RandBody(1), false);
  // Dropping the first zero turns the four-byte start code into the three-byte form, and the
  // expected lengths shrink by one byte per unit.
  Bytes rand3(rand.begin() + 1, rand.end());
  Bytes slice3(kIdrSlice.begin() + 1, kIdrSlice.end());
  Bytes sps = {0, 0, 0, 1, 0x67, 0x42};
  // Debug dumps carry a little-endian length: 16 bits, or 24 when 16 do not fit.
  Bytes dbug16 = {0, 0, 0, 1, 6, 25, 3, 0, 7, 7, 7, 0x80};
  // Read as 16 bits the length is 2, which covers 00 07 and leaves 07 where 0x80 must stand. Read
  // as 24 bits it is also 2, but covers 07 07 and ends right before the 0x80.
  Bytes dbug24 = {0, 0, 0, 1, 6, 25, 2, 0, 0, 7, 7, 0x80};
  // The last two rows differ by one byte: losing two cuts into the payload, so its size no longer
  // fits, while losing one takes only the trailing byte. Each has its own error code.
  const LeadingCase cases[] = {
      {"FourByteCodes", Cat({rand, rand, kIdrSlice}), 0, uint32_t(2 * rand.size())},
      {"ThreeByteCodes", Cat({rand3, rand3, slice3}), 0, uint32_t(2 * rand3.size())},
      {"ParameterSetFirst", Cat({sps, rand, kIdrSlice}), 0, 0},
      {"Debug16", Cat({dbug16, kIdrSlice}), 0, uint32_t(dbug16.size())},
      {"Debug24", Cat({dbug24, kIdrSlice}), 0, uint32_t(dbug24.size())},
      {"DebugBadLength", Cat({Bytes{0, 0, 0, 1, 6, 25, 9, 0, 0, 7, 0x80}, kIdrSlice}), SEI_ERR_LEN, 0},
      {"SizePastTheFrame", Bytes(rand.begin(), rand.end() - 2), SEI_ERR_LEN, 0},
      {"UnitPastTheFrame", Bytes(rand.begin(), rand.end() - 1), SEI_ERR_TOTAL_LEN, 0},
  };
  for (const LeadingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sei_GetSeiTotalLen(SEI_CODEC_H264, uint32_t(c.frame.size()), c.frame.data(), &info), c.rc);
    // The record is not freed between rows, so the 0 expected after the Debug24 row shows that a
    // failed call also resets the length.
    EXPECT_EQ(info.ulSeiTotalLen, c.len);
  }
  // The same bytes succeed with length 0 as H.265, where the header byte 0x06 gives type 3 (6 >>
  // 1) and not the prefix SEI type 39.
  EXPECT_EQ(Sei_GetSeiTotalLen(SEI_CODEC_H265, uint32_t(rand.size()), rand.data(), &info), 0u);
  EXPECT_EQ(info.ulSeiTotalLen, 0u);
}

// ---- block-split pictures

struct GridCase {
  const char* name;
  std::vector<uint32_t> lengths;  // the group's block lengths
  // Column comes before row, in the argument order of BlockUnitBody, and both count from 1.
  uint8_t rows, columns, column, row;
  uint32_t rc;
  // Blocks are numbered down the columns: (column - 1) * rows + row. In the 2 by 2 grid, column 2
  // and row 1 give 1 * 2 + 1 = 3; counting along the rows would give 2.
  uint32_t block;  // number of the current block on success
};

TEST_F(SeiTest, BlockUnitsMustLieInsideTheirGrid) {
  const GridCase cases[] = {
      {"TwoByTwo", {0, 10, 10, 10}, 2, 2, 2, 1, 0, 3},
      {"OneByFourColumnThree", {0, 10, 10, 10}, 1, 4, 3, 1, 0, 3},
      {"TwoByThreeTooMany", {0, 10, 10, 10, 10, 10}, 2, 3, 1, 1, SEI_ERR_BLOCK_RANGE, 0},
      {"CountDiffersFromGrid", {0, 10, 10}, 2, 2, 1, 1, SEI_ERR_BLOCK_RANGE, 0},
      {"ColumnPastTheGrid", {0, 10, 10, 10}, 1, 4, 5, 1, SEI_ERR_BLOCK_RANGE, 0},
      {"RowPastTheGrid", {0, 10, 10, 10}, 2, 2, 2, 3, SEI_ERR_BLOCK_RANGE, 0},
      {"ColumnZero", {0, 10, 10, 10}, 2, 2, 0, 1, SEI_ERR_BLOCK_RANGE, 0},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sei_FreeInfo(&info);
    // The group unit goes first because the block unit is checked against its block count. The
    // filler keeps the frame longer than the listed lengths, at most 50 in sum, so only the grid
    // rules can fail, and it holds no start code that a jump could find.
    Bytes frame = Cat({sei::VendorUnit(35, sei::BlockGroupBody(c.lengths), false),
                       sei::VendorUnit(34, sei::BlockUnitBody(7, c.rows, c.columns, c.column, c.row), false),
                       kIdrSlice, Bytes(40, 0x11)});
    EXPECT_EQ(Parse(frame), c.rc);
    EXPECT_EQ(info.ulCurBlock, c.block);
    if (c.rc == 0) {
      EXPECT_EQ(info.pstBlocks[c.block - 1].usColumn, c.column);
      EXPECT_EQ(info.pstBlocks[c.block - 1].usRow, c.row);
    }
  }
}

TEST_F(SeiTest, BlockGroupLengthsMustLeaveTheFirstBlockPartOfTheFrame) {
  Bytes group = sei::VendorUnit(35, sei::BlockGroupBody({0, 30, 20}), false);
  Bytes frame = Cat({group, kIdrSlice, Bytes(80, 0x11)});
  ASSERT_EQ(Parse(frame), 0u);
  ASSERT_EQ(info.ulBlockNum, 3u);
  // The first block's listed length is 0 and its real one is what the others leave: the frame size
  // minus 30 + 20.
  uint32_t first = uint32_t(frame.size()) - 50;
  EXPECT_EQ(info.pstBlocks[0].ulDataLen, first);
  EXPECT_EQ(info.pstBlocks[1].ulDataOffset, first);
  EXPECT_EQ(info.pstBlocks[2].ulDataOffset, first + 30);
  // Others as long as the frame or longer (the sum would wrap in 32 bits) keep the old table.
  for (auto lengths : {std::vector<uint32_t>{0, 0xFFFF, 0},
                       std::vector<uint32_t>{0, 0xFFFFFFF0u, 0x20}}) {
    // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 16, which is shorter than this frame, so a plain sum
    // would let the second list through.
    Bytes bad = Cat({sei::VendorUnit(35, sei::BlockGroupBody(lengths), false), kIdrSlice, Bytes(80, 0x11)});
    EXPECT_EQ(Parse(bad), SEI_ERR_BLOCK_LEN);
    EXPECT_EQ(info.pstBlocks[2].ulDataOffset, first + 30);
  }
}

TEST_F(SeiTest, BlockJumpFollowsTheTableForwardAndEndsWithoutAUnitSei) {
  // Two blocks: the second block's unit SEI carries a Rand that only the jump can reach.
  Bytes block2 = Cat({sei::VendorUnit(34, sei::BlockUnitBody(1, 1, 2, 2, 1), false),
                      sei::VendorUnit(20, sei::RandBody(0x4242AA42), false), kIdrSlice});
  // Giving block2's exact size makes the first block end where head ends, so the jump lands on
  // block2's start code.
  Bytes head = Cat({sei::VendorUnit(35, sei::BlockGroupBody({0, uint32_t(block2.size())}), false),
                    sei::VendorUnit(34, sei::BlockUnitBody(1, 1, 2, 1, 1), false), kIdrSlice});
  ASSERT_EQ(Parse(Cat({head, block2})), 0u);
  EXPECT_EQ(info.ulRand, 0x4242AA42u);
  EXPECT_EQ(info.ulCurBlock, 2u);
  // Block 2 without its unit SEI leaves the index at block 1: the jump from its slice would
  // go back to where it came from, so the scan ends there.
  Bytes noUnit = Cat({sei::VendorUnit(20, sei::RandBody(0x4343AA43), false), kIdrSlice});
  Bytes head2 = Cat({sei::VendorUnit(35, sei::BlockGroupBody({0, uint32_t(noUnit.size())}), false),
                     sei::VendorUnit(34, sei::BlockUnitBody(1, 1, 2, 1, 1), false), kIdrSlice});
  EXPECT_EQ(Parse(Cat({head2, noUnit})), 0u);
  EXPECT_EQ(info.ulRand, 0x4343AA43u);
  EXPECT_EQ(info.ulCurBlock, 1u);
}

TEST_F(SeiTest, FreeInfoReleasesEveryBufferAndZeroesTheRecord) {
  size_t before = YWP_HeapLiveBlocks();
  // One unit for each kind of content kept in a buffer of its own: POS text, debug dump, mask data
  // and block table.
  Bytes frame = Cat({sei::VendorUnit(19, sei::PosBody(1, u"abc"), false), sei::TypedUnit(25, {1, 2}, false),
                     sei::VendorUnit(64, {1, 2, 3}, false),
                     sei::VendorUnit(35, sei::BlockGroupBody({0, 1}), false), kIdrSlice, Bytes(4, 1)});
  ASSERT_EQ(Parse(frame), 0u);
  // Makes sure the parse did allocate; otherwise the equal count after the release would prove
  // nothing.
  EXPECT_GT(YWP_HeapLiveBlocks(), before);
  Sei_FreeInfo(&info);
  EXPECT_EQ(YWP_HeapLiveBlocks(), before);
  EXPECT_EQ(info.pucWorkBuf, nullptr);
  EXPECT_EQ(info.pusPosText, nullptr);
  // The size has to go together with the pointer, since a size left beside a null buffer would
  // promise room that no longer exists.
  EXPECT_EQ(info.ulPosTextSize, 0u);
  EXPECT_EQ(info.ulBlockNum, 0u);
  EXPECT_EQ(info.ulFlags, 0u);
}

}  // namespace
