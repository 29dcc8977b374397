// Voice talk and broadcast against a device's talk side (the TCP peer of tests/peers), with
// ffmpeg as the reference encoder and decoder and as the RTP receiver over UDP; the
// microphone is the memory sound back end's.
#include "sound/player_voice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../log_capture.h"
#include "../media_tools.h"
#include "../../peers/talk_peer.h"
#include "ZQPlayer.h"
#include "platform/clock.h"
#include "platform/sound_memory.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kTcp = 1;
constexpr uint32_t kUdp = 0;
// The mode whose PCM comes in through ZQPlayer_VoiceInputData. The tests also use 3 for talk from
// the microphone, 1 for a broadcast member fed by the microphone and 0 for a group member fed by
// the caller.
constexpr uint32_t kCallerPcm = 2;

// Polls once a millisecond for up to ten seconds, for conditions that offer nothing to wait on.
bool Eventually(const std::function<bool()>& done) {
  for (uint64_t end = plat::MonoMs() + 10000; plat::MonoMs() < end; plat::SleepMs(1))
    if (done()) return true;
  return false;
}

// Two tones at the rate, cut to whole blocks.
Bytes MakePcm(const MediaDir& dir, uint32_t rate, uint32_t block, uint32_t blocks) {
  std::string cmd = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(440*2*PI*t)+0.3*sin(1733*2*PI*t):s=" +
                    std::to_string(rate) + ":d=2\" -f s16le -ac 1 " + dir / "in.pcm";
  if (!dir.Run(cmd)) return {};
  Bytes in = ReadBytes(dir / "in.pcm");
  // Two seconds at 8 kHz are 32,000 bytes. A shorter request cuts them; a longer one is filled up
  // with zeros, so 400 blocks of 640 bytes hold 50 blocks of tone and then silence.
  in.resize(size_t(block) * blocks);
  // The cut data goes back to the file because FfmpegMulaw encodes in.pcm, and its result must
  // cover exactly the bytes the test sends.
  WriteBytes(dir / "in.pcm", in.data(), in.size());
  return in;
}

// Encodes what the latest MakePcm left in in.pcm. Mu-law turns each sample into one byte by
// itself, so the 8,000 Hz given here also yields the right reference for 16 kHz input.
Bytes FfmpegMulaw(const MediaDir& dir) {
  dir.Run("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i " + dir / "in.pcm" + " -f mulaw " + dir / "ref.ulaw");
  return ReadBytes(dir / "ref.ulaw");
}

Bytes Payloads(const std::vector<TalkRtpPacket>& pkts) {
  Bytes all;
  for (const auto& p : pkts) all.insert(all.end(), p.oPayload.begin(), p.oPayload.end());
  return all;
}

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the player starts, so each test counts capture streams and blocked
    // reads from the beginning.
    ASSERT_TRUE(plat::SndMemReset());
    ASSERT_EQ(ZQPlayer_Init(), 1);
  }
  void TearDown() override { ZQPlayer_Cleanup(); }
  uint32_t Port() {
    uint32_t port = 0;
    EXPECT_EQ(ZQPlayer_AllocPort(&port), 1);
    return port;
  }
  // A service whose own TCP stream reaches the peer.
  int32_t OpenTcp(uint32_t port, uint32_t mode, const TalkPeer& peer) {
    return ZQPlayer_OpenVoiceSvc(port, mode, 0, "", 0, "127.0.0.1", peer.Port(), kTcp);
  }
  void Feed(uint32_t port, const Bytes& in, uint32_t block) {
    // The input must be a whole number of blocks, or the last call would read past its end. A
    // failed assertion here ends Feed, not the test that called it.
    for (size_t at = 0; at < in.size(); at += block) ASSERT_EQ(ZQPlayer_VoiceInputData(port, &in[at], block, 0), 1);
  }
  LogCapture log;
  MediaDir dir;
};

