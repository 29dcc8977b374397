// The player's network edge: receive sockets (UDP unicast or multicast, TCP with a bounded
// connect time, IPv4 or IPv6), the NAT packet, receive statistics, and the two monitors that
// watch the stream: the network adjustment (how many frames the render side keeps) and the
// stuck detector. All records belong to the port; no lock is taken here.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint32_t NET_ADDR_TEXT_LEN = 64;
constexpr uint32_t NET_RECV_MSG_MAX = 10240;    // one read
constexpr uint32_t NET_RECV_WAIT_MS = 500;      // a read waits no longer for data
constexpr uint32_t NET_UDP_RECV_BUFFER = 0x200000;
constexpr uint32_t NET_NAT_PACKET_LEN = 28;
constexpr uint32_t NET_NAT_SESSION_LEN = 16;
constexpr uint32_t NET_TCP_TIMEOUT_DEFAULT = 4;  // seconds

enum NET_TRANS_E : uint32_t {
  NET_TRANS_UDP = 0,
  NET_TRANS_TCP = 1,
  NET_TRANS_TCP_NAT = 4,
};
inline bool NET_IsTcpTrans(uint32_t transport) { return transport == NET_TRANS_TCP || transport == NET_TRANS_TCP_NAT; }

// The receive context of a port's network stream, zeroed on close.
struct NET_RECV_INFO_S {
  char szLocalIP[NET_ADDR_TEXT_LEN + 1] = {};
  char szRemoteIP[NET_ADDR_TEXT_LEN + 1] = {};
  uint16_t usLocalPort = 0;
  uint16_t usRemotePort = 0;
  uint32_t ulTransKind = NET_TRANS_UDP;  // 0 UDP, 1 and 4 TCP, others record addresses only
  int lSocket = -1;
  uint32_t ulMulticast = 0;  // the socket joined the remote address as a group
};

uint32_t NET_IsIPV4(const char* text);
uint32_t NET_IsIPV6(const char* text);
// The connect time-out of TCP streams, seconds (process-wide).
void NET_SetTcpTimeout(uint32_t seconds);
uint32_t NET_GetTcpTimeout();

// 0; 28 when the remote address is neither IPv4 nor IPv6; 4 for any socket failure (the
// socket is closed again and left at -1).
uint32_t NET_CreateRecvSocket(NET_RECV_INFO_S* info, const char* remoteIP, const char* localIP, uint16_t localPort,
                              uint16_t remotePort, uint32_t transport);
// Aims an open UDP socket at the context's remote address, so that each send goes there as
// one datagram: 0, 22 for a context without a UDP socket, or 4.
uint32_t NET_ConnectUdpSocket(NET_RECV_INFO_S* info);
// Makes a read blocked on the socket return at once; the socket stays open.
void NET_ShutdownRecvSocket(NET_RECV_INFO_S* info);
// Leaves the group, closes the socket and zeroes the context. Only once no thread reads it.
void NET_CloseRecvSocket(NET_RECV_INFO_S* info);

// One datagram of at most cap bytes: 0 with *len (0 after 500 ms without data, and for an
// empty datagram), or 5.
uint32_t NET_UdpRecvMsg(int fd, uint8_t* buf, uint32_t cap, uint32_t* len);
// At most cap bytes of the stream: 0 with *len (0 after 500 ms without data), 5 receive
// error, 6 the peer closed the connection.
uint32_t NET_TcpRecvMsg(int fd, uint8_t* buf, uint32_t cap, uint32_t* len);
// Every byte or 11.
uint32_t NET_TcpSendMsg(int fd, const uint8_t* buf, uint32_t len);
// The 28-byte packet that opens a recorder's NAT session: 0 or 11.
uint32_t NET_SendNatPkt(int fd, const char* session);

// ---- receive statistics (elapsed times from the monotonic clock)

// The rate and the counters are read (and the loss counters cleared) by the host's queries
// while the receive and decode threads count.
struct NET_BIT_STAT_S {
  uint64_t ullTotal = 0;
  uint64_t ullStampMs = 0;
  std::atomic<uint32_t> ulRate{0};  // bytes per second over the last window
  uint32_t ulSmoothRate = 0;
};

constexpr uint32_t NET_STAT_EARLIER = 4;
enum NET_FRAME_COUNTER_E : uint32_t { NET_COUNT_FRAMES = 0, NET_COUNT_LOST = 1, NET_COUNTERS = 2 };
struct NET_FRAME_STAT_S {
  std::atomic<uint32_t> aulCur[NET_COUNTERS] = {};
  std::atomic<uint32_t> aulEarlier[NET_COUNTERS][NET_STAT_EARLIER] = {};
  std::atomic<uint32_t> aulSum[NET_COUNTERS] = {};  // over the current and the four earlier seconds
  uint64_t ullStampMs = 0;
};

