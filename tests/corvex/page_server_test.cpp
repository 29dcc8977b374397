// The page server against a real WebSocket client (python3-websockets).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/common_resources.h"
#include "base/log.h"
#include "bridge/plugin_ctrl.h"
#include "platform/thread.h"
#include "windows/player_dlg.h"
#include "test_util.h"

namespace {

class PageServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvex_test::UseTempHome();
    InitLog();
    InitWebLog();
    COMRESOURCE_MANAGER()->GetConfig();
  }
  void SetUp() override {
    std::srand(unsigned(getpid()) ^ unsigned(time(nullptr)));
    base = corvex_test::FreePortBlock();
    ASSERT_NE(base, 0);
    server = std::make_unique<CPageServer>(COriginPolicy(), list);
    ASSERT_TRUE(server->Listen(base));
    server->Start();
  }
  void TearDown() override {
    server->Stop();
    list.CloseAll();
  }
  int RunClient(const std::string& scenario) {
    std::string script = std::string(std::getenv("CORVEX_SOURCE_DIR")) + "/tests/peers/ws_page_client.py";
    return corvex_test::RunCommand("/usr/bin/python3 " + script + " " + std::to_string(server->Port()) + " " + scenario);
  }
  int base = 0;
  CConnectionList list;
  std::unique_ptr<CPageServer> server;
};

}  // namespace

TEST_F(PageServerTest, CommandsAndTheirChecks) { EXPECT_EQ(RunClient("commands"), 0); }
TEST_F(PageServerTest, FragmentsPingsAndClose) { EXPECT_EQ(RunClient("frames"), 0); }
TEST_F(PageServerTest, ThirtyTwoConnectionsAtMost) { EXPECT_EQ(RunClient("limit"), 0); }
TEST_F(PageServerTest, OriginsAreChecked) { EXPECT_EQ(RunClient("origin"), 0); }
TEST_F(PageServerTest, SilentClientDoesNotBlockTheNext) { EXPECT_EQ(RunClient("slow"), 0); }

TEST_F(PageServerTest, BusyPortMovesToTheNext) {
  CConnectionList other;
  CPageServer second(COriginPolicy(), other);
  ASSERT_TRUE(second.Listen(base));
  EXPECT_EQ(second.Port(), base + 1);
  second.Stop();
}

TEST_F(PageServerTest, WebLogLineReachesWebClientLog) {
  ASSERT_EQ(RunClient("commands"), 0);
  std::string web = corvex_test::ReadBytes(GetLogFolder() + "WebClient.log");
  EXPECT_NE(web.find("hello from the page"), std::string::npos);
  std::string main = corvex_test::ReadBytes(GetLogFolder() + "Corvex.log");
  EXPECT_NE(main.find("Call Quenta_Init Success, UUID:"), std::string::npos);
  EXPECT_EQ(main.find("strServerIP"), std::string::npos);  // request texts are not logged
}

TEST_F(PageServerTest, RealBrowserPageGetsRepliesAndEventsAndALocalFileIsRefused) {
  std::string script = std::string(std::getenv("CORVEX_SOURCE_DIR")) + "/tests/peers/ws_browser_check.py";
  int rc = -1;
  std::thread browser([&] {
    rc = corvex_test::RunCommand("/usr/bin/python3 " + script + " " + std::to_string(server->Port()));
  });
  // Once the page's Quenta_Init made its player window, post an event to that window.
  bool posted = false;
  for (int i = 0; i < 600 && !posted; ++i) {
    list.ForEach([&](CPluginCtrl& ctrl) {
      for (const auto& uuid : ctrl.DlgUuids()) {
        PageEventError err{0, 515, 0, ""};
        ctrl.FindDlg(uuid)->PostMsgToWeb(&err, PAGE_MSG_ERROR);
        posted = true;
      }
    });
    plat::SleepMs(100);
  }
  browser.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(rc, 0);
}
