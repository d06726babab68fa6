// The English catalogue's getMessage and the message client: expansion,
// cutting, unknown numbers, the language table and the fallback text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "msg_client.h"

// Declared here so that the Catalogue tests can call it directly and see its raw return code,
// which the message client turns into fallback text.
extern "C" int32_t getMessage(MSG_REQUEST* request);

namespace {

// What one getMessage call gave back: its return code, the length it stored and the characters it
// left in the buffer.
struct Expanded {
  int32_t rc;
  int32_t length;
  std::string text;
};

// Calls getMessage with a buffer of the given size. The list takes at most 11 inserts.
Expanded expand(uint32_t number, std::initializer_list<const char*> given, int32_t size = 512) {
  const char* inserts[12] = {};
  // Slot 0 stays null because insert numbers start at 1: the first string given replaces %1.
  int k = 1;
  for (const char* s : given) inserts[k++] = s;
  // The 8 spare bytes lie beyond the size passed on, and the # filling makes untouched bytes
  // visible.
  std::string buffer(size_t(size) + 8, '#');
  MSG_REQUEST r{number, buffer.data(), size, -1, inserts};
  // Braces evaluate from left to right, so getMessage has run before r.length is read. With
  // parentheses the order would not be guaranteed.
  Expanded e{getMessage(&r), r.length, ""};
  // Only a successful call ends the text with a NUL. After a failure the whole given size is
  // taken, since strlen could run past it.
  size_t n = e.rc == 0 ? strlen(buffer.c_str()) : size_t(size);
  e.text = buffer.substr(0, n);
  return e;
}

TEST(Catalogue, ExpandsInsertsOfEveryKind) {
  struct Case {
    uint32_t number;
    std::initializer_list<const char*> inserts;
    const char* text;
  } cases[] = {
      {101, {"TXNSTUB.101", "TXNBRIDGE"}, "TXNSTUB.101  Unable to Load CICS program: TXNBRIDGE"},
      {104, {"TXNSTUB.104", "/img/A.icx", "37"}, "TXNSTUB.104  Unable to Load Image: /img/A.icx(.ICX or .IC)  RC=37"},
      {302, {"TXNSTUB.302", "MYPGM.dll", "CICSWRK"},
       "TXNSTUB.302  Module MYPGM.dll not loaded from Path indicated by variable: CICSWRK"},
      {505, {"/img/MYPGM.dll"}, "Building CICS Program: /img/MYPGM.dll"},
      {507, {}, "CICS Program Built Successfully"},
      // Inserts go in as they are: a "%2" inside an insert is not expanded.
      {506, {"50%2 %%"}, "From Image: 50%2 %%"},
      // A text naming an insert past the end of the list gets nothing for it.
      {103, {"TXNSTUB.103"}, "TXNSTUB.103  Unable to Initialize Image:   RC="},
      {513, {}, "  File is not valid: "},
  };
  for (const Case& c : cases) {
    Expanded e = expand(c.number, c.inserts);
    EXPECT_EQ(e.rc, 0) << c.number;
    EXPECT_EQ(e.text, c.text);
    // The reported length leaves out the terminating NUL.
    EXPECT_EQ(e.length, int32_t(strlen(c.text)));
  }
}

TEST(Catalogue, EveryNumberAnswersAndOthersDoNot) {
  const uint32_t numbers[] = {101, 102, 103, 104, 105, 201, 202, 203, 204, 205, 206, 207, 208, 301, 302,
                              303, 401, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511, 512, 513};
  for (uint32_t n : numbers) EXPECT_EQ(expand(n, {"ID", "A", "B"}).rc, 0) << n;
  // Covers zero, the numbers just outside a group (100, 106, 514) and one far away.
  for (uint32_t n : {0u, 100u, 106u, 514u, 999u}) {
    Expanded e = expand(n, {"ID"});
    EXPECT_EQ(e.rc, 700) << n;
    EXPECT_EQ(e.length, 0);
  }
}

TEST(Catalogue, CutsATextThatDoesNotFitWithItsNul) {
  const std::string full = "TXNTERM.401  Error Occurred!  Creating Stack Dump File: CICS.SDF";
  const int32_t n = int32_t(full.size());
  // The size has to include the NUL: with n bytes the text is complete but still counts as cut,
  // and with n + 1 it succeeds.
  Expanded exact = expand(401, {"TXNTERM.401", "CICS.SDF"}, n);
  EXPECT_EQ(exact.rc, 701);
  EXPECT_EQ(exact.length, n);
  EXPECT_EQ(exact.text, full);  // all n characters, no NUL
  Expanded roomy = expand(401, {"TXNTERM.401", "CICS.SDF"}, n + 1);
  EXPECT_EQ(roomy.rc, 0);
  EXPECT_EQ(roomy.text, full);
  Expanded small = expand(401, {"TXNTERM.401", "CICS.SDF"}, 5);
  EXPECT_EQ(small.rc, 701);
  EXPECT_EQ(small.text, "TXNTE");
}

// The limit holds even though the buffer has 2048 bytes, and reaching it is no error. "From Image:
// " takes 12 of the 1023 characters, which leaves 1011 of the insert.
TEST(Catalogue, ExpansionStopsAt1023Characters) {
  std::string huge(3000, 'x');
  Expanded e = expand(506, {huge.c_str()}, 2048);
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.length, 1023);
  EXPECT_EQ(e.text, "From Image: " + huge.substr(0, 1023 - 12));
}

