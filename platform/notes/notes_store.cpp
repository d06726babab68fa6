// notes_store.cpp: the modelled databases, notes, items and access control
// lists of the stand-in, and the enumeration functions that call a routine
// of the caller once per element.
//
// Databases live in memory by path. A note handle holds an open copy of a
// note; NSFNoteUpdate stores it in its database (a new note gets the next
// id, a multiple of 4) with a fresh modification time from the store's
// clock. Enumerations take what they walk out of the store first and call
// the routine without the store's lock; the addresses they hand over
// (names, values, records, matches) are low-arena blocks that live at least
// until the enumeration ends.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "lowmem.h"
#include "notes_state.h"

namespace notes {
// Models databases, notes, items and access lists on top of the handle store, together with the
// walks that call back into the caller. A database is shared between the path map and the handles
// opened on it, while a note handle carries its own NoteData and reaches its database only through
// NSFNoteUpdate. Copies of a note share their items by reference count, and the last holder's
// release runs this destructor, which frees the name and value blocks. That sharing works because
// an item is not changed once it is in a list: setting a text puts a new item in its place.
Item::~Item() {
  lowRelease(name);
  lowRelease(value);
}
}  // namespace notes

using namespace notes;

namespace {

std::string pathOf(const void* p) { return p ? std::string(static_cast<const char*>(p)) : std::string(); }

// Names match without regard to case, but the lengths must be equal, so "Sub" does not find
// "Subject". Of several items with one name, the first is found.
std::shared_ptr<Item> findItem(const NoteData& n, const char* name, size_t length) {
  for (const auto& it : n.items)
    if (it->nameLength == length && strncasecmp(reinterpret_cast<const char*>(it->name.data), name, length) == 0)
      return it;
  return nullptr;
}

std::shared_ptr<Item> makeItem(uint16_t flags, uint16_t type, const void* name, uint16_t nameLength,
                               const void* value, uint32_t valueLength) {
  auto it = std::make_shared<Item>();
  it->flags = flags;
  it->type = type;
  // The extra byte stays zero and ends the name with a NUL that nameLength does not count.
  it->name = lowCopy(name, nameLength, 1);
  it->nameLength = nameLength;
  it->value = lowCopy(value, valueLength);
  // If only one allocation worked, dropping the half-built item frees it through the destructor.
  // An empty value is no failure, because lowCopy still gives a block for 0 bytes.
  if (!it->name.data || !it->value.data) return nullptr;
  return it;
}

// Innards[1] is the high half of the time. The comparison is strict, so equal times are not later.
bool later(const TIMEDATE& a, const TIMEDATE& b) {
  uint64_t x = (uint64_t(a.Innards[1]) << 32) | a.Innards[0];
  uint64_t y = (uint64_t(b.Innards[1]) << 32) | b.Innards[0];
  return x > y;
}

}  // namespace

