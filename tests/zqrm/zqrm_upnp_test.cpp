// UPnP port mapping against Debian's miniupnpd and a scripted gateway, each run in the gateway
// namespace that tests/peers/upnp_netns.sh makes; this program runs in its client namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "ZQRM_Module.h"
#include "../shell_output.h"
#include "peer_process.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace {

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

constexpr uint16_t kMiniupnpdPort = 5000;
constexpr uint16_t kFakePort = 5001;
// A device behind the gateway's WAN side: outside the client's subnet.
const char* kRemote = "11.22.33.99";

// Whether any gateway answers an SSDP search within timeoutMs.
bool SsdpAnswered(const std::string& local, int timeoutMs) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, local.c_str(), &a.sin_addr);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a.sin_addr, sizeof a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
  const char kProbe[] =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: upnp:rootdevice\r\nMX: 1\r\n"
      "MAN: \"ssdp:discover\"\r\n\r\n";
  sendto(fd, kProbe, sizeof kProbe - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  bool got = plat::WaitReadable(fd, timeoutMs) == 1;
  close(fd);
  return got;
}

// The library's log, shown when a test fails.
std::mutex g_logLock;
std::string g_log;
void Log(int32_t level, const char* file, int32_t line, const char* fmt, ...) {
  char text[1200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lk(g_logLock);
  g_log += std::to_string(level) + " " + file + ":" + std::to_string(line) + " " + text + "\n";
}
std::string TakeLog() {
  std::lock_guard<std::mutex> lk(g_logLock);
  return std::move(g_log);
}

class UpnpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_files.path.empty()) << "no temporary folder";
    ASSERT_FALSE(Env("UPNP_GW_NS").empty())
        << "run through tests/peers/upnp_netns.sh, as root: it makes the namespaces";
    m_local = Env("UPNP_CLIENT_IP");
    // Rules a daemon of an earlier test left would be read back as mappings.
    ShellOutput("ip netns exec " + Env("UPNP_GW_NS") +
                " nft 'flush chain inet miniupnpd miniupnpd_fwd; flush chain inet miniupnpd "
                "miniupnpd_pre; flush chain inet miniupnpd miniupnpd_post' 2>&1");
    ASSERT_EQ(ZOKA_RM_Init(8, nullptr, nullptr, nullptr, Log), 0u);
  }
  void TearDown() override {
    ZOKA_RM_Cleanup();
    std::string log = TakeLog();
    if (HasFailure()) std::cerr << log;
    StopGateway();
  }
  // Killed: miniupnpd sometimes takes half a minute to end on SIGTERM, and the next test
  // flushes whatever rules it leaves.
  void StopGateway() {
    if (m_gateway) m_gateway->Kill();
    m_gateway.reset();
  }

  // miniupnpd with the chains of upnp_netns.sh and the extra configuration lines.
  void StartMiniupnpd(const std::string& extra) {
    std::string conf = m_files.path + "/miniupnpd.conf";
    std::ofstream(conf) << "ext_ifname=wan0\nlistening_ip=" << Env("UPNP_GW_IFNAME")
                        << "\nhttp_port=" << kMiniupnpdPort
                        << "\nenable_natpmp=no\nenable_upnp=yes\nsecure_mode=no\n"
                           "upnp_table_name=miniupnpd\nupnp_nat_table_name=miniupnpd\n"
                           "upnp_forward_chain=miniupnpd_fwd\nupnp_nat_chain=miniupnpd_pre\n"
                           "upnp_nat_postrouting_chain=miniupnpd_post\n"
                           "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                           "allow 1024-65535 0.0.0.0/0 1024-65535\n"
                        << extra << "\n";
    StartGateway({"/usr/sbin/miniupnpd", "-f", conf, "-d", "-P", m_files.path + "/mu.pid"});
    m_url = "http://" + Env("UPNP_GW_IP") + ":" + std::to_string(kMiniupnpdPort) + "/rootDesc.xml";
  }
  void StartFake(const std::string& mode) {
    StartGateway({"/usr/bin/python3", ZQRM_PEERS_DIR "/upnp_fake_gateway.py", Env("UPNP_GW_IP"),
                  std::to_string(kFakePort), mode});
    ASSERT_TRUE(m_gateway->WaitLine("ready", 10000)) << m_gateway->Output();
  }
  void StartGateway(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", Env("UPNP_GW_NS")});
    StopGateway();
    m_gateway = std::make_unique<PeerProcess>(argv);
  }
  // Waits until the gateway answers searches (each probe waits for the answer itself).
  void WaitGatewayUp() {
    uint64_t deadline = plat::MonoMs() + 10000;
    while (!SsdpAnswered(m_local, 300)) {
      ASSERT_LT(plat::MonoMs(), deadline) << m_gateway->Output();
    }
  }
  // The gateway's mapping list as upnpc shows it.
  std::string Listed() { return ShellOutput("upnpc -u " + m_url + " -l 2>&1"); }
  std::string Line(const char* proto, int ex, const std::string& client, int in) {
    return std::string(proto) + " " + std::to_string(ex) + "->" + client + ":" +
           std::to_string(in) + " 'picu'";
  }
  int32_t MapDirect(const char* proto, const char* remote, uint32_t port, uint16_t* ex) {
    char wan[16] = {};
    return UPNP_GetUpnpExIPAndExPort(proto, m_local.c_str(), remote, port, wan, ex);
  }

  // The daemon's configuration and pid file, in a folder of the test's own: in the shared
  // temporary folder a daemon of another run found the pid file of its own and gave up.
  struct Folder {
    std::string path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "zqrm-upnp-XXXXXX").string();
      if (mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
      if (!path.empty()) std::filesystem::remove_all(path);
    }
  } m_files;
  std::string m_local;
  std::string m_url;
  std::unique_ptr<PeerProcess> m_gateway;
};

