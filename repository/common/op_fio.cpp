// Record and byte-range requests on the connection's repository file:
// reads, writes, locks, end-of-file queries, inserts and streamed record
// reads, in the 1 GB form (32-bit byte positions) and the 16 GB form
// (64-bit positions as two words; the end-of-data word counts 16-byte units).
//
// Appends are serialised by the end-of-data lock [252, 256), held from an
// insert's first piece to its last. The end-of-data word moves only after
// every byte of the record was written. Counts that the client sends are
// checked against the data actually present and the reply buffer.
#include <unistd.h>

#include <cstring>

#include "vault/dispatch.h"
#include "vault/handlers.h"
#include "vault/locks.h"
#include "vault/logging.h"
#include "vault/lusocket.h"
#include "vault/oslayer.h"
#include "vault/repofile.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

// Serves the requests that work on the connection's open file. A handler checks that its parameter
// words are present, decodes them and passes them to a shared worker: readInto for reads,
// writeFrom for writes, lockOrUnlock for locks. Those workers return a result code and leave data
// in rq.data with its length in *rq.datalen. Record reads differ, since readRecord builds and
// sends its replies itself, as many as the record needs. Inserts may span several requests, so the
// end-of-data lock taken by the first piece is still held when the next one arrives, and a failing
// piece gives it up.
uint32_t word(const Request& rq, unsigned i) { return wireWord(rq.params + 4 * i); }
// Must come before any word() call. It also keeps later subtractions such as paramlen - 12 from
// wrapping below zero.
bool hasWords(const Request& rq, unsigned n) { return rq.paramlen >= 4 * n; }
const char* pidOf(const Request& rq) { return rq.entry->pidText; }
const char* repoOf(const Request& rq) { return rq.entry->repositoryPath; }
int handleOf(const Request& rq) { return rq.entry->fileHandle; }
// The cast must precede the shift, which would otherwise be done in 32 bits. High 1 and low 16
// give 4294967312.
uint64_t pos64(uint32_t hi, uint32_t lo) { return (uint64_t(hi) << 32) | lo; }

void putReplyWord(Request& rq, unsigned i, uint32_t v) { putWireWord(rq.data + 4 * i, v); }

bool writable(const Request& rq) { return rq.entry->openMode & kModeReadWrite; }

// Lock or unlock through the lock layer; a time-out answers -33.
int32_t lockOrUnlock(Request& rq, const LockRange& r, uint32_t type) {
  // For a lock, both kLocked and kAccessDenied mean that the range was not obtained and are
  // answered as kLocked. Unlock results pass through unchanged.
  int32_t rc = lockRange(r, rq.entry, type, kWaitFactor);
  if (type == lockTypeLock && (rc == kAccessDenied || rc == kLocked)) {
    logInfoMessage("lockOrUnlock", "Lock timeout, PARAMETERS offset=[%lu:%lu] length=[%lu:%lu] %s[%s]",
                   (unsigned long)r.offsetHigh, (unsigned long)r.offsetLow, (unsigned long)r.lengthHigh,
                   (unsigned long)r.lengthLow, "PID", pidOf(rq));
    return kLocked;
  }
  return rc;
}

// Reads straight into the reply's data area, so count may not exceed kMaxData. The data length is
// zeroed first, so a refused or failed read reports no data. A read that meets the end of the file
// succeeds with the smaller count.
int32_t readInto(Request& rq, uint64_t offset, uint32_t count) {
  *rq.datalen = 0;
  if (count > kMaxData) return kBadParamLength;
  if (handleOf(rq) < 0) return kInvalidHandle;
  int32_t rc = basicRead(handleOf(rq), rq.data, count, offset);
  if (rc < 0) return rc;
  *rq.datalen = uint32_t(rc);
  return 0;
}

// The caller has already checked that count bytes are present at data. Handle, open mode and size
// limit are tested before a zero-length write is accepted, so even an empty write can be refused.
int32_t writeFrom(Request& rq, uint64_t offset, uint32_t count, const uint8_t* data, bool form16) {
  if (handleOf(rq) < 0) return kInvalidHandle;
  if (!writable(rq)) return kAccessDenied;
  if (form16) {
    // passes16GbLimit takes the low word alone, so a position that needs more than 32 bits has to
    // be refused first.
    if ((offset >> 32) != 0 || passes16GbLimit(uint32_t(offset), count)) return kTooLarge;
  } else {
    int64_t len = basicFileLength(handleOf(rq));
    if (len < 0) return int32_t(len);
    // The limit is tested from the larger of file length and offset. With a length of 1000, offset
    // 200 and count 50, the values tested are 1000 and 50, although the write ends at 250.
    uint64_t base = uint64_t(len) > offset ? uint64_t(len) : offset;
    if (passes1GbLimit(base, count)) return kTooLarge;
  }
  if (count == 0) {
    logInfoMessage("writeFrom", "Zero length write requested");
    return 0;
  }
  int32_t rc = basicWrite(handleOf(rq), data, count, offset);
  // basicWrite's non-negative result is folded to 0, because callers treat a nonzero value as a
  // failure.
  return rc < 0 ? rc : 0;
}