// Each block is one RTP packet group: the marker on its last packet, sequence numbers one
// apart, and the timestamp 640 on from the last block's.
void ExpectBlockPackets(const std::vector<TalkRtpPacket>& pkts, uint8_t payload) {
  // Fits only blocks that go out as one packet, since it wants the marker on each. The timestamp
  // step is 640 whether the block has 640, 882 or 1,280 bytes.
  for (size_t i = 0; i < pkts.size(); ++i) {
    EXPECT_EQ(pkts[i].ucFrameByte0, '$') << i;
    EXPECT_EQ(pkts[i].ucFrameByte1, 4) << i;
    EXPECT_EQ(pkts[i].ucPayload, payload) << i;
    EXPECT_TRUE(pkts[i].bMarker) << i;
    if (i == 0) continue;
    // The cast keeps the difference at 1 when the sequence number wraps from 65,535 to 0.
    EXPECT_EQ(uint16_t(pkts[i].usSeq - pkts[i - 1].usSeq), 1) << i;
    EXPECT_EQ(pkts[i].ulTimeStamp - pkts[i - 1].ulTimeStamp, 640u) << i;
    EXPECT_EQ(pkts[i].ulSsrc, pkts[0].ulSsrc) << i;
  }
}

TEST_F(VoiceTest, CallerPcmReachesTheDeviceInItsEncoding) {
  struct Case {
    uint32_t encodeType, rateClass, rate, block;
    uint8_t payload;
    bool mulaw;
  };
  // The payload type follows both the encoding and the rate: mu-law is 0 at 8 kHz but 127 at 16
  // kHz. A mu-law payload is half its block, 640 bytes giving 320.
  const Case cases[] = {
      {0, 0, 8000, 640, 0, true},
      {0, 1, 16000, 1280, 127, true},
      {4, 0, 8000, 882, 121, false},  // raw PCM goes out as it came
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encodeType * 10 + c.rateClass);
    const uint32_t blocks = 6;
    Bytes in = MakePcm(dir, c.rate, c.block, blocks);
    TalkPeer peer;
    uint32_t port = Port();
    ASSERT_EQ(ZQPlayer_SetVoiceEncodeType(port, c.encodeType, c.rateClass, 1), 1);
    ASSERT_EQ(OpenTcp(port, kCallerPcm, peer), 1);
    ASSERT_TRUE(peer.WaitConnected());
    Feed(port, in, c.block);
    ASSERT_TRUE(peer.WaitPackets(blocks));
    auto pkts = peer.Packets();
    // WaitPackets returns once enough packets are there; the exact count then shows that no block
    // was split or sent twice.
    ASSERT_EQ(pkts.size(), blocks);
    ExpectBlockPackets(pkts, c.payload);
    EXPECT_EQ(Payloads(pkts), c.mulaw ? FfmpegMulaw(dir) : in);
    EXPECT_EQ(ZQPlayer_CloseVoiceSvc(port), 1);
    ZQPlayer_FreePort(port);
  }
}

