// imgsaver.h: the export of libimgsaver.so. RyLoadAndSaveImage is a plain
// call-out function (no VM context): it loads the image file `input` into a
// fresh image record and saves it as `output` with a new 32-byte header.
// Answers 0 on success, else a VmErrorCode: 38 a private entry of objengine
// is missing, 12 no image record, 33 the input cannot be opened, 34 its
// header is short, 37 it is not an image file, or the load entry's code, or
// the save entry's result.
#pragma once
#include <stdint.h>

#define IMGSAVER_EXPORT __attribute__((visibility("default")))

extern "C" IMGSAVER_EXPORT int32_t RyLoadAndSaveImage(const char* input, const char* output);
