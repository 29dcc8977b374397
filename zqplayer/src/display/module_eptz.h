// Electronic PTZ: a composite one and a half times the picture's size with the whole picture
// top left and five zoomed tiles, each of a window of the picture that the user places with the
// mouse or that follows an analytics target. Window geometry is in 1/10000 of the picture (source)
// or of the composite (tile); it is computed signed and clamped before it is stored.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "ZQCanvas.h"
#include "decode/module_iva.h"

constexpr uint32_t PTZ_WND_NUM = 5;
constexpr uint32_t PTZ_SMOOTH_SAMPLES = 5;
constexpr uint32_t PTZ_ERR_PARAM = 0xF000000B;
constexpr uint32_t PTZ_ERR_NULL = 0xF000004C;
constexpr uint32_t PTZ_ERR_OPEN = 0xF000004D;
constexpr uint32_t PTZ_ERR_STITCH = 0xF000004E;
constexpr uint32_t PTZ_ERR_PROCESS = 0xF000004F;
constexpr uint32_t PTZ_ERR_RESULT_LEN = 0xF0000050;
constexpr uint32_t PTZ_ERR_NO_HIT = 1540;

enum PTZ_WND_STATE_E : uint32_t { PTZ_WND_FREE = 0, PTZ_WND_MANUAL = 1, PTZ_WND_FOLLOW = 2 };

struct PTZ_RECT_S {
  uint16_t usX1, usY1, usX2, usY2;
};

struct PTZ_WND_S {
  uint32_t ulState;
  int32_t lTargetId;  // -1 none
  PTZ_RECT_S stSrc;   // 1/10000 of the picture
  PTZ_RECT_S stTile;  // 1/10000 of the composite
  uint32_t ulColour;
  uint32_t ulPenWidth;
  uint32_t ulDrawTile;
  uint32_t ulDrawSrc;
  uint32_t ulMouseOver;
  uint32_t ulKeepAlive;  // pictures left
  PTZ_RECT_S stDefault;
  uint16_t ausCentreX[PTZ_SMOOTH_SAMPLES];
  uint16_t ausCentreY[PTZ_SMOOTH_SAMPLES];
  uint32_t ulSamples;
  uint16_t usCentreX, usCentreY;
};

// A picture's planes, I420.
struct PTZ_PICTURE_S {
  const uint8_t* apucPlane[3];
  uint32_t aulStride[3];
  uint32_t ulWidth, ulHeight;
};

struct PTZ_INFO_S {
  PTZ_WND_S astWnd[PTZ_WND_NUM];
  // Guards the windows, the stitcher's opening and the composite for the stitch, the show, a
  // re-open and a snapshot alike.
  std::mutex oPtzLock;
  std::mutex oMouseLock;  // the mouse fields, written by the host's threads
  uint32_t ulOpen;
  std::atomic<uint32_t> ulDisplayMode;  // 0 or 1
  int32_t lSelected;                    // -1 none
  uint32_t ulKeepAliveMs;
  uint32_t ulFirstPoint, ulCurPoint;  // x low half, y high half, 1/10000 of the window
  uint32_t ulPressed, ulDrag, ulOnTile;
  int16_t sWheel;
  uint32_t ulWidth, ulHeight;
  uint32_t ulFrameRate;
  PTZ_PICTURE_S stComposite;  // of the last stitch; its planes belong to the stitcher
};

void PTZ_InitInfo(PTZ_INFO_S* info);
void PTZ_CleanupInfo(PTZ_INFO_S* info, uint32_t port);

// Keeps the stitcher open at the picture's size (another size re-opens it).
uint32_t PTZ_Init_RJ_5ePTZ(uint32_t port, PTZ_INFO_S* info, uint32_t width, uint32_t height);
uint32_t PTZ_Close_RJ_5ePTZ(uint32_t port, PTZ_INFO_S* info);

// ---- window geometry (callers hold the PTZ lock)

uint32_t PTZ_Iva2PtzInfo(PTZ_WND_S* wnd, const IVA_V2_TARGET_S& target, uint32_t keepAliveMs, uint32_t frameRate);
// Windows follow the targets of the SEI version-2 results.
uint32_t PTZ_AutoRefreshInfo(const IVA_DATA_S* sei, PTZ_INFO_S* info);
// Mode 0 drags the selected window, mode 1 zooms it by the wheel delta.
void PTZ_ManualRefreshInfo(PTZ_INFO_S* info, uint32_t mode, int32_t wheel);
// The window under a point of the window (1/10000): its source on the picture area, else its
// tile. PTZ_ERR_NO_HIT for none.
uint32_t PTZ_GetPtzIdFromPoint(const PTZ_INFO_S* info, uint32_t point, int32_t* id, uint32_t* onTile);
// The mouse input since the last picture, applied; the selected window goes into the copy.
void PTZ_ParseMouseEven(PTZ_INFO_S* info, PTZ_WND_S* copy);
void PTZ_KeepAliveRefresh(PTZ_INFO_S* info);

// ---- mouse back ends (mouse lock)
void PTZ_OnMouseMove(PTZ_INFO_S* info, uint32_t point);
void PTZ_OnLButtonDown(PTZ_INFO_S* info, uint32_t point);
void PTZ_OnLButtonUp(PTZ_INFO_S* info, uint32_t point);
void PTZ_OnMouseWheel(PTZ_INFO_S* info, int16_t delta);

// ---- port operations (the port's API lock is held)

// Mode 0 off, any other on (stored as 1). 259 for an unknown port.
uint32_t Player_SetPtzDisplayMode(uint32_t port, uint32_t mode);
uint32_t Player_SetPtzKeepAliveTime(uint32_t port, uint32_t ms);
// The port's PTZ record when the mouse steers the electronic-PTZ view, else null.
PTZ_INFO_S* PTZ_MouseTarget(uint32_t port);

// ---- composite

// The composite of the picture with the windows of the copy, into info->stComposite.
uint32_t PTZ_ImageStitch(PTZ_INFO_S* info, const PTZ_WND_S* windows, const PTZ_PICTURE_S* picture, uint32_t port);
// A rendered picture's turn, under the PTZ lock: the mouse input into its window copy, the
// composite, and the keep-alive count.
uint32_t PTZ_ImageStitchWork(PTZ_INFO_S* info, PTZ_WND_S* windows, const PTZ_PICTURE_S* picture, uint32_t port);
// The windows' frames over the client rectangle.
uint32_t PTZ_Draw5ePtz(const PTZ_WND_S* windows, const ZQRECT& client, ZQHDC dc);
