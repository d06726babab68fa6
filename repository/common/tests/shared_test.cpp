// The shared records: slot claims and walks, lock-chain layout, and the
// statistics rules.
#include <gtest/gtest.h>

#include <set>

#include "fixture.h"
#include "vault/protocol.h"

using namespace vault;

// Exercises the shared records directly, without a request loop: slots are claimed, freed and
// claimed again, lock chains are followed link by link, and statistics events are fed in one at a
// time. Each test builds its own InProcessServer, so the slot numbers and counters it expects
// start fresh. The steps build on each other, so a claim or event added in the middle shifts the
// later expectations.
TEST(SharedRecords, SlotsAreClaimedOnceAndLookedUpByNumber) {
  test::InProcessServer server("slots", 3);
  EXPECT_EQ(AllocateConnection(-1, slotReserved), 0);
  EXPECT_EQ(AllocateConnection(-1, slotInUse), 1);
  EXPECT_EQ(AllocateConnection(-1, slotInUse), 2);
  EXPECT_EQ(AllocateConnection(-1, slotInUse), -1);
  EXPECT_NE(server.log().find("No free connections."), std::string::npos);
  EXPECT_EQ(getConnectionByNum(0), nullptr);  // reserved, not yet in use
  EXPECT_EQ(getConnectionByNum(1), server.entry(1));
  EXPECT_EQ(getConnectionByNum(3), nullptr);
  EXPECT_EQ(getConnectionByNum(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(NumActiveConnections(), 2u);
  // With slot 1 freed, the walk passes over it and yields 0 and 2; unlike the lookup by number, it
  // includes the reserved slot.
  server.entry(1)->state = slotFree;
  uint32_t position = 0;
  std::vector<uint32_t> walked;
  while (ConnectionEntry* e = nextConnectionLocation(&position)) walked.push_back(e->slot);
  EXPECT_EQ(walked, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(nextConnectionLocation(nullptr), nullptr);
  // A claim clears what the slot's previous client left.
  server.entry(1)->currentLocks = 9;
  strcpy(server.entry(1)->repositoryPath, "old.dat");
  EXPECT_EQ(AllocateConnection(-1, slotInUse), 1);
  EXPECT_EQ(server.entry(1)->currentLocks, 0u);
  EXPECT_EQ(server.entry(1)->repositoryPath[0], 0);
  EXPECT_EQ(server.entry(1)->fileHandle, -1);
}

TEST(SharedRecords, EveryChainHasItsOwn512Entries) {
  test::InProcessServer server("chains", 3);
  std::set<uint32_t> seen;
  for (uint32_t s = 0; s < 3; ++s) {
    uint32_t count = 0;
    LockEntry* l = lockChainHead(s);
    uint32_t index = s;
    while (l) {
      // One set serves all three walks, so an entry reached from two heads fails the insert.
      EXPECT_TRUE(seen.insert(index).second) << "entry " << index << " in two chains";
      ++count;
      index = l->next;
      l = l->next == kNoLink ? nullptr : lockAt(l->next);
    }
    EXPECT_EQ(count, kLocksPerSlot);
  }
  EXPECT_EQ(seen.size(), 3u * kLocksPerSlot);
}

TEST(Statistics, EventsAndLimits) {
  test::InProcessServer server("stats");
  ConnectionEntry* e = server.claim();
  uint32_t* c = psd->counters;
  UpdateStatistic(e, stConnect);
  UpdateStatistic(e, opRead);
  UpdateStatistic(e, stLockGranted);
  UpdateStatistic(e, stLockGranted);
  UpdateStatistic(e, stLockReleased);
  EXPECT_EQ(c[cTotalRequests], 5u);
  EXPECT_EQ(c[cTotalConnects], 1u);
  EXPECT_EQ(c[cTotalReads], 1u);
  EXPECT_EQ(e->reads, 1u);
  EXPECT_EQ(e->currentLocks, 1u);
  // Two grants raise the count to 2 and the release lowers it to 1, but the high-water mark stays
  // at 2.
  EXPECT_EQ(e->mostLocks, 2u);
  EXPECT_EQ(c[cMostActiveLocks], 2u);
  // Decrements stop at zero.
  UpdateStatistic(e, stLockReleased);
  // Only one lock was left, so this second release finds the count at zero and must not wrap it
  // around.
  UpdateStatistic(e, stLockReleased);
  EXPECT_EQ(e->currentLocks, 0u);
  EXPECT_EQ(c[cActiveLocks], 0u);
  uint32_t zero = 0;
  dec(zero);
  EXPECT_EQ(zero, 0u);
  // The interval counter.
  UpdateStatistic(nullptr, stMonitorInterval);
  EXPECT_EQ(c[cRequestsLastInterval], c[cTotalRequests]);  // the tick counts itself first
  EXPECT_EQ(c[cRequestsAtLastTick], c[cTotalRequests]);
  // Nothing is counted once the server stops.
  psd->shutdownFlag = 1;
  // The shutdown flag freezes the totals and the connection's own counters alike.
  uint32_t before = c[cTotalRequests];
  UpdateStatistic(e, opRead);
  EXPECT_EQ(c[cTotalRequests], before);
  EXPECT_EQ(e->reads, 1u);
}
