// The whole road from a page to a pane, as a user's desktop has it: corvex as a process on an
// X server (Xvfb) with the X11 window system, a stand-in browser window, GStreamer's RTSP server
// with Digest, and a page on a WebSocket from an allowed origin (python3-websockets) that sends
// nothing but page commands.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../peers/bundle_pusher.h"
#include "../peers/rtsp_fake_recorder.h"
#include "../peers/x11_fake_browser.h"
#include "base/common_resources.h"
#include "stream_server.h"
#include "test_util.h"

namespace {

using corvex_test::Eventually;

std::string Env(const char* k) { return std::getenv(k) ? std::getenv(k) : ""; }

// This process's environment.
std::vector<std::string> ThisEnv() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  return env;
}

// A child process whose standard output is read line by line, and whose standard input the
// test may write.
class LineChild {
 public:
  LineChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> cargv, cenv;
    for (auto& a : args) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    for (auto& v : vars) cenv.push_back(&v[0]);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (posix_spawn(&m_pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    m_fdOut = out[0];
    m_fdIn = in[1];
    m_oReader = std::thread([this] { Read(); });
  }
  ~LineChild() {
    CloseInput();
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      Wait(5000);
    }
    if (m_oReader.joinable()) m_oReader.join();
    close(m_fdOut);
  }
  void Send(const std::string& line) {
    std::string text = line + "\n";
    if (m_fdIn >= 0 && write(m_fdIn, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "send";
  }
  void CloseInput() {
    if (m_fdIn >= 0) close(m_fdIn);
    m_fdIn = -1;
  }
  size_t Mark() {
    std::lock_guard<std::mutex> lk(m_oLock);
    return m_vecLines.size();
  }
  // The first line from index `from` on that holds every part, waiting at most ms; "" if none.
  std::string WaitFor(const std::vector<std::string>& parts, int ms, size_t from = 0) {
    std::unique_lock<std::mutex> lk(m_oLock);
    std::string found;
    m_oCv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
      for (size_t i = from; i < m_vecLines.size(); ++i) {
        bool all = true;
        for (const auto& p : parts) all = all && m_vecLines[i].find(p) != std::string::npos;
        if (all) {
          found = m_vecLines[i];
          return true;
        }
      }
      return m_bEof;
    });
    return found;
  }
  // The exit status, or -1 when the child did not end within ms.
  int Wait(int ms) {
    for (int waited = 0; m_pid > 0 && waited <= ms; waited += 10) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  void Read() {
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = read(m_fdOut, buf, sizeof buf);
      std::lock_guard<std::mutex> lk(m_oLock);
      if (n <= 0) {
        m_bEof = true;
        m_oCv.notify_all();
        return;
      }
      pending.append(buf, size_t(n));
      for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1))
        m_vecLines.push_back(pending.substr(0, eol));
      m_oCv.notify_all();
    }
  }
  pid_t m_pid = -1;
  int m_fdOut = -1, m_fdIn = -1;
  std::thread m_oReader;
  std::mutex m_oLock;
  std::condition_variable m_oCv;
  std::vector<std::string> m_vecLines;
  bool m_bEof = false;
};

// The page: requests with their replies, and the events in between.
class Page {
 public:
  Page(int port, const std::string& origin)
      : m_oPeer({"/usr/bin/python3", Env("CORVEX_SOURCE_DIR") + "/tests/peers/ws_page_client.py", std::to_string(port),
                 "relay", origin},
                ThisEnv()) {
    m_bOpen = m_oPeer.WaitFor({"open"}, 10000) == "open";
  }
  ~Page() { cJSON_Delete(m_pLast); }
  bool Open() const { return m_bOpen; }
  // The reply's object (owned by the page until the next request), null when none came.
  cJSON* Run(const std::string& cmd, cJSON* data, int ms = 60000) {
    int seq = ++m_lSeq;
    cJSON* req = cJSON_CreateObject();
    cJSON_AddNumberToObject(req, "seq", seq);
    cJSON_AddStringToObject(req, "cmd", cmd.c_str());
    cJSON_AddItemToObject(req, "data", data);
    char* text = cJSON_PrintUnformatted(req);
    m_oPeer.Send(text);
    cJSON_free(text);
    cJSON_Delete(req);
    std::string reply = m_oPeer.WaitFor({"{\"type\":0,\"seq\":" + std::to_string(seq) + ","}, ms, m_ulFrom);
    cJSON_Delete(m_pLast);
    m_pLast = cJSON_Parse(reply.c_str());
    return m_pLast;
  }
  int Code(const std::string& cmd, cJSON* data) {
    cJSON* reply = Run(cmd, data);
    return reply ? cJSON_GetObjectItem(reply, "code")->valueint : -1;
  }
  double DataNumber(const char* key) const {
    const cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(m_pLast, "data"), key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1;
  }
  // An event whose text holds every part, arriving after the last Skip.
  std::string Event(const std::vector<std::string>& parts, int ms = 15000) {
    std::vector<std::string> all = {"{\"type\":1,"};
    all.insert(all.end(), parts.begin(), parts.end());
    return m_oPeer.WaitFor(all, ms, m_ulFrom);
  }
  void Skip() { m_ulFrom = m_oPeer.Mark(); }
  LineChild& Peer() { return m_oPeer; }

