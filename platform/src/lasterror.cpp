/*
 * Keeps a separate last-error code for each thread, starting at 0.
 */
#include "platform/lasterror.h"

namespace plat {

namespace {
thread_local uint32_t t_lastError = 0;
}

uint32_t GetLastErrorCode() { return t_lastError; }
void SetLastErrorCode(uint32_t code) { t_lastError = code; }

}  // namespace plat
