// A page's player window: a borderless window laid over the browser's window so that its video
// looks like part of the page. It finds and follows the browser window, holds the panes and
// lays them out, keeps itself at the rectangle the page asks for (a resize thread), cuts holes
// where the page draws over the video, switches to full screen, and owns the player ports of
// its panes (resource ids).
//
// Ownership: the page connection holds each window through a shared reference; the library
// callbacks reach windows (player map) and panes (session registry) through weak references,
// so a window being torn down is never used after it is gone. Destroy() does the teardown on
// the connection's thread; the object itself is freed when the last reference goes.
//
// Threads: page operations on the connection thread, window creation and destruction on the UI
// thread (WM_PLAYER_WND_CTRL), the resize thread, and the library callbacks. Nothing here waits
// for the UI thread while holding one of the window's locks.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZQCanvas.h"
#include "ZQWindow.h"
#include "ZQPlayer.h"
#include "base/common_resources.h"
#include "platform/winsys.h"
#include "windows/page_event.h"
#include "windows/page_sink.h"

namespace plat {
struct ThreadHandle;
}
class CStaticUnit;
class CMsgMutualTcp;
class CProcessReport;
struct TransFileParam;

// Resource id of the live channel: a port of the window that has no pane.
constexpr int32_t kLiveChannelResId = 1000;
// The most panes a window makes (the largest layout is 10 x 10).
constexpr int32_t kMaxUnits = 100;

// Browser kinds (BrowserKind) of the create command.
enum BROWSER_KIND_E : int32_t { BROWSER_TITLE = 0, BROWSER_CHROME = 1, BROWSER_FIREFOX = 2, BROWSER_EDGE = 3 };

// Where one pane goes in a layout: hidden, or shown at the rectangle.
struct UnitPlace {
  bool bShown = false;
  ZQRECT stRect{};
};
// True for the layouts a window knows.
bool LayoutIsListed(int32_t lLayout);
// True when a window of W x H fits on the screens: no side negative or longer than the
// rectangle around every monitor (the X protocol's 32767 when no monitor is known).
bool PageRectFits(int32_t lWidth, int32_t lHeight);
// The number of panes a layout shows.
int32_t LayoutCapacity(int32_t lLayout);
// The place of each of the panes in a client area of W x H.
std::vector<UnitPlace> LayoutUnits(int32_t lLayout, int32_t lUnits, int32_t lSelected, bool bMaximized, int32_t lWidth,
                                   int32_t lHeight);
// The layout a window starts with for its pane count: the smallest square one that holds them.
int32_t FirstLayout(int32_t lUnits);

// The largest file GetLocalFile hands to the page.
constexpr int64_t kMaxLocalFile = 16 * 1024 * 1024;

// The player's play time taken as NTP seconds and made Unix seconds when it lies more than ten
// years after the stream's start time. A time below the NTP offset is not an NTP time of any
// date after 1970 and is kept as it is, so the correction never wraps.
uint32_t CorrectPlayTime(uint32_t ulPlayTime, int64_t llStartTime);

class CPlayerDlg : public std::enable_shared_from_this<CPlayerDlg> {
 public:
  CPlayerDlg();
  virtual ~CPlayerDlg();
  CPlayerDlg(const CPlayerDlg&) = delete;
  CPlayerDlg& operator=(const CPlayerDlg&) = delete;

  // Remembers the recorder's address and the local address that faces it: 0, 1 or 2.
  int32_t PellanInit(const std::string& strServerIP);
  // The local address used toward a server ("127.0.0.1" when empty): 0, 1 when no socket could
  // be made or no route leads to the server, 2 for a bad address.
  static int32_t GetLocalIP(const std::string& strServerIP, std::string& strLocalIP);

  // Sends a page event of this window (record layouts per event type in page_event.h): 0, or
  // 1 when the window has no page (any more).
  int32_t PostMsgToWeb(const void* pRecord, int32_t lMsgType);

