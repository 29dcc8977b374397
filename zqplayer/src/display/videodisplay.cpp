/*
 * Lends display channels to windows, wraps the display objects that use them, and works out the
 * geometry of pictures. Video_CreateDisplayDec takes a channel from a table shared under one lock
 * and Video_DestroyDisplayDec gives it back, so each created display should end there.
 * Video_FitRect places a picture in its window, while Port_FrameDataCopy hands a frame's
 * description on, cutting off an OSD band when the port asks for it.
 */
#include "display/videodisplay.h"

#include <mutex>
#include <new>

#include "api/player_error.h"
#include "display/ddrawDisplay.h"
#include "core/player_log.h"
#include "core/player_port.h"

namespace {

// The window last bound to each channel, and whether a display holds the channel now.
struct VIDEO_WND_ENTRY_S {
  ZQHWND hWnd;
  uint32_t ulInUse;
};

std::mutex g_channelLock;
VIDEO_WND_ENTRY_S g_astWndTable[VIDEO_CHANNEL_NUM];

void FreeChannel(uint32_t channel) {
  if (channel >= VIDEO_CHANNEL_NUM) return;
  std::lock_guard<std::mutex> lk(g_channelLock);
  // The window stays in the entry, so that it gets the same channel again if no other window has
  // taken it meanwhile.
  g_astWndTable[channel].ulInUse = 0;
}

// Sizes cameras send, in the order they are looked up.
struct OSD_SIZE_S {
  uint32_t ulWidth;
  uint32_t ulHeight;
};
// Port_OsdBandRows stops at the first entry that fits, so moving an entry can change the band for
// a width listed with several heights.
constexpr OSD_SIZE_S kOsdSizes[] = {
    {720, 1280},  {720, 576},   {768, 576},   {800, 600},   {1280, 720},  {768, 576},   {1600, 1200},
    {1200, 1600}, {1920, 2560}, {1920, 1080}, {1080, 1920}, {1920, 1200}, {1200, 1920}, {2048, 1536},
    {1536, 2048}, {2592, 2048}, {2752, 2208}, {3408, 2008}, {3296, 2472}, {4096, 2160},
};
constexpr uint32_t kOsdDefaultBand = 64;
constexpr uint32_t kOsdStyleTop = 1;
constexpr uint32_t kOsdStyleBottom = 2;

}  // namespace

void Video_ResetChannels() {
  std::lock_guard<std::mutex> lk(g_channelLock);
  // This also frees channels that displays still hold, so it belongs where no display is alive;
  // otherwise two could share a number.
  for (auto& e : g_astWndTable) e = VIDEO_WND_ENTRY_S{ZQ_HWND_NULL, 0};
}

uint32_t Video_AllocChannleID(ZQHWND wnd, uint32_t* channel) {
  if (!wnd || !channel) return PLAYER_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lk(g_channelLock);
  // The search by window comes first and covers the whole table. It refuses a window that is
  // already shown, and it keeps a window from standing in two entries.
  for (uint32_t i = 0; i < VIDEO_CHANNEL_NUM; ++i) {
    if (g_astWndTable[i].hWnd != wnd) continue;
    if (g_astWndTable[i].ulInUse) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Win:[0x%lx] Has Been Used.", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(wnd)));
      return PLAYER_ERR_INNER_WND_IN_USE;
    }
    g_astWndTable[i].ulInUse = 1;
    *channel = i;
    return 0;
  }
  for (uint32_t i = 0; i < VIDEO_CHANNEL_NUM; ++i) {
    if (g_astWndTable[i].ulInUse) continue;
    // The first free entry is taken even if it remembers another window, which then loses its
    // claim to this channel.
    g_astWndTable[i] = VIDEO_WND_ENTRY_S{wnd, 1};
    *channel = i;
    return 0;
  }
  return PLAYER_ERR_NO_DISPLAY_CHANNEL;
}

CBaseDisplay* Video_CreateDisplayDec(ZQHWND wnd) {
  uint32_t channel = 0;
  uint32_t rc = Video_AllocChannleID(wnd, &channel);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Error:[0x%x].", rc);
    return nullptr;
  }
  auto* display = new (std::nothrow) CDDrawDisplay;
  if (!display) {
    // Without this the window would stay marked as in use and every later create for it would be
    // refused.
    FreeChannel(channel);
    return nullptr;
  }
  display->SetChannelId(channel);
  display->SetDisplayWnd(wnd);
  return display;
}

void Video_DestroyDisplayDec(CBaseDisplay** display) {
  if (!display || !*display) return;
  // The channel number lives in the display, so it has to be read before the delete.
  FreeChannel((*display)->GetChannelId());
  delete *display;
  *display = nullptr;
}

uint32_t Video_DisplayPic(CBaseDisplay* display, uint32_t port, DECODED_FRAME_S* picture, uint32_t quality) {
  if (!display || !picture) return PLAYER_ERR_DISPLAY_CHANNEL;
  return display->DisplayPic(port, picture, quality);
}

