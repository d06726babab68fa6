// Path helpers with '/' as separator (see paths.h).
#include "common/paths.h"

#include <climits>
#include <unistd.h>

namespace kov {

// Splits and joins paths purely as text; only programDirectory asks the system. The splitting
// helpers return views into the caller's characters, so those must outlive the result. Removing or
// replacing an extension relies on extension being a suffix of the path, which makes its length
// enough to find the cut.
std::string_view baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view dirName(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string_view extension(std::string_view path) {
  // Searching only the base name keeps folder dots out: "a/b.d/c" has no extension.
  auto base = baseName(path);
  auto dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : base.substr(dot);
}

std::string_view stripExtension(std::string_view path) {
  return path.substr(0, path.size() - extension(path).size());
}

std::string replaceExtension(std::string_view path, std::string_view ext) {
  std::string r(stripExtension(path));
  r += ext;
  return r;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string r(dir);
  if (r.back() != '/') r += '/';
  r += name;
  return r;
}

std::string programDirectory() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the view below takes its length from n.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(dirName(std::string_view(buf, size_t(n))));
}

}  // namespace kov
