/*
 * Tests the WebSocket code of the bridge without a socket: frames are made as byte strings,
 * decoded, and the messages that come out are compared. ClientFrame makes the input and Feed hands
 * it piece by piece to DecodeWebSocketFrame, whose callback fills a Collected. A WsFrameState
 * carries an unfinished message, the closed state and the failure code from one call to the next,
 * so it stands for one connection and the tests that loop over cases make a new one for each. The
 * remaining tests measure the frames built for sending and check which handshake requests and page
 * origins are accepted.
 */
#include "bridge/websocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "test_util.h"

namespace {

// A client frame: masked with a fixed key, as a page sends it.
std::string ClientFrame(uint8_t op, const std::string& payload, bool fin = true, bool mask = true,
                        uint64_t forcedLen = UINT64_MAX) {
  std::string f;
  // The top bit says that the message ends with this frame: a text frame starts with 0x81 when fin
  // is set and with 0x01 when more fragments follow.
  f.push_back(char((fin ? 0x80 : 0) | op));
  // A forced length goes into the header only. The payload keeps its real size, so a frame can
  // claim gigabytes without the test having to hold them.
  uint64_t len = forcedLen == UINT64_MAX ? payload.size() : forcedLen;
  uint8_t m = mask ? 0x80 : 0;
  // Up to 125 the length sits in the second byte itself, because the values 126 and 127 there
  // announce a 16-bit or a 64-bit length. A payload of 300 gives 126, then 0x01, 0x2C, with the
  // high byte first.
  if (len <= 125) {
    f.push_back(char(m | len));
  } else if (len < 65536) {
    f.push_back(char(m | 126));
    f.push_back(char(len >> 8));
    f.push_back(char(len));
  } else {
    f.push_back(char(m | 127));
    // The counter must be signed: it leaves the loop by going from 0 to -8.
    for (int s = 56; s >= 0; s -= 8) f.push_back(char(len >> s));
  }
  const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (mask) f.append(reinterpret_cast<const char*>(key), 4);
  // The four key bytes repeat over the payload; without a mask each byte is XORed with 0 and stays
  // as it is.
  for (size_t i = 0; i < payload.size(); ++i) f.push_back(char(payload[i] ^ (mask ? key[i % 4] : 0)));
  return f;
}

// Opcode and payload of each message in the order the decoder hands them on. A joined message is a
// single entry.
struct Collected {
  std::vector<std::pair<int, std::string>> messages;
};

// Feeds the bytes in pieces as a connection thread does (keeping the unconsumed tail).
bool Feed(WsFrameState& st, const std::string& bytes, const std::vector<size_t>& cuts, Collected& out) {
  std::string buf;
  size_t from = 0;
  // Cuts are offsets into the whole input and must ascend without passing its end, or cut - from
  // wraps. The end is added as the last point, so {3, 9} gives the pieces 0 to 3, 3 to 9 and the
  // rest. Two equal cuts give an empty piece, which calls the decoder with no new bytes.
  std::vector<size_t> points = cuts;
  points.push_back(bytes.size());
  for (size_t cut : points) {
    buf += bytes.substr(from, cut - from);
    from = cut;
    size_t unconsumed = 0;
    bool ok = DecodeWebSocketFrame(
        st, reinterpret_cast<const uint8_t*>(buf.data()), buf.size(),
        [&](uint8_t op, std::string& p) { out.messages.push_back({op, p}); }, unconsumed);
    // Messages delivered before the failure stay in out, so a caller can still look at them.
    if (!ok) return false;
    // With 10 bytes in the buffer and 4 unconsumed, the last 4 are put in front of the next piece.
    // A tail left after the last piece is dropped and the result is still true, so a frame that
    // never completes shows only as a message that is absent.
    buf = buf.substr(buf.size() - unconsumed);
  }
  return true;
}

}  // namespace

// The five frames hold three messages: a single frame, three joined fragments, and a text of 300
// bytes that needs the 16-bit length. They take 15 + 15 + 15 + 7 + 308 = 360 bytes, so the cuts
// fall inside headers, keys and payloads alike.
TEST(WebSocketFrames, SplitsAtEveryOffsetGiveTheSameMessages) {
  std::string three = ClientFrame(WS_OP_TEXT, "{\"seq\":1}") + ClientFrame(WS_OP_TEXT, "part one ", false) +
                      ClientFrame(WS_OP_CONTINUATION, "part two ", false) + ClientFrame(WS_OP_CONTINUATION, "}") +
                      ClientFrame(WS_OP_TEXT, std::string(300, 'x'));
  for (size_t a = 0; a <= three.size(); ++a) {
    for (size_t b = a; b <= three.size(); b += 7) {
      WsFrameState st;
      Collected got;
      ASSERT_TRUE(Feed(st, three, {a, b}, got)) << a << " " << b;
      ASSERT_EQ(got.messages.size(), 3u) << a << " " << b;
      EXPECT_EQ(got.messages[0].second, "{\"seq\":1}");
      EXPECT_EQ(got.messages[1].second, "part one part two }");
      // A joined message carries the opcode of its first fragment, not that of the continuations.
      EXPECT_EQ(got.messages[1].first, WS_OP_TEXT);
      EXPECT_EQ(got.messages[2].second, std::string(300, 'x'));
    }
  }
}

