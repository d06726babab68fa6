// forwarders.cpp: the exports that only forward, generated from
// forwarders.def through the Slot rules of forward.h. The argument counts
// in the table are checked against the API declarations at compile time.
#include "docbridge.h"
#include "forward.h"

#define DB_NAMES_0
#define DB_NAMES_1 a1
#define DB_NAMES_2 DB_NAMES_1, a2
#define DB_NAMES_3 DB_NAMES_2, a3
#define DB_NAMES_4 DB_NAMES_3, a4
#define DB_NAMES_5 DB_NAMES_4, a5
#define DB_NAMES_6 DB_NAMES_5, a6
#define DB_NAMES_7 DB_NAMES_6, a7
#define DB_NAMES_8 DB_NAMES_7, a8
#define DB_NAMES_9 DB_NAMES_8, a9
#define DB_NAMES_10 DB_NAMES_9, a10
#define DB_NAMES_11 DB_NAMES_10, a11
#define DB_NAMES_12 DB_NAMES_11, a12
#define DB_NAMES_13 DB_NAMES_12, a13
#define DB_NAMES_14 DB_NAMES_13, a14

#define DB_FORWARD(exportName, function, count, answersZero)                         \
  extern "C" uint32_t exportName(DB_SLOTS_##count) {                                  \
    uint32_t answer = docbridge::Forward<&function>::call(DB_NAMES_##count);          \
    return (answersZero) ? 0u : answer;                                               \
  }
#include "forwarders.def"
