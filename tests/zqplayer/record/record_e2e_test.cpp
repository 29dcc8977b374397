// Streams from ffmpeg over RTP, fed to a port and recorded through the exports: the finished
// MP4 files are read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "record_fixture.h"
#include "../media_tools.h"
#include "core/player_manager.h"
#include "platform/thread.h"

namespace {

// One row of the test table: what ffmpeg sends, how the port is told to read it, and what the
// finished file must hold. The map needs exactly two entries, video first with payload type 96,
// because the test passes a count of 2, writes 96 into the command and takes the sound's payload
// type from entry 1.
struct Sender {
  const char* what;
  std::string video;  // ffmpeg video encoder options
  std::string audio;  // ffmpeg audio encoder options
  std::vector<PLAYER_PAYLOAD_INFO_S> map;
  PLAYER_AUDIO_INFO_S aac;  // object type 0: none
  uint32_t recordType;
  bool h265;
  // Checked both ways: false means the file must have no packets of that kind, even though the
  // sender sent them.
  bool videoKept, soundKept;
  // Read only when soundKept is set, as the expected time base and to turn packets into seconds,
  // so the MP2 row can leave it 0.
  uint32_t soundRate;  // of the recorded sound track
};

std::mutex g_msgLock;
// Code and text of the record messages since the current row's recording was set up, guarded by
// g_msgLock.
std::vector<std::pair<uint32_t, std::string>> g_msgs;

// Other message types are dropped before the cast. The text is copied into a string, so nothing
// points into the body after the callback returns.
void OnRunMsg(uint32_t type, void* body) {
  if (type != REPORT_TYPE_RECORD) return;
  auto* b = static_cast<REPORT_MSG_BODY_S*>(body);
  std::lock_guard<std::mutex> lk(g_msgLock);
  g_msgs.emplace_back(b->ulCode, reinterpret_cast<const char*>(b->aucValue));
}

// The output keeps its trailing newline, so callers compare with "1/1000\n".
std::string Probe(const std::string& args) { return ShellOutput("ffprobe -v error " + args); }

// "codec_type,pts,duration" lines of every packet.
std::vector<std::vector<std::string>> Packets(const std::string& file, const char* stream) {
  // Cell 0 of a row is the pts and cell 1 the duration. A file without the stream gives no rows,
  // which the test reads as a missing track.
  std::istringstream lines(Probe(std::string("-select_streams ") + stream +
                                          " -show_entries packet=pts,duration -of csv=p=0 " + file));
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream c(line);
    for (std::string cell; std::getline(c, cell, ',');) cells.push_back(cell);
    if (!cells.empty()) rows.push_back(cells);
  }
  return rows;
}

// No row uses B-frames, so packets are stored in display order and the rising-times check holds. A
// key frame at least every 25 frames gives a recording somewhere to start. MP2 has a 90000 clock
// although it is sampled at 48000, since RTP payload type 14 runs at 90 kHz.
const Sender kSenders[] = {
    {"h264 aac 8k", "-c:v libx264 -preset ultrafast -bf 0 -g 25", "-c:a aac -ar 8000 -ac 1",
     {{96, 0, PLAYER_ENCODE_H264, 90000}, {97, 1, PLAYER_ENCODE_AAC, 8000}}, {2, 11, 1, 0, 0}, 0, false, true, true,
     8000},
    {"h264 aac 16k", "-c:v libx264 -preset ultrafast -bf 0 -g 25", "-c:a aac -ar 16000 -ac 1",
     {{96, 0, PLAYER_ENCODE_H264, 90000}, {97, 1, PLAYER_ENCODE_AAC, 16000}}, {2, 8, 1, 0, 0}, 2, false, true, true,
     16000},
    {"h264 aac 44.1k", "-c:v libx264 -preset ultrafast -bf 0 -g 25", "-c:a aac -ar 44100 -ac 1",
     {{96, 0, PLAYER_ENCODE_H264, 90000}, {97, 1, PLAYER_ENCODE_AAC, 44100}}, {2, 4, 1, 0, 0}, 8, false, true, true,
     44100},
    {"h264 aac 48k sound only", "-c:v libx264 -preset ultrafast -bf 0 -g 25", "-c:a aac -ar 48000 -ac 1",
     {{96, 0, PLAYER_ENCODE_H264, 90000}, {97, 1, PLAYER_ENCODE_AAC, 48000}}, {2, 3, 1, 0, 0}, 5, false, false, true,
     48000},
    {"h264 aac 48k video only", "-c:v libx264 -preset ultrafast -bf 0 -g 25", "-c:a aac -ar 48000 -ac 1",
     {{96, 0, PLAYER_ENCODE_H264, 90000}, {97, 1, PLAYER_ENCODE_AAC, 48000}}, {2, 3, 1, 0, 0}, 12, false, true,
     false, 48000},
    {"h265 pcmu", "-c:v libx265 -preset ultrafast -x265-params bframes=0:keyint=25:log-level=error", "-c:a pcm_mulaw -ar 8000 -ac 1",
     {{96, 0, PLAYER_ENCODE_H265, 90000}, {0, 1, PLAYER_ENCODE_G711U, 8000}}, {0, 0, 0, 0, 0}, 0, true, true, true,
     8000},
    {"h264 mp2", "-c:v libx264 -preset ultrafast -bf 0 -g 25", "-c:a mp2 -ar 48000 -ac 1",
     {{96, 0, PLAYER_ENCODE_H264, 90000}, {14, 1, PLAYER_ENCODE_MP2, 90000}}, {0, 0, 0, 0, 0}, 0, false, true, false,
     0},
};

}  // namespace

