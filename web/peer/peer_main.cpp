// peer_main.cpp: the kovpeer program: the test application server on a
// loopback port, until SIGINT or SIGTERM.
//   kovpeer [--host ADDRESS] [--port N] [--port-file FILE]
// Port 0 (the default) picks a free port; the port is printed on standard
// output ("kovpeer listening on HOST:PORT") and, with --port-file, written to
// FILE, so that a test can start it and find it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kovpeer.h"

int main(int argc, char** argv) {
  const char* host = "127.0.0.1";
  const char* portFile = nullptr;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
      host = argv[++i];
    } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      port = strtol(argv[++i], &end, 10);
      if (!end || *end || port < 0 || port > 65535) {
        fprintf(stderr, "kovpeer: invalid port '%s'\n", argv[i]);
        return 2;
      }
    } else if (strcmp(argv[i], "--port-file") == 0 && i + 1 < argc) {
      portFile = argv[++i];
    } else {
      fprintf(stderr, "usage: kovpeer [--host ADDRESS] [--port N] [--port-file FILE]\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the serving threads inherit the mask
  kovpeer::Peer* peer = kovpeer::start(host, uint16_t(port));
  if (!peer) {
    fprintf(stderr, "kovpeer: cannot listen on %s:%ld\n", host, port);
    return 1;
  }
  if (portFile) {
    FILE* f = fopen(portFile, "w");
    if (!f || fprintf(f, "%u\n", kovpeer::port(peer)) < 0 || fclose(f) != 0) {
      fprintf(stderr, "kovpeer: cannot write %s\n", portFile);
      kovpeer::stop(peer);
      return 1;
    }
  }
  printf("kovpeer listening on %s:%u\n", host, kovpeer::port(peer));
  fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  kovpeer::stop(peer);
  return 0;
}
