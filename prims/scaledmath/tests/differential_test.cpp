// differential_test.cpp: thousands of random operand pairs run through all
// six instance-side primitives and compared, digit for digit with scale,
// precision and sign, against decimal_oracle.py (Python's decimal module
// plus the format's bookkeeping rules, written separately from the
// library). Without python3 the test skips, except under CI=true where it
// fails.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "decimal_fixture.h"

namespace sdtest {
namespace {

bool onPath(const char* program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

bool underCi() {
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

// Random operands shaped like money values and like the edges: mostly
// small precisions (so multiply and divide succeed), scales near each
// other (so alignment succeeds), declared precisions above the digit
// count, zeros of both signs.
struct Generator {
  std::mt19937_64 rng;
  explicit Generator(uint64_t seed) : rng(seed) {}
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  Operand operand() {
    Operand op;
    op.negative = uniform(0, 1) == 1;
    int roll = uniform(0, 99);
    op.precision = roll < 55 ? uniform(1, 13) : roll < 90 ? uniform(1, 31) : uniform(14, 31);
    int digits = uniform(0, 9) < 7 ? op.precision : uniform(1, op.precision);
    if (uniform(0, 19) == 0) {
      op.digits = "0";
    } else {
      op.digits = std::string(1, char('1' + uniform(0, 8)));
      for (int i = 1; i < digits; ++i) op.digits += char('0' + uniform(0, 9));
      if (uniform(0, 9) == 0) op.digits[op.digits.size() - 1] = '0';
    }
    op.scale = uniform(0, 9) < 7 ? uniform(0, 4) : uniform(0, 31);
    return op;
  }
  int32_t smallInteger() {
    switch (uniform(0, 3)) {
      case 0: return uniform(-9, 9);
      case 1: return uniform(-100000, 100000);
      default: return int32_t(std::uniform_int_distribution<int64_t>(ry::SmallIntegerMin, ry::SmallIntegerMax)(rng));
    }
  }
};

std::string field(const Operand& op) {
  return std::string(op.negative ? "1 " : "0 ") + op.digits + " " + std::to_string(op.scale) + " " +
         std::to_string(op.precision);
}

// The oracle's line in the fixture's result text.
std::string oracleToText(const std::string& line) {
  std::istringstream in(line);
  std::string kind;
  in >> kind;
  if (kind == "true" || kind == "false") return kind;
  if (kind == "fail") {
    std::string code, culprit;
    in >> code >> culprit;
    return "fail " + code + "/" + culprit;
  }
  Operand op;
  int neg;
  in >> neg >> op.digits >> op.scale >> op.precision;
  op.negative = neg == 1;
  return formatResult(op);
}

struct Pair {
  char op;
  Operand receiver;
  bool smallArgument;
  Operand argument;
  int32_t small;
};

// Operands at the edges of the fast paths: 16 to 31 digits (the 128-bit
// words), up to 15 digits of one scale (the 64-bit words, with all-nines
// values that carry out of their width), scales 0 and 255, 13-digit
// factors and divisors (the widest products and the quotients that round)
// and factors of 14 digits or more (the products past the digit windows).
struct EdgeGenerator : Generator {
  using Generator::Generator;
  std::string digits(int count, bool nines) {
    std::string d(1, nines ? '9' : char('1' + uniform(0, 8)));
    for (int i = 1; i < count; ++i) d += nines ? '9' : char('0' + uniform(0, 9));
    return d;
  }
  Operand withDigits(int count, int scale, bool nines = false) {
    Operand op;
    op.negative = uniform(0, 1) == 1;
    op.digits = digits(count, nines);
    op.scale = scale;
    op.precision = uniform(0, 3) == 0 ? std::min(31, count + uniform(0, 2)) : count;
    return op;
  }
  // A pair for one kind of edge.
  std::pair<Operand, Operand> pair() {
    int scale = uniform(0, 4);
    switch (uniform(0, 5)) {
      case 0: return {withDigits(uniform(16, 31), scale), withDigits(uniform(1, 31), scale)};
      case 1: {
        bool nines = uniform(0, 2) == 0;
        return {withDigits(uniform(1, 15), scale, nines), withDigits(uniform(1, 15), scale, nines)};
      }
      case 2: {
        int s = uniform(0, 1) ? 255 : 0;
        int t = uniform(0, 2) == 0 ? uniform(0, 1) : s;
        return {withDigits(uniform(1, 13), s), withDigits(uniform(1, 13), t)};
      }
      case 3: return {withDigits(13, scale, uniform(0, 3) == 0), withDigits(uniform(1, 13), uniform(0, 4))};
      case 4: return {withDigits(uniform(1, 13), uniform(0, 13)), withDigits(uniform(1, 13), uniform(0, 13))};
      default: return {withDigits(uniform(14, 31), scale), withDigits(uniform(1, 20), scale)};
    }
  }
};

class DifferentialTest : public DecimalTest {
 protected:
  // Runs every pair through its primitive and compares each answer with
  // the oracle's.
  void agreeWithOracle(const std::vector<Pair>& pairs) {
    std::string dir = std::string(KOV_TEST_DIR) + "/scaledmath-diff-" + std::to_string(getpid());
    std::string input = dir + ".in", output = dir + ".out";
    {
      std::ofstream f(input);
      for (const Pair& p : pairs) {
        f << p.op << " " << field(p.receiver) << " ";
        if (p.smallArgument)
          f << "i " << p.small << "\n";
        else
          f << field(p.argument) << "\n";
      }
    }
    std::string script = std::string(KOV_SOURCE_DIR) + "/prims/scaledmath/tests/decimal_oracle.py";
    std::string command = "python3 '" + script + "' < '" + input + "' > '" + output + "'";
    int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::ifstream in(output);
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);) expected.push_back(oracleToText(line));
    unlink(input.c_str());
    unlink(output.c_str());
    ASSERT_EQ(expected.size(), pairs.size());

    // The heap check is left to the other tests: walking a heap of tens of
    // thousands of objects after every call would dominate the run.
    oetk::InvokeOptions options;
    options.checkHeap = false;
    int mismatches = 0, succeeded = 0;
    for (size_t i = 0; i < pairs.size() && mismatches < 20; ++i) {
      const Pair& p = pairs[i];
      ObjectRef r = makeOperand(p.receiver);
      ry::pushRef(c, r);
      ObjectRef a = p.smallArgument ? ry::makeSmallInteger(p.small) : makeOperand(p.argument);
      r = ry::popRef(c);
      PrimitiveFunction fn = p.op == '+'   ? VMprScaledDecimalPlus
                             : p.op == '-' ? VMprScaledDecimalMinus
                             : p.op == '*' ? VMprScaledDecimalMultiply
                             : p.op == '/' ? VMprScaledDecimalDivide
                             : p.op == '=' ? VMprScaledDecimalEquals
                                           : VMprScaledDecimalLessThan;
      std::string got = run(fn, r, a, options);
      if (got.rfind("fail", 0) != 0) ++succeeded;
      if (got != expected[i]) {
        ++mismatches;
        ADD_FAILURE() << formatResult(p.receiver) << " " << p.op << " "
                      << (p.smallArgument ? std::to_string(p.small) : formatResult(p.argument))
                      << " (scales " << p.receiver.scale << ", "
                      << (p.smallArgument ? 0 : p.argument.scale) << "): got " << got
                      << ", oracle " << expected[i];
      }
    }
    // The generators are meant to reach the arithmetic, not only the checks.
    EXPECT_GT(succeeded, int(pairs.size()) / 2);
  }

  bool havePython() {
    if (onPath("python3")) return true;
    if (underCi()) ADD_FAILURE() << "python3 is needed for the differential test";
    return false;
  }
};

const char Ops[] = {'+', '-', '*', '/', '=', '<'};

TEST_F(DifferentialTest, AgreesWithDecimalOracle) {
  if (!havePython()) GTEST_SKIP() << "python3 not found";
  Generator gen(20261221);
  std::vector<Pair> pairs;
  for (int i = 0; i < 3000; ++i) {
    Pair p{};
    p.receiver = gen.operand();
    p.smallArgument = gen.uniform(0, 9) == 0;
    if (p.smallArgument) {
      p.small = gen.smallInteger();
    } else if (gen.uniform(0, 9) == 0) {
      // The same value at another scale (equal values, zero differences).
      p.argument = p.receiver;
      int k = std::min(gen.uniform(0, 3), 31 - int(p.argument.digits.size()));
      if (p.argument.digits != "0") p.argument.digits += std::string(k, '0');
      p.argument.scale += k;
      p.argument.precision = std::min(31, p.argument.precision + k);
      if (gen.uniform(0, 1) == 0) p.argument.negative = !p.argument.negative;
    } else {
      p.argument = gen.operand();
    }
    for (char op : Ops) {
      p.op = op;
      pairs.push_back(p);
    }
  }
  agreeWithOracle(pairs);
}

TEST_F(DifferentialTest, AgreesWithDecimalOracleAtTheEdges) {
  if (!havePython()) GTEST_SKIP() << "python3 not found";
  EdgeGenerator gen(20261227);
  std::vector<Pair> pairs;
  for (int i = 0; i < 3000; ++i) {
    Pair p{};
    std::tie(p.receiver, p.argument) = gen.pair();
    // Equal magnitudes of opposite or equal sign now and then.
    if (gen.uniform(0, 9) == 0) {
      p.argument = p.receiver;
      p.argument.negative = gen.uniform(0, 1) == 1;
    }
    for (char op : Ops) {
      p.op = op;
      pairs.push_back(p);
    }
  }
  agreeWithOracle(pairs);
}

}  // namespace
}  // namespace sdtest
