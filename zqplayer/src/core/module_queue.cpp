#include "core/module_queue.h"

#include <cstring>

#include "ZQPlayer.h"
#include "core/com_public_fun.h"
#include "core/player_log.h"
#include "decode/module_block.h"
#include "decode/module_iva.h"
#include "display/module_infoverlay.h"
#include "display/module_pos.h"

// ---------------------------------------------------------------- packet queue

namespace {

uint8_t* Slot(const QUEUE_PACKET_BUFFER_S* q, uint32_t index) { return q->pucSlots + size_t(index) * q->ulSlotSize; }
uint32_t Payload(const QUEUE_PACKET_BUFFER_S* q) { return q->ulSlotSize - QUEUE_SLOT_HEAD; }
uint32_t Next(const QUEUE_PACKET_BUFFER_S* q, uint32_t index) { return (index + 1) % q->ulSlotNum; }
uint32_t Distance(const QUEUE_PACKET_BUFFER_S* q, uint32_t from, uint32_t to) {
  return (to + q->ulSlotNum - from) % q->ulSlotNum;
}

void WriteSlot(QUEUE_PACKET_BUFFER_S* q, uint32_t index, uint32_t remaining, uint32_t tag, const uint8_t* data) {
  uint8_t* s = Slot(q, index);
  std::memset(s, 0, q->ulSlotSize);
  std::memcpy(s, &remaining, 4);
  std::memcpy(s + 4, &tag, 4);
  uint32_t n = std::min(remaining, Payload(q));
  if (n) std::memcpy(s + QUEUE_SLOT_HEAD, data, n);
}

// Adds the packet whole or not at all: a packet that does not fit writes no slot, so the
// released slots behind the write index (a key-frame replay reads them) stay intact. With
// count set, the video frames the packet ends are counted before the packet is published.
uint32_t AddCore(QUEUE_PACKET_BUFFER_S* q, const uint8_t* data, uint32_t len, uint32_t tag, int32_t fullLevel,
                 bool count, const RTP_PAYLOAD_MAP_S* map) {
  std::lock_guard<std::recursive_mutex> lk(q->oWriteLock);
  if (q->ulSlotNum == 0 || !q->pucSlots) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, Buffer Num is Zero");
    return PLAYER_ERR_QUEUE_NO_SLOT;
  }
  q->ulEmptySinceStart = 0;
  uint32_t write = q->ulWriteIndex.load(std::memory_order_relaxed);
  uint32_t read = q->ulReadIndex.load(std::memory_order_acquire);
  uint64_t needed = len == 0 ? 1 : (uint64_t(len) + Payload(q) - 1) / Payload(q);
  uint32_t free = q->ulSlotNum - 1 - Distance(q, read, write);
  if (needed > free) {
    uint32_t refused = ++q->ulRefuseCount;
    if (needed > 1 && refused % 20 == 1)
      Log_Write(fullLevel, __FILE__, __LINE__, __func__, " Buffer Full[%u], Count[%u].", q->ulSlotNum, refused);
    return PLAYER_ERR_QUEUE_FULL;
  }
  uint32_t n = write, done = 0;
  do {
    WriteSlot(q, n, len - done, tag, data + done);
    done += std::min(len - done, Payload(q));
    n = Next(q, n);
  } while (done < len);
  if (count) q->ulFrameCount += RTP_VideoFramesEnded(&q->stAddEdge, data, len, map);
  q->ulWriteIndex.store(n, std::memory_order_release);
  return 0;
}

bool GrowOutBuf(QUEUE_PACKET_BUFFER_S* q, uint32_t len) {
  if (len <= q->ulOutBufSize && q->pucOutBuf) return true;
  uint32_t size = len + QUEUE_OUT_BUF_HEADROOM;
  auto* fresh = static_cast<uint8_t*>(YWP_HeapMalloc(size));
  if (!fresh) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc (Size:%u) Failed", size);
    return false;
  }
  YWP_HeapFree(q->pucOutBuf);
  q->pucOutBuf = fresh;
  q->ulOutBufSize = size;
  return true;
}

