/*
 * Filters log lines by level, formats them into fixed stack buffers and passes them to the host's
 * callback on the calling thread. Each entry point asks Log_Passes first, so a rejected line costs
 * no formatting. Two of them add the function name through EmitFramed, while Log_WriteRmLog sends
 * the bare message; all end in Emit.
 */
#include "core/player_log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/com_public_fun.h"
#include "core/player_callback.h"

namespace {
std::atomic<int32_t> g_logLevel{PLAYER_LOG_INFO};
// The host's log callback, replaced like the per-port callbacks (a replacement waits for the
// lines being written with the old one); the flag spares the lines filtered out the slot's lock.
PLAYER_CB_SLOT_S<PLAYER_LOG_CB> g_logSlot;
std::atomic<bool> g_logCallbackSet{false};

void Emit(int32_t level, const char* file, uint32_t line, const char* text) {
  plat::CallSlot(&g_logSlot, [&](const PLAYER_CB_ENTRY_S<PLAYER_LOG_CB>& e) {
    e.pfnCallBack(static_cast<uint32_t>(level), PLAYER_LOG_MODULE_ID, 0, file, line, text);
  });
}

void EmitFramed(int32_t level, const char* file, uint32_t line, const char* func, const char* fmt,
                va_list args) {
  char message[PLAYER_LOG_TEXT_MAX + 1];
  vsnprintf(message, sizeof message, fmt, args);
  char text[PLAYER_LOG_TEXT_MAX + 1];
  size_t used = 0;
  for (const char* part : {"(", func ? func : "", ") ", static_cast<const char*>(message)}) {
    // Each part is cut to the room left, so used never passes 1023 and the terminator always fits.
    // A function named Play takes 7 characters as "(Play) ", leaving 1016 for the message.
    size_t n = std::min(std::strlen(part), PLAYER_LOG_TEXT_MAX - used);
    std::memcpy(text + used, part, n);
    used += n;
  }
  text[used] = '\0';
  Emit(level, Log_GetFileName(file), line, text);
}
}  // namespace

void Log_SetLevel(int32_t level) { g_logLevel = level; }
int32_t Log_GetLevel() { return g_logLevel; }
void Log_SetCallback(PLAYER_LOG_CB callback) {
  g_logCallbackSet = callback != nullptr;
  plat::SetSlot(&g_logSlot, callback, 1u, 0);
}

bool Log_Passes(int32_t level) {
  int32_t limit = g_logLevel.load();
  // A limit of 0 turns logging off altogether; a limit of 3 passes fatal, error and warning lines
  // but not level 4.
  return g_logCallbackSet && limit != 0 && level <= limit;
}

void Log_Write(int32_t level, const char* file, uint32_t line, const char* func, const char* fmt, ...) {
  if (!Log_Passes(level)) return;
  va_list args;
  va_start(args, fmt);
  EmitFramed(level, file, line, func, fmt, args);
  va_end(args);
}

void Log_WriteRmLog(int32_t level, const char* file, uint32_t line, const char* fmt, va_list args) {
  if (!Log_Passes(level) || !fmt) return;
  char text[PLAYER_LOG_TEXT_MAX + 1];
  vsnprintf(text, sizeof text, fmt, args);
  Emit(level, file ? file : "", line, text);
}

void Log_MediaLibCallBack(int32_t level, const char* file, uint32_t line, const char* func,
                          const char* fmt, va_list args) {
  if (!Log_Passes(level) || !fmt) return;
  EmitFramed(level, file, line, func, fmt, args);
}
