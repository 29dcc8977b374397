// What a shell command prints, for tests that read what a real tool says.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

// The command's standard output; *status, when asked for, gets its exit code (-1 when it did
// not run or did not end normally).
inline std::string ShellOutput(const std::string& cmd, int* status = nullptr) {
  std::string out;
  if (status) *status = -1;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  int rc = pclose(f);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}
