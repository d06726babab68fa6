// vaultnet's data exchanges: reads, writes and inserts split into pieces no
// larger than the connection's maxData, lock-and-read, and the streamed
// record read. Data moves straight between the socket and the caller's
// buffer; a reply never puts more bytes there than the piece asked for.
//
// maxData 1 means "do not split" for reads and writes (not for inserts).
// Insert phases: 4 a single piece, 1 the first, 2 a middle one, 3 the last;
// after each piece 1 becomes 2 and, in the same step, 2 becomes 3 once the
// rest fits, so the last piece of a record always carries 3 (or 4) and the
// server always completes the record.
#include <cstring>

#include "exchange.h"
#include "vault/netsocket.h"

using namespace vault;
using namespace vault::netclient;

namespace {

struct Position {
  bool wide;  // 16 GB form: high and low words
  uint32_t high, low;
  Position plus(uint32_t n) const {
    uint64_t v = ((uint64_t(high) << 32) | low) + n;
    return {wide, uint32_t(v >> 32), uint32_t(v)};
  }
  unsigned put(uint32_t* w) const {
    if (!wide) {
      w[0] = low;
      return 1;
    }
    w[0] = high;
    w[1] = low;
    return 2;
  }
};

// The place words of a piece followed by its length: answers the count.
unsigned pieceWords(const Position& at, uint32_t piece, uint32_t* w) {
  unsigned n = at.put(w);
  w[n++] = piece;
  return n;
}

// The connection's maxData for an exchange with the caller's buffer, or the
// failure code: no buffer, no maxData known (-250, connection open), or the
// failure of the exchange that asked for it (the connection has ended, and
// -250 would say it is open).
int32_t pieceLimit(int32_t h, const void* buffer) {
  if (!buffer) return kClientBadArgument;
  int32_t maxData = maxDataFor(h);
  if (endedConnection(maxData)) return maxData;
  return maxData <= 0 ? kClientNoMaxData : maxData;
}

uint32_t pieceOf(uint32_t rest, int32_t maxData) {
  return maxData == 1 ? rest : (rest < uint32_t(maxData) ? rest : uint32_t(maxData));
}

// The chunked read keeps up to kReadsInFlight requests on the wire, so that
// the server sends the next piece while the client takes in the last one.
// Each request carries the parameters the one-at-a-time loop would give it
// if every earlier piece came back full; the replies are taken in order, and
// the first that ends the read (short, an error) ends it as that loop would
// have: the replies still outstanding are read and dropped first, so the
// connection stays in step and the caller's buffer holds what that loop
// would have put there. A request that cannot be sent is reported only when
// that loop would have sent it; the replies before it are taken first.
constexpr unsigned kReadsInFlight = 8;

struct ReadPipe {
  int32_t h;
  uint32_t pieces[kReadsInFlight] = {};  // the pieces in flight, oldest first
  unsigned first = 0, inFlight = 0;
  bool sendFailed = false;
  uint32_t front() const { return pieces[first]; }
  void pop() {
    first = (first + 1) % kReadsInFlight;
    --inFlight;
  }
  // Reads and drops every outstanding reply; a reply longer than its piece
  // or a connection that fails leaves the connection dead.
  void drainAll() {
    while (inFlight > 0) {
      ReplyHeader reply;
      if (receiveHeader(h, &reply) != 0) return;
      if (reply.datalen > front()) {
        markDead(h);
        return;
      }
      if (drain(h, uint64_t(reply.datalen) + reply.pad) != 0) return;
      pop();
    }
  }
};

int32_t chunkedRead(int32_t h, uint32_t opcode, Position at, uint8_t* buffer, uint32_t count, uint32_t offset) {
  int32_t maxData = pieceLimit(h, buffer);
  if (maxData < 0) return maxData;
  uint8_t* to = buffer + offset;
  ReadPipe pipe{h};
  uint32_t asked = 0, done = 0;
  bool askedAny = false;  // a count of 0 still sends one request
  for (;;) {
    // Fill the pipe in one send.
    uint8_t out[kReadsInFlight * kRequestRoom];
    uint32_t outBytes = 0;
    unsigned batch = 0;
    while (!pipe.sendFailed && pipe.inFlight < kReadsInFlight && (asked < count || !askedAny)) {
      uint32_t piece = pieceOf(count - asked, maxData);
      uint32_t w[3];
      unsigned n = pieceWords(at.plus(asked), piece, w);
      outBytes += buildRequest(out + outBytes, opcode, w, n, 4 * n);
      pipe.pieces[(pipe.first + pipe.inFlight) % kReadsInFlight] = piece;
      ++pipe.inFlight;
      asked += piece;
      askedAny = true;
      ++batch;
    }
    if (outBytes > 0 && net::socketSendBuffer(h, out, outBytes) != int32_t(outBytes)) {
      // None of these requests counts as sent; the replies of the earlier
      // ones may still be read.
      pipe.sendFailed = true;
      pipe.inFlight -= batch;
    }
    if (pipe.inFlight == 0) {
      markDead(h);
      return kClientSendFailed;
    }
    // The oldest reply, read as the one-at-a-time loop reads it.
    uint32_t piece = pipe.front();
    ReplyHeader reply;
    int32_t rc;
    if ((rc = receiveHeader(h, &reply)) != 0) return rc;
    if (reply.datalen > piece) {
      markDead(h);
      return kClientReceiveFailed;
    }
    if ((rc = receivePart(h, to, reply.datalen)) != 0 || (rc = drain(h, reply.pad)) != 0) return rc;
    pipe.pop();
    rc = mapResult(reply.result, 0);
    done += reply.datalen;
    to += reply.datalen;
    if (rc != 0 || reply.datalen < piece || done >= count) {
      pipe.drainAll();
      return rc != 0 ? rc : int32_t(done);
    }
  }
}

int32_t chunkedWrite(int32_t h, uint32_t opcode, Position at, const uint8_t* buffer, uint32_t count,
                     uint32_t offset) {
  int32_t maxData = pieceLimit(h, buffer);
  if (maxData < 0) return maxData;
  const uint8_t* from = buffer + offset;
  uint32_t done = 0;
  do {
    uint32_t piece = pieceOf(count - done, maxData);
    uint32_t w[3];
    unsigned n = pieceWords(at.plus(done), piece, w);
    ReplyHeader reply;
    int32_t rc;
    if ((rc = sendRequest(h, opcode, w, n, 4 * n + piece)) != 0 || (rc = sendPart(h, from + done, piece)) != 0 ||
        (rc = receiveHeader(h, &reply)) != 0 || (rc = statusReply(h, reply, 0)) != 0)
      return rc;
    done += piece;
  } while (done < count);
  return int32_t(done);
}

// The record position as the export answers it: a byte offset in the 1 GB
// form, 16-byte units (cut to 32 bits) in the 16 GB form.
int32_t recordAnswer(const Position& p) {
  return p.wide ? int32_t((p.high << 28) | (p.low >> 4)) : int32_t(p.low);
}

int32_t chunkedInsert(int32_t h, uint32_t opcode, Position at, const uint8_t* buffer, uint32_t size,
                      uint32_t offset) {
  int32_t maxData = pieceLimit(h, buffer);
  if (maxData < 0) return maxData;
  const uint8_t* from = buffer + offset;
  bool fresh = at.high == 0 && at.low == 0;
  uint32_t phase = fresh ? (size <= uint32_t(maxData) ? 4 : 1) : (size <= uint32_t(maxData) ? 3 : 2);
  Position record = at;
  uint32_t sent = 0;
  uint32_t replyWords = at.wide ? 4 : 2;
  do {
    uint32_t piece = size - sent < uint32_t(maxData) ? size - sent : uint32_t(maxData);
    uint32_t w[4];
    unsigned n = at.put(w);
    w[n++] = piece;
    w[n++] = phase;
    ReplyHeader reply;
    int32_t rc;
    if ((rc = sendRequest(h, opcode, w, n, 4 * n + piece)) != 0 || (rc = sendPart(h, from + sent, piece)) != 0 ||
        (rc = receiveHeader(h, &reply)) != 0)
      return rc;
    if (reply.datalen != 4 * replyWords) {
      if ((rc = drain(h, uint64_t(reply.datalen) + reply.pad)) != 0) return rc;
      // Without the positions the next piece has nowhere to go.
      return reply.result != 0 ? mapResult(reply.result, 0) : kClientNoMaxData;
    }
    uint8_t words[16];
    if ((rc = receivePart(h, words, reply.datalen)) != 0 || (rc = drain(h, reply.pad)) != 0) return rc;
    if (reply.result != 0) return mapResult(reply.result, 0);
    Position next = at.wide ? Position{true, wireWord(words), wireWord(words + 4)} : Position{false, 0, wireWord(words)};
    if (phase == 1 || phase == 4)
      record = at.wide ? Position{true, wireWord(words + 8), wireWord(words + 12)}
                       : Position{false, 0, wireWord(words + 4)};
    sent += piece;
    if (phase == 1) phase = 2;
    if (phase == 2 && size - sent <= uint32_t(maxData)) phase = 3;
    at = next;
  } while (sent < size);
  return recordAnswer(record);
}

int32_t lockAndRead(int32_t h, uint32_t opcode, Position at, uint8_t* buffer, uint32_t count, uint32_t offset) {
  int32_t maxData = pieceLimit(h, buffer);
  if (maxData < 0) return maxData;
  uint32_t piece = pieceOf(count, maxData);
  uint32_t w[4];
  unsigned n = at.put(w);
  w[n++] = count;
  w[n++] = piece;
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendRequest(h, opcode, w, n, 4 * n)) != 0 || (rc = receiveHeader(h, &reply)) != 0) return rc;
  if ((rc = dataReply(h, reply, buffer + offset, piece, 0)) != 0) return rc;
  uint32_t got = reply.datalen;
  if (got >= count) return int32_t(got);
  int32_t more = chunkedRead(h, at.wide ? op16GbRead : opRead, at.plus(got), buffer, count - got, offset + got);
  if (more < 0) return more;
  if (uint32_t(more) == count - got) return int32_t(count);
  return more == 0 ? int32_t(got) : -more;
}

