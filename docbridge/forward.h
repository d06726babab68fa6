// forward.h: how a 32-bit argument word of an export becomes a parameter of
// an API function, and how the function's result becomes the export's
// answer. One Slot per parameter type:
//  - 16-bit and 8-bit parameters take the low bits of the word;
//  - an address is the word zero-extended (addresses the image holds are
//    low-arena addresses);
//  - a TIMEDATE or BLOCKID parameter is taken by the address of the
//    structure and passed by value (a null address passes zeros);
//  - an address-of-address parameter (void**) points at a 32-bit cell of
//    the caller: the function gets a native cell holding the widened
//    address, and whatever it leaves there is written back as 32 bits (0
//    when it does not fit, which no low-arena address does).
// Results: 16-bit ones are zero-extended, addresses narrowed to 32 bits (0
// when above 4 GiB), nothing answers 0.
#pragma once
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "notes_api.h"

namespace docbridge {

inline void* widen(uint32_t address) { return reinterpret_cast<void*>(uintptr_t(address)); }
inline uint32_t narrow(const void* p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return v > 0xFFFFFFFFu ? 0u : uint32_t(v);
}

template <typename T>
struct Slot {
  static_assert(std::is_integral_v<T>, "no slot rule for this parameter type");
  T v;
  explicit Slot(uint32_t word) : v(T(word)) {}
  T get() const { return v; }
};

template <>
struct Slot<void*> {
  void* p;
  explicit Slot(uint32_t word) : p(widen(word)) {}
  void* get() const { return p; }
};

template <typename S>
struct ByAddress {
  S v{};
  explicit ByAddress(uint32_t address) {
    if (address) std::memcpy(&v, widen(address), sizeof v);
  }
  S get() const { return v; }
};
template <>
struct Slot<TIMEDATE> : ByAddress<TIMEDATE> {
  using ByAddress::ByAddress;
};
template <>
struct Slot<BLOCKID> : ByAddress<BLOCKID> {
  using ByAddress::ByAddress;
};

template <>
struct Slot<void**> {
  uint32_t* cell;
  void* native;
  explicit Slot(uint32_t address)
      : cell(static_cast<uint32_t*>(widen(address))), native(cell ? widen(*cell) : nullptr) {}
  ~Slot() {
    if (cell) *cell = narrow(native);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  void** get() { return cell ? &native : nullptr; }
};

template <typename R>
inline uint32_t answerOf(R r) {
  if constexpr (std::is_pointer_v<R>)
    return narrow(r);
  else
    return uint32_t(std::make_unsigned_t<R>(r));
}

template <auto F>
struct Forward;

template <typename R, typename... A, R (*F)(A...)>
struct Forward<F> {
  template <typename... W>
  static uint32_t call(W... words) {
    static_assert(sizeof...(W) == sizeof...(A), "export and function differ in argument count");
    if constexpr (sizeof...(A) == 0) {
      if constexpr (std::is_void_v<R>) {
        F();
        return 0;
      } else {
        return answerOf(F());
      }
    } else {
      // The slots live until after the call, so cells are written back then.
      std::tuple<Slot<A>...> slots(words...);
      return std::apply(
          [](Slot<A>&... s) -> uint32_t {
            if constexpr (std::is_void_v<R>) {
              F(s.get()...);
              return 0;
            } else {
              return answerOf(F(s.get()...));
            }
          },
          slots);
    }
  }
};

}  // namespace docbridge
