// The window tree both back ends keep, each under its own lock: every window's record, siblings
// bottom to top, and the input state that names windows. A back end's node derives from WsNode
// and adds what its window system needs.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framebuffer.h"
#include "platform/winsys.h"

namespace plat {

struct WsNode {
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

int32_t WsBorder(const WsNode& n);
void WsClientSize(const WsNode& n, int32_t* w, int32_t* h);
// The copy keeps its top-left part, as a server does with north-west bit gravity. False when
// its memory cannot be had.
bool WsResizeFramebuffer(WsNode* n);
// Fills a new window's record from what it is created with: false when its pixels do not fit
// in memory.
bool WsNodeInit(WsNode* n, const WsCreate& params);
// Gives the window a new rectangle (sizeChanged: its client size changed). False, with the
// window as it was, when the pixels of the new size do not fit in memory.
bool WsNodeMove(WsNode* n, const ZQRECT& rect, bool* sizeChanged);
ZQRECT WsNodeClientRect(const WsNode& n);
uint32_t WsNodeStyle(const WsNode& n);
void WsNodeSetRegion(WsNode* n, const WsRegion* region);
void WsNodeCapture(const WsNode& n, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height);

template <class Node>
struct WsTree {
  std::map<ZQHWND, Node> nodes;
  std::vector<ZQHWND> top;  // top-level windows, bottom to top
  uintptr_t nextId = 0x10000;
  ZQHWND focus = ZQ_HWND_NULL;
  ZQHWND capture = ZQ_HWND_NULL;
  ZQHWND tracked = ZQ_HWND_NULL;
  bool bClipped = false;  // the pointer is confined to clip (screen coordinates)
  ZQRECT clip{};
};

template <class Node>
Node* WsTreeFind(WsTree<Node>& t, ZQHWND wnd) {
  auto it = t.nodes.find(wnd);
  return it == t.nodes.end() ? nullptr : &it->second;
}

template <class Node>
std::vector<ZQHWND>& WsTreeSiblings(WsTree<Node>& t, ZQHWND parent) {
  return parent ? t.nodes[parent].children : t.top;
}

template <class Node>
void WsTreeUnlink(WsTree<Node>& t, ZQHWND wnd, ZQHWND parent) {
  auto& sib = WsTreeSiblings(t, parent);
  sib.erase(std::remove(sib.begin(), sib.end(), wnd), sib.end());
}

// A new window on top of its siblings (its parent must be in the tree), or null when its
// pixels do not fit in memory.
template <class Node>
ZQHWND WsTreeAdd(WsTree<Node>& t, const WsCreate& params) {
  ZQHWND wnd = reinterpret_cast<ZQHWND>(t.nextId++);
  if (!WsNodeInit(&t.nodes[wnd], params)) {
    t.nodes.erase(wnd);
    return ZQ_HWND_NULL;
  }
  WsTreeSiblings(t, params.hParent).push_back(wnd);
  return wnd;
}

template <class Node>
bool WsTreeIsBelow(WsTree<Node>& t, ZQHWND wnd, ZQHWND ancestor) {
  for (const Node* n = WsTreeFind(t, wnd); n && n->parent; n = WsTreeFind(t, n->parent))
    if (n->parent == ancestor) return true;
  return false;
}

// Whether wnd may live in parent (null: the top level) without making a loop.
template <class Node>
bool WsTreeMayParent(WsTree<Node>& t, ZQHWND wnd, ZQHWND parent) {
  return !parent || (WsTreeFind(t, parent) && parent != wnd && !WsTreeIsBelow(t, parent, wnd));
}

// Moves a window to the top of its new parent's children.
template <class Node>
void WsTreeReparent(WsTree<Node>& t, ZQHWND wnd, ZQHWND parent) {
  Node& n = t.nodes[wnd];
  WsTreeUnlink(t, wnd, n.parent);
  n.parent = parent;
  WsTreeSiblings(t, parent).push_back(wnd);
}

template <class Node>
void WsTreeRaise(WsTree<Node>& t, ZQHWND wnd) {
  ZQHWND parent = t.nodes[wnd].parent;
  WsTreeUnlink(t, wnd, parent);
  WsTreeSiblings(t, parent).push_back(wnd);
}

template <class Node>
bool WsTreeClientOrigin(WsTree<Node>& t, ZQHWND wnd, ZQPOINT* pt);

// Screen position of the window's top-left corner.
template <class Node>
bool WsTreeWindowOrigin(WsTree<Node>& t, ZQHWND wnd, ZQPOINT* pt) {
  const Node* n = WsTreeFind(t, wnd);
  if (!n) return false;
  ZQPOINT base{0, 0};
  if (n->parent && !WsTreeClientOrigin(t, n->parent, &base)) return false;
  pt->x = base.x + n->rc.left;
  pt->y = base.y + n->rc.top;
  return true;
}

// Screen position of the client area's top-left pixel.
template <class Node>
bool WsTreeClientOrigin(WsTree<Node>& t, ZQHWND wnd, ZQPOINT* pt) {
  if (!WsTreeWindowOrigin(t, wnd, pt)) return false;
  const Node* n = WsTreeFind(t, wnd);
  pt->x += WsBorder(*n);
  pt->y += WsBorder(*n);
  return true;
}

// Shown, and every window above it too.
template <class Node>
bool WsTreeIsVisible(WsTree<Node>& t, ZQHWND wnd) {
  const Node* n = WsTreeFind(t, wnd);
  if (!n) return false;
  for (; n; n = n->parent ? WsTreeFind(t, n->parent) : nullptr)
    if (!n->shown) return false;
  return true;
}

template <class Node>
std::vector<ZQHWND> WsTreeChildren(WsTree<Node>& t, ZQHWND wnd) {
  if (!wnd) return t.top;
  const Node* n = WsTreeFind(t, wnd);
  return n ? n->children : std::vector<ZQHWND>{};
}

// Parents before children.
template <class Node>
void WsTreeCollect(WsTree<Node>& t, ZQHWND wnd, std::vector<ZQHWND>* out) {
  const Node* n = WsTreeFind(t, wnd);
  if (!n) return;
  out->push_back(wnd);
  for (ZQHWND c : n->children) WsTreeCollect(t, c, out);
}

// Drops a window's record (not its place among its siblings) and the input state naming it.
template <class Node>
void WsTreeErase(WsTree<Node>& t, ZQHWND wnd) {
  t.nodes.erase(wnd);
  for (ZQHWND* h : {&t.focus, &t.capture, &t.tracked})
    if (*h == wnd) *h = ZQ_HWND_NULL;
}

// The operations both back ends answer from their tree alone, for their operation records.
// Back names the back end's Node, its lock (Mutex) and tree (Tree), and two lookups made under
// that lock: Find, any window the tree holds; FindOurs, only one this program made.
template <class Back>
struct WsTreeReads {
  using Node = typename Back::Node;

