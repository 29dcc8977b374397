// Engine start-up and cleanup, and the table of ports.
#pragma once
#include <bitset>
#include <cstdint>
#include <functional>

#include "core/player_port.h"

// Brings the engine up (report queue and thread, port table): 0 or the report's error.
uint32_t Player_Startup();
// Frees every port with its threads, then stops the report thread.
void Player_Cleanup();

// 0 with the number, 3 (memory short, also under the address-space guard) or 259 (all used).
uint32_t Player_AllocPort(uint32_t* port);
// Closes and releases everything of the port; a free number is ignored.
void Player_FreePort(uint32_t port);
// Allocated ports with an open input or network stream, and ports marked in alsoCounted, in one
// pass under the port-table lock: a port in both counts once.
uint32_t Player_GetOpenPortCount(const std::bitset<ZQPLAYER_MAX_PORT>* alsoCounted = nullptr);
// The record of an allocated port, or null. Callers hold the port's API lock, so the
// record cannot be freed under them.
PLAYER_PORT_S* Player_GetPort(uint32_t port);

// For code outside the port's API lock: runs fn on the record of an allocated port under the
// port-table lock, so that the record cannot be freed meanwhile (fn must be short and take no
// API lock). fn's result, or 259 for a free number.
uint32_t Player_WithPortRecord(uint32_t port, const std::function<uint32_t(PLAYER_PORT_S*)>& fn);

// The port's own run-message callback (null removes it): 0 or 259.
uint32_t Player_SetRunMsgCB(uint32_t port, PLAYER_RUN_MSG_CB callback);
// The report thread's port dispatcher: general messages go to the port's own callback.
void Player_RunMsgReportDealWith(uint32_t type, void* body);

constexpr uint64_t PLAYER_MIN_VIRTUAL_MB = 300;
