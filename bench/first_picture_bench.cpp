// The first-picture benchmark. GStreamer's RTSP server (tests/peers/gst_rtsp_server.py) serves
// a live H.264 stream with PCMU audio behind Digest, a key frame every second (25 frames). In
// each round four clients open it over TCP, one after the other in an order that rotates from
// round to round:
//   - the libraries as Corvex drives them: a player port opened for fed data, ZOKA_RM_StartStreamV2
//     whose media callback feeds the port once the start has returned the session, the SDP's
//     payloads handed to the port, then ZQPlayer_StartPlay into an off-screen pane;
//   - gst-launch-1.0 rtspsrc latency=0 ! decodebin ! fakesink num-buffers=1;
//   - ffmpeg -frames:v 1 -f null -, by default and with its low-delay options.
// Every client reaches the server through a relay that notes when the client's connection
// arrives and when the server's first key frame has passed to it, so each figure runs from that
// connection to the client's first picture and leaves out the client's own start-up (printed
// beside it). The peers' first decoded picture is the line their verbose output prints for it.
// The program prints the medians, their ratios to GStreamer's, and where our time goes.
//
//   first_picture_bench [--runs 9] [--size 1280x720]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/test_ports.h"
#include "interleaved.h"
#include "../tests/zqrm/zqrm_gst_server.h"
#include "ZQPlayer.h"
#include "ZQRM_Module.h"
#include "platform/winsys.h"

namespace {

constexpr int64_t kRunTimeoutUs = 10'000'000;
constexpr int kRelayPollMs = 20;
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "Pa55word";

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Options {
  uint32_t runs = 9;
  std::string size = "1280x720";
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--runs") {
      o->runs = uint32_t(std::stoul(value));
    } else if (key == "--size" && value.find('x') != std::string::npos) {
      o->size = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && o->runs > 0;
}

// What the relay learns from the first connection through it: when the server answered PLAY,
// and when the last RTP packet of its first H.264 key frame (payload type 96) had passed.
struct ConnectionTimes {
  std::deque<std::string> aUnanswered;  // methods of the requests sent, oldest first
  bool bInKey = false;
  std::atomic<int64_t> llPlayAnsweredUs{0};
  std::atomic<int64_t> llKeyFrameUs{0};
};

// Cuts one direction of an RTSP connection into messages and interleaved frames.
class RtspScan {
 public:
  RtspScan(ConnectionTimes* pstTimes, bool bFromServer) : m_pstTimes(pstTimes), m_bFromServer(bFromServer) {}
  void Add(const uint8_t* p, size_t n) {
    if (Done()) return;
    m_strPending.append(reinterpret_cast<const char*>(p), n);
    size_t at = 0;
    while (!Done()) {
      size_t skip = std::min(m_ulSkip, m_strPending.size() - at);
      at += skip;
      m_ulSkip -= skip;
      if (m_ulSkip > 0 || !Next(at)) break;
    }
    m_strPending.erase(0, at);
  }

