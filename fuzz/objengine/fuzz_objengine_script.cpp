// Feeds arbitrary bytes to the image-file parser: it must answer 0 or 37
// with a bounded message, and never read or write out of bounds.
#include <cstdlib>
#include <cstring>

#include "objengine_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char message[96];
  int32_t rc = OeCheckImageText(reinterpret_cast<const char*>(data), size, message, sizeof message);
  if (rc != 0 && rc != 37) abort();
  if (strnlen(message, sizeof message) == sizeof message) abort();
  return 0;
}
