// Stream information read from SDP bodies.
#include <gtest/gtest.h>

#include <string>

#include "ywr_rm.h"

namespace {

RM_RTSP_MSG_INFO_S Parse(const std::string& sdp) {
  RM_RTSP_MSG_INFO_S m{};
  m.lStreamRank = -1;
  RM_ParseSdp(sdp, &m);
  return m;
}

void ExpectEntry(const RM_PAYLOAD_TYPE_S& e, int payload, int code, int rate) {
  EXPECT_EQ(e.ucPayload, payload);
  EXPECT_EQ(e.lCode, code);
  EXPECT_EQ(e.lClockRate, rate);
}

}  // namespace

TEST(RmSdp, GstreamerH264AndPcmu) {
  RM_RTSP_MSG_INFO_S m = Parse(
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session streamed with GStreamer\r\nt=0 0\r\n"
      "a=control:*\r\nm=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
      "a=fmtp:96 packetization-mode=1;profile-level-id=42c01e\r\na=control:stream=0\r\n"
      "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=1\r\n");
  ExpectEntry(m.astPayload[0], 96, RM_PAYLOAD_H264, 90000);
  ExpectEntry(m.astPayload[1], 0, RM_PAYLOAD_G711U, 8000);
  EXPECT_STREQ(m.szVideoCtrl, "stream=0");
  EXPECT_STREQ(m.szAudioCtrl, "stream=1");
  EXPECT_STREQ(m.szBackCtrl, "");
  EXPECT_EQ(m.bMulticast, 0);
  EXPECT_EQ(m.lStreamRank, -1);
  EXPECT_EQ(m.bScramble, 0);
}

TEST(RmSdp, AacConfiguration) {
  // The recorder's four-digit config.
  RM_RTSP_MSG_INFO_S m = Parse(
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=control:trackID=1\r\n"
      "m=audio 0 RTP/AVP 104\r\na=control:trackID=2\r\n"
      "a=fmtp:104 streamtype=5;mode=AAC-hbr;config=1408;sizelength=13\r\n");
  ExpectEntry(m.astPayload[0], 96, RM_PAYLOAD_H265, 90000);
  ExpectEntry(m.astPayload[1], 104, RM_PAYLOAD_AAC, -1);
  EXPECT_EQ(m.stAudioInfo.ucObjectType, 2);
  EXPECT_EQ(m.stAudioInfo.ucSampleIndex, 8);
  EXPECT_EQ(m.stAudioInfo.ucChannels, 1);
  // GStreamer's rtpmp4gpay writes ten digits: the first four are the AudioSpecificConfig head.
  RM_RTSP_MSG_INFO_S g = Parse(
      "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000/1\r\n"
      "a=fmtp:97 streamtype=5;profile-level-id=2;mode=AAC-hbr;config=140856e500;sizelength=13\r\n"
      "a=control:stream=1\r\n");
  ExpectEntry(g.astPayload[0], 97, RM_PAYLOAD_AAC, -1);
  EXPECT_EQ(g.stAudioInfo.ucObjectType, 2);
  EXPECT_EQ(g.stAudioInfo.ucSampleIndex, 8);
  EXPECT_EQ(g.stAudioInfo.ucChannels, 1);
}

TEST(RmSdp, PayloadCodes) {
  const struct {
    const char* sdp;
    int index;
    int payload;
    int code;
    int rate;
  } cases[] = {
      {"m=audio 0 RTP/AVP 127\r\na=rtpmap:127 PCMU/8000\r\n", 0, 127, RM_PAYLOAD_G711U, 8000},
      {"m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", 0, 8, RM_PAYLOAD_G711A, 8000},
      {"m=audio 0 RTP/AVP 121\r\na=rtpmap:121 X/8000\r\n", 0, 121, RM_PAYLOAD_RECORDER_AUDIO, 8000},
      {"m=audio 0 RTP/AVP 98\r\na=rtpmap:98 L16/44100/2\r\n", 0, 98, RM_PAYLOAD_UNKNOWN, 44100},
      {"m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n", 0, 26, RM_PAYLOAD_JPEG, 90000},
      {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n", 0, 96, RM_PAYLOAD_UNKNOWN, 90000},
      {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 h264\r\n", 0, 96, RM_PAYLOAD_H264, 0},
  };
  for (const auto& c : cases) {
    RM_RTSP_MSG_INFO_S m = Parse(c.sdp);
    ExpectEntry(m.astPayload[c.index], c.payload, c.code, c.rate);
  }
}

TEST(RmSdp, SectionsDoNotLeakIntoEachOther) {
  // The video has no rtpmap of its own: the audio's must not be taken for it, and the audio
  // then takes the first entry.
  RM_RTSP_MSG_INFO_S m = Parse(
      "m=video 0 RTP/AVP 26\r\na=control:trackID=1\r\n"
      "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n");
  ExpectEntry(m.astPayload[0], 0, RM_PAYLOAD_G711U, 8000);
  EXPECT_EQ(m.astPayload[1].lCode, RM_PAYLOAD_NONE);
  EXPECT_STREQ(m.szVideoCtrl, "trackID=1");
  EXPECT_STREQ(m.szAudioCtrl, "trackID=2");
}

TEST(RmSdp, BackChannelMulticastRankAndScramble) {
  RM_RTSP_MSG_INFO_S m = Parse(
      "a=scramble\r\nm=video 5000 RTP/AVP 96\r\nc=IN IP4 239.1.2.3/64\r\n"
      "a=rtpmap:96 H264/90000\r\na=control:rtsp://10.0.0.5/live/multicast/track1\r\n"
      "a=streamtype:1/\r\n"
      "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track2\r\n"
      "m=audio 0 RTP/AVP 127\r\na=rtpmap:127 PCMU/16000\r\na=sendonly\r\na=control:track3\r\n");
  EXPECT_EQ(m.bMulticast, 1);
  EXPECT_EQ(m.usMultiPort, 5000);
  EXPECT_STREQ(m.szMultiAddr, "239.1.2.3");
  EXPECT_EQ(m.lStreamRank, 1);
  EXPECT_EQ(m.bScramble, 1);
  EXPECT_STREQ(m.szBackCtrl, "track3");
  EXPECT_EQ(m.stAudioInfo.lBackChannel, 1);
  EXPECT_EQ(m.stAudioInfo.lBackPcmu16k, 1);
  ExpectEntry(m.astPayload[1], 0, RM_PAYLOAD_G711U, 8000);
}
