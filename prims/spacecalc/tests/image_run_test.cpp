// image_run_test.cpp: the statistics primitives bound by module name and
// called from an image run in a real host process (the stand-in's test
// host): a receiver that is not an Array of classes fails as the host
// prints it, and the run ends normally.
#include <gtest/gtest.h>

#include <string>

#include "image_run.h"

namespace {

TEST(SpaceCalcImageRun, PrimitivesAreBoundAndFailCleanlyFromAnImage) {
  oetk::ImageRun run = oetk::runImageText("spacecalc-image", "sizes.img",
                                           "OBJENGINE-IMAGE 1\n"
                                           "recv \"not an array\"\n"
                                           "callprim SpaceCalc VMprComputeMemorySizes\n"
                                           "recv nil\n"
                                           "callprim spacecalc VMprComputeNewMemorySizes\n"
                                           "exit-if-failed 9001\n"
                                           "exit 9000\n",
                                           oetk::mergedOutput());
  const std::string& out = run.out;
  ASSERT_TRUE(run.exited) << out << run.err;
  EXPECT_EQ(run.code, 1) << out;  // 9001: the last call failed
  EXPECT_EQ(out,
            "VMprComputeMemorySizes failed 1/0\n"
            "VMprComputeNewMemorySizes failed 1/0\n")
      << out;
}

}  // namespace
