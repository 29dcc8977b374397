#include "bridge/lib_callbacks.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ZQPlayer.h"
#include "base/common_resources.h"
#include "base/log.h"
#include "bridge/plugin_ctrl.h"
#include "platform/net.h"
#include "test_util.h"
#include "windows/player_dlg.h"

namespace {

// The text of the next server frame on fd, or "" when none comes within the time.
std::string ReadFrame(int fd) {
  if (plat::WaitReadable(fd, 300) != 1) return "";
  uint8_t head[2];
  if (recv(fd, head, 2, MSG_WAITALL) != 2) return "";
  size_t len = head[1] & 0x7F;
  if (len == 126) {
    uint8_t ext[2];
    recv(fd, ext, 2, MSG_WAITALL);
    len = size_t(ext[0]) << 8 | ext[1];
  }
  std::string text(len, '\0');
  recv(fd, text.data(), len, MSG_WAITALL);
  return text;
}

REPORT_MSG_S Msg(uint32_t type, uint32_t port, uint32_t code, const char* text = nullptr, uint32_t value = 0) {
  REPORT_MSG_S m{};
  m.ulType = type;
  m.stBody.ulPort = port;
  m.stBody.ulCode = code;
  if (text) std::snprintf(reinterpret_cast<char*>(m.stBody.aucValue), sizeof m.stBody.aucValue, "%s", text);
  else std::memcpy(m.stBody.aucValue, &value, 4);
  return m;
}

class RunMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvex_test::UseTempHome();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ctrl.Start(sv[0]);
    dlg->SetParentCtrl(&ctrl);
    dlg->SetUuid("00112233445566ff");
    dlg->MapPort(0, 7);     // pane index 0 holds port 7
    dlg->MapPort(1000, 8);  // the live channel holds port 8
  }
  void TearDown() override {
    // The ports are the test's own numbers: the window has nothing to give back.
    dlg->UnmapPort(0, 7);
    dlg->UnmapPort(1000, 8);
    dlg->Destroy();
    close(sv[1]);
    ctrl.Stop();
  }
  std::string Deliver(const REPORT_MSG_S& m) {
    PlayerRunInfoCBF(m.ulType, const_cast<REPORT_MSG_BODY_S*>(&m.stBody));
    return ReadFrame(sv[1]);
  }
  int sv[2];
  CPluginCtrl ctrl;
  std::shared_ptr<CPlayerDlg> dlg = std::make_shared<CPlayerDlg>();
};

}  // namespace

TEST_F(RunMessageTest, CodesBecomePageEvents) {
  struct Case {
    REPORT_MSG_S msg;
    const char* expected;  // "" for no event
  } cases[] = {
      {Msg(1, 7, 286), ""},                         // not a code of the table
      {Msg(7, 7, 262), ""},                         // types 5 to 11 are ignored
      {Msg(0, 7, 270, "a.mp4"), ""},                // a split makes no event
      {Msg(1, 99, 3), ""},                          // port of no window
      {Msg(0, 7, 262), "\"ResID\":0,\"info\":{\"lErrCode\":509,\"lReserved\":0,\"strFilePath\":\"\"}"},
      {Msg(0, 7, 268, "/rec/a.mp4"), "\"lErrCode\":503,\"lReserved\":0,\"strFilePath\":\"/rec/a.mp4\""},
      {Msg(15, 7, 542, nullptr, 5), "\"lErrCode\":687,\"lReserved\":5"},
      {Msg(1, 8, 1285), ""},                        // the live channel names no pane
      {Msg(1, 8, 3), "\"ResID\":1000,\"info\":{\"lErrCode\":504"},
  };
  for (const auto& c : cases) {
    std::string got = Deliver(c.msg);
    if (*c.expected == 0) {
      EXPECT_EQ(got, "") << c.msg.stBody.ulCode;
    } else {
      EXPECT_NE(got.find(c.expected), std::string::npos) << c.msg.stBody.ulCode << " " << got;
    }
    if (!got.empty()) {
      EXPECT_NE(got.find("\"uuid\":\"00112233445566ff\",\"MsgType\":3"), std::string::npos);
    }
  }
}

TEST(RunMessageCodes, TableOfPageCodes) {
  EXPECT_EQ(PageCodeOfRunMsg(264), 671u);
  EXPECT_EQ(PageCodeOfRunMsg(778), 689u);
  EXPECT_EQ(PageCodeOfRunMsg(1286), 521u);
  EXPECT_EQ(PageCodeOfRunMsg(999), 0u);
}
