// export.cpp: RyLoadAndSaveImage, the library's one export, on objengine's
// own calls. (resave.cpp itself names no objengine call, so that tests and
// the fuzzer can run it on a fake VM.)
#include "imgsaver.h"
#include "resave.h"

namespace imgsaver {

const VmEntries& objengineEntries() {
  static const VmEntries kObjengine = {RyPrivateCall, RyInitializeImage, RyShutdownImage,
                                       RyFileOpen,    RyFileRead,        RyFileClose};
  return kObjengine;
}

}  // namespace imgsaver

extern "C" int32_t RyLoadAndSaveImage(const char* input, const char* output) {
  return imgsaver::loadAndSave(imgsaver::objengineEntries(), input, output);
}
