// The page's command table: each command's name, its window and pane checks, the keys it
// reads with their JSON types, and its operation. Operations of the player windows, panes,
// files and transfers that this build does not have yet answer code 1 and log what is missing.
#include <alsa/asoundlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/common_resources.h"
#include "base/log.h"
#include "base/net_util.h"
#include "bridge/plugin_ctrl.h"
#include "platform/thread.h"
#include "windows/player_dlg.h"
#include "windows/static_unit.h"
#include "windows/wnd_ctrl.h"

namespace {

// Bits of CommandEntry::ulFlags, tested by DispatchPageCommand before the command runs. CMD_W
// refuses a request that has no player window. CMD_P also requires lResId to be an index below the
// window's UnitNum. The CMD_P test reads lResId and uses the window without a test of its own, so
// an entry with CMD_P must also carry CMD_W and list lResId.
enum : uint32_t { CMD_W = 1, CMD_P = 2 };
// The values are indexes into the letters "nsoa" in PageCommandArgs: ARG_NUM is 0 and gives 'n',
// ARG_ARR is 3 and gives 'a'. A new type, or a change of order, needs the same change in that
// string and a case in Fits.
enum ArgType : uint8_t { ARG_NUM, ARG_STR, ARG_OBJ, ARG_ARR };

// A key of the request with its JSON type and, for numbers, the whole values it may take.
struct ArgSpec {
  const char* pszName;
  ArgType eType;
  // The bounds matter for ARG_NUM alone. Specs of the other types leave both at zero, and Fits
  // does not look at them there.
  int64_t llMin = 0;
  int64_t llMax = 0;
};

// A read-only view of the request's data object, which it does not own. The getters repeat none of
// the checks made by Fits, so a command may ask only for keys that its table entry lists, and with
// the type listed there.
struct Args {
  const cJSON* pData;
  // A number the table has bounded: an unsigned argument above 2^31 comes as its 32 bits.
  int32_t Num(const char* k) const {
    // The range read here covers both signed and unsigned arguments, so one getter serves N and U
    // alike. The casts then keep the low 32 bits: -5 stays -5, while 3000000000 comes out as
    // -1294967296, and a caller that casts this to uint32_t has 3000000000 again.
    int64_t v = 0;
    PageInteger(cJSON_GetObjectItemCaseSensitive(pData, k), INT32_MIN, UINT32_MAX, v);
    return int32_t(uint32_t(uint64_t(v)));
  }
  // The key must be an S of the command's entry, since the item is dereferenced without a test.
  // The text belongs to the request's JSON tree, so whoever needs it after the command has to copy
  // it.
  const char* Str(const char* k) const { return cJSON_GetObjectItemCaseSensitive(pData, k)->valuestring; }
  // Used for arrays and objects. The result points into the request's tree and must be neither
  // freed nor kept beyond the command.
  const cJSON* Item(const char* k) const { return cJSON_GetObjectItemCaseSensitive(pData, k); }
};

using CommandFn = uint32_t (*)(PageCommandContext& ctx, const Args& a);

// One row of the command table. The keys of vecArgs are all mandatory: one that is missing or of
// the wrong type refuses the request before pfnRun is called. bReplyData tells the dispatcher's
// caller whether the command fills ctx.pReplyData, so an operation that adds to the reply needs
// true here.
struct CommandEntry {
  const char* pszName;
  uint32_t ulFlags;
  std::vector<ArgSpec> vecArgs;
  CommandFn pfnRun;
  bool bReplyData;
};

// Numbers by what they are: any 32-bit integer, an unsigned 32-bit one (colours, times, sizes
// in bits), a pane (or the live channel), a position or side of a rectangle in pixels (the X
// protocol's 16 bits), a UDP or TCP port, a layout's pane count.
ArgSpec N(const char* k) { return {k, ARG_NUM, INT32_MIN, INT32_MAX}; }
// The upper half of this range does not fit the int32_t that Args::Num returns, so readers of such
// a key cast the result back to an unsigned type.
ArgSpec U(const char* k) { return {k, ARG_NUM, 0, UINT32_MAX}; }
// The upper bound is the id of the live channel, which names no pane. A value that passes here can
// therefore still lie beyond the window's panes; commands that work on a pane directly add CMD_P
// for the narrower check.
ArgSpec Res(const char* k) { return {k, ARG_NUM, 0, kLiveChannelResId}; }
ArgSpec Pos(const char* k) { return {k, ARG_NUM, INT16_MIN, INT16_MAX}; }
ArgSpec Side(const char* k) { return {k, ARG_NUM, 0, INT16_MAX}; }
ArgSpec Port(const char* k) { return {k, ARG_NUM, 0, 65535}; }
ArgSpec Panes(const char* k) { return {k, ARG_NUM, 0, kMaxUnits}; }
ArgSpec S(const char* k) { return {k, ARG_STR}; }
ArgSpec O(const char* k) { return {k, ARG_OBJ}; }
ArgSpec A(const char* k) { return {k, ARG_ARR}; }

// A getter's reply: the number it read, under key, and its code.
uint32_t NumberReply(PageCommandContext& ctx, const char* key, double value, uint32_t rc = 0) {
  // The number is added whatever rc says, so the page finds the key in a failed reply too, with
  // the value the caller started from or the call left. cJSON keeps numbers as doubles, which hold
  // 32-bit integers exactly.
  cJSON_AddNumberToObject(ctx.pReplyData, key, value);
  return rc;
}

// ---- operations owned by the dispatcher and the common resources

uint32_t CmdInit(PageCommandContext& ctx, const Args& a) {
  WRITE_LOG("Call Func Quenta_Init.\n");
  {
    // The lock covers the count and is released again before the window object is built and
    // initialised, so other users of the list do not wait for that work. It is taken a second time
    // below to register the window.
    std::lock_guard<std::recursive_mutex> lk(ctx.pCtrl->ListLock());
    if (ctx.pCtrl->DlgCount() >= CPluginCtrl::kMaxPlayerDlg) {
      WRITE_LOG("Call Func Quenta_Init Failed, PlayerDlg Num Reach Limit: [%zu].\n", CPluginCtrl::kMaxPlayerDlg);
      return 1;
    }
  }
  auto dlg = std::make_shared<CPlayerDlg>();
  // A failure here does not end the command. The window is still registered, and the page receives
  // its uuid together with this code.
  int32_t rc = dlg->PellanInit(a.Str("strServerIP"));
  dlg->SetParentCtrl(ctx.pCtrl);
  std::string uuid;
  {
    // Drawing the uuid, testing it and adding the window happen under one hold of the lock.
    // Otherwise two pages starting together could both find the same uuid unused and register
    // under it.
    std::lock_guard<std::recursive_mutex> lk(ctx.pCtrl->ListLock());
    // Room for sixteen characters and the terminator.
    char sz[17];
    do {
      CommonResources::MakeUuid(sz);
    } while (ctx.pCtrl->FindDlg(sz));  // a uuid already in use is drawn again
    uuid = sz;
    // The uuid and the init flag are set before AddDlg, so a thread that finds the window in the
    // list sees it with both in place.
    dlg->SetUuid(uuid);
    dlg->SetInit(true);
    ctx.pCtrl->AddDlg(uuid, dlg);
  }
  cJSON_AddStringToObject(ctx.pReplyData, "uuid", uuid.c_str());
  WRITE_LOG("Call Quenta_Init Success, UUID: %s.\n", uuid.c_str());
  return uint32_t(rc);
}

uint32_t CmdDestroyDlg(PageCommandContext& ctx, const Args&) {
  // This reference keeps the window object alive once the list has let go of it, so that it can
  // still be destroyed after the lock is released.
  std::shared_ptr<CPlayerDlg> dlg;
  {
    std::lock_guard<std::recursive_mutex> lk(ctx.pCtrl->ListLock());
    dlg = ctx.pCtrl->RemoveDlg(ctx.pDlg->Uuid());
  }
  // Null when the list no longer held the window. There is nothing left to do then, and the
  // command still answers 0.
  if (dlg) {
    dlg->SetInit(false);
    dlg->SetCreated(false);
    dlg->Destroy();  // outside the lock, as at the end of a connection
  }
  return 0;
}

// Has neither flags nor arguments, so it answers 0 even before Quenta_Init has made a window.
uint32_t CmdNoop(PageCommandContext&, const Args&) { return 0; }

uint32_t CmdGetMicDevNum(PageCommandContext& ctx, const Args&) {
  // Counts the ALSA PCM devices that can capture, over all sound cards. Both walks use the
  // library's convention: start from -1, ask for the next index, and stop when it comes back
  // negative. A machine without a sound card ends the outer loop at once and replies 0.
  int32_t devices = 0;
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    char name[32];
    std::snprintf(name, sizeof name, "hw:%d", card);
    snd_ctl_t* ctl = nullptr;
    // A card whose control device cannot be opened is passed over and adds nothing to the count.
    // No handle exists in that case, so the close at the end of the loop body is rightly not
    // reached.
    if (snd_ctl_open(&ctl, name, 0) != 0) continue;
    int dev = -1;
    while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
      // The macro takes a zeroed block from the stack, so there is nothing to free, and the
      // subdevice that is not set below stays 0. The block lasts until the function returns.
      snd_pcm_info_t* info;
      snd_pcm_info_alloca(&info);
      snd_pcm_info_set_device(info, unsigned(dev));
      snd_pcm_info_set_stream(info, SND_PCM_STREAM_CAPTURE);
      // The query fails for a device without a capture stream, which is how playback devices are
      // left out. A card with a microphone device and a playback-only HDMI device adds 1, not 2.
      if (snd_ctl_pcm_info(ctl, info) == 0) devices++;
    }
    snd_ctl_close(ctl);
  }
  return NumberReply(ctx, "lDevsNum", devices);
}

