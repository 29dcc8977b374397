// The X11 window back end (Xlib). Our windows are override-redirect X windows; a player window
// is re-parented into the browser's top-level window, panes are its children. Windows keep a
// copy of their client pixels (what PutImage gave them), so an exposed window is drawn again
// without asking its handler, and video never waits for a repaint.
//
// Three connections: the UI connection carries our windows' requests and all their events (the
// UI loop waits on its descriptor); the query connection answers round trips for any thread
// (the browser search, pointer, monitors), so no thread reads events meant for the UI thread;
// the draw connection, under its own lock, takes images from the render threads and the UI
// thread alike (MIT-SHM when the server shares memory with us, else plain PutImage).
//
// X errors are not fatal: a window of another program can vanish at any moment, and a request
// naming it then fails. A BadWindow on the UI connection marks that window gone. When the
// connection itself breaks, every window is reported gone and the program keeps running.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "../winsys_backend.h"
#include "../wintree.h"
#include "platform/debug.h"

namespace plat {

namespace {

constexpr long kWindowEvents = ExposureMask | StructureNotifyMask | ButtonPressMask |
                               ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                               KeyPressMask | KeyReleaseMask | FocusChangeMask;
constexpr uint32_t kDoubleClickMs = 500;  // Windows' default double-click time
constexpr int32_t kDoubleClickSlop = 2;   // and its 4 x 4 pixel double-click rectangle

// A parent of null is the root window. A foreign node's rc is on the screen and its shown is
// whether it was viewable as last seen; its children are ours.
struct Node : WsNode {
  Window xid = 0;
  bool foreign = false;  // another program's window that ours may live in
  bool mapped = false;   // what the server was told: shown and at least 1 x 1
  uint32_t sizeGen = 0;  // counts resizes, so an image put across one can mend the frame
};

// Set once by Open, read-only afterwards.
Display* g_dpy = nullptr;   // UI connection
Display* g_qdpy = nullptr;  // query connection
Display* g_ddpy = nullptr;  // draw connection
Window g_root = 0;
Visual* g_visual = nullptr;
int g_depth = 0;
Colormap g_colormap = 0;
GC g_frameGc = nullptr;     // on the UI connection: the 1-pixel frames
GC g_drawGc = nullptr;      // on the draw connection
bool g_hasShape = false;
bool g_hasMonitors = false;  // RandR 1.5
Atom g_atomNetWmName = 0;
Atom g_atomUtf8 = 0;
Atom g_atomWmState = 0;

std::atomic<bool> g_dead{false};    // the connection to the server broke
std::atomic<bool> g_kicked{false};  // a Dispatch is queued for the UI thread

std::mutex g_mutex;  // guards the tree and the input state below
WsTree<Node> g_tree;  // its top: our windows that are children of the root
std::map<Window, ZQHWND> g_byXid;
std::set<ZQHWND> g_dying;   // vanished under us, reported by the next Dispatch
Window g_clipWindow = 0;  // input-only window the pointer is confined to
std::map<uint32_t, Cursor> g_cursors;

struct Click {
  ZQHWND wnd = ZQ_HWND_NULL;
  unsigned button = 0;
  Time time = 0;
  int x = 0;
  int y = 0;
};
Click g_lastClick;  // the press that a second press may make a double click; UI thread only
ZQHWND g_pressedIn[3] = {ZQ_HWND_NULL, ZQ_HWND_NULL, ZQ_HWND_NULL};  // per button; UI thread only

std::mutex g_errMutex;
std::vector<XID> g_badWindows;  // from the UI connection's BadWindow errors

std::mutex g_drawMutex;  // guards the draw connection's shared image
bool g_useShm = false;
XShmSegmentInfo g_shm{};
XImage* g_shmImage = nullptr;
std::atomic<bool> g_drawError{false};

void Dispatch();

// ---- errors ----

int OnXError(Display* d, XErrorEvent* e) {
  if (d == g_dpy && e->error_code == BadWindow) {
    std::lock_guard<std::mutex> lk(g_errMutex);
    g_badWindows.push_back(e->resourceid);
  }
  if (d == g_ddpy) g_drawError = true;
  return 0;
}

// Every window is gone with the server; the handlers hear it on the UI thread.
void ServerGone() {
  std::vector<ZQHWND> gone;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    std::vector<ZQHWND> roots = g_tree.top;
    for (const auto& entry : g_tree.nodes)
      if (entry.second.foreign) roots.push_back(entry.first);
    std::vector<ZQHWND> stack(roots.rbegin(), roots.rend());
    while (!stack.empty()) {
      ZQHWND w = stack.back();
      stack.pop_back();
      gone.push_back(w);
      const auto& children = g_tree.nodes[w].children;
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    g_tree.nodes.clear();
    g_byXid.clear();
    g_tree.top.clear();
    g_dying.clear();
    g_tree.focus = g_tree.capture = g_tree.tracked = ZQ_HWND_NULL;
  }
  WsWindowsGone(gone);
  WsDisplayLost();
}

void MarkDead() {
  if (g_dead.exchange(true)) return;
  DebugOutput("X11: the connection to the display is lost; its windows are gone\n");
  WsPostToUi(ServerGone);
}

int OnIoError(Display* d) {
  if (d == g_dpy || d == g_qdpy || d == g_ddpy) MarkDead();  // not another library's connection
  return 0;
}

// The UI loop finds the server gone as an end of file on its connection, before Xlib trips
// over it (Xlib's way out of a broken connection leaves its own lock in disorder).
bool ServerClosed() {
  char c;
  ssize_t n = recv(ConnectionNumber(g_dpy), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Returning keeps the program alive; Xlib calls on the display then fail at once. Xlib leaves the
// display locked for the thread that met the error (it expects the process to end there), so
// every other thread's next call on it would wait for good: the lock is given back.
void OnIoExit(Display* d, void*) {
  MarkDead();
  XUnlockDisplay(d);
}

// Sends what was asked of the UI connection. A round trip made by another thread (or a full
// output buffer) may have read events into Xlib's queue, where the UI loop's poll cannot see
// them: then the UI thread is asked to dispatch.
void Flush() {
  if (g_dead) return;
  XFlush(g_dpy);
  bool pending = XEventsQueued(g_dpy, QueuedAlready) > 0;
  {
    std::lock_guard<std::mutex> lk(g_errMutex);
    pending = pending || !g_badWindows.empty();
  }
  if (pending && !g_kicked.exchange(true)) WsPostToUi([] { Dispatch(); });
}

// ---- the tree (g_mutex held) ----

Node* Find(ZQHWND wnd) { return g_dead ? nullptr : WsTreeFind(g_tree, wnd); }

Node* FindOurs(ZQHWND wnd) {
  Node* n = Find(wnd);
  return n && !n->foreign ? n : nullptr;
}

struct TreeAccess {
  using Node = plat::Node;
  static std::mutex& Mutex() { return g_mutex; }
  static WsTree<Node>& Tree() { return g_tree; }
  static Node* Find(ZQHWND wnd) { return plat::Find(wnd); }
  static Node* FindOurs(ZQHWND wnd) { return plat::FindOurs(wnd); }
};
using Reads = WsTreeReads<TreeAccess>;

int32_t Inset(const Node& n) {
  const Node* p = n.parent ? Find(n.parent) : nullptr;
  return p ? WsBorder(*p) : 0;
}

int Coord(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); }
unsigned Side(int64_t v) { return static_cast<unsigned>(std::clamp<int64_t>(v, 1, 32767)); }

Window XParent(const Node& n) {
  const Node* p = n.parent ? Find(n.parent) : nullptr;
  return p ? p->xid : g_root;
}

// The server shows a window only with an area: a window moved to nothing is unmapped.
void SyncMapped(Node& n) {
  bool want = n.shown && n.rc.right > n.rc.left && n.rc.bottom > n.rc.top;
  if (want == n.mapped) return;
  n.mapped = want;
  if (want)
    XMapWindow(g_dpy, n.xid);
  else
    XUnmapWindow(g_dpy, n.xid);
}


// The topmost of our windows in a subtree: wnd itself, or (for a foreign window) its children.
std::vector<ZQHWND> CollectOurs(ZQHWND wnd) {
  const Node* n = Find(wnd);
  if (!n) return {};
  return n->foreign ? n->children : std::vector<ZQHWND>{wnd};
}

void Forget(const std::vector<ZQHWND>& windows) {
  for (ZQHWND w : windows) {
    const Node* n = WsTreeFind(g_tree, w);
    if (!n) continue;
    g_byXid.erase(n->xid);
    WsTreeErase(g_tree, w);
    g_dying.erase(w);
  }
}

// Takes a window and everything below it out of the tree; returns them parents first.
std::vector<ZQHWND> Remove(ZQHWND wnd) {
  std::vector<ZQHWND> out;
  const Node* n = Find(wnd);
  if (!n) return out;
  if (!n->foreign) WsTreeUnlink(g_tree, wnd, n->parent);
  WsTreeCollect(g_tree, wnd, &out);
  Forget(out);
  return out;
}

Cursor CursorFor(uint32_t id) {
  auto it = g_cursors.find(id);
  if (it != g_cursors.end()) return it->second;
  // The program's own cursors 132 to 139 point the way a camera would turn (the keypad's
  // directions 2, 4, 1, 6, 3, 7, 9, 8); 140 selects a zoom area, 141 and 142 zoom in and out.
  unsigned shape;
  switch (id) {
    case IDC_WAIT: shape = XC_watch; break;
    case IDC_CROSS: shape = XC_crosshair; break;
    case IDC_SIZEALL: shape = XC_fleur; break;
    case 132: shape = XC_bottom_side; break;
    case 133: shape = XC_left_side; break;
    case 134: shape = XC_bottom_left_corner; break;
    case 135: shape = XC_right_side; break;
    case 136: shape = XC_bottom_right_corner; break;
    case 137: shape = XC_top_left_corner; break;
    case 138: shape = XC_top_right_corner; break;
    case 139: shape = XC_top_side; break;
    case 140: shape = XC_tcross; break;
    case 141: shape = XC_sb_up_arrow; break;
    case 142: shape = XC_sb_down_arrow; break;
    default: shape = XC_left_ptr; break;
  }
  Cursor c = XCreateFontCursor(g_dpy, shape);
  g_cursors[id] = c;
  return c;
}

// The pointer grab that carries capture and cursor clipping: capture sends every pointer event
// to the capturing window; clipping confines the pointer to a lowered input-only window (so it
// catches no clicks) covering the rectangle. Another program's grab refuses ours.
bool ApplyGrab() {
  if (!g_tree.capture && !g_tree.bClipped) {
    XUngrabPointer(g_dpy, CurrentTime);
    if (g_clipWindow) XUnmapWindow(g_dpy, g_clipWindow);
    return true;
  }
  Window confine = None;
  if (g_tree.bClipped) {
    if (!g_clipWindow) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      g_clipWindow = XCreateWindow(g_dpy, g_root, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                   CWOverrideRedirect, &a);
    }
    const ZQRECT& c = g_tree.clip;
    XMoveResizeWindow(g_dpy, g_clipWindow, Coord(c.left), Coord(c.top),
                      Side(int64_t(c.right) - c.left), Side(int64_t(c.bottom) - c.top));
    XMapWindow(g_dpy, g_clipWindow);
    XLowerWindow(g_dpy, g_clipWindow);
    confine = g_clipWindow;
  } else if (g_clipWindow) {
    XUnmapWindow(g_dpy, g_clipWindow);
  }
  const Node* n = g_tree.capture ? Find(g_tree.capture) : nullptr;
  Window grab = n ? n->xid : g_clipWindow;
  if (!grab) return false;
  int r = XGrabPointer(g_dpy, grab, n ? False : True,
                       ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                       GrabModeAsync, confine, None, CurrentTime);
  return r == GrabSuccess;
}

// ---- drawing ----

void FreeShm() {
  if (!g_shmImage) return;
  XShmDetach(g_ddpy, &g_shm);
  XSync(g_ddpy, False);
  shmdt(g_shm.shmaddr);
  XFree(g_shmImage);  // the structure only: its pixels are the segment
  g_shmImage = nullptr;
}

// A shared image of at least w x h; false when the server cannot attach shared memory (a
// remote display), after which images travel through the connection.
bool EnsureShm(int32_t w, int32_t h) {
  if (g_shmImage && g_shmImage->width >= w && g_shmImage->height >= h) return true;
  if (g_shmImage) {
    w = std::max(w, g_shmImage->width);
    h = std::max(h, g_shmImage->height);
  }
  FreeShm();
  XShmSegmentInfo info{};
  XImage* img = XShmCreateImage(g_ddpy, g_visual, g_depth, ZPixmap, nullptr, &g_shm, w, h);
  if (!img) return false;
  info.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
  if (info.shmid < 0) {
    XFree(img);
    return false;
  }
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = False;
  bool ok = info.shmaddr != reinterpret_cast<char*>(-1);
  if (ok) {
    g_shm = info;
    img->data = info.shmaddr;
    g_drawError = false;
    XShmAttach(g_ddpy, &g_shm);
    XSync(g_ddpy, False);
    ok = !g_drawError;
    if (!ok) shmdt(info.shmaddr);
  }
  shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides let go
  if (!ok) {
    XFree(img);
    return false;
  }
  g_shmImage = img;
  return true;
}

// Puts w x h pixels (blue byte first) at dx, dy of an X window. Any thread; waits only for the
// server (the shared image is reused, so the server must have read it).
bool PutToServer(Window xid, const uint8_t* px, int32_t stride, int32_t w, int32_t h, int32_t dx,
                 int32_t dy) {
  std::lock_guard<std::mutex> lk(g_drawMutex);
  if (g_dead) return false;
  if (g_useShm && !EnsureShm(w, h)) {
    g_useShm = false;
    DebugOutput("X11: no shared memory with the display; images go through the connection\n");
  }
  if (g_useShm) {
    for (int32_t row = 0; row < h; ++row)
      memcpy(g_shmImage->data + size_t(row) * g_shmImage->bytes_per_line, px + size_t(row) * stride,
             size_t(w) * 4);
    XShmPutImage(g_ddpy, xid, g_drawGc, g_shmImage, 0, 0, dx, dy, w, h, False);
    XSync(g_ddpy, False);
    return true;
  }
  XImage* img = XCreateImage(g_ddpy, g_visual, g_depth, ZPixmap, 0,
                             reinterpret_cast<char*>(const_cast<uint8_t*>(px)), w, h, 32, stride);
  if (!img) return false;
  img->byte_order = LSBFirst;  // Xlib swaps for a server of the other order
  XPutImage(g_ddpy, xid, g_drawGc, img, 0, 0, dx, dy, w, h);
  img->data = nullptr;  // the caller's pixels
  XDestroyImage(img);
  XSync(g_ddpy, False);  // the server has drawn it before the caller mends a frame it covered
  return true;
}

// The 1-pixel frame of a bordered window, in Windows' window-frame colour (black).
void DrawFrame(const Node& n) {
  if (!(n.style & kWsBorder) || !n.mapped) return;
  unsigned w = Side(int64_t(n.rc.right) - n.rc.left), h = Side(int64_t(n.rc.bottom) - n.rc.top);
  XDrawRectangle(g_dpy, n.xid, g_frameGc, 0, 0, w - 1, h - 1);
}

// An image cut for the client area before a shrink reaches the server after it and covers the
// new frame's right and bottom lines; the shrink's own frame went out before. Draw it again.
void MendFrameAfterPut(ZQHWND wnd, uint32_t sizeGen) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n || n->sizeGen == sizeGen) return;
    DrawFrame(*n);
  }
  Flush();
}

