// notes_stubs.cpp: the recording stubs, one per STUB row of the declaration
// table: each records its call and answers its scripted result (0, or
// nothing, when none is set). The SEM rows are modelled in notes_memory.cpp
// and notes_store.cpp.
#include <type_traits>

#include "notes_state.h"

// The impl word of a table row is pasted onto NOTES_STUB_, giving 1 for STUB and 0 for SEM. That
// digit then picks between a _BODY_1 macro, which defines the function, and a _BODY_0 macro, which
// expands to nothing.
#define NOTES_STUB_STUB 1
#define NOTES_STUB_SEM 0

namespace {

// With no script set, a 0 goes through the same conversion as a scripted value would, so both
// paths yield type R.
template <typename R>
R stubResult(const std::optional<uint64_t>& s) {
  if constexpr (std::is_void_v<R>)
    return;
  else
    return s ? notes::scripted<R>(*s) : notes::scripted<R>(0);
}

}  // namespace

// The call is entered before moveCells runs, and moveCells runs whether or not a result was
// scripted.
#define NOTES_STUB_BODY_1(r, name, ...)                                            \
  extern "C" NOTES_RT_##r name(NOTES_PARAMS(__VA_ARGS__)) {                        \
    auto s = notes::enter(#name, {NOTES_MAP(notes::arg, NOTES_NAMES(__VA_ARGS__))});  \
    notes::moveCells(#name, {NOTES_MAP(notes::cellOf, NOTES_NAMES(__VA_ARGS__))});     \
    return stubResult<NOTES_RT_##r>(s);                                             \
  }
#define NOTES_STUB_BODY_0(r, name, ...)
#define NOTES_FN(impl, r, name, ...) \
  NOTES_CAT(NOTES_STUB_BODY_, NOTES_STUB_##impl)(r, name, __VA_ARGS__)
// Functions without parameters need their own form, because the NOTES_MAP chain starts at one
// name.
#define NOTES_STUB0_BODY_1(r, name)          \
  extern "C" NOTES_RT_##r name(void) {       \
    auto s = notes::enter(#name, {});        \
    return stubResult<NOTES_RT_##r>(s);      \
  }
#define NOTES_STUB0_BODY_0(r, name)
#define NOTES_FN0(impl, r, name) NOTES_CAT(NOTES_STUB0_BODY_, NOTES_STUB_##impl)(r, name)

// fn over each parameter name.
#define NOTES_M1(f, a) f(a)
// Peels off one name and passes on the rest, so NOTES_M3(f, a, b, c) gives f(a), f(b), f(c). The
// chain ends at 14 names.
#define NOTES_M2(f, a, ...) f(a), NOTES_M1(f, __VA_ARGS__)
#define NOTES_M3(f, a, ...) f(a), NOTES_M2(f, __VA_ARGS__)
#define NOTES_M4(f, a, ...) f(a), NOTES_M3(f, __VA_ARGS__)
#define NOTES_M5(f, a, ...) f(a), NOTES_M4(f, __VA_ARGS__)
#define NOTES_M6(f, a, ...) f(a), NOTES_M5(f, __VA_ARGS__)
#define NOTES_M7(f, a, ...) f(a), NOTES_M6(f, __VA_ARGS__)
#define NOTES_M8(f, a, ...) f(a), NOTES_M7(f, __VA_ARGS__)
#define NOTES_M9(f, a, ...) f(a), NOTES_M8(f, __VA_ARGS__)
#define NOTES_M10(f, a, ...) f(a), NOTES_M9(f, __VA_ARGS__)
#define NOTES_M11(f, a, ...) f(a), NOTES_M10(f, __VA_ARGS__)
#define NOTES_M12(f, a, ...) f(a), NOTES_M11(f, __VA_ARGS__)
#define NOTES_M13(f, a, ...) f(a), NOTES_M12(f, __VA_ARGS__)
#define NOTES_M14(f, a, ...) f(a), NOTES_M13(f, __VA_ARGS__)
#define NOTES_MAP_(f, ...) NOTES_CAT(NOTES_M, NOTES_NARGS(__VA_ARGS__))(f, __VA_ARGS__)
#define NOTES_MAP(f, ...) NOTES_MAP_(f, __VA_ARGS__)

#include "notes_api.def"
