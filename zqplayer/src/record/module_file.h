// Recording control: the record types, starting and stopping a recording of a port, the
// record files' names, the decision to split and the finishing of one file and opening of
// the next, and the per-port list of finished record files.
#pragma once
#include <cstdint>
#include <ctime>

#include "ZQPlayer.h"

struct PLAYER_PORT_S;
struct CODE_HANDLE_S;
struct DECODED_FRAME_S;
struct FE_INFO_S;

enum RECORD_TYPE_E : uint32_t {
  RECORD_TYPE_MP4 = 0,
  RECORD_TYPE_TS = 1,
  RECORD_TYPE_MP4_TIME = 2,
  RECORD_TYPE_TS_TIME = 3,
  RECORD_TYPE_TS_PLAIN = 4,
  RECORD_TYPE_MP4_AUDIO = 5,
  RECORD_TYPE_TS_AUDIO_TIME = 6,
  RECORD_TYPE_MP4_AUDIO_TIME = 7,
  RECORD_TYPE_MP4_UNIQUE = 8,
  RECORD_TYPE_TS_UNIQUE = 9,
  RECORD_TYPE_MP4_AUDIO_UNIQUE = 10,
  RECORD_TYPE_TS_AUDIO_UNIQUE = 11,
  RECORD_TYPE_MP4_VIDEO_UNIQUE = 12,
  RECORD_TYPE_TS_VIDEO_UNIQUE = 13,
  RECORD_TYPE_AVI_FIRST = 14,
  RECORD_TYPE_AVI_LAST = 20,
};

enum RECORD_CONTAINER_E : uint32_t { RECORD_CONTAINER_MP4, RECORD_CONTAINER_TS, RECORD_CONTAINER_AVI, RECORD_CONTAINER_NONE };

// What a record type is made of; a type above 20 has container NONE.
struct RECORD_TYPE_INFO_S {
  const char* pszName;
  RECORD_CONTAINER_E enContainer;
  uint8_t bStartTime;  // "_S<start>" appended to the base name
  uint8_t bUnique;     // the working name is made unique at start
  uint8_t bVideo;      // video samples are written
  uint8_t bAudio;      // sound samples are written
  uint8_t bSplit;      // split by size, time or codec change
};
const RECORD_TYPE_INFO_S& Record_TypeInfo(uint32_t type);

// Kinds of Player_FileExistCheck.
enum FILE_KIND_E : uint32_t { FILE_KIND_MP4 = 8, FILE_KIND_TS = 9, FILE_KIND_AVI = 18, FILE_KIND_TEMP = 21 };

// The exports' operations, under the port's API lock.
uint32_t Player_StartRecord(uint32_t port, const char* path, uint32_t type, char* extension);
uint32_t Player_StopRecord(uint32_t port);
uint32_t Player_StopRecordEx(uint32_t port, char* name);
uint32_t Player_GetRecordStatus(uint32_t port, uint32_t* state);
uint32_t Player_GetRecordFiles(uint32_t port, FILES_NAME_INFO_S* info, uint32_t order);
uint32_t Player_SetRecordSize(uint32_t port, uint32_t megabytes);
uint32_t Player_SetRecordDivByTime(uint32_t port, uint32_t minutes);
uint32_t Player_GetFileSize(uint32_t port, uint64_t* size);

// The record thread's: 1 when the current frame of the record port ends the file.
uint32_t Player_CheckNewFile(PLAYER_PORT_S* rec);
// Finishes the current file and opens the next: 0, or 297 when the next cannot be opened.
uint32_t Player_CreateNewFile(PLAYER_PORT_S* rec);
// After a failed sample: finishes the file that may hold part of it. A write error posts 264
// and gives its code; else the file is finished as at a split and the next one opened.
uint32_t Player_FinishBrokenFile(PLAYER_PORT_S* rec);

// Makes the name in path (a 256-byte buffer) one that no file has, by the "(n)" scheme on
// its file name: 0, 320 (no extension of the kind) or 322.
uint32_t Player_FileExistCheck(char* path, uint32_t kind);
// Calendar time of a play time (seconds since 1970, or since 1900 when far in the future).
void Player_GetLocalTime(uint32_t seconds, std::tm* out);
void Player_AddRecordFileName(PLAYER_PORT_S* rec, const char* name);
// Player_FreePort's: releases the record-file list.
void Player_FreeRecordFiles(PLAYER_PORT_S* rec);

// ---- snapshots

// Picture formats of a snapshot.
enum PIC_FORMAT_E : uint32_t { PIC_FORMAT_BMP = 0, PIC_FORMAT_JPEG = 1, PIC_FORMAT_BOTH = 2 };
enum SNATCH_KIND_E : uint32_t { SNATCH_KIND_FISHEYE = 0, SNATCH_KIND_PTZ = 1 };

// With a name the picture (and the ePTZ or fisheye view when shown) is saved as files; with a
// null name the JPEG bytes go back through data and len. The caller's text is never changed.
uint32_t Player_SnatchOnce(uint32_t port, const char* name, uint32_t format, const uint8_t** data, uint32_t* len);
// bAsync 1 queues the snapshot for the port's snapshot thread (result as run message 545).
uint32_t Player_SnatchOnceEx(uint32_t port, const char* name, uint32_t format, uint32_t bAsync);
// The back end of SnatchBack: the bytes stay valid until the port's next SnatchBack or release.
uint32_t Player_SnatchBack(uint32_t port, uint32_t format, const uint8_t** data, uint32_t* len);
// The name of the second picture: "_ptz" (kind 1) or "_fisheye" before a ".jpg", ".bmp" or
// ".jpeg" ending, else at the end; out holds 256 bytes.
uint32_t Player_SnatchFileName(const char* name, uint32_t kind, char* out);

// The steps of a snapshot, on the port's record. name, when given, is the snapshot's own copy
// of the caller's text (256 bytes), which the file steps cut; with a null name the JPEG bytes
// (in the encoder's buffer) go to data and len.
uint32_t Player_NormalSnatchOnce(PLAYER_PORT_S* rec, char* name, uint32_t format, const uint8_t** data,
                                 uint32_t* len);
uint32_t Player_PtzSnatchOnce(PLAYER_PORT_S* rec, char* name, uint32_t format, const uint8_t** data,
                              uint32_t* len);
uint32_t Player_FisheyeSnatchOnce(PLAYER_PORT_S* rec, char* name, uint32_t format, const uint8_t** data,
                                  uint32_t* len);
uint32_t Player_SavePic(CODE_HANDLE_S* enc, char* name, PLAYER_PORT_S* rec, const DECODED_FRAME_S* pic,
                        FE_INFO_S* fe, uint32_t format);
uint32_t Player_ConvertPic(CODE_HANDLE_S* enc, PLAYER_PORT_S* rec, const DECODED_FRAME_S* pic, uint32_t format,
                           const uint8_t** data, uint32_t* len);
// A short write fails with 264 and removes the file, so that no half picture is left behind.
uint32_t File_SaveJpeg(CODE_HANDLE_S* enc, const DECODED_FRAME_S* pic, char* name, FE_INFO_S* fe);
// A 24-bit bottom-up BMP of the picture's top-left area with sides rounded down to multiples of 4.
uint32_t File_SaveBmp(const DECODED_FRAME_S* pic, char* name);
void* __SnatchThreadEntry(void* arg);
// Player_FreePort's: joins a snapshot thread still running and frees the SnatchBack bytes.
void Player_SnatchRelease(PLAYER_PORT_S* rec);