// Copies the packet that starts at index into the output buffer. limit is the number of
// slots that may be read from index on; a packet claiming more is corrupt. Returns 0 with
// the index after the packet, 261 for a packet that does not fit the limit, or 3.
uint32_t ReadPacketAt(QUEUE_PACKET_BUFFER_S* q, uint32_t index, uint32_t limit, uint32_t* next,
                      uint32_t* len, uint32_t* tag) {
  const uint8_t* s = Slot(q, index);
  uint32_t total, t;
  std::memcpy(&total, s, 4);
  std::memcpy(&t, s + 4, 4);
  uint32_t payload = Payload(q);
  uint64_t slots = total == 0 ? 1 : (uint64_t(total) + payload - 1) / payload;
  if (slots > limit) return PLAYER_ERR_QUEUE_EMPTY;
  if (!GrowOutBuf(q, total)) return PLAYER_ERR_NO_MEMORY;
  uint32_t done = 0;
  do {
    uint32_t n = std::min(total - done, payload);
    std::memcpy(q->pucOutBuf + done, Slot(q, index) + QUEUE_SLOT_HEAD, n);
    done += n;
    index = Next(q, index);
  } while (done < total);
  *next = index;
  *len = total;
  if (tag) *tag = t;
  return 0;
}

void CountFrameEnd(QUEUE_PACKET_BUFFER_S* q) {
  uint32_t c = q->ulFrameCount.load();
  while (c > 0 && !q->ulFrameCount.compare_exchange_weak(c, c - 1)) {
  }
}

uint32_t GetCore(QUEUE_PACKET_BUFFER_S* q, uint8_t** data, uint32_t* len, const RTP_PAYLOAD_MAP_S* map,
                 uint32_t* tag, bool ex) {
  if (!q->pucSlots || q->ulSlotNum == 0) return PLAYER_ERR_QUEUE_EMPTY;
  uint32_t read = q->ulReadIndex.load(std::memory_order_relaxed);
  uint32_t write = q->ulWriteIndex.load(std::memory_order_acquire);
  if (read == write) return PLAYER_ERR_QUEUE_EMPTY;
  uint32_t next = read, total = 0;
  uint32_t rc = ReadPacketAt(q, read, Distance(q, read, write), &next, &total, tag);
  if (rc != 0) return rc;
  q->ulReadIndex.store(next, std::memory_order_release);
  *data = q->pucOutBuf;
  *len = total;
  if (!ex) return 0;
  for (uint32_t ended = RTP_VideoFramesEnded(&q->stTakeEdge, q->pucOutBuf, total, map); ended > 0; --ended)
    CountFrameEnd(q);
  if (RTP_IsVideoFrameEnd(q->pucOutBuf, total, map)) {
    q->ulPrevFrameEnd = q->ulLastFrameEnd;
    q->ulLastFrameEnd = next;
  }
  return 0;
}

}  // namespace

uint32_t QUEUE_InitPacketBuffer(uint32_t slotPayload, QUEUE_PACKET_BUFFER_S* q, uint32_t slotNum) {
  // The queue-state queries look at the slots under the writer lock while a stream opens.
  std::lock_guard<std::recursive_mutex> lk(q->oWriteLock);
  size_t slotSize = size_t(slotPayload) + QUEUE_SLOT_HEAD;
  q->pucSlots = static_cast<uint8_t*>(YWP_HeapMalloc(slotSize * slotNum));
  q->pucOutBuf = static_cast<uint8_t*>(YWP_HeapMalloc(QUEUE_OUT_BUF_START));
  if ((slotNum && !q->pucSlots) || !q->pucOutBuf) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc (Size:%zu) Failed", slotSize * slotNum);
    QUEUE_FreePacketBuffer(q);
    return PLAYER_ERR_NO_MEMORY;
  }
  q->ulSlotNum = slotNum;
  q->ulSlotSize = static_cast<uint32_t>(slotSize);
  q->ulOutBufSize = QUEUE_OUT_BUF_START;
  q->ulWriteIndex = 0;
  q->ulReadIndex = 0;
  q->ulPrevFrameEnd = q->ulLastFrameEnd = 0;
  q->ulEmptySinceStart = 1;
  q->ulKeyFrameStart = 0;
  q->ulRefuseCount = 0;
  q->ulFrameCount = 0;
  q->stAddEdge = q->stTakeEdge = RTP_FRAME_EDGE_S{};
  return 0;
}

