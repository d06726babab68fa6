// The pieces of one request/reply exchange shared by every vaultnet
// function: sending the header with its parameter words in one send, the
// data parts, receiving the reply header and its parts, dropping what the
// caller does not receive, and the result mapping. Each piece answers 0 or
// a client error code; a transfer failure has already marked the
// connection dead when it returns.
#pragma once
#include <cstdint>

#include "vault/netclient.h"
#include "vault/protocol.h"

namespace vault::netclient {

constexpr uint32_t kScratchSize = 64;

// The codes of an exchange that ended the connection.
inline bool endedConnection(int32_t rc) {
  return rc == kClientStatusTooLong || rc == kClientReceiveFailed || rc == kClientSendFailed;
}

// r > 0 gives -r, r < 0 is passed on, 0 gives `success`.
inline int32_t mapResult(int32_t r, int32_t success) { return r > 0 ? -r : r < 0 ? r : success; }

// Shuts the socket down so that every later exchange on it fails, keeping
// its number reserved until operationDisconnect closes it.
void markDead(int32_t handle);
// Closes the socket for good (disconnect, failed connect), dropping what
// its receive buffer held.
void closeHandle(int32_t handle);
// Every receive of a reply goes through receivePart (or drain and the reply
// forms built on it), which serve bytes already buffered first.

// The largest header with parameter words that buildRequest writes.
constexpr uint32_t kRequestRoom = kHeaderSize + 4 * 8;
// Writes the header (pad field: the flag byte, then zeros) and `count`
// parameter words (at most 8) to `out`: the bytes written, or 0 for too
// many words.
uint32_t buildRequest(uint8_t* out, uint32_t opcode, const uint32_t* words, unsigned count, uint32_t paramlen,
                      uint8_t flag = 0);
// Header and `count` parameter words in one send; paramlen is given by the
// caller (words plus data parts).
int32_t sendRequest(int32_t handle, uint32_t opcode, const uint32_t* words, unsigned count, uint32_t paramlen,
                    uint8_t flag = 0);
int32_t sendPart(int32_t handle, const void* data, uint32_t length);
int32_t receiveHeader(int32_t handle, ReplyHeader* reply);
int32_t receivePart(int32_t handle, void* data, uint32_t length);
// Reads and drops `length` bytes in pieces no larger than the scratch area.
int32_t drain(int32_t handle, uint64_t length);

// Reply forms after the header has been received.
// Status: data and pad together at most 64 bytes, dropped; else -240 and dead.
int32_t statusReply(int32_t handle, const ReplyHeader& reply, int32_t success);
// Word: the word in host order through *word when the data length is 4.
// An error result is answered as such (its data dropped); a success without
// exactly 4 bytes of data answers -250 with the connection left open.
int32_t wordReply(int32_t handle, const ReplyHeader& reply, uint32_t* word);
// Data into `buffer`, which holds `room` bytes: more data than that is a
// faulty server and ends the connection (-242).
int32_t dataReply(int32_t handle, const ReplyHeader& reply, uint8_t* buffer, uint32_t room, int32_t success);

// One exchange without data parts answered by a status reply.
int32_t statusExchange(int32_t handle, uint32_t opcode, const uint32_t* words, unsigned count, int32_t success);
// One exchange without data parts answered by a word reply.
int32_t wordExchange(int32_t handle, uint32_t opcode, uint32_t* word);

}  // namespace vault::netclient
