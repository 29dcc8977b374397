// Analytics (IVA) records: the rules and targets cameras send in the analytics data stream
// and in SEI, their ageing on screen, the per-picture copies, and the process-wide overlay
// switches.
#pragma once
#include <atomic>
#include <cstdint>

enum IVA_DATA_TYPE_E : uint32_t {
  IVA_TYPE_V1_RESULT = 0,
  IVA_TYPE_V1_RULE = 1,
  IVA_TYPE_V2_RESULT = 16,
  IVA_TYPE_V2_RULE = 17,
  IVA_TYPE_META_0 = 22,
  IVA_TYPE_META_1 = 23,
};

constexpr uint32_t IVA_ERR_NULL = 1025;
constexpr uint32_t IVA_ERR_NO_MEMORY = 3;
constexpr uint32_t IVA_ERR_DATA = 0xF000003B;
constexpr uint32_t IVA_ERR_PORT = 22;

constexpr uint32_t IVA_V1_RESULT_HEAD_WORDS = 9;
constexpr uint32_t IVA_V1_RESULT_HEAD_LEN = 36;
constexpr uint32_t IVA_V1_TARGET_LEN = 16;
constexpr uint32_t IVA_V1_RULE_LEN = 1008;
constexpr uint32_t IVA_HEAD_LEN = 12;
constexpr uint32_t IVA_V2_RULE_LEN = 108;
constexpr uint32_t IVA_V2_RULE_POINTS = 16;
constexpr uint32_t IVA_V2_TARGET_LEN = 36;

// The 12-byte head of version-2 and thermal blocks, host order.
struct IVA_RES_HEAD_S {
  uint32_t ulFirst;
  uint32_t ulValid;  // 0: the block is ignored
  uint16_t usNum;
  uint16_t usShowTime;  // ms
};

// Host-order records as the buffers hold them.
struct IVA_POINT_S {
  uint16_t usX;
  uint16_t usY;
};
struct IVA_V1_TARGET_S {
  uint16_t usX1, usY1, usX2, usY2;  // percent
  uint32_t ulTargetId;
  uint32_t ulAlarm;
};
struct IVA_V2_RULE_S {
  uint32_t ulRuleId;
  uint32_t ulReserved;
  uint32_t ulRuleType;  // 0 line, 1 area
  uint32_t ulDirection;
  IVA_POINT_S astPoint[IVA_V2_RULE_POINTS];  // 1/10000
  uint32_t ulPointNum;
  uint32_t ulColor;
  uint32_t aulReserved[5];
};
struct IVA_V2_TARGET_S {
  uint32_t ulTargetId;
  uint32_t ulAlarm;
  uint16_t usX1, usY1, usX2, usY2;  // 1/10000
  uint32_t ulColor;
  uint32_t ulTrack;
  uint32_t ulReserved;
  uint32_t ulAttrLen;
  uint32_t ulAttrPresent;
};

struct IVA_DATA_S {
  uint32_t ulEnable;
  uint32_t ulCallbackSet;
  uint32_t ulVersion;
  uint32_t ulV1RulePresent;
  uint8_t aucV1Rule[IVA_V1_RULE_LEN];
  uint32_t ulV1RuleAge;
  uint32_t ulV1ResultPresent;
  uint32_t aulV1ResultHead[IVA_V1_RESULT_HEAD_WORDS];
  uint8_t* pucV1Result;
  uint32_t ulV1ResultLen;
  uint32_t ulV1ResultSize;
  uint32_t ulV1ResultAge;
  uint32_t ulV2RulePresent;
  IVA_RES_HEAD_S stV2RuleHead;
  uint8_t* pucV2Rule;
  uint32_t ulV2RuleLen;
  uint32_t ulV2RuleSize;
  uint32_t ulV2RuleAge;
  uint32_t ulV2ResultPresent;
  IVA_RES_HEAD_S stV2ResultHead;
  uint8_t* pucV2Result;
  uint32_t ulV2ResultLen;
  uint32_t ulV2AttrLen;
  uint32_t ulV2ResultSize;
  uint32_t ulV2ResultAge;
};

// Raw analytics of types 22 and 23 for the metadata callback.
struct IVA_META_DATA_S {
  uint32_t ulNewData;
  uint32_t ulCallbackSet;
  uint32_t ulKind;  // 0 for type 22, 1 for type 23
  uint8_t* pucBuf;
  uint32_t ulLen;
  uint32_t ulBufSize;
};

