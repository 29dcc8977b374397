/*
 * Turns picture-analysis blocks into host-order state, hands out copies of it for drawing, and
 * keeps the switches for what is shown. DataParse removes the escape markers and picks a parser by
 * block type, while IvaV2Parse takes version-2 blocks as they are; both fill the same kind of
 * state record. DataCopy clones the parts still present and then ages them, so a part disappears
 * after enough copies unless new data resets its age. The state is not locked here and parsing may
 * free a buffer that a clone is reading, so calls on one state must not overlap.
 */
#include "decode/module_iva.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/com_public_fun.h"
#include "core/player_log.h"
#include "platform/bytes.h"

namespace {

// Extra bytes in a buffer made by IvaFitBuffer. The recorded size includes them: a buffer made for
// 100 bytes has size 104 and is reused for up to 104.
constexpr uint32_t kSpare = 4;
constexpr uint32_t kMarkerLen = 3;
constexpr uint32_t kV1ResultMaxAge = 5;
constexpr uint32_t kV1RuleMaxAge = 60;

// Field widths of a version-2 target's fixed part, ended by the 0 that stops IvaFieldsToHost. They
// add up to 36 bytes; the tenth field, at byte 28, is the attribute length MeasureResults reads.
constexpr uint8_t kTargetLayout[] = {4, 4, 2, 2, 2, 2, 4, 4, 4, 4, 4, 0};

void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void StoreU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Every whole 32-bit word from big-endian to host order; trailing bytes as they are.
void WordsToHost(const uint8_t* src, uint32_t len, uint8_t* dst) {
  // With a len of 10, two words are converted and the last two bytes are copied unchanged.
  uint32_t i = 0;
  for (; i + 4 <= len; i += 4) StoreU32(dst + i, plat::LoadU32BE(src + i));
  std::memcpy(dst + i, src + i, len - i);
}

// The stream form converts the head as three whole words, like the rest of its block.
IVA_RES_HEAD_S ReadStreamHead(const uint8_t* p) {
  uint8_t host[IVA_HEAD_LEN];
  WordsToHost(p, IVA_HEAD_LEN, host);
  IVA_RES_HEAD_S h;
  // On a little-endian machine, converting the last word whole also exchanges its 16-bit halves:
  // the first takes bytes 10 and 11, the second bytes 8 and 9. IvaReadHead keeps them in wire
  // order, so the two readers are not interchangeable.
  std::memcpy(&h, host, sizeof h);
  return h;
}

void LogLenFailed() { PLAYER_LOG(PLAYER_LOG_ERROR, "IVADataLen Failed."); }

// Removes the escape markers of a stream block's payload into out: false for a broken chain.
bool Unmark(const uint8_t* block, uint32_t len, std::vector<uint8_t>* out) {
  // Byte 0 is the block type and bytes 1 and 2 give the first marker's offset within the payload.
  if (len < 3) return false;
  out->assign(block + 3, block + len);
  uint32_t offset = plat::LoadU16BE(block + 1);
  while (offset < out->size()) {
    if (offset < 1 || uint64_t(offset) + kMarkerLen > out->size()) return false;
    uint32_t distance = plat::LoadU16BE(out->data() + offset + 1);
    out->erase(out->begin() + long(offset), out->begin() + long(offset + kMarkerLen));
    // The erase moves the following data down to offset, so the distance counts from the byte
    // after the marker. A 10-byte payload with first offset 4 and distance 3 shrinks to 7 bytes,
    // offset becomes 7 and the chain ends.
    offset += distance;
  }
  // The last distance must land exactly on the end. A block without markers passes when its first
  // offset equals the payload length.
  return offset == out->size();
}

uint32_t CopyFailed(uint32_t rc) {
  PLAYER_LOG(PLAYER_LOG_ERROR, "Data Malloc And Copy Failed, Error[0x%x].", rc);
  return rc;
}

// A block that is too short is logged and dropped with 0, leaving the state as it was. One with
// only the head replaces the head words but keeps the earlier targets with their age, so the count
// is then held to that older buffer.
uint32_t ParseV1Result(const std::vector<uint8_t>& p, IVA_DATA_S* s) {
  if (p.size() < IVA_V1_RESULT_HEAD_LEN) {
    LogLenFailed();
    return 0;
  }
  uint32_t head[IVA_V1_RESULT_HEAD_WORDS];
  for (uint32_t i = 0; i < IVA_V1_RESULT_HEAD_WORDS; ++i) head[i] = plat::LoadU32BE(p.data() + 4 * i);
  uint32_t targets = uint32_t(p.size()) - IVA_V1_RESULT_HEAD_LEN;
  if (targets > 0) {
    if (uint32_t rc = DataMallocAndCopy(targets, p.data() + IVA_V1_RESULT_HEAD_LEN, &s->pucV1Result,
                                        &s->ulV1ResultLen, &s->ulV1ResultSize))
      return CopyFailed(rc);
    s->ulV1ResultAge = 0;
    s->ulV1ResultPresent = 1;
    s->ulVersion = 1;
  }
  // The drawing trusts the count: it is held to the targets the buffer holds.
  head[0] = std::min(head[0], s->ulV1ResultLen / IVA_V1_TARGET_LEN);
  std::memcpy(s->aulV1ResultHead, head, sizeof head);
  return 0;
}

uint32_t ParseV1Rule(const std::vector<uint8_t>& p, IVA_DATA_S* s) {
  if (p.size() < IVA_V1_RULE_LEN) {
    LogLenFailed();
    return 0;
  }
  // The rule has a fixed size and lives inside the state, so nothing is allocated; payload bytes
  // beyond that size are ignored.
  WordsToHost(p.data(), IVA_V1_RULE_LEN, s->aucV1Rule);
  s->ulV1RuleAge = 0;
  s->ulV1RulePresent = 1;
  s->ulVersion = 1;
  return 0;
}

uint32_t ParseStreamV2(const std::vector<uint8_t>& p, bool rules, IVA_DATA_S* s) {
  if (p.size() < IVA_HEAD_LEN) {
    LogLenFailed();
    return 0;
  }
  uint32_t rest = uint32_t(p.size()) - IVA_HEAD_LEN;
  uint32_t rc = rules ? DataMallocAndCopy(rest, p.data() + IVA_HEAD_LEN, &s->pucV2Rule, &s->ulV2RuleLen, &s->ulV2RuleSize)
                      : DataMallocAndCopy(rest, p.data() + IVA_HEAD_LEN, &s->pucV2Result, &s->ulV2ResultLen,
                                          &s->ulV2ResultSize);
  if (rc != 0) return CopyFailed(rc);
  if (rules) {
    s->stV2RuleHead = ReadStreamHead(p.data());
    s->ulV2RuleAge = 0;
    s->ulV2RulePresent = 1;
  } else {
    s->stV2ResultHead = ReadStreamHead(p.data());
    s->ulV2ResultAge = 0;
    // The stream form does not measure attributes, so the sum of an earlier SEI block must not
    // stay beside these targets.
    s->ulV2AttrLen = 0;
    s->ulV2ResultPresent = 1;
  }
  s->ulVersion = 2;
  return 0;
}

// The payload is stored in its wire byte order, without conversion; kind tells the two metadata
// types apart.
uint32_t ParseMeta(const std::vector<uint8_t>& p, uint32_t kind, IVA_META_DATA_S* m) {
  if (!IvaFitBuffer(&m->pucBuf, &m->ulBufSize, uint32_t(p.size()))) {
    m->ulLen = 0;
    m->ulNewData = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "DataParse: Malloc Failed.");
    return IVA_ERR_NO_MEMORY;
  }
  if (!p.empty()) std::memcpy(m->pucBuf, p.data(), p.size());
  m->ulKind = kind;
  m->ulNewData = 1;
  m->ulLen = uint32_t(p.size());
  return 0;
}

