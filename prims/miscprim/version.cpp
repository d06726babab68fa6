// version.cpp: kovVersion, the library's version and build stamp as a new
// String, and the Copyright data export.
#include <stdio.h>
#include <string.h>

#include "miscprim.h"
#include "vmprim.h"

namespace {
constexpr unsigned MajorVersion = 6;
constexpr unsigned MinorVersion = 0;
}  // namespace

extern "C" {

const char Copyright[] =
    "kov native primitives. Copyright (c) the kov native developers. All rights reserved.";

int32_t kovVersion(VmContext* c, int32_t, int32_t receiverIndex) {
  // A local buffer rather than one of the library: the text is the same on
  // every call, and no thread can see another's half-written copy.
  char text[64];
  int n = snprintf(text, sizeof text, "V%u.%.2u, %s @ %s", MajorVersion, MinorVersion, __DATE__,
                   __TIME__);
  if (n < 0 || size_t(n) >= sizeof text) n = int(strlen(text));
  ObjectRef s = RyAllocateObject(c, ry::knownClass(c, KnownString), uint32_t(n), 0, 0);
  if (s == 0) return ry::primFail(c, VmErrorNoMemory, -1);
  memcpy(ry::body(s), text, size_t(n));
  return ry::primAnswer(c, receiverIndex, s);
}

}  // extern "C"
