// The tool's connection to a server and its request exchange: connect with
// the greeting and the own-address request, the server check, and one
// routine per request. Every exchange sends the 12-byte header and the
// parameters in one send and receives the reply into the run's reply
// buffer; replies whose data and pad exceed 32768 bytes are refused. Any
// send or receive failure closes the socket and marks it -1, so a closed
// descriptor number is never used again. Replies never put more bytes into
// a caller's area than it asked for.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctl.h"
#include "vault/netsocket.h"
#include "vault/protocol.h"

namespace vaultctl {

LastError lastError;

namespace {

uint8_t requestBuffer[vault::kHeaderSize + 32768];
uint8_t replyBuffer[kReplyArea];
uint32_t runMaxData = 0;
constexpr int kSocketBuffer = 65536;

int setError(int code) {
  lastError.code = code;
  lastError.text = strerror(errno);
  return -code;
}

void putWord(uint8_t* p, uint32_t v) { vault::putWireWord(p, v); }

int portFor(uint16_t port) {
  if (port != kDefaultPort) return port;
  const char* env = getenv("VAULTD_CTRL_PORT");
  if (!env) return kDefaultPort;
  long v = strtol(env, nullptr, 10);
  return (v > 0 && v < 65536) ? int(v) : kDefaultPort;
}

// Socket, greeting and own address. Answers the socket layer's result when
// no socket came; the greeting and own-address failures only set the error.
int attach(Connection& c, const char* host, uint16_t port) {
  int s = vault::ctl::connectToHost(host, port);
  if (s < 0) return s;
  c.socket = s;
  // The socket layer asks for at least 12288-byte buffers. A receive window
  // smaller than a full reply (12 + 30720 bytes) would make every such reply
  // wait for the sender's persist timer (about 200 ms), so both buffers are
  // raised to hold the largest request and reply (a buffer that holds more
  // already is left as the kernel sized it).
  vault::net::socketSetBufferSize(s, kSocketBuffer);
  uint8_t g[4];
  if (vault::ctl::recvAll(s, g, 4) != 4) {
    closeConnection(c);
    setError(errSetupQuery);
    return 0;
  }
  if (vault::decodeGreeting(g) == 0) {
    closeConnection(c);
    setError(errRefused);
    return 0;
  }
  if (requestOwnAddress(c) < 0) setError(errSetupQuery);
  return 0;
}

}  // namespace

uint32_t maxDataSize() { return runMaxData; }

void closeConnection(Connection& c) {
  if (c.socket >= 0) vault::ctl::closeSocket(c.socket);
  c.socket = -1;
}

int connectServer(Connection& c, const std::string& host, bool once) {
  c = Connection{};
  c.host = host;
  if (host.empty()) return setError(errBadArgument);
  uint16_t port = uint16_t(portFor(settings.port));
  int rc = 0;
  bool failedBefore = false;
  for (int counter = 30; counter > 0; --counter) {
    rc = attach(c, host.c_str(), port);
    if (rc == 0) break;
    if (once) break;
    failedBefore = true;
    progress("\rConnection to [%s] port [%d] failed.  Retrying [%d]  ", host.c_str(), int(port), counter);
    sleep(1);
  }
  if (once && rc != 0) {
    writeResult(1, "Could not connect to an VAULTD on %s:%d. Ensure that you have the correct server address and port "
                   "number and that VAULTD is running on that machine.\r\n",
                host.c_str(), int(port));
    closeResultFile();
  } else if (!once) {
    if (rc == 0 && failedBefore) progress("\r%-63s\n", "Connected");
    else if (rc != 0) progress("\r%63s\r", "");
  }
  if (rc != 0) {
    setError(errNoConnection);
    say("Unable to connecto to VAULTD at [%s] or IP Address is unkown.", host.c_str());
    return -errNoConnection;
  }
  return 0;
}

int serverCheck(Connection& c) {
  uint32_t word = 0;
  if (requestServerType(c, &word) < 0) {
    say("Error querying server");
    return -1;
  }
  c.kind = int(word & 3);
  if (requestMaxData(c) < 0) {
    lastError.code = errSetupQuery;
    return -1;
  }
  return 0;
}

int exchange(Connection& c, uint32_t opcode, const uint8_t* params, uint32_t paramlen, uint8_t** data,
             uint32_t* datalen) {
  *data = replyBuffer;
  *datalen = 0;
  if (c.socket < 0) return setError(errNoConnection);
  if (paramlen > sizeof requestBuffer - vault::kHeaderSize) return setError(errBadArgument);
  vault::encodeRequestHeader(requestBuffer, {opcode, 0, paramlen});
  if (paramlen) memcpy(requestBuffer + vault::kHeaderSize, params, paramlen);
  if (vault::ctl::sendAll(c.socket, requestBuffer, vault::kHeaderSize + paramlen) !=
      int32_t(vault::kHeaderSize + paramlen)) {
    closeConnection(c);
    return setError(errSend);
  }
  uint8_t h[vault::kHeaderSize];
  if (vault::ctl::recvAll(c.socket, h, sizeof h) != int32_t(sizeof h)) {
    closeConnection(c);
    return setError(errReplyHeader);
  }
  vault::ReplyHeader r = vault::decodeReplyHeader(h);
  uint64_t body = uint64_t(r.pad) + r.datalen;
  if (body > kReplyArea) {
    closeConnection(c);
    return setError(errReplyTooLong);
  }
  if (body && vault::ctl::recvAll(c.socket, replyBuffer, uint32_t(body)) != int32_t(body)) {
    closeConnection(c);
    return setError(errReplyBody);
  }
  *datalen = r.datalen;
  // The connection list answers the number of connections listed.
  if (r.result > 0 && opcode == vault::opGetConnectionList) return r.result;
  if (r.result > 0) {
    lastError.code = r.result;
    lastError.serverErrno = r.result;
    lastError.text.assign(reinterpret_cast<char*>(replyBuffer), r.datalen);
    return -r.result;
  }
  if (r.result < 0) {
    // Negated without overflow: the most negative word keeps its bits.
    lastError.code = int(0u - uint32_t(r.result));
    lastError.text.clear();
    return r.result;
  }
  return 0;
}

int endConnection(Connection& c) {
  if (c.socket < 0) return 0;
  uint8_t* d;
  uint32_t n;
  exchange(c, vault::opQuit, nullptr, 0, &d, &n);
  closeConnection(c);
  return 0;
}

int requestOpen(Connection& c, uint32_t mode, const std::string& path) {
  if (path.size() > 1023) return setError(errBadArgument);
  uint8_t p[4 + 1024];
  putWord(p, mode & 0xFFFF);
  memcpy(p + 4, path.data(), path.size());
  uint8_t* d;
  uint32_t n;
  int rc = exchange(c, vault::opOpen, p, uint32_t(4 + path.size()), &d, &n);
  return rc < 0 ? rc : c.socket;
}

int requestClose(Connection& c) {
  uint8_t* d;
  uint32_t n;
  return exchange(c, vault::opClose, nullptr, 0, &d, &n);
}

int requestCreate(Connection& c, const std::string& path) {
  if (path.size() > 1023) return setError(errBadArgument);
  uint8_t p[4 + 1024];
  putWord(p, 0);
  memcpy(p + 4, path.data(), path.size());
  uint8_t* d;
  uint32_t n;
  int rc = exchange(c, vault::opCreate, p, uint32_t(4 + path.size()), &d, &n);
  if (rc < 0) return rc;
  return requestClose(c);
}

// The 4-byte word of a reply that must carry exactly one.
static int wordReply(Connection& c, uint32_t opcode, uint32_t* value) {
  uint8_t* d;
  uint32_t n;
  int rc = exchange(c, opcode, nullptr, 0, &d, &n);
  if (rc < 0) return rc;
  if (n != 4) return setError(errReplyLength);
  *value = vault::wireWord(d);
  return 0;
}

int requestEndOfData(Connection& c, uint32_t opcode, uint32_t* value) { return wordReply(c, opcode, value); }

int requestMaxData(Connection& c) {
  uint32_t v = 0;
  int rc = wordReply(c, vault::opMaxData, &v);
  if (rc < 0) return rc;
  uint32_t held = runMaxData ? runMaxData : 32768;
  runMaxData = v < held ? v : held;
  if (runMaxData == 0) return setError(errMaxDataUnknown);
  return 0;
}

int requestOwnAddress(Connection& c) {
  uint32_t v = 0;
  int rc = wordReply(c, vault::opGetLocalIP, &v);
  if (rc == 0) c.ownAddress = v;
  return rc;
}

int requestVerify(Connection& c, const std::string& user, const std::string& password) {
  if (user.size() > 50 || password.size() > size_t(kMaxPassword)) return setError(errBadArgument);
  std::string p = user + '\0' + password + '\0';
  uint8_t* d;
  uint32_t n;
  return exchange(c, vault::opVerifyUser, reinterpret_cast<const uint8_t*>(p.data()), uint32_t(p.size()), &d, &n);
}

// A report text into the caller's 32768-byte area (NUL-terminated).
int requestText(Connection& c, uint32_t opcode, int hasNumber, uint32_t number, char* area) {
  uint8_t p[4];
  putWord(p, number);
  uint8_t* d;
  uint32_t n;
  int rc = exchange(c, opcode, p, hasNumber ? 4 : 0, &d, &n);
  area[0] = 0;
  if (rc < 0) return rc;
  if (n > kTextArea - 1) n = kTextArea - 1;
  memcpy(area, d, n);
  area[n] = 0;
  return rc;
}

// Connection list: the server answers the number of connections listed.
int requestWord(Connection& c, uint32_t opcode, uint32_t value) {
  uint8_t p[4];
  putWord(p, value);
  uint8_t* d;
  uint32_t n;
  return exchange(c, opcode, p, 4, &d, &n);
}

int requestVersion(Connection& c) {
  uint8_t* d;
  uint32_t n;
  int rc = exchange(c, vault::opGetVersion, nullptr, 0, &d, &n);
  if (rc < 0) return rc;
  const char* text = reinterpret_cast<const char*>(d);
  size_t len = strnlen(text, n);
  c.serverName.assign(text, len);
  if (len + 1 + 4 <= n) c.version = vault::wireWord(d + len + 1);
  return 0;
}

int requestVolumeSpace(Connection& c, const std::string& path, uint32_t* freeBlocks, uint32_t* bytesPerBlock) {
  if (path.size() > size_t(kMaxPath)) return setError(errBadArgument);
  std::string p = path + '\0';
  uint8_t* d;
  uint32_t n;
  int rc = exchange(c, vault::opGetVolumeSpace, reinterpret_cast<const uint8_t*>(p.data()), uint32_t(p.size()), &d, &n);
  if (rc < 0) return rc;
  if (n != 8) return setError(errReplyLength);
  *freeBlocks = vault::wireWord(d);
  *bytesPerBlock = vault::wireWord(d + 4);
  if (*bytesPerBlock == 0) {
    say("\nError: VAULTD returned 0 for the bytes per block.");
    return -1;
  }
  return 0;
}

int requestServerType(Connection& c, uint32_t* word) {
  uint8_t* d;
  uint32_t n;
  int rc = exchange(c, vault::opQueryServerType, nullptr, 0, &d, &n);
  if (rc < 0) return rc;
  if (n < 4) return setError(errReplyLength);
  *word = vault::wireWord(d);
  return 0;
}

// vaultd never answers a stop: it ends the connection as it shuts down.
int requestStop(Connection& c) {
  uint8_t* d;
  uint32_t n;
  exchange(c, vault::opStop, nullptr, 0, &d, &n);
  return 0;
}

// The place words of a read or write: offset (high and low words for the
// large form, one word otherwise) and the piece length. Answers their bytes.
static uint32_t putPlace(uint8_t* p, uint64_t at, uint32_t piece, bool large) {
  if (large) {
    putWord(p, uint32_t(at >> 32));
    putWord(p + 4, uint32_t(at));
    putWord(p + 8, piece);
    return 12;
  }
  putWord(p, uint32_t(at));
  putWord(p + 4, piece);
  return 8;
}

// Reads count bytes at offset in pieces of at most the maximum data size
// (opcode 36 with maxData 1: one request); stops at a short piece. A reply
// carrying more than asked is refused. Answers the bytes read.
int requestRead(Connection& c, uint64_t offset, uint32_t count, uint8_t* out, bool large) {
  uint32_t limit = runMaxData ? runMaxData : vault::kMaxData;
  if (large && limit == 1) limit = count;
  if (!large && offset > 0xFFFFFFFFull) return setError(errBadArgument);
  uint32_t done = 0;
  while (done < count || count == 0) {
    uint32_t piece = count - done < limit ? count - done : limit;
    if (piece > kReplyArea) piece = kReplyArea;
    uint8_t p[12];
    uint32_t len = putPlace(p, offset + done, piece, large);
    uint8_t* d;
    uint32_t n;
    int rc = exchange(c, large ? vault::op16GbRead : vault::opRead, p, len, &d, &n);
    if (rc < 0) return done ? int(done) : rc;
    if (n > piece) {
      closeConnection(c);
      return setError(errReplyLength);
    }
    memcpy(out + done, d, n);
    done += n;
    if (n < piece || count == 0) break;
  }
  return int(done);
}

// Writes in pieces of at most the maximum data size, the data after the
// parameter words. Answers the bytes written.
int requestWrite(Connection& c, uint64_t offset, const uint8_t* data, uint32_t count, bool large) {
  uint32_t limit = runMaxData ? runMaxData : vault::kMaxData;
  if (limit > 30720) limit = 30720;
  uint32_t done = 0;
  static uint8_t p[12 + 32768];
  while (done < count) {
    uint32_t piece = count - done < limit ? count - done : limit;
    uint32_t len = putPlace(p, offset + done, piece, large);
    memcpy(p + len, data + done, piece);
    uint8_t* d;
    uint32_t n;
    int rc = exchange(c, large ? vault::op16GbWrite : vault::opWrite, p, len + piece, &d, &n);
    if (rc < 0) return done ? int(done) : rc;
    done += piece;
  }
  return int(done);
}

int requestLargeLock(Connection& c, uint32_t opcode, uint32_t lengthHigh, uint32_t lengthLow) {
  uint8_t p[16];
  putWord(p, 0);
  putWord(p + 4, 0);
  putWord(p + 8, lengthHigh);
  putWord(p + 12, lengthLow);
  uint8_t* d;
  uint32_t n;
  return exchange(c, opcode, p, 16, &d, &n);
}

}  // namespace vaultctl
