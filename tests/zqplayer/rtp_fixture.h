// The depacketiser of one port as the tests drive it, and the access units of encoded
// clips to compare its frames with.
#pragma once
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_tools.h"
#include "receive/module_rtp.h"

namespace rtpfix {

constexpr uint32_t kVideoBuf = 2 * 1024 * 1024;
constexpr uint32_t kAudioBuf = 10240;

// One port's depacketiser with the frames it produced.
struct Frame {
  uint32_t mediaType;
  int32_t frameType;
  uint32_t ts;
  Bytes data;
};

struct Depacketiser {
  Bytes videoBuf = Bytes(kVideoBuf);
  Bytes audioBuf = Bytes(kAudioBuf);
  RTP_STREAM_INFO_S video{};
  RTP_STREAM_INFO_S audio{};
  RTP_PAYLOAD_MAP_S map[RTP_PAYLOAD_MAP_NUM] = {};
  bool useMap = false;
  uint8_t aac[3] = {};
  std::vector<Frame> frames;
  std::map<uint32_t, int> results;

  Depacketiser() {
    video.pucFrameBuf = videoBuf.data();
    video.ulFrameBufSize = kVideoBuf;
    audio.pucFrameBuf = audioBuf.data();
    audio.ulFrameBufSize = kAudioBuf;
  }
  uint32_t Feed(const Bytes& pkt) {
    RTP_STREAM_INFO_S* done = nullptr;
    uint32_t rc = RTP_UnpacketRtpData(pkt.data(), uint32_t(pkt.size()), useMap ? map : nullptr, aac, &video, &audio,
                                      &done);
    results[rc]++;
    if (rc == 0) {
      EXPECT_NE(done, nullptr);
      do {
        frames.push_back({done->ulMediaType, done->lFrameType, done->ulTimeStamp,
                          Bytes(done->pucFrameBuf, done->pucFrameBuf + done->ulFrameLen)});
      } while (RTP_TakeFrame(done) == 0);
    }
    return rc;
  }
};

// The access units of an Annex-B file as its parser splits them, with their key flags.
struct AccessUnit {
  std::vector<Bytes> nals;
  bool key;
};

inline bool IsAud(uint32_t codec, const Bytes& nal) {
  return !nal.empty() && (codec == PLAYER_PT_H264 ? (nal[0] & 0x1F) == 9 : ((nal[0] >> 1) & 0x3F) == 35);
}

inline std::vector<Bytes> NalsWithoutAud(uint32_t codec, const Bytes& annexB) {
  std::vector<Bytes> out;
  for (auto& n : SplitAnnexB(annexB))
    if (!IsAud(codec, n)) out.push_back(n);
  return out;
}

inline std::vector<AccessUnit> AccessUnits(const std::string& file, uint32_t codec) {
  Bytes es = ReadBytes(file);
  std::vector<AccessUnit> aus;
  std::string csv = ShellOutput("ffprobe -v error -show_packets -show_entries packet=pos,size,flags -of csv=p=0 " + file);
  size_t at = 0;
  while (at < csv.size()) {
    size_t eol = csv.find('\n', at);
    std::string line = csv.substr(at, eol - at);
    at = eol == std::string::npos ? csv.size() : eol + 1;
    unsigned long size = 0, pos = 0;
    char flags[8] = {};
    if (sscanf(line.c_str(), "%lu,%lu,%7s", &size, &pos, flags) != 3 || pos + size > es.size()) continue;
    aus.push_back({NalsWithoutAud(codec, Bytes(es.begin() + long(pos), es.begin() + long(pos + size))),
                   flags[0] == 'K'});
  }
  return aus;
}

// Where a packet of a lossless capture falls: the access unit it belongs to, as the
// depacketiser's frames tell, and whether it begins or ends that unit.
struct PacketPlace {
  size_t au;
  bool first;
  bool last;
};

inline std::vector<PacketPlace> Places(const std::vector<Bytes>& packets) {
  Depacketiser d;
  std::vector<PacketPlace> places;
  for (const auto& p : packets) {
    size_t before = d.frames.size();
    d.Feed(p);
    bool endedHere = d.frames.size() > before && p.size() > 1 && (p[1] & 0x80);
    size_t au = endedHere ? d.frames.size() - 1 : d.frames.size();
    places.push_back({au, places.empty() || places.back().au != au, false});
    if (places.size() > 1 && places[places.size() - 2].au != au) places[places.size() - 2].last = true;
  }
  if (!places.empty()) places.back().last = true;
  return places;
}

// A relay between a sender and the player that loses the packets it is told to.
inline std::vector<Bytes> Relay(const std::vector<Bytes>& packets, const std::set<size_t>& lose) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < packets.size(); ++i)
    if (!lose.count(i)) out.push_back(packets[i]);
  return out;
}

}  // namespace rtpfix
