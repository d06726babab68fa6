// Helpers of the vmhost tests (see test_files.h).
#include "test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/bytes.h"

// POSIX leaves it to the program to declare this null-terminated list of KEY=value strings.
extern char** environ;

namespace vmt {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/vmhost_test_XXXXXX";
  char* p = mkdtemp(tmpl);
  if (!p) throw std::runtime_error("mkdtemp failed");
  path = p;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is not thrown out of the destructor, which would end the
  // program.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// access follows symbolic links, so a link whose target is missing counts as absent.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

void symlinkTo(const std::string& target, const std::string& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
}

std::string imageText(const std::vector<std::string>& directives) {
  std::string s = "OBJENGINE-IMAGE 1\n";
  for (auto& d : directives) s += d + "\n";
  return s;
}

std::vector<uint8_t> bitmapFile(uint32_t cx, uint32_t cy, bool smallHeader) {
  // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels are 120 bits, (120 + 31) / 32 is 4
  // words, so 16 bytes.
  uint32_t row = ((cx * 24 + 31) / 32) * 4;
  uint32_t info = smallHeader ? 12 : 40;
  uint32_t offset = 14 + info;
  uint32_t size = offset + row * cy;
  // The zero fill also supplies the header fields that are not written below.
  std::vector<uint8_t> b(size, 0);
  b[0] = 'B';
  b[1] = 'M';
  kov::writeLe32(&b[2], size);
  kov::writeLe32(&b[10], offset);
  kov::writeLe32(&b[14], info);
  // The short header has 16-bit width and height, which moves planes and bit count to offsets 22
  // and 24.
  if (smallHeader) {
    kov::writeLe16(&b[18], uint16_t(cx));
    kov::writeLe16(&b[20], uint16_t(cy));
    kov::writeLe16(&b[22], 1);
    kov::writeLe16(&b[24], 24);
  } else {
    kov::writeLe32(&b[18], cx);
    kov::writeLe32(&b[22], cy);
    kov::writeLe16(&b[26], 1);
    kov::writeLe16(&b[28], 24);
  }
  // Gives the pixels a varying pattern that wraps at 256; byte 54 becomes 378 - 256 = 122.
  for (uint32_t i = offset; i < size; ++i) b[i] = uint8_t(i * 7);
  return b;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace {

// Inherited entries named in env or unset are left out before the new ones are appended, so a
// replaced key does not appear twice. A key in both env and unset ends up set.
std::vector<std::string> environmentFor(const RunOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    std::string key = s.substr(0, s.find('='));
    bool drop = o.env.count(key) > 0;
    for (auto& u : o.unset) drop = drop || u == key;
    if (!drop) env.push_back(s);
  }
  for (auto& [k, v] : o.env) env.push_back(k + "=" + v);
  return env;
}

// Forks and executes program with the two descriptors as its output and /dev/null as its input.
// The strings are prepared before the fork, leaving the child only system calls to make.
int startProcess(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& o, int outFd, int errFd) {
  std::vector<std::string> argvS;
  argvS.push_back(o.argv0.empty() ? program : o.argv0);
  for (auto& a : args) argvS.push_back(a);
  // These pointers refer into argvS, so they are taken only once it is complete; adding to it
  // later could move the strings.
  std::vector<char*> argv;
  for (auto& a : argvS) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envS = environmentFor(o);
  std::vector<char*> envp;
  for (auto& e : envS) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The folder changes before execve, so a relative program path is looked up from cwd. Status
    // 126 means the folder could not be entered and 127 that the program could not be started.
    // _exit avoids flushing output buffers copied from the parent.
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    dup2(outFd, 1);
    dup2(errFd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

// A wait interrupted by a signal is repeated. A child killed by signal 9 gives 137; any other
// failure of the wait gives -1.
int waitFor(int pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Output goes to files and not pipes, so a child that prints a lot cannot block while the parent
// is waiting for it.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  char outName[] = "/tmp/vmhost_out_XXXXXX";
  char errName[] = "/tmp/vmhost_err_XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  RunResult r;
  int pid = startProcess(program, args, options, outFd, errFd);
  r.status = waitFor(pid);
  close(outFd);
  close(errFd);
  // Read by name through a new stream, which starts at the beginning; outFd shares its position
  // with the child.
  r.out = readFile(outName);
  r.err = readFile(errName);
  unlink(outName);
  unlink(errName);
  return r;
}

int spawn(const std::string& program, const std::vector<std::string>& args,
          const RunOptions& options, const std::string& outFile, const std::string& errFile) {
  int outFd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int pid = startProcess(program, args, options, outFd, errFd);
  // The child has its own copies, so the parent can close these at once. The caller still has to
  // collect the child with waitFor.
  close(outFd);
  close(errFd);
  return pid;
}

// Looks before each sleep, so a file already there costs no delay; the default of 1000 tries is
// about 10 seconds. Success means that the file exists, not that its writer has finished.
bool waitForFile(const std::string& path, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (exists(path)) return true;
    usleep(10000);
  }
  return false;
}

std::string binPath(const std::string& name) { return std::string(KOV_BIN_DIR) + "/" + name; }

}  // namespace vmt
