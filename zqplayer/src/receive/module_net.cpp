/*
 * Opens and closes the sockets for a received stream, reads and sends on them, and works out how
 * the stream is doing from counters and timers. A NET_RECV_INFO_S record is filled by
 * NET_CreateRecvSocket and given back with NET_CloseRecvSocket; the read calls in between take its
 * bare descriptor. The statistics, the buffer adjustment and the stuck detector are independent of
 * the sockets: each keeps its state in a record passed by the caller, is set up first and then
 * polled. They measure time with plat::MonoMs, so results move only when they are called.
 */
#include "receive/module_net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ZQPlayer.h"
#include "core/com_public_fun.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "core/player_log.h"

namespace {

// Shared by the whole process, in seconds. OpenTcp reads it once per connect, so a change affects
// later connects and not one already waiting.
std::atomic<uint32_t> g_tcpTimeoutSec{NET_TCP_TIMEOUT_DEFAULT};

// Leaves *v untouched when c is no hex digit, so callers may read it only after true.
bool IsHex(char c, uint32_t* v) {
  if (c >= '0' && c <= '9') *v = uint32_t(c - '0');
  else if (c >= 'a' && c <= 'f') *v = uint32_t(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') *v = uint32_t(c - 'A' + 10);
  else return false;
  return true;
}

// dst must hold NET_ADDR_TEXT_LEN + 1 bytes. Longer text is cut but still terminated, and null
// becomes empty text.
void CopyText(char* dst, const char* src) {
  snprintf(dst, NET_ADDR_TEXT_LEN + 1, "%s", src ? src : "");
}

// Closes the descriptor but leaves its number in *fd. That works because NET_CreateRecvSocket
// drops its local fd on an error and never stores it in the record.
uint32_t Fail(int* fd) {
  plat::CloseSocket(*fd);
  return PLAYER_ERR_SOCKET_SETUP;
}

// A failure or a smaller grant is only logged: the socket still receives, with less room for
// bursts. The granted size is compared because the system can cap the request without reporting an
// error.
void SetUdpBuffer(int fd) {
  int granted = 0;
  if (plat::SetRecvBuffer(fd, int(NET_UDP_RECV_BUFFER), &granted) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "YWP_SETSOCKOPT Failed");
  } else if (granted < int(NET_UDP_RECV_BUFFER)) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Receive Buffer Capped To [%d] of [%u] Bytes (net.core.rmem_max).", granted,
               NET_UDP_RECV_BUFFER);
  }
}

// UDP: a multicast group is joined, anything else bound to the local address (any address
// when it is absent or not an address of the family).
uint32_t OpenUdp(NET_RECV_INFO_S* info, bool v6, const char* remoteIP, const char* localIP, uint16_t localPort,
                 uint16_t remotePort, int* fd) {
  *fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (*fd < 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, v6 && errno == EAFNOSUPPORT ? "The system is not supported IPV6." : "Create Socket Failed.");
    return PLAYER_ERR_SOCKET_SETUP;
  }
  // This branch returns before the bind below, so the local port has to be handed to
  // YWP_AddMulticast together with the group.
  if (!v6 && YWP_IsMulticastAddr(remoteIP)) {
    if (YWP_AddMulticast(remoteIP, localIP, *fd, localPort, remotePort) != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "YWP_AddMulticast Failed");
      return Fail(fd);
    }
    // NET_CloseRecvSocket relies on this flag to leave the group before closing.
    info->ulMulticast = 1;
    return 0;
  }
  // Large enough for either family and zeroed, so fields not set below stay 0. addrLen must match
  // the family chosen, not the size of the storage.
  sockaddr_storage addr{};
  socklen_t addrLen;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    if (localIP && *localIP) YWP_InetPton(localIP, a->sin6_addr.s6_addr);
    a->sin6_port = htons(localPort);
    addrLen = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    // inet_pton returns 1 only for a valid address, so empty or malformed text also ends up bound
    // to any address.
    if (!localIP || inet_pton(AF_INET, localIP, &a->sin_addr) != 1) a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(localPort);
    addrLen = sizeof *a;
  }
  if (bind(*fd, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "YWP_BIND Failed, pcLocalIP[%s], LocalPort[%d]", localIP ? localIP : "", localPort);
    return Fail(fd);
  }
  SetUdpBuffer(*fd);
  return 0;
}