 private:
  LineChild m_oPeer;
  bool m_bOpen = false;
  int m_lSeq = 0;
  size_t m_ulFrom = 0;
  cJSON* m_pLast = nullptr;
};

cJSON* Data(const std::string& uuid, std::initializer_list<std::pair<const char*, double>> numbers,
            std::initializer_list<std::pair<const char*, std::string>> texts = {}) {
  cJSON* d = cJSON_CreateObject();
  if (!uuid.empty()) cJSON_AddStringToObject(d, "uuid", uuid.c_str());
  for (const auto& n : numbers) cJSON_AddNumberToObject(d, n.first, n.second);
  for (const auto& t : texts) cJSON_AddStringToObject(d, t.first, t.second.c_str());
  return d;
}

std::string Base64(const std::string& in) {
  std::string out;
  CommonResources::Base64encode(in.data(), out, in.size());
  return out;
}

using corvex_test::kDigest;
constexpr ZQRECT kBrowser{100, 80, 900, 680};  // on the screen
constexpr int kLeft = 20, kTop = 30, kWidth = 640, kHeight = 480;  // the player window in it
constexpr uint32_t kBackground = 0x202020;

// The test bars' colours across the middle of the pane's upper half, as the screen shows them.
std::set<uint32_t> BarsOnScreen() {
  std::set<uint32_t> colours;
  int y = kBrowser.top + kTop + kHeight / 3;
  for (int k = 0; k < 7; ++k) {
    uint32_t px = x11test::ScreenPixel(kBrowser.left + kLeft + (2 * k + 1) * kWidth / 14, y);
    if (px != kBackground && px != 0x808080) colours.insert(px);
  }
  return colours;
}

class PageOpsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_oXvfb.Start()) << "Xvfb did not start";
    setenv("DISPLAY", m_oXvfb.Name().c_str(), 1);
    m_iCorvex = corvex_test::StartCorvex(m_oHome.Path(), m_oXvfb.Name().c_str(), "", m_ulTmpfsMiB, m_ullFileLimit);
    ASSERT_GT(m_iCorvex, 0);
    // The page port is the first free one of the range: the start-up line names it.
    m_lPort = corvex_test::WaitCorvexPort(m_oHome.Path(), 15000);
    ASSERT_GE(m_lPort, 17000);
  }
  void TearDown() override {
    if (m_iCorvex <= 0) return;
    kill(m_iCorvex, SIGTERM);
    int rc = corvex_test::WaitExit(m_iCorvex, 20000);
    EXPECT_EQ(rc, 0) << "corvex did not end cleanly";
    if (rc != -1) return;
    kill(m_iCorvex, SIGKILL);
    waitpid(m_iCorvex, nullptr, 0);
  }
  // Quenta_Init and a window of lMaxPlays panes over a new stand-in browser window: the uuid
  // (empty when the page's connection did not open or the bridge refused).
  std::string MakeWindow(Page& page, std::unique_ptr<x11test::FakeBrowser>& browser, int32_t lMaxPlays) {
    if (!page.Open()) {
      ADD_FAILURE() << "the page's connection did not open";
      return "";
    }
    cJSON* init = page.Run("Quenta_Init", Data("", {}, {{"strServerIP", "127.0.0.1"}}));
    if (!init || cJSON_GetObjectItem(init, "code")->valueint != 0) return "";
    std::string uuid = cJSON_GetObjectItem(cJSON_GetObjectItem(init, "data"), "uuid")->valuestring;
    x11test::BrowserLook look;
    look.strTitle = "NVR " + uuid + " - Chromium";
    look.stRect = kBrowser;
    browser = std::make_unique<x11test::FakeBrowser>(look);
    cJSON* create = Data(uuid, {{"lLeft", kLeft}, {"lTop", kTop}, {"lWidth", kWidth}, {"lHeight", kHeight},
                                {"lFocusColor", 0x0000FF}, {"lUnfocusColor", 0x404040}, {"lBackground", kBackground},
                                {"lMaxPlays", lMaxPlays}},
                         {{"strClassSpace", "chrome"}, {"strVersion", "120.0.6099.71"}});
    EXPECT_EQ(page.Code("Quenta_CreateDlg", create), 0);
    EXPECT_EQ(page.Code("Quenta_ShowWnd", Data(uuid, {{"lShow", 1}})), 0);
    return uuid;
  }
  static cJSON* OpenData(const std::string& uuid, int32_t lResId, const std::string& url, int32_t lTrans,
                         int32_t lPlayType = 0, int32_t lEnd = 0) {
    return Data(uuid, {{"lResId", lResId}, {"lTransProtl", lTrans}, {"lStartTime", 0}, {"lEndTime", lEnd},
                       {"lPlayType", lPlayType}, {"lSpeed", 9}},
                {{"strUrl", Base64(url)}});
  }

  uint32_t m_ulTmpfsMiB = 0;    // the program's home on a tmpfs of that size
  uint64_t m_ullFileLimit = 0;  // no file of the program larger
  x11test::XvfbServer m_oXvfb;
  corvex_test::TempDir m_oHome{"x11ops"};
  pid_t m_iCorvex = -1;
  int m_lPort = 0;
};

