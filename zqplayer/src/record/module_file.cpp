/*
 * Turns a running stream into files on disk and single pictures into JPEG or BMP snapshots. A
 * recording goes through a hidden record port, a packet queue and a thread. Its container is
 * written under a ".temp" name and gets its final name when it is closed, either at a stop or at a
 * split, where the next working file is opened. Closing also reports the file and adds it to the
 * port's file list. A snapshot first copies the picture under the lock of its source, then encodes
 * and writes that copy without the lock. Teardown joins the thread before freeing what it uses,
 * and that order must stay.
 */
#include "record/module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/com_public_fun.h"
#include "core/com_report.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "core/player_port.h"
#include "core/player_settings.h"
#include "decode/module_block.h"
#include "platform/clock.h"
#include "platform/bytes.h"
#include "platform/fs.h"
#include "platform/heap.h"
#include "receive/module_es.h"
#include "record/module_file_base.h"
#include "record/module_mp4.h"
#include "record/mp4_enc.h"

namespace {

// The longest text a name buffer holds, with one byte left for the terminator.
constexpr uint32_t kNameMax = ZQPLAYER_FILE_NAME_LEN - 1;
// What a final name adds to the base name at most ("_E" and 14 digits and ".mp4", or
// "_part" with its number and ".mp4") and room for a "(n)" that makes it unique.
constexpr uint32_t kFinalNameRoom = 20 + 8;
constexpr uint32_t kRecordSlotPayload = 2048;
// The record queue gets this many slots for each packet slot of the port: 1000 packet slots ask
// for 4000 record slots of 2048 bytes.
constexpr uint32_t kRecordSlotFactor = 4;
constexpr uint32_t kTsWorkBufSize = 2097592;
// Bounds both the rename retries and the search for a free number, so the largest suffix tried is
// "(9999)", six characters of the eight that kFinalNameRoom keeps for it.
constexpr uint32_t kUniqueTries = 10000;
// Play times further ahead than ten 365-day years are counted from 1900.
constexpr uint32_t kFutureLimit = 315360000;
// 70 years of 365 days and 17 leap days are 25567 days, times 86400 seconds.
constexpr uint32_t kFrom1900To1970 = 2208988800u;

// Picks the rule in FinalName: the base name as it is, the base name with the closing time, or the
// times of the first and last frame in place of the start stamp.
enum NAME_STYLE_E : uint8_t { NAME_PLAIN, NAME_END_TIME, NAME_FRAME_TIMES };

// The row's position in kTypes is the record type number that callers pass, so rows may be added
// at the end but not reordered.
struct TypeRow {
  RECORD_TYPE_INFO_S stInfo;
  NAME_STYLE_E enStyle;
};

// clang-format off
const TypeRow kTypes[] = {
    {{"MP4",                     RECORD_CONTAINER_MP4, 0, 0, 1, 1, 1}, NAME_PLAIN},
    {{"TS",                      RECORD_CONTAINER_TS,  0, 0, 1, 1, 0}, NAME_PLAIN},
    {{"MP4 start-end",           RECORD_CONTAINER_MP4, 1, 0, 1, 1, 1}, NAME_END_TIME},
    {{"TS start-end",            RECORD_CONTAINER_TS,  1, 0, 1, 1, 0}, NAME_END_TIME},
    {{"TS sound",                RECORD_CONTAINER_TS,  0, 0, 0, 1, 0}, NAME_PLAIN},
    {{"MP4 sound",               RECORD_CONTAINER_MP4, 0, 0, 0, 1, 0}, NAME_PLAIN},
    {{"TS sound start-end",      RECORD_CONTAINER_TS,  1, 0, 0, 1, 0}, NAME_END_TIME},
    {{"MP4 sound start-end",     RECORD_CONTAINER_MP4, 1, 0, 0, 1, 0}, NAME_END_TIME},
    {{"MP4 frame times",         RECORD_CONTAINER_MP4, 1, 1, 1, 1, 1}, NAME_FRAME_TIMES},
    {{"TS frame times",          RECORD_CONTAINER_TS,  1, 1, 1, 1, 0}, NAME_FRAME_TIMES},
    {{"MP4 sound frame times",   RECORD_CONTAINER_MP4, 1, 1, 0, 1, 0}, NAME_FRAME_TIMES},
    {{"TS sound frame times",    RECORD_CONTAINER_TS,  1, 1, 0, 1, 0}, NAME_FRAME_TIMES},
    {{"MP4 video frame times",   RECORD_CONTAINER_MP4, 1, 1, 1, 0, 1}, NAME_FRAME_TIMES},
    {{"TS video frame times",    RECORD_CONTAINER_TS,  1, 1, 1, 0, 0}, NAME_FRAME_TIMES},
    {{"AVI",                     RECORD_CONTAINER_AVI, 0, 0, 1, 1, 0}, NAME_PLAIN},
    {{"AVI start",               RECORD_CONTAINER_AVI, 1, 0, 1, 1, 0}, NAME_PLAIN},
    {{"AVI sound",               RECORD_CONTAINER_AVI, 0, 0, 0, 1, 0}, NAME_PLAIN},
    {{"AVI sound start",         RECORD_CONTAINER_AVI, 1, 0, 0, 1, 0}, NAME_PLAIN},
    {{"AVI frame times",         RECORD_CONTAINER_AVI, 1, 1, 1, 1, 0}, NAME_PLAIN},
    {{"AVI sound frame times",   RECORD_CONTAINER_AVI, 1, 1, 0, 1, 0}, NAME_PLAIN},
    {{"AVI video frame times",   RECORD_CONTAINER_AVI, 1, 1, 1, 0, 0}, NAME_PLAIN},
};
// clang-format on
const TypeRow kUnknownType = {{"unknown", RECORD_CONTAINER_NONE, 0, 0, 0, 0, 0}, NAME_PLAIN};

// Types 0 to 20 have a row. Type 21 and above get kUnknownType, whose container OpenContainer
// refuses, so callers need no range check of their own.
const TypeRow& RowOf(uint32_t type) { return type < sizeof kTypes / sizeof kTypes[0] ? kTypes[type] : kUnknownType; }

// Gives ".avi" for RECORD_CONTAINER_NONE too. Callers therefore use it after OpenContainer has
// accepted the type.
const char* ExtensionOf(RECORD_CONTAINER_E c) {
  return c == RECORD_CONTAINER_MP4 ? ".mp4" : c == RECORD_CONTAINER_TS ? ".ts" : ".avi";
}

std::tm LocalNow() { return plat::LocalTime(plat::WallNow()); }

// Expects the standard std::tm form, with years since 1900 and months from 0. With "_S", 5 March
// 2024 07:08:09 becomes "_S20240305070809", 16 characters, which is the length kFinalNameRoom
// counts on.
std::string Stamp(const char* tag, const std::tm& t) {
  char s[32];
  snprintf(s, sizeof s, "%s%04d%02d%02d%02d%02d%02d", tag, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  return s;
}

// Goes through Player_GetLocalTime so that frame times counted from 1900 come out right as well.
std::tm PlayTimeTm(uint32_t seconds) {
  std::tm t{};
  Player_GetLocalTime(seconds, &t);
  t.tm_year -= 1900;  // back to the std::tm form Stamp takes
  t.tm_mon -= 1;
  return t;
}

// Cuts a longer text silently at the end of the array. Where a cut would do harm, the length has
// to be checked first, as MakeNames does.
void CopyName(char (&dst)[ZQPLAYER_FILE_NAME_LEN], const std::string& src) {
  snprintf(dst, sizeof dst, "%s", src.c_str());
}

// Index of the first character after the last slash of either kind, or 0 without one. Searches for
// a dot, an underscore or a bracket compare with it, so that a match in a directory name does not
// count.
size_t FileNameStart(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? 0 : cut + 1;
}

// Case-sensitive. The size test comes first because the subtraction would wrap for a text shorter
// than the ending.
bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A null answer for an unknown kind makes Player_FileExistCheck return 0 and leave the path alone.
const char* KindExtension(uint32_t kind) {
  switch (kind) {
    case FILE_KIND_MP4: return ".mp4";
    case FILE_KIND_TS: return ".ts";
    case FILE_KIND_AVI: return ".avi";
    case FILE_KIND_TEMP: return ".temp";
    default: return nullptr;
  }
}

const char* KindText(uint32_t kind) {
  switch (kind) {
    case FILE_KIND_MP4: return "Mp4";
    case FILE_KIND_TS: return "TS";
    case FILE_KIND_AVI: return "AVI";
    default: return "Temp";
  }
}

// Names without one of the two endings count as working files. That covers FinalName giving back
// the ".temp" path when it finds no stamp to replace.
uint32_t KindOfName(const std::string& name) {
  if (EndsWith(name, ".mp4")) return FILE_KIND_MP4;
  if (EndsWith(name, ".ts")) return FILE_KIND_TS;
  return FILE_KIND_TEMP;
}

// "(n)" already at the end of the file name, before its extension: where it starts.
size_t NumberSuffixAt(const std::string& stem, size_t nameAt) {
  if (stem.empty() || stem.back() != ')') return std::string::npos;
  size_t open = stem.rfind('(');
  // Rejects a bracket that belongs to a directory and an empty "()". In "a(7)" the bracket is at 1
  // and 1 + 2 is below the size 4, while "a()" has size 3 and is refused.
  if (open == std::string::npos || open < nameAt || open + 2 >= stem.size()) return std::string::npos;
  // Stops before the closing bracket, so just the characters between the brackets have to be
  // digits. "cam(old)" keeps its text.
  for (size_t i = open + 1; i + 1 < stem.size(); ++i)
    if (stem[i] < '0' || stem[i] > '9') return std::string::npos;
  return open;
}

// Renames without ever replacing a file: a taken name gets the "(n)" scheme. The name the
// file has afterwards is left in name; false when it could not be renamed.
bool RenameNoReplace(uint32_t port, const char* from, char (&name)[ZQPLAYER_FILE_NAME_LEN]) {
  // More than one round is needed because another process can take the free name between
  // Player_FileExistCheck finding it and the rename using it.
  for (uint32_t tries = 0; tries < kUniqueTries; ++tries) {
    // The kernel tests and renames in one step here. A separate test followed by a plain rename
    // could replace a file made in between.
    int rc = renameat2(AT_FDCWD, from, AT_FDCWD, name, RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without the flag: a hard link cannot replace either.
      rc = link(from, name);
      // The old name goes after the link has succeeded. Removed earlier, it would take the file's
      // only name with it.
      if (rc == 0) unlink(from);
    }
    if (rc == 0) return true;
    // A taken name is the one error worth another round. The check rewrites name in place to a
    // free "(n)" form, and the next round tries that.
    if (errno != EEXIST || Player_FileExistCheck(name, KindOfName(name)) != 0) break;
  }
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Rename Record File Failed, Systemerror[%d].", port, errno);
  // The file still lies under its working name, so that name goes into the report and the file
  // list.
  CopyName(name, from);
  return false;
}

// The final name of the finished working file, by the type's rule.
std::string FinalName(const PLAYER_PORT_S* rec) {
  const TypeRow& row = RowOf(rec->ulRecordType);
  std::string base = rec->szRecordBaseName;
  std::string ext = ExtensionOf(row.stInfo.enContainer);
  if (row.enStyle == NAME_PLAIN) return base + ext;
  // A frame time of zero means no such time is known, and the name then falls through to the
  // closing-time rule at the end.
  if (row.enStyle == NAME_FRAME_TIMES && rec->ulFirstFrameTime && rec->ulLastFrameTime) {
    std::string temp = rec->szRecordTempPath;
    // The last underscore begins the start stamp, so everything after it is replaced:
    // "/r/cam_S20240305070809.temp" is cut to "/r/cam" and gets "_S" and "_E" stamps of the frame
    // times and the extension. A "(1)" of the working name goes as well.
    size_t cut = temp.rfind('_');
    if (cut == std::string::npos || cut < FileNameStart(temp)) {
      PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Warning, Invalid File Name.", rec->ulPort);
      return temp;
    }
    return temp.substr(0, cut) + Stamp("_S", PlayTimeTm(rec->ulFirstFrameTime)) +
           Stamp("_E", PlayTimeTm(rec->ulLastFrameTime)) + ext;
  }
  // The base name already carries the start stamp for the types that have one, so the result reads
  // start time, then end time.
  return base + Stamp("_E", LocalNow()) + ext;
}

// Closes the container of the current file; false when the MP4 file could not be completed.
bool CloseContainer(PLAYER_PORT_S* rec) {
  bool ok = true;
  // The encoder context is closed while its file is still open, and the file handle follows.
  if (rec->pMp4Ctx) ok = mp4_enc_close(rec->pMp4Ctx) == 0;
  rec->pMp4Ctx = nullptr;
  // Runs even when the encoder failed to close, so the handle is released either way and one
  // failure is enough to make the answer false.
  if (rec->hMp4File >= 0 && mp4_file_close(rec->hMp4File) != 0) ok = false;
  rec->hMp4File = -1;
  if (rec->pTsFile) fclose(rec->pTsFile);
  rec->pTsFile = nullptr;
  YWP_HeapFree(rec->pTsBuffer);
  // Each member is reset after its release, which lets a second call, or a call with nothing open,
  // pass without effect.
  rec->pTsBuffer = nullptr;
  return ok;
}

// The MP4 handle is -1 when closed and the TS stream is null, the values CloseContainer leaves
// behind.
bool HasOpenFile(const PLAYER_PORT_S* rec) { return rec->hMp4File >= 0 || rec->pTsFile; }

// The warning is a printf format that receives the port and then the error, so a new text needs
// its placeholders in that order. A report that cannot be sent is logged and changes nothing else.
void SendReport(uint32_t port, uint32_t code, const char* name, const char* warning) {
  uint32_t rc = Report_PostText(port, REPORT_TYPE_RECORD, code, name);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_WARNING, warning, port, rc);
}

constexpr const char* kSplitSendWarning = "Port[%03u] Warning, Send Report Failed, Error:[0x%x].";

// Closes, renames and lists the current file, and reports it with the code (264 instead when
// it could not be completed). Gives the name the file has.
std::string FinishFile(PLAYER_PORT_S* rec, uint32_t code, const char* sendWarning) {
  // Closing comes first because its result decides which code is reported. An incomplete file is
  // still renamed and listed.
  bool complete = CloseContainer(rec);
  char name[ZQPLAYER_FILE_NAME_LEN];
  CopyName(name, FinalName(rec));
  const TypeRow& row = RowOf(rec->ulRecordType);
  if (row.enStyle == NAME_FRAME_TIMES)
    Player_FileExistCheck(name, row.stInfo.enContainer == RECORD_CONTAINER_TS ? FILE_KIND_TS : FILE_KIND_MP4);
  // May change name once more, to a numbered one or back to the working path, so the report and
  // the list use it after this call.
  RenameNoReplace(rec->ulPort, rec->szRecordTempPath, name);
  if (!complete) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Write Record File Failed: %s", rec->ulPort, name);
    // Stays set until the next start. StopRecording and Player_FinishBrokenFile turn it into
    // PLAYER_ERR_DISK_FULL.
    rec->bRecordWriteFailed = 1;
    code = REPORT_RECORD_WRITE_FAILED;
  }
  SendReport(rec->ulPort, code, name, sendWarning);
  Player_AddRecordFileName(rec, name);
  return name;
}

