// Swap-out: the setup checks and walk failures with their culprits (the
// heap byte-identical afterwards), the size-only total, and what the stream
// says about classes, placeholders, skipped slots, names, object lists,
// symbols, atoms and chunk placement.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "swap_fixture.h"

using namespace swaptest;

namespace {

// Builds small arrays in fixed space. The tests use it mostly for the tables handed to the
// swapper, while richGraph leaves its arrays in makeArray's default space. Longer lists go through
// bigArray.
ObjectRef fixedArray(VmContext* c, std::initializer_list<ObjectRef> e) { return oetk::makeArray(c, e, OeSpaceFixed); }

// A graph with sharing, a cycle, a symbol, a class held as an object, and
// objects in new and old space.
ObjectRef richGraph(VmContext* c) {
  // The string is reached twice, from inner slot 0 and from root slot 1. A case may therefore
  // overwrite one of the two references and the string still belongs to the graph.
  ObjectRef shared = oetk::makeString(c, "shared", OeSpaceOld);
  ObjectRef inner = oetk::makeArray(c, {shared, si(5), oetk::makeSymbol(c, "alpha")});
  // Slots count from 0. Slot 3 is nil, so a failure case can plant its culprit there without
  // cutting anything else out of the graph.
  ObjectRef root = oetk::makeArray(c, {inner, shared, OeClassNamed(c, "String"), RY_NIL, oetk::makeFloat(c, 2.5)});
  // This replaces the integer 5 in slot 1, so the finished graph holds the back reference to root
  // and no small integer there.
  oetk::setSlot(c, inner, 1, root);  // a cycle
  return root;
}

// One graph or setting that makes the walk or the write fail. A new row in failures() becomes a
// test by itself, because the suite below is sized and named from that vector.
struct Failure {
  const char* name;
  // Builds the graph and sets the swapper up; answers the root and the
  // expected culprit.
  std::function<void(VmContext*, Swapper&, ObjectRef* root, ObjectRef* culprit)> arrange;
  // The result code that the swap must answer and that lastError() must then report.
  int32_t code;
  // Selects the byte-object form with one target of 64 bytes instead of the file form.
  bool byteObjects = false;
};

// Builds the table afresh on each call. The closures take the context as an argument, so nothing
// in a row is tied to one image.
std::vector<Failure> failures() {
  return {
      {"excludedInstance",
       [](VmContext* c, Swapper& w, ObjectRef* root, ObjectRef* culprit) {
         ObjectRef cls = oetk::makeClass(c, "Secret", OeClassNamed(c, "Object"), "a");
         *culprit = oetk::makeInstance(c, cls);
         *root = richGraph(c);
         // Puts the instance two levels below the root, so the walk has to descend through inner
         // before it meets the excluded class.
         oetk::setSlot(c, ry::slotAt(*root, 0), 0, *culprit);
         w.set(kExcluded, fixedArray(c, {cls}));
       },
       31},
      {"romObject",
       [](VmContext* c, Swapper&, ObjectRef* root, ObjectRef* culprit) {
         *culprit = oetk::copyToSpace(c, oetk::makeString(c, "in rom"), OeSpaceRom);
         *root = richGraph(c);
         oetk::setSlot(c, *root, 3, *culprit);
       },
       48},
      {"footprintAbove65551",
       [](VmContext* c, Swapper& w, ObjectRef* root, ObjectRef* culprit) {
         // 65520 is the highest chunk size that setup accepts. A 65537-byte string rounds up to
         // 65540 and with the 12-byte record header takes 65552, one past the limit in the case's
         // name. That is above the chunk size too, so expecting 16 rather than 17 also fixes which
         // check comes first.
         w.set(kChunkSize, si(65520));
         *culprit = oetk::makeString(c, std::string(65537, 'x'), OeSpaceOld);
         *root = richGraph(c);
         oetk::setSlot(c, *root, 3, *culprit);
       },
       16},
      {"footprintAboveChunkSize",
       [](VmContext* c, Swapper&, ObjectRef* root, ObjectRef* culprit) {
         *culprit = oetk::makeString(c, std::string(4090, 'x'));
         *root = richGraph(c);
         // 4090 bytes pad to 4092, and the 12-byte header makes 4104. That does not fit the 4096
         // bytes that the chunk test below allows for a swapper built with default settings.
         oetk::setSlot(c, *root, 3, *culprit);
       },
       17},
      {"tooManyChunks",
       [](VmContext* c, Swapper&, ObjectRef* root, ObjectRef* culprit) {
         // A chain of pairs {bytes, next}: every 2040-byte body needs a
         // chunk of its own, so the 0x3FF1st needs chunk number 0x3FF0. The
         // bodies fill old, fixed and new space in turn.
         ObjectRef cls = ry::knownClass(c, KnownByteObject);
         std::vector<ObjectRef> bodies;
         int32_t spaces[] = {OeSpaceOld, OeSpaceFixed, OeSpaceNew};
         // The inner loop condition is shared by the three spaces, so once enough bodies exist the
         // remaining spaces are passed over.
         for (int32_t space : spaces)
           while (bodies.size() < 0x3FF1) {
             // A body's footprint is 12 + 2040 = 2052, and two of them make 4104, more than a
             // 4096-byte chunk. The much smaller pair records fit into the space left over.
             ObjectRef b = OeAllocateRaw(c, cls, FormatBytes | Indexable, 2040, space);
             // A zero reference means that this space has no room left, and the outer loop moves
             // on to the next one.
             if (!b) break;
             bodies.push_back(b);
           }
         // With fewer bodies the chunk numbers would stop short of the limit, and the case would
         // not reach the failure it is for.
         ASSERT_EQ(bodies.size(), 0x3FF1u);
         ObjectRef next = RY_NIL;
         // Links from the last body to the first, so the chain starts at bodies[0] and ends in
         // nil. The index is unsigned: it is compared first and then decremented, which gives the
         // loop body size-1 down to 0.
         for (size_t k = bodies.size(); k-- > 0;) {
           ObjectRef pair = OeAllocateRaw(c, ry::knownClass(c, KnownArray), Indexable, 8, OeSpaceNew);
           // The bodies may have used up new space by now, so old space is the fallback for the
           // pair.
           if (!pair) pair = OeAllocateRaw(c, ry::knownClass(c, KnownArray), Indexable, 8, OeSpaceOld);
           ASSERT_NE(pair, 0u);
           oetk::setSlot(c, pair, 0, bodies[k]);
           oetk::setSlot(c, pair, 1, next);
           next = pair;
         }
         *root = next;
         *culprit = *root;
       },
       18},
      {"sizeLimit",
       [](VmContext* c, Swapper&, ObjectRef* root, ObjectRef* culprit) {
         *root = richGraph(c);
         *culprit = *root;
       },
       29},
      {"classTableFull",
       [](VmContext* c, Swapper& w, ObjectRef* root, ObjectRef* culprit) {
         ObjectRef a = oetk::makeClass(c, "OneKind", OeClassNamed(c, "Object"), "x");
         // Two classes are needed because the root's own class, Array, takes no entry in the
         // stream's class list, as the Gadget test below shows. The expected culprit is the
         // 32-byte table itself, not the instance whose class found no room.
         ObjectRef b = oetk::makeClass(c, "OtherKind", OeClassNamed(c, "Object"), "y");
         *root = oetk::makeArray(c, {oetk::makeInstance(c, a), oetk::makeInstance(c, b)});
         *culprit = OeAllocateRaw(c, ry::knownClass(c, KnownByteObject), FormatBytes | Indexable, 32, OeSpaceFixed);
         w.set(kClassTable, *culprit);
       },
       52},
      {"objectTableFull",
       [](VmContext* c, Swapper& w, ObjectRef* root, ObjectRef* culprit) {
         // An entry takes 6 bytes, so this single page has room for two objects, fewer than
         // richGraph contains. The root is named as culprit, not the page.
         ObjectRef page = OeAllocateRaw(c, ry::knownClass(c, KnownByteObject), FormatBytes | Indexable, 12, OeSpaceFixed);
         w.set(kPages, fixedArray(c, {page}));
         *root = richGraph(c);
         *culprit = *root;
       },
       1},
      {"pageNotBytes",
       [](VmContext* c, Swapper& w, ObjectRef* root, ObjectRef* culprit) {
         // The first page is valid but holds only two entries, so the graph needs the second one.
         // That is an empty pointer array, and the culprit is the page itself rather than the
         // array of pages.
         ObjectRef page = OeAllocateRaw(c, ry::knownClass(c, KnownByteObject), FormatBytes | Indexable, 12, OeSpaceFixed);
         *culprit = fixedArray(c, {});
         w.set(kPages, fixedArray(c, {page, *culprit}));
         *root = richGraph(c);
       },
       5},
      {"byteObjectsUsedUp",
       [](VmContext* c, Swapper&, ObjectRef* root, ObjectRef* culprit) {
         *root = richGraph(c);
         *culprit = 0;  // the target Array, checked below
       },
       20, true},
  };
}

// The parameter is an index into failures(), which keeps the closures out of the test parameter.
class SwapOutFailure : public ::testing::TestWithParam<size_t> {};

// Runs one failure and checks four things: the returned code, the culprit, the stored last error
// and an unchanged heap.
TEST_P(SwapOutFailure, NamesTheCulpritAndRestoresTheHeap) {
  Failure f = failures()[GetParam()];
  oetk::TestImage t;
  Swapper w(t.context);
  ObjectRef root = 0, culprit = 0;
  // The swapper already exists here, so a case overrides just the settings it cares about.
  f.arrange(t.context, w, &root, &culprit);
  // Must come after arrange, which allocates the graph and its tables. A snapshot taken earlier
  // would differ for that reason alone.
  SpaceSnapshot before = snapshotSpaces(t.context);
  // The stream's header alone is longer than the single 64-byte target, so the byte-object form
  // runs out of room at once. The size-limit case gets 200 bytes, and the other file cases get
  // nil, which means no limit.
  Outcome o = f.byteObjects ? w.toByteObjects(root, 1, 64)
                            : w.toFile(root, 0, f.code == 29 ? si(200) : RY_NIL);
  EXPECT_EQ(o.code, f.code);
  if (culprit) {
    EXPECT_EQ(o.offending, culprit);
  } else {
    // The helper creates the target array itself, so the test has no reference to compare with. It
    // can still require an object, which rules out a small integer.
    EXPECT_TRUE(ry::isObject(o.offending));
  }
  EXPECT_EQ(w.lastError(), f.code);
  EXPECT_EQ(compareSpaces(t.context, before), "");
  // The limit has to hold for what reached the file, not just for the total that was computed.
  if (f.code == 29) {
    EXPECT_LE(o.stream.size(), 200u) << "records were written past the limit";
  }
  // The same graph swaps out once the cause is gone (marks are all cleared).
  if (f.code == 29 || f.code == 20) {
    // These two codes come from the arguments of the run, so a plain file run of the same graph
    // must succeed. In the other cases the cause sits in the graph or the swapper's settings and
    // would fail again.
    Outcome ok = w.toFile(root);
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(compareSpaces(t.context, before), "");
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Walk, SwapOutFailure, ::testing::Range(size_t(0), failures().size()),
                         [](const auto& info) { return std::string(failures()[info.param].name); });

// ---- setup checks ---------------------------------------------------------

struct SetupCase {
  const char* name;
  uint32_t slot;  // 0: the case sets arguments instead
  // A function, because the value has to be allocated in the image that is created for its own
  // case.
  std::function<ObjectRef(VmContext*)> value;
  int32_t code;
};

// Each case takes a valid setup and spoils one slot, so the code can be traced to that slot.
// Several faults share a code: a bad chunk buffer and a chunk size out of range both give 4. The
// value 65521 is one above the 65520 that other tests run with.
TEST(SwapOutSetup, EachParameterIsCheckedWithItsCode) {
  std::vector<SetupCase> cases = {
      {"chunkBufferNil", kChunkBuffer, [](VmContext*) { return RY_NIL; }, 4},
      {"chunkBufferPointers", kChunkBuffer, [](VmContext* c) { return fixedArray(c, {RY_NIL}); }, 4},
      {"chunkBufferTooSmall", kChunkBuffer, [](VmContext* c) { return oetk::makeByteArray(c, std::vector<uint8_t>(10), OeSpaceFixed); }, 4},
      {"chunkSizeLow", kChunkSize, [](VmContext*) { return si(4095); }, 4},
      {"chunkSizeHigh", kChunkSize, [](VmContext*) { return si(65521); }, 4},
      {"pagesNotArray", kPages, [](VmContext*) { return si(1); }, 5},
      {"wellKnownNotArray", kWellKnown, [](VmContext*) { return RY_NIL; }, 10},
      {"excludedNotArray", kExcluded, [](VmContext*) { return RY_NIL; }, 30},
      {"classTablePointers", kClassTable, [](VmContext* c) { return fixedArray(c, {}); }, 8},
      {"classesAsObjectsWrong", kClassesAsObjects, [](VmContext*) { return si(3); }, 44},
      {"objectListWrong", kObjectList, [](VmContext*) { return RY_TRUE; }, 9},
      {"classValuesWrong", kClassValues, [](VmContext*) { return si(1); }, 46},
      {"writeNamesNil", kWriteNames, [](VmContext*) { return RY_NIL; }, 6},
      {"placeholdersWrong", kPlaceholders, [](VmContext*) { return si(1); }, 39},
      {"skippedClassesWrong", kSkippedClasses, [](VmContext*) { return si(1); }, 41},
      {"skippedSlotsWrongSize", kSkippedSlots, [](VmContext* c) { return fixedArray(c, {RY_NIL}); }, 40},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh image and swapper for each case keeps the bad value from leaking into the next one.
    oetk::TestImage t;
    Swapper w(t.context);
    ObjectRef value = k.value(t.context);
    w.set(k.slot, value);
    ObjectRef root = richGraph(t.context);
    SpaceSnapshot before = snapshotSpaces(t.context);
    Outcome o = w.toFile(root);
    EXPECT_EQ(o.code, k.code);
    // The culprit is the parameter value exactly as set, which can be nil or a small integer as
    // well as an object.
    EXPECT_EQ(o.offending, value);
    EXPECT_EQ(compareSpaces(t.context, before), "");
    // An empty stream shows that the parameters are checked before anything is written.
    EXPECT_TRUE(o.stream.empty());
  }
}

TEST(SwapOutSetup, SkippedSlotListsHoldOnlyNonNegativeSmallIntegers) {
  oetk::TestImage t;
  Swapper w(t.context);
  ObjectRef cls = oetk::makeClass(t.context, "Holder", OeClassNamed(t.context, "Object"), "a b");
  w.set(kSkippedClasses, fixedArray(t.context, {cls}));
  // The outer array runs parallel to kSkippedClasses, with one list for each class. The valid 1
  // comes first, so the check has to go past the first element to find -2.
  ObjectRef lists = fixedArray(t.context, {fixedArray(t.context, {si(1), si(-2)})});
  w.set(kSkippedSlots, lists);
  Outcome o = w.toFile(oetk::makeInstance(t.context, cls));
  EXPECT_EQ(o.code, 40);
  // The whole parameter is reported, not the inner list or the number in it.
  EXPECT_EQ(o.offending, lists);
}

// Calls the primitives with hand-made arguments, since the fixture's helpers would supply valid
// ones. The swapper's own settings stay valid throughout, so the codes come from the arguments.
TEST(SwapOutSetup, ArgumentsOfTheFileAndByteObjectForms) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef root = oetk::makeString(c, "x");
  struct Case {
    const char* name;
    int32_t (*fn)(VmContext*, int32_t, int32_t);
    std::vector<ObjectRef> args;
    int32_t code;
    // Mostly the bad argument itself. A negative limit is the exception and blames the root,
    // whereas a limit that is no integer is reported as such.
    size_t culpritArg;  // index into args; 0 = the root
  };
  // A target must have an even, non-zero number of usable bytes. Start offsets are rounded up to
  // even, so offset 15 in this 16-byte object becomes 16 and leaves nothing, which gives 38.
  ObjectRef even = oetk::makeByteArray(c, std::vector<uint8_t>(16), OeSpaceFixed);
  ObjectRef odd = oetk::makeByteArray(c, std::vector<uint8_t>(15), OeSpaceFixed);
  ObjectRef text = oetk::makeString(c, "no", OeSpaceFixed);
  // Order matters in the oddTarget row: the good target comes first, so each element has to be
  // examined. The offsetsWrongSize row pairs two targets with a single offset.
  std::vector<Case> cases = {
      {"negativeHandle", RYWP_objectSwapOut, {root, si(-1), si(0), RY_NIL}, 2, 1},
      {"handleNotInteger", RYWP_objectSwapOut, {root, RY_NIL, si(0), RY_NIL}, 2, 1},
      {"negativePosition", RYWP_objectSwapOut, {root, si(1), si(-5), RY_NIL}, 3, 2},
      {"limitNotInteger", RYWP_objectSwapOut, {root, si(1), si(0), text}, 28, 3},
      {"negativeLimit", RYWP_objectSwapOut, {root, si(1), si(0), si(-1)}, 28, 0},
      {"emptyTarget", RYWP_swapOutToByteObjects, {root, fixedArray(c, {}), si(0), RY_NIL}, 37, 1},
      {"oddTarget", RYWP_swapOutToByteObjects, {root, fixedArray(c, {even, odd}), si(0), RY_NIL}, 37, 1},
      {"offsetsWrongSize", RYWP_swapOutToByteObjects,
       {root, fixedArray(c, {even, even}), fixedArray(c, {si(0)}), RY_NIL}, 38, 2},
      {"offsetLeavesTooLittle", RYWP_swapOutToByteObjects, {root, fixedArray(c, {even}), si(15), RY_NIL}, 38, 2},
      {"negativeOffset", RYWP_swapOutToByteObjects, {root, fixedArray(c, {even}), si(-2), RY_NIL}, 38, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    oetk::PrimResult r = oetk::invokePrimitive(c, k.fn, w.object, k.args, oetk::InvokeOptions{});
    // A refused argument is not a failure of the primitive. The primitive succeeds and answers the
    // code, and the culprit goes into the receiver's slot.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.answer, si(k.code));
    EXPECT_EQ(w.get(kOffending), k.args[k.culpritArg]);
  }
}

TEST(SwapOutFile, ShortWriteNamesTheHandle) {
  oetk::TestImage t;
  Swapper w(t.context);
  std::string path = scratchDirectory() + "/readonly";
  // The file has to exist before it can be opened read-only, as O_RDONLY alone does not create it.
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
  int fd = open(path.c_str(), O_RDONLY);
  ObjectRef root = richGraph(t.context);
  SpaceSnapshot before = snapshotSpaces(t.context);
  // Writing through a read-only descriptor fails after setup and walk have passed. The code is the
  // one used when the byte objects are full, and the culprit tells the two apart.
  EXPECT_EQ(w.run(RYWP_objectSwapOut, {root, si(fd), si(0), RY_NIL}), 20);
  EXPECT_EQ(w.get(kOffending), si(fd));
  EXPECT_EQ(compareSpaces(t.context, before), "");
  close(fd);
}

TEST(SwapOutFile, StreamStartsAtTheGivenPositionAndLeavesTheFileAfterIt) {
  oetk::TestImage t;
  Swapper w(t.context);
  std::string path = scratchDirectory() + "/positioned";
  // Opened for reading too, because the prefix is read back through the same descriptor.
  int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  ASSERT_EQ(write(fd, "PREFIX", 6), 6);
  ObjectRef root = richGraph(t.context);
  EXPECT_EQ(w.run(RYWP_objectSwapOut, {root, si(fd), si(6), RY_NIL}), 0);
  // The first word of the swap result holds the stream size, big-endian.
  uint32_t size = kov::readBe32(ry::body(w.get(kSwapResult)));
  // The next two checks differ: this one says where the descriptor was left, the following one
  // says that the file ends there with nothing after the stream.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), off_t(6 + size));
  EXPECT_EQ(lseek(fd, 0, SEEK_END), off_t(6 + size));
  char prefix[6];
  ASSERT_EQ(pread(fd, prefix, 6, 0), 6);
  EXPECT_EQ(std::string(prefix, 6), "PREFIX");
  close(fd);
}

// ---- the size-only run and the outputs ------------------------------------

TEST(SwapOutSize, TotalEqualsTheStreamAndNothingIsWritten) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  // Mixes what affects the size: 400 records of one class, strings of 0 to 36 bytes including
  // empty ones, and 11 symbols that are each used many times.
  ObjectRef cls = oetk::makeClass(c, "Point3", OeClassNamed(c, "Object"), "x y z");
  std::vector<ObjectRef> parts;
  for (int i = 0; i < 400; ++i) {
    ObjectRef p = oetk::makeInstance(c, cls);
    oetk::setSlot(c, p, 0, si(i * 100000));
    oetk::setSlot(c, p, 1, oetk::makeString(c, std::string(size_t(i % 37), 'q')));
    oetk::setSlot(c, p, 2, oetk::makeSymbol(c, "sym" + std::to_string(i % 11)));
    parts.push_back(p);
  }
  ObjectRef root = oetk::makeArray(c, std::span<const ObjectRef>(parts));
  // Names and class values add optional fields to the class table, so the size-only run has to
  // count them as well.
  w.set(kWriteNames, RY_TRUE);
  w.set(kClassValues, fixedArray(c, {si(77)}));
  SpaceSnapshot before = snapshotSpaces(c);
  Outcome size = w.sizeOnly(root);
  ASSERT_EQ(size.code, 0);
  // Compared right after the size-only run, so a change made by the file run cannot hide or cause
  // a difference.
  EXPECT_EQ(compareSpaces(c, before), "");
  Outcome file = w.toFile(root);
  ASSERT_EQ(file.code, 0);
  EXPECT_EQ(size.reportedSize, file.stream.size());
  EXPECT_EQ(file.reportedSize, file.stream.size());
  ParsedStream p = parseStream(file.stream);
  ASSERT_TRUE(p.ok);
  // With several chunks the total must include whatever each chunk adds around its records.
  EXPECT_GT(p.chunks.size(), 1u);
  // The same stream through byte objects that split it at odd places.
  Outcome objects = w.toByteObjects(root, 40, 1000, si(1));
  // Offset 1 is rounded up to 2, so each 1000-byte object carries 998 bytes of the stream.
  ASSERT_EQ(objects.code, 0);
  EXPECT_EQ(objects.stream, file.stream);
  // One start offset per byte object, odd ones rounded up to even.
  std::vector<ObjectRef> offsets;
  // Gives offsets 0, 3, 6 and so on up to 24, then starts again. Offset 3 becomes 4, for example,
  // so the split points fall differently in neighbouring objects.
  for (int k = 0; k < 60; ++k) offsets.push_back(si(k % 9 * 3));
  objects = w.toByteObjects(root, 60, 700, bigArray(c, offsets));
  ASSERT_EQ(objects.code, 0);
  EXPECT_EQ(objects.stream, file.stream);
}

TEST(SwapOutChunks, RecordsArePlacedByTheChunkSizeAndChecksummed) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  std::vector<ObjectRef> parts;
  // Body lengths run from 5 to 54 bytes, so footprints vary and chunks do not fill up evenly.
  for (int i = 0; i < 300; ++i) parts.push_back(oetk::makeString(c, std::string(size_t(5 + i % 50), char('a' + i % 26))));
  ObjectRef root = oetk::makeArray(c, std::span<const ObjectRef>(parts));
  Outcome o = w.toFile(root);
  ASSERT_EQ(o.code, 0);
  ParsedStream p = parseStream(o.stream);
  ASSERT_TRUE(p.ok);
  ASSERT_GT(p.chunks.size(), 2u);
  uint32_t records = 0;
  for (auto& ch : p.chunks) {
    EXPECT_LE(ch.length, 4096u + 2);
    EXPECT_EQ(ch.checksum, objpickleChecksum(ch.data));
    EXPECT_EQ(kov::readBe16(ch.data.data() + 2), 0) << "first record's previous footprint";
    // Walk the records: each previous-footprint field names the one before.
    uint32_t at = 0, previous = 0, n = 0;
    // Record header as read here: class code at 0, previous footprint at 2, hash bits at 4, low
    // flag bits at 6 and body size at 8. The body follows at 12.
    while (at < ch.data.size()) {
      EXPECT_EQ(kov::readBe16(ch.data.data() + at + 2), previous);
      uint32_t size = kov::readBe32(ch.data.data() + at + 8);
      uint32_t low = kov::readBe16(ch.data.data() + at + 6);
      // A 5-byte string counts as 6, pads to 8 and with its header has a footprint of 20, which
      // the next record must repeat in its own header.
      uint32_t body = (low & 6) ? (size + 1) & ~1u : size;
      previous = 12 + ((body + 3) & ~3u);
      at += previous;
      ++n;
    }
    // Landing exactly on the end shows that no gap or partial record follows the last one.
    EXPECT_EQ(at, ch.data.size());
    EXPECT_EQ(n, ch.records);
    records += n;
  }
  // The 300 strings and the root array, each written once.
  EXPECT_EQ(records, 301u);
}

}  // namespace

