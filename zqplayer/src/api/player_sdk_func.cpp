// The exported functions of the player library. Each is a thin frame around one engine
// operation (see player_sdk_func_inner.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <atomic>
#include <bitset>
#include <functional>
#include <mutex>

#include "ZQPlayer.h"
#include "api/player_error.h"
#include "core/com_report.h"
#include "receive/module_net.h"
#include "platform/debug.h"
#include "core/player_manager.h"
#include "display/module_fisheye.h"
#include "display/module_eptz.h"
#include "display/module_iva_draw.h"
#include "display/player_render.h"
#include "api/player_sdk_func_inner.h"
#include "core/player_settings.h"
#include "decode/module_iva.h"
#include "display/module_pos.h"
#include "decode/module_scramble.h"
#include "receive/player_stream.h"
#include "record/module_file.h"
#include "sound/audioOptimization.h"
#include "sound/micCapture.h"
#include "sound/player_voice.h"

namespace {

// The decode-channel limit: opens are refused once this many ports have a stream open. An
// open in progress holds a reservation of its port, so that opens on several ports at once
// cannot pass it together; a port whose open is finishing is both open and reserved, and
// counts once.
std::atomic<uint32_t> g_ulMaxDecChl{ZQPLAYER_MAX_PORT};
// Guards g_oOpening and, in OpenWithinChannelLimit, makes the count and the reservation one step.
// It is held only for those short moments and not while a stream is being opened. The limit itself
// is atomic and is changed without this lock.
std::mutex g_oChannelLock;
// One bit for each port, set while OpenWithinChannelLimit runs the open of that port. A single bit
// cannot tell two overlapping opens of the same port apart, as the first to finish would clear it
// for both. The exports here therefore reserve only from inside SDK_PortExport.
std::bitset<ZQPLAYER_MAX_PORT> g_oOpening;

// Runs the open under a reservation of one decode channel: 16 when none is left.
template <class Open>
uint32_t OpenWithinChannelLimit(uint32_t port, Open&& open) {
  {
    // Counting and reserving must happen under one hold of the lock. If the lock were dropped
    // between them, two ports could both see the last free channel and both go on.
    std::lock_guard<std::mutex> lk(g_oChannelLock);
    // The count takes in ports with an open stream and ports reserved in g_oOpening. With a limit
    // of 4, a count of 3 lets this open through as the fourth, while a count of 4 refuses it. A
    // limit of 0 refuses every open, since no count is below 0.
    if (Player_GetOpenPortCount(&g_oOpening) >= g_ulMaxDecChl.load()) {
      PLAYER_LOG_AS("Player_CheckChannelLimit", PLAYER_LOG_ERROR, "Port[%03u] Failed, Port not Enough.", port);
      return PLAYER_ERR_PORT_NOT_ENOUGH;
    }
    // The port must be below ZQPLAYER_MAX_PORT by now, because bitset::set throws on an index out
    // of range. This function does not check it.
    g_oOpening.set(port);
  }
  // The open runs without g_oChannelLock, so a slow connection on one port does not hold up opens
  // on others. The bit set above keeps the channel taken in the meantime.
  uint32_t rc = open();
  // The reservation is dropped whether the open worked or not. After a success the port goes on
  // counting through its open stream, and after a failure the channel is free again. The bit is
  // cleared only once open() has returned, so there is no moment when a newly opened port goes
  // uncounted.
  std::lock_guard<std::mutex> lk(g_oChannelLock);
  g_oOpening.reset(port);
  return rc;
}

// An export's own argument check failing before the lock: 0 with the code.
int32_t SDK_Refuse(const char* func, uint32_t code, const char* text) {
  // The text goes in as an argument of "%s" and not as the format, so a per cent sign in it would
  // be printed as it stands.
  PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "%s", text);
  SDK_SetLastError(code);
  return 0;
}

// Shared by the exports whose refusal line says nothing more specific than this; the code set with
// it tells the host the reason.
constexpr const char* kInvalidParam = "invalid param";

// The success line of an export that tells values: "Port[nnn] Succeed, " and the detail.
// Written after the operation ran, so the detail may show what it wrote back; returns 1, so that
// an export reads `return SDK_PortExport(...) && SDK_SaySucceed(...)`.
__attribute__((format(printf, 4, 5))) int32_t SDK_SaySucceed(const char* func, int32_t level, uint32_t port,
                                                             const char* fmt, ...) {
  // The level is tested before any formatting, so a getter that a host polls costs little when
  // detail lines are switched off. The result is 1 even so: whether a line is written must not
  // change what the export returns.
  if (!Log_Passes(level)) return 1;
  char detail[PLAYER_LOG_TEXT_MAX + 1];
  va_list args;
  va_start(args, fmt);
  // vsnprintf cuts a detail longer than PLAYER_LOG_TEXT_MAX characters and still ends it with a
  // zero, so a long file name shortens the line but cannot overrun the buffer.
  vsnprintf(detail, sizeof detail, fmt, args);
  va_end(args);
  // The finished detail is passed as an argument and not joined into the format. A file name such
  // as "50%s.ts" inside it is therefore printed and not read as a conversion.
  PLAYER_LOG_AS(func, level, "Port[%03u] Succeed, %s", port, detail);
  return 1;
}

// The setters of the callbacks with a continue flag share their success line.
template <class Op>
int32_t SetWithContinue(const char* func, uint32_t port, uint32_t cont, Op&& op) {
  // The exports that write their own success line through SDK_SaySucceed pass 0 as the level to
  // SDK_PortExport. The && skips that line when the operation failed, and it turns the two results
  // into the 1 or 0 the host gets.
  return SDK_PortExport(func, 0, port, op) && SDK_SaySucceed(func, PLAYER_LOG_INFO, port, "Continue:[%u].", cont);
}

// The sound-optimisation setters check their port themselves and take no API lock.
template <class Op>
int32_t SDK_AoExport(const char* func, uint32_t port, Op&& op) {
  // No lock is held around op(), so these setters can run at the same time as other calls on the
  // same port, and the operation has to protect its own state. Only failures are logged here; the
  // caller writes the success line with its own values.
  uint32_t rc = op();
  if (rc != 0) {
    PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Port[%03u] Failed, Error:[0x%x].", port, rc);
    SDK_SetLastError(rc);
  }
  return rc == 0;
}

// Turns a window handle into a number for "%lx". The cast goes through uintptr_t because a pointer
// can be converted without loss only to an integer type of sufficient width. It serves log lines
// only, so the result must not be turned back into a handle.
unsigned long WndValue(ZQHWND wnd) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(wnd)); }

// The mouse exports log only their failures, with what they were given (say(code) writes it).
template <class Op, class Say>
int32_t MouseExport(uint32_t port, Op&& op, Say&& say) {
  // Starting with PLAYER_ERR_NO_PORT lets a port out of range skip the block below and end on the
  // same failure path as a failed operation.
  uint32_t rc = PLAYER_ERR_NO_PORT;
  if (port < ZQPLAYER_MAX_PORT) {
    // SDK_ApiLock(port) is reached only after the range check. The lock ends with this block, so
    // say() and the host's log callback behind it do not run under the lock taken here.
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
    rc = op();
  }
  // A success leaves without a log line, so a steady flow of mouse moves writes nothing.
  if (rc == 0) return 1;
  say(rc);
  SDK_SetLastError(rc);
  return 0;
}

// For mouse events described by flags and a packed point. The low 16 bits of the point are printed
// first and the high 16 bits second: 0x00C80064 is logged as Point[100-200]. The flags are used
// only for this line, as the operations behind these exports are not given them.
template <class Op>
int32_t PointExport(const char* func, uint32_t port, uint32_t flags, uint32_t point, Op&& op) {
  return MouseExport(port, op, [&](uint32_t rc) {
    PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Port[%03u] Failed, Flag:[%u], Point[%u-%u], Error:[0x%x].", port, flags,
                  point & 0xFFFF, point >> 16, rc);
  });
}

}  // namespace

