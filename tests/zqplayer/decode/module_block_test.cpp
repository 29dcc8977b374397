/*
 * Checks how a frame split into a grid of separately coded blocks is decoded and joined into one
 * picture. The first tests drive the grid set-up, position table, status checks and joining by
 * hand, with no threads running. Later ones start the block threads on a port record, first with
 * undecodable bytes and then with streams whose expected block MD5s are known. Set-up comes first,
 * then a position table for each frame, then the wait and status check, then the join in the
 * queue, and release last.
 */
#include "decode/module_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../log_capture.h"
#include "../media_tools.h"
#include "split_stream.h"
#include "ZQPlayer.h"
#include "core/player_manager.h"
#include "decode/player_decode.h"
#include "record/module_file.h"

namespace {

// TearDown releases whatever a test leaves set up, even after a failed assertion. Tests that
// already released rely on a second release being harmless.
class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(YWP_HeapCreate(), 0u); }
  void TearDown() override { BLOCK_Release(&pic, &block); }
  LogCapture log;
  BLOCK_DECODE_S block;
  DECODED_FRAME_S pic{};
};

// ---- set-up and release

struct GridCase {
  // rc is the code BLOCK_Init should return; the join test reuses the struct and leaves it 0.
  uint32_t rows, columns, rc;
};

// Four blocks pass in either shape, while 1x5 and 3x2 are over the range. A zero side has its own
// code. 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits, so a check on the product alone
// would take it for an empty grid.
TEST_F(BlockTest, InitChecksTheGrid) {
  const GridCase cases[] = {{2, 2, 0}, {1, 4, 0}, {1, 1, 0}, {1, 5, BLOCK_ERR_GRID_RANGE},
                            {3, 2, BLOCK_ERR_GRID_RANGE}, {0, 4, BLOCK_ERR_GRID_EMPTY},
                            {0x10000, 0x10000, BLOCK_ERR_GRID_RANGE}};
  for (const GridCase& c : cases) {
    EXPECT_EQ(BLOCK_Init(&block, c.rows, c.columns, &pic), c.rc) << c.rows << "x" << c.columns;
    // A refused grid must leave nothing behind: no set-up mark, no block flag and no picture
    // table.
    if (c.rc != 0) {
      EXPECT_EQ(block.ulSetUp, 0u);
      EXPECT_EQ(pic.ulBlockFlag, 0u);
      EXPECT_EQ(pic.pstBlockPic, nullptr);
      continue;
    }
    ASSERT_EQ(pic.ulBlockNum, c.rows * c.columns);
    EXPECT_EQ(pic.ulBlockFlag, 1u);
    for (uint32_t i = 0; i < pic.ulBlockNum; ++i) EXPECT_NE(block.pstEntries[i].pstCodec, nullptr);
    BLOCK_Release(&pic, &block);
  }
  EXPECT_EQ(BLOCK_Init(nullptr, 2, 2, &pic), uint32_t(PLAYER_ERR_BLOCK_DATA));
}

// Index i lies in column i / rows + 1 and row i % rows + 1. In a 2x2 grid index 1 is column 1, row
// 2; numbering along the rows would put it in column 2, row 1.
TEST_F(BlockTest, BlocksAreNumberedColumnByColumn) {
  ASSERT_EQ(BLOCK_Init(&block, 2, 2, &pic), 0u);
  const uint32_t where[4][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};  // column, row
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pic.pstBlockPic[i].ulColumn, where[i][0]) << i;
    EXPECT_EQ(pic.pstBlockPic[i].ulRow, where[i][1]) << i;
  }
}

TEST_F(BlockTest, SetUpAgainReleasesTheFirstAndReleaseUnsetIsHarmless) {
  BLOCK_Release(&pic, &block);
  // The baseline for the leak check, taken while nothing is set up.
  size_t none = YWP_HeapLiveBlocks();
  ASSERT_EQ(BLOCK_Init(&block, 1, 4, &pic), 0u);
  size_t once = YWP_HeapLiveBlocks();
  // 1 x 4 to 2 x 2 keeps the product, but the grid is a new one.
  ASSERT_EQ(BLOCK_Init(&block, 2, 2, &pic), 0u);
  // Both grids have four blocks, so the live count must match; a second set-up that kept the first
  // one's memory would raise it.
  EXPECT_EQ(YWP_HeapLiveBlocks(), once);
  EXPECT_EQ(block.ulRows, 2u);
  // Picture 1 was in row 1 of the 1x4 grid, so row 2 shows that the positions were worked out
  // again.
  EXPECT_EQ(pic.pstBlockPic[1].ulRow, 2u);
  BLOCK_Release(&pic, &block);
  EXPECT_EQ(YWP_HeapLiveBlocks(), none);
  EXPECT_EQ(pic.ulBlockFlag, 0u);
}

