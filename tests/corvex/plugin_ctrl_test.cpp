#include "bridge/plugin_ctrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/common_resources.h"
#include "base/log.h"
#include "test_util.h"

TEST(PageCommands, KeysFollowTheHashAndNeverCollide) {
  EXPECT_EQ(PageCommandKey("Quenta_Init"), 1198464045u);
  EXPECT_EQ(PageCommandKey("Quenta_Noop"), 1209722443u);
  EXPECT_EQ(PageCommandKey("\xC3\xA9"), uint32_t((0u * 131 + uint32_t(int8_t(0xC3))) * 131 + uint32_t(int8_t(0xA9))) & 0x7FFFFFFF);
  std::set<uint32_t> keys;
  std::vector<std::string> names = PageCommandNames();
  for (const auto& n : names) keys.insert(PageCommandKey(n.c_str()));
  EXPECT_EQ(names.size(), 92u);
  EXPECT_EQ(keys.size(), names.size());
}

TEST(PageEvents, MembersByType) {
  PageEventError err{-1, 0xFFFFFFFFu, 7, "C:/rec/a.mp4"};
  EXPECT_EQ(BuildPageEvent(&err, "0123456789abcdef", PAGE_MSG_ERROR),
            "{\"type\":1,\"msg\":{\"uuid\":\"0123456789abcdef\",\"MsgType\":3,\"ResID\":4294967295,"
            "\"info\":{\"lErrCode\":4294967295,\"lReserved\":7,\"strFilePath\":\"C:/rec/a.mp4\"}}}");
  PageEventKey key{-1, 256, 27};
  EXPECT_EQ(BuildPageEvent(&key, "u", PAGE_MSG_KEY),
            "{\"type\":1,\"msg\":{\"uuid\":\"u\",\"MsgType\":1,\"ResID\":-1,\"info\":{\"lKeyAct\":256,\"lKey\":27}}}");
  PageEventSize size{2, 269, 0, "width:1920&height:1080"};
  EXPECT_NE(BuildPageEvent(&size, "u", PAGE_MSG_PIC_SIZE).find("\"width\":1920,\"height\":1080"), std::string::npos);
  EXPECT_EQ(BuildPageEvent("a;b;c;d", "u", PAGE_MSG_DEVICE_STATUS),
            "{\"type\":1,\"msg\":{\"uuid\":\"u\",\"MsgType\":101,\"ResID\":-1,\"info\":{\"strParam1\":\"a\","
            "\"strParam2\":\"b\",\"strParam3\":\"c;d\"}}}");
  EXPECT_NE(BuildPageEvent("only", "u", PAGE_MSG_ALARM).find("\"strParam1\":\"only\",\"strParam2\":\"\""),
            std::string::npos);
  EXPECT_EQ(BuildPageEvent(nullptr, "u", PAGE_MSG_KEEPALIVE_LOST), "{\"type\":1,\"msg\":{\"uuid\":\"u\",\"MsgType\":100}}");
  EXPECT_EQ(BuildPageEvent(nullptr, "u", PAGE_MSG_ERROR), "");  // a record is needed

  auto* bundle = static_cast<PageEventBundle*>(std::calloc(1, sizeof(PageEventBundle)));
  bundle->lResID = 3;
  bundle->pszXml = strdup("<a/>");
  bundle->ulXmlLen = 4;
  bundle->ulPicNum = 2;
  bundle->paszPath = static_cast<char(*)[kPageEventText]>(std::calloc(2, kPageEventText));
  std::strcpy(bundle->paszPath[0], "/p/1.jpg");
  std::strcpy(bundle->paszPath[1], "/p/2.jpg");
  EXPECT_NE(BuildPageEvent(bundle, "u", PAGE_MSG_BUNDLE_SAVED)
                .find("\"ResID\":3,\"info\":{\"strXml\":\"<a/>\",\"strPathInfo\":\"/p/1.jpg;/p/2.jpg\"}"),
            std::string::npos);  // the record is freed by the event (ASan checks)

  cJSON* json = cJSON_CreateObject();
  cJSON_AddNumberToObject(json, "x", 5);
  PageEventDraw changed{2, 4, 0, json};
  EXPECT_NE(BuildPageEvent(&changed, "u", PAGE_MSG_DRAW_CHANGED).find("\"lType\":2,\"lNum\":4,\"cJsonParam\":{\"x\":5}"),
            std::string::npos);
}
