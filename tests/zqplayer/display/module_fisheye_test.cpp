// The fisheye view: mouse to command, the modes and queries through the exports, the result
// callback's freeze during a drag, and the dewarper instance made again when the picture or the
// circle changes (with our fisheye_rectify).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "../picture_fixture.h"
#include "core/player_manager.h"
#include "core/player_port.h"
#include "display/module_fisheye.h"

namespace {

// Packs a point the way the mouse exports take it: x in the low 16 bits, y in the high 16. Both
// must stay below 65536, or x would spill into y.
uint32_t Pt(uint32_t x, uint32_t y) { return x | (y << 16); }

struct FisheyeRecord {
  // The mutexes are declared before info because members are initialised in declaration order and
  // info is built from them.
  std::recursive_mutex lock, work;
  FE_INFO_S info{lock, work};
};

// An output of four views, 2 x 2, and one of none.
void FourViews(ISF_WORK_OUTPUT_S* out) {
  out->ulViewNum = 4;
  for (uint32_t i = 0; i < 4; ++i) {
    ISF_VIEW_S& v = out->astView[i];
    // Ids run row by row: 10 top left, 11 top right, 12 bottom left, 13 bottom right. For i = 3
    // the corner is (3 % 2 * 5000, 3 / 2 * 5000) = (5000, 5000).
    v.ulId = 10 + i;
    v.usX1 = uint16_t(i % 2 * 5000);
    v.usY1 = uint16_t(i / 2 * 5000);
    v.usX2 = uint16_t(v.usX1 + 5000);
    v.usY2 = uint16_t(v.usY1 + 5000);
  }
}

TEST(FisheyeMouse, DragsAndWheelTurnsBecomeViewCommands) {
  struct Case {
    const char* what;
    uint32_t first, current;
    bool pressed;
    int16_t wheel;
    // The expected drag speeds fit (distance - 1) / 150 for each axis, held at 5: 450 gives 449 /
    // 150 = 2, 451 gives 3, and 1000 would give 6 but stays 5. A distance of up to 150 gives 0, so
    // that axis drops out of the command: 200 right with 20 down is plain right (770), while 500
    // right with 700 down is the diagonal 1284. Wheel turns have speed 1.
    uint32_t command, speedX, speedY, view, rc;
  } cases[] = {
      {"200 right, 20 down", Pt(1000, 1000), Pt(1200, 1020), true, 0, 770, 1, 0, 10, 0},
      {"500 right, 700 down", Pt(1000, 1000), Pt(1500, 1700), true, 0, 1284, 3, 4, 10, 0},
      {"wheel toward the user", Pt(6000, 1000), Pt(6000, 1000), false, -120, 260, 1, 0, 11, 0},
      {"wheel away", Pt(1000, 6000), Pt(1000, 6000), false, 120, 258, 1, 0, 12, 0},
      {"no wheel, not pressed", Pt(1000, 1000), Pt(3000, 3000), false, 0, 0, 0, 0, 0, 0},
      {"inside the dead zone", Pt(1000, 1000), Pt(1150, 850), true, 0, 0, 0, 0, 0, 0},
      {"left and up", Pt(4000, 4000), Pt(3849, 3000), true, 0, 1026, 1, 5, 10, 0},
      {"right and up", Pt(1000, 4000), Pt(1451, 3399), true, 0, 1282, 3, 4, 10, 0},
      {"left and down", Pt(4000, 1000), Pt(3399, 1751), true, 0, 1028, 4, 5, 10, 0},
      {"left only, 450", Pt(4000, 1000), Pt(3550, 1100), true, 0, 772, 2, 0, 10, 0},
      {"down only, 301", Pt(1000, 1000), Pt(900, 1301), true, 0, 516, 0, 2, 10, 0},
      {"up only, 600", Pt(1000, 2000), Pt(1000, 1400), true, 0, 514, 0, 3, 10, 0},
      // A drag looks up the view under the current point.
      {"dragged into the next view", Pt(4000, 1000), Pt(6000, 1000), true, 0, 770, 5, 0, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FisheyeRecord r;
    FourViews(&r.info.stOutput);
    r.info.stMouse = {c.first, c.pressed ? 1u : 0u, c.current, c.wheel};
    // Zeroed so that the rows without a command can expect 0 in every field; having nothing to do
    // returns 0 and is no error.
    ISF_WORK_INPUT_S in{};
    EXPECT_EQ(FE_ParseMouseEven(&r.info, &in), c.rc);
    EXPECT_EQ(in.ulCommand, c.command);
    EXPECT_EQ(in.ulSpeedX, c.speedX);
    EXPECT_EQ(in.ulSpeedY, c.speedY);
    // The id follows from the quarter that holds the point: (6000, 1000) is right of 5000 in the
    // upper row, so view 11.
    EXPECT_EQ(in.ulWndId, c.view);
    EXPECT_EQ(r.info.stMouse.sWheelDelta, 0);  // a wheel turn is used once
  }
}

TEST(FisheyeMouse, AViewLookupThatFailsClearsTheCommand) {
  LogCapture log;
  FisheyeRecord r;
  // The button is up and the wheel has turned, so there is a command to steer and a view has to be
  // found for it.
  r.info.stMouse = {Pt(1000, 1000), 0, 0, 120};
  ISF_WORK_INPUT_S in{};
  EXPECT_EQ(FE_ParseMouseEven(&r.info, &in), PLAYER_ERR_INNER_FISHEYE_VIEWS);  // no output yet
  EXPECT_EQ(in.ulCommand, 0u);
  EXPECT_TRUE(LogCapture::Contains("Failed, PtzNum[0]."));

  // One view is steered too; a point past its right edge is in no view.
  r.info.stOutput.ulViewNum = 1;
  r.info.stOutput.astView[0] = {7, {}, 0, 0, 5000, 10000, 0};
  // The right and bottom edges are exclusive: (4999, 9999) is the last point inside this view, and
  // x = 5000 in the next lookup is already outside.
  r.info.stMouse = {Pt(4999, 9999), 0, 0, 120};
  EXPECT_EQ(FE_ParseMouseEven(&r.info, &in), 0u);
  EXPECT_EQ(in.ulWndId, 7u);
  r.info.stMouse = {Pt(5000, 100), 0, 0, 120};
  in = {};
  EXPECT_EQ(FE_ParseMouseEven(&r.info, &in), PLAYER_ERR_FISHEYE_NO_VIEW);
  // The OR is 0 only if all three fields are 0, so a failed lookup must leave neither a command
  // nor a speed behind.
  EXPECT_EQ(in.ulCommand | in.ulSpeedX | in.ulSpeedY, 0u);
}

TEST(FisheyeMouse, TheViewHoldsItsStartValuesDuringADrag) {
  FisheyeRecord r;
  ISF_RESULT_S lib{{1, 2000, 300, 9000, 0}};
  r.info.stMouse.ulPressed = 1;
  // The first query during a press copies the library's values into stKept and hands out that
  // copy. Later queries return the same copy until the button is released.
  ISF_RESULT_S* got = FE_QueryRsltCB(&lib, &r.info);
  EXPECT_EQ(got, &r.info.stKept);
  lib.alValue[1] = 2400;  // the library moved on; the drag still starts from 2000
  got = FE_QueryRsltCB(&lib, &r.info);
  EXPECT_EQ(got->alValue[1], 2000);
  r.info.stMouse.ulPressed = 0;
  got = FE_QueryRsltCB(&lib, &r.info);
  EXPECT_EQ(got, &lib);
  // The release wipes the kept values to -1, so the 2000 of this drag cannot serve as the start of
  // the next one.
  for (int32_t v : r.info.stKept.alValue) EXPECT_EQ(v, -1);
  // Without a record there is no mouse state to consult, and the library's own result passes
  // through.
  EXPECT_EQ(FE_QueryRsltCB(&lib, nullptr), &lib);
}

class FisheyePort : public ::testing::Test {
 protected:
  // The library must be initialised before a port can be allocated; TearDown undoes the two steps
  // in reverse order.
  void SetUp() override {
    ASSERT_EQ(ZQPlayer_Init(), 1);
    ASSERT_EQ(ZQPlayer_AllocPort(&m_port), 1);
  }
  void TearDown() override {
    ZQPlayer_FreePort(m_port);
    ZQPlayer_Cleanup();
  }
  // Reaches into the port's record for state that the exports don't return. The pointer belongs to
  // the port, so it is for use between SetUp and TearDown only.
  FE_INFO_S* Info() { return &Player_GetPort(m_port)->stFishEye; }
  uint32_t m_port = 0;
};

TEST_F(FisheyePort, ModesAreCheckedAndARefusedModeChangesNothing) {
  // Started at 9, a value no query here should return, so a query that succeeds without writing
  // its outputs is noticed.
  uint32_t ptz = 9, fix = 9;
  ASSERT_EQ(ZQPlayer_SetPtzAndFixMode(m_port, 4, 2), 1);
  // Each row breaks one limit: 13 is past the last PTZ mode and 3 past the last fix mode.
  // 0xFFFFFFFF would read as -1 in a signed comparison and slip under an upper limit.
  struct Case {
    uint32_t ptz, fix, error;
  } refused[] = {{13, 0, 1289}, {1, 3, 1290}, {0xFFFFFFFF, 0, 1289}};
  for (const Case& c : refused) {
    EXPECT_EQ(ZQPlayer_SetPtzAndFixMode(m_port, c.ptz, c.fix), 0);
    EXPECT_EQ(ZQPlayer_GetLastError(), c.error);
    ASSERT_EQ(ZQPlayer_GetPtzAndFixMode(m_port, &ptz, &fix), 1);
    // Still the 4 and 2 set before the loop: in the row {1, 3} the PTZ mode is valid, but it must
    // not be stored when the fix mode is refused.
    EXPECT_EQ(ptz, 4u);
    EXPECT_EQ(fix, 2u);
  }
  // Dewarping follows the PTZ mode: the accepted 4 switched it on, and 0 below switches it off
  // even with a fix mode given.
  EXPECT_TRUE(Info()->ulDewarpOn);
  ASSERT_EQ(ZQPlayer_SetPtzAndFixMode(m_port, 0, 1), 1);
  EXPECT_FALSE(Info()->ulDewarpOn);
  uint32_t unused = 0;
  // The first argument picks the kind of mode, and 2 is no known kind. The call below has a known
  // kind but the value 13, which gets the PTZ mode error instead.
  EXPECT_EQ(FE_PlayerModeToIsf(2, 0, &unused), PLAYER_ERR_FISHEYE_MODE_TYPE);
  EXPECT_EQ(FE_IsfModeToPlayer(1, 13, &unused), PLAYER_ERR_FISHEYE_PTZ_MODE);
}

TEST_F(FisheyePort, QueriesCheckTheirPointersBeforeThePort) {
  uint16_t x = 0, y = 0;
  uint32_t radius = 0, mode = 0;
  struct Case {
    const char* what;
    // The lambdas capture by reference and run only in the loop, while x, y, radius and mode are
    // still alive. Two rows combine a null pointer with port 600; they must report the pointer
    // error, not 259, which shows the order of the checks.
    std::function<int32_t()> call;
    uint32_t error;
  } cases[] = {
      {"no radius", [&] { return ZQPlayer_GetFishEyeParam(m_port, &x, &y, nullptr); }, 1288},
      {"no x, unknown port", [&] { return ZQPlayer_GetFishEyeParam(600, nullptr, &y, &radius); }, 1288},
      {"no fix mode", [&] { return ZQPlayer_GetPtzAndFixMode(m_port, &mode, nullptr); }, 0xF000004C},
      {"no PTZ mode, unknown port", [&] { return ZQPlayer_GetPtzAndFixMode(600, nullptr, &mode); }, 0xF000004C},
      {"unknown port", [&] { return ZQPlayer_GetFishEyeParam(600, &x, &y, &radius); }, 259},
      {"mouse on an unknown port", [&] { return ZQPlayer_OnMouseWheel(512, 0, 120, 0); }, 259},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), 0);
    // Read straight after the failing call, before another export can replace the error.
    EXPECT_EQ(ZQPlayer_GetLastError(), c.error);
  }

