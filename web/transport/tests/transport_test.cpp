// The TCP transport: init data, both directions of the wire byte for byte,
// buffered sends, strict reading of replies, and every failure's message.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kovpeer.h"
#include "kovwsi.h"
#include "test_support.h"
#include "webtcp.h"

namespace {

// Digits are read in pairs, so blanks and newlines may stand only between whole bytes: "04 28"
// gives 0x04, 0x28. The grouping in a golden string is for the eye alone and leaves no trace in
// the result.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ' || hex[i] == '\n') {
      ++i;
      continue;
    }
    out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Most significant byte first, whatever the order of the host: be(850) is 00 00 03 52. The
// explicit length of 4 matters, since a plain C string conversion would stop at the first zero
// byte.
std::string be(uint32_t v) {
  unsigned char b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return std::string(reinterpret_cast<char*>(b), 4);
}
// The form in which strings travel: a length word, then the bytes with no terminator. text("302")
// is 00 00 00 03 33 30 32, and text("") is just four zero bytes.
std::string text(const std::string& s) { return be(uint32_t(s.size())) + s; }

// A transport record and configuration as the core would set them up.
struct Transport {
  KovWsiConfig* config = webtest::newConfig();
  // Zeroed so that data is null until KovWstInit sets it; the init tests read a null there as a
  // failed init.
  KovWsiTransportRecord record{};
  KovWsiTransaction* trans = webtest::newTransaction();

  explicit Transport(const std::string& initData) {
    // The strings are duplicated with strdup because the destructor releases them with free. The
    // name "t" is the one the expected messages quote.
    record.name = strdup("t");
    record.initData = strdup(initData.c_str());
    KovWstResetTransport(trans);
    initRc = KovWstInit(trans, config, &record);
  }
  ~Transport() {
    // Has to come before the transaction is freed, because it reaches the error text through
    // trans.
    clear();
    KovWscFreeTransaction(trans);
    free(record.name);
    free(record.initData);
    free(record.data);
    KovWstResetTransport(nullptr);
    free(config);
  }
  void clear() {
    free(trans->error);
    // Nulled after the free so that error() reads as empty and a second clear() is harmless.
    trans->error = nullptr;
  }
  std::string error() const { return trans->error ? trans->error : ""; }
  // A new request transaction routed to this transport.
  KovWsiTransaction* request() {
    // The old transaction goes away here, so a pointer from an earlier request() must not be used
    // after the next call. The record and configuration stay, which lets one Transport send
    // several requests in turn.
    clear();
    KovWscFreeTransaction(trans);
    trans = webtest::newTransaction();
    trans->transport = &record;
    return trans;
  }
  void add(const char* name, const char* value) { KovWscCreateProperty(trans, name, value, &trans->req.data); }
  // The initializer runs before the constructor body, so the result stored from KovWstInit is what
  // remains.
  int initRc = 0;
};

// The message also decides the other expectations: an empty one means initRc 0 and an address in
// record.data, any other means -1 and a null record.data.
struct InitCase {
  const char* initData;
  const char* message;  // "" for success
};

