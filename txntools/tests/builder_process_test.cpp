// txnbuild as a real process: the library it makes, its messages and exit
// codes, and what it leaves behind when it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "tool_test_util.h"

namespace {

using ttu::TempDir;

// Steps on by one byte after a hit, so overlapping matches count too. Both strings carry their
// length, so NUL bytes inside them take part in the search.
size_t countOf(const std::string& bytes, const std::string& what) {
  size_t n = 0;
  for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
  return n;
}

// Runs the installed builder on a valid image. The option before the file name and the extra
// argument after it change neither the result nor the messages.
TEST(Builder, MakesALibraryNamedAfterTheImage) {
  TempDir dir;
  ttu::writeFile(dir / "MYPGM.icx", ttu::imageText({"print hi"}));
  ttu::RunResult r = ttu::run(ttu::bin("txnbuild"), {"-v", dir / "MYPGM.icx", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Building CICS Program: " + dir.path + "/MYPGM.dll\n"
                   "From Image: MYPGM.icx\n"
                   "CICS Program Built Successfully\n");
  std::string library = ttu::readFile(dir / "MYPGM.dll");
  std::string templ = ttu::readFile(ttu::bin("TXNBATCH.tem"));
  // Has to hold before the loop below, which uses the library's size to index the template.
  ASSERT_EQ(library.size(), templ.size());
  // The builder must overwrite the placeholder name wherever the shipped template holds it.
  EXPECT_EQ(countOf(library, "TXNBATCH"), 0u);
  // The program-name record: length byte, the name NUL-padded to 8 bytes.
  EXPECT_EQ(countOf(library, std::string("\x05" "MYPGM\0\0\0", 9)), 1u);
  // Every byte but the two names and the length byte is the template's.
  size_t differing = 0;
  for (size_t i = 0; i < library.size(); ++i) differing += library[i] != templ[i];
  // The limit is 17 bytes: one length byte and two name fields of 8. It is an upper bound, since a
  // byte written may equal the one it replaces.
  EXPECT_LE(differing, 1u + 2u * 8u);
  EXPECT_EQ(ttu::listDir(dir.path).size(), 2u);  // no temporary left
}

// The name cases use files that exist, so a missing file cannot be the reason for message 502.
// Without the extension the names have 9, 0 and 10 characters; in ABCDEFGH.I.icx only the last dot
// starts the extension.
TEST(Builder, RefusesBadArgumentsWithItsMessages) {
  TempDir dir;
  ttu::writeFile(dir / "ABCDEFGHI.icx", "x");
  ttu::writeFile(dir / ".icx", "x");
  ttu::writeFile(dir / "ABCDEFGH.I.icx", "x");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "TXNBUILD.503  Argument Required - Image File Name\n"},
      {{"-x", "-verbose"}, "TXNBUILD.503  Argument Required - Image File Name\n"},
      {{dir / "NOSUCH.icx"}, "TXNBUILD.504  Image File Not Found: " + dir.path + "/NOSUCH.icx\n"},
      {{dir.path}, "TXNBUILD.504  Image File Not Found: " + dir.path + "\n"},
      {{dir / "ABCDEFGHI.icx"}, "TXNBUILD.502  Image File must be 1 to 8 characters (no extension)\n"},
      {{dir / ".icx"}, "TXNBUILD.502  Image File must be 1 to 8 characters (no extension)\n"},
      {{dir / "ABCDEFGH.I.icx"}, "TXNBUILD.502  Image File must be 1 to 8 characters (no extension)\n"},
  };
  for (const Case& c : cases) {
    ttu::RunResult r = ttu::run(ttu::bin("txnbuild"), c.args);
    EXPECT_EQ(r.status, 255);  // -1
    EXPECT_EQ(r.out, c.out);
  }
  // Just the three inputs are left: a refused call creates no library and no temporary file.
  EXPECT_EQ(ttu::listDir(dir.path).size(), 3u);
}

// A copy of txnbuild in a folder of its own, with what the test puts there.
struct OwnCopy {
  // Must stay ahead of program, whose initializer uses it; members are initialized in the order of
  // their declaration.
  TempDir dir;
  std::string program = dir / "txnbuild";
  // With catalogue false the message library is left out, which makes the copied builder fall back
  // to its built-in text. The template is never copied; a test that needs one writes its own.
  explicit OwnCopy(bool catalogue) {
    ttu::copyFile(ttu::bin("txnbuild"), program);
    if (catalogue) ttu::copyFile(ttu::bin("libtxnmse40.so"), dir / "libtxnmse40.so");
  }
};