TEST_F(PageOpsX11, APageOpensLiveStreamsInAPaneOverItsBrowserWindowAndClosesThem) {
  Page page(m_lPort, "http://127.0.0.1:3000");
  std::unique_ptr<x11test::FakeBrowser> browser;
  std::string uuid = MakeWindow(page, browser, 1);
  ASSERT_FALSE(uuid.empty());
  EXPECT_TRUE(x11test::WinInfoByName("CorvexPro").bFound);
  // Before a stream the pane shows its background over the browser.
  EXPECT_TRUE(Eventually(
      [&] { return x11test::ScreenPixel(kBrowser.left + kLeft + kWidth / 2, kBrowser.top + kTop + kHeight / 2) == kBackground; },
      5000));

  for (int32_t trans : {1, 0}) {  // RTP interleaved in the RTSP connection, then RTP over UDP
    SCOPED_TRACE("transport " + std::to_string(trans));
    GstRtspServer server(kDigest);
    ASSERT_EQ(page.Code("Quenta_AllocResource", Data(uuid, {{"lResId", 0}, {"lGetLocalPort", 0}})), 0);
    page.Skip();
    ASSERT_EQ(page.Code("Quenta_OpenRtspStream", OpenData(uuid, 0, server.Url("admin:Pa55word@"), trans)), 0);
    // The player's first picture size reaches the page as the pane's event.
    EXPECT_NE(page.Event({"\"uuid\":\"" + uuid + "\"", "\"MsgType\":3", "\"lErrCode\":690",
                          "\"strFilePath\":\"width:320&height:240\""}),
              "");
    // The stream's size and rate, once a second of pictures has been counted.
    EXPECT_TRUE(Eventually(
        [&] {
          page.Run("Quenta_GetVideoInfo", Data(uuid, {{"lResId", 0}, {"lRstLoss", 1}}));
          return page.DataNumber("ulWidth") == 320 && page.DataNumber("ulHeight") == 240 &&
                 page.DataNumber("ulFrameRate") == 25;
        },
        8000))
        << page.DataNumber("ulWidth") << "x" << page.DataNumber("ulHeight") << " at " << page.DataNumber("ulFrameRate");
    // The screen shows the test bars in the pane.
    EXPECT_TRUE(Eventually([&] { return BarsOnScreen().size() >= 5; })) << BarsOnScreen().size();
    EXPECT_EQ(page.Code("Quenta_CloseStream", Data(uuid, {{"lResId", 0}})), 0);
    EXPECT_TRUE(server.WaitLine("TEARDOWN", 5000));
    EXPECT_EQ(page.Code("Quenta_FreeResource", Data(uuid, {{"lResId", 0}})), 0);
    EXPECT_TRUE(Eventually([&] { return BarsOnScreen().empty(); }));
  }

  // The RTSP library's refusals reach the page as their codes, over both transports.
  GstRtspServer server(kDigest);
  ASSERT_EQ(page.Code("Quenta_AllocResource", Data(uuid, {{"lResId", 0}, {"lGetLocalPort", 0}})), 0);
  for (int32_t trans : {1, 0}) {
    EXPECT_EQ(page.Code("Quenta_OpenRtspStream", OpenData(uuid, 0, server.Url("admin:wrong@"), trans)), 705) << trans;
    EXPECT_EQ(page.Code("Quenta_OpenRtspStream", OpenData(uuid, 0, server.Url("admin:Pa55word@", "/none"), trans)),
              10404)
        << trans;
  }
  // A live stream refuses playback control, as the RTSP library says.
  ASSERT_EQ(page.Code("Quenta_OpenRtspStream", OpenData(uuid, 0, server.Url("admin:Pa55word@"), 1)), 0);
  EXPECT_EQ(page.Code("Quenta_PlayBackCtrl", Data(uuid, {{"lResId", 0}, {"lCtrlState", 0}})), 1);
  EXPECT_EQ(page.Code("Quenta_PlaySpeed", Data(uuid, {{"lResId", 0}, {"lSpeed", 10}})), 101);
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(uuid, {{"lResId", 0}})), 0);

  // A recorded clip is paused, resumed and played at its speed.
  corvex_test::TempDir dir("x11clip");
  std::string clip = dir / "clip.mp4";
  ASSERT_TRUE(corvex_test::MakeClip(clip, 10));
  GstRtspServer recorded(corvex_test::ClipServerArgs(clip));
  ASSERT_EQ(page.Code("Quenta_OpenRtspStream", OpenData(uuid, 0, recorded.Url("admin:Pa55word@"), 1, 1, 1704168000)), 0);
  EXPECT_EQ(page.Code("Quenta_PlayBackCtrl", Data(uuid, {{"lResId", 0}, {"lCtrlState", 0}})), 0);
  EXPECT_EQ(page.Code("Quenta_PlayBackCtrl", Data(uuid, {{"lResId", 0}, {"lCtrlState", 1}})), 0);
  EXPECT_EQ(page.Code("Quenta_PlaySpeed", Data(uuid, {{"lResId", 0}, {"lSpeed", 9}})), 0);
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(uuid, {{"lResId", 0}})), 0);
  EXPECT_TRUE(recorded.WaitLine("TEARDOWN", 5000));
  EXPECT_EQ(page.Code("Quenta_FreeResource", Data(uuid, {{"lResId", 0}})), 0);
  EXPECT_EQ(page.Code("Quenta_DestroyDlg", Data(uuid, {})), 0);
  EXPECT_TRUE(Eventually([] { return !x11test::WinInfoByName("CorvexPro").bFound; }));
}