uint32_t CmdConfigToJson(PageCommandContext& ctx, const Args&) {
  // The configuration writes its keys straight into the reply object, so no NumberReply or string
  // step follows.
  COMRESOURCE_MANAGER()->ConfigToJson(ctx.pReplyData);
  return 0;
}

uint32_t CmdJsonToConfig(PageCommandContext& ctx, const Args&) {
  // The whole data object is handed over. The table lists no keys for this command, so the
  // dispatcher has checked neither names nor types, and that is left to JsonToConfig.
  COMRESOURCE_MANAGER()->JsonToConfig(ctx.pData);
  return 0;
}

uint32_t CmdGetVersion(PageCommandContext& ctx, const Args&) {
  // cJSON copies the text, so the temporary string may end with this statement. The other replies
  // built from a c_str() rely on the same copy.
  cJSON_AddStringToObject(ctx.pReplyData, "strVersion", COMRESOURCE_MANAGER()->GetVersion().c_str());
  return 0;
}

uint32_t CmdGetLogPath(PageCommandContext& ctx, const Args&) {
  cJSON_AddStringToObject(ctx.pReplyData, "strInfo", GetLogFolder().c_str());
  return 0;
}

uint32_t CmdWriteWebLog(PageCommandContext&, const Args& a) {
  WriteWebLog(a.Str("strLog"), 0, "\n");
  return 0;
}

uint32_t CmdSwitchDomainToIP(PageCommandContext& ctx, const Args& a) {
  cJSON_AddStringToObject(ctx.pReplyData, "strIP", SwitchDomainToIP(a.Str("strDomainName")).c_str());
  return 0;
}

uint32_t CmdGetDiskFreeSpce(PageCommandContext& ctx, const Args& a) {
  // Starts at 0 so that the reply holds a defined number even if the call fails without setting
  // it.
  uint32_t ulFree = 0;
  uint32_t rc = CPlayerDlg::GetDiskFreeSpce(a.Str("strFilePath"), ulFree);
  return NumberReply(ctx, "lDiskFreeSpace", ulFree, rc);
}

uint32_t CmdGetFilePathList(PageCommandContext& ctx, const Args& a) {
  std::vector<std::string> suffixes;
  const cJSON* item = nullptr;
  // The dispatcher has checked that "suffixes" is an array but not what is in it. Elements that
  // are not strings are skipped; an empty array gives an empty list of suffixes.
  cJSON_ArrayForEach(item, a.Item("suffixes")) {
    if (cJSON_IsString(item)) suffixes.push_back(item->valuestring);
  }
  cJSON* list = cJSON_CreateArray();
  // The request's "num" goes in through this variable, and the reply's "num" is read from it after
  // the call.
  int32_t count = a.Num("num");
  int rc = CommonResources::GetFilePathList(a.Str("path"), suffixes, list, count);
  NumberReply(ctx, "num", count);
  // The reply takes ownership of the list here. It is attached on failure as well, so the page
  // finds "filelist" in that reply too and the array is freed with the reply.
  cJSON_AddItemToObject(ctx.pReplyData, "filelist", list);
  return uint32_t(rc);
}


// ---- player windows

// The browser kind of "strClassSpace"; any other text keeps the current kind.
int32_t BrowserKindOf(const std::string& strClass, int32_t lCurrent) {
  // The comparisons are exact and case-sensitive: "Chrome" matches none of them and keeps
  // lCurrent.
  if (strClass == "chrome") return BROWSER_CHROME;
  if (strClass == "msie") return BROWSER_TITLE;
  if (strClass == "firefox" || strClass == "mozilla") return BROWSER_FIREFOX;
  if (strClass == "edg") return BROWSER_EDGE;
  return lCurrent;
}

