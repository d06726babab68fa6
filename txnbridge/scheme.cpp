// The handler scheme every verb but ADDRESS follows, with the few steps
// particular verbs add (presets, LINK preparation, the FORMATTIME work area,
// the return exit, ASSIGN's response rule).
//
// Safety: only options below min(optionCount, the verb's option count) are
// looked at, so neither the option table nor the 76 flag bytes are read past
// their ends and no mask shift reaches 32. FORMATTIME's work area is filled
// and copied back with at most its own 188 bytes. Field offsets come from the
// tables alone, which keep every field inside the verb's argument area.
#include <algorithm>
#include <cstring>

#include "bridge.h"
#include "common/bytes.h"

namespace txnbridge {
namespace {

constexpr char kFormatTimeVersion[] = "04.05.00";

void presetThree(uint8_t* flags, uint8_t* area, const VerbDef& v, int first) {
  for (int i = first; i < first + 3; ++i) {
    if (flags[i] != 0) continue;
    flags[i] = 1;
    memset(area + v.rows[i].option.offset, 0, 4);
  }
}

bool sameVersion(const uint8_t* version) {
  size_t n = sizeof kFormatTimeVersion;  // with its NUL
  return memcmp(version, kFormatTimeVersion, n) == 0;
}

void* valuePointer(const uint8_t* field) {
  return reinterpret_cast<void*>(uintptr_t(kov::readLe32(field)));
}

void copyToBlock(const OptionRow& r, uint8_t* block, const uint8_t* field) {
  uint8_t* to = block + r.blockField;
  switch (r.copy) {
    case Copy::Byte: *to = *field; break;
    case Copy::Word16: memcpy(to, field, 2); break;
    case Copy::Word32: memcpy(to, field, 4); break;
    case Copy::SignExtend16: {
      int32_t v = int16_t(kov::readLe16(field));
      kov::writeLe32(to, uint32_t(v));
      break;
    }
    case Copy::Name: monitorCopyName(to, field, r.option.length); break;
    case Copy::Data8: monitorCopyData(to, field, 8); break;
  }
}

void fillBlock(const VerbDef& v, uint32_t mask, uint8_t* block, const uint8_t* fields) {
  for (uint8_t i = 0; i < v.rowCount; ++i) {
    const OptionRow& r = v.rows[i];
    bool given = (mask >> i) & 1u;
    if (r.goes == Goes::Block && ((r.option.required && r.option.input) || given))
      copyToBlock(r, block, fields + r.option.offset);
    else if (r.goes == Goes::Constant && given)
      monitorPut16(block, r.blockField, r.constant);
  }
}

}  // namespace

int32_t runScheme(const VerbDef& v, uint8_t* cb) {
  Bridge& br = bridge();
  uint8_t* flags = cb + kCallGivenFlags;
  uint8_t* area = cb + kCallArgumentArea;

  switch (v.special) {
    case Special::Start2: presetThree(flags, area, v, 6); break;
    case Special::Delay: presetThree(flags, area, v, 3); break;
    case Special::WriteQts:
      if (flags[3] != 0 && flags[5] == 0) flags[3] = 0;
      break;
    default: break;
  }

  uint32_t n = std::min<uint32_t>(kov::readLe32(cb + kCallOptionCount), v.rowCount);
  uint32_t mask = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const VERB_OPTION& o = v.rows[i].option;
    bool given = flags[i] != 0;
    if (given && o.input && !o.required) mask |= 1u << i;
    else if (o.required && o.input && !given) return kEpcallMissingInput;
  }

  for (uint8_t i = 0; i < v.rowCount; ++i) {
    const VERB_OPTION& o = v.rows[i].option;
    if (!v.rows[i].padded) continue;
    for (uint32_t k = 0; k < o.length; ++k)
      if (area[o.offset + k] == 0) area[o.offset + k] = ' ';
  }

  const Variant* variant = findVariant(v.number, mask);
  if (!variant) return kEpcallUnsupported;

  // An image built for another interface version gets its answers through a
  // zeroed work area of the size this layout knows, never more.
  uint8_t work[kFormatTimeWorkArea];
  uint8_t* fields = area;
  uint32_t carried = 0;
  if (v.special == Special::FormatTime && !sameVersion(cb + kCallInterfaceVersion)) {
    carried = std::min<uint32_t>(kov::readLe32(cb + kCallArgumentLength), sizeof work);
    memset(work, 0, sizeof work);
    memcpy(work, area, carried);
    fields = work;
  }

  auto block = static_cast<uint8_t*>(monitorBlockPointer);
  fillBlock(v, mask, block, fields);
  if (v.special == Special::Link) {
    void* first = (mask >> 1) & 1u ? valuePointer(fields + v.rows[1].option.offset) : block;
    monitorLinkPrepare(first, &variant->prepare, block);
    fillBlock(v, mask, block, fields);
  }
  monitorPut16(block, kBlockCommandCode, v.commandCode);

  PointerSlot slots[kMaxCommandPointers];
  void* pointers[kMaxCommandPointers];
  uint32_t count = pointerPlan(v, mask, slots);
  for (uint32_t k = 0; k < count; ++k) {
    const PointerSlot& s = slots[k];
    if (s.option == kPointerTemporary) {
      br.temporary[s.temporary] = uint32_t(v.temporaryConstant);
      pointers[k] = &br.temporary[s.temporary];
      continue;
    }
    uint8_t* field = fields + v.rows[s.option].option.offset;
    switch (s.pass) {
      case Pass::FieldValue: pointers[k] = valuePointer(field); break;
      case Pass::Temporary:
        br.temporary[s.temporary] = kov::readLe32(field);
        pointers[k] = &br.temporary[s.temporary];
        break;
      default: pointers[k] = field; break;
    }
  }
  monitorIssue(block, &variant->command, pointers, count);

  for (uint8_t i = 0; i < v.rowCount; ++i)
    if (v.rows[i].goes == Goes::From28)
      kov::writeLe32(fields + v.rows[i].option.offset, monitorGet32(block, kBlockField28));
  if (monitorGet16(block, kBlockConditionWord) != 0) monitorHandleCondition();

  if (v.special == Special::ReturnExit && monitorGet32(br.monitorBlock, kBlockResp) == 0)
    monitorReturnExit();
  if (fields == work) memcpy(area, work, carried);

  uint32_t resp = monitorGet32(br.monitorBlock, kBlockResp);
  uint32_t resp2 = monitorGet32(br.monitorBlock, kBlockResp2);
  if (v.special == Special::Assign && resp == kRespInvalidRequest) resp = resp2 = 0;
  kov::writeLe32(cb + kCallResp, resp);
  kov::writeLe32(cb + kCallResp2, resp2);
  return kEpcallIssued;
}

int32_t runAddress(uint8_t* cb) {
  Bridge& br = bridge();
  uint8_t* area = cb + kCallArgumentArea;
  static constexpr int kAnswerFrom[5] = {kInitArea0, kInitArea1, kInitInterfaceBlock, kInitArea3, kInitArea4};
  for (int i = 0; i < 5; ++i) kov::writeLe32(area + 4 * i, kov::readLe32(br.initBlock + kAnswerFrom[i]));
  kov::writeLe32(cb + kCallResp, monitorGet32(br.monitorBlock, kBlockResp));
  kov::writeLe32(cb + kCallResp2, monitorGet32(br.monitorBlock, kBlockResp2));
  return kEpcallIssued;
}

}  // namespace txnbridge
