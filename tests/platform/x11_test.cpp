// The X11 window back end against a real X server (Xvfb) with a stand-in browser window:
// geometry, parents, shapes and stacking as xwininfo sees them, input made by xdotool, pixels
// read back from the screen.
#include <gtest/gtest.h>  // before Xlib, whose None macro clashes with gtest
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// clang-format on
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "../peers/x11_fake_browser.h"
#include "platform/thread.h"
#include "platform/display.h"
#include "platform/sync.h"
#include "platform/winsys.h"
#include "winsys_test_util.h"

using namespace plat;
using namespace x11test;
using wstest::Barrier;
using wstest::Eventually;
using wstest::Recorder;
using wstest::Seen;
using wstest::UiThread;

namespace {

std::string NewUuid() {
  static std::mt19937_64 rng(std::random_device{}());
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(rng()));
  return text;
}

std::string BrowserTitle(const std::string& uuid) { return "Page " + uuid + " - Chromium"; }

ZQHWND Make(ZQHWND parent, ZQRECT rc, const std::string& title, uint32_t style = kWsVisible,
            ZQCOLORREF bg = 0xFFFFFF, WsHandler h = {}) {
  WsCreate c;
  c.hParent = parent;
  c.stRect = rc;
  c.strTitle = title;
  c.strClass = "CorvexPro";
  c.ulStyle = style;
  c.ulBackground = bg;
  c.handler = std::move(h);
  ZQHWND w = WsCreateWindow(c);
  EXPECT_NE(w, nullptr) << title;
  return w;
}

void Xdo(const std::string& args) {
  int status = -1;
  ShellOutput("xdotool " + args, &status);
  EXPECT_EQ(status, 0) << args;
}

// A player window with two bordered panes side by side, laid into a stand-in browser.
struct Scene {
  std::string uuid = NewUuid();
  FakeBrowser browser{BrowserLook{BrowserTitle(uuid)}};
  ZQHWND web = ZQ_HWND_NULL;
  ZQHWND player = ZQ_HWND_NULL;
  ZQHWND pane[2] = {ZQ_HWND_NULL, ZQ_HWND_NULL};
  Recorder seen;

  explicit Scene(ZQRECT playerRect = {40, 50, 440, 350}) {
    player = Make(ZQ_HWND_NULL, playerRect, "player-" + uuid, kWsVisible, 0x00FF00, seen.Handler());
    int32_t w = playerRect.right - playerRect.left;
    pane[0] = Make(player, {0, 0, w / 2, 150}, "pane0-" + uuid, kWsVisible | kWsBorder, 0xFF0000,
                   seen.Handler());
    pane[1] = Make(player, {w / 2, 0, w, 150}, "pane1-" + uuid, kWsVisible | kWsBorder, 0x0000FF,
                   seen.Handler());
    // The window manager may still be framing the browser's window (the handle found before
    // it is framed goes away): look and embed again for a while.
    EXPECT_TRUE(Eventually([&] {
      web = WsFindForeignWindow({uuid}, 1);
      return web && WsSetParent(player, web);
    }));
  }
  ~Scene() { WsDestroyWindow(player); }

  // The screen position of a pane's client point.
  ZQPOINT Screen(int i, int32_t x, int32_t y) const {
    ZQPOINT p{x, y};
    WsClientToScreen(pane[i], &p);
    return p;
  }
  // Waits until the server shows the player window inside the browser.
  bool Embedded() const {
    return Eventually([&] {
      WinInfo info = WinInfoByName("player-" + uuid);
      return info.bFound && info.ulParent == browser.Xid() && info.strMapState == "IsViewable";
    });
  }
};

struct Px {
  int x;
  int y;
  uint32_t rgb;  // 0xRRGGBB
};

// Waits until the screen shows every one of the pixels (the server draws when it gets to it);
// those that never come are reported.
void ExpectScreen(const std::vector<Px>& want) {
  bool all = Eventually([&] {
    for (const Px& p : want)
      if (ScreenPixel(p.x, p.y) != p.rgb) return false;
    return true;
  });
  if (all) return;
  for (const Px& p : want) EXPECT_EQ(ScreenPixel(p.x, p.y), p.rgb) << "at " << p.x << "," << p.y;
}

std::string At(ZQPOINT p) { return std::to_string(p.x) + " " + std::to_string(p.y); }

class X11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server = new XvfbServer;
    ASSERT_TRUE(s_server->Start()) << "Xvfb did not start";
    setenv("DISPLAY", s_server->Name().c_str(), 1);
    ASSERT_TRUE(WsInit(WsBackend::kX11));
    s_ui = new UiThread;
  }
  static void TearDownTestSuite() {
    delete s_ui;
    s_ui = nullptr;
    delete s_server;
    s_server = nullptr;
  }
  static XvfbServer* s_server;
  static UiThread* s_ui;
};

XvfbServer* X11::s_server = nullptr;
UiThread* X11::s_ui = nullptr;

}  // namespace

TEST_F(X11, IsTheBackEndWhenTheDisplayAnswers) {
  EXPECT_STREQ(WsBackendName(), "x11");
  EXPECT_TRUE(WsInit());
  EXPECT_TRUE(WsInit(WsBackend::kX11));
  EXPECT_FALSE(WsInit(WsBackend::kOffscreen));
}

TEST_F(X11, EmbedsThePlayerWindowWithPanesWhoseFrameLiesInside) {
  Scene s;
  ASSERT_TRUE(s.Embedded());
  WinInfo player = WinInfoByName("player-" + s.uuid);
  EXPECT_EQ(player.lX, 140);  // the browser's corner (100, 80) plus the page's (40, 50)
  EXPECT_EQ(player.lY, 130);
  EXPECT_EQ(player.lWidth, 400);
  EXPECT_EQ(player.lHeight, 300);
  EXPECT_TRUE(player.bOverrideRedirect);
  EXPECT_EQ(WsGetParent(s.player), s.web);

  for (int i = 0; i < 2; ++i) {
    WinInfo pane = WinInfoByName("pane" + std::to_string(i) + "-" + s.uuid);
    EXPECT_EQ(pane.ulParent, player.ulId);
    EXPECT_EQ(pane.lX, 140 + 200 * i);
    EXPECT_EQ(pane.lY, 130);
    EXPECT_EQ(pane.lWidth, 200);  // X's own border would lie outside; ours is drawn inside
    EXPECT_EQ(pane.lHeight, 150);
  }
  ZQRECT client;
  ASSERT_TRUE(WsGetClientRect(s.pane[0], &client));
  EXPECT_EQ(client.right, 198);
  EXPECT_EQ(client.bottom, 148);
  ZQPOINT origin = s.Screen(1, 0, 0);
  EXPECT_EQ(origin.x, 341);
  EXPECT_EQ(origin.y, 131);

  // The frame is black, the panes and the player their background colours, the page around
  // them the browser's grey.
  ExpectScreen({{141, 131, 0x0000FF},  // pane 0 is COLORREF 0xFF0000, blue
                {140, 130, 0x000000},
                {339, 279, 0x000000},
                {338, 278, 0x0000FF},
                {340, 200, 0x000000},
                {341, 200, 0xFF0000},
                {150, 300, 0x00FF00},
                {120, 100, 0x808080}});

  // Out of the browser onto the screen, at the same numbers, and back.
  ASSERT_TRUE(WsSetParent(s.player, ZQ_HWND_NULL));
  EXPECT_TRUE(Eventually([&] {
    WinInfo i = WinInfoByName("player-" + s.uuid);
    return i.lX == 40 && i.lY == 50 && i.ulParent != s.browser.Xid();
  }));
  ASSERT_TRUE(WsSetParent(s.player, s.web));
  EXPECT_TRUE(s.Embedded());
  EXPECT_FALSE(WsSetParent(s.web, s.player));  // another program's window stays where it is
}

