// What a window-system back end fills in, and what the core offers it. The core (winsys.cpp)
// talks to the back end only through this record; each back end lives in its own folder.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/winsys.h"

namespace plat {

struct WsBackendOps {
  const char* pszName;
  bool (*pfnOpen)();
  // A descriptor the UI loop waits on for the back end's own events, -1 when it has none;
  // pfnDispatch then handles them on the UI thread.
  int (*pfnEventFd)();
  void (*pfnDispatch)();

  ZQHWND (*pfnCreate)(const WsCreate& params);
  // Removes the window and everything below it.
  void (*pfnDestroy)(ZQHWND wnd);
  bool (*pfnIsWindow)(ZQHWND wnd);
  bool (*pfnSetParent)(ZQHWND wnd, ZQHWND parent);
  ZQHWND (*pfnGetParent)(ZQHWND wnd);
  std::vector<ZQHWND> (*pfnGetChildren)(ZQHWND wnd);
  bool (*pfnGetText)(ZQHWND wnd, bool className, std::string* text);
  bool (*pfnSetTitle)(ZQHWND wnd, const std::string& title);

  bool (*pfnMove)(ZQHWND wnd, const ZQRECT& rect, bool* sizeChanged);
  bool (*pfnGetRect)(ZQHWND wnd, ZQRECT* rect);
  bool (*pfnGetClientRect)(ZQHWND wnd, ZQRECT* rect);
  // Screen position of the client area's top-left pixel.
  bool (*pfnClientOrigin)(ZQHWND wnd, ZQPOINT* origin);
  bool (*pfnShow)(ZQHWND wnd, bool show);
  bool (*pfnIsVisible)(ZQHWND wnd);
  uint32_t (*pfnGetStyle)(ZQHWND wnd);
  bool (*pfnSetRegion)(ZQHWND wnd, const WsRegion* region);
  bool (*pfnGetRegion)(ZQHWND wnd, WsRegion* region, bool* hasRegion);
  bool (*pfnRaise)(ZQHWND wnd);
  ZQHWND (*pfnWindowFromPoint)(ZQPOINT screen);

  bool (*pfnSetFocus)(ZQHWND wnd);
  ZQHWND (*pfnGetFocus)();
  bool (*pfnSetCapture)(ZQHWND wnd);
  void (*pfnReleaseCapture)();
  ZQHWND (*pfnGetCapture)();
  void (*pfnClipCursor)(const ZQRECT* screenRect);
  bool (*pfnGetClipCursor)(ZQRECT* screenRect);
  bool (*pfnGetCursorPos)(ZQPOINT* screen);
  bool (*pfnSetCursor)(ZQHWND wnd, uint32_t cursorId);
  uint32_t (*pfnGetCursor)(ZQHWND wnd);
  bool (*pfnTrackMouseLeave)(ZQHWND wnd);
  std::vector<ZQRECT> (*pfnGetMonitors)();

  bool (*pfnPutImage)(ZQHWND wnd, const uint8_t* pixels, int32_t stride, int32_t width,
                      int32_t height, int32_t x, int32_t y);
  bool (*pfnCapture)(ZQHWND wnd, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height);
  // The topmost shown top-level window (of another program on a display) whose non-empty title
  // and class satisfy match.
  ZQHWND (*pfnFindForeign)(const std::function<bool(const std::string& title, const std::string& cls)>& match);
};

const WsBackendOps* OffscreenBackend();
// Its pfnOpen fails (quietly when DISPLAY is not set) without a display it can reach.
const WsBackendOps* X11Backend();

// For back ends: hands an event to the window's handler on the UI thread (any thread may call).
void WsPostEvent(ZQHWND wnd, const WsEvent& ev);
// For back ends, on the UI thread: windows that vanished without WsDestroyWindow (a foreign
// parent was destroyed), parents before children; their handlers get WM_DESTROY.
void WsWindowsGone(const std::vector<ZQHWND>& gone);
// For back ends, on the UI thread, once: the display is lost and its windows are gone.
void WsDisplayLost();

}  // namespace plat
