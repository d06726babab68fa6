// tcp_connection.h: one request's connection: the socket and its buffered
// writer and reader. Small pieces (4-byte fields, names, values) are gathered
// in the send buffer and read out of the receive buffer, so that they do not
// each cost a system call.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "kovwsi.h"
#include "webtcp.h"

struct TcpConnection {
  int* socketHolder;  // the socket number, in a block of its own
  unsigned char* receiveBuffer;
  size_t receiveSize;
  size_t receiveHeld;
  size_t receiveStart;  // first unread byte of what is held
  WebTcpReceiveFunction receive;
  unsigned char* sendBuffer;
  size_t sendSize;
  size_t sendHeld;
  WebTcpSendFunction send;
  int lastError;  // errno of the last failing send or receive, 0 on a close
};

// A connection with buffers of these sizes (0 takes 4096), or null.
TcpConnection* connectionCreate(KovWsiTransaction* trans, int* socketHolder, size_t receiveSize, size_t sendSize);
// Releases the connection, its buffers and the socket holder; closes nothing.
void connectionFree(KovWsiTransaction* trans, TcpConnection* c);

// Buffered writing: 0, or the failing send's result (< 0), or -1 when a send
// moved no byte.
int connectionWrite(TcpConnection* c, const void* bytes, size_t length);
int connectionFlush(TcpConnection* c);

// Reads exactly length bytes: 1 when all came, 0 when the peer closed first,
// < 0 when a receive failed.
int connectionRead(TcpConnection* c, void* bytes, size_t length);

void* transportMalloc(KovWsiTransaction* trans, size_t size);
void transportFree(KovWsiTransaction* trans, void* block);
void transportDebug(KovWsiTransaction* trans, const char* text1, const char* text2);