// ---- end-of-data lock and word ----

const LockRange kEodRange{0, kEodOffset, 0, kEodLength};

// Waits for the four bytes of the end-of-data word as lockOrUnlock does for a client's range.
// Locking them is what keeps two connections from appending at the same place.
int32_t subLockEOF(Request& rq, uint32_t type) {
  int32_t rc = lockRange(kEodRange, rq.entry, type, kWaitFactor);
  if (type == lockTypeLock && (rc == kLocked || rc == kAccessDenied)) {
    logInfoMessage("subLockEOF", "lock timeout, PARAMETERS offset=[%u] length=[%u] %s[%s]", kEodOffset, kEodLength,
                   "PID", pidOf(rq));
    return kLocked;
  }
  return rc;
}

// Takes the end-of-data lock and reads the word. On failure other than a
// time-out, the lock is released again.
int32_t subGetLibHeader(Request& rq, uint32_t* eod) {
  // On success the lock stays held and the caller must release it, through releaseAndAnswer on an
  // error or after writing the new word. The word is returned raw: a byte position for insert1Gb,
  // a count of 16-byte units for insert16Gb.
  int32_t rc = subLockEOF(rq, lockTypeLock);
  if (rc != 0) return rc;
  uint8_t b[4] = {0, 0, 0, 0};
  rc = basicRead(handleOf(rq), b, 4, kEodOffset);
  // Fewer than four bytes would leave part of the word as the zeros it was preset to, so a short
  // read counts as an error rather than a position.
  if (rc >= 0 && rc < 4) rc = kInvalidRecord;  // a file shorter than its header
  if (rc < 0) {
    subLockEOF(rq, lockTypeUnlock);
    return rc;
  }
  *eod = le32(b);
  return 0;
}

// Gives up the end-of-data lock on a failing insert and keeps the first error: the unlock's own
// result is dropped. A failing later piece comes here too, releasing the lock that the first piece
// took in an earlier request.
int32_t releaseAndAnswer(Request& rq, int32_t rc) {
  subLockEOF(rq, lockTypeUnlock);
  return rc;
}

// Call it with the end-of-data lock held and the record's bytes already written. Until the word
// changes, the next insert still starts at the old position.
int32_t writeEod(Request& rq, uint32_t value) {
  uint8_t b[4];
  putLe32(b, value);
  int32_t rc = basicWrite(handleOf(rq), b, 4, kEodOffset);
  return rc < 0 ? rc : 0;
}

// ---- record headers ----

struct HeaderRead {
  // Stays 0 unless the header was read and found valid, so after a failure readRecord sees a
  // length of 0 and stops after one reply.
  uint32_t usedLength = 0;
  bool locked = false;  // this request holds the header lock
};

