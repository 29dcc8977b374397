// The corvex program on a real X server (Xvfb with openbox): a page that lighttpd serves to a
// headed Chromium asks for a player window over its video box, and the window shows there,
// inside Chromium's own window; the page plays a live stream from GStreamer's RTSP server in a
// pane and closes it, hides and shows the window and cuts a hole into it; Chromium closing under
// it leaves the program serving. Without a usable display the create command fails at once and
// the log says why.
#include <gtest/gtest.h>  // before Xlib, whose None macro clashes with gtest
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "../peers/x11_fake_browser.h"
#include "../test_ports.h"
#include "stream_server.h"
#include "test_util.h"

using namespace corvex_test;
using x11test::Child;
using x11test::WinInfo;

namespace {


std::string Env(const char* k) { return std::getenv(k) ? std::getenv(k) : ""; }

// What the page wrote into its title, read from Chromium's top-level window.
struct PageTitle {
  unsigned long ulWindow = 0;  // Chromium's window that carries the title
  std::string strText;         // the title without " - Chromium"
  std::string strUuid;
  int lInit = -1, lCreate = -1, lShow = -1;
  int lLeft = 0, lTop = 0, lWidth = 0, lHeight = 0;
  // The commands' replies are in, or the page gave up ("refused ...", "websocket error",
  // "init=<code>").
  bool Finished() const {
    return lShow >= 0 || strText.rfind("refused", 0) == 0 || strText.rfind("websocket", 0) == 0 ||
           strText.rfind("init=", 0) == 0;
  }
};

PageTitle ReadPageTitle();

// What the page reported for its step n ("<code>" or "<code>[<values>]"), or "" when it did
// not report it within 10 s.
std::string StepReply(int n) {
  std::string key = " step" + std::to_string(n) + "=", reply;
  Eventually([&] {
    std::string text = ReadPageTitle().strText;
    size_t at = text.find(key);
    if (at == std::string::npos) return false;
    at += key.size();
    reply = text.substr(at, text.find(' ', at) - at);
    return true;
  }, 10000);
  return reply;
}

// The reply code of the page's step n, or -1 when the page did not report it.
int StepCode(int n) {
  std::string reply = StepReply(n);
  return reply.empty() ? -1 : std::atoi(reply.c_str());
}

PageTitle ReadPageTitle() {
  PageTitle page;
  static const std::regex line(R"re(^\s*(0x[0-9a-f]+) "Player (.*) - Chromium": )re");
  std::string tree = ShellOutput("xwininfo -root -tree 2>/dev/null");
  size_t pos = 0;
  while (pos < tree.size()) {
    size_t end = tree.find('\n', pos);
    std::string text = tree.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? tree.size() : end + 1;
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    page.ulWindow = std::stoul(m[1].str(), nullptr, 16);
    page.strText = m[2].str();
    char uuid[17] = {};
    sscanf(page.strText.c_str(), "%16s init=%d create=%d show=%d rect=%d,%d,%d,%d", uuid, &page.lInit,
           &page.lCreate, &page.lShow, &page.lLeft, &page.lTop, &page.lWidth, &page.lHeight);
    page.strUuid = uuid;
    break;
  }
  return page;
}

// Pixels of the PNG's rectangle as 0xRRGGBB, row by row.
std::vector<uint32_t> PngPixels(const std::string& strPng, int lX, int lY, int lWidth, int lHeight) {
  char geometry[64];
  snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", lWidth, lHeight, lX, lY);
  std::string raw = ShellOutput("convert '" + strPng + "' -crop " + geometry + " +repage -depth 8 rgb:-");
  std::vector<uint32_t> pixels;
  if (raw.size() != size_t(lWidth) * size_t(lHeight) * 3) return pixels;
  for (size_t i = 0; i < raw.size(); i += 3)
    pixels.push_back(uint32_t(uint8_t(raw[i])) << 16 | uint32_t(uint8_t(raw[i + 1])) << 8 | uint8_t(raw[i + 2]));
  return pixels;
}

constexpr uint32_t kPageBlue = 0x336699;  // the page's background
constexpr uint32_t kBoxMagenta = 0xFF00FF;  // the page's video box, which the player must hide
constexpr uint32_t kBlack = 0x000000;     // the panes' own borders
constexpr uint32_t kFocus = 0xFFFF00;     // lFocusColor 0x00FFFF as RGB: pane 0's frame
constexpr uint32_t kUnfocus = 0x00FFFF;   // lUnfocusColor 0xFFFF00 as RGB: the other frames
constexpr uint32_t kPaneBk = 0x202020;    // lBackground
// The upper bars of GStreamer's test picture from left to right, as the screen shows them.
constexpr uint32_t kBars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};

// A rectangle {left, top, right, bottom} of the player window cut out of its shape.
struct Hole {
  int lLeft, lTop, lRight, lBottom;
  bool Holds(int x, int y) const { return x >= lLeft && x < lRight && y >= lTop && y < lBottom; }
};

