// The pane's mouse and keys on the off-screen window system with injected input and a virtual
// clock: mouse PTZ directions and rates, the digital zoom's window, 3D positioning, wheel, keys
// and double click as page events.
#include <gtest/gtest.h>

#include <atomic>

#include "corvex_fixture.h"
#include "platform/clock.h"
#include "platform/winsys_offscreen.h"
#include "windows/digital_zoom.h"
#include "windows/static_unit.h"

using corvex_test::SameRect;

namespace {

ZQRECT R(int32_t l, int32_t t, int32_t r, int32_t b) { return ZQRECT{l, t, r, b}; }
// The tests compare rectangles through this text, so a failed check prints all four edges at once.
std::string Str(const ZQRECT& rc) {
  return std::to_string(rc.left) + "," + std::to_string(rc.top) + "," + std::to_string(rc.right) + "," +
         std::to_string(rc.bottom);
}

// Direction 7 hangs on bit 6: the table clears it and the same point 10, 10 then gives direction 5
// at rate 1. Bits 0 and 9 are left out here, while the pane tests below pass 0x3FF, which sets
// them too.
constexpr uint32_t kAllDirections = 0x1FE;  // bits 1 to 8

// Directions are laid out like a numeric keypad, 7 at the top left and 3 at the bottom right, with
// 5 meaning no movement. The outer cells take a quarter of the picture and the middle ones half,
// so a 400 x 300 picture is divided at x 100 and 300 and at y 75 and 225. The rate grows from 1 at
// a cell's inner border to 9 at the picture's edge. A corner cell counts both axes: 120, 5 in the
// 300 x 300 picture is near the inner border in x but near the edge in y, and gets 5.
TEST(PtzDirection, GridCellsBitsAndScales) {
  struct {
    int32_t scale, vw, vh;  // the picture inside a 400 x 300 client
    uint32_t bits;
    int32_t x, y, direction, rate;
  } cases[] = {
      {0, 0, 0, kAllDirections, 10, 10, 7, 8},       // top-left cell, near its outer corner
      {0, 0, 0, kAllDirections & ~(1u << 6), 10, 10, 5, 1},  // its bit clear
      {0, 0, 0, kAllDirections, 99, 74, 7, 1},       // at the inner corner
      {0, 0, 0, kAllDirections, 150, 0, 8, 9},       // top edge: fastest at the outside
      {0, 0, 0, kAllDirections, 150, 74, 8, 1},
      {0, 0, 0, kAllDirections, 399, 5, 9, 9},
      {0, 0, 0, kAllDirections, 0, 150, 4, 9},
      {0, 0, 0, kAllDirections, 399, 150, 6, 9},
      {0, 0, 0, kAllDirections, 300, 150, 6, 1},
      {0, 0, 0, kAllDirections, 5, 295, 1, 9},
      {0, 0, 0, kAllDirections, 200, 299, 2, 9},
      {0, 0, 0, kAllDirections, 200, 225, 2, 1},
      {0, 0, 0, kAllDirections, 399, 299, 3, 9},
      {0, 0, 0, kAllDirections, 200, 150, 5, 1},     // the middle cells
      {0, 0, 0, 0, 399, 299, 5, 1},
      {1, 200, 200, kAllDirections, 55, 5, 7, 9},    // picture 300 x 300 from x 50
      {1, 200, 200, kAllDirections, 349, 5, 9, 9},
      {1, 200, 200, kAllDirections, 140, 5, 8, 9},   // second column starts at 125
      {1, 200, 200, kAllDirections, 120, 5, 7, 5},
      {2, 200, 100, kAllDirections, 105, 105, 7, 8}, // picture 200 x 100 at 100, 100
      {2, 200, 100, kAllDirections, 150, 150, 5, 1},
      {2, 200, 100, kAllDirections, 299, 199, 3, 9},
  };
  for (const auto& c : cases) {
    // The grid lies on the picture, not on the client. Scale 0 fills the client, 1 keeps the
    // aspect (200 x 200 becomes 300 x 300 with 50 pixels free on either side) and 2 centres the
    // picture at its own size.
    ZQRECT picture = UnitPictureRect(400, 300, c.scale, c.vw, c.vh);
    int32_t rate = 0;
    int32_t direction = UnitPtzDirection(picture, c.bits, c.x, c.y, rate);
    EXPECT_EQ(direction, c.direction) << "scale " << c.scale << " at " << c.x << "," << c.y;
    EXPECT_EQ(rate, c.rate) << "scale " << c.scale << " at " << c.x << "," << c.y;
  }
  int32_t rate = 0;
  // The width of 3 is not zero, but a quarter of it is 0 in whole numbers, so this picture has no
  // room for outer cells in either axis. The answer must still be the neutral direction.
  EXPECT_EQ(UnitPtzDirection(R(0, 0, 3, 0), kAllDirections, 1, 1, rate), 5) << "a picture of no size";
}

// The result packs y into the high 16 bits and x into the low 16, both in ten-thousandths of the
// client. For 100, 225 in 400 x 300 that is 100 * 10000 / 400 = 2500 (0x09C4) and 225 * 10000 /
// 300 = 7500 (0x1D4C). With clamping, 400, 300 would reach 10000 and is held at 9999 (0x270F). A
// client without width or height is refused.
TEST(FisheyePoint, ClientPointsIn10000thsWithMovesClamped) {
  struct {
    ZQRECT client;
    int32_t x, y;
    bool clamp, ok;
    uint32_t point;
  } cases[] = {
      {{0, 0, 400, 300}, 200, 150, false, true, 0x13881388},  // the centre: 5000, 5000
      {{0, 0, 400, 300}, 0, 0, false, true, 0},
      {{0, 0, 400, 300}, 0, 0, true, true, 0x00010001},       // moves stay inside 1..9999
      {{0, 0, 400, 300}, 400, 300, true, true, 0x270F270F},
      {{0, 0, 400, 300}, 100, 225, false, true, 0x1D4C09C4},  // x 2500 low, y 7500 high
      {{0, 0, 0, 300}, 10, 10, false, false, 0},              // a pane of no width
      {{0, 0, 400, 0}, 10, 10, true, false, 0},
  };
  for (const auto& c : cases) {
    uint32_t point = 0;
    EXPECT_EQ(UnitFisheyePoint(c.client, c.x, c.y, c.clamp, point), c.ok) << c.x << "," << c.y;
    // For a refused point the return value alone is checked; what is left in the output is not
    // part of the expectation.
    if (c.ok) {
      EXPECT_EQ(point, c.point) << std::hex << c.x << "," << c.y;
    }
  }
}

// One zoom action in client pixels.
struct Step {
  char cOp;  // d press, m move, u release, w wheel (x is the delta), r right click
  // A point for 'd' and 'm'. The loop passes no coordinates for 'u' and 'r', which is why the
  // table gives them zeros.
  int32_t x, y;
};

// Windows are in ten-thousandths of the picture: a drag from 10, 10 to 15, 14 in 400 x 300 gives
// 250, 333, 375, 466. Panning scales with the zoom: 100 of 400 pixels across a window 5000 wide
// shift it by 100 * 5000 / 400 = 1250, against the drag. In the 40000-wide pane both ends of the
// drag fall on 5000, so the width would be 0 and becomes 3. State 1 is the whole picture, 2 is
// zoomed, and 3 is what a press and move without a release leave behind.
TEST(DigitalZoom, SequencesGiveWindowsAndStates) {
  struct {
    const char* name;
    int32_t scale, vw, vh, cw, ch;
    std::vector<Step> steps;
    ZQRECT window;
    int32_t state;
  } cases[] = {
      {"4 x 4 is a click", 0, 0, 0, 400, 300, {{'d', 10, 10}, {'m', 14, 14}, {'u', 0, 0}}, R(0, 0, 10000, 10000), 1},
      {"5 x 4 zooms", 0, 0, 0, 400, 300, {{'d', 10, 10}, {'m', 15, 14}, {'u', 0, 0}}, R(250, 333, 375, 466), 2},
      {"dragged up and left", 0, 0, 0, 400, 300, {{'d', 300, 225}, {'m', 100, 75}, {'u', 0, 0}},
       R(2500, 2500, 7500, 7500), 2},
      {"out from the middle half", 0, 0, 0, 400, 300,
       {{'d', 100, 75}, {'m', 300, 225}, {'u', 0, 0}, {'w', -120, 0}}, R(0, 0, 10000, 10000), 1},
      {"in from the whole picture", 0, 0, 0, 400, 300, {{'w', 120, 0}}, R(2500, 2500, 8125, 8125), 2},
      {"in then out", 0, 0, 0, 400, 300, {{'w', 120, 0}, {'w', -120, 0}}, R(0, 0, 10000, 10000), 1},
      {"right click unzooms", 0, 0, 0, 400, 300, {{'d', 100, 75}, {'m', 300, 225}, {'u', 0, 0}, {'r', 0, 0}},
       R(0, 0, 10000, 10000), 1},
      {"pan right", 0, 0, 0, 400, 300,
       {{'d', 100, 75}, {'m', 300, 225}, {'u', 0, 0}, {'d', 200, 150}, {'m', 300, 150}, {'u', 0, 0}},
       R(1250, 2500, 6250, 7500), 2},
      {"pan stops at the edge and keeps the size", 0, 0, 0, 400, 300,
       {{'d', 100, 75}, {'m', 300, 225}, {'u', 0, 0}, {'d', 0, 0}, {'m', 399, 299}, {'u', 0, 0}},
       R(0, 0, 5000, 5000), 2},
      {"kept aspect: picture-relative", 1, 200, 200, 400, 300, {{'d', 50, 0}, {'m', 200, 150}, {'u', 0, 0}},
       R(0, 0, 5000, 5000), 2},
      {"picture size centred", 2, 200, 100, 400, 300, {{'d', 100, 100}, {'m', 200, 150}, {'u', 0, 0}},
       R(0, 0, 5000, 5000), 2},
      {"no picture size yet", 1, 0, 0, 400, 300, {{'d', 0, 0}, {'m', 200, 150}, {'u', 0, 0}},
       R(0, 0, 5000, 5000), 2},
      {"a pane of no size", 1, 0, 0, 0, 0, {{'d', 0, 0}, {'m', 20, 20}, {'u', 0, 0}, {'d', 0, 0}, {'m', 9, 9}},
       R(0, 0, 10000, 10000), 3},
      {"a narrow window is widened to 3", 0, 0, 0, 40000, 300, {{'d', 20000, 0}, {'m', 20001, 17}, {'u', 0, 0}},
       R(5000, 0, 5003, 566), 2},
  };
  for (const auto& c : cases) {
    // A new object for each case, so no window or drag carries over from the case before.
    CDigitalZoom zoom;
    zoom.SetScale(c.scale);
    zoom.SetVideoSize(uint32_t(c.vw), uint32_t(c.vh));
    zoom.SetClientSize(c.cw, c.ch);
    zoom.SetState(ZOOM_NONE);
    zoom.Reset();
    uint32_t rect[4];
    for (const Step& s : c.steps) {
      bool apply = false;
      switch (s.cOp) {
        case 'd': zoom.OnLButtonDown(s.x, s.y); break;
        case 'm': apply = zoom.OnMouseMove(s.x, s.y); break;
        case 'u': apply = zoom.OnLButtonUp(); break;
        case 'w': apply = zoom.OnMouseWheel(s.x); break;
        case 'r': apply = zoom.Unzoom(); break;
      }
      // The handlers return whether there is a new window to apply; a press has no result, so it
      // leaves the flag false. The array handed over is not compared, since the checks read the
      // window and state from the object itself.
      if (apply) zoom.Apply(rect);
    }
    EXPECT_EQ(Str(zoom.Window()), Str(c.window)) << c.name;
    EXPECT_EQ(zoom.State(), c.state) << c.name;
  }
}

// Time moves only when a test adds to this. SetUp does not put it back to 1000, so tests must rely
// on differences and not on absolute values. It is atomic because the UI thread may read it while
// the test thread changes it.
std::atomic<uint64_t> g_ullNow{1000};
uint64_t FakeMono() { return g_ullNow.load(); }

class PaneInputTest : public corvex_test::WindowSuite {
 protected:
  void SetUp() override {
    WindowSuite::SetUp();
    plat::ClockSource clock{&FakeMono, nullptr};
    // Installed before the dialog is made, so the pane never sees real time that could later be
    // compared with the virtual clock.
    plat::SetClockSource(&clock);
    m_pDlg = corvex_test::NewDlg(m_oSink, kUuid);
    // One pane of 400 x 300 client pixels, 100, 50 into the browser window.
    ASSERT_EQ(corvex_test::CreateWindowAndPanes(*m_pDlg, 1, ZQRECT{100, 50, 402, 302}), 0);
    int32_t local = 0;
    ASSERT_EQ(m_pDlg->AllocResource(0, 0, local), 0);
    m_pUnit = m_pDlg->Unit(0);
    ASSERT_TRUE(m_pUnit);
    // Drops whatever the set-up posted, so the tests can count events from zero.
    m_oSink.Clear();
  }
  void TearDown() override {
    // The test's own reference to the pane goes before its dialog is destroyed. The real clock
    // comes back last, before the base class cleans up, so that no later suite inherits the frozen
    // time.
    m_pUnit.reset();
    m_pDlg->Destroy();
    m_pDlg.reset();
    plat::SetClockSource(nullptr);
    WindowSuite::TearDown();
  }
  // Injects a message at a client point and waits until the UI thread handled it.
  void Mouse(uint32_t msg, int32_t x, int32_t y, int32_t delta = 0) {
    // A failed ASSERT leaves just this helper, not the calling test, which goes on with its next
    // line.
    ASSERT_TRUE(plat::OffscreenInjectMouse(m_pUnit->Wnd(), msg, x, y, 0, delta));
    plat::WsRunOnUi([] {});
  }
  void Key(uint32_t msg, uint32_t vk) {
    ASSERT_TRUE(plat::OffscreenInjectKey(m_pUnit->Wnd(), msg, vk));
    plat::WsRunOnUi([] {});
  }
  // Returns copies in the order of arrival, so the result stays valid when the sink is cleared for
  // the next step.
  std::vector<corvex_test::SinkEvent> Of(int32_t lType) {
    std::vector<corvex_test::SinkEvent> out;
    for (const auto& ev : m_oSink.Events())
      if (ev.lType == lType) out.push_back(ev);
    return out;
  }

