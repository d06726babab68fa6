// fuzz_scaledmath_linea: the Linea record conversion, lineaToPacked, and the
// primitive around it on byte objects of any size. The input's first byte
// picks the receiver form, the rest is the argument's body.
//
// lineaToPacked must give the packed decimal the record names: its 31
// digits are the eight groups (each word modulo 10000, most significant
// first) without the most significant digit, every digit nibble is 0..9,
// the sign is 0xD for a sign word of 0 or less and 0xC above, scale and
// precision the low bytes of words 3 and 2. The primitive answers that
// number as a new instance for a record of at least 24 bytes and fails with
// 1 (invalid class) on argument 1 for anything shorter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objengine_testkit.h"
#include "packed_decimal.h"
#include "scaledmath.h"
#include "vmprim.h"

#include "fuzz_input.h"

using fuzzin::fail;

using namespace scaledmath;

namespace {

void checkConversion(const uint16_t words[12], const PackedDecimal& p) {
  unsigned __int128 value = 0, modulus = 1;
  for (int i = 0; i < 31; ++i) modulus *= 10;
  for (int k = 0; k < 8; ++k) value = (value * 10000 + words[4 + k] % 10000u) % modulus;
  for (int pos = 1; pos <= DigitCapacity; ++pos)
    if (digitAt(p, pos) > 9) fail("a digit nibble above 9");
  if (packedToBinary(p) != value) fail("digits differ from the record's groups");
  uint8_t sign = p.digits[15] & 0xF;
  if (sign != (int16_t(words[1]) > 0 ? SignPositive : SignNegative)) fail("sign differs from the sign word");
  if (p.scale != uint8_t(words[3]) || p.precision != uint8_t(words[2])) fail("scale or precision differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256) return 0;
  const uint8_t* record = data + 1;
  size_t length = size - 1;
  uint16_t words[12] = {};
  memcpy(words, record, length < sizeof words ? length : sizeof words);
  PackedDecimal direct;
  memset(&direct, 0xEE, sizeof direct);
  lineaToPacked(words, direct);
  checkConversion(words, direct);

  oetk::TestImage t;
  VmContext* c = t.context;
  oetk::InvokeOptions quiet;
  quiet.reportProblems = false;
  ObjectRef object = OeClassNamed(c, "Object");
  ObjectRef cls = oetk::makeClass(c, "FzDecimal", object, "", Indexable | FormatBytes);
  ObjectRef argument = data[0] & 1 ? oetk::makeString(c, std::string_view(reinterpret_cast<const char*>(record), length))
                                   : oetk::makeByteArray(c, std::span<const uint8_t>(record, length));
  ObjectRef args[] = {argument};
  oetk::PrimResult r = oetk::invokePrimitive(c, VMprScaledDecimalConvertLineaToPacked, cls, args, quiet);
  if (!r.problems.empty()) fail("primitive broke a convention");
  if (length < 24) {
    if (r.ok || r.code != VmErrorInvalidClass || r.culprit != 1) fail("a short record was not refused on argument 1");
    return 0;
  }
  if (!r.ok) fail("a whole record was refused");
  std::string body = oetk::stringOf(r.answer);
  if (body.size() != sizeof(PackedDecimal) || memcmp(body.data(), &direct, sizeof direct) != 0)
    fail("primitive answer differs from the conversion");
  return 0;
}
