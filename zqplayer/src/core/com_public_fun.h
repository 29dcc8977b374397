// The player's portable layer: private heap, threads, time, folders, text and socket helpers.
// Every module of the library calls these instead of the operating system.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {
struct ThreadHandle;
}

// ---- private heap ----
uint32_t YWP_HeapCreate();
void YWP_HeapDestroy();
// Zero-filled block, or null (no heap, size 0, or memory short).
void* YWP_HeapMalloc(size_t size);
void YWP_HeapFree(void* block);
// Blocks taken and not yet given back (leak checks).
size_t YWP_HeapLiveBlocks();

// ---- threads ----
typedef plat::ThreadHandle* ZOKA_THREAD_H;
typedef void* (*ZOKA_THREAD_ENTRY_PF)(void* arg);
// 0 with the handle stored, or -1.
int32_t ZOKA_SDK_thr_create(ZOKA_THREAD_ENTRY_PF entry, void* arg, ZOKA_THREAD_H* handle);
// Waits until the thread has ended (a line is logged each time 30 s pass) and clears the
// handle. A null handle returns at once. A thread cannot wait for itself: that is logged and
// refused with -1, the handle untouched.
int32_t ZOKA_SDK_thr_join(ZOKA_THREAD_H* handle);
// Creates one directory (no parents): 0, or 2306 when it was not created (also when it exists).
uint32_t ZOKA_SDK_mkdir(const char* path);

// ---- time and text ----
struct YWP_TIMEVAL_S {
  uint32_t ulSec;       // seconds since 1970-01-01 UTC
  uint32_t ulMilliSec;  // 0..999, of the same clock reading
};
uint32_t YWP_gettimeofday(YWP_TIMEVAL_S* tv);
// Now on the clock of the packets' arrival tags: wall-clock milliseconds, low 32 bits.
uint32_t YWP_WallMsTag();
// UTF-8 to UTF-16 into a buffer of capacity units (terminator included): 1, or 0 when an
// argument is missing, the text is not UTF-8 or it does not fit.
uint32_t ConvertMultiByteToWideChar(const char* utf8, char16_t* out, size_t capacity);
// The file name part of a source path (after its last '/' or '\').
const char* Log_GetFileName(const char* path);

// ---- sockets ----
uint32_t YWP_CloseSocket(int* fd);
uint32_t YWP_IsMulticastAddr(const char* dotted);
// Reuse, bind to the wildcard address and the group port, 2 MiB receive buffer, join:
// 0, 2305 (bind) or 2308 (socket option).
uint32_t YWP_AddMulticast(const char* group, const char* iface, int fd, uint32_t localPort,
                          uint32_t groupPort);
void YWP_DelMulticast(int fd, const char* group, const char* iface);
// IPv6 text to 16 bytes: 1 when converted, 0 when the text is not an IPv6 address.
int32_t YWP_InetPton(const char* text, uint8_t out[16]);

// ---- timing probe ----
constexpr uint32_t YWP_RUN_INFO_SAMPLES = 120;
constexpr uint32_t YWP_RUN_INFO_TEXT = 700;
struct YWP_RUN_INFO_S {
  uint32_t ulPort;
  uint32_t ulLastAverage;
  uint32_t ulCount;
  uint32_t ulInterval;
  uint32_t aulSamples[YWP_RUN_INFO_SAMPLES];
  char szText[YWP_RUN_INFO_TEXT];
};
void YWP_RunInfoCollect(uint32_t interval, YWP_RUN_INFO_S* info, uint32_t sample);
