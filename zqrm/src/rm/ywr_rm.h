// The RTSP engine of ZQRM_Module: session table, receive and main threads, message ring,
// requests, receive path, SDP and the session state machine. The exported interface
// (ywr_rm_ex) fills a session and waits; these threads do all network work.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "ZQRM_Module.h"
#include "platform/sync.h"

// ---- Limits ----
constexpr uint32_t RM_MAX_SESSIONS = 512;
constexpr size_t RM_RECV_ONCE_LEN = 10240;
// Pending bytes that reach this size hold no element that could still complete: the largest
// interleaved frame (a 16-bit length and its 4-byte header) is smaller.
constexpr size_t RM_RECV_CUT_LEN = 66560;
constexpr size_t RM_RECV_BUF_LEN = RM_RECV_CUT_LEN + RM_RECV_ONCE_LEN;
constexpr size_t RM_MSG_SLOT_LEN = 10240;
constexpr size_t RM_TS_PACKET_LEN = 188;
constexpr int RM_SELECT_TIMEOUT_MS = 40;
constexpr int RM_IDLE_SLEEP_MS = 5;
constexpr int RM_RING_WAIT_MS = 750;
constexpr uint16_t RM_DEFAULT_PORT = 554;

// ---- Session states ----
enum RM_SESSION_STATE_E : int32_t {
  SESSION_CLOSE = 0,
  SESSION_INIT = 1,
  SESSION_OPEN = 2,
  SESSION_NO_KEEPALIVE = 3,
  SESSION_THIRD_STOP = 4,
  SESSION_DEVICE_SLEPT = 5,
  SESSION_MSG_ERROR = 6,
  SESSION_TEARDOWN_SEND = 7,
  SESSION_TEARDOWN_ERROR = 8,
  SESSION_TEARDOWN_OK = 9,
  SESSION_DESCRIBE_SEND = 10,
  SESSION_DESCRIBE_ERROR = 11,
  SESSION_DESCRIBE_OK = 12,
  SESSION_SETUP_VIDEO_SEND = 13,
  SESSION_SETUP_VIDEO_ERROR = 14,
  SESSION_SETUP_VIDEO_OK = 15,
  SESSION_SETUP_AUDIO_SEND = 16,
  SESSION_SETUP_AUDIO_ERROR = 17,
  SESSION_SETUP_AUDIO_OK = 18,
  YWR_SESSION_SETUP_BACKAUDIO_SEND = 19,
  YWR_SESSION_SETUP_BACKAUDIO_ERROR = 20,
  YWR_SESSION_SETUP_BACKAUDIO_OK = 21,
  SESSION_PLAY_SEND = 22,
  SESSION_PLAY_ERROR = 23,
  SESSION_PLAY_OK = 24,
  SESSION_OPTION_SEND = 25,
  SESSION_OPTION_ERROR = 26,
  SESSION_OPTION_OK = 27,
  SESSION_PAUSE_SEND = 28,
  SESSION_PAUSE_ERROR = 29,
  SESSION_PAUSE_OK = 30,
  YWR_SESSION_FAST_SEND = 31,
  YWR_SESSION_FAST_ERROR = 32,
  YWR_SESSION_FAST_OK = 33,
  SESSION_PLAY_RESEND = 34,
  SESSION_PAUSE_RESEND = 35
};
// States 3, 25 and 27: only they accept control and teardown.
bool RM_IsPlaying(int32_t state);

// ---- Engine reports (passed with the session number to the report function) ----
enum RM_REPORT_E : int32_t {
  RM_REPORT_TEARDOWN_OK = 0,
  RM_REPORT_PLAY_OK = 1,
  RM_REPORT_PAUSE_OK = 2,
  RM_REPORT_SEND_FAILED = 3,
  RM_REPORT_TIMEOUT = 4,
  RM_REPORT_ERROR = 5,
  RM_REPORT_UPDATE = 6,
  RM_REPORT_PLAY_END = 7,
  RM_REPORT_STREAM_FULL = 8,
  RM_REPORT_THIRD_STOP = 9,
  RM_REPORT_DEVICE_SLEPT = 10,
  RM_REPORT_NEED_AUTH = 11,
  RM_REPORT_STATUS_560 = 14,
  RM_REPORT_DOWNLOAD_OVER = 15,
  RM_REPORT_AUTH_FAILED = 16,
  RM_REPORT_STREAM_MAIN = 17,
  RM_REPORT_STREAM_SUB = 18,
  RM_REPORT_STREAM_THIRD = 19,
  RM_REPORT_SERVER_BASE = 10000,
  RM_REPORT_STATUS_404 = 10404
};
// True for the 72 server codes x that a status-500 "ErrorInfo" may carry.
bool RM_IsServerCode(int32_t x);

