// The library bound by module name and called from an image run in a real
// host process (the stand-in's test host), as the packager's image calls it:
// answers and failures as the host prints them, and the exit code of a
// normal end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(ImageRun, PrimitivesAnswerInARealImageRun) {
  std::string dir = std::string(KOV_TEST_DIR) + "/imgtrim-image-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string image = dir + "/trim.img";
  {
    std::ofstream f(image);
    // "abcdAF": a 4-byte header, then opcode 65 ('A') with the Character
    // operand 0x46 (code 4), which becomes the low byte of E[4]*16+6, 'v'.
    f << "OBJENGINE-IMAGE 1\n"
         "callprim imgtrim RyMakeAssociationConstant 1 buf:8\n"
         "callprim ImgTrim RyRemoveInstanceVariable 2 buf:8\n"
         "callprim imgtrim RyMakeIvarIndirect 0 buf:8\n"
         "callprim imgtrim RyMakeAssociationGlobal nil buf:8\n"
         "callprim imgtrim RyByteCodeArrayEbcdicFix\n"
         "recv \"abcdAF\"\n"
         "callprim imgtrim RyByteCodeArrayEbcdicFix\n"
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
            "RyMakeAssociationConstant -> false\n"
            "RyRemoveInstanceVariable -> true\n"
            "RyMakeIvarIndirect failed 2/1\n"
            "RyMakeAssociationGlobal failed 1/1\n"
            "RyByteCodeArrayEbcdicFix failed 1/0\n"
            "RyByteCodeArrayEbcdicFix -> 'abcdAv'\n");
}

}  // namespace