// What the screenshot shows around and inside the player window at (x, y, w, h) on the screen,
// laid out 2 x 2 with four panes and with the hole (if any) cut out: "" when it is all as it
// should be, else the first misfits.
std::string CheckShot(const std::string& strPng, int x, int y, int w, int h, const Hole* pHole = nullptr) {
  // One pixel around the window too: the page's box must end where the window ends.
  std::vector<uint32_t> px = PngPixels(strPng, x - 1, y - 1, w + 2, h + 2);
  if (px.empty()) return "cannot read " + strPng;
  auto at = [&](int dx, int dy) { return px[size_t(dy + 1) * size_t(w + 2) + size_t(dx + 1)]; };
  std::string misfits;
  int lCount = 0;
  auto inHole = [&](int dx, int dy) { return pHole && pHole->Holds(dx, dy); };
  auto want = [&](int dx, int dy, uint32_t colour, const char* what) {
    if (at(dx, dy) == colour) return;
    if (++lCount <= 8) {
      char text[128];
      snprintf(text, sizeof text, "(%d,%d) %s: %06X, want %06X; ", dx, dy, what, at(dx, dy), colour);
      misfits += text;
    }
  };
  for (int dy = -1; dy <= h; ++dy) {
    for (int dx = -1; dx <= w; ++dx) {
      bool ring = dx == -1 || dy == -1 || dx == w || dy == h;
      if (ring) {
        want(dx, dy, kPageBlue, "page beside the window");
      } else if (inHole(dx, dy)) {
        want(dx, dy, kBoxMagenta, "the page's box through the hole");
      } else if (at(dx, dy) == kBoxMagenta) {
        want(dx, dy, kBlack, "the page's box shows through");
      }
    }
  }
  // Each pane's border: the window's edges and the seams between the panes.
  for (int dx = 0; dx < w; ++dx) {
    for (int dy : {0, h / 2 - 1, h / 2, h - 1})
      if (!inHole(dx, dy)) want(dx, dy, kBlack, "pane border (row)");
  }
  for (int dy = 0; dy < h; ++dy) {
    for (int dx : {0, w / 2 - 1, w / 2, w - 1})
      if (!inHole(dx, dy)) want(dx, dy, kBlack, "pane border (column)");
  }
  want(1, h / 4, kFocus, "frame of the selected pane");
  want(w / 2 + 1, h / 4, kUnfocus, "frame of pane 1");
  want(w / 4, h / 2 + 1, kUnfocus, "frame of pane 2");
  want(w - 2, 3 * h / 4, kUnfocus, "frame of pane 3");
  want(w / 4, h / 4, kPaneBk, "inside pane 0");
  want(3 * w / 4, 3 * h / 4, kPaneBk, "inside pane 3");
  return misfits;
}

// The screenshot shows the page's box whole where the player window was: "" or the misfits.
std::string CheckUncovered(const std::string& strPng, int x, int y, int w, int h) {
  std::vector<uint32_t> px = PngPixels(strPng, x, y, w, h);
  if (px.empty()) return "cannot read " + strPng;
  for (size_t i = 0; i < px.size(); ++i) {
    if (px[i] != kBoxMagenta) {
      char text[96];
      snprintf(text, sizeof text, "(%d,%d) is %06X, not the page's box", int(i) % w, int(i) / w, px[i]);
      return text;
    }
  }
  return "";
}

// Takes screenshots into png until the check passes (at most 10 s): "" or the last misfits.
template <class F>
std::string ShotUntil(const std::string& strPng, F&& fnCheck) {
  std::string misfits;
  Eventually([&] {
    ShellOutput("import -window root '" + strPng + "'");
    misfits = fnCheck(strPng);
    return misfits.empty();
  }, 10000);
  return misfits;
}

// Pane 0 of the player window at (x, y) with w x h shows the test picture's upper bars (and
// not the pane's background), and pane 3 its background still: "" or the misfits.
std::string CheckBars(const std::string& strPng, int x, int y, int w, int h) {
  int lPaneW = w / 2, lPaneH = h / 2;
  std::vector<uint32_t> px = PngPixels(strPng, x, y, w, h);
  if (px.empty()) return "cannot read " + strPng;
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift : {16, 8, 0})
      if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 40) return false;
    return true;
  };
  std::string misfits;
  int row = lPaneH / 3;
  for (int k = 0; k < 7; ++k) {
    int col = (2 * k + 1) * lPaneW / 14;
    uint32_t got = px[size_t(row) * size_t(w) + size_t(col)];
    if (near(got, kBars[k])) continue;
    char text[96];
    snprintf(text, sizeof text, "bar %d at (%d,%d): %06X, want about %06X; ", k, col, row, got, kBars[k]);
    misfits += text;
  }
  uint32_t other = px[size_t(3 * h / 4) * size_t(w) + size_t(3 * w / 4)];
  if (other != kPaneBk) misfits += "pane 3 does not show its background; ";
  return misfits;
}

// corvex as a child process: ended with SIGTERM by Stop, and killed when a test gives up early.
class CorvexProcess {
 public:
  // Started, with the page port its start-up line names (0 when it did not start).
  CorvexProcess(const std::string& strHome, const char* pszDisplay)
      : m_iPid(StartCorvex(strHome, pszDisplay)), m_lPort(m_iPid > 0 ? WaitCorvexPort(strHome, 10000) : 0) {}
  ~CorvexProcess() {
    if (m_iPid <= 0) return;
    kill(m_iPid, SIGKILL);
    waitpid(m_iPid, nullptr, 0);
  }
  CorvexProcess(const CorvexProcess&) = delete;
  CorvexProcess& operator=(const CorvexProcess&) = delete;
  bool Running() { return m_iPid > 0 && Ended(0) == -1; }
  int Port() const { return m_lPort; }
  // SIGTERM: the exit status, or -1 when it did not end within 15 s.
  int Stop() {
    if (m_iPid > 0) kill(m_iPid, SIGTERM);
    return Ended(15000);
  }
  // The exit status, or -1 when it did not end within the time.
  int Ended(int lMs) {
    int rc = WaitExit(m_iPid, lMs);
    if (rc != -1) m_iPid = -1;
    return rc;
  }