  // Declared before the dialog, which is created with this sink: members are destroyed in reverse
  // order, so the sink outlives it.
  corvex_test::TestSink m_oSink;
  std::shared_ptr<CPlayerDlg> m_pDlg;
  std::shared_ptr<CStaticUnit> m_pUnit;
};

TEST_F(PaneInputTest, PressAndReleaseReportDirectionAndRate) {
  m_pDlg->EnablePtzCtrl(0, 0x3FF);
  Mouse(plat::WM_LBUTTONDOWN, 10, 10);
  EXPECT_EQ(plat::WsGetCapture(), m_pUnit->Wnd()) << "the press captures the mouse";
  EXPECT_EQ(plat::WsGetCursor(m_pUnit->Wnd()), uint32_t(UNIT_CURSOR_UP_LEFT));
  Mouse(plat::WM_LBUTTONUP, 10, 10);
  EXPECT_EQ(plat::WsGetCapture(), ZQ_HWND_NULL);
  // A press in the middle cell reports no direction at its release.
  Mouse(plat::WM_LBUTTONDOWN, 200, 150);
  Mouse(plat::WM_LBUTTONUP, 200, 150);
  Mouse(plat::WM_RBUTTONDOWN, 200, 150);
  auto events = Of(PAGE_MSG_MOUSE);
  ASSERT_EQ(events.size(), 5u);
  // The second value is the Windows message number (513 left down, 514 left up, 516 right down),
  // the third the button, then direction and rate. The point 10, 10 gives 7 and 8 as in the grid
  // test above. The middle cell gives 5 at the press but 0 at the release, and the right button
  // carries neither direction nor rate.
  const int32_t expected[5][5] = {{0, 513, 1, 7, 8}, {0, 514, 1, 7, 8}, {0, 513, 1, 5, 1}, {0, 514, 1, 0, 1},
                                  {0, 516, 2, 0, 0}};
  for (size_t i = 0; i < 5; ++i)
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(events[i].alValue[k], expected[i][k]) << "event " << i << " value " << k;
}

TEST_F(PaneInputTest, WheelIsTestedInClientCoordinatesAndRateLimited) {
  m_pDlg->EnablePtzCtrl(0, 0x3FF);
  // The bottom-right of the pane: inside its client area, outside it in screen coordinates.
  Mouse(plat::WM_MOUSEWHEEL, 350, 250, 120);
  Mouse(plat::WM_MOUSEWHEEL, 350, 250, 120);
  // The second wheel message came at the same time as the first and is dropped. At 99 ms the third
  // is dropped too, yet the cursor already follows it; one more millisecond lets the fourth
  // through.
  g_ullNow += 99;
  Mouse(plat::WM_MOUSEWHEEL, 350, 250, -120);
  EXPECT_EQ(plat::WsGetCursor(m_pUnit->Wnd()), uint32_t(UNIT_CURSOR_WHEEL_OUT));
  g_ullNow += 1;
  Mouse(plat::WM_MOUSEWHEEL, 350, 250, -120);
  auto events = Of(PAGE_MSG_MOUSE);
  ASSERT_EQ(events.size(), 2u) << "events closer than 100 ms are one";
  EXPECT_EQ(events[0].alValue[1], 522);
  EXPECT_EQ(events[0].alValue[2], kWheelCursorIn);
  // A wheel event carries the neutral direction, whatever cell the mouse is over.
  EXPECT_EQ(events[0].alValue[3], 5);
  EXPECT_EQ(events[1].alValue[2], kWheelCursorOut);
  // A move resets the wheel's cursor.
  Mouse(plat::WM_MOUSEMOVE, 200, 150);
  EXPECT_EQ(plat::WsGetCursor(m_pUnit->Wnd()), plat::IDC_ARROW);

  // Without the wheel bit the button is 0; outside a scaled picture nothing is sent.
  m_pDlg->EnablePtzCtrl(0, 0x1);
  m_pUnit->SetVideoSize(100, 400);  // a letterbox of 400 x 100 at y 100
  ASSERT_EQ(m_pUnit->SetRendScale(1), 0u);
  m_oSink.Clear();
  // A full interval since the last event that was sent, so the rate limit cannot be what holds
  // back the next one.
  g_ullNow += 100;
  Mouse(plat::WM_MOUSEWHEEL, 200, 20, 120);
  Mouse(plat::WM_MOUSEWHEEL, 200, 150, 120);
  events = Of(PAGE_MSG_MOUSE);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].alValue[2], 0);
}

