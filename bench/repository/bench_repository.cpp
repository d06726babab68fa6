// Measures the repository server against the physical limit of this host,
// both measured in the same run:
//  - bulk read: one large record streamed by the record-read request,
//    against a raw loopback TCP copy of the same bytes in the same pieces;
//  - small requests: end-of-file queries (12-byte request, 16-byte reply)
//    per second, against a raw TCP ping-pong with the same message sizes;
//  - the slowest of many small write requests, which would show a
//    delayed-ACK stall (about 40 ms) if a request or reply were split.
// Prints each figure and its ratio to the raw peer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vault/netsocket.h"
#include "vault/protocol.h"
#include "vault/repofile.h"
#include "vaulttest/loopback.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr uint32_t kRecordBytes = 16 * 1024 * 1024;
constexpr int kBulkRounds = 8;
constexpr int kPings = 20000;

using vault::test::freePort;

bool sendAll(int fd, const void* p, size_t n) {
  return vault::net::socketSendBuffer(fd, static_cast<const uint8_t*>(p), uint32_t(n)) == int32_t(n);
}
bool recvAll(int fd, void* p, size_t n) {
  return vault::net::socketRecvBuffer(fd, static_cast<uint8_t*>(p), uint32_t(n)) == int32_t(n);
}

std::string words(std::initializer_list<uint32_t> ws) {
  std::string s;
  for (uint32_t w : ws) {
    uint8_t b[4];
    vault::putWireWord(b, w);
    s.append(reinterpret_cast<char*>(b), 4);
  }
  return s;
}

struct Client {
  int fd = -1;
  explicit Client(uint16_t port) {
    for (int i = 0; i < 200 && fd <= 0; ++i) {
      fd = vault::net::socketConnectToHost("127.0.0.1", port);
      if (fd <= 0) usleep(25000);
    }
    uint8_t g[4];
    if (fd > 0 && !recvAll(fd, g, 4)) fd = -1;
  }
  ~Client() { if (fd > 0) close(fd); }
  // One request in one send; answers the result and the data.
  int32_t call(uint32_t op, const std::string& params, std::string* data = nullptr) {
    uint8_t h[12];
    vault::encodeRequestHeader(h, {op, 0, uint32_t(params.size())});
    std::string msg(reinterpret_cast<char*>(h), 12);
    msg += params;
    if (!sendAll(fd, msg.data(), msg.size())) return -9999;
    return readReply(data);
  }
  int32_t readReply(std::string* data) {
    uint8_t h[12];
    if (!recvAll(fd, h, 12)) return -9999;
    vault::ReplyHeader r = vault::decodeReplyHeader(h);
    static std::vector<char> sink(vault::kDataArea);
    char* to = sink.data();
    if (data) {
      data->resize(r.datalen);
      to = data->data();
    }
    if (r.datalen && !recvAll(fd, to, r.datalen)) return -9999;
    return r.result;
  }
};

// ---- raw TCP peers ----