// The base name after a split: a new start time, or the next part number of type 0.
void RenewBaseName(PLAYER_PORT_S* rec) {
  std::string base = rec->szRecordBaseName;
  if (rec->ulRecordType == RECORD_TYPE_MP4) {
    size_t part = base.rfind("_part");
    // Without a part number in the file name the new one is appended. The first file is "cam.mp4",
    // the first split makes the base "cam_part1", and the next one replaces that with "cam_part2".
    if (part == std::string::npos || part < FileNameStart(base)) part = base.size();
    CopyName(rec->szRecordBaseName, base.substr(0, part) + "_part" + std::to_string(++rec->ulRecordPartNum));
    return;
  }
  // For the other types the last underscore begins the start stamp. Replacing it keeps the length,
  // so the room that MakeNames checked for is still there.
  size_t cut = base.rfind('_');
  if (cut == std::string::npos || cut < FileNameStart(base)) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Warning, Not Find File Name.", rec->ulPort);
    return;
  }
  CopyName(rec->szRecordBaseName, base.substr(0, cut) + Stamp("_S", LocalNow()));
}

// Keeps the start on two clocks. The wall time says when the file began, while the split time is
// measured on the monotonic one, so that setting the system clock neither forces nor delays a
// split.
void StoreFileStart(PLAYER_PORT_S* rec) {
  rec->ulRecordFileStart = uint32_t(plat::WallNow().sec);
  rec->ullRecordFileStartMs = plat::MonoMs();
}

// The working file of the base name, opened emptied: a leftover of a crash keeps nothing.
bool OpenWorkingMp4(PLAYER_PORT_S* rec) {
  CopyName(rec->szRecordTempPath, std::string(rec->szRecordBaseName) + ".temp");
  // For types that ask for unique names an existing working file is kept, and this one gets a
  // "(n)" before ".temp".
  if (RowOf(rec->ulRecordType).stInfo.bUnique) Player_FileExistCheck(rec->szRecordTempPath, FILE_KIND_TEMP);
  rec->hMp4File = mp4_file_open(rec->szRecordTempPath, MP4_FILE_WRITE | MP4_FILE_CREATE_ALWAYS, 0);
  return rec->hMp4File >= 0;
}

// ---- start