// ---- the block positions of a frame

TEST_F(BlockTest, SetBlockParamRefusesTablesThatDoNotFitTheGridOrFrame) {
  ASSERT_EQ(BLOCK_Init(&block, 1, 2, &pic), 0u);
  struct Case {
    std::vector<SEI_BLOCK_ENTRY_S> table;
    uint32_t frameLen, rc;
  };
  // An entry is length, offset, column, row. In the second table 60 + 41 = 101 passes the 100-byte
  // frame. In the third, 0xFFFFFFFF + 1 wraps to 0, so a plain 32-bit sum would let it through.
  // The last adds up to 100 but has three entries for two blocks.
  const Case cases[] = {
      {{{60, 0, 1, 1}, {40, 60, 2, 1}}, 100, 0},
      {{{60, 0, 1, 1}, {41, 60, 2, 1}}, 100, PLAYER_ERR_BLOCK_DATA},          // runs past the frame
      {{{60, 0, 1, 1}, {1, 0xFFFFFFFF, 2, 1}}, 100, PLAYER_ERR_BLOCK_DATA},   // offset past it
      {{{50, 0, 1, 1}, {25, 50, 2, 1}, {25, 75, 3, 1}}, 100, PLAYER_ERR_BLOCK_DATA},  // not the grid
  };
  for (const Case& c : cases) {
    std::vector<SEI_BLOCK_ENTRY_S> table = c.table;
    // Marking the blocks done beforehand shows what the call did: an accepted table clears the
    // marks to start new work, a refused one leaves them alone.
    for (uint32_t i = 0; i < 2; ++i) block.pstEntries[i].ulDone = 1;
    EXPECT_EQ(BLOCK_SetBlockParam(&block, 7, table.data(), uint32_t(table.size()), c.frameLen), c.rc);
    EXPECT_EQ(BLOCK_CheckDecComplete(&block), c.rc == 0 ? 0u : 1u);
  }
  // These are still the values of the first, accepted table. The refused ones must not overwrite
  // any part of it, such as the length 41.
  EXPECT_EQ(block.pstEntries[1].ulDataOffset, 60u);
  EXPECT_EQ(block.pstEntries[1].ulDataLen, 40u);
  EXPECT_EQ(block.pstEntries[1].ulColumn, 2u);
  EXPECT_EQ(BLOCK_SetBlockParam(nullptr, 7, nullptr, 0, 0), uint32_t(PLAYER_ERR_BLOCK_DATA));
}

// ---- the checks

TEST_F(BlockTest, StatusAndCompletion) {
  struct Case {
    uint32_t status[3];
    uint32_t rc;
  };
  // An error outranks a warning even when the warning comes first, as in the third case. Between
  // two errors the one from the lower block wins, as in the last.
  const Case cases[] = {{{0, 0, 0}, 0},
                        {{0, PLAYER_ERR_DECODE_WARNING, 0}, PLAYER_ERR_DECODE_WARNING},
                        {{PLAYER_ERR_DECODE_WARNING, PLAYER_ERR_DECODE, 0}, PLAYER_ERR_DECODE},
                        {{0, PLAYER_ERR_DECODE, PLAYER_ERR_NO_MEMORY}, PLAYER_ERR_DECODE}};
  ASSERT_EQ(BLOCK_Init(&block, 1, 3, &pic), 0u);
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) block.pstEntries[i].ulStatus = c.status[i];
    EXPECT_EQ(BLOCK_CheckDecStatus(&block), c.rc);
  }
  // No frame has been given since set-up, so the blocks count as done; a single unfinished block
  // is enough to change the answer.
  EXPECT_EQ(BLOCK_CheckDecComplete(&block), 1u);
  block.pstEntries[2].ulDone = 0;
  EXPECT_EQ(BLOCK_CheckDecComplete(&block), 0u);
  EXPECT_EQ(BLOCK_CheckDecComplete(nullptr), 0u);
  EXPECT_EQ(BLOCK_CheckDecStatus(nullptr), uint32_t(PLAYER_ERR_BLOCK_DATA));
}

