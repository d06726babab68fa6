// low_records.h: room for the element records the enumerator callbacks hand
// to the image. The image reads a record through its 32-bit address while
// the callback waits, so records cannot live on the C stack (above 4 GiB on
// this build): each thread gets a stack of low-arena memory instead, one
// frame per record, released in reverse order. Frames nest, because an image
// method may start another enumeration from inside a callback.
#pragma once
#include <cstddef>
#include <cstdint>

namespace docbridge {

class LowRecord {
 public:
  explicit LowRecord(size_t size);
  ~LowRecord();
  LowRecord(const LowRecord&) = delete;
  LowRecord& operator=(const LowRecord&) = delete;
  uint8_t* data() const { return data_; }
  // The record's 32-bit address (0 when no low memory was left).
  uint32_t address() const;

 private:
  uint8_t* data_ = nullptr;
  size_t previousTop_ = 0;
  bool owned_ = false;  // allocated on its own when the thread's stack is full
};

}  // namespace docbridge