TEST(WebSocketFrames, ShortLastFrameRunsAtOnce) {
  // A whole frame of 7 bytes must not wait for more bytes from the page.
  WsFrameState st;
  Collected got;
  ASSERT_TRUE(Feed(st, ClientFrame(WS_OP_TEXT, "}"), {}, got));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0].second, "}");
  // An empty text is a frame of 6 bytes and still counts as a message.
  ASSERT_TRUE(Feed(st, ClientFrame(WS_OP_TEXT, ""), {}, got));
  EXPECT_EQ(got.messages.size(), 2u);
}

// The ping comes out before the text although the text began first, because a fragmented message
// is handed on only at its last fragment. The first frame is 8 bytes long, so the cut at 3 falls
// inside its key and the cut at 9 splits the header of the ping.
TEST(WebSocketFrames, ControlFramesInsideAFragmentedMessageStayApart) {
  WsFrameState st;
  Collected got;
  std::string bytes = ClientFrame(WS_OP_TEXT, "ab", false) + ClientFrame(WS_OP_PING, "hello") +
                      ClientFrame(WS_OP_CONTINUATION, "cd") + ClientFrame(WS_OP_CLOSE, "\x03\xe8");
  ASSERT_TRUE(Feed(st, bytes, {3, 9}, got));
  ASSERT_EQ(got.messages.size(), 3u);
  EXPECT_EQ(got.messages[0], (std::pair<int, std::string>{WS_OP_PING, "hello"}));
  EXPECT_EQ(got.messages[1], (std::pair<int, std::string>{WS_OP_TEXT, "abcd"}));
  EXPECT_EQ(got.messages[2].first, WS_OP_CLOSE);
}

// The oversized cases consist of a header alone, so the decoder has to fail on the claimed length;
// if it waited for the payload, Feed would return true. A length of 2^32 + 5 would look like a
// harmless 5 if it were cut to 32 bits, and a ping of 126 bytes is one above the limit for control
// frames.
TEST(WebSocketFrames, ProtocolBreachesFailTheConnection) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"unmasked", ClientFrame(WS_OP_TEXT, "x", true, false)},
      {"64-bit length above 32 bits", ClientFrame(WS_OP_TEXT, "", true, true, (uint64_t(1) << 32) + 5)},
      {"message over 16 MiB", ClientFrame(WS_OP_TEXT, "", true, true, (16u << 20) + 1)},
      {"reserved opcode", ClientFrame(3, "x")},
      {"continuation without a message", ClientFrame(WS_OP_CONTINUATION, "x")},
      {"new message inside a message", ClientFrame(WS_OP_TEXT, "a", false) + ClientFrame(WS_OP_TEXT, "b")},
      {"fragmented ping", ClientFrame(WS_OP_PING, "x", false)},
      {"long ping", ClientFrame(WS_OP_PING, std::string(126, 'p'))},
  };
  for (const auto& c : cases) {
    WsFrameState st;
    Collected got;
    EXPECT_FALSE(Feed(st, c.bytes, {}, got)) << c.what;
  }
}

// The text behind the close frame, in the same buffer or in a later call, is dropped without an
// error. The state has to remember the close, since the second Feed starts with an empty buffer.
TEST(WebSocketFrames, NothingAfterACloseFrameIsHandedOn) {
  WsFrameState st;
  Collected got;
  std::string bytes = ClientFrame(WS_OP_CLOSE, "\x03\xe8") + ClientFrame(WS_OP_TEXT, "{\"seq\":1}");
  ASSERT_TRUE(Feed(st, bytes, {}, got));
  ASSERT_TRUE(Feed(st, ClientFrame(WS_OP_TEXT, "later"), {}, got));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0].first, WS_OP_CLOSE);
}

