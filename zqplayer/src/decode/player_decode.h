// The decode thread of a port: takes packets from the packet queue, turns them into frames,
// picks and feeds the decoders, hands pictures to the decoded-picture queue and sound to the
// host, and posts the run messages of first picture, picture size and end of playback.
#pragma once
#include <cstdint>

#include "core/player_port.h"

constexpr uint32_t PLAYER_STREAM_KIND_TS = 1;
constexpr uint32_t PLAYER_STREAM_KIND_RTP = 2;
constexpr uint32_t PLAYER_RDHD_LEN = 24;          // the recorder's frame header
constexpr uint32_t PLAYER_HUGE_PICTURE = 24000000;  // pixels
constexpr uint32_t PLAYER_JPEG_FAIL_REPORT = 6;     // consecutive JPEG failures reported
constexpr uint32_t PLAYER_ERR_SPS_READ = 0xF000000B;

// Started by the stream-opening operations with the port record; returns when the run flag
// is cleared.
void* __DecodeThreadEntry(void* port);

// The decode thread's stuck check of an RTP stream: 1 when the detector finds the port stuck
// (run message 550 is posted), else 0.
uint32_t Player_CheckStuck(PLAYER_PORT_S* rec);

// The next frame of the port into its current frame: 0 with a frame; 526 when more packets
// are needed; 524 unknown stream; 7 MPEG-TS; other depacketiser errors.
uint32_t Player_ParseStream(PLAYER_PORT_S* rec, const uint8_t* packet, uint32_t len);
// The frame the depacketiser finished behind the one just used: 0 with it as the current
// frame, else 526. The frame just used is released either way.
uint32_t Player_TakeNextFrame(PLAYER_PORT_S* rec);
// Queued into the record queue in place of packets the queue could not take: the record
// thread then waits for a key frame, so that no frame with a hole is recorded.
constexpr uint8_t PLAYER_RECORD_GAP_MARK[4] = {'R', 'q', 'G', 'p'};
// Frame rate and SPS size from the current frame: 0, or 0xF000000B when an H.264 key frame's
// SPS cannot be read.
uint32_t Player_StatisticsTimestamp(PLAYER_PORT_S* rec);
// A frame whose SEI describes a block grid sets block decoding up for it (one decoder thread
// per block), anew whenever its rows or columns change; a frame without one ends it.
void Player_CatchBlockInfo(PLAYER_PORT_S* rec);
// The block branch of decoding: hands the frame's blocks to their threads, waits until all
// are decoded and sizes the joined picture (the grid times the block size): 0, 538, or the
// first block's failure (the port then waits for a key frame).
uint32_t Player_DecodeBlocks(PLAYER_PORT_S* rec);
// One thread per block of a block-split stream, started with the port record; decodes its
// block whenever the decode thread marks it, until the block run flag is cleared.
void* __BlockDecodeThreadEntry(void* port);
// A decoder fitting the current frame: 0, 7 for a type without decoder, or a codec error.
// Block index n (from 1) works on block n's own decoder and data instead of the port's.
uint32_t Player_FindDecode(PLAYER_PORT_S* rec, uint32_t blockIndex = 0);
uint32_t Player_CreateVideoDecoder(PLAYER_PORT_S* rec, uint32_t blockIndex = 0);
void Player_CloseVideoDecoder(PLAYER_PORT_S* rec);
// Mode 0 normal, 1 with a decoder reset: 0, 538 (nothing to show, not an error) or an error.
uint32_t Player_Decoder(PLAYER_PORT_S* rec, uint32_t mode, uint32_t blockIndex = 0);
uint32_t Player_DecodingProcess(PLAYER_PORT_S* rec, uint32_t mode, uint32_t blockIndex = 0);
// Picture adjustment, fast-play thinning and the hand-off to the decoded-picture queue:
// 0, or 3 when the adjusted picture cannot be had.
// The overlay bundle of the current picture, under the overlay-copy lock: an analytics copy
// of the stream's analytics, else of the SEI's (the bundle held before is freed).
void Player_DrawDataCopy(PLAYER_PORT_S* rec, DRAW_DATA_S* draw);
uint32_t Video_Process(PLAYER_PORT_S* rec, uint32_t* thinCounter);
