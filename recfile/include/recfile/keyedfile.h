// Exports of libkeyedfile.so: keyed (KSDS), entry-sequenced (ESDS) and
// relative (RRDS) record files over the record manager. Each takes the
// caller's control block and answers a return code of recfile/fcb.h (0 to
// 220), which it also stores in returncode unless documented otherwise.
#pragma once
#include <stdint.h>

#include "recfile/fcb.h"

#define KEYEDFILE_API extern "C" __attribute__((visibility("default")))

KEYEDFILE_API int VsamOpen(recfile::FileControlBlock* fcb);
KEYEDFILE_API int VsamClose(recfile::FileControlBlock* fcb);
KEYEDFILE_API int VsamRead(recfile::FileControlBlock* fcb, void* recordArea);
KEYEDFILE_API int VsamReadNext(recfile::FileControlBlock* fcb, void* recordArea);
KEYEDFILE_API int VsamReadPrevious(recfile::FileControlBlock* fcb, void* recordArea);
KEYEDFILE_API int VsamWrite(recfile::FileControlBlock* fcb, void* recordArea, int32_t length);
KEYEDFILE_API int VsamUpdate(recfile::FileControlBlock* fcb, void* recordArea, int32_t length);
KEYEDFILE_API int VsamDeleteAt(recfile::FileControlBlock* fcb, void* recordArea);
KEYEDFILE_API int VsamDelete(recfile::FileControlBlock* fcb, void* recordArea);
KEYEDFILE_API int VsamStartBrowseAt(recfile::FileControlBlock* fcb);
KEYEDFILE_API int VsamStartBrowseExactlyAt(recfile::FileControlBlock* fcb);
KEYEDFILE_API int VsamEndBrowse(recfile::FileControlBlock* fcb);
KEYEDFILE_API int KOVFile(recfile::FileControlBlock* fcb);