uint32_t CmdCreateDlg(PageCommandContext& ctx, const Args& a) {
  CPlayerDlg* dlg = ctx.pDlg;
  // A window that is already created answers 0 and nothing about it changes, neither its rectangle
  // nor its pane count or colours. Repeating the command is therefore harmless but is no way to
  // resize; Quenta_ResizeWnd does that.
  if (dlg->Created()) return 0;
  // The table admits sides up to 32767, the limit of the X protocol. This narrower test against
  // the screens comes before anything is changed, so a refused window stays in the list and the
  // page can try again with the same uuid.
  if (!PageRectFits(a.Num("lWidth"), a.Num("lHeight"))) {
    WRITE_LOG("Call Func Quenta_CreateDlg Failed, Size Larger Than The Screens.\n");
    return 2;
  }
  // strtol stops at the first character that is not a digit, so "120.0.1" gives 120, and a text
  // without leading digits gives 0.
  dlg->SetBrowser(int32_t(std::strtol(a.Str("strVersion"), nullptr, 10)),
                  BrowserKindOf(a.Str("strClassSpace"), dlg->BrowserKind()));
  dlg->SetParentCtrl(ctx.pCtrl);
  // Set inside the loop condition below, so the first successful BindWebWnd ends the loop without
  // a sleep. Failing tries are 100 ms apart and end after 20, about two seconds in all. When a
  // display is missing the loop is not entered, because waiting could not find a window, and found
  // stays false.
  bool found = false;
  std::string missing = DisplayMissingReason();
  if (!missing.empty())
    WRITE_LOG("No X Display, %s: Player Windows Need An X11 Session (Xwayland Under Wayland).\n", missing.c_str());
  else
    for (int i = 0; i < 20 && !(found = dlg->BindWebWnd() == 0); ++i) plat::SleepMs(100);
  if (!found) {
    WRITE_LOG("Call Func Quenta_CreateDlg Failed, Can't Find Wnd:[%s].\n", dlg->Uuid().c_str());
    // Not finding the browser's window costs the page its registration: the entry leaves the list,
    // and the page has to call Quenta_Init again for a new uuid. As in CmdDestroyDlg, the
    // reference taken here keeps the object alive so that Destroy can run outside the list lock.
    std::shared_ptr<CPlayerDlg> gone;
    {
      std::lock_guard<std::recursive_mutex> lk(ctx.pCtrl->ListLock());
      gone = ctx.pCtrl->RemoveDlg(dlg->Uuid());
    }
    if (gone) gone->Destroy();
    return 2;
  }
  // The order matters: the wanted rectangle is stored before the window's creation is asked for,
  // and the panes come after the window they belong to. The creation goes through SendWndCtrl
  // because window work belongs to the UI thread, while this command may run on another.
  dlg->SetReqRect(a.Num("lLeft"), a.Num("lTop"), a.Num("lWidth"), a.Num("lHeight"));
  SendWndCtrl(WND_CTRL_CREATE_DLG, dlg);
  int32_t rc = dlg->CreatePlayUnits(a.Num("lMaxPlays"), ZQCOLORREF(a.Num("lFocusColor")),
                                    ZQCOLORREF(a.Num("lUnfocusColor")), ZQCOLORREF(a.Num("lBackground")));
  // Marks the window as created whatever code CreatePlayUnits gave. From here on the test at the
  // top of this function answers repeated calls.
  dlg->SetCreated(true);
  return uint32_t(rc);
}

uint32_t CmdShowWnd(PageCommandContext& ctx, const Args& a) { return uint32_t(ctx.pDlg->ShowCommand(a.Num("lShow"))); }

uint32_t CmdResizeWnd(PageCommandContext& ctx, const Args& a) {
  return uint32_t(ctx.pDlg->ResizeWnd(a.Num("lLeft"), a.Num("lTop"), a.Num("lWidth"), a.Num("lHeight")));
}

uint32_t CmdSetWndRgn(PageCommandContext& ctx, const Args& a) {
  return uint32_t(ctx.pDlg->WndRgnCommand(a.Num("lLeft"), a.Num("lTop"), a.Num("lWidth"), a.Num("lHeight")));
}

uint32_t CmdClippingPartWnd(PageCommandContext& ctx, const Args& a) {
  return uint32_t(ctx.pDlg->ClippingPartWnd(a.Num("lClip"), a.Num("lLeft"), a.Num("lTop"), a.Num("lWidth"),
                                            a.Num("lHeight")));
}

uint32_t CmdLayoutPlayUnits(PageCommandContext& ctx, const Args& a) {
  return uint32_t(ctx.pDlg->SetLayout(a.Num("lWndNum")));
}

uint32_t CmdBindWebWnd(PageCommandContext& ctx, const Args&) { return uint32_t(ctx.pDlg->BindWebWnd()); }

uint32_t CmdFullScreen(PageCommandContext& ctx, const Args& a) { return uint32_t(ctx.pDlg->FullScreen(a.Num("lState"))); }

uint32_t CmdFocusSelectedUnit(PageCommandContext& ctx, const Args&) { return uint32_t(ctx.pDlg->FocusSelectedUnit()); }

// ---- resources and streams

uint32_t CmdAllocResource(PageCommandContext& ctx, const Args& a) {
  // The value 1 exactly asks for the local port in the reply; with any other value "lLocalPort" is
  // left out. When it is asked for and the allocation fails without setting a port, the page reads
  // 0.
  int32_t getLocal = a.Num("lGetLocalPort");
  int32_t local = 0;
  int32_t rc = ctx.pDlg->AllocResource(getLocal, a.Num("lResId"), local);
  if (getLocal == 1) NumberReply(ctx, "lLocalPort", local);
  return uint32_t(rc);
}

uint32_t CmdFreeResource(PageCommandContext& ctx, const Args& a) { return uint32_t(ctx.pDlg->FreeResource(a.Num("lResId"))); }

uint32_t CmdOpenRtspStream(PageCommandContext& ctx, const Args& a) {
  std::string url;
  CommonResources::Base64decode(a.Str("strUrl"), url);
  url.resize(strnlen(url.c_str(), url.size()));
  // Times are the page's unsigned seconds.
  return ctx.pDlg->OpenRtspStream(a.Num("lResId"), url, a.Num("lTransProtl"), int64_t(uint32_t(a.Num("lStartTime"))),
                                  int64_t(uint32_t(a.Num("lEndTime"))), a.Num("lPlayType"), a.Num("lSpeed"));
}

// The pane commands (the dispatcher checked that lResId names a pane).
uint32_t CmdSetRendScale(PageCommandContext& ctx, const Args& a) {
  // The returned pointer holds the pane for the length of the call. It is tested even though the
  // dispatcher has checked the index, and a null pane gives 2, the same code as the dispatcher's
  // refusal.
  auto unit = ctx.pDlg->Unit(a.Num("lResId"));
  return unit ? unit->SetRendScale(a.Num("lScale")) : 2;
}

uint32_t CmdGetRendScale(PageCommandContext& ctx, const Args& a) {
  auto unit = ctx.pDlg->Unit(a.Num("lResId"));
  // Stays 0 in the reply when there is no pane or the read fails, so the page has to look at the
  // code before it trusts "lScale".
  uint32_t scale = 0;
  uint32_t rc = unit ? unit->GetRendScale(scale) : 2;
  return NumberReply(ctx, "lScale", scale, rc);
}

uint32_t CmdSetPictureFluency(PageCommandContext& ctx, const Args& a) {
  auto unit = ctx.pDlg->Unit(a.Num("lResId"));
  return unit ? unit->SetPictureFluency(a.Num("lFluencyMode")) : 2;
}

uint32_t CmdGetVideoInfo(PageCommandContext& ctx, const Args& a) {
  auto unit = ctx.pDlg->Unit(a.Num("lResId"));
  // A null pane answers 1 here, where the neighbouring pane commands answer 2. The pane writes its
  // figures directly into the reply object.
  return unit ? unit->GetVideoInfo(ctx.pReplyData, a.Num("lRstLoss")) : 1;
}