TEST_F(VoiceTest, ABigBlockGoesOutAsPacketsOfOneTimestamp) {
  Bytes in = MakePcm(dir, 8000, 6000, 1);
  TalkPeer peer;
  uint32_t port = Port();
  // No encoding is set on this port, so the test also relies on the default being mu-law at 8 kHz.
  ASSERT_EQ(OpenTcp(port, kCallerPcm, peer), 1);
  ASSERT_TRUE(peer.WaitConnected());
  ASSERT_EQ(ZQPlayer_VoiceInputData(port, in.data(), 6000, 0), 1);  // 3,000 mu-law bytes
  ASSERT_EQ(ZQPlayer_VoiceInputData(port, in.data(), 640, 0), 1);
  ASSERT_TRUE(peer.WaitPackets(4));
  auto pkts = peer.Packets();
  ASSERT_EQ(pkts.size(), 4u);
  // The 3,000 bytes are cut at 1,400, leaving 200; the second block's 320 bytes start a packet of
  // their own instead of filling that one up.
  const size_t sizes[] = {1400, 1400, 200, 320};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pkts[i].oPayload.size(), sizes[i]) << i;
    // The marker closes a block: packet 2 ends the first and packet 3 is the whole second one.
    EXPECT_EQ(pkts[i].bMarker, i >= 2) << i;
    if (i) {
      EXPECT_EQ(uint16_t(pkts[i].usSeq - pkts[i - 1].usSeq), 1) << i;
    }
  }
  EXPECT_EQ(pkts[1].ulTimeStamp, pkts[0].ulTimeStamp);
  EXPECT_EQ(pkts[2].ulTimeStamp, pkts[0].ulTimeStamp);
  EXPECT_EQ(pkts[3].ulTimeStamp, pkts[0].ulTimeStamp + 640);
  Bytes first(pkts[0].oPayload);
  // Just the first three packets are joined, because the reference covers in.pcm, which is the
  // 6,000-byte block without the repeated 640 bytes.
  for (size_t i = 1; i < 3; ++i) first.insert(first.end(), pkts[i].oPayload.begin(), pkts[i].oPayload.end());
  EXPECT_EQ(first, FfmpegMulaw(dir));
}

TEST_F(VoiceTest, AacFramesDecodeToTheInputsLength) {
  const uint32_t blocks = 25;  // 1,280-byte blocks at 16 kHz: one second
  Bytes in = MakePcm(dir, 16000, 1280, blocks);
  TalkPeer peer;
  uint32_t port = Port();
  ASSERT_EQ(ZQPlayer_SetVoiceEncodeType(port, 2, 1, 1), 1);
  ASSERT_EQ(OpenTcp(port, kCallerPcm, peer), 1);
  ASSERT_TRUE(peer.WaitConnected());
  Feed(port, in, 1280);
  // 2,048 PCM bytes make a frame: a block that completes none sends nothing.
  ASSERT_EQ(ZQPlayer_CloseVoiceSvc(port), 1);
  // Closing the service and waiting for the stream's end comes before reading the packets, so the
  // list can no longer grow while it is checked.
  ASSERT_TRUE(peer.WaitClosed());
  auto pkts = peer.Packets();
  // 25 blocks are 32,000 bytes, or 15 full frames of 2,048 and a rest, so the count lies well
  // above 10 and below the 25 blocks.
  ASSERT_GT(pkts.size(), 10u);
  EXPECT_LT(pkts.size(), size_t(blocks));
  for (const auto& p : pkts) {
    EXPECT_EQ(p.ucPayload, 120);
    // Each payload carries its own ADTS header of at least 7 bytes, starting with twelve set bits.
    // That is what lets ffmpeg read the joined payloads as an .aac file.
    ASSERT_GE(p.oPayload.size(), 7u);
    EXPECT_EQ(p.oPayload[0], 0xFF);
    EXPECT_EQ(p.oPayload[1] & 0xF0, 0xF0);
  }
  Bytes aac = Payloads(pkts);
  WriteBytes(dir / "talk.aac", aac.data(), aac.size());
  ASSERT_TRUE(dir.Run("ffmpeg -v error -y -f aac -i " + dir / "talk.aac" + " -f s16le -ac 1 " + dir / "out.pcm"));
  size_t decoded = ReadBytes(dir / "out.pcm").size();
  // The encoder's look-ahead and the last partial frame stay behind: a few frames at most.
  EXPECT_LE(decoded, in.size());
  // Four frames are 8,192 bytes, so at least 23,808 of the 32,000 must come back.
  EXPECT_GE(decoded + 4 * 2048, in.size());
}