// ---- joining the blocks

// Each block is one grey level per plane, its number times 10 (+1 for U, +2 for V).
struct BlockPixels {
  // Owns the pixels that the block pictures point into, so it must outlive their use.
  std::vector<std::vector<uint8_t>> planes;
};

// Takes the place of the decoders: it gives the blocks planes and sizes, and sets the joined size
// and pitches that the queue reads.
void FillBlocks(DECODED_FRAME_S* pic, uint32_t rows, uint32_t columns, uint32_t w, uint32_t h,
                std::vector<BlockPixels>* store) {
  store->resize(pic->ulBlockNum);
  for (uint32_t i = 0; i < pic->ulBlockNum; ++i) {
    BLOCK_PICTURE_S& b = pic->pstBlockPic[i];
    for (int p = 0; p < 3; ++p) {
      // For w = 8 this is 11 for Y and 7 for U and V. A join that took the pitch for the row width
      // would copy padding into the neighbouring block.
      uint32_t pitch = (p ? w / 2 : w) + 3;  // pitches wider than the rows
      (*store)[i].planes.emplace_back(size_t(pitch) * (p ? h / 2 : h), uint8_t(10 * (i + 1) + p));
      // The pointer stays good when planes grows, since moving an inner vector keeps its buffer.
      b.apucPlane[p] = (*store)[i].planes.back().data();
      b.aulPitch[p] = pitch;
    }
    b.ulWidth = w;
    b.ulHeight = h;
  }
  pic->ulWidth = columns * w;
  pic->ulHeight = rows * h;
  for (int p = 0; p < 3; ++p) pic->aulPitch[p] = columns * pic->pstBlockPic[0].aulPitch[p];
}

TEST_F(BlockTest, QueueJoinsEachBlockAtItsColumnAndRow) {
  const GridCase grids[] = {{1, 2, 0}, {1, 4, 0}, {2, 2, 0}};
  const uint32_t w = 8, h = 6;
  for (const GridCase& g : grids) {
    ASSERT_EQ(BLOCK_Init(&block, g.rows, g.columns, &pic), 0u);
    std::vector<BlockPixels> store;
    FillBlocks(&pic, g.rows, g.columns, w, h, &store);
    DECODED_BUFFER_QUEUE_S q;
    ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 2), 0u);
    ASSERT_EQ(QUEUE_AddDecodeData(&q, &pic), 0u) << g.rows << "x" << g.columns;
    DECODED_FRAME_S* shown = QUEUE_TakeDecodeData(&q);
    ASSERT_NE(shown, nullptr);
    // The queue hands out an ordinary joined picture, while the source picture keeps its blocks.
    EXPECT_EQ(shown->ulBlockFlag, 0u);
    for (uint32_t i = 0; i < pic.ulBlockNum; ++i) {
      uint32_t column = i / g.rows, row = i % g.rows;
      for (int p = 0; p < 3; ++p) {
        uint32_t bw = p ? w / 2 : w, bh = p ? h / 2 : h;
        for (uint32_t y = 0; y < bh; ++y)
          for (uint32_t x = 0; x < bw; ++x)
            ASSERT_EQ(shown->pucPlane[p][(row * bh + y) * shown->aulPitch[p] + column * bw + x], 10 * (i + 1) + p)
                << g.rows << "x" << g.columns << " block " << i + 1 << " plane " << p << " at " << x << "," << y;
      }
    }
    QUEUE_FreeDecodedBufferQueue(&q);
    BLOCK_Release(&pic, &block);
  }
}

