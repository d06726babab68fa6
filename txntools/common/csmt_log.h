// csmt_log.h: log records on the monitor's transient-data queue "CSMT".
//
// A record is at most 512 bytes: the prefix "%10s %8s %8s %4s " (date with
// '/', time with ':', the 8-character ASSIGN answer, the 4-character text at
// +0x7E of the MONITOR_BLOCK; 34 bytes) and the text, cut to fit. The prefix
// costs ASSIGN, ASKTIME and FORMATTIME (and ADDRESS first, where the caller
// asks for the interface block); each caller keeps its own source position
// numbers or none.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { kLogRecordSize = 512, kLogPrefixLength = 34 };

struct LogPositions {
  uint32_t address;     // kNoSourcePosition: no ADDRESS command
  uint32_t assign;
  uint32_t asktime;
  uint32_t formattime;
  uint32_t queue;
};

// The positions of a caller that stores none and issues no ADDRESS.
extern const LogPositions kNoLogPositions;

// Builds the prefix into out (at least 35 bytes); answers its length.
size_t formatLogPrefix(char* out, const LogPositions& positions);
// Writes prefix + text (length bytes) to "CSMT".
void writeLogRecord(const char* text, size_t length, const LogPositions& positions);
