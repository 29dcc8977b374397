#include "sound/player_voice.h"

#include <atomic>
#include <mutex>

#include "ZQPlayer.h"
#include "api/player_error.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "platform/bytes.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "receive/player_stream.h"
#include "sound/micCapture.h"

namespace {

constexpr uint32_t kEncodeG711U = 0;
constexpr uint32_t kEncodeAac = 2;
constexpr uint32_t kEncodePcm = 4;
constexpr uint32_t kFrameHead = 4;  // '$', channel, 16-bit length; or the WebSocket header
constexpr uint8_t kTalkChannel = 4;
constexpr int kSendWaitMs = 1000;   // a device that takes nothing for this long loses the packet
constexpr uint32_t kIdleSleepMs = 2;

// The talk encodings: codec-layer payload and PCM bytes per block.
struct TALK_ENCODE_S {
  uint32_t ulEncodeType;
  uint32_t ulPayload;
  uint32_t ulBlockLen;  // with rate class 0; G.711 doubles it for the other classes
};
constexpr TALK_ENCODE_S kEncodeTable[] = {
    {kEncodeG711U, PLAYER_PT_G711U, 640},
    {kEncodeAac, PLAYER_PT_AAC, 1280},
    {kEncodePcm, PLAYER_PT_PCM, 882},
};

const TALK_ENCODE_S* FindEncode(uint32_t type) {
  for (const auto& e : kEncodeTable)
    if (e.ulEncodeType == type) return &e;
  return nullptr;
}

uint32_t BlockLen(const TALK_ENCODE_S& e, uint32_t rateClass) {
  return e.ulEncodeType == kEncodeG711U && rateClass != 0 ? 2 * e.ulBlockLen : e.ulBlockLen;
}

bool IsKnownRateClass(uint32_t rateClass) { return rateClass == 0 || rateClass == 1 || rateClass == 6; }

// One encoder with its RTP state and packet buffer: a port's own or the broadcast group's. The
// RTP state keeps the payload type and rate class it was opened with, so that a later
// encoding setting waits for the next open.
struct PACKER_S {
  RTP_SEND_INFO_S& rtp;
  CODE_HANDLE_S& encoder;
  uint8_t*& buf;
};

uint32_t OpenPacker(uint32_t port, PACKER_S p, uint32_t encodeType, uint32_t rateClass, const char* mallocLine) {
  p.buf = static_cast<uint8_t*>(YWP_HeapMalloc(VOICE_PACKET_BUF));
  if (!p.buf) {
    PLAYER_LOG(PLAYER_LOG_ERROR, mallocLine, port, VOICE_PACKET_BUF);
    return PLAYER_ERR_NO_MEMORY;
  }
  RTP_InitPacketInfo(&p.rtp);
  p.rtp.ulMediaType = FindEncode(encodeType)->ulPayload;
  p.rtp.lSampleRate = int32_t(rateClass);
  // Raw PCM goes out as it comes: it has no encoder.
  if (p.rtp.ulMediaType == PLAYER_PT_PCM) return 0;
  p.encoder = CODE_HANDLE_S{};
  p.encoder.lSampleRate = int32_t(Audio_RateOfClass(rateClass));
  uint32_t rc = CODE_CreateCode(CODE_ENCODER, int32_t(p.rtp.ulMediaType), nullptr, &p.encoder);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] CODE_CreateCode Failed, Error:[0x%x].", port, rc);
  return rc;
}

void ClosePacker(PACKER_S p) {
  CODE_FreeCode(&p.encoder);
  YWP_HeapFree(p.buf);
  p.buf = nullptr;
  p.rtp = RTP_SEND_INFO_S{};
}

// The block as it goes into RTP: raw PCM itself, else what the encoder made of it (AAC: every
// frame the block completed, possibly none).
uint32_t EncodeBlock(PACKER_S& p, const uint8_t* data, uint32_t len, const uint8_t** out, uint32_t* outLen) {
  if (p.rtp.ulMediaType == PLAYER_PT_PCM) {
    *out = data;
    *outLen = len;
    return 0;
  }
  CODE_PCM_S pcm{data, len, 0, Audio_RateOfClass(uint32_t(p.rtp.lSampleRate)), 0};
  CODE_OUTPUT_S coded{nullptr, 0};
  uint32_t rc = CODE_Encoder(&p.encoder, &pcm, &coded);
  *out = coded.pucData;
  *outLen = coded.ulLen;
  return rc;
}

