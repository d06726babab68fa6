// imgcodec_bench.cpp: throughput of each run-length codec (decode and
// encode of 1 MiB of 8-bit pixel rows, 1024 bytes a row) on three kinds of
// data: long runs, noise, and a mixture of short runs and literals; each
// against memcpy of the same pixel bytes measured in the same run. The ratio
// is codec time over memcpy time (how many memcpys of the pixels one codec
// pass costs). A last line gives forwardDCT and inverseDCT per block through
// the primitive harness (checks off) against memcpy of the block's slots.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgcodec.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
// Total is 1,048,576 bytes, so counts and offsets, even into a code buffer twice that size, fit
// the codecs' int32_t parameters.
constexpr size_t Row = 1024, Rows = 1024, Total = Row * Rows;
// Results are stored here because a volatile write can't be dropped, which makes the optimizer
// keep the work that produces them.
volatile uint32_t sink;

// Seconds per call of body, over enough calls to take about 0.2 s.
template <typename F>
double secondsPerCall(F&& body) {
  // One untimed call first keeps first-touch page faults and cold caches out of the figures.
  body();
  size_t calls = 1;
  // Each batch is timed afresh with twice the calls of the last, and only the batch that passes
  // 0.2 s counts. A 30 ms body runs in batches of 1, 2, 4 and 8 calls (30, 60, 120, 240 ms) and
  // answers 240 ms / 8.
  for (;;) {
    auto start = Clock::now();
    for (size_t i = 0; i < calls; ++i) body();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (s > 0.2) return s / double(calls);
    calls *= 2;
  }
}

// The fixed seed gives the same pixels every time the program runs, so figures from separate runs
// can be compared.
Bytes makePixels(int kind) {
  std::mt19937 rng(42);
  Bytes b;
  b.reserve(Total);
  while (b.size() < Total) {
    // Run lengths are 50 to 449 for kind 0, 1 for kind 1 and 1 to 6 for kind 2. They ignore row
    // ends, but the encoders get one row at a time, so a run crossing a row end is coded in
    // pieces.
    size_t run = kind == 0 ? 50 + rng() % 400 : kind == 1 ? 1 : 1 + rng() % 6;
    uint8_t v = uint8_t(rng());
    for (size_t i = 0; i < run && b.size() < Total; ++i) b.push_back(v);
  }
  return b;
}

struct Codec {
  const char* name;
  // Encodes the rows into code, answers its length.
  size_t (*encode)(const Bytes& pixels, Bytes& code);
  // pixels must already hold Total bytes. length is the encoder's answer, needed because code is
  // allocated larger than what gets written.
  void (*decode)(const Bytes& code, size_t length, Bytes& pixels);
};

// Rows are packed end to end: o advances by the length answered for each row, and the last
// argument is true only for the final row. The encoder isn't told how large code is, so the caller
// must provide room for the worst case.
size_t encodeRle8(const Bytes& px, Bytes& code) {
  size_t o = 0;
  for (size_t r = 0; r < Rows; ++r)
    o += size_t(BMPCompressRLE8Data(px.data() + r * Row, Row, code.data() + o, r + 1 == Rows));
  return o;
}
void decodeRle8(const Bytes& code, size_t n, Bytes& px) {
  sink = uint32_t(BMPDecompressRLE8Data(code.data(), int32_t(n), Row, px.data(), int32_t(Total)));
}
// Takes the same full-range bytes as the other codecs, so main's comparison passes only if both
// halves of each byte survive.
size_t encodeRle4(const Bytes& px, Bytes& code) {
  size_t o = 0;
  for (size_t r = 0; r < Rows; ++r)
    o += size_t(BMPCompressRLE4Data(px.data() + r * Row, Row, code.data() + o, r + 1 == Rows));
  return o;
}
void decodeRle4(const Bytes& code, size_t n, Bytes& px) {
  sink = uint32_t(BMPDecompressRLE4Data(code.data(), int32_t(n), Row, px.data(), int32_t(Total)));
}
// Unlike the BMP encoders, this one takes base pointers with offsets, and the size of code as
// well.
size_t encodePcx(const Bytes& px, Bytes& code) {
  int32_t o = 0;
  for (size_t r = 0; r < Rows; ++r)
    o += PCXCompressData(px.data(), int32_t(r * Row), Row, code.data(), o, int32_t(code.size()));
  return size_t(o);
}
void decodePcx(const Bytes& code, size_t n, Bytes& px) {
  sink = uint32_t(PCXDecompressData(code.data(), 0, int32_t(n), Row, px.data(), 0, int32_t(Total),
                                    Row, Rows));
}
size_t encodePackBits(const Bytes& px, Bytes& code) {
  int32_t o = 0;
  for (size_t r = 0; r < Rows; ++r)
    o += TIFFCompressPackBitsData(px.data(), int32_t(r * Row), Row, code.data(), o,
                                  int32_t(code.size()));
  return size_t(o);
}
void decodePackBits(const Bytes& code, size_t n, Bytes& px) {
  sink = uint32_t(TIFFDecompressPackBitsData(code.data(), 0, int32_t(n), px.data(), 0,
                                             int32_t(Total)));
}

}  // namespace

