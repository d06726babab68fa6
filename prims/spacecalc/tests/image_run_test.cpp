// image_run_test.cpp: the statistics primitives bound by module name and
// called from an image run in a real host process (the stand-in's test
// host): a receiver that is not an Array of classes fails as the host
// prints it, and the run ends normally.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(SpaceCalcImageRun, PrimitivesAreBoundAndFailCleanlyFromAnImage) {
  std::string dir = std::string(KOV_TEST_DIR) + "/spacecalc-image-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string image = dir + "/sizes.img";
  {
    std::ofstream f(image);
    f << "OBJENGINE-IMAGE 1\n"
         "recv \"not an array\"\n"
         "callprim SpaceCalc VMprComputeMemorySizes\n"
         "recv nil\n"
         "callprim spacecalc VMprComputeNewMemorySizes\n"
         "exit-if-failed 9001\n"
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
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;  // 9001: the last call failed
  EXPECT_EQ(out,
            "VMprComputeMemorySizes failed 1/0\n"
            "VMprComputeNewMemorySizes failed 1/0\n")
      << out;
}

}  // namespace