// Packs the encoded block into RTP packets of one timestamp, each framed in the buffer and
// handed to sink(framed packet, length).
template <class Sink>
uint32_t PackBlock(uint32_t port, PACKER_S& p, const uint8_t* coded, uint32_t len, bool websocket, Sink&& sink) {
  p.rtp.pucData = coded;
  p.rtp.ulDataLen = len;
  p.rtp.ulPacked = 0;
  // Recorders count 640 per block whatever the encoding.
  p.rtp.ulTimeStamp += VOICE_RTP_TS_STEP;
  if (len == 0) return 0;
  for (;;) {
    uint32_t rtpLen = VOICE_PACKET_BUF - kFrameHead;
    uint32_t rc;
    if (websocket) {
      rtpLen = VOICE_PACKET_BUF;
      rc = WEBSOCKET_PacketData(p.buf, &p.rtp, &rtpLen);
      if (rc != 0 && rc != PLAYER_ERR_TALK_MORE)
        PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] WEBSOCKET_PacketData Failed, Error:[0x%x].", port, rc);
    } else {
      rc = RTP_PacketRtpData(p.buf + kFrameHead, &rtpLen, &p.rtp);
      p.buf[0] = '$';
      p.buf[1] = kTalkChannel;
      plat::StoreU16BE(p.buf + 2, uint16_t(rtpLen));
      if (rc != 0 && rc != PLAYER_ERR_TALK_MORE)
        PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] RTP_PacketRtpData Failed, Error:[0x%x].", port, rc);
    }
    if (rc != 0 && rc != PLAYER_ERR_TALK_MORE) return rc;
    sink(p.buf, rtpLen + kFrameHead);
    if (rc == 0) return 0;
  }
}

// A framed packet to the device: TCP takes it whole, UDP the RTP packet alone as one datagram.
// A device that takes nothing for a while, or has gone, loses the packet.
void SendTalkPacket(const PLAYER_PORT_S* rec, const uint8_t* framed, uint32_t len) {
  int fd = rec->ulTalkSocket;
  if (fd < 0) return;
  bool udp = rec->ulTalkTransport == NET_TRANS_UDP;
  if (plat::WaitWritable(fd, kSendWaitMs) != 1 ||
      NET_TcpSendMsg(fd, udp ? framed + kFrameHead : framed, udp ? len - kFrameHead : len) != 0)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Send Talk Packet Failed, Len[%u].", rec->ulPort, len);
}

PACKER_S PortPacker(PLAYER_PORT_S* rec) {
  return {rec->stTalkRtp, rec->stTalkEncoder, rec->pTalkRtpBuf};
}

// ---- the broadcast group ----

struct BROADCAST_CTX_S {
  // The list and the shared part change under this lock, under which the capture thread
  // encodes and queues.
  std::mutex oLock;
  uint32_t aulPorts[VOICE_BROADCAST_MAX];
  uint32_t ulMicMembers = 0;  // mode-1 members: they own the shared encoder and capture
  RTP_SEND_INFO_S stRtp{};      // with the first mode-1 member's encoding
  CODE_HANDLE_S stEncoder;
  uint8_t* pucBuf = nullptr;
  CMicCapture* pcCapture = nullptr;
};

BROADCAST_CTX_S g_stBroadcast;
std::atomic<int32_t> g_lBroadcastNum{0};

PACKER_S SharedPacker(BROADCAST_CTX_S& ctx) {
  return {ctx.stRtp, ctx.stEncoder, ctx.pucBuf};
}

// The microphone of a mode-3 port or of a mode-1 member (called under the group lock).
CMicCapture* CaptureOf(const PLAYER_PORT_S* rec) {
  if (rec->pcMicCapture) return rec->pcMicCapture;
  if (rec->enState == PORT_STATE_VOICE_SVC && rec->ulVoiceMode == VOICE_SVC_BROADCAST_MIC)
    return g_stBroadcast.pcCapture;
  return nullptr;
}

