// Bounded text copies and small comparisons used across subsystems.
// Every copy into a fixed field is cut at size-1 characters and ends with a
// NUL, so a field is always a valid C string and never overrun.
#pragma once
#include <cstddef>
#include <string_view>

namespace kov {

// Copies src into dst[size], cut at size-1 characters, NUL-terminated.
// Returns the number of characters copied. size 0 writes nothing.
size_t boundedCopy(char* dst, size_t size, std::string_view src);

// Appends src to the C string in dst[size] under the same rule. Returns the
// new length.
size_t boundedAppend(char* dst, size_t size, std::string_view src);

// ASCII case-insensitive equality and prefix/suffix tests.
bool equalsNoCase(std::string_view a, std::string_view b);
bool endsWithNoCase(std::string_view s, std::string_view suffix);
bool startsWithNoCase(std::string_view s, std::string_view prefix);

// ASCII upper/lower case of a whole string view, into a std::string.
}  // namespace kov

#include <string>
namespace kov {
std::string toUpperAscii(std::string_view s);
std::string toLowerAscii(std::string_view s);
}  // namespace kov