// A version-2 result block of num targets: the attribute sum, or false when a target runs
// past the block or the block is not exactly the targets.
bool MeasureResults(const uint8_t* p, uint32_t len, uint32_t num, uint64_t* attrSum) {
  // The position has 64 bits because an attribute length read from the data can be close to the
  // 32-bit limit and would wrap a smaller sum.
  uint64_t at = 0, sum = 0;
  for (uint32_t i = 0; i < num; ++i) {
    if (at + IVA_V2_TARGET_LEN > len) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Data Invalid, Total Len is [%u], Offset is [%llu].", len,
                 static_cast<unsigned long long>(at));
      return false;
    }
    uint32_t attr = plat::LoadU32BE(p + at + 28);
    sum += attr;
    at += IVA_V2_TARGET_LEN + uint64_t(attr);
  }
  *attrSum = sum;
  // The loop checks only a target's fixed part before reading it, so the last target's attributes
  // are checked here. Bytes left over after the targets still pass; ParseSeiResults compares the
  // exact length itself.
  return at <= len;
}

uint32_t ParseSeiRules(const uint8_t* data, uint32_t len, IVA_DATA_S* s) {
  IVA_RES_HEAD_S head = IvaReadHead(data);
  if (uint64_t(head.usNum) * IVA_V2_RULE_LEN + IVA_HEAD_LEN != len) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "ulDataLen Is Invalid, ulDataLen Is [%u].", len);
    return 0;
  }
  if (uint32_t rc = DataMallocAndCopy(len - IVA_HEAD_LEN, data + IVA_HEAD_LEN, &s->pucV2Rule, &s->ulV2RuleLen,
                                      &s->ulV2RuleSize)) {
    // A failed copy has already freed the old buffer, so the part must no longer count as present.
    s->ulV2RulePresent = 0;
    return rc;
  }
  // The SEI writes each point as two big-endian halves, x first.
  for (uint32_t r = 0; r < head.usNum; ++r) {
    uint8_t* points = s->pucV2Rule + r * IVA_V2_RULE_LEN + 16;
    for (uint32_t k = 0; k < IVA_V2_RULE_POINTS; ++k) {
      // Read from the wire because the buffer was already converted by whole words, which on a
      // little-endian machine puts y before x.
      const uint8_t* wire = data + IVA_HEAD_LEN + r * IVA_V2_RULE_LEN + 16 + 4 * k;
      StoreU16(points + 4 * k, plat::LoadU16BE(wire));
      StoreU16(points + 4 * k + 2, plat::LoadU16BE(wire + 2));
    }
  }
  s->stV2RuleHead = head;
  s->ulV2RuleAge = 0;
  s->ulV2RulePresent = 1;
  return 0;
}

