// The receive path of a session connection (interleaved frames, MPEG-TS runs and RTSP
// messages mixed on one TCP stream), the RTSP message parser and the SDP reader.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "interleaved.h"
#include "rm_util.h"
#include "ywr_rm.h"

namespace {

constexpr std::string_view kReplyHead = "RTSP/1.0 ";
constexpr std::string_view kAnnounceHead = "ANNOUNCE ";
// Ten bytes are enough to read an interleaved head and to compare either nine-character RTSP
// start, so RM_CutRecvBuf makes those tests without checking the length again. Fewer bytes stay
// pending until more arrive.
constexpr size_t kMinPending = 10;
constexpr uint32_t kDropLogEvery = 302;
constexpr uint32_t kRtcpLogEvery = 1000;
static_assert(RM_RECV_CUT_LEN > INTERLEAVED_FRAME_MAX, "a pending frame is never cut");

// Shared by all sessions, so one log line stands for 302 dropped packets in total, not for 302 of
// the session it names.
std::atomic<uint32_t> g_ulDroppedMedia{0};

std::string_view View(const uint8_t* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Bytes of a run of whole MPEG-TS packets at the front of p (0: not a run).
size_t CutTsRun(const uint8_t* p, size_t n) {
  size_t pos = 0;
  while (n - pos >= RM_TS_PACKET_LEN && p[pos] == 'G') {
    bool join = n == RM_TS_PACKET_LEN ||
                (n - pos > RM_TS_PACKET_LEN &&
                 (p[pos + RM_TS_PACKET_LEN] == 'G' || p[pos + RM_TS_PACKET_LEN] == 'R'));
    if (!join) break;
    bool last = (p[pos + 1] & 0x20) != 0;
    pos += RM_TS_PACKET_LEN;
    if (last || n - pos < RM_TS_PACKET_LEN) break;
  }
  return pos;
}

// Length of the RTSP message at the front of text, or 0 while it is incomplete.
size_t RtspMessageLength(std::string_view text) {
  size_t h = text.find("\r\n\r\n");
  if (h == std::string_view::npos) return 0;
  std::string_view value;
  uint32_t contentLen = 0;
  // The cut at h + 2 keeps the line end of the last header. With the blank line found at h = 100
  // and a Content-Length of 50 the message is 154 bytes, and 0 is returned until all of them are
  // there. A length that can't be read counts as absent.
  if (RM_GetHeader(text.substr(0, h + 2), "Content-Length", value) &&
      RM_ParseUInt(value, contentLen)) {
    size_t total = h + 4 + contentLen;
    return text.size() >= total ? total : 0;
  }
  // A device ANNOUNCE without Content-Length runs to the end of what arrived.
  if (RM_StartsWithNoCase(text, kAnnounceHead) && text.find("\r\n\r\n", h + 4) != text.npos)
    return text.size();
  // Without a usable length the message ends at its blank line; for an ANNOUNCE this applies when
  // no second blank line has arrived.
  return h + 4;
}

// Channels of the pairs this library asks for in SETUP (video, audio, back channel).
constexpr uint8_t kMaxChannel = 5;

// First position of c followed by at least one more byte that next accepts; the last byte
// when none (it may start an element whose next byte has not arrived).
template <typename Next>
size_t FindStart(const uint8_t* p, size_t n, uint8_t c, Next next) {
  for (size_t i = 0; i + 1 < n; ++i) {
    if (p[i] == c && next(p[i + 1])) return i;
  }
  return n - 1;
}

// Resynchronisation: how many leading bytes to drop to reach the next possible element.
size_t CorrectBufError(const RM_RECV_S& r, const uint8_t* p, size_t n, uint32_t session) {
  size_t cut;
  // Once a TS run has been delivered only 'G' counts as a start. Before that, the nearest of a
  // frame head with a plausible channel and the two RTSP starts wins; a text not found gives npos,
  // which min discards because the frame search stays below n.
  if (r.bTsSeen) {
    cut = FindStart(p, n, 'G', [](uint8_t) { return true; });
  } else {
    cut = FindStart(p, n, INTERLEAVED_MAGIC, [](uint8_t ch) { return ch <= kMaxChannel; });
    std::string_view text = View(p, n);
    cut = std::min({cut, text.find(kReplyHead), text.find(kAnnounceHead)});
  }
  // At least one byte must go, or the caller's loop would meet the same byte again and never end.
  if (cut == 0) cut = 1;
  RM_LOG(4, "Session[S%03d] lCurRcvLen[%zu], lRemoveStartPos[%zu].", session, n, cut);
  return cut;
}

// Moves the unread tail to the front; the ranges may overlap, hence memmove. The buffer must have
// room for the zero written behind the last byte.
void Compact(RM_RECV_S& r, size_t pos) {
  size_t rest = r.ulCurRcvLen - pos;
  if (pos > 0) memmove(r.pucBuf, r.pucBuf + pos, rest);
  r.ulCurRcvLen = rest;
  r.pucBuf[rest] = 0;
}

// Lives on the stack of RM_ProcessSocketBuf for one pass over the buffer. ulGen names the
// connection the bytes came from, so that a callback can tell when the session has moved on to
// another one.
struct RecvCtx {
  RM_SESSION_S* pstSess;
  uint32_t ulGen;
};

// Sink for media payloads. The data points into the receive buffer, which Compact shifts after the
// pass, so the callback can rely on it only until it returns.
void DeliverMedia(void* ctx, const uint8_t* data, size_t len) {
  auto* c = static_cast<RecvCtx*>(ctx);
  RM_SESSION_LINK_S& link = c->pstSess->stLink;
  // Bytes still pending from a connection that has just been closed go nowhere.
  if (link.iSocket.load() < 0 || link.ulGen.load() != c->ulGen) return;
  // Set before the bMediaOn test, so media that is dropped below still counts as having arrived.
  link.bMediaSinceOption.store(1);
  if (!link.bMediaOn.load()) {
    if (++g_ulDroppedMedia % kDropLogEvery == 0)
      RM_LOG(4, "Session[S%03d] CSeq[%u] Waitting Reply Msg.", c->pstSess->ulIndex,
             link.ulAwaitCSeq.load());
    return;
  }
  // The pointer is loaded once, so the one tested is the one called even if another thread changes
  // it in between. The session's own callback goes before the library's; with neither, the data is
  // dropped.
  RM_DATA_CALLBACK_PF cb = link.pfnMedia.load();
  if (!cb) cb = RM_LibraryMediaFn();
  if (cb) cb(c->pstSess->ulIndex, data, int32_t(len));
}

void CountRtcp(void* ctx) {
  auto* c = static_cast<RecvCtx*>(ctx);
  // The old value is tested, so the first packet is logged as 0 and the next line comes at 1000.
  uint32_t n = c->pstSess->stRecv.ulRtcpCount++;
  if (n % kRtcpLogEvery == 0) RM_LOG(4, "-------->RTCP Msg[%u]<-----------", n);
}

// Any complete message, whatever its status, opens the gate that DeliverMedia tests; parsing is
// not done here. The gate opens before the message is queued, so media that follows in the same
// buffer already passes.
void QueueMessage(void* ctx, const char* text, size_t len) {
  auto* c = static_cast<RecvCtx*>(ctx);
  RM_SESSION_S* p = c->pstSess;
  p->stLink.bMediaOn.store(1);
  RM_LOG(5, "Session[S%03d] Recv Rtsp Msg, Add To MsgQueue, Current SessionState[%d]",
         p->ulIndex, p->stLink.lState.load());
  RM_AddRtspMsg(p->ulIndex, c->ulGen, text, len);
}

// The value of "a=<name>:" lines and the like: the text up to white space.
std::string_view TokenAt(std::string_view text, size_t pos) {
  // pos may equal text.size(), which gives an empty token; beyond that substr throws.
  size_t end = pos;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
         text[end] != '\n')
    ++end;
  return text.substr(pos, end - pos);
}

// Position of a line that starts with key, from from on; npos when none.
size_t FindLine(std::string_view text, std::string_view key, size_t from = 0) {
  for (size_t pos = text.find(key, from); pos != std::string_view::npos;
       pos = text.find(key, pos + 1)) {
    // A match in the middle of a line is passed over and the search goes on one byte further.
    // Testing only '\n' accepts both CRLF and bare LF line ends.
    if (pos == 0 || text[pos - 1] == '\n') return pos;
  }
  return std::string_view::npos;
}

// A media section: from its "m=" line to the next one.
std::string_view Section(std::string_view body, size_t start) {
  // Starting two bytes in skips the section's own "m=", which would otherwise be found as the next
  // one.
  size_t next = FindLine(body, "m=", start + 2);
  return body.substr(start, next == std::string_view::npos ? body.npos : next - start);
}

// The value after key in section, as a token; false when key is absent or its value empty.
bool ValueAfter(std::string_view section, std::string_view key, std::string_view& value,
                size_t* at = nullptr) {
  // The key may stand anywhere in the section, not only at the start of a line. When it is found
  // but its value is empty, the result is false although *at has been set.
  size_t pos = section.find(key);
  if (pos == std::string_view::npos) return false;
  value = TokenAt(section, pos + key.size());
  if (at) *at = pos + key.size();
  return !value.empty();
}

// "a=rtpmap:<pt> <name>/<rate>": payload number, name and rate; pos is moved past the rate's
// '/', where a "config=" may follow.
bool ReadRtpmap(std::string_view section, RM_PAYLOAD_TYPE_S& entry, std::string_view& name,
                size_t& pos) {
  // For "a=rtpmap:96 H264/90000" the number is 96, the name "H264", the rate 90000, and pos points
  // at the '9' of the rate. Without a '/' the whole token is the name, the rate is 0 and pos is
  // the token's end. On failure the entry is left untouched.
  size_t at = section.find("a=rtpmap:");
  if (at == std::string_view::npos) return false;
  at += 9;
  uint32_t pt = 0;
  size_t used = 0;
  if (!RM_ParseUInt(section.substr(at), pt, &used) || pt > 255) {
    RM_LOG(4, "Get Payload Type Failed.");
    return false;
  }
  entry.ucPayload = uint8_t(pt);
  size_t nameAt = at + used;
  while (nameAt < section.size() && section[nameAt] == ' ') ++nameAt;
  std::string_view token = TokenAt(section, nameAt);
  size_t slash = token.find('/');
  name = token.substr(0, slash);
  pos = nameAt + (slash == std::string_view::npos ? token.size() : slash + 1);
  uint32_t rate = 0;
  entry.lClockRate = slash != std::string_view::npos && RM_ParseUInt(token.substr(slash + 1), rate)
                         ? int32_t(rate)
                         : 0;
  return true;
}

// AAC: the first 16 bits of the AudioSpecificConfig. Longer values (GStreamer writes ten
// digits) are read from their first four digits.
void ReadAacConfig(std::string_view section, size_t from, RM_AUDIO_INFO_S& info) {
  size_t at = section.find("config=", from);
  if (at == std::string_view::npos) return;
  at += 7;
  uint32_t v = 0;
  size_t digits = 0;
  while (digits < 4 && at + digits < section.size() && isxdigit(uint8_t(section[at + digits]))) {
    char c = section[at + digits];
    // Setting bit 0x20 turns 'A' to 'F' into lower case, so one subtraction serves both; isxdigit
    // has already kept other characters out.
    v = v * 16 + uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    ++digits;
  }
  if (digits == 0) return;
  // The value splits into 5 bits of object type, 4 of sample rate index and 4 of channels. "1210"
  // gives 0x1210: type 2, index 4, channels 2.
  info.ucObjectType = uint8_t(v >> 11);
  info.ucSampleIndex = uint8_t((v >> 7) & 15);
  info.ucChannels = uint8_t((v >> 3) & 15);
}

void ReadVideo(std::string_view section, std::string_view rest, RM_RTSP_MSG_INFO_S* m,
               bool& videoTaken) {
  std::string_view ctrl;
  size_t ctrlAt = 0;
  if (!ValueAfter(section, "a=control:", ctrl, &ctrlAt) || !RM_CopyField(m->szVideoCtrl, ctrl))
    RM_LOG(4, "Get Video Control URL Failed.");
  // ctrlAt is non-zero once the key was found, so the word is looked for even when the URL was
  // empty or could not be copied.
  if (ctrlAt && section.find("multicast", ctrlAt) != std::string_view::npos) m->bMulticast = 1;
  if (m->bMulticast) {
    uint32_t port = 0;
    // Eight characters skip "m=video ", after which the port stands.
    if (RM_ParseUInt(section.substr(8), port) && port <= 65535)
      m->usMultiPort = uint16_t(port);
    else
      RM_LOG(4, "Get Multicast Port Failed.");
    std::string_view addr;
    if (!ValueAfter(section, "c=IN IP4 ", addr) ||
        !RM_CopyField(m->szMultiAddr, addr.substr(0, addr.find('/'))))
      RM_LOG(4, "Get Multicast IP Failed.");
  }
  std::string_view name;
  size_t pos = 0;
  if (ReadRtpmap(section, m->astPayload[0], name, pos)) {
    m->astPayload[0].lCode = RM_VideoPayloadToType(name);
    // Set for an unknown codec too: entry 0 is then in use and the audio must go to entry 1.
    videoTaken = true;
  }
  // The rank may be written after the video's own section.
  size_t rank = rest.find("a=streamtype:");
  uint32_t value = 0;
  // When no rank is found, the -1 set by RM_ParseRTSPMsg stays.
  if (rank != std::string_view::npos && RM_ParseUInt(rest.substr(rank + 13), value))
    m->lStreamRank = int32_t(value);
}

// The audio section; returns where its control line ended (npos when it had none).
size_t ReadAudio(std::string_view body, size_t start, RM_RTSP_MSG_INFO_S* m, int entryIndex) {
  std::string_view section = Section(body, start);
  std::string_view ctrl;
  size_t ctrlAt = 0;
  size_t ctrlEnd = std::string_view::npos;
  // ctrlAt counts from the section, so start is added to give a position in the whole body, where
  // RM_ParseSdp searches on for a second audio section.
  if (ValueAfter(section, "a=control:", ctrl, &ctrlAt) && RM_CopyField(m->szAudioCtrl, ctrl))
    ctrlEnd = start + ctrlAt + ctrl.size();
  else
    RM_LOG(4, "Get Audio Control URL Failed.");
  RM_PAYLOAD_TYPE_S& entry = m->astPayload[entryIndex];
  // An fmtp line takes precedence over rtpmap: it gives the payload number, its "mode=" gives the
  // name, and the clock rate is set to -1 because rtpmap is then not read.
  size_t fmtp = section.find("a=fmtp:");
  if (fmtp != std::string_view::npos) {
    uint32_t pt = 0;
    if (!RM_ParseUInt(section.substr(fmtp + 7), pt) || pt > 255) {
      RM_LOG(4, "Get Payload Type Failed.");
      return ctrlEnd;
    }
    entry.ucPayload = uint8_t(pt);
    size_t mode = section.find("mode=", fmtp);
    std::string_view name = mode == std::string_view::npos ? std::string_view()
                                                           : TokenAt(section, mode + 5);
    entry.lCode = RM_AudioPayloadToType(pt, name);
    entry.lClockRate = -1;
    ReadAacConfig(section, mode == std::string_view::npos ? fmtp : mode, m->stAudioInfo);
  } else {
    std::string_view name;
    size_t pos = 0;
    if (ReadRtpmap(section, entry, name, pos)) {
      entry.lCode = RM_AudioPayloadToType(entry.ucPayload, name);
      ReadAacConfig(section, pos, m->stAudioInfo);
    }
  }
  return ctrlEnd;
}

void ReadBackChannel(std::string_view body, size_t start, RM_RTSP_MSG_INFO_S* m) {
  std::string_view section = Section(body, start);
  std::string_view ctrl;
  // The back channel is reported only with a usable control URL; without one both flags keep their
  // values.
  if (!ValueAfter(section, "a=control:", ctrl) || !RM_CopyField(m->szBackCtrl, ctrl)) {
    RM_LOG(4, "Get BackAudio Control Failed.");
    return;
  }
  m->stAudioInfo.lBackChannel = 1;
  m->stAudioInfo.lBackPcmu16k = section.find("a=rtpmap:127 PCMU/16000") != section.npos ? 1 : 0;
}

// "CSeq: n"; absent is RM_ERR_NOT_FOUND, which a reply survives.
uint32_t ReadCSeq(std::string_view head, RM_RTSP_MSG_INFO_S* m) {
  std::string_view value;
  if (!RM_GetHeader(head, "CSeq", value)) return RM_ERR_NOT_FOUND;
  // An unreadable number is an error of its own, distinct from a missing header, and leaves
  // bHasCSeq unset.
  if (!RM_ParseUInt(value, m->ulCSeq)) return RM_ERR_PARSE_CSEQ;
  m->bHasCSeq = 1;
  return RM_OK;
}

// "Session: <id>[;timeout=n]"; absent is no error.
uint32_t ReadSession(std::string_view head, RM_RTSP_MSG_INFO_S* m) {
  std::string_view value;
  if (!RM_GetHeader(head, "Session", value)) return RM_OK;
  // "1234 ;timeout=60" gives the id "1234" and a timeout of 60; the loop below removes the blanks
  // before the ';'. An empty id, or one that can't be copied into its field, fails the message,
  // while an unreadable timeout is ignored.
  size_t semi = value.find(';');
  std::string_view id = value.substr(0, semi);
  while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
  if (id.empty() || !RM_CopyField(m->szSessionId, id)) return RM_ERR_PARSE_SESSION;
  size_t timeout = semi == std::string_view::npos ? semi : value.find("timeout=", semi);
  if (timeout != std::string_view::npos) RM_ParseUInt(value.substr(timeout + 8), m->ulTimeout);
  return RM_OK;
}

// Nothing here fails the reply; what can't be read is left as it was.
void ReadTransport(std::string_view head, RM_RTSP_MSG_INFO_S* m) {
  std::string_view value;
  if (!RM_GetHeader(head, "Transport", value)) return;
  size_t src = value.find("source=");
  if (src != std::string_view::npos) {
    std::string_view addr = value.substr(src + 7);
    RM_CopyField(m->szSourceAddr, addr.substr(0, addr.find(';')));
  }
  size_t sp = value.find("server_port=");
  if (sp == std::string_view::npos) return;
  std::string_view ports = value.substr(sp + 12);
  uint32_t a = 0;
  uint32_t b = 0;
  size_t used = 0;
  // Both ports are stored or neither: "5000-5001" sets 5000 and 5001, while a single port without
  // '-' changes nothing.
  if (RM_ParseUInt(ports, a, &used) && used < ports.size() && ports[used] == '-' &&
      RM_ParseUInt(ports.substr(used + 1), b) && a <= 65535 && b <= 65535) {
    m->usServerPort = uint16_t(a);
    m->usServerPort2 = uint16_t(b);
  }
}

// Stops at the first error, leaving the fields read so far filled in, so the caller has to go by
// the return code.
uint32_t ParseReply(std::string_view text, std::string_view head, RM_RTSP_MSG_INFO_S* m) {
  m->usKind = RM_MSG_REPLY;
  uint32_t status = 0;
  if (!RM_ParseUInt(text.substr(kReplyHead.size()), status)) {
    RM_LOG(2, "Invalid Bufferm, Can't Find StateCode.");
    return RM_ERR_PARSE_STATUS;
  }
  m->lStatus = int32_t(status);
  std::string_view value;
  if (status == 500 && RM_GetHeader(head, "ErrorInfo", value)) {
    uint32_t code = 0;
    if (!RM_ParseUInt(value, code)) return RM_ERR_PARSE_ERROR_INFO;
    m->lServerErr = int32_t(code);
  }
  // A reply without CSeq answers the one request outstanding on its connection.
  uint32_t rc = ReadCSeq(head, m);
  if (rc == RM_ERR_NOT_FOUND) {
    RM_LOG(4, "Reply Without CSeq.");
    rc = RM_OK;
  }
  if (rc == RM_OK) rc = ReadSession(head, m);
  if (rc != RM_OK) return rc;
  // The two extra bytes step over the line end of the blank line behind the headers. The position
  // is held to text.size(), since substr throws beyond it; a reply without a body gives an empty
  // SDP, which changes nothing.
  RM_ParseSdp(text.substr(head.size() + 2 <= text.size() ? head.size() + 2 : text.size()), m);
  ReadTransport(head, m);
  return RM_OK;
}

uint32_t ParseAnnounce(std::string_view text, std::string_view head, RM_RTSP_MSG_INFO_S* m) {
  m->usKind = RM_MSG_REQUEST;
  m->lMethod = RM_METHOD_ANNOUNCE;
  std::string_view value;
  // An ANNOUNCE with Event-Type is complete with its type and session: neither CSeq nor body is
  // read, and lQuitCode is not set.
  if (RM_GetHeader(head, "Event-Type", value)) {
    uint32_t type = 0;
    if (!RM_ParseUInt(value, type)) {
      RM_LOG(2, "Parse Announce Info, Get Event Type Failed.");
      return RM_ERR_PARSE_EVENT_TYPE;
    }
    m->lEventType = int32_t(type);
    return ReadSession(head, m);
  }
  // Set first, so it remains when the body names no code or an unreadable one.
  m->lQuitCode = RM_QUIT_DEFAULT;
  uint32_t rc = ReadCSeq(head, m);
  // Unlike in a reply, a missing CSeq ends the parse here: the code stays RM_ERR_NOT_FOUND and is
  // returned below.
  if (rc == RM_ERR_NOT_FOUND) RM_LOG(3, "Parse Announce Info, NO Cseq.");
  if (rc == RM_OK) rc = ReadSession(head, m);
  if (rc != RM_OK) return rc;
  RM_ParseSdp(text.substr(std::min(text.size(), head.size() + 2)), m);
  size_t quit = text.find("KORVANE_ANNOUNCE_QUIT:");
  if (quit != std::string_view::npos) {
    std::string_view rest = text.substr(quit + 22);
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    uint32_t code = 0;
    if (RM_ParseUInt(rest, code)) m->lQuitCode = int32_t(code);
  }
  return RM_OK;
}

}  // namespace

