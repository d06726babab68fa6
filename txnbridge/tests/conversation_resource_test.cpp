// Conversation verbs (the +0x28 answer, the name pointer first or last) and
// the resource verbs (temporary words, the sign-extended queue field).
#include "common/bytes.h"
#include "epcall_block.h"
#include "lowmem.h"

using namespace txnbridge;

namespace {

// Checks what a call block turns into at the simulated monitor. Each test fills argument fields by
// offset, marks options as given, runs the block and then inspects the recorded command: its code,
// its pointers and the monitor block. Some pointers must be addresses of fields in the call block,
// some must be addresses stored in such fields, and some must lead to the bridge's temporary
// words, which a later command may overwrite. Expected values are therefore compared before the
// next run.
class ConversationVerbs : public BridgeTest {};

TEST_F(ConversationVerbs, AppcSendCombinationsAndPointers) {
  // -1 means that no variant exists for exactly this set of optional inputs; a missing required
  // input would give -2. The last row has to succeed, because the checks after the loop look at
  // the command it issued.
  struct Case { std::vector<int> given; int32_t result; } cases[] = {
      {{1}, -1}, {{3, 4}, -1}, {{5, 6}, -1}, {{2}, -1}, {{}, 0}, {{0, 1, 2, 3, 5}, 0}};
  for (const Case& c : cases) {
    CallBlock b(51);
    b.text(0, "CV01").put32(8, 0x4444).put16(12, 9);
    for (int o : c.given) b.give({o});
    ASSERT_EQ(b.run(), c.result);
  }
  const MonitorEvent& e = command();
  ASSERT_EQ(e.pointerCount, 2u);
  EXPECT_EQ(e.commandCode, 53);
  EXPECT_EQ(e.form, 51);  // told apart from the terminal sends by its form
  EXPECT_EQ(monitorGet16(e.block, kBlockField04), 9);
}

TEST_F(ConversationVerbs, NamePointerPositions) {
  struct Case {
    const char* what;
    uint32_t verb;
    std::vector<int> given;
    std::vector<uint32_t> fields;  // field offsets; 0xFFFF: the value at offset 8
  } cases[] = {
      {"CONVERSE without name", 42, {1, 2}, {0xFFFF, 16, 20}},
      {"CONVERSE with name", 42, {0, 1, 2}, {0xFFFF, 16, 20, 0}},
      {"EXT2 with name", 44, {0}, {8, 12, 80, 0}},
      {"EXT2 without name", 44, {}, {8, 12, 80}},
      {"RECEIVE with name", 50, {0, 1, 3}, {12, 16, 0}},
      {"CONNECTPROC", 41, {0, 3, 4, 6}, {0, 20}},
      {"EXTRACTATTR", 43, {0}, {0}},
      {"FREE", 45, {}, {}},
      {"WAIT", 52, {0}, {0}},
  };
  for (const Case& c : cases) {
    CallBlock b(c.verb);
    b.text(0, "CV").put32(8, 0x5550);
    for (int o : c.given) b.give({o});
    ASSERT_EQ(b.run(), 0) << c.what;
    const MonitorEvent& e = command();
    // Has to be fatal, since the loop below indexes the pointers by the expected count.
    ASSERT_EQ(e.pointerCount, c.fields.size()) << c.what;
    for (size_t k = 0; k < c.fields.size(); ++k) {
      // 0xFFFF asks for the address stored at offset 8, other entries for the address of the field
      // itself. For "CONVERSE with name" the pointers are thus 0x5550 and then the fields at 16,
      // 20 and 0.
      void* want = c.fields[k] == 0xFFFF ? lowPointer(0x5550) : static_cast<void*>(b.field(c.fields[k]));
      EXPECT_EQ(e.pointers[k], want) << c.what << " pointer " << k + 1;
    }
    // The name is passed as it stands, not padded.
    EXPECT_EQ(memcmp(b.field(0), "CV\0\0", 4), 0) << c.what;
  }
}

TEST_F(ConversationVerbs, ConnectProcPassesItsAddressOptionLast) {
  CallBlock b(41);
  // Compared with the CONNECTPROC row above, options 1 and 2 are added: the count goes from 2 to
  // 3, the new pointer is the address held at offset 12, and the 16-bit value at offset 8 goes
  // into the monitor block.
  b.text(0, "CV").put16(8, 2).put32(12, 0x6000).give({0, 1, 2, 3, 4, 6});
  ASSERT_EQ(b.run(), 0);
  const MonitorEvent& e = command();
  ASSERT_EQ(e.pointerCount, 3u);
  EXPECT_EQ(e.pointers[2], lowPointer(0x6000));
  EXPECT_EQ(monitorGet16(e.block, kBlockField14), 2);
}

TEST_F(ConversationVerbs, AllocateCombinationsAndName) {
  CallBlock bad(40);
  // Options 1 and 2 together have no variant, while option 2 without option 1 is accepted below.
  bad.text(0, "SYS").give({0, 1, 2});
  EXPECT_EQ(bad.run(), -1);
  CallBlock b(40);
  b.text(0, "SYS").give({0, 2});
  ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(memcmp(command().block + kBlockFieldBA, "SYS ", 4), 0);
  EXPECT_EQ(memcmp(b.field(0), "SYS ", 4), 0);  // padded in place
  EXPECT_EQ(command().pointerCount, 0u);
}

// Handed to the condition hook by address, so it has to stay alive while the block runs.
struct Seen {
  CallBlock* block;
  uint32_t offset;
  uint32_t value;
  int calls;
};

// Runs inside b.run(), at the moment the bridge calls the condition routine, and so records what a
// handler would find in the block then.
void readAtCondition(void* context) {
  auto s = static_cast<Seen*>(context);
  s->value = s->block->get32(s->offset);
  ++s->calls;
}

// runScheme copies the word at +0x28 into the answer field before it calls the condition routine.
// With the two steps swapped, the hook would still see the preset value.
TEST_F(ConversationVerbs, AnswerFrom28ArrivesBeforeTheConditionRoutine) {
  struct Case { uint32_t verb; uint32_t offset; std::vector<int> given; } cases[] = {
      {40, 8, {0}},  {41, 88, {0, 3, 4, 6}}, {42, 28, {1, 2}}, {43, 8, {}}, {45, 8, {}},
      {46, 8, {}},   {47, 8, {}},            {48, 8, {}},      {49, 8, {}}, {50, 20, {}},
      {51, 16, {}},  {52, 8, {0}}};
  for (const Case& c : cases) {
    CallBlock b(c.verb);
    // A preset that differs from every scripted answer, so a copy that did not happen is noticed.
    b.put32(c.offset, 0xFFFFFFFFu);
    for (int o : c.given) b.give({o});
    MonitorScriptedResponse r{};
    // A nonzero response makes the condition routine run.
    r.resp = 81;
    r.setField28 = 1;
    // The verb number makes the answer different for each row: verb 40 expects 0x0A0B0C28.
    r.field28 = 0x0A0B0C00u + c.verb;
    monitorSimScript(&r);
    Seen seen{&b, c.offset, 0, 0};
    monitorSimSetConditionHook(readAtCondition, &seen);
    ASSERT_EQ(b.run(), 0) << c.verb;
    EXPECT_EQ(seen.calls, 1) << c.verb;
    EXPECT_EQ(seen.value, 0x0A0B0C00u + c.verb) << c.verb;
    EXPECT_EQ(b.resp(), 81u);
  }
  // The hook still holds the address of a Seen whose loop pass has ended.
  monitorSimSetConditionHook(nullptr, nullptr);
}

TEST_F(ConversationVerbs, Ext2HasNoAnswerFrom28) {
  CallBlock b(44);
  // The monitor is told to set +0x28, yet all 100 bytes must keep the fill value, which shows that
  // no option of this verb takes its answer from there.
  memset(b.area(), 0x77, 100);
  MonitorScriptedResponse r{};
  r.setField28 = 1;
  r.field28 = 0x12345678;
  monitorSimScript(&r);
  ASSERT_EQ(b.run(), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b.area()[i], 0x77) << i;
}

class ResourceVerbs : public BridgeTest {};

TEST_F(ResourceVerbs, SetFileStatesGoThroughATemporaryWord) {
  // The four verbs issue the same command code and differ in the constant that runScheme stores in
  // a temporary word.
  struct Case { uint32_t verb; uint32_t state; } cases[] = {{53, 18}, {54, 19}, {55, 23}, {56, 24}};
  for (const Case& c : cases) {
    CallBlock b(c.verb, 16u);
    b.text(0, "FILEB").put32(8, 0xABCDEF01u).give({0});
    // Taken before the run to show that bytes 8 to 15, where the 0xABCDEF01 marker sits, are not
    // used to hold the state. Only the name in front of them changes, by padding.
    std::vector<uint8_t> before(b.area(), b.area() + 16);
    ASSERT_EQ(b.run(), 0);
    const MonitorEvent& e = command();
    EXPECT_EQ(e.commandCode, 30);
    ASSERT_EQ(e.pointerCount, 1u);
    EXPECT_EQ(*static_cast<uint32_t*>(e.pointers[0]), c.state);
    EXPECT_EQ(e.pointerOption[0], kPointerTemporary);
    EXPECT_EQ(memcmp(b.area(), "FILEB   ", 8), 0);
    EXPECT_EQ(memcmp(b.area() + 8, before.data() + 8, 8), 0);
    EXPECT_EQ(memcmp(e.block + kBlockField1C, "FILEB   ", 8), 0);
  }
}

TEST_F(ResourceVerbs, SetFile2StoresItsValueInATemporaryWord) {
  CallBlock b(57);
  b.text(0, "F").put32(12, 31).give({0, 1});
  ASSERT_EQ(b.run(), 0);
  auto word = static_cast<uint32_t*>(command().pointers[0]);
  EXPECT_EQ(*word, 31u);
  // The monitor gets the address of a copy, not of the caller's field.
  EXPECT_NE(static_cast<void*>(word), static_cast<void*>(b.field(12)));
}

TEST_F(ResourceVerbs, SetTdQueue) {
  CallBlock none(58);
  none.text(0, "QQ").give({0, 1, 2});
  EXPECT_EQ(none.run(), -1);

  CallBlock sext(58);
  // 0xFFFF is read as a signed 16-bit value and widened to -1; zero extension would give 65535.
  sext.text(0, "QQ").put16(32, 0xFFFF).give({0, 5});
  ASSERT_EQ(sext.run(), 0);
  EXPECT_EQ(int32_t(monitorGet32(command().block, kBlockFieldA4)), -1);
  EXPECT_EQ(command().pointerCount, 0u);
  EXPECT_EQ(memcmp(command().block + kBlockFieldC2, "QQ  ", 4), 0);

  CallBlock both(58);
  // Both values are passed in one command, so they need separate temporary words; with a shared
  // one both pointers would read 222.
  both.text(0, "QQ").text(8, "A").text(16, "B").put32(24, 111).put32(28, 222).give({0, 1, 2, 3, 4});
  ASSERT_EQ(both.run(), 0);
  const MonitorEvent& e = command();
  ASSERT_EQ(e.pointerCount, 2u);
  EXPECT_EQ(*static_cast<uint32_t*>(e.pointers[0]), 111u);
  EXPECT_EQ(*static_cast<uint32_t*>(e.pointers[1]), 222u);
  EXPECT_EQ(memcmp(e.block + kBlockField20, "A   ", 4), 0);
  EXPECT_EQ(memcmp(e.block + kBlockField1C, "B   ", 4), 0);

  CallBlock second(58);
  // Without option 3 the second value moves up to become the first and only pointer.
  second.text(0, "QQ").put32(28, 333).give({0, 4});
  ASSERT_EQ(second.run(), 0);
  ASSERT_EQ(command().pointerCount, 1u);
  EXPECT_EQ(*static_cast<uint32_t*>(command().pointers[0]), 333u);
}

TEST_F(ResourceVerbs, InquireVerbsPassTheirOutputsInOrder) {
  struct Case { uint32_t verb; uint16_t code; uint16_t nameField; std::vector<uint32_t> fields; } cases[] = {
      {59, 31, kBlockField1C, {12, 16}},
      {60, 64, kBlockField1C, {12}},
      {61, 131, kBlockFieldC2, {8, 16, 24, 28, 32, 36}},
      {62, 11, kBlockField1C, {8, 20, 28}}};
  for (const Case& c : cases) {
    CallBlock b(c.verb);
    // Only the name is marked as given. The output fields are passed all the same, because the
    // mask is built from optional inputs alone.
    b.text(0, "NM").give({0});
    ASSERT_EQ(b.run(), 0);
    const MonitorEvent& e = command();
    EXPECT_EQ(e.commandCode, c.code);
    ASSERT_EQ(e.pointerCount, c.fields.size());
    // The pointers are the addresses of the call block's own fields, so the order of the offsets
    // in the table is the order of the monitor's arguments.
    for (size_t k = 0; k < c.fields.size(); ++k) EXPECT_EQ(e.pointers[k], b.field(c.fields[k]));
    EXPECT_EQ(memcmp(e.block + c.nameField, "NM  ", 4), 0);
  }
}

}  // namespace
