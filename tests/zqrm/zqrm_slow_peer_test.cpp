// A slow name or a slow peer holds up its own session only: a host name that takes long to
// resolve, and a connection whose peer takes no more bytes. The test binary stands in for
// the system resolver for one name, which it answers with 127.0.0.1 when the test lets it
// go (every other name goes to the real resolver, and nothing is asked of any outside
// server), and for send() on one socket, which has no room until the test lets it go.
#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "zqrm_rec_fixture.h"

using namespace rmtest;

namespace {

constexpr const char* kSlowName = "slow.zqrm.invalid";

// Calls held until the test releases them: the lookups of kSlowName, or the sends on one
// socket.
class Gate {
 public:
  static Gate& Resolver() {
    static Gate s;
    return s;
  }
  static Gate& Sends() {
    static Gate s;
    return s;
  }
  std::atomic<int> iFd{-1};  // the socket whose sends find no room
  void Close(int fd = -1) {
    std::lock_guard<std::mutex> lk(m_m);
    m_entered = 0;
    m_released = false;
    iFd.store(fd);
  }
  void Enter(bool wait) {
    std::unique_lock<std::mutex> lk(m_m);
    ++m_entered;
    m_cv.notify_all();
    if (wait) m_cv.wait(lk, [&] { return m_released; });
  }
  bool Released() {
    std::lock_guard<std::mutex> lk(m_m);
    return m_released;
  }
  bool WaitEntered(int timeoutMs) {
    std::unique_lock<std::mutex> lk(m_m);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_entered > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lk(m_m);
    m_released = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_m;
  std::condition_variable m_cv;
  int m_entered = 0;
  bool m_released = false;
};

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
  using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node && strcmp(node, kSlowName) == 0) {
    Gate::Resolver().Enter(true);
    addrinfo numeric = hints ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST;
    return real("127.0.0.1", service, &numeric, res);
  }
  return real(node, service, hints, res);
}

extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags) {
  using Fn = ssize_t (*)(int, const void*, size_t, int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "send"));
  Gate& g = Gate::Sends();
  if (fd >= 0 && fd == g.iFd.load() && !g.Released()) {
    g.Enter(false);
    errno = EAGAIN;
    return -1;
  }
  return real(fd, buf, len, flags);
}

TEST_F(RmLibTest, ASlowNameHoldsUpNoOtherStart) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  const std::string slowUrl =
      "rtsp://admin:x@" + std::string(kSlowName) + ":" + std::to_string(rec.Port()) + "/live";
  Gate::Resolver().Close();
  Background slow([&] {
    return Start(slowUrl, RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 2).rc;
  });
  ASSERT_TRUE(Gate::Resolver().WaitEntered(3000));
  // While the name is still being looked up, another start runs its whole exchange; held
  // up, it would give up after its 5 s.
  ASSERT_EQ(ZOKA_RM_SetOptULONG(3, RM_OPT_WAIT_SECONDS, 5), 0u);
  Started other = Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 3);
  Gate::Resolver().Release();
  EXPECT_EQ(other.rc, 0u);
  ASSERT_TRUE(slow.EndsWithin(5000));
  EXPECT_EQ(slow.result.get(), 0u);
  EXPECT_EQ(ZOKA_RM_StopStream(2), 0u);
  EXPECT_EQ(ZOKA_RM_StopStream(3), 0u);
}

TEST_F(RmLibTest, APeerThatTakesNoBytesHoldsUpNoOtherSession) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started a = Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 2);
  ASSERT_EQ(a.rc, 0u);
  int32_t fd = -1;
  ASSERT_EQ(ZOKA_RM_GetSendSocket(2, &fd), 0u);
  Gate::Sends().Close(fd);
  // The next keep-alive OPTIONS finds the socket full.
  RmClock::Advance(31);
  ASSERT_TRUE(Gate::Sends().WaitEntered(5000));
  ASSERT_EQ(ZOKA_RM_SetOptULONG(3, RM_OPT_WAIT_SECONDS, 5), 0u);
  Started b = Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 3);
  size_t before = rec.Requests().size();
  Gate::Sends().Release();
  EXPECT_EQ(b.rc, 0u);
  // Once the socket has room the OPTIONS goes out, and the first session plays on.
  EXPECT_TRUE(rec.WaitFor(
      [&](const std::vector<Rec::Request>& rs) {
        for (size_t i = before; i < rs.size(); ++i)
          if (rs[i].iConn == 0 && rs[i].strMethod == "OPTIONS") return true;
        return false;
      },
      3000));
  EXPECT_TRUE(RM_IsPlaying(StateOf(2)));
  EXPECT_EQ(ZOKA_RM_StopStream(2), 0u);
  EXPECT_EQ(ZOKA_RM_StopStream(3), 0u);
}
