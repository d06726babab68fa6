// A scripted repository server for client tests: it listens on a free
// loopback port, and for each accepted client runs a script on its own
// thread. The script reads requests and answers them byte by byte as it
// likes (odd lengths, early closes), and every request is recorded.
#pragma once
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vault/protocol.h"
#include "vaulttest/loopback.h"
#include "vaulttest/wire.h"

namespace vault::test {

struct SeenRequest {
  uint32_t opcode = 0, pad = 0, paramlen = 0;
  std::string params;  // paramlen bytes (words and data parts)
  uint32_t word(size_t i) const { return wordAt(params, i); }
};

class FakeConnection {
 public:
  FakeConnection(int fd, std::vector<SeenRequest>* seen, std::mutex* m) : fd_(fd), seen_(seen), m_(m) {}
  bool sendRaw(const std::string& bytes) { return sendAllBytes(fd_, bytes); }
  void greet(uint32_t number = 1) {
    uint8_t g[4];
    encodeGreeting(g, number);
    sendRaw(std::string(reinterpret_cast<char*>(g), 4));
  }
  // Reads one request; false when the client closed.
  bool read(SeenRequest* r) {
    std::string h;
    if (!recvExactly(12, &h)) return false;
    RequestHeader rh = decodeRequestHeader(reinterpret_cast<const uint8_t*>(h.data()));
    r->opcode = rh.opcode;
    r->pad = rh.pad;
    r->paramlen = rh.paramlen;
    if (!recvExactly(rh.paramlen, &r->params)) return false;
    std::lock_guard<std::mutex> lock(*m_);
    seen_->push_back(*r);
    return true;
  }
  // A reply header with these fields, then `data` (which need not match datalen).
  bool reply(int32_t result, const std::string& data, uint32_t datalen, uint32_t pad = 0) {
    uint8_t h[12];
    encodeReplyHeader(h, {result, pad, datalen});
    return sendRaw(std::string(reinterpret_cast<char*>(h), 12) + data);
  }
  bool reply(int32_t result, const std::string& data = "") { return reply(result, data, uint32_t(data.size())); }
  // Greets and answers the own-address query that every connect makes.
  bool handshake(const std::string& address = std::string("\x01\x00\x00\x7f", 4)) {
    greet();
    SeenRequest r;
    return read(&r) && r.opcode == opGetLocalIP && reply(0, address);
  }
  // Closes once what was sent has left: a close with requests still unread
  // makes the kernel answer with a reset, which throws away replies still
  // queued, and the client would not see what the script sent before it.
  void close() {
    if (fd_ < 0) return;
    for (int i = 0; i < 2000; ++i) {
      int queued = 0;
      if (ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued == 0) break;
      usleep(1000);
    }
    ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  bool recvExactly(size_t n, std::string* out) {
    out->assign(n, '\0');
    return recvUpTo(fd_, out->data(), n) == n;
  }
  int fd_;
  std::vector<SeenRequest>* seen_;
  std::mutex* m_;
};

class FakeServer {
 public:
  using Script = std::function<void(FakeConnection&)>;
  explicit FakeServer(Script script) : script_(std::move(script)) {
    listen_ = listenLoopback(8, &port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        timeval tv{10, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        FakeConnection conn(c, &seen_, &m_);
        script_(conn);
        conn.close();
      }
    });
  }
  ~FakeServer() {
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(m_);
    return seen_;
  }
  std::vector<SeenRequest> seen(uint32_t opcode) {
    std::vector<SeenRequest> out;
    for (auto& r : seen())
      if (r.opcode == opcode) out.push_back(r);
    return out;
  }

 private:
  Script script_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<SeenRequest> seen_;
};

}  // namespace vault::test