void QUEUE_FreePacketBuffer(QUEUE_PACKET_BUFFER_S* q) {
  std::lock_guard<std::recursive_mutex> lk(q->oWriteLock);
  YWP_HeapFree(q->pucSlots);
  YWP_HeapFree(q->pucOutBuf);
  q->pucSlots = q->pucOutBuf = nullptr;
  q->ulSlotNum = q->ulSlotSize = q->ulOutBufSize = 0;
  q->ulWriteIndex = q->ulReadIndex = 0;
  q->ulPrevFrameEnd = q->ulLastFrameEnd = 0;
  q->ulFrameCount = 0;
  q->stAddEdge = q->stTakeEdge = RTP_FRAME_EDGE_S{};
}

uint32_t QUEUE_AddPacket(QUEUE_PACKET_BUFFER_S* q, const uint8_t* data, uint32_t len) {
  return AddCore(q, data, len, 0, PLAYER_LOG_WARNING, false, nullptr);
}

uint32_t QUEUE_AddPacketEx(QUEUE_PACKET_BUFFER_S* q, const uint8_t* data, uint32_t len,
                           const RTP_PAYLOAD_MAP_S* map, uint32_t tag) {
  return AddCore(q, data, len, tag, PLAYER_LOG_ERROR, true, map);
}

uint32_t QUEUE_GetPacket(QUEUE_PACKET_BUFFER_S* q, uint8_t** data, uint32_t* len) {
  return GetCore(q, data, len, nullptr, nullptr, false);
}

uint32_t QUEUE_GetPacketEx(QUEUE_PACKET_BUFFER_S* q, uint8_t** data, uint32_t* len,
                           const RTP_PAYLOAD_MAP_S* map, uint32_t* tag) {
  return GetCore(q, data, len, map, tag, true);
}

uint32_t QUEUE_CopyFromKeyFrame(QUEUE_PACKET_BUFFER_S* src, QUEUE_PACKET_BUFFER_S* dst,
                                const RTP_PAYLOAD_MAP_S* map) {
  (void)map;
  std::lock_guard<std::recursive_mutex> lk(src->oWriteLock);
  if (!src->pucSlots || src->ulSlotNum == 0) return PLAYER_ERR_QUEUE_EMPTY;
  uint32_t saved = src->ulReadIndex.load();
  uint32_t write = src->ulWriteIndex.load();
  uint32_t start = src->ulKeyFrameStart.load() % src->ulSlotNum;
  // Released slots stay intact only between the write index and the read index: the writer
  // has not come round to them again. An empty queue leaves the whole ring released.
  uint32_t released = write == saved ? src->ulSlotNum : Distance(src, write, saved);
  uint32_t back = Distance(src, start, saved);
  if (back > released) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, Key Frame Start[%u] Overwritten, Read[%u], Write[%u].", start, saved, write);
    return PLAYER_ERR_QUEUE_EMPTY;
  }
  uint32_t index = start;
  while (index != saved) {
    uint32_t next = index, len = 0;
    if (ReadPacketAt(src, index, Distance(src, index, saved), &next, &len, nullptr) != 0) break;
    QUEUE_AddPacketEx(dst, src->pucOutBuf, len, map, 0);
    index = next;
  }
  return 0;
}

uint32_t QUEUE_GetUsedSlots(const QUEUE_PACKET_BUFFER_S* q) {
  if (q->ulSlotNum == 0) return 0;
  return Distance(q, q->ulReadIndex.load(), q->ulWriteIndex.load());
}

// ---------------------------------------------------------------- decoded pictures

