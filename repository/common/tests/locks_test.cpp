// Byte-range locks between two connections of one process (each with its
// own open file description, as two connection programs have): conflicts
// and time-outs, the chain states, and the rules kept where Linux differs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "fixture.h"
#include "vault/locks.h"
#include "vault/results.h"

using namespace vault;

namespace {

class LockTest : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(server.root + "/l.dat") << std::string(1024, 'x');
    a = open("l.dat");
    b = open("l.dat");
  }
  ConnectionEntry* open(const char* path) {
    ConnectionEntry* e = server.claim();
    e->openMode = kModeReadWrite;
    EXPECT_GE(basicOPEN(e, path), 0);
    return e;
  }
  void TearDown() override {
    basicClose(a);
    basicClose(b);
  }
  uint32_t chainState(ConnectionEntry* e, int index) {
    LockEntry* l = lockChainHead(e->slot);
    for (int i = 0; i < index; ++i) l = lockAt(l->next);
    return l->state;
  }
  test::InProcessServer server{"locks"};
  ConnectionEntry* a = nullptr;
  ConnectionEntry* b = nullptr;
};

TEST_F(LockTest, ConflictWaitsItsTimeoutAndFails) {
  uint32_t range[2] = {100, 10};
  ASSERT_EQ(genericLock(range, a, lockTypeLock, kWaitFactor), 0);
  EXPECT_EQ(chainState(a, 0), lockGranted);
  EXPECT_EQ(a->currentLocks, 1u);
  uint32_t overlapping[2] = {105, 10};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(genericLock(overlapping, b, lockTypeLock, kWaitFactor), kLocked);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(100));  // (11 - 1) x 10 ms
  EXPECT_EQ(chainState(b, 0), lockFree);
  EXPECT_EQ(psd->counters[cLocksFailedOnLock], 1u);
  uint32_t beside[2] = {110, 10};
  EXPECT_EQ(genericLock(beside, b, lockTypeLock, kWaitFactor), 0);
  EXPECT_EQ(NumActiveLocks(), 2u);
}

TEST_F(LockTest, WaiterGetsTheLockWhenItIsReleased) {
  uint32_t range[2] = {0, 4};
  ASSERT_EQ(genericLock(range, a, lockTypeLock, kWaitFactor), 0);
  std::thread releaser([&] {
    usleep(30 * 1000);
    genericLock(range, a, lockTypeUnlock, 0);
  });
  EXPECT_EQ(genericLock(range, b, lockTypeLock, kWaitFactor), 0);
  releaser.join();
}

TEST_F(LockTest, ReadAndWriteUnderAForeignLockAnswerLocked) {
  uint32_t range[2] = {200, 50};
  ASSERT_EQ(genericLock(range, a, lockTypeLock, kWaitFactor), 0);
  uint8_t buf[100];
  EXPECT_EQ(basicRead(b->fileHandle, buf, 100, 180), kLocked);
  EXPECT_EQ(basicWrite(b->fileHandle, buf, 10, 240), kLocked);
  EXPECT_EQ(basicRead(a->fileHandle, buf, 100, 180), 100);  // the holder reads on
  EXPECT_EQ(basicRead(b->fileHandle, buf, 100, 300), 100);
}

TEST_F(LockTest, RulesWhereLinuxDiffers) {
  setLoggerLevel(levelInformation);
  uint32_t range[2] = {10, 10};
  ASSERT_EQ(genericLock(range, a, lockTypeLock, kWaitFactor), 0);
  // An overlap with the connection's own lock is refused, not merged.
  uint32_t own[2] = {15, 10};
  EXPECT_EQ(genericLock(own, a, lockTypeLock, 2), kLocked);
  // An unlock must name exactly a held range.
  uint32_t part[2] = {10, 5};
  EXPECT_EQ(genericLock(part, a, lockTypeUnlock, 0), kFailed);
  uint32_t never[2] = {500, 1};
  EXPECT_EQ(genericLock(never, a, lockTypeUnlock, 0), kFailed);
  EXPECT_NE(server.log().find("Failed releasing lock on repository"), std::string::npos);
  // A zero length locks nothing: another connection still locks the end.
  uint32_t zero[2] = {600, 0};
  EXPECT_EQ(genericLock(zero, a, lockTypeLock, kWaitFactor), 0);
  uint32_t tail[2] = {700, 100};
  EXPECT_EQ(genericLock(tail, b, lockTypeLock, 2), 0);
  EXPECT_EQ(genericLock(zero, a, lockTypeUnlock, 0), 0);
  // Read locks and read unlocks do nothing.
  EXPECT_EQ(genericLock(range, b, lockTypeRead, 2), 0);
  EXPECT_EQ(genericLock(range, b, lockTypeReadUnlock, 2), 0);
  // A range past the largest file position is an error, not a success.
  uint32_t huge[4] = {0xFFFFFFFF, 0xFFFFFF00, 0, 0x1000};
  EXPECT_LT(generic16GbLargeLock(huge, a, lockTypeLock, 2), 0);
  EXPECT_EQ(genericLock(range, a, lockTypeUnlock, 0), 0);
  EXPECT_EQ(a->currentLocks, 0u);
}

TEST_F(LockTest, ReleaseAllFreesTheChainAndTheFileLocks) {
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t range[2] = {i * 10, 5};
    ASSERT_EQ(genericLock(range, a, lockTypeLock, kWaitFactor), 0);
  }
  EXPECT_EQ(a->currentLocks, 5u);
  ReleaseAllLocksForConnection(a);
  EXPECT_EQ(a->currentLocks, 0u);
  EXPECT_EQ(NumActiveLocks(), 0u);
  uint32_t all[2] = {0, 50};
  EXPECT_EQ(genericLock(all, b, lockTypeLock, 2), 0);
}

TEST_F(LockTest, FullChainStillLocks) {
  for (uint32_t i = 0; i < kLocksPerSlot; ++i) {
    uint32_t range[2] = {i, 1};
    ASSERT_EQ(genericLock(range, a, lockTypeLock, 2), 0);
  }
  uint32_t extra[2] = {kLocksPerSlot, 1};
  EXPECT_EQ(genericLock(extra, a, lockTypeLock, 2), 0);
  EXPECT_NE(server.log().find("Out of memory in the lock table."), std::string::npos);
  EXPECT_EQ(genericLock(extra, b, lockTypeLock, 2), kLocked);
  EXPECT_EQ(genericLock(extra, a, lockTypeUnlock, 0), 0);
  EXPECT_EQ(genericLock(extra, b, lockTypeLock, 2), 0);
}

}  // namespace
