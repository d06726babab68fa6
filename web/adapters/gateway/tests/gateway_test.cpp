// gateway_test.cpp: libwebgateway.so loaded by the harness as the Ruvex
// server would load it, forwarding to an in-process kovpeer.
#include <gtest/gtest.h>

#include <mutex>

#include "adapter_fixture.h"
#include "ruvex_host.h"

using webhosttest::echoed;

namespace {

using Strings = std::vector<std::string>;

// Loads the gateway adapter into a test host and checks what the client, the server's log and the
// peer behind it get to see. A test writes a configuration, loads the library through start or by
// a direct load, then sends requests through site. The results are read from the response's
// variables and body, the host's log lines and the requests the peer recorded; that record is
// cleared first where a test must show that nothing was forwarded.
struct Gateway : ::testing::Test {
  webhosttest::Site site;
  void start(const std::string& configText, const webhost::Options& options = {}) {
    // Must come before the load, because the adapter reads its configuration in the start entry
    // that the load runs.
    site.writeConfig(configText);
    std::string why;
    ASSERT_TRUE(site.load(webhost::Kind::Ruvex, "libwebgateway.so", options, why)) << why;
  }
  std::string unmatchedVerbose() const {
    // Only /app paths are linked, so a request for another path ends in an error page, and with
    // Verbose on that page lists the request's variables.
    return "Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 " + std::to_string(site.peerPort()) +
           "\nLink /app* t\nVerbose on\nLog on\n";
  }
};

TEST_F(Gateway, ForwardsGetWithRequestVariables) {
  webhost::Options o;
  o.mount = "/cgi-bin/gw";
  start(site.config(), o);
  webhost::Response r = site.get("/cgi-bin/gw/echo", "a=1");
  EXPECT_EQ(r.result, 200);
  // HTTP_REASON is missing because the adapter sets it only when the response has a status text.
  EXPECT_EQ(r.variablesSet, (Strings{"HTTP_RESPONSE=200", "HTTP_CONTENT_TYPE=text/plain"}));
  // The mount is cut off the path before the peer sees it.
  EXPECT_EQ(echoed(r.body, "PATH_INFO"), "/echo");
  EXPECT_EQ(echoed(r.body, "QUERY_STRING"), "a=1");
  EXPECT_EQ(echoed(r.body, "REQUEST_METHOD"), "GET");
}

TEST_F(Gateway, ResponseVariablesInOrder) {
  start(site.config());
  struct Case {
    const char* path;
    // The order is the adapter's: status code, reason, location and content type first, then the
    // other properties as the core lists them. A response without a content type gets text/html,
    // as /empty shows.
    Strings variables;
  } cases[] = {
      {"/status/404/Not Found", {"HTTP_RESPONSE=404", "HTTP_REASON=Not Found", "HTTP_CONTENT_TYPE=text/plain"}},
      {"/redirect",
       {"HTTP_RESPONSE=302", "HTTP_LOCATION=/next", "HTTP_CONTENT_TYPE=text/html", "Set-Cookie=session=abc; Path=/"}},
      {"/empty", {"HTTP_CONTENT_TYPE=text/html"}},
      {"/dup", {"HTTP_CONTENT_TYPE=text/html", "X-Dup=first", "X-Last=last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    webhost::Response r = site.get(c.path);
    // The service entry answers 200 whatever the peer's status was; the 404 and 302 travel only in
    // HTTP_RESPONSE.
    EXPECT_EQ(r.result, 200);
    EXPECT_EQ(r.variablesSet, c.variables);
  }
}

TEST_F(Gateway, BodyArrivesInSeveralReads) {
  start(site.config());
  std::string body = webhosttest::binaryBody(20000);
  // From one read for the whole body to one read per byte. With 999 the body takes 21 reads, the
  // last of only 20 bytes, so the adapter must add up uneven counts.
  for (size_t chunk : {size_t(SIZE_MAX), size_t(4096), size_t(999), size_t(1)}) {
    SCOPED_TRACE(chunk);
    webhost::Request q = webhosttest::postRequest("/body", body);
    q.readChunk = chunk;
    webhost::Response r = site.send(q);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 20000 binary bytes.
    EXPECT_TRUE(r.body == body) << "body of " << r.body.size() << " bytes differs";
  }
}

TEST_F(Gateway, ShortBodyIsNotForwarded) {
  start(site.config());
  kovpeer::clearRecorded(site.peer);
  webhost::Request q = webhosttest::postRequest("/body", std::string(300, 'x'));
  q.readChunk = 64;
  // The body has 300 bytes but only 200 arrive, in reads of 64, 64, 64 and 8, so readBody stops
  // short of the length and answers -1.
  q.delivered = 200;
  webhost::Response r = site.send(q);
  EXPECT_EQ(r.result, 200);
  EXPECT_FALSE(r.headersSent);
  // readBody sets no error text for a short body, so serveRequest writes no error page and the
  // client gets nothing.
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(kovpeer::recorded(site.peer).empty());
}

TEST_F(Gateway, BadContentLengthGivesThePage) {
  // The second server reports a value longer than the 35-byte room with its
  // full length: bad data too, never a silently dropped body.
  struct Case {
    bool fullLength;
    // "12abc" has bytes after its digits, "-5" does not begin with a digit, and 4294967296 is past
    // the 32-bit length.
    std::string value;
  } cases[] = {{false, "12abc"}, {false, "-5"}, {false, "4294967296"}, {true, std::string(40, '9')}};
  // One configuration serves all cases, but the library is loaded anew in each because the host's
  // options are given at the load.
  site.writeConfig(site.config());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    webhost::Options o;
    o.ruvexReportFullLength = c.fullLength;
    std::string why;
    ASSERT_TRUE(site.load(webhost::Kind::Ruvex, "libwebgateway.so", o, why)) << why;
    kovpeer::clearRecorded(site.peer);
    webhost::Request q;
    q.path = "/body";
    q.variables = {{"CONTENT_LENGTH", c.value}};
    webhost::Response r = site.send(q);
    // The adapter cuts the value it quotes to its 35-byte room, so 35 of the 40 nines appear;
    // shorter values are quoted whole.
    std::string shown = c.value.substr(0, 35);
    EXPECT_NE(r.body.find("Bad data was found in the 'CONTENT_LENGTH' variable; data = " + shown + "."),
              std::string::npos);
    EXPECT_TRUE(kovpeer::recorded(site.peer).empty());
  }
}

TEST_F(Gateway, SingleExtractionWinsOverAllVariables) {
  start(site.config());
  webhost::Request q;
  q.path = "/echo";
  q.query = "single";
  // Both names are also given singly with other values. The adapter adds the single values first,
  // and the peer must see those.
  q.variables = {{"ALL_VARIABLES", "QUERY_STRING=fromall\nREQUEST_METHOD=PUT\n"}};
  webhost::Response r = site.send(q);
  EXPECT_EQ(echoed(r.body, "QUERY_STRING"), "single");
  EXPECT_EQ(echoed(r.body, "REQUEST_METHOD"), "GET");
  // A variable the server does not give singly still comes from ALL_VARIABLES.
  q.withheld = {"QUERY_STRING"};
  r = site.send(q);
  EXPECT_EQ(echoed(r.body, "QUERY_STRING"), "fromall");
}

TEST_F(Gateway, ValuesThatDoNotFitCountAsAbsent) {
  // A server that reports a value's full length although it did not fit.
  webhost::Options o;
  o.ruvexReportFullLength = true;
  start(unmatchedVerbose(), o);
  webhost::Request q;
  q.path = "/other";
  // The cookie is past the 4096-byte room for one variable, and it makes ALL_VARIABLES outgrow its
  // 4095 bytes as well.
  q.headers = {{"Cookie", std::string(5000, 'c')}, {"X-Small", "fits"}};
  webhost::Response r = site.send(q);
  EXPECT_EQ(r.result, 200);
  EXPECT_EQ(r.body.find("<B>HTTP_COOKIE</B>"), std::string::npos);
  // ALL_VARIABLES is longer than its room too, so none of its lines count.
  EXPECT_EQ(r.body.find("<B>HTTP_X_SMALL</B>"), std::string::npos);
  // Shows that the page does list the variables, so the two absences above mean something.
  EXPECT_NE(r.body.find("<B>REQUEST_METHOD</B> = GET\n"), std::string::npos);
  // Without the long cookie the list fits and is taken.
  q.headers = {{"X-Small", "fits"}};
  r = site.send(q);
  EXPECT_NE(r.body.find("<B>HTTP_X_SMALL</B> = fits\n"), std::string::npos);
}

TEST_F(Gateway, UnreachablePeerGivesThePageAfterFourBytes) {
  // Nothing listens on this port, so the connection is refused; 111 is ECONNREFUSED on Linux.
  uint16_t port = webtest::unusedPort();
  start("Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 " + std::to_string(port) +
        "\nLink * t\nLog on\n");
  webhost::Response r = site.get("/hello");
  std::string error = "Unable to connect to host at port " + std::to_string(port) + "; errno = 111.";
  EXPECT_EQ(r.result, 200);
  EXPECT_EQ(r.variablesSet, (Strings{"HTTP_RESPONSE=503", "HTTP_REASON=Unavailable", "HTTP_CONTENT_TYPE=text/html"}));
  // Ten bytes: the four line-end bytes the adapter writes before the page, then the six of the
  // html tag.
  EXPECT_EQ(r.body.compare(0, 10, "\r\n\r\n<html>"), 0);
  EXPECT_NE(r.body.find(error), std::string::npos);
  auto lines = webhost::logLines(site.host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, error);
  EXPECT_TRUE(lines[0].forRequest);
}

TEST_F(Gateway, InjectedLineEndsStayOutOfVariablesAndLog) {
  start(unmatchedVerbose());
  webhost::Response r = site.get("/x\r\nSet-Cookie: e=1");
  // The requested path holds a CR and LF; if they got through into a variable, the rest of the
  // path could pass for a header of its own.
  for (const std::string& v : r.variablesSet) EXPECT_EQ(v.find_first_of("\r\n"), std::string::npos) << v;
  auto lines = webhost::logLines(site.host);
  ASSERT_EQ(lines.size(), 1u);
  // The same two bytes appear in the log as visible escapes, which keeps the message to one entry.
  EXPECT_NE(lines[0].text.find("'/x\\x0D\\x0ASet-Cookie: e=1'"), std::string::npos);
}

TEST_F(Gateway, DebugLinesGoToTheServerLog) {
  start(site.config("Log Debug\n"));
  auto lines = webhost::logLines(site.host);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text, "Debug - <--------------- Start --------------->");
  // The line is written while the start entry runs, before any request exists.
  EXPECT_FALSE(lines[0].forRequest);
}

TEST_F(Gateway, BrokenConfigurationFailsTheStartAndIsLogged) {
  site.writeBrokenConfig();
  std::mutex m;
  Strings seen;
  webhost::Options o;
  o.onLog = [&](const webhost::LogLine& l) {
    // Guards seen, whichever thread the host logs from.
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(l.text);
  };
  std::string why;
  EXPECT_FALSE(site.load(webhost::Kind::Ruvex, "libwebgateway.so", o, why));
  EXPECT_EQ(why, "the plug-in's start answered 500");
  // Exactly one entry: the start entry logs the error once and then gives up the configuration.
  EXPECT_EQ(seen, Strings{webhosttest::brokenConfigError});
}

TEST_F(Gateway, ConcurrentRequestsEachGetTheirOwnAnswer) {
  start(site.config());
  constexpr int threads = 12, each = 15;
  std::vector<std::string> failures = webhosttest::runConcurrently(threads, each, [&](int t, int i) {
    std::string query = webhosttest::concurrentQuery(t, i);
    // Each of the 180 requests has its own body size, t * 100 + i with i below 15: thread 3,
    // request 7 sends 307 bytes. An answer meant for another request therefore fails on the size
    // as well as on the query.
    webhost::Request q = webhosttest::postRequest("/echo", std::string(size_t(t * 100 + i), 'b'));
    q.query = query;
    q.readChunk = 50;
    webhost::Response r = site.send(q);
    bool ok = echoed(r.body, "QUERY_STRING") == query && echoed(r.body, "body") == std::to_string(q.body.size());
    return ok ? std::string() : query;
  });
  // An empty string means that the thread's requests all matched; otherwise it holds a query that
  // did not.
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], "");
}

}  // namespace

namespace {

TEST_F(Gateway, ServerThatServesAfterAFailedStartGetsTheConfigurationPage) {
  site.writeBrokenConfig();
  webhost::Options o;
  // With this option the load succeeds although the start answered 500, and why still tells of
  // that answer.
  o.serveAfterFailedStart = true;
  std::string why;
  ASSERT_TRUE(site.load(webhost::Kind::Ruvex, "libwebgateway.so", o, why));
  EXPECT_EQ(why, "the plug-in's start answered 500");
  kovpeer::clearRecorded(site.peer);
  webhost::Response r = site.get("/hello");
  std::string error = webhosttest::brokenConfigError;
  // The start entry kept its error text, and serveRequest answers the request with it before send
  // is tried.
  EXPECT_EQ(r.variablesSet, (Strings{"HTTP_RESPONSE=500", "HTTP_REASON=" + error, "HTTP_CONTENT_TYPE=text/html"}));
  EXPECT_NE(r.body.find("<P><B><FONT SIZE=+2>" + error + "</FONT></B></P>"), std::string::npos);
  EXPECT_TRUE(kovpeer::recorded(site.peer).empty());
}

}  // namespace