// TCP: a non-blocking connect waited for with the TCP time-out, then blocking reads.
// The numeric address and port as a socket address (freeaddrinfo it), or null (logged).
addrinfo* ResolveNumeric(bool v6, const char* ip, uint16_t port, int sockType) {
  addrinfo hints{};
  hints.ai_family = v6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = sockType;
  // Numeric only: no name lookup takes place, so the call cannot stall on a name server, and a
  // host name fails here.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(ip, service.c_str(), &hints, &res);
  if (rc != 0 || !res) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Call getaddrinfo Failed, Errno[%d] (%s).", rc, gai_strerror(rc));
    if (res) freeaddrinfo(res);
    return nullptr;
  }
  return res;
}

uint32_t OpenTcp(bool v6, const char* remoteIP, uint16_t remotePort, int* fd) {
  addrinfo* res = ResolveNumeric(v6, remoteIP, remotePort, SOCK_STREAM);
  if (!res) return PLAYER_ERR_SOCKET_SETUP;
  *fd = socket(res->ai_family, SOCK_STREAM, 0);
  if (*fd < 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, v6 ? "The System is not Supported IPV6." : "Create Socket Failed.");
    freeaddrinfo(res);
    return PLAYER_ERR_SOCKET_SETUP;
  }
  int err = plat::ConnectWithin(*fd, res->ai_addr, res->ai_addrlen,
                                int(g_tcpTimeoutSec.load() * 1000));
  // The address list is needed up to the end of the connect; freeing it before the error check
  // covers both outcomes.
  freeaddrinfo(res);
  if (err != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Connect Failed, System Error [%d].", err);
    return Fail(fd);
  }
  // Reads on the blocking socket still do not hang without data, because NET_TcpRecvMsg waits for
  // readability with a time limit first.
  plat::SetNonBlocking(*fd, false);
  return 0;
}

}  // namespace

// Accepts text that begins with four decimal groups of 0 to 255 and ends there or at ':' or '/'.
// What follows that character is not looked at, so an address with a port or path behind it passes
// too.
uint32_t NET_IsIPV4(const char* text) {
  if (!text) return 0;
  uint32_t dots = 0;
  int32_t group = -1;  // no digit yet
  const char* p = text;
  for (; *p && *p != ':' && *p != '/'; ++p) {
    if (*p >= '0' && *p <= '9') {
      // Clamped at 256 so that a long run of digits cannot overflow: 999 goes 9, 99, 256, and
      // every further digit leaves it at 256, which is refused at the next dot or at the end.
      group = std::min<int32_t>((group < 0 ? 0 : group) * 10 + (*p - '0'), 256);
    } else if (*p == '.' && dots < 3 && group >= 0 && group < 256) {
      dots++;
      group = -1;
    } else {
      return 0;
    }
  }
  if (dots != 3 || group < 0 || group > 255) return 0;
  PLAYER_LOG(PLAYER_LOG_INFO, "bFindFlag is True, URL:(%s).", text);
  return 1;
}

// A loose test of form: groups of hex digits up to 0xFFFF, split by ':' and ended by '/' or the
// end of text. Groups may be empty, so the "::" short form passes, but the last one needs a digit
// unless an eighth ':' has ended the scan. The number of colons is not otherwise checked;
// ResolveNumeric applies the strict rules later.
uint32_t NET_IsIPV6(const char* text) {
  if (!text) return 0;
  uint32_t colons = 0, group = 0, digits = 0;
  bool accepted = false;  // an eighth ':' accepts the text at once
  for (const char* p = text; *p && *p != '/' && !accepted; ++p) {
    uint32_t v;
    if (IsHex(*p, &v)) {
      // Held at 0x10000, one above the largest valid group, so that extra digits cannot wrap round
      // to a valid value.
      group = std::min<uint32_t>(group * 16 + v, 0x10000);
      digits++;
    } else if (*p == ':' && group < 0x10000) {
      accepted = colons == 7;
      colons++;
      group = digits = 0;
    } else {
      return 0;
    }
  }
  if (!accepted && (digits == 0 || group >= 0x10000)) return 0;
  PLAYER_LOG(PLAYER_LOG_INFO, "bFindFlag is True, URL:(%s).", text);
  return 1;
}

void NET_SetTcpTimeout(uint32_t seconds) { g_tcpTimeoutSec = seconds; }
uint32_t NET_GetTcpTimeout() { return g_tcpTimeoutSec; }

