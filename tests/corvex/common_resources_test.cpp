#include "base/common_resources.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/xml_doc.h"
#include "../peers/bundle_pusher.h"
#include "../zqplayer/fill.h"
#include "test_util.h"

using corvex_test::ReadBytes;
using corvex_test::RunCommand;
using corvex_test::TempDir;
using corvex_test::WriteBytes;

namespace {

// Set while the globals are initialised, so the temporary home is in place before a test body
// runs. Log lines and default-constructed CommonResources objects use this home; ConfigTest keeps
// its configuration in a separate folder.
const std::string kHome = corvex_test::UseTempHome();

// What a first start writes, HOME standing for the home folder: every key with its default,
// one a line, in byte order, numbers first.
const char kFirstStartFile[] = R"(<CONFIG_ROOT>
<audiocodetype>0</audiocodetype>
<cacheFrameNum>6</cacheFrameNum>
<displayTime>0</displayTime>
<displaybodypic>1</displaybodypic>
<displayproperty>0</displayproperty>
<displaytempeinfo>1</displaytempeinfo>
<fluency>1</fluency>
<intelligentmark>0</intelligentmark>
<osdinfosize>125</osdinfosize>
<posfontcolor>0</posfontcolor>
<posfontsize>0</posfontsize>
<poskeepaliveTime>0</poskeepaliveTime>
<posposition>0</posposition>
<posselfadaption>0</posselfadaption>
<protype>1</protype>
<rcdtotalcap>10</rcdtotalcap>
<recordoverwrite>0</recordoverwrite>
<recordsecttype>1</recordsecttype>
<recordsectvalue>30</recordsectvalue>
<recordsize>1024</recordsize>
<rendermode>0</rendermode>
<rendscale>1</rendscale>
<smarttag>1</smarttag>
<snapmode>1</snapmode>
<streamtype>2</streamtype>
<targetnonveh>1</targetnonveh>
<targetperson>1</targetperson>
<targetveh>1</targetveh>
<tcpouttime>4</tcpouttime>
<tempedetect>1</tempedetect>
<tempeinfoplace>0</tempeinfoplace>
<templateimport>0</templateimport>
<templatename>0</templatename>
<thermaldetect>1</thermaldetect>
<transprotol>1</transprotol>
<transstrategy>0</transstrategy>
<untriggeredtarget>0</untriggeredtarget>
<videoformat>1</videoformat>
<defaultpath>HOME/Corvex_NVR/</defaultpath>
<localjpgpath>HOME/Corvex_NVR/LightJPEG/</localjpgpath>
<templatepath>D:\ImageTest</templatepath>
</CONFIG_ROOT>
)";

// GoogleTest builds a new fixture for each test, so no test sees another's configuration file or
// in-memory values. Only the log carries over.
class ConfigTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLog(); }
  // The same folder is passed for both constructor arguments, so the configuration tree and the
  // version file that the tests expect both lie under m_oHome.
  ConfigTest() : m_oHome("cfg"), m_oRes(m_oHome.Path(), m_oHome.Path()) {}

  std::string CfgPath() const { return m_oHome / "Corvex_NVR/config/CorvexCfg.xml"; }
  // A configuration file holding the given elements.
  void WriteConfig(const std::string& strBody) {
    // A hand-written file may come before the first GetConfig, when the folder does not exist yet.
    // WriteBytes is then given a path whose parent is there.
    std::filesystem::create_directories(m_oHome / "Corvex_NVR/config");
    WriteBytes(CfgPath(), "<CONFIG_ROOT>" + strBody + "</CONFIG_ROOT>");
  }
  // Reads from kHome, not m_oHome: the log is shared by the whole process and may hold lines from
  // earlier tests. A search through it should therefore use text particular to the case, such as
  // an odd key name.
  std::string Log() const { return ReadBytes(kHome + "/Corvex_NVR/log/Corvex.log"); }

  // Must stay declared before m_oRes. Members are initialised in declaration order and m_oRes is
  // built from this folder's path; destruction runs the other way, so the folder outlives the
  // object using it.
  TempDir m_oHome;
  CommonResources m_oRes;
};

