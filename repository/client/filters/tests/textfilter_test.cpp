// Golden cases for the filters and decompression, and the room rules: a
// filter never touches the destination's last byte, decompression never
// writes past the destination, and outside input that names no text
// (escape to word 0, references outside the output) is refused with 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vault/textfilter.h"

namespace {

using vault::SourceWordTable;

// Checks the two exported functions through tables of inputs and exact outputs, and checks
// SourceWordTable at fixed positions. The filter and decompress helpers hand a call to runInto,
// which gives it a buffer prefilled with this guard value and returns the answer, the bytes
// produced and whether the guard area is unchanged. The golden tests use a roomy 256-byte
// destination, while the room tests run a case at the smallest length that fits and again with one
// byte less.
constexpr uint8_t kGuard = 0xEE;

// The answer is kept beside the bytes because 0 and -1 both leave out empty, and the tests tell
// these two apart.
struct Outcome {
  int32_t answer;
  std::string out;  // the answered bytes (empty when the answer is not positive)
  bool guardsIntact;
};

// Runs fn on a destination of dstLen bytes followed by guard bytes; the
// filters must also leave the last byte of the destination alone.
template <typename Fn>
Outcome runInto(int32_t dstLen, bool lastByteIsGuard, Fn fn) {
  // The 16 extra bytes are real memory, so a write just past dstLen is seen as a changed guard
  // instead of damaging the heap.
  std::vector<char> buf(size_t(dstLen) + 16, char(kGuard));
  int32_t answer = fn(buf.data(), dstLen);
  bool intact = true;
  // For a filter the guard area starts one byte early, at dstLen - 1; a length of 0 has no last
  // byte, so the check starts at the buffer's beginning.
  size_t firstGuard = lastByteIsGuard && dstLen > 0 ? size_t(dstLen) - 1 : size_t(dstLen);
  for (size_t i = firstGuard; i < buf.size(); i++) intact = intact && uint8_t(buf[i]) == kGuard;
  std::string out = answer > 0 ? std::string(buf.data(), size_t(answer)) : std::string();
  return {answer, out, intact};
}

// The true argument puts the last destination byte under guard. The source length is passed
// explicitly and counts no terminating zero.
Outcome filter(const std::string& src, uint32_t options, const char* term, int32_t dstLen = 256) {
  return runInto(dstLen, true, [&](char* d, int32_t dn) {
    return operationFilterString(src.data(), int32_t(src.size()), d, dn, options, term);
  });
}

// Decompression may fill the whole destination, so its last byte is not guarded here.
Outcome decompress(const std::vector<uint8_t>& src, int32_t dstLen = 256) {
  return runInto(dstLen, false, [&](char* d, int32_t dn) {
    return operationDecompress(d, dn, reinterpret_cast<const char*>(src.data()), int32_t(src.size()));
  });
}

// These are bits 6, 5 and 7 of the options word; the low five bits hold the tab width, which is
// why the cases add a plain 4.
constexpr uint32_t kTermsOnly = 0x40, kTabify = 0x20, kDbcs = 0x80;
// The line width sits in bits 8..15, so w must stay within 0..255. width(10) | 4 means lines of 10
// with tab stops every 4 columns.
uint32_t width(uint32_t w) { return w << 8; }

struct FilterCase {
  const char* name;
  std::string source;
  uint32_t options;
  const char* terminator;
  std::string expected;
};

TEST(FilterString, GoldenOutputs) {
  // In "ab\tc" the tab stands at column 2, so two spaces reach the stop at 4. Six leading spaces
  // become one tab and two spaces. With width 10, the space after bbbb is the tenth character and
  // not yet beyond the width, so the break follows the space after cccc.
  const FilterCase cases[] = {
      {"terminators CR LF", "a\rb\nc\r\n", kTermsOnly, "\r\n", "a\r\nb\r\nc\r\n"},
      {"lone CR at the end", "a\r", kTermsOnly, "\r\n", "a\r\n"},
      {"CR CR LF", "a\r\r\nb", kTermsOnly, "|", "a||b"},
      {"empty terminator removes line ends", "a\r\nb\nc", kTermsOnly, "", "abc"},
      {"terminators keep tabs", "\tx\n", kTermsOnly, "\n", "\tx\n"},
      {"untabify to the next stop", "ab\tc", 4, "\n", "ab  c"},
      {"untabify two tabs", "\t\tx", 4, "\n", "        x"},
      {"untabify column resets at a line end", "abc\r\n\tx", 4, "\n", "abc\n    x"},
      {"untabify converts line ends too", "a\rb", 4, "<>", "a<>b"},
      {"untabify counts a lead byte without the option", "\x81\x41\tx", 4, "\n", "\x81\x41  x"},
      {"untabify: a double-byte character takes no column", "\x81\x41\tx", kDbcs | 4, "\n", "\x81\x41    x"},
      {"double-byte follower is not a line end", "\x81\nA\n", kDbcs | kTermsOnly, "<>", "\x81\nA<>"},
      {"double-byte lead as the last byte", "A\x81", kDbcs | kTermsOnly, "<>", "A\x81"},
      {"tabify six spaces", "      x", kTabify | 4, "\n", "\t  x"},
      {"tabify leaves inner spaces", "a    b", kTabify | 4, "\n", "a    b"},
      {"tabify per line", "        y\n    z", kTabify | 4, "\r\n", "\t\ty\r\n\tz"},
      {"tabify copies a tab at line start", "\t  x", kTabify | 4, "\n", "\t  x"},
      {"tabify writes pending spaces before a line end and at the end", "  \n  ", kTabify | 4, "|", "  |  "},
      {"line breaks after the first white space beyond the width", "aaaa bbbb cccc dddd", width(10) | 4, "\n",
       "aaaa bbbb cccc \ndddd"},
      {"line breaks on tab, VT and FF", "abc\tdef\vgh\fij", width(2) | 4, "|", "abc\t|def\v|gh\f|ij"},
      {"long words are not split", "abcdefghij k", width(3) | 4, "|", "abcdefghij |k"},
      {"line breaking restarts its count at line ends", "aaa\nbb cc", width(3) | 4, "|", "aaa|bb cc"},
      {"line breaking works on the source, not the first pass", "\tx y", width(1) | 4, "|", "\tx |y"},
  };
  for (const auto& c : cases) {
    Outcome r = filter(c.source, c.options, c.terminator);
    EXPECT_EQ(r.out, c.expected) << c.name;
    EXPECT_EQ(r.answer, int32_t(c.expected.size())) << c.name;
    // The guards are checked after successful runs as well, since a right answer does not show
    // that nothing else was written.
    EXPECT_TRUE(r.guardsIntact) << c.name;
  }
}

TEST(FilterString, NothingToDoAnswersZero) {
  EXPECT_EQ(filter("", 4, "\n").answer, 0);
  // Null buffers count as nothing to do for the filter and give 0, whereas operationDecompress
  // answers -1 for them.
  EXPECT_EQ(operationFilterString(nullptr, 3, nullptr, 10, 4, "\n"), 0);
  // A first pass that produces nothing also skips line breaking.
  EXPECT_EQ(filter("\n", width(5) | kTermsOnly, "").answer, 0);
  // A tab cannot be expanded with no tab stops.
  EXPECT_EQ(filter("a\tb", 0, "\n").answer, 0);
}

// Every pass: an output of destination length - 1 bytes fits; one more byte
// answers 0 and the destination's last byte stays untouched.
TEST(FilterString, DestinationLastByteIsNeverUsed) {
  struct RoomCase {
    const char* name;
    std::string source;
    uint32_t options;
    const char* terminator;
    // The destination that just fits is one byte longer than this. "ab\ncd" with a CR LF
    // terminator gives 6 bytes, so it needs a length of 7 and must fail at 6.
    int32_t fitting;  // output length
  };
  const RoomCase cases[] = {
      {"terminators", "ab\ncd", kTermsOnly, "\r\n", 6},
      {"untabify", "a\tb", 4, "\n", 5},
      {"tabify", "     x", kTabify | 4, "\n", 3},
      {"tabify pending at the end", "      ", kTabify | 4, "\n", 3},
      {"line breaks", "aa bb", width(1) | 4, "\r\n", 7},
      {"double-byte pair", "a\x81\x41", kDbcs | kTermsOnly, "", 3},
  };
  for (const auto& c : cases) {
    Outcome fits = filter(c.source, c.options, c.terminator, c.fitting + 1);
    EXPECT_EQ(fits.answer, c.fitting) << c.name;
    EXPECT_TRUE(fits.guardsIntact) << c.name;
    // Here the destination is exactly as long as the output, which would need the reserved last
    // byte, so the answer must be 0.
    Outcome tight = filter(c.source, c.options, c.terminator, c.fitting);
    EXPECT_EQ(tight.answer, 0) << c.name;
    EXPECT_TRUE(tight.guardsIntact) << c.name;
  }
  // The same edge with plain text: five characters do not fit a length of 5, four do.
  Outcome five = filter("abcde", 4, "\n", 5);
  EXPECT_EQ(five.answer, 0);
  EXPECT_TRUE(five.guardsIntact);
  EXPECT_EQ(filter("abcd", 4, "\n", 5).answer, 4);
}

TEST(SourceWordTable, PinnedEntries) {
  EXPECT_EQ(vault::kSourceWordCount, 254u);
  EXPECT_EQ(SourceWordTable[0], "ifTrue: ");
  // Entries 126 and 127 are the border between the two halves: the last word of the format-1
  // escape and the first of the other format. An entry added or lost before them would move both.
  EXPECT_EQ(SourceWordTable[126], "nextPut: ");
  EXPECT_EQ(SourceWordTable[127], "receiver");
  EXPECT_EQ(SourceWordTable[130], " := ");
  EXPECT_EQ(SourceWordTable[149], ".\"");
  EXPECT_EQ(SourceWordTable[205], ".  ");
  EXPECT_EQ(SourceWordTable[215], ": [ :");
  EXPECT_EQ(SourceWordTable[253], "object");
  // An array with too few initialisers still compiles and ends in empty views, so a missing word
  // would show up here.
  for (uint32_t i = 0; i < vault::kSourceWordCount; i++) EXPECT_FALSE(SourceWordTable[i].empty()) << i;
}

struct DecompressCase {
  const char* name;
  // The first byte selects the format and, in the other format, is also the first byte to be
  // decoded.
  std::vector<uint8_t> source;
  std::string expected;
};

TEST(Decompress, GoldenOutputs) {
  // In {1, 'a', 'b', 'c', ' ', 132} the distance is 132 - 128 = 4, which leads back to the a; the
  // token there is "abc" without the space, giving "abc abc". In the other format 132 at a line
  // start means 132 - 129 = 3 spaces, and a second 132 is entry 130, " := ". An escape or distance
  // cut off by the end of the input stops decoding and keeps the text so far.
  const DecompressCase cases[] = {
      {"format 1 line end and spaces", {1, 'x', 10, 3}, "x\n   "},
      {"format 1 CR and no spaces", {1, 'x', 13, 0, 'y'}, "x\ry"},
      {"format 1 escape to the first word", {1, 128, 1}, "ifTrue: "},
      {"format 1 escape to the last word", {1, 128, 127}, "nextPut: "},
      {"format 1 escaped high literal", {1, 128, 200}, "\xC8"},
      {"format 1 back reference to a word", {1, 'a', 'b', 'c', ' ', 132}, "abc abc"},
      {"format 1 keyword takes its space", {1, 'a', 't', ':', ' ', 132}, "at: at: "},
      {"format 1 two-byte distance", {1, 'a', 'b', ' ', 255, 0, 3}, "ab ab"},
      {"format 1 punctuation run", {1, ' ', ':', '=', ' ', 'a', 133}, " := a := "},
      {"format 1 line end with its indentation", {1, 'a', 10, 2, 'b', 132}, "a\n  b\n  "},
      {"format 1 high byte token", {1, 128, 200, 'a', 130}, "\xC8" "a\xC8"},
      {"format 1 reference to a reference", {1, 'x', 'y', ' ', 131, ' ', 131}, "xy xy xy"},
      {"format 1 line end as the last byte", {1, 'x', 10}, "x\n"},
      {"format 1 escape as the last byte", {1, 'a', 128}, "a"},
      {"format 1 short two-byte distance", {1, 'a', 255, 0}, "a"},
      {"other format literal and word", {'a', 129}, "areceiver"},
      {"other format 129 after LF clears line start", {'a', 10, 129, 'b', 129}, "a\nbreceiver"},
      {"other format indentation at the start", {132, 'x'}, "   x"},
      {"other format indentation then a word", {10, 131, 'x', 255}, "\n  xobject"},
      {"other format second code at line start is a word", {132, 132}, "    := "},
      {"other format escape", {'a', 128, 200, 128, 1}, "a\xC8\x01"},
      {"other format escape as the last byte", {'a', 128}, "a"},
  };
  for (const auto& c : cases) {
    Outcome r = decompress(c.source);
    EXPECT_EQ(r.out, c.expected) << c.name;
    EXPECT_EQ(r.answer, int32_t(c.expected.size())) << c.name;
    EXPECT_TRUE(r.guardsIntact) << c.name;
  }
}

TEST(Decompress, RejectedInputs) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> source;
    int32_t answer;
  };
  // A distance is compared with the bytes produced so far: code 130 means 2 where one byte exists,
  // and 255, 1, 0 means 256 where two exist. A first byte of 0 selects no format and gives -1
  // instead of 0.
  const Bad cases[] = {
      {"first byte 0", {0, 'a'}, -1},
      {"escape to word 0", {1, 'a', 128, 0}, 0},
      {"reference before the output", {1, 'a', 130}, 0},
      {"reference into an empty output", {1, 129}, 0},
      {"two-byte distance 0", {1, 'a', 255, 0, 0}, 0},
      {"two-byte distance too far", {1, 'a', 'b', 255, 1, 0}, 0},
  };
  // Only the answer is compared, because a refusal with 0 may leave the text decoded before it,
  // such as the a, in the destination.
  for (const auto& c : cases) EXPECT_EQ(decompress(c.source).answer, c.answer) << c.name;
  char d[8];
  const char s[] = {1, 'a'};
  // Lengths of 0 and null pointers are turned away before the first source byte is looked at.
  EXPECT_EQ(operationDecompress(d, 8, s, 0), -1);
  EXPECT_EQ(operationDecompress(d, 0, s, 2), -1);
  EXPECT_EQ(operationDecompress(nullptr, 8, s, 2), -1);
}