TEST(RecordEndToEnd, SenderStreamsBecomePlayableFilesWithTheSendersSamples) {
  LogCapture log;
  ASSERT_EQ(ZQPlayer_Init(), 1);
  ASSERT_EQ(ZQPlayer_SetPlayerRunMsgCB(OnRunMsg), 1);
  for (const Sender& s : kSenders) {
    SCOPED_TRACE(s.what);
    MediaDir dir;
    UdpCollector udp;
    // Both RTP outputs go to this one port, so only the payload type tells sound from video.
    const std::string url = "rtp://127.0.0.1:" + udp.Port();
    const std::string es = dir / (s.h265 ? "sent.h265" : "sent.h264");
    const std::string adts = dir / "sent.aac";
    bool aac = s.aac.ucObjectType == 2;
    std::string audioPt = std::to_string(s.map[1].ucPayload);
    // One encode goes both to the RTP port and to files of the sender's own samples.
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:"
                      "sample_rate=48000 -map 0:v -t 2 " + s.video + " -f tee \"[f=rtp:payload_type=96]" + url +
                      "|[f=" + (s.h265 ? "hevc" : "h264") + "]" + es + "\" -map 1:a -t 2 " + s.audio +
                      " -f tee \"[f=rtp:payload_type=" + audioPt + "]" + url +
                      (aac ? "|[f=adts]" + adts : std::string()) + "\"";
    std::vector<Bytes> packets = udp.Collect(dir, cmd);
    // Two seconds at 25 frames make 50 pictures of at least one packet each, so with the sound a
    // full capture exceeds 50.
    ASSERT_GT(packets.size(), 50u);

    uint32_t port = 0;
    ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
    ASSERT_EQ(ZQPlayer_SetPayloadType(port, 2, s.map.data()), 1);
    // RTP carries AAC frames without their ADTS headers, so the object type, rate and channels
    // have to be given separately.
    if (aac) {
      ASSERT_EQ(ZQPlayer_SetAudioInfo(port, &s.aac), 1);
    }
    ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
    char ext[8] = {};
    const std::string path = dir / "rec/cam1.mp4";
    {
      // The scope releases the lock before recording starts. OnRunMsg takes the same non-recursive
      // mutex, so a message sent from inside the call would otherwise deadlock.
      std::lock_guard<std::mutex> lk(g_msgLock);
      g_msgs.clear();
    }
    ASSERT_EQ(ZQPlayer_StartRecord(port, path.c_str(), s.recordType, ext), 1);
    EXPECT_STREQ(ext, ".mp4");
    for (const Bytes& p : packets) ASSERT_EQ(ZQPlayer_InputMediaData(port, p.data(), uint32_t(p.size())), 1);
    // Waiting before the stop lets input still queued in the port reach the file; the
    // end-of-stream check below tolerates few missing frames.
    record_test::WaitDrained(port);
    char name[256] = {};
    ASSERT_EQ(ZQPlayer_StopRecordEx(port, name), 1);
    ZQPlayer_FreePort(port);
    std::string file = name;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;

    // The file decodes without a word from ffmpeg.
    std::string decodeLog = dir / "decode.txt";
    EXPECT_EQ(std::system(("ffmpeg -v error -i " + file + " -f null - 2> " + decodeLog).c_str()), 0);
    // ffmpeg can report decoding errors and still exit with 0, so the log must be empty as well.
    EXPECT_EQ(MediaDir::Text(decodeLog), "");

    auto video = Packets(file, "v");
    auto sound = Packets(file, "a");
    EXPECT_EQ(!video.empty(), s.videoKept);
    EXPECT_EQ(!sound.empty(), s.soundKept);
    if (s.videoKept) {
      EXPECT_EQ(Probe("-select_streams v -show_entries stream=time_base -of csv=p=0 " + file), "1/1000\n");
      // Back in Annex B, the video is a run of the sender's access units from a key frame on.
      std::string back = dir / "back.es";
      // MP4 stores NAL units with length prefixes; the filter puts start codes back so that Slices
      // can split both files the same way.
      dir.Run("ffmpeg -v error -y -i " + file + " -c copy -bsf:v " + (s.h265 ? "hevc" : "h264") +
              "_mp4toannexb -f " + (s.h265 ? "hevc" : "h264") + " " + back);
      uint32_t codec = s.h265 ? 8 : 3;
      auto sent = record_test::Slices(ReadBytes(es), codec);
      auto got = record_test::Slices(ReadBytes(back), codec);
      ASSERT_FALSE(got.empty());
      // Finds where the recording joins the sent stream: if it began at the second key frame,
      // sent[25], start ends as 25. Reaching sent.size() means no match.
      size_t start = 0;
      while (start < sent.size() && sent[start] != got[0]) start++;
      ASSERT_LT(start, sent.size()) << "first recorded access unit not sent";
      // Up to two access units may be missing at the end: with 50 sent and start 0, 48 are enough.
      EXPECT_GE(got.size() + start + 2, sent.size()) << "frames missing at the end";
      for (size_t i = 0; i < got.size() && start + i < sent.size(); ++i)
        ASSERT_EQ(got[i], sent[start + i]) << "access unit " << i;
      // Times rise strictly.
      for (size_t i = 1; i < video.size(); ++i) ASSERT_LT(std::stoll(video[i - 1][0]), std::stoll(video[i][0]));
      // At 25 frames a second the times keep to the stream's own: within a frame at the end.
      int64_t span = std::stoll(video.back()[0]) - std::stoll(video.front()[0]);
      // Times are in milliseconds, so 50 packets span 49 steps of 40, or 1960, give or take one
      // frame.
      EXPECT_NEAR(double(span), double(video.size() - 1) * 40, 40);
    }
    if (s.soundKept) {
      EXPECT_EQ(Probe("-select_streams a -show_entries stream=time_base -of csv=p=0 " + file),
                "1/" + std::to_string(s.soundRate) + "\n");
      // The sound must start at 0 and run without gaps or overlaps, so packet 3 starts at 3072.
      // This holds for the PCMU row too.
      for (size_t i = 0; i < sound.size(); ++i) {
        ASSERT_EQ(sound[i][0], std::to_string(i * 1024)) << "sound packet " << i;
        ASSERT_EQ(sound[i][1], "1024") << "sound packet " << i;
      }
      // At 8000 Hz a packet lasts 0.128 s, so the tolerance admits 14 to 17 packets.
      double seconds = double(sound.size()) * 1024 / s.soundRate;
      EXPECT_NEAR(seconds, 2.0, 0.25);
    }
    if (aac && s.soundKept) {
      // The AAC samples are the sender's frames less their ADTS headers.
      std::string sentMd5 = dir / "sent.md5", gotMd5 = dir / "got.md5";
      // Stripping the ADTS headers makes the hashes cover the same raw frames that the MP4 holds.
      dir.Run("ffmpeg -v error -y -i " + adts + " -c copy -bsf:a aac_adtstoasc -f framemd5 " + sentMd5);
      dir.Run("ffmpeg -v error -y -i " + file + " -map 0:a -c copy -f framemd5 " + gotMd5);
      auto md5s = [](const std::string& text) {
        std::vector<std::string> v;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
          if (!line.empty() && line[0] != '#') {
            // stream, dts, pts, duration, size, hash (side data may follow)
            std::istringstream cells(line);
            std::string cell;
            // Six reads leave the hash in cell. Timestamps are ignored, since the recording may
            // begin later than the sender's file.
            for (int i = 0; i < 6; ++i) std::getline(cells, cell, ',');
            v.push_back(cell);
          }
        return v;
      };
      auto want = md5s(MediaDir::Text(sentMd5)), have = md5s(MediaDir::Text(gotMd5));
      ASSERT_FALSE(have.empty());
      // The recorded hashes must appear as one unbroken run: frames may be absent at either end,
      // but not in the middle. An empty list would match anywhere, hence the check before.
      auto at = std::search(want.begin(), want.end(), have.begin(), have.end());
      EXPECT_NE(at, want.end()) << "recorded sound is not a run of the sender's frames";
    }
    // Stopping announced the file by its final name.
    std::lock_guard<std::mutex> lk(g_msgLock);
    ASSERT_FALSE(g_msgs.empty());
    // Only the last message is checked, so earlier ones may vary.
    EXPECT_EQ(g_msgs.back().first, uint32_t(REPORT_RECORD_STOPPED));
    EXPECT_EQ(g_msgs.back().second, file);
  }
  ZQPlayer_Cleanup();
}
