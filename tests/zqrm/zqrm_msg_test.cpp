// Request texts, URL parsing and authorization of RTSP sessions. The texts are the wire
// contract with the recorder, so they are checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ywr_rm.h"

namespace {

RM_SESSION_INFO_S Session(int32_t type, const char* id = "1234") {
  RM_SESSION_INFO_S s{};
  s.lSessionNo = 0;
  s.ulAwaitCSeq = 3;
  s.lStreamType = type;
  strcpy(s.szStreamUrl, "rtsp://10.0.0.5:554/live");
  strcpy(s.szVideoCtrl, "rtsp://10.0.0.5:554/live/trackID=1");
  strcpy(s.szAudioCtrl, "rtsp://10.0.0.5:554/live/trackID=2");
  strcpy(s.szBackCtrl, "rtsp://10.0.0.5:554/live/trackID=3");
  strcpy(s.szSessionId, id);
  s.usClientPort = 53000;
  s.usClientPort2 = 53001;
  return s;
}

const char* kTrack1 = "SETUP rtsp://10.0.0.5:554/live/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n";
const char* kTrack2 = "SETUP rtsp://10.0.0.5:554/live/trackID=2 RTSP/1.0\r\nCSeq: 3\r\n";
const char* kTrack3 = "SETUP rtsp://10.0.0.5:554/live/trackID=3 RTSP/1.0\r\nCSeq: 3\r\n";
const char* kEnd = "User-Agent: ZOKA\r\n\r\n";
const char* kBackEnd = "User-Agent: ZOKA\r\nRequire: www.onvif.org/ver20/backchannel\r\n\r\n";

}  // namespace

TEST(RmSetup, TransportByStreamTypeAndTrack) {
  struct Case {
    int32_t type;
    int32_t track;
    const char* id;
    const char* dest;
    int32_t multicast;
    std::string expected;
  };
  const std::string s1234 = "Session: 1234\r\n";
  const Case cases[] = {
      {0, RM_TRACK_VIDEO, "", "", 0,
       std::string(kTrack1) + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + kEnd},
      {0, RM_TRACK_VIDEO, "1234", "", 0,
       std::string(kTrack1) + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + s1234 + kEnd},
      {0, RM_TRACK_AUDIO, "1234", "", 0,
       std::string(kTrack2) + "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n" + s1234 + kEnd},
      {1, RM_TRACK_VIDEO, "", "10.0.0.9", 0,
       std::string(kTrack1) +
           "Transport: RTP/AVP;unicast;destination=10.0.0.9;client_port=53000-53001\r\n" + kEnd},
      {1, RM_TRACK_VIDEO, "", "", 1,
       std::string(kTrack1) + "Transport: RTP/AVP;multicast;port=5000-5001\r\n" + kEnd},
      {1, RM_TRACK_AUDIO, "1234", "", 1,
       std::string(kTrack2) + "Transport: RTP/AVP;multicast;port=5000-5001\r\n" + s1234 + kEnd},
      {1, RM_TRACK_AUDIO, "1234", "", 0,
       std::string(kTrack2) + "Transport: RTP/AVP;unicast;client_port=53000-53001\r\n" + s1234 +
           kEnd},
      {2, RM_TRACK_VIDEO, "1234", "", 0,
       std::string(kTrack1) + "Transport: TS/TCP;unicast;interleaved=0-1\r\n" + kEnd},
      {2, RM_TRACK_AUDIO, "1234", "", 0,
       std::string(kTrack2) + "Transport: TS/TCP;unicast;interleaved=2-3\r\n" + s1234 + kEnd},
      {3, RM_TRACK_VIDEO, "", "", 0,
       std::string(kTrack1) + "Transport: TS/UDP;unicast;client_port=53000-53001\r\n" + kEnd},
      {9, RM_TRACK_AUDIO, "1234", "10.0.0.9", 0,
       std::string(kTrack2) +
           "Transport: ES/UDP;unicast;destination=10.0.0.9;client_port=53000-53001\r\n" + s1234 +
           kEnd},
      {4, RM_TRACK_VIDEO, "", "10.0.0.9", 0,
       std::string(kTrack1) +
           "Transport: KORVANE1/TCP;unicast;interleaved=0-1;destination=10.0.0.9;"
           "client_port=53000-53001\r\n" +
           kEnd},
      {5, RM_TRACK_AUDIO, "1234", "10.0.0.9", 0,
       std::string(kTrack2) +
           "Transport: KORVANE2/TCP;unicast;interleaved=2-3;destination=10.0.0.9;"
           "client_port=53000-53001\r\n" +
           s1234 + kEnd},
      {10, RM_TRACK_AUDIO, "", "", 0,
       std::string(kTrack2) + "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n" + kBackEnd},
      {10, RM_TRACK_BACK, "1234", "", 0,
       std::string(kTrack3) + "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n" + s1234 +
           kBackEnd},
  };
  for (const Case& c : cases) {
    RM_SESSION_INFO_S s = Session(c.type, c.id);
    strcpy(s.szDest, c.dest);
    s.bMulticast = c.multicast;
    s.usMultiPort = 5000;
    std::string out;
    ASSERT_EQ(RM_BuildSetup(s, c.track, out), 0u) << c.type;
    EXPECT_EQ(out, c.expected) << "type " << c.type << " track " << c.track;
  }
  RM_SESSION_INFO_S bad = Session(7);
  std::string out;
  EXPECT_EQ(RM_BuildSetup(bad, RM_TRACK_VIDEO, out), uint32_t(RM_ERR_STREAM_TYPE));
  RM_SESSION_INFO_S back = Session(10);
  EXPECT_EQ(RM_BuildSetup(back, RM_TRACK_VIDEO, out), uint32_t(RM_ERR_STREAM_TYPE));
}

