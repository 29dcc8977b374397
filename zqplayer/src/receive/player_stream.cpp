#include "receive/player_stream.h"

#include "decode/module_code.h"
#include "decode/player_decode.h"
#include "display/player_render.h"
#include "core/player_settings.h"
#include "record/module_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "api/player_error.h"
#include "core/com_report.h"
#include "interleaved.h"
#include "decode/module_code.h"
#include "platform/thread.h"
#include "core/player_log.h"
#include "decode/player_decode.h"
#include "core/player_manager.h"
#include "display/player_render.h"

namespace {

constexpr uint32_t kFullQueueWaitMs = 10;
constexpr uint32_t kInputRetries = 100;  // about one second for fed data

bool IsInterleavedChannel(uint8_t ch) { return ch == 0 || ch == 2; }

// Reads more of the TCP stream behind the a bytes of the current buffer, never past it.
uint32_t ReadMore(PLAYER_PORT_S* rec) {
  uint32_t cap = std::min(NET_RECV_MSG_MAX, PLAYER_TCP_RECV_BUF - rec->ulRecvLen);
  uint32_t n = 0;
  uint32_t rc = NET_TcpRecvMsg(rec->stRecvInfo.lSocket, rec->pucRecvBuf + rec->ulRecvLen, cap, &n);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] NET_TcpRecvMsg Failed.", rec->ulPort);
    return rc;
  }
  rec->ulRecvLen += n;
  return PLAYER_ERR_NEED_MORE_DATA;
}

// Drops the first n bytes of the current buffer.
void Consume(PLAYER_PORT_S* rec, uint32_t n) {
  std::memmove(rec->pucRecvBuf, rec->pucRecvBuf + n, rec->ulRecvLen - n);
  rec->ulRecvLen -= n;
}

// The arrival tag of a packet: the wall time in ms while the display delay is on.
uint32_t PacketTag(const PLAYER_PORT_S* rec) {
  return rec->ulDisplayDelay == 1 ? YWP_WallMsTag() : 0;
}

// Adds one packet; a full queue is waited on while buffer control asks for it and keepOn
// allows (at most maxTries tries, 0 for no limit).
template <class KeepOn>
uint32_t QueuePacket(PLAYER_PORT_S* rec, const uint8_t* data, uint32_t len, uint32_t maxTries, KeepOn keepOn) {
  uint32_t tag = PacketTag(rec);
  // The host may replace the payload map meanwhile: the queue sees a copy.
  RTP_PAYLOAD_MAP_S map[RTP_PAYLOAD_MAP_NUM];
  const RTP_PAYLOAD_MAP_S* current = Player_CopyPayloadMap(rec, map) ? map : nullptr;
  uint32_t rc = QUEUE_AddPacketEx(&rec->stPacketQueue, data, len, current, tag);
  for (uint32_t tries = 1; rc == PLAYER_ERR_QUEUE_FULL && rec->ulBufferCtrl == 1 && keepOn() &&
                           (maxTries == 0 || tries < maxTries);
       ++tries) {
    plat::SleepMs(kFullQueueWaitMs);
    rc = QUEUE_AddPacketEx(&rec->stPacketQueue, data, len, current, tag);
  }
  return rc;
}

uint32_t AllocBuffer(uint8_t** buf, uint32_t size, uint32_t port, const char* name) {
  *buf = static_cast<uint8_t*>(YWP_HeapMalloc(size));
  if (*buf) return 0;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Malloc %s Failed, Size:[%u].", port, name, size);
  return PLAYER_ERR_NO_MEMORY;
}

void FreeBuffer(uint8_t** buf) {
  YWP_HeapFree(*buf);
  *buf = nullptr;
}

