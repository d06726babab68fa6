// The arena hands out zeroed, aligned, reusable blocks below 2 GiB, and the
// checked conversions refuse what does not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "lowmem.h"

// Exercises the low-memory allocator from outside. Blocks of many sizes are checked for place,
// alignment and zero fill, then dirtied and freed so that later requests may meet the same memory.
// Further tests cover threads and whole pages, and the death tests expect the process to abort on
// a high address or a repeated free.
TEST(LowMem, BlocksAreLowAlignedAndZeroed) {
  for (size_t size : {1u, 15u, 16u, 100u, 4096u, 70000u, (1u << 20) - 16, (1u << 20), 3u << 20}) {
    auto p = static_cast<unsigned char*>(lowAlloc(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_LT(uintptr_t(p) + size, uintptr_t(1) << 31) << size;
    EXPECT_EQ(uintptr_t(p) % 16, 0u);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size << " at " << i;
    // Dirtying the block before it is freed gives the zero check its force: a later size that gets
    // this memory back must find it cleared.
    std::memset(p, 0xAB, size);
    EXPECT_EQ(lowPointer(lowAddress(p)), p);
    lowFree(p);
  }
  EXPECT_EQ(lowAlloc(0), nullptr);
  lowFree(nullptr);
}

TEST(LowMem, FreedBlocksAreReusedAndZeroedAgain) {
  auto a = static_cast<char*>(lowAlloc(40));
  std::memset(a, 0x5A, 40);
  lowFree(a);
  auto b = static_cast<char*>(lowAlloc(40));
  EXPECT_EQ(a, b);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(b[i], 0);
  lowFree(b);
}

TEST(LowMem, ThreadsGetDistinctBlocks) {
  std::vector<std::thread> threads;
  std::vector<std::vector<void*>> got(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends to its own vector, so no lock is needed. Sizes run from 24 to 223
      // bytes.
      for (int i = 0; i < 500; ++i) got[t].push_back(lowAlloc(24 + i % 200));
    });
  for (auto& th : threads) th.join();
  std::set<void*> all;
  // All 4000 blocks are still held here, so an address met twice means one block was handed out
  // twice.
  for (auto& v : got)
    for (void* p : v) EXPECT_TRUE(all.insert(p).second);
  for (auto& v : got)
    for (void* p : v) lowFree(p);
}

TEST(LowMem, PagesAreLow) {
  void* p = lowMapPages(1 << 16);
  ASSERT_NE(p, nullptr);
  EXPECT_LT(uintptr_t(p), uintptr_t(1) << 31);
  static_cast<char*>(p)[100] = 1;
  lowUnmapPages(p, 1 << 16);
  void* r = lowReservePages(1 << 24);
  ASSERT_NE(r, nullptr);
  EXPECT_LT(uintptr_t(r) + (1 << 24), uintptr_t(1) << 31);
  lowUnmapPages(r, 1 << 24);
}

TEST(LowMemDeath, HighPointerAbortsWithMessage) {
  int onStack = 0;  // the stack of x86_64 Linux lies far above 4 GiB
  EXPECT_DEATH(lowAddress(&onStack), "does not fit in a 32-bit field");
}

TEST(LowMemDeath, ForeignAndDoubleFreeAbort) {
  EXPECT_DEATH(
      {
        void* p = lowAlloc(32);
        lowFree(p);
        lowFree(p);
      },
      "did not hand out");
}
