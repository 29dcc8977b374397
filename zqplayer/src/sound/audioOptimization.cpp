/*
 * Collects a port's decoded sound into batches and runs each full batch in place through up to
 * three processing stages. Setters store settings in the port record under oAoSetLock and mark the
 * stage as new; Audio_Optimization copies those settings once per batch and works on the copy with
 * that lock released. Input gathers in pAoInBuf, a full batch is copied to pAoOutBuf, and the
 * decoded sound is then pointed there. Stage handles are made on demand and kept in the record
 * between batches, so Audio_ZQAo_Free must run before the record goes away.
 */
#include "sound/audioOptimization.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "api/player_error.h"
#include "core/com_public_fun.h"
#include "core/player_log.h"
#include "core/player_manager.h"

namespace {

constexpr uint32_t kAoRate = 8000;
constexpr uint32_t kFrameBytes = kAoRate * 2 / 100;  // 10 ms of 16-bit mono
constexpr uint32_t kMinBatchFrames = 16;
constexpr uint32_t kFirstBufferFrames = 80;
// These are the states kept in the record, not the setters' argument: a setter's state of 1 means
// off, while 1 here means on.
constexpr uint32_t kStateOff = 0, kStateOn = 1, kStateNew = 2;

std::atomic<const ZQAO_OPS_S*> g_ops{nullptr};

// The library's table is fetched once, on the first call. An override is looked up on every call
// and takes precedence while it is set.
const ZQAO_OPS_S& Ops() {
  static const ZQAO_OPS_S library = ZQAo_LibraryOps();
  const ZQAO_OPS_S* ops = g_ops.load();
  return ops ? *ops : library;
}

// The settings one batch runs with, taken together: a stage with new settings is made again.
struct AoBatch {
  uint32_t agc = 0, ns = 0, nsx = 0;
  bool remakeAgc = false, remakeNs = false, remakeNsx = false;
  uint32_t nsPolicy = 0, nsxPolicy = 0;
  int32_t minLevel = 0, maxLevel = 0;
  uint16_t mode = 0;
  ZQAO_AGC_CONFIG_S config{};
};

// Turns kStateNew into kStateOn as it reads, so a remake request is reported to one batch only.
// The caller holds the settings lock, otherwise a setter's new request could be overwritten here.
uint32_t TakeState(uint32_t* state, bool* remake) {
  *remake = *state == kStateNew;
  if (*remake) *state = kStateOn;
  return *state;
}

AoBatch TakeSettings(PLAYER_PORT_S* rec) {
  std::lock_guard<std::mutex> lk(rec->oAoSetLock);
  AoBatch b;
  b.agc = TakeState(&rec->ulAgcType, &b.remakeAgc);
  b.ns = TakeState(&rec->ulNsType, &b.remakeNs);
  b.nsx = TakeState(&rec->ulNsxType, &b.remakeNsx);
  b.nsPolicy = rec->ulNsPolicy;
  b.nsxPolicy = rec->ulNsxPolicy;
  b.minLevel = rec->lAgcMinLevel;
  b.maxLevel = rec->lAgcMaxLevel;
  b.mode = rec->usAgcMode;
  b.config = {int16_t(rec->usAgcTargetLevelDbfs), int16_t(rec->usAgcCompressionGaindB), rec->ucAgcLimiterEnable};
  return b;
}

// Under the settings lock.
void UpdateAoOn(PLAYER_PORT_S* rec) {
  // New and on both count as on, so TakeState can change one into the other without refreshing
  // this flag.
  rec->bAoOn = rec->ulAgcType != kStateOff || rec->ulNsxType != kStateOff || rec->ulNsType != kStateOff;
}

// The setters reach the record under the port table's lock, so that it cannot be freed meanwhile.
template <class Set>
uint32_t SetStage(uint32_t port, Set&& set) {
  // Lock order is the port table first, then oAoSetLock. The decode side takes only the second,
  // and just for the copy, so a setter never waits for a batch to be processed.
  uint32_t rc = Player_WithPortRecord(port, [&](PLAYER_PORT_S* rec) {
    std::lock_guard<std::mutex> lk(rec->oAoSetLock);
    set(rec);
    UpdateAoOn(rec);
    return 0u;
  });
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%u] Failed", port);
  return rc;
}

// NS and NSX: the same five operations, their codes and texts.
struct Suppressor {
  const char* name;
  const char* createFailed;
  int32_t (*create)(void**);
  int32_t (*free)(void*);
  int32_t (*init)(void*, uint32_t);
  int32_t (*setPolicy)(void*, int32_t);
  int32_t (*process)(void*, const int16_t*, const int16_t*, int16_t*, int16_t*);
  uint32_t errCreate, errInit, errPolicy;
};