extern "C" {

uint32_t ZQPlayer_GetVersion(void) { return ZQPLAYER_VERSION; }

uint32_t ZQPlayer_GetLastError(void) { return plat::GetLastErrorCode(); }

int32_t ZQPlayer_Init(void) { return SDK_Init(); }

int32_t ZQPlayer_Cleanup(void) { return SDK_Cleanup(); }

int32_t ZQPlayer_GetInitCount(void) {
  int32_t count = SDK_GetInitCount();
  PLAYER_LOG(PLAYER_LOG_INFO, "Init Count:[%d].", count);
  return count;
}

// The host's value goes through SDK_EffectiveLogLevel before it is set, so the level in force need
// not be the number passed in. A new path that changes the level should go the same way. The call
// reports success for any value.
int32_t ZQPlayer_SetLogLevel(int32_t lLevel) {
  Log_SetLevel(SDK_EffectiveLogLevel(lLevel));
  return 1;
}

int32_t ZQPlayer_SetWriteLogCB(PLAYER_LOG_CB pfnLogCB) {
  Log_SetCallback(pfnLogCB);
  return 1;
}

// Answers 0 with PLAYER_ERR_NO_LOG_FILE whatever is passed. The three arguments are used only in
// the debug line, and nothing is opened or stored.
int32_t ZQPlayer_SetLog(uint32_t ulLevel, const char* pszLogPath, uint32_t ulLogSizeKB) {
  // The library keeps no log files: every line goes to the host's log callback.
  char line[512];
  // A null path is replaced because "%s" needs a valid string. snprintf keeps to 512 bytes, so a
  // very long path loses the end of the line, its newline included. __LINE__ is part of the text,
  // so the number printed moves when code above is added or removed.
  snprintf(line, sizeof line, "[_sdk_func.c-%d]SetLog Failed, Level = %u, LogPath = %s, LogSize = %u.\n", __LINE__,
           ulLevel, pszLogPath ? pszLogPath : "(null)", ulLogSizeKB);
  plat::DebugOutput(line);
  SDK_SetLastError(PLAYER_ERR_NO_LOG_FILE);
  return 0;
}

// The arguments come as a va_list that the host has started and must end itself. Under the C rules
// the host cannot go on reading from the list after this call without starting it again.
int32_t ZQPlayer_WriteRmLogInfo(uint32_t ulLevel, const char* pszFile, uint32_t ulLine, const char* pszFormat,
                                va_list args) {
  Log_WriteRmLog(static_cast<int32_t>(ulLevel), pszFile, ulLine, pszFormat, args);
  return 1;
}

int32_t ZQPlayer_SetPlayerRunMsgCB(PLAYER_RUN_MSG_CB pfnRunMsgCB) {
  return SDK_GlobalExport(__func__, PLAYER_LOG_INFO, [&] { return Report_SetReportCallBack(pfnRunMsgCB); });
}

// ---------------------------------------------------------------- ports and streams

int32_t ZQPlayer_AllocPort(uint32_t* pulPort) {
  // The pointer is checked before a port is allocated, because the port number is handed back only
  // through it and the success line reads it as well.
  if (!pulPort) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param.");
    SDK_SetLastError(PLAYER_ERR_INVALID_PARAM);
    return 0;
  }
  uint32_t rc = Player_AllocPort(pulPort);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Error:[0x%x].", rc);
    SDK_SetLastError(rc);
    return 0;
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Succeed, GetPort[%03u].", *pulPort);
  return 1;
}

// Nothing is returned, so a port out of range is only logged and no last error is set for it.
// Unlike most port exports this one checks the port and takes the lock by hand, and the result of
// the stop is dropped.
void ZQPlayer_FreePort(uint32_t ulPort) {
  if (ulPort >= ZQPLAYER_MAX_PORT) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port[%u] fail", ulPort);
    return;
  }
  std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(ulPort));
  // Freeing goes through the same SDK_Stop as closing a stream or stopping play. Only the reason,
  // PLAYER_STOP_FREE, tells it to give up the port as a whole.
  SDK_Stop(ulPort, PLAYER_STOP_FREE);
}

// The two values are passed on without a range check. If Player_SetPacketBuffer turns them down,
// its code becomes the failure and the success line is skipped. The simple setters below follow
// the same pattern.
int32_t ZQPlayer_SetPacketBuffer(uint32_t ulPort, uint32_t ulSlotNum, uint32_t ulDelayRenderTime) {
  return SDK_PortExport(__func__, 0, ulPort,
                        [&] { return Player_SetPacketBuffer(ulPort, ulSlotNum, ulDelayRenderTime); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "BufferSize[%u] DelayRenderTime[%u].", ulSlotNum,
                        ulDelayRenderTime);
}

int32_t ZQPlayer_SetBufferCtrl(uint32_t ulPort, uint32_t ulBufferCtrl) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetBufferCtrl(ulPort, ulBufferCtrl); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "BufferCtrl:[0x%x].", ulBufferCtrl);
}

// The start line is written before any check, so it appears even for a port that is then refused.
// The "(null)" texts are for the log only; the operation gets the pointers as the host passed
// them.
int32_t ZQPlayer_OpenNetStream(uint32_t ulPort, const char* pszLocalIP, uint16_t usLocalPort, const char* pszRemoteIP,
                               uint16_t usRemotePort, uint32_t ulTransProtl) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start, LocalIP[%s] usLocalPort[%u] RemoteIP[%s] RemotePort[%u] TransProtl[%u].",
             ulPort, pszLocalIP ? pszLocalIP : "(null)", usLocalPort, pszRemoteIP ? pszRemoteIP : "(null)",
             usRemotePort, ulTransProtl);
  // Three layers are nested in a fixed order: the port frame outermost, then the reservation of a
  // decode channel, then the open itself. The frame has to be outside because the reservation uses
  // the port as an index without checking it.
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] {
    return OpenWithinChannelLimit(ulPort, [&] {
      // A stop of this port that was put off earlier has to be finished first, or the new stream
      // would start on state that is still to be torn down. If finishing it fails, its code is
      // returned and nothing is opened.
      uint32_t rc = SDK_FinishDeferredStop(ulPort);
      return rc ? rc : Player_OpenNetStream(ulPort, pszLocalIP, usLocalPort, pszRemoteIP, usRemotePort, ulTransProtl);
    });
  });
}

// The log shows at most the first 16 characters of the session string, while the operation gets
// all of it. A null string is logged as empty and passed on as null.
int32_t ZQPlayer_SetNatParam(uint32_t ulPort, uint32_t ulNatMode, const char* pszNatSession) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetNatParam(ulPort, ulNatMode, pszNatSession); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "NatMode[%u] NatSessionStr[%.16s].", ulNatMode,
                        pszNatSession ? pszNatSession : "");
}

// CloseNetStream, CloseInputStream, StopPlay and FreePort all run SDK_Stop and differ only in the
// reason they give. A change to how a port is torn down therefore affects all four.
int32_t ZQPlayer_CloseNetStream(uint32_t ulPort) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return SDK_Stop(ulPort, PLAYER_STOP_NET); });
}

// The three unnamed parameters are accepted and ignored. An input stream counts against the decode
// channel limit as a network stream does, and it also finishes a deferred stop before it opens.
int32_t ZQPlayer_OpenInputStream(uint32_t ulPort, uint32_t, uint32_t, uint32_t) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u].", ulPort);
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] {
    return OpenWithinChannelLimit(ulPort, [&] {
      uint32_t rc = SDK_FinishDeferredStop(ulPort);
      return rc ? rc : Player_OpenInputStream(ulPort, nullptr, 0);
    });
  });
}

// Feeds one block of host data to the port. No success line is written here, as this is called for
// each block.
int32_t ZQPlayer_InputMediaData(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen) {
  return SDK_PortExport(__func__, 0, ulPort, [&] {
    uint32_t rc = Player_InputMediaData(ulPort, pucData, ulLen);
    // The internal code for a port without an input stream is changed to the exported
    // PLAYER_ERR_DATA_LEN_ZERO, and other codes pass unchanged. The cast gives both branches the
    // type uint32_t, which is also what the lambda must return.
    return rc == PLAYER_ERR_INNER_NO_INPUT_STREAM ? uint32_t(PLAYER_ERR_DATA_LEN_ZERO) : rc;
  });
}

int32_t ZQPlayer_CloseInputStream(uint32_t ulPort) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return SDK_Stop(ulPort, PLAYER_STOP_INPUT); });
}

int32_t ZQPlayer_SetPayloadType(uint32_t ulPort, uint32_t ulNum, const PLAYER_PAYLOAD_INFO_S* pstPayloadType) {
  // A null pointer is refused here only when the port is in range. With a bad port the call goes
  // on to SDK_PortExport, so the host hears about the port and not about the pointer. Most exports
  // below that check a pointer keep this order.
  if (ulPort < ZQPLAYER_MAX_PORT && !pstPayloadType)
    return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, "Invalid pstPayloadType Param.");
  // More entries than RTP_PAYLOAD_MAP_NUM are cut to that number without an error. The host's
  // array must hold at least as many entries as the cut count, since only the count limits how
  // many are taken.
  uint32_t count = ulNum > RTP_PAYLOAD_MAP_NUM ? RTP_PAYLOAD_MAP_NUM : ulNum;
  return SDK_PortExport(__func__, PLAYER_LOG_DETAIL, ulPort,
                        [&] { return Player_SetPayloadType(ulPort, count, pstPayloadType); });
}

