// The image binds the library by module and export name: every export must
// be visible by its unmangled name, and nothing of the library's own.
#include <dlfcn.h>

#include <gtest/gtest.h>

TEST(SockExports, EveryExportIsBoundByName) {
  void* lib = dlopen(KOV_BIN_DIR "/libsockprim.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const char* names[] = {
      "SciAccept",        "SciBind",          "SciConnect",          "SciListen",
      "SciShutdown",      "SciSoClose",       "SciSockInit",         "SciGetHostName",
      "SciGetPeerName",   "SciGetSockName",   "SciGetSockOpt",       "SciSetSockOpt",
      "SciIoctl",         "SciSelect",        "SciRecv",             "SciSend",
      "SciRecvFrom",      "SciSendTo",        "SciRecvSafe",         "SciSendSafe",
      "SciGetHostByName", "SciGetHostByAddr", "SciGetProtoByName",   "SciGetProtoByNumber",
      "SciGetServByName", "SciGetServByPort", "SciFdSetSize",        "SciVersion"};
  for (const char* n : names) EXPECT_NE(dlsym(lib, n), nullptr) << n;
  auto version = reinterpret_cast<int32_t (*)()>(dlsym(lib, "SciVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 30);
  EXPECT_EQ(dlsym(lib, "_ZN8sockprim14clampTransferEi"), nullptr);
  dlclose(lib);
}