int main() {
  const Codec codecs[] = {{"bmp-rle8", encodeRle8, decodeRle8},
                          {"bmp-rle4", encodeRle4, decodeRle4},
                          {"pcx", encodePcx, decodePcx},
                          {"packbits", encodePackBits, decodePackBits}};
  const char* kinds[] = {"runs", "noise", "mixed"};
  Bytes copy(Total);
  printf("%-9s %-6s %9s %11s %11s %11s %9s %9s\n", "codec", "data", "code/px", "memcpy MB/s",
         "decode MB/s", "encode MB/s", "dec ratio", "enc ratio");
  for (int kind = 0; kind < 3; ++kind) {
    Bytes pixels = makePixels(kind);
    const double tCopy = secondsPerCall([&] {
      memcpy(copy.data(), pixels.data(), Total);
      sink = copy[Total / 2];
    });
    for (const Codec& c : codecs) {
      // Room for 2 bytes a pixel, 2 a row and 2 at the end: 2,099,202 bytes. The encoders write
      // through data() and never grow the vector.
      Bytes code(2 * Total + 2 * Rows + 2), out(Total);
      size_t n = c.encode(pixels, code);
      c.decode(code, n, out);
      // Compared before timing, so that no speed is printed for a codec that loses data.
      if (out != pixels) {
        printf("%s: round trip failed on %s data\n", c.name, kinds[kind]);
        return 1;
      }
      const double tDecode = secondsPerCall([&] { c.decode(code, n, out); });
      const double tEncode = secondsPerCall([&] { sink = uint32_t(c.encode(pixels, code)); });
      // Speeds in both directions count pixel bytes, not code bytes, which keeps them comparable
      // with memcpy whatever the compression.
      printf("%-9s %-6s %9.3f %11.0f %11.0f %11.0f %8.1fx %8.1fx\n", c.name, kinds[kind],
             double(n) / Total, Total / tCopy / 1e6, Total / tDecode / 1e6, Total / tEncode / 1e6,
             tDecode / tCopy, tEncode / tCopy);
    }
  }

  oetk::TestImage image;
  VmContext* ctx = image.context;
  std::vector<ObjectRef> elements;
  // 37 and 255 share no factor, so the 64 values are distinct, all within -128 to 126. For example
  // i = 7 gives 259 % 255 - 128 = -124.
  for (int i = 0; i < 64; ++i) elements.push_back(ry::makeSmallInteger((i * 37) % 255 - 128));
  ObjectRef block = oetk::makeArray(ctx, elements, OeSpaceOld);
  oetk::InvokeOptions options;
  options.checkStores = false;
  options.checkHeap = false;
  options.reportProblems = false;
  ObjectRef args[1] = {block};
  uint32_t slots[64], back[64];
  // Keeps the original slots, taken before any primitive has run on the block.
  memcpy(slots, ry::slots(block), sizeof slots);
  const double tSlots = secondsPerCall([&] {
    memcpy(back, slots, sizeof back);
    sink = back[7];
  });
  const double tForward = secondsPerCall([&] {
    // Refilled each time so that every call starts from the same input. This copy is part of the
    // measured time, and tSlots is the cost of such a copy alone.
    memcpy(ry::slots(block), slots, sizeof slots);
    sink = oetk::invokePrimitive(ctx, forwardDCT, RY_NIL, args, options).answer;
  });
  const double tInverse = secondsPerCall([&] {
    memcpy(ry::slots(block), slots, sizeof slots);
    sink = oetk::invokePrimitive(ctx, inverseDCT, RY_NIL, args, options).answer;
  });
  printf("dct: forward %.0f blocks/s (%.0fx memcpy of the 256 slot bytes), inverse %.0f blocks/s "
         "(%.0fx)\n",
         1 / tForward, tForward / tSlots, 1 / tInverse, tInverse / tSlots);
  printf("ratios: codec (or primitive) time over memcpy time of the same bytes, same run\n");
  return 0;
}
