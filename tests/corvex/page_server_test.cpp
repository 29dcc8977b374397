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
#include "platform/net.h"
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
    base = corvex_test::FreePortBlock();
    ASSERT_NE(base, 0);
    // A minute for each handshake: a client that is still waiting shows that nobody waited
    // for it. A page that takes no frame for a second is given up.
    server = std::make_unique<CPageServer>(COriginPolicy(), list, WsTimeouts{60000, 1000});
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
TEST_F(PageServerTest, NothingRunsAfterACloseAndBadFramesCloseWithTheirCode) {
  EXPECT_EQ(RunClient("close_rules"), 0);
}

namespace {
size_t CountInLog(const std::string& strText) {
  std::string log = corvex_test::ReadBytes(GetLogFolder() + "Corvex.log");
  size_t count = 0;
  for (size_t at = log.find(strText); at != std::string::npos; at = log.find(strText, at + 1)) ++count;
  return count;
}

// A loopback connection to the port, or -1.
int Connect(int lPort, int lRecvBuffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lRecvBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &lRecvBuffer, sizeof lRecvBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(lPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A masked text frame of at most 125 bytes, as a page sends it.
std::string MaskedText(const std::string& strText) {
  std::string f = {char(0x81), char(0x80 | strText.size()), 0x11, 0x22, 0x33, 0x44};
  for (size_t i = 0; i < strText.size(); ++i) f.push_back(char(strText[i] ^ f[2 + i % 4]));
  return f;
}
}  // namespace

// The opening request of a page as it sends it to the test server.
const char kHello[] =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Reads until the text shows up on the socket (or it closes): what was read.
std::string ReadUntil(int fd, const std::string& strText) {
  std::string got;
  char c;
  while (got.find(strText) == std::string::npos && recv(fd, &c, 1, 0) == 1) got += c;
  return got;
}

TEST_F(PageServerTest, AFrameSentWithTheHandshakeIsRun) {
  int fd = Connect(server->Port());
  ASSERT_GE(fd, 0);
  std::string both = kHello + MaskedText("{\"seq\":7,\"cmd\":\"Quenta_Noop\",\"data\":{}}");
  ASSERT_EQ(send(fd, both.data(), both.size(), MSG_NOSIGNAL), ssize_t(both.size()));
  timeval tv{15, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got = ReadUntil(fd, "{\"type\":0,\"seq\":7,\"code\":0}");
  EXPECT_EQ(got.rfind("HTTP/1.1 101", 0), 0u);
  EXPECT_NE(got.find("{\"type\":0,\"seq\":7,\"code\":0}"), std::string::npos);
  close(fd);
}

TEST_F(PageServerTest, APageThatStopsReadingLosesItsConnectionWithOneLogLine) {
  size_t errors = CountInLog("Socket Error");
  size_t exits = CountInLog("__InfoThreadEntry Exit.");
  int fd = Connect(server->Port(), 4096);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, kHello, sizeof kHello - 1, MSG_NOSIGNAL), ssize_t(sizeof kHello - 1));
  ASSERT_EQ(ReadUntil(fd, "\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u);
  // Requests whose replies (about 1 KiB each) are never read; the sending ends when the
  // server drops the connection.
  std::string frame = MaskedText("{\"seq\":1,\"cmd\":\"Quenta_ConfigToJson\",\"data\":{}}"), burst;
  for (int i = 0; i < 20000; ++i) burst += frame;
  std::thread sender([&] { plat::SendAll(fd, burst.data(), burst.size(), 60000); });
  EXPECT_EQ(RunClient("commands"), 0);  // another page is answered meanwhile
  for (int i = 0; i < 1200 && CountInLog("__InfoThreadEntry Exit.") < exits + 3; ++i) plat::SleepMs(50);
  EXPECT_EQ(CountInLog("__InfoThreadEntry Exit."), exits + 3);  // the two pages of "commands" and this one
  EXPECT_EQ(CountInLog("Socket Error") - errors, 1u);
  shutdown(fd, SHUT_RDWR);
  sender.join();
  close(fd);
}

TEST(PageServerDeadline, ASilentClientIsClosedAtItsOwnDeadline) {
  corvex_test::UseTempHome();
  InitLog();
  CConnectionList list;
  CPageServer server(COriginPolicy(), list, WsTimeouts{100, kWsSendTimeoutMs});
  ASSERT_TRUE(server.Listen(corvex_test::FreePortBlock()));
  server.Start();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(server.Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed without an answer
  close(fd);
  server.Stop();
  list.CloseAll();
}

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
