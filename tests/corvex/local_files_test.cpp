// The page's local files, folders and choosers: the zenity command lines, the window's
// operations over a scripted chooser, the desktop opener through a stand-in xdg-open on PATH,
// choosers ended at shutdown, and real zenity under Xvfb with openbox, driven by xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>

#include "../peers/x11_fake_browser.h"
#include "base/log.h"
#include "platform/dialogs.h"
#include "test_util.h"
#include "windows/player_dlg.h"

using corvex_test::ReadBytes;
using corvex_test::RunCommand;
using corvex_test::TempDir;
using corvex_test::WriteBytes;
using plat::DlgAnswer;
using plat::DlgResult;

namespace {

class LocalFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvex_test::UseTempHome();
    InitLog();
  }
  void SetUp() override {
    m_pDlg = std::make_shared<CPlayerDlg>();
    // The scripted chooser: it keeps each command line and gives the next answer.
    plat::SetDialogBackend([this](const std::vector<std::string>& argv) {
      m_vecArgv.push_back(argv);
      return m_stAnswer;
    });
  }
  void TearDown() override {
    m_pDlg->Destroy();
    plat::SetDialogBackend(nullptr);
  }
  void Answer(DlgResult e, const std::string& strPath = "") { m_stAnswer = DlgAnswer{e, strPath}; }

  TempDir m_oDir{"files"};
  std::shared_ptr<CPlayerDlg> m_pDlg;
  DlgAnswer m_stAnswer;
  std::vector<std::vector<std::string>> m_vecArgv;
};

TEST(Dialogs, ZenityCommandLines) {
  plat::FileDialog save;
  save.eKind = plat::FileDialog::kSave;
  save.strFileName = "report \"1\".csv";
  save.vecFilters = {{"Text Files", {"*.txt"}}, {"CSV Files", {"*.csv"}}};
  EXPECT_EQ(plat::ZenityArgv(save),
            (std::vector<std::string>{"zenity", "--file-selection", "--modal", "--save", "--confirm-overwrite",
                                      "--filename=report \"1\".csv", "--file-filter=Text Files | *.txt",
                                      "--file-filter=CSV Files | *.csv"}));
  plat::FileDialog folder;
  folder.eKind = plat::FileDialog::kFolder;
  EXPECT_EQ(plat::ZenityArgv(folder), (std::vector<std::string>{"zenity", "--file-selection", "--modal", "--directory"}));

  struct Case {
    const char* path;
    int filter;
  } cases[] = {{"/a/b.txt", 1}, {"/a/b.csv", 2}, {"/a.csv/b", 0}, {"b.CSV", 0}, {"/x/.txt", 1}};
  for (const auto& c : cases) EXPECT_EQ(plat::MatchingFilter(save.vecFilters, c.path), c.filter) << c.path;
}

TEST_F(LocalFiles, NewFileThroughTheChooser) {
  struct Case {
    const char* name;
    int32_t typeIn;
    DlgResult result;
    std::string chosen;  // under the folder
    int32_t code, typeOut;
    std::string file;   // the file written, under the folder ("" none)
    std::string start;  // its first bytes before any text
  } cases[] = {
      {"text", 0, DlgResult::kOk, "a.txt", 0, 1, "a.txt", ""},
      {"CSV gets the byte-order mark", 1, DlgResult::kOk, "b.csv", 0, 1, "b.csv", "\xEF\xBB\xBF"},
      {"default extension added", 1, DlgResult::kOk, "c", 0, 1, "c.csv", "\xEF\xBB\xBF"},
      {"either type, CSV chosen", 5, DlgResult::kOk, "d.csv", 0, 2, "d.csv", ""},
      {"either type, no extension", 5, DlgResult::kOk, "e", 0, 1, "e.txt", ""},
      {"cancelled", 0, DlgResult::kCancel, "", 517, 0, "", ""},
      {"chooser failed", 0, DlgResult::kError, "", 515, 0, "", ""},
      {"cannot open", 0, DlgResult::kOk, "no/such/f.txt", 509, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.result, c.chosen.empty() ? "" : m_oDir / c.chosen);
    int32_t typeOut = 0;
    ASSERT_EQ(m_pDlg->OpenNewFile(c.typeIn, "def", typeOut), c.code);
    EXPECT_EQ(typeOut, c.typeOut);
    EXPECT_EQ(m_vecArgv.back().back(), c.typeIn == 1 ? "--file-filter=CSV Files | *.csv" : c.typeIn == 0
                                                           ? "--file-filter=Text Files | *.txt"
                                                           : "--file-filter=CSV Files | *.csv");
    if (c.file.empty()) continue;
    // A second open before the close asks no chooser.
    size_t asked = m_vecArgv.size();
    EXPECT_EQ(m_pDlg->OpenNewFile(c.typeIn, "def", typeOut), 515);
    EXPECT_EQ(m_vecArgv.size(), asked);
    EXPECT_EQ(m_pDlg->WriteFile("x,y\n"), 0);
    EXPECT_EQ(m_pDlg->CloseNewFile(), 0);
    EXPECT_EQ(ReadBytes(m_oDir / c.file), c.start + "x,y\n");
  }
  EXPECT_EQ(m_pDlg->WriteFile("x"), 522);
  EXPECT_EQ(m_pDlg->CloseNewFile(), 523);
}

