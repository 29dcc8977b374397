/*
 * Checks which log lines pass the level limit, how their text is built and cut, and that changing
 * the callback waits for a line in progress. The first three tests write lines and read them back
 * from LogCapture. The last installs its own blocking callback and uses events to hold one thread
 * inside it while another replaces it.
 */
#include "core/player_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "../log_capture.h"
#include "platform/sync.h"

namespace {
// Log_WriteRmLog takes a va_list, which needs a variadic caller to build it.
int32_t CallRm(int32_t level, const char* file, uint32_t line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Log_WriteRmLog(level, file, line, fmt, args);
  va_end(args);
  return 0;
}
}  // namespace

TEST(PlayerLog, LevelFilter) {
  LogCapture log;
  // A line passes when its level is at least 1 and not above the limit: limit 4 lets 4 through and
  // stops 5, while 0 and -1 stop everything.
  struct Case {
    int32_t limit;
    int32_t line;
    bool passes;
  } cases[] = {{0, 1, false}, {0, 5, false}, {1, 1, true}, {1, 2, false}, {4, 4, true},
               {4, 5, false}, {5, 5, true}, {-1, 1, false}};
  for (const auto& c : cases) {
    Log_SetLevel(c.limit);
    LogCapture::Clear();
    PLAYER_LOG(c.line, "probe %d", c.line);
    EXPECT_EQ(LogCapture::Lines().size(), c.passes ? 1u : 0u) << c.limit << " " << c.line;
  }
  Log_SetCallback(nullptr);
  EXPECT_FALSE(Log_Passes(1));
}

TEST(PlayerLog, LineFramingAndCut) {
  LogCapture log;
  PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03d] Failed, Error:[0x%x].", 7, 0x104);
  auto lines = LogCapture::Lines();
  ASSERT_EQ(lines.size(), 1u);
  // TestBody is the function that gtest's TEST macro generates; the logger puts the calling
  // function's name in front.
  EXPECT_EQ(lines[0].text, "(TestBody) Port[007] Failed, Error:[0x104].");
  EXPECT_EQ(lines[0].file, "player_log_test.cpp");
  EXPECT_EQ(lines[0].level, 3u);

  LogCapture::Clear();
  std::string longText(3000, 'x');
  PLAYER_LOG(PLAYER_LOG_INFO, "%s", longText.c_str());
  lines = LogCapture::Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The prefix counts towards the limit: its 11 characters leave room for 1012 of the 3000.
  EXPECT_EQ(lines[0].text.size(), 1023u);
  EXPECT_EQ(lines[0].text.rfind("(TestBody) xxx", 0), 0u);
}

TEST(PlayerLog, RtspLinesKeepTheirOwnTextAndFile) {
  LogCapture log;
  CallRm(PLAYER_LOG_INFO, "ywr_rm.cpp", 42, "(%s) %s", "RM_MsgSetup", "Succeed.");
  CallRm(PLAYER_LOG_DETAIL + 1, "ywr_rm.cpp", 43, "dropped");
  auto lines = LogCapture::Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "(RM_MsgSetup) Succeed.");
  EXPECT_EQ(lines[0].file, "ywr_rm.cpp");
  EXPECT_EQ(lines[0].line, 42u);
}

namespace {
// The first line blocks the writing thread until released, and notes whether the callback was
// replaced meanwhile.
plat::Event g_inside, g_release, g_finished;
std::atomic<bool> g_replaced{false}, g_sawReplaced{false}, g_first{true};
void BlockingLog(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char*) {
  // Only the first line blocks; exchange lets exactly one caller through.
  if (!g_first.exchange(false)) return;
  g_inside.Set();
  g_release.Wait(-1);
  g_sawReplaced = g_replaced.load();
  g_finished.Set();
}
}  // namespace

TEST(PlayerLog, ReplacingTheCallbackWaitsForTheLineBeingWritten) {
  Log_SetLevel(PLAYER_LOG_INFO);
  Log_SetCallback(&BlockingLog);
  std::thread writer([] { PLAYER_LOG(PLAYER_LOG_ERROR, "a line"); });
  ASSERT_TRUE(g_inside.Wait(10000));
  plat::Event returned;
  std::thread setter([&] {
    Log_SetCallback(nullptr);
    g_replaced = true;
    returned.Set();
  });
  // The result is ignored, because a correct setter is still blocked and this times out. One that
  // returned early has set g_replaced by now, which the callback then sees.
  returned.Wait(300);  // a setter that does not wait returns within this
  // The release has to come before the joins: the setter waits for the callback, and the callback
  // for this event.
  g_release.Set();
  setter.join();
  writer.join();
  ASSERT_TRUE(g_finished.Wait(10000));
  EXPECT_FALSE(g_sawReplaced.load()) << "the setter returned while the old callback still ran";
}
