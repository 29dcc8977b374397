// The debugger output of Windows: a line for whoever watches (stderr unless a hook is set).
#pragma once

namespace plat {

void DebugOutput(const char* text);
using DebugHook = void (*)(const char* text);
void SetDebugOutputHook(DebugHook hook);  // null restores stderr

}  // namespace plat