TEST_F(PaneInputTest, KeysPostOneEventEachAndEscapeOnce) {
  Key(plat::WM_KEYDOWN, 'A');
  Key(plat::WM_KEYUP, 'A');
  Key(plat::WM_KEYDOWN, plat::VK_ESCAPE);
  auto events = Of(PAGE_MSG_KEY);
  ASSERT_EQ(events.size(), 3u);
  // 256 and 257 are WM_KEYDOWN and WM_KEYUP; the value after them is the virtual key code.
  EXPECT_EQ(events[0].alValue[1], 256);
  EXPECT_EQ(events[0].alValue[2], 'A');
  EXPECT_EQ(events[1].alValue[1], 257);
  EXPECT_EQ(events[2].alValue[1], 256);
  EXPECT_EQ(events[2].alValue[2], int32_t(plat::VK_ESCAPE));
}

TEST_F(PaneInputTest, DragsOf3DPositioningPostTheirRectangles) {
  ASSERT_EQ(m_pUnit->EnableDraw3DPosition(1), 0u);
  // 3D positioning and digital zoom exclude each other. While the first is on, the second is
  // refused with 519; the zoom test below meets the opposite refusal, 518.
  EXPECT_EQ(m_pUnit->EnableDigitalZoom(1), 519u);
  struct {
    ZQPOINT from, to;
    const char* json;
  } drags[] = {
      {{100, 100}, {160, 140}, R"("lRectWidth":60,"lRectHeight":40,"lMidPointX":130,"lMidPointY":120,"lPtzZoomType":4353)"},
      {{160, 140}, {100, 100}, R"("lRectWidth":60,"lRectHeight":40,"lMidPointX":130,"lMidPointY":120,"lPtzZoomType":4354)"},
      {{100, 100}, {102, 98}, R"("lRectWidth":2,"lRectHeight":2,"lMidPointX":101,"lMidPointY":99,"lPtzZoomType":4355)"},
  };
  // Size and midpoint do not depend on the drag's direction, the zoom type does: 100, 100 to 160,
  // 140 gives 60 x 40 around 130, 120 with 4353, and the same drag backwards gives 4354. A
  // movement of 2 pixels each way has its own type, 4355.
  for (const auto& d : drags) {
    m_oSink.Clear();
    Mouse(plat::WM_LBUTTONDOWN, d.from.x, d.from.y);
    EXPECT_EQ(plat::WsGetCursor(m_pUnit->Wnd()), uint32_t(UNIT_CURSOR_ZOOM));
    Mouse(plat::WM_MOUSEMOVE, d.to.x, d.to.y);
    Mouse(plat::WM_LBUTTONUP, d.to.x, d.to.y);
    auto events = Of(PAGE_MSG_DRAW_JSON);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].strJson, std::string(R"({"lVideoWidth":400,"lVideoHeight":300,)") + d.json + "}");
  }
  ASSERT_EQ(m_pUnit->EnableDraw3DPosition(0), 0u);
  m_oSink.Clear();
  Mouse(plat::WM_LBUTTONDOWN, 100, 100);
  Mouse(plat::WM_LBUTTONUP, 150, 150);
  EXPECT_TRUE(Of(PAGE_MSG_DRAW_JSON).empty());
}

