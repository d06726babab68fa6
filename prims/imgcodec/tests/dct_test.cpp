// forwardDCT and inverseDCT through the primitive harness: known blocks,
// agreement with a floating-point transform computed here (within
// one unit, the integer transform's accuracy on sample-range data), the
// rounding of negative values, and every failure.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "image_fixture.h"
#include "imgcodec.h"

namespace {

using oetk::Root;

ObjectRef si(int32_t v) { return ry::makeSmallInteger(v); }

// The JPEG-normalised 2-D transform, straight from its definition.
std::vector<double> referenceForward(const std::vector<int32_t>& f) {
  // Samples are indexed 8 * y + x and coefficients 8 * v + u, the same row-major layout the
  // primitives use for their 64 elements.
  std::vector<double> out(64);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          s += f[size_t(8 * y + x)] * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
      // Frequency zero is weighted by the square root of 1/2 in each direction. For a flat block
      // of 100 the cosine sum is 6400, and 6400 x 1/2 / 4 gives the 800 that the known-block test
      // expects.
      const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
      out[size_t(8 * v + u)] = s * cu * cv / 4;
    }
  return out;
}
// The weights belong to the frequencies, which are summed over here, so they stand inside the
// inner loops instead of being applied once at the end. A lone first coefficient of 800 gives 800
// x 1/2 / 4 = 100 for every sample.
std::vector<double> referenceInverse(const std::vector<int32_t>& F) {
  std::vector<double> out(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
          s += cu * cv * F[size_t(8 * v + u)] * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
        }
      out[size_t(8 * y + x)] = s / 4;
    }
  return out;
}

class Dct : public ::testing::Test {
 protected:
  oetk::TestImage t;
  // Members are initialised in the order they are declared, so t must stay above c.
  VmContext* c = t.context;
  // The move mode is set without naming a context, so it isn't tied to this fixture's t. Turning
  // it off here also covers a test that returned early from a failed ASSERT.
  void TearDown() override { OeSetMoveMode(0); }

  // The primitive overwrites the Array it is given, so the input and the result are the same
  // object. The results are read through the Root after the call, because the Array may have moved
  // meanwhile. The input needs 64 elements: the loop below reads that many.
  std::vector<int32_t> run(PrimitiveFunction fn, const std::vector<int32_t>& in) {
    std::vector<ObjectRef> elements;
    for (int32_t v : in) elements.push_back(si(v));
    Root block(c, oetk::makeArray(c, elements));
    auto r = oetk::invokePrimitive(c, fn, RY_NIL, {block});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.answer, RY_TRUE);
    std::vector<int32_t> out;
    for (uint32_t k = 0; k < 64; ++k) out.push_back(ry::smallIntegerValue(ry::slotAt(block, k)));
    return out;
  }
};

TEST_F(Dct, KnownBlocksAndTheRoundingOfNegativeValues) {
  std::vector<int32_t> flat(64, 100);
  std::vector<int32_t> want(64, 0);
  want[0] = 800;
  EXPECT_EQ(run(forwardDCT, flat), want);
  // A DC-only block takes the shortcut of both passes: (4 dc + 16) >> 5.
  for (auto [dc, sample] : std::vector<std::pair<int32_t, int32_t>>{
           {80, 10}, {12, 2}, {-12, -1}, {-13, -2}, {-20, -2}, {-21, -3}}) {
    // Halves round upwards: 12 gives (48 + 16) >> 5 = 2, while -12 gives (-48 + 16) >> 5 = -1. One
    // step further, -13 gives -36 >> 5, which the shift takes down to -2.
    std::vector<int32_t> in(64, 0);
    in[0] = dc;
    EXPECT_EQ(run(inverseDCT, in), std::vector<int32_t>(64, sample)) << dc;
  }
  // Negative constant blocks: half added, then shifted towards minus infinity.
  EXPECT_EQ(run(forwardDCT, std::vector<int32_t>(64, -3))[0], -24);
}

