/*
 * Decodes a picture that is split into a grid of blocks, with one thread and one codec for each
 * block, and puts the block pictures together again. BLOCK_Init builds the grid and
 * BLOCK_StartThreads starts the threads, each of which draws its block number once. For each frame
 * BLOCK_SetBlockParam hands out the data ranges, the threads wake in BLOCK_WaitBlockWork and
 * report through BLOCK_SetBlockDone, and the decode thread waits in BLOCK_WaitDecComplete before
 * it checks the status and merges. A block's ulDone flag passes its entry back and forth: 0 means
 * work is pending, 1 that it is finished. Clearing ulRun, as BLOCK_Release does, ends the waits on
 * both sides.
 */
#include "decode/module_block.h"

#include <cstring>
#include <new>

#include "ZQPlayer.h"
#include "core/player_log.h"

namespace {

// The heap gives raw memory, so each element is constructed in place; the entries hold atomics and
// events that need it. The count is not stored, so DeleteArray must be given the same n.
template <typename T>
T* NewArray(uint32_t n) {
  void* mem = YWP_HeapMalloc(size_t(n) * sizeof(T));
  if (!mem) return nullptr;
  T* a = static_cast<T*>(mem);
  for (uint32_t i = 0; i < n; ++i) new (&a[i]) T();
  return a;
}

template <typename T>
void DeleteArray(T* a, uint32_t n) {
  if (!a) return;
  for (uint32_t i = 0; i < n; ++i) a[i].~T();
  YWP_HeapFree(a);
}

// Slots without a codec are skipped, and n may be just the number built so far. CODE_FreeCode has
// to run while the handle object still exists, before its destructor and the release of its
// memory.
void FreeCodecs(BLOCK_ENTRY_S* entries, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!entries[i].pstCodec) continue;
    CODE_FreeCode(entries[i].pstCodec);
    entries[i].pstCodec->~CODE_HANDLE_S();
    YWP_HeapFree(entries[i].pstCodec);
    entries[i].pstCodec = nullptr;
  }
}

// The 32-bit product cannot overflow, because BLOCK_Init refuses grids above SEI_BLOCKS_MAX before
// it stores the two factors.
uint32_t Blocks(const BLOCK_DECODE_S* block) { return block->ulRows * block->ulColumns; }

// The bytes of one plane row of a block, clipped to the block's own pitch.
void CopyRows(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t srcPitch, uint32_t width, uint32_t rows) {
  for (uint32_t y = 0; y < rows; ++y) std::memcpy(dst + size_t(y) * dstPitch, src + size_t(y) * srcPitch, width);
}

}  // namespace

uint32_t BLOCK_Init(BLOCK_DECODE_S* block, uint32_t rows, uint32_t columns, DECODED_FRAME_S* pic) {
  if (!block || !pic) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param.");
    return PLAYER_ERR_BLOCK_DATA;
  }
  // An earlier grid is torn down first, threads included, so a repeated call does not leak it. It
  // is gone even if the new grid is then refused.
  BLOCK_Release(pic, block);
  // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits, but here it reaches the
  // range check.
  uint64_t n = uint64_t(rows) * columns;
  if (n == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param.");
    return BLOCK_ERR_GRID_EMPTY;
  }
  if (n > SEI_BLOCKS_MAX) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Blocks Out Of Range");
    return BLOCK_ERR_GRID_RANGE;
  }
  BLOCK_ENTRY_S* entries = NewArray<BLOCK_ENTRY_S>(uint32_t(n));
  if (!entries) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc (Size:%d) Failed", int(n * sizeof(BLOCK_ENTRY_S)));
    return PLAYER_ERR_NO_MEMORY;
  }
  BLOCK_PICTURE_S* pics = NewArray<BLOCK_PICTURE_S>(uint32_t(n));
  if (!pics) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Malloc (Size:%d) Failed", int(n * sizeof(BLOCK_PICTURE_S)));
    DeleteArray(entries, uint32_t(n));
    return PLAYER_ERR_NO_MEMORY;
  }
  for (uint32_t i = 0; i < n; ++i) {
    void* mem = YWP_HeapMalloc(sizeof(CODE_HANDLE_S));
    if (!mem) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Malloc (Size:%d) Failed", int(sizeof(CODE_HANDLE_S)));
      // Only the first i entries have a codec at this point. Nothing has been stored in block or
      // pic yet, so the local arrays are all there is to undo.
      FreeCodecs(entries, i);
      DeleteArray(pics, uint32_t(n));
      DeleteArray(entries, uint32_t(n));
      return PLAYER_ERR_NO_MEMORY;
    }
    entries[i].pstCodec = new (mem) CODE_HANDLE_S();
    // Blocks are numbered column by column: block i + 1 sits at this column and row.
    pics[i].ulColumn = i / rows + 1;
    // With 2 rows, index 3 gives column 3 / 2 + 1 = 2 and row 3 % 2 + 1 = 2.
    pics[i].ulRow = i % rows + 1;
    // Starts as done, so a thread that runs before the first frame waits instead of decoding an
    // empty range.
    entries[i].ulDone.store(1);
  }
  block->ulRows = rows;
  block->ulColumns = columns;
  block->ulUnitId = 0;
  block->pstEntries = entries;
  block->ulRun.store(0);
  block->ulNextIndex = 0;
  pic->pstBlockPic = pics;
  pic->ulBlockNum = uint32_t(n);
  pic->ulBlockFlag = 1;
  block->ulSetUp = 1;
  return 0;
}