// ---- what the tables say --------------------------------------------------

namespace {

// Reads big-endian and does not check the range, so the caller must know that four bytes exist at
// the offset. In chunk data, offset 12 is the first slot of the first record.
uint32_t wordAt(const Bytes& b, size_t at) { return kov::readBe32(b.data() + at); }

TEST(SwapOutTables, ClassesHeldAsObjectsGoByNameUnlessListedAsObjects) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef cls = oetk::makeClass(c, "Widget", OeClassNamed(c, "Object"), "a b");
  ObjectRef meta = ry::classOf(cls);
  // The class appears twice to show that both slots share one class reference entry.
  ObjectRef root = oetk::makeArray(c, {cls, meta, cls});
  Outcome o = w.toFile(root);
  ASSERT_EQ(o.code, 0);
  ParsedStream p = parseStream(o.stream);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.classReferences.size(), 2u);
  EXPECT_EQ(p.classReferences[0], "Widget");
  EXPECT_EQ(p.classReferences[1], "Widget");  // the metaclass goes by its instance class's name
  ASSERT_EQ(p.chunks[0].records, 1u);
  const Bytes& d = p.chunks[0].data;
  // The low half is twice the entry index plus one: entry 0 gives 1 and entry 1 gives 3. The high
  // half separates a class (0x7FED) from a metaclass (0x7FF1), which matters because both entries
  // carry the same name.
  EXPECT_EQ(wordAt(d, 12), 0x7FED0001u);
  EXPECT_EQ(wordAt(d, 16), 0x7FF10003u);
  EXPECT_EQ(wordAt(d, 20), 0x7FED0001u);
  ObjectRef back = 0;
  ASSERT_EQ(w.swapIn(o.stream, &back), 0);
  // The names are resolved to the classes already in the image, so identity is expected rather
  // than a copy.
  EXPECT_EQ(ry::slotAt(back, 0), cls);
  EXPECT_EQ(ry::slotAt(back, 1), meta);

  // Listed in classesAsObjects, the class is a record of its metaclass.
  w.configureOut();
  // The class now takes part in the walk as a record. Its own class is the metaclass, so that is
  // what the class table must list, under the instance class's name.
  w.set(kClassesAsObjects, fixedArray(c, {cls}));
  o = w.toFile(oetk::makeArray(c, {cls}));
  ASSERT_EQ(o.code, 0);
  p = parseStream(o.stream);
  ASSERT_TRUE(p.ok);
  ASSERT_GE(p.classes.size(), 1u);
  EXPECT_TRUE(p.classes[0].metaclass);
  EXPECT_EQ(p.classes[0].name, "Widget");
  EXPECT_TRUE(p.classReferences.empty() || p.classReferences[0] != "Widget" || p.classes.size() > 1);
}

