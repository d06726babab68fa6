// hash_test.cpp: bytesHash32 and intHash32 through the primitive harness:
// the published lookup2 values, agreement with lookup2_ref.py (a separate
// implementation of the algorithm) over every tail length and a spread of
// initial values, the 30-bit answers, and the failure codes and culprits.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "miscprim.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

// Tries each PATH directory in turn, or /usr/bin and /bin when PATH is unset. Empty entries are
// skipped, so a program in the current directory is not found through them.
bool onPath(const char* program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

class HashTest : public ::testing::Test {
 protected:
  oetk::TestImage image;
  // Initialised from image, so image has to stay declared before it.
  VmContext* c = image.context;

  // argc is the count the primitive is told, independent of args.size(), so a test can supply two
  // arguments and claim one. Callers that leave it at -1 get the real count.
  oetk::PrimResult call(PrimitiveFunction fn, std::vector<ObjectRef> args, int32_t argc = -1) {
    oetk::InvokeOptions o;
    o.argumentCount = argc;
    return oetk::invokePrimitive(c, fn, RY_NIL, args, o);
  }
  int64_t bytesHash(const std::string& bytes, int64_t initial) {
    ObjectRef s = oetk::makeByteArray(c, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    // Making the integer may allocate and move objects, so the byte array waits on the VM stack
    // meanwhile and is read back from there.
    ry::pushRef(c, s);
    ObjectRef init = oetk::makeInteger(c, initial);
    s = ry::popRef(c);
    auto r = call(bytesHash32, {s, init});
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and need
    // a void function.
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(ry::isSmallInteger(r.answer));
    return ry::smallIntegerValue(r.answer);
  }
  int64_t intHash(int64_t a, int64_t b) {
    ObjectRef x = oetk::makeInteger(c, a);
    ry::pushRef(c, x);
    ObjectRef y = oetk::makeInteger(c, b);
    x = ry::popRef(c);
    auto r = call(intHash32, {x, y});
    EXPECT_TRUE(r.ok);
    return ry::smallIntegerValue(r.answer);
  }
};

TEST_F(HashTest, PublishedValues) {
  // The top two bits of 0x251E4793 are already clear, so the 30-bit mask leaves it unchanged.
  EXPECT_EQ(bytesHash("abc", 0), 622741395);     // lookup2 0x251E4793
  // 0xBD49D10D & 0x3FFFFFFF is 0x3D49D10D, which is 1028247821.
  EXPECT_EQ(bytesHash("", 0), 1028247821);       // lookup2 0xBD49D10D, top bits cut
  // One mix of (0, GoldenRatio, 0). It differs from the empty byte hash, where the first word also
  // starts at GoldenRatio.
  EXPECT_EQ(intHash(0, 0), 177526484);
}

TEST_F(HashTest, AgreesWithReferenceImplementation) {
  // Without python3 the test is skipped, except under CI=true, where a skip would hide that
  // nothing was compared.
  if (!onPath("python3")) {
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "python3 is needed for the reference hash";
    GTEST_SKIP() << "python3 not found";
  }
  // The fixed seed gives the same inputs on every run, so a mismatch can be reproduced.
  std::mt19937 rng(4711);
  struct Input {
    std::string bytes;
    uint32_t initial;
  };
  std::vector<Input> byteInputs;
  // Values on both sides of the 30-bit, 31-bit and sign-bit boundaries, up to the largest 32-bit
  // value.
  const uint32_t initials[] = {0, 1, 0x3FFFFFFF, 0x40000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  // Every tail length 0..11 after 0, 1 and 2 whole blocks, bytes of every
  // value (sign extension of bytes above 0x7F would show).
  for (size_t len = 0; len <= 40; ++len) {
    std::string s;
    for (size_t i = 0; i < len; ++i) s += char(rng() & 0xFF);
    // Length 37, for example, has three blocks and a one-byte tail, and takes initials[2],
    // 0x3FFFFFFF.
    byteInputs.push_back({s, initials[len % 7]});
  }
  // 1000 bytes are 83 blocks and a four-byte tail.
  byteInputs.push_back({std::string(1000, '\xFF'), 0xDEADBEEF});
  std::vector<std::pair<uint32_t, uint32_t>> intInputs;
  for (uint32_t a : initials)
    for (uint32_t b : {0u, 1u, 0x9E3779B9u, 0xFFFFFFFFu}) intInputs.push_back({a, b});
  for (int i = 0; i < 32; ++i) intInputs.push_back({uint32_t(rng()), uint32_t(rng())});

  std::string base = std::string(KOV_TEST_DIR) + "/miscprim-hash-" + std::to_string(getpid());
  {
    // The enclosing block closes and flushes the stream before the script reads the file.
    std::ofstream f(base + ".in");
    for (const Input& in : byteInputs) {
      std::string hex;
      char b[3];
      // Must be unsigned: a signed 0x80 would print as ffffff80 and be cut to "ff" in the
      // three-byte buffer.
      for (unsigned char ch : in.bytes) {
        snprintf(b, sizeof b, "%02x", ch);
        hex += b;
      }
      // "-" stands for no bytes, since an empty field would vanish between the spaces.
      f << "bytes " << (hex.empty() ? "-" : hex) << " " << in.initial << "\n";
    }
    for (auto& p : intInputs) f << "int " << p.first << " " << p.second << "\n";
  }
  std::string script = std::string(KOV_SOURCE_DIR) + "/prims/miscprim/tests/lookup2_ref.py";
  std::string cmd = "python3 '" + script + "' < '" + base + ".in' > '" + base + ".out'";
  int status = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  std::ifstream out(base + ".out");
  std::vector<uint64_t> expected;
  // Stops at the first text that is not a number; the size check below catches a short list.
  for (uint64_t v; out >> v;) expected.push_back(v);
  unlink((base + ".in").c_str());
  unlink((base + ".out").c_str());
  ASSERT_EQ(expected.size(), byteInputs.size() + intInputs.size());
  // k runs on through both loops, so they must keep the order in which the inputs were written:
  // bytes first, then integers.
  size_t k = 0;
  for (const Input& in : byteInputs)
    EXPECT_EQ(bytesHash(in.bytes, in.initial), int64_t(expected[k++] & 0x3FFFFFFF))
        << "length " << in.bytes.size();
  for (auto& p : intInputs)
    EXPECT_EQ(intHash(p.first, p.second), int64_t(expected[k++] & 0x3FFFFFFF))
        << p.first << " " << p.second;
}

// Any byte body is hashed: Strings, Symbols and ByteArrays of the same
// bytes agree.
TEST_F(HashTest, EveryByteBodyHashesAlike) {
  int64_t viaBytes = bytesHash("symbol", 7);
  for (ObjectRef s : {oetk::makeString(c, "symbol"), oetk::makeSymbol(c, "symbol")}) {
    auto r = call(bytesHash32, {s, ry::makeSmallInteger(7)});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(ry::smallIntegerValue(r.answer), viaBytes);
  }
}

TEST_F(HashTest, FailureCodesAndCulprits) {
  ObjectRef s = oetk::makeString(c, "abc", OeSpaceOld);
  ObjectRef array = oetk::makeArray(c, {RY_NIL}, OeSpaceOld);
  // Has the String class but 16-bit elements: the body's format decides, not the class, so it is
  // refused as argument 1.
  ObjectRef w16 = oetk::makeWords16(c, oetk::knownClass(c, KnownString), std::vector<uint16_t>{1});
  // Two words of 1 make 2^32 + 1, just too large for an unsigned 32-bit argument.
  ObjectRef highWord = oetk::makeLargeIntegerWords(c, std::vector<uint32_t>{1, 1}, OeSpaceOld);
  ObjectRef one = ry::makeSmallInteger(1);
  // Expected codes: 17 for a wrong count (culprit -1), 1 for a wrong kind of object, 4 for an
  // integer outside 0 to 2^32 - 1. The culprit is the argument's position, from 1.
  struct Row {
    PrimitiveFunction fn;
    std::vector<ObjectRef> args;
    int32_t argc;
    int32_t code, culprit;
  } rows[] = {
      {bytesHash32, {s, one}, 1, 17, -1},
      {bytesHash32, {s, one, one}, 3, 17, -1},
      {intHash32, {one}, 1, 17, -1},
      {bytesHash32, {one, one}, 2, 1, 1},
      {bytesHash32, {array, one}, 2, 1, 1},
      {bytesHash32, {w16, one}, 2, 1, 1},
      {bytesHash32, {RY_NIL, one}, 2, 1, 1},
      {bytesHash32, {s, RY_NIL}, 2, 1, 2},
      {bytesHash32, {s, ry::makeSmallInteger(-1)}, 2, 4, 2},
      {bytesHash32, {s, highWord}, 2, 4, 2},
      {intHash32, {s, one}, 2, 1, 1},
      {intHash32, {ry::makeSmallInteger(-5), one}, 2, 4, 1},
      {intHash32, {one, ry::makeCharacter('a')}, 2, 1, 2},
      {intHash32, {one, highWord}, 2, 4, 2},
  };
  for (const Row& row : rows) {
    auto r = call(row.fn, row.args, row.argc);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.culprit, row.culprit);
  }
}

}  // namespace
