// fuzz_vaultctl_cmdline: the administration tool's command line. The input
// is the argument list after the program name, NUL-separated. Whatever the
// arguments, the parser answers 0, 1 or 2, and when it answers 0 every
// setting lies in its range: a command, a host, a password of at most 30
// characters given at most one way, numbers of at most their digits, chunk
// and sweep sizes in range, paths of at most 1024 characters, and TEST with
// its repository path.
//
// The run works in a scratch folder, and inputs holding '/' are skipped, so
// TEST's -f result file is only ever created there.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ctl.h"
#include "scripted_server.h"

using namespace vaultctl;
using fuzzin::fail;

namespace vaultctl {
// COPY's set-up connects to both servers; here it only checks what the
// parser hands over.
int copySetUp(int remaining, char** rest) {
  for (int i = 0; i < remaining; ++i)
    if (!rest[i]) fail("a null endpoint");
  return remaining < 2 ? 1 : 0;
}
}  // namespace vaultctl

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (chdir(fuzzin::scratchFolder("fuzz-vaultctl").c_str()) != 0) abort();
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (memchr(data, '/', size)) return 0;
  fuzzin::Arguments args("vaultctl", data, size);
  if (args.argc() > 40) return 0;

  // getopt keeps its place between calls; the tool parses once per run.
  char name[] = "x";
  char* none[] = {name, nullptr};
  optind = 0;
  getopt(1, none, "");

  settings = Settings{};
  int rc = parseCommandLine(args.argc(), args.argv.data());
  const Settings& s = settings;
  if (rc < 0 || rc > 2) fail("parser answered outside 0..2");
  if (rc == 0) {
    if (s.command == cmdNone) fail("no command on success");
    if (s.command != cmdCopy && s.host.empty()) fail("no host on success");
    if (s.passwordGiven && s.emptyPassword) fail("password given two ways");
    if (s.password.size() > size_t(kMaxPassword)) fail("password too long");
    if (s.killConnection < -1 || s.killConnection > 999) fail("-k out of range");
    if (s.port > 9999) fail("-P out of range");
    if (s.largestChunk < 1024 || s.largestChunk > 36864) fail("-c out of range");
    if (s.sweepSize < 4096) fail("sweep size out of range");
    if (s.listSelector && (s.listConnection < 0 || s.listConnection > 9999)) fail("list number out of range");
    if (s.logLevelGiven && (s.logLevel < 0 || s.logLevel > 9)) fail("log level out of range");
    for (const std::string* p : {&s.testLibrary, &s.testRepository, &s.resultFileName, &s.benchLog})
      if (p->size() > size_t(kMaxPath)) fail("path too long");
    if (s.command == cmdTest && s.testRepository.empty()) fail("TEST without a repository");
    if (s.resultFileMode && !s.resultFile) fail("result-file mode without a file");
  }
  if (s.resultFile) {
    fclose(s.resultFile);
    settings.resultFile = nullptr;
  }
  if (!s.resultFileName.empty()) unlink(s.resultFileName.c_str());
  return 0;
}