// The room rules differ by branch; each is pinned at its edge.
TEST(Decompress, RoomAtTheEdge) {
  struct Edge {
    const char* name;
    std::vector<uint8_t> source;
    // One byte less than this must be refused, so the value pins the exact edge and not merely a
    // length that works.
    int32_t smallestFitting;  // destination length
    int32_t produced;
  };
  // Format 1 works with a limit of length - 1. The word "ifTrue: " has 8 bytes and must stay below
  // that limit, so it needs a length of 10, while x, a line end and 3 spaces may reach the limit
  // and fit in 6. In the other format a literal and an 8-byte word fill a length of 9 completely.
  const Edge cases[] = {
      {"format 1 literals need output < length - 1", {1, 'a', 'b'}, 3, 2},
      {"format 1 spaces may reach length - 1", {1, 'x', 10, 3}, 6, 5},
      {"format 1 words stay below length - 1", {1, 128, 1}, 10, 8},
      {"format 1 references stay below length - 1", {1, 'a', 'b', ' ', 131}, 7, 5},
      {"other format literals need output < length - 1", {'a', 'b'}, 3, 2},
      {"other format words may fill the destination", {'a', 129}, 9, 9},
      {"other format indentation may fill the destination", {134}, 5, 5},
  };
  for (const auto& c : cases) {
    Outcome fits = decompress(c.source, c.smallestFitting);
    EXPECT_EQ(fits.answer, c.produced) << c.name;
    EXPECT_TRUE(fits.guardsIntact) << c.name;
    Outcome tight = decompress(c.source, c.smallestFitting - 1);
    EXPECT_EQ(tight.answer, 0) << c.name;
    // An intact guard here shows that the room is checked before the copying starts, not after
    // bytes have gone past the end.
    EXPECT_TRUE(tight.guardsIntact) << c.name;
  }
}

}  // namespace