// Frame buffers and the packet queue, shared by both kinds of stream.
uint32_t OpenCommon(PLAYER_PORT_S* rec) {
  uint32_t rc = AllocBuffer(&rec->pucVideoFrameBuf, PLAYER_VIDEO_FRAME_BUF, rec->ulPort, "pcFrameDataAddr");
  if (rc == 0) rc = AllocBuffer(&rec->pucAudioFrameBuf, PLAYER_AUDIO_FRAME_BUF, rec->ulPort, "pcRtpAudioFrameDataAddr");
  if (rc != 0) return rc;
  rec->ulVideoFrameBufSize = PLAYER_VIDEO_FRAME_BUF;
  rec->ulAudioFrameBufSize = PLAYER_AUDIO_FRAME_BUF;
  rc = QUEUE_InitPacketBuffer(PLAYER_PACKET_SLOT_PAYLOAD, &rec->stPacketQueue, rec->ulPacketSlotNum);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] QUEUE_InitPacketBuffer:[%u] Failed, Error:[0x%x].", rec->ulPort,
               rec->ulPacketSlotNum, rc);
    return rc;
  }
  NET_StatStart(&rec->stBitStat, &rec->stFrameStat);
  return 0;
}

void ReleaseCommon(PLAYER_PORT_S* rec) {
  QUEUE_FreePacketBuffer(&rec->stPacketQueue);
  rec->ulCleanRequest = 0;  // a request of this queue not carried out any more
  FreeBuffer(&rec->pucRecvBuf);
  FreeBuffer(&rec->pucSpareBuf);
  FreeBuffer(&rec->pucVideoFrameBuf);
  FreeBuffer(&rec->pucAudioFrameBuf);
  rec->ulRecvLen = rec->ulSpareLen = rec->ulRecvSkip = 0;
  rec->ulVideoFrameBufSize = rec->ulAudioFrameBufSize = 0;
}

// The run flag goes down first, then a blocked read is woken, then the receive thread and the
// decode thread are joined: the socket is closed only once no thread can read it.
void StopThreads(PLAYER_PORT_S* rec) {
  rec->ulRunFlag = 0;
  NET_ShutdownRecvSocket(&rec->stRecvInfo);
  ZOKA_SDK_thr_join(&rec->hRecvThread);
  ZOKA_SDK_thr_join(&rec->hDecodeThread);
}

uint32_t StartDecodeThread(PLAYER_PORT_S* rec) {
  rec->ulThreadsEnded &= ~PLAYER_THREAD_DECODE;
  if (ZOKA_SDK_thr_create(__DecodeThreadEntry, rec, &rec->hDecodeThread) == 0) return 0;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Create Decode Thread Failed, Error:[0x%x].", rec->ulPort,
             uint32_t(PLAYER_ERR_THREAD));
  return PLAYER_ERR_THREAD;
}

// What the decode thread made: the pictures waiting for the render thread and the decoders.
void ReleaseDecoding(PLAYER_PORT_S* rec) {
  QUEUE_FreeDecodedBufferQueue(&rec->stDecodedQueue);
  std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
  Player_CloseVideoDecoder(rec);
  CODE_FreeCode(&rec->stAudioCodec);
}

// Hands one packet read from the network to the queue.
void DeliverPacket(PLAYER_PORT_S* rec, const uint8_t* data, uint32_t len) {
  NET_StatBitRate(&rec->stBitStat, len);
  uint32_t goOn = 1;
  Player_ExecuteSourceCB(rec, data, len, &goOn);
  if (!goOn) return;  // the host took the packet over
  uint32_t rc = QueuePacket(rec, data, len, 0, [rec] { return rec->ulRunFlag == 1; });
  if (rc != 0 && rec->stPacketQueue.ulRefuseCount % 20 == 1)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] NetRecv Thread: QUEUE_AddPacket Failed, Error:[0x%x], Count:[%u].",
               rec->ulPort, rc, rec->stPacketQueue.ulRefuseCount.load());
}

void ReportStreamEnd(PLAYER_PORT_S* rec) {
  uint32_t rc = Report_Post(rec->ulPort, REPORT_TYPE_NET_RECV, REPORT_NET_NO_DATA);
  if (rc != 0)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] NetRecv Thread Warning: Send Report Failed, Error[0x%x].", rec->ulPort,
               rc);
}

