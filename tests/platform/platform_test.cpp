/*
 * Exercises the platform layer: threads, events, heap, clock, timers, byte parsing, sockets, files
 * and the per-thread error code. The concurrency tests force a particular interleaving with
 * events, flags and short sleeps, then check what a join or cancel guarantees on return. The
 * parsing tests run tables of inputs with expected results. Some settings, such as the join
 * warning time, the clock source and the memory figure, outlive a call, so the tests that change
 * them put them back.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/heap.h"
#include "platform/lasterror.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/timer.h"

using namespace plat;

TEST(Thread, JoinWaitsPastTheWarningAndNeverAbandons) {
  // The thread sleeps for 150 ms, more than seven times this limit, yet exactly one warning is
  // expected.
  SetJoinWarnMs(20);
  std::atomic<bool> finished{false};
  ThreadHandle* h = ThreadStart([&] {
    SleepMs(150);
    finished = true;
  });
  ASSERT_NE(h, nullptr);
  int warnings = 0;
  EXPECT_TRUE(ThreadJoin(h, [&] { warnings++; }));
  // Set after the sleep, so a join that gave up at the warning would find it still false.
  EXPECT_TRUE(finished);
  EXPECT_EQ(warnings, 1);
  // A null handle counts as already joined.
  EXPECT_TRUE(ThreadJoin(nullptr));
  SetJoinWarnMs(30000);
}

TEST(Thread, SelfJoinIsRefused) {
  std::atomic<ThreadHandle*> self{nullptr};
  std::atomic<int> result{-1};
  Event ready;
  ThreadHandle* h = ThreadStart([&] {
    // The thread needs its own handle, which is known only once ThreadStart has returned; the
    // event holds it until the handle is stored.
    ready.Wait(-1);
    result = ThreadJoin(self.load()) ? 1 : 0;
  });
  self = h;
  ready.Set();
  // The refused attempt must leave the handle joinable from outside.
  EXPECT_TRUE(ThreadJoin(h));
  EXPECT_EQ(result, 0);
}

TEST(Sync, EventsAutoAndManualReset) {
  Event autoEv;
  EXPECT_FALSE(autoEv.Wait(1));
  autoEv.Set();
  // The wait that succeeds also consumes the signal, so the next poll fails. The manual event
  // below stays signalled until Reset.
  EXPECT_TRUE(autoEv.Wait(0));
  EXPECT_FALSE(autoEv.Wait(0));
  Event manual(true);
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

TEST(Heap, ZeroFilledCountedAndBounded) {
  Heap heap;
  EXPECT_EQ(heap.Alloc(0), nullptr);
  // The largest size_t would wrap if anything were added to it, so the limit has to hold before
  // any arithmetic.
  EXPECT_EQ(heap.Alloc(size_t(-1)), nullptr);
  EXPECT_EQ(heap.Alloc(Heap::kMaxBlock + 1), nullptr);
  auto* p = static_cast<unsigned char*>(heap.Alloc(4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(heap.LiveBlocks(), 1u);
  // Counts the bytes asked for, without any overhead of the allocator.
  EXPECT_EQ(heap.LiveBytes(), 4096u);
  heap.Free(p);
  heap.Free(nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  EXPECT_EQ(heap.LiveBytes(), 0u);
}

TEST(Clock, InjectedSourcesAndTimePeriods) {
  // Static, so that the lambda can read it without a capture.
  static uint64_t fakeMono = 5000;
  ClockSource src{[] { return fakeMono; }, [] { return WallTime{1700000000, 123}; }};
  SetClockSource(&src);
  EXPECT_EQ(MonoMs(), 5000u);
  // TickMs keeps the low 32 bits, so 2^32 + 5 milliseconds comes out as 5.
  fakeMono = 0x100000005ull;
  EXPECT_EQ(TickMs(), 5u);
  EXPECT_EQ(WallNow().sec, 1700000000);
  EXPECT_EQ(WallNow().ms, 123u);
  SetClockSource(nullptr);
  EXPECT_NE(MonoMs(), fakeMono);

  // Other code in the process may hold periods already, so the count is compared with this
  // starting value. An unmatched end can be tested only when nothing is held.
  int32_t held = HeldTimePeriods();
  EXPECT_EQ(TimeBeginPeriod(2), 0u);
  EXPECT_EQ(TimeEndPeriod(2), 0u);
  EXPECT_EQ(HeldTimePeriods(), held);
  if (held == 0) {
    EXPECT_EQ(TimeEndPeriod(2), 97u);
  }
}

TEST(Timer, CancelWaitsForARunningCallback) {
  TimerService timers;
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  uint32_t id = timers.Start(5, [&] {
    inside = true;
    SleepMs(50);
    calls++;
    inside = false;
  });
  while (!inside) SleepMs(1);
  // The callback is in its 50 ms sleep at this point. If Cancel did not wait for it, inside would
  // still be true on the next line.
  timers.Cancel(id);
  EXPECT_FALSE(inside);
  int after = calls;
  // Six periods of 5 ms, enough for a timer that was still running to show itself.
  SleepMs(30);
  EXPECT_EQ(calls, after);
}

TEST(Timer, CancelFromItsOwnCallbackReturns) {
  TimerService timers;
  std::atomic<int> calls{0};
  // Atomic because the timer's thread reads it while this thread stores it.
  std::atomic<uint32_t> id{0};
  Event done;
  id = timers.Start(2, [&] {
    calls++;
    // Waiting for the running callback here would mean waiting for itself. Done would then never
    // be set and the wait below would time out.
    timers.Cancel(id);
    done.Set();
  });
  EXPECT_TRUE(done.Wait(2000));
  SleepMs(20);
  EXPECT_EQ(calls, 1);
}

TEST(Bytes, ReaderChecksEveryRead) {
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01};
  ByteReader r(data, sizeof data);
  uint16_t v16;
  uint32_t v32;
  uint64_t v64;
  ASSERT_TRUE(r.U16BE(v16));
  EXPECT_EQ(v16, 0x1234);
  ASSERT_TRUE(r.U16LE(v16));
  EXPECT_EQ(v16, 0x7856);
  ASSERT_TRUE(r.U32BE(v32));
  EXPECT_EQ(v32, 0x9abcdef0u);
  // Eight of the nine bytes are used, so a 2-byte read fails. The offset stays at 8 and Ok reports
  // the failure afterwards.
  EXPECT_FALSE(r.U16BE(v16));
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.Offset(), 8u);

  ByteReader le(data, 8);
  ASSERT_TRUE(le.U64LE(v64));
  EXPECT_EQ(v64, 0xf0debc9a78563412ull);
  // A null buffer counts as empty whatever length comes with it.
  ByteReader none(nullptr, 100);
  EXPECT_EQ(none.Remaining(), 0u);
  EXPECT_FALSE(none.Skip(1));
}

// Each case walks the units from `from` on; FindStartCode and NextNalBegin agree with each step.
TEST(Bytes, NalUnitsOfAnAnnexBStream) {
  // The offset is where the start code begins, and len counts the bytes behind the code without
  // trailing zeros. In "trailing zeros before a code" the first unit ends at 5 and the next code
  // takes the zeros from 6 on, so the zero at 5 belongs to neither.
  struct Unit {
    size_t offset;
    uint32_t codeLen;
    size_t len;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    size_t from;
    std::vector<Unit> units;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0, {}},
      {"no start code", {1, 0, 0, 2, 0, 0}, 0, {}},
      {"3-byte code", {0, 0, 1, 0x65, 0x88}, 0, {{0, 3, 2}}},
      {"4-byte code", {0, 0, 0, 1, 0x67, 0x42}, 0, {{0, 4, 2}}},
      {"bytes before the first code", {9, 9, 0, 0, 1, 0x41}, 0, {{2, 3, 1}}},
      {"3-byte then 4-byte", {0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}, 0, {{0, 3, 2}, {5, 4, 2}}},
      {"trailing zeros before a code", {0, 0, 1, 0x67, 1, 0, 0, 0, 0, 1, 0x68}, 0, {{0, 3, 2}, {6, 4, 1}}},
      {"trailing zeros at the end", {0, 0, 1, 0x65, 7, 0, 0}, 0, {{0, 3, 2}}},
      {"a code at the end", {0, 0, 1, 0x41, 0, 0, 1}, 0, {{0, 3, 1}, {4, 3, 0}}},
      {"a 4-byte code at the end", {0x41, 0, 0, 0, 1}, 0, {{1, 4, 0}}},
      {"half a code at the end", {0, 0, 1, 0x41, 0, 0}, 0, {{0, 3, 1}}},
      {"many zeros before a code", {0, 0, 0, 0, 0, 1, 0x41}, 0, {{2, 4, 1}}},
      {"a zero header begins the next code", {0, 0, 1, 0, 0, 1, 0x41}, 0, {{0, 3, 0}, {3, 3, 1}}},
      {"no zero before from makes a 4-byte code", {0, 0, 0, 1, 0x41}, 1, {{1, 3, 1}}},
      {"from past the end", {0, 0, 1, 0x41}, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Unit> got;
    NalUnit u{};
    // Each step resumes right behind the payload, so the zeros ahead of the next code are still in
    // view and can make it a 4-byte one.
    for (size_t at = c.from; NextNalUnit(c.data.data(), c.data.size(), at, &u); at = u.End()) {
      uint32_t code = 0;
      EXPECT_EQ(FindStartCode(c.data.data(), c.data.size(), at, &code), u.offset);
      EXPECT_EQ(code, u.codeLen);
      EXPECT_EQ(NextNalBegin(c.data.data(), c.data.size(), at), u.Begin());
      got.push_back({u.offset, u.codeLen, u.len});
      // A unit takes at least its 3-byte code, so more units than bytes means that the walk is not
      // advancing; this ends the loop.
      ASSERT_LE(got.size(), c.data.size());
    }
    ASSERT_EQ(got.size(), c.units.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, c.units[i].offset) << i;
      EXPECT_EQ(got[i].codeLen, c.units[i].codeLen) << i;
      EXPECT_EQ(got[i].len, c.units[i].len) << i;
    }
  }
}

// The copy runs in place as well; want and avail each end it.
TEST(Bytes, EmulationPreventionBytesRemoved) {
  // want limits the bytes written, and used counts the bytes read, removed ones included. For {0,
  // 0, 3, 7, 8, 9} and want 3, the output is 0, 0, 7 and used is 4.
  struct Case {
    const char* name;
    std::vector<uint8_t> raw;
    size_t want;
    std::vector<uint8_t> out;
    size_t used;
  };
  const std::vector<Case> cases = {
      {"03 behind two zeros", {0, 0, 3, 1, 0, 0, 3, 0}, 8, {0, 0, 1, 0, 0, 0}, 8},
      {"03 behind one zero stays", {5, 0, 3, 0, 0, 3, 3}, 7, {5, 0, 3, 0, 0, 3}, 7},
      {"the count starts again behind a removed 03", {0, 0, 3, 0, 3}, 5, {0, 0, 0, 3}, 5},
      {"want ends it", {0, 0, 3, 7, 8, 9}, 3, {0, 0, 7}, 4},
      {"empty", {}, 4, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removal never lengthens the data, so the raw size is enough for the copy.
    std::vector<uint8_t> copy(c.raw.size()), inPlace = c.raw;
    // No case expects 99, so a call that leaves it unset is noticed.
    size_t used = 99;
    size_t n = RemoveEmulationBytes(c.raw.data(), c.raw.size(), c.want, copy.data(), &used);
    EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.begin() + n), c.out);
    EXPECT_EQ(used, c.used);
    n = RemoveEmulationBytes(inPlace.data(), inPlace.size(), c.want, inPlace.data(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + n), c.out);
  }
}

TEST(Net, MulticastRange) {
  struct Case {
    const char* addr;
    bool multicast;
  } cases[] = {{"224.0.0.0", true},      {"239.255.255.255", true}, {"240.0.0.1", false},
               {"223.255.255.255", false}, {"not an address", false}, {nullptr, false}};
  for (const auto& c : cases) EXPECT_EQ(IsMulticastAddr(c.addr), c.multicast) << (c.addr ? c.addr : "null");
}

TEST(Net, SendAllAndCloseWakesABlockedReader) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // One mebibyte is more than a socket buffer normally takes at once, so SendAll has to continue
  // while the reader drains it.
  std::string big(1 << 20, 'x');
  std::atomic<size_t> got{0};
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) got += size_t(n);
  });
  EXPECT_EQ(SendAll(sv[0], big.data(), big.size()), 0);
  while (got < big.size()) SleepMs(1);
  // The reader is blocked in read(); shutting its own socket down must wake it.
  int fd = sv[1];
  // On Linux, closing a descriptor does not wake a thread blocked in read on it, but a shutdown
  // does. The close waits until after the join, so the number cannot be reused under the reader.
  ShutdownSocket(fd);
  reader.join();
  EXPECT_EQ(CloseSocket(fd), 0);
  // CloseSocket resets the caller's variable, which makes a second call harmless.
  EXPECT_EQ(fd, kNoSocket);
  EXPECT_EQ(CloseSocket(fd), 0);
  EXPECT_EQ(SendAll(sv[0], "a", 1), EPIPE);  // peer gone: an error, not SIGPIPE
  CloseSocket(sv[0]);
}

// Capabilities are per thread: the calling thread alone gives up CAP_NET_ADMIN.
bool DropNetAdmin() {
  // Version 3 describes 64 capability bits in two structs, hence the array of two; pid 0 means the
  // calling thread.
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &hdr, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_NET_ADMIN);
  return syscall(SYS_capset, &hdr, data) == 0;
}

bool HasNetAdmin() {
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return syscall(SYS_capget, &hdr, data) == 0 && (data[0].effective & (1u << CAP_NET_ADMIN));
}

// The kernel caps SO_RCVBUF at net.core.rmem_max (and reports twice what it keeps).
int GrantedFor(int asked) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int granted = -1;
  // The call returns 0 even when the kernel grants less than asked, so the granted size has to be
  // looked at separately.
  EXPECT_EQ(SetRecvBuffer(fd, asked, &granted), 0);
  close(fd);
  return granted;
}

TEST(Net, ReceiveBufferPassesTheSystemCapWhenPermitted) {
  std::ifstream f("/proc/sys/net/core/rmem_max");
  long rmemMax = 0;
  ASSERT_TRUE(f >> rmemMax);
  // The 64 MiB limit also keeps the product below within an int: four times that is 2^28.
  if (!HasNetAdmin() || rmemMax > (64 << 20)) GTEST_SKIP() << "needs CAP_NET_ADMIN and a usual rmem_max";
  // Capped, the kernel reports at most twice rmem_max, so four times tells the two outcomes apart.
  // With 212992, 851968 is asked for and a capped socket reports 425984.
  int asked = int(rmemMax * 4);
  EXPECT_GE(GrantedFor(asked), asked);
  int capped = 0;
  // The capability is dropped in a thread that then ends, so the test's own thread keeps it. If
  // dropping fails, capped stays 0 and the first check below catches it.
  std::thread unprivileged([&] {
    if (DropNetAdmin()) capped = GrantedFor(asked);
  });
  unprivileged.join();
  EXPECT_GT(capped, 0);
  EXPECT_LT(capped, asked);
}

TEST(Fs, FoldersIniAndAtomicWrite) {
  char tmpl[] = "/tmp/plat_fs_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  EXPECT_EQ(MakeDir(dir), EEXIST);
  EXPECT_TRUE(MakeDirs(dir + "/a/b/c"));
  std::string ini = dir + "/LogCfg.ini";
  // The same key stands in two sections to show that the section is respected, and the blanks
  // around " Enable = 1 " must be trimmed.
  EXPECT_TRUE(WriteFileAtomic(ini, "[Other]\nEnable=7\n[LogLevelCfg]\n Enable = 1 \nBad=x\n"));
  EXPECT_EQ(ReadIniInt(ini, "LogLevelCfg", "Enable", 0), 1);
  EXPECT_EQ(ReadIniInt(ini, "Other", "Enable", 0), 7);
  // A value that is not a number gives the caller's default, as does a missing file.
  EXPECT_EQ(ReadIniInt(ini, "LogLevelCfg", "Bad", -3), -3);
  EXPECT_EQ(ReadIniInt(dir + "/missing.ini", "LogLevelCfg", "Enable", 0), 0);
  std::string back;
  EXPECT_TRUE(ReadFile(ini, back));
  // No temporary file may remain beside the target after a successful write.
  EXPECT_FALSE(FileExists(ini + ".tmp"));
  SetAvailVirtualBytesForTest(uint64_t(100) << 20);
  EXPECT_EQ(AvailVirtualBytes(), uint64_t(100) << 20);
  // An empty optional removes the override, so later callers get the real figure again.
  SetAvailVirtualBytesForTest(std::nullopt);
  EXPECT_GT(AvailVirtualBytes(), uint64_t(300) << 20);
  std::system(("rm -rf " + dir).c_str());
}

TEST(LastError, IsPerThread) {
  SetLastErrorCode(259);
  // Starts at 1, so reading 0 proves that the new thread began with a clear code of its own.
  uint32_t other = 1;
  std::thread([&] { other = GetLastErrorCode(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastErrorCode(), 259u);
}
