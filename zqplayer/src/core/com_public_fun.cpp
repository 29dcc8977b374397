/*
 * Wraps the platform's heap, thread, clock, folder and socket calls and reports failure as null,
 * zero, -1 or a player error code, mostly with a log line. The heap functions share one atomic
 * pointer, so YWP_HeapCreate must run before the first YWP_HeapMalloc and YWP_HeapDestroy after
 * the last YWP_HeapFree. The other functions keep no state between calls: thread handles,
 * descriptors and probe records belong to the caller. A multicast socket goes through
 * YWP_AddMulticast, YWP_DelMulticast and YWP_CloseSocket in that order.
 */
#include "core/com_public_fun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/heap.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "api/player_error.h"
#include "core/player_log.h"

namespace {
std::atomic<plat::Heap*> g_heap{nullptr};
constexpr int kMulticastRecvBuffer = 0x200000;
}  // namespace

uint32_t YWP_HeapCreate() {
  if (g_heap.load()) return 0;
  auto* heap = new (std::nothrow) plat::Heap;
  if (!heap) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, HeapCreate Failed.");
    return PLAYER_ERR_NO_MEMORY;
  }
  g_heap = heap;
  return 0;
}

void YWP_HeapDestroy() {
  // The pointer is taken out first, so later calls find no heap. While blocks are live the heap
  // object is not deleted, and memory that other code still points to stays in place.
  plat::Heap* heap = g_heap.exchange(nullptr);
  if (!heap) return;
  // Every record comes back before the heap goes; a leftover block would be a leak of ours.
  if (heap->LiveBlocks() != 0)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, HeapDestroy Failed, %zu Blocks Live.", heap->LiveBlocks());
  else
    delete heap;
}

void* YWP_HeapMalloc(size_t size) {
  plat::Heap* heap = g_heap.load();
  if (!heap) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ghHeapHandle is Null.");
    return nullptr;
  }
  if (size == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ulMallocSize[%zu].", size);
    return nullptr;
  }
  void* p = heap->Alloc(size);
  if (!p) PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, HeapAlloc size[%zu] Failed.", size);
  return p;
}

void YWP_HeapFree(void* block) {
  if (!block) return;
  plat::Heap* heap = g_heap.load();
  if (!heap) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ghHeapHandle is Null.");
    return;
  }
  heap->Free(block);
}

size_t YWP_HeapLiveBlocks() {
  plat::Heap* heap = g_heap.load();
  return heap ? heap->LiveBlocks() : 0;
}

int32_t ZOKA_SDK_thr_create(ZOKA_THREAD_ENTRY_PF entry, void* arg, ZOKA_THREAD_H* handle) {
  // The thread may run before the handle is stored, so entry must not rely on *handle. What entry
  // returns is dropped.
  if (!entry || !handle) return -1;
  *handle = plat::ThreadStart([entry, arg] { entry(arg); });
  return *handle ? 0 : -1;
}

int32_t ZOKA_SDK_thr_join(ZOKA_THREAD_H* handle) {
  if (!handle || !*handle) return 0;
  if (plat::ThreadIsCurrent(*handle)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, A Thread Cannot Wait For Itself.");
    return -1;
  }
  // The callback only logs and the wait has no time limit, because callers such as Report_Cleanup
  // free what the thread uses right after this returns.
  plat::ThreadJoin(*handle, [] {
    PLAYER_LOG(PLAYER_LOG_FATAL, "Warning, Thread Still Running After %u ms, Waiting On.", plat::JoinWarnMs());
  });
  *handle = nullptr;
  return 0;
}

uint32_t ZOKA_SDK_mkdir(const char* path) {
  if (!path || plat::MakeDir(path) != 0) return PLAYER_ERR_MKDIR;
  return 0;
}

uint32_t YWP_gettimeofday(YWP_TIMEVAL_S* tv) {
  if (!tv) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "In Param is Null.");
    return PLAYER_ERR_INNER_NULL_TIME;
  }
  // One reading for both fields, so that seconds and milliseconds always agree.
  plat::WallTime now = plat::WallNow();
  tv->ulSec = static_cast<uint32_t>(now.sec);
  tv->ulMilliSec = now.ms;
  return 0;
}

uint32_t YWP_WallMsTag() {
  YWP_TIMEVAL_S tv{};
  YWP_gettimeofday(&tv);
  // The sum wraps at 2^32: second 4294968 with 5 ms gives 4294968005 - 4294967296 = 709. Tags need
  // comparing by unsigned difference, not by size.
  return tv.ulSec * 1000 + tv.ulMilliSec;
}

namespace {
// Decodes one UTF-8 sequence; false for malformed input.
bool NextCodePoint(const unsigned char*& p, uint32_t& cp) {
  unsigned char c = *p++;
  // The top bits of the lead byte give the number of continuation bytes, and 0x3F >> extra keeps
  // its data bits. For E2 82 AC extra is 2, the mask 0x0F leaves 2, and the loop builds 0x82, then
  // 0x20AC.
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra < 0) return false;
  cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i, ++p) {
    // The terminating zero fails this test too, so a sequence cut short never reads past the
    // string.
    if ((*p & 0xC0) != 0x80) return false;
    cp = cp << 6 | (*p & 0x3F);
  }
  // The smallest value allowed for each length refuses overlong forms: C0 80 decodes to 0, below
  // 0x80.
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  return cp >= kMin[extra] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}
}  // namespace

