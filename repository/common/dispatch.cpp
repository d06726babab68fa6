// The protocol core of a connection: request headers, the dispatch table,
// reply framing, and the receive and send loops with their error classes.
//
// Every size that comes from the client is checked before it is used: the
// parameter length against the opcode's maximum, parameters and padding
// together against the request buffer (computed in 64 bits), and the
// handlers check their own counts against what was actually sent.
#include "vault/dispatch.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "vault/handlers.h"
#include "vault/logging.h"
#include "vault/lusocket.h"
#include "vault/oslayer.h"
#include "vault/results.h"
#include "vault/shared.h"
#include "vault/sockcore.h"

namespace vault {

// {call type, largest paramlen, handler}, indexed by opcode.
const DispatchEntry dispatchTable[kOpcodeCount] = {
    {1, 0, operationNOP, "operationNOP"},
    {2, 260, operationOpen, "operationOpen"},
    {1, 0, operationClose, "operationClose"},
    {4, 8, operationRead, "operationRead"},
    {2, 30732, operationWrite, "operationWrite"},
    {2, 8, operationLock, "operationLock"},
    {2, 8, operationUnlock, "operationUnlock"},
    {2, 260, operationCreate, "operationCreate"},
    {3, 0, operationGetEOF, "operationGetEOF"},
    {3, 0, operationMaxData, "operationMaxData"},
    {1, 0, operationQuit, "operationQuit"},
    {2, 30720, operationVerifyUser, "operationVerifyUser"},
    {3, 0, operationGetLocalIP, "operationGetLocalIP"},
    {3, 0, operationGetStatistics, "operationGetStatistics"},
    {3, 0, operationGetConnectionList, "operationGetConnectionList"},
    {4, 4, operationGetConnectionStatistics, "operationGetConnectionStatistics"},
    {2, 4, operationKillConnection, "operationKillConnection"},
    {1, 0, operationStopVAULTD, "operationStopVAULTD"},
    {2, 8, operationLock, "operationLock"},
    {4, 30736, operationInsert, "operationInsert"},
    {2, 4, operationLogLevel, "operationLogLevel"},
    {4, 4, operationGetLockList, "operationGetLockList"},
    {4, 12, operationLockAndRead, "operationLockAndRead"},
    {4, 30740, operationWriteAndUnlock, "operationWriteAndUnlock"},
    {3, 0, operationGetOptions, "operationGetOptions"},
    {3, 0, operationGetVersion, "operationGetVersion"},
    {4, 255, operationGetVolumeSpace, "operationGetVolumeSpace"},
    {5, 8, operationReadRecord, "operationReadRecord"},
    {3, 0, operationQueryServerType, "operationQueryServerType"},
    {3, 0, operationQueryPasswdChecking, "operationQueryPasswdChecking"},
    {1, 0, operationFlush, "operationFlush"},
    {3, 0, operationQueryMaxLibrarySize, "operationQueryMaxLibrarySize"},
    {3, 0, operation16GbGetEOF, "operation16GbGetEOF"},
    {4, 30740, operation16GbInsert, "operation16GbInsert"},
    {4, 16, operation16GbLockAndRead, "operation16GbLockAndRead"},
    {2, 12, operation16GbLock, "operation16GbLock"},
    {4, 12, operation16GbRead, "operation16GbRead"},
    {5, 12, operation16GbReadRecord, "operation16GbReadRecord"},
    {2, 12, operation16GbUnlock, "operation16GbUnlock"},
    {2, 30736, operation16GbWrite, "operation16GbWrite"},
    {4, 255, operationGetMaxLibrarySize, "operationGetMaxLibrarySize"},
    {1, 0, operationFindFirst, "operationFindFirst"},
    {1, 0, operationFindNext, "operationFindNext"},
    {3, 0, operationGetCWD, "operationGetCWD"},
    {4, 255, operationSetCWD, "operationSetCWD"},
    {4, 520, operationFileCompare, "operationFileCompare"},
    {4, 255, operationGetDirList, "operationGetDirList"},
    {2, 16, operation16GbLargeLock, "operation16GbLargeLock"},
    {2, 16, operation16GbLargeUnlock, "operation16GbLargeUnlock"},
    {2, 255, operationDelete, "operationDelete"},
    {2, 255, operationMakeDirectory, "operationMakeDirectory"},
    {4, 255, operationFileSystemInfo, "operationFileSystemInfo"},
    {4, 255, operationGetDetailedDirList, "operationGetDetailedDirList"},
    {2, 520, operationRename, "operationRename"},
    {2, 255, operationStat, "operationStat"},
    {2, 260, operationCreateResource, "operationCreateResource"},
    {2, 4, operationSetUnicode, "operationSetUnicode"},
    {2, 520, operationCopyResource, "operationCopyResource"},
};

namespace {

thread_local int ownSocket = -1;  // one connection per thread
// Counts the errors that fall into the default class of checkSocketErrorNumber on this thread. A
// transient error or resetSocketRetries sets it back to zero.
thread_local int retryCounter = 0;

// Receive-ahead: a request part shorter than kAheadSize (a header, small
// parameters) is taken with one receive of whatever has arrived, up to
// kAheadSize bytes, and what follows it is served from here, so a small
// request costs one receive call. Bytes past the current request belong to
// the next one (clients send read requests ahead) and wait here for it;
// longer parts go straight into the request buffer once these are used up.
constexpr uint32_t kAheadSize = sock::ReceiveAhead::kSize;
// Outlives a single getClientData call because it may hold the start of the next request. Its
// bytes belong to the socket they were received from.
thread_local sock::ReceiveAhead ahead;

const char* pidText(ConnectionEntry* e) { return e ? e->pidText : ""; }

}  // namespace

int clientSocket() { return ownSocket; }
// Drops the bytes received ahead together with the old socket; otherwise the first header of the
// new connection would be taken from what the former client sent.
void setClientSocket(int socket) {
  ownSocket = socket;
  ahead.clear();
}
void resetSocketRetries() { retryCounter = 0; }

// The table is constant data, so there is nothing to build; processClientConnection takes 0 as
// leave to start its loop.
int setupDispatch() { return 0; }

// Sorts an error into retry or give up: 0 tells the receive and send loops to try again, any other
// answer ends them. Those loops test only for 0, so the difference between -1 and -err does not
// reach their callers.
int checkSocketErrorNumber(int err) {
  // Comes before the switch so that a shutdown also ends a loop whose error would otherwise be
  // retried.
  if (shuttingDown()) return -1;
  switch (err) {
    case ECONNRESET:
      logWarningMessage("checkSocketError", "Socket error [%d] ECONNRESET.", err);
      return -1;
    case ESHUTDOWN:
      logWarningMessage("checkSocketError", "Socket error [%d] ESHUTDOWN.", err);
      return -1;
    // The connection or the descriptor is already gone, so another try can't help. Unlike the two
    // cases above, these end without a log line.
    case EPIPE: case ENOTCONN: case EBADF: case ENOTSOCK:
      return -1;
    // An interrupted or not yet ready call says nothing against the connection, so it is retried
    // and also clears the count kept for the default class.
    case 0: case EINTR: case EAGAIN: case EINPROGRESS: case EALREADY:
      retryCounter = 0;
      logDebugMessage("checkSocketError", "Non fatal error [%d] - retrying", err);
      return 0;
    default:
      // The first 30 errors of this class answer 0. The 31st raises the counter to 31 and answers
      // the negated number, so ETIMEDOUT (110 on Linux) gives -110; later ones fail at once until
      // the counter is reset.
      if (retryCounter < 30) {
        ++retryCounter;
        logDebugMessage("checkSocketError", "Socket error [%d] - retried [%d]", err, retryCounter);
        return 0;
      }
      ++retryCounter;
      logWarningMessage("checkSocketError", "Socket error [%d] - retried [%d]", err, retryCounter);
      return -err;
  }
}

int checkSocketError() { return checkSocketErrorNumber(SocketErrorNumber()); }

// Answers n when all bytes have arrived, -1 after a fatal error, and the smaller count received so
// far when the peer is gone. Callers must therefore compare with n; testing for a negative answer
// would miss the short count.
int32_t getClientData(ConnectionEntry* entry, uint8_t* buffer, uint32_t n) {
  uint32_t got = ahead.take(buffer, n);
  while (got < n) {
    // A short rest is received into the read-ahead buffer; a long one
    // straight into place.
    bool short_ = n - got < kAheadSize;
    // The loop runs only after take has emptied the read-ahead buffer, so receiving over it loses
    // nothing. The long form asks for no more than the missing bytes and so can't swallow the
    // start of the next request.
    int32_t r = short_ ? socketRecvSome(ownSocket, ahead.bytes, kAheadSize)
                       : socketRecvBuffer(ownSocket, buffer + got, n - got);
    if (short_ && r > 0) {
      // If 20 bytes arrive while a 12-byte header is awaited, 12 are moved into place and 8 stay
      // for the next call. If only 5 arrive, all 5 are taken and the loop asks for the other 7.
      ahead.filled(uint32_t(r));
      r = int32_t(ahead.take(buffer + got, n - got));
      got += uint32_t(r);
      continue;
    }
    if (r < 0) {
      int err = SocketErrorNumber();
      logDebugMessage("getClientData", "%s[%d] amtRead [%d] length[%d] rxd [%d] errno[%d]", "PID",
                      int(basicGetPIDorTID()), int(r), int(n), int(got), err);
      // A retry leaves got as it was, so the next receive continues at the same place in the
      // buffer.
      if (checkSocketErrorNumber(err) == 0) continue;
      UpdateStatistic(entry, stUnexpectedClose);
      return -1;
    }
    got += uint32_t(r);
    if (got < n) {
      logDebugMessage("getClientData", "%s[%d] amtRead[%d] length[%d] rxd [%d] errno[%d]", "PID",
                      int(basicGetPIDorTID()), int(r), int(n), int(got), SocketErrorNumber());
      // Reached after a receive that brought nothing or only part of a long request. The peek
      // tells the two situations apart: above zero there is more to read and the loop goes on,
      // otherwise the peer counts as gone.
      if (socketPeek(ownSocket) <= 0) {
        UpdateStatistic(entry, stUnexpectedClose);
        logErrorMessage("getClientData", "Dead Socket on %s(%s) ", entry ? entry->peerText : "",
                        entry ? entry->peerHost : "");
        return int32_t(got);
      }
    }
  }
  // Counted once for each completed call, however many receives it took or whether the bytes were
  // already waiting.
  notePacketReceived(entry, n);
  return int32_t(n);
}

// Repeats the send from the first unsent byte until all n are out, since one send may accept only
// a part. Answers n or -1, never a partial count.
int32_t putClientData(ConnectionEntry* entry, const uint8_t* buffer, uint32_t n) {
  uint32_t sent = 0;
  while (sent < n) {
    int32_t r = socketSendBuffer(ownSocket, buffer + sent, n - sent);
    if (r < 0) {
      // The send wrapper carries the error in its negative answer, so it is taken from there and
      // not from SocketErrorNumber as on the receive side.
      int err = -r;
      logDebugMessage("putClientData", "%s[%d] amtSent[%d] length[%d] txd [%d] errno[%d]", "PID",
                      int(basicGetPIDorTID()), int(r), int(n), int(sent), err);
      if (checkSocketErrorNumber(err) == 0) continue;
      return -1;
    }
    sent += uint32_t(r);
  }
  notePacketSent(entry, n);
  return int32_t(n);
}

// Makes a single send on the socket it is given, not on this thread's own, and passes the
// wrapper's answer on. The caller has to compare it with 4 to know that the whole word went out.
int32_t putClientDataU32(int socket, uint32_t value) {
  uint8_t b[4];
  encodeGreeting(b, value);
  int32_t r = socketSendBuffer(socket, b, 4);
  if (r == 0 && socketPeek(socket) <= 0) logErrorMessage("putClientDataU32", "Dead socket.");
  return r;
}

// Reads one header and leaves it decoded in the request buffer. A failed read, opcode 0 and an
// opcode above kMaxOpcode all answer kEndConnection, which ends the request loop without a reply.
int32_t getClientHeader(ConnectionEntry* entry, uint8_t* request) {
  if (getClientData(entry, request, kHeaderSize) != int32_t(kHeaderSize)) {
    if (!shuttingDown()) logErrorMessage("getClientHeader", "Reading in client request data failed");
    return kEndConnection;
  }
  if (entry) {
    double now = currentTime();
    // Stored atomically because the entry can be read elsewhere while this connection runs.
    // Relaxed order is enough for a lone timestamp, but it orders no other field.
    std::atomic_ref<double>(entry->lastRequestTime).store(now, std::memory_order_relaxed);
  }
  RequestHeader h = decodeRequestHeader(request);
  // Puts the decoded header over the wire bytes. dispatchOperation and processClientConnection
  // copy it out again as a plain struct, so they must not decode it a second time.
  memcpy(request, &h, sizeof h);
  logDebugMessage("getClientHeader", "Operation opcode [%d] pad [%d] paramlen [%d]", int(h.opcode), int(h.pad),
                  int(h.paramlen));
  if (h.opcode >= 1 && h.opcode <= kMaxOpcode) return 0;
  if (h.opcode != 0) logErrorMessage("getClientHeader", "Invalid opcode=[%d]", int(h.opcode));
  return kEndConnection;
}

// Reads and drops `count` bytes that a refused request carries.
static bool discardClientData(ConnectionEntry* entry, uint64_t count, uint8_t* scratch) {
  // Goes in pieces of at most kDataArea because scratch is the reply's data area, while count can
  // be far larger. Zero bytes succeed without a receive.
  while (count > 0) {
    uint32_t piece = uint32_t(count < kDataArea ? count : kDataArea);
    if (getClientData(entry, scratch, piece) != int32_t(piece)) return false;
    count -= piece;
  }
  return true;
}

// Expects a ReplyHeader in host form at the start of reply with the data right behind it, and
// sends both as one block. The header is encoded in place for the send.
int32_t subSendReply(ConnectionEntry* entry, uint8_t* reply) {
  ReplyHeader h;
  memcpy(&h, reply, sizeof h);
  if (h.datalen > kDataArea) h.datalen = kDataArea;
  h.pad = 0;
  encodeReplyHeader(reply, h);
  int32_t r = putClientData(entry, reply, kHeaderSize + h.datalen);
  // Puts the host form back, with the datalen and pad actually sent, so that the buffer doesn't
  // keep the wire form after the call.
  memcpy(reply, &h, sizeof h);
  return r == int32_t(kHeaderSize + h.datalen) ? 0 : -1;
}

// The two-path requests (compare, rename, copy): the first word is the
// length of the first path with its NUL, the second path follows it. Both
// paths must end with their NUL inside the parameters.
bool twoPathsFit(const uint8_t* p, uint32_t paramlen) {
  if (paramlen < 8) return false;
  // Widened to 64 bits so that 8 + first can't wrap. For the paths "a" and "b", first is 2 and
  // paramlen 12: the first NUL must be at p[9], and the second path starts at p[10] with 2 bytes
  // left.
  uint64_t first = wireWord(p);
  if (first == 0 || 8 + first > paramlen) return false;
  if (p[8 + first - 1] != 0) return false;
  const uint8_t* second = p + 8 + first;
  // When the first path fills the parameters exactly, the search covers zero bytes and finds
  // nothing, so a missing second path is refused.
  return memchr(second, 0, paramlen - 8 - first) != nullptr;
}

// Takes one request from its decoded header to its reply. A refused request still gets a reply
// with a result code and the connection goes on; kEndConnection is kept for cases where the stream
// can't be continued or the handler asks for the end.
int32_t dispatchOperation(ConnectionEntry* entry, uint8_t* request, uint8_t* reply) {
  RequestHeader h;
  memcpy(&h, request, sizeof h);
  if (h.opcode >= kOpcodeCount || !dispatchTable[h.opcode].handler) {
    logErrorMessage("dispatchOperation", "Attempted to execute an illegal opcode=[%d]", int(h.opcode));
    return kEndConnection;
  }
  const DispatchEntry& d = dispatchTable[h.opcode];
  ReplyHeader rh{0, 0, 0};
  // Both fields come from the client and are 32 bits wide: a paramlen of 4294967295 with a pad of
  // 1 would add up to 0 in 32 bits and pass the limit below.
  uint64_t incoming = uint64_t(h.paramlen) + h.pad;
  if (h.paramlen > d.maxParamlen || incoming > kMaxParamsAndPad) {
    if (h.paramlen > d.maxParamlen)
      logErrorMessage("dispatchOperation", "Incorrect argument size. Expected a maximum of [%d] - got [%d]",
                      int(d.maxParamlen), int(h.paramlen));
    else
      logErrorMessage("dispatchOperation", "Incorrect padding size. Expected a maximum of [%d] - got [%llu]",
                      int(kMaxParamsAndPad - h.paramlen), (unsigned long long)h.pad);
    // The refused bytes must leave the stream, or the next header would be read from the middle of
    // them. The reply area can serve as scratch because its header is written only afterwards.
    if (!discardClientData(entry, incoming, reply + kHeaderSize)) return kEndConnection;
    rh.result = kBadParamLength;
  } else {
    if (incoming > 0 && getClientData(entry, request + kHeaderSize, uint32_t(incoming)) != int32_t(incoming)) {
      logErrorMessage("dispatchOperation", "Error getting operation parameters and padding.");
      return kEndConnection;
    }
    // Lets handlers treat a trailing path as a C string. With padding present this overwrites the
    // first pad byte, which has no further use.
    request[kHeaderSize + h.paramlen] = 0;
    // In the table a maximum of 520 marks the compare, rename and copy requests. Another opcode
    // given that same maximum would come under this check too.
    if (d.maxParamlen == 520 && !twoPathsFit(request + kHeaderSize, h.paramlen)) {
      logErrorMessage("dispatchOperation", "Incorrect path lengths in request opcode [%d]", int(h.opcode));
      rh.result = kBadParamLength;
      goto reply;
    }
    // Asked after the parameters have been read, so a denial leaves the stream at the next header
    // and only the reply has to be sent.
    if (int32_t denied = checkRequestAccess(entry, h.opcode); denied != 0) {
      rh.result = denied;
      goto reply;
    }
    {
    // The block around these variables is needed: the jumps to reply above may not pass their
    // initialization within the same scope.
    uint32_t datalen = 0;
    Request rq{entry, ownSocket, h.opcode, request + kHeaderSize, h.paramlen, reply + kHeaderSize, &datalen, reply};
    if (d.callType >= 1 && d.callType <= 5) {
      rh.result = d.handler(rq);
    } else {
      logErrorMessage("dispatchOperation", "Invalid operation type.");
    }
    // Leaves before the reply code, so a handler that answers kEndConnection gets no reply framed
    // here.
    if (rh.result == kEndConnection) {
      logDebugMessage("dispatchOperation", "Read record requests to stop client");
      return kEndConnection;
    }
    // Only call types 3 and 4 return data. For the others datalen stays 0 and the client gets a
    // bare header, whatever the handler stored in its count.
    if (d.callType == 3 || d.callType == 4) rh.datalen = datalen > kDataArea ? kDataArea : datalen;
    }
  }
reply:
  logDebugMessage("dispatchOperation", "Operation opcode [%d] had raw result [%d]", int(h.opcode), int(rh.result));
  // These three get no reply from here when they succeed; the record reads send their own through
  // rq.reply. A refusal or an error result still takes the common path below, so the client learns
  // of it.
  if ((h.opcode == opStop || h.opcode == opReadRecord || h.opcode == op16GbReadRecord) && rh.result == 0) return 0;
  memcpy(reply, &rh, sizeof rh);
  if (subSendReply(entry, reply) != 0) {
    logErrorMessage("dispatchOperation", "Error replying (header) to client");
    return kEndConnection;
  }
  logDebugMessage("dispatchOperation", "Successful");
  return 0;
}

// Runs a connection from the greeting to its end on the socket set by setClientSocket. Each way
// out of the setup and of the loop passes through shutDownClient once.
void processClientConnection(ConnectionEntry* entry) {
  entry->readLockFlag = 0;
  std::vector<uint8_t> request, reply;
  uint8_t greeting[4];
  // The client is told its slot plus one, so slot 0 is announced as 1, while the log lines below
  // print the bare slot.
  encodeGreeting(greeting, entry->slot + 1);
  if (socketSendBuffer(ownSocket, greeting, 4) != 4) {
    logErrorMessage("processClientConnection", "Error sending connection ID to client ");
    shutDownClient(entry);
    return;
  }
  try {
    // The extra byte leaves room for the NUL that dispatchOperation puts behind the parameters.
    // Both buffers are allocated once and reused for each request.
    request.assign(kBufferSize + 1, 0);
    reply.assign(kBufferSize, 0);
  } catch (...) {
    logErrorMessage("processClientConnection", "Failed to allocate request buffer in processClientConnection");
    shutDownClient(entry);
    return;
  }
  if (setupDispatch() != 0) {
    logErrorMessage("processClientConnection", "Error setting up basic dispatch framework");
    shutDownClient(entry);
    return;
  }
  logInfoMessage("processClientConnection", "Connection from %s(%s) connId=[%lu] %s[%s]", entry->peerText,
                 entry->peerHost, (unsigned long)entry->slot, "PID", pidText(entry));
  UpdateStatistic(entry, stConnect);
  while (!shuttingDown()) {
    if (getClientHeader(entry, request.data()) != 0) break;
    RequestHeader h;
    memcpy(&h, request.data(), sizeof h);
    // The opcode serves directly as the statistic's number, which relies on getClientHeader having
    // let through only 1 to kMaxOpcode.
    UpdateStatistic(entry, h.opcode);
    if (dispatchOperation(entry, request.data(), reply.data()) != 0) {
      if (!shuttingDown())
        logForcedMessage("VAULTCONN Exit - Abort", "%s(%s) %s[%s]", entry->peerText, entry->peerHost, "PID",
                         pidText(entry));
      break;
    }
    // Tested after the dispatch, so the quit request has had its reply before the loop ends.
    if (h.opcode == opQuit) {
      logInfoMessage("processClientConnection", "CLIENT Exit - Quit %s[%s]", "PID", pidText(entry));
      break;
    }
  }
  logDebugMessage("processClientConnection", "Connection %u exited dispatch loop", unsigned(entry->slot));
  shutDownClient(entry);
}

}  // namespace vault