TEST(TcpInit, InitDataAndPortTable) {
  // Ports 0 and 65535 are the accepted ends and 65536 is the first refused. The whole token must
  // be a number, so "80x" fails, and the twenty-digit value must be refused rather than wrap into
  // range. Tabs and the carriage return separate tokens, tokens after the port are ignored, and a
  // missing token is printed as empty.
  const InitCase cases[] = {
      {"127.0.0.1 65535", ""},
      {"127.0.0.1 0", ""},
      {"localhost 8080", ""},
      {"\t127.0.0.1\t80 extra tokens\r", ""},
      {"", "Invalid data for the 't' transport was specified in the configuration file; hostname = , port = ."},
      {"127.0.0.1",
       "Invalid data for the 't' transport was specified in the configuration file; hostname = 127.0.0.1, port = ."},
      {"127.0.0.1 65536", "A invalid port number '65536' was specified for the 't' transport in the configuration file."},
      {"127.0.0.1 80x", "A invalid port number '80x' was specified for the 't' transport in the configuration file."},
      {"127.0.0.1 -1", "A invalid port number '-1' was specified for the 't' transport in the configuration file."},
      {"127.0.0.1 99999999999999999999",
       "A invalid port number '99999999999999999999' was specified for the 't' transport in the configuration file."},
  };
  for (const auto& c : cases) {
    // A fresh Transport for each row, so an error or address left by one case can't satisfy the
    // next.
    Transport t(c.initData);
    EXPECT_EQ(t.error(), c.message) << "[" << c.initData << "]";
    EXPECT_EQ(t.initRc, *c.message ? -1 : 0) << c.initData;
    EXPECT_EQ(t.record.data == nullptr, *c.message != 0);
  }
  Transport t("127.0.0.1 65535");
  // On success record.data holds a socket address in network byte order, hence the conversions
  // before comparing; 0x7F000001 is 127.0.0.1.
  auto* a = static_cast<sockaddr_in*>(t.record.data);
  EXPECT_EQ(a->sin_family, AF_INET);
  EXPECT_EQ(ntohs(a->sin_port), 65535);
  EXPECT_EQ(ntohl(a->sin_addr.s_addr), 0x7F000001u);
}

TEST(TcpInit, UnknownHostAndLocalMachine) {
  // The .invalid domain is reserved and does not resolve. The number depends on the resolver and
  // may be negative, so a pattern is matched instead of a fixed text.
  Transport bad("no-such-host.invalid 80");
  EXPECT_TRUE(std::regex_match(bad.error(), std::regex("An error occurred resolving the host name "
                                                       "'no-such-host.invalid'; errno = -?[0-9]+\\. ")))
      << bad.error();
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
  // cut.
  gethostname(name, sizeof name - 1);
  // A host of "-" selects the local machine. Whether its own name resolves depends on the system
  // running the test, so a failure here skips the test.
  Transport local("- 80");
  if (local.initRc != 0) GTEST_SKIP() << "the local host name " << name << " does not resolve here";
  EXPECT_EQ(local.error(), "");
}

// The golden request: a GET with PATH_INFO, REQUEST_METHOD and QUERY_STRING
// among properties that are not forwarded.
TEST(TcpWire, RequestBytesAreExact) {
  kovpeer::Peer* peer = kovpeer::start();
  ASSERT_NE(peer, nullptr);
  Transport t("127.0.0.1 " + std::to_string(kovpeer::port(peer)));
  KovWsiTransaction* r = t.request();
  // Comes back as the fourth word of the golden bytes, 00000007.
  r->req.hdr.id = 7;
  t.add("REQUEST_METHOD", "GET");
  t.add("SERVER_NAME", "localhost");
  t.add("PATH_INFO", "/echo");
  t.add("HTTP_COOKIE", "not=sent");
  t.add("QUERY_STRING", "a=1");
  ASSERT_EQ(KovWstSendRequest(r), 0) << t.error();
  ASSERT_EQ(KovWstGetResponse(r), 0) << t.error();
  // After the five leading words comes the number of properties sent: 3, not the 5 that were
  // added, because SERVER_NAME and HTTP_COOKIE are left out. The zero after it is the length of
  // the code page text, which is unset here. Each name and value carries its own length, such as
  // 0000000E for the 14 letters of REQUEST_METHOD, and the last word is the body length.
  const std::string golden = unhex(
      "04 28 19 53  00000002  00000000  00000007  00000001"
      "00000003  00000000"
      "0000000E 524551554553545F4D4554484F44  00000003 474554"  // REQUEST_METHOD GET
      "00000009 504154485F494E464F  00000005 2F6563686F"        // PATH_INFO /echo
      "0000000C 51554552595F535452494E47  00000003 613D31"      // QUERY_STRING a=1
      "00000000");
  auto seen = kovpeer::recorded(peer);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], golden);
  kovpeer::stop(peer);
}