 private:
  bool Done() const { return (m_bFromServer ? m_pstTimes->llKeyFrameUs : m_pstTimes->llPlayAnsweredUs).load() != 0; }
  // One frame or message at `at`: false when it is not all there yet.
  bool Next(size_t& at) {
    const auto* b = reinterpret_cast<const uint8_t*>(m_strPending.data()) + at;
    size_t left = m_strPending.size() - at;
    INTERLEAVED_HEAD_S head;
    if (left >= INTERLEAVED_HEAD_LEN && Interleaved_ReadHead(b, &head)) {
      if (left < INTERLEAVED_HEAD_LEN + head.usLen) return false;
      if (m_bFromServer) Packet(b + INTERLEAVED_HEAD_LEN, head.usLen);
      at += INTERLEAVED_HEAD_LEN + head.usLen;
      return true;
    }
    size_t end = m_strPending.find("\r\n\r\n", at);
    if (end == std::string::npos) return false;
    std::string headers = m_strPending.substr(at, end - at);
    Message(headers);
    for (char& c : headers) c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t cl = headers.find("content-length:");
    m_ulSkip = cl == std::string::npos ? 0 : std::strtoul(headers.c_str() + cl + 15, nullptr, 10);
    at = end + 4;
    return true;
  }
  // Requests are answered in turn, one at a time.
  void Message(const std::string& headers) {
    std::deque<std::string>& sent = m_pstTimes->aUnanswered;
    if (!m_bFromServer) {
      sent.push_back(headers.substr(0, headers.find(' ')));
    } else if (headers.compare(0, 5, "RTSP/") == 0 && !sent.empty()) {
      if (sent.front() == "PLAY") m_pstTimes->llPlayAnsweredUs.store(NowUs());
      sent.pop_front();
    }
  }
  void Packet(const uint8_t* r, size_t n) {
    if (n < 12 || (r[1] & 0x7f) != 96) return;
    size_t head = 12 + 4 * size_t(r[0] & 0x0f);
    if (r[0] & 0x10) head += n >= head + 4 ? 4 + 4 * size_t(r[head + 2] << 8 | r[head + 3]) : n;
    if (n < head + 2) return;
    int nal = r[head] & 0x1f;
    if (nal == 28) nal = r[head + 1] & 0x1f;  // a fragment: the type of the fragmented unit
    if (nal == 5) m_pstTimes->bInKey = true;
    if (m_pstTimes->bInKey && (r[1] & 0x80)) m_pstTimes->llKeyFrameUs.store(NowUs());
  }

  ConnectionTimes* m_pstTimes;
  bool m_bFromServer;
  std::string m_strPending;
  size_t m_ulSkip = 0;  // bytes of a frame or message body still to pass
};

// Passes bytes both ways between each client connection and the server, and notes when the
// first client connection arrived.
class Relay {
 public:
  explicit Relay(uint16_t usServerPort) : m_usServerPort(usServerPort) {
    m_iListen = zqtest::ListenLoopback(4, &m_usPort);
    m_oThread = std::thread([this] { Run(); });
  }
  ~Relay() {
    m_bRun = false;
    m_oThread.join();
    for (int fd : m_aiOpen) close(fd);
    if (m_iListen >= 0) close(m_iListen);
  }
  uint16_t Port() const { return m_usPort; }
  int64_t ConnectedUs() const { return m_llConnectedUs.load(); }
  // When the server answered the first client's PLAY, and when it had passed the last packet of
  // its first key frame to it; 0 not yet.
  int64_t PlayAnsweredUs() const { return m_stTimes.llPlayAnsweredUs.load(); }
  int64_t KeyFrameUs() const { return m_stTimes.llKeyFrameUs.load(); }

 private:
  void Run() {
    std::vector<pollfd> fds;
    while (m_bRun) {
      fds.assign(1, pollfd{m_iListen, POLLIN, 0});
      for (int fd : m_aiOpen) fds.push_back(pollfd{fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), kRelayPollMs) <= 0) continue;
      if (fds[0].revents) Accept();
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents) Forward(i - 1);
      }
      m_aiOpen.erase(std::remove(m_aiOpen.begin(), m_aiOpen.end(), -1), m_aiOpen.end());
    }
  }
  void Accept() {
    int client = accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    int64_t expected = 0;
    m_llConnectedUs.compare_exchange_strong(expected, NowUs());
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(m_usServerPort);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(client);
      if (server >= 0) close(server);
      return;
    }
    m_aiOpen.push_back(client);
    m_aiOpen.push_back(server);
  }
  // Open descriptors come in pairs (client, server): index i forwards to its partner.
  void Forward(size_t i) {
    size_t peer = i ^ 1;
    if (m_aiOpen[i] < 0 || m_aiOpen[peer] < 0) return;
    uint8_t buf[65536];
    ssize_t n = read(m_aiOpen[i], buf, sizeof buf);
    bool ok = n > 0;
    if (ok && i < 2) (i == 0 ? m_oFromClient : m_oFromServer).Add(buf, size_t(n));
    for (ssize_t sent = 0; ok && sent < n;) {
      ssize_t w = send(m_aiOpen[peer], buf + sent, size_t(n - sent), MSG_NOSIGNAL);
      ok = w > 0;
      sent += ok ? w : 0;
    }
    if (ok) return;
    close(m_aiOpen[i]);
    close(m_aiOpen[peer]);
    m_aiOpen[i] = m_aiOpen[peer] = -1;
  }

  uint16_t m_usServerPort;
  uint16_t m_usPort = 0;
  int m_iListen = -1;
  std::vector<int> m_aiOpen;  // touched by the relay thread only, then by the destructor
  std::atomic<bool> m_bRun{true};
  std::atomic<int64_t> m_llConnectedUs{0};
  ConnectionTimes m_stTimes;
  RtspScan m_oFromClient{&m_stTimes, false};
  RtspScan m_oFromServer{&m_stTimes, true};
  std::thread m_oThread;
};

