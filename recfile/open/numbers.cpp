// Decimal text in association values and key areas, with the wrap-around
// kept explicit so that no input can overflow a signed integer.
#include <cstdio>
#include <cstring>

#include "recfile/open_step.h"

namespace recfile {

int32_t parseDecimal(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + uint32_t(text[i] - '0');
  return int32_t(negative ? 0u - value : value);
}

int32_t keyAreaNumber(const char* keyArea) { return parseDecimal(std::string_view(keyArea, strnlen(keyArea, 33))); }

void putKeyAreaNumber(char* keyArea, int32_t v) { std::snprintf(keyArea, 33, "%d", int(v)); }

}  // namespace recfile
