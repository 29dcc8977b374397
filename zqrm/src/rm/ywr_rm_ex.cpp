// The exported interface of ZQRM_Module: lifecycle, blocking start and stop of a stream, the
// callbacks and the mapping of engine reports to state reports and results.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ZQRM_Module.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "rm_util.h"
#include "ywr_rm.h"

namespace {

constexpr uint32_t kDefaultWaitMs = 45000;
constexpr uint32_t kStopWaitMs = 1000;

// One per session: how a blocking export waits for the engine's report.
struct RM_SYNC_INFO_S {
  std::mutex oMutex;         // guards the waiting flag and the reported code
  bool bWaiting = false;     // an export waits on this session
  bool bHasCode = false;     // a report arrived for the current wait
  int32_t lCode = 0;         // the last engine report handed to a waiter
  plat::Event oEvent{true};  // manual-reset
  uint32_t ulSession = 0;
  std::atomic<uint32_t> ulWaitMs{kDefaultWaitMs};
  // Held by a blocking export for its whole call, so that the calls of one session never
  // share a wait. The engine never takes it.
  plat::RecursiveLock oSyncLock;
  // The picture-listener fields of stream types 4 and 5 belong to the picture receiver.
};

std::mutex g_oInitLock;
uint32_t g_ulInitCount = 0;
std::atomic<uint32_t> g_ulSyncCount{0};
RM_SYNC_INFO_S* g_pstSyncInfo = nullptr;
std::atomic<RM_STATE_CALLBACK_PF> g_pfnState{nullptr};
std::atomic<RM_DATA_CALLBACK_PF> g_pfnData{nullptr};
std::atomic<RM_JPEG_CALLBACK_PF> g_pfnJpeg{nullptr};
std::atomic<RM_LOG_CALLBACK_PF> g_pfnLog{nullptr};
std::atomic<int32_t> g_lExLogLevel{4};

const float kScaleTable[RM_SCALE_COUNT] = {
    -16, -8, -4, -2, -1, -0.5f, -0.25f, 0.25f, 0.5f, 1, 2, 4, 8, 16, 202, 204, 208, 216, -202,
    -204, -208, -216, 301, 255, -255, 40, 232, -232, 264, -264, 328, -328, 456, -456, 32, -32, 254};

void RM_NullLog(int32_t, const char*, int32_t, const char*, ...) {}

void RM_ExWriteLog(int32_t lLevel, const char* pcFile, int32_t lLine, const char* pcFunc,
                   const char* pcFmt, ...) __attribute__((format(printf, 5, 6)));
void RM_ExWriteLog(int32_t lLevel, const char* pcFile, int32_t lLine, const char* pcFunc,
                   const char* pcFmt, ...) {
  RM_LOG_CALLBACK_PF pfn = g_pfnLog.load();
  if (!pfn || lLevel > g_lExLogLevel.load()) return;
  va_list ap;
  va_start(ap, pcFmt);
  RM_EmitLog(pfn, lLevel, pcFile, lLine, pcFunc, pcFmt, ap);
  va_end(ap);
}
#define RM_EXLOG(level, ...) RM_ExWriteLog(level, __FILE__, __LINE__, __func__, __VA_ARGS__)

RM_SYNC_INFO_S* Sync(uint32_t ulSession) {
  return ulSession < g_ulSyncCount.load() ? &g_pstSyncInfo[ulSession] : nullptr;
}

// Engine report to state report; -1 when the report reaches no callback.
int64_t RM_ReportToState(int32_t report) {
  static const struct {
    int32_t report;
    int32_t state;
  } kMap[] = {{RM_REPORT_SEND_FAILED, RM_SENDMSG_FAILED},
              {RM_REPORT_TIMEOUT, RM_SESSION_TIMEOUT},
              {RM_REPORT_ERROR, RM_SESSION_ERROR},
              {RM_REPORT_STREAM_FULL, RM_STREAMNUM_FULL},
              {RM_REPORT_THIRD_STOP, RM_THIRD_STOP},
              {RM_REPORT_PLAY_END, RM_SESSION_OVER},
              {RM_REPORT_UPDATE, RM_SESSION_UPDATE},
              {RM_REPORT_DOWNLOAD_OVER, RM_STREAM_DOWNLOAD_OVER},
              {RM_REPORT_AUTH_FAILED, RM_SESSION_AUTH_FALIED},
              {RM_REPORT_DEVICE_SLEPT, RM_DEVICE_SLEPT},
              {RM_REPORT_STREAM_MAIN, RM_STREAM_MAIN},
              {RM_REPORT_STREAM_SUB, RM_STREAM_SUB},
              {RM_REPORT_STREAM_THIRD, RM_STREAM_THIRD}};
  for (const auto& e : kMap) {
    if (e.report == report) return e.state;
  }
  if (report == RM_REPORT_STATUS_404) return report;
  if (report >= RM_REPORT_SERVER_BASE && RM_IsServerCode(report - RM_REPORT_SERVER_BASE))
    return report;
  return -1;
}

const char* StateReportName(int64_t state) {
  static const char* const kNames[] = {
      "RM_SENDMSG_FAILED",      "RM_SESSION_TIMEOUT", "RM_SESSION_ERROR",
      "RM_STREAMNUM_FULL",      "RM_THIRD_STOP",      "RM_SESSION_OVER",
      "RM_SESSION_UPDATE",      "RM_STREAM_DOWNLOAD_OVER", "RM_SESSION_AUTH_FALIED",
      "RM_DEVICE_SLEPT",        "RM_STREAM_MAIN",     "RM_STREAM_SUB",
      "RM_STREAM_THIRD"};
  if (state >= 0 && state < int64_t(sizeof kNames / sizeof kNames[0])) return kNames[state];
  return "RM_SERVER_CODE";
}

void RM_StateReport(uint32_t ulSession, int32_t lReport) {
  RM_SYNC_INFO_S* sync = Sync(ulSession);
  if (!sync) return;
  {
    std::lock_guard<std::mutex> lk(sync->oMutex);
    if (sync->bWaiting && !sync->bHasCode) {
      sync->lCode = lReport;
      sync->bHasCode = true;
      sync->oEvent.Set();
      return;
    }
    // Playback over: later control calls return at once.
    if (lReport == RM_REPORT_PLAY_END) sync->lCode = lReport;
  }
  // Reports 3, 4, 5 and 8 also close the picture listener of stream types 4 and 5, which
  // comes with the picture receiver.
  int64_t state = RM_ReportToState(lReport);
  if (state < 0) return;
  RM_EXLOG(2, "Session[S%03u] Error State Report[%d]: %s.", ulSession, lReport,
           StateReportName(state));
  RM_STATE_CALLBACK_PF cb = g_pfnState.load();
  if (cb) cb(ulSession, uint32_t(state));
}

void RM_DataOutput(uint32_t ulSession, const uint8_t* pucData, int32_t lLen) {
  RM_DATA_CALLBACK_PF cb = g_pfnData.load();
  if (cb) cb(ulSession, pucData, lLen);
}

// Arms the sync record for one wait. The stop keeps the code stored by the start, because it
// tells whether there is a stream to tear down.
void Arm(RM_SYNC_INFO_S* sync, bool clearCode) {
  std::lock_guard<std::mutex> lk(sync->oMutex);
  sync->bWaiting = true;
  sync->bHasCode = false;
  if (clearCode) sync->lCode = 0;
  sync->oEvent.Reset();
}

// Ends a wait: true when a report arrived (even one that came just after the time-out).
bool Disarm(RM_SYNC_INFO_S* sync, int32_t& code) {
  std::lock_guard<std::mutex> lk(sync->oMutex);
  bool got = sync->bHasCode;
  code = sync->lCode;
  sync->bWaiting = false;
  sync->bHasCode = false;
  sync->oEvent.Reset();
  return got;
}

bool WaitReport(RM_SYNC_INFO_S* sync, uint32_t ms, int32_t& code) {
  sync->oEvent.Wait(ms);
  return Disarm(sync, code);
}

uint32_t RM_GetCurSessionID(uint32_t ulSession, char* pcOut) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  if (p->stLink.lState.load() == SESSION_CLOSE) return RM_ERR_SESSION_CLOSED;
  memcpy(pcOut, p->stInfo.szSessionId, 63);
  pcOut[63] = '\0';
  return RM_OK;
}

