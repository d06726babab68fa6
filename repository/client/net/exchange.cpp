// One request/reply exchange of vaultnet (see exchange.h).
#include "exchange.h"

#include <sys/socket.h>

#include <cstring>

#include "vault/netsocket.h"

namespace vault::netclient {
namespace {

uint8_t scratch[kScratchSize];

}  // namespace

void markDead(int32_t handle) {
  if (handle >= 0) shutdown(handle, SHUT_RDWR);
}

void closeHandle(int32_t handle) {
  if (handle >= 0) net::socketClose(handle);
}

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
  if (net::socketRecvBuffer(handle, static_cast<uint8_t*>(data), length) != int32_t(length)) {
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
      (rest > 0 && net::socketRecvBuffer(handle, scratch, uint32_t(rest)) != int32_t(rest))) {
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
