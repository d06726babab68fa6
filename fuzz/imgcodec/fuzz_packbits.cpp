// Fuzzer of the PackBits decoder on arbitrary code, offsets and limits, and
// of encode-then-decode of arbitrary bytes.
#include <vector>

#include "fuzz_params.h"
#include "imgcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const size_t length = in.take16() % 16384;
  const int32_t offset = int32_t(in.take16() % 300) - 4;
  std::vector<uint8_t> code(in.data, in.data + in.size);
  std::vector<uint8_t> out(length);
  const int32_t rc = TIFFDecompressPackBitsData(code.data(), 0, int32_t(code.size()), out.data(),
                                                offset, int32_t(out.size()));
  // Bytes written lie between the offset and the limit (an offset past the
  // limit with empty code writes nothing and answers 0).
  FUZZ_CHECK(rc == -1 || rc == -2 || rc == 0 ||
             (rc > 0 && offset + int64_t(rc) <= int64_t(out.size())));

  if (!code.empty()) {
    std::vector<uint8_t> packed(2 * code.size());
    const int32_t n = TIFFCompressPackBitsData(code.data(), 0, int32_t(code.size()),
                                               packed.data(), 0, int32_t(packed.size()));
    FUZZ_CHECK(n > 0);
    std::vector<uint8_t> back(code.size());
    FUZZ_CHECK(TIFFDecompressPackBitsData(packed.data(), 0, n, back.data(), 0,
                                          int32_t(back.size())) == int32_t(back.size()));
    FUZZ_CHECK(back == code);
    // Too little room is refused, never overrun.
    std::vector<uint8_t> tight(size_t(n - 1));
    FUZZ_CHECK(TIFFCompressPackBitsData(code.data(), 0, int32_t(code.size()), tight.data(), 0,
                                        int32_t(tight.size())) == -2);
  }
  return 0;
}
