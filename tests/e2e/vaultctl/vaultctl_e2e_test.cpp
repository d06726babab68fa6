// vaultctl against a real vaultd started on a free loopback port: the
// framing of the server's reports, port selection, the control commands
// with their passwords and questions answered on standard input, TEST on
// sound and damaged fixtures (screen and result file), COPY and BENCH.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>

#include <regex>
#include <thread>

#include "ctl_process.h"
#include "vault_process.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::test;
using namespace vaultctl::test;

namespace {

// Framed reports are matched as exact text: banner, this rule of 78 signs, the version line, the
// body and the rule again. A change of one character in either constant fails every test that
// compares the frame.
const std::string kRule(78, '=');
const std::string kVersion = "VAULTD 7.1a for OS/2 May 28 2002 15:15:09 (EST)";

// Every LF of the output comes as CR LF.
bool allLineEndsAreCrLf(const std::string& s) {
  // A LF at index 0 counts as bare too, since nothing can stand before it; testing i == 0 first
  // also keeps s[i - 1] inside the string. Use this only on reports whose texts hold no LF of
  // their own, such as stat and opts.
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) {
      // Message texts may hold their own LF (for example "\nStop cancelled.").
      return false;
    }
  return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
  // The size test must come first: with a tail longer than s the unsigned subtraction would wrap,
  // and compare would throw on a start past the end.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Builds a repository image of exactly size bytes: a 256-byte header for the given form, then a
// pattern body. A size below 256 cuts the header short and leaves no body.
std::string repository(uint8_t form, size_t size) {
  std::string r = repositoryHeader(form, 256);
  r.resize(size, '\0');
  // The pattern repeats every 251 bytes, so r[256] is 1792 % 251 = 35 and r[257] is 42. Data moved
  // by a block length that is no multiple of 251 therefore differs from the source and fails the
  // comparison.
  for (size_t i = 256; i < size; ++i) r[i] = char((i * 7) % 251);
  return r;
}

// -P takes at most 4 digits: a free loopback port below 10000.
uint16_t freeFourDigitPort() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The remainder stays below 8000, which keeps the port at 9999 or less. With process id 1000
    // the first candidate is 2000 + 7000 = 9000 and the next is 9729, as 104729 leaves 729.
    // Starting from the process id keeps parallel test processes from all trying the same ports in
    // the same order.
    uint16_t port = uint16_t(2000 + (getpid() * 7919 + attempt * 104729) % 8000);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Binding is only a probe. The socket is closed again so that a server can take the port, and
    // another process may get there first; a caller has to be ready to try again.
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return port;
  }
  // Zero means that none of the 200 candidates could be bound; callers must check for it before
  // building a -P option.
  return 0;
}

// The tool reaches a test server through VAULTD_CTRL_PORT: its -P takes at
// most 4 digits and the servers listen on free ephemeral ports.
std::map<std::string, std::string> portEnv(uint16_t port) { return {{"VAULTD_CTRL_PORT", std::to_string(port)}}; }

// Each test gets its own vaultd and its own working folder. Repository names given to the tool are
// looked up in the server's data folder, while files the tool writes itself, such as result.txt or
// lubench.log, land in work. Runs within one test share the server, so its log level, files and
// connections carry over from one run to the next.
class VaultctlE2E : public testing::Test {
 protected:
  // The start password "secret" is what the tool's -p or its prompt must supply. A failed start is
  // fatal here, so the test body does not run without a server.
  void SetUp() override { ASSERT_TRUE(server.start({"-p", "secret"})); }
  // Runs the tool to its end with input as its standard input. With the default empty input a
  // prompt meets end of input at once, so a test that should be asked something has to pass the
  // keys.
  CtlRun ctl(std::vector<std::string> args, const std::string& input = "") {
    return runCtl(args, input, work.path, portEnv(server.port));
  }
  // Returns while the tool is still running. The caller has to collect it with finishCtl and the
  // same work folder, which is also where its output can be read in the meantime.
  pid_t startBackground(std::vector<std::string> args, const std::string& input = "") {
    return startCtl(args, input, work.path, portEnv(server.port));
  }
  bool serverAlive() {
    // The probe lives only for this call. It must be gone before the next tool run, because the
    // stop tests expect exact counts of active connections.
    RawClient probe(server.port);
    return probe.ok();
  }
  // True when vaultd has ended by itself.
  bool serverEnded() {
    // Gives the server 15 seconds to end. After a successful wait the process is already collected
    // and its number may be given to another one, so pid is set to -1 and nothing later signals or
    // waits for it.
    int status = waitExit(server.pid, 15000);
    if (status == -1) return false;
    server.pid = -1;
    return true;
  }
  VaultServer server;
  ScratchDir work;
};

