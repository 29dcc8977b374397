// The one way into the player library: every operation calls one ZQPlayer export and turns its
// 1-or-0 result into 0 or the player's last error, so callers can hand the code on as it is.
#pragma once
#include <cstdint>

#include "ZQPlayer.h"

// The operations that follow the common rule: name (the export's after "ZQPlayer_"), the
// export's parameters and the arguments passed on. Operations of exports that the player does
// not have yet are added with them.
#define ZQ_WRAPPER_OPS(X)                                                                                        \
  X(SetWriteLogCB, (PLAYER_LOG_CB pfnLogCB), (pfnLogCB))                                                        \
  X(SetPlayerRunMsgCB, (PLAYER_RUN_MSG_CB pfnRunMsgCB), (pfnRunMsgCB))                                          \
  X(Init, (), ())                                                                                              \
  X(AllocPort, (uint32_t * pulPort), (pulPort))                                                                \
  X(SetPacketBuffer, (uint32_t ulPort, uint32_t ulSlotNum, uint32_t ulDelayRenderTime),                        \
    (ulPort, ulSlotNum, ulDelayRenderTime))                                                                    \
  X(SetPictureFluency, (uint32_t ulPort, uint32_t ulFluency), (ulPort, ulFluency))                             \
  X(SetPacketCacheFrameNum, (uint32_t ulPort, uint32_t ulCacheFrameNum), (ulPort, ulCacheFrameNum))            \
  X(OpenNetStream,                                                                                             \
    (uint32_t ulPort, const char* pszLocalIP, uint16_t usLocalPort, const char* pszRemoteIP,                   \
     uint16_t usRemotePort, uint32_t ulTransProtl),                                                            \
    (ulPort, pszLocalIP, usLocalPort, pszRemoteIP, usRemotePort, ulTransProtl))                                \
  X(SetNatParam, (uint32_t ulPort, uint32_t ulNatMode, const char* pszNatSession), (ulPort, ulNatMode, pszNatSession)) \
  X(CloseNetStream, (uint32_t ulPort), (ulPort))                                                               \
  X(OpenInputStream, (uint32_t ulPort, uint32_t ulReserved1, uint32_t ulReserved2, uint32_t ulReserved3),      \
    (ulPort, ulReserved1, ulReserved2, ulReserved3))                                                           \
  X(InputMediaData, (uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen), (ulPort, pucData, ulLen))       \
  X(CloseInputStream, (uint32_t ulPort), (ulPort))                                                             \
  X(SetVoiceEncodeType, (uint32_t ulPort, uint32_t ulEncodeType, uint32_t ulSampleRate, uint32_t ulChannels),     \
    (ulPort, ulEncodeType, ulSampleRate, ulChannels))                                                          \
  X(OpenVoiceSvc,                                                                                              \
    (uint32_t ulPort, uint32_t ulMode, int32_t lSocket, const char* pszLocalIP, uint16_t usLocalPort,            \
     const char* pszRemoteIP, uint16_t usRemotePort, uint32_t ulTransProtl),                                   \
    (ulPort, ulMode, lSocket, pszLocalIP, usLocalPort, pszRemoteIP, usRemotePort, ulTransProtl))               \
  X(CloseVoiceSvc, (uint32_t ulPort), (ulPort))                                                                \
  X(GetPlayTime, (uint32_t ulPort, uint32_t * pulPlayTime), (ulPort, pulPlayTime))                             \
  X(GetPlayTimeEx, (uint32_t ulNum, PLAYER_PLAY_TIME_S * pstPlayTime), (ulNum, pstPlayTime))                   \
  X(StartPlay, (uint32_t ulPort, ZQHWND hWnd), (ulPort, hWnd))                                                 \
  X(StopPlay, (uint32_t ulPort, ZQHWND hWnd), (ulPort, hWnd))                                                  \
  X(SetRenderScale, (uint32_t ulPort, ZQHWND hWnd, uint32_t ulScale), (ulPort, hWnd, ulScale))                 \
  X(GetRenderScale, (uint32_t ulPort, ZQHWND hWnd, uint32_t * pulScale), (ulPort, hWnd, pulScale))             \
  X(SetDigitalZoom, (uint32_t ulPort, ZQHWND hWnd, const uint32_t* pulRect), (ulPort, hWnd, pulRect))          \
  X(OpenSound, (uint32_t ulPort), (ulPort))                                                                    \
  X(CloseSound, (uint32_t ulPort), (ulPort))                                                                   \
  X(SetPlaySoundChannel, (uint32_t ulPort, uint32_t ulChannel), (ulPort, ulChannel))                           \
  X(GetSoundVolume, (uint32_t ulPort, uint32_t * pulVolume), (ulPort, pulVolume))                              \
  X(SetSoundVolume, (uint32_t ulPort, uint32_t ulVolume), (ulPort, ulVolume))                                  \
  X(SetDrawMediaDataCB, (uint32_t ulPort, PLAYER_DRAW_CB pfnCB, uintptr_t ulUser), (ulPort, pfnCB, ulUser))    \
  X(SetDrawMediaDataCBEx, (uint32_t ulPort, PLAYER_DRAW_CB pfnCB, uintptr_t ulUser), (ulPort, pfnCB, ulUser))  \
  X(GetFrameRate, (uint32_t ulPort, uint32_t * pulFrameRate), (ulPort, pulFrameRate))                          \
  X(GetBitRate, (uint32_t ulPort, uint32_t * pulBitRate), (ulPort, pulBitRate))                                \
  X(GetLostPacketRate, (uint32_t ulPort, uint32_t * pulRecvPktNum, uint32_t * pulLostPktNum),                  \
    (ulPort, pulRecvPktNum, pulLostPktNum))                                                                    \
  X(ResetLostPacketRate, (uint32_t ulPort), (ulPort))                                                          \
  X(GetPictureSize, (uint32_t ulPort, uint32_t * pulWidth, uint32_t * pulHeight), (ulPort, pulWidth, pulHeight)) \
  X(GetEncodeType, (uint32_t ulPort, uint32_t * pulVideoType, uint32_t * pulAudioType),                        \
    (ulPort, pulVideoType, pulAudioType))                                                                      \
  X(SetMicVolume, (uint32_t ulPort, uint32_t ulVolume), (ulPort, ulVolume))                                    \
  X(GetMicVolume, (uint32_t ulPort, uint32_t * pulVolume), (ulPort, pulVolume))                                \
  X(SetMicQuietStatus, (uint32_t ulPort, uint32_t bQuiet), (ulPort, bQuiet))                                   \
  X(GetSoundQuietStatus, (uint32_t ulPort, uint32_t * pbQuiet), (ulPort, pbQuiet))                             \
  X(SetSoundQuietStatus, (uint32_t ulPort, uint32_t bQuiet), (ulPort, bQuiet))                                 \
  X(StartRecord, (uint32_t ulPort, const char* pszFileName, uint32_t ulRecordType, char* pszExtension),        \
    (ulPort, pszFileName, ulRecordType, pszExtension))                                                         \
  X(GetRecordFileSize, (uint32_t ulPort, uint64_t * pullFileSize), (ulPort, pullFileSize))                     \
  X(StopRecord, (uint32_t ulPort), (ulPort))                                                                   \
  X(GetRecordStatus, (uint32_t ulPort, uint32_t * pbState), (ulPort, pbState))                                 \
  X(SetRecordSize, (uint32_t ulPort, uint32_t ulFileSizeMB), (ulPort, ulFileSizeMB))                           \
  X(SetRecordDivByTime, (uint32_t ulPort, uint32_t ulMinutes), (ulPort, ulMinutes))                            \
  X(SetBufferCtrl, (uint32_t ulPort, uint32_t ulBufferCtrl), (ulPort, ulBufferCtrl))                           \
  X(SetParseVideoDataCB, (uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser),       \
    (ulPort, pfnCB, ulContinue, ulUser))                                                                       \
  X(SetParseAudioDataCB, (uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser),       \
    (ulPort, pfnCB, ulContinue, ulUser))                                                                       \
  X(SetSourceMediaDataCB, (uint32_t ulPort, PLAYER_SOURCE_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser), \
    (ulPort, pfnCB, ulContinue, ulUser))                                                                       \
  X(OnMouseMove, (uint32_t ulPort, uint32_t ulFlags, uint32_t ulPoint), (ulPort, ulFlags, ulPoint))           \
  X(OnLButtonDown, (uint32_t ulPort, uint32_t ulFlags, uint32_t ulPoint), (ulPort, ulFlags, ulPoint))         \
  X(OnLButtonUp, (uint32_t ulPort, uint32_t ulFlags, uint32_t ulPoint), (ulPort, ulFlags, ulPoint))           \
  X(OnMouseWheel, (uint32_t ulPort, uint32_t ulFlags, int16_t sDelta, uint32_t ulPoint),                      \
    (ulPort, ulFlags, sDelta, ulPoint))                                                                        \
  X(PauseLive, (uint32_t ulPort, uint32_t bPause), (ulPort, bPause))                                           \
  X(StopDecode, (uint32_t ulPort), (ulPort))                                                                   \
  X(SetPayloadType, (uint32_t ulPort, uint32_t ulNum, const PLAYER_PAYLOAD_INFO_S* pstPayloadType),            \
    (ulPort, ulNum, pstPayloadType))                                                                           \
  X(SetAudioInfo, (uint32_t ulPort, const PLAYER_AUDIO_INFO_S* pstAudioInfo), (ulPort, pstAudioInfo))          \
  X(SetTcpOutTime, (uint32_t ulTcpOutTime), (ulTcpOutTime))                                                    \
  X(WriteRmLogInfo, (uint32_t ulLevel, const char* pszFile, uint32_t ulLine, const char* pszFormat, va_list args), \
    (ulLevel, pszFile, ulLine, pszFormat, args))                                                               \
  X(SetDecodeQueueBufferNum, (uint32_t ulPort, uint32_t ulBufferNum), (ulPort, ulBufferNum))                   \
  X(AbleGpuDecodeEx, (uint32_t ulFlag, const PLAYER_GPU_ABLE_S* pstGpuAbleState), (ulFlag, pstGpuAbleState))   \
  X(SetGpuDrawEnable, (uint32_t ulPort, uint32_t bAble), (ulPort, bAble))                                      \
  X(SetReverseFlag, (uint32_t ulPort, uint32_t ulReverse), (ulPort, ulReverse))                               \
  X(SetPtzAndFixMode, (uint32_t ulPort, uint32_t ulPtzMode, uint32_t ulFixMode), (ulPort, ulPtzMode, ulFixMode)) \
  X(GetPtzAndFixMode, (uint32_t ulPort, uint32_t * pulPtzMode, uint32_t * pulFixMode),                         \
    (ulPort, pulPtzMode, pulFixMode))                                                                           \
  X(EnableTargetTag, (uint32_t ulPort, uint32_t ulPerson, uint32_t ulMotor, uint32_t ulNonMotor),              \
    (ulPort, ulPerson, ulMotor, ulNonMotor))                                                                   \
  X(EnableIvaOsd, (uint32_t ulPort, uint32_t ulState), (ulPort, ulState))                                      \
  X(SetIvaOsdSize, (uint32_t ulPort, uint32_t ulSize), (ulPort, ulSize))                                       \
  X(SetPosEnable, (uint32_t ulPort, uint32_t ulState), (ulPort, ulState))                                      \
  X(SetPosInfo, (uint32_t ulPort, const POS_INFO_S* pstPosInfo), (ulPort, pstPosInfo))                         \
  X(GetPosEnable, (uint32_t ulPort, uint32_t * pulState), (ulPort, pulState))                                 \
  X(SnatchOnceEx, (uint32_t ulPort, const char* pszFileName, uint32_t ulPicFormat, uint32_t bAsync),          \
    (ulPort, pszFileName, ulPicFormat, bAsync))                                                                \
  X(SnatchBack, (uint32_t ulPort, uint32_t ulPicFormat, const uint8_t** ppucData, uint32_t* pulDataLen),       \
    (ulPort, ulPicFormat, ppucData, pulDataLen))                                                                \
  X(SetPtzDisplayMode, (uint32_t ulPort, uint32_t ulMode), (ulPort, ulMode))                                   \
  X(SetPtzKeepAliveTime, (uint32_t ulPort, uint32_t ulKeepAliveTime), (ulPort, ulKeepAliveTime))               \
  X(GetRsaKey, (RSA_INFO_S * pstRsaInfo), (pstRsaInfo))                                                        \
  X(GetRsaKeyEX, (RSA_INFO_EX_S * pstRsaInfo), (pstRsaInfo))                                                   \
  X(EnablePrivacyProtection, (uint32_t ulPort, uint32_t bEnable), (ulPort, bEnable))

