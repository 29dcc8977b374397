// The window-system core: the chosen back end, the UI loop with its task queue and window
// timers, event delivery to the windows' handlers and repaints.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/sync.h"
#include "winsys_backend.h"

namespace plat {

namespace {

// Held through the whole of WsInit, so two threads that both find no back end cannot each open
// one.
std::mutex g_initMutex;
// Null until WsInit succeeds, then fixed for the life of the program, so callers may keep the
// pointer without a lock.
std::atomic<const WsBackendOps*> g_ops{nullptr};

struct Task {
  std::function<void()> fn;
  Event* pDone = nullptr;  // set when a waiting caller wants to know it ran
};

struct Timer {
  ZQHWND wnd;
  uint32_t id;
  uint32_t period;
  uint64_t due;
};

// What the core keeps of a window: its handler and background colour, and whether a repaint
// is waiting.
struct WndRecord {
  // Shared so that Deliver can take a reference under the lock and call the handler after
  // releasing it, even if the record is erased meanwhile.
  std::shared_ptr<WsHandler> handler;
  ZQCOLORREF background = 0xFFFFFF;
  bool bPaintQueued = false;
  bool bErase = false;
};

// Not recursive, so handlers and tasks run with it released: they may well call back into
// functions here that take it.
std::mutex g_uiMutex;  // guards everything below
std::deque<Task> g_tasks;
std::vector<Timer> g_timers;
std::map<ZQHWND, WndRecord> g_windows;
bool g_bLoopRunning = false;
bool g_bQuit = false;
// The default id matches no running thread, which is how WsIsUiThread answers false while no loop
// runs.
std::thread::id g_uiThread;
std::atomic<int> g_wakeFd{-1};
std::function<void()> g_fnDisplayLost;

// Opens a back end on first use. The result is still null if none opens, so callers test it, and
// the next call tries again.
const WsBackendOps* Ops() {
  const WsBackendOps* ops = g_ops.load();
  if (ops) return ops;
  WsInit(WsBackend::kAuto);
  return g_ops.load();
}

// Makes the loop's poll return. A wake sent before the loop reaches poll is not lost, because the
// eventfd counter stays above zero until WaitForWork reads it.
void Wake() {
  int fd = g_wakeFd.load();
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;  // a full counter already wakes the loop
}

// The task goes in before the wake: the other way round, the loop could wake, find nothing and
// sleep again with the task waiting.
void Enqueue(Task task) {
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    g_tasks.push_back(std::move(task));
  }
  Wake();
}

// False means nobody handled the event: the window is unknown, its handler is empty, or the
// handler declined. Repaint relies on this to choose the default erase.
bool Deliver(ZQHWND wnd, const WsEvent& ev) {
  std::shared_ptr<WsHandler> handler;
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    auto it = g_windows.find(wnd);
    if (it == g_windows.end()) return false;
    handler = it->second.handler;
  }
  return handler && *handler && (*handler)(wnd, ev);
}

// Queued tasks that name the window may stay behind: Deliver and Repaint look the record up again
// and do nothing without it.
void Forget(ZQHWND wnd) {
  std::lock_guard<std::mutex> lk(g_uiMutex);
  g_windows.erase(wnd);
  g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(),
                                [&](const Timer& t) { return t.wnd == wnd; }),
                 g_timers.end());
}

void CollectSubtree(ZQHWND wnd, std::vector<ZQHWND>* out) {
  out->push_back(wnd);
  for (ZQHWND child : Ops()->pfnGetChildren(wnd)) CollectSubtree(child, out);
}

