#!/usr/bin/env python3
"""Independent oracle for the scaled-decimal primitives.

Reads one case per line:
    OP RSIGN RDIGITS RSCALE RPREC ASIGN ADIGITS ASCALE APREC
or, for a SmallInteger argument,
    OP RSIGN RDIGITS RSCALE RPREC i N
with OP one of + - * / = <, SIGN 0 or 1 (1: the 0xD sign nibble).
Writes one line per case:
    ok SIGN DIGITS SCALE PRECISION | true | false | fail CODE CULPRIT

Values come from Python's decimal module (exact at 200 digits); the
bookkeeping of scale, precision and sign follows the rules of the number
format: alignment to the larger scale within 31 digits, the wider precision
for sums (one more on a carry out of it), the sum of precisions for products
(one less when the product has fewer digits; a scale above 255 cannot be
held), at most 13 digits per divide
operand, quotients of 31 digits rounded half up unless exact earlier.
"""
import sys
from decimal import Decimal, getcontext

getcontext().prec = 200
CAP = 31


class Num:
    def __init__(self, neg, digits, scale, prec):
        self.neg, self.mag, self.scale, self.prec = neg, int(digits), scale, prec

    def value(self):
        v = Decimal(self.mag).scaleb(-self.scale)
        return -v if self.neg else v


def aligned(r, a):
    """Magnitudes and precisions at the common scale, or None (capacity)."""
    s = max(r.scale, a.scale)
    out = []
    for n in (r, a):
        d = s - n.scale
        if d and d + n.prec > CAP:
            return None
        out.append((n.mag * 10 ** d, n.prec + d))
    return s, out


def at_scale(v, s):
    """|v| as an integer count of units of 10^-s (must be exact)."""
    m = abs(v).scaleb(s)
    assert m == m.to_integral_value(), (v, s)
    return int(m)


def fmt(neg, mag, scale, prec):
    return "ok %d %d %d %d" % (1 if neg else 0, mag, scale, prec)


def plus(r, a):
    al = aligned(r, a)
    if al is None:
        return "fail 0 -1"
    s, ((rm, rp), (am, ap)) = al
    p = max(rp, ap)
    total = r.value() + a.value()
    m = at_scale(total, s)
    if r.neg == a.neg:
        if m >= 10 ** CAP:
            return "fail 0 -1"
        return fmt(r.neg, m, s, p + 1 if m >= 10 ** p else p)
    if rm >= am:
        return fmt(r.neg, m, s, p)
    return fmt(not r.neg, m, s, ap)


def times(r, a):
    if r.prec >= 14 or a.prec >= 14:
        return "fail 0 -1"
    s = r.scale + a.scale
    if s > 255:  # the scale byte cannot hold it
        return "fail 0 -1"
    m = at_scale(r.value() * a.value(), s)
    g = r.prec + a.prec
    return fmt(r.neg != a.neg, m, s, g if m >= 10 ** (g - 1) else g - 1)


def divide(r, a):
    if a.mag == 0:
        return "fail 10 1"
    al = aligned(r, a)
    if al is None:
        return "fail 0 -1"
    _, ((A, rp), (B, ap)) = al
    if max(rp, ap) > 13:
        return "fail 0 -1"
    neg = r.neg != a.neg
    whole = len(str(A // B))
    f = CAP - whole
    for k in range(f + 1):
        if (A * 10 ** k) % B == 0:
            q = Decimal(A) / Decimal(B)
            return fmt(neg, at_scale(q, k), k, whole + k)
    n, rem = divmod(A * 10 ** f, B)
    if 2 * rem >= B:
        n += 1
    # Cross-check the rounding against the decimal module's own quotient.
    q = Decimal(A) / Decimal(B)
    assert abs(Decimal(n).scaleb(-f) - q) <= Decimal(1).scaleb(-f) / 2
    return fmt(neg, n, f, len(str(n // 10 ** f)) + f)


def compare(op, r, a):
    if aligned(r, a) is None:
        return "fail 0 -1"
    rv, av = r.value(), a.value()
    return "true" if (rv == av if op == "=" else rv < av) else "false"


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        op = f[0]
        r = Num(f[1] == "1", f[2], int(f[3]), int(f[4]))
        if f[5] == "i":
            n = int(f[6])
            a = Num(n < 0, str(abs(n)), 0, len(str(abs(n))))
        else:
            a = Num(f[5] == "1", f[6], int(f[7]), int(f[8]))
        if op in "+-":
            if op == "-":
                a.neg = not a.neg
            out = plus(r, a)
        elif op == "*":
            out = times(r, a)
        elif op == "/":
            out = divide(r, a)
        else:
            out = compare(op, r, a)
        print(out)


if __name__ == "__main__":
    main()
