// The server plug-in adapters end to end: an HTTP client here -> the webhost
// program with an adapter loaded -> libwebtcp -> the kovpeer program, all on
// loopback, every process started here and stopped by its pid.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lighttpd_harness.h"
#include "test_support.h"

namespace {

// Runs the same tests once per row of the adapter table: a fixture starts the peer, a test writes
// a configuration that names the peer's port, starts the web server with the row's library and
// talks to it over plain sockets. The order matters. SetUp puts the configuration's base path into
// the environment, which child processes inherit, so the configuration has to be written before
// the server is spawned. The fixture holds both pids for TearDown; -1 stands for a process that
// was not started or that a test has already ended.
struct Adapter {
  const char* kind;
  const char* library;
  std::vector<std::string> options;  // how the server is told where the adapter sits
  const char* prefix;                // the URL prefix in front of the peer's routes
};

// The prefix has to repeat the path given in the options, because url() builds targets from it:
// with "/gw" the route "/echo" is requested as "/gw/echo".
const Adapter adapters[] = {
    {"isapi", "libwebisapi.so", {"--mount", "/scripts/webisapi"}, "/scripts/webisapi"},
    {"nsapi", "libwebnsapi.so", {"--separator", "/webapp"}, "/webapp"},
    {"ruvex", "libwebgateway.so", {"--mount", "/gw"}, "/gw"},
};

// Test names show the adapter's kind.
void PrintTo(const Adapter& a, std::ostream* os) { *os << a.kind; }

// Starts a program with standard output and error going to logFile.
pid_t spawnLogged(const std::vector<std::string>& argv, const std::string& logFile) {
  // Built before fork, so the child need not allocate memory. The pointers borrow the strings of
  // argv, which outlive the call, and execv needs the closing null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // If the log cannot be opened, the program still runs, with the streams it inherited.
    int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(args[0], args.data());
    // Reached only if execv fails. _exit leaves the exit handlers and stdio buffers copied from
    // the test program alone.
    _exit(127);
  }
  return pid;
}

// status stays 0 if the connection fails, no complete head arrives or the answer is not HTTP/1.1,
// so it cannot be mistaken for a real code.
struct Http {
  int status = 0;
  std::string head, body;
};

// One request on a fresh connection; the answer as the server closed it.
Http httpExchange(uint16_t port, const std::string& request) {
  Http h;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // After 20 seconds without data recv fails, the loop below ends, and whatever has arrived is
  // parsed as the answer.
  timeval timeout{20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return h;
  }
  send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::string bytes;
  char buffer[16384];
  // The end of the answer is the server's close; Content-Length is not looked at.
  for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, size_t(n));
  close(s);
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return h;
  // Two of the four bytes are kept, so the last header line also ends in CRLF and a search for
  // "\r\nName: value\r\n" can match it.
  h.head = bytes.substr(0, end + 2);
  h.body = bytes.substr(end + 4);
  if (h.head.compare(0, 9, "HTTP/1.1 ") == 0) h.status = atoi(h.head.c_str() + 9);
  return h;
}

