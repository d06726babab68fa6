// A process test: a launcher-like host runs an image file whose directives
// bind docbridge's primitives by module and export name and call them, as an
// image does; the host prints each answer or failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "image_run.h"

namespace {

TEST(ImageProcess, PrimitivesBindAndAnswerInALauncherProcess) {
  std::string host = oetk::testHostPath();
  if (access(host.c_str(), X_OK) != 0) GTEST_SKIP() << "no test host at " << host;
  oetk::ImageDir dir("docbridge_image");
  ASSERT_TRUE(dir.ok());
  dir.write("db.icx", "OBJENGINE-IMAGE 1\n"
                      "callprim docbridge QXREGISTERCALLBACK \"sink\" #element:with:\n"
                      "callprim docbridge QXREGISTERCALLBACK \"only one\"\n"
                      "callprim docbridge QXUNREGISTERCALLBACK\n"
                      "callprim docbridge QXREGISTERTIMERCALLBACK \"clock\" #tick\n"
                      "callprim docbridge QXUNREGISTERTIMERCALLBACK 1\n"
                      "exit 9003\n");
  // The host lives in the tests folder; the library is found on the
  // loader's path, as for a launcher started beside another folder.
  oetk::ImageRunOptions options = oetk::mergedOutput();
  options.workDir = dir.path();
  oetk::ImageRun run = oetk::runInTestHost("db.icx", options);
  const std::string& out = run.out;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 3) << out;
  for (const char* line : {"QXREGISTERCALLBACK -> true\n", "QXREGISTERCALLBACK failed 17/-1\n",
                           "QXUNREGISTERCALLBACK -> true\n", "QXREGISTERTIMERCALLBACK -> true\n",
                           "QXUNREGISTERTIMERCALLBACK failed 17/-1\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
}

}  // namespace
