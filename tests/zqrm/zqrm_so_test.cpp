// The shared library as its callers see it: only the exported names, a live stream through
// them, and a replaced UPnP logger.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZQRM_Module.h"
#include "../held_callback.h"
#include "platform/sync.h"
#include "zqrm_fixture.h"
#include "zqrm_gst_server.h"

TEST(RmSharedLibrary, ExportsOnlyTheInterface) {
  void* h = dlopen(ZQRM_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name :
       {"ZOKA_RM_Init", "ZOKA_RM_Cleanup", "ZOKA_RM_SetLog", "ZOKA_RM_StartStreamV2",
        "ZOKA_RM_StartStream", "ZOKA_RM_StartStreamEx2", "ZOKA_RM_StartStreamBySession",
        "ZOKA_RM_StartStreamWan", "ZOKA_RM_StartStreamCatchAuthenticate", "ZOKA_RM_StopStream",
        "ZOKA_RM_PauseStream", "ZOKA_RM_PlayStream", "ZOKA_RM_SetPlayTime",
        "ZOKA_RM_PlayStreamWithTime", "ZOKA_RM_SetStreamSpeed", "ZOKA_RM_SetStreamTime",
        "ZOKA_RM_SetStreamOneframe", "ZOKA_RM_SetStreamOneframeWithTime",
        "ZOKA_RM_SetStreamResume", "ZOKA_RM_SetPassword", "ZOKA_RM_SetAuthprizationInfo",
        "ZOKA_RM_SetRsaKey", "ZOKA_RM_GetRsaKey", "ZOKA_RM_SetOptULONG", "ZOKA_RM_SetSignalName",
        "ZOKA_RM_GetPlayTime", "ZOKA_RM_GetSpareSessionNo", "ZOKA_RM_GetSendSocket",
        "ZOKA_RM_GetPortWithIP", "ZOKA_RM_GetMultiPortWithIP", "ZOKA_RM_GetPayloadType",
        "ZOKA_RM_GetAudioInfo", "ZOKA_RM_IsSupport", "UPNP_LogInit", "UPNP_GetUpnpExIPAndExPort",
        "UPNP_PortMappingDelete", "ZOKA_RM_GetUpnpExIPAndExPort", "ZOKA_FreeExternalPort"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  for (const char* name : {"RM_Init", "RM_CutRecvBuf", "_Z7RM_Initjj", "Md5_Digest", "Base64_Encode",
                           "RM_StreamControl", "RM_ControlStream", "RM_IsUdpPortFree", "Strstri"})
    EXPECT_EQ(dlsym(h, name), nullptr) << name;
  dlclose(h);
}

TEST_F(RmLibTest, LiveStreamThroughTheSharedLibrary) {
  GstRtspServer gst({"--auth", "digest", "--password", "pw"});
  uint32_t session = 0;
  char id[64] = {};
  std::string url = gst.Url("admin:pw@");
  ASSERT_EQ(ZOKA_RM_StartStreamV2(-1, url.c_str(), RM_STREAM_RTP_TCP, "", 0, 0, RM_KEEPALIVE_OPTIONS,
                                  RM_SCALE_1, 0, 0, nullptr, nullptr, RM_FLOW_DESCRIBE, &session, id),
            0u);
  EXPECT_TRUE(RmCallbacks::Get().WaitMedia(10, 10000));
  EXPECT_EQ(ZOKA_RM_StopStream(session), 0u);
  EXPECT_TRUE(gst.WaitLine("TEARDOWN", 3000));
}

namespace {

// A UPnP logger that holds the thread writing a line until it is released.
struct HeldLogger {
  static plat::Event entered, release;
  static std::atomic<bool> finished;
  static void Held(int32_t, const char*, int32_t, const char*, ...) {
    entered.Set();
    release.Wait(-1);
    finished = true;
  }
  static void Quiet(int32_t, const char*, int32_t, const char*, ...) {}
};
plat::Event HeldLogger::entered, HeldLogger::release;
std::atomic<bool> HeldLogger::finished{false};

}  // namespace

TEST(RmSharedLibrary, ReplacingTheUpnpLoggerWaitsForALineBeingWritten) {
  ASSERT_EQ(UPNP_LogInit(&HeldLogger::Held), &HeldLogger::Held);
  // A refused call writes its line on the calling thread.
  std::thread writer([] { UPNP_PortMappingDelete(nullptr, nullptr, nullptr, 0); });
  ASSERT_TRUE(HeldLogger::entered.Wait(10000));
  EXPECT_TRUE(SetterWaitsForHeldCall([] { UPNP_LogInit(&HeldLogger::Quiet); }, [] { return HeldLogger::finished.load(); },
                                     [] { HeldLogger::release.Set(); }));
  writer.join();
}
