// move.cpp: the move test mode and the store check.
//
// A move copies new space [base, alloc) to a fresh window of the reserved
// ring, adds the distance to every reference into the old window (new
// objects, remembered old objects or, after an overflow of the remembered
// set, every old object, the operand stack, the context's root words and
// known objects, the host area's handlers, pending posts and the stand-in's
// own references), and makes the old window inaccessible. A reference that
// a primitive kept in a local across the move then faults, and the SIGSEGV
// handler names it. Windows are never reused until the ring wraps, so a
// reference held across several moves still goes stale.
//
// The store check: every old object that refers to new space must carry
// Remembered; a missing RyRememberObjectStore would otherwise leave that
// slot dangling after a move.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"

namespace oe {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kSlack = 64u << 10;
constexpr int kMaxWindows = 1 << 14;

// Retired windows, process-wide so that the signal handler can read them.
struct Retired {
  uintptr_t base;
  uintptr_t size;  // 0: reused since, no longer diagnosed
  uintptr_t target;
  uint32_t move;
};
Retired gRetired[kMaxWindows];
std::atomic<int> gRetiredCount{0};
std::atomic<uint32_t> gMoveNumber{0};
bool gHandlerInstalled = false;
struct sigaction gPrevious;

size_t pageRound(size_t n) { return (n + kPage - 1) / kPage * kPage; }

void writeAll(const char* s, size_t n) {
  while (n > 0) {
    ssize_t k = write(2, s, n);
    if (k <= 0) return;
    s += k;
    n -= size_t(k);
  }
}

// Async-signal-safe hex formatting.
char* putHex(char* p, uintptr_t v) {
  *p++ = '0';
  *p++ = 'x';
  char tmp[16];
  int n = 0;
  do {
    tmp[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  while (n) *p++ = tmp[--n];
  return p;
}
char* putDec(char* p, uint32_t v) {
  char tmp[12];
  int n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = tmp[--n];
  return p;
}
char* putStr(char* p, const char* s) {
  while (*s) *p++ = *s++;
  return p;
}

uintptr_t forwardFrom(uintptr_t a, int from) {
  int count = gRetiredCount.load();
  for (int i = from; i < count; ++i) {
    const Retired& w = gRetired[i];
    if (w.size && a >= w.base && a < w.base + w.size) a = a - w.base + w.target;
  }
  return a;
}

void onFault(int sig, siginfo_t* info, void* uc) {
  uintptr_t a = uintptr_t(info->si_addr);
  int count = gRetiredCount.load();
  for (int i = 0; i < count; ++i) {
    const Retired& w = gRetired[i];
    if (w.size == 0 || a < w.base || a >= w.base + w.size) continue;
    char msg[200];
    char* p = putStr(msg, "objengine: stale object reference ");
    p = putHex(p, a);
    p = putStr(p, " used after move #");
    p = putDec(p, w.move);
    p = putStr(p, " (object now at ");
    p = putHex(p, forwardFrom(a, i));
    p = putStr(p, ")\n");
    writeAll(msg, size_t(p - msg));
    signal(SIGABRT, SIG_DFL);
    abort();
  }
  // Not ours: hand the fault on.
  if (gPrevious.sa_flags & SA_SIGINFO) {
    if (gPrevious.sa_sigaction) {
      gPrevious.sa_sigaction(sig, info, uc);
      return;
    }
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
}

void installHandler() {
  if (gHandlerInstalled) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onFault;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &gPrevious);
  gHandlerInstalled = true;
}

struct Relocator {
  HeapAddr from, to;  // [from, to) moved by delta
  uint32_t delta;
  void operator()(ObjectRef& r) const {
    if (oe::isObject(r) && r >= from && r < to) r += delta;
  }
};

void relocateObject(ObjectRef obj, const Relocator& rel) {
  ObjectHeader* h = oe::header(obj);
  rel(h->classPointer);
  if ((h->flags & Format) != FormatPointers) return;
  ObjectRef* s = oe::slots(obj);
  for (uint32_t i = 0; i < h->byteSize / 4; ++i) rel(s[i]);
}

}  // namespace

ObjectRef forward(ObjectRef r) { return ObjectRef(forwardFrom(r, 0)); }

void forgetWindows(Engine* e) {
  uintptr_t lo = uintptr_t(e->ring), hi = lo + e->ringSize;
  int count = gRetiredCount.load();
  for (int i = 0; i < count; ++i)
    if (gRetired[i].base >= lo && gRetired[i].base < hi) gRetired[i].size = 0;
}

int32_t checkStores(Engine* e, char* message, int32_t size) {
  int32_t bad = 0;
  MemorySegment* n = e->segments[0];
  auto isNew = [&](ObjectRef r) { return oe::isObject(r) && r >= n->base && r < n->alloc; };
  for (int s = OeSpaceOld; s <= OeSpaceRom; ++s) {
    walkSegment(e->segments[s], [&](ObjectRef obj) {
      ObjectHeader* h = oe::header(obj);
      if (h->flags & Remembered) return;
      auto report = [&](int32_t slot, ObjectRef v) {
        if (bad++ == 0 && message && size > 0) {
          if (slot < 0)
            snprintf(message, size_t(size),
                     "objengine: store check: object 0x%x has class word 0x%x in new space without "
                     "RyRememberObjectStore", obj, v);
          else
            snprintf(message, size_t(size),
                     "objengine: store check: object 0x%x slot %d holds new object 0x%x without "
                     "RyRememberObjectStore", obj, slot, v);
        }
      };
      if (isNew(h->classPointer)) report(-1, h->classPointer);
      if ((h->flags & Format) != FormatPointers) return;
      ObjectRef* w = oe::slots(obj);
      for (uint32_t i = 0; i < h->byteSize / 4; ++i)
        if (isNew(w[i])) report(int32_t(i), w[i]);
    });
  }
  return bad;
}

void moveNewSpace(Engine* e, uint32_t need) {
  if (modes().storeCheck) {
    char msg[256];
    if (checkStores(e, msg, sizeof msg) > 0) {
      diag("%s\n", msg);
      abort();
    }
  }
  MemorySegment* m = e->segments[0];
  size_t used = m->alloc - m->base;
  size_t cap = pageRound(used + need + kSlack);
  size_t start = e->windowStart + e->windowSize;
  if (start + cap > e->ringSize) {
    start = 0;
    if (cap > e->windowStart) return;  // no room apart from the present window
  }
  char* to = e->ring + start;
  if (mprotect(to, cap, PROT_READ | PROT_WRITE) != 0) return;
  // A reused stretch of the ring no longer stands for an old window.
  int count = gRetiredCount.load();
  for (int i = 0; i < count; ++i) {
    Retired& w = gRetired[i];
    if (w.size && w.base < uintptr_t(to) + cap && uintptr_t(to) < w.base + w.size) w.size = 0;
  }
  char* from = e->ring + e->windowStart;
  memcpy(to, from, used);
  Relocator rel{m->base, m->alloc, uint32_t(uintptr_t(to) - uintptr_t(from))};
  HeapAddr newBase = HeapAddr(uintptr_t(to));

  // New objects and free-chunk links, at their new place.
  MemorySegment moved = *m;
  moved.base = newBase;
  moved.alloc = newBase + HeapAddr(used);
  rel(moved.freeChunks);
  if (moved.freeChunks) {
    for (HeapAddr p = moved.freeChunks; p; ) {
      uint32_t& link = oe::units32(p)[0];
      rel(link);
      p = link;
    }
  }
  walkSegment(&moved, [&](ObjectRef obj) { relocateObject(obj, rel); });

  // Old objects that refer to new space.
  if (e->image->heapFlags & RY_REMEMBERED_SET_OVERFLOW) {
    for (int s = OeSpaceOld; s <= OeSpaceRom; ++s)
      walkSegment(e->segments[s], [&](ObjectRef obj) { relocateObject(obj, rel); });
  } else {
    MemorySegment* rs = e->context->rememberedSetSegment;
    for (HeapAddr p = rs->rememberedFill; p < rs->rememberedTop; p += 4)
      relocateObject(*reinterpret_cast<uint32_t*>(uintptr_t(p)), rel);
  }

  // Roots.
  VmContext* c = e->context;
  ObjectRef* stackBottom = oe::slots(e->stackObject);
  for (ObjectRef* p = stackBottom; p < c->stackPointer && p < e->stackEnd; ++p) *p = RY_NIL;
  for (ObjectRef* p = c->stackPointer; p < e->stackEnd; ++p) rel(*p);
  for (ObjectRef& w : c->rootSlots) rel(w);
  rel(c->knownObjects);
  if (HostCallbackArea* a = e->image->hostArea) {
    rel(a->windowProcHandler);
    rel(a->helpHookHandler);
  }
  {
    std::lock_guard<std::mutex> g(e->postLock);
    for (Post& p : e->posts) {
      rel(p.receiver);
      rel(p.selector);
      for (ObjectRef& a : p.arguments) rel(a);
    }
  }
  rel(e->lastAnswer);
  rel(e->nextReceiver);
  rel(e->callinBlock);
  rel(e->callinReceiver);
  for (ObjectRef* r : e->roots) rel(*r);
  bool keysMoved = false;
  for (auto& kv : e->methods)
    if (inNewSpace(e, kv.first.first) || inNewSpace(e, kv.first.second)) keysMoved = true;
  if (keysMoved) {
    std::map<std::pair<ObjectRef, ObjectRef>, Method> next;
    for (auto& kv : e->methods) {
      auto k = kv.first;
      rel(k.first);
      rel(k.second);
      next[k] = kv.second;
    }
    e->methods.swap(next);
  }

  // Retire the old window.
  installHandler();
  uint32_t number = ++gMoveNumber;
  int slot = gRetiredCount.load();
  if (slot == kMaxWindows) {
    // Drop the windows the ring has reused since; order stays chronological.
    int kept = 0;
    for (int i = 0; i < slot; ++i)
      if (gRetired[i].size) gRetired[kept++] = gRetired[i];
    if (kept == slot) kept = 0;  // all still live: start over, losing only diagnostics
    gRetiredCount.store(kept);
    slot = kept;
  }
  if (slot < kMaxWindows) {
    gRetired[slot] = Retired{uintptr_t(from), e->windowSize, uintptr_t(to), number};
    gRetiredCount.store(slot + 1);
  }
  mprotect(from, e->windowSize, PROT_NONE);

  m->base = moved.base;
  m->alloc = moved.alloc;
  m->scan = moved.alloc;
  m->freeChunks = moved.freeChunks;
  m->limit = m->end = newBase + HeapAddr(cap);
  e->windowStart = start;
  e->windowSize = cap;
  e->spaceBase[0] = to;
  e->spaceSize[0] = cap;
  ++e->moves;
}

void allocationEvent(Engine* e, uint32_t need) {
  int32_t every = modes().moveEvery;
  if (every <= 0) return;
  if (++e->moveTick % uint32_t(every) == 0) moveNewSpace(e, need);
}

}  // namespace oe

using namespace oe;

extern "C" {

int32_t OeMoveNewSpace(VmContext* context) {
  if (!context) return 0;
  moveNewSpace(engineOf(context), 0);
  return int32_t(gMoveNumber.load());
}

ObjectRef OeForward(VmContext*, ObjectRef object) {
  return oe::isObject(object) ? forward(object) : object;
}

int32_t OeCheckStores(VmContext* context, char* message, int32_t size) {
  if (message && size > 0) message[0] = 0;
  return context ? checkStores(engineOf(context), message, size) : 0;
}

void OeAddRoot(VmContext* context, ObjectRef* slot) {
  if (context && slot) engineOf(context)->roots.push_back(slot);
}

void OeRemoveRoot(VmContext* context, ObjectRef* slot) {
  if (!context) return;
  auto& v = engineOf(context)->roots;
  for (size_t i = v.size(); i-- > 0;)
    if (v[i] == slot) {
      v.erase(v.begin() + long(i));
      return;
    }
}

uint32_t OeMoveCount(VmContext* context) { return context ? engineOf(context)->moves : 0; }

}  // extern "C"