TEST_F(VoiceTest, TheExFormWrapsPacketsInWebSocketFrames) {
  Bytes in = MakePcm(dir, 16000, 1280, 2);
  TalkPeer peer;
  uint32_t port = Port();
  ASSERT_EQ(ZQPlayer_SetVoiceEncodeType(port, 0, 1, 1), 1);
  ASSERT_EQ(OpenTcp(port, kCallerPcm, peer), 1);
  ASSERT_TRUE(peer.WaitConnected());
  // The fourth argument picks the framing per call: 1 wraps the packet in a WebSocket frame, 0
  // sends it behind the usual '$'. Both kinds may follow each other on one connection.
  ASSERT_EQ(ZQPlayer_VoiceInputDataEx(port, in.data(), 1280, 1, 0), 1);
  ASSERT_EQ(ZQPlayer_VoiceInputDataEx(port, in.data() + 1280, 1280, 0, 0), 1);
  // 100 encoded bytes do not fill a 16-bit-length frame.
  EXPECT_EQ(ZQPlayer_VoiceInputDataEx(port, in.data(), 200, 1, 0), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_INVALID_ARG));
  ASSERT_TRUE(peer.WaitPackets(2));
  auto pkts = peer.Packets();
  // Exactly two packets: the refused call has sent nothing.
  ASSERT_EQ(pkts.size(), 2u);
  // 0x82 is a final binary frame, and 126 in the next byte says that a 16-bit length follows.
  EXPECT_EQ(pkts[0].ucFrameByte0, 0x82);
  EXPECT_EQ(pkts[0].ucFrameByte1, 126);
  EXPECT_EQ(pkts[1].ucFrameByte0, '$');
  EXPECT_EQ(pkts[0].ucPayload, 127);
  EXPECT_EQ(pkts[0].oPayload.size(), 640u);
  EXPECT_EQ(Payloads(pkts), FfmpegMulaw(dir));
  EXPECT_FALSE(peer.Malformed());
}

// ffmpeg receives PCMU on a loopback port by an SDP and decodes it as it decodes its own.
TEST_F(VoiceTest, UdpTalkReachesFfmpeg) {
  const uint32_t blocks = 20;
  Bytes in = MakePcm(dir, 16000, 1280, blocks);
  uint16_t udpPort = zqtest::FreeLoopbackPort(SOCK_DGRAM);
  {
    std::ofstream sdp(dir / "talk.sdp");
    // 127 is a dynamic payload type, so the rtpmap line has to tell ffmpeg that it means PCMU at
    // 16 kHz.
    sdp << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=talk\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio " << udpPort
        << " RTP/AVP 127\na=rtpmap:127 PCMU/16000/1\n";
  }
  std::atomic<bool> received{false};
  // Run blocks until ffmpeg has its 20 frames, so it needs a thread of its own while the test
  // sends. The 30-second limit keeps the join below from hanging if packets are missing.
  std::thread ffmpeg([&] {
    received = dir.Run("timeout 30 ffmpeg -v error -y -protocol_whitelist file,udp,rtp -i " + dir / "talk.sdp" +
                       " -frames:a " + std::to_string(blocks) + " -f s16le " + dir / "out.pcm");
  });
  // ffmpeg's socket is bound once the kernel lists the port.
  char hex[8];
  // The kernel lists ports as four upper-case hex digits between a colon and a space: port 5004 is
  // looked for as ":138C ".
  std::snprintf(hex, sizeof hex, ":%04X ", udpPort);
  // UDP has no connection to wait for, and what is sent before ffmpeg has bound its socket would
  // be lost.
  ASSERT_TRUE(Eventually([&] { return MediaDir::Text("/proc/net/udp").find(hex) != std::string::npos; }));
  uint32_t port = Port();
  ASSERT_EQ(ZQPlayer_SetVoiceEncodeType(port, 0, 1, 1), 1);
  ASSERT_EQ(ZQPlayer_OpenVoiceSvc(port, kCallerPcm, 0, "127.0.0.1", 0, "127.0.0.1", udpPort, kUdp), 1);
  Feed(port, in, 1280);
  ffmpeg.join();
  ASSERT_TRUE(received);
  // Called for the file it writes, ref.ulaw, which the next command decodes.
  FfmpegMulaw(dir);
  ASSERT_TRUE(dir.Run("ffmpeg -v error -y -f mulaw -ar 16000 -ac 1 -i " + dir / "ref.ulaw" + " -f s16le " +
                      dir / "ref.pcm"));
  EXPECT_EQ(ReadBytes(dir / "out.pcm"), ReadBytes(dir / "ref.pcm"));
}

