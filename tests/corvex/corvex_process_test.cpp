// The corvex program as a process: one instance per user, a page served, a clean end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "test_util.h"

namespace {

std::string Env(const char* k) { return std::getenv(k) ? std::getenv(k) : ""; }

// The off-screen window system: no browser window is ever found.
pid_t StartCorvex(const std::string& home) { return corvex_test::StartCorvex(home, nullptr); }
using corvex_test::WaitExit;

}  // namespace

TEST(CorvexProcess, ServesAPageAndEndsCleanlyOnSigterm) {
  corvex_test::TempDir home("proc");
  pid_t pid = StartCorvex(home.Path());
  ASSERT_TRUE(corvex_test::WaitPortOpen(17000, 5000)) << "corvex does not listen on 17000";

  // A second instance of the same user ends at once, touching nothing.
  pid_t second = StartCorvex(home.Path());
  EXPECT_EQ(WaitExit(second, 5000), 1);

  std::string client = "/usr/bin/python3 " + Env("CORVEX_SOURCE_DIR") + "/tests/peers/ws_page_client.py 17000 hold";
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
  std::string client = "/usr/bin/python3 " + Env("CORVEX_SOURCE_DIR") + "/tests/peers/ws_page_client.py 17000 ";
  std::string keys[2];
  for (int run = 0; run < 2; ++run) {
    pid_t pid = StartCorvex(home.Path());
    ASSERT_TRUE(corvex_test::WaitPortOpen(17000, 5000));
    if (run == 0) {
      EXPECT_EQ(corvex_test::RunCommand(client + "nobrowser"), 0);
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
