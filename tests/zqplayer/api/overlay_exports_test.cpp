// The overlay exports: each reaches its switch or record, a free port gives 259, and the
// process-wide analytics switches need no port.
#include <gtest/gtest.h>

#include <functional>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "export_ports.h"
#include "core/player_manager.h"
#include "decode/module_iva.h"

namespace {

// A row pairs an export call with a check that reads the stored value back, so a call that answers
// 1 but stores nothing still fails.
struct OverlayCall {
  const char* what;
  std::function<int32_t(uint32_t port)> call;
  std::function<bool(uint32_t port)> took;  // the value is where the drawing reads it
  bool needsRecord = true;                    // else only the port number is checked
};

}  // namespace

TEST(OverlayExports, EachReachesItsSwitchAndRefusesAFreePort) {
  LogCapture log;
  uint32_t port = 0, unused = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithPorts(&port, &unused));
  // The closing 7 lands in ulAliveTime, the one field the SetPosInfo row reads back.
  const POS_INFO_S info{100, 200, 5000, 6000, 1, 0x00FF00, 7};
  const OverlayCall calls[] = {
      {"SetIVAEnable", [](uint32_t p) { return ZQPlayer_SetIVAEnable(p, 1); },
       [](uint32_t p) { return Player_GetPort(p)->ulIvaEnable == 1; }},
      {"EnableTargetTag", [](uint32_t p) { return ZQPlayer_EnableTargetTag(p, 0, 1, 0); },
       [](uint32_t p) { return InitShowParam(p)->aulTargetTag[0] == 0 && InitShowParam(p)->aulTargetTag[1] == 1; }},
      {"EnableIvaOsd", [](uint32_t p) { return ZQPlayer_EnableIvaOsd(p, 1); },
       [](uint32_t p) { return InitShowParam(p)->ulAttrText == 1; }},
      {"SetIvaOsdSize", [](uint32_t p) { return ZQPlayer_SetIvaOsdSize(p, 250); },
       [](uint32_t p) { return InitShowParam(p)->ulAttrTextSize == 250; }},
      {"SetTempeType", [](uint32_t p) { return ZQPlayer_SetTempeType(p, 1, 0, 0); },
       [](uint32_t p) { return InitShowParam(p)->ulTempType == 1; }},
      {"SetThermalParam", [](uint32_t p) { return ZQPlayer_SetThermalParam(p, 0, 1, 0, 1, 1, 0, 0); },
       [](uint32_t p) {
         // The call passes 0, 1, 0, 1, 1, 0, 0. The check wants a 0 and two 1s in named slots, so
         // a plain "all on" or "all off" would not pass.
         const OSD_SHOW_PARAM_S* s = InitShowParam(p);
         return s->aulThermal[OSD_FIRE] == 0 && s->aulThermal[OSD_TEMP_DETECT] == 1 && s->aulThermal[OSD_TEMP_PLACE] == 1;
       }},
      {"SetPosEnable", [](uint32_t p) { return ZQPlayer_SetPosEnable(p, 1); },
       [](uint32_t p) {
         // Starts at 0, so a getter that answers 1 without writing its result is noticed.
         uint32_t on = 0;
         return ZQPlayer_GetPosEnable(p, &on) == 1 && on == 1;
       }},
      {"SetPosInfo", [&](uint32_t p) { return ZQPlayer_SetPosInfo(p, &info); },
       [](uint32_t p) { return Player_GetPort(p)->stPosData.stInfo.ulAliveTime == 7; }},
      {"SetIVAShowParamExOwn", [](uint32_t p) { return ZQPlayer_SetIVAShowParamEx(p, 0x1, 1); },
       [](uint32_t p) { return GetIvaShowMode() == 1 && GetIvaShowSwitch(p, OSD_ALARM) == 0; }, false},
  };
  for (const OverlayCall& c : calls) {
    SCOPED_TRACE(c.what);
    // The value is checked before the refused calls below, which run the same lambda again with
    // other port numbers.
    EXPECT_EQ(c.call(port), 1);
    EXPECT_TRUE(c.took(port));
    if (c.needsRecord) {
      EXPECT_EQ(c.call(unused), 0);
      EXPECT_EQ(ZQPlayer_GetLastError(), 259u);
    }
    // 700 lies above the port range, so even the row without a record has to refuse it.
    EXPECT_EQ(c.call(700), 0);
    EXPECT_EQ(ZQPlayer_GetLastError(), 259u);
  }
  EXPECT_EQ(ZQPlayer_SetPosInfo(port, nullptr), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 22u);
  // Mode 0 and the plain call set the process-wide switches for every port, without a port.
  EXPECT_EQ(ZQPlayer_SetIVAShowParamEx(700, 0xF, 0), 1);
  // The last row left the mode at 1, so the 0 here comes from the call on port 700. With mode 0
  // that number is accepted, while with mode 1 it was refused.
  EXPECT_EQ(GetIvaShowMode(), 0u);
  EXPECT_EQ(GetIvaShowSwitch(port, OSD_TRACK), 1u);
  EXPECT_EQ(ZQPlayer_SetIVAShowParam(0x7), 1);
  // The masks 0xF and 0x7 differ only in bit 0x8, so that bit is what turns OSD_TRACK from 1 to 0.
  EXPECT_EQ(GetIvaShowSwitch(port, OSD_TRACK), 0u);
  ZQPlayer_FreePort(port);
  ZQPlayer_Cleanup();
}
