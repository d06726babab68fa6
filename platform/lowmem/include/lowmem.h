// lowmem: memory whose addresses fit in 32-bit fields.
//
// Stands in for the 32-bit address space of the original platform: records
// that the image, the VM or another library keep in a 32-bit field (heap
// objects, control blocks, monitor blocks) are placed here. One shared
// library holds the one arena of the process, so every library that links it
// shares it.
//
// All addresses handed out lie below 2 GiB (MAP_32BIT); lowAddress() and
// lowPointer() convert between pointers and 32-bit words and abort with a
// clear message when a pointer does not fit.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Zeroed block of at least size bytes, 16-byte aligned, below 2 GiB.
// Null when the low window is exhausted (or size is 0).
void* lowAlloc(size_t size);
// Releases a block from lowAlloc; null is ignored. A pointer that lowAlloc
// did not hand out aborts with a message.
void lowFree(void* p);
// A separate page-aligned read-write mapping below 2 GiB of size bytes
// (rounded up to pages), for heaps and large tables. Null on failure.
void* lowMapPages(size_t size);
// A page-aligned mapping below 2 GiB reserved without access; commit parts
// of it with mprotect. Null on failure.
void* lowReservePages(size_t size);
void lowUnmapPages(void* p, size_t size);

// The 32-bit word of a pointer; aborts when p does not fit in 32 bits.
uint32_t lowAddress(const void* p);
// The pointer of a 32-bit word (0 gives null).
void* lowPointer(uint32_t address);
// 1 when p lies inside the arena of lowAlloc.
int lowContains(const void* p);

#ifdef __cplusplus
}
#endif