// Draws an exposed window again from its copy of the client pixels.
void Redraw(ZQHWND wnd) {
  std::vector<uint32_t> pixels;
  Window xid;
  int32_t w, h, b;
  uint32_t sizeGen;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n || !n->mapped) return;
    DrawFrame(*n);
    pixels = n->fb.oPixels;
    xid = n->xid;
    w = n->fb.lWidth;
    h = n->fb.lHeight;
    b = WsBorder(*n);
    sizeGen = n->sizeGen;
  }
  Flush();
  if (w > 0 && h > 0 &&
      PutToServer(xid, reinterpret_cast<const uint8_t*>(pixels.data()), w * 4, w, h, b, b))
    MendFrameAfterPut(wnd, sizeGen);
}

// ---- other programs' windows (query connection) ----

bool ReadProperty(Window w, Atom prop, Atom type, std::string* out) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(g_qdpy, w, prop, 0, 1024, False, type, &actual, &format, &count, &rest,
                         &data) != Success)
    return false;
  bool ok = actual != None && (type == AnyPropertyType || actual == type);
  if (ok && format == 8 && data) out->assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return ok;
}

std::string Latin1ToUtf8(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1, UTF-8 or compound text).
std::string ReadTitle(Window w) {
  std::string title;
  if (ReadProperty(w, g_atomNetWmName, g_atomUtf8, &title) && !title.empty()) return title;
  title.clear();
  XTextProperty tp{};
  if (!XGetWMName(g_qdpy, w, &tp) || !tp.value) return title;
  if (tp.encoding == XA_STRING) {
    title = Latin1ToUtf8(std::string(reinterpret_cast<char*>(tp.value), tp.nitems));
  } else if (tp.encoding == g_atomUtf8) {
    title.assign(reinterpret_cast<char*>(tp.value), tp.nitems);
  } else {
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(g_qdpy, &tp, &list, &n) >= Success && list) {
      if (n > 0 && list[0]) title = list[0];
      XFreeStringList(list);
    }
  }
  XFree(tp.value);
  return title;
}

