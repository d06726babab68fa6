// The socket core shared by the server's and the clients' socket layers:
// whole-buffer transfer loops and the socket option setters over BSD
// sockets. The layers differ only in the transfer rules they pass in.
#pragma once

#include <cstdint>

namespace vault::sock {

// How a whole-buffer transfer behaves where the layers differ.
struct TransferRule {
  uint32_t piece;       // most bytes handed to one socket call; 0 = no limit
  bool stopOnZeroSend;  // a send that takes nothing ends the transfer (else it is offered again)
  bool failWithErrno;   // a failed call returns -errno (else -1)
};

// Sends all of buffer, retrying on EINTR: bytes sent, or the rule's failure value.
int32_t sendWhole(int socket, const uint8_t* buffer, uint32_t length, const TransferRule& rule);
// Receives up to length bytes, stopping early at end of stream, retrying on
// EINTR: bytes received, or the rule's failure value.
int32_t recvWhole(int socket, uint8_t* buffer, uint32_t length, const TransferRule& rule);
// One receive of at most length bytes, retrying on EINTR: whatever has
// arrived (at least one byte; it waits for the first), 0 at end of stream,
// or the rule's failure value.
int32_t recvSome(int socket, uint8_t* buffer, uint32_t length, const TransferRule& rule);

// A receive-ahead buffer: one receive call of whatever has arrived fills
// it, and the parts of a message are then taken from it in order; bytes past
// the current message wait here for the next.
struct ReceiveAhead {
  static constexpr uint32_t kSize = 1024;
  uint32_t start = 0, end = 0;  // the unread bytes are bytes[start, end)
  uint8_t bytes[kSize];
  // Copies up to `length` unread bytes to `to`: the count copied.
  uint32_t take(uint8_t* to, uint32_t length);
  void filled(uint32_t n) { start = 0, end = n; }
  void clear() { start = end = 0; }
};

// Option setters and queries: 0 on success, -1 on failure unless noted.
int setIntOption(int socket, int level, int option, int value);
int setNoDelay(int socket);
int setReuse(int socket);
int setKeepAlive(int socket);
int setLingerOff(int socket);
// Both send and receive buffers hold at least `size` bytes afterwards; a
// buffer that already does is left to the kernel (see sockcore.cpp).
int setBufferSize(int socket, int size);
int toggleBlocking(int socket, int nonBlocking);
// TCP_CORK on (1) or off (0): while on, the kernel sends only full segments;
// turning it off sends what is held at once.
int setCork(int socket, int on);
// 1 when data waits or the peer is quiet, 0 when the peer has closed, -1 on error.
int peek(int socket);
// The peer as 16 bytes: family (host order), port and address (network order).
int getPeer(int socket, uint8_t address[16]);

// Binds to port on address (both in host order).
int bindInet(int socket, uint16_t port, uint32_t address);
int openStream();  // a close-on-exec TCP socket, or -1
int listenOn(int socket, int backlog);
int acceptOn(int socket);  // the accepted close-on-exec socket, or -1
int closeSocket(int socket);
int shutdownBoth(int socket);

}  // namespace vault::sock
