/*
 * Draws video analytics data of two versions over a picture: rules, target boxes, attribute rows
 * and the tracks of followed targets. DataDraw works out the drawing rectangle and runs the rule
 * drawer before the result drawer of the data's version. Result drawers pass followed targets to
 * FollowTarget, which lists them and draws their existing track through DrawTrack. UpdateTrack
 * then drops tracks that no target touched and starts new ones for unmatched entries, so it has to
 * run once, after the last target of a picture. AttrToText turns attribute bytes into text rows
 * through code tables, in the language held by DrawLanguage.
 */
#include "display/module_iva_draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/com_public_fun.h"
#include "core/player_log.h"
#include "display/module_draw.h"
#include "platform/winsys.h"

// 0 selects Chinese and 1 English; AttrToText makes no rows for a higher value.
std::atomic<uint32_t> DrawLanguage{0};

namespace {

// Used for version 1 targets only, whose boxes are coloured by alarm state; version 2 records
// bring their own colour.
constexpr ZQCOLORREF kAlarmColour = 0x0000FF, kOtherColour = 0x00FF00;
constexpr int32_t kPen = 3;
// A version 1 rule block has 8 slots of 124 bytes behind 24 leading bytes, so 24 + 8 * 124 = 1016
// bytes are read. Within a slot the point text starts at 52 and takes 56 bytes, ending at 108
// where the colour begins.
constexpr uint32_t kV1RuleSlots = 8, kV1RuleFirst = 24, kV1RuleSlotLen = 124, kV1PointText = 56;
// Version 1 coordinates are percentages and version 2 ones are in 1/10000; each caller passes the
// matching divisor.
constexpr uint32_t kPercent = 100, kUnits = 10000;
constexpr uint32_t kMinFontPx = 12;

// Goes through memcpy because the address need not be aligned. The value is taken in host order,
// so the block must already have been converted.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The product is made in 64 bits before the division. 2500 of 10000 over a side of 1280 with
// origin 10 gives 320 + 10 = 330. Nothing is clamped, so a value above units lands outside the
// rectangle.
int32_t Scale(uint32_t value, int32_t side, uint32_t units, int32_t origin) {
  return int32_t(int64_t(value) * side / units) + origin;
}

ZQPOINT At(uint32_t x, uint32_t y, const ZQRECT& r, uint32_t units) {
  return ZQPOINT{Scale(x, r.right - r.left, units, r.left), Scale(y, r.bottom - r.top, units, r.top)};
}

// Which boxes a target gets: drawn at all, and whether it is followed.
struct TARGET_SHOW_S {
  bool bDraw;
  bool bTrack;
};

// An alarmed target depends on the alarm switch alone and is not followed. Any other target is
// drawn under OSD_OTHER, and following it needs the alarm and track switches together: with other
// and track on but alarm off, it gets a box and no track.
TARGET_SHOW_S ShowOf(uint32_t port, bool alarmed) {
  bool alarm = GetIvaShowSwitch(port, OSD_ALARM) != 0;
  if (alarmed) return {alarm, false};
  return {GetIvaShowSwitch(port, OSD_OTHER) != 0, alarm && GetIvaShowSwitch(port, OSD_TRACK) != 0};
}

// The list of the picture's followed targets, drawn as they are added.
struct TRACK_LIST_S {
  // Left unset on creation; only the first ulCount entries hold values.
  IVA_TRACK_ENTRY_S astEntry[IVA_TRACK_ENTRIES];
  uint32_t ulCount = 0;
};

uint32_t FollowTarget(TRACK_LIST_S* list, uint32_t index, uint32_t id, ZQPOINT p1, ZQPOINT p2,
                      ZQCOLORREF colour, IVA_TRACK_S* tracks, ZQHDC dc) {
  // The index is the target's position in the block, not in the list. At most one entry is added
  // per target, so the list is never longer than the index and this test also bounds ulCount.
  // Targets further back keep their box but get no track.
  if (index >= IVA_TRACK_ENTRIES) return 0;
  IVA_TRACK_ENTRY_S* e = &list->astEntry[list->ulCount++];
  *e = IVA_TRACK_ENTRY_S{id, 0, ZQPOINT{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2}};
  // The entry is in the list before this call because DrawTrack marks it as matched there, which
  // UpdateTrack reads later.
  uint32_t rc = DrawTrack(e, colour, tracks, dc);
  if (rc) PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, DATA_DrawTrack Failed, Error[0x%x].", rc);
  return rc;
}

// ---- version-1 rule texts: "x,y;x,y" in percent, read inside their field

// Up to max pairs from the field; the number read.
uint32_t ReadPointText(const uint8_t* field, ZQPOINT* out, uint32_t max) {
  // The field may use all 56 bytes without a terminator, so it is copied and ended here; otherwise
  // strtol could read on into the colour behind it.
  char text[kV1PointText + 1];
  std::memcpy(text, field, kV1PointText);
  text[kV1PointText] = 0;
  uint32_t n = 0;
  // For "10,20;30,40" the first pass reads 10 and 20 and steps over the semicolon, and the second
  // reads 30 and 40 and stops at the end of the text, giving 2.
  for (const char* p = text; n < max && *p;) {
    char* end;
    long x = std::strtol(p, &end, 10);
    // No digits or no comma ends the reading, so a half pair is not counted.
    if (end == p || *end != ',') break;
    p = end + 1;
    long y = std::strtol(p, &end, 10);
    if (end == p) break;
    // Keeps negative values out of the unsigned conversion in ToPixels and large ones within 32
    // bits. The upper bound is 10000 and not 100, so a percentage such as 150 survives and lies
    // outside the rectangle.
    out[n++] = ZQPOINT{int32_t(std::clamp(x, 0L, long(kUnits))), int32_t(std::clamp(y, 0L, long(kUnits)))};
    p = *end == ';' ? end + 1 : end;
    if (*end != ';') break;
  }
  return n;
}

// Converts in place, so it may run only once on a set of points.
void ToPixels(ZQPOINT* points, uint32_t n, const ZQRECT& rect, uint32_t units) {
  for (uint32_t k = 0; k < n; ++k) points[k] = At(uint32_t(points[k].x), uint32_t(points[k].y), rect, units);
}

uint32_t DrawV1Line(const uint8_t* slot, ZQCOLORREF colour, const ZQRECT& rect, ZQHDC dc) {
  ZQPOINT pt[2];
  // Both ends are required; with fewer the rule fails and DrawRule stops there.
  if (ReadPointText(slot + 52, pt, 2) < 2) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Draw Line Failed, Point Value Is Null.");
    return IVA_ERR_NULL;
  }
  ToPixels(pt, 2, rect, kPercent);
  if (uint32_t rc = GdiplusDrawLine(pt[0], pt[1], colour, dc)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "GdiplusDrawLine Failed, Error[0x%x].", rc);
    return 0xF000003D;
  }
  // The value at offset 44 is handed on unfiltered, whereas DrawV1Polygon draws its label for 0
  // and 1 only.
  if (uint32_t rc = GdiplusDrawLabelLine(pt[0], pt[1], colour, ReadU32(slot + 44), dc)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "DATA_DrawRule Failed, GdiplusDrawLabelLine Failed, Error[0x%x].", rc);
    return 0xF0000040;
  }
  return 0;
}

uint32_t DrawV1Polygon(const uint8_t* slot, ZQCOLORREF colour, const ZQRECT& rect, ZQHDC dc) {
  // The count comes from the block and is held to the size of the array below.
  uint32_t want = std::min(ReadU32(slot + 48), IVA_V2_RULE_POINTS);
  ZQPOINT pt[IVA_V2_RULE_POINTS];
  // Fewer readable points than declared reject the whole polygon, as a shape missing corners would
  // be misleading.
  if (ReadPointText(slot + 52, pt, want) < want) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Draw Line Failed, Point Value Is Null.");
    return IVA_ERR_NULL;
  }
  ToPixels(pt, want, rect, kPercent);
  if (uint32_t rc = GdiplusDrawPloygon(pt, int32_t(want), colour, dc)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "GdiplusDrawPloygon Failed, Error[0x%x].", rc);
    return 0xF000003E;
  }
  uint32_t kind = ReadU32(slot + 44);
  // Other values mean a polygon without a label, not an error.
  if (kind <= 1) {
    if (uint32_t rc = GdiplusDrawRectLabelLine(pt, int32_t(want), colour, kind, dc)) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "DATA_DrawRule Failed, GdiplusDrawRectLabelLine Failed, Error[0x%x].", rc);
      return 0xF0000041;
    }
  }
  return 0;
}

