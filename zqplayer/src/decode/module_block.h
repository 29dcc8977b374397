// Block-split pictures: some cameras send a very large picture as up to four independently
// coded blocks of one frame. This module keeps a port's per-block bookkeeping (table entry,
// codec handle, decoder thread, block picture), the checks that tell the decode thread when
// all blocks are done and how they went, and the copy that joins the blocks into one picture.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/com_public_fun.h"
#include "core/module_queue.h"
#include "decode/module_code.h"
#include "decode/module_sei.h"
#include "platform/sync.h"

constexpr uint32_t BLOCK_ERR_GRID_EMPTY = 0xF0000057;
constexpr uint32_t BLOCK_ERR_GRID_RANGE = 0xF0000058;

// One block's decoded output; its decoder writes it under oLock, readers copy under it.
// Column and row (from 1) say where the block sits in the joined picture.
struct BLOCK_PICTURE_S {
  uint8_t* apucPlane[4];
  uint32_t aulPitch[4];
  uint32_t ulWidth;
  uint32_t ulHeight;
  uint32_t ulColumn;
  uint32_t ulRow;
  std::recursive_mutex oLock;
};

struct BLOCK_ENTRY_S {
  ZOKA_THREAD_H hThread;
  CODE_HANDLE_S* pstCodec;
  uint32_t ulColumn;
  uint32_t ulRow;
  uint32_t ulDataOffset;
  uint32_t ulDataLen;
  // The block thread stores the status, then sets the done flag (release); the decode thread
  // reads the status only after it has seen every done flag (acquire).
  std::atomic<uint32_t> ulStatus;
  std::atomic<uint32_t> ulDone;
  plat::Event oWork;  // set when the block is marked to decode and when the set-up is released
};

struct BLOCK_DECODE_S {
  uint32_t ulSetUp = 0;
  uint32_t ulRows = 0;
  uint32_t ulColumns = 0;
  uint32_t ulUnitId = 0;
  BLOCK_ENTRY_S* pstEntries = nullptr;
  std::atomic<uint32_t> ulRun{0};
  uint32_t ulNextIndex = 0;
  std::mutex oLock;  // the thread index and the release
  plat::Event oDone;  // set when a block is done and when the set-up is released
  // The joined picture handed to the host, reused while the size stays (decode thread only).
  DECODED_FRAME_S stJoined{};
};

// 0; 293 null record; 0xF0000057 an empty grid; 0xF0000058 more than 4 blocks; 3 memory.
// An earlier set-up of the record is released first; a failure leaves nothing set up.
uint32_t BLOCK_Init(BLOCK_DECODE_S* block, uint32_t rows, uint32_t columns, DECODED_FRAME_S* pic);
// Stops and joins the block threads, frees codecs and pictures; nothing unless set up.
void BLOCK_Release(DECODED_FRAME_S* pic, BLOCK_DECODE_S* block);
// Starts one thread per block with the run flag set: 0, or 3 when one cannot be started
// (everything is then released).
uint32_t BLOCK_StartThreads(BLOCK_DECODE_S* block, DECODED_FRAME_S* pic, ZOKA_THREAD_ENTRY_PF entry, void* arg);
// The index a starting block thread works on, or -1 when the set-up is being released.
int32_t BLOCK_DrawIndex(BLOCK_DECODE_S* block);
// Copies the frame's block positions in and marks every block to decode: 0, or 293 for a
// null record, a table that is not the grid, or positions outside the frame.
uint32_t BLOCK_SetBlockParam(BLOCK_DECODE_S* block, uint32_t unitId, SEI_BLOCK_ENTRY_S* table, uint32_t num,
                             uint32_t frameLen);
// 1 when every block is done, else 0.
uint32_t BLOCK_CheckDecComplete(BLOCK_DECODE_S* block);
// The block thread's wait for its block to be marked to decode: true, or false once the
// set-up is being released.
bool BLOCK_WaitBlockWork(BLOCK_DECODE_S* block, uint32_t index);
// Stores a block's result, marks it done and wakes the decode thread.
void BLOCK_SetBlockDone(BLOCK_DECODE_S* block, uint32_t index, uint32_t status);
// The decode thread's wait for every block: true when all are done, false once the set-up is
// being released.
bool BLOCK_WaitDecComplete(BLOCK_DECODE_S* block);
// 0 all decoded; 538 none failed and one has no picture yet; else the first failure.
uint32_t BLOCK_CheckDecStatus(BLOCK_DECODE_S* block);
// 0 when every block picture has its planes, else 293.
uint32_t BLOCK_CheckBlockData(const DECODED_FRAME_S* pic);
// Joins the block pictures into the planes given (pitches per plane), each block at its
// column and row; the target is columns x block width by rows x block height: 0 or 293.
uint32_t BLOCK_MergePicture(const DECODED_FRAME_S* pic, uint8_t* const planes[3], const uint32_t pitches[3]);
// The joined picture of the blocks in the record's own picture, of the picture's size and
// pitches (for the host's decoded-video callback): 0, 293 or 3 for memory.
uint32_t BLOCK_JoinPicture(BLOCK_DECODE_S* block, const DECODED_FRAME_S* pic, const DECODED_FRAME_S** joined);