// A class written as a plain object whose instances are in the graph too:
// its instances keep their class and the class keeps its hash.
TEST(SwapOutTables, ClassWrittenAsObjectWithItsInstancesInTheGraph) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef cls = oetk::makeClass(c, "Gadget", OeClassNamed(c, "Object"), "v");
  // A recognisable value: the record must carry these bits even though the walk keeps an index in
  // the object's hash field for a while.
  setHash(cls, 0x2345);
  ObjectRef before = oetk::makeInstance(c, cls), after = oetk::makeInstance(c, cls);
  oetk::setSlot(c, before, 0, si(1));
  oetk::setSlot(c, after, 0, si(2));
  // One instance is met before the class and one after it, so a class that is already marked must
  // still be recognised as the class of the second.
  ObjectRef root = oetk::makeArray(c, {before, cls, after});
  w.set(kClassesAsObjects, fixedArray(c, {cls}));
  SpaceSnapshot snap = snapshotSpaces(c);
  Outcome o = w.toFile(root);
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(compareSpaces(c, snap), "");
  ParsedStream p = parseStream(o.stream);
  ASSERT_TRUE(p.ok);
  // Entries: Gadget (the instances), then Gadget's metaclass (the class record).
  ASSERT_EQ(p.classes.size(), 2u);
  EXPECT_EQ(p.classes[0].name, "Gadget");
  EXPECT_FALSE(p.classes[0].metaclass);
  EXPECT_EQ(p.classes[0].records, 2u);
  EXPECT_TRUE(p.classes[1].metaclass);
  // Records in walk order: root, before, cls, ..., after: find their codes.
  const Bytes& d = p.chunks[0].data;
  uint32_t at = 0;
  std::vector<std::pair<uint16_t, uint16_t>> heads;  // class code, hash bits
  // Steps from record to record by the footprint rule of the chunk test above, collecting class
  // code and hash bits.
  while (at < d.size()) {
    heads.push_back({kov::readBe16(d.data() + at), kov::readBe16(d.data() + at + 4)});
    uint32_t size = wordAt(d, at + 8);
    uint32_t low = kov::readBe16(d.data() + at + 6);
    at += 12 + ((((low & 6) ? (size + 1) & ~1u : size) + 3) & ~3u);
  }
  ASSERT_GE(heads.size(), 4u);
  // Class codes start at 10 in table order, so Gadget's entry is 10 and the metaclass's is 11.
  EXPECT_EQ(heads[1].first, 10);  // before
  EXPECT_EQ(heads[2].first, 11);  // the class, an instance of its metaclass
  EXPECT_EQ(heads[2].second, 0x2345);
  // The last slot of the root is walked after everything the class refers to, so this instance is
  // the final record.
  EXPECT_EQ(heads.back().first, 10);  // after
}

