// The engine brought up once for a fuzz target: one session, no callbacks, no log.
#pragma once
#include "ywr_rm.h"

inline RM_SESSION_S* RM_FuzzSession() {
  static const bool s_up = RM_Init(1, nullptr, nullptr, nullptr) == RM_OK;
  return s_up ? RM_GetSession(0) : nullptr;
}