uint32_t ParseSeiResults(const uint8_t* data, uint32_t len, IVA_DATA_S* s) {
  IVA_RES_HEAD_S head = IvaReadHead(data);
  uint64_t attr = 0;
  // The subtraction cannot wrap: IvaV2Parse lets through only blocks longer than the head.
  bool ok = MeasureResults(data + IVA_HEAD_LEN, len - IVA_HEAD_LEN, head.usNum, &attr);
  if (!ok || uint64_t(head.usNum) * IVA_V2_TARGET_LEN + attr + IVA_HEAD_LEN != len) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "ulDataLen Is Invalid, TargetNum Is [%u], ulDataLen Is [%u], Attlen Is [%llu].",
               head.usNum, len, static_cast<unsigned long long>(attr));
    return 0;
  }
  uint32_t attrLen = 0;
  if (uint32_t rc = DataMallocAndCopyEx(len - IVA_HEAD_LEN, data + IVA_HEAD_LEN, head.usNum, &s->pucV2Result,
                                        &s->ulV2ResultLen, &attrLen, &s->ulV2ResultSize)) {
    s->ulV2ResultPresent = 0;
    return rc;
  }
  s->stV2ResultHead = head;
  s->ulV2AttrLen = attrLen;
  s->ulV2ResultAge = 0;
  s->ulV2ResultPresent = 1;
  return 0;
}

// A shown part grows one copy older; false once it has aged out.
bool AgeV2(uint32_t* age, uint16_t showTime, uint32_t interval, uint32_t peek) {
  if (!peek) ++*age;
  // At 25 frames a second the interval is 40 ms. With a show time of 100, ages 1 and 2 give 40 and
  // 80 and pass, age 3 gives 120 and fails. DataCopy asks after cloning, so the part appears in
  // three copies.
  return uint64_t(showTime) >= uint64_t(*age) * interval;
}

}  // namespace

IVA_RES_HEAD_S IvaReadHead(const uint8_t* p) {
  return IVA_RES_HEAD_S{plat::LoadU32BE(p), plat::LoadU32BE(p + 4), plat::LoadU16BE(p + 8), plat::LoadU16BE(p + 10)};
}

uint32_t IvaFieldsToHost(const uint8_t* src, uint8_t* dst, const uint8_t* layout) {
  uint32_t at = 0;
  // Widths must be 4 or 2, since anything but 4 is converted as two bytes. No length is checked:
  // the caller must have measured the data.
  for (; *layout; at += *layout++) {
    if (*layout == 4)
      StoreU32(dst + at, plat::LoadU32BE(src + at));
    else
      StoreU16(dst + at, plat::LoadU16BE(src + at));
  }
  return at;
}

