// Tests of the API wrappers: every forwarder against the stand-in's call
// record (one table over all of them), then the wrappers that adapt
// arguments, write out macros or are stubs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "docbridge.h"
#include "lowmem.h"
#include "notes_control.h"

namespace {

enum class Param { W8, W16, W32, Address, Cell, TimeDate, BlockId };
enum class Result { None, W16, W32, Address };

// Types are matched exactly, with no conversions: a char* parameter would not count as an Address.
// A signature using a type outside this list stops the build, so a new kind needs a branch here
// and a case in the table test.
template <typename T>
constexpr Param paramKind() {
  if constexpr (std::is_same_v<T, uint8_t>) return Param::W8;
  else if constexpr (std::is_same_v<T, uint16_t>) return Param::W16;
  else if constexpr (std::is_same_v<T, uint32_t>) return Param::W32;
  else if constexpr (std::is_same_v<T, void*>) return Param::Address;
  else if constexpr (std::is_same_v<T, void**>) return Param::Cell;
  else if constexpr (std::is_same_v<T, TIMEDATE>) return Param::TimeDate;
  else {
    // The condition depends on T, so it is checked only for instantiations that reach this last
    // branch.
    static_assert(std::is_same_v<T, BLOCKID>);
    return Param::BlockId;
  }
}

// The function pointer serves only type deduction and is not called. The braced expansion keeps
// the declared order, so element k describes argument k.
template <typename R, typename... A>
std::vector<Param> paramsOf(R (*)(A...)) {
  return {paramKind<A>()...};
}

// Void and pointer results are split off first, then size decides. Any other non-void result that
// is not 2 bytes wide is treated as W32, without a compile-time check.
template <typename R, typename... A>
Result resultOf(R (*)(A...)) {
  if constexpr (std::is_void_v<R>) return Result::None;
  else if constexpr (std::is_pointer_v<R>) return Result::Address;
  else if constexpr (sizeof(R) == 2) return Result::W16;
  else return Result::W32;
}

using Invoker = uint32_t (*)(const uint32_t*);
// One table row: the export under test, the API function it must reach, and what is needed to
// build its arguments and judge its answer.
struct Forwarder {
  const char* exportName;
  const char* function;
  // True when the export answers 0 whatever the function returns; the table test still scripts a
  // result for such rows and expects 0.
  bool answersZero;
  std::vector<Param> params;
  Result result;
  // Reads as many words from the array as the row's argument count; later entries are ignored.
  Invoker call;
};

#define DB_CALL_0
// Each list extends the one before, so DB_CALL_3 expands to a[0], a[1], a[2]. The name a must
// match the lambda parameter in DB_FORWARD. The lists end at 14 arguments; a longer forwarder
// needs another macro.
#define DB_CALL_1 a[0]
#define DB_CALL_2 DB_CALL_1, a[1]
#define DB_CALL_3 DB_CALL_2, a[2]
#define DB_CALL_4 DB_CALL_3, a[3]
#define DB_CALL_5 DB_CALL_4, a[4]
#define DB_CALL_6 DB_CALL_5, a[5]
#define DB_CALL_7 DB_CALL_6, a[6]
#define DB_CALL_8 DB_CALL_7, a[7]
#define DB_CALL_9 DB_CALL_8, a[8]
#define DB_CALL_10 DB_CALL_9, a[9]
#define DB_CALL_11 DB_CALL_10, a[10]
#define DB_CALL_12 DB_CALL_11, a[11]
#define DB_CALL_13 DB_CALL_12, a[12]
#define DB_CALL_14 DB_CALL_13, a[13]

// Each DB_FORWARD line of the included list becomes one initializer, so table order is list order.
// The argument count n is written in the list, while params is deduced from the function itself.
// The lambda captures nothing, which lets it convert to a plain Invoker, and (void)a keeps a used
// when n is 0.
std::vector<Forwarder> forwarders() {
  return {
#define DB_FORWARD(e, f, n, z) \
  Forwarder{#e, #f, z != 0, paramsOf(&f), resultOf(&f), [](const uint32_t* a) -> uint32_t { (void)a; return e(DB_CALL_##n); }},
#include "forwarders.def"
#undef DB_FORWARD
  };
}

// Low memory for one test, released at the end.
struct LowBuffer {
  uint8_t* p;
  explicit LowBuffer(size_t n) : p(static_cast<uint8_t*>(lowAlloc(n))) {}
  ~LowBuffer() { lowFree(p); }
  // Gives the 32-bit address of a byte in the buffer. Tests fill memory through p and hand the
  // same place to an export through at().
  uint32_t at(size_t offset) const { return lowAddress(p + offset); }
};

// Resetting in the destructor too means a test that leaves early through a failed ASSERT does not
// pass its state on to the next one.
struct Reset {
  Reset() { NotesResetAll(); }
  ~Reset() { NotesResetAll(); }
};

// Returns the first recorded call with this name and does not check that there is just one, so
// callers clear the record when an earlier call could match. If none is found the failure is
// reported and an empty static record is returned, so the caller's checks can go on without a
// null.
const NotesCall& onlyCall(const char* name) {
  static NotesCall none{};
  for (uint32_t k = 0; k < NotesRecordCount(); ++k)
    if (std::strcmp(NotesRecordAt(k)->name, name) == 0) return *NotesRecordAt(k);
  ADD_FAILURE() << name << " was not called";
  return none;
}

// Every forwarder narrows each 32-bit word to the declared width (the high
// bits of each word are set to show it), passes addresses and the bytes of
// structures given by address unchanged, and answers the function's result
// (or 0 for those that answer 0).
TEST(Forwarders, PassArgumentsAsDeclaredAndAnswerTheResult) {
  Reset reset;
  std::vector<Forwarder> table = forwarders();
  // Pins the table size: adding or removing a forwarder in the list means changing this number as
  // well.
  ASSERT_EQ(table.size(), 235u);
  LowBuffer mem(4096);
  uint32_t row = 0;
  for (const Forwarder& f : table) {
    SCOPED_TRACE(f.exportName);
    // Clearing for each row makes record 0 this row's call and lets the count check below demand
    // exactly one call.
    NotesResetAll();
    std::memset(mem.p, 0, 4096);
    uint32_t words[16] = {};
    uint64_t expected[16] = {};
    for (size_t k = 0; k < f.params.size(); ++k) {
      // Differs for each row and argument, so swapped arguments show up: row 2, argument index 3
      // gives 35. The largest value the table can reach, 234 * 16 + 13 = 3757, keeps 0x1100 + salt
      // within 16 bits.
      uint32_t salt = row * 16 + uint32_t(k);
      switch (f.params[k]) {
        // The salt would not fit in 8 bits, so only the position varies: index 0 sends 0xA5A5A541
        // and must arrive as 0x41.
        case Param::W8: words[k] = 0xA5A5A500u | (0x41 + k); expected[k] = 0x41 + k; break;
        case Param::W16: words[k] = 0xA5A50000u | (0x1100 + salt); expected[k] = 0x1100 + salt; break;
        case Param::W32: words[k] = 0x80000000u | salt << 4; expected[k] = words[k]; break;
        // Each argument owns a 64-byte slot, so 14 arguments end well below the cell targets at
        // offset 2048.
        case Param::Address: words[k] = mem.at(64 * k); expected[k] = words[k]; break;
        // The slot holds a 32-bit address of a second place in the buffer. The expected value is
        // that stored address, not the address of the slot, because the record is compared with
        // what the cell contains.
        case Param::Cell: {
          uint32_t target = mem.at(2048 + 64 * k);
          std::memcpy(mem.p + 64 * k, &target, 4);
          words[k] = mem.at(64 * k);
          expected[k] = target;
          break;
        }
        case Param::TimeDate:
        case Param::BlockId:
          // The pattern differs by argument and by byte: index 1 holds 0x20 to 0x27. No expected
          // value is set, since these kinds are compared by their bytes below.
          for (int b = 0; b < 8; ++b) mem.p[64 * k + b] = uint8_t(0x10 * (k + 1) + b);
          words[k] = mem.at(64 * k);
          break;
      }
    }
    uint64_t scripted = 0;
    switch (f.result) {
      case Result::None: break;
      // At most 0x40EA for the last row, so the 16-bit sign bit stays clear and widening to 32
      // bits gives the same number for signed and unsigned types.
      case Result::W16: scripted = 0x4000 + row; break;
      case Result::W32: scripted = 0x90000000u + row; break;
      // Offset 3000 lies beyond the last possible cell target, 2048 + 64 * 13 = 2880, so the
      // answer cannot be confused with an argument's address.
      case Result::Address: scripted = mem.at(3000); break;
    }
    // A void function has nothing to script; scripted stays 0, which is also the answer expected
    // from its export.
    if (f.result != Result::None) NotesScriptResult(f.function, scripted);

    uint32_t answer = f.call(words);

    EXPECT_EQ(answer, f.answersZero ? 0u : uint32_t(scripted));
    ASSERT_EQ(NotesRecordCount(), 1u);
    const NotesCall* c = NotesRecordAt(0);
    EXPECT_STREQ(c->name, f.function);
    ASSERT_EQ(c->count, f.params.size());
    for (size_t k = 0; k < f.params.size(); ++k) {
      SCOPED_TRACE("argument " + std::to_string(k + 1));
      if (f.params[k] == Param::TimeDate || f.params[k] == Param::BlockId) {
        // Eight bytes were filled for both kinds, but a BLOCKID is only 4 bytes long, so just
        // those are compared.
        size_t n = f.params[k] == Param::TimeDate ? 8 : 4;
        EXPECT_EQ(c->args[k].kind, f.params[k] == Param::TimeDate ? NotesArgTimeDate : NotesArgBlockId);
        EXPECT_EQ(std::memcmp(c->args[k].bytes, mem.p + 64 * k, n), 0);
      } else {
        EXPECT_EQ(c->args[k].value, expected[k]);
      }
    }
    ++row;
  }
}

// A function that moves an address-of-address cell (as text converters do)
// moves the image's 32-bit cell through a forwarder; the export that works
// on a copy leaves the caller's text address alone.
TEST(Forwarders, WriteBackMovedCellsExceptWhereTheCopyIsPrivate) {
  Reset reset;
  LowBuffer mem(256);
  uint32_t text = mem.at(100);
  std::memcpy(mem.p, &text, 4);
  // Makes the function move the cell passed as argument index 2 forward by 7. The cell at offset 0
  // holds the address of offset 100 and must end up holding that of 107.
  NotesScriptAdvance("ConvertTextToTIMEDATEPAIR", 2, 7);
  NCONVERTTEXTTOTIMEDATEPAIR(0, 0, mem.at(0), 20, mem.at(32));
  uint32_t cell;
  std::memcpy(&cell, mem.p, 4);
  EXPECT_EQ(cell, text + 7);

  NotesRecordClear();
  NotesScriptAdvance("ConvertTextToTIMEDATE", 2, 7);
  // Here the third word is the text address itself, not the address of a cell.
  EXPECT_EQ(NCONVERTTEXTTOTIMEDATE(mem.at(200), mem.at(210), text, 0x10014, mem.at(32)), 0u);
  const NotesCall& c = onlyCall("ConvertTextToTIMEDATE");
  EXPECT_EQ(c.args[2].kind, NotesArgCell);
  EXPECT_EQ(c.args[2].value, text);  // the copy held the text address
  EXPECT_EQ(c.args[3].value, 0x14u);
}

// ---- fixed or derived arguments -------------------------------------------------

TEST(DerivedArguments, OpenExtendedInsertsAnEmptyNamesList) {
  Reset reset;
  LowBuffer mem(256);
  NotesScriptResult("NSFDbOpenExtended", 0x1234);
  EXPECT_EQ(NNSFDBOPENEXTENDED(mem.at(0), 0x70002, mem.at(16), mem.at(32), mem.at(48), mem.at(64)), 0x1234u);
  const NotesCall& c = onlyCall("NSFDbOpenExtended");
  ASSERT_EQ(c.count, 7u);
  // Six words become seven arguments: the 0 in third place is supplied by the wrapper, and 0x70002
  // is narrowed to 2.
  std::vector<uint64_t> want = {mem.at(0), 2, 0, mem.at(16), mem.at(32), mem.at(48), mem.at(64)};
  for (size_t k = 0; k < 7; ++k) EXPECT_EQ(c.args[k].value, want[k]) << k;
}

TEST(DerivedArguments, ItemToCompositePassesTwoTrailingZeros) {
  Reset reset;
  LowBuffer mem(256);
  BLOCKID b{0x0102, 0x0304};
  std::memcpy(mem.p, &b, 4);
  // Nine words go in and eleven arguments come out. 0x10010 and 0x20003 carry high bits that must
  // be dropped, leaving 0x10 and 3.
  NCONVERTITEMTOCOMPOSITE(mem.at(0), 99, mem.at(16), 0x10010, 0x20003, 5, mem.at(32), mem.at(48), mem.at(64));
  const NotesCall& c = onlyCall("ConvertItemToComposite");
  ASSERT_EQ(c.count, 11u);
  EXPECT_EQ(std::memcmp(c.args[0].bytes, &b, 4), 0);
  EXPECT_EQ(c.args[3].value, 0x10u);
  EXPECT_EQ(c.args[4].value, 3u);
  EXPECT_EQ(c.args[8].value, mem.at(64));
  EXPECT_EQ(c.args[9].value, 0u);
  EXPECT_EQ(c.args[10].value, 0u);
}

TEST(DerivedArguments, DesignNoteFindersPassTheirClass) {
  Reset reset;
  LowBuffer mem(64);
  struct Case {
    const char* name;
    uint32_t (*call)(uint32_t, uint32_t, uint32_t);
    // The class the export must supply itself, since its caller passes only a file, a name and a
    // result address.
    uint64_t noteClass;
  } cases[] = {
      {"by name", NNIFFINDDESIGNNOTEBYNAME, 0x7FFF},
      {"view", NNIFFINDVIEW, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NotesRecordClear();
    k.call(0x10007, mem.at(0), mem.at(32));
    const NotesCall& c = onlyCall("NIFFindDesignNote");
    ASSERT_EQ(c.count, 4u);
    EXPECT_EQ(c.args[0].value, 7u);
    EXPECT_EQ(c.args[1].value, mem.at(0));
    EXPECT_EQ(c.args[2].value, k.noteClass);
    EXPECT_EQ(c.args[3].value, mem.at(32));
  }
  NotesRecordClear();
  // In this export the class comes from the caller and is narrowed to 16 bits: 0x10004 arrives as
  // 4.
  NNIFFINDDESIGNNOTE(7, mem.at(0), 0x10004, mem.at(32));
  EXPECT_EQ(onlyCall("NIFFindDesignNote").args[2].value, 4u);
}

// The buffer's own text length (40 blanks) bounds what the API may write.
TEST(DerivedArguments, LoadAndErrorStringOfferTheBufferTextLength) {
  Reset reset;
  LowBuffer mem(128);
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "NOSLOADSTRING" : "NOSERRORSTRING");
    NotesRecordClear();
    std::memset(mem.p, ' ', 40);
    mem.p[40] = 0;
    // Marks the bytes after the terminator, so a write beyond the buffer's text would show.
    std::memset(mem.p + 41, 'Z', 20);
    uint32_t n = which ? NOSLOADSTRING(0x55, 0x1234, mem.at(0)) : NOSERRORSTRING(0x1234, mem.at(0));
    const NotesCall& c = onlyCall("OSLoadString");
    EXPECT_EQ(c.args[0].value, which ? 0x55u : 0u);
    EXPECT_EQ(c.args[1].value, 0x1234u);
    EXPECT_EQ(c.args[3].value, 40u);
    // 4660 is 0x1234 in decimal, and the whole text has the 17 characters that the wrapper must
    // answer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mem.p)), "Notes status 4660");
    EXPECT_EQ(n, 17u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mem.p + 41), 20), std::string(20, 'Z'));
  }
  // A string longer than the buffer is cut within the 5 offered bytes.
  std::memset(mem.p, ' ', 5);
  mem.p[5] = 0;
  mem.p[6] = 'Z';
  // The 5 offered bytes include the terminating null, so 4 characters remain.
  EXPECT_EQ(NOSERRORSTRING(0x1234, mem.at(0)), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mem.p)), "Note");
  EXPECT_EQ(mem.p[6], 'Z');
}