struct RawServer {
  int listenFd = -1;
  uint16_t port = 0;
  std::thread thread;
  RawServer() {
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listenFd, 4);
    socklen_t len = sizeof a;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~RawServer() {
    if (thread.joinable()) thread.join();
    close(listenFd);
  }
  int acceptOne() {
    int c = accept(listenFd, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return c;
  }
};

// Raw copy: per round, a 20-byte request, then the record's bytes in the
// server's framing (a 12-byte header before every piece of 30720 bytes).
double rawBulk() {
  RawServer s;
  s.thread = std::thread([&] {
    int c = s.acceptOne();
    std::vector<char> piece(12 + vault::kMaxData, 'r');
    char req[20];
    for (int round = 0; round < kBulkRounds; ++round) {
      if (!recvAll(c, req, 20)) break;
      for (uint32_t sent = 0; sent < kRecordBytes; sent += vault::kMaxData) {
        uint32_t n = std::min(vault::kMaxData, kRecordBytes - sent);
        if (!sendAll(c, piece.data(), 12 + n)) break;
      }
    }
    close(c);
  });
  int fd = vault::net::socketConnectToHost("127.0.0.1", s.port);
  std::vector<char> buf(12 + vault::kMaxData);
  char req[20] = {};
  auto start = Clock::now();
  for (int round = 0; round < kBulkRounds; ++round) {
    sendAll(fd, req, 20);
    for (uint32_t got = 0; got < kRecordBytes; got += vault::kMaxData) {
      uint32_t n = std::min(vault::kMaxData, kRecordBytes - got);
      recvAll(fd, buf.data(), 12 + n);
    }
  }
  double t = seconds(Clock::now() - start);
  close(fd);
  return double(kRecordBytes) * kBulkRounds / t;
}

double rawPingPong() {
  RawServer s;
  s.thread = std::thread([&] {
    int c = s.acceptOne();
    char req[12], rep[16] = {};
    for (int i = 0; i < kPings; ++i) {
      if (!recvAll(c, req, 12) || !sendAll(c, rep, 16)) break;
    }
    close(c);
  });
  int fd = vault::net::socketConnectToHost("127.0.0.1", s.port);
  char req[12] = {}, rep[16];
  auto start = Clock::now();
  for (int i = 0; i < kPings; ++i) {
    sendAll(fd, req, 12);
    recvAll(fd, rep, 16);
  }
  double t = seconds(Clock::now() - start);
  close(fd);
  return kPings / t;
}

// ---- the server ----

struct Server {
  std::string dir;
  uint16_t port = 0;
  pid_t pid = -1;
  Server() {
    std::string t = std::filesystem::temp_directory_path() / "vault-bench-XXXXXX";
    dir = mkdtemp(t.data());
    std::filesystem::create_directory(dir + "/data");
    // A repository holding one large record.
    std::string header(256, '\0');
    memcpy(header.data(), "4321", 4);
    header[4] = vault::kForm1Gb;
    vault::putLe32(reinterpret_cast<uint8_t*>(header.data()) + 252, 256 + kRecordBytes);
    std::string rec(kRecordBytes, 'r');
    memset(rec.data(), 0, 8);
    memcpy(rec.data() + 8, "4321", 4);
    vault::putLe32(reinterpret_cast<uint8_t*>(rec.data()) + 12, kRecordBytes);
    vault::putLe32(reinterpret_cast<uint8_t*>(rec.data()) + 16, kRecordBytes);
    std::ofstream(dir + "/data/big.dat", std::ios::binary) << header << rec;
    port = freePort();
    std::string program = std::string(KOV_BIN_DIR) + "/vaultd";
    std::vector<std::string> args = {program, "-P" + std::to_string(port), "-W", dir + "/data", "-lf",
                                     dir + "/vaultd.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("VAULTD_LISTEN_ADDRESS", "127.0.0.1", 1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

int main() {
  Server server;
  Client c(server.port);
  if (c.fd <= 0 || c.call(vault::opOpen, words({0}) + "big.dat") != 0) {
    fprintf(stderr, "bench_repository: the server did not serve\n");
    return 1;
  }

  // Bulk read of the large record through the server.
  auto start = Clock::now();
  uint64_t bytes = 0;
  for (int round = 0; round < kBulkRounds; ++round) {
    uint8_t h[12];
    vault::encodeRequestHeader(h, {vault::opReadRecord, 0, 8});
    std::string msg(reinterpret_cast<char*>(h), 12);
    msg += words({256, 0});
    sendAll(c.fd, msg.data(), msg.size());
    uint64_t got = 0;
    std::string data;
    while (got < kRecordBytes) {
      if (c.readReply(&data) != 0) {
        fprintf(stderr, "bench_repository: record read failed\n");
        return 1;
      }
      got += data.size();
    }
    bytes += got;
  }
  double serverBulk = double(bytes) / seconds(Clock::now() - start);
  double rawBulkRate = rawBulk();

  // Small requests per second.
  start = Clock::now();
  for (int i = 0; i < kPings; ++i) c.call(vault::opGetEOF, "");
  double serverRtt = kPings / seconds(Clock::now() - start);
  double rawRtt = rawPingPong();

  // Small writes: the slowest one shows a delayed-ACK stall if any.
  double worst = 0;
  for (int i = 0; i < 2000; ++i) {
    auto t0 = Clock::now();
    c.call(vault::opWrite, words({1000, 8}) + "abcdefgh");
    worst = std::max(worst, seconds(Clock::now() - t0));
  }

  printf("bulk record read:   server %8.1f MB/s   raw loopback copy %8.1f MB/s   ratio %.3f\n",
         serverBulk / 1e6, rawBulkRate / 1e6, serverBulk / rawBulkRate);
  printf("small round trips:  server %8.0f /s     raw TCP ping-pong %8.0f /s     ratio %.3f\n", serverRtt, rawRtt,
         serverRtt / rawRtt);
  printf("slowest small write: %.2f ms (a delayed-ACK stall would be about 40 ms)%s\n", worst * 1e3,
         worst > 0.035 ? "  STALL" : "");
  return 0;
}