// `length` is the file's length, taken by the caller just before.
int32_t readRecordHeader(Request& rq, uint64_t position, bool form16, uint32_t lockHeader, uint8_t* out,
                         HeaderRead* hr, int64_t len) {
  // The two forms differ at the boundary: a position equal to the length is past the end for the
  // 16 GB form but not for the 1 GB form. readRecord has already answered that case for both.
  bool past = form16 ? (position >= uint64_t(len) || (position >> 32) != 0) : uint64_t(len) < position;
  if (past) {
    logErrorMessage("subREAD_RECORD_HEADER", "Tried to read past end of repository.");
    return kPastEnd;
  }
  LockRange r{uint32_t(position >> 32), uint32_t(position), 0, kRecordHeaderSize};
  logDebugMessage("subREAD_RECORD_HEADER", "Locking Record Header offset=[%u] length=[%u] %s[%s]", unsigned(position),
                  kRecordHeaderSize, "PID", pidOf(rq));
  // Only lockHeader 1 asks for lockTypeLock with the normal wait. Any other value asks for
  // lockTypeRead with a factor of 2, and hr->locked stays false.
  int32_t rc = lockRange(r, rq.entry, lockHeader == 1 ? lockTypeLock : lockTypeRead, lockHeader == 1 ? kWaitFactor : 2);
  if (rc == kLocked || rc == kAccessDenied) {
    logInfoMessage("subREAD_RECORD_HEADER", "Lock timeout, PARAMETERS offset=[%u] length=[%lu] %s[%s]",
                   unsigned(position), (unsigned long)kRecordHeaderSize, "PID", pidOf(rq));
    return kLocked;
  }
  if (rc != 0) return rc;
  hr->locked = lockHeader == 1;
  // Does nothing unless this request took the header lock. Clearing the flag afterwards keeps
  // readRecord from unlocking the same range a second time.
  auto unlockHeader = [&] {
    if (!hr->locked) return;
    if (lockRange(r, rq.entry, lockTypeUnlock, 0) != 0)
      logWarningMessage("subREAD_RECORD_HEADER", "Unlock failed, PARAMETERS offset=[%u] lockHeader=[%u] %s[%s], repository %s",
                        unsigned(position), lockHeader, "PID", pidOf(rq), repoOf(rq));
    hr->locked = false;
  };
  // The header area goes into the reply even when the read fails or falls short, so bytes that
  // were not read are sent as zeros.
  memset(out, 0, kRecordHeaderSize);
  rc = basicRead(handleOf(rq), out, kRecordHeaderSize, position);
  if (rc == kLocked) {
    logWarningMessage("subREAD_RECORD_HEADER", "Record locked, error %d, PARAMETERS offset=[%u] lockHeader=[%u] %s[%s], repository %s",
                      int(rc), unsigned(position), lockHeader, "PID", pidOf(rq), repoOf(rq));
    // Returns with hr->locked still set, as does the next failure. readRecord sees the nonzero
    // result and releases the header lock just before it replies.
    return kLocked;
  }
  if (rc < 0) {
    logErrorMessage("subREAD_RECORD_HEADER", "Read failed, error %d, PARAMETERS offset=[%u] lockHeader=[%u] %s[%s], repository %s",
                    int(rc), unsigned(position), lockHeader, "PID", pidOf(rq), repoOf(rq));
    return rc;
  }
  // Happens when the position lies within the last few bytes of the file, with less than a whole
  // header left.
  if (rc < int32_t(kRecordHeaderSize)) {
    logWarningMessage("subREAD_RECORD_HEADER", "Read of header failed, %d bytes read, PARAMETERS offset=[%u] lockHeader=[%u] %s[%s], repository %s",
                      int(rc), unsigned(position), lockHeader, "PID", pidOf(rq), repoOf(rq));
    unlockHeader();  // a short header must not leave its lock behind
    return kInvalidRecord;
  }
  RecordHeader h = decodeRecordHeader(out);
  RecordCheck check = checkRecordHeader(h);
  if (check != RecordCheck::Valid) {
    if (check == RecordCheck::BadSize)
      logWarningMessage("subREAD_RECORD_HEADER", "Invalid record found, inconsistent size,PARAMETERS offset=[%u] lockHeader=[%u] %s[%s], repository %s",
                        unsigned(position), lockHeader, "PID", pidOf(rq), repoOf(rq));
    else
      logWarningMessage("subREAD_RECORD_HEADER", "Invalid record found, checkpattern failed, PARAMETERS offset=[%u] lockHeader=[%ld] %s[%s], repository %s",
                        unsigned(position), long(lockHeader), "PID", pidOf(rq), repoOf(rq));
    unlockHeader();
    // readRecord turns this code into a reply with result 0 and the header bytes as data, so the
    // client receives the invalid header itself.
    return kInvalidRecord;
  }
  hr->usedLength = h.usedLength;
  return 0;
}

// The first reply of a record read without the header lock, made with
// fewer calls: the header and the start of the body in one read (a second
// one only for what lies past kQuickRead), and one probe for other
// connections' locks over [position, position + the first reply's length),
// which is free exactly when both the header's and the body's ranges are.
// Only the plain case is taken here: a valid header, every byte of the first
// reply present and no lock in the way. Anything else answers false having
// logged nothing and changed nothing, and the caller reads the record the
// long way, which answers every other case as it always has.
constexpr uint32_t kQuickRead = 4096;

