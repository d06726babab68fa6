// docbridge.h: the exports of libdocbridge.so, the layer through which
// images call the document-database API.
//
// Three groups: primitives and functions that give the image a way back
// (callback and timer registration, the timer loop, version and status);
// enumerators that run an API enumeration and forward each element to the
// image or to a window; and the wrappers, one per API function, named "N"
// plus the function's name in capitals.
//
// Calling convention of the plain exports on this build: every argument is
// a 32-bit word (an address is a low-arena address, zero-extended), the
// answer a 32-bit word (16-bit results zero-extended; none: 0).
#pragma once
#include <stdint.h>

#include "objengine.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- callbacks and timer ----------------------------------------------------
int32_t QXREGISTERCALLBACK(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t QXUNREGISTERCALLBACK(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t QXREGISTERTIMERCALLBACK(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t QXUNREGISTERTIMERCALLBACK(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
uint32_t QXNOTESVERSION(void);
uint32_t QXSTARTTIMER(uint32_t intervalMs);
uint32_t GETSTATUS(void);

// ---- enumerators ----------------------------------------------------------------
uint32_t QXIDENUMERATE(uint32_t tableHandleAddress, uint32_t window, uint32_t message);
uint32_t NENUMCOMPOSITEBUFFER(uint32_t blockIdAddress, uint32_t length, uint32_t window,
                              uint32_t message);
uint32_t QXITEMSCAN(uint32_t noteHandleAddress, uint32_t window, uint32_t message);
uint32_t QXNSFSEARCH(uint32_t db, uint32_t formula, uint32_t viewTitle, uint32_t searchFlags,
                     uint32_t noteClassMask, uint32_t sinceAddress, uint32_t untilAddress,
                     uint32_t window, uint32_t message);
uint32_t QXACLENUMENTRIES(uint32_t aclHandleAddress, uint32_t window, uint32_t message);
uint32_t NSFNOTECOMPUTEWITHFORM(uint32_t noteHandleAddress, uint32_t formHandleAddress,
                                uint32_t flags);
// The ACL enumeration action routine (the API calls it with native
// arguments; context is the enumerator's target).
void QXACLENUMENTRIESACTION(void* context, char* name, uint16_t accessLevel, void* privileges,
                            uint16_t accessFlags);

// ---- wrappers that adapt arguments, write out macros, or are test stubs ------------
uint32_t NNSFDBOPENEXTENDED(uint32_t path, uint32_t options, uint32_t modifiedTime,
                            uint32_t rethDb, uint32_t retDataModified, uint32_t retNonDataModified);
uint32_t NCONVERTITEMTOCOMPOSITE(uint32_t blockIdAddress, uint32_t length, uint32_t fontName,
                                 uint32_t fontSize, uint32_t fontColor, uint32_t flags,
                                 uint32_t rethComposite, uint32_t retLength, uint32_t retCount);
uint32_t NNIFFINDDESIGNNOTEBYNAME(uint32_t hFile, uint32_t name, uint32_t retNoteId);
uint32_t NNIFFINDVIEW(uint32_t hFile, uint32_t name, uint32_t retNoteId);
uint32_t NOSLOADSTRING(uint32_t module, uint32_t code, uint32_t buffer);
uint32_t NOSERRORSTRING(uint32_t code, uint32_t buffer);
uint32_t NODSREADMEMORY(uint32_t source, uint32_t destination, uint32_t type);
uint32_t NODSWRITEMEMORY(uint32_t source, uint32_t destination, uint32_t type);
uint32_t NCONVERTTEXTTOTIMEDATE(uint32_t intlFormat, uint32_t textFormat, uint32_t textAddress,
                                uint32_t length, uint32_t result);
uint32_t NIDTABLETIME(uint32_t table, uint32_t result);
uint32_t NISNULLBLOCKID(uint32_t blockId);
uint32_t NOSLOCKTEXTBLOCK(uint32_t blockIdAddress);
uint32_t NOSUNLOCKTEXTBLOCK(uint32_t blockIdAddress);
uint32_t NOSSWITCHBLOCK(uint32_t lockedAddress, uint32_t oldBlockIdAddress,
                        uint32_t newBlockIdAddress);
uint32_t NCOLLECTIONPOSITIONSIZE(uint32_t position);
void NACLSETPRIV(uint32_t privileges, uint32_t privilege);
void NACLCLEARPRIV(uint32_t privileges, uint32_t privilege);
void NACLINVERTPRIV(uint32_t privileges, uint32_t privilege);
uint32_t NACLISPRIVSET(uint32_t privileges, uint32_t privilege);
uint32_t NNSFITEMISPRESENT(uint32_t note, uint32_t name, uint32_t nameLength);
uint32_t NIXPOSTMESSAGE(uint32_t text);
uint32_t NRETURNSTRING(uint32_t buffer);
uint32_t NRETURNHANDLE(void);
void NOSPREEMPTOCCASIONALLY(void);
uint32_t NFTSEARCH(uint32_t db, uint32_t phSearch, uint32_t collectionAddress, uint32_t query,
                   uint32_t options, uint32_t limit, uint32_t idTableAddress, uint32_t retNumDocs,
                   uint32_t reserved, uint32_t rethResults);
uint32_t NOSMEMFREE(uint32_t handleAddress);
uint32_t NNOTESINITEXTENDED(uint32_t argc, uint32_t argv);

// ---- forwarders -------------------------------------------------------------------
#define DB_SLOTS_0 void
#define DB_SLOTS_1 uint32_t a1
#define DB_SLOTS_2 DB_SLOTS_1, uint32_t a2
#define DB_SLOTS_3 DB_SLOTS_2, uint32_t a3
#define DB_SLOTS_4 DB_SLOTS_3, uint32_t a4
#define DB_SLOTS_5 DB_SLOTS_4, uint32_t a5
#define DB_SLOTS_6 DB_SLOTS_5, uint32_t a6
#define DB_SLOTS_7 DB_SLOTS_6, uint32_t a7
#define DB_SLOTS_8 DB_SLOTS_7, uint32_t a8
#define DB_SLOTS_9 DB_SLOTS_8, uint32_t a9
#define DB_SLOTS_10 DB_SLOTS_9, uint32_t a10
#define DB_SLOTS_11 DB_SLOTS_10, uint32_t a11
#define DB_SLOTS_12 DB_SLOTS_11, uint32_t a12
#define DB_SLOTS_13 DB_SLOTS_12, uint32_t a13
#define DB_SLOTS_14 DB_SLOTS_13, uint32_t a14
#define DB_FORWARD(exportName, function, count, answersZero) uint32_t exportName(DB_SLOTS_##count);
#include "forwarders.def"
#undef DB_FORWARD

#ifdef __cplusplus
}
#endif
