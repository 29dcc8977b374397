// Internal result codes returned between the engine's operations (0xF0000000 + n); the
// exported codes are PLAYER_ERROR_E in ZQPlayer.h.
#pragma once
#include <cstdint>

#include "ZQPlayer.h"

constexpr uint32_t PLAYER_ERR_INNER_NULL_REPORT = 0xF0000033;
constexpr uint32_t PLAYER_ERR_INNER_NULL_TIME = 0xF0000037;