TEST(SwapOutTables, PlaceholdersAndSkippedSlots) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef hidden = oetk::makeClass(c, "Hidden", OeClassNamed(c, "Object"), "x");
  ObjectRef holder = oetk::makeClass(c, "Holder", OeClassNamed(c, "Object"), "keep drop also");
  ObjectRef h = oetk::makeInstance(c, holder);
  oetk::setSlot(c, h, 0, oetk::makeInstance(c, hidden));
  oetk::setSlot(c, h, 1, oetk::makeString(c, "not written"));
  oetk::setSlot(c, h, 2, oetk::makeInstance(c, hidden));
  w.set(kPlaceholders, fixedArray(c, {hidden}));
  w.set(kSkippedClasses, fixedArray(c, {holder}));
  // Skipped slot numbers count from 1, so 2 names "drop", which setSlot above filled at index 1.
  w.set(kSkippedSlots, fixedArray(c, {fixedArray(c, {si(2)})}));
  Outcome o = w.toFile(h);
  ASSERT_EQ(o.code, 0);
  ParsedStream p = parseStream(o.stream);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.chunks[0].records, 1u) << "the skipped String and the placeholders are not records";
  const Bytes& d = p.chunks[0].data;
  // The two Hidden instances get different references, 5 and 7, though they share one placeholder
  // entry. The skipped slot between them has a code of its own.
  EXPECT_EQ(wordAt(d, 12), 0x7FF90005u);
  EXPECT_EQ(wordAt(d, 16), 0x7FFB0001u);
  EXPECT_EQ(wordAt(d, 20), 0x7FF90007u);
  ASSERT_EQ(p.placeholders.size(), 1u);
  EXPECT_EQ(p.placeholders[0].name, "Hidden");
  EXPECT_EQ(p.placeholders[0].code, 0) << "Hidden has no records";
  // The entry keeps the upper 16 flag bits of the class name's Symbol.
  EXPECT_EQ(p.placeholders[0].nameBits, uint16_t(ry::flagsOf(OeSymbol(c, "Hidden", 6)) >> 16));
  ASSERT_EQ(p.skipped.size(), 1u);
  EXPECT_EQ(p.skipped[0].name, "Holder");
  EXPECT_EQ(p.skipped[0].code, 10) << "Hidden has an entry but no records, so Holder is written first";
  EXPECT_EQ(p.skipped[0].slots, std::vector<uint16_t>{2});
  EXPECT_EQ(kov::readBe16(o.stream.data() + 52), 1) << "records with skipped slots";
  ObjectRef back = 0;
  ASSERT_EQ(w.swapIn(o.stream, &back), 0);
  EXPECT_EQ(ry::classOf(back), holder);
  // Placeholders and the skipped slot all come back as nil, so the reloaded Holder keeps its class
  // but none of its contents.
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(ry::slotAt(back, k), RY_NIL);
}

