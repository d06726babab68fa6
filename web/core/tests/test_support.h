// test_support.h: fixtures shared by the web forwarding tests: temporary
// folders, files, an adapter record on the process heap that records its
// debug lines, and helpers to find and wait for programs and ports.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kovwsi.h"

namespace webtest {

// A fresh folder under $TMPDIR (or /tmp), removed with its content.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string file(const std::string& name) const { return path + "/" + name; }
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Changes the current folder for its lifetime.
struct ChangeDir {
  std::string previous;
  explicit ChangeDir(const std::string& to);
  ~ChangeDir();
};

// Debug lines written through the test adapter, "text1|text2" each.
std::vector<std::string>& debugLines();

// A configuration record with heap callbacks, as an adapter makes it.
KovWsiConfig* newConfig();
// A transaction from the heap allocator.
KovWsiTransaction* newTransaction();

// Reads the configuration text (written as kovwsi.cnf in a fresh folder)
// through KovWscInit; answers the transaction, which holds any error. The
// caller ends with finish().
struct Session {
  TempDir dir;
  KovWsiConfig* config = nullptr;
  KovWsiTransaction* trans = nullptr;
  int rc = 0;
  explicit Session(const std::string& configText, const char* baseName = nullptr);
  ~Session();
};

// The folder of the test programs' helper libraries, and of build/bin.
std::string testDir();
std::string binDir();

// A loopback TCP port with nothing listening on it (bound, then released).
uint16_t unusedPort();

// True when the environment has CI=true (tools must then be present).
bool underCi();

}  // namespace webtest