// Country 81 gives J with each code page tried, whereas 55 gives P only with 850 and falls back to
// E with 437. Text that is no number pair also gives E, and 0,0 gives a blank.
TEST(MessageClient, PicksTheLanguageOfTheCountry) {
  struct Case {
    const char* country;
    char letter;
  } cases[] = {{"1,437", 'E'}, {"1,850", 'E'}, {"81,932", 'J'}, {"81,942", 'J'}, {"81,850", 'J'},
               {"55,850", 'P'}, {"55,437", 'E'}, {"49,850", 'E'}, {"0,0", ' '}, {"garbage", 'E'}};
  for (const Case& c : cases) {
    setenv("KOV_COUNTRY", c.country, 1);
    char letter = '?';
    EXPECT_EQ(languageForCountry(&letter), 0);
    EXPECT_EQ(letter, c.letter) << c.country;
  }
  // The environment belongs to the whole process, so a value left behind would choose the language
  // for later tests.
  unsetenv("KOV_COUNTRY");
}

TEST(MessageClient, FallsBackToTheEnglishCatalogue) {
  // No Japanese catalogue is built: the client tries it, then takes English.
  setenv("KOV_COUNTRY", "81,932", 1);
  char text[256];
  // The identifier is not among the inserts: the client builds it from the format and the number
  // and puts it first, so TXNBRIDGE becomes insert 2 of message 101.
  const char* inserts[1] = {"TXNBRIDGE"};
  formatToolMessage(text, sizeof text, "TXNSTUB.%03d", 101, 1, inserts);
  EXPECT_STREQ(text, "TXNSTUB.101  Unable to Load CICS program: TXNBRIDGE");
  EXPECT_EQ(loadedMessageLanguage(), 'E');
  unsetenv("KOV_COUNTRY");
}

TEST(MessageClient, FormatsTheFallbackForAnyFailure) {
  char text[256];
  formatToolMessage(text, sizeof text, "TXNSTUB.%03d", 999, 0, nullptr);
  EXPECT_STREQ(text, "KOVX9999E  NLS Failure, RC= 700 (MSG# 999)");
  const char* inserts[1] = {"a-very-long-dump-file-name.sdf"};
  // A size of 20 leaves 19 characters and the NUL.
  formatToolMessage(text, 20, "TXNTERM.%03d", 401, 1, inserts);
  EXPECT_STREQ(text, "KOVX9999E  NLS Fail");  // 701: the fallback, cut to the buffer
  // Without an identifier format the caller's first string becomes insert 1, as message 505
  // expects.
  formatToolMessage(text, sizeof text, nullptr, 505, 1, inserts);
  EXPECT_STREQ(text, "Building CICS Program: a-very-long-dump-file-name.sdf");
}

}  // namespace