TEST_F(PaneInputTest, ZoomFollowsTheMouseBeforeAnyPicture) {
  // No stream yet: the picture's size is unknown and the zoom works on the client.
  ASSERT_EQ(m_pUnit->EnableDigitalZoom(1), 0u);
  EXPECT_EQ(m_pUnit->EnableDraw3DPosition(1), 518u);
  m_pDlg->EnablePtzCtrl(0, 0x3FF);
  Mouse(plat::WM_MOUSEMOVE, 100, 75);
  EXPECT_EQ(plat::WsGetCursor(m_pUnit->Wnd()), uint32_t(UNIT_CURSOR_ZOOM));
  Mouse(plat::WM_LBUTTONDOWN, 100, 75);
  ZQRECT clip{};
  ASSERT_TRUE(plat::WsGetClipCursor(&clip));
  // The clip is in screen coordinates and spans the pane's whole window, 402 x 302, not just its
  // 400 x 300 client.
  EXPECT_EQ(Str(clip), Str(R(200, 100, 602, 402))) << "the cursor stays in the pane";
  Mouse(plat::WM_MOUSEMOVE, 300, 225);
  Mouse(plat::WM_LBUTTONUP, 300, 225);
  // The release must free the cursor again, or it would stay locked in the pane.
  EXPECT_FALSE(plat::WsGetClipCursor(&clip));
  EXPECT_EQ(m_pUnit->DigitalZoomState(), int32_t(ZOOM_ZOOMED));
  EXPECT_EQ(Str(m_pUnit->DigitalZoomWindow()), Str(R(2500, 2500, 7500, 7500)));
  EXPECT_EQ(plat::WsGetCursor(m_pUnit->Wnd()), plat::IDC_SIZEALL);
  // While zoomed the mouse steers no PTZ.
  auto events = Of(PAGE_MSG_MOUSE);
  ASSERT_FALSE(events.empty());
  // A press that steers PTZ reports 1 to 9, with 5 in the middle cell. The 0 shows that the zoom
  // has taken over the mouse although the direction bits are enabled.
  EXPECT_EQ(events[0].alValue[3], 0);
  Mouse(plat::WM_RBUTTONDOWN, 10, 10);
  // A right click returns to the whole picture but leaves the zoom switched on; the state becomes
  // off when the function is disabled.
  EXPECT_EQ(m_pUnit->DigitalZoomState(), int32_t(ZOOM_NONE));
  ASSERT_EQ(m_pUnit->EnableDigitalZoom(0), 0u);
  EXPECT_EQ(m_pUnit->DigitalZoomState(), int32_t(ZOOM_OFF));
}

