// The off-screen window back end: the window tree lives in memory, every window has a 32-bit
// framebuffer of its client size, and input comes from OffscreenInject*. Used by the tests and
// whenever no display is there. One lock guards the whole tree; nothing here waits on the UI
// thread.
#include <algorithm>
#include <map>
#include <mutex>

#include "../framebuffer.h"
#include "../winsys_backend.h"
#include "platform/winsys_offscreen.h"

namespace plat {

namespace {

struct Node {
  ZQHWND parent = ZQ_HWND_NULL;
  std::vector<ZQHWND> children;  // bottom to top
  ZQRECT rc{};
  std::string title;
  std::string cls;
  uint32_t style = 0;
  bool shown = false;
  ZQCOLORREF background = 0xFFFFFF;
  bool hasRegion = false;
  WsRegion region;
  uint32_t cursor = IDC_ARROW;
  WsFramebuffer fb;  // the client pixels
};

std::mutex g_mutex;
std::map<ZQHWND, Node> g_nodes;
std::vector<ZQHWND> g_top;  // top-level windows, bottom to top
uintptr_t g_nextId = 0x10000;
ZQHWND g_focus = ZQ_HWND_NULL;
ZQHWND g_capture = ZQ_HWND_NULL;
ZQHWND g_tracked = ZQ_HWND_NULL;
bool g_bClipped = false;
ZQRECT g_clip{};
ZQPOINT g_cursor{0, 0};
std::vector<ZQRECT> g_monitors{{0, 0, 1920, 1080}};

Node* Find(ZQHWND wnd) {
  auto it = g_nodes.find(wnd);
  return it == g_nodes.end() ? nullptr : &it->second;
}

int32_t Border(const Node& n) { return (n.style & kWsBorder) ? 1 : 0; }

void ClientSize(const Node& n, int32_t* w, int32_t* h) {
  *w = std::max(0, n.rc.right - n.rc.left - 2 * Border(n));
  *h = std::max(0, n.rc.bottom - n.rc.top - 2 * Border(n));
}

void ResizeFramebuffer(Node& n) {
  int32_t w, h;
  ClientSize(n, &w, &h);
  WsFbResize(&n.fb, w, h, n.background);
}

std::vector<ZQHWND>& Siblings(ZQHWND parent) {
  return parent ? g_nodes[parent].children : g_top;
}

void Unlink(ZQHWND wnd, ZQHWND parent) {
  auto& sib = Siblings(parent);
  sib.erase(std::remove(sib.begin(), sib.end(), wnd), sib.end());
}

// Screen position of the window's top-left corner.
bool WindowOrigin(ZQHWND wnd, ZQPOINT* pt) {
  const Node* n = Find(wnd);
  if (!n) return false;
  ZQPOINT base{0, 0};
  if (n->parent) {
    const Node* p = Find(n->parent);
    if (!p || !WindowOrigin(n->parent, &base)) return false;
    base.x += Border(*p);
    base.y += Border(*p);
  }
  pt->x = base.x + n->rc.left;
  pt->y = base.y + n->rc.top;
  return true;
}

bool ClientOriginLocked(ZQHWND wnd, ZQPOINT* pt) {
  if (!WindowOrigin(wnd, pt)) return false;
  const Node* n = Find(wnd);
  pt->x += Border(*n);
  pt->y += Border(*n);
  return true;
}

bool IsBelow(ZQHWND wnd, ZQHWND ancestor) {
  for (const Node* n = Find(wnd); n && n->parent; n = Find(n->parent))
    if (n->parent == ancestor) return true;
  return false;
}

void EraseSubtree(ZQHWND wnd) {
  Node* n = Find(wnd);
  if (!n) return;
  std::vector<ZQHWND> children = n->children;
  for (ZQHWND c : children) EraseSubtree(c);
  for (ZQHWND* h : {&g_focus, &g_capture, &g_tracked})
    if (*h == wnd) *h = ZQ_HWND_NULL;
  g_nodes.erase(wnd);
}

ZQHWND HitTest(const std::vector<ZQHWND>& windows, ZQPOINT pt) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const Node* n = Find(*it);
    ZQPOINT o;
    if (!n || !n->shown || !WindowOrigin(*it, &o)) continue;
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
  ZQHWND wnd = reinterpret_cast<ZQHWND>(g_nextId++);
  Node& n = g_nodes[wnd];
  n.parent = params.hParent;
  n.rc = params.stRect;
  n.title = params.strTitle;
  n.cls = params.strClass;
  n.style = params.ulStyle;
  n.shown = params.ulStyle & kWsVisible;
  n.background = params.ulBackground;
  ResizeFramebuffer(n);
  Siblings(n.parent).push_back(wnd);
  return wnd;
}

void Destroy(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return;
  Unlink(wnd, n->parent);
  EraseSubtree(wnd);
}

bool IsWindow(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return Find(wnd) != nullptr;
}

bool SetParent(ZQHWND wnd, ZQHWND parent) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n || (parent && (!Find(parent) || parent == wnd || IsBelow(parent, wnd)))) return false;
  if (n->parent == parent) return true;
  Unlink(wnd, n->parent);
  n->parent = parent;
  Siblings(parent).push_back(wnd);
  return true;
}

