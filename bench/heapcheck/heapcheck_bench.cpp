// Builds a heap of about a million small objects that refer to each other
// and times, on it: a bare walk (RyAllObjectsDo with a counting function),
// a walk that reads every slot too, the verifier's segment walks, the whole verifier, and the memory
// statistics walk over the whole heap. Each is the best of several rounds
// and is printed as objects per second and as its time against the bare
// walk measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "heapcheck.h"
#include "objengine_testkit.h"
#include "spacecalc.h"
#include "vmprim.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double bestSeconds(int rounds, F&& f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

void countObject(ObjectRef, void* data) { ++*static_cast<uint64_t*>(data); }

// A second floor: the walk that also reads every slot of pointer objects.
void sumSlots(ObjectRef r, void* data) {
  uint64_t sum = ry::classOf(r);
  if (ry::isPointerObject(r))
    for (uint32_t i = 0, n = ry::byteSizeOf(r) / 4; i < n; ++i) sum += ry::slotAt(r, i);
  *static_cast<uint64_t*>(data) += sum;
}

// The console output of the verifier goes to /dev/null while timing.
struct QuietStdout {
  int saved;
  QuietStdout() {
    fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

int32_t callPrimitive(VmContext* c, PrimitiveFunction fn, ObjectRef receiver) {
  ry::pushRef(c, receiver);
  int32_t rc = fn(c, 0, 0);
  ry::popRef(c);
  return rc;
}

}  // namespace

int main() {
  oetk::TestImage t;
  VmContext* c = t.context;
  ObjectRef array = ry::knownClass(c, KnownArray);
  // Old space: 3-slot Arrays (24 bytes each) chained to their predecessor,
  // with a SmallInteger and nil; new space: the same, chained within it.
  ObjectRef prev = RY_NIL;
  for (int i = 0; i < 1000000; ++i) {
    ObjectRef a = OeAllocateIn(c, array, 3, OeSpaceOld);
    if (!a) break;
    ry::slots(a)[0] = prev;
    ry::slots(a)[1] = ry::makeSmallInteger(i);
    prev = a;
  }
  prev = RY_NIL;
  for (int i = 0; i < 150000; ++i) {
    ObjectRef a = OeAllocateIn(c, array, 3, OeSpaceNew);
    if (!a || OeSpaceOf(c, a) != OeSpaceNew) break;
    ry::slots(a)[0] = prev;
    ry::slots(a)[2] = ry::makeCharacter('x');
    prev = a;
  }
  uint64_t objects = 0;
  RyAllObjectsDo(c, countObject, &objects);

  constexpr int kRounds = 11;
  double bare = bestSeconds(kRounds, [&] {
    uint64_t n = 0;
    RyAllObjectsDo(c, countObject, &n);
    benchmark::DoNotOptimize(n);
  });
  double slotWalk = bestSeconds(kRounds, [&] {
    uint64_t sum = 0;
    RyAllObjectsDo(c, sumSlots, &sum);
    benchmark::DoNotOptimize(sum);
  });
  double walks, whole;
  {
    QuietStdout quiet;
    walks = bestSeconds(kRounds, [&] { callPrimitive(c, VMprRyVerifyMemorySpaces, RY_NIL); });
    whole = bestSeconds(kRounds, [&] { RyVerifyImage(c); });
  }
  ObjectRef listed = oetk::makeArray(
      c, {array, ry::knownClass(c, KnownString), ry::knownClass(c, KnownSymbol)}, OeSpaceOld);
  double stats = bestSeconds(kRounds, [&] {
    if (callPrimitive(c, VMprComputeMemorySizes, listed) != 1) fprintf(stderr, "statistics failed\n");
  });

  printf("heap of %llu objects\n", static_cast<unsigned long long>(objects));
  auto report = [&](const char* what, double s) {
    printf("%-38s %7.1f M objects/s  ratio %5.2f (time against the bare walk)\n", what,
           objects / s / 1e6, s / bare);
  };
  report("bare walk (RyAllObjectsDo)", bare);
  report("slot walk (every slot read)", slotWalk);
  report("verifier segment walks", walks);
  report("verifier whole check", whole);
  report("memory statistics (whole heap)", stats);
  return 0;
}
