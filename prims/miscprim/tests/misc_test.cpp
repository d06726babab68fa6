// misc_test.cpp: kovVersion, kovSleep, kovWinCpTranslateString, the
// Copyright export, and binding every export of the library by name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "miscprim.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

// Exercises the smaller exports of the library in three ways: through the engine's name binder and
// dlsym, through the primitive harness for kovVersion, and as plain C calls for kovSleep and
// kovWinCpTranslateString. The harness tests run in a fresh image and read success, answer, code
// and culprit from the call's result. The plain calls are judged by return value, elapsed time and
// the bytes left in a caller's buffer. Those buffers are filled with 'Z' first, so a byte the call
// did not write can be told from one it did.
TEST(MiscExports, EveryExportIsBoundByName) {
  for (const char* name : {"kovTranslate", "kovTranslateInPlace", "bytesHash32", "intHash32",
                           "kovVersion"}) {
    PrimitiveFunction fn = nullptr;
    EXPECT_EQ(OeBindPrimitive("MiscPrim", name, &fn), 0) << name;
  }
  std::string path = std::string(KOV_BIN_DIR) + "/libmiscprim.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_NE(dlsym(lib, "kovSleep"), nullptr);
  EXPECT_NE(dlsym(lib, "kovWinCpTranslateString"), nullptr);
  auto* copyright = static_cast<const char*>(dlsym(lib, "Copyright"));
  ASSERT_NE(copyright, nullptr);
  EXPECT_NE(strstr(copyright, "Copyright"), nullptr);
  // The iconv wrapper stays private.
  EXPECT_EQ(dlsym(lib, "cpTranslateString"), nullptr);
  dlclose(lib);
}

class VersionTest : public ::testing::Test {
 protected:
  oetk::TestImage image;
  VmContext* c = image.context;
  // Clears the failure armed by OeFailAllocation(1), so that it cannot reach a later test.
  void TearDown() override { OeFailAllocation(0); }
};

TEST_F(VersionTest, AnswersANewVersionString) {
  // Arguments are not examined: any count works.
  for (int32_t argc : {0, 3}) {
    oetk::InvokeOptions o;
    o.argumentCount = argc;
    ObjectRef args[3] = {RY_NIL, RY_NIL, RY_NIL};
    auto r = oetk::invokePrimitive(c, kovVersion, RY_NIL, std::span<const ObjectRef>(args, argc), o);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(ry::classOf(r.answer), oetk::knownClass(c, KnownString));
    std::string text = oetk::stringOf(r.answer);
    // The day may start with a blank because __DATE__ pads days below 10 with a space, and the
    // minor version 0 prints as two digits.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(V6\.00, [A-Z][a-z]{2} [ 123]\d \d{4} @ \d\d:\d\d:\d\d)")))
        << text;
  }
  // The new String is the primitive's one allocation, so failing the first one must give out of
  // memory (12) with no culprit (-1).
  OeFailAllocation(1);
  auto f = oetk::invokePrimitive(c, kovVersion, RY_NIL, {});
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.code, 12);
  EXPECT_EQ(f.culprit, -1);
}

// Must be a real handler: SIGUSR1 would end the process by default, and an ignored signal would
// not interrupt the wait.
void onSignal(int) {}

TEST(Sleep, AnswersItsArgumentAfterTheWholeTime) {
  EXPECT_EQ(kovSleep(0), 0u);
  // Signals during the wait do not cut it short.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: nanosleep sees EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  // Taken here because pthread_self inside the lambda would name the interrupter itself.
  pthread_t self = pthread_self();
  std::thread interrupter([self] {
    // Five signals about 5 ms apart normally all land early in the 80 ms wait.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pthread_kill(self, SIGUSR1);
    }
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kovSleep(80), 80u);
  auto waited = std::chrono::steady_clock::now() - start;
  interrupter.join();
  // Restored only after the join, since a signal arriving under the default action would kill the
  // test process.
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(waited, std::chrono::milliseconds(80));
}

// One translation: result is 1 for success and 0 for failure, and the failing rows expect an empty
// target.
struct CpCase {
  uint32_t from, to;
  std::string source, expect;
  uint32_t result;
};

TEST(CodePage, TranslatesBetweenCodePages) {
  const CpCase cases[] = {
      {850, 1208, "caf\x82", "caf\xC3\xA9", 1},        // e acute
      {1208, 850, "caf\xC3\xA9", "caf\x82", 1},
      {819, 1047, "AZ az 09", "\xC1\xE9\x40\x81\xA9\x40\xF0\xF9", 1},  // EBCDIC
      {37, 819, "\xC1\x5B", "A$", 1},                  // IBM037 by number
      {437, 1208, "\xDB", "\xE2\x96\x88", 1},          // full block
      {1252, 1208, "\x80", "\xE2\x82\xAC", 1},         // euro sign
      {1208, 437, "\xE2\x82\xAC", "", 0},              // no euro sign in 437
      {1208, 819, "\xC3", "", 0},                      // truncated sequence
      {850, 9999, "abc", "", 0},                       // unknown code page
      {0, 850, "abc", "", 0},
      {850, 850, "", "", 1},
  };
  for (const CpCase& k : cases) {
    char out[32];
    memset(out, 'Z', sizeof out);
    uint32_t rc = kovWinCpTranslateString(1, k.from, k.source.c_str(), k.to, sizeof out, out);
    EXPECT_EQ(rc, k.result) << k.from << "->" << k.to;
    EXPECT_EQ(std::string(out), k.expect) << k.from << "->" << k.to;
  }
}

// The target size counts the terminator; nothing is written past it.
TEST(CodePage, NeverWritesPastTheTarget) {
  char out[8];
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(kovWinCpTranslateString(1, 850, "abcd", 1208, 5, out), 1u);
  EXPECT_STREQ(out, "abcd");
  memset(out, 'Z', sizeof out);
  // Five bytes hold four characters and the terminator, so "abcde" is cut to "abcd" and reported
  // as 0.
  EXPECT_EQ(kovWinCpTranslateString(1, 850, "abcde", 1208, 5, out), 0u);
  EXPECT_STREQ(out, "abcd");
  EXPECT_EQ(out[5], 'Z');
  // A two-byte character that does not fit whole is left out.
  memset(out, 'Z', sizeof out);
  // Code 0x82 becomes two bytes in UTF-8: 3 + 2 + 1 for the terminator is 6, one more than the
  // target holds.
  EXPECT_EQ(kovWinCpTranslateString(1, 850, "abc\x82", 1208, 5, out), 0u);
  EXPECT_STREQ(out, "abc");
  memset(out, 'Z', sizeof out);
  // With size 0 there is no room even for the terminator, so the buffer stays untouched.
  EXPECT_EQ(kovWinCpTranslateString(1, 850, "abc", 1208, 0, out), 0u);
  EXPECT_EQ(out[0], 'Z');
  EXPECT_EQ(kovWinCpTranslateString(1, 850, nullptr, 1208, 8, out), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(kovWinCpTranslateString(1, 850, "abc", 1208, 8, nullptr), 0u);
}

}  // namespace