  // The page that the window's events go to (null: none). The page outlives the window's use
  // of it: the window is torn down, which clears it, before its page goes.
  void SetParentCtrl(CPageSink* pCtrl);
  // The page's create steps: Quenta_Init ran, Quenta_CreateDlg made the window.
  void SetInit(bool bInit) { m_bInit = bInit; }
  bool Inited() const { return m_bInit.load(); }
  void SetCreated(bool bCreated) { m_bCreated = bCreated; }
  bool Created() const { return m_bCreated.load(); }
  void SetUuid(const std::string& strUuid) { m_strUuid = strUuid; }
  const std::string& Uuid() const { return m_strUuid; }
  const std::string& ServerIp() const { return m_strServerIp; }
  const std::string& LocalIp() const { return m_strLocalIp; }

  // ---- the window and the browser's window

  void SetBrowser(int32_t lVersion, int32_t lKind);
  int32_t BrowserKind() const { return m_lBrowserKind; }
  // Looks for the browser's window (its title holds a uuid of this connection's windows).
  ZQHWND FindWebWnd();
  // Follows the browser's window: 0, or 2 when it is not found.
  int32_t BindWebWnd();
  ZQHWND WebWnd() const { return m_pWebWnd.load(); }
  ZQHWND Wnd() const { return m_hWnd.load(); }
  // The page's rectangle {x, y, width, height} in the browser window's coordinates.
  void SetReqRect(int32_t lX, int32_t lY, int32_t lWidth, int32_t lHeight);
  ZQRECT ReqRect() const;

  // The window work of the UI thread (WM_PLAYER_WND_CTRL codes 0 and 2).
  void CreateWndOnUi();
  void DestroyWndOnUi();

  // Makes the panes: 0, 1 (no memory), 2 (a pane count out of range), 505 (no window), 506 (a
  // pane's window was not made).
  int32_t CreatePlayUnits(int32_t lType, ZQCOLORREF clrFocus, ZQCOLORREF clrUnfocus, ZQCOLORREF clrBk);
  // The layout command: 0, or 2 for a layout the window does not know.
  int32_t SetLayout(int32_t lWndNum);
  void LayoutPlayUnits();
  // Stores the rectangle; the first call starts the resize thread (8 when it cannot start). 2,
  // with nothing changed, for a size that does not fit on the screens (PageRectFits).
  int32_t ResizeWnd(int32_t lX, int32_t lY, int32_t lWidth, int32_t lHeight);
  void RefreshLayout();
  int32_t ShowWnd(int32_t lShow);
  // The show command (Quenta_ShowWnd).
  int32_t ShowCommand(int32_t lShow);
  // The window's shape: the rectangle {x, y, w, h} less the holes.
  int32_t SetWndRgn(int32_t lX, int32_t lY, int32_t lWidth, int32_t lHeight);
  // The window-rectangle command (Quenta_SetWndRgn).
  int32_t WndRgnCommand(int32_t lX, int32_t lY, int32_t lWidth, int32_t lHeight);
  // Adds (clip 1) or removes a hole: 0, or 1 when the shape cannot be set.
  int32_t ClippingPartWnd(int32_t lClip, int32_t lLeft, int32_t lTop, int32_t lWidth, int32_t lHeight);
  // Enters (state != 0) or leaves full screen: 0, or -1 without a browser window or monitor.
  int32_t FullScreen(int32_t lState);
  bool InFullScreen() const { return m_bFullScreen.load(); }
  // Makes the windows again when the browser took them with its own.
  void RecreateWnds();
  // Keyboard focus to the selected pane: 0, or 500 without that pane.
  int32_t FocusSelectedUnit();
  // Selects a pane, gives it the focus and repaints it and the one selected before: 0 or 2.
  int32_t SelectUnit(int32_t lResId);
  // The pane under the mouse cursor, or -1.
  int32_t GetUnitUnderCursor();
  void SetFocusColor(ZQCOLORREF clrFocus);
  // One pane alone (the selected one) or back to the layout before.
  void ToggleMaxUnit();
  bool Maximized() const { return m_bMaximized.load(); }
  // Keys of the window and its panes, before the pane's own handling.
  void PreTranslateKey(uint32_t ulVk);

  int32_t Selected() const { return m_lSelected.load(); }
  bool LaysOutOnePane() const { return m_lWndNum.load() == 1; }
  int32_t WndNum() const { return m_lWndNum.load(); }
  bool Shown() const { return m_bShown.load(); }

