// common_test.cpp: the shared adapter pieces on their own: header text
// growth and cleaning, log escaping, length digits at the 32-bit edge,
// "name<sep>value" lines as properties, and the request cycle's codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "adapter_request.h"
#include "adapter_service.h"
#include "adapter_text.h"

namespace {

// Calls the shared text, length, property and request-cycle functions directly, without a server.
// Transaction holds one core transaction for a test or a case, allocated through heapCalloc and
// released through heapFree. The request-cycle test passes in small send, get and error functions
// that leave their traces in gotten and answered, so both are reset before each case.
void* heapCalloc(KovWsiTransaction*, size_t size) { return calloc(1, size ? size : 1); }
void heapFree(KovWsiTransaction*, void* block) { free(block); }

struct Transaction {
  KovWsiTransaction* trans = nullptr;
  Transaction() { KovWscAllocateTransaction(&trans, heapCalloc); }
  ~Transaction() { kovwa::releaseTransaction(trans, heapFree); }
  const char* find(const char* name) { return KovWscFindProperty(trans, name, &trans->req.data); }
};

TEST(AdapterText, GrowsAcrossManyAppendsAndBlanksControlBytesOnlyWhenAsked) {
  kovwa::Text t;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    kovwa::append(t, "Name: ", false);
    // CR, LF and 0x7F each become one blank, so the length stays 5; the line end appended next is
    // not cleaned and survives. Each round adds 13 bytes, 6500 in all.
    kovwa::append(t, "a\r\nb\x7F", true);
    kovwa::append(t, "\r\n", false);
    expected += "Name: a  b \r\n";
  }
  ASSERT_FALSE(t.failed);
  EXPECT_EQ(t.length, expected.size());
  EXPECT_EQ(std::string(t.bytes), expected);
  // Text has no destructor, so the test, as owner, frees the bytes.
  free(t.bytes);
}

TEST(AdapterText, LogTextEscapesControlBytesAndChainsTexts) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {{"plain", "plain"}, {"a\r\nb", "a\\x0D\\x0Ab"}, {"\x7F\x01", "\\x7F\\x01"}, {"", ""}, {nullptr, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    char out[64];
    // The filler makes a missing 0 byte show: the comparison would run on into the '#' bytes.
    memset(out, '#', sizeof out);
    char* end = kovwa::writeLogText(out, c.text);
    EXPECT_EQ(kovwa::logTextLength(c.text), strlen(c.written));
    EXPECT_EQ(size_t(end - out), strlen(c.written));
    EXPECT_STREQ(out, c.written);
  }
  char out[32];
  char* p = kovwa::writeLogText(out, "Debug - ");
  // p is the place of the first text's 0 byte, which the 'x' overwrites, so the two texts join
  // without a gap.
  kovwa::writeLogText(p, "x\ty");
  EXPECT_STREQ(out, "Debug - x\\x09y");
}

// 4294967294 (0xFFFFFFFE) is the largest value taken and one more answers null. The limit is on
// the value, not on the digits: 23 digits with leading zeros still give 42.
TEST(AdapterRequest, LengthDigitsStopAtTheFirstOtherByteAndRefuseOverflow) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
    size_t used;
  } cases[] = {{"0", true, 0, 1},
               {"", true, 0, 0},
               {"123x", true, 123, 3},
               {"4294967294", true, 4294967294u, 10},
               {"4294967295", false, 0, 0},
               {"99999999999999999999", false, 0, 0},
               {"00000000000000000000042", true, 42, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at 7 so that the 0 expected for "0" and for an empty text must really have been
    // written.
    uint32_t v = 7;
    const char* end = kovwa::readLengthDigits(c.text, &v);
    ASSERT_EQ(end != nullptr, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(size_t(end - c.text), c.used);
  }
  EXPECT_STREQ(kovwa::skipBlanks(" \t 12 "), "12 ");
  EXPECT_STREQ(kovwa::skipBlanks("\n12"), "\n12");
}

TEST(AdapterRequest, LinesWithTheSeparatorBecomePropertiesUntrimmed) {
  Transaction t;
  ASSERT_NE(t.trans, nullptr);
  // A writable array, because the function puts 0 bytes into the text while it splits it.
  char text[] = "HTTP_ACCEPT:text/html\nno separator here\nHTTP_X: a:b \nHTTP_EMPTY:\n\nLAST:end";
  ASSERT_EQ(kovwa::addLinesAsProperties(t.trans, text, ':'), 0);
  ASSERT_NE(t.find("HTTP_ACCEPT"), nullptr);
  EXPECT_STREQ(t.find("HTTP_ACCEPT"), "text/html");
  ASSERT_NE(t.find("HTTP_X"), nullptr);
  // Only the first ':' splits a line, so the value keeps its second colon and the blanks around
  // it.
  EXPECT_STREQ(t.find("HTTP_X"), " a:b ");
  EXPECT_EQ(t.find("no separator here"), nullptr);
  // An empty line is passed over; the last line needs no line end.
  ASSERT_NE(t.find("LAST"), nullptr);
  EXPECT_STREQ(t.find("LAST"), "end");
}

int sendOk(KovWsiTransaction*) { return 0; }
// A failure code without an error text: the cycle must hand back the 3 and write no error.
int sendFails(KovWsiTransaction*) { return 3; }
int sendSetsError(KovWsiTransaction* trans) {
  KovWscError(trans, "%s", "send broke", "", "");
  return 0;
}
int gotten = 0;
int getOk(KovWsiTransaction*) { return ++gotten, 0; }
std::string answered;
void writeError(KovWsiTransaction* trans) {
  // Copied before the free, since answered outlives the error text.
  answered = trans->error;
  free(trans->error);
  trans->error = nullptr;
}

TEST(AdapterService, RequestCycleAnswersErrorsAndNeverReportsThemAsSuccess) {
  struct Case {
    const char* name;
    const char* startError;
    kovwa::SendFunction send;
    int rc, gets;
    const char* answered;
  } cases[] = {{"served", nullptr, sendOk, 0, 1, ""},
               {"send code kept", "", sendFails, 3, 0, ""},
               {"error from send", nullptr, sendSetsError, -1, 0, "send broke"},
               {"failed start", "start broke", sendOk, -1, 0, "start broke"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transaction t;
    ASSERT_NE(t.trans, nullptr);
    gotten = 0;
    answered.clear();
    EXPECT_EQ(kovwa::serveRequest(t.trans, c.startError, c.send, getOk, writeError), c.rc);
    EXPECT_EQ(gotten, c.gets);
    EXPECT_EQ(answered, c.answered);
    // Holds for the failing cases too, because writeError clears the error it has answered.
    EXPECT_EQ(t.trans->error, nullptr);
  }
}

}  // namespace
