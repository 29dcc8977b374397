/* The exported interface of the player library ZQPlayer. */
#ifndef ZQPLAYER_H
#define ZQPLAYER_H

#include <stdarg.h>
#include <stdint.h>

#include "ZQCanvas.h"
#include "ZQRSA.h"
#include "ZQWindow.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZQPLAYER_API __attribute__((visibility("default")))

#define ZQPLAYER_MAX_PORT 512
#define ZQPLAYER_VERSION 0x03008802u /* 3.136.2 */

/* The codes of the per-thread last error (ZQPlayer_GetLastError). Internal operations return
   0 or one of these; internal argument and parse errors are 0xF0000000 + n. */
typedef enum PLAYER_ERROR_E {
  PLAYER_ERR_NONE = 0,
  PLAYER_ERR_BIG_MALLOC = 1,          /* a large work buffer could not be allocated */
  PLAYER_ERR_INVALID_ARG = 2,         /* null function pointer or value out of range */
  PLAYER_ERR_NO_MEMORY = 3,
  PLAYER_ERR_SOCKET_SETUP = 4,        /* a receive socket could not be set up */
  PLAYER_ERR_RECV = 5,
  PLAYER_ERR_PEER_CLOSED = 6,
  PLAYER_ERR_NOT_SUPPORT = 7,
  PLAYER_ERR_THREAD = 8,
  PLAYER_ERR_TCP_SEND = 11,
  PLAYER_ERR_FILE_ACCESS = 12,        /* the file may not be opened */
  PLAYER_ERR_PORT_NOT_ENOUGH = 16,    /* decode-channel limit reached */
  PLAYER_ERR_NO_LOG_FILE = 18,
  PLAYER_ERR_QUEUE_NO_SLOT = 19,
  PLAYER_ERR_NO_FOLDER = 20,          /* a path without a folder part */
  PLAYER_ERR_OVER_MAX = 21,
  PLAYER_ERR_INVALID_PARAM = 22,
  PLAYER_ERR_CREATE_SOCKET = 23,
  PLAYER_ERR_SETTING_RANGE = 24,
  PLAYER_ERR_UNKNOWN_VALUE = 25,
  PLAYER_ERR_DATA_LEN_ZERO = 26,
  PLAYER_ERR_ADDR_FAMILY = 28,
  PLAYER_ERR_PASSWORD_LEN = 29,
  PLAYER_ERR_CODEC_KIND = 30,
  PLAYER_ERR_BUFFER_CTRL = 31,
  PLAYER_ERR_PIC_FORMAT = 32,
  PLAYER_ERR_NO_PICTURE = 33,
  PLAYER_ERR_UNKNOWN_PAYLOAD = 34,
  PLAYER_ERR_TABLE_SIZE = 35,

  PLAYER_ERR_STARTUP = 257,
  PLAYER_ERR_NO_PORT = 259,
  PLAYER_ERR_QUEUE_FULL = 260,
  PLAYER_ERR_QUEUE_EMPTY = 261,
  PLAYER_ERR_RECORD_FILE = 262,
  PLAYER_ERR_DISK_FULL = 264,
  PLAYER_ERR_NO_CAPTURE_DEVICE = 266,
  PLAYER_ERR_G711_ENCODE = 287,
  PLAYER_ERR_DECODE_QUEUE = 290,
  PLAYER_ERR_BLOCK_DATA = 293,
  PLAYER_ERR_MP4_WRITER = 297,
  PLAYER_ERR_MP2_ENCODER = 302,
  PLAYER_ERR_ENCODER_PARAM = 303,
  PLAYER_ERR_RESAMPLER = 305,
  PLAYER_ERR_MP2_INPUT = 306,
  PLAYER_ERR_PCM_LIMIT = 309,
  PLAYER_ERR_MIXER_OPEN = 312,
  PLAYER_ERR_MIXER_CAPS = 313,
  PLAYER_ERR_MIXER_LINE = 314,
  PLAYER_ERR_MIXER_CONTROL = 315,
  PLAYER_ERR_MIXER_SET = 316,
  PLAYER_ERR_MIXER_GET = 317,
  PLAYER_ERR_NOT_MP4 = 320,
  PLAYER_ERR_FILE_PATH = 322,
  PLAYER_ERR_FILE_LIST = 323,
  PLAYER_ERR_FILE_FORMAT = 327,
  PLAYER_ERR_RECORD_SIZE = 328,
  PLAYER_ERR_RECORD_TIME = 329,
  PLAYER_ERR_JPEG_ENCODE = 339,
  PLAYER_ERR_JPEG_LIBRARY = 340,
  PLAYER_ERR_AAC_OPEN = 341,
  PLAYER_ERR_AAC_ENCODE = 342,
  PLAYER_ERR_AAC_NULL = 344,
  PLAYER_ERR_CAPTURE_QUERY = 345,
  PLAYER_ERR_CAPTURE_START = 346,
  PLAYER_ERR_CAPTURE_DEVICE = 349,
  PLAYER_ERR_CAPTURE_BUFFER = 350,
  PLAYER_ERR_SOUND_DEVICE = 351,          /* the sound layer cannot run */
  PLAYER_ERR_CAPTURE_NOTIFY = 352,

  PLAYER_ERR_UNKNOWN_STREAM = 524,
  PLAYER_ERR_PACKET_LOSS = 525,
  PLAYER_ERR_RTP_SHORT = 526,
  PLAYER_ERR_DECODER_OPEN = 527,
  PLAYER_ERR_DECODE = 528,
  PLAYER_ERR_NEED_MORE_DATA = 529,
  PLAYER_ERR_NO_DISPLAY_CHANNEL = 530,
  PLAYER_ERR_DISPLAY_CHANNEL = 531,
  PLAYER_ERR_CREATE_DISPLAY = 532,
  PLAYER_ERR_NO_SOUND_BUFFER = 533,
  PLAYER_ERR_JPEG_ENCODER_OPEN = 535,
  PLAYER_ERR_NO_CAPTURE_BUFFER = 536,
  PLAYER_ERR_RECORDING = 537,
  PLAYER_ERR_DECODE_WARNING = 538,
  PLAYER_ERR_TALK_MORE = 539,
  PLAYER_ERR_AUDIO_DECODER_AGAIN = 540,
  PLAYER_ERR_KEY_DECRYPT = 544,
  PLAYER_ERR_DECODER_REBUILD = 546,
  PLAYER_ERR_NO_REVERSE = 547,
  PLAYER_ERR_NO_PLAY_TIME = 548,
  PLAYER_ERR_FISHEYE_PARAM = 1288,
  /* the fisheye view's other codes (1281 to 1290) are in the player's fisheye module */

  PLAYER_ERR_BIND = 2305,
  PLAYER_ERR_MKDIR = 2306,
  PLAYER_ERR_SETSOCKOPT = 2308,
  PLAYER_ERR_CLOSE_SOCKET = 2309,
  PLAYER_ERR_CAPTURE_EVENT_SET = 2310,
  PLAYER_ERR_CAPTURE_EVENT_CREATE = 2311
} PLAYER_ERROR_E;

