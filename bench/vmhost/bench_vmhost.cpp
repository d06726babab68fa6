// Benchmarks of VM hosting, each printed as a ratio against its floor:
//  - a zorun round trip (texts and data into the shared block, a send to
//    the image, the answer back) against a bare native call doing the same
//    arithmetic on the same request;
//  - conlaunch started on a trivial image until it exits, against
//    /bin/true started and waited for the same way.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "callin.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double nsPer(Clock::time_point a, Clock::time_point b, int n) {
  return std::chrono::duration<double, std::nano>(b - a).count() / n;
}

// The floor: what the image's reply computes, as a plain call.
__attribute__((noinline)) uint32_t nativeReply(const char* t1, const char* t2, uint8_t* data,
                                               int32_t length) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) {
    sum += data[i];
    if (data[i] >= 'a' && data[i] <= 'z') data[i] = uint8_t(data[i] - 32);
  }
  return sum + 256u * uint32_t(strnlen(t1, 64)) + 65536u * uint32_t(strnlen(t2, 64));
}

int spawnAndWait(const char* program, char* const* argv) {
  pid_t pid;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

int main() {
  char dir[] = "/tmp/bench_vmhost_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string image = std::string(dir) + "/serve.icx";
  std::ofstream(image) << "OBJENGINE-IMAGE 1\ncallin serve\nreply sum\n";
  std::string trivial = std::string(dir) + "/trivial.icx";
  std::ofstream(trivial) << "OBJENGINE-IMAGE 1\nexit 9000\n";

  // ---- zorun round trip ----
  void* handle = nullptr;
  int32_t rc = 0;
  zostart(image.c_str(), &handle, &rc);
  if (rc != 0) {
    fprintf(stderr, "zostart failed: %d\n", rc);
    return 1;
  }
  uint8_t data[16];
  const int calls = 200000;
  volatile uint32_t sink = 0;
  auto a = Clock::now();
  for (int i = 0; i < calls; ++i) {
    memcpy(data, "request-bytes-16", 16);
    sink = sink + nativeReply("first", "second", data, 16);
  }
  auto b = Clock::now();
  for (int i = 0; i < calls; ++i) {
    memcpy(data, "request-bytes-16", 16);
    uint32_t result = 0;
    zorun(&handle, "first", "second", 16, data, &rc, &result);
    sink = sink + result;
  }
  auto c = Clock::now();
  zostop(&handle, &rc);
  double native = nsPer(a, b, calls), round = nsPer(b, c, calls);
  printf("zorun round trip: %.1f ns, bare native call: %.1f ns, ratio %.1f\n", round, native,
         round / native);

  // ---- launcher start to exit ----
  std::string launcher = std::string(KOV_BIN_DIR) + "/conlaunch";
  std::string option = "-i" + trivial;
  char* launchArgs[] = {launcher.data(), option.data(), nullptr};
  char truePath[] = "/bin/true";
  char* trueArgs[] = {truePath, nullptr};
  const int starts = 40;
  // Output of the launcher goes to /dev/null so the terminal does not count.
  fflush(stdout);
  int saved = dup(1);
  FILE* null = fopen("/dev/null", "w");
  dup2(fileno(null), 1);
  spawnAndWait(launchArgs[0], launchArgs);  // warm the caches
  auto d = Clock::now();
  for (int i = 0; i < starts; ++i) spawnAndWait(trueArgs[0], trueArgs);
  auto e = Clock::now();
  int bad = 0;
  for (int i = 0; i < starts; ++i) bad += spawnAndWait(launchArgs[0], launchArgs) != 0;
  auto f = Clock::now();
  dup2(saved, 1);
  close(saved);
  fclose(null);
  double floor = nsPer(d, e, starts) / 1e6, start = nsPer(e, f, starts) / 1e6;
  printf("conlaunch start to exit: %.2f ms, /bin/true: %.2f ms, ratio %.1f%s\n", start, floor,
         start / floor, bad ? " (some runs failed)" : "");

  unlink(image.c_str());
  unlink(trivial.c_str());
  rmdir(dir);
  return 0;
}