// Reports the stream rank of the SDP once: main, sub or third stream.
void RM_StreamType(uint32_t ulSession) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return;
  int32_t rank;
  {
    plat::LockGuard lock(p->oLock);
    rank = p->stInfo.lStreamRank;
  }
  if (rank >= 0 && rank <= 2) {
    RM_StateReport(ulSession, RM_REPORT_STREAM_MAIN + rank);
  } else if (rank == -1) {
    RM_EXLOG(4, "Not ulStreamType.");
  } else {
    RM_EXLOG(3, "Invalid ulStreamType:[%d].", rank);
  }
}

struct RM_TASK_S {
  const char* pcUrl;
  uint32_t ulTypeWord;
  const char* pcDest;
  uint16_t usClientPort;
  uint32_t ulKeepAlive;
  float fScale;
  int64_t llStart;
  int64_t llEnd;
  RM_DATA_CALLBACK_PF pfnData;
  uint32_t ulFlow;
  bool bCallerMode;
};

// Fills a free session and starts its connection; from here the engine runs it.
uint32_t RM_CreateStreamTaskEx(uint32_t ulSession, const RM_TASK_S& t) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) {
    RM_EXLOG(2, "Invalid Session Num:[%u].", ulSession);
    return RM_ERR_INVALID_SESSION;
  }
  plat::LockGuard lock(p->oLock);
  RM_SESSION_INFO_S& s = p->stInfo;
  int32_t state = p->stLink.lState.load();
  if (RM_IsPlaying(state)) {
    // A second start must not disturb the stream that plays: it is refused at once.
    RM_EXLOG(3, "Session[S%03u] is Streaming, State:[%d].", ulSession, state);
    return RM_ERR_BUSY;
  }
  if (state != SESSION_CLOSE) {
    RM_EXLOG(3, "Session[S%03u] In Process,State:[%d].", ulSession, state);
    return RM_ERR_BUSY;
  }
  s.szSessionId[0] = '\0';
  std::string url;
  RM_GetUrlSessionID(t.pcUrl, &s, url);
  uint32_t rc = RM_OK;
  if (!t.bCallerMode) {
    rc = RM_RetrieveUserAndPass(url, &s);
  } else {
    // The caller computes the responses: credentials in the URL are only removed.
    url = RM_UrlForLog(url);
  }
  if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] Retrieve Username&Password Form URL Failed.", ulSession);
    return rc;
  }
  rc = RM_RetrieveIPandPort(url, &s);
  if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] Retrieve IP&Port From URL Failed.", ulSession);
    return rc;
  }
  if (!RM_CopyField(s.szStreamUrl, url) || !RM_CopyField(s.szDest, t.pcDest)) {
    RM_EXLOG(2, "Session[S%03u] URL or Destination Too Long.", ulSession);
    return RM_ERR_TOO_LONG;
  }
  s.lFlow = int32_t(t.ulFlow);
  s.lStreamType = int32_t(t.ulTypeWord & 0x3FFF);
  s.lStreamMode = int32_t(t.ulTypeWord & 0xC000);
  if (s.lFlow == RM_FLOW_FASTPLAY && !RM_AddFastplaySuffix(s)) return RM_ERR_TOO_LONG;
  // The UPnP mapping of a UDP stream (stream type word 1) comes with the port-mapping module.
  int fd = -1;
  rc = RM_InitMsg(s.szDevAddr, s.usDevPort, s.lAddrKind, &fd);
  if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] Msg Init Error, Dest:[%s:%u].", ulSession, s.szDevAddr,
             s.usDevPort);
    return rc;
  }
  s.lSessionNo = int32_t(ulSession);
  s.lKeepAliveMode = int32_t(t.ulKeepAlive);
  s.usClientPort = t.usClientPort;
  s.usClientPort2 = uint16_t(t.usClientPort + 1);
  s.llStateTime = RM_Now();
  s.lStreamRank = -1;
  s.bUpdatePlayTime = 0;
  s.llLastOptionTime = 0;
  s.lOptionResends = 0;
  s.szVideoCtrl[0] = s.szAudioCtrl[0] = s.szBackCtrl[0] = '\0';
  s.lReplyStatus = s.lServerErr = 0;
  s.bAuthNeeded = 0;
  s.bAuthResent = 0;
  s.bCallerMode = t.bCallerMode ? 1 : 0;
  s.lResumeState = SESSION_CLOSE;
  s.fSpeed = t.fScale;
  s.bRangeGiven = (t.llStart && t.llEnd) ? 1 : 0;
  s.llStartTime = t.llStart;
  s.llPlayTime = t.llStart;
  s.llEndTime = t.llEnd;
  RM_SESSION_LINK_S& link = p->stLink;
  link.ulGen.fetch_add(1);
  link.pfnMedia.store(t.pfnData);
  link.bMediaOn.store(1);
  link.bMediaSinceOption.store(0);
  link.iSocket.store(fd);
  link.lState.store(SESSION_INIT);
  RM_WakeMain();
  return RM_OK;
}

