// The drawing objects and their manager without a window: parameters in and out as JSON, mouse
// scripts against the geometry, pixels drawn on a device context, the segment classifier, the
// title's dates and times at a fixed clock, and the manager's selection rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/winsys.h"
#include "windows/draw_manager.h"
#include "windows/draw_shapes.h"

namespace {

// Owns the parsed tree for one scope. Malformed text leaves p null, which cJSON_Delete accepts.
// Pass it by reference if at all: a copy would hold the same pointer and free the tree twice.
struct Json {
  explicit Json(const std::string& s) : p(cJSON_Parse(s.c_str())) {}
  ~Json() { cJSON_Delete(p); }
  cJSON* p;
};

// The printed text is a separate heap buffer, so it is copied into the string before being freed;
// a failed print gives an empty string. The output has no whitespace and keeps the order in which
// keys were added, so the expected strings in the tests fix the key order as well as the values.
std::string Text(const cJSON* p) {
  char* t = cJSON_PrintUnformatted(p);
  std::string s = t ? t : "";
  cJSON_free(t);
  return s;
}

// GetParam adds its keys to an object that the caller creates and deletes. A shape with no
// geometry may add nothing, and the result is then "{}", as for the rectangle given three of its
// four sides.
std::string ParamsOf(const CZQDrawBase& obj) {
  cJSON* out = cJSON_CreateObject();
  obj.GetParam(out);
  std::string s = Text(out);
  cJSON_Delete(out);
  return s;
}

// An object of a type over an area, initialised as the manager does and given its JSON.
std::unique_ptr<CZQDrawBase> Make(int32_t lType, const DRAW_AREA_S& stArea, const std::string& strJson,
                                  int32_t lDrawStyle = 0) {
  // The smart pointer takes over the object from the factory. A type without a class gives null,
  // which goes back to the caller unchanged, so tests assert the result before using it.
  std::unique_ptr<CZQDrawBase> obj(DrawCreateObject(lType));
  if (!obj) return obj;
  obj->SetArea(&stArea);
  obj->Init(1, lDrawStyle);
  // The tree is freed when this function returns, so the object must have copied what it needs by
  // the end of SetParam.
  Json j(strJson);
  obj->SetParam(j.p);
  return obj;
}

// Pixels equal units over this area.
const DRAW_AREA_S kUnitArea{0, 0, 9999, 9999};

// Neighbouring rows differ in one respect to separate similar relations. Reversed end points still
// count as identical; meeting at (4,0) is joined on one line but a shared end point at a right
// angle; an end at (2,0), inside the other segment, is touching. The last row puts the ends
// 0.00001 apart and still expects them to be shared.
TEST(DrawSegments, EightRelations) {
  struct {
    DRAW_FPOINT_S a0, a1, b0, b1;
    SEG_RELATION_E rel;
  } cases[] = {
      {{0, 0}, {0, 0}, {1, 1}, {2, 2}, SEG_ZERO_LENGTH},
      {{0, 0}, {4, 4}, {4, 4}, {0, 0}, SEG_IDENTICAL},
      {{0, 0}, {4, 0}, {4, 0}, {9, 0}, SEG_COLLINEAR_JOINED},
      {{0, 0}, {4, 0}, {2, 0}, {9, 0}, SEG_COLLINEAR_OVERLAP},
      {{0, 0}, {4, 0}, {2, 0}, {2, 5}, SEG_TOUCHING},
      {{0, 0}, {4, 0}, {4, 0}, {4, 5}, SEG_ENDPOINT_SHARED},
      {{0, 0}, {4, 4}, {0, 4}, {4, 0}, SEG_CROSSING},
      {{0, 0}, {4, 0}, {0, 1}, {4, 1}, SEG_APART},
      {{0, 0}, {4, 0}, {5, 0}, {9, 0}, SEG_APART},  // on one line, a gap between
      {{0, 0}, {4, 0}, {4.00001, 0}, {4.00001, 3}, SEG_ENDPOINT_SHARED},  // within the tolerance
  };
  for (const auto& c : cases)
    EXPECT_EQ(DrawClassifySegments(c.a0, c.a1, c.b0, c.b1), c.rel)
        << c.a0.x << "," << c.a0.y << "-" << c.a1.x << "," << c.a1.y << " / " << c.b0.x << "," << c.b0.y << "-"
        << c.b1.x << "," << c.b1.y;
}

// Sends JSON through SetParam and reads it back with GetParam, so a row whose two strings differ
// shows a correction or a refusal. The line arrow's 99999 and -5 come back as 9999 and 0, and
// swapped rectangle sides are put in order. Settings such as Direction, MaxPointNum and OSDType
// are accepted but are not among the keys given back.
TEST(DrawObjects, ParametersInAndOut) {
  struct {
    int32_t type;
    // A vernier given two points gets four: the second pair starts as a copy of the first. Too few
    // points for a line or an angle, or too many for a polygon, discard the whole list instead of
    // shortening it.
    const char* in;
    // Motion cells are packed as one run of bits, highest bit first, without starting a new byte
    // for a new row. 2 rows of 9 are 18 cells, so three bytes come back, and in the third, 192 or
    // 11000000, the top two bits are the last two cells. A grid with 0 rows or of 20 by 20 is
    // refused and gives an empty array.
    const char* out;
  } cases[] = {
      {DRAW_LINE, R"({"Point":[{"PointX":10,"PointY":20},{"PointX":3000,"PointY":4000}]})",
       R"({"Point":[{"PointX":10,"PointY":20},{"PointX":3000,"PointY":4000}]})"},
      {DRAW_LINE, R"({"Point":[{"PointX":10,"PointY":20}]})", R"({"Point":[]})"},  // one point: no line
      {DRAW_LINE_ARROW, R"({"Point":[{"PointX":0,"PointY":0},{"PointX":99999,"PointY":-5}],"Direction":1})",
       R"({"Point":[{"PointX":0,"PointY":0},{"PointX":9999,"PointY":0}]})"},
      {DRAW_VERNIER, R"({"Point":[{"PointX":100,"PointY":100},{"PointX":900,"PointY":100}]})",
       R"({"Point":[{"PointX":100,"PointY":100},{"PointX":900,"PointY":100},{"PointX":100,"PointY":100},{"PointX":900,"PointY":100}]})"},
      {DRAW_RECT, R"({"Left":700,"Top":800,"Right":100,"Bottom":200})",
       R"({"Left":100,"Top":200,"Right":700,"Bottom":800})"},
      {DRAW_RECT, R"({"Left":700,"Top":800,"Right":100})", "{}"},  // all four or none
      {DRAW_RECT_ARROW, R"({"Left":1,"Top":2,"Right":3000,"Bottom":4000,"Direction":3})",
       R"({"Left":1,"Top":2,"Right":3000,"Bottom":4000})"},
      {DRAW_POLYGON, R"({"Point":[{"PointX":0,"PointY":0},{"PointX":900,"PointY":0},{"PointX":900,"PointY":900}]})",
       R"({"Point":[{"PointX":0,"PointY":0},{"PointX":900,"PointY":0},{"PointX":900,"PointY":900}]})"},
      {DRAW_POLYGON,  // seven points against the maximum of six
       R"({"Point":[{"PointX":0,"PointY":0},{"PointX":1,"PointY":0},{"PointX":2,"PointY":0},{"PointX":3,"PointY":0},{"PointX":4,"PointY":0},{"PointX":5,"PointY":0},{"PointX":6,"PointY":0}]})",
       R"({"Point":[]})"},
      {DRAW_POLYGON_ARROW,
       R"({"MaxPointNum":7,"Point":[{"PointX":0,"PointY":0},{"PointX":900,"PointY":0},{"PointX":900,"PointY":900},{"PointX":1,"PointY":1},{"PointX":2,"PointY":2},{"PointX":3,"PointY":3},{"PointX":4,"PointY":4}]})",
       R"({"Point":[{"PointX":0,"PointY":0},{"PointX":900,"PointY":0},{"PointX":900,"PointY":900},{"PointX":1,"PointY":1},{"PointX":2,"PointY":2},{"PointX":3,"PointY":3},{"PointX":4,"PointY":4}]})"},
      {DRAW_CONCENTRIC,
       R"({"LeftIn":300,"TopIn":300,"RightIn":600,"BottomIn":600,"LeftOut":100,"TopOut":100,"RightOut":900,"BottomOut":900})",
       R"({"LeftIn":300,"TopIn":300,"RightIn":600,"BottomIn":600,"LeftOut":100,"TopOut":100,"RightOut":900,"BottomOut":900})"},
      {DRAW_POINT, R"({"Point":[{"PointX":5,"PointY":6},{"PointX":7,"PointY":8}]})",
       R"({"Point":[{"PointX":5,"PointY":6}]})"},
      {DRAW_TITLE, R"({"OSDType":0,"Left":10,"Top":20,"Right":300,"Bottom":400,"Text":"Gate"})",
       R"({"Left":10,"Top":20,"Right":300,"Bottom":400})"},
      {DRAW_TITLE, R"({"OSDType":1,"Left":10,"Top":20,"Text":"Gate"})",
       R"({"Left":10,"Top":20,"Right":50,"Bottom":38})"},  // 40 x 18 pixels
      {DRAW_MOTION, R"({"DiamondHeightNum":2,"DiamondLengthNum":9,"Diamond":[129,255,192]})",
       R"({"Diamond":[129,255,192]})"},
      {DRAW_MOTION, R"({"DiamondHeightNum":2,"DiamondLengthNum":9,"Diamond":[129]})",
       R"({"Diamond":[129,0,0]})"},  // a short array leaves the rest off
      {DRAW_MOTION, R"({"DiamondHeightNum":0,"DiamondLengthNum":9,"Diamond":[255]})", R"({"Diamond":[]})"},
      {DRAW_MOTION, R"({"DiamondHeightNum":20,"DiamondLengthNum":20,"Diamond":[255]})", R"({"Diamond":[]})"},
      {DRAW_ANGLE,
       R"({"Point":[{"PointX":1000,"PointY":0},{"PointX":0,"PointY":0},{"PointX":0,"PointY":1000}],"AngleValue":90})",
       R"({"Point":[{"PointX":1000,"PointY":0},{"PointX":0,"PointY":0},{"PointX":0,"PointY":1000}],"AngleValue":90})"},
      {DRAW_ANGLE, R"({"Point":[{"PointX":1000,"PointY":0},{"PointX":0,"PointY":0}]})",
       R"({"Point":[],"AngleValue":0})"},
      {DRAW_LINE, R"({"Point":[{"PointX":1e300,"PointY":2.5},{"PointX":1,"PointY":1}],"LineWidth":1e12})",
       R"({"Point":[]})"},  // numbers outside 32 bits are no numbers
  };
  for (const auto& c : cases) {
    auto obj = Make(c.type, kUnitArea, c.in);
    // A null object would be dereferenced on the next line, so this check has to end the test
    // instead of just recording a failure.
    ASSERT_TRUE(obj) << c.type;
    EXPECT_EQ(ParamsOf(*obj), c.out) << "type " << c.type << " from " << c.in;
  }
  // Number 9 has no drawing object. The manager test relies on the same gap when it expects the
  // answer 1 for type 9.
  EXPECT_EQ(DrawCreateObject(9), nullptr);
}

// One mouse event. The coordinates are pixels, which the scripts can write as drawing units
// because they run over kUnitArea.
struct Step {
  char op;  // d press, m move, u release, c double click, r right button
  int32_t x, y;
};

// Plays the events in order and returns the answer of the latest release, double click or right
// button; presses and moves leave it alone, and it is 0 if none of those came. A script with
// several releases therefore checks just its last answer. In the crossing polygon row the 0 comes
// from the double click, not from the releases before it.
int32_t Script(CZQDrawBase& obj, const std::vector<Step>& steps) {
  int32_t last = 0;
  for (const Step& s : steps) {
    ZQPOINT pt{s.x, s.y};
    switch (s.op) {
      case 'd': obj.OnLButtonDown(pt); break;
      case 'm': obj.OnMouseMove(pt); break;
      case 'u': last = obj.OnLButtonUp(pt); break;
      case 'c': last = obj.UndoPoint(pt); break;
      case 'r': last = obj.CancelDraw(pt); break;
    }
  }
  return last;
}

// Rows starting from "{}" have no geometry, so the first press begins a drawing; the others start
// from a finished shape and the press picks what is dragged. A press at (502,98) is 2 pixels off
// the line's end at (500,100) and drags that end, while (300,102), near the middle, moves the
// whole line.
TEST(DrawObjects, MouseScriptsShapeTheGeometry) {
  // Dragging its corner (1000,5000) to (6000,3000) would make the edge from (1000,1000) meet the
  // right side x = 5000 at y = 2600, between 1000 and 5000. That is a crossing, so the corner is
  // expected to stay.
  const std::string kSquare = R"({"Point":[{"PointX":1000,"PointY":1000},{"PointX":5000,"PointY":1000},{"PointX":5000,"PointY":5000},{"PointX":1000,"PointY":5000}]})";
  struct {
    const char* name;
    int32_t type;
    // Settings can come with the shape. AngleLimit 60 stops the drag to (1000,100), which would
    // leave about 6 degrees between the arms. The value stays 0 there because the JSON gave none:
    // loading the points does not work it out.
    std::string init;
    std::vector<Step> steps;
    // What Script returns. A 1 does not prove that the geometry changed: the refused 5 pixel line
    // answers 1 with both points on its start. A 0 is expected where the move was too small to
    // begin a line and where the line is locked.
    int32_t answer;
    // For the rectangle with limits, the drag asks for a width of 5000 and a height of 200.
    // MaxWidth 2500 gives Right = 1000 + 2500 = 3500, and MinHeight 1500 gives Bottom = 1000 +
    // 1500 = 2500. The concentric drag spans 4000 by 2000 around (3000,2000); the inner rectangle
    // gets half of each, 2000 to 4000 and 1500 to 2500.
    std::string out;
  } cases[] = {
      {"line drawn", DRAW_LINE, "{}", {{'d', 100, 100}, {'m', 500, 300}, {'u', 500, 300}}, 1,
       R"({"Point":[{"PointX":100,"PointY":100},{"PointX":500,"PointY":300}]})"},
      {"line of 5 pixels is refused", DRAW_LINE, "{}", {{'d', 100, 100}, {'m', 105, 104}, {'u', 105, 104}}, 1,
       R"({"Point":[{"PointX":100,"PointY":100},{"PointX":100,"PointY":100}]})"},
      {"moves under 4 pixels are ignored", DRAW_LINE, "{}", {{'d', 100, 100}, {'m', 103, 103}, {'u', 103, 103}}, 0,
       R"({"Point":[]})"},
      {"line end dragged", DRAW_LINE, R"({"Point":[{"PointX":100,"PointY":100},{"PointX":500,"PointY":100}]})",
       {{'d', 502, 98}, {'m', 600, 700}, {'u', 600, 700}}, 1,
       R"({"Point":[{"PointX":100,"PointY":100},{"PointX":600,"PointY":700}]})"},
      {"line moved keeps its form at the edge", DRAW_LINE,
       R"({"Point":[{"PointX":100,"PointY":100},{"PointX":500,"PointY":100}]})",
       {{'d', 300, 102}, {'m', 200, 102}, {'m', 0, 102}, {'u', 0, 102}}, 1,
       R"({"Point":[{"PointX":0,"PointY":100},{"PointX":400,"PointY":100}]})"},
      {"locked line stays", DRAW_LINE, R"({"Point":[{"PointX":100,"PointY":100},{"PointX":500,"PointY":100}],"LockObj":1})",
       {{'d', 300, 102}, {'m', 900, 900}, {'u', 900, 900}}, 0,
       R"({"Point":[{"PointX":100,"PointY":100},{"PointX":500,"PointY":100}]})"},
      {"rectangle of 4 pixels widened to 6", DRAW_RECT, "{}", {{'d', 100, 100}, {'m', 104, 300}, {'u', 104, 300}}, 1,
       R"({"Left":100,"Top":100,"Right":106,"Bottom":300})"},
      {"rectangle corner with limits", DRAW_RECT,
       R"({"Left":1000,"Top":1000,"Right":3000,"Bottom":3000,"ModifyValue":1,"MaxWidth":2500,"MinHeight":1500})",
       {{'d', 3000, 3000}, {'m', 6000, 1200}, {'u', 6000, 1200}}, 1,
       R"({"Left":1000,"Top":1000,"Right":3500,"Bottom":2500})"},
      {"rectangle moved by its band", DRAW_RECT, R"({"Left":1000,"Top":1000,"Right":3000,"Bottom":3000})",
       {{'d', 2000, 1002}, {'m', 2100, 1102}, {'u', 2100, 1102}}, 1,
       R"({"Left":1100,"Top":1100,"Right":3100,"Bottom":3100})"},
      {"polygon drawn and closed on its first point", DRAW_POLYGON, "{}",
       {{'d', 100, 100}, {'m', 900, 100}, {'u', 900, 100}, {'m', 900, 900}, {'u', 900, 900}, {'m', 100, 900},
        {'u', 100, 900}, {'m', 101, 101}, {'u', 101, 101}},
       1, R"({"Point":[{"PointX":100,"PointY":100},{"PointX":900,"PointY":100},{"PointX":900,"PointY":900},{"PointX":100,"PointY":900}]})"},
      {"polygon edge may not cross", DRAW_POLYGON, "{}",
       // The crossing move leaves the moving point where it was, on the last one.
       {{'d', 100, 100}, {'m', 900, 100}, {'u', 900, 100}, {'m', 900, 900}, {'u', 900, 900}, {'m', 500, 0},
        {'u', 500, 0}, {'c', 500, 0}},
       0, R"({"Point":[{"PointX":100,"PointY":100},{"PointX":900,"PointY":100},{"PointX":900,"PointY":900},{"PointX":900,"PointY":900}]})"},
      {"polygon vertex dragged across an edge stays", DRAW_POLYGON, kSquare,
       {{'d', 1000, 5000}, {'m', 6000, 3000}, {'u', 6000, 3000}}, 1,
       R"({"Point":[{"PointX":1000,"PointY":1000},{"PointX":5000,"PointY":1000},{"PointX":5000,"PointY":5000},{"PointX":1000,"PointY":5000}]})"},
      {"polygon cancelled while drawn", DRAW_POLYGON, "{}",
       {{'d', 100, 100}, {'m', 900, 100}, {'u', 900, 100}, {'r', 0, 0}}, 1, R"({"Point":[]})"},
      {"point placed by a press", DRAW_POINT, "{}", {{'d', 4321, 1234}, {'m', 9000, 9000}, {'u', 9000, 9000}}, 1,
       R"({"Point":[{"PointX":4321,"PointY":1234}]})"},
      {"angle drawn in three points", DRAW_ANGLE, "{}",
       {{'d', 1000, 0}, {'m', 0, 0}, {'u', 0, 0}, {'m', 0, 1000}, {'u', 0, 1000}}, 1,
       R"({"Point":[{"PointX":1000,"PointY":0},{"PointX":0,"PointY":0},{"PointX":0,"PointY":1000}],"AngleValue":90})"},
      {"angle keeps its limit", DRAW_ANGLE,
       R"({"Point":[{"PointX":1000,"PointY":0},{"PointX":0,"PointY":0},{"PointX":0,"PointY":1000}],"AngleLimit":60})",
       {{'d', 0, 1000}, {'m', 1000, 100}, {'u', 1000, 100}}, 1,
       R"({"Point":[{"PointX":1000,"PointY":0},{"PointX":0,"PointY":0},{"PointX":0,"PointY":1000}],"AngleValue":0})"},
      {"straight angle is 180", DRAW_ANGLE,
       R"({"Point":[{"PointX":1000,"PointY":500},{"PointX":500,"PointY":500},{"PointX":500,"PointY":1000}]})",
       {{'d', 500, 1000}, {'m', 0, 500}, {'u', 0, 500}}, 1,
       R"({"Point":[{"PointX":1000,"PointY":500},{"PointX":500,"PointY":500},{"PointX":0,"PointY":500}],"AngleValue":180})"},
      {"angle arm of no length keeps the value", DRAW_ANGLE,
       R"({"Point":[{"PointX":1000,"PointY":500},{"PointX":500,"PointY":500},{"PointX":500,"PointY":1000}],"AngleValue":90})",
       {{'d', 500, 1000}, {'m', 500, 500}, {'u', 500, 500}}, 1,
       R"({"Point":[{"PointX":1000,"PointY":500},{"PointX":500,"PointY":500},{"PointX":500,"PointY":500}],"AngleValue":90})"},
      {"motion cells switched on by a drag", DRAW_MOTION, R"({"DiamondHeightNum":2,"DiamondLengthNum":8})",
       {{'d', 10, 10}, {'m', 2600, 9000}, {'u', 2600, 9000}}, 1, R"({"Diamond":[224,224]})"},
      {"title moves inside the area", DRAW_TITLE, R"({"OSDType":0,"Left":100,"Top":100,"Right":1100,"Bottom":600})",
       {{'d', 500, 300}, {'m', 100, 300}, {'m', -900, -900}, {'u', 0, 0}}, 1,
       R"({"Left":0,"Top":0,"Right":1000,"Bottom":500})"},
      {"concentric drawn around one centre", DRAW_CONCENTRIC, "{}",
       {{'d', 1000, 1000}, {'m', 5000, 3000}, {'u', 5000, 3000}}, 1,
       R"({"LeftIn":2000,"TopIn":1500,"RightIn":4000,"BottomIn":2500,"LeftOut":1000,"TopOut":1000,"RightOut":5000,"BottomOut":3000})"},
  };
  for (const auto& c : cases) {
    // A new object for each row, so no drag state or selection carries over from the row before.
    auto obj = Make(c.type, kUnitArea, c.init);
    ASSERT_TRUE(obj) << c.name;
    // The script must run before the parameters are read, since it is what changes them. In the
    // motion row, 8 columns are about 1250 units wide, so a drag from x 10 to 2600 reaches columns
    // 0 to 2 in both rows: 11100000 is 224, twice.
    EXPECT_EQ(Script(*obj, c.steps), c.answer) << c.name;
    EXPECT_EQ(ParamsOf(*obj), c.out) << c.name;
  }
}

TEST(DrawObjects, PolygonMaximumAndLock) {
  auto poly = Make(DRAW_POLYGON, kUnitArea, R"({"MaxPointNum":20})");
  // A request for 20 points is cut to 6. The cast is valid because the object was made as
  // DRAW_POLYGON; MaxPoints is not reached through the base class here.
  EXPECT_EQ(static_cast<CZQPolygon&>(*poly).MaxPoints(), 6);
  auto rect = Make(DRAW_RECT, kUnitArea, R"({"Left":1000,"Top":1000,"Right":3000,"Bottom":3000,"LockObj":1})");
  Script(*rect, {{'d', 1000, 1000}, {'m', 100, 100}, {'u', 100, 100}});
  // Read after a full press, move and release on a corner, to show that the drag did not take the
  // object out of its locked state.
  EXPECT_EQ(rect->GetState(), int32_t(DRAW_STATE_LOCKED));
}

// Draws one object on a 400 x 300 picture and reads pixels back.
class Picture {
 public:
  // The device context draws straight into this buffer, four bytes a pixel with no padding between
  // rows. It starts zeroed, so a pixel that reads 0 was either not drawn on or drawn in colour 0.
  Picture() : m_vecPx(size_t(kW * kH * 4), 0), m_hDc(ZQDC_CreateForImage(m_vecPx.data(), kW, kH, kW * 4)) {}
  // Runs before the members are destroyed, so the context goes while the buffer it points to still
  // exists.
  ~Picture() { ZQDC_Destroy(m_hDc); }
  // The handle is good until the next call of At, which destroys it and makes another. Fetch it
  // again for further drawing instead of keeping it.
  ZQHDC Dc() { return m_hDc; }
  // Returns the colour in the form the JSON uses, with the stored bytes 0 and 2 swapped and the
  // fourth left out. LineColor 255 reads back as 0x0000FF and 65280 as 0x00FF00.
  uint32_t At(int32_t x, int32_t y) {
    ZQDC_Destroy(m_hDc);  // finishes the drawing
    // The new context uses the same memory, so what was drawn stays and more can be drawn or read
    // afterwards.
    m_hDc = ZQDC_CreateForImage(m_vecPx.data(), kW, kH, kW * 4);
    // Pixel (100,150) is number 150 * 400 + 100 = 60100, at byte 240400. The position is not
    // checked, so x must be within 0 to 399 and y within 0 to 299.
    const uint8_t* p = &m_vecPx[size_t(y * kW + x) * 4];
    return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
  }
  // The drawing tests use an area of this same size at the origin, so converted points are picture
  // pixels without any offset.
  static constexpr int32_t kW = 400, kH = 300;

