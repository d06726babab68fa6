// low_records.cpp: the per-thread low-arena record stack (see low_records.h).
#include "low_records.h"

#include <cstring>

#include "lowmem.h"

namespace docbridge {

namespace {
constexpr size_t kStackSize = 64 * 1024;
thread_local uint8_t* stackBase = nullptr;
thread_local size_t stackTop = 0;
}  // namespace

LowRecord::LowRecord(size_t size) {
  // Rounds up to a multiple of 16, so stackTop stays one too: 10 becomes 16, 18 becomes 32.
  size = (size + 15) & ~size_t(15);
  if (!stackBase) stackBase = static_cast<uint8_t*>(lowAlloc(kStackSize));
  // The destructor returns to this mark, dropping any later frames too, so records must end newest
  // first.
  previousTop_ = stackTop;
  if (stackBase && stackTop + size <= kStackSize) {
    data_ = stackBase + stackTop;
    stackTop += size;
    std::memset(data_, 0, size);
  } else {
    data_ = static_cast<uint8_t*>(lowAlloc(size));
    owned_ = true;
  }
}

LowRecord::~LowRecord() {
  // An owned record never moved stackTop, so only its own block is given back.
  if (owned_)
    lowFree(data_);
  else
    stackTop = previousTop_;
}

uint32_t LowRecord::address() const { return data_ ? lowAddress(data_) : 0; }

}  // namespace docbridge