Http get(uint16_t port, const std::string& target) {
  return httpExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The newline put in front of both strings lets the first line match and keeps a name from
// matching the tail of a longer one. A missing name and an empty value both give "". On a last
// line without a newline, find returns npos and substr stops at the end of the text.
std::string echoed(const std::string& body, const std::string& name) {
  std::string text = "\n" + body, key = "\n" + name + "=";
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

struct WebhostE2e : ::testing::TestWithParam<Adapter> {
  webtest::TempDir dir;
  // Initialised from dir, so dir has to be declared first.
  std::string base = dir.file("site");
  pid_t peer = -1, server = -1;
  uint16_t peerPort = 0, serverPort = 0;

  void SetUp() override {
    peerPort = webe2e::freePort();
    peer = webe2e::spawn({webtest::binDir() + "/kovpeer", "--port", std::to_string(peerPort)});
    // A fatal failure here skips the test body, but TearDown still runs and stops the peer.
    ASSERT_TRUE(webe2e::waitForPort(peerPort, 500, peer)) << "kovpeer did not come up";
    setenv("KOVWSI_BASENAME", base.c_str(), 1);
  }
  void TearDown() override {
    webe2e::stopProcess(server);
    webe2e::stopProcess(peer);
  }
  // An argument replaces the "Log on" line rather than adding to it.
  void writeConfig(const std::string& extra = "Log on\n") {
    webtest::writeFile(base + ".cnf", "Transport t webtcp 127.0.0.1 " + std::to_string(peerPort) + "\nLink * t\n" +
                                          extra);
  }
  // Each call picks a port and stores it in serverPort, so the command has to be built before that
  // member is read.
  std::vector<std::string> serverCommand() {
    const Adapter& a = GetParam();
    serverPort = webe2e::freePort();
    std::vector<std::string> argv = {webtest::binDir() + "/webhost", "--adapter", a.kind, "--lib",
                                     webtest::binDir() + "/" + a.library, "--port", std::to_string(serverPort),
                                     "--threads", "4"};
    argv.insert(argv.end(), a.options.begin(), a.options.end());
    return argv;
  }
  void startServer() {
    server = spawnLogged(serverCommand(), dir.file("webhost.log"));
    ASSERT_TRUE(webe2e::waitForPort(serverPort, 500, server))
        << "webhost did not come up: " << webtest::readFile(dir.file("webhost.log"));
  }
  std::string url(const std::string& route) const { return GetParam().prefix + route; }
};

TEST_P(WebhostE2e, ForwardsGetAndPost) {
  writeConfig();
  startServer();
  Http h = get(serverPort, url("/echo") + "?x=1");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(echoed(h.body, "PATH_INFO"), "/echo");
  EXPECT_EQ(echoed(h.body, "QUERY_STRING"), "x=1");
  EXPECT_EQ(echoed(h.body, "REQUEST_METHOD"), "GET");

  std::string body(100000, '\0');
  // 31 and 251 share no factor, so every 251 bytes run through all values from 0 to 250, NUL
  // included.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 31 % 251);
  // The body opens with the bytes that end a head, so splitting anywhere but at the first blank
  // line would lose data.
  body.replace(0, 4, "\r\n\r\n");
  h = httpExchange(serverPort, "POST " + url("/body") + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-bin\r\n" +
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(h.status, 200);
  // EXPECT_EQ would print both binary bodies on a mismatch.
  EXPECT_TRUE(h.body == body) << "body of " << h.body.size() << " bytes differs";
}

TEST_P(WebhostE2e, RedirectAndStatus) {
  writeConfig();
  startServer();
  Http h = get(serverPort, url("/redirect"));
  EXPECT_EQ(h.status, 302);
  EXPECT_NE(h.head.find("\r\nLocation: /next\r\n"), std::string::npos) << h.head;
  EXPECT_NE(h.head.find("\r\nSet-Cookie: session=abc; Path=/\r\n"), std::string::npos) << h.head;
  h = get(serverPort, url("/status/404/Not%20Found"));
  // 22 is the length of the expected text, which also shows that %20 came back as a space.
  EXPECT_EQ(h.head.compare(0, 22, "HTTP/1.1 404 Not Found"), 0) << h.head;
}

TEST_P(WebhostE2e, PeerDownGivesTheErrorPage) {
  writeConfig();
  startServer();
  webe2e::stopProcess(peer);
  // TearDown must not signal a pid that has been reaped and may be in use again.
  peer = -1;
  Http h = get(serverPort, url("/hello"));
  EXPECT_EQ(h.status, 503);
  EXPECT_NE(h.body.find("Web Server Interface Error"), std::string::npos);
  // On Linux 111 is ECONNREFUSED: nothing listens on the peer's port any more.
  EXPECT_NE(h.body.find("Unable to connect to host at port " + std::to_string(peerPort) + "; errno = 111."),
            std::string::npos);
}

TEST_P(WebhostE2e, InjectedHeaderNeverReachesTheClient) {
  // The only link pattern misses the requested path, so the request ends in an error page that
  // shows the path.
  webtest::writeFile(base + ".cnf", "Transport t webtcp 127.0.0.1 " + std::to_string(peerPort) +
                                        "\nLink /nomatch* t\nVerbose on\nLog on\n");
  startServer();
  // Decoded, the path holds "<script>", a CRLF and "Set-Cookie: e=1". The line break must not
  // start a header, and the tag must appear in escaped form only.
  Http h = get(serverPort, url("/%3Cscript%3E%0D%0ASet-Cookie:%20e=1"));
  EXPECT_EQ(h.status, 500);
  EXPECT_EQ(h.head.find("\r\nSet-Cookie"), std::string::npos) << h.head;
  EXPECT_EQ(h.body.find("<script>"), std::string::npos);
  EXPECT_NE(h.body.find("&lt;script&gt;"), std::string::npos);
}

TEST_P(WebhostE2e, BrokenConfigurationStopsTheStart) {
  writeConfig("Bogus 1\n");
  std::string log = dir.file("webhost.log");
  pid_t p = spawnLogged(serverCommand(), log);
  int status = 0;
  // The server has to end by itself here, so startServer, which expects an open port, is not used.
  // p is reaped at once and server stays -1.
  ASSERT_EQ(waitpid(p, &status, 0), p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string text = webtest::readFile(log);
  EXPECT_NE(text.find("webhost: the adapter did not start"), std::string::npos) << text;
  // Where the adapter reports the reason: the server's log or its log file.
  std::string reason = "An invalid keyword 'Bogus' was found in the configuration file.";
  EXPECT_TRUE(text.find(reason) != std::string::npos || webtest::readFile(base + ".log").find(reason) !=
                                                            std::string::npos)
      << text;
}

TEST_P(WebhostE2e, ConcurrentClientsEachGetTheirOwnAnswer) {
  writeConfig();
  startServer();
  constexpr int clients = 8, each = 10;
  std::vector<std::thread> workers;
  // Sized before the threads start. Each worker appends only to its own string, so no lock is
  // needed, and the main thread reads them after the joins.
  std::vector<std::string> failures(clients);
  for (int c = 0; c < clients; ++c)
    workers.emplace_back([&, c] {
      for (int i = 0; i < each; ++i) {
        // The query differs for every request, such as "c=3&i=7", so an answer delivered to the
        // wrong client shows up.
        std::string query = "c=" + std::to_string(c) + "&i=" + std::to_string(i);
        Http h = get(serverPort, url("/echo") + "?" + query);
        if (h.status != 200 || echoed(h.body, "QUERY_STRING") != query) failures[c] += query + " ";
      }
    });
  for (auto& w : workers) w.join();
  for (int c = 0; c < clients; ++c) EXPECT_EQ(failures[c], "");
}

TEST_P(WebhostE2e, EndsCleanlyOnSigterm) {
  writeConfig();
  startServer();
  EXPECT_EQ(get(serverPort, url("/hello")).body, "hello");
  kill(server, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(server, &status, 0), server);
  // Cleared before the next assertion, which may leave the test early, so TearDown does not stop a
  // reaped pid.
  server = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The kinds serve as test name suffixes, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Adapters, WebhostE2e, ::testing::ValuesIn(adapters),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
