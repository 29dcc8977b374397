// Display channels: the process-wide table that binds windows to the 256 display channels, the
// display interface of a bound window (CBaseDisplay), the calls the render thread makes on a
// port's display, the fit rules of the render scales, and the cut of the camera's OSD band out
// of decoded pictures.
#pragma once
#include <cstdint>

#include "ZQCanvas.h"
#include "ZQPlayer.h"
#include "ZQWindow.h"
#include "core/module_queue.h"

static_assert(sizeof(PLAYER_DRAW_INFO_S) == 412, "the draw information is 412 bytes");

enum RENDER_SCALE_E : uint32_t {
  RENDER_SCALE_STRETCH = 0,  // over the whole destination
  RENDER_SCALE_ASPECT = 1,   // the picture's aspect ratio, centred, black bars
  RENDER_SCALE_OWN = 2,      // the picture's own size, centred
};

constexpr uint32_t VIDEO_CHANNEL_NUM = 256;
constexpr uint32_t VIDEO_MIN_PIXELS = 64;  // smaller pictures are not shown
constexpr int32_t VIDEO_ZOOM_UNITS = 10000;

// Words of a picture's side data (DECODED_FRAME_S::aulSideData) that the display reads: the
// picture's arrival tag (wall-clock milliseconds, low 32 bits, as the receive path tags
// packets) and the flag that asks for the display-delay text.
constexpr uint32_t VIDEO_SIDE_TIME = 0;
constexpr uint32_t VIDEO_SIDE_DELAY_TEXT = 1;

// Results of the display beside 0: a picture left out this time (no window, a surface made
// anew for the next one), and a surface that could not be had, with the number DirectDraw
// gives it, which the logs print.
constexpr uint32_t DDRAW_SKIPPED = 1;
constexpr uint32_t DDRAW_E_OUTOFMEMORY = 0x8007000E;

constexpr uint32_t PLAYER_ERR_INNER_FRAME_COPY = 0xF0000035;

// The display of one bound window. It is driven by the port's render thread; the callback
// setters and SetTempWH may be called from other threads at the same time.
class CBaseDisplay {
 public:
  virtual ~CBaseDisplay() = default;
  virtual void SetDisplayWnd(ZQHWND wnd) = 0;
  // A destination size that replaces the window's client size; 0, 0 restores the client size.
  virtual void SetTempWH(int32_t width, int32_t height) = 0;
  // 0 (also when nothing is shown), DDRAW_SKIPPED or a failure.
  virtual uint32_t DisplayPic(uint32_t port, DECODED_FRAME_S* picture, uint32_t quality) = 0;
  virtual void SetRenderScale(uint32_t scale) = 0;
  virtual void SetChannelId(uint32_t id) = 0;
  virtual uint32_t GetChannelId() const = 0;
  // The rectangle in 1/10000 of the picture (left, top, right, bottom).
  virtual void SetDigitalZoom(const int32_t rect[4], bool on) = 0;
  // Each callback is stored with its user value as one pair.
  virtual void SetDrawCallBack(PLAYER_DRAW_CB callback, uintptr_t user) = 0;
  virtual void SetDrawInfo(const PLAYER_DRAW_INFO_S& info) = 0;
  virtual void SetDrawCallBackEx(PLAYER_DRAW_CB callback, uintptr_t user) = 0;
  // True when the window exists, is shown and has a client area.
  virtual bool CheckWndShow() = 0;
};

// Empties the channel table (library start-up).
void Video_ResetChannels();
// 0 with the channel id; 22 (no window), 2 (the window's channel is in use) or 530 (none free).
// A window gets back the channel it had before unless another window took it since.
uint32_t Video_AllocChannleID(ZQHWND wnd, uint32_t* channel);
// A display bound to the window, or null (no channel, no memory) after a log line.
CBaseDisplay* Video_CreateDisplayDec(ZQHWND wnd);
// Frees the display's channel and the display, and clears the pointer; null is ignored.
void Video_DestroyDisplayDec(CBaseDisplay** display);
// 531 without a display or picture, else the display's result.
uint32_t Video_DisplayPic(CBaseDisplay* display, uint32_t port, DECODED_FRAME_S* picture, uint32_t quality);
// 531 without a display, else 0.
uint32_t Video_SetDrawCallBack(CBaseDisplay* display, PLAYER_DRAW_CB callback, uintptr_t user);

// The rectangle fitted to a picture of width x height by the render scale: 0 leaves it, 1 the
// largest centred rectangle of the picture's aspect ratio, 2 the picture's own size centred in
// each dimension that is at least 2 pixels larger. Nothing happens for a size of 0.
void Video_FitRect(uint32_t scale, ZQRECT* rect, int32_t width, int32_t height);

// Rows of the band the camera's OSD adds to a picture of this size (0 for the sizes cameras
// send whole, 64 for sizes not in the table); never the whole picture.
uint32_t Port_OsdBandRows(uint32_t width, uint32_t height);
struct PLAYER_PORT_S;
// The target becomes the source without the OSD band of the port's style (1 band at the top,
// 2 at the bottom): it shares the source's planes, and the overlay bundle moves to it. Other
// styles leave the target's planes, pitches and size. 0, or 0xF0000035 for a missing argument.
uint32_t Port_FrameDataCopy(PLAYER_PORT_S* rec, DECODED_FRAME_S* source, DECODED_FRAME_S* target);