TEST_F(BlockTest, ABlockWithoutPlanesIsRefused) {
  ASSERT_EQ(BLOCK_Init(&block, 1, 2, &pic), 0u);
  std::vector<BlockPixels> store;
  FillBlocks(&pic, 1, 2, 8, 6, &store);
  EXPECT_EQ(BLOCK_CheckBlockData(&pic), 0u);
  // One missing plane in one block is enough to refuse the whole picture, both in the check and in
  // the queue.
  pic.pstBlockPic[1].apucPlane[2] = nullptr;
  EXPECT_EQ(BLOCK_CheckBlockData(&pic), uint32_t(PLAYER_ERR_BLOCK_DATA));
  DECODED_BUFFER_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 2), 0u);
  EXPECT_EQ(QUEUE_AddDecodeData(&q, &pic), uint32_t(PLAYER_ERR_BLOCK_DATA));
  QUEUE_FreeDecodedBufferQueue(&q);
  EXPECT_EQ(BLOCK_CheckBlockData(nullptr), uint32_t(PLAYER_ERR_BLOCK_DATA));
  // A picture with no blocks at all is refused too.
  DECODED_FRAME_S plain{};
  EXPECT_EQ(BLOCK_CheckBlockData(&plain), uint32_t(PLAYER_ERR_BLOCK_DATA));
}

// ---- the block threads of a port

class BlockThreadTest : public ::testing::Test {
 protected:
  // The heap and the player must be up before a port is allocated. The record borrows the frame
  // bytes, which outlive TearDown because the fixture's members are destroyed after it.
  void SetUp() override {
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    ASSERT_EQ(Player_Startup(), 0u);
    // Snapshots convert through the JPEG library.
    ASSERT_EQ(CODE_JPEG_LoadFrom(LibDir()), 0u);
    ASSERT_EQ(Player_AllocPort(&port), 0u);
    rec = Player_GetPort(port);
    rec->pucFrame = frame.data();
    rec->ulFrameLen = uint32_t(frame.size());
    rec->ulFramePayloadType = PLAYER_PT_H264;
  }
  void TearDown() override { Player_Cleanup(); }
  // Threads start only once the grid is accepted; otherwise the set-up code is returned. They get
  // the port record as their argument, which is where the frame pointer and length are set.
  uint32_t Start(uint32_t rows, uint32_t columns) {
    uint32_t rc = BLOCK_Init(&rec->stBlockDecode, rows, columns, &rec->stDecodedPic);
    return rc ? rc : BLOCK_StartThreads(&rec->stBlockDecode, &rec->stDecodedPic, __BlockDecodeThreadEntry, rec);
  }
  LogCapture log;
  // Not a picture: each block's decoder fails on it.
  std::vector<uint8_t> frame = std::vector<uint8_t>(64, 0x5A);
  uint32_t port = 0;
  PLAYER_PORT_S* rec = nullptr;
};

// No frame is given here. Twenty rounds let the release meet the threads at different points of
// their start.
TEST_F(BlockThreadTest, ReleaseRightAfterStartEndsEveryThread) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Start(2, 2), 0u);
    BLOCK_Release(&rec->stDecodedPic, &rec->stBlockDecode);
    EXPECT_EQ(rec->stBlockDecode.ulSetUp, 0u);
  }
}

TEST_F(BlockThreadTest, ReleaseWhileBlocksDecodeAndAfterAFrame) {
  ASSERT_EQ(Start(1, 2), 0u);
  // Splits the 64-byte frame into two 32-byte halves, one per block.
  std::vector<SEI_BLOCK_ENTRY_S> table = {{32, 0, 1, 1}, {32, 32, 2, 1}};
  ASSERT_EQ(BLOCK_SetBlockParam(&rec->stBlockDecode, 1, table.data(), 2, rec->ulFrameLen), 0u);
  ASSERT_TRUE(BLOCK_WaitDecComplete(&rec->stBlockDecode));
  // Completion says nothing about success: the blocks finish, but with an error status.
  EXPECT_NE(BLOCK_CheckDecStatus(&rec->stBlockDecode), 0u);
  table = {{32, 0, 1, 1}, {32, 32, 2, 1}};
  ASSERT_EQ(BLOCK_SetBlockParam(&rec->stBlockDecode, 2, table.data(), 2, rec->ulFrameLen), 0u);
  // Released without waiting: the threads may be inside their decoders.
  BLOCK_Release(&rec->stDecodedPic, &rec->stBlockDecode);
  EXPECT_EQ(rec->stDecodedPic.pstBlockPic, nullptr);
  // The port's own release finds nothing left to stop.
  ASSERT_EQ(Start(2, 2), 0u);
}

// ---- block-split streams made from libx264 tiles

constexpr uint32_t kTileW = 64, kTileH = 48, kFrames = 6;

struct SplitCase {
  uint32_t rows, columns;
};