uint32_t CmdCloseStream(PageCommandContext& ctx, const Args& a) {
  int32_t res = a.Num("lResId");
  auto unit = ctx.pDlg->Unit(res);
  uint32_t rc = unit ? unit->CloseStream() : 2;
  WRITE_LOG("m_oPlaysUnitVec CloseStream(%d) = %u.\n", res, rc);
  return rc;
}

uint32_t CmdOpenQvoStream(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->OpenQvoStream(a.Num("lResId"), a.Num("lLocalPort"), a.Str("strRemoteIP"), a.Num("lRemotePort"),
                                 a.Num("lTransProtl"), a.Num("lPlayType"));
}

uint32_t CmdCloseAllStream(PageCommandContext& ctx, const Args& a) { return ctx.pDlg->CloseAllStream(a.Num("lMaxWnd")); }

uint32_t CmdPlayBackCtrl(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->PlayBackCtrl(a.Num("lResId"), a.Num("lCtrlState"));
}

uint32_t CmdPlaySpeed(PageCommandContext& ctx, const Args& a) { return ctx.pDlg->PlaySpeed(a.Num("lResId"), a.Num("lSpeed")); }

uint32_t CmdStartRecord(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->StartRecord(a.Num("lResId"), a.Str("strFilePath"), a.Num("lMediaFileFormat"));
}

uint32_t CmdStopRecord(PageCommandContext& ctx, const Args& a) { return ctx.pDlg->StopRecord(a.Num("lResId")); }

uint32_t CmdGetPlayTime(PageCommandContext& ctx, const Args& a) {
  uint32_t time = 0;
  uint32_t rc = ctx.pDlg->GetPlayTime(a.Num("lResId"), time);
  // A failed read shows as -1, a value no real time can take, since time is unsigned. The choice
  // is made in double because uint32_t could not hold -1, while double holds both that and
  // 4294967295 exactly.
  return NumberReply(ctx, "lPlayTime", rc == 0 ? double(time) : -1.0, rc);
}

uint32_t CmdSetPayloadType(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetPayloadType(a.Num("lResId"), a.Num("lNum"), a.Str("pcBuffer"));
}

uint32_t CmdSetNatParam(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetNatParam(a.Num("lResId"), a.Num("lNatMode"), a.Str("strNatSession"));
}

uint32_t CmdEnableDigitalZoom(PageCommandContext& ctx, const Args& a) {
  auto unit = ctx.pDlg->Unit(a.Num("lResId"));
  return unit ? unit->EnableDigitalZoom(a.Num("lEnable")) : 2;
}

uint32_t CmdEnablePtzCtrl(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->EnablePtzCtrl(a.Num("lResId"), a.Num("lEnable"));
}

uint32_t CmdSetPtzAndFixMode(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetPtzAndFixMode(a.Num("lResId"), a.Num("lPtzMode"), a.Num("lFixMode"));
}

uint32_t CmdEnableIvaDraw(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->EnableIvaDraw(a.Num("lResId"), a.Num("lStatus"), a.Num("lShowParam"));
}

uint32_t CmdEnableIvaOsd(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->EnableIvaOsd(a.Num("lResId"), a.Num("lEnable"));
}

uint32_t CmdSetPosEnable(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetPosEnable(a.Num("lResId"), a.Num("lEnable"));
}

uint32_t CmdSetTempeType(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetTempeType(a.Num("lResId"), a.Num("lTempeType"));
}

uint32_t CmdSetThermalParma(PageCommandContext& ctx, const Args& a) {
  if (a.Num("lResId") < 0) return 2;
  return ctx.pDlg->SetThermalParma(a.Num("lResId"), a.Num("lThermalDetect"), a.Num("lTempeDetect"),
                                   a.Num("lShowTempeInfo"), a.Num("lTempeInfoPlace"), a.Num("lReserved1"));
}

uint32_t CmdSnatchOnce(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SnatchOnce(a.Num("lResId"), a.Str("strFilePath"), a.Num("lPicFormat"));
}

uint32_t CmdSnatchBack(PageCommandContext& ctx, const Args& a) {
  std::string text;
  uint32_t len = 0;
  uint32_t rc = ctx.pDlg->SnatchBack(a.Num("lResId"), a.Num("lPicFormat"), text, len);
  // The text and its length travel in one string, separated by '@': the text "AAAA" with length 3
  // is sent as "AAAA@3". On failure the key is left out altogether, unlike in CmdGetLocalFile.
  if (rc == 0) cJSON_AddStringToObject(ctx.pReplyData, "strStringOut", (text + "@" + std::to_string(len)).c_str());
  return rc;
}

uint32_t CmdEnableDraw3DPosition(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->EnableDraw3DPosition(a.Num("lResId"), a.Num("lEnable"));
}

uint32_t CmdEnableDraw(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->EnableDraw(a.Num("lResId"), a.Num("lDrawEnable"), a.Num("lMouseEnable"), a.Num("lCtrl"),
                              a.Num("lMaxDrawNum"), a.Num("lDrawStyle"));
}

uint32_t CmdCtrlDrawObj(PageCommandContext& ctx, const Args& a) {
  // The object is passed as it stands in the request. The dispatcher has checked that it is a JSON
  // object, but not its members, so CtrlDrawObj has to deal with missing or mistyped ones.
  return ctx.pDlg->CtrlDrawObj(a.Num("lResId"), a.Num("lType"), a.Num("lNum"), a.Item("cJsonParam"));
}

uint32_t CmdDelDrawObj(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->DelDrawObj(a.Num("lResId"), a.Num("lType"), a.Num("lNum"));
}

uint32_t CmdGetDrawObj(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->GetDrawObj(a.Num("lResId"), a.Num("lType"), a.Num("lNum"), ctx.pReplyData);
}

uint32_t CmdAlarmMotionDetect(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->AlarmMotionDetect(a.Num("lResId"), a.Num("lEnable"));
}

uint32_t CmdSetSensitVal(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetSensitVal(a.Num("lResId"), a.Num("lSensitVal"));
}

// ---- sound and microphone

uint32_t CmdOpenSound(PageCommandContext& ctx, const Args& a) { return ctx.pDlg->OpenSound(a.Num("lResId")); }

uint32_t CmdCloseSound(PageCommandContext& ctx, const Args& a) { return ctx.pDlg->CloseSound(a.Num("lResId")); }

uint32_t CmdGetVolume(PageCommandContext& ctx, const Args& a) {
  uint32_t volume = 0;
  uint32_t rc = ctx.pDlg->GetVolume(a.Num("lResId"), volume);
  // Whatever code the window gives for a failure reaches the page as 1. CmdGetMicVolume, by
  // contrast, passes the window's code on unchanged.
  return NumberReply(ctx, "lVolume", volume, rc == 0 ? 0 : 1);
}

uint32_t CmdSetVolume(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetVolume(a.Num("lResId"), a.Num("lVolume"));
}

uint32_t CmdGetQuietStatus(PageCommandContext& ctx, const Args& a) {
  int32_t status = 0;
  uint32_t rc = ctx.pDlg->GetQuietStatus(a.Num("lResId"), status);
  return NumberReply(ctx, "lStatus", status, rc);
}