// The setting is in 1/10000 of the rectangle's width; 0 or missing settings count as 100, and more
// than 10000 counts as 10000. At the default, 1920 pixels give 19, while 800 give 8 and are raised
// to the minimum of 12.
float AttrFontSize(uint32_t port, const ZQRECT& rect) {
  OSD_SHOW_PARAM_S* p = InitShowParam(port);
  uint32_t size = p ? p->ulAttrTextSize.load() : 0;
  size = size == 0 ? 100 : std::min(size, kUnits);
  return float(std::max<int64_t>(int64_t(rect.right - rect.left) * size / kUnits, kMinFontPx));
}

void DrawAttrRows(const IVA_ATTR_TEXT_S& text, ZQCOLORREF colour, ZQPOINT p1, ZQPOINT p2, int32_t w, int32_t h,
                  float size, const ZQRECT& rect, ZQHDC dc) {
  int32_t left = std::min(p1.x, p2.x), right = std::max(p1.x, p2.x), y = std::min(p1.y, p2.y);
  // The rows stand left of the box when they fit there with a gap of 2, else right of it. With w =
  // 100, a box starting at 150 puts them at 48, and one starting at 60 puts them 2 pixels behind
  // its right edge.
  int32_t x = left >= w + 2 ? left - w - 2 : right + 2;
  // Starts level with the top of the box and stops at the first row that would pass the bottom of
  // the rectangle.
  for (uint32_t k = 0; k < text.ulRows && y + h <= rect.bottom; ++k, y += h + 2)
    GdiplusDrawAttrText(colour, ZQPOINT{x, y}, w, h, text.aszRow[k], size, dc);
}

// ---- attribute texts

constexpr uint32_t kAny = 0x100;  // the text of every code not listed

// A listed code with null text is known but deliberately gives no row and no warning. Removing
// such an entry would make Name log each time the code arrives.
struct ATTR_NAME_S {
  uint32_t ulCode;
  const char16_t* pszEn;  // null: no row
  const char16_t* pszZh;
};

struct ATTR_CONV_S {
  const ATTR_NAME_S* pstNames;
  size_t ulCount;
  // Warning format with one %d for the code; null where unknown codes are not to be logged.
  const char* pszUnknown;
};

// Takes the length from the array itself, so a table can grow without a second edit. It works on
// true arrays only, not on pointers.
#define ZQ_CONV(table, unknown) ATTR_CONV_S{table, sizeof(table) / sizeof(table[0]), unknown}

const ATTR_NAME_S kGender[] = {{0, u"Female", u"女性"}, {1, u"Male", u"男性"}, {98, nullptr, nullptr}};
const ATTR_NAME_S kRange[] = {{0, u"Child", u"儿童"},      {1, u"Youth", u"成年"}, {2, u"Middle Age", u"中年"},
                              {3, u"Senior", u"老年"},     {98, nullptr, nullptr}};
// Only the code for a worn mask has a text, so other listed codes leave no row.
const ATTR_NAME_S kMask[] = {{1, u"Wearing Mask", u"戴口罩"}, {0, nullptr, nullptr}, {98, nullptr, nullptr}};
const ATTR_NAME_S kDirect[] = {{1, u"Up", u"向上"},          {2, u"Down", u"向下"},        {3, u"Left", u"向左"},
                               {4, u"Right", u"向右"},       {5, u"Upper Left", u"左上"},  {6, u"Lower Left", u"左下"},
                               {7, u"Upper Right", u"右上"}, {8, u"Lower Right", u"右下"}, {0, nullptr, nullptr},
                               {9, nullptr, nullptr}};
const ATTR_NAME_S kSpeed[] = {{1, u"Low Speed", u"慢速"},  {2, u"Medium Speed", u"中速"}, {3, u"Fast Speed", u"快速"},
                              {0, nullptr, nullptr},       {4, nullptr, nullptr}};
const ATTR_NAME_S kBodyAngle[] = {{1, u"Front", u"正面"}, {2, u"Side", u"侧面"}, {3, u"Back", u"背面"}, {0, nullptr, nullptr}};
const ATTR_NAME_S kTexture[] = {{1, u"Pattern", u"花纹上衣"}, {0, nullptr, nullptr}, {99, nullptr, nullptr}};
// The kAny entry catches unlisted codes: style 0 gives "Up Clothing", so a known colour still has
// a garment to go with.
const ATTR_NAME_S kUpStyle[] = {{1, u"Short Sleeves", u"短袖"}, {2, u"Long Sleeves", u"长袖"}, {kAny, u"Up Clothing", u"上衣"}};
const ATTR_NAME_S kDnStyle[] = {{1, u"Short Pants", u"短裤"}, {2, u"Long Pants", u"长裤"}, {kAny, u"Down Clothing", u"下衣"}};
const ATTR_NAME_S kHair[] = {{1, u"Long Hair", u"长发"}, {2, u"Short Hair", u"短发"}, {0, nullptr, nullptr}};
const ATTR_NAME_S kShoes[] = {{1, u"Boots", u"长筒靴"}, {2, u"Ordinary Shoes", u"普通鞋"}, {0, nullptr, nullptr}};
const ATTR_NAME_S kBag[] = {{2, u"Handbag", u"拎包"}, {3, u"Backpack", u"背包"}, {0, nullptr, nullptr}, {1, nullptr, nullptr}};
const ATTR_NAME_S kGlass[] = {{7, u"Sunglasses", u"太阳眼镜"}, {50, u"Common Glasses", u"普通眼镜"}, {99, nullptr, nullptr}};
const ATTR_NAME_S kColour[] = {
    {'A', u"White", u"白色"}, {'B', u"Gray", u"灰色"},         {'C', u"Yellow", u"黄色"},     {'D', u"Pink", u"粉色"},
    {'E', u"Red", u"红色"},   {'F', u"Purple", u"紫色"},       {'G', u"Green", u"绿色"},      {'H', u"Blue", u"蓝色"},
    {'I', u"Brown", u"棕色"}, {'J', u"Black", u"黑色"},        {'K', u"Orange", u"橙色"},     {'L', u"Cyan", u"青色"},
    {'M', u"Silver", u"银色"}, {'N', u"Silver white", u"银白"}, {'O', u"Dark color", u"深色"}, {'P', u"Light color", u"浅色"},
    {'Q', u"No color", u"无色"}};
// Kept apart from kColour because the Chinese words here lack the final character for "colour":
// they are joined directly with a style, or with a fallback text that begins with that character.
const ATTR_NAME_S kHatColour[] = {
    {'A', u"White", u"白"}, {'B', u"Gray", u"灰"},   {'C', u"Yellow", u"黄"}, {'D', u"Pink", u"粉"}, {'E', u"Red", u"红"},
    {'F', u"Purple", u"紫"}, {'G', u"Green", u"绿"}, {'H', u"Blue", u"蓝"},   {'I', u"Brown", u"棕"}, {'J', u"Black", u"黑"},
    {'K', u"Orange", u"橙"}, {'L', u"", u""},         {'M', u"", u""},         {'N', u"", u""},        {'O', u"Dark", u"深"},
    {'P', u"Light", u"浅"}};
