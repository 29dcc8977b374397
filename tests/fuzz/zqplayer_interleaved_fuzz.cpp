// The interleaved TCP stream comes from the network: the input, written in chunks whose
// size the first byte picks, is read back with the port's interleaved reader.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/com_public_fun.h"
#include "receive/player_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static PLAYER_PORT_S* rec = [] {
    YWP_HeapCreate();
    auto* r = new PLAYER_PORT_S;
    r->pucRecvBuf = static_cast<uint8_t*>(YWP_HeapMalloc(PLAYER_TCP_RECV_BUF));
    r->pucSpareBuf = static_cast<uint8_t*>(YWP_HeapMalloc(PLAYER_TCP_RECV_BUF));
    return r;
  }();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  rec->stRecvInfo.lSocket = sv[0];
  rec->ulRecvLen = rec->ulSpareLen = rec->ulRecvSkip = 0;
  size_t chunk = size_t(data[0]) * 64 + 1;
  size_t at = 1;
  bool closed = false;
  for (;;) {
    if (at < size) {
      ssize_t w = send(sv[1], data + at, std::min(chunk, size - at), MSG_DONTWAIT);
      if (w > 0) at += size_t(w);
    }
    if (at == size && !closed) {
      shutdown(sv[1], SHUT_WR);
      closed = true;
    }
    int avail = 0;
    ioctl(sv[0], FIONREAD, &avail);
    if (avail == 0 && !closed && rec->ulSpareLen == 0) continue;
    uint32_t rc = Player_RecvPacketEx(rec);
    if (rc == 0) {
      // A frame handed out is whole: '$', a taken channel and its full length.
      if (rec->pucRecvBuf[0] != '$' || rec->ulRecvLen != 4u + (rec->pucRecvBuf[2] << 8 | rec->pucRecvBuf[3]))
        __builtin_trap();
      rec->ulRecvLen = 0;
    } else if (rc != PLAYER_ERR_NEED_MORE_DATA) {
      break;
    }
  }
  close(sv[0]);
  close(sv[1]);
  rec->stRecvInfo.lSocket = -1;
  return 0;
}