int32_t ZQPlayer_SetAudioInfo(uint32_t ulPort, const PLAYER_AUDIO_INFO_S* pstAudioInfo) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pstAudioInfo)
    return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, "Invalid Parameter:pstAudioInfo=NULL.");
  return SDK_PortExport(__func__, PLAYER_LOG_DETAIL, ulPort, [&] { return Player_SetAudioInfo(ulPort, pstAudioInfo); });
}

// ---------------------------------------------------------------- play, picture and time

int32_t ZQPlayer_StartPlay(uint32_t ulPort, ZQHWND hWnd) {
  // The window is logged before the call, because the plain success line that follows does not
  // name it.
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start, Wnd:[0x%lx].", ulPort, WndValue(hWnd));
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] {
    // Play needs the same order as the opens: finish a deferred stop, then start. No decode
    // channel is reserved here, since the limit counts open streams and not ports that play.
    uint32_t rc = SDK_FinishDeferredStop(ulPort);
    return rc ? rc : Player_StartPlay(ulPort, hWnd);
  });
}

// hWnd serves only the log line. What is stopped depends on the port alone, so passing a different
// window does not change the result.
int32_t ZQPlayer_StopPlay(uint32_t ulPort, ZQHWND hWnd) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return SDK_Stop(ulPort, PLAYER_STOP_PLAY); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "Wnd:[0x%lx].", WndValue(hWnd));
}

int32_t ZQPlayer_PausePlay(uint32_t ulPort, uint32_t bPause) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_PausePlay(ulPort, bPause); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "bPause:[%u].", bPause);
}

int32_t ZQPlayer_SpeedPlay(uint32_t ulPort, uint32_t ulSpeed) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SpeedPlay(ulPort, ulSpeed); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "ulSpeed:[%u].", ulSpeed);
}

int32_t ZQPlayer_PauseLive(uint32_t ulPort, uint32_t bPause) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_PauseLive(ulPort, bPause); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "bPause:[%u].", bPause);
}

int32_t ZQPlayer_PauseDecode(uint32_t ulPort, uint32_t bPauseDecode) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_PauseDecode(ulPort, bPauseDecode); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "bPauseDecode:[%u].", bPauseDecode);
}

int32_t ZQPlayer_StopDecode(uint32_t ulPort) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_StopDecode(ulPort); });
}

int32_t ZQPlayer_SetOneFrameDecodeMode(uint32_t ulPort) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetOneFrameDecodeMode(ulPort); });
}

int32_t ZQPlayer_SetReverseFlag(uint32_t ulPort, uint32_t ulReverse) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_SetReverseFlag(ulPort, ulReverse); });
}

int32_t ZQPlayer_SetPictureFluency(uint32_t ulPort, uint32_t ulFluency) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetPictureFluency(ulPort, ulFluency); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "ulFluency:[%u].", ulFluency);
}

// Level 0 is passed and no success line is added, so a host can poll the time without filling the
// log.
int32_t ZQPlayer_GetPlayTime(uint32_t ulPort, uint32_t* pulPlayTime) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pulPlayTime) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_CurPlayTime(ulPort, pulPlayTime); });
}

int32_t ZQPlayer_GetPlayTimeEx(uint32_t ulNum, PLAYER_PLAY_TIME_S* pstPlayTime) {
  // An empty request, ulNum 0, may come with a null table, because there is no entry to fill. With
  // one entry or more the table is required.
  if (ulNum > 0 && !pstPlayTime) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // The table can cover several ports, so this runs in the frame without a port and not under the
  // frame of a single one.
  return SDK_GlobalExport(__func__, PLAYER_LOG_INFO, [&] { return Player_CurPlayTimeEx(ulNum, pstPlayTime); });
}

// The scale belongs to the port. hWnd is only logged here, and the matching getter ignores it.
int32_t ZQPlayer_SetRenderScale(uint32_t ulPort, ZQHWND hWnd, uint32_t ulScale) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetRenderScale(ulPort, ulScale); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "Wnd:[0x%lx], Scale:[%u].", WndValue(hWnd), ulScale);
}

int32_t ZQPlayer_GetRenderScale(uint32_t ulPort, ZQHWND, uint32_t* pulScale) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pulScale) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_GetRenderScale(ulPort, pulScale); });
}

// The window is ignored. A null pulRect is not refused here but passed on, so
// Player_SetDigitalZoom decides what it means.
int32_t ZQPlayer_SetDigitalZoom(uint32_t ulPort, ZQHWND, const uint32_t* pulRect) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_SetDigitalZoom(ulPort, pulRect); });
}

int32_t ZQPlayer_SetAdjust(uint32_t ulPort, uint32_t bAble, const int32_t* plValues) {
  // The values are required whatever bAble is, so a host that switches the adjustment off must
  // still pass a valid array.
  if (ulPort < ZQPLAYER_MAX_PORT && !plValues) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetAdjust(ulPort, bAble, plValues); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "bAble:[%u].", bAble);
}

int32_t ZQPlayer_GetAdjust(uint32_t ulPort, int32_t* plValues) {
  if (ulPort < ZQPLAYER_MAX_PORT && !plValues) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_GetAdjust(ulPort, plValues); });
}

int32_t ZQPlayer_SetDeinterlaceMode(uint32_t ulPort, uint32_t bAble, uint32_t ulMode) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort,
                        [&] { return Player_SetDeinterlaceMode(ulPort, bAble, ulMode); });
}

// ---------------------------------------------------------------- sound

int32_t ZQPlayer_OpenSound(uint32_t ulPort) {
  // Logged before the operation as well as after it, so the log shows that a call arrived even if
  // opening the sound output takes long or fails.
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u].", ulPort);
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_OpenSound(ulPort); });
}

int32_t ZQPlayer_CloseSound(uint32_t ulPort) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u].", ulPort);
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_CloseSound(ulPort); });
}

int32_t ZQPlayer_GetSoundVolume(uint32_t ulPort, uint32_t* pulVolume) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pulVolume) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // The value can be logged only after the operation has filled it in. The && gives that order and
  // also keeps *pulVolume from being read after a failure. The other getters that log their result
  // rely on this too.
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_GetSoundVolume(ulPort, pulVolume); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "Sound:[%u].", *pulVolume);
}

int32_t ZQPlayer_SetSoundVolume(uint32_t ulPort, uint32_t ulVolume) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetSoundVolume(ulPort, ulVolume); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "Sound:[%u].", ulVolume);
}

int32_t ZQPlayer_SetSoundQuietStatus(uint32_t ulPort, uint32_t bQuiet) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_SetSoundQuietStatus(ulPort, bQuiet); });
}

int32_t ZQPlayer_GetSoundQuietStatus(uint32_t ulPort, uint32_t* pbQuiet) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pbQuiet) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, PLAYER_LOG_DETAIL, ulPort, [&] { return Player_GetSoundQuietStatus(ulPort, pbQuiet); });
}

int32_t ZQPlayer_SetPlaySoundChannel(uint32_t ulPort, uint32_t ulChannel) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_SetPlaySoundChannel(ulPort, ulChannel); });
}

int32_t ZQPlayer_SetAoNsState(uint32_t ulPort, uint32_t bClose, uint32_t ulLevel) {
  // SDK_AoExport is used in place of SDK_PortExport, so no API lock is taken and the port is
  // checked inside Audio_SetAoNsState. The success line is written here because SDK_AoExport logs
  // failures only.
  if (!SDK_AoExport(__func__, ulPort, [&] { return Audio_SetAoNsState(ulPort, bClose, ulLevel); })) return 0;
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Succeed,bClose:%u level:%u", ulPort, bClose, ulLevel);
  return 1;
}

int32_t ZQPlayer_SetAoNsxState(uint32_t ulPort, uint32_t bClose, uint32_t ulLevel) {
  // Differs from ZQPlayer_SetAoNsState only in the operation it calls. Both log the same values,
  // so the function name in the line is what tells them apart.
  if (!SDK_AoExport(__func__, ulPort, [&] { return Audio_SetAoNsxState(ulPort, bClose, ulLevel); })) return 0;
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Succeed,bClose:%u level:%u", ulPort, bClose, ulLevel);
  return 1;
}

