// image_run_test.cpp: the verifier bound by module name and called from an
// image run in a real host process (the stand-in's test host), as an image
// calls it: the console text of a sound heap, the answers, a normal end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(HeapCheckImageRun, VerifierRunsFromAnImage) {
  std::string dir = std::string(KOV_TEST_DIR) + "/heapcheck-image-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string image = dir + "/verify.img";
  {
    std::ofstream f(image);
    f << "OBJENGINE-IMAGE 1\n"
         "recv \"some receiver\"\n"
         "callprim HeapCheck VMprRyVerifyImage\n"
         "callprim heapcheck VMprRyVerifyMemorySpaces 1 2\n"
         "callprim heapcheck VMprRyVerifyVMSlots\n"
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
  EXPECT_EQ(out,
            "{VI:}VMprRyVerifyImage -> nil\n"
            "VMprRyVerifyMemorySpaces -> nil\n"
            "VMprRyVerifyVMSlots -> nil\n")
      << out;
}

}  // namespace
