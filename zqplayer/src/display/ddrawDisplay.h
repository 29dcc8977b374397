// The display of one window on the surface layer: the decoded picture (or, at quality 0 in a
// narrower window, its copy scaled into an off-screen YUV surface of the window's size) is
// stretched onto a back surface of the size at which it is shown, drawn on (overlays and the
// host's draw callback), and put into the window, with black bars from an adjust surface of the
// window's size when the picture keeps its aspect ratio or its own size.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/player_callback.h"
#include "platform/display.h"
#include "display/module_eptz.h"
#include "display/module_iva_draw.h"
#include "display/scale_convert.h"
#include "display/videodisplay.h"

class CDDrawDisplay : public CBaseDisplay {
 public:
  CDDrawDisplay() = default;
  ~CDDrawDisplay() override = default;
  CDDrawDisplay(const CDDrawDisplay&) = delete;
  CDDrawDisplay& operator=(const CDDrawDisplay&) = delete;

  void SetDisplayWnd(ZQHWND wnd) override { m_hWnd = wnd; }
  void SetTempWH(int32_t width, int32_t height) override;
  uint32_t DisplayPic(uint32_t port, DECODED_FRAME_S* picture, uint32_t quality) override;
  void SetRenderScale(uint32_t scale) override;
  void SetChannelId(uint32_t id) override { m_ulChannelId = id; }
  uint32_t GetChannelId() const override { return m_ulChannelId; }
  void SetDigitalZoom(const int32_t rect[4], bool on) override;
  void SetDrawCallBack(PLAYER_DRAW_CB callback, uintptr_t user) override;
  void SetDrawInfo(const PLAYER_DRAW_INFO_S& info) override { m_stDrawInfo = info; }
  void SetDrawCallBackEx(PLAYER_DRAW_CB callback, uintptr_t user) override;
  bool CheckWndShow() override;

 private:
  using DrawCallback = PLAYER_CB_SLOT_S<PLAYER_DRAW_CB>;
  using SurfacePtr = std::unique_ptr<plat::Surface>;

  uint32_t ShowPicture(const DECODED_FRAME_S* picture, uint32_t quality);
  uint32_t FillSurface(const DECODED_FRAME_S* picture);
  // The picture (the off-screen surface, or the decoded picture itself at its own size) onto
  // the back surface, drawn on, and into the window.
  uint32_t RendSurface(const DECODED_FRAME_S* picture, const plat::SurfaceLock& source);
  uint32_t MakeOffScreen(int32_t width, int32_t height);
  // Warns of a size past the threshold; 0, or DDRAW_E_OUTOFMEMORY for a side no surface can have.
  uint32_t CheckSurfaceSize(int32_t width, int32_t height);
  uint32_t NoOffScreen();
  // Keeps the surface while it has the size, else makes it anew (black); false when it cannot.
  bool KeepSurface(SurfacePtr* surface, int32_t width, int32_t height);
  ZQRECT Destination() const;
  ZQRECT ZoomSource(int32_t width, int32_t height);
  void CallBack(DrawCallback* cb, plat::Surface* surface);
  void DrawAnalytics(const DRAW_DATA_S& draw, int32_t width, int32_t height);
  void DrawPtz(const PTZ_WND_S* windows, const IVA_DATA_S* iva, ZQHDC dc);
  void DrawOnAdjust(const DECODED_FRAME_S* picture);
  // The picture's overlay bundle on the back surface, in the rectangle of the shown picture.
  void DrawOverlays(const DECODED_FRAME_S* picture, int32_t surfaceWidth, int32_t surfaceHeight);
  void ReleaseSurfaces();
  // Failure lines are logged at most three times in ten minutes.
  bool CountFailure();

  ZQHWND m_hWnd = ZQ_HWND_NULL;
  uint32_t m_ulChannelId = 0;
  uint32_t m_ulPort = 0;
  std::unique_ptr<IVA_TRACK_S[]> m_pTrack;  // made on the first analytics picture
  uint32_t m_ulRenderScale = RENDER_SCALE_STRETCH;
  bool m_bScaleChanged = false;

  SurfacePtr m_pOffScreen;  // the picture scaled to the window's size, YUV 4:2:0 (quality 0)
  SurfacePtr m_pBack;       // the picture at the size it is shown; overlays draw here
  SurfacePtr m_pAdjust;     // the destination with black bars (render scales 1 and 2)
  CScaleConvertUtil m_aoScaler[3];
  int32_t m_lSurfaceWidth = 0;  // the picture size of quality 1
  int32_t m_lSurfaceHeight = 0;

  uint32_t m_ulFailCount = 0;
  uint64_t m_ullFailResetMs = 0;
  uint32_t m_ulOversizeCount = 0;

  int32_t m_alZoom[4] = {0, 0, VIDEO_ZOOM_UNITS, VIDEO_ZOOM_UNITS};
  bool m_bZoomOn = false;
  ZQRECT m_stZoomPixels{};  // the last zoom rectangle of at least 3 x 3 pixels; empty for none

  PLAYER_DRAW_INFO_S m_stDrawInfo{};

  // What other threads may set while a picture is shown.
  mutable std::mutex m_oSetLock;
  DrawCallback m_stDrawCB;
  DrawCallback m_stDrawCBEx;
  int32_t m_lTempWidth = 0;
  int32_t m_lTempHeight = 0;
};
