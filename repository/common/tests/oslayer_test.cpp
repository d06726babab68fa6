// The OS layer: the errno mapping, confinement of client paths, and the
// file routines' results (end of file, short writes, share modes).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include "fixture.h"
#include "vault/confine.h"
#include "vault/lusocket.h"
#include "vault/oserror.h"
#include "vault/results.h"

using namespace vault;

// The server's socket layer: a failed send answers the negated errno, a
// failed receive -1 (a pipe is no socket); a receive stops at the peer's
// close with the bytes so far; a whole buffer crosses in pieces.
TEST(ServerSocket, TransferResults) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  uint8_t small[8] = {};
  EXPECT_EQ(socketSendBuffer(p[1], small, 8), -ENOTSOCK);
  EXPECT_EQ(socketRecvBuffer(p[0], small, 8), -1);
  close(p[0]);
  close(p[1]);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::vector<uint8_t> out(100000), in(100000);
  // Thirteen is odd, so the byte pattern repeats only every 256 positions, and a piece shifted by
  // less than that shows up in the comparison.
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 13);
  // The sender needs its own thread: 100000 bytes may not fit in the socket's buffers, and a
  // blocking send would then wait for a reader that has not started yet.
  std::thread writer([&] {
    EXPECT_EQ(socketSendBuffer(sv[0], out.data(), uint32_t(out.size())), int32_t(out.size()));
    EXPECT_EQ(socketSendBuffer(sv[0], out.data(), 5), 5);
    close(sv[0]);
  });
  EXPECT_EQ(socketRecvBuffer(sv[1], in.data(), uint32_t(in.size())), int32_t(in.size()));
  EXPECT_EQ(in, out);
  // Twelve bytes are asked for, but the writer sent only five more before closing, so the answer
  // is the short count 5.
  EXPECT_EQ(socketRecvBuffer(sv[1], in.data(), 12), 5);
  writer.join();
  close(sv[1]);
}

// Several numbers fold into one result, such as 5, 19 and 32 into -5, while 31, 87 and 206 come
// out as their own negation. The number is streamed so that a failing row names itself.
TEST(ErrorMapping, Os2NumbersToResultCodes) {
  struct Case {
    int32_t os2, result;
  } cases[] = {{0, 0},       {2, -228}, {15, -228}, {3, -2},    {110, -2},  {5, -5},    {19, -5},  {32, -5},
               {6, -6},      {33, -33}, {80, -229}, {95, -33},  {112, -22}, {31, -31},  {87, -87}, {206, -206}};
  for (const Case& c : cases) EXPECT_EQ(mapOs2Error(c.os2), c.result) << c.os2;
}

// The same errno may need a different answer depending on the operation: EEXIST is -229 in general
// but -2 for a create, and EAGAIN is -33 for a lock but -5 for an open.
TEST(ErrorMapping, ErrnoInContext) {
  struct Case {
    int err;
    ErrnoContext ctx;
    int32_t result;
  } cases[] = {
      {ENOENT, ErrnoContext::General, -228}, {ENOENT, ErrnoContext::Open, -2},   {ENOTDIR, ErrnoContext::General, -2},
      {EACCES, ErrnoContext::General, -5},   {EPERM, ErrnoContext::General, -5}, {EROFS, ErrnoContext::General, -5},
      {EBADF, ErrnoContext::General, -6},    {EEXIST, ErrnoContext::General, -229},
      {EEXIST, ErrnoContext::Create, -2},    {ENOSPC, ErrnoContext::General, -22}, {EDQUOT, ErrnoContext::General, -22},
      {EAGAIN, ErrnoContext::Lock, -33},     {EAGAIN, ErrnoContext::Open, -5},  {EINTR, ErrnoContext::General, -33},
  };
  for (const Case& c : cases) EXPECT_EQ(mapErrno(c.err, c.ctx), c.result) << c.err;
}

// A raw errno must never come out as one of the service's own codes by
// accident (EIO is 5, EINVAL 22, EDOM 33 on Linux).
TEST(ErrorMapping, NoErrnoCollidesWithServiceCodes) {
  // These errnos are meant to land on service codes, so the sweep below skips them; an errno newly
  // given such a code in the mapping has to be added here.
  const std::set<int> meaningful = {EACCES, EPERM, EROFS, EISDIR, ELOOP, EXDEV, ENOTEMPTY, EBUSY, ETXTBSY, EAGAIN,
                                    ENOSPC, EDQUOT, EFBIG, EINTR, EBADF, ENOENT, ENOTDIR, EEXIST};
  testing::internal::CaptureStdout();
  for (int e = 1; e < 134; ++e) {
    int32_t r = mapErrno(e);
    if (meaningful.count(e)) continue;
    EXPECT_NE(r, kAccessDenied) << e;
    EXPECT_NE(r, kDiskFull) << e;
    EXPECT_NE(r, kLocked) << e;
    EXPECT_NE(r, kInvalidHandle) << e;
  }
  // Negating EIO directly would give -5, the answer the table above expects for EACCES; -31 keeps
  // a device error apart from a refusal.
  EXPECT_EQ(mapErrno(EIO), -31);
  testing::internal::GetCapturedStdout();
}