namespace {

uint32_t ChromaRows(uint32_t height) { return (height + 1) / 2; }

void FreeNodeBuffers(DECODED_FRAME_S* node) {
  YWP_HeapFree(node->pucYBuf);
  YWP_HeapFree(node->pucUVBuf);
  node->pucYBuf = node->pucUVBuf = nullptr;
  for (auto& p : node->pucPlane) p = nullptr;
}

// Sizes each plane from its own pitch, so a decoder that aligns chroma lines wider than
// half the luma line never writes past the buffer.
bool AllocNodeBuffers(DECODED_FRAME_S* node, const uint32_t pitch[3], uint32_t height) {
  size_t y = size_t(pitch[0]) * height;
  size_t u = size_t(pitch[1]) * ChromaRows(height);
  size_t v = size_t(pitch[2]) * ChromaRows(height);
  node->pucYBuf = static_cast<uint8_t*>(YWP_HeapMalloc(y ? y : 1));
  node->pucUVBuf = static_cast<uint8_t*>(YWP_HeapMalloc(u + v ? u + v : 1));
  if (!node->pucYBuf || !node->pucUVBuf) {
    FreeNodeBuffers(node);
    return false;
  }
  node->pucPlane[0] = node->pucYBuf;
  node->pucPlane[1] = node->pucUVBuf;
  node->pucPlane[2] = node->pucUVBuf + u;
  return true;
}

void FreeNode(DECODED_FRAME_S* node) {
  FreeNodeBuffers(node);
  QUEUE_FreeDrawData(&node->stDrawData);
  YWP_HeapFree(node);
}

bool MakePlaceholder(DECODED_FRAME_S* node) {
  const uint32_t pitch[3] = {QUEUE_PLACEHOLDER_W, QUEUE_PLACEHOLDER_W / 2, QUEUE_PLACEHOLDER_W / 2};
  if (!AllocNodeBuffers(node, pitch, QUEUE_PLACEHOLDER_H)) return false;
  for (int i = 0; i < 3; ++i) node->aulPitch[i] = pitch[i];
  node->ulWidth = QUEUE_PLACEHOLDER_W;
  node->ulHeight = QUEUE_PLACEHOLDER_H;
  node->ulPlaceholder = 1;
  std::memset(node->pucPlane[0], 62, size_t(pitch[0]) * QUEUE_PLACEHOLDER_H);
  std::memset(node->pucUVBuf, 128, size_t(pitch[1] + pitch[2]) * ChromaRows(QUEUE_PLACEHOLDER_H));
  return true;
}

bool SameGeometry(const DECODED_FRAME_S* node, const DECODED_FRAME_S* pic) {
  return node->pucYBuf && node->aulPitch[0] == pic->aulPitch[0] && node->aulPitch[1] == pic->aulPitch[1] &&
         node->aulPitch[2] == pic->aulPitch[2] && node->ulWidth == pic->ulWidth && node->ulHeight == pic->ulHeight;
}

// Makes the node hold the picture: buffers for its geometry, timestamp, overlay bundle, pixels.
uint32_t FillNode(DECODED_FRAME_S* node, DECODED_FRAME_S* pic) {
  if (uint32_t rc = QUEUE_FitPicture(node, pic)) return rc;
  node->ulBlockFlag = 0;
  node->pstBlockPic = nullptr;
  node->ulBlockNum = 0;
  node->ulPlaceholder = 0;
  node->ulTimeStamp = pic->ulTimeStamp;
  QUEUE_FreeDrawData(&node->stDrawData);
  node->stDrawData = pic->stDrawData;
  pic->stDrawData = DRAW_DATA_S{};
  std::memcpy(node->aulSideData, pic->aulSideData, sizeof node->aulSideData);
  // A block-split picture is joined here, each block at its column and row of the node.
  if (pic->ulBlockFlag) return BLOCK_MergePicture(pic, node->pucPlane, node->aulPitch);
  std::memcpy(node->pucPlane[0], pic->pucPlane[0], size_t(pic->aulPitch[0]) * pic->ulHeight);
  std::memcpy(node->pucPlane[1], pic->pucPlane[1], size_t(pic->aulPitch[1]) * ChromaRows(pic->ulHeight));
  std::memcpy(node->pucPlane[2], pic->pucPlane[2], size_t(pic->aulPitch[2]) * ChromaRows(pic->ulHeight));
  return 0;
}

void LogCover() { PLAYER_LOG(PLAYER_LOG_DETAIL, "Warning, Decode Buffer Full, One Frame Is Covered!"); }

// Chooses the node the next picture goes into (ring of two or more nodes, queue lock held).
// Returns the target and whether it must be published as the read node afterwards.
DECODED_FRAME_S* ChooseTarget(DECODED_BUFFER_QUEUE_S* q, bool* onlyPending) {
  *onlyPending = false;
  DECODED_FRAME_S* write = q->pstWrite;
  if (write->pstNext != q->pstRead) return write;  // room left
  DECODED_FRAME_S* oldest = q->pstRead;
  LogCover();
  if (!write->ulShown) {
    // Full with the picture on screen elsewhere (or none yet): drop the oldest waiting one so
    // that the write node never catches up with the read node.
    q->pstRead = oldest->pstNext;
    q->ulFilled--;
    return write;
  }
  if (q->ulFilled <= 1) {
    // Two nodes: the one waiting picture is replaced. It leaves the waiting list while its
    // pixels change, so the render thread cannot take it half written.
    q->pstRead = write;
    q->ulFilled = 0;
    *onlyPending = true;
    return oldest;
  }
  // The write node is on screen: move the oldest waiting picture's node in front of it and
  // write there.
  DECODED_FRAME_S* before = oldest;
  while (before->pstNext != oldest) before = before->pstNext;
  before->pstNext = oldest->pstNext;
  q->pstRead = oldest->pstNext;
  DECODED_FRAME_S* beforeWrite = q->pstRead;
  while (beforeWrite->pstNext != write) beforeWrite = beforeWrite->pstNext;
  beforeWrite->pstNext = oldest;
  oldest->pstNext = write;
  q->pstWrite = oldest;
  q->ulFilled--;
  return oldest;
}

}  // namespace

