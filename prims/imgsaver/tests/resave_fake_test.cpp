// Tests of the re-save against a fake VM: an entry table in which each
// private entry can be missing and each step can fail, recording what the
// re-save asked for, in which order, and what it handed to the save entry.
// These pin down the result codes, the order of the checks, the release of
// the file and the image record on every path, and the header as built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "image_header.h"
#include "resave.h"

namespace {

using namespace imgsaver;

// Runs loadAndSave on a table of fake VM calls and compares its answer with a log of what it did.
// A test sets the failure knobs in FakeVm, the fake functions reach that object through gVm, act
// on the knobs and record their calls, and the test then reads the record. The fixture has to set
// gVm before the first call, and a test that runs several cases assigns a new FakeVm over the old
// one between them. Files are real ones in a temporary directory, while loading and saving touch
// no file.
struct FakeVm {
  std::vector<int32_t> missing;    // private entries answered with -1
  bool noImage = false;            // initializeImage answers null
  int32_t loadResult = 0;
  uint32_t loadedVersion = 2;      // imageVersion the load leaves
  int32_t saveResult = 0;

  // What happened.
  std::vector<int32_t> requested;  // private entry numbers, in order
  std::vector<std::string> steps;  // "open", "close", "load", "save", "swap", "shutdown"
  int openFiles = 0;
  bool fileOpenAtLoad = false;
  // A copy, because resaveLoaded builds the header in a local variable that is gone once
  // loadAndSave returns.
  ImageFileHeader saved{};
  // This and the frame chain are captured inside the save call, which shows that they were set
  // before it and not merely by the end.
  uint32_t saveSettingAtSave = 0;
  ObjectRef frameChainAtSave = 0;
  std::string loadedName, savedName;
  VmContext* valueContext[2] = {};

  // Both records live inside FakeVm, so assigning a new FakeVm clears them in place and gVm stays
  // valid.
  ImageRecord image{};
  VmContext context{};
};

// VmEntries holds plain function pointers with no room for a state argument, so the fakes find
// their state here. Null outside a test.
FakeVm* gVm = nullptr;

int32_t fakeLoad(const char* name, ImageRecord* image) {
  gVm->steps.push_back("load");
  gVm->loadedName = name;
  gVm->fileOpenAtLoad = gVm->openFiles > 0;
  // The version is set even when loadResult is nonzero; resaveLoaded returns on that code before
  // looking at it.
  image->imageVersion = gVm->loadedVersion;
  return gVm->loadResult;
}
int32_t fakeSave(VmContext* context, const char* name, const void* header) {
  gVm->steps.push_back("save");
  gVm->savedName = name;
  memcpy(&gVm->saved, header, sizeof gVm->saved);
  // Goes back from the context to the image record, a link that fakeInitializeImage makes.
  gVm->saveSettingAtSave = context->imageRecord->saveSetting;
  gVm->frameChainAtSave = context->frameChain;
  return gVm->saveResult;
}
uint32_t fakeValue1(VmContext* context) {
  gVm->valueContext[0] = context;
  return 0x01020304;
}
uint32_t fakeValue2(VmContext* context) {
  gVm->valueContext[1] = context;
  return 0xA0B0C0D0;
}
void fakeSwap(void* header) {
  gVm->steps.push_back("swap");
  auto* w = static_cast<uint32_t*>(header);
  for (int i = 0; i < 8; ++i) w[i] = __builtin_bswap32(w[i]);
}

intptr_t fakePrivateCall(int32_t id) {
  // Logged before the missing check, so the refused number is the last one in the list.
  gVm->requested.push_back(id);
  for (int32_t m : gVm->missing)
    if (m == id) return -1;
  switch (id) {
    case kEntryLoadImage: return reinterpret_cast<intptr_t>(&fakeLoad);
    case kEntrySaveImage: return reinterpret_cast<intptr_t>(&fakeSave);
    case kEntryHeaderValue1: return reinterpret_cast<intptr_t>(&fakeValue1);
    case kEntryHeaderValue2: return reinterpret_cast<intptr_t>(&fakeValue2);
    case kEntrySwapHeader: return reinterpret_cast<intptr_t>(&fakeSwap);
    default: return -1;
  }
}
ImageRecord* fakeInitializeImage() {
  // Logged before the failure check: a refused record shows as "image" with no "shutdown" after
  // it.
  gVm->steps.push_back("image");
  if (gVm->noImage) return nullptr;
  // Linked both ways: resaveLoaded takes the context from the image, fakeSave the image from the
  // context.
  gVm->image.vmContext = &gVm->context;
  gVm->context.imageRecord = &gVm->image;
  gVm->context.frameChain = 0x1000;  // some frame
  return &gVm->image;
}
void fakeShutdown(ImageRecord* image) {
  EXPECT_EQ(image, &gVm->image);
  gVm->steps.push_back("shutdown");
}
int32_t fakeOpen(const char* path, int32_t flags, int32_t mode) {
  EXPECT_EQ(flags, 1);
  EXPECT_EQ(mode, 0);
  // The attempt is logged even if it fails, but openFiles counts successes, so a missing file
  // gives "open" without "close" and a count of 0.
  gVm->steps.push_back("open");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  ++gVm->openFiles;
  return fd;
}
int32_t fakeRead(int32_t fd, void* buffer, int32_t count) {
  ssize_t n = read(fd, buffer, size_t(count));
  // readHeader takes zero and negative answers alike as a short header, code 34.
  return n < 0 ? -errno : int32_t(n);
}
int32_t fakeClose(int32_t fd) {
  gVm->steps.push_back("close");
  --gVm->openFiles;
  return close(fd);
}

// Filled by position, so the order must follow the members of VmEntries.
const VmEntries kFake = {fakePrivateCall, fakeInitializeImage, fakeShutdown,
                         fakeOpen,        fakeRead,            fakeClose};

class ResaveFake : public ::testing::Test {
 protected:
  FakeVm vm;
  std::string dir;

