// The call-in library in the test's own process: every result code, the
// text-copy rule, data below and above 4 GiB, and that a failed start or a
// stop leaves nothing loaded (ASan reports any leak).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "callin.h"
#include "lowmem.h"
#include "objengine_control.h"
#include "test_files.h"

namespace {

// Drives zostart, zorun and zostop inside the test process against small images that each test
// writes to its own temporary folder. start and stop wrap the first and last call and check the
// result code and the caller's handle place; in between, tests send requests and look straight
// into the CallinHandle and its shared block. A handle that start returns must go back through
// stop before the test ends. Failure injection, environment variables and the current folder
// belong to the whole process, so each change to them is undone again.
class Callin : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir / "app.icx";
    vmt::writeFile(image, vmt::imageText({"callin serve", "reply sum"}));
  }
  void TearDown() override { OeFailStep(nullptr, 0); }
  void* start(const std::string& name, int32_t want = 0) {
    // The place starts out non-null so that the null check after a failure shows zostart cleared
    // it; the -1 in rc likewise shows up a call that stored no result.
    void* h = reinterpret_cast<void*>(1);
    int32_t rc = -1;
    zostart(name.c_str(), &h, &rc);
    EXPECT_EQ(rc, want) << name;
    if (want != 0) {
      EXPECT_EQ(h, nullptr);
    }
    return h;
  }
  void stop(void*& h) {
    int32_t rc = -1;
    zostop(&h, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(h, nullptr);
  }
  vmt::TempDir dir;
  std::string image;
};

TEST_F(Callin, StartRunStopAndTheTextCopyRule) {
  void* h = start(image);
  ASSERT_NE(h, nullptr);
  auto* handle = static_cast<CallinHandle*>(h);
  EXPECT_EQ(handle->magic, ZO_MAGIC);
  EXPECT_STREQ(handle->arguments[0], "ZOXT");
  EXPECT_EQ(std::string(handle->arguments[1]), "-i" + image);
  EXPECT_STREQ(handle->arguments[2], "-lcon");
  EXPECT_EQ(handle->arguments[3], nullptr);
  EXPECT_EQ(handle->environment[0], nullptr);

  // The image answers sum(data) + 256 * len(text1) + 65536 * len(text2),
  // each text as the block holds it.
  std::string seventy(70, 'x');
  struct Case {
    const char* what;
    std::string text1, text2;
    uint32_t want;
  } cases[] = {
      {"plain", "abc", "de", 3 * 256 + 2 * 65536},
      {"70 characters fill 64 without a NUL", seventy, seventy, 64 * 256 + 64 * 65536},
      {"stops before a blank, a ! or a NUL", "ab cd", "x!y", 2 * 256 + 1 * 65536},
      {"empty texts", "", "", 0},
      {"after long texts, short ones are NUL-padded", "q", "", 256},
  };
  // All cases share one handle, and their order matters: x's left in the block by the 70-character
  // case would lengthen the later "q" and push its answer above 256. With no data the sum is 0, so
  // "abc" and "de" give 768 + 131072 = 131840.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t rc = -1;
    uint32_t result = 0;
    zorun(&h, c.text1.c_str(), c.text2.c_str(), 0, nullptr, &rc, &result);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(result, c.want);
  }
  // The block as the image sees it after the 70-character request.
  int32_t rc = -1;
  zorun(&h, seventy.c_str(), "y", 0, nullptr, &rc, nullptr);
  ASSERT_EQ(rc, 0);
  auto* block = static_cast<CallinSharedBlock*>(lowPointer(handle->sharedBlock));
  // All 64 bytes are text with no NUL among them, so the length is given; reading up to a NUL
  // would run past the field.
  EXPECT_EQ(std::string(block->text1, 64), std::string(64, 'x'));
  EXPECT_EQ(block->text2[0], 'y');
  EXPECT_EQ(block->text2[1], '\0');
  stop(h);
}

