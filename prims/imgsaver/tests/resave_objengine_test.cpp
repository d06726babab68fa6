// Tests of RyLoadAndSaveImage on the objengine stand-in: a real image file
// re-saved through the VM's own private entries, the output's header checked
// byte for byte and the output loaded and run again; and the result codes
// that real files and the VM's failure modes produce.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "imgsaver.h"
#include "objengine.h"
#include "objengine_control.h"

namespace {

// Two directives, 25 bytes in all: "print re-saved" and its newline are 15, "exit 9007" and its
// newline are 10. The saved header must report both numbers, and 9007 is what run() must answer.
const char kScript[] = "print re-saved\nexit 9007\n";

class ResaveObjengine : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/imgsaver-oe-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Runs after every test, also one that stopped at a failed assertion, so the step armed in
    // NoImageRecordAnswers12 does not carry over into the next test.
    OeFailStep(nullptr, 0);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  std::string path(const char* name) { return dir + "/" + name; }

  // O_TRUNC matters because the loops below write in.icx again and again: a 20-byte input written
  // over a longer one must not keep its tail.
  std::string write(const char* name, const std::string& bytes) {
    std::string p = path(name);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    return p;
  }

  // A file that cannot be opened reads as an empty string, so callers check the size before they
  // look at the bytes.
  static std::string read(const std::string& p) {
    std::string out;
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fd);
    return out;
  }

  // Eight little-endian words, 32 bytes. Word 3 is the header's own size, and v1 and v2 land at
  // offsets 16 and 20.
  static std::string header(uint32_t magic, uint32_t version, uint32_t v1 = 0, uint32_t v2 = 0) {
    std::string h(32, '\0');
    const uint32_t w[8] = {magic, version, 0x12345678, 32, v1, v2, 0, 0xDEADBEEF};
    for (int i = 0; i < 8; ++i) kov::writeLe32(h.data() + 4 * i, w[i]);
    return h;
  }

  // The two 99s are deliberately not the values a save produces (2 and 25), so a header merely
  // copied from input to output would fail the comparison.
  static std::string image(uint32_t version) {
    return header(0x4875781A, version, 99, 99) + "OBJENGINE-IMAGE 1\n" + kScript;
  }

  // Loads and runs an image file as a launcher does.
  static int32_t run(const std::string& file) {
    ImageRecord* image = RyInitializeImage();
    if (!image) return -1;
    strncpy(image->imageFileName, file.c_str(), RY_NAME_BUFFER - 1);
    int32_t rc = RyLoadFileImage(0, nullptr, nullptr, image);
    // Only a loaded image is executed, so the answer is either the load's failure code or the
    // script's exit code. The record is shut down on both paths.
    if (rc == 0) rc = RyExecuteImage(image);
    RyShutdownImage(image);
    return rc;
  }
};

TEST_F(ResaveObjengine, WritesTheHeaderByteForByteAndTheImageStillRuns) {
  for (uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    std::string in = write("in.icx", image(version));
    std::string out = path("out.icx");
    ASSERT_EQ(RyLoadAndSaveImage(in.c_str(), out.c_str()), 0);
    std::string saved = read(out);
    // Stops the test here on a short file, because memcmp below reads 32 bytes and substr(32)
    // throws when the string is shorter than that.
    ASSERT_GE(saved.size(), 32u);
    // The stand-in's header values: the number of directives and the
    // length of the script.
    const uint8_t expected[32] = {
        0x1A, 0x78, 0x75, 0x48, uint8_t(version), 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 32, 0, 0, 0,
        2, 0, 0, 0, uint8_t(strlen(kScript)), 0, 0, 0, 0, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(memcmp(saved.data(), expected, 32), 0);
    EXPECT_EQ(saved.substr(32), std::string("OBJENGINE-IMAGE 1\n") + kScript);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(out), 9007);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "re-saved\n");
  }
}

TEST_F(ResaveObjengine, ResultCodes) {
  struct Case {
    const char* what;
    std::string bytes;  // "-": no input file
    int32_t expected;
  };
  const std::string good = image(2);
  const Case cases[] = {
      {"missing input", "-", 33},
      {"20-byte input", good.substr(0, 20), 34},
      {"not an image file", std::string(40, 'x'), 37},
      {"version 3", header(0x4875781A, 3) + "OBJENGINE-IMAGE 1\n", 37},
      // The header passes; the VM's load refuses the directive.
      {"the load entry's code", header(0x4875781A, 2) + "OBJENGINE-IMAGE 1\nbogus\n", 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The missing input has a name of its own, since in.icx may exist from another case.
    std::string in = c.bytes == "-" ? path("none.icx") : write("in.icx", c.bytes);
    // All cases share this output path, which works because none may create it; a file left by one
    // case would also fail the check in those after it.
    std::string out = path("out.icx");
    EXPECT_EQ(RyLoadAndSaveImage(in.c_str(), out.c_str()), c.expected);
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "no output written";
  }
}

TEST_F(ResaveObjengine, NoImageRecordAnswers12) {
  // The input is a good image, so the 12 can come only from the step armed next.
  std::string in = write("in.icx", image(2));
  OeFailStep(OE_STEP_IMAGE, 0);
  EXPECT_EQ(RyLoadAndSaveImage(in.c_str(), path("out.icx").c_str()), 12);
}

TEST_F(ResaveObjengine, AFailedSaveAnswersTheSaveResult) {
  std::string in = write("in.icx", image(2));
  // The parent directory does not exist, so the load succeeds and the save cannot create its file.
  // Only a nonzero result is required, not a particular code.
  std::string out = path("no-such-dir/out.icx");
  int32_t rc = RyLoadAndSaveImage(in.c_str(), out.c_str());
  EXPECT_NE(rc, 0);
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(ResaveObjengine, ExportIsFoundByName) {
  std::string lib = std::string(KOV_BIN_DIR) + "/libimgsaver.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_NE(dlsym(h, "RyLoadAndSaveImage"), nullptr);
  // The mangled name of imgsaver::loadAndSave, the inner function that takes the VM entries; it
  // must stay hidden while the C export above is visible.
  EXPECT_EQ(dlsym(h, "_ZN8imgsaver11loadAndSaveERKNS_9VmEntriesEPKcS4_"), nullptr);
  dlclose(h);
}

}  // namespace
