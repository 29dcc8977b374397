// The recorder message channel: translation of each message in both byte orders, framing of the
// byte stream, and a window's channel with the scripted recorder (what the recorder gets, what
// the page gets), the play-status reports of the program itself.
#include "windows/msg_mutual.h"

#include <gtest/gtest.h>

#include <cstring>

#include "corvex_fixture.h"
#include "../peers/msg_recorder_peer.h"
#include "../test_ports.h"
#include "windows/player_dlg.h"

using corvex_test::Eventually;
using peers::MsgRecorderPeer;

namespace {

const std::vector<uint8_t> kId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const std::string kIdHex = "0123456789abcdef";

// A body of n bytes (message offsets 36 .. 36 + n) with the id at the offset, when it fits.
std::vector<uint8_t> Body(size_t n, size_t ulIdAt = 40) {
  std::vector<uint8_t> b(n, 0);
  if (ulIdAt && n >= ulIdAt - 36 + 8) std::memcpy(&b[ulIdAt - 36], kId.data(), 8);
  return b;
}

std::vector<uint8_t> DevStatus(bool big, uint32_t a, uint32_t b) {
  auto body = Body(24);
  MsgRecorderPeer::Put32(body, 52, a, big);
  MsgRecorderPeer::Put32(body, 56, b, big);
  return MsgRecorderPeer::Message(5, big, body);
}
std::vector<uint8_t> Alarm(bool big, uint16_t type) {
  auto body = Body(28);
  MsgRecorderPeer::Put16(body, 52, type, big);
  return MsgRecorderPeer::Message(7, big, body);
}
std::vector<uint8_t> Exception(bool big, uint16_t cmd) {
  auto body = Body(32, 48);
  MsgRecorderPeer::Put32(body, 40, 5, big);
  MsgRecorderPeer::Put32(body, 60, 6, big);
  return MsgRecorderPeer::Message(cmd, big, body);
}
std::vector<uint8_t> Encode(bool big) {
  auto body = Body(20);
  body[48 - 36] = 1, body[49 - 36] = 2, body[50 - 36] = 3;
  return MsgRecorderPeer::Message(109, big, body);
}
std::vector<uint8_t> PlayStatus(bool big, uint32_t task, uint32_t num, uint32_t code) {
  auto body = Body(20, 0);
  MsgRecorderPeer::Put32(body, 40, task, big);
  MsgRecorderPeer::Put32(body, 48, num, big);
  MsgRecorderPeer::Put32(body, 52, code, big);
  return MsgRecorderPeer::Message(206, big, body);
}

TEST(MsgTranslate, EachMessageInBothByteOrders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> msg;
    int32_t rc, event;
    std::string text;
    bool reply;
  };
  std::vector<Case> cases;
  for (bool big : {false, true}) {
    std::vector<Case> c = {
        {"device status", DevStatus(big, 7, 4000000000u), 0, 101, kIdHex + ";7,4000000000", false},
        {"motion alarm 1", Alarm(big, 1), 0, 108, kIdHex + ";1", false},
        {"motion alarm 1001", Alarm(big, 1001), 0, 108, kIdHex + ";1001", false},
        {"motion alarm 2 is silent", Alarm(big, 2), 2, 108, "", false},
        {"exception 106", Exception(big, 106), 0, 102, "5;" + kIdHex + ";6", false},
        {"exception 207", Exception(big, 207), 0, 103, "5;" + kIdHex + ";6", false},
        {"encoding changed", Encode(big), 0, 107, kIdHex + ";1;2,3", false},
        {"play status", PlayStatus(big, 11, 22, 33), 0, 105, "11;22;33", false},
        {"play status 3029 skipped", PlayStatus(big, 11, 22, 3029), 2, 105, "", false},
        {"play status number 0 skipped", PlayStatus(big, 11, 0, 33), 2, 105, "", false},
        {"keep-alive answer", MsgRecorderPeer::Message(2, big, {}, 2), 0, 100, "", true},
        {"keep-alive not an answer", MsgRecorderPeer::Message(2, big, {}, 0), 0, 100, "", false},
        {"book notify answer", MsgRecorderPeer::Message(3, big, {}), 0, 104, "", false},
        {"device status too short", MsgRecorderPeer::Message(5, big, Body(8)), 1, 101, "", false},
        {"unknown command", MsgRecorderPeer::Message(999, big, Body(30)), 1, 0, "", false},
        {"status set", MsgRecorderPeer::Message(3, big, {}, 0, 9), 0, 104, "", false},
    };
    cases.insert(cases.end(), c.begin(), c.end());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(c.msg[32] ? " big-endian" : " little-endian"));
    int32_t event = -1;
    std::string text = "x";
    bool reply = false;
    EXPECT_EQ(CPlayerDlg::TranslateMsg(c.msg.data(), c.msg.size(), event, text, reply), c.rc);
    EXPECT_EQ(event, c.event);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(reply, c.reply);
  }
}

