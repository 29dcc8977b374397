// The player's log core: lines are filtered by one process-wide level and handed to the
// host's log callback on the writer's thread. The library writes no log file.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "ZQPlayer.h"

enum PLAYER_LOG_LEVEL_E : int32_t {
  PLAYER_LOG_FATAL = 1,
  PLAYER_LOG_ERROR = 2,
  PLAYER_LOG_WARNING = 3,
  PLAYER_LOG_INFO = 4,
  PLAYER_LOG_DETAIL = 5,
};

constexpr uint32_t PLAYER_LOG_MODULE_ID = 358;
constexpr uint32_t PLAYER_LOG_TEXT_MAX = 1023;

void Log_SetLevel(int32_t level);
int32_t Log_GetLevel();
void Log_SetCallback(PLAYER_LOG_CB callback);
// True when a line of this level would reach the callback.
bool Log_Passes(int32_t level);

// "(function) message" to the callback; the message is cut at 1,023 characters.
void Log_Write(int32_t level, const char* file, uint32_t line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
// A line forwarded by the host from the RTSP library: the message alone, file name as given.
void Log_WriteRmLog(int32_t level, const char* file, uint32_t line, const char* fmt, va_list args);
// The hook handed to the outside media library: "(function) message", file cut to its name.
void Log_MediaLibCallBack(int32_t level, const char* file, uint32_t line, const char* func,
                          const char* fmt, va_list args);

// Every log call of the library names its own function and source line.
#define PLAYER_LOG(level, ...) Log_Write((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
// The same with a function name given by the caller (the exports' common frame).
#define PLAYER_LOG_AS(func, level, ...) Log_Write((level), __FILE__, __LINE__, (func), __VA_ARGS__)