TEST_F(X11, FindsOtherProgramsWindowsByTheirOwnTitlesAndClasses) {
  std::string a = NewUuid(), b = NewUuid(), c = NewUuid(), d = NewUuid(), e = NewUuid();
  FakeBrowser chromium(BrowserLook{BrowserTitle(a)});
  BrowserLook fx{"Page " + b + " \xE2\x80\x94 Mozilla Firefox", "Navigator", "firefox"};
  FakeBrowser firefox(fx);
  BrowserLook old{"Caf\xC3\xA9 " + c, "xterm", "XTerm"};
  old.bNetWmName = false;  // only WM_NAME, in Latin-1
  FakeBrowser xterm(old);
  BrowserLook hidden{BrowserTitle(d)};
  hidden.bMapped = false;
  FakeBrowser unmapped(hidden);
  ZQHWND ours = Make(ZQ_HWND_NULL, {0, 0, 50, 50}, "ours " + e);

  ZQHWND hChromium = WsFindForeignWindow({a}, 1);
  ASSERT_NE(hChromium, nullptr);
  EXPECT_EQ(WsGetTitle(hChromium), BrowserTitle(a));
  EXPECT_EQ(WsGetClass(hChromium), "Chromium");
  EXPECT_EQ(WsFindForeignWindow({"x", a}, 3), hChromium);  // the same window keeps its handle
  EXPECT_EQ(WsFindForeignWindow({a}, 2), nullptr);         // Firefox's search wants "Firefox"
  ZQRECT rc;
  ASSERT_TRUE(WsGetWindowRect(hChromium, &rc));
  EXPECT_EQ(rc.left, 100);
  EXPECT_EQ(rc.top, 80);
  EXPECT_EQ(rc.right, 900);
  EXPECT_EQ(rc.bottom, 680);
  EXPECT_TRUE(WsIsVisible(hChromium));

  ZQHWND hFirefox = WsFindForeignWindow({b}, 2);
  ASSERT_NE(hFirefox, nullptr);
  EXPECT_EQ(WsGetTitle(hFirefox), fx.strTitle);  // UTF-8 from _NET_WM_NAME
  EXPECT_EQ(WsFindForeignWindow({b}, 1), nullptr);

  ZQHWND hXterm = WsFindForeignWindow({c}, 0);
  ASSERT_NE(hXterm, nullptr);
  EXPECT_EQ(WsGetTitle(hXterm), old.strTitle);  // Latin-1 WM_NAME comes back as UTF-8
  EXPECT_EQ(WsFindForeignWindow({c}, 1), nullptr);

  EXPECT_EQ(WsFindForeignWindow({d}, 0), nullptr);  // not shown
  EXPECT_EQ(WsFindForeignWindow({e}, 0), nullptr);  // our own windows are not the browser's

  // Of two windows with the uuid the upper one.
  FakeBrowser twin(BrowserLook{"Again " + a + " - Chromium"});
  EXPECT_EQ(WsGetTitle(WsFindForeignWindow({a}, 1)), "Again " + a + " - Chromium");
  chromium.Raise();
  EXPECT_EQ(WsFindForeignWindow({a}, 1), hChromium);
  WsDestroyWindow(ours);
}

// The server hands the window ids of a program that has gone to the next one that connects: a
// browser window may come with the id of one that has just closed, before the notice of that
// close is read. The notice is of the old window; the new one and ours inside it stay.
TEST_F(X11, ABrowserWindowWithTheIdOfOneJustClosedKeepsOursInside) {
  std::string uuid = NewUuid();
  auto marker = std::make_unique<FakeBrowser>(BrowserLook{BrowserTitle("marker-" + uuid)});
  ZQHWND hMarker = WsFindForeignWindow({"marker-" + uuid}, 1);
  ASSERT_NE(hMarker, nullptr);
  auto gone = std::make_unique<FakeBrowser>(BrowserLook{BrowserTitle("gone-" + uuid)});
  ASSERT_NE(WsFindForeignWindow({"gone-" + uuid}, 1), nullptr);  // its close is watched
  const unsigned long id = gone->Xid();
  ZQHWND player = Make(ZQ_HWND_NULL, {40, 50, 440, 350}, "player-" + uuid);
  std::unique_ptr<FakeBrowser> next;
  {
    // The UI thread reads no notice until the new window holds ours.
    auto resume = std::make_shared<Event>();
    struct Resume {
      std::shared_ptr<Event> e;
      ~Resume() { e->Set(); }
    } resumeOnExit{resume};
    WsPostToUi([resume] { resume->Wait(-1); });
    gone.reset();
    // The closed connection's ids go to the next one once the server has seen it close.
    for (int i = 0; i < 200 && (!next || next->Xid() != id); ++i)
      next = std::make_unique<FakeBrowser>(BrowserLook{BrowserTitle(uuid)});
    ASSERT_EQ(next->Xid(), id) << "no new program was given the closed one's ids";
    ZQHWND web = WsFindForeignWindow({uuid}, 1);
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(WsSetParent(player, web));
  }
  // The marker's close comes after the other one's: once it is seen, both notices are read.
  marker.reset();
  ASSERT_TRUE(Eventually([&] { return !WsIsWindow(hMarker); }));
  EXPECT_TRUE(WsIsWindow(player));
  EXPECT_TRUE(Eventually([&] {
    WinInfo info = WinInfoByName("player-" + uuid);
    return info.bFound && info.ulParent == id && info.strMapState == "IsViewable";
  }));
  WsDestroyWindow(player);
}