uint32_t ConvertMultiByteToWideChar(const char* utf8, char16_t* out, size_t capacity) {
  if (!utf8 || !out || capacity == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Param invalid.");
    return 0;
  }
  size_t n = 0;
  for (auto* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
    uint32_t cp;
    size_t units = 1;
    // The >= keeps one unit for the terminator: a surrogate pair fits capacity 3 but not 2. After
    // a failure out may hold units without a terminator.
    if (!NextCodePoint(p, cp) || n + (units = cp > 0xFFFF ? 2 : 1) >= capacity) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "ConvertMultiByteToWideChar Failed.");
      return 0;
    }
    if (units == 2) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out[n++] = char16_t(0xD800 + (cp >> 10));
      out[n++] = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = char16_t(cp);
    }
  }
  out[n] = 0;
  return 1;
}

const char* Log_GetFileName(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

uint32_t YWP_CloseSocket(int* fd) {
  if (!fd) return 0;
  int old = *fd;
  int rc = plat::CloseSocket(*fd);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Socket[%d], Errno[%d].", old, rc);
    return PLAYER_ERR_CLOSE_SOCKET;
  }
  return 0;
}

uint32_t YWP_IsMulticastAddr(const char* dotted) { return plat::IsMulticastAddr(dotted) ? 1 : 0; }

uint32_t YWP_AddMulticast(const char* group, const char* iface, int fd, uint32_t localPort,
                          uint32_t groupPort) {
  const char* g = group ? group : "";
  const char* i = iface ? iface : "";
  int one = 1;
  // This has to come before bind, or a second receiver on the same port would be refused.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "YWP_SETSOCKOPT Failed, RemoteIP[%s], LocalIP:(%s), Errno[%d].", g, i, errno);
    return PLAYER_ERR_SETSOCKOPT;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(groupPort));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "YWP_BIND Failed, LocalPort[%u], System Error:[%d].", localPort, errno);
    return PLAYER_ERR_BIND;
  }
  int granted = 0;
  int rc = plat::SetRecvBuffer(fd, kMulticastRecvBuffer, &granted);
  // A smaller buffer than requested is accepted and the join goes ahead, while a failed request
  // skips the join. The descriptor stays open on every error, for the caller to close.
  if (rc == 0 && granted < kMulticastRecvBuffer)
    PLAYER_LOG(PLAYER_LOG_DETAIL, "Receive Buffer Capped To [%d] Bytes (net.core.rmem_max).", granted);
  if (rc == 0) rc = plat::JoinMulticast(fd, group, iface);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "YWP_SETSOCKOPT Failed, RemoteIP(%s), LocalIP(%s), Errno[%d].", g, i, rc);
    return PLAYER_ERR_SETSOCKOPT;
  }
  return 0;
}

void YWP_DelMulticast(int fd, const char* group, const char* iface) {
  if (plat::LeaveMulticast(fd, group, iface) != 0)
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, RemoteIP[%s], LocalIP(%s)", group ? group : "", iface ? iface : "");
}

int32_t YWP_InetPton(const char* text, uint8_t out[16]) {
  if (!text || !out) return 0;
  return inet_pton(AF_INET6, text, out);
}

void YWP_RunInfoCollect(uint32_t interval, YWP_RUN_INFO_S* info, uint32_t sample) {
  if (!info) return;
  if (interval == 0 || interval > YWP_RUN_INFO_SAMPLES) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Invalid Interval[%03u].", info->ulPort, interval);
    return;
  }
  info->ulInterval = interval;
  // The record must be zeroed before its first use, since ulCount picks the slot. With interval 3,
  // the samples 10, 20 and 40 give the average 70 / 3 = 23, and counting restarts at 0.
  if (info->ulCount < YWP_RUN_INFO_SAMPLES) info->aulSamples[info->ulCount++] = sample;
  if (info->ulCount < interval) return;
  uint64_t sum = 0;
  size_t used = 0;
  info->szText[0] = '\0';
  for (uint32_t k = info->ulCount - interval; k < info->ulCount; ++k) {
    sum += info->aulSamples[k];
    int n = snprintf(info->szText + used, sizeof info->szText - used, " %03u", info->aulSamples[k]);
    // snprintf returns the length it wanted, even when it cut the text. The clamp keeps used
    // inside szText, so the size passed next is at least 1.
    if (n > 0) used = std::min(sizeof info->szText - 1, used + size_t(n));
  }
  info->ulLastAverage = static_cast<uint32_t>(sum / interval);
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] average cost: %03u ms, samples:[%s].", info->ulPort,
             info->ulLastAverage, info->szText);
  info->ulCount = 0;
}
