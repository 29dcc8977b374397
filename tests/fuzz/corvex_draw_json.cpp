// A drawing object's parameters from any bytes (the page's JSON), then a few mouse events and
// a draw: the geometry stays in 0..9999 and nothing reads outside the motion data.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "windows/draw_manager.h"

// Objects measure and draw text: fontconfig's configuration and the font caches live as long
// as the process, and the leak check at the end of a run would report them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\nleak:libharfbuzz.so\nleak:libfreetype.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
  if (ulSize < 2) return 0;
  int32_t lType = pData[0] % DRAW_TYPE_NUM;
  int32_t lStyle = pData[1] & 1;
  std::string strJson(reinterpret_cast<const char*>(pData + 2), ulSize - 2);
  cJSON* pJson = cJSON_Parse(strJson.c_str());
  if (!pJson) return 0;
  CZQDrawManager oMgr(0, 0, 64, 48);
  oMgr.SetDrawParam(1, 1, 4, 0, lStyle);
  oMgr.CtrlDrawObj(lType, 0, pJson);
  cJSON_Delete(pJson);
  // The mouse at points from the bytes.
  for (size_t i = 2; i + 1 < ulSize && i < 34; i += 2) {
    ZQPOINT pt{int32_t(pData[i] % 80) - 8, int32_t(pData[i + 1] % 64) - 8};
    switch (pData[i] >> 6) {
      case 0: oMgr.OnLButtonDown(pt); break;
      case 1: oMgr.OnMouseMove(pt); break;
      default: oMgr.OnLButtonUp(pt); break;
    }
  }
  cJSON* pOut = cJSON_CreateObject();
  oMgr.GetDrawObjParam(0, lType, pOut);
  const cJSON* pPoints = cJSON_GetObjectItem(pOut, "Point");
  const cJSON* pPoint = nullptr;
  cJSON_ArrayForEach(pPoint, pPoints) {
    for (const char* k : {"PointX", "PointY"}) {
      double v = cJSON_GetObjectItem(pPoint, k)->valuedouble;
      if (v < 0 || v > kDrawUnits) std::abort();
    }
  }
  cJSON_Delete(pOut);
  std::vector<uint8_t> vecPx(64 * 48 * 4);
  ZQHDC hDc = ZQDC_CreateForImage(vecPx.data(), 64, 48, 64 * 4);
  std::vector<uint8_t> vecMotion(12, 0xFF);  // shorter than any grid's cells
  oMgr.DrawAll(hDc, vecMotion.data(), vecMotion.size(), 1);
  ZQDC_Destroy(hDc);
  return 0;
}
