/*
 * Turns a receipt text into timed pages and hands each picture its own copy to draw. A text caught
 * after the SEI replaces the port's state and clears the pages. The next Player_PosCopy then cuts
 * it to the shown area, and each copy taken counts one picture off the current page until the text
 * runs out. The port's functions hold oPosLock around the state, while the POS_ functions take no
 * lock and leave that to their callers. Drawing needs only the copy.
 */
#include "display/module_pos.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "core/com_public_fun.h"
#include "core/com_report.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "core/player_port.h"

namespace {

constexpr uint32_t kUnits = 10000;
// Bytes allocated beyond the text, which also cover its terminator.
constexpr uint32_t kTextSpare = 100;
constexpr uint32_t kDefaultRate = 25;

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The buffer is larger than its text, so the count ends at the first zero unit, or at the buffer's
// end if there is none.
uint32_t TextLen(const POS_DATA_S* s) {
  uint32_t chars = s->ulTextSize / 2, n = 0;
  while (n < chars && s->pusText[n]) n++;
  return n;
}

struct PosLayout {
  const char16_t* text;
  float size, width, height;
  POS_MEASURE_FN measure;
};

// A failed measurement counts as not fitting, and so does a box exactly as high as the rectangle.
bool Fits(const PosLayout& l, uint32_t start, uint32_t end) {
  // The measuring function takes a terminated string, so the piece is copied out of the running
  // text.
  std::u16string piece(l.text + start, l.text + end);
  DRAW_RECTF_S box{};
  return l.measure(piece.c_str(), l.size, l.width, &box) == 0 && box.fHeight < l.height;
}

// The end of the longest piece from start that fits: the end moves by the step while the
// piece fits, and after the first overflow the step halves at each try. Never before
// start + 1, and never inside a surrogate pair.
uint32_t PageEnd(const PosLayout& l, uint32_t start, uint32_t len, uint32_t initStep) {
  // With start 0, length 100, step 30 and room for 47 units: 30 fits, 60 overflows, 45 fits, 53
  // and 49 overflow, 47 fits, 48 overflows at step 1, and the end is 47.
  uint32_t end = start, step = std::min(initStep, len - start);
  bool overflowed = false;
  while (step > 0) {
    uint32_t next = std::min(end + step, len);
    if (Fits(l, start, next)) {
      end = next;
      if (end == len) break;
      if (!overflowed) continue;
    } else {
      overflowed = true;
      if (step == 1) break;
    }
    // Rounding up keeps the step at 1 or more, so the loop ends only at the text's end or on an
    // overflow at step 1.
    step = (step + 1) / 2;
  }
  if (end < len && end > start + 1 && IsLowSurrogate(l.text[end])) end--;
  // A page takes at least one unit even if nothing fits, otherwise the caller's loop would never
  // advance. If that unit is the first half of a pair, the next line takes the second half too.
  if (end == start) end = start + 1;
  if (end < len && IsLowSurrogate(l.text[end])) end++;
  return end;
}

POS_INFO_S DefaultInfo() { return POS_INFO_S{500, 500, 3200, 9500, 200, 0xFF0000, 5000}; }

DRAW_RECTF_S PosRect(const POS_INFO_S& i, int32_t width, int32_t height) {
  // Ten-thousandths of a side, capped at the whole side and cut to whole pixels: 500 of 1920 gives
  // 96. The 64-bit product cannot overflow.
  auto at = [](uint32_t units, int32_t side) { return float(int64_t(std::min(units, kUnits)) * side / kUnits); };
  float l = at(i.ulLeft, width), t = at(i.ulTop, height), r = at(i.ulRight, width), b = at(i.ulBottom, height);
  return DRAW_RECTF_S{l, t, std::max(0.0f, r - l), std::max(0.0f, b - t)};
}

// The remainder of the division is dropped: 250 pictures over 3 pages give 83 each. The minimum of
// 1 keeps the countdown in POS_DataCopy from starting at 0.
uint32_t FramesPerPage(const POS_DATA_S* s) {
  uint64_t n = s->ulPageNum ? s->ullTotalFrames / s->ulPageNum : 0;
  return uint32_t(std::clamp<uint64_t>(n, 1, UINT32_MAX));
}

}  // namespace

uint32_t POS_MeasureArial(const char16_t* text, float size, float width, DRAW_RECTF_S* box) {
  DRAW_RECTF_S layout{0, 0, width, 0};
  return GdiplusMeasureString(text, ZQ_HWND_NULL, size, &layout, box);
}

uint32_t POS_FontPixels(uint32_t sizeClass, int32_t width) {
  static const uint32_t kClass[] = {400, 300, 200, 100};
  // Classes from 4 on get the size of class 2: 200 units, or 38 pixels at a width of 1920.
  uint32_t units = sizeClass < 4 ? kClass[sizeClass] : 200;
  return width > 0 ? uint32_t(uint64_t(units) * uint32_t(width) / kUnits) : 0;
}

