// tcp_transport.cpp: the TCP transport's four entries and both messages.
//
// One connection per request: the send entry connects, writes the request
// (cookie, version, id, type, the forwarded properties, the body) and leaves
// the connection in the transaction; the get-response entry reads the
// response and always closes it. Every length the peer announces is checked
// against a limit before anything is allocated for it, in size_t, so a bad
// reply fails with the receive message instead of wrapping or exhausting
// memory. A transport record whose init failed (no address) is refused.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kovwire.h"
#include "tcp_connection.h"

// Carries a transaction's request to a server over TCP and brings the response back. Init turns
// the record's host and port text into a socket address kept in record->data; sending connects to
// that address and leaves the open connection in trans->transData; getting the response reads from
// it, closes it and clears the field. So the calls must come in that order, with one response read
// per send. The configuration pointer and the body limit are shared by all transactions, and the
// pointer also decides which allocator the transport's blocks come from and return to.
static_assert(sizeof(sockaddr_in) == 16, "the transport keeps a 16-byte IPv4 socket address");

// The configuration of the last init; null when loaded and after a reset.
static KovWsiConfig* transportConfig = nullptr;
// Applied to the response body in readResponse; a reset leaves it alone, and the next init reads
// it anew.
static unsigned long long maxBody = kovwire::defaultMaxBody;

// A size of 0 still asks malloc for one byte, so on that path null means failure and nothing else.
void* transportMalloc(KovWsiTransaction* trans, size_t size) {
  if (transportConfig && transportConfig->adapter.cmalloc) return transportConfig->adapter.cmalloc(trans, size);
  return malloc(size ? size : 1);
}

// Chooses the allocator by the configuration set now, not the one set when the block was made, so
// a block must be freed under the same configuration it was allocated under.
void transportFree(KovWsiTransaction* trans, void* block) {
  if (!block) return;
  if (transportConfig && transportConfig->adapter.cfree)
    transportConfig->adapter.cfree(trans, block);
  else
    free(block);
}

void transportDebug(KovWsiTransaction* trans, const char* text1, const char* text2) {
  if (transportConfig && transportConfig->debug && transportConfig->adapter.debugMessage)
    transportConfig->adapter.debugMessage(trans, text1, text2 ? text2 : "");
}

static void numberText(char* out, size_t size, long long value) { snprintf(out, size, "%lld", value); }

// KOVWSI_MAX_BODY: the largest response body, in bytes; unset or unreadable
// keeps the default.
static void readMaxBody() {
  maxBody = kovwire::defaultMaxBody;
  const char* text = getenv("KOVWSI_MAX_BODY");
  if (!text || !*text) return;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  // The first-digit test refuses the leading spaces and signs that strtoull accepts; "-1" would
  // otherwise come back as a huge value. The ceiling leaves room for the terminator: 0xFFFFFFFE +
  // 1 still fits in 32 bits. A value of 0 is taken and admits only empty bodies.
  if (errno == 0 && end && *end == 0 && text[0] >= '0' && text[0] <= '9' && v <= 0xFFFFFFFEull) maxBody = v;
}

// Port: decimal digits only, at most 65535. -1 when it is not one.
static long parsePort(const char* text) {
  if (!*text) return -1;
  long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    // Checked after each digit, so v cannot overflow on a long string: "65536" reaches 6553 * 10 +
    // 6 and is refused there. Port 0 and leading zeros pass.
    if (v > 65535) return -1;
  }
  return v;
}