TEST(RmRequest, DescribePlayAndSessionRequests) {
  RM_SESSION_INFO_S s = Session(0);
  std::string out;
  RM_BuildDescribe(s, out);
  EXPECT_EQ(out,
            "DESCRIBE rtsp://10.0.0.5:554/live RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n"
            "User-Agent: ZOKA\r\n\r\n");
  RM_SESSION_INFO_S back = Session(10);
  RM_BuildDescribe(back, out);
  EXPECT_EQ(out,
            std::string("DESCRIBE rtsp://10.0.0.5:554/live RTSP/1.0\r\nCSeq: 3\r\n"
                        "Accept: application/sdp\r\n") +
                kBackEnd);

  const std::string play = "PLAY rtsp://10.0.0.5:554/live RTSP/1.0\r\nCSeq: 3\r\nSession: 1234\r\n";
  // Live: Scale 1 and an open npt range.
  RM_BuildPlay(s, 0.0f, out);
  EXPECT_EQ(out, play + "Scale: 1.000000\r\nRange: npt=0.000-\r\n" + kEnd);
  EXPECT_EQ(s.fSpeed, 1.0f);
  // Once a PLAY was accepted, a resume or a new speed plays on from where the stream is: a
  // Range from 0 would rewind a recording started without a start time.
  RM_SESSION_INFO_S started = s;
  started.bPlayStarted = 1;
  started.llEndTime = 1704168000;
  RM_BuildPlay(started, 2.0f, out);
  EXPECT_EQ(out, play + "Scale: 2.000000\r\n" + kEnd);
  // A seek on a live session: the range has no end.
  RM_BuildControlPlay(s, RM_CTRL_SEEK, 1704164645, out);
  EXPECT_EQ(out, play + "Scale: 1.000000\r\nSpeed: 1.000000\r\nRange: clock=20240102T030405Z-\r\n" + kEnd);
  // Playback from 2024-01-02 03:04:05 to 04:00:00 UTC.
  s.llPlayTime = 1704164645;
  s.llEndTime = 1704168000;
  s.bRangeGiven = 1;
  RM_BuildPlay(s, 2.0f, out);
  EXPECT_EQ(out, play +
                     "Scale: 2.000000\r\nSpeed: 2.000000\r\n"
                     "Range: clock=20240102T030405Z-20240102T040000Z\r\n" +
                     kEnd);
  // Resuming a ranged stream after a pause: no Range, the device resumes where it paused.
  s.llPlayTime = 0;
  RM_BuildPlay(s, 0.0f, out);
  EXPECT_EQ(out, play + "Scale: 2.000000\r\n" + kEnd);

  for (const char* method : {"PAUSE", "TEARDOWN", "OPTIONS"}) {
    RM_BuildSimple(s, method, out);
    EXPECT_EQ(out, std::string(method) +
                       " rtsp://10.0.0.5:554/live RTSP/1.0\r\nCSeq: 3\r\nSession: 1234\r\n" + kEnd);
  }
  RM_BuildKeepStream(s, out);
  EXPECT_EQ(out,
            "ANNOUNCE rtsp://10.0.0.5:554/live RTSP/1.0\r\nCSeq: 3\r\nSession: 1234\r\n"
            "Content-Length: 24\r\nContent-Type: text/parameters\r\n\r\n"
            "ANNOUNCE_KEEP_STREAM\r\n\r\n");
  EXPECT_EQ(out.size() - (out.find("\r\n\r\n") + 4), 24u);
}