// Builds a served root with one file beside it and links of each kind that matter: one leaving the
// root, one symbolic and one hard link to the password file, and one that stays inside. The root
// is set only after the tree is complete, and closed before the tree is deleted.
class ConfineTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = test::makeTempDir("confine");
    root = dir + "/root";
    std::filesystem::create_directories(root + "/sub");
    std::ofstream(dir + "/outside.dat") << "outside";
    std::ofstream(root + "/passwd.dat") << "admin secret\n";
    std::ofstream(root + "/sub/in.dat") << "inside";
    symlink((dir + "/outside.dat").c_str(), (root + "/escape").c_str());
    symlink("passwd.dat", (root + "/pw").c_str());
    // A hard link has no target path to inspect: it is the same file under another name, so a
    // check on names alone cannot catch it. The file must already exist when the link is made.
    link((root + "/passwd.dat").c_str(), (root + "/hard").c_str());
    symlink("sub/in.dat", (root + "/inner").c_str());
    ASSERT_EQ(setServedRoot(root.c_str()), 0);
  }
  void TearDown() override {
    closeServedRoot();
    std::filesystem::remove_all(dir);
  }
  std::string dir, root;
};

// Backslashes count as separators, and dots are folded before the verdict. In "./sub/../repo.dat"
// the ".." only cancels "sub", leaving "repo.dat"; in "sub/../../x" the second ".." climbs above
// the root and is refused.
TEST_F(ConfineTest, LexicalRules) {
  struct Case {
    std::string path;
    int rc;
    std::string relative;
  } cases[] = {
      {"repo.dat", 0, "repo.dat"},
      {"sub\\in.dat", 0, "sub/in.dat"},
      {"./sub/../repo.dat", 0, "repo.dat"},
      {"sub//x/", 0, "sub/x"},
      {".", 0, "."},
      {"", kFileNotFound, ""},
      {"..", kAccessDenied, ""},
      {"sub/../../x", kAccessDenied, ""},
      {"..\\..\\etc\\passwd", kAccessDenied, ""},
      {"/etc/passwd", kAccessDenied, ""},
      {"C:\\repo.dat", kFileNotFound, ""},
      {"passwd.dat", kAccessDenied, ""},
      {"a\r\nINFO forged.dat", kFileNotFound, ""},
      {"sub/../passwd.dat", kAccessDenied, ""},
      {std::string(255, 'a'), kFileNotFound, ""},
  };
  for (const Case& c : cases) {
    std::string rel;
    EXPECT_EQ(confinePath(c.path.c_str(), &rel), c.rc) << c.path;
    // The relative path is compared only on success; for refused input the test leaves the output
    // string open.
    if (c.rc == 0) {
      EXPECT_EQ(rel, c.relative) << c.path;
    }
  }
  std::string rel;
  // An absolute path is accepted when it lies under the root, and comes back relative to it.
  EXPECT_EQ(confinePath((root + "/sub/in.dat").c_str(), &rel), 0);
  EXPECT_EQ(rel, "sub/in.dat");
  EXPECT_EQ(confinePath((root + "x/in.dat").c_str(), &rel), kAccessDenied);  // a sibling with the root as prefix
}

