// BEEP: the system beep. Linux has no beeper a library may sound, so the
// beep is recorded instead: with $KOV_BEEP_FILE set, one line
// "<frequency> <duration>" is appended there. It never sleeps.
#include <cstdio>
#include <cstdlib>

#include "txnterm.h"

extern "C" int32_t BEEP(int32_t frequency, int32_t durationMs) {
  const char* path = getenv("KOV_BEEP_FILE");
  if (!path || !*path) return 0;
  FILE* f = fopen(path, "a");
  if (!f) return 0;
  fprintf(f, "%d %d\n", int(frequency), int(durationMs));
  fclose(f);
  return 0;
}
