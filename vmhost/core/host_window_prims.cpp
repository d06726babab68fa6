// The window primitives installWindowProc, installHelpHookProc and
// notifySleepInOS, and the callbacks behind them: a window procedure and a
// help hook that forward window-system calls into the image as message
// sends, and the wake-up that pokes the image's message queue when the VM
// gets a posted message while it waits in the system.
//
// The callbacks run on the image's thread and reach the image through the
// process-wide current image record and its HostCallbackArea. The area's
// inDefaultProc flag keeps a message that arrives while the handler is in
// the default window procedure from re-entering the image. Integers made
// for a send may move objects, so each is pushed on the operand stack until
// the send, and the handler is read from the area only after the last one
// was made.
#include "host_core.h"
#include "vmprim.h"

namespace {

// A handler is an object whose slot 0 is the selector and slot 2 the
// receiver. Anything smaller cannot be sent through and counts as a failed
// send.
bool handlerParts(ObjectRef handler, ObjectRef* receiver, ObjectRef* selector) {
  if (!ry::isObject(handler) || !ry::isPointerObject(handler) || ry::byteSizeOf(handler) < 12)
    return false;
  *selector = ry::slotAt(handler, 0);
  *receiver = ry::slotAt(handler, 2);
  return true;
}

int32_t installCallback(VmContext* c, int32_t receiverIndex, bool window) {
  ImageRecord* image = c->imageRecord;
  HostCallbackArea* area = image->hostArea;
  setHostCurrentImage(image);
  area->imageRecord = image;
  ObjectRef handler = ry::argumentOf(c, receiverIndex, 1);
  if (window)
    area->windowProcHandler = handler;
  else
    area->helpHookHandler = handler;
  uint32_t address = window ? windowProcCallbackAddress() : helpHookCallbackAddress();
  ObjectRef out;
  if (address == 0 || RyMakeUnsignedInteger(address, &out, c) != 0)
    return ry::primFail(c, VmErrorInvalidClass, 1);
  return ry::primAnswer(c, receiverIndex, out);
}

MRESULT defaultProc(HostCallbackArea* area, HWND w, ULONG m, MPARAM p1, MPARAM p2) {
  area->inDefaultProc = 1;
  MRESULT r = WinDefWindowProc(w, m, p1, p2);
  area->inDefaultProc = 0;
  return r;
}

}  // namespace

extern "C" {

int32_t installWindowProc(VmContext* c, int32_t, int32_t receiverIndex) {
  return installCallback(c, receiverIndex, true);
}

int32_t installHelpHookProc(VmContext* c, int32_t, int32_t receiverIndex) {
  return installCallback(c, receiverIndex, false);
}

int32_t notifySleepInOS(VmContext* c, int32_t, int32_t receiverIndex) {
  uint32_t queue;
  if (RyGetU32(ry::argumentOf(c, receiverIndex, 1), &queue, c) != 0)
    return ry::primFail(c, VmErrorInvalidClass, 1);
  ImageRecord* image = c->imageRecord;
  image->hostArea->wakeQueue = queue;
  setHostCurrentImage(image);
  RyNotifyOnPost(queue != 0 ? wakeSleepingQueue : nullptr, c);
  if (c->postState == -1) wakeSleepingQueue();
  return ry::primAnswer(c, receiverIndex, ry::receiverOf(c, receiverIndex));
}

void wakeSleepingQueue(void) {
  ImageRecord* image = hostCurrentImage();
  if (!image || !image->hostArea) return;
  uint32_t queue = image->hostArea->wakeQueue;
  if (queue != 0) WinPostQueueMsg(HMQ(queue), WM_NULL, 0, 0);
}

MRESULT windowProcCallback(HWND window, ULONG message, MPARAM parameter1, MPARAM parameter2) {
  ImageRecord* image = hostCurrentImage();
  if (!image || !image->hostArea || !image->vmContext)
    return WinDefWindowProc(window, message, parameter1, parameter2);
  HostCallbackArea* area = image->hostArea;
  if (area->bypassWindowProc || area->inDefaultProc)
    return WinDefWindowProc(window, message, parameter1, parameter2);
  VmContext* c = image->vmContext;

  area->argumentConversionFailed = 0;
  const uint32_t words[3] = {window, message, parameter1};
  int pushed = 0;
  ObjectRef made;
  ObjectRef last = 0;
  bool failed = false;
  for (uint32_t w : words) {
    if (RyMakeUnsignedInteger(w, &made, c) != 0) {
      failed = true;
      break;
    }
    ry::pushRef(c, made);
    ++pushed;
  }
  if (!failed && RyMakeUnsignedInteger(parameter2, &last, c) != 0) failed = true;
  if (failed) {
    while (pushed-- > 0) ry::popRef(c);
    area->argumentConversionFailed = 1;
    return defaultProc(area, window, message, parameter1, parameter2);
  }
  ObjectRef p1 = ry::popRef(c);
  ObjectRef m = ry::popRef(c);
  ObjectRef w = ry::popRef(c);

  ObjectRef receiver, selector, answer = RY_NIL;
  if (!handlerParts(area->windowProcHandler, &receiver, &selector) ||
      RySendMessage(c, &answer, receiver, selector, 4, w, m, p1, last) != 0)
    return defaultProc(area, window, message, parameter1, parameter2);

  int32_t signedValue;
  if (RyGetI32(answer, &signedValue, c) == 0) return MRESULT(signedValue);
  uint32_t unsignedValue;
  if (RyGetU32(answer, &unsignedValue, c) == 0) return unsignedValue;
  return WinDefWindowProc(window, message, parameter1, parameter2);
}

BOOL helpHookCallback(uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4,
                      uint32_t word5) {
  ImageRecord* image = hostCurrentImage();
  if (!image || !image->hostArea || !image->vmContext) return TRUE;
  VmContext* c = image->vmContext;
  const uint32_t words[5] = {word1, word2, word3, word4, word5};
  int pushed = 0;
  for (uint32_t w : words) {
    ObjectRef made;
    if (RyMakeUnsignedInteger(w, &made, c) != 0) {
      while (pushed-- > 0) ry::popRef(c);
      return TRUE;
    }
    ry::pushRef(c, made);
    ++pushed;
  }
  ObjectRef a[5];
  for (int i = 4; i >= 0; --i) a[i] = ry::popRef(c);
  ObjectRef receiver, selector, answer = RY_NIL;
  if (!handlerParts(image->hostArea->helpHookHandler, &receiver, &selector)) return TRUE;
  if (RySendMessage(c, &answer, receiver, selector, 5, a[0], a[1], a[2], a[3], a[4]) != 0)
    return TRUE;
  return answer == RY_FALSE ? FALSE : TRUE;
}

}  // extern "C"
