// The port record: everything one player channel holds. Groups that other modules own are
// filled in by those modules; each group says whose it is.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "ZQPlayer.h"
#include "core/com_public_fun.h"
#include "decode/module_code.h"
#include "decode/module_sei.h"
#include "display/module_pos.h"
#include "decode/module_scramble.h"
#include "decode/module_block.h"
#include "core/player_callback.h"
#include "receive/module_net.h"
#include "core/module_queue.h"
#include "receive/module_rtp.h"
#include "display/module_fisheye.h"
#include "display/module_eptz.h"

enum PORT_STATE_E : uint32_t {
  PORT_STATE_IDLE = 0,
  PORT_STATE_INPUT_STREAM = 1,
  PORT_STATE_NET_STREAM = 2,
  PORT_STATE_VOICE_SVC = 4,
};

constexpr uint32_t PLAYER_VIDEO_FRAME_BUF = 2 * 1024 * 1024;
constexpr uint32_t PLAYER_AUDIO_FRAME_BUF = 10240;
constexpr uint32_t PLAYER_PACKET_SLOT_PAYLOAD = 2048;
constexpr uint32_t PLAYER_PACKET_SLOTS_DEFAULT = 1000;
constexpr uint32_t PLAYER_NAT_SESSION_LEN = 16;
constexpr uint32_t PLAYER_REVERSE_CACHE_SIZE = 2 * 1024 * 1024;

class CBaseDisplay;
class CTimestampHelper;
struct MP4_ENC_CTX_S;
class CDsoundPlay;
class CMicCapture;

// A video frame held back for reverse play, with what the decoder needs of it.
// The asynchronous snapshot request. The done flag is 1 while no snapshot thread works for the
// port; a request takes it by compare-exchange from 1 to 0, the thread gives it back.
struct SNATCH_REQ_S {
  char szPath[ZQPLAYER_FILE_NAME_LEN] = {};
  uint32_t ulPicFormat = 0;
  std::atomic<uint32_t> ulDone{1};
};

struct PLAYER_REVERSE_FRAME_S {
  uint8_t* pucBuf = nullptr;  // PLAYER_REVERSE_CACHE_SIZE bytes
  uint32_t ulLen = 0;
  uint32_t ulStartOffset = 0;  // bytes to skip before decoding
  uint32_t ulPayloadType = 0;
  int32_t lFrameType = 0;
  uint32_t ulTimeStampLow = 0;
  uint32_t ulTimeStampHigh = 0;
};

struct PLAYER_PORT_S {
  // 1. identity
  uint32_t ulPort = 0;
  std::atomic<uint32_t> enState{PORT_STATE_IDLE};

  // 2. receive context: addresses, transport kind (0 UDP, 1 or 4 interleaved TCP), socket
  NET_RECV_INFO_S stRecvInfo;

  // 3. receive buffers
  uint8_t* pucRecvBuf = nullptr;
  uint32_t ulRecvLen = 0;
  uint8_t* pucSpareBuf = nullptr;
  uint32_t ulSpareLen = 0;
  uint32_t ulRecvSkip = 0;  // bytes of a skipped interleaved frame still to come

  // 4. frame buffers
  uint8_t* pucVideoFrameBuf = nullptr;
  uint32_t ulVideoFrameBufSize = 0;
  uint8_t* pucAudioFrameBuf = nullptr;
  uint32_t ulAudioFrameBufSize = 0;

  // 5. stream kind (1 MPEG-TS, 2 RTP), set by stream parsing
  uint32_t ulStreamKind = 0;

  // 6. video and audio RTP stream records (the last assembled frame of each); 7. the draw
  //    information of the side channel lives in the audio record
  RTP_STREAM_INFO_S stVideoStream{};
  RTP_STREAM_INFO_S stAudioStream{};

  // 8. arrival tag of the picture last decoded
  uint32_t ulLastDecodedTag = 0;