 private:
  pid_t m_iPid;
  int m_lPort;
};

std::string PageClient(int lPort, const std::string& strScenario) {
  return "/usr/bin/python3 " + Env("CORVEX_SOURCE_DIR") + "/tests/peers/ws_page_client.py " +
         std::to_string(lPort) + " " + strScenario;
}

// lighttpd serving the test page from a folder of its own on a free loopback port.
class PageServer {
 public:
  PageServer() : m_oDir("www") {
    uint16_t usPort = 0;
    int fd = zqtest::ListenLoopback(16, &usPort);
    m_lPort = usPort;
    WriteBytes(m_oDir / "page.html", ReadBytes(Env("CORVEX_SOURCE_DIR") + "/tests/peers/corvex_page.html"));
    WriteBytes(m_oDir / "lighttpd.conf",
               "server.document-root = \"" + m_oDir.Path() + "\"\n"
               "server.bind = \"127.0.0.1\"\n"
               "server.port = " + std::to_string(m_lPort) + "\n"
               "server.systemd-socket-activation = \"enable\"\n"
               "server.errorlog = \"" + m_oDir.Path() + "/error.log\"\n"
               "mimetype.assign = (\".html\" => \"text/html\")\n"
               // Each new step.json is served at once, not after the stat cache's second.
               "server.stat-cache-engine = \"disable\"\n");
    // lighttpd is handed the socket already listening, as fd 3 (socket activation): a port
    // chosen and let go again could be taken by another program before lighttpd binds it.
    if (fd < 0 || fcntl(fd, F_SETFD, 0) != 0) {
      m_lPort = 0;
    } else {
      std::string strTake = "exec 3<&" + std::to_string(fd) + "; LISTEN_PID=$$ LISTEN_FDS=1 exec lighttpd -D -f \"$0\"";
      m_pServer = std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", strTake, m_oDir / "lighttpd.conf"}, fd);
    }
    if (fd >= 0) close(fd);
  }
  bool Up() const { return m_lPort != 0 && WaitPortOpen(m_lPort, 5000); }
  // Has the shown page send the command as its step n (steps count up from 1 per page); the
  // page's title then carries the reply code.
  // strMore: further members of the step ("base64", "keys").
  void Step(int n, const std::string& strCmd, const std::string& strData, const std::string& strMore = "") const {
    WriteBytes(m_oDir / "step.tmp", "{\"n\": " + std::to_string(n) + ", \"cmd\": \"" + strCmd + "\", \"data\": " +
                                        strData + (strMore.empty() ? "" : ", " + strMore) + "}");
    std::rename((m_oDir / "step.tmp").c_str(), (m_oDir / "step.json").c_str());
  }
  void ClearSteps() const { std::remove((m_oDir / "step.json").c_str()); }
  // The page of corvex on its page port, telling it the browser version given (empty: the
  // browser's own).
  std::string Url(int lCorvexPort, const std::string& strVersion) const {
    return "http://127.0.0.1:" + std::to_string(m_lPort) + "/page.html?port=" + std::to_string(lCorvexPort) +
           (strVersion.empty() ? "" : "&version=" + strVersion);
  }

 private:
  TempDir m_oDir;
  int m_lPort = 0;
  std::unique_ptr<Child> m_pServer;
};

// A headed Chromium with a profile of its own in the folder, showing the page.
std::unique_ptr<Child> StartChromium(const TempDir& profile, const std::string& strUrl) {
  std::vector<std::string> argv{"chromium", "--no-first-run", "--disable-background-networking",
                                "--disable-component-update", "--disable-sync", "--disable-gpu",
                                "--no-default-browser-check", "--user-data-dir=" + profile.Path(),
                                "--window-position=60,40", "--window-size=900,700"};
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back(strUrl);
  return std::make_unique<Child>(argv);
}