  EXPECT_EQ(ZQPlayer_IsFishEyeStream(m_port), 0);
  // Setting the circle is also what marks the stream as fisheye. The three values differ, so
  // swapped outputs would show.
  FE_SetFisheyeParam(Info(), 1024, 1000, 4900);
  EXPECT_EQ(ZQPlayer_IsFishEyeStream(m_port), 1);
  ASSERT_EQ(ZQPlayer_GetFishEyeParam(m_port, &x, &y, &radius), 1);
  EXPECT_EQ(x, 1024);
  EXPECT_EQ(y, 1000);
  EXPECT_EQ(radius, 4900u);
  FE_ResetFisheyeFlag(Info());
  EXPECT_EQ(ZQPlayer_IsFishEyeStream(m_port), 0);
}

TEST_F(FisheyePort, MouseExportsFillTheMouseState) {
  // With no button down, a move drags the first point along. Once the button is pressed, that
  // point stays at (300, 400) as the start of the drag and moves change only the current point.
  ASSERT_EQ(ZQPlayer_OnMouseMove(m_port, 0, Pt(100, 200)), 1);
  EXPECT_EQ(Info()->stMouse.ulFirstPoint, Pt(100, 200));
  ASSERT_EQ(ZQPlayer_OnLButtonDown(m_port, 1, Pt(300, 400)), 1);
  ASSERT_EQ(ZQPlayer_OnMouseMove(m_port, 1, Pt(900, 400)), 1);
  EXPECT_EQ(Info()->stMouse.ulFirstPoint, Pt(300, 400));
  EXPECT_EQ(Info()->stMouse.ulCurPoint, Pt(900, 400));
  EXPECT_EQ(Info()->stMouse.ulPressed, 1u);
  ASSERT_EQ(ZQPlayer_OnLButtonUp(m_port, 0, Pt(950, 400)), 1);
  EXPECT_EQ(Info()->stMouse.ulPressed, 0u);
  // The release puts the first point at (950, 400), where the button went up, so the old drag
  // start is gone.
  EXPECT_EQ(Info()->stMouse.ulFirstPoint, Pt(950, 400));
  ASSERT_EQ(ZQPlayer_OnMouseWheel(m_port, 0, -120, Pt(950, 400)), 1);
  EXPECT_EQ(Info()->stMouse.sWheelDelta, -120);
}

