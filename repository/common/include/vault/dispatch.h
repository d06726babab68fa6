// The request loop's protocol core: reading request headers, the dispatch
// table of every opcode with its call type and largest parameter length, the
// framing of replies, and the receive and send loops with their socket-error
// classes. A connection's buffers are 31756 bytes: a 12-byte header and the
// data area behind it.
#pragma once
#include <cstdint>
#include "vault/protocol.h"

namespace vault {

struct ConnectionEntry;

// What a handler sees of one request. `params` has a NUL after paramlen
// bytes; `data` is the reply data area (kDataArea bytes) whose used length
// the handler writes into *datalen. Call-type 5 handlers send their own
// replies through `reply` (header followed by the data area).
struct Request {
  ConnectionEntry* entry;
  int socket;
  uint32_t opcode;
  const uint8_t* params;
  uint32_t paramlen;
  uint8_t* data;
  uint32_t* datalen;
  uint8_t* reply;
};

using Handler = int32_t (*)(Request& rq);

struct DispatchEntry {
  uint32_t callType;      // 1 to 5, see the table
  uint32_t maxParamlen;
  Handler handler;
  const char* name;
};

extern const DispatchEntry dispatchTable[kOpcodeCount];

// Socket this process serves (the connection program's own descriptor).
int clientSocket();
void setClientSocket(int socket);

int setupDispatch();
// Asked before every handler: 0 lets the request run, a result code refuses
// it (the reply carries that code and nothing changes).
int32_t checkRequestAccess(const ConnectionEntry* entry, uint32_t opcode);
// 0 for opcodes 1 to 57, -200 otherwise; `request` receives the 12 bytes.
int32_t getClientHeader(ConnectionEntry* entry, uint8_t* request);
int32_t dispatchOperation(ConnectionEntry* entry, uint8_t* request, uint8_t* reply);
int32_t getClientData(ConnectionEntry* entry, uint8_t* buffer, uint32_t n);
int32_t putClientData(ConnectionEntry* entry, const uint8_t* buffer, uint32_t n);
int32_t putClientDataU32(int socket, uint32_t value);
int checkSocketError();
int checkSocketErrorNumber(int err);
int32_t subSendReply(ConnectionEntry* entry, uint8_t* reply);
void resetSocketRetries();
bool twoPathsFit(const uint8_t* params, uint32_t paramlen);

// The request loop over an open client socket (greeting, requests, end).
void processClientConnection(ConnectionEntry* entry);
void shutDownClient(ConnectionEntry* entry);

}  // namespace vault
