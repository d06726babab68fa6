// Password checking and the access rules, in-process: passwd.dat parsing,
// the verification outcomes per authentication mode, and which requests a
// connection may run before and after verifying (modes 0, 1 and 2, the
// last of which no command-line option selects).
#include <gtest/gtest.h>

#include <fstream>

#include "../../common/tests/session.h"
#include "vault/handlers.h"
#include "vault/results.h"
#include "vault/serveradmin.h"

using namespace vault;
using namespace vault::test;

namespace {

std::string credentials(const std::string& user, const std::string& password) {
  return user + std::string(1, '\0') + password + std::string(1, '\0');
}

class AdminTest : public testing::Test {
 protected:
  void SetUp() override {
    setLoggerLevel(levelDebug);
    snprintf(psoOptions->startPassword, sizeof psoOptions->startPassword, "%s", "s3cret");
    snprintf(psoOptions->startUserName, sizeof psoOptions->startUserName, "%s", "admin");
  }
  void TearDown() override { psoOptions->authenticationMode = 0; }
  void writePasswords(const std::string& text) { std::ofstream(server.root + "/passwd.dat", std::ios::binary) << text; }
  InProcessServer server{"admin"};
};

TEST_F(AdminTest, PasswordFileLines) {
  std::string longPassword(90, 'x');
  writePasswords(
      "alice  wonder \t\r\n"
      "bob\tbuilder\n"
      "nopassword\n"
      "carol first\n"
      "carol second\n"
      // An overlong line whose 80th character starts what would look like a
      // line of its own when read in 79-character pieces.
      + std::string(79, '#') + "mallory evil\n"
      "dave " + longPassword + "\n"
      "Erin CaseMatters");
  struct Case {
    const char* user;
    std::string password;
    int32_t result;
  } cases[] = {
      {"alice", "wonder", kOk},                  // trailing blanks and CR are not part of it
      {"alice", "wonder ", kFailed},
      {"bob", "builder", kOk},                   // a tab separates too
      {"nopassword", "", kFailed},               // a line without a blank lists nobody
      {"carol", "first", kOk},                   // the first line of a user decides
      {"carol", "second", kFailed},
      {"mallory", "evil", kFailed},              // the tail of an overlong line is no credential
      {"dave", longPassword, kFailed},           // nor is an overlong line itself
      {"dave", longPassword.substr(0, 74), kFailed},
      {"Erin", "CaseMatters", kOk},              // last line without its newline
      {"erin", "CaseMatters", kFailed},
      {"Erin", "casematters", kFailed},
      {"zoe", "", kFailed},
      {"", "", kFailed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scanPasswordFileAt(passwordFilePath(), c.user, c.password.c_str()), c.result) << c.user << "/" << c.password;
  EXPECT_NE(server.log().find("is longer than 79 characters and is ignored"), std::string::npos);
}

TEST_F(AdminTest, PasswordFileOnlyInModeOneAndMissingFile) {
  EXPECT_EQ(scanPasswordFile("anyone", "x"), kOk);  // mode 0: nothing checked
  psoOptions->authenticationMode = 1;
  EXPECT_EQ(scanPasswordFile("anyone", "x"), kNoPasswordFile);
  EXPECT_NE(server.log().find("Failed to open " + std::string(passwordFilePath()) + ", errno = 2."), std::string::npos);
}

// Verification over the wire: outcomes per mode, and the log never shows
// the password while client text in it is escaped.
TEST_F(AdminTest, VerifyOutcomesPerMode) {
  writePasswords("alice wonder\n");
  struct Case {
    int32_t mode;
    std::string user, password;
    int32_t result;
  } cases[] = {
      {0, "", "s3cret", kOk},       {0, "", "wrong", kPasswordMismatch},  // empty user: start password
      {0, "alice", "anything", kOk},                                       // mode 0 checks nothing else
      {1, "alice", "wonder", kOk},  {1, "alice", "s3cret", kFailed},      {1, "bob", "wonder", kFailed},
      {1, "", "s3cret", kOk},
      {2, "alice", "s3cret", kOk},  {2, "alice", "wonder", kPasswordMismatch},
  };
  Session s(server);
  for (const Case& c : cases) {
    psoOptions->authenticationMode = c.mode;
    EXPECT_EQ(s.call(opVerifyUser, credentials(c.user, c.password)).result, c.result)
        << c.mode << " " << c.user << "/" << c.password;
  }
  // No NUL after the user name: refused, nothing read past the parameters.
  EXPECT_EQ(s.call(opVerifyUser, "alice").result, kFailed);
  EXPECT_EQ(s.call(opVerifyUser, credentials("eve\r\n12:00:00 INFO forged", "x")).result, kPasswordMismatch);
  std::string log = server.log();
  EXPECT_EQ(log.find("wonder"), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_NE(log.find("PARAMETERS username=[alice] password=[******]"), std::string::npos);
  EXPECT_NE(log.find("[admin] started VAULTD"), std::string::npos);
  EXPECT_NE(log.find("Wrong Password for user eve\\x0d\\x0a12:00:00 INFO forged"), std::string::npos);
  EXPECT_EQ(log.find("\n12:00:00 INFO forged"), std::string::npos);
  EXPECT_NE(log.find("Password verification failed"), std::string::npos);
}

TEST(AccessRules, ClassOfEveryOpcode) {
  for (uint32_t op : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 18u, 19u, 22u, 23u, 26u, 27u, 30u, 32u, 33u, 34u, 35u, 36u,
                      37u, 38u, 39u, 41u, 42u, 43u, 44u, 45u, 46u, 47u, 48u, 49u, 50u, 51u, 52u, 53u, 54u, 55u, 57u})
    EXPECT_EQ(accessClassOf(op), accessRepository) << op;
  for (uint32_t op : {9u, 10u, 11u, 12u, 13u, 14u, 15u, 21u, 24u, 25u, 28u, 29u, 31u, 40u, 56u})
    EXPECT_EQ(accessClassOf(op), accessOpen) << op;
  for (uint32_t op : {16u, 17u, 20u}) EXPECT_EQ(accessClassOf(op), accessAdministration) << op;
}

TEST(AccessRules, DecisionTable) {
  ConnectionEntry e{};
  struct Case {
    uint32_t opcode;
    int32_t mode;
    uint32_t verified;
    int32_t result;
  } cases[] = {
      {opRead, 0, verifiedNone, kOk},          {opRead, 1, verifiedNone, kAccessDenied},
      {opRead, 2, verifiedNone, kAccessDenied}, {opRead, 1, verifiedUser, kOk},
      {opRead, 2, verifiedUser | verifiedStart, kOk},
      {opStop, 0, verifiedNone, kAccessDenied}, {opStop, 0, verifiedUser, kAccessDenied},
      {opStop, 1, verifiedUser, kAccessDenied}, {opStop, 0, verifiedUser | verifiedStart, kOk},
      {opKillConnection, 2, verifiedUser, kAccessDenied}, {opLogLevel, 1, verifiedUser | verifiedStart, kOk},
      {opGetStatistics, 1, verifiedNone, kOk}, {opVerifyUser, 2, verifiedNone, kOk},
      {opQuit, 1, verifiedNone, kOk},
  };
  for (const Case& c : cases) {
    e.verified = c.verified;
    EXPECT_EQ(checkRequestAccess(&e, c.opcode, c.mode), c.result) << c.opcode << " mode " << c.mode;
  }
}

// Through the dispatcher: in mode 2 a repository request is refused until
// the connection verifies, and a later failed verification takes it back.
TEST_F(AdminTest, ModeTwoNeedsVerificationForRepositoryRequests) {
  psoOptions->authenticationMode = 2;
  std::ofstream(server.root + "/r.dat", std::ios::binary) << repositoryHeader(kForm1Gb, 256);
  Session s(server);
  EXPECT_EQ(s.call(opOpen, words({2}) + "r.dat").result, kAccessDenied);
  EXPECT_EQ(s.entry()->fileHandle, -1);
  EXPECT_EQ(s.call(opMaxData).result, kOk);  // queries stay open
  EXPECT_EQ(s.call(opVerifyUser, credentials("someone", "s3cret")).result, kOk);
  EXPECT_EQ(s.call(opOpen, words({2}) + "r.dat").result, kOk);
  EXPECT_EQ(s.call(opVerifyUser, credentials("someone", "bad")).result, kPasswordMismatch);
  EXPECT_EQ(s.call(opRead, words({0, 4})).result, kAccessDenied);
  EXPECT_NE(server.log().find("Request opcode [3] refused: the connection has not verified"), std::string::npos);
}

TEST_F(AdminTest, LogLevelNeedsTheStartPasswordAndARange) {
  Session s(server);
  setLoggerLevel(levelError);
  EXPECT_EQ(s.call(opLogLevel, words({0})).result, kAccessDenied);
  EXPECT_EQ(getLoggerLevel(), uint32_t(levelError));
  ASSERT_EQ(s.call(opVerifyUser, credentials("", "s3cret")).result, kOk);
  EXPECT_EQ(s.call(opLogLevel, words({4})).result, kFailed);
  EXPECT_EQ(getLoggerLevel(), uint32_t(levelError));
  EXPECT_EQ(s.call(opLogLevel, words({1})).result, kOk);
  EXPECT_EQ(getLoggerLevel(), uint32_t(levelWarning));
}

TEST(Reports, FileColumn) {
  struct Case {
    std::string path, column;
  } cases[] = {
      {"", "<none>"},
      {"team.dat", "team.dat"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {"abcdefghijklmnopqr" + std::string(14, '-') + "ABCDEFGHIJKLMNOPQR", "abcdefghijklmnopqr...ABCDEFGHIJKLMNOPQR"},
  };
  for (const Case& c : cases) {
    char out[64];
    fileColumn(c.path.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.column) << c.path;
  }
}

// A list that would pass 30464 characters is cut with its notice, and the
// result counts only the connections listed.
TEST(Reports, LongConnectionListIsCut) {
  InProcessServer server("listcut", 400);
  for (int i = 0; i < 400; ++i) {
    ConnectionEntry* e = server.claim();
    ASSERT_NE(e, nullptr);
    snprintf(e->repositoryPath, sizeof e->repositoryPath, "%s", std::string(40, char('a' + i % 26)).c_str());
  }
  std::vector<char> text(kDataArea);
  int32_t listed = 0;
  size_t n = connectionListReport(server.entry(0), text.data(), text.size(), &listed);
  std::string report(text.data(), n);
  EXPECT_GT(listed, 300);
  EXPECT_LT(listed, 399);
  std::string tail = "Connection list is too long...\n"
                     "------------------------------------------------------------------------------\n"
                     "\nThere are " + std::to_string(listed) + " active connections.\n";
  ASSERT_GT(report.size(), tail.size());
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
  EXPECT_LT(n, size_t(kDataArea));
  EXPECT_EQ(report.find("\n  0 "), std::string::npos);  // the requester (slot 0) is not listed
  EXPECT_NE(report.find("\n  1 "), std::string::npos);
}

}  // namespace
