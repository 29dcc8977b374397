// Stream opening and the network receive thread. A network stream owns a receive socket and
// a thread that puts the RTP packets it reads (over TCP in the '$' interleaved framing) into
// the port's packet queue; an input stream is fed by the host. Callers hold the port's API
// lock.
#pragma once
#include <cstdint>

#include "core/player_port.h"
#include "interleaved.h"

constexpr uint32_t PLAYER_UDP_RECV_BUF = 10240;
constexpr uint32_t PLAYER_TCP_RECV_BUF = INTERLEAVED_FRAME_MAX;  // one whole frame of any length
constexpr uint32_t PLAYER_PACKET_SLOTS_MIN = 1000;
constexpr uint32_t PLAYER_PACKET_SLOTS_MAX = 5000;

// 0; 259 unknown port; 22 when a stream is open already; the socket's error (28 or 4); 3;
// the queue's error; 8 when the receive thread cannot start. State becomes 2.
uint32_t Player_OpenNetStream(uint32_t port, const char* localIP, uint16_t localPort, const char* remoteIP,
                              uint16_t remotePort, uint32_t transport);
// 0, also for a port without a network stream.
uint32_t Player_CloseNetStream(uint32_t port);
// 0 or the result of feeding the first data; 259, 22, 3, the queue's error or 8. State 1.
uint32_t Player_OpenInputStream(uint32_t port, const uint8_t* data, uint32_t len);
// Copies one packet into the queue: 0; 259; 26 without an input stream; 260 when the queue
// stays full.
uint32_t Player_InputMediaData(uint32_t port, const uint8_t* data, uint32_t len);
uint32_t Player_CloseInputStream(uint32_t port);
// Closes whatever stream the port has open.
void Player_CloseStream(uint32_t port);

// Slot count for the next open (held to 1000..5000); the render delay has no effect.
uint32_t Player_SetPacketBuffer(uint32_t port, uint32_t slots, uint32_t renderDelayMs);
// 1 waits for room in a full queue, 0 drops: 0 or 31.
uint32_t Player_SetBufferCtrl(uint32_t port, uint32_t mode);
// Mode 1 sends the NAT packet with the first 16 characters of the session text once.
uint32_t Player_SetNatParam(uint32_t port, uint32_t mode, const char* session);

// The interleaved reader of the port's TCP stream: 0 with one whole '$' frame (header
// included) at the start of the current receive buffer, 529 when more bytes are needed, 22
// without buffers, or the TCP read's error. Frames of other channels are skipped by their
// length.
uint32_t Player_RecvPacketEx(PLAYER_PORT_S* rec);
