// One video pane of a player window: a child window in which one player port shows its
// pictures. The pane owns the port that its window's resource allocation gave it, opens and
// closes the port's stream (RTSP through the RTSP library) and paints itself when no video is
// shown.
//
// Threads: page operations run on the connection thread, painting and keys on the UI thread,
// media from the RTSP library's receive thread arrives through InputMediaData, and the RTSP
// state callback finds the pane by its session. Callbacks reach a pane only through a shared
// reference taken under the short lock of the session registry.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <cjson/cJSON.h>

#include "ZQCanvas.h"
#include "ZQPlayer.h"
#include "ZQRM_Module.h"
#include "ZQWindow.h"
#include "windows/digital_zoom.h"
#include "windows/draw_manager.h"

namespace plat {
struct WsEvent;
}
class CPlayerDlg;

// Transports of the page (lTransProtl).
enum UNIT_TRANS_E : int32_t {
  UNIT_TRANS_RTP_UDP = 0,
  UNIT_TRANS_RTP_TCP = 1,
  UNIT_TRANS_PICTURE_PUSH = 2,
  UNIT_TRANS_TS_TCP = 3,
  UNIT_TRANS_TS_UDP = 4,
};

enum UNIT_RECV_MODE_E : int32_t {
  UNIT_RECV_FED = 0,     // the program feeds the player (input stream)
  UNIT_RECV_PLAYER = 2,  // the player receives on a local port (net stream)
};

// The player's payload entry of an SDP payload of the RTSP library: the RTP number and clock
// rate kept, the media kind (0 video, 1 audio) and encode type by the payload code.
PLAYER_PAYLOAD_INFO_S UnitPayloadOf(const RM_PAYLOAD_TYPE_S& stEntry);

// The page's payload text: up to lNum records (at most 8) "PayloadType:%d,Type:%d,EncodeType:%d,SampleRate:%d,
// Config:%d" separated by the two characters backslash and n. Reading stops at the first record
// that does not parse and after a record that no separator follows. Each record gives an entry;
// when the last one read is AAC audio (type 1, encode type 2) its Config (the AudioSpecificConfig's
// first 16 bits) gives the AAC record and bHasAac is set. The count of entries read.
uint32_t UnitParsePayloadText(const std::string& strText, int32_t lNum, PLAYER_PAYLOAD_INFO_S* pstEntries,
                              PLAYER_AUDIO_INFO_S& stAac, bool& bHasAac);

// True for the backward play speeds of RM_SCALE_E (indices above the table are forward).
bool UnitSpeedIsReverse(int32_t lSpeed);

// The picture rectangle inside a client area of the size given, by render scale (0 fill,
// 1 keep the aspect ratio, 2 the picture's own size centred). An unknown picture size or an
// empty client gives the client rectangle.
ZQRECT UnitPictureRect(int32_t lClientWidth, int32_t lClientHeight, int32_t lRendScale, int32_t lVideoWidth,
                       int32_t lVideoHeight);

// Mouse PTZ of a point of the client area over the picture rectangle: the direction (1 to 9,
// 5 for none) of the 4 x 4 grid cell under the point and the rate (1 to 9) of the point inside
// that cell. ulBits are the switches of EnablePtzCtrl: bits 1 to 8 allow the directions 1, 2,
// 3, 4, 6, 7, 8, 9.
int32_t UnitPtzDirection(const ZQRECT& rcPicture, uint32_t ulBits, int32_t lX, int32_t lY, int32_t& lRate);

// The page event 106 of a 3D-positioning drag from the start point to the end point over the
// picture rectangle (client coordinates): a new object the caller owns.
cJSON* Unit3DPositionJson(const ZQRECT& rcPicture, ZQPOINT ptStart, ZQPOINT ptEnd);
// A client point as the player's fisheye mouse calls take it: x and y in 1/10000 of the client
// size, x in the low 16 bits; moves clamp each to 1..9999. False for a client of no size.
bool UnitFisheyePoint(const ZQRECT& rcClient, int32_t lX, int32_t lY, bool bClamp, uint32_t& ulPoint);