// One read of the stream: the packet (or nullptr) and its length, 0 or an error that ends
// the thread.
uint32_t ReadPacket(PLAYER_PORT_S* rec, const uint8_t** packet, uint32_t* len) {
  *packet = nullptr;
  *len = 0;
  if (!NET_IsTcpTrans(rec->stRecvInfo.ulTransKind)) {
    uint32_t rc = NET_UdpRecvMsg(rec->stRecvInfo.lSocket, rec->pucRecvBuf, PLAYER_UDP_RECV_BUF, len);
    if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "NET_UdpRecvMsg Failed.");
    *packet = rec->pucRecvBuf;
    return rc;
  }
  uint32_t rc = Player_RecvPacketEx(rec);
  if (rc == PLAYER_ERR_NEED_MORE_DATA) return 0;
  if (rc != 0) return rc;
  // One whole frame: the RTP packet behind its header.
  *packet = rec->pucRecvBuf + INTERLEAVED_HEAD_LEN;
  *len = rec->ulRecvLen - INTERLEAVED_HEAD_LEN;
  rec->ulRecvLen = 0;
  return 0;
}

void* NetRecvThreadEntry(void* arg) {
  auto* rec = static_cast<PLAYER_PORT_S*>(arg);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start Thread Succeed.", rec->ulPort);
  while (rec->ulRunFlag == 1) {
    if (rec->ulNatMode.exchange(0) == 1 && NET_SendNatPkt(rec->stRecvInfo.lSocket, rec->szNatSession) != 0)
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] NetRecv Thread: NET_SendNatPkt Failed.", rec->ulPort);
    const uint8_t* packet;
    uint32_t len;
    uint32_t rc = ReadPacket(rec, &packet, &len);
    if (rc != 0) {
      if (rec->ulRunFlag != 1) break;  // the close woke the read
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] NetRecv Thread: NET_RecvPacket Failed, Error:[0x%x].", rec->ulPort, rc);
      if (rc == PLAYER_ERR_PEER_CLOSED) ReportStreamEnd(rec);
      break;
    }
    if (len > 0) DeliverPacket(rec, packet, len);
  }
  Player_ThreadEnding(rec, PLAYER_THREAD_RECV);
  return nullptr;
}

}  // namespace

uint32_t Player_RecvPacketEx(PLAYER_PORT_S* rec) {
  if (!rec || !rec->pucRecvBuf || !rec->pucSpareBuf) {
    if (rec)
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] pcRecvDataAddr:[%p], pcRecvDataTmpAddr:[%p].", rec->ulPort,
                 static_cast<void*>(rec->pucRecvBuf), static_cast<void*>(rec->pucSpareBuf));
    return PLAYER_ERR_INVALID_PARAM;
  }
  if (rec->ulSpareLen > 0) {  // the bytes behind the frame handed out last become current
    std::swap(rec->pucRecvBuf, rec->pucSpareBuf);
    rec->ulRecvLen = rec->ulSpareLen;
    rec->ulSpareLen = 0;
  }
  if (rec->ulRecvSkip > 0) {  // the rest of a frame skipped by its length
    uint32_t n = std::min(rec->ulRecvSkip, rec->ulRecvLen);
    Consume(rec, n);
    rec->ulRecvSkip -= n;
    if (rec->ulRecvSkip > 0 || rec->ulRecvLen == 0) return ReadMore(rec);
  }
  if (rec->ulRecvLen < INTERLEAVED_HEAD_LEN) return ReadMore(rec);
  const uint8_t* a = rec->pucRecvBuf;
  uint32_t have = rec->ulRecvLen;
  INTERLEAVED_HEAD_S head;
  if (Interleaved_ReadHead(a, &head)) {
    uint32_t frameLen = INTERLEAVED_HEAD_LEN + head.usLen;
    if (!IsInterleavedChannel(head.ucChannel)) {
      uint32_t n = std::min(frameLen, have);
      Consume(rec, n);
      rec->ulRecvSkip = frameLen - n;
      return PLAYER_ERR_NEED_MORE_DATA;
    }
    if (have > frameLen) {
      std::memcpy(rec->pucSpareBuf, a + frameLen, have - frameLen);
      rec->ulSpareLen = have - frameLen;
      rec->ulRecvLen = frameLen;
      return 0;
    }
    if (have == frameLen) return 0;
    return ReadMore(rec);
  }
  // The frame boundary was lost: go on at the next '$' with channel 0 or 2 (the last byte
  // is kept, it may be a '$' whose channel has not arrived).
  uint32_t o = 1;
  while (o + 1 < have && !(a[o] == INTERLEAVED_MAGIC && IsInterleavedChannel(a[o + 1]))) o++;
  o = std::min(o, have - 1);
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Success, Find Magic, lPos:[%u].", rec->ulPort, o);
  Consume(rec, o);
  return PLAYER_ERR_NEED_MORE_DATA;
}