TEST_F(VaultctlE2E, StatsIsFramedAndEveryCommandWordSelectsIt) {
  // Case does not matter and the word may be cut short or run on. The words for stat and stop part
  // only at the third letter, which is why the shortest forms used are STA here and sto in the
  // stop test.
  for (const char* word : {"stat", "STA", "statistics", "Stats"}) {
    CtlRun r = ctl({word});
    EXPECT_EQ(r.exitCode, 0) << word;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the output begins with this text.
    ASSERT_EQ(r.out.rfind(banner() + "\r\n" + kRule + "\r\n" + kVersion + "\r\n", 0), 0u) << word << "\n" << r.out;
    EXPECT_NE(r.out.find("\r\nTotal Connects:  "), std::string::npos);
    EXPECT_TRUE(endsWith(r.out, " Seconds\r\n" + kRule + "\r\n")) << r.out;
    EXPECT_TRUE(allLineEndsAreCrLf(r.out));
  }
}

TEST_F(VaultctlE2E, PortComesFromOptionOrEnvironment) {
  // A second server on a port that -P can name.
  VaultServer small;
  uint16_t p4 = 0;
  // Each round picks a port and starts a server on it. If no connection succeeds within 5 seconds,
  // stop() ends that attempt and the pid condition lets the loop go on, at most five times.
  for (int attempt = 0; attempt < 5 && small.pid <= 0; ++attempt) {
    p4 = freeFourDigitPort();
    ASSERT_NE(p4, 0);
    small.port = p4;
    small.pid = spawnProgram("vaultd", {"-P" + std::to_string(p4), "-W", small.data, "-lf", small.logPath()},
                             small.outPath());
    if (!eventually([&] { return RawClient(p4).ok(); }, 5000)) small.stop();
  }
  ASSERT_GT(small.pid, 0);
  std::string port = std::to_string(server.port), four = std::to_string(p4);
  // The two servers differ in their data folders, so the working directory line tells which of
  // them answered. The path is made canonical because the report is compared with symbolic links
  // resolved.
  std::string mainDir = "Working Directory : " + std::filesystem::canonical(server.data).string() + "\r\n";
  std::string smallDir = "Working Directory : " + std::filesystem::canonical(small.data).string() + "\r\n";
  struct {
    std::vector<std::string> args;
    std::string env, reaches;
  } cases[] = {
      {{"stat"}, port, mainDir},                              // default port: the variable decides
      {{"stat", "-P", "4800"}, port, mainDir},                // 4800 counts as the default
      {{"stat", "-P", four}, port, smallDir},                 // any other -P wins
      {{"stat", "-q", "127.0.0.1", "-P", four}, "", smallDir},  // options around the host
  };
  for (auto& c : cases) {
    CtlRun r = runCtl(c.args, "", work.path, {{"VAULTD_CTRL_PORT", c.env}});
    EXPECT_NE(r.out.find(c.reaches), std::string::npos) << c.args.back() << "\n" << r.out;
  }
}

TEST_F(VaultctlE2E, SelectorsOfOtherCommandsAreIgnored) {
  // For list, -s and -l name a connection slot, and for opts -s names a log level. Here both hold
  // text that is no number, and stat must still print its report instead of rejecting them.
  CtlRun r = ctl({"stat", "-s", "abc", "-l", "x"});
  EXPECT_NE(r.out.find("Total Connects:"), std::string::npos) << r.out;
}