// Program cursors of mouse PTZ (the wheel's and the zoom's among them).
enum UNIT_CURSOR_E : uint32_t {
  UNIT_CURSOR_DOWN = 132,
  UNIT_CURSOR_LEFT = 133,
  UNIT_CURSOR_DOWN_LEFT = 134,
  UNIT_CURSOR_RIGHT = 135,
  UNIT_CURSOR_DOWN_RIGHT = 136,
  UNIT_CURSOR_UP_LEFT = 137,
  UNIT_CURSOR_UP_RIGHT = 138,
  UNIT_CURSOR_UP = 139,
  UNIT_CURSOR_ZOOM = 140,
  UNIT_CURSOR_WHEEL_IN = 141,
  UNIT_CURSOR_WHEEL_OUT = 142,
};
// The wheel's cursor states (m_lWheelCursor).
constexpr int32_t kWheelCursorIn = 0x8001;
constexpr int32_t kWheelCursorOut = 0x8002;
constexpr int32_t kWheelCursorNone = 0x8003;

class CStaticUnit : public std::enable_shared_from_this<CStaticUnit> {
 public:
  static constexpr size_t kUrlMax = 255;  // the URL work buffer holds 255 bytes and a terminator

  CStaticUnit(ZQCOLORREF clrFocus, ZQCOLORREF clrUnfocus, ZQCOLORREF clrBk);
  CStaticUnit(const CStaticUnit&) = delete;
  CStaticUnit& operator=(const CStaticUnit&) = delete;

  void SetOwner(const std::weak_ptr<CPlayerDlg>& pOwner, int32_t lIndex);
  std::shared_ptr<CPlayerDlg> Owner() const { return m_pOwner.lock(); }
  int32_t Index() const { return m_lIndex; }

  // The pane's window, made and destroyed on the UI thread (WM_PLAYER_WND_CTRL codes 1 and 3).
  // A window that cannot be made posts event 16 through the owner.
  bool CreateWndOnUi();
  void DestroyWndOnUi();
  // Has the UI thread destroy the window (code 3).
  void DestroyWnd();
  ZQHWND Wnd() const { return m_hWnd.load(); }

  int32_t Port() const { return m_lPort.load(); }
  void SetPort(int32_t lPort) { m_lPort = lPort; }
  // A voice service is open on the pane's port (closed before the port is freed).
  bool VoiceOpen() const { return m_bVoiceOpen.load(); }
  void SetVoiceOpen(bool bOpen) { m_bVoiceOpen = bOpen; }

  // Opens an RTSP stream end to end: 0, 2 (no port, bad transport or URL), 1 (no local port or
  // a refused start), the URL parser's, the player's or the RTSP library's code. A failure
  // leaves nothing open.
  uint32_t OpenRtspStream(int32_t lPlayType, int32_t lTransProtl, const std::string& strUrl, int64_t llStartTime,
                          int64_t llEndTime, int32_t lSpeed);
  // Hands the session's payloads and AAC configuration to the player (failures only logged).
  void SetSdpInfo();
  // The player receives a stream that the recorder pushes to a local port: 0, 2 or the
  // player's code.
  uint32_t OpenQvoStream(const std::string& strRemoteIp, const std::string& strLocalIp, int32_t lLocalPort,
                         int32_t lRemotePort, int32_t lTransProtl);
  void SetPlayType(int32_t lPlayType) { m_lPlayType = lPlayType; }
  // Plays the session at a speed index (RM_SCALE_E): 0, 2 or the first failure.
  uint32_t PlaySpeed(int32_t lSpeed);
  // Pauses (0) or resumes at the pane's speed: 0, 1 (refused) or 2.
  uint32_t PlayBackCtrl(int32_t lResume);
  // The player's play time in seconds: 0, 2 or the player's code.
  uint32_t GetPlayTime(uint32_t& ulTime);
  uint32_t SetNatParam(int32_t lNatMode, const std::string& strNatSession);
  // The page's payload text to the player: 0, 1 (more than 8 records), 2 or the player's code.
  uint32_t SetPayloadType(int32_t lNum, const std::string& strText);
  // Shows the stream in the pane (record-only streams are not shown): 0, 2 or the player's code.
  uint32_t StartPlay(int32_t lFluency);
  uint32_t StopPlay();
  // Binds the video to the pane's window again after the window was made anew.
  void ReattachVideo();
  // Stops play, tears the session down and closes the player's stream: the close's result.
  uint32_t CloseStream();
  // Records the stream to a file of the player's record type (format): 0, 2, 671 (the record
  // disk is short) or the player's code. Record-only streams stop decoding; shown ones get
  // the REC mark. A timer checks the disk while recording.
  uint32_t StartRecord(const std::string& strPath, int32_t lFormat);
  uint32_t StopRecord();
  bool Recording() const { return m_bRecording.load(); }
  int32_t PlayType() const { return m_lPlayType.load(); }
  // The record folder's free space: 0, or 671 at 100 MiB or less (or when it cannot be read).
  // With post, the crossings below 500 MiB (670) and 100 MiB (685) are sent as event 3, each
  // once until the space is back above it.
  uint32_t CheckRecordDisk(bool bPost);
  uint32_t SetRendScale(int32_t lScale);
  uint32_t GetRendScale(uint32_t& ulScale);
  uint32_t SetPictureFluency(int32_t lMode);
  uint32_t SetPtzAndFixMode(int32_t lPtzMode, int32_t lFixMode);
  // Sound of the pane's stream: 0, 2 without a port, or the player's code. The quiet status
  // given last is kept, and forgotten when the stream closes.
  uint32_t OpenSound();
  uint32_t CloseSound();
  uint32_t SetVolume(int32_t lVolume);
  uint32_t GetVolume(uint32_t& ulVolume);
  uint32_t SetQuietStatus(int32_t lStatus);
  uint32_t GetQuietStatus(int32_t& lStatus);
  // A snapshot of the pane's picture to a file, taken at once.
  uint32_t SnatchOnce(const std::string& strFilePath, int32_t lPicFormat);
  // The pane's picture as JPEG bytes, held by the player until the pane's next SnatchBack.
  uint32_t SnatchBack(int32_t lPicFormat, const uint8_t*& pucData, uint32_t& ulLen);
  uint32_t EnablePrivacyProtection(int32_t lEnable);
  // Picture size, frame and bit rate, packet counts and encode type into the object: 0, or 1
  // without a port.
  uint32_t GetVideoInfo(cJSON* pJson, int32_t lResetLoss);
  // The player's draw callback (render thread); the user value is the pane.
  static void DrawMediaDataCBF(ZQHWND hWnd, ZQHDC hDc, uintptr_t ulUser, PLAYER_DRAW_INFO_S* pstDrawInfo);
  // Media of the pane's session from the RTSP library; data of another session is dropped.
  uint32_t InputMediaData(uint32_t ulSession, const uint8_t* pucData, uint32_t ulLen);