enum RM_AUTH_TYPE_E : int32_t {
  RM_AUTH_NONE = 0,
  RM_AUTH_DIGEST_MD5 = 1,
  RM_AUTH_BASIC = 2,
  RM_AUTH_DIGEST_SHA256 = 3
};

// Slots of the caller-computed responses, in the order the session keeps them.
enum RM_CALLER_RESP_E {
  RM_RESP_SETUP = 0,
  RM_RESP_DESCRIBE,
  RM_RESP_PLAY,
  RM_RESP_TEARDOWN,
  RM_RESP_OPTIONS,
  RM_RESP_KEEPSTREAM,
  RM_RESP_COUNT
};

enum RM_TRACK_E { RM_TRACK_VIDEO = 0, RM_TRACK_AUDIO = 1, RM_TRACK_BACK = 2 };
enum RM_ADDR_KIND_E : int32_t { RM_ADDR_NONE = 0, RM_ADDR_IPV4 = 1, RM_ADDR_IPV6 = 2 };

// What a session knows; guarded by its session lock and cleared when the record is reused.
struct RM_SESSION_INFO_S {
  int32_t lSessionNo;
  char szDevAddr[64];
  uint16_t usDevPort;
  int32_t lKeepAliveMode;
  char szSessionId[64];
  uint32_t ulAwaitCSeq;
  int32_t lReplyStatus;
  int32_t lServerErr;
  int64_t llStateTime;       // engine seconds
  int64_t llLastOptionTime;  // engine seconds; 0 = send at once
  uint32_t ulServerTimeout;  // seconds after which the server drops a silent session; 0 unknown
  int32_t lOptionResends;
  char szStreamUrl[256];
  char szVideoCtrl[256];
  char szAudioCtrl[256];
  char szBackCtrl[256];
  int32_t bUpdatePlayTime;
  int64_t llPlayTime;  // UTC seconds
  float fScale;
  int32_t lStreamType;
  char szDest[64];
  uint16_t usClientPort;
  uint16_t usClientPort2;
  float fSpeed;
  int64_t llStartTime;  // UTC seconds
  int64_t llEndTime;
  int32_t bRangeGiven;
  int32_t bPlayStarted;  // a PLAY was accepted: a later one without a time plays on from there
  char szUser[132];
  char szPassword[132];
  int32_t bAuthNeeded;
  int32_t bAuthResent;  // the request now awaited went out again after a 401
  int32_t enAuthType;
  char szRealm[64];
  char szNonce[64];
  char szOpaque[64];
  char szAlgorithm[32];
  char aszCallerResp[RM_RESP_COUNT][36];
  char szCallerUri[256];
  int32_t lFlow;
  int32_t bCallerMode;
  int32_t lResumeState;
  char szSourceAddr[64];
  uint16_t usServerPort;
  uint16_t usServerPort2;
  RM_PAYLOAD_TYPE_S astPayload[2];
  RM_AUDIO_INFO_S stAudioInfo;
  int32_t lAudioSpare;
  int32_t lAddrKind;
  int32_t lStreamMode;
  int32_t bScramble;
  int32_t bChallengePreset;
  int32_t lStreamRank;
  char szMultiAddr[64];
  uint16_t usMultiPort;
  int32_t bMulticast;
};

