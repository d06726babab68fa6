// resave.h: the re-save of an image file, written against a table of the
// VM calls it makes so that it can run on objengine (objengineEntries) or
// on a fake VM in tests.
#pragma once
#include <stdint.h>

#include "objengine.h"

namespace imgsaver {

struct VmEntries {
  intptr_t (*privateCall)(int32_t identifier);
  ImageRecord* (*initializeImage)(void);
  void (*shutdownImage)(ImageRecord* image);
  int32_t (*fileOpen)(const char* path, int32_t flags, int32_t mode);
  int32_t (*fileRead)(int32_t descriptor, void* buffer, int32_t count);
  int32_t (*fileClose)(int32_t descriptor);
};

// The calls of objengine itself (export.cpp).
const VmEntries& objengineEntries();

// Loads `input` into a fresh image record and saves it as `output` with a
// freshly built header. Answers a VmErrorCode (38 an entry missing, 12 no
// image record, 33 the input cannot be opened, 34 a short header, 37 not an
// image file), the load entry's nonzero code, or the save entry's result.
int32_t loadAndSave(const VmEntries& vm, const char* input, const char* output);

}  // namespace imgsaver