TEST_F(Callin, DataBelowAndAbove4GiBReachesTheImageAndComesBack) {
  void* h = start(image);
  ASSERT_NE(h, nullptr);
  char* low = static_cast<char*>(lowAlloc(8));
  std::string high = "abc";  // the test's own memory, above 4 GiB
  ASSERT_GT(reinterpret_cast<uintptr_t>(high.data()), 0xFFFFFFFFull);
  memcpy(low, "abc", 3);
  for (char* data : {low, high.data()}) {
    int32_t rc = -1;
    uint32_t result = 0;
    zorun(&h, "", "", 3, data, &rc, &result);
    EXPECT_EQ(rc, 0);
    // 97 + 98 + 99 = 294 in both passes. Each pass has its own buffer, since the first one is
    // upper-cased by now and would add up to 198.
    EXPECT_EQ(result, uint32_t('a' + 'b' + 'c'));
    EXPECT_EQ(std::string(data, 3), "ABC");  // the image upper-cased it in place
  }
  // A negative length with no data passes length 0 and data 0.
  int32_t rc = -1;
  uint32_t result = 1;
  // Only a positive length demands data: 5 with null data is ZO_NO_DATA, while -5 is accepted and
  // leaves 256 * 1 for the text.
  zorun(&h, "a", "", -5, nullptr, &rc, &result);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(result, 256u);
  auto* block =
      static_cast<CallinSharedBlock*>(lowPointer(static_cast<CallinHandle*>(h)->sharedBlock));
  EXPECT_EQ(block->length, 0u);
  EXPECT_EQ(block->data, 0u);
  lowFree(low);
  stop(h);
}

TEST_F(Callin, NullPointersAndBadHandles) {
  void* good = start(image);
  ASSERT_NE(good, nullptr);
  CallinHandle wrongMagic{};
  wrongMagic.magic = 0x12345678;
  CallinHandle noImage{};
  noImage.magic = ZO_MAGIC;
  // A copy of a live handle with one field changed, so nothing but the receiver check can refuse
  // it. It names the same image as good and must not be passed to zostop.
  CallinHandle noReceiver = *static_cast<CallinHandle*>(good);
  noReceiver.receiver = 0;
  void* pWrong = &wrongMagic;
  void* pNoImage = &noImage;
  void* pNoReceiver = &noReceiver;
  void* pNull = nullptr;
  char data[4] = {};

  // The rows also fix the order of the later checks: missing data before magic, magic before
  // image, image before receiver. wrongMagic has no image either yet gives ZO_BAD_HANDLE, and
  // noImage has no receiver yet gives ZO_NO_IMAGE.
  struct RunCase {
    const char* what;
    void** place;
    const char *t1, *t2;
    int32_t length;
    const void* data;
    int32_t want;
  } runs[] = {
      {"null place", nullptr, "a", "b", 0, nullptr, ZO_NULL_ARGUMENT},
      {"null handle", &pNull, "a", "b", 0, nullptr, ZO_NULL_ARGUMENT},
      {"null first text", &good, nullptr, "b", 0, nullptr, ZO_NULL_ARGUMENT},
      {"null second text", &good, "a", nullptr, 0, nullptr, ZO_NULL_ARGUMENT},
      {"length without data", &good, "a", "b", 5, nullptr, ZO_NO_DATA},
      {"null data is checked before the magic", &pWrong, "a", "b", 5, nullptr, ZO_NO_DATA},
      {"wrong magic", &pWrong, "a", "b", 4, data, ZO_BAD_HANDLE},
      {"no image", &pNoImage, "a", "b", 0, nullptr, ZO_NO_IMAGE},
      {"no receiver", &pNoReceiver, "a", "b", 0, nullptr, ZO_NOT_REGISTERED},
  };
  for (const RunCase& c : runs) {
    SCOPED_TRACE(c.what);
    int32_t rc = -1;
    zorun(c.place, c.t1, c.t2, c.length, c.data, &rc, nullptr);
    EXPECT_EQ(rc, c.want);
  }
  struct StopCase {
    const char* what;
    void** place;
    int32_t want;
  } stops[] = {{"null place", nullptr, ZO_NULL_ARGUMENT},
               {"null handle", &pNull, ZO_NULL_ARGUMENT},
               {"wrong magic", &pWrong, ZO_BAD_HANDLE},
               {"no image", &pNoImage, ZO_NO_IMAGE}};
  for (const StopCase& c : stops) {
    SCOPED_TRACE(c.what);
    int32_t rc = -1;
    zostop(c.place, &rc);
    EXPECT_EQ(rc, c.want);
  }
  int32_t rc = -1;
  void* place = reinterpret_cast<void*>(1);
  zostart(nullptr, &place, &rc);
  EXPECT_EQ(rc, ZO_NULL_ARGUMENT);
  zostart("x", nullptr, &rc);
  EXPECT_EQ(rc, ZO_NULL_ARGUMENT);

  // A null result-code pointer makes every call do nothing.
  void* untouched = reinterpret_cast<void*>(1);
  zostart(image.c_str(), &untouched, nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<void*>(1));
  zorun(&good, "a", "b", 0, nullptr, nullptr, nullptr);
  zostop(&good, nullptr);
  EXPECT_NE(good, nullptr);

  stop(good);
  zostop(&good, &rc);  // the place was cleared: no use of the freed block
  EXPECT_EQ(rc, ZO_NULL_ARGUMENT);
}