  // ---- panes and their resources

  // Panes the window has (0 until they are created).
  int32_t UnitNum() const { return m_lUnitNum.load(); }
  // The pane of a resource id, or null.
  std::shared_ptr<CStaticUnit> Unit(int32_t lResId) const;

  // Takes a player port for a resource id (a pane index or the live channel): 0, 2 (range),
  // 258 (in use), 259 (no local port) or the player's code. lLocalPort gets the local port
  // when getLocalPort is 1.
  int32_t AllocResource(int32_t lGetLocalPort, int32_t lResId, int32_t& lLocalPort);
  // Gives the resource id's port back: 0, or 2 (range or not allocated).
  int32_t FreeResource(int32_t lResId);
  // Gives back the port and the local ports of a resource id.
  void FreePlaySockPort(int32_t lResId);
  // An even local port whose UDP and TCP binds on the address succeed, kept for the player
  // port in the local-port map: 0, 1 (none, or the player port has one), 2 (bad range).
  static int32_t GetLocalSocketPort(int32_t lPlayerPort, const std::string& strLocalIp, uint16_t& usLocalPort);
  // The resource id's player port, and the resource id of a player port of this window.
  bool ChannelPort(int32_t lResId, int32_t& lPort) const { return m_mapChannelPort.Find(lResId, lPort); }
  bool ResIdOfPort(int32_t lPort, int32_t& lResId) const { return m_mapChannelPort.FindKey(lPort, lResId); }
  // Enters the resource id's port in the window's map and the window in the player registry
  // (a port that another window held there is taken over), or takes both entries out again.
  void MapPort(int32_t lResId, int32_t lPort);
  void UnmapPort(int32_t lResId, int32_t lPort);
  // The window that holds a player port (the run messages name only the port), or null.
  static std::shared_ptr<CPlayerDlg> FindByPort(int32_t lPort);
  // Free space in MiB of the file system that holds the path (its nearest existing folder):
  // 0, or 1 when the system cannot tell, which a full disk never gives.
  static uint32_t GetDiskFreeSpce(const std::string& strFilePath, uint32_t& ulDiskFreeSpace);

  // Starts play in a pane with the configured fluency: 0, 2 or the pane's code.
  uint32_t StartPlay(int32_t lResId);
  // Opens an RTSP stream in a pane and starts play: 0, 2 (range) or the first failure.
  uint32_t OpenRtspStream(int32_t lResId, const std::string& strUrl, int32_t lTransProtl, int64_t llStartTime,
                          int64_t llEndTime, int32_t lPlayType, int32_t lSpeed);