TEST_F(VaultctlE2E, ListShowsConnectionsStatisticsAndLocks) {
  CtlRun r = ctl({"list"});
  ASSERT_EQ(r.out.rfind(banner() + "\r\n" + kRule + "\r\n" + kVersion + "\r\n", 0), 0u) << r.out;
  // The tool's own connection is not counted, so a server with no other client reports none, and
  // exactly one once holder has joined.
  EXPECT_TRUE(endsWith(r.out, "\r\nThere are no active connections.\r\n" + kRule + "\r\n")) << r.out;

  server.writeFile("team.dat", repository(kForm1Gb, 2048));
  RawClient holder(server.port);
  ASSERT_EQ(holder.call(opOpen, words({0x42}) + "team.dat").result, 0);
  ASSERT_EQ(holder.call(opLock, words({300, 4})).result, 0);
  // The number a client is given starts at 1, while list and stop name connections by slot from 0,
  // hence the subtraction.
  std::string slot = std::to_string(holder.connection() - 1);

  r = ctl({"Lx"});
  EXPECT_NE(r.out.find("team.dat"), std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(r.out, "\r\nThere is 1 active connection.\r\n" + kRule + "\r\n")) << r.out;

  r = ctl({"list", "-s", slot});
  EXPECT_NE(r.out.find("\r\nConnection " + slot + " statistics (127.0.0.1)\r\n\r\nFile: team.dat\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(endsWith(r.out, "Current Locks:                1\r\n\r\n")) << r.out;

  r = ctl({"list", "-l", slot});
  EXPECT_NE(r.out.find("Lock List for connection " + slot + " (127.0.0.1)"), std::string::npos) << r.out;
  // Offset and length are each printed as a pair of numbers. The lock taken above with 300 and 4
  // therefore shows as 0 300 and 0 4.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\r\nGranted +0 +300 +0 +4 *\r\n"))) << r.out;

  struct { const char* selector; std::string message; } missing[] = {
      {"-s", "Connection 77 is not active, could not get connection stats."},
      {"-l", "Connection 77 is not active, could not get lock list."},
  };
  for (auto& m : missing) {
    r = ctl({"list", m.selector, "77"});
    // The whole output is compared, so this also proves that the refusal stops after the message:
    // neither the version line nor a closing rule is printed.
    EXPECT_EQ(r.out, banner() + lines({"", kRule, m.message})) << m.selector;
  }
}

TEST_F(VaultctlE2E, OptsShowsTheReport) {
  CtlRun r = ctl({"o"});
  ASSERT_EQ(r.out.rfind(banner() + "\r\n" + kRule + "\r\n" + kVersion + "\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Logging level: "), std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(r.out, "\r\n" + kRule + "\r\n"));
  EXPECT_TRUE(allLineEndsAreCrLf(r.out));
}

TEST_F(VaultctlE2E, OptsSetsTheLogLevelOnlyWithTheStartPassword) {
  const std::string prompt = "Enter the password of the account used to start VAULTD : \r\n\r\n";
  // The rows run in order against one server, and a refused row expects the level left by the row
  // before it. The third row sets Error, so the last three must still find Error; moving a row
  // changes what the others have to expect. In that third row the DEL byte removes the x, so the
  // entry becomes "secret", and LF ends it just as CR does.
  struct {
    std::vector<std::string> args;
    std::string input, expected, levelAfter;
  } cases[] = {
      {{"opts", "-s", "3", "-p", "secret"}, "", lines({"Logging level set to [Debug]."}), "Debug"},
      {{"opts", "-s", "1"}, "secret\r", prompt + lines({"Logging level set to [Warning]."}), "Warning"},
      {{"opts", "-s", "2"}, "secrex\x7ft\n", prompt + lines({"Logging level set to [Error]."}), "Error"},
      {{"opts", "-s", "4", "-p", "secret"}, "",
       lines({"Invalid log level specified, change logging level cancelled."}), "Error"},
      {{"opts", "-s", "0", "-p", "wrong"}, "", lines({"Password is invalid.", "Change logging level cancelled."}),
       "Error"},
      // End of input ends the entry: "sec" alone is the wrong password.
      {{"opts", "-s", "0"}, "sec", prompt + lines({"Password is invalid.", "Change logging level cancelled."}),
       "Error"},
  };
  for (auto& c : cases) {
    CtlRun r = ctl(c.args, c.input);
    EXPECT_EQ(r.out, banner() + c.expected) << c.args[2];
    // A second run without -s reads the level back from the server, so a success message alone
    // does not pass the test.
    CtlRun report = ctl({"opts"});
    EXPECT_NE(report.out.find("Logging level: " + c.levelAfter + "\r\n"), std::string::npos) << c.args[2];
  }
}

// On a terminal the password is read key by key without echo.
TEST_F(VaultctlE2E, PasswordOnATerminalIsNotEchoed) {
  int master = -1;
  std::string port = std::to_string(server.port);
  // The child gets a pseudo-terminal as its standard input, output and error. The runCtl path
  // cannot show echo, as it feeds the input without a terminal.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    chdir(work.path.c_str());
    setenv("VAULTD_CTRL_PORT", port.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    std::string path = std::string(KOV_BIN_DIR) + "/vaultctl";
    execl(path.c_str(), "vaultctl", "opts", "-s", "3", nullptr);
    // Reached only if the program could not be executed. The child must leave here, or a second
    // copy of the test process would go on running tests.
    _exit(127);
  }
  std::string seen;
  // Collects output in seen until the text appears. Silence is waited out for 500 polls of 20 ms,
  // about 10 seconds. A read of 0 or an error means that the tool has closed its side, and the
  // final search then decides on what had arrived.
  auto readFor = [&](const std::string& until) {
    for (int tries = 0; tries < 500 && seen.find(until) == std::string::npos; ++tries) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char b[512];
        ssize_t n = read(master, b, sizeof b);
        if (n <= 0) break;
        seen.append(b, size_t(n));
      }
    }
    return seen.find(until) != std::string::npos;
  };
  // The prompt has to be seen before the keys are sent: keys that arrive while the terminal still
  // echoes would appear in seen and fail the check below.
  ASSERT_TRUE(readFor("start VAULTD : ")) << seen;
  ASSERT_EQ(write(master, "secret\r", 7), 7);
  EXPECT_TRUE(readFor("Logging level set to [Debug].")) << seen;
  EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
  int status = waitExit(pid, 10000);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A result of -1 means that the tool is still running. It is killed first, because the blocking
  // waitpid might otherwise never return.
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(master);
}