// Overwrites the text pointer without freeing it, so it is for a state that owns no text;
// POS_DataReset clears one that does. Display starts switched off.
void POS_InitData(POS_DATA_S* state) {
  *state = POS_DATA_S{};
  state->stInfo = DefaultInfo();
}

// Leaves the page count alone, so a caller replacing a text resets the state first; otherwise
// Player_PosCopy would keep the old page breaks.
uint32_t POS_SetPosParam(POS_DATA_S* s, const char16_t* text, uint32_t len, uint32_t seconds, uint32_t frameRate) {
  // The host's keep-alive time wins over the camera's seconds unless it is 0.
  uint32_t alive = s->stInfo.ulAliveTime ? s->stInfo.ulAliveTime : seconds;
  s->ullTotalFrames = uint64_t(alive) * (frameRate ? frameRate : kDefaultRate);
  s->ulShow = 1;
  // Room for the text and its terminator.
  if (!s->pusText || s->ulTextSize < uint64_t(len) + 2) {
    YWP_HeapFree(s->pusText);
    s->ulTextSize = 0;
    s->pusText = static_cast<char16_t*>(YWP_HeapMalloc(size_t(len) + kTextSpare));
    if (!s->pusText) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc (Size:%u) Failed.", len + kTextSpare);
      s->ulValid = s->ulShow = 0;
      return POS_ERR_NO_MEMORY;
    }
    s->ulTextSize = len + kTextSpare;
  }
  // An odd last byte is dropped.
  uint32_t chars = len / 2;
  if (text) std::memcpy(s->pusText, text, size_t(chars) * 2);
  s->pusText[chars] = 0;
  s->ulValid = 1;
  return 0;
}

uint32_t POS_Pagenation(POS_DATA_S* s, int32_t width, int32_t height, POS_MEASURE_FN measure) {
  if (!s->pusText || !s->ulValid) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Pos Data Is Invalid");
    return POS_ERR_PARAM;
  }
  DRAW_RECTF_S rect = PosRect(s->stInfo, width, height);
  auto size = float(POS_FontPixels(s->stInfo.ulFontSize, width));
  uint32_t len = TextLen(s);
  if (len == 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Pos Length is zero");
  DRAW_RECTF_S one{};
  if (len == 0 || rect.fWidth < 1 || rect.fHeight < 1 || size < 1 ||
      measure(std::u16string(1, s->pusText[0]).c_str(), size, rect.fWidth, &one) != 0 || one.fWidth < 1 ||
      one.fHeight < 1) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param");
    return POS_ERR_PARAM;
  }
  // Half of the rows times columns the first character suggests, as a first step for PageEnd: a
  // 500 x 300 rectangle and a 20 x 30 character give 10 x 25 / 2 = 125.
  uint64_t holds = uint64_t(rect.fHeight / one.fHeight) * uint64_t(rect.fWidth / one.fWidth) / 2;
  auto step = uint32_t(holds == 0 || holds > len ? len : holds);
  PosLayout l{s->pusText, size, rect.fWidth, rect.fHeight, measure};
  uint32_t pages = 0, start = 0;
  while (start < len) {
    // The last of the 50 entries is kept for the end of the last page, so at most 49 pages are
    // made and the text beyond them is not shown.
    if (pages == POS_MAX_PAGE_NUM - 1) {
      PLAYER_LOG(PLAYER_LOG_WARNING, "POS Data Exceed POS_MAX_PAGE_NUM");
      break;
    }
    s->aulPageStart[pages++] = start;
    start = PageEnd(l, start, len, step);
  }
  s->aulPageStart[pages] = start;
  s->ulPageNum = pages;
  s->ulCurPage = 1;
  s->ulFramesLeft = FramesPerPage(s);
  return 0;
}

// Keeps the enable switch, the host's settings and the report count, which outlive a single text.
void POS_DataReset(POS_DATA_S* s) {
  YWP_HeapFree(s->pusText);
  s->pusText = nullptr;
  s->ulTextSize = s->ulValid = s->ulShow = s->ulPageNum = s->ulFramesLeft = s->ulCurPage = 0;
  s->ullTotalFrames = 0;
}

// With 2 pages of 3 pictures, calls 1 to 3 return page 1, calls 4 to 6 page 2, and call 7 null. A
// failed allocation returns before the countdown, so that picture is not counted.
POS_DATA_S* POS_DataCopy(POS_DATA_S* s) {
  if (!s->pusText) return nullptr;
  auto* c = static_cast<POS_DATA_S*>(YWP_HeapMalloc(sizeof(POS_DATA_S)));
  if (!c) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc Pos Info Failed.");
    return nullptr;
  }
  *c = *s;
  // The structure copy still points at the state's text. The copy needs its own, because the state
  // may free its text below while the picture is waiting to be drawn.
  c->pusText = static_cast<char16_t*>(YWP_HeapMalloc(s->ulTextSize));
  if (!c->pusText) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc Pos Data Failed.");
    YWP_HeapFree(c);
    return nullptr;
  }
  std::memcpy(c->pusText, s->pusText, s->ulTextSize);
  // Counted after copying, so the copy keeps the page this picture belongs to. A text without
  // pages is not counted down.
  if (s->ulPageNum && s->ulFramesLeft && --s->ulFramesLeft == 0) {
    if (s->ulCurPage < s->ulPageNum) {
      s->ulCurPage++;
      s->ulFramesLeft = FramesPerPage(s);
    } else {
      POS_DataReset(s);
    }
  }
  return c;
}

