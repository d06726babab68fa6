// txnstub: the development transaction program stub. It binds txnbridge,
// starts the VM on the development image on a thread of its own, and serves
// the image's commands on the transaction's thread: CALLCICS (on the VM
// thread) hands each command block over and waits for the answer; the
// transaction thread runs it through EPCALL, where the monitor expects it.
//
// Invariants:
//  - Every monitor command is issued on the transaction thread.
//  - One request is in hand at a time; CallState (1 idle, 2 request, 3
//    finish, 4 answered) is guarded by the channel's mutex.
//  - The transaction thread joins the VM thread before it ends, and once
//    the serving loop has ended CALLCICS answers at once (-10 for a block),
//    so no caller waits for a server that is gone.
//  - The channel is private to this process: two transactions with the same
//    terminal id never serve each other's commands.
#include <dlfcn.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "monitor_call.h"
#include "os.h"
#include "startup_event.h"
#include "stub_support.h"
#include "txnterm.h"
#include "vm_run.h"

extern "C" {
__attribute__((visibility("default"))) extern const uint32_t programLevelWord;
const uint32_t programLevelWord = 2;
}

extern char** environ;

namespace {

const StubReporting kReporting = {256, kNoLogPositions};

enum CallState : int { kIdle = 1, kRequest = 2, kFinish = 3, kAnswered = 4 };

struct Channel {
  std::mutex mutex;
  std::condition_variable toServer, toCaller;
  int state = kIdle;
  bool serving = false;
  void* request = nullptr;
  void (*command)(void*) = nullptr;  // a command of txnterm's instead of a block
  int32_t answer = 0;
  std::thread::id transactionThread;
};

Channel gChannel;
EpcallFunction gEpcall = nullptr;
StartRecord gStart;
kov::os::Event gStartupEvent;
bool gSplashStarted = false;

std::string ownDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&gChannel), &info) == 0 || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ---- the splash ------------------------------------------------------------

int startStartupSplash() {
  std::string name = startupEventName();
  int rc = kov::os::createEvent(name, &gStartupEvent);
  if (rc == -EEXIST) {
    // Left behind by a stub that died: the name is ours to make again.
    sem_unlink(kov::os::posixName(name).c_str());
    rc = kov::os::createEvent(name, &gStartupEvent);
  }
  if (rc != 0) return rc;
  std::string program = ownDirectory() + "txnstarter";
  char* argv[2] = {program.data(), nullptr};
  pid_t pid = 0;
  rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    kov::os::closeEvent(&gStartupEvent);
    return rc;
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  gSplashStarted = true;
  return 0;
}

// The name stays for txnstarter, which may not have opened it yet (a fast
// load); txnstarter removes it once it holds the event.
void releaseStartupSplash() {
  if (!gSplashStarted) return;
  kov::os::postEvent(gStartupEvent);
  gStartupEvent.owner = false;
  kov::os::closeEvent(&gStartupEvent);
  gSplashStarted = false;
}

const SplashHooks kSplash = {startStartupSplash, releaseStartupSplash};

extern "C" int32_t CALLCICS(void* block);
void runTerminalCommand(void (*command)(void*), void* context);

// ---- the VM thread -----------------------------------------------------------

void vmThread() {
  std::string image = std::string("-i") + gStart.imagePath;
  char* argv[5] = {const_cast<char*>("TXNSTUB"), image.data(), const_cast<char*>("-pCICSDEV"),
                   const_cast<char*>("-lKOVCICS.LOG"), nullptr};
  runVm(&gStart, 4, argv, &kSplash);
  CALLCICS(nullptr);
}

// ---- the image and its configuration -----------------------------------------

void splitDirectoryAndName(const std::string& path, char* name, char* directory) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string file = path.substr(dir.size());
  if (!file.empty() && file.back() == '.') file.pop_back();
  snprintf(directory, kPathField, "%s", dir.c_str());
  snprintf(name, kPathField, "%s", file.c_str());
}

int findDevelopmentImageAndConfig(StartRecord* record) {
  memset(record, 0, sizeof *record);
  const char* image = getenv("KOVCICSDEVIMAGE");
  if (!image || !*image) image = "KOV.ICX";
  const char* imageVariable[1] = {"KOVCICSDEVIMAGE"};
  if (strlen(image) >= kPathField) {
    reportMessage(kReporting, 204, 1, imageVariable);
    return -1;
  }
  snprintf(record->imagePath, kPathField, "%s", image);
  const char* configVariable[1] = {"KOVCICSCNFNAME"};
  const char* config = getenv("KOVCICSCNFNAME");
  if (!config) {
    reportMessage(kReporting, 205, 1, configVariable);
    return -1;
  }
  if (strlen(config) >= kPathField) {
    reportMessage(kReporting, 204, 1, configVariable);
    return -1;
  }
  snprintf(record->configurationPath, kPathField, "%s", config);
  FILE* f = fopen(record->configurationPath, "r");
  if (!f) {
    reportMessage(kReporting, 206, 1, configVariable);
    return -1;
  }
  fclose(f);
  splitDirectoryAndName(record->configurationPath, record->configurationName,
                        record->configurationDirectory);
  splitDirectoryAndName(record->imagePath, record->imageName, record->imageDirectory);
  return 0;
}