std::string ReadClass(Window w) {
  XClassHint hint{};
  std::string cls;
  if (!XGetClassHint(g_qdpy, w, &hint)) return cls;
  if (hint.res_class) cls = hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return cls;
}

bool HasWmState(Window w) {
  std::string ignored;
  return ReadProperty(w, g_atomWmState, AnyPropertyType, &ignored);
}

// The program's own window inside a window manager's frame: the one with WM_STATE (a window
// manager sets it on the windows it manages), 0 when there is none.
Window ClientWindow(Window w, int depth) {
  if (HasWmState(w)) return w;
  if (depth == 0) return 0;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(g_qdpy, w, &root, &parent, &children, &count)) {
    for (unsigned i = count; i-- > 0 && !found;) found = ClientWindow(children[i], depth - 1);
    if (children) XFree(children);
  }
  return found;
}

// The window's rectangle on the screen and whether it is viewable.
bool ForeignGeometry(Window w, ZQRECT* rc, bool* viewable) {
  XWindowAttributes a;
  int x = 0, y = 0;
  Window child;
  if (!XGetWindowAttributes(g_qdpy, w, &a) ||
      !XTranslateCoordinates(g_qdpy, w, g_root, 0, 0, &x, &y, &child))
    return false;
  *rc = ZQRECT{x, y, x + a.width, y + a.height};
  *viewable = a.map_state == IsViewable;
  return true;
}

