// Helpers of the vmhost tests: a private temporary folder, small files,
// bitmap files, and running a program as a real process with its output
// and exit status.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vmt {

// A fresh folder under /tmp, removed with everything in it at the end.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
void makeDirs(const std::string& path);
void symlinkTo(const std::string& target, const std::string& link);

// An image file: the magic line and the given directives.
std::string imageText(const std::vector<std::string>& directives);

// A bitmap file of cx x cy pixels, 24 bits, with a 40-byte (or, when
// small is set, 12-byte) information header.
std::vector<uint8_t> bitmapFile(uint32_t cx, uint32_t cy, bool smallHeader = false);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
struct RunOptions {
  std::string cwd;                            // "" keeps the current one
  std::map<std::string, std::string> env;     // added to (or replacing) the environment
  std::vector<std::string> unset;             // removed from the environment
  std::string argv0;                          // "" uses the program path
};
// Runs program with args and waits for it.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});
// Starts program in the background (output to files in dir); answers its pid.
int spawn(const std::string& program, const std::vector<std::string>& args,
          const RunOptions& options, const std::string& outFile, const std::string& errFile);
// Waits for a started process; its exit status.
int waitFor(int pid);
// Waits until path exists, at most tries x 10 ms.
bool waitForFile(const std::string& path, int tries = 1000);

// build/bin/<name>
std::string binPath(const std::string& name);

}  // namespace vmt
