// Fixed layouts: the wire headers and greeting, the repository record
// header rules and size limits, and the 700-byte fork data.
#include <gtest/gtest.h>

#include <cstring>

#include "vault/forkdata.h"
#include "vault/options.h"
#include "vault/protocol.h"
#include "vault/repofile.h"

using namespace vault;

// Pins byte layouts and size limits by encoding known values and comparing the bytes, then
// decoding them again. The tests work on local arrays and records without a server or shared
// memory, so they do not depend on each other's order. Limits are tried on both sides of their
// boundary, and the fork data goes from one options record through the bytes into a second one.
TEST(Wire, HeadersAreBigEndianAndTheGreetingLittleEndian) {
  uint8_t b[12];
  encodeRequestHeader(b, {19, 4, 0x01020304});
  const uint8_t expect[12] = {0, 0, 0, 19, 0, 0, 0, 4, 1, 2, 3, 4};
  EXPECT_EQ(memcmp(b, expect, 12), 0);
  RequestHeader h = decodeRequestHeader(b);
  EXPECT_EQ(h.opcode, 19u);
  EXPECT_EQ(h.paramlen, 0x01020304u);
  // A negative result must keep its sign: -255 travels as FF FF FF 01.
  encodeReplyHeader(b, {-255, 0, 24});
  ReplyHeader r = decodeReplyHeader(b);
  EXPECT_EQ(r.result, -255);
  EXPECT_EQ(r.datalen, 24u);
  encodeGreeting(b, 1);
  const uint8_t greeting[4] = {1, 0, 0, 0};
  // Only four bytes are compared; the rest of b still holds the reply header.
  EXPECT_EQ(memcmp(b, greeting, 4), 0);
  EXPECT_EQ(kBufferSize, 31756u);
}

// A header passes with the pattern 4321 and a used length of at least 24 that does not exceed the
// size: 40/40 passes, 39/40 and 100/23 do not.
TEST(RecordHeader, Validity) {
  struct Case {
    const char* pattern;
    uint32_t size, used;
    RecordCheck expect;
  } cases[] = {
      {"4321", 24, 24, RecordCheck::Valid},
      {"4321", 100, 40, RecordCheck::Valid},
      {"4321", 40, 40, RecordCheck::Valid},
      {"4321", 39, 40, RecordCheck::BadSize},   // size below used length
      {"4321", 100, 23, RecordCheck::BadSize},  // used length below the header
      {"1234", 40, 40, RecordCheck::BadPattern},
  };
  for (const Case& c : cases) {
    uint8_t h[24] = {};
    memcpy(h + 8, c.pattern, 4);
    putLe32(h + 12, c.size);
    putLe32(h + 16, c.used);
    EXPECT_EQ(checkRecordHeader(decodeRecordHeader(h)), c.expect) << c.size << "/" << c.used;
  }
}

TEST(RepositoryLimits, OneAndSixteenGigabyteForms) {
  // (position / 1024) + (length / 1024) + 1 >= 1048576 passes the 1 GB form.
  EXPECT_FALSE(passes1GbLimit(256, 30720));
  // 1073740800 / 1024 is 1048575, so this gives 1048573 + 1 + 1 = 1048575, just inside. The next
  // position gives 1048576 and is over; true means the limit is exceeded.
  EXPECT_FALSE(passes1GbLimit(1073740800ull - 2048, 1024));
  EXPECT_TRUE(passes1GbLimit(1073740800ull - 1024, 1024));
  // The 16 GB form ends every write at or below byte 2^31.
  EXPECT_FALSE(passes16GbLimit(0x7FFFFF00u, 0x100));
  // 0x7FFFFF00 + 0x100 is exactly 2^31 and still allowed; one byte more is not.
  EXPECT_TRUE(passes16GbLimit(0x7FFFFF00u, 0x101));
  // Units are 16 bytes, rounded up: 356 / 16 is 22.25 and takes 23, while 368 fills 23 exactly.
  EXPECT_EQ(unitsOf(356), 23u);
  EXPECT_EQ(unitsOf(368), 23u);
  EXPECT_EQ(unitsOf(0), 0u);
}

TEST(ForkData, FieldsSitAtTheirOffsets) {
  ServerOptions o;
  setOptionDefaults(&o);
  strcpy(o.logFileName, "/var/log/vaultd.log");
  strcpy(o.workingDirectory, "/srv/repos");
  strcpy(o.startUserName, "admin");
  strcpy(o.startPassword, "pw");
  o.port = 4801;
  o.lockSleep = 55;
  o.logFileHandle = 7;
  o.allowTruncation = 0;
  o.startTime = 1234.5;
  uint8_t b[kForkDataSize];
  encodeForkData(b, o, 9, 3, 11);
  auto word = [&](size_t off) { int32_t v; memcpy(&v, b + off, 4); return v; };
  EXPECT_EQ(word(0), 0);
  EXPECT_EQ(word(16), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(b + 32), "/var/log/vaultd.log");
  EXPECT_STREQ(reinterpret_cast<char*>(b + 288), "/srv/repos");
  EXPECT_STREQ(reinterpret_cast<char*>(b + 544), "admin");
  EXPECT_STREQ(reinterpret_cast<char*>(b + 595), "pw");
  // The texts before this fill their fields to the byte: 256 each for the log name and directory,
  // 51 for the user name and 53 for the password, so 595 + 53 = 648.
  EXPECT_EQ(word(648), 4801);
  EXPECT_EQ(word(668), 55);
  EXPECT_EQ(word(672), 7);
  EXPECT_EQ(word(680), 9);
  EXPECT_EQ(word(684), 3);
  EXPECT_EQ(word(688), 11);
  double t;
  // Offset 692 is not a multiple of 8, so the double is copied out, not read through a pointer.
  // Its 8 bytes end the 700.
  memcpy(&t, b + 692, 8);
  EXPECT_EQ(t, 1234.5);

  ServerOptions back;
  setOptionDefaults(&back);
  EXPECT_EQ(decodeForkData(b, &back), 9);
  EXPECT_STREQ(back.workingDirectory, "/srv/repos");
  EXPECT_EQ(back.slot, 3);
  EXPECT_EQ(back.clientSocket, 11);
  EXPECT_EQ(back.allowTruncation, 0);
  EXPECT_EQ(back.startTime, 1234.5);
}

TEST(ForkData, Names) {
  std::string suffix = forkSuffix(1234, 0);
  EXPECT_EQ(suffix, "1234-0");
  EXPECT_EQ(forkMemoryName(suffix), "\\SHAREMEM\\VAULTD1234-0");
  EXPECT_EQ(forkEventName(suffix), "\\SEM32\\VAULTD1234-0");
}