// The repaint itself, on the UI thread: the handler draws over what the client shows now.
void Repaint(ZQHWND wnd) {
  bool erase;
  ZQCOLORREF background;
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    auto it = g_windows.find(wnd);
    if (it == g_windows.end()) return;
    erase = it->second.bErase;
    background = it->second.background;
    // Cleared before drawing, so an invalidation made while the handler paints queues another
    // repaint instead of being swallowed by this one.
    it->second.bPaintQueued = it->second.bErase = false;
  }
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0;
  if (!Ops()->pfnCapture(wnd, &pixels, &w, &h) || w < 1 || h < 1) return;
  // Drawing lands directly in the captured pixels (4 bytes each, rows without padding), so the
  // vector has to outlive the DC.
  ZQHDC dc = ZQDC_CreateForImage(pixels.data(), w, h, w * 4);
  if (!dc) return;
  WsEvent ev;
  ev.hDc = dc;
  if (erase) {
    ev.ulMsg = WM_ERASEBKGND;
    // A handler that returns true has erased the background itself; otherwise the whole client
    // area is filled with the window's colour.
    if (!Deliver(wnd, ev)) {
      ZQRECT all{0, 0, w, h};
      ZQDC_FillRect(dc, &all, background);
    }
  }
  ev.ulMsg = WM_PAINT;
  Deliver(wnd, ev);
  ZQDC_Destroy(dc);
  Ops()->pfnPutImage(wnd, pixels.data(), w * 4, w, h, 0, 0);
}

// Runs tasks in the order queued until none is left, including those that running tasks add. The
// lock is released around each call so that a task can post more.
void RunQueuedTasks() {
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lk(g_uiMutex);
      if (g_tasks.empty()) return;
      task = std::move(g_tasks.front());
      g_tasks.pop_front();
    }
    task.fn();
    // pDone lives on the waiting caller's stack in WsRunOnUi and may vanish as soon as it is set,
    // so nothing may touch it afterwards.
    if (task.pDone) task.pDone->Set();
  }
}

// Collects the due timers under the lock and delivers after it, since a handler may set or kill
// timers and so change the vector being walked.
void FireDueTimers() {
  std::vector<std::pair<ZQHWND, uint32_t>> due;
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    uint64_t now = MonoMs();
    for (Timer& t : g_timers) {
      if (t.due > now) continue;
      // Counted from now, not from the missed time, so a late timer fires once instead of catching
      // up: due at 1000 with period 100 and seen at 1350, it is next due at 1450.
      t.due = now + t.period;
      due.emplace_back(t.wnd, t.id);
    }
  }
  for (const auto& d : due) {
    WsEvent ev;
    ev.ulMsg = WM_TIMER;
    ev.ulKey = d.second;
    Deliver(d.first, ev);
  }
}

// How long the loop may sleep: 0 with work queued, until the next timer, or without limit.
int PollTimeout() {
  std::lock_guard<std::mutex> lk(g_uiMutex);
  if (!g_tasks.empty() || g_bQuit) return 0;
  if (g_timers.empty()) return -1;
  uint64_t next = g_timers.front().due;
  for (const Timer& t : g_timers) next = std::min(next, t.due);
  uint64_t now = MonoMs();
  // The cap keeps the value within an int. A timer 90000 ms away just costs one idle round: the
  // loop sleeps 60000, finds nothing due, then sleeps the remaining 30000.
  return next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 60000));
}

void WaitForWork() {
  pollfd fds[2] = {{g_wakeFd.load(), POLLIN, 0}, {Ops()->pfnEventFd(), POLLIN, 0}};
  int n = fds[1].fd >= 0 ? 2 : 1;
  // A timeout or an interrupted poll simply returns; the loop then looks at tasks, timers and the
  // quit flag again.
  if (poll(fds, n, PollTimeout()) <= 0) return;
  if (fds[0].revents & POLLIN) {
    uint64_t count;
    // One read resets the counter however many wakes piled up; left unread, it would make every
    // later poll return at once.
    ssize_t r = read(fds[0].fd, &count, sizeof count);
    (void)r;
  }
  // Any flag counts, not just POLLIN, so the back end also gets to see a hang-up or error on its
  // connection.
  if (n == 2 && fds[1].revents) Ops()->pfnDispatch();
}

}  // namespace

// The first success settles the back end. Later calls change nothing and return true only for
// kAuto or the one already in use; after a failure a new call may try again.
bool WsInit(WsBackend which) {
  std::lock_guard<std::mutex> lk(g_initMutex);
  if (const WsBackendOps* ops = g_ops.load()) {
    if (which == WsBackend::kAuto) return true;
    return ops == (which == WsBackend::kX11 ? X11Backend() : OffscreenBackend());
  }
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return false;
  const WsBackendOps* chosen = nullptr;
  // kAuto tries X11 and falls back to offscreen. An explicit kX11 has no fallback: if its open
  // fails, the second condition is false too and chosen stays null.
  if (which != WsBackend::kOffscreen && X11Backend()->pfnOpen())
    chosen = X11Backend();
  else if (which != WsBackend::kX11 && OffscreenBackend()->pfnOpen())
    chosen = OffscreenBackend();
  if (!chosen) {
    close(fd);
    return false;
  }
  // Stored before g_ops, so whoever sees a back end also finds a descriptor to wake and poll.
  g_wakeFd = fd;
  g_ops = chosen;
  return true;
}

