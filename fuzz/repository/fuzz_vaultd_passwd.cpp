// fuzz_vaultd_passwd: the passwd.dat scanner on arbitrary file contents.
// The input is the user name, a NUL, the password, a NUL, then the file.
// The scanner's answer must be the one the file's rules give, worked out
// here line by line: lines end at LF; trailing white space and control
// characters do not count; a line longer than 79 characters is ignored
// whole; a line without a blank or tab names no user; the first line whose
// name is the user decides, by its text after the blanks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scripted_server.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/results.h"
#include "vault/serveradmin.h"
#include "vault/shared.h"

using fuzzin::fail;

using namespace vault;

namespace {

std::string path;

bool trailing(unsigned char c) { return c <= ' ' || c == 0x7f; }
bool blank(char c) { return c == ' ' || c == '\t'; }

int32_t expected(const std::string& file, const std::string& user, const std::string& password) {
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && trailing((unsigned char)line.back())) line.pop_back();
    if (line.size() > 79) continue;
    size_t b = 0;
    while (b < line.size() && !blank(line[b])) ++b;
    if (b == line.size()) continue;
    size_t rest = b;
    while (rest < line.size() && blank(line[rest])) ++rest;
    if (line.substr(0, b) != user) continue;
    return line.substr(rest) == password ? kOk : kFailed;
  }
  return kFailed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  AllocateAndInitializeSharedMemory();
  InitializePrivateGlobals();
  psoOptions->logToFile = 0;
  psoOptions->logToConsole = 0;
  path = "/tmp/fuzz-passwd-" + std::to_string(getpid()) + ".dat";
  atexit([] { unlink(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* userEnd = static_cast<const char*>(memchr(text, 0, size));
  if (!userEnd) return 0;
  const char* passwordStart = userEnd + 1;
  const char* passwordEnd = static_cast<const char*>(memchr(passwordStart, 0, size - size_t(passwordStart - text)));
  if (!passwordEnd) return 0;
  std::string user(text, userEnd), password(passwordStart, passwordEnd);
  if (user.empty()) return 0;  // an empty user name means the start password, never this file
  std::string file(passwordEnd + 1, text + size);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  int32_t rc = scanPasswordFileAt(path.c_str(), user.c_str(), password.c_str());
  if (rc != kOk && rc != kFailed) fuzzin::fail("scanner answered neither ok nor failed");
  if (rc != expected(file, user, password)) fuzzin::fail("scanner answer differs from the file's rules");
  return 0;
}
