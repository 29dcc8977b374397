/*
 * Checks the table that hands out port numbers and holds a record for each port: numbering, reuse,
 * defaults, the memory limit and cleaning up. The tests call the inner functions directly;
 * allocation returns 0 or an error code, whereas SDK_Init returns 1 on success. Each test runs
 * between SDK_Init and SDK_Cleanup. A record is looked up by number, and the lookup gives null
 * once the port is freed.
 */
#include "core/player_manager.h"

#include <gtest/gtest.h>

#include <set>

#include "core/com_public_fun.h"
#include "../log_capture.h"
#include "platform/fs.h"
#include "api/player_sdk_func_inner.h"

namespace {

class PortTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDK_Init(), 1); }
  void TearDown() override {
    // The pretended amount of memory outlasts a test, so it is removed here even if the test
    // stopped early.
    plat::SetAvailVirtualBytesForTest(std::nullopt);
    SDK_Cleanup();
  }
  LogCapture log;
};

}  // namespace

TEST_F(PortTableTest, NumbersGoRoundRobinUpTo512) {
  std::set<uint32_t> ports;
  uint32_t port = 0;
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(Player_AllocPort(&port), 0u) << i;
    // A number handed out twice would leave the set smaller than 512.
    ports.insert(port);
    ASSERT_NE(Player_GetPort(port), nullptr);
    EXPECT_EQ(Player_GetPort(port)->ulPort, port);
  }
  EXPECT_EQ(ports.size(), 512u);
  EXPECT_EQ(Player_AllocPort(&port), uint32_t(PLAYER_ERR_NO_PORT));

  // Numbers freed are reused only after those after the last one handed out.
  Player_FreePort(7);
  Player_FreePort(300);
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  EXPECT_EQ(port, 7u) << "the only numbers free are 7 and 300, and the search wrapped past 511";
  for (uint32_t p = 0; p < 512; ++p) Player_FreePort(p);
  uint32_t first, second;
  ASSERT_EQ(Player_AllocPort(&first), 0u);
  Player_FreePort(first);
  ASSERT_EQ(Player_AllocPort(&second), 0u);
  // The number just freed is passed over: 7 was the last one above, so first is 8 and second is 9.
  // The modulo covers the step from 511 to 0.
  EXPECT_EQ(second, (first + 1) % 512);
}

TEST_F(PortTableTest, FreeingTwiceOrAFreeNumberIsHarmless) {
  // The live blocks before the allocation are the baseline, so the last check shows that the
  // record's memory came back.
  size_t idle = YWP_HeapLiveBlocks();
  uint32_t port;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  EXPECT_GT(YWP_HeapLiveBlocks(), idle);
  Player_FreePort(port);
  Player_FreePort(port);
  Player_FreePort(511);
  // This number lies beyond the table, while 511 is its last valid one.
  Player_FreePort(100000);
  EXPECT_EQ(Player_GetPort(port), nullptr);
  EXPECT_EQ(YWP_HeapLiveBlocks(), idle);
}

TEST_F(PortTableTest, RecordStartsWithItsDefaults) {
  uint32_t port;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  PLAYER_PORT_S* rec = Player_GetPort(port);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->enState, PORT_STATE_IDLE);
  EXPECT_EQ(rec->ulPacketSlotNum, 1000u);
  EXPECT_EQ(rec->ulHopeBufferNum, 6u);
  EXPECT_EQ(rec->ulFrameInterval, 40u);
  EXPECT_EQ(rec->ulWaitKeyFrame, 1u);
  EXPECT_EQ(rec->ulSoundVolume, 128u);
  EXPECT_FLOAT_EQ(rec->fSpeed, 1.0f);
  EXPECT_EQ(rec->ulSpeedMode, 2u);
  // 0xFA000000 bytes are 4000 MiB.
  EXPECT_EQ(rec->ullRecordSizeLimit, 0xFA000000ull);
  EXPECT_EQ(rec->lContrast, 100);
  EXPECT_EQ(rec->lGamma, 10);
  EXPECT_EQ(rec->ulFluency, 1u);
  EXPECT_EQ(rec->ulMicVolume, 128u);
  EXPECT_EQ(rec->ulBufferCtrl, 1u);
  EXPECT_EQ(rec->ulLastRecVideoType, 9u);
  EXPECT_EQ(rec->ulSoundChannel, 4u);
  EXPECT_EQ(rec->ulDecodeEnabled, 1u);
  EXPECT_EQ(rec->ulPicQuality, 1u);
  EXPECT_EQ(rec->ulDecodedNodeNum, 4u);
  // No socket is marked by -1, as 0 is a valid descriptor.
  EXPECT_EQ(rec->stRecvInfo.lSocket, -1);
  Player_FreePort(port);
}

TEST_F(PortTableTest, MemoryGuardRefusesBelow300MiB) {
  struct Case {
    uint64_t availMiB;
    uint32_t result;
  } cases[] = {{299, PLAYER_ERR_NO_MEMORY}, {0, PLAYER_ERR_NO_MEMORY}, {300, 0}, {4096, 0}};
  for (const auto& c : cases) {
    // Shifting by 20 turns MiB into bytes. The limit itself is enough: 300 succeeds and 299 is
    // refused.
    plat::SetAvailVirtualBytesForTest(c.availMiB << 20);
    // 999 is no port number, so a refused call that wrote to the output would show.
    uint32_t port = 999;
    EXPECT_EQ(Player_AllocPort(&port), c.result) << c.availMiB;
    if (c.result == 0) Player_FreePort(port);
    else EXPECT_EQ(port, 999u);
  }
}

TEST_F(PortTableTest, OpenPortCountCountsStreamsOnly) {
  uint32_t a, b, c;
  ASSERT_EQ(Player_AllocPort(&a), 0u);
  ASSERT_EQ(Player_AllocPort(&b), 0u);
  ASSERT_EQ(Player_AllocPort(&c), 0u);
  EXPECT_EQ(Player_GetOpenPortCount(), 0u);
  // The states are written straight into the records and no stream is opened. The voice state is
  // left out of the count, hence 2 of 3.
  Player_GetPort(a)->enState = PORT_STATE_INPUT_STREAM;
  Player_GetPort(b)->enState = PORT_STATE_NET_STREAM;
  Player_GetPort(c)->enState = PORT_STATE_VOICE_SVC;
  EXPECT_EQ(Player_GetOpenPortCount(), 2u);
  for (uint32_t p : {a, b, c}) {
    // Back to idle, so that freeing does not meet a state for which nothing was opened.
    Player_GetPort(p)->enState = PORT_STATE_IDLE;
    Player_FreePort(p);
  }
}

TEST_F(PortTableTest, CleanupFreesEveryPort) {
  uint32_t port;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Player_AllocPort(&port), 0u);
  // Ten ports are still taken here, and port holds the number of the last.
  SDK_Cleanup();
  EXPECT_EQ(Player_GetPort(port), nullptr);
  EXPECT_FALSE(LogCapture::Contains("HeapDestroy Failed"));  // every block came back
  ASSERT_EQ(SDK_Init(), 1);  // for TearDown
}