TEST_F(PaneInputTest, DoubleClickMaximisesAndRestores) {
  Mouse(plat::WM_LBUTTONDOWN, 50, 50);
  Mouse(plat::WM_LBUTTONUP, 50, 50);
  Mouse(plat::WM_LBUTTONDBLCLK, 50, 50);
  EXPECT_TRUE(m_pDlg->Maximized());
  Mouse(plat::WM_LBUTTONDBLCLK, 50, 50);
  EXPECT_FALSE(m_pDlg->Maximized());
  auto events = Of(PAGE_MSG_MOUSE);
  // Press, release and two double clicks give one event each. The third event is the first double
  // click, 515 being WM_LBUTTONDBLCLK.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].alValue[1], 515);
}

}  // namespace

namespace {

// The caller owns the tree and frees it with cJSON_Delete; text that does not parse gives null.
cJSON* Parsed(const char* text) { return cJSON_Parse(text); }

TEST_F(PaneInputTest, DrawingObjectsEditedWithTheMouseReportTheirChanges) {
  cJSON* rect = Parsed(R"({"Left":2500,"Top":2500,"Right":5000,"Bottom":5000,"ShowObj":1,"ButtonLink":1})");
  EXPECT_EQ(m_pUnit->CtrlDrawObj(DRAW_RECT, 0, rect), 1u) << "drawing is off";
  ASSERT_EQ(m_pUnit->EnableDraw(1, 1, 0, 0, 16), 0u);
  ASSERT_EQ(m_pUnit->CtrlDrawObj(DRAW_RECT, 0, rect), 0u);
  // The pane does not take over the tree: it was passed to two calls and is still the test's to
  // free.
  cJSON_Delete(rect);
  // The rectangle's top edge lies at 2500 units: 100, 75 pixels of the 400 x 300 picture.
  for (int drag = 0; drag < 2; ++drag) {
    m_oSink.Clear();
    // Each drag takes the top edge where the last one left it.
    int32_t x = 150 + 20 * drag, y = 75 + 20 * drag;
    Mouse(plat::WM_LBUTTONDOWN, x, y);
    Mouse(plat::WM_MOUSEMOVE, x + 20, y + 20);
    Mouse(plat::WM_LBUTTONUP, x + 20, y + 20);
    EXPECT_EQ(Of(PAGE_MSG_DRAW_IDENTIFIED).size(), drag == 0 ? 1u : 0u) << "a new selection only";
    auto changed = Of(PAGE_MSG_DRAW_CHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].alValue[0], DRAW_RECT);
    EXPECT_EQ(Of(PAGE_MSG_DRAW_STATE).size(), drag == 0 ? 1u : 0u) << "once in the pane's life";
    // 20 pixels are 499 and 666 units.
    const char* expected[2] = {R"({"Left":2999,"Top":3166,"Right":5499,"Bottom":5666})",
                               R"({"Left":3498,"Top":3832,"Right":5998,"Bottom":6332})"};
    // Dragging by the edge moves the rectangle as a whole, so it stays 2500 wide and high. The
    // second drag builds on the result of the first: 2999 + 499 = 3498 and 3166 + 666 = 3832.
    EXPECT_EQ(changed[0].strJson, expected[drag]);
  }
  cJSON* reply = cJSON_CreateObject();
  EXPECT_EQ(m_pDlg->GetDrawObj(0, DRAW_RECT, 0, reply), 0u);
  EXPECT_NE(cJSON_GetObjectItem(reply, "Left"), nullptr);
  cJSON_Delete(reply);
  EXPECT_EQ(m_pDlg->DelDrawObj(0, DRAW_RECT, 0), 0u);
  // An object type of 9 is refused with 2, unlike the 1 given above while drawing is off.
  EXPECT_EQ(m_pDlg->DelDrawObj(0, 9, 0), 2u);
}