// IGDv2 (miniupnpd's default description) and the v1 description take the same v1 requests.
TEST_F(UpnpTest, MapsOnceAndCleanupRemoves) {
  for (const char* extra : {"", "force_igd_desc_v1=yes"}) {
    SCOPED_TRACE(extra);
    StartMiniupnpd(extra);
    WaitGatewayUp();
    // A first call whose local address cannot be found leaves nothing behind: the next call
    // looks again (an empty address kept would make every device "local").
    EXPECT_EQ(ZOKA_RM_GetUpnpExIPAndExPort("UDP", "device.example", 30000),
              uint32_t(RM_ERR_INET_PTON));
    EXPECT_EQ(ZOKA_RM_GetUpnpExIPAndExPort("UDP", kRemote, 30000), 0u);
    std::string listed = Listed();
    EXPECT_NE(listed.find(Line("UDP", 30000, m_local, 30000)), std::string::npos) << listed;
    // Already mapped to this client and port: success, and no second node.
    EXPECT_EQ(ZOKA_RM_GetUpnpExIPAndExPort("UDP", kRemote, 30000), 0u);
    EXPECT_EQ(ZOKA_FreeExternalPort(m_local.c_str()), 0u);
    EXPECT_EQ(ZOKA_FreeExternalPort(m_local.c_str()), uint32_t(RM_ERR_UPNP_NONE_FREED));
    EXPECT_EQ(Listed().find("'picu'"), std::string::npos);
    EXPECT_EQ(ZOKA_RM_GetUpnpExIPAndExPort("UDP", kRemote, 30002), 0u);
    ZOKA_RM_Cleanup();
    listed = Listed();
    EXPECT_EQ(listed.find("'picu'"), std::string::npos) << listed;
    ASSERT_EQ(ZOKA_RM_Init(8, nullptr, nullptr, nullptr, Log), 0u);
    StopGateway();
  }
}

TEST_F(UpnpTest, SkipsPortsOfOtherClientsUpTo40000) {
  StartMiniupnpd("");
  WaitGatewayUp();
  ShellOutput("upnpc -u " + m_url + " -a 192.168.77.3 31000 31000 UDP 2>&1");
  ShellOutput("upnpc -u " + m_url + " -a 192.168.77.3 40000 40000 UDP 2>&1");
  uint16_t ex = 0;
  EXPECT_EQ(MapDirect("UDP", kRemote, 31000, &ex), UPNP_RESULT_OK);
  EXPECT_EQ(ex, 31001);
  std::string listed = Listed();
  EXPECT_NE(listed.find(Line("UDP", 31001, m_local, 31000)), std::string::npos) << listed;
  EXPECT_NE(listed.find("UDP 31000->192.168.77.3:31000"), std::string::npos) << listed;
  // The search ends at 40,000, which is usable and taken here.
  EXPECT_EQ(MapDirect("UDP", kRemote, 40000, &ex), UPNP_RESULT_FAILED);
  EXPECT_EQ(ZOKA_RM_GetUpnpExIPAndExPort("TCP", kRemote, 40000), 0u);
  listed = Listed();
  EXPECT_NE(listed.find(Line("TCP", 40000, m_local, 40000)), std::string::npos) << listed;
  // The mapping at 40,000 is listed like any other, so it is freed.
  EXPECT_EQ(ZOKA_FreeExternalPort(m_local.c_str()), 0u);
  EXPECT_EQ(Listed().find(Line("TCP", 40000, m_local, 40000)), std::string::npos);
}

