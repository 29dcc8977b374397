/*
 * Turns thermal SEI blocks into host-order records, keeps the newest block of each kind in a
 * port's state, and draws a copy of that state per picture. ThermalInfoParse checks a block's head
 * and length, then IvaDataMallocAndCopy validates and converts the records into the part's
 * reusable buffer. ThermalDataCopy duplicates the present parts and ages the originals, so a part
 * expires by the number of copies taken and not by a clock. ThermalDataDraw reads only the copy
 * and the port's switches, and passes one Layout through the drawing helpers. No lock is taken
 * here, so the caller has to keep parsing, copying and freeing of one state apart.
 */
#include "display/module_infoverlay.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/com_public_fun.h"
#include "core/player_log.h"
#include "display/module_draw.h"
#include "platform/bytes.h"

namespace {

// Each entry is a field width in record order and the 0 ends the table. The widths add up to the
// record length, here 4 + 4 * 2 + 4 * 4 = 28, and follow the struct member by member, so converted
// bytes can be copied straight into it. Change the struct, its length constant and its table
// together.
constexpr uint8_t kFireLayout[] = {4, 2, 2, 2, 2, 4, 4, 4, 4, 0};
constexpr uint8_t kExtremeLayout[] = {4, 2, 2, 4, 4, 4, 4, 0};
constexpr uint8_t kPointLayout[] = {4, 4, 2, 2, 4, 4, 0};
// id, shape, count, 16 points of two halves, colour, three unused, result count
constexpr uint8_t kRuleLayout[] = {4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                   2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4, 4, 0};
constexpr uint32_t kUnits = 10000;
constexpr int32_t kGap = 6;

struct KindInfo {
  uint32_t ulKind;
  uint32_t ulRecordLen;  // 0: rules of their own length
  const uint8_t* pucLayout;
  const char* pszName;
  // Format of the length-mismatch log: block length, record count, record length, head length, in
  // that order. It is used only behind a nonzero ulRecordLen, so the rules' row can leave it null.
  const char* pszLenText;
};

const KindInfo kKinds[] = {
    {THERMAL_FIRE, THERMAL_FIRE_LEN, kFireLayout, "Conflagration Detect",
     "ThermalInfoParse: Thermal Detect DataLen Is Invalid: DataLen[%u] != ResNum[%u] * ResSize[%u] + ResHead[%u]"},
    {THERMAL_TEMP, 0, kRuleLayout, "Temp Detect", nullptr},
    {THERMAL_EXTREME, THERMAL_EXTREME_LEN, kExtremeLayout, "Extreme Temp",
     "ThermalInfoParse: Extreme Temp DataLen Invalid: DataLen[%u] != ResNum[%u] * ResSize[%u] + ResHead[%u]"},
};

// Null for an unknown kind. RecordsFit and ConvertRecords use the result without a test, so the
// kind has to be checked before they run.
const KindInfo* FindKind(uint32_t kind) {
  for (const KindInfo& k : kKinds)
    if (k.ulKind == kind) return &k;
  return nullptr;
}

// Any kind other than fire and temperature falls through to the extreme part, so callers pass
// known kinds only.
THERMAL_PART_S* PartOf(THERMAL_DATA_S* s, uint32_t kind) {
  return kind == THERMAL_FIRE ? &s->stFire : kind == THERMAL_TEMP ? &s->stTemp : &s->stExtreme;
}

// Tells whether num records lie inside len bytes; bytes left over are accepted. One rule with 3
// results needs 96 + 3 * 20 = 156 bytes.
bool RecordsFit(uint32_t len, uint32_t kind, uint32_t num, const uint8_t* src) {
  if (kind != THERMAL_TEMP) return uint64_t(num) * FindKind(kind)->ulRecordLen <= len;
  // Each rule is followed by its points: both are held to the bytes left.
  uint64_t at = 0;
  for (uint32_t r = 0; r < num; ++r) {
    if (at + THERMAL_TEMP_RULE_LEN > len) return false;
    // Offset 92 is the rule's last field, the result count, still in wire order. The product is
    // made in 64 bits because a large count times 20 would wrap in 32 bits and slip past the next
    // test.
    at += THERMAL_TEMP_RULE_LEN + uint64_t(plat::LoadU32BE(src + at + 92)) * THERMAL_TEMP_POINT_LEN;
    // Needed for the last rule, whose results no further pass would check.
    if (at > len) return false;
  }
  return true;
}

// Runs only after RecordsFit has accepted the same bytes, as nothing is bounded here. One offset
// serves both buffers because conversion keeps each field's size.
void ConvertRecords(const uint8_t* src, uint32_t kind, uint32_t num, uint8_t* dst) {
  uint32_t at = 0;
  for (uint32_t r = 0; r < num; ++r) {
    at += IvaFieldsToHost(src + at, dst + at, FindKind(kind)->pucLayout);
    if (kind != THERMAL_TEMP) continue;
    // The offset now stands just behind the rule, so the count is the 4 bytes before it. It is
    // read from src, since dst already holds it in host order.
    uint32_t points = plat::LoadU32BE(src + at - 4);
    for (uint32_t k = 0; k < points; ++k) at += IvaFieldsToHost(src + at, dst + at, kPointLayout);
  }
}

// ---- drawing

struct Layout {
  ZQHDC dc;
  int32_t width, height;
  float size;
  int32_t charWidth, lineHeight;
  uint32_t fahrenheit;
  uint32_t place;
  bool showTemp;
  // Next free place in the text column. It carries on from rule to rule, which is why the rule
  // helpers take a Layout they can change.
  int32_t columnX, columnY;
  bool columnFull;
};

// Coordinates above 10000 are held to the far edge. At a width of 1920, 5000 gives 960 and 12000
// gives 1920.
ZQPOINT Pixel(const Layout& l, uint16_t x, uint16_t y) {
  return ZQPOINT{int32_t(int64_t(std::min<uint32_t>(x, kUnits)) * l.width / kUnits),
                 int32_t(int64_t(std::min<uint32_t>(y, kUnits)) * l.height / kUnits)};
}

void Text(const Layout& l, const std::u16string& text, ZQPOINT at, uint32_t colour) {
  GdiplusDrawString(text.c_str(), l.size, ZQCOLORREF(ColorCodeToRgb(colour)), at, l.dc);
}

std::u16string Label(uint32_t id) {
  std::string s = "ID" + std::to_string(id);
  return std::u16string(s.begin(), s.end());
}

// One coordinate of a block near a point: after it when it fits, else pinned near the start
// when it does not fit before it either, else before it.
int32_t Near(int32_t p, int32_t block, int32_t limit) {
  // With limit 200 and block 80, p = 100 gives 106, as 186 still fits; p = 150 would end at 236,
  // so the block goes before it at 64. With block 180, p = 50 fits on neither side and gives 6.
  if (p + kGap + block <= limit) return p + kGap;
  if (p - kGap - block < 0) return kGap;
  return p - kGap - block;
}

struct Line {
  std::u16string text;
  uint32_t colour;
};

// Places the lines as one block so that they stay stacked. The width is an estimate of chars
// average characters, and x and y are chosen independently.
void DrawLinesNear(const Layout& l, ZQPOINT p, int32_t chars, const Line* lines, size_t count) {
  ZQPOINT at{Near(p.x, chars * l.charWidth, l.width), Near(p.y, int32_t(count) * l.lineHeight, l.height)};
  for (size_t k = 0; k < count; ++k)
    Text(l, lines[k].text, ZQPOINT{at.x, at.y + int32_t(k) * l.lineHeight}, lines[k].colour);
}

// The column at the top left: a full column moves once, ten characters right; at the right
// edge it stops.
void ColumnText(Layout* l, const std::u16string& text, uint32_t colour) {
  if (l->columnFull) return;
  if (l->columnY + l->lineHeight > l->height) {
    l->columnX += 10 * l->charWidth;
    l->columnY = kGap;
    // The move is repeated for each filled column while ten more characters fit. With width 400
    // and characters of 12, columns start at 6, 126 and 246; the next, at 366, would end at 486,
    // so later texts of this picture are dropped.
    if (l->columnX + 10 * l->charWidth > l->width || l->columnY + l->lineHeight > l->height) {
      l->columnFull = true;
      return;
    }
  }
  Text(*l, text, ZQPOINT{l->columnX, l->columnY}, colour);
  l->columnY += l->lineHeight + kGap;
}

void DrawFire(const Layout& l, const THERMAL_PART_S& part) {
  uint32_t n = part.stHead.usNum;
  // The buffer must hold exactly the records the head counts, otherwise nothing is drawn.
  if (n == 0 || part.ulLen != n * THERMAL_FIRE_LEN) return;
  for (uint32_t i = 0; i < n; ++i) {
    THERMAL_FIRE_S f;
    std::memcpy(&f, part.pucBuf + i * THERMAL_FIRE_LEN, sizeof f);
    ZQPOINT p1 = Pixel(l, f.usX1, f.usY1), p2 = Pixel(l, f.usX2, f.usY2);
    DATA_GdiplusDrawRectangle(p2, p1, 3, ZQCOLORREF(ColorCodeToRgb(f.ulColor)), 2, l.dc);
    if (!l.showTemp) continue;
    std::u16string lines[2] = {Label(f.ulTargetId)};
    char16_t temp[DRAW_TEMP_TEXT_LEN];
    int32_t count = 1;
    if (f.ulTempPresent == 1 && DATA_FormatLabelTemp(f.lMaxTemp, 1, l.fahrenheit, temp)) lines[count++] = temp;
    auto bw = int32_t(lines[count - 1].size()) * l.charWidth, bh = count * l.lineHeight;
    // The two corners may come in any order, so the true edges are worked out first. The text is
    // then tried below the box, to its right and to its left. At height 1080, a box ending at 1060
    // with 40 pixels of text fails below, as 1106 exceeds 1080.
    int32_t left = std::min(p1.x, p2.x), right = std::max(p1.x, p2.x);
    int32_t top = std::min(p1.y, p2.y), bottom = std::max(p1.y, p2.y);
    ZQPOINT at{left + kGap, top + kGap};  // inside the box when nothing else fits
    if (bottom + kGap + bh <= l.height && left + bw <= l.width)
      at = {left, bottom + kGap};
    else if (right + kGap + bw <= l.width && top + bh <= l.height)
      at = {right + kGap, top};
    else if (left - kGap - bw >= 0 && top + bh <= l.height)
      at = {left - kGap - bw, top};
    for (int32_t k = 0; k < count; ++k)
      Text(l, lines[k], ZQPOINT{at.x, at.y + k * l.lineHeight}, f.ulColor);
  }
}

// Also fills px, whose first entry DrawRuleTexts uses as its anchor. The caller has already held
// the point count to the size of px.
void DrawRuleShape(const Layout& l, const THERMAL_TEMP_RULE_S& r, ZQPOINT* px) {
  auto count = int32_t(r.ulPointNum);
  for (int32_t k = 0; k < count; ++k) px[k] = Pixel(l, r.astPoint[k].usX, r.astPoint[k].usY);
  auto colour = ZQCOLORREF(ColorCodeToRgb(r.ulColor));
  ZQRECT all{0, 0, l.width, l.height};
  if (r.ulShape == 0) GdiplusDrawBrokenLine(px, count, colour, l.dc);
  if (r.ulShape == 1) GdiplusDrawPloygon(px, count, colour, l.dc);
  if (r.ulShape == 2 && count > 0) GdiplusDrawPointMark(&all, px[0], colour, l.dc);
}

// The rule's label and its result texts: as one block near its first point (place 0), the
// label near the point and the texts in the column (place 1), or all in the column.
void DrawRuleTexts(Layout* l, const THERMAL_TEMP_RULE_S& r, const ZQPOINT* px, const uint8_t* points) {
  std::vector<Line> lines{{Label(r.ulRuleId), r.ulColor}};
  ZQRECT all{0, 0, l->width, l->height};
  for (uint32_t k = 0; k < r.ulResultNum; ++k) {
    THERMAL_TEMP_POINT_S p;
    std::memcpy(&p, points + k * THERMAL_TEMP_POINT_LEN, sizeof p);
    if (p.ulKind == 1 || p.ulKind == 2)
      GdiplusDrawCross(&all, Pixel(*l, p.usX, p.usY), ZQCOLORREF(ColorCodeToRgb(p.ulColor)), l->dc);
    char16_t text[DRAW_TEMP_TEXT_LEN];
    if (DATA_FormatRuleTemp(p.lValue, p.ulKind, l->fahrenheit, text)) lines.push_back({text, p.ulColor});
  }
  // Only in this case has DrawRuleShape set px[0].
  bool nearPoint = r.ulShape != 3 && r.ulPointNum > 0;
  size_t first = 0;
  if (nearPoint && l->place == 0) {
    DrawLinesNear(*l, px[0], 10, lines.data(), lines.size());
    return;
  }
  // Any nonzero place comes here. A rule without a usable point skips this too, so its label goes
  // into the column with its results.
  if (nearPoint) {
    DrawLinesNear(*l, px[0], 5, lines.data(), 1);
    first = 1;
  }
  for (size_t k = first; k < lines.size(); ++k) ColumnText(l, lines[k].text, lines[k].colour);
}

// Rules differ in length, so each is found by stepping over the one before with its results. A
// rule that runs past the stored length ends the walk.
void DrawTemp(Layout* l, const THERMAL_PART_S& part) {
  uint32_t at = 0;
  for (uint32_t i = 0; i < part.stHead.usNum; ++i) {
    if (uint64_t(at) + THERMAL_TEMP_RULE_LEN > part.ulLen) return;
    THERMAL_TEMP_RULE_S r;
    std::memcpy(&r, part.pucBuf + at, sizeof r);
    uint64_t points = uint64_t(r.ulResultNum) * THERMAL_TEMP_POINT_LEN;
    if (at + THERMAL_TEMP_RULE_LEN + points > part.ulLen) return;
    const uint8_t* pointData = part.pucBuf + at + THERMAL_TEMP_RULE_LEN;
    // Moved before the rule can be skipped, so that the next pass starts at the next rule. The sum
    // fits 32 bits because it was just held to ulLen.
    at += THERMAL_TEMP_RULE_LEN + uint32_t(points);
    // A rule of more points than it can hold is stepped over with its results.
    if (r.ulPointNum > THERMAL_RULE_POINTS) continue;
    ZQPOINT px[THERMAL_RULE_POINTS];
    if (r.ulShape != 3) DrawRuleShape(*l, r, px);
    if (l->showTemp) DrawRuleTexts(l, r, px, pointData);
  }
}

void DrawExtreme(const Layout& l, const THERMAL_PART_S& part) {
  uint32_t n = part.stHead.usNum;
  if (n == 0 || part.ulLen != n * THERMAL_EXTREME_LEN) return;
  ZQRECT all{0, 0, l.width, l.height};
  for (uint32_t i = 0; i < n; ++i) {
    THERMAL_EXTREME_S e;
    std::memcpy(&e, part.pucBuf + i * THERMAL_EXTREME_LEN, sizeof e);
    ZQPOINT p = Pixel(l, e.usX, e.usY);
    GdiplusDrawCross(&all, p, ZQCOLORREF(ColorCodeToRgb(e.ulColor)), l.dc);
    char16_t text[DRAW_TEMP_TEXT_LEN];
    // The cross is already drawn at this point; only the text depends on the switch and on a value
    // being present.
    if (e.ulTempPresent != 1 || !l.showTemp || !DATA_FormatLabelTemp(e.lTemp, e.ulKind, l.fahrenheit, text)) continue;
    Line line{text, e.ulColor};
    DrawLinesNear(l, p, int32_t(line.text.size()), &line, 1);
  }
}

bool Shown(const THERMAL_PART_S& part, uint32_t on) { return part.ulPresent && part.stHead.ulValid && on; }

}  // namespace

