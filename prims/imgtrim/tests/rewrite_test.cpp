// Tests of the five in-place rewrites (the four literal and variable
// rewrites and the EBCDIC fix): a table of bytecode fixtures with the bytes
// and answer each must produce, and a table of failures with their codes and
// culprits. Both tables run through the primitive harness twice: plainly,
// and with new space moving on every allocation and the store check on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgtrim.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A bytecode array body: the 4 header bytes, then the instructions.
Bytes code(std::initializer_list<uint8_t> instructions, Bytes header = {0, 0, 0, 0}) {
  // The header is taken by value and extended, so code({34, 12}, {1, 2, 132, 7}) gives the six
  // bytes 1, 2, 132, 7, 34, 12. Without a header argument the first instruction still sits at
  // offset 4, after four zeros.
  header.insert(header.end(), instructions);
  return header;
}

// Ebcdic differs from the other four in its calling shape: it works on its receiver and takes no
// arguments, while the others take the index and the bytecode array as arguments 1 and 2. Both
// table tests branch on that.
enum class Prim { Constant, Global, Ivar, Remove, Ebcdic };

// The default branch stands for Ebcdic, so a new enumerator without a case of its own would
// silently run the EBCDIC fix.
PrimitiveFunction functionOf(Prim p) {
  switch (p) {
    case Prim::Constant: return RyMakeAssociationConstant;
    case Prim::Global: return RyMakeAssociationGlobal;
    case Prim::Ivar: return RyMakeIvarIndirect;
    case Prim::Remove: return RyRemoveInstanceVariable;
    default: return RyByteCodeArrayEbcdicFix;
  }
}

// The bool parameter chooses the mode: false runs the primitive plainly, true turns on moving and
// the store check around the call. Each test gets a fresh fixture and with it its own image.
class Rewrites : public ::testing::TestWithParam<bool> {
 protected:
  // Must stay declared before c, which is initialized from it; members are initialized in
  // declaration order.
  oetk::TestImage t;
  VmContext* c = t.context;

  // Runs the primitive in the mode of this instance; moves are armed only
  // around the call so the builders above it do not move each other.
  oetk::PrimResult invoke(PrimitiveFunction fn, ObjectRef receiver, std::vector<ObjectRef> args) {
    oetk::Root r(c, receiver);
    // Roots are held by pointer, so growing the vector moves the pointers and not the Root objects
    // themselves.
    std::vector<std::unique_ptr<oetk::Root>> roots;
    for (ObjectRef a : args) roots.push_back(std::make_unique<oetk::Root>(c, a));
    // The references are read back from the roots only once all of them are in place, and these
    // are the values passed to the primitive.
    std::vector<ObjectRef> current;
    for (auto& a : roots) current.push_back(a->ref);
    if (GetParam()) {
      OeSetMoveMode(1);
      OeSetStoreCheck(1);
    }
    auto result = oetk::invokePrimitive(c, fn, r.ref, current, oetk::InvokeOptions{});
    // Switched off in both modes before returning, so the caller can inspect the result and build
    // the next case's objects without further moves.
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
    return result;
  }
};

// One fixture: the array before the call, the exact bytes expected after it, and the answer. The
// rewrites work in place, so before and after have the same length in every row.
struct RewriteCase {
  const char* what;
  Prim prim;
  int32_t k;  // unused by the EBCDIC fix
  Bytes before, after;
  bool answer;  // for the EBCDIC fix: ignored (it answers the receiver)
};