// The record is overwritten without closing a socket it may hold, so close that one first. A null
// record or an unusable remote address returns before anything is changed; a failed open leaves
// the record cleared. A transport that is neither UDP nor TCP opens nothing: the record is filled,
// lSocket is -1 and the result is 0.
uint32_t NET_CreateRecvSocket(NET_RECV_INFO_S* info, const char* remoteIP, const char* localIP, uint16_t localPort,
                              uint16_t remotePort, uint32_t transport) {
  if (!info) return PLAYER_ERR_INVALID_PARAM;
  bool v6;
  if (NET_IsIPV4(remoteIP)) v6 = false;
  else if (NET_IsIPV6(remoteIP)) v6 = true;
  else return PLAYER_ERR_ADDR_FAMILY;
  *info = NET_RECV_INFO_S{};
  int fd = -1;
  uint32_t rc = 0;
  if (transport == NET_TRANS_UDP) rc = OpenUdp(info, v6, remoteIP, localIP, localPort, remotePort, &fd);
  else if (NET_IsTcpTrans(transport)) rc = OpenTcp(v6, remoteIP, remotePort, &fd);
  if (rc != 0) {
    *info = NET_RECV_INFO_S{};
    return rc;
  }
  // The texts are kept because NET_ConnectUdpSocket and NET_CloseRecvSocket need the addresses
  // again later.
  CopyText(info->szLocalIP, localIP);
  CopyText(info->szRemoteIP, remoteIP);
  info->usLocalPort = localPort;
  info->usRemotePort = remotePort;
  info->ulTransKind = transport;
  info->lSocket = fd;
  return 0;
}

// Connecting a UDP socket sends nothing. It fixes the peer, so that data can be sent without
// naming an address and datagrams from other senders are no longer delivered. On failure the
// socket stays open and still belongs to the record.
uint32_t NET_ConnectUdpSocket(NET_RECV_INFO_S* info) {
  if (!info || info->lSocket < 0 || info->ulTransKind != NET_TRANS_UDP) return PLAYER_ERR_INVALID_PARAM;
  addrinfo* res = ResolveNumeric(NET_IsIPV6(info->szRemoteIP) != 0, info->szRemoteIP, info->usRemotePort, SOCK_DGRAM);
  if (!res) return PLAYER_ERR_SOCKET_SETUP;
  int rc = connect(info->lSocket, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Connect Failed, System Error [%d].", errno);
    return PLAYER_ERR_SOCKET_SETUP;
  }
  return 0;
}

// Keeps the record and its descriptor, so NET_CloseRecvSocket is still needed afterwards.
void NET_ShutdownRecvSocket(NET_RECV_INFO_S* info) {
  if (info) plat::ShutdownSocket(info->lSocket);
}

void NET_CloseRecvSocket(NET_RECV_INFO_S* info) {
  if (!info) return;
  // The group must be left while the descriptor is still open and before the record, which holds
  // both addresses, is cleared.
  if (info->ulMulticast && info->lSocket >= 0) YWP_DelMulticast(info->lSocket, info->szRemoteIP, info->szLocalIP);
  YWP_CloseSocket(&info->lSocket);
  *info = NET_RECV_INFO_S{};
}

// Waits at most NET_RECV_WAIT_MS, so a receive loop regains control regularly. A result of 0 with
// *len 0 means nothing to process: no data in time, an interrupted call or an empty datagram. A
// datagram larger than cap is cut to cap and its rest is lost.
uint32_t NET_UdpRecvMsg(int fd, uint8_t* buf, uint32_t cap, uint32_t* len) {
  if (!buf || !len) return PLAYER_ERR_INVALID_PARAM;
  *len = 0;
  int w = plat::WaitReadable(fd, int(NET_RECV_WAIT_MS));
  if (w == 0) return 0;
  // A failed wait is turned into -1 so that it shares the errno handling of a failed read.
  ssize_t n = w < 0 ? -1 : recvfrom(fd, buf, cap, 0, nullptr, nullptr);
  if (n < 0) {
    // A socket reported readable can still have nothing to give, for instance when a datagram is
    // dropped for a bad checksum; that is not an error.
    if (errno == EINTR || errno == EAGAIN) return 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "YWP_RECVFROM Failed, Error:[%d].", errno);
    return PLAYER_ERR_RECV;
  }
  // An empty datagram is legal and carries nothing: it is no reason to stop the stream.
  *len = uint32_t(n);
  return 0;
}