Suppressor Ns() {
  const ZQAO_OPS_S& o = Ops();
  return {"Ns", "Port[%03u] Failed, ZQAoNs_Create(retcode:%d) Fail", o.pfnNsCreate, o.pfnNsFree, o.pfnNsInit,
          o.pfnNsSetPolicy, o.pfnNsProcess, PLAYER_ERR_INNER_NS_CREATE, PLAYER_ERR_INNER_NS_INIT,
          PLAYER_ERR_INNER_NS_POLICY};
}

Suppressor Nsx() {
  const ZQAO_OPS_S& o = Ops();
  return {"Nsx", "Port[%03u] Failed, ZQAoNsx_Create(Retcode:%d) Fail", o.pfnNsxCreate, o.pfnNsxFree, o.pfnNsxInit,
          o.pfnNsxSetPolicy, o.pfnNsxProcess, PLAYER_ERR_INNER_NSX_CREATE, PLAYER_ERR_INNER_NSX_INIT,
          PLAYER_ERR_INNER_NSX_POLICY};
}

// Clearing the handle makes a second call do nothing and makes the stage create a new one when it
// next runs.
void FreeHandle(int32_t (*free)(void*), void** handle) {
  if (*handle) free(*handle);
  *handle = nullptr;
}

// Keeps an existing handle, and with it what the stage has learned from earlier batches, unless
// new settings ask for a remake. The policy is applied only while a handle is being made, which is
// why a changed policy needs a new handle.
uint32_t ReadySuppressor(PLAYER_PORT_S* rec, const Suppressor& s, void** handle, bool remake, uint32_t policy) {
  if (remake) FreeHandle(s.free, handle);
  if (*handle) return 0;
  if (int32_t rc = s.create(handle)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, s.createFailed, rec->ulPort, rc);
    *handle = nullptr;
    return s.errCreate;
  }
  uint32_t err = 0;
  if (int32_t rc = s.init(*handle, kAoRate)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, ZQAo%s_Init(Retcode:%d) Fail", rec->ulPort, s.name, rc);
    err = s.errInit;
  } else if (int32_t rc = s.setPolicy(*handle, int32_t(policy))) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, ZQAo%s_set_policy(Retcode:%d) Fail", rec->ulPort, s.name, rc);
    err = s.errPolicy;
  }
  // A half-prepared handle must not stay in the record: the check above would take it as ready.
  // With it gone, the next batch tries the whole creation again.
  if (err) FreeHandle(s.free, handle);
  return err;
}

uint32_t RunSuppressor(PLAYER_PORT_S* rec, const Suppressor& s, void** handle, bool remake, uint32_t policy,
                       int16_t* pcm, uint32_t frames) {
  if (uint32_t rc = ReadySuppressor(rec, s, handle, remake, policy)) return rc;
  const uint32_t samples = kFrameBytes / 2;
  for (uint32_t i = 0; i < frames; ++i) {
    int16_t* frame = pcm + size_t(i) * samples;
    // The same 80 samples serve as input and output. After a failure the earlier frames are
    // already altered and the later ones are not, so the caller must not use the batch.
    if (int32_t rc = s.process(*handle, frame, nullptr, frame, nullptr)) {
      PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Failed, ZQAo%s_Process(Retcode:%d) Fail", rec->ulPort, s.name, rc);
      return uint32_t(rc);
    }
  }
  return 0;
}

uint32_t ReadyAgc(PLAYER_PORT_S* rec, const AoBatch& b) {
  const ZQAO_OPS_S& o = Ops();
  if (b.remakeAgc) FreeHandle(o.pfnAgcFree, &rec->hAgc);
  if (rec->hAgc) return 0;
  if (int32_t rc = o.pfnAgcCreate(&rec->hAgc)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, ZQAoAgc_Create(Retcode:%d) Fail", rec->ulPort, rc);
    rec->hAgc = nullptr;
    return PLAYER_ERR_INNER_AGC_CREATE;
  }
  uint32_t err = 0;
  if (int32_t rc = o.pfnAgcInit(rec->hAgc, b.minLevel, b.maxLevel, int16_t(b.mode), kAoRate)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, ZQAoAgc_Init(Retcode:%d) Fail", rec->ulPort, rc);
    err = PLAYER_ERR_INNER_AGC_INIT;
  } else if (int32_t rc = o.pfnAgcSetConfig(rec->hAgc, b.config)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, ZQAoAgc_set_config(Retcode:%d) Fail", rec->ulPort, rc);
    err = PLAYER_ERR_INNER_AGC_CONFIG;
  }
  if (err) FreeHandle(o.pfnAgcFree, &rec->hAgc);
  return err;
}

