// The program's main dialog in-process: the libraries' bring-up and its failure, the drop of
// ended connections, and the shutdown while a page plays a stream in a player window (the UI
// loop serves the windows' teardown until every connection has closed).
#include "bridge/corvex_app.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "../zqrm/zqrm_gst_server.h"
#include "ZQPlayer.h"
#include "ZQRM_Module.h"
#include "base/log.h"
#include "page_fixture.h"
#include "platform/winsys.h"

namespace {

class MainDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvex_test::UseTempHome();
    InitLog();
    unsetenv("DISPLAY");
    plat::WsInit(plat::WsBackend::kOffscreen);
  }
};

TEST_F(MainDialogTest, AFailedRtspBringUpCleansThePlayerUpAgain) {
  // The RTSP library already up: the program's init is refused (and counted), so it cleans the
  // player up again and runs on.
  ASSERT_EQ(ZOKA_RM_Init(8, nullptr, nullptr, nullptr, nullptr), 0u);
  int32_t before = ZQPlayer_GetInitCount();
  {
    CCorvexDlg dlg;
    EXPECT_EQ(dlg.PellanInit(), int32_t(RM_ERR_ALREADY_INIT));
    EXPECT_EQ(ZQPlayer_GetInitCount(), before);
  }
  EXPECT_EQ(ZOKA_RM_Cleanup(), 0u);  // the program's refused init
  EXPECT_EQ(ZOKA_RM_Cleanup(), 0u);  // the test's own
  std::string log = corvex_test::ReadBytes(corvex_test::UseTempHome() + "/Corvex_NVR/log/Corvex.log");
  EXPECT_NE(log.find("ZOKA_RM_Init failed, lRet = 105."), std::string::npos);
}

// Both libraries get the deployment's stream key: the RTSP library for the recorder's key
// exchange, the player to open the KeyM of scrambled streams.
TEST_F(MainDialogTest, TheStreamKeyReachesBothLibraries) {
  CCorvexDlg dlg;
  ASSERT_EQ(dlg.SetStreamKey(), 0);
  RSA_INFO_S rm{}, player{};
  ASSERT_EQ(ZOKA_RM_GetRsaKey(&rm), 0u);
  ASSERT_EQ(ZQPlayer_GetRsaKey(&player), 1);
  EXPECT_NE(player.szN[0], 0);
  EXPECT_NE(player.szD[0], 0);
  EXPECT_EQ(std::memcmp(&rm, &player, sizeof rm), 0);
}

TEST_F(MainDialogTest, EndedConnectionsAreDroppedOnce) {
  CCorvexDlg dlg;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ASSERT_TRUE(dlg.Connections().Accept(sv[0]));
  EXPECT_EQ(dlg.Connections().Count(), 1u);
  close(sv[1]);  // the page goes: the connection's thread ends
  EXPECT_TRUE(corvex_test::Eventually([&] {
    dlg.OnWndCtrlMsg(WND_CTRL_DROP_CONN, nullptr);
    return dlg.Connections().Count() == 0;
  }));
  dlg.OnWndCtrlMsg(WND_CTRL_DROP_CONN, nullptr);  // a second request finds nothing to drop
  dlg.OnWndCtrlMsg(99, nullptr);                  // an unknown code does nothing
  EXPECT_EQ(dlg.Connections().Count(), 0u);
}

TEST_F(MainDialogTest, ShutdownWhileAPagePlaysEndsCleanly) {
  int port = corvex_test::FreePortBlock();
  ASSERT_NE(port, 0);
  GstRtspServer rtsp({"--auth", "digest", "--user", "admin", "--password", "Pa55word"});
  corvex_test::TempDir tmp("go");
  std::string goFile = tmp / "go";
  auto dlg = std::make_unique<CCorvexDlg>();
  ASSERT_TRUE(dlg->StartServer(port));
  std::thread ui([&] { dlg->RunModal(); });
  std::string client = "/usr/bin/python3 " + std::string(std::getenv("CORVEX_SOURCE_DIR")) +
                       "/tests/peers/ws_page_client.py " + std::to_string(port) + " window " + goFile + " " +
                       rtsp.Url("admin:Pa55word@");
  FILE* page = popen(client.c_str(), "r");
  ASSERT_NE(page, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, page), nullptr);
  std::string uuid = std::string(line).substr(5, 16);
  ZQHWND browser = corvex_test::MakeBrowserWindow("Cameras " + uuid + " - Chromium", "Chromium");
  corvex_test::WriteBytes(goFile, "");
  ASSERT_NE(fgets(line, sizeof line, page), nullptr);
  EXPECT_STREQ(line, "playing\n");
  // What the signal thread does on SIGTERM.
  auto start = std::chrono::steady_clock::now();
  dlg->Quit();
  ui.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(WEXITSTATUS(pclose(page)), 0);  // the page saw its connection end
  EXPECT_TRUE(rtsp.WaitLine("TEARDOWN", 5000));
  dlg.reset();  // the libraries go down
  plat::WsDestroyWindow(browser);
}

}  // namespace
