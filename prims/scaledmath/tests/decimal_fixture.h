// decimal_fixture.h: scaled-decimal objects for the tests, built and read
// back by the tests' own packer (not the library's), in a short text form:
//   "-1.50"      value -1.50: scale 2, precision = its digit count (3)
//   "0.71p4"     value 0.71 with a declared precision of 4
//   "i7"         the SmallInteger 7 (arguments only)
// Results read back as "<value> p<precision>", the value written with
// exactly `scale` fraction digits and a leading '-' for the 0xD sign (so a
// negative zero reads "-0 p1").
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "objengine_testkit.h"
#include "scaledmath.h"
#include "vmprim.h"

namespace sdtest {

struct Operand {
  bool negative = false;
  std::string digits = "0";  // magnitude as a decimal integer, no sign
  int scale = 0;
  int precision = 1;
};

// Parses the text form above (not "i..."); precision defaults to the
// number of digits of the magnitude without leading zeros (1 for zero).
Operand parseOperand(const std::string& text);
// The 18-byte body of an operand.
std::string packBody(const Operand& op);
// Reads a body (18 bytes) back; digits without leading zeros.
Operand unpackBody(const uint8_t* body);
// "<value> p<precision>".
std::string formatResult(const Operand& op);

class DecimalTest : public ::testing::Test {
 protected:
  oetk::TestImage image;
  VmContext* c = image.context;
  ObjectRef decimalClass = 0;
  ObjectRef otherClass = 0;

  void SetUp() override;
  void TearDown() override;
  // A number from the text form ("i<n>" gives a SmallInteger).
  ObjectRef make(const std::string& text, int32_t space = OeSpaceNew);
  ObjectRef makeOperand(const Operand& op, ObjectRef cls = 0, int32_t space = OeSpaceNew);
  // Runs a primitive: "<value> p<precision>", "true"/"false", or
  // "fail <code>/<culprit>".
  std::string run(PrimitiveFunction fn, ObjectRef receiver, ObjectRef argument,
                  const oetk::InvokeOptions& options = {});
  std::string run(PrimitiveFunction fn, const std::string& receiver, const std::string& argument);
  std::string describeAnswer(const oetk::PrimResult& r);
};

}  // namespace sdtest