ZQHWND RegisterForeign(Window xid, const std::string& title, const std::string& cls,
                       const ZQRECT& rc) {
  ZQHWND wnd;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_dead) return ZQ_HWND_NULL;
    auto it = g_byXid.find(xid);
    if (it != g_byXid.end() && !g_tree.nodes[it->second].foreign) return ZQ_HWND_NULL;
    if (it != g_byXid.end()) {
      wnd = it->second;
    } else {
      wnd = reinterpret_cast<ZQHWND>(g_tree.nextId++);
      g_tree.nodes[wnd].xid = xid;
      g_tree.nodes[wnd].foreign = true;
      g_byXid[xid] = wnd;
    }
    Node& n = g_tree.nodes[wnd];
    n.rc = rc;
    n.title = title;
    n.cls = cls;
    n.shown = true;
    // Its destruction must reach us: our windows inside it die with it. Asked again of a
    // window already known, whose id may since have gone to another program's new window.
    XSelectInput(g_dpy, xid, StructureNotifyMask);
  }
  Flush();
  return wnd;
}

void RefreshForeign(ZQHWND wnd, Window xid) {
  ZQRECT rc;
  bool viewable;
  if (!ForeignGeometry(xid, &rc, &viewable)) return;
  std::lock_guard<std::mutex> lk(g_mutex);
  Node* n = Find(wnd);
  if (n && n->foreign) {
    n->rc = rc;
    n->shown = viewable;
  }
}

// ---- input ----

uint32_t MkFlags(unsigned state) {
  uint32_t mk = 0;
  if (state & Button1Mask) mk |= MK_LBUTTON;
  if (state & Button2Mask) mk |= MK_MBUTTON;
  if (state & Button3Mask) mk |= MK_RBUTTON;
  if (state & ShiftMask) mk |= MK_SHIFT;
  if (state & ControlMask) mk |= MK_CONTROL;
  return mk;
}

uint32_t ButtonMk(unsigned button) {
  return button == 1 ? MK_LBUTTON : button == 2 ? MK_MBUTTON : MK_RBUTTON;
}

// Windows' virtual-key code of a key; 0 for keys Windows has none for.
uint32_t VkOf(KeySym ks) {
  if (ks >= XK_a && ks <= XK_z) return 'A' + uint32_t(ks - XK_a);
  if (ks >= XK_A && ks <= XK_Z) return 'A' + uint32_t(ks - XK_A);
  if (ks >= XK_0 && ks <= XK_9) return '0' + uint32_t(ks - XK_0);
  if (ks >= XK_F1 && ks <= XK_F24) return 0x70 + uint32_t(ks - XK_F1);
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return 0x60 + uint32_t(ks - XK_KP_0);
  static const std::map<KeySym, uint32_t> kTable = {
      {XK_BackSpace, 0x08},   {XK_Tab, 0x09},          {XK_ISO_Left_Tab, 0x09},
      {XK_KP_Begin, 0x0C},    {XK_Return, 0x0D},       {XK_KP_Enter, 0x0D},
      {XK_Shift_L, 0x10},     {XK_Shift_R, 0x10},      {XK_Control_L, 0x11},
      {XK_Control_R, 0x11},   {XK_Alt_L, 0x12},        {XK_Alt_R, 0x12},
      {XK_Meta_L, 0x12},      {XK_Meta_R, 0x12},       {XK_ISO_Level3_Shift, 0x12},
      {XK_Pause, 0x13},       {XK_Caps_Lock, 0x14},    {XK_Escape, 0x1B},
      {XK_space, 0x20},       {XK_KP_Space, 0x20},     {XK_Prior, 0x21},
      {XK_KP_Prior, 0x21},    {XK_Next, 0x22},         {XK_KP_Next, 0x22},
      {XK_End, 0x23},         {XK_KP_End, 0x23},       {XK_Home, 0x24},
      {XK_KP_Home, 0x24},     {XK_Left, 0x25},         {XK_KP_Left, 0x25},
      {XK_Up, 0x26},          {XK_KP_Up, 0x26},        {XK_Right, 0x27},
      {XK_KP_Right, 0x27},    {XK_Down, 0x28},         {XK_KP_Down, 0x28},
      {XK_Select, 0x29},      {XK_Execute, 0x2B},      {XK_Print, 0x2C},
      {XK_Insert, 0x2D},      {XK_KP_Insert, 0x2D},    {XK_Delete, 0x2E},
      {XK_KP_Delete, 0x2E},   {XK_Help, 0x2F},         {XK_Super_L, 0x5B},
      {XK_Super_R, 0x5C},     {XK_Menu, 0x5D},         {XK_KP_Multiply, 0x6A},
      {XK_KP_Add, 0x6B},      {XK_KP_Separator, 0x6C}, {XK_KP_Subtract, 0x6D},
      {XK_KP_Decimal, 0x6E},  {XK_KP_Divide, 0x6F},    {XK_Num_Lock, 0x90},
      {XK_Scroll_Lock, 0x91}, {XK_semicolon, 0xBA},    {XK_equal, 0xBB},
      {XK_comma, 0xBC},       {XK_minus, 0xBD},        {XK_period, 0xBE},
      {XK_slash, 0xBF},       {XK_grave, 0xC0},        {XK_bracketleft, 0xDB},
      {XK_backslash, 0xDC},   {XK_bracketright, 0xDD}, {XK_apostrophe, 0xDE},
      {XK_less, 0xE2},
  };
  auto it = kTable.find(ks);
  return it == kTable.end() ? 0 : it->second;
}

// The key's unshifted symbol names the key, as Windows' codes do; the keypad gives digits
// while Num Lock is on.
uint32_t VkOfEvent(XKeyEvent* ev) {
  KeySym ks = XLookupKeysym(ev, 0);
  if (IsKeypadKey(ks) && (ev->state & Mod2Mask)) {
    KeySym shifted = XLookupKeysym(ev, 1);
    if (IsKeypadKey(shifted)) ks = shifted;
  }
  return VkOf(ks);
}

