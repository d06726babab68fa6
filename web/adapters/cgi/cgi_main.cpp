// cgi_main.cpp: the webcgi program: one request per process, as the web
// server starts it.
#include <cstdio>

#include "cgi_adapter.h"

int main(int argc, char** argv, char** envp) {
  // Full buffering: the headers and the body leave in few writes.
  static char outBuffer[1 << 16];
  setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  int rc = webcgiRun(argc, argv, envp, stdin, stdout, stderr);
  fflush(stdout);
  return rc;
}
