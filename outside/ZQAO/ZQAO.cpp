// Gain control and noise suppression over speexdsp's preprocessor: each handle is one
// preprocessor state with only its own stage switched on. NS and NSX are two independent
// suppressors whose depth follows the policy level.
#include "ZQAO.h"

#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Serves all three stages from one set of helpers; each exported function only adds its kind,
// which is checked against the handle on every later call. A handle starts without a speex state,
// gets one from Init, and only then can process frames. Settings live in the handle, so those made
// before Init are applied by it, later ones go to the running state at once, and a second Init
// keeps them.
enum class Kind { kNs, kNsx, kAgc };

constexpr int32_t kFail = -1;
// Suppression in dB for policies 0 (mild) to 3.
constexpr int kSuppressDb[] = {-15, -20, -25, -30};

// A null pstState means not initialised; Release brings a handle back to that condition without
// losing its settings.
struct AoHandle {
  Kind eKind;
  SpeexPreprocessState* pstState = nullptr;
  uint32_t ulFrame = 0;  // samples per 10 ms frame once initialised
  int32_t lPolicy = 0;
  ZQAO_AGC_CONFIG_S stAgc{3, 9, 1};
};

// The kind is read through the pointer, so p must be null or a handle that has not been freed. A
// handle of another kind comes back as null.
AoHandle* Handle(void* p, Kind kind) {
  auto* h = static_cast<AoHandle*>(p);
  return h && h->eKind == kind ? h : nullptr;
}

AoHandle* Ready(void* p, Kind kind) {
  AoHandle* h = Handle(p, kind);
  return h && h->pstState ? h : nullptr;
}

// The nothrow form turns a failed allocation into -1 and a null *out, so no exception crosses the
// C interface.
int32_t Create(void** out, Kind kind) {
  if (!out) return kFail;
  *out = new (std::nothrow) AoHandle{kind};
  return *out ? 0 : kFail;
}

void Release(AoHandle* h) {
  if (h->pstState) speex_preprocess_state_destroy(h->pstState);
  // Clearing the pointer keeps a later Release from destroying the state twice and makes Ready
  // refuse the handle.
  h->pstState = nullptr;
}

int32_t Free(void* p, Kind kind) {
  AoHandle* h = Handle(p, kind);
  if (!h) return kFail;
  Release(h);
  delete h;
  return 0;
}

bool Ctl(SpeexPreprocessState* st, int request, int value) {
  return speex_preprocess_ctl(st, request, &value) == 0;
}

// The ctl call takes an untyped address and reads it by request: the AGC level is read as a float,
// so sending it through Ctl would misread the bits.
bool CtlFloat(SpeexPreprocessState* st, int request, float value) {
  return speex_preprocess_ctl(st, request, &value) == 0;
}

bool ApplyPolicy(AoHandle* h) {
  // The policy indexes the table unchecked here; SetPolicy admits only 0 to 3.
  return Ctl(h->pstState, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, kSuppressDb[h->lPolicy]);
}

bool ApplyAgc(AoHandle* h) {
  // Turns dB below full scale into a sample amplitude: the default 3 gives 32767 * 10^-0.15, about
  // 23197, and 0 gives 32767.
  float level = float(32767.0 * std::pow(10.0, -h->stAgc.sTargetLevelDbfs / 20.0));
  return CtlFloat(h->pstState, SPEEX_PREPROCESS_SET_AGC_LEVEL, level) &&
         Ctl(h->pstState, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, h->stAgc.sCompressionGaindB);
}

// A preprocessor with every stage off but the handle's own.
int32_t Init(void* p, Kind kind, uint32_t rate) {
  AoHandle* h = Handle(p, kind);
  if (!h || (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000)) return kFail;
  // The arguments are checked first, so a bad rate leaves a running state untouched; past this
  // point the old state is gone even if Init fails.
  Release(h);
  // 10 ms of samples: 80 at 8000 Hz, 480 at 48000 Hz.
  h->ulFrame = rate / 100;
  h->pstState = speex_preprocess_state_init(int(h->ulFrame), int(rate));
  if (!h->pstState) return kFail;
  bool agc = kind == Kind::kAgc;
  // Voice detection and dereverberation are off from the start.
  bool ok = Ctl(h->pstState, SPEEX_PREPROCESS_SET_DENOISE, !agc) && Ctl(h->pstState, SPEEX_PREPROCESS_SET_AGC, agc) &&
            (agc ? ApplyAgc(h) : ApplyPolicy(h));
  // A state that took only part of its settings is dropped, so the handle counts as not
  // initialised.
  if (!ok) {
    Release(h);
    return kFail;
  }
  return 0;
}