// Returns whatever part of the byte stream has arrived, with no regard to message borders, so the
// caller has to reassemble. cap must not be 0: a read of zero bytes returns 0 and would be taken
// for a closed connection.
uint32_t NET_TcpRecvMsg(int fd, uint8_t* buf, uint32_t cap, uint32_t* len) {
  if (!buf || !len) return PLAYER_ERR_INVALID_PARAM;
  *len = 0;  // also after a wait without data, so that no earlier count is added again
  int w = plat::WaitReadable(fd, int(NET_RECV_WAIT_MS));
  if (w == 0) return 0;
  ssize_t n = w < 0 ? -1 : recv(fd, buf, cap, 0);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "NET_TcpRecvMsg Failed.");
    return PLAYER_ERR_RECV;
  }
  // Unlike UDP, a zero-length read on TCP means that the peer has ended its side, so it is
  // reported as the end of the stream.
  if (n == 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "YWP_RECVFROM Zero.");
    return PLAYER_ERR_PEER_CLOSED;
  }
  *len = uint32_t(n);
  return 0;
}

uint32_t NET_TcpSendMsg(int fd, const uint8_t* buf, uint32_t len) {
  if (!buf || plat::SendAll(fd, buf, len) != 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Send Failed");
    return PLAYER_ERR_TCP_SEND;
  }
  return 0;
}

// Ten fixed bytes, then the session text. Bytes not listed are zero, so a short or null session is
// padded with zeros, while one of NET_NAT_SESSION_LEN bytes or more is cut and has no terminator.
// NET_NAT_PACKET_LEN must leave room for 10 + NET_NAT_SESSION_LEN bytes.
uint32_t NET_SendNatPkt(int fd, const char* session) {
  uint8_t pkt[NET_NAT_PACKET_LEN] = {0x24, 0x00, 0x00, 0x18, 0xFF, 0xFD, 0x00, 0x24, 0x00, 0x01};
  if (session) std::memcpy(pkt + 10, session, strnlen(session, NET_NAT_SESSION_LEN));
  if (NET_TcpSendMsg(fd, pkt, sizeof pkt) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "NET_TcpSendMsg Failed.");
    return PLAYER_ERR_TCP_SEND;
  }
  return 0;
}

// ---------------------------------------------------------------- statistics

void NET_StatStart(NET_BIT_STAT_S* bits, NET_FRAME_STAT_S* frames) {
  uint64_t now = plat::MonoMs();
  if (bits) {
    bits->ullTotal = 0;
    bits->ullStampMs = now;
    bits->ulRate = 0;
    bits->ulSmoothRate = 0;
  }
  if (frames) {
    for (uint32_t c = 0; c < NET_COUNTERS; ++c) {
      frames->aulCur[c] = 0;
      frames->aulSum[c] = 0;
      for (auto& earlier : frames->aulEarlier[c]) earlier = 0;
    }
    frames->ullStampMs = now;
  }
}

// Gives bytes per second over windows of more than 2500 ms: 750000 bytes in 3000 ms give 750000 *
// 1000 / 3000 = 250000. A window is closed only by a call, so when no data arrives the last rates
// stay as they are.
void NET_StatBitRate(NET_BIT_STAT_S* bits, uint32_t bytes) {
  if (!bits) return;
  bits->ullTotal += bytes;
  uint64_t now = plat::MonoMs();
  uint64_t elapsed = now - bits->ullStampMs;
  if (elapsed <= 2500) return;
  uint32_t rate = uint32_t(std::min<uint64_t>(bits->ullTotal * 1000 / elapsed, UINT32_MAX));
  // The first window has no predecessor and is averaged with itself, so the smooth rate does not
  // start at half its value. After 200000, a rate of 300000 gives 250000.
  uint32_t previous = bits->ulRate ? bits->ulRate.load() : rate;
  bits->ulRate = rate;
  bits->ulSmoothRate = uint32_t((uint64_t(previous) + rate) / 2);
  bits->ullStampMs = now;
  bits->ullTotal = 0;
}

// Counts one frame and, once more than 1000 ms have passed, rolls all counters, the lost frames
// included. aulSum is then the total of the window just closed and the NET_STAT_EARLIER windows
// before it, not a rate per second.
void NET_StatFrameRate(NET_FRAME_STAT_S* frames) {
  if (!frames) return;
  frames->aulCur[NET_COUNT_FRAMES]++;
  uint64_t now = plat::MonoMs();
  if (now - frames->ullStampMs <= 1000) return;
  for (uint32_t c = 0; c < NET_COUNTERS; ++c) {
    std::atomic<uint32_t>* earlier = frames->aulEarlier[c];
    // Read and cleared in one step, so that a loss counted by another thread at this moment lands
    // in the next window instead of vanishing.
    uint32_t cur = frames->aulCur[c].exchange(0);
    uint32_t sum = cur;
    for (uint32_t i = 0; i < NET_STAT_EARLIER; ++i) sum += earlier[i];
    frames->aulSum[c] = sum;
    // Moves from the back to the front; the other way round the newest value would be copied into
    // every slot.
    for (uint32_t i = NET_STAT_EARLIER - 1; i > 0; --i) earlier[i] = earlier[i - 1].load();
    earlier[0] = cur;
  }
  frames->ullStampMs = now;
}