TEST_F(PageOpsX11, APageClosingWhileFourPanesStreamEndsCleanly) {
  // Four sessions at most: the next page can open its four only when these were torn down.
  std::vector<std::string> args = kDigest;
  args.insert(args.end(), {"--max-sessions", "4"});
  GstRtspServer server(args);
  std::unique_ptr<x11test::FakeBrowser> browser;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("page " + std::to_string(round));
    auto page = std::make_unique<Page>(m_lPort, "http://192.168.1.5:8080");
    std::string uuid = MakeWindow(*page, browser, 4);
    ASSERT_FALSE(uuid.empty());
    EXPECT_TRUE(x11test::WinInfoByName("CorvexPro").bFound);
    for (int32_t i = 0; i < 4; ++i) {
      ASSERT_EQ(page->Code("Quenta_AllocResource", Data(uuid, {{"lResId", i}, {"lGetLocalPort", 0}})), 0);
      ASSERT_EQ(page->Code("Quenta_OpenRtspStream", OpenData(uuid, i, server.Url("admin:Pa55word@"), i % 2)), 0) << i;
    }
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_NE(page->Event({"\"MsgType\":3", "\"ResID\":" + std::to_string(i) + ",", "\"lErrCode\":690"}), "") << i;
    // The page goes without a word: the program tears its window and sessions down.
    auto start = std::chrono::steady_clock::now();
    page.reset();
    EXPECT_TRUE(Eventually([] { return !x11test::WinInfoByName("CorvexPro").bFound; }, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(server.WaitLine("TEARDOWN", 5000));
    browser.reset();
  }
}

// The X server goes away (the user logs out) under a player window: corvex tears its page's
// window down, closes the page and ends by itself with its log line; a SIGTERM that comes at
// the same moment ends it too, and neither hangs.
class LosingTheXServer : public PageOpsX11, public ::testing::WithParamInterface<bool> {};

TEST_P(LosingTheXServer, EndsCorvexWithoutAHang) {
  bool term = GetParam();
  Page page(m_lPort, "http://127.0.0.1:3000");
  std::unique_ptr<x11test::FakeBrowser> browser;
  std::string uuid = MakeWindow(page, browser, 4);
  ASSERT_FALSE(uuid.empty());
  ASSERT_TRUE(x11test::WinInfoByName("CorvexPro").bFound);
  // The browser's own connection dies with the server and closing it then would end this test
  // in Xlib, so it is kept, reachable, for the rest of the run.
  static auto* lost = new std::vector<std::unique_ptr<x11test::FakeBrowser>>;
  lost->push_back(std::move(browser));
  auto start = std::chrono::steady_clock::now();
  m_oXvfb.Kill();
  if (term) kill(m_iCorvex, SIGTERM);
  int rc = corvex_test::WaitExit(m_iCorvex, 8000);
  EXPECT_EQ(rc, 0) << "corvex did not end";
  if (rc != -1) m_iCorvex = -1;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(page.Peer().WaitFor({"closed"}, 5000), "closed");
  std::string log = corvex_test::ReadBytes(m_oHome / "Corvex_NVR/log/Corvex.log");
  if (!term) {
    EXPECT_NE(log.find("The X Display Is Lost, Exit program."), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(AloneOrWithSigterm, LosingTheXServer, ::testing::Values(false, true));

// A picture-push pane (transport 2) on the scripted recorder: the recorder answers the
// KORVANE1/TCP SETUP and pushes a bundle of three pictures that ffmpeg made to the SETUP's client
// port, while its reply to PLAY is still to come (before the pane has its session).
class PicturePushX11 : public PageOpsX11 {
 protected:
  // The page, its window of one pane over a stand-in browser window, and the pictures.
  void SetUp() override {
    PageOpsX11::SetUp();
    if (HasFatalFailure()) return;
    m_pPage = std::make_unique<Page>(m_lPort, "http://127.0.0.1:3000");
    m_strUuid = MakeWindow(*m_pPage, m_pBrowser, 1);
    ASSERT_FALSE(m_strUuid.empty());
    m_oPushed = MakePictures();
    ASSERT_EQ(m_oPushed.vecJpegs.size(), 3u);
  }
  void TearDown() override {
    m_pPage.reset();
    m_pBrowser.reset();
    PageOpsX11::TearDown();
  }
  struct Pushed {
    std::string strXml = "<Vehicle><Plate>\xE4\xBA\xAC" "A12345</Plate></Vehicle>";
    std::vector<std::string> vecJpegs;
    std::string Bundle() const { return BundlePusher::Bundle(strXml, vecJpegs); }
  };
  // Three JPEGs of different sizes, 320x240 first.
  Pushed MakePictures() {
    Pushed p;
    corvex_test::TempDir dir("jpegs");
    for (const char* size : {"320x240", "160x120", "64x48"}) {
      std::string out = dir / (std::string(size) + ".jpg");
      EXPECT_EQ(corvex_test::RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=" + std::string(size) +
                                        " -frames:v 1 -y '" + out + "'"),
                0);
      p.vecJpegs.push_back(corvex_test::ReadBytes(out));
    }
    return p;
  }
  // The page opens pane 0 on the recorder over transport 2.
  void OpenPicturePush(Page& page, const std::string& uuid, RtspFakeRecorder& rec) {
    ASSERT_EQ(page.Code("Quenta_AllocResource", Data(uuid, {{"lResId", 0}, {"lGetLocalPort", 0}})), 0);
    page.Skip();
    std::string url = "rtsp://admin:Pa55word@127.0.0.1:" + std::to_string(rec.Port()) + "/picture";
    ASSERT_EQ(page.Code("Quenta_OpenRtspStream", OpenData(uuid, 0, url, 2)), 0);
  }
  // The answers of a recorder; a bundle given goes out before the reply to PLAY, which then
  // waits for fnBeforePlayReply.
  static std::function<void(RtspFakeRecorder::Conn&, const RtspFakeRecorder::Request&)> Recorder(
      BundlePusher& pusher, const std::string& strBundle, const std::function<bool()>& fnBeforePlayReply) {
    static const std::string kJpegSdp =
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=NVR\r\nt=0 0\r\n"
        "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:trackID=1\r\n";
    return [&pusher, strBundle, fnBeforePlayReply](RtspFakeRecorder::Conn& c, const RtspFakeRecorder::Request& r) {
      if (r.strMethod == "PLAY" && !strBundle.empty()) {
        EXPECT_TRUE(pusher.Connect(g_usSetupPort.load()));
        EXPECT_TRUE(pusher.Send(strBundle));
        EXPECT_TRUE(fnBeforePlayReply());
      }
      if (r.strMethod == "SETUP") g_usSetupPort = BundlePusher::ClientPort(r.Header("Transport"));
      RtspFakeRecorder::Standard(c, r, kJpegSdp);
    };
  }
  static std::atomic<uint16_t> g_usSetupPort;
  std::unique_ptr<Page> m_pPage;
  std::unique_ptr<x11test::FakeBrowser> m_pBrowser;
  std::string m_strUuid;
  Pushed m_oPushed;
  // The first event of the type after the last Skip, parsed (null when none came).
  static cJSON* EventOf(Page& page, int lType, int ms = 15000) {
    return cJSON_Parse(page.Event({"\"MsgType\":" + std::to_string(lType) + ","}, ms).c_str());
  }
};
std::atomic<uint16_t> PicturePushX11::g_usSetupPort{0};

std::vector<std::string> SplitPaths(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (!text.empty() && from <= text.size()) {
    size_t at = text.find(';', from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

const char* InfoText(cJSON* event, const char* key) {
  cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(event, "msg"), "info"), key);
  return cJSON_IsString(v) ? v->valuestring : nullptr;
}

TEST_F(PicturePushX11, APaneSavesTheBundleThatCameBeforeItsSession) {
  Page& page = *m_pPage;
  const std::string& uuid = m_strUuid;
  Pushed& pushed = m_oPushed;
  BundlePusher pusher;
  std::string log = m_oHome / "Corvex_NVR/log/Corvex.log";
  RtspFakeRecorder rec(Recorder(pusher, pushed.Bundle(), [&] {
    return Eventually([&] { return corvex_test::ReadBytes(log).find("Bundle Kept Until A Pane Has The Session.") !=
                                   std::string::npos; },
                      10000);
  }));
  OpenPicturePush(page, uuid, rec);
  cJSON* saved = EventOf(page, 115);
  ASSERT_NE(saved, nullptr) << "no event 115";
  EXPECT_STREQ(InfoText(saved, "strXml"), pushed.strXml.c_str());
  std::vector<std::string> paths = SplitPaths(InfoText(saved, "strPathInfo") ? InfoText(saved, "strPathInfo") : "");
  cJSON_Delete(saved);
  ASSERT_EQ(paths.size(), 3u);
  std::regex name("^" + m_oHome.Path() + R"(/Corvex_NVR/JPEG/127\.0\.0\.1/20[0-9]{6}/D0_[0-9]{9}_([0-2])\.jpg$)");
  for (size_t i = 0; i < paths.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(paths[i], m, name)) << paths[i];
    EXPECT_EQ(m[1].str(), std::to_string(i));
    EXPECT_TRUE(corvex_test::ReadBytes(paths[i]) == pushed.vecJpegs[i]) << paths[i];
    EXPECT_EQ(corvex_test::RunCommand("djpeg -outfile /dev/null '" + paths[i] + "'"), 0) << paths[i];
  }
  // The pane shows the first picture.
  EXPECT_TRUE(Eventually(
      [&] {
        page.Run("Quenta_GetVideoInfo", Data(uuid, {{"lResId", 0}, {"lRstLoss", 0}}));
        return page.DataNumber("ulWidth") == 320 && page.DataNumber("ulHeight") == 240;
      },
      8000))
      << page.DataNumber("ulWidth") << "x" << page.DataNumber("ulHeight");
  // A defaultpath longer than 220 bytes: event 14, then event 115 without paths.
  std::string longBase = m_oHome / (std::string(221 - m_oHome.Path().size() - 1, 'p') + "/");
  ASSERT_EQ(page.Code("Quenta_JsonToConfig", Data("", {}, {{"defaultpath", longBase}})), 0);
  page.Skip();
  ASSERT_TRUE(pusher.Send(pushed.Bundle()));
  EXPECT_NE(page.Event({"\"MsgType\":14,", "\"lErrCode\":686"}), "");
  saved = EventOf(page, 115);
  ASSERT_NE(saved, nullptr) << "no event 115";
  EXPECT_STREQ(InfoText(saved, "strPathInfo"), "");
  cJSON_Delete(saved);
  EXPECT_FALSE(std::filesystem::exists(longBase));
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(uuid, {{"lResId", 0}})), 0);
  EXPECT_TRUE(rec.WaitForMethod("TEARDOWN", 1, 5000));
}

class PicturePushTmpfsX11 : public PicturePushX11 {
 protected:
  PicturePushTmpfsX11() { m_ulTmpfsMiB = 99; }
};

// With 99 MiB free under defaultpath the page gets event 13, then event 115 without paths,
// and nothing is written.
TEST_F(PicturePushTmpfsX11, ANearlyFullDiskSavesNothingAndSaysSo) {
  Page& page = *m_pPage;
  const std::string& uuid = m_strUuid;
  cJSON* free = Data(uuid, {}, {{"strFilePath", m_oHome / "Corvex_NVR/JPEG/not/made/yet"}});
  ASSERT_EQ(page.Code("Quenta_GetDiskFreeSpce", free), 0);
  EXPECT_GE(page.DataNumber("lDiskFreeSpace"), 90);
  EXPECT_LT(page.DataNumber("lDiskFreeSpace"), 100);
  Pushed& pushed = m_oPushed;
  BundlePusher pusher;
  RtspFakeRecorder rec(Recorder(pusher, "", [] { return true; }));
  OpenPicturePush(page, uuid, rec);
  ASSERT_TRUE(pusher.Connect(g_usSetupPort.load()));
  ASSERT_TRUE(pusher.Send(pushed.Bundle()));
  EXPECT_NE(page.Event({"\"MsgType\":13,", "\"lErrCode\":671"}), "");
  cJSON* saved = EventOf(page, 115);
  ASSERT_NE(saved, nullptr) << "no event 115";
  EXPECT_STREQ(InfoText(saved, "strPathInfo"), "");
  cJSON_Delete(saved);
  auto find = [&](const char* pattern) {
    return ShellOutput("nsenter -t " + std::to_string(m_iCorvex) + " -m find '" + m_oHome.Path() + "' -name '" +
                       pattern + "'");
  };
  EXPECT_NE(find("CorvexCfg.xml"), "");  // the program's own view of its home
  EXPECT_EQ(find("*.jpg"), "");
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(uuid, {{"lResId", 0}})), 0);
}

}  // namespace

