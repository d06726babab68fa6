// operationDecompress on fuzzed compressed text: the first byte picks the
// destination length, the rest is the source. The destination ends its
// allocation, so any write past it is caught; the answer must lie within it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vault/textfilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int32_t dstLen = data[0] * 8;
  std::vector<char> source(data + 1, data + size);
  char* dst = static_cast<char*>(std::malloc(size_t(dstLen)));
  int32_t n = operationDecompress(dst, dstLen, source.data(), int32_t(source.size()));
  if (n < -1 || n > dstLen) std::abort();
  std::free(dst);
  return 0;
}
