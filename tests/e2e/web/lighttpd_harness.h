// lighttpd_harness.h: a real lighttpd on a free loopback port, serving
// CGI programs from a folder under /cgi-bin/, for the end-to-end tests and
// the benchmarks. Started with -D (foreground) and stopped by its pid.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace webe2e {

// The full path of a tool, from PATH or /usr/sbin, or "".
std::string findTool(const std::string& name);

struct Lighttpd {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string errorLog;
};

// Writes a configuration into dir and starts lighttpd with /cgi-bin/ mapped
// to cgiDir (every file there runs as a CGI program) and /static/ to
// staticDir. Answers false (with the reason in why) when it does not come up.
bool startLighttpd(Lighttpd& server, const std::string& dir, const std::string& cgiDir, const std::string& staticDir,
                   std::string& why);
void stopLighttpd(Lighttpd& server);

// Starts a program with arguments; answers its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv);
// Stops a process started with spawn: SIGTERM, then waits for it.
void stopProcess(pid_t pid);

// True once something accepts on 127.0.0.1:port; tries a bounded number of
// times, and gives up early when the process `watch` (if any) has ended.
bool waitForPort(uint16_t port, int tries = 500, pid_t watch = -1);

// A loopback port that nothing listened on a moment ago.
uint16_t freePort();

}  // namespace webe2e