TEST(SwapOutTables, InstanceVariableNamesAndClassValues) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef base = oetk::makeClass(c, "Base", OeClassNamed(c, "Object"), "first second");
  ObjectRef derived = oetk::makeClass(c, "Derived", base, "third");
  w.set(kWriteNames, RY_TRUE);
  // One value is enough because the graph is a single instance and yields one class entry. Its
  // four bytes differ, so the byte order can be read off the stream.
  w.set(kClassValues, fixedArray(c, {si(0x01020304)}));
  Outcome o = w.toFile(oetk::makeInstance(c, derived));
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(o.stream[57], 3);
  ParsedStream p = parseStream(o.stream);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.classes.size(), 1u);
  EXPECT_EQ(p.classes[0].name, "Derived");
  // Counts inherited slots too: two from Base and one from Derived.
  EXPECT_EQ(p.classes[0].namedSlots, 3);
  // Names run from the last slot back to the first, the class's own before the inherited ones,
  // each followed by a space.
  EXPECT_EQ(p.classes[0].ivarNames, "third second first ");
  EXPECT_EQ(p.classes[0].value, 0x01020304u);
  // The per-class value is the stream's one little-endian field.
  size_t at = 84 + 12 + 8 + 4 + 20;
  EXPECT_EQ(o.stream[at], 0x04);
  EXPECT_EQ(o.stream[at + 3], 0x01);
}

