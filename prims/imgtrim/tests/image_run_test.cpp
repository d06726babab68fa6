// The library bound by module name and called from an image run in a real
// host process (the stand-in's test host), as the packager's image calls it:
// answers and failures as the host prints them, and the exit code of a
// normal end.
#include <gtest/gtest.h>

#include <string>

#include "image_run.h"

namespace {

TEST(ImageRun, PrimitivesAnswerInARealImageRun) {
  // "abcdAF": a 4-byte header, then opcode 65 ('A') with the Character
  // operand 0x46 (code 4), which becomes the low byte of E[4]*16+6, 'v'.
  oetk::ImageRun run = oetk::runImageText("imgtrim-image", "trim.img",
                                           "OBJENGINE-IMAGE 1\n"
                                           "callprim imgtrim RyMakeAssociationConstant 1 buf:8\n"
                                           "callprim ImgTrim RyRemoveInstanceVariable 2 buf:8\n"
                                           "callprim imgtrim RyMakeIvarIndirect 0 buf:8\n"
                                           "callprim imgtrim RyMakeAssociationGlobal nil buf:8\n"
                                           "callprim imgtrim RyByteCodeArrayEbcdicFix\n"
                                           "recv \"abcdAF\"\n"
                                           "callprim imgtrim RyByteCodeArrayEbcdicFix\n"
                                           "exit 9000\n",
                                           oetk::mergedOutput());
  const std::string& out = run.out;
  ASSERT_TRUE(run.exited) << out << run.err;
  EXPECT_EQ(run.code, 0) << out;
  EXPECT_EQ(out,
            "RyMakeAssociationConstant -> false\n"
            "RyRemoveInstanceVariable -> true\n"
            "RyMakeIvarIndirect failed 2/1\n"
            "RyMakeAssociationGlobal failed 1/1\n"
            "RyByteCodeArrayEbcdicFix failed 1/0\n"
            "RyByteCodeArrayEbcdicFix -> 'abcdAv'\n");
}

}  // namespace
