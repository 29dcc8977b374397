#include "display/ddrawDisplay.h"

#include <algorithm>

#include "core/com_public_fun.h"
#include "display/module_draw.h"
#include "display/module_infoverlay.h"
#include "display/module_pos.h"
#include "platform/clock.h"
#include "platform/winsys.h"
#include "core/player_log.h"

namespace {

constexpr uint64_t kFailPeriodMs = 600000;
constexpr uint32_t kFailLogMax = 3;
constexpr uint32_t kOversizeLogEvery = 1000;
constexpr int32_t kZoomMinPixels = 3;

int32_t Chroma(int32_t side) { return (side + 1) / 2; }
int32_t RoundUp8(int32_t side) { return (side + 7) / 8 * 8; }
int32_t Width(const ZQRECT& r) { return r.right - r.left; }
int32_t Height(const ZQRECT& r) { return r.bottom - r.top; }

bool Oversize(int32_t width, int32_t height) { return width < 16 || width > 6000 || height < 12 || height > 6000; }

}  // namespace

void CDDrawDisplay::SetTempWH(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lk(m_oSetLock);
  m_lTempWidth = std::max(width, 0);
  m_lTempHeight = std::max(height, 0);
}

void CDDrawDisplay::SetRenderScale(uint32_t scale) {
  if (scale != m_ulRenderScale && scale != RENDER_SCALE_STRETCH) m_bScaleChanged = true;
  m_ulRenderScale = scale;
}

// The rectangle is kept inside the picture with its corners in order, so a zoom never reads
// outside the surface.
void CDDrawDisplay::SetDigitalZoom(const int32_t rect[4], bool on) {
  int32_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = std::clamp(rect[i], 0, VIDEO_ZOOM_UNITS);
  m_alZoom[0] = std::min(v[0], v[2]);
  m_alZoom[1] = std::min(v[1], v[3]);
  m_alZoom[2] = std::max(v[0], v[2]);
  m_alZoom[3] = std::max(v[1], v[3]);
  m_bZoomOn = on;
}

void CDDrawDisplay::SetDrawCallBack(PLAYER_DRAW_CB callback, uintptr_t user) {
  plat::SetSlot(&m_stDrawCB, callback, 1u, user);
}

void CDDrawDisplay::SetDrawCallBackEx(PLAYER_DRAW_CB callback, uintptr_t user) {
  plat::SetSlot(&m_stDrawCBEx, callback, 1u, user);
}

// Nothing is drawn into a window that is gone, hidden (itself or a window above it) or empty.
bool CDDrawDisplay::CheckWndShow() {
  if (!m_hWnd || !plat::WsIsVisible(m_hWnd)) return false;
  ZQRECT client{};
  return plat::WsGetClientRect(m_hWnd, &client) && client.right > 0 && client.bottom > 0;
}

// The port number is for the overlays of the port (POS text, analytics, thermal marks).
uint32_t CDDrawDisplay::DisplayPic(uint32_t port, DECODED_FRAME_S* picture, uint32_t quality) {
  m_ulPort = port;
  if (!CheckWndShow() || uint64_t(picture->ulWidth) * picture->ulHeight < VIDEO_MIN_PIXELS) return 0;
  uint32_t rc = ShowPicture(picture, quality);
  // A surface of the picture's size could not be had: show it at the window's size instead.
  if (rc == DDRAW_E_OUTOFMEMORY) rc = ShowPicture(picture, 0);
  return rc;
}

bool CDDrawDisplay::CountFailure() {
  uint64_t now = plat::MonoMs();
  if (now - m_ullFailResetMs > kFailPeriodMs) {
    m_ulFailCount = 0;
    m_ullFailResetMs = now;
  }
  return m_ulFailCount++ < kFailLogMax;
}

void CDDrawDisplay::ReleaseSurfaces() {
  m_pOffScreen.reset();
  m_pBack.reset();
  m_pAdjust.reset();
  m_stZoomPixels = {};
}

