/*
 * Creates folders, reads and writes whole files, finds the user's folders, looks up integers in
 * ini files and measures free disk space and address space. The functions are independent, apart
 * from small helpers they share, and report failure by return value. Both measurements first
 * consult an override under its own mutex; setting the override to nullopt brings the real
 * measurement back.
 */
#include "platform/fs.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace plat {

int MakeDir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 ? 0 : errno; }

bool MakeDirs(const std::string& path) {
  // Starting at 1 keeps a leading slash from counting as an empty part: "/a/b" makes "/a", then
  // "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string part = path.substr(0, pos);
      // The second DirExists accepts a folder that someone else made between the check and mkdir.
      if (!part.empty() && !DirExists(part) && MakeDir(part) != 0 && !DirExists(part)) return false;
    }
  }
  return DirExists(path);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
std::mutex g_diskMutex;
std::optional<uint64_t> g_diskOverride;
}  // namespace

void SetDiskFreeBytesForTest(std::optional<uint64_t> bytes) {
  std::lock_guard<std::mutex> lk(g_diskMutex);
  g_diskOverride = bytes;
}

bool DiskFreeBytes(const std::string& path, uint64_t& bytes) {
  {
    std::lock_guard<std::mutex> lk(g_diskMutex);
    if (g_diskOverride) {
      bytes = *g_diskOverride;
      return true;
    }
  }
  std::string folder = path;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  // A folder still to be made lies on the file system of its nearest existing parent.
  while (!folder.empty() && !DirExists(folder)) {
    // A trailing slash is stepped over, so "/a/b/" becomes "/a" and then "/". A relative path with
    // no slash left becomes empty, which stands for the current folder below.
    size_t cut = folder.find_last_of('/', folder.size() - 1 - (folder.back() == '/'));
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut == 0 ? 1 : cut);
  }
  struct statvfs vfs;
  if (statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return false;
  // Widened before multiplying, so that large file systems do not overflow; f_bavail leaves out
  // blocks reserved for privileged users.
  bytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  return true;
}

// Writes a neighbour file first and renames it over the path, so a failed write leaves the old
// content in place. The sync comes before the rename, so that the new name does not get ahead of
// its data.
bool WriteFileAtomic(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The call stands before "&& ok" in these lines, so each step still runs after a failure and the
  // file is closed in either case.
  ok = (std::fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string XdgDataHome() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return x;
  return HomeDir() + "/.local/share";
}

namespace {
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}
}  // namespace

// The first matching key in a section of that name decides, and names are case-sensitive. Parsing
// stops at the first non-digit, so "port = 80 ; x" gives 80; a value without a leading number, a
// missing key or an unreadable file gives def.
int ReadIniInt(const std::string& path, const std::string& section, const std::string& key, int def) {
  std::ifstream in(path);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      inSection = Trim(line.substr(1, line.size() - 2)) == section;
      continue;
    }
    auto eq = line.find('=');
    if (!inSection || eq == std::string::npos || Trim(line.substr(0, eq)) != key) continue;
    std::string value = Trim(line.substr(eq + 1));
    char* end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    return (end == value.c_str()) ? def : int(v);
  }
  return def;
}

namespace {
std::mutex g_availMutex;
std::optional<uint64_t> g_availOverride;

// The kernel reports VmSize in kB, hence the 1024; 7 is the length of "VmSize:".
uint64_t ProcessVmBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}
}  // namespace

// With no address-space limit the answer is UINT64_MAX. Use beyond the limit gives 0, as the
// unsigned subtraction would wrap.
uint64_t AvailVirtualBytes() {
  {
    std::lock_guard<std::mutex> lk(g_availMutex);
    if (g_availOverride) return *g_availOverride;
  }
  rlimit rl{};
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  uint64_t used = ProcessVmBytes();
  return used >= rl.rlim_cur ? 0 : rl.rlim_cur - used;
}

void SetAvailVirtualBytesForTest(std::optional<uint64_t> bytes) {
  std::lock_guard<std::mutex> lk(g_availMutex);
  g_availOverride = bytes;
}

}  // namespace plat