const char* WsBackendName() {
  const WsBackendOps* ops = Ops();
  return ops ? ops->pszName : "";
}

ZQHWND WsCreateWindow(const WsCreate& params) {
  const WsBackendOps* ops = Ops();
  if (!ops) return ZQ_HWND_NULL;
  ZQHWND wnd = ops->pfnCreate(params);
  if (!wnd) return ZQ_HWND_NULL;
  {
    // The record must exist before WsInvalidate below, which refuses a window it cannot find here.
    std::lock_guard<std::mutex> lk(g_uiMutex);
    WndRecord& rec = g_windows[wnd];
    rec.handler = std::make_shared<WsHandler>(params.handler);
    rec.background = params.ulBackground;
  }
  if (params.ulStyle & kWsVisible) WsInvalidate(wnd, true);
  return wnd;
}

void WsDestroyWindow(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  if (!ops) return;
  // Runs on the UI thread while a loop is active, so handlers hear WM_DESTROY there. Capturing by
  // reference works because WsRunOnUi returns only after the lambda has run.
  WsRunOnUi([&] {
    if (!ops->pfnIsWindow(wnd)) return;
    std::vector<ZQHWND> gone;
    // Listed before the back end destroys anything, as the children can no longer be asked for
    // afterwards. Parents come first.
    CollectSubtree(wnd, &gone);
    WsEvent ev;
    ev.ulMsg = WM_DESTROY;
    // Handlers are told while the windows still exist; the records go last, because Deliver needs
    // them.
    for (ZQHWND w : gone) Deliver(w, ev);
    ops->pfnDestroy(wnd);
    for (ZQHWND w : gone) Forget(w);
  });
}

// The back end has already dropped these windows, so only the core's side is left. Every handler
// hears of it before any record is erased.
void WsWindowsGone(const std::vector<ZQHWND>& gone) {
  WsEvent ev;
  ev.ulMsg = WM_DESTROY;
  for (ZQHWND w : gone) Deliver(w, ev);
  for (ZQHWND w : gone) Forget(w);
}

void WsSetDisplayLostHandler(std::function<void()> fn) {
  std::lock_guard<std::mutex> lk(g_uiMutex);
  g_fnDisplayLost = std::move(fn);
}

void WsDisplayLost() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    // Copied so that the call happens without the lock, leaving the handler free to use the
    // functions here.
    fn = g_fnDisplayLost;
  }
  if (fn) fn();
}

// Always queued, even from the UI thread, so the handler never runs inside the poster's call. An
// event whose window is gone by its turn is dropped.
void WsPostEvent(ZQHWND wnd, const WsEvent& ev) {
  Enqueue(Task{[wnd, ev] { Deliver(wnd, ev); }});
}

bool WsIsWindow(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops && wnd && ops->pfnIsWindow(wnd);
}

ZQHWND WsFindForeignWindow(const std::vector<std::string>& uuids, int32_t browserKind) {
  const WsBackendOps* ops = Ops();
  if (!ops) return ZQ_HWND_NULL;
  return ops->pfnFindForeign([&](const std::string& title, const std::string& cls) {
    bool named = std::any_of(uuids.begin(), uuids.end(), [&](const std::string& uuid) {
      // An empty string is found in every title, so without the first test one empty entry would
      // match any window.
      return !uuid.empty() && title.find(uuid) != std::string::npos;
    });
    if (!named) return false;
    // Kind 2 is recognised by its title, kinds 1 and 3 by window class; any other kind accepts
    // whatever window carries one of the uuids.
    if (browserKind == 2) return title.find("Firefox") != std::string::npos;
    if (browserKind == 1 || browserKind == 3)
      return cls == "Chromium" || cls == "Google-chrome" || cls == "Microsoft-edge";
    return true;
  });
}

