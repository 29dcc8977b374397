/*
 * Captures microphone PCM on a thread and hands it to a callback, and controls the system's
 * microphone volume. Audio_CreateCaptureDec sets the callback, opens the stream and starts the
 * thread, which reads a chunk at a time and passes it to Deliver unless the capture's volume is 0.
 * Audio_DestoryCaptureDec joins that thread before the stream is closed. The volume calls share
 * one Mixer under its lock, which remembers that the control was found until a call on it fails or
 * the last counted capture ends.
 */
#include "sound/micCapture.h"

#include <new>

#include "ZQPlayer.h"
#include "core/com_report.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "core/player_port.h"
#include "platform/sound.h"

namespace {

constexpr uint32_t kCaptureBits = 16;
constexpr uint32_t kFailureLogEvery = 1000;
constexpr uint32_t kMaxVolume = 255;

// The mixer's state, shared by every port: whether the volume control was found, and how many
// captures live (the last one to end closes it).
struct Mixer {
  // Guards both fields below and is held across the system volume calls, so that ports set and
  // read the volume one at a time.
  std::mutex oLock;
  bool bOpen = false;
  uint32_t ulCaptures = 0;
};
// A function-local static is built on first use, and the language makes that safe between threads.
Mixer& TheMixer() {
  static Mixer m;
  return m;
}

// Under the mixer's lock.
uint32_t OpenLine(Mixer& m) {
  if (m.bOpen) return 0;
  if (!plat::SndCapturePresent()) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "the number of waveform-audio input devices present in the system is zero.");
    return PLAYER_ERR_NO_CAPTURE_DEVICE;
  }
  // The read is a probe: its value is dropped, and success means that the control exists. A
  // failure leaves bOpen false, so the next call probes again.
  uint32_t volume = 0;
  if (plat::SndGetCaptureVolume(&volume) != plat::kSndOk) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "mic volume component is not exist.");
    return PLAYER_ERR_NO_CAPTURE_DEVICE;
  }
  m.bOpen = true;
  return 0;
}

void* CaptureBaseThreadEntry(void* arg) {
  auto* capture = static_cast<CDsoundCapture*>(arg);
  PLAYER_LOG(PLAYER_LOG_INFO, "Start Thread Succeed.");
  capture->CaptureThread();
  return nullptr;
}

// A report that cannot be posted is just logged, since the capture thread is about to end and has
// nobody to return the error to.
void SendMicReport(uint32_t port, uint32_t code) {
  if (uint32_t rc = Report_Post(port, REPORT_TYPE_MIC, code))
    PLAYER_LOG(PLAYER_LOG_WARNING, "CaptureThread Warning, Send Report Failed, Error[%u].", rc);
}

}  // namespace

uint32_t Audio_RateOfClass(uint32_t rateClass) {
  static const uint32_t kRates[] = {8000, 16000, 44100, 16000, 0, 0, 48000};
  // Classes 4 and 5 hold 0 and larger ones fall outside the table, so callers test for 0 alone.
  return rateClass < sizeof kRates / sizeof kRates[0] ? kRates[rateClass] : 0;
}

void CMicCapture::SetCallback(MIC_CAPTURE_CB callback, uintptr_t user) {
  std::lock_guard<std::recursive_mutex> lk(m_oCallbackLock);
  m_pfnCallback = callback;
  m_ulUser = user;
}

// The lock is held while the callback runs, which is what makes SetCallback wait for it; being
// recursive, it lets the callback replace itself. The callback must not stop or destroy its own
// capture, as the join would wait for the very thread it runs on. Nor may SetCallback be called
// from another thread under a lock that the callback takes.
void CMicCapture::Deliver(uint8_t* data, uint32_t len) {
  std::lock_guard<std::recursive_mutex> lk(m_oCallbackLock);
  if (m_pfnCallback) m_pfnCallback(data, len, m_ulUser);
}

// Covers a capture deleted after a failed start. After Audio_DestoryCaptureDec the stream is
// already null, so StopCapture returns at once.
CDsoundCapture::~CDsoundCapture() { ReleaseDec(); }

