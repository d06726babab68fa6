// A bounded text being built into a reply's data area: every append is
// formatted in place and cut at the capacity, so a report can never run past
// the area, and the length is always that of the text actually written.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace vault {

struct ReportText {
  char* text;
  size_t size;  // capacity including the NUL
  size_t length = 0;

  ReportText(char* t, size_t s) : text(t), size(s) {
    if (size) text[0] = 0;
  }
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (length + 1 >= size) return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text + length, size - length, format, ap);
    va_end(ap);
    if (n < 0) return;
    length += size_t(n) < size - length ? size_t(n) : size - length - 1;
  }
};

}  // namespace vault