 private:
  // Must stay declared before m_hDc: members are built in declaration order, and the context is
  // created from this vector's data.
  std::vector<uint8_t> m_vecPx;
  ZQHDC m_hDc;
};

// Samples pixels on and beside each shape after the units are scaled to the area. The type 1 title
// begins at (200,150) and is 40 by 18 pixels, so (220,160) lies inside it and (250,160) beyond its
// right side. The vernier's ticks stand at x = 80 and 320, from 2000 and 8000 units, and are
// probed 15 pixels above and below the line at y = 150.
TEST(DrawObjects, DrawnInTheirColoursAtTheConvertedPoints) {
  const DRAW_AREA_S area{0, 0, 400, 300};
  struct {
    const char* name;
    int32_t type;
    // Colours left out of the JSON are tested too: the filled rectangle names no LineColor and its
    // edge is expected as 0xFF0000, while the motion cell is expected as 0x0000FF. Diamond 128 is
    // 10000000, so just the left of the two 200 pixel cells is on.
    const char* json;
    // Pairs of a pixel and its colour. A 0 means nothing may be drawn there, which catches an
    // unwanted fill or a mark in the wrong place.
    std::vector<std::pair<ZQPOINT, uint32_t>> samples;
  } cases[] = {
      // 2500 units are 100 and 75 pixels, 7500 units 300 and 225.
      {"rectangle outline", DRAW_RECT, R"({"Left":2500,"Top":2500,"Right":7500,"Bottom":7500,"LineColor":255})",
       {{{100, 150}, 0x0000FF}, {{200, 75}, 0x0000FF}, {{200, 150}, 0}}},
      {"filled rectangle", DRAW_RECT,
       R"({"Left":2500,"Top":2500,"Right":7500,"Bottom":7500,"Fill":1,"FillColor":65280})",
       {{{200, 150}, 0x00FF00}, {{100, 150}, 0xFF0000}}},
      {"line", DRAW_LINE, R"({"Point":[{"PointX":0,"PointY":5000},{"PointX":9999,"PointY":5000}],"LineColor":16776960})",
       {{{50, 150}, 0xFFFF00}, {{50, 100}, 0}}},
      {"motion cell", DRAW_MOTION, R"({"DiamondHeightNum":1,"DiamondLengthNum":2,"Diamond":[128]})",
       {{{0, 150}, 0x0000FF}, {{100, 0}, 0x0000FF}, {{300, 0}, 0}}},
      {"line arrow's direction across its middle", DRAW_LINE_ARROW,
       R"({"Point":[{"PointX":0,"PointY":5000},{"PointX":9999,"PointY":5000}],"Direction":1,"LineColor":16776960})",
       {{{200, 140}, 0xFFFF00}, {{200, 160}, 0xFFFF00}, {{200, 100}, 0}}},
      {"rectangle arrow over its top edge", DRAW_RECT_ARROW,
       R"({"Left":2500,"Top":5000,"Right":7500,"Bottom":9000,"Direction":3,"LineColor":255})",
       {{{200, 135}, 0x0000FF}, {{200, 100}, 0}}},
      {"polygon outline, not filled", DRAW_POLYGON,
       R"({"Point":[{"PointX":0,"PointY":0},{"PointX":9999,"PointY":0},{"PointX":0,"PointY":9999}],"LineColor":255})",
       {{{200, 0}, 0x0000FF}, {{0, 150}, 0x0000FF}, {{50, 50}, 0}}},
      {"concentric pens", DRAW_CONCENTRIC,
       R"({"LeftIn":3000,"TopIn":3000,"RightIn":6000,"BottomIn":6000,"LeftOut":1000,"TopOut":1000,"RightOut":9000,"BottomOut":9000,"LineColorIn":65280,"LineColorOut":255})",
       {{{120, 150}, 0x00FF00}, {{40, 150}, 0x0000FF}, {{200, 150}, 0}}},
      {"point", DRAW_POINT, R"({"Point":[{"PointX":5000,"PointY":5000}],"LineColor":16711680})",
       {{{200, 150}, 0xFF0000}, {{210, 150}, 0}}},
      {"title box of type 1", DRAW_TITLE, R"({"OSDType":1,"Left":5000,"Top":5000,"FillColor":65280})",
       {{{220, 160}, 0x00FF00}, {{250, 160}, 0}}},
      {"vernier tick", DRAW_VERNIER,
       R"({"Point":[{"PointX":0,"PointY":5000},{"PointX":9999,"PointY":5000},{"PointX":2000,"PointY":5000},{"PointX":8000,"PointY":5000}],"VernierColor":65280})",
       {{{80, 135}, 0x00FF00}, {{320, 165}, 0x00FF00}, {{150, 135}, 0}}},
      {"angle arms", DRAW_ANGLE,
       R"({"Point":[{"PointX":5000,"PointY":0},{"PointX":5000,"PointY":5000},{"PointX":9999,"PointY":5000}],"LineColor":255})",
       {{{200, 75}, 0x0000FF}, {{300, 150}, 0x0000FF}, {{300, 75}, 0}}},
  };
  for (const auto& c : cases) {
    auto obj = Make(c.type, area, c.json);
    // Each row needs an empty picture, or the shapes of earlier rows would spoil the samples that
    // expect 0.
    Picture pic;
    obj->Draw(pic.Dc());
    for (const auto& s : c.samples)
      EXPECT_EQ(pic.At(s.first.x, s.first.y), s.second) << c.name << " at " << s.first.x << "," << s.first.y;
  }
}

TEST(DrawObjects, MotionCellsLightUpAtTheThreshold) {
  const DRAW_AREA_S area{0, 0, 400, 300};
  // 240 is 11110000, so all four cells are switched on and the motion values alone decide which
  // light up. The cells are 100 pixels wide, and the samples at x = 50, 150, 250 and 350 are their
  // middles.
  auto grid = Make(DRAW_MOTION, area, R"({"DiamondHeightNum":1,"DiamondLengthNum":4,"Diamond":[240],"MotionFill":65280})");
  // Four values of head, then one byte per cell: 0, below, at and above the threshold.
  std::vector<uint8_t> motion = {0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11};
  // With 12 bytes for 4 cells, the head takes the first 8 and cell i is byte 8 + i, giving 0, 9,
  // 10 and 11. Against the threshold 10, the third cell lights because an equal value counts.
  grid->SetMotion(motion.data(), motion.size(), 10);
  Picture pic;
  grid->Draw(pic.Dc());
  EXPECT_EQ(pic.At(50, 150), 0u);
  EXPECT_EQ(pic.At(150, 150), 0u);
  EXPECT_EQ(pic.At(250, 150), 0x00FF00u);
  EXPECT_EQ(pic.At(350, 150), 0x00FF00u);
  // Data shorter than the grid is never read past its end.
  grid->SetMotion(motion.data(), 10, 10);
  // Ten bytes cover the head and two cells, so the third cell's byte 10 lies outside and it must
  // go dark although it was lit before. A new picture is needed because the first still holds its
  // lit pixels.
  Picture pic2;
  grid->Draw(pic2.Dc());
  EXPECT_EQ(pic2.At(250, 150), 0u);
}

TEST(DrawTitle, DatesAndTimesAtAFixedClock) {
  // Zeroed first, so the fields not set below have a known value. Years count from 1900 and months
  // from 0, hence month 2 for March. The weekday is set by hand and must agree with the day, since
  // nothing here works it out.
  std::tm t{};
  t.tm_year = 2026 - 1900, t.tm_mon = 2, t.tm_mday = 7, t.tm_wday = 6;  // Saturday 7 March 2026
  t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
  // Padding differs between formats: 15 writes month and day without leading zeros, 24 fills a
  // single-digit day with a space. The trailing space belongs to the result and lets a time follow
  // directly. Format 25 is unknown and gives an empty text.
  struct {
    int32_t format;
    const char* text;
  } dates[] = {{0, "2026-03-07 "},  {1, "03-07-2026 "},  {2, "07-03-2026 "},       {5, "2026年03月07日 "},
               {7, "2026年03月07日 星期六 "},             {9, "07/03/2026 "},       {10, "03/07/2026 "},
               {11, "07 March, 2026 "},                 {13, "Saturday, 07 March, 2026 "}, {15, "3/7/2026 "},
               {18, "2026/03/07 "},  {23, "2026, March 07 "}, {24, "Saturday, 2026, March  7 "}, {25, ""}};
  for (const auto& d : dates) EXPECT_EQ(DrawTitleDate(d.format, t), d.text) << d.format;
  // The hours test the change to a 12 hour clock: 0 and 12 both show as 12, with AM and PM, and 21
  // shows as 09. Format 1 keeps 24 hours. The marker's wording and its place before or after the
  // time depend on the format.
  struct {
    int32_t hour, format;
    const char* text;
  } times[] = {{9, 1, "09:05:03"},        {21, 1, "21:05:03"},     {21, 0, "09:05:03 PM"},  {0, 0, "12:05:03 AM"},
               {12, 0, "12:05:03 PM"},    {12, 3, "12:05:03 p.m"}, {0, 5, "AM 12:05:03"},   {13, 6, "下午 01:05:03"},
               {9, 6, "上午 09:05:03"},   {9, 7, ""}};
  for (const auto& c : times) {
    // Just the hour changes from row to row; minutes and seconds keep the 5 and 3 set above.
    t.tm_hour = c.hour;
    EXPECT_EQ(DrawTitleTime(c.format, t), c.text) << c.hour << " " << c.format;
  }
}

// Gives the same instant on every call, so the title's text does not depend on when the test runs.
plat::WallTime FixedWall() { return plat::WallTime{1772874303, 0}; }  // 2026-03-07 09:05:03 UTC

TEST(DrawTitle, ClockTitleFromTheWallClock) {
  // The expected hour is in UTC. Without this, and the tzset that makes the C library read it, a
  // conversion to local time would follow the zone of the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  plat::ClockSource clock{nullptr, &FixedWall};
  plat::SetClockSource(&clock);
  // Two spellings of one choice, date format 0 and time format 1, with and without a comma. The
  // expected text is those two formats from the test above joined together.
  for (const char* text : {"01", "0,1"}) {
    auto title = Make(DRAW_TITLE, kUnitArea, std::string(R"({"OSDType":3,"Left":10,"Top":10,"Text":")") + text + "\"}");
    EXPECT_EQ(static_cast<CZQTitle&>(*title).ShownText(), "2026-03-07 09:05:03") << text;
  }
  // Takes the fixed clock away again before the local variable it points to goes out of scope.
  plat::SetClockSource(nullptr);
}

// ---------------------------------------------------------------- the manager

class DrawManagerTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so every test starts with an empty
  // manager. Over this area pixels equal units.
  CZQDrawManager m_oMgr{0, 0, 9999, 9999};
  // Mind the argument order: CtrlDrawObj and Object take the type first, while GetDrawObjParam and
  // DelDrawObj take the number first. Both are plain integers here, so a swap would compile.
  int32_t Ctrl(int32_t type, int32_t num, const std::string& json) {
    Json j(json);
    return m_oMgr.CtrlDrawObj(type, num, j.p);
  }
  // Puts the return code before the JSON, which separates two empty answers: "0 {}" is an object
  // that exists without geometry, "2 {}" is a request that was refused.
  std::string Params(int32_t type, int32_t num) {
    cJSON* out = cJSON_CreateObject();
    int32_t rc = m_oMgr.GetDrawObjParam(num, type, out);
    std::string s = std::to_string(rc) + " " + Text(out);
    cJSON_Delete(out);
    return s;
  }
};

