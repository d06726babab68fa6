// decimal_fixture.cpp: the tests' own packing and text form of scaled
// decimals, and the fixture that runs primitives through the harness.
#include "decimal_fixture.h"

#include <cstring>

namespace sdtest {

// Strips the text from both ends: the precision suffix first, then the sign, then the point, so
// that each later step sees only digits. "-0.71p4" becomes negative, scale 2, digits "71",
// precision 4.
Operand parseOperand(const std::string& text) {
  Operand op;
  std::string s = text;
  size_t p = s.find('p');
  int precision = -1;
  if (p != std::string::npos) {
    precision = std::stoi(s.substr(p + 1));
    s = s.substr(0, p);
  }
  if (!s.empty() && s[0] == '-') {
    op.negative = true;
    s = s.substr(1);
  }
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    // Counted while the point is still in the string, and before leading zeros go: "0.05" has
    // scale 2 though its digits shrink to "5".
    op.scale = int(s.size() - dot - 1);
    s.erase(dot, 1);
  }
  size_t nz = s.find_first_not_of('0');
  op.digits = nz == std::string::npos ? "0" : s.substr(nz);
  // Without a suffix the precision is the count of significant digits, so "0.25" gets 2 and any
  // zero gets 1.
  op.precision = precision >= 0 ? precision : int(op.digits.size());
  return op;
}

std::string packBody(const Operand& op) {
  std::string body(18, '\0');
  // Nibble n (0..31) of the 16 digit bytes, most significant first; nibble
  // 31 is the sign.
  auto setNibble = [&](int n, int v) {
    // The unsigned view keeps the shifts and masks free of sign extension where char is signed.
    uint8_t& b = reinterpret_cast<uint8_t&>(body[n / 2]);
    b = (n % 2 == 0) ? uint8_t((b & 0x0F) | (v << 4)) : uint8_t((b & 0xF0) | v);
  };
  EXPECT_LE(op.digits.size(), 31u) << "a packed decimal holds 31 digits";
  int n = 30;
  // Digits fill from the right, next to the sign nibble: "125" puts 5 in nibble 30, 2 in 29 and 1
  // in 28, and the nibbles before them stay 0. The test on n keeps a longer string from writing
  // before the body, as the expectation above does not stop the run.
  for (size_t i = op.digits.size(); i-- > 0 && n >= 0;) setNibble(n--, op.digits[i] - '0');
  setNibble(31, op.negative ? 0xD : 0xC);
  body[16] = char(op.scale);
  body[17] = char(op.precision);
  return body;
}

Operand unpackBody(const uint8_t* body) {
  Operand op;
  std::string digits;
  // A nibble above 9 turns into a character past '9' (10 gives ':'), so a bad digit shows up in
  // the compared text.
  for (int n = 0; n < 31; ++n) digits += char('0' + ((n % 2 == 0) ? body[n / 2] >> 4 : body[n / 2] & 0xF));
  size_t nz = digits.find_first_not_of('0');
  op.digits = nz == std::string::npos ? "0" : digits.substr(nz);
  int sign = body[15] & 0xF;
  op.negative = sign == 0xD;
  // Any other sign nibble is spelled out in the digits, which makes the comparison with the
  // expected text fail.
  if (sign != 0xC && sign != 0xD) op.digits += "?sign" + std::to_string(sign);
  op.scale = body[16];
  op.precision = body[17];
  return op;
}

std::string formatResult(const Operand& op) {
  std::string d = op.digits;
  if (op.scale > 0) {
    // Pads so that one digit stands before the point: "5" at scale 2 becomes "005", then "0.05".
    if (int(d.size()) <= op.scale) d = std::string(op.scale - d.size() + 1, '0') + d;
    d.insert(d.size() - op.scale, ".");
  }
  return (op.negative ? "-" : "") + d + " p" + std::to_string(op.precision);
}

void DecimalTest::SetUp() {
  decimalClass = oetk::makeClass(c, "ScaledDecimal", RY_NIL, "", Indexable | FormatBytes);
  otherClass = oetk::makeClass(c, "OtherDecimal", RY_NIL, "", Indexable | FormatBytes);
}

// These switches are set through global calls, so they are reset here lest one test's mode carry
// over into the next.
void DecimalTest::TearDown() {
  OeSetMoveMode(0);
  OeSetStoreCheck(0);
  OeFailAllocation(0);
}

ObjectRef DecimalTest::make(const std::string& text, int32_t space) {
  if (text[0] == 'i') return ry::makeSmallInteger(std::stoi(text.substr(1)));
  return makeOperand(parseOperand(text), 0, space);
}

// A cls of 0 selects decimalClass.
ObjectRef DecimalTest::makeOperand(const Operand& op, ObjectRef cls, int32_t space) {
  std::string body = packBody(op);
  return oetk::makeBytes(c, cls ? cls : decimalClass,
                         {reinterpret_cast<const uint8_t*>(body.data()), body.size()}, space);
}

std::string DecimalTest::describeAnswer(const oetk::PrimResult& r) {
  if (!r.ok) return "fail " + std::to_string(r.code) + "/" + std::to_string(r.culprit);
  if (r.answer == RY_TRUE) return "true";
  if (r.answer == RY_FALSE) return "false";
  if (!ry::isObject(r.answer)) return "immediate " + std::to_string(r.answer);
  std::string prefix;
  if (ry::classOf(r.answer) != decimalClass) prefix = "(wrong class) ";
  if (ry::byteSizeOf(r.answer) != 18) prefix += "(size " + std::to_string(ry::byteSizeOf(r.answer)) + ") ";
  return prefix + formatResult(unpackBody(ry::body(r.answer)));
}

std::string DecimalTest::run(PrimitiveFunction fn, ObjectRef receiver, ObjectRef argument,
                             const oetk::InvokeOptions& options) {
  ObjectRef args[1] = {argument};
  return describeAnswer(oetk::invokePrimitive(c, fn, receiver, args, options));
}

std::string DecimalTest::run(PrimitiveFunction fn, const std::string& receiver,
                             const std::string& argument) {
  ObjectRef r = make(receiver);
  ry::pushRef(c, r);  // builders allocate: keep the receiver where a move finds it
  ObjectRef a = make(argument);
  r = ry::popRef(c);
  return run(fn, r, a);
}

}  // namespace sdtest
