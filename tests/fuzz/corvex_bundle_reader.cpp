// The picture bundle reader over arbitrary packets: an accepted bundle's items lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/common_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BundleView view;
  uint8_t first[kBundleMaxPictures];
  if (CommonResources::JpegDataOutputUni(data, size, &view, first) != 0) return 0;
  uint64_t at = view.ulFirstStart;
  for (uint32_t i = 0; i < view.ulNum; ++i) {
    if (at + view.aulLens[i] > size) abort();
    if (view.aulLens[i] && first[i] != data[at]) abort();
    at += uint64_t(view.aulLens[i]) + 4;
  }
  if (uint64_t(view.ulXmlStart) + view.ulXmlLen > size) abort();
  return 0;
}
