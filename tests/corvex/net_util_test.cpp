#include "base/net_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/common_resources.h"
#include "base/log.h"
#include "test_util.h"

using corvex_test::ReadBytes;

namespace {

const std::string kHome = corvex_test::UseTempHome();

std::vector<std::string> g_vecAsked;

// Knows one name with two addresses; nothing leaves the machine.
bool FakeResolve(const char* pszName, std::vector<std::string>& vecAddrs) {
  g_vecAsked.push_back(pszName);
  if (std::strcmp(pszName, "camera.test") != 0) return false;
  vecAddrs = {"127.0.0.5", "127.0.0.6"};
  return true;
}

class NetUtilTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLog(); }
  void SetUp() override {
    g_vecAsked.clear();
    Net_SetHostResolver(FakeResolve);
  }
  void TearDown() override { Net_SetHostResolver(nullptr); }
  static std::string Log() { return ReadBytes(kHome + "/Corvex_NVR/log/Corvex.log"); }
};

TEST_F(NetUtilTest, CredentialsAreRemovedFromTheUrl) {
  struct Case {
    const char* pszUrl;
    int lResult;
    const char* pszAfter;
  } kCases[] = {
      {"rtsp://admin:pa:ss@w0rd@10.0.0.5:8554/live", 0, "rtsp://10.0.0.5:8554/live"},
      {"RTSP://u:p@10.0.0.5/live/ch1", 0, "RTSP://10.0.0.5/live/ch1"},
      // An '@' in the path belongs to the path, not to the credentials.
      {"rtsp://u:p@10.0.0.5/x?ref=a@b", 0, "rtsp://10.0.0.5/x?ref=a@b"},
      {"rtsp://10.0.0.5:554/live/x@y", 2, "rtsp://10.0.0.5:554/live/x@y"},
      // A '/' in the password, split off as the RTSP library splits it.
      {"rtsp://admin:pa/ss@10.0.0.5:8554/live", 0, "rtsp://10.0.0.5:8554/live"},
      {"rtsp://10.0.0.5/live/channel1", 2, "rtsp://10.0.0.5/live/channel1"},
      {"rtsp://1.2.3.4/abcd", 2, "rtsp://1.2.3.4/abcd"},  // 19 characters
      {"http://u:p@10.0.0.5/live", 2, "http://u:p@10.0.0.5/live"},
  };
  for (const Case& c : kCases) {
    std::string strUrl = c.pszUrl;
    EXPECT_EQ(RetrieveUserAndPass(strUrl), c.lResult) << c.pszUrl;
    EXPECT_EQ(strUrl, c.pszAfter);
  }
}

