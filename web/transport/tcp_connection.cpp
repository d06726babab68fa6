// tcp_connection.cpp: the buffered writer and reader of one connection.
//
// Writing copies a piece into the send buffer in chunks of at most the
// buffer's size, flushing first when a chunk does not fit behind what is
// held. Flushing sends until the buffer is empty; a send answering less than
// 0 ends it with that result, one answering 0 with -1. Reading takes held
// bytes first and receives more, up to the buffer size, when it needs them;
// bodies larger than the buffer are received straight into their block.
#include "tcp_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

static ssize_t plainSend(int socket, const void* bytes, size_t length) {
  return ::send(socket, bytes, length, MSG_NOSIGNAL);
}

static ssize_t plainReceive(int socket, void* bytes, size_t length) { return ::recv(socket, bytes, length, 0); }

static WebTcpSendFunction sendFunction = plainSend;
static WebTcpReceiveFunction receiveFunction = plainReceive;

extern "C" void webtcpSetIoFunctions(WebTcpSendFunction send, WebTcpReceiveFunction receive) {
  sendFunction = send ? send : plainSend;
  receiveFunction = receive ? receive : plainReceive;
}

TcpConnection* connectionCreate(KovWsiTransaction* trans, int* socketHolder, size_t receiveSize, size_t sendSize) {
  if (receiveSize == 0) receiveSize = 4096;
  if (sendSize == 0) sendSize = 4096;
  auto* c = static_cast<TcpConnection*>(transportMalloc(trans, sizeof(TcpConnection)));
  if (!c) return nullptr;
  memset(c, 0, sizeof *c);
  c->receiveBuffer = static_cast<unsigned char*>(transportMalloc(trans, receiveSize));
  c->sendBuffer = static_cast<unsigned char*>(transportMalloc(trans, sendSize));
  if (!c->receiveBuffer || !c->sendBuffer) {
    transportFree(trans, c->receiveBuffer);
    transportFree(trans, c->sendBuffer);
    transportFree(trans, c);
    return nullptr;
  }
  c->socketHolder = socketHolder;
  c->receiveSize = receiveSize;
  c->sendSize = sendSize;
  c->receive = receiveFunction;
  c->send = sendFunction;
  return c;
}

void connectionFree(KovWsiTransaction* trans, TcpConnection* c) {
  if (!c) return;
  transportFree(trans, c->receiveBuffer);
  transportFree(trans, c->sendBuffer);
  transportFree(trans, c->socketHolder);
  transportFree(trans, c);
}

int connectionFlush(TcpConnection* c) {
  while (c->sendHeld > 0) {
    ssize_t sent = c->send(*c->socketHolder, c->sendBuffer, c->sendHeld);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) {
      c->lastError = errno;
      return int(sent);
    }
    if (sent == 0) {
      c->lastError = 0;
      return -1;
    }
    size_t moved = size_t(sent);
    if (moved > c->sendHeld) moved = c->sendHeld;
    memmove(c->sendBuffer, c->sendBuffer + moved, c->sendHeld - moved);
    c->sendHeld -= moved;
  }
  return 0;
}

int connectionWrite(TcpConnection* c, const void* bytes, size_t length) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    size_t chunk = length < c->sendSize ? length : c->sendSize;
    if (chunk > c->sendSize - c->sendHeld) {
      int rc = connectionFlush(c);
      if (rc != 0) return rc;
    }
    memcpy(c->sendBuffer + c->sendHeld, p, chunk);
    c->sendHeld += chunk;
    p += chunk;
    length -= chunk;
  }
  return 0;
}

static ssize_t receiveOnce(TcpConnection* c, void* into, size_t length) {
  for (;;) {
    errno = 0;  // a close reports errno 0, not a stale number
    ssize_t got = c->receive(*c->socketHolder, into, length);
    if (got < 0 && errno == EINTR) continue;
    c->lastError = got < 0 ? errno : 0;
    return got;
  }
}

int connectionRead(TcpConnection* c, void* bytes, size_t length) {
  auto* p = static_cast<unsigned char*>(bytes);
  while (length > 0) {
    size_t held = c->receiveHeld - c->receiveStart;
    if (held > 0) {
      size_t take = held < length ? held : length;
      memcpy(p, c->receiveBuffer + c->receiveStart, take);
      c->receiveStart += take;
      p += take;
      length -= take;
      continue;
    }
    c->receiveStart = c->receiveHeld = 0;
    if (length >= c->receiveSize) {
      ssize_t got = receiveOnce(c, p, length);
      if (got <= 0) return int(got);
      p += got;
      length -= size_t(got);
    } else {
      ssize_t got = receiveOnce(c, c->receiveBuffer, c->receiveSize);
      if (got <= 0) return int(got);
      c->receiveHeld = size_t(got);
    }
  }
  return 1;
}