// What the receive thread shares with the others. The receive thread never takes a session
// lock: it reads these atomically and hands its findings (connect done, receive failed) to
// the main thread, tagged with the task generation so that news about an old connection
// never reaches a new task in the same record.
struct RM_SESSION_LINK_S {
  std::atomic<int> iSocket{-1};
  std::atomic<int32_t> lState{SESSION_CLOSE};
  std::atomic<uint32_t> ulGen{0};
  std::atomic<int32_t> bMediaOn{0};
  std::atomic<int32_t> bMediaSinceOption{0};
  std::atomic<RM_DATA_CALLBACK_PF> pfnMedia{nullptr};
  std::atomic<int32_t> lConnectErr{0};
  std::atomic<uint32_t> ulConnectGen{0};
  std::atomic<uint32_t> ulRecvFailedGen{0};
  std::atomic<uint32_t> ulAwaitCSeq{0};  // copy of the awaited CSeq for the receive thread's log
  std::atomic<int32_t> bTsStream{0};     // the connection carries MPEG-TS (stream type 2)
  // Request bytes the socket had no room for, of the connection of generation ulOutGen; the
  // receive thread sends them once it has. A send never waits for the peer, so a slow peer
  // holds no session lock and no engine thread.
  std::mutex oOutLock;
  std::string strOut;
  uint32_t ulOutGen = 0;
  std::atomic<bool> bOutPending{false};
};

// Receive-thread state of one connection: the pending bytes and the framing.
struct RM_RECV_S {
  uint8_t* pucBuf;  // RM_RECV_BUF_LEN bytes and a terminator
  size_t ulCurRcvLen;
  int32_t lFraming;  // 0 none, 1 RTSP message incomplete, 2 binary frame incomplete
  int32_t bTsStream;  // MPEG-TS runs are looked for only on a TS/TCP connection
  int32_t bTsSeen;
  uint32_t ulRtcpCount;
  uint32_t ulGenSeen;
};

struct RM_SESSION_S {
  uint32_t ulIndex;  // its own number, fixed at init
  RM_SESSION_INFO_S stInfo;
  RM_SESSION_LINK_S stLink;
  RM_RECV_S stRecv;
  plat::RecursiveLock oLock;
  bool bReserved;  // taken by a start that has not ended, or by the spare search (spare lock)
};

// ---- The RTSP message ring: one producer (receive thread), one consumer (main thread) ----
struct RM_RING_SLOT_S {
  uint32_t ulSession;  // the connection the message arrived on
  uint32_t ulGen;
  uint32_t ulLen;
  char acText[RM_MSG_SLOT_LEN];
};
struct RM_MSG_RING_S {
  RM_RING_SLOT_S* pstSlots = nullptr;
  uint32_t ulSlots = 0;
  std::atomic<uint32_t> ulRead{0};
  std::atomic<uint32_t> ulWrite{0};
};
// Queues one whole message: 0, 130 (too large) or 1008 (full; one slot always stays empty).
uint32_t RM_RingPut(RM_MSG_RING_S& ring, uint32_t ulSession, uint32_t ulGen, const char* pcText,
                    size_t ulLen);
bool RM_RingTake(RM_MSG_RING_S& ring, RM_RING_SLOT_S& out);
// The CSeq after c; never 0.
uint32_t RM_CSeqAfter(uint32_t c);

// ---- Library-wide engine functions (ywr_rm.cpp) ----
using RM_REPORT_PF = void (*)(uint32_t ulSession, int32_t lReport);

uint32_t RM_Init(uint32_t ulCount, RM_LOG_CALLBACK_PF pfnLog, RM_REPORT_PF pfnReport,
                 RM_DATA_CALLBACK_PF pfnMedia);
void RM_Cleanup();
uint32_t RM_SessionCount();
RM_SESSION_S* RM_GetSession(uint32_t ulSession);  // null when not below the count
uint32_t RM_GetSpareSessionNo(uint32_t* pulSession);
// Holds a given session back from the spare search and from other starts: false when taken.
bool RM_ReserveSession(uint32_t ulSession);
void RM_ReleaseSpare(uint32_t ulSession);
uint32_t RM_DestroySocket(uint32_t ulSession);
// Closes the session's socket: readers are woken at once, the descriptor itself is closed by
// the receive thread, its only reader, so that its number is never reused under it.
void RM_CloseSocket(RM_SESSION_S* pstSess);
// Socket closed, state 0: the end of every terminal state.
void RM_CloseSession(RM_SESSION_S* pstSess);
// Sends text on the session's connection without waiting: what the socket has no room for
// now goes out later from the receive thread. 0, or the errno of a failed send (ENOBUFS when
// the peer has left too much unread).
int RM_QueueSend(RM_SESSION_S* pstSess, int iSocket, std::string_view text);
uint32_t RM_NextCSeq();
uint32_t RM_AddRtspMsg(uint32_t ulSession, uint32_t ulGen, const char* pcText, size_t ulLen);
void RM_WakeMain();
// Has the receive thread look at the sessions again at once (a connect was started).
void RM_WakeRecv();
void RM_Report(uint32_t ulSession, int32_t lReport);
RM_DATA_CALLBACK_PF RM_LibraryMediaFn();
RM_LOG_CALLBACK_PF RM_LibraryLogFn();

