// Runs tests/peers/gst_rtsp_server.py (GStreamer's RTSP server) on 127.0.0.1 for one test.
#pragma once
#include <string>
#include <vector>

#include "../peers/peer_process.h"

class GstRtspServer : public PeerProcess {
 public:
  explicit GstRtspServer(std::vector<std::string> args) : PeerProcess(Argv(std::move(args))) {
    WaitLine("PORT ", 15000);
  }
  uint16_t Port() {
    std::vector<std::string> port = Lines("PORT ");
    return port.empty() ? 0 : uint16_t(std::stoi(port[0]));
  }
  std::string Url(const std::string& cred, const std::string& path = "/test") {
    return "rtsp://" + cred + "127.0.0.1:" + std::to_string(Port()) + path;
  }

 private:
  static std::vector<std::string> Argv(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/python3", ZQRM_PEERS_DIR "/gst_rtsp_server.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};