TEST_F(VoiceTest, ADeviceThatGoesAwayLosesPacketsNotTheProcess) {
  Bytes in = MakePcm(dir, 8000, 640, 40);
  TalkPeer peer;
  uint32_t port = Port();
  ASSERT_EQ(OpenTcp(port, kCallerPcm, peer), 1);
  ASSERT_TRUE(peer.WaitConnected());
  ASSERT_EQ(ZQPlayer_VoiceInputData(port, in.data(), 640, 0), 1);
  ASSERT_TRUE(peer.WaitPackets(1));
  // One packet has arrived by now, so the connection is known to have worked before it is dropped.
  // Each of the 40 calls that follow must still return 1.
  peer.Drop();
  // Sends into a closed connection raise no SIGPIPE; the packets are dropped.
  Feed(port, in, 640);
  EXPECT_EQ(ZQPlayer_CloseVoiceSvc(port), 1);
}

TEST_F(VoiceTest, ArgumentsAndStatesRefused) {
  uint32_t port = Port();
  struct EncodeCase {
    uint32_t port, type, rateClass, channels, error;
  };
  // One bad value per row: an unknown type, a rate class without voice encoding, two channels, and
  // a port that does not exist.
  const EncodeCase encodes[] = {
      {port, 3, 0, 1, PLAYER_ERR_NOT_SUPPORT}, {port, 0, 2, 1, PLAYER_ERR_NOT_SUPPORT},
      {port, 0, 0, 2, PLAYER_ERR_NOT_SUPPORT}, {600, 0, 0, 1, PLAYER_ERR_NO_PORT},
  };
  for (const auto& c : encodes) {
    EXPECT_EQ(ZQPlayer_SetVoiceEncodeType(c.port, c.type, c.rateClass, c.channels), 0) << c.type << c.channels;
    EXPECT_EQ(ZQPlayer_GetLastError(), c.error);
  }
  EXPECT_TRUE(LogCapture::Contains("Failed, Unknown Encode Type:[3]."));
  // Closing a port without a service succeeds; the port must still exist, for every export.
  EXPECT_EQ(ZQPlayer_CloseVoiceSvc(port), 1);
  uint8_t pcm[640] = {};
  const std::function<int32_t()> noPort[] = {
      [] { return ZQPlayer_CloseVoiceSvc(600); },
      [] { return ZQPlayer_OpenVoiceSvc(600, kCallerPcm, 0, "", 0, "127.0.0.1", 9, kUdp); },
      [&] { return ZQPlayer_VoiceInputData(600, pcm, 640, 0); },
      [&] { return ZQPlayer_VoiceInputDataEx(600, pcm, 640, 1, 0); },
      [] { return ZQPlayer_SetParseVoiceDataCB(600, nullptr, 1, 0); },
      [] { return ZQPlayer_SetMicVolume(600, 1); },
  };
  for (size_t i = 0; i < std::size(noPort); ++i) {
    EXPECT_EQ(noPort[i](), 0) << i;
    EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_NO_PORT)) << i;
  }
  // The port exists but has no open service, which gives a different error from a missing port.
  EXPECT_EQ(ZQPlayer_VoiceInputData(port, pcm, 640, 0), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_NOT_SUPPORT));
  // The last argument, 2, is neither UDP nor TCP.
  EXPECT_EQ(ZQPlayer_OpenVoiceSvc(port, kCallerPcm, 0, "", 0, "127.0.0.1", 9, 2), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_NOT_SUPPORT));
  // Without a microphone talk fails and leaves nothing open: the port opens again.
  plat::SndMemSetFaults(plat::kSndMemFaultOpen);
  EXPECT_EQ(ZQPlayer_OpenVoiceSvc(port, 3, 0, "127.0.0.1", 0, "127.0.0.1", 9, kUdp), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_NO_CAPTURE_DEVICE));
  EXPECT_EQ(ZQPlayer_OpenVoiceSvc(port, 1, 0, "127.0.0.1", 0, "127.0.0.1", 9, kUdp), 0);
  // A broadcast member that fails to open for want of a microphone must not stay counted in the
  // group.
  EXPECT_EQ(Player_GetBroadcastNum(), 0);
  plat::SndMemSetFaults(0);
  ASSERT_EQ(ZQPlayer_OpenVoiceSvc(port, kCallerPcm, 0, "127.0.0.1", 0, "127.0.0.1", 9, kUdp), 1);
  // A port holds one service at a time; a second open is refused and the first stays usable for
  // the argument checks below.
  EXPECT_EQ(ZQPlayer_OpenVoiceSvc(port, kCallerPcm, 0, "127.0.0.1", 0, "127.0.0.1", 9, kUdp), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_INVALID_PARAM));
  EXPECT_EQ(ZQPlayer_VoiceInputData(port, nullptr, 640, 0), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_INVALID_PARAM));
  // One byte over the limit is the shortest input refused for its length.
  std::vector<uint8_t> tooLong(VOICE_INPUT_MAX + 1);
  EXPECT_EQ(ZQPlayer_VoiceInputData(port, tooLong.data(), uint32_t(tooLong.size()), 0), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_INVALID_PARAM));
}

