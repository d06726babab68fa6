// image_run_test.cpp: the library bound by module name and called from an
// image run in a real host process (the stand-in's test host), as an image
// calls it: answers and failures as the host prints them, exit code of a
// normal end.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "image_run.h"

namespace {

TEST(ImageRun, PrimitivesAnswerInARealImageRun) {
  // The host lives in the tests folder, the library beside the other
  // programs: the loader's path leads there.
  oetk::ImageRun run = oetk::runImageText("miscprim-image", "prims.img",
                                           "OBJENGINE-IMAGE 1\n"
                                           "callprim miscprim bytesHash32 \"abc\" 0\n"
                                           "callprim MiscPrim intHash32 0 0\n"
                                           "callprim miscprim bytesHash32 nil 0\n"
                                           "callprim miscprim intHash32 -1 0\n"
                                           "callprim miscprim kovVersion\n"
                                           "exit 9000\n",
                                           oetk::mergedOutput());
  const std::string& out = run.out;
  ASSERT_TRUE(run.exited) << out << run.err;
  EXPECT_EQ(run.code, 0) << out;
  EXPECT_NE(out.find("bytesHash32 -> 622741395\n"), std::string::npos) << out;
  EXPECT_NE(out.find("intHash32 -> 177526484\n"), std::string::npos) << out;
  EXPECT_NE(out.find("bytesHash32 failed 1/1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("intHash32 failed 4/1\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(kovVersion -> 'V6\.00, [A-Z][a-z]{2} [ 123]\d \d{4} @ \d\d:\d\d:\d\d')")))
      << out;
}

}  // namespace