// Needs position < fileLength, or the subtraction below would wrap. On success data holds the
// whole first reply and *datalen its length, and the caller must not read the body again.
bool quickFirstReply(Request& rq, uint64_t position, int64_t fileLength, uint8_t* data, HeaderRead* hr,
                     uint32_t* datalen) {
  int fd = handleOf(rq);
  uint64_t avail = uint64_t(fileLength) - position;  // the caller saw position < fileLength
  // With 10000 bytes left the first read asks for 4096, with 3000 left it asks for 3000. Fewer
  // than a header's worth cannot be a plain case.
  uint32_t want = uint32_t(avail < kQuickRead ? avail : kQuickRead);
  // The second test keeps position plus a full reply within the signed 64-bit offset that pread
  // takes.
  if (want < kRecordHeaderSize || position > uint64_t(INT64_MAX) - kMaxData) return false;
  ssize_t got = pread(fd, data, want, off_t(position));
  if (got < ssize_t(kRecordHeaderSize)) return false;
  RecordHeader h = decodeRecordHeader(data);
  if (checkRecordHeader(h) != RecordCheck::Valid) return false;
  // The header decides how much is sent. For a used length of 500 the read may have brought in
  // 4096 bytes, but only 500 are reported.
  uint32_t first = h.usedLength < kMaxData ? h.usedLength : kMaxData;
  if (uint32_t(got) < first) {
    // If first is 6000 and got is 4096, this fetches the remaining 1904 bytes from position + 4096
    // and places them directly behind the others.
    uint32_t rest = first - uint32_t(got);
    if (pread(fd, data + got, rest, off_t(position + uint64_t(got))) != ssize_t(rest)) return false;
  }
  // The bytes already read count only if this probe finds the range free; otherwise the caller
  // starts again with readRecordHeader, which waits for the lock.
  if (probeForeignLock(fd, position, first, false) != 0) return false;
  // The same text that readRecordHeader logs, though here the range was only probed. With no lock
  // taken, hr->locked is false and nothing has to be released later.
  logDebugMessage("subREAD_RECORD_HEADER", "Locking Record Header offset=[%u] length=[%u] %s[%s]", unsigned(position),
                  kRecordHeaderSize, "PID", pidOf(rq));
  hr->usedLength = h.usedLength;
  hr->locked = false;
  *datalen = first;
  return true;
}

// Fills the header at the front of the reply buffer; the data sits kHeaderSize bytes further on
// and is left as it is. memcpy makes no demand on the buffer's alignment.
void setReply(uint8_t* reply, int32_t result, uint32_t datalen) {
  ReplyHeader h{result, 0, datalen};
  memcpy(reply, &h, sizeof h);
}

