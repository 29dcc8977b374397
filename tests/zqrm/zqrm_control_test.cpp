// Playback control, presets and queries against the scripted recorder: the PLAY and PAUSE
// requests of every control checked byte for byte on the wire, refusals, time-outs, the
// authorization presets, the stream-key record and what the queries give.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "zqrm_rec_fixture.h"

using namespace rmtest;

namespace {

// A recorded stream from 2024-01-02 03:04:05 UTC to 04:00:00 UTC, and a time inside it.
constexpr int64_t kStart = 1704164645;
constexpr int64_t kEnd = 1704168000;
constexpr int64_t kSeek = 1704166200;  // 03:30:00
// Both texts must match the constants: 2024-01-02 00:00:00 UTC is 1704153600, so kStart is 11045 s
// later, which is 3 h 4 min 5 s, and kEnd is 14400 s later, which is 04:00:00.
const std::string kRange = "clock=20240102T030405Z-20240102T040000Z";
// A seek moves the start of the range and keeps the stream's own end.
const std::string kSeekRange = "clock=20240102T033000Z-20240102T040000Z";

// The -1 stands where other starts pass a fixed session number, so callers must use the number in
// the result.
Started StartRecorded(const Rec& rec, int64_t start = kStart, int64_t end = kEnd) {
  return Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, -1, start, end);
}

// The control PLAY expected on the wire: the lines between Session and User-Agent.
std::string PlayText(const Rec& rec, const Rec::Request& r, const std::string& lines) {
  // The CSeq is copied from the request under test, so the comparison fixes each byte except that
  // number. The text in lines must bring its own CRLF after each header.
  return "PLAY " + Base(rec) + " RTSP/1.0\r\nCSeq: " + r.CSeq() + "\r\nSession: 5A5A5A\r\n" +
         lines + "User-Agent: ZOKA\r\n\r\n";
}

// Requests of a method, in order.
std::vector<Rec::Request> Of(Rec& rec, const std::string& method) {
  std::vector<Rec::Request> out;
  for (const auto& r : rec.Requests())
    if (r.strMethod == method) out.push_back(r);
  return out;
}

// Runs fn on another thread and moves the engine's clock once the recorder saw count requests
// of method; the clock stands in for the waits of a device that never answers.
template <typename Fn>
uint32_t WithSilence(Rec& rec, const std::string& method, int count, int64_t seconds, Fn fn) {
  // Written on the other thread and read here after the join, so it needs no lock.
  uint32_t rc = 0;
  std::thread t([&] { rc = fn(); });
  // The count runs from the recorder's first request, not from this call, so callers add what
  // earlier steps sent. A miss must not leave the function here, because the thread still has to
  // be joined.
  EXPECT_TRUE(rec.WaitForMethod(method, count, 3000));
  // The recorder can see the request before the caller has settled into its wait. The pause in
  // real time lets it get there, so the jump of the clock falls inside the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RmClock::Advance(seconds);
  t.join();
  return rc;
}

// Polls for at most 60 x 50 ms = 3 s of real time. The state is read once more after the loop, so
// a close during the last sleep still counts.
bool WaitClosed(uint32_t session) {
  for (int i = 0; i < 60 && StateOf(session) != SESSION_CLOSE; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return StateOf(session) == SESSION_CLOSE;
}

}  // namespace