// The base name: the caller's path without its extension, and the start time.
uint32_t MakeNames(PLAYER_PORT_S* rec, const char* path, const TypeRow& row) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  size_t dot = p.rfind('.');
  // The dot has to lie in the file name. In "/a/b.c/rec" the dot is at 4 and the name starts at 7,
  // so nothing is cut.
  if (dot != std::string::npos && dot >= FileNameStart(p)) {
    std::string ext = p.substr(dot + 1);
    // Just these three endings are taken off, so "cam.v2" keeps its dot and becomes "cam.v2.temp".
    if (ext == "mp4" || ext == "ts" || ext == "avi") p.resize(dot);
  }
  if (row.stInfo.bStartTime) p += Stamp("_S", LocalNow());
  // A name cut short would lose its ending or meet another file's: refuse it instead.
  if (p.size() + kFinalNameRoom > kNameMax) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, File Path Too Long, Len:[%zu].", rec->ulPort, p.size());
    return PLAYER_ERR_FILE_PATH;
  }
  CopyName(rec->szRecordBaseName, p);
  CopyName(rec->szRecordTempPath, p + ".temp");
  if (row.stInfo.bUnique) Player_FileExistCheck(rec->szRecordTempPath, FILE_KIND_TEMP);
  return 0;
}

// A failure may leave the TS work buffer allocated. Player_StartRecord releases it through
// CloseContainer, so nothing is freed here.
uint32_t OpenContainer(PLAYER_PORT_S* rec, const TypeRow& row) {
  switch (row.stInfo.enContainer) {
    case RECORD_CONTAINER_MP4:
      YWP_CreateDir(rec->szRecordTempPath);
      rec->hMp4File = mp4_file_open(rec->szRecordTempPath, MP4_FILE_WRITE | MP4_FILE_CREATE_ALWAYS, 0);
      if (rec->hMp4File >= 0) return 0;
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] fopen mp4 File Failed.", rec->ulPort);
      return PLAYER_ERR_RECORD_FILE;
    case RECORD_CONTAINER_TS: {
      rec->pTsBuffer = static_cast<uint8_t*>(YWP_HeapMalloc(kTsWorkBufSize));
      if (!rec->pTsBuffer) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Player_StartRecord: Malloc Failed, Size:[%u].",
                   rec->pstRecordPort->ulPort, kTsWorkBufSize);
        return PLAYER_ERR_BIG_MALLOC;
      }
      rec->bTsReady = 0;
      uint32_t err = 0;
      rec->pTsFile = YWP_FileOpen(rec->szRecordTempPath, &err);
      if (rec->pTsFile) return 0;
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Player_StartRecord: fopen Failed, Error:[0x%x].", rec->ulPort, err);
      return PLAYER_ERR_RECORD_FILE;
    }
    case RECORD_CONTAINER_AVI:
      YWP_CreateDir(rec->szRecordTempPath);
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] fopen AVI File Failed.", rec->ulPort);
      return PLAYER_ERR_RECORD_FILE;
    default:
      // Reached with kUnknownType, which makes this the place where an unknown record type is
      // refused.
      return PLAYER_ERR_FILE_FORMAT;
  }
}

// The record port parses the copies; it takes the port's AAC bytes and payload map.
uint32_t MakeRecordPort(PLAYER_PORT_S* rec) {
  uint32_t number = 0;
  uint32_t rc = Player_AllocPort(&number);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Player_AllocPort Failed, Error:[0x%x].", rec->ulPort, rc);
    return rc;
  }
  PLAYER_PORT_S* rp = Player_GetPort(number);
  // Stored before the allocations below, so that ReleaseRecording finds and frees the port when
  // one of them fails.
  rec->pstRecordPort = rp;
  rp->pstRecordOwner = rec;
  rp->pucVideoFrameBuf = static_cast<uint8_t*>(YWP_HeapMalloc(PLAYER_VIDEO_FRAME_BUF));
  rp->pucAudioFrameBuf = static_cast<uint8_t*>(YWP_HeapMalloc(PLAYER_AUDIO_FRAME_BUF));
  rp->pstPayloadMap = static_cast<RTP_PAYLOAD_MAP_S*>(YWP_HeapMalloc(sizeof(RTP_PAYLOAD_MAP_S) * RTP_PAYLOAD_MAP_NUM));
  // One test after all three allocations is enough: the buffers already hang on the record port
  // and go with it.
  if (!rp->pucVideoFrameBuf || !rp->pucAudioFrameBuf || !rp->pstPayloadMap) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Malloc Failed, Size:[%u].", rec->ulPort, PLAYER_VIDEO_FRAME_BUF);
    return PLAYER_ERR_NO_MEMORY;
  }
  rp->ulVideoFrameBufSize = PLAYER_VIDEO_FRAME_BUF;
  rp->ulAudioFrameBufSize = PLAYER_AUDIO_FRAME_BUF;
  RTP_PAYLOAD_MAP_S map[RTP_PAYLOAD_MAP_NUM];
  bool hasMap = Player_CopyPayloadMap(rec, map);
  // Guards the port's AAC bytes while they are copied. The map was taken into a local array
  // before.
  std::lock_guard<std::mutex> lk(rec->oPayloadMapLock);
  std::memcpy(rp->aucAacConfig, rec->aucAacConfig, sizeof rp->aucAacConfig);
  if (hasMap) {
    std::memcpy(rp->pstPayloadMap, map, sizeof map);
  } else {
    YWP_HeapFree(rp->pstPayloadMap);
    // Without a map on the port the record port gets a null pointer, not a block of empty entries.
    rp->pstPayloadMap = nullptr;
  }
  // The same flag that Player_CheckNewFile raises for an H.265 key frame it cannot parse.
  rp->ulWaitKeyFrame = 1;
  return 0;
}

uint32_t StartThread(PLAYER_PORT_S* rec) {
  rec->pcTimestampHelper = new (std::nothrow) CTimestampHelper;
  if (!rec->pcTimestampHelper) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] New CTimestampHelper Failed.", rec->ulPort);
    return PLAYER_ERR_NO_MEMORY;
  }
  // From here to the flag below, what the last recording left is reset. It has to happen before
  // the thread exists, because afterwards the thread shares these members.
  rec->bRecordAudioCodecReady = 0;
  rec->ulFirstFrameTime = rec->ulLastFrameTime = 0;
  rec->ullLastRtpTime = rec->ullLastOutTime = rec->ullAacFrameCount = 0;
  rec->bConvertedBaseSet = 0;
  rec->ulRecordPlayTime = rec->ulPlayTime;
  rec->bRecordGapPending = 0;
  rec->bRecordWriteFailed = 0;
  // With PLAYER_PT_NONE the first frame of each kind counts as a first codec and not as a changed
  // one.
  rec->ulLastRecVideoType = rec->ulLastRecAudioType = PLAYER_PT_NONE;
  rec->ulLastRecWidth = rec->ulLastRecHeight = 0;
  {
    std::lock_guard<std::mutex> lk(rec->oRecordQueueLock);
    // Set under the queue lock and before the thread is created. If the creation fails, the
    // caller's ReleaseRecording clears it again.
    rec->bRecording = 1;
  }
  if (ZOKA_SDK_thr_create(__RecordThreadEntry, rec, &rec->hRecordThread) == 0) return 0;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Create Record Thread Failed, Error:[0x%x].", rec->ulPort,
             uint32_t(PLAYER_ERR_THREAD));
  return PLAYER_ERR_THREAD;
}

// Everything a recording holds but its file: the thread, the queue, the record port, codecs.
void ReleaseRecording(PLAYER_PORT_S* rec) {
  {
    std::lock_guard<std::mutex> lk(rec->oRecordQueueLock);
    // Cleared first, under the lock it was set under, as the sign that the recording is over. The
    // join below then waits for the thread.
    rec->bRecording = 0;
  }
  // Everything released below is shared with the thread, so no line that frees may move above this
  // join. The function also runs after a start that failed half way, so each step must accept a
  // member that was not made.
  ZOKA_SDK_thr_join(&rec->hRecordThread);
  delete rec->pcTimestampHelper;
  rec->pcTimestampHelper = nullptr;
  QUEUE_FreePacketBuffer(&rec->stRecordQueue);
  if (rec->pstRecordPort) {
    // The link back to the owner is cut before the record port is freed, so its teardown finds no
    // owner to reach.
    rec->pstRecordPort->pstRecordOwner = nullptr;
    Player_FreePort(rec->pstRecordPort->ulPort);
  }
  rec->pstRecordPort = nullptr;
  CODE_FreeCode(&rec->stRecordAudioDecoder);
  CODE_FreeCode(&rec->stRecordAudioEncoder);
  rec->bRecordAudioCodecReady = 0;
}

