// swap_fixture.cpp: the swapper object, primitive runs, the image's side of
// swap-in, graph comparison and space snapshots for the swapper tests.
#include "swap_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifndef OBJPICKLE_FIXTURE_NO_GTEST
#include <gtest/gtest.h>
#endif

#include "common/bytes.h"
#include "lowmem.h"
#include "swap_format.h"

namespace swaptest {

// A broken expectation of the fixture itself: a test failure under
// GoogleTest, an abort in the fuzzers.
static void check(bool ok, const std::string& what) {
  if (ok) return;
#ifndef OBJPICKLE_FIXTURE_NO_GTEST
  // ADD_FAILURE records the failure and returns, so the caller carries on after a broken
  // expectation and has to cope with the bad state itself, as swapIn does by returning -1.
  ADD_FAILURE() << what;
#else
  fprintf(stderr, "swap fixture: %s\n", what.c_str());
  abort();
#endif
}

// Upper-case pairs with one space between bytes and two before each group of four: the bytes 1 to
// 5 give "01 02 03 04  05". fromHex reads this form back, since it skips the spaces.
std::string hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    snprintf(buf, sizeof buf, "%02X", b[i]);
    if (i) out += (i % 4 == 0) ? "  " : " ";
    out += buf;
  }
  return out;
}

