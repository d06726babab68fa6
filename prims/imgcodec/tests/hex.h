// hex.h: small helpers of the codec tests: byte strings from hex text, and
// a generator of test lines with runs, noise and alternation.
#pragma once
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "03 41 00 00" -> {3, 0x41, 0, 0}.
inline Bytes hex(const std::string& text) {
  Bytes out;
  unsigned v;
  int used;
  const char* p = text.c_str();
  while (sscanf(p, " %2x%n", &v, &used) == 1) {
    out.push_back(uint8_t(v));
    p += used;
  }
  return out;
}

inline std::string toHex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// A line of n bytes of the given kind: 0 noise, 1 long runs, 2 short runs
// (pairs and singles mixed, the encoders' worst cases), 3 alternating two
// values, 4 a mixture. Values stay in `values` (e.g. 256, or 4 to get runs).
inline Bytes testLine(std::mt19937& rng, size_t n, int kind, unsigned values = 256) {
  Bytes b;
  b.reserve(n);
  std::uniform_int_distribution<unsigned> byte(0, values - 1);
  while (b.size() < n) {
    int k = kind == 4 ? int(rng() % 4) : kind;
    size_t run = k == 1 ? 1 + rng() % 300 : k == 2 ? 1 + rng() % 3 : 1;
    uint8_t v = uint8_t(byte(rng));
    if (k == 3) v = (b.size() & 1) ? 0xAA : 0x55;
    for (size_t i = 0; i < run && b.size() < n; ++i) b.push_back(v);
  }
  return b;
}
