// webhost_main.cpp: the webhost program, a loopback web server that loads
// one adapter library and serves HTTP requests through it:
//   webhost --adapter isapi|nsapi|ruvex|trivial [--lib PATH] [--mount /x]
//           [--separator S] [--init NAME=VALUE]... [--host 127.0.0.1]
//           [--port 0] [--port-file FILE] [--threads 8]
// It prints "webhost listening on HOST:PORT" once it serves, writes every
// server log line to standard error, and runs until SIGTERM or SIGINT, when
// it ends the adapter. A start that fails is printed and exits with 1; a bad
// command line exits with 2.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http_front.h"
#include "webhost.h"

static void printLog(const webhost::LogLine& line) {
  std::string text;
  for (unsigned char c : line.text) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    } else {
      text += char(c);
    }
  }
  fprintf(stderr, "webhost log [%d] %s%s%s\n", line.degree, line.function.c_str(), line.function.empty() ? "" : ": ",
          text.c_str());
}

static int usage(const char* why) {
  fprintf(stderr, "webhost: %s\n", why);
  fprintf(stderr,
          "usage: webhost --adapter isapi|nsapi|ruvex|trivial [--lib PATH] [--mount /x] [--separator S]\n"
          "               [--init NAME=VALUE] [--host ADDRESS] [--port N] [--port-file FILE] [--threads N]\n");
  return 2;
}

int main(int argc, char** argv) {
  std::string adapter, library, address = "127.0.0.1", portFile;
  long port = 0, threads = 8;
  webhost::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (a == name && i + 1 < argc) return argv[++i];
      return nullptr;
    };
    const char* v = nullptr;
    if ((v = value("--adapter"))) {
      adapter = v;
    } else if ((v = value("--lib"))) {
      library = v;
    } else if ((v = value("--mount"))) {
      options.mount = v;
    } else if ((v = value("--separator"))) {
      options.nameTranslation = true;
      options.separator = v;
    } else if ((v = value("--init"))) {
      const char* eq = strchr(v, '=');
      if (!eq) return usage("--init needs NAME=VALUE");
      options.initParameters.emplace_back(std::string(v, size_t(eq - v)), eq + 1);
    } else if ((v = value("--host"))) {
      address = v;
    } else if ((v = value("--port"))) {
      char* end = nullptr;
      port = strtol(v, &end, 10);
      if (!*v || *end || port < 0 || port > 65535) return usage("invalid port");
    } else if ((v = value("--port-file"))) {
      portFile = v;
    } else if ((v = value("--threads"))) {
      char* end = nullptr;
      threads = strtol(v, &end, 10);
      if (!*v || *end || threads < 1 || threads > 256) return usage("invalid thread count");
    } else {
      return usage(("unknown argument " + a).c_str());
    }
  }
  webhost::Kind kind;
  if (!webhost::kindFromName(adapter, kind)) return usage("--adapter must be isapi, nsapi, ruvex or trivial");
  if (kind != webhost::Kind::Trivial && library.empty()) return usage("--lib is required");

  // Signals are taken by sigwait in this thread only.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  uint16_t bound = 0;
  int listenSocket = webhost::listenOn(address.c_str(), uint16_t(port), &bound);
  if (listenSocket < 0) {
    fprintf(stderr, "webhost: cannot listen on %s:%ld\n", address.c_str(), port);
    return 1;
  }
  options.serverName = address;
  options.serverPort = bound;
  options.onLog = printLog;
  std::string why;
  webhost::Host* host = webhost::load(kind, library, options, why);
  if (!host) {
    fprintf(stderr, "webhost: the adapter did not start: %s\n", why.c_str());
    close(listenSocket);
    return 1;
  }
  webhost::FrontEnd* front = webhost::startFrontEnd(host, listenSocket, int(threads));
  if (!portFile.empty()) {
    std::string tmp = portFile + ".tmp";
    if (FILE* f = fopen(tmp.c_str(), "w")) {
      fprintf(f, "%u\n", bound);
      fclose(f);
      rename(tmp.c_str(), portFile.c_str());
    }
  }
  printf("webhost listening on %s:%u\n", address.c_str(), bound);
  fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  webhost::stopFrontEnd(front);
  webhost::unload(host);
  return 0;
}
