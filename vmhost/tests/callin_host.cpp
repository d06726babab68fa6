// A small host program of the call-in library: starts the image named by
// its first argument, sends each further argument as a request (first text
// = the argument, second text empty, data = the argument's bytes), prints
// each answer, and stops the image.
//   callinhost IMAGE [REQUEST...]     exit 0, or the failing result code & 0xFF
#include <cstdio>
#include <cstring>
#include <string>

#include "callin.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: callinhost IMAGE [REQUEST...]\n");
    return 2;
  }
  void* handle = nullptr;
  int32_t rc = 0;
  zostart(argv[1], &handle, &rc);
  printf("zostart %d\n", rc);
  if (rc != 0) return rc & 0xFF;
  for (int i = 2; i < argc; ++i) {
    std::string data = argv[i];
    uint32_t result = 0;
    zorun(&handle, argv[i], "", int32_t(data.size()), data.data(), &rc, &result);
    printf("zorun %s -> %d %u %s\n", argv[i], rc, result, data.c_str());
    if (rc != 0) break;
  }
  int32_t stopRc = 0;
  zostop(&handle, &stopRc);
  printf("zostop %d\n", stopRc);
  fflush(stdout);
  return rc != 0 ? (rc & 0xFF) : stopRc;
}
