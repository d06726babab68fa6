// The test peer: strict request decoding, its routes, and the program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "kovpeer.h"
#include "kovwire.h"

namespace {

// Tests the peer at three levels: its request decoder and its routes are called in this process,
// and the built program is run as a child and spoken to over TCP. The small builders put together
// a request byte by byte, so the tests can spoil a single field or cut the message short. Expected
// replies come from the peer's own encodeResponse, so they check the route's choice of status,
// properties and body rather than the encoding itself.
std::string be(uint32_t v) {
  unsigned char b[4];
  kovwire::putBe32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}
std::string text(const std::string& s) { return be(uint32_t(s.size())) + s; }

// The fields follow the order of the transport's writeRequest: cookie, major, minor 0, id 5, type,
// one property, an empty code page (a bare zero length), the PATH_INFO pair, then a two-byte body.
// The cookie must point at four bytes or more, since exactly four are copied.
std::string request(const std::string& path, uint32_t major = 2, uint32_t type = 1,
                    const char* cookie = "\x04\x28\x19\x53") {
  return std::string(cookie, 4) + be(major) + be(0) + be(5) + be(type) + be(1) + be(0) + text("PATH_INFO") +
         text(path) + be(2) + "ab";
}

int decode(const std::string& bytes, kovpeer::Request& r) {
  size_t used = 0;
  return kovpeer::decodeRequest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), r, &used);
}

TEST(PeerDecode, StrictHeaderAndEveryPrefixNeedsMore) {
  kovpeer::Request r;
  const std::string good = request("/echo");
  ASSERT_EQ(decode(good, r), 1);
  EXPECT_EQ(r.id, 5u);
  EXPECT_EQ(r.properties.at(0).second, "/echo");
  EXPECT_EQ(r.body, "ab");
  // A cut message is incomplete, not wrong, so the decoder must answer 0 and wait for more.
  for (size_t cut = 4; cut < good.size(); ++cut) EXPECT_EQ(decode(good.substr(0, cut), r), 0) << cut;
  EXPECT_EQ(decode(request("/x", 3), r), -1);
  EXPECT_EQ(decode(request("/x", 2, 2), r), -1);
  EXPECT_EQ(decode(request("/x", 2, 1, "\x53\x19\x28\x04"), r), -1);
  // The property count alone must cause the refusal: the message ends right after it, so a decoder
  // that merely waited for the properties would answer 0.
  std::string huge = std::string("\x04\x28\x19\x53", 4) + be(2) + be(0) + be(1) + be(1) + be(0xFFFFFFFFu);
  EXPECT_EQ(decode(huge, r), -1);
}

TEST(PeerRoutes, ScriptedReplies) {
  kovpeer::Request r;
  r.id = 3;
  r.properties = {{"PATH_INFO", "/status/404/Gone"}};
  EXPECT_EQ(kovpeer::route(r).bytes,
            kovpeer::encodeResponse(
                3, 1, {{"_X_KOVWSI_STATUS_CODE", "404"}, {"_X_KOVWSI_STATUS_TEXT", "Gone"}, {"_X_KOVWSI_CONTENT_TYPE", "text/plain"}},
                "status 404\n"));
  r.properties = {{"PATH_INFO", "/close/9"}};
  EXPECT_EQ(kovpeer::route(r).cutAfter, 9u);
  r.properties = {{"PATH_INFO", "/raw"}, {"QUERY_STRING", "00ff41"}};
  EXPECT_EQ(kovpeer::route(r).bytes, std::string("\x00\xff\x41", 3));
  r.properties = {{"PATH_INFO", "/reset"}};
  EXPECT_EQ(kovpeer::route(r).kind, kovpeer::Reply::Reset);
  r.properties = {{"PATH_INFO", "/big/30"}};
  std::string big = kovpeer::route(r).bytes;
  EXPECT_EQ(big.substr(big.size() - 30, 3), "abc");
}

TEST(PeerProgram, ServesOnItsPortUntilTerminated) {
  char dir[] = "/tmp/kovpeer-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string portFile = std::string(dir) + "/port";
  pid_t pid = fork();
  if (pid == 0) {
    // Reached only when the exec fails; _exit ends the child without running the test program's
    // own exit handlers.
    execl(KOV_BIN_DIR "/kovpeer", "kovpeer", "--port", "0", "--port-file", portFile.c_str(), (char*)nullptr);
    _exit(127);
  }
  int port = 0;
  // Waits about two seconds at most (200 tries of 10 ms); a file that is absent or still empty
  // leaves port at 0.
  for (int i = 0; i < 200 && port == 0; ++i) {
    std::ifstream f(portFile);
    f >> port;
    if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(port, 0);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = request("/hello");
  ASSERT_EQ(send(s, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
  std::string reply;
  char buffer[4096];
  // Ends when the peer closes the connection, which marks the end of the reply.
  for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(n));
  close(s);
  EXPECT_EQ(reply, kovpeer::encodeResponse(5, 1, {{"_X_KOVWSI_STATUS_CODE", "200"}, {"_X_KOVWSI_CONTENT_TYPE", "text/plain"}},
                                           "hello"));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  unlink(portFile.c_str());
  rmdir(dir);
}

}  // namespace