uint32_t StartCapture(uint32_t port, uint32_t blockLen, uint32_t rateClass, uint32_t reportPort,
                      MIC_CAPTURE_CB callback, uintptr_t user, CMicCapture** out) {
  *out = Audio_CreateCaptureDec(blockLen, rateClass, reportPort, callback, user);
  if (!*out) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Audio_CreateCaptureDec Failed.", port);
    return PLAYER_ERR_NO_CAPTURE_DEVICE;
  }
  return 0;
}

// What the last mode-1 member leaves behind, released outside the group lock: destroying the
// capture waits for its thread, which may be waiting for the lock.
struct SHARED_PART_S {
  CMicCapture* pcCapture = nullptr;
  CODE_HANDLE_S stEncoder;
  uint8_t* pucBuf = nullptr;
};

SHARED_PART_S TakeSharedPart(BROADCAST_CTX_S& ctx) {
  SHARED_PART_S part;
  part.pcCapture = ctx.pcCapture;
  part.stEncoder = ctx.stEncoder;
  part.pucBuf = ctx.pucBuf;
  ctx.pcCapture = nullptr;
  ctx.stEncoder = CODE_HANDLE_S{};
  ctx.pucBuf = nullptr;
  ctx.stRtp = RTP_SEND_INFO_S{};
  return part;
}

void ReleaseSharedPart(SHARED_PART_S part) {
  Audio_DestoryCaptureDec(part.pcCapture);
  RTP_SEND_INFO_S rtp{};
  ClosePacker({rtp, part.stEncoder, part.pucBuf});
}

// Joins the list first, so that a failure leaves by the common way out. The shared capture
// is made outside the group lock: its callback takes that lock under the capture's own.
uint32_t JoinBroadcast(PLAYER_PORT_S* rec) {
  uint32_t port = rec->ulPort;
  uint32_t rc = QUEUE_InitPacketBuffer(VOICE_BROADCAST_SLOT, &rec->stBroadcastQueue, rec->ulPacketSlotNum);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] QUEUE_InitPacketBuffer Num[%u] Failed.", port, rec->ulPacketSlotNum);
    return rc;
  }
  rec->bBroadcastRun = 1;
  if (ZOKA_SDK_thr_create(__BroadcastThreadEntry, rec, &rec->hBroadcastThread) != 0) {
    rec->bBroadcastRun = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Create Broadcast Thread Failed, Error:[0x%x].", port,
               uint32_t(PLAYER_ERR_THREAD));
    return PLAYER_ERR_THREAD;
  }
  BROADCAST_CTX_S& ctx = g_stBroadcast;
  bool first;
  {
    std::lock_guard<std::mutex> lk(ctx.oLock);
    for (uint32_t& entry : ctx.aulPorts) {
      if (entry != VOICE_BROADCAST_FREE) continue;
      entry = port;
      break;
    }
    first = ctx.ulMicMembers++ == 0;
    // The first mode-1 member sets the group's encoder up with its own encoding.
    if (first)
      rc = OpenPacker(port, SharedPacker(ctx), rec->ulTalkEncodeType, rec->ulTalkRateClass,
                      "Port[%03u] Malloc Failed, Size:[%u].");
  }
  if (!first || rc != 0) return rc;
  CMicCapture* capture = nullptr;
  rc = StartCapture(port, rec->ulTalkBlockLen, rec->ulTalkRateClass, VOICE_BROADCAST_FREE, &Player_SendBroacdcast,
                    reinterpret_cast<uintptr_t>(&ctx), &capture);
  std::lock_guard<std::mutex> lk(ctx.oLock);
  ctx.pcCapture = capture;
  return rc;
}

// Takes the port out of the group before its queue goes; the last mode-1 member releases the
// shared part.
void LeaveBroadcast(PLAYER_PORT_S* rec) {
  BROADCAST_CTX_S& ctx = g_stBroadcast;
  SHARED_PART_S last;
  {
    std::lock_guard<std::mutex> lk(ctx.oLock);
    for (uint32_t& entry : ctx.aulPorts) {
      if (entry != rec->ulPort) continue;
      entry = VOICE_BROADCAST_FREE;
      if (--ctx.ulMicMembers == 0) last = TakeSharedPart(ctx);
      break;
    }
  }
  ReleaseSharedPart(last);
  rec->bBroadcastRun = 0;
  ZOKA_SDK_thr_join(&rec->hBroadcastThread);
  QUEUE_FreePacketBuffer(&rec->stBroadcastQueue);
}

