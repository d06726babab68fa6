// The server's socket layer over BSD sockets, on the shared socket core.
// Whole-buffer transfers pass at most 30720 bytes to each socket call;
// sends use MSG_NOSIGNAL so that no server process dies of SIGPIPE.
#include "vault/lusocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vault/sockcore.h"

namespace vault {

int socketInitialize() { return 0; }

int socketSocket() { return sock::openStream(); }

int socketBind(int socket, uint16_t port, uint32_t address) { return sock::bindInet(socket, port, address); }

int socketListen(int socket, int backlog) { return sock::listenOn(socket, backlog); }
int socketAccept(int socket) { return sock::acceptOn(socket); }

int socketNoDelay(int socket) { return sock::setNoDelay(socket); }
int socketReuse(int socket) { return sock::setReuse(socket); }
int socketKeepAlive(int socket) { return sock::setKeepAlive(socket); }
int socketLinger(int socket) { return sock::setLingerOff(socket); }
int socketSetBufferSize(int socket, int size) { return sock::setBufferSize(socket, size); }
int socketToggleBlocking(int socket, int nonBlocking) { return sock::toggleBlocking(socket, nonBlocking); }
int socketCork(int socket, int flag) { return sock::setCork(socket, flag); }

// Sends: a piece accepted with 0 bytes is offered again; a failure is -errno.
// Receives: a failure is -1.
static constexpr sock::TransferRule kServerSend{kSocketPiece, false, true};
static constexpr sock::TransferRule kServerRecv{kSocketPiece, false, false};

int32_t socketSendBuffer(int socket, const uint8_t* buffer, uint32_t length) {
  return sock::sendWhole(socket, buffer, length, kServerSend);
}

int32_t socketRecvBuffer(int socket, uint8_t* buffer, uint32_t length) {
  return sock::recvWhole(socket, buffer, length, kServerRecv);
}

int32_t socketRecvSome(int socket, uint8_t* buffer, uint32_t length) {
  return sock::recvSome(socket, buffer, length, kServerRecv);
}

int socketPeek(int socket) { return sock::peek(socket); }
int socketClose(int socket) { return sock::closeSocket(socket); }
int socketShutdown(int socket) { return sock::shutdownBoth(socket); }
int socketGetPeer(int socket, uint8_t address[16]) { return sock::getPeer(socket, address); }

void socketInetToAscii(uint32_t networkAddress, char text[20]) {
  memset(text, 0, 20);
  in_addr a;
  a.s_addr = networkAddress;
  inet_ntop(AF_INET, &a, text, 20);
}

uint32_t socketHtoNL(uint32_t v) { return htonl(v); }
uint32_t socketNtoHL(uint32_t v) { return ntohl(v); }
uint16_t socketHtoNS(uint16_t v) { return htons(v); }
uint16_t socketNtoHS(uint16_t v) { return ntohs(v); }
int SocketErrorNumber() { return errno; }

int socketLocalPort(int socket) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

}  // namespace vault