// Some operands worked out: literal 64 is 4 * 64 + 24 = 280 = 0x118, stored as 0x18, 0x01, so the
// one-byte operand 0x18 is a different value and stays. In the borrow case 0x0102 is 258, and 258
// - 4 = 254 is stored as 0xFE, 0x00. For 'A', code 0x41, the operand is 0x416; its EBCDIC code
// 0xC1 gives 0xC16, stored as 0x16, 0x0C.
const RewriteCase kRewriteCases[] = {
    // Literal k is operand 4k + 24; k = 1 is 28.
    {"constant: push of literal 1 becomes a constant push, no store", Prim::Constant, 1,
     code({31, 28}), code({37, 28}), false},
    {"constant: all three forms", Prim::Constant, 1, code({32, 28, 0, 33, 0, 28, 0, 31, 28}),
     code({38, 28, 0, 39, 0, 28, 0, 37, 28}), false},
    {"constant: another literal is left alone", Prim::Constant, 1, code({31, 32, 32, 36, 0}),
     code({31, 32, 32, 36, 0}), false},
    {"constant: a store names it (19)", Prim::Constant, 1, code({19, 28, 31, 28}),
     code({19, 28, 37, 28}), true},
    {"constant: a store names it (20)", Prim::Constant, 1, code({20, 28, 0}), code({20, 28, 0}),
     true},
    {"constant: a store names it (21, operand at +2)", Prim::Constant, 1, code({21, 9, 28, 0}),
     code({21, 9, 28, 0}), true},
    {"constant: a store of another literal", Prim::Constant, 1, code({19, 32, 21, 28, 0, 0}),
     code({19, 32, 21, 28, 0, 0}), false},
    {"constant: literal 64 lives only in 16 bits", Prim::Constant, 64,
     code({31, 0x18, 32, 0x18, 0x01}), code({31, 0x18, 38, 0x18, 0x01}), false},
    {"constant: a truncated last instruction is not touched", Prim::Constant, 1,
     code({31, 28, 32, 28}), code({37, 28, 32, 28}), false},

    {"global: pushes and stores of literal 1, every form", Prim::Global, 1,
     code({31, 28, 32, 28, 0, 33, 0, 28, 0, 19, 28, 20, 28, 0, 21, 0, 28, 0}),
     code({143, 28, 144, 28, 0, 145, 0, 28, 0, 146, 28, 147, 28, 0, 148, 0, 28, 0}), true},
    {"global: nothing names literal 1", Prim::Global, 1, code({31, 32, 19, 36, 157, 32, 36, 0}),
     code({31, 32, 19, 36, 157, 32, 36, 0}), false},
    {"global: 157 by its first or second byte operand", Prim::Global, 1,
     code({157, 28, 40, 0, 157, 40, 28, 0, 157, 40, 44, 0}),
     code({183, 28, 40, 0, 183, 40, 28, 0, 157, 40, 44, 0}), true},
    {"global: 158 and 159 read 16-bit operands at +1/+3 and +2/+4", Prim::Global, 1,
     code({158, 28, 0, 40, 0, 0, 159, 0, 40, 0, 28, 0, 0}),
     code({184, 28, 0, 40, 0, 0, 185, 0, 40, 0, 28, 0, 0}), true},
    {"global: a 28 in the high byte of a 16-bit operand does not match", Prim::Global, 1,
     code({158, 0, 28, 0, 0, 0}), code({158, 0, 28, 0, 0, 0}), false},
    {"global: the families of 160 and 163", Prim::Global, 2,
     code({160, 32, 0, 0, 161, 0, 0, 32, 0, 0, 163, 0, 32, 0, 165, 0, 32, 0, 0, 0, 0}),
     code({186, 32, 0, 0, 187, 0, 0, 32, 0, 0, 189, 0, 32, 0, 191, 0, 32, 0, 0, 0, 0}), true},

    // Instance variable k is operand 4k + 8; k = 1 is 12.
    {"ivar: pushes and stores of variable 1, every form", Prim::Ivar, 1,
     code({34, 12, 35, 12, 0, 36, 0, 12, 0, 22, 12, 23, 12, 0, 24, 0, 12, 0}),
     code({149, 12, 150, 12, 0, 151, 0, 12, 0, 152, 12, 153, 12, 0, 154, 0, 12, 0}), true},
    {"ivar: header byte 2 of 132 takes byte 3", Prim::Ivar, 1, code({34, 12}, {1, 2, 132, 7}),
     code({149, 12}, {1, 2, 7, 7}), true},
    {"ivar: header byte 2 of 133 takes byte 3", Prim::Ivar, 1, code({22, 12}, {1, 2, 133, 9}),
     code({152, 12}, {1, 2, 9, 9}), true},
    {"ivar: other header values stay", Prim::Ivar, 1, code({34, 12}, {1, 2, 131, 9}),
     code({149, 12}, {1, 2, 131, 9}), true},
    {"ivar: no rewrite leaves the header", Prim::Ivar, 1, code({34, 16, 31, 12}, {1, 2, 132, 9}),
     code({34, 16, 31, 12}, {1, 2, 132, 9}), false},

    // k = 2 is operand 16: operands above it move down by 4.
    {"remove: 20 becomes 16; 16 and 12 stay", Prim::Remove, 2, code({34, 20, 34, 16, 34, 12}),
     code({34, 16, 34, 16, 34, 12}), true},
    {"remove: every family and form", Prim::Remove, 2,
     code({22, 20, 34, 20, 149, 20, 152, 20, 23, 20, 0, 35, 20, 0, 150, 20, 0, 153, 20, 0,
           24, 0, 20, 0, 36, 0, 20, 0, 151, 0, 20, 0, 154, 0, 20, 0}),
     code({22, 16, 34, 16, 149, 16, 152, 16, 23, 16, 0, 35, 16, 0, 150, 16, 0, 153, 16, 0,
           24, 0, 16, 0, 36, 0, 16, 0, 151, 0, 16, 0, 154, 0, 16, 0}),
     true},
    {"remove: 16-bit operands borrow across bytes", Prim::Remove, 2, code({35, 0x02, 0x01}),
     code({35, 0xFE, 0x00}), true},
    {"remove: literal accesses are not variables", Prim::Remove, 2, code({31, 20, 19, 20}),
     code({31, 20, 19, 20}), true},
    {"remove: index 0 is accepted", Prim::Remove, 0, code({34, 12, 34, 8}), code({34, 8, 34, 8}),
     true},

    // A Character operand is n * 16 + 6.
    {"ebcdic: 65 with code 4 keeps the low byte of E[4] * 16 + 6", Prim::Ebcdic, 0,
     code({65, 0x46}), code({65, 0x76}), false},
    {"ebcdic: 65 with line feed", Prim::Ebcdic, 0, code({65, 0xA6}), code({65, 0x56}), false},
    {"ebcdic: 65 with a non-Character operand", Prim::Ebcdic, 0, code({65, 0x45}),
     code({65, 0x45}), false},
    {"ebcdic: 66 with 'A'", Prim::Ebcdic, 0, code({66, 0x16, 0x04}), code({66, 0x16, 0x0C}),
     false},
    {"ebcdic: 67 reads its operand at +2", Prim::Ebcdic, 0, code({67, 0xAA, 0x16, 0x04}),
     code({67, 0xAA, 0x16, 0x0C}), false},
    {"ebcdic: 66 with an ISO letter above 127", Prim::Ebcdic, 0, code({66, 0x46, 0x0C}),
     code({66, 0x36, 0x06}), false},
    {"ebcdic: 66 at 4096 and above is not a Character literal", Prim::Ebcdic, 0,
     code({66, 0x06, 0x10, 66, 0x15, 0x04}), code({66, 0x06, 0x10, 66, 0x15, 0x04}), false},
    {"ebcdic: a 65 inside another instruction's operands", Prim::Ebcdic, 0,
     code({32, 65, 0x46}), code({32, 65, 0x46}), false},
    {"ebcdic: a truncated 66 at the end is not written", Prim::Ebcdic, 0,
     code({66, 0x16, 0x04, 66, 0x16}), code({66, 0x16, 0x0C, 66, 0x16}), false},
};