// Drives one recorded session through seek, pause, resume and reverse play. After each step it
// compares the request, the reported play time and the state, then checks that refused calls
// change none of this.
TEST_F(RmLibTest, RecordedStreamPausesSeeksAndPlays) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  ASSERT_EQ(Of(rec, "PLAY").size(), 1u);
  // Taken as a copy, because the vector it comes from is gone at the end of the statement.
  Rec::Request first = Of(rec, "PLAY")[0];
  EXPECT_EQ(first.strText, PlayText(rec, first, "Scale: 1.000000\r\nSpeed: 1.000000\r\nRange: " + kRange + "\r\n"));

  // The play time asks for an OPTIONS at once, which the host hears of as an update.
  int64_t t = 0;
  // The first OPTIONS comes without any query. Waiting for it here lets the second one stand for
  // the query below.
  ASSERT_TRUE(rec.WaitForMethod("OPTIONS", 1, 2000));
  ASSERT_EQ(ZOKA_RM_GetPlayTime(s.session, &t), 0u);
  EXPECT_EQ(t, kStart);
  EXPECT_TRUE(rec.WaitForMethod("OPTIONS", 2, 2000));
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_SESSION_UPDATE, 2000));

  // One control and what it must leave behind. The call is a plain function pointer, so the
  // lambdas capture nothing; kSeek is a constant and needs no capture.
  struct Step {
    const char* what;
    uint32_t (*call)(uint32_t);
    const char* method;
    std::string lines;  // of the PLAY; empty for the PAUSE
    int64_t playTime;
  };
  // The order matters, since the steps share one session. A control that names a time sends Scale,
  // Speed and Range; a resume sends Scale alone. Reverse play keeps the range running from 03:30
  // to 04:00 and carries the direction in the sign of Scale and Speed. The play time reads 0 from
  // the pause until a control names a time again.
  const Step steps[] = {
      {"seek", [](uint32_t x) { return ZOKA_RM_SetPlayTime(x, kSeek); }, "PLAY",
       "Scale: 1.000000\r\nSpeed: 1.000000\r\nRange: " + kSeekRange + "\r\n", kSeek},
      {"pause", ZOKA_RM_PauseStream, "PAUSE", "", 0},
      // Started with a time range: the resume carries no Range and goes on where it paused.
      {"play x2", [](uint32_t x) { return ZOKA_RM_PlayStream(x, RM_SCALE_2); }, "PLAY",
       "Scale: 2.000000\r\n", 0},
      {"play x1", [](uint32_t x) { return ZOKA_RM_PlayStream(x, RM_SCALE_1); }, "PLAY",
       "Scale: 1.000000\r\n", 0},
      {"back x4 from a time",
       [](uint32_t x) { return ZOKA_RM_PlayStreamWithTime(x, RM_SCALE_MINUS_4, kSeek); }, "PLAY",
       "Scale: -4.000000\r\nSpeed: -4.000000\r\nRange: " + kSeekRange + "\r\n", kSeek},
  };
  for (const Step& step : steps) {
    // Counted before the call, so the check after it shows that the control sent exactly one
    // request of its method, neither none nor a repeat.
    size_t before = Of(rec, step.method).size();
    ASSERT_EQ(step.call(s.session), 0u) << step.what;
    auto sent = Of(rec, step.method);
    ASSERT_EQ(sent.size(), before + 1) << step.what;
    // Refers into sent, which lives to the end of this pass of the loop.
    const Rec::Request& r = sent.back();
    if (step.lines.empty())
      EXPECT_EQ(r.strText, "PAUSE " + Base(rec) + " RTSP/1.0\r\nCSeq: " + r.CSeq() +
                               "\r\nSession: 5A5A5A\r\nUser-Agent: ZOKA\r\n\r\n");
    else
      EXPECT_EQ(r.strText, PlayText(rec, r, step.lines)) << step.what;
    ASSERT_EQ(ZOKA_RM_GetPlayTime(s.session, &t), 0u);
    EXPECT_EQ(t, step.playTime) << step.what;
    // Holds after the pause step too: a paused session still counts as playing.
    EXPECT_TRUE(RM_IsPlaying(StateOf(s.session))) << step.what;
  }

  // Refused without a request: a time at the end, an unknown scale index, another session.
  EXPECT_EQ(ZOKA_RM_SetPlayTime(s.session, kEnd), uint32_t(RM_ERR_INVALID_VALUE));
  // A time beyond the end is refused like the end itself, so the last valid time lies before kEnd.
  EXPECT_EQ(ZOKA_RM_PlayStreamWithTime(s.session, RM_SCALE_1, kEnd + 60), uint32_t(RM_ERR_INVALID_VALUE));
  EXPECT_EQ(ZOKA_RM_PlayStream(s.session, RM_SCALE_COUNT), uint32_t(RM_ERR_INVALID_SCALE));
  // The index is checked at both ends: RM_SCALE_COUNT is one past the last scale and -1 is below
  // the first.
  EXPECT_EQ(ZOKA_RM_PlayStream(s.session, -1), uint32_t(RM_ERR_INVALID_SCALE));
  // Sessions are numbered 0 to 7, so 8 is the first number out of range.
  EXPECT_EQ(ZOKA_RM_PlayStream(8, RM_SCALE_1), uint32_t(RM_ERR_INVALID_SESSION));
  EXPECT_EQ(ZOKA_RM_PauseStream(8), uint32_t(RM_ERR_INVALID_SESSION));
  // Five PLAYs (the start, the seek, x2, x1 and back x4) and one PAUSE make 6. A refused control
  // that reached the wire would raise the sum.
  EXPECT_EQ(Of(rec, "PLAY").size() + Of(rec, "PAUSE").size(), 6u);
  ASSERT_EQ(ZOKA_RM_GetPlayTime(s.session, &t), 0u);
  EXPECT_EQ(t, kSeek) << "a refused control moved the play time";
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  EXPECT_TRUE(rec.WaitForMethod("TEARDOWN", 1, 2000));
}

