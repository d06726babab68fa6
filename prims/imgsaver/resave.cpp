// resave.cpp: loading an image file into a fresh image record and saving it
// again under another name with a freshly built 32-byte header.
//
// The library only checks the input's header and builds the output's;
// loading, saving and the header values are objengine's private entries,
// obtained by number. Resources are released in reverse order on every
// path: the input file is closed before loading (and on every exit while it
// is open), and the image record is shut down on every exit after it was
// obtained.
#include "resave.h"

#include <cstring>

#include "image_header.h"

namespace imgsaver {
namespace {

using LoadImage = int32_t (*)(const char* fileName, ImageRecord* image);
using SaveImage = int32_t (*)(VmContext* context, const char* fileName, const void* header);
using HeaderValue = uint32_t (*)(VmContext* context);
using SwapHeader = void (*)(void* header);

struct PrivateEntries {
  LoadImage load;
  SaveImage save;
  HeaderValue value1;
  HeaderValue value2;
  SwapHeader swap;
};

// Obtains the five entries in their fixed order; false at the first the VM
// lacks.
bool obtainEntries(const VmEntries& vm, PrivateEntries* out) {
  intptr_t e[5];
  const int32_t ids[5] = {kEntryLoadImage, kEntrySaveImage, kEntryHeaderValue1,
                          kEntryHeaderValue2, kEntrySwapHeader};
  for (int i = 0; i < 5; ++i) {
    e[i] = vm.privateCall(ids[i]);
    if (e[i] == -1 || e[i] == 0) return false;
  }
  out->load = reinterpret_cast<LoadImage>(e[0]);
  out->save = reinterpret_cast<SaveImage>(e[1]);
  out->value1 = reinterpret_cast<HeaderValue>(e[2]);
  out->value2 = reinterpret_cast<HeaderValue>(e[3]);
  out->swap = reinterpret_cast<SwapHeader>(e[4]);
  return true;
}

bool writtenMostSignificantFirst() {
  const uint32_t probe = 0xFF000000u;
  uint8_t first;
  memcpy(&first, &probe, 1);
  return first == 0xFF;
}

// Reads the input's header: 0, or 34 when fewer than 32 bytes arrive.
// Reads until the header is complete, so a short read that is not the end
// of the file does not count as a short header.
int32_t readHeader(const VmEntries& vm, int32_t fd, ImageFileHeader* header) {
  uint8_t* p = reinterpret_cast<uint8_t*>(header);
  int32_t have = 0;
  while (have < int32_t(sizeof *header)) {
    int32_t n = vm.fileRead(fd, p + have, int32_t(sizeof *header) - have);
    if (n <= 0) return VmErrorImageRead;
    have += n;
  }
  return 0;
}

// Opens and checks the input's header, closing the file on every path.
int32_t checkInput(const VmEntries& vm, const PrivateEntries& entries, const char* input) {
  int32_t fd = input ? vm.fileOpen(input, RyOpenRead, 0) : -1;
  if (fd < 0) return VmErrorImageNotFound;
  ImageFileHeader header;
  int32_t rc = readHeader(vm, fd, &header);
  if (rc == 0) {
    if (header.byteOrderMark == kSwappedByteOrderMark) entries.swap(&header);
    if (header.magic != kImageMagic || (header.version != 1 && header.version != 2))
      rc = VmErrorNotAnImage;
  }
  vm.fileClose(fd);
  return rc;
}

int32_t resaveLoaded(const PrivateEntries& entries, ImageRecord* image, const char* input,
                     const char* output) {
  if (int32_t rc = entries.load(input, image)) return rc;
  VmContext* context = image->vmContext;
  // A version 1 image is saved without its active frames.
  if (image->imageVersion == 1) context->frameChain = RY_NIL;
  ImageFileHeader header;
  header.magic = kImageMagic;
  header.version = image->imageVersion;
  header.byteOrderMark = kByteOrderMark;
  header.headerLength = kHeaderLength;
  header.value1 = entries.value1(context);
  header.value2 = entries.value2(context);
  header.flags = writtenMostSignificantFirst() ? kBigEndianWriter : 0;
  header.trailer = kHeaderTrailer;
  image->saveSetting = kResaveSetting;
  return entries.save(context, output, &header);
}

}  // namespace

int32_t loadAndSave(const VmEntries& vm, const char* input, const char* output) {
  PrivateEntries entries;
  if (!obtainEntries(vm, &entries)) return VmErrorMissingLibrary;
  ImageRecord* image = vm.initializeImage();
  if (!image) return VmErrorNoMemory;
  int32_t rc = checkInput(vm, entries, input);
  if (rc == 0) rc = resaveLoaded(entries, image, input, output);
  vm.shutdownImage(image);
  return rc;
}

}  // namespace imgsaver
