// Helpers of the transaction tools' tests (see tool_test_util.h).
#include "tool_test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Gives the tests a throwaway folder, small-file helpers and a way to run real programs. run
// forks, sends the child's output to files in a TempDir of its own, polls until the child ends or
// its time is up, and reads the files back. simmon names its report files in the caller's folder,
// goes through run, and splits them into lines. A file that cannot be read shows up as empty text,
// not as an error.
extern char** environ;

namespace ttu {

TempDir::TempDir() {
  char templ[] = "/tmp/txntools-test-XXXXXX";
  char* p = mkdtemp(templ);
  // The fallback "/tmp" fails the destructor's prefix test, so the shared folder is never removed.
  path = p ? p : "/tmp";
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + path + "'";
  if (path.rfind("/tmp/txntools-test-", 0) == 0 && system(cmd.c_str()) != 0) {
  }
}

void writeFile(const std::string& path, const std::string& text, int mode) {
  {
    // The inner block closes the stream, so the text is on file before the mode is set. The
    // explicit chmod gives the exact mode whatever the umask, such as 0755 for a script.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  chmod(path.c_str(), mode_t(mode));
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A final newline adds no empty line: "a\nb\n" gives two entries, "a\n\n" gives "a" and "".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> out;
  // Names come in readdir's order, which is not sorted; a folder that cannot be opened gives an
  // empty list.
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

void copyFile(const std::string& from, const std::string& to) {
  struct stat st {};
  stat(from.c_str(), &st);
  writeFile(to, readFile(from), int(st.st_mode & 0777));
}

std::string bin(const std::string& name) { return std::string(KOV_BIN_DIR) + "/" + name; }
std::string testLib(const std::string& name) { return std::string(KOV_TEST_DIR) + "/" + name; }

std::string imageText(const std::vector<std::string>& directives) {
  std::string t = "OBJENGINE-IMAGE 1\n";
  for (const std::string& d : directives) t += d + "\n";
  return t;
}

std::string call(const std::string& rest) { return "callprim " + testLib("libtxnimagecalls.so") + " " + rest; }

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  TempDir io;
  std::string outPath = io / "out", errPath = io / "err";
  pid_t pid = fork();
  if (pid == 0) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Settings come before removals, so a name in both lists ends up unset.
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    for (const std::string& k : options.unset) unsetenv(k.c_str());
    if (options.fileSizeLimit >= 0) {
      // An ignored signal stays ignored across execv, so a write past the limit fails with an
      // error instead of killing the program. The limit covers the captured output files too.
      signal(SIGXFSZ, SIG_IGN);
      rlimit r{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips flushing stdio buffers copied from the test
    // process.
    _exit(127);
  }
  RunResult r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A program killed at the deadline reports 128 + 9 = 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

SimRun simmon(const TempDir& dir, const std::string& library, const std::vector<std::string>& extra,
              RunOptions options) {
  std::string csmt = dir / "csmt.txt", screen = dir / "screen.txt", log = dir / "log.txt";
  // Otherwise a run that writes no CSMT file would return the records of an earlier run in the
  // same folder.
  unlink(csmt.c_str());
  std::vector<std::string> args = {"--csmt", csmt, "--screen", screen, "--log", log};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(library);
  // A path set by the caller wins; options is a copy, so the caller's map stays as it was.
  if (!options.env.count("LD_LIBRARY_PATH")) options.env["LD_LIBRARY_PATH"] = KOV_BIN_DIR;
  SimRun s;
  s.result = run(bin("simmon"), args, options);
  s.csmt = lines(readFile(csmt));
  s.screen = lines(readFile(screen));
  s.log = lines(readFile(log));
  return s;
}

std::vector<std::string> messages(const std::vector<std::string>& csmt) {
  std::vector<std::string> out;
  // A record shorter than the prefix is kept whole.
  for (const std::string& r : csmt) out.push_back(r.size() >= 34 ? r.substr(34) : r);
  return out;
}

}  // namespace ttu
