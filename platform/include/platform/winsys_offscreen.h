// What only the off-screen window back end offers: input made up by tests (or a headless run)
// and the monitors it pretends to have. Each call chooses the off-screen back end when no back
// end was chosen, and fails when another one runs.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/winsys.h"

namespace plat {

// A mouse message (WM_MOUSEMOVE, the button messages, WM_MOUSEWHEEL, WM_MOUSELEAVE) at a point
// of wnd's client area, as the user would make it: the cursor moves there (kept inside a
// clipping rectangle), a window holding the capture receives it in its own coordinates, a
// window that asked for WM_MOUSELEAVE gets it when the mouse reaches another window, and the
// message is delivered on the UI thread.
bool OffscreenInjectMouse(ZQHWND wnd, uint32_t msg, int32_t x, int32_t y, uint32_t mkFlags,
                          int32_t wheelDelta = 0);
// WM_KEYDOWN or WM_KEYUP with a VK code, delivered to wnd on the UI thread.
bool OffscreenInjectKey(ZQHWND wnd, uint32_t msg, uint32_t vk);
// Replaces the monitors (one 1920 x 1080 monitor at the origin until then).
bool OffscreenSetMonitors(const std::vector<ZQRECT>& monitors);

}  // namespace plat
