// Exports of libseqfile.so: sequential (SEQ) and partitioned-member (PDS)
// record files kept as plain byte streams. Each takes the caller's control
// block and answers a return code of recfile/fcb.h, which it also stores in
// returncode except for the type and cell guards (201, 215) and KOVFile's
// unknown operations (201).
//
// positionBlock is the 32-bit address of the caller's 4-byte cell. Open
// stores there a handle of the library's stream table (never a pointer);
// close clears it.
#pragma once
#include <stdint.h>

#include "recfile/fcb.h"

#define SEQFILE_API extern "C" __attribute__((visibility("default")))

SEQFILE_API int QsamOpen(recfile::FileControlBlock* fcb);
SEQFILE_API int QsamRead(recfile::FileControlBlock* fcb, void* recordArea);
SEQFILE_API int QsamWrite(recfile::FileControlBlock* fcb, void* recordArea, int32_t length);
SEQFILE_API int QsamClose(recfile::FileControlBlock* fcb);
SEQFILE_API int KOVFile(recfile::FileControlBlock* fcb);
