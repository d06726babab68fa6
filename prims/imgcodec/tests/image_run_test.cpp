// image_run_test.cpp: the library bound by module and export name from an
// image run in a real host process (the stand-in's test host), as an image
// calls it; each primitive answers or fails as the host prints it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(ImageRun, PrimitivesAreBoundByNameInARealImageRun) {
  std::string dir = std::string(KOV_TEST_DIR) + "/imgcodec-image-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string image = dir + "/prims.img";
  {
    std::ofstream f(image);
    f << "OBJENGINE-IMAGE 1\n"
         "callprim imgcodec xPrinterPutImage 1 \"x\"\n"
         "callprim ImgCodec forwardDCT \"block\"\n"
         "callprim imgcodec inverseDCT\n"
         "callprim imgcodec nearestPixelValue buf:16 2 nil\n"
         "callprim imgcodec putImage 0 0 1 1 0 0 1 1 0\n"
         "callprim imgcodec stretchImage nil 0 0 1 1 0 0 1 1\n"
         "callprim imgcodec flipCopyLine 0 1 nil 0\n"
         "exit 9000\n";
  }
  std::string command = "LD_LIBRARY_PATH='" + std::string(KOV_BIN_DIR) + "' '" +
                        std::string(KOV_TEST_DIR) + "/oetesthost' '" + image + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  unlink(image.c_str());
  rmdir(dir.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  for (const char* line :
       {"xPrinterPutImage -> 0\n", "forwardDCT failed 1/1\n", "inverseDCT failed 17/-1\n",
        "nearestPixelValue failed 1/3\n", "putImage failed 17/-1\n", "stretchImage failed 1/0\n",
        "flipCopyLine failed 1/0\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

}  // namespace
