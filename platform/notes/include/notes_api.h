// notes_api.h: the document-database API as this system calls it, declared
// by the stand-in libnotes.so (which stands in for the outside Notes
// runtime). Types are the least the callers use: handles, WORD and STATUS
// are 16 bits, NOTEID and DWORD 32, TIMEDATE 8 bytes and BLOCKID 4 (pool
// handle, then block offset). Every address the stand-in hands out (locked
// memory, item names and values, search matches, ACL names and privileges)
// lies in the low arena, so it fits the 32-bit words that images keep.
//
// The plain functions come from one declaration table, notes_api.def; the
// enumeration functions, which call a routine of the caller once per
// element, are declared here by hand with their routine types.
#pragma once
#include <stdint.h>

typedef uint16_t STATUS;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t BOOL;  // as the window system declares it, so both headers may meet
typedef uint16_t DHANDLE;
typedef uint32_t NOTEID;

#pragma pack(push, 1)
struct TIMEDATE {
  DWORD Innards[2];
};
struct BLOCKID {
  DHANDLE pool;
  WORD block;
};
// What a search hands its routine for each match (the stand-in's own
// minimal shape: the note id, its class and its modification time).
struct SEARCH_MATCH {
  NOTEID NoteID;
  WORD NoteClass;
  TIMEDATE Modified;
};
#pragma pack(pop)
static_assert(sizeof(TIMEDATE) == 8, "TIMEDATE is 8 bytes");
static_assert(sizeof(BLOCKID) == 4, "BLOCKID is pool then block");
static_assert(sizeof(SEARCH_MATCH) == 14, "SEARCH_MATCH is packed");

#define NOERROR 0
// Status codes the stand-in answers (its own numbers).
#define ERR_NOTES_HANDLE 0x0103      // not a handle of the right kind
#define ERR_NOTES_MEMORY 0x0104      // no memory left
#define ERR_NOTES_NOT_FOUND 0x0222   // no such item, note or database
#define ERR_NOTES_EXISTS 0x0223      // database already exists
#define ERR_NOTES_BAD_RECORD 0x0224  // a composite record's length runs past its buffer
#define ERR_NOTES_MISSING_FIELD 0x0225  // reported per missing field by a form computation

// Note classes.
#define NOTE_CLASS_DOCUMENT 0x0001
#define NOTE_CLASS_FORM 0x0004
#define NOTE_CLASS_VIEW 0x0008
#define NOTE_CLASS_ALL 0x7FFF

// Types of ODSLength / ODSReadMemory / ODSWriteMemory (the stand-in's own).
#define _WORD 1
#define _DWORD 2
#define _TIMEDATE 10

// Item data type of text.
#define TYPE_TEXT 0x0500

// Signal whose handler receives posted messages.
#define OS_SIGNAL_MESSAGE 3

// Routines the enumeration functions call per element.
typedef STATUS (*IdEnumerateRoutine)(void* parameter, DWORD id);
typedef STATUS (*CompositeActionRoutine)(char* record, WORD recordType, DWORD recordLength,
                                         void* context);
typedef STATUS (*ItemScanRoutine)(WORD spare, WORD itemFlags, char* name, WORD nameLength,
                                  void* value, DWORD valueLength, void* parameter);
typedef STATUS (*SearchRoutine)(void* parameter, SEARCH_MATCH* match, void* summary);
typedef void (*AclEnumRoutine)(void* parameter, char* name, WORD accessLevel, void* privileges,
                               WORD accessFlags);
typedef STATUS (*ComputeErrorRoutine)(const void* field, WORD phase, STATUS error,
                                      DHANDLE errorText, WORD errorTextSize, void* parameter);
typedef void (*MessageSignalHandler)(char* text, WORD messageType);

// ---- the declaration table -------------------------------------------------
// Parameter kinds: H handle (16), W word (16), D double word (32), B byte
// (8), P address, A address of an address cell the function reads or moves,
// T TIMEDATE by value, K BLOCKID by value. Result kinds: S status, W word,
// D double word, L signed 32-bit (BOOL, int, long), P address, V none.
#define NOTES_KT_H uint16_t
#define NOTES_KT_W uint16_t
#define NOTES_KT_D uint32_t
#define NOTES_KT_B uint8_t
#define NOTES_KT_P void*
#define NOTES_KT_A void**
#define NOTES_KT_T TIMEDATE
#define NOTES_KT_K BLOCKID
#define NOTES_RT_S STATUS
#define NOTES_RT_W WORD
#define NOTES_RT_D DWORD
#define NOTES_RT_L int32_t
#define NOTES_RT_P void*
#define NOTES_RT_V void
#define NOTES_RT_T TIMEDATE

