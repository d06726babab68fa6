// The VM error texts, string resources 1000 + N of the launchers (and of
// every host that carries them): "Exit due to error: N - <text>". The VM
// finds the table under its C name when it reports an error. The texts are
// plain ASCII, which reads the same in code page 437.
#include "objengine.h"

extern "C" {

// Exported from the program (see the linker option in CMakeLists.txt).
__attribute__((visibility("default"))) extern const StringResource hostStringResources[];
// Pairs each resource id with its message, so an error code N is found under 1000 + N: code 12,
// which main returns when no image record can be made, has its text at 1012. The number is also
// written out inside the text, so an entry's id and text must change together. Ids rise but are
// not contiguous, 1040 and 1061 having no entry, so an entry's position can't be worked out from
// its code. The array carries no count; the zero id with a null text marks its end and must stay
// last. The extern declaration above gives this const array external linkage, which C++ would
// otherwise deny it.
const StringResource hostStringResources[] = {
    {1001, "Exit due to error: 1 - Invalid class"},
    {1002, "Exit due to error: 2 - Index out of range"},
    {1003, "Exit due to error: 3 - Object is not indexable"},
    {1004, "Exit due to error: 4 - Value out of range"},
    {1005, "Exit due to error: 5 - Store into read-only object"},
    {1006, "Exit due to error: 6 - Signed operations not defined"},
    {1007, "Exit due to error: 7 - Floating point overflow"},
    {1008, "Exit due to error: 8 - Floating point domain error"},
    {1009, "Exit due to error: 9 - Unknown floating point exception"},
    {1010, "Exit due to error: 10 - Divide by zero"},
    {1011, "Exit due to error: 11 - Object size is invalid"},
    {1012, "Exit due to error: 12 - Not enough memory"},
    {1013, "Exit due to error: 13 - User primitive not found"},
    {1014, "Exit due to error: 14 - Error(14)"},
    {1015, "Exit due to error: 15 - Unknown API type"},
    {1016, "Exit due to error: 16 - Unknown conversion type"},
    {1017, "Exit due to error: 17 - Invalid argument count"},
    {1018, "Exit due to error: 18 - OS error"},
    {1019, "Exit due to error: 19 - Process dead"},
    {1020, "Exit due to error: 20 - Illegal for active process"},
    {1021, "Exit due to error: 21 - Error(21)"},
    {1022, "Exit due to error: 22 - Call to unbound function"},
    {1023, "Exit due to error: 23 - Unimplemented primitive"},
    {1024, "Exit due to error: 24 - Invalid operation during callback"},
    {1025, "Exit due to error: 25 - Fatal error method returned"},
    {1026, "Exit due to error: 26 - Attempted debug operation using non-debugging VM"},
    {1027, "Exit due to error: 27 - #doesNotUnderstand: is missing"},
    {1028, "Exit due to error: 28 - Active process terminated during call-in"},
    {1029, "Exit due to error: 29 - Fatal stack overflow -- image may be corrupt"},
    {1030, "Exit due to error: 30 - Invalid reftype"},
    {1031, "Exit due to error: 31 - Invalid reference"},
    {1032, "Exit due to error: 32 - Invalid offset"},
    {1033, "Exit due to error: 33 - Could not open image file"},
    {1034, "Exit due to error: 34 - Read error occurred while loading image"},
    {1035, "Exit due to error: 35 - Maximum Number of Memory Segments Exceeded"},
    {1036, "Exit due to error: 36 - RememberedSet Grow Failed"},
    {1037, "Exit due to error: 37 - Image file is not an image"},
    {1038, "Exit due to error: 38 - Missing Zelko/Smalltalk support DLL"},
    {1039, "Exit due to error: 39 - Internal Zelko/Smalltalk error"},
    {1041, "Exit due to error: 41 - Async Queue has overflowed"},
    {1042, "Exit due to error: 42 - Non-Maskable Interrupt Occurred"},
    {1043, "Exit due to error: 43 - Unimplemented bytecode"},
    {1044, "Exit due to error: 44 - Image save failed"},
    {1045, "Exit due to error: 45 - Invalid async message posted"},
    {1046, "Exit due to error: 46 - Decimal Error"},
    {1047, "Exit due to error: 47 - Precision must be greater then scale"},
    {1048, "Exit due to error: 48 - Scale must be positive"},
    {1049, "Exit due to error: 49 - Precision must be strictly positive"},
    {1050, "Exit due to error: 50 - Precision exceeds the maximum"},
    {1051, "Exit due to error: 51 - Memory segment not found"},
    {1052, "Exit due to error: 52 - General protection fault"},
    {1053, "Exit due to error: 53 - General protection fault - read from invalid memory location"},
    {1054, "Exit due to error: 54 - General protection fault - write to invalid memory location"},
    {1055, "Exit due to error: 55 - General protection fault - invalid instruction executed"},
    {1056, "Exit due to error: 56 - Attempt to return out-of-scope from a call-in"},
    {1057, "Exit due to error: 57 - No more entry points available"},
    {1058, "Exit due to error: 58 - Invalid image relocation"},
    {1059, "Exit due to error: 59 - Floating point underflow"},
    {1060, "Exit due to error: 60 - Exit due to walkback"},
    {1062, "Exit due to error: 62 - Exit due to error with stack dump provided"},
    {0, nullptr}};

}  // extern "C"