void BLOCK_Release(DECODED_FRAME_S* pic, BLOCK_DECODE_S* block) {
  // Makes a second release, or one before any set-up, do nothing.
  if (!block || block->ulSetUp != 1) return;
  {
    // Only the flags are cleared under the lock: a thread that has not drawn its index yet
    // must still be able to take it, see the run flag cleared and end.
    std::lock_guard<std::mutex> lk(block->oLock);
    block->ulRun.store(0, std::memory_order_release);
    block->ulSetUp = 0;
    if (pic) pic->ulBlockFlag = 0;
  }
  // Waiting block threads and a decode thread waiting for them see the run flag at once.
  uint32_t n = Blocks(block);
  for (uint32_t i = 0; i < n; ++i) block->pstEntries[i].oWork.Set();
  block->oDone.Set();
  // Codecs, pictures and entries may be freed only after these joins, as the threads use them
  // until they end. For the same reason a block thread must not call this function: it would wait
  // for itself.
  for (uint32_t i = 0; i < n; ++i) ZOKA_SDK_thr_join(&block->pstEntries[i].hThread);
  FreeCodecs(block->pstEntries, n);
  if (pic) {
    DeleteArray(pic->pstBlockPic, pic->ulBlockNum);
    pic->pstBlockPic = nullptr;
    pic->ulBlockNum = 0;
  }
  DeleteArray(block->pstEntries, n);
  block->pstEntries = nullptr;
  QUEUE_FreePicture(&block->stJoined);
  block->ulRows = block->ulColumns = block->ulUnitId = block->ulNextIndex = 0;
}

uint32_t BLOCK_StartThreads(BLOCK_DECODE_S* block, DECODED_FRAME_S* pic, ZOKA_THREAD_ENTRY_PF entry, void* arg) {
  // Must be set before the first thread exists, or that thread could draw -1 and end at once.
  block->ulRun.store(1, std::memory_order_release);
  for (uint32_t i = 0; i < Blocks(block); ++i) {
    if (ZOKA_SDK_thr_create(entry, arg, &block->pstEntries[i].hThread) != 0) {
      // Stops the threads already started and frees the whole grid, so BLOCK_Init is needed before
      // another try.
      BLOCK_Release(pic, block);
      return PLAYER_ERR_NO_MEMORY;
    }
  }
  return 0;
}

// Gives each caller a different block number under the lock: a grid of 4 yields 0 to 3 and then
// -1. The counter starts again only with a new grid.
int32_t BLOCK_DrawIndex(BLOCK_DECODE_S* block) {
  std::lock_guard<std::mutex> lk(block->oLock);
  if (!block->ulRun.load(std::memory_order_acquire) || block->ulNextIndex >= Blocks(block)) return -1;
  return int32_t(block->ulNextIndex++);
}

uint32_t BLOCK_SetBlockParam(BLOCK_DECODE_S* block, uint32_t unitId, SEI_BLOCK_ENTRY_S* table, uint32_t num,
                             uint32_t frameLen) {
  if (!block || !table || block->ulSetUp != 1 || num != Blocks(block)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param.");
    return PLAYER_ERR_BLOCK_DATA;
  }
  // The whole table is checked before any entry is changed, so a bad table wakes no thread.
  for (uint32_t i = 0; i < num; ++i) {
    const SEI_BLOCK_ENTRY_S& s = table[i];
    // Compared by subtraction because offset plus length could wrap: offset 100 with length
    // 4294967280 would add up to 84. In a frame of 1000 bytes that offset allows at most 900.
    if (s.ulDataOffset > frameLen || s.ulDataLen > frameLen - s.ulDataOffset) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Block[%u] Offset[%u] Len[%u] Out Of Frame Len[%u].", i + 1,
                 s.ulDataOffset, s.ulDataLen, frameLen);
      return PLAYER_ERR_BLOCK_DATA;
    }
  }
  block->ulUnitId = unitId;
  for (uint32_t i = 0; i < num; ++i) {
    BLOCK_ENTRY_S& e = block->pstEntries[i];
    e.ulColumn = table[i].usColumn;
    e.ulRow = table[i].usRow;
    e.ulDataOffset = table[i].ulDataOffset;
    e.ulDataLen = table[i].ulDataLen;
    // The caller's entry is emptied once copied, so the table serves for one frame only.
    table[i] = SEI_BLOCK_ENTRY_S{};
    // Publishes the range stored above to the thread that reads 0 here, so it has to come after
    // those stores and before the event wakes the thread.
    e.ulDone.store(0, std::memory_order_release);
    e.oWork.Set();
  }
  return 0;
}