TEST_P(Rewrites, FixturesGiveTheirBytesAndAnswers) {
  for (const RewriteCase& rc : kRewriteCases) {
    SCOPED_TRACE(rc.what);
    // Each case builds a new array, because the primitive overwrites the one it is given.
    ObjectRef array = oetk::makeByteArray(c, rc.before);
    oetk::PrimResult r;
    ObjectRef after;
    if (rc.prim == Prim::Ebcdic) {
      r = invoke(functionOf(rc.prim), array, {});
      // The fix answers its receiver, so the answer is also the way to the rewritten bytes,
      // wherever the object lies now.
      after = r.answer;
      ASSERT_TRUE(r.ok);
      // In the moving mode the array may have a new address, so the old reference is forwarded
      // before it is compared with the answer.
      EXPECT_EQ(OeForward(c, array), r.answer) << "answers its receiver";
    } else {
      // The receiver plays no part in these four primitives, so nil serves.
      r = invoke(functionOf(rc.prim), RY_NIL, {ry::makeSmallInteger(rc.k), array});
      ASSERT_TRUE(r.ok);
      // Argument 2 is read back from the result and not from the local array, which may be stale
      // after a move. Index 1 is the second argument, as the vector counts from 0.
      after = r.argumentsAfter[1];
      EXPECT_EQ(r.answer, ry::makeBoolean(rc.answer));
    }
    // Has to stop the test on a mismatch, since the next line reads rc.after.size() bytes from the
    // body.
    ASSERT_EQ(ry::byteSizeOf(after), rc.after.size());
    EXPECT_EQ(Bytes(ry::body(after), ry::body(after) + rc.after.size()), rc.after);
  }
}

