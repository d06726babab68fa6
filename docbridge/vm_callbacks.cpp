// vm_callbacks.cpp: the registration primitives for the enumeration callback
// and the timer, the timer loop, and the routines that send and post to the
// image.
//
// State is per process. The timer loop runs on the thread that called
// QXSTARTTIMER while the image unregisters on the VM's thread, so the pairs
// (receiver, selector) are each one atomic 64-bit word (a reader never sees
// a receiver with the selector of another registration, or a cleared
// selector with a live receiver), the running flag is taken with a
// compare-exchange, and the tick count is atomic.
//
// The registered objects are held outside the heap, where the VM cannot
// update them. While SendToVmCallback allocates, it keeps the receiver on
// the operand stack and stores back the address it has after the
// allocations, so its own allocations never leave the registration stale;
// images should still register objects that do not move (old or fixed
// space), since the VM may move new objects between calls.
#include <atomic>
#include <chrono>
#include <thread>

#include "callbacks.h"
#include "docbridge.h"
#include "objengine.h"
#include "vmprim.h"

namespace {

// receiver in the low word, selector in the high word; 0: none.
std::atomic<uint64_t> callbackPair{0};
std::atomic<uint64_t> timerPair{0};
std::atomic<ImageRecord*> currentImage{nullptr};
std::atomic<bool> timerRunning{false};
std::atomic<uint32_t> tickCount{0};

inline uint64_t pairOf(ObjectRef receiver, ObjectRef selector) {
  return uint64_t(receiver) | (uint64_t(selector) << 32);
}
inline ObjectRef receiverIn(uint64_t pair) { return ObjectRef(pair); }
inline ObjectRef selectorIn(uint64_t pair) { return ObjectRef(pair >> 32); }

int32_t registerPair(std::atomic<uint64_t>& pair, VmContext* context, int32_t argumentCount,
                     int32_t receiverIndex) {
  currentImage.store(context->imageRecord);
  if (argumentCount != 2) return ry::primFail(context, VmErrorArgumentCount, -1);
  ObjectRef receiver = ry::argumentOf(context, receiverIndex, 1);
  ObjectRef selector = ry::argumentOf(context, receiverIndex, 2);
  // A receiver of 0 would read as "none"; no object reference is 0.
  pair.store(pairOf(receiver, selector));
  return ry::primAnswer(context, receiverIndex, RY_TRUE);
}

int32_t unregisterPair(std::atomic<uint64_t>& pair, VmContext* context, int32_t argumentCount,
                       int32_t receiverIndex) {
  currentImage.store(context->imageRecord);
  if (argumentCount != 0) return ry::primFail(context, VmErrorArgumentCount, -1);
  pair.store(0);
  return ry::primAnswer(context, receiverIndex, RY_TRUE);
}

VmContext* sendContext() {
  ImageRecord* image = currentImage.load();
  return image ? image->vmContext : nullptr;
}

}  // namespace

namespace docbridge {

bool HasVmCallback() { return receiverIn(callbackPair.load()) != 0; }

uint32_t SendToVmCallback(uint32_t a, uint32_t b) {
  uint64_t pair = callbackPair.load();
  ObjectRef receiver = receiverIn(pair);
  if (receiver == 0) return 0;
  VmContext* context = sendContext();
  if (!context) return 0;
  ObjectRef selector = selectorIn(pair);

  ry::pushRef(context, receiver);
  ObjectRef first = 0;
  if (RyMakeUnsignedInteger(a, &first, context) != 0) {
    ry::popRef(context);
    return 0;
  }
  ry::pushRef(context, first);
  ObjectRef second = 0;
  int32_t made = RyMakeUnsignedInteger(b, &second, context);
  first = ry::popRef(context);
  receiver = ry::popRef(context);
  // Keep the registration current if the allocations moved the receiver and
  // the image has not registered another one meanwhile.
  if (receiver != receiverIn(pair)) callbackPair.compare_exchange_strong(pair, pairOf(receiver, selector));
  if (made != 0) return 0;

  ObjectRef answer = 0;
  if (RySendMessage(context, &answer, receiver, selector, 2, first, second) != 0) return 0;
  uint32_t value = 0;
  if (RyGetU32(answer, &value, context) != 0) return 0;
  return value;
}

void PostTimerTick() {
  uint64_t pair = timerPair.load();
  if (receiverIn(pair) == 0) return;
  VmContext* context = sendContext();
  if (!context) return;
  RyPostAsyncMessage(context, receiverIn(pair), selectorIn(pair), 0);
}

void SleepMilliseconds(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace docbridge

extern "C" {

int32_t QXREGISTERCALLBACK(VmContext* context, int32_t argumentCount, int32_t receiverIndex) {
  return registerPair(callbackPair, context, argumentCount, receiverIndex);
}
int32_t QXUNREGISTERCALLBACK(VmContext* context, int32_t argumentCount, int32_t receiverIndex) {
  return unregisterPair(callbackPair, context, argumentCount, receiverIndex);
}
int32_t QXREGISTERTIMERCALLBACK(VmContext* context, int32_t argumentCount, int32_t receiverIndex) {
  return registerPair(timerPair, context, argumentCount, receiverIndex);
}
int32_t QXUNREGISTERTIMERCALLBACK(VmContext* context, int32_t argumentCount, int32_t receiverIndex) {
  return unregisterPair(timerPair, context, argumentCount, receiverIndex);
}

uint32_t QXNOTESVERSION(void) { return 4; }
uint32_t GETSTATUS(void) { return 1001; }

// Posts a tick, sleeps the interval and counts, for as long as a timer
// receiver is registered; a second call while a loop runs answers at once.
uint32_t QXSTARTTIMER(uint32_t intervalMs) {
  bool idle = false;
  if (!timerRunning.compare_exchange_strong(idle, true)) return tickCount.load();
  while (receiverIn(timerPair.load()) != 0) {
    docbridge::PostTimerTick();
    docbridge::SleepMilliseconds(intervalMs);
    tickCount.fetch_add(1);
  }
  timerRunning.store(false);
  return tickCount.load();
}

}  // extern "C"