TEST_F(X11, FindsTheBrowserInsideAWindowManagersFrame) {
  std::unique_ptr<Child> wm;
  ASSERT_TRUE(StartOpenbox(&wm)) << "openbox did not start";
  {
    Scene s;
    ASSERT_NE(s.web, nullptr);
    ASSERT_TRUE(s.Embedded());
    // The window found is the browser's own one, which the frame holds below its title bar.
    WinInfo framed = WinInfoById(s.browser.Xid());
    EXPECT_NE(framed.ulParent, framed.ulRoot);
    ZQRECT rc;
    ASSERT_TRUE(WsGetWindowRect(s.web, &rc));
    EXPECT_EQ(rc.left, framed.lX);
    EXPECT_EQ(rc.top, framed.lY);
    WinInfo player = WinInfoByName("player-" + s.uuid);
    EXPECT_EQ(player.lX, framed.lX + 40);
    EXPECT_EQ(player.lY, framed.lY + 50);
    EXPECT_TRUE(player.bOverrideRedirect);

    // The window manager moves the frame; the rectangle follows without a search.
    Xdo("windowmove " + std::to_string(s.browser.Xid()) + " 300 200");
    EXPECT_TRUE(Eventually([&] {
      WinInfo now = WinInfoById(s.browser.Xid());
      ZQRECT r;
      return now.lX != framed.lX && WsGetWindowRect(s.web, &r) && r.left == now.lX && r.top == now.lY;
    }));
    WinInfo moved = WinInfoById(s.browser.Xid());
    ZQPOINT origin = s.Screen(0, 0, 0);
    EXPECT_EQ(origin.x, moved.lX + 41);
    EXPECT_EQ(origin.y, moved.lY + 51);
  }
}

TEST_F(X11, MovesShowsAndHidesAsTheServerSeesThem) {
  Scene s;
  ASSERT_TRUE(s.Embedded());
  std::string pane0 = "pane0-" + s.uuid;
  ASSERT_TRUE(WsMoveWindow(s.pane[0], {10, 160, 110, 240}));
  EXPECT_TRUE(Eventually([&] {
    WinInfo i = WinInfoByName(pane0);
    return i.lX == 150 && i.lY == 290 && i.lWidth == 100 && i.lHeight == 80;
  }));
  EXPECT_TRUE(Eventually([&] { return !s.seen.Of(WM_SIZE).empty(); }));
  EXPECT_EQ(s.seen.Of(WM_SIZE).back().ev.lX, 98);
  EXPECT_EQ(s.seen.Of(WM_SIZE).back().ev.lY, 78);
  // The frame follows the new size (a smaller window gets no expose to draw it).
  ExpectScreen({{249, 369, 0x000000}, {150, 369, 0x000000}, {248, 368, 0x0000FF}});

  ASSERT_TRUE(WsShowWindow(s.pane[0], false));
  EXPECT_TRUE(Eventually([&] { return WinInfoByName(pane0).strMapState == "IsUnMapped"; }));
  EXPECT_FALSE(WsIsVisible(s.pane[0]));
  ASSERT_TRUE(WsShowWindow(s.pane[0], true));
  EXPECT_TRUE(Eventually([&] { return WinInfoByName(pane0).strMapState == "IsViewable"; }));

  // Layouts clear a pane's rectangle: with no area the server does not show it.
  ASSERT_TRUE(WsMoveWindow(s.pane[0], {0, 0, 0, 0}));
  EXPECT_TRUE(Eventually([&] { return WinInfoByName(pane0).strMapState == "IsUnMapped"; }));
  EXPECT_TRUE(WsIsVisible(s.pane[0]));  // still shown as far as the program is concerned
  ASSERT_TRUE(WsMoveWindow(s.pane[0], {0, 0, 200, 150}));
  EXPECT_TRUE(Eventually([&] { return WinInfoByName(pane0).strMapState == "IsViewable"; }));

  // Hiding the player window hides what is inside it.
  ASSERT_TRUE(WsShowWindow(s.player, false));
  EXPECT_TRUE(Eventually([&] { return WinInfoByName(pane0).strMapState == "IsUnviewable"; }));
  EXPECT_FALSE(WsIsVisible(s.pane[1]));
  ASSERT_TRUE(WsShowWindow(s.player, true));
  EXPECT_TRUE(s.Embedded());
  // A move far off the page (how newer browsers' player windows hide) keeps the window mapped.
  ASSERT_TRUE(WsMoveWindow(s.player, {-10000, -10000, -9600, -9700}));
  EXPECT_TRUE(Eventually([&] { return WinInfoByName("player-" + s.uuid).lX == 100 - 10000; }));
}

// Pictures keep coming while a pane is resized: one cut for the larger size can reach the server
// after the shrink has drawn the new frame. When the pictures stop, the frame is whole.
TEST_F(X11, TheFrameStaysWholeWhilePicturesArriveDuringResizes) {
  Scene s;
  ASSERT_TRUE(s.Embedded());
  std::vector<uint32_t> picture(198 * 148, 0x00FFFF);  // covers the larger client area
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    while (!stop)
      WsPutImage(s.pane[0], reinterpret_cast<uint8_t*>(picture.data()), 198 * 4, 198, 148, 0, 0);
  });
  for (int i = 0; i <= 40; ++i) {  // ends on a shrink, which gets no expose
    ASSERT_TRUE(WsMoveWindow(s.pane[0], i % 2 ? ZQRECT{0, 0, 200, 150} : ZQRECT{0, 0, 120, 90}));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  stop = true;
  painter.join();
  // The 120 x 90 window's client area is 118 x 88: its frame lies at client x 118 and y 88.
  auto at = [&](int32_t x, int32_t y, uint32_t rgb) {
    ZQPOINT p = s.Screen(0, x, y);
    return Px{p.x, p.y, rgb};
  };
  ExpectScreen({at(118, 88, 0x000000), at(118, 40, 0x000000), at(60, 88, 0x000000), at(-1, -1, 0x000000)});
}

TEST_F(X11, RaisingRestacksSiblings) {
  Scene s;
  ASSERT_TRUE(s.Embedded());
  auto order = [&] { return WinInfoByName("player-" + s.uuid).oChildren; };
  WinInfo p0 = WinInfoByName("pane0-" + s.uuid), p1 = WinInfoByName("pane1-" + s.uuid);
  std::vector<unsigned long> before = order();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_TRUE(WsRaise(s.pane[0]));
  EXPECT_EQ(WsGetChildren(s.player), (std::vector<ZQHWND>{s.pane[1], s.pane[0]}));
  EXPECT_TRUE(Eventually([&] { return order() != before; }));
  ASSERT_TRUE(WsRaise(s.pane[1]));
  EXPECT_EQ(WsGetChildren(s.player), (std::vector<ZQHWND>{s.pane[0], s.pane[1]}));
  EXPECT_TRUE(Eventually([&] { return order() == before; }));
  (void)p0;
  (void)p1;
}

