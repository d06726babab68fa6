// swap_output.cpp: where swap-out's bytes go: an open file at a position, a
// series of byte objects each filled from its start offset to its end, or
// nowhere (the size-only run, which still tracks positions).
//
// A position is a file offset, or byte object index * 65536 + offset. A
// write that finds no room left (file error, byte objects used up) fails as
// a whole; the caller reports error 20.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "swap_out_state.h"

namespace objpickle {

int32_t outputBegin(SwapOutState& s) {
  SwapOutput& o = s.out;
  switch (o.kind) {
    case SwapOutTarget::File:
      if (lseek(o.fd, o.start, SEEK_SET) < 0) return fail(s, SwapShortWrite, outputCulprit(s));
      o.filePosition = o.start;
      return 0;
    case SwapOutTarget::ByteObjects:
      o.index = 0;
      o.offset = byteObjectStartOffset(s, 0);
      return 0;
    case SwapOutTarget::SizeOnly:
      o.virtualPosition = 0;
      return 0;
  }
  return 0;
}

int32_t outputWrite(SwapOutState& s, const void* bytes, uint64_t length) {
  SwapOutput& o = s.out;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  switch (o.kind) {
    case SwapOutTarget::File:
      while (length > 0) {
        ssize_t n = write(o.fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        length -= uint64_t(n);
        o.filePosition += n;
      }
      return 0;
    case SwapOutTarget::ByteObjects:
      while (length > 0) {
        if (o.index >= o.count) return -1;
        ObjectRef target = ry::slotAt(o.targets, o.index);
        uint32_t size = ry::byteSizeOf(target);
        if (o.offset >= size) {
          if (++o.index < o.count) o.offset = byteObjectStartOffset(s, o.index);
          continue;
        }
        uint32_t room = size - o.offset;
        uint32_t n = length < room ? uint32_t(length) : room;
        std::memcpy(ry::body(target) + o.offset, p, n);
        o.offset += n;
        p += n;
        length -= n;
      }
      return 0;
    case SwapOutTarget::SizeOnly:
      o.virtualPosition += length;
      return 0;
  }
  return 0;
}

uint64_t outputPosition(SwapOutState& s) {
  SwapOutput& o = s.out;
  switch (o.kind) {
    case SwapOutTarget::File: return uint64_t(o.filePosition);
    case SwapOutTarget::ByteObjects: return uint64_t(o.index) * 65536 + o.offset;
    case SwapOutTarget::SizeOnly: return o.virtualPosition;
  }
  return 0;
}

int32_t outputSeek(SwapOutState& s, uint64_t position) {
  SwapOutput& o = s.out;
  switch (o.kind) {
    case SwapOutTarget::File:
      if (lseek(o.fd, off_t(position), SEEK_SET) < 0) return -1;
      o.filePosition = int64_t(position);
      return 0;
    case SwapOutTarget::ByteObjects:
      o.index = uint32_t(position >> 16);
      o.offset = uint32_t(position & 0xFFFF);
      return 0;
    case SwapOutTarget::SizeOnly:
      o.virtualPosition = position;
      return 0;
  }
  return 0;
}

ObjectRef outputCulprit(SwapOutState& s) {
  if (s.out.kind == SwapOutTarget::File) return ry::makeSmallInteger(s.out.fd);
  return s.out.targets;
}

}  // namespace objpickle
