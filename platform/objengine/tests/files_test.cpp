// Tests of the VM's file calls: the VM's own flag constants (1 = read, the
// existence probe), results as minus errno, seeks by origin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "objengine.h"

namespace {

// Exercises the file calls on real files in the test folder, from creation through reads, writes
// and seeks to unlinking. The process id in the name keeps test processes running side by side off
// each other's files. Failures are expected in the return value itself, as a negative errno.
std::string tempPath(const char* name) {
  return std::string(KOV_TEST_DIR) + "/oefiles-" + std::to_string(getpid()) + "-" + name;
}

TEST(Files, ProbeWorksOnReadOnlyFiles) {
  std::string p = tempPath("ro");
  int32_t fd = RyFileOpen(p.c_str(), RyOpenWrite | RyOpenCreate | RyOpenTruncate, 0444);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RyFileWrite(fd, "abc", 3), 3);
  EXPECT_EQ(RyFileClose(fd), 0);
  // Fixes the mode at 0444 whatever the umask removed at creation.
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  fd = RyFileOpen(p.c_str(), 1, 0);  // the existence probe
  ASSERT_GE(fd, 0);
  char buf[8];
  EXPECT_EQ(RyFileRead(fd, buf, 8), 3);
  // The refusal comes from the descriptor being open for reading only, not from the file's mode.
  EXPECT_EQ(RyFileWrite(fd, "x", 1), -EBADF);
  EXPECT_EQ(RyFileClose(fd), 0);
  EXPECT_EQ(RyFileOpen((p + ".missing").c_str(), 1, 0), -ENOENT);
  EXPECT_EQ(RyFileUnlink(p.c_str()), 0);
  EXPECT_EQ(RyFileUnlink(p.c_str()), -ENOENT);
}

TEST(Files, ReadWriteSeekByOrigin) {
  std::string p = tempPath("rw");
  int32_t fd = RyFileOpen(p.c_str(), RyOpenReadWrite | RyOpenCreate | RyOpenTruncate, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(RyFileWrite(fd, "0123456789", 10), 10);
  struct Case {
    // The cases share one descriptor and depend on their order: {3, 1, 5} moves on from position
    // 2, and {0, 1, 9} reads back where the seek from the end landed.
    int32_t offset, origin, position;
  } cases[] = {{2, 0, 2}, {3, 1, 5}, {-1, 2, 9}, {0, 1, 9}, {-20, 0, -EINVAL}, {0, 3, -EINVAL}};
  for (const Case& k : cases)
    EXPECT_EQ(RyFileSeek(fd, k.offset, k.origin), k.position) << k.offset << "/" << k.origin;
  ASSERT_EQ(RyFileSeek(fd, 4, 0), 4);
  char buf[4];
  EXPECT_EQ(RyFileRead(fd, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(RyFileRead(fd, buf, -1), -EINVAL);
  EXPECT_EQ(RyFileClose(fd), 0);
  EXPECT_EQ(RyFileClose(fd), -EBADF);
  // Append and exclusive create.
  fd = RyFileOpen(p.c_str(), RyOpenWrite | RyOpenAppend, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RyFileWrite(fd, "!", 1), 1);
  // The descriptor was newly opened, so position 11 shows that the byte went after the existing
  // ten.
  EXPECT_EQ(RyFileSeek(fd, 0, 1), 11);
  RyFileClose(fd);
  EXPECT_EQ(RyFileOpen(p.c_str(), RyOpenWrite | RyOpenCreate | RyOpenExclusive, 0600), -EEXIST);
  EXPECT_EQ(RyFileOpen(p.c_str(), 0, 0), -EINVAL);
  RyFileUnlink(p.c_str());
}

}  // namespace
