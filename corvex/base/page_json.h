// Numbers of the page's JSON, read so that none wraps: the dispatcher's arguments and the
// drawing objects' parameters alike.
#pragma once
#include <cjson/cJSON.h>

#include <cstdint>

// A whole JSON number in llMin .. llMax: false for another type, a fraction or a value out of
// range (every number of a request is read through it, so none wraps).
bool PageInteger(const cJSON* pItem, int64_t llMin, int64_t llMax, int64_t& llValue);
