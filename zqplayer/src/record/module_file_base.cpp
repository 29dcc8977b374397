/*
 * Opens and writes record and snapshot files through stdio, creating missing folders on the way.
 * YWP_FileOpen tries the file first and calls YWP_CreateDir only after that fails, so the usual
 * open costs one fopen. Failures come back as PLAYER_ERR codes, and the caller owns the returned
 * FILE.
 */
#include "record/module_file_base.h"

#include <cerrno>
#include <atomic>
#include <string>

#include "ZQPlayer.h"
#include "core/player_log.h"
#include "platform/fs.h"

namespace {

std::atomic<uint32_t> g_ulNoFolderCount{0};

std::string WithSlashes(const char* path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

}  // namespace

uint32_t YWP_CreateDir(const char* path) {
  if (!path || !*path) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, File Path Is Empty.");
    return PLAYER_ERR_FILE_PATH;
  }
  std::string p = WithSlashes(path);
  size_t cut = p.find_last_of('/');
  if (cut == std::string::npos) {
    uint32_t count = g_ulNoFolderCount.fetch_add(1);
    // The old count is tested, so failures 0, 65536, 131072 and so on are logged and the rest stay
    // quiet.
    if (count % 65536 == 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Not Find '\\', ulErrCnt[%u].", count);
    return PLAYER_ERR_NO_FOLDER;
  }
  std::string dir = p.substr(0, cut);
  // A path such as "/a.mp4" leaves an empty folder part, the root, with nothing to create.
  if (!dir.empty() && !plat::MakeDirs(dir)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, _mkdir Failed.");
    return PLAYER_ERR_MKDIR;
  }
  return PLAYER_ERR_NONE;
}

FILE* YWP_FileOpen(const char* path, uint32_t* error) {
  uint32_t unused = 0;
  uint32_t& err = error ? *error : unused;
  if (!path || !*path) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, File Name Is Empty.");
    err = PLAYER_ERR_FILE_PATH;
    return nullptr;
  }
  std::string p = WithSlashes(path);
  FILE* f = fopen(p.c_str(), "wbe");
  if (f) return f;
  // Making folders cannot cure refused access, so there is no second try.
  if (errno == EACCES) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, File Is Eacces.");
    err = PLAYER_ERR_FILE_ACCESS;
    return nullptr;
  }
  uint32_t rc = YWP_CreateDir(path);
  if (rc != PLAYER_ERR_NONE) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, YWP_CreateDir Failed, Error[0x%x].", rc);
    err = rc;
    return nullptr;
  }
  f = fopen(p.c_str(), "wbe");
  if (!f) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Fopen Failed, Systemerror[%d].", errno);
    err = PLAYER_ERR_RECORD_FILE;
  }
  return f;
}

uint32_t YWP_FileWrite(FILE* file, const void* data, uint32_t len) {
  if (!file || (!data && len)) return PLAYER_ERR_INVALID_PARAM;
  // With len 0, fwrite returns 0, which equals len and counts as success.
  if (fwrite(data, 1, len, file) != len) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Disk Space Full.");
    return PLAYER_ERR_DISK_FULL;
  }
  return PLAYER_ERR_NONE;
}