int32_t SetPolicy(void* p, Kind kind, int32_t policy) {
  AoHandle* h = Handle(p, kind);
  if (!h || policy < 0 || policy > 3) return kFail;
  h->lPolicy = policy;
  // Without a state, storing the policy is enough and the result is 0, as Init applies it.
  return !h->pstState || ApplyPolicy(h) ? 0 : kFail;
}

int32_t Run(AoHandle* h, const int16_t* in, int16_t* out) {
  if (!in || !out) return kFail;
  // The preprocessor works in place, so the input is first copied to the output; memmove also
  // allows buffers that partly overlap.
  if (in != out) std::memmove(out, in, h->ulFrame * sizeof(int16_t));
  speex_preprocess_run(h->pstState, out);
  return 0;
}

// No sample count is passed, so both buffers must hold a full frame for the rate given to Init,
// such as 160 samples at 16000 Hz.
int32_t Process(void* p, Kind kind, const int16_t* in, int16_t* out) {
  AoHandle* h = Ready(p, kind);
  return h ? Run(h, in, out) : kFail;
}

}  // namespace

extern "C" {

int32_t ZQAoNs_Create(void** ppHandle) { return Create(ppHandle, Kind::kNs); }
int32_t ZQAoNs_Free(void* pHandle) { return Free(pHandle, Kind::kNs); }
int32_t ZQAoNs_Init(void* pHandle, uint32_t ulSampleRate) { return Init(pHandle, Kind::kNs, ulSampleRate); }
int32_t ZQAoNs_set_policy(void* pHandle, int32_t lPolicy) { return SetPolicy(pHandle, Kind::kNs, lPolicy); }
int32_t ZQAoNs_Process(void* pHandle, const int16_t* psIn, const int16_t*, int16_t* psOut, int16_t*) {
  return Process(pHandle, Kind::kNs, psIn, psOut);
}

int32_t ZQAoNsx_Create(void** ppHandle) { return Create(ppHandle, Kind::kNsx); }
int32_t ZQAoNsx_Free(void* pHandle) { return Free(pHandle, Kind::kNsx); }
int32_t ZQAoNsx_Init(void* pHandle, uint32_t ulSampleRate) { return Init(pHandle, Kind::kNsx, ulSampleRate); }
int32_t ZQAoNsx_set_policy(void* pHandle, int32_t lPolicy) { return SetPolicy(pHandle, Kind::kNsx, lPolicy); }
int32_t ZQAoNsx_Process(void* pHandle, const int16_t* psIn, const int16_t*, int16_t* psOut, int16_t*) {
  return Process(pHandle, Kind::kNsx, psIn, psOut);
}

int32_t ZQAoAgc_Create(void** ppHandle) { return Create(ppHandle, Kind::kAgc); }
int32_t ZQAoAgc_Free(void* pHandle) { return Free(pHandle, Kind::kAgc); }

int32_t ZQAoAgc_Init(void* pHandle, int32_t lMinLevel, int32_t lMaxLevel, int16_t sMode, uint32_t ulSampleRate) {
  // The level range and mode are only checked, not stored.
  if (lMinLevel > lMaxLevel || sMode < 0 || sMode > 3) return kFail;
  return Init(pHandle, Kind::kAgc, ulSampleRate);
}

int32_t ZQAoAgc_set_config(void* pHandle, ZQAO_AGC_CONFIG_S stConfig) {
  AoHandle* h = Handle(pHandle, Kind::kAgc);
  if (!h || stConfig.sTargetLevelDbfs < 0 || stConfig.sTargetLevelDbfs > 31 || stConfig.sCompressionGaindB < 0 ||
      stConfig.sCompressionGaindB > 90 || stConfig.ucLimiterEnable > 1)
    return kFail;
  // Reached only when every field is in range, so a refused configuration leaves the earlier one
  // whole.
  h->stAgc = stConfig;
  return !h->pstState || ApplyAgc(h) ? 0 : kFail;
}

int32_t ZQAoAgc_Process(void* pHandle, const int16_t* psIn, const int16_t*, int16_t sSamples, int16_t* psOut,
                        int16_t*, int32_t lInMicLevel, int32_t* plOutMicLevel, int16_t,
                        uint8_t* pucSaturationWarning) {
  AoHandle* h = Ready(pHandle, Kind::kAgc);
  // Only an exact 10 ms frame is accepted, as Run takes its length from the handle and not from
  // sSamples.
  if (!h || sSamples < 0 || uint32_t(sSamples) != h->ulFrame) return kFail;
  if (plOutMicLevel) *plOutMicLevel = lInMicLevel;
  if (pucSaturationWarning) *pucSaturationWarning = 0;
  return Run(h, psIn, psOut);
}

}  // extern "C"
