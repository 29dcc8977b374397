// The caller's answer to a challenge in caller-response mode (name="value" texts, or a Basic
// credential), applied to a session that waits for it, with each kind of challenge.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ywr_rm.h"
#include "zqrm_fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RM_SESSION_S* p = RM_FuzzSession();
  if (size < 1 || !p) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  plat::LockGuard lock(p->oLock);
  // The session waits for the caller, socket-less so that nothing is sent.
  RM_SESSION_INFO_S& s = p->stInfo;
  s = RM_SESSION_INFO_S{};
  s.bCallerMode = 1;
  s.lResumeState = SESSION_OPEN;
  s.enAuthType = data[0] % 5;
  p->stLink.lState.store(SESSION_DESCRIBE_SEND);
  RM_SetAuthenticateInfo(0, text.c_str());
  char challenge[200];
  RM_GetCurAuthenticateInfo(0, challenge, uint32_t(1 + data[0] % sizeof challenge));
  auto terminated = [](const char* f, size_t n) { return memchr(f, 0, n) != nullptr; };
  if (!terminated(s.szRealm, sizeof s.szRealm) || !terminated(s.szNonce, sizeof s.szNonce) ||
      !terminated(s.szUser, sizeof s.szUser) || !terminated(s.szCallerUri, sizeof s.szCallerUri) ||
      !terminated(s.szAlgorithm, sizeof s.szAlgorithm))
    __builtin_trap();
  for (const auto& r : s.aszCallerResp)
    if (!terminated(r, sizeof r)) __builtin_trap();
  s.bAuthNeeded = 1;
  std::string req = "DESCRIBE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  RM_AddAuthorization(s, "DESCRIBE", req);
  p->stLink.lState.store(SESSION_CLOSE);
  return 0;
}