int32_t recordSize(int32_t h, uint32_t opcode, Position at, uint32_t lockHeader, uint8_t* header24) {
  if (!header24) return kClientBadArgument;
  int32_t maxData = maxDataFor(h);
  if (maxData <= 0) maxData = operationGetMaxData(h);
  if (endedConnection(maxData)) return maxData;
  if (maxData <= 0) return kClientNoMaxData;
  uint32_t w[3];
  unsigned n = at.put(w);
  w[n++] = lockHeader;
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendRequest(h, opcode, w, n, 4 * n)) != 0 || (rc = receiveHeader(h, &reply)) != 0) return rc;
  if (reply.datalen < 24) {
    // Every answer of the server carries the 24 header bytes; a shorter one
    // would make the client read into the next reply.
    if ((rc = drain(h, uint64_t(reply.datalen) + reply.pad)) != 0) return rc;
    if (reply.result != 0) return mapResult(reply.result, 0);
    markDead(h);
    return kClientReceiveFailed;
  }
  if (reply.result == 0 && reply.datalen > kDataArea) {
    // No first reply is larger than the server's reply area; a length that
    // would not even read as a size can only come from a faulty server.
    markDead(h);
    return kClientReceiveFailed;
  }
  if ((rc = receivePart(h, header24, 24)) != 0) return rc;
  if (reply.result == 0) return int32_t(reply.datalen);
  if ((rc = drain(h, uint64_t(reply.datalen - 24) + reply.pad)) != 0) return rc;
  return mapResult(reply.result, 0);
}

}  // namespace

