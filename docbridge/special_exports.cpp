// special_exports.cpp: the wrappers that do more than forward: handles
// passed by address, fixed or derived arguments, API macros written out as
// code, and the test stubs.
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "docbridge.h"
#include "forward.h"
#include "notes_api.h"

using docbridge::narrow;
using docbridge::Slot;
using docbridge::widen;

namespace {

// Privileges are a 10-byte bit mask; privilege n is bit n mod 8 of byte
// n div 8.
constexpr uint32_t kPrivilegeCount = 80;

DHANDLE handleAt(uint32_t address) {
  if (!address) return 0;
  DHANDLE h;
  std::memcpy(&h, widen(address), sizeof h);
  return h;
}

BLOCKID blockAt(uint32_t address) { return Slot<BLOCKID>(address).get(); }

// The length of the text already in the buffer, up to its NUL: how much the
// caller lets the API write.
WORD bufferLength(uint32_t buffer) {
  return buffer ? WORD(strnlen(static_cast<const char*>(widen(buffer)), 0xFFFF)) : 0;
}

uint8_t* privilegeByte(uint32_t privileges, uint32_t privilege, uint8_t* bit) {
  uint16_t n = uint16_t(privilege);
  if (!privileges || n >= kPrivilegeCount) return nullptr;
  *bit = uint8_t(1u << (n % 8));
  return static_cast<uint8_t*>(widen(privileges)) + n / 8;
}

}  // namespace