  int32_t TransProtl() const { return m_lTransProtl.load(); }
  int32_t Session() const { return m_lSession.load(); }
  bool RtspOpen() const;
  bool VideoShown() const { return m_bVideoShown.load(); }
  int32_t RecvMode() const;

  // Pane found by RTSP session, or null.
  static std::shared_ptr<CStaticUnit> FindBySession(uint32_t ulSession);
  // Called with each session once a pane's stream is open on it (what arrived for the session
  // before its start returned can now reach the pane) and once the pane's stream on it is
  // stopped (what arrived after the pane let it go is dropped).
  using SessionHook = void (*)(uint32_t ulSession);
  static void SetSessionHook(SessionHook pfnHook);
  // The server address of the pane's stream as the picture files name it ("[v6]" for IPv6).
  std::string ServerAddr();
  // The pane whose RTSP start runs on the calling thread: the stream-rank reports arrive on it
  // inside the start, before the pane knows its session.
  static std::shared_ptr<CStaticUnit> StartingOnThisThread();

  // Picture size from the run message of a new size; both must be non-zero.
  void SetVideoSize(int32_t lHeight, int32_t lWidth);
  void CalcPictureRect();
  ZQRECT PictureRect() const;
  int32_t RendScale() const;

  void SetFocusColor(ZQCOLORREF clrFocus) { m_clrFocus = clrFocus; }
  // The motion-alarm mark, the motion threshold for the drawing objects, and the mouse PTZ
  // switches: bit 0 on, bits 1 to 8 the directions 1, 2, 3, 4, 6, 7, 8, 9, bit 9 the wheel.
  void SetMotionAlarm(bool bOn) { m_bMotionAlarm = bOn; }
  bool MotionAlarm() const { return m_bMotionAlarm.load(); }
  void SetSensitVal(int32_t lSensitVal) { m_lSensitVal = lSensitVal; }
  int32_t SensitVal() const { return m_lSensitVal.load(); }
  void EnablePtzCtrl(uint32_t ulBits);
  bool PtzEnabled() const { return m_bPtzEnable.load(); }
  bool PtzBit(int32_t lBit) const { return lBit >= 1 && lBit <= 9 && m_abPtzBits[lBit].load(); }
  // 3D positioning and digital zoom exclude each other: 518 (zoom on) and 519 (3D on).
  uint32_t EnableDraw3DPosition(int32_t lEnable);
  bool Draw3DPositionOn() const { return m_b3DPosEnable.load(); }
  // Switches digital zoom on (waiting for a selection, the whole picture shown) or off: 0, 2,
  // 519 or the player's code. The selection with the mouse belongs to the pane's interaction.
  uint32_t EnableDigitalZoom(int32_t lEnable);
  bool DigitalZoomOn() const;
  // The zoom's state and window (ZOOM_OFF and the whole picture without a controller).
  int32_t DigitalZoomState() const;
  ZQRECT DigitalZoomWindow() const;
  // The mouse PTZ direction and rate of a client point: direction 0 while digital zoom or 3D
  // positioning is on or mouse PTZ is off. The rate is kept as the pane's last rate.
  int32_t GetPtzDirection(int32_t lX, int32_t lY);
  int32_t PtzPos() const { return m_lPtzPos.load(); }
  int32_t PtzRate() const { return m_lPtzRate.load(); }
  int32_t Speed() const { return m_lSpeed.load(); }
  // Drawing objects over the pane: the switches and the manager's parameters (made on the first
  // call for the picture rectangle): 0, 1 (no manager could be made), 2 or the player's code.
  uint32_t EnableDraw(int32_t lDrawEnable, int32_t lMouseEnable, int32_t lCtrl, int32_t lDrawStyle,
                      int32_t lMaxDrawNum);
  // Creates or changes an object from the page's JSON: 0, 1 (drawing off, no manager, or the
  // object cannot be made) or 2.
  uint32_t CtrlDrawObj(int32_t lType, int32_t lNum, const cJSON* pJson);
  uint32_t DelDrawObj(int32_t lType, int32_t lNum);
  // The object's parameters into the JSON object: 0, 1 (no manager) or 2.
  uint32_t GetDrawObj(int32_t lType, int32_t lNum, cJSON* pJson);
  bool HasDrawManager() const;
  // Draws the pane's marks on the picture (render thread): the motion-alarm icon, the drawing
  // objects, the zoom selection and the 3D rectangle.
  void DrawMarks(ZQHDC hDc, const PLAYER_DRAW_INFO_S* pstDrawInfo);
  // Repaints the pane (erase and border).
  void Invalidate();

