// template_check: makes the builder's template from the runtime stub's
// library and refuses one the builder could not rename. The template must
// hold the 8-byte template name exactly twice (program-name record and
// soname), the record first with its length byte 8 before it, and every
// occurrence inside one of the builder's 65500-byte chunks.
//
//   template_check LIBRARY TEMPLATE
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: template_check LIBRARY TEMPLATE\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(in);

  static const char kName[] = {'T', 'X', 'N', 'B', 'A', 'T', 'C', 'H'};
  constexpr size_t kChunk = 65500;
  std::vector<size_t> at;
  for (size_t i = 0; i + 8 <= bytes.size(); ++i)
    if (memcmp(&bytes[i], kName, 8) == 0) at.push_back(i);
  bool ok = at.size() == 2 && at[0] > 0 && bytes[at[0] - 1] == 8 && at[0] % kChunk != 0;
  for (size_t a : at) ok = ok && a / kChunk == (a + 7) / kChunk;
  if (!ok) {
    fprintf(stderr, "template_check: %s: %zu occurrences of the template name", argv[1], at.size());
    for (size_t a : at) fprintf(stderr, " at %#zx (byte before %#x)", a, a ? bytes[a - 1] : 0u);
    fprintf(stderr, "; need 2, the first after its length byte 8, none across a chunk\n");
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
