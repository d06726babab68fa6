// Fuzzer of the BMP RLE8 or RLE4 decoder (chosen by FUZZ_RLE4 at compile
// time) on arbitrary code, and of encode-then-decode of arbitrary lines.
#include <cstring>
#include <vector>

#include "fuzz_params.h"
#include "imgcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef FUZZ_RLE4
  auto decode = BMPDecompressRLE4Data;
  auto encode = BMPCompressRLE4Data;
#else
  auto decode = BMPDecompressRLE8Data;
  auto encode = BMPCompressRLE8Data;
#endif
  FuzzInput in{data, size};
  const int32_t stride = int32_t(in.take16() % 300) - 8;  // a few negative strides too
  const size_t length = in.take16() % 8192;
  std::vector<uint8_t> code(in.data, in.data + in.size);
  std::vector<uint8_t> pixels(length);
  const int32_t rc = decode(code.data(), int32_t(code.size()), stride, pixels.data(),
                            int32_t(pixels.size()));
  FUZZ_CHECK(rc <= 0 && rc >= -3);

  // The rest of the input as one line: the code fits the documented worst
  // case and decodes back to the line.
  std::vector<uint8_t> out(2 * code.size() + 2);
  const int32_t n = encode(code.data(), int32_t(code.size()), out.data(), 1);
  FUZZ_CHECK(n >= 2 && size_t(n) <= out.size());
  std::vector<uint8_t> back(code.size());
  FUZZ_CHECK(decode(out.data(), n, int32_t(back.size()) + 1, back.data(),
                    int32_t(back.size())) == 0);
  FUZZ_CHECK(back == code);
  return 0;
}