TEST(SwapOutTables, ObjectListElementsAreReferencedByIndex) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef known = oetk::makeString(c, "known");
  // One element more than a single reference code can address. The low half is twice the index
  // plus one, so index 32767 gives 65535, the largest 16-bit value, and index 32768 needs the
  // second code, where counting starts again at 1.
  std::vector<ObjectRef> list(32769, RY_NIL);
  list[1] = known;
  ObjectRef far = oetk::makeString(c, "far");
  list[32768] = far;
  w.set(kObjectList, bigArray(c, list));
  ObjectRef root = oetk::makeArray(c, {known, far});
  Outcome o = w.toFile(root);
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(kov::readBe16(o.stream.data() + 54), 32769);
  ParsedStream p = parseStream(o.stream);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.chunks[0].records, 1u);
  // Index 1 gives 2 * 1 + 1 = 3.
  EXPECT_EQ(wordAt(p.chunks[0].data, 12), 0x7FF50003u);
  EXPECT_EQ(wordAt(p.chunks[0].data, 16), 0x7FF70001u) << "index 32768 takes the second code";
  ObjectRef back = 0;
  ASSERT_EQ(w.swapIn(o.stream, &back), 0);
  EXPECT_EQ(ry::slotAt(back, 0), known);
  EXPECT_EQ(ry::slotAt(back, 1), far);

  // A listed root is a single reference.
  w.configureOut();
  w.set(kObjectList, fixedArray(c, {RY_NIL, known}));
  o = w.toFile(known);
  ASSERT_EQ(o.code, 0);
  // Nothing is left to write but the four-byte reference, which sits at offset 90 and ends the
  // stream.
  EXPECT_EQ(o.stream.size(), 94u);
  EXPECT_EQ(wordAt(o.stream, 90), 0x7FF50003u);

  // A list longer than the header's 16 bits can count is refused.
  w.configureOut();
  // The count field holds at most 65535, so 65536 is the first length to be refused. It gives the
  // same code as a parameter that is no list.
  std::vector<ObjectRef> huge(65536, RY_NIL);
  ObjectRef hugeList = bigArray(c, huge);
  w.set(kObjectList, hugeList);
  o = w.toFile(known);
  EXPECT_EQ(o.code, 9);
  EXPECT_EQ(o.offending, hugeList);
}