uint32_t IvaDataMallocAndCopy(uint32_t len, const uint8_t* src, uint32_t kind, uint32_t num, uint8_t** buf,
                              uint32_t* stored, uint32_t* size) {
  const KindInfo* k = FindKind(kind);
  if (!k) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "IvaDataMallocAndCopy: Unknown Data Type.");
    return IVA_ERR_DATA;
  }
  // Checked before the buffer is touched, so rejected data leaves the earlier records and their
  // length in place.
  if (!RecordsFit(len, kind, num, src)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "IvaDataMallocAndCopy: %s Data Invalid, Total Len:[%u], Offset:[%u].", k->pszName,
               len, num);
    return IVA_ERR_DATA;
  }
  if (!IvaFitBuffer(buf, size, len)) {
    *stored = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "DataMallocAndCopy: Malloc Failed.");
    return IVA_ERR_NO_MEMORY;
  }
  // Copies the whole length first, so bytes behind the last record are kept as they came; the
  // conversion then overwrites the records from src.
  std::memcpy(*buf, src, len);
  ConvertRecords(src, kind, num, *buf);
  *stored = len;
  return 0;
}

uint32_t ThermalInfoParse(uint32_t kind, const uint8_t* data, THERMAL_DATA_S* state, uint32_t len) {
  if (!data || !state) return IVA_ERR_NULL;
  const KindInfo* k = FindKind(kind);
  // The head is checked before anything is stored: a dropped block leaves the part as it was.
  if (!k || len < IVA_HEAD_LEN) return 0;
  IVA_RES_HEAD_S head = IvaReadHead(data);
  if (head.ulValid == 0) return 0;
  // Records of fixed length must fill the block exactly. Rules have length 0 here and are checked
  // by RecordsFit instead.
  if (k->ulRecordLen && uint64_t(head.usNum) * k->ulRecordLen + IVA_HEAD_LEN != len) {
    PLAYER_LOG(PLAYER_LOG_ERROR, k->pszLenText, len, head.usNum, k->ulRecordLen, IVA_HEAD_LEN);
    return 0;
  }
  THERMAL_PART_S* part = PartOf(state, kind);
  if (uint32_t rc = IvaDataMallocAndCopy(len - IVA_HEAD_LEN, data + IVA_HEAD_LEN, kind, head.usNum, &part->pucBuf,
                                         &part->ulLen, &part->ulBufSize)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "ThermalInfoParse: %s Data Malloc And Copy Failed, Error(%u)", k->pszName, rc);
    // The stored length is 0 after a failed allocation, so the part no longer counts as present. A
    // data error keeps the earlier part on show.
    if (rc == IVA_ERR_NO_MEMORY) part->ulPresent = 0;
    return rc;
  }
  // The head is stored only after its records, so its count always matches the buffer.
  part->stHead = head;
  part->ulAge = 0;
  part->ulPresent = 1;
  return 0;
}