uint32_t CmdSetQuietStatus(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetQuietStatus(a.Num("lResId"), a.Num("lStatus"));
}

uint32_t CmdSetMicVolume(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetMicVolume(a.Num("lResId"), a.Num("lVolume"));
}

uint32_t CmdSetVoiceEncodeType(PageCommandContext& ctx, const Args& a) {
  // Arguments are looked up by key, so the table's order, which begins with lChannels, need not
  // match the order of this call.
  return ctx.pDlg->SetVoiceEncodeType(a.Num("lResId"), a.Num("lAudioEncType"), a.Num("lSampleRate"),
                                      a.Num("lChannels"));
}

uint32_t CmdOpenVoiceSvc(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->OpenVoiceSvc(a.Num("lResId"), a.Num("lTransPortl"), a.Num("lVoiceSvcType"),
                                a.Num("lLocalSendPort"), a.Num("lRemoteSendPort"), a.Str("strRemoteSendIP"));
}

uint32_t CmdCloseVoiceSvc(PageCommandContext& ctx, const Args& a) { return ctx.pDlg->CloseVoiceSvc(a.Num("lResId")); }

uint32_t CmdGetMicVolume(PageCommandContext& ctx, const Args& a) {
  uint32_t volume = 0;
  uint32_t rc = ctx.pDlg->GetMicVolume(a.Num("lResId"), volume);
  return NumberReply(ctx, "lVolume", volume, rc);
}

uint32_t CmdSetMicStatus(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->SetMicStatus(a.Num("lResId"), a.Num("lQuiet"));
}

// ---- selection

uint32_t CmdSetFocusColor(PageCommandContext& ctx, const Args& a) {
  ctx.pDlg->SetFocusColor(ZQCOLORREF(a.Num("lFocusColor")));
  return 0;
}

uint32_t CmdSelectUnit(PageCommandContext& ctx, const Args& a) { return uint32_t(ctx.pDlg->SelectUnit(a.Num("lResId"))); }

uint32_t CmdGetUnitUnderCursor(PageCommandContext& ctx, const Args&) {
  int32_t unit = ctx.pDlg->GetUnitUnderCursor();
  // A negative index means that no pane lies under the cursor. The page gets that number in
  // "lResId" together with code 1.
  return NumberReply(ctx, "lResId", unit, unit >= 0 ? 0 : 1);
}

uint32_t CmdGetSelectedUnit(PageCommandContext& ctx, const Args&) {
  return NumberReply(ctx, "lResId", ctx.pDlg->Selected());
}

// X11 browsers draw into one window and have no render child window: the answer is the
// rectangle cached for the window's browser kind (1 and 3 have one), zero when there is none.
uint32_t CmdGetRenderWndRect(PageCommandContext& ctx, const Args&) {
  int32_t kind = ctx.pDlg->BrowserKind();
  RenderRect rc = kind == BROWSER_CHROME || kind == BROWSER_EDGE ? COMRESOURCE_MANAGER()->GetRenderRect(kind) : RenderRect{};
  NumberReply(ctx, "lLeft", rc.lLeft);
  NumberReply(ctx, "lTop", rc.lTop);
  // The edges are cached, so the size is worked out here: left 100 and right 900 give a width of
  // 800. Converting to double before the subtraction keeps edges far apart from overflowing an
  // integer.
  NumberReply(ctx, "lWidth", double(rc.lRight) - rc.lLeft);
  return NumberReply(ctx, "lHeight", double(rc.lBottom) - rc.lTop);
}

// ---- local files, folders and dialogs

uint32_t CmdBrowseFile(PageCommandContext& ctx, const Args& a) {
  std::string strPath;
  int32_t rc = ctx.pDlg->BrowseFile(a.Str("strFileType"), strPath);
  // Added whatever the dialog's result was. When no path was chosen and strPath was left alone,
  // the page reads an empty string beside the code.
  cJSON_AddStringToObject(ctx.pReplyData, "strCurPath", strPath.c_str());
  return uint32_t(rc);
}

uint32_t CmdBrowseDir(PageCommandContext& ctx, const Args&) {
  std::string strPath;
  int32_t rc = ctx.pDlg->BrowseDir(strPath);
  cJSON_AddStringToObject(ctx.pReplyData, "strCurPath", strPath.c_str());
  return uint32_t(rc);
}

uint32_t CmdOpenExplorer(PageCommandContext&, const Args& a) {
  return uint32_t(CPlayerDlg::OpenExplorer(a.Str("strFloderPath"), a.Num("lSelect")));
}

uint32_t CmdOpenNewFile(PageCommandContext& ctx, const Args& a) {
  int32_t lTypeOut = 0;
  int32_t rc = ctx.pDlg->OpenNewFile(a.Num("lFileTypeIn"), a.Str("strDefName"), lTypeOut);
  return NumberReply(ctx, "lFileTypeOut", lTypeOut, uint32_t(rc));
}

uint32_t CmdWriteFile(PageCommandContext& ctx, const Args& a) {
  // No path is passed: the text goes to the file the window holds open. The page therefore calls
  // Quenta_OpenNewFile first, then this command as often as needed, then Quenta_CloseFile.
  return uint32_t(ctx.pDlg->WriteFile(a.Str("strStringToFile")));
}

uint32_t CmdCloseFile(PageCommandContext& ctx, const Args&) { return uint32_t(ctx.pDlg->CloseNewFile()); }

uint32_t CmdIsFileExist(PageCommandContext& ctx, const Args& a) {
  int32_t lExist = 0;
  int32_t rc = CPlayerDlg::IsFileExist(a.Str("strFileName"), lExist);
  return NumberReply(ctx, "lFileExist", lExist, uint32_t(rc));
}

uint32_t CmdGetLocalFile(PageCommandContext& ctx, const Args& a) {
  std::string strText;
  int64_t llLength = 0;
  int32_t rc = CPlayerDlg::GetLocalFile(a.Str("strFilePath"), strText, llLength);
  // Appended on failure too, so the string has the '@' in either case; if the call fails and
  // leaves both variables alone, the page reads "@0".
  strText += "@" + std::to_string(llLength);
  cJSON_AddStringToObject(ctx.pReplyData, "strStringOut", strText.c_str());
  return uint32_t(rc);
}

uint32_t CmdSaveLocalFile(PageCommandContext&, const Args& a) {
  // The order here is text, path, type, while the table lists path, type, text. The three have the
  // same C type, so the compiler would not notice a swap.
  return uint32_t(CPlayerDlg::SaveLocalFile(a.Str("strStringToFile"), a.Str("strFilePath"), a.Str("strFileType")));
}

// ---- file upload and download

uint32_t CmdSetUploadFile(PageCommandContext& ctx, const Args& a) {
  return uint32_t(ctx.pDlg->SetUploadFile(a.Num("lThrType"), a.Num("lMuliteType"), a.Num("lServerPort"),
                                          a.Str("strIpAddr"), a.Str("strUsername"), a.Str("strPassword"),
                                          a.Str("strFileURL"), a.Str("strFilePath")));
}