namespace {

class PicturePushFileLimitX11 : public PicturePushX11 {
 protected:
  PicturePushFileLimitX11() { m_ullFileLimit = 8u << 20; }
};

// A picture whose write fails (its file would pass the size limit) is removed and left out of
// event 115; the bundle's other pictures are saved.
TEST_F(PicturePushFileLimitX11, AFailedWriteEndsOnlyThatPicture) {
  Page& page = *m_pPage;
  const std::string& uuid = m_strUuid;
  Pushed& pushed = m_oPushed;
  pushed.vecJpegs[1] = std::string(9u << 20, 'x');
  BundlePusher pusher;
  RtspFakeRecorder rec(Recorder(pusher, "", [] { return true; }));
  OpenPicturePush(page, uuid, rec);
  ASSERT_TRUE(pusher.Connect(g_usSetupPort.load()));
  ASSERT_TRUE(pusher.Send(pushed.Bundle()));
  cJSON* saved = EventOf(page, 115, 30000);
  ASSERT_NE(saved, nullptr) << "no event 115";
  std::vector<std::string> paths = SplitPaths(InfoText(saved, "strPathInfo") ? InfoText(saved, "strPathInfo") : "");
  cJSON_Delete(saved);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_TRUE(paths[0].size() > 6 && paths[0].compare(paths[0].size() - 6, 6, "_0.jpg") == 0) << paths[0];
  EXPECT_TRUE(paths[1].size() > 6 && paths[1].compare(paths[1].size() - 6, 6, "_2.jpg") == 0) << paths[1];
  EXPECT_TRUE(corvex_test::ReadBytes(paths[0]) == pushed.vecJpegs[0]);
  EXPECT_TRUE(corvex_test::ReadBytes(paths[1]) == pushed.vecJpegs[2]);
  std::string missing = paths[0].substr(0, paths[0].size() - 6) + "_1.jpg";
  EXPECT_FALSE(std::filesystem::exists(missing)) << missing;
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(uuid, {{"lResId", 0}})), 0);
}

}  // namespace

