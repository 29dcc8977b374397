// The page's Base64 texts (the stream URL): any text decodes within bounds, and what decoding
// gives comes back from encoding it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/common_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size), bytes, again, back;
  CommonResources::Base64decode(text, bytes);
  CommonResources::Base64encode(bytes.data(), again, bytes.size());
  CommonResources::Base64decode(again, back);
  if (back != bytes) __builtin_trap();
  return 0;
}
