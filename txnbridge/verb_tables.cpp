// The option tables of the 62 verbs, their command codes and combination
// rules, as data. Each row is one option in index order; the helpers below
// name the option's kind (R required input, O optional input, X output) and
// where it goes. Everything the bridge prepares is generated from these rows.
#include "verb_defs.h"

namespace txnbridge {
namespace {

// Input-ness and required-ness are separate flags here. Only O ends up as an input that is not
// required, so only O rows can set a bit in a variant mask; R, X and XR rows never do.
enum Kind : uint8_t { R, O, X, XR };  // XR: an output marked required
constexpr bool P = true;    // padded
constexpr bool NP = false;  // not padded

constexpr VERB_OPTION record(uint32_t off, uint32_t len, uint8_t type, Kind k) {
  // R gives required=1, input=1; O gives 0, 1; X gives 0, 0; XR gives 1, 0. optionalInputs and
  // pointerPlan both test input as well as required, so XR and X rows generate the same variants
  // and pointers.
  return VERB_OPTION{off, len, type, uint8_t(k == R || k == XR), uint8_t(k == R || k == O)};
}
// The row's value goes into the monitor block at offset field, copied in the way c says. Position
// 0 is harmless because pointerPlan skips rows that do not go to Pointer.
constexpr OptionRow blk(uint32_t off, uint32_t len, uint8_t type, Kind k, bool pad, uint16_t field, Copy c) {
  return OptionRow{record(off, len, type, k), pad, Goes::Block, field, c, 0, Pass::FieldAddress, -1, 0, 0};
}
// With when left at -1, an output or required row is passed in every variant and an optional input
// only when its own bit is set. A when of 0 or more replaces that test with the bit of the named
// option.
constexpr OptionRow ptr(uint32_t off, uint32_t len, uint8_t type, Kind k, bool pad, uint8_t pos, Pass pass,
                        int8_t when = -1) {
  return OptionRow{record(off, len, type, k), pad, Goes::Pointer, 0, Copy::Byte, pos, pass, when, 0, 0};
}
// The pointer passed is that of temporary word number word, not of the caller's field. The number
// has to stay below kTemporaryWords.
constexpr OptionRow temp(uint32_t off, uint32_t len, uint8_t type, Kind k, uint8_t pos, uint8_t word) {
  return OptionRow{record(off, len, type, k), false, Goes::Pointer, 0, Copy::Byte, pos, Pass::Temporary, -1, word, 0};
}
// A flag has no field in the block and no pointer. Its whole effect is its mask bit, which selects
// another variant and so another descriptor.
constexpr OptionRow flag() {
  return OptionRow{record(0, 0, 8, O), false, Goes::Variant, 0, Copy::Byte, 0, Pass::FieldAddress, -1, 0, 0};
}
// Being an output, this row never enters the mask, and since it does not go to Pointer it adds
// nothing to the pointer list either.
constexpr OptionRow from28(uint32_t off, uint32_t len, uint8_t type) {
  return OptionRow{record(off, len, type, X), false, Goes::From28, 0, Copy::Word32, 0, Pass::FieldAddress, -1, 0, 0};
}
// The caller only says whether the option is given; the value written to the block comes from this
// table, which is why offset and length are 0.
constexpr OptionRow constant16(uint16_t field, uint16_t value) {
  return OptionRow{record(0, 0, 8, O), false, Goes::Constant, field, Copy::Word16, 0, Pass::FieldAddress, -1, 0, value};
}
// An output with no destination: it yields neither a block field nor a pointer. ADDRESS consists
// of such rows, and the generator skips that verb altogether.
constexpr OptionRow answered(uint32_t off, uint32_t len, uint8_t type) {
  return OptionRow{record(off, len, type, X), false, Goes::None, 0, Copy::Byte, 0, Pass::FieldAddress, -1, 0, 0};
}
// Stands in for a verb without options, because tablesSound refuses a row count of 0. It adds no
// mask bit and no pointer, so the verb still gets exactly one variant, mask 0.
constexpr OptionRow emptyRecord() {
  return OptionRow{record(0, 0, 0, X), false, Goes::None, 0, Copy::Byte, 0, Pass::FieldAddress, -1, 0, 0};
}

// Option sets as bit masks.
template <typename... I>
constexpr uint32_t S(I... i) { return (0u | ... | (1u << i)); }
// Both ends are included: range(3, 7) gives 0xF8. With b below a the result is 0.
constexpr uint32_t range(int a, int b) {
  uint32_t m = 0;
  for (int i = a; i <= b; ++i) m |= 1u << i;
  return m;
}

// Places no limit on its options but still has to be written, because supportedMask refuses a mask
// with a bit that no rule names. An optional input left out of the rules could never be given.
constexpr CombinationRule any(uint32_t o) { return {Rule::AnyOf, o, nullptr, 0}; }
constexpr CombinationRule atMostOne(uint32_t o) { return {Rule::AtMostOne, o, nullptr, 0}; }
constexpr CombinationRule exactlyOne(uint32_t o) { return {Rule::ExactlyOne, o, nullptr, 0}; }
constexpr CombinationRule bothOrNeither(uint32_t o) { return {Rule::BothOrNeither, o, nullptr, 0}; }
constexpr CombinationRule atLeastOne(uint32_t o) { return {Rule::AtLeastOne, o, nullptr, 0}; }
// The options must be present in the mask that is looked up. They are optional inputs by kind, so
// whoever builds the mask has to set their bits, or findVariant returns null.
constexpr CombinationRule always(uint32_t o) { return {Rule::Always, o, nullptr, 0}; }
// Does not count as naming its options. Leaving the rule out would refuse the same masks; writing
// it shows that the option is refused on purpose.
constexpr CombinationRule never(uint32_t o) { return {Rule::Never, o, nullptr, 0}; }
// The masked part is compared for equality with each set, so a set holding a bit outside o can
// never match, and the empty choice is allowed only if 0 is listed. The rule keeps a pointer to
// the array, which must therefore have static storage.
template <size_t N>
constexpr CombinationRule oneOf(uint32_t o, const uint32_t (&sets)[N]) {
  return {Rule::OneOfSets, o, sets, uint8_t(N)};
}

constexpr Pass FA = Pass::FieldAddress;
constexpr Pass FV = Pass::FieldValue;
// Resolved per variant in pointerPlan: the field's address if the mask shares a bit with the
// verb's fieldAddressFlags, otherwise the field's value.
constexpr Pass T13 = Pass::Type13;
constexpr Copy NAME = Copy::Name;
constexpr Copy DATA8 = Copy::Data8;
constexpr Copy W16 = Copy::Word16;
constexpr Copy W32 = Copy::Word32;
constexpr Copy BYTE = Copy::Byte;

// ---- 4.104-style special verbs -------------------------------------------
constexpr OptionRow kAddress[] = {answered(0, 4, 7), answered(4, 4, 7), answered(8, 4, 7),
                                  answered(12, 4, 7), answered(16, 4, 7)};

// Options 2 and 3 belong together as a pointer and its 16-bit companion at 0x04. Option 12 stores
// 9999 at 0x14 without reading anything from the caller.
constexpr OptionRow kStart2[] = {
    blk(0, 4, 10, R, P, 0x1C, NAME),   blk(8, 8, 10, O, P, 0xA8, DATA8),
    ptr(20, 4, 7, O, NP, 1, FV),       blk(24, 2, 3, O, NP, 0x04, W16),
    flag(),                            flag(),
    blk(28, 4, 5, O, NP, 0x2C, W32),   blk(32, 4, 5, O, NP, 0x38, W32),
    blk(36, 4, 5, O, NP, 0x3C, W32),   blk(40, 4, 10, O, P, 0x20, NAME),
    blk(48, 4, 10, O, P, 0xBA, NAME),  blk(56, 8, 10, O, P, 0xC2, DATA8),
    constant16(0x14, 9999),            flag()};
// Six free options give 64 choices, the pair 2 and 3 doubles them, and so does the choice between
// 4 and 5: 64 * 2 * 2 = 256 variants, each with bits 6 to 8 set. The sweep test expects a call
// that omits 6 to 8 to reach these same variants, so the bits must be added before the lookup.
constexpr CombinationRule kStart2Rules[] = {any(S(1, 9, 10, 11, 12, 13)), bothOrNeither(S(2, 3)),
                                            exactlyOne(S(4, 5)), always(S(6, 7, 8))};

constexpr OptionRow kDelay[] = {blk(0, 8, 10, O, P, 0xA8, DATA8), flag(), flag(),
                                blk(12, 4, 5, O, NP, 0x2C, W32), blk(16, 4, 5, O, NP, 0x38, W32),
                                blk(20, 4, 5, O, NP, 0x3C, W32)};
// Two choices for option 0 times two for 1 or 2 make 4 variants. Mask 0x38 alone is refused
// because neither 1 nor 2 is given; 0x3A is accepted.
constexpr CombinationRule kDelayRules[] = {any(S(0)), exactlyOne(S(1, 2)), always(S(3, 4, 5))};

constexpr OptionRow kReturn[] = {blk(0, 4, 10, O, P, 0x72, NAME), ptr(8, 4, 7, O, NP, 1, FV),
                                 blk(12, 2, 3, O, NP, 0x04, W16)};
// Options 1 and 2 are accepted only together and only along with option 0, so {0, 1} and {1, 2}
// are both refused.
constexpr uint32_t kReturnSets[] = {0, S(0), S(0, 1, 2)};
constexpr CombinationRule kReturnRules[] = {oneOf(S(0, 1, 2), kReturnSets)};

constexpr OptionRow kXctl[] = {blk(0, 8, 10, R, P, 0x1C, NAME), ptr(12, 4, 7, O, NP, 1, FV),
                               blk(16, 2, 3, O, NP, 0x04, W16)};
// The pointer and its 16-bit companion come as a pair, which leaves masks 0 and 0x6.
constexpr CombinationRule kXctlRules[] = {bothOrNeither(S(1, 2))};

constexpr OptionRow kAbend[] = {blk(0, 4, 10, O, P, 0x20, NAME), flag()};
constexpr CombinationRule kAbendRules[] = {any(S(0, 1))};

constexpr OptionRow kLink[] = {blk(0, 8, 10, R, P, 0x1C, NAME),  ptr(12, 4, 12, O, NP, 1, FV),
                               blk(16, 2, 3, O, NP, 0x04, W16),  blk(20, 2, 3, O, NP, 0xA2, W16),
                               blk(24, 4, 10, O, P, 0xBA, NAME), blk(32, 4, 10, O, P, 0xC2, NAME),
                               flag()};
// Option 3 needs both 1 and 2; alone it is refused.
constexpr uint32_t kLinkSets[] = {0, S(1, 2), S(1, 2, 3)};
// Three sets times eight choices of 4, 5 and 6 make 24 variants. LINK gets a second, preparation
// descriptor for each of them, which has no pointers filled in.
constexpr CombinationRule kLinkRules[] = {any(S(4, 5, 6)), oneOf(S(1, 2, 3), kLinkSets)};

// Uses all 21 options a verb may have. The 18 outputs take positions 1 to 18 and are passed in
// every variant, whichever of them the caller wants.
constexpr OptionRow kFormatTime[] = {
    blk(0, 8, 11, R, NP, 0x1C, DATA8), ptr(12, 6, 10, X, NP, 1, FA),    ptr(20, 8, 10, X, NP, 2, FA),
    blk(32, 1, 1, O, NP, 0x66, BYTE),  ptr(36, 4, 5, X, NP, 3, FA),     ptr(40, 4, 5, X, NP, 4, FA),
    ptr(44, 4, 5, X, NP, 5, FA),       ptr(48, 4, 5, X, NP, 6, FA),     ptr(52, 6, 10, X, NP, 7, FA),
    ptr(60, 8, 10, X, NP, 8, FA),      ptr(72, 8, 10, X, NP, 9, FA),    ptr(84, 8, 10, X, NP, 10, FA),
    ptr(96, 8, 10, X, NP, 11, FA),     ptr(108, 4, 5, X, NP, 12, FA),   ptr(112, 8, 10, X, NP, 13, FA),
    blk(124, 1, 1, O, NP, 0x67, BYTE), ptr(128, 10, 10, X, NP, 14, FA), ptr(140, 10, 10, X, NP, 15, FA),
    ptr(152, 8, 10, X, NP, 16, FA),    ptr(164, 10, 10, X, NP, 17, FA), ptr(176, 10, 10, X, NP, 18, FA)};
// Only options 3 and 15 are inputs with a mask bit, so the 4 variants differ in mask but carry the
// same pointer list.
constexpr CombinationRule kFormatTimeRules[] = {any(S(3, 15))};

// ---- file control ------------------------------------------------------------
constexpr OptionRow kRead[] = {blk(0, 8, 10, R, P, 0x1C, NAME),  ptr(12, 4, 7, X, NP, 1, FA),
                               ptr(16, 2, 3, X, NP, 3, FA),      ptr(20, 4, 13, R, NP, 2, T13),
                               blk(24, 2, 3, O, NP, 0x1A, W16),  blk(28, 4, 10, O, P, 0xBA, NAME),
                               flag(), flag(), flag(), flag(), flag(), flag()};
// Option 5 appears only beside 4 or 10, option 11 only beside 4, and option 9 only alone. Options
// 9 and 10, which make option 3 go by address, never occur with 4.
constexpr uint32_t kReadSets[] = {0,        S(4),        S(8),        S(9),        S(10),
                                  S(4, 5),  S(4, 8),     S(4, 11),    S(5, 10),    S(8, 10),
                                  S(4, 5, 8), S(4, 5, 11), S(4, 8, 11), S(5, 8, 10), S(4, 5, 8, 11)};
// The 15 sets doubled by the free option 6 make 30 variants. Option 7 is refused in any
// combination.
constexpr CombinationRule kReadRules[] = {any(S(6)), oneOf(S(4, 5, 8, 9, 10, 11), kReadSets), never(S(7))};

// Shared by READNEXT and READPREV, which differ in command code, so a change here affects both.
// Positions, not row order, decide the pointer list: options 1, 3, 2.
constexpr OptionRow kReadNext[] = {blk(0, 8, 10, R, P, 0x1C, NAME), ptr(12, 4, 7, X, NP, 1, FA),
                                   ptr(16, 2, 3, X, NP, 3, FA),     ptr(20, 4, 13, R, NP, 2, T13),
                                   blk(24, 2, 3, O, NP, 0x1A, W16), blk(28, 4, 10, O, P, 0xBA, NAME),
                                   blk(36, 2, 3, O, NP, 0x64, W16), flag(), flag()};
// Options 4, 7 and 8 exclude each other, and 5 needs one of them. These 7 sets doubled by option 6
// give 14 variants per verb.
constexpr uint32_t kReadNextSets[] = {0, S(4), S(7), S(8), S(4, 5), S(5, 7), S(5, 8)};
constexpr CombinationRule kReadNextRules[] = {any(S(6)), oneOf(S(4, 5, 7, 8), kReadNextSets)};

constexpr OptionRow kWrite[] = {blk(0, 8, 10, R, P, 0x1C, NAME), ptr(12, 4, 7, R, NP, 1, FV),
                                ptr(16, 4, 13, R, NP, 2, T13),   blk(20, 2, 3, O, NP, 0x04, W16),
                                blk(24, 2, 3, O, NP, 0x1A, W16), flag(), flag(),
                                blk(28, 4, 10, O, P, 0xBA, NAME)};
// At most one of 4, 5 and 6 may be given, with or without 3. Option 7 needs 3 and one of those
// three, so {3, 7} is refused.
constexpr uint32_t kWriteSets[] = {0,       S(3),    S(4),    S(5),       S(6),      S(3, 4),
                                   S(3, 5), S(3, 6), S(3, 4, 7), S(3, 5, 7), S(3, 6, 7)};
constexpr CombinationRule kWriteRules[] = {oneOf(range(3, 7), kWriteSets)};

constexpr OptionRow kRewrite[] = {blk(0, 8, 10, R, P, 0x1C, NAME), ptr(12, 4, 7, R, NP, 1, FV),
                                  blk(16, 2, 3, O, NP, 0x04, W16), blk(20, 4, 10, O, P, 0xBA, NAME)};
// Option 3 is accepted only with option 2.
constexpr uint32_t kRewriteSets[] = {0, S(2), S(2, 3)};
constexpr CombinationRule kRewriteRules[] = {oneOf(S(2, 3), kRewriteSets)};

// Option 5 is an output whose pointer is passed only when option 4 is given; without that
// condition it would be in every variant. Mask 0x16 (1, 2, 4) passes options 1 and 5, mask 0x2
// passes option 1 alone, and mask 0 passes none.
constexpr OptionRow kDelete[] = {blk(0, 8, 10, R, P, 0x1C, NAME),  ptr(12, 4, 13, O, NP, 1, T13),
                                 blk(16, 2, 3, O, NP, 0x1A, W16),  blk(20, 4, 10, O, P, 0xBA, NAME),
                                 flag(),                           ptr(28, 2, 3, X, NP, 2, FA, 4),
                                 flag()};
// Each set but the empty one contains option 1, and option 4 comes only with 1 and 2. Option 5's
// pointer is therefore always second in the list, never first.
constexpr uint32_t kDeleteSets[] = {0, S(1), S(1, 2), S(1, 6), S(1, 2, 3), S(1, 2, 4), S(1, 3, 6), S(1, 2, 3, 4)};
constexpr CombinationRule kDeleteRules[] = {oneOf(S(1, 2, 3, 4, 6), kDeleteSets)};

constexpr OptionRow kUnlock[] = {blk(0, 8, 10, R, P, 0x1C, NAME), blk(12, 4, 10, O, P, 0xBA, NAME)};
constexpr CombinationRule kUnlockRules[] = {any(S(1))};

// Shared by STARTBR and RESETBR. Option 1 goes by address when 7 or 8 is given and by value
// otherwise.
constexpr OptionRow kStartBr[] = {blk(0, 8, 10, R, P, 0x1C, NAME), ptr(12, 4, 13, R, NP, 1, T13),
                                  blk(16, 2, 3, O, NP, 0x1A, W16), blk(20, 2, 3, O, NP, 0x64, W16),
                                  blk(24, 4, 10, O, P, 0xBA, NAME), flag(), flag(), flag(), flag(), flag()};
// Options 2, 7 and 8 exclude each other, option 4 needs one of them, and option 9 needs 2.
constexpr uint32_t kStartBrSets[] = {0, S(2), S(7), S(8), S(2, 4), S(2, 9), S(4, 7), S(4, 8), S(2, 4, 9)};
// Nine sets times the four choices of 3 and 5 make 36 variants for each of the two verbs.
constexpr CombinationRule kStartBrRules[] = {any(S(3, 5)), oneOf(S(2, 4, 7, 8, 9), kStartBrSets), never(S(6))};

constexpr OptionRow kEndBr[] = {blk(0, 8, 10, R, P, 0x1C, NAME), blk(12, 2, 3, O, NP, 0x64, W16),
                                blk(16, 4, 10, O, P, 0xBA, NAME)};
constexpr CombinationRule kEndBrRules[] = {any(S(1, 2))};

// ---- terminal ----------------------------------------------------------------
constexpr OptionRow kSendText[] = {ptr(0, 4, 7, R, NP, 1, FV), blk(4, 2, 3, R, NP, 0x04, W16),
                                   blk(8, 2, 3, O, NP, 0xCA, W16), flag(), flag(), flag(),
                                   flag(), flag(), flag()};
// Options 0 and 1 are required and have no mask bit; the seven others are independent, which gives
// 2^7 = 128 variants.
constexpr CombinationRule kSendTextRules[] = {any(range(2, 8))};

constexpr OptionRow kSendControl[] = {blk(0, 2, 3, O, NP, 0xCA, W16), flag(), flag(), flag(),
                                      flag(), flag(), flag()};
// Five free options and three choices for the pair (neither, 1 or 2) make 32 * 3 = 96 variants. No
// pointer is passed in any of them.
constexpr CombinationRule kSendControlRules[] = {any(S(0, 3, 4, 5, 6)), atMostOne(S(1, 2))};

constexpr OptionRow kSend2[] = {ptr(0, 4, 7, R, NP, 1, FV), blk(4, 2, 3, R, NP, 0x04, W16), flag(), flag()};
constexpr CombinationRule kSend2Rules[] = {any(S(2, 3))};

// Both outputs are passed in every variant. Option 1 is marked required, yet it is not an input
// and so stays out of the mask.
constexpr OptionRow kReceive[] = {ptr(0, 4, 7, X, NP, 1, FA), ptr(4, 2, 3, XR, NP, 2, FA),
                                  blk(8, 2, 3, O, NP, 0x14, W16), flag(), flag(), flag()};
constexpr CombinationRule kReceiveRules[] = {any(range(2, 5))};

// ---- storage, queues, time, tasks ----------------------------------------------
constexpr OptionRow kGetmain[] = {ptr(0, 4, 7, X, NP, 1, FA), blk(4, 4, 5, R, NP, 0xBE, W32),
                                  blk(8, 1, 1, O, NP, 0x1C, BYTE), flag(), flag()};
constexpr CombinationRule kGetmainRules[] = {any(S(2, 3, 4))};

// By value means that the pointer passed is the one held in the caller's field, not the address of
// that field.
constexpr OptionRow kFreemain[] = {ptr(0, 4, 7, R, NP, 1, FV)};

// LOAD's two address options go by field address (the monitor answers there).
constexpr OptionRow kLoad[] = {blk(0, 8, 10, R, P, 0x1C, NAME), ptr(12, 4, 7, O, NP, 1, FA),
                               ptr(16, 4, 7, O, NP, 1, FA),     ptr(20, 4, 5, X, NP, 2, FA, 1), flag()};
// Options 1 and 2 share position 1, and this rule is what keeps them from both being passed. With
// 1 the list is options 1 and 3, because 3 depends on 1; with 2 it is option 2 alone.
constexpr CombinationRule kLoadRules[] = {exactlyOne(S(1, 2)), any(S(4))};

constexpr OptionRow kSyncpoint[] = {flag()};
constexpr CombinationRule kSyncpointRules[] = {any(S(0))};

constexpr OptionRow kReadQts[] = {blk(0, 8, 10, R, P, 0x1C, DATA8), ptr(12, 4, 7, X, NP, 1, FA),
                                  ptr(16, 2, 3, X, NP, 2, FA),      ptr(20, 2, 3, X, NP, 3, FA),
                                  flag(),                           blk(24, 2, 3, O, NP, 0x14, W16),
                                  blk(28, 4, 10, O, P, 0xBA, NAME)};
// Option 4 is refused outright; 5 and 6 are free, which leaves 4 variants.
constexpr CombinationRule kReadQtsRules[] = {any(S(5, 6)), never(S(4))};

// Option 3 is an input by kind but goes by field address, so its pointer appears only in variants
// whose mask has bit 3.
constexpr OptionRow kWriteQts[] = {blk(0, 8, 10, R, P, 0x1C, DATA8), ptr(12, 4, 7, R, NP, 1, FV),
                                   blk(16, 2, 3, R, NP, 0x04, W16),  ptr(20, 2, 3, O, NP, 2, FA),
                                   blk(24, 4, 10, O, P, 0xBA, NAME), flag(), flag(), flag(), flag()};
// As the rule stands, 3 without 5 is refused. The sweep test expects such a call to be issued as
// if 3 were absent, so bit 3 has to be cleared before the lookup: mask 0x8 becomes 0. Option 5
// without 3 stays unsupported.
constexpr CombinationRule kWriteQtsRules[] = {any(S(4, 8)), bothOrNeither(S(3, 5)), never(S(6, 7))};

constexpr OptionRow kDeleteQts[] = {blk(0, 8, 10, R, P, 0x1C, DATA8), blk(12, 4, 10, O, P, 0xBA, NAME)};
// Shared by DELETEQTS and DELETEQ2, whose only optional input is option 1. Adding an optional
// input to either verb calls for a rule list of its own.
constexpr CombinationRule kOptionOne[] = {any(S(1))};

constexpr OptionRow kReadQtd[] = {blk(0, 4, 10, R, P, 0x1C, NAME), ptr(8, 4, 7, X, NP, 1, FA),
                                  ptr(12, 2, 3, XR, NP, 2, FA),    blk(16, 4, 10, O, P, 0xBA, NAME), flag()};
constexpr CombinationRule kReadQtdRules[] = {any(S(3, 4))};

constexpr OptionRow kWriteQtd[] = {blk(0, 4, 10, R, P, 0x1C, NAME), ptr(8, 4, 7, R, NP, 1, FV),
                                   blk(12, 2, 3, R, NP, 0x04, W16), blk(16, 4, 10, O, P, 0xBA, NAME)};
constexpr CombinationRule kWriteQtdRules[] = {any(S(3))};

constexpr OptionRow kDeleteQ2[] = {blk(0, 4, 10, R, P, 0x1C, NAME), blk(8, 4, 10, O, P, 0xBA, NAME)};

constexpr OptionRow kAskTime[] = {ptr(0, 8, 11, XR, NP, 1, FA)};

constexpr OptionRow kCancel[] = {blk(0, 8, 10, R, P, 0xA8, DATA8), blk(12, 4, 10, O, P, 0x1C, NAME),
                                 blk(20, 4, 10, O, P, 0xBA, NAME)};
constexpr CombinationRule kCancelRules[] = {any(S(1, 2))};

// Option 2 is an optional input passed by address in last place, so the list has two pointers
// without it and three with it.
constexpr OptionRow kRetrieve[] = {ptr(0, 4, 7, X, NP, 1, FA), ptr(4, 2, 3, XR, NP, 2, FA),
                                   ptr(8, 8, 10, O, NP, 3, FA)};
constexpr CombinationRule kRetrieveRules[] = {any(S(2))};

// All twelve rows are outputs, so the single variant passes twelve pointers in row order, whether
// or not the caller wants each value.
constexpr OptionRow kAssign[] = {ptr(0, 4, 10, X, NP, 1, FA),   ptr(8, 8, 10, X, NP, 2, FA),
                                 ptr(20, 2, 3, X, NP, 3, FA),   ptr(24, 4, 10, X, NP, 4, FA),
                                 ptr(32, 8, 10, X, NP, 5, FA),  ptr(44, 4, 10, X, NP, 6, FA),
                                 ptr(52, 4, 10, X, NP, 7, FA),  ptr(60, 2, 10, X, NP, 8, FA),
                                 ptr(64, 4, 10, X, NP, 9, FA),  ptr(72, 2, 3, X, NP, 10, FA),
                                 ptr(76, 2, 3, X, NP, 11, FA),  ptr(80, 8, 10, X, NP, 12, FA)};

// The 255 bytes lie in the parameter area itself and go by address. The length follows at offset
// 256 and reaches the block separately, at 0x04.
constexpr OptionRow kEnq[] = {ptr(0, 255, 10, R, NP, 1, FA), blk(256, 2, 3, R, NP, 0x04, W16), flag()};
constexpr CombinationRule kEnqRules[] = {any(S(2))};
constexpr OptionRow kDeq[] = {ptr(0, 255, 10, R, NP, 1, FA), blk(256, 2, 3, R, NP, 0x04, W16)};

constexpr OptionRow kSuspend[] = {emptyRecord()};

// ---- conversations -------------------------------------------------------------
constexpr OptionRow kAllocate[] = {blk(0, 4, 10, R, P, 0xBA, NAME), flag(), flag(), from28(8, 4, 5)};
// Giving neither, 1 or 2 makes 3 variants; both together are refused.
constexpr CombinationRule kAllocateRules[] = {atMostOne(S(1, 2))};

// The optional pointer, option 2, has the last position, so the required ones keep their places:
// the list is 0, 4 or 0, 4, 2.
constexpr OptionRow kConnectProc[] = {ptr(0, 4, 10, R, NP, 1, FA),    blk(8, 2, 3, O, NP, 0x14, W16),
                                      ptr(12, 4, 7, O, NP, 3, FV),    blk(16, 2, 3, R, NP, 0xA2, W16),
                                      ptr(20, 64, 10, R, NP, 2, FA),  from28(88, 4, 5),
                                      blk(92, 2, 3, R, NP, 0x1A, W16)};
constexpr CombinationRule kConnectProcRules[] = {bothOrNeither(S(1, 2))};

// Option 0 comes last although it is the first row: the list is 1, 3, 4 and then 0 if given. The
// first three pointers thus sit in the same slots in all 8 variants.
constexpr OptionRow kConverse[] = {ptr(0, 4, 10, O, NP, 4, FA),    ptr(8, 4, 7, R, NP, 1, FV),
                                   blk(12, 2, 3, R, NP, 0x04, W16), ptr(16, 4, 7, X, NP, 2, FA),
                                   ptr(20, 2, 3, X, NP, 3, FA),     blk(24, 2, 3, O, NP, 0x14, W16),
                                   flag(),                          from28(28, 4, 5)};
constexpr CombinationRule kConverseRules[] = {any(S(0, 5, 6))};

// Six verbs use these rows: APPCEXTRACTATTR, APPCFREE and the four with command code 52. A change
// here reaches all of them.
constexpr OptionRow kNameAnd28[] = {ptr(0, 4, 10, O, NP, 1, FA), from28(8, 4, 5)};
constexpr CombinationRule kOptionZero[] = {any(S(0))};

// The three outputs come first and the optional option 0 fourth, so their slots do not depend on
// the mask.
constexpr OptionRow kExt2[] = {ptr(0, 4, 10, O, NP, 4, FA), ptr(8, 2, 3, X, NP, 1, FA),
                               ptr(12, 64, 10, X, NP, 2, FA), ptr(80, 2, 3, X, NP, 3, FA)};

// The pointer order is 2, 4 and then 0 if given.
constexpr OptionRow kAppcReceive[] = {ptr(0, 4, 10, O, NP, 3, FA), blk(8, 2, 3, O, NP, 0x14, W16),
                                      ptr(12, 2, 3, X, NP, 1, FA), flag(),
                                      ptr(16, 4, 7, X, NP, 2, FA), from28(20, 4, 5)};
constexpr CombinationRule kAppcReceiveRules[] = {any(S(0, 1, 3))};

// Here the optional pointers come first, so slots shift. pointerPlan leaves no gaps: with 1 and 2
// but not 0, option 1 takes the first slot; with 0 also given it takes the second. The
// descriptor's pointerOption tells the two cases apart.
constexpr OptionRow kAppcSend[] = {ptr(0, 4, 10, O, NP, 1, FA), ptr(8, 4, 7, O, NP, 2, FV),
                                   blk(12, 2, 3, O, NP, 0x04, W16), flag(), flag(), flag(), flag(),
                                   from28(16, 4, 5)};
// Two choices for option 0, two for the pair 1 and 2, and three for each exclusive pair make 2 * 2
// * 3 * 3 = 36 variants.
constexpr CombinationRule kAppcSendRules[] = {any(S(0)), bothOrNeither(S(1, 2)), atMostOne(S(3, 4)),
                                              atMostOne(S(5, 6))};

constexpr OptionRow kAppcWait[] = {ptr(0, 4, 10, R, NP, 1, FA), from28(8, 4, 5)};

// ---- resources -----------------------------------------------------------------
// Temporary words: 0 the SETFILE state, 1 SETFILE2's value, 2 and 3
// SETTDQUEUE's options 3 and 4; 4 is spare.
constexpr OptionRow kSetFile[] = {blk(0, 8, 10, R, P, 0x1C, NAME)};
// The verb's temporaryConstant is 0, so no constant word is put in front and the temporary word
// for option 1 is the only pointer.
constexpr OptionRow kSetFile2[] = {blk(0, 8, 10, R, P, 0x1C, NAME), temp(12, 4, 5, R, 1, 1)};
// Options 3 and 4 use different temporary words because both may be given in one call. If only 4
// is given, its pointer moves up to the first slot.
constexpr OptionRow kSetTdQueue[] = {blk(0, 4, 10, R, P, 0xC2, NAME), blk(8, 4, 10, O, P, 0x20, NAME),
                                     blk(16, 4, 10, O, P, 0x1C, NAME), temp(24, 4, 5, O, 1, 2),
                                     temp(28, 4, 5, O, 2, 3),
                                     blk(32, 2, 3, O, NP, 0xA4, Copy::SignExtend16)};
// Four choices of 1 and 2 times the seven non-empty subsets of 3, 4 and 5 make 28 variants. A call
// that gives none of 3 to 5 is refused.
constexpr CombinationRule kSetTdQueueRules[] = {any(S(1, 2)), atLeastOne(S(3, 4, 5))};

constexpr OptionRow kInquireFile[] = {blk(0, 8, 10, R, P, 0x1C, NAME), ptr(12, 4, 5, X, NP, 1, FA),
                                      ptr(16, 4, 5, X, NP, 2, FA)};
constexpr OptionRow kInquireProgram[] = {blk(0, 8, 10, R, P, 0x1C, NAME), ptr(12, 4, 5, X, NP, 1, FA)};
constexpr OptionRow kInquireTdQueue[] = {blk(0, 4, 10, R, P, 0xC2, NAME), ptr(8, 4, 10, X, NP, 1, FA),
                                         ptr(16, 4, 10, X, NP, 2, FA),    ptr(24, 4, 5, X, NP, 3, FA),
                                         ptr(28, 4, 5, X, NP, 4, FA),     ptr(32, 4, 5, X, NP, 5, FA),
                                         ptr(36, 4, 5, X, NP, 6, FA)};
constexpr OptionRow kInquire2[] = {blk(0, 4, 10, R, P, 0x1C, NAME), ptr(8, 8, 10, X, NP, 1, FA),
                                   ptr(20, 4, 10, X, NP, 2, FA), ptr(28, 4, 5, X, NP, 3, FA)};

// Taking the array by reference ties the count to the table, so adding a row needs no second edit.
// A plain pointer would not compile.
template <size_t N>
constexpr uint8_t count(const OptionRow (&)[N]) { return uint8_t(N); }
template <size_t N>
constexpr uint8_t count(const CombinationRule (&)[N]) { return uint8_t(N); }

// Expands to two initialisers, the array and its count, which fill two neighbouring members of
// VerbDef. The order of those members must not change without this macro.
#define ROWS(r) r, count(r)
#define RULES(r) r, count(r)
// With no rules, supportedMask accepts only mask 0. This suits verbs without optional inputs; an O
// row added to such a verb would be refused until a rule names it.
#define NORULES nullptr, 0

// Entries are found by index, so each must stand at its own number. Several verbs share a command
// code, such as 53 for SENDTEXT, SENDCONTROL, SEND2 and APPCSEND; their descriptors are told apart
// by form, which holds the verb number. The last column, when not 0, puts a constant word in front
// of all other pointers, as 18 does for SETFILEOPEN.
constexpr VerbDef kVerbs[kVerbCount] = {
    {0, "", 0, nullptr, 0, NORULES, 0, Special::None, 0},
    {1, "GETMAIN", 70, ROWS(kGetmain), RULES(kGetmainRules), 0, Special::None, 0},
    {2, "FREEMAIN", 74, ROWS(kFreemain), NORULES, 0, Special::None, 0},
    {3, "READ", 40, ROWS(kRead), RULES(kReadRules), S(9, 10), Special::None, 0},
    {4, "READNEXT", 46, ROWS(kReadNext), RULES(kReadNextRules), S(7, 8), Special::None, 0},
    {5, "READPREV", 47, ROWS(kReadNext), RULES(kReadNextRules), S(7, 8), Special::None, 0},
    {6, "WRITE", 41, ROWS(kWrite), RULES(kWriteRules), S(5, 6), Special::None, 0},
    {7, "REWRITE", 42, ROWS(kRewrite), RULES(kRewriteRules), 0, Special::None, 0},
    {8, "DELETE", 43, ROWS(kDelete), RULES(kDeleteRules), S(6), Special::None, 0},
    {9, "UNLOCK", 44, ROWS(kUnlock), RULES(kUnlockRules), 0, Special::None, 0},
    {10, "STARTBR", 45, ROWS(kStartBr), RULES(kStartBrRules), S(7, 8), Special::None, 0},
    {11, "RESETBR", 48, ROWS(kStartBr), RULES(kStartBrRules), S(7, 8), Special::None, 0},
    {12, "ENDBR", 49, ROWS(kEndBr), RULES(kEndBrRules), 0, Special::None, 0},
    {13, "LINK", 100, ROWS(kLink), RULES(kLinkRules), 0, Special::Link, 0},
    {14, "LOAD", 116, ROWS(kLoad), RULES(kLoadRules), 0, Special::None, 0},
    {15, "RETURN", 110, ROWS(kReturn), RULES(kReturnRules), 0, Special::ReturnExit, 0},
    {16, "XCTL", 101, ROWS(kXctl), RULES(kXctlRules), 0, Special::ReturnExit, 0},
    {17, "SYNCPOINT", 98, ROWS(kSyncpoint), RULES(kSyncpointRules), 0, Special::None, 0},
    {18, "SENDTEXT", 53, ROWS(kSendText), RULES(kSendTextRules), 0, Special::None, 0},
    {19, "SENDCONTROL", 53, ROWS(kSendControl), RULES(kSendControlRules), 0, Special::None, 0},
    {20, "SEND2", 53, ROWS(kSend2), RULES(kSend2Rules), 0, Special::None, 0},
    {21, "RECEIVE", 54, ROWS(kReceive), RULES(kReceiveRules), 0, Special::None, 0},
    {22, "READQTS", 121, ROWS(kReadQts), RULES(kReadQtsRules), 0, Special::None, 0},
    {23, "WRITEQTS", 120, ROWS(kWriteQts), RULES(kWriteQtsRules), 0, Special::WriteQts, 0},
    {24, "DELETEQTS", 122, ROWS(kDeleteQts), RULES(kOptionOne), 0, Special::None, 0},
    {25, "READQTD", 121, ROWS(kReadQtd), RULES(kReadQtdRules), 0, Special::None, 0},
    {26, "WRITEQTD", 120, ROWS(kWriteQtd), RULES(kWriteQtdRules), 0, Special::None, 0},
    {27, "DELETEQ2", 122, ROWS(kDeleteQ2), RULES(kOptionOne), 0, Special::None, 0},
    {28, "ASKTIME", 90, ROWS(kAskTime), NORULES, 0, Special::None, 0},
    {29, "FORMATTIME", 174, ROWS(kFormatTime), RULES(kFormatTimeRules), 0, Special::FormatTime, 0},
    {30, "DELAY", 173, ROWS(kDelay), RULES(kDelayRules), 0, Special::Delay, 0},
    {31, "CANCEL", 125, ROWS(kCancel), RULES(kCancelRules), 0, Special::None, 0},
    {32, "RETRIEVE", 124, ROWS(kRetrieve), RULES(kRetrieveRules), 0, Special::None, 0},
    {33, "START2", 123, ROWS(kStart2), RULES(kStart2Rules), 0, Special::Start2, 0},
    {34, "ABEND", 94, ROWS(kAbend), RULES(kAbendRules), 0, Special::ReturnExit, 0},
    {35, "ADDRESS", 0, ROWS(kAddress), NORULES, 0, Special::Address, 0},
    {36, "ASSIGN", 102, ROWS(kAssign), NORULES, 0, Special::Assign, 0},
    {37, "ENQ", 180, ROWS(kEnq), RULES(kEnqRules), 0, Special::None, 0},
    {38, "DEQ", 181, ROWS(kDeq), NORULES, 0, Special::None, 0},
    {39, "SUSPEND", 182, ROWS(kSuspend), NORULES, 0, Special::None, 0},
    {40, "APPCALLOCATE", 201, ROWS(kAllocate), RULES(kAllocateRules), 0, Special::None, 0},
    {41, "APPCCONNECTPROC", 203, ROWS(kConnectProc), RULES(kConnectProcRules), 0, Special::None, 0},
    {42, "APPCCONVERSE", 51, ROWS(kConverse), RULES(kConverseRules), 0, Special::None, 0},
    {43, "APPCEXTRACTATTR", 202, ROWS(kNameAnd28), RULES(kOptionZero), 0, Special::None, 0},
    {44, "APPCEXT2", 202, ROWS(kExt2), RULES(kOptionZero), 0, Special::None, 0},
    {45, "APPCFREE", 204, ROWS(kNameAnd28), RULES(kOptionZero), 0, Special::None, 0},
    {46, "APPCISSUEABEND", 52, ROWS(kNameAnd28), RULES(kOptionZero), 0, Special::None, 0},
    {47, "APPCISS2", 52, ROWS(kNameAnd28), RULES(kOptionZero), 0, Special::None, 0},
    {48, "APPCISS3", 52, ROWS(kNameAnd28), RULES(kOptionZero), 0, Special::None, 0},
    {49, "APPCISS4", 52, ROWS(kNameAnd28), RULES(kOptionZero), 0, Special::None, 0},
    {50, "APPCRECEIVE", 54, ROWS(kAppcReceive), RULES(kAppcReceiveRules), 0, Special::None, 0},
    {51, "APPCSEND", 53, ROWS(kAppcSend), RULES(kAppcSendRules), 0, Special::None, 0},
    {52, "APPCWAIT", 172, ROWS(kAppcWait), NORULES, 0, Special::None, 0},
    {53, "SETFILEOPEN", 30, ROWS(kSetFile), NORULES, 0, Special::None, 18},
    {54, "SETFILECLOSED", 30, ROWS(kSetFile), NORULES, 0, Special::None, 19},
    {55, "SETFILEENABLED", 30, ROWS(kSetFile), NORULES, 0, Special::None, 23},
    {56, "SETFILEDISABLED", 30, ROWS(kSetFile), NORULES, 0, Special::None, 24},
    {57, "SETFILE2", 30, ROWS(kSetFile2), NORULES, 0, Special::None, 0},
    {58, "SETTDQUEUE", 130, ROWS(kSetTdQueue), RULES(kSetTdQueueRules), 0, Special::None, 0},
    {59, "INQUIREFILE", 31, ROWS(kInquireFile), NORULES, 0, Special::None, 0},
    {60, "INQUIREPROGRAM", 64, ROWS(kInquireProgram), NORULES, 0, Special::None, 0},
    {61, "INQUIRETDQUEUE", 131, ROWS(kInquireTdQueue), NORULES, 0, Special::None, 0},
    {62, "INQUIRE2", 11, ROWS(kInquire2), NORULES, 0, Special::None, 0},
};

// Table invariants the engine relies on.
constexpr bool tablesSound() {
  // Starts at 1 because entry 0 is a placeholder without rows and would fail the row count test.
  for (uint32_t v = 1; v < kVerbCount; ++v) {
    const VerbDef& d = kVerbs[v];
    // The limit of 21 rows keeps every shift by an option index inside the 32-bit mask.
    if (d.number != v || d.rowCount == 0 || d.rowCount > kMaxOptions) return false;
    for (uint8_t i = 0; i < d.rowCount; ++i) {
      const OptionRow& r = d.rows[i];
      // pointerPlan looks only at positions 1 to kMaxCommandPointers, so a pointer row outside
      // that range would be dropped from the list without any error.
      if (r.goes == Goes::Pointer && (r.position == 0 || r.position > kMaxCommandPointers)) return false;
      // Each field must end within the first 512 bytes. The furthest one now is the length of ENQ
      // and DEQ, which ends at 256 + 2 = 258.
      if (r.option.offset + r.option.length > 512) return false;
    }
  }
  return true;
}
// Checked while compiling, so a table that breaks one of these rules stops the build instead of
// failing in a call.
static_assert(tablesSound(), "verb tables");

}  // namespace

// Number 0 gives null even though the table has an entry for it, so callers must test the result
// unless they stay within 1 to 62, as the generator's loop does. The pointer refers to constant
// static data and stays valid for the life of the library.
const VerbDef* verbDef(uint32_t number) {
  return number >= 1 && number < kVerbCount ? &kVerbs[number] : nullptr;
}

}  // namespace txnbridge