/* A run message. The sender zero-fills it; callbacks get the type and a pointer to the
   body (port, code, value). */
#define REPORT_MSG_VALUE_LEN 260
typedef struct REPORT_MSG_BODY_S {
  uint32_t ulPort;
  uint32_t ulCode; /* REPORT_MSG_CODE_E */
  uint8_t aucValue[REPORT_MSG_VALUE_LEN]; /* NUL-terminated text, a uint32, or nothing */
} REPORT_MSG_BODY_S;
typedef struct REPORT_MSG_S {
  uint32_t ulType; /* 0 recording, 1 general, 3 microphone capture, 14 network receive,
                      15 end of playback, 16 snapshot */
  REPORT_MSG_BODY_S stBody;
} REPORT_MSG_S;

typedef enum REPORT_MSG_TYPE_E {
  REPORT_TYPE_RECORD = 0,
  REPORT_TYPE_GENERAL = 1,
  REPORT_TYPE_MIC = 3,
  REPORT_TYPE_NET_RECV = 14,
  REPORT_TYPE_PLAY_END = 15,
  REPORT_TYPE_SNAPSHOT = 16
} REPORT_MSG_TYPE_E;

typedef enum REPORT_MSG_CODE_E {
  REPORT_RECORD_OPEN_FAILED = 262,
  REPORT_RECORD_WRITE_FAILED = 264, /* text: the file's name */
  REPORT_MIC_DEVICE_GONE = 266,
  REPORT_RECORD_STOPPED = 268,
  REPORT_PICTURE_SIZE = 269,      /* "width:%d&height:%d" */
  REPORT_RECORD_SPLIT = 270,
  REPORT_PATH_NAME = 285,
  REPORT_FIRST_DECODED = 286,
  REPORT_FIRST_SHOWN = 357,
  REPORT_NET_NO_DATA = 515,
  REPORT_MIC_THREAD_FAILED = 521,
  REPORT_JPEG_DECODE_FAILING = 528,
  REPORT_PLAY_END = 542,          /* value: play time */
  REPORT_DESCRAMBLE_FAILED = 544,
  REPORT_SNAPSHOT_DONE = 545,     /* value: result code */
  REPORT_STREAM_STUCK = 550,
  REPORT_FISHEYE_ON = 1285,
  REPORT_FISHEYE_OFF = 1286,
  REPORT_IVA_TRACK_ON = 1538,
  REPORT_IVA_TRACK_OFF = 1539,
  REPORT_POS_ON = 2049
} REPORT_MSG_CODE_E;

