#include "core/player_manager.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "ZQ_Media.h"
#include "core/com_report.h"
#include "decode/module_code.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "core/player_log.h"
#include "display/player_render.h"
#include "receive/player_stream.h"
#include "record/module_file.h"
#include "sound/audioOptimization.h"
#include "sound/audioplay.h"
#include "sound/player_voice.h"
#include "display/videodisplay.h"

namespace {

// Slots are read without the lock by callers holding the port's API lock; they change
// only under it.
std::atomic<PLAYER_PORT_S*> g_portTable[ZQPLAYER_MAX_PORT];
std::mutex g_portTableLock;
// Signalled when a reference of Player_AcquirePort is given back.
std::condition_variable g_portRefReleased;
uint32_t g_nextPort = 0;
std::atomic<void (*)(uint32_t)> g_deferredStopHandler{nullptr};
// The ports' own run-message callbacks live beside the table, not in the records: a callback
// may free its own port, and its slot is still counted when the call returns.
PLAYER_CB_SLOT_S<PLAYER_RUN_MSG_CB> g_runMsgSlots[ZQPLAYER_MAX_PORT];

void FreeRecordBuffers(PLAYER_PORT_S* rec) {
  QUEUE_FreeDecodedBufferQueue(&rec->stDecodedQueue);
  QUEUE_FreePacketBuffer(&rec->stPacketQueue);
  YWP_HeapFree(rec->pucAdjustBuf);
  YWP_HeapFree(rec->pucRecvBuf);
  YWP_HeapFree(rec->pucSpareBuf);
  YWP_HeapFree(rec->pucVideoFrameBuf);
  YWP_HeapFree(rec->pucAudioFrameBuf);
  YWP_HeapFree(rec->pstPayloadMap);
  YWP_HeapFree(rec->pucPcm);
  YWP_HeapFree(rec->pucPrivacyOut);
  rec->pucAdjustBuf = rec->pucRecvBuf = rec->pucSpareBuf = nullptr;
  rec->pucVideoFrameBuf = rec->pucAudioFrameBuf = rec->pucPcm = rec->pucPrivacyOut = nullptr;
  rec->pstPayloadMap = nullptr;
}

void DestroyRecord(PLAYER_PORT_S* rec) {
  rec->~PLAYER_PORT_S();
  YWP_HeapFree(rec);
}

}  // namespace

uint32_t Player_Startup() {
  PLAYER_LOG(PLAYER_LOG_INFO, "Player Startup.");
  uint32_t rc = Report_Init();
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_FATAL, "Failed, Report_Init Error[0x%x].", rc);
    return rc;
  }
  Report_SetPortDispatcher(Player_RunMsgReportDealWith);
  {
    std::lock_guard<std::mutex> lk(g_portTableLock);
    for (auto& slot : g_portTable) slot = nullptr;
  }
  // A missing JPEG library is only logged. The codec lock is a static lock of the codec
  // layer and needs no start-up.
  CODE_JPEG_LOAD();
  ZQMEDIA_Init();
  Video_ResetChannels();
  Player_InitBroadcast();
  // Without a sound layer the ports play no sound, which is no reason to refuse the start-up.
  Audio_Init();
  return 0;
}

void Player_Cleanup(std::recursive_mutex& (*portLock)(uint32_t port)) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Start.");
  for (uint32_t port = 0; port < ZQPLAYER_MAX_PORT; ++port) {
    std::unique_lock<std::recursive_mutex> lk;
    if (portLock) lk = std::unique_lock<std::recursive_mutex>(portLock(port));
    Player_FreePort(port);
  }
  Report_Cleanup();
  CODE_JPEG_UNLOAD();
  Audio_Release();
  Player_FreePrivacyPair();
}

uint32_t Player_AllocPort(uint32_t* port) {
  if (!port) return PLAYER_ERR_INVALID_PARAM;
  if ((plat::AvailVirtualBytes() >> 20) < PLAYER_MIN_VIRTUAL_MB) return PLAYER_ERR_NO_MEMORY;
  uint32_t number = ZQPLAYER_MAX_PORT;
  {
    std::lock_guard<std::mutex> lk(g_portTableLock);
    for (uint32_t i = 0; i < ZQPLAYER_MAX_PORT; ++i) {
      uint32_t candidate = (g_nextPort + i) % ZQPLAYER_MAX_PORT;
      if (!g_portTable[candidate].load()) {
        number = candidate;
        break;
      }
    }
    if (number == ZQPLAYER_MAX_PORT) return PLAYER_ERR_NO_PORT;
    void* raw = YWP_HeapMalloc(sizeof(PLAYER_PORT_S));
    if (!raw) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc Failed, Size:[%zu].", sizeof(PLAYER_PORT_S));
      return PLAYER_ERR_NO_MEMORY;
    }
    // Built with its defaults before it is published, so a lookup never meets a half-made record.
    auto* rec = new (raw) PLAYER_PORT_S;
    rec->ulPort = number;
    POS_InitData(&rec->stPosData);
    NET_AdjustInit(&rec->stNetAdjust, int32_t(number));
    rec->pstStuckDetector = NET_StuckDetectorCreate(number);
    if (!rec->pstStuckDetector) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Create Net Stuck Detector Failed.", number);
      DestroyRecord(rec);
      return PLAYER_ERR_NO_MEMORY;
    }
    g_portTable[number].store(rec, std::memory_order_release);
    g_nextPort = (number + 1) % ZQPLAYER_MAX_PORT;
  }
  // A new port starts without the callback of the one it replaces; set outside the table lock,
  // since it waits for a call of the old one that may be running.
  plat::SetSlot<PLAYER_RUN_MSG_CB>(&g_runMsgSlots[number], nullptr, 1u, 0);
  PTZ_InitInfo(&Player_GetPort(number)->stPtzInfo);
  *port = number;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed.", number);
  return 0;
}