TEST(TcpWire, CodePageBodyAndOnlyExactNamesAreSent) {
  kovpeer::Peer* peer = kovpeer::start();
  Transport t("127.0.0.1 " + std::to_string(kovpeer::port(peer)));
  KovWsiTransaction* r = t.request();
  r->req.hdr.id = 9;
  // Sent as a length and text straight after the property count, where the other golden request
  // has a zero.
  r->req.hdr.codePage = strdup("850");
  t.add("path_info", "/body");  // found by the core, but not sent: names match with letter case
  // Filler that must not be forwarded: of the 30 properties added in this test the count on the
  // wire is 2.
  for (int i = 0; i < 27; ++i) t.add(("HTTP_X_" + std::to_string(i)).c_str(), "v");
  t.add("CONTENT_TYPE", "application/octet-stream");
  t.add("XWSI_CONTENT_DATA", "d");
  r->req.data.contentData = static_cast<unsigned char*>(malloc(3));
  // The body ends in a zero byte, so the transport has to go by contentLength; treating it as a C
  // string would send 2 bytes instead of 3.
  memcpy(r->req.data.contentData, "\r\n\0", 3);
  r->req.data.contentLength = 3;
  ASSERT_EQ(KovWstSendRequest(r), 0) << t.error();
  ASSERT_EQ(KovWstGetResponse(r), 0) << t.error();
  std::string golden = unhex("04281953 00000002 00000000 00000009 00000001") + be(2) + text("850") +
                       text("CONTENT_TYPE") + text("application/octet-stream") + text("XWSI_CONTENT_DATA") +
                       text("d") + be(3) + std::string("\r\n\0", 3);
  EXPECT_EQ(kovpeer::recorded(peer).at(0), golden);
  kovpeer::stop(peer);
}

// Feeds reply bytes to the reader through a socket pair; the writer closes
// after them.
struct Reply {
  // The address only has to parse. No connection is made to port 1, because the constructor
  // attaches a socket of its own.
  Transport t{"127.0.0.1 1"};
  int rc = 0;
  explicit Reply(const std::string& bytes) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // Writing happens on a second thread so that a reply larger than the socket buffer can't block
    // before the reader has started. The thread borrows sv and bytes by reference, so it must be
    // joined before the constructor returns.
    std::thread writer([&] {
      size_t off = 0;
      while (off < bytes.size()) {
        // A send may take only part of the data, so the loop advances by what was accepted.
        // MSG_NOSIGNAL turns a reader that has already closed its end into an ordinary error
        // instead of a SIGPIPE that would end the test program.
        ssize_t n = send(sv[1], bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
      }
      // Gives the reader an end of stream after the last byte. Without it a cut reply would leave
      // KovWstGetResponse waiting forever.
      shutdown(sv[1], SHUT_WR);
    });
    KovWsiTransaction* r = t.request();
    webtcpAttachSocket(r, sv[0]);
    rc = KovWstGetResponse(r);
    // Joined before the close, since the writer still uses sv[1]. The other end, sv[0], has been
    // handed to the transport and is not closed here.
    writer.join();
    close(sv[1]);
  }
  std::vector<std::string> properties() const {
    std::vector<std::string> out;
    for (auto* e = t.trans->resp.data.firstProperty; e; e = e->next)
      out.push_back(std::string(e->prop.name) + ": " + e->prop.value);
    return out;
  }
};

// A reply has no leading cookie or code page: id 7, type 1, a count of 4, four name and value
// pairs, then the body length 5 and the body.
std::string goldenReply() {
  return be(7) + be(1) + be(4) + text("_X_KOVWSI_STATUS_CODE") + text("302") + text("_X_KOVWSI_LOCATION") +
         text("/next") + text("Set-Cookie") + text("s=1") + text("X-Empty") + text("") + be(5) + "hello";
}

