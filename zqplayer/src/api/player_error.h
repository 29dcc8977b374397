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
// Sound optimisation: a stage's handle could not be made, initialised or set, per stage; a
// frame length of 0.
constexpr uint32_t PLAYER_ERR_INNER_NS_CREATE = 0xF000001A;
constexpr uint32_t PLAYER_ERR_INNER_NS_INIT = 0xF000001B;
constexpr uint32_t PLAYER_ERR_INNER_NS_POLICY = 0xF000001C;
constexpr uint32_t PLAYER_ERR_INNER_AGC_CREATE = 0xF000001D;
constexpr uint32_t PLAYER_ERR_INNER_AGC_INIT = 0xF000001E;
constexpr uint32_t PLAYER_ERR_INNER_AGC_CONFIG = 0xF000001F;
constexpr uint32_t PLAYER_ERR_INNER_NSX_CREATE = 0xF0000020;
constexpr uint32_t PLAYER_ERR_INNER_NSX_INIT = 0xF0000021;
constexpr uint32_t PLAYER_ERR_INNER_NSX_POLICY = 0xF0000022;
constexpr uint32_t PLAYER_ERR_INNER_AO_FRAME = 0xF0000023;