// Two result conventions live side by side here. The listed operations, SetIVAEnable, SetTempeType
// and SetThermalParam return 0 for success or an error code, while GetVersion, GetInitCount,
// IsFishEyeStream and Cleanup return the library's value untouched. A test for non-zero therefore
// means failure only in the first group; from IsFishEyeStream, 1 is a proper answer.
class CPlayBace {
 public:
  // Allows deletion through a CPlayBace pointer. The shared object from ZQPLAYER_MANAGER must not
  // be deleted that way: its static pointer would keep the old address and later callers would
  // receive it.
  virtual ~CPlayBace() = default;

  // Every failure code passes through here on its way to the caller.
  virtual uint32_t PassError(uint32_t ulCode) = 0;
  virtual uint32_t GetVersion() = 0;
  // Read this as a count, not a status: Init answers 0 when it succeeds, whereas 0 here is simply
  // a count of zero. The number is the library's; the wrapper keeps no counter.
  virtual int32_t GetInitCount() = 0;
// Turns one list row into a pure virtual function. The params column brings its own parentheses,
// so the StopRecord row becomes virtual uint32_t StopRecord (uint32_t ulPort) = 0. Those
// parentheses also keep the commas of a longer parameter list from splitting it into extra macro
// arguments. The args column is unused here but must be accepted, because a row hands three
// arguments to X.
#define ZQ_WRAPPER_DECLARE_(name, params, args) virtual uint32_t name params = 0;
  // Functions are declared in list order, so under common ABIs adding, moving or removing a row
  // shifts the virtual table, and code built against the old header must be rebuilt. One new row
  // is enough to add an operation: the interface, the class and the definitions expand the same
  // list.
  ZQ_WRAPPER_OPS(ZQ_WRAPPER_DECLARE_)
#undef ZQ_WRAPPER_DECLARE_
  // The library's own answer: 1 for a fisheye stream.
  virtual int32_t IsFishEyeStream(uint32_t ulPort) = 0;
  // Analytics drawing on or off; switching it on also gives the port its own show flags.
  virtual uint32_t SetIVAEnable(uint32_t ulPort, uint32_t ulEnable, uint32_t ulShowFlags) = 0;
  // Kept out of the list because the export takes more arguments than the caller gives. For port 3
  // and type 2 it receives 3, 2, 0, 0, and its result is then converted as for a listed operation.
  virtual uint32_t SetTempeType(uint32_t ulPort, uint32_t ulTempeType) = 0;
  // The extreme trace comes last here and goes to the export's fourth parameter.
  virtual uint32_t SetThermalParam(uint32_t ulPort, uint32_t ulThermalDetect, uint32_t ulTempDetect,
                                   uint32_t ulShowTemp, uint32_t ulInfoPlace, uint32_t ulExtremeTrace) = 0;
  // The library's own result: the count of open inits left.
  virtual int32_t Cleanup() = 0;
  // Returns nothing, so unlike AllocPort, which gives 0 or an error code, it tells the caller
  // nothing about the outcome, and PassError is not involved.
  virtual void FreePort(uint32_t ulPort) = 0;
};