// Sends its own replies and returns 0 once they are out. A bad handle or an unknown file length is
// returned as a code before anything was sent, and a failed send returns kEndConnection. Only a
// lockHeader of 1 locks the record's header, and after a successful read that lock stays with the
// connection.
int32_t readRecord(Request& rq, uint64_t position, uint32_t lockHeader, bool form16) {
  ConnectionEntry* e = rq.entry;
  if (handleOf(rq) < 0) return kInvalidHandle;
  uint8_t* data = rq.reply + kHeaderSize;
  int64_t fileLength = basicFileLength(handleOf(rq));
  if (fileLength < 0) {
    logErrorMessage("basicCheckOffset", "Error getting EOF.");
    return int32_t(fileLength);
  }
  // Answered here with zeros for the header. The test also guarantees position < fileLength for
  // quickFirstReply.
  if (position >= uint64_t(fileLength) || (form16 && (position >> 32) != 0)) {
    memset(data, 0, kRecordHeaderSize);
    setReply(rq.reply, kPastEnd, kRecordHeaderSize);
    if (subSendReply(e, rq.reply) != 0) return kEndConnection;
    return 0;
  }
  logDebugMessage("operationReadRecord", "Parameters offset=[%u] lockHeader=[%u] ", unsigned(position), lockHeader);
  HeaderRead hr;
  uint32_t quick = 0;  // the first reply's data length when quickFirstReply made it
  // A request for the header lock has to take the long way, because the quick one never acquires a
  // lock.
  int32_t result = lockHeader != 1 && quickFirstReply(rq, position, fileLength, data, &hr, &quick)
                       ? 0
                       : readRecordHeader(rq, position, form16, lockHeader, data, &hr, fileLength);
  if (result == kInvalidRecord) {
    logWarningMessage("operationReadRecord", "Invalid record read from repository rc = %d.", int(kInvalidRecord));
    // The result is 0 on purpose of the protocol's data path: the client gets a header-sized reply
    // holding whatever readRecordHeader read and judges the header from that.
    setReply(rq.reply, 0, kRecordHeaderSize);
    if (subSendReply(e, rq.reply) != 0) {
      logErrorMessage("operationReadRecord", "Error replying (header) to client rc = %d.", -1);
      return kEndConnection;
    }
    return 0;
  }
  uint64_t length = hr.usedLength;
  uint64_t sent = 0;
  bool first = true;
  // A record of several replies is one stream: corked, its replies leave in
  // full segments instead of one partly filled segment each; the last reply
  // is sent when the cork comes off. The bytes are the same.
  bool corked = length > kMaxData && socketCork(clientSocket(), 1) == 0;
  // The first reply carries the header and the start of the body, later ones only body bytes. A
  // record of 2 * kMaxData + 100 bytes goes out as kMaxData, kMaxData and 100. The position of
  // each read is the record's start plus what was sent so far.
  for (;;) {
    // The length for a reply without body data: a header alone, or a failure, where the result
    // code tells the client that the read went wrong.
    uint32_t datalen = kRecordHeaderSize;
    if (first && quick != 0) {
      datalen = quick;
      first = false;
    } else if (first) {
      if (result == 0 && length > kRecordHeaderSize) {
        // The header already occupies the front of the reply, so its size comes off the limit and
        // the body is read in directly behind it.
        uint32_t n = uint32_t((length < kMaxData ? length : kMaxData) - kRecordHeaderSize);
        int32_t rc = basicRead(handleOf(rq), data + kRecordHeaderSize, n, position + kRecordHeaderSize);
        if (rc < 0) {
          logWarningMessage("operationReadRecord", "Read failed on first send, rc = %d, PARAMETERS offset=[%u] lockHeader=[%u] %s[%s], repository %s",
                            int(rc), unsigned(position), lockHeader, "PID", pidOf(rq), repoOf(rq));
          // A nonzero result makes this reply the last one, whatever is left of the record.
          result = rc;
        } else {
          datalen += uint32_t(rc);
        }
      }
      first = false;
    } else {
      uint64_t left = length - sent;
      uint32_t n = uint32_t(left < kMaxData ? left : kMaxData);
      int32_t rc = basicRead(handleOf(rq), data, n, position + sent);
      if (rc < 0) {
        logWarningMessage("operationReadRecord", "Read failed on multiple send, rc = %d, PARAMETERS offset=[%u] lockHeader=[%ld] %s[%s], repository %s",
                          int(rc), unsigned(position), long(lockHeader), "PID", pidOf(rq), repoOf(rq));
        logErrorMessage("operationReadRecord", "Read error value %d", int(rc));
        result = rc;
      } else {
        datalen = uint32_t(rc);
      }
    }
    sent += datalen;
    logDebugMessage("operationReadRecord", "rc=[%lu] Bytes read=[%lu] Used Length=[%lu] %s[%s]", (unsigned long)result,
                    (unsigned long)sent, (unsigned long)length, "PID", pidOf(rq));
    // A failure ends the loop at once, so the client sees the error in the result of the final
    // reply.
    bool last = sent >= length || result != 0;
    // The header lock is released only when the read failed. After success it belongs to the
    // client, which gives it up with an unlock request. Unlocking before the reply means the range
    // is free by the time the client learns of the failure.
    if (last && hr.locked && result != 0) {
      LockRange r{uint32_t(position >> 32), uint32_t(position), 0, kRecordHeaderSize};
      logDebugMessage("operationReadRecord", "Unlocking Record Header offset=[%u] length=[%u] %s[%s]", unsigned(position),
                      kRecordHeaderSize, "PID", pidOf(rq));
      if (lockRange(r, e, lockTypeUnlock, 0) != 0)
        logWarningMessage("operationReadRecord", "Unlock failed, PARAMETERS offset=[%u] lockHeader=[%u] %s[%s], repository %s",
                          unsigned(position), lockHeader, "PID", pidOf(rq), repoOf(rq));
    }
    setReply(rq.reply, result, datalen);
    if (subSendReply(e, rq.reply) != 0) {
      logErrorMessage("operationReadRecord", "Error replying (header) to client");
      return kEndConnection;
    }
    if (last) break;
  }
  // Taking the cork off pushes out the last, partly filled segment, which would otherwise be held
  // back for a while.
  if (corked) socketCork(clientSocket(), 0);
  return 0;
}

// ---- inserts ----

int32_t insert1Gb(Request& rq) {
  if (!hasWords(rq, 3)) return kBadParamLength;
  uint32_t position = word(rq, 0), length = word(rq, 1), phase = word(rq, 2);
  *rq.datalen = 0;
  // The data follows three words, so the length is held against what remains after 12 bytes.
  if (length > rq.paramlen - 12) return kBadParamLength;
  logInfoMessage("operationInsert", "PARAMETERS offset=[%u] length=[%u] status=[%ld] %s[%s]", position, length, long(phase),
                 "PID", pidOf(rq));
  if (handleOf(rq) < 0) return kInvalidHandle;
  if (!writable(rq)) return kAccessDenied;
  if (phase == 1 || phase == 4) {
    // Replaces the client's offset by the end of data, read under the lock, so that no other
    // insert can be given the same place.
    int32_t rc = subGetLibHeader(rq, &position);
    if (rc != 0) return rc;
  }
  if (passes1GbLimit(position, length)) {
    logErrorMessage("operationInsert", "Tried to INSERT past MAX repository size. Max repository size is %d kB.",
                    int(kMaxRepositoryKb));
    return releaseAndAnswer(rq, kTooLarge);
  }
  // Guards the file's own header, end-of-data word included, whether the position came from the
  // client or from a damaged word.
  if (position < kFileHeaderSize) {
    logErrorMessage("operationInsert", "Tried to INSERT inside repository header.");
    return releaseAndAnswer(rq, kInsideHeader);
  }
  if (length > 0) {
    int32_t rc = basicWrite(handleOf(rq), rq.params + 12, length, position);
    if (rc < 0) return releaseAndAnswer(rq, rc);
  }
  // The 32-bit sum relies on the limit check above.
  uint32_t next = position + length;
  if (phase == 3 || phase == 4) {
    // The word is written while the lock is still held, so the next connection to get the lock
    // reads the new end. The insert is counted only after both steps succeeded.
    int32_t rc = writeEod(rq, next);
    if (rc != 0) return releaseAndAnswer(rq, rc);
    rc = subLockEOF(rq, lockTypeUnlock);
    if (rc != 0) return rc;
    UpdateStatistic(rq.entry, stInserted);
  }
  putReplyWord(rq, 0, next);
  putReplyWord(rq, 1, position);
  *rq.datalen = 8;
  return 0;
}

