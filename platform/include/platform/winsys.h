// The window system in place of user32: one narrow interface over a window tree, with one back
// end chosen at start-up: X11 on a desktop, or the off-screen one (tests, or no display).
//
// Threads. Every window call may be made from any thread. Geometry and visibility are answered
// at once from the back end's own record, never by a round trip to the UI thread, so render
// threads and lock holders may ask. A window's events (input, paint, size, timers, destroy) are
// delivered to its handler on the UI thread only: the thread that runs WsRunUiLoop. Destroying
// a window runs on the UI thread (through WsRunOnUi), so a handler never runs for a window that
// is being torn down on another thread.
//
// Coordinates. A top-level window's rectangle is in screen coordinates, a child's in its
// parent's client coordinates. The client area is the window's rectangle less a 1-pixel border
// on each side when the window has kWsBorder. Windows encodings that cross the interfaces stay
// as they are: message numbers, VK codes, MK_* flags, wheel steps of 120, cursor ids, COLORREF.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZQCanvas.h"
#include "ZQWindow.h"

namespace plat {

// ---- Windows encodings ----
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_KEYDOWN = 0x0100;  // 256
constexpr uint32_t WM_KEYUP = 0x0101;    // 257
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;  // 513
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;  // 522
constexpr uint32_t WM_MOUSELEAVE = 0x02A3;

constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;
constexpr int32_t WHEEL_DELTA = 120;

// Key codes are Windows' virtual-key codes (letters and digits are their upper-case ASCII).
constexpr uint32_t VK_ESCAPE = 0x1B;

// Cursor ids: the system's, and the program's own (132 to 142) as its resources number them.
constexpr uint32_t IDC_ARROW = 32512;
constexpr uint32_t IDC_WAIT = 32514;
constexpr uint32_t IDC_CROSS = 32515;
constexpr uint32_t IDC_SIZEALL = 32646;

// ---- regions ----

// A set of pixels made of non-overlapping rectangles: a window's visible (and clickable) shape.
class WsRegion {
 public:
  WsRegion() = default;
  explicit WsRegion(const ZQRECT& rc) { Add(rc); }
  void Add(const ZQRECT& rc);
  void Subtract(const ZQRECT& rc);
  void Subtract(const WsRegion& other);
  bool Contains(int32_t x, int32_t y) const;
  bool IsEmpty() const { return m_oRects.empty(); }
  const std::vector<ZQRECT>& Rects() const { return m_oRects; }

