/*
 * Wraps the dynamic loader: a handle from LibOpen serves LibSym and ends with LibClose, which both
 * accept null.
 */
#include "platform/dl.h"

#include <dlfcn.h>

namespace plat {

void* LibOpen(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* LibSym(void* lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }

void LibClose(void* lib) {
  if (lib) dlclose(lib);
}

// Gives "." when no loaded object covers the address or its name has no slash.
std::string LibDirOf(const void* addr) {
  Dl_info info{};
  if (!dladdr(addr, &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string LibError() {
  const char* e = dlerror();
  return e ? e : "";
}

}  // namespace plat
