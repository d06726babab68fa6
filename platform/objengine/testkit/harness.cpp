// harness.cpp: invokePrimitive, which calls a primitive in the VM's
// convention and checks that it kept the convention: the stack pointer as
// it came, a failure leaving the stack as found, a success changing only the
// receiver's slot, the store rule, and a sound heap afterwards.
#include <cstdio>
#include <vector>

#ifndef OETK_NO_GTEST
#include <gtest/gtest.h>
#endif

#include "../layout.h"
#include "objengine_testkit.h"

namespace oetk {
namespace {

constexpr int32_t kUnset = -0x5EED;

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

}  // namespace

PrimResult invokePrimitive(VmContext* c, PrimitiveFunction fn, ObjectRef receiver,
                           std::initializer_list<ObjectRef> arguments) {
  return invokePrimitive(c, fn, receiver,
                         std::span<const ObjectRef>(arguments.begin(), arguments.size()),
                         InvokeOptions{});
}

PrimResult invokePrimitive(VmContext* c, PrimitiveFunction fn, ObjectRef receiver,
                           std::span<const ObjectRef> arguments, const InvokeOptions& options) {
  PrimResult res;
  ObjectRef* saved = c->stackPointer;
  oe::pushRef(c, receiver);
  for (ObjectRef a : arguments) oe::pushRef(c, a);
  ObjectRef* sp = c->stackPointer;
  int32_t n = int32_t(arguments.size());
  int32_t argc = options.argumentCount >= 0 ? options.argumentCount : n;
  // Everything from the top to the end of the stack object: a primitive
  // must not write above its receiver either.
  ObjectRef* end = oe::slots(c->stackObject) + oe::byteSizeOf(c->stackObject) / 4;
  std::vector<ObjectRef> before(sp, end);
  uint32_t movesBefore = OeMoveCount(c);
  c->primitiveError = kUnset;
  c->primitiveErrorArgument = kUnset;

  int32_t rc = fn(c, argc, n);

  if (c->stackPointer != sp)
    res.problems.push_back("stackPointer moved by " + std::to_string(c->stackPointer - sp) +
                           " slots");
  res.ok = rc == 1;
  if (rc != 0 && rc != 1) res.problems.push_back("answered " + std::to_string(rc) + ", not 0 or 1");
  bool moved = OeMoveCount(c) != movesBefore;
  for (size_t i = 0; i < before.size(); ++i) {
    ObjectRef expect = moved ? OeForward(c, before[i]) : before[i];
    if (res.ok && i == size_t(n)) continue;  // the receiver's slot holds the answer
    if (sp[i] != expect)
      res.problems.push_back(std::string(res.ok ? "success" : "failure") + " changed stack slot " +
                             std::to_string(i) + " (" + hex(expect) + " -> " + hex(sp[i]) + ")");
  }
  res.answer = sp[n];
  for (int32_t k = 1; k <= n; ++k) res.argumentsAfter.push_back(sp[n - k]);
  if (!res.ok) {
    res.code = c->primitiveError;
    res.culprit = c->primitiveErrorArgument;
    if (res.code == kUnset) res.problems.push_back("failed without setting primitiveError");
    if (res.culprit == kUnset) res.problems.push_back("failed without setting primitiveErrorArgument");
  }
  c->stackPointer = saved;
  if (options.checkStores) {
    char msg[256];
    if (OeCheckStores(c, msg, sizeof msg) > 0) res.problems.push_back(msg);
  }
  if (options.checkHeap) {
    for (auto& p : verifyHeap(c)) res.problems.push_back("heap: " + p);
    if (res.ok && oe::isObject(res.answer) && OeSpaceOf(c, res.answer) < 0)
      res.problems.push_back("answer " + hex(res.answer) + " is not in the heap");
  }
#ifndef OETK_NO_GTEST
  if (options.reportProblems)
    for (const auto& p : res.problems) ADD_FAILURE() << "primitive convention: " << p;
#endif
  return res;
}

}  // namespace oetk