  // The player receives a pushed stream on a local port in a pane, then play starts: 0, 2 or
  // the pane's code.
  uint32_t OpenQvoStream(int32_t lResId, int32_t lLocalPort, const std::string& strRemoteIP, int32_t lRemotePort,
                         int32_t lTransProtl, int32_t lPlayType);
  // Closes the streams of panes 0 .. lMaxWnd - 1 that have a port, each on a thread of its own;
  // every result arrives as event 18. Always 0.
  uint32_t CloseAllStream(int32_t lMaxWnd);
  // 0, 2 (no such pane) or 524 (a stop thread works on it).
  uint32_t CheckStreamState(int32_t lResId);
  uint32_t PlaySpeed(int32_t lResId, int32_t lSpeed);
  uint32_t PlayBackCtrl(int32_t lResId, int32_t lCtrlState);
  // The pane's play time in Unix seconds: 0, 1 (no such pane) or the pane's code.
  uint32_t GetPlayTime(int32_t lResId, uint32_t& ulPlayTime);
  // The pane's sound (2 without the pane), logged.
  uint32_t OpenSound(int32_t lResId);
  uint32_t CloseSound(int32_t lResId);
  uint32_t SetVolume(int32_t lResId, int32_t lVolume);
  uint32_t GetVolume(int32_t lResId, uint32_t& ulVolume);
  uint32_t SetQuietStatus(int32_t lResId, int32_t lStatus);
  uint32_t GetQuietStatus(int32_t lResId, int32_t& lStatus);
  // The microphone through the pane's port: 2 when the id has no port.
  uint32_t SetMicVolume(int32_t lResId, int32_t lVolume);
  uint32_t GetMicVolume(int32_t lResId, uint32_t& ulVolume);
  uint32_t SetMicStatus(int32_t lResId, int32_t lQuiet);
  // Talk on the pane's port. The page's encode types 2 (G.711 mu-law) and 6 (AAC) become the
  // player's 0 and 2; rate classes 0, 1 and 6. 0, 2 or the player's code.
  uint32_t SetVoiceEncodeType(int32_t lResId, int32_t lAudioEncType, int32_t lSampleRate, int32_t lChannels);
  uint32_t OpenVoiceSvc(int32_t lResId, int32_t lTransPortl, int32_t lVoiceSvcType, int32_t lLocalSendPort,
                        int32_t lRemoteSendPort, const std::string& strRemoteSendIP);
  // Closes the service and frees the pane's port: the player's code.
  uint32_t CloseVoiceSvc(int32_t lResId);
  uint32_t GetPlayTimeEX(uint32_t ulNum, PLAYER_PLAY_TIME_S* pstPlayTime);
  uint32_t SetNatParam(int32_t lResId, int32_t lNatMode, const std::string& strNatSession);
  uint32_t SetPayloadType(int32_t lResId, int32_t lNum, const std::string& strText);
  // Records a pane's stream: 0, 1 (a pushed stream before the play-status reports exist: they
  // run its disk timer), 2, 671, 686 (path over 220 characters) or the pane's code.
  uint32_t StartRecord(int32_t lResId, const std::string& strFilePath, int32_t lMediaFileFormat);
  uint32_t StopRecord(int32_t lResId);
  // The free space under the record folder of pushed streams: 0; 671 (event 3 with 685, and
  // the disk timer ends) at 100 MiB or less or when the disk cannot be asked. Event 670 once
  // when it falls to 500 MiB, again after it rose above that. Runs on the timer's thread too.
  uint32_t CheckDiskSpace();
  // The folder of the last recording started, with its separator.
  std::string RecordDir() const;
  // Pane settings without a player call: 0 or 2.
  uint32_t AlarmMotionDetect(int32_t lResId, int32_t lEnable);
  uint32_t SetSensitVal(int32_t lResId, int32_t lSensitVal);
  uint32_t EnablePtzCtrl(int32_t lResId, int32_t lEnable);
  uint32_t EnableDraw3DPosition(int32_t lResId, int32_t lEnable);
  uint32_t SetPtzAndFixMode(int32_t lResId, int32_t lPtzMode, int32_t lFixMode);
  // 0, 2 (no such pane), 513 (the snapshot failed), 671 (100 MiB or less free), 686 (path over
  // 220 characters).
  uint32_t SnatchOnce(int32_t lResId, const std::string& strFilePath, int32_t lPicFormat);
  // The pane's picture as Base64 JPEG text in strStringOut, its length in ulLen: 0, 2, 3, 513.
  uint32_t SnatchBack(int32_t lResId, int32_t lPicFormat, std::string& strStringOut, uint32_t& ulLen);
  uint32_t EnablePrivacyProtection(int32_t lResId, int32_t lEnable);
  // The stream key's public half ("bits,e,N"), and the privacy pair's public half as the
  // Base64 of the nine-field text with the private fields left empty.
  uint32_t GetRsaKey(std::string& strRsaInfo);
  uint32_t GetRsaKeyEX(uint32_t ulBit, std::string& strRsaInfo);
  // Drawing objects of a pane: 0, 1 (drawing off or no manager), 2 (range, bad arguments) or
  // the pane's code.
  uint32_t EnableDraw(int32_t lResId, int32_t lDrawEnable, int32_t lMouseEnable, int32_t lCtrl, int32_t lMaxDrawNum,
                      int32_t lDrawStyle);
  uint32_t CtrlDrawObj(int32_t lResId, int32_t lType, int32_t lNum, const cJSON* pJson);
  uint32_t DelDrawObj(int32_t lResId, int32_t lType, int32_t lNum);
  uint32_t GetDrawObj(int32_t lResId, int32_t lType, int32_t lNum, cJSON* pJson);

