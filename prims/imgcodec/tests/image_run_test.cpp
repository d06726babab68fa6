// image_run_test.cpp: the library bound by module and export name from an
// image run in a real host process (the stand-in's test host), as an image
// calls it; each primitive answers or fails as the host prints it.
#include <gtest/gtest.h>

#include <string>

#include "image_run.h"

namespace {

TEST(ImageRun, PrimitivesAreBoundByNameInARealImageRun) {
  oetk::ImageRun run = oetk::runImageText("imgcodec-image", "prims.img",
                                           "OBJENGINE-IMAGE 1\n"
                                           "callprim imgcodec xPrinterPutImage 1 \"x\"\n"
                                           "callprim ImgCodec forwardDCT \"block\"\n"
                                           "callprim imgcodec inverseDCT\n"
                                           "callprim imgcodec nearestPixelValue buf:16 2 nil\n"
                                           "callprim imgcodec putImage 0 0 1 1 0 0 1 1 0\n"
                                           "callprim imgcodec stretchImage nil 0 0 1 1 0 0 1 1\n"
                                           "callprim imgcodec flipCopyLine 0 1 nil 0\n"
                                           "exit 9000\n",
                                           oetk::mergedOutput());
  const std::string& out = run.out;
  ASSERT_TRUE(run.exited) << out << run.err;
  EXPECT_EQ(run.code, 0) << out;
  for (const char* line :
       {"xPrinterPutImage -> 0\n", "forwardDCT failed 1/1\n", "inverseDCT failed 17/-1\n",
        "nearestPixelValue failed 1/3\n", "putImage failed 17/-1\n", "stretchImage failed 1/0\n",
        "flipCopyLine failed 1/0\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

}  // namespace
