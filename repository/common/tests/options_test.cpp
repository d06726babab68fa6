// The listener's command line: every option's effect and every refusal's
// exact message, the usage text and the two options reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "vault/options.h"
#include "vault/shared.h"

using namespace vault;

namespace {

// Runs the listener's command-line parser over many argument lists and compares the return code,
// the printed text and the option records it changed. parse() adds the program name, captures
// standard output and hands back code and text as a ParseResult. The parser writes to the
// process-wide psoOptions and psd, so the table tests reset the private options before each row;
// without that, one row's option would still be set in the next. The remaining tests call the
// password scrubbing and the options reports directly.
struct ParseResult {
  int rc;
  std::string out;
};

ParseResult parse(std::vector<std::string> args) {
  // Inserted before any pointer is taken, because it moves the strings and pointers into them
  // would no longer hold. The list is taken by value, so the parser gets writable text that lasts
  // for the whole call.
  args.insert(args.begin(), "vaultd");
  std::vector<char*> argv;
  // No null pointer ends the list; the count passed with it is the only bound.
  for (auto& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  int rc = CheckCommandLineArguments(int(argv.size()), argv.data());
  return {rc, testing::internal::GetCapturedStdout()};
}

// Supplies only the option records and a scratch folder. There is no log file and no connection or
// lock table, so a test that needs those creates an InProcessServer itself.
class OptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    AllocateAndInitializeSharedMemory();
    InitializePrivateGlobals();
    dir = test::makeTempDir("opts");
  }
  void TearDown() override {
    FreeSharedMemory();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(OptionsTest, Defaults) {
  ServerOptions* o = psoOptions;
  EXPECT_EQ(o->port, 4800u);
  EXPECT_EQ(o->maxConnections, 512u);
  EXPECT_STREQ(o->logFileName, "vaultd.log");
  EXPECT_EQ(o->allowTruncation, 1);
  EXPECT_EQ(o->fsRequiresReadLocks, 0);
  EXPECT_EQ(o->fsReleasesLocks, 1);
  EXPECT_EQ(o->inactivitySeconds, 30u);
  EXPECT_EQ(o->lockSleep, 100u);
  EXPECT_EQ(o->diskThreshold, 10000u);
  EXPECT_EQ(o->logToFile, 1);
  EXPECT_EQ(o->logToConsole, 0);
  EXPECT_EQ(o->logFileHandle, -1);
  // The log level belongs to the shared record, not to the private options, so resetting one does
  // not stand for resetting the other.
  EXPECT_EQ(psd->logLevel, 2u);
}

// Accepted options and what they change.
TEST_F(OptionsTest, AcceptedOptions) {
  std::string file = dir + "/f";
  std::ofstream(file) << "x";
  // Some rows fix edges. The port warning covers 5000 to 6999, with 1025 and 7000 outside it. Text
  // after -lc is ignored. A password is optional: in "-p -t" the second argument starts with a
  // dash, so it is parsed as an option and the password stays empty.
  struct Case {
    std::vector<std::string> args;
    // Captures nothing and reads the globals when called, so it must run after parse() and before
    // the next row's reset.
    std::function<bool()> check;
  } cases[] = {
      {{"-A1"}, [] { return psoOptions->fsRequiresReadLocks == 1; }},
      {{"-A0"}, [] { return psoOptions->fsRequiresReadLocks == 0; }},
      {{"-R0"}, [] { return psoOptions->fsReleasesLocks == 0; }},
      {{"-R1"}, [] { return psoOptions->fsReleasesLocks == 1; }},
      {{"-a15"}, [] { return psoOptions->inactivitySeconds == 15; }},
      {{"-b123"}, [] { return psoOptions->diskThreshold == 123; }},
      {{"-lcxyz"}, [] { return psoOptions->logToConsole == 1; }},
      {{"-lf", "other.log"}, [] { return std::string(psoOptions->logFileName) == "other.log"; }},
      {{"-M7"}, [] { return psoOptions->maxConnections == 7; }},
      {{"-P1025"}, [] { return psoOptions->port == 1025 && !psoOptions->portWarning; }},
      {{"-P5000"}, [] { return psoOptions->port == 5000 && psoOptions->portWarning; }},
      {{"-P6999"}, [] { return psoOptions->portWarning == 1; }},
      {{"-P7000"}, [] { return psoOptions->portWarning == 0; }},
      {{"-p", "secret"}, [] { return std::string(psoOptions->startPassword) == "secret"; }},
      {{"-p", "-t"}, [] { return psoOptions->startPassword[0] == 0 && psoOptions->allowTruncation == 0; }},
      {{"-p"}, [] { return psoOptions->startPassword[0] == 0; }},
      {{"-rp"}, [] { return psoOptions->authenticationMode == 1; }},
      {{"-rx"}, [] { return psoOptions->authenticationMode == 0; }},
      {{"-s3"}, [] { return psd->logLevel == 3; }},
      {{"-s0"}, [] { return psd->logLevel == 0; }},
      {{"-t"}, [] { return psoOptions->allowTruncation == 0; }},
      {{"-u", "admin"}, [] { return std::string(psoOptions->startUserName) == "admin"; }},
      {{"-X10"}, [] { return psoOptions->lockSleep == 10; }},
      {{"-Z99"}, [] { return psd->skipOsCheck == 1; }},
      {{"-Z100"}, [] { return psd->remoteDrivesAllowed == 1; }},
  };
  for (auto& c : cases) {
    InitializePrivateGlobals();
    // Set back by hand because the level is in psd. The loop does not clear the two psd flags set
    // by -Z99 and -Z100, so a new row that expects one of them to be 0 has to do so itself.
    psd->logLevel = 2;
    ParseResult r = parse(c.args);
    EXPECT_EQ(r.rc, 0) << c.args[0] << ": " << r.out;
    // Accepted options print nothing. Even a port in the warning range only sets portWarning.
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_TRUE(c.check()) << c.args[0];
  }
  InitializePrivateGlobals();
  // -W accepts only an existing directory, so the fixture's scratch folder serves as its value.
  ParseResult r = parse({"-W", dir});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(std::string(psoOptions->workingDirectory), dir);
}

TEST_F(OptionsTest, RefusalsPrintTheirMessage) {
  std::string file = dir + "/plain";
  // An existing path that is not a directory, for the -W refusal.
  std::ofstream(file) << "x";
  // 256 characters are one too many for a 256-byte name field, which also has to hold the NUL.
  std::string longName(256, 'n');
  // Many rows sit one step past a limit: 14 seconds where 15 is the minimum, ports 1024 and 65536,
  // a password of 53 characters and a user name of 51. A bare -a counts as 0 seconds and fails the
  // minimum. 99999999999 does not fit 32 bits and gets the message about positive numbers, not the
  // one about 65536.
  struct Case {
    std::vector<std::string> args;
    // Compared exactly, line ends included. A bad number prints a first line ending in \r\n, and
    // for most options a second one of their own ending in \n; -Xq and -Zq print only the first.
    std::string out;
  } cases[] = {
      {{"x"}, "\r\nInvalid option x, options must be preceeded by a '-'\r\n"},
      {{"-Ax"}, "A numeric value is required.\r\nVAULTD started with an invalid option -Ax.\n"},
      {{"-A2"}, "Valid -A options are -A0 (default) or -A1.\n"},
      {{"-R2"}, "Valid -R options are -R0 or -R1 (default).\n"},
      {{"-Rq"}, "A numeric value is required.\r\nVAULTD started with an invalid option -Rq.\n"},
      {{"-a14"}, "14 seconds is too low for a connection inactivity time.  The minimum value is 15\n"},
      {{"-a"}, "0 seconds is too low for a connection inactivity time.  The minimum value is 15\n"},
      {{"-a1x"}, "A numeric value is required.\r\nOption -a must be followed by a valid number, -a1x is invalid.\n"},
      {{"-bz"}, "A numeric value is required.\r\nOption -b must be followed by a valid number, -bz is invalid.\n"},
      {{"-lfx"}, "-lf syntax is '-lf <string>', where string is the log file name.\n"},
      {{"-lf"}, "Option -lf must include a file name.\n"},
      {{"-lf", longName}, "Log file name is too long.\n"},
      {{"-lq"}, "Option -lq is invalid.\n"},
      {{"-Mx"}, "A numeric value is required.\r\nVAULTD started with an invalid option.\n"},
      {{"-Px"}, "A numeric value is required.\r\nVAULTD started with an invalid option.\n"},
      {{"-P1024"}, "Port number must be greater than 1024.\n"},
      {{"-P65536"}, "Port number must be less than 65536.\n"},
      {{"-P99999999999"}, "Option arguments must be positive numbers.\r\nVAULTD started with an invalid option.\n"},
      {{"-px"}, "-p syntax is '-p <string>', where string is the password string.\n"},
      {{"-p", std::string(53, 'p')}, "Password is too long; the maximum is 52 characters.\n"},
      {{"-s4"}, "Logging level must be within the range 0-2.\n"},
      {{"-sx"}, "A numeric value is required.\r\nVAULTD started with an invalid option.\n"},
      {{"-u"}, "Option -u must be followed a space and a username.\n"},
      {{"-u", std::string(51, 'u')}, "User name is too long; the maximum is 50 characters.\n"},
      {{"-Wx"}, "-W syntax is '-W <string>' where string is the working directory path.\n"},
      {{"-W"}, "Option -W must include a path name.\n"},
      {{"-W", longName}, "Working directory path is too long.\n"},
      {{"-W", file}, "The path name specified for -W is not a valid directory.\n"},
      {{"-Xq"}, "A numeric value is required.\r\n"},
      {{"-Zq"}, "A numeric value is required.\r\n"},
      {{"-Z98"}, "VAULTD started with an invalid option\n"},
      {{"-q"}, "VAULTD started with an invalid option\n"},
      // The first refusal ends parsing: -t after it is not applied.
      {{"-s9", "-t"}, "Logging level must be within the range 0-2.\n"},
  };
  for (auto& c : cases) {
    InitializePrivateGlobals();
    ParseResult r = parse(c.args);
    EXPECT_EQ(r.rc, -1) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  // The state left by the last row, "-s9 -t": had parsing gone on after the refusal, -t would have
  // made this 0.
  EXPECT_EQ(psoOptions->allowTruncation, 1);
}

TEST_F(OptionsTest, HelpPrintsTheUsageText) {
  ParseResult r = parse({"-h"});
  // Help returns -1 just as a refusal does, so the code alone does not tell the two apart.
  EXPECT_EQ(r.rc, -1);
  // The version and notice lines come from their constants and may change freely, but the option
  // text is spelled out and must be updated together with the usage text.
  std::string expected = std::string("\n") + kVersionText + "\n" + kNoticeLine + "\n" +
      "\nVAULTD: Usage - VAULTD <options>\n"
      "    -A<0/1> File system requires read locks (0 = off (default), 1 = on)\n"
      "    -a<seconds> Set number of seconds before a connection with a repository\n"
      "               lock is deemed inactive (default is 30 seconds)\n"
      "    -b<KBytes> Set the low disk space warning threshold (default is 10000 KB)\n"
      "    -h Display this text\n"
      "    -lf <filename> Use <filename> as the error log\n"
      "    -lc Log messages to the Console\n"
      "    -M<maxcons> Maximum number of concurrent connections (default is 512)\n"
      "    -P<port> Change port number for requests\n"
      "    -p [password] Specifies the password to use when VAULTD logs in\n"
      "    -R<0/1> File system releases locks (0 = off, 1 = on (default))\n"
      "    -rp Authenticate clients using passwd.dat file\n"
      "    -s<0/1/2> Change logging level\n"
      "        0 - Log all operations to log file\n"
      "        1 - Log warnings and error messages\n"
      "        2 - Log only error messages (default)\n"
      "    -t Protect existing repositories from truncation - will not\n"
      "       allow repositories to be created over existing ones\n"
      "    -W <path> Set the VAULTD working directory\n"
      "NOTE: All numerical values are specified in decimal\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(OptionsTest, PasswordArgumentIsScrubbed) {
  std::vector<std::string> args = {"vaultd", "-p", "secret", "-t"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // Overwrites the characters in place through the argv pointers, so the strings in args change
  // too. The length stays the same, six stars for "secret", and the argument after it is left
  // alone.
  scrubPasswordArgument(int(argv.size()), argv.data());
  EXPECT_STREQ(argv[2], "******");
  EXPECT_STREQ(argv[3], "-t");
}

TEST_F(OptionsTest, OptionsReportText) {
  snprintf(psoOptions->workingDirectory, 256, "/srv/repo");
  char buffer[2048];
  genericGetOptions(buffer, sizeof buffer);
  // The lock value shown is not lockSleep itself but ten times it: the default of 100 gives 1000
  // ms.
  EXPECT_EQ(std::string(buffer),
            "Maximum number of concurrent connections: 512\nWorking directory: /srv/repo\nAuthentication: Disabled\n\n"
            "Logging level: Error\nLog file name: vaultd.log\n\n"
            "Allow connection to truncate repositories: Yes\nProcess activity timeout value: 30 sec\n"
            "Sleep on lock value: 1000 ms\nFree disk space warning threshold: 10000 KB\n"
            "Restrict repositories to local filesystems: Yes\n");
  // The report states the restriction, not the permission, so allowing remote drives turns its
  // answer to No.
  psd->remoteDrivesAllowed = 1;
  psoOptions->authenticationMode = 1;
  // The second report replaces the first in the same buffer, so the searches below see only the
  // new text.
  genericGetOptions(buffer, sizeof buffer);
  std::string s(buffer);
  EXPECT_NE(s.find("Restrict repositories to local filesystems: No\n"), std::string::npos);
  EXPECT_NE(s.find("Authentication: passwd.dat\n"), std::string::npos);
}

TEST_F(OptionsTest, StartupReportGoesToTheLogAndConsole) {
  test::InProcessServer server("report");
  // Chosen to give a whole number of seconds: 1000 ms x 11 tries is the 11 in the last expected
  // line.
  psoOptions->lockSleep = 1000;
  testing::internal::CaptureStdout();
  LogOptions();
  std::string out = testing::internal::GetCapturedStdout();
  // LogOptions prints to the console although this option is off, so it must leave the option as
  // it found it.
  EXPECT_EQ(psoOptions->logToConsole, 0);  // restored
  // The 4 is the default slot count of InProcessServer, in place of the usual 512. The lines reach
  // the log even though the level they report is Error, the one that drops information and
  // warnings.
  for (const char* line : {" Maximum number of concurrent connections: 4\r\n", " Logging level: Error\r\n",
                           " Allow connections to truncate repositories: Yes\r\n", " Authentication: Disabled\r\n",
                           " Seconds to wait for a lock: 11\r\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_NE(server.log().find(line), std::string::npos) << line;
  }
}

TEST(LogLevelDescription, Names) {
  EXPECT_STREQ(logLevelDescription(0), "Information");
  EXPECT_STREQ(logLevelDescription(1), "Warning");
  EXPECT_STREQ(logLevelDescription(2), "Error");
  EXPECT_STREQ(logLevelDescription(3), "Debug");
  // A level without a name comes back as its number after a space, so the caller still has text to
  // print.
  EXPECT_STREQ(logLevelDescription(7), " 7");
}

}  // namespace