uint32_t Video_SetDrawCallBack(CBaseDisplay* display, PLAYER_DRAW_CB callback, uintptr_t user) {
  if (!display) return PLAYER_ERR_DISPLAY_CHANNEL;
  display->SetDrawCallBack(callback, user);
  return 0;
}

void Video_FitRect(uint32_t scale, ZQRECT* rect, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  int32_t rw = rect->right - rect->left, rh = rect->bottom - rect->top;
  if (scale == RENDER_SCALE_ASPECT) {
    // The height the picture needs at full width, multiplied in 64 bits against overflow. A
    // 1920x1080 picture in a 1000x1000 rectangle needs 562 rows, so 219 are taken off at the top
    // and at the bottom.
    auto fitHeight = int32_t(int64_t(rw) * height / width);
    if (rh < fitHeight) {
      auto fitWidth = int32_t(int64_t(rh) * width / height);
      // Halving drops an odd pixel: fitting to 711 of 1000 columns takes 144 from each side and
      // leaves 712.
      int32_t half = (rw - fitWidth) / 2;
      rect->left += half;
      rect->right -= half;
    } else if (rh > fitHeight) {
      int32_t half = (rh - fitHeight) / 2;
      rect->top += half;
      rect->bottom -= half;
    }
  } else if (scale == RENDER_SCALE_OWN) {
    // Each axis is centred only where the rectangle is larger. A 640x480 picture in 1000x400 gets
    // 640 columns starting 180 further right, but keeps all 400 rows of the rectangle.
    if ((rw - width) / 2 > 0) {
      rect->left += (rw - width) / 2;
      rect->right = rect->left + width;
    }
    if ((rh - height) / 2 > 0) {
      rect->top += (rh - height) / 2;
      rect->bottom = rect->top + height;
    }
  }
}

// The first entry of the picture's size says the picture is whole; the first entry of its width
// that is lower by a multiple of 8 rows gives the band; whichever comes first decides.
uint32_t Port_OsdBandRows(uint32_t width, uint32_t height) {
  uint32_t band = kOsdDefaultBand;
  for (const auto& s : kOsdSizes) {
    // Skipping taller entries also keeps the unsigned subtraction below from wrapping.
    if (s.ulWidth != width || s.ulHeight > height) continue;
    if (s.ulHeight == height) {
      band = 0;
      break;
    }
    // 1280x784 is 64 rows more than 1280x720, so the band is 64. A width not in the table, such as
    // 640, keeps the default band.
    if ((height - s.ulHeight) % 8 == 0) {
      band = height - s.ulHeight;
      break;
    }
  }
  // A picture no taller than the band is a picture of its own, not a band.
  return band < height ? band : 0;
}

uint32_t Port_FrameDataCopy(PLAYER_PORT_S* rec, DECODED_FRAME_S* source, DECODED_FRAME_S* target) {
  if (!rec || !source || !target) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Invalid Param.");
    return PLAYER_ERR_INNER_FRAME_COPY;
  }
  // Starts from the target's own planes, pitches and size, which therefore survive the copy when
  // the style is neither top nor bottom.
  DECODED_FRAME_S cut = *target;
  if (rec->ulOsdStyle == kOsdStyleTop || rec->ulOsdStyle == kOsdStyleBottom) {
    uint32_t band = Port_OsdBandRows(source->ulWidth, source->ulHeight);
    uint32_t skip = rec->ulOsdStyle == kOsdStyleTop ? band : 0;
    for (int i = 0; i < 4; ++i) {
      // The planes after the first skip half as many rows, as chroma has half the height: a top
      // band of 64 skips 64 rows of plane 0 and 32 of the others. A bottom band skips none and
      // only shortens the height.
      uint32_t rows = i ? skip / 2 : skip;
      // Only pointers move and no pixels are copied, so the target's planes now lie in the
      // source's memory and are valid no longer than that is.
      cut.pucPlane[i] = source->pucPlane[i] ? source->pucPlane[i] + size_t(rows) * source->aulPitch[i] : nullptr;
      cut.aulPitch[i] = source->aulPitch[i];
    }
    cut.ulWidth = source->ulWidth;
    cut.ulHeight = source->ulHeight - band;
  }
  // The buffers a queue node owns and its place in the ring stay the target's.
  uint8_t* ownY = target->pucYBuf;
  uint8_t* ownUV = target->pucUVBuf;
  DECODED_FRAME_S* next = target->pstNext;
  *target = *source;
  target->pucYBuf = ownY;
  target->pucUVBuf = ownUV;
  target->pstNext = next;
  for (int i = 0; i < 4; ++i) {
    target->pucPlane[i] = cut.pucPlane[i];
    target->aulPitch[i] = cut.aulPitch[i];
  }
  target->ulWidth = cut.ulWidth;
  target->ulHeight = cut.ulHeight;
  // The assignment above has given the draw data to the target; clearing it here leaves the target
  // as its one holder of the two.
  source->stDrawData = DRAW_DATA_S{};
  return 0;
}