// Has no data members, so one object can serve all callers, and the port number travels with the
// call instead of being stored here. Because the class is final, no subclass can replace PassError
// beneath Result; a different error translation or a test double has to derive from CPlayBace.
class CZQPlayer final : public CPlayBace {
 public:
  // Result calls this with the player's last error after an export has returned 0; successful
  // calls skip it. The code comes back unchanged, so callers can compare it with the player's own
  // values. A change here reaches every operation that uses Result, but none that returns a raw
  // value.
  uint32_t PassError(uint32_t ulCode) override;
  // Must stay outside Result, which would turn a non-zero version into 0 and lose it. The same
  // holds for GetInitCount: a count of 2 would come back as 0.
  uint32_t GetVersion() override;
  int32_t GetInitCount() override;
// The same macro name gets a second body here, which is why it is undefined after each use;
// redefining it with different text is not allowed. The override keyword makes the compiler reject
// this expansion if its signatures stop matching those in CPlayBace.
#define ZQ_WRAPPER_DECLARE_(name, params, args) uint32_t name params override;
  // The bodies come from a third expansion in the source file, which pastes the row's name onto
  // ZQPlayer_. For GetBitRate the body is return Result(ZQPlayer_GetBitRate (ulPort, pulBitRate)).
  // A row without a matching export fails to compile there, but two args of the same type in the
  // wrong order compile silently, so check the order against the export.
  ZQ_WRAPPER_OPS(ZQ_WRAPPER_DECLARE_)
#undef ZQ_WRAPPER_DECLARE_
  int32_t IsFishEyeStream(uint32_t ulPort) override;
  // Makes one or two library calls. With ulEnable 1 and ulShowFlags 5 it enables first, then sends
  // 5 followed by a fixed 1; with ulEnable 0 the flags are ignored. A failed first call returns
  // its code at once. If the second fails, its code is returned although the first has already
  // succeeded, so an error does not mean that nothing changed.
  uint32_t SetIVAEnable(uint32_t ulPort, uint32_t ulEnable, uint32_t ulShowFlags) override;
  uint32_t SetTempeType(uint32_t ulPort, uint32_t ulTempeType) override;
  // Values 1, 2, 3, 4, 5 given after the port reach the export as 1, 2, 5, 3, 4, 0, 0: the extreme
  // trace moves ahead of the show and place settings, and two fixed zeros close the call. All are
  // uint32_t, so the compiler cannot notice a swapped pair; callers must follow this order, not
  // the export's.
  uint32_t SetThermalParam(uint32_t ulPort, uint32_t ulThermalDetect, uint32_t ulTempDetect, uint32_t ulShowTemp,
                           uint32_t ulInfoPlace, uint32_t ulExtremeTrace) override;
  // Passed on raw, so a caller that tests for non-zero as failure would misread it: 1 is a
  // remaining count, not error 1. The last error is not read on this path.
  int32_t Cleanup() override;
  void FreePort(uint32_t ulPort) override;

 private:
  // 0 for a succeeding export, else the code it left in this thread's last error.
  uint32_t Result(int32_t lRet);
};

// The process-wide wrapper, made on first use and never freed.
CZQPlayer* ZQPLAYER_MANAGER();