Bytes fromHex(const std::string& text) {
  Bytes out;
  // Holds the first digit of a pair, or -1 when none is waiting. Other characters do not reset it,
  // so "6 1" still gives 0x61, and an odd digit at the end is dropped because only full pairs are
  // pushed.
  int high = -1;
  for (char ch : text) {
    int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string scratchDirectory() {
  // The first call makes the directory and later calls return the remembered path.
  // create_directories also accepts a directory that is already there, as when a process id comes
  // round again.
  static std::string dir;
  if (dir.empty()) {
    dir = (std::filesystem::temp_directory_path() / ("objpickle-test-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
  }
  return dir;
}

// Replaces the upper 16 bits of flags and keeps the lower 16, which hold the format and space
// bits: flags 0x00010011 with upper 0x2222 become 0x22220011.
void setHash(ObjectRef r, uint16_t upper) {
  ry::header(r)->flags = (ry::header(r)->flags & 0xFFFFu) | (uint32_t(upper) << 16);
}

uint16_t objpickleChecksum(const Bytes& data) { return objpickle::internetChecksum(data.data(), data.size()); }

ObjectRef bigArray(VmContext* c, const std::vector<ObjectRef>& elements, int32_t space) {
  ObjectRef a = OeAllocateRaw(c, ry::knownClass(c, KnownArray), Indexable, uint32_t(4 * elements.size()), space);
  // Nil elements are not stored, which relies on OeAllocateRaw handing out pointer slots that
  // already read as nil.
  for (size_t k = 0; k < elements.size(); ++k)
    if (elements[k] != RY_NIL) oetk::setSlot(c, a, uint32_t(k), elements[k]);
  return a;
}

// ---- the swapper ----------------------------------------------------------

Swapper::Swapper(VmContext* context, uint32_t chunkSize) : c(context) {
  std::vector<ObjectRef> nils(kSwapperSlots, RY_NIL);
  object = oetk::makeArray(c, std::span<const ObjectRef>(nils), OeSpaceFixed);
  metaclass = OeClassNamed(c, "Metaclass");
  atomClass = OeClassNamed(c, "Atom");
  // Has to come last: configureOut stores into object and puts metaclass and atomClass into the
  // well-known array, so all three must be set by then.
  configureOut(chunkSize);
}

void Swapper::set(uint32_t slot, ObjectRef value) { oetk::setSlot(c, object, slot, value); }
ObjectRef Swapper::get(uint32_t slot) const { return ry::slotAt(object, slot); }

static ObjectRef fixedBytes(VmContext* c, uint32_t size) {
  return OeAllocateRaw(c, ry::knownClass(c, KnownByteObject), FormatBytes | Indexable, size, OeSpaceFixed);
}

// Several slots have one meaning for swap-out and another for swap-in: 15 is chunk buffer or chunk
// list, 16 pages or descriptors, 17 class table or referenced classes, 18 size result or symbols,
// 20 exclusions or header bytes. setInputs therefore overwrites what is stored here, and a swapper
// that has swapped in needs configureOut again before it swaps out.
void Swapper::configureOut(uint32_t chunkSize) {
  set(kWellKnown, oetk::makeArray(c, {RY_NIL, RY_NIL, metaclass, RY_NIL, atomClass}, OeSpaceFixed));
  for (uint32_t slot : {kObjectList, kPlaceholders, kSkippedSlots, kSkippedClasses, kClassValues,
                        kClassesAsObjects, kOffending})
    set(slot, RY_NIL);
  set(kWriteNames, RY_FALSE);
  set(kChunkBuffer, fixedBytes(c, 8192 + 4));
  set(kChunkSize, si(int32_t(chunkSize)));
  ObjectRef pages = oetk::makeArray(c, {RY_NIL, RY_NIL, RY_NIL, RY_NIL}, OeSpaceFixed);
  for (uint32_t k = 0; k < 4; ++k) oetk::setSlot(c, pages, k, fixedBytes(c, 16384 * 6));
  set(kPages, pages);
  set(kClassTable, fixedBytes(c, 16 * 2048));
  set(kSizeResult, fixedBytes(c, 4));
  set(kSwapResult, fixedBytes(c, 4));
  set(kExcluded, oetk::makeArray(c, {}, OeSpaceFixed));
}

// Two kinds of failure are kept apart. A primitive that fails as such is reported through check,
// while an error code of the swapper is an ordinary answer and goes back to the caller. An answer
// that is not a SmallInteger becomes -1.
int32_t Swapper::run(int32_t (*fn)(VmContext*, int32_t, int32_t), std::initializer_list<ObjectRef> args) {
  oetk::PrimResult r = oetk::invokePrimitive(c, fn, object, args);
  check(r.ok, "a swap primitive failed as a primitive");
  return ry::isSmallInteger(r.answer) ? ry::smallIntegerValue(r.answer) : -1;
}

int32_t Swapper::lastError() {
  oetk::PrimResult r = oetk::invokePrimitive(c, RYWP_objectSwappedLastError, object, {});
  return ry::smallIntegerValue(r.answer);
}

static uint32_t resultSize(ObjectRef r) {
  // kSwapResult holds the size bytes for swap-out but the root after a swap-in, so anything that
  // is not a byte object of at least 4 bytes counts as size 0. The test for an object comes first
  // because the other two read its header.
  if (!ry::isObject(r) || ry::formatOf(r) == FormatPointers || ry::byteSizeOf(r) < 4) return 0;
  return kov::readBe32(ry::body(r));
}

Outcome Swapper::toFile(ObjectRef root, int32_t position, ObjectRef limit) {
  // Gives each call its own file name, so a stream cannot contain bytes of an earlier run.
  static int serial = 0;
  std::string path = scratchDirectory() + "/stream" + std::to_string(++serial);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  Outcome o;
  o.code = run(RYWP_objectSwapOut, {root, si(fd), si(position), limit});
  o.offending = get(kOffending);
  o.reportedSize = resultSize(get(kSwapResult));
  off_t end = lseek(fd, 0, SEEK_END);
  // The stream starts at position, and the bytes before it are left out: position 100 and a file
  // end of 612 give 512 bytes. When nothing was written past position, the stream stays empty.
  if (end > position) {
    o.stream.resize(size_t(end - position));
    check(pread(fd, o.stream.data(), o.stream.size(), position) == ssize_t(o.stream.size()), "short read");
  }
  close(fd);
  unlink(path.c_str());
  return o;
}

Outcome Swapper::toByteObjects(ObjectRef root, uint32_t count, uint32_t size, ObjectRef offsets,
                               ObjectRef limit) {
  std::vector<ObjectRef> targets;
  for (uint32_t k = 0; k < count; ++k) targets.push_back(fixedBytes(c, size));
  ObjectRef array = oetk::makeArray(c, std::span<const ObjectRef>(targets), OeSpaceFixed);
  Outcome o;
  o.code = run(RYWP_swapOutToByteObjects, {root, array, offsets, limit});
  o.offending = get(kOffending);
  o.reportedSize = resultSize(get(kSwapResult));
  for (uint32_t k = 0; k < count; ++k) {
    // offsets is either one SmallInteger used for all targets or an Array with one offset for each
    // target.
    ObjectRef off = ry::isSmallInteger(offsets) ? offsets : ry::slotAt(offsets, k);
    // Data starts at the next even offset: 5 becomes 6, and 6 stays 6.
    uint32_t start = (uint32_t(ry::smallIntegerValue(off)) + 1) & ~1u;
    ObjectRef t = ry::slotAt(array, k);
    o.stream.insert(o.stream.end(), ry::body(t) + start, ry::body(t) + ry::byteSizeOf(t));
  }
  // The loop gathered each target up to its end, unwritten tail included. After a success the tail
  // is cut off: three targets of 1000 bytes with a reported size of 2500 leave 2500 bytes. After
  // an error the reported size is not used and the full contents stay.
  if (o.code == 0 && o.stream.size() > o.reportedSize) o.stream.resize(o.reportedSize);
  return o;
}

Outcome Swapper::sizeOnly(ObjectRef root) {
  Outcome o;
  // This primitive leaves its result in kSizeResult, not in kSwapResult, and the outcome's stream
  // stays empty.
  o.code = run(RYWP_objectSwappedTotalSize, {root});
  o.offending = get(kOffending);
  o.reportedSize = resultSize(get(kSizeResult));
  return o;
}

// ---- the image's side of swap-in ------------------------------------------

ParsedStream parseStream(const Bytes& b) {
  // The early returns leave ok false but keep the tables read so far, so callers must test ok
  // before they use any of them.
  ParsedStream p;
  size_t at = 0;
  auto need = [&](size_t n) { return at + n <= b.size(); };
  // Names are padded to an even length: a name of 3 bytes moves at by 4, while out receives just
  // the 3.
  auto name = [&](uint32_t n, std::string* out) {
    if (!need(n + (n & 1))) return false;
    out->assign(reinterpret_cast<const char*>(b.data() + at), n);
    at += n + (n & 1);
    return true;
  };
  if (!need(84)) return p;
  // headerBytes leaves out the first two bytes of the stream, so it begins with the format word
  // and has 82 bytes. The offsets from h below count from the start of the stream: h + 12 is
  // headerBytes[10].
  p.headerBytes.assign(b.begin() + 2, b.begin() + 84);
  const uint8_t* h = b.data();
  uint16_t classes = kov::readBe16(h + 12), symbols = kov::readBe16(h + 20);
  uint16_t references = kov::readBe16(h + 28), placeholders = kov::readBe16(h + 36);
  uint16_t chunks = kov::readBe16(h + 44), atoms = kov::readBe16(h + 64);
  uint32_t skippedSize = kov::readBe32(h + 48);
  uint8_t options = h[57];
  at = 84;
  size_t start = at;
  for (uint32_t i = 0; i < classes; ++i) {
    if (!need(12)) return p;
    ParsedStream::ClassEntry e{kov::readBe16(b.data() + at), kov::readBe16(b.data() + at + 2),
                               kov::readBe32(b.data() + at + 4) == 0xFFFFFFFFu, {}, {}};
    uint32_t n = kov::readBe32(b.data() + at + 8);
    at += 12;
    if (!name(n, &e.name)) return p;
    // Option bit 1 adds a length and the instance variable names to each class entry, and bit 0
    // adds a value of 4 bytes. Both change the entry's length, so misreading them would shift all
    // that follows.
    if (options & 2) {
      if (!need(4)) return p;
      uint32_t l = kov::readBe32(b.data() + at);
      at += 4;
      if (!name(l, &e.ivarNames)) return p;
    }
    if (options & 1) {
      if (!need(4)) return p;
      e.hasValue = true;
      // Little-endian, unlike the other numbers read here: the bytes 05 00 00 00 give 5.
      e.value = kov::readLe32(b.data() + at);
      at += 4;
    }
    p.classes.push_back(e);
  }
  // The bytes used must match the table's size in the header. This check is repeated after the
  // other tables, so that a wrong length is noticed before the next table is read from the wrong
  // place.
  if (at - start != kov::readBe32(h + 8)) return p;
  auto names = [&](uint32_t count, std::vector<std::string>* out, uint32_t headLength) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!need(headLength)) return false;
      // The name's length is the last 4 bytes of the entry's head, at offset 8 of 12; the bytes
      // before it are passed over.
      uint32_t n = kov::readBe32(b.data() + at + headLength - 4);
      at += headLength;
      std::string s;
      if (!name(n, &s)) return false;
      out->push_back(s);
    }
    return true;
  };
  start = at;
  if (!names(symbols, &p.symbols, 12) || at - start != kov::readBe32(h + 16)) return p;
  start = at;
  if (!names(references, &p.classReferences, 12) || at - start != kov::readBe32(h + 24)) return p;
  start = at;
  for (uint32_t i = 0; i < placeholders; ++i) {
    if (!need(12)) return p;
    ParsedStream::Placeholder e{kov::readBe16(b.data() + at), kov::readBe16(b.data() + at + 2),
                                kov::readBe16(b.data() + at + 6), {}};
    uint32_t n = kov::readBe32(b.data() + at + 8);
    at += 12;
    if (!name(n, &e.name)) return p;
    p.placeholders.push_back(e);
  }
  if (at - start != kov::readBe32(h + 32)) return p;
  start = at;
  // No count is read for this table, so its byte size ends the loop. An entry that runs past that
  // size fails the comparison after the loop. An entry named "abc" with two slots takes 12 + 4 + 2
  // + 4 = 22 bytes.
  while (at - start < skippedSize) {
    if (!need(12)) return p;
    ParsedStream::Skipped e{kov::readBe16(b.data() + at), kov::readBe16(b.data() + at + 2), {}, {}};
    uint32_t n = kov::readBe32(b.data() + at + 8);
    at += 12;
    if (!name(n, &e.name) || !need(2)) return p;
    uint16_t m = kov::readBe16(b.data() + at);
    at += 2;
    if (!need(2u * m)) return p;
    for (uint16_t k = 0; k < m; ++k, at += 2) e.slots.push_back(kov::readBe16(b.data() + at));
    p.skipped.push_back(e);
  }
  if (at - start != skippedSize) return p;
  start = at;
  if (!names(atoms, &p.atoms, 12) || at - start != kov::readBe32(h + 60)) return p;
  for (uint32_t k = 0; k < chunks; ++k) {
    if (!need(6)) return p;
    // The checksum is only recorded, not compared with the data.
    ParsedStream::Chunk ch{kov::readBe16(b.data() + at), kov::readBe16(b.data() + at + 2),
                           kov::readBe16(b.data() + at + 4), {}};
    at += 6;
    if (!need(ch.length)) return p;
    ch.data.assign(b.begin() + at, b.begin() + at + ch.length);
    at += ch.length;
    p.chunks.push_back(ch);
  }
  p.totalSize = at;
  // Bytes left over after the last chunk also make the stream invalid, though all tables are
  // filled by then.
  p.ok = at == b.size();
  return p;
}

void Swapper::setInputs(uint16_t format, const std::vector<Bytes>& chunks, int32_t chunkSpace) {
  std::vector<ObjectRef> nils(chunks.size(), RY_NIL);
  ObjectRef array = oetk::makeArray(c, std::span<const ObjectRef>(nils), OeSpaceFixed);
  set(kChunkObjects, array);
  for (size_t k = 0; k < chunks.size(); ++k)
    oetk::setSlot(c, array, uint32_t(k), oetk::makeByteArray(c, chunks[k], chunkSpace));
  // The header without the stream's first two bytes, all zero except for the format at its start:
  // 8096 is stored as 1F A0. The table slots are set to nil below, so a test has to store its own
  // descriptors, symbols or collectors after this call. kObjectList is not touched.
  uint8_t header[82] = {};
  kov::writeBe16(header, format);
  set(kHeaderBytes, oetk::makeByteArray(c, header, OeSpaceFixed));
  set(kReserved22, si(0));
  for (uint32_t slot : {kDescriptors, kReferencedClasses, kSymbols, kArena, kCollectors, kAtoms, kOffending})
    set(slot, RY_NIL);
}

int32_t Swapper::runSwapIn(ObjectRef* root) {
  int32_t code = run(RYWP_objectSwapIn, {});
  *root = get(kSwapResult);
  return code;
}

static ObjectRef fixedArray(VmContext* c, const std::vector<ObjectRef>& elements) {
  return oetk::makeArray(c, std::span<const ObjectRef>(elements), OeSpaceFixed);
}

int32_t Swapper::swapIn(const Bytes& stream, ObjectRef* root, int32_t chunkSpace,
                        const std::map<std::string, ObjectRef>& atoms) {
  ParsedStream p = parseStream(stream);
  check(p.ok, "the stream does not parse");
  if (!p.ok) return -1;
  std::vector<Bytes> chunks;
  for (auto& ch : p.chunks) chunks.push_back(ch.data);
  // Comes before the tables are stored because it clears their slots. Its header of zeros is then
  // replaced by the one from the stream.
  setInputs(kov::readBe16(p.headerBytes.data()), chunks, chunkSpace);
  set(kHeaderBytes, oetk::makeByteArray(c, p.headerBytes, OeSpaceFixed));
  std::vector<ObjectRef> descriptors, symbols, references, atomObjects;
  for (auto& e : p.classes) {
    ObjectRef cls = OeClassNamed(c, e.name.c_str());
    check(cls != RY_NIL, "no class " + e.name);
    // A metaclass entry carries the name of its class, and the metaclass is found as the class of
    // that class.
    if (e.metaclass) cls = ry::classOf(cls);
    // Only the first of the five slots is filled, so instances are neither counted nor collected
    // through the descriptor.
    descriptors.push_back(fixedArray(c, {cls, RY_NIL, RY_NIL, RY_NIL, RY_NIL}));
  }
  for (auto& s : p.symbols) symbols.push_back(OeSymbol(c, s.data(), s.size()));
  for (auto& n : p.classReferences) references.push_back(OeClassNamed(c, n.c_str()));
  for (auto& n : p.atoms) {
    auto it = atoms.find(n);
    // The order of the stream's table is kept, as references pick entries by index. An atom
    // missing from the map becomes nil without a failure.
    atomObjects.push_back(it == atoms.end() ? RY_NIL : it->second);
  }
  set(kDescriptors, fixedArray(c, descriptors));
  set(kSymbols, fixedArray(c, symbols));
  set(kReferencedClasses, fixedArray(c, references));
  set(kAtoms, fixedArray(c, atomObjects));
  return runSwapIn(root);
}

// ---- comparisons ----------------------------------------------------------

bool sameGraph(VmContext*, ObjectRef a, ObjectRef b, std::string* why) {
  // Maps each visited object of the first graph to its partner in the second, which also ends
  // cycles. The work list replaces recursion, so a long chain of objects cannot exhaust the C++
  // stack.
  std::map<ObjectRef, ObjectRef> seen;
  std::vector<std::pair<ObjectRef, ObjectRef>> work{{a, b}};
  char buf[160];
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // Identical references need no walk: equal SmallIntegers, nil, and symbols or classes that
    // both graphs share.
    if (x == y) continue;
    if (!ry::isObject(x) || !ry::isObject(y)) {
      snprintf(buf, sizeof buf, "0x%x against 0x%x", x, y);
      *why = buf;
      return false;
    }
    auto it = seen.find(x);
    if (it != seen.end()) {
      // An object met again must have the same partner. If two slots of the first graph share one
      // String and the second graph has two equal Strings there, the second visit finds another y
      // and fails.
      if (it->second != y) {
        snprintf(buf, sizeof buf, "object 0x%x is shared in one graph only", x);
        *why = buf;
        return false;
      }
      continue;
    }
    seen[x] = y;
    ObjectHeader* hx = ry::header(x);
    ObjectHeader* hy = ry::header(y);
    // Of flags, only the upper half and the low three bits must agree; a difference in the other
    // bits is accepted.
    if (hx->classPointer != hy->classPointer || (hx->flags >> 16) != (hy->flags >> 16) ||
        (hx->flags & 7u) != (hy->flags & 7u) || hx->byteSize != hy->byteSize) {
      snprintf(buf, sizeof buf, "0x%x: class 0x%x flags 0x%x size %u against class 0x%x flags 0x%x size %u", x,
               hx->classPointer, hx->flags, hx->byteSize, hy->classPointer, hy->flags, hy->byteSize);
      *why = buf;
      return false;
    }
    if ((hx->flags & Format) != FormatPointers) {
      if (memcmp(ry::body(x), ry::body(y), hx->byteSize) != 0) {
        snprintf(buf, sizeof buf, "0x%x: bodies differ", x);
        *why = buf;
        return false;
      }
      continue;
    }
    // The sizes were found equal above, so both objects have the same number of slots.
    for (uint32_t k = 0; k < hx->byteSize / 4; ++k) work.push_back({ry::slotAt(x, k), ry::slotAt(y, k)});
  }
  return true;
}