extern "C" {

unsigned long long webtcpMaxBody(void) { return maxBody; }

int KovWstResetTransport(KovWsiTransaction*) {
  transportConfig = nullptr;
  return 0;
}

// The first configuration seen stays in force until a reset; later inits only resolve their own
// record. record->data is replaced at the very end, so a failing init leaves it as it was.
int KovWstInit(KovWsiTransaction* trans, KovWsiConfig* config, KovWsiTransportRecord* record) {
  if (!transportConfig) {
    transportConfig = config;
    readMaxBody();
  }
  if (!record) return -1;
  const char* recordName = record->name ? record->name : "";
  char* initData = nullptr;
  // strtok_r writes terminators into the string it splits, so it works on initData and not on the
  // record's text. host and port point into this block, which is why each path frees it only after
  // their last use.
  if (!KovWscAddToString(trans, &initData, record->initData ? record->initData : "")) return -1;
  char* save = nullptr;
  char* host = strtok_r(initData, KOVWSI_SEPARATORS, &save);
  char* port = host ? strtok_r(nullptr, KOVWSI_SEPARATORS, &save) : nullptr;
  if (!host || !*host || !port || !*port) {
    KovWscError(trans,
                "Invalid data for the '%s' transport was specified in the configuration file; hostname = %s, port = "
                "%s.",
                recordName, host ? host : "", port ? port : "");
    transportFree(trans, initData);
    return -1;
  }
  long portNumber = parsePort(port);
  if (portNumber < 0) {
    KovWscError(trans, "A invalid port number '%s' was specified for the '%s' transport in the configuration file.",
                port, recordName, "");
    transportFree(trans, initData);
    return -1;
  }
  char localName[1025];
  if (strcmp(host, "-") == 0) {
    if (gethostname(localName, sizeof localName - 1) != 0) {
      KovWscError(trans, "Unable to determine the local host name for this machine.", "", "", "");
      transportFree(trans, initData);
      return -1;
    }
    // gethostname need not terminate a name it had to shorten.
    localName[sizeof localName - 1] = 0;
    host = localName;
  }
  transportDebug(trans, "Resolving hostname for ", host);
  in_addr address{};
  // A dotted address is taken as it is; the resolver is asked only when this parse fails.
  if (inet_pton(AF_INET, host, &address) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &answer);
    if (rc != 0 || !answer) {
      char number[16];
      // EAI_SYSTEM only says that the real reason is in errno; other failures report the
      // resolver's own code, although the message calls it errno.
      numberText(number, sizeof number, rc == EAI_SYSTEM ? errno : rc);
      KovWscError(trans, "An error occurred resolving the host name '%s'; errno = %s. ", host, number, "");
      if (answer) freeaddrinfo(answer);
      transportFree(trans, initData);
      return -1;
    }
    // Takes the first address of the answer and copies it out before the list is freed.
    address = reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr;
    freeaddrinfo(answer);
  }
  auto* socketAddress = static_cast<sockaddr_in*>(transportMalloc(trans, sizeof(sockaddr_in)));
  if (!socketAddress) {
    transportFree(trans, initData);
    return -1;
  }
  memset(socketAddress, 0, sizeof *socketAddress);
  socketAddress->sin_family = AF_INET;
  socketAddress->sin_port = htons(uint16_t(portNumber));
  socketAddress->sin_addr = address;
  // Releases the address of an earlier init of the same record, now that its replacement is
  // complete.
  transportFree(trans, record->data);
  record->data = socketAddress;
  transportFree(trans, initData);
  return 0;
}

static int writeBe32(TcpConnection* c, uint32_t v) {
  unsigned char b[4];
  kovwire::putBe32(b, v);
  return connectionWrite(c, b, 4);
}

// Length first, then the bytes without a terminator: "ab" goes out as 00 00 00 02 61 62. Null text
// is sent as length 0, and connectionWrite never touches the pointer then.
static int writeText(TcpConnection* c, const char* text) {
  size_t n = text ? strlen(text) : 0;
  int rc = writeBe32(c, uint32_t(n));
  return rc != 0 ? rc : connectionWrite(c, text, n);
}

// Writes the request message; 0 or the first failing write's result.
static int writeRequest(KovWsiTransaction* trans, TcpConnection* c) {
  const KovWsiRequestMessage& req = trans->req;
  char number[24];
  unsigned char cookie[4];
  kovwire::putCookie(cookie, req.hdr.cookie);
  transportDebug(trans, "Sending magic cookie", "");
  if (int rc = connectionWrite(c, cookie, 4)) return rc;
  transportDebug(trans, "Sending version info", "");
  if (int rc = writeBe32(c, req.hdr.major)) return rc;
  if (int rc = writeBe32(c, req.hdr.minor)) return rc;
  transportDebug(trans, "Sending id", "");
  if (int rc = writeBe32(c, req.hdr.id)) return rc;
  transportDebug(trans, "Sending type", "");
  if (int rc = writeBe32(c, req.hdr.type)) return rc;
  // The count goes out before the properties, so the list is walked twice. Both walks must use the
  // same isForwarded test, or the peer would take the wrong bytes for the body length.
  uint32_t count = 0;
  for (const KovWsiElement* e = req.data.firstProperty; e; e = e->next)
    if (kovwire::isForwarded(e->prop.name)) ++count;
  numberText(number, sizeof number, count);
  transportDebug(trans, "Sending number of keys: ", number);
  if (int rc = writeBe32(c, count)) return rc;
  if (int rc = writeText(c, req.hdr.codePage)) return rc;
  transportDebug(trans, "Sending keys", "");
  for (const KovWsiElement* e = req.data.firstProperty; e; e = e->next) {
    if (!kovwire::isForwarded(e->prop.name)) continue;
    if (int rc = writeText(c, e->prop.name)) return rc;
    if (int rc = writeText(c, e->prop.value)) return rc;
  }
  // Without a content block the stored length is ignored, so the announced length matches the
  // bytes that follow.
  uint32_t bodyLength = req.data.contentData ? req.data.contentLength : 0;
  numberText(number, sizeof number, bodyLength);
  transportDebug(trans, "Starting to send content; length = ", number);
  if (int rc = writeBe32(c, bodyLength)) return rc;
  if (int rc = connectionWrite(c, req.data.contentData, bodyLength)) return rc;
  transportDebug(trans, "Finished sending content", "");
  // Writes may still be sitting in the send buffer; without this flush a short request would never
  // leave, and the response read would wait for an answer to it.
  if (int rc = connectionFlush(c)) return rc;
  transportDebug(trans, "Flushed buffers", "");
  return 0;
}

