// Combination rules and the prepared command variants.
//
// The variants of a verb are generated once, on first use, by enumerating
// every subset of its optional inputs and keeping those its rules allow. Each
// variant carries its COMMAND_DESCRIPTOR (and for LINK its preparation
// descriptor); pointerPlan is the one place that decides which pointers a
// variant passes and in which order, so descriptors and issued pointer lists
// cannot disagree. The generated tables are never changed after they are
// built, so descriptor addresses stay valid for the life of the library.
#include <algorithm>
#include <bit>
#include <cstring>

#include "verb_defs.h"

namespace txnbridge {

uint32_t optionalInputs(const VerbDef& v) {
  uint32_t m = 0;
  for (uint8_t i = 0; i < v.rowCount; ++i)
    if (v.rows[i].option.input && !v.rows[i].option.required) m |= 1u << i;
  return m;
}

bool supportedMask(const VerbDef& v, uint32_t mask) {
  uint32_t named = 0;
  for (uint8_t r = 0; r < v.ruleCount; ++r) {
    const CombinationRule& rule = v.rules[r];
    uint32_t part = mask & rule.options;
    int n = std::popcount(part);
    bool ok = true;
    switch (rule.rule) {
      case Rule::AnyOf: break;
      case Rule::AtMostOne: ok = n <= 1; break;
      case Rule::ExactlyOne: ok = n == 1; break;
      case Rule::BothOrNeither: ok = part == 0 || part == rule.options; break;
      case Rule::AtLeastOne: ok = n >= 1; break;
      case Rule::Always: ok = part == rule.options; break;
      case Rule::Never: ok = part == 0; break;
      case Rule::OneOfSets:
        ok = std::find(rule.sets, rule.sets + rule.setCount, part) != rule.sets + rule.setCount;
        break;
    }
    if (!ok) return false;
    if (rule.rule != Rule::Never) named |= rule.options;
  }
  return (mask & ~named) == 0;
}

uint32_t pointerPlan(const VerbDef& v, uint32_t mask, PointerSlot out[kMaxCommandPointers]) {
  uint32_t n = 0;
  if (v.temporaryConstant != 0) out[n++] = PointerSlot{kPointerTemporary, Pass::Temporary, 0};
  bool byAddress = (mask & v.fieldAddressFlags) != 0;
  for (uint8_t position = 1; position <= kMaxCommandPointers; ++position) {
    for (uint8_t i = 0; i < v.rowCount && n < kMaxCommandPointers; ++i) {
      const OptionRow& r = v.rows[i];
      if (r.goes != Goes::Pointer || r.position != position) continue;
      bool passed;
      if (r.whenOption >= 0) passed = (mask >> r.whenOption) & 1u;
      else if (!r.option.input || r.option.required) passed = true;
      else passed = (mask >> i) & 1u;
      if (!passed) continue;
      Pass pass = r.pass == Pass::Type13 ? (byAddress ? Pass::FieldAddress : Pass::FieldValue) : r.pass;
      out[n++] = PointerSlot{i, pass, r.temporary};
    }
  }
  return n;
}

namespace {

COMMAND_DESCRIPTOR describe(const VerbDef& v, uint32_t mask, uint8_t kind) {
  COMMAND_DESCRIPTOR d;
  memset(&d, 0, sizeof d);
  memset(d.pointerOption, kPointerUnused, sizeof d.pointerOption);
  d.commandCode = v.commandCode;
  d.form = v.number;
  d.kind = kind;
  d.mask = mask;
  if (kind == kKindCommand) {
    PointerSlot slots[kMaxCommandPointers];
    d.pointerCount = pointerPlan(v, mask, slots);
    for (uint32_t k = 0; k < d.pointerCount; ++k) d.pointerOption[k] = slots[k].option;
  }
  return d;
}

struct Generated {
  std::vector<Variant> verbs[kVerbCount];
  Generated() {
    for (uint32_t number = 1; number < kVerbCount; ++number) {
      const VerbDef& v = *verbDef(number);
      if (v.special == Special::Address) continue;  // answered without a command
      uint32_t optional = optionalInputs(v);
      // Every subset of the optional inputs, in increasing order of mask.
      std::vector<uint32_t> masks;
      uint32_t sub = 0;
      do {
        masks.push_back(sub);
        sub = (sub - optional) & optional;
      } while (sub != 0);
      std::sort(masks.begin(), masks.end());
      for (uint32_t mask : masks) {
        if (!supportedMask(v, mask)) continue;
        Variant var{mask, describe(v, mask, kKindCommand), {}};
        if (v.special == Special::Link) var.prepare = describe(v, mask, kKindLinkPrepare);
        verbs[number].push_back(var);
      }
    }
  }
};

const Generated& generated() {
  static const Generated g;
  return g;
}

}  // namespace

const std::vector<Variant>& verbVariants(uint32_t number) {
  static const std::vector<Variant> none;
  return number >= 1 && number < kVerbCount ? generated().verbs[number] : none;
}

const Variant* findVariant(uint32_t number, uint32_t mask) {
  const std::vector<Variant>& list = verbVariants(number);
  auto it = std::lower_bound(list.begin(), list.end(), mask,
                             [](const Variant& a, uint32_t m) { return a.mask < m; });
  return it != list.end() && it->mask == mask ? &*it : nullptr;
}

}  // namespace txnbridge