TEST(MsgTranslate, FramingByBodyLength) {
  auto a = DevStatus(false, 1, 2), b = Alarm(true, 1), c = PlayStatus(false, 1, 2, 3);
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  std::vector<uint8_t> badMagic = a;
  badMagic[0] = 0;
  std::vector<uint8_t> absurd = MsgRecorderPeer::Message(5, false, {});
  absurd[28] = 0xff, absurd[29] = 0xff, absurd[30] = 0xff, absurd[31] = 0x7f;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t messages;  // cut off
    size_t left;      // bytes kept for the next read
    bool ok;
  } cases[] = {
      {"three packed", cat({a, b, c}), 3, 0, true},
      {"one and a part", cat({a, std::vector<uint8_t>(b.begin(), b.begin() + 40)}), 1, 40, true},
      {"a header cut", std::vector<uint8_t>(a.begin(), a.begin() + 20), 0, 20, true},
      {"bad magic drops the buffer", cat({badMagic, b}), 0, 0, false},
      {"absurd body length drops the buffer", cat({absurd, a}), 0, 0, false},
      {"a good message before bad bytes", cat({a, badMagic}), 1, 0, false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    std::vector<uint8_t> buf = cs.bytes;
    size_t n = 0;
    EXPECT_EQ(CutMessages(buf, [&](const uint8_t*, size_t) { ++n; }), cs.ok);
    EXPECT_EQ(n, cs.messages);
    EXPECT_EQ(buf.size(), cs.left);
  }
}

TEST(ProcessReport, FirstMovedPortDecides) {
  using T = std::vector<PLAYER_PLAY_TIME_S>;
  struct Case {
    const char* name;
    T old, now;
    std::string text;
  } cases[] = {
      {"nothing moved", {{1, 50}, {2, 60}}, {{1, 50}, {2, 60}}, ""},
      {"the second moved", {{1, 50}, {2, 60}}, {{1, 50}, {2, 61}}, "9;61;52"},
      {"the first of two moved", {{1, 50}, {2, 60}}, {{1, 70}, {2, 80}}, "9;70;52"},
      {"NTP made Unix", {{1, 0}}, {{1, 3900000000u}}, "9;1691011200;52"},
      {"just under the NTP limit", {{1, 0}}, {{1, 2500000000u}}, ""},  // negative as signed
      {"back to 0", {{1, 5}}, {{1, 0}}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    T old = c.old;
    EXPECT_EQ(CProcessReport::ReportText(9, old, c.now), c.text);
    EXPECT_EQ(old[0].ulPlayTime, c.now[0].ulPlayTime);  // old times take the new ones
  }
}

// ---------------------------------------------------------------- a window's channel

class MsgChannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvex_test::UseTempHome();
    InitLog();
    SetMsgTimings(Timings());
  }
  // Silence starts a reconnect well before four keep-alive periods end the channel, and after
  // a keep-alive answer that comes late on a busy machine.
  static MsgTimings Timings() {
    MsgTimings t;
    t.ulKeepLiveMs = 400;
    t.ulSilenceMs = 900;
    t.ulTaskMs = 40;
    t.ulRetryWaitMs = 50;
    t.ulPollMs = 20;
    return t;
  }
  void SetUp() override {
    SetMsgTimings(Timings());
    m_pDlg = corvex_test::NewDlg(m_oSink, "00000000000000aa");
  }
  void TearDown() override { m_pDlg->Destroy(); }

  int32_t Open(const std::string& strUser = "admin", uint32_t ulLoginId = 0x01020304) {
    m_usLocal = zqtest::FreeLoopbackPort(SOCK_STREAM);
    return m_pDlg->OpenMsgMutual(strUser, ulLoginId, m_usLocal, m_oPeer.Port());
  }
  // The texts of the events of a type, in order.
  std::vector<std::string> Texts(int32_t lType) {
    std::vector<std::string> v;
    for (const auto& e : m_oSink.Events())
      if (e.lType == lType) v.push_back(e.strText);
    return v;
  }
  size_t Count(int32_t lType) { return Texts(lType).size(); }

  MsgRecorderPeer m_oPeer;
  corvex_test::TestSink m_oSink;
  std::shared_ptr<CPlayerDlg> m_pDlg;
  uint16_t m_usLocal = 0;
};