// Takes whole elements off the front, hands each to the sink at once, and moves the unfinished
// rest down a single time at the end. lFraming tells what the rest is waiting for: 2 for a frame
// or TS packet, 1 for an RTSP message, 0 for neither. Each pass must advance pos, break, or change
// the byte at the front, or the loop would not end.
void RM_CutRecvBuf(RM_RECV_S& r, uint32_t ulSession, const RM_FRAME_SINK_S& sink) {
  size_t pos = 0;
  while (r.ulCurRcvLen - pos >= kMinPending) {
    uint8_t* p = r.pucBuf + pos;
    size_t n = r.ulCurRcvLen - pos;
    INTERLEAVED_HEAD_S head;
    if (Interleaved_ReadHead(p, &head)) {
      // Every length the 16-bit field can give is a frame: servers with a large MTU send key
      // frames of 10 KiB and more in one packet.
      size_t len = head.usLen;
      // A length of 1400 needs 1404 bytes; with 1000 pending the frame stays where it is until a
      // later receive completes it.
      if (n < len + INTERLEAVED_HEAD_LEN) {
        r.lFraming = 2;
        break;
      }
      // Channels other than the stream's (the back channel's 4 and 5, or any other) are
      // skipped whole: the media callback carries no channel number.
      if (head.ucChannel == 1 || head.ucChannel == 3)
        sink.pfnRtcp(sink.pvCtx);
      else if (head.ucChannel == 0 || head.ucChannel == 2)
        sink.pfnMedia(sink.pvCtx, p + INTERLEAVED_HEAD_LEN, len);
      pos += len + INTERLEAVED_HEAD_LEN;
      r.lFraming = 0;
    } else if (p[0] == 'G' && r.bTsStream) {
      if (n < RM_TS_PACKET_LEN) {
        r.lFraming = 2;
        break;
      }
      size_t run = CutTsRun(p, n);
      if (run == 0) {
        RM_LOG(3, "Session[S%03d] Error Pack Len[%d], Recv Len[%zu]", ulSession,
               int(RM_TS_PACKET_LEN), n);
        // Spoils the sync byte so that the next pass goes to CorrectBufError; with 'G' still in
        // place, and pos not moved, this branch would be taken for ever.
        p[0] = '~';
        r.lFraming = 0;
        continue;
      }
      sink.pfnMedia(sink.pvCtx, p, run);
      pos += run;
      r.bTsSeen = 1;
      r.lFraming = 0;
    } else if (RM_StartsWithNoCase(View(p, n), kReplyHead) ||
               RM_StartsWithNoCase(View(p, n), kAnnounceHead)) {
      size_t len = RtspMessageLength(View(p, n));
      if (len == 0) {
        r.lFraming = 1;
        break;
      }
      sink.pfnMessage(sink.pvCtx, reinterpret_cast<const char*>(p), len);
      pos += len;
      r.lFraming = 0;
    } else {
      pos += CorrectBufError(r, p, n, ulSession);
      r.lFraming = 0;
    }
  }
  Compact(r, pos);
}

