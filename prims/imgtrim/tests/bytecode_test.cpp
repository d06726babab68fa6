// Tests of the instruction walk shared by every rewrite: the length table
// against the opcode ranges as the instruction set defines them, the
// even-offset rule after 74-76 and 123-125, and the end of the walk at a
// truncated last instruction.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bytecode.h"

namespace {

using imgtrim::forEachInstruction;
using imgtrim::instructionLength;

struct LengthRange { int first, last, length; };

// The instruction set's length classes, written as ranges (independently of
// the 256-entry table in the library).
const LengthRange kLengthRanges[] = {
    {0, 15, 1}, {61, 64, 1}, {68, 73, 1}, {80, 82, 1}, {89, 91, 1}, {95, 97, 1}, {116, 122, 1},
    {126, 142, 1}, {166, 182, 1}, {193, 196, 1}, {200, 200, 1}, {207, 255, 1},
    {16, 16, 2}, {19, 19, 2}, {22, 22, 2}, {25, 25, 2}, {31, 31, 2}, {34, 34, 2}, {37, 37, 2},
    {40, 40, 2}, {46, 46, 2}, {49, 49, 2}, {65, 65, 2}, {98, 104, 2}, {107, 107, 2},
    {110, 110, 2}, {113, 113, 2}, {143, 143, 2}, {146, 146, 2}, {149, 149, 2}, {152, 152, 2},
    {192, 192, 2}, {201, 201, 2}, {204, 204, 2},
    {17, 17, 3}, {20, 20, 3}, {23, 23, 3}, {26, 26, 3}, {28, 28, 3}, {32, 32, 3}, {35, 35, 3},
    {38, 38, 3}, {41, 41, 3}, {43, 43, 3}, {47, 47, 3}, {50, 50, 3}, {52, 52, 3}, {58, 58, 3},
    {66, 66, 3}, {77, 77, 3}, {86, 86, 3}, {92, 92, 3}, {105, 105, 3}, {108, 108, 3},
    {111, 111, 3}, {114, 114, 3}, {144, 144, 3}, {147, 147, 3}, {150, 150, 3}, {153, 153, 3},
    {155, 155, 3}, {197, 197, 3}, {202, 202, 3}, {205, 205, 3},
    {18, 18, 4}, {21, 21, 4}, {24, 24, 4}, {27, 27, 4}, {29, 29, 4}, {33, 33, 4}, {36, 36, 4},
    {39, 39, 4}, {42, 42, 4}, {44, 44, 4}, {48, 48, 4}, {51, 51, 4}, {53, 53, 4}, {55, 55, 4},
    {59, 59, 4}, {67, 67, 4}, {78, 78, 4}, {83, 83, 4}, {87, 87, 4}, {93, 93, 4}, {106, 106, 4},
    {109, 109, 4}, {112, 112, 4}, {115, 115, 4}, {145, 145, 4}, {148, 148, 4}, {151, 151, 4},
    {154, 154, 4}, {156, 157, 4}, {160, 160, 4}, {163, 163, 4}, {183, 183, 4}, {186, 186, 4},
    {189, 189, 4}, {198, 198, 4}, {203, 203, 4}, {206, 206, 4},
    {30, 30, 5}, {45, 45, 5}, {54, 54, 5}, {56, 56, 5}, {60, 60, 5}, {74, 74, 5}, {79, 79, 5},
    {88, 88, 5}, {94, 94, 5}, {123, 123, 5}, {199, 199, 5},
    {57, 57, 6}, {75, 75, 6}, {84, 84, 6}, {124, 124, 6}, {158, 158, 6}, {161, 161, 6},
    {164, 164, 6}, {184, 184, 6}, {187, 187, 6}, {190, 190, 6},
    {76, 76, 7}, {85, 85, 7}, {125, 125, 7}, {159, 159, 7}, {162, 162, 7}, {165, 165, 7},
    {185, 185, 7}, {188, 188, 7}, {191, 191, 7},
};

TEST(ByteCodeLengths, EveryOpcodeHasItsLength) {
  int seen[256] = {};
  for (const LengthRange& r : kLengthRanges)
    for (int op = r.first; op <= r.last; ++op) {
      ++seen[op];
      EXPECT_EQ(instructionLength(uint8_t(op)), uint32_t(r.length)) << "opcode " << op;
    }
  for (int op = 0; op < 256; ++op) EXPECT_EQ(seen[op], 1) << "opcode " << op << " listed";
}

// Every rewrite the primitives make keeps the instruction's length, so a
// rewritten array walks exactly as before.
TEST(ByteCodeLengths, RewritesKeepTheLength) {
  const std::pair<int, int> kRewrites[] = {
      {31, 37}, {32, 38}, {33, 39}, {31, 143}, {32, 144}, {33, 145}, {19, 146}, {20, 147},
      {21, 148}, {34, 149}, {35, 150}, {36, 151}, {22, 152}, {23, 153}, {24, 154}};
  for (auto [from, to] : kRewrites)
    EXPECT_EQ(instructionLength(uint8_t(from)), instructionLength(uint8_t(to))) << from;
  for (int op = 157; op <= 165; ++op)
    EXPECT_EQ(instructionLength(uint8_t(op)), instructionLength(uint8_t(op + 26))) << op;
}

std::vector<uint32_t> walk(std::vector<uint8_t> body) {
  std::vector<uint32_t> offsets;
  forEachInstruction(body.data(), uint32_t(body.size()), [&](uint8_t* p, uint8_t op) {
    offsets.push_back(uint32_t(p - body.data()));
    EXPECT_EQ(*p, op);
  });
  return offsets;
}

TEST(ByteCodeWalk, VisitsWholeInstructionsInOrder) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    std::vector<uint32_t> offsets;
  };
  const Case cases[] = {
      {"empty body", {}, {}},
      {"header only", {1, 2, 3, 4}, {}},
      {"shorter than the header", {0, 0}, {}},
      {"plain sequence", {0, 0, 0, 0, 0, 31, 28, 32, 28, 0, 0}, {4, 5, 7, 10}},
      // 74 has length 5: at offset 4 it ends at 9, raised to 10.
      {"74 at an even offset", {0, 0, 0, 0, 74, 1, 2, 3, 4, 0xEE, 0}, {4, 10}},
      // At offset 5 it ends at 10, already even.
      {"74 at an odd offset", {0, 0, 0, 0, 0, 74, 1, 2, 3, 4, 0}, {4, 5, 10}},
      {"123 aligns too", {0, 0, 0, 0, 123, 1, 2, 3, 4, 0xEE, 0}, {4, 10}},
      {"76 aligns too", {0, 0, 0, 0, 76, 1, 2, 3, 4, 5, 6, 0xEE, 0}, {4, 12}},
      {"other opcodes do not align", {0, 0, 0, 0, 0, 31, 28, 0}, {4, 5, 7}},
      // A last instruction that runs past the end is not visited.
      {"truncated 16-bit operand", {0, 0, 0, 0, 0, 32, 28}, {4}},
      {"truncated 7-byte instruction", {0, 0, 0, 0, 159, 1, 2, 3, 4, 5}, {}},
      {"alignment past the end", {0, 0, 0, 0, 74, 1, 2, 3, 4}, {4}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.body), c.offsets) << c.what;
}

}  // namespace