ZQHWND OursByXid(Window xid) {
  auto it = g_byXid.find(xid);
  if (it == g_byXid.end()) return ZQ_HWND_NULL;
  const Node* n = Find(it->second);
  return n && !n->foreign ? it->second : ZQ_HWND_NULL;
}

// Under the lock: our window of a pointer event at x, y of the X window xid (null for an
// unknown or foreign one), with the place in its client area in out and whether the place is
// inside that area.
ZQHWND PointerTarget(Window xid, int x, int y, WsEvent* out, bool* inside) {
  ZQHWND wnd = OursByXid(xid);
  if (!wnd) return ZQ_HWND_NULL;
  const Node& n = g_tree.nodes[wnd];
  int32_t w, h;
  WsClientSize(n, &w, &h);
  out->lX = x - WsBorder(n);
  out->lY = y - WsBorder(n);
  *inside = out->lX >= 0 && out->lY >= 0 && out->lX < w && out->lY < h;
  return wnd;
}

void OnButton(const XButtonEvent& ev, bool press) {
  WsEvent out;
  ZQHWND wnd;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    bool inside = false;
    wnd = PointerTarget(ev.window, ev.x, ev.y, &out, &inside);
    if (!wnd) return;
    out.ulFlags = MkFlags(ev.state);
    // The frame is not part of the client area: a press on it goes nowhere, as on Windows, and
    // so does its release (unless the window holds the capture or had the press).
    if (ev.button <= 3 && !inside && g_tree.capture != wnd && (press || g_pressedIn[ev.button - 1] != wnd))
      return;
  }
  if (ev.button == 4 || ev.button == 5) {
    if (!press) return;
    out.ulMsg = WM_MOUSEWHEEL;
    out.lDelta = ev.button == 4 ? WHEEL_DELTA : -WHEEL_DELTA;
    out.lX = ev.x_root;  // screen coordinates, as Windows gives them
    out.lY = ev.y_root;
    WsPostEvent(wnd, out);
    return;
  }
  if (ev.button > 3) return;
  static const uint32_t kMsgs[3][3] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
                                       {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK},
                                       {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK}};
  const uint32_t* msgs = kMsgs[ev.button - 1];
  g_pressedIn[ev.button - 1] = press ? wnd : ZQ_HWND_NULL;
  if (!press) {
    out.ulFlags &= ~ButtonMk(ev.button);
    out.ulMsg = msgs[1];
    WsPostEvent(wnd, out);
    return;
  }
  out.ulFlags |= ButtonMk(ev.button);
  // X has no double clicks: a second press of the same button in the same window, soon and
  // close by, is one. A third press starts again.
  Click& last = g_lastClick;
  bool dbl = last.wnd == wnd && last.button == ev.button && ev.time - last.time <= kDoubleClickMs &&
             std::abs(ev.x_root - last.x) <= kDoubleClickSlop &&
             std::abs(ev.y_root - last.y) <= kDoubleClickSlop;
  if (dbl)
    last = Click{};
  else
    last = Click{wnd, ev.button, ev.time, ev.x_root, ev.y_root};
  out.ulMsg = dbl ? msgs[2] : msgs[0];
  WsPostEvent(wnd, out);
}

void OnMotion(const XMotionEvent& ev) {
  WsEvent out;
  ZQHWND wnd;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    bool inside = false;
    wnd = PointerTarget(ev.window, ev.x, ev.y, &out, &inside);
    if (!wnd || (g_tree.capture != wnd && !inside)) return;
  }
  out.ulMsg = WM_MOUSEMOVE;
  out.ulFlags = MkFlags(ev.state);
  WsPostEvent(wnd, out);
}

void OnLeave(const XCrossingEvent& ev) {
  // Moving onto a child window, or a grab starting or ending, is no leaving.
  if (ev.detail == NotifyInferior || ev.mode != NotifyNormal) return;
  ZQHWND wnd;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    wnd = OursByXid(ev.window);
    if (!wnd || g_tree.tracked != wnd) return;
    g_tree.tracked = ZQ_HWND_NULL;
  }
  WsEvent out;
  out.ulMsg = WM_MOUSELEAVE;
  WsPostEvent(wnd, out);
}

void OnKey(XKeyEvent* ev, bool press) {
  uint32_t vk = VkOfEvent(ev);
  if (!vk) return;
  ZQHWND wnd;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    wnd = OursByXid(ev->window);
    if (!wnd) return;
    // Keys belong to the focus window, as on Windows; X gives them to the window under the
    // pointer when that lies inside the focus window.
    if (FindOurs(g_tree.focus)) wnd = g_tree.focus;
  }
  WsEvent out;
  out.ulMsg = press ? WM_KEYDOWN : WM_KEYUP;
  out.ulKey = vk;
  WsPostEvent(wnd, out);
}

// The focus can move without us (the browser takes it back, a focused window is hidden).
void OnFocus(const XFocusChangeEvent& ev) {
  if (ev.mode == NotifyGrab || ev.mode == NotifyUngrab) return;
  bool self = ev.detail == NotifyAncestor || ev.detail == NotifyNonlinear ||
              (ev.type == FocusIn && ev.detail == NotifyInferior);
  if (!self) return;
  std::lock_guard<std::mutex> lk(g_mutex);
  ZQHWND wnd = OursByXid(ev.window);
  if (!wnd) return;
  if (ev.type == FocusIn)
    g_tree.focus = wnd;
  else if (g_tree.focus == wnd)
    g_tree.focus = ZQ_HWND_NULL;
}

// A window we did not destroy went away (its foreign ancestor died, or a request named a
// window that no longer exists).
bool OnServer(Window xid) {
  XWindowAttributes a;
  return XGetWindowAttributes(g_qdpy, xid, &a) != 0;
}

void OnVanished(Window xid) {
  std::lock_guard<std::mutex> lk(g_mutex);
  auto it = g_byXid.find(xid);
  if (it == g_byXid.end()) return;
  // The server hands the ids of a program that has gone to the next one that connects: another
  // program's window that is there now under the id is a new one, which the tree holds already.
  if (g_tree.nodes[it->second].foreign && OnServer(xid)) return;
  g_dying.insert(it->second);
}