  std::atomic<bool> m_bFishEye{false};     // set by the fisheye run messages
  bool m_bTracking = false;                // WM_MOUSELEAVE asked for (UI thread)
  std::atomic<int32_t> m_lStreamState{0};  // 2 while a stop thread closes the pane

 private:
  bool OnEvent(const plat::WsEvent& stEvent);
  bool OnMouse(const plat::WsEvent& stEvent);
  void OnLButtonDown(int32_t lX, int32_t lY, uint32_t ulFlags);
  void OnLButtonUp(int32_t lX, int32_t lY, uint32_t ulFlags);
  void OnLButtonDblClk(int32_t lX, int32_t lY);
  void OnRButtonDown(int32_t lX, int32_t lY);
  void OnMouseMove(int32_t lX, int32_t lY, uint32_t ulFlags);
  void OnMouseWheel(int32_t lScreenX, int32_t lScreenY, int32_t lDelta, uint32_t ulFlags);
  void OnMouseLeave();
  // Hands a mouse message at a client point to the player while the stream is a fisheye one,
  // which pans and zooms its dewarped views; failures are only logged.
  void FisheyeMouse(uint32_t ulMsg, uint32_t ulFlags, int32_t lX, int32_t lY, int32_t lDelta);
  void OnKey(uint32_t ulMsg, uint32_t ulVk);
  // The cursor for the client point after a mouse message.
  uint32_t ChooseCursor(int32_t lX, int32_t lY);
  void PostMouse(int32_t lAct, int32_t lButton, int32_t lPos, int32_t lRate);
  // Posts an event whose record is a JSON object: the page takes it, or it is freed here.
  void PostJson(cJSON* pJson, int32_t lMsgType);
  // The pane's window rectangle in screen coordinates, grown right and down by lGrow pixels.
  ZQRECT ScreenRect(int32_t lGrow) const;
  void CaptureAndClip(int32_t lGrow);
  // Hands the zoom window (or the whole picture) to the player; the draw lock is not held.
  uint32_t ApplyZoom();
  // Mouse drawing is on: drawing enabled with a manager, and draw style 1 or mouse editing.
  bool MouseDraws() const;
  void PostDraw(int32_t lMsgType, int32_t lType, int32_t lNum, int32_t lStatus, cJSON* pJson);
  void DrawMotionIcon(ZQHDC hDc, int32_t lClientWidth) const;
  // The drawing manager's selection and the 3D rectangle; the draw lock is held.
  void DrawSelections(ZQHDC hDc) const;
  // The pane's port, or false (logged) when it has none.
  bool HasPort(uint32_t& ulPort) const;
  void EnsureDrawCallback(uint32_t ulPort);
  void RegisterSession(uint32_t ulSession);
  // Clears the session before it is released, so no media of it reaches the port any more.
  uint32_t TakeSession();
  // Closes what an open made before it failed; the stream lock is held.
  void UndoOpen();
  void PostToOwner(const void* pRecord, int32_t lMsgType);
  // The REC mark, in odd seconds while recording a shown stream (render thread).
  void DrawRecMark(ZQHDC hDc);
  // The disk timer runs unless the stream is a pushed record-only one.
  bool UsesDiskTimer() const;
  void PostDiskEvent(uint32_t ulCode);

