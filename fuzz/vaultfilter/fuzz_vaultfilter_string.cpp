// operationFilterString on fuzzed text: the first two bytes are the options
// word, the third the destination length, the fourth the terminator's
// length (0..3 bytes taken next). The destination ends its allocation, and
// the last byte of it must never be written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vault/textfilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t options = uint32_t(data[0]) | (uint32_t(data[1]) << 8);
  int32_t dstLen = data[2] * 4;
  size_t termLen = data[3] % 4;
  data += 4;
  size -= 4;
  if (size < termLen) return 0;
  char terminator[4] = {};
  std::memcpy(terminator, data, termLen);
  for (size_t i = 0; i < termLen; i++)
    if (!terminator[i]) terminator[i] = '\n';
  data += termLen;
  size -= termLen;
  std::vector<char> source(data, data + size);
  char* dst = static_cast<char*>(std::malloc(size_t(dstLen)));
  const char guard = char(0xA5);
  if (dstLen > 0) dst[dstLen - 1] = guard;
  int32_t n = operationFilterString(source.data(), int32_t(size), dst, dstLen, options, terminator);
  if (n < 0 || (dstLen > 0 && n >= dstLen) || (dstLen == 0 && n != 0)) std::abort();
  if (dstLen > 0 && dst[dstLen - 1] != guard) std::abort();
  std::free(dst);
  return 0;
}
