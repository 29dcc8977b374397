#include "base/page_json.h"

#include <cmath>

bool PageInteger(const cJSON* pItem, int64_t llMin, int64_t llMax, int64_t& llValue) {
  if (!cJSON_IsNumber(pItem)) return false;
  double d = pItem->valuedouble;
  // The bounds are at most 2^32 apart from 0, so they are exact as doubles.
  if (!std::isfinite(d) || d != std::trunc(d) || d < double(llMin) || d > double(llMax)) return false;
  llValue = int64_t(d);
  return true;
}
