// Tests of the ASCII/EBCDIC tables: both are checked entry by entry against
// glibc's iconv conversion to and from IBM1047 (with the line feed / NEL
// exchange applied to the oracle), and the exports are found by name in the
// built library as the VM binds them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <string>

#include "charxlat.h"

namespace {

// The conversion of all 256 bytes from `from` to `to`, as iconv does it.
bool iconvTable(const char* to, const char* from, std::array<uint8_t, 256>* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  char in[256];
  for (int i = 0; i < 256; ++i) in[i] = char(i);
  char* src = in;
  size_t srcLeft = sizeof in;
  char* dst = reinterpret_cast<char*>(out->data());
  size_t dstLeft = out->size();
  size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  return rc != size_t(-1) && srcLeft == 0 && dstLeft == 0;
}

// iconv's code page 1047 with the exchange this system's tables make:
// ISO 0x0A <-> EBCDIC 0x15 and ISO 0x85 <-> EBCDIC 0x25.
void applyNewLineExchange(std::array<uint8_t, 256>* toEbcdic, std::array<uint8_t, 256>* toAscii) {
  std::swap((*toEbcdic)[0x0A], (*toEbcdic)[0x85]);
  std::swap((*toAscii)[0x15], (*toAscii)[0x25]);
}

TEST(CharXlat, TablesMatchIconvCodePage1047WithNewLineExchange) {
  std::array<uint8_t, 256> toEbcdic{}, toAscii{};
  ASSERT_TRUE(iconvTable("IBM1047", "ISO-8859-1", &toEbcdic));
  ASSERT_TRUE(iconvTable("ISO-8859-1", "IBM1047", &toAscii));
  // The oracle itself maps line feed the other way; the exchange is ours.
  ASSERT_EQ(toEbcdic[0x0A], 0x25);
  applyNewLineExchange(&toEbcdic, &toAscii);
  const uint8_t* e = asciiToEbcdicTable();
  const uint8_t* a = ebcdicToAsciiTable();
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(e[i], toEbcdic[i]) << "ISO byte 0x" << std::hex << i;
    EXPECT_EQ(a[i], toAscii[i]) << "EBCDIC byte 0x" << std::hex << i;
  }
}

TEST(CharXlat, TablesAreEachOthersInverse) {
  const uint8_t* e = asciiToEbcdicTable();
  const uint8_t* a = ebcdicToAsciiTable();
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(a[e[i]], i);
    EXPECT_EQ(e[a[i]], i);
  }
}

TEST(CharXlat, KnownEntries) {
  struct Case { bool toEbcdic; uint8_t in, out; };
  const Case cases[] = {
      {true, 0x41, 0xC1}, {true, 0x0A, 0x15}, {true, 0x85, 0x25}, {true, 0x20, 0x40},
      {true, 0x30, 0xF0}, {true, 0x61, 0x81}, {true, 0x00, 0x00},
      {false, 0x15, 0x0A}, {false, 0x25, 0x85}, {false, 0xC1, 0x41}, {false, 0x40, 0x20},
  };
  for (const Case& c : cases) {
    const uint8_t* t = c.toEbcdic ? asciiToEbcdicTable() : ebcdicToAsciiTable();
    EXPECT_EQ(t[c.in], c.out) << (c.toEbcdic ? "to EBCDIC " : "to ISO ") << int(c.in);
  }
}

TEST(CharXlat, ExportsAreFoundByNameAndAnswerTheLinkedTables) {
  std::string path = std::string(KOV_BIN_DIR) + "/libcharxlat.so";
  void* h = dlopen(path.c_str(), RTLD_NOW);
  ASSERT_NE(h, nullptr) << dlerror();
  using TableFn = const uint8_t* (*)();
  auto e = reinterpret_cast<TableFn>(dlsym(h, "asciiToEbcdicTable"));
  auto a = reinterpret_cast<TableFn>(dlsym(h, "ebcdicToAsciiTable"));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(a, nullptr);
  // Same library object: the same addresses, stable from call to call.
  EXPECT_EQ(e(), asciiToEbcdicTable());
  EXPECT_EQ(a(), ebcdicToAsciiTable());
  EXPECT_EQ(e(), e());
  dlclose(h);
}

}  // namespace