TEST(TcpWire, ResponseIsReadIntoTheTransaction) {
  Reply r(goldenReply());
  ASSERT_EQ(r.rc, 0) << r.t.error();
  EXPECT_EQ(r.t.trans->resp.hdr.id, 7u);
  EXPECT_EQ(r.t.trans->resp.hdr.type, 1u);
  // Three properties come out of the four announced: X-Empty is read off the wire, but a property
  // with an empty value isn't kept.
  EXPECT_EQ(r.properties(),
            (std::vector<std::string>{"_X_KOVWSI_STATUS_CODE: 302", "_X_KOVWSI_LOCATION: /next", "Set-Cookie: s=1"}));
  ASSERT_EQ(r.t.trans->resp.data.contentLength, 5u);
  // Compares six bytes although contentLength is 5, to pin the zero byte the reader puts after the
  // body.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.t.trans->resp.data.contentData), 6), std::string("hello\0", 6));
  EXPECT_EQ(r.t.trans->transData, nullptr);

  Reply empty(be(1) + be(1) + be(0) + be(0));
  ASSERT_EQ(empty.rc, 0) << empty.t.error();
  // An empty body still yields a buffer holding just the terminator, so callers can read
  // contentData as a string without a null check.
  ASSERT_NE(empty.t.trans->resp.data.contentData, nullptr);
  EXPECT_EQ(empty.t.trans->resp.data.contentData[0], 0);
  EXPECT_EQ(empty.t.trans->resp.data.contentLength, 0u);
}

TEST(TcpWire, CloseAtEveryOffsetIsTheReceiveError) {
  const std::string reply = goldenReply();
  // Stops one short of the full length, so each reply lacks at least its last byte, whether the
  // cut falls in a length word, a name, a value or the body.
  for (size_t cut = 0; cut < reply.size(); ++cut) {
    Reply r(reply.substr(0, cut));
    EXPECT_EQ(r.rc, -1) << cut;
    EXPECT_EQ(r.t.error(), "An error occurred receiving data; rc = 0, errno = 0.") << cut;
    // The status is complete once 44 bytes have arrived: 12 for id, type and count, 4 + 21 for the
    // name, 4 + 3 for the value. A cut at 43 therefore gives 500, and one at 44 keeps the peer's
    // 302.
    EXPECT_STREQ(KovWscFindProperty(r.t.trans, KOVWSI_STATUS_CODE, &r.t.trans->resp.data),
                 cut >= 12 + 4 + 21 + 4 + 3 ? "302" : "500")
        << "a status the peer sent before the cut stays";
  }
}

TEST(TcpWire, LengthsPastTheLimitsAreRefusedBeforeAllocating) {
  const std::string head = be(1) + be(1);
  // Each input ends right at the bad length. A reader that accepted it would run into the end of
  // the stream and report rc = 0, so the errno 90 message (EMSGSIZE on Linux) shows that the
  // length itself was refused.
  const std::string cases[] = {
      head + be(0xFFFFFFFFu),                               // property count
      head + be(4097),                                      // one past the count limit
      head + be(1) + be(0xFFFFFFFFu),                       // name length
      head + be(1) + text("N") + be(0xFFFFFFFFu),           // value length
      head + be(1) + be(64 * 1024 + 1),                     // one past the text limit
      head + be(0) + be(0xFFFFFFFFu),                       // body length
      head + be(0) + be(uint32_t(webtcpMaxBody() + 1)),     // one past the body limit
  };
  for (const auto& bytes : cases) {
    Reply r(bytes);
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(std::regex_match(r.t.error(), std::regex("An error occurred receiving data on the TCP/IP socket; "
                                                         "socket id = [0-9]+, errno = 90\\.")))
        << r.t.error();
  }
}

TEST(TcpPeer, ResetAndEarlyCloseFromAPeer) {
  kovpeer::Peer* peer = kovpeer::start();
  Transport t("127.0.0.1 " + std::to_string(kovpeer::port(peer)));
  struct Case {
    const char* path;
    const char* pattern;
  } cases[] = {
      {"/reset", "An error occurred receiving data on the TCP/IP socket; socket id = [0-9]+, errno = 104\\."},
      {"/close/0", "An error occurred receiving data; rc = 0, errno = 0\\."},
      {"/close/13", "An error occurred receiving data; rc = 0, errno = 0\\."},
      {"/raw", "An error occurred receiving data; rc = 0, errno = 0\\."},
  };
  // The request must go out in all four cases and only the reply may fail. A reset shows up as
  // errno 104 (ECONNRESET on Linux), while an orderly close in mid-reply is reported as rc = 0.
  for (const auto& c : cases) {
    KovWsiTransaction* r = t.request();
    t.add("PATH_INFO", c.path);
    ASSERT_EQ(KovWstSendRequest(r), 0) << t.error();
    EXPECT_EQ(KovWstGetResponse(r), -1) << c.path;
    EXPECT_TRUE(std::regex_match(t.error(), std::regex(c.pattern))) << c.path << ": " << t.error();
  }
  kovpeer::stop(peer);
}