TEST(SwapOutTables, SymbolsAndAtomsGoByName) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef atomClass = OeClassNamed(c, "Atom");
  // An atom that is its own name, and one named in the AtomTable.
  const uint8_t name[] = {'s', 'e', 'l', 'f', 'y'};
  ObjectRef selfNamed = OeAllocateRaw(c, atomClass, FormatBytes | Indexable, 5, OeSpaceOld);
  memcpy(ry::body(selfNamed), name, 5);
  ObjectRef named = oetk::makeInstance(c, atomClass, 0, OeSpaceOld);
  ObjectRef pool = ry::slotAt(atomClass, ClassPool);
  // Follows the pool to the first entry of its second slot. That entry holds the key in slot 0 and
  // the table in slot 1.
  ObjectRef table = ry::slotAt(ry::slotAt(ry::slotAt(pool, 1), 0), 1);
  // Slot 1 of the table holds names and slot 2 holds the atoms, matched by index. The named atom
  // sits at index 1 behind a nil, so a lookup that ignored the index would answer "other".
  oetk::setSlot(c, table, 1, oetk::makeArray(c, {oetk::makeString(c, "other", OeSpaceOld), oetk::makeString(c, "theAtom", OeSpaceOld)}, OeSpaceOld));
  oetk::setSlot(c, table, 2, oetk::makeArray(c, {RY_NIL, named}, OeSpaceOld));
  ObjectRef sym = oetk::makeSymbol(c, "abc");
  // The symbol is used twice, and both slots must refer to the same entry of the symbol table.
  ObjectRef root = oetk::makeArray(c, {sym, selfNamed, named, sym});
  SpaceSnapshot snap = snapshotSpaces(c);
  Outcome o = w.toFile(root);
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(compareSpaces(c, snap), "");
  ParsedStream p = parseStream(o.stream);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.symbols, std::vector<std::string>{"abc"});
  EXPECT_EQ(p.atoms, (std::vector<std::string>{"selfy", "theAtom"}));
  const Bytes& d = p.chunks[0].data;
  EXPECT_EQ(wordAt(d, 12), 0x7FE90001u);
  EXPECT_EQ(wordAt(d, 16), 0x7FFD0001u);
  EXPECT_EQ(wordAt(d, 20), 0x7FFD0003u);
  EXPECT_EQ(wordAt(d, 24), 0x7FE90001u);
  // The symbol entry carries the name object's low flag bits during the swap.
  EXPECT_EQ(wordAt(o.stream, 84 + 4) & SwapMark, uint32_t(SwapMark));
  ObjectRef back = 0;
  // The fixture gets the atoms by name here, so swap-in can connect each name to the existing
  // object.
  ASSERT_EQ(w.swapIn(o.stream, &back, OeSpaceNew, {{"selfy", selfNamed}, {"theAtom", named}}), 0);
  std::string why;
  EXPECT_TRUE(sameGraph(c, root, back, &why)) << why;

  // An atom the AtomTable does not name.
  w.configureOut();
  ObjectRef stray = oetk::makeInstance(c, atomClass, 0, OeSpaceOld);
  o = w.toFile(oetk::makeArray(c, {stray}));
  EXPECT_EQ(o.code, 54);
  EXPECT_EQ(o.offending, stray);
  // A pool without an AtomTable.
  w.configureOut();
  // Kept so that the pool can be put back at the end of the test.
  ObjectRef key = ry::slotAt(ry::slotAt(ry::slotAt(pool, 1), 0), 0);
  ObjectRef otherKey = oetk::makeSymbol(c, "NotTheTable");
  // The table is still in place, but its key no longer matches, so a lookup by key finds none.
  oetk::setSlot(c, ry::slotAt(ry::slotAt(pool, 1), 0), 0, otherKey);
  ObjectRef graph = oetk::makeArray(c, {named});
  o = w.toFile(graph);
  EXPECT_EQ(o.code, 54);
  // Without a table the root is blamed, while an atom missing from an existing table is blamed
  // itself.
  EXPECT_EQ(o.offending, graph);
  oetk::setSlot(c, ry::slotAt(ry::slotAt(pool, 1), 0), 0, key);
}

}  // namespace

