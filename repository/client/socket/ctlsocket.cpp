// The administration tool's socket layer (see netsocket.h): a connect that
// tries up to 30 times while the connect times out, and whole-buffer
// transfers without a piece limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "vault/netsocket.h"
#include "vault/sockcore.h"

namespace vault::net {
int resolveHost(const char* host, uint32_t* address);
}

namespace vault::ctl {

int connectToHost(const char* host, uint16_t port) {
  uint32_t address;
  if (net::resolveHost(host, &address) != 0) return -4;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  for (int attempt = 1; attempt <= 30; ++attempt) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int rc;
    do rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      net::socketKeepAlive(s);
      net::socketSetBufferSize(s, 12288);
      net::socketToggleBlocking(s, 0);
      return s;
    }
    int e = errno;
    close(s);
    if (e != ETIMEDOUT) return -2;
  }
  return -2;
}

// No piece limit; a send that takes nothing is repeated; a failure is -errno.
static constexpr sock::TransferRule kToolTransfer{0, false, true};

int32_t sendAll(int socket, const uint8_t* buffer, uint32_t length) {
  return sock::sendWhole(socket, buffer, length, kToolTransfer);
}

int32_t recvAll(int socket, uint8_t* buffer, uint32_t length) {
  return sock::recvWhole(socket, buffer, length, kToolTransfer);
}

int closeSocket(int socket) { return sock::closeSocket(socket); }
int socketErrorNumber() { return errno; }

}  // namespace vault::ctl
