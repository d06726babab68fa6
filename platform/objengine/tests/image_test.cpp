// Process tests of the image file: a small host (oetesthost) runs image
// files through the whole life cycle; each case checks the exit code and
// what the run printed. The test library liboetestprims.so lies beside the
// host, so module "OeTestPrims" is found in the program's folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_run.h"
#include "objengine_control.h"
#include "objengine.h"

namespace {

// Writes short text images into a fresh folder, runs them in a separate host process started in
// that folder, and compares the exit code and both streams. The fixture holds the folder for one
// test, so several runs can share the files that test wrote. Two tests also call the engine inside
// this process: one loads and saves an image through private entry points before a host runs the
// result, the other checks image text without running it.
struct HostRun {
  int status = -1;  // exit code, or 128 + signal
  std::string out, err;
};

class ImageFile : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body; with an empty folder path, write would aim at the
  // root folder.
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
  std::string write(const std::string& name, const std::string& text) { return tmp_.write(name, text); }
  // Runs the host in the test's folder on args[0] (the image) and the rest.
  HostRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    oetk::ImageRunOptions o;
    // args needs at least the image name, which is passed separately and so left out here.
    o.args.assign(args.begin() + 1, args.end());
    o.env = env;
    // Running in the folder lets tests name images and ini files without a path.
    o.workDir = dir_;
    oetk::ImageRun r = oetk::runInTestHost(args.at(0), o);
    return {r.code, r.out, r.err};
  }
  oetk::ImageDir tmp_{"oeimage"};
  // Initialized from tmp_, so it must stay declared after it.
  std::string dir_ = tmp_.path();
};

struct Case {
  const char* name;
  const char* script;  // after the magic line; null: no file written
  std::vector<std::string> env;
  int status;
  std::vector<std::string> out;  // each must appear in stdout
  std::string err;               // must appear in stderr ("" for none expected)
};

