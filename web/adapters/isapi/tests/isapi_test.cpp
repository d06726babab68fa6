// isapi_test.cpp: libwebisapi.so loaded by the harness as an ISAPI server
// would load it, forwarding to an in-process kovpeer.
#include <gtest/gtest.h>

#include <set>

#include "adapter_fixture.h"
#include "isapi_host.h"

using webhosttest::echoed;
using webhosttest::header;

namespace {

// Each test writes a configuration, has the host load libwebisapi.so with it, sends requests and
// compares what came back through the host's callbacks: result, status text, header block, body
// and log field. The configuration must be on disk before the load, because the adapter reads it
// only then. Tests that expect a refused load call site.load directly, since start treats a
// refusal as a failure. gtest builds a new fixture for each test, so no site carries over.
struct Isapi : ::testing::Test {
  webhosttest::Site site;
  // ASSERT_TRUE needs a void function and, on failure, returns from start only, not from the
  // calling test.
  void start(const std::string& configText, const webhost::Options& options = {}) {
    site.writeConfig(configText);
    std::string why;
    ASSERT_TRUE(site.load(webhost::Kind::Isapi, "libwebisapi.so", options, why)) << why;
  }
};

TEST_F(Isapi, AnnouncesItsVersion) {
  start(site.config());
  // The two blanks before 2.0 come from the adapter's format string, "%s, %s  %d.%d".
  EXPECT_EQ(webhost::extensionDescription(site.host), "Quorvis Tarrow, Web Server Interface, version:  2.0");
}

TEST_F(Isapi, ForwardsGetWithRequestFields) {
  webhost::Options o;
  // The mount is the script part of the path: /scripts/webisapi/echo must reach the peer as
  // PATH_INFO /echo.
  o.mount = "/scripts/webisapi";
  start(site.config(), o);
  webhost::Response r = site.get("/scripts/webisapi/echo", "a=1&b=2");
  EXPECT_EQ(r.result, long(ISAPI_STATUS_SUCCESS));
  // A reason phrase is appended only when the response has a status text property, so a bare code
  // stays "200" without a trailing blank.
  EXPECT_EQ(r.isapiStatusText, "200");
  EXPECT_EQ(r.isapiStatusCode, 200u);
  EXPECT_EQ(r.isapiHeaderText, "Content-type: text/plain\n\n");
  // The length passed to the server counts the terminating zero: 26 characters of header text give
  // 27.
  EXPECT_EQ(r.isapiHeaderLength, r.isapiHeaderText.size() + 1);
  EXPECT_EQ(echoed(r.body, "PATH_INFO"), "/echo");
  EXPECT_EQ(echoed(r.body, "QUERY_STRING"), "a=1&b=2");
  EXPECT_EQ(echoed(r.body, "REQUEST_METHOD"), "GET");
  EXPECT_EQ(echoed(r.body, "body"), "0");
}

TEST_F(Isapi, StatusAndHeadersFromTheResponse) {
  start(site.config());
  struct Case {
    const char* path;
    // True when the adapter passes a null status pointer, which happens when the response has no
    // status code and nothing was appended.
    bool statusNull;
    const char* status;
    uint32_t code;
    const char* headers;
  } cases[] = {
      {"/status/404/Not Found", false, "404 Not Found", 404, "Content-type: text/plain\n\n"},
      {"/redirect", false, "302", 302, "Location: /next\nSet-Cookie: session=abc; Path=/\n\n"},
      // No status and no properties: the server's default status, no header text.
      {"/empty", true, "", 200, ""},
      // Names the core dropped (case duplicates, empty ones) never reach the headers.
      {"/dup", true, "", 200, "X-Dup: first\nX-Last: last\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    webhost::Response r = site.get(c.path);
    EXPECT_EQ(r.result, long(ISAPI_STATUS_SUCCESS));
    EXPECT_EQ(r.isapiStatusNull, c.statusNull);
    EXPECT_EQ(r.isapiStatusText, c.status);
    EXPECT_EQ(r.isapiStatusCode, c.code);
    EXPECT_EQ(r.isapiHeaderText, c.headers);
    // Without header text the length is 0, not 1. For /dup the text has 13 + 13 + 1 = 27
    // characters, so the length is 28.
    EXPECT_EQ(r.isapiHeaderLength, *c.headers ? strlen(c.headers) + 1 : 0u);
  }
}

TEST_F(Isapi, PostBodyIsCompletedWithReadClient) {
  start(site.config());
  std::string body = webhosttest::binaryBody(20000);
  struct Case {
    // The pairs vary how much arrives with the request and how much one ReadClient call may give.
    // {100, 777} leaves 19900 bytes, so the loop needs 26 reads, the last of 475 bytes; {19999, 1}
    // leaves a single byte.
    size_t preload, chunk;
  } cases[] = {{SIZE_MAX, SIZE_MAX}, {0, 4096}, {100, 777}, {19999, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.preload) + "/" + std::to_string(c.chunk));
    webhost::Request q = webhosttest::postRequest("/body", body);
    q.preload = c.preload;
    q.readChunk = c.chunk;
    webhost::Response r = site.send(q);
    EXPECT_EQ(r.result, long(ISAPI_STATUS_SUCCESS));
    // Comparing inside EXPECT_TRUE keeps a failure from printing 20000 binary bytes.
    EXPECT_TRUE(r.body == body) << "body of " << r.body.size() << " bytes differs";
  }
}

TEST_F(Isapi, ShortBodyIsNotForwarded) {
  start(site.config());
  // Emptied first, so that the final check speaks for this request alone.
  kovpeer::clearRecorded(site.peer);
  webhost::Request q = webhosttest::postRequest("/body", std::string(200, 'x'));
  q.preload = 10;
  // Fewer bytes arrive than the 200 declared, so readBody answers -1 and KovWsaSendRequest returns
  // before it calls the core. That path sets no error text, hence neither headers nor an error
  // page.
  q.delivered = 50;
  webhost::Response r = site.send(q);
  EXPECT_EQ(r.result, long(ISAPI_STATUS_ERROR));
  EXPECT_FALSE(r.headersSent);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(kovpeer::recorded(site.peer).empty());
}

TEST_F(Isapi, CollectsServerVariablesAndAllHttp) {
  // An unmatched link with Verbose on lists every request property on the page.
  std::string text = "Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 " +
                     std::to_string(site.peerPort()) + "\nLink /app* t\nVerbose on\n";
  start(text);
  webhost::Request q;
  q.path = "/other";
  // Lines are split at the colon and the value keeps its blanks: " kept " shows up with two blanks
  // after the equals sign. A line without a colon is skipped and does not fail the request.
  q.variables = {{"ALL_HTTP", "HTTP_COOKIE:a=b\nHTTP_X_SPACED: kept \nno separator here\n"}};
  webhost::Response r = site.send(q);
  EXPECT_EQ(r.result, long(ISAPI_STATUS_ERROR));
  for (const char* line : {"<B>HTTP_COOKIE</B> = a=b\n", "<B>HTTP_X_SPACED</B> =  kept \n",
                           "<B>SERVER_SOFTWARE</B> = webhost/1.0\n", "<B>REQUEST_METHOD</B> = GET\n",
                           "<B>PATH_INFO</B> = /other\n"})
    EXPECT_NE(r.body.find(line), std::string::npos) << line;
  EXPECT_EQ(r.body.find("no separator"), std::string::npos);
}

TEST_F(Isapi, UnreachablePeerGivesThePageAndTheLogField) {
  uint16_t port = webtest::unusedPort();
  start("Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 " + std::to_string(port) +
        "\nLink * t\nLog on\n");
  webhost::Response r = site.get("/hello");
  // 111 is ECONNREFUSED on Linux.
  std::string error = "Unable to connect to host at port " + std::to_string(port) + "; errno = 111.";
  EXPECT_EQ(r.result, long(ISAPI_STATUS_ERROR));
  EXPECT_EQ(r.isapiStatusText, "503 Unavailable");
  EXPECT_EQ(r.isapiStatusCode, 503u);
  // The error page goes out with a status but no header properties, so the header length is 0.
  EXPECT_EQ(r.isapiHeaderLength, 0u);
  EXPECT_NE(r.body.find("<title>Web Server Interface Error</title>"), std::string::npos);
  EXPECT_NE(r.body.find("<P><B><FONT SIZE=+2>" + error + "</FONT></B></P>"), std::string::npos);
  // At most 53 characters even with a five-digit port, so the 79-byte limit does not cut it.
  EXPECT_EQ(r.logData, error);
  auto lines = webhost::logLines(site.host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, error);
}

TEST_F(Isapi, LogFieldIsCutAndCleaned) {
  // No link matches, so the error quotes the whole (decoded) path.
  start("Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 1\nLink /app* t\nLog on\n");
  // The error puts 27 characters before the path, so the line break falls at offsets 29 and 30,
  // well inside the 79 bytes kept; the cut comes 33 characters into the run of p.
  std::string path = "/x\r\nSet-Cookie: e=1" + std::string(200, 'p');
  webhost::Request q;
  q.path = path;
  webhost::Response r = site.send(q);
  std::string error = "An invalid link transport '" + path + "' was specified in the configuration file.";
  ASSERT_EQ(r.logData.size(), 79u);
  std::string expected = error.substr(0, 79);
  for (char& c : expected)
    if (c == '\r' || c == '\n') c = ' ';
  EXPECT_EQ(r.logData, expected);
  // The status text carries the error without its line ends.
  EXPECT_EQ(r.isapiStatusText.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(r.isapiStatusText.compare(0, 4, "500 "), 0);
}

TEST_F(Isapi, LoggingOffLeavesTheLogFieldEmpty) {
  start("Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 " + std::to_string(webtest::unusedPort()) +
        "\nLink * t\nLog off\n");
  webhost::Response r = site.get("/hello");
  EXPECT_EQ(r.result, long(ISAPI_STATUS_ERROR));
  // The adapter fills this field only when logging is on; the error page does not depend on that
  // setting.
  EXPECT_EQ(r.logData, "");
  EXPECT_TRUE(webhost::logLines(site.host).empty());
}

TEST_F(Isapi, BrokenConfigurationRefusesTheLoadAndIsLogged) {
  site.writeBrokenConfig();
  std::string why;
  EXPECT_FALSE(site.load(webhost::Kind::Isapi, "libwebisapi.so", {}, why));
  EXPECT_EQ(why, "the extension refused to load");
  // logStartError uses the configured file name without looking at the log switch.
  std::string log = webtest::readFile(site.base + ".log");
  EXPECT_NE(log.find("\r\n=======================================================================\r\n"),
            std::string::npos);
  EXPECT_NE(log.find(webhosttest::brokenConfigError), std::string::npos);
}

TEST_F(Isapi, MissingConfigurationRefusesTheLoad) {
  // The fallback log is opened relative to the current folder, so the process must be in the
  // test's folder during the load for the entry to land there.
  webtest::ChangeDir into(site.dir.path);  // no kovwsi.cnf here either
  std::string why;
  EXPECT_FALSE(site.load(webhost::Kind::Isapi, "libwebisapi.so", {}, why));
  // Without a file no log name is known: the entry goes to kovwsi.log.
  EXPECT_NE(webtest::readFile(site.dir.file("kovwsi.log")).find("could not be found or was unreadable."),
            std::string::npos);
}

TEST_F(Isapi, DebugLinesGoToTheLogFile) {
  std::string log = site.dir.file("debug.log");
  start(site.config("Log Debug " + log + "\n"));
  site.get("/hello");
  std::string text = webtest::readFile(log);
  EXPECT_NE(text.find("Debug - <--------------- Start --------------->"), std::string::npos);
  // Each line: "\n", the 24-character time stamp and ": ", then the texts.
  size_t at = text.find("Debug - ");
  // 1 + 24 + 2 = 27 characters come before the text. The check must stop the test, because a
  // smaller unsigned position would wrap in the index below.
  ASSERT_GE(at, 27u);
  EXPECT_EQ(text[at - 27], '\n');
  EXPECT_EQ(text.substr(at - 2, 2), ": ");
}

TEST_F(Isapi, ConcurrentRequestsEachGetTheirOwnAnswer) {
  start(site.config());
  constexpr int threads = 12, each = 15;
  // One set per thread, allocated before the threads start, lets each insert without a lock.
  std::vector<std::set<std::string>> ids(threads);
  std::vector<std::string> failures = webhosttest::runConcurrently(threads, each, [&](int t, int i) {
    std::string query = webhosttest::concurrentQuery(t, i);
    webhost::Response r = site.get("/echo", query);
    ids[size_t(t)].insert(echoed(r.body, "id"));
    bool ok = r.result == long(ISAPI_STATUS_SUCCESS) && echoed(r.body, "QUERY_STRING") == query;
    // An empty string means success; a failure returns its query, so the check after the run can
    // name it.
    return ok ? std::string() : query;
  });
  std::set<std::string> all;
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(failures[t], "");
    all.insert(ids[t].begin(), ids[t].end());
  }
  // 12 * 15 = 180 requests must give 180 different ids; an id handed out twice would make the
  // merged set smaller.
  EXPECT_EQ(all.size(), size_t(threads * each));
}

}  // namespace
