// The ALSA sound back end: streams on the "default" device, which the system's mixer (dmix,
// PulseAudio or PipeWire) shares between ports and programs, and the capture volume on the
// default mixer's "Capture" (or else "Mic") element.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <vector>

#include "../sound_backend.h"
#include "platform/clock.h"

namespace plat {

namespace {

constexpr const char* kDevice = "default";

// The stream is non-blocking and waits in poll on the device's descriptors and on wakeFd, so
// that SndInterrupt can end a wait on a device that stalled.
struct AlsaStream : SndStream {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;  // frames
  int wakeFd = -1;
};

// alsa-lib prints its failures on stderr; the callers report ours.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

bool Open() {
  snd_lib_error_set_handler(Quiet);
  return true;
}

int32_t Lost(int err) {
  return (err == -ENODEV || err == -EBADFD || err == -ENOENT || err == -ENXIO) ? kSndNoDevice : kSndIoError;
}

int Configure(snd_pcm_t* pcm, const SndFormat& format, snd_pcm_uframes_t period, uint32_t periods) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_uframes_t buffer = period * periods;
  int err;
  // The rate is kept exact (resampled by ALSA where the device has another one): a near rate
  // would play at the wrong pitch.
  if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0 || (err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0 ||
      (err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
      (err = snd_pcm_hw_params_set_channels(pcm, hw, format.ulChannels)) < 0 ||
      (err = snd_pcm_hw_params_set_rate(pcm, hw, format.ulRate, 0)) < 0 ||
      (err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
      (err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0)
    return err;
  return snd_pcm_hw_params(pcm, hw);
}

int32_t OpenStream(snd_pcm_stream_t dir, const SndFormat& format, uint32_t periodBytes, uint32_t periods,
                   SndStream** out) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, kDevice, dir, SND_PCM_NONBLOCK) < 0) return kSndNoDevice;
  snd_pcm_uframes_t frames = periodBytes / (2 * format.ulChannels);
  int err = Configure(pcm, format, frames, periods);
  int wakeFd = err < 0 ? -1 : eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    snd_pcm_close(pcm);
    if (err >= 0) return kSndNoMemory;
    return Lost(err) == kSndNoDevice ? kSndNoDevice : kSndInvalidArg;
  }
  auto* s = new AlsaStream;
  SndInitStream(s, AlsaSoundBackend(), format, periodBytes);
  s->pcm = pcm;
  s->period = frames;
  s->wakeFd = wakeFd;
  *out = s;
  return kSndOk;
}

int32_t OpenPlayback(const SndFormat& format, uint32_t periodBytes, SndStream** out) {
  return OpenStream(SND_PCM_STREAM_PLAYBACK, format, periodBytes, kSndPlayPeriods, out);
}

int32_t OpenCapture(const SndFormat& format, uint32_t chunkBytes, SndStream** out) {
  int32_t rc = OpenStream(SND_PCM_STREAM_CAPTURE, format, chunkBytes, kSndCapturePeriods, out);
  if (rc == kSndOk && snd_pcm_start(static_cast<AlsaStream*>(*out)->pcm) < 0) {
    SndClose(*out);
    *out = nullptr;
    return kSndIoError;
  }
  return rc;
}

// An underrun or overrun (-EPIPE) or a suspend (-ESTRPIPE) is recovered and counted; anything
// else ends the stream.
int32_t Recover(AlsaStream* s, int err, std::atomic<uint32_t>* counter) {
  if (err != -EPIPE && err != -ESTRPIPE && err != -EINTR) return Lost(err);
  if (snd_pcm_recover(s->pcm, err, 1) < 0) return Lost(err);
  if (err == -EPIPE) (*counter)++;
  return kSndOk;
}

// Waits until the device is ready (or in error: the next call says which), at most timeoutMs
// (negative: no limit).
int32_t WaitDevice(AlsaStream* s, int timeoutMs) {
  int count = snd_pcm_poll_descriptors_count(s->pcm);
  if (count < 0) return Lost(count);
  std::vector<pollfd> fds(size_t(count) + 1);
  if (snd_pcm_poll_descriptors(s->pcm, fds.data(), unsigned(count)) != count) return kSndIoError;
  fds[size_t(count)] = pollfd{s->wakeFd, POLLIN, 0};
  for (;;) {
    int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kSndIoError;
    if (n == 0) return kSndTimeout;
    if (fds[size_t(count)].revents || s->bInterrupted) return kSndStopped;
    unsigned short revents = 0;
    int err = snd_pcm_poll_descriptors_revents(s->pcm, fds.data(), unsigned(count), &revents);
    if (err < 0) return Lost(err);
    if (revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) return kSndOk;
  }
}

