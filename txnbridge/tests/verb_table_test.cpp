// The verb table and the generated variants: per-verb counts from the
// combination rules, descriptor contents, and a sweep that runs every subset
// of every verb's optional inputs through EPCALL and checks that exactly the
// supported ones reach the monitor, each with its own descriptor.
#include <bit>

#include "epcall_block.h"

using namespace txnbridge;

namespace {

// Variants per verb as the per-verb rules give them (index = verb number).
constexpr uint32_t kExpectedVariants[kVerbCount] = {
    0,                                                    // 0
    8,   1,   30, 14, 14, 11, 3,  8,  2,  36, 36, 4,      // 1-12
    24,  4,   3,  2,  2,  128, 96, 4, 16,                 // 13-21
    4,   8,   2,  4,  2,  2,  1,  4,  4,  4,  2,  256, 4, // 22-34
    0,   1,   2,  1,  1,                                  // 35-39
    3,   2,   8,  2,  2,  2,  2,  2,  2,  2,  8,  36, 1,  // 40-52
    1,   1,   1,  1,  1,  28, 1,  1,  1,  1};             // 53-62

TEST(VerbTable, NamesNumbersAndCount) {
  const VERB_ENTRY* t = verbTable();
  ASSERT_EQ(VERB_TABLE_COUNT, 63u);
  EXPECT_EQ(t[0].number, 0u);
  EXPECT_STREQ(t[0].name, "");
  EXPECT_EQ(t[0].handler, nullptr);
  struct { uint32_t number; const char* name; } samples[] = {
      {1, "GETMAIN"}, {13, "LINK"}, {29, "FORMATTIME"}, {35, "ADDRESS"},
      {44, "APPCEXT2"}, {58, "SETTDQUEUE"}, {62, "INQUIRE2"}};
  for (auto& s : samples) EXPECT_STREQ(t[s.number].name, s.name) << s.number;
  for (uint32_t k = 1; k < VERB_TABLE_COUNT; ++k) {
    EXPECT_EQ(t[k].number, k);
    EXPECT_NE(t[k].handler, nullptr);
    for (uint32_t j = 1; j < k; ++j) EXPECT_STRNE(t[j].name, t[k].name);
  }
}

TEST(VerbTable, VariantCountsFollowThePerVerbRules) {
  uint32_t total = 0, prepared = 0;
  for (uint32_t v = 1; v < kVerbCount; ++v) {
    EXPECT_EQ(verbVariants(v).size(), kExpectedVariants[v]) << verbDef(v)->name;
    total += uint32_t(verbVariants(v).size());
    for (const Variant& var : verbVariants(v)) prepared += var.prepare.kind == kKindLinkPrepare;
  }
  // The per-verb rules give 857 command variants and 24 LINK preparations.
  EXPECT_EQ(total, 857u);
  EXPECT_EQ(prepared, 24u);
}

TEST(VerbTable, DescriptorsNameTheirVerbCodeAndPointers) {
  for (uint32_t v = 1; v < kVerbCount; ++v) {
    const VerbDef& d = *verbDef(v);
    uint32_t previous = 0;
    bool first = true;
    for (const Variant& var : verbVariants(v)) {
      if (!first) { EXPECT_LT(previous, var.mask) << d.name; }  // sorted, no duplicates
      first = false;
      previous = var.mask;
      EXPECT_EQ(var.command.commandCode, d.commandCode) << d.name;
      EXPECT_EQ(var.command.form, v);
      EXPECT_EQ(var.command.kind, kKindCommand);
      EXPECT_EQ(var.command.mask, var.mask);
      ASSERT_LE(var.command.pointerCount, uint32_t(kMaxCommandPointers));
      for (uint32_t k = 0; k < 20; ++k) {
        uint8_t o = var.command.pointerOption[k];
        if (k >= var.command.pointerCount) { EXPECT_EQ(o, kPointerUnused); }
        else if (o != kPointerTemporary) { EXPECT_LT(o, d.rowCount) << d.name; }
      }
      EXPECT_EQ(var.mask & ~optionalInputs(d), 0u) << d.name;
    }
  }
}

// Required inputs are always given in the sweep; field values stay 0, so
// the monitor's services see null data and zero lengths.
uint32_t expectedMask(const VerbDef& d, uint32_t mask) {
  if (d.special == Special::Start2) mask |= (1u << 6 | 1u << 7 | 1u << 8);
  if (d.special == Special::Delay) mask |= (1u << 3 | 1u << 4 | 1u << 5);
  if (d.special == Special::WriteQts && (mask >> 3 & 1u) && !(mask >> 5 & 1u)) mask &= ~(1u << 3);
  return mask;
}

class VariantSweep : public BridgeTest {};

TEST_F(VariantSweep, EverySubsetOfOptionalInputs) {
  monitorSimSetRecording(1);
  for (uint32_t v = 1; v < kVerbCount; ++v) {
    const VerbDef& d = *verbDef(v);
    if (d.special == Special::Address) continue;
    uint32_t required = 0;
    for (uint8_t i = 0; i < d.rowCount; ++i)
      if (d.rows[i].option.required && d.rows[i].option.input) required |= 1u << i;
    uint32_t optional = optionalInputs(d);
    uint32_t mask = 0;
    do {
      CallBlock b(v);
      b.giveMask(mask | required);
      uint32_t effective = expectedMask(d, mask);
      const Variant* var = findVariant(v, effective);
      size_t before = commands();
      int32_t r = b.run();
      if (!var) {
        EXPECT_EQ(r, kEpcallUnsupported) << d.name << " mask " << std::hex << mask;
        EXPECT_EQ(commands(), before) << d.name;
      } else {
        ASSERT_EQ(r, kEpcallIssued) << d.name << " mask " << std::hex << mask;
        ASSERT_EQ(commands(), before + 1) << d.name;
        const MonitorEvent& e = command();
        EXPECT_EQ(e.descriptor, &var->command) << d.name;
        EXPECT_EQ(e.commandCode, d.commandCode);
        EXPECT_EQ(e.level, uint32_t(kLevelCommand));
        EXPECT_EQ(e.pointerCount, var->command.pointerCount);
      }
      monitorSimClearEvents();
      mask = (mask - optional) & optional;
    } while (mask != 0);
  }
}

TEST(VerbTable, RulesOfTheSpecialForms) {
  // A few rules spelled out, independent of the sweep's expectations.
  struct Case { uint32_t verb; uint32_t mask; bool supported; } cases[] = {
      {33, 1u << 4 | 0x1C0, true},           // START2: exactly one of 4, 5 with 6-8
      {33, 1u << 4 | 1u << 5 | 0x1C0, false},
      {33, 1u << 4, false},                  // 6, 7, 8 always
      {33, 1u << 2 | 1u << 4 | 0x1C0, false},  // 2 without 3
      {30, 1u << 1 | 0x38, true},            // DELAY
      {30, 0x38, false},
      {15, 1u << 0 | 1u << 1, false},        // RETURN {0,1}
      {13, 1u << 3, false},                  // LINK option 3 alone
      {13, 1u << 1 | 1u << 2 | 1u << 3 | 1u << 6, true},
      {3, 1u << 7, false},                   // READ option 7 never
      {10, 1u << 6, false},                  // STARTBR option 6 never
      {58, 0, false},                        // SETTDQUEUE needs one of 3-5
      {58, 1u << 5 | 1u << 1, true},
      {51, 1u << 1, false},                  // APPCSEND 1 without 2
      {51, 1u << 3 | 1u << 4, false},
      {19, 1u << 1 | 1u << 2, false},        // SENDCONTROL 1 and 2
  };
  for (const Case& c : cases)
    EXPECT_EQ(supportedMask(*verbDef(c.verb), c.mask), c.supported)
        << verbDef(c.verb)->name << " " << std::hex << c.mask;
}

}  // namespace