bool IvaFitBuffer(uint8_t** buf, uint32_t* size, uint32_t len) {
  if (*buf && len <= *size) return true;
  // The old contents are dropped, not moved, so callers must write the data anew. On failure the
  // pointer stays null with size 0.
  YWP_HeapFree(*buf);
  *size = 0;
  *buf = static_cast<uint8_t*>(YWP_HeapMalloc(size_t(len) + kSpare));
  if (!*buf) return false;
  *size = len + kSpare;
  return true;
}

bool IvaCopyBuffer(const uint8_t* src, uint32_t len, uint8_t** dst, uint32_t* size) {
  // A null source leaves the destination untouched and counts as success; DataClone relies on this
  // for parts that have no buffer.
  if (!src) return true;
  *dst = static_cast<uint8_t*>(YWP_HeapMalloc(size_t(len) + 1));
  if (!*dst) return false;
  std::memcpy(*dst, src, len);
  *size = len + 1;
  return true;
}

uint32_t DataMallocAndCopy(uint32_t len, const uint8_t* src, uint8_t** buf, uint32_t* stored, uint32_t* size) {
  if (!IvaFitBuffer(buf, size, len)) {
    *stored = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "DataMallocAndCopy: Malloc Failed.");
    return IVA_ERR_NO_MEMORY;
  }
  WordsToHost(src, len, *buf);
  *stored = len;
  return 0;
}

uint32_t DataMallocAndCopyEx(uint32_t len, const uint8_t* src, uint32_t num, uint8_t** buf, uint32_t* stored,
                             uint32_t* attrLen, uint32_t* size) {
  uint64_t sum = 0;
  // Measured before the buffer is touched, so bad data leaves the stored targets intact.
  if (!MeasureResults(src, len, num, &sum) || sum > UINT32_MAX) return IVA_ERR_DATA;
  if (!IvaFitBuffer(buf, size, len)) {
    *stored = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "DataMallocAndCopy: Malloc Failed.");
    return IVA_ERR_NO_MEMORY;
  }
  uint8_t* out = *buf;
  // The whole block is copied first, so attribute bytes keep their wire form; the loop then
  // converts only the fixed parts. It steps by the length in src, because the one in out is
  // already converted.
  std::memcpy(out, src, len);
  for (uint32_t i = 0, at = 0; i < num; ++i) {
    IvaFieldsToHost(src + at, out + at, kTargetLayout);
    at += IVA_V2_TARGET_LEN + plat::LoadU32BE(src + at + 28);
  }
  *stored = len;
  *attrLen = uint32_t(sum);
  return 0;
}

uint32_t DataParse(const uint8_t* block, uint32_t len, IVA_DATA_S* state, IVA_META_DATA_S* meta) {
  if (!block || !state || !meta) return IVA_ERR_NULL;
  // Skips the work when neither drawing nor a callback wants the data.
  if (!state->ulEnable && !state->ulCallbackSet && !meta->ulCallbackSet) return 0;
  // The markers are removed in a copy: the packet is also the recording's and the callbacks'.
  std::vector<uint8_t> payload;
  if (!Unmark(block, len, &payload)) {
    LogLenFailed();
    return 0;
  }
  switch (block[0]) {
    case IVA_TYPE_V1_RESULT: return ParseV1Result(payload, state);
    case IVA_TYPE_V1_RULE: return ParseV1Rule(payload, state);
    case IVA_TYPE_V2_RESULT: return ParseStreamV2(payload, false, state);
    case IVA_TYPE_V2_RULE: return ParseStreamV2(payload, true, state);
    case IVA_TYPE_META_0: return ParseMeta(payload, 0, meta);
    case IVA_TYPE_META_1: return ParseMeta(payload, 1, meta);
    default: return 0;
  }
}

uint32_t IvaV2Parse(uint32_t type, const uint8_t* data, uint32_t len, IVA_DATA_S* state) {
  if (!data || !state) return IVA_ERR_NULL;
  // A block with nothing after its head, or with a zero second head word, is ignored and the
  // earlier data stays. The SEI parsers do not write ulVersion, so DataCopy shows their parts only
  // while it is 2.
  if (len <= IVA_HEAD_LEN || plat::LoadU32BE(data + 4) == 0) return 0;
  if (type == IVA_TYPE_V2_RULE) return ParseSeiRules(data, len, state);
  if (type == IVA_TYPE_V2_RESULT) return ParseSeiResults(data, len, state);
  return 0;
}