// Each step runs if the ones before it succeeded, and the first error is returned with everything
// made so far still in place. Player_StartRecord does the cleaning up. The record port comes first
// because OpenContainer reads its number for a log text.
uint32_t StartRecording(PLAYER_PORT_S* rec, const char* path, uint32_t type) {
  const TypeRow& row = RowOf(type);
  uint32_t rc = MakeRecordPort(rec);
  if (rc == 0) rc = MakeNames(rec, path, row);
  if (rc == 0) rc = OpenContainer(rec, row);
  if (rc == 0) {
    rc = QUEUE_InitPacketBuffer(kRecordSlotPayload, &rec->stRecordQueue, rec->ulPacketSlotNum * kRecordSlotFactor);
    if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] QUEUE_InitPacketBuffer:[%u] Failed.", rec->ulPort, rc);
  }
  if (rc == 0) {
    // Set once the container is open, so FinalName and the split code work with a type that has
    // been accepted.
    rec->ulRecordType = type;
    StoreFileStart(rec);  // before the thread, which measures the split time from it
    rc = StartThread(rec);
  }
  return rc;
}

uint32_t StopRecording(PLAYER_PORT_S* rec, std::string* name, const char* sendWarning) {
  // Joins the thread before the container is closed below. Otherwise the thread could still write
  // to a file that is being finished.
  ReleaseRecording(rec);
  // A split that failed may have left no file open. Then there is nothing to rename or report, but
  // the earlier write failure is still returned.
  bool hadFile = HasOpenFile(rec);
  uint32_t rc = rec->bRecordWriteFailed ? PLAYER_ERR_DISK_FULL : 0;
  if (hadFile) {
    std::string finalName = FinishFile(rec, REPORT_RECORD_STOPPED, sendWarning);
    // Read again because FinishFile can set the flag while it closes this last file.
    if (rec->bRecordWriteFailed) rc = PLAYER_ERR_DISK_FULL;
    if (name) *name = finalName;
  }
  // The next recording of type 0 starts again at "_part1" for its first split.
  rec->ulRecordPartNum = 0;
  rec->ullLastOutTime = 0;
  PLAYER_LOG(PLAYER_LOG_DETAIL, "Port[%03u] Succeed.", rec->ulPort);
  return rc;
}

}  // namespace

const RECORD_TYPE_INFO_S& Record_TypeInfo(uint32_t type) { return RowOf(type).stInfo; }

uint32_t Player_StartRecord(uint32_t port, const char* path, uint32_t type, char* extension) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // One recording per port: a second start is refused and the running one goes on.
  if (rec->bRecording) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Record had been started Failed, Error:[0x%x].", port,
               uint32_t(PLAYER_ERR_RECORDING));
    return PLAYER_ERR_RECORDING;
  }
  uint32_t rc = StartRecording(rec, path, type);
  if (rc != 0) {
    if (RowOf(type).stInfo.enContainer == RECORD_CONTAINER_NONE)
      PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, Unknown Player File Formate:[%u].", type);
    ReleaseRecording(rec);
    // Nothing of a start that failed stays: no working file, no TS work buffer.
    bool made = HasOpenFile(rec);
    CloseContainer(rec);
    // Removed if this start opened it. After an earlier failure the path may still be that of a
    // previous recording, or a file somebody else owns.
    if (made) unlink(rec->szRecordTempPath);
    return rc;
  }
  // The caller's zeroed buffer takes the extension without a terminator.
  const char* ext = ExtensionOf(RowOf(type).stInfo.enContainer);
  if (extension) std::memcpy(extension, ext, std::strlen(ext));
  return 0;
}

uint32_t Player_StopRecord(uint32_t port) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // Stopping a port that is not recording counts as success, so a caller may stop twice.
  if (!rec->bRecording) return 0;
  return StopRecording(rec, nullptr, "Port[%03u] Warning: Send Report Failed, Error:[0x%x].");
}

// Adds the final name to whatever text the buffer holds already, so a caller that wants the name
// alone passes an empty string. The buffer needs ZQPLAYER_FILE_NAME_LEN bytes.
uint32_t Player_StopRecordEx(uint32_t port, char* name) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!rec->bRecording) return 0;
  std::string finalName;
  uint32_t rc = StopRecording(rec, &finalName, kSplitSendWarning);
  if (name) {
    // The search is bounded by the buffer. With kNameMax characters present, one byte remains and
    // snprintf writes just the terminator.
    size_t have = strnlen(name, kNameMax);
    snprintf(name + have, ZQPLAYER_FILE_NAME_LEN - have, "%s", finalName.c_str());
  }
  return rc;
}

uint32_t Player_GetRecordStatus(uint32_t port, uint32_t* state) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!state) return PLAYER_ERR_INVALID_PARAM;
  *state = rec->bRecording;
  return 0;
}

// Order 0 gives the oldest file, 1 the newest and 2 the whole list with its count. The caller gets
// pointers to the port's own nodes, not copies, and they last until Player_FreeRecordFiles. An
// empty list is an error.
uint32_t Player_GetRecordFiles(uint32_t port, FILES_NAME_INFO_S* info, uint32_t order) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!info) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Invalid pstFilesNameInfo Param.", port);
    return PLAYER_ERR_FILE_LIST;
  }
  // Covers reading the list's ends and count together, so that a file being added does not show up
  // half way.
  std::lock_guard<std::mutex> lk(rec->oRecordFileLock);
  if (!rec->pstFileNameLinkList) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Invalid pstFileNameLinkList Param.", port);
    return PLAYER_ERR_FILE_LIST;
  }
  switch (order) {
    case 0: *info = {1, rec->pstFileNameLinkList}; return 0;
    case 1: *info = {1, rec->pstFileNameLinkTail}; return 0;
    case 2: *info = {rec->ulRecordFileNum, rec->pstFileNameLinkList}; return 0;
    default:
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Invalid ulGetFileOrder:[%u].", port, order);
      return PLAYER_ERR_FILE_LIST;
  }
}

uint32_t Player_SetRecordSize(uint32_t port, uint32_t megabytes) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (megabytes < 10 || megabytes > 4000) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] FileSize:[%u] Out Of Size[10-4000M].", port, megabytes);
    return PLAYER_ERR_RECORD_SIZE;
  }
  // Megabytes of 1048576 bytes: 10 gives 10485760. Size and time limits exclude each other, so
  // setting one clears the other.
  rec->ullRecordSizeLimit = uint64_t(megabytes) * 1048576;
  rec->ulRecordDivSeconds = 0;
  return 0;
}

uint32_t Player_SetRecordDivByTime(uint32_t port, uint32_t minutes) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (minutes < 1 || minutes > 60) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Failed, Time:[%u] Out Of Size[1-60Min].", port, minutes);
    return PLAYER_ERR_RECORD_TIME;
  }
  // Kept in seconds: 5 minutes become 300. The size limit is switched off with it.
  rec->ulRecordDivSeconds = minutes * 60;
  rec->ullRecordSizeLimit = 0;
  return 0;
}

uint32_t Player_GetFileSize(uint32_t port, uint64_t* size) {
  PLAYER_PORT_S* rec = Player_GetPortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!size) return PLAYER_ERR_INVALID_PARAM;
  *size = 0;
  struct stat st{};
  // An MP4 handle is preferred, and the TS stream is asked for its descriptor otherwise.
  int fd = rec->hMp4File.load();
  if (fd < 0 && rec->pTsFile) fd = fileno(rec->pTsFile);
  // Counts what has reached the file, so TS bytes still held in the stream's buffer are missing.
  // With no file open, or when fstat fails, the size stays 0 and the call still succeeds.
  if (fd >= 0 && fstat(fd, &st) == 0) *size = uint64_t(st.st_size);
  return 0;
}

