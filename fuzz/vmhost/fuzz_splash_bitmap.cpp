// Feeds arbitrary bytes to the splash bitmap checks, and a bitmap is made
// from every file they accept, exactly as the launcher would: any read
// outside the file's bytes is an ASan report.
#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that reads past the end are caught.
  std::vector<uint8_t> file(data, data + size);
  BITMAPINFOHEADER2 header;
  uint32_t offset = 0;
  if (parseSplashBitmap(file.data(), file.size(), &header, &offset)) {
    HBITMAP hbm = GpiCreateBitmap(0, &header, CBM_INIT, file.data() + offset, file.data() + 14);
    if (hbm) GpiDeleteBitmap(hbm);
  }
  return 0;
}
