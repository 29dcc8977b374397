// Homes of a test's own in which ALSA's "default" is a known peer. ALSA reads its
// configuration once per process, at the first stream: a test program makes its home before
// any test runs (a global), and sets HOME and XDG_RUNTIME_DIR with it, so that neither the
// user's configuration nor the user's sound server is reached.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../peers/peer_process.h"
#include "../zqplayer/media_tools.h"

// "default" is ALSA's file plugin: what plays is written to OUT as it stands, and capture
// reads IN. With noCard the home stays empty, as on a machine without a card.
struct AlsaFileHome {
  MediaDir dir;
  explicit AlsaFileHome(bool noCard = false) {
    setenv("HOME", dir.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("PULSE_SERVER");
    if (noCard) return;
    std::ofstream(dir / ".asoundrc") << "pcm.!default {\n  type file\n  slave.pcm null\n  file \""
                                     << Out() << "\"\n  infile \"" << In() << "\"\n  format raw\n}\n";
  }
  std::string Out() const { return dir / "out.raw"; }
  std::string In() const { return dir / "in.raw"; }
};

// "default" is a PulseAudio server's, started by Start(), with a null sink "out" (whose
// monitor records what plays) and a null source "mic"; ALSA's "Capture" control is the
// source's volume.
struct PulseHome {
  MediaDir dir;
  PulseHome() {
    std::filesystem::create_directory(dir / "run");
    std::ofstream(dir / ".asoundrc") << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    std::ofstream(dir / "pa.conf") << "load-module module-native-protocol-unix\n"
                                      "load-module module-null-sink sink_name=out\n"
                                      "load-module module-null-source source_name=mic\n"
                                      "set-default-sink out\nset-default-source mic\n";
    setenv("HOME", dir.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("PULSE_SERVER");
  }
  // The server, running once it said so (null when it did not within 20 s).
  std::unique_ptr<PeerProcess> Start(std::string* output) const {
    auto server = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/pulseaudio", "-n", "-F", dir / "pa.conf", "--daemonize=no", "--exit-idle-time=-1",
        "--log-level=info", "--log-target=stderr"});
    if (server->WaitLine("I: [pulseaudio] main.c: Daemon startup complete.", 20000)) return server;
    *output = server->Output();
    return nullptr;
  }
};
