// attribute_table.cpp: which bits of the window's bidirectional attribute
// word each field value of the selector word stands for, and which bits each
// attribute governs. Field values are written as they stand in the selector
// word (attribute 2's value 1 is 0x100). Values not listed give no bits;
// attribute 3 maps no value and governs no bits; attribute 2's value 0x200
// is refused.
#include "attribute_table.h"

namespace bidi {

namespace {

struct ValueBits {
  uint32_t attribute;
  uint32_t fieldValue;
  int64_t bits;
};

constexpr ValueBits Values[] = {
    {0, 0x1, 0},          {0, 0x2, 0x10000},       {0, 0x3, 0x10000},
    {0, 0x4, 0},          {0, 0x5, 0x20000},       {1, 0x10, 0x20000},
    {1, 0x20, 0x20000},   {2, 0x100, 0x1000000},   {2, 0x200, Refused},
    {2, 0x300, 0},        {4, 0x10000, 0},         {4, 0x20000, 0x100},
    {5, 0x100000, 0},     {5, 0x200000, 0x2000},   {5, 0x300000, 0x3000},
    {5, 0x400000, 0x1000}, {6, 0x1000000, 0},      {6, 0x2000000, 0x10},
    {6, 0x3000000, 0x11}, {6, 0x4000000, 0x12},    {6, 0x5000000, 0x13},
    {6, 0x6000000, 0x14}, {6, 0x7000000, 0x1},
};

constexpr uint32_t MaskBits[AttributeCount] = {0x30000, 0x30000, 0x1000000, 0,
                                               0x100,   0x3000,  0xFF};

}  // namespace

int64_t attributeValueBits(uint32_t attribute, uint32_t fieldValue) {
  for (const ValueBits& v : Values)
    if (v.attribute == attribute && v.fieldValue == fieldValue) return v.bits;
  return 0;
}

uint32_t attributeMaskBits(uint32_t attribute) {
  return attribute < AttributeCount ? MaskBits[attribute] : 0;
}

}  // namespace bidi
