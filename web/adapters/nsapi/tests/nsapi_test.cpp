// nsapi_test.cpp: libwebnsapi.so loaded by the harness as an NSAPI server
// would load it, forwarding to an in-process kovpeer. The harness's server
// allocator counts its blocks, so the tests also see that every block a
// request or a start takes comes back.
#include <gtest/gtest.h>

#include <set>

#include "adapter_fixture.h"
#include "nsapi_host.h"

using webhosttest::echoed;
using webhosttest::header;

namespace {

// Runs the adapter end to end: a test writes a configuration, loads the library through the shared
// Site, sends requests and compares the response, the server's log and what the peer recorded. The
// configuration has to be written before the load or restart that reads it. Requests that a link
// matches travel to the peer, while the others end in an error page that exposes the adapter's
// view of the request. TearDown unloads and then counts the server's blocks, so each test also
// checks memory, including those whose start fails.
struct Nsapi : ::testing::Test {
  webhosttest::Site site;
  // Writes the configuration first because the load reads it. A failed load is recorded as a fatal
  // failure with its reason, but ASSERT returns from start alone, not from the calling test.
  void start(const std::string& configText, const webhost::Options& options = {}) {
    site.writeConfig(configText);
    std::string why;
    ASSERT_TRUE(site.load(webhost::Kind::Nsapi, "libwebnsapi.so", options, why)) << why;
  }
  // The one link takes paths that begin with /app, so a request such as /other/x finds no
  // transport and is answered by the error page. Verbose makes that page list the request's
  // properties, and Log sends the error to the server's log.
  std::string unmatchedVerbose() const {
    return "Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 " + std::to_string(site.peerPort()) +
           "\nLink /app* t\nVerbose on\nLog on\n";
  }
  void TearDown() override {
    // The count is taken after the unload because a running adapter holds blocks of its own, such
    // as those of its configuration.
    site.unload();
    EXPECT_EQ(webhost::outstandingBlocks(), 0) << "server memory not returned";
  }
};

// Gives the options for a server that runs the adapter's name translation with this separator. An
// empty separator stands for a missing parameter, as MissingSeparatorIsAMisconfiguration expects.
webhost::Options translating(const std::string& separator) {
  webhost::Options o;
  o.nameTranslation = true;
  o.separator = separator;
  return o;
}

TEST_F(Nsapi, ForwardsGetThroughTheNameTranslation) {
  start(site.config(), translating("/webapp"));
  webhost::Response r = site.get("/webapp/echo", "x=1");
  EXPECT_EQ(r.result, NSAPI_REQ_PROCEED);
  // The translation answers NOACTION even when it has set the path info, so the server carries on
  // with its own name translation.
  EXPECT_EQ(r.nsapiTranslateResult, NSAPI_REQ_NOACTION);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  ASSERT_NE(header(r, "content-type"), nullptr);
  EXPECT_EQ(*header(r, "content-type"), "text/plain");
  // The separator /webapp is cut from /webapp/echo, and the peer sees what follows it.
  EXPECT_EQ(echoed(r.body, "PATH_INFO"), "/echo");
  EXPECT_EQ(echoed(r.body, "QUERY_STRING"), "x=1");
  EXPECT_EQ(echoed(r.body, "REQUEST_METHOD"), "GET");
}

// Path info is what follows the separator, wherever in the path it is found: /a/ in /x/a/b gives
// /b. A slash that ends the separator stays in the result, so /webapp and /webapp/ both give
// /orders/list. There is no check for a segment boundary, hence x/list from /webappx/list. Without
// a match the path info stays unset, yet the result is still NOACTION.
TEST_F(Nsapi, NameTranslationTable) {
  struct Case {
    const char* separator;
    const char* path;
    bool set;
    const char* pathInfo;
  } cases[] = {
      {"/webapp", "/webapp/orders/list", true, "/orders/list"},
      {"/webapp/", "/webapp/orders/list", true, "/orders/list"},
      {"/webapp/", "/webapp/", true, "/"},
      {"/a/", "/x/a/b", true, "/b"},
      {"/webapp", "/webappx/list", true, "x/list"},
      {"/webapp", "/other/list", false, ""},
  };
  site.writeConfig(site.config());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.separator) + " " + c.path);
    std::string why;
    // The separator is handed over at load time, so each case loads again; the configuration file
    // written above serves all of them.
    ASSERT_TRUE(site.load(webhost::Kind::Nsapi, "libwebnsapi.so", translating(c.separator), why)) << why;
    webhost::Response r = site.get(c.path);
    EXPECT_EQ(r.nsapiTranslateResult, NSAPI_REQ_NOACTION);
    EXPECT_EQ(r.nsapiPathInfoSet, c.set);
    EXPECT_EQ(r.nsapiPathInfo, c.pathInfo);
  }
}