// Reached when the element at the front has not completed within RM_RECV_CUT_LEN bytes, for
// instance an RTSP message announcing a very long body. Overwriting its first byte keeps the
// search from stopping at the same start, so it goes on to the next candidate. This repeats until
// the length is below the limit.
void RM_TrimFullRecvBuf(RM_RECV_S& r, uint32_t ulSession) {
  while (r.ulCurRcvLen >= RM_RECV_CUT_LEN) {
    r.pucBuf[0] = '~';
    RM_LOG(3, "Session[S%03d] Unkwon Pack Cause Buffer Full:CorrectBufError.", ulSession);
    Compact(r, CorrectBufError(r, r.pucBuf, r.ulCurRcvLen, ulSession));
    r.lFraming = 0;
  }
}

// One receive step: make room, read once, then cut up what is pending. The sink functions run
// inside this call. On RM_ERR_RECV the descriptor is still open, as nothing here closes it.
uint32_t RM_ProcessSocketBuf(RM_SESSION_S* pstSess, int fd, uint32_t ulGen) {
  RM_RECV_S& r = pstSess->stRecv;
  uint32_t session = pstSess->ulIndex;
  // Must come before recv: it leaves fewer than RM_RECV_CUT_LEN bytes, so a read of
  // RM_RECV_ONCE_LEN plus the closing zero needs no more than the sum of the two.
  RM_TrimFullRecvBuf(r, session);
  ssize_t got = recv(fd, r.pucBuf + r.ulCurRcvLen, RM_RECV_ONCE_LEN, 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    RM_LOG(5, "Socket Receive Failed: WSAEWOULDBLOCK");
    // No data for now is not an error; the pass goes on with what is already pending. A result of
    // 0 from recv itself means that the peer has closed, and goes to the branch below.
    got = 0;
  } else if (got <= 0) {
    RM_LOG(2, "Recv Failed, Close Socket, Error[%d], Socket[%d].", got == 0 ? 0 : errno, fd);
    RM_LOG(2, "Session[S%03d] RecvMsg Failed.", session);
    return RM_ERR_RECV;
  }
  r.ulCurRcvLen += size_t(got);
  r.pucBuf[r.ulCurRcvLen] = 0;
  RecvCtx ctx{pstSess, ulGen};
  RM_FRAME_SINK_S sink{&ctx, DeliverMedia, CountRtcp, QueueMessage};
  RM_CutRecvBuf(r, session, sink);
  return RM_OK;
}

