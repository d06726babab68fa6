// The runner as a real process: a sample transaction program run to its
// end, its log and screen files, and the exit codes.
#include <gtest/gtest.h>

#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Starts the built simmon binary as a child process on the sample library and judges the run by
// its exit code, its captured standard output and the files it leaves. Each test gets its own
// directory under /tmp, made in SetUp and removed in TearDown, so output files have to be read
// before the test ends.
extern char** environ;

namespace {

struct Outcome {
  int exitCode;
  std::string out;
};

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = "/tmp/simmon-test-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir_.c_str(), 0700);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // argv points into the strings of args, so args must not change once argv is built. The program
  // path is inserted first to become argv[0].
  Outcome run(std::vector<std::string> args) {
    std::string program = std::string(KOV_BIN_DIR) + "/simmon";
    std::string outFile = dir_ + "/stdout";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only descriptor 1 is redirected; what simmon prints on stderr goes to the test's own stderr
    // and is absent from Outcome::out.
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return Outcome{-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal yields -1, which matches none of the expected exit codes.
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outFile)};
  }
  static std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string sample() { return std::string(KOV_TEST_DIR) + "/libsimmonsample.so"; }
  std::string dir_;
};

TEST_F(Runner, RunsAProgramToItsReturn) {
  std::string csmt = dir_ + "/csmt.log", screen = dir_ + "/screen.txt", log = dir_ + "/commands.log";
  Outcome r = run({"--trans", "PAY1", "--input", "typed text", "--csmt", csmt, "--screen", screen,
               "--log", log, sample()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("ended with RETURN, result 7"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(csmt), "started PAY1\ntyped text\n");
  EXPECT_EQ(slurp(screen).substr(0, 21), "HELLO FROM THE SAMPLE");
  std::string commands = slurp(log);
  // rfind limited to position 0 is a prefix test: the preamble has to be the first command in the
  // log.
  EXPECT_EQ(commands.rfind("code=197 form=101", 0), 0u) << commands;
  EXPECT_NE(commands.find("code=110 form=15"), std::string::npos) << commands;
}

TEST_F(Runner, ExitCodes) {
  // "yesterday" is neither a whole number nor a date in the accepted form, so simmon returns 1
  // before it tries to load the library.
  struct Case { std::vector<std::string> args; int code; } cases[] = {
      {{"--trans", "ABND", sample()}, 3},
      {{"--trans", "NORT", sample()}, 4},
      {{std::string(KOV_BIN_DIR) + "/libtxnmonitor.so"}, 2},  // not a transaction program
      {{dir_ + "/missing.so"}, 2},
      {{"--clock", "yesterday", sample()}, 1},
      {{}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.args).exitCode, c.code) << (c.args.empty() ? "" : c.args.back());
}

}  // namespace
