// libFuzzer harness for the connection loop: the input is what a client
// sends after the greeting. It runs the real request loop in-process over
// a socket pair against a scratch served directory holding one repository,
// reset before every input.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "vault/confine.h"
#include "vault/dispatch.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/oslayer.h"
#include "vault/repofile.h"
#include "vault/shared.h"

using namespace vault;

namespace {

std::string root;

void setUpOnce() {
  char t[] = "/tmp/vault-fuzz-XXXXXX";
  root = mkdtemp(t);
  AllocateAndInitializeSharedMemory();
  InitializePrivateGlobals();
  psoOptions->maxConnections = 2;
  psoOptions->logToFile = 0;
  snprintf(psoOptions->workingDirectory, sizeof psoOptions->workingDirectory, "%s", root.c_str());
  AllocateConnectionTable();
  AllocateLockTable();
  psd->lockSleep = 0;
  setReadRetryPause(0);
  setServedRoot(root.c_str());
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
}

void resetRepository() {
  std::string h(256, '\0');
  memcpy(h.data(), "4321", 4);
  h[4] = kForm1Gb;
  putLe32(reinterpret_cast<uint8_t*>(h.data()) + kEodOffset, 296);
  std::string rec(40, 'r');
  memset(rec.data(), 0, 8);
  memcpy(rec.data() + 8, "4321", 4);
  putLe32(reinterpret_cast<uint8_t*>(rec.data()) + 12, 40);
  putLe32(reinterpret_cast<uint8_t*>(rec.data()) + 16, 40);
  std::ofstream(root + "/r.dat", std::ios::binary | std::ios::trunc) << h << rec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (setUpOnce(), true);
  (void)once;
  resetRepository();
  // An input may verify (the start password is empty here) and stop the
  // server; every input starts with a running server.
  storeShared(psd->shutdownFlag, 0u);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  int32_t slot = AllocateConnection(sv[1], slotInUse);
  if (slot < 0) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  // The client side: send the input, then drain every reply until the
  // server closes.
  std::thread client([&] {
    size_t sent = 0;
    std::thread drain([fd = sv[0]] {
      uint8_t buf[65536];
      while (recv(fd, buf, sizeof buf, 0) > 0) {}
    });
    while (sent < size) {
      ssize_t n = send(sv[0], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    shutdown(sv[0], SHUT_WR);
    drain.join();
    close(sv[0]);
  });
  setClientSocket(sv[1]);
  processClientConnection(&connectionTable()[slot]);
  client.join();
  return 0;
}
