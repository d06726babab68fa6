// The host's own command-line options and the search for the image file.
//
// Options: "-i<name>" names the image (any case of the i); "-ini:<file>"
// names the ini file where the variant has that option (the call-in library
// takes every "-i..." as an image name); a plain argument ending in ".icx"
// (any case, at least 4 characters) names the image. Other "-" arguments
// belong to the VM or the launcher. A later argument overwrites an earlier.
//
// The search, when no name was given: the default image name (program base
// name with ".icx" for its extension) beside the program, then in the
// current folder, then the file "image". '/' separates folders; argv[0] is
// used as given, so a program started through PATH looks in the current
// folder only.
#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"
#include "host_core.h"
#include "host_internal.h"

namespace {

constexpr size_t kName = RY_NAME_BUFFER;  // every name field holds 2047 + NUL

// The program name: the first argument cut at 2047 characters, or "ry".
std::string programName(int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return "ry";
  std::string_view p(argv[0]);
  return std::string(p.substr(0, kName - 1));
}

bool probe(const std::string& path) {
  int32_t fd = RyFileOpen(path.c_str(), 1, 0);
  if (fd < 0) return false;
  RyFileClose(fd);
  return true;
}

}  // namespace

extern "C" {

int32_t equalsIgnoreCase(const char* text, const char* pattern) {
  if (!text || !pattern) return 1;
  return kov::equalsNoCase(text, pattern) ? 0 : 1;
}

int32_t parseHostOptions(int argc, char** argv, char** envp, ImageRecord* image) {
  bindIniTargets(image);
  bool iniOption = hostTakesIniOption();
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    const char* a = argv[i];
    if (a == nullptr) continue;
    size_t n = strlen(a);
    if (a[0] == '-') {
      if (a[1] != 'i' && a[1] != 'I') continue;
      // a[1] is a letter, so a[2..4] can be read up to the first NUL.
      bool ini = iniOption && n >= 5 && (a[2] | 0x20) == 'n' && (a[3] | 0x20) == 'i' &&
                 a[4] == ':';
      if (ini)
        kov::boundedCopy(image->iniFileName, kName, a + 5);
      else
        kov::boundedCopy(image->imageFileName, kName, a + 2);
    } else if (n >= 4 && equalsIgnoreCase(a + n - 4, ".icx") == 0) {
      kov::boundedCopy(image->imageFileName, kName, a);
    }
  }
  RyPrivateParseCommandLineOptions(argc, argv, envp, image);
  if (!resolveImageFileName(argc, argv, envp, image)) return 0;
  RyParseIniFileOptions(image, hostIniOptionTable());
  return 1;
}

int32_t resolveImageFileName(int argc, char** argv, char**, ImageRecord* image) {
  std::string program = programName(argc, argv);
  std::string_view base(program);
  if (size_t slash = base.rfind('/'); slash != std::string_view::npos) base = base.substr(slash + 1);
  std::string_view stem = base;
  if (size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  // A stem too long to take ".icx" in the field is cut so the name still
  // ends in ".icx"; no file of such a name can exist, so the search fails.
  if (stem.size() > kName - 1 - 4) stem = stem.substr(0, kName - 1 - 4);
  std::string defaultName = std::string(stem) + ".icx";
  kov::boundedCopy(image->defaultImageName, kName, defaultName);

  bool explicitName = image->imageFileName[0] != '\0';
  std::string candidate = explicitName ? std::string(image->imageFileName) : program;
  size_t slash = candidate.rfind('/');
  if (slash == std::string::npos) {
    kov::boundedCopy(image->imageFileName, kName, candidate);
    image->imageDirectory[0] = '\0';
  } else {
    kov::boundedCopy(image->imageFileName, kName, std::string_view(candidate).substr(slash + 1));
    // A file in the root keeps "/" as its folder.
    kov::boundedCopy(image->imageDirectory, kName,
                     slash == 0 ? std::string_view("/") : std::string_view(candidate).substr(0, slash));
  }
  if (explicitName) return 1;

  kov::boundedCopy(image->imageFileName, kName, defaultName);
  std::string dir(image->imageDirectory);
  std::string beside = dir.empty() ? defaultName
                                   : (dir == "/" ? "/" + defaultName : dir + "/" + defaultName);
  if (probe(beside)) return 1;
  if (probe(defaultName)) {
    image->imageDirectory[0] = '\0';
    return 1;
  }
  if (probe("image")) {
    kov::boundedCopy(image->imageFileName, kName, "image");
    image->imageDirectory[0] = '\0';
    return 1;
  }
  return 0;
}

}  // extern "C"
