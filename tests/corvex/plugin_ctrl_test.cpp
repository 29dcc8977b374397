/*
 * Tests how commands from a web page are keyed, how events for it are turned into JSON text, and
 * how a live connection answers while it shuts down. The first two groups call plain functions and
 * compare numbers and strings, with no socket involved. The last one runs a controller on one end
 * of a socket pair and plays the page on the other, using two small helpers that write a masked
 * frame and read a short reply. There the order matters: send a command, see it running, stop,
 * then read the answer.
 */
#include "bridge/plugin_ctrl.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "base/charset.h"
#include "base/common_resources.h"
#include "base/log.h"
#include "platform/net.h"
#include "platform/winsys.h"
#include "test_util.h"

TEST(PageCommands, KeysFollowTheHashAndNeverCollide) {
  EXPECT_EQ(PageCommandKey("Quenta_Init"), 1198464045u);
  EXPECT_EQ(PageCommandKey("Quenta_Noop"), 1209722443u);
  // Bytes of 0x80 and above enter the hash sign-extended. Here 0xC3 is -61 and 0xA9 is -87, so the
  // sum is -61 * 131 - 87 = -8078, which wraps to 32 bits and, with the top bit cleared, gives
  // 2147475570.
  EXPECT_EQ(PageCommandKey("\xC3\xA9"), uint32_t((0u * 131 + uint32_t(int8_t(0xC3))) * 131 + uint32_t(int8_t(0xA9))) & 0x7FFFFFFF);
  std::set<uint32_t> keys;
  std::vector<std::string> names = PageCommandNames();
  for (const auto& n : names) keys.insert(PageCommandKey(n.c_str()));
  // Adding or removing a command means changing this count.
  EXPECT_EQ(names.size(), 92u);
  // Two names with the same key would leave the set smaller than the list.
  EXPECT_EQ(keys.size(), names.size());
}

TEST(PageEvents, MembersByType) {
  // An error event writes its id unsigned, so -1 becomes 4294967295; the key event below keeps -1.
  PageEventError err{-1, 0xFFFFFFFFu, 7, "C:/rec/a.mp4"};
  EXPECT_EQ(BuildPageEvent(&err, "0123456789abcdef", PAGE_MSG_ERROR),
            "{\"type\":1,\"msg\":{\"uuid\":\"0123456789abcdef\",\"MsgType\":3,\"ResID\":4294967295,"
            "\"info\":{\"lErrCode\":4294967295,\"lReserved\":7,\"strFilePath\":\"C:/rec/a.mp4\"}}}");
  PageEventKey key{-1, 256, 27};
  EXPECT_EQ(BuildPageEvent(&key, "u", PAGE_MSG_KEY),
            "{\"type\":1,\"msg\":{\"uuid\":\"u\",\"MsgType\":1,\"ResID\":-1,\"info\":{\"lKeyAct\":256,\"lKey\":27}}}");
  PageEventSize size{2, 269, 0, "width:1920&height:1080"};
  EXPECT_NE(BuildPageEvent(&size, "u", PAGE_MSG_PIC_SIZE).find("\"width\":1920,\"height\":1080"), std::string::npos);
  // Only the first two semicolons split the text; the third parameter takes the rest, "c;d".
  EXPECT_EQ(BuildPageEvent("a;b;c;d", "u", PAGE_MSG_DEVICE_STATUS),
            "{\"type\":1,\"msg\":{\"uuid\":\"u\",\"MsgType\":101,\"ResID\":-1,\"info\":{\"strParam1\":\"a\","
            "\"strParam2\":\"b\",\"strParam3\":\"c;d\"}}}");
  // Parts the text lacks become empty strings rather than missing members.
  EXPECT_NE(BuildPageEvent("only", "u", PAGE_MSG_DEV_EXCEPTION).find("\"strParam1\":\"only\",\"strParam2\":\"\""),
            std::string::npos);
  EXPECT_EQ(BuildPageEvent(nullptr, "u", PAGE_MSG_KEEPALIVE_LOST), "{\"type\":1,\"msg\":{\"uuid\":\"u\",\"MsgType\":100}}");
  EXPECT_EQ(BuildPageEvent(nullptr, "u", PAGE_MSG_ERROR), "");  // a record is needed

  // Zeroed memory leaves the pointers not set here null, such as pszPathInfo.
  auto* bundle = static_cast<PageEventBundle*>(std::calloc(1, sizeof(PageEventBundle)));
  bundle->lResID = 3;
  bundle->pszXml = strdup("<a/>");
  bundle->ulXmlLen = 4;
  bundle->ulPicNum = 2;
  // One block holds both paths, each in a slot of kPageEventText bytes.
  bundle->paszPath = static_cast<char(*)[kPageEventText]>(std::calloc(2, kPageEventText));
  std::strcpy(bundle->paszPath[0], "/p/1.jpg");
  std::strcpy(bundle->paszPath[1], "/p/2.jpg");
  EXPECT_NE(BuildPageEvent(bundle, "u", PAGE_MSG_BUNDLE_SAVED)
                .find("\"ResID\":3,\"info\":{\"strXml\":\"<a/>\",\"strPathInfo\":\"/p/1.jpg;/p/2.jpg\"}"),
            std::string::npos);  // the record is freed by the event (ASan checks)
  // A device's XML in another character set reaches the page as UTF-8, and whole joined paths
  // longer than a slot stay whole.
  bundle = static_cast<PageEventBundle*>(std::calloc(1, sizeof(PageEventBundle)));
  // 0xC4 opens a two-byte UTF-8 sequence, but 0xE3 cannot continue it, so these bytes are not
  // valid UTF-8. The length 9 is 3 + 2 + 4, without the terminator.
  bundle->pszXml = strdup("<p>\xC4\xE3</p>");
  bundle->ulXmlLen = 9;
  bundle->ulPicNum = 1;
  std::string longPath = "/" + std::string(400, 'd') + "/D0_1.jpg";
  // paszPath stays null this time, so the 410-character path can only come from this string.
  bundle->pszPathInfo = strdup(longPath.c_str());
  std::string text = BuildPageEvent(bundle, "u", PAGE_MSG_BUNDLE_SAVED);
  EXPECT_TRUE(Charset_IsUtf8(text)) << text;
  EXPECT_NE(text.find("\"strXml\":\"<p>\uFFFD"), std::string::npos) << text;
  EXPECT_NE(text.find("\"strPathInfo\":\"" + longPath + "\""), std::string::npos);

  cJSON* json = cJSON_CreateObject();
  cJSON_AddNumberToObject(json, "x", 5);
  PageEventDraw changed{2, 4, 0, json};
  EXPECT_NE(BuildPageEvent(&changed, "u", PAGE_MSG_DRAW_CHANGED).find("\"lType\":2,\"lNum\":4,\"cJsonParam\":{\"x\":5}"),
            std::string::npos);
}