namespace {

struct Msg {
  uint32_t msg;
  uint32_t flags;
  int32_t x;
  int32_t y;
  int32_t delta;
};

bool operator==(const Msg& a, const Msg& b) {
  return a.msg == b.msg && a.flags == b.flags && a.x == b.x && a.y == b.y && a.delta == b.delta;
}

std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{" << m.msg << " mk " << m.flags << " at " << m.x << "," << m.y << " d " << m.delta
            << "}";
}

// The mouse messages a window received.
std::vector<Msg> MouseOf(Recorder& r, ZQHWND wnd) {
  std::vector<Msg> out;
  for (const Seen& s : r.Input())
    if (s.wnd == wnd && s.ev.ulMsg >= WM_MOUSEMOVE && s.ev.ulMsg <= WM_MOUSELEAVE)
      out.push_back({s.ev.ulMsg, s.ev.ulFlags, s.ev.lX, s.ev.lY, s.ev.lDelta});
  return out;
}

// Key messages of any window: (window, message, key).
std::vector<std::tuple<ZQHWND, uint32_t, uint32_t>> KeysOf(Recorder& r) {
  std::vector<std::tuple<ZQHWND, uint32_t, uint32_t>> out;
  for (const Seen& s : r.Input())
    if (s.ev.ulMsg == WM_KEYDOWN || s.ev.ulMsg == WM_KEYUP)
      out.emplace_back(s.wnd, s.ev.ulMsg, s.ev.ulKey);
  return out;
}

}  // namespace

TEST_F(X11, MouseArrivesInWindowsEncodings) {
  Scene s;
  ASSERT_TRUE(s.Embedded());
  ZQPOINT p = s.Screen(0, 10, 20);  // (151, 151)
  Xdo("mousemove " + At(p));
  ASSERT_TRUE(Eventually([&] { return !MouseOf(s.seen, s.pane[0]).empty(); }));
  EXPECT_EQ(MouseOf(s.seen, s.pane[0]).back(), (Msg{WM_MOUSEMOVE, 0, 10, 20, 0}));

  const uint32_t L = MK_LBUTTON, R = MK_RBUTTON;
  const int32_t sx = p.x, sy = p.y;
  struct Case {
    const char* what;
    std::string xdotool;
    std::vector<Msg> expected;
  } const cases[] = {
      {"click", "click 1", {{WM_LBUTTONDOWN, L, 10, 20, 0}, {WM_LBUTTONUP, 0, 10, 20, 0}}},
      {"double click", "click --repeat 2 --delay 80 1",
       {{WM_LBUTTONDOWN, L, 10, 20, 0}, {WM_LBUTTONUP, 0, 10, 20, 0},
        {WM_LBUTTONDBLCLK, L, 10, 20, 0}, {WM_LBUTTONUP, 0, 10, 20, 0}}},
      {"a third click starts again", "click --repeat 3 --delay 80 1",
       {{WM_LBUTTONDOWN, L, 10, 20, 0}, {WM_LBUTTONUP, 0, 10, 20, 0},
        {WM_LBUTTONDBLCLK, L, 10, 20, 0}, {WM_LBUTTONUP, 0, 10, 20, 0},
        {WM_LBUTTONDOWN, L, 10, 20, 0}, {WM_LBUTTONUP, 0, 10, 20, 0}}},
      {"clicks too far apart", "click 1 mousemove " + At({sx + 10, sy}) + " click 1 mousemove " + At(p),
       {{WM_LBUTTONDOWN, L, 10, 20, 0}, {WM_LBUTTONUP, 0, 10, 20, 0},
        {WM_MOUSEMOVE, 0, 20, 20, 0}, {WM_LBUTTONDOWN, L, 20, 20, 0}, {WM_LBUTTONUP, 0, 20, 20, 0},
        {WM_MOUSEMOVE, 0, 10, 20, 0}}},
      {"clicks too slow", "click 1 sleep 0.6 click 1",
       {{WM_LBUTTONDOWN, L, 10, 20, 0}, {WM_LBUTTONUP, 0, 10, 20, 0},
        {WM_LBUTTONDOWN, L, 10, 20, 0}, {WM_LBUTTONUP, 0, 10, 20, 0}}},
      {"right click", "click 3", {{WM_RBUTTONDOWN, R, 10, 20, 0}, {WM_RBUTTONUP, 0, 10, 20, 0}}},
      {"drag", "mousedown 1 mousemove " + At({sx + 5, sy + 6}) + " mouseup 1 mousemove " + At(p),
       {{WM_LBUTTONDOWN, L, 10, 20, 0}, {WM_MOUSEMOVE, L, 15, 26, 0}, {WM_LBUTTONUP, 0, 15, 26, 0},
        {WM_MOUSEMOVE, 0, 10, 20, 0}}},
      {"shift click", "keydown Shift_L click 1 keyup Shift_L",
       {{WM_LBUTTONDOWN, L | MK_SHIFT, 10, 20, 0}, {WM_LBUTTONUP, MK_SHIFT, 10, 20, 0}}},
      // The wheel gives screen coordinates, as on Windows.
      {"wheel away", "click 4", {{WM_MOUSEWHEEL, 0, sx, sy, WHEEL_DELTA}}},
      {"wheel toward", "click 5", {{WM_MOUSEWHEEL, 0, sx, sy, -WHEEL_DELTA}}},
      // The frame pixel is no part of the client area.
      {"click on the frame", "mousemove " + At({sx - 11, sy}) + " click 1 mousemove " + At(p),
       {{WM_MOUSEMOVE, 0, 10, 20, 0}}},
  };
  for (const Case& c : cases) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // no double click with the last
    s.seen.Clear();
    Xdo(c.xdotool);
    EXPECT_TRUE(Eventually([&] { return MouseOf(s.seen, s.pane[0]).size() >= c.expected.size(); }))
        << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more comes
    EXPECT_EQ(MouseOf(s.seen, s.pane[0]), c.expected) << c.what;
  }

  // One WM_MOUSELEAVE when asked for, then none until asked again.
  s.seen.Clear();
  ASSERT_TRUE(WsTrackMouseLeave(s.pane[0]));
  Xdo("mousemove 120 100");
  EXPECT_TRUE(Eventually([&] { return !s.seen.Of(WM_MOUSELEAVE).empty(); }));
  Xdo("mousemove " + At(p) + " sleep 0.1 mousemove 120 100");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s.seen.Of(WM_MOUSELEAVE).size(), 1u);
  EXPECT_EQ(s.seen.Of(WM_MOUSELEAVE)[0].wnd, s.pane[0]);
}