TEST(DerivedArguments, OnDiskReadAndWriteAnswerTheAdvance) {
  Reset reset;
  LowBuffer mem(128);
  struct Case {
    uint32_t type;
    // How far the wrapper must report moving. The unknown type 77 answers 0 and must write
    // nothing.
    uint32_t size;
  } cases[] = {{_WORD, 2}, {_DWORD, 4}, {_TIMEDATE, 8}, {77, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    std::memset(mem.p, 0, 128);
    for (int b = 0; b < 8; ++b) mem.p[b] = uint8_t(0xB0 + b);
    EXPECT_EQ(NODSREADMEMORY(mem.at(0), mem.at(32), k.type), k.size);
    EXPECT_EQ(std::memcmp(mem.p + 32, mem.p, k.size), 0);
    // The source bytes are all non-zero, so a zero just past the structure shows that no more than
    // its size was copied.
    EXPECT_EQ(mem.p[32 + k.size], 0);
    EXPECT_EQ(NODSWRITEMEMORY(mem.at(0), mem.at(64), k.type), k.size);
    EXPECT_EQ(std::memcmp(mem.p + 64, mem.p, k.size), 0);
    EXPECT_EQ(mem.p[64 + k.size], 0);
  }
  // The record was not cleared in the loop, so this is the first read, the one for _WORD.
  const NotesCall& c = onlyCall("ODSReadMemory");
  EXPECT_EQ(c.args[3].value, 1u);  // one structure
}

TEST(DerivedArguments, TableTimeIsStoredAtTheResultAddress) {
  Reset reset;
  LowBuffer mem(64);
  NotesScriptResult("IDTableTime", 0x1122334455667788ull);
  EXPECT_EQ(NIDTABLETIME(mem.at(0), mem.at(16)), 0u);
  // The 8-byte time does not fit a 32-bit answer, so it goes to the second address, lowest byte
  // first, and the export answers 0.
  uint8_t want[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(mem.p + 16, want, 8), 0);
  EXPECT_EQ(onlyCall("IDTableTime").args[0].value, mem.at(0));
}

// ---- handles by address ------------------------------------------------------------

TEST(HandlesByAddress, FullTextSearchReadsCollectionAndTableHandles) {
  Reset reset;
  LowBuffer mem(128);
  uint16_t collection = 0x2345, table = 0x3456;
  std::memcpy(mem.p, &collection, 2);
  std::memcpy(mem.p + 8, &table, 2);
  NotesScriptResult("FTSearch", 0x77);
  // The third and seventh words are addresses of 16-bit handles, which the wrapper must read: the
  // function gets 0x2345 and 0x3456. 0x10009 and 0x10064 are narrowed, while 0xFFFF0001 must keep
  // all 32 bits.
  EXPECT_EQ(NFTSEARCH(0x10009, mem.at(16), mem.at(0), mem.at(24), 0xFFFF0001u, 0x10064, mem.at(8), mem.at(32),
                      0, mem.at(40)),
            0x77u);
  const NotesCall& c = onlyCall("FTSearch");
  std::vector<uint64_t> want = {9, mem.at(16), 0x2345, mem.at(24), 0xFFFF0001u, 0x64, 0x3456, mem.at(32), 0, mem.at(40)};
  ASSERT_EQ(c.count, want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(c.args[k].value, want[k]) << k;
}

TEST(HandlesByAddress, MemFreeFreesTheHandleAtTheAddress) {
  Reset reset;
  LowBuffer mem(16);
  EXPECT_EQ(NOSMEMALLOC(0, 100, mem.at(0)), 0u);
  uint16_t h;
  std::memcpy(&h, mem.p, 2);
  ASSERT_NE(h, 0);
  EXPECT_EQ(NOSMEMFREE(mem.at(0)), 0u);
  // The handle was copied out before the free, so asking for its size shows that the block is
  // really gone.
  EXPECT_EQ(NOSMEMGETSIZE(h, mem.at(8)), uint32_t(ERR_NOTES_HANDLE));
  EXPECT_EQ(NOSMEMFREE(mem.at(0)), uint32_t(ERR_NOTES_HANDLE));
}

TEST(HandlesByAddress, InitExtendedPassesNativeArgumentVector) {
  Reset reset;
  LowBuffer mem(128);
  std::strcpy(reinterpret_cast<char*>(mem.p + 32), "prog");
  std::strcpy(reinterpret_cast<char*>(mem.p + 64), "=notes.ini");
  // The image's vector holds 32-bit addresses, which the wrapper must turn into native pointers
  // before the function can read them as strings.
  uint32_t argv[2] = {mem.at(32), mem.at(64)};
  std::memcpy(mem.p, argv, 8);
  EXPECT_EQ(NNOTESINITEXTENDED(2, mem.at(0)), 0u);
  EXPECT_STREQ(NotesInitArgument(0), "prog");
  EXPECT_STREQ(NotesInitArgument(1), "=notes.ini");
  EXPECT_EQ(NotesInitArgument(2), nullptr);
}

// ---- macros written out --------------------------------------------------------------

TEST(Macros, NullBlockIdNeedsBothWordsZero) {
  struct Case {
    uint32_t word;
    // 0x10000 has a zero low half but still answers 0, so testing only the low 16 bits would fail
    // here.
    uint32_t answer;
  } cases[] = {{0, 1}, {1, 0}, {0x10000, 0}, {0xFFFFFFFF, 0}};
  for (const Case& k : cases) EXPECT_EQ(NISNULLBLOCKID(k.word), k.answer) << k.word;
}

TEST(Macros, TextBlockLockAddsTheBlockOffset) {
  Reset reset;
  LowBuffer mem(32);
  ASSERT_EQ(NOSMEMALLOC(0, 64, mem.at(0)), 0u);
  uint16_t pool;
  std::memcpy(&pool, mem.p, 2);
  BLOCKID b{pool, 6};
  std::memcpy(mem.p + 8, &b, 4);
  // Locking the pool directly gives the base address, so the block's address can be checked as
  // base plus its offset of 6.
  uint32_t base = NOSLOCK(pool);
  ASSERT_NE(base, 0u);
  EXPECT_EQ(NOSLOCKTEXTBLOCK(mem.at(8)), base + 6);
  NotesRecordClear();
  EXPECT_EQ(NOSUNLOCKTEXTBLOCK(mem.at(8)), 0u);
  EXPECT_EQ(onlyCall("OSUnlockObject").args[0].value, pool);
  // A pool that does not lock gives no address, not the bare offset.
  BLOCKID bad{0x7777, 6};
  std::memcpy(mem.p + 8, &bad, 4);
  EXPECT_EQ(NOSLOCKTEXTBLOCK(mem.at(8)), 0u);
}

TEST(Macros, SwitchBlockAnswersTheNewAddressAndCopiesTheBlockId) {
  Reset reset;
  LowBuffer mem(64);
  ASSERT_EQ(NOSMEMALLOC(0, 64, mem.at(0)), 0u);
  ASSERT_EQ(NOSMEMALLOC(0, 64, mem.at(4)), 0u);
  uint16_t p1, p2;
  std::memcpy(&p1, mem.p, 2);
  std::memcpy(&p2, mem.p + 4, 2);
  uint32_t base1 = NOSLOCK(p1), base2 = NOSLOCK(p2);

  // Same pool: moved by the offset difference, nothing locked or unlocked.
  BLOCKID oldId{p1, 10}, newId{p1, 30};
  std::memcpy(mem.p + 16, &oldId, 4);
  std::memcpy(mem.p + 24, &newId, 4);
  // Drops the allocations and locks made during setup; otherwise the check for zero calls would
  // count them.
  NotesRecordClear();
  EXPECT_EQ(NOSSWITCHBLOCK(base1 + 10, mem.at(16), mem.at(24)), base1 + 30);
  EXPECT_EQ(std::memcmp(mem.p + 16, &newId, 4), 0);
  EXPECT_EQ(NotesRecordCount(), 0u);

  // Another pool: the old one is unlocked and the new one locked.
  BLOCKID other{p2, 4};
  std::memcpy(mem.p + 24, &other, 4);
  // The ID at offset 16 was overwritten by the previous switch, so it now names p1 at 30 and
  // matches the address passed in.
  EXPECT_EQ(NOSSWITCHBLOCK(base1 + 30, mem.at(16), mem.at(24)), base2 + 4);
  EXPECT_EQ(onlyCall("OSUnlockObject").args[0].value, p1);
  EXPECT_EQ(onlyCall("OSLockObject").args[0].value, p2);
  EXPECT_EQ(std::memcmp(mem.p + 16, &other, 4), 0);

  // From the null pool nothing is unlocked.
  BLOCKID none{0, 0};
  std::memcpy(mem.p + 16, &none, 4);
  NotesRecordClear();
  EXPECT_EQ(NOSSWITCHBLOCK(0, mem.at(16), mem.at(24)), base2 + 4);
  // Scans the record by hand because onlyCall would report a failure when the name is absent,
  // which is the wanted outcome here.
  for (uint32_t k = 0; k < NotesRecordCount(); ++k) EXPECT_STRNE(NotesRecordAt(k)->name, "OSUnlockObject");
}

TEST(Macros, CollectionPositionSizeFollowsTheLevel) {
  LowBuffer mem(16);
  struct Case {
    uint16_t level;
    // Follows 4 * (level + 2): level 0 gives 8 bytes, level 1 gives 12 and level 31 gives 132.
    uint32_t size;
  } cases[] = {{0, 8}, {1, 12}, {31, 132}};
  for (const Case& k : cases) {
    std::memcpy(mem.p, &k.level, 2);
    EXPECT_EQ(NCOLLECTIONPOSITIONSIZE(mem.at(0)), k.size) << k.level;
  }
}

TEST(Macros, PrivilegeBitsAreBitNMod8OfByteNDiv8) {
  LowBuffer mem(32);
  std::memset(mem.p, 0, 32);
  // Privilege 10 is bit 2 of byte 1, hence 0x04. The query below answers the masked bit, 4, and
  // not 1.
  NACLSETPRIV(mem.at(0), 10);
  EXPECT_EQ(mem.p[1], 0x04);
  EXPECT_EQ(NACLISPRIVSET(mem.at(0), 10), 4u);
  EXPECT_EQ(NACLISPRIVSET(mem.at(0), 11), 0u);
  NACLSETPRIV(mem.at(0), 0x10000);  // only the low 16 bits count: privilege 0
  EXPECT_EQ(mem.p[0], 0x01);
  // 79 is the last privilege in the mask, bit 7 of byte 9. Inverting it twice must restore the
  // byte.
  NACLINVERTPRIV(mem.at(0), 79);
  EXPECT_EQ(mem.p[9], 0x80);
  NACLINVERTPRIV(mem.at(0), 79);
  EXPECT_EQ(mem.p[9], 0x00);
  NACLCLEARPRIV(mem.at(0), 10);
  EXPECT_EQ(mem.p[1], 0x00);
  // Past the 80 privileges of the 10-byte mask nothing is touched.
  std::memset(mem.p + 10, 0xEE, 22);
  NACLSETPRIV(mem.at(0), 80);
  NACLCLEARPRIV(mem.at(0), 200);
  NACLINVERTPRIV(mem.at(0), 0xFFFF);
  for (int k = 10; k < 32; ++k) EXPECT_EQ(mem.p[k], 0xEE) << k;
  EXPECT_EQ(NACLISPRIVSET(mem.at(0), 80), 0u);
}

// NNSFITEMISPRESENT answers 1 or 0, never the API's status.
TEST(Macros, ItemIsPresentAnswersOneOrZero) {
  Reset reset;
  LowBuffer mem(256);
  char* text = reinterpret_cast<char*>(mem.p);
  std::strcpy(text, "db.nsf");
  std::strcpy(text + 32, "Subject");
  std::strcpy(text + 64, "hello");
  ASSERT_EQ(NNSFDBCREATE(mem.at(0), 0, 0), 0u);
  ASSERT_EQ(NNSFDBOPEN(mem.at(0), mem.at(128)), 0u);
  uint16_t db, note;
  std::memcpy(&db, mem.p + 128, 2);
  ASSERT_EQ(NNSFNOTECREATE(db, mem.at(132)), 0u);
  std::memcpy(&note, mem.p + 132, 2);
  ASSERT_EQ(NNSFITEMSETTEXT(note, mem.at(32), mem.at(64), 5), 0u);
  EXPECT_EQ(NNSFITEMISPRESENT(note, mem.at(32), 7), 1u);
  // The name is compared over the given length, so the first 3 letters of "Subject" do not find
  // the item.
  EXPECT_EQ(NNSFITEMISPRESENT(note, mem.at(32), 3), 0u);
  // An unknown note makes the API fail, and that status must become a plain 0.
  EXPECT_EQ(NNSFITEMISPRESENT(0x4242, mem.at(32), 7), 0u);
  const NotesCall& c = onlyCall("NSFItemInfo");
  // Only presence is asked for, so the last four arguments are passed as 0.
  for (int k = 3; k < 7; ++k) EXPECT_EQ(c.args[k].value, 0u);
}

// The handler is a plain function pointer and cannot capture, so it leaves what it received in
// these globals.
std::string postedText;
uint16_t postedType;
void messageHandler(char* text, WORD type) {
  postedText = text;
  postedType = type;
}

TEST(Macros, PostMessageCallsTheSignalHandler) {
  Reset reset;
  LowBuffer mem(32);
  std::strcpy(reinterpret_cast<char*>(mem.p), "server down");
  // Zero marks that the handler has not run; a posted message sets it to 6.
  postedType = 0;
  EXPECT_EQ(NIXPOSTMESSAGE(mem.at(0)), 0u);  // no handler: nothing
  EXPECT_EQ(postedType, 0);
  OSSetSignalHandler(OS_SIGNAL_MESSAGE, reinterpret_cast<void*>(messageHandler));
  EXPECT_EQ(NIXPOSTMESSAGE(mem.at(0)), 0u);
  EXPECT_EQ(postedText, "server down");
  EXPECT_EQ(postedType, 6);
  EXPECT_EQ(onlyCall("OSGetSignalHandler").args[0].value, 3u);
}

// ---- stubs and a chain over the modelled store ---------------------------------------

TEST(Stubs, ReturnStringWritesNineteenBytes) {
  LowBuffer mem(32);
  std::memset(mem.p, 'Z', 32);
  EXPECT_EQ(NRETURNSTRING(mem.at(0)), 0u);
  // The 18 characters plus the terminating null make 19 bytes, so the byte at index 19 must keep
  // its fill.
  EXPECT_EQ(std::memcmp(mem.p, "Das ist ein String\0", 19), 0);
  EXPECT_EQ(mem.p[19], 'Z');
  EXPECT_EQ(NRETURNHANDLE(), 0u);
  NOSPREEMPTOCCASIONALLY();
}

TEST(Chains, SignUnsignAndSpaceUsageThroughTheWrappers) {
  Reset reset;
  LowBuffer mem(256);
  std::strcpy(reinterpret_cast<char*>(mem.p), "sign.nsf");
  std::strcpy(reinterpret_cast<char*>(mem.p + 32), "Body");
  std::strcpy(reinterpret_cast<char*>(mem.p + 48), "0123456789");
  ASSERT_EQ(NNSFDBCREATE(mem.at(0), 0, 0), 0u);
  // Creating the same path again must pass on the API's error, which also shows that the first
  // create took effect.
  EXPECT_EQ(NNSFDBCREATE(mem.at(0), 0, 0), uint32_t(ERR_NOTES_EXISTS));
  ASSERT_EQ(NNSFDBOPEN(mem.at(0), mem.at(128)), 0u);
  uint16_t db, note;
  std::memcpy(&db, mem.p + 128, 2);
  ASSERT_EQ(NNSFNOTECREATE(db, mem.at(132)), 0u);
  std::memcpy(&note, mem.p + 132, 2);
  ASSERT_EQ(NNSFITEMSETTEXT(note, mem.at(32), mem.at(48), 10), 0u);

  EXPECT_EQ(NNSFNOTESIGN(note), 0u);
  EXPECT_EQ(NNSFNOTEISSIGNEDORSEALED(note, mem.at(136), mem.at(140)), 1u);
  // The third argument's cell receives the signed flag, which must agree with the answer both
  // before and after the unsign.
  EXPECT_EQ(mem.p[136], 1);
  EXPECT_EQ(NNSFNOTEUNSIGN(note), 0u);
  EXPECT_EQ(NNSFNOTEISSIGNEDORSEALED(note, mem.at(136), mem.at(140)), 0u);
  EXPECT_EQ(mem.p[136], 0);
  ASSERT_EQ(NNSFNOTEUPDATE(note, 0), 0u);

  // Starting from non-zero values makes a call that leaves either cell unwritten fail the checks
  // below.
  uint32_t cells[2] = {0xDEAD, 0xBEEF};
  std::memcpy(mem.p + 144, cells, 8);
  EXPECT_EQ(NNSFDBSPACEUSAGE(db, mem.at(144), mem.at(148)), 0u);
  std::memcpy(cells, mem.p + 144, 8);
  // The item adds its 4-letter name and 10 bytes of text to 4096; signing and then unsigning
  // leaves nothing extra in the sum.
  EXPECT_EQ(cells[0], 4096u + 4 + 10);
  EXPECT_EQ(cells[1], 1024u);
  // A scripted status shows that the wrapper returns the function's own error and does not replace
  // it with 0.
  NotesScriptResult("NSFDbSpaceUsage", 0x0222);
  EXPECT_EQ(NNSFDBSPACEUSAGE(db, mem.at(144), mem.at(148)), 0x0222u);
}

}  // namespace
