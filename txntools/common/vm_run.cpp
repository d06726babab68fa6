// A stub's VM run. The transaction stub variant of the start-up core (10 ini
// keys) is selected before the options are read; the host user primitives
// are the core's table.
#include "vm_run.h"

#include "host_core.h"
#include "objengine.h"

int32_t runVm(StartRecord* record, int argc, char** argv, const SplashHooks* splash) {
  record->startResult = 0;
  record->loadResult = 0;
  record->executionResult = 0;
  static char* environment[1] = {nullptr};
  selectHostVariant(HostTransactionStub);
  ImageRecord* image = RyInitializeImage();
  if (!image) {
    record->startResult = -1;
    return -1;
  }
  image->userPrimitives = hostUserPrimitives();
  int32_t code = RyInitializeTargetInterface(argc, argv, environment, image);
  if (code != 0) {
    RyShutdownImage(image);
    record->startResult = code;
    return code;
  }
  bool splashStarted = splash && splash->start() == 0;
  if (!parseHostOptions(argc, argv, environment, image)) {
    RyShutDownTargetInterface(image);
    RyShutdownImage(image);
    record->loadResult = VmErrorImageNotFound;
    if (splashStarted) splash->release();
    return record->loadResult;
  }
  record->loadResult = RyLoadFileImage(argc, argv, environment, image);
  if (splashStarted) splash->release();
  int32_t last = record->loadResult;
  if (record->loadResult == 0) last = record->executionResult = RyExecuteImage(image);
  RyShutDownTargetInterface(image);
  RyShutdownImage(image);
  return last;
}
