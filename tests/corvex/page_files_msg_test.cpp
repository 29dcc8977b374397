// The page's file, transfer and recorder-channel commands through a page connection: each
// command's keys reach its operation in their places, and the channel's events reach the page
// as JSON.
#include <gtest/gtest.h>

#include "../peers/msg_recorder_peer.h"
#include "../test_ports.h"
#include "page_fixture.h"
#include "platform/dialogs.h"
#include "test_util.h"
#include "windows/msg_mutual.h"

using corvex_test::Data;

namespace {

class PageFilesMsg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvex_test::UseTempHome();
    InitLog();
  }
  void SetUp() override {
    m_pDlg = m_oPage.NewDlg(kUuid);
    plat::SetDialogBackend([this](const std::vector<std::string>&) { return plat::DlgAnswer{plat::DlgResult::kOk, m_strChosen}; });
  }
  void TearDown() override {
    m_oPage.Close();
    plat::SetDialogBackend(nullptr);
  }
  std::string Text(cJSON* reply, const char* key) {
    cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(reply, "data"), key);
    return cJSON_IsString(v) ? v->valuestring : "";
  }
  double Num(cJSON* reply, const char* key) {
    cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(reply, "data"), key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1;
  }

  const std::string kUuid = "00000000000000cc";
  corvex_test::PageEnd m_oPage;
  std::shared_ptr<CPlayerDlg> m_pDlg;
  corvex_test::TempDir m_oDir{"pagefiles"};
  std::string m_strChosen;
};

TEST_F(PageFilesMsg, FileCommands) {
  corvex_test::PageCommands page(m_oPage);
  const std::string base = m_oDir.Path() + "/notes";
  EXPECT_EQ(page.Code("Quenta_SaveLocalFile", Data("", {}, {{"strFilePath", base}, {"strFileType", "txt"}, {"strStringToFile", "hi"}})), 0);
  cJSON* r = page.Run("Quenta_GetLocalFile", Data("", {}, {{"strFilePath", base + ".txt"}}));
  EXPECT_EQ(Text(r, "strStringOut"), "\xEF\xBB\xBFhi@5");
  r = page.Run("Quenta_IsFileExist", Data("", {}, {{"strFileName", base + ".txt"}}));
  EXPECT_EQ(Num(r, "lFileExist"), 1);
  r = page.Run("Quenta_GetLocalFile", Data("", {}, {{"strFilePath", base}}));
  EXPECT_EQ(cJSON_GetObjectItem(r, "code")->valueint, 2);
  EXPECT_EQ(Text(r, "strStringOut"), "@0");

  m_strChosen = m_oDir / "list";
  r = page.Run("Quenta_OpenNewFile", Data(kUuid, {{"lFileTypeIn", 1}}, {{"strDefName", "list"}}));
  EXPECT_EQ(cJSON_GetObjectItem(r, "code")->valueint, 0);
  EXPECT_EQ(Num(r, "lFileTypeOut"), 1);
  EXPECT_EQ(page.Code("Quenta_WriteFile", Data(kUuid, {}, {{"strStringToFile", "a,b"}})), 0);
  EXPECT_EQ(page.Code("Quenta_CloseFile", Data(kUuid, {})), 0);
  EXPECT_EQ(page.Code("Quenta_CloseFile", Data(kUuid, {})), 523);
  EXPECT_EQ(corvex_test::ReadBytes(m_oDir / "list.csv"), "\xEF\xBB\xBF" "a,b");
  // The folder's files of a suffix: the count first, then the paths.
  cJSON* list = Data("", {{"num", 0}}, {{"path", m_oDir.Path()}});
  cJSON* suffixes = cJSON_AddArrayToObject(list, "suffixes");
  cJSON_AddItemToArray(suffixes, cJSON_CreateString(".csv"));
  r = page.Run("Quenta_GetFilePathList", list);
  ASSERT_TRUE(r);
  EXPECT_EQ(cJSON_GetObjectItem(r, "code")->valueint, 0);
  char* data = cJSON_PrintUnformatted(cJSON_GetObjectItem(r, "data"));
  EXPECT_EQ(std::string(data), R"({"num":1,"filelist":[")" + m_oDir / "list.csv" + R"("]})");
  cJSON_free(data);

  m_strChosen = m_oDir.Path();
  r = page.Run("Quenta_BrowseDir", Data(kUuid, {}));
  EXPECT_EQ(Text(r, "strCurPath"), m_oDir.Path() + "/");
  m_strChosen = m_oDir / "x.jpg";
  r = page.Run("Quenta_BrowseFile", Data(kUuid, {}, {{"strFileType", "*.jpg"}}));
  EXPECT_EQ(Text(r, "strCurPath"), m_oDir / "x.jpg");

  // The download's path is checked in its place among the keys.
  EXPECT_EQ(page.Code("Quenta_SetDownloadFile",
                      Data(kUuid, {{"lThrType", 0}, {"lFileType", 0}, {"lServerPort", 1}, {"lMuliteType", 0}},
                           {{"strIpAddr", "127.0.0.1"}, {"strUsername", ""}, {"strPassword", ""}, {"strFileURL", "/x"},
                            {"strFilePath", "/" + std::string(221, 'p')}})),
            686);
  EXPECT_EQ(page.Code("Quenta_SetUploadFile",
                      Data(kUuid, {{"lThrType", 5}, {"lMuliteType", 0}, {"lServerPort", 1}},
                           {{"strIpAddr", "127.0.0.1"}, {"strUsername", ""}, {"strPassword", ""}, {"strFileURL", "/x"},
                            {"strFilePath", "/x"}})),
            2);
}