/* Log callback: level, module id (358), 0, source file name, source line, line text. */
typedef void (*PLAYER_LOG_CB)(uint32_t ulLevel, uint32_t ulModule, uint32_t ulReserved,
                              const char* pszFile, uint32_t ulLine, const char* pszText);

/* Run-message callback: message type and the message body (port, code, value). */
typedef void (*PLAYER_RUN_MSG_CB)(uint32_t ulMsgType, void* pMsgBody);

/* Codec numbers at the interface. Video and audio share the numbers 2 to 4. */
typedef enum PLAYER_ENCODE_TYPE_E {
  PLAYER_ENCODE_G711U = 0,
  PLAYER_ENCODE_MP2 = 1, /* MPEG-1 Layer II */
  PLAYER_ENCODE_AAC = 2,
  PLAYER_ENCODE_G711A = 3,
  PLAYER_ENCODE_PCM = 4, /* raw 16-bit PCM */
  PLAYER_ENCODE_H264 = 2,
  PLAYER_ENCODE_JPEG = 3,
  PLAYER_ENCODE_H265 = 4,
  PLAYER_ENCODE_UNKNOWN = 5
} PLAYER_ENCODE_TYPE_E;

/* Sample-rate codes of the sound records. */
typedef enum PLAYER_RATE_CODE_E {
  PLAYER_RATE_CODE_8K = 0,
  PLAYER_RATE_CODE_16K = 1,
  PLAYER_RATE_CODE_44K1 = 2,
  PLAYER_RATE_CODE_11K025 = 3,
  PLAYER_RATE_CODE_48K = 6,
  PLAYER_RATE_CODE_OTHER = 7
} PLAYER_RATE_CODE_E;

/* ---- data callbacks: they run on the port's receive, decode and render threads; records and
   buffers they get are lent for the call only. A callback set with continue flag 0 takes the
   item over: the player does not go on with it. */

/* Source data: each packet as received (or fed), with its kind. */
#define PLAYER_SOURCE_KIND_TS 0  /* MPEG-TS packet (first byte 0x47) */
#define PLAYER_SOURCE_KIND_RTP 3 /* RTP packet (version 2) */
typedef void (*PLAYER_SOURCE_DATA_CB)(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen, uint32_t ulStreamKind,
                                      uintptr_t ulUser, uint32_t ulReserved);