  // 9. current frame
  uint8_t* pucFrame = nullptr;
  uint32_t ulFrameLen = 0;
  uint32_t ulFramePayloadType = PLAYER_PT_NONE;
  int32_t lFrameType = 0;  // 0 key frame, 1 other, -1 JPEG
  // The render thread's decoded-video callback reads the current timestamp.
  std::atomic<uint32_t> ulTimeStampLow{0};
  std::atomic<uint32_t> ulTimeStampHigh{0};
  uint32_t ulDecOneFrame = 0;
  uint32_t ulDecWidth = 0;
  uint32_t ulDecHeight = 0;
  uint32_t ulDecFrameRate = 0;
  uint32_t ulDecStreamFlag = 0;
  uint32_t ulPacketTag = 0;
  uint32_t ulRdHdPending = 0;                  // a recorder frame header waits for its body
  RTP_STREAM_INFO_S* pstTakenStream = nullptr;  // RTP record the current frame lies in

  // 10. packet queue
  QUEUE_PACKET_BUFFER_S stPacketQueue;

  // 11. pacing
  uint32_t ulPacketSlotNum = PLAYER_PACKET_SLOTS_DEFAULT;  // 1000..5000
  uint32_t ulHopeBufferNum = 6;
  std::atomic<uint32_t> ulCatchUp{0};         // 1: show only key frames
  std::atomic<uint32_t> ulFirstPicDecoded{0};
  std::atomic<uint32_t> ulRunFlag{0};         // receive and decode threads

  // 12. stream statistics
  // Written by the decode thread, read by the render thread and the queries.
  std::atomic<uint32_t> ulFrameRate{0};
  std::atomic<uint32_t> ulFrameInterval{40};  // ms
  uint32_t ulRateFromSps = 0;
  NET_BIT_STAT_S stBitStat;
  NET_FRAME_STAT_S stFrameStat;  // frames and losses over five seconds
  uint32_t ulLastTimeStampLow = 0;
  uint32_t ulLastTimeStampHigh = 0;
  uint32_t ulSpsWidth = 0;
  uint32_t ulSpsHeight = 0;

  // 13. callbacks, each with its user value and continue flag as one unit (the port's own
  //     run-message callback is kept by the port table)
  PLAYER_CB_SLOT_S<PLAYER_SOURCE_DATA_CB> stSourceCB;
  PLAYER_DATA_CB_SLOT_S stParseVideoCB;
  PLAYER_DATA_CB_SLOT_S stParseAudioCB;
  PLAYER_DATA_CB_SLOT_S stDecodeVideoCB;
  PLAYER_DATA_CB_SLOT_S stDecodeAudioCB;
  PLAYER_DATA_CB_SLOT_S stParseVoiceCB;
  PLAYER_CB_SLOT_S<PLAYER_DRAW_CB> stDrawCB;    // called through the library's forwarder
  PLAYER_CB_SLOT_S<PLAYER_DRAW_CB> stDrawExCB;  // handed to the display itself
  PLAYER_CB_SLOT_S<PLAYER_IVA_DATA_CB> stIvaCB;
  PLAYER_CB_SLOT_S<PLAYER_META_DATA_CB> stMetaCB;
  std::atomic<uint32_t> ulMetaDataCbSet{0};  // the analytics parser keeps raw data while set

  // 14. wait-for-key-frame: non-key video frames are skipped before decoding while set
  std::atomic<uint32_t> ulWaitKeyFrame{1};

  // 15. decoder lock: codec handles and the decoded picture against the render thread
  std::recursive_mutex oDecoderLock;

  // 16. codec handles: video decoder, audio decoder, and the third handle (the snapshot
  //     JPEG encoder)
  CODE_HANDLE_S stVideoCodec;
  CODE_HANDLE_S stAudioCodec;
  CODE_HANDLE_S stJpegCodec;

  // 17. play time of the last frame taken (read by the play-time queries), audio flag
  std::atomic<uint32_t> ulPlayTime{0};
  uint32_t ulAudioFlag = 0;

  // 18. decoded picture with its locks
  DECODED_FRAME_S stDecodedPic{};
  uint32_t ulLastPicWidth = 0;  // size of the last picture announced with run message 269
  uint32_t ulLastPicHeight = 0;
  std::recursive_mutex oPictureLock;
  std::recursive_mutex oOverlayCopyLock;

