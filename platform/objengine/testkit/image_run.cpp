// image_run.cpp: ImageDir and runImage. The host is started with fork and
// execve on an environment built before the fork (the child only redirects,
// changes folder and executes); its output comes back through pipes read
// with poll, so a host writing much to both streams never blocks.
#include "image_run.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

// Flattens arguments and environment into pointer arrays, forks a host onto the write ends of one
// or two pipes, drains the read ends until both are closed, and only then reaps the child and
// turns its wait status into a code. Trouble before the child exists returns the default result,
// while trouble inside the child arrives as exit code 120 (folder change) or 127 (execution). The
// folder class is independent of this: its constructor makes the folder and its destructor deletes
// the tree.
extern char** environ;

namespace oetk {
namespace {

// A nonzero result from remove ends the nftw walk, so the first entry that cannot be removed
// leaves the rest in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The inherited environment with each of `set` ("NAME=value") replacing an
// entry of the same name or added.
std::vector<std::string> buildEnvironment(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const std::string& kv : set) {
    // The name keeps its '=', so "A=1" replaces "A=0" but leaves "AB=2" alone.
    std::string name = kv.substr(0, kv.find('=') + 1);
    bool replaced = false;
    for (std::string& have : env) {
      if (have.compare(0, name.size(), name) == 0) {
        have = kv;
        replaced = true;
        break;
      }
    }
    if (!replaced) env.push_back(kv);
  }
  return env;
}

void closeBoth(int fds[2]) {
  if (fds[0] >= 0) close(fds[0]);
  if (fds[1] >= 0) close(fds[1]);
}

}  // namespace

ImageDir::ImageDir(const std::string& tag) {
  std::string tmpl = "/tmp/" + tag + "-XXXXXX";
  // mkdtemp fills in the X's in place; on failure path_ stays empty, which is what ok() and the
  // destructor test.
  if (mkdtemp(tmpl.data())) path_ = tmpl;
}

ImageDir::~ImageDir() {
  // FTW_DEPTH visits contents before their folder, since remove needs a folder to be empty;
  // FTW_PHYS keeps the walk from following symbolic links out of the tree.
  if (!path_.empty()) nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ImageDir::write(const std::string& name, const std::string& text) const {
  std::string p = path_ + "/" + name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

ImageRun runImage(const std::string& host, const std::string& loaderPath, const std::string& image,
                  const ImageRunOptions& options) {
  ImageRun r;
  std::vector<std::string> set = options.env;
  // Placed first so that an LD_LIBRARY_PATH in options.env is applied later and wins.
  if (!loaderPath.empty()) set.insert(set.begin(), "LD_LIBRARY_PATH=" + loaderPath);
  std::vector<std::string> env = buildEnvironment(set);
  std::vector<char*> envp;
  // These pointers reach into the strings of env, which must stay unchanged until execve.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{host, image};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0) return r;
  if (!options.mergeStderr && pipe2(errPipe, O_CLOEXEC) != 0) {
    closeBoth(outPipe);
    return r;
  }
  pid_t pid = fork();
  if (pid < 0) {
    closeBoth(outPipe);
    closeBoth(errPipe);
    return r;
  }
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(options.mergeStderr ? outPipe[1] : errPipe[1], 2);
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(120);
    execve(host.c_str(), argv.data(), envp.data());
    static const char msg[] = "runImage: cannot execute the host\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // not finish.
  close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int live = errPipe[0] >= 0 ? 2 : 1;
  char buf[4096];
  while (live > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN, and the read that answers 0 is what ends
      // the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, as it does for the unused stderr slot of a merged run.
        fds[i].fd = -1;
        --live;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exited = WIFEXITED(status);
  // A host ended by SIGABRT (6) gives 134.
  r.code = r.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return r;
}

}  // namespace oetk