TEST(Builder, ReportsAMissingOrForeignTemplate) {
  OwnCopy tool(true);
  // Kept apart from the tool's folder, so that the listing at the end shows only what the builder
  // did beside the image.
  TempDir images;
  ttu::writeFile(images / "PGM.icx", "x");
  ttu::RunResult missing = ttu::run(tool.program, {images / "PGM.icx"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.out, "Building CICS Program: " + images.path + "/PGM.dll\nFrom Image: PGM.icx\n"
                         "TXNBUILD.510  Unable to Open File: " + tool.dir.path + "/TXNBATCH.tem\n"
                         "TXNBUILD.508  Request Failed  RC=-1\n");
  // The file ends one letter short of the 8-character name, so a search that accepts a partial
  // match at the end of the data would wrongly take it as a template.
  ttu::writeFile(tool.dir / "TXNBATCH.tem", std::string(100000, 'x') + "TXNBATC");
  ttu::RunResult foreign = ttu::run(tool.program, {images / "PGM.icx"});
  EXPECT_EQ(foreign.status, 256 - 7);
  EXPECT_EQ(ttu::lines(foreign.out).at(2), "TXNBUILD.513  File is not valid: " + tool.dir.path + "/TXNBATCH.tem");
  EXPECT_EQ(ttu::lines(foreign.out).at(3), "TXNBUILD.508  Request Failed  RC=-7");
  EXPECT_EQ(ttu::listDir(images.path), std::vector<std::string>{"PGM.icx"});
}

TEST(Builder, ReplacesOnlyNamesWhollyInsideOneChunk) {
  OwnCopy tool(true);
  // Occurrences at 10 and 65480 (whole in the first chunk), one across the
  // chunk boundary at 65496, one inside the second chunk at 65508.
  std::string templ(140000, '.');
  // Overwrites 8 bytes with 8, so the size stays the same and earlier positions remain valid.
  auto put = [&](size_t at) { templ.replace(at, 8, "TXNBATCH"); };
  put(10);
  put(65480);
  put(65496);
  put(65508);
  // The length byte sits directly before the first name: 8 for TXNBATCH, which has to become 2 for
  // AB.
  templ[9] = 8;
  ttu::writeFile(tool.dir / "TXNBATCH.tem", templ);
  TempDir images;
  ttu::writeFile(images / "AB.ic", "x");
  ttu::RunResult r = ttu::run(tool.program, {images / "AB.ic"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string out = ttu::readFile(images / "AB.dll");
  ASSERT_EQ(out.size(), templ.size());
  // Takes the length byte and the 8-byte name field together. The explicit count of 9 keeps the
  // NUL padding in the expected string.
  EXPECT_EQ(out.substr(9, 9), std::string("\x02" "AB\0\0\0\0\0\0", 9));
  EXPECT_EQ(out.substr(65480, 8), std::string("AB\0\0\0\0\0\0", 8));
  EXPECT_EQ(out.substr(65496, 8), "TXNBATCH");  // split between two chunks
  EXPECT_EQ(out.substr(65508, 8), std::string("AB\0\0\0\0\0\0", 8));
  EXPECT_EQ(out.substr(65479, 1), ".");  // only the first occurrence's length byte
}

// An empty argument list would normally give message 503. Here that number only shows up inside
// the fallback text, while the exit code remains that of the missing argument.
TEST(Builder, WithoutACatalogueReportsTheFallbackText) {
  OwnCopy tool(false);
  ttu::RunResult r = ttu::run(tool.program, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "KOVX9999E  NLS Failure, RC= 702 (MSG# 503)\n");
}

TEST(Builder, AFailedWriteLeavesNoLibrary) {
  TempDir dir;
  ttu::writeFile(dir / "BIG.icx", "x");
  ttu::writeFile(dir / "BIG.dll", "previous build");
  ttu::RunOptions limited;
  // The write gets past the first 70000 bytes and then fails, so the error strikes with part of
  // the output already written.
  limited.fileSizeLimit = 70000;  // the template is far larger
  ttu::RunResult r = ttu::run(ttu::bin("txnbuild"), {dir / "BIG.icx"}, limited);
  EXPECT_EQ(r.status, 256 - 5);
  EXPECT_EQ(ttu::lines(r.out).back(), "TXNBUILD.508  Request Failed  RC=-5");
  // The old library survives, so the new one may take its name only once it is completely written.
  EXPECT_EQ(ttu::readFile(dir / "BIG.dll"), "previous build");
  EXPECT_EQ(ttu::listDir(dir.path).size(), 2u);
}

TEST(Builder, AnOutputThatCannotBeMadeIsReported) {
  TempDir dir;
  ttu::writeFile(dir / "PGM.icx", "x");
  mkdir((dir / "PGM.dll").c_str(), 0755);  // a folder stands where the library goes
  ttu::RunResult r = ttu::run(ttu::bin("txnbuild"), {dir / "PGM.icx"});
  EXPECT_EQ(r.status, 254);  // -2
  EXPECT_EQ(ttu::lines(r.out).at(2), "TXNBUILD.511  Unable to Create CICS Program File: " + dir.path + "/PGM.dll");
  EXPECT_EQ(ttu::lines(r.out).at(3), "TXNBUILD.508  Request Failed  RC=-2");
  // The image and the folder are still there, and no temporary file has been left next to them.
  EXPECT_EQ(ttu::listDir(dir.path).size(), 2u);
}

}  // namespace