void NET_StatFrameLost(NET_FRAME_STAT_S* frames) {
  if (frames) frames->aulCur[NET_COUNT_LOST]++;
}

// The earlier windows must be cleared too, or the next roll in NET_StatFrameRate would add the old
// losses to the sum again.
void NET_StatResetLost(NET_FRAME_STAT_S* frames) {
  if (!frames) return;
  frames->aulCur[NET_COUNT_LOST] = 0;
  for (auto& earlier : frames->aulEarlier[NET_COUNT_LOST]) earlier = 0;
  frames->aulSum[NET_COUNT_LOST] = 0;
}

// ---------------------------------------------------------------- network adjustment

namespace {

const char* CycleName(int32_t cycle) {
  switch (cycle) {
    case WaitDataCycle: return "WaitDataCycle";
    case AdjustCycle: return "AdjustCycle";
    default: return "FluencyPlayCycle";
  }
}

// Logs before the change because the message needs the old cycle from a->lCycle.
void EnterCycle(NET_ADJUST_S* a, int32_t cycle, uint32_t frameCount) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] %s -> %s, HopeBufNum[%u], FrameCount[%u]", a->lPort, CycleName(a->lCycle),
             CycleName(cycle), a->ulHopeBufNum, frameCount);
  a->lCycle = cycle;
}

// Derives the limits from the frame interval in ms and does nothing while neither the interval nor
// a setting has changed. An interval of 0 becomes 40, which also protects the divisions below.
void UpdateParams(NET_ADJUST_S* a, uint32_t interval) {
  if (interval == 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03d] FrameIntervalTime is zero.", a->lPort);
    interval = 40;
  }
  // The flag is cleared before the settings are read, so a change made during the calculation sets
  // it again and is picked up by the next call.
  if (interval == a->ulFrameInterval && !a->lParamChanged.exchange(0)) return;
  uint32_t num = std::max<uint32_t>(a->ulSpeedNum, 1), den = a->ulSpeedDen;
  a->ulFrameInterval = interval;
  // The delay is in seconds: 5 s at 40 ms per frame gives 5000 / 40 = 125 frames.
  a->ulMaxCacheFrameNum = uint32_t(std::min<uint64_t>(uint64_t(a->ulMaxDelayTime) * 1000 / interval, UINT32_MAX));
  // The time a frame gains at the highest speed: at 2/1 and 40 ms, (2 - 1) * 40 / 2 = 20 ms. At
  // 1/1 it is 0, and the test also keeps the unsigned subtraction from wrapping.
  a->ulMaxCorrectTime = num > den ? (num - den) * interval / num : 0;
  a->ulMinCorrectTime = interval / 8;
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] set MaxCacheFrameNum [%u], MaxCorrectTime [%u], MinCorrectTime [%u].",
             a->lPort, a->ulMaxCacheFrameNum, a->ulMaxCorrectTime, a->ulMinCorrectTime);
}

void StartWaiting(NET_ADJUST_S* a, uint32_t frameCount) {
  uint64_t now = plat::MonoMs();
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] Have played fluently for %llu ms", a->lPort,
             static_cast<unsigned long long>(now - a->ullDataBackMs));
  a->ullWaitStartMs = now;
  EnterCycle(a, WaitDataCycle, frameCount);
}

}  // namespace

// Must run before the other NET_Adjust calls. The limits set here are what UpdateParams yields for
// 40 ms frames, a 5 s delay and speed 2/1, so the change flag can start at 0.
void NET_AdjustInit(NET_ADJUST_S* a, int32_t port) {
  if (!a) return;
  a->lCycle = WaitDataCycle;
  a->lPort = port;
  a->ulCycleLen = a->ulCycleSpent = 0;
  a->ullWaitStartMs = plat::MonoMs();
  a->ullDataBackMs = 0;
  a->ulHopeBufNum = a->ulMaxFrameCount = a->ulMinFrameCount = 0;
  a->ulFrameInterval = 40;
  a->ulMaxCacheFrameNum = 125;
  a->ulMaxCorrectTime = 20;
  a->ulMinCorrectTime = 5;
  a->ulMaxDelayTime = 5;
  a->ulSpeedNum = 2;
  a->ulSpeedDen = 1;
  a->lParamChanged = 0;
}