extern "C" {

// ---- fixed or derived arguments ------------------------------------------------

uint32_t NNSFDBOPENEXTENDED(uint32_t path, uint32_t options, uint32_t modifiedTime,
                            uint32_t rethDb, uint32_t retDataModified, uint32_t retNonDataModified) {
  return NSFDbOpenExtended(widen(path), WORD(options), 0, widen(modifiedTime), widen(rethDb),
                           widen(retDataModified), widen(retNonDataModified));
}

uint32_t NCONVERTITEMTOCOMPOSITE(uint32_t blockIdAddress, uint32_t length, uint32_t fontName,
                                 uint32_t fontSize, uint32_t fontColor, uint32_t flags,
                                 uint32_t rethComposite, uint32_t retLength, uint32_t retCount) {
  return ConvertItemToComposite(blockAt(blockIdAddress), length, widen(fontName), WORD(fontSize),
                                WORD(fontColor), flags, widen(rethComposite), widen(retLength),
                                widen(retCount), nullptr, nullptr);
}

uint32_t NNIFFINDDESIGNNOTEBYNAME(uint32_t hFile, uint32_t name, uint32_t retNoteId) {
  return NIFFindDesignNote(DHANDLE(hFile), widen(name), NOTE_CLASS_ALL, widen(retNoteId));
}

uint32_t NNIFFINDVIEW(uint32_t hFile, uint32_t name, uint32_t retNoteId) {
  return NIFFindDesignNote(DHANDLE(hFile), widen(name), NOTE_CLASS_VIEW, widen(retNoteId));
}

uint32_t NOSLOADSTRING(uint32_t module, uint32_t code, uint32_t buffer) {
  return OSLoadString(module, WORD(code), widen(buffer), bufferLength(buffer));
}

uint32_t NOSERRORSTRING(uint32_t code, uint32_t buffer) {
  return OSLoadString(0, WORD(code), widen(buffer), bufferLength(buffer));
}

// Answers how far the source address moved.
uint32_t NODSREADMEMORY(uint32_t source, uint32_t destination, uint32_t type) {
  void* cursor = widen(source);
  ODSReadMemory(&cursor, WORD(type), widen(destination), 1);
  return uint32_t(static_cast<uint8_t*>(cursor) - static_cast<uint8_t*>(widen(source)));
}

// Answers how far the destination address moved.
uint32_t NODSWRITEMEMORY(uint32_t source, uint32_t destination, uint32_t type) {
  void* cursor = widen(destination);
  ODSWriteMemory(&cursor, WORD(type), widen(source), 1);
  return uint32_t(static_cast<uint8_t*>(cursor) - static_cast<uint8_t*>(widen(destination)));
}

// The function moves its text cursor past what it read; the cursor here is
// a copy, so the caller's text address is not changed.
uint32_t NCONVERTTEXTTOTIMEDATE(uint32_t intlFormat, uint32_t textFormat, uint32_t textAddress,
                                uint32_t length, uint32_t result) {
  void* cursor = widen(textAddress);
  return ConvertTextToTIMEDATE(widen(intlFormat), widen(textFormat), &cursor, WORD(length),
                               widen(result));
}

uint32_t NIDTABLETIME(uint32_t table, uint32_t result) {
  TIMEDATE t = IDTableTime(widen(table));
  if (result) std::memcpy(widen(result), &t, sizeof t);
  return 0;
}

// ---- handles by address ------------------------------------------------------------

uint32_t NFTSEARCH(uint32_t db, uint32_t phSearch, uint32_t collectionAddress, uint32_t query,
                   uint32_t options, uint32_t limit, uint32_t idTableAddress, uint32_t retNumDocs,
                   uint32_t reserved, uint32_t rethResults) {
  return FTSearch(DHANDLE(db), widen(phSearch), handleAt(collectionAddress), widen(query), options,
                  WORD(limit), handleAt(idTableAddress), widen(retNumDocs), widen(reserved),
                  widen(rethResults));
}

uint32_t NOSMEMFREE(uint32_t handleAddress) { return OSMemFree(handleAt(handleAddress)); }

// argv: argc 32-bit addresses of the image; the API gets native ones.
uint32_t NNOTESINITEXTENDED(uint32_t argc, uint32_t argv) {
  if (!argv || argc > 0x7FFF) return NotesInitExtended(argc, widen(argv));
  std::vector<char*> arguments(size_t(argc) + 1, nullptr);
  const uint8_t* words = static_cast<const uint8_t*>(widen(argv));
  for (uint32_t k = 0; k < argc; ++k) arguments[k] = static_cast<char*>(widen(kov::readLe32(words + 4 * k)));
  return NotesInitExtended(argc, arguments.data());
}

// ---- macros written out ---------------------------------------------------------------

// A BLOCKID in one word: the pool in the low half, the block in the high.
uint32_t NISNULLBLOCKID(uint32_t blockId) { return blockId == 0 ? 1 : 0; }

uint32_t NOSLOCKTEXTBLOCK(uint32_t blockIdAddress) {
  BLOCKID b = blockAt(blockIdAddress);
  uint32_t base = narrow(OSLockObject(b.pool));
  return base ? base + b.block : 0;
}

uint32_t NOSUNLOCKTEXTBLOCK(uint32_t blockIdAddress) {
  OSUnlockObject(blockAt(blockIdAddress).pool);
  return 0;
}

// Moves a locked address from the old block to the new one and copies the
// new BLOCKID over the old. Answers the new address (the only way it can
// reach the caller).
uint32_t NOSSWITCHBLOCK(uint32_t lockedAddress, uint32_t oldBlockIdAddress,
                        uint32_t newBlockIdAddress) {
  BLOCKID oldId = blockAt(oldBlockIdAddress);
  BLOCKID newId = blockAt(newBlockIdAddress);
  uint32_t address;
  if (oldId.pool != newId.pool) {
    if (oldId.pool) OSUnlockObject(oldId.pool);
    uint32_t base = narrow(OSLockObject(newId.pool));
    address = base ? base + newId.block : 0;
  } else {
    address = lockedAddress + uint32_t(newId.block) - uint32_t(oldId.block);
  }
  if (oldBlockIdAddress) std::memcpy(widen(oldBlockIdAddress), &newId, sizeof newId);
  return address;
}

uint32_t NCOLLECTIONPOSITIONSIZE(uint32_t position) {
  if (!position) return 0;
  return 4u * (uint32_t(kov::readLe16(widen(position))) + 2u);
}

void NACLSETPRIV(uint32_t privileges, uint32_t privilege) {
  uint8_t bit;
  if (uint8_t* p = privilegeByte(privileges, privilege, &bit)) *p = uint8_t(*p | bit);
}

void NACLCLEARPRIV(uint32_t privileges, uint32_t privilege) {
  uint8_t bit;
  if (uint8_t* p = privilegeByte(privileges, privilege, &bit)) *p = uint8_t(*p & ~bit);
}

void NACLINVERTPRIV(uint32_t privileges, uint32_t privilege) {
  uint8_t bit;
  if (uint8_t* p = privilegeByte(privileges, privilege, &bit)) *p = uint8_t(*p ^ bit);
}

uint32_t NACLISPRIVSET(uint32_t privileges, uint32_t privilege) {
  uint8_t bit;
  uint8_t* p = privilegeByte(privileges, privilege, &bit);
  return p ? uint32_t(*p & bit) : 0;
}

uint32_t NNSFITEMISPRESENT(uint32_t note, uint32_t name, uint32_t nameLength) {
  return NSFItemInfo(DHANDLE(note), widen(name), WORD(nameLength), nullptr, nullptr, nullptr,
                     nullptr) == NOERROR
             ? 1
             : 0;
}

uint32_t NIXPOSTMESSAGE(uint32_t text) {
  if (void* handler = OSGetSignalHandler(OS_SIGNAL_MESSAGE))
    reinterpret_cast<MessageSignalHandler>(handler)(static_cast<char*>(widen(text)), 6);
  return 0;
}

// ---- test stubs ------------------------------------------------------------------------

uint32_t NRETURNSTRING(uint32_t buffer) {
  static const char kText[] = "Das ist ein String";
  static_assert(sizeof kText == 19, "the text with its NUL is 19 bytes");
  if (buffer) std::memcpy(widen(buffer), kText, sizeof kText);
  return 0;
}

uint32_t NRETURNHANDLE(void) { return 0; }

void NOSPREEMPTOCCASIONALLY(void) {}

}  // extern "C"