uint32_t CDsoundCapture::CreateDec(uint32_t bits, uint32_t rate, uint32_t chunkBytes, uint32_t reportPort) {
  if (!plat::SndCapturePresent()) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "DsoundCapture: The Number of Waveform-audio Input Devices Present in The System is Zero.");
    return PLAYER_ERR_NO_CAPTURE_DEVICE;
  }
  // A chunk has to hold whole 16-bit samples: 640 bytes pass, 641 are refused.
  if (bits != kCaptureBits || chunkBytes == 0 || chunkBytes % 2 != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "DsoundCapture: CreateCaptureBuffer Fail, System Error:[0x%x].", plat::kSndInvalidArg);
    return PLAYER_ERR_CAPTURE_BUFFER;
  }
  int32_t rc = plat::SndOpenCapture(rate, chunkBytes, &m_pstBuffer);
  if (rc != plat::kSndOk) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "DsoundCapture: DirectSoundCaptureCreate Fail, System Error:[0x%x].", uint32_t(rc));
    // Null marks the capture as not open for StartCapture, StopCapture and CaptureThread.
    m_pstBuffer = nullptr;
    return PLAYER_ERR_CAPTURE_DEVICE;
  }
  m_ulChunkBytes = chunkBytes;
  // Sized once here, so the thread reads each chunk into the same buffer. A callback that needs
  // the data later has to copy it.
  m_oChunk.assign(chunkBytes, 0);
  m_ulReportPort = reportPort;
  return 0;
}

uint32_t CDsoundCapture::StartCapture() {
  if (!m_pstBuffer) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundCapture::StartCapture fail, m_pstBuffer is NULL");
    return PLAYER_ERR_NO_PORT;
  }
  // Set before the thread exists, or its loop could end before the first read.
  m_ulRunFlag = 1;
  if (ZOKA_SDK_thr_create(CaptureBaseThreadEntry, this, &m_hThread) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundCapture::StartCapture failed, ZOKA_SDK_thr_create Capture failed");
    m_ulRunFlag = 0;
    return PLAYER_ERR_THREAD;
  }
  return 0;
}

void CDsoundCapture::StopCapture() {
  if (!m_pstBuffer) return;
  // Cleared before the interrupt, so that a read ending by timeout instead finds the flag down and
  // does not start another.
  m_ulRunFlag = 0;
  plat::SndInterrupt(m_pstBuffer);  // a read waiting on the device ends at once
  ZOKA_SDK_thr_join(&m_hThread);
}

void CDsoundCapture::ReleaseDec() {
  // The thread reads from the stream, so it has to be joined before the close.
  StopCapture();
  plat::SndClose(m_pstBuffer);
  m_pstBuffer = nullptr;
}

// Reads every whole chunk as it is captured; chunks captured while the volume is 0 are
// dropped, so that nothing said during a mute is handed out after it.
uint32_t CDsoundCapture::CaptureThread() {
  if (!m_pstBuffer) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CaptureThread: Capture is Null.");
    return PLAYER_ERR_NO_CAPTURE_BUFFER;
  }
  while (m_ulRunFlag) {
    int32_t rc = plat::SndRead(m_pstBuffer, m_oChunk.data(), m_ulChunkBytes);
    // No chunk yet: goes back to test the run flag, so a silent device cannot keep the thread from
    // stopping.
    if (rc == plat::kSndTimeout) continue;
    if (rc == plat::kSndStopped) break;
    if (rc == plat::kSndNoDevice) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "CaptureThread Failed, ulWaveinDevNums not Exist.");
      // The thread ends here, but the capture object stays until its owner destroys it. The report
      // is how the owner learns of it, because the thread's entry drops the return code.
      SendMicReport(m_ulReportPort, REPORT_MIC_DEVICE_GONE);
      return PLAYER_ERR_NO_CAPTURE_DEVICE;
    }
    if (rc != plat::kSndOk) {
      if (m_ulReadFailures++ % kFailureLogEvery == 0)
        PLAYER_LOG(PLAYER_LOG_ERROR, "CaptureThread Failed, Lock buffer Fail, System Error:[%d].", rc);
      SendMicReport(m_ulReportPort, REPORT_MIC_THREAD_FAILED);
      return REPORT_MIC_THREAD_FAILED;
    }
    // The volume is tested after the read, so a muted capture still empties the device.
    if (m_lVolume != 0) Deliver(m_oChunk.data(), m_ulChunkBytes);
  }
  return 0;
}

