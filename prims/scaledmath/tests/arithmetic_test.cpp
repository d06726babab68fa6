// arithmetic_test.cpp: the rules of the scaled-decimal operations, one table
// row per rule (alignment, precision, sign, rounding, capacity), each run
// through the primitive harness on objects in new space.
#include <string>
#include <vector>

#include "decimal_fixture.h"

namespace sdtest {
namespace {

struct Case {
  std::string op;  // + - * / = <
  std::string receiver;
  std::string argument;
  std::string expect;
};

PrimitiveFunction primitiveFor(char op) {
  switch (op) {
    case '+': return VMprScaledDecimalPlus;
    case '-': return VMprScaledDecimalMinus;
    case '*': return VMprScaledDecimalMultiply;
    case '/': return VMprScaledDecimalDivide;
    case '=': return VMprScaledDecimalEquals;
    default: return VMprScaledDecimalLessThan;
  }
}

const std::string Nines31(31, '9');
const std::string Nines30(30, '9');
const std::string Ten30 = "1" + std::string(30, '0');
const std::string Tiny20 = "0." + std::string(19, '0') + "1";  // scale 20
const std::string Tiny40 = "0." + std::string(39, '0') + "3";  // scale 40

const std::vector<Case> Cases = {
    // Plus: alignment to the larger scale, the wider precision, carries.
    {"+", "1.5", "2.25", "3.75 p3"},
    {"+", "99", "1", "100 p3"},
    {"+", "999", "1", "1000 p4"},
    {"+", "1.5", "i7", "8.5 p2"},
    {"+", "-1.5", "-2.5", "-4.0 p2"},
    {"+", "-1", "0.25", "-0.75 p3"},
    {"+", "12p5", "3", "15 p5"},
    // Signs differ: equal magnitudes keep the receiver's sign; a larger
    // argument keeps its own (aligned) precision.
    {"+", "5", "-5", "0 p1"},
    {"+", "-5", "5", "-0 p1"},
    {"+", "0.71p4", "-0.92", "-0.21 p2"},
    {"+", "0.92", "-0.71p4", "0.21 p4"},
    {"+", "-0", "5", "5 p1"},
    // Capacity: a sum past 31 digits, an alignment past 31 digits.
    {"+", Nines31, "1", "fail 0/-1"},
    {"+", Nines30, "1", (Ten30 + " p31")},
    {"+", Ten30, "0.1", "fail 0/-1"},
    {"+", "1", "0.000000000000000000000000000001", "1.000000000000000000000000000001 p31"},
    {"+", "10", "0.000000000000000000000000000001", "fail 0/-1"},
    // Minus is Plus with the argument's sign inverted; widths do not shrink.
    {"-", "100", "1", "99 p3"},
    {"-", "5", "5", "0 p1"},
    {"-", "-5", "-5", "-0 p1"},
    {"-", "3", "5", "-2 p1"},
    {"-", "1.5", "i7", "-5.5 p2"},
    {"-", "0", "-0", "0 p1"},
    {"-", "-0", "0", "-0 p1"},
    {"-", "-1", "i1073741823", "-1073741824 p10"},
    // Multiply: scales add, precision is the sum less one when the top
    // position stays 0, the sign follows the sign nibbles even for zero.
    {"*", "99", "99", "9801 p4"},
    {"*", "31", "31", "961 p3"},
    {"*", "0.5", "0.2", "0.10 p2"},
    {"*", "0.1", "0.1", "0.01 p1"},
    {"*", "123", "0", "0 p3"},
    {"*", "-123", "0", "-0 p3"},
    {"*", "-2.5", "i4", "-10.0 p3"},
    {"*", "-1.5", "-1.5", "2.25 p3"},
    {"*", Tiny20, "0.00000000000000000003", (Tiny40 + " p1")},
    {"*", "9999999999999", "9999999999999", "99999999999980000000000001 p26"},
    {"*", "1p14", "2", "fail 0/-1"},
    {"*", "2", "1p14", "fail 0/-1"},
    {"*", "1234567890123p13", "1p13", "1234567890123 p25"},
    // Divide: exact quotients stop early, inexact ones round half up at the
    // last of 31 digits, operands over 13 digits after alignment fail.
    {"/", "1", "8", "0.125 p4"},
    {"/", "7", "0.7", "10 p2"},
    {"/", "1.50", "0.5", "3 p1"},
    {"/", "-7", "2", "-3.5 p2"},
    {"/", "2", "3", "0.666666666666666666666666666667 p31"},
    {"/", "100", "7", "14.28571428571428571428571428571 p31"},
    {"/", "98", "201", "0.487562189054726368159203980100 p31"},
    {"/", "9999999999999", "7", "1428571428571.285714285714285714 p31"},
    {"/", "1", "2147483648", "0.000000000465661287307739257813 p31"},
    {"/", "-1", "3", "-0.333333333333333333333333333333 p31"},
    {"/", "12345678901234", "7", "fail 0/-1"},
    {"/", "1", "0.0000000000001", "fail 0/-1"},
    {"/", "1", "0.000000000001", "1000000000000 p13"},
    {"/", "0", "-5", "-0 p1"},
    {"/", "0", "0", "fail 10/1"},
    {"/", "5", "-0", "fail 10/1"},
    {"/", "5", "i0", "fail 10/1"},
    {"/", "1p20", "0", "fail 10/1"},  // zero divisor is found before capacity
    // Comparisons: aligned, zeros of either sign equal.
    {"=", "0", "-0", "true"},
    {"<", "0", "-0", "false"},
    {"<", "-0", "0", "false"},
    {"=", "1.5", "1.50", "true"},
    {"=", "2", "i2", "true"},
    {"=", "1.5", "i1", "false"},
    {"<", "1.5", "1.51", "true"},
    {"<", "1.51", "1.5", "false"},
    {"<", "-2", "-1", "true"},
    {"<", "-1", "-2", "false"},
    {"<", "-1", "0", "true"},
    {"<", "-0", "1", "true"},
    {"<", "0.05", "-7", "false"},
    {"<", "1.5", "1.5", "false"},
    {"=", Ten30, "0.1", "fail 0/-1"},
    {"<", Ten30, "0.1", "fail 0/-1"},
};

class ArithmeticTest : public DecimalTest {};

TEST_F(ArithmeticTest, RulesOfEachOperation) {
  for (const Case& k : Cases) {
    SCOPED_TRACE(k.receiver + " " + k.op + " " + k.argument);
    EXPECT_EQ(run(primitiveFor(k.op[0]), k.receiver, k.argument), k.expect);
  }
}

// The same table with new space moving on every allocation and the store
// check on: answers must not depend on where the operands lay.
TEST_F(ArithmeticTest, RulesHoldInMoveMode) {
  OeSetMoveMode(1);
  OeSetStoreCheck(1);
  for (const Case& k : Cases) {
    SCOPED_TRACE(k.receiver + " " + k.op + " " + k.argument);
    EXPECT_EQ(run(primitiveFor(k.op[0]), k.receiver, k.argument), k.expect);
  }
  EXPECT_GT(OeMoveCount(c), 0u);
}

TEST_F(ArithmeticTest, OperandsAreNeverChanged) {
  for (const char* op : {"+", "-", "*", "/", "=", "<"}) {
    ObjectRef r = make("-12.5");
    ry::pushRef(c, r);
    ObjectRef a = make("0.25");
    r = ry::popRef(c);
    std::string rb(ry::bytesOf(r), 18), ab(ry::bytesOf(a), 18);
    oetk::PrimResult res = oetk::invokePrimitive(c, primitiveFor(op[0]), r, {a});
    ASSERT_TRUE(res.ok) << op;
    EXPECT_EQ(std::string(ry::bytesOf(r), 18), rb) << op;
    EXPECT_EQ(std::string(ry::bytesOf(a), 18), ab) << op;
    if (ry::isObject(res.answer)) {
      EXPECT_NE(res.answer, r);
      EXPECT_NE(res.answer, a);
    }
  }
}

// The answer is an instance of the receiver's class, also for a subclass
// and for a receiver in old space with a SmallInteger argument.
TEST_F(ArithmeticTest, AnswerHasTheReceiversClass) {
  ObjectRef sub = oetk::makeClass(c, "Money", decimalClass, "", Indexable | FormatBytes);
  ObjectRef r = makeOperand(parseOperand("2.50"), sub, OeSpaceOld);
  oetk::PrimResult res = oetk::invokePrimitive(c, VMprScaledDecimalPlus, r, {ry::makeSmallInteger(1)});
  ASSERT_TRUE(res.ok);
  EXPECT_EQ(ry::classOf(res.answer), sub);
  EXPECT_EQ(formatResult(unpackBody(ry::body(res.answer))), "3.50 p3");
}

TEST_F(ArithmeticTest, ClassFromInt) {
  struct Row {
    int32_t n;
    const char* expect;
  } rows[] = {{0, "0 p1"}, {7, "7 p1"}, {-7, "-7 p1"}, {1073741823, "1073741823 p10"},
              {-1073741824, "-1073741824 p10"}, {1000000, "1000000 p7"}};
  for (const Row& row : rows) {
    EXPECT_EQ(run(VMprScaledDecimalClassFromInt, decimalClass, ry::makeSmallInteger(row.n)),
              row.expect)
        << row.n;
  }
}

// Every digit count of either sign, at both ends (10^k - 1 and 10^k), and
// values that fill each digit pair, against the decimal text of the number;
// the same values as the SmallInteger argument of Plus (0 + n at scale 0).
TEST_F(ArithmeticTest, ClassFromIntAtEveryDigitCount) {
  std::vector<int64_t> values = {ry::SmallIntegerMax, ry::SmallIntegerMin, 1073741809,
                                 123456789, 987654321, 1010101010, 99999999, 100000001};
  for (int64_t p = 1; p <= 1000000000; p *= 10) values.insert(values.end(), {p - 1, p, p + 1});
  for (int64_t v : std::vector<int64_t>(values))
    if (ry::fitsSmallInteger(-v)) values.push_back(-v);
  for (int64_t v : values) {
    int32_t n = int32_t(v);
    std::string digits = std::to_string(n < 0 ? -int64_t(n) : int64_t(n));
    std::string expect = std::to_string(n) + " p" + std::to_string(digits.size());
    EXPECT_EQ(run(VMprScaledDecimalClassFromInt, decimalClass, ry::makeSmallInteger(n)), expect);
    EXPECT_EQ(run(VMprScaledDecimalPlus, "0", "i" + std::to_string(n)), expect);
  }
}

// Linea records: 12 machine-order 16-bit words; word 1 the sign, 2 the
// precision, 3 the scale, 4..11 base-10000 groups (each taken mod 10000).
class LineaTest : public DecimalTest {
 protected:
  ObjectRef linea(int16_t sign, uint16_t precision, uint16_t scale,
                  std::initializer_list<uint16_t> groups, size_t size = 24) {
    std::vector<uint16_t> w(12, 0);
    w[0] = 0xBEEF;  // not read
    w[1] = uint16_t(sign);
    w[2] = precision;
    w[3] = scale;
    size_t k = 4;
    for (uint16_t g : groups) w[k++] = g;
    std::vector<uint8_t> bytes(size, 0);
    memcpy(bytes.data(), w.data(), std::min(size, size_t(24)));
    return oetk::makeByteArray(c, bytes);
  }
};

TEST_F(LineaTest, GroupsSignScaleAndPrecision) {
  struct Row {
    ObjectRef record;
    const char* expect;
  };
  std::vector<Row> rows;
  rows.push_back({linea(1, 7, 2, {0, 0, 0, 0, 0, 0, 12, 3456}), "1234.56 p7"});
  rows.push_back({linea(0, 1, 0, {0, 0, 0, 0, 0, 0, 0, 5}), "-5 p1"});     // sign 0: negative
  rows.push_back({linea(-3, 1, 0, {0, 0, 0, 0, 0, 0, 0, 5}), "-5 p1"});
  rows.push_back({linea(1, 4, 0, {0, 0, 0, 0, 0, 0, 0, 12345}), "2345 p4"});  // mod 10000
  // The most significant of the 32 digits is dropped.
  rows.push_back({linea(1, 31, 3, {9876, 5432, 1098, 7654, 3210, 9876, 5432, 1098}),
                  "8765432109876543210987654321.098 p31"});
  // Only the low bytes of precision and scale are stored.
  rows.push_back({linea(1, 0x0102, 0x0301, {0, 0, 0, 0, 0, 0, 0, 42}), "4.2 p2"});
  for (const Row& row : rows)
    EXPECT_EQ(run(VMprScaledDecimalConvertLineaToPacked, decimalClass, row.record), row.expect);
}

}  // namespace
}  // namespace sdtest