TEST_F(MsgChannel, RecorderAndPageSeeTheTable) {
  MsgTimings t = Timings();
  t.ulSilenceMs = 60000;  // no reconnect in the middle of the table
  SetMsgTimings(t);
  ASSERT_EQ(Open(), 0);
  ASSERT_TRUE(m_oPeer.WaitPackets(3, 1));
  auto pkts = m_oPeer.Packets();
  ASSERT_GE(pkts.size(), 2u);
  // Sequence 0 first: the keep-alive, then the book notify, each 84 bytes with the user element.
  EXPECT_EQ(pkts[0].usCmd, 2);
  EXPECT_EQ(pkts[0].ulSeq, 0u);
  EXPECT_EQ(pkts[1].usCmd, 3);
  EXPECT_EQ(pkts[1].ulSeq, 1u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& b = pkts[i].vecBytes;
    ASSERT_EQ(b.size(), 84u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[40])), "admin");
    EXPECT_EQ(b[60] | b[61] << 8 | b[62] << 16 | b[63] << 24, 0x01020304);
    EXPECT_EQ(b[64], 2);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 68, b.begin() + 72), (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[28], 48);
  }

  // Each message, split at every offset, still gives its event.
  struct Row {
    std::vector<uint8_t> msg;
    int32_t event;
    std::string text;
  };
  std::vector<Row> rows;
  for (bool big : {false, true}) {
    rows.push_back({DevStatus(big, 7, 8), 101, kIdHex + ";7,8"});
    rows.push_back({Alarm(big, 1), 108, kIdHex + ";1"});
    rows.push_back({Exception(big, 106), 102, "5;" + kIdHex + ";6"});
    rows.push_back({Exception(big, 207), 103, "5;" + kIdHex + ";6"});
    rows.push_back({Encode(big), 107, kIdHex + ";1;2,3"});
    rows.push_back({PlayStatus(big, 4, 5, 6), 105, "4;5;6"});
  }
  for (const auto& r : rows) {
    for (size_t cut = 1; cut < r.msg.size(); ++cut) {
      SCOPED_TRACE("event " + std::to_string(r.event) + " cut at " + std::to_string(cut));
      m_oSink.Clear();
      ASSERT_TRUE(m_oPeer.Push(std::vector<uint8_t>(r.msg.begin(), r.msg.begin() + ptrdiff_t(cut))));
      ASSERT_TRUE(m_oPeer.Push(std::vector<uint8_t>(r.msg.begin() + ptrdiff_t(cut), r.msg.end())));
      ASSERT_TRUE(m_oSink.WaitFor(r.event));
      EXPECT_EQ(Texts(r.event), std::vector<std::string>{r.text});
    }
  }

  // Writes of several messages: (bytes sent, events expected in order).
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  std::vector<uint8_t> bad = DevStatus(false, 0, 0);
  bad[1] = 0;
  struct Write {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<int32_t, std::string>> events;
  } writes[] = {
      {"three packed", cat({DevStatus(false, 1, 2), Encode(true), PlayStatus(false, 1, 2, 3)}),
       {{101, kIdHex + ";1,2"}, {107, kIdHex + ";1;2,3"}, {105, "1;2;3"}}},
      {"3029 skipped, the next read", cat({PlayStatus(true, 1, 2, 3029), DevStatus(true, 3, 4)}), {{101, kIdHex + ";3,4"}}},
      {"alarm type 2 silent", cat({Alarm(false, 2), Alarm(false, 1001)}), {{108, kIdHex + ";1001"}}},
      {"a short message skipped alone", cat({MsgRecorderPeer::Message(5, false, Body(8)), Encode(false)}),
       {{107, kIdHex + ";1;2,3"}}},
      {"bad magic drops the rest of the read", cat({bad, DevStatus(false, 5, 5)}), {}},
      {"later reads are read", DevStatus(false, 6, 6), {{101, kIdHex + ";6,6"}}},
      {"book notify answer, keep-alive answer", cat({MsgRecorderPeer::Message(3, false, {}), MsgRecorderPeer::Message(2, false, {}, 2), DevStatus(false, 9, 9)}),
       {{104, ""}, {101, kIdHex + ";9,9"}}},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    m_oSink.Clear();
    ASSERT_TRUE(m_oPeer.Push(w.bytes));
    // A marker behind every write shows that all of it was read. Behind bad bytes it may come
    // in the same read and go with them, so it is sent until one arrives.
    ASSERT_TRUE(Eventually([&] {
      m_oPeer.Push(Exception(false, 207));
      return m_oSink.WaitFor(103, {}, "", 50);
    }));
    std::vector<std::pair<int32_t, std::string>> got;
    for (const auto& e : m_oSink.Events())
      if (e.lType != 103 && e.lType != 100) got.push_back({e.lType, e.strText});
    EXPECT_EQ(got, w.events);
  }

  // Task packets every period while the task runs, none after it ends.
  ASSERT_EQ(m_pDlg->BeginGetVodStatus(77, 1), 0);
  EXPECT_EQ(m_pDlg->BeginGetVodStatus(77, 1), 2);
  ASSERT_TRUE(m_oPeer.WaitPackets(206, 4));
  ASSERT_EQ(m_pDlg->BeginGetVodStatus(77, 0), 0);
  EXPECT_EQ(m_pDlg->BeginGetVodStatus(77, 0), 2);
  size_t ulTasks = 0;
  for (const auto& p : m_oPeer.Packets()) {
    if (p.usCmd != 206) continue;
    ++ulTasks;
    ASSERT_EQ(p.vecBytes.size(), 92u);
    EXPECT_EQ(p.vecBytes[88], 77);
    EXPECT_EQ(p.vecBytes[28], 56);
  }
  size_t ulKeep = 0;
  for (const auto& p : m_oPeer.Packets()) ulKeep += p.usCmd == 2;
  ASSERT_TRUE(m_oPeer.WaitPackets(2, ulKeep + 2));
  size_t ulAfter = 0;
  for (const auto& p : m_oPeer.Packets()) ulAfter += p.usCmd == 206;
  EXPECT_EQ(ulAfter, ulTasks);
  // Every packet took the next sequence number.
  auto all = m_oPeer.Packets();
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].ulSeq, i);
  EXPECT_EQ(Count(100), 0u);
}

