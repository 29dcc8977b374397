/*
 * Decouples the threads that raise run messages from the callbacks that receive them. The
 * Report_Post functions build a zeroed message, Report_SendMsg copies it into the queue and sets
 * the wake event, and ReportThreadEntry takes it out and passes it to Deliver. Report_Init must
 * succeed before messages can be queued, and Report_Cleanup joins the thread before it frees the
 * queue. Callbacks run on the report thread, so a slow one delays all later messages.
 */
#include "core/com_report.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/com_public_fun.h"
#include "core/module_queue.h"
#include "platform/sync.h"
#include "api/player_error.h"
#include "core/player_log.h"

namespace {

QUEUE_PACKET_BUFFER_S g_reportQueue;
ZOKA_THREAD_H g_reportThread = nullptr;
std::atomic<uint32_t> g_reportRun{0};
// Never destroyed: a host that exits without cleanup leaves the report thread waiting on it,
// and destroying a condition variable that has a waiter blocks the exit for good.
plat::Event& ReportWake() {
  static plat::Event* e = new plat::Event;
  return *e;
}

// Slots are written under the lock before the count is raised (release), so the report
// thread sees only complete slots (acquire) without taking the lock.
std::mutex g_callbackLock;
std::atomic<PLAYER_RUN_MSG_CB> g_callbacks[REPORT_CALLBACK_MAX];
std::atomic<uint32_t> g_callbackCount{0};
std::atomic<PLAYER_RUN_MSG_CB> g_portDispatcher{nullptr};

void Deliver(const uint8_t* data) {
  REPORT_MSG_S msg;
  std::memcpy(&msg, data, sizeof msg);
  // The count is read once and no lock is held, so a callback may register another one, which is
  // first called for the next message. The message is a local copy: receivers must not keep its
  // address.
  uint32_t count = g_callbackCount.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < count; ++i) g_callbacks[i].load()(msg.ulType, &msg.stBody);
  if (PLAYER_RUN_MSG_CB d = g_portDispatcher.load()) d(msg.ulType, &msg.stBody);
}

void* ReportThreadEntry(void*) {
  while (g_reportRun.load()) {
    uint8_t* data = nullptr;
    uint32_t len = 0;
    // After a packet is taken the loop goes straight on to the next, so a backlog drains without
    // waiting. Only when none is taken does the thread wait for the event.
    if (QUEUE_GetPacket(&g_reportQueue, &data, &len) == 0 && len <= sizeof(REPORT_MSG_S)) {
      if (len == sizeof(REPORT_MSG_S)) Deliver(data);
      continue;
    }
    ReportWake().Wait(REPORT_IDLE_WAIT_MS);
  }
  return nullptr;
}

}  // namespace

uint32_t Report_Init() {
  uint32_t rc = QUEUE_InitPacketBuffer(REPORT_SLOT_PAYLOAD, &g_reportQueue, REPORT_QUEUE_SLOTS);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Report_Init Failed, QUEUE_InitPacketBuffer Failed, Size:[%u], Num:[%u].",
               REPORT_SLOT_PAYLOAD, REPORT_QUEUE_SLOTS);
    return rc;
  }
  // Set before the thread starts, which would otherwise read 0 and end at once.
  g_reportRun = 1;
  if (ZOKA_SDK_thr_create(ReportThreadEntry, nullptr, &g_reportThread) != 0) {
    g_reportRun = 0;
    QUEUE_FreePacketBuffer(&g_reportQueue);
    PLAYER_LOG(PLAYER_LOG_ERROR, "Report_Init Failed, ZOKA_SDK_thr_create Failed.");
    return static_cast<uint32_t>(-1);
  }
  return 0;
}

void Report_Cleanup() {
  // The flag is cleared before the event is set, so the woken thread sees it and leaves its loop.
  // A delivery in progress finishes first.
  g_reportRun = 0;
  ReportWake().Set();
  ZOKA_SDK_thr_join(&g_reportThread);
  QUEUE_FreePacketBuffer(&g_reportQueue);
}

uint32_t Report_SetReportCallBack(PLAYER_RUN_MSG_CB callback) {
  if (!callback) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "NULL Func Ptr.");
    return PLAYER_ERR_INVALID_ARG;
  }
  std::lock_guard<std::mutex> lk(g_callbackLock);
  uint32_t count = g_callbackCount.load();
  if (count >= REPORT_CALLBACK_MAX) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CallBack Num Exceed %u .", REPORT_CALLBACK_MAX);
    return 1;
  }
  g_callbacks[count] = callback;
  g_callbackCount.store(count + 1, std::memory_order_release);
  PLAYER_LOG(PLAYER_LOG_INFO, "Set MsgCB: %p .", reinterpret_cast<void*>(callback));
  return 0;
}

void Report_SetPortDispatcher(PLAYER_RUN_MSG_CB dispatcher) { g_portDispatcher = dispatcher; }

uint32_t Report_SendMsg(uint32_t port, const REPORT_MSG_S* msg) {
  if (!msg) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Report Info is Null.", port);
    return PLAYER_ERR_INNER_NULL_REPORT;
  }
  // A message of 272 bytes takes one slot, and the ring keeps one of its 512 slots free, so 511
  // can wait. The next is refused rather than blocking the sender.
  uint32_t rc = QUEUE_AddPacket(&g_reportQueue, reinterpret_cast<const uint8_t*>(msg), sizeof *msg);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Report_SendMsg Failed, QUEUE_AddPacket Failed, Error[0x%x].", port, rc);
    return rc;
  }
  ReportWake().Set();
  return 0;
}

namespace {
uint32_t PostWith(uint32_t port, uint32_t type, uint32_t code, const void* value, size_t len) {
  REPORT_MSG_S msg;
  std::memset(&msg, 0, sizeof msg);
  msg.ulType = type;
  msg.stBody.ulPort = port;
  msg.stBody.ulCode = code;
  // Copies at most one byte less than the field, so the last byte stays zero from the memset and a
  // long text is cut but still terminated.
  if (value) std::memcpy(msg.stBody.aucValue, value, std::min(len, sizeof msg.stBody.aucValue - 1));
  uint32_t rc = Report_SendMsg(port, &msg);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Warning, send report Failed, Error:[0x%x].", port, rc);
  return rc;
}
}  // namespace

uint32_t Report_Post(uint32_t port, uint32_t type, uint32_t code) { return PostWith(port, type, code, nullptr, 0); }

uint32_t Report_PostText(uint32_t port, uint32_t type, uint32_t code, const char* text) {
  return PostWith(port, type, code, text, text ? std::strlen(text) : 0);
}

uint32_t Report_PostValue(uint32_t port, uint32_t type, uint32_t code, uint32_t value) {
  // The number travels as its four raw bytes in host order, not as digits.
  return PostWith(port, type, code, &value, sizeof value);
}
