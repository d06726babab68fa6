// numbers.cpp: the digits of a request length. What may come before and
// after them is each interface's own rule and stays with its adapter.
#include "adapter_request.h"

namespace kovwa {

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

const char* readLengthDigits(const char* p, uint32_t* value) {
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + uint64_t(*p - '0');
    if (v > 0xFFFFFFFEull) return nullptr;
  }
  *value = uint32_t(v);
  return p;
}

}  // namespace kovwa