// ---- the microphone ----

class MicVoiceTest : public VoiceTest {
 protected:
  // Captures the chunks on the n-th capture stream as the device's clock passes over them.
  void Capture(uint32_t n, const Bytes& chunks, uint32_t chunkMs, uint32_t chunkLen) {
    // The data is queued before the clock moves, so that it is there when its time passes: 1,920
    // bytes in chunks of 640 and 40 ms advance the clock by 120 ms.
    ASSERT_TRUE(plat::SndMemFeedCapture(n, chunks.data(), uint32_t(chunks.size())));
    plat::SndMemAdvance(uint32_t(chunks.size() / chunkLen * chunkMs));
  }
  // Chunk by chunk, each once the peer has its packet: the device's buffer never overruns.
  void CaptureEach(const Bytes& chunks, uint32_t chunkMs, uint32_t chunkLen, TalkPeer* peer) {
    // Packets that the peer already has are counted in, so the wait after chunk i is for before +
    // i + 1. This relies on one packet per chunk and on a whole number of chunks.
    size_t before = peer->Packets().size();
    for (size_t i = 0; i * chunkLen < chunks.size(); ++i) {
      Capture(0, Bytes(chunks.begin() + long(i * chunkLen), chunks.begin() + long((i + 1) * chunkLen)), chunkMs,
              chunkLen);
      ASSERT_TRUE(peer->WaitPackets(before + i + 1));
    }
  }
};