void OnForeignChange(const XEvent& ev) {
  ZQHWND wnd;
  Window xid = ev.xany.window;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = g_byXid.find(xid);
    if (it == g_byXid.end()) return;
    wnd = it->second;
    Node& n = g_tree.nodes[wnd];
    if (!n.foreign) return;
    if (ev.type == MapNotify || ev.type == UnmapNotify) {
      n.shown = ev.type == MapNotify;
      return;
    }
    if (ev.type == ConfigureNotify && ev.xconfigure.send_event) {
      // A window manager tells where the frame put the window, in root coordinates.
      const XConfigureEvent& c = ev.xconfigure;
      n.rc = ZQRECT{c.x, c.y, c.x + c.width, c.y + c.height};
      return;
    }
  }
  RefreshForeign(wnd, xid);  // a real configure or a new frame: ask where it is now
}

// Windows that vanished, parents before children; their handlers hear it.
void ReportGone() {
  std::vector<ZQHWND> gone;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_dying.empty()) return;
    // The server destroys a window with everything inside it in one go, but its notices may
    // reach us in pieces: whatever of ours lies above a vanished window and is gone from the
    // server went in the same go.
    std::vector<ZQHWND> seen(g_dying.begin(), g_dying.end());
    for (ZQHWND w : seen) {
      for (const Node* n = Find(w); n && n->parent; n = Find(n->parent)) {
        if (g_dying.count(n->parent)) continue;
        const Node* p = Find(n->parent);
        if (!p || OnServer(p->xid)) break;
        g_dying.insert(n->parent);
      }
    }
    std::vector<ZQHWND> roots;
    for (ZQHWND w : g_dying) {
      bool below = false;
      for (const Node* n = Find(w); n && n->parent && !below; n = Find(n->parent))
        below = g_dying.count(n->parent) > 0;
      if (!below) roots.push_back(w);
    }
    for (ZQHWND r : roots) {
      // A request the server refused (re-parenting into a window that had just gone) can leave
      // one of ours alive on the server: it goes too, so the server and the tree agree.
      for (ZQHWND w : CollectOurs(r)) XDestroyWindow(g_dpy, g_tree.nodes[w].xid);
      std::vector<ZQHWND> part = Remove(r);
      gone.insert(gone.end(), part.begin(), part.end());
    }
    g_dying.clear();
  }
  Flush();
  WsWindowsGone(gone);
}

void Dispatch() {
  g_kicked = false;
  if (g_dead) return;
  if (ServerClosed()) {
    MarkDead();
    return;
  }
  std::set<ZQHWND> exposed;
  while (!g_dead && XPending(g_dpy) > 0) {
    XEvent ev;
    XNextEvent(g_dpy, &ev);
    switch (ev.type) {
      case ButtonPress:
      case ButtonRelease:
        OnButton(ev.xbutton, ev.type == ButtonPress);
        break;
      case MotionNotify:
        OnMotion(ev.xmotion);
        break;
      case LeaveNotify:
        OnLeave(ev.xcrossing);
        break;
      case KeyPress:
      case KeyRelease:
        OnKey(&ev.xkey, ev.type == KeyPress);
        break;
      case FocusIn:
      case FocusOut:
        OnFocus(ev.xfocus);
        break;
      case Expose:
        if (ev.xexpose.count == 0) {
          std::lock_guard<std::mutex> lk(g_mutex);
          if (ZQHWND w = OursByXid(ev.xexpose.window)) exposed.insert(w);
        }
        break;
      case DestroyNotify:
        OnVanished(ev.xdestroywindow.window);
        break;
      case MapNotify:
      case UnmapNotify:
      case ConfigureNotify:
      case ReparentNotify:
        OnForeignChange(ev);
        break;
      default:
        break;
    }
  }
  std::vector<XID> bad;
  {
    std::lock_guard<std::mutex> lk(g_errMutex);
    bad.swap(g_badWindows);
  }
  for (XID xid : bad) OnVanished(xid);
  ReportGone();
  for (ZQHWND w : exposed) Redraw(w);
}

// ---- the operations ----

bool VisualFits(Display* d) {
  int screen = DefaultScreen(d);
  Visual* v = DefaultVisual(d, screen);
  if (v->c_class != TrueColor || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 ||
      v->blue_mask != 0xFF)
    return false;
  XImage* probe = XCreateImage(d, v, DefaultDepth(d, screen), ZPixmap, 0, nullptr, 1, 1, 32, 0);
  bool fits = probe && probe->bits_per_pixel == 32;
  if (probe) XDestroyImage(probe);
  return fits;
}

bool Open() {
  const char* name = getenv("DISPLAY");
  if (!name || !*name) return false;
  XInitThreads();
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnIoError);
  Display* d[3] = {nullptr, nullptr, nullptr};
  std::string why;
  for (Display*& one : d) {
    one = XOpenDisplay(nullptr);
    if (!one) {
      why = "cannot open display \"" + std::string(name) + "\"";
      break;
    }
    XSetIOErrorExitHandler(one, OnIoExit, nullptr);
  }
  if (why.empty() && !VisualFits(d[0])) why = "the display's default visual is not 24-bit true colour";
  if (!why.empty()) {
    DebugOutput(("X11: " + why + "\n").c_str());
    for (Display* one : d)
      if (one) XCloseDisplay(one);
    return false;
  }
  g_dpy = d[0];
  g_qdpy = d[1];
  g_ddpy = d[2];
  int screen = DefaultScreen(g_dpy);
  g_root = RootWindow(g_dpy, screen);
  g_visual = DefaultVisual(g_dpy, screen);
  g_depth = DefaultDepth(g_dpy, screen);
  g_colormap = DefaultColormap(g_dpy, screen);
  int evBase, errBase, major = 0, minor = 0;
  g_hasShape = XShapeQueryExtension(g_dpy, &evBase, &errBase);
  g_hasMonitors = XRRQueryExtension(g_qdpy, &evBase, &errBase) &&
                  XRRQueryVersion(g_qdpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
  g_useShm = XShmQueryExtension(g_ddpy) && ImageByteOrder(g_ddpy) == LSBFirst;
  XkbSetDetectableAutoRepeat(g_dpy, True, nullptr);  // a held key repeats downs, then one up
  g_atomNetWmName = XInternAtom(g_dpy, "_NET_WM_NAME", False);
  g_atomUtf8 = XInternAtom(g_dpy, "UTF8_STRING", False);
  g_atomWmState = XInternAtom(g_dpy, "WM_STATE", False);
  XGCValues gcv{};
  gcv.foreground = 0;
  gcv.graphics_exposures = False;
  g_frameGc = XCreateGC(g_dpy, g_root, GCForeground | GCGraphicsExposures, &gcv);
  g_drawGc = XCreateGC(g_ddpy, g_root, GCGraphicsExposures, &gcv);
  XSync(g_dpy, False);
  XSync(g_ddpy, False);
  return true;
}