TEST_F(UpnpTest, RefusesWithoutTrafficOutsideRangeOrInSubnet) {
  struct Case {
    const char* remote;
    uint32_t port;
    int32_t direct;
  } cases[] = {{"192.168.77.9", 30000, UPNP_RESULT_SAME_SEGMENT},
               {kRemote, 19999, UPNP_RESULT_FAILED},
               {kRemote, 40001, UPNP_RESULT_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + ":" + std::to_string(c.port));
    uint16_t ex = 0;
    uint64_t start = plat::MonoMs();
    EXPECT_EQ(MapDirect("UDP", c.remote, c.port, &ex), c.direct);
    // No gateway runs: a search would have waited for answers.
    EXPECT_LT(plat::MonoMs() - start, 1000u);
    EXPECT_EQ(ZOKA_RM_GetUpnpExIPAndExPort("UDP", c.remote, uint16_t(c.port)),
              uint32_t(RM_ERR_UPNP_FAILED));
  }
  char wan[16];
  uint16_t ex;
  EXPECT_EQ(UPNP_GetUpnpExIPAndExPort(nullptr, "1.2.3.4", kRemote, 30000, wan, &ex),
            UPNP_RESULT_PARAM);
  int32_t ports[11] = {};
  EXPECT_EQ(UPNP_PortMappingDelete("UDP", m_local.c_str(), ports, 11), 1);
  EXPECT_EQ(UPNP_PortMappingDelete("UDP", m_local.c_str(), ports, 0), 0);
  EXPECT_EQ(ZOKA_FreeExternalPort(m_local.c_str()), uint32_t(RM_ERR_UPNP_NONE_FREED));
}

// A node is freed once nothing holds its port, and a TCP node's port is tested over TCP.
TEST_F(UpnpTest, FreesMappingsWhosePortsAreFree) {
  StartMiniupnpd("");
  WaitGatewayUp();
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(30500);
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a.sin_port = htons(30600);
  ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(tcp, 1), 0);
  EXPECT_EQ(ZOKA_RM_GetUpnpExIPAndExPort("UDP", kRemote, 30500), 0u);
  EXPECT_EQ(ZOKA_RM_GetUpnpExIPAndExPort("TCP", kRemote, 30600), 0u);
  EXPECT_EQ(ZOKA_FreeExternalPort(m_local.c_str()), uint32_t(RM_ERR_UPNP_NONE_FREED));
  close(udp);
  EXPECT_EQ(ZOKA_FreeExternalPort(m_local.c_str()), 0u);
  std::string listed = Listed();
  EXPECT_EQ(listed.find(Line("UDP", 30500, m_local, 30500)), std::string::npos) << listed;
  EXPECT_NE(listed.find(Line("TCP", 30600, m_local, 30600)), std::string::npos) << listed;
  close(tcp);
  EXPECT_EQ(ZOKA_FreeExternalPort(m_local.c_str()), 0u);
  EXPECT_EQ(Listed().find("'picu'"), std::string::npos);
}

// A UDP start maps its client port even when the device never answers.
TEST_F(UpnpTest, UdpStartMapsClientPort) {
  StartMiniupnpd("");
  WaitGatewayUp();
  ASSERT_EQ(ZOKA_RM_SetOptULONG(0, RM_OPT_WAIT_SECONDS, 1), 0u);
  uint32_t session = 0;
  char id[64];
  EXPECT_NE(ZOKA_RM_StartStreamV2(0, "rtsp://admin:secret@11.22.33.99/live", RM_STREAM_RTP_UDP, "", 30700, 0,
                                  1, RM_SCALE_1, 0, 0, nullptr, nullptr, RM_FLOW_DESCRIBE,
                                  &session, id),
            0u);
  std::string listed = Listed();
  EXPECT_NE(listed.find(Line("UDP", 30700, m_local, 30700)), std::string::npos) << listed;
  ZOKA_RM_Cleanup();
  EXPECT_EQ(Listed().find("'picu'"), std::string::npos);
  ASSERT_EQ(ZOKA_RM_Init(8, nullptr, nullptr, nullptr, Log), 0u);
}