TEST_F(ConfigTest, FirstStartWritesEveryKeyWithItsDefault) {
  m_oRes.GetConfig();
  ASSERT_TRUE(std::filesystem::exists(CfgPath()));
  // xmllint exits with 0 only for well-formed XML, which gives a check independent of CXmlDoc. The
  // tool has to be installed where the tests run.
  EXPECT_EQ(RunCommand("xmllint --noout '" + CfgPath() + "'"), 0);
  std::string strFile = ReadBytes(CfgPath());
  // Keys stand in byte order, numbers first, one per line.
  EXPECT_EQ(
      strFile.rfind("<CONFIG_ROOT>\r\n<audiocodetype>0</audiocodetype>\r\n<cacheFrameNum>6<", 0),
      0u);
  // Byte order puts capitals before small letters: the T (0x54) of displayTime sorts ahead of the
  // b (0x62) of displaybodypic. A sort that ignored case would swap the two.
  EXPECT_NE(
      strFile.find("\r\n<displayTime>0</displayTime>\r\n<displaybodypic>1</displaybodypic>\r\n"),
      std::string::npos);
  // The text keys form a second sorted group after the numbers, which is why defaultpath follows
  // videoformat.
  EXPECT_NE(strFile.find("<videoformat>1</videoformat>\r\n<defaultpath>" + m_oHome.Path() +
                         "/Corvex_NVR/</defaultpath>\r\n<localjpgpath>"),
            std::string::npos);
  EXPECT_NE(strFile.find("<templatepath>D:\\ImageTest</templatepath>\r\n</CONFIG_ROOT>\r\n"),
            std::string::npos);

  // Walks the saved file with the project's own parser: find the root, step into it, then let the
  // empty name match each next element until none is left. The total of 41 is 38 numeric keys plus
  // 3 text keys, so a new key changes this number, the expected file text and the JSON count
  // further down.
  CXmlDoc oDoc;
  ASSERT_TRUE(oDoc.Load(CfgPath()));
  ASSERT_TRUE(oDoc.FindElement("CONFIG_ROOT") && oDoc.EnterElement());
  int lKeys = 0;
  while (oDoc.FindElement("")) lKeys++;
  EXPECT_EQ(lKeys, 41);
  // In the file, HOME is the home folder and lines end in CRLF.
  const std::string strWant = Fill(kFirstStartFile, {{"HOME", m_oHome.Path()}, {"\n", "\r\n"}});
  // Comparing the complete text also catches stray keys, spacing and line ends that the partial
  // searches above would let through.
  EXPECT_EQ(strFile, strWant);
  // What the resources give back is what the file holds.
  const std::regex oKey("<(\\w+)>([^<]*)</\\1>");
  // The back-reference makes the end tag carry the same name as the start tag. The root is passed
  // over because [^<]* stops at its first child, where its own end tag does not follow.
  for (std::sregex_iterator it(strWant.begin(), strWant.end(), oKey), end; it != end; ++it) {
    const std::string strKey = (*it)[1], strValue = (*it)[2];
    // The first character picks the getter: the text defaults are paths starting with a slash or a
    // drive letter, so a leading digit means a numeric key. A text default starting with a digit
    // would be sent to the wrong getter. The cast is needed because isdigit is undefined for
    // negative char values.
    if (std::isdigit(static_cast<unsigned char>(strValue[0])))
      EXPECT_EQ(m_oRes.GetValueLongCfg(strKey), std::stoi(strValue)) << strKey;
    else
      EXPECT_EQ(m_oRes.GetValueStringCfg(strKey), strValue) << strKey;
  }
}

TEST_F(ConfigTest, HandEditedFileInAnyKeyOrderIsReadAsItStands) {
  m_oRes.GetConfig();
  // Reverse the saved lines and change some values: every key is still found.
  std::string strFile = ReadBytes(CfgPath());
  std::vector<std::string> vecLines;
  // Starts after the root's start tag and cuts the rest at each CRLF. This relies on the file
  // ending in CRLF: without it ulEnd would be npos, and npos + 2 wraps to 1, so the loop would
  // start over.
  for (size_t ulPos = strFile.find("\r\n") + 2; ulPos < strFile.size();) {
    size_t ulEnd = strFile.find("\r\n", ulPos);
    vecLines.push_back(strFile.substr(ulPos, ulEnd - ulPos));
    ulPos = ulEnd + 2;
  }
  vecLines.pop_back();  // the end tag of the root
  std::string strBody = "\n  <!-- edited by hand -->\n";
  for (auto it = vecLines.rbegin(); it != vecLines.rend(); ++it) {
    std::string strLine = *it;
    if (strLine == "<fluency>1</fluency>") strLine = "<fluency>3</fluency>";
    // Blanks around the number must not matter: " 9 " is expected to read as 9.
    if (strLine == "<tcpouttime>4</tcpouttime>") strLine = "<tcpouttime> 9 </tcpouttime>";
    // Matched by its start tag alone because the value holds the temporary folder, which is not a
    // fixed text. The new value carries an escaped ampersand, so the getter must return a plain &
    // in its place.
    if (strLine.rfind("<defaultpath>", 0) == 0)
      strLine = "<defaultpath>/data/pics/&amp;x/</defaultpath>";
    strBody += "  " + strLine + "\n";
  }
  WriteConfig(strBody);
  std::string strEdited = ReadBytes(CfgPath());
  // A second object is used because m_oRes already holds the defaults from its own GetConfig;
  // values found here must have come from the edited file.
  CommonResources oFresh(m_oHome.Path(), m_oHome.Path());
  oFresh.GetConfig();
  EXPECT_EQ(oFresh.GetValueLongCfg("fluency"), 3);
  EXPECT_EQ(oFresh.GetValueLongCfg("tcpouttime"), 9);
  EXPECT_EQ(oFresh.GetValueLongCfg("audiocodetype"), 0);
  EXPECT_EQ(oFresh.GetValueLongCfg("osdinfosize"), 125);
  EXPECT_EQ(oFresh.GetValueStringCfg("defaultpath"), "/data/pics/&x/");
  // A rewrite would lose the hand-written comment, the indentation and the reversed order, so
  // equal bytes show that nothing was saved.
  EXPECT_EQ(ReadBytes(CfgPath()), strEdited);  // complete: not rewritten
}