uint32_t RunAgc(PLAYER_PORT_S* rec, const AoBatch& b, int16_t* pcm, uint32_t frames) {
  if (uint32_t rc = ReadyAgc(rec, b)) return rc;
  const uint32_t samples = kFrameBytes / 2;
  for (uint32_t i = 0; i < frames; ++i) {
    int16_t* frame = pcm + size_t(i) * samples;
    // Both values are outputs the call asks for; neither is used or carried to the next frame.
    int32_t micOut = 0;
    uint8_t saturated = 0;
    if (int32_t rc = Ops().pfnAgcProcess(rec->hAgc, frame, nullptr, int16_t(samples), frame, nullptr, 0, &micOut, 0,
                                         &saturated)) {
      PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Failed, ZQAoAgc_Process, Error(0x%x)", rec->ulPort, uint32_t(rc));
      return uint32_t(rc);
    }
  }
  return 0;
}

// The stages chain: each works on the output of the one before.
uint32_t RunStages(PLAYER_PORT_S* rec, const AoBatch& b, int16_t* pcm, uint32_t frames) {
  uint32_t rc = 0;
  // A stage that is off is skipped but keeps its handle; switching it on again marks it new, which
  // replaces that handle. The first error ends the chain.
  if (b.agc) rc = RunAgc(rec, b, pcm, frames);
  if (!rc && b.ns) rc = RunSuppressor(rec, Ns(), &rec->hNs, b.remakeNs, b.nsPolicy, pcm, frames);
  if (!rc && b.nsx) rc = RunSuppressor(rec, Nsx(), &rec->hNsx, b.remakeNsx, b.nsxPolicy, pcm, frames);
  return rc;
}

void FreeHandles(PLAYER_PORT_S* rec) {
  const ZQAO_OPS_S& o = Ops();
  FreeHandle(o.pfnAgcFree, &rec->hAgc);
  FreeHandle(o.pfnNsFree, &rec->hNs);
  FreeHandle(o.pfnNsxFree, &rec->hNsx);
}

void FreeBuffers(PLAYER_PORT_S* rec) {
  YWP_HeapFree(rec->pAoInBuf);
  YWP_HeapFree(rec->pAoOutBuf);
  rec->pAoInBuf = rec->pAoOutBuf = nullptr;
  rec->ulAoBufSize = rec->ulAoFill = 0;
}

// The work buffers hold a batch and a frame of the largest size seen, so that a frame always
// fits beside what is collected.
uint32_t FitBuffers(PLAYER_PORT_S* rec, uint32_t frameLen) {
  // Computed in 64 bits so that the sum cannot wrap. Sound of 3,200 bytes with a 21-frame batch
  // needs 3,360 + 3,200 = 6,560 bytes and gets the floor of 80 * 160 = 12,800; sound of 8,000
  // bytes with 51 frames needs 16,160.
  uint64_t need = std::max<uint64_t>(uint64_t(rec->ulAoNeedFrames) * kFrameBytes + frameLen,
                                     uint64_t(kFirstBufferFrames) * kFrameBytes);
  if (need <= rec->ulAoBufSize) return 0;
  auto* in = static_cast<uint8_t*>(YWP_HeapMalloc(size_t(need)));
  auto* out = static_cast<uint8_t*>(YWP_HeapMalloc(size_t(need)));
  if (!in || !out) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Malloc(Size:%llu) Failed", rec->ulPort,
               static_cast<unsigned long long>(need));
    YWP_HeapFree(in);
    YWP_HeapFree(out);
    FreeBuffers(rec);
    return PLAYER_ERR_NO_MEMORY;
  }
  if (rec->ulAoFill) std::memcpy(in, rec->pAoInBuf, rec->ulAoFill);
  // Saved first because FreeBuffers resets the fill count along with the buffers.
  uint32_t fill = rec->ulAoFill;
  FreeBuffers(rec);
  rec->pAoInBuf = in;
  rec->pAoOutBuf = out;
  rec->ulAoBufSize = uint32_t(need);
  rec->ulAoFill = fill;
  return 0;
}

