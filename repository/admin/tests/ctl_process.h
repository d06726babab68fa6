// Test support: runs build/bin/vaultctl as a real process with the given
// arguments, standard input text and environment, in a working folder of
// the test's own, and collects its exit code, standard output and error.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vaulttest/process.h"

namespace vaultctl::test {

inline std::string readAll(const std::string& path) { return vault::test::readFile(path); }

struct CtlRun {
  // Also stays -1 when the process could not be started or was ended by a signal, so a comparison
  // with a real exit code fails in those cases too.
  int exitCode = -1;  // -1: did not end by itself
  std::string out, err;
};

// A scratch folder, removed at the end.
struct ScratchDir {
  // The object owns the folder: hand on a reference or the path, since destroying a copy would
  // remove the folder while the original is still in use.
  ScratchDir() : path(vault::test::makeScratchDir("vaultctl")) {}
  ~ScratchDir() {
    // With an error code argument, remove_all reports file system errors there instead of
    // throwing, which would end the test program from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// Environment of the child: ours with LC_ALL=C, POSIXLY_CORRECT removed and
// `extra` applied (an empty value removes the variable).
inline std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
  // A map holds each name once, so the settings below replace inherited values instead of adding
  // second entries.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    // Splits at the first equals sign only: "A=b=c" becomes name A with value "b=c". Entries
    // without one are dropped.
    size_t eq = s.find('=');
    if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
  }
  env["LC_ALL"] = "C";
  env.erase("POSIXLY_CORRECT");
  // portFor reads this variable when the port is the default one, so a value in the developer's
  // shell would send the tests elsewhere. A test that wants it passes it in `extra`, which is
  // applied afterwards.
  env.erase("VAULTD_CTRL_PORT");
  for (auto& [k, v] : extra) {
    if (v.empty()) env.erase(k);
    else env[k] = v;
  }
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Starts the tool without waiting for it. The caller hands the pid and the same folder to
// finishCtl, and must not start a second run in that folder meanwhile, as the stream files have
// fixed names.
inline pid_t startCtl(const std::vector<std::string>& args, const std::string& input, const std::string& dir,
                      const std::map<std::string, std::string>& env = {}) {
  // The temporary stream is closed at the end of this statement, so the input is fully written
  // before the child opens the file.
  std::ofstream(dir + "/.stdin", std::ios::binary) << input;
  // The first entry is argv[0]; the caller's arguments follow it.
  std::vector<std::string> all = {"vaultctl"};
  all.insert(all.end(), args.begin(), args.end());
  // Owns the text that envp points into, so it must not change or go away before spawnProcess has
  // returned.
  std::vector<std::string> envText = childEnvironment(env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  // The environment array has to end with a null pointer, as execve expects.
  envp.push_back(nullptr);
  vault::test::SpawnSetup setup;
  setup.in = dir + "/.stdin";
  setup.out = dir + "/.stdout";
  setup.err = dir + "/.stderr";
  setup.dir = dir;
  setup.envp = envp.data();
  return vault::test::spawnProcess(std::string(KOV_BIN_DIR) + "/vaultctl", all, setup);
}

// Waits (bounded) for a started run and collects it.
inline CtlRun finishCtl(pid_t pid, const std::string& dir, int seconds = 90) {
  CtlRun r;
  // The limit is converted to milliseconds: 90 seconds become 90000.
  int status = vault::test::waitExit(pid, seconds * 1000);
  if (status == -1) {
    // Kills a run that is past its limit, then waits for it, so that no zombie remains and nothing
    // is still writing to the output files when they are read.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  }
  r.out = readAll(dir + "/.stdout");
  r.err = readAll(dir + "/.stderr");
  return r;
}

inline CtlRun runCtl(const std::vector<std::string>& args, const std::string& input, const std::string& dir,
                  const std::map<std::string, std::string>& env = {}) {
  // A failed start gives a default CtlRun, with exit code -1 and empty texts, and skips the wait
  // because there is no process to wait for.
  pid_t pid = startCtl(args, input, dir, env);
  if (pid < 0) return {};
  return finishCtl(pid, dir);
}

// Message lines as the tool writes them: each ended with CR LF.
inline std::string lines(std::initializer_list<std::string> ls) {
  std::string s;
  for (auto& l : ls) s += l + "\r\n";
  return s;
}

// The empty first entry makes the banner begin with a CR LF of its own. The string is built on the
// first call and then shared.
inline const std::string& banner() {
  static const std::string b =
      lines({"", "VAULTCTL 7.0a", "Repository server administration tool", "Code page: 367"});
  return b;
}

// Compared byte for byte with the tool's output. The line feeds inside the first entry are bare
// ones, so that line ends in LF CR LF; any change to the tool's help text has to be repeated here.
inline const std::string& usage() {
  static const std::string u = lines({
      "\nUsage: vaultctl [command] [command modifiers] [<host>] [-P <port>]\n",
      "       where valid commands are:",
      "           stat    display server statistics",
      "           opts    display server options or set logging level",
      "                    [-s <log level>] set logging level (0-2)",
      "           list    list the server connections",
      "                    [-s <connection num> ] display statistics",
      "                    [ -l <connection num> ] display active locks",
      "           stop    stop server or kill connection",
      "                    [-k <connection num>] stop specified connection",
      "                    [-p <password>] password of user who started server",
      "           copy    copy a repository using server",
      "                   <source file> <destination file>",
      "                    [-p <password>] password of user who started server",
      "                    [-o ] overwrite mode",
      "                    [-q ] quiet mode",
      "                    [-b ] do not check for free volume space at destination",
      "           test    test repository on server",
      "                    <-r <repository name>> name of repository to test",
      "",
      " host is the TCP host name of the machine running the server (defaults to localhost)",
      " port is the port number of the server (defaults to 4800)",
      " source file and destination file are valid server paths, <host:path>",
  });
  return u;
}

}  // namespace vaultctl::test