  // ---- the recorder message channel and play-status reports

  // Opens the channel from the window's local address and port to the recorder's, and starts
  // the message thread: 0, 3 (a channel is open), 2 (no IPv4 address or port), 1 (no thread)
  // or the channel's code.
  int32_t OpenMsgMutual(const std::string& strUserName, uint32_t ulLoginId, int32_t lLocalPort, int32_t lRemotePort);
  // Stops the message thread and closes the channel.
  void CloseMsgMutual();
  // The login id of the open channel: false when there is none.
  bool SetMsgLoginId(uint32_t ulLoginId);
  // lStatus 1 starts the recorder's play-status reports of a task, other values stop them: 0,
  // 1 (no channel) or the channel's code.
  int32_t BeginGetVodStatus(uint32_t ulTaskNo, int32_t lStatus);
  // Reports the play times of the panes named by a JSON array of resource ids as event 105:
  // 0, 1, 2 (a bad array, count or id) or the report's code.
  int32_t BeginRtpGetVodStatus(const std::string& strResourceId, uint32_t ulResourceIdNum, uint32_t ulTaskNo);
  int32_t EndRtpGetVodStatus(uint32_t ulTaskNo);
  // One recorder message (a whole one, as cut by its header): 0 with the event and its text
  // (bReply for a keep-alive answer), 1 for a message that cannot be read, 2 for one that gives
  // no event.
  static int32_t TranslateMsg(const uint8_t* pMsg, size_t ulLen, int32_t& lEvent, std::string& strText,
                              bool& bReply);

  // ---- local files, folders and dialogs for the page (paths are UTF-8, '/' separated; '\\'
  // is taken as a separator too)

  // lFileExist 1 when the path exists, else 0: 0.
  static int32_t IsFileExist(const std::string& strFileName, int32_t& lFileExist);
  // Save chooser for a text (0), CSV (1) or either file, then the window's new file is opened
  // (a CSV file starts with the UTF-8 byte-order mark): 0, 509 (cannot open), 515 (a file is
  // open, or the chooser failed), 517 (cancelled). lFileTypeOut is the chosen name's filter.
  int32_t OpenNewFile(int32_t lFileTypeIn, const std::string& strDefName, int32_t& lFileTypeOut);
  // Writes the text to the new file: 0, 522 (no file), 674 (not all written).
  int32_t WriteFile(const std::string& strStringToFile);
  // Closes the new file: 0, or 523 when none is open.
  int32_t CloseNewFile();
  // Opens the folder (lSelect 1: the folder that holds the path) with the desktop's opener: 0,
  // or 1 when it cannot start.
  static int32_t OpenExplorer(const std::string& strFloderPath, int32_t lSelect);
  // Folder chooser; the path ends with '/': 0 (an empty path when cancelled), 1, 686 (longer
  // than 165 bytes).
  int32_t BrowseDir(std::string& strCurPath);
  // Open chooser with the page's pattern and all files: 0, 1 (pattern too long, chooser
  // failed), 517 (cancelled).
  int32_t BrowseFile(const std::string& strFileType, std::string& strCurPath);
  // A whole file for the page: Base64 for pictures, otherwise valid UTF-8 text; llLength is
  // the bytes read. 0, 2 (no extension), 3 (larger than kMaxLocalFile), 262 (cannot open).
  static int32_t GetLocalFile(const std::string& strFilePath, std::string& strStringOut, int64_t& llLength);
  // Writes the page's text to <path>.<type> (a folder path: <path>DefaultName.<type>): jpg and
  // tgz Base64-decoded, others as text after the byte-order mark. 0, 1, 2, or CreateDirW's code.
  static int32_t SaveLocalFile(const std::string& strStringToFile, const std::string& strFilePath,
                               const std::string& strFileType);
  // Saves a picture bundle's items as files, item 0 as the path, item n as <stem>_<n><ext>
  // (".ts" for transport-stream items), and posts event 120 with the XML and the saved paths
  // (none for a null window). 0; 1 (no bundle, a folder or file that cannot be made, an item
  // not written whole, which is removed); 2 (no extension in the path's last component).
  static int32_t PreservePic(CPlayerDlg* pDlg, const uint8_t* pucData, size_t ulLen, const std::string& strFilePath);
  // Event 115 or 120 of a saved bundle: its XML, picture count and the saved paths joined
  // with ';'.
  void PostBundleSaved(int32_t lType, int32_t lResId, const uint8_t* pucXml, uint32_t ulXmlLen, uint32_t ulNum,
                       const std::string& strPaths);