const ATTR_NAME_S kHatStyle[] = {{1, u"Wool Cap", u"毛线帽"},     {2, u"Beret", u"贝雷帽"},       {3, u"Baseball Cap", u"棒球帽"},
                                 {4, u"Flat-top Cap", u"平顶帽"}, {5, u"Fisherman Hat", u"渔夫帽"}, {6, u"Beanie", u"套头帽"},
                                 {7, u"Casquette", u"鸭舌帽"},    {8, u"Wide Brim Cap", u"大檐帽"}};
// Code 4 is not listed, so it takes the warning path in Name and leaves no row.
const ATTR_NAME_S kVehType[] = {
    {1, u"Small Vehicle", u"小型车"},     {2, u"Medium Vehicle", u"中型车"},    {3, u"Large Vehicle", u"大型车"},
    {5, u"Pedestrian", u"行人"},           {6, u"2-Wheel Vehicle", u"二轮车"},   {7, u"3-Wheel Vehicle", u"三轮车"},
    {8, u"Motorcycle", u"摩托车"},         {9, u"Tractor", u"拖拉机"},           {10, u"Farm Truck", u"农用货车"},
    {11, u"Sedan", u"小轿车"},             {12, u"SUV", u"SUV"},                 {13, u"Minibus", u"面包车"},
    {14, u"Van", u"小货车"},               {15, u"Mid-Size Bus", u"中巴车"},     {16, u"Bus", u"大客车"},
    {17, u"Truck", u"大货车"},             {18, u"Pickup", u"皮卡车"},           {19, u"MPV", u"商务车"},
    {20, u"Non-Motor Vehicle", u"非机动车"}, {21, u"Roadster", u"跑车"},         {22, u"Mini Car", u"微型轿车"},
    {23, u"Two-Box Sedan", u"两厢轿车"},   {24, u"Three-Box Sedan", u"三厢轿车"}, {25, u"Light Bus", u"轻型客车"},
    {26, u"Medium Duty Truck", u"中型货车"}, {27, u"Trailer", u"挂车"},          {28, u"Tanker Truck", u"槽罐车"},
    {29, u"Street Sprinkler", u"洒水车"},  {0, nullptr, nullptr}};
const ATTR_NAME_S kPlateStruct[] = {
    {1, u"Large Vehicle", u"大型汽车"},        {2, u"Small Vehicle", u"小型汽车"},       {3, u"Embassy Vehicle", u"使馆汽车"},
    {4, u"Consulate Vehicle", u"领馆汽车"},    {5, u"Foreign Vehicle", u"境外汽车"},     {6, u"Non-local Vehicle", u"外籍汽车"},
    {7, u"Motorcycle", u"二、三轮摩托车"},     {8, u"Light Vehicle", u"轻便汽车"},       {9, u"Embassy Motorcycle", u"使馆摩托车"},
    {10, u"Consulate Motor", u"领馆摩托车"},   {11, u"Foreign Motorcycle", u"境外摩托车"}, {12, u"Non-local Motor", u"外籍摩托车"},
    {13, u"Farm Goods Vehicle", u"农用运输车"}, {14, u"Tractor", u"拖拉机"},             {15, u"Trailer", u"挂车"},
    {16, u"Coach Vehicle", u"教练汽车"},       {17, u"Coach Motorcycle", u"教练摩托车"}, {18, u"Testing Vehicle", u"试验汽车"},
    {19, u"Testing Motorcycle", u"试验摩托车"}, {20, u"Temp Entry Vehicle", u"临时入境汽车"},
    {21, u"Temp Entry Motor", u"临时入境摩托车"}, {22, u"Temp License Plate", u"临时行驶车"},
    {23, u"Police Vehicle", u"警用汽车"},      {24, u"Police Motorcycle", u"警用摩托车"},
    {25, u"OldFarmLicensePlate", u"原农机号牌"}, {26, u"Border Crossing(HK)", u"香港入出境车"},
    {27, u"Border Crossing(MO)", u"澳门入出境"}, {28, u"Mid-sized Vehicle", u"中型车"},
    {29, u"WJ License Plate", u"武警号牌"},    {30, u"MilitaryLicensePlate", u"军用号牌"}, {31, u"Pedestrian", u"行人"},
    {32, u"Non-Motor Vehicle", u"非机动车"},   {51, u"Large New Energy", u"大型新能源汽车"},
    {52, u"Small New Energy", u"小型新能源汽车"}, {0, nullptr, nullptr},                {99, nullptr, nullptr}};
const ATTR_NAME_S kPlateColour[] = {
    {0, u"White plate", u"白牌"}, {1, u"Yellow Plate", u"黄牌"}, {2, u"Blue Plate", u"蓝牌"}, {3, u"Black Plate", u"黑牌"},
    {5, u"Green Plate", u"绿牌"}, {6, u"Red Plate", u"红牌"},    {7, u"NewEnergy2ColorPlate", u"新能源双色车牌"},
    {8, u"GradientColorPlate", u"渐变色车牌"}, {9, nullptr, nullptr}};
const ATTR_NAME_S kNonVehType[] = {{1, u"Bicycle", u"自行车"},          {2, u"3-Wheel Vehicle", u"三轮车"},
                                   {3, u"Motorcycle", u"摩托车"},        {4, u"Electric Scooter", u"电瓶车"},
                                   {10, u"2-Wheel Vehicle", u"二轮车"}, {0, nullptr, nullptr}};

const ATTR_CONV_S CharToGender = ZQ_CONV(kGender, "Failed, Unknown GENDER(%d)");
const ATTR_CONV_S CharToRange = ZQ_CONV(kRange, "Failed, Unknown RANGE(%d)");
const ATTR_CONV_S CharToMaskFlag = ZQ_CONV(kMask, "Failed, Unknown MaskFlag(%d)");
const ATTR_CONV_S CharToDirect = ZQ_CONV(kDirect, "Failed, Unknown Direct(%d)");
const ATTR_CONV_S CharToSpeed = ZQ_CONV(kSpeed, "Failed, Unknown Speed(%d)");
const ATTR_CONV_S CharToBodyAngle = ZQ_CONV(kBodyAngle, "Failed, Unknown BodyAngle(%d)");
const ATTR_CONV_S CharToClothTexture = ZQ_CONV(kTexture, "Failed, Unknown ClothTexture(%d)");
// The clothing styles need no warning text because their tables hold a kAny entry, which answers
// every code.
const ATTR_CONV_S CharToUpClothStyle = ZQ_CONV(kUpStyle, nullptr);
const ATTR_CONV_S CharToDnClothStyle = ZQ_CONV(kDnStyle, nullptr);
const ATTR_CONV_S CharToHair = ZQ_CONV(kHair, "Failed, Unknown Hair(%d)");
const ATTR_CONV_S CharToShoes = ZQ_CONV(kShoes, "Failed, Unknown Shoes(%d)");
const ATTR_CONV_S CharToBag = ZQ_CONV(kBag, "Failed, Unknown Bag(%d)");
const ATTR_CONV_S CharToGlassType = ZQ_CONV(kGlass, "Failed, Unknown GlassType(%d)");
const ATTR_CONV_S CharToVehType = ZQ_CONV(kVehType, "Failed, Unknown VehType(%d)");
const ATTR_CONV_S CharToPlateStruct = ZQ_CONV(kPlateStruct, "Failed, Unknown PlateStruct(%d)");
const ATTR_CONV_S CharToPlateColor = ZQ_CONV(kPlateColour, "Failed, Unknown PlateColor(%d)");
const ATTR_CONV_S CharToNonVehType = ZQ_CONV(kNonVehType, "Failed, Unknown NonVehType(%d)");
// No warning text is needed for the letters either: Colour3 asks Known before it looks one up, and
// AddHat tests the ranges of the hat tables.
const ATTR_CONV_S kColourLetters = ZQ_CONV(kColour, nullptr);
const ATTR_CONV_S kHatColours = ZQ_CONV(kHatColour, nullptr);
const ATTR_CONV_S kHatStyles = ZQ_CONV(kHatStyle, nullptr);

