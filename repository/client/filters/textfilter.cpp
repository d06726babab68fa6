// The four filter passes and operationFilterString. Every pass makes one
// forward sweep from source to destination through an Output, which refuses
// a byte that would reach the destination's last position: the answer is
// then 0 at once and the destination holds the partial result. So no pass
// ever writes at or past destinationLength - 1.
//
// Line ends: CR LF writes the terminator once, a lone CR (also as the last
// byte) and an LF write it once each. With the double-byte option a byte of
// 128 or more is copied together with the byte after it and neither is
// examined as a control character.
#include <cstring>

#include "vault/textfilter.h"

namespace vault {
namespace {

constexpr uint8_t kTab = 9, kLf = 10, kVt = 11, kFf = 12, kCr = 13, kSpace = 32;

struct Output {
  uint8_t* dst;
  uint32_t limit;  // destination length
  uint32_t used = 0;
  // false when the byte does not fit (the pass then answers 0)
  bool put(uint8_t c) {
    if (uint64_t(used) + 1 >= limit) return false;
    dst[used++] = c;
    return true;
  }
  bool put(std::string_view text) {
    for (char c : text)
      if (!put(uint8_t(c))) return false;
    return true;
  }
  bool spaces(uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
      if (!put(kSpace)) return false;
    return true;
  }
};

bool isLineEnd(uint8_t c) { return c == kLf || c == kCr; }
bool isLead(const FilterOptions& o, uint8_t c) { return o.doubleByte && c >= 128; }
bool isWhite(uint8_t c) { return c == kSpace || c == kTab || c == kVt || c == kFf; }

// Consumes the line end at source[i] (CR LF counts as one) and returns the
// index after it.
uint32_t skipLineEnd(const uint8_t* s, uint32_t i, uint32_t n) {
  if (s[i] == kCr && i + 1 < n && s[i + 1] == kLf) return i + 2;
  return i + 1;
}

// Copies the double-byte character at source[i]; returns the index after it.
bool copyDoubleByte(Output& out, const uint8_t* s, uint32_t& i, uint32_t n) {
  if (!out.put(s[i++])) return false;
  if (i < n && !out.put(s[i++])) return false;
  return true;
}

}  // namespace

FilterOptions unpackFilterOptions(uint32_t options, const char* terminator) {
  FilterOptions o;
  o.lineWidth = (options >> 8) & 0xFF;
  o.doubleByte = (options & 0x80) != 0;
  o.terminatorsOnly = (options & 0x40) != 0;
  o.tabify = (options & 0x20) != 0;
  o.tabWidth = options & 0x1F;
  o.terminator = terminator ? std::string_view(terminator) : std::string_view();
  return o;
}

int32_t convertLineTerminators(const uint8_t* s, uint32_t n, uint8_t* d, uint32_t dn, const FilterOptions& o) {
  Output out{d, dn};
  for (uint32_t i = 0; i < n;) {
    uint8_t c = s[i];
    if (isLead(o, c)) {
      if (!copyDoubleByte(out, s, i, n)) return 0;
    } else if (isLineEnd(c)) {
      if (!out.put(o.terminator)) return 0;
      i = skipLineEnd(s, i, n);
    } else {
      if (!out.put(c)) return 0;
      i++;
    }
  }
  return int32_t(out.used);
}

int32_t untabify(const uint8_t* s, uint32_t n, uint8_t* d, uint32_t dn, const FilterOptions& o) {
  Output out{d, dn};
  uint32_t column = 0;
  for (uint32_t i = 0; i < n;) {
    uint8_t c = s[i];
    if (isLead(o, c)) {
      if (!copyDoubleByte(out, s, i, n)) return 0;  // does not advance the column
    } else if (isLineEnd(c)) {
      if (!out.put(o.terminator)) return 0;
      column = 0;
      i = skipLineEnd(s, i, n);
    } else if (c == kTab) {
      if (o.tabWidth == 0) return 0;  // no tab stops to expand to
      uint32_t count = o.tabWidth - column % o.tabWidth;
      if (!out.spaces(count)) return 0;
      column += count;
      i++;
    } else {
      if (!out.put(c)) return 0;
      column++;
      i++;
    }
  }
  return int32_t(out.used);
}

int32_t tabify(const uint8_t* s, uint32_t n, uint8_t* d, uint32_t dn, const FilterOptions& o) {
  Output out{d, dn};
  bool lineStart = true;
  uint32_t pending = 0;  // spaces counted at line start, fewer than the tab width
  for (uint32_t i = 0; i < n;) {
    uint8_t c = s[i];
    if (lineStart && c == kSpace) {
      if (++pending == o.tabWidth) {
        if (!out.put(kTab)) return 0;
        pending = 0;
      }
      i++;
      continue;
    }
    if (lineStart) {
      if (!out.spaces(pending)) return 0;
      pending = 0;
      lineStart = false;
    }
    if (isLead(o, c)) {
      if (!copyDoubleByte(out, s, i, n)) return 0;
    } else if (isLineEnd(c)) {
      if (!out.put(o.terminator)) return 0;
      lineStart = true;
      i = skipLineEnd(s, i, n);
    } else {
      if (!out.put(c)) return 0;
      i++;
    }
  }
  if (!out.spaces(pending)) return 0;
  return int32_t(out.used);
}

int32_t addLineBreaks(const uint8_t* s, uint32_t n, uint8_t* d, uint32_t dn, const FilterOptions& o) {
  Output out{d, dn};
  uint32_t count = 0;  // characters of the current line so far
  for (uint32_t i = 0; i < n;) {
    uint8_t c = s[i];
    if (isLead(o, c)) {
      if (!copyDoubleByte(out, s, i, n)) return 0;
      count++;
    } else if (isLineEnd(c)) {
      if (!out.put(o.terminator)) return 0;
      count = 0;
      i = skipLineEnd(s, i, n);
    } else {
      if (!out.put(c)) return 0;
      i++;
      if (++count > o.lineWidth && isWhite(c)) {
        if (!out.put(o.terminator)) return 0;
        count = 0;
      }
    }
  }
  return int32_t(out.used);
}

}  // namespace vault

using namespace vault;

int32_t operationFilterString(const char* source, int32_t sourceLength, char* destination, int32_t destinationLength,
                              uint32_t options, const char* terminator) {
  if (!source || !destination || sourceLength <= 0 || destinationLength <= 0) return 0;
  FilterOptions o = unpackFilterOptions(options & 0xFFFF, terminator);
  auto s = reinterpret_cast<const uint8_t*>(source);
  auto d = reinterpret_cast<uint8_t*>(destination);
  uint32_t n = uint32_t(sourceLength), dn = uint32_t(destinationLength);
  int32_t written;
  if (o.terminatorsOnly)
    written = convertLineTerminators(s, n, d, dn, o);
  else if (o.tabify)
    written = tabify(s, n, d, dn, o);
  else
    written = untabify(s, n, d, dn, o);
  // Line breaking works on the source as given and replaces the first
  // pass's output; the first pass only decides whether it runs.
  if (written != 0 && o.lineWidth != 0) return addLineBreaks(s, n, d, dn, o);
  return written;
}