// The page plays GStreamer's live stream (Digest) in pane 0 of the player window at (x, y) with
// w x h, over lTrans (1: RTP in the RTSP connection, 0: RTP over UDP), then closes it and frees
// the pane. The screenshot with the picture goes to png; *pStep counts the page's steps.
void PlayLiveStream(const PageServer& web, int* pStep, int32_t lTrans, int x, int y, int w, int h,
                    const std::string& strPng) {
  GstRtspServer server(corvex_test::kDigest);
  ASSERT_NE(server.Port(), 0) << "the RTSP server did not start";
  web.Step(++*pStep, "Quenta_AllocResource", R"({"lResId": 0, "lGetLocalPort": 0})");
  ASSERT_EQ(StepCode(*pStep), 0);
  web.Step(++*pStep, "Quenta_OpenRtspStream",
           R"({"lResId": 0, "lTransProtl": )" + std::to_string(lTrans) +
               R"(, "lStartTime": 0, "lEndTime": 0, "lPlayType": 0, "lSpeed": 9, "strUrl": ")" +
               server.Url("admin:Pa55word@") + "\"}",
           R"("base64": ["strUrl"])");
  ASSERT_EQ(StepCode(*pStep), 0);
  // The player's first picture size reaches the page as the pane's event.
  EXPECT_TRUE(Eventually([] { return ReadPageTitle().strText.find(" ev3=690:width:320&height:240") != std::string::npos; },
                         15000))
      << ReadPageTitle().strText;
  // The stream's size and rate, once a second of pictures has been counted.
  std::string info;
  EXPECT_TRUE(Eventually([&] {
    web.Step(++*pStep, "Quenta_GetVideoInfo", R"({"lResId": 0, "lRstLoss": 1})",
             R"("keys": ["ulWidth", "ulHeight", "ulFrameRate"])");
    info = StepReply(*pStep);
    return info == "0[320,240,25]";
  }, 15000)) << info;
  EXPECT_EQ(ShotUntil(strPng, [&](const std::string& png) { return CheckBars(png, x, y, w, h); }), "");
  // The page records the stream: the file's final name comes back as event 3 with 503, and
  // ffprobe reads its video.
  TempDir rec("rec");
  const std::string file = rec / "cam.mp4";
  web.Step(++*pStep, "Quenta_StartRecord", R"({"lResId": 0, "lMediaFileFormat": 0, "strFilePath": ")" + file + "\"}");
  ASSERT_EQ(StepCode(*pStep), 0);
  // The writer puts its header on the disk at the stream's first key frame.
  EXPECT_TRUE(Eventually([&] { return ReadBytes(rec / "cam.temp").size() > 0; }));
  web.Step(++*pStep, "Quenta_StopRecord", R"({"lResId": 0})");
  EXPECT_EQ(StepCode(*pStep), 0);
  EXPECT_TRUE(Eventually([&] { return ReadPageTitle().strText.find(" ev3=503:" + file) != std::string::npos; },
                         10000))
      << ReadPageTitle().strText;
  EXPECT_EQ(RunCommand("/usr/bin/ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 " +
                       file + " | grep -qx h264"),
            0);
  web.Step(++*pStep, "Quenta_CloseStream", R"({"lResId": 0})");
  EXPECT_EQ(StepCode(*pStep), 0);
  EXPECT_TRUE(server.WaitLine("TEARDOWN", 10000)) << "the session was not torn down";
  web.Step(++*pStep, "Quenta_FreeResource", R"({"lResId": 0})");
  EXPECT_EQ(StepCode(*pStep), 0);
}

// Chromium opens the page; its player window must show inside Chromium's window over the
// page's box (the screenshot goes to png). Then Chromium closes under the shown window: the
// window goes with it and corvex keeps serving. The page's uuid in *uuid.
void ShowPageInChromium(CorvexProcess& corvex, const PageServer& web, const std::string& strVersion, int32_t lTrans,
                        const std::string& strPng, std::string* uuid) {
  TempDir profile("chromium");
  auto chromium = StartChromium(profile, web.Url(corvex.Port(), strVersion));

  // The page's replies, through its title.
  PageTitle page;
  ASSERT_TRUE(Eventually([&] { return (page = ReadPageTitle()).Finished(); }, 40000))
      << "the page did not finish its commands; its title: " << page.strText;
  EXPECT_EQ(page.lInit, 0) << page.strText;
  EXPECT_EQ(page.lCreate, 0) << page.strText;
  EXPECT_EQ(page.lShow, 0) << page.strText;
  ASSERT_EQ(page.strUuid.size(), 16u) << page.strText;
  *uuid = page.strUuid;
  EXPECT_EQ(page.strText.find("resize="), std::string::npos) << page.strText;  // no failed move
  ASSERT_EQ(page.lWidth, 480);
  ASSERT_EQ(page.lHeight, 270);

  // The player window is a child of Chromium's top-level window, at the page's rectangle of it.
  WinInfo browser, player;
  bool placed = Eventually([&] {
    page = ReadPageTitle();  // the page moves its box when the browser's bars change
    browser = x11test::WinInfoById(page.ulWindow);
    player = x11test::WinInfoByName("CorvexPro");
    return player.bFound && player.ulParent == page.ulWindow && player.lX == browser.lX + page.lLeft &&
           player.lY == browser.lY + page.lTop && player.strMapState == "IsViewable";
  }, 10000);
  EXPECT_TRUE(placed) << "player at " << player.lX << "," << player.lY << " in 0x" << std::hex << player.ulParent
                      << std::dec << "; browser 0x" << std::hex << page.ulWindow << std::dec << " at " << browser.lX
                      << "," << browser.lY << "; page rectangle " << page.lLeft << "," << page.lTop;
  EXPECT_EQ(player.lWidth, page.lWidth);
  EXPECT_EQ(player.lHeight, page.lHeight);
  EXPECT_TRUE(player.bOverrideRedirect);
  EXPECT_EQ(player.oChildren.size(), 4u);  // the panes

  // The screenshot: the player window and its panes' borders cover the page's box exactly.
  int x = player.lX, y = player.lY, w = player.lWidth, h = player.lHeight;
  auto shown = [&](const std::string& png) { return CheckShot(png, x, y, w, h); };
  EXPECT_EQ(ShotUntil(strPng, shown), "");

  // A live stream in pane 0, closed again: the pane shows its background once more.
  TempDir shots("shots");
  std::string scratch = shots / "screen.png";
  int step = 0;
  PlayLiveStream(web, &step, lTrans, x, y, w, h, strPng.substr(0, strPng.size() - 4) + "_stream.png");
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(ShotUntil(scratch, shown), "") << "the closed pane does not show its background";

  // The page hides the window and shows it again, at the same place.
  web.Step(++step, "Quenta_ShowWnd", R"({"lShow": 0})");
  EXPECT_EQ(StepCode(step), 0);
  EXPECT_EQ(ShotUntil(scratch, [&](const std::string& png) { return CheckUncovered(png, x, y, w, h); }), "")
      << "the hidden window still shows";
  web.Step(++step, "Quenta_ShowWnd", R"({"lShow": 1})");
  EXPECT_EQ(StepCode(step), 0);
  EXPECT_EQ(ShotUntil(scratch, shown), "") << "the window did not come back in its place";
  EXPECT_EQ(x11test::WinInfoByName("CorvexPro").ulParent, page.ulWindow);

  // The page draws over the video: it gives the window's shape, then cuts a hole where its own
  // element lies, and the page shows through it.
  web.Step(++step, "Quenta_SetWndRgn", R"({"lLeft": 0, "lTop": 0, "lWidth": 480, "lHeight": 270})");
  EXPECT_EQ(StepCode(step), 0);
  web.Step(++step, "Quenta_ClippingPartWnd", R"({"lClip": 1, "lLeft": 200, "lTop": 100, "lWidth": 80, "lHeight": 70})");
  EXPECT_EQ(StepCode(step), 0);
  Hole hole{200, 100, 280, 170};
  std::string holePng = strPng.substr(0, strPng.size() - 4) + "_hole.png";
  EXPECT_EQ(ShotUntil(holePng, [&](const std::string& png) { return CheckShot(png, x, y, w, h, &hole); }), "");
  web.ClearSteps();

  chromium.reset();
  EXPECT_TRUE(Eventually([] { return ShellOutput("xwininfo -root -tree 2>/dev/null").find("\"CorvexPro\"") == std::string::npos; },
                         10000))
      << "the player window outlived the browser's window";
  EXPECT_TRUE(corvex.Running()) << "corvex ended with the browser";
  EXPECT_EQ(RunCommand(PageClient(corvex.Port(), "nobrowser")), 0) << "corvex does not answer after the browser closed";
}

}  // namespace