uint32_t CmdSetDownloadFile(PageCommandContext& ctx, const Args& a) {
  // The order of the numbers differs from the upload call: lFileType stands second, and
  // lMuliteType comes after the port. They share one type, so a mix-up between the two calls would
  // compile without a word.
  return uint32_t(ctx.pDlg->SetDownloadFile(a.Num("lThrType"), a.Num("lFileType"), a.Num("lServerPort"),
                                            a.Num("lMuliteType"), a.Str("strIpAddr"), a.Str("strUsername"),
                                            a.Str("strPassword"), a.Str("strFileURL"), a.Str("strFilePath")));
}

// ---- the recorder message channel and play-status reports

// A decimal unsigned number in a text, as the page sends ids and task numbers: its low 32 bits.
uint32_t DecimalU32(const char* psz) { return uint32_t(std::strtoull(psz, nullptr, 10)); }

uint32_t CmdOpenMsgMutual(PageCommandContext& ctx, const Args& a) {
  // The login id comes as text and is reduced by DecimalU32: "4294967297" becomes 1, and a text
  // without leading digits becomes 0.
  return uint32_t(ctx.pDlg->OpenMsgMutual(a.Str("strUserName"), DecimalU32(a.Str("strLoginID")), a.Num("lLocalPort"),
                                          a.Num("lRemotePort")));
}

uint32_t CmdCloseMsgMutual(PageCommandContext& ctx, const Args&) {
  ctx.pDlg->CloseMsgMutual();
  return 0;
}

uint32_t CmdSetNVRLoginId(PageCommandContext& ctx, const Args& a) {
  // The id can be set only while the window has a message channel. Without one the failure goes to
  // the log, and the page still gets 0.
  if (!ctx.pDlg->SetMsgLoginId(DecimalU32(a.Str("strLoginID")))) WRITE_LOG("MsgMutual Is Null, Set LoginID Failed.\n");
  return 0;
}

uint32_t CmdEnablePrivacyProtection(PageCommandContext& ctx, const Args& a) {
  return ctx.pDlg->EnablePrivacyProtection(a.Num("lResId"), a.Num("lEnable"));
}

uint32_t CmdGetRsaKey(PageCommandContext& ctx, const Args&) {
  std::string info;
  uint32_t rc = ctx.pDlg->GetRsaKey(info);
  if (rc == 0) cJSON_AddStringToObject(ctx.pReplyData, "strRsaInfo", info.c_str());
  return rc;
}

uint32_t CmdGetRsaKeyEX(PageCommandContext& ctx, const Args& a) {
  std::string info;
  uint32_t rc = ctx.pDlg->GetRsaKeyEX(uint32_t(a.Num("ulBit")), info);
  // The key text is added on success alone, so a failed reply has the code but no "strRsaInfo".
  if (rc == 0) cJSON_AddStringToObject(ctx.pReplyData, "strRsaInfo", info.c_str());
  return rc;
}

uint32_t CmdBeginGetVodStatus(PageCommandContext& ctx, const Args& a) {
  return uint32_t(ctx.pDlg->BeginGetVodStatus(DecimalU32(a.Str("strTaskNo")), a.Num("lStatus")));
}

uint32_t CmdBeginRtpGetVodStatus(PageCommandContext& ctx, const Args& a) {
  return uint32_t(ctx.pDlg->BeginRtpGetVodStatus(a.Str("strResourceId"), uint32_t(a.Num("ulResourceIdNum")),
                                                 DecimalU32(a.Str("strTaskNo"))));
}

uint32_t CmdEndRtpGetVodStatus(PageCommandContext& ctx, const Args& a) {
  return uint32_t(ctx.pDlg->EndRtpGetVodStatus(DecimalU32(a.Str("strTaskNo"))));
}

// ---- the table