TEST_F(VaultctlE2E, StopKillsAConnection) {
  RawClient victim(server.port);
  ASSERT_TRUE(victim.ok());
  std::string slot = std::to_string(victim.connection() - 1);
  CtlRun r = ctl({"stop", "-k", slot, "127.0.0.1", "-p", "secret"});
  EXPECT_EQ(r.out, banner() + lines({"Connection " + slot + " on host 127.0.0.1 killed."}));
  EXPECT_TRUE(victim.closedByServer());
  // Without a host argument the message names localhost, whereas the call above repeats the
  // address it was given.
  r = ctl({"sto", "-k", "99", "-p", "secret"});
  EXPECT_EQ(r.out, banner() + lines({"Connection 99 is not active on host localhost."}));
  EXPECT_TRUE(serverAlive());
}

TEST_F(VaultctlE2E, StopIsRefusedWithoutTheStartPassword) {
  RawClient other(server.port);
  // A -p without a value counts as a wrong password and does not lead to the prompt. The single
  // message, although other is connected, shows that the password is checked before the question
  // about active connections is put.
  for (auto args : {std::vector<std::string>{"stop", "-p", "wrong"}, {"stop", "-p"}, {"stop", "-k", "0", "-p", "x"}}) {
    CtlRun r = ctl(args);
    EXPECT_EQ(r.out, banner() + lines({"Password is invalid."}));
  }
  EXPECT_TRUE(other.ok());
  EXPECT_TRUE(serverAlive());
}

TEST_F(VaultctlE2E, StopAsksWhenConnectionsAreActive) {
  const std::string one = "There is 1 active connection.\nAre you sure you want to stop the server? (Y/N)?";
  RawClient a(server.port);
  CtlRun r = ctl({"stop", "-p", "secret"}, "n");
  EXPECT_EQ(r.out, banner() + lines({one, "\nStop cancelled."}));
  EXPECT_TRUE(serverAlive());
  r = ctl({"stop", "-p", "secret"}, "");  // end of input answers no
  EXPECT_EQ(r.out, banner() + lines({one, "\nStop cancelled."}));

  RawClient b(server.port);
  const std::string two = "There are 2 active connections.\nAre you sure you want to stop the server? (Y/N)?";
  // The password typed, then a key that is no answer, then yes.
  r = ctl({"stop"}, "secret\r\nxy");
  EXPECT_EQ(r.out, banner() + "Enter the password of the account used to start VAULTD : \r\n\r\n" +
                       lines({two, two, "\nServer has been scheduled to stop."}));
  EXPECT_TRUE(serverEnded());
}