TEST_F(RmLibTest, MediaOfTheOldPositionIsDroppedUntilTheSeekIsAnswered) {
  // Set by the test and read in the recorder's handler, which runs on another thread, hence
  // atomic.
  std::atomic<bool> seeking{false};
  Rec rec([&](Rec::Conn& c, const Rec::Request& r) {
    if (seeking && r.strMethod == "PLAY") {
      // Still in flight from before the seek, then the answer, then the new position.
      c.Send(Rec::Frame(0, "old-position"));
      // The answer to PLAY is the border: the frame sent before it belongs to the old position and
      // the one after it to the new.
      Rec::Standard(c, r, Rec::kSdp);
      c.Send(Rec::Frame(0, "new-position"));
      return;
    }
    Rec::Standard(c, r, Rec::kSdp);
  });
  Started s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  rec.LastConn()->Send(Rec::Frame(0, "before-seek"));
  // The first frame must have reached the host before the seek starts, or it could be dropped with
  // the old position and the count below would never reach 2.
  ASSERT_TRUE(RmCallbacks::Get().WaitMedia(1, 2000));
  // Switched on after the start, so the start's own PLAY gets the plain answer without extra
  // frames.
  seeking = true;
  ASSERT_EQ(ZOKA_RM_SetPlayTime(s.session, kSeek), 0u);
  // The frames share one TCP connection and arrive in order. Once the new position is delivered,
  // the old one has already been handled, so a list of exactly two proves that it was dropped and
  // is not just late.
  ASSERT_TRUE(RmCallbacks::Get().WaitMedia(2, 2000));
  EXPECT_EQ(RmCallbacks::Get().Media(), (std::vector<std::string>{"before-seek", "new-position"}));
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

// Runs the recorder's own controls in a row on one session. The PLAY of each step depends on the
// speed or the frame mode that the step before it left behind.
TEST_F(RmLibTest, RecorderSpeedCodesFrameStepsAndResume) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  struct Step {
    const char* what;
    uint32_t (*call)(uint32_t);
    std::string lines;
  };
  // Frame steps go out as Scale 255 forward and -255 backward. The first resume follows a plain
  // speed and repeats 301; the resumes after frame steps return to 1, not to the 301 set before
  // them. As with the playback controls, Speed and Range appear only in the steps that name a
  // time.
  const Step steps[] = {
      {"speed 216", [](uint32_t x) { return ZOKA_RM_SetStreamSpeed(x, RM_SCALE_216); }, "Scale: 216.000000\r\n"},
      {"speed -456", [](uint32_t x) { return ZOKA_RM_SetStreamSpeed(x, RM_SCALE_MINUS_456); }, "Scale: -456.000000\r\n"},
      {"speed 1/4", [](uint32_t x) { return ZOKA_RM_SetStreamSpeed(x, RM_SCALE_QUARTER); }, "Scale: 0.250000\r\n"},
      {"speed 301", [](uint32_t x) { return ZOKA_RM_SetStreamSpeed(x, RM_SCALE_301); }, "Scale: 301.000000\r\n"},
      // A resume outside single-frame stepping keeps the speed.
      {"resume at 301", ZOKA_RM_SetStreamResume, "Scale: 301.000000\r\n"},
      {"frame forward", [](uint32_t x) { return ZOKA_RM_SetStreamOneframe(x, 1); }, "Scale: 255.000000\r\n"},
      {"frame backward", [](uint32_t x) { return ZOKA_RM_SetStreamOneframe(x, 0); }, "Scale: -255.000000\r\n"},
      {"resume from frames", ZOKA_RM_SetStreamResume, "Scale: 1.000000\r\n"},
      {"frame at a time", [](uint32_t x) { return ZOKA_RM_SetStreamOneframeWithTime(x, kSeek); },
       "Scale: 255.000000\r\nSpeed: 255.000000\r\nRange: " + kSeekRange + "\r\n"},
      {"resume", ZOKA_RM_SetStreamResume, "Scale: 1.000000\r\n"},
      {"seek", [](uint32_t x) { return ZOKA_RM_SetStreamTime(x, kSeek + 60); },
       "Scale: 1.000000\r\nSpeed: 1.000000\r\nRange: clock=20240102T033100Z-20240102T040000Z\r\n"},
  };
  for (const Step& step : steps) {
    // The start has sent a PLAY of its own, so the check is on the difference and not on a fixed
    // total.
    size_t before = Of(rec, "PLAY").size();
    ASSERT_EQ(step.call(s.session), 0u) << step.what;
    auto plays = Of(rec, "PLAY");
    ASSERT_EQ(plays.size(), before + 1) << step.what;
    EXPECT_EQ(plays.back().strText, PlayText(rec, plays.back(), step.lines)) << step.what;
    EXPECT_TRUE(RM_IsPlaying(StateOf(s.session))) << step.what;
  }
  int64_t t = 0;
  ASSERT_EQ(ZOKA_RM_GetPlayTime(s.session, &t), 0u);
  // The last step asked for kSeek + 60, which is 03:31:00, the start of the range it sent.
  EXPECT_EQ(t, kSeek + 60);
  // Taken before the refused calls and compared after them, to show that none of the three sent a
  // PLAY.
  size_t plays = Of(rec, "PLAY").size();
  EXPECT_EQ(ZOKA_RM_SetStreamSpeed(s.session, RM_SCALE_COUNT), uint32_t(RM_ERR_INVALID_SCALE));
  EXPECT_EQ(ZOKA_RM_SetStreamSpeed(8, RM_SCALE_1), uint32_t(RM_ERR_INVALID_SESSION));
  EXPECT_EQ(ZOKA_RM_SetStreamResume(8), uint32_t(RM_ERR_INVALID_SESSION));
  EXPECT_EQ(Of(rec, "PLAY").size(), plays);
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

// Tries the controls on sessions in four conditions: waiting for authentication, live, past the
// end of playback, and closed. Each condition has its own error code or set of refused controls.
TEST_F(RmLibTest, ControlsRefusedBySessionsThatCannotTakeThem) {
  using Call = uint32_t (*)(uint32_t);
  // One table for the busy, finished and closed cases, so a control added here is tried in all
  // three.
  const struct {
    const char* what;
    Call call;
  } controls[] = {
      {"pause", ZOKA_RM_PauseStream},
      {"play", [](uint32_t x) { return ZOKA_RM_PlayStream(x, RM_SCALE_1); }},
      {"seek", [](uint32_t x) { return ZOKA_RM_SetPlayTime(x, kSeek); }},
      {"speed", [](uint32_t x) { return ZOKA_RM_SetStreamSpeed(x, RM_SCALE_2); }},
      {"stream time", [](uint32_t x) { return ZOKA_RM_SetStreamTime(x, kSeek); }},
      {"frame", [](uint32_t x) { return ZOKA_RM_SetStreamOneframe(x, 1); }},
      {"resume", ZOKA_RM_SetStreamResume},
  };
  // The expected code comes from a function of the control's name, so a caller can ask for
  // different codes per control. The parameter is auto because each lambda has its own type.
  auto refused = [&](Rec& rec, uint32_t session, auto expected) {
    // Counts requests of any method, so the session must be quiet while this runs; a keep-alive in
    // between would look like a control that went out.
    size_t before = rec.Requests().size();
    for (const auto& c : controls) {
      auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(c.call(session), expected(c.what)) << c.what;
      // A refusal must come from the session's state at once. A call that waited for the device
      // would run past 500 ms.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500)) << c.what;
    }
    EXPECT_EQ(rec.Requests().size(), before) << "a refused control went out";
  };

  // Busy: a session that waits for the caller's answer to a challenge. The refusal is a
  // failure, never a success.
  Rec auth([](Rec::Conn& c, const Rec::Request& r) {
    // Each request gets the challenge, so the start cannot get past it and the session stays
    // waiting for the caller.
    c.Reply(r, 401, "WWW-Authenticate: Digest realm=\"NVR\", nonce=\"cafe\"\r\n");
  });
  std::string url = Base(auth);
  char text[256] = {};
  char id[64] = {};
  int32_t waiting = -1;
  // The call returns an error code and still fills in the session number. That session stays in
  // use, which is why it can be tested below and must be ended by hand.
  ASSERT_EQ(ZOKA_RM_StartStreamCatchAuthenticate(url.c_str(), RM_STREAM_RTP_TCP, "", 0,
                                                 RM_KEEPALIVE_OPTIONS, nullptr, sizeof text,
                                                 RM_FLOW_DESCRIBE, text, &waiting, id),
            uint32_t(RM_ERR_NEED_AUTH));
  refused(auth, uint32_t(waiting), [](const char*) { return uint32_t(RM_ERR_BUSY); });
  // The start never completed, so this session is ended by destroying its socket and not by a
  // StopStream.
  RM_DestroySocket(uint32_t(waiting));

  // Live: no control at all for pause and play; the recorder's own controls are not bounded
  // by an end time and are left out here.
  Rec live([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  // Started without a start or end time, which is what makes it live.
  Started l = Start(Url(live));
  ASSERT_EQ(l.rc, 0u);
  EXPECT_EQ(ZOKA_RM_PauseStream(l.session), uint32_t(RM_ERR_INVALID_VALUE));
  EXPECT_EQ(ZOKA_RM_PlayStream(l.session, RM_SCALE_1), uint32_t(RM_ERR_INVALID_VALUE));
  EXPECT_EQ(ZOKA_RM_SetPlayTime(l.session, kSeek), uint32_t(RM_ERR_INVALID_VALUE));
  // The single request is the PLAY of the start itself; the three refused calls added none.
  EXPECT_EQ(Of(live, "PLAY").size() + Of(live, "PAUSE").size(), 1u);
  EXPECT_EQ(ZOKA_RM_StopStream(l.session), 0u);

  // Playback over: the device announced the end. Play and seek fail without a request until
  // the stream is stopped; the stop still tears it down.
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  const std::string body = "KORVANE_ANNOUNCE_QUIT: 2002\r\n";
  // The length is taken from the body, here 29 bytes with its CRLF, so the text can change without
  // breaking the framing.
  rec.LastConn()->Send("ANNOUNCE " + Base(rec) + " RTSP/1.0\r\nCSeq: 9\r\nSession: 5A5A5A\r\n" +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // The notice is handled on another thread. Without this wait the controls below could run while
  // the session still counts as playing, and succeed.
  ASSERT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_SESSION_OVER, 2000));
  size_t plays = Of(rec, "PLAY").size();
  for (const auto& c : controls) {
    // Pause is left out, as this part covers the controls that send a PLAY.
    if (std::string(c.what) == "pause") continue;
    EXPECT_EQ(c.call(s.session), uint32_t(RM_ERR_BUSY)) << c.what;
  }
  EXPECT_EQ(Of(rec, "PLAY").size(), plays);
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  // Also needed for the check below: a TEARDOWN recorded late would change the request count that
  // refused compares.
  EXPECT_TRUE(rec.WaitForMethod("TEARDOWN", 1, 2000));

  // Closed: every control gives 707.
  refused(rec, s.session, [](const char*) { return uint32_t(RM_ERR_SESSION_CLOSED); });
}

// Sends notices ahead of the answer on the same connection, so the library reads them while the
// control is waiting. The call must keep waiting for its own answer, and the host must still be
// told of each notice.
TEST_F(RmLibTest, NoticesDuringAWaitReachTheHostNotTheCall) {
  // Before answering a control the device announces new stream information, a finished
  // download and (for the seek) the end of playback.
  std::atomic<bool> started{false};
  Rec rec([&](Rec::Conn& c, const Rec::Request& r) {
    // Builds a request from the device to the host. An empty body gives Content-Length: 0, as the
    // download notice uses.
    auto announce = [&](const std::string& extra, const std::string& body) {
      c.Send("ANNOUNCE " + r.strUrl + " RTSP/1.0\r\nCSeq: 40\r\nSession: 5A5A5A\r\n" + extra +
             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    if (r.strMethod == "PAUSE") {
      announce("Content-Type: application/sdp\r\n", Rec::kSdp);
      announce("Event-Type: 1\r\n", "");
    } else if (r.strMethod == "PLAY" && started) {
      announce("", "KORVANE_ANNOUNCE_QUIT: 2002\r\n");
    }
    // Reached by each method, so the real answer always follows the notices.
    Rec::Standard(c, r, Rec::kSdp);
  });
  Started s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  // Set once the start is done, so its own PLAY is answered without an end of playback.
  started = true;
  EXPECT_EQ(ZOKA_RM_PauseStream(s.session), 0u);
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_SESSION_UPDATE, 2000));
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_STREAM_DOWNLOAD_OVER, 2000));
  // Succeeds although the end of playback was announced first: the notice changes what the host
  // hears, not the result of a control already under way.
  EXPECT_EQ(ZOKA_RM_SetPlayTime(s.session, kSeek), 0u);
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_SESSION_OVER, 2000));
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