uint32_t CDDrawDisplay::ShowPicture(const DECODED_FRAME_S* picture, uint32_t quality) {
  if (!m_hWnd) return DDRAW_SKIPPED;
  auto width = int32_t(picture->ulWidth), height = int32_t(picture->ulHeight);
  if (quality == 1 && (width != m_lSurfaceWidth || height != m_lSurfaceHeight)) {
    // The old picture may leave bars of another size behind: the window repaints its background.
    if (m_ulRenderScale != RENDER_SCALE_STRETCH && m_lSurfaceWidth) plat::WsInvalidate(m_hWnd, true);
    m_lSurfaceWidth = width;
    m_lSurfaceHeight = height;
    m_pOffScreen.reset();
    m_pAdjust.reset();
  }
  // Quality 0 shows a picture wider than the window at the window's size (multiples of 8).
  int32_t surfaceWidth = width, surfaceHeight = height;
  ZQRECT client{};
  if (quality == 0 && plat::WsGetClientRect(m_hWnd, &client) && client.right < width) {
    surfaceWidth = RoundUp8(client.right);
    surfaceHeight = RoundUp8(client.bottom);
  }
  plat::SurfaceLock source;
  if (surfaceWidth == width && surfaceHeight == height) {
    // A surface of the picture's own size would hold a copy of it: the blit reads the picture,
    // whose rows must be as long as the picture is wide.
    m_pOffScreen.reset();
    if (uint32_t rc = CheckSurfaceSize(width, height)) return rc;
    if (int64_t(picture->aulPitch[0]) < width || int64_t(picture->aulPitch[1]) < Chroma(width) ||
        int64_t(picture->aulPitch[2]) < Chroma(width))
      return DDRAW_SKIPPED;
    for (int i = 0; i < 3; ++i) {
      source.apucPlane[i] = picture->pucPlane[i];
      source.alPitch[i] = int32_t(picture->aulPitch[i]);
    }
    source.lWidth = width;
    source.lHeight = height;
    source.eFormat = plat::PixelFormat::kYuv420;
    return RendSurface(picture, source);
  }
  if (!m_pOffScreen) {
    if (uint32_t rc = MakeOffScreen(surfaceWidth, surfaceHeight)) return rc;
  }
  if (m_pOffScreen->Width() != surfaceWidth || m_pOffScreen->Height() != surfaceHeight) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "DDRAW::Locksurface: OffScreen Surface size changed.");
    ReleaseSurfaces();
    return DDRAW_SKIPPED;
  }
  if (uint32_t rc = FillSurface(picture)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "DDRAW::Render: Failed to FillSurface 0x%x.", rc);
    ReleaseSurfaces();
    return 0;
  }
  m_pOffScreen->Lock(&source);
  return RendSurface(picture, source);
}

uint32_t CDDrawDisplay::CheckSurfaceSize(int32_t width, int32_t height) {
  if (Oversize(width, height) && m_ulOversizeCount++ % kOversizeLogEvery == 0)
    PLAYER_LOG(PLAYER_LOG_WARNING, "DDRAW::DirectXCreateOffScreen: Exceed Threshold, Width %d Height %d.", width,
               height);
  return width <= plat::Surface::kMaxSide && height <= plat::Surface::kMaxSide ? 0 : NoOffScreen();
}

uint32_t CDDrawDisplay::NoOffScreen() {
  if (CountFailure())
    PLAYER_LOG(PLAYER_LOG_ERROR, "DDRAW::Render: Failed to create Off Screen Surface 0x%x.", DDRAW_E_OUTOFMEMORY);
  return DDRAW_E_OUTOFMEMORY;
}

uint32_t CDDrawDisplay::MakeOffScreen(int32_t width, int32_t height) {
  ReleaseSurfaces();
  if (uint32_t rc = CheckSurfaceSize(width, height)) return rc;
  m_pOffScreen.reset(plat::Surface::Create(plat::PixelFormat::kYuv420, width, height));
  return m_pOffScreen ? 0 : NoOffScreen();
}

// The decoded picture (I420) scaled bilinearly into the off-screen surface made at the
// window's size.
uint32_t CDDrawDisplay::FillSurface(const DECODED_FRAME_S* picture) {
  // A block-split picture reaches the display already joined by the decoded-picture queue.
  plat::SurfaceLock lock;
  m_pOffScreen->Lock(&lock);
  auto width = int32_t(picture->ulWidth), height = int32_t(picture->ulHeight);
  for (int i = 0; i < 3; ++i) {
    IMAGE_PLANE_S src{picture->pucPlane[i], i ? Chroma(width) : width, i ? Chroma(height) : height,
                      int32_t(picture->aulPitch[i])};
    IMAGE_PLANE_S dst{lock.apucPlane[i], i ? Chroma(lock.lWidth) : lock.lWidth,
                      i ? Chroma(lock.lHeight) : lock.lHeight, lock.alPitch[i]};
    if (uint32_t rc = m_aoScaler[i].convert(SCALE_ALGORITHM_BILINEAR, &dst, &src)) return rc;
  }
  return 0;
}