TEST(RmRequest, FastplayTextsAndUrlSuffixes) {
  RM_SESSION_INFO_S s = Session(0);
  std::string out;
  RM_BuildFastplay(s, out);
  EXPECT_EQ(out,
            "FASTPLAY rtsp://10.0.0.5:554/live RTSP/1.0\r\nCSeq: 3\r\n"
            "Transport: RTP/AVP/TCP;unicast;interleaved_video=0-1;interleaved_audio=2-3\r\n"
            "Scale: 1.000000\r\nSpeed: 1.000000\r\nRange: npt=0.000-\r\n"
            "Accept: application/sdp\r\nUser-Agent: ZOKA\r\n\r\n");
  RM_SESSION_INFO_S back = Session(10);
  RM_BuildFastplay(back, out);
  // The folded Accept line is the recorder's own form.
  EXPECT_EQ(out,
            "FASTPLAY rtsp://10.0.0.5:554/live RTSP/1.0\r\nCSeq: 3\r\n"
            "Transport: RTP/AVP/TCP;unicast;interleaved_audio=2-3;interleaved_backchl=4-5\r\n"
            " Accept: application/sdp\r\nUser-Agent: ZOKA\r\n\r\n");
  RM_SESSION_INFO_S ranged = Session(0);
  ranged.lStreamMode = RM_STREAM_MODE_VIDEO_ONLY;
  ranged.fSpeed = 4.0f;
  ranged.llStartTime = 1704164645;
  ranged.llEndTime = 1704168000;
  RM_BuildFastplay(ranged, out);
  EXPECT_NE(out.find("interleaved_video=0-1\r\nScale: 4.000000\r\nSpeed: 4.000000\r\n"
                     "Range: clock=20240102T030405Z-20240102T040000Z\r\n"),
            std::string::npos)
      << out;

  const struct {
    int32_t type;
    int32_t mode;
    const char* url;
    const char* expected;
  } suffixes[] = {
      {0, 0, "rtsp://10.0.0.5/live", "rtsp://10.0.0.5/live/videoaudio"},
      {0, 0, "rtsp://10.0.0.5/live?ch=1", "rtsp://10.0.0.5/livevideoaudio?ch=1"},
      {0, RM_STREAM_MODE_VIDEO_ONLY, "rtsp://10.0.0.5/live?ch=1", "rtsp://10.0.0.5/livevideo?ch=1"},
      {0, RM_STREAM_MODE_VIDEO_ONLY, "rtsp://10.0.0.5/live", "rtsp://10.0.0.5/live/video"},
      {0, RM_STREAM_MODE_AUDIO_ONLY, "rtsp://10.0.0.5/live?ch=1", "rtsp://10.0.0.5/live?ch=1/audio"},
      {10, 0, "rtsp://10.0.0.5/live", "rtsp://10.0.0.5/live/audiobackchl"},
  };
  for (const auto& c : suffixes) {
    RM_SESSION_INFO_S x = Session(c.type);
    x.lStreamMode = c.mode;
    strcpy(x.szStreamUrl, c.url);
    ASSERT_TRUE(RM_AddFastplaySuffix(x));
    EXPECT_STREQ(x.szStreamUrl, c.expected);
  }
  RM_SESSION_INFO_S full = Session(0);
  memset(full.szStreamUrl, 'a', 250);
  full.szStreamUrl[250] = '\0';
  EXPECT_FALSE(RM_AddFastplaySuffix(full));
}

