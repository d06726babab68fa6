// Tests of the Notes stand-in's own behaviour: the call record and scripts,
// the handle table, memory, ID tables and the composite-buffer walk (the
// enumerations as docbridge uses them are tested there).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lowmem.h"
#include "notes_control.h"

namespace {

// The record, scripts and handles outlive a test, so they are cleared on both sides. The
// destructor also runs when an ASSERT returns early.
struct Reset {
  Reset() { NotesResetAll(); }
  ~Reset() { NotesResetAll(); }
};

TEST(Record, KeepsNarrowedArgumentsAndScriptsSkipEffects) {
  Reset reset;
  DHANDLE table = 0;
  ASSERT_EQ(IDCreateTable(4, &table), NOERROR);
  NotesScriptResult("IDInsert", 0x0321);
  EXPECT_EQ(IDInsert(table, 99, nullptr), 0x0321);
  EXPECT_EQ(IDEntries(table), 0u);  // the scripted call changed nothing
  NotesScriptClear();
  EXPECT_EQ(IDInsert(table, 99, nullptr), NOERROR);
  EXPECT_EQ(IDEntries(table), 1u);
  // The five are IDCreateTable, the scripted IDInsert, IDEntries, the real IDInsert and IDEntries.
  // The script calls themselves are not recorded, while a scripted call is, which is why index 1
  // holds the first IDInsert.
  ASSERT_EQ(NotesRecordCount(), 5u);
  const NotesCall* c = NotesRecordAt(1);
  EXPECT_STREQ(c->name, "IDInsert");
  ASSERT_EQ(c->count, 3u);
  EXPECT_EQ(c->args[0].kind, NotesArg16);
  EXPECT_EQ(c->args[0].value, table);
  EXPECT_EQ(c->args[1].kind, NotesArg32);
  EXPECT_EQ(c->args[1].value, 99u);
  EXPECT_EQ(c->args[2].kind, NotesArgAddress);
  // With recording off the next IDEntries still runs but leaves the count at 5.
  NotesSetRecording(0);
  IDEntries(table);
  NotesSetRecording(1);
  EXPECT_EQ(NotesRecordCount(), 5u);
}

TEST(Handles, AreCheckedForTheirKind) {
  Reset reset;
  DHANDLE table = 0, mem = 0;
  ASSERT_EQ(IDCreateTable(4, &table), NOERROR);
  ASSERT_EQ(OSMemAlloc(0, 16, &mem), NOERROR);
  EXPECT_NE(table, mem);
  // Both handles are live here, so these refusals come from the kind of the handle and not from an
  // unknown value.
  EXPECT_EQ(OSMemFree(table), ERR_NOTES_HANDLE);
  EXPECT_EQ(IDDestroyTable(mem), ERR_NOTES_HANDLE);
  EXPECT_EQ(OSLockObject(table), nullptr);
  EXPECT_EQ(NSFNoteCreate(mem, nullptr), ERR_NOTES_HANDLE);
  EXPECT_EQ(IDDestroyTable(table), NOERROR);
  // The first destroy retired the handle, so a repeat is refused instead of freeing twice.
  EXPECT_EQ(IDDestroyTable(table), ERR_NOTES_HANDLE);
  EXPECT_EQ(IDEntries(0), 0u);
}

TEST(Memory, BlocksAreLowAndKeepTheirBytesWhenResized) {
  Reset reset;
  DHANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0, 8, &h), NOERROR);
  uint8_t* p = static_cast<uint8_t*>(OSLockObject(h));
  ASSERT_TRUE(lowContains(p));
  std::memcpy(p, "abcdefgh", 8);
  ASSERT_EQ(OSMemRealloc(h, 32), NOERROR);
  // A resize may move the block, so the address is fetched again and p is not used after this
  // point. The zero at q[31] shows that the grown part is cleared.
  uint8_t* q = static_cast<uint8_t*>(OSLockObject(h));
  EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0);
  EXPECT_EQ(q[31], 0);
  DWORD size = 0;
  EXPECT_EQ(OSMemGetSize(h, &size), NOERROR);
  EXPECT_EQ(size, 32u);
  ASSERT_EQ(OSMemRealloc(h, 4), NOERROR);
  EXPECT_EQ(std::memcmp(OSLockObject(h), "abcd", 4), 0);
}

TEST(IdTables, KeepASortedSetAndScanIt) {
  Reset reset;
  DHANDLE t = 0;
  ASSERT_EQ(IDCreateTable(4, &t), NOERROR);
  // 9 is neither answer, so the later check for 0 also proves that IDInsert wrote the flag for a
  // duplicate.
  BOOL changed = 9;
  // 0xFFFFFFFC must come out last: ids are ordered as unsigned values, and a signed comparison
  // would put it before 4.
  for (uint32_t id : {40u, 4u, 0xFFFFFFFCu, 4u}) IDInsert(t, id, &changed);
  EXPECT_EQ(changed, 0u);  // the second 4
  EXPECT_EQ(IDEntries(t), 3u);
  std::vector<DWORD> scanned;
  DWORD id = 0;
  // first is 1 for the opening call alone. A zero answer ends the loop before the body runs, so
  // nothing is pushed for the failed scan.
  for (BOOL first = 1; IDScan(t, first, &id); first = 0) scanned.push_back(id);
  EXPECT_EQ(scanned, (std::vector<DWORD>{4, 40, 0xFFFFFFFCu}));
  EXPECT_EQ(IDDelete(t, 40, &changed), NOERROR);
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(IDIsPresent(t, 40), 0);
  EXPECT_EQ(IDIsPresent(t, 4), 1);
  EXPECT_EQ(IDDeleteAll(t), NOERROR);
  EXPECT_EQ(IDEntries(t), 0u);
}

