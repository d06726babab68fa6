// enumerators.cpp: the exports that run an API enumeration and forward each
// element, and the callback routines they hand to the API.
//
// Each callback packs its arguments into a packed little-endian record in
// low memory and forwards the record's address (the ID callback the ID
// itself): to the image through SendToVmCallback(0, value) when a callback
// receiver is registered at that moment, else as a synchronous window
// message (first parameter the value, second 0) to the enumerator's target.
// Callbacks answer 0 to the API, so an enumeration always runs to its end;
// what the image or the window answers is not used.
#include <cstring>

#include "callbacks.h"
#include "common/bytes.h"
#include "docbridge.h"
#include "forward.h"
#include "low_records.h"
#include "notes_api.h"

namespace {

using docbridge::LowRecord;
using docbridge::narrow;
using docbridge::widen;

// Where elements go when no callback receiver is registered. Lives in the
// enumerator's frame for the duration of the API call.
struct CallbackTarget {
  uint32_t window;
  uint16_t message;
};

void deliver(const CallbackTarget* target, uint32_t value) {
  if (docbridge::HasVmCallback())
    docbridge::SendToVmCallback(0, value);
  else if (target)
    docbridge::SendWindowMessage(target->window, target->message, value);
}

// A 16-bit handle read through the caller's address (0 for a null address,
// which the API refuses as a handle).
DHANDLE handleAt(uint32_t address) {
  if (!address) return 0;
  DHANDLE h;
  std::memcpy(&h, widen(address), sizeof h);
  return h;
}

STATUS IdEnumerateCallback(void* parameter, DWORD id) {
  deliver(static_cast<CallbackTarget*>(parameter), id);
  return NOERROR;
}

// 0: record address (32); 4: record type (16); 6: record length (32).
STATUS EnumCompositeCallback(char* record, WORD recordType, DWORD recordLength, void* context) {
  LowRecord r(10);
  if (!r.data()) return NOERROR;
  kov::writeLe32(r.data(), narrow(record));
  kov::writeLe16(r.data() + 4, recordType);
  kov::writeLe32(r.data() + 6, recordLength);
  deliver(static_cast<CallbackTarget*>(context), r.address());
  return NOERROR;
}

// 0: spare (16); 2: item flags (16); 4: name address (32); 8: name length
// (16); 10: value address (32); 14: value length (32).
STATUS ItemScanCallback(WORD spare, WORD itemFlags, char* name, WORD nameLength, void* value,
                        DWORD valueLength, void* parameter) {
  LowRecord r(18);
  if (!r.data()) return NOERROR;
  kov::writeLe16(r.data(), spare);
  kov::writeLe16(r.data() + 2, itemFlags);
  kov::writeLe32(r.data() + 4, narrow(name));
  kov::writeLe16(r.data() + 8, nameLength);
  kov::writeLe32(r.data() + 10, narrow(value));
  kov::writeLe32(r.data() + 14, valueLength);
  deliver(static_cast<CallbackTarget*>(parameter), r.address());
  return NOERROR;
}

// 0: search-match address (32); 4: summary buffer address (32).
STATUS NsfSearchCallback(void* parameter, SEARCH_MATCH* match, void* summary) {
  LowRecord r(8);
  if (!r.data()) return NOERROR;
  kov::writeLe32(r.data(), narrow(match));
  kov::writeLe32(r.data() + 4, narrow(summary));
  deliver(static_cast<CallbackTarget*>(parameter), r.address());
  return NOERROR;
}

// 0: reserved 0 (16); 2: error text handle (16); 4: error text size (16);
// 6: phase (16); 8: error status (16). There is no window target: without
// a callback receiver the error is dropped.
STATUS ComputeWithFormCallback(const void*, WORD phase, STATUS error, DHANDLE errorText,
                               WORD errorTextSize, void*) {
  if (!docbridge::HasVmCallback()) return NOERROR;
  LowRecord r(10);
  if (!r.data()) return NOERROR;
  kov::writeLe16(r.data(), 0);
  kov::writeLe16(r.data() + 2, errorText);
  kov::writeLe16(r.data() + 4, errorTextSize);
  kov::writeLe16(r.data() + 6, phase);
  kov::writeLe16(r.data() + 8, error);
  deliver(nullptr, r.address());
  return NOERROR;
}

}  // namespace

extern "C" {

// 0: name address (32); 4: access level (16); 6: privileges address (32);
// 10: access flags (16); 12: name length up to its NUL (16).
void QXACLENUMENTRIESACTION(void* context, char* name, uint16_t accessLevel, void* privileges,
                            uint16_t accessFlags) {
  LowRecord r(14);
  if (!r.data()) return;
  kov::writeLe32(r.data(), narrow(name));
  kov::writeLe16(r.data() + 4, accessLevel);
  kov::writeLe32(r.data() + 6, narrow(privileges));
  kov::writeLe16(r.data() + 10, accessFlags);
  kov::writeLe16(r.data() + 12, uint16_t(name ? strnlen(name, 0xFFFF) : 0));
  deliver(static_cast<CallbackTarget*>(context), r.address());
}

uint32_t QXIDENUMERATE(uint32_t tableHandleAddress, uint32_t window, uint32_t message) {
  CallbackTarget target{window, uint16_t(message)};
  return IDEnumerate(handleAt(tableHandleAddress), IdEnumerateCallback, &target);
}

uint32_t NENUMCOMPOSITEBUFFER(uint32_t blockIdAddress, uint32_t length, uint32_t window,
                              uint32_t message) {
  CallbackTarget target{window, uint16_t(message)};
  docbridge::Slot<BLOCKID> buffer(blockIdAddress);
  return EnumCompositeBuffer(buffer.get(), length, EnumCompositeCallback, &target);
}

uint32_t QXITEMSCAN(uint32_t noteHandleAddress, uint32_t window, uint32_t message) {
  CallbackTarget target{window, uint16_t(message)};
  return NSFItemScan(handleAt(noteHandleAddress), ItemScanCallback, &target);
}

uint32_t QXNSFSEARCH(uint32_t db, uint32_t formula, uint32_t viewTitle, uint32_t searchFlags,
                     uint32_t noteClassMask, uint32_t sinceAddress, uint32_t untilAddress,
                     uint32_t window, uint32_t message) {
  CallbackTarget target{window, uint16_t(message)};
  return NSFSearch(DHANDLE(db), DHANDLE(formula), static_cast<char*>(widen(viewTitle)),
                   WORD(searchFlags), WORD(noteClassMask), static_cast<TIMEDATE*>(widen(sinceAddress)),
                   NsfSearchCallback, &target, static_cast<TIMEDATE*>(widen(untilAddress)));
}

uint32_t QXACLENUMENTRIES(uint32_t aclHandleAddress, uint32_t window, uint32_t message) {
  CallbackTarget target{window, uint16_t(message)};
  return ACLEnumEntries(handleAt(aclHandleAddress), QXACLENUMENTRIESACTION, &target);
}

uint32_t NSFNOTECOMPUTEWITHFORM(uint32_t noteHandleAddress, uint32_t formHandleAddress,
                                uint32_t flags) {
  return NSFNoteComputeWithForm(handleAt(noteHandleAddress), handleAt(formHandleAddress), flags,
                                ComputeWithFormCallback, nullptr);
}

}  // extern "C"