/* Parsed and decoded data: the port, the information record of the callback's kind, the user
   value and 0. */
typedef void (*PLAYER_DATA_CB)(uint32_t ulPort, void* pInfo, uintptr_t ulUser, uint32_t ulReserved);

/* Each reassembled video frame (parsed-video callback). */
typedef struct PARSE_VIDEO_FRAME_INFO_S {
  uint8_t* pucData;
  uint32_t ulLen;           /* bytes */
  int32_t lFrameType;       /* 0 key frame, 1 other, -1 JPEG */
  uint32_t ulEncodeType;    /* PLAYER_ENCODE_TYPE_E */
  uint32_t ulHeight;        /* the decoded size, or the parameter sets' before the first picture */
  uint32_t ulWidth;
  uint32_t ulTimeStampLow;
  uint32_t ulTimeStampHigh;
  uint32_t ulPlayTime;      /* the play time the stream carries */
  uint32_t ulReserved;
} PARSE_VIDEO_FRAME_INFO_S;

/* Each reassembled audio frame (parsed-audio callback). */
typedef struct PARSE_AUDIO_FRAME_INFO_S {
  uint8_t* pucData;
  uint32_t ulLen;
  uint32_t ulEncodeType;      /* PLAYER_ENCODE_TYPE_E */
  uint32_t ulSampleRateCode;  /* PLAYER_RATE_CODE_E */
  uint32_t ulTimeStampLow;
  uint32_t ulTimeStampHigh;
  uint32_t aulReserved[2];
} PARSE_AUDIO_FRAME_INFO_S;

/* Each decoded picture (decoded-video callback): 4:2:0 planes Y, U, V and an unused fourth. */
typedef struct DECODE_VIDEO_FRAME_INFO_S {
  uint8_t* pucPlane[4];
  uint32_t aulPitch[4];
  uint32_t ulHeight;
  uint32_t ulWidth;
  uint32_t ulReserved;
  uint32_t ulFrameRate;
  uint32_t ulTimeStampLow;
  uint32_t ulTimeStampHigh;
  uint32_t aulDisplayArea[4]; /* the decoder's four display-area values, last first */
} DECODE_VIDEO_FRAME_INFO_S;

/* Each decoded sound block (decoded-audio and parsed-voice callbacks). */
typedef struct DECODE_AUDIO_FRAME_INFO_S {
  uint8_t* pucPcm; /* 16-bit samples */
  uint32_t ulLen;  /* bytes */
  uint32_t ulSampleRateCode;
} DECODE_AUDIO_FRAME_INFO_S;

/* The draw information of a port, handed to the draw callbacks as one block of 412 bytes: the
   recorder's side channel fills the four values (host order) and the data; without it all zero. */
typedef struct PLAYER_DRAW_INFO_S {
  uint8_t aucReserved[8];
  uint16_t ausValue[4];
  uint8_t aucData[396];
} PLAYER_DRAW_INFO_S;

/* The draw callback: the window, a device context on the picture being drawn, the user value
   given with the callback and the draw information. The context and the pointer are valid only
   during the call. */
typedef void (*PLAYER_DRAW_CB)(ZQHWND hWnd, ZQHDC hDc, uintptr_t ulUser, PLAYER_DRAW_INFO_S* pstDrawInfo);

/* Analytics of each video frame: the version-2 rules head, rules data and length, the version-2
   results head, results data and length, the user value and 0. */
typedef void (*PLAYER_IVA_DATA_CB)(uint32_t ulPort, void* pRuleHead, uint8_t* pucRuleData, uint32_t ulRuleLen,
                                   void* pResultHead, uint8_t* pucResultData, uint32_t ulResultLen,
                                   uintptr_t ulUser, uint32_t ulReserved);