  std::weak_ptr<CPlayerDlg> m_pOwner;
  int32_t m_lIndex = -1;
  std::atomic<ZQHWND> m_hWnd{ZQ_HWND_NULL};
  std::atomic<int32_t> m_lPort{-1};
  std::atomic<bool> m_bVoiceOpen{false};
  std::atomic<int32_t> m_lTransProtl{0};
  std::atomic<int32_t> m_lSession{-1};
  std::atomic<int32_t> m_lPlayType{0};
  std::atomic<int32_t> m_lSpeed{9};  // RM_SCALE_1
  std::atomic<int32_t> m_lQuietStatus{0};
  std::atomic<int32_t> m_lSensitVal{256};
  std::atomic<bool> m_bPtzEnable{false};
  std::atomic<bool> m_abPtzBits[10] = {};
  std::atomic<bool> m_b3DPosEnable{false};
  std::atomic<bool> m_b3DPosDragging{false};
  std::atomic<bool> m_bDrawCbSet{false};
  // The pane's stream is opened and closed by one thread at a time (the page's connection, a
  // stop thread of the close-all command): the lock guards how it is open.
  mutable std::mutex m_oStreamLock;
  int32_t m_lRecvMode = UNIT_RECV_FED;
  bool m_bRtspOpen = false;
  std::atomic<bool> m_bVideoShown{false};
  std::atomic<bool> m_bMotionAlarm{false};
  std::atomic<bool> m_bRecording{false};
  std::atomic<bool> m_bRecMark{false};
  std::atomic<bool> m_bDiskWarnArmed{false};  // 670 may be sent
  std::atomic<bool> m_bDiskFullArmed{false};  // 685 may be sent
  mutable std::mutex m_oRecordDirLock;
  std::string m_strRecordDir;
  char m_szServerAddr[64] = {};
  char m_szSessionId[64] = {};
  std::atomic<ZQCOLORREF> m_clrFocus;
  std::atomic<ZQCOLORREF> m_clrUnfocus;
  ZQCOLORREF m_clrBk;

  // Guards the picture rectangle and size (UI thread, run messages, page operations).
  mutable std::mutex m_oPictureLock;
  int32_t m_lVideoWidth = 0;
  int32_t m_lVideoHeight = 0;
  int32_t m_lRendScale = 0;
  ZQRECT m_rcPicture{};

  // Held while media goes into the port and while the session is taken away.
  std::mutex m_oFeedLock;

  // Mouse PTZ, zoom and 3D positioning. The UI thread (mouse), the connection thread (page
  // operations), the report thread (a new picture size) and the render thread (the draw
  // callback) meet here: the draw lock guards the zoom controller, the 3D rectangle and the
  // drawing manager, and is never held across a call into the player.
  mutable std::mutex m_oDrawLock;
  std::unique_ptr<CDigitalZoom> m_pDigitalZoom;
  ZQPOINT m_pt3DStart{};
  ZQRECT m_rc3D{};
  std::atomic<int32_t> m_lPtzPos{0};
  std::atomic<int32_t> m_lPtzRate{1};
  std::atomic<int32_t> m_lWheelCursor{kWheelCursorNone};
  std::unique_ptr<CZQDrawManager> m_pDrawManager;
  std::atomic<int32_t> m_lDrawEnable{0};
  std::atomic<int32_t> m_lMouseEnable{0};
  std::atomic<int32_t> m_lDrawStyle{0};
  // Event 116 was posted once in the pane's life.
  std::atomic<bool> m_bDrawMoveReported{false};
  // A double click may toggle the maximise (the drawing manager's last answer).
  std::atomic<bool> m_bClickFree{true};
  // The next release is handled (cleared by a press outside a scaled picture).
  std::atomic<bool> m_bAcceptUp{true};
  // The UI thread's own: when the last wheel event went to the page.
  bool m_bWheelSent = false;
  uint64_t m_ulLastWheelTick = 0;
};
