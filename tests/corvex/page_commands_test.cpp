// The page's commands on a player window of a page connection, on the off-screen window system:
// every operation refuses what it cannot work with, and selection, focus, the pane under the
// cursor and maximising as the page drives them.
#include <gtest/gtest.h>

#include "ZQRM_Module.h"
#include "base/log.h"
#include "page_fixture.h"
#include "../peers/talk_peer.h"
#include "platform/winsys_offscreen.h"
#include "windows/static_unit.h"
#include "windows/zq_player.h"

using corvex_test::Eventually;
using corvex_test::Pixel;

namespace {

class PageWindowTest : public corvex_test::WindowSuite {
 protected:
  void SetUp() override {
    WindowSuite::SetUp();
    m_pDlg = m_oPage.NewDlg(kUuid);
  }
  void TearDown() override {
    m_oPage.Close();
    WindowSuite::TearDown();
  }
  int32_t Create(CPlayerDlg& dlg, int32_t lType) {
    return corvex_test::CreateWindowAndPanes(dlg, lType, ZQRECT{10, 20, 640, 480});
  }
  ZQHWND UnitWnd(int32_t i) { return m_pDlg->Unit(i) ? m_pDlg->Unit(i)->Wnd() : ZQ_HWND_NULL; }

  corvex_test::PageEnd m_oPage;
  std::shared_ptr<CPlayerDlg> m_pDlg;
};

// Every page operation of the window refuses what it cannot work with, with its own code.
TEST_F(PageWindowTest, PageOperationsRefuseBadArguments) {
  ASSERT_EQ(Create(*m_pDlg, 2), 0);  // panes 0 to 3
  int32_t local = 0;
  ASSERT_EQ(m_pDlg->AllocResource(0, 0, local), 0);  // pane 0 has a port (no stream), the others none
  corvex_test::PageCommands page(m_oPage);
  auto with = [&](std::initializer_list<std::pair<const char*, double>> numbers,
                  std::initializer_list<std::pair<const char*, std::string>> texts = {}) {
    return corvex_test::Data(kUuid, numbers, texts);
  };
  const std::string aac = "PayloadType:97,Type:1,EncodeType:2,SampleRate:16000,Config:4624";
  const std::string url = "cnRzcDovL2E6YkAxMjcuMC4wLjE6MS90ZXN0";  // rtsp://a:b@127.0.0.1:1/test
  struct Case {
    const char* cmd;
    cJSON* data;
    int code;
  } cases[] = {
      // resources
      {"Quenta_AllocResource", with({{"lResId", 4}, {"lGetLocalPort", 0}}), 2},
      {"Quenta_AllocResource", with({{"lResId", 0}, {"lGetLocalPort", 0}}), 258},
      {"Quenta_AllocResource", with({{"lResId", 0}}), 2},
      {"Quenta_FreeResource", with({{"lResId", 2}}), 2},  // not allocated
      {"Quenta_FreeResource", with({{"lResId", 999}}), 2},
      // streams
      {"Quenta_OpenRtspStream", with({{"lResId", kLiveChannelResId}, {"lTransProtl", 1}, {"lStartTime", 0},
                                      {"lEndTime", 0}, {"lPlayType", 0}, {"lSpeed", 9}}, {{"strUrl", url}}), 2},
      {"Quenta_OpenRtspStream", with({{"lResId", 0}, {"lTransProtl", 5}, {"lStartTime", 0}, {"lEndTime", 0},
                                      {"lPlayType", 0}, {"lSpeed", 9}}, {{"strUrl", url}}), 2},
      {"Quenta_OpenRtspStream", with({{"lResId", 2}, {"lTransProtl", 1}, {"lStartTime", 0}, {"lEndTime", 0},
                                      {"lPlayType", 0}, {"lSpeed", 9}}, {{"strUrl", url}}), 2},  // no port
      {"Quenta_OpenQvoStream", with({{"lResId", 9}, {"lLocalPort", 40000}, {"lRemotePort", 1}, {"lTransProtl", 0},
                                     {"lPlayType", 0}}, {{"strRemoteIP", "127.0.0.1"}}), 2},
      {"Quenta_OpenQvoStream", with({{"lResId", 2}, {"lLocalPort", 40000}, {"lRemotePort", 1}, {"lTransProtl", 0},
                                     {"lPlayType", 0}}, {{"strRemoteIP", "127.0.0.1"}}), 2},
      {"Quenta_OpenQvoStream", with({{"lResId", 0}, {"lLocalPort", 40000}, {"lTransProtl", 0}, {"lPlayType", 0}},
                                    {{"strRemoteIP", "127.0.0.1"}}), 2},  // no lRemotePort
      {"Quenta_CloseStream", with({{"lResId", 4}}), 2},
      {"Quenta_CloseStream", with({{"lResId", 2}}), 2},
      {"Quenta_CloseAllStream", with({}, {{"lMaxWnd", "4"}}), 2},
      {"Quenta_CloseAllStream", with({{"lMaxWnd", -1}}), 0},  // nothing to close
      {"Quenta_PlayBackCtrl", with({{"lResId", 4}, {"lCtrlState", 0}}), 2},
      {"Quenta_PlayBackCtrl", with({{"lResId", 2}, {"lCtrlState", 1}}), 2},
      {"Quenta_PlayBackCtrl", with({{"lResId", 0}, {"lCtrlState", 0}}), 1},  // no session to pause
      {"Quenta_PlayBackCtrl", with({{"lResId", 0}, {"lCtrlState", 1}}), 1},
      {"Quenta_PlaySpeed", with({{"lResId", -1}, {"lSpeed", 9}}), 2},
      {"Quenta_PlaySpeed", with({{"lResId", 2}, {"lSpeed", 9}}), 2},
      {"Quenta_PlaySpeed", with({{"lResId", 0}, {"lSpeed", 9}}), RM_ERR_INVALID_SESSION},
      {"Quenta_GetPlayTime", with({{"lResId", 7}}), 1},
      {"Quenta_GetPlayTime", with({{"lResId", 2}}), 2},
      {"Quenta_SetPayloadType", with({{"lResId", 0}, {"lNum", 9}}, {{"pcBuffer", aac}}), 1},
      {"Quenta_SetPayloadType", with({{"lResId", 5}, {"lNum", 1}}, {{"pcBuffer", aac}}), 2},
      {"Quenta_SetPayloadType", with({{"lResId", 2}, {"lNum", 1}}, {{"pcBuffer", aac}}), 2},
      {"Quenta_SetPayloadType", with({{"lResId", 0}, {"lNum", 1}}, {{"pcBuffer", "PayloadType:x"}}), 2},
      {"Quenta_SetPayloadType", with({{"lResId", 0}, {"lNum", 1}}), 2},
      {"Quenta_SetPayloadType", with({{"lResId", 0}, {"lNum", 1}}, {{"pcBuffer", aac}}), 0},
      {"Quenta_SetNatParam", with({{"lResId", 8}, {"lNatMode", 1}}, {{"strNatSession", "s"}}), 2},
      {"Quenta_SetNatParam", with({{"lResId", 2}, {"lNatMode", 1}}, {{"strNatSession", "s"}}), 2},
      {"Quenta_SetRendScale", with({{"lResId", 2}, {"lScale", 1}}), 2},
      {"Quenta_GetRendScale", with({{"lResId", 4}}), 2},
      {"Quenta_SetPictureFluency", with({{"lResId", 4}, {"lFluencyMode", 1}}), 2},
      {"Quenta_GetVideoInfo", with({{"lResId", 2}, {"lRstLoss", 0}}), 1},
      {"Quenta_SetPtzAndFixMode", with({{"lResId", 2}, {"lPtzMode", 1}, {"lFixMode", 0}}), 2},  // no port
      {"Quenta_SetPtzAndFixMode", with({{"lResId", 0}, {"lPtzMode", 13}, {"lFixMode", 0}}), 1289},
      {"Quenta_SetPtzAndFixMode", with({{"lResId", 0}, {"lPtzMode", 1}, {"lFixMode", 3}}), 1290},
      {"Quenta_SetPtzAndFixMode", with({{"lResId", 0}, {"lPtzMode", 4}, {"lFixMode", 2}}), 0},
      // selection and layout
      {"Quenta_SelectUnit", with({{"lResId", 4}}), 2},
      {"Quenta_SelectUnit", with({{"lResId", -1}}), 2},
      {"Quenta_SelectUnit", with({}, {{"lResId", "1"}}), 2},
      {"Quenta_SetFocusColor", with({}), 2},
      {"Quenta_LayoutPlayUnits", with({{"lWndMode", 0}, {"lWndNum", 7}}), 2},
      // pane settings
      {"Quenta_AlarmMotionDetect", with({{"lResId", 4}, {"lEnable", 1}}), 2},
      {"Quenta_SetSensitVal", with({{"lResId", kLiveChannelResId}, {"lSensitVal", 1}}), 2},
      {"Quenta_EnablePtzCtrl", with({{"lResId", -1}, {"lEnable", 1}}), 2},
      {"Quenta_EnableDraw3DPosition", with({{"lResId", 4}, {"lEnable", 1}}), 2},
      {"Quenta_EnableDraw3DPosition", with({{"lResId", 2}, {"lEnable", 1}}), 2},
      {"Quenta_enableDigitalZoom", with({{"lResId", 4}, {"lEnable", 1}}), 2},
      {"Quenta_enableDigitalZoom", with({{"lResId", 2}, {"lEnable", 1}}), 2},
      // zoom and 3D positioning exclude each other
      {"Quenta_enableDigitalZoom", with({{"lResId", 0}, {"lEnable", 1}}), 0},
      {"Quenta_EnableDraw3DPosition", with({{"lResId", 0}, {"lEnable", 1}}), 518},
      {"Quenta_enableDigitalZoom", with({{"lResId", 0}, {"lEnable", 0}}), 0},
      {"Quenta_EnableDraw3DPosition", with({{"lResId", 0}, {"lEnable", 1}}), 0},
      {"Quenta_enableDigitalZoom", with({{"lResId", 0}, {"lEnable", 1}}), 519},
      {"Quenta_EnableDraw3DPosition", with({{"lResId", 0}, {"lEnable", 0}}), 0},
      // sound of a pane that does not exist (GetVolume answers 1 for any failure)
      {"Quenta_OpenSound", with({{"lResId", 4}}), 2},
      {"Quenta_GetVolume", with({{"lResId", 4}}), 1},
      {"Quenta_SetMicVolume", with({{"lResId", 4}, {"lVolume", 128}}), 2},
      // recording: a pane that is not there, a path over 220 characters
      {"Quenta_StartRecord", with({{"lResId", 4}, {"lMediaFileFormat", 0}}, {{"strFilePath", "/tmp/x.mp4"}}), 2},
      {"Quenta_StartRecord", with({{"lResId", 0}, {"lMediaFileFormat", 0}}, {{"strFilePath", std::string(221, 'x')}}), 686},
      {"Quenta_StopRecord", with({{"lResId", 4}}), 2},
  };
  for (auto& c : cases) {
    char* text = cJSON_PrintUnformatted(c.data);
    std::string shown = text;
    cJSON_free(text);
    EXPECT_EQ(page.Code(c.cmd, c.data), c.code) << c.cmd << " " << shown;
  }
  // A failed play-time query answers -1 as the time.
  cJSON* reply = page.Run("Quenta_GetPlayTime", with({{"lResId", 7}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(reply, "data"), "lPlayTime")->valueint, -1);
  // The settings reached the pane; nothing of the refused ones did.
  EXPECT_EQ(page.Code("Quenta_AlarmMotionDetect", with({{"lResId", 1}, {"lEnable", 5}})), 0);
  EXPECT_EQ(page.Code("Quenta_SetSensitVal", with({{"lResId", 1}, {"lSensitVal", 77}})), 0);
  EXPECT_EQ(page.Code("Quenta_EnablePtzCtrl", with({{"lResId", 1}, {"lEnable", 1 | 1 << 3 | 1 << 9}})), 0);
  uint32_t ptzMode = 0, fixMode = 0;  // the last accepted fisheye modes reached the player
  ASSERT_EQ(ZQPlayer_GetPtzAndFixMode(uint32_t(m_pDlg->Unit(0)->Port()), &ptzMode, &fixMode), 1);
  EXPECT_EQ(ptzMode, 4u);
  EXPECT_EQ(fixMode, 2u);
  auto unit = m_pDlg->Unit(1);
  EXPECT_TRUE(unit->MotionAlarm());
  EXPECT_EQ(unit->SensitVal(), 77);
  EXPECT_TRUE(unit->PtzEnabled());
  EXPECT_TRUE(unit->PtzBit(3));
  EXPECT_TRUE(unit->PtzBit(9));
  EXPECT_FALSE(unit->PtzBit(1));
  EXPECT_FALSE(m_pDlg->Unit(0)->Draw3DPositionOn());
  EXPECT_FALSE(m_pDlg->Unit(0)->DigitalZoomOn());
}

// The drawing commands through the page, in the order a page uses them, and the render
// window's rectangle, which X11 browsers do not have.
TEST_F(PageWindowTest, DrawingCommandsAndTheRenderRectangle) {
  ASSERT_EQ(Create(*m_pDlg, 2), 0);
  int32_t local = 0;
  ASSERT_EQ(m_pDlg->AllocResource(0, 0, local), 0);
  corvex_test::PageCommands page(m_oPage);
  auto draw = [&](const char* cmd, int32_t pane, int32_t type, int32_t num, const char* json) {
    cJSON* d = corvex_test::Data(kUuid, {{"lResId", pane}, {"lType", type}, {"lNum", num}});
    if (json) cJSON_AddItemToObject(d, "cJsonParam", cJSON_Parse(json));
    return page.Code(cmd, d);
  };
  const char* kRect = R"({"Left":100,"Top":200,"Right":3000,"Bottom":4000,"ShowObj":1})";
  EXPECT_EQ(draw("Quenta_CtrlDrawObj", 0, DRAW_RECT, 0, kRect), 1) << "drawing is off";
  auto enable = [&](int32_t pane, double maxNum) {
    return page.Code("Quenta_EnableDraw", corvex_test::Data(kUuid, {{"lResId", pane}, {"lDrawEnable", 1},
                                                                     {"lMouseEnable", 1}, {"lCtrl", 0},
                                                                     {"lMaxDrawNum", maxNum}, {"lDrawStyle", 0}}));
  };
  EXPECT_EQ(enable(1, 16), 2) << "no port";
  EXPECT_EQ(enable(0, 4294967296.0), 2) << "outside 32 bits";
  EXPECT_EQ(enable(0, -7), 0);
  EXPECT_EQ(draw("Quenta_CtrlDrawObj", 0, DRAW_RECT, 0, kRect), 2) << "a negative limit allows none";
  EXPECT_EQ(enable(0, 300), 0);
  EXPECT_EQ(draw("Quenta_CtrlDrawObj", 0, DRAW_RECT, 256, kRect), 2);
  EXPECT_EQ(draw("Quenta_CtrlDrawObj", 0, 9, 0, kRect), 1);
  EXPECT_EQ(draw("Quenta_CtrlDrawObj", 0, DRAW_RECT, 0, nullptr), 2) << "no parameters";
  EXPECT_EQ(draw("Quenta_CtrlDrawObj", 0, DRAW_RECT, 0, kRect), 0);
  cJSON* reply = page.Run("Quenta_GetDrawObj", corvex_test::Data(kUuid, {{"lResId", 0}, {"lType", 2}, {"lNum", 0}}));
  ASSERT_TRUE(reply);
  char* data = cJSON_PrintUnformatted(cJSON_GetObjectItem(reply, "data"));
  EXPECT_EQ(std::string(data), R"({"Left":100,"Top":200,"Right":3000,"Bottom":4000})");
  cJSON_free(data);
  EXPECT_EQ(draw("Quenta_DelDrawObj", 0, DRAW_RECT, 0, nullptr), 0);
  EXPECT_EQ(draw("Quenta_DelDrawObj", 0, DRAW_LINE, 0, nullptr), 2);
  EXPECT_EQ(draw("Quenta_GetDrawObj", 3, DRAW_RECT, 0, nullptr), 1) << "a pane without a manager";

  reply = page.Run("Quenta_GetRenderWndRect", corvex_test::Data(kUuid, {}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(cJSON_GetObjectItem(reply, "code")->valueint, 0);
  data = cJSON_PrintUnformatted(cJSON_GetObjectItem(reply, "data"));
  EXPECT_EQ(std::string(data), R"({"lLeft":0,"lTop":0,"lWidth":0,"lHeight":0})");
  cJSON_free(data);
}

// Every number of every command is read whole and within its range: a value its type cannot
// hold, a fraction or one outside the argument's range is refused with 2, never wrapped.
TEST_F(PageWindowTest, NumbersOutsideTheirRangeAreRefused) {
  ASSERT_EQ(Create(*m_pDlg, 2), 0);
  corvex_test::PageCommands page(m_oPage);
  // A request of the command with every key present: numbers 1, empty texts, objects, arrays.
  auto request = [&](const std::string& cmd, const std::string& key, double value) {
    cJSON* d = corvex_test::Data(kUuid, {});
    for (const auto& arg : PageCommandArgs(cmd)) {
      const char* k = arg.first.c_str();
      if (arg.second == 'n') cJSON_AddNumberToObject(d, k, arg.first == key ? value : 1);
      if (arg.second == 's') cJSON_AddStringToObject(d, k, "");
      if (arg.second == 'o') cJSON_AddObjectToObject(d, k);
      if (arg.second == 'a') cJSON_AddArrayToObject(d, k);
    }
    return d;
  };
  // Out of every argument's type: 2^32 + 1 and 2^32 + 2 wrap to 1 and 2, 1e19 to 0.
  const double kOutOfEveryType[] = {4294967297.0, 4294967298.0, -2147483649.0, 1e19, -1e19, 1.5};
  for (const auto& cmd : PageCommandNames()) {
    for (const auto& arg : PageCommandArgs(cmd)) {
      if (arg.second != 'n') continue;
      for (double v : kOutOfEveryType)
        EXPECT_EQ(page.Code(cmd, request(cmd, arg.first, v)), 2) << cmd << " " << arg.first << " " << v;
    }
  }
  // Ranges of their own: (command, argument, out-of-range value, 2).
  struct Case {
    const char* cmd;
    const char* key;
    double value;
  } cases[] = {
      {"Quenta_AllocResource", "lResId", 1001},         {"Quenta_AllocResource", "lResId", -1},
      {"Quenta_LayoutPlayUnits", "lWndNum", 4294967300}, {"Quenta_LayoutPlayUnits", "lWndNum", 101},
      {"Quenta_ResizeWnd", "lLeft", 40000},             {"Quenta_ResizeWnd", "lTop", -40000},
      {"Quenta_ResizeWnd", "lWidth", 100000},           {"Quenta_ResizeWnd", "lHeight", 2147483647},
      {"Quenta_ResizeWnd", "lWidth", -1},               {"Quenta_SetWndRgn", "lWidth", 100000},
      {"Quenta_OpenQvoStream", "lLocalPort", 65536},    {"Quenta_OpenQvoStream", "lRemotePort", -1},
      {"Quenta_SetFocusColor", "lFocusColor", -1},      {"Quenta_OpenRtspStream", "lStartTime", 4294967296},
      {"Quenta_GetRsaKeyEX", "ulBit", -1},              {"Quenta_CreateDlg", "lMaxPlays", 101},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page.Code(c.cmd, request(c.cmd, c.key, c.value)), 2) << c.cmd << " " << c.key << " " << c.value;
  // Unsigned arguments take their whole range; the wrapped-to values above are accepted.
  EXPECT_EQ(page.Code("Quenta_SetFocusColor", request("Quenta_SetFocusColor", "lFocusColor", 4294967295.0)), 0);
  EXPECT_EQ(page.Code("Quenta_LayoutPlayUnits", request("Quenta_LayoutPlayUnits", "lWndNum", 4)), 0);
  int32_t local = 0;
  EXPECT_EQ(m_pDlg->AllocResource(0, 2, local), 0);  // nothing took pane 2 (4294967298 would have)
  EXPECT_EQ(m_pDlg->AllocResource(0, 0, local), 0);  // nor pane 0 (1e19 would have)
}

// A window as large as a page may ask for: the rectangle is refused when it does not fit on the
// screens (the off-screen back end has one monitor of 1920 x 1080), and nothing crashes.
TEST_F(PageWindowTest, RectanglesLargerThanTheScreensAreRefused) {
  corvex_test::PageCommands page(m_oPage);
  auto create = [&](double w, double h) {
    return corvex_test::Data(kUuid, {{"lLeft", 0}, {"lTop", 0}, {"lWidth", w}, {"lHeight", h}, {"lFocusColor", 255},
                                     {"lUnfocusColor", 0}, {"lBackground", 0}, {"lMaxPlays", 4}},
                             {{"strClassSpace", "chrome"}, {"strVersion", "120.0.1"}});
  };
  auto resize = [&](double w, double h) {
    return corvex_test::Data(kUuid, {{"lLeft", 0}, {"lTop", 0}, {"lWidth", w}, {"lHeight", h}});
  };
  const double kSizes[][2] = {{100000, 100000}, {2147483647, 2147483647}, {30000, 30000}, {1921, 100}, {100, 1081}};
  for (const auto& size : kSizes)
    EXPECT_EQ(page.Code("Quenta_CreateDlg", create(size[0], size[1])), 2) << size[0] << " x " << size[1];
  EXPECT_FALSE(m_pDlg->Created());
  ASSERT_EQ(page.Code("Quenta_CreateDlg", create(1920, 1080)), 0);
  for (const auto& size : kSizes)
    EXPECT_EQ(page.Code("Quenta_ResizeWnd", resize(size[0], size[1])), 2) << size[0] << " x " << size[1];
  EXPECT_TRUE(corvex_test::SameRect(m_pDlg->ReqRect(), ZQRECT{0, 0, 1920, 1080}));
  EXPECT_EQ(page.Code("Quenta_ResizeWnd", resize(640, 480)), 0);
  EXPECT_TRUE(corvex_test::SameRect(m_pDlg->ReqRect(), ZQRECT{0, 0, 640, 480}));
}

TEST_F(PageWindowTest, SelectionFocusCursorAndMaximise) {
  ASSERT_EQ(Create(*m_pDlg, 2), 0);  // four panes in a 2 x 2 grid of a 640 x 480 window
  corvex_test::PageCommands page(m_oPage);
  EXPECT_EQ(page.Code("Quenta_SelectUnit", corvex_test::Data(kUuid, {{"lResId", 3}})), 0);
  EXPECT_EQ(m_pDlg->Selected(), 3);
  EXPECT_EQ(plat::WsGetFocus(), UnitWnd(3));
  cJSON* selected = page.Run("Quenta_GetSelectedUnit", corvex_test::Data(kUuid, {}));
  ASSERT_TRUE(selected);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(selected, "data"), "lResId")->valueint, 3);
  // The new focus colour frames the selected pane.
  EXPECT_EQ(page.Code("Quenta_SetFocusColor", corvex_test::Data(kUuid, {{"lFocusColor", 0x0000FF}})), 0);
  EXPECT_TRUE(Eventually([&] { return Pixel(UnitWnd(3), 0, 0) == 0x0000FFu; }));
  EXPECT_TRUE(Eventually([&] { return Pixel(UnitWnd(0), 0, 0) == 0x808080u; }));
  // The pane under the cursor, by where the mouse was last.
  auto under = [&](int32_t x, int32_t y) {
    plat::OffscreenInjectMouse(m_pDlg->Wnd(), plat::WM_MOUSEMOVE, x, y, 0);
    plat::WsRunOnUi([] {});  // the move is delivered
    cJSON* reply = page.Run("Quenta_GetUnitUnderCursor", corvex_test::Data(kUuid, {}));
    int32_t id = reply ? cJSON_GetObjectItem(cJSON_GetObjectItem(reply, "data"), "lResId")->valueint : -9;
    int32_t code = reply ? cJSON_GetObjectItem(reply, "code")->valueint : -9;
    EXPECT_EQ(code, id >= 0 ? 0 : 1) << x << "," << y;
    return id;
  };
  EXPECT_EQ(under(10, 10), 0);
  EXPECT_EQ(under(400, 10), 1);
  EXPECT_EQ(under(10, 300), 2);
  EXPECT_EQ(under(630, 470), 3);
  // A shape {x, y, w, h}: only its inside counts, with w and h as its size.
  ASSERT_EQ(m_pDlg->SetWndRgn(100, 100, 200, 100), 0);
  EXPECT_EQ(under(150, 150), 0);
  EXPECT_EQ(under(250, 150), 0);  // inside x + w (taken as a right edge, w would end it at 200)
  EXPECT_EQ(under(350, 150), -1);
  EXPECT_EQ(under(150, 250), -1);
  ASSERT_EQ(m_pDlg->SetWndRgn(0, 0, 640, 480), 0);
  // Maximised: the selected pane alone, wherever the cursor is on the window.
  m_pDlg->ToggleMaxUnit();
  EXPECT_TRUE(m_pDlg->Maximized());
  EXPECT_EQ(m_pDlg->WndNum(), 1);
  m_pDlg->LayoutPlayUnits();
  EXPECT_EQ(under(10, 10), 3);
  m_pDlg->ToggleMaxUnit();
  EXPECT_FALSE(m_pDlg->Maximized());
  EXPECT_EQ(m_pDlg->WndNum(), 4);
  // The layout command leaves the maximised state; a toggle without a layout before gives 4.
  m_pDlg->ToggleMaxUnit();
  EXPECT_EQ(page.Code("Quenta_LayoutPlayUnits", corvex_test::Data(kUuid, {{"lWndMode", 0}, {"lWndNum", 9}})), 0);
  EXPECT_FALSE(m_pDlg->Maximized());
  EXPECT_EQ(m_pDlg->WndNum(), 9);
}

// The page sets a pane's talk encoding and opens TCP talk to a device, which hears the pane's
// port; closing the service frees the port.
TEST_F(PageWindowTest, TalkOpensAndClosesToTheDevice) {
  ASSERT_EQ(Create(*m_pDlg, 2), 0);
  int32_t local = 0;
  ASSERT_EQ(m_pDlg->AllocResource(0, 0, local), 0);
  corvex_test::PageCommands page(m_oPage);
  TalkPeer peer;
  auto encode = [&](double type, double rate) {
    return page.Code("Quenta_SetVoiceEncodeType",
                     corvex_test::Data(kUuid, {{"lResId", 0}, {"lChannels", 1}, {"lSampleRate", rate}, {"lAudioEncType", type}}));
  };
  auto open = [&](double trans, double type, const std::string& ip) {
    return page.Code("Quenta_OpenVoiceSvc",
                     corvex_test::Data(kUuid,
                                       {{"lResId", 0}, {"lTransPortl", trans}, {"lVoiceSvcType", type},
                                        {"lLocalSendPort", 0}, {"lRemoteSendPort", peer.Port()}},
                                       {{"strRemoteSendIP", ip}}));
  };
  EXPECT_EQ(encode(2, 2), 2);  // rate class 2 is not a talk rate
  EXPECT_EQ(encode(3, 0), 2);
  EXPECT_EQ(encode(6, 1), 0);  // AAC
  EXPECT_EQ(encode(2, 0), 0);  // G.711 mu-law at 8 kHz
  EXPECT_EQ(open(2, 2, "127.0.0.1"), 2);
  EXPECT_EQ(open(1, 5, "127.0.0.1"), 2);
  EXPECT_EQ(open(1, 2, ""), 2);
  ASSERT_EQ(open(1, 2, "127.0.0.1"), 0);
  ASSERT_TRUE(peer.WaitConnected());
  int32_t port = -1;
  ASSERT_TRUE(m_pDlg->ChannelPort(0, port));
  std::vector<uint8_t> pcm(640, 0);
  ASSERT_EQ(ZQPlayer_VoiceInputData(uint32_t(port), pcm.data(), 640, 0), 1);
  ASSERT_TRUE(peer.WaitPackets(1));
  EXPECT_EQ(peer.Packets()[0].ucPayload, 0);
  EXPECT_EQ(page.Code("Quenta_CloseVoiceSvc", corvex_test::Data(kUuid, {{"lResId", 0}})), 0);
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_FALSE(m_pDlg->ChannelPort(0, port));
}

}  // namespace

namespace {

std::string ReplyText(cJSON* reply, const char* key) {
  cJSON* item = reply ? cJSON_GetObjectItem(cJSON_GetObjectItem(reply, "data"), key) : nullptr;
  return item && cJSON_IsString(item) ? item->valuestring : "";
}

// The page gets the public halves of the keys only: the recorder needs e and N, and nothing
// of the private half may leave the process.
TEST_F(PageWindowTest, KeyCommandsGiveThePagePublicHalvesAndProtectionReachesThePort) {
  ASSERT_EQ(Create(*m_pDlg, 2), 0);
  int32_t local = 0;
  ASSERT_EQ(m_pDlg->AllocResource(0, 0, local), 0);
  corvex_test::PageCommands page(m_oPage);

  std::string text;
  ASSERT_GT(CommonResources::Base64decode(
                ReplyText(page.Run("Quenta_GetRsaKeyEX", corvex_test::Data(kUuid, {{"ulBit", 1024}})), "strRsaInfo"),
                text),
            0);
  RSA_INFO_EX_S pair{};
  ASSERT_EQ(ZQPlayer_GetRsaKeyEX(&pair), 1);
  ASSERT_NE(pair.szD[0], 0);
  EXPECT_EQ(text, "1024,65537," + std::string(pair.szN) + ",,,,,,");

  RSA_INFO_S key{};
  key.iBits = 1024;
  key.iE = 65537;
  std::strcpy(key.szN, pair.szN);
  std::strcpy(key.szD, pair.szD);
  ASSERT_EQ(ZQPlayer_SetRsaKey(&key), 1);
  EXPECT_EQ(ReplyText(page.Run("Quenta_GetRsaKey", corvex_test::Data(kUuid, {})), "strRsaInfo"),
            "1024,65537," + std::string(pair.szN));

  EXPECT_EQ(page.Code("Quenta_EnablePrivacyProtection", corvex_test::Data(kUuid, {{"lResId", 0}, {"lEnable", 1}})), 0);
  EXPECT_EQ(page.Code("Quenta_EnablePrivacyProtection", corvex_test::Data(kUuid, {{"lResId", 1}, {"lEnable", 1}})), 2);
}

}  // namespace