// Brand codes with their English names; the Chinese names known here, others show in English.
struct BRAND_S {
  // Two characters followed by zeros, so the code can be compared as a C string.
  char acCode[4];
  const char16_t* pszEn;
  const char16_t* pszZh;
};

const BRAND_S kBrands[] = {
    {"A0", u"AUDI", u"奥迪"}, {"A1", u"ALFA ROMEO", nullptr}, {"A2", u"ANKAIKECHE", nullptr},
    {"A3", u"ANYUANKECHE", nullptr}, {"A4", u"ASTON MARTIN", nullptr}, {"B0", u"MERCEDES BENZ", u"奔驰"},
    {"B1", u"BEIJINGQC", nullptr}, {"B2", u"BUGATTI", nullptr}, {"B3", u"BUICK", nullptr}, {"B4", u"BENTLEY", nullptr},
    {"B5", u"BMW", u"宝马"}, {"B6", u"PORSCHE", nullptr}, {"B7", u"HONDA", nullptr}, {"B8", u"BESTURN", nullptr},
    {"B9", u"BYD", nullptr}, {"BA", u"PEUGEOT", nullptr}, {"BB", u"BEIQIWEIWAN", nullptr}, {"BC", u"BAOJUN", nullptr},
    {"BD", u"BEIQIHUANSU", nullptr}, {"BE", u"BAOSHI", nullptr}, {"BF", u"BEIJING", nullptr},
    {"BG", u"BEIBENZHONGKA", nullptr}, {"BH", u"BEIFANG BUS", nullptr}, {"BI", u"BENMA", nullptr},
    {"BJ", u"BEIJINGZZ", nullptr}, {"C0", u"CHANGAN", nullptr}, {"C1", u"GREAT WALL", nullptr},
    {"C2", u"CHANGFENG", nullptr}, {"C3", u"YEMA", nullptr}, {"C4", u"CHANGHE", nullptr},
    {"C5", u"CHANGANKUAYUE", nullptr}, {"C6", u"CHANGANKECHE", nullptr}, {"C7", u"CHUNLAN", nullptr},
    {"D0", u"DONGFENG", nullptr}, {"D1", u"DAIHATSU", nullptr}, {"D2", u"DONGFENG FENGSHEN", nullptr},
    {"D3", u"EMGRAND", nullptr}, {"D4", u"SOUEAST", nullptr}, {"D5", u"DODGE", nullptr},
    {"D6", u"VOLKSWAGEN", u"大众"}, {"D7", u"DAEWOO", nullptr}, {"D8", u"DONGFENGLIUQI", nullptr},
    {"D9", u"DAYUN", nullptr}, {"DA", u"DONGFENGKECHE", nullptr}, {"DB", u"DENGFENRICHAN CHAI", nullptr},
    {"DC", u"DONGFANHONG", nullptr}, {"DD", u"YANGTSE", nullptr}, {"DE", u"DS", nullptr}, {"F0", u"UFO", nullptr},
    {"F1", u"FERRARI", nullptr}, {"F2", u"TOYOTA", u"丰田"}, {"F3", u"FORD", nullptr}, {"F4", u"FOTON", nullptr},
    {"F5", u"FIAT", nullptr}, {"F6", u"FUDI", nullptr}, {"F7", u"FORLAND", nullptr}, {"F8", u"FOTONKECHE", nullptr},
    {"F9", u"REIZ", nullptr}, {"FA", u"TOYOTA VAN", nullptr}, {"G0", u"GMC", nullptr}, {"G1", u"GAC", nullptr},
    {"G2", u"GAC HINO", nullptr}, {"H0", u"HAFEI", nullptr}, {"H1", u"SG", nullptr}, {"H2", u"HUMMER", nullptr},
    {"H3", u"HAIMA", nullptr}, {"H4", u"SMA", nullptr}, {"H5", u"HONGQI", nullptr}, {"H6", u"HAWTAI", nullptr},
    {"H7", u"CROWN", nullptr}, {"H8", u"VALIN", nullptr}, {"H9", u"HAVAL", nullptr}, {"HA", u"HIGER", nullptr},
    {"HB", u"HIGERKECHE", nullptr}, {"HC", u"HONGYAN", nullptr}, {"HD", u"HUANGHAIKECHE", nullptr},
    {"HE", u"HUIZHONG", nullptr}, {"HF", u"HSZ", nullptr}, {"J0", u"GONOW", nullptr}, {"J1", u"JAGUAR", nullptr},
    {"J2", u"JINBEI", nullptr}, {"J3", u"JAC", nullptr}, {"J4", u"GEELY", nullptr}, {"J5", u"JIULONG", nullptr},
    {"J6", u"JEEP", u"吉普Jeep"}, {"J7", u"JMC", nullptr}, {"J8", u"KING LONG", nullptr},
    {"J9", u"JIUNIUXING", nullptr}, {"JA", u"JMC KECHE", nullptr}, {"JB", u"JINLV", nullptr},
    {"JC", u"JINLONG", nullptr}, {"JD", u"JINLVKECHE", nullptr}, {"JE", u"JAC KECHE", nullptr},
    {"JF", u"JIANGHUAN", nullptr}, {"JH", u"GMC", nullptr}, {"K0", u"CADILLAC", nullptr}, {"K1", u"CHRYSLER", nullptr},
    {"K2", u"KOENIGSEGG", nullptr}, {"K3", u"KARRY", nullptr}, {"K4", u"KANGDI", nullptr}, {"K5", u"KAIMA", nullptr},
    {"L0", u"LAMBORGHINI", nullptr}, {"L1", u"LIFAN", nullptr}, {"L2", u"LANDWIND", nullptr},
    {"L3", u"LAND ROVER", nullptr}, {"L4", u"LOTUS", nullptr}, {"L5", u"LOTUS", nullptr}, {"L6", u"LINCOLN", nullptr},
    {"L7", u"LEXUS", nullptr}, {"L8", u"SUZUKI", nullptr}, {"L9", u"RENAULT", nullptr}, {"LA", u"ROLLS ROYCE", nullptr},
    {"LB", u"LIEBAO", nullptr}, {"LC", u"EVERUS", nullptr}, {"LD", u"GREEN WHEEL", nullptr},
    {"LE", u"C&C TRUCKS", nullptr}, {"M0", u"MAYBACH", nullptr}, {"M1", u"MCLAREN", nullptr}, {"M2", u"MINI", nullptr},
    {"M3", u"MASERATI", nullptr}, {"M4", u"MAZDA", nullptr}, {"M5", u"OPEL", nullptr}, {"M6", u"ACURA", nullptr},
    {"MG", u"MG", nullptr}, {"N0", u"NANJING IVECO", nullptr}, {"N1", u"LUXGEN", nullptr}, {"N2", u"NANJUN", nullptr},
    {"N3", u"NANCHESHIDAI", nullptr}, {"P0", u"PAGANI", nullptr}, {"P1", u"POLARSUN", nullptr},
    {"Q0", u"GLEAGLE", nullptr}, {"Q1", u"CHERY", nullptr}, {"Q2", u"KIA", nullptr}, {"Q3", u"QICHEN", nullptr},
    {"Q4", u"YOUTH KECHE", nullptr}, {"R0", u"NISSAN", nullptr}, {"R1", u"RIICH", nullptr}, {"R2", u"ROEWE", nullptr},
    {"S0", u"SAAB", nullptr}, {"S1", u"SUBARU", nullptr}, {"S2", u"SHUANGHUAN", nullptr}, {"S3", u"ENGLON", nullptr},
    {"S4", u"SPYKER", nullptr}, {"S5", u"SKODA", nullptr}, {"S6", u"MITSUBISH", nullptr}, {"S7", u"SSANGYONG", nullptr},
    {"S8", u"SHANQI", nullptr}, {"S9", u"MASXUS", nullptr}, {"SA", u"SENOVA", nullptr}, {"SB", u"SHIFENG", nullptr},
    {"SC", u"SHITONG", nullptr}, {"SD", u"SANHUANSHITONG", nullptr}, {"SE", u"SANY", nullptr},
    {"SF", u"SDWUZHENG", nullptr}, {"SG", u"SHENLONGKECHE", nullptr}, {"SH", u"SHENWOKECHE", nullptr},
    {"SI", u"CIIMO", nullptr}, {"SJ", u"SCANIA", nullptr}, {"SK", u"SMART", nullptr}, {"SL", u"SHAOLIN BUS", nullptr},
    {"T0", u"TANGJUN", nullptr}, {"T1", u"TESLA", nullptr}, {"T2", u"TONGXINKECHE", nullptr}, {"T3", u"DENZA", nullptr},
    {"W0", u"VOLVO", nullptr}, {"W1", u"RELY", nullptr}, {"W2", u"WULINGQC", nullptr}, {"W3", u"WIESMANN", nullptr},
    {"W4", u"ISUZU", nullptr}, {"W5", u"WULING", nullptr}, {"W6", u"WUZHENG", nullptr},
    {"W7", u"WANGPAISHENFENG", nullptr}, {"X0", u"HYUNDAI", nullptr}, {"X1", u"CHEVROLET", nullptr},
    {"X2", u"XIALI", nullptr}, {"X3", u"CITROEN", nullptr}, {"X4", u"SEAT", nullptr}, {"Y0", u"INFINITI", nullptr},
    {"Y1", u"FAW", nullptr}, {"Y2", u"IVECO", nullptr}, {"Y3", u"YINTIAN", nullptr}, {"Y4", u"FAW LIUTE", nullptr},
    {"Y5", u"YUANZHEN", nullptr}, {"Y6", u"YUEJIN", nullptr}, {"Y7", u"YUTONG", nullptr}, {"Y8", u"YUSHENG", nullptr},
    {"Z0", u"ZHONGHUA", nullptr}, {"Z1", u"ZOTYE", nullptr}, {"Z2", u"ZXAUTO", nullptr}, {"Z3", u"CNHTC", nullptr},
    {"Z4", u"HTCWANGPAI", nullptr}, {"Z5", u"ZHONGTONG", nullptr}, {"Z6", u"ZD", u"知豆"}};