TEST_F(MicVoiceTest, TalkSendsTheMicrophoneAndItsVolumeActsOnIt) {
  Bytes in = MakePcm(dir, 8000, 640, 5);
  TalkPeer peer;
  uint32_t port = Port();
  ASSERT_EQ(OpenTcp(port, 3, peer), 1);
  ASSERT_TRUE(peer.WaitConnected());
  // A muted microphone delivers nothing.
  ASSERT_TRUE(plat::SndMemWaitBlocked(1, 10000));
  ASSERT_EQ(ZQPlayer_SetMicQuietStatus(port, 1), 1);
  Capture(0, Bytes(640 * 3, 0x11), 40, 640);
  // The second blocked read shows that the three muted chunks have been taken in. Without this
  // wait some could still be unread when the mute ends and reach the peer.
  ASSERT_TRUE(plat::SndMemWaitBlocked(2, 10000));
  ASSERT_EQ(ZQPlayer_SetMicQuietStatus(port, 0), 1);
  ASSERT_EQ(ZQPlayer_SetMicVolume(port, 200), 1);
  Capture(0, in, 40, 640);
  ASSERT_TRUE(peer.WaitPackets(5));
  auto pkts = peer.Packets();
  // Five packets, not eight: the muted chunks left no trace.
  EXPECT_EQ(pkts.size(), 5u);
  ExpectBlockPackets(pkts, 0);
  // The reference is made from the unscaled input, so a volume of 200 must leave the samples
  // themselves as they are.
  EXPECT_EQ(Payloads(pkts), FfmpegMulaw(dir));
  EXPECT_EQ(ZQPlayer_CloseVoiceSvc(port), 1);
}

TEST_F(MicVoiceTest, BroadcastReachesEveryMemberAndAStalledOneDelaysNoOther) {
  // A caller-PCM group member opened first leaves the broadcast its own encoder and capture.
  uint32_t caller = Port();
  ASSERT_EQ(ZQPlayer_OpenVoiceSvc(caller, 0, 0, "127.0.0.1", 0, "127.0.0.1", 9, kUdp), 1);
  TalkPeer fast1, fast2, stalled(4096);
  std::vector<uint32_t> ports;
  for (TalkPeer* peer : {&fast1, &fast2, &stalled}) {
    ports.push_back(Port());
    ASSERT_EQ(OpenTcp(ports.back(), 1, *peer), 1);
    ASSERT_TRUE(peer->WaitConnected());
  }
  // A UDP member opened last: each member sends by its own transport.
  UdpReceiver udp;
  ports.push_back(Port());
  ASSERT_EQ(ZQPlayer_OpenVoiceSvc(ports.back(), 1, 0, "127.0.0.1", 0, "127.0.0.1", udp.PortNumber(), kUdp), 1);
  // The caller-fed member, three TCP members and the UDP one.
  EXPECT_EQ(Player_GetBroadcastNum(), 5);
  stalled.Hold(true);
  const uint32_t chunks = 400;  // far more than the stalled connection holds
  Bytes in = MakePcm(dir, 8000, 640, chunks);
  // The chunks are paced by fast1 alone. If the stalled member held up the shared sending, fast1's
  // next packet would not come in time and CaptureEach would fail.
  auto datagrams = udp.CollectWhile([&] { CaptureEach(in, 40, 640, &fast1); });
  // Nothing paced fast2, so its last packets may still be on their way.
  ASSERT_TRUE(fast2.WaitPackets(chunks));
  auto a = fast1.Packets(), b = fast2.Packets();
  EXPECT_LT(stalled.Packets().size(), size_t(chunks));
  ExpectBlockPackets(a, 0);
  EXPECT_EQ(Payloads(a), FfmpegMulaw(dir));
  EXPECT_EQ(Payloads(b), Payloads(a));
  // Equal last sequence numbers, though fast2 joined later: the members get the group's one packet
  // stream and no numbering of their own.
  EXPECT_EQ(b.back().usSeq, a.back().usSeq);
  ASSERT_EQ(datagrams.size(), size_t(chunks));
  // Without the 4-byte '$' prefix that the TCP members get.
  EXPECT_EQ(datagrams[0].size(), 12u + 320u);  // the RTP packet alone
  EXPECT_EQ(datagrams[0][0], 0x80);
  stalled.Hold(false);
  for (uint32_t port : ports) EXPECT_EQ(ZQPlayer_CloseVoiceSvc(port), 1);
  EXPECT_EQ(ZQPlayer_CloseVoiceSvc(caller), 1);
  EXPECT_EQ(Player_GetBroadcastNum(), 0);
  // The group is set up again by its next first member, with that member's encoding.
  TalkPeer again;
  uint32_t port = ports[0];
  ASSERT_EQ(ZQPlayer_SetVoiceEncodeType(port, 4, 0, 1), 1);
  ASSERT_EQ(OpenTcp(port, 1, again), 1);
  ASSERT_TRUE(again.WaitConnected());
  // The new group has opened a second capture stream, number 1. 882 bytes are 441 samples, or 55.1
  // ms at 8 kHz, so the clock needs 56 ms to complete the chunk.
  Capture(1, Bytes(882, 0x21), 56, 882);
  ASSERT_TRUE(again.WaitPackets(1));
  EXPECT_EQ(again.Packets()[0].ucPayload, 121);
  EXPECT_EQ(again.Packets()[0].oPayload, Bytes(882, 0x21));
}