TEST_F(LocalFiles, ShortWriteAndTheFileClosesWithItsWindow) {
  ASSERT_EQ(symlink("/dev/full", (m_oDir / "full.txt").c_str()), 0);
  Answer(DlgResult::kOk, m_oDir / "full.txt");
  int32_t typeOut = 0;
  ASSERT_EQ(m_pDlg->OpenNewFile(0, "", typeOut), 0);
  EXPECT_EQ(m_pDlg->WriteFile("no room"), 674);
  EXPECT_EQ(m_pDlg->CloseNewFile(), 0);

  Answer(DlgResult::kOk, m_oDir / "kept.txt");
  ASSERT_EQ(m_pDlg->OpenNewFile(0, "", typeOut), 0);
  ASSERT_EQ(m_pDlg->WriteFile("written"), 0);
  m_pDlg->Destroy();
  EXPECT_EQ(m_pDlg->CloseNewFile(), 523);
  EXPECT_EQ(ReadBytes(m_oDir / "kept.txt"), "written");
}

TEST_F(LocalFiles, FolderAndFileChoosers) {
  std::string path;
  Answer(DlgResult::kOk, "/srv/media");
  EXPECT_EQ(m_pDlg->BrowseDir(path), 0);
  EXPECT_EQ(path, "/srv/media/");
  EXPECT_EQ(m_vecArgv.back(), (std::vector<std::string>{"zenity", "--file-selection", "--modal", "--directory"}));
  Answer(DlgResult::kOk, "/" + std::string(163, 'd'));
  EXPECT_EQ(m_pDlg->BrowseDir(path), 0);  // 165 bytes with its '/'
  Answer(DlgResult::kOk, "/" + std::string(164, 'd'));
  EXPECT_EQ(m_pDlg->BrowseDir(path), 686);
  Answer(DlgResult::kCancel);
  EXPECT_EQ(m_pDlg->BrowseDir(path), 0);
  EXPECT_EQ(path, "");
  Answer(DlgResult::kError);
  EXPECT_EQ(m_pDlg->BrowseDir(path), 1);

  Answer(DlgResult::kOk, "/srv/\xff.jpg");  // names on disk need not be UTF-8; the page's text is
  EXPECT_EQ(m_pDlg->BrowseFile("*.jpg", path), 0);
  EXPECT_EQ(path, "/srv/\xEF\xBF\xBD.jpg");
  Answer(DlgResult::kOk, "/srv/a.jpg");
  EXPECT_EQ(m_pDlg->BrowseFile("*.jpg;*.png", path), 0);
  EXPECT_EQ(path, "/srv/a.jpg");
  EXPECT_EQ(m_vecArgv.back(), (std::vector<std::string>{"zenity", "--file-selection", "--modal",
                                                          "--file-filter=Custom Type:(*.jpg;*.png) | *.jpg *.png",
                                                          "--file-filter=All Files:(*.*) | *"}));
  size_t asked = m_vecArgv.size();
  EXPECT_EQ(m_pDlg->BrowseFile(std::string(47, 'x'), path), 0);
  EXPECT_EQ(m_pDlg->BrowseFile(std::string(48, 'x'), path), 1);
  EXPECT_EQ(m_vecArgv.size(), asked + 1);  // the long type asked no chooser
  Answer(DlgResult::kCancel);
  EXPECT_EQ(m_pDlg->BrowseFile("*", path), 517);
  Answer(DlgResult::kError);
  EXPECT_EQ(m_pDlg->BrowseFile("*", path), 1);
}

