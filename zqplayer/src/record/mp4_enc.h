// The MP4 writer of the recordings: a non-fragmented ISO BMFF file (ftyp, free, mdat, and the
// moov at the end) with one H.264 or H.265 video track and an optional AAC or MPEG-1 Layer II
// audio track, written through a buffered byte-output context over a POSIX file descriptor.
// A context is used by one thread at a time.
#pragma once
#include <cstdint>

struct MP4_ENC_PARAM_S {
  uint8_t ucAacObjectType;
  uint8_t ucAacSampleIndex;
  uint8_t ucAacChannelConfig;
  uint32_t ulWidth;
  uint32_t ulHeight;
  uint32_t ulVideoTimeScale;   // units per second of the video track (the recording gives 1000)
  uint32_t ulAudioSampleRate;  // the audio track's time scale, at most 65,535
  uint32_t ulBitsPerSample;    // not used by the writer
  uint32_t ulChannels;         // not used by the writer: the AAC configuration tells
  uint64_t ullStartTime;       // seconds since 1970; 0: now
  uint32_t ulReserved;
  uint32_t ulVideoCodec;  // MP4_VIDEO_H264 or MP4_VIDEO_H265
  uint32_t ulAudioCodec;  // MP4_AUDIO_MP2, MP4_AUDIO_AAC, other: no audio track
};

enum MP4_CODEC_E : uint32_t {
  MP4_AUDIO_MP2 = 0,
  MP4_AUDIO_AAC = 2,
  MP4_VIDEO_H264 = 2,
  MP4_VIDEO_H265 = 3,
};

enum MP4_STREAM_E : uint32_t { MP4_STREAM_VIDEO = 0, MP4_STREAM_AUDIO = 1 };

struct MP4_ENC_FRAME_S {
  uint32_t ulStreamIndex;  // MP4_STREAM_E
  const uint8_t* pucData;  // video: an Annex-B access unit; audio: one raw frame (no ADTS header)
  uint32_t ulLength;
  uint32_t ulKeyFrame;  // 1 for a key frame
  uint64_t ullTimeMs;
  uint32_t ulFrameRate;
  uint32_t ulReserved;
  uint64_t ullFrameNo;
};

struct MP4_ENC_CTX_S;

// Writes the header at the descriptor's current position; null on bad parameters or a write
// failure. The descriptor stays the caller's.
MP4_ENC_CTX_S* mp4_enc_init(const MP4_ENC_PARAM_S* param, int fd);
// 0, or -1 for bad arguments, a refused sample or a write error of the file.
int mp4_enc_frame(MP4_ENC_CTX_S* ctx, const MP4_ENC_FRAME_S* frame);
// Writes the trailer and frees the context (null is ignored): 0, or -1 when the file could not
// be completed.
int mp4_enc_close(MP4_ENC_CTX_S* ctx);

// The parameter-set block of a key frame: from the start code of its first SPS (H.264) or VPS
// (H.265) to the first SEI or slice after it, or the data's end, without the zeros that lead
// the next start code. Gives the block's length (0: none) and its offset in *start.
uint32_t mp4_find_param_sets(const uint8_t* data, uint32_t len, uint32_t videoCodec, uint32_t* start);

// The file layer the recording opens its MP4 files with. Flags: MP4_FILE_WRITE (else read
// only) and one of the creation rules; the share mode has no meaning on Linux. -1 on failure.
enum MP4_FILE_FLAG_E : uint32_t {
  MP4_FILE_WRITE = 0x1,
  MP4_FILE_READ_WRITE = 0x2,
  MP4_FILE_TEMPORARY = 0x40,     // the name is removed at once; the file lives while it is open
  MP4_FILE_OPEN_ALWAYS = 0x100,  // create when missing
  MP4_FILE_TRUNCATE = 0x200,     // existing files only, emptied
  MP4_FILE_CREATE_ALWAYS = 0x300,
  MP4_FILE_CREATE_NEW = 0x500,   // fails when the file exists
};
int mp4_file_open(const char* path, uint32_t flags, uint32_t shareMode);
int mp4_file_close(int fd);

// Test seam: adds to the media-data byte count, so the 64-bit mdat header can be reached
// without writing 4 GiB.
void mp4_enc_add_payload_for_test(MP4_ENC_CTX_S* ctx, uint64_t bytes);