// Decides before a frame is written whether it should begin a new file, with 1 for yes. It looks
// at the record port's current frame. Codec changes and the size and time limits are tested at
// H.264 and H.265 key frames, so a file can run past its limit until the next one.
uint32_t Player_CheckNewFile(PLAYER_PORT_S* rec) {
  PLAYER_PORT_S* rp = rec->pstRecordPort;
  uint32_t type = rp->ulFramePayloadType;
  bool key = rp->lFrameType == 0;
  if (type == PLAYER_PT_G711U || type == PLAYER_PT_AAC || type == PLAYER_PT_G711A) {
    // A changed sound codec is noted in a flag and does not begin a new file.
    if (rec->ulLastRecAudioType != PLAYER_PT_NONE && rec->ulLastRecAudioType != type) rec->ulRecAudioChanged = 1;
    rec->ulLastRecAudioType = type;
    return 0;
  }
  uint32_t answer = 0;
  if ((type == PLAYER_PT_H264 || type == PLAYER_PT_H265) && key) {
    uint32_t width = 0, height = 0;
    if (type == PLAYER_PT_H264) {
      H264_STREAM_INFO_S info{};
      H264_ParseStreamInfo(rp->pucFrame, &info, rp->ulFrameLen);
      width = info.usWidth;
      height = info.usHeight;
      // A stream that does not state its frame rate keeps the rate known before.
      if (info.usFrameRate) rp->ulFrameRate = info.usFrameRate;
    } else {
      H265_STREAM_INFO_S info{};
      if (!H265_ParseStreamInfo(&info, rp->pucFrame, rp->ulFrameLen)) {
        // A key frame whose parameters cannot be read leaves the remembered codec and size alone
        // and does not split.
        rp->ulWaitKeyFrame = 1;
        return 0;
      }
      width = info.ulWidth;
      height = info.ulHeight;
      // A time scale of 50 with 2 units in a tick gives 25. Zero units would divide by zero, so
      // the rate becomes 0xFFFFFFFF instead.
      rp->ulFrameRate = info.ulUnitsInTick ? info.ulTimeScale / info.ulUnitsInTick : 0xFFFFFFFFu;
    }
    // A new codec begins a new file; a new picture size alone does not.
    if (rec->ulLastRecVideoType != type && rec->ulLastRecVideoType != PLAYER_PT_NONE && rec->ulLastRecWidth)
      answer = 1;
    rec->ulLastRecVideoType = type;
    // A size that is not known does not wipe out the last good one, which the codec test above
    // relies on.
    if (width && height) {
      rec->ulLastRecWidth = width;
      rec->ulLastRecHeight = height;
    }
  } else if (type != PLAYER_PT_JPEG) {
    // Frames that are not key frames, and other payload types, end here before the limits are
    // looked at.
    return 0;
  }
  const RECORD_TYPE_INFO_S& info = Record_TypeInfo(rec->ulRecordType);
  // Types that do not split still report a codec change, which Player_CreateNewFile answers by
  // restarting the file time.
  if (!info.bSplit || type == PLAYER_PT_JPEG) return answer;
  uint64_t size = 0;
  if (rec->ullRecordSizeLimit && Player_GetFileSize(rec->ulPort, &size) == 0 && size >= rec->ullRecordSizeLimit)
    return 1;
  // Compared in milliseconds: a limit of one minute splits at the first key frame more than 60000
  // ms after the file was opened.
  if (rec->ulRecordDivSeconds && plat::MonoMs() - rec->ullRecordFileStartMs > uint64_t(rec->ulRecordDivSeconds) * 1000)
    return 1;
  return answer;
}

uint32_t Player_CreateNewFile(PLAYER_PORT_S* rec) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] __RecordThreadEntry Info, File Size Out Of Max", rec->ulPort);
  // Types that do not split stay in the same file. Its start time is set anew, and nothing is
  // closed or reported.
  if (!Record_TypeInfo(rec->ulRecordType).bSplit) {
    StoreFileStart(rec);
    return 0;
  }
  return Player_FinishBrokenFile(rec);
}

// Finishes the current file, renews the base name and opens the next working file, in that order:
// FinishFile still needs the old base name and working path.
uint32_t Player_FinishBrokenFile(PLAYER_PORT_S* rec) {
  FinishFile(rec, REPORT_RECORD_SPLIT, kSplitSendWarning);
  // After a failed write no further file is opened. The recording then has no open file until it
  // is stopped.
  if (rec->bRecordWriteFailed) return PLAYER_ERR_DISK_FULL;
  // Sound-only types keep their base name: the no-replace rename numbers their files.
  if (Record_TypeInfo(rec->ulRecordType).bSplit) RenewBaseName(rec);
  if (!OpenWorkingMp4(rec)) {
    // Sent with an empty name, since there is no file to speak of.
    SendReport(rec->ulPort, REPORT_RECORD_OPEN_FAILED, "", kSplitSendWarning);
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, fopen Failed.", rec->ulPort);
    return PLAYER_ERR_MP4_WRITER;
  }
  StoreFileStart(rec);
  return 0;
}

// Makes a path free to use: it stays as it is when nothing lies there, and is otherwise rewritten
// in place with the lowest free "(n)". The buffer must have ZQPLAYER_FILE_NAME_LEN bytes. The
// answer holds for the moment of the check, so whoever creates or renames the file must still cope
// with a taken name.
uint32_t Player_FileExistCheck(char* path, uint32_t kind) {
  if (!path) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Invalid Param, File Path is NULL.");
    return PLAYER_ERR_FILE_PATH;
  }
  size_t len = std::strlen(path);
  if (len + 5 > ZQPLAYER_FILE_NAME_LEN) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "File Path Len Not Enough, File path:(%s), Size:[%u].", path, ZQPLAYER_FILE_NAME_LEN);
    return PLAYER_ERR_FILE_PATH;
  }
  const char* ext = KindExtension(kind);
  if (!ext || !plat::FileExists(path)) return 0;
  std::string p = path;
  size_t nameAt = FileNameStart(p);
  // The ending is tested first, as the subtraction needs a path at least as long as the extension.
  if (!EndsWith(p, ext) || p.size() - std::strlen(ext) < nameAt) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Not %s File, File Path: %s.", KindText(kind), path);
    return PLAYER_ERR_NOT_MP4;
  }
  std::string stem = p.substr(0, p.size() - std::strlen(ext));
  size_t number = NumberSuffixAt(stem, nameAt);
  // An old number is dropped before counting, so a taken "cam(1).mp4" leads to "cam(2).mp4" and
  // not to "cam(1)(1).mp4".
  if (number != std::string::npos) stem.resize(number);
  for (uint32_t n = 1; n < kUniqueTries; ++n) {
    std::string candidate = stem + "(" + std::to_string(n) + ")" + ext;
    // A higher number does not make the name shorter, so searching on would not help.
    if (candidate.size() > kNameMax) return PLAYER_ERR_FILE_PATH;
    if (!plat::FileExists(candidate)) {
      snprintf(path, ZQPLAYER_FILE_NAME_LEN, "%s", candidate.c_str());
      return 0;
    }
  }
  return PLAYER_ERR_FILE_PATH;
}

// The result has the full year and months from 1 to 12, not the usual std::tm form. Code that
// hands it to Stamp has to convert it back, as PlayTimeTm does.
void Player_GetLocalTime(uint32_t seconds, std::tm* out) {
  uint32_t now = uint32_t(plat::WallNow().sec);
  // With now at 1700000000, the same moment counted from 1900 is 3908988800. That is 2208988800
  // ahead and above the limit, so the offset is subtracted and 1700000000 remains. Testing for a
  // later time first keeps the unsigned difference from wrapping.
  if (seconds > now && seconds - now > kFutureLimit) seconds -= kFrom1900To1970;
  *out = plat::LocalTime(plat::WallTime{int64_t(seconds), 0});
  out->tm_year += 1900;
  out->tm_mon += 1;
}

// Appends to the tail, so the list runs from the oldest file to the newest. If memory runs out the
// file stays on disk but is missing from the list.
void Player_AddRecordFileName(PLAYER_PORT_S* rec, const char* name) {
  auto* node = static_cast<FILE_NAME_NODE_S*>(YWP_HeapMalloc(sizeof(FILE_NAME_NODE_S)));
  if (!node) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Malloc Failed, Size:[%zu].", rec->ulPort, sizeof(FILE_NAME_NODE_S));
    return;
  }
  CopyName(node->szFileName, name);
  node->pstNext = nullptr;
  std::lock_guard<std::mutex> lk(rec->oRecordFileLock);
  // A null tail means an empty list, in which case the node becomes the head as well.
  if (rec->pstFileNameLinkTail)
    rec->pstFileNameLinkTail->pstNext = node;
  else
    rec->pstFileNameLinkList = node;
  rec->pstFileNameLinkTail = node;
  rec->ulRecordFileNum++;
}

// Ends the life of the nodes that Player_GetRecordFiles has handed out, so callers must be done
// with them.
void Player_FreeRecordFiles(PLAYER_PORT_S* rec) {
  std::lock_guard<std::mutex> lk(rec->oRecordFileLock);
  for (FILE_NAME_NODE_S* n = rec->pstFileNameLinkList; n;) {
    FILE_NAME_NODE_S* next = n->pstNext;
    YWP_HeapFree(n);
    n = next;
  }
  rec->pstFileNameLinkList = rec->pstFileNameLinkTail = nullptr;
  rec->ulRecordFileNum = 0;
}

// ==== snapshots ====

namespace {

constexpr size_t kSnapNameSize = ZQPLAYER_FILE_NAME_LEN;
// A snapshot larger than this cannot come from a decoded picture: it is refused before sizing.
constexpr uint64_t kSnapMaxBytes = 1ull << 30;
// 14 bytes of file header and 40 of picture header, written in these two parts by File_SaveBmp.
constexpr uint32_t kBmpHeaderLen = 54;
constexpr uint32_t kNoJpegBytes = 1;  // the encoder gave no bytes for the caller

// A private copy of a picture: its planes lie in one heap buffer that goes with the copy.
struct SnapPicture {
  DECODED_FRAME_S stPic{};
  uint8_t* pucBuf = nullptr;
  SnapPicture() = default;
  // Copying is forbidden because two copies would free the same buffer.
  SnapPicture(const SnapPicture&) = delete;
  SnapPicture& operator=(const SnapPicture&) = delete;
  ~SnapPicture() { YWP_HeapFree(pucBuf); }
};

// Three planes of a YUV 4:2:0 picture owned elsewhere, each with its own pitch: one
// constructor for each kind of record a snapshot is taken from.
struct PlaneSource {
  // Borrowed pointers: they hold while the lock of the picture they come from is held, so the copy
  // has to be made within that scope.
  const uint8_t* apucPlane[3];
  uint32_t aulPitch[3];
  uint32_t ulWidth;
  uint32_t ulHeight;