IVA_DATA_S* DataClone(const IVA_DATA_S* src) {
  if (!src) return nullptr;
  auto* c = static_cast<IVA_DATA_S*>(YWP_HeapMalloc(sizeof(IVA_DATA_S)));
  if (!c) return nullptr;
  *c = *src;
  // The assignment also copied the source's pointers. They must be cleared before the first
  // allocation, or the DataFree on failure would release the source's buffers.
  c->pucV1Result = c->pucV2Rule = c->pucV2Result = nullptr;
  c->ulV1ResultSize = c->ulV2RuleSize = c->ulV2ResultSize = 0;
  if (!IvaCopyBuffer(src->pucV1Result, src->ulV1ResultLen, &c->pucV1Result, &c->ulV1ResultSize) ||
      !IvaCopyBuffer(src->pucV2Rule, src->ulV2RuleLen, &c->pucV2Rule, &c->ulV2RuleSize) ||
      !IvaCopyBuffer(src->pucV2Result, src->ulV2ResultLen, &c->pucV2Result, &c->ulV2ResultSize)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc Failed.");
    DataFree(&c);
  }
  return c;
}

IVA_DATA_S* DataCopy(IVA_DATA_S* s, uint32_t frameRate, uint32_t peek) {
  if (!s || frameRate == 0) return nullptr;
  // Age 0 means that no drawing copy has taken the part yet; a peek leaves the age alone.
  bool newV2 = (s->ulV2ResultPresent && s->ulV2ResultAge == 0) || (s->ulV2RulePresent && s->ulV2RuleAge == 0);
  // A peek copy only for new version-2 data: version-1 parts, which age with every copy,
  // would otherwise age twice as fast while a callback is set.
  if (peek ? (s->ulVersion != 2 || !newV2) : !s->ulEnable) return nullptr;
  bool any = s->ulVersion == 1   ? s->ulV1ResultPresent || s->ulV1RulePresent
             : s->ulVersion == 2 ? s->ulV2ResultPresent || s->ulV2RulePresent
                                 : false;
  if (!any) return nullptr;
  // The copy takes only the parts that are shown.
  IVA_DATA_S shown{};
  // This local record only borrows the state's buffers and must not be freed; DataClone gives the
  // result its own.
  shown.ulEnable = 1;
  shown.ulVersion = s->ulVersion;
  // Milliseconds per frame, rounded down: 30 gives 33. Above 1000 frames a second it is 0 and
  // version-2 parts do not age out.
  uint32_t interval = 1000 / frameRate;
  if (s->ulVersion == 1) {
    if (s->ulV1ResultPresent) {
      std::memcpy(shown.aulV1ResultHead, s->aulV1ResultHead, sizeof shown.aulV1ResultHead);
      shown.pucV1Result = s->pucV1Result;
      shown.ulV1ResultLen = s->ulV1ResultLen;
      shown.ulV1ResultPresent = 1;
    }
    if (s->ulV1RulePresent) {
      std::memcpy(shown.aucV1Rule, s->aucV1Rule, IVA_V1_RULE_LEN);
      shown.ulV1RulePresent = 1;
    }
  } else {
    if (s->ulV2ResultPresent) {
      shown.stV2ResultHead = s->stV2ResultHead;
      shown.pucV2Result = s->pucV2Result;
      shown.ulV2ResultLen = s->ulV2ResultLen;
      shown.ulV2AttrLen = s->ulV2AttrLen;
      shown.ulV2ResultPresent = 1;
    }
    if (s->ulV2RulePresent) {
      shown.stV2RuleHead = s->stV2RuleHead;
      shown.pucV2Rule = s->pucV2Rule;
      shown.ulV2RuleLen = s->ulV2RuleLen;
      shown.ulV2RulePresent = 1;
    }
  }
  IVA_DATA_S* copy = DataClone(&shown);
  if (!copy) return nullptr;
  if (s->ulVersion == 1) {
    // Aging follows the clone, so a failed clone costs no age. With a limit of 5 the sixth copy
    // still holds the result and clears it for the next; a rule lasts 61 copies.
    if (s->ulV1ResultPresent && ++s->ulV1ResultAge > kV1ResultMaxAge) s->ulV1ResultPresent = 0;
    if (s->ulV1RulePresent && ++s->ulV1RuleAge > kV1RuleMaxAge) s->ulV1RulePresent = 0;
  } else {
    if (s->ulV2ResultPresent && !AgeV2(&s->ulV2ResultAge, s->stV2ResultHead.usShowTime, interval, peek))
      s->ulV2ResultPresent = 0;
    if (s->ulV2RulePresent && !AgeV2(&s->ulV2RuleAge, s->stV2RuleHead.usShowTime, interval, peek))
      s->ulV2RulePresent = 0;
  }
  return copy;
}