TEST_F(X11, KeysArriveAsVirtualKeyCodesAtTheFocus) {
  Scene s;
  ASSERT_TRUE(s.Embedded());
  ASSERT_TRUE(WsSetFocus(s.pane[0]));
  EXPECT_EQ(WsGetFocus(), s.pane[0]);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  unsigned long paneXid = WinInfoByName("pane0-" + s.uuid).ulId;
  EXPECT_TRUE(Eventually([&] {
    Window focus;
    int revert;
    XGetInputFocus(d, &focus, &revert);
    return focus == paneXid;
  }));
  XCloseDisplay(d);

  const struct {
    const char* key;
    uint32_t vk;
  } keys[] = {
      {"a", 'A'},        {"7", '7'},          {"Escape", VK_ESCAPE}, {"Return", 0x0D},
      {"F5", 0x74},      {"Left", 0x25},      {"Next", 0x22},        {"Delete", 0x2E},
      {"space", 0x20},   {"comma", 0xBC},     {"minus", 0xBD},       {"BackSpace", 0x08},
      {"Tab", 0x09},     {"KP_Add", 0x6B},    {"bracketleft", 0xDB}, {"F12", 0x7B},
  };
  for (const auto& k : keys) {
    s.seen.Clear();
    Xdo(std::string("key ") + k.key);
    EXPECT_TRUE(Eventually([&] { return KeysOf(s.seen).size() >= 2; })) << k.key;
    auto got = KeysOf(s.seen);
    decltype(got) want{{s.pane[0], WM_KEYDOWN, k.vk}, {s.pane[0], WM_KEYUP, k.vk}};
    EXPECT_EQ(got, want) << k.key;
  }
  // A capital letter is Shift and the letter's key (xdotool lets go of them in that order).
  s.seen.Clear();
  Xdo("key shift+b");
  EXPECT_TRUE(Eventually([&] { return KeysOf(s.seen).size() >= 4; }));
  decltype(KeysOf(s.seen)) shifted{{s.pane[0], WM_KEYDOWN, 0x10}, {s.pane[0], WM_KEYDOWN, 'B'},
                                   {s.pane[0], WM_KEYUP, 0x10}, {s.pane[0], WM_KEYUP, 'B'}};
  EXPECT_EQ(KeysOf(s.seen), shifted);

  // A held key repeats its down message and lets go once, as on Windows.
  s.seen.Clear();
  Xdo("keydown x sleep 1 keyup x");
  EXPECT_TRUE(Eventually([&] { return !s.seen.Of(WM_KEYUP).empty(); }));
  auto held = KeysOf(s.seen);
  ASSERT_GE(held.size(), 3u) << "no repeats";
  for (size_t i = 0; i + 1 < held.size(); ++i) EXPECT_EQ(std::get<1>(held[i]), WM_KEYDOWN);
  EXPECT_EQ(held.back(), std::make_tuple(s.pane[0], WM_KEYUP, uint32_t('X')));

  // Keys go to the focus window even with the pointer over one of its children.
  ASSERT_TRUE(WsSetFocus(s.player));
  Xdo("mousemove " + At(s.Screen(1, 20, 20)));
  s.seen.Clear();
  Xdo("key Escape");
  EXPECT_TRUE(Eventually([&] { return KeysOf(s.seen).size() >= 2; }));
  ASSERT_FALSE(KeysOf(s.seen).empty());
  EXPECT_EQ(std::get<0>(KeysOf(s.seen)[0]), s.player);
}

TEST_F(X11, CaptureAndClippingHoldThePointer) {
  Scene s;
  ASSERT_TRUE(s.Embedded());
  Xdo("mousemove " + At(s.Screen(0, 5, 5)));
  ASSERT_TRUE(WsSetCapture(s.pane[0]));
  EXPECT_EQ(WsGetCapture(), s.pane[0]);
  s.seen.Clear();
  ZQPOINT over1 = s.Screen(1, 10, 20);
  Xdo("mousemove " + At(over1));
  ASSERT_TRUE(Eventually([&] { return !MouseOf(s.seen, s.pane[0]).empty(); }));
  // In the capturing pane's coordinates, beyond its right edge.
  EXPECT_EQ(MouseOf(s.seen, s.pane[0]).back(), (Msg{WM_MOUSEMOVE, 0, over1.x - 141, 20, 0}));
  EXPECT_TRUE(MouseOf(s.seen, s.pane[1]).empty());

  WsReleaseCapture();
  EXPECT_EQ(WsGetCapture(), nullptr);
  Xdo("mousemove " + At({over1.x + 1, over1.y}));
  EXPECT_TRUE(Eventually([&] { return !MouseOf(s.seen, s.pane[1]).empty(); }));

  // The pane's client rectangle on the screen, grown by one pixel right and down.
  ZQPOINT tl = s.Screen(0, 0, 0);
  ZQRECT clip{tl.x, tl.y, tl.x + 198 + 1, tl.y + 148 + 1};
  WsClipCursor(&clip);
  ZQRECT got;
  ASSERT_TRUE(WsGetClipCursor(&got));
  EXPECT_EQ(got.right, clip.right);
  Xdo("mousemove 1000 700");
  ZQPOINT pos;
  EXPECT_TRUE(Eventually([&] {
    return WsGetCursorPos(&pos) && pos.x == clip.right - 1 && pos.y == clip.bottom - 1;
  })) << pos.x
      << "," << pos.y;
  Xdo("mousemove 0 0");
  EXPECT_TRUE(
      Eventually([&] { return WsGetCursorPos(&pos) && pos.x == clip.left && pos.y == clip.top; }));
  WsClipCursor(nullptr);
  EXPECT_FALSE(WsGetClipCursor(&got));
  Xdo("mousemove 1000 700");
  EXPECT_TRUE(Eventually([&] { return WsGetCursorPos(&pos) && pos.x == 1000 && pos.y == 700; }));

  // Every cursor the panes ask for exists.
  for (uint32_t id : {IDC_ARROW, IDC_WAIT, IDC_CROSS, IDC_SIZEALL, 132u, 136u, 140u, 141u, 142u}) {
    EXPECT_TRUE(WsSetCursor(s.pane[0], id));
    EXPECT_EQ(WsGetCursor(s.pane[0]), id);
  }
}

TEST_F(X11, MonitorsComeFromXRandR) {
  EXPECT_EQ(WsGetMonitors().size(), 1u);
  ZQRECT whole = WsGetMonitors().at(0);
  EXPECT_EQ(whole.left, 0);
  EXPECT_EQ(whole.top, 0);
  EXPECT_EQ(whole.right, 1280);
  EXPECT_EQ(whole.bottom, 800);

  // Two monitors side by side: the screen's output becomes the left one, the right one is
  // made up.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  ASSERT_NE(res, nullptr);
  ASSERT_GE(res->noutput, 1);
  RROutput output = res->outputs[0];
  XRRMonitorInfo left{}, right{};
  left.name = XInternAtom(d, "ZQ-LEFT", False);
  left.x = 0;
  left.width = 640;
  left.height = 800;
  left.mwidth = left.mheight = 100;
  left.noutput = 1;
  left.outputs = &output;
  right = left;
  right.name = XInternAtom(d, "ZQ-RIGHT", False);
  right.x = 640;
  right.noutput = 0;
  right.outputs = nullptr;
  XRRSetMonitor(d, root, &left);
  XRRSetMonitor(d, root, &right);
  XSync(d, False);

  ZQHWND wnd = Make(ZQ_HWND_NULL, {600, 100, 1000, 400}, "on the right");
  EXPECT_EQ(WsGetMonitors().size(), 2u);
  ZQRECT m;
  ASSERT_TRUE(WsMonitorFromWindow(wnd, &m));
  EXPECT_EQ(m.left, 640);
  EXPECT_EQ(m.right, 1280);
  ASSERT_TRUE(WsMoveWindow(wnd, {100, 100, 700, 400}));
  ASSERT_TRUE(WsMonitorFromWindow(wnd, &m));
  EXPECT_EQ(m.left, 0);
  EXPECT_EQ(m.right, 640);
  WsDestroyWindow(wnd);

  XRRDeleteMonitor(d, root, left.name);
  XRRDeleteMonitor(d, root, right.name);
  XRRFreeScreenResources(res);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_EQ(WsGetMonitors().size(), 1u);
}

