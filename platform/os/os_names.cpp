// OS/2 object names mapped onto POSIX names, and the runtime folder.
#include <cstdlib>

#include "common/text.h"
#include "os.h"

namespace kov::os {

std::string posixName(std::string_view n) {
  static constexpr std::string_view kPrefixes[] = {"\\SEM32\\", "\\SHAREMEM\\", "\\QUEUES\\",
                                                   "\\PIPE\\"};
  for (auto p : kPrefixes) {
    if (startsWithNoCase(n, p)) {
      n.remove_prefix(p.size());
      break;
    }
  }
  while (!n.empty() && (n.front() == '\\' || n.front() == '/')) n.remove_prefix(1);
  std::string r = "/";
  // Turning inner separators into dots leaves one slash, the leading one, as portable POSIX object
  // names need: "\PIPE\A\B" loses its prefix above and ends as "/A.B".
  for (char c : n) r += (c == '\\' || c == '/') ? '.' : c;
  return r;
}

std::string runtimeDirectory() {
  for (const char* var : {"KOV_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
    const char* v = getenv(var);
    // A variable set to the empty string counts as unset, so the search moves on.
    if (v && *v) return v;
  }
  return "/tmp";
}

}  // namespace kov::os