bool WsSetParent(ZQHWND wnd, ZQHWND parent) {
  const WsBackendOps* ops = Ops();
  return ops && ops->pfnSetParent(wnd, parent);
}

ZQHWND WsGetParent(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops ? ops->pfnGetParent(wnd) : ZQ_HWND_NULL;
}

std::vector<ZQHWND> WsGetChildren(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops ? ops->pfnGetChildren(wnd) : std::vector<ZQHWND>{};
}

std::string WsGetTitle(ZQHWND wnd) {
  std::string text;
  const WsBackendOps* ops = Ops();
  if (ops) ops->pfnGetText(wnd, false, &text);
  return text;
}

std::string WsGetClass(ZQHWND wnd) {
  std::string text;
  const WsBackendOps* ops = Ops();
  if (ops) ops->pfnGetText(wnd, true, &text);
  return text;
}

bool WsSetTitle(ZQHWND wnd, const std::string& title) {
  const WsBackendOps* ops = Ops();
  return ops && ops->pfnSetTitle(wnd, title);
}

bool WsMoveWindow(ZQHWND wnd, const ZQRECT& rect) {
  const WsBackendOps* ops = Ops();
  bool sizeChanged = false;
  if (!ops || !ops->pfnMove(wnd, rect, &sizeChanged)) return false;
  // A move that keeps the client size sends nothing. Otherwise WM_SIZE is queued ahead of any
  // repaint newly asked for here, so the handler can lay out before it paints.
  if (sizeChanged) {
    ZQRECT client;
    if (ops->pfnGetClientRect(wnd, &client)) {
      WsEvent ev;
      ev.ulMsg = WM_SIZE;
      ev.lX = client.right;
      ev.lY = client.bottom;
      WsPostEvent(wnd, ev);
    }
    WsInvalidate(wnd, true);
  }
  return true;
}

bool WsGetWindowRect(ZQHWND wnd, ZQRECT* rect) {
  const WsBackendOps* ops = Ops();
  return ops && rect && ops->pfnGetRect(wnd, rect);
}

bool WsGetClientRect(ZQHWND wnd, ZQRECT* rect) {
  const WsBackendOps* ops = Ops();
  return ops && rect && ops->pfnGetClientRect(wnd, rect);
}

// With the client origin at (100, 50), the point (5, 7) becomes (105, 57). On failure the point is
// left as it was; WsScreenToClient is the inverse.
bool WsClientToScreen(ZQHWND wnd, ZQPOINT* pt) {
  const WsBackendOps* ops = Ops();
  ZQPOINT origin;
  if (!ops || !pt || !ops->pfnClientOrigin(wnd, &origin)) return false;
  pt->x += origin.x;
  pt->y += origin.y;
  return true;
}

bool WsScreenToClient(ZQHWND wnd, ZQPOINT* pt) {
  const WsBackendOps* ops = Ops();
  ZQPOINT origin;
  if (!ops || !pt || !ops->pfnClientOrigin(wnd, &origin)) return false;
  pt->x -= origin.x;
  pt->y -= origin.y;
  return true;
}

bool WsShowWindow(ZQHWND wnd, bool show) {
  const WsBackendOps* ops = Ops();
  if (!ops || !ops->pfnShow(wnd, show)) return false;
  if (show) WsInvalidate(wnd, true);
  return true;
}

bool WsIsVisible(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops && ops->pfnIsVisible(wnd);
}

uint32_t WsGetStyle(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops ? ops->pfnGetStyle(wnd) : 0;
}

bool WsSetRegion(ZQHWND wnd, const WsRegion* region) {
  const WsBackendOps* ops = Ops();
  return ops && ops->pfnSetRegion(wnd, region);
}

bool WsGetRegion(ZQHWND wnd, WsRegion* region, bool* hasRegion) {
  const WsBackendOps* ops = Ops();
  return ops && region && hasRegion && ops->pfnGetRegion(wnd, region, hasRegion);
}

bool WsRaise(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops && ops->pfnRaise(wnd);
}

ZQHWND WsWindowFromPoint(ZQPOINT screen) {
  const WsBackendOps* ops = Ops();
  return ops ? ops->pfnWindowFromPoint(screen) : ZQ_HWND_NULL;
}

bool WsSetFocus(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops && ops->pfnSetFocus(wnd);
}

