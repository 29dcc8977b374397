// Stops and the cleanup against calls that are still at work on a session: a refused second
// start, a start or a caller-response start that waits, and the library taken down under its
// waiters. A stop always ends what waits and tears the session down.
#include <chrono>
#include <string>
#include <thread>

#include "zqrm_rec_fixture.h"

using namespace rmtest;

namespace {

template <typename Fn>
auto Timed(Fn fn, std::chrono::milliseconds& took) {
  auto t0 = std::chrono::steady_clock::now();
  auto rc = fn();
  took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return rc;
}

// The caller-response start of one URL, called again with what text then holds.
struct CallerStart {
  std::string url;
  char text[256] = {};
  char id[64] = {};
  int32_t session = -1;
  uint32_t Call() {
    return ZOKA_RM_StartStreamCatchAuthenticate(url.c_str(), RM_STREAM_RTP_TCP, "", 0,
                                                RM_KEEPALIVE_OPTIONS, nullptr, sizeof text,
                                                RM_FLOW_DESCRIBE, text, &session, id);
  }
};

int Count(Rec& rec, const std::string& method) {
  int n = 0;
  for (const auto& m : rec.Methods()) n += m == method;
  return n;
}

}  // namespace

TEST_F(RmLibTest, StopAfterARefusedSecondStartTearsDown) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started s = Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 2);
  ASSERT_EQ(s.rc, 0u);
  EXPECT_EQ(Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 2).rc,
            uint32_t(RM_ERR_BUSY));
  EXPECT_EQ(ZOKA_RM_StopStream(2), 0u);
  EXPECT_TRUE(rec.WaitHangUp(0, 2000)) << "the stream plays on";
  EXPECT_EQ(Count(rec, "TEARDOWN"), 1);
  EXPECT_EQ(StateOf(2), SESSION_CLOSE);

  // The same through the caller-response start: its resume on a playing session is refused.
  Rec auth([](Rec::Conn& c, const Rec::Request& r) {
    if (r.Header("Authorization").empty())
      c.Reply(r, 401, "WWW-Authenticate: Basic realm=\"NVR\"\r\n");
    else
      Rec::Standard(c, r, Rec::kSdp);
  });
  CallerStart caller{Base(auth)};
  ASSERT_EQ(caller.Call(), uint32_t(RM_ERR_NEED_AUTH));
  snprintf(caller.text, sizeof caller.text, "Basic YWRtaW46eA==");
  ASSERT_EQ(caller.Call(), 0u);
  EXPECT_EQ(caller.Call(), uint32_t(RM_ERR_BUSY));
  EXPECT_EQ(ZOKA_RM_StopStream(uint32_t(caller.session)), 0u);
  EXPECT_TRUE(auth.WaitHangUp(0, 2000)) << "the stream plays on";
  EXPECT_EQ(Count(auth, "TEARDOWN"), 1);
}

TEST_F(RmLibTest, StopEndsAStartOrControlThatWaits) {
  // The device leaves one request of the start unanswered. Once it has a Session id the stop
  // also sends TEARDOWN; before that it only hangs up.
  const struct {
    const char* silentOn;
    int teardowns;
  } cases[] = {{"DESCRIBE", 0}, {"PLAY", 1}};
  for (const auto& c : cases) {
    const std::string silent = c.silentOn;
    Rec rec([&](Rec::Conn& conn, const Rec::Request& r) {
      if (r.strMethod != silent) Rec::Standard(conn, r, Rec::kSdp);
    });
    Background start([&] {
      return Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 3).rc;
    });
    ASSERT_TRUE(rec.WaitForMethod(silent, 1, 3000)) << silent;
    std::chrono::milliseconds took{};
    EXPECT_EQ(Timed([] { return ZOKA_RM_StopStream(3); }, took), 0u) << silent;
    EXPECT_LT(took.count(), 3000) << silent;
    ASSERT_TRUE(start.EndsWithin(3000)) << "the start held the stop, " << silent;
    EXPECT_EQ(start.result.get(), uint32_t(RM_ERR_SESSION_CLOSED)) << silent;
    EXPECT_TRUE(rec.WaitHangUp(0, 2000)) << silent;
    EXPECT_EQ(Count(rec, "TEARDOWN"), c.teardowns) << silent;
    EXPECT_EQ(StateOf(3), SESSION_CLOSE) << silent;
  }

  // A control of a playing recording that waits is ended the same way.
  Rec rec([](Rec::Conn& c, const Rec::Request& r) {
    if (r.strMethod != "PAUSE") Rec::Standard(c, r, Rec::kSdp);
  });
  ASSERT_EQ(Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 3, 1704164645,
                  1704168000).rc,
            0u);
  Background pause([] { return ZOKA_RM_PauseStream(3); });
  ASSERT_TRUE(rec.WaitForMethod("PAUSE", 1, 3000));
  EXPECT_EQ(ZOKA_RM_StopStream(3), 0u);
  ASSERT_TRUE(pause.EndsWithin(3000)) << "the pause held the stop";
  EXPECT_EQ(pause.result.get(), uint32_t(RM_ERR_SESSION_CLOSED));
  EXPECT_TRUE(rec.WaitHangUp(0, 2000));
  EXPECT_EQ(Count(rec, "TEARDOWN"), 1);
}

