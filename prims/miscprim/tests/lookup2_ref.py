#!/usr/bin/env python3
"""Reference lookup2 (the 1996 hash) written from the algorithm's text, for
the hash primitives' tests. Reads lines "bytes HEX INIT" or "int A B" and
prints the full 32-bit hash of each."""
import sys

M = 0xFFFFFFFF


def mix(a, b, c):
    a = (a - b - c) & M; a ^= c >> 13
    b = (b - c - a) & M; b ^= (a << 8) & M
    c = (c - a - b) & M; c ^= b >> 13
    a = (a - b - c) & M; a ^= c >> 12
    b = (b - c - a) & M; b ^= (a << 16) & M
    c = (c - a - b) & M; c ^= b >> 5
    a = (a - b - c) & M; a ^= c >> 3
    b = (b - c - a) & M; b ^= (a << 10) & M
    c = (c - a - b) & M; c ^= b >> 15
    return a, b, c


def lookup2(data, initial):
    a = b = 0x9E3779B9
    c = initial
    i = 0
    while len(data) - i >= 12:
        a = (a + int.from_bytes(data[i:i + 4], "little")) & M
        b = (b + int.from_bytes(data[i + 4:i + 8], "little")) & M
        c = (c + int.from_bytes(data[i + 8:i + 12], "little")) & M
        a, b, c = mix(a, b, c)
        i += 12
    c = (c + len(data)) & M
    rest = data[i:]
    for j, byte in enumerate(rest):
        if j < 4:
            a = (a + (byte << (8 * j))) & M
        elif j < 8:
            b = (b + (byte << (8 * (j - 4)))) & M
        else:
            c = (c + (byte << (8 * (j - 7)))) & M
    return mix(a, b, c)[2]


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "bytes":
        data = bytes.fromhex(f[1]) if f[1] != "-" else b""
        print(lookup2(data, int(f[2])))
    else:
        print(mix(int(f[1]), 0x9E3779B9, int(f[2]))[2])