TEST_F(VaultctlE2E, StopWithZ100DoesNotAsk) {
  RawClient a(server.port);
  // The n on standard input is there to catch a question: if one were asked, the stop would be
  // cancelled and the server would not end.
  CtlRun r = ctl({"stop", "-Z", "100", "-p", "secret"}, "n");
  EXPECT_EQ(r.out, banner() + lines({"\nServer has been scheduled to stop."}));
  EXPECT_TRUE(serverEnded());
}

TEST_F(VaultctlE2E, StopWithoutConnectionsDoesNotAsk) {
  CtlRun r = ctl({"stop", "-p", "secret"});
  EXPECT_EQ(r.out, banner() + lines({"\nServer has been scheduled to stop."}));
  EXPECT_TRUE(serverEnded());
}

TEST_F(VaultctlE2E, TestReportsEveryOutcome) {
  std::string v7 = repository(kForm1Gb, 1280);
  // The version is read from byte 4 of the header; the rest of the image stays valid, so the
  // version is the only reason for the refusal.
  v7[4] = 7;
  // The header is intact but 1000 bytes are below the minimum of 1280, so only the size can be at
  // fault. The plain.dat row is the reverse: 2000 bytes are enough, and the check pattern is what
  // fails.
  std::string smallRepo = repository(kForm1Gb, 1280).substr(0, 1000);
  struct {
    const char* name;
    std::string content;  // empty name content: no file
    bool exists;
    int result;
    std::string message;
  } cases[] = {
      {"good1.dat", repository(kForm1Gb, 1280), true, 0,
       "localhost:good1.dat appears to be a valid repository with a maximum size of 1 GB."},
      {"good16.dat", repository(kForm16Gb, 5000), true, 0,
       "localhost:good16.dat appears to be a valid repository with a maximum size of 16 GB (subject to limitations "
       "of the hosting file system)."},
      {"small.dat", smallRepo, true, 5,
       "localhost:small.dat does not appear to be a valid repository as it is too small.  All repositories must be "
       "at least 1280 bytes in size."},
      {"empty.dat", "", true, 5,
       "localhost:empty.dat does not appear to be a valid repository as it is too small.  All repositories must be "
       "at least 1280 bytes in size."},
      {"v7.dat", v7, true, 7, "localhost:v7.dat has an unknown version number (7)."},
      {"plain.dat", std::string(2000, 'a'), true, 6,
       "localhost:plain.dat does not appear to be a valid repository. Check pattern missing in header."},
      {"missing.dat", "", false, 2,
       "Could not open repository localhost:missing.dat. The repository does not exist or could not be found."},
  };
  for (auto& c : cases) {
    if (c.exists) server.writeFile(c.name, c.content);
    CtlRun screen = ctl({"test", "-r", c.name});
    EXPECT_EQ(screen.out, banner() + lines({c.message})) << c.name;
    // With -f the screen stays empty, even without the banner. The same result.txt serves every
    // row, so the exact comparison also requires that each run replaces the old content and does
    // not append to it.
    CtlRun file = ctl({"t", "-r", c.name, "-f", "result.txt"});
    EXPECT_EQ(file.out, "") << c.name;
    EXPECT_EQ(readAll(work / "result.txt"), std::to_string(c.result) + "\r\n" + c.message + "\r\n") << c.name;
  }
}