TEST_F(NetUtilTest, ServerAddressOfTheUrl) {
  struct Case {
    const char* pszUrl;
    int lResult;
    int lKind;
    int lPort;
    const char* pszHost;
  } kCases[] = {
      {"rtsp://10.0.0.5:8554/live", 0, 1, 8554, "10.0.0.5"},
      {"rtsp://10.0.0.5/live/ch1", 0, 1, 554, "10.0.0.5"},
      {"rtsp://192.168.100.5", 0, 1, 554, "192.168.100.5"},
      {"rtsp://10.0.0.5:abc/live", 0, 1, 554, "10.0.0.5"},
      {"rtsp://[10.0.0.5]:8554/x", 0, 1, 8554, "10.0.0.5"},
      {"rtsp://[fe80::1:2]:554/live", 0, 2, 554, "fe80::1:2"},
      {"rtsp://[::1]/live/stream", 0, 2, 554, "::1"},
      {"rtsp://1:2:3:4:5:6:7:8/live", 0, 2, 554, "1:2:3:4:5:6:7:8"},
      {"rtsp://1:2:3:4:5:6:7:8:8554/live", 0, 2, 8554, "1:2:3:4:5:6:7:8"},
      {"rtsp://camera.test:9000/live", 0, 1, 9000, "127.0.0.5"},
      {"rtsp://camera.test/live/main", 0, 1, 554, "127.0.0.5"},
      {"rtsp://fe80::1/live/abc", 1, 0, 0, ""},  // short form needs brackets
      {"rtsp://1.2.300.4/live/x", 1, 0, 0, ""},
      {"rtsp://10.0.0.5:99999/live", 1, 0, 0, ""},
      {"rtsp://10.0.0.5:0/live/ab", 1, 0, 0, ""},
      {"rtsp://[fffff::1]:554/live", 1, 0, 0, ""},
      {"rtsp://10.0.0.5:554", 2, 0, 0, ""},  // 19 characters
      {"RTSP://10.0.0.5/live/ch", 2, 0, 0, ""},
      {"rtsp://0123456789012345678901234567890123456789012345678901234567890123/x", 1, 0, 0, ""},
  };
  for (const Case& c : kCases) {
    RtspServerAddr stAddr;
    stAddr.lKind = 9;  // failures leave the record alone
    EXPECT_EQ(RetrieveIPandPort(c.pszUrl, stAddr), c.lResult) << c.pszUrl;
    if (c.lResult != 0) {
      EXPECT_EQ(stAddr.lKind, 9) << c.pszUrl;
      continue;
    }
    EXPECT_EQ(stAddr.lKind, c.lKind) << c.pszUrl;
    EXPECT_EQ(stAddr.lPort, c.lPort) << c.pszUrl;
    EXPECT_STREQ(stAddr.szHost, c.pszHost) << c.pszUrl;
  }
  // A group above 255 is no IPv4 address: the text goes to name resolution.
  EXPECT_NE(std::find(g_vecAsked.begin(), g_vecAsked.end(), "1.2.300.4"), g_vecAsked.end());
  EXPECT_EQ(RetrieveIPandPortFromIPV4(nullptr, nullptr), 2);
  EXPECT_EQ(RetrieveIPandPortFromIPV6("::1", nullptr), 2);
  EXPECT_NE(
      Log().find("RetrieveIPandPortFromIPV4 Retrieve Server Port Failed, Use Default 554 Port.\n"),
      std::string::npos);
  EXPECT_NE(
      Log().find("RetrieveIPandPortFromIPV6 Retrieve IPV6&Port Success, Dest:[fe80::1:2:554]. \n"),
      std::string::npos);
  EXPECT_NE(Log().find("[RetrieveIPandPort-"), std::string::npos);
}

TEST_F(NetUtilTest, UserAndPasswordNeverReachTheLog) {
  std::string strUrls[] = {
      "rtsp:/admin:s3cr3t@10.0.0.5/live/ch1",
      "rtsp://admin@10.0.0.5/live/channel1",
      "ftp://admin:s3cr3t@10.0.0.5/live",
  };
  for (std::string& strUrl : strUrls) {
    std::string strCopy = strUrl;
    RetrieveUserAndPass(strCopy);
    RtspServerAddr stAddr;
    RetrieveIPandPort(strUrl, stAddr);
  }
  RtspServerAddr stAddr;
  RetrieveIPandPort("rtsp://u:s3cr3t@x", stAddr);
  std::string strLog = Log();
  EXPECT_EQ(strLog.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(strLog.find("admin"), std::string::npos);
  EXPECT_NE(strLog.find("Invalid URL, Not Standard Head:10.0.0.5/live/ch1.\n"), std::string::npos);
  EXPECT_NE(
      strLog.find("Invalid URL(rtsp://10.0.0.5/live/channel1), Wrong Format, Not Find : Mark.\n"),
      std::string::npos);
  EXPECT_EQ(MaskUrlCredentials("rtsp://u:p@h/x"), "rtsp://h/x");
  EXPECT_EQ(MaskUrlCredentials("u:p@h/x"), "h/x");
  EXPECT_EQ(MaskUrlCredentials("rtsp://h/x"), "rtsp://h/x");
}

TEST_F(NetUtilTest, AddressTextsAndSocketAddresses) {
  int lKind = -1;
  const std::pair<const char*, int> kKinds[] = {
      {"::ffff:1.2.3.4", 2}, {"camera", 0}, {"1.2.3.4", 1}, {"fe80::1", 2}, {"", 0}};
  for (const auto& stKind : kKinds) {
    EXPECT_EQ(Net_AddrType_Get(stKind.first, &lKind), 0);
    EXPECT_EQ(lKind, stKind.second) << stKind.first;
  }
  EXPECT_EQ(Net_AddrType_Get(nullptr, &lKind), 2);

  in6_addr stIn6;
  EXPECT_EQ(Net_Inet_Pton("[::1]", &stIn6), 0);
  EXPECT_EQ(Net_Inet_Pton("fe80::1", &stIn6), 0);
  EXPECT_EQ(Net_Inet_Pton("1.2.3.4", &stIn6), 1);
  EXPECT_EQ(Net_Inet_Pton(("[" + std::string(70, '1') + "]").c_str(), &stIn6), 1);
  EXPECT_EQ(Net_Inet_Pton(std::string(200, ':').c_str(), &stIn6), 1);
  char szText[64];
  ASSERT_EQ(Net_Inet_Pton("[fe80::2]", &stIn6), 0);
  EXPECT_EQ(Net_Inet_Ntop(AF_INET6, &stIn6, szText, sizeof szText), 0);
  EXPECT_STREQ(szText, "fe80::2");
  EXPECT_EQ(Net_Inet_Ntop(AF_INET6, &stIn6, szText, 4), 1);

  sockaddr_storage stAddr;
  socklen_t ulLen = 0;
  EXPECT_EQ(Net_Sockaddr_Create(1, "10.1.2.3", 8554, stAddr, ulLen), 0);
  EXPECT_EQ(ulLen, 16u);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&stAddr)->sin_port), 8554);
  EXPECT_EQ(Net_Sockaddr_Create(2, "[::1]", 554, stAddr, ulLen), 0);
  EXPECT_EQ(ulLen, 28u);
  EXPECT_EQ(Net_Sockaddr_Create(2, "not-v6", 554, stAddr, ulLen), 1);
  EXPECT_EQ(Net_Sockaddr_Create(1, "10.1.2", 554, stAddr, ulLen), 1);
  EXPECT_EQ(Net_Sockaddr_Create(3, "10.1.2.3", 554, stAddr, ulLen), 2);
  EXPECT_EQ(Net_Sockaddr_Create(1, "10.1.2.3", 70000, stAddr, ulLen), 2);
  EXPECT_NE(Log().find("INET_PTON_PF Failed, Not Get IPV6 Info, Err:1.\n"), std::string::npos);
  EXPECT_EQ(Net_Socket_Create(1, SOCK_STREAM, 0), -1);
  int fd = Net_Socket_Create(2, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(Net_Socket_SetReuseAddr(fd), 0);
  EXPECT_EQ(Net_Socket_Close(fd), 0);
  EXPECT_EQ(fd, -1);
}

