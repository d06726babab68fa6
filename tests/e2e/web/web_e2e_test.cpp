// The web forwarding end to end: curl -> lighttpd -> webcgi -> libwebtcp ->
// the kovpeer program, all on loopback, every process started here and
// stopped by its pid. Without lighttpd or curl the tests skip, except under
// CI=true, where they fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lighttpd_harness.h"
#include "test_support.h"

namespace {

// Runs the forwarding chain against real processes and checks what curl receives. For each test
// the fixture fills a temporary folder with the CGI program and its libraries, starts the peer,
// writes a configuration naming the peer's port, and then starts lighttpd. Tests may replace that
// configuration or stop the peer before calling get, which runs curl to completion and turns its
// output files into a Response.
void copyFile(const std::string& from, const std::string& to) {
  webtest::writeFile(to, webtest::readFile(from));
  chmod(to.c_str(), 0755);
}

// A status of 0 means that no complete status line was read.
struct Response {
  std::string headers, body;
  int status = 0;
};

struct WebE2e : ::testing::Test {
  // Declared first because cgiDir's initializer calls dir.file, and members are initialized in
  // declaration order.
  webtest::TempDir dir;
  std::string cgiDir = dir.file("cgi-bin");
  std::string curl = webe2e::findTool("curl");
  webe2e::Lighttpd server;
  pid_t peer = -1;
  int peerPort = 0;

  void SetUp() override {
    std::string lighttpd = webe2e::findTool("lighttpd");
    if (lighttpd.empty() || curl.empty()) {
      if (webtest::underCi()) FAIL() << "lighttpd and curl are required under CI=true";
      GTEST_SKIP() << "lighttpd or curl is not installed";
    }
    mkdir(cgiDir.c_str(), 0755);
    for (const char* f : {"webcgi", "libwebcore.so", "libwebtcp.so"})
      copyFile(webtest::binDir() + "/" + f, cgiDir + "/" + f);
    // The peer has to come first: configure writes peerPort, which is known only after startPeer
    // has read it.
    startPeer();
    configure("Link * t\n");
    std::string why;
    ASSERT_TRUE(webe2e::startLighttpd(server, dir.path, cgiDir, dir.path, why)) << why;
  }
  void TearDown() override {
    // GoogleTest calls this after a skipped or failed SetUp too; pids still at -1 are then
    // ignored.
    webe2e::stopLighttpd(server);
    webe2e::stopProcess(peer);
  }

