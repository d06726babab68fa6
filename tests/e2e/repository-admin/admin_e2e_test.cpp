// The query and administration requests against a running vaultd: every
// text reply matched against its format (times, process ids and counters as
// captured fields), the word replies, password verification in each mode,
// the access rules for kill, stop and log level, and vaultnet's connection
// core moving data through the real server.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>

#include "../../../repository/server/tests/vault_process.h"
#include "format_match.h"
#include "vault/netclient.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::test;

namespace {

// Taken literally by header() as part of a pattern, since it holds no percent sign, and compared
// byte for byte, with a terminating NUL, in the server type and version replies.
const std::string kVersion = "VAULTD 7.1a for OS/2 May 28 2002 15:15:09 (EST)";
const std::string kHeader = "%s\n%s\n%s\n\n";
// Behind header(), whose code-page line is field 0, the counters here are fields 1 to 17 in
// reading order, the directory is field 18 and the days, hours, minutes and seconds are 19 to 22.
// Adding or moving a conversion shifts the indexes the tests use.
const std::string kStatistics =
    "Total Connects:               %8lu  Total Disconnects:            %8lu\n"
    "Total Opens:                  %8lu  Total Closes:                 %8lu\n"
    "Active Locks                  %8lu  Unexpected Connection Closes: %8lu\n"
    "Total Locks:                  %8lu  Total Unlocks:                %8lu\n"
    "Total Reads:                  %8lu  Total Writes:                 %8lu\n"
    "Total Reads Failed On Lock:   %8lu  Total Locks Failed On Lock:   %8lu\n"
    "Times Lock Limit Hit:         %8lu \n"
    "Total Requests Serviced:      %8lu  Requests in last interval:    %8lu\n"
    "Largest Packet Sent:          %8lu  Largest Packet Received:      %8lu\n"
    "\nWorking Directory : %s\nServer Has Been Alive For: %lu Days %lu Hours %lu Minutes %lu Seconds\n";
const std::string kListHead =
    "                    Active  Last\n ID IP Address      Locks   Request  Socket  File\n"
    "------------------------------------------------------------------------------\n";
// Six fields per row: slot, address, locks, time of the last request, socket, file. With the code
// page as field 0, row k (from 0) starts at field 1 + 6 * k.
const std::string kListLine = "%3lu %-15s %-5lu  %-8s  %6lu  %s\n";
const std::string kDashes = "------------------------------------------------------------------------------\n";
// Fields 1 to 3 are the slot, address and file; the seven counters follow as fields 4 to 10.
const std::string kConnectionStatistics =
    "Connection %lu statistics (%s)\n\nFile: %s\n"
    "Total Opens:           %8lu  Total Closes:        %8lu\n"
    "Total Reads:           %8lu  Total Writes:        %8lu\n"
    "Total Locks:           %8lu  Total Unlocks:       %8lu\n"
    "Current Locks:         %8lu\n";
// Four fields (slot, address, file, lock count), so the first lock line after it starts at field
// 5.
const std::string kLockListHead =
    "Lock List for connection %lu (%s)\n\nFile: %s\nActive Locks: %lu\n\n"
    "Lock         High    Low           High    Low\n"
    "State        Offset  Offset        Length  Length\n";
// Five fields per lock: state, then the high and low words of the offset and of the length. A
// second line therefore starts at field 10.
const std::string kLockLine = "%-12s %-6lu  %-12lu  %-6lu  %-12lu\n";

// The expected line is built from the running kernel, as the server under test runs on the same
// machine. A release such as "6.8.0-45-generic" gives "Operating system: Linux 6.8"; a part that
// does not parse stays 0.
std::string osLine() {
  struct utsname u;
  uname(&u);
  int major = 0, minor = 0;
  sscanf(u.release, "%d.%d", &major, &minor);
  return "Operating system: Linux " + std::to_string(major) + "." + std::to_string(minor);
}

// The report header with the code-page line left to the pattern.
std::string header() { return kVersion + "\n" + osLine() + "\n%s\n\n"; }

// Each part ends in a NUL, built with std::string(1, '\0') because appending the literal "\0"
// would add nothing. credentials("ann", "annspw") is 3 + 1 + 6 + 1 = 11 bytes; an empty user
// leaves just its NUL in front of the password.
std::string credentials(const std::string& user, const std::string& password) {
  return user + std::string(1, '\0') + password + std::string(1, '\0');
}

// The reports print the resolved absolute path, so symbolic links in the scratch path are resolved
// here before comparing. canonical throws when the folder does not exist.
std::string workingDirectory(const VaultServer& s) { return std::filesystem::canonical(s.data).string(); }

// A client of the server with its slot (the greeting is slot + 1).
struct Client : RawClient {
  explicit Client(uint16_t port) : RawClient(port) {}
  uint32_t slot() const { return connection() - 1; }
};

// Holds one server per test but does not start it: a test first writes the files the server should
// find, then calls start() with its own options, and only then connects clients to server.port.
class AdminE2E : public testing::Test {
 protected:
  // Appends the start password "secret" behind the test's own options, which is what the
  // administrator checks verify against. The result must be asserted, as clients have nothing to
  // connect to after a failed start.
  bool start(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-p", "secret"});
    return server.start(extra);
  }
  VaultServer server;
};

// One client does a known amount of work and a second one asks for the report. Opens and locks are
// pinned exactly, while connects, reads, requests and the largest packet are checked as lower
// bounds.
TEST_F(AdminE2E, StatisticsReport) {
  server.writeFile("s.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(start());
  Client a(server.port);
  ASSERT_EQ(a.call(opOpen, words({2}) + "s.dat").result, 0);
  ASSERT_EQ(a.call(opLock, words({1000, 10})).result, 0);
  // Sets the mark checked below: 256 bytes of data behind a 12-byte reply header make a packet of
  // 268 bytes.
  ASSERT_EQ(a.call(opRead, words({0, 256})).result, 0);
  Client b(server.port);
  Reply r = b.call(opGetStatistics);
  ASSERT_EQ(r.result, 0);
  FormatMatch m = matchFormat(r.data, header() + kStatistics);
  ASSERT_TRUE(m.matched) << r.data;
  EXPECT_EQ(m[0].substr(0, 11), "Code page: ");
  // Fields after the code page: the 17 counters, the directory, the time.
  EXPECT_GE(m.number(1), 2);   // total connects: at least a and b
  EXPECT_EQ(m.number(3), 1);   // total opens
  EXPECT_EQ(m.number(5), 1);   // active locks
  EXPECT_EQ(m.number(7), 1);   // total locks
  EXPECT_GE(m.number(9), 1);   // total reads
  EXPECT_GE(m.number(14), 6);  // requests serviced
  EXPECT_GE(m.number(16), 12 + 256);  // largest packet sent: the read's reply
  EXPECT_EQ(m[18], workingDirectory(server));
  EXPECT_EQ(m.number(19), 0);  // days
  EXPECT_EQ(m.number(20), 0);  // hours
  EXPECT_EQ(r.data.find('\0'), std::string::npos);  // datalen leaves the terminator out
}

TEST_F(AdminE2E, ConnectionListReport) {
  server.writeFile("team.dat", repositoryHeader(kForm1Gb, 256));
  // 18 + 14 + 18 characters. The report shortens it to the first 18, three dots and the last 18,
  // which drops the underscores.
  std::string longName = "abcdefghijklmnopqr" + std::string(14, '_') + "ABCDEFGHIJKLMNOPQR";  // 50 characters
  server.writeFile(longName, repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(start());
  // Connected before the others, so that the first list shows that the asker itself is not
  // counted. The result word is the number of connections listed: 0 here, then 3, then 1.
  Client asker(server.port);
  Reply r = asker.call(opGetConnectionList);
  EXPECT_EQ(r.result, 0);
  FormatMatch empty = matchFormat(r.data, header() + "There are no active connections.\n");
  EXPECT_TRUE(empty.matched) << r.data;

  Client a(server.port), b(server.port), idle(server.port);
  ASSERT_EQ(a.call(opOpen, words({2}) + "team.dat").result, 0);
  ASSERT_EQ(a.call(opLock, words({300, 4})).result, 0);
  ASSERT_EQ(a.call(opLock, words({400, 4})).result, 0);
  ASSERT_EQ(b.call(opOpen, words({2}) + longName).result, 0);
  r = asker.call(opGetConnectionList);
  EXPECT_EQ(r.result, 3);
  // Three rows take fields 1 to 18, which puts the closing count in field 19.
  FormatMatch m = matchFormat(r.data, header() + kListHead + kListLine + kListLine + kListLine + kDashes +
                                          "\nThere are %d active connections.\n");
  ASSERT_TRUE(m.matched) << r.data;
  // Expected values per client, in no particular slot order. The client is held by reference, so
  // the row refers to the live connection rather than a copy.
  struct Row {
    const Client& c;
    long locks;
    std::string file;
  } rows[] = {{a, 2, "team.dat"}, {b, 0, "abcdefghijklmnopqr...ABCDEFGHIJKLMNOPQR"}, {idle, 0, "<none>"}};
  // Rows come in slot order; each client's row is found by its slot.
  for (size_t k = 1; k < 3; ++k) EXPECT_GT(m.number(1 + 6 * k), m.number(1 + 6 * (k - 1)));
  for (const Row& row : rows) {
    // 0 can stand for "not found" because field 0 is the code page and a row starts at 1, 7 or 13.
    size_t f = 0;
    for (size_t k = 0; k < 3; ++k)
      if (m.number(1 + 6 * k) == long(row.c.slot())) f = 1 + 6 * k;
    ASSERT_NE(f, 0u) << "slot " << row.c.slot() << " is not listed";
    // The capture keeps the padding of the %-15s column: 9 characters of address and 6 spaces.
    EXPECT_EQ(m[f + 1], "127.0.0.1      ");
    EXPECT_EQ(m.number(f + 2), row.locks);
    EXPECT_TRUE(std::regex_match(m[f + 3], std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << m[f + 3];
    EXPECT_EQ(m[f + 5], row.file);
  }
  EXPECT_EQ(m.number(19), 3);
  // One other connection: the singular form; the asker is never listed.
  b.closeNow();
  idle.closeNow();
  // The server notices the closed sockets in its own time, so the count is polled until only the
  // first client is left.
  EXPECT_TRUE(eventually([&] { return asker.call(opGetConnectionList).result == 1; }));
  // Asked once more because the polling above keeps only the result word, not the text.
  r = asker.call(opGetConnectionList);
  EXPECT_TRUE(matchFormat(r.data, header() + kListHead + kListLine + kDashes + "\nThere is 1 active connection.\n")
                  .matched)
      << r.data;
}

TEST_F(AdminE2E, ConnectionStatisticsAndLockList) {
  server.writeFile("l.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(start());
  Client a(server.port), asker(server.port);
  ASSERT_EQ(a.call(opOpen, words({2}) + "l.dat").result, 0);
  ASSERT_EQ(a.call(opLock, words({1000, 100})).result, 0);
  // The 16 GB form carries a high offset word, so this lock starts at 2 * 2^32 + 4096 =
  // 8589938688. Locks taken with opLock show 0 in the high column.
  ASSERT_EQ(a.call(op16GbLock, words({2, 4096, 16})).result, 0);
  ASSERT_EQ(a.call(opUnlock, words({1000, 100})).result, 0);
  ASSERT_EQ(a.call(opLock, words({5000, 7})).result, 0);
  ASSERT_EQ(a.call(opWrite, words({300, 3}) + "abc").result, 0);

  Reply r = asker.call(opGetConnectionStatistics, words({a.slot()}));
  EXPECT_EQ(r.result, 0);
  FormatMatch m = matchFormat(r.data, header() + kConnectionStatistics);
  ASSERT_TRUE(m.matched) << r.data;
  EXPECT_EQ(m.number(1), long(a.slot()));
  EXPECT_EQ(m[2], "127.0.0.1");
  EXPECT_EQ(m[3], "l.dat");
  // One open and one write; three locks taken and one released leave two current. The connection
  // has read nothing and closed nothing.
  long expected[] = {1, 0, 0, 1, 3, 1, 2};  // opens closes reads writes locks unlocks current
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(m.number(4 + i), expected[i]) << i;

  r = asker.call(opGetLockList, words({a.slot()}));
  EXPECT_EQ(r.result, 0);
  // The pattern holds exactly two lock lines, so the released lock at 1000 would make the match
  // fail if it were still listed.
  m = matchFormat(r.data, header() + kLockListHead + kLockLine + kLockLine + kDashes);
  ASSERT_TRUE(m.matched) << r.data;
  EXPECT_EQ(m[3], "l.dat");
  EXPECT_EQ(m.number(4), 2);
  std::vector<std::vector<std::string>> lines = {{m[5], m[6], m[7], m[8], m[9]}, {m[10], m[11], m[12], m[13], m[14]}};
  // The test does not depend on the order in which the server lists locks. Sorting uses the low
  // offset alone, which is enough here: 4096 comes before 5000 although its high word is 2. stol
  // stops at the padding spaces.
  std::sort(lines.begin(), lines.end(), [](auto& x, auto& y) { return std::stol(x[2]) < std::stol(y[2]); });
  EXPECT_EQ(lines[0], (std::vector<std::string>{"Granted     ", "2     ", "4096        ", "0     ", "16          "}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"Granted     ", "0     ", "5000        ", "0     ", "7           "}));

  // The asker itself, a free slot and a hostile number are not found.
  for (uint32_t n : {asker.slot(), 77u, 0xFFFFFFFFu}) {
    // Both requests must answer alike for each number: a failure result together with a readable
    // text.
    for (uint32_t op : {uint32_t(opGetConnectionStatistics), uint32_t(opGetLockList)}) {
      r = asker.call(op, words({n}));
      EXPECT_EQ(r.result, kFailed);
      FormatMatch nf = matchFormat(r.data, header() + "Could not find connection %d\n");
      ASSERT_TRUE(nf.matched) << r.data;
      // The text prints the number as signed, so 0xFFFFFFFF comes back as -1 while 77 stays 77.
      EXPECT_EQ(nf.number(1), long(int32_t(n)));
    }
  }
}

TEST_F(AdminE2E, OptionsReport) {
  ASSERT_TRUE(start({"-t", "-a20", "-b500"}));
  Client c(server.port);
  Reply r = c.call(opGetOptions);
  ASSERT_EQ(r.result, 0);
  // -a20 and -b500 appear as "20 sec" and "500 KB". The text is compared exactly from the end of
  // the reply, which leaves the header, with its variable code page, to the pattern match below.
  std::string expected = "Maximum number of concurrent connections: 512\nWorking directory: " + workingDirectory(server) +
                         "\nAuthentication: Disabled\n\nLogging level: Error\nLog file name: " + server.logPath() +
                         "\n\nAllow connection to truncate repositories: No\nProcess activity timeout value: 20 sec\n"
                         "Sleep on lock value: 100 ms\nFree disk space warning threshold: 500 KB\n"
                         "Restrict repositories to local filesystems: Yes\n";
  // Guards the subtraction that follows: with a shorter reply the unsigned difference would wrap
  // and substr would throw instead of reporting a failed check.
  ASSERT_GT(r.data.size(), expected.size());
  EXPECT_EQ(r.data.substr(r.data.size() - expected.size()), expected);
  EXPECT_TRUE(matchFormat(r.data.substr(0, r.data.size() - expected.size()), header()).matched) << r.data;
}

TEST_F(AdminE2E, WordReplies) {
  struct Case {
    std::vector<std::string> options;
    // The type word moves with the options: -A1 adds 4 (0x508 to 0x50C), -R0 takes away 8 (0x508
    // to 0x500), and both give 0x504. The mode is 1 only with -rp.
    uint32_t serverType, mode;
  } cases[] = {
      {{}, 0x508, 0}, {{"-A1"}, 0x50C, 0}, {{"-R0"}, 0x500, 0}, {{"-A1", "-R0", "-rp"}, 0x504, 1},
  };
  for (const Case& k : cases) {
    // Options are fixed at start, so each case runs its own server, started directly and thus
    // without the fixture's password option.
    VaultServer s;
    std::vector<std::string> o = k.options;
    ASSERT_TRUE(s.start(o));
    Client c(s.port);
    Reply r = c.call(opQueryServerType);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(wordAt(r.data, 0), k.serverType);
    // The text follows the 4-byte type word, and its terminating NUL is part of the reply, unlike
    // in the statistics report.
    EXPECT_EQ(r.data.substr(4), kVersion + std::string(1, '\0'));
    r = c.call(opQueryPasswdChecking);
    EXPECT_EQ(r.data, words({k.mode}));
  }
  ASSERT_TRUE(start());
  Client c(server.port);
  EXPECT_EQ(c.call(opMaxData).data, words({30720}));
  // The explicit length 4 is needed because the bytes contain NULs, at which a plain literal would
  // be cut.
  EXPECT_EQ(c.call(opGetLocalIP).data, std::string("\x01\x00\x00\x7f", 4));  // last octet first
  Reply v = c.call(opGetVersion);
  EXPECT_EQ(v.data, kVersion + std::string(1, '\0') + words({0x710}));
  EXPECT_EQ(c.call(opQueryMaxLibrarySize).data, words({2097152}));
  // Answers the same as the query form above, whatever bytes come with the request.
  EXPECT_EQ(c.call(opGetMaxLibrarySize, "anything").data, words({2097152}));
  Reply u = c.call(opSetUnicode, words({7}));
  EXPECT_EQ(u.result, 0);
  EXPECT_EQ(u.data, "");
}

// Without verifying against the start password, kill, stop and log level
// are refused and change nothing; after it they work.
TEST_F(AdminE2E, AdministrationNeedsTheStartPassword) {
  server.writeFile("k.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(start({"-u", "teamlead", "-s0"}));
  // Three roles: the victim holds a file and a lock, the admin connection tries the requests
  // before and after verifying, and the third shows the effect on everyone else.
  Client victim(server.port), admin(server.port), other(server.port);
  ASSERT_EQ(victim.call(opOpen, words({2}) + "k.dat").result, 0);
  ASSERT_EQ(victim.call(opLock, words({700, 10})).result, 0);
  ASSERT_EQ(other.call(opOpen, words({2}) + "k.dat").result, 0);

  EXPECT_EQ(admin.call(opLogLevel, words({3})).result, kAccessDenied);
  EXPECT_EQ(admin.call(opKillConnection, words({victim.slot()})).result, kAccessDenied);
  EXPECT_EQ(admin.call(opStop).result, kAccessDenied);
  // An empty user name checks the password against the start password. The mismatch must leave the
  // connection as powerless as before, which the next stop request shows.
  EXPECT_EQ(admin.call(opVerifyUser, credentials("", "wrongpw")).result, kPasswordMismatch);
  EXPECT_EQ(admin.call(opStop).result, kAccessDenied);
  // A user verified in mode 0 is no administrator either.
  EXPECT_EQ(admin.call(opVerifyUser, credentials("alice", "x")).result, 0);
  EXPECT_EQ(admin.call(opKillConnection, words({victim.slot()})).result, kAccessDenied);
  EXPECT_EQ(victim.call(opMaxData).result, 0);  // still served
  // The server was started with -s0, so finding this level shows that the refused change to 3 had
  // no effect.
  EXPECT_NE(admin.call(opGetOptions).data.find("Logging level: Information\n"), std::string::npos);
  // With WNOHANG, waitpid answers 0 while the child runs and its process id once it has ended.
  EXPECT_EQ(waitpid(server.pid, nullptr, WNOHANG), 0);  // still running

  ASSERT_EQ(admin.call(opVerifyUser, credentials("", "secret")).result, 0);
  // Past the access check now, so a level that is not accepted fails with kFailed rather than
  // kAccessDenied.
  EXPECT_EQ(admin.call(opLogLevel, words({4})).result, kFailed);
  // Reads the log afresh on each call, so two counts taken around a request show whether that
  // request was logged.
  auto countLines = [&](const std::string& what) {
    std::string log = server.log();
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(other.call(opMaxData).result, 0);
  // Counted while the level is still Information. After the change to Error, one more such request
  // must leave this number as it is.
  size_t before = countLines("operationMaxData");
  EXPECT_GE(before, 1u);
  EXPECT_EQ(admin.call(opLogLevel, words({2})).result, 0);
  EXPECT_NE(admin.call(opGetOptions).data.find("Logging level: Error\n"), std::string::npos);
  EXPECT_EQ(other.call(opMaxData).result, 0);  // the new level reaches every connection program
  EXPECT_EQ(countLines("operationMaxData"), before);
  // Returns to the level the server was started with, so the kill and stop requests below run
  // under it.
  ASSERT_EQ(admin.call(opLogLevel, words({0})).result, 0);

  EXPECT_EQ(admin.call(opKillConnection, words({77})).result, kFailed);
  // The connection's own slot is refused just like the free slot 77, so an administrator cannot
  // end itself this way.
  EXPECT_EQ(admin.call(opKillConnection, words({admin.slot()})).result, kFailed);
  EXPECT_EQ(admin.call(opKillConnection, words({victim.slot()})).result, 0);
  EXPECT_TRUE(victim.closedByServer());
  // Its lock went with it.
  EXPECT_TRUE(eventually([&] { return other.call(opLock, words({700, 10})).result == 0; }));

  // Sent without waiting for an answer, because call() expects a reply and stop gives none.
  admin.sendRequest(opStop, "");
  EXPECT_TRUE(admin.closedByServer());  // no reply: the connection just ends
  int status = waitExit(server.pid, 15000);
  ASSERT_NE(status, -1);
  // waitExit has already reaped the process, so the id no longer belongs to this server and the
  // system may hand it out again.
  server.pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(server.out().find("VAULTD: Unloading..."), std::string::npos);

  // Read after the process has ended, so the lines written while stopping are included. Neither
  // the wrong nor the right password may appear, though the failed attempt itself must.
  std::string log = server.log();
  EXPECT_EQ(log.find("wrongpw"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_NE(log.find("Wrong Password for user "), std::string::npos);
  EXPECT_NE(log.find("Password verification failed"), std::string::npos);
  EXPECT_NE(log.find("[teamlead] started VAULTD"), std::string::npos);
  EXPECT_NE(log.find("Could not find a client to kill"), std::string::npos);
  EXPECT_NE(log.find("refused: the connection has not verified the start password"), std::string::npos);
}

// Mode 1 (-rp): repository and file-system requests wait for a verified
// user of passwd.dat; queries do not.
TEST_F(AdminE2E, PasswordFileMode) {
  // One user per line: the name, a space, the password.
  server.writeFile("passwd.dat", "ann annspw\nbob bobspw\n");
  server.writeFile("p.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(start({"-rp"}));
  Client c(server.port);
  EXPECT_EQ(c.call(opOpen, words({2}) + "p.dat").result, kAccessDenied);
  EXPECT_EQ(c.call(opCreate, words({0}) + "new.dat").result, kAccessDenied);
  // A refusal has to come before any effect on the disk, so the file must not have been created.
  EXPECT_FALSE(std::filesystem::exists(server.data + "/new.dat"));
  EXPECT_EQ(c.call(opQueryPasswdChecking).data, words({1}));
  // A password counts only for its own user. A wrong password and an unknown user give the same
  // code, and the open below shows that neither verifies the connection.
  EXPECT_EQ(c.call(opVerifyUser, credentials("ann", "bobspw")).result, kFailed);
  EXPECT_EQ(c.call(opVerifyUser, credentials("carl", "x")).result, kFailed);
  EXPECT_EQ(c.call(opOpen, words({2}) + "p.dat").result, kAccessDenied);
  EXPECT_EQ(c.call(opVerifyUser, credentials("ann", "annspw")).result, 0);
  EXPECT_EQ(c.call(opOpen, words({2}) + "p.dat").result, 0);
  EXPECT_EQ(c.call(opRead, words({0, 4})).data, "4321");
  EXPECT_EQ(c.call(opStop).result, kAccessDenied);  // a user is not the administrator
  // The password file itself stays out of reach, even verified.
  EXPECT_NE(c.call(opOpen, words({2}) + "passwd.dat").result, 0);
  // Removed while the server runs: the next verification fails with its own code, so the file is
  // looked up when a user verifies and not just at start.
  std::filesystem::remove(server.data + "/passwd.dat");
  Client d(server.port);
  EXPECT_EQ(d.call(opVerifyUser, credentials("ann", "annspw")).result, kNoPasswordFile);
  EXPECT_EQ(d.call(opOpen, words({2}) + "p.dat").result, kAccessDenied);
  EXPECT_EQ(server.log().find("annspw"), std::string::npos);
}

// vaultnet against the real server: 100000 bytes written and read back in
// pieces no larger than the server's maximum data size, a record inserted
// in phases and read back, and a connection ended by the server giving the
// client's own codes.
TEST_F(AdminE2E, ClientCoreMovesDataThroughTheServer) {
  server.writeFile("passwd.dat", "ann annspw\n");
  ASSERT_TRUE(start({"-rp"}));
  int32_t h = operationConnectToPort("127.0.0.1", server.port);
  ASSERT_GT(h, 0);
  uint8_t area[10];
  ASSERT_EQ(operationGetInternetAddress(h, area), 0);
  // First octet first here, the reverse of the opGetLocalIP reply.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 4), std::string("\x7f\x00\x00\x01", 4));
  EXPECT_EQ(operationFileCreate("big.dat", h), kAccessDenied);
  // The lengths are passed explicitly and leave out the terminators.
  ASSERT_EQ(operationVerifyPassword(h, "ann", 3, "annspw", 6), 0);
  ASSERT_EQ(operationFileCreate("big.dat", h), 0);
  // A successful open answers the connection handle itself, so the later file calls go on using h.
  ASSERT_EQ(operationFileOpen("big.dat", 2, h), h);
  EXPECT_EQ(operationGetMaxData(h), 30720);

  std::string data(100000, '\0');
  // The pattern's period of 253 does not divide the piece size: 30720 leaves 107, so the second
  // piece starts with a different byte than the first, and a repeated or misplaced piece would
  // show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i % 253);
  // Takes four pieces: three of 30720 make 92160, and 7840 remain.
  ASSERT_EQ(operationFileWrite(h, 0, reinterpret_cast<const uint8_t*>(data.data()), 100000, 0), 100000);
  EXPECT_EQ(server.file("big.dat"), data);
  std::string back(100000, '\0');
  ASSERT_EQ(operationFileRead(h, 0, reinterpret_cast<uint8_t*>(back.data()), 100000, 0), 100000);
  EXPECT_EQ(back, data);
  uint32_t eod = 0;
  ASSERT_EQ(operationFileGetEOF(h, &eod), 0);
  EXPECT_EQ(eod, 100000u);

  // The server's own marks show no piece above its maximum data size.
  Client asker(server.port);
  FormatMatch m = matchFormat(asker.call(opGetStatistics).data, header() + kStatistics);
  ASSERT_TRUE(m.matched);
  EXPECT_EQ(m.number(16), 12 + 30720);  // largest packet sent: a full read piece and its header
  EXPECT_EQ(m.number(17), 8 + 30720);   // largest received: a full write piece and its two words

  // A repository and a record of 70000 bytes in three phases.
  ASSERT_EQ(operationFileWrite(h, 0, reinterpret_cast<const uint8_t*>(repositoryHeader(kForm1Gb, 256).data()), 256, 0),
            256);
  // With pieces of 30720 bytes, 70000 splits into 30720 + 30720 + 8560.
  std::string rec = record(70000, 'r');
  int32_t at = operationFileInsert(h, 0, reinterpret_cast<const uint8_t*>(rec.data()), 70000, 0);
  // The record lands at the end-of-data offset of the header just written, directly behind its 256
  // bytes, although the file itself is still longer from the earlier write.
  ASSERT_EQ(at, 256);
  uint8_t head[24];
  // Answers the size of the first piece, with the record's leading 24 bytes placed in head.
  int32_t first = operationFileReadRecordSize(h, 256, 0, head);
  ASSERT_EQ(first, 30720);
  // The caller joins the two calls: the body is 70000 - 24 = 69976 bytes, and the next call is
  // told that 30720 - 24 = 30696 of them belong to the first piece.
  std::string body(70000 - 24, '\0');
  ASSERT_EQ(operationFileReadRecordData(h, reinterpret_cast<uint8_t*>(body.data()), 70000 - 24, 0, first - 24),
            70000 - 24);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 24) + body, rec);

  // The server ends the connection: the next exchange fails at once.
  Client admin(server.port);
  ASSERT_EQ(admin.call(opVerifyUser, credentials("", "secret")).result, 0);
  Reply list = admin.call(opGetConnectionList);
  // The two are the vaultnet connection and the raw client that asked for the statistics, which is
  // still open.
  ASSERT_EQ(list.result, 2);
  FormatMatch lm = matchFormat(list.data, header() + kListHead + kListLine + kListLine + kDashes +
                                              "\nThere are %d active connections.\n");
  ASSERT_TRUE(lm.matched) << list.data;
  // Rows come in slot order, which does not say whose is first, so the file name in field 6
  // decides: either row one is the vaultnet connection, with its slot in field 1, or row two is,
  // with its slot in field 7.
  uint32_t slot = lm[6] == "big.dat" ? uint32_t(lm.number(1)) : uint32_t(lm.number(7));
  ASSERT_EQ(admin.call(opKillConnection, words({slot})).result, 0);
  int32_t rc = operationFileRead(h, 0, reinterpret_cast<uint8_t*>(back.data()), 10, 0);
  // Either code is right: the lost connection may show when the request is sent or only when the
  // reply is awaited.
  EXPECT_TRUE(rc == kClientReceiveFailed || rc == kClientSendFailed) << rc;
  operationDisconnect(0, h);  // closes the dead handle whatever it answers
}

}  // namespace
