// The record files' folder and file functions on a real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZQPlayer.h"
#include "../media_tools.h"
#include "platform/fs.h"
#include "record/module_file_base.h"

TEST(FileBase, CreateDirMakesTheFolderPart) {
  MediaDir dir;
  const std::string d = dir.Path();
  WriteBytes(d + "/plain", {1});
  struct Case {
    std::string path;
    uint32_t rc;
    std::string folder;  // exists afterwards ("" : nothing to check)
  };
  const std::vector<Case> cases = {
      {d + "/a/b/c/cam.temp", PLAYER_ERR_NONE, d + "/a/b/c"},
      {d + "/a/b/c/again.temp", PLAYER_ERR_NONE, d + "/a/b/c"},  // existing folders count as made
      {d + "\\w\\x/cam.temp", PLAYER_ERR_NONE, d + "/w/x"},      // backslashes separate too
      {d + "/Videos (old)/cam.temp", PLAYER_ERR_NONE, d + "/Videos (old)"},
      {"/cam.temp", PLAYER_ERR_NONE, "/"},
      {"", PLAYER_ERR_FILE_PATH, ""},
      {"cam.temp", PLAYER_ERR_NO_FOLDER, ""},
      {d + "/plain/sub/cam.temp", PLAYER_ERR_MKDIR, ""},  // a file stands where a folder should be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(YWP_CreateDir(c.path.c_str()), c.rc);
    if (!c.folder.empty()) {
      EXPECT_TRUE(plat::DirExists(c.folder));
    }
  }
}

TEST(FileBase, FileOpenMakesFoldersAndEmptiesTheFile) {
  MediaDir dir;
  const std::string path = dir / "new/folder/snap.jpg";
  uint32_t err = 0;
  FILE* f = YWP_FileOpen(path.c_str(), &err);
  ASSERT_NE(f, nullptr) << err;
  EXPECT_EQ(YWP_FileWrite(f, "0123456789", 10), 0u);
  fclose(f);
  f = YWP_FileOpen(path.c_str(), &err);  // a leftover file is written from empty
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(YWP_FileWrite(f, "ab", 2), 0u);
  fclose(f);
  EXPECT_EQ(ReadBytes(path), (Bytes{'a', 'b'}));

  struct Case {
    std::string path;
    uint32_t err;
  };
  WriteBytes(dir / "plain", {1});
  for (const Case& c : std::vector<Case>{{"", PLAYER_ERR_FILE_PATH},
                                         {"nofolder-and-missing/", PLAYER_ERR_RECORD_FILE},
                                         {dir / "plain/x.jpg", PLAYER_ERR_MKDIR}}) {
    SCOPED_TRACE(c.path);
    err = 0;
    EXPECT_EQ(YWP_FileOpen(c.path.c_str(), &err), nullptr);
    EXPECT_EQ(err, c.err);
  }
}

TEST(FileBase, ShortWriteIsDiskFull) {
  FILE* f = fopen("/dev/full", "we");
  ASSERT_NE(f, nullptr);
  std::vector<char> big(1 << 20, 'x');  // more than the stream buffers, so the write reaches the device
  EXPECT_EQ(YWP_FileWrite(f, big.data(), uint32_t(big.size())), PLAYER_ERR_DISK_FULL);
  fclose(f);
}
