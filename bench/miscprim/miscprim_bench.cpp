// miscprim_bench.cpp: bytes per second of bytesHash32 and kovTranslate
// (in place) through the primitive harness (checks off) on Strings of
// several lengths, against floors measured in the same run: the same hash
// computed by a plain loop of the bench's own, and a 256-byte table lookup
// loop over the same bytes. Short strings show the per-call cost, long ones
// the per-byte cost.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "miscprim.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using Clock = std::chrono::steady_clock;
volatile uint32_t sink;

// Each step changes one word using only the other two, so it can be undone and different inputs
// stay different. The order matters, since later steps use words just changed; arithmetic wraps at
// 32 bits.
inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13; b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13; a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16; c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3; b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

// The argument c is the starting value, and whole 12-byte blocks are mixed in first. With n = 26
// the loop takes 24 bytes, leaving 2 for the tail, and 26 is added to c.
uint32_t plainHash(const uint8_t* k, size_t n, uint32_t c) {
  uint32_t a = 0x9E3779B9u, b = a;
  size_t len = n;
  uint32_t w[3];
  while (n >= 12) {
    memcpy(w, k, 12);
    a += w[0]; b += w[1]; c += w[2];
    mix(a, b, c);
    k += 12;
    n -= 12;
  }
  c += uint32_t(len);
  // At most 11 bytes remain, and the zero fill stands in for the absent ones. Bytes 8 to 10 enter
  // c shifted up by 8, because the length was added at its low end.
  uint8_t t[12] = {};
  memcpy(t, k, n);
  a += uint32_t(t[0]) | t[1] << 8 | t[2] << 16 | uint32_t(t[3]) << 24;
  b += uint32_t(t[4]) | t[5] << 8 | t[6] << 16 | uint32_t(t[7]) << 24;
  c += uint32_t(t[8]) << 8 | t[9] << 16 | uint32_t(t[10]) << 24;
  mix(a, b, c);
  return c;
}

template <typename F>
double rate(size_t bytesPerCall, F&& body) {
  // Aims at about 64 MiB of work, with 16 added so that short strings don't get too many calls. 8
  // bytes gives 2,796,202 calls; 65536 would give 1023, so the minimum of 2000 applies.
  size_t calls = std::max<size_t>(2000, (64u << 20) / (bytesPerCall + 16));
  auto start = Clock::now();
  for (size_t i = 0; i < calls; ++i) body();
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  return double(calls) * double(bytesPerCall) / s;
}

}  // namespace

int main() {
  oetk::TestImage image;
  VmContext* c = image.context;
  std::vector<ObjectRef> table;
  uint8_t plainTable[256];
  for (uint32_t k = 0; k < 256; ++k) {
    // The table is its own inverse: 'a' (97) becomes 158, then 97 again. Repeated in-place passes
    // therefore keep changing the bytes.
    plainTable[k] = uint8_t(255 - k);
    table.push_back(ry::makeCharacter(plainTable[k]));
  }
  // The translate primitive's receiver: a one-slot array whose slot holds the 256-character table.
  ObjectRef holder = oetk::makeArray(c, {oetk::makeArray(c, table, OeSpaceOld)}, OeSpaceOld);
  oetk::InvokeOptions options;
  options.checkStores = false;
  options.checkHeap = false;
  options.reportProblems = false;

  printf("%-10s %8s %14s %14s %8s\n", "primitive", "bytes", "prim MB/s", "floor MB/s", "ratio");
  for (size_t len : {8u, 64u, 1024u, 65536u}) {
    std::string text(len, '\0');
    for (size_t i = 0; i < len; ++i) text[i] = char('a' + i % 26);
    ObjectRef s = oetk::makeString(c, text, OeSpaceOld);
    ObjectRef args[2] = {s, ry::makeSmallInteger(12345)};
    // Both hash timings come before the translate ones, which overwrite s and plain.
    double prim = rate(len, [&] {
      sink = oetk::invokePrimitive(c, bytesHash32, RY_NIL, args, options).answer;
    });
    std::vector<uint8_t> plain(text.begin(), text.end());
    double floor = rate(len, [&] { sink = plainHash(plain.data(), plain.size(), 12345); });
    // These are rates, so the floor is divided by the primitive: 500 MB/s against 100 MB/s prints
    // 5.00x.
    printf("%-10s %8zu %14.1f %14.1f %7.2fx\n", "bytesHash", len, prim / 1e6, floor / 1e6,
           floor / prim);
    ObjectRef targs[1] = {s};
    prim = rate(len, [&] {
      sink = oetk::invokePrimitive(c, kovTranslateInPlace, holder, targs, options).answer;
    });
    floor = rate(len, [&] {
      for (size_t i = 0; i < plain.size(); ++i) plain[i] = plainTable[plain[i]];
      sink = plain[0];
    });
    printf("%-10s %8zu %14.1f %14.1f %7.2fx\n", "translate", len, prim / 1e6, floor / 1e6,
           floor / prim);
  }
  printf("ratios: how many times the plain loop is faster than the primitive\n");
  return 0;
}