TEST_F(LocalFiles, ReadingFilesForThePage) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1, '\0');
  WriteBytes(m_oDir / "b.PNG", png);
  WriteBytes(m_oDir / "b.Png", "text");
  WriteBytes(m_oDir / "bom.txt", "\xEF\xBB\xBFok");
  WriteBytes(m_oDir / "bad.txt", std::string("a\xff" "b\xc3", 4));
  WriteBytes(m_oDir / "nodot", "x");
  mkdir((m_oDir / "dir.d").c_str(), 0700);
  {
    std::ofstream big(m_oDir / "big.txt");
  }
  ASSERT_EQ(truncate((m_oDir / "big.txt").c_str(), kMaxLocalFile + 1), 0);
  struct Case {
    std::string path;
    int32_t code;
    std::string out;
    int64_t length;
  } cases[] = {
      {m_oDir / "b.PNG", 0, "iVBORw0KGgoA", 9},
      {m_oDir / "b.Png", 0, "text", 4},
      {m_oDir / "bom.txt", 0, "\xEF\xBB\xBFok", 5},
      {m_oDir / "bad.txt", 0, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", 4},  // invalid bytes become U+FFFD
      {m_oDir / "nodot", 2, "", 0},
      {m_oDir.Path() + ".x/none", 2, "", 0},  // the dot must be in the name
      {m_oDir / "none.txt", 262, "", 0},
      {m_oDir / "dir.d", 262, "", 0},
      {m_oDir / "big.txt", 3, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out = "stale";
    int64_t length = -1;
    EXPECT_EQ(CPlayerDlg::GetLocalFile(c.path, out, length), c.code);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(length, c.length);
  }
  int32_t exist = -1;
  EXPECT_EQ(CPlayerDlg::IsFileExist(m_oDir / "b.PNG", exist), 0);
  EXPECT_EQ(exist, 1);
  EXPECT_EQ(CPlayerDlg::IsFileExist(m_oDir / "none", exist), 0);
  EXPECT_EQ(exist, 0);
}

TEST_F(LocalFiles, SavingFilesOfThePage) {
  struct Case {
    std::string text, path, type;
    int32_t code;
    std::string file, bytes;
  } cases[] = {
      {"hello", m_oDir.Path() + "/", "txt", 0, "DefaultName.txt", "\xEF\xBB\xBFhello"},
      {"aGk=", m_oDir / "pic", "jpg", 0, "pic.jpg", "hi"},
      {"aGk=", m_oDir / "new/deeper/arch", "tgz", 0, "new/deeper/arch.tgz", "hi"},
      {"x", m_oDir.Path() + "\\win\\name", "log", 0, "win/name.log", "\xEF\xBB\xBFx"},
      {"", m_oDir / "e", "txt", 2, "", ""},
      {"x", "", "txt", 2, "", ""},
      {"x", m_oDir / "e", "", 2, "", ""},
      {"x", "noseparator", "txt", 2, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + "." + c.type);
    EXPECT_EQ(CPlayerDlg::SaveLocalFile(c.text, c.path, c.type), c.code);
    if (!c.file.empty()) {
      EXPECT_EQ(ReadBytes(m_oDir / c.file), c.bytes);
    }
  }
}

// A stand-in for a program on PATH: a script that appends its arguments to a file and exits
// with the given status.
class StandIn {
 public:
  StandIn(const std::string& strName, int lExit, const std::string& strBody = "") {
    std::string path = m_oDir / strName;
    WriteBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + m_oDir / "argv" + "\n" + strBody + "exit " +
                         std::to_string(lExit) + "\n");
    chmod(path.c_str(), 0755);
    m_strOldPath = std::getenv("PATH");
    setenv("PATH", (m_oDir.Path() + ":" + m_strOldPath).c_str(), 1);
  }
  ~StandIn() { setenv("PATH", m_strOldPath.c_str(), 1); }
  std::string Argv() { return ReadBytes(m_oDir / "argv"); }

 private:
  TempDir m_oDir{"standin"};
  std::string m_strOldPath;
};

