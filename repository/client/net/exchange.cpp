// One request/reply exchange of vaultnet (see exchange.h).
//
// Receive-ahead: a small reply part (a header, a word, a small record) is
// taken with one receive of whatever has arrived, up to kAheadSize bytes,
// into the connection's own buffer, and later parts are served from there.
// A small reply thus costs one receive call instead of one per part. Bytes
// past the current reply belong to the next one (read requests are sent
// ahead) and wait in the buffer for it; a part of kAheadSize bytes or more
// (bulk data) goes straight from the socket into the caller's buffer once
// the buffered bytes are used up, so no receive reads past it.
#include "exchange.h"

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <new>

#include "vault/netsocket.h"
#include "vault/sockcore.h"

namespace vault::netclient {
namespace {

uint8_t scratch[kScratchSize];

using Ahead = sock::ReceiveAhead;
constexpr uint32_t kAheadSize = Ahead::kSize;
// Sockets numbered from kAheadSockets on receive without the buffer.
constexpr int32_t kAheadSockets = 1024;

// One buffer per socket number, made on its first receive and freed when
// the socket is closed; connections are used from one thread at a time.
std::atomic<Ahead*> aheadOf[kAheadSockets];

Ahead* aheadFor(int32_t handle) {
  if (handle < 0 || handle >= kAheadSockets) return nullptr;
  Ahead* a = aheadOf[handle].load(std::memory_order_relaxed);
  if (!a) {
    a = new (std::nothrow) Ahead;
    aheadOf[handle].store(a, std::memory_order_relaxed);
  }
  return a;
}

void dropAhead(int32_t handle) {
  if (handle >= 0 && handle < kAheadSockets) delete aheadOf[handle].exchange(nullptr);
}

// Exactly `length` bytes into `to`: buffered bytes first, then the socket.
bool receiveAll(int32_t handle, uint8_t* to, uint32_t length) {
  Ahead* a = aheadFor(handle);
  uint32_t got = a ? a->take(to, length) : 0;
  while (got < length) {
    uint32_t rest = length - got;
    if (!a || rest >= kAheadSize) return net::socketRecvBuffer(handle, to + got, rest) == int32_t(rest);
    int32_t n = net::socketRecvSome(handle, a->bytes, kAheadSize);
    if (n <= 0) return false;
    a->filled(uint32_t(n));
    got += a->take(to + got, rest);
  }
  return true;
}

}  // namespace

uint32_t receivedAhead(int32_t handle) {
  if (handle < 0 || handle >= kAheadSockets) return 0;
  const Ahead* a = aheadOf[handle].load(std::memory_order_relaxed);
  return a ? a->end - a->start : 0;
}

void markDead(int32_t handle) {
  // What the buffer holds stays readable, as bytes queued in the socket do
  // after a shutdown.
  if (handle >= 0) shutdown(handle, SHUT_RDWR);
}

void closeHandle(int32_t handle) {
  dropAhead(handle);
  if (handle >= 0) net::socketClose(handle);
}

void startReceiving(int32_t handle) { dropAhead(handle); }

uint32_t buildRequest(uint8_t* out, uint32_t opcode, const uint32_t* words, unsigned count, uint32_t paramlen,
                      uint8_t flag) {
  if (count > 8) return 0;
  putWireWord(out, opcode);
  out[4] = flag;
  out[5] = out[6] = out[7] = 0;
  putWireWord(out + 8, paramlen);
  for (unsigned i = 0; i < count; ++i) putWireWord(out + kHeaderSize + 4 * i, words[i]);
  return kHeaderSize + 4 * count;
}

int32_t sendRequest(int32_t handle, uint32_t opcode, const uint32_t* words, unsigned count, uint32_t paramlen,
                    uint8_t flag) {
  uint8_t buffer[kRequestRoom];
  uint32_t n = buildRequest(buffer, opcode, words, count, paramlen, flag);
  if (n == 0) return kClientBadArgument;
  if (net::socketSendBuffer(handle, buffer, n) != int32_t(n)) {
    markDead(handle);
    return kClientSendFailed;
  }
  return 0;
}

int32_t sendPart(int32_t handle, const void* data, uint32_t length) {
  if (length == 0) return 0;
  if (net::socketSendBuffer(handle, static_cast<const uint8_t*>(data), length) != int32_t(length)) {
    markDead(handle);
    return kClientSendFailed;
  }
  return 0;
}

int32_t receivePart(int32_t handle, void* data, uint32_t length) {
  if (length == 0) return 0;
  if (!receiveAll(handle, static_cast<uint8_t*>(data), length)) {
    markDead(handle);
    return kClientReceiveFailed;
  }
  return 0;
}

int32_t receiveHeader(int32_t handle, ReplyHeader* reply) {
  uint8_t h[kHeaderSize];
  int32_t rc = receivePart(handle, h, kHeaderSize);
  if (rc != 0) return rc;
  *reply = decodeReplyHeader(h);
  return 0;
}

int32_t drain(int32_t handle, uint64_t length) {
  while (length > 0) {
    uint32_t piece = uint32_t(length < kScratchSize ? length : kScratchSize);
    int32_t rc = receivePart(handle, scratch, piece);
    if (rc != 0) return rc;
    length -= piece;
  }
  return 0;
}

int32_t statusReply(int32_t handle, const ReplyHeader& reply, int32_t success) {
  uint64_t rest = uint64_t(reply.datalen) + reply.pad;
  if (rest > kScratchSize ||
      (rest > 0 && !receiveAll(handle, scratch, uint32_t(rest)))) {
    markDead(handle);
    return kClientStatusTooLong;
  }
  return mapResult(reply.result, success);
}

int32_t wordReply(int32_t handle, const ReplyHeader& reply, uint32_t* word) {
  int32_t rc;
  if (reply.result == 0 && reply.datalen == 4) {
    uint8_t w[4];
    if ((rc = receivePart(handle, w, 4)) != 0 || (rc = drain(handle, reply.pad)) != 0) return rc;
    *word = wireWord(w);
    return 0;
  }
  if ((rc = drain(handle, uint64_t(reply.datalen) + reply.pad)) != 0) return rc;
  return reply.result != 0 ? mapResult(reply.result, 0) : kClientNoMaxData;
}

int32_t dataReply(int32_t handle, const ReplyHeader& reply, uint8_t* buffer, uint32_t room, int32_t success) {
  if (reply.datalen > room) {
    markDead(handle);
    return kClientReceiveFailed;
  }
  int32_t rc;
  if ((rc = receivePart(handle, buffer, reply.datalen)) != 0 || (rc = drain(handle, reply.pad)) != 0) return rc;
  return mapResult(reply.result, success);
}

int32_t statusExchange(int32_t handle, uint32_t opcode, const uint32_t* words, unsigned count, int32_t success) {
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendRequest(handle, opcode, words, count, 4 * count)) != 0) return rc;
  if ((rc = receiveHeader(handle, &reply)) != 0) return rc;
  return statusReply(handle, reply, success);
}

int32_t wordExchange(int32_t handle, uint32_t opcode, uint32_t* word) {
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendRequest(handle, opcode, nullptr, 0, 0)) != 0) return rc;
  if ((rc = receiveHeader(handle, &reply)) != 0) return rc;
  return wordReply(handle, reply, word);
}

}  // namespace vault::netclient
