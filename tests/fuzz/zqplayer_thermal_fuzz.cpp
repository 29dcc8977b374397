// Thermal blocks come from the network in SEI: parsed into a state kept across inputs, copied
// and drawn on a small picture as the render thread does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZQCanvas.h"
#include "core/com_public_fun.h"
#include "display/module_infoverlay.h"

// Fontconfig and Pango keep their caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\nleak:libharfbuzz.so\nleak:libfreetype.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool heap = YWP_HeapCreate() == 0;
  static THERMAL_DATA_S state{};
  static std::vector<uint8_t> pixels(64 * 48 * 4);
  static ZQHDC dc = ZQDC_CreateForImage(pixels.data(), 64, 48, 64 * 4);
  if (!heap || size < 1) return 0;
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> block(data + 1, data + size);
  state.ulEnable = 1;
  SetThermalShowParam(0, 1, 1, 1, 1, data[0] >> 7);
  ThermalInfoParse(THERMAL_FIRE + data[0] % 3, block.data(), &state, uint32_t(block.size()));
  THERMAL_DATA_S* copy = ThermalDataCopy(&state, 25);
  ThermalDataDraw(copy, 0, dc, 64, 48);
  ThermalDataFree(&copy);
  return 0;
}
