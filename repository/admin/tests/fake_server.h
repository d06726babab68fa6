// A scripted repository server for the tool's error paths: it listens on a
// free loopback port, greets each client, records every request and
// answers from defaults (a vaultd-like server holding one source file in
// memory) unless the test's script answers first. One thread per client.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vault/protocol.h"
#include "vaulttest/loopback.h"
#include "vaulttest/wire.h"

namespace vaultctl::test {

// Runs a loopback server on background threads, so that a test can steer a client through chosen
// replies and then inspect what it sent. One thread accepts connections and starts a worker for
// each; a worker sends the greeting, then loops over header, parameters, log entry and reply. The
// script sees a request first, and the built-in answers follow when it declines. The log, the
// created names and the written bytes belong to the whole server and outlast a connection, while
// the opened name is local to one. Set the public fields before a client connects, because workers
// read them without the mutex.
struct FakeReply {
  int32_t result = 0;
  std::string data;
  bool noReply = false;  // close the connection instead of answering
};

struct FakeRequest {
  int client;
  uint32_t opcode;
  std::string params;
};

using vault::test::wordAt;
using vault::test::words;

class FakeServer {
 public:
  using Script = std::function<bool(const FakeRequest&, FakeReply&)>;

  FakeServer() {
    listener_ = vault::test::listenLoopback(16, &port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FakeServer() {
    stopping_ = true;
    // shutdown wakes the accept call that acceptLoop blocks in, and the error it returns ends that
    // loop.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    // After this join no client or worker can be added, so the loops below see complete lists.
    acceptor_.join();
    std::lock_guard<std::mutex> g(m_);
    for (int fd : clients_) shutdown(fd, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    // Closing waits until the workers have ended; otherwise the system could give the same
    // descriptor number to something else while a worker still used it.
    for (int fd : clients_) close(fd);
  }

  std::vector<FakeRequest> requests() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }
  std::vector<FakeRequest> requestsOf(uint32_t opcode) {
    std::vector<FakeRequest> out;
    // requests() takes the mutex and returns a copy, so the filter runs unlocked. Taking the mutex
    // here as well would deadlock, since it is not recursive.
    for (auto& r : requests())
      if (r.opcode == opcode) out.push_back(r);
    return out;
  }
  // Bytes written by clients, by offset.
  std::string written() {
    std::lock_guard<std::mutex> g(m_);
    return written_;
  }

  uint16_t port = 0;
  uint32_t greeting = 1;
  uint32_t serverType = 0x500;
  uint32_t maxData = 30720;
  std::string sourceName = "src.dat";
  std::string source;  // the one existing file
  Script script;

 private:
  void acceptLoop() {
    int n = 0;
    while (!stopping_) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> g(m_);
      clients_.push_back(fd);
      // The id is fixed while the lambda is built on the accept thread, so clients are numbered
      // from 0 in the order they were accepted.
      workers_.emplace_back([this, fd, id = n++] { serve(fd, id); });
    }
  }
  static bool recvAll(int fd, void* p, size_t n) { return vault::test::recvUpTo(fd, p, n) == n; }
  static void sendAll(int fd, const std::string& s) { vault::test::sendAllBytes(fd, s); }
  FakeReply standard(const FakeRequest& rq, std::string& opened) {
    FakeReply r;
    const std::string& p = rq.params;
    auto readAt = [&](uint64_t offset, uint32_t count) {
      // A read starting at or beyond the end fails, while substr shortens one that crosses it:
      // with 300000 bytes, 30720 asked at 276480 gives 23520.
      if (opened != sourceName || offset >= source.size()) {
        r.result = -253;
        return;
      }
      r.data = source.substr(size_t(offset), count);
    };
    switch (rq.opcode) {
      case vault::opOpen: {
        // The path starts after one 4-byte word. A failed open leaves the previously opened name
        // in place.
        std::string path = p.substr(4);
        if (path == sourceName || created_.count(path)) opened = path;
        else r.result = -2;
        break;
      }
      case vault::opCreate: {
        std::lock_guard<std::mutex> g(m_);
        created_[p.substr(4)] = true;
        break;
      }
      case vault::opRead: readAt(wordAt(p, 0), wordAt(p, 1)); break;
      case vault::op16GbRead: readAt((uint64_t(wordAt(p, 0)) << 32) | wordAt(p, 1), wordAt(p, 2)); break;
      case vault::op16GbWrite: {
        uint64_t at = (uint64_t(wordAt(p, 0)) << 32) | wordAt(p, 1);
        uint32_t n = wordAt(p, 2);
        std::lock_guard<std::mutex> g(m_);
        // A write beyond the end first grows the buffer with zero bytes. All destination files
        // share this one buffer, so a later copy overwrites the bytes of an earlier one.
        if (written_.size() < at + n) written_.resize(size_t(at + n));
        written_.replace(size_t(at), n, p.substr(12, n));
        break;
      }
      // The size is answered in units of 16 bytes, rounded up: 300000 bytes give 18750.
      case vault::op16GbGetEOF: r.data = words({uint32_t((source.size() + 15) / 16)}); break;
      case vault::opMaxData: r.data = words({maxData}); break;
      case vault::opGetLocalIP: r.data = words({0x0100007F}); break;
      case vault::opQueryServerType: r.data = words({serverType}) + std::string("FAKE", 5); break;
      case vault::opGetVersion: r.data = std::string("VAULTALT 1.0", 13) + words({0x100}); break;
      case vault::opGetConnectionList: r.data = "list\n"; break;
      case vault::opStop: r.noReply = true; break;
      case vault::opGetVolumeSpace: r.result = -50; break;
      default: break;  // 0 with no data
    }
    return r;
  }
  void serve(int fd, int id) {
    uint8_t g[4];
    vault::encodeGreeting(g, greeting);
    sendAll(fd, std::string(reinterpret_cast<char*>(g), 4));
    std::string opened;
    for (;;) {
      uint8_t h[12];
      if (!recvAll(fd, h, 12)) break;
      vault::RequestHeader rh = vault::decodeRequestHeader(h);
      // Padding is read and recorded together with the parameters; left in the stream, it would be
      // taken for the start of the next header.
      FakeRequest rq{id, rh.opcode, std::string(rh.paramlen + rh.pad, '\0')};
      if (!rq.params.empty() && !recvAll(fd, rq.params.data(), rq.params.size())) break;
      {
        std::lock_guard<std::mutex> lock(m_);
        // Logging comes before the answer, so a client that has seen a reply has its request in
        // the log. Requests that get no reply are logged too.
        log_.push_back(rq);
      }
      FakeReply r;
      // standard builds a new reply, so whatever a declining script left in r is dropped. The
      // script runs on the worker's thread with the mutex free.
      if (!(script && script(rq, r))) r = standard(rq, opened);
      if (r.noReply) break;
      uint8_t rhb[12];
      vault::encodeReplyHeader(rhb, {r.result, 0, uint32_t(r.data.size())});
      sendAll(fd, std::string(reinterpret_cast<char*>(rhb), 12) + r.data);
      if (rq.opcode == vault::opQuit) break;
    }
    // This ends the conversation for the client; the descriptor stays open until the destructor
    // closes it.
    shutdown(fd, SHUT_RDWR);
  }

  int listener_ = -1;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
  std::vector<FakeRequest> log_;
  std::map<std::string, bool> created_;
  std::string written_;
};

}  // namespace vaultctl::test