// The kinds of value a failure case can pass. LargeOne has the value 1, a valid index, but is not
// a SmallInteger, so it must be refused for its kind. Words16 is an object without references that
// is still not a byte object.
enum class Arg { Index1, Index0, IndexMinus1, Nil, Char, LargeOne, Bytes, Array, Words16, String };

// In the expected pair, code 1 is a wrong kind of value and 2 an index out of range. The culprit
// is 0 for the receiver, otherwise the number of the argument.
struct FailCase {
  const char* what;
  Prim prim;
  Arg receiver, first, second;
  int32_t code, culprit;
};

// Several rows fix the order of the checks: index kind, then bytecodes kind, then index range.
// Index 0 with 16-bit units therefore fails 1/2 and not 2/1, and a Character with an Array fails
// 1/1. Removal has no index 0 row because it accepts that index.
const FailCase kFailCases[] = {
    {"constant: index nil", Prim::Constant, Arg::Nil, Arg::Nil, Arg::Bytes, 1, 1},
    {"constant: index a one-word large integer", Prim::Constant, Arg::Nil, Arg::LargeOne,
     Arg::Bytes, 1, 1},
    {"constant: bytecodes an Array", Prim::Constant, Arg::Nil, Arg::Index1, Arg::Array, 1, 2},
    {"constant: both wrong, the index first", Prim::Constant, Arg::Nil, Arg::Char, Arg::Array,
     1, 1},
    {"constant: index 0", Prim::Constant, Arg::Nil, Arg::Index0, Arg::Bytes, 2, 1},
    {"constant: index 0 and no bytecodes: the kind first", Prim::Constant, Arg::Nil,
     Arg::Index0, Arg::Words16, 1, 2},
    {"global: index a Character", Prim::Global, Arg::Nil, Arg::Char, Arg::Bytes, 1, 1},
    {"global: bytecodes 16-bit units", Prim::Global, Arg::Nil, Arg::Index1, Arg::Words16, 1, 2},
    {"global: bytecodes a SmallInteger", Prim::Global, Arg::Nil, Arg::Index1, Arg::Index1, 1, 2},
    {"global: index -1", Prim::Global, Arg::Nil, Arg::IndexMinus1, Arg::Bytes, 2, 1},
    {"ivar: index nil", Prim::Ivar, Arg::Nil, Arg::Nil, Arg::Bytes, 1, 1},
    {"ivar: bytecodes nil", Prim::Ivar, Arg::Nil, Arg::Index1, Arg::Nil, 1, 2},
    {"ivar: index 0", Prim::Ivar, Arg::Nil, Arg::Index0, Arg::Bytes, 2, 1},
    {"remove: index a large integer", Prim::Remove, Arg::Nil, Arg::LargeOne, Arg::Bytes, 1, 1},
    {"remove: bytecodes an Array", Prim::Remove, Arg::Nil, Arg::Index1, Arg::Array, 1, 2},
    {"ebcdic: receiver nil", Prim::Ebcdic, Arg::Nil, Arg::Nil, Arg::Nil, 1, 0},
    {"ebcdic: receiver an Array", Prim::Ebcdic, Arg::Array, Arg::Nil, Arg::Nil, 1, 0},
    {"ebcdic: receiver a SmallInteger", Prim::Ebcdic, Arg::Index1, Arg::Nil, Arg::Nil, 1, 0},
};