// ZOKA_RM_StartStream maps a KORVANE1 stream's picture port over TCP, before it connects.
TEST_F(UpnpTest, PicturePushStartMapsPicturePortOverTcp) {
  StartMiniupnpd("");
  WaitGatewayUp();
  std::thread start([] {
    uint32_t session = 0;
    EXPECT_NE(ZOKA_RM_StartStream("rtsp://admin:secret@11.22.33.99/live", RM_STREAM_KORVANE1, "", 30800, 1,
                                  &session, nullptr),
              0u);
  });
  std::string listed;
  uint64_t deadline = plat::MonoMs() + 15000;
  while ((listed = Listed()).find(Line("TCP", 30800, m_local, 30800)) == std::string::npos &&
         plat::MonoMs() < deadline) {
  }
  EXPECT_NE(listed.find(Line("TCP", 30800, m_local, 30800)), std::string::npos) << listed;
  ZOKA_RM_Cleanup();  // ends the start's wait
  start.join();
  EXPECT_EQ(Listed().find("'picu'"), std::string::npos);
  ASSERT_EQ(ZOKA_RM_Init(8, nullptr, nullptr, nullptr, Log), 0u);
}

// What miniupnpd never does: late answers, another device first, a full table, no service,
// error replies, silence.
TEST_F(UpnpTest, ScriptedGatewayOutcomes) {
  struct Case {
    const char* mode;
    int32_t direct;
    uint32_t library;  // the library export's result, when checked (0: not)
  } cases[] = {{"late", UPNP_RESULT_OK, 0},
               {"printer-first", UPNP_RESULT_OK, 0},
               {"full", UPNP_RESULT_TABLE_FULL, RM_ERR_UPNP_TABLE_FULL},
               {"noservice", UPNP_RESULT_NO_GATEWAY, 0},
               {"errors", UPNP_RESULT_NO_GATEWAY, RM_ERR_UPNP_FAILED},
               {"", UPNP_RESULT_NO_SSDP, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (*c.mode) StartFake(c.mode);
    uint16_t ex = 0;
    EXPECT_EQ(MapDirect("UDP", kRemote, 32000, &ex), c.direct)
        << (m_gateway ? m_gateway->Output() : "");
    if (c.library != 0) {
      EXPECT_EQ(ZOKA_RM_GetUpnpExIPAndExPort("UDP", kRemote, 32000), c.library);
    }
    StopGateway();
  }
}

// The SOAP texts: v1 service type, typed arguments, the mapping's description and no lease.
TEST_F(UpnpTest, SoapRequestTexts) {
  StartFake("normal");
  uint16_t ex = 0;
  ASSERT_EQ(MapDirect("UDP", kRemote, 33000, &ex), UPNP_RESULT_OK) << m_gateway->Output();
  // The gateway prints each action before it answers; its output is read on another thread.
  ASSERT_TRUE(m_gateway->WaitLine("soap AddPortMapping ", 5000)) << m_gateway->Output();
  auto ip = m_gateway->Lines("soap GetExternalIPAddress ");
  ASSERT_EQ(ip.size(), 1u);
  EXPECT_NE(ip[0].find("<m:GetExternalIPAddress xmlns:m=\\\"urn:schemas-upnp-org:service:"
                       "WANIPConnection:1\\\"></m:GetExternalIPAddress>"),
            std::string::npos)
      << ip[0];
  EXPECT_NE(ip[0].find("</SOAP-ENV:Envelope>\\r\\n"), std::string::npos) << ip[0];
  auto add = m_gateway->Lines("soap AddPortMapping ");
  ASSERT_EQ(add.size(), 1u);
  for (const char* arg : {"<NewExternalPort xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" "
                          "dt:dt=\"ui2\">33000</NewExternalPort>",
                          "<NewInternalClient xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" "
                          "dt:dt=\"string\">192.168.77.2</NewInternalClient>",
                          "dt:dt=\"string\">picu</NewPortMappingDescription>",
                          "dt:dt=\"ui4\">0</NewLeaseDuration>"}) {
    std::string quoted;
    for (const char* p = arg; *p; ++p) quoted += *p == '"' ? std::string("\\\"") : std::string(1, *p);
    EXPECT_NE(add[0].find(quoted), std::string::npos) << arg << "\n" << add[0];
  }
  int32_t ports[2] = {33000, 33999};
  EXPECT_EQ(UPNP_PortMappingDelete("UDP", m_local.c_str(), ports, 2), 0);
  EXPECT_EQ(ports[0], 0);
  EXPECT_EQ(ports[1], 33999);  // no such mapping: kept
  EXPECT_TRUE(m_gateway->WaitLine("soap DeletePortMapping ", 5000)) << m_gateway->Output();
}

}  // namespace
