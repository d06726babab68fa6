// Fuzzes the association-file reader: the input's first line is the file id
// (up to 8 characters), the rest is the association file. Whatever the
// file holds, the open step answers one of its codes and leaves every text
// field of the control block terminated within its width.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "recfile/open_step.h"

using recfile::FileControlBlock;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = "/tmp/fuzz-recfile-assoc-" + std::to_string(getpid()) + ".raf";
  static bool ready = false;
  if (!ready) {
    setenv("KOVRAF", path.c_str(), 1);
    std::atexit([] { unlink(path.c_str()); });
    ready = true;
  }
  const char* text = reinterpret_cast<const char*>(data);
  const char* newline = static_cast<const char*>(std::memchr(text, '\n', size));
  size_t idLength = newline ? size_t(newline - text) : size;
  FileControlBlock fcb;
  std::memset(&fcb, 0x41, sizeof fcb);
  std::memset(fcb.filename, 0, sizeof fcb.filename);
  std::memcpy(fcb.filename, text, idLength < 8 ? idLength : 8);
  size_t rest = newline ? size - idLength - 1 : 0;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (rest) std::fwrite(newline + 1, 1, rest, f);
  std::fclose(f);

  int rc = recfile::AssocLoadControlBlock(&fcb);
  if (rc != 0 && rc != 202 && rc != 206 && rc != 207 && rc != 220) abort();
  if (fcb.returncode != 0) abort();
  if (rc == 0 || rc == 220) {
    if (fcb.filetype[8] || fcb.vsamtype[4] || fcb.recfm[1] || fcb.pathname[255]) abort();
  }
  return 0;
}