// Only three keys are given, so the other 38 have to be filled in. The given values must survive
// both in memory and in the rewritten file.
TEST_F(ConfigTest, MissingKeysTakeDefaultsAndTheFileIsRewrittenWhole) {
  WriteConfig("<fluency>3</fluency><recordsize>2048</recordsize><defaultpath>/x/</defaultpath>");
  m_oRes.GetConfig();
  EXPECT_EQ(m_oRes.GetValueLongCfg("tcpouttime"), 4);
  EXPECT_EQ(m_oRes.GetValueLongCfg("fluency"), 3);
  EXPECT_EQ(m_oRes.GetValueLongCfg("recordsize"), 2048);
  EXPECT_EQ(m_oRes.GetValueStringCfg("defaultpath"), "/x/");
  std::string strFile = ReadBytes(CfgPath());
  EXPECT_NE(strFile.find("<tcpouttime>4</tcpouttime>"), std::string::npos);
  EXPECT_NE(strFile.find("<fluency>3</fluency>"), std::string::npos);
  EXPECT_NE(strFile.find("<defaultpath>/x/</defaultpath>"), std::string::npos);
  EXPECT_EQ(RunCommand("xmllint --noout '" + CfgPath() + "'"), 0);
}

TEST_F(ConfigTest, UnreadableFilesAreReplacedWithDefaults) {
  // Three kinds of damage: a root that is never closed, a well-formed file with another root, and
  // text that is not XML. The first one holds fluency 3, yet the default 1 is expected, so nothing
  // is salvaged from a file that fails to parse.
  for (const char* pszBroken : {"<CONFIG_ROOT><fluency>3</fluency>", "<OTHER_ROOT/>", "garbage"}) {
    std::filesystem::create_directories(m_oHome / "Corvex_NVR/config");
    WriteBytes(CfgPath(), pszBroken);
    m_oRes.GetConfig();
    EXPECT_EQ(m_oRes.GetValueLongCfg("fluency"), 1) << pszBroken;
    EXPECT_EQ(RunCommand("xmllint --noout '" + CfgPath() + "'"), 0) << pszBroken;
  }
  // A UTF-16 file with its mark is read like any other.
  m_oRes.GetConfig();
  std::string strUtf8 = ReadBytes(CfgPath());
  size_t ulAt = strUtf8.find("<fluency>1<");
  // The 11 characters replaced are the start tag (9), the digit and the following bracket; the new
  // text has the same length, and 7 differs from the default 1.
  strUtf8.replace(ulAt, 11, "<fluency>7<");
  WriteBytes(m_oHome / "utf8.xml", strUtf8);
  // The octal escapes are the bytes FF FE, the little-endian byte order mark. They are written
  // first because iconv adds no mark when UTF-16LE is named outright, and the converted text is
  // then appended.
  ASSERT_EQ(RunCommand("printf '\\377\\376' > '" + CfgPath() + "' && iconv -f UTF-8 -t UTF-16LE '" +
                       m_oHome / "utf8.xml" + "' >> '" + CfgPath() + "'"),
            0);
  m_oRes.GetConfig();
  EXPECT_EQ(m_oRes.GetValueLongCfg("fluency"), 7);
}

