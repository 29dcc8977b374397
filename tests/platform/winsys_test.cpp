/*
 * Exercises the window layer on its offscreen back end, with injected input, a replaceable clock
 * and pixels read back from the windows. Tests that need messages delivered start a UiThread, make
 * changes, and call Barrier so that the queued work has run before they look at a Recorder or a
 * counter. The others call the layer straight from the test thread, without a loop. Windows,
 * monitors and the clock source belong to the process, so tests destroy the windows they make and
 * put shared settings back; leftovers would change later hit tests and searches.
 */
#include "platform/winsys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/winsys_offscreen.h"
#include "winsys_test_util.h"

using namespace plat;
using wstest::Barrier;
using wstest::Recorder;
using wstest::UiThread;

namespace {

// Creates a window with fixed title "t" and class "k", which the tree test reads back. A failure
// is reported here but not fatal, so the caller then goes on with a null handle.
ZQHWND Make(ZQHWND parent, ZQRECT rc, uint32_t style = kWsVisible, WsHandler h = {},
            ZQCOLORREF bg = 0xFFFFFF) {
  WsCreate c;
  c.hParent = parent;
  c.stRect = rc;
  c.ulStyle = style;
  c.handler = std::move(h);
  c.ulBackground = bg;
  c.strTitle = "t";
  c.strClass = "k";
  ZQHWND w = WsCreateWindow(c);
  EXPECT_NE(w, nullptr);
  return w;
}

// Returns the pixel as 0xRRGGBB, while colours given to the layer are 0xBBGGRR: a background of
// 0x0000FF reads back as 0xFF0000. The failure value has bits above the 24 kept by the mask, so no
// real pixel can equal it. Rows follow each other without padding, and callers pass x and y of 0
// or more.
uint32_t PixelAt(ZQHWND wnd, int32_t x, int32_t y) {
  std::vector<uint8_t> px;
  int32_t w, h;
  if (!WsCaptureClient(wnd, &px, &w, &h) || x >= w || y >= h) return 0xDEADBEEF;
  return reinterpret_cast<const uint32_t*>(px.data())[size_t(y) * w + x] & 0xFFFFFF;
}

// Atomic because the test thread sets the time while the UI loop reads it.
std::atomic<uint64_t> g_fakeNow{0};
uint64_t FakeMono() { return g_fakeNow.load(); }

}  // namespace

// Depends on a process without a display. Once the automatic choice has settled on a back end,
// naming that one again succeeds and naming the other fails.
TEST(Winsys, OffscreenIsTheAutomaticChoiceWithoutADisplay) {
  EXPECT_TRUE(WsInit());
  EXPECT_STREQ(WsBackendName(), "offscreen");
  EXPECT_TRUE(WsInit(WsBackend::kOffscreen));
  EXPECT_FALSE(WsInit(WsBackend::kX11));
}

