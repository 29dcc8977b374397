// Internal result codes returned between the engine's operations (0xF0000000 + n); the
// exported codes are PLAYER_ERROR_E in ZQPlayer.h.
#pragma once
#include <cstdint>

#include "ZQPlayer.h"

constexpr uint32_t PLAYER_ERR_INNER_NULL_REPORT = 0xF0000033;
constexpr uint32_t PLAYER_ERR_INNER_NULL_TIME = 0xF0000037;
// Data fed to a port without an open input stream; the feeding export reports it as 26.
constexpr uint32_t PLAYER_ERR_INNER_NO_INPUT_STREAM = 0xF0000080;
// A window that another display shows in already; the start of play reports it as 532.
constexpr uint32_t PLAYER_ERR_INNER_WND_IN_USE = 0xF0000081;
// Sound output: a PCM block length of 0; a write to the sound device that failed.
constexpr uint32_t PLAYER_ERR_INNER_SOUND_LEN = 0xF000002E;
constexpr uint32_t PLAYER_ERR_INNER_SOUND_WRITE = 0xF000002B;
