// The library exports exactly the table's defined entries, by their plain names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "ZQPlayer.h"
#include "../../shell_output.h"

namespace {
// One macro table, expanded into kTable, is the reference for three checks: its own numbering,
// symbol lookup in the loaded library, and the dynamic symbols nm lists. Lookup catches defined
// entries that are absent and pending ones already present; the nm pass catches names outside the
// table.
struct Entry {
  int ord;
  const char* name;
  bool defined;
};
#define AS_DEFINED(ord, name, rule, ret, args) {ord, "ZQPlayer_" #name, true},
#define AS_PENDING(ord, name, rule) {ord, "ZQPlayer_" #name, false},
const Entry kTable[] = {ZQPLAYER_EXPORT_TABLE(AS_DEFINED, AS_PENDING)};
}  // namespace

TEST(Exports, TableHasEveryOrdinalOnce) {
  std::set<int> ords;
  std::set<std::string> names;
  for (const auto& e : kTable) {
    ords.insert(e.ord);
    names.insert(e.name);
  }
  // 157 distinct integers with minimum 1 and maximum 157 leave no gap.
  EXPECT_EQ(ords.size(), 157u);
  EXPECT_EQ(*ords.begin(), 1);
  EXPECT_EQ(*ords.rbegin(), 157);
  EXPECT_EQ(names.size(), 157u);
}

TEST(Exports, DefinedEntriesResolveAndPendingOnesDoNot) {
  // RTLD_NOW binds the library's undefined functions at load, so an unresolved one fails here.
  void* lib = dlopen(ZQPLAYER_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const auto& e : kTable) {
    void* sym = dlsym(lib, e.name);
    if (e.defined)
      EXPECT_NE(sym, nullptr) << e.name;
    else
      EXPECT_EQ(sym, nullptr) << e.name << " is exported but not in the table as defined";
  }
  // Left loaded: the codec libraries it links keep process-wide caches that an unload would
  // turn into leaks of unknown modules.
}

TEST(Exports, OnlyPlayerSymbolsAreExported) {
  int status = -1;
  std::istringstream lines(ShellOutput(std::string("nm -D --defined-only ") + ZQPLAYER_SO, &status));
  // Stops here so that a failed nm is not reported as missing exports.
  ASSERT_EQ(status, 0);
  int count = 0;
  std::set<std::string> defined;
  for (const auto& e : kTable)
    if (e.defined) defined.insert(e.name);
  for (std::string l; std::getline(lines, l);) {
    // The name follows the last space; without one, npos + 1 wraps to 0 and keeps the whole line.
    std::string name = l.substr(l.find_last_of(' ') + 1);
    name.erase(name.find_last_not_of("\n\r") + 1);
    EXPECT_EQ(name.rfind("ZQPlayer_", 0), 0u) << name;
    EXPECT_TRUE(defined.count(name)) << name;
    count++;
  }
  EXPECT_EQ(size_t(count), defined.size());
}
