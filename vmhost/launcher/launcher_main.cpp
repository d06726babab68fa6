// main of the launchers: kov (windowed, LAUNCHER_WINDOWED=1, may show a
// splash while the image loads) and conlaunch (console, no splash). Both
// start objengine on an image and end with the image's exit code.
//
// Exit status: 0 for another instance or a normal end, 12 when no image
// record can be made, 33 when no image file is found, the VM's code of a
// failed start, load or run; a normal end code 9000..9100 exits as the code
// less 9000, since the system keeps only 8 bits of a status.
#include <cstring>

#include "host_core.h"
#include "launcher.h"
#include "os.h"

#ifndef LAUNCHER_WINDOWED
#define LAUNCHER_WINDOWED 0
#endif

namespace {

struct SingleInstance {
  int fd = -1;
  ~SingleInstance() { kov::os::releaseNamedMutex(fd); }
};

}  // namespace

int main(int argc, char** argv, char** envp) {
  bool noSplash = false, singleInstance = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-nosplash") == 0) noSplash = true;
    if (strcmp(argv[i], "-singleinstance") == 0) singleInstance = true;
  }
  (void)noSplash;
  const char* program = argc > 0 && argv[0] ? argv[0] : "";

  SingleInstance mutex;
  if (singleInstance &&
      kov::os::tryAcquireNamedMutex(singleInstanceMutexName(program), &mutex.fd) != 0)
    return 0;  // another instance holds the name, or it could not be made

  selectHostVariant(HostLauncher);
  ImageRecord* image = RyInitializeImage();
  if (!image) {
    RyReportError(VmErrorNoMemory, nullptr);
    return VmErrorNoMemory;
  }
  image->userPrimitives = hostUserPrimitives();

  bool splash = false;
#if LAUNCHER_WINDOWED
  if (isPresentationManagerSession() && !noSplash) splash = startSplash(image, program);
#endif

  int32_t code = RyInitializeTargetInterface(argc, argv, envp, image);
  if (code != 0) {
    endSplash(image);
    RyReportError(code, image);
    RyShutdownImage(image);
    return exitStatusOf(code);
  }

  printBanner();
  // The splash would clear messageLevel at an unordered moment; clearing it
  // here, before the options and the ini file are read, lets a configured
  // value always win. The console launcher always clears it.
  if (!LAUNCHER_WINDOWED || splash) image->messageLevel = 0;

  if (!parseHostOptions(argc, argv, envp, image)) {
    endSplash(image);
    RyReportError(VmErrorImageNotFound, image);
    RyShutDownTargetInterface(image);
    RyShutdownImage(image);
    return VmErrorImageNotFound;
  }

  code = RyLoadFileImage(argc, argv, envp, image);
  endSplash(image);
  if (code != 0) {
    RyReportError(code, image);
  } else {
    code = RyExecuteImage(image);
    if (code != 0 && (code < RY_NORMAL_END_FIRST || code > RY_NORMAL_END_LAST))
      RyReportError(code, image);
  }
  RyShutDownTargetInterface(image);
  RyShutdownImage(image);
  return exitStatusOf(code);
}