TEST_F(ConfineTest, LinksCannotLeaveTheRootOrReachThePasswordFile) {
  EXPECT_EQ(openBeneath("escape", O_RDONLY, 0), -EACCES);
  EXPECT_EQ(openBeneath("pw", O_RDONLY, 0), -EACCES);
  EXPECT_EQ(openBeneath("hard", O_RDONLY, 0), -EACCES);
  int fd = openBeneath("inner", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  close(fd);
  // Creating through an escaping link must not make a file outside.
  symlink((dir + "/created.dat").c_str(), (root + "/newlink").c_str());
  // The link dangles, so an ordinary open with O_CREAT would follow it and make the target. The
  // missing file is checked as well, because an error code alone does not prove that nothing was
  // created.
  EXPECT_LT(openBeneath("newlink", O_RDWR | O_CREAT, 0644), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/created.dat"));
}

class FileTest : public testing::Test {
 protected:
  test::InProcessServer server{"files"};
};

TEST_F(FileTest, ReadAtTheEndAnswersPastEnd) {
  std::ofstream(server.root + "/r.dat") << std::string(100, 'x');
  ConnectionEntry* e = server.claim();
  // The mode travels in the connection entry and not as an argument, so it has to be set before
  // basicOPEN.
  e->openMode = kModeReadWrite;
  ASSERT_GE(basicOPEN(e, "r.dat"), 0);
  uint8_t b[16];
  // The file holds 100 bytes, so a read of 16 at 92 gets the last 8. At 100 nothing is left, and
  // the answer is kPastEnd instead of a count of zero.
  EXPECT_EQ(basicRead(e->fileHandle, b, 16, 92), 8);
  EXPECT_EQ(basicRead(e->fileHandle, b, 16, 100), kPastEnd);
  EXPECT_EQ(basicCheckOffset(e->fileHandle, 100), 1);
  EXPECT_EQ(basicCheckOffset(e->fileHandle, 99), 0);
  basicClose(e);
}

TEST_F(FileTest, OpenAndCreateResults) {
  ConnectionEntry* e = server.claim();
  e->openMode = kModeReadWrite;
  EXPECT_EQ(basicOPEN(e, "missing.dat"), kPathNotFound);
  EXPECT_EQ(psd->counters[cFailedOpens], 1u);
  // A create in a missing directory answers kFileNotFound, while opening a missing file answers
  // kPathNotFound; the two are easily swapped.
  EXPECT_EQ(basicCreate("nodir/x.dat", true), kFileNotFound);
  // A successful create hands back an open descriptor that the caller must close.
  int fd = basicCreate("new.dat", false);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(basicCreate("new.dat", false), kPathNotFound);  // truncation off
  EXPECT_EQ(basicOPEN(e, "sub"), kPathNotFound);
  std::filesystem::create_directory(server.root + "/dir");
  EXPECT_EQ(basicOPEN(e, "dir"), kAccessDenied);
}

TEST_F(FileTest, ShareModesAndCreateOverAnOpenRepository) {
  std::ofstream(server.root + "/s.dat") << std::string(300, 'x');
  ConnectionEntry* a = server.claim();
  ConnectionEntry* b = server.claim();
  a->openMode = kModeReadWrite | kModeExclusive;
  b->openMode = kModeReadWrite;
  ASSERT_GE(basicOPEN(a, "s.dat"), 0);
  EXPECT_EQ(basicOPEN(b, "s.dat"), kAccessDenied);
  basicClose(a);
  // Dropping the exclusive bit before reopening is what lets the second connection in.
  a->openMode = kModeReadWrite;
  ASSERT_GE(basicOPEN(a, "s.dat"), 0);
  ASSERT_GE(basicOPEN(b, "s.dat"), 0);
  // Replacing a repository others have open is refused, and nothing is lost.
  EXPECT_EQ(basicCreate("s.dat", true), kAccessDenied);
  EXPECT_EQ(std::filesystem::file_size(server.root + "/s.dat"), 300u);
  basicClose(a);
  basicClose(b);
}

// A write that the file system cuts short is a failure, never a success.
TEST_F(FileTest, ShortWriteIsAnError) {
  std::ofstream(server.root + "/w.dat") << std::string(256, 'h');
  ConnectionEntry* e = server.claim();
  e->openMode = kModeReadWrite;
  ASSERT_GE(basicOPEN(e, "w.dat"), 0);
  rlimit old = vault::test::limitFileSize(1000);
  std::vector<uint8_t> data(2000, 'd');
  // The file size limit of 1000 leaves room for 744 bytes after offset 256. The result must be the
  // error and not 744, and it is checked only once the limit is lifted, since the limit applies to
  // the whole process.
  int32_t rc = basicWrite(e->fileHandle, data.data(), 2000, 256);
  vault::test::restoreFileSize(old);
  EXPECT_EQ(rc, kDiskFull);
  EXPECT_EQ(basicWrite(e->fileHandle, data.data(), 100, 256), 100);
  basicClose(e);
}

TEST_F(FileTest, LowDiskSpaceIsWarned) {
  setLoggerLevel(levelWarning);
  // No amount of free space is below zero, so this call must stay silent. It comes first because
  // the log still holds earlier messages when it is searched again.
  checkFreeSpaceOnce(0);
  EXPECT_EQ(server.log().find("Free space in the working directory"), std::string::npos);
  checkFreeSpaceOnce(0xFFFFFFFFu);
  EXPECT_NE(server.log().find("Free space in the working directory is "), std::string::npos);
}

TEST(FileSystems, RemoteDriveIsRefusedUnlessAllowed) {
  test::InProcessServer server("remote");
  EXPECT_EQ(checkFileSystemForPath(server.root.c_str()), 0);
  setFileSystemTypeOverride(0x6969);  // NFS
  EXPECT_EQ(checkFileSystemForPath(server.root.c_str()), kRemoteDrive);
  psd->remoteDrivesAllowed = 1;
  EXPECT_EQ(checkFileSystemForPath(server.root.c_str()), 0);
  // The override does not belong to the server object, so it would carry over into later tests if
  // it were left set.
  setFileSystemTypeOverride(0);
}
