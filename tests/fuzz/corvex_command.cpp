// The handlers of the command table themselves: the input picks a command by its place in the
// table and builds its arguments; the requests go through the checks to a player window with
// four panes (pane 0 with a player port), made once on the off-screen back end. Addresses
// and folders of the requests stay on this computer.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/common_resources.h"
#include "base/net_util.h"
#include "bridge/plugin_ctrl.h"
#include "platform/winsys.h"
#include "windows/player_dlg.h"
#include "windows/wnd_ctrl.h"
#include "windows/zq_player.h"

namespace {

const char kUuid[] = "0123456789abcdef";
char g_szHome[] = "/tmp/corvex-fuzz-home-XXXXXX";
CPluginCtrl* g_pCtrl = nullptr;  // no socket: replies go nowhere

bool NoNetwork(const char*, std::vector<std::string>&) { return false; }

void StartUi() {
  unsetenv("DISPLAY");
  plat::WsInit(plat::WsBackend::kOffscreen);
  std::thread([] { plat::WsRunUiLoop(); }).detach();
  for (bool onUi = false; !onUi;) plat::WsRunOnUi([&] { onUi = plat::WsIsUiThread(); });
}

void MakeWindow() {
  plat::WsCreate browser;
  browser.stRect = ZQRECT{100, 50, 1380, 850};
  browser.strTitle = std::string("Cameras ") + kUuid + " - Chromium";
  browser.strClass = "Chromium";
  browser.ulStyle = plat::kWsVisible;
  plat::WsRunOnUi([&] { plat::WsCreateWindow(browser); });
  auto dlg = std::make_shared<CPlayerDlg>();
  dlg->PellanInit("127.0.0.1");
  dlg->SetParentCtrl(g_pCtrl);
  dlg->SetUuid(kUuid);
  dlg->SetInit(true);
  {
    std::lock_guard<std::recursive_mutex> lk(g_pCtrl->ListLock());
    g_pCtrl->AddDlg(kUuid, dlg);
  }
  dlg->SetBrowser(120, BROWSER_CHROME);
  dlg->BindWebWnd();
  dlg->SetReqRect(0, 0, 640, 480);
  SendWndCtrl(WND_CTRL_CREATE_DLG, dlg.get());
  dlg->CreatePlayUnits(2, 0x00FF00, 0x808080, 0x202020);
  dlg->SetCreated(true);
  int32_t local = 0;
  dlg->AllocResource(0, 0, local);
}

// Reads the input front to back; past its end every read is 0.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() { return n ? (--n, *p++) : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return int32_t(v);
  }
  std::string Text() {
    std::string s;
    for (size_t len = Byte() % 48; len; --len) s.push_back(char(Byte()));
    return s;
  }
};

// Numbers at the edges of the arguments' ranges and of their types.
const double kNumbers[] = {0, 1, 2, 3, 4, -1, 7, 9, 1000, 1001, 32767, 32768, 65535, 65536, 100000,
                           2147483647.0, -2147483648.0, 4294967295.0, 4294967296.0, 1e19, 0.5, -0.5};

void AddNumber(cJSON* d, const char* k, Input& in) {
  uint8_t pick = in.Byte();
  if (pick < 2 * sizeof kNumbers / sizeof kNumbers[0])
    cJSON_AddNumberToObject(d, k, kNumbers[pick / 2]);
  else
    cJSON_AddNumberToObject(d, k, in.Int());
}

// Texts that name an address or a folder are fixed to this computer and the fuzzer's home.
void AddText(cJSON* d, const std::string& k, Input& in) {
  static const std::set<std::string> kAddresses = {"strServerIP", "strRemoteIP", "strRemoteSendIP", "strIpAddr",
                                                   "strDomainName"};
  std::string text = in.Text();
  if (kAddresses.count(k)) text = "127.0.0.1";
  if (k == "path" || k == "strFloderPath") text = g_szHome;
  if (k == "strUrl") {
    std::string url = "rtsp://127.0.0.1:1/" + text;
    CommonResources::Base64encode(url.data(), text, url.size());
  }
  cJSON_AddStringToObject(d, k.c_str(), text.c_str());
}

void AddArgument(cJSON* d, const std::pair<std::string, char>& arg, Input& in) {
  const char* k = arg.first.c_str();
  switch (in.Byte() % 16) {
    case 0: return;                              // missing
    case 1: cJSON_AddStringToObject(d, k, "1"); return;  // of the wrong type
    default: break;
  }
  if (arg.second == 'n') AddNumber(d, k, in);
  if (arg.second == 's') AddText(d, arg.first, in);
  if (arg.second == 'o') cJSON_AddItemToObject(d, k, cJSON_CreateObject());
  if (arg.second == 'a') {
    cJSON* a = cJSON_AddArrayToObject(d, k);
    for (int i = in.Byte() % 4; i > 0; --i) cJSON_AddItemToArray(a, cJSON_CreateString(in.Text().c_str()));
  }
}

}  // namespace

// The panes draw text: fontconfig's configuration and the font caches live as long as the
// process, and the leak check at the end of a run would report them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\nleak:libharfbuzz.so\nleak:libfreetype.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Commands may write the configuration: keep it in a folder of its own.
  if (mkdtemp(g_szHome)) setenv("HOME", g_szHome, 1);
  Net_SetHostResolver(NoNetwork);
  StartUi();
  ZQPLAYER_MANAGER()->Init();
  g_pCtrl = new CPluginCtrl;
  MakeWindow();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = PageCommandNames();
  Input in{data, size};
  const std::string& name = names[in.Byte() % names.size()];
  // Taking the window down would leave nothing for the inputs that follow.
  if (name == "Quenta_DestroyDlg") return 0;
  cJSON* req = cJSON_CreateObject();
  cJSON_AddNumberToObject(req, "seq", 1);
  cJSON_AddStringToObject(req, "cmd", name.c_str());
  cJSON* d = cJSON_AddObjectToObject(req, "data");
  cJSON_AddStringToObject(d, "uuid", kUuid);
  for (const auto& arg : PageCommandArgs(name)) AddArgument(d, arg, in);
  char* text = cJSON_PrintUnformatted(req);
  g_pCtrl->ParseAndInvoke(text);
  cJSON_free(text);
  cJSON_Delete(req);
  return 0;
}
