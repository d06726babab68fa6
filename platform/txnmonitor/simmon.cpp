// simmon: runs one transaction program under the monitor stand-in.
//
//   simmon [--trans T] [--term I] [--assign N=TEXT]... [--clock MILLIS|YYYY-MM-DDTHH:MM:SS]
//          [--input TEXT]... [--csmt FILE] [--screen FILE] [--log FILE] LIBRARY
//
// The library must export `programLevelWord` holding 2 and `faaistrt`; it is
// loaded by path and `faaistrt(0, 0)` runs on a fresh thread, which becomes
// the transaction's thread. Afterwards the screen and the command log are
// written where asked (the CSMT file is written as records arrive).
// Exit: 0 the program ended with RETURN or XCTL, 3 with ABEND, 4 without
// either, 2 the library could not be loaded or is not a transaction program,
// 1 bad usage.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "txnmonitor_sim.h"

namespace {

using ProgramEntry = int32_t (*)(uint32_t, uint32_t);

int usage() {
  fprintf(stderr,
          "usage: simmon [--trans T] [--term I] [--assign N=TEXT] [--clock MILLIS|ISO]\n"
          "              [--input TEXT] [--csmt FILE] [--screen FILE] [--log FILE] LIBRARY\n");
  return 1;
}

bool parseClock(const char* text, int64_t* millis) {
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (end && *end == 0 && end != text) {
    *millis = v;
    return true;
  }
  struct tm t {};
  const char* rest = strptime(text, "%Y-%m-%dT%H:%M:%S", &t);
  if (!rest || *rest) return false;
  *millis = int64_t(timegm(&t)) * 1000;
  return true;
}

int writeLog(const char* path) {
  FILE* f = fopen(path, "w");
  if (!f) return -1;
  for (size_t i = 0; i < monitorSimEventCount(); ++i) {
    const MonitorEvent* e = monitorSimEvent(i);
    if (e->kind != kEventCommand) continue;
    fprintf(f, "code=%u form=%u mask=%#x pointers=%u source=%u\n", e->commandCode, e->form,
            e->mask, e->pointerCount, e->sourcePosition);
  }
  return fclose(f) == 0 ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  MonitorTransactionConfig config{};
  const char* screen = nullptr;
  const char* log = nullptr;
  const char* library = nullptr;
  struct Assign { int option; const char* text; } assigns[12];
  int assignCount = 0;
  const char* inputs[64];
  int inputCount = 0;
  const char* csmt = nullptr;
  int64_t clock = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--trans" && hasValue) snprintf(config.transaction, sizeof config.transaction, "%s", argv[++i]);
    else if (a == "--term" && hasValue) snprintf(config.terminal, sizeof config.terminal, "%s", argv[++i]);
    else if (a == "--assign" && hasValue && assignCount < 12) {
      const char* v = argv[++i];
      const char* eq = strchr(v, '=');
      int option = eq ? atoi(v) : -1;
      if (!eq || option < 0 || option > 11) return usage();
      assigns[assignCount++] = Assign{option, eq + 1};
    } else if (a == "--clock" && hasValue) {
      if (!parseClock(argv[++i], &clock)) return usage();
    } else if (a == "--input" && hasValue && inputCount < 64) inputs[inputCount++] = argv[++i];
    else if (a == "--csmt" && hasValue) csmt = argv[++i];
    else if (a == "--screen" && hasValue) screen = argv[++i];
    else if (a == "--log" && hasValue) log = argv[++i];
    else if (a.rfind("--", 0) == 0 || library) return usage();
    else library = argv[i];
  }
  if (!library) return usage();

  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "simmon: cannot load %s: %s\n", library, dlerror());
    return 2;
  }
  auto level = static_cast<const uint32_t*>(dlsym(handle, "programLevelWord"));
  auto entry = reinterpret_cast<ProgramEntry>(dlsym(handle, "faaistrt"));
  if (!level || *level != 2 || !entry) {
    fprintf(stderr, "simmon: %s is not a transaction program (programLevelWord 2 and faaistrt)\n", library);
    return 2;
  }

  monitorSimBegin(&config);
  for (int i = 0; i < assignCount; ++i) monitorSimSetAssign(assigns[i].option, assigns[i].text);
  if (clock >= 0) monitorSimSetClock(clock);
  for (int i = 0; i < inputCount; ++i) monitorSimQueueInput(inputs[i], uint32_t(strlen(inputs[i])));
  if (csmt) monitorSimSetCsmtFile(csmt);

  int32_t result = 0;
  std::thread transaction([&] { result = entry(0, 0); });
  transaction.join();

  int status = 0;
  if (screen && monitorSimWriteScreen(screen) != 0) fprintf(stderr, "simmon: cannot write %s\n", screen), status = 1;
  if (log && writeLog(log) != 0) fprintf(stderr, "simmon: cannot write %s\n", log), status = 1;
  for (size_t i = 0; i < monitorSimProtocolErrorCount(); ++i)
    fprintf(stderr, "simmon: protocol error: %s\n", monitorSimProtocolError(i));
  int end = monitorSimEndState();
  printf("simmon: %s ended %s, result %d\n", library,
         end == kEndReturn ? "with RETURN" : end == kEndXctl ? "with XCTL"
         : end == kEndAbend ? "with ABEND" : "without RETURN", result);
  monitorSimEnd();
  if (status) return status;
  return end == kEndAbend ? 3 : end == kEndRunning ? 4 : 0;
}
