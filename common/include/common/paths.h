// Path helpers with '/' as the only separator. They never fold case.
#pragma once
#include <string>
#include <string_view>

namespace kov {

// The part after the last '/', or the whole path when it has none.
std::string_view baseName(std::string_view path);
// The part before the last '/' (without it); "" when the path has none,
// "/" for a file in the root.
std::string_view dirName(std::string_view path);
// The extension of the base name, from its last '.' (with the dot); "" when
// the base name has no dot.
std::string_view extension(std::string_view path);
// The path without the extension of its base name.
std::string_view stripExtension(std::string_view path);
// path with its extension replaced by ext (ext includes the dot, or is "").
std::string replaceExtension(std::string_view path, std::string_view ext);
// dir + '/' + name, or name alone when dir is empty.
std::string joinPath(std::string_view dir, std::string_view name);
// The folder of the running program (from /proc/self/exe), "" if unknown.
std::string programDirectory();

}  // namespace kov
