// The client library's socket layer (see netsocket.h), on the shared
// socket core.
#include "vault/netsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vault/sockcore.h"

namespace vault::net {

// Resolution shared with the administration tool's layer: 0 and the
// address in network order, or -1 for an unknown host.
int resolveHost(const char* host, uint32_t* address) {
  in_addr a;
  if (inet_pton(AF_INET, host, &a) == 1) {
    *address = a.s_addr;
    return 0;
  }
  // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid; the address is
  // copied out before the list that holds it is freed.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return -1;
  *address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return 0;
}

int socketInitialize() { return 0; }

int socketSocket() { return sock::openStream(); }

int socketConnect(int socket, const char* host, uint16_t port) {
  uint32_t address;
  if (resolveHost(host, &address) != 0) {
    // A failed name lookup need not set errno, yet socketConnectToHost builds its answer from it,
    // so an unknown host comes out there as -EHOSTUNREACH.
    errno = EHOSTUNREACH;
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  int rc;
  do rc = connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

int socketConnectToHost(const char* host, uint16_t port) {
  int s = socketSocket();
  if (s < 0) return -1;
  // The options go on before the connect because TCP settles its window scaling in the handshake,
  // from the receive buffer of that moment. The final 0 selects blocking mode.
  if (socketKeepAlive(s) != 0 || socketNoDelay(s) != 0 || socketSetBufferSize(s, kSocketBuffer) != 0 ||
      socketToggleBlocking(s, 0) != 0) {
    close(s);
    return -3;
  }
  if (socketConnect(s, host, port) == 0) return s;
  // Saved first, since close may overwrite errno and the result depends on it.
  int e = errno;
  close(s);
  if (e == ETIMEDOUT) return 0;
  return -e;
}

// Both directions pass at most kPiece bytes to each call; a send that takes
// nothing ends the transfer; a failure is -1.
static constexpr sock::TransferRule kClientTransfer{kPiece, true, false};

// With kPiece at 30720, a 100000-byte buffer takes at least four calls: three full pieces and 7840
// bytes.
int32_t socketSendBuffer(int socket, const uint8_t* buffer, uint32_t length) {
  return sock::sendWhole(socket, buffer, length, kClientTransfer);
}

int32_t socketRecvBuffer(int socket, uint8_t* buffer, uint32_t length) {
  return sock::recvWhole(socket, buffer, length, kClientTransfer);
}

int32_t socketRecvSome(int socket, uint8_t* buffer, uint32_t length) {
  return sock::recvSome(socket, buffer, length, kClientTransfer);
}

int socketClose(int socket) { return sock::closeSocket(socket); }
int socketKeepAlive(int socket) { return sock::setKeepAlive(socket); }
int socketNoDelay(int socket) { return sock::setNoDelay(socket); }
int socketSetBufferSize(int socket, int size) { return sock::setBufferSize(socket, size); }
int socketToggleBlocking(int socket, int nonBlocking) { return sock::toggleBlocking(socket, nonBlocking); }

uint32_t socketAsciiToInet(const char* text) {
  in_addr a;
  return inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0xFFFFFFFFu;
}

int socketBind(int socket, uint16_t port) { return sock::bindInet(socket, port, INADDR_ANY); }

int socketListen(int socket, int backlog) { return sock::listenOn(socket, backlog); }
int socketAccept(int socket) { return sock::acceptOn(socket); }
int socketShutdown(int socket) { return sock::shutdownBoth(socket); }
int socketPeek(int socket) { return sock::peek(socket); }

// Succeeds only once all length bytes can be seen together, and leaves them queued for a later
// receive. MSG_DONTWAIT keeps a blocking socket from waiting here, so the wait is the 30 pauses of
// about a millisecond.
int socketPeekIntoBuffer(int socket, uint8_t* buffer, uint32_t length) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    ssize_t n = recv(socket, buffer, length, MSG_PEEK | MSG_DONTWAIT);
    if (n == ssize_t(length)) return int(n);
    // A closed peer or a real error ends the wait at once. A partial count is tried again, and
    // each peek starts at the front of the queue, so it rewrites the buffer instead of appending.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
    usleep(1000);
  }
  return -1;
}

int socketLinger(int socket) { return sock::setLingerOff(socket); }
int socketReuse(int socket) { return sock::setReuse(socket); }
int socketGetPeer(int socket, uint8_t address[16]) { return sock::getPeer(socket, address); }

int socketGetHostByAddr(uint32_t networkAddress, char* buffer, uint32_t size) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = networkAddress;
  if (size) buffer[0] = 0;
  // NI_NAMEREQD makes an address without a name fail instead of coming back as digits; the buffer
  // then holds an empty string, if it has room for one.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, buffer, size, nullptr, 0, NI_NAMEREQD) != 0) {
    if (size) buffer[0] = 0;
    return -1;
  }
  return 0;
}

// Takes host order, unlike the network-order result of socketAsciiToInet: 0x0A010203 gives
// 10.1.2.3. The longest text needs 16 bytes with its terminator; a smaller buffer gets it cut
// short.
void socketInetToAscii(uint32_t v, char* text, uint32_t size) {
  snprintf(text, size, "%u.%u.%u.%u", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

uint32_t socketHtoNL(uint32_t v) { return htonl(v); }
uint32_t socketNtoHL(uint32_t v) { return ntohl(v); }
uint16_t socketHtoNS(uint16_t v) { return htons(v); }
uint16_t socketNtoHS(uint16_t v) { return ntohs(v); }

}  // namespace vault::net