TEST_F(MsgChannel, SilenceReconnectsWithABookNotify) {
  ASSERT_EQ(Open(), 0);
  ASSERT_TRUE(m_oPeer.WaitPackets(3, 1));
  m_oPeer.SetAnswering(false);
  ASSERT_TRUE(m_oPeer.WaitConnections(2));
  ASSERT_TRUE(m_oPeer.WaitPackets(3, 2));
  auto pkts = m_oPeer.Packets();
  bool bNotify = false;
  for (const auto& p : pkts) bNotify = bNotify || (p.ulConnection == 2 && p.usCmd == 3);
  EXPECT_TRUE(bNotify);
  // The page's port was bound again for the new connection.
  ASSERT_TRUE(m_oPeer.Push(DevStatus(false, 1, 1)));
  EXPECT_TRUE(m_oSink.WaitFor(101));
  EXPECT_EQ(Count(100), 0u);
}

TEST_F(MsgChannel, FourMissedKeepAlivesEndTheChannel) {
  ASSERT_EQ(Open(), 0);
  ASSERT_TRUE(m_oPeer.WaitPackets(3, 1));
  m_oPeer.SetAnswering(false);
  m_oPeer.RefuseReconnects();
  ASSERT_TRUE(m_oSink.WaitFor(100, {}, "", 10000));
  EXPECT_EQ(Count(100), 1u);
  m_pDlg->CloseMsgMutual();
  EXPECT_EQ(m_pDlg->BeginGetVodStatus(1, 1), 1);  // no channel any more
  EXPECT_EQ(Open(), 0);                           // a new one may open
}