// ---- sound ----

namespace {

// The samples of the file from byte `from` on, block by block, without blocks of silence.
std::vector<int16_t> SoundSince(const std::string& file, size_t from, size_t block, size_t* end) {
  std::string bytes = corvex_test::ReadBytes(file);
  std::vector<int16_t> pcm;
  *end = from;
  for (size_t at = from; at + block <= bytes.size(); at += block, *end = at) {
    std::vector<int16_t> b(block / 2);
    std::memcpy(b.data(), bytes.data() + at, block);
    if (std::any_of(b.begin(), b.end(), [](int16_t v) { return v != 0; })) pcm.insert(pcm.end(), b.begin(), b.end());
  }
  return pcm;
}

double Rms(const std::vector<int16_t>& pcm) {
  double sum = 0;
  for (int16_t v : pcm) sum += double(v) * v;
  return pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size()));
}

}  // namespace

// The user's "default" is ALSA's file plugin, which writes what plays to a file of the home.
class PageSoundX11 : public PageOpsX11 {
 protected:
  void SetUp() override {
    std::ofstream(m_oHome / ".asoundrc") << "pcm.!default {\n  type file\n  slave.pcm null\n  file \"" << Out()
                                         << "\"\n  format raw\n}\n";
    PageOpsX11::SetUp();
  }
  std::string Out() { return m_oHome / "out.raw"; }
  // A second of the stream's sound played from the file's end on (blocks of 2,560 bytes: the
  // suppressor's batches of 160 ms at 8 kHz), and where the file was then.
  std::vector<int16_t> PlaySecond(size_t* at) {
    size_t from = corvex_test::ReadBytes(Out()).size() / kBlock * kBlock, end = from;
    std::vector<int16_t> pcm;
    Eventually([&] { return (pcm = SoundSince(Out(), from, kBlock, &end)).size() >= 8000; }, 10000);
    *at = end;
    return pcm;
  }
  static constexpr size_t kBlock = 2560;
};