TEST(CorvexX11, AChromiumPageGetsItsPlayerWindowOverItsVideoBox) {
  x11test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
  setenv("DISPLAY", xvfb.Name().c_str(), 1);
  std::unique_ptr<Child> wm;
  ASSERT_TRUE(x11test::StartOpenbox(&wm)) << "openbox did not start";
  TempDir home("x11");
  CorvexProcess corvex(home.Path(), xvfb.Name().c_str());
  ASSERT_NE(corvex.Port(), 0) << "corvex did not start: " << ReadBytes(home / "corvex.out");
  PageServer web;
  ASSERT_TRUE(web.Up()) << "lighttpd did not start";
  struct Case {
    std::string strVersion;
    int32_t lTrans;  // of the live stream
    std::string strPng;
  } cases[] = {
      // The browser's own version (139 and later): the window is shown by moving it. The stream
      // comes in the RTSP connection.
      {"", 1, "corvex_x11_chromium.png"},
      // An older one: the window is re-parented and mapped. The stream comes over UDP.
      {"120.0.6099.0", 0, "corvex_x11_chromium_120.png"},
  };
  std::vector<std::string> uuids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strVersion.empty() ? "own version" : c.strVersion);
    std::string uuid;
    ShowPageInChromium(corvex, web, c.strVersion, c.lTrans, Env("CORVEX_BINARY_DIR") + "/" + c.strPng, &uuid);
    if (HasFatalFailure()) return;
    uuids.push_back(uuid);
  }
  EXPECT_EQ(corvex.Stop(), 0);
  std::string log = ReadBytes(home / "Corvex_NVR/log/Corvex.log");
  for (const std::string& uuid : uuids)
    EXPECT_NE(log.find("Call Quenta_Init Success, UUID: " + uuid), std::string::npos);
  EXPECT_EQ(log.find("No X Display"), std::string::npos);
}

namespace {

// A headed Chromium page on its own Xvfb under openbox, talking to corvex, with live SMPTE bars
// (GStreamer's videotestsrc, 320 x 240, Digest) playing in pane 0 over the RTSP connection.
struct PlayingPage {
  x11test::XvfbServer oXvfb;
  std::unique_ptr<Child> pWm;
  TempDir oHome;
  std::unique_ptr<CorvexProcess> pCorvex;
  std::unique_ptr<PageServer> pWeb;
  std::unique_ptr<GstRtspServer> pServer;
  TempDir oProfile{"chromium"};
  std::unique_ptr<Child> pChromium;
  int lStep = 0;