namespace {
// A page's text frame: the server's frame of the text, masked with the key 0 as a client must.
std::string PageFrame(const std::string& strText) {
  std::string frame = BuildWebSocketFrame(WS_OP_TEXT, strText.data(), strText.size());
  // A length field of 126 means two more length bytes follow. The 64-byte init command has a
  // 2-byte header, the longer create command one of 4; texts must stay below 65536 bytes.
  size_t head = (frame[1] & 0x7F) == 126 ? 4 : 2;
  frame[1] = char(frame[1] | 0x80);
  return frame.insert(head, 4, '\0');
}

// The text of the next frame the program sent on fd, or "" when none came in 5 s.
std::string NextText(int fd) {
  uint8_t head[2];
  if (plat::WaitReadable(fd, 5000) != 1 || recv(fd, head, 2, MSG_WAITALL) != 2) return "";
  // Reads only the 7-bit length, so it suits replies under 126 bytes. Server frames carry no mask
  // key, and the text follows at once.
  std::string text(head[1] & 0x7F, '\0');
  if (!text.empty() && recv(fd, text.data(), text.size(), MSG_WAITALL) != ssize_t(text.size())) return "";
  return text;
}
}  // namespace

// A connection asked to end (the program's shutdown) while it runs a command still sends that
// command's reply before it closes.
TEST(PageConnection, EndingWhileACommandRunsStillAnswersIt) {
  corvex_test::UseTempHome();
  InitLog();
  unsetenv("DISPLAY");
  ASSERT_TRUE(plat::WsInit(plat::WsBackend::kOffscreen));
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  CPluginCtrl ctrl;
  ASSERT_TRUE(ctrl.Start(sv[0]));
  std::string init = PageFrame(R"({"seq":1,"cmd":"Quenta_Init","data":{"strServerIP":"127.0.0.1"}})");
  ASSERT_EQ(send(sv[1], init.data(), init.size(), 0), ssize_t(init.size()));
  cJSON* reply = cJSON_Parse(NextText(sv[1]).c_str());
  ASSERT_TRUE(reply);
  // Copied into a string because deleting the reply frees the text it points to.
  std::string uuid = cJSON_GetObjectItem(cJSON_GetObjectItem(reply, "data"), "uuid")->valuestring;
  cJSON_Delete(reply);
  // No browser window holds the uuid: the create command looks for one for two seconds.
  std::string create = PageFrame(R"({"seq":2,"cmd":"Quenta_CreateDlg","data":{"uuid":")" + uuid +
                                 R"(","strClassSpace":"chrome","strVersion":"120","lLeft":0,"lTop":0,"lWidth":64,)"
                                 R"("lHeight":48,"lFocusColor":0,"lUnfocusColor":0,"lBackground":0,"lMaxPlays":1}})");
  ASSERT_EQ(send(sv[1], create.data(), create.size(), 0), ssize_t(create.size()));
  std::string log = corvex_test::UseTempHome() + "/Corvex_NVR/log/Corvex.log";
  // Stopping before the command runs could end the connection with the frame still unread, and the
  // test would prove nothing. The log line shows that the command is under way.
  ASSERT_TRUE(corvex_test::Eventually(
      [&] { return corvex_test::ReadBytes(log).find("BindWebWnd Failed, Not Find Web Wnd.") != std::string::npos; }));
  ctrl.Stop();
  // What was sent before the close stays readable on this end, so the reply can be fetched after
  // Stop returns.
  EXPECT_EQ(NextText(sv[1]), R"({"type":0,"seq":2,"code":2})");
  close(sv[1]);
}
