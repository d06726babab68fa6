// Read throughput of the client library against the server's raw protocol,
// both measured in the same run against one vaultd serving one file:
//  - raw: read requests of 30720 bytes (the server's maximum data size),
//    one in flight, each a 20-byte request answered by header and data,
//    written and parsed by hand on a TCP_NODELAY socket;
//  - vaultnet: operationFileRead of the whole file, which the library splits
//    into the same 30720-byte requests.
// The same pattern both ways, so the ratio shows what the library's
// exchange costs on top of the protocol itself. Best of several rounds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
#include <vector>

#include "vault/netclient.h"
#include "vault/netsocket.h"
#include "vault/protocol.h"
#include "vaulttest/loopback.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kFileBytes = 16 * 1024 * 1024;
constexpr int kRounds = 9;

using vault::test::freePort;

struct Server {
  std::string dir;
  uint16_t port = 0;
  pid_t pid = -1;
  bool start() {
    std::string t = std::filesystem::temp_directory_path() / ("bench-vaultnet-" + std::to_string(getpid()) + "-XXXXXX");
    dir = mkdtemp(t.data());
    std::string data(kFileBytes, '\0');
    for (uint32_t i = 0; i < kFileBytes; ++i) data[i] = char(i * 131 >> 3);
    std::ofstream(dir + "/bench.dat", std::ios::binary) << data;
    setenv("VAULTD_LISTEN_ADDRESS", "127.0.0.1", 1);
    port = freePort();
    std::string program = std::string(KOV_BIN_DIR) + "/vaultd";
    std::vector<std::string> args = {"vaultd", "-P" + std::to_string(port), "-W", dir, "-lf", dir + "/vaultd.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    for (int i = 0; i < 200; ++i) {
      int s = vault::net::socketConnectToHost("127.0.0.1", port);
      if (s > 0) {
        uint8_t g[4];
        bool ok = vault::net::socketRecvBuffer(s, g, 4) == 4;
        close(s);
        if (ok) return true;
      }
      usleep(25000);
    }
    return false;
  }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

bool sendAll(int fd, const uint8_t* p, uint32_t n) { return vault::net::socketSendBuffer(fd, p, n) == int32_t(n); }
bool recvAll(int fd, uint8_t* p, uint32_t n) { return vault::net::socketRecvBuffer(fd, p, n) == int32_t(n); }

// One raw request: header and parameter words in one send, reply parsed by hand.
int32_t rawCall(int fd, uint32_t op, std::initializer_list<uint32_t> words, const std::string& text, uint8_t* data,
                uint32_t room) {
  std::vector<uint8_t> msg(12 + 4 * words.size());
  vault::encodeRequestHeader(msg.data(), {op, 0, uint32_t(4 * words.size() + text.size())});
  size_t i = 12;
  for (uint32_t w : words) vault::putWireWord(msg.data() + i, w), i += 4;
  msg.insert(msg.end(), text.begin(), text.end());
  if (!sendAll(fd, msg.data(), uint32_t(msg.size()))) return -9999;
  uint8_t h[12];
  if (!recvAll(fd, h, 12)) return -9999;
  vault::ReplyHeader r = vault::decodeReplyHeader(h);
  if (r.datalen > room || (r.datalen && !recvAll(fd, data, r.datalen))) return -9999;
  return r.result == 0 ? int32_t(r.datalen) : r.result;
}

double rawRead(uint16_t port, std::vector<uint8_t>& buffer) {
  int fd = vault::net::socketConnectToHost("127.0.0.1", port);
  uint8_t g[4];
  if (fd <= 0 || !recvAll(fd, g, 4)) return 0;
  std::string path("bench.dat", 10);
  if (rawCall(fd, vault::opOpen, {0x42}, path, buffer.data(), uint32_t(buffer.size())) != 0) return 0;
  rawCall(fd, vault::opRead, {0, vault::kMaxData}, "", buffer.data(), vault::kMaxData);  // warm-up, untimed
  auto t0 = Clock::now();
  for (uint32_t done = 0; done < kFileBytes;) {
    uint32_t piece = std::min(kFileBytes - done, vault::kMaxData);
    int32_t n = rawCall(fd, vault::opRead, {done, piece}, "", buffer.data() + done, piece);
    if (n <= 0) return 0;
    done += uint32_t(n);
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  rawCall(fd, vault::opQuit, {}, "", buffer.data(), uint32_t(buffer.size()));
  close(fd);
  return kFileBytes / s / 1e6;
}

double libraryRead(uint16_t port, std::vector<uint8_t>& buffer) {
  int32_t h = operationConnectToPort("127.0.0.1", port);
  if (h <= 0 || operationFileOpen("bench.dat", 0x42, h) != h) return 0;
  operationGetMaxData(h);  // outside the timing, as the raw client knows it
  operationFileRead(h, 0, buffer.data(), vault::kMaxData, 0);  // warm-up, untimed
  auto t0 = Clock::now();
  int32_t n = operationFileRead(h, 0, buffer.data(), kFileBytes, 0);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  operationDisconnect(0, h);
  return n == int32_t(kFileBytes) ? kFileBytes / s / 1e6 : 0;
}

}  // namespace

int main() {
  Server server;
  if (!server.start()) {
    fprintf(stderr, "bench_vaultnet: the server did not serve\n");
    return 1;
  }
  std::vector<uint8_t> a(kFileBytes + vault::kDataArea), b(kFileBytes + vault::kDataArea);
  double raw = 0, lib = 0;
  for (int round = 0; round < kRounds; ++round) {
    raw = std::max(raw, rawRead(server.port, a));
    lib = std::max(lib, libraryRead(server.port, b));
  }
  if (raw == 0 || lib == 0 || memcmp(a.data(), b.data(), kFileBytes) != 0) {
    fprintf(stderr, "bench_vaultnet: a read failed or the two reads differ\n");
    return 1;
  }
  printf("read 30720-byte pieces: vaultnet %8.1f MB/s   raw protocol %8.1f MB/s   ratio %.3f\n", lib, raw, lib / raw);
  return 0;
}
