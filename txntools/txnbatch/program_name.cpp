// The program-name record: {length byte, 8 name bytes NUL-padded, NUL, two
// bytes of padding} as the descriptor of a note of its own, placed by the
// linker with the other notes at the front of the file. In the template the
// name bytes are the template's name, written as characters below; the
// template's file name (its soname) holds the same 8 characters, so the
// file holds them exactly twice and the record comes first.
#include "program_name.h"

#include <cstring>

asm(".pushsection .note.kov.pgmname,\"a\",@note\n"
    ".balign 4\n"
    ".long 4\n"             // name size
    ".long 12\n"            // descriptor size
    ".long 0x4b4f5601\n"    // note type
    ".asciz \"KOV\"\n"
    ".globl kovProgramNameRecord\n"
    ".hidden kovProgramNameRecord\n"
    ".type kovProgramNameRecord, @object\n"
    "kovProgramNameRecord:\n"
    ".byte 8\n"
    ".byte 0x54, 0x58, 0x4e, 0x42, 0x41, 0x54, 0x43, 0x48\n"
    ".byte 0, 0, 0\n"
    ".size kovProgramNameRecord, 12\n"
    ".popsection\n");

extern "C" const volatile unsigned char kovProgramNameRecord[12];

void readProgramName(char out[9]) {
  size_t n = 0;
  while (n < 8 && kovProgramNameRecord[1 + n] != 0) {
    out[n] = char(kovProgramNameRecord[1 + n]);
    ++n;
  }
  out[n] = 0;
}