THERMAL_DATA_S* ThermalDataCopy(THERMAL_DATA_S* s, uint32_t frameRate) {
  if (!s || !s->ulEnable || frameRate == 0) return nullptr;
  if (!s->stFire.ulPresent && !s->stTemp.ulPresent && !s->stExtreme.ulPresent) return nullptr;
  // Zeroed before any part is copied, so a copy given up halfway holds null buffers for the parts
  // not reached.
  auto* c = static_cast<THERMAL_DATA_S*>(YWP_HeapMalloc(sizeof(THERMAL_DATA_S)));
  if (!c) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "ThermalDataCopy: Malloc Failed.");
    return nullptr;
  }
  *c = THERMAL_DATA_S{};
  c->ulEnable = 1;
  uint32_t interval = 1000 / frameRate;
  for (uint32_t kind : {THERMAL_FIRE, THERMAL_TEMP, THERMAL_EXTREME}) {
    THERMAL_PART_S *from = PartOf(s, kind), *to = PartOf(c, kind);
    if (!from->ulPresent) continue;
    if (!IvaCopyBuffer(from->pucBuf, from->ulLen, &to->pucBuf, &to->ulBufSize)) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "ThermalDataCopy: %s Malloc Failed.", FindKind(kind)->pszName);
      ThermalDataFree(&c);
      return nullptr;
    }
    to->stHead = from->stHead;
    to->ulLen = from->ulLen;
    to->ulPresent = 1;
    // The part is already in this copy when it expires. With a show time of 100 at 25 pictures a
    // second, the ages give 40, 80 and 120, so the third copy is the last to carry it. The buffer
    // stays with the state for reuse.
    if (uint64_t(from->stHead.usShowTime) < uint64_t(++from->ulAge) * interval) from->ulPresent = 0;
  }
  return c;
}