TEST_F(ConfigTest, AFailedSaveLeavesTheOldFileWhole) {
  m_oRes.GetConfig();
  std::string strBefore = ReadBytes(CfgPath());
  // The temporary file cannot be made, so nothing replaces the file.
  std::filesystem::create_directories(CfgPath() + ".tmp");
  cJSON* pJson = cJSON_Parse("{\"fluency\": 5}");
  m_oRes.JsonToConfig(pJson);
  cJSON_Delete(pJson);
  // File and memory part here: the disk keeps the old bytes while the getter already returns 5.
  // The new value reaches the file only with the next save that succeeds.
  EXPECT_EQ(ReadBytes(CfgPath()), strBefore);
  EXPECT_EQ(m_oRes.GetValueLongCfg("fluency"), 5);
  EXPECT_EQ(m_oRes.InitialCfg(1), 1);
  EXPECT_NE(Log().find("[CommonResources::InitialCfg-"), std::string::npos);
  EXPECT_NE(Log().find("InitialCfg Is Failed. \n"), std::string::npos);
  std::filesystem::remove(CfgPath() + ".tmp");
  // With the blocking folder gone, the same call returns 0 and writes the value still held in
  // memory. The temporary file must not be left behind afterwards.
  EXPECT_EQ(m_oRes.InitialCfg(1), 0);
  EXPECT_NE(ReadBytes(CfgPath()).find("<fluency>5</fluency>"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(CfgPath() + ".tmp"));
}

TEST_F(ConfigTest, JsonReplacesKeysOfTheRightTypeAndSaves) {
  m_oRes.GetConfig();
  cJSON* pJson = cJSON_Parse(
      "{\"fluency\": 5, \"tcpouttime\": \"7\", \"defaultpath\": \"/pics/\", \"templatepath\": 3,"
      " \"unknownkey\": 1}");
  // Entries are taken one by one. The string "7" for a numeric key and the number 3 for a text key
  // leave the old values in place, the unknown key is dropped, and the call still returns 0.
  EXPECT_EQ(m_oRes.JsonToConfig(pJson), 0);
  // The caller still owns the JSON tree after JsonToConfig and has to delete it.
  cJSON_Delete(pJson);
  EXPECT_EQ(m_oRes.GetValueLongCfg("fluency"), 5);
  EXPECT_EQ(m_oRes.GetValueLongCfg("tcpouttime"), 4);
  EXPECT_EQ(m_oRes.GetValueStringCfg("defaultpath"), "/pics/");
  EXPECT_EQ(m_oRes.GetValueStringCfg("templatepath"), "D:\\ImageTest");
  EXPECT_NE(ReadBytes(CfgPath()).find("<fluency>5</fluency>"), std::string::npos);

  cJSON* pOut = cJSON_CreateObject();
  EXPECT_EQ(m_oRes.ConfigToJson(pOut), 0);
  EXPECT_EQ(cJSON_GetArraySize(pOut), 41);
  // The first child shows that the JSON output begins with the same key as the file.
  EXPECT_STREQ(pOut->child->string, "audiocodetype");
  EXPECT_EQ(cJSON_GetObjectItem(pOut, "fluency")->valueint, 5);
  EXPECT_STREQ(cJSON_GetObjectItem(pOut, "defaultpath")->valuestring, "/pics/");
  EXPECT_EQ(cJSON_GetObjectItem(pOut, "unknownkey"), nullptr);
  cJSON_Delete(pOut);
}

// An unknown number reads as 0, which is also a valid setting such as rendermode, so the log line
// is what tells the two apart.
TEST_F(ConfigTest, UnknownKeysAreLoggedAndGiveNothing) {
  EXPECT_EQ(m_oRes.GetValueLongCfg("nosuchkey"), 0);
  EXPECT_EQ(m_oRes.GetValueLongCfg(""), 0);
  EXPECT_EQ(m_oRes.GetValueStringCfg("nosuchtext"), "");
  EXPECT_NE(Log().find("Config Item(nosuchkey) Not Found \n"), std::string::npos);
  EXPECT_NE(Log().find("Config Item(nosuchtext) Not Found \n"), std::string::npos);
}

// Four readers, one reloader and this thread as writer use one object at once. A reader must not
// catch the configuration half replaced: fluency stays within 1 to 50 (default 1, writes 1 to 50),
// so the 0 of a missing key would show up, as would an empty path.
TEST_F(ConfigTest, ReadersAndWritersShareTheConfiguration) {
  m_oRes.GetConfig();
  std::atomic<bool> bStop{false};
  std::vector<std::thread> vecReaders;
  for (int t = 0; t < 4; ++t) {
    vecReaders.emplace_back([&] {
      while (!bStop) {
        int32_t v = m_oRes.GetValueLongCfg("fluency");
        EXPECT_TRUE(v >= 1 && v <= 50) << v;
        EXPECT_FALSE(m_oRes.GetValueStringCfg("defaultpath").empty());
      }
    });
  }
  std::thread oReloader([&] {
    for (int i = 0; i < 20; ++i) m_oRes.GetConfig();
  });
  for (int i = 1; i <= 50; ++i) {
    cJSON* pJson = cJSON_CreateObject();
    cJSON_AddNumberToObject(pJson, "fluency", i);
    m_oRes.JsonToConfig(pJson);
    cJSON_Delete(pJson);
  }
  oReloader.join();
  // The readers loop until this flag is set, so it has to come before their join. They also hold
  // references to locals of this test, which makes the joins necessary before it returns.
  bStop = true;
  for (auto& oThread : vecReaders) oThread.join();
  // Reads the file once more after the threads are done, so the 50 below comes from disk and shows
  // that the last save was not overtaken by an older one.
  m_oRes.GetConfig();
  EXPECT_EQ(m_oRes.GetValueLongCfg("fluency"), 50);
}

TEST_F(ConfigTest, VersionComesFromTheFileBesideThePlayerLibrary) {
  EXPECT_EQ(m_oRes.GetVersionPath(), m_oHome / "Corvex_NVR.xml");
  // Without a version file the answer is empty. The later calls give new answers from the same
  // object after the file changes, so the result must not be cached.
  EXPECT_EQ(m_oRes.GetVersion(), "");
  WriteBytes(m_oHome / "Corvex_NVR.xml", "<?xml version=\"1.0\"?>\n<version>3.136.2</version>\n");
  EXPECT_EQ(m_oRes.GetVersion(), "3.136.2");
  // Here version sits below another root element, while in the file before it is the root itself;
  // both forms have to be found.
  WriteBytes(m_oHome / "Corvex_NVR.xml", "<product><name>x</name><version>1.2</version></product>");
  EXPECT_EQ(m_oRes.GetVersion(), "1.2");
  EXPECT_NE(Log().find("Version Is = 1.2. \n"), std::string::npos);
}

TEST(CommonResources, HomeAndDefaultPathsFollowHome) {
  EXPECT_EQ(CommonResources::GetHomePath(), kHome);
  CommonResources oRes;
  EXPECT_EQ(oRes.GetConfigPath(), kHome + "/Corvex_NVR/config/CorvexCfg.xml");
  // GetConfig is not called on this object, so the defaults must be in place right after
  // construction.
  EXPECT_EQ(oRes.GetValueStringCfg("defaultpath"), kHome + "/Corvex_NVR/");
}

// Binds a socket of the type to the IPv4 loopback port (0: any port); the port, or 0.
int HoldPort(int& fd, int lType, uint16_t usPort) {
  // The descriptor goes back to the caller, who must close it. That also holds when bind fails and
  // 0 is returned.
  fd = socket(AF_INET, lType, 0);
  sockaddr_in stAddr{};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
  stAddr.sin_port = htons(usPort);
  socklen_t ulLen = sizeof stAddr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&stAddr), sizeof stAddr) != 0) return 0;
  if (lType == SOCK_STREAM) listen(fd, 1);
  // With usPort 0 the system picks the port at bind time, so the number has to be read back from
  // the socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&stAddr), &ulLen);
  return ntohs(stAddr.sin_port);
}

