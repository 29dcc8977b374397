// The exports' own argument checks and their frame rules: each bad argument gives its code as
// the caller's last error, and the exports that run without the API lock never wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "export_ports.h"
#include "platform/thread.h"
#include "api/player_sdk_func_inner.h"

namespace {

// These callbacks do nothing and are never meant to run. They give the callback setters a valid
// non-null pointer, so that the port number is the only thing left to refuse.
void NoDraw(ZQHWND, ZQHDC, uintptr_t, PLAYER_DRAW_INFO_S*) {}
void NoData(uint32_t, void*, uintptr_t, uint32_t) {}

// Each row makes one call that must answer 0 and names the code it must leave behind. Calls that
// take no port ignore the argument, so the loop can treat all rows alike.
struct BadCall {
  const char* what;
  std::function<int32_t(uint32_t port)> call;
  uint32_t lastError;
  const char* logged;  // a text the failure logs, or null
};

}  // namespace

// First runs the table of bad calls on an allocated port, where the argument or the state is at
// fault. Then it runs otherwise ordinary per-port calls on numbers no port holds, where only the
// number is at fault.
TEST(ExportArguments, EachBadArgumentGivesItsCode) {
  LogCapture log;
  uint32_t port = 0, unused = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithPorts(&port, &unused));
  uint32_t value = 0;
  int32_t adjust[5] = {};
  // The memory table exports are asked with a count of 10. With a real table that count is refused
  // with 35, while a null table is refused with 22.
  uint32_t count = 10;
  PLAYER_MEMORY_SIZE_S table[PLAYER_MEMORY_SIZE_NUM];
  // Used only by the digital zoom row further down, where each port number is refused, so this
  // rectangle is never applied.
  const uint32_t rect[4] = {0, 0, 5000, 5000};

  // The rows marked [&] refer to the locals above, which therefore have to stay alive as long as
  // the table. The unterminated key fills szN to its last byte with 'A', so no ending zero is left
  // in it. The rows on port 512 show the order of checks: opening a media file answers 7 even
  // there, while the local net port calls answer 259 for 512 and 7 for a real port.
  const BadCall calls[] = {
      {"payload map null", [](uint32_t p) { return ZQPlayer_SetPayloadType(p, 1, nullptr); }, 22,
       "Invalid pstPayloadType Param."},
      {"audio info null", [](uint32_t p) { return ZQPlayer_SetAudioInfo(p, nullptr); }, 22,
       "Invalid Parameter:pstAudioInfo=NULL."},
      {"frame rate null", [](uint32_t p) { return ZQPlayer_GetFrameRate(p, nullptr); }, 22, "invalid param"},
      {"bit rate null", [](uint32_t p) { return ZQPlayer_GetBitRate(p, nullptr); }, 22, nullptr},
      {"lost count null", [&](uint32_t p) { return ZQPlayer_GetLostPacketRate(p, &value, nullptr); }, 22, nullptr},
      {"picture height null", [&](uint32_t p) { return ZQPlayer_GetPictureSize(p, &value, nullptr); }, 22, nullptr},
      {"play time null", [](uint32_t p) { return ZQPlayer_GetPlayTime(p, nullptr); }, 22, nullptr},
      {"render scale null", [](uint32_t p) { return ZQPlayer_GetRenderScale(p, ZQ_HWND_NULL, nullptr); }, 22, nullptr},
      {"adjust values null", [](uint32_t p) { return ZQPlayer_SetAdjust(p, 1, nullptr); }, 22, nullptr},
      {"adjust out null", [](uint32_t p) { return ZQPlayer_GetAdjust(p, nullptr); }, 22, nullptr},
      {"queue state null", [&](uint32_t p) { return ZQPlayer_GetPacketQueueStart(p, nullptr, &value); }, 22, nullptr},
      {"decoded queue null", [](uint32_t p) { return ZQPlayer_GetDecodeQueueState(p, nullptr); }, 22, nullptr},
      {"render scale 3", [](uint32_t p) { return ZQPlayer_SetRenderScale(p, ZQ_HWND_NULL, 3); }, 22, nullptr},
      {"cache frames 5", [](uint32_t p) { return ZQPlayer_SetPacketCacheFrameNum(p, 5); }, 2,
       "Set Invaild CacheFrameNum[5]."},
      {"fluency 7", [](uint32_t p) { return ZQPlayer_SetPictureFluency(p, 7); }, 23, nullptr},
      {"speed 25", [](uint32_t p) { return ZQPlayer_SpeedPlay(p, 25); }, 7, nullptr},
      {"net adjust outside mode 6", [](uint32_t p) { return ZQPlayer_SetNetAdjustParam(p, 0, 5); }, 1, nullptr},
      {"no play time yet", [&](uint32_t p) { return ZQPlayer_GetPlayTime(p, &value); }, 548, nullptr},
      {"pause of file play", [](uint32_t p) { return ZQPlayer_PausePlay(p, 1); }, 7, nullptr},
      {"feed without an input stream", [](uint32_t p) { const uint8_t d[4] = {0x80}; return ZQPlayer_InputMediaData(p, d, 4); },
       26, nullptr},
      {"play time walk null", [](uint32_t) { return ZQPlayer_GetPlayTimeEx(2, nullptr); }, 22, nullptr},
      {"memory table count 10", [&](uint32_t) { return ZQPlayer_GetTotalVirtualSize(&count, table); }, 35, nullptr},
      {"memory table null", [&](uint32_t) { return ZQPlayer_GetTotalVirtualSize(&count, nullptr); }, 22, nullptr},
      {"gpu state null", [](uint32_t) { return ZQPlayer_AbleGpuDecodeEx(1, nullptr); }, 22,
       "Param pstGpuAbleState is NULL."},
      {"stream key null", [](uint32_t) { return ZQPlayer_SetRsaKey(nullptr); }, 22, "invalid param"},
      {"stream key out null", [](uint32_t) { return ZQPlayer_GetRsaKey(nullptr); }, 22, nullptr},
      {"privacy pair null", [](uint32_t) { return ZQPlayer_SetRsaKeyEX(nullptr); }, 22, nullptr},
      {"privacy pair out null", [](uint32_t) { return ZQPlayer_GetRsaKeyEX(nullptr); }, 22, nullptr},
      {"stream key unterminated", [](uint32_t) { RSA_INFO_S k{}; std::memset(k.szN, 'A', sizeof k.szN); return ZQPlayer_SetRsaKey(&k); }, 22, nullptr},
      {"privacy pair of 4096 bits", [](uint32_t) { RSA_INFO_EX_S k{}; k.iBits = 4096; return ZQPlayer_GetRsaKeyEX(&k); }, 22, nullptr},
      {"password null", [](uint32_t p) { return ZQPlayer_SetFilePassword(p, nullptr, 3); }, 22, nullptr},
      {"password length below 0", [](uint32_t p) { return ZQPlayer_SetFilePassword(p, "abc", -1); }, 29,
       "Failed, Error Password Len:[-1]."},
      {"privacy protection on port 512", [](uint32_t) { return ZQPlayer_EnablePrivacyProtection(512, 1); }, 259, nullptr},
      {"osd style 3", [](uint32_t p) { return ZQPlayer_SetOSDStyle(p, 3); }, PLAYER_ERR_SETTING_RANGE, nullptr},
      // The operations this player does not have.
      {"open media file", [](uint32_t p) { return ZQPlayer_OpenMediaFile(p, "a.mp4"); }, 7, "Failed, Error:[0x7]."},
      {"close media file", [](uint32_t p) { return ZQPlayer_CloseMediaFile(p); }, 7, nullptr},
      {"mp4 real time", [&](uint32_t p) { return ZQPlayer_MP4GetRealTime(p, &value); }, 7, nullptr},
      {"file time", [&](uint32_t p) { return ZQPlayer_GetFileTime(p, &value); }, 7, nullptr},
      {"played time", [](uint32_t p) { return ZQPlayer_SetPlayedTime(p, 5); }, 7, nullptr},
      {"frame go", [](uint32_t p) { return ZQPlayer_AFrameGo(p); }, 7, nullptr},
      {"frame back", [](uint32_t p) { return ZQPlayer_AFrameBack(p); }, 7, nullptr},
      {"check mark", [](uint32_t p) { return ZQPlayer_CheckMark(p, 1, 2); }, 7, nullptr},
      {"check mark cancel", [](uint32_t p) { return ZQPlayer_CheckMarkCancel(p); }, 7, nullptr},
      {"file remuxing", [](uint32_t) { return ZQPlayer_FileRemuxing(1, 2); }, 7, nullptr},
      {"file position", [](uint32_t p) { return ZQPlayer_SetFilePos(p, 1, 2, 3, 4); }, 7, nullptr},
      {"face correction", [](uint32_t) { return ZQPlayer_FaceCorrectFunc(1, 2, 3); }, 7,
       "Failed, Unloaded FACE CORRECT Module."},
      {"open hls", [](uint32_t p) { return ZQPlayer_OpenHlsStream(p); }, 7, "Failed, Unloaded HLS Module."},
      {"close hls", [](uint32_t p) { return ZQPlayer_CloseHlsStream(p); }, 7, nullptr},
      {"hls param", [](uint32_t p) { return ZQPlayer_SetHlsParam(p, 1); }, 7, nullptr},
      {"update play info", [](uint32_t p) { return ZQPlayer_UpdatePlayInfo(p, 1, 2); }, 7, nullptr},
      {"cache path", [](uint32_t) { return ZQPlayer_SetCachePath("/tmp"); }, 7, nullptr},
      {"max cache", [](uint32_t) { return ZQPlayer_SetMaxCache(5); }, 7, nullptr},
      {"clean cache", [](uint32_t) { return ZQPlayer_CleanCache(); }, 7, nullptr},
      // unsupported without a lock: even on port 512 the answer is 7
      {"open media file on port 512", [](uint32_t) { return ZQPlayer_OpenMediaFile(512, nullptr); }, 7, nullptr},
      {"local net port", [](uint32_t p) { return ZQPlayer_GetLocalNetPort(p, 1, 2); }, 7, nullptr},
      {"release local net port", [](uint32_t p) { return ZQPlayer_ReleaseLocalNetPort(p); }, 7, nullptr},
      {"local net port on port 512", [](uint32_t) { return ZQPlayer_GetLocalNetPort(512, 1, 2); }, 259, "Get Port[512] Failed."},
      {"release local net port on port 512", [](uint32_t) { return ZQPlayer_ReleaseLocalNetPort(512); }, 259, nullptr},
  };
  for (const BadCall& c : calls) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so a text that is found was logged by this call and not by an earlier
    // row with the same message.
    LogCapture::Clear();
    // Sets the error back to 0, so a call that fails without giving a code is noticed.
    plat::SetLastErrorCode(0);
    EXPECT_EQ(c.call(port), 0);
    EXPECT_EQ(ZQPlayer_GetLastError(), c.lastError);
    if (c.logged) {
      EXPECT_TRUE(LogCapture::Contains(c.logged));
    }
  }

  // Every per-port export of this family refuses a port that is not allocated with 259.
  const std::pair<const char*, std::function<int32_t(uint32_t)>> perPort[] = {
      {"StartPlay", [](uint32_t p) { return ZQPlayer_StartPlay(p, ZQ_HWND_NULL); }},
      {"StopPlay", [](uint32_t p) { return ZQPlayer_StopPlay(p, ZQ_HWND_NULL); }},
      {"SetDigitalZoom", [&](uint32_t p) { return ZQPlayer_SetDigitalZoom(p, ZQ_HWND_NULL, rect); }},
      {"GetAdjust", [&](uint32_t p) { return ZQPlayer_GetAdjust(p, adjust); }},
      {"GetFrameRate", [&](uint32_t p) { return ZQPlayer_GetFrameRate(p, &value); }},
      {"GetEncodeType", [&](uint32_t p) { return ZQPlayer_GetEncodeType(p, &value, &value); }},
      {"CleanSrcMediaDataQueue", [](uint32_t p) { return ZQPlayer_CleanSrcMediaDataQueue(p); }},
      {"GetDecodeQueueState", [&](uint32_t p) { return ZQPlayer_GetDecodeQueueState(p, &value); }},
      {"SetDrawMediaDataCBEx", [](uint32_t p) { return ZQPlayer_SetDrawMediaDataCBEx(p, &NoDraw, 0); }},
      {"SetDecodeVideoMediaDataCB", [](uint32_t p) { return ZQPlayer_SetDecodeVideoMediaDataCB(p, &NoData, 1, 0); }},
      {"SetRunMsgCB", [](uint32_t p) { return ZQPlayer_SetRunMsgCB(p, nullptr); }},
      {"SetNetModOptULONG", [](uint32_t p) { return ZQPlayer_SetNetModOptULONG(p, 0, 400); }},
      {"StopDecode", [](uint32_t p) { return ZQPlayer_StopDecode(p); }},
  };
  for (const auto& c : perPort) {
    // One number that is in range but free, the first number past the end, and the largest value
    // the type can hold. The last would expose arithmetic that wraps around to a valid number.
    for (uint32_t p : {unused, 512u, 0xFFFFFFFFu}) {
      // Names both the export and the port number, because the same check runs 39 times: 13
      // exports with three numbers each.
      SCOPED_TRACE(std::string(c.first) + " on " + std::to_string(p));
      plat::SetLastErrorCode(0);
      EXPECT_EQ(c.second(p), 0);
      EXPECT_EQ(ZQPlayer_GetLastError(), 259u);
    }
  }
  // Two layers can refuse a port. The frame logs 512 under the exported ZQPlayer_ name, and the
  // function inside it logs under its own Player_ name. Finding both lines shows that the refusals
  // did not all end in the frame.
  EXPECT_TRUE(LogCapture::Contains("(ZQPlayer_SetDrawMediaDataCBEx) Get Port[512] Failed."));
  EXPECT_TRUE(LogCapture::Contains("(Player_SetDrawMediaDataCBEx) Get Port["));
  ZQPlayer_FreePort(port);
  ZQPlayer_Cleanup();
}