TEST_F(PaneInputTest, DrawnObjectsAppearOnThePicture) {
  ASSERT_EQ(m_pUnit->EnableDraw(1, 1, 0, 0, 16), 0u);
  // 65280 is 0x00FF00, pure green. In the 400 x 300 image the corners fall on 100, 75 and 300,
  // 225.
  cJSON* rect = Parsed(R"({"Left":2500,"Top":2500,"Right":7500,"Bottom":7500,"ShowObj":1,"LineColor":65280})");
  ASSERT_EQ(m_pDlg->CtrlDrawObj(0, DRAW_RECT, 0, rect), 0u);
  cJSON_Delete(rect);
  // Four zeroed bytes per pixel, so a pixel nobody drew on reads as 0. The device context draws
  // straight into this buffer, which therefore has to outlive it.
  std::vector<uint8_t> px(400 * 300 * 4, 0);
  ZQHDC dc = ZQDC_CreateForImage(px.data(), 400, 300, 400 * 4);
  PLAYER_DRAW_INFO_S info{};
  // The draw callback is static and gets its pane as an integer address, so the pane must stay
  // alive during the call. Calling it directly tests the drawing without a running stream.
  CStaticUnit::DrawMediaDataCBF(m_pUnit->Wnd(), dc, reinterpret_cast<uintptr_t>(m_pUnit.get()), &info);
  ZQDC_Destroy(dc);
  // Pixels lie in memory as blue, green, red. The result has red in the low byte, the order of a
  // Windows COLORREF.
  auto at = [&px](int x, int y) {
    const uint8_t* p = &px[size_t(y * 400 + x) * 4];
    return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
  };
  // 100, 150 is halfway down the left edge and has the line's colour. The centre stays untouched,
  // so the rectangle is an outline and not filled.
  EXPECT_EQ(at(100, 150), 0x00FF00u);
  EXPECT_EQ(at(200, 150), 0u);
}

}  // namespace
