// The fixed exchanges of vaultnet that open a session's work: password
// verification, creating, opening and closing the connection's repository
// file, and its end of data. Texts go out with their NUL; a path of 1024
// characters or more, or a user name or password above 50, is refused
// before anything is sent.
#include <cstring>

#include "exchange.h"
#include "netops.h"

using namespace vault;
using namespace vault::netclient;

namespace {

constexpr size_t kMaxPath = 1024;
constexpr uint32_t kMaxCredential = 50;

// One request: words, then one or two texts with their NULs; status reply.
int32_t textExchange(int32_t h, uint32_t opcode, const uint32_t* words, unsigned count, const char* text,
                     uint32_t textLength, const char* second, uint32_t secondLength, int32_t success) {
  uint32_t paramlen = 4 * count + ((textLength + 1) & 0xFFFF);
  if (second) paramlen += (secondLength + 1) & 0xFFFF;
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendRequest(h, opcode, words, count, paramlen)) != 0 || (rc = sendPart(h, text, textLength + 1)) != 0)
    return rc;
  if (second && (rc = sendPart(h, second, secondLength + 1)) != 0) return rc;
  if ((rc = receiveHeader(h, &reply)) != 0) return rc;
  return statusReply(h, reply, success);
}

}  // namespace

int32_t operationVerifyPassword(int32_t h, const char* user, uint32_t userLength, const char* password,
                                uint32_t passwordLength) {
  if (!user || !password || userLength > kMaxCredential || passwordLength > kMaxCredential) return kClientBadArgument;
  if (strnlen(user, userLength) != userLength || strnlen(password, passwordLength) != passwordLength)
    return kClientBadArgument;  // the lengths must be those of the texts, whose NULs are sent
  return textExchange(h, opVerifyUser, nullptr, 0, user, userLength, password, passwordLength, 0);
}

int32_t operationFileCreate(const char* path, int32_t h) {
  if (!path || strnlen(path, kMaxPath) >= kMaxPath) return kClientBadArgument;
  uint32_t zero = 0;
  return textExchange(h, opCreate, &zero, 1, path, uint32_t(strlen(path)), nullptr, 0, 0);
}

int32_t operationFileOpen(const char* path, uint32_t mode, int32_t h) {
  if (!path || strnlen(path, kMaxPath) >= kMaxPath) return kClientBadArgument;
  uint32_t m = mode & 0xFFFF;
  return textExchange(h, opOpen, &m, 1, path, uint32_t(strlen(path)), nullptr, 0, h);
}

int32_t operationFileClose(int32_t h) { return statusExchange(h, opClose, nullptr, 0, 0); }

// End-of-data reply: exactly 4 bytes of data, else -249. The data of such a
// reply is dropped so that the connection stays usable for the next request.
int32_t vault::netclient::endOfDataExchange(int32_t h, uint32_t opcode, uint32_t* endOfData) {
  if (!endOfData) return kClientBadArgument;
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendRequest(h, opcode, nullptr, 0, 0)) != 0 || (rc = receiveHeader(h, &reply)) != 0) return rc;
  if (reply.datalen != 4) {
    if ((rc = drain(h, uint64_t(reply.datalen) + reply.pad)) != 0) return rc;
    return reply.result != 0 ? mapResult(reply.result, 0) : kClientBadEodReply;
  }
  uint8_t w[4];
  if ((rc = receivePart(h, w, 4)) != 0 || (rc = drain(h, reply.pad)) != 0) return rc;
  if (reply.result != 0) return mapResult(reply.result, 0);
  *endOfData = wireWord(w);
  return 0;
}

int32_t operationFileGetEOF(int32_t h, uint32_t* endOfData) { return endOfDataExchange(h, opGetEOF, endOfData); }