TEST(Winsys, TreeGeometryAndBorders) {
  ZQHWND top = Make(nullptr, {100, 50, 500, 350});
  ZQHWND pane = Make(top, {10, 20, 210, 170}, kWsVisible | kWsBorder);
  ZQHWND inner = Make(pane, {5, 6, 25, 26});
  EXPECT_EQ(WsGetParent(pane), top);
  EXPECT_EQ(WsGetChildren(top), std::vector<ZQHWND>{pane});
  EXPECT_EQ(WsGetTitle(pane), "t");
  EXPECT_EQ(WsGetClass(pane), "k");

  ZQRECT rc;
  ASSERT_TRUE(WsGetClientRect(pane, &rc));
  EXPECT_EQ(rc.right, 198);  // the 1-pixel border lies inside the window rectangle
  EXPECT_EQ(rc.bottom, 148);
  ZQPOINT p{0, 0};
  // The client origin adds up the parents' origins and the window's own border: 100 + 10 + 1 = 111
  // and 50 + 20 + 1 = 71. The inner window has no border and adds just its 5 and 6.
  ASSERT_TRUE(WsClientToScreen(pane, &p));
  EXPECT_EQ(p.x, 111);
  EXPECT_EQ(p.y, 71);
  p = {0, 0};
  ASSERT_TRUE(WsClientToScreen(inner, &p));
  EXPECT_EQ(p.x, 116);
  EXPECT_EQ(p.y, 77);
  ASSERT_TRUE(WsScreenToClient(inner, &p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);

  // Visibility is the window's and every ancestor's.
  EXPECT_TRUE(WsIsVisible(inner));
  WsShowWindow(top, false);
  EXPECT_FALSE(WsIsVisible(inner));
  // Hiding an ancestor leaves the child's own style bit alone, which is why showing the top window
  // alone brings the child back.
  EXPECT_EQ(WsGetStyle(inner) & kWsVisible, kWsVisible);
  WsShowWindow(top, true);
  EXPECT_TRUE(WsIsVisible(inner));
  WsDestroyWindow(top);
}

TEST(Winsys, ReparentingRefusesCyclesAndGoneWindows) {
  ZQHWND a = Make(nullptr, {0, 0, 100, 100});
  ZQHWND b = Make(nullptr, {200, 0, 300, 100});
  ZQHWND child = Make(a, {1, 2, 30, 40});
  ZQHWND grandchild = Make(child, {0, 0, 10, 10});

  ASSERT_TRUE(WsSetParent(child, b));
  EXPECT_EQ(WsGetParent(child), b);
  EXPECT_TRUE(WsGetChildren(a).empty());
  ZQRECT rc;
  ASSERT_TRUE(WsGetWindowRect(child, &rc));
  EXPECT_EQ(rc.left, 1);  // the numbers stay, now in the new parent's coordinates
  ZQPOINT p{0, 0};
  WsClientToScreen(child, &p);
  // 200 from b plus the unchanged 1; under a it was 0 + 1.
  EXPECT_EQ(p.x, 201);

  // The grandchild moved along with its parent and now lies below b, so this would make b its own
  // ancestor.
  EXPECT_FALSE(WsSetParent(b, grandchild));
  EXPECT_FALSE(WsSetParent(b, b));
  ASSERT_TRUE(WsSetParent(child, nullptr));  // a top-level window now
  EXPECT_EQ(WsGetParent(child), nullptr);
  // The child has left both a and b by now, so destroying them does not take it along. The
  // grandchild goes only when the child does.
  WsDestroyWindow(a);
  EXPECT_FALSE(WsSetParent(child, a));
  EXPECT_FALSE(WsSetParent(a, b));
  WsDestroyWindow(b);
  WsDestroyWindow(child);
  EXPECT_FALSE(WsIsWindow(grandchild));
}

// A window gets its WM_DESTROY before its children get theirs, and a destroyed handle stays
// invalid even after new windows are made, so a stale handle cannot reach a newer window.
TEST(Winsys, DestroyCascadesParentsFirstAndHandlesAreNeverReused) {
  UiThread ui;
  Recorder rec;
  ZQHWND top = Make(nullptr, {0, 0, 100, 100}, kWsVisible, rec.Handler());
  ZQHWND mid = Make(top, {0, 0, 50, 50}, kWsVisible, rec.Handler());
  ZQHWND leaf = Make(mid, {0, 0, 10, 10}, kWsVisible, rec.Handler());
  ASSERT_TRUE(WsSetTimer(leaf, 16, 1));
  WsDestroyWindow(top);
  // No Barrier comes before this: the messages have been delivered by the time WsDestroyWindow
  // returns.
  auto destroyed = rec.Of(WM_DESTROY);
  ASSERT_EQ(destroyed.size(), 3u);
  EXPECT_EQ(destroyed[0].wnd, top);
  EXPECT_EQ(destroyed[1].wnd, mid);
  EXPECT_EQ(destroyed[2].wnd, leaf);
  for (ZQHWND w : {top, mid, leaf}) EXPECT_FALSE(WsIsWindow(w));
  EXPECT_FALSE(WsKillTimer(leaf, 16));  // its timer went with it
  ZQHWND again = Make(nullptr, {0, 0, 10, 10});
  for (ZQHWND w : {top, mid, leaf}) EXPECT_NE(again, w);
  WsDestroyWindow(again);
  WsDestroyWindow(again);  // gone: ignored
}

// A later top-level window starts above earlier ones, so the player covers the browser until its
// region, a raise or hiding lets the pointer through.
TEST(Winsys, RegionsShapeWhatThePointerHits) {
  ZQHWND browser = Make(nullptr, {0, 0, 800, 600});
  ZQHWND player = Make(nullptr, {0, 0, 800, 600});
  ZQHWND pane = Make(player, {400, 0, 800, 600});
  EXPECT_EQ(WsWindowFromPoint({10, 10}), player);
  EXPECT_EQ(WsWindowFromPoint({500, 10}), pane);

  WsRegion shape(ZQRECT{0, 0, 800, 600});
  shape.Subtract(ZQRECT{100, 100, 200, 200});  // a hole where the page draws over the video
  // This hole lies within the child pane. The point 460, 60 below must reach the browser, so the
  // parent's region cuts its children too.
  shape.Subtract(ZQRECT{450, 50, 500, 100});
  ASSERT_TRUE(WsSetRegion(player, &shape));
  EXPECT_EQ(WsWindowFromPoint({150, 150}), browser);
  // The hole begins at x 100, so 99 is the last column that still belongs to the player.
  EXPECT_EQ(WsWindowFromPoint({99, 150}), player);
  EXPECT_EQ(WsWindowFromPoint({460, 60}), browser);
  EXPECT_EQ(WsWindowFromPoint({900, 10}), nullptr);

  WsRegion back;
  bool has = false;
  ASSERT_TRUE(WsGetRegion(player, &back, &has));
  EXPECT_TRUE(has);
  EXPECT_FALSE(back.Contains(150, 150));
  EXPECT_TRUE(back.Contains(250, 150));
  // A null region removes the shape, and the whole rectangle takes hits again.
  WsSetRegion(player, nullptr);
  EXPECT_EQ(WsWindowFromPoint({150, 150}), player);

  ASSERT_TRUE(WsRaise(browser));
  EXPECT_EQ(WsWindowFromPoint({150, 150}), browser);
  WsShowWindow(browser, false);
  EXPECT_EQ(WsWindowFromPoint({150, 150}), player);
  WsDestroyWindow(browser);
  WsDestroyWindow(player);
}

TEST(Winsys, RegionArithmetic) {
  WsRegion r;
  r.Add(ZQRECT{0, 0, 10, 10});
  r.Add(ZQRECT{5, 5, 15, 15});  // overlaps: kept once
  int64_t area = 0;
  // Summing the pieces gives the true area only if they do not overlap; the shared 5 by 5 square
  // would otherwise count twice.
  for (const ZQRECT& p : r.Rects()) area += int64_t(p.right - p.left) * (p.bottom - p.top);
  EXPECT_EQ(area, 100 + 100 - 25);
  r.Subtract(ZQRECT{0, 0, 15, 15});
  EXPECT_TRUE(r.IsEmpty());
  r.Add(ZQRECT{0, 0, 0, 10});  // empty rectangles add nothing
  EXPECT_TRUE(r.IsEmpty());
  WsRegion a(ZQRECT{0, 0, 10, 10}), b(ZQRECT{2, 2, 4, 4});
  a.Subtract(b);
  EXPECT_FALSE(a.Contains(3, 3));
  // The right and bottom edges are outside a subtracted rectangle as well, so the hole ends at 3
  // and the point 4, 4 remains.
  EXPECT_TRUE(a.Contains(4, 4));
  EXPECT_FALSE(a.Contains(10, 5));  // right edge is outside
}

TEST(Winsys, FramebufferTakesImagesFromAnyThreadAndKeepsItsTopLeftOnResize) {
  ZQHWND w = Make(nullptr, {0, 0, 40, 30}, kWsVisible, {}, 0x0000FF);  // red background
  EXPECT_EQ(PixelAt(w, 39, 29), 0xFF0000u);
  std::vector<uint32_t> img(10 * 10, 0x00123456);
  // Writes from a thread that is neither the test's nor a UI loop's; the join makes sure the image
  // is in place before the pixels are read.
  std::thread([&] {
    // The stride is 40 bytes, 10 pixels of 4. Placed at -5, 25, the image's right five columns
    // land on x 0..4, and its first five rows on y 25..29, the last rows of the window.
    EXPECT_TRUE(WsPutImage(w, reinterpret_cast<uint8_t*>(img.data()), 40, 10, 10, -5, 25));
  }).join();
  EXPECT_EQ(PixelAt(w, 0, 25), 0x123456u);
  EXPECT_EQ(PixelAt(w, 4, 29), 0x123456u);
  EXPECT_EQ(PixelAt(w, 5, 25), 0xFF0000u);  // cut at the image's right edge
  EXPECT_EQ(PixelAt(w, 0, 24), 0xFF0000u);

  // Images wholly beside the client area change nothing.
  for (int32_t x : {-20, 45})
    EXPECT_TRUE(WsPutImage(w, reinterpret_cast<uint8_t*>(img.data()), 40, 10, 10, x, 5));
  EXPECT_EQ(PixelAt(w, 0, 5), 0xFF0000u);
  EXPECT_EQ(PixelAt(w, 39, 5), 0xFF0000u);

  // Growing keeps the old pixels at the same client position and fills the new area with the
  // background.
  ASSERT_TRUE(WsMoveWindow(w, {0, 0, 60, 60}));
  EXPECT_EQ(PixelAt(w, 0, 25), 0x123456u);
  EXPECT_EQ(PixelAt(w, 59, 59), 0xFF0000u);
  WsDestroyWindow(w);
  EXPECT_FALSE(WsPutImage(w, reinterpret_cast<uint8_t*>(img.data()), 40, 10, 10, 0, 0));
}

// Pixels a window cannot have (more than a vector can hold) fail the call; the process goes on
// and the window keeps what it had.
TEST(Winsys, SizesBeyondMemoryFailTheCallAndLeaveTheWindow) {
  // Each side is 4,294,967,295 long, which does not fit in an int32_t, so the size has to be
  // worked out in a wider type before it can be refused.
  const ZQRECT kHuge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  WsCreate c;
  c.stRect = kHuge;
  EXPECT_EQ(WsCreateWindow(c), nullptr);
  ZQHWND w = Make(nullptr, {0, 0, 40, 30});
  // A refused move must leave both the rectangle and the pixels as they were, which the checks
  // below read back.
  EXPECT_FALSE(WsMoveWindow(w, kHuge));
  ZQRECT rc{};
  ASSERT_TRUE(WsGetWindowRect(w, &rc));
  EXPECT_EQ(rc.right, 40);
  EXPECT_EQ(rc.bottom, 30);
  EXPECT_EQ(PixelAt(w, 39, 29), 0xFFFFFFu);
  WsDestroyWindow(w);
}

// The window is created hidden and never shown, so the later steps also show that WsInvalidate
// repaints a hidden window.
TEST(Winsys, RepaintErasesThenPaintsAndCoalesces) {
  UiThread ui;
  std::atomic<int> erases{0}, paints{0};
  // A plain bool shared with the UI thread: it is changed only after a Barrier, when no repaint is
  // waiting that could read it.
  bool handleErase = true;
  WsHandler h = [&](ZQHWND, const WsEvent& ev) {
    if (ev.ulMsg == WM_ERASEBKGND) {
      erases++;
      // Returning false leaves the erase to the window layer, which then fills the window's
      // background colour. The attempt is counted all the same.
      if (!handleErase) return false;
      ZQRECT all{0, 0, 20, 20};
      ZQDC_FillRect(ev.hDc, &all, 0x00FF00);
      return true;
    }
    if (ev.ulMsg == WM_PAINT) {
      paints++;
      ZQRECT dot{0, 0, 1, 1};
      ZQDC_FillRect(ev.hDc, &dot, 0xFF0000);
      return true;
    }
    return false;
  };
  ZQHWND w = Make(nullptr, {0, 0, 20, 20}, 0, h, 0x0000FF);
  Barrier();
  EXPECT_EQ(paints, 0);  // hidden at creation: nothing to paint

  // Holds the UI thread inside a task so that the three invalidations pile up before it can paint.
  // They become one repaint, and one request to erase among them is enough for it to erase, even
  // though the last did not ask.
  Event hold;
  WsPostToUi([&] { hold.Wait(-1); });
  WsInvalidate(w, false);
  WsInvalidate(w, true);
  WsInvalidate(w, false);
  hold.Set();
  Barrier();
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(erases, 1);
  EXPECT_EQ(PixelAt(w, 0, 0), 0x0000FFu);  // blue dot painted over the green erase
  EXPECT_EQ(PixelAt(w, 5, 5), 0x00FF00u);

  handleErase = false;  // an unhandled erase fills the background colour
  WsInvalidate(w, true);
  Barrier();
  EXPECT_EQ(PixelAt(w, 5, 5), 0xFF0000u);
  WsInvalidate(w, false);  // no erase: the paint draws over what is there
  Barrier();
  // The handled and the unhandled erase; the last repaint added none.
  EXPECT_EQ(erases, 2);
  EXPECT_EQ(paints, 3);
  WsDestroyWindow(w);
  EXPECT_FALSE(WsInvalidate(w, true));
}

TEST(Winsys, SizeChangesPostTheNewClientSize) {
  UiThread ui;
  Recorder rec;
  ZQHWND w = Make(nullptr, {0, 0, 100, 100}, kWsVisible | kWsBorder, rec.Handler());
  // The size stays 100 by 100, so no WM_SIZE may come from this call.
  WsMoveWindow(w, {10, 10, 110, 110});  // moved only
  WsMoveWindow(w, {10, 10, 210, 60});
  Barrier();
  auto sizes = rec.Of(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  // 200 by 50 outside, less one pixel of border on every side.
  EXPECT_EQ(sizes[0].ev.lX, 198);
  EXPECT_EQ(sizes[0].ev.lY, 48);
  WsDestroyWindow(w);
}

// Injected coordinates are client coordinates of the named window. Input goes through the UI
// queue, so a Barrier precedes each look at the recorder, whose list keeps growing: the indices
// below run on through the whole test.
TEST(Winsys, InjectedInputArrivesWithWindowsEncodings) {
  UiThread ui;
  Recorder rec;
  ZQHWND top = Make(nullptr, {100, 100, 500, 400}, kWsVisible, rec.Handler());
  ZQHWND a = Make(top, {0, 0, 200, 300}, kWsVisible | kWsBorder, rec.Handler());
  ZQHWND b = Make(top, {200, 0, 400, 300}, kWsVisible | kWsBorder, rec.Handler());

  ASSERT_TRUE(OffscreenInjectMouse(a, WM_LBUTTONDOWN, 5, 6, MK_LBUTTON | MK_CONTROL));
  ASSERT_TRUE(OffscreenInjectMouse(a, WM_MOUSEWHEEL, 5, 6, 0, -WHEEL_DELTA));
  ASSERT_TRUE(OffscreenInjectKey(a, WM_KEYDOWN, VK_ESCAPE));
  Barrier();
  auto in = rec.Input();
  ASSERT_EQ(in.size(), 3u);
  // Written as a number, as are the other message and key codes here, so that the constants
  // themselves are held to the Windows values.
  EXPECT_EQ(in[0].ev.ulMsg, 513u);
  EXPECT_EQ(in[0].ev.lX, 5);
  EXPECT_EQ(in[0].ev.lY, 6);
  EXPECT_EQ(in[0].ev.ulFlags, MK_LBUTTON | MK_CONTROL);
  EXPECT_EQ(in[1].ev.ulMsg, 522u);
  // Top's 100, a's left 0, its border 1 and the injected 5; likewise 100 + 0 + 1 + 6 = 107 for y.
  EXPECT_EQ(in[1].ev.lX, 106);  // the wheel gives screen coordinates
  EXPECT_EQ(in[1].ev.lY, 107);
  EXPECT_EQ(in[1].ev.lDelta, -120);
  EXPECT_EQ(in[2].ev.ulMsg, 256u);
  EXPECT_EQ(in[2].ev.ulKey, 0x1Bu);
  ZQPOINT cur;
  WsGetCursorPos(&cur);
  // Injected mouse input also moves the cursor position that the layer reports.
  EXPECT_EQ(cur.x, 106);

  // A captured mouse reports to the capturing window in its coordinates; a clipped cursor
  // stays inside its rectangle.
  ASSERT_TRUE(WsSetCapture(a));
  ZQRECT clip{101, 101, 300, 401};
  WsClipCursor(&clip);
  OffscreenInjectMouse(b, WM_MOUSEMOVE, 150, 10, MK_LBUTTON);
  Barrier();
  in = rec.Input();
  ASSERT_EQ(in.size(), 4u);
  EXPECT_EQ(in[3].wnd, a);
  // The clip's right edge is exclusive, hence 299, and a's client area starts at 101, giving 198.
  // That is one past its last column, 197: a capturing window also gets points outside itself.
  EXPECT_EQ(in[3].ev.lX, 198);  // x 451 on screen, clipped to 299
  EXPECT_EQ(in[3].ev.lY, 10);
  WsReleaseCapture();
  WsClipCursor(nullptr);
  EXPECT_EQ(WsGetCapture(), nullptr);

  // Leave tracking: one WM_MOUSELEAVE before the other window's move.
  ASSERT_TRUE(WsTrackMouseLeave(a));
  OffscreenInjectMouse(b, WM_MOUSEMOVE, 1, 1, 0);
  OffscreenInjectMouse(b, WM_MOUSEMOVE, 2, 2, 0);
  Barrier();
  in = rec.Input();
  // The four from before, one leave and two moves. Tracking ends with the first leave, so the
  // second move over b brings no other.
  ASSERT_EQ(in.size(), 7u);
  EXPECT_EQ(in[4].ev.ulMsg, WM_MOUSELEAVE);
  EXPECT_EQ(in[4].wnd, a);
  EXPECT_EQ(in[5].wnd, b);
  EXPECT_EQ(in[6].ev.ulMsg, WM_MOUSEMOVE);

  ASSERT_TRUE(WsSetFocus(b));
  EXPECT_EQ(WsGetFocus(), b);
  ASSERT_TRUE(WsSetCursor(b, IDC_SIZEALL));
  EXPECT_EQ(WsGetCursor(b), IDC_SIZEALL);
  WsDestroyWindow(top);
  // Focus was on a child of the destroyed window, and is cleared along with it.
  EXPECT_EQ(WsGetFocus(), nullptr);
  EXPECT_FALSE(OffscreenInjectMouse(a, WM_LBUTTONUP, 0, 0, 0));
}

TEST(Winsys, MonitorOfAWindowIsTheLargestOverlapOrTheNearest) {
  ASSERT_TRUE(OffscreenSetMonitors({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}));
  ZQHWND w = Make(nullptr, {1800, 100, 2200, 400});
  ZQRECT m;
  ASSERT_TRUE(WsMonitorFromWindow(w, &m));
  // 120 of the window's 400 columns lie on the first monitor and 280 on the second, so the second
  // wins.
  EXPECT_EQ(m.left, 1920);
  WsMoveWindow(w, {-900, 100, -500, 400});
  ASSERT_TRUE(WsMonitorFromWindow(w, &m));
  // At x -900..-500 it overlaps neither monitor, and the left one is nearer.
  EXPECT_EQ(m.left, 0);
  EXPECT_EQ(WsGetMonitors().size(), 2u);
  WsDestroyWindow(w);
  // The monitor list is shared by the whole process, so a single monitor is put back for the tests
  // that follow.
  OffscreenSetMonitors({{0, 0, 1920, 1080}});
}

TEST(Winsys, RunOnUiAndPostToUiKeepOneOrder) {
  UiThread ui;
  // Needs no lock: the tasks append to it only on the UI thread, and the test reads it after the
  // worker's last WsRunOnUi has returned and the worker is joined.
  std::vector<int> order;
  std::thread worker([&] {
    WsPostToUi([&] { order.push_back(1); });
    // Waits its turn behind the task posted before it, so 2 cannot overtake 1.
    WsRunOnUi([&] {
      EXPECT_TRUE(WsIsUiThread());
      order.push_back(2);
    });
    WsPostToUi([&] { order.push_back(3); });
    WsRunOnUi([&] {
      order.push_back(4);
      // Inline on the UI thread: waiting for itself would never end.
      WsRunOnUi([&] { order.push_back(5); });
      order.push_back(6);
    });
  });
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(WsIsUiThread());
}

TEST(Winsys, EveryThreadsTasksRunInItsOwnOrder) {
  UiThread ui;
  constexpr int kThreads = 4, kTasks = 200;
  // Each entry belongs to one worker, but the entries are touched only by tasks on the UI thread
  // and so need no lock until the final Barrier.
  std::vector<int> last(kThreads, -1);
  std::atomic<int> outOfOrder{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        // The number i is captured by value because a posted task may run after the loop has moved
        // on.
        auto task = [&, t, i] {
          if (last[t] != i - 1) outOfOrder++;
          last[t] = i;
        };
        // Every third task waits for its result and the others are just queued, so the order must
        // also hold where the two kinds meet.
        if (i % 3 == 0)
          WsRunOnUi(task);
        else
          WsPostToUi(task);
      }
    });
  for (auto& th : threads) th.join();
  // Joining the workers is not enough: the last task, 199, is posted rather than waited for and
  // may still be in the queue.
  Barrier();
  EXPECT_EQ(outOfOrder, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(last[t], kTasks - 1);
}

TEST(Winsys, WithoutALoopRunOnUiRunsInlineAndPostedWorkWaits) {
  std::thread::id ranOn;
  // With no loop to hand the work to, waiting for one would never end, so the calling thread runs
  // the task itself.
  WsRunOnUi([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  std::atomic<bool> posted{false};
  WsPostToUi([&] { posted = true; });
  EXPECT_FALSE(posted);
  {
    // A loop that starts later takes up what was queued before it.
    UiThread ui;
    Barrier();
    EXPECT_TRUE(posted);
  }
  // Work queued while the loop ends is still done.
  std::atomic<int> done{0};
  std::thread loop([] { WsRunUiLoop(); });
  // Makes sure the loop is running before the task that ends it is posted.
  Event started;
  WsPostToUi([&] { started.Set(); });
  started.Wait(-1);
  WsPostToUi([&] {
    WsQuitUiLoop();
    // Posted after the quit request but from within the same task, so it is queued while the loop
    // is on its way out; it must have run before the loop returns.
    WsPostToUi([&] { done++; });
  });
  loop.join();
  EXPECT_EQ(done, 1);
}

TEST(Winsys, TimersFollowTheInjectedClockAndCoalesce) {
  g_fakeNow = 1000;
  ClockSource fake{FakeMono, nullptr};
  // The source lives on this test's stack. The inner block ends the UI thread before the source is
  // taken back, so the loop never reads a clock that is gone.
  SetClockSource(&fake);
  {
    UiThread ui;
    Event tick;
    std::atomic<int> ticks{0};
    std::atomic<uint32_t> lastId{0};
    ZQHWND w = Make(nullptr, {0, 0, 10, 10}, kWsVisible, [&](ZQHWND, const WsEvent& ev) {
      if (ev.ulMsg != WM_TIMER) return false;
      lastId = ev.ulKey;
      // Counted before the event is set, so the test sees the new count once its wait returns.
      ticks++;
      tick.Set();
      return true;
    });
    // Set at 1000 with a period of 200, so the timer is due at 1200; at 1199 it must stay silent.
    std::thread([&] { EXPECT_TRUE(WsSetTimer(w, 16, 200)); }).join();  // from another thread
    g_fakeNow = 1199;
    // Two rounds through the queue, so that a tick raised during the first would have been counted
    // by the end of the second.
    Barrier();
    Barrier();
    EXPECT_EQ(ticks, 0);

    g_fakeNow = 1200;
    WsPostToUi([] {});  // wakes the loop to look at the clock
    ASSERT_TRUE(tick.Wait(5000));
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(lastId, 16u);

    // The ticks of 1400, 1600 and so on up to 2400 are all due by now and come as one, so a slow
    // loop is not flooded.
    g_fakeNow = 2400;  // six periods late: one tick
    WsPostToUi([] {});
    ASSERT_TRUE(tick.Wait(5000));
    Barrier();
    Barrier();
    EXPECT_EQ(ticks, 2);

    ASSERT_TRUE(WsKillTimer(w, 16));
    // Far past the next due time, so a timer that survived WsKillTimer would tick here.
    g_fakeNow = 5000;
    WsPostToUi([] {});
    Barrier();
    Barrier();
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(WsKillTimer(w, 16));
    WsDestroyWindow(w);
    EXPECT_FALSE(WsSetTimer(w, 16, 200));
  }
  SetClockSource(nullptr);
}

// Kind 0 accepts a window of any class, even a terminal, as long as its title holds one of the
// ids. Kinds 1 to 3 also look at the browser: the Chromium window answers to both 1 and 3, the
// Firefox one to 2. Hidden windows are not found.
TEST(Winsys, BrowserSearchMatchesTitleAndClassByKind) {
  struct Browser {
    const char* title;
    const char* cls;
    bool shown;
  };
  const Browser browsers[] = {
      {"Page 0123456789abcdef - Chromium", "Chromium", true},
      {"Page 1111111111111111 \xE2\x80\x94 Mozilla Firefox", "firefox", true},
      {"Page 2222222222222222", "XTerm", true},
      {"Page 3333333333333333 - Google Chrome", "Google-chrome", true},
      {"Page 4444444444444444 - Microsoft Edge", "Microsoft-edge", true},
      {"Page 5555555555555555 - Chromium", "Chromium", false},
  };
  // Kept in the order of browsers, so an expected index picks the handle directly.
  std::vector<ZQHWND> made;
  for (const Browser& b : browsers) {
    WsCreate c;
    c.stRect = {0, 0, 100, 100};
    c.strTitle = b.title;
    c.strClass = b.cls;
    c.ulStyle = b.shown ? kWsVisible : 0;
    made.push_back(WsCreateWindow(c));
  }
  // One matching id in the list is enough. An empty id matches nothing, although every title
  // contains the empty string.
  struct Case {
    std::vector<std::string> uuids;
    int32_t kind;
    int expected;  // index into browsers, -1 for none
  } const cases[] = {
      {{"0123456789abcdef"}, 0, 0},  {{"0123456789abcdef"}, 1, 0},  {{"0123456789abcdef"}, 3, 0},
      {{"0123456789abcdef"}, 2, -1}, {{"1111111111111111"}, 2, 1},  {{"1111111111111111"}, 1, -1},
      {{"1111111111111111"}, 0, 1},  {{"2222222222222222"}, 0, 2},  {{"2222222222222222"}, 3, -1},
      {{"3333333333333333"}, 1, 3},  {{"4444444444444444"}, 3, 4},  {{"5555555555555555"}, 0, -1},
      {{"", "nothing here", "4444444444444444"}, 0, 4},             {{""}, 0, -1},
      {{}, 0, -1},                   {{"0123456789abcdef"}, 7, 0},
  };
  for (const Case& c : cases) {
    ZQHWND found = WsFindForeignWindow(c.uuids, c.kind);
    // An expected -1 means that the search must return the null handle.
    EXPECT_EQ(found, c.expected < 0 ? ZQ_HWND_NULL : made[size_t(c.expected)])
        << "kind " << c.kind << " uuid " << (c.uuids.empty() ? "" : c.uuids.back());
  }
  // Of two matching windows the upper one.
  ZQHWND twin = Make(nullptr, {0, 0, 10, 10});
  // The title is changed after creation, so the search has to go by the current title. This window
  // was made last and so lies above the first match until that one is raised.
  WsSetTitle(twin, "again 0123456789abcdef");
  EXPECT_EQ(WsFindForeignWindow({"0123456789abcdef"}, 0), twin);
  WsRaise(made[0]);
  EXPECT_EQ(WsFindForeignWindow({"0123456789abcdef"}, 0), made[0]);
  for (ZQHWND w : made) WsDestroyWindow(w);
  WsDestroyWindow(twin);
}