SpaceSnapshot snapshotSpaces(VmContext* c) {
  SpaceSnapshot s;
  for (int32_t space : {OeSpaceNew, OeSpaceOld, OeSpaceRom}) {
    MemorySegment* seg = OeSegmentOf(c, space);
    const uint8_t* base = static_cast<const uint8_t*>(lowPointer(seg->base));
    // Copies only the part between base and alloc, so an allocation made between two snapshots
    // shows as a change of size.
    s.spaces.emplace_back(base, base + (seg->alloc - seg->base));
  }
  return s;
}

std::string compareSpaces(VmContext* c, const SpaceSnapshot& before) {
  SpaceSnapshot now = snapshotSpaces(c);
  // Must stay in the order in which snapshotSpaces visits the spaces.
  const char* names[] = {"new", "old", "rom"};
  for (size_t k = 0; k < now.spaces.size(); ++k) {
    const Bytes& a = before.spaces[k];
    const Bytes& b = now.spaces[k];
    // Comes before the byte loop, which uses the length of a for both.
    if (a.size() != b.size()) return std::string(names[k]) + " space changed its size";
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) {
        char buf[120];
        snprintf(buf, sizeof buf, "%s space differs at offset %zu: %02X now %02X", names[k], i, a[i], b[i]);
        return buf;
      }
  }
  return "";
}

}  // namespace swaptest