uint32_t QUEUE_FitPicture(DECODED_FRAME_S* own, const DECODED_FRAME_S* geometry) {
  if (SameGeometry(own, geometry)) return 0;
  FreeNodeBuffers(own);
  if (!AllocNodeBuffers(own, geometry->aulPitch, geometry->ulHeight)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Error, Malloc Filed");
    return PLAYER_ERR_NO_MEMORY;
  }
  for (int i = 0; i < 4; ++i) own->aulPitch[i] = geometry->aulPitch[i];
  own->ulWidth = geometry->ulWidth;
  own->ulHeight = geometry->ulHeight;
  return 0;
}

void QUEUE_FreePicture(DECODED_FRAME_S* own) { FreeNodeBuffers(own); }

void QUEUE_FreeDrawData(DRAW_DATA_S* draw) {
  if (!draw) return;
  DataFree(&draw->pstIvaData);
  ThermalDataFree(&draw->pstThermalData);
  POS_DataFree(&draw->pstPosData);
  // The PTZ windows are one plain block.
  YWP_HeapFree(draw->pstPtzWnd);
  *draw = DRAW_DATA_S{};
}

uint32_t QUEUE_InitDecodedBufferQueue(DECODED_BUFFER_QUEUE_S* q, uint32_t nodeNum) {
  if (!q) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, DecodedBufferQueue is NULL");
    return PLAYER_ERR_DECODE_QUEUE;
  }
  if (nodeNum == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Buffer Num is Zero");
    return PLAYER_ERR_QUEUE_NO_SLOT;
  }
  QUEUE_FreeDecodedBufferQueue(q);
  std::lock_guard<std::recursive_mutex> lk(q->oLock);
  DECODED_FRAME_S* first = nullptr;
  DECODED_FRAME_S* last = nullptr;
  for (uint32_t i = 0; i < nodeNum; ++i) {
    auto* node = static_cast<DECODED_FRAME_S*>(YWP_HeapMalloc(sizeof(DECODED_FRAME_S)));
    if (!node || (i == 0 && !MakePlaceholder(node))) {
      YWP_HeapFree(node);
      if (last) last->pstNext = first;
      q->pstRead = first;
      q->ulNodeNum = i;
      QUEUE_FreeDecodedBufferQueue(q);
      PLAYER_LOG(PLAYER_LOG_ERROR, "malloc failed");
      return PLAYER_ERR_NO_MEMORY;
    }
    if (!first) first = node;
    if (last) last->pstNext = node;
    last = node;
  }
  last->pstNext = first;
  q->ulNodeNum = nodeNum;
  q->ulFilled = 1;
  q->pstRead = first;
  q->pstWrite = nodeNum == 1 ? first : first->pstNext;
  q->ulHasData = 0;
  return 0;
}