uint32_t Player_OpenNetStream(uint32_t port, const char* localIP, uint16_t localPort, const char* remoteIP,
                              uint16_t remotePort, uint32_t transport) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port[%03u] Failed.", port);
    return PLAYER_ERR_NO_PORT;
  }
  if (rec->enState != PORT_STATE_IDLE) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Stream Already Open, State[%u].", port, rec->enState.load());
    return PLAYER_ERR_INVALID_PARAM;
  }
  uint32_t rc = NET_CreateRecvSocket(&rec->stRecvInfo, remoteIP, localIP, localPort, remotePort, transport);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] NET_CreateRecvSocket Failed, Error:[0x%x].", port, rc);
    return rc;
  }
  if (NET_IsTcpTrans(transport)) {
    rc = AllocBuffer(&rec->pucRecvBuf, PLAYER_TCP_RECV_BUF, port, "pcRecvDataAddr");
    if (rc == 0) rc = AllocBuffer(&rec->pucSpareBuf, PLAYER_TCP_RECV_BUF, port, "pcRecvDataTmpAddr");
  } else {
    rc = AllocBuffer(&rec->pucRecvBuf, PLAYER_UDP_RECV_BUF, port, "pcRecvDataAddr");
  }
  rec->ulRecvLen = rec->ulSpareLen = rec->ulRecvSkip = 0;
  if (rc == 0) rc = OpenCommon(rec);
  if (rc == 0) {
    rec->ulRunFlag = 1;
    rec->ulThreadsEnded &= ~PLAYER_THREAD_RECV;
    if (ZOKA_SDK_thr_create(NetRecvThreadEntry, rec, &rec->hRecvThread) != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Create NetRecv Thread Failed, Error:[0x%x].", port,
                 uint32_t(PLAYER_ERR_THREAD));
      rc = PLAYER_ERR_THREAD;
    }
    if (rc == 0) rc = StartDecodeThread(rec);
  }
  if (rc != 0) {
    StopThreads(rec);
    ReleaseCommon(rec);
    NET_CloseRecvSocket(&rec->stRecvInfo);
    return rc;
  }
  rec->enState = PORT_STATE_NET_STREAM;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed.", port);
  return 0;
}

uint32_t Player_CloseNetStream(uint32_t port) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec || rec->enState != PORT_STATE_NET_STREAM) return 0;
  // Sound is stopped here by its module once it exists.
  Player_StopRecord(port);
  if (rec->ulPlaying || rec->hRenderThread) Player_StopPlay(port);
  StopThreads(rec);
  NET_CloseRecvSocket(&rec->stRecvInfo);
  ReleaseDecoding(rec);
  ReleaseCommon(rec);
  rec->enState = PORT_STATE_IDLE;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed.", port);
  return 0;
}

