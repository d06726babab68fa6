// The server's socket layer: IPv4 stream sockets, the option setters, and
// whole-buffer send and receive in pieces of at most 30720 bytes. Every send
// uses MSG_NOSIGNAL. Failures answer negative values; the error number is
// read with SocketErrorNumber().
#pragma once
#include <cstdint>

namespace vault {

constexpr uint32_t kSocketPiece = 30720;

int socketInitialize();
int socketSocket();
int socketBind(int socket, uint16_t port, uint32_t address = 0);
int socketListen(int socket, int backlog);
int socketAccept(int socket);
int socketNoDelay(int socket);
int socketReuse(int socket);
int socketKeepAlive(int socket);
int socketLinger(int socket);
int socketSetBufferSize(int socket, int size);
int socketToggleBlocking(int socket, int nonBlocking);
// Holds partly filled segments back (flag 1) until the flag is cleared (0),
// which sends them at once: a stream of replies then leaves in full segments.
int socketCork(int socket, int flag);
int32_t socketSendBuffer(int socket, const uint8_t* buffer, uint32_t length);
int32_t socketRecvBuffer(int socket, uint8_t* buffer, uint32_t length);
// One receive call of at most length bytes: what has arrived (waiting for
// the first byte), 0 when the peer closed, or -1.
int32_t socketRecvSome(int socket, uint8_t* buffer, uint32_t length);
int socketPeek(int socket);
int socketClose(int socket);
int socketShutdown(int socket);
int socketGetPeer(int socket, uint8_t address[16]);
void socketInetToAscii(uint32_t networkAddress, char text[20]);
uint32_t socketHtoNL(uint32_t v);
uint32_t socketNtoHL(uint32_t v);
uint16_t socketHtoNS(uint16_t v);
uint16_t socketNtoHS(uint16_t v);
int SocketErrorNumber();
// The port a bound socket got (for port 0 binds in tests).
int socketLocalPort(int socket);

}  // namespace vault