namespace {

// A picture as a render thread makes one: a scaled YUV frame (a grey ramp) with the left third
// a solid colour and a label drawn on top.
Surface* TestPicture(int32_t w, int32_t h, ZQCOLORREF solid, const char* label) {
  Surface* frame = Surface::Create(PixelFormat::kYuv420, 64, 36);
  SurfaceLock lock;
  frame->Lock(&lock);
  for (int32_t y = 0; y < 36; ++y)
    for (int32_t x = 0; x < 64; ++x) lock.apucPlane[0][y * lock.alPitch[0] + x] = uint8_t(16 + x * 3);
  Surface* out = Surface::Create(PixelFormat::kRgb32, w, h);
  EXPECT_EQ(SurfaceBlit(out, nullptr, frame, nullptr), kDispOk);
  delete frame;
  ZQRECT third{0, 0, w / 3, h};
  SurfaceFill(out, &third, solid);
  ZQHDC dc = out->GetDC();
  ZQDC_DrawString(dc, "Arial", 20, 0xFFFFFF00, w / 3 + 8, 8, label);
  out->ReleaseDC(dc);
  return out;
}

}  // namespace

TEST_F(X11, RenderThreadsPresentWhileTheUiThreadIsBusy) {
  Scene s;
  ASSERT_TRUE(s.Embedded());
  // The UI thread is stuck in a task until the pictures are on the screen.
  Event entered, release;
  WsPostToUi([&] {
    entered.Set();
    release.Wait(-1);
  });
  ASSERT_TRUE(entered.Wait(5000));

  const ZQCOLORREF solid[2] = {0x0000C0, 0xC06000};  // COLORREF: dark red, a blue
  std::atomic<int> failures{0};
  std::vector<std::thread> render;
  for (int i = 0; i < 2; ++i) {
    render.emplace_back([&, i] {
      std::unique_ptr<Surface> pic(TestPicture(198, 148, solid[i], i == 0 ? "CH 1" : "CH 2"));
      for (int frame = 0; frame < 30; ++frame)
        if (Present(s.pane[i], pic.get(), ZQRECT{0, 0, 198, 148}) != kDispOk) ++failures;
    });
  }
  for (std::thread& t : render) t.join();
  EXPECT_EQ(failures, 0);
  // 0xRRGGBB on the screen.
  const int y = s.Screen(0, 0, 140).y;
  ExpectScreen({{s.Screen(0, 10, 140).x, y, 0xC00000},
                {s.Screen(1, 10, 140).x, y, 0x0060C0},
                {s.Screen(0, 0, 0).x - 1, 200, 0x000000}});  // the frames stay
  // The ramp: darker on the left of the picture's remaining part than on its right.
  ZQPOINT a = s.Screen(0, 80, 140), b = s.Screen(0, 190, 140);
  EXPECT_LT(ScreenPixel(a.x, a.y) & 0xFF, ScreenPixel(b.x, b.y) & 0xFF);
  release.Set();
  Barrier();

  // A picture for people to look at: the browser's window with the player inside.
  const char* dir = getenv("CORVEX_BINARY_DIR");
  std::string png = std::string(dir ? dir : ".") + "/x11_present.png";
  int status = -1;
  ShellOutput("import -window " + std::to_string(s.browser.Xid()) + " '" + png + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ShellOutput("identify -format '%wx%h' '" + png + "'"), "800x600");

  // Covered and uncovered again, the pane shows its picture without a repaint.
  s.seen.Clear();
  BrowserLook cover{"cover"};
  cover.stRect = {120, 110, 500, 300};
  cover.ulColour = 0x123456;
  {
    FakeBrowser over(cover);
    ExpectScreen({{s.Screen(0, 10, 140).x, y, 0x123456}});
  }
  ExpectScreen({{s.Screen(0, 10, 140).x, y, 0xC00000}});
  EXPECT_TRUE(s.seen.Of(WM_PAINT).empty());

  // A gone pane takes no pictures.
  std::unique_ptr<Surface> pic(TestPicture(50, 50, 0, "x"));
  WsDestroyWindow(s.pane[1]);
  EXPECT_EQ(Present(s.pane[1], pic.get(), ZQRECT{0, 0, 50, 50}), kDispNoWindow);
}

TEST_F(X11, TheBrowserClosingItsWindowTakesOursWithoutHarm) {
  Scene s;
  ASSERT_TRUE(s.Embedded());
  ASSERT_TRUE(WsSetTimer(s.pane[0], 16, 200));
  ASSERT_TRUE(WsSetFocus(s.pane[0]));
  s.browser.Destroy();
  ASSERT_TRUE(Eventually([&] { return !WsIsWindow(s.player); }));
  Barrier();  // the handlers have heard
  EXPECT_FALSE(WsIsWindow(s.pane[0]));
  EXPECT_FALSE(WsIsWindow(s.web));
  // Parents before children, once each.
  std::vector<ZQHWND> destroyed;
  for (const Seen& d : s.seen.Of(WM_DESTROY)) destroyed.push_back(d.wnd);
  EXPECT_EQ(destroyed, (std::vector<ZQHWND>{s.player, s.pane[0], s.pane[1]}));
  EXPECT_EQ(WsGetFocus(), nullptr);
  // Whatever still holds the handles hears that they are gone.
  uint32_t px = 0;
  EXPECT_FALSE(WsPutImage(s.pane[0], reinterpret_cast<uint8_t*>(&px), 4, 1, 1, 0, 0));
  EXPECT_FALSE(WsMoveWindow(s.player, {0, 0, 10, 10}));
  EXPECT_FALSE(WsSetParent(s.player, s.web));
  EXPECT_FALSE(WsSetRegion(s.player, nullptr));
  EXPECT_FALSE(WsSetTimer(s.pane[0], 16, 200));
  EXPECT_EQ(WsFindForeignWindow({s.uuid}, 1), nullptr);
  // The program goes on: new windows, and the UI thread still works.
  ZQHWND again = Make(ZQ_HWND_NULL, {0, 0, 20, 20}, "again-" + s.uuid);
  EXPECT_TRUE(WsIsWindow(again));
  Barrier();
  WsDestroyWindow(again);
}