/* Raw metadata of the analytics stream: its type (0 or 1), data and length. */
typedef void (*PLAYER_META_DATA_CB)(uint32_t ulPort, uint32_t ulType, uint8_t* pucData, uint32_t ulLen,
                                    uintptr_t ulUser, uint32_t ulReserved);

/* ---- records of the settings and queries */

/* One RTP payload of the stream (ZQPlayer_SetPayloadType takes up to two). */
typedef struct PLAYER_PAYLOAD_INFO_S {
  uint8_t ucPayload;      /* RTP payload number */
  uint32_t ulMediaKind;   /* 0 video, any other value audio */
  uint32_t ulEncodeType;  /* PLAYER_ENCODE_TYPE_E */
  uint32_t ulClockRate;   /* Hz */
} PLAYER_PAYLOAD_INFO_S;

/* The AAC configuration of the stream, laid out as the RTSP library's audio information. */
typedef struct PLAYER_AUDIO_INFO_S {
  uint8_t ucObjectType;
  uint8_t ucSampleIndex; /* sampling-frequency index */
  uint8_t ucChannels;    /* channel configuration */
  int32_t lBackChannel;
  int32_t lBackPcmu16k;
} PLAYER_AUDIO_INFO_S;

/* A port and its play time (ZQPlayer_GetPlayTimeEx). */
typedef struct PLAYER_PLAY_TIME_S {
  uint32_t ulPort;
  uint32_t ulPlayTime;
} PLAYER_PLAY_TIME_S;

/* The hardware-decoding state the host asks about; this player decodes in software. */
typedef struct PLAYER_GPU_ABLE_S {
  uint32_t ulH264;
  uint32_t ulH265;
} PLAYER_GPU_ABLE_S;

/* The POS text's display settings (ZQPlayer_SetPosInfo): its rectangle in 1/10000 of the shown
   picture, the font size class (0: 400, 1: 300, 2: 200, 3: 100, other: 200, in 1/10000 of the
   width), the text colour (0x00BBGGRR) and the keep-alive time in seconds (0: the camera's). */
typedef struct POS_INFO_S {
  uint32_t ulLeft;
  uint32_t ulTop;
  uint32_t ulRight;
  uint32_t ulBottom;
  uint32_t ulFontSize;
  uint32_t ulFontColor;
  uint32_t ulAliveTime;
} POS_INFO_S;

/* One entry of the memory-size table (ZQPlayer_GetTotalVirtualSize). */
#define PLAYER_MEMORY_SIZE_NUM 42
typedef struct PLAYER_MEMORY_SIZE_S {
  uint32_t ulGroup;
  uint32_t ulKind;
  uint32_t ulIndex;
  uint32_t ulSizeMB;
} PLAYER_MEMORY_SIZE_S;

/* The record files a port's recordings finished, oldest first. The nodes stay the library's
   until the port is freed. */
#define ZQPLAYER_FILE_NAME_LEN 256
typedef struct FILE_NAME_NODE_S {
  char szFileName[ZQPLAYER_FILE_NAME_LEN]; /* at most 255 characters */
  struct FILE_NAME_NODE_S* pstNext;
} FILE_NAME_NODE_S;
typedef struct FILES_NAME_INFO_S {
  uint32_t ulFileNum;
  FILE_NAME_NODE_S* pstFileNameList; /* ulFileNum nodes from here on */
} FILES_NAME_INFO_S;

#include "ZQPlayer_exports.h"

#define ZQPLAYER_DECLARE_(ord, name, rule, ret, args) ZQPLAYER_API ret ZQPlayer_##name args;
#define ZQPLAYER_SKIP_(ord, name, rule)
ZQPLAYER_EXPORT_TABLE(ZQPLAYER_DECLARE_, ZQPLAYER_SKIP_)
#undef ZQPLAYER_DECLARE_
#undef ZQPLAYER_SKIP_

#ifdef __cplusplus
}
#endif

#endif /* ZQPLAYER_H */