// On success the open connection passes to trans->transData, and KovWstGetResponse closes it. On
// failure the socket and blocks made here are released before returning, and transData is not
// touched.
int KovWstSendRequest(KovWsiTransaction* trans) {
  if (!trans) return -1;
  KovWsiTransportRecord* record = trans->transport;
  if (!record || !record->data) {
    KovWscError(trans, "The link transport '%s' could not be initialized.",
                record && record->name ? record->name : "", "", "");
    return -1;
  }
  auto* socketHolder = static_cast<int*>(transportMalloc(trans, sizeof(int)));
  if (!socketHolder) return -1;
  char socketText[16], errorText[16];
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    numberText(errorText, sizeof errorText, errno);
    KovWscError(trans, "An error occurred creating the TCP/IP socket; errno = %s.", errorText, "", "");
    transportDebug(trans, "Closing socket", "");
    transportFree(trans, socketHolder);
    return -1;
  }
  *socketHolder = s;
  // From here the connection owns the socket holder, so connectionFree releases both; only when
  // creation fails is the holder freed separately. The socket itself has to be closed by hand
  // either way.
  TcpConnection* c = connectionCreate(trans, socketHolder, 8192, 8192);
  if (!c) {
    transportDebug(trans, "Closing socket", "");
    close(s);
    transportFree(trans, socketHolder);
    return -1;
  }
  transportDebug(trans, "Connecting to server", "");
  const auto* address = static_cast<const sockaddr_in*>(record->data);
  int rc;
  do rc = connect(s, reinterpret_cast<const sockaddr*>(address), sizeof *address);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved at once, because the calls below may change errno before it is printed.
    int error = errno;
    char portText[16];
    numberText(portText, sizeof portText, ntohs(address->sin_port));
    numberText(errorText, sizeof errorText, error);
    KovWscSetStatus(trans, 503, "Unavailable");
    KovWscError(trans, "Unable to connect to host at port %s; errno = %s.", portText, errorText, "");
    transportDebug(trans, "Closing socket", "");
    close(s);
    connectionFree(trans, c);
    return -1;
  }
  int one = 1;
  // The send buffer already gathers the small pieces, so the last partial packet need not be held
  // back for an acknowledgement. The result is ignored because the request works without the
  // option.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (writeRequest(trans, c) != 0) {
    numberText(socketText, sizeof socketText, s);
    // Taken from the connection rather than errno, which later calls may have changed; it is 0
    // when a send moved no byte.
    numberText(errorText, sizeof errorText, c->lastError);
    KovWscError(trans, "An error occurred sending data on the TCP/IP socket; socket id = %s, errno = %s.", socketText,
                errorText, "");
    transportDebug(trans, "Closing socket", "");
    close(s);
    connectionFree(trans, c);
    return -1;
  }
  trans->transData = c;
  transportDebug(trans, "Finished Send Request", "");
  return 0;
}

// After success the socket belongs to the transaction and KovWstGetResponse closes it; after -1 it
// is still open and the caller's to close.
int webtcpAttachSocket(KovWsiTransaction* trans, int socket) {
  if (!trans) return -1;
  auto* socketHolder = static_cast<int*>(transportMalloc(trans, sizeof(int)));
  if (!socketHolder) return -1;
  *socketHolder = socket;
  TcpConnection* c = connectionCreate(trans, socketHolder, 8192, 8192);
  if (!c) {
    transportFree(trans, socketHolder);
    return -1;
  }
  trans->transData = c;
  return 0;
}

