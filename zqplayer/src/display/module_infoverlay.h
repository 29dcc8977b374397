// The thermal overlay: fire-detection boxes, temperature-detection rules with their measured
// values and extreme-temperature points from the SEI of thermal cameras, kept per port, copied
// per picture and drawn on the picture.
#pragma once
#include <cstdint>

#include "ZQCanvas.h"
#include "ZQWindow.h"
#include "decode/module_iva.h"

enum THERMAL_KIND_E : uint32_t { THERMAL_FIRE = 32, THERMAL_TEMP = 33, THERMAL_EXTREME = 34 };

constexpr uint32_t THERMAL_FIRE_LEN = 28;
constexpr uint32_t THERMAL_TEMP_RULE_LEN = 96;
constexpr uint32_t THERMAL_TEMP_POINT_LEN = 20;
constexpr uint32_t THERMAL_EXTREME_LEN = 24;
constexpr uint32_t THERMAL_RULE_POINTS = 16;

// Host-order records as the buffers hold them.
struct THERMAL_FIRE_S {
  uint32_t ulTargetId;
  uint16_t usX1, usY1, usX2, usY2;  // 1/10000
  uint32_t ulColor;
  uint32_t ulReserved;
  uint32_t ulTempPresent;
  int32_t lMaxTemp;  // 1/100 degree Celsius
};
struct THERMAL_TEMP_RULE_S {
  uint32_t ulRuleId;
  uint32_t ulShape;  // 0 line, 1 polygon, 2 point, 3 none
  uint32_t ulPointNum;
  IVA_POINT_S astPoint[THERMAL_RULE_POINTS];
  uint32_t ulColor;
  uint32_t aulReserved[3];
  uint32_t ulResultNum;  // THERMAL_TEMP_POINT_S behind the rule
};
struct THERMAL_TEMP_POINT_S {
  uint32_t ulKind;
  int32_t lValue;
  uint16_t usX, usY;
  uint32_t ulColor;
  uint32_t ulReserved;
};
struct THERMAL_EXTREME_S {
  uint32_t ulKind;  // 0 temperature, 1 maximum, 2 minimum
  uint16_t usX, usY;
  uint32_t ulColor;
  uint32_t ulReserved;
  uint32_t ulTempPresent;
  int32_t lTemp;
};

struct THERMAL_PART_S {
  uint32_t ulPresent;
  IVA_RES_HEAD_S stHead;
  uint8_t* pucBuf;
  uint32_t ulLen;
  uint32_t ulBufSize;
  uint32_t ulAge;
};

struct THERMAL_DATA_S {
  uint32_t ulEnable;
  THERMAL_PART_S stFire;
  THERMAL_PART_S stTemp;
  THERMAL_PART_S stExtreme;
};

// A thermal block (head and records) of kind 32, 33 or 34 into the state: 0 (also for ignored
// and dropped blocks), 1025 without data or state, or the copy's failure.
uint32_t ThermalInfoParse(uint32_t kind, const uint8_t* data, THERMAL_DATA_S* state, uint32_t len);
// Copies num records of a block of the kind into the reusable buffer, converted to host order.
uint32_t IvaDataMallocAndCopy(uint32_t len, const uint8_t* src, uint32_t kind, uint32_t num, uint8_t** buf,
                              uint32_t* stored, uint32_t* size);
// The picture's copy (null when disabled, no rate or nothing present); ages the state.
THERMAL_DATA_S* ThermalDataCopy(THERMAL_DATA_S* state, uint32_t frameRate);
void ThermalDataFree(THERMAL_DATA_S** copy);
// Frees a state's buffers and zeroes it.
void ThermalFreeState(THERMAL_DATA_S* state);
// Draws a copy in the rectangle of the picture's shown area (0, 0, width, height) with the
// port's switches and temperature unit.
uint32_t ThermalDataDraw(const THERMAL_DATA_S* copy, uint32_t port, ZQHDC dc, int32_t width, int32_t height);
// The five thermal switches of a port; 22 for a port out of range.
uint32_t SetThermalShowParam(uint32_t port, uint32_t fire, uint32_t tempDetect, uint32_t extreme, uint32_t showTemp,
                             uint32_t place);