#define NOTES_ARGN(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N
#define NOTES_NARGS(...) \
  NOTES_ARGN(__VA_ARGS__, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define NOTES_CAT_(a, b) a##b
#define NOTES_CAT(a, b) NOTES_CAT_(a, b)

// Typed, named parameter lists: NOTES_PARAMS(H, P) -> uint16_t p1, void* p2.
#define NOTES_P1(a) NOTES_KT_##a p1
#define NOTES_P2(a, b) NOTES_P1(a), NOTES_KT_##b p2
#define NOTES_P3(a, b, c) NOTES_P2(a, b), NOTES_KT_##c p3
#define NOTES_P4(a, b, c, d) NOTES_P3(a, b, c), NOTES_KT_##d p4
#define NOTES_P5(a, b, c, d, e) NOTES_P4(a, b, c, d), NOTES_KT_##e p5
#define NOTES_P6(a, b, c, d, e, f) NOTES_P5(a, b, c, d, e), NOTES_KT_##f p6
#define NOTES_P7(a, b, c, d, e, f, g) NOTES_P6(a, b, c, d, e, f), NOTES_KT_##g p7
#define NOTES_P8(a, b, c, d, e, f, g, h) NOTES_P7(a, b, c, d, e, f, g), NOTES_KT_##h p8
#define NOTES_P9(a, b, c, d, e, f, g, h, i) NOTES_P8(a, b, c, d, e, f, g, h), NOTES_KT_##i p9
#define NOTES_P10(a, b, c, d, e, f, g, h, i, j) \
  NOTES_P9(a, b, c, d, e, f, g, h, i), NOTES_KT_##j p10
#define NOTES_P11(a, b, c, d, e, f, g, h, i, j, k) \
  NOTES_P10(a, b, c, d, e, f, g, h, i, j), NOTES_KT_##k p11
#define NOTES_P12(a, b, c, d, e, f, g, h, i, j, k, l) \
  NOTES_P11(a, b, c, d, e, f, g, h, i, j, k), NOTES_KT_##l p12
#define NOTES_P13(a, b, c, d, e, f, g, h, i, j, k, l, m) \
  NOTES_P12(a, b, c, d, e, f, g, h, i, j, k, l), NOTES_KT_##m p13
#define NOTES_P14(a, b, c, d, e, f, g, h, i, j, k, l, m, n) \
  NOTES_P13(a, b, c, d, e, f, g, h, i, j, k, l, m), NOTES_KT_##n p14
#define NOTES_PARAMS(...) NOTES_CAT(NOTES_P, NOTES_NARGS(__VA_ARGS__))(__VA_ARGS__)
// The parameter names alone: NOTES_NAMES(H, P) -> p1, p2.
#define NOTES_N1 p1
#define NOTES_N2 NOTES_N1, p2
#define NOTES_N3 NOTES_N2, p3
#define NOTES_N4 NOTES_N3, p4
#define NOTES_N5 NOTES_N4, p5
#define NOTES_N6 NOTES_N5, p6
#define NOTES_N7 NOTES_N6, p7
#define NOTES_N8 NOTES_N7, p8
#define NOTES_N9 NOTES_N8, p9
#define NOTES_N10 NOTES_N9, p10
#define NOTES_N11 NOTES_N10, p11
#define NOTES_N12 NOTES_N11, p12
#define NOTES_N13 NOTES_N12, p13
#define NOTES_N14 NOTES_N13, p14
#define NOTES_NAMES(...) NOTES_CAT(NOTES_N, NOTES_NARGS(__VA_ARGS__))

#ifdef __cplusplus
extern "C" {
#endif

// NOTES_FN(impl, result, Name, parameter kinds...) and NOTES_FN0(impl,
// result, Name): impl is STUB (recording stub) or SEM (the stand-in models
// it); both are declared alike.
#define NOTES_FN(impl, r, name, ...) NOTES_RT_##r name(NOTES_PARAMS(__VA_ARGS__));
#define NOTES_FN0(impl, r, name) NOTES_RT_##r name(void);
#include "notes_api.def"
#undef NOTES_FN
#undef NOTES_FN0

STATUS IDEnumerate(DHANDLE table, IdEnumerateRoutine routine, void* parameter);
STATUS EnumCompositeBuffer(BLOCKID buffer, DWORD length, CompositeActionRoutine routine,
                           void* context);
STATUS NSFItemScan(DHANDLE note, ItemScanRoutine routine, void* parameter);
STATUS NSFSearch(DHANDLE db, DHANDLE formula, char* viewTitle, WORD searchFlags, WORD noteClassMask,
                 TIMEDATE* since, SearchRoutine routine, void* parameter, TIMEDATE* retUntil);
STATUS ACLEnumEntries(DHANDLE acl, AclEnumRoutine routine, void* parameter);
STATUS NSFNoteComputeWithForm(DHANDLE note, DHANDLE form, DWORD flags, ComputeErrorRoutine routine,
                              void* parameter);

#ifdef __cplusplus
}
#endif
