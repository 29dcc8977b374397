// Helpers of the tests that run sessions against the scripted recorder of tests/peers.
#pragma once
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "rtsp_fake_recorder.h"
#include "ywr_rm.h"
#include "zqrm_fixture.h"

namespace rmtest {

using Rec = RtspFakeRecorder;

inline std::string Url(const Rec& rec, const std::string& cred = "admin:s3cr3t!@") {
  return "rtsp://" + cred + "127.0.0.1:" + std::to_string(rec.Port()) + "/live";
}

inline std::string Base(const Rec& rec) {
  return "rtsp://127.0.0.1:" + std::to_string(rec.Port()) + "/live";
}

struct Started {
  uint32_t rc = 0;
  uint32_t session = 99;
  char id[64] = {};
};

inline Started Start(const std::string& url, uint32_t type = RM_STREAM_RTP_TCP,
                     uint32_t flow = RM_FLOW_DESCRIBE, uint32_t keepAlive = RM_KEEPALIVE_OPTIONS,
                     int32_t session = -1, int64_t start = 0, int64_t end = 0) {
  Started s;
  s.rc = ZOKA_RM_StartStreamV2(session, url.c_str(), type, "", 53000, 0, keepAlive, RM_SCALE_1,
                               start, end, nullptr, nullptr, flow, &s.session, s.id);
  return s;
}

// The answers of a recorder that sends RTP over UDP: SETUP gives the session and a transport
// naming the source (127.0.0.1) and the server ports 6970-6971, the rest as Standard with sdp.
inline Rec::Handler UdpSetupReplies(const std::string& session, const std::string& sdp) {
  return [session, sdp](Rec::Conn& c, const Rec::Request& r) {
    if (r.strMethod == "SETUP")
      c.Reply(r, 200, "Session: " + session + "\r\nTransport: RTP/AVP;unicast;client_port=53000-53001;"
                      "source=127.0.0.1;server_port=6970-6971\r\n");
    else
      Rec::Standard(c, r, sdp);
  };
}

inline RM_SESSION_INFO_S Snapshot(uint32_t session) {
  RM_SESSION_S* p = RM_GetSession(session);
  plat::LockGuard lock(p->oLock);
  return p->stInfo;
}

// A blocking call on another thread and its result.
struct Background {
  std::future<uint32_t> result;
  std::thread thread;
  template <typename Fn>
  explicit Background(Fn fn) {
    std::packaged_task<uint32_t()> task(fn);
    result = task.get_future();
    thread = std::thread(std::move(task));
  }
  ~Background() {
    if (thread.joinable()) EndsWithin(0);
  }
  // Ready within ms; otherwise the engine's clock runs past every wait so that the thread
  // ends, and false.
  bool EndsWithin(int ms) {
    bool ready = result.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    if (!ready) RmClock::Advance(120);
    thread.join();
    return ready;
  }
};

inline int32_t StateOf(uint32_t session) { return RM_GetSession(session)->stLink.lState.load(); }

}  // namespace rmtest