// ---- opening and closing ----

uint32_t OpenTransport(PLAYER_PORT_S* rec, int32_t callerSocket, const char* localIP, uint16_t localPort,
                       const char* remoteIP, uint16_t remotePort, uint32_t transport) {
  uint32_t port = rec->ulPort;
  if (transport == NET_TRANS_UDP) {
    uint32_t rc = NET_CreateRecvSocket(&rec->stTalkSocketCtx, remoteIP, localIP, localPort, remotePort, transport);
    if (rc == 0) rc = NET_ConnectUdpSocket(&rec->stTalkSocketCtx);
    if (rc != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] NET_CreateRecvSocket Failed, Error:[0x%x].", port, rc);
      return rc;
    }
    rec->ulTalkSocket = rec->stTalkSocketCtx.lSocket;
    return 0;
  }
  if (transport != NET_TRANS_TCP) return PLAYER_ERR_NOT_SUPPORT;
  uint32_t rc;
  if (callerSocket > 0) {
    rc = Player_OpenInputStream(port, nullptr, 0);
    if (rc == 0) rec->ulTalkSocket = callerSocket;
  } else {
    rc = Player_OpenNetStream(port, localIP, localPort, remoteIP, remotePort, transport);
    if (rc == 0) {
      rec->bTalkOwnStream = 1;
      rec->ulTalkSocket = rec->stRecvInfo.lSocket;
    }
  }
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Player_OpenInputStream Failed, Error:[0x%x].", port, rc);
  return rc;
}

uint32_t OpenMode(PLAYER_PORT_S* rec, uint32_t mode) {
  uint32_t port = rec->ulPort;
  switch (mode) {
    case VOICE_SVC_TALK_MIC: {
      uint32_t rc = OpenPacker(port, PortPacker(rec), rec->ulTalkEncodeType, rec->ulTalkRateClass,
                               "Port[%03u] Malloc Failed, Size:[%u].");
      if (rc != 0) return rc;
      return StartCapture(port, rec->ulTalkBlockLen, rec->ulTalkRateClass, port, &Player_SendVoice,
                          reinterpret_cast<uintptr_t>(rec), &rec->pcMicCapture);
    }
    case VOICE_SVC_BROADCAST_MIC:
      return JoinBroadcast(rec);
    case VOICE_SVC_GROUP_PCM:
    case VOICE_SVC_CALLER_PCM:
      return OpenPacker(port, PortPacker(rec), rec->ulTalkEncodeType, rec->ulTalkRateClass,
                        "Port[%03u] YWP_MALLOC Size:[%u] Failed.");
    default:
      return 0;
  }
}

bool CountsInGroup(uint32_t mode) { return mode == VOICE_SVC_GROUP_PCM || mode == VOICE_SVC_BROADCAST_MIC; }

// Everything an open made, in reverse; safe on what it did not get to.
void ReleaseService(PLAYER_PORT_S* rec, uint32_t mode) {
  bool inputStream = !rec->bTalkOwnStream && rec->ulTalkTransport == NET_TRANS_TCP && rec->ulTalkSocket >= 0;
  // The capture first: once it has gone no callback uses the encoder or the socket.
  Audio_DestoryCaptureDec(rec->pcMicCapture);
  rec->pcMicCapture = nullptr;
  if (mode == VOICE_SVC_BROADCAST_MIC) LeaveBroadcast(rec);
  ClosePacker(PortPacker(rec));
  rec->ulTalkSocket = plat::kNoSocket;
  if (rec->stTalkSocketCtx.lSocket >= 0) NET_CloseRecvSocket(&rec->stTalkSocketCtx);
  // The stream closes act on their own states only.
  if (rec->bTalkOwnStream) {
    rec->enState = PORT_STATE_NET_STREAM;
    Player_CloseNetStream(rec->ulPort);
  } else if (inputStream) {
    rec->enState = PORT_STATE_INPUT_STREAM;
    Player_CloseInputStream(rec->ulPort);
  }
  rec->bTalkOwnStream = 0;
  if (CountsInGroup(mode)) g_lBroadcastNum--;
  rec->enState = PORT_STATE_IDLE;
}