void GrowBatch(PLAYER_PORT_S* rec, uint32_t frames) {
  uint32_t need = std::max(rec->ulAoNeedFrames, kMinBatchFrames);
  if (frames > kMinBatchFrames && frames > need) {
    // The extra frame covers a tail shorter than 10 ms: 3,300 bytes count as 20 whole frames, and
    // the batch of 21 holds 3,360. The batch size is never reduced again here.
    need = frames + 1;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] info, NeedPacket change to %u", rec->ulPort, need);
  }
  rec->ulAoNeedFrames = need;
}

}  // namespace

uint32_t Audio_SetAoNsState(uint32_t port, uint32_t state, uint32_t policy) {
  return SetStage(port, [&](PLAYER_PORT_S* rec) {
    // Repeating a call with unchanged values still requests a new handle. Switching off leaves the
    // stored policy as it was.
    rec->ulNsType = state == 1 ? kStateOff : kStateNew;
    if (state != 1) rec->ulNsPolicy = policy;
  });
}

uint32_t Audio_SetAoNsxState(uint32_t port, uint32_t state, uint32_t policy) {
  return SetStage(port, [&](PLAYER_PORT_S* rec) {
    rec->ulNsxType = state == 1 ? kStateOff : kStateNew;
    if (state != 1) rec->ulNsxPolicy = policy;
  });
}

uint32_t Audio_SetAoAgcState(uint32_t port, uint32_t state, int32_t minLevel, int32_t maxLevel, uint32_t gaindB,
                             uint32_t mode, uint32_t targetDbfs, uint32_t limiter) {
  return SetStage(port, [&](PLAYER_PORT_S* rec) {
    rec->ulAgcType = state == 1 ? kStateOff : kStateNew;
    if (state == 1) return;
    rec->lAgcMinLevel = minLevel;
    rec->lAgcMaxLevel = maxLevel;
    rec->usAgcCompressionGaindB = uint16_t(gaindB);
    rec->usAgcMode = uint16_t(mode);
    rec->usAgcTargetLevelDbfs = uint16_t(targetDbfs);
    rec->ucAgcLimiterEnable = uint8_t(limiter);
  });
}

uint32_t Audio_Optimization(PLAYER_PORT_S* rec) {
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port Not Exist.");
    return PLAYER_ERR_NO_PORT;
  }
  CODE_SOUND_S& sound = rec->stDecodedSound;
  if (!rec->bAoOn || sound.ulSampleRate != kAoRate || sound.ulLen == 0) {
    rec->ulAoFill = 0;  // what was collected before the stages went off is not played later
    return 0;
  }
  if (rec->ulAoSampleRate != kAoRate) {
    FreeHandles(rec);
    rec->ulAoSampleRate = kAoRate;
  }
  // The batch size must be settled before FitBuffers, which sizes the buffers from it.
  GrowBatch(rec, sound.ulLen / kFrameBytes);
  if (uint32_t rc = FitBuffers(rec, sound.ulLen)) return rc;
  std::memcpy(rec->pAoInBuf + rec->ulAoFill, sound.pucData, sound.ulLen);
  rec->ulAoFill += sound.ulLen;
  const uint32_t batch = rec->ulAoNeedFrames * kFrameBytes;
  // With 320-byte sounds and the smallest batch of 16 * 160 = 2,560 bytes, seven calls end here
  // and the eighth goes on.
  if (rec->ulAoFill < batch) return PLAYER_ERR_DECODE_WARNING;
  std::memcpy(rec->pAoOutBuf, rec->pAoInBuf, batch);
  rec->ulAoFill -= batch;
  // The rest moves to the front for the next batch; memmove because the two ranges may overlap.
  // With 3,200-byte sounds and a 3,360-byte batch, the second call leaves 6,400 - 3,360 = 3,040
  // bytes.
  std::memmove(rec->pAoInBuf, rec->pAoInBuf + batch, rec->ulAoFill);
  // A failed stage drops its batch: what is collected never stays stuck behind it.
  if (uint32_t rc = RunStages(rec, TakeSettings(rec), reinterpret_cast<int16_t*>(rec->pAoOutBuf), rec->ulAoNeedFrames))
    return rc;
  // The sound only borrows this buffer: its data lasts until a later batch overwrites it or the
  // buffers are replaced or freed.
  sound.pucData = rec->pAoOutBuf;
  sound.ulLen = batch;
  return 0;
}

void Audio_ZQAo_Free(PLAYER_PORT_S* rec) {
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port Failed.");
    return;
  }
  FreeHandles(rec);
  FreeBuffers(rec);
}

// Only the pointer is kept, so the table must outlive its use. Handles are freed through whichever
// table is current, so it should not change while a port holds any.
void Audio_SetZQAoOps(const ZQAO_OPS_S* ops) { g_ops = ops; }
