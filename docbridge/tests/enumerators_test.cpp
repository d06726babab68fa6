// Tests of the enumerators over a fixture database of the stand-in: each
// element reaches the image (registered receiver) or a window, once, in
// order, with its record packed as documented; the API's status comes back
// unchanged; the route is chosen per element.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "callbacks.h"
#include "common/bytes.h"
#include "docbridge.h"
#include "lowmem.h"
#include "notes_control.h"
#include "objengine_testkit.h"
#include "pm.h"
#include "vmprim.h"

namespace {

using kov::readLe16;
using kov::readLe32;

// One element as the image or the window saw it: the two numbers and a
// copy of the record read while the callback waited.
struct Element {
  uint32_t a = 0, b = 0;
  std::vector<uint8_t> record;
};

size_t recordSize = 0;  // bytes to copy from the address (0: b is a value)
std::vector<Element> toImage, toWindow;
std::function<void(VmContext*)> onElement;  // extra work in the image's method
bool imageFails = false;

std::vector<uint8_t> copyRecord(uint32_t address) {
  if (!recordSize || !address) return {};
  const uint8_t* p = static_cast<const uint8_t*>(lowPointer(address));
  return std::vector<uint8_t>(p, p + recordSize);
}

int32_t elementMethod(VmContext* c, int32_t, int32_t receiverIndex) {
  int64_t a = 0, b = 0;
  oetk::integerValue(c, ry::argumentOf(c, receiverIndex, 1), &a);
  oetk::integerValue(c, ry::argumentOf(c, receiverIndex, 2), &b);
  toImage.push_back({uint32_t(a), uint32_t(b), copyRecord(uint32_t(b))});
  if (onElement) onElement(c);
  if (imageFails) return ry::primFail(c, 1, 0);
  return ry::primAnswer(c, receiverIndex, ry::makeSmallInteger(1));
}

constexpr ULONG kMessage = 0x1234;
MRESULT windowProc(HWND, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == kMessage) toWindow.push_back({mp1, mp2, copyRecord(mp1)});
  return 0;
}

const PmDialogTemplate kDialogs[] = {{700, 0, 0, 0, 10, 10, 0, nullptr}, {0, 0, 0, 0, 0, 0, 0, nullptr}};

// The fixture: an ID table, a database of three notes, an ACL, a composite
// buffer, a form; each handle kept in low memory for the enumerators.
class Enumerators : public ::testing::Test {
 protected:
  void SetUp() override {
    NotesResetAll();
    toImage.clear();
    toWindow.clear();
    onElement = nullptr;
    imageFails = false;
    recordSize = 0;
    c = image.context;
    ObjectRef cls = oetk::makeClass(c, "Elements");
    receiver = oetk::makeInstance(c, cls, 0, OeSpaceOld);
    selector = oetk::makeSymbol(c, "element:with:");
    OeDefineMethod(c, cls, "element:with:", elementMethod, nullptr);
    unregisterImage();  // registrations are per process

    PmSetDialogResources(kDialogs);
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    window = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, windowProc, 0, 700, nullptr);
    ASSERT_NE(window, 0u);

    cells = static_cast<uint8_t*>(lowAlloc(256));
    ASSERT_EQ(IDCreateTable(4, &idTable), NOERROR);
    for (uint32_t id : {0x80000004u, 8u, 12u}) ASSERT_EQ(IDInsert(idTable, id, nullptr), NOERROR);
    std::memcpy(cells, &idTable, 2);

