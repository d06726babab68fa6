// Matching a server's text against the printf format that produced it:
// every conversion becomes a capture, literal text must match exactly, and
// each captured field must be at least as wide as the format's width. The
// test then checks the captured values it can know (counters, numbers) and
// leaves the rest (times, process ids) to the pattern.
#pragma once
#include <regex>
#include <string>
#include <vector>

namespace vault::test {

struct FormatMatch {
  bool matched = false;
  std::vector<std::string> fields;
  const std::string& operator[](size_t i) const { return fields.at(i); }
  long number(size_t i) const { return std::stol(fields.at(i)); }
};

inline FormatMatch matchFormat(const std::string& text, const std::string& format) {
  std::string pattern;
  std::vector<size_t> widths;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      pattern += "%";
      ++i;
      continue;
    }
    if (c != '%') {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
      continue;
    }
    size_t j = i + 1;
    bool left = false;
    if (j < format.size() && format[j] == '-') {
      left = true;
      ++j;
    }
    size_t width = 0;
    while (j < format.size() && isdigit((unsigned char)format[j])) width = width * 10 + size_t(format[j++] - '0');
    while (j < format.size() && format[j] == 'l') ++j;
    char conv = j < format.size() ? format[j] : 's';
    if (conv == 's') pattern += "([^\\n]*?)";
    else if (left) pattern += "(-?[0-9]+ *)";
    else pattern += "( *-?[0-9]+)";
    widths.push_back(width);
    i = j;
  }
  FormatMatch m;
  std::smatch sm;
  if (!std::regex_match(text, sm, std::regex(pattern))) return m;
  for (size_t k = 0; k < widths.size(); ++k) {
    std::string f = sm[k + 1].str();
    if (f.size() < widths[k]) return m;
    m.fields.push_back(f);
  }
  m.matched = true;
  return m;
}

}  // namespace vault::test
