// Transactions, property lists, the error slot and status rule, the string
// helpers and the pattern match.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kovwsi.h"
#include "test_support.h"

namespace {

// Exercises the core's transaction functions without loading a configuration, so their blocks come
// from malloc and calloc and the tests can release them with free. The heap helper makes the
// blocks that KovWscAddProperty takes over, and names flattens a list to name=value strings so
// that content and order are compared in one step. The fixture gives each TEST_F its own
// transaction and frees it afterwards; the id, match and compare tests do without it.
char* heap(const char* s) {
  char* p = static_cast<char*>(malloc(strlen(s) + 1));
  strcpy(p, s);
  return p;
}

std::vector<std::string> names(const KovWsiMessageData& d) {
  std::vector<std::string> out;
  for (auto* e = d.firstProperty; e; e = e->next) out.push_back(std::string(e->prop.name) + "=" + e->prop.value);
  return out;
}

struct TransactionTest : ::testing::Test {
  // No configuration: the core then allocates from the process heap, which
  // is what the test's own blocks come from.
  KovWsiTransaction* trans = webtest::newTransaction();
  void TearDown() override {
    // KovWscFreeTransaction does not release the error text, so the slot is freed and cleared
    // first.
    free(trans->error);
    trans->error = nullptr;
    KovWscFreeTransaction(trans);
  }
};

TEST_F(TransactionTest, NewTransactionHoldsTheWireHeader) {
  EXPECT_EQ(trans->req.hdr.cookie, 0x53192804u);
  EXPECT_EQ(trans->req.hdr.major, 2u);
  EXPECT_EQ(trans->req.hdr.minor, 0u);
  EXPECT_EQ(trans->req.hdr.type, 1u);
  EXPECT_EQ(trans->req.hdr.codePage, nullptr);
  EXPECT_EQ(trans->req.data.propertyCount, 0u);
  EXPECT_EQ(trans->error, nullptr);
}

TEST(TransactionIds, FirstOfAProcessIsOneThenTwo) {
  // A fresh process, so no other test has drawn an id yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The id counter lives as long as the process, so earlier tests would shift it. The threadsafe
  // style runs the statement in a newly started process, where the counter goes from 0 to 1 and
  // then 2, and the exit code carries the answer back.
  EXPECT_EXIT(
      {
        KovWsiTransaction* a = webtest::newTransaction();
        KovWsiTransaction* b = webtest::newTransaction();
        int ok = a->req.hdr.id == 1 && b->req.hdr.id == 2;
        free(a);
        free(b);
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TransactionIds, UniqueAcrossThreads) {
  constexpr int threads = 8, each = 10000;
  // Sized up front so the outer vector does not move while threads run; thread t appends to
  // seen[t] alone, so no lock is needed.
  std::vector<std::vector<uint32_t>> seen(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&seen, t] {
      for (int i = 0; i < each; ++i) {
        KovWsiTransaction* x = webtest::newTransaction();
        seen[t].push_back(x->req.hdr.id);
        free(x);
      }
    });
  for (auto& w : workers) w.join();
  std::set<uint32_t> all;
  for (auto& v : seen) all.insert(v.begin(), v.end());
  // A set drops repeats, so 8 * 10000 draws must leave 80000 entries; one id given out twice would
  // make it smaller.
  EXPECT_EQ(all.size(), size_t(threads * each));
}

TEST_F(TransactionTest, AddPropertyKeepsOrderFirstNameAndNoEmpties) {
  auto& d = trans->req.data;
  EXPECT_EQ(KovWscAddProperty(trans, heap("CONTENT_TYPE"), heap("a"), &d), 0);
  EXPECT_EQ(KovWscAddProperty(trans, heap("PATH_INFO"), heap("/x"), &d), 0);
  // Each of these is dropped, and its blocks released (LSan would see a leak).
  EXPECT_EQ(KovWscAddProperty(trans, heap("Content_Type"), heap("b"), &d), 0);
  EXPECT_EQ(KovWscAddProperty(trans, heap(""), heap("v"), &d), 0);
  EXPECT_EQ(KovWscAddProperty(trans, heap("EMPTY"), heap(""), &d), 0);
  EXPECT_EQ(KovWscAddProperty(trans, nullptr, heap("v"), &d), 0);
  EXPECT_EQ(KovWscAddProperty(trans, heap("NULLVALUE"), nullptr, &d), 0);
  EXPECT_EQ(names(d), (std::vector<std::string>{"CONTENT_TYPE=a", "PATH_INFO=/x"}));
  EXPECT_EQ(d.propertyCount, 2u);
  EXPECT_STREQ(d.lastProperty->prop.name, "PATH_INFO");
  EXPECT_STREQ(KovWscFindProperty(trans, "path_info", &d), "/x");
  EXPECT_EQ(KovWscFindProperty(trans, "QUERY_STRING", &d), nullptr);
}

TEST_F(TransactionTest, CreatePropertyCopiesAndKeepsEmptyValuesAsABlank) {
  auto& d = trans->resp.data;
  std::string name = "X-A", value = "1";
  EXPECT_EQ(KovWscCreateProperty(trans, name.c_str(), value.c_str(), &d), 0);
  name[0] = 'Y';  // the list holds its own copy
  EXPECT_EQ(KovWscCreateProperty(trans, "X-Empty", "", &d), 0);
  EXPECT_EQ(KovWscCreateProperty(trans, "X-Null", nullptr, &d), 0);
  EXPECT_EQ(KovWscCreateProperty(trans, nullptr, "v", &d), 0);
  EXPECT_EQ(KovWscCreateProperty(trans, "x-a", "dup", &d), 0);
  // A repeat and a null name or value also answer 0, so the list itself has to show that they were
  // dropped. The empty value was stored as one blank, since KovWscAddProperty would refuse an
  // empty one.
  EXPECT_EQ(names(d), (std::vector<std::string>{"X-A=1", "X-Empty= "}));
}

TEST_F(TransactionTest, FirstErrorWinsAndSetsStatus500) {
  KovWscError(trans, "first %s and %s", "one", "two", "");
  KovWscError(trans, "second %s", "x", "", "");
  EXPECT_STREQ(trans->error, "first one and two");
  auto& r = trans->resp.data;
  EXPECT_STREQ(KovWscFindProperty(trans, KOVWSI_STATUS_CODE, &r), "500");
  EXPECT_STREQ(KovWscFindProperty(trans, KOVWSI_STATUS_TEXT, &r), "first one and two");
  // The second KovWscError returned at once because the slot was taken, so it added no further
  // status pair.
  EXPECT_EQ(r.propertyCount, 2u);
}

TEST_F(TransactionTest, StatusFromTheServerWinsOverALaterError) {
  auto& r = trans->resp.data;
  KovWscCreateProperty(trans, KOVWSI_STATUS_CODE, "302", &r);
  KovWscCreateProperty(trans, KOVWSI_STATUS_TEXT, "Found", &r);
  KovWscError(trans, "late failure", "", "", "");
  EXPECT_STREQ(trans->error, "late failure");
  // KovWscSetStatus stops as soon as it finds a status code, so the text stays Found along with
  // the 302.
  EXPECT_STREQ(KovWscFindProperty(trans, KOVWSI_STATUS_CODE, &r), "302");
  EXPECT_STREQ(KovWscFindProperty(trans, KOVWSI_STATUS_TEXT, &r), "Found");
}

TEST_F(TransactionTest, ErrorTextIsCutAt1023AndArgumentsAreNotFormats) {
  std::string longText(5000, 'x');
  KovWscError(trans, "%s", longText.c_str(), "", "");
  EXPECT_EQ(strlen(trans->error), 1023u);
  // Emptying the slot by hand lets the next error be recorded; otherwise the first would win.
  free(trans->error);
  trans->error = nullptr;
  KovWscError(trans, "path '%s'", "%s%n%x", "", "");
  EXPECT_STREQ(trans->error, "path '%s%n%x'");
  EXPECT_EQ(KovWscSetStatus(nullptr, 500, "x"), -1);
  KovWscError(nullptr, "ignored", "", "", "");  // no transaction: nothing to record
}

TEST_F(TransactionTest, AddToStringGrowsAndStartsFromNothing) {
  char* s = nullptr;
  EXPECT_STREQ(KovWscAddToString(trans, &s, nullptr), "");
  ASSERT_NE(s, nullptr);
  KovWscAddToString(trans, &s, "ab");
  // Even an empty addition moves the text to a new block and frees the old one, so a pointer saved
  // from an earlier call must not be used again.
  KovWscAddToString(trans, &s, "");
  EXPECT_STREQ(KovWscAddToString(trans, &s, "cd"), "abcd");
  free(s);
}

TEST_F(TransactionTest, TimestampIs24CharactersThenColonBlank) {
  setenv("TZ", "UTC", 1);
  tzset();
  char* s = nullptr;
  KovWscAddToString(trans, &s, "at ");
  KovWscAddTimestamp(trans, &s);
  std::string text = s;
  free(s);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("at (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                       "[0-9]{4}: ")))
      << text;
  EXPECT_EQ(text.size(), 3u + 24u + 2u);
}

struct MatchCase {
  const char* string;
  const char* pattern;
  int expected;
};

TEST(PatternMatch, IsACaseInsensitivePrefixOfTheFirstRun) {
  // The rows expect leading stars to be passed over and the text up to the next star to begin the
  // string. So "*sales" fits salesman but not /x/sales, and "a*b" fits axxx because what follows
  // the later star is not looked at.
  const MatchCase cases[] = {
      {"/x", "*", 1},          {"/Sales/a", "/sales*", 1}, {"/sa", "/sales", 0},     {"abc", "**", 1},
      {nullptr, nullptr, 1},   {"a", nullptr, 0},          {nullptr, "a", 0},        {"/CGI-BIN/x", "/cgi*", 1},
      {"/CGI-BIN/x", "/cgi", 1}, {"salesman", "*sales", 1}, {"/x/sales", "*sales", 0}, {"axxx", "a*b", 1},
      {"/apple", "/app", 1},   {"", "", 1},                {"", "a", 0},             {"/app", "/app*/x", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KovWscMatchWildcardString(c.string, c.pattern), c.expected)
        << (c.string ? c.string : "(null)") << " ~ " << (c.pattern ? c.pattern : "(null)");
}

TEST(CaseCompare, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(KovStricmp("PATH_INFO", "path_info"), 0);
  EXPECT_LT(KovStricmp("a", "b"), 0);
  // The end of the shorter string counts as 0, so the difference is 'b' itself.
  EXPECT_EQ(KovStricmp("ab", "a"), 'b');
  EXPECT_EQ(KovStricmp("[", "{"), '[' - '{');  // '[' is not a letter: no folding
  // 29 is the length of the marker, so the text after it is not compared.
  EXPECT_EQ(KovStrnicmp("#_Insert_Error_Message_Here_#", "#_INSERT_error_MESSAGE_here_# and more", 29), 0);
  EXPECT_NE(KovStrnicmp("abc", "abd", 0), 0);  // 0 sets no bound
  EXPECT_EQ(KovStrnicmp("abc", "abd", 2), 0);
  EXPECT_NE(KovStrnicmp("ab", "abc", 5), 0);
}

}  // namespace
