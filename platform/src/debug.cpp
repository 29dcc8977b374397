/*
 * Sends debug text to the installed hook, or to standard error while no hook is set.
 */
#include "platform/debug.h"

#include <atomic>
#include <cstdio>

namespace plat {

namespace {
std::atomic<DebugHook> g_hook{nullptr};
}

void DebugOutput(const char* text) {
  if (DebugHook h = g_hook.load()) {
    h(text);
    return;
  }
  std::fputs(text, stderr);
}

void SetDebugOutputHook(DebugHook hook) { g_hook = hook; }

}  // namespace plat