uint32_t BLOCK_CheckDecComplete(BLOCK_DECODE_S* block) {
  if (!block) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param");
    return 0;
  }
  for (uint32_t i = 0; i < Blocks(block); ++i)
    if (!block->pstEntries[i].ulDone.load(std::memory_order_acquire)) return 0;
  return 1;
}

bool BLOCK_WaitBlockWork(BLOCK_DECODE_S* block, uint32_t index) {
  BLOCK_ENTRY_S& e = block->pstEntries[index];
  while (block->ulRun.load(std::memory_order_acquire)) {
    if (!e.ulDone.load(std::memory_order_acquire)) return true;
    // The event only says that something changed. The loop then checks the flags again, as
    // BLOCK_Release also sets it without giving work.
    e.oWork.Wait(-1);
  }
  return false;
}

void BLOCK_SetBlockDone(BLOCK_DECODE_S* block, uint32_t index, uint32_t status) {
  BLOCK_ENTRY_S& e = block->pstEntries[index];
  e.ulStatus.store(status, std::memory_order_relaxed);
  // The release store makes the status visible to whoever sees the flag as 1, so the status must
  // be written first.
  e.ulDone.store(1, std::memory_order_release);
  block->oDone.Set();
}

bool BLOCK_WaitDecComplete(BLOCK_DECODE_S* block) {
  while (block->ulRun.load(std::memory_order_acquire)) {
    if (BLOCK_CheckDecComplete(block)) return true;
    // Each finished block sets this event, so a wake-up may find others still at work and wait
    // again.
    block->oDone.Wait(-1);
  }
  return false;
}

uint32_t BLOCK_CheckDecStatus(BLOCK_DECODE_S* block) {
  if (!block) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param");
    return PLAYER_ERR_BLOCK_DATA;
  }
  uint32_t result = 0;
  for (uint32_t i = 0; i < Blocks(block); ++i) {
    uint32_t s = block->pstEntries[i].ulStatus.load(std::memory_order_acquire);
    // A warning is remembered but the search goes on, while another error ends it. Statuses 0,
    // warning, error give the error; 0, warning, 0 give the warning.
    if (s == PLAYER_ERR_DECODE_WARNING) result = s;
    else if (s != 0) return s;
  }
  return result;
}

uint32_t BLOCK_CheckBlockData(const DECODED_FRAME_S* pic) {
  if (!pic || !pic->pstBlockPic) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param");
    return PLAYER_ERR_BLOCK_DATA;
  }
  for (uint32_t i = 0; i < pic->ulBlockNum; ++i) {
    std::lock_guard<std::recursive_mutex> lk(pic->pstBlockPic[i].oLock);
    const BLOCK_PICTURE_S& b = pic->pstBlockPic[i];
    if (!b.apucPlane[0] || !b.apucPlane[1] || !b.apucPlane[2]) return PLAYER_ERR_BLOCK_DATA;
  }
  return 0;
}

uint32_t BLOCK_MergePicture(const DECODED_FRAME_S* pic, uint8_t* const planes[3], const uint32_t pitches[3]) {
  if (BLOCK_CheckBlockData(pic) != 0) return PLAYER_ERR_BLOCK_DATA;
  for (uint32_t i = 0; i < pic->ulBlockNum; ++i) {
    BLOCK_PICTURE_S& b = pic->pstBlockPic[i];
    std::lock_guard<std::recursive_mutex> lk(b.oLock);
    // The position is counted in the block's own size, so the blocks of a grid are taken to be
    // equally large. Column 2 with width 960 starts at x = 960.
    uint32_t x = (b.ulColumn - 1) * b.ulWidth, y = (b.ulRow - 1) * b.ulHeight;
    if (x + b.ulWidth > pic->ulWidth || y + b.ulHeight > pic->ulHeight) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Block[%u] [%u * %u] Outside Picture [%u * %u].", i + 1, b.ulWidth,
                 b.ulHeight, pic->ulWidth, pic->ulHeight);
      return PLAYER_ERR_BLOCK_DATA;
    }
    for (int p = 0; p < 3; ++p) {
      uint32_t shift = p ? 1 : 0;
      // The two chroma planes have half the size, rounded up so that an odd edge is kept: 135 rows
      // become 68.
      uint32_t w = p ? (b.ulWidth + 1) / 2 : b.ulWidth, h = p ? (b.ulHeight + 1) / 2 : b.ulHeight;
      uint8_t* dst = planes[p] + size_t(y >> shift) * pitches[p] + (x >> shift);
      CopyRows(dst, pitches[p], b.apucPlane[p], b.aulPitch[p], w, h);
    }
  }
  return 0;
}

uint32_t BLOCK_JoinPicture(BLOCK_DECODE_S* block, const DECODED_FRAME_S* pic, const DECODED_FRAME_S** joined) {
  // The joined picture belongs to block and its buffer is used again by the next join, so the
  // caller must not free it or keep it past BLOCK_Release. joined is set before the merge, so only
  // a result of 0 means the picture is complete.
  DECODED_FRAME_S* own = &block->stJoined;
  if (uint32_t rc = QUEUE_FitPicture(own, pic)) return rc;
  *joined = own;
  return BLOCK_MergePicture(pic, own->pucPlane, own->aulPitch);
}