uint32_t RM_ParseRTSPMsg(std::string_view text, RM_RTSP_MSG_INFO_S* pstMsg) {
  *pstMsg = RM_RTSP_MSG_INFO_S{};
  // Tells "no rank given" apart from a rank of 0.
  pstMsg->lStreamRank = -1;
  std::string_view head = RM_HeaderBlock(text);
  if (RM_StartsWithNoCase(text, kReplyHead)) return ParseReply(text, head, pstMsg);
  if (RM_StartsWithNoCase(text, kAnnounceHead)) return ParseAnnounce(text, head, pstMsg);
  RM_LOG(2, "Unknown Msg Info.");
  return RM_ERR_NOT_FOUND;
}

// Video is read first because it decides the audio's entry: 1 when the video filled entry 0,
// otherwise 0. Fields are only set, never reset, so the caller clears the structure beforehand.
void RM_ParseSdp(std::string_view body, RM_RTSP_MSG_INFO_S* pstMsg) {
  bool videoTaken = false;
  size_t video = FindLine(body, "m=video");
  if (video != std::string_view::npos)
    ReadVideo(Section(body, video), body.substr(video), pstMsg, videoTaken);
  size_t audio = FindLine(body, "m=audio");
  if (audio != std::string_view::npos) {
    size_t ctrlEnd = ReadAudio(body, audio, pstMsg, videoTaken ? 1 : 0);
    // The back channel is the next audio section after the first one's control line. If that line
    // was missing or unusable, no back channel is looked for.
    size_t back = ctrlEnd == std::string_view::npos ? ctrlEnd : FindLine(body, "m=audio", ctrlEnd);
    if (back != std::string_view::npos) ReadBackChannel(body, back, pstMsg);
  }
  if (body.find("a=scramble") != std::string_view::npos) pstMsg->bScramble = 1;
}