  explicit PlaneSource(const DECODED_FRAME_S& f)
      : apucPlane{f.pucPlane[0], f.pucPlane[1], f.pucPlane[2]},
        aulPitch{f.aulPitch[0], f.aulPitch[1], f.aulPitch[2]},
        ulWidth(f.ulWidth),
        ulHeight(f.ulHeight) {}
  explicit PlaneSource(const PTZ_PICTURE_S& c)
      : apucPlane{c.apucPlane[0], c.apucPlane[1], c.apucPlane[2]},
        aulPitch{c.aulStride[0], c.aulStride[1], c.aulStride[2]},
        ulWidth(c.ulWidth),
        ulHeight(c.ulHeight) {}
  explicit PlaneSource(const ISF_WORK_OUTPUT_S& v)
      : apucPlane{v.pucY, v.pucU, v.pucV},
        aulPitch{v.ulStride, v.ulUStride, v.ulVStride},
        ulWidth(v.ulWidth),
        ulHeight(v.ulHeight) {}
};

bool HasPicture(const PlaneSource& s) {
  return s.apucPlane[0] && s.apucPlane[1] && s.apucPlane[2] && s.ulWidth && s.ulHeight;
}

// Lays each plane out by its own pitch over (h + 1) / 2 chroma rows: a frame's chroma pitch
// need not be half its luma pitch. A plane the source lacks stays zero (the heap zeroes blocks).
uint32_t CopyPicture(uint32_t port, const PlaneSource& src, SnapPicture* out) {
  // Rounded up for odd heights: 1081 luma rows have 541 chroma rows.
  const uint32_t rows[3] = {src.ulHeight, (src.ulHeight + 1) / 2, (src.ulHeight + 1) / 2};
  uint64_t size = 0;
  // Summed in 64 bits so that large pitches cannot wrap before the limit is tested. Pitches of
  // 1920, 960 and 960 with 1080 rows give 3110400 bytes.
  for (int p = 0; p < 3; ++p) size += uint64_t(src.aulPitch[p]) * rows[p];
  // A size above the limit leaves the buffer null and takes the same error path as a failed
  // allocation.
  if (size <= kSnapMaxBytes) out->pucBuf = static_cast<uint8_t*>(YWP_HeapMalloc(size_t(size)));
  if (!out->pucBuf) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Malloc Failed, Size:[%llu].", port, static_cast<unsigned long long>(size));
    return PLAYER_ERR_NO_MEMORY;
  }
  uint8_t* at = out->pucBuf;
  for (int p = 0; p < 3; ++p) {
    // Copies whole pitches, padding included, so the source must hold the full pitch in its last
    // row too.
    if (src.apucPlane[p]) std::memcpy(at, src.apucPlane[p], size_t(src.aulPitch[p]) * rows[p]);
    out->stPic.pucPlane[p] = at;
    out->stPic.aulPitch[p] = src.aulPitch[p];
    at += size_t(src.aulPitch[p]) * rows[p];
  }
  out->stPic.ulWidth = src.ulWidth;
  out->stPic.ulHeight = src.ulHeight;
  return 0;
}

// A picture that must be there; when it is not, the caller's text says so in its own name.
uint32_t CopyShownPicture(uint32_t port, const PlaneSource& src, const char* func, const char* missing,
                          SnapPicture* out) {
  if (!HasPicture(src)) {
    // Logged under the name of the calling function, which tells the three snapshot kinds apart.
    PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Port[%03u] %s", port, missing);
    return PLAYER_ERR_NO_PICTURE;
  }
  return CopyPicture(port, src, out);
}

// A block-split picture: the planes laid out as the joined picture's, each block copied to
// its column and row under its own lock.
uint32_t CopyBlockPicture(uint32_t port, const DECODED_FRAME_S& f, SnapPicture* out) {
  PlaneSource layout(f);
  // With null planes CopyPicture just reserves and lays out the buffer. BLOCK_MergePicture then
  // fills it from the blocks.
  for (auto& plane : layout.apucPlane) plane = nullptr;
  if (uint32_t rc = CopyPicture(port, layout, out)) return rc;
  return BLOCK_MergePicture(&f, out->stPic.pucPlane, out->stPic.aulPitch);
}

uint32_t MakeJpegEncoder(CODE_HANDLE_S* enc, uint32_t port) {
  // The encoder stays in its handle and is used again by later snapshots.
  if (enc->lPayloadType == int32_t(PLAYER_PT_JPEG)) return 0;
  uint32_t rc = CODE_CreateCode(CODE_ENCODER, PLAYER_PT_JPEG, nullptr, enc);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] CODE_CreateCode JPEG Failed, Error:[0x%x].", port, rc);
  return rc;
}

// The file name of a picture: an exact (case-sensitive) ".jpg" or ".bmp" ending is cut from the
// text, which is the snapshot's own copy, then the extension is appended.
void FileNameOf(char* name, const char* ext, char* path) {
  char* dot = std::strrchr(name, '.');
  // The dot is compared with the wanted ending alone. For both formats "a.jpg" gives "a.jpg.bmp"
  // and then "a.jpg", while "a.bmp" is cut to "a" and gives "a.bmp" and "a.jpg".
  if (dot && std::strcmp(dot, ext) == 0) *dot = '\0';
  std::snprintf(path, kSnapNameSize, "%s%s", name, ext);
}

FILE* OpenPicFile(const char* path, uint32_t* err) {
  FILE* f = YWP_FileOpen(path, err);
  if (!f) PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, YWP_FileOpen Failed, Error[0x%x].", *err);
  return f;
}

// Every write of a picture file goes through here; the first failure is the file's result.
uint32_t WritePic(FILE* f, const void* data, uint32_t len, uint32_t* result) {
  // After a failure later writes do nothing, so callers can write in sequence and test the result
  // once at the end.
  if (*result != 0) return *result;
  *result = YWP_FileWrite(f, data, len);
  if (*result != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, YWP_FileWrite Failed, Error[0x%x].", *result);
  return *result;
}

// Closes the file; data the stream still held may fail to reach it here. A file that is not
// complete is removed, so that no reader takes half a picture for a whole one.
uint32_t ClosePic(FILE* f, const char* path, uint32_t result) {
  if (std::fflush(f) != 0 && result == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Disk Space Full.");
    result = PLAYER_ERR_DISK_FULL;
  }
  std::fclose(f);
  if (result != 0) unlink(path);
  return result;
}

void WriteFisheyeTrailer(FILE* f, FE_INFO_S* fe, uint32_t* result) {
  uint16_t x = 0, y = 0;
  uint32_t radius = 0;
  uint32_t rc = FE_GetFisheyeParam(fe, &x, &y, &radius);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Warning, FE_GetFisheyeParam Failed, Error[0x%x].", rc);
    // The picture is kept without the trailer, because missing parameters do not count as a failed
    // save.
    return;
  }
  // 0xFF 0xFE is the JPEG comment marker. The length goes into bytes 2 and 3, and the text starts
  // at 4.
  uint8_t trailer[64] = {0xFF, 0xFE};
  int n = std::snprintf(reinterpret_cast<char*>(trailer + 4), sizeof trailer - 4, "point:%d,%d@radius:%d", x, y,
                        int32_t(radius));
  // The length field counts its own two bytes but not the marker. "point:100,200@radius:90" has 23
  // characters, so the field holds 25 and 27 bytes are written.
  plat::StoreU16BE(trailer + 2, uint16_t(n + 2));
  WritePic(f, trailer, uint32_t(n + 4), result);
}

void BmpHeader(uint8_t* h, uint32_t w, uint32_t rows) {
  // Fields not set below, such as the compression, have to be zero.
  std::memset(h, 0, kBmpHeaderLen);
  h[0] = 'B';
  h[1] = 'M';
  // No row padding is counted because the width is a multiple of 4, which makes 3 * w one too.
  // 1920 by 1080 gives 6220800 + 54 = 6220854.
  plat::StoreU32LE(h + 2, 3 * w * rows + kBmpHeaderLen);
  plat::StoreU32LE(h + 10, kBmpHeaderLen);
  plat::StoreU32LE(h + 14, 40);
  plat::StoreU32LE(h + 18, w);
  // A positive height tells readers that the rows run from the bottom up, the order WriteBmpRows
  // uses.
  plat::StoreU32LE(h + 22, rows);
  plat::StoreU16LE(h + 26, 1);
  plat::StoreU16LE(h + 28, 24);
}

