// A connection served in-process: the request loop runs on a thread over
// one end of a socket pair; the test speaks the raw protocol on the other.
#pragma once
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "vault/dispatch.h"
#include "vault/protocol.h"
#include "vault/repofile.h"
#include "vaulttest/loopback.h"
#include "vaulttest/wire.h"

namespace vault::test {

// Plays both sides of one connection: the constructor claims a slot for one socket end, starts a
// thread that serves it, and reads the four greeting bytes so that the next bytes are a reply
// header. Requests and replies then alternate over the other end. Receives give up after ten
// seconds, so a silent server fails a test instead of hanging it. The InProcessServer must outlive
// the session, whose thread works on its entry.
class Session {
 public:
  explicit Session(InProcessServer& server) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    fd_ = sv[0];
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    slot_ = AllocateConnection(sv[1], slotInUse);
    entry_ = server.entry(slot_);
    snprintf(entry_->pidText, sizeof entry_->pidText, "%d", int(getpid()));
    thread_ = std::thread([e = entry_, fd = sv[1]] {
      setClientSocket(fd);
      processClientConnection(e);
    });
    greeting_ = recvExactly(4);
  }
  // Closing first gives the request loop an end of stream to stop at; joining first could wait
  // forever.
  ~Session() {
    if (fd_ >= 0) close(fd_);
    thread_.join();
  }
  const std::string& greeting() const { return greeting_; }
  ConnectionEntry* entry() { return entry_; }

  void sendRaw(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void sendRequest(uint32_t opcode, const std::string& params, uint32_t pad = 0, const std::string& padding = "") {
    uint8_t h[12];
    encodeRequestHeader(h, {opcode, pad, uint32_t(params.size())});
    sendRaw(std::string(reinterpret_cast<char*>(h), 12) + params + padding);
  }
  Reply readReply() {
    Reply r;
    // Fewer than 12 bytes means a close or a timeout; both are reported as closed.
    std::string h = recvExactly(12);
    if (h.size() < 12) {
      r.closed = true;
      return r;
    }
    ReplyHeader rh = decodeReplyHeader(reinterpret_cast<const uint8_t*>(h.data()));
    r.result = rh.result;
    r.data = recvExactly(rh.datalen);
    return r;
  }
  Reply call(uint32_t opcode, const std::string& params = "") {
    sendRequest(opcode, params);
    return readReply();
  }
  // True when the server closed the connection (no further bytes).
  bool closedByServer() {
    // A timeout gives -1 and therefore false; a waiting byte also gives false and is consumed.
    char c;
    return recv(fd_, &c, 1, 0) == 0;
  }
  void closeClient() {
    close(fd_);
    // Keeps the destructor from closing the descriptor twice.
    fd_ = -1;
  }
  void openRepository(const std::string& path, uint32_t mode = 2) {
    Reply r = call(opOpen, words({mode}) + path);
    ASSERT_EQ(r.result, 0) << path;
  }

 private:
  std::string recvExactly(size_t n) {
    std::string s(n, '\0');
    s.resize(recvUpTo(fd_, s.data(), n));
    return s;
  }
  int fd_ = -1;
  int32_t slot_ = -1;
  ConnectionEntry* entry_ = nullptr;
  std::thread thread_;
  std::string greeting_;
};

}  // namespace vault::test
