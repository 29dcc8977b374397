// Sessions with RTSP servers other than GStreamer's: VLC's RTSP output (whose 401 and 404
// replies carry no CSeq and which plays over UDP only) and the Perl RTSP::Server fed by
// ffmpeg (UDP only as well). Each peer's output is shown when it cannot start.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "../peers/peer_process.h"
#include "../test_ports.h"
#include "ywr_rm.h"
#include "zqrm_fixture.h"
#include "zqrm_peer_fixture.h"

using namespace rmpeer;

namespace {

constexpr uint16_t kNobody = 65534;

// VLC refuses to run as root. Its wrapper is the supported way: it drops to the user named
// by SUDO_UID and SUDO_GID, as under sudo. A normal user runs VLC itself.
std::vector<std::string> VlcCommand(std::vector<std::string> args) {
  std::vector<std::string> argv = {geteuid() == 0 ? "/usr/bin/vlc-wrapper" : "/usr/bin/vlc", "-I",
                                   "dummy", "-q", "--ignore-config", "--no-plugins-cache"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> VlcEnv() {
  if (geteuid() != 0) return {};
  return {"SUDO_UID=" + std::to_string(kNobody), "SUDO_GID=" + std::to_string(kNobody),
          "HOME=/nonexistent"};
}

// The first datagram on the client's RTP port, waiting at most five seconds.
ssize_t ReceiveRtp(const UdpPair& udp, uint8_t* buf, size_t cap) {
  timeval tv{5, 0};
  setsockopt(udp.fd[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return recv(udp.fd[0], buf, cap, 0);
}

}  // namespace

class RmPeersTest : public RmLibTest {};

TEST_F(RmPeersTest, VlcLoginUnknownPathAndUdp) {
  RecordedClip clip;
  ASSERT_TRUE(clip.Ok());
  uint16_t port = zqtest::FreeLoopbackPort(SOCK_STREAM);
  const std::string base = "127.0.0.1:" + std::to_string(port);
  PeerProcess vlc(VlcCommand({"--loop", clip.Path(), "--sout", "#rtp{sdp=rtsp://" + base + "/s}",
                              "--sout-rtsp-user", "admin", "--sout-rtsp-pwd", "secret"}),
                  VlcEnv());
  ASSERT_TRUE(corvex_test::WaitPortOpen(port, 15000)) << vlc.Output();

  // Its 404 and 401 carry no CSeq: each answers the request outstanding at once.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Start("rtsp://admin:secret@" + base + "/nothing", RM_STREAM_RTP_UDP, 53000).rc,
            uint32_t(RM_ERR_SERVER_BASE + 404));
  EXPECT_EQ(Start("rtsp://admin:wrong@" + base + "/s", RM_STREAM_RTP_UDP, 53000).rc,
            uint32_t(RM_ERR_AUTH_FAILED));
  // Interleaved TCP is refused (461).
  EXPECT_EQ(Start("rtsp://admin:secret@" + base + "/s", RM_STREAM_RTP_TCP).rc,
            uint32_t(RM_ERR_SESSION_ERROR));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

  // The login over UDP: Basic on every request, RTP at the client port.
  UdpPair udp;
  ASSERT_NE(udp.port, 0);
  Started s = Start("rtsp://admin:secret@" + base + "/s", RM_STREAM_RTP_UDP, udp.port);
  ASSERT_EQ(s.rc, 0u) << vlc.Output();
  EXPECT_GT(strlen(s.id), 0u);
  RM_PAYLOAD_TYPE_S entries[8] = {};
  uint32_t count = 8;
  ASSERT_EQ(ZOKA_RM_GetPayloadType(s.session, &count, entries), 0u);
  EXPECT_EQ(entries[0].ucPayload, 96);
  EXPECT_EQ(entries[0].lCode, RM_PAYLOAD_H264);
  uint8_t pkt[2048];
  ASSERT_GE(ReceiveRtp(udp, pkt, sizeof pkt), 12) << vlc.Output();
  EXPECT_EQ(pkt[0] & 0xC0, 0x80);
  EXPECT_TRUE(RmCallbacks::Get().States().empty());
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmPeersTest, PerlRtspServerFedByFfmpegPlaysOverUdp) {
  RecordedClip clip;
  ASSERT_TRUE(clip.Ok());
  uint16_t clients = zqtest::FreeLoopbackPort(SOCK_STREAM);
  uint16_t sources = zqtest::FreeLoopbackPort(SOCK_STREAM);
  uint16_t relay = uint16_t(zqtest::FreeLoopbackPort(SOCK_DGRAM) & ~1u);
  // The server writes its log through buffered standard output: "$|" makes every line reach
  // the test as it is written.
  PeerProcess perl({"/usr/bin/perl", "-e", "$| = 1; my $f = shift; do $f; die $@ if $@;",
                    "/usr/bin/rtsp-server-perl", "--clientport", std::to_string(clients),
                    "--serverport", std::to_string(sources), "--client_listen_address", "127.0.0.1",
                    "--source_listen_address", "127.0.0.1", "--rtp_start_port",
                    std::to_string(relay), "--loglevel", "5"});
  ASSERT_TRUE(perl.WaitLine("Client server started", 15000)) << perl.Output();
  PeerProcess ffmpeg({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i",
                      clip.Path(), "-c", "copy", "-f", "rtsp",
                      "rtsp://127.0.0.1:" + std::to_string(sources) + "/s"});
  ASSERT_TRUE(perl.WaitLine("Got method RECORD", 15000)) << perl.Output() << ffmpeg.Output();

  const std::string url = "rtsp://admin:x@127.0.0.1:" + std::to_string(clients) + "/s";
  // Interleaved TCP is refused (400).
  EXPECT_EQ(Start(url, RM_STREAM_RTP_TCP).rc, uint32_t(RM_ERR_SESSION_ERROR));
  UdpPair udp;
  ASSERT_NE(udp.port, 0);
  Started s = Start(url, RM_STREAM_RTP_UDP, udp.port);
  ASSERT_EQ(s.rc, 0u) << perl.Output();
  EXPECT_GT(strlen(s.id), 0u);
  RM_PAYLOAD_TYPE_S entries[8] = {};
  uint32_t count = 8;
  ASSERT_EQ(ZOKA_RM_GetPayloadType(s.session, &count, entries), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(entries[0].lCode, RM_PAYLOAD_H264);
  EXPECT_EQ(entries[1].lCode, RM_PAYLOAD_AAC);
  uint8_t pkt[2048];
  ASSERT_GE(ReceiveRtp(udp, pkt, sizeof pkt), 12) << perl.Output() << ffmpeg.Output();
  EXPECT_EQ(pkt[0] & 0xC0, 0x80);
  EXPECT_TRUE(RmCallbacks::Get().States().empty());
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}
