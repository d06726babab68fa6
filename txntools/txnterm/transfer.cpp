// KOVVRECV / KOVVSEND: start the image transfer programs recvimg and sendimg
// (found on PATH) with the caller's text as their one argument, without a
// command processor, so the text cannot become a command of its own. The
// start is asynchronous, as the original's START was; a thread of the
// library collects the program's end. The text must fit the original's
// 260-byte command line; a longer one is refused with -1.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "txnterm.h"

extern char** environ;

namespace {

constexpr size_t kCommandBuffer = 260;

int32_t startTransfer(const char* script, const char* commandWord, const char* argument) {
  std::string arg = argument ? argument : "";
  // "START <SCRIPT>.CMD <argument>" had to fit 259 characters and a NUL.
  if (strlen("START ") + strlen(commandWord) + 1 + arg.size() >= kCommandBuffer) return -1;
  char* argv[3] = {const_cast<char*>(script), arg.empty() ? nullptr : arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, script, nullptr, nullptr, argv, environ);
  if (rc != 0) return rc;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace

extern "C" {

int32_t KOVVRECV(const char* argument) { return startTransfer("recvimg", "RECVIMG.CMD", argument); }
int32_t KOVVSEND(const char* argument) { return startTransfer("sendimg", "SENDIMG.CMD", argument); }

}  // extern "C"