int32_t ZQPlayer_SetAoAgcState(uint32_t ulPort, uint32_t bClose, int32_t lAgcMinLevel, int32_t lAgcMaxLevel,
                               uint32_t ulCompressionGaindB, uint32_t ulMode, uint32_t ulTargetLevelDbfs,
                               uint32_t ulLimiterEnable) {
  // The six settings after bClose are passed on as they are, with no check here that the minimum
  // level is below the maximum.
  if (!SDK_AoExport(__func__, ulPort, [&] {
        return Audio_SetAoAgcState(ulPort, bClose, lAgcMinLevel, lAgcMaxLevel, ulCompressionGaindB, ulMode,
                                   ulTargetLevelDbfs, ulLimiterEnable);
      }))
    return 0;
  // Only the two level limits are logged. To follow the compression gain, the mode, the target
  // level or the limiter in a log, they would have to be added to this line.
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Succeed,lAgcMinLevel:%d lAgcMaxLevel:%d", ulPort, lAgcMinLevel, lAgcMaxLevel);
  return 1;
}

// ---------------------------------------------------------------- microphone

int32_t ZQPlayer_SetMicVolume(uint32_t ulPort, uint32_t ulVolume) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_SetMicVolume(ulPort, ulVolume); });
}

int32_t ZQPlayer_GetMicVolume(uint32_t ulPort, uint32_t* pulVolume) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pulVolume) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // The port is not passed to Audio_GetMicVolume. It serves only for the port check and the lock,
  // so the answer does not depend on which valid port is named. Setting the volume, by contrast,
  // does pass the port.
  return SDK_PortExport(__func__, PLAYER_LOG_DETAIL, ulPort, [&] { return Audio_GetMicVolume(pulVolume); });
}

int32_t ZQPlayer_SetMicQuietStatus(uint32_t ulPort, uint32_t bQuiet) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_SetMicQuietStatus(ulPort, bQuiet); });
}

int32_t ZQPlayer_GetMicQuietStatus(uint32_t ulPort, uint32_t* pbQuiet) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pbQuiet) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, PLAYER_LOG_DETAIL, ulPort, [&] { return Player_GetMicQuietStatus(ulPort, pbQuiet); });
}

// ---------------------------------------------------------------- voice talk

int32_t ZQPlayer_SetVoiceEncodeType(uint32_t ulPort, uint32_t ulEncodeType, uint32_t ulSampleRate, uint32_t ulChannels) {
  // The encode type, sample rate and channel count are set together in one call, so the operation
  // can judge the combination. Nothing is checked beforehand.
  return SDK_PortExport(__func__, 0, ulPort,
                        [&] { return Player_SetVoiceEncodeType(ulPort, ulEncodeType, ulSampleRate, ulChannels); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "AudioEncType:[%u], SampleRate:[%u], Channels:[%u].",
                        ulEncodeType, ulSampleRate, ulChannels);
}

int32_t ZQPlayer_OpenVoiceSvc(uint32_t ulPort, uint32_t ulMode, int32_t lSocket, const char* pszLocalIP,
                              uint16_t usLocalPort, const char* pszRemoteIP, uint16_t usRemotePort,
                              uint32_t ulTransProtl) {
  // Talk is opened without the channel reservation and without finishing a deferred stop, unlike
  // the stream opens above. The mode and the socket are not part of the success line, and a null
  // address is logged as empty.
  return SDK_PortExport(__func__, 0, ulPort,
                        [&] {
                          return Player_OpenVoiceSvc(ulPort, ulMode, lSocket, pszLocalIP, usLocalPort, pszRemoteIP,
                                                     usRemotePort, ulTransProtl);
                        }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort,
                        "LocalIP[%s] usLocalPort[%u] RemoteIP[%s] RemotePort[%u] TransProtl[%u].",
                        pszLocalIP ? pszLocalIP : "", usLocalPort, pszRemoteIP ? pszRemoteIP : "", usRemotePort,
                        ulTransProtl);
}

// Closing cannot fail the caller: a port without a service has nothing to close.
int32_t ZQPlayer_CloseVoiceSvc(uint32_t ulPort) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] {
    // The result is dropped on purpose and 0 is returned in its place, so a second close also
    // succeeds. A bad port is still left to SDK_PortExport to report.
    Player_CloseVoiceSvc(ulPort);
    return 0u;
  });
}

// The talk input exports log a failure with the length and nothing on success.
static int32_t VoiceInputExport(const char* func, uint32_t port, uint32_t len, const std::function<uint32_t()>& op) {
  // A port out of range is given to SDK_PortExport, which makes the usual port report. This has to
  // come before SDK_ApiLock(port) below, which is only meant for ports in range.
  if (port >= ZQPLAYER_MAX_PORT) return SDK_PortExport(func, 0, port, op);
  uint32_t rc;
  {
    // The inner block limits the lock to the operation, so the failure line and the last error are
    // written after it is released.
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
    rc = op();
  }
  // Success is silent because talk data arrives block after block. A failure names the length, as
  // that is what differs between the blocks.
  if (rc == 0) return 1;
  PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Failed, DataLen:[%u], Error:[0x%x].", len, rc);
  SDK_SetLastError(rc);
  return 0;
}

int32_t ZQPlayer_VoiceInputData(uint32_t ulPort, const uint8_t* pucData, uint32_t ulDataLen, uint32_t) {
  // The last parameter of the export has no name and is ignored. The data is handed on as a
  // pointer and a length without a check, so a null or empty block is for Player_VoiceInputData to
  // judge.
  return VoiceInputExport(__func__, ulPort, ulDataLen, [&] { return Player_VoiceInputData(ulPort, pucData, ulDataLen); });
}

int32_t ZQPlayer_VoiceInputDataEx(uint32_t ulPort, const uint8_t* pucData, uint32_t ulDataLen, uint32_t bWebSocket,
                                  uint32_t) {
  // Adds the WebSocket flag to what ZQPlayer_VoiceInputData does. Its last parameter is ignored
  // too.
  return VoiceInputExport(__func__, ulPort, ulDataLen,
                          [&] { return Player_VoiceInputDataEx(ulPort, pucData, ulDataLen, bWebSocket); });
}

// ---------------------------------------------------------------- statistics, queues and network

int32_t ZQPlayer_GetFrameRate(uint32_t ulPort, uint32_t* pulFrameRate) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pulFrameRate) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_GetFrameRate(ulPort, pulFrameRate); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "FrameRate:[%u].", *pulFrameRate);
}

int32_t ZQPlayer_GetBitRate(uint32_t ulPort, uint32_t* pulBitRate) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pulBitRate) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_GetBitRate(ulPort, pulBitRate); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "BitRate:[%u].", *pulBitRate);
}

int32_t ZQPlayer_GetLostPacketRate(uint32_t ulPort, uint32_t* pulRecvPktNum, uint32_t* pulLostPktNum) {
  // Both results are required: a host that wants only one of the two numbers must still pass a
  // place for the other. The picture size below has the same rule.
  if (ulPort < ZQPLAYER_MAX_PORT && (!pulRecvPktNum || !pulLostPktNum))
    return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, 0, ulPort,
                        [&] { return Player_GetLostPacketRate(ulPort, pulRecvPktNum, pulLostPktNum); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "RecvPktNum:[%u],LostPktNum:[%u].", *pulRecvPktNum,
                        *pulLostPktNum);
}

// Takes effect without any success line, so a jump back of the counts between two lines of
// ZQPlayer_GetLostPacketRate is the only trace of it in the log.
int32_t ZQPlayer_ResetLostPacketRate(uint32_t ulPort) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_ResetLostPacketRate(ulPort); });
}

int32_t ZQPlayer_GetPictureSize(uint32_t ulPort, uint32_t* pulWidth, uint32_t* pulHeight) {
  if (ulPort < ZQPLAYER_MAX_PORT && (!pulWidth || !pulHeight))
    return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_GetPictureSize(ulPort, pulWidth, pulHeight); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "Width:[%u],Height:[%u].", *pulWidth, *pulHeight);
}

int32_t ZQPlayer_GetEncodeType(uint32_t ulPort, uint32_t* pulVideoType, uint32_t* pulAudioType) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_GetEncodeType(ulPort, pulVideoType, pulAudioType); });
}

int32_t ZQPlayer_SetRecordSize(uint32_t ulPort, uint32_t ulFileSizeMB) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u], FileSize:[%u]MB.", ulPort, ulFileSizeMB);
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_SetRecordSize(ulPort, ulFileSizeMB); });
}

int32_t ZQPlayer_SetRecordDivByTime(uint32_t ulPort, uint32_t ulMinutes) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetRecordDivByTime(ulPort, ulMinutes); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "Time:[%u].", ulMinutes);
}

int32_t ZQPlayer_StartRecord(uint32_t ulPort, const char* pszFileName, uint32_t ulRecordType, char* pszExtension) {
  // After this line the name can be null only together with a bad port. That is why the start
  // lines below test the pointer again before they read it.
  if (ulPort < ZQPLAYER_MAX_PORT && !pszFileName) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // A name with a per-cent sign would be read as a format by log readers: it is left out.
  if (pszFileName && std::strchr(pszFileName, '%'))
    PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start, FileFormat:[%u], FileName Contains percentage sign.", ulPort,
               ulRecordType);
  else if (pszFileName)
    PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start, FileFormat:[%u], FileName:%s.", ulPort, ulRecordType, pszFileName);
  // A null name reaches this call only with a port out of range, which SDK_PortExport reports.
  // pszExtension is passed on unchecked.
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort,
                        [&] { return Player_StartRecord(ulPort, pszFileName, ulRecordType, pszExtension); });
}

