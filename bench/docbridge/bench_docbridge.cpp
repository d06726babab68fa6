// bench_docbridge: what the document-database layer adds, printed as ratios
// against floors measured in the same run:
//  - SendToVmCallback (two integer conversions, stack traffic and a send)
//    against a bare RySendMessage with ready-made arguments, for small
//    numbers and for numbers that need large integers;
//  - QXIDENUMERATE of 100000 IDs to the image against IDEnumerate of the same
//    table with a routine that does nothing (the stand-in's own walk);
//  - the timer's mean tick period against its interval (posting and the
//    loop's own work add to each period; there is no catch-up).
// Each figure is the best of three passes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "callbacks.h"
#include "docbridge.h"
#include "lowmem.h"
#include "notes_control.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

template <typename F>
double best(F f) {
  double b = 1e30;
  for (int pass = 0; pass < 3; ++pass) b = std::min(b, f());
  return b;
}

int32_t answerOne(VmContext* c, int32_t, int32_t receiverIndex) {
  return ry::primAnswer(c, receiverIndex, ry::makeSmallInteger(1));
}

std::atomic<int> ticks{0};
int stopAfter = 0;
int32_t tick(VmContext* c, int32_t, int32_t receiverIndex) {
  if (++ticks == stopAfter) {
    ry::pushRef(c, RY_NIL);
    QXUNREGISTERTIMERCALLBACK(c, 0, 0);
    ry::popRef(c);
  }
  return ry::primAnswer(c, receiverIndex, RY_NIL);
}

STATUS nothing(void*, DWORD) { return NOERROR; }

}  // namespace

int main() {
  NotesSetRecording(0);
  oetk::TestImage image;
  VmContext* c = image.context;
  ObjectRef cls = oetk::makeClass(c, "Sink");
  ObjectRef receiver = oetk::makeInstance(c, cls, 0, OeSpaceOld);
  ObjectRef selector = oetk::makeSymbol(c, "value:with:");
  OeDefineMethod(c, cls, "value:with:", answerOne, nullptr);
  oetk::invokePrimitive(c, QXREGISTERCALLBACK, RY_NIL, {receiver, selector});

  constexpr int kSends = 200000;
  double bare = best([&] {
    auto t = Clock::now();
    for (int k = 0; k < kSends; ++k) {
      ObjectRef out;
      RySendMessage(c, &out, receiver, selector, 2, ry::makeSmallInteger(0), ry::makeSmallInteger(k & 0xFFFF));
    }
    return seconds(t);
  });
  double small = best([&] {
    auto t = Clock::now();
    for (int k = 0; k < kSends; ++k) docbridge::SendToVmCallback(0, uint32_t(k & 0xFFFF));
    return seconds(t);
  });
  // Large integers are garbage the stand-in never collects: fewer sends, and
  // each must be answered (a 0 would mean the heap ran out).
  constexpr int kLargeSends = 20000;
  int unanswered = 0;
  double large = best([&] {
    auto t = Clock::now();
    for (int k = 0; k < kLargeSends; ++k)
      if (docbridge::SendToVmCallback(0x80000000u, 0x80000000u + uint32_t(k)) != 1) ++unanswered;
    return seconds(t);
  });
  std::printf("send to image, small numbers:  %.3f us  (bare send %.3f us)  ratio %.2f\n", small / kSends * 1e6,
              bare / kSends * 1e6, small / bare);
  std::printf("send to image, large integers: %.3f us  ratio %.2f%s\n", large / kLargeSends * 1e6,
              large / kLargeSends / (bare / kSends), unanswered ? "  (some sends unanswered: heap full)" : "");

  constexpr uint32_t kIds = 100000;
  DHANDLE table = 0;
  IDCreateTable(4, &table);
  for (uint32_t k = 1; k <= kIds; ++k) IDInsert(table, k * 4, nullptr);
  uint16_t* cell = static_cast<uint16_t*>(lowAlloc(4));
  *cell = table;
  double walk = best([&] {
    auto t = Clock::now();
    IDEnumerate(table, nothing, nullptr);
    return seconds(t);
  });
  double enumerate = best([&] {
    auto t = Clock::now();
    QXIDENUMERATE(lowAddress(cell), 0, 0);
    return seconds(t);
  });
  std::printf("enumerate %u ids to the image: %.1f ms  (stand-in walk %.1f ms)  ratio %.1f, %.3f us per id\n", kIds,
              enumerate * 1e3, walk * 1e3, enumerate / walk, enumerate / kIds * 1e6);
  lowFree(cell);

  ObjectRef clockClass = oetk::makeClass(c, "Clock");
  ObjectRef clock = oetk::makeInstance(c, clockClass, 0, OeSpaceOld);
  ObjectRef tickSelector = oetk::makeSymbol(c, "tick");
  OeDefineMethod(c, clockClass, "tick", tick, nullptr);
  constexpr int kTicks = 50;
  constexpr uint32_t kInterval = 5;
  stopAfter = kTicks;
  oetk::invokePrimitive(c, QXREGISTERTIMERCALLBACK, RY_NIL, {clock, tickSelector});
  std::atomic<bool> done{false};
  auto t = Clock::now();
  std::thread loop([&] {
    QXSTARTTIMER(kInterval);
    done = true;
  });
  while (!done) {
    OeRunPosted(c);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  double elapsed = seconds(t);
  loop.join();
  OeRunPosted(c);
  double period = elapsed / ticks.load();
  std::printf("timer: %d ticks of %u ms, mean period %.3f ms  ratio %.3f\n", ticks.load(), kInterval, period * 1e3,
              period * 1e3 / kInterval);
  return 0;
}
