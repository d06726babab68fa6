// program_name.h: the program-name record of the runtime stub. The builder
// finds the template's 8-byte name in the library file and writes the
// program's name over it, so the record must hold the name exactly once, in
// a read-only ELF note placed before the dynamic string table, preceded by
// its length byte. The name is read at run time, never folded by the
// compiler.
#pragma once
#include <stddef.h>

// Copies the program name (at most 8 characters) into out (9 bytes).
void readProgramName(char out[9]);