TEST_F(FisheyePort, TheDewarperIsMadeAgainWhenThePictureOrTheCircleChanges) {
  LogCapture log;
  FE_INFO_S* info = Info();
  ASSERT_EQ(ZQPlayer_SetPtzAndFixMode(m_port, 1, 0), 1);
  pictures::Picture square(2048, 2048, 100), wide(2592, 1944, 100), small(640, 480, 100);
  EXPECT_EQ(FE_FishEyeWork(info, &square.frame), PLAYER_ERR_FISHEYE_OFF);  // not a fisheye stream yet
  FE_SetFisheyeParam(info, 1024, 1024, 5000);
  EXPECT_EQ(FE_FishEyeWork(info, nullptr), PLAYER_ERR_FISHEYE_PARAM);

  // The test program's own folder has no dewarper: the render thread shows such pictures as
  // decoded.
  EXPECT_EQ(FE_FishEyeWork(info, &square.frame), PLAYER_ERR_FISHEYE_INSTANCE);
  ASSERT_EQ(FE_LoadLibraryFrom(std::string(std::getenv("CORVEX_BINARY_DIR")) + "/lib"), 0u);
  const std::string made = "Fish Eye Version:";
  // This text is logged when an instance is made, so its count serves as an instance counter,
  // taken relative to the lines already logged.
  size_t before = LogCapture::Count(made);
  // The steps build on each other and must keep their order: each one inherits the size, circle
  // and mount left by the one before, and its count is the running total.
  struct Step {
    const char* what;
    pictures::Picture* pic;
    void (*change)(FE_INFO_S*);
    size_t made;  // instances made so far
  } steps[] = {
      {"first picture", &square, nullptr, 1},
      {"same size", &square, nullptr, 1},
      {"2048 x 2048 to 2592 x 1944", &wide, nullptr, 2},
      {"same again", &wide, nullptr, 2},
      // The circle and the mount, on a picture that keeps the test quick.
      {"640 x 480", &small, nullptr, 3},
      {"a new radius", &small, [](FE_INFO_S* i) { FE_SetFisheyeParam(i, 320, 240, 3700); }, 4},
      {"a new centre", &small, [](FE_INFO_S* i) { FE_SetFisheyeParam(i, 330, 240, 3700); }, 5},
      {"the camera's mount value", &small, [](FE_INFO_S* i) { FE_SetSeiParam(i, 2); }, 5},
      {"a new mount", &small, [](FE_INFO_S* i) { i->ulFixMode = 1; }, 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.change) s.change(info);
    // Held while the output is read after the call. The mutex is recursive, so taking it again on
    // this thread inside the call would not deadlock.
    std::lock_guard<std::recursive_mutex> work(info->oWorkLock);
    ASSERT_EQ(FE_FishEyeWork(info, &s.pic->frame), 0u);
    EXPECT_EQ(LogCapture::Count(made) - before, s.made);
    EXPECT_EQ(info->stOutput.ulWidth, s.pic->frame.ulWidth);
    EXPECT_EQ(info->stOutput.ulViewNum, 1u);
  }
  // A wheel turn over the view zooms it in.
  ASSERT_EQ(ZQPlayer_OnMouseMove(m_port, 0, Pt(5000, 5000)), 1);
  ASSERT_EQ(ZQPlayer_OnMouseWheel(m_port, 0, 120, Pt(5000, 5000)), 1);
  // The export only stores the turn; this call turns it into a command for the view under (5000,
  // 5000) and dewarps with the result.
  ASSERT_EQ(FE_FishEyeWork(info, &small.frame), 0u);
  EXPECT_EQ(info->stOutput.astView[0].alValue[ISF_VALUE_FOV], 8500);

  // Called while the port is still allocated, because info lies inside the port's record.
  FE_CleanupFisheyeInfo(info);
  EXPECT_EQ(info->hHandle, nullptr);
  EXPECT_EQ(info->stOutput.pucY, nullptr);  // nothing points into the destroyed instance
  EXPECT_EQ(info->stOutput.ulViewNum, 0u);
  EXPECT_EQ(info->ulIsFishEye, 0u);
}

}  // namespace