TEST(CommonResources, StreamPortsAreEvenRotateAndSkipTakenOnes) {
  TempDir oHome("ports");
  CommonResources oRes(oHome.Path(), oHome.Path());
  // Types 0 and 1 are used below and yield ports; 7 is no known type and gives 0, the value that
  // means no port.
  EXPECT_EQ(oRes.AllocStreamPort(7), 0);
  int fdHeld = -1;
  // Other programs may already use these ports. The two flags record what this run really found,
  // and the exact expectations for 53002 and 53004 apply only when the setup succeeded.
  bool bHeld = HoldPort(fdHeld, SOCK_DGRAM, 53000) == 53000;
  bool bNextFree = CommonResources::TestUdpPort("0.0.0.0", 53002) == 0 &&
                   CommonResources::TestUdpPort("0.0.0.0", 53004) == 0;
  uint16_t usFirst = oRes.AllocStreamPort(0);
  uint16_t usSecond = oRes.AllocStreamPort(0);
  if (bHeld) {
    EXPECT_NE(usFirst, 53000);
  }
  if (bHeld && bNextFree) {
    EXPECT_EQ(usFirst, 53002);
    EXPECT_EQ(usSecond, 53004);
  }
  EXPECT_EQ(usFirst % 2, 0);
  EXPECT_GE(usFirst, 53000);
  // Nothing binds the first port, yet the second call must not offer it again: the search moves on
  // after each grant and does not restart at the lowest free port.
  EXPECT_GT(usSecond, usFirst);
  close(fdHeld);
  // Run through the range: after 62998 the search starts at 53000 again.
  uint16_t usPort = usSecond;
  // The range holds (62998 - 53000) / 2 + 1 = 5000 even ports, so 6000 calls are more than one
  // full round. The cap ends the loops if the search never turns back.
  int lGuard = 0;
  while (usPort != 0 && usPort < 62990 && lGuard++ < 6000) usPort = oRes.AllocStreamPort(1);
  ASSERT_NE(usPort, 0);
  uint16_t usLast = usPort;
  // Runs until a port is lower than the one before, which marks the wrap. A 0 from a failed search
  // also ends the loop, and the range check inside then reports it.
  while (usPort >= usLast && lGuard++ < 6000) {
    usLast = usPort;
    usPort = oRes.AllocStreamPort(1);
    EXPECT_TRUE(usPort % 2 == 0 && usPort >= 53000 && usPort <= 62998) << usPort;
  }
  // The first port after the wrap need not be 53000, as others may be taken. The bound leaves room
  // for 49 busy even ports, up to 53098.
  EXPECT_LT(usPort, 53100);
}

TEST(CommonResources, PortTests) {
  int fdUdp = -1, fdTcp = -1;
  int lUdp = HoldPort(fdUdp, SOCK_DGRAM, 0);
  int lTcp = HoldPort(fdTcp, SOCK_STREAM, 0);
  ASSERT_NE(lUdp, 0);
  ASSERT_NE(lTcp, 0);
  // The result is 1 while the sockets are held and 0 once they are closed. The ports were chosen
  // by the system, so no fixed number can collide with another program.
  EXPECT_EQ(CommonResources::TestUdpPort("127.0.0.1", lUdp), 1);
  EXPECT_EQ(CommonResources::TestTcpPort("127.0.0.1", lTcp), 1);
  close(fdUdp);
  close(fdTcp);
  EXPECT_EQ(CommonResources::TestUdpPort("127.0.0.1", lUdp), 0);
  EXPECT_EQ(CommonResources::TestTcpPort("0.0.0.0", lTcp), 0);
  // IPv6 text is accepted too, and port 0 leaves the choice to the system, so a port in use cannot
  // spoil this check.
  EXPECT_EQ(CommonResources::TestUdpPort("::1", 0), 0);
  // Addresses must be numeric: a host name is not looked up and gives 2. The dotted text with 300
  // in it gives 1, the same as a port that is taken.
  EXPECT_EQ(CommonResources::TestTcpPort("localhost", 80), 2);
  EXPECT_EQ(CommonResources::TestUdpPort("300.1.1.1", 5000), 1);
}

