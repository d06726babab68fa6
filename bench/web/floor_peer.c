/* floor_peer.c: the transport floor of web_bench in plain C, with no project
   code: a server that accepts a connection, reads a request of known length,
   answers with fixed bytes and closes, and a client that connects, sends the
   request, reads until the server closes and closes. That is the transport's
   own pattern (one connection per exchange, TCP_NODELAY on both ends), so
   what the floor leaves out is only the work of the code under test and of
   its test peer. */
#include "floor_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

static void no_delay(int s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

static int send_all(int s, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(s, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return -1;
    p += k;
    n -= (size_t)k;
  }
  return 0;
}

int floor_listen(unsigned short* port) {
  struct sockaddr_in a = {0};
  socklen_t len = sizeof a;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, 64) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  getsockname(s, (struct sockaddr*)&a, &len);
  *port = ntohs(a.sin_port);
  return s;
}

void floor_serve(int listener, size_t request_length, const char* reply, size_t reply_length) {
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    int c = accept(listener, 0, 0);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;
    }
    no_delay(c);
    while (got < request_length) {
      ssize_t k = recv(c, buffer, sizeof buffer, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      got += (size_t)k;
    }
    if (got >= request_length) send_all(c, reply, reply_length);
    close(c);
  }
}

long floor_exchange(unsigned short port, const char* request, size_t length) {
  char buffer[16384];
  long total = 0;
  ssize_t k;
  struct sockaddr_in a = {0};
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  no_delay(s);
  if (send_all(s, request, length) != 0) {
    close(s);
    return -1;
  }
  while ((k = recv(s, buffer, sizeof buffer, 0)) > 0) total += k;
  close(s);
  return total;
}
