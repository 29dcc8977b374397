// The off-screen window back end: the window tree lives in memory, every window has a 32-bit
// framebuffer of its client size, and input comes from OffscreenInject*. Used by the tests and
// whenever no display is there. One lock guards the whole tree; nothing here waits on the UI
// thread.
#include <algorithm>
#include <mutex>

#include "../winsys_backend.h"
#include "../wintree.h"
#include "platform/winsys_offscreen.h"

namespace plat {

namespace {

using Node = WsNode;

// Guards all the state below. It is not recursive, so code that holds it must use Find and the
// WsTree functions, not the locking operations.
std::mutex g_mutex;
WsTree<Node> g_tree;
// In screen coordinates; it moves only when a mouse message is injected.
ZQPOINT g_cursor{0, 0};
std::vector<ZQRECT> g_monitors{{0, 0, 1920, 1080}};

Node* Find(ZQHWND wnd) { return WsTreeFind(g_tree, wnd); }

// Every window here is this program's own.
struct TreeAccess {
  using Node = plat::Node;
  // These accessors let the shared WsTreeReads operations work on this file's tree under this
  // file's lock.
  static std::mutex& Mutex() { return g_mutex; }
  static WsTree<Node>& Tree() { return g_tree; }
  static Node* Find(ZQHWND wnd) { return plat::Find(wnd); }
  static Node* FindOurs(ZQHWND wnd) { return plat::Find(wnd); }
};
using Reads = WsTreeReads<TreeAccess>;

// Finds the deepest shown window at a screen point; the caller holds g_mutex. The lists run from
// bottom to top, so going backwards meets the uppermost window first.
ZQHWND HitTest(const std::vector<ZQHWND>& windows, ZQPOINT pt) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const Node* n = Find(*it);
    ZQPOINT o;
    if (!n || !n->shown || !WsTreeWindowOrigin(g_tree, *it, &o)) continue;
    int32_t x = pt.x - o.x, y = pt.y - o.y;
    // Right and bottom edges are exclusive: a window 100 wide takes x from 0 to 99.
    if (x < 0 || y < 0 || x >= n->rc.right - n->rc.left || y >= n->rc.bottom - n->rc.top) continue;
    // A point outside the window's region falls through to whatever lies beneath.
    if (n->hasRegion && !n->region.Contains(x, y)) continue;
    // Children are tried only once the parent has been hit, so a part that sticks out of the
    // parent is not found.
    ZQHWND inner = HitTest(n->children, pt);
    return inner ? inner : *it;
  }
  return ZQ_HWND_NULL;
}

// ---- the operations ----

bool Open() { return true; }
// There is no descriptor to poll and nothing to dispatch, since injected input goes straight to
// WsPostEvent.
int EventFd() { return -1; }
void Dispatch() {}

ZQHWND Create(const WsCreate& params) {
  std::lock_guard<std::mutex> lk(g_mutex);
  // A null parent is allowed; one that is given must exist.
  if (params.hParent && !Find(params.hParent)) return ZQ_HWND_NULL;
  return WsTreeAdd(g_tree, params);
}

void Destroy(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return;
  WsTreeUnlink(g_tree, wnd, n->parent);
  // The subtree is listed before anything is erased, because the walk needs nodes that are still
  // in the tree. After the loop n no longer points to a node.
  std::vector<ZQHWND> gone;
  WsTreeCollect(g_tree, wnd, &gone);
  for (ZQHWND w : gone) WsTreeErase(g_tree, w);
}

bool SetParent(ZQHWND wnd, ZQHWND parent) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n || !WsTreeMayParent(g_tree, wnd, parent)) return false;
  // Naming the current parent again succeeds without touching the tree.
  if (n->parent != parent) WsTreeReparent(g_tree, wnd, parent);
  return true;
}

std::vector<ZQHWND> GetChildren(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return WsTreeChildren(g_tree, wnd);
}

bool GetText(ZQHWND wnd, bool className, std::string* text) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  if (!n) return false;
  *text = className ? n->cls : n->title;
  return true;
}

bool SetTitle(ZQHWND wnd, const std::string& title) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return false;
  n->title = title;
  return true;
}

bool Move(ZQHWND wnd, const ZQRECT& rect, bool* sizeChanged) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return false;
  return WsNodeMove(n, rect, sizeChanged);
}

bool Show(ZQHWND wnd, bool show) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return false;
  n->shown = show;
  return true;
}

bool SetRegion(ZQHWND wnd, const WsRegion* region) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return false;
  WsNodeSetRegion(n, region);
  return true;
}

bool Raise(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!Find(wnd)) return false;
  WsTreeRaise(g_tree, wnd);
  return true;
}

ZQHWND WindowFromPoint(ZQPOINT screen) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return HitTest(g_tree.top, screen);
}

bool SetFocus(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  // A null handle passes the check and clears the focus.
  if (wnd && !Find(wnd)) return false;
  g_tree.focus = wnd;
  return true;
}

bool SetCapture(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!Find(wnd)) return false;
  g_tree.capture = wnd;
  return true;
}

void ReleaseCapture() {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_tree.capture = ZQ_HWND_NULL;
}

// Null lifts the limit. A new limit does not move the cursor at once; it takes effect with the
// next injected mouse message.
void ClipCursor(const ZQRECT* screenRect) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_tree.bClipped = screenRect != nullptr;
  if (screenRect) g_tree.clip = *screenRect;
}

bool GetCursorPos(ZQPOINT* screen) {
  std::lock_guard<std::mutex> lk(g_mutex);
  *screen = g_cursor;
  return true;
}

bool SetCursor(ZQHWND wnd, uint32_t cursorId) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return false;
  n->cursor = cursorId;
  return true;
}

std::vector<ZQRECT> GetMonitors() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_monitors;
}

