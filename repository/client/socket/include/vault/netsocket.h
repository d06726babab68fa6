// The client socket layers of the repository clients.
//
// vault::net is the client library's layer: every socket call moves at most
// 30720 bytes, connections get TCP_NODELAY, keep-alive and send and receive
// buffers that hold at least one whole request or reply (never less than
// the kernel gives by itself), and a failed transfer answers -1. vault::ctl
// is the administration tool's layer: up to 30 connect attempts, buffers of
// at least 12288 bytes, no piece limit, and failures answer the negated errno.
// Both send with MSG_NOSIGNAL. Multi-byte integers on the wire are
// big-endian; the byte-order routines convert.
#pragma once
#include <cstdint>

namespace vault::net {

constexpr uint32_t kPiece = 30720;
// The least buffer size a connection asks for: the largest request or reply
// record (12-byte header and 31744 bytes), so that each leaves in one go.
constexpr int kSocketBuffer = 12 + 31744;

int socketInitialize();
int socketSocket();
// Resolves host (dotted address, else the first address of name
// resolution) and connects. 0 or a negative value.
int socketConnect(int socket, const char* host, uint16_t port);
// A connected socket, 0 for a time-out (the caller may try again), -1 when
// no socket could be made, -3 when an option could not be set, or -errno.
int socketConnectToHost(const char* host, uint16_t port);
int32_t socketSendBuffer(int socket, const uint8_t* buffer, uint32_t length);
int32_t socketRecvBuffer(int socket, uint8_t* buffer, uint32_t length);
// One receive call of at most length bytes: what has arrived (waiting for
// the first byte), 0 when the peer closed, or -1.
int32_t socketRecvSome(int socket, uint8_t* buffer, uint32_t length);
int socketClose(int socket);
int socketKeepAlive(int socket);
int socketNoDelay(int socket);
// Raises the send and receive buffers to at least `size` bytes; a buffer
// that holds that much already is left to the kernel's own sizing.
int socketSetBufferSize(int socket, int size);
int socketToggleBlocking(int socket, int nonBlocking);
uint32_t socketAsciiToInet(const char* text);  // network order; all ones when it does not parse

int socketBind(int socket, uint16_t port);
int socketListen(int socket, int backlog);
int socketAccept(int socket);
int socketShutdown(int socket);
int socketPeek(int socket);
int socketPeekIntoBuffer(int socket, uint8_t* buffer, uint32_t length);
int socketLinger(int socket);
int socketReuse(int socket);
int socketGetPeer(int socket, uint8_t address[16]);
int socketGetHostByAddr(uint32_t networkAddress, char* buffer, uint32_t size);
void socketInetToAscii(uint32_t hostOrderAddress, char* text, uint32_t size);

uint32_t socketHtoNL(uint32_t v);
uint32_t socketNtoHL(uint32_t v);
uint16_t socketHtoNS(uint16_t v);
uint16_t socketNtoHS(uint16_t v);

}  // namespace vault::net

namespace vault::ctl {

// A connected socket, -1 when no socket could be made, -2 when every
// attempt failed, -4 for a host that cannot be resolved.
int connectToHost(const char* host, uint16_t port);
// Whole buffer, no piece limit; bytes moved, or the negated errno.
int32_t sendAll(int socket, const uint8_t* buffer, uint32_t length);
int32_t recvAll(int socket, uint8_t* buffer, uint32_t length);
int closeSocket(int socket);
int socketErrorNumber();

}  // namespace vault::ctl