    ASSERT_EQ(NSFDbCreate(const_cast<char*>("fixture.nsf"), 0, 0), NOERROR);
    ASSERT_EQ(NSFDbOpen(const_cast<char*>("fixture.nsf"), &db), NOERROR);
    for (int k = 0; k < 3; ++k) {
      DHANDLE n;
      ASSERT_EQ(NSFNoteCreate(db, &n), NOERROR);
      std::string text = "note " + std::to_string(k);
      ASSERT_EQ(NSFItemSetText(n, const_cast<char*>("Subject"), text.data(), WORD(text.size())), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
      if (k == 0) note = n;
      else NSFNoteClose(n);
    }
    // An item whose name the API passes with a length short of its bytes.
    ASSERT_EQ(NSFItemAppend(note, 0x0004, const_cast<char*>("BodyText"), 4, TYPE_TEXT,
                            const_cast<char*>("abc"), 3),
              NOERROR);
    std::memcpy(cells + 4, &note, 2);

    ASSERT_EQ(ACLCreate(&acl), NOERROR);
    uint8_t privileges[10] = {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
    ASSERT_EQ(ACLAddEntry(acl, const_cast<char*>("Alice/Org"), 6, privileges, 0x0011), NOERROR);
    ASSERT_EQ(ACLAddEntry(acl, const_cast<char*>("-Default-"), 2, nullptr, 0), NOERROR);
    ASSERT_EQ(ACLAddEntry(acl, const_cast<char*>("Bob"), 3, privileges, 0x0002), NOERROR);
    std::memcpy(cells + 8, &acl, 2);

    ASSERT_EQ(OSMemAlloc(0, 64, &pool), NOERROR);
    uint8_t* block = static_cast<uint8_t*>(OSLockObject(pool));
    const uint8_t records[] = {0x01, 0x01, 6, 0, 'x', 'y', 0x02, 0x02, 5, 0, 'z', 0, 0x03, 0x03, 8, 0, 1, 2, 3, 4};
    std::memcpy(block + 4, records, sizeof records);
    BLOCKID composite{pool, 4};
    std::memcpy(cells + 12, &composite, 4);
    compositeLength = sizeof records;
    compositeBase = lowAddress(block + 4);

    ASSERT_EQ(NSFNoteCreate(db, &form), NOERROR);
    for (const char* field : {"Subject", "Owner", "$Title", "Due"})
      ASSERT_EQ(NSFItemSetText(form, const_cast<char*>(field), const_cast<char*>("-"), 1), NOERROR);
    std::memcpy(cells + 16, &form, 2);
  }
  void TearDown() override {
    NotesResetAll();
    lowFree(cells);
    WinDestroyWindow(window);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    PmSetDialogResources(nullptr);
    onElement = nullptr;
  }
  void registerImage() {
    auto r = oetk::invokePrimitive(c, QXREGISTERCALLBACK, RY_NIL, {receiver, selector});
    ASSERT_TRUE(r.ok);
  }
  void unregisterImage() { ASSERT_TRUE(oetk::invokePrimitive(c, QXUNREGISTERCALLBACK, RY_NIL, {}).ok); }
  uint32_t cell(size_t offset) const { return lowAddress(cells + offset); }
  // The message arrives as 32 bits; only its low 16 count.
  uint32_t message() const { return 0xABCD0000u | kMessage; }

  oetk::TestImage image;
  VmContext* c = nullptr;
  ObjectRef receiver = 0, selector = 0;
  HAB hab = 0;
  HMQ hmq = 0;
  HWND window = 0;
  uint8_t* cells = nullptr;
  DHANDLE idTable = 0, db = 0, note = 0, acl = 0, pool = 0, form = 0;
  uint32_t compositeLength = 0, compositeBase = 0;
};

TEST_F(Enumerators, IdsGoToTheImageAsNumbersInAscendingOrder) {
  registerImage();
  EXPECT_EQ(QXIDENUMERATE(cell(0), window, message()), 0u);
  ASSERT_EQ(toImage.size(), 3u);
  std::vector<uint32_t> ids = {8, 12, 0x80000004u};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(toImage[k].a, 0u);
    EXPECT_EQ(toImage[k].b, ids[k]);
  }
  EXPECT_TRUE(toWindow.empty());
}

TEST_F(Enumerators, IdsGoToTheWindowWithoutAReceiver) {
  EXPECT_EQ(QXIDENUMERATE(cell(0), window, message()), 0u);
  ASSERT_EQ(toWindow.size(), 3u);
  EXPECT_EQ(toWindow[0].a, 8u);
  EXPECT_EQ(toWindow[2].a, 0x80000004u);
  for (const Element& e : toWindow) EXPECT_EQ(e.b, 0u);
  EXPECT_TRUE(toImage.empty());
}