TEST_F(MicVoiceTest, TheGroupHoldsAHundredAndTwentyEightServices) {
  std::vector<uint32_t> ports;
  for (uint32_t i = 0; i < VOICE_BROADCAST_MAX; ++i) {
    ports.push_back(Port());
    // Mode 0 fills the group without opening a microphone. UDP to port 9 needs nobody listening
    // there for the open to succeed.
    ASSERT_EQ(ZQPlayer_OpenVoiceSvc(ports.back(), 0, 0, "127.0.0.1", 0, "127.0.0.1", 9, kUdp), 1) << i;
  }
  uint32_t extra = Port();
  // A microphone member counts toward the same limit as the caller-fed ones.
  EXPECT_EQ(ZQPlayer_OpenVoiceSvc(extra, 1, 0, "127.0.0.1", 0, "127.0.0.1", 9, kUdp), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_PORT_NOT_ENOUGH));
  EXPECT_EQ(Player_GetBroadcastNum(), 128);
  EXPECT_TRUE(LogCapture::Contains("Broadcast Port not enough"));
  // Other modes are not counted.
  EXPECT_EQ(ZQPlayer_OpenVoiceSvc(extra, kCallerPcm, 0, "127.0.0.1", 0, "127.0.0.1", 9, kUdp), 1);
  // Freeing the port without closing its service must also take the member out of the group.
  ZQPlayer_FreePort(ports[0]);
  EXPECT_EQ(Player_GetBroadcastNum(), 127);
}

// Members join and leave while the capture thread encodes and queues for the group.
TEST_F(MicVoiceTest, MembersComeAndGoWhileTheMicrophoneSends) {
  // This member stays for the whole test, so the group never empties while others come and go, and
  // its packets pace the capture.
  TalkPeer anchor;
  uint32_t first = Port();
  ASSERT_EQ(OpenTcp(first, 1, anchor), 1);
  ASSERT_TRUE(anchor.WaitConnected());
  std::vector<uint32_t> churners = {Port(), Port()};
  std::vector<std::thread> threads;
  for (uint32_t port : churners) {
    threads.emplace_back([&, port] {
      for (int i = 0; i < 20; ++i) {
        // Even rounds join as a caller-fed member and odd ones as a microphone member, so both
        // kinds change the group while it sends.
        EXPECT_EQ(ZQPlayer_OpenVoiceSvc(port, i % 2, 0, "127.0.0.1", 0, "127.0.0.1", 9, kUdp), 1);
        EXPECT_EQ(ZQPlayer_CloseVoiceSvc(port), 1);
      }
    });
  }
  // Each of the 60 chunks must reach the anchor before the next is captured, so a packet lost to a
  // join or leave ends in a time-out.
  CaptureEach(Bytes(640 * 60, 0x30), 40, 640, &anchor);
  // The threads refer to this test's variables and hold memberships, so they end before the last
  // close and the count of zero.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ZQPlayer_CloseVoiceSvc(first), 1);
  EXPECT_EQ(Player_GetBroadcastNum(), 0);
}

}  // namespace
