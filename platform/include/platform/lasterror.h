// A per-thread last error, 0 when the thread starts. Each library that links the layer
// has its own copy.
#pragma once
#include <cstdint>

namespace plat {

uint32_t GetLastErrorCode();
void SetLastErrorCode(uint32_t code);

}  // namespace plat
