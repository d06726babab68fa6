// charxlat.h: the exports of libcharxlat.so, the translation tables between
// ISO 8859-1 and EBCDIC (code page 1047 with line feed 0x0A <-> 0x15 and
// NEL 0x85 <-> 0x25). Each answers the address of a 256-byte table in the
// library's data; the tables are each other's inverse.
#pragma once
#include <stdint.h>

#define CHARXLAT_EXPORT __attribute__((visibility("default")))

extern "C" {
CHARXLAT_EXPORT const uint8_t* asciiToEbcdicTable(void);
CHARXLAT_EXPORT const uint8_t* ebcdicToAsciiTable(void);
}