extern "C" {

// ---- databases --------------------------------------------------------------

STATUS NSFDbCreate(void* p1, uint16_t p2, uint32_t p3) {
  if (auto r = enter("NSFDbCreate", {arg(p1), arg(p2), arg(p3)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::string path = pathOf(p1);
  if (path.empty()) return ERR_NOTES_NOT_FOUND;
  // With p3 nonzero an existing path gets a new, empty database. Handles opened earlier keep the
  // old one through their shared pointer.
  if (s.databases.count(path) && !p3) return ERR_NOTES_EXISTS;
  auto db = std::make_shared<Database>();
  db->path = path;
  s.databases[path] = db;
  return NOERROR;
}

STATUS NSFDbDelete(void* p1) {
  if (auto r = enter("NSFDbDelete", {arg(p1)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Only the path is forgotten: open database and note handles keep the data alive until they are
  // closed.
  return s.databases.erase(pathOf(p1)) ? NOERROR : ERR_NOTES_NOT_FOUND;
}

STATUS NSFDbOpen(void* p1, void* p2) {
  if (auto r = enter("NSFDbOpen", {arg(p1), arg(p2)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.databases.find(pathOf(p1));
  if (it == s.databases.end()) return ERR_NOTES_NOT_FOUND;
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Database;
  e->db = it->second;
  uint16_t h = addHandle(s, std::move(e));
  if (!h) return ERR_NOTES_MEMORY;
  if (p2) *static_cast<DHANDLE*>(p2) = h;
  return NOERROR;
}

STATUS NSFDbClose(uint16_t p1) {
  if (auto r = enter("NSFDbClose", {arg(p1)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!lookup(s, p1, Kind::Database)) return ERR_NOTES_HANDLE;
  // Note handles opened from this one hold their own reference to the database, so they can still
  // be updated after this close.
  s.handles.erase(p1);
  return NOERROR;
}

// Allocated: a 4096-byte header plus every stored item's name and value;
// free: 1024.
STATUS NSFDbSpaceUsage(uint16_t p1, void* p2, void* p3) {
  if (auto r = enter("NSFDbSpaceUsage", {arg(p1), arg(p2), arg(p3)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Database);
  if (!e) return ERR_NOTES_HANDLE;
  // One stored item with a 7-byte name and a 10-byte value gives 4096 + 17 = 4113. Items in open
  // notes that have not been updated do not count.
  DWORD used = 4096;
  for (const NoteData& n : e->db->notes)
    for (const auto& it : n.items) used += it->nameLength + it->value.size;
  if (p2) *static_cast<DWORD*>(p2) = used;
  if (p3) *static_cast<DWORD*>(p3) = 1024;
  return NOERROR;
}

// ---- notes --------------------------------------------------------------------

STATUS NSFNoteCreate(uint16_t p1, void* p2) {
  if (auto r = enter("NSFNoteCreate", {arg(p1), arg(p2)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* d = lookup(s, p1, Kind::Database);
  if (!d) return ERR_NOTES_HANDLE;
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Note;
  // The new note keeps id 0 and the default document class, and it is not in the database until
  // NSFNoteUpdate puts it there.
  e->db = d->db;
  uint16_t h = addHandle(s, std::move(e));
  if (!h) return ERR_NOTES_MEMORY;
  if (p2) *static_cast<DHANDLE*>(p2) = h;
  return NOERROR;
}

STATUS NSFNoteOpen(uint16_t p1, uint32_t p2, uint16_t p3, void* p4) {
  if (auto r = enter("NSFNoteOpen", {arg(p1), arg(p2), arg(p3), arg(p4)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* d = lookup(s, p1, Kind::Database);
  if (!d) return ERR_NOTES_HANDLE;
  auto n = std::find_if(d->db->notes.begin(), d->db->notes.end(),
                        [&](const NoteData& x) { return x.id == p2; });
  if (n == d->db->notes.end()) return ERR_NOTES_NOT_FOUND;
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Note;
  e->db = d->db;
  // Copies the item list but not the items. Appending or replacing items through this handle
  // leaves the stored note as it was until an update.
  e->note = *n;
  uint16_t h = addHandle(s, std::move(e));
  if (!h) return ERR_NOTES_MEMORY;
  if (p4) *static_cast<DHANDLE*>(p4) = h;
  return NOERROR;
}

STATUS NSFNoteUpdate(uint16_t p1, uint16_t p2) {
  if (auto r = enter("NSFNoteUpdate", {arg(p1), arg(p2)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Note);
  if (!e) return ERR_NOTES_HANDLE;
  // The time is set on the open copy before it is stored, so both carry the same one.
  e->note.modified = tick(s);
  auto& notesOfDb = e->db->notes;
  // Id 0 marks a note never stored, and the test on it sends such a note to the branch that adds
  // it.
  auto n = std::find_if(notesOfDb.begin(), notesOfDb.end(),
                        [&](const NoteData& x) { return e->note.id && x.id == e->note.id; });
  if (n != notesOfDb.end()) {
    *n = e->note;
  } else {
    // The id goes into the open copy before that is pushed, so a second update through this handle
    // finds the stored note and overwrites it. The first note of a database gets 4, the next 8,
    // and appending keeps the list in id order.
    e->note.id = e->db->nextId;
    e->db->nextId += 4;
    notesOfDb.push_back(e->note);
  }
  return NOERROR;
}

STATUS NSFNoteClose(uint16_t p1) {
  if (auto r = enter("NSFNoteClose", {arg(p1)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!lookup(s, p1, Kind::Note)) return ERR_NOTES_HANDLE;
  // Changes made since the last update are lost here. Items still shared with the stored note live
  // on; the others are freed with the entry.
  s.handles.erase(p1);
  return NOERROR;
}

// Only the open copy is marked; the stored note follows at the next NSFNoteUpdate.
static STATUS setSigned(const char* name, uint16_t h, bool on) {
  if (auto r = enter(name, {arg(h)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, h, Kind::Note);
  if (!e) return ERR_NOTES_HANDLE;
  e->note.isSigned = on;
  return NOERROR;
}

STATUS NSFNoteSign(uint16_t p1) { return setSigned("NSFNoteSign", p1, true); }
STATUS NSFNoteUnsign(uint16_t p1) { return setSigned("NSFNoteUnsign", p1, false); }

// A wrong handle answers 0, like an unsigned note, and the result cells are written in both cases.
// The second cell is always 0, because no sealed state is modelled.
int32_t NSFNoteIsSignedOrSealed(uint16_t p1, void* p2, void* p3) {
  if (auto r = enter("NSFNoteIsSignedOrSealed", {arg(p1), arg(p2), arg(p3)})) return int32_t(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Note);
  bool on = e && e->note.isSigned;
  if (p2) *static_cast<BOOL*>(p2) = on;
  if (p3) *static_cast<BOOL*>(p3) = 0;
  return on;
}

// ---- items ------------------------------------------------------------------------

STATUS NSFItemAppend(uint16_t p1, uint16_t p2, void* p3, uint16_t p4, uint16_t p5, void* p6,
                     uint32_t p7) {
  if (auto r = enter("NSFItemAppend", {arg(p1), arg(p2), arg(p3), arg(p4), arg(p5), arg(p6), arg(p7)}))
    return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Note);
  if (!e) return ERR_NOTES_HANDLE;
  auto it = makeItem(p2, p5, p3, p4, p6, p7);
  if (!it) return ERR_NOTES_MEMORY;
  // No check for an equal name: appending twice gives two items, and lookups by name find the
  // first.
  e->note.items.push_back(it);
  return NOERROR;
}

// Replaces the item of that name (or appends it) with a text value.
STATUS NSFItemSetText(uint16_t p1, void* p2, void* p3, uint16_t p4) {
  if (auto r = enter("NSFItemSetText", {arg(p1), arg(p2), arg(p3), arg(p4)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Note);
  // A null name gives the same status as a bad handle.
  if (!e || !p2) return ERR_NOTES_HANDLE;
  const char* name = static_cast<const char*>(p2);
  uint16_t nameLength = uint16_t(std::strlen(name));
  // The new item is built before the list is touched, so running out of memory leaves the old
  // value in place.
  auto it = makeItem(0, TYPE_TEXT, name, nameLength, p3, p4);
  if (!it) return ERR_NOTES_MEMORY;
  auto& items = e->note.items;
  auto old = std::find_if(items.begin(), items.end(), [&](const std::shared_ptr<Item>& x) {
    return x->nameLength == nameLength && strncasecmp(reinterpret_cast<const char*>(x->name.data), name, nameLength) == 0;
  });
  // Swaps the pointer instead of writing into the old item, because the stored note or another
  // open copy may share that item. The new one takes the same position, so item indexes do not
  // shift.
  if (old != items.end())
    *old = it;
  else
    items.push_back(it);
  return NOERROR;
}

// Result addresses may be null. The item's BLOCKID is (note handle, index + 1).
STATUS NSFItemInfo(uint16_t p1, void* p2, uint16_t p3, void* p4, void* p5, void* p6, void* p7) {
  if (auto r = enter("NSFItemInfo", {arg(p1), arg(p2), arg(p3), arg(p4), arg(p5), arg(p6), arg(p7)}))
    return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Note);
  if (!e) return ERR_NOTES_HANDLE;
  if (!p2) return ERR_NOTES_NOT_FOUND;
  auto it = findItem(e->note, static_cast<const char*>(p2), p3);
  if (!it) return ERR_NOTES_NOT_FOUND;
  // The walk needs no end test, since findItem took this very pointer from the same list. The
  // first item is reported as block 1.
  uint16_t index = 0;
  while (e->note.items[index] != it) ++index;
  BLOCKID item{p1, uint16_t(index + 1)};
  if (p4) std::memcpy(p4, &item, 4);
  if (p5) *static_cast<WORD*>(p5) = it->type;
  if (p6) std::memcpy(p6, &item, 4);
  if (p7) *static_cast<DWORD*>(p7) = it->value.size;
  return NOERROR;
}

STATUS NSFItemScan(DHANDLE note, ItemScanRoutine routine, void* parameter) {
  if (auto r = enter("NSFItemScan", {arg(note), arg(reinterpret_cast<void*>(routine)), arg(parameter)}))
    return STATUS(*r);
  std::vector<std::shared_ptr<Item>> items;
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    Entry* e = lookup(s, note, Kind::Note);
    if (!e) return ERR_NOTES_HANDLE;
    // Copying the shared pointers keeps each item's name and value alive through the walk, even if
    // the routine replaces items or closes the note. Items it appends are not visited.
    items = e->note.items;
  }
  for (const auto& it : items)
    if (STATUS st = routine(0, it->flags, reinterpret_cast<char*>(it->name.data), it->nameLength,
                            it->value.data, it->value.size, parameter))
      return st;
  return NOERROR;
}

// ---- search: every note whose class is in the mask and that changed after
// `since` (a null since: every note); the formula is not evaluated --------------

STATUS NSFSearch(DHANDLE db, DHANDLE formula, char* viewTitle, WORD searchFlags, WORD noteClassMask,
                 TIMEDATE* since, SearchRoutine routine, void* parameter, TIMEDATE* retUntil) {
  if (auto r = enter("NSFSearch", {arg(db), arg(formula), arg(static_cast<void*>(viewTitle)), arg(searchFlags),
                                   arg(noteClassMask), arg(static_cast<void*>(since)),
                                   arg(reinterpret_cast<void*>(routine)), arg(parameter),
                                   arg(static_cast<void*>(retUntil))}))
    return STATUS(*r);
  std::vector<SEARCH_MATCH> found;
  TIMEDATE now{};
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    Entry* e = lookup(s, db, Kind::Database);
    if (!e) return ERR_NOTES_HANDLE;
    // Goes over stored notes, so changes still only in an open copy are not found. The matches are
    // collected by value because the routine runs after the lock is released.
    for (const NoteData& n : e->db->notes)
      if ((n.noteClass & noteClassMask) && (!since || later(n.modified, *since)))
        found.push_back(SEARCH_MATCH{n.id, n.noteClass, n.modified});
    // Reads the clock without advancing it. A note updated at time 5 gives 5 here; searching again
    // since 5 skips it, as 5 is not later than 5, while the next update gets 6 and is found.
    now = TIMEDATE{{s.clock, 0}};
  }
  // The added element keeps the size above 0: with no match this asks for 14 bytes, where
  // lowAlloc(0) would answer null and be taken for a lack of memory.
  SEARCH_MATCH* matches = static_cast<SEARCH_MATCH*>(lowAlloc(sizeof(SEARCH_MATCH) * (found.size() + 1)));
  if (!matches) return ERR_NOTES_MEMORY;
  std::copy(found.begin(), found.end(), matches);
  STATUS st = NOERROR;
  // The first nonzero status ends the walk and becomes the answer.
  for (size_t k = 0; k < found.size() && st == NOERROR; ++k) st = routine(parameter, &matches[k], nullptr);
  // The matches are freed here, so a routine that needs one later must copy it.
  lowFree(matches);
  // Written even when the routine stopped the walk, but not on the earlier error returns. It comes
  // after since has been read, so a caller may pass the same cell for both.
  if (retUntil) *retUntil = now;
  return st;
}

// ---- access control lists -----------------------------------------------------------

STATUS ACLCreate(void* p1) {
  if (auto r = enter("ACLCreate", {arg(p1)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Acl;
  uint16_t h = addHandle(s, std::move(e));
  if (!h) return ERR_NOTES_MEMORY;
  if (p1) *static_cast<DHANDLE*>(p1) = h;
  return NOERROR;
}

// Privileges: 10 bytes (null: none).
STATUS ACLAddEntry(uint16_t p1, void* p2, uint16_t p3, void* p4, uint16_t p5) {
  if (auto r = enter("ACLAddEntry", {arg(p1), arg(p2), arg(p3), arg(p4), arg(p5)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Acl);
  if (!e || !p2) return ERR_NOTES_HANDLE;
  AclEntry a;
  const char* name = static_cast<const char*>(p2);
  a.name = lowCopy(name, std::strlen(name), 1);
  // Both forms allocate 10 bytes. With null privileges nothing is copied and all 10 stay zero, so
  // enumeration always has 10 readable bytes to hand over.
  a.privileges = lowCopy(p4, p4 ? 10 : 0, p4 ? 0 : 10);
  a.level = p3;
  a.flags = p5;
  // An AclEntry does not free its blocks by itself, so whichever allocation worked is released by
  // hand.
  if (!a.name.data || !a.privileges.data) {
    lowRelease(a.name);
    lowRelease(a.privileges);
    return ERR_NOTES_MEMORY;
  }
  e->acl.push_back(a);
  return NOERROR;
}

STATUS ACLEnumEntries(DHANDLE acl, AclEnumRoutine routine, void* parameter) {
  if (auto r = enter("ACLEnumEntries", {arg(acl), arg(reinterpret_cast<void*>(routine)), arg(parameter)}))
    return STATUS(*r);
  std::vector<AclEntry> entries;
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    Entry* e = lookup(s, acl, Kind::Acl);
    if (!e) return ERR_NOTES_HANDLE;
    entries = e->acl;  // the blocks stay owned by the list
  }
  // These copies hold the same block addresses as the list, so they must not be released here. The
  // routine answers nothing and cannot stop the walk.
  for (const AclEntry& a : entries)
    routine(parameter, reinterpret_cast<char*>(a.name.data), a.level, a.privileges.data, a.flags);
  return NOERROR;
}

// ---- composite buffers: records of a WORD signature and a WORD length (of the
// whole record, header included), each starting at an even offset ---------------

STATUS EnumCompositeBuffer(BLOCKID buffer, DWORD length, CompositeActionRoutine routine, void* context) {
  if (auto r = enter("EnumCompositeBuffer", {arg(buffer), arg(length), arg(reinterpret_cast<void*>(routine)),
                                             arg(context)}))
    return STATUS(*r);
  uint8_t* base = nullptr;
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    Entry* e = lookup(s, buffer.pool, Kind::Memory);
    if (!e) return ERR_NOTES_HANDLE;
    // The offset is tested first because the subtraction is unsigned and would wrap if block were
    // larger. In a 100-byte block with offset 60, a length of up to 40 is accepted.
    if (buffer.block > e->memory.size || length > e->memory.size - buffer.block) return ERR_NOTES_BAD_RECORD;
    base = e->memory.data + buffer.block;
  }
  DWORD at = 0;
  // A tail of fewer than 4 bytes cannot hold a header and is ignored without an error.
  while (at + 4 <= length) {
    WORD signature, recordLength;
    // Copied bytewise, since an odd block offset would leave the header unaligned.
    std::memcpy(&signature, base + at, 2);
    std::memcpy(&recordLength, base + at + 2, 2);
    // A length below 4 would not cover the header, and 0 would keep the loop on the same record
    // for ever. Records before a bad one have already been passed to the routine.
    if (recordLength < 4 || recordLength > length - at) return ERR_NOTES_BAD_RECORD;
    if (STATUS st = routine(reinterpret_cast<char*>(base + at), signature, recordLength, context)) return st;
    // Odd lengths are padded: a 7-byte record at offset 0 puts the next one at 8. After a last odd
    // record this may step one past length, which simply ends the loop.
    at += recordLength + (recordLength & 1u);
  }
  return NOERROR;
}

// ---- form computation: one error for each field (item not starting with '$')
// of the form that the note lacks ----------------------------------------------------

STATUS NSFNoteComputeWithForm(DHANDLE note, DHANDLE form, DWORD flags, ComputeErrorRoutine routine,
                              void* parameter) {
  if (auto r = enter("NSFNoteComputeWithForm", {arg(note), arg(form), arg(flags),
                                                arg(reinterpret_cast<void*>(routine)), arg(parameter)}))
    return STATUS(*r);
  std::vector<std::string> missing;
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    Entry* n = lookup(s, note, Kind::Note);
    Entry* f = lookup(s, form, Kind::Note);
    if (!n || !f) return ERR_NOTES_HANDLE;
    // Names are copied into strings under the lock, because the items may change once it is
    // released. A field listed twice in the form and absent from the note is reported twice.
    for (const auto& it : f->note.items) {
      const char* name = reinterpret_cast<const char*>(it->name.data);
      if (it->nameLength && name[0] != '$' && !findItem(n->note, name, it->nameLength))
        missing.emplace_back(name, it->nameLength);
    }
  }
  for (const std::string& field : missing) {
    std::string text = "Field " + field + " is required";
    DHANDLE h = 0;
    // OSMemAlloc and the calls below lock the store themselves, so the lock taken above must be
    // gone by now. They also pass through enter, so they show up in the record and obey scripts.
    if (OSMemAlloc(0, DWORD(text.size()), &h) != NOERROR) return ERR_NOTES_MEMORY;
    std::memcpy(OSLockObject(h), text.data(), text.size());
    OSUnlockObject(h);
    // For "Subject" the text is 6 + 7 + 12 = 25 bytes, with no NUL counted in the size. The
    // routine must copy what it wants to keep, as the block is freed right after. Without a
    // routine, missing fields go unreported and the call succeeds.
    STATUS st = routine ? routine(nullptr, 1, ERR_NOTES_MISSING_FIELD, h, WORD(text.size()), parameter) : 0;
    OSMemFree(h);
    // Tested only after the text is freed, so stopping early does not leave its handle behind.
    if (st) return st;
  }
  return NOERROR;
}

}  // extern "C"