// TEARDOWN of a playing session; 707 for a closed one, 402 for one in another state.
uint32_t RM_DestroyStreamTask(uint32_t ulSession) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  int32_t state = p->stLink.lState.load();
  if (state == SESSION_CLOSE) return RM_ERR_SESSION_CLOSED;
  if (!RM_IsPlaying(state)) return RM_ERR_BUSY;
  if (RM_MsgTeardown(p) == RM_OK) {
    p->stInfo.bChallengePreset = 0;
    p->stLink.lState.store(SESSION_TEARDOWN_OK);
  } else {
    p->stLink.lState.store(SESSION_MSG_ERROR);
  }
  RM_WakeMain();
  return RM_OK;
}

uint32_t RM_ReportToErrCode(int32_t report) {
  switch (report) {
    case RM_REPORT_SEND_FAILED:
      return RM_ERR_SEND_FAILED;
    case RM_REPORT_TIMEOUT:
      return RM_ERR_TIMEOUT;
    case RM_REPORT_ERROR:
      return RM_ERR_SESSION_ERROR;
    case RM_REPORT_STREAM_FULL:
      return RM_ERR_STREAM_FULL;
    case RM_REPORT_THIRD_STOP:
    case RM_REPORT_DEVICE_SLEPT:
      return RM_ERR_SESSION_CLOSED;
    case RM_REPORT_STATUS_560:
      return RM_ERR_STATUS_560;
    case RM_REPORT_AUTH_FAILED:
      return RM_ERR_AUTH_FAILED;
    case RM_REPORT_STATUS_404:
      return RM_REPORT_STATUS_404;
    default:
      break;
  }
  if (report >= RM_REPORT_SERVER_BASE && RM_IsServerCode(report - RM_REPORT_SERVER_BASE))
    return uint32_t(report);
  return RM_ERR_UNKNOWN_STATE;
}