TEST_F(DrawManagerTest, RefusesBadArgumentsAndKeepsTheLimit) {
  // The third argument is the limit on object numbers. 300 is cut to 256, so 255 is the highest
  // number accepted and 256 is refused.
  m_oMgr.SetDrawParam(1, 1, 300, 0, 0);
  EXPECT_EQ(Ctrl(DRAW_LINE, 256, "{}"), 2);
  EXPECT_EQ(Ctrl(DRAW_LINE, 255, "{}"), 0);
  EXPECT_EQ(Ctrl(DRAW_LINE, -1, "{}"), 2);
  EXPECT_EQ(Ctrl(13, 0, "{}"), 2);
  EXPECT_EQ(m_oMgr.CtrlDrawObj(DRAW_LINE, 0, nullptr), 2);
  // Type 9 lies within the accepted range but has no object behind it, so it gets 1, unlike 13,
  // which is refused as a bad argument with 2.
  EXPECT_EQ(Ctrl(9, 0, "{}"), 1);
  m_oMgr.SetDrawParam(1, 1, -5, 0, 0);
  EXPECT_EQ(Ctrl(DRAW_LINE, 0, "{}"), 2) << "a negative limit allows no object";
  m_oMgr.SetDrawParam(1, 1, 8, 0, 0);
  // A limit of 8 allows the numbers 0 to 7, so 8 is already outside.
  EXPECT_EQ(m_oMgr.DelDrawObj(8, DRAW_LINE), 2);
  EXPECT_EQ(m_oMgr.DelDrawObj(3, DRAW_LINE), 2) << "never created";
  EXPECT_EQ(Params(DRAW_RECT, 0), "2 {}");
}