  void startPeer() {
    std::string portFile = dir.file("peer.port");
    peer = webe2e::spawn({webtest::binDir() + "/kovpeer", "--port", "0", "--port-file", portFile});
    // The peer is given port 0 and reports its real port through the file. While the file is
    // missing or empty, peerPort stays 0 and the loop retries, sleeping about 5 seconds in all at
    // most.
    for (int i = 0; i < 500 && peerPort == 0; ++i) {
      std::ifstream f(portFile);
      f >> peerPort;
      if (!peerPort) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(peerPort, 0) << "kovpeer did not start";
  }

  // webcgi.cnf beside the program, as its base name finds it.
  void configure(const std::string& rest) {
    // A CGI program is started anew for each request, so a rewritten configuration applies to the
    // next get without restarting lighttpd.
    webtest::writeFile(cgiDir + "/webcgi.cnf", "Transport t libwebtcp.so 127.0.0.1 " + std::to_string(peerPort) +
                                                   "\nLog on\n" + rest);
  }

  // curl with extra arguments; the URL path is appended to the server.
  Response get(const std::string& path, std::vector<std::string> extra = {}) {
    // Each call reuses these two files, so the Response keeps its own copies of their contents.
    std::string headers = dir.file("headers"), body = dir.file("body");
    std::vector<std::string> argv = {curl, "-s", "-S", "--path-as-is", "-D", headers, "-o", body};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(server.port) + path);
    pid_t pid = webe2e::spawn(argv);
    int status = 0;
    waitpid(pid, &status, 0);
    Response r;
    r.headers = webtest::readFile(headers);
    r.body = webtest::readFile(body);
    // In "HTTP/1.1 200 OK" the version and the space take 9 characters, so the code is the 3
    // characters from offset 9.
    if (r.headers.size() > 12) r.status = std::stoi(r.headers.substr(9, 3));
    return r;
  }
};

// The appended line break makes the value match to its end: "text/plain" does not match a header
// that goes on with "; charset=utf-8".
bool hasHeader(const Response& r, const std::string& line) { return r.headers.find(line + "\r\n") != std::string::npos; }

TEST_F(WebE2e, GetWithAQueryReachesThePeer) {
  Response r = get("/cgi-bin/webcgi/echo?a=1&b=x");
  EXPECT_EQ(r.status, 200) << r.headers << r.body;
  EXPECT_TRUE(hasHeader(r, "Content-type: text/plain")) << r.headers;
  EXPECT_NE(r.body.find("PATH_INFO=/echo\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("QUERY_STRING=a=1&b=x\n"), std::string::npos);
  EXPECT_NE(r.body.find("REQUEST_METHOD=GET\n"), std::string::npos);
  EXPECT_EQ(r.body.find("HTTP_"), std::string::npos) << "only the five wire properties are forwarded";
}

TEST_F(WebE2e, BinaryPostBodyComesBackUnchanged) {
  std::string body(20000, 0);
  // The shifted term makes successive 256-byte blocks differ: index 0 gives 0, while index 256
  // gives 32. Swapped or repeated blocks would therefore show.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char((i * 131) ^ (i >> 3));
  // The explicit length of 4 is needed because the text holds a zero byte, where a plain
  // conversion from the literal would stop.
  body.replace(100, 4, std::string("\r\n\0\n", 4));
  webtest::writeFile(dir.file("post.bin"), body);
  Response r = get("/cgi-bin/webcgi/body", {"--data-binary", "@" + dir.file("post.bin"), "-H",
                                            "Content-Type: application/octet-stream"});
  EXPECT_EQ(r.status, 200) << r.headers;
  ASSERT_EQ(r.body.size(), body.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing 20000 binary bytes.
  EXPECT_TRUE(r.body == body);
}

TEST_F(WebE2e, RedirectCarriesLocationAndCookie) {
  Response r = get("/cgi-bin/webcgi/redirect");
  EXPECT_EQ(r.status, 302) << r.headers;
  EXPECT_TRUE(hasHeader(r, "Location: /next")) << r.headers;
  EXPECT_TRUE(hasHeader(r, "Set-Cookie: session=abc; Path=/")) << r.headers;
}

TEST_F(WebE2e, PeerDownIs503WithTheBuiltInPage) {
  webe2e::stopProcess(peer);
  // stopProcess has already waited for this pid, so it is cleared to keep TearDown from signalling
  // it again.
  peer = -1;
  Response r = get("/cgi-bin/webcgi/hello");
  EXPECT_EQ(r.status, 503) << r.headers;
  EXPECT_NE(r.body.find("<title>Web Server Interface Error</title>"), std::string::npos) << r.body;
  // 111 is ECONNREFUSED on Linux, the answer of a loopback port with no listener.
  EXPECT_NE(r.body.find("Unable to connect to host at port " + std::to_string(peerPort) + "; errno = 111."),
            std::string::npos);
  // The log entry lands beside the program, never in the page.
  EXPECT_NE(webtest::readFile(cgiDir + "/webcgi.log").find("Unable to connect"), std::string::npos);
  EXPECT_EQ(r.body.find("====="), std::string::npos);
}

TEST_F(WebE2e, BrokenConfigurationIs500WithItsMessage) {
  // The transport line ends after the host, so the expected message shows an empty value after
  // "port = ".
  webtest::writeFile(cgiDir + "/webcgi.cnf", "Transport t libwebtcp.so 127.0.0.1\nLink * t\n");
  Response r = get("/cgi-bin/webcgi/hello");
  EXPECT_EQ(r.status, 500) << r.headers;
  EXPECT_NE(r.body.find("Invalid data for the 't' transport was specified in the configuration file; hostname = "
                        "127.0.0.1, port = ."),
            std::string::npos)
      << r.body;
}

TEST_F(WebE2e, UnmatchedPathWithVerboseOnListsTheRequest) {
  // The link pattern covers only paths beginning with /app, so /other finds no transport.
  configure("Link /app* t\nVerbose on\n");
  Response r = get("/cgi-bin/webcgi/other?q=1");
  EXPECT_EQ(r.status, 500) << r.headers;
  EXPECT_NE(r.body.find("An invalid link transport '/other' was specified in the configuration file."),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("<P><B>Request parameters:</B></P><UL>"), std::string::npos);
  EXPECT_NE(r.body.find("<B>QUERY_STRING</B> = q=1"), std::string::npos);
}

TEST_F(WebE2e, HostilePathsGiveNeitherMarkupNorHeaders) {
  configure("Link /app* t\n");
  Response script = get("/cgi-bin/webcgi/%3Cscript%3Ealert(1)%3C/script%3E");
  EXPECT_EQ(script.status, 500) << script.headers;
  EXPECT_EQ(script.body.find("<script>"), std::string::npos) << script.body;
  // The escaped text must be present as well: its absence would mean the path was dropped, not
  // escaped.
  EXPECT_NE(script.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << script.body;
  Response split = get("/cgi-bin/webcgi/x%0D%0ASet-Cookie:%20e=1");
  // %0D%0A decodes to a line break and %20 to a space, so a path copied raw into a header would
  // produce exactly this line.
  EXPECT_EQ(split.headers.find("Set-Cookie: e=1"), std::string::npos) << split.headers;
  EXPECT_TRUE(split.status == 400 || split.status == 500) << split.headers;
}

}  // namespace