struct RM_START_S {
  RM_TASK_S stTask;
  int32_t lSession;         // -1: a spare one
  uint32_t ulWaitMs;        // 0: the record's wait time
  bool bTimeoutIsReport4;   // a wait that runs out counts as a time-out report
  bool bReportRank;
  uint32_t* pulSession;
  char* pcSessionId;
};

uint32_t CheckStart(const RM_TASK_S& t, const void* outSession, const char* outId,
                    bool needId) {
  if (!t.pcUrl || !t.pcDest || !outSession || (needId && !outId)) {
    RM_EXLOG(2, "Failed, Invalid Param.");
    return RM_ERR_NULL_PARAM;
  }
  if ((t.ulTypeWord & 0xC000) == RM_STREAM_MODE_AUDIO_ONLY) {
    RM_EXLOG(2, "Failed, Only Audio Stream Mode[0x%x] Not Support.", t.ulTypeWord & 0xC000);
    return RM_ERR_AUDIO_ONLY;
  }
  uint32_t type = t.ulTypeWord & 0x3FFF;
  if (type == RM_STREAM_KORVANE1 || type == RM_STREAM_KORVANE2) {
    // These transports push picture bundles to a local listener, which is not part of the
    // library yet.
    RM_EXLOG(2, "Failed, Stream Type[%u] Needs The Picture Receiver.", type);
    return RM_ERR_STREAM_TYPE;
  }
  if (g_ulSyncCount.load() == 0) return RM_ERR_INVALID_SESSION;
  return RM_OK;
}