// Each enumerator, by both routes: the same records, once per element.
TEST_F(Enumerators, EveryEnumeratorDeliversOneRecordPerElementByEitherRoute) {
  struct Case {
    const char* name;
    size_t size;
    size_t elements;
    std::function<uint32_t()> run;
  } cases[] = {
      {"composite", 10, 3, [&] { return NENUMCOMPOSITEBUFFER(cell(12), compositeLength, window, message()); }},
      {"items", 18, 2, [&] { return QXITEMSCAN(cell(4), window, message()); }},
      {"search", 8, 3,
       [&] { return QXNSFSEARCH(db, 0, 0, 0, NOTE_CLASS_DOCUMENT, 0, cell(64), window, message()); }},
      {"acl", 14, 3, [&] { return QXACLENUMENTRIES(cell(8), window, message()); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    recordSize = k.size;
    toImage.clear();
    toWindow.clear();
    registerImage();
    EXPECT_EQ(k.run(), 0u);
    unregisterImage();
    EXPECT_EQ(k.run(), 0u);
    ASSERT_EQ(toImage.size(), k.elements);
    ASSERT_EQ(toWindow.size(), k.elements);
    for (size_t e = 0; e < k.elements; ++e) {
      EXPECT_EQ(toImage[e].a, 0u);
      EXPECT_EQ(toImage[e].record, toWindow[e].record) << e;
      EXPECT_EQ(toWindow[e].a, toImage[e].b);
    }
  }
}

TEST_F(Enumerators, CompositeRecordsCarryAddressTypeAndLength) {
  registerImage();
  recordSize = 10;
  EXPECT_EQ(NENUMCOMPOSITEBUFFER(cell(12), compositeLength, window, message()), 0u);
  ASSERT_EQ(toImage.size(), 3u);
  struct Want {
    uint32_t offset;
    uint16_t type;
    uint32_t length;
  } want[] = {{0, 0x0101, 6}, {6, 0x0202, 5}, {12, 0x0303, 8}};
  for (size_t k = 0; k < 3; ++k) {
    const auto& r = toImage[k].record;
    EXPECT_EQ(readLe32(r.data()), compositeBase + want[k].offset) << k;
    EXPECT_EQ(readLe16(r.data() + 4), want[k].type) << k;
    EXPECT_EQ(readLe32(r.data() + 6), want[k].length) << k;
  }
}

TEST_F(Enumerators, ItemRecordsCarryTheNameLengthTheApiPasses) {
  registerImage();
  recordSize = 18;
  ASSERT_EQ(QXITEMSCAN(cell(4), window, message()), 0u);
  ASSERT_EQ(toImage.size(), 2u);
  const auto& subject = toImage[0].record;
  EXPECT_EQ(readLe16(subject.data()), 0u);
  EXPECT_EQ(readLe16(subject.data() + 8), 7u);
  EXPECT_EQ(readLe32(subject.data() + 14), 6u);  // "note 0"
  const auto& body = toImage[1].record;
  EXPECT_EQ(readLe16(body.data() + 2), 0x0004u);
  EXPECT_EQ(readLe16(body.data() + 8), 4u);  // "Body", not up to a NUL
  EXPECT_EQ(std::memcmp(lowPointer(readLe32(body.data() + 4)), "Body", 4), 0);
  EXPECT_EQ(std::memcmp(lowPointer(readLe32(body.data() + 10)), "abc", 3), 0);
  EXPECT_EQ(readLe32(body.data() + 14), 3u);
}

TEST_F(Enumerators, AclRecordsCountTheNameUpToItsNul) {
  registerImage();
  recordSize = 14;
  ASSERT_EQ(QXACLENUMENTRIES(cell(8), window, message()), 0u);
  ASSERT_EQ(toImage.size(), 3u);
  struct Want {
    const char* name;
    uint16_t level, flags;
    uint8_t firstPrivilegeByte;
  } want[] = {{"Alice/Org", 6, 0x11, 0x05}, {"-Default-", 2, 0, 0}, {"Bob", 3, 2, 0x05}};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(want[k].name);
    const auto& r = toImage[k].record;
    EXPECT_STREQ(static_cast<const char*>(lowPointer(readLe32(r.data()))), want[k].name);
    EXPECT_EQ(readLe16(r.data() + 4), want[k].level);
    EXPECT_EQ(*static_cast<const uint8_t*>(lowPointer(readLe32(r.data() + 6))), want[k].firstPrivilegeByte);
    EXPECT_EQ(readLe16(r.data() + 10), want[k].flags);
    EXPECT_EQ(readLe16(r.data() + 12), std::strlen(want[k].name));
  }
}

TEST_F(Enumerators, SearchHandsMatchesAfterTheSinceTimeAndSetsUntil) {
  registerImage();
  recordSize = 8;
  // The first note's modification time: everything after it matches.
  TIMEDATE* times = reinterpret_cast<TIMEDATE*>(cells + 64);
  times[0] = TIMEDATE{{1, 0}};
  times[1] = TIMEDATE{{0, 0}};
  ASSERT_EQ(QXNSFSEARCH(db, 0, 0, 0, 0xFF, cell(64), cell(72), window, message()), 0u);
  ASSERT_EQ(toImage.size(), 2u);
  std::vector<NOTEID> ids;
  for (const Element& e : toImage) {
    SEARCH_MATCH m;
    std::memcpy(&m, lowPointer(readLe32(e.record.data())), sizeof m);
    ids.push_back(m.NoteID);
    EXPECT_EQ(readLe32(e.record.data() + 4), 0u);  // no summary buffer
  }
  EXPECT_EQ(ids, (std::vector<NOTEID>{8, 12}));
  EXPECT_EQ(times[1].Innards[0], 3u);  // the store's clock after three updates
  // A class mask without documents finds nothing.
  toImage.clear();
  EXPECT_EQ(QXNSFSEARCH(db, 0, 0, 0, NOTE_CLASS_VIEW, 0, 0, window, message()), 0u);
  EXPECT_TRUE(toImage.empty());
}

// The form's fields Owner and Due are missing from the note; $Title is not a
// field. Without a receiver there is no target: nothing is sent anywhere.
TEST_F(Enumerators, ComputeWithFormReportsEachMissingFieldToTheImage) {
  std::vector<std::string> texts;
  onElement = [&](VmContext*) {
    const uint8_t* r = toImage.back().record.data();
    DHANDLE h = readLe16(r + 2);
    texts.emplace_back(static_cast<const char*>(OSLockObject(h)), readLe16(r + 4));
  };
  registerImage();
  recordSize = 10;
  EXPECT_EQ(NSFNOTECOMPUTEWITHFORM(cell(4), cell(16), 0xFFFF0001u), 0u);
  ASSERT_EQ(toImage.size(), 2u);
  for (const Element& e : toImage) {
    EXPECT_EQ(readLe16(e.record.data()), 0u);
    EXPECT_EQ(readLe16(e.record.data() + 6), 1u);
    EXPECT_EQ(readLe16(e.record.data() + 8), ERR_NOTES_MISSING_FIELD);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Field Owner is required", "Field Due is required"}));
  bool sawFlags = false;
  for (uint32_t k = 0; k < NotesRecordCount(); ++k)
    if (std::strcmp(NotesRecordAt(k)->name, "NSFNoteComputeWithForm") == 0)
      sawFlags = NotesRecordAt(k)->args[2].value == 0xFFFF0001u && NotesRecordAt(k)->args[4].value == 0;

  EXPECT_TRUE(sawFlags);  // all 32 flag bits, and a null context

  unregisterImage();
  toImage.clear();
  EXPECT_EQ(NSFNOTECOMPUTEWITHFORM(cell(4), cell(16), 0), 0u);
  EXPECT_TRUE(toImage.empty());
  EXPECT_TRUE(toWindow.empty());
}

TEST_F(Enumerators, StatusesComeBackUnchanged) {
  registerImage();
  uint16_t bogus = 0x5555;
  std::memcpy(cells + 32, &bogus, 2);
  BLOCKID bad{bogus, 0};
  std::memcpy(cells + 36, &bad, 4);
  EXPECT_EQ(QXIDENUMERATE(cell(32), window, message()), uint32_t(ERR_NOTES_HANDLE));
  EXPECT_EQ(QXITEMSCAN(cell(32), window, message()), uint32_t(ERR_NOTES_HANDLE));
  EXPECT_EQ(QXACLENUMENTRIES(cell(32), window, message()), uint32_t(ERR_NOTES_HANDLE));
  EXPECT_EQ(QXNSFSEARCH(bogus, 0, 0, 0, 0xFF, 0, 0, window, message()), uint32_t(ERR_NOTES_HANDLE));
  EXPECT_EQ(NENUMCOMPOSITEBUFFER(cell(36), 4, window, message()), uint32_t(ERR_NOTES_HANDLE));
  EXPECT_EQ(NSFNOTECOMPUTEWITHFORM(cell(32), cell(16), 0), uint32_t(ERR_NOTES_HANDLE));
  EXPECT_TRUE(toImage.empty());
  // A record whose length runs past the buffer ends the walk with the API's
  // error after the records before it.
  uint8_t* block = static_cast<uint8_t*>(lowPointer(compositeBase));
  block[14] = 60;
  EXPECT_EQ(NENUMCOMPOSITEBUFFER(cell(12), compositeLength, window, message()), uint32_t(ERR_NOTES_BAD_RECORD));
  EXPECT_EQ(toImage.size(), 2u);
  // A scripted status of the API function is answered as it is.
  NotesScriptResult("IDEnumerate", 0x0ABC);
  EXPECT_EQ(QXIDENUMERATE(cell(0), window, message()), 0x0ABCu);
}

TEST_F(Enumerators, TheImagesAnswerOrFailureDoesNotStopAnEnumeration) {
  registerImage();
  imageFails = true;
  EXPECT_EQ(QXIDENUMERATE(cell(0), window, message()), 0u);
  EXPECT_EQ(toImage.size(), 3u);
}

// The image clears its receiver while handling the second element: the
// elements after it go to the window.
TEST_F(Enumerators, TheRouteIsChosenPerElement) {
  registerImage();
  onElement = [](VmContext* ctx) {
    if (toImage.size() == 2) {
      ry::pushRef(ctx, RY_NIL);
      QXUNREGISTERCALLBACK(ctx, 0, 0);
      ry::popRef(ctx);
    }
  };
  EXPECT_EQ(QXIDENUMERATE(cell(0), window, message()), 0u);
  ASSERT_EQ(toImage.size(), 2u);
  ASSERT_EQ(toWindow.size(), 1u);
  EXPECT_EQ(toWindow[0].a, 0x80000004u);
}

// An enumeration started from inside a callback gets records of its own;
// the outer record is intact when the inner one ends.
TEST_F(Enumerators, NestedEnumerationsKeepTheirRecords) {
  registerImage();
  recordSize = 14;
  std::vector<uint8_t> outerAfter;
  bool nested = false;
  onElement = [&](VmContext*) {
    if (nested) return;
    nested = true;
    uint32_t outer = toImage.back().b;
    QXACLENUMENTRIES(cell(8), window, message());
    const uint8_t* p = static_cast<const uint8_t*>(lowPointer(outer));
    outerAfter.assign(p, p + 14);
  };
  ASSERT_EQ(QXACLENUMENTRIES(cell(8), window, message()), 0u);
  ASSERT_EQ(toImage.size(), 6u);  // the first, the three nested, the other two
  EXPECT_EQ(outerAfter, toImage[0].record);
  EXPECT_NE(toImage[1].b, toImage[0].b);
  EXPECT_EQ(toImage[1].record, toImage[0].record);
}

// Large IDs are made into large integers; in move mode each allocation
// moves new space, and the numbers still arrive intact.
TEST(EnumeratorsMoving, LargeIdsSurviveMovesAndTheStoreCheck) {
  OeSetMoveMode(1);
  OeSetStoreCheck(1);
  {
    NotesResetAll();
    toImage.clear();
    onElement = nullptr;
    imageFails = false;
    recordSize = 0;
    oetk::TestImage t;
    ObjectRef cls = oetk::makeClass(t.context, "Elements");
    ObjectRef receiver = oetk::makeInstance(t.context, cls, 0, OeSpaceOld);
    ObjectRef selector = oetk::makeSymbol(t.context, "element:with:");
    OeDefineMethod(t.context, cls, "element:with:", elementMethod, nullptr);
    ASSERT_TRUE(oetk::invokePrimitive(t.context, QXREGISTERCALLBACK, RY_NIL, {receiver, selector}).ok);
    DHANDLE table;
    ASSERT_EQ(IDCreateTable(4, &table), NOERROR);
    for (uint32_t id : {0x40000000u, 0x7FFFFFFFu, 0xFFFFFFFCu}) IDInsert(table, id, nullptr);
    uint16_t* cell = static_cast<uint16_t*>(lowAlloc(4));
    *cell = table;
    EXPECT_EQ(QXIDENUMERATE(lowAddress(cell), 0, 0), 0u);
    lowFree(cell);
    ASSERT_EQ(toImage.size(), 3u);
    EXPECT_EQ(toImage[0].b, 0x40000000u);
    EXPECT_EQ(toImage[2].b, 0xFFFFFFFCu);
    EXPECT_GT(OeMoveCount(t.context), 0u);
    EXPECT_EQ(OeCheckStores(t.context, nullptr, 0), 0);
    NotesResetAll();
  }
  OeSetMoveMode(0);
  OeSetStoreCheck(0);
}

}  // namespace
