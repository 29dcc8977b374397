// Run messages: any engine thread posts them into one process-wide queue, and one report
// thread hands them, in queue order, to up to three global callbacks and to the port
// dispatcher.
#pragma once
#include <cstdint>

#include "ZQPlayer.h"

constexpr uint32_t REPORT_QUEUE_SLOTS = 512;
constexpr uint32_t REPORT_SLOT_PAYLOAD = 276;  // one message fills one slot
constexpr uint32_t REPORT_CALLBACK_MAX = 3;
constexpr uint32_t REPORT_IDLE_WAIT_MS = 40;
static_assert(sizeof(REPORT_MSG_S) == 272, "a run message is 272 bytes");

// Creates the queue and starts the report thread: 0, the queue's error, or -1 (thread).
uint32_t Report_Init();
// Stops the report thread (messages still queued are dropped) and frees the queue.
void Report_Cleanup();
// Adds a global callback for good: 0, 2 for null, 1 when three are registered already.
uint32_t Report_SetReportCallBack(PLAYER_RUN_MSG_CB callback);
// The slot called after the global callbacks (the port dispatcher).
void Report_SetPortDispatcher(PLAYER_RUN_MSG_CB dispatcher);
// Queues a copy of the message: 0, 0xF0000033 for null, 260 when full, 19 when no queue.
uint32_t Report_SendMsg(uint32_t port, const REPORT_MSG_S* msg);
// Builds and posts a message with a text or a number value (senders treat failure as a
// warning and go on).
uint32_t Report_Post(uint32_t port, uint32_t type, uint32_t code);
uint32_t Report_PostText(uint32_t port, uint32_t type, uint32_t code, const char* text);
uint32_t Report_PostValue(uint32_t port, uint32_t type, uint32_t code, uint32_t value);