TEST_F(X11, EmbeddingIntoAWindowThatJustWentAway) {
  std::string uuid = NewUuid();
  Recorder seen;
  auto browser = std::make_unique<FakeBrowser>(BrowserLook{BrowserTitle(uuid)});
  ZQHWND web = WsFindForeignWindow({uuid}, 1);
  ASSERT_NE(web, nullptr);
  ZQHWND player = Make(ZQ_HWND_NULL, {10, 10, 110, 110}, "late-" + uuid, kWsVisible, 0, seen.Handler());
  // The UI thread is busy, so the destruction is not yet known when the re-parenting goes out;
  // the server refuses it (BadWindow), which must not end the program.
  Event entered, release;
  WsPostToUi([&] {
    entered.Set();
    release.Wait(-1);
  });
  ASSERT_TRUE(entered.Wait(5000));
  browser.reset();
  EXPECT_TRUE(WsSetParent(player, web));
  release.Set();
  EXPECT_TRUE(Eventually([&] { return !WsIsWindow(player); }));
  Barrier();
  EXPECT_EQ(seen.Of(WM_DESTROY).size(), 1u);
  // And the server does not keep it either.
  EXPECT_TRUE(Eventually([&] { return !WinInfoByName("late-" + uuid).bFound; }));
}

TEST_F(X11, RegionHolesShowTheBrowserAndPassItsClicks) {
  Scene s({0, 0, 400, 300});
  ASSERT_TRUE(s.Embedded());
  WsRegion region(ZQRECT{0, 0, 400, 300});
  region.Subtract(ZQRECT{100, 160, 200, 260});  // below the panes, on the player's own area
  ASSERT_TRUE(WsSetRegion(s.player, &region));
  const int hx = 100 + 150, hy = 80 + 210;     // the hole's middle on the screen
  const int px = 100 + 50, py = 80 + 210;      // the player's area beside it
  ExpectScreen({{hx, hy, 0x808080}, {px, py, 0x00FF00}});
  EXPECT_EQ(WsWindowFromPoint({hx, hy}), s.web);
  EXPECT_EQ(WsWindowFromPoint({px, py}), s.player);
  EXPECT_EQ(WsWindowFromPoint(s.Screen(1, 5, 5)), s.pane[1]);

  s.browser.ForgetClicks();
  Xdo("mousemove " + At({hx, hy}) + " click 1");
  int x = 0, y = 0;
  ASSERT_TRUE(s.browser.WaitClick(20000, &x, &y)) << "the click did not reach the browser";
  EXPECT_EQ(x, 150);
  EXPECT_EQ(y, 210);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Xdo("mousemove " + At({px, py}) + " click 1");
  EXPECT_TRUE(Eventually([&] { return !s.seen.Of(WM_LBUTTONDOWN).empty(); }));
  EXPECT_EQ(s.seen.Of(WM_LBUTTONDOWN)[0].wnd, s.player);
  EXPECT_FALSE(s.browser.WaitClick(200, &x, &y));

  ASSERT_TRUE(WsSetRegion(s.player, nullptr));
  ExpectScreen({{hx, hy, 0x00FF00}});
  EXPECT_EQ(WsWindowFromPoint({hx, hy}), s.player);
}