  // 19. arrival tag of the picture before, display-delay flag
  uint32_t ulPrevDecodedTag = 0;
  std::atomic<uint32_t> ulDisplayDelay{0};

  // 20. decoded sound
  uint8_t* pucPcm = nullptr;
  uint32_t ulPcmLen = 0;
  uint32_t ulPcmSampleRate = 0;
  uint32_t ulPcmChannels = 0;
  uint32_t ulPcmBits = 0;
  CODE_SOUND_S stDecodedSound{};  // points into the audio decoder's buffers

  // 21. colour-adjusted picture
  uint8_t* pucAdjustBuf = nullptr;
  uint32_t ulAdjustBufSize = 0;
  DECODED_FRAME_S stAdjustPic{};

  // 22. NAT record
  std::atomic<uint32_t> ulNatMode{0};  // 1: send the NAT packet once
  char szNatSession[PLAYER_NAT_SESSION_LEN + 1] = {};

  // 23. input flag, time of the last decoding step
  std::atomic<uint32_t> ulInputFlag{0};
  uint64_t ullLastDecodeTime = 0;

  // 24. play state. The render scale, zoom flag and rectangle, picture quality, fluency mode,
  //     hoped buffer count and play speed are written under the play-settings lock and read
  //     by the decode and render threads as one snapshot (Player_ReadPlaySettings).
  std::atomic<uint32_t> ulPlaying{0};
  std::mutex oPlaySetLock;
  // The side channel's draw information lives in the audio stream record, which the decode
  // thread rewrites while depacketising; the render thread copies it under this lock.
  std::mutex oDrawInfoLock;
  uint32_t ulRenderScale = 0;
  uint32_t ulZoomOn = 0;
  std::atomic<uint32_t> ulSoundOpen{0};

  // 25. thread handles and the window given to start play
  ZOKA_THREAD_H hRecvThread = nullptr;
  ZOKA_THREAD_H hDecodeThread = nullptr;
  ZOKA_THREAD_H hRecordThread = nullptr;
  ZOKA_THREAD_H hSnapshotThread = nullptr;
  ZOKA_THREAD_H hRenderThread = nullptr;
  // The window given to start play; the decode thread reads it to lay out the overlays.
  std::atomic<uintptr_t> hWnd{0};

  // 26. decoded-picture queue and its node count
  DECODED_BUFFER_QUEUE_S stDecodedQueue;
  uint32_t ulDecodedNodeNum = 4;

  // 27. display object (null while not playing) and the digital-zoom rectangle (1/10000)
  CBaseDisplay* hDisplayDev = nullptr;
  uint32_t aulZoomRect[4] = {};

  // 28. sound player and volume 0..255. The decode thread makes and destroys the player; it
  //     swaps the pointer under the sound lock, under which the volume query reads it.
  std::mutex oSoundLock;
  CDsoundPlay* pSoundPlay = nullptr;
  std::atomic<uint32_t> ulSoundVolume{128};

  // 29. frame-control value of the play speed (written by the speed setting), handed to the
  //     decode thread's stuck detector
  std::atomic<uint32_t> ulFrameControl{0};

  // 30. recording state (added with recording); play speed
  std::atomic<float> fSpeed{1.0f};
  std::atomic<uint32_t> ulSpeedMode{2};
  // The split rule is set by the API thread while the record thread reads it.
  std::atomic<uint64_t> ullRecordSizeLimit{0xFA000000ull};  // 4000 MiB
  uint32_t ulRecordType = 0;
  QUEUE_PACKET_BUFFER_S stRecordQueue;  // the decode thread's copies for the record thread
  std::mutex oRecordQueueLock;          // the decode thread's copy against start and stop
  CTimestampHelper* pcTimestampHelper = nullptr;
  std::atomic<uint32_t> bRecording{0};  // the record thread's run flag
  uint32_t bRecordAudioCodecReady = 0;
  CODE_HANDLE_S stRecordAudioEncoder;
  CODE_HANDLE_S stRecordAudioDecoder;
  PLAYER_PORT_S* pstRecordPort = nullptr;
  // On a record port: the port recording through it, which alone may free it.
  std::atomic<PLAYER_PORT_S*> pstRecordOwner{nullptr};