// A stream block (type, offset of the first escape marker, payload) into the stream state or
// the metadata record: 0 (also for ignored and broken blocks), 1025 without a block, 3 when
// memory is short.
uint32_t DataParse(const uint8_t* block, uint32_t len, IVA_DATA_S* state, IVA_META_DATA_S* meta);
// A version-2 block of the SEI (type 16 results, 17 rules): 0, 1025, or the copy's failure.
uint32_t IvaV2Parse(uint32_t type, const uint8_t* data, uint32_t len, IVA_DATA_S* state);
// Copies len bytes into the reusable buffer, every whole 32-bit word from big-endian to host.
uint32_t DataMallocAndCopy(uint32_t len, const uint8_t* src, uint8_t** buf, uint32_t* stored, uint32_t* size);
// Copies a version-2 result block of num targets, each target head field by field, and sums
// the attribute lengths; 0xF000003B when a target runs past the block.
uint32_t DataMallocAndCopyEx(uint32_t len, const uint8_t* src, uint32_t num, uint8_t** buf, uint32_t* stored,
                             uint32_t* attrLen, uint32_t* size);
// The 12-byte head from its big-endian wire form (the caller checked the 12 bytes).
IVA_RES_HEAD_S IvaReadHead(const uint8_t* p);
// Converts one big-endian record into host order field by field; layout lists the field sizes
// (2 or 4) and ends with 0. Returns the record's length.
uint32_t IvaFieldsToHost(const uint8_t* src, uint8_t* dst, const uint8_t* layout);
// Reuses a buffer while len fits, else makes it again with 4 bytes to spare; a failed
// allocation leaves it null with capacity 0.
bool IvaFitBuffer(uint8_t** buf, uint32_t* size, uint32_t len);
// A new copy of a buffer with one spare byte (null stays null).
bool IvaCopyBuffer(const uint8_t* src, uint32_t len, uint8_t** dst, uint32_t* size);
// A new copy of the state for a picture (peek 0, which must be enabled) or for the analytics
// callback (peek 1, only while a version-2 part is new); null when there is none. Ages the
// state.
IVA_DATA_S* DataCopy(IVA_DATA_S* state, uint32_t frameRate, uint32_t peek);
// A deep copy of a picture's copy (no ageing).
IVA_DATA_S* DataClone(const IVA_DATA_S* copy);
// Frees a copy with its buffers and nulls the pointer.
void DataFree(IVA_DATA_S** copy);
// Frees a state's buffers and zeroes it.
void DataFreeState(IVA_DATA_S* state);
void DataFreeMeta(IVA_META_DATA_S* meta);

// ---- process-wide overlay switches

constexpr uint32_t OSD_PORTS = 512;

enum OSD_IVA_SWITCH_E : uint32_t { OSD_RULE = 0, OSD_ALARM = 1, OSD_OTHER = 2, OSD_TRACK = 3, OSD_IVA_SWITCHES = 4 };
enum OSD_THERMAL_SWITCH_E : uint32_t {
  OSD_FIRE = 0,
  OSD_TEMP_DETECT = 1,
  OSD_EXTREME = 2,
  OSD_SHOW_TEMP = 3,
  OSD_TEMP_PLACE = 4,
  OSD_THERMAL_SWITCHES = 5,
};

struct OSD_SHOW_PARAM_S {
  std::atomic<uint32_t> aulIva[OSD_IVA_SWITCHES];
  std::atomic<uint32_t> aulTargetTag[3];  // person, motor vehicle, non-motor vehicle
  std::atomic<uint32_t> ulAttrText;
  std::atomic<uint32_t> ulAttrTextSize;  // 1/10000 of the width, 0 = 100
  std::atomic<uint32_t> ulTempType;      // 0 Celsius, other Fahrenheit
  std::atomic<uint32_t> aulThermal[OSD_THERMAL_SWITCHES];
};

// The entry of a port (port < 512) with its defaults in place from the start, so readers on
// any thread never meet an uninitialised table; null for another port.
OSD_SHOW_PARAM_S* InitShowParam(uint32_t port);
// Bits 0-3 of flags (rules, alarmed, other, tracks) into the port's entry when mode is 1,
// else into the global set; modes other than 0 and 1 are stored as 0. 22 for a port out of
// range with mode 1.
uint32_t SetIvaShowParam(uint32_t flags, uint32_t mode, uint32_t port);
// The analytics switch in force for a port: its own with mode word 1, else the global one.
uint32_t GetIvaShowSwitch(uint32_t port, uint32_t which);
uint32_t GetIvaShowMode();
