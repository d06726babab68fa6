// Server logging: which levels write which lines, the line format, and
// lines of several processes appended without loss or mixing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "fixture.h"
#include "vault/logging.h"

using namespace vault;

// Writes lines through the logging calls and reads them back from the log file of an in-process
// server, or from captured standard output. The level is one setting that applies to every call
// after it, so the first test changes it between rounds on the same file. The last test has
// several child processes write to one log and counts the whole lines once all have ended.
TEST(Logging, LevelsDecideWhatIsWritten) {
  test::InProcessServer server("loglevels");
  // Levels 0 to 2 each drop one more kind of line, but 3 is the fullest and adds debug lines to
  // all the others.
  struct Case {
    uint32_t level;
    bool debug, info, warning;
  } cases[] = {{0, false, true, true}, {1, false, false, true}, {2, false, false, false}, {3, true, true, true}};
  for (const Case& c : cases) {
    setLoggerLevel(c.level);
    std::string tag = std::to_string(c.level);
    // The file keeps the lines of earlier rounds, so the tags L0 to L3 tell which round wrote a
    // line.
    tag.insert(tag.begin(), 'L');
    logDebugMessage("f", "%s debug", tag.c_str());
    logInfoMessage("f", "%s info", tag.c_str());
    logWarningMessage("f", "%s warning", tag.c_str());
    logErrorMessage("f", "%s error", tag.c_str());
    std::string log = server.log();
    EXPECT_EQ(log.find(tag + " debug") != std::string::npos, c.debug) << c.level;
    EXPECT_EQ(log.find(tag + " info") != std::string::npos, c.info) << c.level;
    EXPECT_EQ(log.find(tag + " warning") != std::string::npos, c.warning) << c.level;
    EXPECT_NE(log.find(tag + " error"), std::string::npos) << c.level;
  }
  std::string log = server.log();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d\d:\d\d:\d\d on \S+ ERROR f L2 error\r\n)")));
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d\d:\d\d:\d\d on \S+ DEBUG f L3 debug\r\n)")));
}

TEST(Logging, ConsoleEchoAndLongLinesAreCut) {
  test::InProcessServer server("logconsole");
  psoOptions->logToConsole = 1;
  testing::internal::CaptureStdout();
  logErrorMessage("f", "%s", std::string(5000, 'z').c_str());
  std::string out = testing::internal::GetCapturedStdout();
  // The cut applies to the whole line, prefix included, and still leaves room for the line end
  // within the 999 characters.
  EXPECT_EQ(out.size(), 999u);
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  EXPECT_EQ(server.log(), out);
}

TEST(Logging, ControlCharactersOfClientTextAreEscaped) {
  char out[64];
  // A raw line break in client text would start a new log line; here each becomes four visible
  // characters.
  EXPECT_STREQ(logSafe("a\r\nb", out, sizeof out), "a\\x0d\\x0ab");
}

// Lines of several processes sharing one log land whole and none is lost.
TEST(Logging, ProcessesAppendWithoutLoss) {
  test::InProcessServer server("logprocs");
  constexpr int kProcs = 4, kLines = 300;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kLines; ++i) logErrorMessage("child", "process %d line %d %s", p, i, "payload-payload");
      // The child must stop here. Going on, it would fork children of its own and run the
      // fixture's destructor, which deletes the folder the others write to.
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  std::string log = server.log();
  std::regex line(R"(ERROR child process (\d) line (\d+) payload-payload\r\n)");
  int count = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) ++count;
  // A torn or mixed line does not match the pattern, so 4 x 300 = 1200 matches are needed.
  EXPECT_EQ(count, kProcs * kLines);
}