TEST(TcpPeer, NotListeningIs503Unavailable) {
  uint16_t port = webtest::unusedPort();
  Transport t("127.0.0.1 " + std::to_string(port));
  KovWsiTransaction* r = t.request();
  t.add("PATH_INFO", "/x");
  // The connection is attempted inside the send, so a refused one (errno 111, ECONNREFUSED on
  // Linux) fails here, and the 503 status is put into the response data of the same transaction.
  EXPECT_EQ(KovWstSendRequest(r), -1);
  EXPECT_EQ(t.error(), "Unable to connect to host at port " + std::to_string(port) + "; errno = 111.");
  EXPECT_STREQ(KovWscFindProperty(r, KOVWSI_STATUS_CODE, &r->resp.data), "503");
  EXPECT_STREQ(KovWscFindProperty(r, KOVWSI_STATUS_TEXT, &r->resp.data), "Unavailable");
  EXPECT_EQ(r->transData, nullptr);
}

TEST(TcpPeer, RecordWithoutAddressIsRefused) {
  // The bad port makes init fail and leaves record.data null; sending must then give an error
  // instead of using the missing address.
  Transport t("127.0.0.1 80x");
  KovWsiTransaction* r = t.request();
  EXPECT_EQ(KovWstSendRequest(r), -1);
  EXPECT_EQ(t.error(), "The link transport 't' could not be initialized.");
}

// The send hooks are plain functions with no context argument, so the sizes are collected here and
// have to be cleared before each run.
std::vector<size_t> sendSizes;
ssize_t countingSend(int s, const void* p, size_t n) {
  // Notes the size the transport asked for, which may be more than the socket then accepts.
  sendSizes.push_back(n);
  return send(s, p, n, MSG_NOSIGNAL);
}
// Accepts at most 7 bytes a call, which forces the transport to resume after short sends: 20 bytes
// need three calls of 7, 7 and 6.
ssize_t trickleSend(int s, const void* p, size_t n) { return send(s, p, n < 7 ? n : 7, MSG_NOSIGNAL); }

TEST(TcpPeer, LargeBodiesGoThroughTheBufferAndArriveUnchanged) {
  kovpeer::Peer* peer = kovpeer::start();
  Transport t("127.0.0.1 " + std::to_string(kovpeer::port(peer)));
  std::string body(20000, 0);
  // The term i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each block, so byte 0 is 0
  // and byte 256 is 1. A block that is lost, doubled or swapped then shows up in the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 + (i >> 8));
  for (auto fn : {countingSend, trickleSend}) {
    sendSizes.clear();
    webtcpSetIoFunctions(fn, nullptr);
    KovWsiTransaction* r = t.request();
    t.add("PATH_INFO", "/body");
    r->req.data.contentData = static_cast<unsigned char*>(malloc(body.size()));
    memcpy(r->req.data.contentData, body.data(), body.size());
    r->req.data.contentLength = uint32_t(body.size());
    ASSERT_EQ(KovWstSendRequest(r), 0) << t.error();
    ASSERT_EQ(KovWstGetResponse(r), 0) << t.error();
    ASSERT_EQ(r->resp.data.contentLength, body.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->resp.data.contentData), body.size()), body);
  }
  // The hooks aren't tied to a Transport, so without this later tests in the same process would go
  // on sending through trickleSend.
  webtcpSetIoFunctions(nullptr, nullptr);
  kovpeer::stop(peer);
}

