// Table tests of the byte-order, bounded-copy and path helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "common/paths.h"
#include "common/text.h"

using namespace kov;

// Compares the helpers with literal expected values and looks at single bytes in memory, so a
// reader and writer sharing the same mistake still fail. The text tests fill buffers with known
// characters to notice writes beyond the given size. The tests share no state, and the last one
// needs a readable /proc.
TEST(Bytes, RoundTripsBothOrders) {
  uint8_t b[8];
  writeBe32(b, 0x01020304u);
  EXPECT_EQ(b[0], 1); EXPECT_EQ(b[3], 4);
  EXPECT_EQ(readBe32(b), 0x01020304u);
  EXPECT_EQ(readLe32(b), 0x04030201u);
  writeLe16(b, 0xABCD);
  EXPECT_EQ(b[0], 0xCD);
  EXPECT_EQ(readLe16(b), 0xABCD);
  EXPECT_EQ(readBe16(b), 0xCDAB);
  writeBe64(b, 0x0102030405060708ull);
  EXPECT_EQ(readBe64(b), 0x0102030405060708ull);
  EXPECT_EQ(readLe64(b), 0x0807060504030201ull);
  writeLe64(b, 0xF0E0D0C0B0A09080ull);
  EXPECT_EQ(b[0], 0x80); EXPECT_EQ(readLe64(b), 0xF0E0D0C0B0A09080ull);
  // Unaligned access and high bits.
  uint8_t u[5] = {0, 0xFF, 0xFE, 0xFD, 0xFC};
  // The leading 0 would show in the result if the read began one byte early, and bytes above 0x7F
  // would expose sign extension.
  EXPECT_EQ(readBe32(u + 1), 0xFFFEFDFCu);
}

TEST(Text, BoundedCopyCutsAtSizeMinusOne) {
  struct Case { const char* src; size_t size; const char* want; size_t n; };
  const Case cases[] = {
      {"hello", 10, "hello", 5}, {"hello", 6, "hello", 5}, {"hello", 5, "hell", 4},
      {"hello", 1, "", 0},       {"", 4, "", 0},
  };
  for (const auto& c : cases) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(boundedCopy(buf, c.size, c.src), c.n) << c.src << "/" << c.size;
    EXPECT_STREQ(buf, c.want);
    // The byte just after the field must keep its fill, so a new row needs a size below 16 to stay
    // inside buf.
    EXPECT_EQ(buf[c.size], 'x') << "wrote past the field";
  }
  char none[1] = {'q'};
  // Size 0 leaves no room even for the NUL, so the byte must stay untouched.
  EXPECT_EQ(boundedCopy(none, 0, "abc"), 0u);
  EXPECT_EQ(none[0], 'q');
}

TEST(Text, BoundedAppend) {
  char buf[8] = "ab";
  // Two of eight bytes are used and one is kept for the NUL, so five characters fit: 2 + 5 = 7.
  EXPECT_EQ(boundedAppend(buf, sizeof buf, "cdefghij"), 7u);
  EXPECT_STREQ(buf, "abcdefg");
  char full[4] = {'a', 'b', 'c', 'd'};  // unterminated input
  // With no NUL in the four bytes, nothing is appended; the last character gives way to the
  // terminator, leaving length 3.
  EXPECT_EQ(boundedAppend(full, sizeof full, "x"), 3u);
  EXPECT_EQ(full[3], '\0');
}

TEST(Text, CaseInsensitive) {
  EXPECT_TRUE(equalsNoCase("Image.ICX", "image.icx"));
  EXPECT_FALSE(equalsNoCase("image", "images"));
  EXPECT_TRUE(endsWithNoCase("A.IcX", ".icx"));
  // A suffix longer than the text must answer false.
  EXPECT_FALSE(endsWithNoCase("cx", ".icx"));
  EXPECT_TRUE(startsWithNoCase("-INI:x", "-ini:"));
  EXPECT_EQ(toUpperAscii("kov.exe"), "KOV.EXE");
  EXPECT_EQ(toLowerAscii("ObjPickle"), "objpickle");
}

TEST(Paths, Table) {
  struct Case { const char* path; const char* base; const char* dir; const char* ext; };
  const Case cases[] = {
      {"/a/b/c.icx", "c.icx", "/a/b", ".icx"}, {"c.icx", "c.icx", "", ".icx"},
      {"/c", "c", "/", ""},                    {"a/b.d/c", "c", "a/b.d", ""},
      {"a/.x", ".x", "a", ".x"},               {"a/b.tar.gz", "b.tar.gz", "a", ".gz"},
      {"dir/", "", "dir", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
    EXPECT_EQ(dirName(c.path), c.dir) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(replaceExtension("/x/kov.exe", ".bmp"), "/x/kov.bmp");
  // The only dot is in the folder name, so the new extension is added and nothing is removed.
  EXPECT_EQ(replaceExtension("/x.d/kov", ".icx"), "/x.d/kov.icx");
  EXPECT_EQ(joinPath("a", "b"), "a/b");
  EXPECT_EQ(joinPath("a/", "b"), "a/b");
  EXPECT_EQ(joinPath("", "b"), "b");
  EXPECT_FALSE(programDirectory().empty());
}