// Clears ulEnable as well, so ThermalDataCopy gives null until the state is enabled again.
void ThermalFreeState(THERMAL_DATA_S* state) {
  if (!state) return;
  for (uint32_t kind : {THERMAL_FIRE, THERMAL_TEMP, THERMAL_EXTREME}) YWP_HeapFree(PartOf(state, kind)->pucBuf);
  *state = THERMAL_DATA_S{};
}

void ThermalDataFree(THERMAL_DATA_S** copy) {
  if (!copy || !*copy) return;
  ThermalFreeState(*copy);
  YWP_HeapFree(*copy);
  *copy = nullptr;
}

uint32_t ThermalDataDraw(const THERMAL_DATA_S* copy, uint32_t port, ZQHDC dc, int32_t width, int32_t height) {
  const OSD_SHOW_PARAM_S* show = InitShowParam(port);
  if (!copy || !copy->ulEnable || !show || !dc || width <= 0 || height <= 0) return 0;
  // The font is a hundredth of the width but at least 12: 19.2 for 1920, 12 for 800.
  Layout l{dc, width, height, std::max(12.0f, float(width) * 100 / kUnits), 0, 0, show->ulTempType,
           show->aulThermal[OSD_TEMP_PLACE], show->aulThermal[OSD_SHOW_TEMP] != 0, kGap, kGap, false};
  // Has to come before the drawing, because block and column sizes are computed from the two
  // measures it fills in.
  GdiplusMeasureText(u"Max:88.8\u2103", l.size, dc, &l.charWidth, &l.lineHeight);
  if (Shown(copy->stFire, show->aulThermal[OSD_FIRE])) DrawFire(l, copy->stFire);
  if (Shown(copy->stTemp, show->aulThermal[OSD_TEMP_DETECT])) DrawTemp(&l, copy->stTemp);
  if (Shown(copy->stExtreme, show->aulThermal[OSD_EXTREME])) DrawExtreme(l, copy->stExtreme);
  return 0;
}

uint32_t SetThermalShowParam(uint32_t port, uint32_t fire, uint32_t tempDetect, uint32_t extreme, uint32_t showTemp,
                             uint32_t place) {
  OSD_SHOW_PARAM_S* show = InitShowParam(port);
  if (!show) return IVA_ERR_PORT;
  // The order must agree with the OSD_ indexes by which ThermalDataDraw reads the slots.
  const uint32_t values[OSD_THERMAL_SWITCHES] = {fire, tempDetect, extreme, showTemp, place};
  for (uint32_t k = 0; k < OSD_THERMAL_SWITCHES; ++k) show->aulThermal[k] = values[k];
  return 0;
}