uint32_t TakeSession(int32_t lSession, uint32_t& session, bool& spare) {
  spare = lSession < 0;
  if (spare) {
    uint32_t rc = RM_GetSpareSessionNo(&session);
    if (rc != RM_OK) RM_EXLOG(2, "Failed, RTSP Session Full.");
    return rc;
  }
  session = uint32_t(lSession);
  return session < RM_SessionCount() ? RM_OK : RM_ERR_INVALID_SESSION;
}

void LogDone(uint32_t session, uint32_t rc, const RM_TASK_S& t) {
  RM_EXLOG(4, "Session[S%03u] Done=%u, URL[%s], StreamType[0x%x], Dest[%s].", session, rc,
           RM_UrlForLog(t.pcUrl).c_str(), t.ulTypeWord, t.pcDest);
}

uint32_t RM_Start(const RM_START_S& a) {
  uint32_t rc = CheckStart(a.stTask, a.pulSession, a.pcSessionId, true);
  if (rc != RM_OK) return rc;
  uint32_t session = 0;
  bool spare = false;
  rc = TakeSession(a.lSession, session, spare);
  if (rc != RM_OK) return rc;
  RM_SYNC_INFO_S* sync = Sync(session);
  plat::LockGuard callLock(sync->oSyncLock);
  Arm(sync, true);
  rc = RM_CreateStreamTaskEx(session, a.stTask);
  int32_t code = 0;
  if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] Create Stream Task[%s] Failed, Error:[%u].", session,
             RM_UrlForLog(a.stTask.pcUrl).c_str(), rc);
    Disarm(sync, code);
    if (spare) RM_ReleaseSpare(session);
    return rc;
  }
  uint32_t waitMs = a.ulWaitMs ? a.ulWaitMs : sync->ulWaitMs.load();
  if (!WaitReport(sync, waitMs, code)) {
    RM_EXLOG(2, "Session[S%03u] Wait Timeout, Overtime[%u ms].", session, waitMs);
    RM_DestroySocket(session);
    if (a.bTimeoutIsReport4) code = RM_REPORT_TIMEOUT;
  }
  if (code == RM_REPORT_PLAY_OK) {
    *a.pulSession = session;
    RM_GetCurSessionID(session, a.pcSessionId);
    rc = RM_OK;
  } else {
    rc = RM_ReportToErrCode(code);
    RM_EXLOG(2, "Session[S%03u] Start Stream Failed, State:[%d], Return:[%u].", session, code, rc);
  }
  if (spare) RM_ReleaseSpare(session);
  LogDone(session, rc, a.stTask);
  if (rc == RM_OK && a.bReportRank) RM_StreamType(session);
  return rc;
}

}  // namespace

