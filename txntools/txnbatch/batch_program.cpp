// txnbatch: the runtime transaction program stub, and the template from
// which the builder makes one library per program. The library finds its own
// file (<program>.dll) in the current folder or on $CICSWRK, runs the image
// beside it on the transaction's own thread, and hands every command of the
// image straight to txnbridge's EPCALL.
//
// Invariants: the program name is read from the program-name record, never
// spelled in this library (the builder replaces every copy of the template's
// name); the CICSINIT_BLOCK lives for the whole transaction.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor_call.h"
#include "program_name.h"
#include "stub_support.h"
#include "txnterm.h"
#include "vm_run.h"

extern "C" {
__attribute__((visibility("default"))) extern const uint32_t programLevelWord;
const uint32_t programLevelWord = 2;
}

namespace {

const StubReporting kReporting = {512, {kNoSourcePosition, 1170, 1173, 1175, 1138}};
// The ASSIGN option whose first character selects the ADDRESS form.
constexpr uint8_t kAssignModeOption = 7;

EpcallFunction gEpcall = nullptr;
StartRecord gStart;

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string withSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// Finds fileName in the current folder, then in the folders of the list in
// $variable (separated by ':'). 0 with the folder (ending in '/') and path.
int searchPathVariable(const std::string& fileName, const char* variable, std::string* directory,
                       std::string* path) {
  char cwd[4096];
  std::string folders = getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
  if (const char* list = getenv(variable); list && *list) {
    folders += ':';
    folders += list;
  }
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      std::string candidate = withSlash(folder) + fileName;
      if (isRegularFile(candidate)) {
        *directory = withSlash(folder);
        *path = candidate;
        return 0;
      }
    }
    start = end + 1;
  }
  return ENOENT;
}

// True when path is the file this library was loaded from.
bool isThisLibrary(const std::string& path) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&gStart), &info) == 0 || !info.dli_fname) return false;
  struct stat own {}, found {};
  if (stat(info.dli_fname, &own) != 0 || stat(path.c_str(), &found) != 0) return false;
  return own.st_dev == found.st_dev && own.st_ino == found.st_ino;
}

// The first of path.icx, path.ic and path that is a file.
int findImageForProgram(std::string* path) {
  for (const char* ext : {".icx", ".ic", ""}) {
    std::string candidate = *path + ext;
    if (isRegularFile(candidate)) {
      *path = candidate;
      return 0;
    }
  }
  return -1;
}

int locateProgramModule(const char* name, std::string* directory, std::string* imagePath) {
  std::string moduleFile = std::string(name) + ".dll";
  std::string found;
  const char* inserts[2] = {moduleFile.c_str(), "CICSWRK"};
  if (searchPathVariable(moduleFile, "CICSWRK", directory, &found) != 0) {
    reportMessage(kReporting, 301, 2, inserts);
    return -1;
  }
  if (!isThisLibrary(found)) {
    reportMessage(kReporting, 302, 2, inserts);
    return -1;
  }
  std::string path = *directory + name;
  if (findImageForProgram(&path) != 0) {
    const char* missing[1] = {path.c_str()};
    reportMessage(kReporting, 303, 1, missing);
    return -1;
  }
  *imagePath = path;
  return 0;
}

int locateBatchImage(const char* name) {
  memset(&gStart, 0, sizeof gStart);
  std::string directory, imagePath;
  if (locateProgramModule(name, &directory, &imagePath) != 0) return -1;
  snprintf(gStart.imageDirectory, sizeof gStart.imageDirectory, "%s", directory.c_str());
  snprintf(gStart.imagePath, sizeof gStart.imagePath, "%s", imagePath.c_str());
  snprintf(gStart.imageName, sizeof gStart.imageName, "%s", name);
  if (directory.size() >= kPathField || imagePath.size() >= kPathField) {
    const char* inserts[1] = {imagePath.c_str()};
    reportMessage(kReporting, 204, 1, inserts);
    return -1;
  }
  return 0;
}

int32_t runBatchImage(const char* name) {
  std::string launcher = std::string(gStart.imageDirectory) + "conlaunch";
  std::string image = std::string("-i") + gStart.imagePath;
  char* argv[7] = {launcher.data(), const_cast<char*>(name), image.data(),
                   const_cast<char*>("-pCICSV3"), const_cast<char*>("-pBATCH"),
                   const_cast<char*>("-lKOVCICS.LOG"), nullptr};
  return runVm(&gStart, 6, argv, nullptr);
}

int32_t batchTransactionBody(uint32_t, uint32_t) {
  char mode[3] = {};
  void* p[1] = {mode};
  issueCommand(kCodeAssign, kVerbAssign, 0, {kAssignModeOption}, p, 290);
  if (mode[0] == 'D') addressIntoInitBlock(false, 294);
  else addressIntoInitBlock(true, 303);

  char name[9];
  readProgramName(name);
  memset(&gStart, 0, sizeof gStart);
  gEpcall = bindBridge(kReporting);
  if (gEpcall && locateBatchImage(name) == 0) {
    setInitProgramName(name);
    runBatchImage(name);
  }
  reportVmResults(kReporting, gStart);
  VTERM();
  issueReturn(470);
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t CALLCICS(void* block) {
  return gEpcall ? gEpcall(block) : kEpcallNoVerb;
}

__attribute__((visibility("default"))) int32_t faaistrt(uint32_t first, uint32_t second) {
  return monitorProgramEntry(first, second, batchTransactionBody, execInterfacePreamble);
}

}  // extern "C"