uint32_t NET_AdjustSetParam(NET_ADJUST_S* a, uint32_t key, uint32_t value) {
  if (!a) return PLAYER_ERR_INVALID_ARG;
  switch (key) {
    case NET_ADJUST_MAX_DELAY:
      a->ulMaxDelayTime = value;
      a->lParamChanged = 1;
      return 0;
    case NET_ADJUST_MAX_SPEED:
      NET_AdjustSetMaxSpeed(a, int32_t(value));
      return 0;
    default:
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] Invaild Key[%u].", a->lPort, key);
      return PLAYER_ERR_INVALID_ARG;
  }
}

// Only 0 (speed 1/1) and 1 (speed 2/1) are known; another value is logged and keeps the current
// numerator. The flag is set last, so that UpdateParams finds the new speed once it sees the flag.
void NET_AdjustSetMaxSpeed(NET_ADJUST_S* a, int32_t speedEnum) {
  if (!a) return;
  if (speedEnum == 0) a->ulSpeedNum = 1;
  else if (speedEnum == 1) a->ulSpeedNum = 2;
  else PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u], Invalid Speed Enum[%d]", uint32_t(a->lPort), speedEnum);
  a->ulSpeedDen = 1;
  a->lParamChanged = 1;
}

// Works out how many frames should be held back. Data ends the wait; an adjusting phase of about 5
// s then raises the target to the largest backlog seen, and fluent play lowers it every 30 s by
// what stayed unused. A frame count of 0 in either of those phases returns to waiting, with the
// target kept.
void NET_AdjustCycle(NET_ADJUST_S* a, uint32_t frameInterval, uint32_t frameCount, uint32_t sinceLastMs,
                     uint32_t* hopeBufNum) {
  if (!a) return;
  UpdateParams(a, frameInterval);
  switch (a->lCycle) {
    case WaitDataCycle:
      if (frameCount > 0) {
        uint64_t now = plat::MonoMs();
        PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] Waited data for %llu ms", a->lPort,
                   static_cast<unsigned long long>(now - a->ullWaitStartMs));
        a->ullDataBackMs = now;
        a->ulCycleLen = 5000;
        a->ulCycleSpent = 0;
        a->ulMinFrameCount = 0;
        EnterCycle(a, AdjustCycle, frameCount);
      }
      break;
    case AdjustCycle:
      if (frameCount == 0) {
        StartWaiting(a, frameCount);
        break;
      }
      // The peak is stored uncapped and the target capped: with a limit of 125, a backlog of 200
      // gives a target of 125. The peak survives a return to waiting, so the target rises again
      // only when a later backlog exceeds it.
      if (frameCount > a->ulMaxFrameCount) {
        a->ulMaxFrameCount = frameCount;
        a->ulHopeBufNum = std::min(frameCount, a->ulMaxCacheFrameNum);
      }
      // Tested before the elapsed time is added, so the phase ends on the call after the limit is
      // passed: with 40 ms steps call 126 reaches 5040 and call 127 switches.
      if (a->ulCycleSpent > a->ulCycleLen) {
        a->ulHopeBufNum -= std::min(a->ulMinFrameCount, a->ulHopeBufNum);
        a->ulCycleLen = 30000;
        // Fluent play starts both marks at the target, so the minimum can only fall from there.
        a->ulMaxFrameCount = a->ulMinFrameCount = a->ulHopeBufNum;
        a->ulCycleSpent = 0;
        EnterCycle(a, FluencyPlayCycle, frameCount);
      } else {
        a->ulCycleSpent += sinceLastMs;
      }
      break;
    case FluencyPlayCycle:
      if (frameCount == 0) {
        StartWaiting(a, frameCount);
        break;
      }
      // The lowest backlog of the cycle is the part that was never used: with a target of 10 and a
      // minimum of 3, the target becomes 7 when the cycle ends.
      if (frameCount < a->ulMinFrameCount) a->ulMinFrameCount = frameCount;
      if (a->ulCycleSpent > 30000) {
        // The frames that were never needed in the cycle are given up.
        a->ulHopeBufNum -= std::min(a->ulMinFrameCount, a->ulHopeBufNum);
        a->ulMaxFrameCount = a->ulMinFrameCount = a->ulHopeBufNum;
        a->ulCycleSpent = 0;
        PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] FluencyPlayCycle -> FluencyPlayCycle, HopeBufNum[%u], FrameCount[%u]",
                   a->lPort, a->ulHopeBufNum, frameCount);
      } else {
        a->ulCycleSpent += sinceLastMs;
      }
      break;
    default:
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] Unknow NetAdjust Cycle", a->lPort);
      a->ullWaitStartMs = plat::MonoMs();
      a->lCycle = WaitDataCycle;
      break;
  }
  if (hopeBufNum) *hopeBufNum = a->ulHopeBufNum;
}

