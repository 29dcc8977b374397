// The analytics the network sends are drawn: blocks through DataParse and IvaV2Parse, their
// picture copy through DataDraw on a small canvas, raw attribute bytes through AttrToText, and
// the SEI targets handed to the electronic-PTZ windows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZQCanvas.h"
#include "core/com_public_fun.h"
#include "decode/module_iva.h"
#include "display/module_eptz.h"
#include "display/module_iva_draw.h"
#include "platform/winsys.h"

namespace {

constexpr int32_t kSide = 64;

ZQHWND MakeWindow() {
  plat::WsInit();
  plat::WsCreate c;
  c.stRect = {0, 0, kSide, kSide};
  c.ulStyle = plat::kWsVisible;
  return plat::WsCreateWindow(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool heap = YWP_HeapCreate() == 0;
  static ZQHWND wnd = MakeWindow();
  static IVA_DATA_S stream{}, sei{};
  static IVA_META_DATA_S meta{};
  static IVA_TRACK_S tracks[IVA_TRACK_NUM];
  static PTZ_INFO_S* ptz = [] {
    static PTZ_INFO_S info;
    PTZ_InitInfo(&info);
    for (PTZ_WND_S& w : info.astWnd) w.ulState = PTZ_WND_FREE;
    return &info;
  }();
  static std::vector<uint32_t> pixels(size_t(kSide) * kSide);
  if (!heap || !wnd || size < 2) return 0;
  uint8_t mode = data[0];
  // Exact-size copies, so that any read past the end is caught.
  std::vector<uint8_t> block(data + 1, data + size);
  SetIvaShowParam(0xF, 0, 0);
  InitShowParam(0)->ulAttrText = 1;
  DrawLanguage = mode >> 7;
  if (mode & 8) {
    IVA_ATTR_TEXT_S text;
    AttrToText(block.data(), 1 + (mode & 3) % 3, uint32_t(block.size()), mode & 4, &text);
    return 0;
  }
  stream.ulEnable = sei.ulEnable = 1;
  if (mode & 1) {
    DataParse(block.data(), uint32_t(block.size()), &stream, &meta);
  } else {
    sei.ulVersion = 2;
    IvaV2Parse(mode & 2 ? IVA_TYPE_V2_RULE : IVA_TYPE_V2_RESULT, block.data(), uint32_t(block.size()), &sei);
    PTZ_AutoRefreshInfo(&sei, ptz);
    PTZ_KeepAliveRefresh(ptz);
  }
  IVA_DATA_S* copy = DataCopy(mode & 4 ? &sei : &stream, 25, 0);
  ZQHDC dc = ZQDC_CreateForImage(reinterpret_cast<uint8_t*>(pixels.data()), kSide, kSide, kSide * 4);
  DataDraw(0, copy, wnd, dc, kSide, kSide, (mode >> 4) % 3, tracks);
  ZQDC_Destroy(dc);
  DataFree(&copy);
  return 0;
}
