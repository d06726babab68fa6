// host_core.h: the host side of starting an image, shared by every program
// and library that starts objengine (launchers, call-in library, transaction
// program stubs): the host variants with their IniOptionTable, the host's
// UserPrimitiveTable, the host's own command-line options and the image
// file search, and the host user primitives with their callbacks.
//
// Invariants:
//  - A host selects its variant once, before parseHostOptions; the variant
//    fixes the ini rows the VM reads and whether "-ini:" is an option.
//  - Every copy from the command line into a 2048-byte field of the image
//    record is cut at 2047 characters and ends with a NUL.
//  - The current image record is process-wide: the callbacks given to the
//    window system reach the image through it.
#pragma once
#include <stdint.h>

#include "objengine.h"
#include "pm.h"

enum HostKind : int32_t {
  HostLauncher = 0,         // kov, conlaunch: 11 ini rows, -ini:
  HostTransactionStub = 1,  // txnstub, txnstarter: 10 ini rows, -ini:
  HostCallin = 2            // callin: 9 ini rows, no -ini:
};

#ifdef __cplusplus
extern "C" {
#endif

// ---- variants and tables --------------------------------------------------

void selectHostVariant(HostKind kind);
HostKind hostVariant(void);
// The IniOptionTable of the selected variant (targets as last bound).
const IniOption* hostIniOptionTable(void);
// The host's UserPrimitiveTable: the window and file groups.
const UserPrimitiveGroup* hostUserPrimitives(void);
// The groups themselves, for hosts that add their own group.
extern const UserPrimitive hostWindowPrimitives[];
extern const UserPrimitive hostFilePrimitives[];

// ---- options and the image file -------------------------------------------

// 1 when an image file was settled, 0 when none was found (report 33).
int32_t parseHostOptions(int argc, char** argv, char** envp, ImageRecord* image);
// Called by parseHostOptions; 1 or 0 as above.
int32_t resolveImageFileName(int argc, char** argv, char** envp, ImageRecord* image);
// 0 when both have the same length and equal letters after lower-casing.
int32_t equalsIgnoreCase(const char* text, const char* pattern);

// ---- the current image record ---------------------------------------------

ImageRecord* hostCurrentImage(void);
void setHostCurrentImage(ImageRecord* image);

// ---- host user primitives -------------------------------------------------

int32_t OSRead(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t OSOpen(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t OSClose(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t OSWrite(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t OSLSeek(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t OSSize(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t OSUnlink(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t installWindowProc(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t installHelpHookProc(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
int32_t notifySleepInOS(VmContext* context, int32_t argumentCount, int32_t receiverIndex);

// Callbacks handed to the window system and the VM.
MRESULT windowProcCallback(HWND window, ULONG message, MPARAM parameter1, MPARAM parameter2);
BOOL helpHookCallback(uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4,
                      uint32_t word5);
void wakeSleepingQueue(void);

// The 32-bit addresses the image is given for the two callbacks: small
// trampolines in low memory that jump to them (0 when none could be made).
uint32_t windowProcCallbackAddress(void);
uint32_t helpHookCallbackAddress(void);

#ifdef __cplusplus
}
#endif