// ---- Local addresses and ports ----
// The local IPv4 address (pcOut, size bytes) a datagram toward pcRemote would leave from:
// 0, 111, 119, 123, 124 (not a dotted address), 1007 or 308.
uint32_t RM_GetLocalAddressTo(const char* pcRemote, char* pcOut, size_t size);
// The same into the 64-byte text of the UPnP mappings.
uint32_t RM_GetLocalIPForRemote(const char* pcRemote, char* pcLocalIP);
// Whether a local port can be bound on any address: 0 free, 120 taken, 119 no socket.
uint32_t RM_IsPortFree(bool bTcp, uint16_t usPort);
uint32_t RM_IsUdpPortFree(uint16_t usPort);
void RM_SetLogLevel(uint32_t ulLevel);
int64_t RM_Now();  // engine seconds (monotonic)

// ---- Logging ----
void RM_WriteLog(int32_t lLevel, const char* pcFile, int32_t lLine, const char* pcFunc,
                 const char* pcFmt, ...) __attribute__((format(printf, 5, 6)));
#define RM_LOG(level, ...) RM_WriteLog(level, __FILE__, __LINE__, __func__, __VA_ARGS__)
// Writes a finished line to the log callback; shared with the interface module's logger.
void RM_EmitLog(RM_LOG_CALLBACK_PF pfnLog, int32_t lLevel, const char* pcFile, int32_t lLine,
                const char* pcFunc, const char* pcFmt, va_list ap);

// ---- Requests and authorization (ywr_rm_msg.cpp) ----
uint32_t RM_GetUrlSessionID(const char* pcUrl, RM_SESSION_INFO_S* pstInfo, std::string& rest);
uint32_t RM_RetrieveUserAndPass(std::string& url, RM_SESSION_INFO_S* pstInfo);
uint32_t RM_RetrieveIPandPort(const std::string& url, RM_SESSION_INFO_S* pstInfo);
uint32_t RM_InitMsg(const char* pcAddr, uint16_t usPort, int32_t lAddrKind, int* piSocket);
uint32_t RM_GetLocalIP(RM_SESSION_S* pstSess);
uint32_t RM_SendMsg(RM_SESSION_S* pstSess, const std::string& text);

// Builders: the request text for the session's awaited CSeq (0 or the failure).
uint32_t RM_BuildDescribe(const RM_SESSION_INFO_S& s, std::string& out);
uint32_t RM_BuildFastplay(RM_SESSION_INFO_S& s, std::string& out);
uint32_t RM_BuildSetup(const RM_SESSION_INFO_S& s, int32_t lTrack, std::string& out);
uint32_t RM_BuildPlay(RM_SESSION_INFO_S& s, float fScale, std::string& out);
uint32_t RM_BuildSimple(const RM_SESSION_INFO_S& s, const char* pcMethod, std::string& out);
uint32_t RM_BuildKeepStream(const RM_SESSION_INFO_S& s, std::string& out);
// Inserts the Authorization header for method after the CSeq line when the session needs one.
uint32_t RM_AddAuthorization(const RM_SESSION_INFO_S& s, const char* pcMethod, std::string& req);
std::string RM_DigestResponse(int32_t enAuthType, const char* pcUser, const char* pcRealm,
                              const char* pcPassword, const char* pcMethod, const char* pcUri,
                              const char* pcNonce);
// The request text as logged: every Authorization value masked.
std::string RM_MaskAuthorization(std::string_view req);
// Appends the suffix of the FASTPLAY flow to the stream URL.
bool RM_AddFastplaySuffix(RM_SESSION_INFO_S& s);

// Senders: draw the CSeq, build, send, stamp the state time. 0 when the request was sent.
uint32_t RM_MsgDescribe(RM_SESSION_S* pstSess);
uint32_t RM_MsgFastplay(RM_SESSION_S* pstSess);
uint32_t RM_MsgSetup(RM_SESSION_S* pstSess, int32_t lTrack);
uint32_t RM_MsgPlay(RM_SESSION_S* pstSess, float fScale);
uint32_t RM_MsgPause(RM_SESSION_S* pstSess);
uint32_t RM_MsgTeardown(RM_SESSION_S* pstSess);
uint32_t RM_MsgOption(RM_SESSION_S* pstSess);
uint32_t RM_MsgKeepStream(RM_SESSION_S* pstSess);