TEST_F(Nsapi, MissingSeparatorIsAMisconfiguration) {
  start(site.config(), translating(""));
  webhost::Response r = site.get("/webapp/hello");
  EXPECT_EQ(r.nsapiTranslateResult, NSAPI_REQ_ABORTED);
  auto lines = webhost::logLines(site.host);
  // A fatal check, because the lines below index the first entry and an empty log would be read
  // out of range.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].degree, NSAPI_LOG_MISCONFIG);
  EXPECT_EQ(lines[0].function, "webnsapi - KovWsiSetPathinfo");
  EXPECT_EQ(lines[0].text, "Missing parameter - separator");
}

// With no translation in the options the adapter derives PATH_INFO itself and drops the first
// segment: /app/echo becomes /echo.
TEST_F(Nsapi, PathInfoFromTheUriWhenUnset) {
  start(site.config());
  webhost::Response r = site.get("/app/echo");
  EXPECT_FALSE(r.nsapiPathInfoSet);
  EXPECT_EQ(echoed(r.body, "PATH_INFO"), "/echo");
}

// No link matches /other/x, so the verbose error page shows what the adapter collected. Header
// names are put in upper case with underscores and an HTTP_ prefix; User-Agent appears both with
// and without the prefix. CLF_REQUEST joins method, path, query and protocol into one request
// line.
TEST_F(Nsapi, CollectsParameterBlocksAsProperties) {
  start(unmatchedVerbose());
  webhost::Request q;
  q.path = "/other/x";
  q.query = "q=1";
  q.headers = {{"X-Forwarded-For", "10.0.0.1"}, {"User-Agent", "tester/1"}};
  webhost::Response r = site.send(q);
  EXPECT_EQ(r.result, NSAPI_REQ_EXIT);
  EXPECT_EQ(r.status, 500);
  for (const char* line :
       {"<B>HTTP_X_FORWARDED_FOR</B> = 10.0.0.1\n", "<B>USER_AGENT</B> = tester/1\n",
        "<B>HTTP_USER_AGENT</B> = tester/1\n", "<B>URI</B> = /other/x\n", "<B>PATH_INFO</B> = /x\n",
        "<B>QUERY_STRING</B> = q=1\n", "<B>SERVER_PROTOCOL</B> = HTTP/1.1\n", "<B>REMOTE_ADDR</B> = 127.0.0.1\n",
        "<B>REMOTE_HOST</B> = localhost\n", "<B>SERVER_URL</B> = http://127.0.0.1\n",
        "<B>SERVER_HOSTNAME</B> = http://127.0.0.1\n", "<B>FN</B> = KovWsiService\n", "<B>PPATH</B> = /other/x\n",
        "<B>CLF_REQUEST</B> = GET /other/x?q=1 HTTP/1.1\n"})
    EXPECT_NE(r.body.find(line), std::string::npos) << line;
}

TEST_F(Nsapi, HeadSendsStatusAndHeadersButNoBody) {
  start(site.config());
  webhost::Request q;
  q.method = "HEAD";
  q.path = "/hello";
  webhost::Response r = site.send(q);
  EXPECT_EQ(r.result, NSAPI_REQ_PROCEED);
  // Checked apart from the status, because an empty body alone would not show that the response
  // was started.
  EXPECT_TRUE(r.headersSent);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

// The server has already chosen a content type before the adapter answers. The redirect must leave
// it alone while still adding Location and Set-Cookie from the peer's reply.
TEST_F(Nsapi, RedirectKeepsTheServersContentType) {
  webhost::Options o;
  o.serverContentType = "application/x-server-default";
  start(site.config(), o);
  webhost::Response r = site.get("/redirect");
  EXPECT_EQ(r.status, 302);
  ASSERT_NE(header(r, "content-type"), nullptr);
  EXPECT_EQ(*header(r, "content-type"), "application/x-server-default");
  ASSERT_NE(header(r, "Location"), nullptr);
  EXPECT_EQ(*header(r, "Location"), "/next");
  ASSERT_NE(header(r, "Set-Cookie"), nullptr);
  EXPECT_EQ(*header(r, "Set-Cookie"), "session=abc; Path=/");
}

TEST_F(Nsapi, BodyFromTheBufferAndTheNetwork) {
  start(site.config());
  std::string body = webhosttest::binaryBody(20000);
  // preload is how much of the body already lies in the server's buffer, and chunk limits one
  // network read. The cases cover a body wholly in the buffer, one wholly from the network (20000
  // bytes in reads of 8192 need at least three), and two mixtures, the last reading byte by byte.
  struct Case {
    size_t preload, chunk;
  } cases[] = {{SIZE_MAX, SIZE_MAX}, {0, 8192}, {100, 1000}, {5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.preload) + "/" + std::to_string(c.chunk));
    webhost::Request q = webhosttest::postRequest("/body", body);
    q.headers = {{"Content-Length", std::to_string(body.size())}};
    q.preload = c.preload;
    q.readChunk = c.chunk;
    webhost::Response r = site.send(q);
    EXPECT_EQ(r.result, NSAPI_REQ_PROCEED);
    // Compared as a boolean because EXPECT_EQ would print both binary strings on a mismatch; the
    // size is reported instead.
    EXPECT_TRUE(r.body == body) << "body of " << r.body.size() << " bytes differs";
  }
}