// Follows the phases of insert1Gb with positions in two words. The end-of-data word counts 16-byte
// units, so it is converted on the way in and the data is padded to a whole unit at the end.
int32_t insert16Gb(Request& rq) {
  if (!hasWords(rq, 4)) return kBadParamLength;
  uint32_t high = word(rq, 0), low = word(rq, 1), length = word(rq, 2), phase = word(rq, 3);
  *rq.datalen = 0;
  if (length > rq.paramlen - 16) return kBadParamLength;
  logInfoMessage("operation16GbInsert", "PARAMETERS offset=[%u:%u] length=[%u] status=[%ld] %s[%s]", high, low, length,
                 long(phase), "PID", pidOf(rq));
  if (handleOf(rq) < 0) return kInvalidHandle;
  if (!writable(rq)) return kAccessDenied;
  if (phase == 1 || phase == 4) {
    uint32_t w = 0;
    int32_t rc = subGetLibHeader(rq, &w);
    if (rc != 0) return rc;
    // Multiplies the unit count by 16 across two words. A word of 0x1000 gives high 0 and low
    // 65536, while 0x10000000 gives high 1 and low 0, which the next test answers with kTooLarge.
    high = w >> 28;
    low = w << 4;
  }
  if (high != 0 || passes16GbLimit(low, length)) {
    logErrorMessage("operation16GbInsert", "Tried to INSERT past MAX repository size. Max repository size is %d kB.",
                    int(kMaxRepositoryKb16));
    return releaseAndAnswer(rq, kTooLarge);
  }
  if (low < kFileHeaderSize) {
    logErrorMessage("operation16GbInsert", "Tried to INSERT inside repository header.");
    return releaseAndAnswer(rq, kInsideHeader);
  }
  if (length > 0) {
    int32_t rc = basicWrite(handleOf(rq), rq.params + 16, length, low);
    if (rc < 0) return releaseAndAnswer(rq, rc);
  }
  // Summed in 64 bits, because a low position near the top of its range plus the length may not
  // fit 32.
  uint64_t next = uint64_t(low) + length;
  uint32_t nextHigh = uint32_t(next >> 32), nextLow = uint32_t(next);
  if (phase == 3 || phase == 4) {
    uint64_t units = unitsOf(next);
    // Data ending at 100005 takes 6251 units, or 100016 bytes, so 11 zero bytes are added. The
    // next record then starts exactly where the word says.
    uint32_t padding = uint32_t(units * 16 - next);
    if (padding) {
      logDebugMessage("operation16GbInsert", " Padding: %lu", (unsigned long)padding);
      static const uint8_t zeros[16] = {};
      int32_t rc = basicWrite(handleOf(rq), zeros, padding, next);
      if (rc < 0) return releaseAndAnswer(rq, rc);
    }
    int32_t rc = writeEod(rq, uint32_t(units));
    if (rc != 0) return releaseAndAnswer(rq, rc);
    rc = subLockEOF(rq, lockTypeUnlock);
    if (rc != 0) return rc;
    UpdateStatistic(rq.entry, stInserted);
    // The closing reply gives the new end in units, 6251 in the example above, where earlier
    // pieces get a byte position. The record's own position stays in bytes.
    nextLow = uint32_t(units);
  }
  putReplyWord(rq, 0, nextHigh);
  putReplyWord(rq, 1, nextLow);
  putReplyWord(rq, 2, high);
  putReplyWord(rq, 3, low);
  *rq.datalen = 16;
  return 0;
}

}  // namespace

// ---- reads ----