TEST_F(DrawManagerTest, LastOverlappingObjectWinsThePress) {
  m_oMgr.SetDrawParam(1, 1, 256, 0, 0);
  ASSERT_EQ(Ctrl(DRAW_RECT, 0, R"({"Left":1000,"Top":1000,"Right":5000,"Bottom":5000,"ShowObj":1})"), 0);
  ASSERT_EQ(Ctrl(DRAW_POLYGON, 0,
                 R"({"ShowObj":1,"Point":[{"PointX":900,"PointY":3000},{"PointX":3000,"PointY":3000},{"PointX":3000,"PointY":6000}]})"),
            0);
  // The rectangle's left edge is x = 1000 and the polygon's first edge runs along y = 3000 from
  // 900 to 3000, so the press hits both. The polygon, created second, must take it, and the
  // rectangle must not be selected with it.
  m_oMgr.OnLButtonDown(ZQPOINT{1000, 3000});  // on the rectangle's edge and the polygon's
  EXPECT_TRUE(m_oMgr.TakeSelectionChanged());
  EXPECT_EQ(m_oMgr.CurType(), DRAW_POLYGON);
  EXPECT_TRUE(m_oMgr.Object(DRAW_POLYGON, 0)->IsSelected());
  EXPECT_FALSE(m_oMgr.Object(DRAW_RECT, 0)->IsSelected());
  m_oMgr.OnLButtonUp(ZQPOINT{1000, 3000});
}