// One client's run: microseconds from the start of the run; -1 when it did not happen.
struct Sample {
  int64_t llConnect = -1;
  int64_t llPlayAnswered = -1;  // the server's answer to PLAY had passed the relay
  int64_t llKeyFrame = -1;      // the first key frame had passed the relay to the client
  int64_t llPicture = -1;   // first decoded picture (ours: first picture shown in the pane)
  int64_t llDecoded = -1;   // ours: first picture decoded
  int64_t llStarted = -1;   // ours: ZOKA_RM_StartStreamV2 returned (PLAY accepted)
  int64_t llMedia = -1;     // ours: first media packet from the RTSP library
  int64_t llFed = -1;       // ours: first media packet fed to the player port
  int64_t llExit = -1;      // peers: the process ended
};

void TakeRelayTimes(const Relay& relay, int64_t llT0, Sample* s) {
  if (relay.ConnectedUs() > 0) s->llConnect = relay.ConnectedUs() - llT0;
  if (relay.PlayAnsweredUs() > 0) s->llPlayAnswered = relay.PlayAnsweredUs() - llT0;
  if (relay.KeyFrameUs() > 0) s->llKeyFrame = relay.KeyFrameUs() - llT0;
}

// ---- Peers: whole processes; the first picture is the line their verbose output gives for it.

