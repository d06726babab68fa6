// The host variants, their IniOptionTables, the host's UserPrimitiveTable
// and the process-wide current image record.
//
// The three ini tables hold their keys from build time; the targets are
// bound to the record at hand by parseHostOptions before anything else it
// does (bindIniTargets). The tables differ only in how many of the rows
// they keep: the launchers all 11, the transaction stubs 10, the call-in
// library 9.
#include <atomic>
#include <cstddef>

#include "host_core.h"
#include "host_internal.h"

namespace {

// Keys and the offset of each key's field in the image record, in order.
struct IniRow {
  const char* key;
  size_t offset;
};
const IniRow kIniRows[] = {
    {"fixedSpaceSize", offsetof(ImageRecord, fixedSpaceSize)},
    {"newSpaceSize", offsetof(ImageRecord, newSpaceSize)},
    {"oldSpaceSize", offsetof(ImageRecord, oldSpaceSize)},
    {"allocationIncrement", offsetof(ImageRecord, allocationIncrement)},
    {"lowMinimum", offsetof(ImageRecord, lowMinimum)},
    {"maximumMemoryLimit", offsetof(ImageRecord, maximumMemoryLimit)},
    {"codeCacheSize", offsetof(ImageRecord, codeCacheSize)},
    {"runtimeFlags", offsetof(ImageRecord, runtimeFlags)},
    {"messageLevel", offsetof(ImageRecord, messageLevel)},
    {"copyOnWrap", offsetof(ImageRecord, copyOnWrap)},
    {"tenureFailedGCCount", offsetof(ImageRecord, tenureFailedGCCount)},
};
constexpr int kAllRows = int(sizeof kIniRows / sizeof kIniRows[0]);
static_assert(kAllRows == 11, "eleven ini rows");

#define INI_ROW(i) {kIniRows[i].key, nullptr, -1}
#define INI_END {nullptr, nullptr, -1}
IniOption launcherIniTable[] = {INI_ROW(0), INI_ROW(1), INI_ROW(2), INI_ROW(3),
                                INI_ROW(4), INI_ROW(5), INI_ROW(6), INI_ROW(7),
                                INI_ROW(8), INI_ROW(9), INI_ROW(10), INI_END};
IniOption stubIniTable[] = {INI_ROW(0), INI_ROW(1), INI_ROW(2), INI_ROW(3),
                            INI_ROW(4), INI_ROW(5), INI_ROW(6), INI_ROW(7),
                            INI_ROW(8), INI_ROW(9), INI_END};
IniOption callinIniTable[] = {INI_ROW(0), INI_ROW(1), INI_ROW(2), INI_ROW(3), INI_ROW(4),
                              INI_ROW(5), INI_ROW(6), INI_ROW(7), INI_ROW(8), INI_END};
#undef INI_ROW
#undef INI_END

std::atomic<int32_t> selected{HostLauncher};
std::atomic<ImageRecord*> currentImage{nullptr};

IniOption* tableOf(HostKind kind) {
  switch (kind) {
    case HostTransactionStub: return stubIniTable;
    case HostCallin: return callinIniTable;
    default: return launcherIniTable;
  }
}

}  // namespace

extern "C" {

const UserPrimitive hostWindowPrimitives[] = {{"installWindowProc", installWindowProc},
                                              {"installHelpHookProc", installHelpHookProc},
                                              {"notifySleepInOS", notifySleepInOS},
                                              {nullptr, nullptr}};
const UserPrimitive hostFilePrimitives[] = {
    {"OSRead", OSRead},   {"OSOpen", OSOpen}, {"OSClose", OSClose},   {"OSWrite", OSWrite},
    {"OSLSeek", OSLSeek}, {"OSSize", OSSize}, {"OSUnlink", OSUnlink}, {nullptr, nullptr}};

namespace {
const UserPrimitiveGroup kHostTable[] = {
    {0, hostWindowPrimitives}, {0, hostFilePrimitives}, {0, nullptr}};
}

void selectHostVariant(HostKind kind) { selected.store(kind); }
HostKind hostVariant(void) { return HostKind(selected.load()); }
const IniOption* hostIniOptionTable(void) { return tableOf(hostVariant()); }
const UserPrimitiveGroup* hostUserPrimitives(void) { return kHostTable; }

ImageRecord* hostCurrentImage(void) { return currentImage.load(); }
void setHostCurrentImage(ImageRecord* image) { currentImage.store(image); }

}  // extern "C"

void bindIniTargets(ImageRecord* image) {
  IniOption* t = tableOf(hostVariant());
  for (int i = 0; t[i].key != nullptr; ++i)
    t[i].target = reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(image) + kIniRows[i].offset);
}

bool hostTakesIniOption() { return hostVariant() != HostCallin; }
