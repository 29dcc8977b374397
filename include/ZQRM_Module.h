/* ZQRM_Module: the RTSP client library (ZOKA_RM_*).
 *
 * The library runs every RTSP session of the process in one engine. A start export fills a
 * session, lets the engine connect and run DESCRIBE (or FASTPLAY), SETUP and PLAY, and blocks
 * until the device has accepted PLAY or the session failed. Interleaved media reaches the
 * media-data callback on the engine's receive thread; later outcomes reach the state callback
 * on the engine's main thread. Every export returns 0 or an RM_ERR_E code. */
#ifndef ZQRM_MODULE_H
#define ZQRM_MODULE_H

#include <stdint.h>

#include "ZQRSA.h" /* RSA_INFO_S, the library's stream-key record */

#ifdef __cplusplus
extern "C" {
#endif

#define ZQRM_API __attribute__((visibility("default")))

/* ---- Callbacks (one of each for the process, given to ZOKA_RM_Init) ---- */

/* A state report (RM_STATE_REPORT_E, or 10000 + a server code) for a session on which no
 * export waits. Runs on the engine's main thread, possibly with the session's lock held:
 * it must not call a blocking export. */
typedef void (*RM_STATE_CALLBACK_PF)(uint32_t ulSession, uint32_t ulCode);
/* One interleaved RTP packet without its 4-byte header, or a run of whole 188-byte MPEG-TS
 * packets. The bytes are lent for the call. Runs on the engine's receive thread. */
typedef void (*RM_DATA_CALLBACK_PF)(uint32_t ulSession, const uint8_t* pucData, int32_t lLen);
/* One whole picture bundle (stream types 4 and 5). */
typedef void (*RM_JPEG_CALLBACK_PF)(uint32_t ulSession, const uint8_t* pucData, int32_t lLen);
/* A finished log line: the library passes the format "%s" and the text as its one argument. */
typedef void (*RM_LOG_CALLBACK_PF)(int32_t lLevel, const char* pcFile, int32_t lLine,
                                   const char* pcFormat, ...);

/* ---- Stream description ---- */

/* Low 14 bits of the stream type word: the SETUP transport. */
typedef enum {
  RM_STREAM_RTP_TCP = 0,     /* "RTP/AVP/TCP", RTP interleaved in the RTSP connection */
  RM_STREAM_RTP_UDP = 1,     /* "RTP/AVP", RTP to the client ports, or multicast */
  RM_STREAM_TS_TCP = 2,      /* "TS/TCP", MPEG-TS interleaved */
  RM_STREAM_TS_UDP = 3,      /* "TS/UDP" */
  RM_STREAM_KORVANE1 = 4,    /* "KORVANE1/TCP", picture bundles pushed to a local listener */
  RM_STREAM_KORVANE2 = 5,    /* "KORVANE2/TCP" */
  RM_STREAM_ES_UDP = 9,      /* "ES/UDP" */
  RM_STREAM_BACKCHANNEL = 10 /* interleaved with the ONVIF audio back channel, no video */
} RM_STREAM_TYPE_E;

/* Bits 0xC000 of the stream type word. */
typedef enum {
  RM_STREAM_MODE_BOTH = 0,
  RM_STREAM_MODE_AUDIO_ONLY = 0x4000,
  RM_STREAM_MODE_VIDEO_ONLY = 0x8000
} RM_STREAM_MODE_E;

typedef enum {
  RM_FLOW_DESCRIBE = 1, /* DESCRIBE, SETUP per track, PLAY */
  RM_FLOW_FASTPLAY = 2  /* the recorder's FASTPLAY: SETUP and PLAY in one request */
  /* any other value: SETUP straight away on the stream URL */
} RM_FLOW_E;

typedef enum {
  RM_KEEPALIVE_OPTIONS = 1 /* OPTIONS every 30 s; any other value: one keep-stream ANNOUNCE */
} RM_KEEPALIVE_MODE_E;

typedef enum {
  RM_PAYLOAD_NONE = 0,
  RM_PAYLOAD_G711U = 1,
  RM_PAYLOAD_AAC = 3,
  RM_PAYLOAD_H264 = 4,
  RM_PAYLOAD_JPEG = 5,
  RM_PAYLOAD_G711A = 6,
  RM_PAYLOAD_RECORDER_AUDIO = 8, /* the recorder's audio on payload 121 */
  RM_PAYLOAD_H265 = 9,
  RM_PAYLOAD_UNKNOWN = 10
} RM_PAYLOAD_CODE_E;

/* One SDP payload entry; a session keeps two, video first. */
typedef struct {
  uint8_t ucPayload;   /* RTP payload number */
  int32_t lCode;       /* RM_PAYLOAD_CODE_E */
  int32_t lClockRate;  /* Hz; -1 when the audio was described by "a=fmtp:"; 0 when not given */
} RM_PAYLOAD_TYPE_S;

typedef struct {
  uint8_t ucObjectType;  /* AAC audio object type */
  uint8_t ucSampleIndex; /* AAC sampling-frequency index */
  uint8_t ucChannels;    /* AAC channel configuration */
  int32_t lBackChannel;  /* 1: the SDP offers an audio back channel */
  int32_t lBackPcmu16k;  /* 1: the back channel is PCMU/16000 */
} RM_AUDIO_INFO_S;

/* Scale index of the start and play exports. */
typedef enum {
  RM_SCALE_MINUS_16 = 0, RM_SCALE_MINUS_8, RM_SCALE_MINUS_4, RM_SCALE_MINUS_2,
  RM_SCALE_MINUS_1, RM_SCALE_MINUS_HALF, RM_SCALE_MINUS_QUARTER, RM_SCALE_QUARTER,
  RM_SCALE_HALF, RM_SCALE_1, RM_SCALE_2, RM_SCALE_4, RM_SCALE_8, RM_SCALE_16,
  RM_SCALE_202, RM_SCALE_204, RM_SCALE_208, RM_SCALE_216, RM_SCALE_MINUS_202,
  RM_SCALE_MINUS_204, RM_SCALE_MINUS_208, RM_SCALE_MINUS_216, RM_SCALE_301,
  RM_SCALE_FRAME_FORWARD, RM_SCALE_FRAME_BACKWARD, RM_SCALE_40, RM_SCALE_232,
  RM_SCALE_MINUS_232, RM_SCALE_264, RM_SCALE_MINUS_264, RM_SCALE_328, RM_SCALE_MINUS_328,
  RM_SCALE_456, RM_SCALE_MINUS_456, RM_SCALE_32, RM_SCALE_MINUS_32, RM_SCALE_254,
  RM_SCALE_COUNT
} RM_SCALE_E;

/* Preset of a Digest challenge (ZOKA_RM_SetAuthprizationInfo). */
typedef struct {
  char szNonce[64];
  char szRealm[64];
  char szAlgorithm[32]; /* "SHA-256" for Digest SHA-256; anything else is Digest MD5 */
} RM_AUTHORIZATION_INFO_S;

/* Query of ZOKA_RM_IsSupport. */
typedef enum {
  RM_FUNC_SCRAMBLE = 0 /* the stream is scrambled */
} RM_FUNC_TYPE_E;

typedef struct {
  int32_t lType;    /* RM_FUNC_TYPE_E */
  int32_t lAnswer;  /* out: 1 supported, 0 not (or an unknown query) */
} RM_FUNC_INFO_S;

/* Options of ZOKA_RM_SetOptULONG. */
typedef enum {
  RM_OPT_WAIT_SECONDS = 0 /* wait of the session's next blocking starts, in seconds */
} RM_OPT_E;

/* ---- Reports to the state callback ---- */
typedef enum {
  RM_SENDMSG_FAILED = 0,
  RM_SESSION_TIMEOUT = 1,
  RM_SESSION_ERROR = 2,
  RM_STREAMNUM_FULL = 3,
  RM_THIRD_STOP = 4,
  RM_SESSION_OVER = 5,
  RM_SESSION_UPDATE = 6,
  RM_STREAM_DOWNLOAD_OVER = 7,
  RM_SESSION_AUTH_FALIED = 8,
  RM_DEVICE_SLEPT = 9,
  RM_STREAM_MAIN = 10,
  RM_STREAM_SUB = 11,
  RM_STREAM_THIRD = 12,
  RM_STATE_SERVER_BASE = 10000 /* + server code; 10404 for status 404 */
} RM_STATE_REPORT_E;

/* ---- Results of the exports ---- */
typedef enum {
  RM_OK = 0,
  RM_ERR_UNKNOWN_STATE = 100,
  RM_ERR_INVALID_VALUE = 101,
  RM_ERR_NO_MEMORY = 102,
  RM_ERR_ALREADY_INIT = 105,
  RM_ERR_NOT_SUPPORTED = 107,
  RM_ERR_INVALID_URL = 108,
  RM_ERR_URL_FORMAT = 109,
  RM_ERR_NO_USER_PASS = 110,
  RM_ERR_NULL_PARAM = 111,
  RM_ERR_INVALID_SESSION = 112,
  RM_ERR_INVALID_SCALE = 113,
  RM_ERR_NO_PORT_INFO = 114,
  RM_ERR_COUNT_TOO_SMALL = 115,
  RM_ERR_EVENT_CREATE = 116,
  RM_ERR_SOCKET_STARTUP = 117,
  RM_ERR_THREAD_CREATE = 118,
  RM_ERR_SOCKET = 119,
  RM_ERR_PORT_IN_USE = 120,
  RM_ERR_LISTEN = 121,
  RM_ERR_SEND = 122,
  RM_ERR_CONNECT = 123,
  RM_ERR_INET_PTON = 124,
  RM_ERR_ADDRINFO = 125,
  RM_ERR_ADDRESS = 126,
  RM_ERR_NO_IPV6 = 127,
  RM_ERR_AUDIO_ONLY = 128,
  RM_ERR_PLAYTIME_STATE = 129,
  RM_ERR_TOO_LONG = 130,
  RM_ERR_NOT_FOUND = 131,
  RM_ERR_URL_ADDRESS = 308,
  RM_ERR_SEND_FAILED = 310,
  RM_ERR_TIMEOUT = 311,
  RM_ERR_SESSION_ERROR = 312,
  RM_ERR_STREAM_FULL = 313,
  RM_ERR_STATUS_560 = 318,
  RM_ERR_BUSY = 402,
  RM_ERR_NO_SPARE_SESSION = 700,
  RM_ERR_NEED_AUTH = 701,
  RM_ERR_AUTH_INFO = 702,
  RM_ERR_AUTH_TEXT = 704,
  RM_ERR_AUTH_FAILED = 705,
  RM_ERR_AUTH_TYPE = 706,
  RM_ERR_SESSION_CLOSED = 707,
  RM_ERR_UPNP_TABLE_FULL = 1001, /* the gateway's table is full and no listed mapping was freed */
  RM_ERR_UPNP_FAILED = 1002,     /* any other outcome of the UPnP exchange, same subnet included */
  RM_ERR_UPNP_NONE_FREED = 1003, /* ZOKA_FreeExternalPort removed no mapping */
  RM_ERR_RECV = 1004,
  RM_ERR_SET_EVENT = 1005,
  RM_ERR_LOCAL_ADDR = 1007,
  RM_ERR_QUEUE_FULL = 1008,
  RM_ERR_PARSE_CSEQ = 1010,
  RM_ERR_PARSE_EVENT_TYPE = 1011,
  RM_ERR_PARSE_STATUS = 1012,
  RM_ERR_PARSE_ERROR_INFO = 1013,
  RM_ERR_PARSE_SESSION = 1014,
  RM_ERR_STREAM_TYPE = 1016,
  RM_ERR_SERVER_BASE = 10000 /* + server code of a status-500 reply; 10404 for status 404 */
} RM_ERR_E;

/* ---- Lifecycle ---- */

/* Brings the library up for ulMaxSession sessions (1 to 512). A second call only fills the
 * callbacks that are still null and returns RM_ERR_ALREADY_INIT; each call must be matched by
 * one ZOKA_RM_Cleanup. */
ZQRM_API uint32_t ZOKA_RM_Init(uint32_t ulMaxSession, RM_STATE_CALLBACK_PF pfnState,
                               RM_DATA_CALLBACK_PF pfnData, RM_JPEG_CALLBACK_PF pfnJpeg,
                               RM_LOG_CALLBACK_PF pfnLog);
ZQRM_API uint32_t ZOKA_RM_Cleanup(void);
/* Log level 1 (fatal) to 5 (detail); 4 by default. */
ZQRM_API uint32_t ZOKA_RM_SetLog(uint32_t ulLevel);

/* ---- Start and stop (all block until PLAY is accepted, the session fails or the wait runs
 * out). Times are seconds since 1970 UTC; 0 start and end time is live. pcSessionId receives
 * the RTSP Session id (64 bytes). ---- */

/* lSession -1 takes a spare session. enScale is the RM_SCALE_E index (0 to 36). */
ZQRM_API uint32_t ZOKA_RM_StartStreamV2(int32_t lSession, const char* pcUrl, uint32_t ulStreamType,
                                        const char* pcDest, uint16_t usClientPort,
                                        uint16_t usPicturePort, uint32_t ulKeepAliveMode,
                                        int32_t enScale, int64_t llStartTime, int64_t llEndTime,
                                        void* pReserved, RM_DATA_CALLBACK_PF pfnData,
                                        uint32_t ulFlow, uint32_t* pulSession, char* pcSessionId);
ZQRM_API uint32_t ZOKA_RM_StartStream(const char* pcUrl, uint32_t ulStreamType, const char* pcDest,
                                      uint16_t usPort, uint32_t ulKeepAliveMode,
                                      uint32_t* pulSession, char* pcSessionId);
ZQRM_API uint32_t ZOKA_RM_StartStreamEx2(const char* pcUrl, uint32_t ulStreamType,
                                         const char* pcDest, uint16_t usPort,
                                         uint32_t ulKeepAliveMode, float fScale,
                                         int64_t llStartTime, int64_t llEndTime, void* pReserved,
                                         RM_DATA_CALLBACK_PF pfnData, uint32_t ulFlow,
                                         uint32_t* pulSession, char* pcSessionId);
ZQRM_API uint32_t ZOKA_RM_StartStreamBySession(uint32_t ulSession, const char* pcUrl,
                                               uint32_t ulStreamType, const char* pcDest,
                                               uint16_t usPort, uint32_t ulKeepAliveMode,
                                               float fScale, int64_t llStartTime,
                                               int64_t llEndTime, void* pReserved,
                                               RM_DATA_CALLBACK_PF pfnData, uint32_t ulFlow,
                                               char* pcSessionId);
ZQRM_API uint32_t ZOKA_RM_StartStreamWan(const char* pcUrl, uint32_t ulStreamType,
                                         const char* pcDest, uint16_t usClientPort,
                                         uint16_t usPicturePort, uint32_t ulKeepAliveMode,
                                         float fScale, int64_t llStartTime, int64_t llEndTime,
                                         void* pReserved, RM_DATA_CALLBACK_PF pfnData,
                                         uint32_t ulFlow, uint32_t* pulSession,
                                         char* pcSessionId);
/* Caller-computed responses. *plSession -1: starts a session and, when the device asks for
 * authorization, writes the challenge into pcText ("realm:nonce" for Digest MD5,
 * "realm:nonce:algorithm" for SHA-256, the realm for Basic) and returns RM_ERR_NEED_AUTH with
 * *plSession set. Called again with that session, pcText holds the caller's values as
 * name="value" (username, uri, OptionResponse, SetupResponse, DescribeResponse, PlayResponse,
 * TeardownResponse, KeepStreamResponse, realm, nonce, algorithm) or "Basic <credential>". */
ZQRM_API uint32_t ZOKA_RM_StartStreamCatchAuthenticate(const char* pcUrl, uint32_t ulStreamType,
                                                       const char* pcDest, uint16_t usPort,
                                                       uint32_t ulKeepAliveMode, void* pReserved,
                                                       uint32_t ulTextSize, uint32_t ulFlow,
                                                       char* pcText, int32_t* plSession,
                                                       char* pcSessionId);
/* TEARDOWN and close, waiting at most one second for the engine. */
ZQRM_API uint32_t ZOKA_RM_StopStream(uint32_t ulSession);

/* ---- Playback control of a playing recorded stream. Each sends PLAY or PAUSE and blocks until
 * the device answers (at most 45 s). Times are seconds since 1970 UTC and must lie before the
 * stream's end time; a live stream accepts no control (RM_ERR_INVALID_VALUE). A session that is
 * busy with another request gives RM_ERR_BUSY, as does a play or seek after the device announced
 * the end of playback. ---- */

ZQRM_API uint32_t ZOKA_RM_PauseStream(uint32_t ulSession);
/* PLAY at the scale index from the current position. */
ZQRM_API uint32_t ZOKA_RM_PlayStream(uint32_t ulSession, int32_t enScale);
/* PLAY from the time, scale kept. */
ZQRM_API uint32_t ZOKA_RM_SetPlayTime(uint32_t ulSession, int64_t llPlayTime);
ZQRM_API uint32_t ZOKA_RM_PlayStreamWithTime(uint32_t ulSession, int32_t enScale,
                                             int64_t llPlayTime);

/* The recorder's own controls: a PLAY carrying only the new Scale, or a "clock=" Range. A
 * control that is not answered in time closes the session. */
ZQRM_API uint32_t ZOKA_RM_SetStreamSpeed(uint32_t ulSession, int32_t enScale);
ZQRM_API uint32_t ZOKA_RM_SetStreamTime(uint32_t ulSession, int64_t llPlayTime);
/* One frame forward (bForward != 0) or backward. */
ZQRM_API uint32_t ZOKA_RM_SetStreamOneframe(uint32_t ulSession, int32_t bForward);
ZQRM_API uint32_t ZOKA_RM_SetStreamOneframeWithTime(uint32_t ulSession, int64_t llPlayTime);
/* Leaves single-frame stepping at normal speed. */
ZQRM_API uint32_t ZOKA_RM_SetStreamResume(uint32_t ulSession);

/* ---- Presets and settings ---- */

/* Replaces the password of an open session (at most 131 characters). */
ZQRM_API uint32_t ZOKA_RM_SetPassword(uint32_t ulSession, const char* pcPassword);
/* Presets a Digest challenge, so that FASTPLAY, OPTIONS and TEARDOWN carry authorization
 * without waiting for a 401. Meant for a session taken with ZOKA_RM_GetSpareSessionNo and
 * started with ZOKA_RM_StartStreamBySession; a TEARDOWN clears it. */
ZQRM_API uint32_t ZOKA_RM_SetAuthprizationInfo(uint32_t ulSession,
                                               const RM_AUTHORIZATION_INFO_S* pstInfo);
/* The library's stream-key record. The library starts without one; once set, FASTPLAY and the
 * video SETUP of a scrambled stream ask for the stream key with its public exponent and
 * modulus (N: hexadecimal text). The private parts are never sent. */
ZQRM_API uint32_t ZOKA_RM_SetRsaKey(const RSA_INFO_S* pstRsaInfo);
ZQRM_API uint32_t ZOKA_RM_GetRsaKey(RSA_INFO_S* pstRsaInfo);
/* RM_OPT_WAIT_SECONDS: the wait of the session's blocking starts until its next stop (at most
 * 4,294,967 s). */
ZQRM_API uint32_t ZOKA_RM_SetOptULONG(uint32_t ulSession, int32_t lOption, uint32_t ulValue);
/* Not supported: always RM_ERR_NOT_SUPPORTED. */
ZQRM_API uint32_t ZOKA_RM_SetSignalName(const char* pcName);

/* ---- Queries ---- */

/* The start time of the last PLAY or seek (0 for live). Also asks for an immediate keep-alive
 * OPTIONS, after which the state callback gets RM_SESSION_UPDATE. */
ZQRM_API uint32_t ZOKA_RM_GetPlayTime(uint32_t ulSession, int64_t* pllPlayTime);
/* The next free session, round robin. */
ZQRM_API uint32_t ZOKA_RM_GetSpareSessionNo(uint32_t* pulSession);
/* The session's RTSP socket, -1 when there is none. */
ZQRM_API uint32_t ZOKA_RM_GetSendSocket(uint32_t ulSession, int32_t* plSocket);
/* The video SETUP reply's server ports and source address (64 bytes). */
ZQRM_API uint32_t ZOKA_RM_GetPortWithIP(uint32_t ulSession, uint16_t* pusRtpPort,
                                        uint16_t* pusRtcpPort, char* pcSource);
/* The SDP's multicast port and address (64 bytes). */
ZQRM_API uint32_t ZOKA_RM_GetMultiPortWithIP(uint32_t ulSession, uint16_t* pusPort, char* pcAddr);
/* *pulNum: in, the entries pstPayload holds; out, the entries written (video first). */
ZQRM_API uint32_t ZOKA_RM_GetPayloadType(uint32_t ulSession, uint32_t* pulNum,
                                         RM_PAYLOAD_TYPE_S* pstPayload);
ZQRM_API uint32_t ZOKA_RM_GetAudioInfo(uint32_t ulSession, RM_AUDIO_INFO_S* pstAudioInfo);
ZQRM_API uint32_t ZOKA_RM_IsSupport(uint32_t ulSession, RM_FUNC_INFO_S* pstFuncInfo);

/* ---- UPnP port mapping on the internet gateway (SSDP and WANIPConnection SOAP). Every
 * call blocks on the calling thread for the exchange with the gateway. Ports 20,000 to
 * 40,000 can be mapped; mappings carry the description "picu" and no lease expiry. ---- */

/* printf-style logger of the UPnP calls: level (2 error, 3 warning, 4 information), source
 * file, line, format and arguments. */
typedef void (*UPNP_LOG_CALLBACK_PF)(int32_t lLevel, const char* pcFile, int32_t lLine,
                                     const char* pcFormat, ...);

/* Results of UPNP_GetUpnpExIPAndExPort. */
typedef enum {
  UPNP_RESULT_FAILED = -1,       /* port out of range, no free external port, other failure */
  UPNP_RESULT_OK = 0,            /* mapped */
  UPNP_RESULT_PARAM = 1,         /* a null argument */
  UPNP_RESULT_EXISTS = 2,        /* this mapping already exists */
  UPNP_RESULT_SAME_SEGMENT = 3,  /* the device is in the local subnet: no mapping needed */
  UPNP_RESULT_NO_GATEWAY = 4,    /* the gateway's description or external address failed */
  UPNP_RESULT_TABLE_FULL = 5,    /* the gateway's mapping table is full (error 501) */
  UPNP_RESULT_NO_SSDP = 6        /* no usable SSDP answer */
} UPNP_RESULT_E;

/* Sets the UPnP logger when pfnLog is not null (lines are dropped until one is set); gives
 * pfnLog back. */
ZQRM_API UPNP_LOG_CALLBACK_PF UPNP_LogInit(UPNP_LOG_CALLBACK_PF pfnLog);
/* Maps an external port of the gateway to pcLocalIP:ulPort for pcProtocol ("UDP" or "TCP"),
 * searching upward from ulPort for an external port that is free. pcWanIP (16 bytes) gets the
 * gateway's external address, *pusExPort the external port. UPNP_RESULT_E. */
ZQRM_API int32_t UPNP_GetUpnpExIPAndExPort(const char* pcProtocol, const char* pcLocalIP,
                                           const char* pcRemoteIP, uint32_t ulPort,
                                           char* pcWanIP, uint16_t* pusExPort);
/* Deletes the mappings of the external ports (at most 10) that point to pcLocalIP; each port
 * whose mapping is gone or was deleted is set to 0. 0, or 1 for a bad argument. */
ZQRM_API int32_t UPNP_PortMappingDelete(const char* pcProtocol, const char* pcLocalIP,
                                        int32_t* plExPorts, uint32_t ulCount);
/* Maps the local port for a device at pcRemoteIP and keeps the mapping in the library's list
 * until its port is free again (ZOKA_FreeExternalPort) or the library is cleaned up. 0 mapped
 * or already mapped, RM_ERR_UPNP_TABLE_FULL, RM_ERR_UPNP_FAILED, RM_ERR_NO_MEMORY, or the
 * failure of the first call's local-address lookup. */
ZQRM_API uint32_t ZOKA_RM_GetUpnpExIPAndExPort(const char* pcProtocol, const char* pcRemoteIP,
                                               uint16_t usLocalPort);
/* Deletes every listed mapping whose local port is free again: 0 when one was removed,
 * RM_ERR_UPNP_NONE_FREED otherwise. */
ZQRM_API uint32_t ZOKA_FreeExternalPort(const char* pcLocalIP);

#ifdef __cplusplus
}
#endif

#endif /* ZQRM_MODULE_H */
