// webhost_test.cpp: the harness's own parts: the HTTP front end's request
// parsing and answer format, and loading failures.
#include <gtest/gtest.h>

#include "http_front.h"
#include "webhost.h"

namespace {

TEST(WebhostHttp, ParsesRequestHeads) {
  struct Case {
    std::string bytes;
    // 1 means a complete head was parsed, 0 that the closing blank line has not arrived yet, and
    // -1 that the head is refused with the HTTP status below.
    int rc;
    int status;  // for -1
    const char* path;
    const char* query;
    // The declared Content-Length, not the bytes received: the POST row announces 12 with only the
    // 4 bytes of "body" present and still parses.
    size_t length;
  } cases[] = {
      {"GET /a%20b/%3Cx%3E?q=%41&r HTTP/1.1\r\nHost: h\r\n\r\n", 1, 0, "/a b/<x>", "q=%41&r", 0},
      {"POST /p HTTP/1.0\r\nContent-Length: 12\r\n\r\nbody", 1, 0, "/p", "", 12},
      {"GET /crlf%0D%0Ain HTTP/1.1\r\n\r\n", 1, 0, "/crlf\r\nin", "", 0},
      {"GET /p HTTP/1.1\r\nHost: h\r\n", 0, 0, "", "", 0},
      {"GET /bad%2 HTTP/1.1\r\n\r\n", -1, 400, "", "", 0},
      {"GET /bad%zz HTTP/1.1\r\n\r\n", -1, 400, "", "", 0},
      {"GET /nul%00 HTTP/1.1\r\n\r\n", -1, 400, "", "", 0},
      {"GET relative HTTP/1.1\r\n\r\n", -1, 400, "", "", 0},
      {"GET /p\r\n\r\n", -1, 400, "", "", 0},
      {"GET /p HTTP/1.1\r\nno colon\r\n\r\n", -1, 400, "", "", 0},
      {"POST /p HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", -1, 400, "", "", 0},
      {"POST /p HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", -1, 400, "", "", 0},
      {"POST /p HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", -1, 413, "", "", 0},
      {"POST /p HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", -1, 413, "", "", 0},
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", -1, 411, "", "", 0},
      {"GET /p HTTP/1.1\r\nX: " + std::string(70000, 'x'), -1, 431, "", "", 0},
  };
  for (const Case& c : cases) {
    // Cut to 60 bytes so that a failure in the row with the 70000-byte header stays readable.
    SCOPED_TRACE(c.bytes.substr(0, 60));
    webhost::Request r;
    size_t headEnd = 0, length = 0;
    int status = 0;
    int rc = webhost::parseRequestHead(c.bytes, r, headEnd, length, status);
    ASSERT_EQ(rc, c.rc);
    if (rc < 0) {
      EXPECT_EQ(status, c.status);
    }
    // The path comes back percent-decoded but the query stays raw: %20 becomes a space, while
    // q=%41 is not turned into q=A.
    if (rc > 0) {
      EXPECT_EQ(r.path, c.path);
      EXPECT_EQ(r.query, c.query);
      EXPECT_EQ(length, c.length);
      // headEnd is the offset just past the blank line, so the body starts there; without a body
      // it equals the input size, and substr gives an empty string.
      EXPECT_EQ(c.bytes.substr(headEnd, 4), c.length ? "body" : "");
    }
  }
}

TEST(WebhostHttp, KeepsHeaderOrderAndTrimsValues) {
  webhost::Request r;
  size_t headEnd = 0, length = 0;
  int status = 0;
  ASSERT_EQ(webhost::parseRequestHead("GET / HTTP/1.1\r\nB:  two \r\nA:\tone\r\n\r\n", r, headEnd, length, status),
            1);
  // Pairs compare in sequence, so B before A proves that arrival order is kept and names are not
  // sorted.
  EXPECT_EQ(r.headers, (webhost::Pairs{{"B", "two"}, {"A", "one"}}));
}

TEST(WebhostHttp, FormatsAnswers) {
  webhost::Request get, head;
  head.method = "HEAD";
  webhost::Response r;
  r.status = 302;
  r.reason = "Found";
  // Only Location passes through. The adapter's length 999 gives way to the real body size, 3, and
  // keep-alive to close.
  r.headers = {{"Location", "/next"}, {"Content-Length", "999"}, {"Connection", "keep-alive"}};
  r.body = "abc";
  EXPECT_EQ(webhost::formatResponse(get, r),
            "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  // A HEAD answer drops the body but still announces the 3 bytes a GET would carry.
  EXPECT_EQ(webhost::formatResponse(head, r),
            "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 3\r\nConnection: close\r\n\r\n");
  // An adapter that sent nothing: the server's own error.
  EXPECT_EQ(webhost::formatResponse(get, webhost::Response()),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(WebhostLoad, RefusesWhatIsNotAnAdapter) {
  std::string why;
  EXPECT_EQ(webhost::load(webhost::Kind::Isapi, "/nonexistent/libnothing.so", {}, why), nullptr);
  EXPECT_NE(why.find("cannot load /nonexistent/libnothing.so"), std::string::npos);
  // A real library without the entry points.
  for (webhost::Kind k : {webhost::Kind::Isapi, webhost::Kind::Nsapi, webhost::Kind::Ruvex}) {
    // Emptied on each pass so that the previous kind's message cannot satisfy the search below.
    why.clear();
    EXPECT_EQ(webhost::load(k, std::string(KOV_BIN_DIR) + "/libruvexapi.so", {}, why), nullptr);
    EXPECT_NE(why.find("the library is not"), std::string::npos) << why;
  }
}

TEST(WebhostLoad, TrivialHandlerNeedsNoLibrary) {
  std::string why;
  webhost::Host* host = webhost::load(webhost::Kind::Trivial, "", {}, why);
  ASSERT_NE(host, nullptr);
  webhost::Response r;
  // The return value tells whether serving worked; the HTTP status travels separately in the
  // response.
  EXPECT_EQ(webhost::serve(host, webhost::Request(), r), 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  webhost::unload(host);
}

}  // namespace