uint32_t ZOKA_RM_Init(uint32_t ulMaxSession, RM_STATE_CALLBACK_PF pfnState,
                      RM_DATA_CALLBACK_PF pfnData, RM_JPEG_CALLBACK_PF pfnJpeg,
                      RM_LOG_CALLBACK_PF pfnLog) {
  std::lock_guard<std::mutex> lk(g_oInitLock);
  if (ulMaxSession == 0 || ulMaxSession > RM_MAX_SESSIONS) {
    RM_LOG_CALLBACK_PF log = pfnLog ? pfnLog : g_pfnLog.load();
    if (log) {
      std::string text = RM_Format("(%s) Invalid MaxSession[%u], Init Failed.", __func__,
                                   ulMaxSession);
      log(2, "ywr_rm_ex.cpp", __LINE__, "%s", text.c_str());
    }
    return RM_ERR_INVALID_SESSION;
  }
  if (g_ulInitCount > 0) {
    ++g_ulInitCount;
    RM_STATE_CALLBACK_PF noState = nullptr;
    RM_DATA_CALLBACK_PF noData = nullptr;
    RM_JPEG_CALLBACK_PF noJpeg = nullptr;
    g_pfnState.compare_exchange_strong(noState, pfnState);
    g_pfnData.compare_exchange_strong(noData, pfnData);
    g_pfnJpeg.compare_exchange_strong(noJpeg, pfnJpeg);
    return RM_ERR_ALREADY_INIT;
  }
  g_pfnLog.store(pfnLog ? pfnLog : RM_NullLog);
  g_pstSyncInfo = new (std::nothrow) RM_SYNC_INFO_S[ulMaxSession];
  if (!g_pstSyncInfo) {
    RM_EXLOG(1, "Failed to Malloc gpstSyncInfo.");
    return RM_ERR_NO_MEMORY;
  }
  for (uint32_t i = 0; i < ulMaxSession; ++i) g_pstSyncInfo[i].ulSession = i;
  g_pfnState.store(pfnState);
  g_pfnData.store(pfnData);
  g_pfnJpeg.store(pfnJpeg);
  g_ulSyncCount.store(ulMaxSession);
  uint32_t rc = RM_Init(ulMaxSession, g_pfnLog.load(), RM_StateReport, RM_DataOutput);
  if (rc != RM_OK) {
    RM_EXLOG(1, "RM_Init Failed, Error:[%u].", rc);
    g_ulSyncCount.store(0);
    delete[] g_pstSyncInfo;
    g_pstSyncInfo = nullptr;
    return rc;
  }
  // The picture receive thread of stream types 4 and 5 comes with the picture receiver.
  g_ulInitCount = 1;
  RM_EXLOG(4, "Success, MaxSession:[%u].", ulMaxSession);
  return RM_OK;
}

uint32_t ZOKA_RM_Cleanup(void) {
  std::lock_guard<std::mutex> lk(g_oInitLock);
  // A cleanup without an init has nothing to take down.
  if (g_ulInitCount == 0) return RM_OK;
  if (--g_ulInitCount > 0) return RM_OK;
  // The picture receive thread and the UPnP mappings are taken down here once those modules
  // exist.
  RM_Cleanup();
  g_ulSyncCount.store(0);
  delete[] g_pstSyncInfo;
  g_pstSyncInfo = nullptr;
  RM_EXLOG(4, "Success.");
  g_pfnState.store(nullptr);
  g_pfnData.store(nullptr);
  g_pfnJpeg.store(nullptr);
  return RM_OK;
}

uint32_t ZOKA_RM_SetLog(uint32_t ulLevel) {
  if (ulLevel < 1 || ulLevel > 5) {
    RM_EXLOG(2, "Error Log Level[%u].", ulLevel);
    return RM_ERR_INVALID_VALUE;
  }
  g_lExLogLevel.store(int32_t(ulLevel));
  RM_SetLogLevel(ulLevel);
  return RM_OK;
}

