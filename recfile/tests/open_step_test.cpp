// The open step: association-file lines and what they put into the control
// block, the failures 206/207 and refused values, the member-name rule, the
// key-area numbers, and the control block's byte layout.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/bytes.h"
#include "recfile/open_step.h"

using namespace recfile;

namespace {

std::string tempFile(const std::string& tag) {
  static int counter = 0;
  // The process id keeps parallel runs apart and the counter keeps the calls of one run apart:
  // process 42 first gets recfile-assoc-42-0 plus the tag. Only a name is made; creating and
  // removing the file is up to the caller.
  return (std::filesystem::temp_directory_path() /
          ("recfile-assoc-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + tag))
      .string();
}

void writeText(const std::string& path, const std::string& text) {
  // Binary mode and an explicit size keep CR LF and embedded NULs as the cases give them.
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Loads a control block for fileId from an association file holding text.
struct Loaded {
  FileControlBlock fcb;
  int rc;
};
Loaded load(const std::string& text, const char* fileId, const char* member = "") {
  std::string path = tempFile(".raf");
  writeText(path, text);
  setenv("KOVRAF", path.c_str(), 1);
  Loaded l;
  // Gives the fields that the caller does not set below a known value before the load.
  std::memset(&l.fcb, 0, sizeof l.fcb);
  std::snprintf(l.fcb.filename, sizeof l.fcb.filename, "%s", fileId);
  // No NUL is copied. An 8-character name fills the field, and the zero in keyLength behind it
  // ends the name.
  std::memcpy(l.fcb.memberName, member, strnlen(member, sizeof l.fcb.memberName));
  // If the sizes are still 4242 after a refused load, the load did not touch them.
  l.fcb.recordSize = l.fcb.maxRecordSize = l.fcb.minRecordSize = 4242;  // the caller's values
  l.rc = AssocLoadControlBlock(&l.fcb);
  // KOVRAF goes on naming the removed file, so a test that loads again has to set it anew.
  std::filesystem::remove(path);
  return l;
}

// Stops at the field's size, so a field filled to its last byte is not read on into the next one.
std::string text(const char* field, size_t n) { return std::string(field, strnlen(field, n)); }

}  // namespace

TEST(AssociationFile, LinesAndValues) {
  struct Case {
    const char* what;
    // A std::string and not a char pointer, because one case has a NUL inside its line. Its length
    // of 39 is given so that the text after the NUL reaches the file too.
    std::string file;
    const char* id;
    int rc;
    // The initializers are what the block holds when the line leaves the keyword out, so the rows
    // can stop early.
    const char* filetype = "";
    const char* vsamtype = "KSDS";
    const char* recfm = "F";
    const char* path = "";
    // LRECL=80 gives a maximum of 85 for ESDS (5-byte prefix) and 84 for RRDS (4-byte number),
    // while the other two sizes stay 80. Without LRECL nothing is added and the ESDS maximum is 0.
    // RECFM=V lowers the minimum to 1, but not for FILETYPE=VSAM.
    int keyNumber = 0, recordSize = 0, maxRecordSize = 0, minRecordSize = 0;
  } cases[] = {
      {"keywords in any case", "associate fileid=CUST filetype=Btrieve\n", "CUST", 0, "VSAM", "KSDS", "F", "", 0, 0, 0, 0},
      {"the file id is case-sensitive", "ASSOCIATE FILEID=cust FILETYPE=SEQ\n", "CUST", 206},
      {"a later line for the file", "ASSOCIATE FILEID=OTHER SYSNAME=/o\nASSOCIATE FILEID=A1 SYSNAME=/a\n", "A1", 0,
       "", "KSDS", "F", "/a"},
      {"a line without ASSOCIATE never applies", "FILEID=A1 SYSNAME=/wrong\n* comment\nASSOCIATE FILEID=A1 SYSNAME=/right\n",
       "A1", 0, "", "KSDS", "F", "/right"},
      {"the first applying line wins", "ASSOCIATE FILEID=A1 LRECL=1\nASSOCIATE FILEID=A1 LRECL=2\n", "A1", 0, "", "KSDS",
       "F", "", 0, 1, 1, 1},
      {"a prefix of the id does not match", "ASSOCIATE FILEID=A12\n", "A1", 206},
      {"ESDS adds its prefix", "ASSOCIATE FILEID=A1 FILETYPE=btrieve VSAMTYPE=esds LRECL=80\n", "A1", 0, "VSAM", "ESDS",
       "F", "", 0, 80, 85, 80},
      {"RRDS adds its number", "ASSOCIATE FILEID=A1 FILETYPE=btrieve VSAMTYPE=RRDS LRECL=80\n", "A1", 0, "VSAM", "RRDS",
       "F", "", 0, 80, 84, 80},
      {"no LRECL, no sizes", "ASSOCIATE FILEID=A1 FILETYPE=btrieve VSAMTYPE=esds\n", "A1", 0, "VSAM", "ESDS", "F", "", 0,
       0, 0, 0},
      {"variable SEQ records may be short", "ASSOCIATE FILEID=S FILETYPE=SEQ RECFM=v LRECL=100\n", "S", 0, "SEQ", "KSDS",
       "V", "", 0, 100, 100, 1},
      {"variable VSAM records keep LRECL", "ASSOCIATE FILEID=S FILETYPE=VSAM RECFM=V LRECL=100\n", "S", 0, "VSAM",
       "KSDS", "V", "", 0, 100, 100, 100},
      {"decimals without digits and with signs", "ASSOCIATE FILEID=N KEYNUMBER=x LRECL=-3\n", "N", 0, "", "KSDS", "F", "",
       0, -3, -3, -3},
      {"decimals end at a non-digit", "ASSOCIATE FILEID=N KEYNUMBER=+2abc LRECL=12x5\n", "N", 0, "", "KSDS", "F", "", 2,
       12, 12, 12},
      {"SYSNAME keeps its case", "ASSOCIATE FILEID=P SysName=d:\\Data\\File.dat\n", "P", 0, "", "KSDS", "F",
       "d:\\Data\\File.dat"},
      {"the first of repeated keywords", "ASSOCIATE FILEID=P SYSNAME=/a SYSNAME=/b\n", "P", 0, "", "KSDS", "F", "/a"},
      {"CR LF and tabs separate", "ASSOCIATE\tFILEID=P\tSYSNAME=/x\r\n", "P", 0, "", "KSDS", "F", "/x"},
      {"no final newline", "ASSOCIATE FILEID=P RECFM=v", "P", 0, "", "KSDS", "V", "", 0, 0, 0, 1},
      {"a NUL ends the line", std::string("ASSOCIATE FILEID=P SYSNAME=/x\0 LRECL=9\n", 39), "P", 0, "", "KSDS",
       "F", "/x"},
      {"a BTRIEVE prefix is VSAM", "ASSOCIATE FILEID=P FILETYPE=btrieve6.15\n", "P", 0, "VSAM", "KSDS", "F", ""},
      {"no line for the id", "ASSOCIATE FILEID=OTHER\n", "P", 206},
      {"an empty file", "", "P", 206},
      // Values too long for their fields are refused, not cut.
      {"FILETYPE over 8", "ASSOCIATE FILEID=P FILETYPE=SEQUENTIAL\n", "P", 202},
      {"VSAMTYPE over 4", "ASSOCIATE FILEID=P VSAMTYPE=KSDSX\n", "P", 202},
      {"RECFM over 1", "ASSOCIATE FILEID=P RECFM=FB\n", "P", 202},
  };
  for (const Case& c : cases) {
    Loaded l = load(c.file, c.id);
    ASSERT_EQ(l.rc, c.rc) << c.what;
    // The error is the function's result alone; returncode is 0 even after a refused load.
    EXPECT_EQ(l.fcb.returncode, 0) << c.what;
    EXPECT_EQ(l.fcb.browse, '0') << c.what;
    if (c.rc != 0) {
      EXPECT_EQ(l.fcb.maxRecordSize, 4242) << c.what << ": sizes stay the caller's";
      continue;
    }
    // The lengths 9, 5, 2 and 256 leave room for the closing NUL, which is why a VSAMTYPE of five
    // characters is refused.
    EXPECT_EQ(text(l.fcb.filetype, 9), c.filetype) << c.what;
    EXPECT_EQ(text(l.fcb.vsamtype, 5), c.vsamtype) << c.what;
    EXPECT_EQ(text(l.fcb.recfm, 2), c.recfm) << c.what;
    EXPECT_EQ(text(l.fcb.pathname, 256), c.path) << c.what;
    EXPECT_EQ(l.fcb.keyNumber, c.keyNumber) << c.what;
    EXPECT_EQ(l.fcb.recordSize, c.recordSize) << c.what;
    EXPECT_EQ(l.fcb.maxRecordSize, c.maxRecordSize) << c.what;
    EXPECT_EQ(l.fcb.minRecordSize, c.minRecordSize) << c.what;
    EXPECT_EQ(l.fcb.blockSize, 0) << c.what;
  }
}

TEST(AssociationFile, LongLinesGoOnAsTheNextLine) {
  // The applying line is 255 characters; what follows is a line of its own,
  // whose tokens do not apply.
  std::string head = "ASSOCIATE FILEID=L SYSNAME=/p ";
  // head has 30 characters, so 224 x's and a blank bring the piece to exactly 255. LRECL=7 then
  // starts the next piece, which has no ASSOCIATE.
  std::string line = head + std::string(255 - head.size() - 1, 'x') + " LRECL=7\n";
  Loaded l = load(line, "L");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(text(l.fcb.pathname, 256), "/p");
  EXPECT_EQ(l.fcb.maxRecordSize, 0);
  // A second piece holding ASSOCIATE and the id applies by itself.
  std::string second = std::string(255, '#') + "ASSOCIATE FILEID=L SYSNAME=/second\n";
  l = load(second, "L");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(text(l.fcb.pathname, 256), "/second");
  // A path cut at the end of a piece would name another file: refused.
  std::string cut = "ASSOCIATE FILEID=L SYSNAME=/" + std::string(300, 'd') + "\n";
  // The first piece holds 28 characters up to the slash and 227 of the 300 d's. That path would
  // fit its 256-byte field, so the refusal comes from the cut and not from the field's size.
  EXPECT_EQ(load(cut, "L").rc, 202);
}

TEST(AssociationFile, KovrafMissingUnreadableAndRemembered) {
  FileControlBlock fcb{};
  std::snprintf(fcb.filename, sizeof fcb.filename, "X");
  // KOVRAF unset at the first open of a process answers 207.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the child as a fresh start of the test program, so no path is
  // remembered from earlier loads. The child reports through its exit code: 0 for the expected
  // 207, 1 for anything else.
  EXPECT_EXIT(
      {
        unsetenv("KOVRAF");
        _exit(AssocLoadControlBlock(&fcb) == 207 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");

  setenv("KOVRAF", tempFile(".missing").c_str(), 1);
  EXPECT_EQ(AssocLoadControlBlock(&fcb), 207);
  setenv("KOVRAF", std::filesystem::temp_directory_path().c_str(), 1);
  EXPECT_EQ(AssocLoadControlBlock(&fcb), 207) << "a directory is no association file";
  // This device opens and gives bytes without end, so a load that read to the end of the file
  // would not return.
  setenv("KOVRAF", "/dev/zero", 1);
  EXPECT_EQ(AssocLoadControlBlock(&fcb), 207) << "a device is no association file";

  std::string path = tempFile(".raf");
  writeText(path, "ASSOCIATE FILEID=X LRECL=5\n");
  setenv("KOVRAF", path.c_str(), 1);
  ASSERT_EQ(AssocLoadControlBlock(&fcb), 0);
  unsetenv("KOVRAF");
  // Cleared so that the 5 checked below can come only from the second load.
  fcb.maxRecordSize = 0;
  EXPECT_EQ(AssocLoadControlBlock(&fcb), 0) << "the path is remembered";
  EXPECT_EQ(fcb.maxRecordSize, 5);
  std::filesystem::remove(path);
}

TEST(AssociationFile, OpenResetsTheControlBlock) {
  std::string path = tempFile(".raf");
  writeText(path, "ASSOCIATE FILEID=R FILETYPE=SEQ\n");
  setenv("KOVRAF", path.c_str(), 1);
  FileControlBlock fcb;
  // With every byte at 'Z', a field that the load does not reset shows up. The file id and the
  // other inputs have to be written after this fill.
  std::memset(&fcb, 'Z', sizeof fcb);
  std::snprintf(fcb.filename, sizeof fcb.filename, "R");
  fcb.returncode = 209;
  std::memcpy(fcb.memberName, "ABCDEFGH", 8);  // followed by keyLength's low byte
  ASSERT_EQ(AssocLoadControlBlock(&fcb), 0);
  EXPECT_EQ(fcb.returncode, 0);
  EXPECT_EQ(text(fcb.filetype, 9), "SEQ");
  EXPECT_EQ(std::string(fcb.reserved1, 9), std::string(9, '\0'));
  EXPECT_EQ(fcb.browse, '0');
  EXPECT_EQ(fcb.keyLength, 0);
  EXPECT_EQ(fcb.currentKeyLength, 0);
  EXPECT_EQ(fcb.keyOffset, 0);
  EXPECT_EQ(std::string(fcb.memberName, 9), std::string("ABCDEFGH\0", 9)) << "an 8-character name ends at keyLength";
  EXPECT_EQ(std::string(fcb.reserved2, 10), std::string(10, 'Z')) << "not touched";
  EXPECT_EQ(fcb.pathname[0], '\0');
  // The last byte is checked as well as the first: the whole field is to be cleared, not just
  // ended at its front.
  EXPECT_EQ(fcb.pathname[255], '\0');
  std::filesystem::remove(path);
}

TEST(MemberName, Rule) {
  struct Case {
    // A name may start with a capital letter, $, @ or #. Digits and the byte C0 are accepted later
    // in the name but not at its start, and nine characters are too many. One literal is split in
    // two because the hex escape would otherwise take the A as a further digit.
    const char* name;
    int rc;
  } cases[] = {
      {"A1234567", 0}, {"$X", 0}, {"@#$", 0}, {"", 0}, {"A\xC0", 0}, {"a123", 220}, {"1ABC", 220}, {"ABCDEFGHI", 220},
      {"\xC0" "A", 220}, {"A.B", 220}, {"A/B", 220}, {"A-B", 220}, {"AB c", 220},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckMemberName(c.name), c.rc) << c.name;
  EXPECT_EQ(CheckMemberName(nullptr), 220);
  // Through the open step: a PDS checks the member and fills the rest.
  Loaded l = load("ASSOCIATE FILEID=M FILETYPE=PDS SYSNAME=/lib LRECL=80\n", "M", "a123");
  EXPECT_EQ(l.rc, 220);
  // The path is filled in although the member is refused, so 220 does not mean an untouched
  // control block.
  EXPECT_EQ(text(l.fcb.pathname, 256), "/lib");
  l = load("ASSOCIATE FILEID=M FILETYPE=PDS VSAMTYPE=ESDS LRECL=80\n", "M", "A1234567");
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.fcb.maxRecordSize, 80) << "a PDS gets no ESDS prefix";
}

TEST(KeyAreaNumbers, DecimalTextAndRbas) {
  struct Case {
    const char* text;
    // 4294967297 is 2^32 + 1 and wraps to 1. A sign without digits gives 0, and "12ab" ends at the
    // first letter.
    int32_t value;
  } cases[] = {{"0", 0},   {"42", 42}, {"-7", -7}, {"+9", 9}, {"", 0}, {"abc", 0}, {"12ab", 12}, {"-", 0},
               {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"4294967297", 1}};
  for (const Case& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
  char area[64];
  std::memset(area, '9', sizeof area);  // only 33 characters are read
  area[40] = '\0';
  // Thirty-three nines do not fit in 32 bits, so the expected value comes from the same conversion
  // and not from a literal.
  EXPECT_EQ(keyAreaNumber(area), parseDecimal(std::string(33, '9')));
  // The RBA of position 1 is 65536; of 0x8000, the most negative number.
  putKeyAreaRba(area, 1);
  // Position 1 times 0x10000.
  EXPECT_STREQ(area, "65536");
  EXPECT_EQ(keyAreaPosition(area), 1u);
  putKeyAreaRba(area, 0x8000);
  EXPECT_STREQ(area, "-2147483648");
  EXPECT_EQ(keyAreaPosition(area), 0x8000u);
  putKeyAreaRba(area, 0x12345678);
  // Shifting left by 16 bits alone would lose the upper half of this position, so the round trip
  // shows that all 32 bits are kept in the text.
  EXPECT_EQ(keyAreaPosition(area), 0x12345678u);
}

// The control block as the image lays it out, byte by byte.
TEST(ControlBlock, ByteLayout) {
  // The offsets below are literals, so a field that is moved, resized or padded differently makes
  // a comparison fail. Bytes not written stay 0.
  uint8_t image[sizeof(FileControlBlock)] = {};
  kov::writeLe16(image + 0, 4);
  // Has to come back as -1, which shows that returncode is signed.
  kov::writeLe16(image + 2, 0xFFFF);
  kov::writeLe32(image + 4, 0x11223344);
  kov::writeLe32(image + 8, 0x55667788);
  kov::writeLe32(image + 12, 0x0A0B0C0D);
  std::memcpy(image + 16, "CUSTOMER", 9);
  std::memcpy(image + 34, "R/W", 4);
  std::memcpy(image + 43, "ESDS", 5);
  image[57] = '2';
  std::memcpy(image + 58, "V", 2);
  std::memcpy(image + 60, "MEMBER1", 8);
  kov::writeLe16(image + 68, 12);
  kov::writeLe16(image + 70, 11);
  kov::writeLe16(image + 72, 3);
  // The three sizes differ (85, 5 and 80), so fields in the wrong order would be noticed.
  kov::writeLe32(image + 76, 85);
  kov::writeLe32(image + 80, 5);
  kov::writeLe32(image + 84, 80);
  kov::writeLe32(image + 92, 1000);
  kov::writeLe16(image + 96, 2);
  std::memcpy(image + 108, "/data/cust", 11);
  FileControlBlock fcb;
  // Copied and not cast, since a byte array need not have the alignment the control block
  // requires.
  std::memcpy(&fcb, image, sizeof image);
  // The numbers were stored low byte first and are read here as the host's own integers, so the
  // comparisons hold on a little-endian host.
  EXPECT_EQ(fcb.operation, 4);
  EXPECT_EQ(fcb.returncode, -1);
  // The areas are 32-bit numbers and not host pointers, so an area has to lie in the low 4 GB to
  // be reached through them.
  EXPECT_EQ(fcb.recordArea, 0x11223344u);
  EXPECT_EQ(fcb.keyArea, 0x55667788u);
  EXPECT_EQ(fcb.positionBlock, 0x0A0B0C0Du);
  EXPECT_STREQ(fcb.filename, "CUSTOMER");
  EXPECT_STREQ(fcb.openFlag, "R/W");
  EXPECT_STREQ(fcb.vsamtype, "ESDS");
  EXPECT_EQ(fcb.browse, '2');
  EXPECT_STREQ(fcb.recfm, "V");
  EXPECT_EQ(text(fcb.memberName, 8), "MEMBER1");
  EXPECT_EQ(fcb.keyLength, 12);
  EXPECT_EQ(fcb.currentKeyLength, 11);
  EXPECT_EQ(fcb.keyOffset, 3);
  EXPECT_EQ(fcb.maxRecordSize, 85);
  EXPECT_EQ(fcb.minRecordSize, 5);
  EXPECT_EQ(fcb.recordSize, 80);
  EXPECT_EQ(fcb.streamPosition, 1000);
  EXPECT_EQ(fcb.keyNumber, 2);
  EXPECT_STREQ(fcb.pathname, "/data/cust");
}
