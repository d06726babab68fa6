// image_run_test.cpp: the verifier bound by module name and called from an
// image run in a real host process (the stand-in's test host), as an image
// calls it: the console text of a sound heap, the answers, a normal end.
#include <gtest/gtest.h>

#include <string>

#include "image_run.h"

namespace {

TEST(HeapCheckImageRun, VerifierRunsFromAnImage) {
  oetk::ImageRun run = oetk::runImageText("heapcheck-image", "verify.img",
                                           "OBJENGINE-IMAGE 1\n"
                                           "recv \"some receiver\"\n"
                                           "callprim HeapCheck VMprRyVerifyImage\n"
                                           "callprim heapcheck VMprRyVerifyMemorySpaces 1 2\n"
                                           "callprim heapcheck VMprRyVerifyVMSlots\n"
                                           "exit 9000\n",
                                           oetk::mergedOutput());
  const std::string& out = run.out;
  ASSERT_TRUE(run.exited) << out << run.err;
  EXPECT_EQ(run.code, 0) << out;
  EXPECT_EQ(out,
            "{VI:}VMprRyVerifyImage -> nil\n"
            "VMprRyVerifyMemorySpaces -> nil\n"
            "VMprRyVerifyVMSlots -> nil\n")
      << out;
}

}  // namespace