  void SetUp() override {
    gVm = &vm;
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/imgsaver-fake-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    gVm = nullptr;
  }

  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    // Truncation matters because cases reuse in.icx: without it the empty input would still hold
    // the 39 bytes of the first case and pass the header check.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    return path;
  }
};

// A header as a little-endian machine writes it (and its byte-swapped twin
// as a big-endian one does).
std::string header(uint32_t magic, uint32_t version, bool bigEndian = false) {
  const uint32_t words[8] = {magic, version, kByteOrderMark, 32, 7, 8, bigEndian ? 4u : 0u,
                             kHeaderTrailer};
  std::string out(32, '\0');
  for (int i = 0; i < 8; ++i) {
    // The mark 0x12345678 is stored as 12 34 56 78 here, which a little-endian reader sees as
    // kSwappedByteOrderMark.
    if (bigEndian)
      kov::writeBe32(out.data() + 4 * i, words[i]);
    else
      kov::writeLe32(out.data() + 4 * i, words[i]);
  }
  return out;
}

TEST_F(ResaveFake, AMissingEntryAnswers38BeforeAnythingElse) {
  // Literal numbers, so a changed kEntry constant fails here. With 7535 missing, the requests must
  // be 6820, 22782, 7535 and nothing more.
  const std::vector<int32_t> order = {6820, 22782, 7535, 27302, 31796};
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    vm = FakeVm{};
    vm.missing = {order[i]};
    // Neither path exists, so an answer of 38 rather than 33 also shows that the entries are
    // checked before the input.
    EXPECT_EQ(loadAndSave(kFake, "/nonexistent/in", "/nonexistent/out"), 38);
    // Asked in the fixed order, up to the first missing one; no image, no file.
    EXPECT_EQ(vm.requested, std::vector<int32_t>(order.begin(), order.begin() + i + 1));
    EXPECT_TRUE(vm.steps.empty());
  }
}

