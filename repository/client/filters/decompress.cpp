// Decompression of stored method source. The first source byte selects the
// format: 1 is format 1 (literals, an escape to table words, back references
// to earlier tokens of the output, space runs after line ends), any other
// nonzero value the other format (literals, an escape, indentation runs at
// line start, table words elsewhere), whose decoding includes that byte.
//
// The compressed text comes from repository records written by other
// clients, so it is outside input: every branch checks its room before it
// writes, a back reference must lie inside the text produced so far, and an
// escape to the non-existent word 0 is refused with 0. Nothing is ever
// written past the destination length.
#include "vault/textfilter.h"

namespace vault {
namespace {

constexpr uint8_t kLf = 10, kCr = 13, kSpace = 32, kEscape = 128;

bool isAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void copyWord(uint8_t* d, uint32_t& used, std::string_view w) {
  for (char c : w) d[used++] = uint8_t(c);
}

}  // namespace

uint32_t getNextWordSize(const uint8_t* text, uint32_t start, uint32_t end) {
  if (start >= end) return 0;
  uint8_t c = text[start];
  uint32_t p = start + 1;
  if (c == kLf || c == kCr) {
    while (p < end && text[p] == kSpace) p++;
  } else if (c >= 128) {
    // a single byte
  } else if (isAlnum(c)) {
    while (p < end && (isAlnum(text[p]) || text[p] == ':')) p++;
    if (p < end && text[p] == kSpace && text[p - 1] == ':') p++;
  } else {
    while (p < end && !isAlnum(text[p]) && text[p] != kLf && text[p] != kCr && text[p] < 128) p++;
  }
  return p - start;
}

int32_t decompressVOne(uint8_t* d, uint32_t dn, const uint8_t* s, uint32_t n) {
  const uint64_t limit = dn - 1;  // dn >= 1
  uint32_t used = 0;
  uint32_t i = 1;
  while (i < n) {
    uint8_t c = s[i++];
    if (c == kLf || c == kCr) {
      if (used >= limit) return 0;
      d[used++] = c;
      if (i >= n) break;
      uint32_t spaces = s[i++];
      if (uint64_t(used) + spaces > limit) return 0;
      for (uint32_t k = 0; k < spaces; k++) d[used++] = kSpace;
    } else if (c == kEscape) {
      if (i >= n) break;
      uint8_t b = s[i++];
      if (b >= 128) {
        if (used >= limit) return 0;
        d[used++] = b;
      } else {
        if (b == 0) return 0;  // there is no word before the first
        std::string_view w = SourceWordTable[b - 1];
        if (uint64_t(used) + w.size() >= limit) return 0;
        copyWord(d, used, w);
      }
    } else if (c < 128) {
      if (used >= limit) return 0;
      d[used++] = c;
    } else {
      uint32_t distance;
      if (c == 255) {
        if (n - i < 2) break;
        distance = (uint32_t(s[i]) << 8) | s[i + 1];
        i += 2;
      } else {
        distance = c - 128u;
      }
      // A reference must start inside the text produced so far.
      if (distance == 0 || distance > used) return 0;
      uint32_t from = used - distance;
      uint32_t length = getNextWordSize(d, from, used);
      if (uint64_t(used) + length >= limit) return 0;
      for (uint32_t k = 0; k < length; k++) d[used++] = d[from + k];
    }
  }
  return int32_t(used);
}

int32_t decompressOtherFormat(uint8_t* d, uint32_t dn, const uint8_t* s, uint32_t n) {
  bool lineStart = true;
  uint32_t used = 0;
  uint32_t i = 0;
  while (i < n) {
    uint8_t c = s[i++];
    if (c == kEscape) {
      if (i >= n) break;
      c = s[i++];
    } else if (c > kEscape) {
      if (lineStart) {
        uint32_t spaces = c - 129u;
        if (uint64_t(used) + spaces > dn) return 0;
        for (uint32_t k = 0; k < spaces; k++) d[used++] = kSpace;
        lineStart = false;
      } else {
        std::string_view w = SourceWordTable[c - 2u];
        if (uint64_t(used) + w.size() > dn) return 0;
        copyWord(d, used, w);
      }
      continue;
    }
    // A literal, plain or escaped.
    if (uint64_t(used) + 1 >= dn) return 0;
    d[used++] = c;
    lineStart = c == kLf;
  }
  return int32_t(used);
}

}  // namespace vault

using namespace vault;

int32_t operationDecompress(char* destination, int32_t destinationLength, const char* source, int32_t sourceLength) {
  if (!destination || !source || destinationLength <= 0 || sourceLength <= 0) return -1;
  auto s = reinterpret_cast<const uint8_t*>(source);
  auto d = reinterpret_cast<uint8_t*>(destination);
  if (s[0] == 0) return -1;
  if (s[0] == 1) return decompressVOne(d, uint32_t(destinationLength), s, uint32_t(sourceLength));
  return decompressOtherFormat(d, uint32_t(destinationLength), s, uint32_t(sourceLength));
}
