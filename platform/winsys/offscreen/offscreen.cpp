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

std::mutex g_mutex;
WsTree<Node> g_tree;
bool g_bClipped = false;
ZQRECT g_clip{};
ZQPOINT g_cursor{0, 0};
std::vector<ZQRECT> g_monitors{{0, 0, 1920, 1080}};

Node* Find(ZQHWND wnd) { return WsTreeFind(g_tree, wnd); }

ZQHWND HitTest(const std::vector<ZQHWND>& windows, ZQPOINT pt) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const Node* n = Find(*it);
    ZQPOINT o;
    if (!n || !n->shown || !WsTreeWindowOrigin(g_tree, *it, &o)) continue;
    int32_t x = pt.x - o.x, y = pt.y - o.y;
    if (x < 0 || y < 0 || x >= n->rc.right - n->rc.left || y >= n->rc.bottom - n->rc.top) continue;
    if (n->hasRegion && !n->region.Contains(x, y)) continue;
    ZQHWND inner = HitTest(n->children, pt);
    return inner ? inner : *it;
  }
  return ZQ_HWND_NULL;
}

// ---- the operations ----

bool Open() { return true; }
int EventFd() { return -1; }
void Dispatch() {}

ZQHWND Create(const WsCreate& params) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (params.hParent && !Find(params.hParent)) return ZQ_HWND_NULL;
  return WsTreeAdd(g_tree, params);
}

void Destroy(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return;
  WsTreeUnlink(g_tree, wnd, n->parent);
  std::vector<ZQHWND> gone;
  WsTreeCollect(g_tree, wnd, &gone);
  for (ZQHWND w : gone) WsTreeErase(g_tree, w);
}

bool IsWindow(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return Find(wnd) != nullptr;
}

bool SetParent(ZQHWND wnd, ZQHWND parent) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n || !WsTreeMayParent(g_tree, wnd, parent)) return false;
  if (n->parent != parent) WsTreeReparent(g_tree, wnd, parent);
  return true;
}

ZQHWND GetParent(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  return n ? n->parent : ZQ_HWND_NULL;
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

bool GetRect(ZQHWND wnd, ZQRECT* rect) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  if (!n) return false;
  *rect = n->rc;
  return true;
}

bool GetClientRect(ZQHWND wnd, ZQRECT* rect) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  if (!n) return false;
  *rect = WsNodeClientRect(*n);
  return true;
}

bool ClientOrigin(ZQHWND wnd, ZQPOINT* origin) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return WsTreeClientOrigin(g_tree, wnd, origin);
}

bool Show(ZQHWND wnd, bool show) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return false;
  n->shown = show;
  return true;
}

bool IsVisible(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return WsTreeIsVisible(g_tree, wnd);
}

uint32_t GetStyle(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  if (!n) return 0;
  return WsNodeStyle(*n);
}

bool SetRegion(ZQHWND wnd, const WsRegion* region) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return false;
  WsNodeSetRegion(n, region);
  return true;
}

bool GetRegion(ZQHWND wnd, WsRegion* region, bool* hasRegion) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  if (!n) return false;
  *region = n->region;
  *hasRegion = n->hasRegion;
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
  if (wnd && !Find(wnd)) return false;
  g_tree.focus = wnd;
  return true;
}

ZQHWND GetFocus() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_tree.focus;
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

ZQHWND GetCapture() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_tree.capture;
}

void ClipCursor(const ZQRECT* screenRect) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_bClipped = screenRect != nullptr;
  if (screenRect) g_clip = *screenRect;
}

bool GetClipCursor(ZQRECT* screenRect) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (g_bClipped) *screenRect = g_clip;
  return g_bClipped;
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

uint32_t GetCursor(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  return n ? n->cursor : 0;
}

bool TrackMouseLeave(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!Find(wnd)) return false;
  g_tree.tracked = wnd;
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
  WsFbPut(&n->fb, pixels, stride, width, height, x, y);
  return true;
}

bool Capture(ZQHWND wnd, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  if (!n) return false;
  WsNodeCapture(*n, pixels, width, height);
  return true;
}

// The tree's own top-level windows stand for other programs' windows here.
ZQHWND FindForeign(const std::function<bool(const std::string&, const std::string&)>& match) {
  std::lock_guard<std::mutex> lk(g_mutex);
  for (auto it = g_tree.top.rbegin(); it != g_tree.top.rend(); ++it) {
    const Node* n = Find(*it);
    if (n && n->shown && !n->title.empty() && match(n->title, n->cls)) return *it;
  }
  return ZQ_HWND_NULL;
}

const WsBackendOps kOps = {
    "offscreen",  Open,         EventFd,       Dispatch,        Create,          Destroy,
    IsWindow,     SetParent,    GetParent,     GetChildren,     GetText,         SetTitle,
    Move,         GetRect,      GetClientRect, ClientOrigin,    Show,            IsVisible,
    GetStyle,     SetRegion,    GetRegion,     Raise,           WindowFromPoint, SetFocus,
    GetFocus,     SetCapture,   ReleaseCapture, GetCapture,     ClipCursor,      GetClipCursor,
    GetCursorPos, SetCursor,    GetCursor,     TrackMouseLeave, GetMonitors,     PutImage,
    Capture,      FindForeign,
};

bool Chosen() { return WsInit(WsBackend::kOffscreen); }

}  // namespace

const WsBackendOps* OffscreenBackend() { return &kOps; }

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
      if (g_tree.tracked != wnd) return true;  // nobody asked
      g_tree.tracked = ZQ_HWND_NULL;
      target = wnd;
    } else {
      ZQPOINT pt{origin.x + x, origin.y + y};
      if (g_bClipped) {
        pt.x = std::clamp(pt.x, g_clip.left, std::max(g_clip.left, g_clip.right - 1));
        pt.y = std::clamp(pt.y, g_clip.top, std::max(g_clip.top, g_clip.bottom - 1));
      }
      g_cursor = pt;
      target = g_tree.capture ? g_tree.capture : wnd;
      if (g_tree.tracked && g_tree.tracked != target) {
        leaving = g_tree.tracked;
        g_tree.tracked = ZQ_HWND_NULL;
      }
      if (target != wnd && !WsTreeClientOrigin(g_tree, target, &origin)) return false;
      ev.lX = msg == WM_MOUSEWHEEL ? pt.x : pt.x - origin.x;
      ev.lY = msg == WM_MOUSEWHEEL ? pt.y : pt.y - origin.y;
    }
  }
  if (leaving) {
    WsEvent leave;
    leave.ulMsg = WM_MOUSELEAVE;
    WsPostEvent(leaving, leave);
  }
  WsPostEvent(target, ev);
  return true;
}

bool OffscreenInjectKey(ZQHWND wnd, uint32_t msg, uint32_t vk) {
  if (!Chosen() || !WsIsWindow(wnd)) return false;
  WsEvent ev;
  ev.ulMsg = msg;
  ev.ulKey = vk;
  WsPostEvent(wnd, ev);
  return true;
}

bool OffscreenSetMonitors(const std::vector<ZQRECT>& monitors) {
  if (!Chosen()) return false;
  std::lock_guard<std::mutex> lk(g_mutex);
  g_monitors = monitors;
  return true;
}

}  // namespace plat
