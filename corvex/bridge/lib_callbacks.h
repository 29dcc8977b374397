// The callbacks the program gives the two libraries: their log lines into the program log, the
// player's run messages and the RTSP states as page events, and interleaved media into the pane
// that owns the session.
#pragma once
#include <cstdint>

// Log adapters (ZQPlayer_SetWriteLogCB, ZOKA_RM_Init).
void PlayerWriteLogCBF(uint32_t ulLevel, uint32_t ulModule, uint32_t ulReserved, const char* pszFile,
                       uint32_t ulLine, const char* pszText);
void RmWriteLogCallBack(int32_t lLevel, const char* pszFile, int32_t lLine, const char* pszFormat, ...);

// Run messages of the player (ZQPlayer_SetPlayerRunMsgCB): page event 3 with the page's code.
void PlayerRunInfoCBF(uint32_t ulMsgType, void* pMsgBody);
// The page code of a player run-message code, or 0 when the code makes no event.
uint32_t PageCodeOfRunMsg(uint32_t ulCode);

// RTSP session states (RM_STATE_CALLBACK_PF): page event 8 on the pane that has the session.
void RmStreamStatusCallBack(uint32_t ulSession, uint32_t ulCode);
// Interleaved media (RM_DATA_CALLBACK_PF) into the session's pane; picture bundles
// (RM_JPEG_CALLBACK_PF) of a picture-push pane saved as files under defaultpath, with page
// events 13, 14 and 115. Media whose session no pane has yet is kept a few seconds.
void RmStreamOutputCallBack(uint32_t ulSession, const uint8_t* pucData, int32_t lLen);
// The pane hook (CStaticUnit::SetSessionHook): the media kept for the session reaches the pane
// that now has it, or is dropped when the session's stream has ended.
void RmSessionSettled(uint32_t ulSession);