// Calls the queue and play-time exports while another thread keeps the port's API lock for the
// whole measurement. An export that took the lock could not come back before the holder is
// released, which happens only after the checks.
TEST(ExportArguments, QueueExportsDoNotWaitForTheApiLock) {
  ASSERT_EQ(ZQPlayer_Init(), 1);
  uint32_t port = 0;
  ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  // A host thread holds the port's API lock (a long close, say).
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    // Taken on a separate thread because the mutex is recursive: the test's own thread would get
    // through a lock it already held.
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
    held = true;
    while (!release) plat::SleepMs(1);
  });
  while (!held) plat::SleepMs(1);
  auto start = std::chrono::steady_clock::now();
  // Started at 9, so that a result the export never wrote does not pass for a 0.
  uint32_t frames = 9, slots = 9, pictures = 9;
  EXPECT_EQ(ZQPlayer_GetPacketQueueStart(port, &frames, &slots), 1);
  EXPECT_EQ(ZQPlayer_GetDecodeQueueState(port, &pictures), 1);
  EXPECT_EQ(ZQPlayer_CleanSrcMediaDataQueue(port), 1);
  // The time starts at 5, so the 0 checked below must have been written by the export, for a port
  // that has played nothing.
  PLAYER_PLAY_TIME_S pair{port, 5};
  EXPECT_EQ(ZQPlayer_GetPlayTimeEx(1, &pair), 1);
  // All four calls together have to fit into half a second, which leaves room for a slow machine
  // but not for a wait on the held lock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(slots, 0u);
  EXPECT_EQ(pair.ulPlayTime, 0u);
  // Set before the join, as the holder leaves its loop only on this flag. The port is freed after
  // the join, when the lock is available again.
  release = true;
  holder.join();
  ZQPlayer_FreePort(port);
  ZQPlayer_Cleanup();
}