TEST_F(Nsapi, OnlyTheContentLengthIsTakenFromTheBuffer) {
  start(site.config());
  // The two literals join into one 32-byte body, of which the announced length covers the first
  // 10. The blank before the number in the header has to be accepted too.
  webhost::Request q = webhosttest::postRequest("/body", "0123456789" "pipelined-next-request");
  q.headers = {{"Content-Length", " 10"}};
  webhost::Response r = site.send(q);
  EXPECT_EQ(r.result, NSAPI_REQ_PROCEED);
  EXPECT_EQ(r.body, "0123456789");
}

TEST_F(Nsapi, ShortOrBadBodyIsNotForwarded) {
  start(site.config());
  // Drops what the peer recorded earlier, so the check at the end speaks for the two requests
  // below.
  kovpeer::clearRecorded(site.peer);
  webhost::Request q = webhosttest::postRequest("/body", std::string(300, 'x'));
  q.headers = {{"Content-Length", "300"}};
  q.preload = 20;
  // The client announces 300 bytes but 120 arrive, so the body stays 180 short. The request then
  // ends without any response headers.
  q.delivered = 120;
  webhost::Response r = site.send(q);
  EXPECT_EQ(r.result, NSAPI_REQ_EXIT);
  EXPECT_FALSE(r.headersSent);

  q.delivered = SIZE_MAX;
  // The number does not fit in 32 bits, whose largest value is 4294967295. Unlike the short body,
  // this one is answered with a page that quotes the value.
  q.headers = {{"Content-Length", "99999999999"}};
  r = site.send(q);
  EXPECT_EQ(r.result, NSAPI_REQ_EXIT);
  EXPECT_NE(r.body.find("Bad data was found in the 'CONTENT_LENGTH' variable; data = 99999999999."),
            std::string::npos);
  EXPECT_TRUE(kovpeer::recorded(site.peer).empty());
}

TEST_F(Nsapi, ErrorsGoToThePageAndTheErrorLogUnchanged) {
  start(unmatchedVerbose());
  // The path holds printf conversions. They must come through as plain text in the reason, the
  // page and the log, which would fail if the text were ever used as a format.
  webhost::Response r = site.get("/100%s%n%d");
  std::string error = "An invalid link transport '/100%s%n%d' was specified in the configuration file.";
  EXPECT_EQ(r.result, NSAPI_REQ_EXIT);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.reason, error);
  EXPECT_NE(r.body.find("<P><B><FONT SIZE=+2>" + error + "</FONT></B></P>"), std::string::npos);
  auto lines = webhost::logLines(site.host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].degree, NSAPI_LOG_FAILURE);
  EXPECT_EQ(lines[0].function, "webnsapi");
  EXPECT_EQ(lines[0].text, error);
}

TEST_F(Nsapi, InjectedLineEndsStayOutOfStatusAndLog) {
  start(unmatchedVerbose());
  // Were the line ends copied into the status line, the rest of the path would become a header of
  // its own. The log keeps them visible as the text \x0D and \x0A, so the entry stays on one line.
  webhost::Response r = site.get("/x\r\nSet-Cookie: e=1");
  EXPECT_EQ(r.reason.find_first_of("\r\n"), std::string::npos);
  for (const auto& [n, v] : r.headers) EXPECT_NE(n, "Set-Cookie");
  auto lines = webhost::logLines(site.host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("/x\\x0D\\x0ASet-Cookie: e=1"), std::string::npos);
}

// The link takes every path and its transport loads, but nobody listens on the port. On Linux
// errno 111 is ECONNREFUSED; this failure gives 503, not the 500 of a configuration error.
TEST_F(Nsapi, UnreachablePeerAnswers503) {
  uint16_t port = webtest::unusedPort();
  start("Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 " + std::to_string(port) + "\nLink * t\n");
  webhost::Response r = site.get("/hello");
  EXPECT_EQ(r.result, NSAPI_REQ_EXIT);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.reason, "Unavailable");
  EXPECT_NE(r.body.find("Unable to connect to host at port " + std::to_string(port) + "; errno = 111."),
            std::string::npos);
  // Logging is off by default: nothing in the error log.
  EXPECT_TRUE(webhost::logLines(site.host).empty());
}