// ---------------------------------------------------------------- stuck detector

namespace {

void LogHistory(NET_STUCK_DETECTOR_S* d) {
  // Eleven characters per sample: up to ten digits of a 32-bit number and a space, plus one
  // terminator for the whole text.
  char text[NET_STUCK_HISTORY * 11 + 1] = {};
  size_t used = 0;
  for (uint32_t i = 0; i < d->ulCount; ++i) {
    int n = snprintf(text + used, sizeof text - used, "%u ", d->astHistory[(d->ulOldest + i) % NET_STUCK_HISTORY].ulLenMs);
    if (n > 0) used = std::min(sizeof text - 1, used + size_t(n));
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u], Sum Sutter %u ms, History Samples: [%s](ms), CurSample: %u ms", d->ulPort,
             d->ulSum, text, d->ulCurSample);
}

// A slow or thinned play tolerates longer stalls: the bottom limit follows the frame
// duration but never drops within one detection run; a reset starts again from the setting.
void RecomputeBottom(NET_STUCK_DETECTOR_S* d, uint32_t frameRate, float speed, uint32_t frameControl) {
  // With an unknown frame rate 25 is assumed. At speed 1 and 25 frames per second the limit is
  // 2000 / 25 = 80 ms, two frame durations; with frameControl above 1 it is 8000 ms.
  float rate = frameRate ? float(frameRate) : 25.0f;
  float v = frameControl <= 1 ? speed * 2000.0f / rate : speed * 8000.0f;
  // Clamped before the cast, because converting a float outside the range of uint32_t is
  // undefined.
  uint32_t limit = v <= 0.0f ? 0 : v >= 4294967295.0f ? UINT32_MAX : uint32_t(v);
  d->ulBottomLimit = std::max({d->ulBottomLimit, limit, d->ulBottomSetting.load()});
}

// Appends the finished stall to the ring. When the ring is full the sample is left out of both
// history and sum, which keeps ulSum equal to the total of the stored samples.
void Push(NET_STUCK_DETECTOR_S* d) {
  if (d->ulCount == NET_STUCK_HISTORY) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Queue Full.", d->ulPort);
    return;
  }
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] push %u", d->ulPort, d->ulCurSample);
  d->astHistory[(d->ulOldest + d->ulCount) % NET_STUCK_HISTORY] = {d->ullStallStartMs, d->ulCurSample};
  d->ulCount++;
  d->ulSum += d->ulCurSample;
}

// Slides the window on to the start of the next stored stall. With fewer than two samples there is
// no such start, so the detector is reset and the window begins now.
void DropOldest(NET_STUCK_DETECTOR_S* d) {
  if (d->ulCount < 2) {
    NET_StuckDetectorReset(d);
    return;
  }
  d->ulSum -= d->astHistory[d->ulOldest].ulLenMs;
  d->ulOldest = (d->ulOldest + 1) % NET_STUCK_HISTORY;
  d->ulCount--;
  d->ullWindowStartMs = d->astHistory[d->ulOldest].ullStartMs;
}

// Returns 0 when since lies in the future and stops at UINT32_MAX, so the unsigned difference
// never wraps.
uint32_t Elapsed(uint64_t now, uint64_t since) {
  return now > since ? uint32_t(std::min<uint64_t>(now - since, UINT32_MAX)) : 0;
}

}  // namespace

NET_STUCK_DETECTOR_S* NET_StuckDetectorCreate(uint32_t port) {
  void* raw = YWP_HeapMalloc(sizeof(NET_STUCK_DETECTOR_S));
  if (!raw) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Create Stuck Detector Failed.", port);
    return nullptr;
  }
  // The heap block is raw memory, so the constructor is run in place. NET_StuckDetectorDestroy has
  // to mirror this with an explicit destructor call and YWP_HeapFree; delete would not fit.
  auto* d = new (raw) NET_STUCK_DETECTOR_S;
  d->ulPort = port;
  NET_StuckDetectorReset(d);
  return d;
}

void NET_StuckDetectorDestroy(NET_STUCK_DETECTOR_S* d) {
  if (!d) return;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] destroy.", d->ulPort);
  d->~NET_STUCK_DETECTOR_S();
  YWP_HeapFree(d);
}

