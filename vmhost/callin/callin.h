// callin.h: the call-in library. Another program starts an image inside
// its own process with zostart, sends it requests with zorun (two short
// texts and a block of bytes, answered by a 32-bit number) and stops it
// with zostop. The image registers during its start-up, through the user
// primitive ZOInitialize, the shared block that requests are placed in and
// the receiver and selector of the message that serves them.
//
// Every call does nothing when its result-code pointer is null; otherwise it
// first sets the code to 0. One caller thread at a time; the image runs on
// the calling thread.
#pragma once
#include <stdint.h>

// Result codes.
#define ZO_OK 0
#define ZO_NULL_ARGUMENT 4001
#define ZO_NO_MEMORY 4002
#define ZO_START_FAILED 4003
#define ZO_NO_IMAGE_FILE 4004
#define ZO_BAD_HANDLE 4005
#define ZO_NOT_REGISTERED 4006
#define ZO_NO_DATA 4007
#define ZO_NO_IMAGE 4008

#define ZO_MAGIC 0x0A0B0C0Du
#define ZO_TEXT 64  // characters of the image name and of each request text

// The handle block zostart allocates and whose address it stores in the
// caller's place. Its layout is the library's own.
struct ImageRecord;
struct CallinHandle {
  uint32_t magic;             // ZO_MAGIC once started; cleared by zostop
  char imageName[ZO_TEXT + 1];
  int32_t argumentCount;      // 3
  char* arguments[12];        // "ZOXT", imageArgument, lconArgument, null
  char* environment[1];       // empty
  char imageArgument[ZO_TEXT + 4];  // "-i" + name + NUL
  char lconArgument[8];       // "-lcon"
  ImageRecord* image;
  uint32_t sharedBlock;       // address registered by the image
  uint32_t receiver;          // ObjectRef registered by the image
  uint32_t selector;          // ObjectRef registered by the image
};

// The request block in the image's memory.
struct CallinSharedBlock {
  uint32_t length;            // the request's byte count (0 when none)
  uint32_t data;              // address of the request's bytes (0 when none)
  char text1[ZO_TEXT];        // NUL-padded, no NUL when full
  char text2[ZO_TEXT];
};
static_assert(sizeof(CallinSharedBlock) == 136, "shared block layout");

#ifdef __cplusplus
extern "C" {
#endif

void zostart(const char* imageName, void** handlePlace, int32_t* resultCode);
void zorun(void** handlePlace, const char* text1, const char* text2, int32_t length,
           const void* data, int32_t* resultCode, uint32_t* result);
void zostop(void** handlePlace, int32_t* resultCode);

#ifdef __cplusplus
}
#endif