bool PutImage(ZQHWND wnd, const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
              int32_t x, int32_t y) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return false;
  // The changed part is not reported, so an image wholly outside the window still counts as
  // success.
  WsFbPut(&n->fb, pixels, stride, width, height, x, y);
  return true;
}

// The tree's own top-level windows stand for other programs' windows here.
ZQHWND FindForeign(const std::function<bool(const std::string&, const std::string&)>& match) {
  // The lock is held while match runs, so match must not call an operation that takes it. Hidden
  // and untitled windows are passed over, and the topmost match wins.
  std::lock_guard<std::mutex> lk(g_mutex);
  for (auto it = g_tree.top.rbegin(); it != g_tree.top.rend(); ++it) {
    const Node* n = Find(*it);
    if (n && n->shown && !n->title.empty() && match(n->title, n->cls)) return *it;
  }
  return ZQ_HWND_NULL;
}

// Filled by position, so the entries must follow the field order of WsBackendOps. Those from Reads
// are the shared tree reads, the others are the functions above.
const WsBackendOps kOps = {
    "offscreen",          Open,                 EventFd,          Dispatch,
    Create,               Destroy,              Reads::IsWindow,  SetParent,
    Reads::GetParent,     GetChildren,          GetText,          SetTitle,
    Move,                 Reads::GetRect,       Reads::GetClientRect,
    Reads::ClientOrigin,  Show,                 Reads::IsVisible, Reads::GetStyle,
    SetRegion,            Reads::GetRegion,     Raise,            WindowFromPoint,
    SetFocus,             Reads::GetFocus,      SetCapture,       ReleaseCapture,
    Reads::GetCapture,    ClipCursor,           Reads::GetClipCursor,
    GetCursorPos,         SetCursor,            Reads::GetCursor, Reads::TrackMouseLeave,
    GetMonitors,          PutImage,             Reads::Capture,   FindForeign,
};

// The injection and monitor functions call this first and give up without touching the tree when
// the off-screen back end cannot be had.
bool Chosen() { return WsInit(WsBackend::kOffscreen); }

}  // namespace

const WsBackendOps* OffscreenBackend() { return &kOps; }

// Takes x, y relative to the client area of wnd, but the event may go to another window that holds
// the capture. The target and coordinates are settled under the lock, and the events are posted
// after it is released.
bool OffscreenInjectMouse(ZQHWND wnd, uint32_t msg, int32_t x, int32_t y, uint32_t mkFlags,
                          int32_t wheelDelta) {
  if (!Chosen()) return false;
  ZQHWND target, leaving = ZQ_HWND_NULL;
  WsEvent ev;
  ev.ulMsg = msg;
  ev.ulFlags = mkFlags;
  ev.lDelta = wheelDelta;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    ZQPOINT origin;
    if (!WsTreeClientOrigin(g_tree, wnd, &origin)) return false;
    if (msg == WM_MOUSELEAVE) {
      // Leave messages are sent once per request: tracking is cleared here, and a window that is
      // not tracked gets no event although the call succeeds.
      if (g_tree.tracked != wnd) return true;  // nobody asked
      g_tree.tracked = ZQ_HWND_NULL;
      target = wnd;
    } else {
      ZQPOINT pt{origin.x + x, origin.y + y};
      if (g_tree.bClipped) {
        const ZQRECT& c = g_tree.clip;
        // The clip's right and bottom edges are exclusive: with a clip of 100, 100, 200, 200 the
        // point 250, 90 becomes 199, 100. The inner max keeps the upper bound from falling below
        // the lower one for an empty clip, which std::clamp does not allow.
        pt.x = std::clamp(pt.x, c.left, std::max(c.left, c.right - 1));
        pt.y = std::clamp(pt.y, c.top, std::max(c.top, c.bottom - 1));
      }
      g_cursor = pt;
      target = g_tree.capture ? g_tree.capture : wnd;
      // The mouse has moved on to another window, so the tracked one is due its leave message and
      // its tracking ends.
      if (g_tree.tracked && g_tree.tracked != target) {
        leaving = g_tree.tracked;
        g_tree.tracked = ZQ_HWND_NULL;
      }
      // With a capture, the origin must become that of the capturing window. If wnd starts at 300,
      // 200 and the capturing window at 100, 100, then 5, 5 in wnd is 305, 205 on the screen and
      // reaches the target as 205, 105.
      if (target != wnd && !WsTreeClientOrigin(g_tree, target, &origin)) return false;
      // Wheel messages carry screen coordinates, the other mouse messages client coordinates of
      // the target.
      ev.lX = msg == WM_MOUSEWHEEL ? pt.x : pt.x - origin.x;
      ev.lY = msg == WM_MOUSEWHEEL ? pt.y : pt.y - origin.y;
    }
  }
  // Posted ahead of the mouse message, so the old window hears of the leave before the new one
  // gets its input.
  if (leaving) {
    WsEvent leave;
    leave.ulMsg = WM_MOUSELEAVE;
    WsPostEvent(leaving, leave);
  }
  WsPostEvent(target, ev);
  return true;
}

// The key goes to wnd itself, whichever window has the focus.
bool OffscreenInjectKey(ZQHWND wnd, uint32_t msg, uint32_t vk) {
  if (!Chosen() || !WsIsWindow(wnd)) return false;
  WsEvent ev;
  ev.ulMsg = msg;
  ev.ulKey = vk;
  WsPostEvent(wnd, ev);
  return true;
}

// Replaces the whole list and posts no event about the change.
bool OffscreenSetMonitors(const std::vector<ZQRECT>& monitors) {
  if (!Chosen()) return false;
  std::lock_guard<std::mutex> lk(g_mutex);
  g_monitors = monitors;
  return true;
}

}  // namespace plat
