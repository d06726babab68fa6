// scripts/run-local started as `make run` starts it, on free loopback ports
// and a data folder of the test's own, then stopped: by one interrupt sent
// to its process group (what Ctrl-C in a terminal does) or by SIGTERM to the
// script alone. It must exit promptly, without its servers ever seeing the
// interrupt (vaultd answers one with a warning), and leave no process
// behind. The test process is a child subreaper, so anything the script
// leaves running becomes its child and is found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lighttpd_harness.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Live children of this process (zombies are reaped and left out).
std::vector<pid_t> liveChildren() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<pid_t> out;
  std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line, state, ppid;
    while (std::getline(status, line)) {
      if (line.rfind("State:", 0) == 0) state = line.substr(6);
      if (line.rfind("PPid:", 0) == 0) ppid = line.substr(5);
    }
    ppid.erase(0, ppid.find_first_not_of(" \t"));
    if (ppid == self && state.find('Z') == std::string::npos) out.push_back(pid_t(std::stoi(name)));
  }
  return out;
}

struct Stop {
  const char* name;
  int signal;
  bool toGroup;  // to the script's process group, as a terminal sends it
};

void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }

class RunLocal : public ::testing::TestWithParam<Stop> {
 protected:
  webtest::TempDir var;
  pid_t script = -1;
  int out = -1;
  std::string output;

  void SetUp() override {
    if (webe2e::findTool("lighttpd").empty()) {
      if (webtest::underCi()) FAIL() << "lighttpd is required under CI=true";
      GTEST_SKIP() << "lighttpd is not installed";
    }
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  void TearDown() override {
    if (script > 0) kill(-script, SIGKILL);
    for (pid_t p : liveChildren()) kill(p, SIGKILL);
    for (int i = 0; i < 100 && waitpid(-1, nullptr, WNOHANG) != -1; ++i) usleep(10000);
    if (out >= 0) close(out);
  }

  // Starts the script in a process group of its own, with the signals a
  // shell in a terminal gives it.
  void start(uint16_t vaultPort, uint16_t httpPort, uint16_t peerPort) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::string build = std::string(KOV_BIN_DIR).substr(0, std::string(KOV_BIN_DIR).rfind('/'));
    std::string runLocal = std::string(KOV_SOURCE_DIR) + "/scripts/run-local";
    script = fork();
    ASSERT_GE(script, 0);
    if (script == 0) {
      setpgid(0, 0);
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(p[1], 1);
      dup2(p[1], 2);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      setenv("KOV_VAR", var.path.c_str(), 1);
      setenv("VAULTD_PORT", std::to_string(vaultPort).c_str(), 1);
      setenv("WEB_HTTP_PORT", std::to_string(httpPort).c_str(), 1);
      setenv("WEB_PEER_PORT", std::to_string(peerPort).c_str(), 1);
      execl("/bin/bash", "bash", runLocal.c_str(), build.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(script, script);
    close(p[1]);
    out = p[0];
  }

  // Reads the output until it holds text or the deadline passes.
  bool readUntil(const std::string& text, Clock::time_point deadline) {
    while (output.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd f{out, POLLIN, 0};
      if (poll(&f, 1, int(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      output.append(buf, size_t(n));
    }
    return true;
  }

  // The script's exit status, or -1 when it is still running at the deadline.
  int waitForExit(Clock::time_point deadline) {
    int status = 0;
    while (Clock::now() < deadline) {
      if (waitpid(script, &status, WNOHANG) == script) {
        script = -1;
        return status;
      }
      usleep(20000);
    }
    return -1;
  }
};

TEST_P(RunLocal, OneSignalStopsTheWholeStackAndLeavesNothing) {
  const Stop& stop = GetParam();
  uint16_t vaultPort = webe2e::freePort(), httpPort = webe2e::freePort(), peerPort = webe2e::freePort();
  start(vaultPort, httpPort, peerPort);
  ASSERT_TRUE(readUntil("press Ctrl-C to stop", Clock::now() + std::chrono::seconds(60))) << output;
  // Every server is up on the ports it was given before the signal comes.
  for (uint16_t port : {vaultPort, httpPort, peerPort}) EXPECT_TRUE(webe2e::waitForPort(port)) << port << output;
  EXPECT_NE(output.find("127.0.0.1:" + std::to_string(httpPort)), std::string::npos) << output;

  ASSERT_EQ(kill(stop.toGroup ? -script : script, stop.signal), 0);
  // A hang detector, not a speed measure: the stop takes a fraction of this.
  int status = waitForExit(Clock::now() + std::chrono::seconds(20));
  readUntil("\x01", Clock::now() + std::chrono::milliseconds(200));  // what is left of the output
  ASSERT_NE(status, -1) << "the script did not end after the signal\n" << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << output;
  EXPECT_NE(output.find("stopped\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("can only be shutdown"), std::string::npos) << "the interrupt reached vaultd\n" << output;
  EXPECT_EQ(liveChildren(), std::vector<pid_t>{}) << output;
}

INSTANTIATE_TEST_SUITE_P(Signals, RunLocal,
                         ::testing::Values(Stop{"InterruptToTheGroup", SIGINT, true},
                                           Stop{"TerminateToTheScript", SIGTERM, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