void NET_StatStart(NET_BIT_STAT_S* bits, NET_FRAME_STAT_S* frames);
void NET_StatBitRate(NET_BIT_STAT_S* bits, uint32_t bytes);
void NET_StatFrameRate(NET_FRAME_STAT_S* frames);
void NET_StatFrameLost(NET_FRAME_STAT_S* frames);
// Clears the loss counters of the five periods (any thread).
void NET_StatResetLost(NET_FRAME_STAT_S* frames);

// ---- network adjustment

enum NET_ADJUST_CYCLE_E : int32_t {
  WaitDataCycle = 0,
  AdjustCycle = 1,
  FluencyPlayCycle = 2,
};
enum NET_ADJUST_KEY_E : uint32_t { NET_ADJUST_MAX_DELAY = 0, NET_ADJUST_MAX_SPEED = 1 };

struct NET_ADJUST_S {
  int32_t lCycle = WaitDataCycle;
  int32_t lPort = 0;
  uint32_t ulCycleLen = 0;  // ms
  uint32_t ulCycleSpent = 0;
  uint64_t ullWaitStartMs = 0;
  uint64_t ullDataBackMs = 0;
  uint32_t ulHopeBufNum = 0;
  uint32_t ulMaxFrameCount = 0;
  uint32_t ulMinFrameCount = 0;
  uint32_t ulFrameInterval = 40;  // ms, the last one used
  uint32_t ulMaxCacheFrameNum = 125;
  uint32_t ulMaxCorrectTime = 20;
  uint32_t ulMinCorrectTime = 5;
  // settings, written by the API thread and read at the next cycle
  std::atomic<uint32_t> ulMaxDelayTime{5};  // seconds
  std::atomic<uint32_t> ulSpeedNum{2};
  std::atomic<uint32_t> ulSpeedDen{1};
  std::atomic<int32_t> lParamChanged{0};
};

void NET_AdjustInit(NET_ADJUST_S* adjust, int32_t port);
uint32_t NET_AdjustSetParam(NET_ADJUST_S* adjust, uint32_t key, uint32_t value);
void NET_AdjustSetMaxSpeed(NET_ADJUST_S* adjust, int32_t speedEnum);
void NET_AdjustCycle(NET_ADJUST_S* adjust, uint32_t frameInterval, uint32_t frameCount, uint32_t sinceLastMs,
                     uint32_t* hopeBufNum);

// ---- stuck detector

constexpr uint32_t NET_STUCK_HISTORY = 30;
enum NET_STUCK_STATUS_E : int32_t { NET_STUCK_IDLE = 0, NET_STUCK_STALLED = 1, NET_STUCK_PLAYING = 2 };
enum NET_STUCK_KEY_E : uint32_t { NET_STUCK_BOTTOM = 0, NET_STUCK_TOP = 1, NET_STUCK_SUM = 2 };

struct NET_STUCK_SAMPLE_S {
  uint64_t ullStartMs;
  uint32_t ulLenMs;
};

struct NET_STUCK_DETECTOR_S {
  uint64_t ullNowMs = 0;
  uint64_t ullLastLogMs = 0;
  std::atomic<int32_t> lPaused{0};
  uint32_t ulPort = 0;
  uint32_t ulSum = 0;  // of the samples in the history
  uint32_t ulCount = 0;
  uint32_t ulOldest = 0;
  uint32_t ulBottomLimit = 400;
  // configured limits (the bottom limit rises with fast play and returns to this on reset)
  std::atomic<uint32_t> ulBottomSetting{400};
  std::atomic<uint32_t> ulTopLimit{5000};
  std::atomic<uint32_t> ulSumLimit{8000};
  int32_t lStatus = NET_STUCK_IDLE;
  uint64_t ullWindowStartMs = 0;
  uint32_t ulWindowLen = 0;
  uint64_t ullStallStartMs = 0;
  uint32_t ulCurSample = 0;
  NET_STUCK_SAMPLE_S astHistory[NET_STUCK_HISTORY] = {};
};

// A detector from the private heap, or null after a log line.
NET_STUCK_DETECTOR_S* NET_StuckDetectorCreate(uint32_t port);
void NET_StuckDetectorDestroy(NET_STUCK_DETECTOR_S* detector);
void NET_StuckDetectorReset(NET_STUCK_DETECTOR_S* detector);
void NET_StuckDetectorRestart(NET_STUCK_DETECTOR_S* detector);
// Live pause and resume: detection stops while paused and starts afresh.
void NET_StuckSetPaused(NET_STUCK_DETECTOR_S* detector, int32_t paused);
// 1 when the port is stuck (the decode thread then reports run message 550), else 0.
// frameControl is the play speed's frame-control value: 0 or 1 while every frame is shown,
// 4 while fast play shows key frames only.
uint32_t NET_IsStuck(NET_STUCK_DETECTOR_S* detector, uint32_t framesWaiting, uint32_t frameRate, float speed,
                     uint32_t frameControl, uint32_t waitKeyFrame);
uint32_t NET_StuckSetOptULONG(NET_STUCK_DETECTOR_S* detector, uint32_t key, uint32_t value);
