/* decimal128_floor.c: the _Decimal128 floor of the scaled-decimal benchmark
 * (a C file: the type is a C extension of GCC, its arithmetic is libgcc's).
 * Values are passed as 16-byte records so that the C++ side never names
 * the type. Each run walks the n pairs once, as the primitive's rounds do,
 * and stores every answer, as the primitive stores a new object. */
#include <stdint.h>
#include <string.h>

#include "decimal128_floor.h"

typedef _Decimal128 Dec;

static Dec load(const D128* d) {
  Dec v;
  memcpy(&v, d->bytes, sizeof v);
  return v;
}

static void store(D128* d, Dec v) { memcpy(d->bytes, &v, sizeof v); }

void d128FromCents(int negative, uint64_t cents, D128* out) {
  /* The quotient is exact: the value with exponent -2, as money is held. */
  Dec v = (Dec)cents / 100.0DL;
  store(out, negative ? -v : v);
}

void d128FromSmall(int32_t n, D128* out) { store(out, (Dec)n); }

int64_t d128Run(int op, const D128* x, const D128* y, const int32_t* ints, D128* out, int n) {
  int64_t truths = 0;
  int i;
  switch (op) {
    case D128Plus:
      for (i = 0; i < n; ++i) store(&out[i], load(&x[i]) + load(&y[i]));
      break;
    case D128Minus:
      for (i = 0; i < n; ++i) store(&out[i], load(&x[i]) - load(&y[i]));
      break;
    case D128Times:
      for (i = 0; i < n; ++i) store(&out[i], load(&x[i]) * load(&y[i]));
      break;
    case D128Divide:
      for (i = 0; i < n; ++i) store(&out[i], load(&x[i]) / load(&y[i]));
      break;
    case D128Equal:
      for (i = 0; i < n; ++i) truths += load(&x[i]) == load(&y[i]);
      break;
    case D128Less:
      for (i = 0; i < n; ++i) truths += load(&x[i]) < load(&y[i]);
      break;
    default:
      for (i = 0; i < n; ++i) store(&out[i], (Dec)ints[i]);
      break;
  }
  return truths;
}