  // ---- file upload and download (HTTP, optionally Digest)

  // lThrType 0 transfers now and gives the result (0; 1 failure; 2 bad parameters; an upload
  // the recorder refused gives its status code); 1 starts a thread and gives 0 at once, the
  // outcome coming as event 12 (upload) or 11 (download); other values 2. A download path
  // longer than 220 bytes gives 686.
  int32_t SetUploadFile(int32_t lThrType, int32_t lMuliteType, int32_t lServerPort, const std::string& strIpAddr,
                        const std::string& strUsername, const std::string& strPassword, const std::string& strFileURL,
                        const std::string& strFilePath);
  int32_t SetDownloadFile(int32_t lThrType, int32_t lFileType, int32_t lServerPort, int32_t lMuliteType,
                          const std::string& strIpAddr, const std::string& strUsername, const std::string& strPassword,
                          const std::string& strFileURL, const std::string& strFilePath);
  static int32_t UploadFile(TransFileParam* pParam);
  static int32_t DownloadFile(TransFileParam* pParam);
  // Overlays of the pane's port: 0, 2 (no such pane or no port) or the player's code;
  // EnableIvaDraw gives 0 whatever the player says.
  uint32_t EnableIvaDraw(int32_t lResId, int32_t lStatus, int32_t lShowParam);
  uint32_t EnableIvaOsd(int32_t lResId, int32_t lEnable);
  // The POS text on or off, in the rectangle the configuration's "posposition" names.
  uint32_t SetPosEnable(int32_t lResId, int32_t lEnable);
  uint32_t SetTempeType(int32_t lResId, int32_t lTempeType);
  uint32_t SetThermalParma(int32_t lResId, int32_t lThermalDetect, int32_t lTempeDetect, int32_t lShowTempeInfo,
                           int32_t lTempeInfoPlace, int32_t lReserved1);

  // Closes every pane, frees the ports and destroys the windows. Runs on the connection's
  // thread; later calls do nothing.
  void Destroy();

 private:
  bool Is139Path() const;
  bool OnEvent(const plat::WsEvent& stEvent);
  void ResizeThread();
  // Moves the window to the requested rectangle and lays it out: the rectangle applied.
  ZQRECT ApplyReqRect();
  bool SetRegion(const ZQRECT& stRect);
  void SwitchToThisWindow();
  int32_t EnterFullScreen(int32_t lState);
  int32_t LeaveFullScreen();
  bool ResIdInRange(int32_t lResId) const;
  // The pane of an id in 0 .. m_lUnitNum - 1, or null.
  std::shared_ptr<CStaticUnit> PaneOf(int32_t lResId) const;
  // The port of a pane that has one, for the overlay operations; false (and a log line) else.
  bool OverlayPort(int32_t lResId, uint32_t& ulPort) const;
  // Logs an overlay operation's failure with the pane and the player's code.
  uint32_t OverlayResult(const char* pszOp, int32_t lResId, uint32_t ulCode) const;
  void StopStreamThread(int32_t lResId);
  void PostStreamClosed(int32_t lResId, int32_t lResult);
  // Waits for the pane's stop thread (not from the thread itself): the pane is then the
  // caller's alone again.
  void JoinStopThread(int32_t lResId);
  void JoinStopThreads();
  int32_t FreeResourceNow(int32_t lResId);

  // The page; guarded so that events and the search of the browser window stop once the
  // window is torn down.
  mutable std::mutex m_oParentLock;
  CPageSink* m_pParentCtrl = nullptr;
  std::atomic<bool> m_bInit{false};
  std::atomic<bool> m_bCreated{false};
  // Resource id (pane index, or 1000 for the live channel without local ports) to player port.
  CLockMap<int32_t, int32_t> m_mapChannelPort;
  std::string m_strUuid;
  std::string m_strServerIp;
  std::string m_strLocalIp;