void DataFree(IVA_DATA_S** copy) {
  if (!copy || !*copy) return;
  // The record's buffers go first, as their pointers are lost with it.
  DataFreeState(*copy);
  YWP_HeapFree(*copy);
  *copy = nullptr;
}

// Resets the whole record, including ulEnable and ulCallbackSet, so these must be set again before
// the state is reused.
void DataFreeState(IVA_DATA_S* state) {
  if (!state) return;
  YWP_HeapFree(state->pucV1Result);
  YWP_HeapFree(state->pucV2Rule);
  YWP_HeapFree(state->pucV2Result);
  *state = IVA_DATA_S{};
}

void DataFreeMeta(IVA_META_DATA_S* meta) {
  if (!meta) return;
  YWP_HeapFree(meta->pucBuf);
  *meta = IVA_META_DATA_S{};
}

// ---- switches

namespace {

struct ShowTable {
  OSD_SHOW_PARAM_S astPort[OSD_PORTS];
  std::atomic<uint32_t> aulGlobal[OSD_IVA_SWITCHES];
  std::atomic<uint32_t> ulMode{0};
  // The global set and every port start with the same analysis switches: the first three on, the
  // fourth off.
  ShowTable() {
    const uint32_t iva[OSD_IVA_SWITCHES] = {1, 1, 1, 0};
    const uint32_t thermal[OSD_THERMAL_SWITCHES] = {1, 1, 1, 1, 0};
    for (uint32_t k = 0; k < OSD_IVA_SWITCHES; ++k) aulGlobal[k] = iva[k];
    for (OSD_SHOW_PARAM_S& p : astPort) {
      for (uint32_t k = 0; k < OSD_IVA_SWITCHES; ++k) p.aulIva[k] = iva[k];
      for (auto& t : p.aulTargetTag) t = 1;
      p.ulAttrText = 0;
      p.ulAttrTextSize = 0;
      p.ulTempType = 0;
      for (uint32_t k = 0; k < OSD_THERMAL_SWITCHES; ++k) p.aulThermal[k] = thermal[k];
    }
  }
};

// Built before main: no reader on any thread meets the table half made.
ShowTable g_show;

}  // namespace

// Returns the live table entry, which the caller must not free; a port out of range gives null.
OSD_SHOW_PARAM_S* InitShowParam(uint32_t port) { return port < OSD_PORTS ? &g_show.astPort[port] : nullptr; }

// Bit k of flags sets switch k: 5 turns on switches 0 and 2 and turns off 1 and 3. A mode above 1
// counts as 0, which ignores port.
uint32_t SetIvaShowParam(uint32_t flags, uint32_t mode, uint32_t port) {
  if (mode > 1) mode = 0;
  std::atomic<uint32_t>* target = g_show.aulGlobal;
  if (mode == 1) {
    if (port >= OSD_PORTS) return IVA_ERR_PORT;
    target = g_show.astPort[port].aulIva;
  }
  for (uint32_t k = 0; k < OSD_IVA_SWITCHES; ++k) target[k] = (flags >> k) & 1;
  // Stored after the switches, so a reader that sees a change to mode 1 also sees the port's new
  // values. The mode holds for all ports: the others then use their own sets.
  g_show.ulMode = mode;
  return 0;
}

uint32_t GetIvaShowSwitch(uint32_t port, uint32_t which) {
  if (which >= OSD_IVA_SWITCHES) return 0;
  // A port out of range falls back to the global switches even in mode 1.
  if (g_show.ulMode == 1 && port < OSD_PORTS) return g_show.astPort[port].aulIva[which];
  return g_show.aulGlobal[which];
}

uint32_t GetIvaShowMode() { return g_show.ulMode; }
