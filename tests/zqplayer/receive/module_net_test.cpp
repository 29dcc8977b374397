// Receive sockets against peers in the test (UDP and TCP on loopback, IPv4 and IPv6, a
// multicast group inside a network namespace of its own), the NAT packet on the wire, and
// the statistics, network adjustment and stuck detector over a fake clock.
#include "receive/module_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "ZQPlayer.h"
#include "core/com_public_fun.h"
#include "../log_capture.h"
#include "../../test_ports.h"
#include "platform/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 449.9 ms reads as 449; the lower bounds in the tests below leave
// room for more than that.
int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// ---------------------------------------------------------------- addresses

TEST(NetAddress, Ipv4AndIpv6Texts) {
  // v4 and v6 are the exact return values expected, compared as numbers and not as true or false.
  // A port or a prefix length after an IPv4 text still passes, while a zone after an IPv6 text
  // does not. The IPv6 check is loose: "1234" and nine groups pass, though "::" alone fails.
  struct Case {
    const char* text;
    uint32_t v4, v6;
  } cases[] = {
      {"192.168.1.10", 1, 0}, {"192.168.1.10:554", 1, 0}, {"10.0.0.1/24", 1, 0}, {"192.168.1", 0, 0},
      {"256.1.1.1", 0, 0},    {"1.2.3.4.5", 0, 0},        {"1..2.3", 0, 0},      {"", 0, 0},
      {"fe80::1", 0, 1},      {"::1", 0, 1},              {"1234", 0, 1},        {"::", 0, 0},
      {"1:2:3:4:5:6:7:8", 0, 1}, {"1:2:3:4:5:6:7:8:9", 0, 1}, {"12345::1", 0, 0}, {"fe80::1%eth0", 0, 0},
      {"host.example", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NET_IsIPV4(c.text), c.v4) << c.text;
    EXPECT_EQ(NET_IsIPV6(c.text), c.v6) << c.text;
  }
  EXPECT_EQ(NET_IsIPV4(nullptr), 0u);
  EXPECT_EQ(NET_IsIPV6(nullptr), 0u);
}

// ---------------------------------------------------------------- sockets

class NetSocketTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body but still run TearDown.
  void SetUp() override { ASSERT_EQ(YWP_HeapCreate(), 0u); }
  void TearDown() override {
    // Runs also after tests that closed m_info themselves, so the close has to accept an info
    // whose socket is already -1. The time-out is set without naming a socket, so a value left by
    // one test would carry over into the next.
    NET_CloseRecvSocket(&m_info);
    NET_SetTcpTimeout(NET_TCP_TIMEOUT_DEFAULT);
  }
  // The tests mostly ask for local port 0, for which the kernel picks a free one; getsockname
  // tells which. The family found in the answer chooses the structure to read the port from, and
  // ntohs brings it to host order for SendUdp.
  uint16_t BoundPort() const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    getsockname(m_info.lSocket, reinterpret_cast<sockaddr*>(&a), &n);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  NET_RECV_INFO_S m_info;
};

// A sending socket of the family to a loopback port.
void SendUdp(int family, uint16_t port, const void* data, size_t len) {
  // No result is checked here: a datagram that could not be sent shows in the caller as a receive
  // of length 0. A len of 0 still sends a datagram, one without payload. The socket is not bound,
  // so the kernel chooses the source port.
  int fd = socket(family, SOCK_DGRAM, 0);
  sockaddr_storage a{};
  socklen_t n;
  if (family == AF_INET6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    a6->sin6_port = htons(port);
    n = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4->sin_port = htons(port);
    n = sizeof *a4;
  }
  sendto(fd, data, len, 0, reinterpret_cast<sockaddr*>(&a), n);
  close(fd);
}

