/*
 * Follows report messages from the posting calls through the queue to the callbacks, which run on
 * a separate report thread. Each message goes to the three global callbacks in slot order and
 * then, if it is a general one, to the callback of its port. The callbacks append to one shared
 * list under a mutex, and the tests block in WaitFor until enough entries have arrived. The SDK is
 * started and cleaned up around each test, while the global callbacks stay registered for the
 * whole suite.
 */
#include "core/com_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../log_capture.h"
#include "../../held_callback.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "core/player_manager.h"
#include "api/player_sdk_func_inner.h"

namespace {

struct Delivery {
  int who;  // 0..2 global slots, 10 the port's own callback
  uint32_t type;
  uint32_t port;
  uint32_t code;
  std::string text;
  uint32_t value;  // the value's first four bytes
};

// Guards g_deliveries, which the report thread fills while the test thread reads or clears it.
std::mutex g_mutex;
std::condition_variable g_cond;
std::vector<Delivery> g_deliveries;
std::atomic<int> g_blockFirst{0};

// Copies everything out of the body during the call, so a test can look at it later without
// relying on the body's lifetime. The value is read with memcpy because a byte array need not be
// aligned for a 32-bit read.
void Record(int who, uint32_t type, void* body) {
  auto* b = static_cast<REPORT_MSG_BODY_S*>(body);
  std::lock_guard<std::mutex> lk(g_mutex);
  uint32_t value;
  std::memcpy(&value, b->aucValue, 4);
  g_deliveries.push_back({who, type, b->ulPort, b->ulCode, reinterpret_cast<const char*>(b->aucValue), value});
  g_cond.notify_all();
}
// Holds the report thread before anything is recorded, so the current message stays undelivered
// and later ones pile up in the queue.
void Global0(uint32_t t, void* b) {
  while (g_blockFirst) plat::SleepMs(1);
  Record(0, t, b);
}
void Global1(uint32_t t, void* b) { Record(1, t, b); }
void Global2(uint32_t t, void* b) { Record(2, t, b); }
void PortOwn(uint32_t t, void* b) { Record(10, t, b); }

// Returns a copy of the list once it holds at least n entries, or whatever is there after five
// seconds. A timeout shows only as a short result, so callers check the size before they index.
std::vector<Delivery> WaitFor(size_t n) {
  std::unique_lock<std::mutex> lk(g_mutex);
  g_cond.wait_for(lk, std::chrono::seconds(5), [n] { return g_deliveries.size() >= n; });
  return g_deliveries;
}

class ReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Global callbacks are permanent, so the suite registers its three once.
    ASSERT_EQ(Report_SetReportCallBack(Global0), 0u);
    ASSERT_EQ(Report_SetReportCallBack(Global1), 0u);
    ASSERT_EQ(Report_SetReportCallBack(Global2), 0u);
  }
  void SetUp() override {
    ASSERT_EQ(SDK_Init(), 1);
    std::lock_guard<std::mutex> lk(g_mutex);
    g_deliveries.clear();
  }
  void TearDown() override { SDK_Cleanup(); }
  LogCapture log;
};

}  // namespace

TEST_F(ReportTest, OnlyThreeGlobalCallbacks) {
  EXPECT_EQ(Report_SetReportCallBack(PortOwn), 1u);
  EXPECT_EQ(Report_SetReportCallBack(nullptr), uint32_t(PLAYER_ERR_INVALID_ARG));
  // Port 3 is not allocated here; the global callbacks get the message all the same.
  ASSERT_EQ(Report_Post(3, REPORT_TYPE_RECORD, REPORT_RECORD_OPEN_FAILED), 0u);
  auto got = WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].who, i);  // slot order, the refused one absent
}

TEST_F(ReportTest, MessagesArriveInQueueOrderWithTheirValues) {
  uint32_t port;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  ASSERT_EQ(Report_PostText(port, REPORT_TYPE_GENERAL, REPORT_PICTURE_SIZE, "width:1920&height:1080"), 0u);
  ASSERT_EQ(Report_PostValue(port, REPORT_TYPE_PLAY_END, REPORT_PLAY_END, 12345), 0u);
  // Two messages for three callbacks make six entries: 0 to 2 belong to the text, 3 to 5 to the
  // value.
  auto got = WaitFor(6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].text, "width:1920&height:1080");
  EXPECT_EQ(got[0].code, uint32_t(REPORT_PICTURE_SIZE));
  EXPECT_EQ(got[3].code, uint32_t(REPORT_PLAY_END));
  EXPECT_EQ(got[3].port, port);
  EXPECT_EQ(got[3].value, 12345u);
  Player_FreePort(port);
}

TEST_F(ReportTest, PortCallbackGetsGeneralMessagesOnly) {
  uint32_t port;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  ASSERT_EQ(Player_SetRunMsgCB(port, PortOwn), 0u);
  const uint32_t types[] = {REPORT_TYPE_RECORD, REPORT_TYPE_MIC, REPORT_TYPE_NET_RECV, REPORT_TYPE_PLAY_END,
                            REPORT_TYPE_SNAPSHOT, REPORT_TYPE_GENERAL};
  for (uint32_t t : types) ASSERT_EQ(Report_Post(port, t, REPORT_FIRST_DECODED), 0u);
  // Six messages reach three global callbacks each, and one of them also reaches the port: 6 * 3 +
  // 1 = 19.
  auto got = WaitFor(std::size(types) * 3 + 1);
  size_t own = 0;
  for (const auto& d : got)
    if (d.who == 10) {
      own++;
      EXPECT_EQ(d.type, uint32_t(REPORT_TYPE_GENERAL));
    }
  EXPECT_EQ(own, 1u);
  // A general message for a port without its own callback, or for a number out of range,
  // reaches the global callbacks only.
  ASSERT_EQ(Player_SetRunMsgCB(port, nullptr), 0u);
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    // The 19 earlier entries would otherwise satisfy the next wait at once.
    g_deliveries.clear();
  }
  ASSERT_EQ(Report_Post(port, REPORT_TYPE_GENERAL, REPORT_FIRST_SHOWN), 0u);
  ASSERT_EQ(Report_Post(4000, REPORT_TYPE_GENERAL, REPORT_FIRST_SHOWN), 0u);
  got = WaitFor(6);
  // The port's callback would run after the global ones, so a wrong call could still be on its way
  // when the sixth entry arrives.
  plat::SleepMs(60);
  for (const auto& d : WaitFor(6)) EXPECT_NE(d.who, 10);
  Player_FreePort(port);
}

