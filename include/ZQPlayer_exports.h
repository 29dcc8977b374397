/* The export table of the player library, kept apart so that the linker script can be
   made from it with the preprocessor alone. */
#ifndef ZQPLAYER_EXPORTS_H
#define ZQPLAYER_EXPORTS_H

/* How an export treats its port argument (the common frame of the exports):
   NP    no port argument, no port lock
   PORT  port checked (>= 512 fails with 259 before anything else), then run under the
         port's API lock
   NL    port checked, run without the API lock
   NC    neither checked nor locked at the export: the operation checks its ports
   U     unsupported: fails with 7
   UPORT unsupported after the port check */
#define ZQ_RULE_NP 0
/* The check comes first, so a bad port is refused before the operation or its other arguments are
   looked at. With ZQPLAYER_MAX_PORT at 512, port 511 passes and 512 fails with 259,
   PLAYER_ERR_NO_PORT. Port arguments are uint32_t, so a caller's -1 arrives as 4294967295 and
   fails the same upper-bound test; no separate test for negatives is needed. The lock belongs to
   the port: two calls under this rule take turns on one port, while calls on different ports do
   not wait for each other's API lock. FreePort returns void, so its refusal shows only in the last
   error, not in a result. */
#define ZQ_RULE_PORT 1
/* Used by the snapshot calls (SnatchOnce, SnatchOnceEx, SnatchBack) and by the calls that read or
   clear a port's queues (GetPacketQueueStart, CleanSrcMediaDataQueue, GetDecodeQueueState). Such a
   call does not wait for a PORT call in progress on the same port, and it can overlap one. The
   operation behind it therefore cannot count on the API lock to keep the port's state still, not
   even against FreePort, which runs under PORT. Moving an entry from PORT to this rule removes
   that exclusion, so whatever the operation shares with PORT calls then needs its own
   synchronisation. The range check is the same: 512 still fails with 259. */
#define ZQ_RULE_NL 2
/* Needed where the first argument is not a port, or where the operation wants to judge the port
   itself. GetPlayTimeEx shows the first case: it takes a count and an array of PLAYER_PLAY_TIME_S,
   with a port in each record. Under PORT the count would be taken for a port, so a count of 3
   would lock port 3 whatever ports the records name, and a count of 512 would be refused with 259.
   The SetAo calls do take a port first, but it reaches their operations unchecked. An operation
   under this rule must do its own range check before it uses a port as an index, and take any lock
   it needs. */
#define ZQ_RULE_NC 3
/* 7 is PLAYER_ERR_NOT_SUPPORT. No port is looked at, so this rule also suits exports that have
   none, such as CleanCache and SetCachePath. Where there is a port argument its value makes no
   difference: OpenMediaFile on port 600 fails with 7, not with 259. These entries are still D
   entries with a full prototype, so they are declared like the working exports and a host that
   links against them gets an error at run time instead of an unresolved symbol. Giving one of them
   a real operation means choosing another rule too, since this one never reaches an operation. */
#define ZQ_RULE_U 4
/* Differs from U only in which error a bad port gets. GetLocalNetPort on port 5 fails with 7, but
   on port 600 it fails with 259, because the range check comes before the refusal. A host that
   tells the two codes apart would notice if an entry moved between U and UPORT. The entry's first
   argument must be a port, as it is in GetLocalNetPort and ReleaseLocalNetPort, the two exports
   that use this rule. The number is only a tag for whoever expands the table: ZQPLAYER_DECLARE_ in
   ZQPlayer.h drops it, so changing an entry's rule leaves its prototype as it was. */
#define ZQ_RULE_UPORT 5

/* The export table: ordinal, name (after "ZQPlayer_"), frame rule and, for the exports this
   build has, result type and arguments. D is an export the library defines; P one that it
   does not define yet. The declarations below, the linker version script and the export
   test all come from this one table. */