TEST_F(RmLibTest, StopEndsACallerResponseStartWaitingForItsAnswer) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) {
    c.Reply(r, 401, "WWW-Authenticate: Digest realm=\"NVR\", nonce=\"cafe\"\r\n");
  });
  CallerStart caller{Base(rec)};
  ASSERT_EQ(caller.Call(), uint32_t(RM_ERR_NEED_AUTH));
  std::chrono::milliseconds took{};
  EXPECT_EQ(Timed([&] { return ZOKA_RM_StopStream(uint32_t(caller.session)); }, took), 0u);
  EXPECT_LT(took.count(), 1000);
  EXPECT_TRUE(rec.WaitHangUp(0, 2000));
  EXPECT_EQ(StateOf(uint32_t(caller.session)), SESSION_CLOSE);
  // The answer that comes after the stop finds nothing to resume.
  snprintf(caller.text, sizeof caller.text,
           "username=\"admin\", realm=\"NVR\", nonce=\"cafe\", uri=\"%s\", OptionResponse=\"o\", "
           "SetupResponse=\"s\", DescribeResponse=\"d\", PlayResponse=\"p\", "
           "TeardownResponse=\"t\", KeepStreamResponse=\"k\"",
           caller.url.c_str());
  EXPECT_EQ(caller.Call(), uint32_t(RM_ERR_SESSION_CLOSED));
  EXPECT_EQ(rec.Connections(), 1);
}

TEST_F(RmLibTest, CleanupWhileCallsWaitEndsThemFirst) {
  // Two starts wait for a device that never answers; a pause waits its turn behind one of
  // them. The cleanup ends all three before it frees what they use.
  Rec rec([](Rec::Conn&, const Rec::Request&) {});
  auto start = [&](int32_t session) {
    return [&rec, session] {
      return Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, session).rc;
    };
  };
  Background a(start(1));
  Background b(start(2));
  ASSERT_TRUE(rec.WaitForMethod("DESCRIBE", 2, 3000));
  Background queued([] { return ZOKA_RM_PauseStream(1); });
  std::chrono::milliseconds took{};
  EXPECT_EQ(Timed([] { return ZOKA_RM_Cleanup(); }, took), 0u);
  EXPECT_LT(took.count(), 3000);
  ASSERT_TRUE(a.EndsWithin(1000));
  ASSERT_TRUE(b.EndsWithin(1000));
  ASSERT_TRUE(queued.EndsWithin(1000));
  EXPECT_EQ(a.result.get(), uint32_t(RM_ERR_SESSION_CLOSED));
  EXPECT_EQ(b.result.get(), uint32_t(RM_ERR_SESSION_CLOSED));
  // The pause either came in and was ended, or found the library already down.
  uint32_t rc = queued.result.get();
  EXPECT_TRUE(rc == RM_ERR_SESSION_CLOSED || rc == RM_ERR_INVALID_SESSION) << rc;
  EXPECT_EQ(RM_SessionCount(), 0u);
  EXPECT_TRUE(rec.WaitHangUp(0, 2000));
  EXPECT_TRUE(rec.WaitHangUp(1, 2000));
}