void QUEUE_FreeDecodedBufferQueue(DECODED_BUFFER_QUEUE_S* q) {
  if (!q) return;
  std::lock_guard<std::recursive_mutex> lk(q->oLock);
  DECODED_FRAME_S* start = q->pstRead;
  if (start) {
    DECODED_FRAME_S* node = start->pstNext;
    while (node && node != start) {
      DECODED_FRAME_S* next = node->pstNext;
      FreeNode(node);
      node = next;
    }
    FreeNode(start);
  }
  q->pstRead = q->pstWrite = nullptr;
  q->ulNodeNum = q->ulFilled = 0;
  q->ulHasData = 0;
}

uint32_t QUEUE_AddDecodeData(DECODED_BUFFER_QUEUE_S* q, DECODED_FRAME_S* pic) {
  if (!q || !pic) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param");
    return PLAYER_ERR_DECODE_QUEUE;
  }
  if (pic->ulBlockFlag) {
    if (uint32_t rc = BLOCK_CheckBlockData(pic)) return rc;
  } else if (!pic->pucPlane[0] || !pic->pucPlane[1] || !pic->pucPlane[2]) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param");
    return PLAYER_ERR_DECODE_QUEUE;
  }
  if (pic->aulPitch[0] < pic->ulWidth) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, LineSize:%u < Width:%u", pic->aulPitch[0], pic->ulWidth);
    return PLAYER_ERR_INVALID_ARG;
  }
  std::unique_lock<std::recursive_mutex> lk(q->oLock);
  if (!q->pstWrite) return PLAYER_ERR_DECODE_QUEUE;
  if (q->ulNodeNum == 1) {
    // The render thread shows the single node under this lock, so it is rewritten under it.
    uint32_t rc = FillNode(q->pstRead, pic);
    if (rc == 0) q->ulHasData = 1;
    return rc;
  }
  bool onlyPending = false;
  DECODED_FRAME_S* target = ChooseTarget(q, &onlyPending);
  lk.unlock();
  // The target is neither waiting nor on screen, so its pixels are written without the lock.
  uint32_t rc = FillNode(target, pic);
  lk.lock();
  if (onlyPending) {
    q->pstRead = target;
    q->ulFilled = rc == 0 ? 1 : 0;
  } else if (rc == 0) {
    q->ulFilled++;
    q->pstWrite = target->pstNext;
  }
  if (rc == 0) q->ulHasData = 1;
  return rc;
}

DECODED_FRAME_S* QUEUE_TakeDecodeData(DECODED_BUFFER_QUEUE_S* q) {
  std::lock_guard<std::recursive_mutex> lk(q->oLock);
  if (!q->pstRead) return nullptr;
  if (q->ulNodeNum == 1) return q->pstRead->pucPlane[0] ? q->pstRead : nullptr;
  if (q->pstRead == q->pstWrite) return nullptr;
  for (DECODED_FRAME_S* n = q->pstRead->pstNext; n != q->pstRead; n = n->pstNext) {
    n->ulShown = 0;
  }
  DECODED_FRAME_S* pic = q->pstRead;
  pic->ulShown = 1;
  q->pstRead = pic->pstNext;
  q->ulFilled--;
  return pic;
}