// Checks that two controls on one session are serialized: the second waits until the first has its
// answer, and both succeed.
TEST_F(RmLibTest, ControlsOfOneSessionTakeTurns) {
  // The device holds its answer to PAUSE until the test lets it go; meanwhile a speed change
  // is asked for on another thread. It waits its turn instead of ending the pause's wait.
  std::promise<void> release;
  // A shared future can be waited on more than once, so the handler would also let a further PAUSE
  // through after the release.
  std::shared_future<void> released = release.get_future().share();
  Rec rec([&](Rec::Conn& c, const Rec::Request& r) {
    if (r.strMethod == "PAUSE") released.wait();
    Rec::Standard(c, r, Rec::kSdp);
  });
  Started s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  auto pause = std::async(std::launch::async, [&] { return ZOKA_RM_PauseStream(s.session); });
  // The PAUSE must be on the wire before the speed change is asked for; otherwise the speed change
  // could take the first turn.
  ASSERT_TRUE(rec.WaitForMethod("PAUSE", 1, 2000));
  auto speed = std::async(std::launch::async, [&] { return ZOKA_RM_SetStreamSpeed(s.session, RM_SCALE_4); });
  // Gives the second call time to enter the library and disturb the pause, if it could.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  release.set_value();
  // A way out of a hang: if the pause's answer was lost to the other call, 46 s on the engine's
  // clock pass the 45 s wait. The test then fails on the result instead of blocking in get.
  if (pause.wait_for(std::chrono::seconds(3)) != std::future_status::ready) RmClock::Advance(46);
  EXPECT_EQ(pause.get(), 0u);
  EXPECT_EQ(speed.get(), 0u);
  auto plays = Of(rec, "PLAY");
  // The speed change was the last to send a PLAY, so its request closes the list.
  EXPECT_EQ(plays.back().strText, PlayText(rec, plays.back(), "Scale: 4.000000\r\n"));
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

// Three sessions in turn meet a device that stops answering: on a pause, a play and a recorder
// control. Each call must return a time-out and leave the session closed.
TEST_F(RmLibTest, UnansweredControlsTimeOut) {
  // While silent, the device answers no PLAY or PAUSE; OPTIONS and TEARDOWN still are.
  std::atomic<bool> silent{false};
  Rec rec([&](Rec::Conn& c, const Rec::Request& r) {
    // Leaves the request without any answer; the connection stays open, so the library has nothing
    // but its clock to go by.
    if (silent && (r.strMethod == "PLAY" || r.strMethod == "PAUSE")) return;
    Rec::Standard(c, r, Rec::kSdp);
  });
  Started s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  ASSERT_EQ(ZOKA_RM_PauseStream(s.session), 0u);
  silent = true;
  // The earlier pause's success must not answer this one.
  EXPECT_EQ(WithSilence(rec, "PAUSE", 2, 46, [&] { return ZOKA_RM_PauseStream(s.session); }),
            uint32_t(RM_ERR_TIMEOUT));
  // Polled, because the close may come after the call has returned.
  EXPECT_TRUE(WaitClosed(s.session));
  // Stopping a session that the time-out has already closed still succeeds.
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);

  // The device must answer again before the next start, whose own PLAY would otherwise go
  // unanswered.
  silent = false;
  s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  silent = true;
  // The third PLAY is the control's: the two starts sent one each. The 31 s pass the engine's
  // limit of 30 s but not the 45 s a call waits by itself.
  EXPECT_EQ(WithSilence(rec, "PLAY", 3, 31, [&] { return ZOKA_RM_PlayStream(s.session, RM_SCALE_2); }),
            uint32_t(RM_ERR_TIMEOUT));
  EXPECT_TRUE(WaitClosed(s.session));

  // A recorder control that is not answered closes the session.
  silent = false;
  s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  silent = true;
  // The count goes on from before: three starts and the unanswered PlayStream make four PLAYs, so
  // this one is the fifth.
  EXPECT_EQ(WithSilence(rec, "PLAY", 5, 46, [&] { return ZOKA_RM_SetStreamTime(s.session, kSeek); }),
            uint32_t(RM_ERR_TIMEOUT));
  // Read once and not polled: here the session must already be closed when the call returns.
  EXPECT_EQ(StateOf(s.session), SESSION_CLOSE);
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

// The start runs without a challenge; the first one comes with PAUSE, after the password was
// changed. The answer must use the new password and not the one from the start.
TEST_F(RmLibTest, NewPasswordAnswersALaterChallenge) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) {
    // Challenges just the PAUSE that carries no Authorization, so the repeated one goes through
    // and the exchange ends.
    if (r.strMethod == "PAUSE" && r.Header("Authorization").empty()) {
      c.Reply(r, 401, "WWW-Authenticate: Digest realm=\"NVR\", nonce=\"p4use\"\r\n");
      return;
    }
    Rec::Standard(c, r, Rec::kSdp);
  });
  Started s = StartRecorded(rec);
  ASSERT_EQ(s.rc, 0u);
  EXPECT_EQ(ZOKA_RM_SetPassword(s.session, nullptr), uint32_t(RM_ERR_NULL_PARAM));
  EXPECT_EQ(ZOKA_RM_SetPassword(s.session, std::string(132, 'x').c_str()), uint32_t(RM_ERR_TOO_LONG));
  EXPECT_EQ(ZOKA_RM_SetPassword(8, "n3w"), uint32_t(RM_ERR_INVALID_SESSION));
  ASSERT_EQ(ZOKA_RM_SetPassword(s.session, "n3w-pa55"), 0u);
  ASSERT_EQ(ZOKA_RM_PauseStream(s.session), 0u);
  auto pauses = Of(rec, "PAUSE");
  // One call, two requests: the bare PAUSE that met the 401 and the repeat with the answer.
  ASSERT_EQ(pauses.size(), 2u);
  // Computed with the library's own digest function. This checks which values go into the answer,
  // above all the password and the method, but not the digest arithmetic itself.
  std::string want = RM_DigestResponse(RM_AUTH_DIGEST_MD5, "admin", "NVR", "n3w-pa55", "PAUSE",
                                       Base(rec).c_str(), "p4use");
  EXPECT_EQ(pauses[1].Header("Authorization"),
            "Digest username=\"admin\", realm=\"NVR\", nonce=\"p4use\", uri=\"" + Base(rec) +
                "\", response=\"" + want + "\"");
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  EXPECT_EQ(ZOKA_RM_SetPassword(s.session, "again"), uint32_t(RM_ERR_SESSION_CLOSED));
  // The password must not show up in any log line, neither from setting it nor from the request
  // that used it.
  for (const auto& line : RmCallbacks::Get().Logs()) EXPECT_EQ(line.find("n3w-pa55"), std::string::npos) << line;
}

