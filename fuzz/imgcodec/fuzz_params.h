// fuzz_params.h: the codec fuzzers take their sizes from the first bytes of
// the input and the code from the rest, and check the result against the
// codec's documented results. Buffers are sized exactly, so that any access
// past them is caught by AddressSanitizer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct FuzzInput {
  const uint8_t* data;
  size_t size;
  // A number from the next two bytes (0 when the input is used up).
  uint32_t take16() {
    uint32_t v = 0;
    for (int i = 0; i < 2 && size > 0; ++i, ++data, --size) v = v << 8 | *data;
    return v;
  }
};

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) abort(); \
  } while (0)