// The routine's nonzero answer stops the walk and is answered; the routine
// may change the table it walks.
std::vector<DWORD> visited;
STATUS stopAtSecond(void* parameter, DWORD id) {
  visited.push_back(id);
  // Removes the id that comes next in the test's table, while the walk is still under way.
  IDDelete(*static_cast<DHANDLE*>(parameter), id + 4, nullptr);
  return visited.size() == 2 ? 0x0777 : NOERROR;
}

TEST(IdTables, EnumerationStopsOnTheRoutinesStatus) {
  Reset reset;
  DHANDLE t = 0;
  ASSERT_EQ(IDCreateTable(4, &t), NOERROR);
  for (uint32_t id : {4u, 8u, 12u}) IDInsert(t, id, nullptr);
  // Reset does not touch this vector, and stopAtSecond decides by its size, so leftovers would
  // shift the stopping point.
  visited.clear();
  // Visiting 4 deletes 8, yet 8 is still visited, so the walk does not follow deletions made on
  // the way. Visiting 8 deletes 12 and answers 0x0777, which leaves 4 as the one entry.
  EXPECT_EQ(IDEnumerate(t, stopAtSecond, &t), 0x0777);
  EXPECT_EQ(visited, (std::vector<DWORD>{4, 8}));
  EXPECT_EQ(IDEntries(t), 1u);
}

struct Walk {
  std::vector<std::pair<WORD, DWORD>> records;
};
// Answers NOERROR throughout, so an error status in the test below comes from the walk itself.
STATUS collect(char*, WORD type, DWORD length, void* context) {
  static_cast<Walk*>(context)->records.push_back({type, length});
  return NOERROR;
}

TEST(Composite, WalkStaysInsideItsBuffer) {
  Reset reset;
  DHANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0, 16, &h), NOERROR);
  uint8_t* p = static_cast<uint8_t*>(OSLockObject(h));
  const uint8_t records[] = {1, 0, 4, 0, 2, 0, 6, 0, 9, 9};
  std::memcpy(p + 2, records, sizeof records);
  struct Case {
    const char* name;
    WORD block;
    DWORD length;
    STATUS status;
    // Records delivered before the walk ended, which can be nonzero on failure: with length 8 the
    // first record is delivered before the second is found too long. With length 15 the range ends
    // at 2 + 15 = 17, past the 16-byte block, and is refused before any record is delivered.
    size_t seen;
  } cases[] = {
      {"both", 2, 10, NOERROR, 2},
      {"a trailing fragment is not a record", 2, 13, NOERROR, 2},
      {"a record longer than what is left", 2, 8, ERR_NOTES_BAD_RECORD, 1},
      {"length beyond the block", 2, 15, ERR_NOTES_BAD_RECORD, 0},
      {"offset beyond the block", 17, 0, ERR_NOTES_BAD_RECORD, 0},
  };
  // Each case gets a fresh Walk, so the counts do not add up across cases.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Walk w;
    EXPECT_EQ(EnumCompositeBuffer(BLOCKID{h, k.block}, k.length, collect, &w), k.status);
    EXPECT_EQ(w.records.size(), k.seen);
  }
  // A record of length below its header would never advance.
  p[2 + 2] = 2;
  Walk w;
  EXPECT_EQ(EnumCompositeBuffer(BLOCKID{h, 2}, 10, collect, &w), ERR_NOTES_BAD_RECORD);
  EXPECT_TRUE(w.records.empty());
}

TEST(Databases, NotesGetIdsInStepsOfFourAndReopen) {
  Reset reset;
  char path[] = "store.nsf";
  ASSERT_EQ(NSFDbCreate(path, 0, 0), NOERROR);
  DHANDLE db = 0, n = 0, again = 0;
  ASSERT_EQ(NSFDbOpen(path, &db), NOERROR);
  ASSERT_EQ(NSFNoteCreate(db, &n), NOERROR);
  char name[] = "Title", text[] = "first";
  ASSERT_EQ(NSFItemSetText(n, name, text, 5), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);  // the same note again, no new id
  DHANDLE m = 0;
  ASSERT_EQ(NSFNoteCreate(db, &m), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(m, 0), NOERROR);
  // Id 8 exists because the repeated update of n kept id 4. Had it taken a new id, m would hold
  // 12, which is expected to be missing below.
  EXPECT_EQ(NSFNoteOpen(db, 8, 0, &again), NOERROR);
  DHANDLE first = 0;
  ASSERT_EQ(NSFNoteOpen(db, 4, 0, &first), NOERROR);
  WORD type = 0;
  DWORD length = 0;
  // The name length leaves out the terminator, and outputs that are not wanted may be null. The
  // item is read through a newly opened handle, not through n.
  EXPECT_EQ(NSFItemInfo(first, name, 5, nullptr, &type, nullptr, &length), NOERROR);
  EXPECT_EQ(type, TYPE_TEXT);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(NSFNoteOpen(db, 12, 0, &again), ERR_NOTES_NOT_FOUND);
  EXPECT_EQ(NSFDbOpen(const_cast<char*>("missing.nsf"), &again), ERR_NOTES_NOT_FOUND);
}

}  // namespace
