// fuzz_imgtrim_bytecode: the packaging rewrites' walk over damaged bytecode.
// The input's first byte picks the primitive, the next two the index k
// (signed), the rest is the bytecode array (4 header bytes, then code);
// for RyUnsentSymbolLiterals the third byte is the method's literal count.
//
// Every call keeps the primitive conventions (the testkit's checks: stack,
// store check, heap). A rewrite answers, except a k <= 0 for the three
// access rewrites, which fails with 2 (index out of range) on argument 1.
// The bytecode keeps its shape: the instruction starts of the walk are the
// same before and after, every changed byte lies inside a whole
// instruction (header byte 2 aside, which RyMakeIvarIndirect may set), and a
// changed opcode has the same length and alignment rule as the one it
// replaced. The unsent-literal answer is an Array of the method's literals
// in which only literals became nil.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytecode.h"
#include "imgtrim.h"
#include "objengine_testkit.h"
#include "vmprim.h"

#include "fuzz_input.h"

using fuzzin::fail;

using namespace imgtrim;

namespace {

// The instruction starts, walked independently of the library's walk.
std::vector<uint32_t> starts(const std::string& code) {
  std::vector<uint32_t> out;
  uint32_t pc = 4;
  while (pc < code.size()) {
    uint32_t length = byteCodeLengthTable[uint8_t(code[pc])] & 7u;
    if (length == 0 || length > code.size() - pc) break;
    out.push_back(pc);
    uint8_t op = uint8_t(code[pc]);
    pc += length;
    if ((op >= 74 && op <= 76) || (op >= 123 && op <= 125)) pc = (pc + 1) & ~1u;
  }
  return out;
}

bool aligns(uint8_t op) { return (op >= 74 && op <= 76) || (op >= 123 && op <= 125); }

void checkShape(const std::string& before, const std::string& after, bool headerByte2) {
  if (after.size() != before.size()) fail("bytecode size changed");
  std::vector<uint32_t> s = starts(before);
  if (starts(after) != s) fail("instruction starts changed");
  std::vector<uint8_t> inside(before.size(), 0);  // 1 inside an instruction, 2 its opcode
  for (uint32_t pc : s) {
    uint32_t length = byteCodeLengthTable[uint8_t(before[pc])] & 7u;
    for (uint32_t i = 0; i < length; ++i) inside[pc + i] = i == 0 ? 2 : 1;
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (i == 2 && headerByte2) continue;
    if (!inside[i]) fail("a byte outside every instruction changed");
    if (inside[i] == 2) {
      uint8_t o = uint8_t(before[i]), n = uint8_t(after[i]);
      if ((byteCodeLengthTable[o] & 7u) != (byteCodeLengthTable[n] & 7u) || aligns(o) != aligns(n))
        fail("an opcode was exchanged for one of another shape");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  static const PrimitiveFunction kRewrites[] = {RyMakeAssociationConstant, RyMakeAssociationGlobal,
                                                RyMakeIvarIndirect, RyRemoveInstanceVariable};
  uint8_t pick = data[0] % 6;
  int32_t k = int16_t(data[1] | data[2] << 8);
  std::string code(reinterpret_cast<const char*>(data + 3), size - 3);

  oetk::TestImage t;
  VmContext* c = t.context;
  oetk::InvokeOptions quiet;
  quiet.reportProblems = false;
  oetk::Root bytes(c, oetk::makeByteArray(c, std::span<const uint8_t>(data + 3, size - 3)));
  oetk::PrimResult r;
  ObjectRef after = 0;
  if (pick < 4) {
    ObjectRef args[] = {ry::makeSmallInteger(k), bytes.ref};
    r = oetk::invokePrimitive(c, kRewrites[pick], RY_NIL, args, quiet);
    bool mustRefuse = pick < 3 && k <= 0;
    if (mustRefuse) {
      if (r.ok || r.code != VmErrorIndexOutOfRange || r.culprit != 1) fail("k <= 0 not refused with 2 on argument 1");
    } else if (!r.ok || (r.answer != RY_TRUE && r.answer != RY_FALSE)) {
      fail("rewrite did not answer a Boolean");
    }
    after = r.argumentsAfter.size() > 1 ? r.argumentsAfter[1] : bytes.ref;
  } else if (pick == 4) {
    r = oetk::invokePrimitive(c, RyByteCodeArrayEbcdicFix, bytes.ref, {}, quiet);
    if (!r.ok) fail("EBCDIC fix failed on a byte object");
    after = r.answer;
  } else {
    uint32_t literals = data[2] % 16;
    ObjectRef object = OeClassNamed(c, "Object");
    ObjectRef cls = oetk::makeClass(c, "FzMethod", object, "bytecodes", Indexable | FormatPointers);
    oetk::Root method(c, oetk::makeInstance(c, cls, literals));
    oetk::setSlot(c, method.ref, 0, bytes.ref);
    for (uint32_t i = 0; i < literals; ++i)
      oetk::setSlot(c, method.ref, 1 + i, ry::makeSmallInteger(int32_t(i + 1)));
    r = oetk::invokePrimitive(c, RyUnsentSymbolLiterals, method.ref, {}, quiet);
    if (!r.ok) fail("unsent literals failed on a method");
    ObjectRef answer = r.answer;
    if (!ry::isObject(answer) || ry::elementCount(answer) != literals) fail("answer is not an Array of the literals");
    for (uint32_t i = 0; i < literals; ++i) {
      ObjectRef e = ry::slotAt(answer, i);
      if (e != RY_NIL && e != ry::makeSmallInteger(int32_t(i + 1))) fail("answer holds something not a literal");
    }
    after = bytes.ref;
  }
  if (!r.problems.empty()) {
    for (auto& p : r.problems) fprintf(stderr, "%s\n", p.c_str());
    fail("primitive broke a convention");
  }
  if (!ry::isObject(after) || !ry::isByteObject(after)) fail("bytecode array lost");
  checkShape(code, oetk::stringOf(after), pick == 2);
  return 0;
}