  explicit PlayingPage(const char* pszTag) : oHome(pszTag) {}
  // "" once the stream plays, else what failed.
  std::string Start() {
    if (!oXvfb.Start()) return "Xvfb did not start";
    setenv("DISPLAY", oXvfb.Name().c_str(), 1);
    if (!x11test::StartOpenbox(&pWm)) return "openbox did not start";
    pCorvex = std::make_unique<CorvexProcess>(oHome.Path(), oXvfb.Name().c_str());
    if (pCorvex->Port() == 0) return "corvex did not start: " + ReadBytes(oHome / "corvex.out");
    pWeb = std::make_unique<PageServer>();
    if (!pWeb->Up()) return "lighttpd did not start";
    pServer = std::make_unique<GstRtspServer>(corvex_test::kDigest);
    if (pServer->Port() == 0) return "the RTSP server did not start";
    pChromium = StartChromium(oProfile, pWeb->Url(pCorvex->Port(), ""));
    PageTitle page;
    if (!Eventually([&] { return (page = ReadPageTitle()).Finished(); }, 40000) || page.lShow != 0)
      return "the page did not show its window: " + page.strText;
    if (Run("Quenta_AllocResource", R"({"lResId": 0, "lGetLocalPort": 0})") != 0) return "no resource";
    if (Run("Quenta_OpenRtspStream",
            R"({"lResId": 0, "lTransProtl": 1, "lStartTime": 0, "lEndTime": 0, "lPlayType": 0, "lSpeed": 9, "strUrl": ")" +
                pServer->Url("admin:Pa55word@") + "\"}",
            R"("base64": ["strUrl"])") != 0)
      return "the stream did not open";
    if (!Eventually([] { return ReadPageTitle().strText.find(" ev3=690:width:320&height:240") != std::string::npos; },
                    15000))
      return "no picture: " + ReadPageTitle().strText;
    return "";
  }
  // The page's next step: its reply code.
  int Run(const std::string& strCmd, const std::string& strData, const std::string& strMore = "") {
    pWeb->Step(++lStep, strCmd, strData, strMore);
    return StepCode(lStep);
  }
};

// The page's title holds the text within the time.
bool TitleHas(const std::string& strPart, int lMs = 10000) {
  return Eventually([&] { return ReadPageTitle().strText.find(strPart) != std::string::npos; }, lMs);
}

// The mouse at a screen point, then xdotool's further words there ("click 1", "mousedown 1").
void Xdo(int x, int y, const std::string& strMore) {
  ShellOutput("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " " + strMore);
}

// PSNR in dB of two pictures of one size (ffmpeg's psnr filter), or -1.
double Psnr(const std::string& strA, const std::string& strB) {
  std::string out = ShellOutput("/usr/bin/ffmpeg -nostdin -v info -i '" + strA + "' -i '" + strB +
                                "' -lavfi psnr -f null - 2>&1");
  std::smatch m;
  static const std::regex average(R"(average:([0-9.]+|inf))");
  if (!std::regex_search(out, m, average)) return -1;
  return m[1].str() == "inf" ? 99 : std::stod(m[1].str());
}

}  // namespace

