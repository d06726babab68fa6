// lighttpd_harness.cpp: see lighttpd_harness.h.
#include "lighttpd_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace webe2e {

// Finds tools, picks loopback ports, starts and stops child processes, and builds a running
// lighttpd out of those pieces. startLighttpd writes a configuration for a fresh port, spawns the
// server and polls until it accepts; a failed attempt is stopped before the next begins. The
// caller's Lighttpd carries the pid from start to stop, with -1 meaning there is nothing to stop.
std::string findTool(const std::string& name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/usr/bin:/sbin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + name;
    // An empty PATH entry, as between the colons of "/a::/b", has end equal to start and is passed
    // over; otherwise its candidate would be "/" plus the name.
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

uint16_t freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is still zero here, so the kernel picks the port and getsockname reads it back.
  // Closing the socket releases it again.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

bool waitForPort(uint16_t port, int tries, pid_t watch) {
  for (int i = 0; i < tries; ++i) {
    // WNOHANG keeps this a poll: a child that has exited ends the wait at once instead of using up
    // the remaining tries.
    if (watch > 0 && waitpid(watch, nullptr, WNOHANG) == watch) return false;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    // Reached only if execv fails. _exit keeps the child from running the parent's exit handlers
    // or flushing its copied buffers.
    _exit(127);
  }
  return pid;
}

void stopProcess(pid_t pid) {
  // To kill, 0 and -1 address whole groups of processes, so they must never get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

bool startLighttpd(Lighttpd& server, const std::string& dir, const std::string& cgiDir, const std::string& staticDir,
                   std::string& why) {
  std::string lighttpd = findTool("lighttpd");
  if (lighttpd.empty()) {
    why = "lighttpd is not installed";
    return false;
  }
  mkdir((dir + "/htdocs").c_str(), 0755);
  server.errorLog = dir + "/lighttpd-error.log";
  // Another process may take the port between freePort and lighttpd's own bind, so each attempt
  // chooses a new one and rewrites the file.
  for (int attempt = 0; attempt < 5; ++attempt) {
    server.port = freePort();
    std::string conf = dir + "/lighttpd.conf";
    std::ofstream f(conf, std::ios::trunc);
    f << "server.document-root = \"" << dir << "/htdocs\"\n"
      << "server.bind = \"127.0.0.1\"\n"
      << "server.port = " << server.port << "\n"
      << "server.errorlog = \"" << server.errorLog << "\"\n"
      << "server.upload-dirs = ( \"" << dir << "\" )\n"
      << "server.max-connections = 1024\n"
      << "server.modules = ( \"mod_alias\", \"mod_cgi\" )\n"
      << "alias.url = ( \"/cgi-bin/\" => \"" << cgiDir << "/\", \"/static/\" => \"" << staticDir << "/\" )\n"
      << "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = ( \"\" => \"\" ) }\n";
    f.close();
    server.pid = spawn({lighttpd, "-D", "-f", conf});
    if (server.pid > 0 && waitForPort(server.port, 500, server.pid)) return true;
    stopLighttpd(server);
  }
  why = "lighttpd did not start; see " + server.errorLog;
  return false;
}

void stopLighttpd(Lighttpd& server) {
  stopProcess(server.pid);
  server.pid = -1;
}

}  // namespace webe2e