TEST_F(RmLibTest, PresetChallengeAuthorizesFastplayOptionsAndTeardown) {
  // MD5 is the digest default when no algorithm is named, so its header leaves the parameter out
  // although the preset names it.
  const struct {
    const char* algorithm;
    int32_t type;
    const char* header;  // the algorithm parameter of the header
  } cases[] = {{"SHA-256", RM_AUTH_DIGEST_SHA256, "algorithm=\"SHA-256\", "}, {"MD5", RM_AUTH_DIGEST_MD5, ""}};
  for (const auto& c : cases) {
    // This recorder never sends a challenge, so an Authorization header can come from nowhere but
    // the preset.
    Rec rec([](Rec::Conn& conn, const Rec::Request& r) {
      if (r.strMethod == "FASTPLAY")
        conn.Reply(r, 200, "Session: 5A5A5A\r\nContent-Type: application/sdp\r\n", Rec::kSdp);
      else
        conn.Reply(r, 200, "Session: 5A5A5A\r\n");
    });
    // 99 is no valid session number, so a call that failed to write one would be caught by the
    // next calls.
    uint32_t session = 99;
    ASSERT_EQ(ZOKA_RM_GetSpareSessionNo(&session), 0u);
    RM_AUTHORIZATION_INFO_S preset = {};
    strcpy(preset.szNonce, "0123abcd");
    strcpy(preset.szRealm, "NVR");
    strcpy(preset.szAlgorithm, c.algorithm);
    EXPECT_EQ(ZOKA_RM_SetAuthprizationInfo(session, nullptr), uint32_t(RM_ERR_NULL_PARAM));
    EXPECT_EQ(ZOKA_RM_SetAuthprizationInfo(8, &preset), uint32_t(RM_ERR_INVALID_SESSION));
    // Stored before the start and under the same session number, because already the first
    // request, FASTPLAY, must carry the answer.
    ASSERT_EQ(ZOKA_RM_SetAuthprizationInfo(session, &preset), 0u);
    char id[64] = {};
    ASSERT_EQ(ZOKA_RM_StartStreamBySession(session, Url(rec).c_str(), RM_STREAM_RTP_TCP, "", 0,
                                           RM_KEEPALIVE_OPTIONS, 1.0f, 0, 0, nullptr, nullptr,
                                           RM_FLOW_FASTPLAY, id),
              0u);
    // Waits for the keep-alive before stopping, so the list holds exactly FASTPLAY, OPTIONS and
    // TEARDOWN.
    ASSERT_TRUE(rec.WaitForMethod("OPTIONS", 1, 2000));
    ASSERT_EQ(ZOKA_RM_StopStream(session), 0u);
    ASSERT_TRUE(rec.WaitForMethod("TEARDOWN", 1, 2000));
    auto reqs = rec.Requests();
    ASSERT_EQ(reqs.size(), 3u) << c.algorithm;
    const std::string url = Base(rec) + "/videoaudio";
    for (const auto& r : reqs) {
      // The method is part of the digest, so each of the three requests needs a response of its
      // own; one computed once and reused would fail here.
      std::string want = RM_DigestResponse(c.type, "admin", "NVR", "s3cr3t!", r.strMethod.c_str(),
                                           url.c_str(), "0123abcd");
      EXPECT_EQ(r.Header("Authorization"), "Digest username=\"admin\", realm=\"NVR\", nonce=\"0123abcd\", " +
                                               std::string(c.header) + "uri=\"" + url +
                                               "\", response=\"" + want + "\"")
          << c.algorithm << " " << r.strMethod;
    }
    // The TEARDOWN ended the preset.
    EXPECT_EQ(Snapshot(session).bChallengePreset, 0);
  }
}

