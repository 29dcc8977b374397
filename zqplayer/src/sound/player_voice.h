// Voice talk and broadcast: a port turned into a voice service that encodes PCM (the caller's
// or the microphone's), packs it into RTP and sends it to a device, over TCP in the '$'
// interleaved framing on channel 4 (or WebSocket binary frames), or over UDP one datagram per
// RTP packet. Broadcast encodes one microphone once for up to 128 member ports, each of which
// sends its copies from a thread of its own.
#pragma once
#include <cstdint>

#include "core/player_port.h"

enum VOICE_SVC_MODE_E : uint32_t {
  VOICE_SVC_GROUP_PCM = 0,      // caller PCM, counted in the broadcast group's size
  VOICE_SVC_BROADCAST_MIC = 1,  // the shared microphone, broadcast
  VOICE_SVC_CALLER_PCM = 2,
  VOICE_SVC_TALK_MIC = 3,       // the port's own microphone
};

constexpr uint32_t VOICE_BROADCAST_MAX = 128;
constexpr uint32_t VOICE_BROADCAST_FREE = 0xFFFF;
constexpr uint32_t VOICE_PACKET_BUF = 1500;    // 4 framing bytes, then the RTP packet
constexpr uint32_t VOICE_INPUT_MAX = 65536;    // caller PCM in one call
constexpr uint32_t VOICE_RTP_TS_STEP = 640;    // per block, whatever the encoding
constexpr uint32_t VOICE_BROADCAST_SLOT = 2048;

// Clears the broadcast group (library start).
void Player_InitBroadcast();
// Members of modes 0 and 1 now open.
int32_t Player_GetBroadcastNum();

// 0; 259; 7 for a type, rate class or channel count outside the talk table.
uint32_t Player_SetVoiceEncodeType(uint32_t port, uint32_t encodeType, uint32_t rateClass, uint32_t channels);
// A caller socket of 0 or below means none. 0; 259; 22 with a stream open; 0xF000000D; 16 past
// 128 group members; 7 for an unknown transport; 266 without a microphone; the socket's or the
// stream's error; 3; 8. A failure undoes what the open made.
uint32_t Player_OpenVoiceSvc(uint32_t port, uint32_t mode, int32_t callerSocket, const char* localIP,
                             uint16_t localPort, const char* remoteIP, uint16_t remotePort, uint32_t transport);
// Closes what the service opened; 0 also for a port without one.
uint32_t Player_CloseVoiceSvc(uint32_t port);
// One block of caller PCM (modes 0 and 2): 0; 259; 22 for no data or more than 64 KiB; 26
// without such a service; the encoder's or packer's error.
uint32_t Player_VoiceInputData(uint32_t port, const uint8_t* data, uint32_t len);
// As above; framing other than 0 wraps each RTP packet in a WebSocket binary frame.
uint32_t Player_VoiceInputDataEx(uint32_t port, const uint8_t* data, uint32_t len, uint32_t framing);
// The capture callbacks of modes 3 (user: the port record) and 1 (user: the broadcast context).
void Player_SendVoice(uint8_t* data, uint32_t len, uintptr_t user);
void Player_SendBroacdcast(uint8_t* data, uint32_t len, uintptr_t user);
void* __BroadcastThreadEntry(void* arg);

// The port's microphone volume (kept for unmuting) and quiet status; they act on the port's
// talk capture or, for a broadcast member, the shared one, and on the system's volume.
uint32_t Player_SetMicVolume(uint32_t port, uint32_t volume);
uint32_t Player_SetMicQuietStatus(uint32_t port, uint32_t quiet);
uint32_t Player_GetMicQuietStatus(uint32_t port, uint32_t* quiet);