TEST_F(ImageFile, DirectivesAndCodes) {
  // Exit numbers from 9000 are normal ends, with the excess as process code: 9007 gives 7 and a
  // silent stderr. Other nonzero ends are announced as errors, as with exit-if-failed 5. In the
  // sums, 1 + 2 + 0x10 is 19, and $r stands for the previous answer, so 2147483647 + -2147483647
  // is 0.
  const Case cases[] = {
      {"print, show and a normal end", "print hello there\nshow imageFileName messageLevel\nexit 9000\n",
       {}, 0, {"hello there\n", "imageFileName=x.icx\n", "messageLevel=1\n"}, ""},
      {"library primitive by module and export name",
       "callprim OeTestPrims oeSumArguments 1 2 0x10\nexit-if-failed 5\nexit 9007\n", {}, 7,
       {"oeSumArguments -> 19\n"}, ""},
      {"a failed primitive and exit-if-failed", "callprim oetestprims oeByteCount 3\nexit-if-failed 5\nexit 0\n",
       {}, 5, {"oeByteCount failed 1/1\n"}, "Exit due to error: 5"},
      {"the last answer as an argument",
       "prim hostEcho 0x7fffffff\ncallprim oetestprims oeSumArguments $r -2147483647\n", {}, 0,
       {"hostEcho -> 2147483647\n", "oeSumArguments -> 0\n"}, ""},
      {"literals", "prim hostEcho \"a \\\"q\\\"\"\nprim hostEcho #sym\nprim hostEcho char:65\n"
                   "prim hostEcho buf:3\nprim hostEcho -5000000000\nprim hostEcho nil\n",
       {}, 0, {"hostEcho -> 'a \"q\"'\n", "hostEcho -> #sym\n", "hostEcho -> $A\n", "hostEcho -> #[0 0 0]\n",
               "hostEcho -> -5000000000\n", "hostEcho -> nil\n"}, ""},
      {"missing module", "callprim nosuchmodule foo\nexit 0\n", {}, 38, {},
       "Exit due to error: 38 - Missing Zelko/Smalltalk support DLL"},
      {"missing export", "callprim oetestprims noSuchExport\nexit 0\n", {}, 22, {}, "Exit due to error: 22"},
      {"unknown user primitive", "prim noSuchPrimitive 1\n", {}, 13, {}, "Exit due to error: 13"},
      {"bad directive", "print ok\n\nfrobnicate 1\n", {}, 37, {},
       "x.icx:4: unknown directive 'frobnicate'"},
      {"bad argument", "prim hostEcho 12abc\n", {}, 37, {}, "x.icx:2: bad argument '12abc'"},
      {"unterminated string", "prim hostEcho \"abc\n", {}, 37, {}, "unterminated string"},
      {"missing image", nullptr, {}, 33, {}, "Exit due to error: 33 - Could not open image file"},
      {"fail the image record", "exit 0\n", {"OBJENGINE_FAIL=image"}, 12, {}, "Exit due to error: 12"},
      {"fail the load with a code", "exit 0\n", {"OBJENGINE_FAIL=load:34"}, 34, {}, "Exit due to error: 34"},
      {"fail the target interface", "exit 0\n", {"OBJENGINE_FAIL=target"}, 39, {}, "Exit due to error: 39"},
      {"call-in registration answers a send",
       "callin serve:\nreply sum\nprint registered\n", {}, 0,
       {"registered\n", "callin rc=0 answer=132646 data=ABC\n"}, ""},
      {"call-in send failure", "callin serve:\nreply fail 5\n", {}, 0, {"callin rc=5 answer=0 data=abc\n"}, ""},
      {"move mode on a correct run",
       "recv \"self\"\ncallprim oetestprims oePairCorrect \"arg\"\ncallprim oetestprims oePushPop 2\n"
       "callin serve:\n",
       {"OBJENGINE_MOVE=1"}, 0, {"oePairCorrect -> ('self' 'arg')\n", "callin rc=0"}, ""},
      {"move mode catches a reference held across an allocation",
       "recv \"self\"\ncallprim oetestprims oePairHeldAcross 1\n", {"OBJENGINE_MOVE=1"}, 128 + SIGABRT, {},
       "objengine: stale object reference 0x"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Removes the previous case's image; otherwise the missing-image case would run that one.
    unlink((dir_ + "/x.icx").c_str());
    if (k.script) write("x.icx", std::string("OBJENGINE-IMAGE 1\n") + k.script);
    HostRun r = run({"x.icx"}, k.env);
    EXPECT_EQ(r.status, k.status) << r.out << r.err;
    // Each piece is searched for from the start, so the order of the pieces is not checked.
    for (const auto& o : k.out) {
      EXPECT_NE(r.out.find(o), std::string::npos) << "missing " << o << " in\n" << r.out;
    }
    if (k.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
    }
  }
}

TEST_F(ImageFile, LoadErrorsByKind) {
  // A folder under an image's name must give 34, distinct from the 33 of a missing file.
  mkdir((dir_ + "/dir.icx").c_str(), 0700);
  write("empty.icx", "");
  write("junk.icx", "not an image\nexit 3\n");
  std::string header(32, '\0');
  const uint32_t words[8] = {0x4875781A, 1, 0x12345678, 32, 0, 0, 0, 0xDEADBEEF};
  memcpy(header.data(), words, 32);
  // Text after a 32-byte header must load like plain text: 9004 ends with 4.
  write("saved.icx", header + "OBJENGINE-IMAGE 1\nexit 9004\n");
  std::string bad = header;
  // Byte 4 is the low byte of the second word on a little-endian machine, so this turns its 1 into
  // 3 and leaves the rest valid.
  bad[4] = 3;
  write("badversion.icx", bad + "OBJENGINE-IMAGE 1\nexit 9004\n");
  // The carriage return must not become part of the arguments: 9002 still has to read as a number
  // and end with 2.
  write("crlf.icx", "OBJENGINE-IMAGE 1\r\nprint a\r\nexit 9002\r\n");
  struct LoadCase {
    const char* file;
    int status;
  } cases[] = {{"dir.icx", 34}, {"empty.icx", 37}, {"junk.icx", 37}, {"saved.icx", 4},
               {"badversion.icx", 37}, {"crlf.icx", 2}};
  for (const LoadCase& k : cases) {
    HostRun r = run({k.file});
    EXPECT_EQ(r.status, k.status) << k.file << "\n" << r.err;
  }
}

TEST_F(ImageFile, IniFileBesideTheImageOrNamed) {
  write("x.icx", "OBJENGINE-IMAGE 1\nshow messageLevel newSpaceSize tenureFailedGCCount\n");
  // Covers names in another case, spaces around '=', a hexadecimal value (0x100 is 256), an
  // unknown name that is passed over, and a value that is no number, for which 0 is expected.
  write("x.ini", "[vm]\n; comment\nMessageLevel = 7\nnewspacesize=0x100\nunknown=5\nTenureFailedGCCount=abc\n");
  write("other.ini", "messageLevel=3\n");
  HostRun r = run({"x.icx"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "messageLevel=7\nnewSpaceSize=256\ntenureFailedGCCount=0\n");
  // A named ini file replaces x.ini and is not added to it: newSpaceSize is back at 4194304, not
  // 256.
  r = run({"x.icx", "-ini:other.ini"});
  EXPECT_EQ(r.out, "messageLevel=3\nnewSpaceSize=4194304\ntenureFailedGCCount=0\n");
  // A named file that is missing does not bring x.ini back either; messageLevel is 1, not 7.
  r = run({dir_ + "/x.icx", "-ini:missing.ini"});
  EXPECT_EQ(r.out, "messageLevel=1\nnewSpaceSize=4194304\ntenureFailedGCCount=0\n");
}

TEST_F(ImageFile, LoadEndsTheSplash) {
  write("x.icx", "OBJENGINE-IMAGE 1\nprint running\n");
  HostRun r = run({"x.icx", "-splash"});
  EXPECT_EQ(r.status, 0);
  // The message must come before the first directive's output, and only when -splash was given.
  EXPECT_EQ(r.out, "WinPostMsg hwnd=77 msg=0x2a\nrunning\n");
  r = run({"x.icx"});
  EXPECT_EQ(r.out, "running\n");
}

TEST_F(ImageFile, PrivateEntriesLoadAndSaveAnImage) {
  using Load = int32_t (*)(const char*, ImageRecord*);
  using Save = int32_t (*)(VmContext*, const char*, const void*);
  using Value = uint32_t (*)(VmContext*);
  using Swap = void (*)(void*);
  // Each of these ids must have an entry; -1 is the answer for an unknown id.
  for (int32_t id : {6820, 22782, 7535, 27302, 31796}) EXPECT_NE(RyPrivateCall(id), -1) << id;
  EXPECT_EQ(RyPrivateCall(1), -1);
  // The numbers are turned into function pointers, so the compiler cannot check these signatures
  // against the real functions; they must be kept in step by hand.
  auto load = reinterpret_cast<Load>(RyPrivateCall(6820));
  auto save = reinterpret_cast<Save>(RyPrivateCall(22782));
  auto value1 = reinterpret_cast<Value>(RyPrivateCall(7535));
  auto swap = reinterpret_cast<Swap>(RyPrivateCall(31796));
  std::string in = write("in.icx", "OBJENGINE-IMAGE 1\nprint saved\nexit 9001\n");
  ImageRecord* image = RyInitializeImage();
  ASSERT_TRUE(image);
  // The failed load comes first on purpose: the same record must still accept a good image
  // afterwards.
  EXPECT_EQ(load((dir_ + "/none.icx").c_str(), image), 33);
  ASSERT_EQ(load(in.c_str(), image), 0);
  EXPECT_EQ(value1(image->vmContext), 2u);  // two directives
  uint32_t header[8] = {0x4875781A, 1, 0x12345678, 32, 2, 0, 0, 0xDEADBEEF};
  std::string out = dir_ + "/out.icx";
  ASSERT_EQ(save(image->vmContext, out.c_str(), header), 0);
  EXPECT_EQ(save(image->vmContext, (dir_ + "/no/such/dir.icx").c_str(), header), 44);
  RyShutdownImage(image);
  // The saved file is proved by running it in a new process: 9001 ends with 1, and the print
  // directive survived the round.
  HostRun r = run({"out.icx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "saved\n");
  // Swaps the bytes of the words in place, so 0x4875781A becomes 0x1A787548.
  swap(header);
  EXPECT_EQ(header[0], 0x1A787548u);
  EXPECT_EQ(header[2], 0x78563412u);
}

// The runner itself: output well beyond a pipe's buffer on both streams
// comes back whole (a runner reading one stream at a time would block the
// host), merged output keeps the order written, and a host that cannot be
// executed is reported, not hung on.
TEST_F(ImageFile, RunnerCollectsLargeOutputAndReportsAMissingHost) {
  std::string script = "OBJENGINE-IMAGE 1\n", expected;
  // The expected text comes to 94890 bytes, more than the 65536 a Linux pipe holds by default.
  for (int i = 0; i < 4000; ++i) {
    script += "print line " + std::to_string(i) + " of a long run\n";
    expected += "line " + std::to_string(i) + " of a long run\n";
  }
  write("big.icx", script + "frobnicate\n");
  write("bigok.icx", script + "callprim nosuchmodule foo\n");
  HostRun r = run({"big.icx"});
  EXPECT_EQ(r.status, 37);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("big.icx:4002: unknown directive 'frobnicate'"), std::string::npos) << r.err;
  r = run({"bigok.icx"});
  EXPECT_EQ(r.status, 38);
  // A missing module shows up only when its directive runs, so here all the output comes before
  // the failure.
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.err.find("Exit due to error: 38"), std::string::npos) << r.err;
  oetk::ImageRunOptions merged = oetk::mergedOutput();
  merged.workDir = dir_;
  oetk::ImageRun m = oetk::runInTestHost("bigok.icx", merged);
  EXPECT_TRUE(m.exited);
  EXPECT_EQ(m.code, 38);
  // rfind from position 0 tests for a prefix; the next search starts behind that prefix, so the
  // error text must follow all of the ordinary output.
  EXPECT_EQ(m.out.rfind(expected, 0), 0u);
  EXPECT_NE(m.out.find("Exit due to error: 38", expected.size()), std::string::npos);
  EXPECT_EQ(m.err, "");
  // The fork succeeds and only execve fails, so this counts as a normal exit with 127, and the
  // child's own message arrives through the stderr pipe.
  oetk::ImageRun missing = oetk::runImage(dir_ + "/no-such-host", "", "x.icx");
  EXPECT_TRUE(missing.exited);
  EXPECT_EQ(missing.code, 127);
  EXPECT_NE(missing.err.find("cannot execute"), std::string::npos) << missing.err;
}

TEST(ImageText, CheckWithoutLoading) {
  char msg[128];
  struct Case {
    const char* text;
    int32_t code;
    const char* message;
  } cases[] = {{"OBJENGINE-IMAGE 1\nexit 1\n", 0, ""},
               {"OBJENGINE-IMAGE 1", 0, ""},
               {"OBJENGINE-IMAGE 2\n", 37, "1: not an image file"},
               {"OBJENGINE-IMAGE 1\nexit\n", 37, "2: exit needs a number"},
               {"OBJENGINE-IMAGE 1\nreply fail 0\n", 37, "2: reply takes"},
               {"OBJENGINE-IMAGE 1\nshow bogus\n", 37, "2: unknown field 'bogus'"},
               {"OBJENGINE-IMAGE 1\n# comment\n  \nbuf:3\n", 37, "4: unknown directive"},
               {"OBJENGINE-IMAGE 1\nprim x buf:99999999999\n", 37, "2: bad argument"}};
  for (const Case& k : cases) {
    EXPECT_EQ(OeCheckImageText(k.text, strlen(k.text), msg, sizeof msg), k.code) << k.text;
    EXPECT_EQ(std::string(msg).rfind(k.message, 0), 0u) << msg;
  }
  // An array, so that sizeof sees past the embedded zero where strlen would stop; the 1 taken off
  // is the literal's own terminator.
  const char nul[] = "OBJENGINE-IMAGE 1\nprint a\0b\n";
  EXPECT_EQ(OeCheckImageText(nul, sizeof nul - 1, msg, sizeof msg), 37);
}

}  // namespace