// The recorder's control PLAY of a playing session.
enum RM_CTRL_MODE_E : int32_t {
  RM_CTRL_SEEK = 0,   // Range "clock=" from the time to the end time
  RM_CTRL_SPEED = 1,  // the new Scale only
  RM_CTRL_RESUME = 2, // the Scale only
  RM_CTRL_FRAME = 3   // single frame: a Range from the time, or the Scale only for time -1
};
constexpr int64_t RM_CTRL_NO_TIME = -1;
uint32_t RM_BuildControlPlay(const RM_SESSION_INFO_S& s, int32_t lMode, int64_t llTime,
                             std::string& out);
// Sends the control PLAY under the session lock: 0 (state 22, awaiting the reply), 707, 402 or
// the send's failure (state 6).
uint32_t RM_StreamControl(RM_SESSION_S* pstSess, int32_t lMode, int64_t llTime);

// The library's stream-key record, a setting of the host: absent until set. Only e and N are
// ever sent ("keymgmt" of FASTPLAY and of a scrambled stream's video SETUP).
uint32_t RM_SetRsaKey(const RSA_INFO_S& stKey);  // 0, or 101 when N is not hexadecimal text
void RM_GetRsaKey(RSA_INFO_S& stOut);             // a zeroed record while none is set

// Reads the challenge of a 401 reply into the session.
uint32_t RM_GetAuthenticateInfo(std::string_view reply, RM_SESSION_INFO_S* pstInfo);
// Caller-response mode: the challenge as text for the caller, and the caller's answer.
uint32_t RM_GetCurAuthenticateInfo(uint32_t ulSession, char* pcBuf, uint32_t ulSize);
uint32_t RM_SetAuthenticateInfo(uint32_t ulSession, const char* pcText);

// ---- Receive path, messages and SDP (ywr_rm_recv.cpp) ----

// Where the cutter hands what it finds. Media bytes are lent for the call.
struct RM_FRAME_SINK_S {
  void* pvCtx;
  void (*pfnMedia)(void* pvCtx, const uint8_t* pucData, size_t ulLen);
  void (*pfnRtcp)(void* pvCtx);
  void (*pfnMessage)(void* pvCtx, const char* pcText, size_t ulLen);
};
// Cuts the pending bytes into interleaved frames, MPEG-TS runs and RTSP messages, skipping
// what cannot be recognised; an incomplete element stays pending at the front.
void RM_CutRecvBuf(RM_RECV_S& r, uint32_t ulSession, const RM_FRAME_SINK_S& sink);
// Cuts a buffer that filled without a recognisable element before the next receive.
void RM_TrimFullRecvBuf(RM_RECV_S& r, uint32_t ulSession);
// Receive-thread work for a readable session socket: 0 or RM_ERR_RECV.
uint32_t RM_ProcessSocketBuf(RM_SESSION_S* pstSess, int iSocket, uint32_t ulGen);

enum RM_MSG_KIND_E : uint16_t { RM_MSG_REPLY = 0, RM_MSG_REQUEST = 1 };
constexpr int32_t RM_METHOD_ANNOUNCE = 5;
constexpr int32_t RM_QUIT_DEFAULT = 2003;

struct RM_RTSP_MSG_INFO_S {
  uint16_t usKind;
  int32_t lMethod;
  uint32_t ulCSeq;
  int32_t bHasCSeq;  // replies of some servers (VLC's 401 and 404) carry none
  char szSessionId[64];
  uint32_t ulTimeout;  // seconds of "Session: id;timeout=n", 0 when not given
  int32_t lStatus;
  int32_t lServerErr;
  int32_t lQuitCode;
  char szVideoCtrl[256];
  char szAudioCtrl[256];
  char szBackCtrl[256];
  char szSourceAddr[64];
  uint16_t usServerPort;
  uint16_t usServerPort2;
  RM_PAYLOAD_TYPE_S astPayload[2];
  RM_AUDIO_INFO_S stAudioInfo;
  int32_t lAudioSpare;
  int32_t lEventType;
  int32_t bScramble;
  int32_t lStreamRank;
  char szMultiAddr[64];
  uint16_t usMultiPort;
  int32_t bMulticast;
};
uint32_t RM_ParseRTSPMsg(std::string_view text, RM_RTSP_MSG_INFO_S* pstMsg);
// The stream information of an SDP body.
void RM_ParseSdp(std::string_view body, RM_RTSP_MSG_INFO_S* pstMsg);
int32_t RM_VideoPayloadToType(std::string_view name);
int32_t RM_AudioPayloadToType(uint32_t ulPayload, std::string_view name);

