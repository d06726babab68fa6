// Test support: building and reading the repository protocol's words, the
// reply a test client collects, and repository file images.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "vault/protocol.h"
#include "vault/repofile.h"

namespace vault::test {

// The words in network order, one after the other.
inline std::string words(std::initializer_list<uint32_t> ws) {
  std::string s;
  for (uint32_t w : ws) {
    uint8_t b[4];
    putWireWord(b, w);
    s.append(reinterpret_cast<char*>(b), 4);
  }
  return s;
}

// Word i of s (network order).
inline uint32_t wordAt(const std::string& s, size_t i) {
  return wireWord(reinterpret_cast<const uint8_t*>(s.data()) + 4 * i);
}

// One reply as a raw-protocol client reads it; closed when the connection
// ended before the whole reply arrived.
struct Reply {
  int32_t result = 0;
  std::string data;
  bool closed = false;
};

// A repository file: header with the form byte and the end-of-data word.
inline std::string repositoryHeader(uint8_t form, uint32_t eod) {
  std::string h(256, '\0');
  memcpy(h.data(), "4321", 4);
  h[4] = char(form);
  putLe32(reinterpret_cast<uint8_t*>(h.data()) + 252, eod);
  return h;
}

// A record of `used` bytes filled with `fill`; its size word is `size`, or
// `used` when size is 0.
inline std::string record(uint32_t used, char fill = 'r', uint32_t size = 0) {
  std::string r(used, fill);
  memset(r.data(), 0, 8);
  memcpy(r.data() + 8, "4321", 4);
  putLe32(reinterpret_cast<uint8_t*>(r.data()) + 12, size ? size : used);
  putLe32(reinterpret_cast<uint8_t*>(r.data()) + 16, used);
  return r;
}

}  // namespace vault::test
