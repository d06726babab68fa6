// Feeds arbitrary bytes to the ini parser with a table of every ini key: a
// value may land only in the table's targets.
#include <cstdlib>

#include "objengine_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const keys[] = {"fixedSpaceSize", "newSpaceSize", "oldSpaceSize",
                                     "allocationIncrement", "lowMinimum", "maximumMemoryLimit",
                                     "codeCacheSize", "runtimeFlags", "messageLevel", "copyOnWrap",
                                     "tenureFailedGCCount"};
  uint32_t words[13] = {};
  IniOption table[12];
  for (int i = 0; i < 11; ++i) table[i] = IniOption{keys[i], &words[i + 1], -1};
  table[11] = IniOption{nullptr, nullptr, -1};
  int32_t set = OeApplyIniText(reinterpret_cast<const char*>(data), size, table);
  if (set < 0 || words[0] != 0 || words[12] != 0) abort();
  return 0;
}
