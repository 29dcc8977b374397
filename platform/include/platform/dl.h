// Libraries loaded at run time.
#pragma once
#include <string>

namespace plat {

void* LibOpen(const std::string& path);  // null when it cannot be loaded
void* LibSym(void* lib, const char* name);
void LibClose(void* lib);
// The folder of the loaded binary that holds addr, without a trailing '/'.
std::string LibDirOf(const void* addr);
// The loader's last error text.
std::string LibError();

}  // namespace plat