TEST_F(Nsapi, DebugLinesGoToTheServerLog) {
  start(site.config("Log Debug\n"));
  site.get("/hello");
  auto lines = webhost::logLines(site.host);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].degree, NSAPI_LOG_INFORM);
  EXPECT_EQ(lines[0].function, "webnsapi");
  EXPECT_EQ(lines[0].text, "Debug - <--------------- Start ---------------> ");
  bool forRequest = false;
  // Not every line need belong to a request, so the whole log is searched for at least one that
  // does.
  for (const auto& l : lines) forRequest = forRequest || l.forRequest;
  EXPECT_TRUE(forRequest);
}

TEST_F(Nsapi, BrokenConfigurationFailsTheStart) {
  site.writeBrokenConfig();
  std::string why;
  EXPECT_FALSE(site.load(webhost::Kind::Nsapi, "libwebnsapi.so", {}, why));
  EXPECT_EQ(why, webhosttest::brokenConfigError);
}

TEST_F(Nsapi, RestartEndsAndRestartsTheCore) {
  start(site.config());
  // The running adapter keeps blocks until it is unloaded, so the baseline is taken after the
  // start and is not zero.
  long afterStart = webhost::outstandingBlocks();
  EXPECT_EQ(site.get("/hello").body, "hello");
  // A new configuration is read at the restart.
  site.writeBrokenConfig();
  std::string why;
  EXPECT_EQ(webhost::restart(site.host, why), -1);
  EXPECT_EQ(why, webhosttest::brokenConfigError);
  site.writeConfig(site.config());
  EXPECT_EQ(webhost::restart(site.host, why), 0) << why;
  // Two restarts lie between the counts, one failed and one good. An equal count shows that
  // neither the old configuration nor the broken one left blocks behind.
  EXPECT_EQ(webhost::outstandingBlocks(), afterStart);
  EXPECT_EQ(site.get("/hello").body, "hello");
}

TEST_F(Nsapi, RequestsReturnTheirMemory) {
  start(site.config());
  long before = webhost::outstandingBlocks();
  for (const char* path : {"/hello", "/echo", "/dup", "/redirect", "/nowhere", "/close/10", "/reset"}) {
    site.get(path);
    // Compared after each path rather than once at the end, so a block that is kept points to the
    // request that took it.
    EXPECT_EQ(webhost::outstandingBlocks(), before) << path;
  }
}

TEST_F(Nsapi, ConcurrentRequestsEachGetTheirOwnAnswer) {
  start(site.config());
  constexpr int threads = 12, each = 15;
  std::vector<std::string> failures = webhosttest::runConcurrently(threads, each, [&](int t, int i) {
    std::string query = webhosttest::concurrentQuery(t, i);
    // The body length t * 100 + i differs for every call, since i stays below 15: thread 3, call 4
    // sends 304 bytes. Together with the query this reveals an answer that reached the wrong
    // thread. Thread 0, call 0 sends an empty body.
    webhost::Request q = webhosttest::postRequest("/echo", std::string(size_t(t * 100 + i), 'b'));
    q.query = query;
    q.headers = {{"Content-Length", std::to_string(q.body.size())}};
    // Bodies longer than 7 bytes are split between the buffer and network reads, so both paths run
    // concurrently.
    q.preload = 7;
    webhost::Response r = site.send(q);
    bool ok = r.result == NSAPI_REQ_PROCEED && echoed(r.body, "QUERY_STRING") == query &&
              echoed(r.body, "body") == std::to_string(q.body.size());
    return ok ? std::string() : query;
  });
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], "");
}

}  // namespace

namespace {

TEST_F(Nsapi, ServerThatServesAfterAFailedStartGetsTheConfigurationPage) {
  site.writeBrokenConfig();
  webhost::Options o;
  o.serveAfterFailedStart = true;
  std::string why;
  // With serveAfterFailedStart the load succeeds although the start failed, and why still carries
  // the start's error. Later requests must repeat that error without contacting the peer.
  ASSERT_TRUE(site.load(webhost::Kind::Nsapi, "libwebnsapi.so", o, why));
  std::string error = webhosttest::brokenConfigError;
  EXPECT_EQ(why, error);
  kovpeer::clearRecorded(site.peer);
  webhost::Response r = site.get("/hello");
  EXPECT_EQ(r.result, NSAPI_REQ_EXIT);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.reason, error);
  EXPECT_NE(r.body.find("<P><B><FONT SIZE=+2>" + error + "</FONT></B></P>"), std::string::npos);
  EXPECT_TRUE(kovpeer::recorded(site.peer).empty());
  // A restart with a sound configuration serves again.
  site.writeConfig(site.config());
  EXPECT_EQ(webhost::restart(site.host, why), 0) << why;
  EXPECT_EQ(site.get("/hello").body, "hello");
}

}  // namespace
