// The POS text overlay: the till's receipt text that point-of-sale cameras send in SEI, shown
// page by page in a rectangle the host chooses, for a set time.
#pragma once
#include <cstdint>

#include "ZQCanvas.h"
#include "ZQPlayer.h"
#include "display/module_draw.h"

constexpr uint32_t POS_MAX_PAGE_NUM = 50;
constexpr uint32_t POS_ERR_PARAM = 1025;
constexpr uint32_t POS_ERR_NO_MEMORY = 3;
constexpr uint32_t POS_REPORT_MAX = 5;

// A port's POS state (under the port's POS lock), and a picture's copy of it.
struct POS_DATA_S {
  uint32_t ulReportCount;
  uint32_t ulReported;
  uint32_t ulValid;
  uint32_t ulEnable;
  POS_INFO_S stInfo;
  char16_t* pusText;
  uint32_t ulTextSize;  // bytes
  uint32_t ulShow;
  uint32_t ulPageNum;
  uint32_t aulPageStart[POS_MAX_PAGE_NUM];  // pages from 1; the entry after the last is its end
  uint64_t ullTotalFrames;
  uint32_t ulFramesLeft;
  uint32_t ulCurPage;
};

// Measures a text laid out in a width: its box. The real one is GdiplusMeasureString's.
using POS_MEASURE_FN = uint32_t (*)(const char16_t* text, float size, float width, DRAW_RECTF_S* box);
uint32_t POS_MeasureArial(const char16_t* text, float size, float width, DRAW_RECTF_S* box);

// The defaults of a new port.
void POS_InitData(POS_DATA_S* state);
// The text (length in bytes) to show for (keep-alive or camera seconds) x frame rate pictures:
// 0, or 3 when its buffer cannot be had.
uint32_t POS_SetPosParam(POS_DATA_S* state, const char16_t* text, uint32_t len, uint32_t seconds, uint32_t frameRate);
// Splits the text into pages that fit the POS rectangle of the drawing rectangle (the shown
// picture): 0, or 1025 without text or sizes (no pages then).
uint32_t POS_Pagenation(POS_DATA_S* state, int32_t width, int32_t height, POS_MEASURE_FN measure);
// Counts the picture on the current page and gives the picture's copy (null without text).
POS_DATA_S* POS_DataCopy(POS_DATA_S* state);
void POS_DataFree(POS_DATA_S** copy);
// Forgets the text and the pages.
void POS_DataReset(POS_DATA_S* state);
// The copy's current page in its rectangle of the drawing rectangle: 0 or the drawing status.
uint32_t POS_DrawPosInfo(const POS_DATA_S* copy, ZQHDC dc, int32_t width, int32_t height);
// The font size in pixels of a size class for a drawing width.
uint32_t POS_FontPixels(uint32_t sizeClass, int32_t width);

// ---- the port's POS: under the port's POS lock, each taken once

struct PLAYER_PORT_S;
// The decode thread's step after the SEI: a POS text of this frame replaces the state's, and
// the first five times the host hears of it with run message 2049.
void Player_CatchPosState(PLAYER_PORT_S* rec);
// The picture's POS copy, paginated for the shown area (width x height) when not yet done;
// null while POS display is off.
POS_DATA_S* Player_PosCopy(PLAYER_PORT_S* rec, int32_t width, int32_t height);
// Back ends of the exports: 0, or 259 for a free port.
uint32_t Player_SetPosEnable(uint32_t port, uint32_t enable);
uint32_t Player_SetPosInfo(const POS_INFO_S* info, uint32_t port);
uint32_t Player_GetPosEnable(uint32_t* enable, uint32_t port);