TEST(TcpPeer, SmallRequestIsOneSendAndBigOnesFillTheBuffer) {
  kovpeer::Peer* peer = kovpeer::start();
  Transport t("127.0.0.1 " + std::to_string(kovpeer::port(peer)));
  webtcpSetIoFunctions(countingSend, nullptr);
  for (size_t length : {size_t(0), size_t(20000)}) {
    sendSizes.clear();
    KovWsiTransaction* r = t.request();
    t.add("PATH_INFO", "/hello");
    if (length) {
      r->req.data.contentData = static_cast<unsigned char*>(calloc(1, length));
      r->req.data.contentLength = uint32_t(length);
    }
    ASSERT_EQ(KovWstSendRequest(r), 0);
    ASSERT_EQ(KovWstGetResponse(r), 0);
    if (length == 0) {
      // With no body the header and properties gather in the buffer and leave in a single call.
      EXPECT_EQ(sendSizes.size(), 1u);
    } else {
      // 20000 bytes in pieces of at most 8192 need at least three sends, since two carry only
      // 16384.
      EXPECT_GE(sendSizes.size(), 3u);
      for (size_t n : sendSizes) EXPECT_LE(n, 8192u);
    }
  }
  webtcpSetIoFunctions(nullptr, nullptr);
  kovpeer::stop(peer);
}

TEST(TcpPeer, PeerThatClosesAtOnceGivesTheSendErrorAndNoSignal) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one; getsockname reads it back below for
  // the transport to connect to.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(listener, 4);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread closer([listener] {
    int c = accept(listener, nullptr, nullptr);
    // Lingering switched on with a time of zero makes close send a reset instead of an orderly
    // end.
    linger l{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(c);
  });
  Transport t("127.0.0.1 " + std::to_string(ntohs(a.sin_port)));
  KovWsiTransaction* r = t.request();
  t.add("PATH_INFO", "/x");
  // 8 MiB, meant to be more than the socket buffers take in, so that the transport is still
  // sending when the reset arrives.
  size_t length = 8 << 20;
  r->req.data.contentData = static_cast<unsigned char*>(calloc(1, length));
  r->req.data.contentLength = uint32_t(length);
  EXPECT_EQ(KovWstSendRequest(r), -1);
  closer.join();
  close(listener);
  // Timing decides which error the sender sees: 104 (ECONNRESET) for the reset itself or 32
  // (EPIPE) for a write after it. Reaching this line also shows that no SIGPIPE ended the process.
  EXPECT_TRUE(std::regex_match(t.error(), std::regex("An error occurred sending data on the TCP/IP socket; socket "
                                                     "id = [0-9]+, errno = (32|104)\\.")))
      << t.error();
  EXPECT_EQ(r->transData, nullptr);
}

TEST(TcpPeer, DebugLinesFollowEachStep) {
  kovpeer::Peer* peer = kovpeer::start();
  Transport t("127.0.0.1 " + std::to_string(kovpeer::port(peer)));
  // Set after the constructor has run init, so the expected list starts with the connection.
  t.config->debug = 1;
  // The list is shared between tests, so lines left by an earlier one must go first.
  webtest::debugLines().clear();
  KovWsiTransaction* r = t.request();
  t.add("PATH_INFO", "/hello");
  ASSERT_EQ(KovWstSendRequest(r), 0);
  ASSERT_EQ(KovWstGetResponse(r), 0);
  // Each entry is a message and its value joined by a bar, with nothing after the bar when there
  // is no value. The comparison covers order as well as text, so moving, adding or rewording a
  // debug call in the transport means changing this list. The content lines appear even for a body
  // of length 0.
  EXPECT_EQ(webtest::debugLines(),
            (std::vector<std::string>{"Connecting to server|", "Sending magic cookie|", "Sending version info|",
                                      "Sending id|", "Sending type|", "Sending number of keys: |1", "Sending keys|",
                                      "Starting to send content; length = |0", "Finished sending content|",
                                      "Flushed buffers|", "Finished Send Request|", "Waiting for response|",
                                      "Received id|", "Received type|", "Received number of keys/values|",
                                      "Receiving keys/values|", "Received content|", "Closing socket|"}));
  kovpeer::stop(peer);
}

}  // namespace