int32_t operationFileRead(int32_t h, uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t bufferOffset) {
  return chunkedRead(h, opRead, {false, 0, offset}, buffer, count, bufferOffset);
}
int32_t operation16GbFileRead(int32_t h, uint32_t high, uint32_t low, uint8_t* buffer, uint32_t count,
                              uint32_t bufferOffset) {
  return chunkedRead(h, op16GbRead, {true, high, low}, buffer, count, bufferOffset);
}
int32_t operationFileWrite(int32_t h, uint32_t offset, const uint8_t* buffer, uint32_t count, uint32_t bufferOffset) {
  return chunkedWrite(h, opWrite, {false, 0, offset}, buffer, count, bufferOffset);
}
int32_t operation16GbFileWrite(int32_t h, uint32_t high, uint32_t low, const uint8_t* buffer, uint32_t count,
                               uint32_t bufferOffset) {
  return chunkedWrite(h, op16GbWrite, {true, high, low}, buffer, count, bufferOffset);
}
int32_t operationFileInsert(int32_t h, uint32_t position, const uint8_t* buffer, uint32_t size, uint32_t bufferOffset) {
  return chunkedInsert(h, opInsert, {false, 0, position}, buffer, size, bufferOffset);
}
int32_t operation16GbFileInsert(int32_t h, uint32_t high, uint32_t low, const uint8_t* buffer, uint32_t size,
                                uint32_t bufferOffset) {
  return chunkedInsert(h, op16GbInsert, {true, high, low}, buffer, size, bufferOffset);
}
int32_t operationFileLockNRead(int32_t h, uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t bufferOffset) {
  return lockAndRead(h, opLockAndRead, {false, 0, offset}, buffer, count, bufferOffset);
}
int32_t operation16GbFileLockNRead(int32_t h, uint32_t high, uint32_t low, uint8_t* buffer, uint32_t count,
                                   uint32_t bufferOffset) {
  return lockAndRead(h, op16GbLockAndRead, {true, high, low}, buffer, count, bufferOffset);
}
int32_t operationFileReadRecordSize(int32_t h, uint32_t offset, uint32_t lockHeader, uint8_t* header24) {
  return recordSize(h, opReadRecord, {false, 0, offset}, lockHeader, header24);
}
int32_t operation16GbFileReadRecordSize(int32_t h, uint32_t high, uint32_t low, uint32_t lockHeader,
                                        uint8_t* header24) {
  return recordSize(h, op16GbReadRecord, {true, high, low}, lockHeader, header24);
}

// The bytes still waiting from the first reply, then further replies until
// `size` bytes are in. The first reply's bytes must fit the buffer: a first
// length above the size is refused before anything is read.
int32_t operationFileReadRecordData(int32_t h, uint8_t* buffer, uint32_t size, uint32_t bufferOffset,
                                    uint32_t firstLength) {
  if (!buffer) return kClientBadArgument;
  if (firstLength > size) return kClientBadArgument;
  int32_t maxData = maxDataFor(h);
  if (endedConnection(maxData)) return maxData;
  if (maxData <= 0) return kClientNoMaxData;
  uint8_t* to = buffer + bufferOffset;
  int32_t rc;
  if ((rc = receivePart(h, to, firstLength)) != 0) return rc;
  uint32_t got = firstLength;
  while (got < size) {
    ReplyHeader reply;
    if ((rc = receiveHeader(h, &reply)) != 0) return rc;
    if ((rc = dataReply(h, reply, to + got, size - got, 0)) != 0) return rc;
    if (reply.datalen == 0) break;  // nothing more will come
    got += reply.datalen;
  }
  return int32_t(got);
}
