// Page requests through the checks and the command table (no socket: replies go nowhere).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/net_util.h"
#include "bridge/plugin_ctrl.h"

namespace {
bool NoNetwork(const char*, std::vector<std::string>&) { return false; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Commands may write the configuration: keep it in a folder of its own.
  static char home[] = "/tmp/corvex-fuzz-home-XXXXXX";
  if (mkdtemp(home)) setenv("HOME", home, 1);
  Net_SetHostResolver(NoNetwork);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CPluginCtrl ctrl;
  ctrl.ParseAndInvoke(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
