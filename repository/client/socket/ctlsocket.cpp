// The administration tool's socket layer (see netsocket.h): a connect that
// tries up to 30 times while the connect times out, and whole-buffer
// transfers without a piece limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "vault/netsocket.h"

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

int32_t sendAll(int socket, const uint8_t* buffer, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = send(socket, buffer + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    done += uint32_t(n);  // a send that takes nothing is repeated
  }
  return int32_t(done);
}

int32_t recvAll(int socket, uint8_t* buffer, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = recv(socket, buffer + done, length - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int closeSocket(int socket) { return close(socket) == 0 ? 0 : -1; }
int socketErrorNumber() { return errno; }

}  // namespace vault::ctl
