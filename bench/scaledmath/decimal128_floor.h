/* decimal128_floor.h: the C interface of the _Decimal128 floor
 * (decimal128_floor.c), usable from C++ without the decimal type. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One _Decimal128 value as its 16 bytes. */
typedef struct D128 {
  unsigned char bytes[16];
} __attribute__((aligned(16))) D128;

enum { D128Plus, D128Minus, D128Times, D128Divide, D128Equal, D128Less, D128FromInt };

/* cents / 100, negated when negative. */
void d128FromCents(int negative, uint64_t cents, D128* out);
void d128FromSmall(int32_t n, D128* out);
/* out[i] := x[i] op y[i] (FromInt: out[i] := ints[i]) for i < n; the
 * comparisons store nothing and answer how many pairs were true. */
int64_t d128Run(int op, const D128* x, const D128* y, const int32_t* ints, D128* out, int n);

#ifdef __cplusplus
}
#endif