uint32_t ZOKA_RM_StartStreamV2(int32_t lSession, const char* pcUrl, uint32_t ulStreamType,
                               const char* pcDest, uint16_t usClientPort, uint16_t usPicturePort,
                               uint32_t ulKeepAliveMode, int32_t enScale, int64_t llStartTime,
                               int64_t llEndTime, void* pReserved, RM_DATA_CALLBACK_PF pfnData,
                               uint32_t ulFlow, uint32_t* pulSession, char* pcSessionId) {
  (void)usPicturePort;  // the picture listener's port, for stream types 4 and 5
  (void)pReserved;
  if (enScale < 0 || enScale >= RM_SCALE_COUNT) {
    RM_EXLOG(2, "Session[S%03d] Set Invalid enScale: [%d].", lSession, enScale);
    return RM_ERR_INVALID_SCALE;
  }
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usClientPort, ulKeepAliveMode, kScaleTable[enScale],
                llStartTime, llEndTime, pfnData, ulFlow, false},
               lSession, 0, false, true, pulSession, pcSessionId};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStream(const char* pcUrl, uint32_t ulStreamType, const char* pcDest,
                             uint16_t usPort, uint32_t ulKeepAliveMode, uint32_t* pulSession,
                             char* pcSessionId) {
  char unusedId[64];
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usPort, ulKeepAliveMode, 0.0f, 0, 0, nullptr,
                RM_FLOW_DESCRIBE, false},
               -1, kDefaultWaitMs, false, false, pulSession, pcSessionId ? pcSessionId : unusedId};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStreamEx2(const char* pcUrl, uint32_t ulStreamType, const char* pcDest,
                                uint16_t usPort, uint32_t ulKeepAliveMode, float fScale,
                                int64_t llStartTime, int64_t llEndTime, void* pReserved,
                                RM_DATA_CALLBACK_PF pfnData, uint32_t ulFlow,
                                uint32_t* pulSession, char* pcSessionId) {
  (void)pReserved;
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usPort, ulKeepAliveMode, fScale, llStartTime,
                llEndTime, pfnData, ulFlow, false},
               -1, kDefaultWaitMs, false, false, pulSession, pcSessionId};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStreamBySession(uint32_t ulSession, const char* pcUrl,
                                      uint32_t ulStreamType, const char* pcDest, uint16_t usPort,
                                      uint32_t ulKeepAliveMode, float fScale, int64_t llStartTime,
                                      int64_t llEndTime, void* pReserved,
                                      RM_DATA_CALLBACK_PF pfnData, uint32_t ulFlow,
                                      char* pcSessionId) {
  (void)pReserved;
  uint32_t unusedOut = 0;
  if (ulSession > uint32_t(INT32_MAX)) return RM_ERR_INVALID_SESSION;
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usPort, ulKeepAliveMode, fScale, llStartTime,
                llEndTime, pfnData, ulFlow, false},
               int32_t(ulSession), 0, true, false, &unusedOut, pcSessionId};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStreamWan(const char* pcUrl, uint32_t ulStreamType, const char* pcDest,
                                uint16_t usClientPort, uint16_t usPicturePort,
                                uint32_t ulKeepAliveMode, float fScale, int64_t llStartTime,
                                int64_t llEndTime, void* pReserved, RM_DATA_CALLBACK_PF pfnData,
                                uint32_t ulFlow, uint32_t* pulSession, char* pcSessionId) {
  (void)usPicturePort;
  (void)pReserved;
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usClientPort, ulKeepAliveMode, fScale, llStartTime,
                llEndTime, pfnData, ulFlow, false},
               -1, kDefaultWaitMs, true, false, pulSession, pcSessionId};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStreamCatchAuthenticate(const char* pcUrl, uint32_t ulStreamType,
                                              const char* pcDest, uint16_t usPort,
                                              uint32_t ulKeepAliveMode, void* pReserved,
                                              uint32_t ulTextSize, uint32_t ulFlow, char* pcText,
                                              int32_t* plSession, char* pcSessionId) {
  (void)pReserved;
  RM_TASK_S t{pcUrl, ulStreamType, pcDest, usPort, ulKeepAliveMode, 0.0f, 0, 0, nullptr, ulFlow,
              true};
  uint32_t rc = CheckStart(t, plSession, pcSessionId, true);
  if (rc == RM_OK && !pcText) rc = RM_ERR_NULL_PARAM;
  if (rc != RM_OK) return rc;
  bool resume = *plSession >= 0;
  uint32_t session = 0;
  bool spare = false;
  rc = TakeSession(*plSession, session, spare);
  if (rc != RM_OK) return rc;
  RM_SYNC_INFO_S* sync = Sync(session);
  plat::LockGuard callLock(sync->oSyncLock);
  Arm(sync, true);
  int32_t code = 0;
  rc = resume ? RM_SetAuthenticateInfo(session, pcText) : RM_CreateStreamTaskEx(session, t);
  if (rc != RM_OK) {
    if (resume)
      RM_EXLOG(2, "Set Authenticate info Failed, Error[%u].", rc);
    else
      RM_EXLOG(2, "Session[S%03u] Create Stream Task[%s] Failed, Error:[%u].", session,
               RM_UrlForLog(pcUrl).c_str(), rc);
    Disarm(sync, code);
    if (spare) RM_ReleaseSpare(session);
    return rc;
  }
  if (!WaitReport(sync, kDefaultWaitMs, code)) {
    RM_EXLOG(2, "Session[S%03u] Wait Timeout, Overtime[%u ms].", session, kDefaultWaitMs);
    RM_DestroySocket(session);
  }
  if (code == RM_REPORT_PLAY_OK || code == RM_REPORT_NEED_AUTH) {
    *plSession = int32_t(session);
    RM_GetCurSessionID(session, pcSessionId);
    rc = RM_OK;
  }
  if (code == RM_REPORT_NEED_AUTH) {
    rc = RM_GetCurAuthenticateInfo(session, pcText, ulTextSize);
    if (rc != RM_OK) {
      RM_EXLOG(2, "Session[S%03u] Start Stream Failed, Get AuthenticateInfo Failed, Error:[%u].",
               session, rc);
    } else {
      plat::WallTime now = plat::WallNow();
      RM_EXLOG(3, "Session[S%03u] Start Stream Failed, Need Authenticate, LocalTime:[%lld.%03u].",
               session, static_cast<long long>(now.sec), now.ms);
      rc = RM_ERR_NEED_AUTH;
    }
  } else if (code != RM_REPORT_PLAY_OK) {
    rc = RM_ReportToErrCode(code);
    RM_EXLOG(2, "Session[S%03u] Start Stream Failed, State:[%d], Return:[%u].", session, code, rc);
  }
  if (spare) RM_ReleaseSpare(session);
  LogDone(session, rc, t);
  return rc;
}

