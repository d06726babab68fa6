// Fuzzer of the PCX decoder on arbitrary code and sizes, of encode-then-
// decode of arbitrary lines, and of the 4-plane split and merge.
#include <vector>

#include "fuzz_params.h"
#include "imgcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  // Five two-byte reads come first, so the code starts at byte ten. The stride runs from -50 to
  // 649 and the offset from -8 to 55, so both also take negative values.
  const int32_t lineBytes = int32_t(in.take16() % 600);
  const int32_t lines = int32_t(in.take16() % 40);
  const int32_t stride = int32_t(in.take16() % 700) - 50;
  const int32_t offset = int32_t(in.take16() % 64) - 8;
  const size_t length = in.take16() % 16384;
  std::vector<uint8_t> code(in.data, in.data + in.size);
  std::vector<uint8_t> pixels(length);
  const int32_t rc = PCXDecompressData(code.data(), 0, int32_t(code.size()), lineBytes,
                                       pixels.data(), offset, int32_t(pixels.size()), stride,
                                       lines);
  // A result other than -1 counts the code bytes consumed, not the pixels written, hence the bound
  // by the code's size.
  FUZZ_CHECK(rc == -1 || (rc >= 0 && size_t(rc) <= code.size()));

  if (!code.empty()) {
    std::vector<uint8_t> out(2 * code.size());
    const int32_t n = PCXCompressData(code.data(), 0, int32_t(code.size()), out.data(), 0,
                                      int32_t(out.size()));
    FUZZ_CHECK(n > 0);
    std::vector<uint8_t> back(code.size());
    // With a single line as long as the whole input, decoding must consume exactly the n bytes
    // that the encoder produced.
    FUZZ_CHECK(PCXDecompressData(out.data(), 0, n, int32_t(back.size()), back.data(), 0,
                                 int32_t(back.size()), 0, 1) == n);
    FUZZ_CHECK(back == code);
  }

  // 4-plane split of the code as pixels, merged back.
  const int32_t count = int32_t(code.size() * 2);
  if (count > 0) {
    // Each code byte holds two pixels, and each plane takes one bit per pixel, rounded up to whole
    // bytes: 3 code bytes give 6 pixels, 1 byte per plane and 4 plane bytes in all.
    const int32_t planeLength = (count + 7) / 8;
    std::vector<uint8_t> planes(size_t(4 * planeLength));
    FUZZ_CHECK(PCXSplit4PlaneData(code.data(), count, planes.data()) == 4 * planeLength);
    std::vector<uint8_t> back(code.size());
    FUZZ_CHECK(PCXMerge4PlaneData(planes.data(), int32_t(back.size()), planeLength,
                                  back.data()) == planeLength);
    FUZZ_CHECK(back == code);
  }
  return 0;
}