// The real mouse and keyboard (xdotool) on a pane of a Chromium page that plays GStreamer's
// still SMPTE bars: PTZ events with direction and rate, the wheel, keys, the double click's
// maximise, a rectangle laid by the page and dragged by the mouse, and a zoom whose picture
// matches ffmpeg's crop of the same stream.
TEST(CorvexX11, TheMouseSteersZoomsAndDrawsOverALivePicture) {
  PlayingPage live("x11input");
  ASSERT_EQ(live.Start(), "");
  auto run = [&](const std::string& cmd, const std::string& data) { return live.Run(cmd, data); };
  GstRtspServer& server = *live.pServer;
  ASSERT_EQ(run("Quenta_EnablePtzCtrl", R"({"lResId": 0, "lEnable": 1023})"), 0);

  // Pane 0 is the top-left quarter of the 480 x 270 window; its client area (238 x 133) starts
  // inside its 1-pixel border.
  WinInfo player;
  ASSERT_TRUE(Eventually([&] { return (player = x11test::WinInfoByName("CorvexPro")).strMapState == "IsViewable"; }));
  const int cx = player.lX + 1, cy = player.lY + 1, cw = 238, ch = 133;

  // A click in the top-left cell: up-left at some rate, down and up.
  Xdo(cx + 9, cy + 9, "click 1");
  EXPECT_TRUE(TitleHas(" ev2=513,1,7,8")) << ReadPageTitle().strText;
  EXPECT_TRUE(TitleHas(" ev2=514,1,7,8")) << ReadPageTitle().strText;
  // The wheel away from and toward the user, over the middle of the picture.
  Xdo(cx + cw / 2, cy + ch / 2, "click 4");
  EXPECT_TRUE(TitleHas(" ev2=522,32769,5,1")) << ReadPageTitle().strText;
  EXPECT_TRUE(Eventually([&] {
    ShellOutput("xdotool click 5");
    return ReadPageTitle().strText.find(" ev2=522,32770,5,1") != std::string::npos;
  }, 10000)) << ReadPageTitle().strText;
  // Keys reach the pane that the click focused.
  ShellOutput("xdotool key a");
  EXPECT_TRUE(TitleHas(" ev1=256,65")) << ReadPageTitle().strText;
  EXPECT_TRUE(TitleHas(" ev1=257,65")) << ReadPageTitle().strText;
  // A double click maximises the pane over the whole window, and another one lays it out again.
  auto paneWidth = [&] {
    for (unsigned long id : x11test::WinInfoByName("CorvexPro").oChildren) {
      WinInfo pane = x11test::WinInfoById(id);
      if (pane.strMapState == "IsViewable" && pane.lX == player.lX && pane.lY == player.lY) return pane.lWidth;
    }
    return 0;
  };
  Xdo(cx + cw / 2, cy + ch / 2, "click --repeat 2 --delay 80 1");
  EXPECT_TRUE(TitleHas(" ev2=515,0,5,1")) << ReadPageTitle().strText;
  EXPECT_TRUE(Eventually([&] { return paneWidth() == 480; })) << paneWidth();
  Xdo(cx + cw / 2, cy + ch / 2, "click --repeat 2 --delay 80 1");
  EXPECT_TRUE(Eventually([&] { return paneWidth() == 240; })) << paneWidth();
  ASSERT_EQ(run("Quenta_EnablePtzCtrl", R"({"lResId": 0, "lEnable": 0})"), 0);

  // A green rectangle laid by the page over the bars, from 2500 to 5000 units: pixels 59 to
  // 119 across and 33 to 66 down.
  ASSERT_EQ(run("Quenta_EnableDraw", R"({"lResId": 0, "lDrawEnable": 1, "lMouseEnable": 1, "lCtrl": 0, "lMaxDrawNum": 16, "lDrawStyle": 0})"), 0);
  ASSERT_EQ(run("Quenta_CtrlDrawObj", R"({"lResId": 0, "lType": 2, "lNum": 0, "cJsonParam": {"Left": 2500, "Top": 2500, "Right": 5000, "Bottom": 5000, "ShowObj": 1, "LineColor": 65280}})"), 0);
  std::string png = Env("CORVEX_BINARY_DIR") + "/corvex_x11_draw.png";
  auto edges = [&](const std::string& shot, int dx, int dy) -> std::string {
    std::vector<uint32_t> px = PngPixels(shot, cx, cy, cw, ch);
    if (px.empty()) return "cannot read " + shot;
    auto at = [&](int x, int y) { return px[size_t(y) * size_t(cw) + size_t(x)]; };
    std::string misfits;
    for (auto p : {std::make_pair(59 + dx, 50 + dy), std::make_pair(90 + dx, 33 + dy), std::make_pair(118 + dx, 50 + dy)})
      if (at(p.first, p.second) != 0x00FF00) misfits += "no edge at " + std::to_string(p.first) + "," + std::to_string(p.second) + "; ";
    if (at(90 + dx, 50 + dy) == 0x00FF00) misfits += "the inside is green; ";
    return misfits;
  };
  EXPECT_EQ(ShotUntil(png, [&](const std::string& shot) { return edges(shot, 0, 0); }), "");
  // The mouse takes the top edge and drags it 20 pixels right and down: 20 pixels are 840 units
  // across the 238-pixel area and 1503 down its 133.
  Xdo(cx + 90, cy + 33, "mousedown 1");
  ShellOutput("xdotool mousemove_relative 20 20 mouseup 1");
  EXPECT_TRUE(TitleHas(R"( ev112=2,0:{"Left":3340,"Top":4003,"Right":5840,"Bottom":6503})")) << ReadPageTitle().strText;
  EXPECT_EQ(ShotUntil(png, [&](const std::string& shot) { return edges(shot, 20, 20); }), "");
  ASSERT_EQ(run("Quenta_DelDrawObj", R"({"lResId": 0, "lType": 2, "lNum": 0})"), 0);

  // A zoom drag over the middle of the picture: the pane then shows what ffmpeg makes of a
  // frame of the same stream cropped to the zoom window and scaled to the pane.
  ASSERT_EQ(run("Quenta_enableDigitalZoom", R"({"lResId": 0, "lEnable": 1})"), 0);
  Xdo(cx + 60, cy + 33, "mousedown 1");
  ShellOutput("xdotool mousemove_relative 60 34 mousemove_relative 59 33 mouseup 1");
  // The window is the selection (60, 33)-(179, 100) in 1/10000 of the client: 2521, 2481,
  // 7521, 7518, which is 80, 59, 160 x 120 pixels of the 320 x 240 picture.
  TempDir shots("zoom");
  ASSERT_EQ(RunCommand("/usr/bin/ffmpeg -nostdin -y -v error -rtsp_transport tcp -i '" + server.Url("admin:Pa55word@") +
                       "' -frames:v 1 -vf crop=160:120:80:59,scale=238:133 '" + shots / "ffmpeg.png" + "'"),
            0);
  // The whole frame, as an unzoomed pane would show it.
  ASSERT_EQ(RunCommand("/usr/bin/ffmpeg -nostdin -y -v error -rtsp_transport tcp -i '" + server.Url("admin:Pa55word@") +
                       "' -frames:v 1 -vf scale=238:133 '" + shots / "whole.png" + "'"),
            0);
  double psnr = 0;
  EXPECT_TRUE(Eventually([&] {
    ShellOutput("import -window root '" + shots / "screen.png" + "'");
    ShellOutput("convert '" + shots / "screen.png" + "' -crop " + std::to_string(cw) + "x" + std::to_string(ch) + "+" +
                std::to_string(cx) + "+" + std::to_string(cy) + " +repage '" + shots / "pane.png" + "'");
    psnr = Psnr(shots / "pane.png", shots / "ffmpeg.png");
    return psnr > 18;
  }, 10000)) << "PSNR " << psnr << " dB";
  RecordProperty("zoom_psnr_db", std::to_string(psnr));
  double whole = Psnr(shots / "pane.png", shots / "whole.png");
  RecordProperty("unzoomed_psnr_db", std::to_string(whole));
  EXPECT_LT(whole, 15) << "the pane shows the whole picture";
  ASSERT_EQ(run("Quenta_CloseStream", R"({"lResId": 0})"), 0);
  EXPECT_TRUE(server.WaitLine("TEARDOWN", 10000));
  live.pWeb->ClearSteps();
  live.pChromium.reset();
  EXPECT_EQ(live.pCorvex->Stop(), 0);
}

