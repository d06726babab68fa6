// A host program of the call-in library, run as a real process: it starts
// an image in its own process, sends requests and stops it.
#include <gtest/gtest.h>

#include "test_files.h"

namespace {

std::string host() { return std::string(KOV_TEST_DIR) + "/callinhost"; }

TEST(CallinProcess, AHostStartsSendsAndStops) {
  vmt::TempDir dir;
  vmt::writeFile(dir / "serve.icx", vmt::imageText({"print starting", "callin serve"}));
  for (const char* move : {"0", "1"}) {
    SCOPED_TRACE(move);
    vmt::RunOptions o;
    o.env = {{"OBJENGINE_MOVE", move}};
    auto r = vmt::run(host(), {dir / "serve.icx", "abc", "hello!world"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // 'a'+'b'+'c' + 256*3; the text stops before "!" (256*5), the data
    // does not (its 11 bytes add up to 1117).
    EXPECT_EQ(r.out,
              "starting\nzostart 0\nzorun abc -> 0 1062 ABC\n"
              "zorun hello!world -> 0 2397 HELLO!WORLD\nzostop 0\n");
  }
}

TEST(CallinProcess, AnImageThatDoesNotRegisterGives4006) {
  vmt::TempDir dir;
  vmt::writeFile(dir / "silent.icx", vmt::imageText({"print no registration"}));
  auto r = vmt::run(host(), {dir / "silent.icx", "abc"});
  EXPECT_EQ(r.out, "no registration\nzostart 4006\n");
  EXPECT_EQ(r.status, 4006 & 0xFF);
  auto missing = vmt::run(host(), {dir / "missing.icx"});
  EXPECT_EQ(missing.out, "zostart 33\n");
  EXPECT_EQ(missing.err, "");  // a load failure is only a result code
}

}  // namespace