int32_t ZQPlayer_StopRecord(uint32_t ulPort) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_StopRecord(ulPort); });
}

int32_t ZQPlayer_StopRecordEx(uint32_t ulPort, char* pszFileName) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_StopRecordEx(ulPort, pszFileName); });
}

int32_t ZQPlayer_GetRecordStatus(uint32_t ulPort, uint32_t* pbState) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_GetRecordStatus(ulPort, pbState); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "bState[%u].", *pbState);
}

int32_t ZQPlayer_GetRecordFiles(uint32_t ulPort, FILES_NAME_INFO_S* pstFilesNameInfo, uint32_t ulGetFileOrder) {
  return SDK_PortExport(__func__, 0, ulPort,
                        [&] { return Player_GetRecordFiles(ulPort, pstFilesNameInfo, ulGetFileOrder); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "Order:[%u].", ulGetFileOrder);
}

int32_t ZQPlayer_SnatchOnce(uint32_t ulPort, const char* pszFileName, uint32_t ulPicFormat, uint32_t) {
  // The name is checked whatever the port is, so a null name with a bad port gives
  // PLAYER_ERR_INVALID_PARAM here, while ZQPlayer_SnatchOnceEx reports the port. The last
  // parameter is ignored.
  if (!pszFileName) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // Snapshots use the frame without the API lock, so one can be taken while another call on the
  // port is still busy. Player_SnatchOnce and its relatives must therefore protect what they read
  // themselves.
  return SDK_PortExportNoLock(__func__, 0, ulPort,
                              [&] { return Player_SnatchOnce(ulPort, pszFileName, ulPicFormat, nullptr, nullptr); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "PicFormat:[%u], FileName:%s", ulPicFormat, pszFileName);
}

int32_t ZQPlayer_SnatchOnceEx(uint32_t ulPort, const char* pszFileName, uint32_t ulPicFormat, uint32_t bAsync) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pszFileName) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // bAsync is passed on and logged, but the file name is not. With an asynchronous snapshot, a
  // returned 1 need not mean that the file is complete.
  return SDK_PortExportNoLock(__func__, 0, ulPort,
                              [&] { return Player_SnatchOnceEx(ulPort, pszFileName, ulPicFormat, bAsync); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "bAsync[%u].", bAsync);
}

int32_t ZQPlayer_SnatchBack(uint32_t ulPort, uint32_t ulPicFormat, const uint8_t** ppucData, uint32_t* pulDataLen) {
  if (ulPort < ZQPLAYER_MAX_PORT && (!ppucData || !pulDataLen))
    return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // The host gets a pointer to the picture and its length, not a copy in a buffer of its own. How
  // long that pointer stays valid is set by Player_SnatchBack.
  return SDK_PortExportNoLock(__func__, 0, ulPort,
                              [&] { return Player_SnatchBack(ulPort, ulPicFormat, ppucData, pulDataLen); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "PicFormat:[%u], DataLen:[%u]", ulPicFormat, *pulDataLen);
}

int32_t ZQPlayer_GetRecordFileSize(uint32_t ulPort, uint64_t* pullFileSize) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_GetFileSize(ulPort, pullFileSize); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "Size[%llu].",
                        static_cast<unsigned long long>(*pullFileSize));
}

// The value is passed on as given; whether the queue can still be changed once it is in use is for
// the operation to decide, and its code then comes back as the failure.
int32_t ZQPlayer_SetDecodeQueueBufferNum(uint32_t ulPort, uint32_t ulBufferNum) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetDecodeQueueBufferNum(ulPort, ulBufferNum); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "BufferNum:[%u].", ulBufferNum);
}

int32_t ZQPlayer_SetPacketCacheFrameNum(uint32_t ulPort, uint32_t ulCacheFrameNum) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetCacheFrameNum(ulPort, ulCacheFrameNum); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "CacheFrameNum:[%u].", ulCacheFrameNum);
}

int32_t ZQPlayer_GetPacketQueueStart(uint32_t ulPort, uint32_t* pulFrameNum, uint32_t* pulPacketNum) {
  if (ulPort < ZQPLAYER_MAX_PORT && (!pulFrameNum || !pulPacketNum))
    return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // Read without the API lock, so a host can poll the queue while another call holds the port. The
  // two numbers may be out of date by the time the host uses them.
  return SDK_PortExportNoLock(__func__, 0, ulPort,
                              [&] { return Player_GetPacketQueueStart(ulPort, pulFrameNum, pulPacketNum); });
}

int32_t ZQPlayer_GetDecodeQueueState(uint32_t ulPort, uint32_t* pulPictureNum) {
  if (ulPort < ZQPLAYER_MAX_PORT && !pulPictureNum) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // Like the packet queue query, this takes no API lock and logs no success, which suits a host
  // that calls it before each block it feeds.
  return SDK_PortExportNoLock(__func__, 0, ulPort, [&] { return Player_GetDecodeQueueState(ulPort, pulPictureNum); });
}

int32_t ZQPlayer_CleanSrcMediaDataQueue(uint32_t ulPort) {
  // Emptying the queue also takes no API lock, so it can overlap with ZQPlayer_InputMediaData on
  // the same port. Data fed during the call may or may not be among what is removed.
  return SDK_PortExportNoLock(__func__, PLAYER_LOG_DETAIL, ulPort, [&] { return Player_CleanSrcMediaDataQueue(ulPort); });
}

int32_t ZQPlayer_SetNetAdjustParam(uint32_t ulPort, uint32_t ulKey, uint32_t ulValue) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetNetAdjustParam(ulPort, ulKey, ulValue); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "Set key[%u]:value[%u].", ulKey, ulValue);
}

int32_t ZQPlayer_SetNetModOptULONG(uint32_t ulPort, uint32_t ulKey, uint32_t ulValue) {
  // This export spells out the port check, the lock and the logging by hand because its lines are
  // worded differently from those of SDK_PortExport. A change to the common frame does not reach
  // it.
  if (ulPort >= ZQPLAYER_MAX_PORT) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port[%u] Failed.", ulPort);
    SDK_SetLastError(PLAYER_ERR_NO_PORT);
    return 0;
  }
  uint32_t rc;
  {
    // The lock is taken only after the port check above and is released before the result is
    // logged.
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(ulPort));
    rc = Player_SetNetModOptULONG(ulPort, ulKey, ulValue);
  }
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call Port[%03u] Player_SetNetModOptULONG, Error[0x%x].", ulPort, rc);
    SDK_SetLastError(rc);
    return 0;
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Call Port[%03u] Player_SetNetModOptULONG Success, eKey[%u], ulValue[%u].", ulPort, ulKey,
             ulValue);
  return 1;
}

int32_t ZQPlayer_SetGpuDrawEnable(uint32_t ulPort, uint32_t bAble) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetGpuDrawEnable(ulPort, bAble); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "bAble:[%u].", bAble);
}

int32_t ZQPlayer_SetPicQuality(uint32_t ulPort, uint32_t ulHighQuality) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetPicQuality(ulPort, ulHighQuality); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "HighQuality(%u)", ulHighQuality);
}

// ---------------------------------------------------------------- callbacks

int32_t ZQPlayer_SetSourceMediaDataCB(uint32_t ulPort, PLAYER_SOURCE_DATA_CB pfnCB, uint32_t ulContinue,
                                      uintptr_t ulUser) {
  // The callback, the flag and the user value are handed on together in one locked call, so a
  // change of callback cannot pair a new function with an old user value between two exports. The
  // other setters with a continue flag work the same way.
  return SetWithContinue(__func__, ulPort, ulContinue,
                         [&] { return Player_SetSourceMediaDataCB(ulPort, pfnCB, ulContinue, ulUser); });
}

int32_t ZQPlayer_SetParseVideoDataCB(uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser) {
  return SetWithContinue(__func__, ulPort, ulContinue,
                         [&] { return Player_SetParseVideoDataCB(ulPort, pfnCB, ulContinue, ulUser); });
}

int32_t ZQPlayer_SetParseVoiceDataCB(uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser) {
  return SetWithContinue(__func__, ulPort, ulContinue,
                         [&] { return Player_SetParseVoiceDataCB(ulPort, pfnCB, ulContinue, ulUser); });
}