TEST_F(DrawManagerTest, DeletingTheSelectedObjectLeavesNoSelection) {
  m_oMgr.SetDrawParam(1, 1, 256, 0, 0);
  // SelObj selects the object through its parameters, without a mouse press.
  ASSERT_EQ(Ctrl(DRAW_RECT, 4, R"({"Left":1000,"Top":1000,"Right":5000,"Bottom":5000,"ShowObj":1,"SelObj":1})"), 0);
  EXPECT_EQ(m_oMgr.CurNum(), 4);
  EXPECT_EQ(Params(DRAW_RECT, 4), R"(0 {"Left":1000,"Top":1000,"Right":5000,"Bottom":5000})");
  EXPECT_EQ(m_oMgr.DelDrawObj(4, DRAW_RECT), 0);
  // Deleting empties the object but keeps it in its place: it can still be reached here, and its
  // parameters answer "0 {}" where a number that was never created answers 2.
  EXPECT_FALSE(m_oMgr.Object(DRAW_RECT, 4)->IsSelected());
  EXPECT_EQ(Params(DRAW_RECT, 4), "0 {}");
  // The deleted rectangle's corner was at this point; a cursor of 0 shows that it is no longer
  // hit.
  EXPECT_EQ(m_oMgr.ObjCursor(ZQPOINT{1000, 1000}), 0u);
  // Drawing switched off empties every object.
  ASSERT_EQ(Ctrl(DRAW_LINE, 0, R"({"ShowObj":1,"Point":[{"PointX":1,"PointY":1},{"PointX":900,"PointY":900}]})"), 0);
  // The second argument switches drawing off. The line was not deleted by name, yet it must come
  // back empty.
  m_oMgr.SetDrawParam(1, 0, 256, 0, 0);
  EXPECT_EQ(Params(DRAW_LINE, 0), "0 {}");
}

