// vm_run.h: one run of the VM on an image for a transaction program stub:
// image record, target interface, host options, load, execute, shut-down,
// with the results in the start record.
#pragma once
#include "stub_support.h"

struct SplashHooks {
  int (*start)();     // 0: the splash started
  void (*release)();
};

// Steps 1 to 5 of a stub's VM run; splash may be null. Answers the last VM
// result (start, load or execution).
int32_t runVm(StartRecord* record, int argc, char** argv, const SplashHooks* splash);