int EventFd() { return g_dead ? -1 : ConnectionNumber(g_dpy); }

void SetNames(Window xid, const std::string& title, const std::string& cls) {
  auto text = reinterpret_cast<const unsigned char*>(title.data());
  int len = static_cast<int>(std::min<size_t>(title.size(), 4096));
  XChangeProperty(g_dpy, xid, g_atomNetWmName, g_atomUtf8, 8, PropModeReplace, text, len);
  XChangeProperty(g_dpy, xid, XA_WM_NAME, g_atomUtf8, 8, PropModeReplace, text, len);
  std::string name = cls;
  XClassHint hint{&name[0], &name[0]};
  XSetClassHint(g_dpy, xid, &hint);
}

ZQHWND Create(const WsCreate& params) {
  ZQHWND wnd;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_dead) return ZQ_HWND_NULL;
    const Node* parent = nullptr;
    if (params.hParent && !(parent = Find(params.hParent))) return ZQ_HWND_NULL;
    XSetWindowAttributes a{};
    a.background_pixmap = None;  // the server never wipes what we drew (video)
    a.border_pixel = 0;
    a.colormap = g_colormap;     // our own visual, whatever the browser's window uses
    a.bit_gravity = NorthWestGravity;
    a.override_redirect = True;  // no window manager frames, moves or focuses our windows
    a.event_mask = kWindowEvents;
    int32_t inset = parent ? WsBorder(*parent) : 0;
    const ZQRECT& rc = params.stRect;
    Window xid = XCreateWindow(
        g_dpy, parent ? parent->xid : g_root, Coord(int64_t(rc.left) + inset),
        Coord(int64_t(rc.top) + inset), Side(int64_t(rc.right) - rc.left),
        Side(int64_t(rc.bottom) - rc.top), 0, g_depth, InputOutput, g_visual,
        CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWOverrideRedirect | CWEventMask,
        &a);
    if (!xid) return ZQ_HWND_NULL;
    SetNames(xid, params.strTitle, params.strClass);
    wnd = WsTreeAdd(g_tree, params);
    if (!wnd) {
      XDestroyWindow(g_dpy, xid);
      return ZQ_HWND_NULL;
    }
    Node& n = g_tree.nodes[wnd];
    n.xid = xid;
    g_byXid[xid] = wnd;
    SyncMapped(n);
  }
  Flush();
  return wnd;
}

void Destroy(ZQHWND wnd) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = Find(wnd);
    if (!n) return;
    // Another program's window stays; only ours inside it go.
    for (ZQHWND w : CollectOurs(wnd)) XDestroyWindow(g_dpy, g_tree.nodes[w].xid);
    if (n->foreign) XSelectInput(g_dpy, n->xid, NoEventMask);
    bool hadCapture = g_tree.capture != ZQ_HWND_NULL;
    Remove(wnd);
    if (hadCapture && !g_tree.capture) ApplyGrab();
  }
  Flush();
}

bool SetParent(ZQHWND wnd, ZQHWND parent) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n || !WsTreeMayParent(g_tree, wnd, parent)) return false;
    // Re-parenting unmaps and maps again, which flickers: only a real change goes out.
    if (n->parent == parent) return true;
    WsTreeReparent(g_tree, wnd, parent);
    int32_t inset = Inset(*n);
    XReparentWindow(g_dpy, n->xid, XParent(*n), Coord(int64_t(n->rc.left) + inset),
                    Coord(int64_t(n->rc.top) + inset));
  }
  Flush();
  return true;
}

std::vector<ZQHWND> GetChildren(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_dead ? std::vector<ZQHWND>{} : WsTreeChildren(g_tree, wnd);
}

bool GetText(ZQHWND wnd, bool className, std::string* text) {
  Window xid;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    const Node* n = Find(wnd);
    if (!n) return false;
    if (!n->foreign) {
      *text = className ? n->cls : n->title;
      return true;
    }
    xid = n->xid;
  }
  *text = className ? ReadClass(xid) : ReadTitle(xid);  // the other program may rename it
  return true;
}

bool SetTitle(ZQHWND wnd, const std::string& title) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n) return false;
    n->title = title;
    SetNames(n->xid, n->title, n->cls);
  }
  Flush();
  return true;
}

bool Move(ZQHWND wnd, const ZQRECT& rect, bool* sizeChanged) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n) return false;
    if (!WsNodeMove(n, rect, sizeChanged)) return false;
    if (*sizeChanged) ++n->sizeGen;
    int32_t inset = Inset(*n);
    XMoveResizeWindow(g_dpy, n->xid, Coord(int64_t(rect.left) + inset),
                      Coord(int64_t(rect.top) + inset), Side(int64_t(rect.right) - rect.left),
                      Side(int64_t(rect.bottom) - rect.top));
    SyncMapped(*n);
    if (*sizeChanged) DrawFrame(*n);
  }
  // Images come over the draw connection: the server must know the new size first.
  if (*sizeChanged && !g_dead) XSync(g_dpy, False);
  Flush();
  return true;
}

bool Show(ZQHWND wnd, bool show) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n) return false;
    n->shown = show;
    SyncMapped(*n);
  }
  Flush();
  return true;
}

// The bounding shape cuts what is drawn and what the pointer hits: clicks in a hole reach the
// window below (the browser).
void ApplyShape(const Node& n) {
  if (!n.hasRegion) {
    XShapeCombineMask(g_dpy, n.xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  std::vector<XRectangle> rects;
  for (const ZQRECT& r : n.region.Rects()) {
    // A window has at most 32767 pixels a side: the rest of a rectangle cannot be seen.
    int32_t l = std::clamp(r.left, 0, 32767), t = std::clamp(r.top, 0, 32767);
    int32_t rr = std::clamp(r.right, 0, 32767), b = std::clamp(r.bottom, 0, 32767);
    if (rr > l && b > t)
      rects.push_back(XRectangle{short(l), short(t), static_cast<unsigned short>(rr - l),
                                 static_cast<unsigned short>(b - t)});
  }
  XShapeCombineRectangles(g_dpy, n.xid, ShapeBounding, 0, 0, rects.data(), int(rects.size()),
                          ShapeSet, Unsorted);
}

bool SetRegion(ZQHWND wnd, const WsRegion* region) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n || !g_hasShape) return false;
    WsNodeSetRegion(n, region);
    ApplyShape(*n);
  }
  Flush();
  return true;
}