TEST_F(VaultctlE2E, TestOfARepositoryHeldExclusivelyIsAccessDenied) {
  server.writeFile("held.dat", repository(kForm1Gb, 1280));
  RawClient holder(server.port);
  // This mode word keeps other clients out for as long as holder stays connected; the tests that
  // let the tool open a held file use 0x42 instead.
  ASSERT_EQ(holder.call(opOpen, words({0x12}) + "held.dat").result, 0);
  const std::string message =
      "Could not open repository localhost:held.dat. Access was denied - another process may have the repository "
      "opened in an exclusive mode.";
  CtlRun r = ctl({"test", "-r", "held.dat", "-f", "result.txt"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readAll(work / "result.txt"), "3\r\n" + message + "\r\n");
}

class VaultctlCopy : public VaultctlE2E {
 protected:
  void SetUp() override {
    VaultctlE2E::SetUp();
    // At 300000 bytes the copy needs more than one step: the progress passes 245760 and ends with
    // a remaining stretch of 54240 bytes, so a short last piece is covered as well.
    source = repository(kForm16Gb, 300000);
    server.writeFile("src.dat", source);
  }
  std::string source;
};

TEST_F(VaultctlCopy, CopiesByteForByte) {
  CtlRun r = ctl({"copy", "src.dat", "dst.dat", "-b", "-p", "secret"});
  EXPECT_EQ(r.out, banner() + lines({"\nConnected to source server", "\nConnected to destination server", "",
                                     "Copying localhost:src.dat => localhost:dst.dat", "\nLocking entire source file.",
                                     "Locked library of size 0:300000 bytes.", "\nUnlocking source.",
                                     "\nRepository localhost:src.dat copied to localhost:dst.dat."}));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two files of 300000 bytes.
  EXPECT_TRUE(server.file("dst.dat") == source);
  EXPECT_NE(r.err.find("\r[0:245760]    "), std::string::npos) << r.err;
  EXPECT_TRUE(endsWith(r.err, "\r[0:300000]    ")) << r.err;
  // The lock is gone: another client may lock the whole file.
  RawClient after(server.port);
  ASSERT_EQ(after.call(opOpen, words({0x42}) + "src.dat").result, 0);
  // This request takes offset and length as two words each, so 0, 0, 0, 300000 covers the file
  // from its start to its end. It could not be granted while any lock of the copy remained.
  EXPECT_EQ(after.call(op16GbLargeLock, words({0, 0, 0, 300000})).result, 0);
}

TEST_F(VaultctlCopy, QuietCopyWithHostsInTheEndpoints) {
  CtlRun r = ctl({"copy", "-q", "127.0.0.1:src.dat", "-b", "127.0.0.1:dst.dat", "-p", "secret"});
  // Quiet mode drops the locking, unlocking and final lines but keeps the size line. The endpoints
  // are shown with the host as typed, not as localhost.
  EXPECT_EQ(r.out, banner() + lines({"\nConnected to source server", "\nConnected to destination server", "",
                                     "Copying 127.0.0.1:src.dat => 127.0.0.1:dst.dat",
                                     "Locked library of size 0:300000 bytes."}));
  EXPECT_EQ(r.err.find("[0:"), std::string::npos) << r.err;  // no position lines
  EXPECT_TRUE(server.file("dst.dat") == source);
}

TEST_F(VaultctlCopy, DriveLetterEndpointIsALocalPath) {
  CtlRun r = ctl({"copy", "src.dat", "d:copy.dat", "-b", "-p", "secret"});
  EXPECT_NE(r.out.find("Copying localhost:src.dat => localhost:d:copy.dat\r\n"), std::string::npos) << r.out;
}

TEST_F(VaultctlCopy, ExistingDestinationIsReplacedOnlyWhenAllowed) {
  // The old content is 100000 bytes longer than the source, so a copy that wrote over it without
  // shortening the file would leave a tail of z and differ.
  std::string longer(400000, 'z');
  server.writeFile("dst.dat", longer);
  CtlRun r = ctl({"copy", "src.dat", "dst.dat", "-b", "-p", "secret"}, "n");
  EXPECT_NE(r.out.find("WARNING: Destination file exists - overwrite (Y/N)?\r\nCopy cancelled.\r\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(server.file("dst.dat") == longer);
  // -o replaces it; nothing of the longer old content is left behind.
  r = ctl({"copy", "src.dat", "dst.dat", "-o", "-b", "-p", "secret"});
  EXPECT_EQ(r.out.find("overwrite"), std::string::npos);
  EXPECT_TRUE(server.file("dst.dat") == source);
  // A yes answers the question the same way.
  server.writeFile("dst.dat", longer);
  r = ctl({"copy", "src.dat", "dst.dat", "-b", "-p", "secret"}, "y");
  EXPECT_TRUE(server.file("dst.dat") == source);
}

TEST_F(VaultctlCopy, DestinationHeldByAnotherClientIsNotTouched) {
  std::string theirs = repository(kForm1Gb, 5000);
  server.writeFile("busy.dat", theirs);
  RawClient holder(server.port);
  ASSERT_EQ(holder.call(opOpen, words({0x12}) + "busy.dat").result, 0);
  // Even -o gives no right to a file that another client holds exclusively; the comparison below
  // shows that not one byte of it was replaced.
  CtlRun r = ctl({"copy", "src.dat", "busy.dat", "-o", "-b", "-p", "secret"});
  EXPECT_NE(r.out.find("Destination path invalid or inaccessible"), std::string::npos) << r.out;
  EXPECT_TRUE(server.file("busy.dat") == theirs);
}

TEST_F(VaultctlCopy, RefusesBadSourcesAndPasswords) {
  server.writeFile("junk.dat", std::string(3000, 'j'));
  struct {
    std::vector<std::string> args;
    std::vector<std::string> tail;
  } cases[] = {
      {{"copy", "junk.dat", "out.dat", "-p", "secret"},
       {"Source file not a valid repository.", "Source must be a valid repository file."}},
      {{"copy", "nothere.dat", "out.dat", "-p", "secret"},
       {"Source path invalid or inaccessible.", "Source must be a valid repository file."}},
      {{"copy", "src.dat", "out.dat", "-p", "wrong"}, {"Password is invalid."}},
  };
  for (auto& c : cases) {
    CtlRun r = ctl(c.args);
    std::string tail;
    for (auto& l : c.tail) tail += l + "\r\n";
    // The blank line directly before the expected text shows that no other message came between
    // the two. The missing out.dat shows that source and password are checked before a destination
    // is created.
    EXPECT_TRUE(endsWith(r.out, "\r\n\r\n" + tail)) << r.out;
    EXPECT_FALSE(std::filesystem::exists(server.data + "/out.dat"));
  }
}

TEST_F(VaultctlCopy, VolumeCheckWhenServed) {
  CtlRun r = ctl({"copy", "src.dat", "dst.dat", "-p", "secret"});
  if (r.out.find("Failed checking volume space.") != std::string::npos) {
    // This server does not answer volume-space requests yet; nothing was copied.
    EXPECT_EQ(r.out.find("copied to"), std::string::npos);
    EXPECT_TRUE(server.file("dst.dat") != source);
  } else {
    EXPECT_TRUE(server.file("dst.dat") == source) << r.out;
  }
  // -Z 99 skips the check as -b does.
  r = ctl({"copy", "src.dat", "dst.dat", "-o", "-Z", "99", "-p", "secret"});
  EXPECT_TRUE(server.file("dst.dat") == source) << r.out;
}

TEST_F(VaultctlCopy, WaitsForALockHeldByAnotherClient) {
  RawClient holder(server.port);
  ASSERT_EQ(holder.call(opOpen, words({0x42}) + "src.dat").result, 0);
  // A lock on 100 bytes from offset 1000 is enough to hold up the copy, because the tool locks the
  // entire source.
  ASSERT_EQ(holder.call(opLock, words({1000, 100})).result, 0);
  pid_t pid = startBackground({"copy", "src.dat", "dst.dat", "-b", "-p", "secret"});
  ASSERT_GT(pid, 0);
  // The lock may be released only after the retry message has been seen. Released earlier, the
  // tool might get its lock at the first attempt and the waiting would go untested.
  bool retried = eventually([&] { return readAll(work / ".stdout").find("Lock attempt failed - retrying") != std::string::npos; }, 20000);
  EXPECT_TRUE(retried);
  ASSERT_EQ(holder.call(opUnlock, words({1000, 100})).result, 0);
  CtlRun r = finishCtl(pid, work.path);
  EXPECT_NE(r.out.find("\nRepository localhost:src.dat copied to localhost:dst.dat.\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(server.file("dst.dat") == source);
}

TEST_F(VaultctlE2E, BenchWritesTheTestLibraryAndOneLogLinePerChunkSize) {
  CtlRun r = ctl({"bench", "-t", "bench.dat"});
  std::string dots;
  // Chunk sizes run from 1024 to 4096 in steps of 64, which makes 3072 / 64 + 1 = 49 passes, with
  // one dot and one log line for each.
  for (int k = 0; k < 49; ++k) dots += ".\r\n";
  EXPECT_EQ(r.out, banner() + lines({"Connecting to VAULTD at host [localhost]", "Writing data to bench.dat.",
                                     "Bench test running, please wait."}) +
                       dots + lines({"\nBench test finished.", "\nResults have been written to [lubench.log]."}));
  // The library is 1280 zero bytes followed by 409500 bytes of t, 410780 in all.
  std::string expectedLibrary(1280, '\0');
  expectedLibrary += std::string(100 * 4095, 't');
  EXPECT_TRUE(server.file("bench.dat") == expectedLibrary);
  std::istringstream log(readAll(work / "lubench.log"));
  std::string line;
  int chunk = 1024, count = 0;
  std::regex form("(\\d+) , \\d+ ");
  while (std::getline(log, line)) {
    std::smatch m;
    // This has to be fatal, since the conversion below relies on the first group having matched.
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    EXPECT_EQ(std::stoi(m[1]), chunk);
    chunk += 64;
    ++count;
  }
  EXPECT_EQ(count, 49);
}

TEST_F(VaultctlE2E, BenchOptionsAndFailures) {
  // With a limit of 1100 the sweep makes two passes, 1024 and 1088; the next size, 1152, is above
  // it. Hence two dots and two log lines.
  CtlRun r = ctl({"b", "-c", "1100", "-s", "8192", "-l", "mine.log", "-t", "b2.dat"});
  EXPECT_TRUE(endsWith(r.out, lines({".", ".", "\nBench test finished.", "\nResults have been written to [mine.log]."})))
      << r.out;
  EXPECT_TRUE(std::regex_match(readAll(work / "mine.log"), std::regex("1024 , \\d+ \n1088 , \\d+ \n")));
  // A log that cannot be created.
  r = ctl({"b", "-l", "no/such/dir/x.log", "-t", "b3.dat"});
  EXPECT_TRUE(endsWith(r.out, lines({"Error creating log file.", "Please check path."}))) << r.out;
  EXPECT_EQ(r.err.rfind("open: ", 0), 0u) << r.err;
  // A sweep whose last pass starts past the written data.
  r = ctl({"b", "-s", "65000", "-t", "b4.dat", "-l", "big.log"});
  EXPECT_TRUE(endsWith(r.out, lines({"Bench test running, please wait.", "Error reading source repository."}))) << r.out;
}

// A server that comes up while the tool retries.
TEST(VaultctlConnect, RetriesUntilTheServerComesUp) {
  VaultServer server;  // for its folders only
  ScratchDir work;
  uint16_t port = freePort();
  pid_t ctlPid = startCtl({"stat"}, "", work.path, portEnv(port));
  ASSERT_GT(ctlPid, 0);
  // The counter starts at 30, so seeing 29 proves that at least two attempts have failed before
  // the server is started.
  EXPECT_TRUE(eventually([&] { return readAll(work / ".stderr").find("Retrying [29]") != std::string::npos; }, 10000));
  server.port = port;
  server.pid = spawnProgram("vaultd", {"-P" + std::to_string(port), "-W", server.data, "-lf", server.logPath()},
                            server.outPath());
  CtlRun r = finishCtl(ctlPid, work.path);
  EXPECT_EQ(r.err.rfind("\rConnection to [localhost] port [" + std::to_string(port) + "] failed.  Retrying [30]  ", 0), 0u)
      << r.err;
  // The 9 letters of Connected and 54 spaces fill 63 columns, the length of the retry line with a
  // five-digit port and a two-digit counter, so nothing of that line stays visible.
  EXPECT_TRUE(endsWith(r.err, "\rConnected" + std::string(54, ' ') + "\n")) << r.err;
  EXPECT_NE(r.out.find("Total Connects:"), std::string::npos) << r.out;
}

TEST(VaultctlConnect, GivesUpAfterThirtyAttempts) {
  ScratchDir work;
  uint16_t port = freePort();
  CtlRun r = runCtl({"stat"}, "", work.path, portEnv(port));
  // The exit code is 0 even though no server was reached, so a caller can tell the failure only
  // from the text.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, banner() + lines({"Unable to connecto to VAULTD at [localhost] or IP Address is unkown."}));
  // The counter runs from 30 down to 1 and never shows 0. After the last failure the line is
  // blanked with 63 spaces between two carriage returns.
  EXPECT_NE(r.err.find("Retrying [1]  \r" + std::string(63, ' ') + "\r"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Retrying [0]"), std::string::npos);
}

}  // namespace