// Returns a capture that is already running, so the callback may be called before this returns.
CMicCapture* Audio_CreateCaptureDec(uint32_t chunkBytes, uint32_t rateClass, uint32_t reportPort,
                                    MIC_CAPTURE_CB callback, uintptr_t user) {
  uint32_t rate = Audio_RateOfClass(rateClass);
  if (rate == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Sample Per Sec is error(%u)", rateClass);
    return nullptr;
  }
  auto* capture = new (std::nothrow) CDsoundCapture;
  if (!capture) return nullptr;
  capture->SetCallback(callback, user);
  uint32_t rc = capture->CreateDec(kCaptureBits, rate, chunkBytes, reportPort);
  if (rc == 0) rc = capture->StartCapture();
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, CreateDec fail, Error:[0x%x].", rc);
    // The destructor closes whatever CreateDec opened.
    delete capture;
    return nullptr;
  }
  Mixer& m = TheMixer();
  std::lock_guard<std::mutex> lk(m.oLock);
  // Counted once it runs, so a failed creation never has to be taken back; Audio_DestoryCaptureDec
  // takes off one for each capture.
  m.ulCaptures++;
  return capture;
}

uint32_t Audio_SetCaptureCallBack(CMicCapture* capture, MIC_CAPTURE_CB callback, uintptr_t user) {
  if (!capture) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Capture is NULL");
    return PLAYER_ERR_NO_PORT;
  }
  // A null callback is allowed: chunks are still read but go nowhere.
  capture->SetCallback(callback, user);
  return 0;
}

void Audio_DestoryCaptureDec(CMicCapture* capture) {
  if (!capture) return;
  // Joins the capture thread, so the caller must not hold a lock that the callback takes. The
  // mixer's lock is taken after the delete, which keeps volume calls from waiting for the join.
  capture->StopCapture();
  capture->ReleaseDec();
  delete capture;
  Mixer& m = TheMixer();
  std::lock_guard<std::mutex> lk(m.oLock);
  // The next volume call finds the control again, once no other capture uses it.
  if (m.ulCaptures > 0 && --m.ulCaptures == 0) m.bOpen = false;
}

// Probes for the volume control without changing the volume; once it has been found this returns 0
// without asking the system.
uint32_t GetLineInfo() {
  Mixer& m = TheMixer();
  std::lock_guard<std::mutex> lk(m.oLock);
  return OpenLine(m);
}

uint32_t Audio_SetMicVolume(uint32_t volume, CMicCapture* capture) {
  // Values above the range become full volume: 300 is set as 255.
  uint32_t v = volume > kMaxVolume ? kMaxVolume : volume;
  // A null capture gives a null cast, and then the system's volume alone is set. This comes before
  // the mixer, so a mute holds even when a step below fails.
  if (auto* ds = dynamic_cast<CDsoundCapture*>(capture)) ds->m_lVolume = int32_t(v);
  Mixer& m = TheMixer();
  std::lock_guard<std::mutex> lk(m.oLock);
  if (uint32_t rc = OpenLine(m)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, get mic volume line information Failed");
    return rc;
  }
  if (int32_t rc = plat::SndSetCaptureVolume(v)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, set system mic volume by Windows API Failed, Error:[%d].", rc);
    // Forgets the control, so the next call looks for it again instead of relying on one that has
    // failed.
    m.bOpen = false;
    return PLAYER_ERR_MIXER_SET;
  }
  return 0;
}

// When the control is not found the caller's value is left untouched, so it should be read only
// after a 0.
uint32_t Audio_GetMicVolume(uint32_t* volume) {
  Mixer& m = TheMixer();
  std::lock_guard<std::mutex> lk(m.oLock);
  if (uint32_t rc = OpenLine(m)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, get mic volume line information failed");
    return rc;
  }
  if (int32_t rc = plat::SndGetCaptureVolume(volume)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, get system mic volume by Windows API failed, error(%d)", rc);
    // As in setting, a failure makes the next call probe again.
    m.bOpen = false;
    return PLAYER_ERR_MIXER_GET;
  }
  return 0;
}
