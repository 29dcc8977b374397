// A parsed reply applied to a session in each state, with the challenge of a 401 read into
// it, then one pass of the state machine over the result. The session has no socket, so the
// requests it would send fail as a lost connection does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ywr_rm.h"
#include "zqrm_fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RM_SESSION_S* p = RM_FuzzSession();
  if (size < 2 || !p) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  RM_RTSP_MSG_INFO_S msg{};
  if (RM_ParseRTSPMsg(text, &msg) != RM_OK) return 0;
  plat::LockGuard lock(p->oLock);
  RM_SESSION_INFO_S& s = p->stInfo;
  s = RM_SESSION_INFO_S{};
  strcpy(s.szStreamUrl, "rtsp://127.0.0.1/live");
  s.lStreamType = data[1] % 11;
  s.lStreamMode = (data[1] >> 4) % 3 * 0x4000;
  s.bCallerMode = data[1] >> 7;
  s.bAuthResent = (data[1] >> 6) & 1;
  s.ulAwaitCSeq = msg.ulCSeq;
  p->stLink.ulGen.store(1);  // a task's connection, on which no receive failed
  p->stLink.lState.store(data[0] % 37);
  if (msg.usKind == RM_MSG_REPLY) {
    if (RM_ProcessReplyMsg(0, msg) == RM_ERR_NEED_AUTH) RM_GetAuthenticateInfo(text, &s);
  } else {
    RM_ProcessRequestMsg(0, msg);
  }
  for (const char* f : {s.szVideoCtrl, s.szAudioCtrl, s.szBackCtrl})
    if (!memchr(f, 0, 256)) __builtin_trap();
  RM_ProcessSession();
  p->stLink.lState.store(SESSION_CLOSE);
  return 0;
}