  int32_t m_lBrowserVersion = 0;
  int32_t m_lBrowserKind = BROWSER_TITLE;
  std::atomic<ZQHWND> m_hWnd{ZQ_HWND_NULL};
  std::atomic<ZQHWND> m_pWebWnd{ZQ_HWND_NULL};
  std::atomic<ZQHWND> m_hFoundWnd{ZQ_HWND_NULL};
  std::atomic<ZQCOLORREF> m_clrBk{0};
  std::atomic<bool> m_bShown{false};
  std::atomic<bool> m_bFullScreen{false};
  std::atomic<bool> m_bBindFailLogged{false};
  std::atomic<bool> m_bDestroyed{false};

  mutable std::mutex m_oRectLock;  // guards m_rcReq only
  ZQRECT m_rcReq{};                // {x, y, width, height}

  // Region and full-screen state (connection thread and the Escape key on the UI thread).
  std::recursive_mutex m_oWndLock;
  ZQRECT m_rcWnd{};        // {x, y, w, h} as given to SetWndRgn, everywhere
  plat::WsRegion m_rgnClip;
  ZQRECT m_wpNormal{};     // the window rectangle before full screen

  // The panes and their layout (connection thread, resize thread, callbacks).
  mutable std::mutex m_oUnitLock;
  std::vector<std::shared_ptr<CStaticUnit>> m_oPlaysUnitVec;
  std::atomic<int32_t> m_lUnitNum{0};
  std::atomic<int32_t> m_lWndNum{0};
  std::atomic<int32_t> m_lPrevWndNum{0};
  std::atomic<bool> m_bMaximized{false};
  std::atomic<int32_t> m_lSelected{0};

  // The live channel (resource id 1000 with local ports): its player port, -1 for none (port 0
  // is a port like any other).
  int32_t m_lLiveChannelPort = -1;
  bool m_bLiveChannel = false;
  std::atomic<int64_t> m_ulStartTime{0};
  mutable std::mutex m_oRecordDirLock;
  std::string m_strRecordDir;
  // Pushed streams recording, and the disk timer that watches their folder (connection and
  // timer threads).
  uint32_t StartDiskTimer();
  // One pushed recording fewer; the last one ends the timer.
  void ReleaseDiskTimer();
  void StopDiskTimer();
  void PostDiskEvent(uint32_t ulCode);
  std::mutex m_oDiskLock;
  int32_t m_lRecordCount = 0;
  bool m_bDiskTimerOn = false;
  bool m_bDiskWarnArmed = true;
  uint32_t m_ulDiskTimer = 0;

  // The stop threads of the close-all command, by pane index.
  std::mutex m_oStopLock;
  std::vector<plat::ThreadHandle*> m_vecStopThreads;

  std::atomic<bool> m_bResizeRun{false};
  plat::ThreadHandle* m_hResizeThread = nullptr;

  // The recorder message channel and its thread, the play-status reports (connection thread;
  // the message thread uses the channel until it is joined).
  void MsgThreadFun();
  std::unique_ptr<CMsgMutualTcp> m_pMsgMutual;
  std::unique_ptr<CProcessReport> m_pReport;
  std::atomic<bool> m_bMsgThreadRun{false};
  bool m_bKeepLiveLost = false;
  plat::ThreadHandle* m_hMsgThread = nullptr;

  // Transfer threads, each with the flag it sets when it ends; teardown waits for them.
  static void UploadFileThreadProc(TransFileParam* pParam);
  static void DownloadFileThreadProc(TransFileParam* pParam);
  bool StartTransThread(TransFileParam* pParam, void (*pfnProc)(TransFileParam*));
  void JoinTransThreads();
  std::mutex m_oTransLock;
  std::vector<std::pair<plat::ThreadHandle*, std::shared_ptr<std::atomic<bool>>>> m_vecTransThreads;

  // The page's new file (OpenNewFile to CloseNewFile, or the window's end).
  std::mutex m_oFileLock;
  FILE* m_pNewFile = nullptr;
};