namespace {

// A port callback that holds the report thread until it is released, and one that replaces
// itself from inside its call.
struct HeldCallback {
  static plat::Event entered, release;
  static std::atomic<bool> finished;
  static std::atomic<uint32_t> port;
  // The flag is set last, so a setter that returns while it is still false did not wait for this
  // call.
  static void Held(uint32_t, void*) {
    entered.Set();
    release.Wait(-1);
    finished = true;
  }
  // The event is set only after the setter has returned; a setter that waited for the running call
  // would block the report thread here for good.
  static void ReplacesItself(uint32_t, void*) {
    Player_SetRunMsgCB(port, PortOwn);
    entered.Set();
  }
};
plat::Event HeldCallback::entered, HeldCallback::release;
std::atomic<bool> HeldCallback::finished{false};
std::atomic<uint32_t> HeldCallback::port{0};

}  // namespace

TEST_F(ReportTest, ReplacingThePortCallbackWaitsForItsRunningCall) {
  uint32_t port;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  HeldCallback::finished = false;
  ASSERT_EQ(Player_SetRunMsgCB(port, HeldCallback::Held), 0u);
  ASSERT_EQ(Report_Post(port, REPORT_TYPE_GENERAL, REPORT_FIRST_SHOWN), 0u);
  // The setter is tried only when the callback is known to be running.
  ASSERT_TRUE(HeldCallback::entered.Wait(10000));
  EXPECT_TRUE(SetterWaitsForHeldCall([&] { Player_SetRunMsgCB(port, PortOwn); }, [] { return HeldCallback::finished.load(); },
                                     [] { HeldCallback::release.Set(); }));
  // From inside its own call the setter does not wait for itself, and the new callback gets
  // the next message.
  HeldCallback::port = port;
  ASSERT_EQ(Player_SetRunMsgCB(port, HeldCallback::ReplacesItself), 0u);
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_deliveries.clear();
  }
  ASSERT_EQ(Report_Post(port, REPORT_TYPE_GENERAL, REPORT_FIRST_SHOWN), 0u);
  ASSERT_TRUE(HeldCallback::entered.Wait(10000));
  ASSERT_EQ(Report_Post(port, REPORT_TYPE_GENERAL, REPORT_FIRST_DECODED), 0u);
  // The first message gives three entries, as ReplacesItself records nothing; the second gives
  // three and one from PortOwn.
  auto got = WaitFor(7);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got.back().who, 10);
  EXPECT_EQ(got.back().code, uint32_t(REPORT_FIRST_DECODED));
  Player_FreePort(port);
}

TEST_F(ReportTest, FullQueueRefusesAndCleanupDropsWhatIsQueued) {
  g_blockFirst = 1;  // the report thread stalls in the first callback
  ASSERT_EQ(Report_Post(0, REPORT_TYPE_RECORD, REPORT_RECORD_STOPPED), 0u);
  // Gives the report thread time to take the first message out of the queue, so that it does not
  // use up one of the 511 places.
  plat::SleepMs(50);
  uint32_t accepted = 0, refused = 0;
  for (int i = 0; i < 600; ++i) {
    if (Report_Post(0, REPORT_TYPE_RECORD, REPORT_RECORD_SPLIT) == 0) accepted++;
    else refused++;
  }
  EXPECT_EQ(accepted, 511u);
  EXPECT_EQ(refused, 89u);
  // Cleanup starts while the callback is still held, so another thread has to let it go.
  std::thread release([] {
    plat::SleepMs(50);
    g_blockFirst = 0;
  });
  SDK_Cleanup();  // returns without delivering the 511 queued messages
  release.join();
  // At most the message that was being delivered shows up, once for each global callback.
  EXPECT_LE(WaitFor(0).size(), 3u);
  // TearDown cleans up again and expects a running SDK.
  ASSERT_EQ(SDK_Init(), 1);
}

TEST_F(ReportTest, DispatcherSurvivesAPortFreedWhileItsCallbackRuns) {
  // The host's callback frees the very port it was called for.
  static std::atomic<uint32_t> s_port{0};
  static std::atomic<int> s_calls{0};
  struct Freer {
    static void Cb(uint32_t, void* body) {
      auto* b = static_cast<REPORT_MSG_BODY_S*>(body);
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(b->ulPort));
      Player_FreePort(b->ulPort);
      s_calls++;
    }
  };
  uint32_t port;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  s_port = port;
  ASSERT_EQ(Player_SetRunMsgCB(port, Freer::Cb), 0u);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Report_Post(port, REPORT_TYPE_GENERAL, REPORT_FIRST_SHOWN), 0u);
  // The first call frees the port, so the other four messages reach the global callbacks only: 5 *
  // 3 = 15 entries.
  WaitFor(15);
  EXPECT_EQ(s_calls, 1);
  EXPECT_EQ(Player_GetPort(port), nullptr);
}
