// Drawing of a picture's analytics copy on the back surface: rules with direction marks,
// target boxes, their tracks and the attribute rows of version-2 targets, in Chinese or
// English. Runs on the port's render thread; the switches and the language are process-wide
// atomics, so a change shows from the next picture.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ZQCanvas.h"
#include "ZQWindow.h"
#include "decode/module_iva.h"

constexpr uint32_t IVA_TRACK_NUM = 10;       // tracks per display
constexpr uint32_t IVA_TRACK_POINTS = 20;    // ring of the newest points
constexpr uint32_t IVA_TRACK_ENTRIES = 30;   // targets with a track per picture
constexpr uint32_t IVA_ATTR_ROWS = 25;
constexpr uint32_t IVA_ATTR_ROW_CHARS = 28;  // UTF-16 units, without the terminator
constexpr uint32_t IVA_ERR_TRACK = 0xF000003C;

// One followed target; target id 0 is a free slot. Points are pixels of the back surface.
struct IVA_TRACK_S {
  uint32_t ulTargetId;
  uint32_t ulUpdated;
  uint32_t ulCount;  // points ever added
  ZQPOINT astPoint[IVA_TRACK_POINTS];
};

// A target drawn with a track in this picture.
struct IVA_TRACK_ENTRY_S {
  uint32_t ulTargetId;
  uint32_t ulMatched;
  ZQPOINT stCentre;
};

struct IVA_ATTR_TEXT_S {
  char16_t aszRow[IVA_ATTR_ROWS][IVA_ATTR_ROW_CHARS + 1];
  uint32_t ulRows;
};

// One target of a version-2 result walk, its attributes (null for none) inside the block.
struct IVA_V2_WALK_S {
  IVA_V2_TARGET_S stHead;
  const uint8_t* pucAttr;
  uint32_t ulAttrLen;
};

// The next target from *off, bounded by the bytes left; false at the end. Stream blocks (an
// attribute sum of 0) carry no attribute bytes, whatever their targets' lengths say.
bool IVA_NextTarget(const uint8_t* data, uint32_t len, uint32_t attrSum, uint32_t* off, IVA_V2_WALK_S* t);

// 0 Chinese (default), 1 English.
extern std::atomic<uint32_t> DrawLanguage;

// The rectangle the overlays are placed in: the window's client area with render scale 0,
// else from the back surface's corner with the size the picture is shown at. 1025 when a
// side is 0.
uint32_t IVA_GetDrawRect(ZQHWND wnd, uint32_t scale, int32_t width, int32_t height, ZQRECT* rect);

// The picture's analytics copy over the rectangle of its render scale; 0, or 1025 when there
// is no rectangle. A failing part is logged and the next part is drawn.
uint32_t DataDraw(uint32_t port, const IVA_DATA_S* iva, ZQHWND wnd, ZQHDC dc, int32_t width, int32_t height,
                  uint32_t scale, IVA_TRACK_S* tracks);
uint32_t DrawRule(uint32_t port, const uint8_t* block, const ZQRECT& rect, ZQHDC dc);
uint32_t DrawResult(uint32_t port, const IVA_DATA_S* iva, const ZQRECT& rect, IVA_TRACK_S* tracks, ZQHDC dc);
uint32_t DrawRule_V2(uint32_t port, const IVA_RES_HEAD_S& head, const uint8_t* data, uint32_t len,
                     const ZQRECT& rect, ZQHDC dc);
uint32_t DrawResult_V2(uint32_t port, const IVA_RES_HEAD_S& head, const uint8_t* data, uint32_t len,
                       uint32_t attrSum, const ZQRECT& rect, IVA_TRACK_S* tracks, ZQHDC dc);

// Draws the entry's track, marks the entry matched and adds its point to the track.
uint32_t DrawTrack(IVA_TRACK_ENTRY_S* entry, ZQCOLORREF colour, IVA_TRACK_S* tracks, ZQHDC dc);
// Frees the tracks no entry touched and gives the entries not matched the free tracks.
void UpdateTrack(IVA_TRACK_S* tracks, const IVA_TRACK_ENTRY_S* list, uint32_t count);

// The rows of a target's attributes (the bytes after the class byte, n of them) in the
// language in force; 0xF000003B when they are too short for the class.
uint32_t AttrToText(const uint8_t* attr, uint32_t cls, uint32_t n, uint32_t tempUnit, IVA_ATTR_TEXT_S* out);
