// In-process server state for unit tests: the shared records, a served
// directory in a unique temporary folder, and a log file there.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vault/confine.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/oslayer.h"
#include "vault/shared.h"
#include "vaulttest/process.h"

namespace vault::test {

// Sets up in the test process the records a server works from and removes them again afterwards.
// The constructor makes a scratch folder, allocates the shared and private records, and only then
// fills in the options that name the served directory and the log file. The tables, the log and
// the served root follow from those options. The state sits behind globals such as psoOptions and
// psd, so a test can adjust it directly once the object exists.
inline std::string makeTempDir(const char* tag) { return makeScratchDir(std::string("vault-") + tag); }

struct InProcessServer {
  std::string dir;
  std::string root;
  explicit InProcessServer(const char* tag, uint32_t slots = 4) {
    dir = makeTempDir(tag);
    root = dir + "/served";
    std::filesystem::create_directory(root);
    AllocateAndInitializeSharedMemory();
    InitializePrivateGlobals();
    // Set before AllocateConnectionTable, which is given no size of its own.
    psoOptions->maxConnections = slots;
    std::string log = dir + "/vaultd.log";
    snprintf(psoOptions->logFileName, sizeof psoOptions->logFileName, "%s", log.c_str());
    snprintf(psoOptions->workingDirectory, sizeof psoOptions->workingDirectory, "%s", root.c_str());
    AllocateConnectionTable();
    AllocateLockTable();
    int32_t h = -1;
    basicOpenLogFile(psoOptions->logFileName, &h);
    psoOptions->logFileHandle = h;
    psd->lockSleep = 10;
    setServedRoot(root.c_str());
    setReadRetryPause(1);
  }
  ~InProcessServer() {
    FreeConnectionTable();
    FreeSharedMemory();
    closeServedRoot();
    if (psoOptions->logFileHandle >= 0) close(psoOptions->logFileHandle);
    psoOptions->logFileHandle = -1;
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string log() const { return readFile(dir + "/vaultd.log"); }
  ConnectionEntry* entry(int32_t slot) { return &connectionTable()[slot]; }
  // A connection entry in use, without a socket.
  ConnectionEntry* claim() {
    int32_t s = AllocateConnection(-1, slotInUse);
    // A negative slot becomes null, so that it is never used as a table index.
    return s < 0 ? nullptr : entry(s);
  }
};

}  // namespace vault::test
