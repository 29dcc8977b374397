// Engine start-up and cleanup, and the table of ports.
#pragma once
#include <bitset>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/player_port.h"

// Brings the engine up (report queue and thread, port table): 0 or the report's error.
uint32_t Player_Startup();
// Frees every port with its threads, each under the lock portLock gives (when given), so that
// a free running on another thread at the same time is waited for; then stops the report
// thread.
void Player_Cleanup(std::recursive_mutex& (*portLock)(uint32_t port) = nullptr);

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
// As Player_GetPort, logging "Get Port[nnn] Failed." under the caller's name for a free number.
PLAYER_PORT_S* Player_GetPortOrLog(uint32_t port, const char* func);

// For code outside the port's API lock: runs fn on the record of an allocated port under the
// port-table lock, so that the record cannot be freed meanwhile (fn must be short and take no
// API lock). fn's result, or 259 for a free number.
uint32_t Player_WithPortRecord(uint32_t port, const std::function<uint32_t(PLAYER_PORT_S*)>& fn);

// For the exports that run without the API lock and take long (snapshots): the record of an
// allocated port that Player_FreePort is not releasing, held until Player_ReleasePort, or null.
PLAYER_PORT_S* Player_AcquirePort(uint32_t port);
void Player_ReleasePort(PLAYER_PORT_S* rec);

// The port's own run-message callback (null removes it): 0 or 259.
uint32_t Player_SetRunMsgCB(uint32_t port, PLAYER_RUN_MSG_CB callback);
// The report thread's port dispatcher: general messages go to the port's own callback.
void Player_RunMsgReportDealWith(uint32_t type, void* body);

constexpr uint64_t PLAYER_MIN_VIRTUAL_MB = 300;

// ---- stops asked on the port's own threads

// The stops that join the port's threads, and the threads themselves.
constexpr uint32_t PLAYER_STOP_PLAY = 1;
constexpr uint32_t PLAYER_STOP_NET = 2;
constexpr uint32_t PLAYER_STOP_INPUT = 4;
constexpr uint32_t PLAYER_STOP_FREE = 8;
constexpr uint32_t PLAYER_THREAD_RENDER = 1;
constexpr uint32_t PLAYER_THREAD_DECODE = 2;
constexpr uint32_t PLAYER_THREAD_RECV = 4;

// True on the port's render, decode or receive thread (inside one of its callbacks).
bool Player_OnOwnThread(const PLAYER_PORT_S* rec);
// The running threads (PLAYER_THREAD_* bits) that the stops (PLAYER_STOP_* bits) would join.
uint32_t Player_ThreadsToEnd(const PLAYER_PORT_S* rec, uint32_t stops);
// Notes the stops as pending and makes those threads leave their loops (they are joined later,
// by the stop itself): whoever carries the stops out clears the bits.
void Player_DeferStop(PLAYER_PORT_S* rec, uint32_t stops);
// Called by each port thread as it leaves its loop: with a stop pending, the handler set below
// gets the port number (the thread touches the record no more).
void Player_ThreadEnding(PLAYER_PORT_S* rec, uint32_t thread);
void Player_SetDeferredStopHandler(void (*handler)(uint32_t port));
