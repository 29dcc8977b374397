// Name resolution of a start against the other sessions: a host name that takes long to
// resolve holds up its own start only. The test binary stands in for the system resolver
// for one name, which it answers with 127.0.0.1 when the test lets it go; every other name
// goes to the real resolver, and nothing is asked of any outside server.
#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "zqrm_rec_fixture.h"

using namespace rmtest;

namespace {

constexpr const char* kSlowName = "slow.zqrm.invalid";

// The lookups of kSlowName wait here until the test releases them.
class SlowResolver {
 public:
  static SlowResolver& Get() {
    static SlowResolver s;
    return s;
  }
  void Enter() {
    std::unique_lock<std::mutex> lk(m_m);
    ++m_entered;
    m_cv.notify_all();
    m_cv.wait(lk, [&] { return m_released; });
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
    SlowResolver::Get().Enter();
    addrinfo numeric = hints ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST;
    return real("127.0.0.1", service, &numeric, res);
  }
  return real(node, service, hints, res);
}

TEST_F(RmLibTest, ASlowNameHoldsUpNoOtherStart) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  const std::string slowUrl =
      "rtsp://admin:x@" + std::string(kSlowName) + ":" + std::to_string(rec.Port()) + "/live";
  Background slow([&] {
    return Start(slowUrl, RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 2).rc;
  });
  ASSERT_TRUE(SlowResolver::Get().WaitEntered(3000));
  // While the name is still being looked up, another start runs its whole exchange; held
  // up, it would give up after its 5 s.
  ASSERT_EQ(ZOKA_RM_SetOptULONG(3, RM_OPT_WAIT_SECONDS, 5), 0u);
  Started other = Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 3);
  SlowResolver::Get().Release();
  EXPECT_EQ(other.rc, 0u);
  ASSERT_TRUE(slow.EndsWithin(5000));
  EXPECT_EQ(slow.result.get(), 0u);
  EXPECT_EQ(ZOKA_RM_StopStream(2), 0u);
  EXPECT_EQ(ZOKA_RM_StopStream(3), 0u);
}
