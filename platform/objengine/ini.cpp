// ini.cpp: the ini file syntax of the stand-in.
//
// One `key = value` per line; keys are matched against the table's keys
// ignoring case; values are decimal or 0x hexadecimal 32-bit numbers, blanks
// around both trimmed. Lines starting with '[', ';' or '#', lines without
// '=', unknown keys and values that are not numbers are ignored. A later
// line wins.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "engine.h"

namespace oe {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool parseNumber(std::string_view v, uint32_t* out) {
  if (v.empty() || v.size() > 20) return false;
  std::string s(v);
  bool negative = s[0] == '-';
  const char* start = s.c_str() + (negative ? 1 : 0);
  if (*start < '0' || *start > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = strtoull(start, &end, 0);
  if (errno != 0 || *end != 0) return false;
  if (negative) {
    if (n > 0x80000000ull) return false;
    *out = uint32_t(-int64_t(n));
  } else {
    if (n > 0xFFFFFFFFull) return false;
    *out = uint32_t(n);
  }
  return true;
}

}  // namespace

int32_t applyIni(const std::string& text, const IniOption* table) {
  int32_t set = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line = trim(std::string_view(text).substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line[0] == '[' || line[0] == ';' || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    uint32_t value;
    if (!parseNumber(trim(line.substr(eq + 1)), &value)) continue;
    for (const IniOption* row = table; row->key; ++row) {
      if (row->target && kov::equalsNoCase(key, row->key)) {
        *row->target = value;
        ++set;
      }
    }
  }
  return set;
}

}  // namespace oe
