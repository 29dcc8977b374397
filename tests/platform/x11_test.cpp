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
  Shell("xdotool " + args, &status);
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
    web = WsFindForeignWindow({uuid}, 1);
    EXPECT_NE(web, nullptr);
    player = Make(ZQ_HWND_NULL, playerRect, "player-" + uuid, kWsVisible, 0x00FF00, seen.Handler());
    int32_t w = playerRect.right - playerRect.left;
    pane[0] = Make(player, {0, 0, w / 2, 150}, "pane0-" + uuid, kWsVisible | kWsBorder, 0xFF0000,
                   seen.Handler());
    pane[1] = Make(player, {w / 2, 0, w, 150}, "pane1-" + uuid, kWsVisible | kWsBorder, 0x0000FF,
                   seen.Handler());
    EXPECT_TRUE(WsSetParent(player, web));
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
  ASSERT_TRUE(Eventually([] { return ScreenPixel(141, 131) == 0x0000FF; }));  // COLORREF red
  EXPECT_EQ(ScreenPixel(140, 130), 0x000000u);
  EXPECT_EQ(ScreenPixel(339, 279), 0x000000u);
  EXPECT_EQ(ScreenPixel(338, 278), 0x0000FFu);
  EXPECT_EQ(ScreenPixel(340, 200), 0x000000u);
  EXPECT_EQ(ScreenPixel(341, 200), 0xFF0000u);
  EXPECT_EQ(ScreenPixel(150, 300), 0x00FF00u);
  EXPECT_EQ(ScreenPixel(120, 100), 0x808080u);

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

TEST_F(X11, FindsTheBrowserInsideAWindowManagersFrame) {
  Child wm({"openbox", "--sm-disable"});
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  // Openbox lists its clients last thing at start-up, once it manages windows.
  Atom check = XInternAtom(d, "_NET_CLIENT_LIST", False);
  ASSERT_TRUE(Eventually([&] {
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                       &n, &rest, &data);
    if (data) XFree(data);
    return type != 0;
  }, 10000)) << "openbox did not start";
  {
    Scene s;
    ASSERT_NE(s.web, nullptr);
    ASSERT_TRUE(s.Embedded());
    // The window found is the browser's own one, which the frame holds below its title bar.
    WinInfo framed = WinInfoById(s.browser.Xid());
    EXPECT_NE(framed.ulParent, DefaultRootWindow(d));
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
  XCloseDisplay(d);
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
  EXPECT_TRUE(Eventually([] { return ScreenPixel(249, 369) == 0; }));
  EXPECT_EQ(ScreenPixel(150, 369), 0x000000u);
  EXPECT_EQ(ScreenPixel(248, 368), 0x0000FFu);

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