TEST(CommonResources, Base64) {
  // The last case needs the explicit length because it begins with a zero byte. Its bits 00 FF FE
  // split into the six-bit values 0, 15, 63 and 62, which are A, P, / and +, so it covers both
  // special characters.
  const std::pair<std::string, std::string> kCases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& stCase : kCases) {
    std::string strText, strBytes;
    // Encoding returns the text length plus one, so "abc" gives 5 and empty input gives 1.
    // Decoding returns the plain byte count.
    EXPECT_EQ(CommonResources::Base64encode(stCase.first.data(), strText, stCase.first.size()),
              int(stCase.second.size() + 1));
    EXPECT_EQ(strText, stCase.second);
    EXPECT_EQ(CommonResources::Base64decode(stCase.second, strBytes), int(stCase.first.size()));
    EXPECT_EQ(strBytes, stCase.first);
  }
  // Decoding stops at the first character outside the alphabet and keeps what came before it: a
  // line break ends the text after "abc", and a leading ! leaves nothing. Missing padding is
  // accepted, but a lone Y carries only six bits and yields no byte.
  const std::pair<const char*, const char*> kDecodes[] = {
      {"YWJj", "abc"},       {"YWI", "ab"}, {"YQ==", "a"},
      {"YWJj\nYWJj", "abc"}, {"Y", ""},     {"!YWJj", ""},
  };
  for (const auto& stCase : kDecodes) {
    std::string strBytes;
    CommonResources::Base64decode(stCase.first, strBytes);
    EXPECT_EQ(strBytes, stCase.second) << stCase.first;
  }
}

TEST(CommonResources, UuidsAreRandomHexWithTheVersionDigit) {
  std::set<std::string> setSeen;
  for (int i = 0; i < 2000; ++i) {
    // Sixteen hex digits and the terminating zero; MakeUuid is handed no size, so the buffer must
    // be this large.
    char szUuid[17];
    CommonResources::MakeUuid(szUuid);
    std::string strUuid(szUuid);
    ASSERT_EQ(strUuid.size(), 16u);
    EXPECT_EQ(strUuid.find_first_not_of("0123456789abcdef"), std::string::npos) << strUuid;
    EXPECT_EQ(strUuid[12], '4');
    EXPECT_NE(strUuid[13], 'f');
    setSeen.insert(strUuid);
  }
  EXPECT_EQ(setSeen.size(), 2000u);
}

TEST(CommonResources, TextConversions) {
  // Holds characters of one, two, three and four UTF-8 bytes. The last lies beyond the 16-bit
  // range and becomes two UTF-16 units, so the 14 bytes turn into 9 units and back.
  const std::string strUtf8 = "h\xC3\xA9llo \xE4\xB8\xAD\xF0\x9F\x98\x80";
  std::u16string wstrText = CommonResources::Utf8ToWstr(strUtf8);
  EXPECT_EQ(wstrText, u"h\u00e9llo \u4e2d\U0001F600");
  EXPECT_EQ(CommonResources::WstrToUtf8(wstrText), strUtf8);
  EXPECT_EQ(CommonResources::WstrToStr(wstrText), strUtf8);
  EXPECT_EQ(CommonResources::StrToUtf8(strUtf8), strUtf8);
  EXPECT_EQ(CommonResources::Utf8ToWstr(""), u"");
  // One bad byte empties the whole result; the valid letters before it are not returned. The next
  // case ends in a lead byte whose second byte is absent, and StrToUtf8 refuses it likewise.
  EXPECT_EQ(CommonResources::Utf8ToWstr("bad\xFF"), u"");
  EXPECT_EQ(CommonResources::StrToUtf8("bad\xC3"), "");
}