Sample RunPeer(const std::string& cmd, const std::string& marker, uint16_t usServerPort) {
  Relay relay(usServerPort);
  std::string line = cmd;
  for (size_t at; (at = line.find("RELAYPORT")) != std::string::npos;)
    line.replace(at, 9, std::to_string(relay.Port()));
  int fds[2];
  Sample s;
  if (pipe2(fds, O_CLOEXEC) != 0) return s;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  const char* args[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  pid_t pid = -1;
  int64_t t0 = NowUs();
  int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(args), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return s;
  }
  std::string pending;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    int64_t left = t0 + kRunTimeoutUs - NowUs();
    if (left <= 0 || poll(&p, 1, int(left / 1000) + 1) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    if (s.llPicture < 0 && pending.find(marker) != std::string::npos) s.llPicture = NowUs() - t0;
    // Only the unfinished last line is kept for the search.
    size_t eol = pending.rfind('\n');
    if (eol != std::string::npos) pending.erase(0, eol + 1);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  s.llExit = NowUs() - t0;
  TakeRelayTimes(relay, t0, &s);
  return s;
}

// ---- Ours: the RTSP library feeding a player port, in this process.

// The run in progress, as the callbacks of both libraries see it.
struct OurRun {
  std::mutex oLock;
  std::condition_variable oShown;
  int64_t llT0 = 0;
  uint32_t ulPort = 0;
  int64_t llSession = -1;  // the session whose media feeds the port, once the start returned
  int64_t llMedia = -1, llFed = -1, llDecoded = -1, llShown = -1;
  bool bPictureComing = false;  // the render thread is about to draw a decoded picture
};
OurRun g_stRun;

void Mark(int64_t& field) {
  if (field < 0) field = NowUs() - g_stRun.llT0;
}

// As Corvex's media callback: the session's pane is known once the start has returned.
void OnMedia(uint32_t ulSession, const uint8_t* pucData, int32_t lLen) {
  std::lock_guard<std::mutex> lk(g_stRun.oLock);
  Mark(g_stRun.llMedia);
  if (g_stRun.llSession != int64_t(ulSession)) return;
  Mark(g_stRun.llFed);
  ZQPlayer_InputMediaData(g_stRun.ulPort, pucData, uint32_t(lLen));
}

// The decode thread's line for the port's first decoded picture.
void OnPlayerLog(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char* pszText) {
  if (!std::strstr(pszText, "FirstFrame Finish")) return;
  std::lock_guard<std::mutex> lk(g_stRun.oLock);
  Mark(g_stRun.llDecoded);
}

// In callback mode 1 the render thread hands each decoded picture (never the grey start
// picture) here just before it draws it, and then calls the draw callback.
void OnPictureToShow(uint32_t, void*, uintptr_t, uint32_t) {
  std::lock_guard<std::mutex> lk(g_stRun.oLock);
  g_stRun.bPictureComing = true;
}

void OnDrawn(ZQHWND, ZQHDC, uintptr_t, PLAYER_DRAW_INFO_S*) {
  std::lock_guard<std::mutex> lk(g_stRun.oLock);
  if (!g_stRun.bPictureComing || g_stRun.llShown >= 0) return;
  Mark(g_stRun.llShown);
  g_stRun.oShown.notify_all();
}

void OnRmState(uint32_t, uint32_t) {}
void OnRmLog(int32_t, const char*, int32_t, const char*, ...) {}

PLAYER_PAYLOAD_INFO_S PayloadOf(const RM_PAYLOAD_TYPE_S& e) {
  uint32_t kind = e.lCode == RM_PAYLOAD_H264 ? 0 : 1;
  uint32_t encode = e.lCode == RM_PAYLOAD_H264 ? PLAYER_ENCODE_H264 : PLAYER_ENCODE_G711U;
  return PLAYER_PAYLOAD_INFO_S{e.ucPayload, kind, encode, uint32_t(e.lClockRate)};
}

// The SDP's payloads go to the port, as the pane does once the start has returned.
void HandPayloads(uint32_t ulSession, uint32_t ulPort) {
  RM_PAYLOAD_TYPE_S entries[2] = {};
  uint32_t count = 2;
  if (ZOKA_RM_GetPayloadType(ulSession, &count, entries) != 0) return;
  PLAYER_PAYLOAD_INFO_S payloads[2] = {};
  for (uint32_t i = 0; i < count && i < 2; ++i) payloads[i] = PayloadOf(entries[i]);
  ZQPlayer_SetPayloadType(ulPort, count, payloads);
}

Sample RunOurs(uint16_t usServerPort, ZQHWND wnd) {
  Relay relay(usServerPort);
  std::string url = std::string("rtsp://") + kUser + ":" + kPassword + "@127.0.0.1:" +
                    std::to_string(relay.Port()) + "/test";
  uint32_t port = 0;
  Sample s;
  if (!ZQPlayer_AllocPort(&port)) return s;
  ZQPlayer_SetVideoCallBackMode(port, 1);
  ZQPlayer_SetDecodeVideoMediaDataCB(port, &OnPictureToShow, 1, 0);
  {
    std::lock_guard<std::mutex> lk(g_stRun.oLock);
    g_stRun.llT0 = NowUs();
    g_stRun.ulPort = port;
    g_stRun.llSession = -1;
    g_stRun.llMedia = g_stRun.llFed = g_stRun.llDecoded = g_stRun.llShown = -1;
    g_stRun.bPictureComing = false;
  }
  // The pane's open-stream command, then its start-play command.
  uint32_t session = 0;
  char sessionId[64] = {};
  bool opened = ZQPlayer_SetPacketBuffer(port, 3000, 0) && ZQPlayer_OpenInputStream(port, 0, 0, 0);
  if (opened && ZOKA_RM_StartStreamV2(-1, url.c_str(), RM_STREAM_RTP_TCP, "", 0, 0, RM_KEEPALIVE_OPTIONS,
                                      RM_SCALE_1, 0, 0, nullptr, nullptr, RM_FLOW_DESCRIBE, &session,
                                      sessionId) == 0) {
    {
      std::lock_guard<std::mutex> lk(g_stRun.oLock);
      s.llStarted = NowUs() - g_stRun.llT0;
      g_stRun.llSession = session;
    }
    HandPayloads(session, port);
    ZQPlayer_SetPictureFluency(port, 1);
    ZQPlayer_StartPlay(port, wnd);
    ZQPlayer_SetDrawMediaDataCBEx(port, &OnDrawn, 0);
    std::unique_lock<std::mutex> lk(g_stRun.oLock);
    g_stRun.oShown.wait_until(lk, std::chrono::steady_clock::now() + std::chrono::microseconds(kRunTimeoutUs),
                              [] { return g_stRun.llShown >= 0; });
    s.llMedia = g_stRun.llMedia;
    s.llFed = g_stRun.llFed;
    s.llDecoded = g_stRun.llDecoded;
    s.llPicture = g_stRun.llShown;
    g_stRun.llSession = -1;
  }
  ZQPlayer_StopPlay(port, wnd);
  if (s.llStarted >= 0) ZOKA_RM_StopStream(session);
  ZQPlayer_CloseInputStream(port);
  ZQPlayer_FreePort(port);
  TakeRelayTimes(relay, g_stRun.llT0, &s);
  return s;
}

// ---- Figures

double MedianMs(std::vector<int64_t> v) {
  v.erase(std::remove(v.begin(), v.end(), -1), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  int64_t m = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return double(m) / 1000.0;
}

// Microseconds between two moments of each sample; -1 where either is missing.
std::vector<int64_t> Between(const std::vector<Sample>& samples, int64_t Sample::*from, int64_t Sample::*to) {
  std::vector<int64_t> out;
  for (const Sample& s : samples) out.push_back(s.*from >= 0 && s.*to >= 0 ? s.*to - s.*from : -1);
  return out;
}

std::vector<int64_t> Field(const std::vector<Sample>& samples, int64_t Sample::*moment) {
  std::vector<int64_t> out;
  for (const Sample& s : samples) out.push_back(s.*moment);
  return out;
}

std::vector<int64_t> SinceConnect(const std::vector<Sample>& samples, int64_t Sample::*moment) {
  return Between(samples, &Sample::llConnect, moment);
}

size_t Failures(const std::vector<Sample>& samples) {
  return size_t(std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.llPicture < 0; }));
}

