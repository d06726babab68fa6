// Test support for the server programs as real processes: a vaultd on a
// free loopback port serving a fresh folder, and a raw-protocol client.
#pragma once
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vault/netsocket.h"
#include "vault/protocol.h"
#include "vaulttest/loopback.h"
#include "vaulttest/process.h"
#include "vaulttest/wire.h"

namespace vault::test {

inline std::string slurp(const std::string& path) { return readFile(path); }

// Runs a program from build/bin; stdout and stderr go to `out`.
inline pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  SpawnSetup setup;
  setup.out = out;
  setup.errToOut = true;
  return spawnProcess(std::string(KOV_BIN_DIR) + "/" + program, all, setup);
}

// Process ids of the vaultconn programs of one listener.
inline std::vector<pid_t> connectionPrograms(pid_t listener) {
  std::vector<pid_t> out;
  std::string prefix = std::to_string(listener) + "-";
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string cmd = slurp("/proc/" + std::string(e->d_name) + "/cmdline");
    size_t nul = cmd.find('\0');
    if (nul == std::string::npos || cmd.substr(0, nul) != "vaultconn") continue;
    if (cmd.compare(nul + 1, prefix.size(), prefix) == 0) out.push_back(pid);
  }
  if (d) closedir(d);
  return out;
}

// Names in /dev/shm left by one listener's hand-overs.
inline std::vector<std::string> handOverNames(pid_t listener) {
  std::vector<std::string> out;
  std::string a = "VAULTD" + std::to_string(listener) + "-", b = "sem." + a;
  for (auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    std::string n = e.path().filename();
    if (n.compare(0, a.size(), a) == 0 || n.compare(0, b.size(), b) == 0) out.push_back(n);
  }
  return out;
}

// A client speaking the raw protocol through the client socket layer.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = vault::net::socketConnectToHost("127.0.0.1", port);
    if (fd_ <= 0) {
      fd_ = -1;
      return;
    }
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t g[4];
    if (vault::net::socketRecvBuffer(fd_, g, 4) == 4) connection_ = decodeGreeting(g);
  }
  ~RawClient() { closeNow(); }
  bool ok() const { return fd_ >= 0 && connection_ != 0; }
  uint32_t connection() const { return connection_; }
  int fd() const { return fd_; }
  void closeNow() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void sendRaw(const std::string& b) {
    vault::net::socketSendBuffer(fd_, reinterpret_cast<const uint8_t*>(b.data()), uint32_t(b.size()));
  }
  void sendRequest(uint32_t op, const std::string& params) {
    uint8_t h[12];
    encodeRequestHeader(h, {op, 0, uint32_t(params.size())});
    sendRaw(std::string(reinterpret_cast<char*>(h), 12) + params);
  }
  Reply readReply() {
    Reply r;
    uint8_t h[12];
    if (vault::net::socketRecvBuffer(fd_, h, 12) != 12) {
      r.closed = true;
      return r;
    }
    ReplyHeader rh = decodeReplyHeader(h);
    r.result = rh.result;
    r.data.resize(rh.datalen);
    if (rh.datalen && vault::net::socketRecvBuffer(fd_, reinterpret_cast<uint8_t*>(r.data.data()), rh.datalen) !=
                          int32_t(rh.datalen))
      r.closed = true;
    return r;
  }
  Reply call(uint32_t op, const std::string& params = "") {
    sendRequest(op, params);
    return readReply();
  }
  // True when the server ends the connection (within the receive time-out);
  // a close with unread request bytes arrives as a reset.
  bool closedByServer() {
    char c;
    ssize_t n = recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
  uint32_t connection_ = 0;
};

class VaultServer {
 public:
  VaultServer() {
    dir = makeScratchDir("vaultd");
    data = dir + "/data";
    std::filesystem::create_directory(data);
    setenv("VAULTD_LISTEN_ADDRESS", "127.0.0.1", 1);
  }
  ~VaultServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Starts vaultd and waits until it serves; false when it did not come up.
  bool start(std::vector<std::string> extra = {}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = freePort();
      std::vector<std::string> args = {"-P" + std::to_string(port), "-W", data, "-lf", logPath(), "-X10"};
      args.insert(args.end(), extra.begin(), extra.end());
      pid = spawnProgram("vaultd", args, outPath());
      for (int tries = 0; tries < 200 && pid > 0; ++tries) {
        RawClient probe(port);
        if (probe.ok()) return true;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          pid = -1;
          break;
        }
        usleep(25 * 1000);
      }
      stop();
    }
    return false;
  }
  // SIGTERM, then waits; answers the wait status (-1 when it had to be killed).
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = waitExit(pid, 15000);
    if (status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
    return status;
  }
  std::string logPath() const { return dir + "/vaultd.log"; }
  std::string outPath() const { return dir + "/stdout.txt"; }
  std::string log() const { return slurp(logPath()); }
  std::string out() const { return slurp(outPath()); }
  std::string file(const std::string& name) const { return slurp(data + "/" + name); }
  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(data + "/" + name, std::ios::binary) << content;
  }

  std::string dir, data;
  uint16_t port = 0;
  pid_t pid = -1;
};

}  // namespace vault::test
