/*
 * Exercises the exports from the host's side: the frame that checks ports and sets the last error,
 * engine start and stop, log settings, streams, and callbacks that stop or replace themselves. The
 * plain tests call exports and read back answers, error codes and log lines. The callback tests
 * share PlayingPort, which is opened, given its callbacks, started and then pumped with packets
 * until an event fires. The callbacks record what they saw in an object reached through the user
 * value or a static pointer, and the test thread reads it after that event. Engine, limit and log
 * level are process-wide, so tests put back what they change.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "core/com_report.h"
#include "core/player_manager.h"
#include "platform/winsys.h"
#include "core/module_queue.h"
#include "api/player_sdk_func_inner.h"

namespace {

// A per-port operation of the kind every export wraps: 259 for a number no port holds.
uint32_t ProbePort(uint32_t port) { return Player_GetPort(port) ? 0 : PLAYER_ERR_NO_PORT; }

// Runs the probe inside the common frame. The frame turns the probe's 0 into an answer of 1, and
// an error code into an answer of 0 with that code as the thread's last error.
int32_t ProbeExport(uint32_t port) {
  return SDK_PortExport("ZQPlayer_Probe", PLAYER_LOG_INFO, port, [port] { return ProbePort(port); });
}

}  // namespace

// Valid numbers run from 0 to 511, so 512 is the first one past the end and the nearest to a lock
// that is really held.
TEST(ExportFrame, PortNumbersFromTheTopFailBeforeAnyLock) {
  LogCapture log;
  // Another thread holds port 511's lock: a call for 512 must not wait for it.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    // The mutex is recursive, so holding it on the test's own thread would prove nothing: that
    // thread could simply lock it again.
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(511));
    held = true;
    while (!release) plat::SleepMs(1);
  });
  while (!held) plat::SleepMs(1);
  for (uint32_t port : {512u, 1023u, 0xFFFFFFFFu}) {
    // Cleared in each round, so the 259 below cannot be left over from the number before.
    SDK_SetLastError(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProbeExport(port), 0);
    // The holder keeps the lock through the whole loop, so a quick return here means the call did
    // not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(ZQPlayer_GetLastError(), 259u);
  }
  EXPECT_TRUE(LogCapture::Contains("(ZQPlayer_Probe) Get Port[512] Failed."));
  // Must come before the join, because the holder loops until it sees the flag.
  release = true;
  holder.join();
}

TEST(ExportFrame, FreeNumbersFailUnderTheLockAndBeforeInitToo) {
  LogCapture log;
  SDK_SetLastError(0);
  EXPECT_EQ(ProbeExport(5), 0);  // the engine is down: no port table, no crash
  EXPECT_EQ(ZQPlayer_GetLastError(), 259u);
  ASSERT_EQ(ZQPlayer_Init(), 1);
  uint32_t port;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  // 77 is just a marker that the probe never produces.
  SDK_SetLastError(77);
  EXPECT_EQ(ProbeExport(port), 1);
  EXPECT_EQ(ZQPlayer_GetLastError(), 77u);  // success leaves the last error alone
  // The log pads port numbers to three digits: port 7 is looked for as "Port[007] Succeed.", port
  // 42 as "Port[042] Succeed.".
  EXPECT_TRUE(LogCapture::Contains("Port[" + std::string(port < 10 ? "00" : port < 100 ? "0" : "") +
                                   std::to_string(port) + "] Succeed."));
  // Only one port is allocated, so its neighbour is free. The remainder keeps the number in range:
  // after 511 comes 0, and the failure is the one for a free port, not for a number out of range.
  EXPECT_EQ(ProbeExport((port + 1) % 512), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 259u);
  // 0x103 is 259 in hexadecimal.
  EXPECT_TRUE(LogCapture::Contains("Failed, Error:[0x103]."));
  ZQPlayer_Cleanup();
}

TEST(ExportFrame, LastErrorIsPerThread) {
  SDK_SetLastError(0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 0u);
  EXPECT_EQ(ProbeExport(600), 0);
  // Starts at 1, so the 0 expected below must have been read by the new thread, while this thread
  // still holds 259.
  uint32_t other = 1;
  std::thread([&] { other = ZQPlayer_GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(ZQPlayer_GetLastError(), 259u);
}

// Init counts its callers and only the Cleanup that brings the count to 0 takes the engine down.
// The port allocated between the two cleanups shows that the first of them left it running.
TEST(Lifecycle, NestedInitAndCleanup) {
  LogCapture log;
  EXPECT_EQ(ZQPlayer_GetInitCount(), 0);
  EXPECT_EQ(ZQPlayer_Cleanup(), 97);  // nothing held: the count stays at 0
  EXPECT_EQ(ZQPlayer_GetInitCount(), 0);
  ASSERT_EQ(ZQPlayer_Init(), 1);
  ASSERT_EQ(ZQPlayer_Init(), 1);
  EXPECT_EQ(ZQPlayer_GetInitCount(), 2);
  EXPECT_TRUE(LogCapture::Contains("Warning, Player Had Initlized, Count:[2]."));
  EXPECT_EQ(ZQPlayer_Cleanup(), 0);
  EXPECT_EQ(ZQPlayer_GetInitCount(), 1);
  uint32_t port;
  EXPECT_EQ(Player_AllocPort(&port), 0u);  // still working
  EXPECT_EQ(ZQPlayer_Cleanup(), 0);
  EXPECT_EQ(ZQPlayer_GetInitCount(), 0);
  // The number still comes from the successful allocation above, so the lookup shows that the last
  // cleanup dropped a port nobody had freed.
  EXPECT_EQ(Player_GetPort(port), nullptr);
  EXPECT_EQ(Player_AllocPort(&port), uint32_t(PLAYER_ERR_NO_MEMORY));  // no heap any more
  // Each timer period taken while the engine was up has to be given back by the final cleanup.
  EXPECT_EQ(plat::HeldTimePeriods(), 0);
}

// Each thread allocates a port straight after its own Init returns. If the second Init came back
// while the first was still building the engine, that allocation would fail. Twenty rounds give
// the two calls many chances to overlap.
TEST(Lifecycle, TwoThreadsDoingTheFirstInitBothFindItUp) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> go{0};
    int results[2] = {-1, -1};
    // Starts at 1, since 0 means success: a thread that never got as far as allocating cannot
    // pass.
    uint32_t allocs[2] = {1, 1};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      threads[i] = std::thread([&, i] {
        while (!go) std::this_thread::yield();
        results[i] = ZQPlayer_Init();
        uint32_t port;
        allocs[i] = Player_AllocPort(&port);
      });
    }
    go = 1;
    for (auto& t : threads) t.join();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(allocs[0], 0u);
    EXPECT_EQ(allocs[1], 0u);
    EXPECT_EQ(ZQPlayer_GetInitCount(), 2);
    // One cleanup for each of the two inits, so that the next round again begins with a first
    // init.
    ZQPlayer_Cleanup();
    ZQPlayer_Cleanup();
    ASSERT_EQ(ZQPlayer_GetInitCount(), 0);
  }
}

// A host that ends without cleaning the engine up still exits: nothing the engine leaves
// waiting holds up the process's end.
TEST(Lifecycle, AHostEndingWithoutCleanupExits) {
  // In this style the child process runs the test binary afresh up to the death test, instead of
  // carrying on from a fork of a process that may already have had threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto initAndEnd = [] {
    bool up = ZQPlayer_Init() == 1;
    // Time for the engine's threads to reach their waits, where the exit used to find them.
    plat::SleepMs(100);
    // Exit code 1 tells a failed Init apart from a clean end, so the expected 0 covers both the
    // start and the exit.
    std::exit(up ? 0 : 1);
  };
  EXPECT_EXIT(initAndEnd(), testing::ExitedWithCode(0), "");
}

TEST(Lifecycle, VersionAndLogSettings) {
  EXPECT_EQ(ZQPlayer_GetVersion(), 50366466u);

  // Static, because the hook is a lambda without captures and could not reach a local variable.
  static std::string s_debug;
  plat::SetDebugOutputHook([](const char* text) { s_debug = text; });
  SDK_SetLastError(0);
  EXPECT_EQ(ZQPlayer_SetLog(4, "/tmp/logs", 1024), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 18u);
  EXPECT_NE(s_debug.find("SetLog Failed, Level = 4, LogPath = /tmp/logs, LogSize = 1024."), std::string::npos);
  EXPECT_EQ(ZQPlayer_SetLog(4, nullptr, 0), 0);
  plat::SetDebugOutputHook(nullptr);

  // LogCfg.ini in the user's data folder switches detail logging on.
  char tmpl[] = "/tmp/zq_xdg_XXXXXX";
  // mkdtemp replaces the six X characters in the array itself, which is why the template is a
  // writable array and not a pointer to a literal.
  std::string dir = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  EXPECT_EQ(ZQPlayer_SetLogLevel(2), 1);
  // There is no LogCfg.ini in the new folder yet, so the level asked for stands.
  EXPECT_EQ(Log_GetLevel(), 2);
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next call reads it.
  std::ofstream(dir + "/LogCfg.ini") << "[LogLevelCfg]\nEnable=1\n";
  EXPECT_EQ(ZQPlayer_SetLogLevel(2), 1);
  // With Enable=1 the file wins over the argument: 2 was asked for and 5 is in force. With
  // Enable=0 below, the argument counts again.
  EXPECT_EQ(Log_GetLevel(), 5);
  std::ofstream(dir + "/LogCfg.ini") << "[LogLevelCfg]\nEnable=0\n";
  EXPECT_EQ(ZQPlayer_SetLogLevel(3), 1);
  EXPECT_EQ(Log_GetLevel(), 3);
  unsetenv("XDG_DATA_HOME");
  std::system(("rm -rf " + dir).c_str());
  // The level belongs to the process, so a fixed one is set once the folder is gone and the
  // variable is unset.
  ZQPlayer_SetLogLevel(4);

  SDK_SetLastError(0);
  EXPECT_EQ(ZQPlayer_SetPlayerRunMsgCB(nullptr), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 2u);
}

TEST(StreamExports, PortsStreamsAndTheChannelLimit) {
  LogCapture log;
  ASSERT_EQ(ZQPlayer_Init(), 1);
  SDK_SetLastError(0);
  EXPECT_EQ(ZQPlayer_AllocPort(nullptr), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 22u);
  // 999 is no valid port number, so an export that answers 1 without filling in the port shows up
  // in the calls that follow.
  uint32_t a = 999, b = 999;
  ASSERT_EQ(ZQPlayer_AllocPort(&a), 1);
  ASSERT_EQ(ZQPlayer_AllocPort(&b), 1);
  EXPECT_TRUE(LogCapture::Contains("Succeed, GetPort["));

  // A fed stream takes packets, and its decode thread takes them from the queue.
  ASSERT_EQ(ZQPlayer_OpenInputStream(a, 0, 0, 0), 1);
  EXPECT_NE(Player_GetPort(a)->hDecodeThread, nullptr);
  // The first byte marks RTP version 2, and 0xE0 is the marker bit 0x80 plus payload type 96
  // (0x60). The remaining 38 bytes are zero.
  uint8_t rtp[40] = {0x80, 0xE0};
  EXPECT_EQ(ZQPlayer_InputMediaData(a, rtp, sizeof rtp), 1);
  // Gives the decode thread up to 200 waits of 5 ms, about a second, and stops early once the
  // queue is empty.
  for (int i = 0; i < 200 && QUEUE_GetUsedSlots(&Player_GetPort(a)->stPacketQueue) != 0; ++i) plat::SleepMs(5);
  EXPECT_EQ(QUEUE_GetUsedSlots(&Player_GetPort(a)->stPacketQueue), 0u);
  EXPECT_EQ(ZQPlayer_OpenInputStream(a, 0, 0, 0), 0);  // one stream per port
  EXPECT_EQ(ZQPlayer_GetLastError(), 22u);

  // The limit counts open streams; 0 refuses every open, above 512 is refused and leaves 512.
  EXPECT_EQ(ZQPlayer_SetMaxDecChlNum(1), 1);
  EXPECT_EQ(ZQPlayer_OpenInputStream(b, 0, 0, 0), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 16u);
  EXPECT_EQ(ZQPlayer_SetMaxDecChlNum(513), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 21u);
  // Succeeds although the last accepted limit was 1: the refused 513 raised it to 512.
  EXPECT_EQ(ZQPlayer_OpenInputStream(b, 0, 0, 0), 1);
  EXPECT_EQ(ZQPlayer_CloseInputStream(b), 1);
  EXPECT_EQ(Player_GetPort(b)->hDecodeThread, nullptr);  // joined by the close
  EXPECT_EQ(ZQPlayer_SetMaxDecChlNum(0), 1);
  // With the limit at 0 the net open fails with the same code 16 as the input open did, so both
  // kinds of stream are counted.
  EXPECT_EQ(ZQPlayer_OpenNetStream(b, "127.0.0.1", 0, "127.0.0.1", 9, 0), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 16u);
  EXPECT_EQ(ZQPlayer_SetMaxDecChlNum(512), 1);

  // A UDP stream on a free local port, closed again.
  EXPECT_EQ(ZQPlayer_OpenNetStream(b, "127.0.0.1", 0, "127.0.0.1", 9, 0), 1);
  EXPECT_EQ(ZQPlayer_CloseNetStream(b), 1);
  EXPECT_EQ(ZQPlayer_SetBufferCtrl(b, 2), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 31u);
  EXPECT_EQ(ZQPlayer_SetBufferCtrl(b, 0), 1);
  EXPECT_EQ(ZQPlayer_SetPacketBuffer(b, 2000, 0), 1);
  // The string has 19 characters. The first 16, up to the f, are kept and XYZ is dropped, as the
  // log check below confirms.
  EXPECT_EQ(ZQPlayer_SetNatParam(b, 1, "0123456789abcdefXYZ"), 1);
  // Their success lines tell the values set, the NAT session cut at 16 characters.
  auto succeeded = [b](const char* func, const std::string& detail) {
    char port[16];
    snprintf(port, sizeof port, "%03u", b);
    return LogCapture::Contains(std::string("(") + func + ") Port[" + port + "] Succeed, " + detail);
  };
  EXPECT_TRUE(succeeded("ZQPlayer_SetBufferCtrl", "BufferCtrl:[0x0]."));
  EXPECT_TRUE(succeeded("ZQPlayer_SetPacketBuffer", "BufferSize[2000] DelayRenderTime[0]."));
  EXPECT_TRUE(succeeded("ZQPlayer_SetNatParam", "NatMode[1] NatSessionStr[0123456789abcdef]."));

  ZQPlayer_FreePort(512);  // only logged
  EXPECT_TRUE(LogCapture::Contains("Get Port[512] fail"));
  ZQPlayer_FreePort(a);  // closes the input stream it still has
  ZQPlayer_FreePort(b);
  EXPECT_EQ(Player_GetPort(a), nullptr);
  EXPECT_EQ(ZQPlayer_AbleGpuDecode(1), 0);
  EXPECT_EQ(ZQPlayer_AbleGpuDecode(0), 1);
  EXPECT_EQ(ZQPlayer_CompressData(1, 2, 3), 0);
  EXPECT_EQ(ZQPlayer_SetWindowSize(1, 2), 1);
  EXPECT_EQ(ZQPlayer_SetTcpOutTime(4), 1);
  ZQPlayer_Cleanup();
}

TEST(StreamExports, ConcurrentOpensTakeExactlyTheLimit) {
  ASSERT_EQ(ZQPlayer_Init(), 1);
  // More opens than the limit get exactly the limit; as many as the limit all succeed (an open
  // that is finishing counts once, not as an open port and a reservation).
  struct Case {
    uint32_t limit, threads, rounds;
  };
  // The first three cases have more threads than places. The last has 17 for 17 and runs 20 times:
  // if a finishing open were counted twice, the others would see 18 and one would be refused.
  for (Case c : {Case{1, 24, 1}, Case{5, 24, 1}, Case{17, 24, 1}, Case{17, 17, 20}}) {
    ASSERT_EQ(ZQPlayer_SetMaxDecChlNum(c.limit), 1);
    for (uint32_t round = 0; round < c.rounds; ++round) {
      std::vector<uint32_t> ports(c.threads);
      // Ports are allocated before the gate opens, so the threads compete for the stream limit and
      // nothing else.
      for (auto& p : ports) ASSERT_EQ(ZQPlayer_AllocPort(&p), 1);
      std::atomic<int> go{0}, opened{0};
      std::vector<std::thread> threads;
      for (uint32_t i = 0; i < c.threads; ++i)
        threads.emplace_back([&, i] {
          while (!go) std::this_thread::yield();
          if (ZQPlayer_OpenInputStream(ports[i], 0, 0, 0)) opened++;
        });
      go = 1;
      for (auto& t : threads) t.join();
      // The joins above make the count final. Both too many and too few successful opens fail the
      // check.
      EXPECT_EQ(uint32_t(opened.load()), c.limit) << c.limit << " of " << c.threads << ", round " << round;
      // Freeing a port also closes its stream, which brings the number of open streams back to 0
      // for the next round.
      for (auto p : ports) ZQPlayer_FreePort(p);
    }
  }
  // The limit outlives the engine's ports, so it is put back to 512 for the tests that follow.
  ZQPlayer_SetMaxDecChlNum(512);
  ZQPlayer_Cleanup();
}

// ---------------------------------------------------------------- stops from the port's own callbacks

namespace {

// Name uses these values and those of Thread as array indexes, so a new enumerator needs its text
// at the same position there.
enum class StopExport { kStopPlay, kCloseNet, kCloseInput, kFreePort };
enum class Thread { kRender, kDecode, kReceive, kRunMessage };

struct StopCase {
  StopExport stop;
  Thread on;
};

std::string Name(const StopCase& c) {
  const char* stops[] = {"StopPlay", "CloseNetStream", "CloseInputStream", "FreePort"};
  const char* threads[] = {"draw callback (render thread)", "parsed-video callback (decode thread)",
                           "source callback (receive thread)", "run-message callback"};
  return std::string(stops[int(c.stop)]) + " from the " + threads[int(c.on)];
}

// What the callback does once: the export, its answer and the thread it ran on.
struct OwnCallback {
  uint32_t port = 0;
  StopExport stop{};
  std::atomic<bool> asked{false};
  std::atomic<int32_t> answer{-1};
  plat::Event done;

  // The user value is the object's address, so the object has to outlive the callbacks registered
  // with it.
  static OwnCallback& Of(uintptr_t user) { return *reinterpret_cast<OwnCallback*>(user); }
  // Frames and packets keep arriving, so the callback is entered many times. The exchange lets the
  // first entry through and sends later ones straight back.
  void Once() {
    if (asked.exchange(true)) return;
    switch (stop) {
      case StopExport::kStopPlay: answer = ZQPlayer_StopPlay(port, ZQ_HWND_NULL); break;
      case StopExport::kCloseNet: answer = ZQPlayer_CloseNetStream(port); break;
      case StopExport::kCloseInput: answer = ZQPlayer_CloseInputStream(port); break;
      // This export's result is not used, so the 1 says only that the call came back to the
      // callback.
      case StopExport::kFreePort: ZQPlayer_FreePort(port); answer = 1; break;
    }
    // Set last, so that the test thread finds the answer already stored when its wait ends.
    done.Set();
  }
  static void Draw(ZQHWND, ZQHDC, uintptr_t user, PLAYER_DRAW_INFO_S*) { Of(user).Once(); }
  static void Parsed(uint32_t, void*, uintptr_t user, uint32_t) { Of(user).Once(); }
  static void Source(uint32_t, const uint8_t*, uint32_t, uint32_t, uintptr_t user, uint32_t) { Of(user).Once(); }
  // The run-message callback receives no user value and finds its object through this pointer,
  // which must be set before the callback is registered.
  static OwnCallback* g_forRunMessage;
  static void RunMessage(uint32_t, void*) { g_forRunMessage->Once(); }
};
OwnCallback* OwnCallback::g_forRunMessage = nullptr;

// An H.264 key frame in one RTP packet (payload type 96, marker set); it need not decode.
std::vector<uint8_t> KeyFramePacket(uint16_t seq) {
  // The sequence number goes in high byte first, and again as the low half of the timestamp, so
  // both advance with each packet: 258 gives the bytes 1 and 2. In 0x65 the low five bits are 5,
  // the H.264 type of a key-frame slice.
  std::vector<uint8_t> p = {0x80, 0xE0, uint8_t(seq >> 8), uint8_t(seq), 0, 0, uint8_t(seq >> 8), uint8_t(seq),
                            1, 2, 3, 4, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
  return p;
}

// Reads the port's state with its API lock held, so the answer does not mix two moments of another
// call that holds the same lock.
bool StopCarriedOut(uint32_t port, PLAYER_PORT_S* rec, StopExport stop) {
  std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
  PLAYER_PORT_S* now = Player_GetPort(port);
  // Comes first because the lookup may give null after a free. The old record is only compared by
  // address, since it may no longer exist.
  if (stop == StopExport::kFreePort) return now != rec;
  bool playStopped = !now->hRenderThread && !now->hDisplayDev;
  // StopPlay needs just the render thread and the display gone. The two closes must also bring the
  // port back to the idle state.
  return playStopped && (stop == StopExport::kStopPlay || now->enState == PORT_STATE_IDLE);
}

// A playing port with a stream and a shown window, and the packets that keep its threads busy.
struct PlayingPort {
  uint32_t port = 0;
  // Kept so that StopCarriedOut can tell whether the port number still leads to the same record.
  PLAYER_PORT_S* rec = nullptr;
  ZQHWND wnd = ZQ_HWND_NULL;
  bool input = false;
  sockaddr_in to{};
  int fd = -1;
  uint16_t seq = 0;

  // Opens the stream; the callbacks are set by the caller before Play.
  void Open(bool fed) {
    // A failed ASSERT leaves only this function, so callers wrap Open and Play in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(ZQPlayer_Init(), 1);
    plat::WsInit();
    plat::WsCreate create;
    create.stRect = {0, 0, 64, 48};
    create.ulStyle = plat::kWsVisible;
    wnd = plat::WsCreateWindow(create);
    ASSERT_NE(wnd, ZQ_HWND_NULL);
    ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
    rec = Player_GetPort(port);
    input = fed;
    // A fed port gets its packets through ZQPlayer_InputMediaData. It needs no socket, so fd stays
    // -1 and Close skips it.
    if (input) {
      ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
      return;
    }
    ASSERT_EQ(ZQPlayer_OpenNetStream(port, "127.0.0.1", 0, "127.0.0.1", 9, 0), 1);
    socklen_t n = sizeof to;
    // The stream was opened with local port 0, so the system picked the number. It is read back
    // from the receive socket to learn where the packets must go.
    ASSERT_EQ(getsockname(rec->stRecvInfo.lSocket, reinterpret_cast<sockaddr*>(&to), &n), 0);
    fd = socket(AF_INET, SOCK_DGRAM, 0);
  }
  void Play() { ASSERT_EQ(ZQPlayer_StartPlay(port, wnd), 1); }
  // Sends key frames (fed while feed() says so) until the event is set.
  template <class Feed>
  void PumpUntil(plat::Event& event, Feed feed) {
    // The wait also sets the pace: about one packet every 20 ms until the event is set. There is
    // no other limit, so the event has to come from the running port.
    while (!event.Wait(20)) {
      // The 16-bit sequence number wraps from 65535 to 0, as RTP sequence numbers do.
      std::vector<uint8_t> p = KeyFramePacket(seq++);
      if (input && feed()) {
        ZQPlayer_InputMediaData(port, p.data(), uint32_t(p.size()));
      } else if (!input) {
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
    }
  }
  // The port goes before the engine, and the window last, once nothing plays in it any more.
  void Close() {
    if (fd >= 0) close(fd);
    ZQPlayer_FreePort(port);
    ZQPlayer_Cleanup();
    plat::WsDestroyWindow(wnd);
  }
};

// GoogleTest accepts only letters, digits and underscores in these names. "FreePort from the draw
// callback (render thread)" becomes "FreePort_from_the_draw_callback__render_thread_".
std::string TestName(const StopCase& c) {
  std::string out;
  // The cast matters because isalnum is undefined for negative values, which a plain char may
  // hold.
  for (char ch : Name(c)) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return out;
}

class StopFromOwnThreadTest : public ::testing::TestWithParam<StopCase> {};

}  // namespace

TEST_P(StopFromOwnThreadTest, IsCarriedOutWhenTheCallbackReturnsAndTheWindowPlaysAgain) {
  const StopCase c = GetParam();
  PlayingPort pp;
  // Only CloseInputStream needs a fed port. The other three stops run on a net stream.
  ASSERT_NO_FATAL_FAILURE(pp.Open(c.stop == StopExport::kCloseInput));
  OwnCallback cb;
  cb.stop = c.stop;
  cb.port = pp.port;
  uintptr_t user = reinterpret_cast<uintptr_t>(&cb);
  switch (c.on) {
    case Thread::kRender: ASSERT_EQ(ZQPlayer_SetDrawMediaDataCB(pp.port, &OwnCallback::Draw, user), 1); break;
    case Thread::kDecode: ASSERT_EQ(ZQPlayer_SetParseVideoDataCB(pp.port, &OwnCallback::Parsed, 1, user), 1); break;
    case Thread::kReceive: ASSERT_EQ(ZQPlayer_SetSourceMediaDataCB(pp.port, &OwnCallback::Source, 1, user), 1); break;
    case Thread::kRunMessage:
      OwnCallback::g_forRunMessage = &cb;
      ASSERT_EQ(ZQPlayer_SetRunMsgCB(pp.port, &OwnCallback::RunMessage), 1);
      break;
  }
  ASSERT_NO_FATAL_FAILURE(pp.Play());
  if (c.on == Thread::kRunMessage) {
    // Packets do not drive this callback for the test, so a report is posted to make it run.
    ASSERT_EQ(Report_Post(pp.port, REPORT_TYPE_GENERAL, REPORT_FIRST_SHOWN), 0u);
  }
  // Feeding ends as soon as the callback has begun its stop, so the test does not go on pushing
  // input into a port that is closing.
  pp.PumpUntil(cb.done, [&] { return !cb.asked; });
  // The export answers 1 inside the callback, before the stop is complete. A thread cannot join
  // itself, so the work is finished after the callback returns.
  EXPECT_EQ(cb.answer.load(), 1);
  // The stop is carried out once the thread has left the callback.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!StopCarriedOut(pp.port, pp.rec, c.stop) && std::chrono::steady_clock::now() < deadline) plat::SleepMs(2);
  ASSERT_TRUE(StopCarriedOut(pp.port, pp.rec, c.stop));
  // The window is free again: the port (or a new one in place of a freed one) plays in it.
  if (c.stop == StopExport::kFreePort) {
    // The new number replaces the freed one, so the steps below and Close act on the port that
    // exists now.
    ASSERT_EQ(ZQPlayer_AllocPort(&pp.port), 1);
  }
  // The window is the same one as before, so this start shows that the stopped play let go of it.
  EXPECT_EQ(ZQPlayer_StartPlay(pp.port, pp.wnd), 1);
  EXPECT_EQ(ZQPlayer_StopPlay(pp.port, pp.wnd), 1);
  OwnCallback::g_forRunMessage = nullptr;
  pp.Close();
}

// Fifteen of the sixteen pairs are listed. CloseInputStream from the receive thread is absent,
// because that stop uses a fed port, which opens no net stream to receive from.
INSTANTIATE_TEST_SUITE_P(
    EachExportFromEachCallback, StopFromOwnThreadTest,
    ::testing::Values(StopCase{StopExport::kStopPlay, Thread::kRender}, StopCase{StopExport::kStopPlay, Thread::kDecode},
                      StopCase{StopExport::kStopPlay, Thread::kReceive},
                      StopCase{StopExport::kStopPlay, Thread::kRunMessage},
                      StopCase{StopExport::kCloseNet, Thread::kRender}, StopCase{StopExport::kCloseNet, Thread::kDecode},
                      StopCase{StopExport::kCloseNet, Thread::kReceive},
                      StopCase{StopExport::kCloseNet, Thread::kRunMessage},
                      StopCase{StopExport::kCloseInput, Thread::kRender},
                      StopCase{StopExport::kCloseInput, Thread::kDecode},
                      StopCase{StopExport::kCloseInput, Thread::kRunMessage},
                      StopCase{StopExport::kFreePort, Thread::kRender}, StopCase{StopExport::kFreePort, Thread::kDecode},
                      StopCase{StopExport::kFreePort, Thread::kReceive},
                      StopCase{StopExport::kFreePort, Thread::kRunMessage}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return TestName(info.param); });

// ---------------------------------------------------------------- replacing a running callback

namespace {

enum class Setter { kDraw, kDrawEx, kParsedVideo, kSource };

struct ReplaceCase {
  Setter setter;
  bool fromItself;  // the callback removes itself
};

// Declared ahead because the two need each other: Run calls it, and its body takes the addresses
// of the struct's callbacks.
int32_t SetCallback(uint32_t port, Setter s, uintptr_t user, bool set);

// The first call blocks until released and notes whether the setter had returned meanwhile.
struct BlockingCallback {
  uint32_t port = 0;
  ReplaceCase what{};
  std::atomic<bool> entered{false}, setterReturned{false}, sawReturned{false};
  std::atomic<int32_t> selfAnswer{-1};
  plat::Event inside, release, finished;

  static BlockingCallback& Of(uintptr_t user) { return *reinterpret_cast<BlockingCallback*>(user); }
  void Run() {
    // Only the first call is examined. Later ones return at once, so they never reach the wait
    // below.
    if (entered.exchange(true)) return;
    // Removes the callback while it is still running on its own thread. A setter that waited here
    // for the running call to finish would wait for ever.
    if (what.fromItself) selfAnswer = SetCallback(port, what.setter, 0, false);
    // Comes after selfAnswer is stored, since the test reads that answer as soon as this event is
    // seen.
    inside.Set();
    if (what.fromItself) return;
    // Holds the engine's own thread inside the callback until the test lets go, which gives the
    // setter a running call to wait for.
    release.Wait(-1);
    // Read while the callback is still running: true here means that the setter came back too
    // early.
    sawReturned = setterReturned.load();
    finished.Set();
  }
  static void Draw(ZQHWND, ZQHDC, uintptr_t user, PLAYER_DRAW_INFO_S*) { Of(user).Run(); }
  static void Parsed(uint32_t, void*, uintptr_t user, uint32_t) { Of(user).Run(); }
  static void Source(uint32_t, const uint8_t*, uint32_t, uint32_t, uintptr_t user, uint32_t) { Of(user).Run(); }
};

// Maps a case to its export. With set false the callback pointer is null, which removes the
// callback.
int32_t SetCallback(uint32_t port, Setter s, uintptr_t user, bool set) {
  switch (s) {
    case Setter::kDraw: return ZQPlayer_SetDrawMediaDataCB(port, set ? &BlockingCallback::Draw : nullptr, user);
    case Setter::kDrawEx: return ZQPlayer_SetDrawMediaDataCBEx(port, set ? &BlockingCallback::Draw : nullptr, user);
    case Setter::kParsedVideo:
      return ZQPlayer_SetParseVideoDataCB(port, set ? &BlockingCallback::Parsed : nullptr, 1, user);
    case Setter::kSource: return ZQPlayer_SetSourceMediaDataCB(port, set ? &BlockingCallback::Source : nullptr, 1, user);
  }
  return 0;
}

std::string ReplaceName(const ReplaceCase& c) {
  const char* setters[] = {"Draw", "DrawEx", "ParsedVideo", "Source"};
  return std::string(setters[int(c.setter)]) + (c.fromItself ? "_FromItself" : "_FromAnotherThread");
}

class ReplaceRunningCallbackTest : public ::testing::TestWithParam<ReplaceCase> {};

}  // namespace

TEST_P(ReplaceRunningCallbackTest, TheSetterReturnsOnlyOnceTheCallItReplacesHasFinished) {
  const ReplaceCase c = GetParam();
  PlayingPort pp;
  ASSERT_NO_FATAL_FAILURE(pp.Open(false));
  BlockingCallback cb;
  cb.port = pp.port;
  cb.what = c;
  uintptr_t user = reinterpret_cast<uintptr_t>(&cb);
  bool ex = c.setter == Setter::kDrawEx;
  if (!ex) {
    ASSERT_EQ(SetCallback(pp.port, c.setter, user, true), 1);
  }
  ASSERT_NO_FATAL_FAILURE(pp.Play());
  // The Ex draw callback belongs to a display, and there is none before StartPlay, so it alone is
  // registered after the start.
  if (ex) {
    ASSERT_EQ(SetCallback(pp.port, c.setter, user, true), 1);  // handed to the display made by the start
  }
  pp.PumpUntil(cb.inside, [] { return true; });
  if (c.fromItself) {
    EXPECT_EQ(cb.selfAnswer.load(), 1);  // no wait for itself
  } else {
    plat::Event returned;
    std::thread setter([&] {
      SetCallback(pp.port, c.setter, 0, false);
      // Stored before the event, so that a setter seen as returned has also left its mark for the
      // callback.
      cb.setterReturned = true;
      returned.Set();
    });
    // A setter that waits as it should is still blocked after 300 ms, so this wait normally runs
    // out. Its result is not needed, because the callback takes the verdict.
    returned.Wait(300);  // a setter that does not wait returns within this
    // Has to come before the join: the setter waits for the callback, and the callback waits for
    // this event.
    cb.release.Set();
    setter.join();
    // sawReturned is written just before this event, so it is read only after the wait succeeds.
    ASSERT_TRUE(cb.finished.Wait(10000));
    EXPECT_FALSE(cb.sawReturned.load()) << "the setter returned while the old callback still ran";
  }
  pp.Close();
}

INSTANTIATE_TEST_SUITE_P(EachDataAndDrawCallback, ReplaceRunningCallbackTest,
                         ::testing::Values(ReplaceCase{Setter::kDraw, false}, ReplaceCase{Setter::kDrawEx, false},
                                           ReplaceCase{Setter::kParsedVideo, false},
                                           ReplaceCase{Setter::kSource, false}, ReplaceCase{Setter::kDraw, true},
                                           ReplaceCase{Setter::kDrawEx, true},
                                           ReplaceCase{Setter::kParsedVideo, true},
                                           ReplaceCase{Setter::kSource, true}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) { return ReplaceName(info.param); });

// ---------------------------------------------------------------- cleanup meeting a free

namespace {

// The render thread is held inside its draw callback while the run-message callback frees the
// port and the host cleans up: both want the render thread joined.
struct HeldPort {
  uint32_t port = 0;
  // Lets frames pass until the test arms it. The exchange then catches a single draw call, and
  // those after it pass again.
  std::atomic<bool> armed{false};
  plat::Event held, release, freeing;
  // Both callbacks find the object here, as the run-message callback has no user value to carry
  // it.
  static HeldPort* g_port;
  static void Draw(ZQHWND, ZQHDC, uintptr_t, PLAYER_DRAW_INFO_S*) {
    if (!g_port->armed.exchange(false)) return;
    g_port->held.Set();
    g_port->release.Wait(-1);
  }
  static void RunMessage(uint32_t, void*) {
    // Signalled before the free, because the free itself cannot finish while the render thread is
    // held.
    g_port->freeing.Set();
    ZQPlayer_FreePort(g_port->port);
  }
};
HeldPort* HeldPort::g_port = nullptr;

}  // namespace

// The steps are chained by events: the render thread is caught in its draw callback, the posted
// report starts the free, and cleanup then begins on a third thread. Only after that is the render
// thread let go, so both callers reach the same teardown while it is still pending.
TEST(Cleanup, WhileARunMessageCallbackFreesItsPortEachThreadIsJoinedOnce) {
  PlayingPort pp;
  ASSERT_NO_FATAL_FAILURE(pp.Open(false));
  HeldPort h;
  h.port = pp.port;
  HeldPort::g_port = &h;
  ASSERT_EQ(ZQPlayer_SetDrawMediaDataCB(pp.port, &HeldPort::Draw, 0), 1);
  ASSERT_EQ(ZQPlayer_SetRunMsgCB(pp.port, &HeldPort::RunMessage), 1);
  ASSERT_NO_FATAL_FAILURE(pp.Play());
  // Armed only after the start, so that StartPlay itself does not meet a held render thread. No
  // packets are sent, so the draw callback must come from playing alone.
  h.armed = true;
  ASSERT_TRUE(h.held.Wait(10000));
  ASSERT_EQ(Report_Post(pp.port, REPORT_TYPE_GENERAL, REPORT_FIRST_SHOWN), 0u);
  ASSERT_TRUE(h.freeing.Wait(10000));
  plat::Event cleaned;
  std::thread cleanup([&] {
    ZQPlayer_Cleanup();
    cleaned.Set();
  });
  // Gives a cleanup that does not wait for the port's lock the time to reach the same join.
  plat::SleepMs(100);
  // Until this point neither the free nor the cleanup can finish, as both need the render thread
  // to end.
  h.release.Set();
  EXPECT_TRUE(cleaned.Wait(20000));
  cleanup.join();
  EXPECT_EQ(Player_GetPort(pp.port), nullptr);
  HeldPort::g_port = nullptr;
  // PlayingPort's Close is not used, since the port and the engine are already gone. Only the
  // socket and the window remain to be released.
  close(pp.fd);
  plat::WsDestroyWindow(pp.wnd);
}