TEST_F(NetUtilTest, ConnectHelper) {
  int fdListen = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in stAddr{};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t ulLen = sizeof stAddr;
  ASSERT_EQ(bind(fdListen, reinterpret_cast<sockaddr*>(&stAddr), sizeof stAddr), 0);
  ASSERT_EQ(listen(fdListen, 4), 0);
  getsockname(fdListen, reinterpret_cast<sockaddr*>(&stAddr), &ulLen);
  int lPort = ntohs(stAddr.sin_port);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(CommonResources::SubSocketConnect(fd, "127.0.0.1", lPort, 1), 0);
  EXPECT_GE(fd, 0);
  close(fd);
  close(fdListen);

  fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(CommonResources::SubSocketConnect(fd, "127.0.0.1", lPort, 1), 1);
  EXPECT_EQ(fd, -1);
  EXPECT_NE(Log().find("Connect Socket: Error[111] \n"), std::string::npos);

  fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(CommonResources::SubSocketConnect(fd, "bad", lPort, 1), 1);
  EXPECT_GE(fd, 0);  // an address failure leaves the socket to its owner
  close(fd);
  EXPECT_NE(Log().find("Net_Sockaddr_Create Failed: ulRet: 1. \n"), std::string::npos);
}

TEST_F(NetUtilTest, NamesForThePage) {
  EXPECT_EQ(SwitchDomainToIP("camera.test"), "127.0.0.5");
  EXPECT_NE(Log().find("DomainName Is = camera.test, IP Is = 127.0.0.5. \n"), std::string::npos);
  EXPECT_EQ(SwitchDomainToIP("localhost"), "127.0.0.1");
  EXPECT_NE(Log().find("DomainName Is LocalHost.\n"), std::string::npos);
  EXPECT_EQ(SwitchDomainToIP("nowhere.test"), "");
  EXPECT_NE(Log().find("DomainName Is NULL Errno:["), std::string::npos);
  // The system resolver answers localhost from the hosts file.
  Net_SetHostResolver(nullptr);
  EXPECT_EQ(SwitchDomainToIP("localhost"), "127.0.0.1");
  EXPECT_NE(Log().find("DomainName Is = localhost, IP Is = 127.0.0.1. \n"), std::string::npos);
}

}  // namespace
