// btrutil: creates, dumps and compacts record files of the stand-in, through
// the call entry like any other caller.
//
//   btrutil create FILE RECORDLENGTH [POS:LEN[:s|i][:dup]]...
//   btrutil dump FILE        stat, then every record in physical order
//   btrutil compact FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btrcalls.h"
#include "common/bytes.h"

namespace {

// The return value serves as the exit code: 2 for a bad command line, while failed record manager
// calls give 1.
int usage() {
  std::fprintf(stderr,
               "usage: btrutil create FILE RECORDLENGTH [POS:LEN[:s|i][:dup]]...\n"
               "       btrutil dump FILE\n"
               "       btrutil compact FILE\n");
  return 2;
}

// Parses POS:LEN[:s|i][:dup] into a key layout.
bool parseKey(const char* text, uint8_t* layout) {
  unsigned pos = 0, len = 0;
  int used = 0;
  // The %n conversion is not counted in the result, so 2 means both numbers were read. For
  // "5:4:i:dup" used is 3 and rest starts as ":i:dup".
  if (std::sscanf(text, "%u:%u%n", &pos, &len, &used) != 2) return false;
  uint16_t flags = 0;
  uint8_t type = btr::KeyTypeString;
  std::string rest = text + used;
  // Each round takes one colon and the word after it, so the options may come in either order. A
  // trailing colon gives an empty word and is refused.
  while (!rest.empty()) {
    if (rest[0] != ':') return false;
    rest.erase(0, 1);
    std::string word = rest.substr(0, rest.find(':'));
    rest.erase(0, word.size());
    if (word == "s") type = btr::KeyTypeString;
    else if (word == "i") type = btr::KeyTypeInteger;
    else if (word == "dup") flags |= btr::KeyFlagDuplicates;
    else return false;
  }
  kov::writeLe16(layout, uint16_t(pos));
  kov::writeLe16(layout + 2, uint16_t(len));
  kov::writeLe16(layout + 4, flags);
  layout[10] = type;
  return true;
}

int create(int argc, char** argv) {
  // The key limit also bounds how far the loop below writes into layout.
  if (argc < 4 || argc - 4 > btr::MaxKeys) return usage();
  uint8_t layout[btr::StatBufferSize] = {};
  // Text that is not a number becomes 0, a record length storeCreate refuses.
  kov::writeLe16(layout, uint16_t(std::atoi(argv[3])));
  kov::writeLe16(layout + 2, 4096);
  kov::writeLe16(layout + 4, uint16_t(argc - 4));
  for (int i = 4; i < argc; ++i)
    if (!parseKey(argv[i], layout + btr::SpecSize * (i - 3))) {
      std::fprintf(stderr, "btrutil: bad key layout %s\n", argv[i]);
      return 2;
    }
  uint32_t len = sizeof layout;
  uint8_t block[btr::PositionBlockSize] = {};
  // A local copy provides writable storage for the call, and the size passed includes the
  // terminating zero.
  std::string path = argv[2];
  uint16_t st = BTRCALL(btr::OpCreate, block, layout, &len, path.data(), uint16_t(path.size() + 1), 0);
  if (st) std::fprintf(stderr, "btrutil: create %s: status %u\n", argv[2], st);
  return st ? 1 : 0;
}

int dump(const char* file) {
  uint8_t block[btr::PositionBlockSize] = {};
  std::string path = file;
  uint32_t len = 0;
  uint16_t st = BTRCALL(btr::OpOpen, block, nullptr, &len, path.data(), uint16_t(path.size() + 1), btr::ModeReadOnly);
  if (st) {
    std::fprintf(stderr, "btrutil: open %s: status %u\n", file, st);
    return 1;
  }
  uint8_t stat[btr::StatBufferSize] = {};
  uint8_t key[btr::MaxKeyLength + 1];
  // The length is passed by address and goes in as the buffer's capacity, so it is set anew before
  // calls that return data.
  len = sizeof stat;
  st = BTRCALL(btr::OpStat, block, stat, &len, key, sizeof key, 0);
  if (st == 0) {
    int keys = kov::readLe16(stat + 4);
    std::printf("record length %u, keys %d, records %u\n", kov::readLe16(stat), keys, kov::readLe32(stat + 6));
    for (int i = 0; i < keys; ++i) {
      // Key slots follow the header slot, with the same field offsets that parseKey writes.
      const uint8_t* ks = stat + btr::SpecSize * (i + 1);
      std::printf("key %d: position %u length %u %s%s\n", i, kov::readLe16(ks), kov::readLe16(ks + 2),
                  ks[10] == btr::KeyTypeInteger ? "integer" : "string",
                  (kov::readLe16(ks + 4) & btr::KeyFlagDuplicates) ? " duplicates" : "");
    }
  }
  std::vector<uint8_t> data(btr::MaxRecordLength);
  // The first round steps to the first record, later ones to the next. If the stat call failed,
  // the loop is skipped and its status is reported at the end.
  for (uint16_t op = btr::OpStepFirst; st == 0; op = btr::OpStepNext) {
    len = uint32_t(data.size());
    st = BTRCALL(op, block, data.data(), &len, key, sizeof key, 0);
    if (st) break;
    uint32_t pos = 0;
    uint8_t cell[4];
    uint32_t four = 4;
    // If the position cannot be read, the record is still printed, with position 0.
    if (BTRCALL(btr::OpGetPosition, block, cell, &four, key, sizeof key, 0) == 0) pos = kov::readLe32(cell);
    std::printf("%u %u ", pos, len);
    for (uint32_t i = 0; i < len; ++i) std::printf("%02x", data[i]);
    std::printf("\n");
  }
  // The result of the close is not stored, so st still tells why reading stopped.
  BTRCALL(btr::OpClose, block, nullptr, &len, key, sizeof key, 0);
  // Running off the end is the normal way out of the loop; another status means the dump is
  // incomplete.
  if (st != btr::StatusEndOfFile) {
    std::fprintf(stderr, "btrutil: dump %s: status %u\n", file, st);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Guarantees that argv[2] exists for the commands below; create checks for its further arguments
  // itself.
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  if (cmd == "create") return create(argc, argv);
  if (cmd == "dump" && argc == 3) return dump(argv[2]);
  if (cmd == "compact" && argc == 3) {
    uint16_t st = BtrCompact(argv[2]);
    if (st) std::fprintf(stderr, "btrutil: compact %s: status %u\n", argv[2], st);
    return st ? 1 : 0;
  }
  return usage();
}
