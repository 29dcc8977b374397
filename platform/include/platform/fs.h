// Files, folders and memory figures.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace plat {

// Creates one folder (no parents): 0, or the errno (EEXIST when it exists already).
int MakeDir(const std::string& path);
// Creates the folder and its missing parents; true when it exists afterwards.
bool MakeDirs(const std::string& path);
bool FileExists(const std::string& path);
bool DirExists(const std::string& path);
// Free bytes for an unprivileged user on the file system a path is or will be on: that of its
// nearest existing folder ('\\' counts as a separator, an empty path is the current folder).
// False when the file system cannot be asked.
bool DiskFreeBytes(const std::string& path, uint64_t& bytes);
// Tests give every path this figure; nullopt restores the real one.
void SetDiskFreeBytesForTest(std::optional<uint64_t> bytes);
// Writes a whole file under a temporary name and renames it, so a crash leaves the old or the new file.
bool WriteFileAtomic(const std::string& path, const std::string& data);
bool ReadFile(const std::string& path, std::string& out);

// The user's home ($HOME, else the password database).
std::string HomeDir();
// $XDG_DATA_HOME, else ~/.local/share.
std::string XdgDataHome();
// An integer of an INI file; def when the file, section or key is missing or not a number.
int ReadIniInt(const std::string& path, const std::string& section, const std::string& key, int def);

// Address space the process may still take: the address-space limit minus the current size,
// or a very large figure when no limit is set.
uint64_t AvailVirtualBytes();
// Tests inject the figure; nullopt restores the real one.
void SetAvailVirtualBytesForTest(std::optional<uint64_t> bytes);

}  // namespace plat
