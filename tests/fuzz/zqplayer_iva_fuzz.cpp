// Analytics blocks come from the network: the stream form through DataParse, the SEI form
// through IvaV2Parse, each over a state kept across inputs, and the copies made of it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/com_public_fun.h"
#include "decode/module_iva.h"

namespace {

// Reads every target of a copy's version-2 results as the drawing does.
void WalkResults(const IVA_DATA_S* c) {
  uint64_t at = 0;
  for (uint32_t i = 0; i < c->stV2ResultHead.usNum; ++i) {
    if (at + IVA_V2_TARGET_LEN > c->ulV2ResultLen) __builtin_trap();
    IVA_V2_TARGET_S t;
    __builtin_memcpy(&t, c->pucV2Result + at, sizeof t);
    at += IVA_V2_TARGET_LEN + uint64_t(t.ulAttrLen);
  }
  if (at > c->ulV2ResultLen) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool heap = YWP_HeapCreate() == 0;
  static IVA_DATA_S stream{}, sei{};
  static IVA_META_DATA_S meta{};
  if (!heap || size < 1) return 0;
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> block(data + 1, data + size);
  stream.ulEnable = sei.ulEnable = 1;
  if (data[0] & 1) {
    DataParse(block.data(), uint32_t(block.size()), &stream, &meta);
  } else {
    IvaV2Parse(data[0] & 2 ? IVA_TYPE_V2_RULE : IVA_TYPE_V2_RESULT, block.data(), uint32_t(block.size()), &sei);
    sei.ulVersion = 2;
    if (sei.ulV2ResultPresent) WalkResults(&sei);
  }
  if (stream.ulV1ResultPresent && stream.aulV1ResultHead[0] * uint64_t(IVA_V1_TARGET_LEN) > stream.ulV1ResultLen)
    __builtin_trap();
  IVA_DATA_S* copy = DataCopy(data[0] & 4 ? &sei : &stream, 25, data[0] >> 7);
  DataFree(&copy);
  return 0;
}
