// The video and audio assembly records of one port over buffers of the port's sizes.
#pragma once
#include <cstdint>
#include <vector>

#include "receive/module_rtp.h"

struct FuzzRtpStreams {
  FuzzRtpStreams() {
    static std::vector<uint8_t> videoBuf(2 * 1024 * 1024), audioBuf(10240);
    video.pucFrameBuf = videoBuf.data();
    video.ulFrameBufSize = uint32_t(videoBuf.size());
    audio.pucFrameBuf = audioBuf.data();
    audio.ulFrameBufSize = uint32_t(audioBuf.size());
  }
  RTP_STREAM_INFO_S video{};
  RTP_STREAM_INFO_S audio{};
};