// The rows being made, each cut to its 28 characters.
class RowWriter {
 public:
  // Clears the output at once, so a record rejected later leaves zero rows and not those of the
  // target before.
  RowWriter(IVA_ATTR_TEXT_S* out, bool english) : m_pOut(out), m_bEnglish(english) { *out = IVA_ATTR_TEXT_S{}; }
  bool English() const { return m_bEnglish; }
  void Add(const char16_t* a, const char16_t* b = u"") {
    // Empty text takes no row, so codes without a text leave no gap. Once all rows are used,
    // further ones are dropped silently, so the order of the Add calls decides which texts
    // survive.
    if (m_pOut->ulRows >= IVA_ATTR_ROWS || (!*a && !*b)) return;
    char16_t* row = m_pOut->aszRow[m_pOut->ulRows++];
    uint32_t n = 0;
    // Joins both parts without a separator and cuts them at a shared limit; the row needs one more
    // place for the closing zero.
    for (const char16_t* s : {a, b})
      for (; *s && n < IVA_ATTR_ROW_CHARS; ++s) row[n++] = *s;
    row[n] = 0;
  }

 private:
  IVA_ATTR_TEXT_S* m_pOut;
  bool m_bEnglish;
};

// The text of a code, "" for a code without a row; unknown codes warn with the converter's line.
const char16_t* Name(const ATTR_CONV_S& conv, uint32_t code, bool english) {
  // The fallback is remembered and not returned at once, so that a listed code behind it would
  // still win.
  const ATTR_NAME_S* any = nullptr;
  for (size_t k = 0; k < conv.ulCount; ++k) {
    const ATTR_NAME_S& n = conv.pstNames[k];
    if (n.ulCode == kAny) any = &n;
    // A null English text means no row in either language, so the Chinese pointer of such an entry
    // is never used.
    if (n.ulCode == code) return n.pszEn ? (english ? n.pszEn : n.pszZh) : u"";
  }
  if (any) return english ? any->pszEn : any->pszZh;
  if (conv.pszUnknown) PLAYER_LOG(PLAYER_LOG_WARNING, conv.pszUnknown, int(code));
  return u"";
}

// True also for a listed code without a text. It does not log, which lets Colour3 try several
// letters quietly.
bool Known(const ATTR_CONV_S& conv, uint32_t code) {
  for (size_t k = 0; k < conv.ulCount; ++k)
    if (conv.pstNames[k].ulCode == code) return true;
  return false;
}

void AddCode(RowWriter* w, const ATTR_CONV_S& conv, uint8_t code) { w->Add(Name(conv, code, w->English())); }

// The first known letter of up to three.
const char16_t* Colour3(const uint8_t* letters, bool english) {
  // For the bytes 0, 'E', 'J' the first is unknown and the second gives red; the third is not
  // looked at.
  for (int k = 0; k < 3; ++k)
    if (Known(kColourLetters, letters[k])) return Name(kColourLetters, letters[k], english);
  return u"";
}

// Colour then style in one row, written when the colour has a text.
void AddClothing(RowWriter* w, const uint8_t* colour, const ATTR_CONV_S& style, uint8_t code) {
  // Without a known colour the style is left out too, since the row exists only for the pair.
  const char16_t* c = Colour3(colour, w->English());
  if (*c) w->Add(c, Name(style, code, w->English()));
}

void AddHat(RowWriter* w, uint8_t colour, uint8_t style) {
  // The ranges repeat the codes listed in kHatColour and kHatStyle, so extending a table means
  // changing them here as well. One known half is enough for a row.
  bool knownColour = colour >= 'A' && colour <= 'P', knownStyle = style >= 1 && style <= 8;
  if (!knownColour && !knownStyle) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Failed, Unknown HatStyle(%d) and Unknown HatColor(%d).", style, colour);
    return;
  }
  const char16_t* c = knownColour ? Name(kHatColours, colour, w->English()) : u"";
  const char16_t* s = knownStyle ? Name(kHatStyles, style, w->English()) : nullptr;
  // English words need a space between them, while the Chinese parts join directly. Colour 'E'
  // with style 2 gives "Red Beret", and with style 0 "Red Hat".
  if (w->English()) {
    char16_t word[IVA_ATTR_ROW_CHARS + 1] = {};
    size_t n = 0;
    // Stops one short of the row length so that the space still fits before the closing zero.
    for (; c[n] && n < IVA_ATTR_ROW_CHARS - 1; ++n) word[n] = c[n];
    if (n) word[n] = u' ';
    w->Add(word, s ? s : u"Hat");
  } else {
    w->Add(c, s ? s : u"色帽子");
  }
}

// Both texts share one row; if only one code has a text that one stands alone, and if neither has,
// Add writes nothing.
void AddSpeedDirection(RowWriter* w, uint8_t speed, uint8_t direction) {
  w->Add(Name(CharToSpeed, speed, w->English()), Name(CharToDirect, direction, w->English()));
}

void AddBrand(RowWriter* w, const uint8_t* code) {
  // The fifth byte stays zero, so a code that fills all 4 bytes is still terminated for strcmp.
  char key[5] = {};
  std::memcpy(key, code, 4);
  // The whole code has to match, including its zero padding. An unknown brand gives neither a row
  // nor a warning.
  for (const BRAND_S& b : kBrands)
    if (std::strcmp(b.acCode, key) == 0) return w->Add(w->English() || !b.pszZh ? b.pszEn : b.pszZh);
}

void AddPlate(RowWriter* w, const uint8_t* text) {
  // The field holds up to 20 bytes without a sure terminator, so the extra byte ends it. Plate
  // text that cannot be converted leaves no row.
  char utf8[21] = {};
  std::memcpy(utf8, text, 20);
  char16_t plate[IVA_ATTR_ROW_CHARS + 1] = {};
  if (ConvertMultiByteToWideChar(utf8, plate, sizeof plate / sizeof plate[0])) w->Add(plate);
}