int32_t operationRead(Request& rq) {
  if (!hasWords(rq, 2)) return kBadParamLength;
  uint32_t offset = word(rq, 0), count = word(rq, 1);
  logInfoMessage("operationRead", "PARAMETERS offset=[%u] length=[%u] %s[%s], repository %s", offset, count, "PID",
                 pidOf(rq), repoOf(rq));
  uint32_t range[2] = {offset, count};
  // The read is bracketed by a read lock only when the connection's readLockFlag is set;
  // operation16GbRead does so for every request.
  bool bracket = rq.entry->readLockFlag != 0;
  if (bracket) genericLock(range, rq.entry, lockTypeRead, 2);
  int32_t rc = readInto(rq, offset, count);
  if (bracket) genericLock(range, rq.entry, lockTypeReadUnlock, 2);
  return rc;
}

int32_t operation16GbRead(Request& rq) {
  if (!hasWords(rq, 3)) return kBadParamLength;
  uint32_t high = word(rq, 0), low = word(rq, 1), count = word(rq, 2);
  logInfoMessage("operation16GbRead", "PARAMETERS offset=[%u%09u] length=[%ld] %s[%s], repository %s", high, low,
                 long(count), "PID", pidOf(rq), repoOf(rq));
  uint32_t range[3] = {high, low, count};
  generic16GbLock(range, rq.entry, lockTypeRead, 2);
  int32_t rc = readInto(rq, pos64(high, low), count);
  generic16GbLock(range, rq.entry, lockTypeReadUnlock, 2);
  return rc;
}

int32_t operationLockAndRead(Request& rq) {
  if (!hasWords(rq, 3)) return kBadParamLength;
  uint32_t offset = word(rq, 0), lockLength = word(rq, 1), count = word(rq, 2);
  *rq.datalen = 0;
  // Checked before locking, though readInto checks it again, so that a request refused for its
  // count leaves no lock behind.
  if (count > kMaxData) return kBadParamLength;
  // The locked length and the read count are separate, so a client may lock a whole record and
  // fetch just its start. After success the range stays locked.
  int32_t rc = lockOrUnlock(rq, {0, offset, 0, lockLength}, lockTypeLock);
  if (rc != 0) return rc;
  return readInto(rq, offset, count);
}

int32_t operation16GbLockAndRead(Request& rq) {
  if (!hasWords(rq, 4)) return kBadParamLength;
  uint32_t high = word(rq, 0), low = word(rq, 1), lockLength = word(rq, 2), count = word(rq, 3);
  *rq.datalen = 0;
  if (count > kMaxData) return kBadParamLength;
  int32_t rc = lockOrUnlock(rq, {high, low, 0, lockLength}, lockTypeLock);
  if (rc != 0) return rc;
  return readInto(rq, pos64(high, low), count);
}

// ---- writes ----

int32_t operationWrite(Request& rq) {
  if (!hasWords(rq, 2)) return kBadParamLength;
  uint32_t offset = word(rq, 0), count = word(rq, 1);
  // The count comes from the client, and bytes beyond the parameters actually received must not
  // reach the file.
  if (count > rq.paramlen - 8) return kBadParamLength;
  logInfoMessage("operationWrite", "PARAMETERS offset=[%u] length=[%u] %s[%s], repository %s", offset, count, "PID",
                 pidOf(rq), repoOf(rq));
  return writeFrom(rq, offset, count, rq.params + 8, false);
}

int32_t operation16GbWrite(Request& rq) {
  if (!hasWords(rq, 3)) return kBadParamLength;
  uint32_t high = word(rq, 0), low = word(rq, 1), count = word(rq, 2);
  if (count > rq.paramlen - 12) return kBadParamLength;
  logInfoMessage("operation16GbWrite", "PARAMETERS offset=[%u:%u] length=[%u] %s[%s], repository %s", high, low, count,
                 "PID", pidOf(rq), repoOf(rq));
  return writeFrom(rq, pos64(high, low), count, rq.params + 12, true);
}

// The lock range comes first in the parameters, then the write's offset and count, then the data
// at byte 16. The two ranges need not match.
int32_t operationWriteAndUnlock(Request& rq) {
  if (!hasWords(rq, 4)) return kBadParamLength;
  uint32_t lockOffset = word(rq, 0), lockLength = word(rq, 1), offset = word(rq, 2), count = word(rq, 3);
  if (count > rq.paramlen - 16) return kBadParamLength;
  *rq.datalen = 0;
  logInfoMessage("operationWriteAndUnlock",
                 "PARAMETERS writeoffset=[%u] writelength=[%u] lockoffset=[%ld] locklength=[%u] %s[%s] repository %s",
                 offset, count, long(lockOffset), lockLength, "PID", pidOf(rq), repoOf(rq));
  int32_t rc = writeFrom(rq, offset, count, rq.params + 16, false);
  // The range is unlocked only after the write succeeded, so a client whose write failed still
  // holds it.
  if (rc != 0) return rc;
  return lockOrUnlock(rq, {0, lockOffset, 0, lockLength}, lockTypeUnlock);
}

