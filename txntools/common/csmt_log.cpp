// Log records to "CSMT": prefix from the monitor's time and ASSIGN answer,
// the text cut so that the record never passes 512 bytes.
#include "csmt_log.h"

#include <cstdio>
#include <cstring>

#include "monitor_call.h"

const LogPositions kNoLogPositions = {kNoSourcePosition, kNoSourcePosition, kNoSourcePosition,
                                      kNoSourcePosition, kNoSourcePosition};

namespace {

// The ASSIGN option that answers the 8-character value of the prefix.
constexpr uint8_t kAssignLogOption = 1;
// FORMATTIME options: the 10-character date (month, day, year) and the
// 8-character time.
constexpr uint8_t kFormattimeDate = 17;
constexpr uint8_t kFormattimeTime = 18;
constexpr uint8_t kFormattimeDateSeparator = 3;
constexpr uint8_t kFormattimeTimeSeparator = 15;

}  // namespace

// Issues the commands in a fixed order, because FORMATTIME works from the time ASKTIME delivered.
// A field whose command gives nothing stays an empty string, which the widths below pad with
// blanks, so the text behind the prefix keeps its column.
size_t formatLogPrefix(char* out, const LogPositions& pos) {
  if (pos.address != kNoSourcePosition) {
    uint32_t interfaceBlock = 0;
    void* p[1] = {&interfaceBlock};
    issueCommand(kCodeAddress, kFormAddress, 0, {6}, p, pos.address);
  }
  // The ninth byte stays zero and ends the 8-character answer for snprintf; date, clock and
  // terminal keep a spare byte likewise.
  char assign[9] = {};
  {
    void* p[1] = {assign};
    issueCommand(kCodeAssign, kVerbAssign, 0, {kAssignLogOption}, p, pos.assign);
  }
  uint8_t time[8] = {};
  {
    void* p[1] = {time};
    issueCommand(kCodeAsktime, kVerbAsktime, 0, {0}, p, pos.asktime);
  }
  char date[11] = {}, clock[9] = {};
  char terminal[5] = {};
  if (uint8_t* block = monitorBlock()) {
    // FORMATTIME gets pointers for its two results only; the time and both separators reach it
    // through the block, so they must be stored before the command is issued.
    monitorCopyData(block + kBlockField1C, time, 8);
    block[kBlockField66] = '/';
    block[kBlockField67] = ':';
    void* p[2] = {date, clock};
    issueCommand(kCodeFormattime, kVerbFormattime,
                 (1u << kFormattimeDateSeparator) | (1u << kFormattimeTimeSeparator),
                 {kFormattimeDate, kFormattimeTime}, p, pos.formattime);
    memcpy(terminal, block + kBlockTermText, 4);
  }
  int n = snprintf(out, kLogPrefixLength + 1, "%10s %8s %8s %4s ", date, clock, assign, terminal);
  if (n < 0) return 0;
  // snprintf answers the length it wanted, not what it stored, so a longer result is brought back
  // to 34.
  return size_t(n) > size_t(kLogPrefixLength) ? size_t(kLogPrefixLength) : size_t(n);
}

void writeLogRecord(const char* text, size_t length, const LogPositions& pos) {
  uint8_t* block = monitorBlock();
  if (!block) return;
  // One static record serves every call, so calls must not overlap.
  static char record[kLogRecordSize];
  memset(record, 0, sizeof record);
  char prefix[kLogPrefixLength + 1] = {};
  size_t used = formatLogPrefix(prefix, pos);
  memcpy(record, prefix, used);
  if (!text) length = 0;
  // After a full prefix of 34 bytes, 478 remain for text; a longer text loses its end.
  if (length > sizeof record - used) length = sizeof record - used;
  if (length) memcpy(record + used, text, length);
  used += length;
  // The queue name and record length travel in the block, the record itself by pointer. With 20
  // bytes of text the length stored is 54.
  monitorCopyName(block + kBlockField1C, "CSMT", 4);
  monitorPut16(block, kBlockField04, uint16_t(used));
  void* p[1] = {record};
  issueCommand(kCodeWriteq, kVerbWriteqTd, 0, {1}, p, pos.queue);
}
