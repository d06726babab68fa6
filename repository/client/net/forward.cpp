// vaultnet's forwarding requests (opcodes 100 to 104) for a server that
// forwards to another server, and the raw byte moves on such a connection.
// The repository server of this system refuses these opcodes by ending the
// connection, so against it each request answers -242 and leaves the
// handle dead.
//
// operationFileSend reads only the reply header: the reply's data stays in
// the connection for operationFileReceive, which the caller must use to
// take exactly that many bytes before the next request.
#include <cstring>

#include "exchange.h"
#include "netops.h"
#include "vault/netexports.h"

using namespace vault;
using namespace vault::netclient;

namespace {

enum ForwardOpcode : uint32_t {
  opForwardSend = 100,
  opForwardConnect = 101,
  opForwardOpen = 102,
  opForwardClose = 103,
  opForwardDisconnect = 104,
};

}  // namespace

int32_t operationConnectToServer(int32_t h, const char* host, uint32_t port) {
  if (textTooLong(host)) return kClientBadArgument;
  uint32_t w[1] = {port & 0xFFFF};
  ReplyHeader reply;
  uint32_t word = 0;
  int32_t rc;
  if ((rc = sendTextRequest(h, opForwardConnect, w, 1, host)) != 0 || (rc = receiveHeader(h, &reply)) != 0 ||
      (rc = wordReply(h, reply, &word)) != 0)
    return rc;
  return int32_t(word);
}

int32_t vault::netclient::managerConnectToServer(uint32_t h, const char* host, uint32_t port) {
  return operationConnectToServer(int32_t(h & 0xFFFF), host, port);
}

int32_t operationFileOpenOnServer(const char* path, uint32_t mode, int32_t h, uint32_t word) {
  if (textTooLong(path)) return kClientBadArgument;
  uint32_t w[2] = {mode & 0xFFFF, word};
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendTextRequest(h, opForwardOpen, w, 2, path)) != 0 || (rc = receiveHeader(h, &reply)) != 0) return rc;
  return statusReply(h, reply, h);
}

int32_t operationFileCloseOnServer(int32_t h, uint32_t word) { return statusExchange(h, opForwardClose, &word, 1, 0); }

// Answers 0 whatever the server's result; a transfer failure is answered.
int32_t operationDisconnectFromServer(uint32_t, int32_t h, uint32_t word) {
  int32_t rc = statusExchange(h, opForwardDisconnect, &word, 1, 0);
  return endedConnection(rc) ? rc : 0;
}

// The header's flag byte is the caller's; the reply's flag byte goes back
// through the same pointer, and the answer is the reply's data length.
int32_t operationFileSend(int32_t h, const uint8_t* buffer, uint32_t count, uint32_t bufferOffset, uint8_t* flag) {
  if (!buffer || !flag) return kClientBadArgument;
  int32_t maxData = maxDataFor(h);
  if (endedConnection(maxData)) return maxData;
  if (maxData <= 0) return kClientNoMaxData;
  uint8_t header[kHeaderSize];
  int32_t rc;
  if ((rc = sendRequest(h, opForwardSend, nullptr, 0, count, *flag)) != 0 ||
      (rc = sendPart(h, buffer + bufferOffset, count)) != 0 || (rc = receivePart(h, header, kHeaderSize)) != 0)
    return rc;
  ReplyHeader reply = decodeReplyHeader(header);
  *flag = header[4];
  return mapResult(reply.result, int32_t(reply.datalen));
}

int32_t operationFileReceive(int32_t h, uint8_t* buffer, uint32_t count, uint32_t bufferOffset) {
  if (!buffer) return kClientBadArgument;
  int32_t rc = receivePart(h, buffer + bufferOffset, count);
  return rc != 0 ? rc : 0;
}

int32_t operationMessageForward(int32_t h, const uint8_t* buffer, uint32_t bufferOffset, uint32_t count) {
  if (!buffer) return kClientBadArgument;
  int32_t rc = sendPart(h, buffer + bufferOffset, count);
  return rc != 0 ? rc : int32_t(count);
}