// A page snatches its playing pane: to a JPEG file that djpeg reads at the stream's size, and as
// Base64 text that the browser itself decodes; a path too long, a missing or idle pane and a bad
// format are refused with their codes.
TEST(CorvexX11, APageSnatchesAPlayingPaneToAFileAndAsBase64) {
  PlayingPage live("snatch");
  ASSERT_EQ(live.Start(), "");
  const std::string shot = live.oHome / "shots/pane0.jpg";
  EXPECT_EQ(live.Run("Quenta_SnatchOnce", R"({"lResId": 0, "lPicFormat": 1, "strFilePath": ")" + shot + "\"}"), 0);
  EXPECT_EQ(ShellOutput("djpeg -pnm '" + shot + "' | identify -format '%wx%h' -"), "320x240");
  live.pWeb->Step(++live.lStep, "Quenta_SnatchBack", R"({"lResId": 0, "lPicFormat": 1})",
                  R"("images": ["strStringOut"])");
  EXPECT_EQ(StepReply(live.lStep), "0{320x240@length}");
  struct Refusal {
    int32_t lResId;
    std::string strPath;
    int lCode;
  };
  const Refusal refusals[] = {
      {0, live.oHome / std::string(221, 'a'), 686},
      {9, shot, 2},    // no such pane
      {3, shot, 513},  // a pane that plays nothing
  };
  for (const Refusal& r : refusals)
    EXPECT_EQ(live.Run("Quenta_SnatchOnce", R"({"lResId": )" + std::to_string(r.lResId) +
                                               R"(, "lPicFormat": 1, "strFilePath": ")" + r.strPath + "\"}"),
              r.lCode)
        << r.strPath;
  EXPECT_EQ(live.Run("Quenta_SnatchOnce", R"({"lResId": 0, "lPicFormat": 3, "strFilePath": ")" + shot + "\"}"), 513);
  ASSERT_EQ(live.Run("Quenta_CloseStream", R"({"lResId": 0})"), 0);
  live.pChromium.reset();
  EXPECT_EQ(live.pCorvex->Stop(), 0);
}

// No display to lay windows on: DISPLAY unset, or naming a display nobody serves. The create
// command fails at once with code 2, the window is gone, the log says why, corvex goes on.
TEST(CorvexX11, WithoutAUsableDisplayTheCreateCommandFailsAndSaysWhy) {
  int lDead = 4000;
  while (access(("/tmp/.X11-unix/X" + std::to_string(lDead)).c_str(), F_OK) == 0) ++lDead;
  std::string deadDisplay = ":" + std::to_string(lDead);
  struct Case {
    const char* pszDisplay;
    std::string strReason;
  } cases[] = {
      {nullptr, "No X Display, DISPLAY is not set"},
      {deadDisplay.c_str(), "No X Display, the X display [" + deadDisplay + "] does not answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszDisplay ? c.pszDisplay : "DISPLAY unset");
    TempDir home("nodisplay");
    CorvexProcess corvex(home.Path(), c.pszDisplay);
    ASSERT_NE(corvex.Port(), 0);
    EXPECT_EQ(RunCommand(PageClient(corvex.Port(), "nobrowser")), 0);  // code 2, then the uuid is unknown
    EXPECT_EQ(RunCommand(PageClient(corvex.Port(), "nobrowser")), 0);  // and again: the program is still there
    EXPECT_EQ(corvex.Stop(), 0);
    std::string log = ReadBytes(home / "Corvex_NVR/log/Corvex.log");
    EXPECT_NE(log.find(c.strReason), std::string::npos) << log;
    EXPECT_EQ(log.find("BindWebWnd Failed"), std::string::npos);  // no search without a display
  }
}

// The X server goes away (the user logs out) while a real Chromium page plays a live stream in
// a pane: corvex tears the stream down at the server and ends by itself within seconds, with
// its log line.
TEST(CorvexX11, LosingTheXServerUnderAPlayingPaneTearsDownAndEnds) {
  PlayingPage live("x11lost");
  ASSERT_EQ(live.Start(), "");
  x11test::XvfbServer& xvfb = live.oXvfb;
  CorvexProcess& corvex = *live.pCorvex;
  GstRtspServer& server = *live.pServer;
  TempDir& home = live.oHome;

  auto start = std::chrono::steady_clock::now();
  xvfb.Kill();
  EXPECT_EQ(corvex.Ended(8000), 0) << "corvex did not end by itself";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_TRUE(server.WaitLine("TEARDOWN", 5000)) << "the session was not torn down";
  std::string log = ReadBytes(home / "Corvex_NVR/log/Corvex.log");
  EXPECT_NE(log.find("The X Display Is Lost, Exit program."), std::string::npos) << log;
  EXPECT_EQ(log.find("Shutdown Did Not End"), std::string::npos);
}