const std::vector<CommandEntry>& Table() {
  // Built on the first call, under the language's guard for static locals, and constant
  // afterwards. FindCommand may therefore keep pointers to the rows. To add a command, list every
  // key its function reads with Str or Num, and choose a name whose PageCommandKey differs from
  // those of the other rows.
  static const std::vector<CommandEntry> table = {
      // Connection and player windows
      {"Quenta_Init", 0, {S("strServerIP")}, CmdInit, true},
      {"Quenta_CreateDlg", CMD_W, {S("strClassSpace"), S("strVersion"), Pos("lLeft"), Pos("lTop"), Side("lWidth"), Side("lHeight"), U("lFocusColor"), U("lUnfocusColor"), U("lBackground"), Panes("lMaxPlays")}, CmdCreateDlg, false},
      {"Quenta_DestroyDlg", CMD_W, {}, CmdDestroyDlg, false},
      {"Quenta_ShowWnd", CMD_W, {N("lShow")}, CmdShowWnd, false},
      {"Quenta_ResizeWnd", CMD_W, {Pos("lLeft"), Pos("lTop"), Side("lWidth"), Side("lHeight")}, CmdResizeWnd, false},
      {"Quenta_SetWndRgn", CMD_W, {Pos("lLeft"), Pos("lTop"), Side("lWidth"), Side("lHeight")}, CmdSetWndRgn, false},
      {"Quenta_ClippingPartWnd", CMD_W, {N("lClip"), Pos("lLeft"), Pos("lTop"), Side("lWidth"), Side("lHeight")}, CmdClippingPartWnd, false},
      {"Quenta_LayoutPlayUnits", CMD_W, {N("lWndMode"), Panes("lWndNum")}, CmdLayoutPlayUnits, false},
      {"Quenta_BindWebWnd", CMD_W, {}, CmdBindWebWnd, false},
      {"Quenta_FullScreen", CMD_W, {N("lState")}, CmdFullScreen, false},
      {"Quenta_SetFocusColor", CMD_W, {U("lFocusColor")}, CmdSetFocusColor, false},
      {"Quenta_SelectUnit", CMD_W, {Res("lResId")}, CmdSelectUnit, false},
      {"Quenta_FocusSelectedUnit", CMD_W, {}, CmdFocusSelectedUnit, false},
      {"Quenta_GetUnitUnderCursor", CMD_W, {}, CmdGetUnitUnderCursor, true},
      {"Quenta_GetSelectedUnit", CMD_W, {}, CmdGetSelectedUnit, true},
      {"Quenta_GetRenderWndRect", CMD_W, {}, CmdGetRenderWndRect, true},
      {"Quenta_Noop", 0, {}, CmdNoop, false},
      // Resources, streams and playback
      {"Quenta_AllocResource", CMD_W, {Res("lResId"), N("lGetLocalPort")}, CmdAllocResource, true},
      {"Quenta_FreeResource", CMD_W, {Res("lResId")}, CmdFreeResource, false},
      {"Quenta_OpenRtspStream", CMD_W, {Res("lResId"), S("strUrl"), N("lTransProtl"), U("lStartTime"), U("lEndTime"), N("lPlayType"), N("lSpeed")}, CmdOpenRtspStream, false},
      {"Quenta_OpenQvoStream", CMD_W, {Res("lResId"), Port("lLocalPort"), S("strRemoteIP"), Port("lRemotePort"), N("lTransProtl"), N("lPlayType")}, CmdOpenQvoStream, false},
      {"Quenta_CloseStream", CMD_W | CMD_P, {Res("lResId")}, CmdCloseStream, false},
      {"Quenta_CloseAllStream", CMD_W, {N("lMaxWnd")}, CmdCloseAllStream, false},
      {"Quenta_PlayBackCtrl", CMD_W, {Res("lResId"), N("lCtrlState")}, CmdPlayBackCtrl, false},
      {"Quenta_PlaySpeed", CMD_W, {Res("lResId"), N("lSpeed")}, CmdPlaySpeed, false},
      {"Quenta_GetPlayTime", CMD_W, {Res("lResId")}, CmdGetPlayTime, true},
      {"Quenta_SetPayloadType", CMD_W, {Res("lResId"), N("lNum"), S("pcBuffer")}, CmdSetPayloadType, false},
      {"Quenta_SetNatParam", CMD_W, {Res("lResId"), N("lNatMode"), S("strNatSession")}, CmdSetNatParam, false},
      {"Quenta_SetRendScale", CMD_W | CMD_P, {Res("lResId"), N("lScale")}, CmdSetRendScale, false},
      {"Quenta_GetRendScale", CMD_W | CMD_P, {Res("lResId")}, CmdGetRendScale, true},
      {"Quenta_SetPictureFluency", CMD_W | CMD_P, {Res("lResId"), N("lFluencyMode")}, CmdSetPictureFluency, false},
      {"Quenta_enableDigitalZoom", CMD_W | CMD_P, {Res("lResId"), N("lEnable")}, CmdEnableDigitalZoom, false},
      {"Quenta_GetVideoInfo", CMD_W | CMD_P, {Res("lResId"), N("lRstLoss")}, CmdGetVideoInfo, true},
      {"Quenta_SetPtzAndFixMode", CMD_W, {Res("lResId"), N("lPtzMode"), N("lFixMode")}, CmdSetPtzAndFixMode, false},
      {"Quenta_EnablePtzCtrl", CMD_W, {Res("lResId"), N("lEnable")}, CmdEnablePtzCtrl, false},
      {"Quenta_EnablePrivacyProtection", CMD_W, {Res("lResId"), N("lEnable")}, CmdEnablePrivacyProtection, false},
      {"Quenta_GetRsaKey", 0, {}, CmdGetRsaKey, true},
      {"Quenta_GetRsaKeyEX", 0, {U("ulBit")}, CmdGetRsaKeyEX, true},
      // Sound, talk, recording and snapshots
      {"Quenta_OpenSound", CMD_W, {Res("lResId")}, CmdOpenSound, false},
      {"Quenta_CloseSound", CMD_W, {Res("lResId")}, CmdCloseSound, false},
      {"Quenta_GetVolume", CMD_W, {Res("lResId")}, CmdGetVolume, true},
      {"Quenta_SetVolume", CMD_W, {Res("lResId"), N("lVolume")}, CmdSetVolume, false},
      {"Quenta_GetQuietStatus", CMD_W, {Res("lResId")}, CmdGetQuietStatus, true},
      {"Quenta_SetQuietStatus", CMD_W, {Res("lResId"), N("lStatus")}, CmdSetQuietStatus, false},
      {"Quenta_SetMicVolume", CMD_W, {Res("lResId"), N("lVolume")}, CmdSetMicVolume, false},
      {"Quenta_GetMicVolume", CMD_W, {Res("lResId")}, CmdGetMicVolume, true},
      {"Quenta_SetMicStatus", CMD_W, {Res("lResId"), N("lQuiet")}, CmdSetMicStatus, false},
      {"Quenta_GetMicDevNum", 0, {}, CmdGetMicDevNum, true},
      {"Quenta_SetVoiceEncodeType", CMD_W, {Res("lResId"), N("lChannels"), N("lSampleRate"), N("lAudioEncType")}, CmdSetVoiceEncodeType, false},
      {"Quenta_OpenVoiceSvc", CMD_W, {Res("lResId"), N("lTransPortl"), N("lVoiceSvcType"), Port("lLocalSendPort"), Port("lRemoteSendPort"), S("strRemoteSendIP")}, CmdOpenVoiceSvc, false},
      {"Quenta_CloseVoiceSvc", CMD_W, {Res("lResId")}, CmdCloseVoiceSvc, false},
      {"Quenta_StartRecord", CMD_W, {Res("lResId"), S("strFilePath"), N("lMediaFileFormat")}, CmdStartRecord, false},
      {"Quenta_StopRecord", CMD_W, {Res("lResId")}, CmdStopRecord, false},
      {"Quenta_SnatchOnce", CMD_W, {Res("lResId"), S("strFilePath"), N("lPicFormat")}, CmdSnatchOnce, false},
      {"Quenta_SnatchBack", CMD_W, {Res("lResId"), N("lPicFormat")}, CmdSnatchBack, true},
      // Analytics, overlays and drawing
      {"Quenta_EnableIvaDraw", CMD_W, {Res("lResId"), N("lStatus"), N("lShowParam")}, CmdEnableIvaDraw, false},
      {"Quenta_EnableIvaOsd", CMD_W, {Res("lResId"), N("lEnable")}, CmdEnableIvaOsd, false},
      {"Quenta_SetPosEnable", CMD_W, {Res("lResId"), N("lEnable")}, CmdSetPosEnable, false},
      {"Quenta_SetTempeType", CMD_W, {Res("lResId"), N("lTempeType")}, CmdSetTempeType, false},
      {"Quenta_SetThermalParma", CMD_W, {Res("lResId"), N("lThermalDetect"), N("lTempeDetect"), N("lShowTempeInfo"), N("lTempeInfoPlace"), N("lReserved1"), N("lReserved2")}, CmdSetThermalParma, false},
      {"Quenta_EnableDraw3DPosition", CMD_W, {Res("lResId"), N("lEnable")}, CmdEnableDraw3DPosition, false},
      {"Quenta_AlarmMotionDetect", CMD_W, {Res("lResId"), N("lEnable")}, CmdAlarmMotionDetect, false},
      {"Quenta_SetSensitVal", CMD_W, {Res("lResId"), N("lSensitVal")}, CmdSetSensitVal, false},
      {"Quenta_EnableDraw", CMD_W, {Res("lResId"), N("lDrawEnable"), N("lMouseEnable"), N("lCtrl"), N("lMaxDrawNum"), N("lDrawStyle")}, CmdEnableDraw, false},
      {"Quenta_CtrlDrawObj", CMD_W, {Res("lResId"), N("lType"), N("lNum"), O("cJsonParam")}, CmdCtrlDrawObj, false},
      {"Quenta_DelDrawObj", CMD_W, {Res("lResId"), N("lType"), N("lNum")}, CmdDelDrawObj, false},
      {"Quenta_GetDrawObj", CMD_W, {Res("lResId"), N("lType"), N("lNum")}, CmdGetDrawObj, true},
      // Files, configuration, recorder channel and utilities
      {"Quenta_BrowseFile", CMD_W, {S("strFileType")}, CmdBrowseFile, true},
      {"Quenta_BrowseDir", CMD_W, {}, CmdBrowseDir, true},
      {"Quenta_OpenExplorer", 0, {S("strFloderPath"), N("lSelect")}, CmdOpenExplorer, false},
      {"Quenta_OpenNewFile", CMD_W, {N("lFileTypeIn"), S("strDefName")}, CmdOpenNewFile, true},
      {"Quenta_WriteFile", CMD_W, {S("strStringToFile")}, CmdWriteFile, false},
      {"Quenta_CloseFile", CMD_W, {}, CmdCloseFile, false},
      {"Quenta_IsFileExist", 0, {S("strFileName")}, CmdIsFileExist, true},
      {"Quenta_GetDiskFreeSpce", 0, {S("strFilePath")}, CmdGetDiskFreeSpce, true},
      {"Quenta_GetLocalFile", 0, {S("strFilePath")}, CmdGetLocalFile, true},
      {"Quenta_SaveLocalFile", 0, {S("strFilePath"), S("strFileType"), S("strStringToFile")}, CmdSaveLocalFile, false},
      {"Quenta_GetFilePathList", 0, {S("path"), N("num"), A("suffixes")}, CmdGetFilePathList, true},
      {"Quenta_SetUploadFile", CMD_W, {N("lThrType"), N("lMuliteType"), Port("lServerPort"), S("strIpAddr"), S("strUsername"), S("strPassword"), S("strFileURL"), S("strFilePath")}, CmdSetUploadFile, false},
      {"Quenta_SetDownloadFile", CMD_W, {N("lThrType"), N("lFileType"), Port("lServerPort"), N("lMuliteType"), S("strIpAddr"), S("strUsername"), S("strPassword"), S("strFileURL"), S("strFilePath")}, CmdSetDownloadFile, false},
      {"Quenta_ConfigToJson", 0, {}, CmdConfigToJson, true},
      {"Quenta_JsonToConfig", 0, {}, CmdJsonToConfig, false},
      {"Quenta_GetVersion", 0, {}, CmdGetVersion, true},
      {"Quenta_GetLogPath", 0, {}, CmdGetLogPath, true},
      {"Quenta_WriteWebLog", 0, {S("strLog")}, CmdWriteWebLog, false},
      {"Quenta_SwitchDomainToIP", 0, {S("strDomainName")}, CmdSwitchDomainToIP, true},
      {"Quenta_OpenMsgMutual", CMD_W, {S("strUserName"), S("strLoginID"), Port("lLocalPort"), Port("lRemotePort")}, CmdOpenMsgMutual, false},
      {"Quenta_CloseMsgMutual", CMD_W, {}, CmdCloseMsgMutual, false},
      {"Quenta_SetNVRLoginId", CMD_W, {S("strLoginID")}, CmdSetNVRLoginId, false},
      {"Quenta_BeginGetVodStatus", CMD_W, {S("strTaskNo"), N("lStatus")}, CmdBeginGetVodStatus, false},
      {"Quenta_BeginRtpGetVodStatus", CMD_W, {S("strResourceId"), S("strTaskNo"), U("ulResourceIdNum")}, CmdBeginRtpGetVodStatus, false},
      {"Quenta_EndRtpGetVodStatus", CMD_W, {S("strTaskNo")}, CmdEndRtpGetVodStatus, false},
  };
  return table;
}