  // 31. talk state. The talk socket is the service's own UDP socket, the port's network
  //     stream's or the caller's; -1 when none (fd 0 is a valid socket).
  NET_RECV_INFO_S stTalkSocketCtx;
  int ulTalkSocket = -1;
  RTP_SEND_INFO_S stTalkRtp{};
  uint32_t ulTalkEncodeType = 0;
  uint32_t ulTalkRateClass = 0;
  uint32_t bTalkEncodeSet = 0;
  uint32_t ulTalkBlockLen = 0;  // PCM bytes per block of the encoding
  CODE_HANDLE_S stTalkEncoder;
  uint8_t* pTalkRtpBuf = nullptr;  // 4 framing bytes, then the RTP packet
  uint32_t ulTalkRtpLen = 0;
  uint32_t ulTalkTransport = 0;
  uint32_t ulVoiceMode = 0;
  CMicCapture* pcMicCapture = nullptr;
  uint32_t bTalkOwnStream = 0;
  std::atomic<uint32_t> bBroadcastRun{0};
  QUEUE_PACKET_BUFFER_S stBroadcastQueue;
  ZOKA_THREAD_H hBroadcastThread = nullptr;

  // 32. picture adjustment
  std::atomic<int32_t> lContrast{100};
  std::atomic<int32_t> lBrightness{100};
  std::atomic<int32_t> lHue{0};
  std::atomic<int32_t> lSaturation{100};
  std::atomic<int32_t> lGamma{10};
  std::atomic<uint32_t> ulAdjustOn{0};

  // 33. fluency mode
  uint32_t ulFluency = 1;

  // 34. deinterlacing, microphone volume
  std::atomic<uint32_t> ulDeinterlaceMode{0};
  std::atomic<uint32_t> ulDeinterlaceOn{0};
  uint32_t ulMicVolume = 128;
  uint32_t ulMicQuiet = 0;  // the microphone's quiet (mute) status, under the API lock

  // 35. sound mute and the volume saved while muted (the API thread's, under the API lock)
  uint32_t ulSoundMute = 0;
  uint32_t ulSavedVolume = 0;

  // 36. hardware decoding (never used)
  uint32_t ulHwDecodeH264 = 0;
  uint32_t ulHwDecodeH265 = 0;

  // 37. buffer control (1: wait for room, 0: drop); the recording split test's last values
  std::atomic<uint32_t> ulBufferCtrl{1};
  uint32_t ulLastRecVideoType = PLAYER_PT_NONE;
  uint32_t ulLastRecWidth = 0;
  uint32_t ulLastRecHeight = 0;
  uint32_t ulLastRecAudioType = PLAYER_PT_NONE;
  uint32_t ulRecAudioChanged = 0;

  // 38. SEI record (the decode thread's); frame start offset; privacy output
  SEI_INFO_S stSeiInfo{};
  uint32_t ulFrameStartOffset = 0;
  uint32_t ulPrivacyOutLen = 0;
  uint8_t* pucPrivacyOut = nullptr;

  // 39. sound channel selection
  std::atomic<uint32_t> ulSoundChannel{4};

  // 40. fisheye record (added with fisheye dewarping) with its locks; detection state
  std::recursive_mutex oFisheyeLock;
  std::recursive_mutex oFisheyeWorkLock;
  FE_INFO_S stFishEye{oFisheyeLock, oFisheyeWorkLock};
  uint32_t ulFisheyeReported = 0;
  uint32_t ulFisheyeReportCount = 0;
  uint32_t ulFisheyeAbsentCount = 0;  // key frames without the circle since it came last
  uint32_t ulIvaReported = 0;
  uint32_t ulIvaAbsentCount = 0;

  // 41. PTZ record; POS state with its lock; the destination size that replaces the window's
  //     client size (0, 0: the client size), for the overlays
  PTZ_INFO_S stPtzInfo;
  std::mutex oPosLock;
  POS_DATA_S stPosData{};
  std::atomic<int32_t> lTempWidth{0};
  std::atomic<int32_t> lTempHeight{0};
  // 42. block decoding: the grid, its table and block threads; set up by the decode thread.
  BLOCK_DECODE_S stBlockDecode;