TEST_F(DrawManagerTest, DrawStyleOneStartsThePreparedObject) {
  // The last argument is the draw style. With style 1 a press on a free spot starts the object
  // that was created without geometry.
  m_oMgr.SetDrawParam(1, 1, 256, 0, 1);
  ASSERT_EQ(Ctrl(DRAW_RECT, 0, R"({"Left":10,"Top":10,"Right":900,"Bottom":900,"ShowObj":1})"), 0);  // finished
  ASSERT_EQ(Ctrl(DRAW_RECT, 1, "{}"), 0);  // prepared, not finished
  // Lies outside rectangle 0, which is finished, so the press has to pass it over and begin number
  // 1.
  m_oMgr.OnLButtonDown(ZQPOINT{3000, 3000});
  EXPECT_EQ(m_oMgr.CurNum(), 1);
  m_oMgr.OnMouseMove(ZQPOINT{6000, 5000});
  // The release finishes the drawing, and the press and release points become opposite corners of
  // the rectangle.
  EXPECT_EQ(m_oMgr.OnLButtonUp(ZQPOINT{6000, 5000}), 1);
  EXPECT_EQ(Params(DRAW_RECT, 1), R"(0 {"Left":3000,"Top":3000,"Right":6000,"Bottom":5000})");
  // The release inside it kept it selected: style 1 reports finished objects.
  EXPECT_TRUE(m_oMgr.Object(DRAW_RECT, 1)->IsSelected());
  // A press and release outside drop the selection.
  m_oMgr.OnLButtonDown(ZQPOINT{9000, 9000});
  // By now both rectangles are finished, so a press at a free spot has nothing left to start and
  // just clears the selection.
  m_oMgr.OnLButtonUp(ZQPOINT{9000, 9000});
  EXPECT_FALSE(m_oMgr.Object(DRAW_RECT, 1)->IsSelected());
}

TEST_F(DrawManagerTest, LinkedObjectReportsItsFirstMove) {
  m_oMgr.SetDrawParam(1, 1, 256, 0, 0);
  ASSERT_EQ(Ctrl(DRAW_POINT, 0, R"({"ShowObj":1,"ButtonLink":1,"Point":[{"PointX":500,"PointY":500}]})"), 0);
  // This first press lands on the point and selects it. The second is 200 pixels away in both
  // directions and would miss it, but still takes hold because the point is already selected.
  m_oMgr.OnLButtonDown(ZQPOINT{500, 500});
  m_oMgr.OnLButtonDown(ZQPOINT{700, 700});  // the point is selected: a press moves it
  m_oMgr.OnMouseMove(ZQPOINT{710, 710});
  // Has to be read before the release, which clears it again, as the last check shows.
  EXPECT_TRUE(m_oMgr.Moved());
  EXPECT_EQ(m_oMgr.OnLButtonUp(ZQPOINT{710, 710}), 1);
  EXPECT_FALSE(m_oMgr.Moved());
}

}  // namespace
