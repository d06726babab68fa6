// digit_routines_test.cpp: the digit routines, which work on the 31 digits
// as one 128-bit word, against a digit-by-digit model written here from
// their rules, on random bodies of valid digits with any precision byte
// (digits above the precision too, which the primitives' fast paths hand
// to these routines).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decimal_ops.h"
#include "packed_decimal.h"

namespace sdtest {
namespace {

using scaledmath::PackedDecimal;

struct Digits {
  int d[33] = {};  // positions 1..31
};

Digits digitsOf(const PackedDecimal& p) {
  Digits r;
  for (int pos = 1; pos <= 31; ++pos) r.d[pos] = scaledmath::digitAt(p, pos);
  return r;
}

void store(PackedDecimal& p, const Digits& r) {
  for (int pos = 1; pos <= 31; ++pos) scaledmath::setDigitAt(p, pos, r.d[pos]);
}

unsigned __int128 valueOf(const Digits& r, int positions) {
  unsigned __int128 v = 0;
  for (int pos = positions; pos >= 1; --pos) v = v * 10 + unsigned(r.d[pos]);
  return v;
}

std::string bytes(const PackedDecimal& p) {
  return std::string(reinterpret_cast<const char*>(&p), sizeof p);
}

PackedDecimal randomBody(std::mt19937_64& rng) {
  PackedDecimal p{};
  int count = int(rng() % 32);
  bool nines = rng() % 5 == 0;
  for (int pos = 1; pos <= count; ++pos) scaledmath::setDigitAt(p, pos, nines ? 9 : int(rng() % 10));
  scaledmath::setSign(p, rng() % 2 == 0);
  p.scale = uint8_t(rng() % 32);
  p.precision = uint8_t(rng() % 4 == 0 ? rng() % 41 : count);
  return p;
}

TEST(DigitRoutines, AgreeWithTheDigitModel) {
  std::mt19937_64 rng(20261227);
  for (int i = 0; i < 20000; ++i) {
    PackedDecimal a = randomBody(rng), b = randomBody(rng);
    Digits x = digitsOf(a), y = digitsOf(b);
    SCOPED_TRACE(testing::Message() << "case " << i);

    // Add: decimal carries, the precision rises on a carry out of it.
    {
      PackedDecimal t = a, want = a;
      Digits z;
      int carry = 0;
      bool raise = false;
      for (int pos = 1; pos <= 31; ++pos) {
        int s = x.d[pos] + y.d[pos] + carry;
        z.d[pos] = s % 10;
        carry = s / 10;
        if (pos == a.precision && carry) raise = true;
      }
      store(want, z);
      if (raise) want.precision = uint8_t(a.precision + 1);
      EXPECT_EQ(scaledmath::packedAddMagnitude(t, b), carry);
      EXPECT_EQ(bytes(t), bytes(want));
    }
    // Subtract: decimal borrows, the borrow out of position 31 answered.
    {
      PackedDecimal t = a, want = a;
      Digits z;
      int borrow = 0;
      for (int pos = 1; pos <= 31; ++pos) {
        int s = x.d[pos] - y.d[pos] - borrow;
        borrow = s < 0;
        z.d[pos] = s + 10 * borrow;
      }
      store(want, z);
      EXPECT_EQ(scaledmath::packedSubtractMagnitude(t, b), borrow);
      EXPECT_EQ(bytes(t), bytes(want));
    }
    // Compare magnitudes from position 31 down.
    {
      int want = 0;
      for (int pos = 31; pos >= 1 && want == 0; --pos)
        if (x.d[pos] != y.d[pos]) want = x.d[pos] > y.d[pos] ? 1 : 2;
      EXPECT_EQ(scaledmath::packedCompareMagnitude(a, b), want);
    }
    // Shift by 0..31 positions.
    {
      int d = int(rng() % 32);
      PackedDecimal t = a, want = a;
      if (d > 0) {
        Digits z;
        for (int pos = d + 1; pos <= 31; ++pos) z.d[pos] = x.d[pos - d];
        store(want, z);
        want.scale = uint8_t(a.scale + d);
        want.precision = uint8_t(a.precision + d);
      }
      scaledmath::packedShiftLeft(t, d);
      EXPECT_EQ(bytes(t), bytes(want)) << "shift " << d;
    }
    // Multiply the 15-digit window of one by the 14-digit window of the other.
    {
      PackedDecimal t{}, want{};
      unsigned __int128 v = valueOf(x, 15) * valueOf(y, 14);
      Digits z;
      for (int pos = 1; pos <= 31; ++pos, v /= 10) z.d[pos] = int(v % 10);
      store(want, z);
      scaledmath::packedMultiplyDigits(t, a, b);
      EXPECT_EQ(bytes(t), bytes(want));
    }
    // To binary and back.
    {
      EXPECT_TRUE(scaledmath::packedToBinary(a) == valueOf(x, 31));
      PackedDecimal t = b;
      scaledmath::binaryToPacked(valueOf(x, 31), t);
      PackedDecimal want = b;
      store(want, x);
      EXPECT_EQ(bytes(t), bytes(want));
    }
    if (HasFailure()) break;
  }
}

// A SmallInteger at scale 0: its decimal digits, its sign, the digit count
// as precision (1 for 0). The conversion makes the digits by fixed-point
// multiplies whose error grows with the magnitude and shows first where the
// low digits are all nines, so those are walked at every digit group and
// near every power of ten, besides the small values and a walk over the
// whole range.
TEST(DigitRoutines, SmallIntegersAsDigits) {
  std::vector<int64_t> magnitudes;
  for (int64_t m = 0; m <= 100000; ++m) magnitudes.push_back(m);
  for (int64_t p = 100000; p <= 1000000000; p *= 10)
    for (int64_t m = p - 3000; m <= p + 3000; ++m) magnitudes.push_back(m);
  for (int64_t x = 1; x < 107374; x += 7) {
    magnitudes.push_back(x * 10000 + 9999);
    if (x < 10) magnitudes.push_back(x * 100000000 + 99999999);
  }
  for (int64_t m = 0; m <= (int64_t(1) << 30); m += 9973) magnitudes.push_back(m);
  magnitudes.push_back(int64_t(1) << 30);
  for (int64_t m : magnitudes) {
    for (int64_t n : {m, -m}) {
      if (n > (int64_t(1) << 30) - 1) continue;
      std::string text = std::to_string(m);
      PackedDecimal want{};
      for (size_t i = 0; i < text.size(); ++i)
        scaledmath::setDigitAt(want, int(text.size() - i), text[i] - '0');
      scaledmath::setSign(want, n < 0);
      want.precision = uint8_t(text.size());
      PackedDecimal got;
      memset(&got, 0xA5, sizeof got);
      scaledmath::decimalFromInteger(int32_t(n), got);
      ASSERT_EQ(bytes(got), bytes(want)) << n;
    }
  }
}

}  // namespace
}  // namespace sdtest
