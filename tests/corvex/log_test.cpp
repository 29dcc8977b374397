/*
 * Checks the rotating log writer on real files in temporary folders, then the program and page
 * logs built on the same code. The fixture freezes the clock and sets the zone to UTC, so the time
 * at the head of a line is a constant that the expected texts can spell out. The tests write
 * through a small variadic helper and read the files back whole, which also shows that nothing
 * extra was written. The last test works on process-wide log state, so its calls before
 * initialisation only hold if nothing in the process has opened the logs yet.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "test_util.h"

using corvex_test::ReadBytes;
using corvex_test::TempDir;
using corvex_test::WriteBytes;

namespace {

// Set during static initialisation, so the home folder is already the temporary one before a test
// body runs.
const std::string kHome = corvex_test::UseTempHome();

// 01/02/24 03:04:05 UTC.
plat::WallTime FixedWall() { return plat::WallTime{1704164645, 0}; }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Static because the clock source is handed over by pointer and has to outlive SetUp; TearDown
    // takes it out again.
    static const plat::ClockSource kClock{nullptr, FixedWall};
    plat::SetClockSource(&kClock);
  }
  void TearDown() override { plat::SetClockSource(nullptr); }

  // The thread id in hex as the log prints it; it matches only lines written by the calling
  // thread.
  static std::string Tid() {
    char szTid[32];
    std::snprintf(szTid, sizeof szTid, "%x", unsigned(gettid()));
    return szTid;
  }
};

// FormatLine takes a va_list, so this wrapper builds one from plain arguments and returns its
// code.
int Write(FileRotator& oLog, int lKind, const char* pszName, int lLine, const char* pszText,
          const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  int lRet = oLog.FormatLine(pszFormat, lKind, pszName, lLine, args, pszText);
  va_end(args);
  return lRet;
}

std::vector<std::string> Lines(const std::string& strText) {
  std::vector<std::string> vecLines;
  std::istringstream oIn(strText);
  for (std::string strLine; std::getline(oIn, strLine);) vecLines.push_back(strLine);
  return vecLines;
}

TEST_F(LogTest, LinesOfEachKind) {
  TempDir oDir("log");
  FileRotator oLog(oDir / "Corvex.log");
  ASSERT_TRUE(oLog.Open());
  EXPECT_EQ(Write(oLog, LOG_KIND_WB, "CPlayerDlg::Init", 12, nullptr, "text-%d\n", 5), 0);
  // A ZQ line carries its message in the text argument, not the variadic ones; it shows no thread
  // id and ends in a space and a newline.
  EXPECT_EQ(Write(oLog, LOG_KIND_ZQ, "module_net.cpp", 7, "(Net_Open) opened", "%s"), 0);
  EXPECT_EQ(Write(oLog, LOG_KIND_RM, "RM_MsgSetup", 9, nullptr, "%s", "(RM_MsgSetup) sent"), 0);
  EXPECT_EQ(Write(oLog, LOG_KIND_WEB, "page says hi", 0, nullptr, "\n"), 0);
  // A missing format, or a ZQ line without its text, gives an error and leaves no trace in the
  // file compared below.
  EXPECT_EQ(Write(oLog, LOG_KIND_WB, "f", 1, nullptr, nullptr), kLogErrNoFormat);
  EXPECT_EQ(Write(oLog, LOG_KIND_ZQ, "f", 1, nullptr, "%s"), kLogErrNoFormat);
  const std::string strTid = Tid();
  EXPECT_EQ(ReadBytes(oDir / "Corvex.log"),
            "01/02/24 03:04:05 [WB][CPlayerDlg::Init-12] [" + strTid +
                "] text-5\n"
                "01/02/24 03:04:05 [ZQ][module_net.cpp-7] (Net_Open) opened \n"
                "01/02/24 03:04:05 [RM][RM_MsgSetup-9] [" +
                strTid +
                "] (RM_MsgSetup) sent\n"
                "01/02/24 03:04:05 [page says hi-0] [" +
                strTid + "] \n");

  FileRotator oClosed(oDir / "never.log");
  EXPECT_EQ(Write(oClosed, LOG_KIND_WB, "f", 1, nullptr, "x\n"), kLogErrNoFile);
}

TEST_F(LogTest, LongLinesAreCutAndKeepTheirEnd) {
  TempDir oDir("log");
  FileRotator oLog(oDir / "WebClient.log");
  ASSERT_TRUE(oLog.Open());
  std::string strPage(2000, 'p');
  // The three long writes overflow in different places: the name, the formatted arguments and the
  // separate text.
  Write(oLog, LOG_KIND_WEB, strPage.c_str(), 0, nullptr, "\n");
  Write(oLog, LOG_KIND_WB, "f", 1, nullptr, "%s\n", strPage.c_str());
  Write(oLog, LOG_KIND_ZQ, "file.c", 1, strPage.c_str(), "%s");
  Write(oLog, LOG_KIND_WB, "f", 2, nullptr, "after\n");
  std::vector<std::string> vecLines = Lines(ReadBytes(oDir / "WebClient.log"));
  ASSERT_EQ(vecLines.size(), 4u);
  // getline removed the newline, hence the + 1: a cut line fills kLineSize - 1 bytes with its
  // newline included.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vecLines[i].size() + 1, size_t(FileRotator::kLineSize - 1));
  EXPECT_EQ(vecLines[3].substr(vecLines[3].size() - 6), " after");
}

TEST_F(LogTest, RotationFillsSixOldFilesThenReplacesThemInTurn) {
  TempDir oDir("log");
  FileRotator oLog(oDir / "Corvex.log", 100);
  ASSERT_TRUE(oLog.Open());
  std::string strPad(120, '.');
  auto fnWrite = [&](int lIndex) {
    Write(oLog, LOG_KIND_WB, "f", 1, nullptr, "L%d%s\n", lIndex, strPad.c_str());
  };
  // The dot after the index is the first padding byte, so index 1 cannot match 10. The single-line
  // check shows that a reused file was replaced, not appended to.
  auto fnHolds = [&](const std::string& strName, int lIndex) {
    std::string strText = ReadBytes(oDir / strName);
    return strText.find("] L" + std::to_string(lIndex) + ".") != std::string::npos &&
           Lines(strText).size() == 1;
  };
  // Each line passes the limit, so every later line first rotates the file.
  for (int i = 1; i <= 7; ++i) fnWrite(i);
  for (int k = 0; k < 6; ++k)
    EXPECT_TRUE(fnHolds("Corvex" + std::to_string(k) + ".log", k + 1)) << k;
  EXPECT_TRUE(fnHolds("Corvex.log", 7));
  fnWrite(8);
  EXPECT_TRUE(fnHolds("Corvex0.log", 7));
  EXPECT_TRUE(fnHolds("Corvex1.log", 2));
  fnWrite(9);
  EXPECT_TRUE(fnHolds("Corvex1.log", 8));
  EXPECT_TRUE(fnHolds("Corvex.log", 9));
}

TEST_F(LogTest, OldFilesPresentAtStartAreReplacedFromIndexZero) {
  TempDir oDir("log");
  for (int k = 0; k < 6; ++k) WriteBytes(oDir / ("Corvex" + std::to_string(k) + ".log"), "old\n");
  WriteBytes(oDir / "Corvex.log", std::string(101, 'x') + "\n");  // already past the limit
  FileRotator oLog(oDir / "Corvex.log", 100);
  ASSERT_TRUE(oLog.Open());
  Write(oLog, LOG_KIND_WB, "f", 1, nullptr, "first%s\n", std::string(120, '.').c_str());
  // The 102 bytes found at opening count towards the limit of 100, so the very first write
  // rotates.
  EXPECT_EQ(ReadBytes(oDir / "Corvex0.log"), std::string(101, 'x') + "\n");
  Write(oLog, LOG_KIND_WB, "f", 1, nullptr, "second\n");
  EXPECT_NE(ReadBytes(oDir / "Corvex1.log").find("first"), std::string::npos);
  EXPECT_EQ(ReadBytes(oDir / "Corvex2.log"), "old\n");
  EXPECT_EQ(Lines(ReadBytes(oDir / "Corvex.log")).size(), 1u);
}

TEST_F(LogTest, ConcurrentWritersNeverMixLines) {
  TempDir oDir("log");
  // The 1600 lines of 50 bytes or more pass 64 KiB, so rotation happens under contention, yet too
  // rarely for an old file to be replaced and lines lost.
  FileRotator oLog(oDir / "Corvex.log", 64 * 1024);
  ASSERT_TRUE(oLog.Open());
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < kThreads; ++t) {
    vecThreads.emplace_back([&oLog, t] {
      for (int i = 0; i < kLines; ++i)
        Write(oLog, LOG_KIND_WB, "w", t, nullptr, "thread %d line %d\n", t, i);
    });
  }
  for (auto& oThread : vecThreads) oThread.join();
  size_t ulCount = 0;
  for (const auto& oEntry : std::filesystem::directory_iterator(oDir.Path())) {
    for (const std::string& strLine : Lines(ReadBytes(oEntry.path()))) {
      int lSource = -1, lThread = -2, lIndex = -1, lEnd = 0;
      unsigned uTid = 0;
      // %n stores the length consumed only if everything before it matched; lEnd equal to the
      // line's size therefore rules out both a broken line and trailing text from another thread.
      std::sscanf(strLine.c_str(), "01/02/24 03:04:05 [WB][w-%d] [%x] thread %d line %d%n",
                  &lSource, &uTid, &lThread, &lIndex, &lEnd);
      EXPECT_TRUE(lEnd == int(strLine.size()) && lSource == lThread && lIndex >= 0 &&
                  lIndex < kLines)
          << strLine;
      ulCount++;
    }
  }
  EXPECT_EQ(ulCount, size_t(kThreads * kLines));
}

// Logs from inside a member function, to show that the tag carries the class name too.
struct Holder {
  int Write(int lValue) { return WRITE_LOG("value %d\n", lValue); }
};

TEST_F(LogTest, ProgramAndPageLogsLiveUnderTheHomeFolder) {
  EXPECT_EQ(WRITE_LOG("before start\n"), -1);
  // Written before InitWebLog, so it must be missing from WebClient.log at the end.
  WriteWebLog("dropped", 0, "\n");
  EXPECT_EQ(InitLog(), 0);
  EXPECT_EQ(InitLog(), 0);
  EXPECT_EQ(InitWebLog(), 0);
  const std::string strFolder = kHome + "/Corvex_NVR/log/";
  EXPECT_EQ(GetLogFolder(), strFolder);
  EXPECT_EQ(Holder().Write(42), 0);
  WriteWebLog("page line", 0, "\n");
  EXPECT_NE(ReadBytes(strFolder + "Corvex.log").find("[WB][Holder::Write-"), std::string::npos);
  EXPECT_NE(ReadBytes(strFolder + "Corvex.log").find("] value 42\n"), std::string::npos);
  EXPECT_EQ(ReadBytes(strFolder + "WebClient.log").find("dropped"), std::string::npos);
  EXPECT_NE(ReadBytes(strFolder + "WebClient.log").find(" [page line-0] ["), std::string::npos);
}

}  // namespace