TEST_F(PageSoundX11, APageTurnsTheSoundOfAStreamUpDownAndOff) {
  Page page(m_lPort, "http://127.0.0.1:3000");
  std::unique_ptr<x11test::FakeBrowser> browser;
  std::string uuid = MakeWindow(page, browser, 1);
  ASSERT_FALSE(uuid.empty());
  GstRtspServer server(kDigest);  // H.264 and a PCMU tone
  ASSERT_EQ(page.Code("Quenta_AllocResource", Data(uuid, {{"lResId", 0}, {"lGetLocalPort", 0}})), 0);
  ASSERT_EQ(page.Code("Quenta_OpenRtspStream", OpenData(uuid, 0, server.Url("admin:Pa55word@"), 1)), 0);
  ASSERT_EQ(page.Code("Quenta_OpenSound", Data(uuid, {{"lResId", 0}})), 0);
  ASSERT_EQ(page.Code("Quenta_SetVolume", Data(uuid, {{"lResId", 0}, {"lVolume", 255}})), 0);
  // The suppressor that opening the sound switches on still adapts to the tone: 128 is
  // measured between two seconds at 255, and compared with their mean.
  size_t at = 0;
  PlaySecond(&at);
  double before = Rms(PlaySecond(&at));
  ASSERT_GT(before, 100.0);
  ASSERT_EQ(page.Code("Quenta_SetVolume", Data(uuid, {{"lResId", 0}, {"lVolume", 128}})), 0);
  PlaySecond(&at);  // what was queued at 255
  double half = Rms(PlaySecond(&at));
  ASSERT_EQ(page.Code("Quenta_SetVolume", Data(uuid, {{"lResId", 0}, {"lVolume", 255}})), 0);
  PlaySecond(&at);
  double after = Rms(PlaySecond(&at));
  EXPECT_NEAR(20 * std::log10(half / std::sqrt(before * after)), -6.0, 0.3) << before << " " << half << " " << after;
  ASSERT_EQ(page.Code("Quenta_SetVolume", Data(uuid, {{"lResId", 0}, {"lVolume", 128}})), 0);
  // The volume is the sound player's, which takes the new one with the next frame.
  EXPECT_TRUE(Eventually(
      [&] {
        page.Run("Quenta_GetVolume", Data(uuid, {{"lResId", 0}}));
        return page.DataNumber("lVolume") == 128;
      },
      5000));

  ASSERT_EQ(page.Code("Quenta_SetQuietStatus", Data(uuid, {{"lResId", 0}, {"lStatus", 1}})), 0);
  page.Run("Quenta_GetQuietStatus", Data(uuid, {{"lResId", 0}}));
  EXPECT_EQ(page.DataNumber("lStatus"), 1);
  // Once the sound player has taken the mute, a second of what plays is silence.
  EXPECT_TRUE(Eventually(
      [&] {
        page.Run("Quenta_GetVolume", Data(uuid, {{"lResId", 0}}));
        return page.DataNumber("lVolume") == 0;
      },
      5000));
  size_t muted = corvex_test::ReadBytes(Out()).size() / kBlock * kBlock, end = muted;
  // A second of the live stream, muted: however little of it a busy machine plays, none of it
  // may be heard (the wait cannot make the check fail, only see less).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(SoundSince(Out(), muted, kBlock, &end).empty());
  ASSERT_EQ(page.Code("Quenta_SetQuietStatus", Data(uuid, {{"lResId", 0}, {"lStatus", 0}})), 0);
  EXPECT_GT(Rms(PlaySecond(&at)), 0.0);
  ASSERT_EQ(page.Code("Quenta_CloseSound", Data(uuid, {{"lResId", 0}})), 0);

  // The file plugin has no volume control: the microphone commands say so with the player's 266.
  EXPECT_EQ(page.Code("Quenta_SetMicVolume", Data(uuid, {{"lResId", 0}, {"lVolume", 128}})), 266);
  EXPECT_EQ(page.Code("Quenta_GetMicVolume", Data(uuid, {{"lResId", 0}})), 266);
  EXPECT_EQ(page.Code("Quenta_SetMicStatus", Data(uuid, {{"lResId", 0}, {"lQuiet", 1}})), 266);
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(uuid, {{"lResId", 0}})), 0);
}
