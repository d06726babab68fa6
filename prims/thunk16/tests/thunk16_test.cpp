// The thunks against native test functions of both conventions: the words a
// function sees for blocks of every shape, who removes them (the count
// word's bit 15), integer and floating-point results through the hidden
// result offset, and the calls the thunk refuses.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "thunk16.h"

namespace {

// What the last test function saw: its argument words above SP.
std::vector<uint16_t> seen;
int calls = 0;
uint32_t wordsToRead = 0;

void record(Thunk16Machine* m) {
  ++calls;
  seen.clear();
  for (uint32_t i = 0; i < wordsToRead; ++i) seen.push_back(thunk16Word(m, i));
}

// Caller-cleanup function: leaves its words on the stack.
uint32_t leaves(Thunk16Machine* m) {
  record(m);
  return 0x12345678u;
}

// Callee-cleanup function: removes the words it read.
uint32_t removes(Thunk16Machine* m) {
  record(m);
  thunk16PopWords(m, wordsToRead);
  return 0xCAFE0000u | wordsToRead;
}

// f(a, b, c) with callee cleanup: a block from the last argument to the
// first, so a is the word farthest from SP. Answers a*10000 + b*100 + c.
uint32_t pascalThree(Thunk16Machine* m) {
  uint32_t c = thunk16Word(m, 0), b = thunk16Word(m, 1), a = thunk16Word(m, 2);
  thunk16PopWords(m, 3);
  return a * 10000 + b * 100 + c;
}

// Floating-point functions: word 0 is the hidden result offset, the block's
// words follow. Each divides its first argument word by its second.
uint32_t singleQuotient(Thunk16Machine* m) {
  uint16_t at = thunk16Word(m, 0);
  float q = float(thunk16Word(m, 1)) / float(thunk16Word(m, 2));
  memcpy(m->stackSegment + at, &q, 4);
  return at;
}
uint32_t doubleQuotient(Thunk16Machine* m) {
  uint16_t at = thunk16Word(m, 0);
  double q = double(thunk16Word(m, 1)) / double(thunk16Word(m, 2));
  memcpy(m->stackSegment + at, &q, 8);
  thunk16PopWords(m, 3);
  return 0xFFFF0000u | at;  // DX is not the offset; only AX counts
}
uint32_t extendedQuotient(Thunk16Machine* m) {
  uint16_t at = thunk16Word(m, 0);
  long double q = (long double)thunk16Word(m, 1) / (long double)thunk16Word(m, 2);
  memcpy(m->stackSegment + at, &q, 10);
  return at;
}
// Stores its result in its own area of the segment and answers that offset.
uint32_t elsewhere(Thunk16Machine* m) {
  double v = 2.5;
  memcpy(m->stackSegment + 0x100, &v, 8);
  return 0x100;
}
uint32_t badOffset(Thunk16Machine*) { return 0xFFFA; }

// Sums all words of a block of any length.
uint32_t sumAll(Thunk16Machine* m) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < wordsToRead; ++i) s += thunk16Word(m, i);
  return s;
}

}  // namespace

TEST(Thunk16, BlocksOfEveryShapeReachTheFunctionInOrder) {
  uint32_t leave = thunk16Register(leaves), remove = thunk16Register(removes);
  ASSERT_NE(leave, 0u);
  struct Case {
    uint32_t count;  // words
    bool callerCleanup;
    uint32_t resultSize;  // 0: C16CALL, else the floating-point entry
  };
  const Case cases[] = {{0, false, 0}, {0, true, 0},  {1, false, 0},  {3, true, 0},
                        {3, false, 0}, {7, true, 4},  {2, false, 8},  {0, true, 10},
                        {5, false, 10}, {1000, true, 0}, {1000, false, 8}};
  for (const Case& c : cases) {
    std::vector<uint16_t> block(c.count);
    for (uint32_t i = 0; i < c.count; ++i) block[i] = uint16_t(0xA000 + i * 3);
    uint32_t countWord = c.count | (c.callerCleanup ? 0x8000u : 0);
    uint32_t hidden = c.resultSize ? 1 : 0;
    wordsToRead = c.count + hidden;
    calls = 0;
    uint8_t dest[10];
    uint32_t fn = c.callerCleanup ? leave : remove;
    uint32_t answer = c.resultSize == 0  ? C16CALL(block.data(), countWord, fn)
                      : c.resultSize == 4 ? C16CALLSINGLE(block.data(), countWord, fn, dest)
                      : c.resultSize == 8 ? C16CALLDOUBLE(block.data(), countWord, fn, dest)
                                          : C16CALLEXTENDED(block.data(), countWord, fn, dest);
    SCOPED_TRACE(testing::Message() << "count " << c.count << " caller cleanup "
                                    << c.callerCleanup << " result " << c.resultSize);
    ASSERT_EQ(calls, 1);
    std::vector<uint16_t> want;
    Thunk16StackTrace t;
    thunk16LastStack(&t);
    if (hidden) want.push_back(uint16_t(t.spBefore));  // the buffer sits at the frame top
    want.insert(want.end(), block.begin(), block.end());
    EXPECT_EQ(seen, want);
    EXPECT_EQ(t.spAtEntry, t.spBefore - 2 * (c.count + hidden));
    if (c.callerCleanup) {
      // The function left everything; the thunk removes the block's words,
      // the hidden word goes with the reset of the frame.
      EXPECT_EQ(t.spAfterCall, t.spAtEntry);
      EXPECT_EQ(t.spAfterCleanup, t.spBefore - 2 * hidden);
    } else {
      EXPECT_EQ(t.spAfterCall, t.spBefore);
      EXPECT_EQ(t.spAfterCleanup, t.spAfterCall);
    }
    if (c.resultSize == 0) {
      EXPECT_EQ(answer, c.callerCleanup ? 0x12345678u : 0xCAFE0000u | c.count);
    }
  }
}

