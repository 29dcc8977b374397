// Text helpers of the RTSP library: Base64, header lookup, URL credentials, number texts.
#include <gtest/gtest.h>

#include <string>

#include "rm_util.h"

TEST(RmBase64, Rfc4648Vectors) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}, {"admin:pa:ss", "YWRtaW46cGE6c3M="}};
  for (const auto& c : cases) {
    std::string in(c.in);
    EXPECT_EQ(Base64_Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size()), c.out) << c.in;
  }
}

TEST(RmHeader, MatchesNamesAtLineStartsWithoutCase) {
  std::string msg =
      "RTSP/1.0 200 OK\r\ncseq: 7\r\nX-Session: wrong\r\nSESSION:  abc;timeout=60 \r\n"
      "WWW-Authenticate: Digest realm=\"a\"\r\nWWW-Authenticate: Basic realm=\"b\"\r\n\r\n"
      "s=Session streamed with GStreamer\r\n";
  std::string_view head = RM_HeaderBlock(msg);
  std::string_view v;
  ASSERT_TRUE(RM_GetHeader(head, "CSeq", v));
  EXPECT_EQ(v, "7");
  ASSERT_TRUE(RM_GetHeader(head, "Session", v));
  EXPECT_EQ(v, "abc;timeout=60");
  EXPECT_FALSE(RM_GetHeader(head, "Content-Length", v));
  // The body is never searched, nor the start line.
  EXPECT_FALSE(RM_GetHeader(head, "s=Session streamed with GStreamer", v));
  EXPECT_FALSE(RM_GetHeader(head, "RTSP/1.0 200 OK", v));
  size_t from = 0;
  std::vector<std::string> all;
  while (RM_GetHeader(head, "www-authenticate", v, &from)) all.emplace_back(v);
  EXPECT_EQ(all, (std::vector<std::string>{"Digest realm=\"a\"", "Basic realm=\"b\""}));
}

TEST(RmUrl, CredentialsAreRemovedForLogs) {
  const struct {
    const char* url;
    const char* logged;
  } cases[] = {
      {"rtsp://admin:secret@10.0.0.5:554/live", "rtsp://10.0.0.5:554/live"},
      {"RTSP://admin:p@ss@word@10.0.0.5/live", "RTSP://10.0.0.5/live"},
      {"rtsp://admin:secret@10.0.0.5/live?user=a@b", "rtsp://10.0.0.5/live?user=a@b"},
      {"rtsp://admin:pa?ss@10.0.0.5/live", "rtsp://10.0.0.5/live"},
      {"rtsp://u:p@10.0.0.5/x@y", "rtsp://10.0.0.5/x@y"},
      {"rtsp://admin:x@10.0.0.5?u=a@b", "rtsp://10.0.0.5?u=a@b"},
      {"rtsp://admin:pa/ss@10.0.0.5/live", "rtsp://10.0.0.5/live"},
      // Credentials the parser cannot tell apart: the log still shows no part of them.
      {"rtsp://admin:pa/ss@bad!host/live", "rtsp://bad!host/live"},
      {"rtsp://10.0.0.5/live", "rtsp://10.0.0.5/live"},
      {"http://a:b@host/", "http://a:b@host/"},
  };
  for (const auto& c : cases) EXPECT_EQ(RM_UrlForLog(c.url), c.logged) << c.url;
}

TEST(RmText, NumbersAndTimesAreLocaleFree) {
  EXPECT_EQ(RM_FormatFixed6(1.0), "1.000000");
  EXPECT_EQ(RM_FormatFixed6(-0.25), "-0.250000");
  EXPECT_EQ(RM_FormatFixed6(202.0), "202.000000");
  // 2024-01-02 03:04:05 UTC
  EXPECT_EQ(RM_ClockText(1704164645), "20240102T030405Z");
  uint32_t v = 0;
  size_t used = 0;
  EXPECT_TRUE(RM_ParseUInt("554/live", v, &used));
  EXPECT_EQ(v, 554u);
  EXPECT_EQ(used, 3u);
  EXPECT_FALSE(RM_ParseUInt("x1", v));
  char small[4];
  EXPECT_TRUE(RM_CopyField(small, "abc"));
  EXPECT_FALSE(RM_CopyField(small, "abcd"));
  EXPECT_STREQ(small, "");
}