// Writes a person's rows in display order, most of them depending on a single code byte. Here n
// counts the bytes behind the class byte.
uint32_t PersonText(const uint8_t* a, uint32_t n, uint32_t tempUnit, RowWriter* w) {
  // 23 bytes cover the offsets up to 22 that are read without a further test. Hat and temperature
  // lie behind them and test the length themselves.
  if (n < 23) return IVA_ERR_DATA;
  // With this flag set, gender and age range come from offsets 18 and 19 in place of 0 and 1, and
  // glasses and hat are looked at as well.
  if (a[17] == 1) {
    AddCode(w, CharToGender, a[18]);
    AddCode(w, CharToRange, a[19]);
    if (a[21] == 1) AddCode(w, CharToGlassType, a[22]);
    if (n > 30 && a[28] == 1) AddHat(w, a[29], a[30]);
  } else {
    AddCode(w, CharToGender, a[0]);
    AddCode(w, CharToRange, a[1]);
  }
  AddCode(w, CharToMaskFlag, a[2]);
  AddClothing(w, a + 8, CharToUpClothStyle, a[6]);
  AddClothing(w, a + 11, CharToDnClothStyle, a[7]);
  AddCode(w, CharToClothTexture, a[5]);
  AddCode(w, CharToBag, a[16]);
  AddCode(w, CharToBodyAngle, a[4]);
  AddCode(w, CharToShoes, a[15]);
  AddCode(w, CharToHair, a[14]);
  AddCode(w, CharToDirect, a[3]);
  // The last byte of the value is at offset 27, so at least 28 bytes are needed.
  if (n > 27 && a[23] != 0) {
    // A signed value with its high byte first: 00 00 0E 42 gives 3650. Each byte is widened to
    // unsigned before the shift, so a high byte of 0x80 or more does not overflow an int.
    auto value = int32_t(uint32_t(a[24]) << 24 | uint32_t(a[25]) << 16 | uint32_t(a[26]) << 8 | a[27]);
    char16_t temp[DRAW_TEMP_TEXT_LEN];
    DATA_FormatAttrTemp(value, tempUnit, temp);
    w->Add(temp);
  }
  return 0;
}

// Writes a vehicle's rows, with the plate number first when there is one. The fields follow each
// other: colours at 2 to 4, brand at 5 to 8, plate text at 11 to 30, then plate kind and plate
// colour.
uint32_t VehicleText(const uint8_t* a, uint32_t n, RowWriter* w) {
  // The highest offset read is 32, so all reads below are covered by this one test.
  if (n < 33) return IVA_ERR_DATA;
  bool plate = a[10] == 1;
  if (plate) AddPlate(w, a + 11);
  AddCode(w, CharToVehType, a[9]);
  w->Add(Colour3(a + 2, w->English()));
  AddBrand(w, a + 5);
  AddSpeedDirection(w, a[1], a[0]);
  // Plate colour and kind come last, so they are the first to go when the rows run out.
  if (plate) {
    AddCode(w, CharToPlateColor, a[32]);
    AddCode(w, CharToPlateStruct, a[31]);
  }
  return 0;
}

uint32_t NonVehicleText(const uint8_t* a, uint32_t n, RowWriter* w) {
  if (n < 15) return IVA_ERR_DATA;
  // The flag decides which pair is used for gender and age range: offsets 10 and 11 when set, 3
  // and 4 otherwise. Glasses are shown only when it is set.
  bool own = a[9] == 1;
  AddCode(w, CharToGender, own ? a[10] : a[3]);
  AddCode(w, CharToRange, own ? a[11] : a[4]);
  // This record gives no kind of glasses: they show as common ones.
  if (own && a[14] == 1) AddCode(w, CharToGlassType, 50);
  AddClothing(w, a + 6, CharToUpClothStyle, a[5]);
  AddCode(w, CharToNonVehType, a[2]);
  AddSpeedDirection(w, a[1], a[0]);
  return 0;
}

}  // namespace

uint32_t AttrToText(const uint8_t* attr, uint32_t cls, uint32_t n, uint32_t tempUnit, IVA_ATTR_TEXT_S* out) {
  uint32_t language = DrawLanguage.load();
  // Made before any check because its constructor empties out; each return below therefore leaves
  // a defined result, even the failing ones.
  RowWriter w(out, language == 1);
  if (!attr) return IVA_ERR_NULL;
  // An unknown language counts as success with no rows, so the target's box and track are not
  // affected.
  if (language > 1) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Unknown Language(%d)", int(language));
    return 0;
  }
  // The class is the first attribute byte, which the caller has taken off: attr and n describe
  // what follows it.
  switch (cls) {
    case 1: return PersonText(attr, n, tempUnit, &w);
    case 2: return VehicleText(attr, n, &w);
    case 3: return NonVehicleText(attr, n, &w);
    default: return IVA_ERR_DATA;
  }
}

// Steps through records of varying length: a fixed target head followed by its own attribute
// bytes. The caller starts with *off at 0 and leaves it alone between calls.
bool IVA_NextTarget(const uint8_t* data, uint32_t len, uint32_t attrSum, uint32_t* off, IVA_V2_WALK_S* t) {
  // The offset is compared with len first, since the subtraction behind it would wrap if the
  // offset were larger.
  if (!data || *off > len || len - *off < IVA_V2_TARGET_LEN) return false;
  std::memcpy(&t->stHead, data + *off, sizeof t->stHead);
  *off += IVA_V2_TARGET_LEN;
  // A sum of 0 says that the block carries no attributes, so a length in the head is ignored.
  // Otherwise the length is held to the bytes that remain.
  uint32_t attr = attrSum ? std::min(t->stHead.ulAttrLen, len - *off) : 0;
  // Attribute bytes marked as not present are hidden from the caller but still stepped over, or
  // the next head would be read from the wrong place. A pointer that is not null stands for at
  // least one byte, so callers may read the class without testing the length.
  t->pucAttr = attr && t->stHead.ulAttrPresent ? data + *off : nullptr;
  t->ulAttrLen = t->pucAttr ? attr : 0;
  *off += attr;
  return true;
}

uint32_t IVA_GetDrawRect(ZQHWND wnd, uint32_t scale, int32_t pw, int32_t ph, ZQRECT* rect) {
  ZQRECT client{};
  plat::WsGetClientRect(wnd, &client);
  int32_t cw = client.right - client.left, ch = client.bottom - client.top;
  *rect = ZQRECT{0, 0, cw, ch};
  // Scale 0 fills the client area and needs no picture size, so it returns before the sizes are
  // tested; an empty window then gives an empty rectangle and 0.
  if (scale == 0) return 0;
  // Keeps the divisions below from a zero divisor. On this failure the rectangle still holds the
  // client area.
  if (cw <= 0 || ch <= 0 || pw <= 0 || ph <= 0) return IVA_ERR_NULL;
  if (scale == 1) {
    // Compares the two aspect ratios by cross-multiplying in 64 bits. For a client of 1920 x 1200
    // and a picture of 1280 x 720, 1382400 is not above 1536000, so the width stays and the height
    // becomes 1920 * 720 / 1280 = 1080. The rectangle keeps its origin at 0, 0.
    if (int64_t(cw) * ph > int64_t(ch) * pw)
      rect->right = int32_t(int64_t(ch) * pw / ph);
    else
      rect->bottom = int32_t(int64_t(cw) * ph / pw);
  } else {
    // Shows the picture at its own size where it fits, each side decided alone. The halving means
    // a side must be at least 2 pixels larger: 1281 for a picture of 1280 still gives the full
    // 1281.
    rect->right = (cw - pw) / 2 > 0 ? pw : cw;
    rect->bottom = (ch - ph) / 2 > 0 ? ph : ch;
  }
  return 0;
}