  // 43. decode control
  std::atomic<uint32_t> ulPauseLive{0};
  std::atomic<uint32_t> ulPauseDecode{0};
  std::atomic<uint32_t> ulDecodeEnabled{1};
  std::atomic<uint32_t> ulVideoCbMode{0};
  // The payload map and the AAC configuration are replaced by the host while the receive
  // and decode threads read them (and the decode thread notes the G.711 rate in the map's
  // first entry): all of it under the payload-map lock.
  std::mutex oPayloadMapLock;
  RTP_PAYLOAD_MAP_S* pstPayloadMap = nullptr;  // two entries
  uint8_t aucAacConfig[3] = {};
  // Requests the decode thread carries out at its next step: empty the packet queue up to
  // the write index seen when it was asked; reset and resume the stuck detector.
  std::atomic<uint32_t> ulCleanRequest{0};
  std::atomic<uint32_t> ulCleanUpTo{0};
  std::atomic<uint32_t> ulStuckResumeRequest{0};
  // Analytics of the analytics data stream (the decode thread's); analytics drawing switch
  std::atomic<uint32_t> ulIvaEnable{0};
  IVA_DATA_S stIvaStream{};

  // 44. record work buffers; raw analytics for the metadata callback.
  //     The record-file list is read by the API thread while the record thread appends.
  std::mutex oRecordFileLock;
  uint32_t ulRecordFileNum = 0;
  FILE_NAME_NODE_S* pstFileNameLinkList = nullptr;
  FILE_NAME_NODE_S* pstFileNameLinkTail = nullptr;
  char szRecordTempPath[256] = {};
  char szRecordBaseName[256] = {};
  FILE* pTsFile = nullptr;
  uint8_t* pTsBuffer = nullptr;
  uint32_t bTsReady = 0;
  uint64_t ullVideoFrameCount = 0;
  std::atomic<int> hMp4File{-1};  // also read by the file-size query
  MP4_ENC_CTX_S* pMp4Ctx = nullptr;
  uint32_t ulRecordPartNum = 0;
  std::atomic<uint32_t> ulRecordDivSeconds{0};
  uint32_t ulRecordFileStart = 0;     // wall clock, seconds since 1970
  uint64_t ullRecordFileStartMs = 0;  // monotonic: what the split time is measured on
  uint64_t ullLastRtpTime = 0;
  uint64_t ullLastOutTime = 0;
  uint32_t ulFirstFrameTime = 0;
  uint32_t ulLastFrameTime = 0;
  // The record thread's own play time: it lags behind the decode thread, which owns ulPlayTime.
  uint32_t ulRecordPlayTime = 0;
  // Sound times of the current file: received AAC frames counted, and the converted sound's
  // time at the file's first converted frame (the encoder counts over the whole recording).
  uint64_t ullAacFrameCount = 0;
  uint64_t ullConvertedBase = 0;
  uint32_t bConvertedBaseSet = 0;
  // The decode thread could not queue a packet: the record thread must wait for a key frame.
  uint32_t bRecordGapPending = 0;
  // The recording ended by a write error (run message 264 sent).
  std::atomic<uint32_t> bRecordWriteFailed{0};
  IVA_META_DATA_S stMetaData{};

  // 45. rendering options
  uint32_t ulGpuRender = 0;
  std::atomic<uint32_t> ulOsdStyle{0};  // 0..2
  uint32_t ulRebuildDecoder = 0;
  uint32_t ulDecoderFailed = 0;
  std::atomic<uint32_t> ulGpuDraw{0};  // stored for the host; nothing reads it

  // 46. snapshot request (added with snapshots) and its lock
  std::recursive_mutex oSnapshotLock;
  SNATCH_REQ_S stSnatchReq;
  // The snapshot exports run without the API lock: each holds a reference (counted under the
  // port-table lock), and Player_FreePort refuses new ones and waits for these to end.
  uint32_t ulSnapshotRefs = 0;
  uint32_t bFreeing = 0;
  // The JPEG bytes handed to the last SnatchBack caller, kept until the next one or the release.
  uint8_t* pucSnatchBack = nullptr;