TEST_F(MsgChannel, UserNameBoundsAndBytes) {
  // 18 bytes of UTF-8 are accepted and reach the recorder the same in all three packets.
  const std::string strName = "Zo\xc3\xab-\xe7\xae\xa1\xe7\x90\x86-abcdef";
  ASSERT_EQ(strName.size(), 18u);
  ASSERT_EQ(Open(strName), 0);
  ASSERT_TRUE(m_oPeer.WaitPackets(3, 1));
  ASSERT_EQ(m_pDlg->BeginGetVodStatus(5, 1), 0);
  ASSERT_TRUE(m_oPeer.WaitPackets(206, 1));
  for (const auto& p : m_oPeer.Packets()) {
    SCOPED_TRACE(p.usCmd);
    std::string field(reinterpret_cast<const char*>(&p.vecBytes[40]), 20);
    EXPECT_EQ(field, strName + std::string(2, '\0'));
  }
  EXPECT_EQ(m_pDlg->OpenMsgMutual("x", 1, 0, 0), 3);  // one channel per window
}

TEST_F(MsgChannel, NineteenByteNameIsRefusedBeforeTheFirstKeepAlive) {
  ASSERT_EQ(Open(std::string(19, 'u')), 0);
  ASSERT_TRUE(m_oSink.WaitFor(100));
  EXPECT_EQ(m_oPeer.Packets().size(), 0u);
}

TEST_F(MsgChannel, CommandsWithoutAChannelOrReport) {
  EXPECT_EQ(m_pDlg->BeginGetVodStatus(1, 1), 1);
  EXPECT_FALSE(m_pDlg->SetMsgLoginId(4));
  EXPECT_EQ(m_pDlg->OpenMsgMutual("u", 1, 70000, 1), 2);
  auto noServer = corvex_test::NewDlg(m_oSink, "00000000000000ab");
  noServer->PellanInit("");
  EXPECT_EQ(noServer->OpenMsgMutual("u", 1, 0, 1), 2);
  EXPECT_EQ(m_pDlg->EndRtpGetVodStatus(1), 1);
  // Resource-id lists the report refuses: not an array, a count beyond it, a non-number, an
  // id without a port.
  for (auto c : {std::make_pair("{}", 0u), std::make_pair("[1,2]", 3u), std::make_pair("[\"1\"]", 1u),
                 std::make_pair("[1.5]", 1u), std::make_pair("[3]", 1u)}) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(m_pDlg->BeginRtpGetVodStatus(c.first, c.second, 1), 2);
  }
  EXPECT_EQ(m_pDlg->EndRtpGetVodStatus(1), 2);
  // An empty list runs; its task is then in use until ended.
  EXPECT_EQ(m_pDlg->BeginRtpGetVodStatus("[]", 0, 1), 0);
  EXPECT_EQ(m_pDlg->BeginRtpGetVodStatus("[]", 0, 1), 2);
  EXPECT_EQ(m_pDlg->EndRtpGetVodStatus(1), 0);
}

TEST_F(MsgChannel, CloseWhileTheRecorderIsAwayIsPrompt) {
  // Nothing listens: the thread is in its connect tries and waits; a close ends them at once.
  MsgTimings slow = Timings();
  slow.ulRetryWaitMs = 600000;
  slow.ulSilenceMs = 1;
  SetMsgTimings(slow);
  ASSERT_EQ(Open(), 0);
  ASSERT_TRUE(m_oPeer.WaitPackets(3, 1));
  m_oPeer.RefuseReconnects();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return m_oPeer.Connections() == 1; }));
  m_pDlg->CloseMsgMutual();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
