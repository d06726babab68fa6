// Helpers of the transaction tools' tests: a private temporary folder, small
// files, test images, and programs run as real processes.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace ttu {

struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void writeFile(const std::string& path, const std::string& text, int mode = 0644);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> lines(const std::string& text);
std::vector<std::string> listDir(const std::string& path);
void copyFile(const std::string& from, const std::string& to);

// build/bin/<name> and build/tests/<name>.
std::string bin(const std::string& name);
std::string testLib(const std::string& name);
// A test image: the magic line and the directives.
std::string imageText(const std::vector<std::string>& directives);
// `callprim <libtxnimagecalls.so> ...`
std::string call(const std::string& rest);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
struct RunOptions {
  std::string cwd;
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
  long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored), -1 none
  int timeoutMs = 60000;    // killed after this
};
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// simmon with the CSMT, screen and log files in dir; LD_LIBRARY_PATH gets
// build/bin so libraries built elsewhere find the tools.
struct SimRun {
  RunResult result;
  std::vector<std::string> csmt;    // records
  std::vector<std::string> screen;  // 24 lines
  std::vector<std::string> log;     // one line per command
};
SimRun simmon(const TempDir& dir, const std::string& library, const std::vector<std::string>& extra,
              RunOptions options);

// The CSMT records without their 34-byte prefix.
std::vector<std::string> messages(const std::vector<std::string>& csmt);

}  // namespace ttu