#define ZQPLAYER_EXPORT_TABLE(D, P) \
  D(1, GetVersion, ZQ_RULE_NP, uint32_t, (void)) \
  D(2, GetLastError, ZQ_RULE_NP, uint32_t, (void)) \
  D(3, SetLog, ZQ_RULE_NP, int32_t, (uint32_t ulLevel, const char* pszLogPath, uint32_t ulLogSizeKB)) \
  D(4, SetWriteLogCB, ZQ_RULE_NP, int32_t, (PLAYER_LOG_CB pfnLogCB)) \
  D(5, SetPlayerRunMsgCB, ZQ_RULE_NP, int32_t, (PLAYER_RUN_MSG_CB pfnRunMsgCB)) \
  D(6, Init, ZQ_RULE_NP, int32_t, (void)) \
  D(7, Cleanup, ZQ_RULE_NP, int32_t, (void)) \
  D(8, GetInitCount, ZQ_RULE_NP, int32_t, (void)) \
  D(9, AbleGpuDecode, ZQ_RULE_NP, int32_t, (uint32_t ulFlag)) \
  D(10, GetTotalVirtualSize, ZQ_RULE_NP, int32_t, (uint32_t* pulNum, PLAYER_MEMORY_SIZE_S* pstTable)) \
  D(11, AllocPort, ZQ_RULE_NP, int32_t, (uint32_t* pulPort)) \
  D(12, FreePort, ZQ_RULE_PORT, void, (uint32_t ulPort)) \
  D(13, SetPacketBuffer, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulSlotNum, uint32_t ulDelayRenderTime)) \
  D(14, SetBufferCtrl, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulBufferCtrl)) \
  D(15, SetPictureFluency, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulFluency)) \
  D(16, OpenNetStream, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, const char* pszLocalIP, uint16_t usLocalPort, const char* pszRemoteIP, uint16_t usRemotePort, uint32_t ulTransProtl)) \
  D(17, SetNatParam, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulNatMode, const char* pszNatSession)) \
  D(18, CloseNetStream, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(19, OpenInputStream, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulReserved1, uint32_t ulReserved2, uint32_t ulReserved3)) \
  D(20, InputMediaData, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen)) \
  D(21, CloseInputStream, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(22, GetLocalNetPort, ZQ_RULE_UPORT, int32_t, (uint32_t ulPort, uint32_t ulValue1, uint32_t ulValue2)) \
  D(23, SetPayloadType, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulNum, const PLAYER_PAYLOAD_INFO_S* pstPayloadType)) \
  D(24, SetAudioInfo, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, const PLAYER_AUDIO_INFO_S* pstAudioInfo)) \
  D(25, ReleaseLocalNetPort, ZQ_RULE_UPORT, int32_t, (uint32_t ulPort)) \
  D(26, SetVoiceEncodeType, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulEncodeType, uint32_t ulSampleRate, uint32_t ulChannels)) \
  D(27, OpenVoiceSvc, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulMode, int32_t lSocket, const char* pszLocalIP, uint16_t usLocalPort, const char* pszRemoteIP, uint16_t usRemotePort, uint32_t ulTransProtl)) \
  D(28, CloseVoiceSvc, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(29, SetMicVolume, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulVolume)) \
  D(30, GetMicVolume, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulVolume)) \
  D(31, SetMicQuietStatus, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bQuiet)) \
  D(32, GetMicQuietStatus, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pbQuiet)) \
  D(33, VoiceInputData, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, const uint8_t* pucData, uint32_t ulDataLen, uint32_t ulReserved)) \
  D(34, SetParseVoiceDataCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser)) \
  D(35, OpenMediaFile, ZQ_RULE_U, int32_t, (uint32_t ulPort, const char* pszFileName)) \
  D(36, CloseMediaFile, ZQ_RULE_U, int32_t, (uint32_t ulPort)) \
  D(37, MP4GetRealTime, ZQ_RULE_U, int32_t, (uint32_t ulPort, uint32_t* pulTime)) \
  D(38, PausePlay, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bPause)) \
  D(39, SpeedPlay, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulSpeed)) \
  D(40, GetFileTime, ZQ_RULE_U, int32_t, (uint32_t ulPort, uint32_t* pulFileTime)) \
  D(41, GetPlayTime, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulPlayTime)) \
  D(42, GetPlayTimeEx, ZQ_RULE_NC, int32_t, (uint32_t ulNum, PLAYER_PLAY_TIME_S* pstPlayTime)) \
  D(43, SetPlayedTime, ZQ_RULE_U, int32_t, (uint32_t ulPort, uint32_t ulTime)) \
  D(44, AFrameGo, ZQ_RULE_U, int32_t, (uint32_t ulPort)) \
  D(45, AFrameBack, ZQ_RULE_U, int32_t, (uint32_t ulPort)) \
  D(46, CheckMark, ZQ_RULE_U, int32_t, (uint32_t ulPort, uint32_t ulValue1, uint32_t ulValue2)) \
  D(47, CheckMarkCancel, ZQ_RULE_U, int32_t, (uint32_t ulPort)) \
  D(48, FreeMarkInfo, ZQ_RULE_PORT, void, (void* pMarkInfo)) \
  D(49, StartPlay, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, ZQHWND hWnd)) \
  D(50, StopPlay, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, ZQHWND hWnd)) \
  D(51, SetRenderScale, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, ZQHWND hWnd, uint32_t ulScale)) \
  D(52, GetRenderScale, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, ZQHWND hWnd, uint32_t* pulScale)) \
  D(53, SetDigitalZoom, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, ZQHWND hWnd, const uint32_t* pulRect)) \
  D(54, OpenSound, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(55, CloseSound, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(56, GetSoundVolume, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulVolume)) \
  D(57, SetSoundVolume, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulVolume)) \
  D(58, SetSoundQuietStatus, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bQuiet)) \
  D(59, GetSoundQuietStatus, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pbQuiet)) \
  D(60, SetPlaySoundChannel, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulChannel)) \
  D(61, SetSourceMediaDataCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_SOURCE_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser)) \
  D(62, SetParseVideoDataCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser)) \
  D(63, SetParseAudioDataCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser)) \
  D(64, SetDecodeVideoMediaDataCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser)) \
  D(65, SetDecodeAudioMediaDataCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_DATA_CB pfnCB, uint32_t ulContinue, uintptr_t ulUser)) \
  D(66, SetDrawMediaDataCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_DRAW_CB pfnCB, uintptr_t ulUser)) \
  D(67, GetFrameRate, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulFrameRate)) \
  D(68, GetBitRate, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulBitRate)) \
  D(69, GetLostPacketRate, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulRecvPktNum, uint32_t* pulLostPktNum)) \
  D(70, ResetLostPacketRate, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(71, GetPictureSize, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulWidth, uint32_t* pulHeight)) \
  D(72, GetEncodeType, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulVideoType, uint32_t* pulAudioType)) \
  D(73, SetRecordSize, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulFileSizeMB)) \
  D(74, SetRecordDivByTime, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulMinutes)) \
  D(75, StartRecord, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, const char* pszFileName, uint32_t ulRecordType, char* pszExtension)) \
  D(76, StopRecord, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(77, StopRecordEx, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, char* pszFileName)) \
  D(78, GetRecordStatus, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pbState)) \
  D(79, GetRecordFiles, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, FILES_NAME_INFO_S* pstFilesNameInfo, uint32_t ulGetFileOrder)) \
  D(80, SnatchOnce, ZQ_RULE_NL, int32_t, (uint32_t ulPort, const char* pszFileName, uint32_t ulPicFormat, uint32_t ulReserved)) \
  D(81, SetAdjust, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bAble, const int32_t* plValues)) \
  D(82, GetAdjust, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, int32_t* plValues)) \
  D(83, SetDeinterlaceMode, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bAble, uint32_t ulMode)) \
  D(84, SetIVAEnable, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bAble)) \
  D(85, SetIVAShowParam, ZQ_RULE_NP, int32_t, (uint32_t ulFlag)) \
  D(86, SetIVAShowParamEx, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulFlag, uint32_t ulMode)) \
  D(87, IsFishEyeStream, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(88, GetFishEyeParam, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint16_t* pusCenterX, uint16_t* pusCenterY, uint32_t* pulRadius)) \
  D(89, SetPtzAndFixMode, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulPtzMode, uint32_t ulFixMode)) \
  D(90, GetPtzAndFixMode, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulPtzMode, uint32_t* pulFixMode)) \
  D(91, OnMouseMove, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulFlags, uint32_t ulPoint)) \
  D(92, OnLButtonDown, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulFlags, uint32_t ulPoint)) \
  D(93, OnLButtonUp, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulFlags, uint32_t ulPoint)) \
  D(94, OnMouseWheel, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulFlags, int16_t sDelta, uint32_t ulPoint)) \
  D(95, PauseLive, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bPause)) \
  D(96, SetTcpOutTime, ZQ_RULE_NP, int32_t, (uint32_t ulTcpOutTime)) \
  D(97, WriteRmLogInfo, ZQ_RULE_NP, int32_t, (uint32_t ulLevel, const char* pszFile, uint32_t ulLine, const char* pszFormat, va_list args)) \
  D(98, GetRecordFileSize, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint64_t* pullFileSize)) \
  D(99, SetOSDStyle, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulStyle)) \
  D(100, GetPacketQueueStart, ZQ_RULE_NL, int32_t, (uint32_t ulPort, uint32_t* pulFrameNum, uint32_t* pulPacketNum)) \
  D(101, SetDrawMediaDataCBEx, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_DRAW_CB pfnCB, uintptr_t ulUser)) \
  D(102, SetGpuDrawEnable, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bAble)) \
  D(103, AbleGpuDecodeEx, ZQ_RULE_NP, int32_t, (uint32_t ulFlag, const PLAYER_GPU_ABLE_S* pstGpuAbleState)) \
  D(104, SetWindowSize, ZQ_RULE_NP, int32_t, (uint32_t ulWidth, uint32_t ulHeight)) \
  D(105, SetMaxDecChlNum, ZQ_RULE_NP, int32_t, (uint32_t ulMaxDecChlNum)) \
  D(106, SetPtzDisplayMode, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulMode)) \
  D(107, SetPtzKeepAliveTime, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulKeepAliveTime)) \
  D(108, OpenHlsStream, ZQ_RULE_U, int32_t, (uint32_t ulPort)) \
  D(109, CloseHlsStream, ZQ_RULE_U, int32_t, (uint32_t ulPort)) \
  D(110, UpdatePlayInfo, ZQ_RULE_U, int32_t, (uint32_t ulPort, uint32_t ulValue1, uint32_t ulValue2)) \
  D(111, SetCachePath, ZQ_RULE_U, int32_t, (const char* pszPath)) \
  D(112, SetMaxCache, ZQ_RULE_U, int32_t, (uint32_t ulSize)) \
  D(113, CleanCache, ZQ_RULE_U, int32_t, (void)) \
  D(114, SetOneFrameDecodeMode, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(115, FaceCorrectFunc, ZQ_RULE_U, int32_t, (uint32_t ulValue1, uint32_t ulValue2, uint32_t ulValue3)) \
  D(116, SnatchOnceEx, ZQ_RULE_NL, int32_t, (uint32_t ulPort, const char* pszFileName, uint32_t ulPicFormat, uint32_t bAsync)) \
  D(117, SetDecodeQueueBufferNum, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulBufferNum)) \
  D(118, SetRunMsgCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_RUN_MSG_CB pfnRunMsgCB)) \
  D(119, SetRsaKey, ZQ_RULE_NP, int32_t, (const RSA_INFO_S* pstRsaInfo)) \
  D(120, GetRsaKey, ZQ_RULE_NP, int32_t, (RSA_INFO_S* pstRsaInfo)) \
  D(121, SetFilePassword, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, const char* pszPassword, int32_t lLen)) \
  D(122, SetVideoCallBackMode, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t lRectify)) \
  D(123, EnableTargetTag, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulPerson, uint32_t ulMotor, uint32_t ulNonMotor)) \
  D(124, EnableIvaOsd, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulState)) \
  D(125, SetPosEnable, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulState)) \
  D(126, GetPosEnable, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t* pulState)) \
  D(127, SetPosInfo, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, const POS_INFO_S* pstPosInfo)) \
  D(128, SetAoNsState, ZQ_RULE_NC, int32_t, (uint32_t ulPort, uint32_t bClose, uint32_t ulLevel)) \
  D(129, SetAoNsxState, ZQ_RULE_NC, int32_t, (uint32_t ulPort, uint32_t bClose, uint32_t ulLevel)) \
  D(130, SetAoAgcState, ZQ_RULE_NC, int32_t, (uint32_t ulPort, uint32_t bClose, int32_t lAgcMinLevel, int32_t lAgcMaxLevel, uint32_t ulCompressionGaindB, uint32_t ulMode, uint32_t ulTargetLevelDbfs, uint32_t ulLimiterEnable)) \
  D(131, SetIvaDataCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_IVA_DATA_CB pfnCB, uintptr_t ulUser)) \
  D(132, SetTempeType, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulTempeType, uint32_t ulReserved1, uint32_t ulReserved2)) \
  D(133, FileRemuxing, ZQ_RULE_U, int32_t, (uint32_t ulValue1, uint32_t ulValue2)) \
  D(134, SetIvaOsdSize, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulSize)) \
  D(135, SetThermalParam, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulThermalDetect, uint32_t ulTempDetect, uint32_t ulExtremeTrace, uint32_t ulShowTemp, uint32_t ulInfoPlace, uint32_t ulReserved1, uint32_t ulReserved2)) \
  D(136, SetTempWH, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, int32_t lWidth, int32_t lHeight)) \
  D(137, SnatchBack, ZQ_RULE_NL, int32_t, (uint32_t ulPort, uint32_t ulPicFormat, const uint8_t** ppucData, uint32_t* pulDataLen)) \
  D(138, CleanSrcMediaDataQueue, ZQ_RULE_NL, int32_t, (uint32_t ulPort)) \
  D(139, CompressData, ZQ_RULE_NP, int32_t, (uint32_t ulParam1, uint32_t ulParam2, uint32_t ulParam3)) \
  D(140, EnableDisplayDelayTime, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulState)) \
  D(141, EnablePrivacyProtection, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bEnable)) \
  D(142, GetDecodeQueueState, ZQ_RULE_NL, int32_t, (uint32_t ulPort, uint32_t* pulPictureNum)) \
  D(143, GetRsaKeyEX, ZQ_RULE_NP, int32_t, (RSA_INFO_EX_S* pstRsaInfo)) \
  D(144, PauseDecode, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t bPauseDecode)) \
  D(145, SetDrawLanguage, ZQ_RULE_NP, int32_t, (uint32_t ulLanguage)) \
  D(146, SetFilePos, ZQ_RULE_U, int32_t, (uint32_t ulPort, uint32_t ulValue1, uint32_t ulValue2, uint32_t ulValue3, uint32_t ulValue4)) \
  D(147, SetHlsParam, ZQ_RULE_U, int32_t, (uint32_t ulPort, uint32_t ulValue)) \
  D(148, SetLogLevel, ZQ_RULE_NP, int32_t, (int32_t lLevel)) \
  D(149, SetMetaDataCB, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, PLAYER_META_DATA_CB pfnCB, uintptr_t ulUser)) \
  D(150, SetNetAdjustParam, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulKey, uint32_t ulValue)) \
  D(151, SetNetModOptULONG, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulKey, uint32_t ulValue)) \
  D(152, SetPacketCacheFrameNum, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulCacheFrameNum)) \
  D(153, SetPicQuality, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulHighQuality)) \
  D(154, SetReverseFlag, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, uint32_t ulReverse)) \
  D(155, SetRsaKeyEX, ZQ_RULE_NP, int32_t, (const RSA_INFO_EX_S* pstRsaInfo)) \
  D(156, StopDecode, ZQ_RULE_PORT, int32_t, (uint32_t ulPort)) \
  D(157, VoiceInputDataEx, ZQ_RULE_PORT, int32_t, (uint32_t ulPort, const uint8_t* pucData, uint32_t ulDataLen, uint32_t bWebSocket, uint32_t ulReserved))

#endif /* ZQPLAYER_EXPORTS_H */
