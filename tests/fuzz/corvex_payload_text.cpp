// The page's payload text of any bytes, for any record count: never more entries than asked
// for or than the player takes, and an AAC record only from an AAC entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "windows/static_unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
  if (ulSize < 1) return 0;
  int32_t lNum = int32_t(int8_t(pData[0]));
  std::string strText(reinterpret_cast<const char*>(pData + 1), ulSize - 1);
  PLAYER_PAYLOAD_INFO_S astEntries[8] = {};
  PLAYER_AUDIO_INFO_S stAac{};
  bool bHasAac = false;
  uint32_t ulCount = UnitParsePayloadText(strText, lNum, astEntries, stAac, bHasAac);
  if (ulCount > 8 || (lNum <= 0 && ulCount != 0) || (lNum > 0 && ulCount > uint32_t(lNum))) std::abort();
  if (bHasAac && (ulCount == 0 || astEntries[ulCount - 1].ulMediaKind != 1 || astEntries[ulCount - 1].ulEncodeType != 2))
    std::abort();
  return 0;
}