// Saves the current folder and goes to directory (without its final '/').
// 0, 1 when the change failed (no message), -1 after a message.
int changeToDirectory(const char* directory, std::string* saved) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) {
    std::string code = std::to_string(errno);
    const char* inserts[1] = {code.c_str()};
    reportMessage(kReporting, 208, 1, inserts);
    return -1;
  }
  *saved = cwd;
  std::string target = directory;
  if (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty()) return 0;
  return chdir(target.c_str()) == 0 ? 0 : 1;
}

void restoreCurrentDirectory(std::string* saved) {
  if (!saved->empty() && chdir(saved->c_str()) != 0) {
    // The folder went away; the transaction ends anyway.
  }
  saved->clear();
}

// ---- serving -------------------------------------------------------------------

void serveRequests() {
  std::unique_lock<std::mutex> lock(gChannel.mutex);
  for (;;) {
    gChannel.toServer.wait(lock, [] { return gChannel.state == kRequest || gChannel.state == kFinish; });
    if (gChannel.state == kRequest) {
      if (gChannel.command) {
        gChannel.command(gChannel.request);
        gChannel.answer = 0;
      } else {
        gChannel.answer = gEpcall ? gEpcall(gChannel.request) : kEpcallNoVerb;
      }
      gChannel.state = kAnswered;
      gChannel.toCaller.notify_all();
      continue;
    }
    gChannel.serving = false;
    gChannel.answer = 0;
    gChannel.state = kAnswered;
    gChannel.toCaller.notify_all();
    return;
  }
}

int32_t transactionBody(uint32_t, uint32_t) {
  {
    std::lock_guard<std::mutex> lock(gChannel.mutex);
    gChannel.state = kIdle;
    gChannel.serving = false;
    gChannel.transactionThread = std::this_thread::get_id();
  }
  txntermSetCommandRunner(runTerminalCommand);
  addressIntoInitBlock(true, kNoSourcePosition);
  VRESET();

  memset(&gStart, 0, sizeof gStart);
  gEpcall = bindBridge(kReporting);
  std::string saved;
  std::thread vm;
  if (gEpcall && findDevelopmentImageAndConfig(&gStart) == 0 &&
      changeToDirectory(gStart.configurationDirectory, &saved) == 0) {
    FILE* f = fopen(gStart.imagePath, "r");
    if (!f) {
      const char* inserts[1] = {gStart.imagePath};
      reportMessage(kReporting, 203, 1, inserts);
      restoreCurrentDirectory(&saved);
    } else {
      fclose(f);
      setInitProgramName(gStart.imageName);
      {
        std::lock_guard<std::mutex> lock(gChannel.mutex);
        gChannel.state = kIdle;
        gChannel.serving = true;
      }
      try {
        vm = std::thread(vmThread);
      } catch (...) {
        std::lock_guard<std::mutex> lock(gChannel.mutex);
        gChannel.serving = false;
        gStart.startResult = -1;
      }
      if (vm.joinable()) {
        serveRequests();
        vm.join();
      }
      restoreCurrentDirectory(&saved);
    }
  }
  reportVmResults(kReporting, gStart);

  static char blank[2] = " ";
  if (uint8_t* block = monitorBlock()) {
    monitorPut16(block, kBlockField04, 1);
    void* p[1] = {blank};
    issueCommand(kCodeSend, kVerbSend2, 0, {0}, p, kNoSourcePosition);
  }
  issueReturn(kNoSourcePosition);
  txntermSetCommandRunner(nullptr);
  return 0;
}

}  // namespace

namespace {

// Hands a request (a command block, a txnterm command, or the finish when
// both are null) to the serving loop and waits for its answer. Answers
// `notServing` at once when no loop serves.
int32_t handOver(void* block, void (*command)(void*), int32_t notServing) {
  std::unique_lock<std::mutex> lock(gChannel.mutex);
  // One request at a time: wait until the one in hand is answered and read.
  gChannel.toCaller.wait(lock, [] { return !gChannel.serving || gChannel.state == kIdle; });
  if (!gChannel.serving) return notServing;
  gChannel.request = block;
  gChannel.command = command;
  gChannel.state = block || command ? kRequest : kFinish;
  gChannel.toServer.notify_one();
  gChannel.toCaller.wait(lock, [] { return gChannel.state == kAnswered; });
  int32_t answer = gChannel.answer;
  gChannel.state = kIdle;
  gChannel.command = nullptr;
  gChannel.toCaller.notify_all();
  return answer;
}

// txnterm's commands from the VM thread go over to the transaction thread.
void runTerminalCommand(void (*command)(void*), void* context) {
  bool here;
  {
    std::lock_guard<std::mutex> lock(gChannel.mutex);
    here = !gChannel.serving || std::this_thread::get_id() == gChannel.transactionThread;
  }
  // After the loop has ended (the image finished early) the transaction
  // thread only waits for the VM thread, so the command runs here.
  constexpr int32_t kNotServed = INT32_MIN;
  if (here || handOver(context, command, kNotServed) == kNotServed) command(context);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t CALLCICS(void* block) {
  return handOver(block, nullptr, block ? kEpcallNoVerb : 0);
}

__attribute__((visibility("default"))) int32_t faaistrt(uint32_t first, uint32_t second) {
  return monitorProgramEntry(first, second, transactionBody, execInterfacePreamble);
}

}  // extern "C"