// Rows of 4-byte pixels written bottom-up as 3-byte ones.
void WriteBmpRows(FILE* f, const uint8_t* rgb, uint32_t w, uint32_t rows, uint32_t* result) {
  std::string line(size_t(w) * 3, '\0');
  for (uint32_t r = 0; r < rows && *result == 0; ++r) {
    // Output row 0 is the last source row: with 1080 rows it reads row 1079. Source rows lie w * 4
    // bytes apart, as File_SaveBmp asks the conversion for.
    const uint8_t* px = rgb + size_t(rows - 1 - r) * w * 4;
    // Takes the first three bytes of each pixel and drops the fourth.
    for (uint32_t i = 0; i < w; ++i) std::memcpy(&line[size_t(i) * 3], px + size_t(i) * 4, 3);
    WritePic(f, line.data(), uint32_t(line.size()), result);
  }
}

uint32_t SaveJpegFile(CODE_HANDLE_S* enc, char* name, PLAYER_PORT_S* rec, const DECODED_FRAME_S* pic,
                      FE_INFO_S* fe) {
  uint32_t rc = MakeJpegEncoder(enc, rec->ulPort);
  if (rc != 0) return rc;
  rc = File_SaveJpeg(enc, pic, name, fe);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] File_SaveJpeg Failed, Error:[0x%x].", rec->ulPort, rc);
  return rc;
}

uint32_t SaveBmpFile(char* name, PLAYER_PORT_S* rec, const DECODED_FRAME_S* pic) {
  uint32_t rc = File_SaveBmp(pic, name);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] File_SaveBmp Failed, Error:[0x%x].", rec->ulPort, rc);
  return rc;
}

// A name sends the picture to a file and leaves data and len untouched. Without one, both must be
// valid pointers and receive the encoded bytes.
uint32_t SaveOrConvert(PLAYER_PORT_S* rec, char* name, const SnapPicture& pic, FE_INFO_S* fe, uint32_t format,
                       const uint8_t** data, uint32_t* len) {
  if (name) return Player_SavePic(&rec->stJpegCodec, name, rec, &pic.stPic, fe, format);
  return Player_ConvertPic(&rec->stJpegCodec, rec, &pic.stPic, format, data, len);
}

// A null answer makes File_SaveJpeg leave the fisheye trailer out.
FE_INFO_S* FisheyeStateOf(PLAYER_PORT_S* rec) { return FE_IsFishEye(&rec->stFishEye) ? &rec->stFishEye : nullptr; }

bool IsJpegStream(PLAYER_PORT_S* rec) {
  std::lock_guard<std::recursive_mutex> lk(rec->oDecoderLock);
  return rec->stVideoCodec.lPayloadType == int32_t(PLAYER_PT_JPEG);
}

// The whole snapshot of a port, under its snapshot lock; name is the snapshot's own copy.
uint32_t SnatchLocked(PLAYER_PORT_S* rec, char* name, uint32_t format, const uint8_t** data, uint32_t* len) {
  // The lock is recursive because Player_SnatchBack already holds it when it comes here.
  std::lock_guard<std::recursive_mutex> lk(rec->oSnapshotLock);
  uint32_t rc = Player_NormalSnatchOnce(rec, name, format, data, len);
  // JPEG streams get the plain picture alone, even when a PTZ or fisheye view is on.
  if (rc != 0 || IsJpegStream(rec)) return rc;
  // One second picture: the ePTZ composite before the dewarped fisheye view.
  bool ptz = rec->stPtzInfo.ulDisplayMode != 0;
  if (!ptz && !FE_IsDewarping(&rec->stFishEye)) return 0;
  auto second = ptz ? Player_PtzSnatchOnce : Player_FisheyeSnatchOnce;
  // Without a name the bytes of the second picture replace those of the first in data and len.
  if (!name) return second(rec, nullptr, format, data, len);
  char secondName[kSnapNameSize];
  // The first save may have cut the ending from name. Both "a.jpg" and "a" lead to "a_ptz.jpg" in
  // the end, as the extension is added again on saving.
  Player_SnatchFileName(name, ptz ? SNATCH_KIND_PTZ : SNATCH_KIND_FISHEYE, secondName);
  return second(rec, secondName, format, data, len);
}

uint32_t SnatchCopy(PLAYER_PORT_S* rec, const char* name, uint32_t format, const uint8_t** data, uint32_t* len) {
  // A local copy, since FileNameOf writes into the name and the caller's text is const.
  char text[kSnapNameSize];
  if (name) std::snprintf(text, sizeof text, "%s", name);
  return SnatchLocked(rec, name ? text : nullptr, format, data, len);
}

// A port it returns has to be given back with Player_ReleasePort on each way out.
PLAYER_PORT_S* AcquireOrLog(uint32_t port) {
  PLAYER_PORT_S* rec = Player_AcquirePort(port);
  if (!rec) PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port[%03u] Failed.", port);
  return rec;
}

// The JPEG bytes of a snapshot kept for the caller, out of the encoder's buffer, which the
// port's next snapshot of any kind rewrites.
uint32_t KeepSnatchBack(PLAYER_PORT_S* rec, const uint8_t** data, uint32_t* len) {
  // Bytes handed out by the previous call are freed here, so a caller may use them just until its
  // next one.
  YWP_HeapFree(rec->pucSnatchBack);
  rec->pucSnatchBack = static_cast<uint8_t*>(YWP_HeapMalloc(*len));
  if (!rec->pucSnatchBack) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Malloc Failed, Size:[%u].", rec->ulPort, *len);
    return PLAYER_ERR_NO_MEMORY;
  }
  std::memcpy(rec->pucSnatchBack, *data, *len);
  *data = rec->pucSnatchBack;
  return 0;
}

uint32_t QueueSnatch(PLAYER_PORT_S* rec, const char* name, uint32_t format) {
  // Only a request made while another runs is dropped: the same name later is a new picture.
  uint32_t idle = 1;
  // ulDone is 1 when idle. The exchange lets one of several simultaneous callers through, and the
  // others get 0 although their request is dropped.
  if (!rec->stSnatchReq.ulDone.compare_exchange_strong(idle, 0)) return 0;
  // Collects the previous thread before its handle is used again and before the request it reads
  // is rewritten.
  ZOKA_SDK_thr_join(&rec->hSnapshotThread);
  std::snprintf(rec->stSnatchReq.szPath, sizeof rec->stSnatchReq.szPath, "%s", name);
  rec->stSnatchReq.ulPicFormat = format;
  if (ZOKA_SDK_thr_create(__SnatchThreadEntry, rec, &rec->hSnapshotThread) == 0) return 0;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Create Snatch Thread Failed, Error:[0x%x].", rec->ulPort, ~0u);
  // Without going back to idle, every later request would be dropped.
  rec->stSnatchReq.ulDone = 1;
  return ~0u;
}

}  // namespace

uint32_t Player_NormalSnatchOnce(PLAYER_PORT_S* rec, char* name, uint32_t format, const uint8_t** data,
                                 uint32_t* len) {
  SnapPicture pic;
  {
    // The decoder lock guards the decoded picture, the picture lock the colour-adjusted one.
    // The planes are looked at under them: the decode thread may drop them at any time before.
    std::lock_guard<std::recursive_mutex> decoder(rec->oDecoderLock);
    std::lock_guard<std::recursive_mutex> lk(rec->oPictureLock);
    // The adjusted picture is taken when adjusting is on and a picture exists. Otherwise the
    // decoded one is used, which alone can be split into blocks.
    bool adjusted = rec->ulAdjustOn && rec->stAdjustPic.pucPlane[0];
    PlaneSource src(adjusted ? rec->stAdjustPic : rec->stDecodedPic);
    if (!adjusted && rec->stDecodedPic.ulBlockFlag) {
      if (uint32_t rc = CopyBlockPicture(rec->ulPort, rec->stDecodedPic, &pic)) return rc;
    } else if (uint32_t rc = CopyShownPicture(rec->ulPort, src, __func__, "Yuv Data is Null.", &pic)) {
      return rc;
    }
  }
  // Encoding and writing happen after both locks are released, so a slow disk does not hold up
  // decoding.
  return SaveOrConvert(rec, name, pic, FisheyeStateOf(rec), format, data, len);
}

uint32_t Player_PtzSnatchOnce(PLAYER_PORT_S* rec, char* name, uint32_t format, const uint8_t** data,
                              uint32_t* len) {
  SnapPicture pic;
  {
    // The stitcher rewrites the composite under the PTZ lock.
    std::lock_guard<std::mutex> lk(rec->stPtzInfo.oPtzLock);
    PlaneSource src(rec->stPtzInfo.stComposite);
    if (uint32_t rc = CopyShownPicture(rec->ulPort, src, __func__, "not data snap", &pic)) return rc;
  }
  // Passes no fisheye state, so a composite gets no trailer.
  return SaveOrConvert(rec, name, pic, nullptr, format, data, len);
}

