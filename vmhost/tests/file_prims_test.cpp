// The host file primitives through the primitive harness: argument checks
// in their order with their culprits, system errors as code 18 with the
// error number, results beyond the SmallInteger range, and the same paths
// with new space moving on every allocation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host_core.h"
#include "objengine_testkit.h"
#include "test_files.h"
#include "vmprim.h"

namespace {

using oetk::invokePrimitive;
using ry::makeSmallInteger;

ObjectRef si(int32_t v) { return makeSmallInteger(v); }

class FilePrims : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    OeSetMoveMode(GetParam());
    t = std::make_unique<oetk::TestImage>();
    c = t->context;
  }
  void TearDown() override {
    t.reset();
    OeSetMoveMode(0);
  }
  // Paths and the objects of the tables lie in old space: building the next
  // one would otherwise move the ones made before it in move mode.
  ObjectRef path(const std::string& p) { return oetk::makeString(c, p, OeSpaceOld); }
  int32_t openFd(const std::string& p, int flags) {
    int fd = open(p.c_str(), flags, 0644);
    EXPECT_GE(fd, 0);
    return fd;
  }
  std::unique_ptr<oetk::TestImage> t;
  VmContext* c = nullptr;
  vmt::TempDir dir;
};

TEST_P(FilePrims, OpenWriteSeekReadSizeCloseUnlink) {
  std::string f = dir / "data.bin";
  auto r = invokePrimitive(c, OSOpen, RY_NIL, {path(f), si(RyOpenReadWrite | RyOpenCreate)});
  ASSERT_TRUE(r.ok);
  ObjectRef fd = r.answer;

  ObjectRef text = oetk::makeString(c, "hello world");
  r = invokePrimitive(c, OSWrite, RY_NIL, {fd, text, si(11)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(11));

  r = invokePrimitive(c, OSLSeek, RY_NIL, {fd, si(6), si(0)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(6));
  r = invokePrimitive(c, OSSize, RY_NIL, {fd});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(11));
  // OSSize left the position where it was: the next read starts at 6.
  ObjectRef buf = oetk::makeByteArray(c, std::vector<uint8_t>(8, 0));
  r = invokePrimitive(c, OSRead, RY_NIL, {fd, buf, si(8)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(5));
  // The buffer may have moved: read it back from the harness's view.
  EXPECT_EQ(oetk::stringOf(buf).substr(0, 5), "world");

  r = invokePrimitive(c, OSClose, RY_NIL, {fd});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(0));
  r = invokePrimitive(c, OSUnlink, RY_NIL, {path(f)});
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(vmt::exists(f));
}

TEST_P(FilePrims, ArgumentChecksComeInOrderAndTouchNothing) {
  std::string f = dir / "ten.bin";
  vmt::writeFile(f, "0123456789");
  int32_t fd = openFd(f, O_RDONLY);
  ObjectRef buf = oetk::makeByteArray(c, std::vector<uint8_t>(4, 0), OeSpaceOld);
  ObjectRef arr = oetk::makeArray(c, {si(1)}, OeSpaceOld);
  ObjectRef two =
      oetk::makeLargeIntegerWords(c, std::vector<uint32_t>{uint32_t(fd), 0}, OeSpaceOld);
  struct Case {
    const char* what;
    PrimitiveFunction fn;
    std::vector<ObjectRef> args;
    int32_t code, culprit;
  } cases[] = {
      {"read: descriptor", OSRead, {RY_NIL, RY_NIL, RY_NIL}, 1, 1},
      {"read: count before buffer", OSRead, {si(fd), RY_NIL, RY_NIL}, 1, 3},
      {"read: buffer not bytes", OSRead, {si(fd), arr, si(1)}, 1, 2},
      {"read: buffer immediate", OSRead, {si(fd), si(3), si(1)}, 1, 2},
      {"read: count above the buffer", OSRead, {si(fd), buf, si(5)}, 11, 2},
      {"read: negative count", OSRead, {si(fd), buf, si(-1)}, 11, 2},
      {"read: two-element large integer", OSRead, {two, buf, si(1)}, 1, 1},
      {"write: count above the buffer", OSWrite, {si(fd), buf, si(5)}, 11, 2},
      {"seek: origin before offset", OSLSeek, {si(fd), RY_NIL, RY_NIL}, 1, 3},
      {"seek: offset", OSLSeek, {si(fd), RY_NIL, si(0)}, 1, 2},
      {"open: flags", OSOpen, {path(f), RY_NIL}, 1, 2},
      {"open: path immediate", OSOpen, {si(5), si(1)}, 1, 1},
      {"open: path not bytes", OSOpen, {arr, si(1)}, 1, 1},
      {"open: path of 1024 bytes", OSOpen, {path(std::string(1024, 'a')), si(1)}, 11, 1},
      {"unlink: path immediate", OSUnlink, {RY_NIL}, 1, 1},
      {"close: descriptor", OSClose, {RY_TRUE}, 1, 1},
      {"size: descriptor", OSSize, {RY_FALSE}, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = invokePrimitive(c, k.fn, RY_NIL, k.args, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, k.code);
    EXPECT_EQ(r.culprit, k.culprit);
  }
  // Nothing was read: the position is still at the start.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  close(fd);
}

TEST_P(FilePrims, SystemErrorsAreCode18WithTheErrorNumber) {
  struct Case {
    const char* what;
    PrimitiveFunction fn;
    std::vector<ObjectRef> args;
    int32_t err;
  } cases[] = {
      {"open a missing file without create", OSOpen, {path(dir / "missing"), si(RyOpenRead)},
       ENOENT},
      {"unlink a missing file", OSUnlink, {path(dir / "missing")}, ENOENT},
      {"close a closed descriptor", OSClose, {si(999)}, EBADF},
      {"size of a closed descriptor", OSSize, {si(999)}, EBADF},
      {"read a closed descriptor", OSRead,
       {si(999), oetk::makeByteArray(c, std::vector<uint8_t>(2, 0), OeSpaceOld), si(1)}, EBADF},
      {"seek before the start", OSLSeek, {si(0), si(-5), si(0)}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<ObjectRef> args = k.args;
    int fd = -1;
    if (k.err == 0) {  // needs a real descriptor
      fd = openFd(dir / "seek.bin", O_RDWR | O_CREAT);
      args[0] = si(fd);
    }
    auto r = invokePrimitive(c, k.fn, RY_NIL, args, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 18);
    EXPECT_EQ(r.culprit, k.err == 0 ? EINVAL : k.err);
    if (fd >= 0) close(fd);
  }
}

TEST_P(FilePrims, PositionsOf2To30AndMoreAreLargeIntegers) {
  int32_t fd = openFd(dir / "sparse.bin", O_RDWR | O_CREAT);
  ObjectRef off = oetk::makeInteger(c, (int64_t(1) << 30) + 5);
  auto r = invokePrimitive(c, OSLSeek, RY_NIL, {si(fd), off, si(0)});
  ASSERT_TRUE(r.ok);
  int64_t v = 0;
  ASSERT_TRUE(oetk::integerValue(c, r.answer, &v));
  EXPECT_EQ(v, (int64_t(1) << 30) + 5);
  ASSERT_EQ(write(fd, "x", 1), 1);
  r = invokePrimitive(c, OSSize, RY_NIL, {si(fd)});
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(oetk::integerValue(c, r.answer, &v));
  EXPECT_EQ(v, (int64_t(1) << 30) + 6);
  close(fd);
}

TEST_P(FilePrims, APathOf1023BytesIsTaken) {
  // Longer than a file name may be, so the system refuses it; but the
  // primitive passes it on whole.
  auto r = invokePrimitive(c, OSOpen, RY_NIL, {path(std::string(1023, 'a')), si(RyOpenRead)});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 18);
  EXPECT_EQ(r.culprit, ENAMETOOLONG);
}

INSTANTIATE_TEST_SUITE_P(StillAndMoving, FilePrims, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "MoveMode" : "Still"; });

}  // namespace