bool Raise(ZQHWND wnd) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n) return false;
    WsTreeRaise(g_tree, wnd);
    XRaiseWindow(g_dpy, n->xid);
  }
  Flush();
  return true;
}

// Asks the server which window the point falls in, level by level (it knows the stacking and
// the shapes of every program's windows), then takes the deepest one we know.
ZQHWND WindowFromPoint(ZQPOINT screen) {
  if (g_dead) return ZQ_HWND_NULL;
  std::vector<Window> path;
  Window w = g_root;
  for (int depth = 0; depth < 64; ++depth) {
    int x, y;
    Window child = None;
    if (!XTranslateCoordinates(g_qdpy, g_root, w, screen.x, screen.y, &x, &y, &child) || !child) break;
    path.push_back(child);
    w = child;
  }
  std::lock_guard<std::mutex> lk(g_mutex);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    auto found = g_byXid.find(*it);
    if (found != g_byXid.end() && Find(found->second)) return found->second;
  }
  return ZQ_HWND_NULL;
}

bool SetFocus(ZQHWND wnd) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = wnd ? FindOurs(wnd) : nullptr;
    if (wnd && !n) return false;
    g_tree.focus = wnd;
    // A window that cannot be seen cannot take the focus; the server says BadMatch, which is
    // harmless when the record and the server disagree for a moment.
    if (n && n->mapped) XSetInputFocus(g_dpy, n->xid, RevertToParent, CurrentTime);
  }
  Flush();
  return true;
}

bool SetCapture(ZQHWND wnd) {
  bool ok;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!FindOurs(wnd)) return false;
    g_tree.capture = wnd;
    ok = ApplyGrab();
  }
  Flush();
  return ok;
}

void ReleaseCapture() {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_dead) return;
    g_tree.capture = ZQ_HWND_NULL;
    ApplyGrab();
  }
  Flush();
}

void ClipCursor(const ZQRECT* screenRect) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_dead) return;
    g_tree.bClipped = screenRect != nullptr;
    if (screenRect) g_tree.clip = *screenRect;
    ApplyGrab();
  }
  Flush();
}

bool GetCursorPos(ZQPOINT* screen) {
  if (g_dead) return false;
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  if (!XQueryPointer(g_qdpy, g_root, &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  *screen = ZQPOINT{rx, ry};
  return true;
}

bool SetCursor(ZQHWND wnd, uint32_t cursorId) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n) return false;
    if (n->cursor == cursorId) return true;
    n->cursor = cursorId;
    XDefineCursor(g_dpy, n->xid, CursorFor(cursorId));
  }
  Flush();
  return true;
}

// XRandR's monitors (RandR 1.5); the whole screen when the server has none to tell.
std::vector<ZQRECT> GetMonitors() {
  std::vector<ZQRECT> out;
  if (g_dead) return out;
  if (g_hasMonitors) {
    int count = 0;
    XRRMonitorInfo* m = XRRGetMonitors(g_qdpy, g_root, True, &count);
    for (int i = 0; i < count; ++i)
      out.push_back(ZQRECT{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height});
    if (m) XRRFreeMonitors(m);
  }
  XWindowAttributes a;
  if (out.empty() && XGetWindowAttributes(g_qdpy, g_root, &a))
    out.push_back(ZQRECT{0, 0, a.width, a.height});
  return out;
}

bool PutImage(ZQHWND wnd, const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
              int32_t x, int32_t y) {
  Window xid;
  ZQRECT cut;
  int32_t b;
  uint32_t sizeGen;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    Node* n = FindOurs(wnd);
    if (!n) return false;
    cut = WsFbPut(&n->fb, pixels, stride, width, height, x, y);
    if (!n->mapped || cut.right <= cut.left) return true;  // kept for when it shows
    xid = n->xid;
    b = WsBorder(*n);
    sizeGen = n->sizeGen;
  }
  if (!PutToServer(xid, pixels + size_t(cut.top - y) * stride + size_t(cut.left - x) * 4, stride,
                   cut.right - cut.left, cut.bottom - cut.top, cut.left + b, cut.top + b))
    return false;
  MendFrameAfterPut(wnd, sizeGen);
  return true;
}

// Top-level windows of other programs, topmost first, each as the window inside its window
// manager's frame (or itself without one).
ZQHWND FindForeign(const std::function<bool(const std::string&, const std::string&)>& match) {
  if (g_dead) return ZQ_HWND_NULL;
  Window root, parent, *tops = nullptr;
  unsigned count = 0;
  if (!XQueryTree(g_qdpy, g_root, &root, &parent, &tops, &count)) return ZQ_HWND_NULL;
  ZQHWND found = ZQ_HWND_NULL;
  for (unsigned i = count; i-- > 0 && !found;) {
    {
      std::lock_guard<std::mutex> lk(g_mutex);
      auto ours = g_byXid.find(tops[i]);
      if (tops[i] == g_clipWindow || (ours != g_byXid.end() && !g_tree.nodes[ours->second].foreign))
        continue;
    }
    Window client = ClientWindow(tops[i], 3);
    if (!client) client = tops[i];
    ZQRECT rc;
    bool viewable;
    if (!ForeignGeometry(tops[i], &rc, &viewable) || !viewable) continue;
    if (client != tops[i] && (!ForeignGeometry(client, &rc, &viewable) || !viewable)) continue;
    std::string title = ReadTitle(client);
    if (title.empty()) continue;
    std::string cls = ReadClass(client);
    if (match(title, cls)) found = RegisterForeign(client, title, cls, rc);
  }
  if (tops) XFree(tops);
  return found;
}

const WsBackendOps kOps = {
    "x11",                Open,                 EventFd,          Dispatch,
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

}  // namespace

const WsBackendOps* X11Backend() { return &kOps; }

}  // namespace plat
