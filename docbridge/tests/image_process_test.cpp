// A process test: a launcher-like host runs an image file whose directives
// bind docbridge's primitives by module and export name and call them, as an
// image does; the host prints each answer or failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ImageProcess, PrimitivesBindAndAnswerInALauncherProcess) {
  std::string host = std::string(KOV_TEST_DIR) + "/oetesthost";
  if (access(host.c_str(), X_OK) != 0) GTEST_SKIP() << "no test host at " << host;
  char tmpl[] = "/tmp/docbridge_image_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::ofstream(dir + "/db.icx") << "OBJENGINE-IMAGE 1\n"
                                    "callprim docbridge QXREGISTERCALLBACK \"sink\" #element:with:\n"
                                    "callprim docbridge QXREGISTERCALLBACK \"only one\"\n"
                                    "callprim docbridge QXUNREGISTERCALLBACK\n"
                                    "callprim docbridge QXREGISTERTIMERCALLBACK \"clock\" #tick\n"
                                    "callprim docbridge QXUNREGISTERTIMERCALLBACK 1\n"
                                    "exit 9003\n";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(o, 2);
    if (chdir(dir.c_str()) != 0) _exit(120);
    // The host lives in the tests folder; the library is found on the
    // loader's path, as for a launcher started beside another folder.
    setenv("LD_LIBRARY_PATH", KOV_BIN_DIR, 1);
    execl(host.c_str(), host.c_str(), "db.icx", static_cast<char*>(nullptr));
    _exit(121);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string out = readAll(dir + "/stdout");
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << out;
  for (const char* line : {"QXREGISTERCALLBACK -> true\n", "QXREGISTERCALLBACK failed 17/-1\n",
                           "QXUNREGISTERCALLBACK -> true\n", "QXREGISTERTIMERCALLBACK -> true\n",
                           "QXUNREGISTERTIMERCALLBACK failed 17/-1\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  std::string cleanup = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cleanup.c_str()), 0);
}

}  // namespace