bool Fits(const cJSON* item, const ArgSpec& arg) {
  int64_t v = 0;
  switch (arg.eType) {
    // The value found is dropped; this is the check alone, and Args::Num reads the number again
    // later without the narrow bounds.
    case ARG_NUM: return PageInteger(item, arg.llMin, arg.llMax, v);
    // The test of valuestring is what lets Args::Str return the pointer unchecked. A missing key
    // arrives here as a null item, which cJSON reports as not being a string, so it is refused;
    // the object and array cases work the same way.
    case ARG_STR: return cJSON_IsString(item) && item->valuestring;
    case ARG_OBJ: return cJSON_IsObject(item);
    case ARG_ARR: return cJSON_IsArray(item);
  }
  return false;
}

const CommandEntry* FindCommand(uint32_t key) {
  // The index is made once, on first use, from the names' hashes to the rows of Table(), and later
  // calls only read it. If two names had the same hash, the later row would replace the earlier
  // one, whose command could then no longer be reached.
  static const std::map<uint32_t, const CommandEntry*> byKey = [] {
    std::map<uint32_t, const CommandEntry*> m;
    for (const auto& e : Table()) m[PageCommandKey(e.pszName)] = &e;
    return m;
  }();
  auto it = byKey.find(key);
  return it == byKey.end() ? nullptr : it->second;
}

}  // namespace

std::vector<std::string> PageCommandNames() {
  // The names come in the table's order and are copies, so the caller may change the list.
  std::vector<std::string> names;
  for (const auto& e : Table()) names.push_back(e.pszName);
  return names;
}

std::vector<std::pair<std::string, char>> PageCommandArgs(const std::string& strCmd) {
  // Stays empty for an unknown command, which a caller cannot tell from a command without
  // arguments. For Quenta_GetFilePathList it becomes "path" with 's', "num" with 'n' and
  // "suffixes" with 'a'.
  std::vector<std::pair<std::string, char>> args;
  if (const CommandEntry* cmd = FindCommand(PageCommandKey(strCmd.c_str())))
    for (const auto& arg : cmd->vecArgs) args.push_back({arg.pszName, "nsoa"[arg.eType]});
  return args;
}

uint32_t DispatchPageCommand(PageCommandContext& ctx, bool& bHasReplyData) {
  // Cleared first, so that each early return below reports a refusal without reply data.
  bHasReplyData = false;
  uint32_t key = PageCommandKey(ctx.strCmd.c_str());
  const CommandEntry* cmd = FindCommand(key);
  if (!cmd) {
    // The name comes from the page and may be long, so at most 64 characters of it reach the log,
    // with the hash that was looked up.
    WRITE_LOG("Func Name [%.64s](Hash [%u]) is Invalid.\n", ctx.strCmd.c_str(), key);
    return 2;
  }
  // Arguments are checked before the window, and the first misfit ends the request with 2, before
  // the command has had any effect. For Quenta_SetVolume, an "lVolume" sent as the text "5" and an
  // "lResId" of -1 are both refused here. Keys the table does not list are ignored.
  for (const auto& arg : cmd->vecArgs)
    if (!Fits(cJSON_GetObjectItemCaseSensitive(ctx.pData, arg.pszName), arg)) return 2;
  Args args{ctx.pData};
  if ((cmd->ulFlags & CMD_W) && !ctx.pDlg) return 2;
  if (cmd->ulFlags & CMD_P) {
    // Res has already let through values up to the live channel; this narrows them to the window's
    // present panes. With four panes 0 to 3 pass, and 4 is refused with the same code 2.
    int32_t res = args.Num("lResId");
    if (res < 0 || res >= ctx.pDlg->UnitNum()) return 2;
  }
  // The command may take the window out of the list and destroy it, as CmdDestroyDlg does, so
  // ctx.pDlg must not be used after this call.
  uint32_t code = cmd->pfnRun(ctx, args);
  // Follows the table row and not the code, so the page can receive data beside a failure, such as
  // the -1 of CmdGetPlayTime.
  bHasReplyData = cmd->bReplyData;
  return code;
}