ZQRECT CDDrawDisplay::Destination() const {
  {
    std::lock_guard<std::mutex> lk(m_oSetLock);
    if (m_lTempWidth > 0 && m_lTempHeight > 0) return ZQRECT{0, 0, m_lTempWidth, m_lTempHeight};
  }
  ZQRECT client{};
  plat::WsGetClientRect(m_hWnd, &client);
  return client;
}

// The zoom rectangle in pixels of the off-screen picture (w x h); one under 3 x 3 pixels keeps the
// last one. Empty: the whole picture.
ZQRECT CDDrawDisplay::ZoomSource(int32_t w, int32_t h) {
  if (!m_bZoomOn) return ZQRECT{};
  auto at = [](int32_t units, int32_t side) { return int32_t(int64_t(units) * side / VIDEO_ZOOM_UNITS); };
  ZQRECT px{at(m_alZoom[0], w), at(m_alZoom[1], h), at(m_alZoom[2], w), at(m_alZoom[3], h)};
  if (Width(px) >= kZoomMinPixels && Height(px) >= kZoomMinPixels) m_stZoomPixels = px;
  return m_stZoomPixels;
}

bool CDDrawDisplay::KeepSurface(SurfacePtr* surface, int32_t width, int32_t height) {
  if (*surface && (*surface)->Width() == width && (*surface)->Height() == height) return true;
  surface->reset(plat::Surface::Create(plat::PixelFormat::kRgb32, width, height));
  if (*surface) return true;
  PLAYER_LOG(PLAYER_LOG_ERROR, "DDRAW::DirectXCreateSurface: Failed to CreateSurface 0x%x.", DDRAW_E_OUTOFMEMORY);
  return false;
}

void CDDrawDisplay::DrawAnalytics(const DRAW_DATA_S& draw, int32_t width, int32_t height) {
  const IVA_DATA_S* iva = draw.pstIvaData;
  bool analytics = iva && iva->ulEnable;
  if (!draw.pstPtzWnd && !analytics) return;
  ZQHDC dc = m_pBack->GetDC();
  if (!dc) return;
  if (draw.pstPtzWnd) {
    DrawPtz(draw.pstPtzWnd, analytics ? iva : nullptr, dc);
  } else {
    if (!m_pTrack) m_pTrack = std::make_unique<IVA_TRACK_S[]>(IVA_TRACK_NUM);
    if (uint32_t rc = DataDraw(m_ulPort, iva, m_hWnd, dc, width, height, m_ulRenderScale, m_pTrack.get()))
      PLAYER_LOG(PLAYER_LOG_WARNING, "CDDrawDisplay::RendSurface, DataDraw Failed, Error:[0x%x].", rc);
  }
  m_pBack->ReleaseDC(dc);
}

// The window frames over the client area, and the rules where the composite shows the whole
// picture: its top-left two thirds.
void CDDrawDisplay::DrawPtz(const PTZ_WND_S* windows, const IVA_DATA_S* iva, ZQHDC dc) {
  ZQRECT client{};
  plat::WsGetClientRect(m_hWnd, &client);
  if (uint32_t rc = PTZ_Draw5ePtz(windows, client, dc))
    PLAYER_LOG(PLAYER_LOG_WARNING, "CDDrawDisplay::RendSurface, PTZ_Draw5ePtz Failed, Error:[0x%x].", rc);
  if (!iva || iva->ulVersion != 2 || !iva->ulV2RulePresent) return;
  ZQRECT picture{client.left, client.top, client.left + Width(client) * 2 / 3, client.top + Height(client) * 2 / 3};
  if (uint32_t rc = DrawRule_V2(m_ulPort, iva->stV2RuleHead, iva->pucV2Rule, iva->ulV2RuleLen, picture, dc))
    PLAYER_LOG(PLAYER_LOG_WARNING, "CDDrawDisplay::RendSurface, DrawRule_V2 Failed, Error:[0x%x]", rc);
}

void CDDrawDisplay::CallBack(DrawCallback* cb, plat::Surface* surface) {
  if (!plat::ReadSlot(cb).pfnCallBack) return;
  ZQHDC dc = surface->GetDC();
  if (!dc) return;
  plat::CallSlot(cb, [&](const PLAYER_CB_ENTRY_S<PLAYER_DRAW_CB>& e) { e.pfnCallBack(m_hWnd, dc, e.ulUser, &m_stDrawInfo); });
  surface->ReleaseDC(dc);
}