int32_t Write(SndStream* stream, const uint8_t* data) {
  auto* s = static_cast<AlsaStream*>(stream);
  size_t frameBytes = 2 * s->stFormat.ulChannels;
  snd_pcm_uframes_t done = 0;
  while (done < s->period) {
    snd_pcm_sframes_t n = snd_pcm_writei(s->pcm, data + done * frameBytes, s->period - done);
    if (n >= 0) {
      done += snd_pcm_uframes_t(n);
      continue;
    }
    int32_t rc = n == -EAGAIN ? WaitDevice(s, -1) : Recover(s, int(n), &s->ulUnderruns);
    if (rc != kSndOk) return rc;
  }
  return kSndOk;
}

int32_t Read(SndStream* stream, uint8_t* data) {
  auto* s = static_cast<AlsaStream*>(stream);
  snd_pcm_uframes_t done = 0;
  uint64_t deadline = MonoMs() + kSndReadTimeoutMs;
  while (done < s->period) {
    snd_pcm_sframes_t n = snd_pcm_readi(s->pcm, data + done * 2, s->period - done);
    if (n >= 0) {
      done += snd_pcm_uframes_t(n);
      continue;
    }
    uint64_t now = MonoMs();
    if (n == -EAGAIN) {
      int32_t rc = now >= deadline ? kSndTimeout : WaitDevice(s, int(deadline - now));
      if (rc != kSndOk) return rc;
      continue;
    }
    int32_t rc = Recover(s, int(n), &s->ulOverruns);
    if (rc != kSndOk) return rc;
    if (snd_pcm_start(s->pcm) < 0 && snd_pcm_state(s->pcm) != SND_PCM_STATE_RUNNING) return kSndIoError;
  }
  return kSndOk;
}

void Interrupt(SndStream* stream) {
  uint64_t one = 1;
  ssize_t n = write(static_cast<AlsaStream*>(stream)->wakeFd, &one, sizeof one);
  (void)n;  // a full counter wakes the waiter as well
}

void Close(SndStream* stream) {
  auto* s = static_cast<AlsaStream*>(stream);
  snd_pcm_drop(s->pcm);
  snd_pcm_close(s->pcm);
  close(s->wakeFd);
  delete s;
}

bool CapturePresent() {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, kDevice, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_close(pcm);
  return true;
}

// The default mixer's capture volume element, opened for one call: no mixer state outlives a
// call, so one capture's end cannot break another's.
struct Mixer {
  snd_mixer_t* handle = nullptr;
  snd_mixer_elem_t* elem = nullptr;
  long min = 0, max = 0;

  Mixer() {
    if (snd_mixer_open(&handle, 0) < 0) return;
    if (snd_mixer_attach(handle, kDevice) < 0 || snd_mixer_selem_register(handle, nullptr, nullptr) < 0 ||
        snd_mixer_load(handle) < 0)
      return;
    for (const char* name : {"Capture", "Mic"}) {
      snd_mixer_selem_id_t* id;
      snd_mixer_selem_id_alloca(&id);
      snd_mixer_selem_id_set_name(id, name);
      snd_mixer_elem_t* e = snd_mixer_find_selem(handle, id);
      if (e && snd_mixer_selem_has_capture_volume(e) &&
          snd_mixer_selem_get_capture_volume_range(e, &min, &max) == 0) {
        elem = e;
        return;
      }
    }
  }
  ~Mixer() {
    if (handle) snd_mixer_close(handle);
  }
};

int32_t SetCaptureVolume(uint32_t volume) {
  Mixer mixer;
  if (!mixer.elem) return kSndNoDevice;
  long value = long(SndVolumeToControl(volume, mixer.min, mixer.max));
  return snd_mixer_selem_set_capture_volume_all(mixer.elem, value) < 0 ? kSndIoError : kSndOk;
}

int32_t GetCaptureVolume(uint32_t* volume) {
  Mixer mixer;
  if (!mixer.elem) return kSndNoDevice;
  long value = 0;
  if (snd_mixer_selem_get_capture_volume(mixer.elem, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0) return kSndIoError;
  *volume = SndVolumeFromControl(value, mixer.min, mixer.max);
  return kSndOk;
}

const SndBackendOps kOps = {"alsa", Open, OpenPlayback, OpenCapture, Write, Read, Interrupt, Close,
                            CapturePresent, SetCaptureVolume, GetCaptureVolume};

}  // namespace

const SndBackendOps* AlsaSoundBackend() { return &kOps; }

}  // namespace plat