namespace {

// The object table stays in the caller's pages after the swap: entry i
// (in marking order, across pages of two entries) holds the object's
// hash bits as they were and its reference, record references with the
// written bit, a symbol its symbol-table code.
TEST(SwapOutObjectTable, EntriesAreLeftInTheCallersPages) {
  oetk::TestImage t;
  VmContext* c = t.context;
  // The largest chunk size keeps the four records in chunk 0, so their offsets can be worked out
  // by hand.
  Swapper w(c, 65520);
  ObjectRef bytes = ry::knownClass(c, KnownByteObject);
  std::vector<ObjectRef> pages;
  // Each page has 12 bytes, which is two entries of 6. Three pages give six places for the four
  // marked objects.
  for (int k = 0; k < 3; ++k) pages.push_back(OeAllocateRaw(c, bytes, FormatBytes | Indexable, 12, OeSpaceFixed));
  w.set(kPages, fixedArray(c, {pages[0], pages[1], pages[2]}));
  ObjectRef a = oetk::makeString(c, "a", OeSpaceOld), b = oetk::makeString(c, "bcdef", OeSpaceOld);
  ObjectRef sym = oetk::makeSymbol(c, "gamma");
  ObjectRef root = oetk::makeArray(c, {a, sym, b, a}, OeSpaceOld);
  // Marking order is the root and then its slots from left to right. The second reference to a
  // adds no entry.
  std::vector<ObjectRef> marked = {root, a, sym, b};
  std::vector<uint16_t> hashBits;
  for (ObjectRef r : marked) hashBits.push_back(uint16_t(ry::flagsOf(r) >> 16));
  Outcome o = w.toFile(root);
  ASSERT_EQ(o.code, 0);
  // Records: root (28 bytes) at 0, a (16) at 28, b (20) at 44, all in chunk 0.
  const uint32_t refs[] = {0x80010001u, 0x8001001Du, kov::readBe32("\x7F\xE9\x00\x01"), 0x8001002Du};
  // For a record the low half of the reference is its offset plus one: 28 gives 0x1D and 44 gives
  // 0x2D.
  for (size_t i = 0; i < marked.size(); ++i) {
    const uint8_t* entry = ry::body(pages[i / 2]) + 6 * (i % 2);
    // The entry is read as three 16-bit values, high half of the reference first. Copying avoids
    // an unaligned 32-bit read, since the first entry's reference starts at byte 2 of the page.
    uint16_t saved, high, low;
    memcpy(&saved, entry, 2);
    memcpy(&high, entry + 2, 2);
    memcpy(&low, entry + 4, 2);
    EXPECT_EQ(saved, hashBits[i]) << "entry " << i;
    EXPECT_EQ((uint32_t(high) << 16) | low, refs[i]) << "entry " << i;
  }
}

// Pages larger than 16384 entries still hold only 16384, so the 16-bit
// indices kept in the heap stay exact; the 65537th object finds no entry.
TEST(SwapOutObjectTable, PagesHoldAtMost16384EntriesAndTheTableEndsAt65536) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c, 65520);
  ObjectRef bytes = ry::knownClass(c, KnownByteObject);
  auto page = [&](uint32_t entries) { return OeAllocateRaw(c, bytes, FormatBytes | Indexable, 6 * entries, OeSpaceFixed); };
  std::vector<ObjectRef> cells;
  for (int i = 0; i < 20000; ++i) {
    ObjectRef cell = OeAllocateRaw(c, ry::knownClass(c, KnownArray), Indexable, 4, OeSpaceOld);
    // Each cell holds its own number, so a mix-up between two table entries would show up when the
    // graphs are compared.
    ry::slots(cell)[0] = si(i);
    cells.push_back(cell);
  }
  // Groups the leaves by 256 under one root. The 20000 cells give 78 full groups and one of 32, so
  // with the root the graph has 20080 objects.
  auto tree = [&](const std::vector<ObjectRef>& leaves) {
    std::vector<ObjectRef> groups;
    for (size_t k = 0; k < leaves.size(); k += 256)
      groups.push_back(bigArray(c, std::vector<ObjectRef>(leaves.begin() + k, leaves.begin() + std::min(leaves.size(), k + 256)), OeSpaceOld));
    return bigArray(c, groups, OeSpaceOld);
  };
  ObjectRef root = tree(cells);
  // 20080 objects exceed the 16384 entries used in the first page, so the second page must come
  // into play even though each is allocated for 20000.
  w.set(kPages, fixedArray(c, {page(20000), page(20000)}));
  SpaceSnapshot before = snapshotSpaces(c);
  Outcome o = w.toFile(root);
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(compareSpaces(c, before), "");
  ObjectRef back = 0;
  ASSERT_EQ(w.swapIn(o.stream, &back), 0);
  std::string why;
  EXPECT_TRUE(sameGraph(c, root, back, &why)) << why;

  // 65536 entries are all there is: a graph of 65537 objects fails with 1.
  Swapper full(c, 65520);
  std::vector<ObjectRef> many;
  for (int i = 0; i < 65536; ++i) {
    // Empty strings keep the graph small in bytes, so the object count is the limit that it meets.
    ObjectRef s = OeAllocateRaw(c, ry::knownClass(c, KnownString), FormatBytes | Indexable, 0, OeSpaceOld);
    many.push_back(s);
  }
  // 65536 strings in 256 groups under one root make 65793 objects.
  ObjectRef big = tree(many);
  // Five pages of 16384 usable entries would give 81920 places, so the failure comes from the
  // table's own end at 65536 and not from a lack of pages.
  full.set(kPages, fixedArray(c, {page(30000), page(16384), page(16384), page(16384), page(16384)}));
  SpaceSnapshot before2 = snapshotSpaces(c);
  o = full.toFile(big);
  EXPECT_EQ(o.code, 1);
  // The root is the culprit, as when the pages themselves run out.
  EXPECT_EQ(o.offending, big);
  EXPECT_EQ(compareSpaces(c, before2), "");
}

}  // namespace