ZQHWND WsGetFocus() {
  const WsBackendOps* ops = Ops();
  return ops ? ops->pfnGetFocus() : ZQ_HWND_NULL;
}

bool WsSetCapture(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops && ops->pfnSetCapture(wnd);
}

void WsReleaseCapture() {
  const WsBackendOps* ops = Ops();
  if (ops) ops->pfnReleaseCapture();
}

ZQHWND WsGetCapture() {
  const WsBackendOps* ops = Ops();
  return ops ? ops->pfnGetCapture() : ZQ_HWND_NULL;
}

void WsClipCursor(const ZQRECT* screenRect) {
  const WsBackendOps* ops = Ops();
  if (ops) ops->pfnClipCursor(screenRect);
}

bool WsGetClipCursor(ZQRECT* screenRect) {
  const WsBackendOps* ops = Ops();
  return ops && screenRect && ops->pfnGetClipCursor(screenRect);
}

bool WsGetCursorPos(ZQPOINT* screen) {
  const WsBackendOps* ops = Ops();
  return ops && screen && ops->pfnGetCursorPos(screen);
}

bool WsSetCursor(ZQHWND wnd, uint32_t cursorId) {
  const WsBackendOps* ops = Ops();
  return ops && ops->pfnSetCursor(wnd, cursorId);
}

uint32_t WsGetCursor(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops ? ops->pfnGetCursor(wnd) : 0;
}

bool WsTrackMouseLeave(ZQHWND wnd) {
  const WsBackendOps* ops = Ops();
  return ops && ops->pfnTrackMouseLeave(wnd);
}

std::vector<ZQRECT> WsGetMonitors() {
  const WsBackendOps* ops = Ops();
  return ops ? ops->pfnGetMonitors() : std::vector<ZQRECT>{};
}

// Picks the monitor showing most of the client area, or the nearest one when the window lies off
// them all.
bool WsMonitorFromWindow(ZQHWND wnd, ZQRECT* monitor) {
  const WsBackendOps* ops = Ops();
  ZQRECT rc;
  ZQPOINT origin;
  if (!ops || !monitor || !ops->pfnGetClientRect(wnd, &rc) || !ops->pfnClientOrigin(wnd, &origin))
    return false;
  std::vector<ZQRECT> monitors = ops->pfnGetMonitors();
  if (monitors.empty()) return false;
  ZQRECT win{origin.x, origin.y, origin.x + rc.right, origin.y + rc.bottom};
  auto overlap = [&](const ZQRECT& m) {
    // For a client area from x 1800 to 2200 and 100 high, a monitor ending at 1920 gets 120 * 100
    // = 12000 and its right neighbour 280 * 100 = 28000, so the neighbour wins.
    int64_t w = std::min(m.right, win.right) - std::max(m.left, win.left);
    int64_t h = std::min(m.bottom, win.bottom) - std::max(m.top, win.top);
    return (w > 0 && h > 0) ? w * h : 0;
  };
  auto distance = [&](const ZQRECT& m) {
    // The gap along an axis is 0 where the ranges meet. Squared distances order the monitors just
    // as well as true ones.
    int64_t dx = std::max<int64_t>({0, m.left - win.right, win.left - m.right});
    int64_t dy = std::max<int64_t>({0, m.top - win.bottom, win.top - m.bottom});
    return dx * dx + dy * dy;
  };
  const ZQRECT* best = &monitors[0];
  for (const ZQRECT& m : monitors) {
    int64_t a = overlap(m), b = overlap(*best);
    // Distance counts only while neither candidate overlaps the window. Strict comparisons leave a
    // tie with the earlier monitor.
    if (a > b || (a == 0 && b == 0 && distance(m) < distance(*best))) best = &m;
  }
  *monitor = *best;
  return true;
}

bool WsInvalidate(ZQHWND wnd, bool erase) {
  if (!WsIsWindow(wnd)) return false;
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    auto it = g_windows.find(wnd);
    if (it == g_windows.end()) return false;
    // Erase requests add up: calls with false, true and false before the loop gets round to them
    // give one repaint, with erasing.
    it->second.bErase = it->second.bErase || erase;
    if (it->second.bPaintQueued) return true;
    it->second.bPaintQueued = true;
  }
  // Outside the locked block because Enqueue takes the same mutex.
  Enqueue(Task{[wnd] { Repaint(wnd); }});
  return true;
}

