// image_run_test.cpp: the library bound by module name and called from an
// image run in a real host process (the stand-in's test host), as an image
// calls it: answers and failures as the host prints them, exit code of a
// normal end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(ImageRun, PrimitivesAnswerInARealImageRun) {
  std::string dir = std::string(KOV_TEST_DIR) + "/miscprim-image-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string image = dir + "/prims.img";
  {
    std::ofstream f(image);
    f << "OBJENGINE-IMAGE 1\n"
         "callprim miscprim bytesHash32 \"abc\" 0\n"
         "callprim MiscPrim intHash32 0 0\n"
         "callprim miscprim bytesHash32 nil 0\n"
         "callprim miscprim intHash32 -1 0\n"
         "callprim miscprim kovVersion\n"
         "exit 9000\n";
  }
  // The host lives in the tests folder, the library beside the other
  // programs: the loader's path leads there.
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
  EXPECT_NE(out.find("bytesHash32 -> 622741395\n"), std::string::npos) << out;
  EXPECT_NE(out.find("intHash32 -> 177526484\n"), std::string::npos) << out;
  EXPECT_NE(out.find("bytesHash32 failed 1/1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("intHash32 failed 4/1\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(kovVersion -> 'V6\.00, [A-Z][a-z]{2} [ 123]\d \d{4} @ \d\d:\d\d:\d\d')")))
      << out;
}

}  // namespace
