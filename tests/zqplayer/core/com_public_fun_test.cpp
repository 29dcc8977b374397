/*
 * Exercises the portable layer group by group: heap, threads, directory and clock calls, text and
 * address helpers, and the averages over collected samples. Where a call returns nothing, its
 * refusal is checked through the lines LogCapture collects. The heap, the join warning time and
 * the clock source are shared by the whole process, so a test that changes one sets it again or
 * tears it down before it ends.
 */
#include "core/com_public_fun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "../log_capture.h"
#include "platform/clock.h"
#include "platform/thread.h"

TEST(PortableLayer, HeapBlocksAreZeroFilledAndNeedAHeap) {
  LogCapture log;
  // An earlier test in the same process may have left a heap, and the refusal checked next needs
  // none.
  YWP_HeapDestroy();
  EXPECT_EQ(YWP_HeapMalloc(16), nullptr);
  EXPECT_TRUE(LogCapture::Contains("ghHeapHandle is Null."));
  ASSERT_EQ(YWP_HeapCreate(), 0u);
  EXPECT_EQ(YWP_HeapMalloc(0), nullptr);
  EXPECT_TRUE(LogCapture::Contains("Failed, ulMallocSize[0]."));
  // A negative 32-bit size turned into a 64-bit size is refused, not attempted.
  EXPECT_EQ(YWP_HeapMalloc(size_t(int32_t(-5))), nullptr);
  auto* p = static_cast<uint8_t*>(YWP_HeapMalloc(1000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(YWP_HeapLiveBlocks(), 1u);
  YWP_HeapFree(p);
  YWP_HeapFree(nullptr);
  EXPECT_EQ(YWP_HeapLiveBlocks(), 0u);
  YWP_HeapDestroy();
}

TEST(PortableLayer, ThreadsAndTheirJoin) {
  LogCapture log;
  // Static, because the thread functions must be captureless lambdas to convert to plain function
  // pointers.
  static std::atomic<int> ran{0};
  ZOKA_THREAD_H h = nullptr;
  ASSERT_EQ(ZOKA_SDK_thr_create([](void*) -> void* { ran++; return nullptr; }, nullptr, &h), 0);
  EXPECT_EQ(ZOKA_SDK_thr_join(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ZOKA_SDK_thr_join(&h), 0);  // null handle
  EXPECT_EQ(ZOKA_SDK_thr_create(nullptr, nullptr, &h), -1);

  // A slow thread is waited for, with a line each time the warning time passes.
  plat::SetJoinWarnMs(20);
  // The sleep of 120 ms spans several warning periods of 20 ms, so the join has to log before the
  // thread ends.
  ASSERT_EQ(ZOKA_SDK_thr_create([](void*) -> void* { plat::SleepMs(120); ran++; return nullptr; }, nullptr, &h), 0);
  EXPECT_EQ(ZOKA_SDK_thr_join(&h), 0);
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(LogCapture::Contains("Thread Still Running"));
  plat::SetJoinWarnMs(30000);
}

TEST(PortableLayer, MkdirTimeAndText) {
  char tmpl[] = "/tmp/zq_mkdir_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  EXPECT_EQ(ZOKA_SDK_mkdir((dir + "/a").c_str()), 0u);
  EXPECT_EQ(ZOKA_SDK_mkdir((dir + "/a").c_str()), 2306u);
  EXPECT_EQ(ZOKA_SDK_mkdir((dir + "/x/y").c_str()), 2306u);  // no parents
  std::system(("rm -rf " + dir).c_str());

  static const plat::WallTime kNow{1700000000, 999};
  plat::ClockSource src{nullptr, [] { return kNow; }};
  plat::SetClockSource(&src);
  YWP_TIMEVAL_S tv;
  EXPECT_EQ(YWP_gettimeofday(&tv), 0u);
  EXPECT_EQ(tv.ulSec, 1700000000u);
  EXPECT_EQ(tv.ulMilliSec, 999u);
  // The source is a local of this test, so the pointer to it must be withdrawn before the test
  // returns.
  plat::SetClockSource(nullptr);
  EXPECT_EQ(YWP_gettimeofday(nullptr), 0xF0000037u);

  char16_t out[8];
  // Characters of one, two, three and four UTF-8 bytes become one, one, one and two UTF-16 units,
  // so five units and the terminator fit into eight.
  EXPECT_EQ(ConvertMultiByteToWideChar("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", out, 8), 1u);
  EXPECT_EQ(std::u16string(out), u"a\u00e9\u4e2d\U0001F600");
  EXPECT_EQ(ConvertMultiByteToWideChar("abcdefgh", out, 8), 0u);  // no room for the terminator
  EXPECT_EQ(ConvertMultiByteToWideChar("\xC3", out, 8), 0u);       // cut sequence
  EXPECT_EQ(ConvertMultiByteToWideChar(nullptr, out, 8), 0u);

  EXPECT_STREQ(Log_GetFileName("/src/zqplayer/player_manager.cpp"), "player_manager.cpp");
  EXPECT_STREQ(Log_GetFileName("C:\\src\\module_net.c"), "module_net.c");
  EXPECT_STREQ(Log_GetFileName("plain.cpp"), "plain.cpp");
}

TEST(PortableLayer, MulticastRangeAndIpv6) {
  EXPECT_EQ(YWP_IsMulticastAddr("239.255.255.255"), 1u);
  EXPECT_EQ(YWP_IsMulticastAddr("224.0.0.0"), 1u);
  EXPECT_EQ(YWP_IsMulticastAddr("240.0.0.1"), 0u);
  EXPECT_EQ(YWP_IsMulticastAddr("223.255.255.255"), 0u);
  uint8_t a6[16];
  EXPECT_EQ(YWP_InetPton("::1", a6), 1);
  EXPECT_EQ(a6[15], 1);
  EXPECT_EQ(YWP_InetPton("127.0.0.1", a6), 0);
}

TEST(PortableLayer, RunInfoCollectAverages) {
  LogCapture log;
  YWP_RUN_INFO_S info{};
  info.ulPort = 3;
  // Intervals of 121 and 0 are both refused, and neither call counts its sample.
  YWP_RunInfoCollect(121, &info, 5);
  YWP_RunInfoCollect(0, &info, 5);
  EXPECT_EQ(LogCapture::Count("Port[003] Invalid Interval"), 2u);
  EXPECT_EQ(info.ulCount, 0u);
  const uint32_t samples[] = {10, 20, 7, 8, 100, 0};
  // With an interval of 2 the six samples form three pairs, for example (10 + 20) / 2 = 15 and
  // (100 + 0) / 2 = 50.
  for (uint32_t s : samples) YWP_RunInfoCollect(2, &info, s);
  auto lines = LogCapture::Lines();
  std::vector<std::string> averages;
  for (const auto& l : lines)
    if (l.text.find("average cost") != std::string::npos) averages.push_back(l.text);
  ASSERT_EQ(averages.size(), 3u);
  EXPECT_NE(averages[0].find("average cost: 015 ms, samples:[ 010 020]."), std::string::npos);
  EXPECT_NE(averages[2].find("average cost: 050 ms, samples:[ 100 000]."), std::string::npos);
  EXPECT_EQ(info.ulLastAverage, 50u);

  YWP_RUN_INFO_S wide{};
  // Six digits and a separator for each of 120 samples would take 840 characters in the sample
  // list.
  for (uint32_t i = 0; i < 120; ++i) YWP_RunInfoCollect(120, &wide, 123456);  // text is bounded
  EXPECT_LT(std::string(wide.szText).size(), sizeof wide.szText);
}
