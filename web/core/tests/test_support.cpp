// test_support.cpp: see test_support.h.
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace webtest {

// Provides the scaffolding the web tests stand on: throwaway folders, a process-heap adapter
// record and a one-step start of the core. A Session writes its text as kovwsi.cnf into its own
// TempDir, makes that folder current just long enough for KovWscInit to run, and keeps the result
// in rc. Its destructor frees the transaction before calling KovWscEnd, and the folder goes last
// because members are destroyed after the destructor body.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/webtest-" + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  // mkdtemp fills in the XXXXXX in place, so it needs a writable, zero-ended buffer; the finished
  // name is read back from it.
  if (!mkdtemp(buffer.data())) abort();
  path = buffer.data();
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

ChangeDir::ChangeDir(const std::string& to) {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer)) previous = buffer;
  if (chdir(to.c_str()) != 0) abort();
}

ChangeDir::~ChangeDir() {
  if (!previous.empty() && chdir(previous.c_str()) != 0) abort();
}

std::vector<std::string>& debugLines() {
  static std::vector<std::string> lines;
  return lines;
}

// A request for 0 bytes becomes 1, so a null result means failure alone.
static void* testMalloc(KovWsiTransaction*, size_t size) { return malloc(size ? size : 1); }
static void* testCalloc(KovWsiTransaction*, size_t size) { return calloc(1, size ? size : 1); }
static void testFree(KovWsiTransaction*, void* block) { free(block); }
static void testDebug(KovWsiTransaction*, const char* text1, const char* text2) {
  debugLines().push_back(std::string(text1) + "|" + text2);
}

KovWsiConfig* newConfig() {
  auto* c = static_cast<KovWsiConfig*>(calloc(1, sizeof(KovWsiConfig)));
  c->adapter.debugMessage = testDebug;
  c->adapter.cmalloc = testMalloc;
  c->adapter.ccalloc = testCalloc;
  c->adapter.cfree = testFree;
  return c;
}

KovWsiTransaction* newTransaction() {
  KovWsiTransaction* t = nullptr;
  KovWscAllocateTransaction(&t, testCalloc);
  return t;
}

Session::Session(const std::string& configText, const char* baseName) {
  writeFile(dir.file("kovwsi.cnf"), configText);
  ChangeDir here(dir.path);
  config = newConfig();
  trans = newTransaction();
  rc = KovWscInit(trans, baseName, config);
}

Session::~Session() {
  if (trans) {
    // KovWscFreeTransaction leaves the error text alone, so it is freed here first.
    free(trans->error);
    trans->error = nullptr;
    KovWscFreeTransaction(trans);
  }
  KovWscEnd(nullptr);
}

std::string testDir() { return KOV_TEST_DIR; }
std::string binDir() { return KOV_BIN_DIR; }

uint16_t unusedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the kernel picks a free port, which getsockname then reads back.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

bool underCi() {
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

}  // namespace webtest
