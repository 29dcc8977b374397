// The records of the page events that player windows and panes post, by event type (MsgType).
// The page connection turns each into its JSON event.
#pragma once
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Page event types (MsgType).
enum PageMsgType : int32_t {
  PAGE_MSG_KEY = 1,
  PAGE_MSG_MOUSE = 2,
  PAGE_MSG_ERROR = 3,
  PAGE_MSG_PIC_SIZE = 4,
  PAGE_MSG_STATUS_6 = 6,
  PAGE_MSG_RTSP_STATE = 8,
  PAGE_MSG_CLOSE_UNIT = 10,
  PAGE_MSG_DOWNLOAD_DONE = 11,
  PAGE_MSG_UPLOAD_DONE = 12,
  PAGE_MSG_BUNDLE_DISK = 13,
  PAGE_MSG_BUNDLE_PATH = 14,
  PAGE_MSG_DLG_FAILED = 15,
  PAGE_MSG_UNIT_FAILED = 16,
  PAGE_MSG_STREAM_CLOSED = 18,
  PAGE_MSG_KEEPALIVE_LOST = 100,
  PAGE_MSG_DEVICE_STATUS = 101,
  PAGE_MSG_DEV_EXCEPTION = 102,
  PAGE_MSG_EXCEPTION = 103,
  PAGE_MSG_NOTICE = 104,
  PAGE_MSG_PLAY_STATUS = 105,
  PAGE_MSG_DRAW_JSON = 106,
  PAGE_MSG_VIDEO_ENCODE = 107,
  PAGE_MSG_MOTION_ALARM = 108,
  PAGE_MSG_DRAW_IDENTIFIED = 111,
  PAGE_MSG_DRAW_CHANGED = 112,
  PAGE_MSG_DRAW_JSON_2 = 113,
  PAGE_MSG_BUNDLE_SAVED = 115,
  PAGE_MSG_DRAW_STATE = 116,
  PAGE_MSG_STATUS_118 = 118,
  PAGE_MSG_STATUS_119 = 119,
  PAGE_MSG_DLG_BUNDLE_SAVED = 120,
  PAGE_MSG_DRAW_DONE = 121,
};

// Event records handed to PostMsgToWeb, by type.
constexpr size_t kPageEventText = 256;
struct PageEventKey {  // 1
  int32_t lResID, lKeyAct, lKey;
};
struct PageEventMouse {  // 2
  int32_t lResID, lButtonAct, lButton, lPtzPos, lPtzRate;
};
struct PageEventError {  // 3, 6, 8, 13, 14, 118, 119
  int32_t lResID;
  uint32_t ulErrCode;
  uint32_t ulReserved;
  char szText[kPageEventText];
};
struct PageEventSize {  // 4: the text is "width:%d&height:%d"
  int32_t lResId;
  uint32_t ulErrCode;
  uint32_t ulReserved;
  char szText[kPageEventText];
};
struct PageEventTransfer {  // 11, 12
  uint32_t ulErrCode;
  char szUrl[kPageEventText];
  char szResMsg[1024];
};
struct PageEventUnit {  // 10: the pane index
  int32_t lResID;
};
struct PageEventClosed {  // 18
  int32_t lResId, lResult, lReserved;
  char szText[kPageEventText];
};
struct PageEventDraw {  // 111 (type, num), 112 (type, num, JSON owned by the event), 116 (type, num, status)
  uint32_t ulType;
  uint32_t ulNum;
  int32_t lStatus;
  cJSON* pJson;
};
// 115, 120: allocated with malloc by the poster; the event frees the texts and the record.
struct PageEventBundle {
  int32_t lResID;
  char* pszXml;
  uint32_t ulXmlLen;
  uint32_t ulPicNum;
  char (*paszPath)[kPageEventText];
  char* pszPathInfo;  // when set: every path whole, joined with ';' (in place of the slots)
};
inline void FreePageEventBundle(PageEventBundle* pRec) {
  std::free(pRec->pszXml);
  std::free(pRec->paszPath);
  std::free(pRec->pszPathInfo);
  std::free(pRec);
}
// 101-105, 107, 108: a NUL-terminated text; 106, 113: a cJSON object owned by the event.