// The second callback and the display-delay text, on the picture with its bars.
void CDDrawDisplay::DrawOnAdjust(const DECODED_FRAME_S* picture) {
  bool delay = picture->aulSideData[VIDEO_SIDE_DELAY_TEXT] != 0;
  if (!plat::ReadSlot(&m_stDrawCBEx).pfnCallBack && !delay) return;
  ZQHDC dc = m_pAdjust->GetDC();
  if (!dc) return;
  plat::CallSlot(&m_stDrawCBEx,
                  [&](const PLAYER_CB_ENTRY_S<PLAYER_DRAW_CB>& e) { e.pfnCallBack(m_hWnd, dc, e.ulUser, &m_stDrawInfo); });
  if (delay) {
    auto diff = int32_t(YWP_WallMsTag() - picture->aulSideData[VIDEO_SIDE_TIME]);
    if (uint32_t rc = GdiDrawFrameDiffTime(m_hWnd, diff, dc))
      PLAYER_LOG(PLAYER_LOG_WARNING, "CDDrawDisplay::RendSurface, GdiDrawFrameDiffTime Fail, Error(0x%x) DiffTime:[%d]",
                 rc, diff);
  }
  m_pAdjust->ReleaseDC(dc);
}

void CDDrawDisplay::DrawOverlays(const DECODED_FRAME_S* picture, int32_t surfaceWidth, int32_t surfaceHeight) {
  const DRAW_DATA_S& draw = picture->stDrawData;
  const POS_DATA_S* pos = draw.pstPosData && draw.pstPosData->ulEnable && draw.pstPosData->ulShow ? draw.pstPosData
                                                                                                  : nullptr;
  int32_t w = m_pBack->Width(), h = m_pBack->Height();
  // The POS text first, then the electronic-PTZ frames with the version-2 rules (else the
  // analytics), the thermal marks last.
  if (pos) {
    if (ZQHDC dc = m_pBack->GetDC()) {
      if (uint32_t rc = POS_DrawPosInfo(pos, dc, w, h))
        PLAYER_LOG(PLAYER_LOG_ERROR, "CDDrawDisplay::RendSurface, Pos_DrawPosInfo Fail, Error(0x%x)", rc);
      m_pBack->ReleaseDC(dc);
    }
  }
  DrawAnalytics(draw, surfaceWidth, surfaceHeight);
  if (!draw.pstThermalData) return;
  if (ZQHDC dc = m_pBack->GetDC()) {
    ThermalDataDraw(draw.pstThermalData, m_ulChannelId, dc, w, h);
    m_pBack->ReleaseDC(dc);
  }
}

uint32_t CDDrawDisplay::RendSurface(const DECODED_FRAME_S* picture, const plat::SurfaceLock& source) {
  ZQRECT dest = Destination();
  int32_t surfaceWidth = source.lWidth, surfaceHeight = source.lHeight;
  // The picture at the size it is shown; with bars it sits at the same place in the adjust
  // surface, since the destination starts at the client origin.
  ZQRECT back = dest;
  Video_FitRect(m_ulRenderScale, &back, surfaceWidth, surfaceHeight);
  bool bars = m_ulRenderScale == RENDER_SCALE_ASPECT || m_ulRenderScale == RENDER_SCALE_OWN;
  if (bars && !KeepSurface(&m_pAdjust, Width(dest), Height(dest))) {
    ReleaseSurfaces();
    return 0;
  }
  ZQRECT zoom = ZoomSource(surfaceWidth, surfaceHeight);
  if (!KeepSurface(&m_pBack, Width(back), Height(back))) {
    ReleaseSurfaces();
    return 0;
  }
  if (plat::SurfaceBlitPlanes(m_pBack.get(), nullptr, source, Width(zoom) > 0 ? &zoom : nullptr) != plat::kDispOk) {
    m_pBack.reset();
    return 0;
  }
  DrawOverlays(picture, surfaceWidth, surfaceHeight);
  CallBack(&m_stDrawCB, m_pBack.get());
  plat::Surface* shown = m_pBack.get();
  if (!bars) {
    CallBack(&m_stDrawCBEx, m_pBack.get());
  } else {
    plat::SurfaceFill(m_pAdjust.get(), nullptr, 0);
    if (plat::SurfaceBlit(m_pAdjust.get(), &back, m_pBack.get(), nullptr) != plat::kDispOk) {
      m_pAdjust.reset();
      return 0;
    }
    DrawOnAdjust(picture);
    shown = m_pAdjust.get();
  }
  int32_t rc = plat::Present(m_hWnd, shown, dest);
  if (rc != plat::kDispOk && CountFailure())
    PLAYER_LOG(PLAYER_LOG_ERROR, "DDRAW::RendSurface: first Blt operation Failed 0x%x.", uint32_t(rc));
  if (m_bScaleChanged) {
    plat::WsInvalidate(m_hWnd, true);
    m_bScaleChanged = false;
  }
  return 0;
}
