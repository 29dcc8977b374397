// Microphone capture: a capture stream on the default capture device whose whole chunks of
// 16-bit mono PCM a capture thread hands to a data callback, and the system's microphone
// volume (the mixer), shared by every port.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/com_public_fun.h"

namespace plat {
struct SndStream;
}

// The sample rate of a rate class (0: 8,000; 1 and 3: 16,000; 2: 44,100; 6: 48,000 Hz), or 0.
uint32_t Audio_RateOfClass(uint32_t rateClass);

typedef void (*MIC_CAPTURE_CB)(uint8_t* data, uint32_t len, uintptr_t user);

class CMicCapture {
 public:
  CMicCapture() = default;
  virtual ~CMicCapture() = default;
  CMicCapture(const CMicCapture&) = delete;
  CMicCapture& operator=(const CMicCapture&) = delete;

  virtual uint32_t CreateDec(uint32_t bits, uint32_t rate, uint32_t chunkBytes, uint32_t reportPort) = 0;
  virtual void ReleaseDec() {}
  virtual void StopCapture() {}
  virtual uint32_t StartCapture() = 0;

  // Replaces the callback and its user value together; a call of the old one that is under way
  // has ended when this returns (unless this runs inside it).
  void SetCallback(MIC_CAPTURE_CB callback, uintptr_t user);

 protected:
  void Deliver(uint8_t* data, uint32_t len);

 private:
  std::recursive_mutex m_oCallbackLock;
  MIC_CAPTURE_CB m_pfnCallback = nullptr;
  uintptr_t m_ulUser = 0;
};

class CDsoundCapture : public CMicCapture {
 public:
  ~CDsoundCapture() override;
  uint32_t CreateDec(uint32_t bits, uint32_t rate, uint32_t chunkBytes, uint32_t reportPort) override;
  void ReleaseDec() override;
  void StopCapture() override;
  uint32_t StartCapture() override;
  uint32_t CaptureThread();

  // 0..255; while 0 the captured chunks are dropped.
  std::atomic<int32_t> m_lVolume{255};

 private:
  uint32_t m_ulReportPort = 0xFFFF;
  uint32_t m_ulChunkBytes = 0xFFFF;
  plat::SndStream* m_pstBuffer = nullptr;
  ZOKA_THREAD_H m_hThread = nullptr;
  std::atomic<uint32_t> m_ulRunFlag{0};
  uint32_t m_ulReadFailures = 0;
  std::vector<uint8_t> m_oChunk;
};

// A started capture of chunks of chunkBytes at the class's rate, whose run messages name
// reportPort (0xFFFF: the shared broadcast capture), or null. The callback is in place before
// the capture starts, so that the first chunks reach it too.
CMicCapture* Audio_CreateCaptureDec(uint32_t chunkBytes, uint32_t rateClass, uint32_t reportPort,
                                    MIC_CAPTURE_CB callback = nullptr, uintptr_t user = 0);
uint32_t Audio_SetCaptureCallBack(CMicCapture* capture, MIC_CAPTURE_CB callback, uintptr_t user);
// Stops and deletes the capture; null is skipped.
void Audio_DestoryCaptureDec(CMicCapture* capture);

// The system's microphone volume, 0..255. Setting it also sets the capture's (when given),
// which drops what is captured while it is 0 even where the system has no volume control.
uint32_t GetLineInfo();
uint32_t Audio_SetMicVolume(uint32_t volume, CMicCapture* capture);
uint32_t Audio_GetMicVolume(uint32_t* volume);
