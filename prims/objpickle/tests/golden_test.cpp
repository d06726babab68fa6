// Golden streams written by hand from the stream format: each graph must
// swap out byte for byte to its stream, through a file, through byte objects
// and as the size-only total, and swap back in to an equal graph.
#include <functional>

#include <gtest/gtest.h>

#include "swap_fixture.h"

using namespace swaptest;

namespace {

// The header of a stream of one chunk with empty tables.
std::string header(const char* growth = "00000000") {
  // The pieces add up to 84 bytes, the size given by the leading 0054. 1FA0 is format 8096 and
  // 0360 is 864, the number the version primitive answers. Only the growth estimate varies between
  // the cases.
  return std::string("0054 1FA0 0360 0000") +
         " 00000000 0000 0000  00000000 0000 0000  00000000 0000 0000  00000000 0000 0000 " + growth +
         " 0001 0000  00000000 0000 0000  00 00 0000  00000000 0000" + " 0000 00000000 00000000 00000000 00000000";
}

// `build` is a function because object references belong to one image: each test makes its own
// TestImage and builds the graph there.
struct Golden {
  const char* name;
  std::function<ObjectRef(VmContext*)> build;
  std::string stream;
};

// After the header comes a 6-byte chunk head with the record count, the checksum and the data
// length. An immediate root needs no record: nil has count 0, length 4 and checksum 003D, the
// complement of 7FE1 + 7FE1 = FFC2 with the carry added back.
std::vector<Golden> goldens() {
  return {
      {"nil", [](VmContext*) { return RY_NIL; }, header() + "0000 003D 0004  7FE17FE1"},
      {"minusOne", [](VmContext*) { return si(-1); }, header() + "0000 0000 0004  FFFFFFFF"},
      {"largestSmallInteger", [](VmContext*) { return si(1073741823); },
       header("00000010") + "0000 4000 0004  BFFFFFFF"},
      {"zero", [](VmContext*) { return si(0); }, header() + "0000 7FFF 0004  80000000"},
      {"characterA", [](VmContext*) { return ry::makeCharacter(65); }, header() + "0000 7FD7 0004  7FE70041"},
      {"string",
       [](VmContext* c) {
         ObjectRef s = oetk::makeString(c, "hello");
         // The hash is part of the record head, the 1234 in the stream, so it has to be set to a
         // known value for the bytes to match.
         setHash(s, 0x1234);
         return s;
       },
       header() + "0001 A9F0 0014  0001 0000 1234 0003 00000005 68656C6C 6F000000"},
      {"arraySharingAString",
       [](VmContext* c) {
         // The string is written once and referred to twice. The array's record takes 12 + 8 = 20
         // bytes, so the string starts at offset 20 of chunk 0 and both slots hold 00010015.
         ObjectRef s = oetk::makeString(c, "ab", OeSpaceOld);
         setHash(s, 0x0202);
         ObjectRef a = oetk::makeArray(c, {s, s});
         setHash(a, 0x0101);
         return a;
       },
       header() + "0002 9B46 0024  0005 0000 0101 0001 00000008 00010015 00010015"
                  "  0001 0014 0202 0003 00000002 61620000"},
      {"arrayOfImmediates",
       [](VmContext* c) {
         // The three elements are encoded in the slots themselves, so the chunk has one record of
         // 12 + 12 = 24 bytes, length 0018.
         ObjectRef a = oetk::makeArray(c, {RY_NIL, si(7), ry::makeCharacter(65)});
         setHash(a, 0x0303);
         return a;
       },
       header() + "0001 FCF7 0018  0005 0000 0303 0001 0000000C 7FE17FE1 80000007 7FE70041"},
      {"string16",
       [](VmContext* c) {
         const uint16_t units[] = {0x41, 0x42, 0x43};
         ObjectRef s = oetk::makeWords16(c, ry::knownClass(c, KnownString), units);
         // The low flags are written to the record head and compared exactly with 0005, so this
         // flag must be set before the swap-out.
         ry::header(s)->flags |= Indexable;
         setHash(s, 0x1234);
         return s;
       },
       header() + "0001 ECF9 0014  0001 0000 1234 0005 00000006 00410042 00430000"},
  };
}

// The parameter is an index into goldens(), which each test calls again to get its case.
class GoldenStream : public ::testing::TestWithParam<size_t> {};

TEST_P(GoldenStream, SwapsOutByteForByteEverywhere) {
  Golden g = goldens()[GetParam()];
  oetk::TestImage t;
  Swapper w(t.context);
  ObjectRef root = g.build(t.context);
  Bytes expected = fromHex(g.stream);

  Outcome file = w.toFile(root);
  ASSERT_EQ(file.code, 0);
  EXPECT_EQ(hex(file.stream), hex(expected));
  EXPECT_EQ(file.reportedSize, expected.size());
  EXPECT_EQ(w.get(kOffending), RY_NIL);

  Outcome size = w.sizeOnly(root);
  ASSERT_EQ(size.code, 0);
  EXPECT_EQ(size.reportedSize, expected.size());

  // Spread over byte objects of 40 bytes each from offset 3 (used as 4).
  Outcome objects = w.toByteObjects(root, 8, 40, si(3));
  // Even the shortest stream has 84 + 6 + 4 = 94 bytes, so with 40-byte objects it must cross
  // object boundaries.
  ASSERT_EQ(objects.code, 0);
  EXPECT_EQ(hex(objects.stream), hex(expected));

  // The checksum primitive agrees with the chunk head.
  ParsedStream p = parseStream(expected);
  ASSERT_TRUE(p.ok);
  ObjectRef data = oetk::makeByteArray(t.context, p.chunks[0].data);
  oetk::PrimResult r = oetk::invokePrimitive(t.context, RYWP_byteObjectChecksum, w.object, {data});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(p.chunks[0].checksum));
}

// The input is the handwritten stream, not the writer's output, so the reader is tested without
// relying on the writer.
TEST_P(GoldenStream, SwapsBackInToAnEqualGraph) {
  Golden g = goldens()[GetParam()];
  oetk::TestImage t;
  Swapper w(t.context);
  ObjectRef root = g.build(t.context);
  ObjectRef back = 0;
  ASSERT_EQ(w.swapIn(fromHex(g.stream), &back), 0);
  std::string why;
  EXPECT_TRUE(sameGraph(t.context, root, back, &why)) << why;
}

// Registration calls goldens() for its size and names but runs no builder, so it needs no image.
// The names become test names and must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Streams, GoldenStream, ::testing::Range(size_t(0), goldens().size()),
                         [](const auto& info) { return std::string(goldens()[info.param].name); });

}  // namespace
