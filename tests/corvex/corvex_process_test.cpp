// The corvex program as a process: one instance per user, a page served, a clean end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "test_util.h"

namespace {

std::string Env(const char* k) { return std::getenv(k) ? std::getenv(k) : ""; }

// The off-screen window system: no browser window is ever found.
pid_t StartCorvex(const std::string& home) { return corvex_test::StartCorvex(home, nullptr); }
using corvex_test::WaitExit;

}  // namespace

std::string PageClient(int lPort, const std::string& strScenario) {
  return "/usr/bin/python3 " + Env("CORVEX_SOURCE_DIR") + "/tests/peers/ws_page_client.py " + std::to_string(lPort) +
         " " + strScenario;
}

TEST(CorvexProcess, ServesAPageAndEndsCleanlyOnSigterm) {
  corvex_test::TempDir home("proc");
  pid_t pid = StartCorvex(home.Path());
  // Its one start-up line names the port it took and its log.
  int port = corvex_test::WaitCorvexPort(home.Path(), 10000);
  ASSERT_NE(port, 0) << corvex_test::ReadBytes(home / "corvex.out");
  EXPECT_EQ(corvex_test::ReadBytes(home / "corvex.out"), "corvex: pages connect to ws://127.0.0.1:" +
                                                            std::to_string(port) + "/, log " + home.Path() +
                                                            "/Corvex_NVR/log/Corvex.log\n");

  // A second instance of the same user ends at once, touching nothing, and says why.
  pid_t second = corvex_test::StartCorvex(home.Path(), nullptr, home / "second.out");
  EXPECT_EQ(WaitExit(second, 5000), 1);
  EXPECT_EQ(corvex_test::ReadBytes(home / "second.out"),
            "corvex: not started, another corvex of this user runs already (it holds " + home.Path() +
                "/Corvex_NVR.lock)\n");

  std::string client = PageClient(port, "hold");
  FILE* page = popen(client.c_str(), "r");
  ASSERT_NE(page, nullptr);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, page), nullptr);
  EXPECT_STREQ(line, "ready\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 15000), 0);
  EXPECT_EQ(WEXITSTATUS(pclose(page)), 0);  // the page saw its connection closed
  std::string log = corvex_test::ReadBytes(home / "Corvex_NVR/log/Corvex.log");
  EXPECT_NE(log.find("Call Quenta_Init Success"), std::string::npos);
  EXPECT_NE(log.find("[ZQ]"), std::string::npos);  // the player library's lines reach the program log
  EXPECT_TRUE(corvex_test::ReadBytes(home / "Corvex_NVR/config/CorvexCfg.xml").find("CONFIG_ROOT") != std::string::npos);
}

TEST(CorvexProcess, KeepsItsStreamKeyAndRefusesAWindowWithoutBrowser) {
  corvex_test::TempDir home("key");
  std::string keyPath = home / "Corvex_NVR/config/StreamKey.txt";
  std::string keys[2];
  for (int run = 0; run < 2; ++run) {
    pid_t pid = StartCorvex(home.Path());
    int port = corvex_test::WaitCorvexPort(home.Path(), 10000);
    ASSERT_NE(port, 0);
    if (run == 0) {
      EXPECT_EQ(corvex_test::RunCommand(PageClient(port, "nobrowser")), 0);
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 15000), 0);
    keys[run] = corvex_test::ReadBytes(keyPath);
    struct stat st {};
    ASSERT_EQ(stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the private key is the user's only
  }
  EXPECT_NE(keys[0].find("\nN="), std::string::npos);
  EXPECT_EQ(keys[0], keys[1]);  // made on the first start, read on the next
  std::string log = corvex_test::ReadBytes(home / "Corvex_NVR/log/Corvex.log");
  EXPECT_NE(log.find("Can't Find Wnd"), std::string::npos);
  EXPECT_EQ(log.find("Stream Key Failed"), std::string::npos);
}

namespace {

// Brings up the loopback link of the calling thread's network namespace.
bool LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq stReq{};
  std::strncpy(stReq.ifr_name, "lo", IFNAMSIZ - 1);
  bool bUp = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &stReq) == 0;
  stReq.ifr_flags = short(stReq.ifr_flags | IFF_UP);
  bUp = bUp && ioctl(fd, SIOCSIFFLAGS, &stReq) == 0;
  if (fd >= 0) close(fd);
  return bUp;
}

// Takes every page port, then starts corvex: it says why it cannot and ends.
void TakeEveryPortAndStart() {
  std::vector<int> held;
  for (int port = 17000; port <= 17004; ++port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;  // a port left in TIME_WAIT by an earlier test can be held again
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0)
      held.push_back(fd);
    else
      close(fd);
  }
  corvex_test::TempDir home("noport");
  pid_t pid = StartCorvex(home.Path());
  EXPECT_EQ(WaitExit(pid, 15000), 255);
  EXPECT_EQ(corvex_test::ReadBytes(home / "corvex.out"),
            "corvex: not started, no page port is free: 127.0.0.1 ports 17000 to 17004 are taken (log " + home.Path() +
                "/Corvex_NVR/log/Corvex.log)\n");
  for (int fd : held) close(fd);
}

}  // namespace

// With every page port taken (by this test, or already by another program) corvex does not
// start and says so on the terminal.
TEST(CorvexProcess, WithoutAFreePortItSaysWhyAndEnds) {
  // The ports are taken in a network namespace of this test's own where it may make one (as
  // root): taken on the machine's loopback they kept the corvex of the tests running beside
  // this one from starting. The thread's namespace is the corvex's it starts.
  std::thread([] {
    if (unshare(CLONE_NEWNET) == 0) {
      ASSERT_TRUE(LoopbackUp());
    }
    TakeEveryPortAndStart();
  }).join();
}