// ---- Stream information of a session (ywr_rm.cpp) ----
// The non-empty payload entries, each at its own position; 707 for a closed session.
uint32_t RM_GetPayloadType(uint32_t ulSession, RM_PAYLOAD_TYPE_S astOut[2], uint32_t* pulCount);
uint32_t RM_GetAudioInfo(uint32_t ulSession, RM_AUDIO_INFO_S* pstOut);
int32_t RM_IsSupportScrambling(uint32_t ulSession);
// The video SETUP reply's server ports and source; 114 when unknown.
uint32_t RM_GetPortWithIP(uint32_t ulSession, uint16_t* pusRtp, uint16_t* pusRtcp, char* pcSource);
// The SDP's multicast port and address; 114 when unknown.
uint32_t RM_GetMultiPortWithIP(uint32_t ulSession, uint16_t* pusPort, char* pcAddr);

// ---- State machine and message application (ywr_rm.cpp) ----
uint32_t RM_ProcessReplyMsg(uint32_t ulSession, const RM_RTSP_MSG_INFO_S& msg);
uint32_t RM_ProcessRequestMsg(uint32_t ulSession, const RM_RTSP_MSG_INFO_S& msg);
uint32_t RM_ProcessSession();
// Whether a control may go out on the session now (caller holds the session lock): 0, 707 for
// a closed session or 402 for one that is not playing (busy with another request).
uint32_t RM_ControlState(const RM_SESSION_S* pstSess);

// ---- Picture bundles of stream types 4 and 5 (ywr_rm_ex.cpp) ----
// PictureBundle, big-endian: head magic, L (bytes from offset 8 to the tail magic), type,
// a field only logged, X, the XML text, N, N items of (Li, data), tail magic. L + 12 bytes.
struct PictureBundle {
  uint32_t ulHead;
  uint32_t ulLen;
  uint32_t ulType;
  uint32_t ulField;
  uint32_t ulXmlLen;
};
constexpr uint32_t RM_BUNDLE_HEAD_MAGIC = 0x77AA77AA;
constexpr uint32_t RM_BUNDLE_TAIL_MAGIC = 0x77AB77AB;
constexpr uint32_t RM_BUNDLE_TYPE = 2;
constexpr size_t RM_BUNDLE_HEAD_LEN = 20;
constexpr size_t RM_BUNDLE_BUF_INIT = 5242880;
// Real bundles are a few megabytes: a larger L is a damaged packet, never a reason to grow.
constexpr uint32_t RM_BUNDLE_MAX_L = 128u << 20;

// A picture receive buffer with its own capacity; fill stays below the capacity.
struct RM_JPEG_BUF_S {
  uint8_t* pucBuf = nullptr;
  size_t ulCap = 0;
  size_t ulLen = 0;
};
// Where the cutter hands each whole bundle (lent for the call).
struct RM_JPEG_SINK_S {
  void* pvCtx;
  void (*pfnBundle)(void* pvCtx, const uint8_t* pucData, size_t ulLen);
};
// Cuts whole bundles from the front of buf and hands each to sink; garbage, bad types, bad
// lengths and bad tails are dropped, an incomplete bundle stays at the front. The bytes after
// a bundle move to spare when it has room, and the two swap.
void RM_CutJpegBuf(RM_JPEG_BUF_S& buf, RM_JPEG_BUF_S& spare, const RM_JPEG_SINK_S& sink);
// Doubles a full buffer, and the spare and the library-wide size when they are smaller:
// false when the buffer could not grow (it is kept as it was).
bool RM_GrowJpegBuf(RM_JPEG_BUF_S& buf, RM_JPEG_BUF_S& spare);
// The size a new session's buffer gets: 5,242,880 at first, it only grows.
size_t RM_JpegBufSize();