uint32_t DataDraw(uint32_t port, const IVA_DATA_S* iva, ZQHWND wnd, ZQHDC dc, int32_t width, int32_t height,
                  uint32_t scale, IVA_TRACK_S* tracks) {
  if (!iva || !iva->ulEnable) return 0;
  if (iva->ulVersion != 1 && iva->ulVersion != 2) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Unknown Data Version[%d].", int(iva->ulVersion));
    return 0;
  }
  ZQRECT rect{};
  // Done once for both versions, so rules, boxes and tracks share the same rectangle and stay
  // aligned.
  if (IVA_GetDrawRect(wnd, scale, width, height, &rect)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get Draw Rect Failed.");
    return IVA_ERR_NULL;
  }
  if (iva->ulVersion == 1) {
    // Rules come first, so the boxes lie over them. What the drawers return is not passed on:
    // after a failed rule the results are still drawn, and the caller gets 0.
    if (iva->ulV1RulePresent) DrawRule(port, iva->aucV1Rule, rect, dc);
    if (iva->ulV1ResultPresent) DrawResult(port, iva, rect, tracks, dc);
    return 0;
  }
  if (iva->ulV2RulePresent) DrawRule_V2(port, iva->stV2RuleHead, iva->pucV2Rule, iva->ulV2RuleLen, rect, dc);
  if (iva->ulV2ResultPresent)
    DrawResult_V2(port, iva->stV2ResultHead, iva->pucV2Result, iva->ulV2ResultLen, iva->ulV2AttrLen, rect, tracks, dc);
  return 0;
}

// Takes no length, so the block must hold all 8 slots, used or not.
uint32_t DrawRule(uint32_t port, const uint8_t* block, const ZQRECT& rect, ZQHDC dc) {
  if (ReadU32(block + 4) != 1 || !GetIvaShowSwitch(port, OSD_RULE)) return 0;
  for (uint32_t k = 0; k < kV1RuleSlots; ++k) {
    const uint8_t* slot = block + kV1RuleFirst + k * kV1RuleSlotLen;
    // An unused slot is skipped and does not end the loop, since used ones may follow it.
    if (ReadU32(slot) != 1) continue;
    uint32_t type = ReadU32(slot + 4), rc = 0;
    ZQCOLORREF colour = ReadU32(slot + 108);
    if (type == 0)
      rc = DrawV1Line(slot, colour, rect, dc);
    else if (type == 1)
      rc = DrawV1Polygon(slot, colour, rect, dc);
    else if (type != 2)
      PLAYER_LOG(PLAYER_LOG_WARNING, "DrawRule Warning, Unknown Rule Type[%d].", int(type));
    // The first failing rule ends the drawing, so the slots behind it are not drawn for this
    // picture.
    if (rc) return rc;
  }
  return 0;
}

uint32_t DrawResult(uint32_t port, const IVA_DATA_S* iva, const ZQRECT& rect, IVA_TRACK_S* tracks, ZQHDC dc) {
  if (!iva->pucV1Result) return 0;
  // The count comes from the wire: only the targets the buffer holds are drawn.
  uint32_t count = std::min(iva->aulV1ResultHead[0], iva->ulV1ResultLen / IVA_V1_TARGET_LEN);
  TRACK_LIST_S list;
  for (uint32_t k = 0; k < count; ++k) {
    IVA_V1_TARGET_S t;
    std::memcpy(&t, iva->pucV1Result + k * IVA_V1_TARGET_LEN, sizeof t);
    TARGET_SHOW_S show = ShowOf(port, t.ulAlarm != 0);
    if (!show.bDraw) continue;
    ZQCOLORREF colour = t.ulAlarm ? kAlarmColour : kOtherColour;
    // The corners keep the order of the record; DrawAttrRows sorts them where it needs edges, and
    // FollowTarget only needs their middle.
    ZQPOINT p1 = At(t.usX1, t.usY1, rect, kPercent), p2 = At(t.usX2, t.usY2, rect, kPercent);
    // A failure leaves before UpdateTrack, so tracks are neither dropped nor started for this
    // picture.
    if (uint32_t rc = DATA_GdiplusDrawRectangle(p2, p1, kPen, colour, 1, dc)) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, DATA_GdiplusDrawRectangle Failed, Error[0x%x].", rc);
      return rc;
    }
    if (show.bTrack)
      if (uint32_t rc = FollowTarget(&list, k, t.ulTargetId, p1, p2, colour, tracks, dc)) return rc;
  }
  // Runs even when no target was followed, because that is how the tracks of vanished targets are
  // removed.
  UpdateTrack(tracks, list.astEntry, list.ulCount);
  return 0;
}

uint32_t DrawRule_V2(uint32_t port, const IVA_RES_HEAD_S& head, const uint8_t* data, uint32_t len,
                     const ZQRECT& rect, ZQHDC dc) {
  if (!head.ulValid) return 0;
  uint32_t need = uint32_t(head.usNum) * IVA_V2_RULE_LEN;
  // The length must match the count exactly, and this is checked even while rules are switched
  // off.
  if (len != need || (len && !data)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ulIVARuleBufLen[%d] Worse, ulNeedLen[%d].", int(len), int(need));
    return IVA_ERR_NULL;
  }
  bool show = GetIvaShowSwitch(port, OSD_RULE) != 0;
  for (uint32_t k = 0; show && k < head.usNum; ++k) {
    IVA_V2_RULE_S r;
    std::memcpy(&r, data + k * IVA_V2_RULE_LEN, sizeof r);
    // Records have a fixed length, so a rule with more points than the array holds is skipped
    // without losing the next one.
    if (r.ulPointNum > IVA_V2_RULE_POINTS) continue;
    ZQPOINT pt[IVA_V2_RULE_POINTS];
    for (uint32_t p = 0; p < r.ulPointNum; ++p) pt[p] = At(r.astPoint[p].usX, r.astPoint[p].usY, rect, kUnits);
    auto n = int32_t(r.ulPointNum);
    ZQCOLORREF colour = ColorCodeToRgb(r.ulColor);
    if (r.ulRuleType == 0) {
      GdiplusDrawBrokenLine(pt, n, colour, dc);
      // Maps the rule's direction to the label kind: 2 gives 0, 3 gives 1, and anything else gives
      // 2.
      uint32_t kind = r.ulDirection == 2 ? 0 : r.ulDirection == 3 ? 1 : 2;
      // The label hangs on the first two points, so a line with fewer goes without one.
      uint32_t rc = n >= 2 ? GdiplusDrawLabelLine(pt[0], pt[1], colour, kind, dc) : 0;
      if (rc) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, GdiplusDrawLabelLine Failed, Error[0x%x].", rc);
        return 0xF0000040;
      }
    } else if (r.ulRuleType == 1) {
      GdiplusDrawPloygon(pt, n, colour, dc);
      // Directions 4 and 5 become the label kinds 0 and 1; other values give a polygon without a
      // label.
      if (r.ulDirection == 4 || r.ulDirection == 5) {
        if (uint32_t rc = GdiplusDrawRectLabelLine(pt, n, colour, r.ulDirection - 4, dc)) {
          PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, GdiplusDrawRectLabelLine Failed, Error[0x%x].", rc);
          return 0xF0000041;
        }
      }
    } else {
      PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, Unknown Rule Type[%d].", int(r.ulRuleType));
    }
  }
  return 0;
}