TEST_F(ResaveFake, FailuresAnswerTheirCodeAndReleaseEverything) {
  const std::string good = header(kImageMagic, 2) + "payload";
  struct Case {
    const char* what;
    std::string bytes;  // the input file; "-" for none
    bool noImage;
    int32_t loadResult;
    int32_t expected;
    std::vector<std::string> steps;
  };
  // With 31 bytes, readHeader asks once more for the last byte, gets 0 and answers 34. The magic
  // 0x1A787548 stored most significant byte first reads as kImageMagic on a little-endian machine
  // until the swap, so that case fails if the magic is checked too early.
  const Case cases[] = {
      {"no image record", good, true, 0, 12, {"image"}},
      {"no input file", "-", false, 0, 33, {"image", "open", "shutdown"}},
      {"empty input", "", false, 0, 34, {"image", "open", "close", "shutdown"}},
      {"20-byte input", good.substr(0, 20), false, 0, 34, {"image", "open", "close", "shutdown"}},
      {"31-byte input", good.substr(0, 31), false, 0, 34, {"image", "open", "close", "shutdown"}},
      {"wrong magic", header(0x4875781B, 2), false, 0, 37,
       {"image", "open", "close", "shutdown"}},
      {"version 3", header(kImageMagic, 3), false, 0, 37, {"image", "open", "close", "shutdown"}},
      {"version 0", header(kImageMagic, 0), false, 0, 37, {"image", "open", "close", "shutdown"}},
      {"other byte order, wrong magic after conversion", header(0x1A787548, 2, true), false, 0,
       37, {"image", "open", "swap", "close", "shutdown"}},
      {"the load fails", good, false, 55, 55, {"image", "open", "close", "load", "shutdown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vm = FakeVm{};
    vm.noImage = c.noImage;
    vm.loadResult = c.loadResult;
    std::string in = c.bytes == "-" ? dir + "/missing.icx" : file("in.icx", c.bytes);
    EXPECT_EQ(loadAndSave(kFake, in.c_str(), (dir + "/out.icx").c_str()), c.expected);
    EXPECT_EQ(vm.steps, c.steps);
    EXPECT_EQ(vm.openFiles, 0);
  }
}

TEST_F(ResaveFake, BuildsTheHeaderAndSaves) {
  for (uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    vm = FakeVm{};
    vm.loadedVersion = version;
    vm.saveResult = 0;
    // The input's version does not decide the output's: the loaded image's does.
    std::string in = file("in.icx", header(kImageMagic, 2) + "rest");
    std::string out = dir + "/out.icx";
    EXPECT_EQ(loadAndSave(kFake, in.c_str(), out.c_str()), 0);
    EXPECT_EQ(vm.steps,
              (std::vector<std::string>{"image", "open", "close", "load", "save", "shutdown"}));
    EXPECT_FALSE(vm.fileOpenAtLoad);
    EXPECT_EQ(vm.loadedName, in);
    EXPECT_EQ(vm.savedName, out);
    // The bytes as a little-endian machine stores them: fakeValue1's 0x01020304 becomes 04 03 02
    // 01, and the flags word is 0 because kBigEndianWriter is not set.
    const uint8_t expected[32] = {
        0x1A, 0x78, 0x75, 0x48, uint8_t(version), 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 32, 0, 0, 0,
        0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, 0, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(memcmp(&vm.saved, expected, 32), 0);
    EXPECT_EQ(vm.valueContext[0], &vm.context);
    EXPECT_EQ(vm.valueContext[1], &vm.context);
    EXPECT_EQ(vm.saveSettingAtSave, 0x10000u);
    // Only a version 1 image loses its frames.
    EXPECT_EQ(vm.frameChainAtSave, version == 1 ? RY_NIL : ObjectRef(0x1000));
  }
}

TEST_F(ResaveFake, AnswersTheSaveResult) {
  // A save failure comes back unchanged, and the image record is still shut down after it.
  vm.saveResult = 44;
  std::string in = file("in.icx", header(kImageMagic, 1));
  EXPECT_EQ(loadAndSave(kFake, in.c_str(), (dir + "/out.icx").c_str()), 44);
  EXPECT_EQ(vm.steps.back(), "shutdown");
}

TEST_F(ResaveFake, HeaderOfTheOtherByteOrderIsConvertedBeforeTheCheck) {
  std::string in = file("in.icx", header(kImageMagic, 2, true));
  EXPECT_EQ(loadAndSave(kFake, in.c_str(), (dir + "/out.icx").c_str()), 0);
  // The swap falls between open and close: it converts the header copy used for the check, while
  // the load gets the file name.
  EXPECT_EQ(vm.steps, (std::vector<std::string>{"image", "open", "swap", "close", "load",
                                                "save", "shutdown"}));
}

TEST_F(ResaveFake, NullInputNameIsAFileThatCannotBeOpened) {
  EXPECT_EQ(loadAndSave(kFake, nullptr, (dir + "/out.icx").c_str()), 33);
  // No "open" step, unlike a missing file: checkInput does not call fileOpen for a null name, yet
  // the answer is the same 33.
  EXPECT_EQ(vm.steps, (std::vector<std::string>{"image", "shutdown"}));
}

}  // namespace
