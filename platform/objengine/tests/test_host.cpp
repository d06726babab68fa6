// A small host program that runs an image file through the VM's life cycle
// as a launcher does: oetesthost IMAGE [-ini:FILE] [-splash]. It supplies two user
// primitives and the error texts for 1033 and 1038 as its string resources,
// and exits with the last code (normal ends 9000 to 9100 less 9000).
#include <cstdio>
#include <cstring>
#include <string>

#include "lowmem.h"
#include "objengine.h"
#include "../layout.h"

extern "C" const StringResource hostStringResources[] = {
    {1033, "Exit due to error: 33 - Could not open image file"},
    {1037, "Exit due to error: 37 - Image file is not an image"},
    {1038, "Exit due to error: 38 - Missing Zelko/Smalltalk support DLL"},
    {0, nullptr}};

// Stands in for the window layer's post: the VM ends the splash with it.
extern "C" uint32_t WinPostMsg(uint32_t hwnd, uint32_t msg, uint32_t, uint32_t) {
  printf("WinPostMsg hwnd=%u msg=0x%x\n", hwnd, msg);
  return 1;
}

namespace {

// Answers its first argument.
int32_t hostEcho(VmContext* c, int32_t argc, int32_t rcvr) {
  if (argc < 1) return oe::primFail(c, 17, -1);
  return oe::primAnswer(c, rcvr, oe::argumentOf(c, rcvr, 1));
}

// Records the call-in registration and answers the receiver; a host would
// keep the block address, receiver and selector for its requests.
uint32_t gBlock = 0;
ObjectRef gServer = 0, gSelector = 0;
int32_t hostRegister(VmContext* c, int32_t, int32_t rcvr) {
  uint32_t block;
  if (RyGetU32(oe::argumentOf(c, rcvr, 1), &block, c) != 0) return oe::primFail(c, 1, 1);
  gBlock = block;
  gServer = oe::argumentOf(c, rcvr, 2);
  gSelector = oe::argumentOf(c, rcvr, 3);
  return 1;
}

const UserPrimitive kHostGroup[] = {{"hostEcho", hostEcho}, {"ZOInitialize", hostRegister}, {nullptr, nullptr}};
const UserPrimitiveGroup kTable[] = {{0, kHostGroup}, {0, nullptr}};

int exitCode(int32_t code) {
  return code >= RY_NORMAL_END_FIRST && code <= RY_NORMAL_END_LAST ? code - RY_NORMAL_END_FIRST : code & 0xFF;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  ImageRecord* image = RyInitializeImage();
  if (!image) {
    RyReportError(12, nullptr);
    return 12;
  }
  image->userPrimitives = kTable;
  if (int32_t rc = RyInitializeTargetInterface(argc, argv, envp, image)) {
    RyReportError(rc, image);
    RyShutdownImage(image);
    return exitCode(rc);
  }
  std::string path = argc > 1 ? argv[1] : "image";
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  snprintf(image->imageFileName, sizeof image->imageFileName, "%s", name.c_str());
  snprintf(image->imageDirectory, sizeof image->imageDirectory, "%s", dir.c_str());
  for (int i = 2; i < argc; ++i) {
    if (strncmp(argv[i], "-ini:", 5) == 0)
      snprintf(image->iniFileName, sizeof image->iniFileName, "%s", argv[i] + 5);
    if (strcmp(argv[i], "-splash") == 0) image->splashWindow = 77;  // as if a splash were up
  }
  RyPrivateParseCommandLineOptions(argc, argv, envp, image);
  const IniOption ini[] = {{"newSpaceSize", &image->newSpaceSize, -1},
                           {"messageLevel", &image->messageLevel, -1},
                           {"tenureFailedGCCount", &image->tenureFailedGCCount, -1},
                           {nullptr, nullptr, -1}};
  RyParseIniFileOptions(image, ini);
  int32_t code = RyLoadFileImage(argc, argv, envp, image);
  if (code != 0) {
    RyReportError(code, image);
  } else {
    code = RyExecuteImage(image);
    if (code != 0 && (code < RY_NORMAL_END_FIRST || code > RY_NORMAL_END_LAST)) RyReportError(code, image);
    if (code == 0 && gBlock) {
      // Serve one request as a call-in caller would: texts and bytes in the
      // shared block, then a send with no arguments.
      uint8_t* block = reinterpret_cast<uint8_t*>(uintptr_t(gBlock));
      // The block's data word is 32 bits: the bytes must lie low.
      char* data = static_cast<char*>(lowAlloc(4));
      memcpy(data, "abc", 4);
      uint32_t len = 3, addr = lowAddress(data);
      memcpy(block, &len, 4);
      memcpy(block + 4, &addr, 4);
      memset(block + 8, 0, 128);
      memcpy(block + 8, "hello", 5);
      memcpy(block + 72, "xy", 2);
      ObjectRef answer;
      int32_t rc = RySendMessage(image->vmContext, &answer, gServer, gSelector, 0);
      uint32_t v = 0;
      if (rc == 0) RyGetU32(answer, &v, image->vmContext);
      printf("callin rc=%d answer=%u data=%s\n", rc, v, data);
      lowFree(data);
    }
  }
  RyShutDownTargetInterface(image);
  RyShutdownImage(image);
  return exitCode(code);
}