TEST(Thunk16, CountWordBit15DecidesWhoRemovesTheWords) {
  uint16_t block[3] = {1, 2, 3};
  Thunk16StackTrace t;
  wordsToRead = 3;
  C16CALL(block, 0x8003, thunk16Register(leaves));
  thunk16LastStack(&t);
  EXPECT_EQ(t.spAfterCall, t.spBefore - 6);
  EXPECT_EQ(t.spAfterCleanup, t.spBefore);

  C16CALL(block, 0x0003, thunk16Register(removes));
  thunk16LastStack(&t);
  EXPECT_EQ(t.spAfterCall, t.spBefore);
  EXPECT_EQ(t.spAfterCleanup, t.spBefore);
}

TEST(Thunk16, CalleeCleanupBlockHoldsArgumentsLastToFirst) {
  // f(1, 2, 3): the block holds 3, 2, 1.
  uint16_t block[3] = {3, 2, 1};
  EXPECT_EQ(C16CALL(block, 3, thunk16Register(pascalThree)), 10203u);
}

TEST(Thunk16, FloatingPointResultsThroughTheHiddenOffset) {
  uint16_t block[2] = {7, 2};
  float f = 0;
  uint32_t bits = C16CALLSINGLE(block, 0x8002, thunk16Register(singleQuotient), &f);
  EXPECT_EQ(f, 3.5f);
  uint32_t fbits;
  memcpy(&fbits, &f, 4);
  EXPECT_EQ(bits, fbits);  // the answer is the 4 bytes stored

  block[0] = 1, block[1] = 3;
  double d = 0;
  EXPECT_EQ(C16CALLDOUBLE(block, 2, thunk16Register(doubleQuotient), &d), 0u);
  EXPECT_EQ(d, 1.0 / 3.0);

  long double e = 0;
  uint8_t raw[16];
  memset(raw, 0xEE, sizeof raw);
  C16CALLEXTENDED(block, 0x8002, thunk16Register(extendedQuotient), raw);
  memcpy(&e, raw, 10);
  EXPECT_EQ(e, 1.0L / 3.0L);
  for (int i = 10; i < 16; ++i) EXPECT_EQ(raw[i], 0xEE) << "wrote past 10 bytes";

  // The thunk copies from the offset the function answers, not its own buffer.
  d = 0;
  C16CALLDOUBLE(nullptr, 0, thunk16Register(elsewhere), &d);
  EXPECT_EQ(d, 2.5);
}

TEST(Thunk16, RefusedCallsCallNothingAndLeaveTheDestination) {
  calls = 0;
  wordsToRead = 0;
  uint32_t leave = thunk16Register(leaves);
  std::vector<uint16_t> big(0x7FFF, 1);
  double d = -1;
  struct Case {
    const char* name;
    uint32_t answer;
  };
  const Case cases[] = {
      {"unknown address", C16CALL(big.data(), 1, 0x12345678u)},
      {"address 0", C16CALL(big.data(), 1, 0)},
      {"null block", C16CALL(nullptr, 2, leave)},
      {"32767 words do not fit the segment", C16CALL(big.data(), 0xFFFF, leave)},
      {"double of an unknown address", C16CALLDOUBLE(big.data(), 1, 0x4E47FFFFu, &d)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer, 0u) << c.name;
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(d, -1);

  // A result offset without room for the result copies nothing.
  EXPECT_EQ(C16CALLDOUBLE(nullptr, 0, thunk16Register(badOffset), &d), 0u);
  EXPECT_EQ(d, -1);
}

TEST(Thunk16, LargestBlockThatFitsIsCopiedWhole) {
  uint32_t words = (THUNK16_SEGMENT_SIZE - 16) / 2;
  std::vector<uint16_t> block(words);
  uint32_t want = 0;
  for (uint32_t i = 0; i < words; ++i) want += block[i] = uint16_t(i * 31);
  wordsToRead = words;
  EXPECT_EQ(C16CALL(block.data(), words | 0x8000u, thunk16Register(sumAll)), want);
  // One more word, or the hidden word on top of it, does not fit.
  EXPECT_EQ(C16CALLSINGLE(block.data(), words, thunk16Register(sumAll), nullptr), 0u);
}

TEST(Thunk16, AddressesAreStableAndResolvedByModuleAndName) {
  uint32_t a = thunk16Register(sumAll);
  EXPECT_EQ(thunk16Register(sumAll), a);
  EXPECT_NE(thunk16Register(leaves), a);
  EXPECT_EQ(thunk16Register(nullptr), 0u);

  const char* lib = KOV_BIN_DIR "/libthunk16.so";
  uint32_t r = thunk16Resolve(lib, "thunk16Word");
  EXPECT_NE(r, 0u);
  void* h = dlopen(lib, RTLD_NOW);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(thunk16Register(reinterpret_cast<Thunk16Function>(dlsym(h, "thunk16Word"))), r);
  dlclose(h);
  EXPECT_EQ(thunk16Resolve(lib, "noSuchExport"), 0u);
  EXPECT_EQ(thunk16Resolve("nosuchmodule", "x"), 0u);
  for (const char* n : {"C16CALL", "C16CALLSINGLE", "C16CALLDOUBLE", "C16CALLEXTENDED"})
    EXPECT_NE(thunk16Resolve(lib, n), 0u) << n;
}