struct Client {
  const char* pcName;
  const char* pcIncludes;  // what the figure covers, for the table's notes
  std::string strCmd;      // empty: ours
  std::string strMarker;
  std::vector<Sample> aSamples;
};

void PrintMs(double ms) {
  if (ms < 0)
    std::printf(" %9s", "-");
  else
    std::printf(" %9.1f", ms);
}

void PrintTable(const std::vector<Client>& clients, uint32_t runs) {
  double gst = MedianMs(SinceConnect(clients[1].aSamples, &Sample::llPicture));
  std::printf("\n%-34s %8s %6s %9s %9s %9s %9s %9s %s\n", "client (medians, ms)", "picture", "ratio", "PLAY ok",
              "key frame", "after key", "start-up", "process", "failed");
  for (const Client& c : clients) {
    double pic = MedianMs(SinceConnect(c.aSamples, &Sample::llPicture));
    std::printf("%-34s %8.1f %6.2f", c.pcName, pic, gst > 0 && pic > 0 ? pic / gst : 0.0);
    PrintMs(MedianMs(SinceConnect(c.aSamples, &Sample::llPlayAnswered)));
    PrintMs(MedianMs(SinceConnect(c.aSamples, &Sample::llKeyFrame)));
    PrintMs(MedianMs(Between(c.aSamples, &Sample::llKeyFrame, &Sample::llPicture)));
    PrintMs(MedianMs(Field(c.aSamples, &Sample::llConnect)));
    PrintMs(c.strCmd.empty() ? -1 : MedianMs(Field(c.aSamples, &Sample::llExit)));
    std::printf(" %zu/%u\n", Failures(c.aSamples), runs);
  }
  std::printf("\nAll from the client's TCP connection reaching the server. picture: to the client's first\n"
              "picture; ratio: to GStreamer's; PLAY ok: until the server's answer to PLAY had passed to the\n"
              "client; key frame: until the server's first key frame had; after key: from then to the\n"
              "picture. start-up: from the start of the run (the spawn for the peers) to the connection;\n"
              "process: from the spawn to the peer's exit (start-up, RTSP, picture, teardown, exit).\n"
              "What each client's picture is:\n");
  for (const Client& c : clients) std::printf("  %s: %s\n", c.pcName, c.pcIncludes);
  const std::vector<Sample>& ours = clients[0].aSamples;
  const struct {
    const char* pcStep;
    int64_t Sample::*pMoment;
  } kSteps[] = {{"the server's answer to PLAY passed to us", &Sample::llPlayAnswered},
                {"PLAY accepted, the start returned", &Sample::llStarted},
                {"first media packet from the RTSP library", &Sample::llMedia},
                {"first media packet fed to the port", &Sample::llFed},
                {"first key frame passed to us", &Sample::llKeyFrame},
                {"first picture decoded", &Sample::llDecoded},
                {"first picture shown", &Sample::llPicture}};
  std::printf("\nWhere our time goes (medians, ms after the connection):\n");
  for (const auto& step : kSteps)
    std::printf("  %-42s %8.1f\n", step.pcStep, MedianMs(SinceConnect(ours, step.pMoment)));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: %s [--runs 9] [--size 1280x720]\n", argv[0]);
    return 2;
  }
  GstRtspServer server({"--auth", "digest", "--user", kUser, "--password", kPassword, "--size", o.size});
  uint16_t serverPort = server.Port();
  if (serverPort == 0) {
    std::fprintf(stderr, "GStreamer's RTSP server did not start\n");
    return 1;
  }
  if (!plat::WsInit(plat::WsBackend::kOffscreen) || ZQPlayer_Init() != 1 ||
      ZOKA_RM_Init(16, &OnRmState, &OnMedia, nullptr, &OnRmLog) != 0) {
    std::fprintf(stderr, "the libraries did not start\n");
    return 1;
  }
  ZQPlayer_SetLogLevel(4);
  ZQPlayer_SetWriteLogCB(&OnPlayerLog);
  plat::WsCreate create;
  create.stRect = {0, 0, 640, 360};
  create.ulStyle = plat::kWsVisible;
  ZQHWND wnd = plat::WsCreateWindow(create);

  std::string url = std::string("rtsp://") + kUser + ":" + kPassword + "@127.0.0.1:RELAYPORT/test";
  std::string ffmpeg = "exec ffmpeg -hide_banner -nostdin -debug_ts -rtsp_transport tcp ";
  std::string ffmpegOut = " -i " + url + " -map 0:v -frames:v 1 -f null -";
  std::vector<Client> clients = {
      {"ZQRM + ZQPlayer (shown in a pane)",
       "StartStreamV2 (DESCRIBE, SETUP x2, PLAY), feeding, decoding and drawing into the pane", "", "", {}},
      {"gst-launch rtspsrc latency=0",
       "first decoded buffer at fakesink (its -v line), decodebin's avdec_h264",
       "exec gst-launch-1.0 -v rtspsrc location=" + url +
           " protocols=tcp latency=0 ! decodebin ! fakesink num-buffers=1 silent=false",
       "last-message = chain", {}},
      {"ffmpeg (default)", "first decoded video frame (its -debug_ts decoder line)", ffmpeg + ffmpegOut,
       "decoder -> ist_index:0 type:video", {}},
      {"ffmpeg (low delay)", "as ffmpeg, with -fflags nobuffer -flags low_delay -probesize 32 -analyzeduration 0",
       ffmpeg + "-fflags nobuffer -flags low_delay -probesize 32 -analyzeduration 0" + ffmpegOut,
       "decoder -> ist_index:0 type:video", {}},
  };
  std::printf("GStreamer's RTSP server on loopback: live %s H.264 (x264 ultrafast, zerolatency, a key frame\n"
              "every 25 frames = 1 s) with PCMU audio, Digest, RTP interleaved over TCP; %u rounds, the\n"
              "clients' order rotating each round.\n",
              o.size.c_str(), o.runs);
  std::fflush(stdout);
  for (uint32_t round = 0; round < o.runs; ++round) {
    for (size_t k = 0; k < clients.size(); ++k) {
      Client& c = clients[(round + k) % clients.size()];
      c.aSamples.push_back(c.strCmd.empty() ? RunOurs(serverPort, wnd)
                                            : RunPeer(c.strCmd, c.strMarker, serverPort));
    }
    std::printf(".");
    std::fflush(stdout);
  }
  PrintTable(clients, o.runs);
  plat::WsDestroyWindow(wnd);
  ZOKA_RM_Cleanup();
  ZQPlayer_Cleanup();
  return 0;
}
