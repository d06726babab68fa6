// The rest of vaultnet's operation family: the server queries, flush, the
// 16 GB end of data, locks, compare, the directory requests, the name
// lookup and the constant answers.
//
// Replies are always read whole, so the connection stays in step with the
// server whatever a reply carries: an error reply's data is dropped, a
// success without the word it must carry answers -250 with the connection
// left open, and text for a caller's buffer is bounded by kReplyTextRoom
// (a longer one can only come from a faulty server and ends the
// connection with -242).
#include <arpa/inet.h>
#include <netdb.h>

#include <cctype>
#include <cstring>

#include "exchange.h"
#include "netops.h"
#include "vault/netexports.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::netclient;

namespace vault::netclient {

bool textTooLong(const char* text) { return !text || strnlen(text, kMaxText) >= kMaxText; }

int32_t sendTextRequest(int32_t h, uint32_t opcode, const uint32_t* words, unsigned count, const char* text,
                        const char* second) {
  uint32_t first = uint32_t(strlen(text)) + 1;
  uint32_t other = second ? uint32_t(strlen(second)) + 1 : 0;
  uint32_t paramlen = 4 * count + (first & 0xFFFF) + (other & 0xFFFF);
  int32_t rc;
  if ((rc = sendRequest(h, opcode, words, count, paramlen)) != 0 || (rc = sendPart(h, text, first)) != 0) return rc;
  if (second && (rc = sendPart(h, second, other)) != 0) return rc;
  return 0;
}

int32_t listingReply(int32_t h, const ReplyHeader& reply, uint8_t* buffer) {
  int32_t rc;
  if (reply.result != 0 || reply.datalen < 4) {
    if ((rc = drain(h, uint64_t(reply.datalen) + reply.pad)) != 0) return rc;
    return reply.result != 0 ? mapResult(reply.result, 0) : kClientNoMaxData;
  }
  uint32_t text = reply.datalen - 4;
  if (text > kReplyTextRoom) {
    markDead(h);
    return kClientReceiveFailed;
  }
  uint8_t w[4];
  if ((rc = receivePart(h, w, 4)) != 0) return rc;
  rc = buffer ? receivePart(h, buffer, text) : drain(h, text);
  if (rc != 0 || (rc = drain(h, reply.pad)) != 0) return rc;
  return int32_t(wireWord(w));
}

}  // namespace vault::netclient

namespace {

// A request without data parts answered by a word reply; the word itself.
int32_t wordAnswer(int32_t h, uint32_t opcode) {
  uint32_t word = 0;
  int32_t rc = wordExchange(h, opcode, &word);
  return rc != 0 ? rc : int32_t(word);
}

// A request carrying one path answered by a word reply; the word itself.
int32_t pathWordAnswer(int32_t h, uint32_t opcode, const char* path) {
  if (textTooLong(path)) return kClientBadArgument;
  ReplyHeader reply;
  uint32_t word = 0;
  int32_t rc;
  if ((rc = sendTextRequest(h, opcode, nullptr, 0, path)) != 0 || (rc = receiveHeader(h, &reply)) != 0 ||
      (rc = wordReply(h, reply, &word)) != 0)
    return rc;
  return int32_t(word);
}

int32_t listingExchange(int32_t h, uint32_t opcode, const char* text, uint8_t* buffer) {
  ReplyHeader reply;
  int32_t rc = text ? sendTextRequest(h, opcode, nullptr, 0, text) : sendRequest(h, opcode, nullptr, 0, 0);
  if (rc != 0 || (rc = receiveHeader(h, &reply)) != 0) return rc;
  return listingReply(h, reply, buffer);
}

int32_t findExchange(int32_t h, uint32_t opcode, uint8_t* buffer) {
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendRequest(h, opcode, nullptr, 0, 0)) != 0 || (rc = receiveHeader(h, &reply)) != 0) return rc;
  return dataReply(h, reply, buffer, kReplyTextRoom, 0);
}

}  // namespace

// Server-type reply: the kind word, then a version text that is dropped.
int32_t operationQueryServerType(int32_t h) {
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendRequest(h, opQueryServerType, nullptr, 0, 0)) != 0 || (rc = receiveHeader(h, &reply)) != 0) return rc;
  if (reply.result != 0 || reply.datalen < 4) {
    if ((rc = drain(h, uint64_t(reply.datalen) + reply.pad)) != 0) return rc;
    return reply.result != 0 ? mapResult(reply.result, 0) : kClientNoMaxData;
  }
  uint8_t w[4];
  if ((rc = receivePart(h, w, 4)) != 0 || (rc = drain(h, uint64_t(reply.datalen - 4) + reply.pad)) != 0) return rc;
  return int32_t(wireWord(w));
}

int32_t operationQueryPasswordChecking(int32_t h) { return wordAnswer(h, opQueryPasswdChecking); }
int32_t operationQueryMaxLibrarySize(int32_t h) { return wordAnswer(h, opQueryMaxLibrarySize); }
int32_t operationGetMaxLibrarySize(int32_t h, const char* path) {
  return pathWordAnswer(h, opGetMaxLibrarySize, path);
}