// Runs both start flows without a key record and again with one, against a stream marked as
// scrambled. In between it checks which records are refused and that a valid one reads back
// unchanged.
TEST_F(RmLibTest, StreamKeyRecordIsAskedForOnlyOnceSet) {
  const std::string scrambled = std::string(Rec::kSdp) + "a=scramble\r\n";
  auto run = [&](Rec& rec, uint32_t flow) {
    Started s = Start(Url(rec), RM_STREAM_RTP_TCP, flow);
    EXPECT_EQ(s.rc, 0u);
    EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  };
  Rec rec([&](Rec::Conn& c, const Rec::Request& r) {
    if (r.strMethod == "FASTPLAY")
      c.Reply(r, 200, "Session: 5A5A5A\r\nContent-Type: application/sdp\r\n", scrambled);
    else
      Rec::Standard(c, r, scrambled);
  });
  // The library starts without a key record: nothing is asked for.
  RSA_INFO_S key = {};
  // Set to a value other than the expected 0, so the check shows that the call really wrote the
  // field.
  key.iBits = 1;
  ASSERT_EQ(ZOKA_RM_GetRsaKey(&key), 0u);
  EXPECT_EQ(key.iBits, 0);
  EXPECT_EQ(key.szN[0], '\0');
  run(rec, RM_FLOW_FASTPLAY);
  run(rec, RM_FLOW_DESCRIBE);
  for (const auto& r : rec.Requests()) EXPECT_EQ(r.Header("keymgmt"), "") << r.strMethod;

  EXPECT_EQ(ZOKA_RM_SetRsaKey(nullptr), uint32_t(RM_ERR_NULL_PARAM));
  EXPECT_EQ(ZOKA_RM_GetRsaKey(nullptr), uint32_t(RM_ERR_NULL_PARAM));
  RSA_INFO_S bad = {};
  // The text of szN goes into a request header, where a line break would start a header of its
  // own. Such a record must be refused as a whole.
  strcpy(bad.szN, "C0FFEE\r\nX-Injected: 1");
  EXPECT_EQ(ZOKA_RM_SetRsaKey(&bad), uint32_t(RM_ERR_INVALID_VALUE));
  memset(bad.szN, 'A', sizeof bad.szN);  // no terminator
  EXPECT_EQ(ZOKA_RM_SetRsaKey(&bad), uint32_t(RM_ERR_INVALID_VALUE));
  ASSERT_EQ(ZOKA_RM_GetRsaKey(&key), 0u);
  EXPECT_EQ(key.szN[0], '\0') << "a refused record was kept";

  RSA_INFO_S set = {};
  set.iBits = 1024;
  set.iE = 65537;
  // 256 hex digits of 4 bits each give the 1024 bits named in iBits.
  std::string n(256, 'a');
  // Steps through the digits by 7, which shares no factor with 16, so all of them occur: 0, 7, e,
  // 5 and so on. The lower-case letters among them make the change to upper case visible later.
  for (size_t i = 0; i < n.size(); ++i) n[i] = "0123456789abcdef"[(i * 7) % 16];
  strcpy(set.szN, n.c_str());
  // D and P start with the same seven characters, so one search below finds either of them in a
  // request.
  strcpy(set.szD, "5EC12E7D");
  strcpy(set.szP, "5EC12E7P");
  ASSERT_EQ(ZOKA_RM_SetRsaKey(&set), 0u);
  RSA_INFO_S back = {};
  ASSERT_EQ(ZOKA_RM_GetRsaKey(&back), 0u);
  EXPECT_EQ(memcmp(&back, &set, sizeof set), 0);

  // A new recorder, so the requests of the runs without a key are not among those checked.
  Rec keyed([&](Rec::Conn& c, const Rec::Request& r) {
    if (r.strMethod == "FASTPLAY")
      c.Reply(r, 200, "Session: 5A5A5A\r\nContent-Type: application/sdp\r\n", scrambled);
    else
      Rec::Standard(c, r, scrambled);
  });
  run(keyed, RM_FLOW_FASTPLAY);
  run(keyed, RM_FLOW_DESCRIBE);
  std::string upper = n;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // The exponent goes out as eight hex digits, 65537 being 00010001, then a semicolon and the
  // modulus in upper case. The empty line at the end is part of the text, so the match also proves
  // that this is the last header.
  const std::string header = "keymgmt: prot=GET-M-KEY; data=\"00010001;" + upper + "\"\r\n\r\n";
  auto reqs = keyed.Requests();
  std::vector<std::string> asking;
  for (const auto& r : reqs) {
    // Only the public half ever leaves the library, and the header closes the request.
    EXPECT_EQ(r.strText.find("5EC12E7"), std::string::npos) << r.strMethod;
    if (r.strText.find("keymgmt") == std::string::npos) continue;
    // Keeps the method and the last part of the address, which is enough to tell the video SETUP
    // from the audio one.
    asking.push_back(r.strMethod + " " + r.strUrl.substr(r.strUrl.rfind('/')));
    EXPECT_EQ(r.strText.substr(r.strText.size() - header.size()), header) << r.strMethod;
  }
  // Every FASTPLAY, and the video SETUP of the scrambled stream.
  EXPECT_EQ(asking, (std::vector<std::string>{"FASTPLAY /videoaudio", "SETUP /trackID=1"}));
}