ZQHWND GetParent(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  return n ? n->parent : ZQ_HWND_NULL;
}

std::vector<ZQHWND> GetChildren(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!wnd) return g_top;
  const Node* n = Find(wnd);
  return n ? n->children : std::vector<ZQHWND>{};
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
  int32_t w0, h0, w1, h1;
  ClientSize(*n, &w0, &h0);
  n->rc = rect;
  ClientSize(*n, &w1, &h1);
  *sizeChanged = w0 != w1 || h0 != h1;
  ResizeFramebuffer(*n);
  return true;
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
  *rect = ZQRECT{0, 0, 0, 0};
  ClientSize(*n, &rect->right, &rect->bottom);
  return true;
}

bool ClientOrigin(ZQHWND wnd, ZQPOINT* origin) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return ClientOriginLocked(wnd, origin);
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
  const Node* n = Find(wnd);
  if (!n) return false;
  for (; n; n = n->parent ? Find(n->parent) : nullptr)
    if (!n->shown) return false;
  return true;
}

uint32_t GetStyle(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  const Node* n = Find(wnd);
  if (!n) return 0;
  return (n->style & ~kWsVisible) | (n->shown ? kWsVisible : 0);
}

bool SetRegion(ZQHWND wnd, const WsRegion* region) {
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (!n) return false;
  n->hasRegion = region != nullptr;
  n->region = region ? *region : WsRegion();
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
  Node* n = Find(wnd);
  if (!n) return false;
  ZQHWND parent = n->parent;
  Unlink(wnd, parent);
  Siblings(parent).push_back(wnd);
  return true;
}

ZQHWND WindowFromPoint(ZQPOINT screen) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return HitTest(g_top, screen);
}

bool SetFocus(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (wnd && !Find(wnd)) return false;
  g_focus = wnd;
  return true;
}

ZQHWND GetFocus() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_focus;
}

bool SetCapture(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!Find(wnd)) return false;
  g_capture = wnd;
  return true;
}

void ReleaseCapture() {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_capture = ZQ_HWND_NULL;
}

ZQHWND GetCapture() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_capture;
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
  g_tracked = wnd;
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
  WsFbCopyOut(n->fb, pixels);
  *width = n->fb.lWidth;
  *height = n->fb.lHeight;
  return true;
}

// The tree's own top-level windows stand for other programs' windows here.
ZQHWND FindForeign(const std::function<bool(const std::string&, const std::string&)>& match) {
  std::lock_guard<std::mutex> lk(g_mutex);
  for (auto it = g_top.rbegin(); it != g_top.rend(); ++it) {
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
    if (!ClientOriginLocked(wnd, &origin)) return false;
    if (msg == WM_MOUSELEAVE) {
      if (g_tracked != wnd) return true;  // nobody asked
      g_tracked = ZQ_HWND_NULL;
      target = wnd;
    } else {
      ZQPOINT pt{origin.x + x, origin.y + y};
      if (g_bClipped) {
        pt.x = std::clamp(pt.x, g_clip.left, std::max(g_clip.left, g_clip.right - 1));
        pt.y = std::clamp(pt.y, g_clip.top, std::max(g_clip.top, g_clip.bottom - 1));
      }
      g_cursor = pt;
      target = g_capture ? g_capture : wnd;
      if (g_tracked && g_tracked != target) {
        leaving = g_tracked;
        g_tracked = ZQ_HWND_NULL;
      }
      if (target != wnd && !ClientOriginLocked(target, &origin)) return false;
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