// The answers are not checked, since they depend on where the other thread happens to be. What
// counts is that queries running beside open, close and free neither crash nor hang.
TEST(ExportArguments, QueueQueriesNeverMeetAFreedPort) {
  // A host thread asks about the queues while another opens, closes and frees the port.
  ASSERT_EQ(ZQPlayer_Init(), 1);
  // Holds ZQPLAYER_MAX_PORT until the first allocation, so the asker may already be querying
  // before there is a port at all.
  std::atomic<uint32_t> current{ZQPLAYER_MAX_PORT};
  std::atomic<bool> stop{false};
  std::thread asker([&] {
    while (!stop) {
      uint32_t frames, slots, pictures;
      // Read once per turn, so the four queries go to the same number even if the main thread
      // moves on to another port in between.
      uint32_t p = current;
      ZQPlayer_GetPacketQueueStart(p, &frames, &slots);
      ZQPlayer_GetDecodeQueueState(p, &pictures);
      ZQPlayer_CleanSrcMediaDataQueue(p);
      PLAYER_PLAY_TIME_S pair{p, 0};
      ZQPlayer_GetPlayTimeEx(1, &pair);
    }
  });
  // Each round takes a port through its whole life. The repetition matters because a query meets a
  // free only when the two threads happen to overlap.
  for (int i = 0; i < 200; ++i) {
    uint32_t port = 0;
    ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
    // Published before the stream is opened, so queries can fall into the open and the close. It
    // is not reset after the free, so the asker also goes on using a number that has just been
    // given up.
    current = port;
    ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
    ASSERT_EQ(ZQPlayer_CloseInputStream(port), 1);
    ZQPlayer_FreePort(port);
  }
  // The asker is stopped and joined before the cleanup, which keeps this test about freed ports
  // and not about an engine going down under a query.
  stop = true;
  asker.join();
  ZQPlayer_Cleanup();
}