void POS_DataFree(POS_DATA_S** copy) {
  if (!copy || !*copy) return;
  YWP_HeapFree((*copy)->pusText);
  YWP_HeapFree(*copy);
  *copy = nullptr;
}

uint32_t POS_DrawPosInfo(const POS_DATA_S* c, ZQHDC dc, int32_t width, int32_t height) {
  // A copy whose text could not be paginated has current page 0 and draws nothing, which is not an
  // error.
  if (!c || !c->pusText || c->ulCurPage < 1 || c->ulCurPage > c->ulPageNum) return 0;
  uint32_t from = c->aulPageStart[c->ulCurPage - 1], to = c->aulPageStart[c->ulCurPage];
  std::u16string page(c->pusText + from, c->pusText + std::max(from, to));
  // Rectangle and font follow the size given here, but the page breaks stay those of the size used
  // for pagination.
  DRAW_RECTF_S rect = PosRect(c->stInfo, width, height);
  uint32_t rc = GdiplusDrawStringRect(dc, &rect, page.c_str(), float(POS_FontPixels(c->stInfo.ulFontSize, width)),
                                      ZQCOLORREF(c->stInfo.ulFontColor));
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Fail, Gdiplus Draw Pos Info Fail, Error[%u].", rc);
  return rc;
}

// ---- the port's POS

void Player_CatchPosState(PLAYER_PORT_S* rec) {
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed: Invalid User Param.");
    return;
  }
  SEI_INFO_S& sei = rec->stSeiInfo;
  if (!(sei.ulFlags & SEI_FLAG_POS)) return;
  // Cleared so that the same text is not taken again for the next frame, which would restart its
  // display time.
  sei.ulFlags &= ~uint32_t(SEI_FLAG_POS);
  bool report;
  {
    std::lock_guard<std::mutex> lk(rec->oPosLock);
    POS_DATA_S& s = rec->stPosData;
    POS_DataReset(&s);
    POS_SetPosParam(&s, sei.pusPosText, sei.ulPosTextLen, sei.ulPosValue, rec->ulFrameRate);
    report = !(s.ulReported && s.ulReportCount >= POS_REPORT_MAX);
    if (report) {
      s.ulReportCount++;
      s.ulReported = 1;
    }
  }
  // The report is posted after the lock is released, so nothing in the posting runs under the POS
  // lock.
  if (!report) return;
  if (uint32_t rc = Report_Post(rec->ulPort, REPORT_TYPE_GENERAL, REPORT_POS_ON))
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port [%03u] Warning, Send Report Fail, Error(%u)", rec->ulPort, rc);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03u] Send Report This Is Pos Stream", rec->ulPort);
}

POS_DATA_S* Player_PosCopy(PLAYER_PORT_S* rec, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lk(rec->oPosLock);
  POS_DATA_S& s = rec->stPosData;
  if (!s.ulEnable) return nullptr;
  // Cut once per text. After a failure the page count is still 0, so the next picture tries again.
  if (s.ulValid && s.ulPageNum == 0) {
    if (uint32_t rc = POS_Pagenation(&s, width, height, POS_MeasureArial))
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Decode Thread: POS_Pagenation Failed, Error:[%u].", rec->ulPort, rc);
  }
  return POS_DataCopy(&s);
}

namespace {

PLAYER_PORT_S* PosPort(uint32_t port) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port[%u] Fail", port);
  return rec;
}

}  // namespace

uint32_t Player_SetPosEnable(uint32_t port, uint32_t enable) {
  PLAYER_PORT_S* rec = PosPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  std::lock_guard<std::mutex> lk(rec->oPosLock);
  // Any call drops the current text, even one that repeats the present setting; the overlay
  // returns with the next text from the stream.
  POS_DataReset(&rec->stPosData);
  rec->stPosData.ulEnable = enable;
  return 0;
}

uint32_t Player_SetPosInfo(const POS_INFO_S* info, uint32_t port) {
  PLAYER_PORT_S* rec = PosPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!info) return PLAYER_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lk(rec->oPosLock);
  // Position, font and colour apply from the next copy, but a text already paginated keeps its
  // page breaks and display time.
  rec->stPosData.stInfo = *info;
  return 0;
}

uint32_t Player_GetPosEnable(uint32_t* enable, uint32_t port) {
  PLAYER_PORT_S* rec = PosPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!enable) return PLAYER_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lk(rec->oPosLock);
  *enable = rec->stPosData.ulEnable;
  return 0;
}
