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

pid_t StartCorvex(const std::string& home) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    unsetenv("DISPLAY");  // the off-screen window system: no browser window is ever found
    std::string bin = Env("CORVEX_BINARY_DIR") + "/bin/corvex";
    execl(bin.c_str(), "corvex", nullptr);
    _exit(127);
  }
  return pid;
}

// Exit status of the child, or -1 when it did not end within the time.
int WaitExit(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool PortOpen(int port) {
  return corvex_test::RunCommand("/usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
                                 std::to_string(port) + "), 1)' 2>/dev/null") == 0;
}

}  // namespace

TEST(CorvexProcess, ServesAPageAndEndsCleanlyOnSigterm) {
  corvex_test::TempDir home("proc");
  pid_t pid = StartCorvex(home.Path());
  bool up = false;
  for (int i = 0; i < 100 && !(up = PortOpen(17000)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(up) << "corvex does not listen on 17000";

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
    bool up = false;
    for (int i = 0; i < 100 && !(up = PortOpen(17000)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(up);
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
