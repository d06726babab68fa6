// fuzz_header.cpp: the re-save's check of an input file, on arbitrary
// bytes. The first input byte sets how many bytes each read answers (1 to
// 32), the rest is the file. A fake VM serves the file from memory and
// checks what reaches it: the load runs only for a header with the magic and
// version 1 or 2 (after conversion when its mark is swapped), the file is
// closed before the load and exactly once, the image record is released
// exactly once, and the header handed to the save is the one the re-save
// builds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image_header.h"
#include "resave.h"

namespace {

using namespace imgsaver;

const uint8_t* gFile;
size_t gSize, gPos, gChunk;
int gOpen, gCloses, gShutdowns;
bool gLoaded;
ImageFileHeader gExpected;
ImageRecord gImage;
VmContext gContext;

void check(bool ok) {
  if (!ok) abort();
}

int32_t load(const char*, ImageRecord* image) {
  check(gOpen == 0 && gCloses == 1);
  check(gExpected.magic == kImageMagic && (gExpected.version == 1 || gExpected.version == 2));
  gLoaded = true;
  image->imageVersion = gExpected.version;
  return 0;
}
int32_t save(VmContext* context, const char*, const void* header) {
  check(gLoaded && context == &gContext);
  const auto* h = static_cast<const ImageFileHeader*>(header);
  check(h->magic == kImageMagic && h->version == gExpected.version &&
        h->byteOrderMark == kByteOrderMark && h->headerLength == 32 && h->value1 == 1 &&
        h->value2 == 2 && h->flags == 0 && h->trailer == kHeaderTrailer);
  return 0;
}
uint32_t value1(VmContext*) { return 1; }
uint32_t value2(VmContext*) { return 2; }
void swapHeader(void* header) {
  auto* w = static_cast<uint32_t*>(header);
  for (int i = 0; i < 8; ++i) w[i] = __builtin_bswap32(w[i]);
}
intptr_t privateCall(int32_t id) {
  switch (id) {
    case kEntryLoadImage: return reinterpret_cast<intptr_t>(&load);
    case kEntrySaveImage: return reinterpret_cast<intptr_t>(&save);
    case kEntryHeaderValue1: return reinterpret_cast<intptr_t>(&value1);
    case kEntryHeaderValue2: return reinterpret_cast<intptr_t>(&value2);
    case kEntrySwapHeader: return reinterpret_cast<intptr_t>(&swapHeader);
    default: return -1;
  }
}
ImageRecord* initializeImage() {
  memset(&gImage, 0, sizeof gImage);
  memset(&gContext, 0, sizeof gContext);
  gImage.vmContext = &gContext;
  gContext.imageRecord = &gImage;
  return &gImage;
}
void shutdownImage(ImageRecord* image) {
  check(image == &gImage);
  ++gShutdowns;
}
int32_t fileOpen(const char*, int32_t, int32_t) {
  ++gOpen;
  return 5;
}
int32_t fileRead(int32_t fd, void* buffer, int32_t count) {
  check(fd == 5 && gOpen == 1 && count > 0);
  size_t n = std::min({size_t(count), gChunk, gSize - gPos});
  memcpy(buffer, gFile + gPos, n);
  gPos += n;
  return int32_t(n);
}
int32_t fileClose(int32_t fd) {
  check(fd == 5);
  --gOpen;
  ++gCloses;
  return 0;
}

const VmEntries kVm = {privateCall, initializeImage, shutdownImage, fileOpen, fileRead, fileClose};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  gChunk = 1 + data[0] % 32;
  gFile = data + 1;
  gSize = size - 1;
  gPos = 0;
  gOpen = gCloses = gShutdowns = 0;
  gLoaded = false;
  memset(&gExpected, 0, sizeof gExpected);
  if (gSize >= 32) {
    memcpy(&gExpected, gFile, 32);
    if (gExpected.byteOrderMark == kSwappedByteOrderMark) swapHeader(&gExpected);
  }
  int32_t rc = loadAndSave(kVm, "in", "out");
  check(gOpen == 0 && gCloses == 1 && gShutdowns == 1);
  bool valid = gSize >= 32 && gExpected.magic == kImageMagic &&
               (gExpected.version == 1 || gExpected.version == 2);
  if (gSize < 32)
    check(rc == 34);
  else if (!valid)
    check(rc == 37);
  else
    check(rc == 0 && gLoaded);
  return 0;
}