TEST(CommonResources, SmallTextHelpers) {
  struct Split {
    const char* pszText;
    const char* apszParts[3];
  } kSplits[] = {
      {"a", {"a", "", ""}},
      {"a;b", {"a", "b", ""}},
      {"a;b;c;d", {"a", "b", "c;d"}},
      {";;", {"", "", ""}},
  };
  // Only the first two semicolons split, so the third part keeps any further ones, as in "c;d".
  // Parts that are absent come back empty.
  for (const Split& c : kSplits) {
    std::string str1, str2, str3;
    CommonResources::SplitParams(c.pszText, str1, str2, str3);
    EXPECT_EQ(str1, c.apszParts[0]) << c.pszText;
    EXPECT_EQ(str2, c.apszParts[1]) << c.pszText;
    EXPECT_EQ(str3, c.apszParts[2]) << c.pszText;
  }
  std::string strText = "n=";
  CommonResources::UlongToStr(strText, false, 4000000000u);
  strText += ",";
  // The flag says the number is in network byte order. On a little-endian machine htonl(258) is
  // 33619968, and it has to be turned back before printing. The helper appends, which is why "n="
  // and the comma survive.
  CommonResources::UlongToStr(strText, true, htonl(258));
  EXPECT_EQ(strText, "n=4000000000,258");
  const uint8_t aucId[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  std::string strId = "id:";
  CommonResources::IdToHexStr(aucId, strId);
  EXPECT_EQ(strId, "id:0123456789abcdef");
  TimeOfDay stA = CommonResources::GetTimeOfDay();
  int64_t llMs = CommonResources::GetTimeMs();
  // stA is read first, so the later clock reading cannot be smaller unless the system clock is set
  // back in between.
  EXPECT_GE(llMs, stA.lSec * 1000 + stA.lUsec / 1000);
  EXPECT_EQ(stA.lUsec % 1000, 0);
}

TEST(CommonResources, CreateDirMakesTheFolderOfAPath) {
  TempDir oDir("dirs");
  EXPECT_EQ(CommonResources::CreateDirW(""), 2);
  EXPECT_EQ(CommonResources::CreateDirW("plainname.jpg"), 1);
  // The last part of the path is taken as a file name and not created. Repeating the call on an
  // existing folder also succeeds.
  EXPECT_EQ(CommonResources::CreateDirW(oDir / "a/b/c/pic.jpg"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(oDir / "a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(oDir / "a/b/c/pic.jpg"));
  EXPECT_EQ(CommonResources::CreateDirW(oDir / "a/b/c/pic.jpg"), 0);
  // Backslashes separate folders just as slashes do, so Windows-style paths create the same tree.
  EXPECT_EQ(CommonResources::CreateDirW(oDir / "win\\sub\\pic.jpg"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(oDir / "win/sub"));
  WriteBytes(oDir / "file", "x");
  // A plain file stands where a folder is needed, so creation fails with 1.
  EXPECT_EQ(CommonResources::CreateDirW(oDir / "file/sub/pic.jpg"), 1);
}

TEST(CommonResources, FileListsMatchSuffixesExactly) {
  TempDir oDir("files");
  for (const char* pszName : {"a.jpg", "b.JPG", "c.jpeg", "d.png", "e.tar.jpg", "noext"})
    WriteBytes(oDir / pszName, "x");
  // A folder whose name ends in a wanted suffix must not be counted as a file.
  std::filesystem::create_directories(oDir / "sub.jpg");
  cJSON* pArray = cJSON_CreateArray();
  int lCount = -1;
  EXPECT_EQ(CommonResources::GetFilePathList(oDir.Path(), {".jpg", ".jpegx"}, pArray, lCount), 0);
  EXPECT_EQ(lCount, 3);
  std::set<std::string> setFound;
  for (cJSON* p = pArray->child; p; p = p->next) setFound.insert(p->valuestring);
  // Collected in a set because the order of a directory listing is not fixed. b.JPG is absent
  // since letter case counts.
  EXPECT_EQ(setFound, (std::set<std::string>{oDir / "a.jpg", oDir / "c.jpeg", oDir / "e.tar.jpg"}));
  cJSON_Delete(pArray);

  pArray = cJSON_CreateArray();
  // Nine suffixes are refused outright, even though each one is valid. Like the missing folder,
  // this must leave the array empty.
  std::vector<std::string> vecNine(9, ".jpg");
  EXPECT_EQ(CommonResources::GetFilePathList(oDir.Path(), vecNine, pArray, lCount), kFileListError);
  EXPECT_EQ(CommonResources::GetFilePathList(oDir / "missing", {".jpg"}, pArray, lCount),
            kFileListError);
  EXPECT_EQ(cJSON_GetArraySize(pArray), 0);
  cJSON_Delete(pArray);
  EXPECT_FALSE(CommonResources::MatchSuffix(".Jpg", {".jpg"}));
}

TEST(CommonResources, LockMap) {
  CLockMap<int32_t, uint16_t> oMap;
  EXPECT_TRUE(oMap.Insert(5, 100));
  // Inserting an existing key fails and keeps the old value, as the 100 found below shows.
  EXPECT_FALSE(oMap.Insert(5, 200));
  EXPECT_TRUE(oMap.Insert(2, 100));
  EXPECT_TRUE(oMap.Insert(9, 300));
  uint16_t usValue = 0;
  EXPECT_TRUE(oMap.Find(5, usValue));
  EXPECT_EQ(usValue, 100);
  int32_t lKey = -1;
  EXPECT_TRUE(oMap.FindKey(100, lKey));
  // Keys 5 and 2 both hold 100. The lowest key wins, not the first inserted, and once 2 is erased
  // the search finds 5.
  EXPECT_EQ(lKey, 2);
  EXPECT_FALSE(oMap.FindKey(7, lKey));
  EXPECT_TRUE(oMap.Erase(2));
  EXPECT_FALSE(oMap.Erase(2));
  EXPECT_TRUE(oMap.FindKey(100, lKey));
  EXPECT_EQ(lKey, 5);
  EXPECT_FALSE(oMap.Find(2, usValue));
}

}  // namespace

// The bundle reader over a table of packets: the counts, offsets, lengths and first bytes of
// good ones, and a refusal with its log line for each kind of damage.
TEST(CommonResources, BundleReader) {
  // This test does not use the ConfigTest fixture, so it starts the log itself and can run alone.
  InitLog();
  using P = BundlePusher;
  std::vector<std::string> items121;
  // Lengths cycle from 0 to 6, so every seventh item is empty and a reader that loses its place
  // between items is noticed.
  for (int i = 0; i < 121; ++i) items121.push_back(std::string(size_t(i % 7), char(0x40 + i % 50)));
  std::vector<std::string> items122 = items121;
  items122.push_back("x");
  const std::string good = P::Bundle("<car/>", {"\xFF\xD8jpeg", "", "G-ts"});
  std::string badTail = good;
  badTail[badTail.size() - 2] = 'X';
  // Li = 0xFFFFFFF8, far past the packet: a 32-bit sum wraps back inside it.
  std::string wrap = P::Bundle("<w/>", {"abcdefgh"});
  // The first item's length stands at 24 plus the XML length, here 24 + 4 = 28, and its data at
  // 32. In 32 bits, 32 + 0xFFFFFFF8 comes to 24, which looks as if it were inside the packet.
  wrap.replace(28, 4, std::string("\xFF\xFF\xFF\xF8", 4));
  std::string hugeXml = good;
  // Offset 16 holds the XML length, and the XML starts at 20. In 32 bits, 20 + 0xFFFFFFF0 comes to
  // 4, so the bounds check must use a wider sum.
  hugeXml.replace(16, 4, std::string("\xFF\xFF\xFF\xF0", 4));
  struct Case {
    const char* name;
    std::string packet;
    int rc;
    std::vector<std::string> items;
    const char* log;
  } cases[] = {
      {"three items, one empty", good, 0, {"\xFF\xD8jpeg", "", "G-ts"}, nullptr},
      {"N = 0", P::Bundle("<none/>", {}), 0, {}, nullptr},
      {"N = 121", P::Bundle("", items121), 0, items121, nullptr},
      {"N = 122", P::Bundle("", items122), 2, {}, "JpegNum[122] > Limit[121]"},
      {"a byte extra", good + "!", 2, {}, "Jpeg Datalen Invalid"},
      {"bad tail", badTail, 2, {}, "Jpeg Data Tail Invalid"},
      {"truncated", good.substr(0, good.size() - 9), 2, {}, "Less Than Need"},
      {"shorter than a head", good.substr(0, 19), 2, {}, "Less Than Data Head Len"},
      {"Li wrapping 32 bits", wrap, 2, {}, "[4]Bufflen Invalid"},
      {"X wrapping 32 bits", hugeXml, 2, {}, "Less Than Need"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleView view;
    uint8_t first[kBundleMaxPictures];
    // The filler differs from 0, so the 0 expected for an empty item must have been written by the
    // reader.
    std::memset(first, 0xEE, sizeof first);
    // Notes the log size before the call, so that only lines added by this case are searched and
    // an earlier refusal cannot satisfy it.
    size_t before = ReadBytes(kHome + "/Corvex_NVR/log/Corvex.log").size();
    int rc = CommonResources::JpegDataOutputUni(reinterpret_cast<const uint8_t*>(c.packet.data()),
                                                c.packet.size(), &view, first);
    ASSERT_EQ(rc, c.rc);
    if (c.log) {
      std::string log = ReadBytes(kHome + "/Corvex_NVR/log/Corvex.log").substr(before);
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
      EXPECT_NE(log.find("CommonResources::JpegDataOutputUni"), std::string::npos) << log;
      continue;
    }
    ASSERT_EQ(view.ulNum, c.items.size());
    EXPECT_EQ(view.ulXmlStart, 20u);
    size_t at = view.ulFirstStart;
    EXPECT_EQ(c.packet.substr(view.ulXmlStart, view.ulXmlLen), c.packet.substr(20, view.ulXmlLen));
    EXPECT_EQ(at, 28u + view.ulXmlLen);
    for (size_t i = 0; i < c.items.size(); ++i) {
      ASSERT_EQ(view.aulLens[i], c.items[i].size()) << i;
      EXPECT_EQ(c.packet.substr(at, view.aulLens[i]), c.items[i]) << i;
      EXPECT_EQ(first[i], c.items[i].empty() ? 0 : uint8_t(c.items[i][0])) << i;
      // Four bytes lie between one item's end and the next one's start. In the first case the XML
      // has 6 bytes, so the items start at 34, 34 + 6 + 4 = 44 and 44 + 0 + 4 = 48.
      at += view.aulLens[i] + 4;
    }
  }
  // The packet is the good one from the table, so the refusal comes from the null output array
  // alone.
  BundleView view;
  EXPECT_EQ(CommonResources::JpegDataOutputUni(reinterpret_cast<const uint8_t*>(good.data()), good.size(),
                                               &view, nullptr),
            2);
}