// The server answers free allocation units and bytes per unit (8 bytes);
// the export answers one word, the free units, which is what callers
// compare with a repository's size in units. A 4-byte answer is taken as
// that word. Units beyond 2^31 - 1 are answered as 2^31 - 1 so that a large
// disk never reads as an error code.
int32_t operationFileGetVolSpace(int32_t h, const char* path) {
  if (textTooLong(path)) return kClientBadArgument;
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendTextRequest(h, opGetVolumeSpace, nullptr, 0, path)) != 0 || (rc = receiveHeader(h, &reply)) != 0)
    return rc;
  if (reply.result != 0 || (reply.datalen != 4 && reply.datalen != 8)) {
    if ((rc = drain(h, uint64_t(reply.datalen) + reply.pad)) != 0) return rc;
    return reply.result != 0 ? mapResult(reply.result, 0) : kClientNoMaxData;
  }
  uint8_t w[4];
  if ((rc = receivePart(h, w, 4)) != 0 || (rc = drain(h, uint64_t(reply.datalen - 4) + reply.pad)) != 0) return rc;
  uint32_t units = wireWord(w);
  return units > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(units);
}

int32_t operationFileFlush(uint32_t, uint32_t, uint32_t, int32_t h) { return statusExchange(h, opFlush, nullptr, 0, 0); }

int32_t operation16GbFileGetEOF(int32_t h, uint32_t* endOfData) { return endOfDataExchange(h, op16GbGetEOF, endOfData); }

// The network library has no write-and-unlock exchange. Answering 0 would
// report a write that never happened, so the caller is told it is not
// supported (and can write and unlock with the separate calls); nothing is
// sent.
int32_t operationFileWriteNUnlock(int32_t, uint32_t, const uint8_t*, uint32_t, uint32_t) { return kNotSupported; }

int32_t operationFileLock(int32_t h, uint32_t offset, uint32_t length) {
  uint32_t w[2] = {offset, length & 0xFFFF};
  return statusExchange(h, opLock, w, 2, 0);
}
int32_t operationFileUnlock(int32_t h, uint32_t offset, uint32_t length) {
  uint32_t w[2] = {offset, length & 0xFFFF};
  return statusExchange(h, opUnlock, w, 2, 0);
}
int32_t operation16GbFileLock(int32_t h, uint32_t high, uint32_t low, uint32_t length) {
  uint32_t w[3] = {high, low, length};
  return statusExchange(h, op16GbLock, w, 3, 0);
}
int32_t operation16GbFileUnlock(int32_t h, uint32_t high, uint32_t low, uint32_t length) {
  uint32_t w[3] = {high, low, length};
  return statusExchange(h, op16GbUnlock, w, 3, 0);
}

// Two paths, each length word counting its NUL; the answer is the server's
// word (1 when both name one file). Paths are held to the same 1024 limit
// as every other path, so the length words always match what is sent.
int32_t operationFileCompare(int32_t h, const char* path1, const char* path2) {
  if (textTooLong(path1) || textTooLong(path2)) return kClientBadArgument;
  uint32_t w[2] = {uint32_t(strlen(path1)) + 1, uint32_t(strlen(path2)) + 1};
  ReplyHeader reply;
  uint32_t word = 0;
  int32_t rc;
  if ((rc = sendTextRequest(h, opFileCompare, w, 2, path1, path2)) != 0 || (rc = receiveHeader(h, &reply)) != 0 ||
      (rc = wordReply(h, reply, &word)) != 0)
    return rc;
  return int32_t(word);
}

int32_t operationGetDirList(int32_t h, const char* pattern, uint8_t* buffer) {
  if (textTooLong(pattern) || !buffer) return kClientBadArgument;
  return listingExchange(h, opGetDirList, pattern, buffer);
}
// The answer text goes to the buffer when one is given, else it is dropped.
int32_t operationSetCwd(int32_t h, const char* path, uint8_t* buffer) {
  if (textTooLong(path)) return kClientBadArgument;
  return listingExchange(h, opSetCWD, path, buffer);
}
int32_t operationGetCwd(int32_t h, uint8_t* buffer) {
  if (!buffer) return kClientBadArgument;
  return listingExchange(h, opGetCWD, nullptr, buffer);
}
// The server's find request takes no parameters (any would be refused with
// -255), so the pattern is checked but not sent.
int32_t operationFindFirst(int32_t h, const char* pattern, uint8_t* buffer) {
  if (textTooLong(pattern) || !buffer) return kClientBadArgument;
  return findExchange(h, opFindFirst, buffer);
}
int32_t operationFindNext(int32_t h, uint8_t* buffer) {
  if (!buffer) return kClientBadArgument;
  return findExchange(h, opFindNext, buffer);
}

// A dotted address is looked up in reverse, a name forward; the answer is
// the host entry's first address, its network-order bytes read as one
// word, or 0 when nothing is found.
int32_t operationGetIpAddressFromString(const char* text) {
  if (!text) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  in_addr address{};
  if (isdigit(c)) {
    if (inet_aton(text, &address) == 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
      return 0;
    return int32_t(address.s_addr);
  }
  if (!isalpha(c)) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &found) != 0 || !found) return 0;
  uint32_t word = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return int32_t(word);
}

int32_t operationFileMaxData() { return kManagerMaxData; }
int32_t operationUserID() { return 0; }
int32_t operationFreeLibrary() { return 0; }
int32_t operationPrimitiveVersion() { return kPrimitiveVersion; }
int32_t operationDLLVersion() { return kPrimitiveVersion; }
