// startup_event.h: the name of the start-up event that links txnstub and
// txnstarter: "\SEM32\CICS_OS2\@STARTUP", or $KOV_STARTUP_EVENT when set
// (so that tests running side by side do not share one system-wide name).
#pragma once
#include <cstdlib>
#include <string>

inline std::string startupEventName() {
  const char* forced = getenv("KOV_STARTUP_EVENT");
  return forced && *forced ? std::string(forced) : std::string("\\SEM32\\CICS_OS2\\@STARTUP");
}