int32_t ZQPlayer_SetParseAudioDataCB(uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser) {
  return SetWithContinue(__func__, ulPort, ulContinue,
                         [&] { return Player_SetParseAudioDataCB(ulPort, pfnCB, ulContinue, ulUser); });
}

int32_t ZQPlayer_SetDecodeVideoMediaDataCB(uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue,
                                           uintptr_t ulUser) {
  return SetWithContinue(__func__, ulPort, ulContinue,
                         [&] { return Player_SetDecodeVideoMediaDataCB(ulPort, pfnCB, ulContinue, ulUser); });
}

int32_t ZQPlayer_SetDecodeAudioMediaDataCB(uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue,
                                           uintptr_t ulUser) {
  return SetWithContinue(__func__, ulPort, ulContinue,
                         [&] { return Player_SetDecodeAudioMediaDataCB(ulPort, pfnCB, ulContinue, ulUser); });
}

int32_t ZQPlayer_SetDrawMediaDataCB(uint32_t ulPort, PLAYER_DRAW_CB pfnCB, uintptr_t ulUser) {
  // This and the Ex form differ in the operation they call and in the level of the success line,
  // here the detail level. They take the same callback type, so the compiler does not notice if
  // the two are mixed up.
  return SDK_PortExport(__func__, PLAYER_LOG_DETAIL, ulPort, [&] { return Player_SetDrawMediaDataCB(ulPort, pfnCB, ulUser); });
}

int32_t ZQPlayer_SetDrawMediaDataCBEx(uint32_t ulPort, PLAYER_DRAW_CB pfnCB, uintptr_t ulUser) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort,
                        [&] { return Player_SetDrawMediaDataCBEx(ulPort, pfnCB, ulUser); });
}

int32_t ZQPlayer_SetIvaDataCB(uint32_t ulPort, PLAYER_IVA_DATA_CB pfnCB, uintptr_t ulUser) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_SetIvaDataCB(ulPort, pfnCB, ulUser); });
}

int32_t ZQPlayer_SetMetaDataCB(uint32_t ulPort, PLAYER_META_DATA_CB pfnCB, uintptr_t ulUser) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_SetMetaDataCB(ulPort, pfnCB, ulUser); });
}

int32_t ZQPlayer_SetRunMsgCB(uint32_t ulPort, PLAYER_RUN_MSG_CB pfnRunMsgCB) {
  // Sets the message callback of one port. The process-wide one is set through
  // ZQPlayer_SetPlayerRunMsgCB, which takes the same function type but no port.
  return SDK_PortExport(__func__, PLAYER_LOG_DETAIL, ulPort, [&] { return Player_SetRunMsgCB(ulPort, pfnRunMsgCB); });
}

int32_t ZQPlayer_SetVideoCallBackMode(uint32_t ulPort, uint32_t lRectify) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetVideoCallBackMode(ulPort, lRectify); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "lRectify:[%u].", lRectify);
}

// ---------------------------------------------------------------- fisheye views and the mouse

int32_t ZQPlayer_IsFishEyeStream(uint32_t ulPort) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u].", ulPort);
  // Starts at 0 so that a failed call, which may leave it unwritten, still answers "not a fisheye
  // stream".
  uint32_t flag = 0;
  // The result of the frame is dropped and the flag alone is the answer. A 0 can therefore mean
  // either that the stream is not fisheye or that the query failed.
  SDK_PortExport(__func__, 0, ulPort, [&] { return Player_IsFishEyeStream(ulPort, &flag); });
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] ,Return:(%s).", ulPort, flag ? "TRUE" : "FALSE");
  return int32_t(flag);
}

int32_t ZQPlayer_GetFishEyeParam(uint32_t ulPort, uint16_t* pusCenterX, uint16_t* pusCenterY, uint32_t* pulRadius) {
  // The radius is written as the centre is, so it is refused alike.
  if (!pusCenterX || !pusCenterY || !pulRadius) {
    // Here the pointers are checked whatever the port is, and the code is PLAYER_ERR_FISHEYE_PARAM
    // and not the general one for a bad parameter. A host may depend on that difference.
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Invalid Param.", ulPort);
    SDK_SetLastError(PLAYER_ERR_FISHEYE_PARAM);
    return 0;
  }
  return SDK_PortExport(__func__, PLAYER_LOG_DETAIL, ulPort,
                        [&] { return Player_GetFishEyeParam(ulPort, pusCenterX, pusCenterY, pulRadius); });
}

int32_t ZQPlayer_SetPtzAndFixMode(uint32_t ulPort, uint32_t ulPtzMode, uint32_t ulFixMode) {
  // Both modes are set in one operation under the lock, so a pair that does not fit together can
  // be refused as a whole.
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetPtzAndFixMode(ulPort, ulPtzMode, ulFixMode); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "PtzMode:[%u] FixMode:[%u].", ulPtzMode, ulFixMode);
}

int32_t ZQPlayer_SetPtzDisplayMode(uint32_t ulPort, uint32_t ulMode) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetPtzDisplayMode(ulPort, ulMode); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "PtzMode:[%u].", ulMode);
}

int32_t ZQPlayer_SetPtzKeepAliveTime(uint32_t ulPort, uint32_t ulKeepAliveTime) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetPtzKeepAliveTime(ulPort, ulKeepAliveTime); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "ulKeepAliveTime:[%u].", ulKeepAliveTime);
}

int32_t ZQPlayer_GetPtzAndFixMode(uint32_t ulPort, uint32_t* pulPtzMode, uint32_t* pulFixMode) {
  // As in ZQPlayer_GetFishEyeParam, the pointers come before the port, and the failure has a code
  // of its own.
  if (!pulPtzMode || !pulFixMode) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Invalid Param", ulPort);
    SDK_SetLastError(PLAYER_ERR_INNER_NULL_MODE);
    return 0;
  }
  return SDK_PortExport(__func__, PLAYER_LOG_DETAIL, ulPort,
                        [&] { return Player_GetPtzAndFixMode(ulPort, pulPtzMode, pulFixMode); });
}

int32_t ZQPlayer_OnMouseMove(uint32_t ulPort, uint32_t ulFlags, uint32_t ulPoint) {
  // Only the point reaches the operation; the flags are kept for the failure line. The two button
  // exports below do the same.
  return PointExport(__func__, ulPort, ulFlags, ulPoint, [&] { return Player_OnMouseMove(ulPort, ulPoint); });
}

int32_t ZQPlayer_OnLButtonDown(uint32_t ulPort, uint32_t ulFlags, uint32_t ulPoint) {
  return PointExport(__func__, ulPort, ulFlags, ulPoint, [&] { return Player_OnLButtonDown(ulPort, ulPoint); });
}

int32_t ZQPlayer_OnLButtonUp(uint32_t ulPort, uint32_t ulFlags, uint32_t ulPoint) {
  return PointExport(__func__, ulPort, ulFlags, ulPoint, [&] { return Player_OnLButtonUp(ulPort, ulPoint); });
}

int32_t ZQPlayer_OnMouseWheel(uint32_t ulPort, uint32_t ulFlags, int16_t sDelta, uint32_t ulPoint) {
  // The wheel has its own failure text because it also carries a delta. The delta is signed, so a
  // turn the other way is logged as, say, -120. The operation gets only the delta; the flags and
  // the point are logged and not used.
  return MouseExport(ulPort, [&] { return Player_OnMouseWheel(ulPort, sDelta); }, [&](uint32_t rc) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Flag:[%u], Delta:[%d], Point[%u-%u], Error:[0x%x].", ulPort,
               ulFlags, sDelta, ulPoint & 0xFFFF, ulPoint >> 16, rc);
  });
}

// ---------------------------------------------------------------- process-wide settings

int32_t ZQPlayer_GetTotalVirtualSize(uint32_t* pulNum, PLAYER_MEMORY_SIZE_S* pstTable) {
  // The table pointer is required even from a host that only wants to learn the number of entries.
  if (!pulNum || !pstTable) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_GlobalExport(__func__, PLAYER_LOG_INFO, [&] {
    // The host must state exactly the number of entries this library has. On any other number the
    // right one is written back and the table is left untouched, so a host can call once with 0,
    // read the number, and call again with a table of that size.
    if (*pulNum != PLAYER_MEMORY_SIZE_NUM) {
      *pulNum = PLAYER_MEMORY_SIZE_NUM;
      // The cast is needed because the lambda has two returns, and both must have the same type
      // for its return type to be deduced.
      return uint32_t(PLAYER_ERR_TABLE_SIZE);
    }
    Player_GetTotalVirtualSize(pstTable);
    return 0u;
  });
}