TEST_F(PageFilesMsg, ChannelCommandsAndEvents) {
  MsgTimings t;
  t.ulPollMs = 20;
  SetMsgTimings(t);
  peers::MsgRecorderPeer recorder;
  corvex_test::PageCommands page(m_oPage);
  EXPECT_EQ(page.Code("Quenta_BeginGetVodStatus", Data(kUuid, {{"lStatus", 1}}, {{"strTaskNo", "3"}})), 1);
  EXPECT_EQ(page.Code("Quenta_SetNVRLoginId", Data(kUuid, {}, {{"strLoginID", "5"}})), 0);
  uint16_t local = zqtest::FreeLoopbackPort(SOCK_STREAM);
  ASSERT_EQ(page.Code("Quenta_OpenMsgMutual", Data(kUuid, {{"lLocalPort", local}, {"lRemotePort", recorder.Port()}},
                                                   {{"strUserName", "op"}, {"strLoginID", "4000000000"}})),
            0);
  ASSERT_TRUE(recorder.WaitPackets(3, 1));
  EXPECT_EQ(page.Code("Quenta_SetNVRLoginId", Data(kUuid, {}, {{"strLoginID", "77"}})), 0);
  EXPECT_EQ(page.Code("Quenta_BeginGetVodStatus", Data(kUuid, {{"lStatus", 1}}, {{"strTaskNo", "300"}})), 0);
  ASSERT_TRUE(recorder.WaitPackets(206, 1));
  auto pkts = recorder.Packets();
  auto le32 = [](const std::vector<uint8_t>& b, size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
  };
  EXPECT_EQ(le32(pkts[0].vecBytes, 60), 4000000000u);
  EXPECT_EQ(le32(pkts.back().vecBytes, 60), 77u);
  EXPECT_EQ(le32(pkts.back().vecBytes, 88), 300u);
  EXPECT_EQ(page.Code("Quenta_BeginGetVodStatus", Data(kUuid, {{"lStatus", 0}}, {{"strTaskNo", "300"}})), 0);
  // A recorder message becomes the page's event 101, its text split in three.
  std::vector<uint8_t> body(24, 0);
  peers::MsgRecorderPeer::Put32(body, 52, 1, true);
  peers::MsgRecorderPeer::Put32(body, 56, 2, true);
  ASSERT_TRUE(recorder.Push(peers::MsgRecorderPeer::Message(5, true, body)));
  EXPECT_NE(m_oPage.WaitFor({"\"MsgType\":101", "\"strParam1\":\"0000000000000000\"", "\"strParam2\":\"1,2\""}), "");
  EXPECT_EQ(page.Code("Quenta_BeginRtpGetVodStatus", Data(kUuid, {{"ulResourceIdNum", 2}}, {{"strResourceId", "[0]"}, {"strTaskNo", "1"}})), 2);
  EXPECT_EQ(page.Code("Quenta_EndRtpGetVodStatus", Data(kUuid, {}, {{"strTaskNo", "1"}})), 2);
  EXPECT_EQ(page.Code("Quenta_CloseMsgMutual", Data(kUuid, {})), 0);
  EXPECT_EQ(page.Code("Quenta_BeginGetVodStatus", Data(kUuid, {{"lStatus", 1}}, {{"strTaskNo", "3"}})), 1);
  SetMsgTimings(MsgTimings{});
}

}  // namespace