TEST_P(Rewrites, FailuresGiveCodeAndCulpritAndChangeNothing) {
  // Byte contents that every rewrite would change if it ran.
  const Bytes live = code({31, 28, 19, 28, 34, 12, 22, 20, 66, 0x16, 0x04}, {0, 0, 132, 1});
  for (const FailCase& fc : kFailCases) {
    SCOPED_TRACE(fc.what);
    // Builds each operand on demand in the current image, so every case starts from fresh objects
    // with unchanged contents.
    auto make = [&](Arg a) -> ObjectRef {
      switch (a) {
        case Arg::Index1: return ry::makeSmallInteger(1);
        case Arg::Index0: return ry::makeSmallInteger(0);
        case Arg::IndexMinus1: return ry::makeSmallInteger(-1);
        case Arg::Nil: return RY_NIL;
        case Arg::Char: return ry::makeCharacter(1);
        case Arg::LargeOne: return oetk::makeLargeInteger(c, 1);
        case Arg::Bytes: return oetk::makeByteArray(c, live);
        case Arg::Array: return oetk::makeArray(c, {ry::makeSmallInteger(31), RY_NIL, RY_NIL});
        case Arg::Words16: {
          // Both bytes of each unit are equal, so the body holds the same bytes in either byte
          // order.
          const uint16_t units[] = {0x1F1F, 0x1C1C, 0x2222, 0x0C0C};
          return oetk::makeWords16(c, oetk::knownClass(c, KnownByteObject), units);
        }
        default: return oetk::makeString(c, "abcd");
      }
    };
    // The receiver and both arguments are built while moving is off; otherwise building a later
    // one could leave the earlier references stale before invoke() roots them.
    ObjectRef receiver = make(fc.receiver);
    std::vector<ObjectRef> args;
    // For the EBCDIC fix the list stays empty, and the nils in its rows only fill the columns.
    if (fc.prim != Prim::Ebcdic) args = {make(fc.first), make(fc.second)};
    // Taken after all operands exist, so that their own allocation does not show up as a
    // difference.
    auto before = oetk::snapshotHeap(c);
    auto r = invoke(functionOf(fc.prim), receiver, args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, fc.code);
    EXPECT_EQ(r.culprit, fc.culprit);
    // A failed call must leave the heap as it was, in the moving mode too; an early write to the
    // array before a later check failed would show here.
    EXPECT_TRUE(oetk::compareHeap(c, before).empty());
  }
}

// A byte object of another class (a String) is a bytecode array as far as
// the rewrites go: only the body format matters.
TEST_P(Rewrites, AnyByteObjectIsAccepted) {
  // The length is given explicitly because the text starts with four zero bytes, where a C string
  // would end. They act as the header, and 0x1F, 0x1C is opcode 31 with operand 28, a push of
  // literal 1.
  ObjectRef s = oetk::makeString(c, std::string("\0\0\0\0\x1F\x1C", 6));
  auto r = invoke(RyMakeAssociationGlobal, RY_NIL, {ry::makeSmallInteger(1), s});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, RY_TRUE);
  // Offset 4 is the first instruction: form 0 of family 31 becomes 143 + 0. The string is reached
  // through argumentsAfter because it may have moved.
  EXPECT_EQ(ry::body(r.argumentsAfter[1])[4], 143);
}

// Runs every TEST_P above once per mode and names the instance after it, so a failure that appears
// only under MoveAndStoreCheck points to a stale reference or a store the check rejects.
INSTANTIATE_TEST_SUITE_P(Modes, Rewrites, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MoveAndStoreCheck" : "Plain"; });

TEST(ImgtrimLibrary, ExportsAreFoundByName) {
  // Loads the library by its full path in the build directory, so a copy elsewhere on the loader's
  // search path is not picked up.
  std::string path = std::string(KOV_BIN_DIR) + "/libimgtrim.so";
  void* h = dlopen(path.c_str(), RTLD_NOW);
  ASSERT_NE(h, nullptr) << dlerror();
  // The lookup uses plain C names, which the extern "C" declarations in the header provide; a C++
  // mangled export would not be found.
  for (const char* name : {"RyByteCodeArrayEbcdicFix", "RyMakeAssociationConstant",
                           "RyMakeAssociationGlobal", "RyMakeIvarIndirect",
                           "RyRemoveInstanceVariable", "RyUnsentSymbolLiterals"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  // The walk's helpers stay private to the library.
  EXPECT_EQ(dlsym(h, "_ZN7imgtrim19byteCodeLengthTableE"), nullptr);
  dlclose(h);
}

}  // namespace
