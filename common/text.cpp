// Bounded copies and ASCII comparisons (see text.h).
#include "common/text.h"

#include <cstring>

namespace kov {

// Copies into fixed fields and compares text, folding only the ASCII letters so the locale has no
// effect. boundedAppend finds the current end and leaves cutting and termination to boundedCopy;
// the prefix and suffix tests pass a slice to equalsNoCase.
size_t boundedCopy(char* dst, size_t size, std::string_view src) {
  if (size == 0) return 0;
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  // An empty view may carry a null pointer, which memcpy must not receive even for zero bytes.
  if (n) std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
  return n;
}

size_t boundedAppend(char* dst, size_t size, std::string_view src) {
  if (size == 0) return 0;
  // strnlen stops at size, so an unterminated field is not read past its end.
  size_t used = strnlen(dst, size);
  if (used >= size) {  // not terminated: terminate at the last byte
    dst[size - 1] = '\0';
    return size - 1;
  }
  return used + boundedCopy(dst + used, size - used, src);
}

static char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
static char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  // The length test comes first because the subtraction would wrap for a longer suffix.
  return s.size() >= suffix.size() && equalsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string toUpperAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = upperAscii(c);
  return r;
}

std::string toLowerAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = lowerAscii(c);
  return r;
}

}  // namespace kov