TEST_F(Dct, MatchesTheFloatingPointTransformWithinOneUnit) {
  std::mt19937 rng(2024);
  double worstForward = 0, worstInverse = 0;
  for (int trial = 0; trial < 60; ++trial) {
    // Samples of a level-shifted image: smooth ramps with noise, or pure noise.
    std::vector<int32_t> block(64);
    // The 60 trials are shared equally: noise from -128 to 127, a ramp rising along the rows and
    // falling down the columns with noise of up to 4 either way, and noise from -1024 to 1023.
    const int kind = trial % 3;
    for (int i = 0; i < 64; ++i) {
      int32_t v = kind == 0 ? int32_t(rng() % 256) - 128
                  : kind == 1 ? (i % 8) * 16 - (i / 8) * 9 + int32_t(rng() % 9) - 4
                              : int32_t(rng() % 2048) - 1024;  // 11-bit range
      block[size_t(i)] = v;
    }
    std::vector<int32_t> coefficients = run(forwardDCT, block);
    std::vector<double> ref = referenceForward(block);
    for (int i = 0; i < 64; ++i)
      worstForward = std::max(worstForward, std::fabs(coefficients[size_t(i)] - ref[size_t(i)]));
    // Both inverse transforms start from the same rounded coefficients, so the rounding of the
    // forward pass doesn't count towards worstInverse.
    std::vector<int32_t> samples = run(inverseDCT, coefficients);
    std::vector<double> back = referenceInverse(coefficients);
    for (int i = 0; i < 64; ++i)
      worstInverse = std::max(worstInverse, std::fabs(samples[size_t(i)] - back[size_t(i)]));
  }
  EXPECT_LE(worstForward, 1.0);
  EXPECT_LE(worstInverse, 1.0);
}

TEST_F(Dct, FailureCodesAndCulprits) {
  Root text(c, oetk::makeString(c, "block"));
  Root bytes(c, oetk::makeByteArray(c, std::vector<uint8_t>(64)));
  Root shortBlock(c, oetk::makeArray(c, std::vector<ObjectRef>(63, si(1))));
  std::vector<ObjectRef> withNil(64, si(1));
  // The nil sits in the middle of the block, so a check of the first elements alone would not find
  // it.
  withNil[40] = RY_NIL;
  Root nilBlock(c, oetk::makeArray(c, withNil));
  // Each value is a valid SmallInteger, but the forward transform's first coefficient would be 8 x
  // 2^29 = 2^32. The failure therefore comes from the results and not from the input.
  Root huge(c, oetk::makeArray(c, std::vector<ObjectRef>(64, si(1 << 29))));
  struct Case {
    const char* name;
    ObjectRef block;
    int32_t code, culprit;
  } cases[] = {
      {"a String", text, 1, 1},
      {"a byte object", bytes, 1, 1},
      {"a SmallInteger", si(3), 1, 1},
      {"63 elements", shortBlock, 2, 1},
      {"an element that is not a SmallInteger", nilBlock, 1, 1},
      {"results beyond SmallIntegers", huge, 4, 1},
  };
  for (PrimitiveFunction fn : {forwardDCT, inverseDCT}) {
    for (const auto& cs : cases) {
      auto r = oetk::invokePrimitive(c, fn, RY_NIL, {cs.block});
      EXPECT_FALSE(r.ok) << cs.name;
      EXPECT_EQ(r.code, cs.code) << cs.name;
      EXPECT_EQ(r.culprit, cs.culprit) << cs.name;
    }
    // Results must be checked before the first one is stored, or a failed call would leave the
    // block half transformed.
    EXPECT_EQ(ry::slotAt(huge, 0), si(1 << 29));  // left as it was
    for (size_t n : {size_t(0), size_t(2)}) {
      std::vector<ObjectRef> args(n, RY_NIL);
      // With two arguments the first is a proper Array of 64, so the argument count has to be what
      // fails.
      if (n) args[0] = huge;
      auto r = oetk::invokePrimitive(c, fn, RY_NIL, args, {});
      EXPECT_EQ(r.code, 17);
      EXPECT_EQ(r.culprit, -1);
    }
  }
}

// The blocks are flat so that both directions are exact: 7 x 8 = 56, and back (4 x 56 + 16) >> 5 =
// 7.
TEST_F(Dct, WorksInMoveMode) {
  OeSetMoveMode(1);
  std::vector<int32_t> flat(64, 7);
  std::vector<int32_t> want(64, 0);
  want[0] = 56;
  EXPECT_EQ(run(forwardDCT, flat), want);
  EXPECT_EQ(run(inverseDCT, want), flat);
}

}  // namespace