TEST(WebSocketFrames, BadTextAndBadCloseFramesFailWithTheirCode) {
  // ClientFrame sets no reserved bits, so they are added to the finished frame: 0x81 becomes 0xC1
  // here, and the ping's 0x89 becomes 0x99.
  std::string rsv1 = ClientFrame(WS_OP_TEXT, "x");
  rsv1[0] = char(rsv1[0] | 0x40);
  std::string rsv3 = ClientFrame(WS_OP_PING, "");
  rsv3[0] = char(rsv3[0] | 0x10);
  // A close body starts with its code as two bytes, high byte first: 0x03E7 is 999 and 0x1388 is
  // 5000. The expected code is the one the decoder leaves in usFailCode when it fails.
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t code;
  } cases[] = {
      {"reserved bit 1", rsv1, kWsCloseProtocolError},
      {"reserved bit 3 on a ping", rsv3, kWsCloseProtocolError},
      {"text not UTF-8", ClientFrame(WS_OP_TEXT, "{\"a\":\"\xff\"}"), kWsCloseInvalidData},
      {"text cut inside a character", ClientFrame(WS_OP_TEXT, "\xc3"), kWsCloseInvalidData},
      {"UTF-8 split across fragments is whole",
       ClientFrame(WS_OP_TEXT, "\xc3", false) + ClientFrame(WS_OP_CONTINUATION, "\xa9") + ClientFrame(WS_OP_TEXT, "\xed\xa0\x80"),
       kWsCloseInvalidData},  // the second message is a surrogate
      {"close code 999", ClientFrame(WS_OP_CLOSE, "\x03\xe7"), kWsCloseProtocolError},
      {"close code 1005", ClientFrame(WS_OP_CLOSE, "\x03\xed"), kWsCloseProtocolError},
      {"close code 1006", ClientFrame(WS_OP_CLOSE, "\x03\xee"), kWsCloseProtocolError},
      {"close code 5000", ClientFrame(WS_OP_CLOSE, "\x13\x88"), kWsCloseProtocolError},
      {"one-byte close body", ClientFrame(WS_OP_CLOSE, "\x03"), kWsCloseProtocolError},
      {"close reason not UTF-8", ClientFrame(WS_OP_CLOSE, "\x03\xe8\xff"), kWsCloseInvalidData},
  };
  for (const auto& c : cases) {
    WsFrameState st;
    Collected got;
    EXPECT_FALSE(Feed(st, c.bytes, {}, got)) << c.what;
    EXPECT_EQ(st.usFailCode, c.code) << c.what;
    // A faulty close frame must fail before the callback runs, or the receiver would see it as a
    // normal close.
    for (const auto& m : got.messages) EXPECT_NE(m.first, WS_OP_CLOSE) << c.what;
  }
  // Sound close frames and binary bytes pass.
  for (const std::string& body : {std::string(), std::string("\x03\xe8" "bye"), std::string("\x0f\xa0")}) {
    // A lone 0xFF is no UTF-8, so its passing shows that only text is checked for it. The close
    // bodies are none, 1000 with a reason, and 4000. The literal with the reason is split because
    // the b of "bye" would otherwise be read as part of the hex escape.
    WsFrameState st;
    Collected got;
    EXPECT_TRUE(Feed(st, ClientFrame(WS_OP_BINARY, "\xff") + ClientFrame(WS_OP_CLOSE, body), {}, got));
    EXPECT_EQ(got.messages.size(), 2u);
  }
}

// The sizes lie on both sides of each change of form: the header is 2 bytes, plus 2 from 126 on
// and 8 from 65536 on.
TEST(WebSocketFrames, SentFramesUseTheShortestLengthForm) {
  struct Case {
    size_t len;
    uint8_t code;
    size_t header;
  } cases[] = {{0, 0, 2}, {125, 125, 2}, {126, 126, 4}, {65535, 126, 4}, {65536, 127, 10}};
  for (const auto& c : cases) {
    std::string payload(c.len, 'a');
    std::string f = BuildWebSocketFrame(WS_OP_TEXT, payload.data(), payload.size());
    ASSERT_EQ(f.size(), c.header + c.len) << c.len;
    EXPECT_EQ(uint8_t(f[0]), 0x81);
    EXPECT_EQ(uint8_t(f[1]), c.code) << c.len;  // never masked
    // The position goes in at the length byte and must come out at the first byte of the payload,
    // which is the header size in an unmasked frame.
    size_t pos = 1;
    uint64_t len = 0;
    ASSERT_TRUE(GetWebSocketPayloadLen(reinterpret_cast<const uint8_t*>(f.data()), f.size(), pos, len));
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(pos, c.header);
  }
  EXPECT_EQ(SendWebSocketMsg(nullptr, "x"), -1);
}