uint32_t Player_FisheyeSnatchOnce(PLAYER_PORT_S* rec, char* name, uint32_t format, const uint8_t** data,
                                  uint32_t* len) {
  SnapPicture pic;
  {
    std::lock_guard<std::recursive_mutex> lk(rec->stFishEye.oWorkLock);
    PlaneSource src(rec->stFishEye.stOutput);
    if (uint32_t rc = CopyShownPicture(rec->ulPort, src, __func__, "Failed, Yuv Data is Null.", &pic)) return rc;
  }
  return SaveOrConvert(rec, name, pic, FisheyeStateOf(rec), format, data, len);
}

uint32_t Player_SavePic(CODE_HANDLE_S* enc, char* name, PLAYER_PORT_S* rec, const DECODED_FRAME_S* pic,
                        FE_INFO_S* fe, uint32_t format) {
  switch (format) {
    case PIC_FORMAT_JPEG:
      return SaveJpegFile(enc, name, rec, pic, fe);
    case PIC_FORMAT_BMP:
      return SaveBmpFile(name, rec, pic);
    case PIC_FORMAT_BOTH: {
      // The BMP is written first, and if it fails no JPEG is tried.
      uint32_t rc = SaveBmpFile(name, rec, pic);
      return rc != 0 ? rc : SaveJpegFile(enc, name, rec, pic, fe);
    }
    default:
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] File_SaveBmp Failed, Error:[0x%x].", rec->ulPort,
                 uint32_t(PLAYER_ERR_PIC_FORMAT));
      return PLAYER_ERR_PIC_FORMAT;
  }
}

uint32_t Player_ConvertPic(CODE_HANDLE_S* enc, PLAYER_PORT_S* rec, const DECODED_FRAME_S* pic, uint32_t format,
                           const uint8_t** data, uint32_t* len) {
  // Bytes in memory are offered as JPEG alone. The BMP and combined formats need a file name.
  if (format != PIC_FORMAT_JPEG) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] ConvertPic Failed, Error:[0x%x].", rec->ulPort,
               uint32_t(PLAYER_ERR_PIC_FORMAT));
    return PLAYER_ERR_PIC_FORMAT;
  }
  uint32_t rc = MakeJpegEncoder(enc, rec->ulPort);
  if (rc != 0) return rc;
  CODE_OUTPUT_S out{};
  // The output lies in the encoder's own buffer, so the caller must use or copy it before the next
  // picture is encoded.
  rc = CODE_Encoder(enc, pic, &out);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] CODE_Encoder JPEG Failed, Error:[0x%x].", rec->ulPort, rc);
    return rc;
  }
  if (!out.pucData || !out.ulLen) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] ConvertJPEG Failed.", rec->ulPort);
    return kNoJpegBytes;
  }
  *data = out.pucData;
  *len = out.ulLen;
  return 0;
}

uint32_t File_SaveJpeg(CODE_HANDLE_S* enc, const DECODED_FRAME_S* pic, char* name, FE_INFO_S* fe) {
  CODE_OUTPUT_S out{};
  // Encoding comes before the file is opened, so a picture that cannot be encoded leaves no file
  // behind.
  uint32_t rc = CODE_Encoder(enc, pic, &out);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, CODE_Encoder Failed, Error[0x%x].", rc);
    return rc;
  }
  char path[kSnapNameSize];
  FileNameOf(name, ".jpg", path);
  FILE* f = OpenPicFile(path, &rc);
  if (!f) return rc;
  uint32_t result = 0;
  WritePic(f, out.pucData, out.ulLen, &result);
  if (fe && result == 0) WriteFisheyeTrailer(f, fe, &result);
  return ClosePic(f, path, result);
}

uint32_t File_SaveBmp(const DECODED_FRAME_S* pic, char* name) {
  // Both sides are cut down to multiples of 4: 1366 by 770 becomes 1364 by 768. A picture with a
  // side below 4 has nothing left and is refused.
  uint32_t w = pic->ulWidth & ~3u, rows = pic->ulHeight & ~3u;
  if (!w || !rows) return PLAYER_ERR_NO_PICTURE;
  // Uses the uncut height because the conversion is given the whole picture. For 1366 by 770 that
  // is 1364 * 4 * 770 = 4201120 bytes.
  size_t size = size_t(w) * 4 * pic->ulHeight;
  auto* rgb = static_cast<uint8_t*>(YWP_HeapMalloc(size));
  if (!rgb) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, YWP_MALLOC Size[%zu] Failed.", size);
    return PLAYER_ERR_NO_MEMORY;
  }
  CODE_RGB_S out{rgb, w * 4};
  uint32_t rc = CODE_ColorSpace(&out, pic);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, CODE_ColorSpace Failed, Error[0x%x].", rc);
    YWP_HeapFree(rgb);
    return rc;
  }
  char path[kSnapNameSize];
  FileNameOf(name, ".bmp", path);
  FILE* f = OpenPicFile(path, &rc);
  if (!f) {
    YWP_HeapFree(rgb);
    return rc;
  }
  uint8_t header[kBmpHeaderLen];
  BmpHeader(header, w, rows);
  uint32_t result = 0;
  WritePic(f, header, 14, &result);
  WritePic(f, header + 14, 40, &result);
  WriteBmpRows(f, rgb, w, rows, &result);
  YWP_HeapFree(rgb);
  return ClosePic(f, path, result);
}

// Puts the suffix in front of a known picture extension, or at the end of other names: "/s/a.jpg"
// becomes "/s/a_fisheye.jpg". The out buffer must have kSnapNameSize bytes.
uint32_t Player_SnatchFileName(const char* name, uint32_t kind, char* out) {
  const char* suffix = kind == SNATCH_KIND_PTZ ? "_ptz" : "_fisheye";
  const char* dot = std::strrchr(name, '.');
  if (dot && (!std::strcmp(dot, ".jpg") || !std::strcmp(dot, ".bmp") || !std::strcmp(dot, ".jpeg")))
    std::snprintf(out, kSnapNameSize, "%.*s%s%s", int(dot - name), name, suffix, dot);
  else
    std::snprintf(out, kSnapNameSize, "%s%s", name, suffix);
  return 0;
}

uint32_t Player_SnatchOnce(uint32_t port, const char* name, uint32_t format, const uint8_t** data, uint32_t* len) {
  PLAYER_PORT_S* rec = AcquireOrLog(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  uint32_t rc = SnatchCopy(rec, name, format, data, len);
  Player_ReleasePort(rec);
  return rc;
}

uint32_t Player_SnatchBack(uint32_t port, uint32_t format, const uint8_t** data, uint32_t* len) {
  PLAYER_PORT_S* rec = AcquireOrLog(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  uint32_t rc;
  {
    // Held over the snapshot and the copy together. Released in between, another snapshot could
    // rewrite the encoder's buffer before its bytes are kept.
    std::lock_guard<std::recursive_mutex> lk(rec->oSnapshotLock);
    rc = SnatchLocked(rec, nullptr, format, data, len);
    if (rc == 0) rc = KeepSnatchBack(rec, data, len);
  }
  Player_ReleasePort(rec);
  return rc;
}

uint32_t Player_SnatchOnceEx(uint32_t port, const char* name, uint32_t format, uint32_t bAsync) {
  // Any value but 1 takes the snapshot on the calling thread and returns its real result.
  if (bAsync != 1) return Player_SnatchOnce(port, name, format, nullptr, nullptr);
  PLAYER_PORT_S* rec = AcquireOrLog(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // A background snapshot has no way to hand bytes back, so it needs a name. A result of 0 means
  // the request was accepted or dropped, and the outcome comes with the report.
  uint32_t rc = name ? QueueSnatch(rec, name, format) : uint32_t(PLAYER_ERR_INVALID_PARAM);
  Player_ReleasePort(rec);
  return rc;
}

// Player_FreePort joins this thread before it releases anything of the record.
void* __SnatchThreadEntry(void* arg) {
  auto* rec = static_cast<PLAYER_PORT_S*>(arg);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start Thread Succeed.", rec->ulPort);
  // The request can be read without a lock because no one rewrites it while ulDone is 0.
  uint32_t rc = SnatchCopy(rec, rec->stSnatchReq.szPath, rec->stSnatchReq.ulPicFormat, nullptr, nullptr);
  // Idle before the report goes out: a host that asks again on the report is not dropped (the
  // next request joins this thread first).
  rec->stSnatchReq.ulDone = 1;
  // Carries the result of the snapshot, 0 or its error, to the host that did not wait for it.
  uint32_t sent = Report_PostValue(rec->ulPort, REPORT_TYPE_SNAPSHOT, REPORT_SNAPSHOT_DONE, rc);
  if (sent != 0)
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03u] Snatch Thread Warning, Send Report Failed, Error:[0x%x].", rec->ulPort,
               sent);
  return nullptr;
}

void Player_SnatchRelease(PLAYER_PORT_S* rec) {
  // The join comes first because a running snapshot still uses the port.
  ZOKA_SDK_thr_join(&rec->hSnapshotThread);
  YWP_HeapFree(rec->pucSnatchBack);
  rec->pucSnatchBack = nullptr;
}