// The back end is chosen once per process: each of these runs in a process of its own.
class X11ChoiceDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(X11ChoiceDeathTest, WithoutADisplayX11FailsAndTheChoiceIsOffscreen) {
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        bool ok = !WsInit(WsBackend::kX11) && WsInit() && std::string(WsBackendName()) == "offscreen";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(X11ChoiceDeathTest, ADisplayThatDoesNotAnswerIsLoggedAndPassedOver) {
  if (access("/tmp/.X11-unix/X4093", F_OK) == 0) GTEST_SKIP() << "display :4093 exists here";
  EXPECT_EXIT(
      {
        setenv("DISPLAY", ":4093", 1);
        bool ok = !WsInit(WsBackend::kX11) && WsInit() && std::string(WsBackendName()) == "offscreen";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "X11: cannot open display \":4093\"");
}

TEST_F(X11ChoiceDeathTest, ADisplayThatAnswersIsTheAutomaticChoice) {
  EXPECT_EXIT(
      {
        XvfbServer server;
        if (!server.Start()) _exit(2);
        setenv("DISPLAY", server.Name().c_str(), 1);
        bool ok = WsInit() && std::string(WsBackendName()) == "x11";
        server.Stop();
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {

// The X server going away takes every window with it; the program keeps running.
[[noreturn]] void ServerGoesAway() {
  XvfbServer server;
  if (!server.Start()) _exit(2);
  setenv("DISPLAY", server.Name().c_str(), 1);
  if (!WsInit(WsBackend::kX11)) _exit(3);
  Recorder seen;
  UiThread ui;
  WsCreate c;
  c.stRect = {10, 10, 210, 160};
  c.ulStyle = kWsVisible;
  c.handler = seen.Handler();
  ZQHWND top = WsCreateWindow(c);
  c.hParent = top;
  c.ulStyle |= kWsBorder;
  ZQHWND child = WsCreateWindow(c);
  // Both are drawn: the server goes away while nothing is under way (a request cut off
  // half-way trips over Xlib's own lock, which the thread sanitizer would report).
  ExpectScreen({{12, 12, 0xFFFFFF}, {20, 20, 0x000000}, {25, 25, 0xFFFFFF}});
  Barrier();
  server.Kill();
  int failed = 0;
  if (!Eventually([&] { return seen.Of(WM_DESTROY).size() == 2; })) failed |= 1;
  if (WsIsWindow(top) || WsIsWindow(child)) failed |= 2;
  c.hParent = ZQ_HWND_NULL;
  if (WsCreateWindow(c)) failed |= 4;
  uint32_t px = 0;
  if (WsPutImage(child, reinterpret_cast<uint8_t*>(&px), 4, 1, 1, 0, 0)) failed |= 8;
  if (!WsGetMonitors().empty() || WsFindForeignWindow({"x"}, 0)) failed |= 16;
  std::atomic<bool> ran{false};
  WsRunOnUi([&] { ran = true; });
  if (!ran) failed |= 32;
  _exit(failed);
}

// The server goes away while other threads are inside calls on each of the back end's
// connections (pictures, moves, searches): every thread gets its call back instead of waiting
// for good on the display's lock that the failed call kept, the program hears of the loss once
// on the UI thread, and the UI thread still serves its callers.
[[noreturn]] void ServerGoesAwayMidCall() {
  alarm(20);  // a thread that never gets its call back ends this as a failure, not a hang
  XvfbServer server;
  if (!server.Start()) _exit(2);
  setenv("DISPLAY", server.Name().c_str(), 1);
  if (!WsInit(WsBackend::kX11)) _exit(3);
  std::atomic<int> lost{0};
  std::atomic<bool> lostOnUi{false};
  WsSetDisplayLostHandler([&] {
    ++lost;
    lostOnUi = WsIsUiThread();
  });
  UiThread ui;
  WsCreate c;
  c.stRect = {10, 10, 210, 160};
  c.ulStyle = kWsVisible;
  ZQHWND top = WsCreateWindow(c);
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<uint32_t> px(64 * 64, 0x3366CC);
  std::vector<std::function<void()>> work = {
      [&] { WsPutImage(top, reinterpret_cast<uint8_t*>(px.data()), 256, 64, 64, 0, 0); },
      [&] { WsMoveWindow(top, ZQRECT{10 + calls % 7, 10, 210 + calls % 7, 160}); },
      [&] { WsFindForeignWindow({"no such title"}, 0); },
  };
  std::vector<std::thread> busy;
  for (int twice = 0; twice < 2; ++twice)  // two threads on each connection
    for (const auto& fn : work)
      busy.emplace_back([&, fn] {
        while (!stop) {
          fn();
          ++calls;
        }
      });
  if (!Eventually([&] { return calls > 300; })) _exit(4);
  server.Kill();
  int failed = 0;
  if (!Eventually([&] { return lost == 1; })) failed |= 1;
  if (!lostOnUi) failed |= 2;
  stop = true;
  for (auto& t : busy) t.join();
  std::atomic<bool> ran{false};
  WsRunOnUi([&] { ran = true; });
  if (!ran || lost != 1) failed |= 8;
  WsSetDisplayLostHandler(nullptr);
  _exit(failed);
}

// A server that shares no memory with us (a remote display) still gets the pictures, through
// the connection; a large one goes in pieces.
[[noreturn]] void PicturesWithoutSharedMemory() {
  XvfbServer server;
  if (!server.Start({"-extension", "MIT-SHM"})) _exit(2);
  setenv("DISPLAY", server.Name().c_str(), 1);
  if (!WsInit(WsBackend::kX11)) _exit(3);
  WsCreate c;
  c.stRect = {100, 50, 1100, 750};
  c.ulStyle = kWsVisible;
  ZQHWND w = WsCreateWindow(c);
  std::vector<uint32_t> img(1000 * 700);
  for (size_t i = 0; i < img.size(); ++i) img[i] = (i % 1000) < 500 ? 0x3366CC : 0xCC6633;
  bool ok = Eventually([&] {
    WsPutImage(w, reinterpret_cast<uint8_t*>(img.data()), 4000, 1000, 700, 0, 0);
    return ScreenPixel(100 + 10, 50 + 690) == 0x3366CC && ScreenPixel(100 + 990, 50 + 5) == 0xCC6633;
  });
  server.Stop();
  _exit(ok ? 0 : 1);
}

}  // namespace

TEST_F(X11ChoiceDeathTest, TheServerGoingAwayEndsTheWindowsNotTheProgram) {
  EXPECT_EXIT(ServerGoesAway(), ::testing::ExitedWithCode(0), "the connection to the display is lost");
}

TEST_F(X11ChoiceDeathTest, TheServerGoingAwayMidCallWakesEveryThreadAndSaysSoOnce) {
  EXPECT_EXIT(ServerGoesAwayMidCall(), ::testing::ExitedWithCode(0), "the connection to the display is lost");
}

TEST_F(X11ChoiceDeathTest, WithoutSharedMemoryPicturesGoThroughTheConnection) {
  EXPECT_EXIT(PicturesWithoutSharedMemory(), ::testing::ExitedWithCode(0), "");
}

// The real browser: headed Chromium under openbox, showing a page whose title carries the uuid.
TEST_F(X11, LaysThePlayerOverARealChromiumWindow) {
  std::unique_ptr<Child> wm;
  ASSERT_TRUE(StartOpenbox(&wm)) << "openbox did not start";
  char profile[] = "/tmp/zq-chromium-XXXXXX";
  ASSERT_NE(mkdtemp(profile), nullptr);
  std::string uuid = NewUuid();
  std::vector<std::string> argv{"chromium", "--no-first-run", "--disable-background-networking",
                                "--disable-component-update", "--disable-sync", "--disable-gpu",
                                "--no-default-browser-check", std::string("--user-data-dir=") + profile,
                                "--window-position=60,40", "--window-size=900,700"};
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("data:text/html,<title>Page " + uuid +
                 "</title><body style='background:%23808080;margin:0'></body>");
  auto browser = std::make_unique<Child>(argv);

  ZQHWND web = ZQ_HWND_NULL;
  ASSERT_TRUE(Eventually([&] { return (web = WsFindForeignWindow({uuid}, 1)) != nullptr; }, 30000))
      << "Chromium's window did not show";
  EXPECT_EQ(WsGetClass(web), "Chromium");
  EXPECT_NE(WsGetTitle(web).find(" - Chromium"), std::string::npos);
  ZQRECT rc;
  ASSERT_TRUE(Eventually([&] {  // the page is drawn: its grey shows near the window's corner
    return WsGetWindowRect(web, &rc) && ScreenPixel(rc.right - 20, rc.bottom - 20) == 0x808080;
  }, 30000)) << "Chromium did not draw the page";

  Recorder seen;
  ZQHWND player = Make(ZQ_HWND_NULL, {100, 200, 500, 500}, "player-" + uuid, kWsVisible, 0x00FF00,
                       seen.Handler());
  ZQHWND pane =
      Make(player, {0, 0, 200, 150}, "pane-" + uuid, kWsVisible | kWsBorder, 0, seen.Handler());
  ASSERT_TRUE(WsSetParent(player, web));
  std::unique_ptr<Surface> pic(TestPicture(198, 148, 0x0000C0, "Chromium"));
  // Over the page, with Chromium drawing its own window below it.
  bool shown = Eventually([&] {
    Present(pane, pic.get(), ZQRECT{0, 0, 198, 148});
    return ScreenPixel(rc.left + 100 + 5, rc.top + 200 + 5) == 0xC00000 &&
           ScreenPixel(rc.left + 100 + 300, rc.top + 200 + 200) == 0x00FF00 &&
           ScreenPixel(rc.left + 100, rc.top + 200) == 0x000000;
  }, 10000);
  EXPECT_TRUE(shown);
  const char* dir = getenv("CORVEX_BINARY_DIR");
  std::string png = std::string(dir ? dir : ".") + "/x11_chromium.png";
  int status = -1;
  ShellOutput("import -window root '" + png + "'", &status);
  EXPECT_EQ(status, 0);

  // Chromium closes its window under the shown player window: ours go, the program goes on.
  browser.reset();
  EXPECT_TRUE(Eventually([&] { return !WsIsWindow(player); }));
  Barrier();
  EXPECT_EQ(seen.Of(WM_DESTROY).size(), 2u);
  EXPECT_FALSE(WsIsWindow(web));
  ZQHWND after = Make(ZQ_HWND_NULL, {0, 0, 10, 10}, "after-" + uuid);
  EXPECT_TRUE(WsIsWindow(after));
  WsDestroyWindow(after);
  ShellOutput(std::string("rm -rf '") + profile + "'");
}
