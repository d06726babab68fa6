// Path-character routines in single- and multi-byte encodings, and the
// volume-space request when the volume reports no unit size (a seam: no
// real file system does).
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "session.h"
#include "vault/fsys.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::test;

namespace {

// Checks separator searches and path joining on plain strings, then sends volume and path requests
// through a Session to an in-process server. LocaleScope switches the character encoding for one
// table row and returns it to "C", while posOf turns result pointers into offsets, with -1 for
// null. The server tests replace what the file system reports through global overrides, which must
// be put back after the requests or later tests would run under them.
struct LocaleScope {
  explicit LocaleScope(const char* name) { ok = setlocale(LC_CTYPE, name) != nullptr; }
  ~LocaleScope() { setlocale(LC_CTYPE, "C"); }
  bool ok;
};

long posOf(const char* text, const char* p) { return p ? long(p - text) : -1; }

TEST(PathCharacters, SeparatorsAndSearchesByEncoding) {
  struct Case {
    const char* locale;
    const char* text;
    int c;
    long first, last;  // -1: none
  } cases[] = {
      {"C", "a\\b/c", '\\', 1, 1},
      {"C", "a/b/c", '/', 1, 3},
      {"C", "\xe9\\x", '\\', 1, 1},          // a byte above 0x7f is one character here
      {"C", "abc", 0, 3, 3},                 // NUL answers the terminator
      {"C", "", '/', -1, -1},
      {"C.UTF-8", "\xc3\xa9\\x\\", '\\', 2, 4},  // a two-byte character stepped over
      {"C.UTF-8", "\xff\\x", '\\', -1, -1},      // invalid sequence: none
      {"C.UTF-8", "\xc3", 'x', -1, -1},          // cut short: none
  };
  for (const Case& k : cases) {
    LocaleScope scope(k.locale);
    // GTEST_SKIP returns from the whole test, so without C.UTF-8 the rows before it have run but
    // the separator table below does not.
    if (!scope.ok) GTEST_SKIP() << k.locale << " not installed";
    EXPECT_EQ(posOf(k.text, MBstrchr(k.text, k.c)), k.first) << k.locale << " " << k.text;
    EXPECT_EQ(posOf(k.text, MBstrrchr(k.text, k.c)), k.last) << k.locale << " " << k.text;
  }
  struct Sep {
    const char* text;
    long first, last;
  } seps[] = {{"a\\b/c", 1, 3}, {"a/b\\c", 1, 3}, {"abc", -1, -1}, {"\\", 0, 0}};
  // The last LocaleScope has ended, so these rows run in the "C" locale. Both separators count:
  // "a\b/c" gives 1 for the first and 3 for the last.
  for (const Sep& s : seps) {
    EXPECT_EQ(getFirstPathSeparator(s.text), s.first) << s.text;
    EXPECT_EQ(getLastPathSeparator(s.text), s.last) << s.text;
  }
}

TEST(PathCharacters, AppendPaths) {
  struct Case {
    const char* path;
    const char* name;
    const char* out;
  } cases[] = {{"", "n", "n"}, {"d", "n", "d\\n"}, {"d\\", "n", "d\\n"}, {"d/", "n", "d/n"}};
  for (const Case& k : cases) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%s", k.path);
    EXPECT_STREQ(appendPaths(buffer, sizeof buffer, k.name), k.out);
  }
  char small[8] = "dir";
  EXPECT_EQ(appendPaths(small, sizeof small, "name"), nullptr);  // "dir\name" needs 9
  // A refused append leaves the buffer as it was, without even the separator added.
  EXPECT_STREQ(small, "dir");
}

TEST(VolumeSpace, NoUnitSizeAnswers512) {
  InProcessServer server("volume");
  // Level 0 lets information and warning lines into the log as well as errors, for the two
  // searches below.
  setLoggerLevel(0);
  Session s(server);
  setVolumeUnitOverride(0);
  Reply r = s.call(opGetVolumeSpace, "");
  // Put back before the checks, because a failing ASSERT returns from the test at once and would
  // leave the override set.
  setVolumeUnitOverride(-1);
  EXPECT_EQ(r.result, 0);
  // Checked with ASSERT because the next line reads the second word, which a shorter reply would
  // not hold.
  ASSERT_EQ(r.data.size(), 8u);
  EXPECT_EQ(wordAt(r.data, 1), 512u);
  EXPECT_NE(server.log().find("Bytes per block is 0.  Using 512."), std::string::npos);
  EXPECT_NE(server.log().find("Free space = ["), std::string::npos);
}

}  // namespace

namespace {

// Every path request on a refused remote file system answers -238 before
// it changes anything.
TEST(RemoteDrive, PathRequestsAreRefusedFirst) {
  InProcessServer server("remote");
  std::ofstream(server.root + "/f.txt") << "x";
  Session s(server);
  setFileSystemTypeOverride(0x6969);  // NFS
  // Builds the parameters of a two-path request: both lengths, then both texts. Each length counts
  // its NUL, so "f.txt" and "g.txt" give 6 and 6 followed by 12 bytes.
  auto two = [](const std::string& a, const std::string& b) {
    return words({uint32_t(a.size() + 1), uint32_t(b.size() + 1)}) + a + '\0' + b + '\0';
  };
  struct {
    uint32_t op;
    std::string params;
  } requests[] = {
      {opStat, "f.txt"}, {opDelete, "f.txt"}, {opMakeDirectory, "d"}, {opRename, two("f.txt", "g.txt")},
      {opCopyResource, two("f.txt", "h.txt")}, {opCreateResource, words({0}) + "r.dat"},
  };
  for (auto& q : requests) EXPECT_EQ(s.call(q.op, q.params).result, kRemoteDrive) << q.op;
  setFileSystemTypeOverride(0);
  // The delete, rename and copy all name f.txt, so its unchanged content shows that the delete and
  // rename did not act before answering.
  EXPECT_EQ(readFile(server.root + "/f.txt"), "x");
  for (const char* name : {"d", "g.txt", "h.txt", "r.dat"})
    EXPECT_FALSE(std::filesystem::exists(server.root + "/" + name)) << name;
  EXPECT_NE(server.log().find("Unsupported remote drive"), std::string::npos);
}

}  // namespace