int32_t ZQPlayer_AbleGpuDecodeEx(uint32_t ulFlag, const PLAYER_GPU_ABLE_S* pstGpuAbleState) {
  // The flag and the state table are passed on unread. ZQPlayer_AbleGpuDecode, in contrast,
  // answers by itself without calling the engine.
  return SDK_GlobalExport(__func__, PLAYER_LOG_INFO, [&] { return Player_AbleGpuDecodeEx(ulFlag, pstGpuAbleState); });
}

// ---------------------------------------------------------------- process-wide settings

int32_t ZQPlayer_SetMaxDecChlNum(uint32_t ulMaxDecChlNum) {
  // Too large a number still changes the setting: the limit goes to ZQPLAYER_MAX_PORT although the
  // call fails with PLAYER_ERR_OVER_MAX. A previous lower limit is therefore not kept.
  if (ulMaxDecChlNum > ZQPLAYER_MAX_PORT) {
    g_ulMaxDecChl = ZQPLAYER_MAX_PORT;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Max Dec Num:[%u].", ZQPLAYER_MAX_PORT);
    SDK_SetLastError(PLAYER_ERR_OVER_MAX);
    return 0;
  }
  // The new limit is looked at only when a stream is opened next. Lowering it closes nothing: with
  // 5 ports open and a new limit of 2, all 5 go on, and opens are refused until fewer than 2 are
  // counted.
  g_ulMaxDecChl = ulMaxDecChlNum;
  PLAYER_LOG(PLAYER_LOG_INFO, "Succeed, Max Dec Num:[%u].", ulMaxDecChlNum);
  return 1;
}

int32_t ZQPlayer_SetDrawLanguage(uint32_t ulLanguage) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Call ZQPlayer_SetDrawLanguage Language:%d", int(ulLanguage));
  // Only 0 and 1 are accepted. The comparison is unsigned, so a host that passes -1 arrives here
  // as 0xFFFFFFFF and is refused too, while the log shows it as -1 because of the cast.
  if (ulLanguage >= 2) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Failed, Unknown Language(%d)", int(ulLanguage));
    SDK_SetLastError(PLAYER_ERR_UNKNOWN_VALUE);
    return 0;
  }
  // One value for the whole process, set without a lock, so it applies to all ports and not only
  // to those opened later by the same caller.
  DrawLanguage = ulLanguage;
  return 1;
}

int32_t ZQPlayer_SetTcpOutTime(uint32_t ulTcpOutTime) {
  // Process-wide and passed on without a range check. The log line repeats the number the host
  // gave, not a value read back.
  NET_SetTcpTimeout(ulTcpOutTime);
  PLAYER_LOG(PLAYER_LOG_INFO, "lTcpOutTime:[%u].", ulTcpOutTime);
  return 1;
}

// Hardware decoding does not exist in this player: asking for it answers 0 and changes nothing.
int32_t ZQPlayer_AbleGpuDecode(uint32_t ulFlag) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Able:[%u].", ulFlag);
  // Only the value 1 counts as asking for hardware decoding. Any other number, 0 included, is
  // answered with 1. No last error is set along with the 0.
  return ulFlag == 1 ? 0 : 1;
}

// Accepts any size and does nothing with it, so hosts that call it go on as if it had worked.
int32_t ZQPlayer_SetWindowSize(uint32_t, uint32_t) { return 1; }

// Answers 0 without a log line and without setting a last error, so the last error seen after it
// belongs to an earlier call.
int32_t ZQPlayer_CompressData(uint32_t, uint32_t, uint32_t) { return 0; }

// The process-wide keys: no port, no lock (the key module guards its records itself).
int32_t ZQPlayer_SetRsaKey(const RSA_INFO_S* pstRsaInfo) {
  if (!pstRsaInfo) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // The frame is given only the function name, a level and the operation, so its lines cannot
  // contain any part of the key. The same holds for the other three key exports.
  return SDK_GlobalExport(__func__, PLAYER_LOG_INFO, [&] { return Player_SetRsaKey(pstRsaInfo); });
}

int32_t ZQPlayer_GetRsaKey(RSA_INFO_S* pstRsaInfo) {
  if (!pstRsaInfo) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_GlobalExport(__func__, PLAYER_LOG_INFO, [&] { return Player_GetRsaKey(pstRsaInfo); });
}

int32_t ZQPlayer_SetRsaKeyEX(const RSA_INFO_EX_S* pstRsaInfo) {
  if (!pstRsaInfo) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_GlobalExport(__func__, PLAYER_LOG_INFO, [&] { return Player_SetRsaKeyEX(pstRsaInfo); });
}

int32_t ZQPlayer_GetRsaKeyEX(RSA_INFO_EX_S* pstRsaInfo) {
  if (!pstRsaInfo) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  return SDK_GlobalExport(__func__, PLAYER_LOG_INFO, [&] { return Player_GetRsaKeyEX(pstRsaInfo); });
}

int32_t ZQPlayer_SetOSDStyle(uint32_t ulPort, uint32_t ulStyle) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetOSDStyle(ulPort, ulStyle); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "Style:[%u].", ulStyle);
}

int32_t ZQPlayer_SetTempWH(uint32_t ulPort, int32_t lWidth, int32_t lHeight) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetTempWH(ulPort, lWidth, lHeight); });
}

int32_t ZQPlayer_EnableDisplayDelayTime(uint32_t ulPort, uint32_t ulState) {
  // Logged ahead of the call because the plain success line does not tell the state that was asked
  // for.
  PLAYER_LOG(PLAYER_LOG_INFO, "Call Port[%03u] ZQPlayer_EnableDisplayDelayTime, State[%u].", ulPort, ulState);
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_EnableDisplayTime(ulPort, ulState); });
}

int32_t ZQPlayer_EnablePrivacyProtection(uint32_t ulPort, uint32_t bEnable) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_EnablePrivacyProtection(ulPort, bEnable); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "bEnable[%u].", bEnable);
}

int32_t ZQPlayer_SetFilePassword(uint32_t ulPort, const char* pszPassword, int32_t lLen) {
  // The pointer and the length are both checked before the port, so a bad port is reported only
  // when the password arguments are acceptable.
  if (!pszPassword) return SDK_Refuse(__func__, PLAYER_ERR_INVALID_PARAM, kInvalidParam);
  // A negative length has to be stopped before the cast below, which would turn -1 into
  // 4294967295. A length of 0 passes this check and is left to the operation.
  if (lLen < 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] Failed, Error Password Len:[%d].", int(ulPort), lLen);
    SDK_SetLastError(PLAYER_ERR_PASSWORD_LEN);
    return 0;
  }
  // The operation takes the length before the password, the other way round from the export.
  // Neither is written to the log on this path.
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort,
                        [&] { return Player_SetFilePassword(ulPort, uint32_t(lLen), pszPassword); });
}

}  // extern "C"

// The operations this player does not have: each logs its line and fails with 7, without a
// lock and without reading its arguments (the two local-port ones check the port first).
namespace {

// Selects the failure line of SDK_Unsupported. The kinds with Port in their name print a port
// number; the others ignore the port they are given.
enum UnsupportedText { kNoText, kPortError, kError, kPortHls, kHls, kFaceCorrect };

// The text changes only what is logged, and each case ends with the same code and a return of 0.
// port defaults to 0 for the kinds that do not print it. The switch has no default branch, which
// lets a compiler warn when a new kind is added without a case.
int32_t SDK_Unsupported(const char* func, UnsupportedText text, uint32_t port = 0) {
  switch (text) {
    case kNoText:
      break;
    case kPortError:
      PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Port[%03u] Failed, Error:[0x%x].", port, PLAYER_ERR_NOT_SUPPORT);
      break;
    case kError:
      PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Failed, Error:[0x%x].", PLAYER_ERR_NOT_SUPPORT);
      break;
    case kPortHls:
      PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Port[%03u] Failed, Unloaded HLS Module.", port);
      break;
    case kHls:
      PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Failed, Unloaded HLS Module.");
      break;
    case kFaceCorrect:
      PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Failed, Unloaded FACE CORRECT Module.");
      break;
  }
  SDK_SetLastError(PLAYER_ERR_NOT_SUPPORT);
  return 0;
}

// The operation does nothing but return the code, so a valid port fails with
// PLAYER_ERR_NOT_SUPPORT and a bad one gets the port error from the frame. The cast makes the
// lambda return uint32_t instead of an enumerator.
int32_t SDK_UnsupportedAfterPortCheck(const char* func, uint32_t port) {
  return SDK_PortExportNoLock(func, 0, port, [] { return uint32_t(PLAYER_ERR_NOT_SUPPORT); });
}

}  // namespace

