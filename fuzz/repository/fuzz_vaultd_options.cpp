// fuzz_vaultd_options: the listener's option parser. The input is the
// argument list after the program name, NUL-separated. The parser answers 0
// or -1; on 0 every option lies in its range (port 1025..65535, inactivity
// at least 15 seconds, the 0/1 switches 0 or 1, texts terminated inside
// their fields, a working directory that is a directory, logging level at
// most 3). The password scrub then leaves no "-p" value readable.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/shared.h"

using namespace vault;
using fuzzin::fail;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  AllocateAndInitializeSharedMemory();
  InitializePrivateGlobals();
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzin::Arguments args("vaultd", data, size);
  if (args.argc() > 40) return 0;
  char** argv = args.argv.data();

  setOptionDefaults(psoOptions);
  setLoggerLevel(2);
  const ServerOptions* o = psoOptions;
  int rc = CheckCommandLineArguments(args.argc(), argv);
  if (rc != 0 && rc != -1) fail("parser answered neither 0 nor -1");
  if (rc == 0) {
    if (o->port < 1025 || o->port > 65535) fail("port out of range");
    if (o->inactivitySeconds < 15) fail("inactivity below 15 seconds");
    if (o->fsRequiresReadLocks > 1 || o->fsReleasesLocks > 1 || o->allowTruncation > 1) fail("switch not 0 or 1");
    if (o->authenticationMode != 0 && o->authenticationMode != 1) fail("authentication mode");
    if (getLoggerLevel() > 3) fail("logging level above 3");
    if (!memchr(o->logFileName, 0, sizeof o->logFileName) || !memchr(o->workingDirectory, 0, sizeof o->workingDirectory) ||
        !memchr(o->startUserName, 0, sizeof o->startUserName) || !memchr(o->startPassword, 0, sizeof o->startPassword))
      fail("text not terminated inside its field");
    struct stat st;
    if (o->workingDirectory[0] && (stat(o->workingDirectory, &st) != 0 || !S_ISDIR(st.st_mode)))
      fail("working directory is not a directory");
  }
  scrubPasswordArgument(args.argc(), argv);
  for (int i = 1; i + 1 < args.argc(); ++i)
    if (strcmp(argv[i], "-p") == 0 && argv[i + 1][0] != '-') {
      for (const char* p = argv[i + 1]; *p; ++p)
        if (*p != '*') fail("a -p value survived the scrub");
      ++i;
    }
  return 0;
}
