// Test support: scratch folders, whole-file reads, and programs started as
// real processes with their standard files redirected and a bounded wait.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vault::test {

// The whole file, or "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A fresh folder "<prefix>-<pid>-XXXXXX" under the temporary folder, or ""
// when it cannot be made.
inline std::string makeScratchDir(const std::string& prefix) {
  std::string t = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-XXXXXX");
  char* d = mkdtemp(t.data());
  return d ? std::string(d) : std::string();
}

// Where a started program's standard files go and where it runs; empty
// fields are inherited. errToOut sends standard error to the output file.
struct SpawnSetup {
  std::string in, out, err;
  bool errToOut = false;
  std::string dir;
  char* const* envp = environ;
};

// Starts the program at path with argv (argv[0] included): its process id,
// or -1 when it could not be started.
inline pid_t spawnProcess(const std::string& path, std::vector<std::string> argv, const SpawnSetup& setup) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!setup.in.empty()) posix_spawn_file_actions_addopen(&fa, 0, setup.in.c_str(), O_RDONLY, 0);
  if (!setup.out.empty())
    posix_spawn_file_actions_addopen(&fa, 1, setup.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (setup.errToOut) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else if (!setup.err.empty())
    posix_spawn_file_actions_addopen(&fa, 2, setup.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!setup.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, setup.dir.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, args.data(), setup.envp) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits up to ms for the process, polling every 20 ms; answers its wait
// status or -1.
inline int waitExit(pid_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(20 * 1000);
  }
  return -1;
}

// Lowers this process's file size limit to `bytes` with SIGXFSZ ignored, so
// that a write past it fails with EFBIG; answers the limit to restore.
inline rlimit limitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &small);
  return old;
}

inline void restoreFileSize(const rlimit& old) { setrlimit(RLIMIT_FSIZE, &old); }

// Retries `f` until it answers true, up to `ms`.
template <typename F>
bool eventually(F f, int ms = 5000) {
  for (int waited = 0; waited <= ms; waited += 20) {
    if (f()) return true;
    usleep(20 * 1000);
  }
  return false;
}

}  // namespace vault::test