extern "C" {

// Each row gives the name without its prefix, the parameter list, the log text and the port to
// log. The parentheses around the parameters keep their commas from splitting the macro argument.
// A row names its first parameter ulPort only if the text prints it; otherwise the parameter stays
// unnamed and 0 is passed.
#define ZQ_UNSUPPORTED_OPS(X)                                                                           \
  X(OpenMediaFile, (uint32_t ulPort, const char*), kPortError, ulPort)                                  \
  X(CloseMediaFile, (uint32_t ulPort), kPortError, ulPort)                                              \
  X(MP4GetRealTime, (uint32_t, uint32_t*), kError, 0)                                                   \
  X(GetFileTime, (uint32_t ulPort, uint32_t*), kPortError, ulPort)                                      \
  X(SetPlayedTime, (uint32_t ulPort, uint32_t), kPortError, ulPort)                                     \
  X(AFrameGo, (uint32_t ulPort), kPortError, ulPort)                                                    \
  X(AFrameBack, (uint32_t ulPort), kPortError, ulPort)                                                  \
  X(CheckMark, (uint32_t ulPort, uint32_t, uint32_t), kPortError, ulPort)                               \
  X(CheckMarkCancel, (uint32_t ulPort), kPortError, ulPort)                                             \
  X(FileRemuxing, (uint32_t, uint32_t), kNoText, 0)                                                     \
  X(SetFilePos, (uint32_t ulPort, uint32_t, uint32_t, uint32_t, uint32_t), kPortError, ulPort)          \
  X(FaceCorrectFunc, (uint32_t, uint32_t, uint32_t), kFaceCorrect, 0)                                   \
  X(OpenHlsStream, (uint32_t ulPort), kPortHls, ulPort)                                                 \
  X(CloseHlsStream, (uint32_t ulPort), kPortHls, ulPort)                                                \
  X(SetHlsParam, (uint32_t ulPort, uint32_t), kPortHls, ulPort)                                         \
  X(UpdatePlayInfo, (uint32_t ulPort, uint32_t, uint32_t), kPortHls, ulPort)                            \
  X(SetCachePath, (const char*), kHls, 0)                                                               \
  X(SetMaxCache, (uint32_t), kHls, 0)                                                                   \
  X(CleanCache, (void), kHls, 0)
// Builds one whole function from a row. X(CloseMediaFile, (uint32_t ulPort), kPortError, ulPort)
// becomes int32_t ZQPlayer_CloseMediaFile(uint32_t ulPort), whose body returns
// SDK_Unsupported("ZQPlayer_CloseMediaFile", kPortError, ulPort).
#define ZQ_UNSUPPORTED_DEFINE_(name, params, text, port) \
  int32_t ZQPlayer_##name params { return SDK_Unsupported("ZQPlayer_" #name, text, port); }
// The functions come into being here, inside the extern "C" block. Searching the sources for a
// full name such as ZQPlayer_OpenHlsStream does not lead to a definition; search for the name
// without the prefix.
ZQ_UNSUPPORTED_OPS(ZQ_UNSUPPORTED_DEFINE_)
#undef ZQ_UNSUPPORTED_DEFINE_

int32_t ZQPlayer_GetLocalNetPort(uint32_t ulPort, uint32_t, uint32_t) {
  return SDK_UnsupportedAfterPortCheck(__func__, ulPort);
}

// Fails for valid ports as well, in step with ZQPlayer_GetLocalNetPort above, which never hands
// out a port that would need releasing.
int32_t ZQPlayer_ReleaseLocalNetPort(uint32_t ulPort) { return SDK_UnsupportedAfterPortCheck(__func__, ulPort); }

// The mark operations above fail without handing anything out, so there is nothing to release and
// the pointer is not touched.
void ZQPlayer_FreeMarkInfo(void*) {}

}  // extern "C"

// ---- overlays

int32_t ZQPlayer_SetIVAEnable(uint32_t ulPort, uint32_t bAble) {
  // From here on the definitions stand outside the extern "C" block. They have C linkage only if
  // an earlier declaration gave it to them, so a new export added here needs its declaration in
  // the included header, or its name is mangled.
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetIVAEnable(ulPort, bAble); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "bAble:[%u].", bAble);
}

// Sets the switches with mode 0, for which the last argument, the port, has no meaning. No lock is
// taken, the result is dropped and the host gets 1.
int32_t ZQPlayer_SetIVAShowParam(uint32_t ulFlag) {
  SetIvaShowParam(ulFlag, 0, 0);
  return 1;
}

// With mode 0 the port is neither checked nor locked, so the call succeeds for any port value.
// With other modes it is an ordinary port export.
int32_t ZQPlayer_SetIVAShowParamEx(uint32_t ulPort, uint32_t ulFlag, uint32_t ulMode) {
  // Mode 0 sets the process-wide switches, which no port owns.
  if (ulMode == 0) return ZQPlayer_SetIVAShowParam(ulFlag);
  // SetIvaShowParam takes the flag, the mode and the port in that order, all of the same type, so
  // a mix-up of the arguments would compile without a warning.
  return SDK_PortExport(__func__, 0, ulPort, [&] { return SetIvaShowParam(ulFlag, ulMode, ulPort); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "bFlag:[%u].", ulFlag);
}

int32_t ZQPlayer_EnableTargetTag(uint32_t ulPort, uint32_t ulPerson, uint32_t ulMotor, uint32_t ulNonMotor) {
  // The three switches for persons, motor and non-motor vehicles are set together. There is no way
  // here to leave one as it was, so a host that changes one must repeat the other two.
  return SDK_PortExport(__func__, 0, ulPort,
                        [&] { return Player_EnableTargetTag(ulPort, ulPerson, ulMotor, ulNonMotor); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "State[%u, %u, %u].", ulPerson, ulMotor, ulNonMotor);
}

int32_t ZQPlayer_EnableIvaOsd(uint32_t ulPort, uint32_t ulState) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_EnableIvaOsd(ulPort, ulState); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_DETAIL, ulPort, "State[%u].", ulState);
}

int32_t ZQPlayer_SetIvaOsdSize(uint32_t ulPort, uint32_t ulSize) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetIvaOsdSize(ulPort, ulSize); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "Size[%u].", ulSize);
}

int32_t ZQPlayer_SetTempeType(uint32_t ulPort, uint32_t ulTempeType, uint32_t, uint32_t) {
  // Only the type is passed on; the last two parameters are ignored.
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetTempeType(ulPort, ulTempeType); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "Tempe Type(%u)", ulTempeType);
}

int32_t ZQPlayer_SetThermalParam(uint32_t ulPort, uint32_t ulThermalDetect, uint32_t ulTempDetect,
                                 uint32_t ulExtremeTrace, uint32_t ulShowTemp, uint32_t ulInfoPlace, uint32_t,
                                 uint32_t) {
  // The five named values replace one another as a set in a single locked call, and the last two
  // parameters of the export are ignored. The log line lists all five in the order in which they
  // are passed.
  return SDK_PortExport(__func__, 0, ulPort,
                        [&] {
                          return Player_SetThermalParam(ulPort, ulThermalDetect, ulTempDetect, ulExtremeTrace,
                                                        ulShowTemp, ulInfoPlace);
                        }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "Thermal[%u], Temp[%u], Extreme[%u], Show[%u], Place[%u].",
                        ulThermalDetect, ulTempDetect, ulExtremeTrace, ulShowTemp, ulInfoPlace);
}

int32_t ZQPlayer_SetPosEnable(uint32_t ulPort, uint32_t ulState) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetPosEnable(ulPort, ulState); }) &&
         SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort, "State[%u]", ulState);
}

int32_t ZQPlayer_GetPosEnable(uint32_t ulPort, uint32_t* pulState) {
  // Player_GetPosEnable takes the pointer first and the port second, the reverse of the export and
  // of Player_SetPosEnable.
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_GetPosEnable(pulState, ulPort); });
}

int32_t ZQPlayer_SetPosInfo(uint32_t ulPort, const POS_INFO_S* pstPosInfo) {
  // Split into two steps where other setters use a single &&, because the reference below may be
  // formed only after the operation has accepted the pointer. Moving it up would read the host's
  // pointer before anything has judged it.
  if (!SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetPosInfo(pstPosInfo, ulPort); })) return 0;
  const POS_INFO_S& i = *pstPosInfo;
  // The values are read from the host's own structure after the call, so the line shows what that
  // structure holds at that moment. The colour is logged as a decimal number: 0xFF0000 appears as
  // 16711680.
  return SDK_SaySucceed(__func__, PLAYER_LOG_INFO, ulPort,
                        "DisplayArea(%u,%u,%u,%u), FontSize(%u), FontColor(%u), AliveTime(%u)", i.ulLeft, i.ulTop,
                        i.ulRight, i.ulBottom, i.ulFontSize, i.ulFontColor, i.ulAliveTime);
}