// Outcome of reading one piece of the response: 1 read, 0 closed early,
// -1 receive failed (errno set), -2 refused by a limit.
static int readBe32(TcpConnection* c, uint32_t* v) {
  unsigned char b[4];
  int rc = connectionRead(c, b, 4);
  // *v is written only when all four bytes came, so a failed read leaves the caller's value
  // unchanged.
  if (rc == 1) *v = kovwire::getBe32(b);
  return rc > 0 ? 1 : (rc == 0 ? 0 : -1);
}

// Reads a length and that many bytes into a new block with a terminator.
static int readBlock(KovWsiTransaction* trans, TcpConnection* c, unsigned long long limit, char** block,
                     uint32_t* length) {
  *block = nullptr;
  uint32_t n = 0;
  int rc = readBe32(c, &n);
  if (rc != 1) return rc;
  // Refuses the announced length before allocating; a length equal to the limit passes. A failed
  // allocation answers -3, a result of its own beside those listed above.
  if (n > limit) return -2;
  char* b = static_cast<char*>(transportMalloc(trans, size_t(n) + 1));
  if (!b) return -3;
  // For n = 0 this reads nothing and answers 1, so an empty text becomes a block holding just the
  // terminator, not null.
  rc = connectionRead(c, b, n);
  if (rc != 1) {
    transportFree(trans, b);
    return rc == 0 ? 0 : -1;
  }
  b[n] = 0;
  *block = b;
  if (length) *length = n;
  return 1;
}

// Reads id, type, property count, the name and value pairs, then the body, and passes on the first
// result other than 1. Fields and properties stored before a failure stay in trans->resp.
static int readResponse(KovWsiTransaction* trans, TcpConnection* c) {
  KovWsiResponseMessage& resp = trans->resp;
  int rc = readBe32(c, &resp.hdr.id);
  if (rc != 1) return rc;
  transportDebug(trans, "Received id", "");
  if ((rc = readBe32(c, &resp.hdr.type)) != 1) return rc;
  transportDebug(trans, "Received type", "");
  uint32_t count = 0;
  if ((rc = readBe32(c, &count)) != 1) return rc;
  transportDebug(trans, "Received number of keys/values", "");
  // Bounds the loop and the number of blocks it can allocate, as each block's size is bounded in
  // readBlock.
  if (count > kovwire::maxResponseProperties) return -2;
  transportDebug(trans, "Receiving keys/values", "");
  for (uint32_t i = 0; i < count; ++i) {
    char* name = nullptr;
    char* value = nullptr;
    if ((rc = readBlock(trans, c, kovwire::maxTextLength, &name, nullptr)) != 1) return rc;
    if ((rc = readBlock(trans, c, kovwire::maxTextLength, &value, nullptr)) != 1) {
      transportFree(trans, name);
      return rc;
    }
    if (KovWscAddProperty(trans, name, value, &resp.data) != 0) return -3;
  }
  char* body = nullptr;
  uint32_t bodyLength = 0;
  if ((rc = readBlock(trans, c, maxBody, &body, &bodyLength)) != 1) return rc;
  // The former body is freed only once the new one has arrived whole, so a failed read leaves
  // contentData and contentLength matching each other.
  transportFree(trans, resp.data.contentData);
  resp.data.contentData = reinterpret_cast<unsigned char*>(body);
  resp.data.contentLength = bodyLength;
  transportDebug(trans, "Received content", "");
  return 1;
}

int KovWstGetResponse(KovWsiTransaction* trans) {
  if (!trans) return -1;
  auto* c = static_cast<TcpConnection*>(trans->transData);
  if (!c) return -1;
  transportDebug(trans, "Waiting for response", "");
  int rc = readResponse(trans, c);
  // The two refusals made on this side have no failing system call behind them, so they are given
  // fitting errno values: -2 reports EMSGSIZE and -3 ENOMEM. This and the socket number must be
  // read before connectionFree releases them.
  int error = rc == -2 ? EMSGSIZE : (rc == -3 ? ENOMEM : c->lastError);
  int s = *c->socketHolder;
  if (rc != 1) {
    char socketText[16], errorText[16];
    numberText(socketText, sizeof socketText, s);
    numberText(errorText, sizeof errorText, error);
    if (rc == 0)
      KovWscError(trans, "An error occurred receiving data; rc = %s, errno = %s.", "0", errorText, "");
    else
      KovWscError(trans, "An error occurred receiving data on the TCP/IP socket; socket id = %s, errno = %s.",
                  socketText, errorText, "");
  }
  transportDebug(trans, "Closing socket", "");
  close(s);
  connectionFree(trans, c);
  // Makes a second call without a new send stop at the null check above instead of using the freed
  // connection.
  trans->transData = nullptr;
  return rc == 1 ? 0 : -1;
}

}  // extern "C"
