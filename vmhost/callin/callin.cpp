// The call-in library: zostart, zorun, zostop and the user primitive
// ZOInitialize, over the start-up core and the host user primitives.
//
// Invariants:
//  - A handle is handed out only for an image that is loaded and
//    registered; every failure of zostart after the handle block was made
//    shuts down what was started (target interface, then image) and frees
//    the block, so a later zostart starts clean.
//  - zostop nulls the caller's place, so a repeated call answers 4001
//    instead of reading a freed block.
//  - Request data above 4 GiB cannot be named in the block's 32-bit field:
//    it is copied into low memory for the send and copied back after it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "callin.h"
#include "host_core.h"
#include "lowmem.h"
#include "vmprim.h"

namespace {

// What ZOInitialize registered during the current start-up.
struct Registration {
  uint32_t block = 0;
  ObjectRef receiver = 0;
  ObjectRef selector = 0;
} pending;

int32_t ZOInitializePrimitive(VmContext* c, int32_t, int32_t receiverIndex);

const UserPrimitive kCallinPrimitives[] = {{"ZOInitialize", ZOInitializePrimitive},
                                           {nullptr, nullptr}};
const UserPrimitiveGroup kCallinTable[] = {{0, hostWindowPrimitives},
                                           {0, hostFilePrimitives},
                                           {0, kCallinPrimitives},
                                           {0, nullptr}};

// Copies at most 64 characters, stopping before a blank, a NUL or "!".
// Answers the number copied; the rest of dst is left as it was.
size_t copyText(char* dst, const char* src) {
  size_t n = 0;
  while (n < ZO_TEXT && src[n] != '\0' && src[n] != ' ' && src[n] != '!') {
    dst[n] = src[n];
    ++n;
  }
  return n;
}

void forgetImage(ImageRecord* image) {
  if (hostCurrentImage() == image) setHostCurrentImage(nullptr);
}

void stopImage(ImageRecord* image, bool targetUp) {
  forgetImage(image);
  if (targetUp) RyShutDownTargetInterface(image);
  RyShutdownImage(image);
}

int32_t ZOInitializePrimitive(VmContext* c, int32_t, int32_t receiverIndex) {
  uint32_t block;
  if (RyGetU32(ry::argumentOf(c, receiverIndex, 1), &block, c) != 0)
    return ry::primFail(c, VmErrorInvalidClass, 1);
  pending.block = block;
  pending.receiver = ry::argumentOf(c, receiverIndex, 2);
  pending.selector = ry::argumentOf(c, receiverIndex, 3);
  return ry::primAnswer(c, receiverIndex, ry::receiverOf(c, receiverIndex));
}

int32_t start(const char* imageName, void** place) {
  if (!imageName || !place) return ZO_NULL_ARGUMENT;
  *place = nullptr;
  pending = Registration{};
  // CALLIN_FAIL_HANDLE=1 makes the handle allocation fail (a test hook).
  const char* failHandle = getenv("CALLIN_FAIL_HANDLE");
  bool fail = failHandle && strcmp(failHandle, "1") == 0;
  auto* h = fail ? nullptr : static_cast<CallinHandle*>(calloc(1, sizeof(CallinHandle)));
  if (!h) return ZO_NO_MEMORY;
  copyText(h->imageName, imageName);
  h->argumentCount = 3;
  snprintf(h->imageArgument, sizeof h->imageArgument, "-i%s", h->imageName);
  strcpy(h->lconArgument, "-lcon");
  static char programName[] = "ZOXT";
  h->arguments[0] = programName;
  h->arguments[1] = h->imageArgument;
  h->arguments[2] = h->lconArgument;
  h->arguments[3] = nullptr;
  h->environment[0] = nullptr;

  selectHostVariant(HostCallin);
  ImageRecord* image = RyInitializeImage();
  if (!image) {
    RyReportError(VmErrorNoMemory, nullptr);
    free(h);
    return ZO_START_FAILED;
  }
  image->userPrimitives = kCallinTable;
  if (int32_t code = RyInitializeTargetInterface(h->argumentCount, h->arguments, h->environment,
                                                 image)) {
    RyReportError(code, image);
    stopImage(image, false);
    free(h);
    return ZO_START_FAILED;
  }
  if (!parseHostOptions(h->argumentCount, h->arguments, h->environment, image)) {
    RyReportError(VmErrorImageNotFound, image);
    stopImage(image, true);
    free(h);
    return ZO_NO_IMAGE_FILE;
  }
  if (int32_t code = RyLoadFileImage(h->argumentCount, h->arguments, h->environment, image)) {
    stopImage(image, true);
    free(h);
    return code;
  }
  pending = Registration{};
  setHostCurrentImage(image);
  int32_t code = RyExecuteImage(image);
  if (code == 0 && pending.block != 0) {
    h->magic = ZO_MAGIC;
    h->image = image;
    h->sharedBlock = pending.block;
    h->receiver = pending.receiver;
    h->selector = pending.selector;
    pending = Registration{};
    *place = h;
    return ZO_OK;
  }
  pending = Registration{};
  stopImage(image, true);
  free(h);
  return code == 0 ? ZO_NOT_REGISTERED : code;
}

int32_t run(void** place, const char* text1, const char* text2, int32_t length, const void* data,
            uint32_t* result) {
  if (!place || !*place || !text1 || !text2) return ZO_NULL_ARGUMENT;
  if (length > 0 && !data) return ZO_NO_DATA;
  auto* h = static_cast<CallinHandle*>(*place);
  if (h->magic != ZO_MAGIC) return ZO_BAD_HANDLE;
  if (!h->image) return ZO_NO_IMAGE;
  if (!h->receiver || !h->selector || !h->sharedBlock) return ZO_NOT_REGISTERED;

  auto* block = static_cast<CallinSharedBlock*>(lowPointer(h->sharedBlock));
  memset(block->text1, 0, sizeof block->text1);
  memset(block->text2, 0, sizeof block->text2);
  copyText(block->text1, text1);
  copyText(block->text2, text2);

  void* bounce = nullptr;
  if (length <= 0) {
    block->length = 0;
    block->data = 0;
  } else {
    uintptr_t address = reinterpret_cast<uintptr_t>(data);
    if (address > 0xFFFFFFFFu - uint32_t(length)) {
      bounce = lowAlloc(size_t(length));
      if (!bounce) return VmErrorNoMemory;
      memcpy(bounce, data, size_t(length));
      address = lowAddress(bounce);
    }
    block->length = uint32_t(length);
    block->data = uint32_t(address);
  }

  setHostCurrentImage(h->image);
  VmContext* c = h->image->vmContext;
  ObjectRef answer = RY_NIL;
  int32_t code = RySendMessage(c, &answer, h->receiver, h->selector, 0);
  if (bounce) {
    // The data belongs to the caller: the image may have changed it.
    memcpy(const_cast<void*>(data), bounce, size_t(length));
    lowFree(bounce);
  }
  if (code != 0) return code;
  uint32_t value = 0;
  if (RyGetU32(answer, &value, c) != 0) value = 0;
  if (result) *result = value;
  return ZO_OK;
}

int32_t stop(void** place) {
  if (!place || !*place) return ZO_NULL_ARGUMENT;
  auto* h = static_cast<CallinHandle*>(*place);
  if (h->magic != ZO_MAGIC) return ZO_BAD_HANDLE;
  if (!h->image) return ZO_NO_IMAGE;
  stopImage(h->image, true);
  h->magic = 0;
  free(h);
  *place = nullptr;
  return ZO_OK;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void zostart(const char* imageName, void** handlePlace,
                                                    int32_t* resultCode) {
  if (!resultCode) return;
  *resultCode = 0;
  *resultCode = start(imageName, handlePlace);
}

__attribute__((visibility("default"))) void zorun(void** handlePlace, const char* text1,
                                                  const char* text2, int32_t length,
                                                  const void* data, int32_t* resultCode,
                                                  uint32_t* result) {
  if (!resultCode) return;
  *resultCode = 0;
  *resultCode = run(handlePlace, text1, text2, length, data, result);
}

__attribute__((visibility("default"))) void zostop(void** handlePlace, int32_t* resultCode) {
  if (!resultCode) return;
  *resultCode = 0;
  *resultCode = stop(handlePlace);
}

// The user primitive under its own name, for hosts that bind it directly.
__attribute__((visibility("default"))) int32_t ZOInitialize(VmContext* c, int32_t argumentCount,
                                                            int32_t receiverIndex) {
  return ZOInitializePrimitive(c, argumentCount, receiverIndex);
}

}  // extern "C"
