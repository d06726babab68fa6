// The banner, the single-instance mutex name and the exit status of a code.
#include <cstring>

#include "common/text.h"
#include "launcher.h"

// Gives the launchers their start text and turns codes and program paths into exit statuses, mutex
// names and bitmap names; the derivations keep no state.
const char* const kBannerFormat = "\n%s, %s %s - %s\nVM Timestamp: %s\n%s\nVirtual Machine PID: %d\n";
const char* const kProductName = "Quorvis Smalltalk Enterprise";
const char* const kProductVersion = "Version 6.0.1";
const char* const kProductDate = "10/28/2002";
const char* const kLegalNotice =
    "Copyright (c) 1994, 2002 by its authors. All rights reserved.\n"
    "This program is licensed software: use, copying and distribution are\n"
    "subject to the terms of the licence that came with it.";

void printBanner() {
  // The arguments must follow the format's seven conversions in order; the empty string fills the
  // third, leaving two spaces after the version.
  RyPrintf(kBannerFormat, kProductName, kProductVersion, "", kProductDate, RyVMVersionString(),
           kLegalNotice, RyVMpid());
}

std::string singleInstanceMutexName(std::string_view program) {
  program = program.substr(0, 2047);
  if (size_t slash = program.rfind('/'); slash != std::string_view::npos)
    program = program.substr(slash + 1);
  std::string base = kov::toUpperAscii(program);
  // The size test keeps size() - 4 from wrapping, which would make compare throw. "/bin/Kov.exe"
  // gives "\SEM32\KOVSINGLE_START_MUTEX", so same-named programs in different directories share
  // one mutex.
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".EXE") == 0) base.resize(base.size() - 4);
  char name[1024];
  kov::boundedCopy(name, sizeof name, "\\SEM32\\");
  kov::boundedAppend(name, sizeof name, base);
  kov::boundedAppend(name, sizeof name, "SINGLE_START_MUTEX");
  return name;
}

int exitStatusOf(int32_t code) {
  // 9003 exits as 3, while 12 stays 12.
  if (code >= RY_NORMAL_END_FIRST && code <= RY_NORMAL_END_LAST) return code - RY_NORMAL_END_FIRST;
  return code;
}

std::string splashBitmapName(std::string_view program) {
  std::string name(program.substr(0, 2047));
  // The cut comes first, so a longer path that loses its ".exe" yields an empty name.
  if (name.size() <= 4 || !kov::endsWithNoCase(name, ".exe")) return "";
  name.replace(name.size() - 3, 3, "bmp");
  return name;
}