uint32_t Player_OpenInputStream(uint32_t port, const uint8_t* data, uint32_t len) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port Not Exist.");
    return PLAYER_ERR_NO_PORT;
  }
  if (rec->enState != PORT_STATE_IDLE) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Stream Already Open, State[%u].", port, rec->enState.load());
    return PLAYER_ERR_INVALID_PARAM;
  }
  uint32_t rc = OpenCommon(rec);
  if (rc != 0) {
    ReleaseCommon(rec);
    return rc;
  }
  rec->ulRunFlag = 1;
  rc = StartDecodeThread(rec);
  if (rc != 0) {
    rec->ulRunFlag = 0;
    ReleaseCommon(rec);
    return rc;
  }
  rec->ulInputFlag = 1;
  rec->enState = PORT_STATE_INPUT_STREAM;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Success.", port);
  return Player_InputMediaData(port, data, len);
}

uint32_t Player_InputMediaData(uint32_t port, const uint8_t* data, uint32_t len) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%u] Not Exist.", port);
    return PLAYER_ERR_NO_PORT;
  }
  uint32_t state = rec->enState;
  if (rec->ulInputFlag != 1 || (state != PORT_STATE_INPUT_STREAM && state != PORT_STATE_VOICE_SVC))
    return PLAYER_ERR_INNER_NO_INPUT_STREAM;
  if (len == 0 || !data) {
    PLAYER_LOG(PLAYER_LOG_DETAIL, "Warning: Data Len is Zero.");
    return 0;
  }
  NET_StatBitRate(&rec->stBitStat, len);
  uint32_t goOn = 1;
  Player_ExecuteSourceCB(rec, data, len, &goOn);
  if (!goOn) return 0;  // the host took the data over
  uint32_t rc = QueuePacket(rec, data, len, kInputRetries, [] { return true; });
  if (rc == PLAYER_ERR_QUEUE_FULL && rec->stPacketQueue.ulRefuseCount % 1000 == 1)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] QUEUE_AddPacket Failed, Error:[0x%x], Count:[%u].", port, rc,
               rec->stPacketQueue.ulRefuseCount.load());
  return rc;
}

uint32_t Player_CloseInputStream(uint32_t port) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec || rec->enState != PORT_STATE_INPUT_STREAM) return 0;
  // Sound is stopped here by its module once it exists.
  Player_StopRecord(port);
  if (rec->ulPlaying || rec->hRenderThread) Player_StopPlay(port);
  rec->ulRunFlag = 0;
  ZOKA_SDK_thr_join(&rec->hDecodeThread);
  ReleaseDecoding(rec);
  ReleaseCommon(rec);
  rec->ulInputFlag = 0;
  rec->enState = PORT_STATE_IDLE;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed.", port);
  return 0;
}

void Player_CloseStream(uint32_t port) {
  Player_CloseNetStream(port);
  Player_CloseInputStream(port);
}

uint32_t Player_SetPacketBuffer(uint32_t port, uint32_t slots, uint32_t renderDelayMs) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  rec->ulPacketSlotNum = std::clamp(slots, PLAYER_PACKET_SLOTS_MIN, PLAYER_PACKET_SLOTS_MAX);
  (void)renderDelayMs;  // accepted for the host's sake; the render side paces by itself
  return 0;
}

uint32_t Player_SetBufferCtrl(uint32_t port, uint32_t mode) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (mode > 1) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Unknown Ctrl Type:[%u].", port, mode);
    return PLAYER_ERR_BUFFER_CTRL;
  }
  rec->ulBufferCtrl = mode;
  return 0;
}

uint32_t Player_SetNatParam(uint32_t port, uint32_t mode, const char* session) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  std::memset(rec->szNatSession, 0, sizeof rec->szNatSession);
  if (session) std::memcpy(rec->szNatSession, session, strnlen(session, PLAYER_NAT_SESSION_LEN));
  rec->ulNatMode = mode;  // after the text: the receive thread reads the text once it sees the mode
  return 0;
}
