// The command line of vaultctl as a real process, no server needed: every
// case either prints the usage (exit code 1) or ends with its message
// (exit code 0) before any connection is tried.
#include <gtest/gtest.h>

#include "ctl_process.h"

using namespace vaultctl::test;

namespace {

// Selects both the expected exit code and whether the banner and usage text must follow the
// messages.
enum Ends { Usage, Message };

// One row of the table: the arguments after the program name and the exact output they must give.
// An empty entry in messages stands for an empty line, as in ListBothSelectors.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores, as GoogleTest requires.
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> messages;  // lines printed before the banner (or alone)
  Ends ends;
  std::string afterBanner = "";  // a line between the banner and the usage
};

// Long enough to be refused for every path option tested below. This string and kPassword31 must
// stay above kCases: all three are built at run time in order of definition, and the rows copy
// them.
const std::string kLong(1025, 'x');
const std::string kPassword31(31, 'p');

// Numeric options are refused by digit count as well as by value: port 12345 is out of range
// although it would fit 16 bits, and -k stops at three digits. A repeated -p is reported with a
// capital "Duplicate" when the second one carries an acceptable value, and with a small
// "duplicate" when its value is missing or too long. The chunk messages carry their own line feed,
// so the output ends in LF CR LF there.
const Case kCases[] = {
    {"NoCommand", {}, {}, Usage},
    {"DashH", {"-h"}, {}, Usage},
    {"SlashQuestion", {"/?"}, {}, Usage},
    {"SlashCapitalH", {"/H"}, {}, Usage},
    {"UnknownWord", {"frobnicate"}, {}, Usage},
    {"StIsTooShortForStats", {"st"}, {}, Usage},
    {"HelpWord", {"help"}, {}, Usage},
    {"OptionH", {"stat", "-h"}, {}, Usage},
    {"OptionQuestion", {"stat", "-?"}, {}, Usage},
    {"UnknownOption", {"stat", "-x"}, {"Invalid parameter [-x]"}, Usage},
    {"PortFiveDigits", {"stat", "-P", "12345"}, {"[12345] is out of range."}, Usage},
    {"PortNotNumeric", {"stat", "-P", "abc"}, {"A numeric value is required."}, Usage},
    {"PortTrailingLetters", {"stat", "-P", "12ab"}, {"A numeric value is required."}, Usage},
    {"PortNegative", {"stat", "-P", "-5"}, {"[-5] must be a positive number."}, Usage},
    {"PortMissing", {"stat", "-P"}, {"A numeric value is required."}, Usage},
    {"KillFourDigits", {"stop", "-k", "1000"}, {"[1000] is out of range."}, Usage},
    {"ListStatsFiveDigits", {"list", "-s", "10000"}, {"[10000] is out of range."}, Usage},
    {"ListLocksNotNumeric", {"list", "-l", "x1"}, {"A numeric value is required."}, Usage},
    {"ListBothSelectors", {"list", "-s", "1", "-l", "2"}, {"Only one of -s or -l can be specified.", ""}, Usage},
    {"OptsLevelTwoDigits", {"opts", "-s", "12"}, {"[12] is out of range."}, Usage},
    {"ZeroDigitsZ", {"stop", "-Z", "5"}, {}, Usage},
    {"ZFourDigits", {"stop", "-Z", "1000"}, {"[1000] is out of range."}, Usage},
    {"ResultFileOutsideTest", {"stat", "-f", "out.txt"}, {"Invalid parameter [-f]"}, Usage},
    {"TestWithoutRepository", {"test"}, {}, Usage, "Repository path must be specified using -r for test command."},
    {"CopyOneEndpoint", {"copy", "a.dat", "-p", "x"}, {}, Usage, "Source and destination repositories must be specified."},
    {"SecondPassword", {"stop", "-p", "a", "-p", "b"}, {"Duplicate parameter for password"}, Usage},
    {"SecondPasswordTooLong", {"stop", "-p", "a", "-p", kPassword31}, {"duplicate parameter for password"}, Usage},
    {"PasswordTwiceWithoutValue", {"stop", "-p", "-p"}, {"duplicate parameter for password"}, Usage},
    {"ValueAfterEmptyPassword", {"stop", "-p", "-q", "-p", "b"}, {"Duplicate parameter for password"}, Usage},
    {"ChunkSixDigits", {"bench", "-c", "100000"}, {"[100000] is out of range."}, Usage},
    {"SweepSixDigits", {"bench", "-s", "100000"}, {"[100000] is out of range."}, Usage},
    // Range and length errors end the run after their message alone.
    {"PasswordTooLong", {"stop", "-p", kPassword31}, {"Password is too long."}, Message},
    {"ChunkTooSmall", {"bench", "-c", "1000"}, {"largest read chunk size must be between 1024 and 36864\n"}, Message},
    {"ChunkTooLarge", {"bench", "-c", "36865"}, {"largest read chunk size must be between 1024 and 36864\n"}, Message},
    {"SweepTooSmall", {"bench", "-s", "4095"}, {"Sweep size must be between 4096 and 65536"}, Message},
    {"SweepWrapsAsSixteenBits", {"bench", "-s", "65536"}, {"Sweep size must be between 4096 and 65536"}, Message},
    {"BenchLogTooLong", {"bench", "-l", kLong}, {"Path [" + kLong + "] is too long."}, Message},
    {"BenchLogStartsWithBlank", {"bench", "-l", " log"}, {"File name [ log] is invalid."}, Message},
    {"BenchLogStartsWithNewline", {"bench", "-l", "\nlog"}, {"File name [\nlog] is invalid."}, Message},
    {"TestLibraryTooLong", {"bench", "-t", kLong}, {"Path [" + kLong + "] is too long."}, Message},
    {"RepositoryTooLong", {"test", "-r", kLong}, {"Repository path is too long."}, Message},
    {"ResultFileTooLong", {"test", "-r", "a", "-f", kLong}, {"Temporary file path is too long."}, Message},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case. Without it a failure would print the row as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the base class; it only ties the row type to TEST_P and GetParam.
class CommandLine : public testing::TestWithParam<Case> {};

// Compares the whole of both output streams, so one extra or missing byte fails the row. The
// expected order is messages, banner, the line after the banner, usage.
TEST_P(CommandLine, PrintsItsMessageAndEnds) {
  const Case& c = GetParam();
  // Each row gets a folder of its own, because runCtl keeps its input and output files there under
  // fixed names.
  ScratchDir dir;
  CtlRun r = runCtl(c.args, "", dir.path);
  std::string expected;
  for (auto& m : c.messages) expected += m + "\r\n";
  if (c.ends == Usage) {
    expected += banner();
    if (!c.afterBanner.empty()) expected += c.afterBanner + "\r\n";
    expected += usage();
  }
  EXPECT_EQ(r.exitCode, c.ends == Usage ? 1 : 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

// The function appends the row's name in place of an index, giving for example
// Table/CommandLine.PrintsItsMessageAndEnds/NoCommand, so one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The command word is compared on its first characters only.
TEST(CommandWord, PrefixLengthsDecide) {
  // One folder can serve all the words because runCtl waits for each process to end before the
  // next one starts.
  ScratchDir dir;
  // A bad -P ends every recognised command before it connects, so the
  // out-of-range message shows that the word was taken as a command.
  struct { const char* word; bool command; } words[] = {
      {"stat", true}, {"STA", true}, {"statistics", true}, {"Stats", true}, {"sto", true}, {"STOPPING", true},
      {"l", true}, {"Lxyz", true}, {"o", true}, {"cop", true}, {"co", false}, {"b", true}, {"t", true},
      {"s", false}, {"x", false},
  };
  // The words mark the shortest accepted forms: "cop" is a command and "co" is not, "sta" and
  // "sto" are but "s" is not, while "l", "o", "b" and "t" need one letter. "STA" and "Lxyz" show
  // that case and further letters do not matter.
  for (auto& w : words) {
    CtlRun r = runCtl({w.word, "-P", "99999"}, "", dir.path);
    EXPECT_EQ(r.exitCode, 1) << w.word;
    // Both outcomes exit with 1, so only the start of the output tells them apart. rfind with
    // position 0 can match at the very beginning and nowhere else, which makes it a starts-with
    // check.
    EXPECT_EQ(r.out.rfind("[99999] is out of range.\r\n", 0) == 0, w.command) << w.word << "\n" << r.out;
  }
}

// In result-file mode nothing reaches standard output, and a server that
// cannot be reached is result 1 after one attempt.
TEST(ResultFile, NoServerWritesResultOne) {
  ScratchDir dir;
  // Relies on nothing listening on port 1 of the loopback address. A run that retried would take
  // the loop in connectServer through up to 30 attempts with a one-second sleep after each.
  CtlRun r = runCtl({"test", "-r", "repo.dat", "-f", "result.txt", "127.0.0.1", "-P", "1"}, "", dir.path);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  // The relative name given to -f is resolved in the child's working folder, which is this scratch
  // folder. The text must match the one connectServer passes to writeResult.
  EXPECT_EQ(readAll(dir / "result.txt"),
            "1\r\nCould not connect to an VAULTD on 127.0.0.1:1. Ensure that you have the correct server address and "
            "port number and that VAULTD is running on that machine.\r\n");
}

// The parent folders do not exist, so the file cannot be created. The report goes to error output
// with a bare line feed, unlike the CR LF of the tool's normal messages, and the exit code stays
// 0.
TEST(ResultFile, UncreatableFileIsReportedOnErrorOutput) {
  ScratchDir dir;
  CtlRun r = runCtl({"test", "-r", "repo.dat", "-f", "no/such/dir/result.txt", "-P", "1"}, "", dir.path);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error creating temporary file no/such/dir/result.txt.\n");
}

}  // namespace
