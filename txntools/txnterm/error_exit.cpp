// VERROR, the error exit of an image: two beeps, message 401 naming the dump
// file and the rest of the error text on "CSMT", then a SYNCPOINT.
//
// The error text "@FILE@rest" names the dump file; any other text is all
// rest and the dump file is "CICS.SDF". Records are cut at 512 bytes.
#include <cstring>
#include <string>

#include "csmt_log.h"
#include "monitor_call.h"
#include "msg_client.h"
#include "txnterm.h"

namespace {

const LogPositions kTermLogPositions = {400, 402, 405, 407, 368};
constexpr size_t kMessageBuffer = 512;

void logText(const std::string& text) { writeLogRecord(text.data(), text.size(), kTermLogPositions); }

}  // namespace

extern "C" int32_t VERROR(const char* text) {
  BEEP(1200, 200);
  BEEP(900, 200);
  std::string dumpFile = "CICS.SDF";
  std::string rest = text ? text : "";
  if (rest.size() > 1 && rest[0] == '@') {
    size_t second = rest.find('@', 1);
    if (second != std::string::npos) {
      dumpFile = rest.substr(1, second - 1);
      rest = rest.substr(second + 1);
    }
  }
  char message[kMessageBuffer];
  const char* inserts[1] = {dumpFile.c_str()};
  formatToolMessage(message, sizeof message, "TXNTERM.%03d", 401, 1, inserts);
  logText(message);
  if (!rest.empty()) logText("  >> " + rest);
  issueCommand(kCodeSyncpoint, kVerbSyncpoint, 1u << 0, {}, nullptr, 158);
  return 0;
}