uint32_t ZOKA_RM_StopStream(uint32_t ulSession) {
  RM_SYNC_INFO_S* sync = Sync(ulSession);
  if (!sync) return RM_ERR_INVALID_SESSION;
  plat::LockGuard callLock(sync->oSyncLock);
  int32_t code = 0;
  {
    std::lock_guard<std::mutex> lk(sync->oMutex);
    code = sync->lCode;
  }
  uint32_t rc = RM_OK;
  if (code != 0) {
    Arm(sync, false);
    rc = RM_DestroyStreamTask(ulSession);
    if (rc == RM_ERR_SESSION_CLOSED) {
      // The engine already closed the session (an error report): nothing is left to tear
      // down, and no report will come.
      Disarm(sync, code);
      code = 0;
      rc = RM_OK;
    } else if (rc != RM_OK) {
      RM_EXLOG(2, "Session[S%03u] Destory Stream Failed, Error:[%u].", ulSession, rc);
      Disarm(sync, code);
      return rc;
    } else if (!WaitReport(sync, kStopWaitMs, code)) {
      RM_EXLOG(2, "Session[S%03u] Wait Timeout, Overtime[%u ms].", ulSession, kStopWaitMs);
    }
  }
  if (code != RM_REPORT_TEARDOWN_OK) {
    rc = RM_ReportToErrCode(code);
    RM_EXLOG(2, "Session[S%03u] Stop Stream Failed, State:[%d], Return[%u].", ulSession, code, rc);
  }
  {
    std::lock_guard<std::mutex> lk(sync->oMutex);
    sync->lCode = code == RM_REPORT_TEARDOWN_OK ? 0 : sync->lCode;
  }
  sync->ulWaitMs.store(kDefaultWaitMs);
  RM_EXLOG(4, "Session[S%03u] Done=%u.", ulSession, rc);
  return rc;
}