  static bool IsWindow(ZQHWND wnd) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    return Back::Find(wnd) != nullptr;
  }

  static ZQHWND GetParent(ZQHWND wnd) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    const Node* n = Back::Find(wnd);
    return n ? n->parent : ZQ_HWND_NULL;
  }

  static bool GetRect(ZQHWND wnd, ZQRECT* rect) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    const Node* n = Back::Find(wnd);
    if (!n) return false;
    *rect = n->rc;
    return true;
  }

  static bool GetClientRect(ZQHWND wnd, ZQRECT* rect) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    const Node* n = Back::Find(wnd);
    if (!n) return false;
    *rect = WsNodeClientRect(*n);
    return true;
  }

  static bool ClientOrigin(ZQHWND wnd, ZQPOINT* origin) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    return Back::Find(wnd) && WsTreeClientOrigin(Back::Tree(), wnd, origin);
  }

  static bool IsVisible(ZQHWND wnd) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    return Back::Find(wnd) && WsTreeIsVisible(Back::Tree(), wnd);
  }

  static uint32_t GetStyle(ZQHWND wnd) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    const Node* n = Back::Find(wnd);
    return n ? WsNodeStyle(*n) : 0;
  }

  static bool GetRegion(ZQHWND wnd, WsRegion* region, bool* hasRegion) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    const Node* n = Back::Find(wnd);
    if (!n) return false;
    *region = n->region;
    *hasRegion = n->hasRegion;
    return true;
  }

  static ZQHWND GetFocus() {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    return Back::Tree().focus;
  }

  static ZQHWND GetCapture() {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    return Back::Tree().capture;
  }

  static bool GetClipCursor(ZQRECT* screenRect) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    const WsTree<Node>& t = Back::Tree();
    if (t.bClipped) *screenRect = t.clip;
    return t.bClipped;
  }

  static uint32_t GetCursor(ZQHWND wnd) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    const Node* n = Back::FindOurs(wnd);
    return n ? n->cursor : 0;
  }

  static bool TrackMouseLeave(ZQHWND wnd) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    if (!Back::FindOurs(wnd)) return false;
    Back::Tree().tracked = wnd;
    return true;
  }

  static bool Capture(ZQHWND wnd, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> lk(Back::Mutex());
    const Node* n = Back::FindOurs(wnd);
    if (!n) return false;
    WsNodeCapture(*n, pixels, width, height);
    return true;
  }
};

}  // namespace plat