  // 47. one-frame decoding, picture quality
  std::atomic<uint32_t> ulOneFrameDecode{0};
  uint32_t ulPicQuality = 1;

  // 48. keys: the last KeyM opened and its key material, the last Rand, scrambling on, the
  //     descrambling key record; the file password and its length; AAC configuration set
  //     (under the payload-map lock)
  uint8_t aucLastKeyM[SEI_KEYM_MAX] = {};
  uint32_t ulLastKeyMLen = 0;
  uint8_t aucKeyMaterial[SCRAMBLE_KEY_MATERIAL] = {};
  uint32_t ulLastRand = 0;
  uint32_t ulScrambleOn = 0;
  SCRAMBLE_KEY_S* pstScrambleKey = nullptr;
  char szFilePassword[PLAYER_FILE_PASSWORD_MAX + 1] = {};
  uint32_t ulFilePasswordLen = 0;
  uint32_t ulAacConfigSet = 0;

  // 49. network adjustment and the stuck detector
  NET_ADJUST_S stNetAdjust;
  NET_STUCK_DETECTOR_S* pstStuckDetector = nullptr;

  // 50. reverse play: the two caches (A holds a frame back, B keeps the frame that releases
  //     it), the step pending between them, and the flags the API thread sets
  PLAYER_REVERSE_FRAME_S stReverseA;
  PLAYER_REVERSE_FRAME_S stReverseB;
  uint32_t ulReverseStep = 0;
  std::atomic<uint32_t> ulReverse{0};
  uint32_t ulLastReverse = 0;
  std::atomic<uint32_t> ulReverseChanged{0};

  // 51. privacy protection (set by the host, read by the decode thread); the privacy
  //     information of the last key opened, its 16-byte key and whether that key holds for
  //     the current frames; the size of the privacy output buffer
  std::atomic<uint32_t> ulPrivacyProtect{0};
  uint8_t aucPrivacyKind[SEI_MASK_KINDS] = {};
  uint16_t usPrivacyEncKeyLen = 0;
  uint8_t aucPrivacyEncKey[SEI_MASK_KEY_MAX] = {};
  uint8_t aucPrivacyKey[PRIVACY_KEY_LEN] = {};
  uint32_t ulPrivacyKeyLen = 0;
  uint32_t ulPrivacyKeyValid = 0;
  uint32_t ulPrivacyOutSize = 0;

  // 52. a stop asked on one of the port's own threads (from a host callback), which cannot join
  //     itself: what is still to be done (PLAYER_STOP_* bits), and which of the port's threads
  //     have left their loops (PLAYER_THREAD_* bits)
  std::atomic<uint32_t> ulDeferredStop{0};
  std::atomic<uint32_t> ulThreadsEnded{0};

  // 53. sound optimisation. The setters (on the host's threads) and the decode thread (which
  //     takes a stage's new settings, turning its state 2 into 1) change the states, policies and
  //     AGC settings only together under the settings lock; bAoOn is read without it. The
  //     handles and work buffers are the decode thread's, and Player_FreePort's after it.
  std::mutex oAoSetLock;
  std::atomic<uint32_t> bAoOn{0};
  uint32_t ulAoSampleRate = 0;
  uint32_t ulNsType = 0;  // 0 off, 1 on, 2 new settings
  void* hNs = nullptr;
  uint32_t ulNsPolicy = 0;
  uint32_t ulNsxType = 0;
  void* hNsx = nullptr;
  uint32_t ulNsxPolicy = 0;
  uint32_t ulAgcType = 0;
  void* hAgc = nullptr;
  int32_t lAgcMinLevel = 0;
  int32_t lAgcMaxLevel = 0;
  uint16_t usAgcMode = 0;
  uint16_t usAgcTargetLevelDbfs = 0;
  uint16_t usAgcCompressionGaindB = 0;
  uint8_t ucAgcLimiterEnable = 0;
  uint8_t* pAoInBuf = nullptr;
  uint8_t* pAoOutBuf = nullptr;
  uint32_t ulAoFill = 0;
  uint32_t ulAoBufSize = 0;
  uint32_t ulAoNeedFrames = 0;
};