uint32_t DrawResult_V2(uint32_t port, const IVA_RES_HEAD_S& head, const uint8_t* data, uint32_t len,
                       uint32_t attrSum, const ZQRECT& rect, IVA_TRACK_S* tracks, ZQHDC dc) {
  if (!head.ulValid || !data) return 0;
  // Heads and attributes together must fill the buffer exactly. Compared in 64 bits, so that a
  // large attribute sum cannot wrap into a match.
  if (uint64_t(len) != uint64_t(head.usNum) * IVA_V2_TARGET_LEN + attrSum) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ulIVAResultBufLen[%d] Not Targetnum[%d], Attlen[%d].", int(len),
               int(head.usNum), int(attrSum));
    return IVA_ERR_NULL;
  }
  OSD_SHOW_PARAM_S* param = InitShowParam(port);
  float size = AttrFontSize(port, rect);
  int32_t rowW = 0, rowH = 0;
  bool english = DrawLanguage.load() == 1;
  // Measures a sample text once, and the result becomes the box of each attribute row. English
  // texts are longer, so their sample has ten characters where the Chinese one has five.
  GdiplusMeasureGuiText(english ? u"默认属性值一二三四五" : u"默认属性值", size, dc, &rowW, &rowH);
  TRACK_LIST_S list;
  IVA_V2_WALK_S t;
  uint32_t off = 0;
  // Ends at the head's count or as soon as no full target is left, whichever comes first.
  for (uint32_t k = 0; k < head.usNum && IVA_NextTarget(data, len, attrSum, &off, &t); ++k) {
    // Class 0 stands for a target without attributes: the class switches below do not apply to it,
    // and it gets a box but no rows.
    uint32_t cls = t.pucAttr ? t.pucAttr[0] : 0;
    if (t.pucAttr) {
      if (cls < 1 || cls > 3) {
        PLAYER_LOG(PLAYER_LOG_WARNING, "warn, unknown type: %d", int(cls));
        continue;
      }
      // Classes 1 to 3 use the switches 0 to 2. Skipping a target here is fine for the walk,
      // because IVA_NextTarget has already moved the offset on.
      if (param && !param->aulTargetTag[cls - 1]) continue;
    }
    TARGET_SHOW_S show = ShowOf(port, t.stHead.ulAlarm != 0);
    if (!show.bDraw) continue;
    ZQCOLORREF colour = ColorCodeToRgb(t.stHead.ulColor);
    ZQPOINT p1 = At(t.stHead.usX1, t.stHead.usY1, rect, kUnits), p2 = At(t.stHead.usX2, t.stHead.usY2, rect, kUnits);
    if (uint32_t rc = DATA_GdiplusDrawRectangle(p2, p1, kPen, colour, 2, dc)) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, DATA_GdiplusDrawRectangle Failed, Error[0x%x].", rc);
      return rc;
    }
    if (cls && param && param->ulAttrText) {
      IVA_ATTR_TEXT_S text;
      // The class byte is taken off the pointer and the length alike; the length is at least 1
      // whenever cls is not 0. The return value is not needed, as a rejected record leaves no rows
      // to draw.
      AttrToText(t.pucAttr + 1, cls, t.ulAttrLen - 1, param->ulTempType, &text);
      // Vehicle rows are a third of the row height wider than those of the other classes.
      DrawAttrRows(text, colour, p1, p2, rowW + (cls == 2 ? rowH / 3 : 0), rowH, size, rect, dc);
    }
    // Besides the switches, the record itself has to ask for following.
    if (show.bTrack && t.stHead.ulTrack)
      if (uint32_t rc = FollowTarget(&list, k, t.stHead.ulTargetId, p1, p2, colour, tracks, dc)) return rc;
  }
  // While the track switch is off or the mode is above 1, the stored tracks are left as they are,
  // neither dropped nor started.
  if (GetIvaShowMode() <= 1 && GetIvaShowSwitch(port, OSD_TRACK)) UpdateTrack(tracks, list.astEntry, list.ulCount);
  return 0;
}

// Draws the stored points of the entry's target, then adds its new centre. The new point therefore
// shows from the next picture on.
uint32_t DrawTrack(IVA_TRACK_ENTRY_S* entry, ZQCOLORREF colour, IVA_TRACK_S* tracks, ZQHDC dc) {
  if (!entry || !tracks) {
    PLAYER_LOG(PLAYER_LOG_ERROR, !entry ? "Failed, pstTrackTmp Is Null." : "Failed, pstTrackArray Is Null.");
    return IVA_ERR_TRACK;
  }
  // An id of 0 marks a free slot, so it is ruled out before comparing; a target numbered 0 finds
  // no track.
  IVA_TRACK_S* t = std::find_if(tracks, tracks + IVA_TRACK_NUM, [&](const IVA_TRACK_S& x) {
    return x.ulTargetId != 0 && x.ulTargetId == entry->ulTargetId;
  });
  // A target seen for the first time is no failure. Its ulMatched stays 0, which makes UpdateTrack
  // start a track for it.
  if (t == tracks + IVA_TRACK_NUM) return 0;
  uint32_t rc = 0;
  // Until the array has filled once, the points lie in order from slot 0.
  if (t->ulCount <= IVA_TRACK_POINTS) {
    rc = GdiplusDrawBrokenLine(t->astPoint, int32_t(t->ulCount), colour, dc);
  } else {
    // The ring unrolled: the newest points, the joint from the oldest slot back to slot 0,
    // then the oldest points.
    auto r = int32_t(t->ulCount % IVA_TRACK_POINTS);
    // In a ring of 4 slots with 6 points stored, r is 2: slots 0 and 1 hold points 5 and 6, slots
    // 2 and 3 hold points 3 and 4, and the joint runs from point 4 to point 5. With r = 0 the ring
    // is in order already, so no joint is needed.
    rc = GdiplusDrawBrokenLine(t->astPoint, r, colour, dc);
    if (!rc && r) rc = GdiplusDrawLine(t->astPoint[IVA_TRACK_POINTS - 1], t->astPoint[0], colour, dc);
    if (!rc) rc = GdiplusDrawBrokenLine(t->astPoint + r, int32_t(IVA_TRACK_POINTS) - r, colour, dc);
  }
  if (rc) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Draw Track Error[0x%x], Points[%u], Track[%d].", rc, t->ulCount,
               int(t - tracks));
    return rc;
  }
  // Set only after the track has been drawn; UpdateTrack would otherwise start a second track for
  // the same target.
  entry->ulMatched = 1;
  // The last written slot is the count minus one, taken round the ring; adding the ring size first
  // keeps the subtraction from going below zero.
  const ZQPOINT& newest = t->astPoint[(t->ulCount + IVA_TRACK_POINTS - 1) % IVA_TRACK_POINTS];
  // A target that has not moved adds no point, so standing still does not push its path out of the
  // ring. The count goes on past the ring size, as it gives both the next slot and the fact that
  // the ring is full.
  if (newest.x != entry->stCentre.x || newest.y != entry->stCentre.y)
    t->astPoint[t->ulCount++ % IVA_TRACK_POINTS] = entry->stCentre;
  // Set for an unmoved target as well, because UpdateTrack clears the tracks that lack this mark.
  t->ulUpdated = 1;
  return 0;
}

// Closes a picture in two passes: first it clears the tracks no target has touched, then it gives
// free slots to the unmatched entries. In this order a slot freed now can be used again at once.
void UpdateTrack(IVA_TRACK_S* tracks, const IVA_TRACK_ENTRY_S* list, uint32_t count) {
  if (!tracks) return;
  for (uint32_t k = 0; k < IVA_TRACK_NUM; ++k) {
    // One picture without the target is enough to lose its path; when it comes back, it starts
    // again from a single point.
    if (!tracks[k].ulUpdated) tracks[k] = IVA_TRACK_S{};
    // Reset for the next picture, in which DrawTrack has to set the mark anew.
    tracks[k].ulUpdated = 0;
  }
  // Moves forward only, since the slots before it are already taken.
  uint32_t slot = 0;
  for (uint32_t e = 0; e < count; ++e) {
    if (list[e].ulMatched) continue;
    while (slot < IVA_TRACK_NUM && tracks[slot].ulTargetId) ++slot;
    if (slot == IVA_TRACK_NUM) {
      uint32_t left = 0;
      // Counts the entries that found no place, the current one included, for the log. Using up e
      // is fine because the function returns right after.
      for (; e < count; ++e) left += list[e].ulMatched == 0;
      PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, Have [%d] Point Not Insert pstTrackArray.", int(left));
      return;
    }
    // The new track begins with the target's present centre as its only point and without the
    // updated mark, so the target has to be matched in the next picture to keep it.
    tracks[slot] = IVA_TRACK_S{list[e].ulTargetId, 0, 1, {list[e].stCentre}};
  }
}