TEST(RmUrlParse, CredentialsAddressAndPort) {
  struct Case {
    const char* url;
    uint32_t rcUser;
    uint32_t rcAddr;
    const char* user;
    const char* pass;
    const char* rest;
    const char* addr;
    uint16_t port;
    int32_t kind;
  };
  const Case cases[] = {
      {"rtsp://admin:pa@ss@10.0.0.5:8554/live", 0, 0, "admin", "pa@ss",
       "rtsp://10.0.0.5:8554/live", "10.0.0.5", 8554, RM_ADDR_IPV4},
      {"RTSP://admin:x@10.0.0.5:8554", 0, 0, "admin", "x", "rtsp://10.0.0.5:8554", "10.0.0.5",
       8554, RM_ADDR_IPV4},
      {"rtsp://admin:x@10.0.0.5/live?u=a@b", 0, 0, "admin", "x", "rtsp://10.0.0.5/live?u=a@b",
       "10.0.0.5", 554, RM_ADDR_IPV4},
      // An at sign in the path or in the query of a URL without a path keeps the host.
      {"rtsp://u:p@10.0.0.5/live/x@y", 0, 0, "u", "p", "rtsp://10.0.0.5/live/x@y", "10.0.0.5",
       554, RM_ADDR_IPV4},
      {"rtsp://admin:p@ss@10.0.0.5:8554/rec@2024/ch1?a=b@c", 0, 0, "admin", "p@ss",
       "rtsp://10.0.0.5:8554/rec@2024/ch1?a=b@c", "10.0.0.5", 8554, RM_ADDR_IPV4},
      {"rtsp://admin:x@10.0.0.5?u=a@b", 0, 0, "admin", "x", "rtsp://10.0.0.5?u=a@b", "10.0.0.5",
       554, RM_ADDR_IPV4},
      {"rtsp://10.0.0.5:554/live@main", RM_ERR_NO_USER_PASS, 0, "", "", "", "", 0, 0},
      // A '/' in the password, and credentials written with percent escapes (RFC 3986).
      {"rtsp://admin:pa/ss@10.0.0.5/live", 0, 0, "admin", "pa/ss", "rtsp://10.0.0.5/live",
       "10.0.0.5", 554, RM_ADDR_IPV4},
      {"rtsp://admin:a/b@c@10.0.0.5:8554/rec@2024", 0, 0, "admin", "a/b@c",
       "rtsp://10.0.0.5:8554/rec@2024", "10.0.0.5", 8554, RM_ADDR_IPV4},
      {"rtsp://ad%6Din:p%40ss%2Fw%3Ard@10.0.0.5/live", 0, 0, "admin", "p@ss/w:rd",
       "rtsp://10.0.0.5/live", "10.0.0.5", 554, RM_ADDR_IPV4},
      {"rtsp://us%20er:100%25@10.0.0.5/live", 0, 0, "us er", "100%", "rtsp://10.0.0.5/live",
       "10.0.0.5", 554, RM_ADDR_IPV4},
      // A '%' without two hexadecimal digits, or one that would give a NUL, stays as it is.
      {"rtsp://admin:50%off%00%4@10.0.0.5/live", 0, 0, "admin", "50%off%00%4",
       "rtsp://10.0.0.5/live", "10.0.0.5", 554, RM_ADDR_IPV4},
      {"rtsp://admin:x@[fe80::1]:554/live", 0, 0, "admin", "x", "rtsp://[fe80::1]:554/live",
       "fe80::1", 554, RM_ADDR_IPV6},
      {"rtsp://admin:x@[10.0.0.5]:8000/live", 0, 0, "admin", "x", "rtsp://[10.0.0.5]:8000/live",
       "10.0.0.5", 8000, RM_ADDR_IPV4},
      {"rtsp://admin:x@localhost/live/stream", 0, 0, "admin", "x", "rtsp://localhost/live/stream",
       "127.0.0.1", 554, RM_ADDR_IPV4},
      {"rtsp://admin:x@10.0.0.5:99999/live", 0, 0, "admin", "x", "rtsp://10.0.0.5:99999/live",
       "10.0.0.5", 554, RM_ADDR_IPV4},
      {"rtsp://10.0.0.5:554/live/main", RM_ERR_NO_USER_PASS, 0, "", "", "", "", 0, 0},
      {"rtsp://10.0.0.5/live/mainstream", RM_ERR_URL_FORMAT, 0, "", "", "", "", 0, 0},
      {"http://admin:x@10.0.0.5/live", RM_ERR_INVALID_URL, 0, "", "", "", "", 0, 0},
      {"rtsp://a:b@1.2.3.4", RM_ERR_INVALID_URL, 0, "", "", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    RM_SESSION_INFO_S s{};
    std::string url = c.url;
    ASSERT_EQ(RM_RetrieveUserAndPass(url, &s), c.rcUser) << c.url;
    if (c.rcUser != 0) continue;
    EXPECT_STREQ(s.szUser, c.user);
    EXPECT_STREQ(s.szPassword, c.pass);
    EXPECT_EQ(url, c.rest);
    ASSERT_EQ(RM_RetrieveIPandPort(url, &s), c.rcAddr) << c.url;
    EXPECT_STREQ(s.szDevAddr, c.addr) << c.url;
    EXPECT_EQ(s.usDevPort, c.port) << c.url;
    EXPECT_EQ(s.lAddrKind, c.kind) << c.url;
  }
  RM_SESSION_INFO_S s{};
  std::string rest;
  EXPECT_EQ(RM_GetUrlSessionID("rtsp://admin:x@10.0.0.5/live?SessionID12345", &s, rest), 0u);
  EXPECT_STREQ(s.szSessionId, "12345");
  EXPECT_EQ(rest, "rtsp://admin:x@10.0.0.5/live?");
  EXPECT_EQ(RM_GetUrlSessionID("rtsp://admin:x@10.0.0.5/live", &s, rest),
            uint32_t(RM_ERR_PARSE_SESSION));
}

TEST(RmAuth, DigestResponses) {
  // RFC 2069's example (the corrected response of its errata).
  EXPECT_EQ(RM_DigestResponse(RM_AUTH_DIGEST_MD5, "Mufasa", "testrealm@host.com", "Circle Of Life",
                              "GET", "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093"),
            "670fd8c2df070c60b045671b8b24ff02");
  EXPECT_EQ(RM_DigestResponse(RM_AUTH_DIGEST_SHA256, "admin", "NVR", "pa:ss", "DESCRIBE",
                              "rtsp://10.0.0.5:554/live", "abc123"),
            "cf8706ea579334c7f8109fc0333b6857fe27734e2d616198e6ad4bbfe1d8e35c");
}

TEST(RmAuth, HeadersByTypeAndMode) {
  const std::string head = "DESCRIBE rtsp://10.0.0.5:554/live RTSP/1.0\r\nCSeq: 3\r\n";
  const std::string tail = "Accept: application/sdp\r\nUser-Agent: ZOKA\r\n\r\n";
  auto authorized = [&](RM_SESSION_INFO_S s, const char* method) {
    std::string req = head + tail;
    EXPECT_EQ(RM_AddAuthorization(s, method, req), 0u);
    return req;
  };
  RM_SESSION_INFO_S s = Session(0);
  strcpy(s.szUser, "admin");
  strcpy(s.szPassword, "pa:ss");
  strcpy(s.szRealm, "NVR");
  strcpy(s.szNonce, "abc123");
  // Without a 401 or a preset nothing is added.
  EXPECT_EQ(authorized(s, "DESCRIBE"), head + tail);
  s.bAuthNeeded = 1;
  s.enAuthType = RM_AUTH_DIGEST_MD5;
  EXPECT_EQ(authorized(s, "DESCRIBE"),
            head +
                "Authorization: Digest username=\"admin\", realm=\"NVR\", nonce=\"abc123\", "
                "uri=\"rtsp://10.0.0.5:554/live\", response=\"ce355c27731a51111875140d5c095e73\"\r\n" +
                tail);
  strcpy(s.szOpaque, "op9");
  EXPECT_NE(authorized(s, "DESCRIBE")
                .find("response=\"ce355c27731a51111875140d5c095e73\", opaque=\"op9\"\r\n"),
            std::string::npos);
  s.szOpaque[0] = '\0';
  s.enAuthType = RM_AUTH_DIGEST_SHA256;
  strcpy(s.szAlgorithm, "SHA-256");
  EXPECT_NE(authorized(s, "DESCRIBE")
                .find("nonce=\"abc123\", algorithm=\"SHA-256\", uri=\"rtsp://10.0.0.5:554/live\", "
                      "response=\"cf8706ea579334c7f8109fc0333b6857fe27734e2d616198e6ad4bbfe1d8e35c\""),
            std::string::npos);
  s.enAuthType = RM_AUTH_BASIC;
  EXPECT_EQ(authorized(s, "DESCRIBE"), head + "Authorization: Basic YWRtaW46cGE6c3M=\r\n" + tail);
  s.enAuthType = RM_AUTH_NONE;
  std::string req = head + tail;
  EXPECT_EQ(RM_AddAuthorization(s, "DESCRIBE", req), uint32_t(RM_ERR_AUTH_TYPE));

  // A preset challenge authorizes TEARDOWN, OPTIONS and FASTPLAY only.
  RM_SESSION_INFO_S preset = s;
  preset.bAuthNeeded = 0;
  preset.bChallengePreset = 1;
  preset.enAuthType = RM_AUTH_DIGEST_MD5;
  EXPECT_NE(authorized(preset, "TEARDOWN").find("Authorization: Digest"), std::string::npos);
  EXPECT_EQ(authorized(preset, "PLAY").find("Authorization:"), std::string::npos);

  // Caller-computed responses: the caller's uri and the response of the method.
  RM_SESSION_INFO_S caller = s;
  caller.bCallerMode = 1;
  caller.enAuthType = RM_AUTH_DIGEST_MD5;
  strcpy(caller.szCallerUri, "rtsp://10.0.0.5/x");
  strcpy(caller.aszCallerResp[RM_RESP_DESCRIBE], "d0d0");
  strcpy(caller.aszCallerResp[RM_RESP_SETUP], "5e5e");
  EXPECT_NE(authorized(caller, "DESCRIBE")
                .find("uri=\"rtsp://10.0.0.5/x\", response=\"d0d0\"\r\n"),
            std::string::npos);
  EXPECT_EQ(authorized(caller, "PAUSE").find("Authorization:"), std::string::npos);
  caller.enAuthType = RM_AUTH_BASIC;
  EXPECT_NE(authorized(caller, "PLAY").find("Authorization: Basic 5e5e\r\n"), std::string::npos);

  s.enAuthType = RM_AUTH_BASIC;
  std::string masked = RM_MaskAuthorization(authorized(s, "DESCRIBE"));
  EXPECT_EQ(masked, head + "Authorization: ******\r\n" + tail);
}

TEST(RmAuth, ChallengesAreReadFromWwwAuthenticateOnly) {
  struct Case {
    const char* reply;
    uint32_t rc;
    int32_t type;
    const char* realm;
    const char* nonce;
    const char* opaque;
  };
  const std::string longRealm(64, 'r');
  const std::string tooLong = "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"" +
                              longRealm + "\", nonce=\"n\"\r\n\r\n";
  const Case cases[] = {
      {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest "
       "realm=\"GStreamer RTSP Server\", nonce=\"7f6a\"\r\n\r\n",
       0, RM_AUTH_DIGEST_MD5, "GStreamer RTSP Server", "7f6a", ""},
      {"RTSP/1.0 401 Unauthorized\r\ncseq: 2\r\nwww-authenticate: Digest REALM=\"r\", "
       "cnonce=\"no\", NONCE=\"n\", algorithm=SHA-256, opaque=\"o\"\r\n\r\n",
       0, RM_AUTH_DIGEST_SHA256, "r", "n", "o"},
      {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"NVR\"\r\n"
       "WWW-Authenticate: Digest realm=\"D\", nonce=\"n2\", algorithm=\"MD5\"\r\n\r\n",
       0, RM_AUTH_DIGEST_MD5, "D", "n2", ""},
      {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"NVR\"\r\n\r\n",
       0, RM_AUTH_BASIC, "NVR", "", ""},
      {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n\r\nDigest realm=\"x\", nonce=\"y\"",
       RM_ERR_AUTH_INFO, RM_AUTH_NONE, "", "", ""},
      {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"x\"\r\n\r\n",
       RM_ERR_NOT_FOUND, RM_AUTH_NONE, "", "", ""},
      {tooLong.c_str(), RM_ERR_TOO_LONG, RM_AUTH_NONE, "", "", ""},
  };
  for (const Case& c : cases) {
    RM_SESSION_INFO_S s{};
    strcpy(s.szOpaque, "stale");
    ASSERT_EQ(RM_GetAuthenticateInfo(c.reply, &s), c.rc) << c.reply;
    if (c.rc != 0) continue;
    EXPECT_EQ(s.enAuthType, c.type) << c.reply;
    EXPECT_STREQ(s.szRealm, c.realm);
    if (c.type != RM_AUTH_BASIC) {
      EXPECT_STREQ(s.szNonce, c.nonce);
      EXPECT_STREQ(s.szOpaque, c.opaque);
    }
  }
}