void Player_FreePort(uint32_t port) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return;
  // A record port is freed by the recording that uses it, whatever order a cleanup takes.
  if (rec->pstRecordOwner) return;
  {
    std::unique_lock<std::mutex> lk(g_portTableLock);
    rec->bFreeing = 1;
    g_portRefReleased.wait(lk, [rec] { return rec->ulSnapshotRefs == 0; });
  }
  Player_SnatchRelease(rec);
  // Play stops before the stream closes, so the render thread is gone before the pictures.
  if (rec->ulPlaying || rec->hRenderThread) Player_StopPlay(port);
  // The voice service first: it closes the stream it opened itself.
  Player_CloseVoiceSvc(port);
  Player_CloseStream(port);
  // A recording started on a port without a stream has no stream close to end it.
  Player_StopRecord(port);
  // The clean-up of the fisheye, PTZ, POS, block and key records are done here by their
  // modules once they exist.
  FE_CleanupFisheyeInfo(&rec->stFishEye);
  // The decode thread has ended, so only the idle block threads are left to stop.
  BLOCK_Release(&rec->stDecodedPic, &rec->stBlockDecode);
  PTZ_CleanupInfo(&rec->stPtzInfo, port);
  {
    std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
    CODE_FreeCode(&rec->stVideoCodec);
    CODE_FreeCode(&rec->stAudioCodec);
    CODE_FreeCode(&rec->stJpegCodec);
  }
  Audio_ZQAo_Free(rec);
  FreeRecordBuffers(rec);
  Player_FreeRecordFiles(rec);
  Player_FreeReverseCaches(rec);
  Sei_FreeInfo(&rec->stSeiInfo);
  Player_FreeScrambleState(rec);
  DataFreeState(&rec->stIvaStream);
  DataFreeMeta(&rec->stMetaData);
  POS_DataReset(&rec->stPosData);
  QUEUE_FreeDrawData(&rec->stDecodedPic.stDrawData);
  QUEUE_FreeDrawData(&rec->stAdjustPic.stDrawData);
  NET_StuckDetectorDestroy(rec->pstStuckDetector);
  rec->pstStuckDetector = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_portTableLock);
    g_portTable[port].store(nullptr, std::memory_order_release);
  }
  DestroyRecord(rec);
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed.", port);
}

uint32_t Player_GetOpenPortCount(const std::bitset<ZQPLAYER_MAX_PORT>* alsoCounted) {
  std::lock_guard<std::mutex> lk(g_portTableLock);
  uint32_t count = 0;
  for (uint32_t port = 0; port < ZQPLAYER_MAX_PORT; ++port) {
    PLAYER_PORT_S* rec = g_portTable[port].load();
    uint32_t state = rec ? rec->enState.load() : PORT_STATE_IDLE;
    if (state == PORT_STATE_INPUT_STREAM || state == PORT_STATE_NET_STREAM || (alsoCounted && alsoCounted->test(port)))
      count++;
  }
  return count;
}

PLAYER_PORT_S* Player_GetPort(uint32_t port) {
  return port < ZQPLAYER_MAX_PORT ? g_portTable[port].load(std::memory_order_acquire) : nullptr;
}

PLAYER_PORT_S* Player_GetPortOrLog(uint32_t port, const char* func) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Get Port[%03u] Failed.", port);
  return rec;
}

uint32_t Player_WithPortRecord(uint32_t port, const std::function<uint32_t(PLAYER_PORT_S*)>& fn) {
  if (port >= ZQPLAYER_MAX_PORT) return PLAYER_ERR_NO_PORT;
  std::lock_guard<std::mutex> lk(g_portTableLock);
  PLAYER_PORT_S* rec = g_portTable[port].load();
  return rec ? fn(rec) : uint32_t(PLAYER_ERR_NO_PORT);
}