TEST_F(NetSocketTest, UdpDatagramsEmptyOnesAndQuietWaits) {
  // remote and local go to NET_CreateRecvSocket, family to SendUdp. The third row leaves the local
  // address empty and must still receive what is sent to 127.0.0.1.
  struct Family {
    const char* remote;
    const char* local;
    int family;
  } families[] = {{"127.0.0.1", "127.0.0.1", AF_INET}, {"::1", "::1", AF_INET6}, {"127.0.0.1", "", AF_INET}};
  for (const auto& f : families) {
    SCOPED_TRACE(f.remote);
    // Remote port 5000 is recorded but must not filter: SendUdp sends from whatever port the
    // kernel gives it, and its datagrams are expected all the same.
    ASSERT_EQ(NET_CreateRecvSocket(&m_info, f.remote, f.local, 0, 5000, NET_TRANS_UDP), 0u);
    EXPECT_STREQ(m_info.szRemoteIP, f.remote);
    EXPECT_EQ(m_info.usRemotePort, 5000);
    EXPECT_EQ(m_info.ulTransKind, 0u);
    uint16_t port = BoundPort();
    uint8_t buf[NET_RECV_MSG_MAX];
    // Starts at a value no receive here produces, so that the 0 checked below must have been
    // written by the call.
    uint32_t len = 99;
    SendUdp(f.family, port, "", 0);  // an empty datagram is no end of the stream
    SendUdp(f.family, port, "\x80\x60rtp", 5);
    EXPECT_EQ(NET_UdpRecvMsg(m_info.lSocket, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(NET_UdpRecvMsg(m_info.lSocket, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(0, memcmp(buf, "\x80\x60rtp", 5));
    // Nothing is queued any more, so this call has to wait. It returns the same pair as the empty
    // datagram did, code 0 and length 0; just the time spent tells the two apart.
    auto start = Clock::now();
    EXPECT_EQ(NET_UdpRecvMsg(m_info.lSocket, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(len, 0u);
    EXPECT_GE(MsSince(start), 450);
    // The next family reuses m_info, so the close must put back the handle and the texts, not
    // merely end the socket.
    NET_CloseRecvSocket(&m_info);
    EXPECT_EQ(m_info.lSocket, -1);
    EXPECT_STREQ(m_info.szRemoteIP, "");
  }
}

TEST_F(NetSocketTest, RefusedAddressesAndBinds) {
  // Neither a host name nor a null pointer counts as an address text. Both are refused with the
  // address family code, which differs from the code for a socket that could not be set up.
  EXPECT_EQ(NET_CreateRecvSocket(&m_info, "recorder.local", "", 0, 554, NET_TRANS_UDP),
            uint32_t(PLAYER_ERR_ADDR_FAMILY));
  EXPECT_EQ(NET_CreateRecvSocket(&m_info, nullptr, "", 0, 554, NET_TRANS_TCP), uint32_t(PLAYER_ERR_ADDR_FAMILY));
  // This socket stays open while the second one asks for the same address and port, which
  // BoundPort reads from it. The second bind must therefore fail, and leave -1 as its handle.
  ASSERT_EQ(NET_CreateRecvSocket(&m_info, "127.0.0.1", "127.0.0.1", 0, 0, NET_TRANS_UDP), 0u);
  NET_RECV_INFO_S second;
  EXPECT_EQ(NET_CreateRecvSocket(&second, "127.0.0.1", "127.0.0.1", BoundPort(), 0, NET_TRANS_UDP),
            uint32_t(PLAYER_ERR_SOCKET_SETUP));
  EXPECT_EQ(second.lSocket, -1);
  // "1234" passes as IPv6 text, but no socket can be made from it.
  EXPECT_EQ(NET_CreateRecvSocket(&second, "1234", "", 0, 554, NET_TRANS_TCP), uint32_t(PLAYER_ERR_SOCKET_SETUP));
  // Other transports only record the addresses.
  EXPECT_EQ(NET_CreateRecvSocket(&second, "10.1.2.3", "10.1.2.4", 7, 8, 3), 0u);
  // A return of 0 is thus no proof of an open socket: for such a transport the handle stays -1.
  EXPECT_EQ(second.lSocket, -1);
  EXPECT_STREQ(second.szLocalIP, "10.1.2.4");
}

// A listening TCP socket on loopback.
struct Listener {
  // The address is zeroed and its port left at 0, so the kernel picks a free port when binding.
  // The backlog lets the kernel finish a handshake before accept is called, which is why a test
  // can connect and then accept on one thread.
  explicit Listener(int family, int backlog = 4) {
    fd = socket(family, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage a{};
    socklen_t n;
    if (family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      n = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      n = sizeof *a4;
    }
    bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    listen(fd, backlog);
    // n goes in as the size of the address and comes back as the length written. The port can be
    // read no earlier than this, since bind chose it.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~Listener() { close(fd); }
  int fd;
  uint16_t port;
};

TEST_F(NetSocketTest, TcpStreamNatPacketAndPeerClose) {
  // Each row pairs an address family with one of the two TCP transports; the same stream behaviour
  // is expected of both.
  struct Family {
    const char* remote;
    int family;
    uint32_t transport;
  } families[] = {{"127.0.0.1", AF_INET, NET_TRANS_TCP}, {"::1", AF_INET6, NET_TRANS_TCP_NAT}};
  for (const auto& f : families) {
    SCOPED_TRACE(f.remote);
    Listener server(f.family);
    ASSERT_EQ(NET_CreateRecvSocket(&m_info, f.remote, "", 0, server.port, f.transport), 0u);
    int peer = accept(server.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // A session text of 16 characters fills its field without a terminator.
    ASSERT_EQ(NET_SendNatPkt(m_info.lSocket, "0123456789ABCDEFXYZ"), 0u);
    // The text passed has 19 characters. After ten leading bytes the packet takes the 16 from '0'
    // to 'F', drops "XYZ" and ends in two zero bytes: 10 + 16 + 2 = 28.
    uint8_t nat[NET_NAT_PACKET_LEN] = {};
    // TCP may hand over the packet in pieces. MSG_WAITALL waits for the full length, so the
    // comparison does not run on a part of it.
    ASSERT_EQ(recv(peer, nat, sizeof nat, MSG_WAITALL), ssize_t(sizeof nat));
    const uint8_t expected[NET_NAT_PACKET_LEN] = {0x24, 0x00, 0x00, 0x18, 0xFF, 0xFD, 0x00, 0x24, 0x00, 0x01,
                                                  '0',  '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',
                                                  'A',  'B',  'C',  'D',  'E',  'F',  0x00, 0x00};
    EXPECT_EQ(0, memcmp(nat, expected, sizeof nat));
    // The length is given by hand because the text holds zero bytes: four single bytes and "abcd"
    // make 8. The first read takes 3 of them, and the other 5 must still be there for the second.
    send(peer, "$\0\0\4abcd", 8, 0);
    uint8_t buf[64];
    uint32_t len = 0;
    EXPECT_EQ(NET_TcpRecvMsg(m_info.lSocket, buf, 3, &len), 0u);  // at most the capacity
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(NET_TcpRecvMsg(m_info.lSocket, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(len, 5u);
    len = 77;
    EXPECT_EQ(NET_TcpRecvMsg(m_info.lSocket, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(len, 0u);  // a quiet wait leaves no count behind
    close(peer);
    // A closed peer has a code of its own. Without it a reader could not tell the end of the
    // stream from a quiet wait, which gives 0 with length 0.
    EXPECT_EQ(NET_TcpRecvMsg(m_info.lSocket, buf, sizeof buf, &len), uint32_t(PLAYER_ERR_PEER_CLOSED));
    EXPECT_EQ(NET_SendNatPkt(-1, "x"), uint32_t(PLAYER_ERR_TCP_SEND));
    NET_CloseRecvSocket(&m_info);
  }
}

TEST_F(NetSocketTest, ShutdownWakesABlockedReader) {
  Listener server(AF_INET);
  ASSERT_EQ(NET_CreateRecvSocket(&m_info, "127.0.0.1", "", 0, server.port, NET_TRANS_TCP), 0u);
  int peer = accept(server.fd, nullptr, nullptr);
  // The reader waits as the receive thread does, one quiet wait after another, until the
  // socket reports an end: the shutdown must be that end, whenever it comes in the wait.
  std::atomic<bool> waiting{false};
  // Written once by the reader as it ends and read after join, so the check sees the final code.
  std::atomic<uint32_t> rc{0};
  std::thread reader([&] {
    uint8_t buf[16];
    uint32_t len = 0;
    // Bounds the loop: if the shutdown woke nobody, r would stay 0 and the test would fail at the
    // check instead of hanging in join.
    auto until = Clock::now() + std::chrono::seconds(20);
    uint32_t r = 0;
    while (r == 0 && len == 0 && Clock::now() < until) {
      waiting = true;
      r = NET_TcpRecvMsg(m_info.lSocket, buf, sizeof buf, &len);
    }
    rc = r;
  });
  while (!waiting) std::this_thread::yield();
  // The flag goes up just before the receive call, so the shutdown may come ahead of it. The end
  // must therefore last on the socket, for a later read to find it too.
  NET_ShutdownRecvSocket(&m_info);
  reader.join();
  // The peer is still open at this point: a shutdown from our own side is reported with the same
  // code as a close by the other end.
  EXPECT_EQ(rc.load(), uint32_t(PLAYER_ERR_PEER_CLOSED));
  close(peer);
}

TEST_F(NetSocketTest, TcpConnectFailures) {
  {
    SCOPED_TRACE("refused at once");
    // The port stays bound without listening: refused, and no other program can take it.
    uint16_t port = 0;
    int bound = zqtest::BindLoopback(SOCK_STREAM, &port);
    ASSERT_GE(bound, 0);
    // The upper limit tells a refusal reported at once from a connect that merely waited until its
    // time-out.
    auto start = Clock::now();
    EXPECT_EQ(NET_CreateRecvSocket(&m_info, "127.0.0.1", "", 0, port, NET_TRANS_TCP), uint32_t(PLAYER_ERR_SOCKET_SETUP));
    EXPECT_LT(MsSince(start), 500);
    EXPECT_EQ(m_info.lSocket, -1);
    close(bound);
  }
  {
    SCOPED_TRACE("no answer within the time-out");
    // A listener whose backlog is full drops further connection requests unanswered.
    Listener full(AF_INET, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, so that connect returns at once even when the queue is full and the
      // handshake stays pending. The results are ignored on purpose, and the sockets stay open
      // until the measured connect is over.
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(full.port);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(c);
    }
    // Gives the handshakes on loopback time to settle, so the queue is full before the measured
    // connect begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The unit is seconds: a value of 1 must make the connect give up after roughly 1,000 ms,
    // checked below as 900 to 3,000. TearDown puts the default back.
    NET_SetTcpTimeout(1);
    LogCapture log;
    auto start = Clock::now();
    EXPECT_EQ(NET_CreateRecvSocket(&m_info, "127.0.0.1", "", 0, full.port, NET_TRANS_TCP),
              uint32_t(PLAYER_ERR_SOCKET_SETUP));
    int64_t took = MsSince(start);
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 3000);
    // On common Linux architectures 110 is ETIMEDOUT; a refused connection would show 111.
    EXPECT_TRUE(LogCapture::Contains("Connect Failed, System Error [110]."));
    for (int c : fillers) close(c);
  }
}

// The multicast join needs a route for the group: the check runs in a child process in a
// network namespace of its own, where loopback carries multicast.
TEST_F(NetSocketTest, MulticastGroupInANamespace) {
  // Assertions failing in the child would not reach the parent's gtest, so each step reports by
  // exit code: 77 for no namespace, 1 for create, 2 for the multicast flag, 3 for receive, 4 for
  // close. _exit keeps the child from running on into the remaining tests and the exit handlers.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo") != 0) _exit(77);
    NET_RECV_INFO_S info;
    if (NET_CreateRecvSocket(&info, "239.1.2.3", "127.0.0.1", 0, 15004, NET_TRANS_UDP) != 0) _exit(1);
    if (!info.ulMulticast) _exit(2);
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr lo{htonl(INADDR_LOOPBACK)};
    // Sends the group datagram out through loopback, the interface whose address the receiver gave
    // as its local one.
    setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(15004);
    inet_pton(AF_INET, "239.1.2.3", &group.sin_addr);
    sendto(tx, "group", 5, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    uint8_t buf[64];
    uint32_t len = 0;
    if (NET_UdpRecvMsg(info.lSocket, buf, sizeof buf, &len) != 0 || len != 5 || memcmp(buf, "group", 5)) _exit(3);
    NET_CloseRecvSocket(&info);
    _exit(info.lSocket == -1 ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace for this user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------- fake clock

std::atomic<uint64_t> g_fakeMs{1000000};
uint64_t FakeMono() { return g_fakeMs; }

class FakeClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    // Set back for each test, so that time advanced by an earlier one does not show.
    g_fakeMs = 1000000;
    // Static because its address is handed over and must stay valid after SetUp returns.
    static const plat::ClockSource src{FakeMono, nullptr};
    plat::SetClockSource(&src);
  }
  // Takes the fake source out again, so that tests running later in the process do not see a clock
  // that stands still.
  void TearDown() override { plat::SetClockSource(nullptr); }

 public:
  // Public and static because RunAdjust, a free function, moves the clock as well.
  static void Advance(uint64_t ms) { g_fakeMs += ms; }
};

TEST_F(FakeClockTest, ByteRateOverTwoAndAHalfSeconds) {
  NET_BIT_STAT_S bits;
  NET_StatStart(&bits, nullptr);
  NET_StatBitRate(&bits, 100000);
  // Exactly 2,500 ms does not close the window: it has to be passed, and until then the bytes just
  // add up.
  Advance(2500);
  NET_StatBitRate(&bits, 0);
  EXPECT_EQ(bits.ulRate, 0u);  // not past the window yet
  Advance(500);
  NET_StatBitRate(&bits, 50000);  // 150,000 bytes in 3 s
  EXPECT_EQ(bits.ulRate, 50000u);
  EXPECT_EQ(bits.ulSmoothRate, 50000u);  // the first rate stands for the one before
  Advance(3000);
  // Just the 30,000 bytes since the last roll count: over 3 s they give 10,000. The smooth rate is
  // the mean with the rate before, (50,000 + 10,000) / 2 = 30,000.
  NET_StatBitRate(&bits, 30000);
  EXPECT_EQ(bits.ulRate, 10000u);
  EXPECT_EQ(bits.ulSmoothRate, 30000u);
}

TEST_F(FakeClockTest, FrameCountsOverFiveSeconds) {
  NET_FRAME_STAT_S frames;
  NET_StatStart(nullptr, &frames);
  // Second n makes 10 x n - 1 calls before the clock moves and one after it, so 10 x n frames in
  // all. The step of 1,001 ms is just past a second, so the call after it rolls the count over.
  for (uint32_t second = 1; second <= 7; ++second) {
    for (uint32_t i = 0; i < 10 * second - 1; ++i) NET_StatFrameRate(&frames);
    NET_StatFrameLost(&frames);
    Advance(1001);
    NET_StatFrameRate(&frames);  // the roll counts this frame in the second just ended
  }
  // Seconds 3..7 counted 30, 40, 50, 60 and 70 frames.
  EXPECT_EQ(frames.aulSum[NET_COUNT_FRAMES], 250u);
  // One lost frame in each of the five seconds still held; the first two seconds have dropped out.
  EXPECT_EQ(frames.aulSum[NET_COUNT_LOST], 5u);
  EXPECT_EQ(frames.aulCur[NET_COUNT_FRAMES], 0u);
}

// Drives the adjustment with a constant number of buffered frames.
uint32_t RunAdjust(NET_ADJUST_S* a, uint32_t interval, uint32_t frames, uint32_t calls) {
  // Receives the hoped number at each call; the last one is returned. The clock moves after each
  // call, so the last call happens (calls - 1) x interval after the first.
  uint32_t hope = 0;
  for (uint32_t i = 0; i < calls; ++i) {
    NET_AdjustCycle(a, interval, frames, interval, &hope);
    FakeClockTest::Advance(interval);
  }
  return hope;
}

TEST_F(FakeClockTest, AdjustmentCapsTheHopedFrames) {
  struct Case {
    uint32_t maxDelay, interval, frames, cap;
  } cases[] = {{5, 40, 300, 125}, {2, 25, 300, 80}, {5, 40, 30, 30}, {0, 40, 30, 0}};
  // The cap is the smaller of the frames buffered and the delay in frames: 5 x 1,000 / 40 = 125
  // and 2 x 1,000 / 25 = 80 limit 300 frames, while 30 frames stay 30. A delay of 0 leaves no
  // frames. Ten calls span at most 360 ms, so the cycle is still AdjustCycle.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxDelay * 1000 + c.interval);
    NET_ADJUST_S a;
    NET_AdjustInit(&a, 7);
    EXPECT_EQ(NET_AdjustSetParam(&a, NET_ADJUST_MAX_DELAY, c.maxDelay), 0u);
    EXPECT_EQ(RunAdjust(&a, c.interval, c.frames, 10), c.cap);
    EXPECT_EQ(a.lCycle, AdjustCycle);
    EXPECT_EQ(a.ulMaxCacheFrameNum, c.maxDelay * 1000 / c.interval);
  }
}

TEST_F(FakeClockTest, AdjustmentCyclesGiveUpUnneededFrames) {
  LogCapture log;
  NET_ADJUST_S a;
  NET_AdjustInit(&a, 3);
  uint32_t hope = 0;
  // An empty buffer starts the wait, and the first call with frames, 700 ms later, ends it and
  // logs its length.
  NET_AdjustCycle(&a, 40, 0, 40, &hope);
  EXPECT_EQ(a.lCycle, WaitDataCycle);
  Advance(700);
  NET_AdjustCycle(&a, 40, 50, 40, &hope);
  EXPECT_EQ(a.lCycle, AdjustCycle);
  EXPECT_TRUE(LogCapture::Contains("Port[003] Waited data for 700 ms"));
  // The last of 130 calls comes 129 x 40 = 5,160 ms after the adjustment began, enough to leave
  // it.
  EXPECT_EQ(RunAdjust(&a, 40, 50, 130), 50u);  // past 5,000 ms
  EXPECT_EQ(a.lCycle, FluencyPlayCycle);
  // Thirty seconds in which at least 20 frames always waited: 20 are given up.
  RunAdjust(&a, 40, 20, 10);
  // The ten calls before set the low mark of 20, and 35 frames do not lower it. 760 calls of 40 ms
  // are 30,400 ms, past the thirty seconds, so the hoped number goes from 50 to 50 - 20 = 30.
  EXPECT_EQ(RunAdjust(&a, 40, 35, 760), 30u);
  EXPECT_TRUE(LogCapture::Contains("FluencyPlayCycle -> FluencyPlayCycle, HopeBufNum[30]"));
  NET_AdjustCycle(&a, 40, 0, 40, &hope);
  EXPECT_EQ(a.lCycle, WaitDataCycle);
  EXPECT_TRUE(LogCapture::Contains("Port[003] FluencyPlayCycle -> WaitDataCycle"));
  // RunAdjust keeps a hope of its own, so this 30 was written by the last call: going back to
  // waiting does not undo the reduction.
  EXPECT_EQ(hope, 30u);
}

TEST_F(FakeClockTest, AdjustmentSettings) {
  LogCapture log;
  NET_ADJUST_S a;
  NET_AdjustInit(&a, 1);
  uint32_t hope;
  NET_AdjustCycle(&a, 0, 0, 0, &hope);  // an interval of 0 stands for 40 ms
  EXPECT_TRUE(LogCapture::Contains("Port[001] FrameIntervalTime is zero."));
  EXPECT_EQ(a.ulFrameInterval, 40u);
  // The setting takes effect at the next cycle, which recomputes the limits, so each check of a
  // limit here follows a call of NET_AdjustCycle.
  EXPECT_EQ(NET_AdjustSetParam(&a, NET_ADJUST_MAX_SPEED, 0), 0u);
  NET_AdjustCycle(&a, 40, 0, 0, &hope);
  EXPECT_EQ(a.ulMaxCorrectTime, 0u);  // (1 - 1) * 40 / 1
  EXPECT_EQ(a.ulMinCorrectTime, 5u);
  // An unknown speed is logged, yet the next cycle still recomputes with the old speed.
  EXPECT_EQ(NET_AdjustSetParam(&a, NET_ADJUST_MAX_SPEED, 5), 0u);
  EXPECT_TRUE(LogCapture::Contains("Port[001], Invalid Speed Enum[5]"));
  // Empties the capture, so the text below must come from the next cycle. Its 125 frames of 40 ms
  // are 5 seconds, the delay in force before this test sets one.
  LogCapture::Clear();
  NET_AdjustCycle(&a, 40, 0, 0, &hope);
  EXPECT_TRUE(LogCapture::Contains("Port[001] set MaxCacheFrameNum [125], MaxCorrectTime [0]"));
  // Unlike an unknown speed, an unknown key is refused with an error code.
  EXPECT_EQ(NET_AdjustSetParam(&a, 2, 1), uint32_t(PLAYER_ERR_INVALID_ARG));
  EXPECT_TRUE(LogCapture::Contains("Port[001] Invaild Key[2]."));
  EXPECT_EQ(NET_AdjustSetParam(&a, NET_ADJUST_MAX_DELAY, 0xFFFFFFFF), 0u);
  // 0xFFFFFFFF seconds at 1 ms a frame would need 1,000 times what 32 bits hold; the result has to
  // stop at the largest value instead of wrapping.
  NET_AdjustCycle(&a, 1, 0, 0, &hope);
  EXPECT_EQ(a.ulMaxCacheFrameNum, 0xFFFFFFFFu);  // no overflow of the seconds
}

// ---- stuck detector

class StuckTest : public FakeClockTest {
 protected:
  void SetUp() override {
    FakeClockTest::SetUp();
    // Created after the fake clock is in place, so the detector's times come from it from the
    // start.
    m_det = NET_StuckDetectorCreate(9);
    ASSERT_NE(m_det, nullptr);
    NET_StuckDetectorRestart(m_det);
  }
  void TearDown() override {
    // Destroyed before the base class takes the fake clock away, the reverse of SetUp.
    NET_StuckDetectorDestroy(m_det);
    FakeClockTest::TearDown();
  }
  uint32_t Check(uint32_t waiting, uint32_t mode = 0, float speed = 1.0f) {
    return NET_IsStuck(m_det, waiting, 25, speed, mode, 0);
  }
  // Plays for playMs, then stalls for stallMs (1 ms steps) and plays again: 1 once stuck.
  uint32_t Stall(uint32_t stallMs, uint32_t playMs = 100, uint32_t mode = 0, float speed = 1.0f) {
    // Playing in steps of 10 ms with 5 frames waiting, so that the stall that follows starts from
    // a running state.
    for (uint32_t t = 0; t < playMs; t += 10) {
      Check(5, mode, speed);
      Advance(10);
    }
    // Checks at 0 to stallMs inclusive but moves the clock stallMs times, so the last check sees a
    // stall of exactly stallMs. A report returns at once, without the closing check that brings
    // the frames back.
    for (uint32_t t = 0; t <= stallMs; t += 1) {
      if (Check(0, mode, speed)) return 1;
      if (t < stallMs) Advance(1);
    }
    return Check(5, mode, speed);  // frames come back
  }
  NET_STUCK_DETECTOR_S* m_det = nullptr;
};

TEST_F(StuckTest, SingleLongStall) {
  // The limit has to be passed: 5,000 ms are tolerated and 5,001 are reported.
  EXPECT_EQ(Stall(5000), 0u);
  // Clears the stall just played. If it still counted, the total of 8,000 ms would be passed after
  // 3,001 ms more, and the single limit would go untested.
  NET_StuckDetectorReset(m_det);
  EXPECT_EQ(Stall(5001), 1u);
  EXPECT_EQ(m_det->ulCount, 0u);  // the next report needs new stalls
}

TEST_F(StuckTest, ShortStallsAreNeverCounted) {
  // Together the stalls make 12,000 ms within 16 s, more than the total of 8,000 allows, so
  // counting them would bring a report.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Stall(300), 0u);
  EXPECT_EQ(m_det->ulSum, 0u);
}

TEST_F(StuckTest, StallsAddUpWithinThirtySeconds) {
  EXPECT_EQ(Stall(3000), 0u);
  EXPECT_EQ(Stall(3000), 0u);
  EXPECT_EQ(m_det->ulSum, 6000u);
  // The third is reported once it passes 2,001 ms: 6,000 + 2,001 > 8,000.
  Stall(0);
  // Stepped by hand instead of through Stall to pin the millisecond: at 2,000 the total is exactly
  // 8,000 and nothing is reported, at 2,001 it is.
  for (uint32_t t = 0; t <= 2001; ++t) {
    uint32_t stuck = Check(0);
    EXPECT_EQ(stuck, t == 2001 ? 1u : 0u) << t;
    if (stuck) break;
    Advance(1);
  }
  EXPECT_EQ(m_det->ulCount, 0u);
}

TEST_F(StuckTest, OldStallsLeaveTheWindow) {
  EXPECT_EQ(Stall(3000), 0u);
  EXPECT_EQ(Stall(3000), 0u);
  EXPECT_EQ(Stall(0, 31000), 0u);  // both stalls are older than 30 s now
  EXPECT_LE(m_det->ulSum, 3000u);
  // With at most 3,000 ms kept, this stall brings the total to 6,000 at most. Had both old ones
  // stayed, 9,000 would pass the limit and be reported.
  EXPECT_EQ(Stall(3000), 0u);
}

TEST_F(StuckTest, FastPlayRaisesTheBottomLimitUntilReset) {
  // Play mode 2 tolerates stalls of speed x 8,000 ms: nothing is pushed.
  EXPECT_EQ(Stall(3000, 100, 2), 0u);
  EXPECT_EQ(m_det->ulCount, 0u);
  // Speed 1.0 x 8,000; the stall of 3,000 ms lies below it and leaves no entry.
  EXPECT_EQ(m_det->ulBottomLimit, 8000u);
  NET_StuckDetectorRestart(m_det);  // back to normal play
  // The same stall that left nothing in mode 2 is now counted, so the restart has lowered the
  // limit again.
  EXPECT_EQ(Stall(3000), 0u);
  EXPECT_EQ(m_det->ulCount, 1u);
}

TEST_F(StuckTest, PausedWaitingForAKeyFrameAndSettings) {
  NET_StuckSetPaused(m_det, 1);
  // 6,000 ms would pass the single limit of 5,000, so the pause alone keeps this quiet.
  EXPECT_EQ(Stall(6000), 0u);
  NET_StuckSetPaused(m_det, 0);
  NET_StuckDetectorRestart(m_det);
  // Waiting for a key frame counts as a stall even with frames queued.
  uint32_t stuck = 0;
  // The last pass checks at 5,001 ms, the first time beyond the limit, so a report that came any
  // later would be missed.
  for (int t = 0; t < 5002 && !stuck; ++t) {
    stuck = NET_IsStuck(m_det, 5, 25, 1.0f, 0, 1);
    Advance(1);
  }
  EXPECT_EQ(stuck, 1u);
  EXPECT_EQ(NET_StuckSetOptULONG(m_det, NET_STUCK_TOP, 1000), 0u);
  EXPECT_EQ(Stall(1001), 1u);
  LogCapture log;
  // An unknown key is logged and still answered with 0, so the return value does not tell the
  // caller that nothing was set.
  EXPECT_EQ(NET_StuckSetOptULONG(m_det, 7, 1), 0u);
  EXPECT_TRUE(LogCapture::Contains("Port[009] Unknow eKey[7]."));
  EXPECT_EQ(NET_StuckSetOptULONG(nullptr, NET_STUCK_TOP, 1), uint32_t(PLAYER_ERR_INVALID_ARG));
  // Without a detector the answer is "not stuck", not an error code that a caller could take for a
  // stall.
  EXPECT_EQ(NET_IsStuck(nullptr, 0, 25, 1.0f, 0, 0), 0u);
}

}  // namespace