// The option shortens the wait of a start on one session number. The test tells that wait from the
// engine's own limit by the error code: RM_ERR_UNKNOWN_STATE for the first, RM_ERR_TIMEOUT for the
// second.
TEST_F(RmLibTest, WaitOptionHoldsUntilTheNextStop) {
  // Takes requests and never answers, so each start ends by time alone.
  Rec rec([](Rec::Conn&, const Rec::Request&) {});
  const std::string url = Url(rec);
  EXPECT_EQ(ZOKA_RM_SetOptULONG(8, RM_OPT_WAIT_SECONDS, 10), uint32_t(RM_ERR_INVALID_SESSION));
  // Option number 1 is unknown here. The value in the call after it is the smallest that
  // overflows: 4294968 s are 4294968000 ms, 704 more than 32 bits can count, and would wrap to a
  // wait of 704 ms.
  EXPECT_EQ(ZOKA_RM_SetOptULONG(3, 1, 10), uint32_t(RM_ERR_INVALID_VALUE));
  // Seconds whose milliseconds would not fit are refused, not wrapped to a short wait.
  EXPECT_EQ(ZOKA_RM_SetOptULONG(3, RM_OPT_WAIT_SECONDS, 4294968), uint32_t(RM_ERR_INVALID_VALUE));
  ASSERT_EQ(ZOKA_RM_SetOptULONG(3, RM_OPT_WAIT_SECONDS, 10), 0u);
  // The silent device: after 11 s the start gives up by itself, before the engine's 30 s.
  EXPECT_EQ(WithSilence(rec, "DESCRIBE", 1, 11, [&] { return Start(url, RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 3).rc; }),
            uint32_t(RM_ERR_UNKNOWN_STATE));
  EXPECT_EQ(ZOKA_RM_StopStream(3), 0u);
  // After the stop the wait is 45 s again: 11 s are not enough, the engine's 30 s are.
  std::atomic<bool> done{false};
  uint32_t rc = 0;
  // Not done with WithSilence, because the clock moves twice here with a look at the start in
  // between.
  std::thread t([&] {
    rc = Start(url, RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 3).rc;
    done = true;
  });
  // The second DESCRIBE: the first belongs to the start that gave up.
  ASSERT_TRUE(rec.WaitForMethod("DESCRIBE", 2, 3000));
  RmClock::Advance(11);
  // Real time for the start to return, in case the 10 s option were still in force.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(done.load());
  // Together 31 s, just past the engine's 30 s and well short of the 45 s wait.
  RmClock::Advance(20);
  t.join();
  EXPECT_EQ(rc, uint32_t(RM_ERR_TIMEOUT));
}

// The refused 0 must leave session 4 as it was: a start on that same number still waits for the
// device and succeeds.
TEST_F(RmLibTest, ZeroWaitIsRefusedAndStartsStillWait) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  EXPECT_EQ(ZOKA_RM_SetOptULONG(4, RM_OPT_WAIT_SECONDS, 0), uint32_t(RM_ERR_INVALID_VALUE));
  Started s = Start(Url(rec), RM_STREAM_RTP_TCP, RM_FLOW_DESCRIBE, RM_KEEPALIVE_OPTIONS, 4);
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(ZOKA_RM_StopStream(4), 0u);
}

