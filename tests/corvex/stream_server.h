// GStreamer's RTSP server as the Corvex stream tests run it: the Digest login they use, and
// recorded clips for playback.
#pragma once
#include <string>
#include <vector>

#include "../zqrm/zqrm_gst_server.h"
#include "test_util.h"

namespace corvex_test {

// The server asks for Digest with this login (URLs carry "admin:Pa55word@").
inline const std::vector<std::string> kDigest = {"--auth", "digest", "--user", "admin", "--password", "Pa55word"};

// A recorded clip made with ffmpeg: H.264 320x240 at 25 fps and 16 kHz AAC, one key frame a second.
inline bool MakeClip(const std::string& strPath, int lSeconds) {
  return RunCommand("/usr/bin/ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=320x240:rate=25 "
                    "-f lavfi -i sine=frequency=440:sample_rate=16000 -t " + std::to_string(lSeconds) +
                    " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -ac 1 -b:a 32k " + strPath) == 0;
}

// The server's arguments for playing a clip, with the Digest login.
inline std::vector<std::string> ClipServerArgs(const std::string& strClip) {
  std::vector<std::string> args = kDigest;
  args.insert(args.end(), {"--media", "file", "--file", strClip});
  return args;
}

}  // namespace corvex_test