TEST_F(Callin, FailedStartsLeaveNothingLoaded) {
  std::string silent = dir / "silent.icx";
  vmt::writeFile(silent, vmt::imageText({"print no registration"}));
  std::string early = dir / "early.icx";
  vmt::writeFile(early, vmt::imageText({"exit 9001"}));
  std::string junk = dir / "junk.icx";
  vmt::writeFile(junk, "not an image\n");

  start(silent, ZO_NOT_REGISTERED);
  start(early, 9001);
  start(junk, 37);
  start(dir / "missing.icx", 33);  // an explicit name is not searched
  OeFailStep(OE_STEP_IMAGE, 0);
  start(image, ZO_START_FAILED);
  // The injected 39 does not reach the caller: a failure in this step gives ZO_START_FAILED,
  // unlike the load codes 33 and 37 above, which come back as they are.
  OeFailStep(OE_STEP_TARGET, 39);
  start(image, ZO_START_FAILED);
  OeFailStep(nullptr, 0);
  setenv("CALLIN_FAIL_HANDLE", "1", 1);
  start(image, ZO_NO_MEMORY);
  unsetenv("CALLIN_FAIL_HANDLE");

  // After all that, a start works and serves requests.
  void* h = start(image);
  ASSERT_NE(h, nullptr);
  int32_t rc = -1;
  uint32_t result = 0;
  zorun(&h, "ab", "", 0, nullptr, &rc, &result);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(result, 512u);
  stop(h);
}

TEST_F(Callin, NoNameSearchesAndGives4004WhenNothingIsFound) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  vmt::makeDirs(dir / "empty");
  ASSERT_EQ(chdir((dir / "empty").c_str()), 0);
  start("", ZO_NO_IMAGE_FILE);
  start(" leading blank", ZO_NO_IMAGE_FILE);  // the copy stops at once
  // The search finds "image" in the current folder.
  vmt::writeFile(dir / "empty/image", vmt::imageText({"callin serve"}));
  void* h = start("");
  // Not a fatal assertion, so that the current folder is put back below even if this start fails.
  EXPECT_NE(h, nullptr);
  if (h) stop(h);
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(Callin, TheNameStopsBeforeABlankOrAnExclamationMark) {
  vmt::writeFile(dir / "my", vmt::imageText({"callin serve"}));
  // Both names are cut to "my" at the first blank or exclamation mark. The cut applies to the
  // whole path, so the temporary folder's path must contain neither.
  for (std::string name : {dir / "my image!x", dir / "my!image"}) {
    void* h = start(name);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(std::string(static_cast<CallinHandle*>(h)->imageName), dir / "my");
    stop(h);
  }
}

TEST_F(Callin, ASendFailureLeavesTheHandleValid) {
  std::string failing = dir / "fail.icx";
  vmt::writeFile(failing, vmt::imageText({"callin serve", "reply fail 45"}));
  void* h = start(failing);
  ASSERT_NE(h, nullptr);
  // The second round shows the handle still serves after a failed send; the 7 shows that result is
  // left alone on failure.
  for (int i = 0; i < 2; ++i) {
    int32_t rc = -1;
    uint32_t result = 7;
    zorun(&h, "a", "b", 0, nullptr, &rc, &result);
    EXPECT_EQ(rc, 45);
    EXPECT_EQ(result, 7u);
  }
  stop(h);
}

}  // namespace