bool WsPutImage(ZQHWND wnd, const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                int32_t x, int32_t y) {
  const WsBackendOps* ops = Ops();
  // Dividing the stride avoids overflow in width * 4: for width 100, a stride of 400 passes and
  // 399 gives 99 and is refused.
  if (!ops || !pixels || width < 0 || height < 0 || stride / 4 < width) return false;
  return ops->pfnPutImage(wnd, pixels, stride, width, height, x, y);
}

bool WsCaptureClient(ZQHWND wnd, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height) {
  const WsBackendOps* ops = Ops();
  return ops && pixels && width && height && ops->pfnCapture(wnd, pixels, width, height);
}

// Turns the calling thread into the UI thread until WsQuitUiLoop; a call made while a loop is
// running returns at once.
void WsRunUiLoop() {
  if (!Ops()) return;
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    if (g_bLoopRunning) return;
    g_bLoopRunning = true;
    g_bQuit = false;
    g_uiThread = std::this_thread::get_id();
  }
  for (;;) {
    RunQueuedTasks();
    FireDueTimers();
    {
      std::lock_guard<std::mutex> lk(g_uiMutex);
      if (g_bQuit) {
        // Cleared under the same lock that WsRunOnUi queues under: its work either got in before
        // and is run by the last pass below, or is run by its own caller.
        g_bLoopRunning = false;
        break;
      }
    }
    WaitForWork();
  }
  // Whoever queued work while the loop ran still gets it done.
  RunQueuedTasks();
  std::lock_guard<std::mutex> lk(g_uiMutex);
  // Reset after the last pass, so tasks run there still count as being on the UI thread.
  g_uiThread = std::thread::id();
}

void WsQuitUiLoop() {
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    g_bQuit = true;
  }
  Wake();
}

bool WsIsUiThread() {
  std::lock_guard<std::mutex> lk(g_uiMutex);
  return g_uiThread == std::this_thread::get_id();
}

// Returns once fn has run. On the UI thread itself, or with no loop running, fn is called
// directly, since waiting would never end. Callers must not hold a lock that fn or an earlier task
// needs.
void WsRunOnUi(const std::function<void()>& fn) {
  Event done;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    // The test and the push share one lock, or the loop could end in between and leave the caller
    // waiting for good.
    if (g_bLoopRunning && g_uiThread != std::this_thread::get_id()) {
      g_tasks.push_back(Task{fn, &done});
      queued = true;
    }
  }
  if (!queued) {
    fn();
    return;
  }
  Wake();
  done.Wait(-1);
}

// Does not wait; with no loop running, the work stays queued until one starts.
void WsPostToUi(std::function<void()> fn) { Enqueue(Task{std::move(fn)}); }

bool WsSetTimer(ZQHWND wnd, uint32_t id, uint32_t periodMs) {
  if (!WsIsWindow(wnd)) return false;
  // A period of 0 would leave the timer due on every round, and the loop would never sleep.
  if (periodMs == 0) periodMs = 1;
  {
    std::lock_guard<std::mutex> lk(g_uiMutex);
    uint64_t due = MonoMs() + periodMs;
    auto it = std::find_if(g_timers.begin(), g_timers.end(),
                           [&](const Timer& t) { return t.wnd == wnd && t.id == id; });
    // Setting a timer that exists replaces its period and starts its wait afresh.
    if (it != g_timers.end())
      *it = Timer{wnd, id, periodMs, due};
    else
      g_timers.push_back(Timer{wnd, id, periodMs, due});
  }
  // The loop may be asleep on a timeout worked out before this timer existed; waking it makes it
  // compute a new one.
  Wake();
  return true;
}

// Needs no wake: at worst the loop gets up once at the old time and finds nothing due.
bool WsKillTimer(ZQHWND wnd, uint32_t id) {
  std::lock_guard<std::mutex> lk(g_uiMutex);
  auto it = std::find_if(g_timers.begin(), g_timers.end(),
                         [&](const Timer& t) { return t.wnd == wnd && t.id == id; });
  if (it == g_timers.end()) return false;
  g_timers.erase(it);
  return true;
}

}  // namespace plat