uint32_t InputData(uint32_t port, const uint8_t* data, uint32_t len, bool websocket) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!data || len == 0 || len > VOICE_INPUT_MAX) return PLAYER_ERR_INVALID_PARAM;
  if (rec->enState != PORT_STATE_VOICE_SVC ||
      (rec->ulVoiceMode != VOICE_SVC_GROUP_PCM && rec->ulVoiceMode != VOICE_SVC_CALLER_PCM))
    return PLAYER_ERR_NOT_SUPPORT;
  PACKER_S p = PortPacker(rec);
  const uint8_t* coded = nullptr;
  uint32_t codedLen = 0;
  uint32_t rc = EncodeBlock(p, data, len, &coded, &codedLen);
  if (rc != 0) return rc;
  return PackBlock(port, p, coded, codedLen, websocket,
                   [rec](const uint8_t* pkt, uint32_t n) { SendTalkPacket(rec, pkt, n); });
}

}  // namespace

void Player_InitBroadcast() {
  std::lock_guard<std::mutex> lk(g_stBroadcast.oLock);
  for (uint32_t& entry : g_stBroadcast.aulPorts) entry = VOICE_BROADCAST_FREE;
  g_stBroadcast.ulMicMembers = 0;
  g_lBroadcastNum = 0;
}

int32_t Player_GetBroadcastNum() { return g_lBroadcastNum; }

uint32_t Player_SetVoiceEncodeType(uint32_t port, uint32_t encodeType, uint32_t rateClass, uint32_t channels) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!FindEncode(encodeType)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Unknown Encode Type:[%u].", port, encodeType);
    return PLAYER_ERR_NOT_SUPPORT;
  }
  if (!IsKnownRateClass(rateClass)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Unknown Sample Rate:[%u].", port, rateClass);
    return PLAYER_ERR_NOT_SUPPORT;
  }
  if (channels != 1) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Unknown Channels:[%u].", port, channels);
    return PLAYER_ERR_NOT_SUPPORT;
  }
  rec->ulTalkEncodeType = encodeType;
  rec->ulTalkRateClass = rateClass;
  rec->bTalkEncodeSet = 1;
  return 0;
}

uint32_t Player_OpenVoiceSvc(uint32_t port, uint32_t mode, int32_t callerSocket, const char* localIP,
                             uint16_t localPort, const char* remoteIP, uint16_t remotePort, uint32_t transport) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  const TALK_ENCODE_S* enc = FindEncode(rec->ulTalkEncodeType);
  if (!enc) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] AudioEncType Unknown:[%u], ", port, rec->ulTalkEncodeType);
    return PLAYER_ERR_INNER_NO_AUDIO_ENCODE;
  }
  if (rec->enState != PORT_STATE_IDLE) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Stream Already Open, State[%u].", port, rec->enState.load());
    return PLAYER_ERR_INVALID_PARAM;
  }
  rec->ulTalkBlockLen = BlockLen(*enc, rec->ulTalkRateClass);
  if (CountsInGroup(mode) && ++g_lBroadcastNum > int32_t(VOICE_BROADCAST_MAX)) {
    g_lBroadcastNum--;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Broadcast Port not enough", port);
    return PLAYER_ERR_PORT_NOT_ENOUGH;
  }
  rec->ulVoiceMode = mode;
  rec->ulTalkTransport = transport;
  uint32_t rc = OpenTransport(rec, callerSocket, localIP, localPort, remoteIP, remotePort, transport);
  // The mode's parts see the service's state (the microphone volume finds a member's capture).
  if (rc == 0) {
    rec->enState = PORT_STATE_VOICE_SVC;
    rc = OpenMode(rec, mode);
  }
  if (rc != 0) {
    ReleaseService(rec, mode);
    return rc;
  }
  return 0;
}

uint32_t Player_CloseVoiceSvc(uint32_t port) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%u] Failed.", port);
    return PLAYER_ERR_NO_PORT;
  }
  if (rec->enState != PORT_STATE_VOICE_SVC) return 0;
  ReleaseService(rec, rec->ulVoiceMode);
  return 0;
}

