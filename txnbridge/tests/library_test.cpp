// libtxnbridge.so as a transaction stub sees it: loaded at run time,
// exactly two exports, and one monitor instance shared with its loader (the
// library's commands land in the same stand-in the test controls).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "lowmem.h"
#include "os.h"
#include "txnbridge.h"
#include "txnmonitor_sim.h"

namespace {

using Entry = int32_t (*)(void*);

TEST(BridgeLibrary, LoadsByNameAndRunsCommandsOnTheSharedMonitor) {
  kov::os::Module m;
  std::string error;
  // The stubs load "TXNBRIDGE" from their own folder; a test program lives
  // elsewhere, so it names the file in the program folder directly.
  std::string path = std::string(KOV_BIN_DIR) + "/" + kov::os::moduleFileName("TXNBRIDGE");
  ASSERT_EQ(kov::os::loadModule(path, &m, &error), 0) << error;
  auto cicsinit = reinterpret_cast<Entry>(kov::os::moduleSymbol(m, "CICSINIT"));
  auto epcall = reinterpret_cast<Entry>(kov::os::moduleSymbol(m, "EPCALL"));
  ASSERT_NE(cicsinit, nullptr);
  ASSERT_NE(epcall, nullptr);
  // The engine's own functions stay inside the library.
  EXPECT_EQ(kov::os::moduleSymbol(m, "_ZN9txnbridge6bridgeEv"), nullptr);

  auto block = static_cast<uint8_t*>(monitorSimBegin(nullptr));
  std::vector<uint8_t> call(kCallArgumentArea + 16, 0);
  kov::writeLe32(call.data() + kCallVerbNumber, 17);
  memcpy(call.data() + kCallVerbName, "SYNCPOINT", 9);
  EXPECT_EQ(epcall(call.data()), -10);  // before CICSINIT

  auto init = static_cast<uint8_t*>(lowAlloc(kInitBlockSize));
  kov::writeLe32(init + kInitInterfaceBlock, lowAddress(block));
  ASSERT_EQ(cicsinit(init), 0);
  EXPECT_EQ(monitorBlockPointer, block);
  kov::writeLe32(call.data() + kCallOptionCount, 1);
  call[kCallGivenFlags] = 1;
  MonitorScriptedResponse r{};
  r.resp = 13;
  r.resp2 = 2;
  monitorSimScript(&r);
  EXPECT_EQ(epcall(call.data()), 0);
  EXPECT_EQ(kov::readLe32(call.data() + kCallResp), 13u);
  EXPECT_EQ(kov::readLe32(call.data() + kCallResp2), 2u);
  ASSERT_EQ(monitorSimCommandCount(), 1u);
  EXPECT_EQ(monitorSimCommand(0)->commandCode, 98);
  EXPECT_EQ(monitorSimConditionCount(), 1u);
  EXPECT_EQ(monitorSimProtocolErrorCount(), 0u);
  monitorSimEnd();
  lowFree(init);
  kov::os::freeModule(&m);
}

}  // namespace