// Asks a live UDP session for what it learned from its set-up, then asks again after the stop.
// Output variables start with values other than the expected ones where a call that wrote nothing
// could pass unnoticed.
TEST_F(RmLibTest, QueriesOfWhatTheSessionLearned) {
  const std::string sdp = std::string(Rec::kSdp) + "a=scramble\r\n";
  Rec rec(UdpSetupReplies("5A5A5A", sdp));
  Started s = Start(Url(rec), RM_STREAM_RTP_UDP);
  ASSERT_EQ(s.rc, 0u);

  RM_PAYLOAD_TYPE_S entries[8] = {};
  // Goes in as the room in the array and comes out as the number of entries. The stream has two
  // payload types, so room for 1 is refused and nothing is written, not even the first entry.
  uint32_t count = 1;
  EXPECT_EQ(ZOKA_RM_GetPayloadType(s.session, &count, entries), uint32_t(RM_ERR_COUNT_TOO_SMALL));
  EXPECT_EQ(entries[0].lCode, RM_PAYLOAD_NONE);
  EXPECT_EQ(ZOKA_RM_GetPayloadType(s.session, nullptr, entries), uint32_t(RM_ERR_NULL_PARAM));
  EXPECT_EQ(ZOKA_RM_GetPayloadType(s.session, &count, nullptr), uint32_t(RM_ERR_NULL_PARAM));
  EXPECT_EQ(ZOKA_RM_GetPayloadType(8, &count, entries), uint32_t(RM_ERR_INVALID_SESSION));
  // Set again, as the refused call may have changed it.
  count = 8;
  ASSERT_EQ(ZOKA_RM_GetPayloadType(s.session, &count, entries), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(entries[0].ucPayload, 96);
  EXPECT_EQ(entries[0].lCode, RM_PAYLOAD_H264);
  EXPECT_EQ(entries[0].lClockRate, 90000);
  EXPECT_EQ(entries[1].ucPayload, 0);
  EXPECT_EQ(entries[1].lCode, RM_PAYLOAD_G711U);
  EXPECT_EQ(entries[1].lClockRate, 8000);
  EXPECT_EQ(entries[2].lCode, RM_PAYLOAD_NONE);

  RM_AUDIO_INFO_S audio;
  // Filled with a pattern, so the zeros below must come from the call and not from the variable.
  memset(&audio, 0x5A, sizeof audio);
  EXPECT_EQ(ZOKA_RM_GetAudioInfo(s.session, nullptr), uint32_t(RM_ERR_NULL_PARAM));
  ASSERT_EQ(ZOKA_RM_GetAudioInfo(s.session, &audio), 0u);
  EXPECT_EQ(audio.ucObjectType, 0);
  EXPECT_EQ(audio.lBackChannel, 0);

  // The second member is the answer, filled in by the call. It becomes 1 here because of the
  // scramble line added to the stream description.
  RM_FUNC_INFO_S q = {RM_FUNC_SCRAMBLE, 0};
  EXPECT_EQ(ZOKA_RM_IsSupport(s.session, nullptr), uint32_t(RM_ERR_NULL_PARAM));
  EXPECT_EQ(ZOKA_RM_IsSupport(8, &q), uint32_t(RM_ERR_INVALID_SESSION));
  ASSERT_EQ(ZOKA_RM_IsSupport(s.session, &q), 0u);
  EXPECT_EQ(q.lAnswer, 1);
  // An unknown function is not an error: the call succeeds and answers 0. The answer starts at 1
  // to show that it is overwritten.
  RM_FUNC_INFO_S unknown = {7, 1};
  ASSERT_EQ(ZOKA_RM_IsSupport(s.session, &unknown), 0u);
  EXPECT_EQ(unknown.lAnswer, 0);

  uint16_t rtp = 0, rtcp = 0, mport = 0;
  char source[64] = {}, maddr[64] = {};
  EXPECT_EQ(ZOKA_RM_GetPortWithIP(s.session, &rtp, nullptr, source), uint32_t(RM_ERR_NULL_PARAM));
  EXPECT_EQ(ZOKA_RM_GetPortWithIP(s.session, &rtp, &rtcp, nullptr), uint32_t(RM_ERR_NULL_PARAM));
  EXPECT_EQ(ZOKA_RM_GetPortWithIP(8, &rtp, &rtcp, source), uint32_t(RM_ERR_INVALID_SESSION));
  ASSERT_EQ(ZOKA_RM_GetPortWithIP(s.session, &rtp, &rtcp, source), 0u);
  EXPECT_EQ(rtp, 6970);
  EXPECT_EQ(rtcp, 6971);
  EXPECT_STREQ(source, "127.0.0.1");
  EXPECT_EQ(ZOKA_RM_GetMultiPortWithIP(s.session, nullptr, maddr), uint32_t(RM_ERR_NULL_PARAM));
  // Both pointers are valid this time, so the refusal is about the session, which has no multicast
  // port to report.
  EXPECT_EQ(ZOKA_RM_GetMultiPortWithIP(s.session, &mport, maddr), uint32_t(RM_ERR_NO_PORT_INFO));

  int32_t fd = -1;
  EXPECT_EQ(ZOKA_RM_GetSendSocket(s.session, nullptr), uint32_t(RM_ERR_NULL_PARAM));
  EXPECT_EQ(ZOKA_RM_GetSendSocket(8, &fd), uint32_t(RM_ERR_INVALID_SESSION));
  ASSERT_EQ(ZOKA_RM_GetSendSocket(s.session, &fd), 0u);
  EXPECT_GE(fd, 0);
  int64_t t = -1;
  EXPECT_EQ(ZOKA_RM_GetPlayTime(s.session, nullptr), uint32_t(RM_ERR_NULL_PARAM));
  ASSERT_EQ(ZOKA_RM_GetPlayTime(s.session, &t), 0u);
  EXPECT_EQ(t, 0) << "live";
  EXPECT_EQ(ZOKA_RM_SetSignalName("x"), uint32_t(RM_ERR_NOT_SUPPORTED));

  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  // After the stop the queries differ: the socket query succeeds and gives -1, the payload types
  // are refused as closed, and the support query succeeds with the answer 0.
  ASSERT_EQ(ZOKA_RM_GetSendSocket(s.session, &fd), 0u);
  EXPECT_EQ(fd, -1);
  count = 8;
  EXPECT_EQ(ZOKA_RM_GetPayloadType(s.session, &count, entries), uint32_t(RM_ERR_SESSION_CLOSED));
  ASSERT_EQ(ZOKA_RM_IsSupport(s.session, &q), 0u);
  EXPECT_EQ(q.lAnswer, 0) << "closed";
}

TEST_F(RmLibTest, SpareSessionsAreHandedOutRoundRobin) {
  uint32_t a = 99, b = 99;
  EXPECT_EQ(ZOKA_RM_GetSpareSessionNo(nullptr), uint32_t(RM_ERR_NULL_PARAM));
  ASSERT_EQ(ZOKA_RM_GetSpareSessionNo(&a), 0u);
  ASSERT_EQ(ZOKA_RM_GetSpareSessionNo(&b), 0u);
  // The number goes up by one even though the first was never used, and wraps after the last
  // session: 7 is followed by 0.
  EXPECT_EQ(b, (a + 1) % 8);
  // A number handed out is not held back: a start may take it until the caller uses it.
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  std::vector<uint32_t> sessions;
  // Eight starts fill the table. They could not all succeed if the two numbers handed out above
  // were reserved.
  for (int i = 0; i < 8; ++i) {
    Started s = Start(Url(rec));
    ASSERT_EQ(s.rc, 0u);
    sessions.push_back(s.session);
  }
  uint32_t none = 99;
  // With the eight sessions running there is no number left to give, which is an error and not a
  // repeat of one in use.
  EXPECT_EQ(ZOKA_RM_GetSpareSessionNo(&none), uint32_t(RM_ERR_NO_SPARE_SESSION));
  for (uint32_t s : sessions) EXPECT_EQ(ZOKA_RM_StopStream(s), 0u);
}