uint32_t Player_VoiceInputData(uint32_t port, const uint8_t* data, uint32_t len) {
  return InputData(port, data, len, false);
}

uint32_t Player_VoiceInputDataEx(uint32_t port, const uint8_t* data, uint32_t len, uint32_t framing) {
  return InputData(port, data, len, framing != 0);
}

void Player_SendVoice(uint8_t* data, uint32_t len, uintptr_t user) {
  auto* rec = reinterpret_cast<PLAYER_PORT_S*>(user);
  PACKER_S p = PortPacker(rec);
  const uint8_t* coded = nullptr;
  uint32_t codedLen = 0;
  if (uint32_t rc = EncodeBlock(p, data, len, &coded, &codedLen)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Codec_Encode Failed, Error:[0x%x].", rec->ulPort, rc);
    return;
  }
  PackBlock(rec->ulPort, p, coded, codedLen, false,
            [rec](const uint8_t* pkt, uint32_t n) { SendTalkPacket(rec, pkt, n); });
}

void Player_SendBroacdcast(uint8_t* data, uint32_t len, uintptr_t user) {
  auto* ctx = reinterpret_cast<BROADCAST_CTX_S*>(user);
  std::lock_guard<std::mutex> lk(ctx->oLock);
  // A capture on its way out may still deliver once the group has gone.
  if (!ctx->pucBuf) return;
  PACKER_S p = SharedPacker(*ctx);
  const uint8_t* coded = nullptr;
  uint32_t codedLen = 0;
  if (uint32_t rc = EncodeBlock(p, data, len, &coded, &codedLen)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Codec_Encode BBC Failed, Error:[0x%x].", rc);
    return;
  }
  PackBlock(VOICE_BROADCAST_FREE, p, coded, codedLen, false, [ctx](const uint8_t* pkt, uint32_t n) {
    for (uint32_t entry : ctx->aulPorts) {
      PLAYER_PORT_S* member = entry == VOICE_BROADCAST_FREE ? nullptr : Player_GetPort(entry);
      if (!member) continue;
      uint32_t rc = QUEUE_AddPacketEx(&member->stBroadcastQueue, pkt, n, nullptr, 0);
      if (rc != 0) PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] QUEUE_AddPacketEx Failed, Error:[0x%x].", entry, rc);
    }
  });
}

void* __BroadcastThreadEntry(void* arg) {
  auto* rec = static_cast<PLAYER_PORT_S*>(arg);
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Start Thread Succeed.", rec->ulPort);
  while (rec->bBroadcastRun == 1) {
    uint8_t* pkt = nullptr;
    uint32_t len = 0;
    if (QUEUE_GetPacket(&rec->stBroadcastQueue, &pkt, &len) != 0) {
      plat::SleepMs(kIdleSleepMs);
      continue;
    }
    SendTalkPacket(rec, pkt, len);
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Quit.", rec->ulPort);
  return nullptr;
}

uint32_t Player_SetMicVolume(uint32_t port, uint32_t volume) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  rec->ulMicVolume = volume;
  std::lock_guard<std::mutex> lk(g_stBroadcast.oLock);
  return Audio_SetMicVolume(volume, CaptureOf(rec));
}

uint32_t Player_SetMicQuietStatus(uint32_t port, uint32_t quiet) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  std::lock_guard<std::mutex> lk(g_stBroadcast.oLock);
  CMicCapture* capture = CaptureOf(rec);
  uint32_t rc;
  if (quiet == 1) {
    // Only a change saves the system's volume: muted twice, the second would save the 0.
    if (rec->ulMicQuiet != 1) {
      uint32_t saved = 0;
      if (uint32_t got = Audio_GetMicVolume(&saved))
        PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Audio_GetMicVolume Failed, Error:[0x%x].", port, got);
      else
        rec->ulMicVolume = saved;
    }
    rc = Audio_SetMicVolume(0, capture);
  } else {
    rc = Audio_SetMicVolume(rec->ulMicVolume, capture);
  }
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Audio_SetMicVolume Failed, Error:[0x%x].", port, rc);
    return rc;
  }
  rec->ulMicQuiet = quiet;
  return 0;
}

uint32_t Player_GetMicQuietStatus(uint32_t port, uint32_t* quiet) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  *quiet = rec->ulMicQuiet;
  return 0;
}