// The base is already a Test, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class BlockStreamTest : public BlockThreadTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(BlockStreamTest, EachShownBlockIsFfmpegsDecodeOfItsTile) {
  const SplitCase g = GetParam();
  MediaDir dir;
  const SplitGeometry geometry{g.rows, g.columns, kTileW, kTileH, kFrames};
  SplitStream s = MakeSplitStream(dir, geometry);
  for (const auto& md5s : s.tileMd5s) ASSERT_EQ(md5s.size(), kFrames);
  DECODED_BUFFER_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 2), 0u);
  // Counts pictures, not frames. When a frame gives no picture yet, the next picture is still
  // compared with the next expected MD5 of its tile.
  uint32_t shown = 0;
  for (Bytes& frame : s.frames) {
    rec->pucFrame = frame.data();
    rec->ulFrameLen = uint32_t(frame.size());
    // The parse fills the SEI record from which the next call sets up the grid, so both must come
    // before decoding.
    Sei_Parse(frame.data(), uint32_t(frame.size()), SEI_CODEC_H264, &rec->stSeiInfo);
    Player_CatchBlockInfo(rec);
    ASSERT_EQ(rec->stBlockDecode.ulRows, g.rows);
    ASSERT_EQ(rec->stBlockDecode.ulColumns, g.columns);
    uint32_t rc = Player_DecodeBlocks(rec);
    if (rc == PLAYER_ERR_DECODE_WARNING) continue;
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(rec->stDecodedPic.ulWidth, g.columns * kTileW);
    ASSERT_EQ(rec->stDecodedPic.ulHeight, g.rows * kTileH);
    // The queue does the joining. Taking the picture straight after adding it keeps the two-slot
    // queue from filling up.
    ASSERT_EQ(QUEUE_AddDecodeData(&q, &rec->stDecodedPic), 0u);
    DECODED_FRAME_S* pic = QUEUE_TakeDecodeData(&q);
    ASSERT_NE(pic, nullptr);
    std::vector<std::string> md5s = BlockMd5s(pic->pucPlane, pic->aulPitch, geometry);
    for (uint32_t i = 0; i < g.rows * g.columns; ++i)
      EXPECT_EQ(md5s[i], s.tileMd5s[i][shown]) << g.rows << "x" << g.columns << " block " << i + 1 << " picture " << shown;
    shown++;
  }
  // Allows up to two of the six frames to end without a picture.
  EXPECT_GE(shown, kFrames - 2);
  QUEUE_FreeDecodedBufferQueue(&q);
  // A snapshot copies every block into the joined picture.
  char name[256] = {};
  std::snprintf(name, sizeof name, "%s", (dir / "shot.bmp").c_str());
  // Uses the block pictures left by the last frame, so it has to run before the plain frame below
  // releases them.
  ASSERT_EQ(Player_NormalSnatchOnce(rec, name, PIC_FORMAT_BMP, nullptr, nullptr), 0u);
  Bytes bmp = ReadBytes(dir / "shot.bmp");
  // The width is at byte 18 and the height at byte 22 of a BMP, four bytes each, so 26 bytes cover
  // both.
  ASSERT_GE(bmp.size(), 26u);
  int32_t bmpW = 0, bmpH = 0;
  std::memcpy(&bmpW, &bmp[18], 4);
  std::memcpy(&bmpH, &bmp[22], 4);
  EXPECT_EQ(uint32_t(bmpW), g.columns * kTileW);
  // A BMP stored top row first has a negative height.
  EXPECT_EQ(uint32_t(std::abs(bmpH)), g.rows * kTileH);
  // A frame without block information ends block decoding.
  Bytes plain = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
  rec->pucFrame = plain.data();
  rec->ulFrameLen = uint32_t(plain.size());
  Sei_Parse(plain.data(), uint32_t(plain.size()), SEI_CODEC_H264, &rec->stSeiInfo);
  Player_CatchBlockInfo(rec);
  // The grid must be gone, or this frame would still be handled as blocks.
  EXPECT_EQ(rec->stBlockDecode.ulSetUp, 0u);
  EXPECT_EQ(rec->stDecodedPic.ulBlockFlag, 0u);
}

INSTANTIATE_TEST_SUITE_P(Grids, BlockStreamTest, ::testing::Values(SplitCase{2, 2}, SplitCase{1, 2}, SplitCase{1, 4}));

}  // namespace