TEST_F(LocalFiles, ExplorerThroughTheDesktopOpener) {
  {
    StandIn xdg("xdg-open", 0);
    EXPECT_EQ(CPlayerDlg::OpenExplorer("/srv/rec/a b.mp4", 1), 0);
    EXPECT_EQ(CPlayerDlg::OpenExplorer("/srv/rec/\"quoted\" folder", 0), 0);
    EXPECT_EQ(CPlayerDlg::OpenExplorer("/top", 1), 0);
    EXPECT_EQ(xdg.Argv(), "/srv/rec\n/srv/rec/\"quoted\" folder\n/\n");
  }
  {
    StandIn xdg("xdg-open", 4);
    EXPECT_EQ(CPlayerDlg::OpenExplorer("/srv", 0), 1);
  }
  std::string oldPath = std::getenv("PATH");
  setenv("PATH", m_oDir.Path().c_str(), 1);  // no xdg-open at all
  EXPECT_EQ(CPlayerDlg::OpenExplorer("/srv", 0), 1);
  setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(LocalFiles, ChoosersEndAtShutdownAsCancelled) {
  plat::SetDialogBackend(nullptr);
  StandIn zenity("zenity", 0, "sleep 600\n");
  std::string oldDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":none", 1);
  auto done = std::async(std::launch::async, [&] {
    std::string path;
    return m_pDlg->BrowseFile("*.txt", path);
  });
  // Cancelled until the chooser has started and ended.
  EXPECT_TRUE(corvex_test::Eventually([&] {
    plat::CancelDialogs();
    return done.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  }, 20000));
  EXPECT_EQ(done.get(), 517);
  setenv("DISPLAY", oldDisplay.c_str(), 1);
  if (oldDisplay.empty()) unsetenv("DISPLAY");
  // Without a display no chooser runs: an error.
  unsetenv("DISPLAY");
  std::string path;
  EXPECT_EQ(m_pDlg->BrowseFile("*.txt", path), 1);
}

// Real zenity on a private X server with a window manager (focus), answered with xdotool.
class RealZenity : public LocalFiles {
 protected:
  void SetUp() override {
    LocalFiles::SetUp();
    plat::SetDialogBackend(nullptr);
    ASSERT_TRUE(m_oX.Start());
    setenv("DISPLAY", m_oX.Name().c_str(), 1);
    // No session bus here: settings in memory and no accessibility bus keep GTK quiet.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(x11test::StartOpenbox(&m_pWm));
  }
  void TearDown() override {
    m_pWm.reset();
    m_oX.Stop();
    unsetenv("DISPLAY");
    LocalFiles::TearDown();
  }
  // Waits for zenity's window, gives it the focus, types the path into its location entry
  // (ctrl+L opens it in an open chooser; a save chooser has it already), then presses the key
  // until the chooser has answered: the first Return may only take the entry's completion.
  // A chooser that did not answer is ended, so that the test fails instead of waiting for it.
  template <class F>
  int Answer(F& answered, const std::string& strTyped, const char* pszKey) {
    std::string cmd =
        "w=$(timeout 20 xdotool search --sync --onlyvisible --class zenity | head -1) && xdotool windowactivate --sync $w";
    if (!strTyped.empty()) cmd += " key ctrl+l type --delay 10 '" + strTyped + "'";
    if (RunCommand(cmd) == 0) {
      for (int i = 1; i <= 40; ++i) {
        if (RunCommand(std::string("xdotool key ") + pszKey) != 0) break;
        if (answered.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready) return 0;
        // Now and then the path again, over what the entry holds: keys that came while the
        // chooser was still making its entry (a loaded machine) are lost.
        if (!strTyped.empty() && i % 8 == 0 &&
            RunCommand("xdotool key ctrl+a type --delay 10 '" + strTyped + "'") != 0)
          break;
      }
    }
    corvex_test::Eventually([&] {
      plat::CancelDialogs();
      return answered.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
    });
    return 1;
  }
  x11test::XvfbServer m_oX;
  std::unique_ptr<x11test::Child> m_pWm;
};

TEST_F(RealZenity, OpenSaveAndCancel) {
  WriteBytes(m_oDir / "pick.txt", "x");
  std::string path;
  auto open = std::async(std::launch::async, [&] { return m_pDlg->BrowseFile("*.txt", path); });
  ASSERT_EQ(Answer(open, m_oDir / "pick.txt", "Return"), 0);
  EXPECT_EQ(open.get(), 0);
  EXPECT_EQ(path, m_oDir / "pick.txt");

  auto cancel = std::async(std::launch::async, [&] { return m_pDlg->BrowseFile("*.txt", path); });
  ASSERT_EQ(Answer(cancel, "", "Escape"), 0);
  EXPECT_EQ(cancel.get(), 517);

  int32_t typeOut = 0;
  auto save = std::async(std::launch::async, [&] { return m_pDlg->OpenNewFile(1, "", typeOut); });
  ASSERT_EQ(Answer(save, m_oDir / "table.csv", "Return"), 0);
  ASSERT_EQ(save.get(), 0);
  EXPECT_EQ(typeOut, 1);
  ASSERT_EQ(m_pDlg->WriteFile("a;b\n"), 0);
  ASSERT_EQ(m_pDlg->CloseNewFile(), 0);
  EXPECT_EQ(ReadBytes(m_oDir / "table.csv"), "\xEF\xBB\xBF" "a;b\n");
}

}  // namespace