// ---- locks ----

int32_t operationLock(Request& rq) {
  if (!hasWords(rq, 2)) return kBadParamLength;
  uint32_t offset = word(rq, 0), length = word(rq, 1);
  logInfoMessage("operationLock", "PARAMETERS offset=[%u] length=[%ld] %s[%s], repository %s", offset, long(length),
                 "PID", pidOf(rq), repoOf(rq));
  return lockOrUnlock(rq, {0, offset, 0, length}, lockTypeLock);
}

int32_t operationUnlock(Request& rq) {
  if (!hasWords(rq, 2)) return kBadParamLength;
  uint32_t offset = word(rq, 0), length = word(rq, 1);
  logInfoMessage("operationUnlock", "PARAMETERS offset=[%u] length=[%ld] %s[%s], repository %s", offset, long(length),
                 "PID", pidOf(rq), repoOf(rq));
  return lockOrUnlock(rq, {0, offset, 0, length}, lockTypeUnlock);
}

// The length is a single word here, so the range's high length word is 0; lockLarge takes both
// words of it.
static int32_t lock16(Request& rq, uint32_t type, const char* name) {
  if (!hasWords(rq, 3)) return kBadParamLength;
  uint32_t high = word(rq, 0), low = word(rq, 1), length = word(rq, 2);
  logInfoMessage(name, "PARAMETERS offset=[%u:%u] length=[%lu] %s[%s], repository %s", high, low,
                 (unsigned long)length, "PID", pidOf(rq), repoOf(rq));
  return lockOrUnlock(rq, {high, low, 0, length}, type);
}

static int32_t lockLarge(Request& rq, uint32_t type, const char* name) {
  if (!hasWords(rq, 4)) return kBadParamLength;
  // Words 1, 0, 1, 0 describe a range that starts at 4 GB and is 4 GB long.
  LockRange r{word(rq, 0), word(rq, 1), word(rq, 2), word(rq, 3)};
  logInfoMessage(name, "PARAMETERS offset=[%lu:%lu] length=[%lu:%lu] %s[%s], repository %s",
                 (unsigned long)r.offsetHigh, (unsigned long)r.offsetLow, (unsigned long)r.lengthHigh,
                 (unsigned long)r.lengthLow, "PID", pidOf(rq), repoOf(rq));
  return lockOrUnlock(rq, r, type);
}

int32_t operation16GbLock(Request& rq) { return lock16(rq, lockTypeLock, "operation16GbLock"); }
int32_t operation16GbUnlock(Request& rq) { return lock16(rq, lockTypeUnlock, "operation16GbUnlock"); }
int32_t operation16GbLargeLock(Request& rq) { return lockLarge(rq, lockTypeLock, "operation16GbLargeLock"); }
int32_t operation16GbLargeUnlock(Request& rq) { return lockLarge(rq, lockTypeUnlock, "operation16GbLargeUnlock"); }

// ---- end of file ----

int32_t operationGetEOF(Request& rq) {
  *rq.datalen = 0;
  if (handleOf(rq) < 0) return kInvalidHandle;
  // Answers the file's physical length, not the end-of-data word that inserts maintain.
  int64_t len = basicFileLength(handleOf(rq));
  if (len < 0) return int32_t(len);
  logInfoMessage("operationGetEOF", "EOF=[%d]", int(len));
  putReplyWord(rq, 0, uint32_t(len));
  *rq.datalen = 4;
  return 0;
}

int32_t operation16GbGetEOF(Request& rq) {
  *rq.datalen = 0;
  if (handleOf(rq) < 0) return kInvalidHandle;
  int64_t len = basicFileLength(handleOf(rq));
  if (len < 0) return int32_t(len);
  // Rounded up to whole units, so a length of 100005 bytes is reported as 6251.
  uint32_t units = uint32_t(unitsOf(uint64_t(len)));
  logInfoMessage("operation16GbGetEOF", "EOF=[%d]", int(units));
  putReplyWord(rq, 0, units);
  *rq.datalen = 4;
  return 0;
}

int32_t operationInsert(Request& rq) { return insert1Gb(rq); }
int32_t operation16GbInsert(Request& rq) { return insert16Gb(rq); }

int32_t operationReadRecord(Request& rq) {
  if (!hasWords(rq, 2)) return kBadParamLength;
  return readRecord(rq, word(rq, 0), word(rq, 1), false);
}

int32_t operation16GbReadRecord(Request& rq) {
  if (!hasWords(rq, 3)) return kBadParamLength;
  // Position in two words, then the header lock flag as the third; the 1 GB form has the flag as
  // its second word.
  return readRecord(rq, pos64(word(rq, 0), word(rq, 1)), word(rq, 2), true);
}

}  // namespace vault
