// The error mapping of the single-user library's OS layer: errno to the
// original platform's numbers, and those numbers to result codes (a table
// of its own, unlike the server's).
#include <gtest/gtest.h>

#include <cerrno>

#include "mcode.h"

namespace {

using namespace vault::local;

TEST(VaultLocalErrors, MappedErrorTable) {
  const struct {
    int32_t code;
    int32_t mapped;
  } cases[] = {
      {2, -2}, {3, -2}, {110, -2}, {5, -5}, {19, -5}, {32, -5}, {33, -5},
      {6, -6}, {112, -22}, {87, -87}, {206, -206}, {31, -31},
  };
  for (const auto& c : cases) {
    MappingCode = c.code;
    EXPECT_EQ(OSMappedError(), c.mapped) << c.code;
  }
}

TEST(VaultLocalErrors, ErrnoTranslation) {
  const struct {
    int err;
    int32_t code;
  } cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EBADF, 6}, {EROFS, 19},
      {EWOULDBLOCK, 32}, {ENOSPC, 112}, {EFBIG, 112}, {EDQUOT, 112}, {ENAMETOOLONG, 206},
      {EINVAL, 87}, {EIO, 31}, {EDOM, 31},
  };
  for (const auto& c : cases) EXPECT_EQ(os2FromErrno(c.err), c.code) << c.err;
}

}  // namespace