PLAYER_PORT_S* Player_AcquirePort(uint32_t port) {
  if (port >= ZQPLAYER_MAX_PORT) return nullptr;
  std::lock_guard<std::mutex> lk(g_portTableLock);
  PLAYER_PORT_S* rec = g_portTable[port].load();
  if (!rec || rec->bFreeing) return nullptr;
  rec->ulSnapshotRefs++;
  return rec;
}

void Player_ReleasePort(PLAYER_PORT_S* rec) {
  {
    std::lock_guard<std::mutex> lk(g_portTableLock);
    rec->ulSnapshotRefs--;
  }
  g_portRefReleased.notify_all();
}

uint32_t Player_SetRunMsgCB(uint32_t port, PLAYER_RUN_MSG_CB callback) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port[%03u] Failed.", port);
    return PLAYER_ERR_NO_PORT;
  }
  plat::SetSlot(&g_runMsgSlots[port], callback, 1u, 0);
  return 0;
}

void Player_RunMsgReportDealWith(uint32_t type, void* body) {
  if (type != REPORT_TYPE_GENERAL || !body) return;
  auto* msg = static_cast<REPORT_MSG_BODY_S*>(body);
  if (msg->ulPort >= ZQPLAYER_MAX_PORT) return;
  bool allocated;
  {
    std::lock_guard<std::mutex> lk(g_portTableLock);
    allocated = g_portTable[msg->ulPort].load() != nullptr;
  }
  if (msg->ulCode == REPORT_PATH_NAME) {
    msg->aucValue[REPORT_MSG_VALUE_LEN - 1] = 0;
    PLAYER_LOG(PLAYER_LOG_INFO, "Player_RunMsgReportDealWith, Port[%03u] ErrCode[%u] PathName[%s].", msg->ulPort,
               msg->ulCode, reinterpret_cast<const char*>(msg->aucValue));
  }
  if (!allocated) return;
  // Called outside the table lock, since the host's callback may call into the same port.
  plat::CallSlot(&g_runMsgSlots[msg->ulPort], [&](const PLAYER_CB_ENTRY_S<PLAYER_RUN_MSG_CB>& e) {
    PLAYER_LOG(PLAYER_LOG_INFO, "Deal With SDK RunMsg Info CallBack Port[%u] pfn = %p", msg->ulPort,
               reinterpret_cast<void*>(e.pfnCallBack));
    e.pfnCallBack(REPORT_TYPE_GENERAL, body);
  });
}

bool Player_OnOwnThread(const PLAYER_PORT_S* rec) {
  return plat::ThreadIsCurrent(rec->hRenderThread) || plat::ThreadIsCurrent(rec->hDecodeThread) ||
         plat::ThreadIsCurrent(rec->hRecvThread);
}

uint32_t Player_ThreadsToEnd(const PLAYER_PORT_S* rec, uint32_t stops) {
  uint32_t state = rec->enState;
  bool stream = (stops & PLAYER_STOP_FREE) || ((stops & PLAYER_STOP_NET) && state == PORT_STATE_NET_STREAM) ||
                ((stops & PLAYER_STOP_INPUT) && state == PORT_STATE_INPUT_STREAM);
  bool play = stream || (stops & PLAYER_STOP_PLAY);  // a close stops play first
  uint32_t threads = 0;
  if (play && rec->hRenderThread) threads |= PLAYER_THREAD_RENDER;
  if (stream && rec->hDecodeThread) threads |= PLAYER_THREAD_DECODE;
  if (stream && rec->hRecvThread) threads |= PLAYER_THREAD_RECV;
  return threads;
}

void Player_DeferStop(PLAYER_PORT_S* rec, uint32_t stops) {
  uint32_t threads = Player_ThreadsToEnd(rec, stops);
  // Noted before the flags drop, so that a thread leaving its loop always sees it.
  rec->ulDeferredStop |= stops;
  if (threads & PLAYER_THREAD_RENDER) rec->ulPlaying = 0;
  if (threads & (PLAYER_THREAD_DECODE | PLAYER_THREAD_RECV)) {
    rec->ulRunFlag = 0;
    NET_ShutdownRecvSocket(&rec->stRecvInfo);
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Stop[0x%x] Asked On Its Own Thread, Done When Threads[0x%x] End.",
             rec->ulPort, stops, threads);
  if ((rec->ulThreadsEnded & threads) != threads) return;
  if (auto handler = g_deferredStopHandler.load()) handler(rec->ulPort);
}

void Player_ThreadEnding(PLAYER_PORT_S* rec, uint32_t thread) {
  rec->ulThreadsEnded |= thread;
  if (!rec->ulDeferredStop) return;
  if (auto handler = g_deferredStopHandler.load()) handler(rec->ulPort);
}

void Player_SetDeferredStopHandler(void (*handler)(uint32_t port)) { g_deferredStopHandler = handler; }
