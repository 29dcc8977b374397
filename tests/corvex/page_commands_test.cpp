// The page's commands on a player window of a page connection, on the off-screen window system:
// every operation refuses what it cannot work with, and selection, focus, the pane under the
// cursor and maximising as the page drives them.
#include <gtest/gtest.h>

#include "ZQRM_Module.h"
#include "base/log.h"
#include "page_fixture.h"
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
      // operations whose player exports this build does not have
      {"Quenta_OpenSound", with({{"lResId", 0}}), 1},
      {"Quenta_StartRecord", with({{"lResId", 0}, {"lMediaFileFormat", 0}}, {{"strFilePath", "/tmp/x.mp4"}}), 1},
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

}  // namespace