// Drops the history and restarts the clocks but keeps lStatus, the pause flag and the configured
// limits. NET_StuckDetectorRestart is the one that also switches the detector to playing.
void NET_StuckDetectorReset(NET_STUCK_DETECTOR_S* d) {
  if (!d) return;
  uint64_t now = plat::MonoMs();
  d->ullNowMs = now;
  d->ulSum = d->ulCount = d->ulOldest = 0;
  d->ullWindowStartMs = now;
  d->ulWindowLen = 0;
  d->ullStallStartMs = now;
  d->ulCurSample = 0;
  d->ulBottomLimit = d->ulBottomSetting;
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] reset.", d->ulPort);
}

void NET_StuckDetectorRestart(NET_STUCK_DETECTOR_S* d) {
  if (!d) return;
  NET_StuckDetectorReset(d);
  d->lStatus = NET_STUCK_PLAYING;
}

// Only stops NET_IsStuck from judging. The start times are not moved by the length of the pause; a
// restart gives fresh ones.
void NET_StuckSetPaused(NET_STUCK_DETECTOR_S* d, int32_t paused) {
  if (!d) return;
  d->lPaused = paused;
}

// Meant to be polled during play: returns 1 once when a single stall exceeds ulTopLimit or when
// the stalls of the window together exceed ulSumLimit, otherwise 0. Stall lengths are measured
// between calls, so they are only as exact as the polling interval.
uint32_t NET_IsStuck(NET_STUCK_DETECTOR_S* d, uint32_t framesWaiting, uint32_t frameRate, float speed,
                     uint32_t frameControl, uint32_t waitKeyFrame) {
  if (!d || d->lPaused) return 0;
  uint64_t now = d->ullNowMs = plat::MonoMs();
  d->ulWindowLen = Elapsed(now, d->ullWindowStartMs);
  if (Elapsed(now, d->ullLastLogMs) >= 10000) {
    LogHistory(d);
    d->ullLastLogMs = now;
  }
  // Waiting for a key frame counts as starving even with frames queued.
  bool starving = framesWaiting == 0 || waitKeyFrame;
  switch (d->lStatus) {
    case NET_STUCK_PLAYING:
      if (starving) {
        d->lStatus = NET_STUCK_STALLED;
        d->ullStallStartMs = now;
        // The call that notices a stall only starts its clock; limits are checked from the next
        // call on.
        d->ulCurSample = 0;
      } else if (d->ulWindowLen > 30000) {
        // Removes one sample per call; if the window is still longer than 30 s, the next call in
        // steady play removes another.
        DropOldest(d);
      }
      return 0;
    case NET_STUCK_STALLED: {
      d->ulCurSample = Elapsed(now, d->ullStallStartMs);
      RecomputeBottom(d, frameRate, speed, frameControl);
      if (!starving) {
        if (d->ulCurSample > d->ulBottomLimit) Push(d);
        d->lStatus = NET_STUCK_PLAYING;
        return 0;
      }
      if (d->ulCurSample > d->ulTopLimit) {
        PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Stucked For %u ms", d->ulPort, d->ulCurSample);
        // The status stays stalled with the clock restarted, so a stall that goes on is reported
        // again only after a limit has been exceeded anew.
        NET_StuckDetectorReset(d);
        return 1;
      }
      // The running stall is not in ulSum yet and is added only once it reaches the bottom limit.
      // With a bottom limit of 80, a sum limit of 1000 and 800 already stored, a stall of 200 ms
      // is still accepted and 201 ms is reported.
      uint32_t counted = d->ulCurSample >= d->ulBottomLimit ? d->ulCurSample : 0;
      if (uint64_t(d->ulSum) + counted > d->ulSumLimit) {
        PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Total Stucked %u ms", d->ulPort, d->ulSum + counted);
        NET_StuckDetectorReset(d);
        return 1;
      }
      return 0;
    }
    case NET_STUCK_IDLE:
      return 0;
    default:
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u], Unknow Status %d.", d->ulPort, d->lStatus);
      return 0;
  }
}

// Null is the only failure reported; an unknown key is logged and still returns 0.
uint32_t NET_StuckSetOptULONG(NET_STUCK_DETECTOR_S* d, uint32_t key, uint32_t value) {
  if (!d) return PLAYER_ERR_INVALID_ARG;
  switch (key) {
    case NET_STUCK_BOTTOM:
      // A higher value takes effect in the next stalled call through RecomputeBottom. A lower one
      // waits for a reset, because the working limit does not drop before that.
      d->ulBottomSetting = value;
      break;
    case NET_STUCK_TOP:
      d->ulTopLimit = value;
      break;
    case NET_STUCK_SUM:
      d->ulSumLimit = value;
      break;
    default:
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Unknow eKey[%u].", d->ulPort, key);
      break;
  }
  return 0;
}