int32_t RM_VideoPayloadToType(std::string_view name) {
  // Only the first four characters count, so a longer name such as "H264-SVC" is also H264, and a
  // shorter one matches nothing.
  std::string_view four = name.substr(0, 4);
  if (RM_EqualNoCase(four, "H264")) return RM_PAYLOAD_H264;
  if (RM_EqualNoCase(four, "H265")) return RM_PAYLOAD_H265;
  if (RM_EqualNoCase(four, "JPEG")) return RM_PAYLOAD_JPEG;
  // The name is a view into the message with no zero at its end, so its length is passed along.
  RM_LOG(4, "Unknown Video PayloadType[%.*s].", int(name.size()), name.data());
  return RM_PAYLOAD_UNKNOWN;
}

int32_t RM_AudioPayloadToType(uint32_t ulPayload, std::string_view name) {
  // The listed numbers decide before the name does: 104 is AAC whatever the name says. The name
  // matters only for others, so 97 with "mpeg4-generic" is AAC, while 97 with an empty name is
  // unknown.
  switch (ulPayload) {
    case 0:
    case 127:
      return RM_PAYLOAD_G711U;
    case 8:
    case 126:
      return RM_PAYLOAD_G711A;
    case 104:
    case 120:
      return RM_PAYLOAD_AAC;
    case 121:
      return RM_PAYLOAD_RECORDER_AUDIO;
    default:
      break;
  }
  if (RM_StartsWithNoCase(name, "MPEG4-GENERIC") || RM_StartsWithNoCase(name, "AAC-hbr"))
    return RM_PAYLOAD_AAC;
  RM_LOG(4, "Unknown Audio PayloadType[%u].", ulPayload);
  return RM_PAYLOAD_UNKNOWN;
}