 private:
  std::vector<ZQRECT> m_oRects;
};

// ---- windows ----

constexpr uint32_t kWsVisible = 0x1;  // shown at creation
constexpr uint32_t kWsBorder = 0x2;   // 1-pixel frame inside the window rectangle
constexpr uint32_t kWsLayered = 0x4;  // fully opaque layered window (only the flag is kept)

struct WsEvent {
  uint32_t ulMsg = 0;
  uint32_t ulKey = 0;    // VK code of key messages; the timer id of WM_TIMER
  uint32_t ulFlags = 0;  // MK_* of mouse messages
  // Client coordinates of mouse messages; screen coordinates for WM_MOUSEWHEEL, as Windows
  // gives them. The new client size for WM_SIZE.
  int32_t lX = 0;
  int32_t lY = 0;
  int32_t lDelta = 0;    // wheel: a multiple of WHEEL_DELTA, positive away from the user
  ZQHDC hDc = nullptr;   // WM_ERASEBKGND and WM_PAINT: draws on the client area
};
// Returns true when it handled the event. An unhandled WM_ERASEBKGND fills the client area
// with the window's background colour.
using WsHandler = std::function<bool(ZQHWND wnd, const WsEvent& ev)>;

struct WsCreate {
  ZQHWND hParent = ZQ_HWND_NULL;  // null: a top-level window
  ZQRECT stRect{};
  std::string strTitle;
  std::string strClass;
  uint32_t ulStyle = 0;
  ZQCOLORREF ulBackground = 0xFFFFFF;
  WsHandler handler;
};

enum class WsBackend { kAuto, kOffscreen, kX11 };

// Chooses the back end once; later calls only say whether it is the one asked for (kAuto: any).
// Every other call starts the automatic choice when none was made. kAuto takes X11 when DISPLAY
// is set and the display answers, else the off-screen back end; kX11 fails without a display.
// Only X11 (and Xwayland) sessions can lay windows over a browser: Wayland alone has no way for
// one program to put its window inside another's.
bool WsInit(WsBackend which = WsBackend::kAuto);
const char* WsBackendName();  // "x11" or "offscreen"

// Null when the parent is given but gone, or the back end cannot make the window.
ZQHWND WsCreateWindow(const WsCreate& params);
// Destroys the window and its descendants (each gets WM_DESTROY, parents before children) and
// drops their timers. A gone window is ignored.
void WsDestroyWindow(ZQHWND wnd);
bool WsIsWindow(ZQHWND wnd);

// The browser's top-level window that a page's player windows belong to: the topmost shown
// top-level window whose title contains one of the uuids (empty ones are skipped). Browser
// kind 2 (Firefox) also needs "Firefox" in the title; kinds 1 and 3 (Chrome, Edge) need the
// class Chromium, Google-chrome or Microsoft-edge; kind 0 and others look at the title only.
// On X11 it looks at other programs' windows (the title from _NET_WM_NAME, else WM_NAME, and
// the class from WM_CLASS, of the window inside a window manager's frame); off screen at the
// top-level windows of the tree. The same window keeps its handle while it lives; the handle
// can be a parent (WsSetParent), and its rectangle is in screen coordinates. Destroying such a
// handle destroys only this program's windows inside it.
ZQHWND WsFindForeignWindow(const std::vector<std::string>& uuids, int32_t browserKind);

// Makes wnd a child of parent (null: a top-level window), keeping its rectangle's numbers.
// Refused for gone windows and when parent is wnd or lies below it.
bool WsSetParent(ZQHWND wnd, ZQHWND parent);
ZQHWND WsGetParent(ZQHWND wnd);
// The children of a window, or the top-level windows for null, bottom to top. On X11 only this
// program's windows are listed: the top-level ones, and for another program's window (the
// browser's) ours inside it.
std::vector<ZQHWND> WsGetChildren(ZQHWND wnd);
std::string WsGetTitle(ZQHWND wnd);
std::string WsGetClass(ZQHWND wnd);
bool WsSetTitle(ZQHWND wnd, const std::string& title);

// A size change posts WM_SIZE with the new client size.
bool WsMoveWindow(ZQHWND wnd, const ZQRECT& rect);
bool WsGetWindowRect(ZQHWND wnd, ZQRECT* rect);  // in the parent's client (or screen) coordinates
bool WsGetClientRect(ZQHWND wnd, ZQRECT* rect);  // 0, 0, client width, client height
bool WsClientToScreen(ZQHWND wnd, ZQPOINT* pt);
bool WsScreenToClient(ZQHWND wnd, ZQPOINT* pt);
bool WsShowWindow(ZQHWND wnd, bool show);
// True when the window and every window above it are shown.
bool WsIsVisible(ZQHWND wnd);
uint32_t WsGetStyle(ZQHWND wnd);
// The window's shape in its own window coordinates; null removes it (the whole rectangle).
bool WsSetRegion(ZQHWND wnd, const WsRegion* region);
bool WsGetRegion(ZQHWND wnd, WsRegion* region, bool* hasRegion);
// Puts the window above its siblings.
bool WsRaise(ZQHWND wnd);
// The deepest shown window under a screen point whose region holds it; null for none.
ZQHWND WsWindowFromPoint(ZQPOINT screen);

// Keyboard focus, mouse capture, cursor clipping, cursor position, cursor per window.
bool WsSetFocus(ZQHWND wnd);
ZQHWND WsGetFocus();
bool WsSetCapture(ZQHWND wnd);
void WsReleaseCapture();
ZQHWND WsGetCapture();
void WsClipCursor(const ZQRECT* screenRect);  // null frees the cursor
bool WsGetClipCursor(ZQRECT* screenRect);     // false when not clipped
bool WsGetCursorPos(ZQPOINT* screen);
bool WsSetCursor(ZQHWND wnd, uint32_t cursorId);
uint32_t WsGetCursor(ZQHWND wnd);
// Asks for one WM_MOUSELEAVE when the mouse next leaves the window.
bool WsTrackMouseLeave(ZQHWND wnd);

// Monitors in screen coordinates; the one that overlaps the window most (the nearest when none
// does).
std::vector<ZQRECT> WsGetMonitors();
bool WsMonitorFromWindow(ZQHWND wnd, ZQRECT* monitor);

// Asks for a repaint: WM_ERASEBKGND (when erase) and WM_PAINT on the UI thread, several asks
// before the repaint counting as one.
bool WsInvalidate(ZQHWND wnd, bool erase);

// Puts a 32-bit image (blue, green, red, unused) into the client area at x, y, cut at the
// client's edges. Any thread; never waits for the UI thread.
bool WsPutImage(ZQHWND wnd, const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                int32_t x, int32_t y);
// Reads the client area back as rows of 4 x width bytes.
bool WsCaptureClient(ZQHWND wnd, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height);

// ---- the UI thread ----

// Runs the UI loop on the calling thread until WsQuitUiLoop: tasks, timers and the back end's
// events. Work queued when the loop ends is still done before it returns.
void WsRunUiLoop();
void WsQuitUiLoop();
bool WsIsUiThread();
// Runs fn on the UI thread and waits for it; inline on the UI thread, and inline when no UI loop
// runs (nobody else would run it). Tasks of both calls run in the order they were queued.
void WsRunOnUi(const std::function<void()>& fn);
// Queues fn for the UI thread and returns at once; it runs when a loop runs.
void WsPostToUi(std::function<void()> fn);
// Called once on the UI thread when the display goes away (the X server ended: the user logged
// out, or it crashed). Every window is gone by then and window calls fail from then on; the UI
// loop and its waiters go on working. Null: nobody is told.
void WsSetDisplayLostHandler(std::function<void()> fn);

// A window timer: WM_TIMER with the id every periodMs on the UI thread (the clock is
// plat::MonoMs, so tests can drive it). Ticks that fall due while one waits count as one.
// Setting an id again restarts it with the new period.
bool WsSetTimer(ZQHWND wnd, uint32_t id, uint32_t periodMs);
bool WsKillTimer(ZQHWND wnd, uint32_t id);

}  // namespace plat
