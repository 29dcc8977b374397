// The two queue kinds between the player's threads: a ring of fixed-size slots carrying
// byte packets (many writers under one lock, one lock-free reader), and a circular list of
// decoded pictures between the decode and render threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "receive/module_rtp.h"

// ---- packet queue ----

constexpr uint32_t QUEUE_SLOT_HEAD = 8;         // length + tag in front of each slot's payload
constexpr uint32_t QUEUE_OUT_BUF_START = 10240;
constexpr uint32_t QUEUE_OUT_BUF_HEADROOM = 10000;

struct QUEUE_PACKET_BUFFER_S {
  uint8_t* pucSlots = nullptr;
  uint8_t* pucOutBuf = nullptr;      // reader's copy of the packet last taken
  uint32_t ulSlotNum = 0;
  std::atomic<uint32_t> ulWriteIndex{0};
  std::atomic<uint32_t> ulReadIndex{0};
  uint32_t ulPrevFrameEnd = 0;       // read indexes just after the last two frame ends
  uint32_t ulLastFrameEnd = 0;
  std::atomic<uint32_t> ulEmptySinceStart{1};
  std::atomic<uint32_t> ulKeyFrameStart{0};  // slot where the newest key frame begins
  uint32_t ulSlotSize = 0;           // payload + QUEUE_SLOT_HEAD
  std::recursive_mutex oWriteLock;
  std::atomic<uint32_t> ulRefuseCount{0};
  // Video frames whose end is queued and not yet taken; raised by the writer before it
  // publishes the packet, so the reader never takes a frame that is not counted yet.
  std::atomic<uint32_t> ulFrameCount{0};
  RTP_FRAME_EDGE_S stAddEdge;   // frame ends as added (writer lock)
  RTP_FRAME_EDGE_S stTakeEdge;  // frame ends as taken (the reader)
  uint32_t ulOutBufSize = 0;
};

uint32_t QUEUE_InitPacketBuffer(uint32_t slotPayload, QUEUE_PACKET_BUFFER_S* queue, uint32_t slotNum);
void QUEUE_FreePacketBuffer(QUEUE_PACKET_BUFFER_S* queue);
// Writers: 0, 19 (no slots) or 260 (full; the packet is refused whole).
uint32_t QUEUE_AddPacket(QUEUE_PACKET_BUFFER_S* queue, const uint8_t* data, uint32_t len);
uint32_t QUEUE_AddPacketEx(QUEUE_PACKET_BUFFER_S* queue, const uint8_t* data, uint32_t len,
                           const RTP_PAYLOAD_MAP_S* map, uint32_t tag);
// The one reader: 0, 261 (empty) or 3 (the output buffer could not grow; the packet stays).
// *data points into the queue's output buffer until the next get.
uint32_t QUEUE_GetPacket(QUEUE_PACKET_BUFFER_S* queue, uint8_t** data, uint32_t* len);
uint32_t QUEUE_GetPacketEx(QUEUE_PACKET_BUFFER_S* queue, uint8_t** data, uint32_t* len,
                           const RTP_PAYLOAD_MAP_S* map, uint32_t* tag);
// Replays the source's packets from its key-frame start up to its read index into the
// destination. Runs on the source's reader thread. 0, or 261 when the key-frame start is
// no longer intact (the writer has reused those slots) and nothing was replayed.
uint32_t QUEUE_CopyFromKeyFrame(QUEUE_PACKET_BUFFER_S* src, QUEUE_PACKET_BUFFER_S* dst,
                                const RTP_PAYLOAD_MAP_S* map);
// Packets (slots) waiting: (slots + write - read) mod slots.
uint32_t QUEUE_GetUsedSlots(const QUEUE_PACKET_BUFFER_S* queue);

// ---- decoded-picture queue ----

struct BLOCK_PICTURE_S;  // block-split pictures are joined by the block decoder

struct IVA_DATA_S;
struct PTZ_WND_S;
struct POS_DATA_S;
struct THERMAL_DATA_S;

// The overlay bundle of a picture: its own copies (each may be null) of the analytics, the
// five PTZ windows, the POS pages and the thermal data; whoever holds the bundle frees it.
struct DRAW_DATA_S {
  IVA_DATA_S* pstIvaData;
  PTZ_WND_S* pstPtzWnd;
  POS_DATA_S* pstPosData;
  THERMAL_DATA_S* pstThermalData;
};
void QUEUE_FreeDrawData(DRAW_DATA_S* draw);

struct DECODED_FRAME_S {
  uint8_t* pucPlane[4];
  uint32_t aulPitch[4];
  uint32_t ulReserved;
  uint32_t ulTimeStamp;
  uint32_t ulWidth;
  uint32_t ulHeight;
  uint32_t ulBlockFlag;
  BLOCK_PICTURE_S* pstBlockPic;
  uint32_t ulBlockNum;
  uint32_t ulShown;        // the render thread took this node and shows it
  uint32_t ulPlaceholder;  // the grey start picture
  DRAW_DATA_S stDrawData;
  uint32_t aulSideData[9];
  DECODED_FRAME_S* pstNext;
  // Buffers the node owns: Y, and one for U followed by V.
  uint8_t* pucYBuf;
  uint8_t* pucUVBuf;
};

struct DECODED_BUFFER_QUEUE_S {
  uint32_t ulNodeNum = 0;
  uint32_t ulFilled = 0;   // pictures waiting to be shown
  uint32_t ulReserved = 0;
  std::recursive_mutex oLock;
  DECODED_FRAME_S* pstWrite = nullptr;
  DECODED_FRAME_S* pstRead = nullptr;
  uint32_t ulHasData = 0;  // a decoded picture was added
};

constexpr uint32_t QUEUE_PLACEHOLDER_W = 800;
constexpr uint32_t QUEUE_PLACEHOLDER_H = 600;

// Gives the picture buffers of its own (pucYBuf, pucUVBuf) for the geometry of another (its
// pitches, width, height), kept while the geometry stays: 0 or 3 for memory.
uint32_t QUEUE_FitPicture(DECODED_FRAME_S* own, const DECODED_FRAME_S* geometry);
void QUEUE_FreePicture(DECODED_FRAME_S* own);

uint32_t QUEUE_InitDecodedBufferQueue(DECODED_BUFFER_QUEUE_S* queue, uint32_t nodeNum);
void QUEUE_FreeDecodedBufferQueue(DECODED_BUFFER_QUEUE_S* queue);
// Copies the picture into the ring and takes over its overlay bundle. When the ring is full
// the oldest picture not on screen is dropped; the picture on screen is never touched.
uint32_t QUEUE_AddDecodeData(DECODED_BUFFER_QUEUE_S* queue, DECODED_FRAME_S* picture);
// The render thread's take: the next picture (now marked shown), or null when none waits.
// With one node, the node itself while it holds a picture; the caller shows it while
// holding the queue lock.
DECODED_FRAME_S* QUEUE_TakeDecodeData(DECODED_BUFFER_QUEUE_S* queue);