TEST(WebSocketHandshake, AnswersAndRefusals) {
  corvex_test::UseTempHome();
  COriginPolicy policy;
  // An entry with scheme and port admits that port alone, so the same host without 8443 is refused
  // below. The bare host name of the next entry admits any port, such as 9000.
  policy.AddOrigin("https://nvr.example.com:8443");
  policy.AddOrigin("recorder.example.org");
  // The extra text stands just before the blank line that ends the request, so it must be empty or
  // end with a line break of its own.
  auto request = [](const std::string& extra) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:17000\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extra + "\r\n";
  };
  struct Case {
    std::string extra;
    bool accepted;
    const char* start;
  } cases[] = {
      {"", true, "HTTP/1.1 101"},
      {"Origin: http://127.0.0.1:8080\r\n", true, "HTTP/1.1 101"},
      {"Origin: http://localhost\r\n", true, "HTTP/1.1 101"},
      {"Origin: https://192.168.1.20\r\n", true, "HTTP/1.1 101"},
      {"Origin: http://10.0.0.7:81\r\n", true, "HTTP/1.1 101"},
      {"Origin: http://172.31.255.1\r\n", true, "HTTP/1.1 101"},
      {"Origin: http://[fd00::5]:8080\r\n", true, "HTTP/1.1 101"},
      {"ORIGIN: https://NVR.example.com:8443\r\n", true, "HTTP/1.1 101"},
      {"Origin: http://recorder.example.org:9000\r\n", true, "HTTP/1.1 101"},
      {"Origin: null\r\n", false, "HTTP/1.1 403"},
      {"Origin: http://evil.example.com\r\n", false, "HTTP/1.1 403"},
      {"Origin: https://nvr.example.com\r\n", false, "HTTP/1.1 403"},  // other port
      {"Origin: http://172.32.0.1\r\n", false, "HTTP/1.1 403"},
      {"Origin: ftp://127.0.0.1\r\n", false, "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    bool accepted = false;
    std::string answer = AnswerHandshake(request(c.extra), policy, accepted);
    EXPECT_EQ(accepted, c.accepted) << c.extra;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(answer.rfind(c.start, 0), 0u) << c.extra << answer;
  }
  bool accepted = true;
  std::string answer = AnswerHandshake(request(""), policy, accepted);
  // RFC 6455's own example key.
  EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"), std::string::npos);
  // A request that is no upgrade gets an empty answer instead of a 403. The flag is still true
  // from the request before, so the next check shows that it is cleared.
  EXPECT_EQ(AnswerHandshake("GET / HTTP/1.1\r\nHost: x\r\n\r\n", policy, accepted), "");
  EXPECT_FALSE(accepted);
  std::string noKey = "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n";
  EXPECT_EQ(AnswerHandshake(noKey, policy, accepted), "");
  std::string longKey = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: " + std::string(500, 'k') + "\r\n\r\n";
  EXPECT_EQ(AnswerHandshake(longKey, policy, accepted), "");
}

TEST(WebSocketHandshake, AllowListFileIsCreatedAndRead) {
  corvex_test::TempDir dir("origin");
  std::string file = dir / "OriginAllowList.txt";
  {
    // The file does not exist yet; by the end of this block it has been written with its starting
    // text.
    COriginPolicy fresh(file);
    std::string origin = "http://site.example.com";
    EXPECT_FALSE(fresh.IsAllowed(&origin));
  }
  std::string text = corvex_test::ReadBytes(file);
  EXPECT_NE(text.find("# Pages allowed"), std::string::npos);
  // A listed "null" admits the origin that the handshake test sees refused, and the bare host name
  // matches with https and port 444.
  corvex_test::WriteBytes(file, text + "site.example.com\nnull\n");
  COriginPolicy edited(file);
  std::string origin = "https://site.example.com:444", null = "null";
  EXPECT_TRUE(edited.IsAllowed(&origin));
  EXPECT_TRUE(edited.IsAllowed(&null));
  // Narrowed to this computer and the listed entries.
  corvex_test::WriteBytes(file, text + "no-private-networks\n192.168.1.20\n");
  // The file was rewritten from its starting text, so the two entries added before are gone. Of
  // the private addresses only the listed one is left, with any port, while the loopback forms
  // stay allowed, including an IPv4 one mapped into IPv6.
  COriginPolicy narrow(file);
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {{"http://192.168.1.20:8080", true}, {"http://192.168.1.21", false}, {"http://10.0.0.7", false},
               {"http://[fd00::5]", false},         {"http://127.0.0.1:3000", true}, {"http://localhost", true},
               {"http://[::1]:80", true},           {"http://[::ffff:127.0.0.2]", true}};
  for (const auto& c : cases) EXPECT_EQ(narrow.IsAllowed(&c.origin), c.allowed) << c.origin;
}
