// Test helpers (see epcall_block.h).
#include "epcall_block.h"

#include "common/bytes.h"
#include "lowmem.h"

// Builds command blocks byte by byte, hands them to EPCALL and sets up a simulated transaction
// around them. The constructor lays down a header that fits the verb, the chained setters then
// overwrite parts of it, run() passes the same bytes to EPCALL, and the getters read the answers
// back out of them. The fixture resets the bridge, begins the monitor and passes the addresses of
// its areas to CICSINIT, so a test can issue commands straight away. Afterwards it reports the
// monitor's protocol errors before ending it.
CallBlock::CallBlock(uint32_t verb, uint32_t areaSize)
    : CallBlock(verb, txnbridge::verbDef(verb) ? txnbridge::verbDef(verb)->name : "", areaSize) {}

// The vector starts zeroed, so no option counts as given until a setter marks it. A verb number
// without a definition gets an option count of 0 instead of failing here, which lets a test send
// it to EPCALL.
CallBlock::CallBlock(uint32_t verb, const char* verbName, uint32_t areaSize)
    : bytes_(kCallArgumentArea + areaSize, 0) {
  kov::writeLe32(bytes() + kCallVerbNumber, verb);
  const txnbridge::VerbDef* v = txnbridge::verbDef(verb);
  kov::writeLe32(bytes() + kCallOptionCount, v ? v->rowCount : 0);
  kov::writeLe32(bytes() + kCallArgumentLength, areaSize);
  name(verbName);
  version("04.05.00");
}

CallBlock& CallBlock::give(std::initializer_list<int> options) {
  for (int o : options) bytes_[kCallGivenFlags + o] = 1;
  return *this;
}
CallBlock& CallBlock::giveMask(uint32_t mask) {
  for (int i = 0; i < 32; ++i)
    if (mask >> i & 1u) bytes_[kCallGivenFlags + i] = 1;
  return *this;
}
CallBlock& CallBlock::count(uint32_t n) {
  kov::writeLe32(bytes() + kCallOptionCount, n);
  return *this;
}
CallBlock& CallBlock::name(const char* text) {
  // Clearing first keeps a shorter name from leaving the tail of the previous one. A name that
  // fills the field has no NUL after it.
  memset(bytes() + kCallVerbName, 0, kCallVerbNameSize);
  memcpy(bytes() + kCallVerbName, text, std::min<size_t>(strlen(text), kCallVerbNameSize));
  return *this;
}
CallBlock& CallBlock::version(const char* text) {
  memset(bytes() + kCallInterfaceVersion, 0, kCallInterfaceVersionSize);
  memcpy(bytes() + kCallInterfaceVersion, text, std::min<size_t>(strlen(text), kCallInterfaceVersionSize));
  return *this;
}
CallBlock& CallBlock::argumentLength(uint32_t n) {
  // Changes the stated length but not the vector, so a test can claim more or less than is
  // allocated.
  kov::writeLe32(bytes() + kCallArgumentLength, n);
  return *this;
}
CallBlock& CallBlock::put16(uint32_t offset, uint16_t v) {
  kov::writeLe16(field(offset), v);
  return *this;
}
CallBlock& CallBlock::put32(uint32_t offset, uint32_t v) {
  kov::writeLe32(field(offset), v);
  return *this;
}
CallBlock& CallBlock::text(uint32_t offset, const char* s) {
  memcpy(field(offset), s, strlen(s));
  return *this;
}
CallBlock& CallBlock::presetResp(uint32_t resp, uint32_t resp2) {
  kov::writeLe32(bytes() + kCallResp, resp);
  kov::writeLe32(bytes() + kCallResp2, resp2);
  return *this;
}
int32_t CallBlock::run() { return EPCALL(bytes()); }
uint32_t CallBlock::get32(uint32_t offset) const { return kov::readLe32(bytes_.data() + kCallArgumentArea + offset); }
uint16_t CallBlock::get16(uint32_t offset) const { return kov::readLe16(bytes_.data() + kCallArgumentArea + offset); }
int32_t CallBlock::result() const { return int32_t(kov::readLe32(bytes_.data() + kCallResult)); }
uint32_t CallBlock::resp() const { return kov::readLe32(bytes_.data() + kCallResp); }
uint32_t CallBlock::resp2() const { return kov::readLe32(bytes_.data() + kCallResp2); }
uint32_t CallBlock::verbNumber() const { return kov::readLe32(bytes_.data() + kCallVerbNumber); }

uint32_t lowData(const void* bytes, size_t length) {
  // An empty input still gets one byte, and so an address of its own. The caller frees the data
  // with lowFree(lowPointer(address)).
  void* p = lowAlloc(length ? length : 1);
  memcpy(p, bytes, length);
  return lowAddress(p);
}

void BridgeTest::SetUp() {
  txnbridge::bridgeReset();
  uint8_t* mb = static_cast<uint8_t*>(monitorSimBegin(nullptr));
  initBlock_ = static_cast<uint8_t*>(lowAlloc(kInitBlockSize));
  kov::writeLe32(initBlock_ + kInitInterfaceBlock, lowAddress(mb));
  kov::writeLe32(initBlock_ + kInitArea0, lowAddress(monitorSimArea(0)));
  kov::writeLe32(initBlock_ + kInitArea1, lowAddress(monitorSimArea(1)));
  // The numbering parts here: init areas 3 and 4 take monitor areas 2 and 3.
  kov::writeLe32(initBlock_ + kInitArea3, lowAddress(monitorSimArea(2)));
  kov::writeLe32(initBlock_ + kInitArea4, lowAddress(monitorSimArea(3)));
  ASSERT_EQ(CICSINIT(initBlock_), 0);
}

void BridgeTest::TearDown() {
  for (size_t i = 0; i < monitorSimProtocolErrorCount(); ++i)
    ADD_FAILURE() << "monitor protocol error: " << monitorSimProtocolError(i);
  txnbridge::bridgeReset();
  monitorSimEnd();
  lowFree(initBlock_);
}

const MonitorEvent& BridgeTest::command(int n) {
  size_t total = monitorSimCommandCount();
  // A negative n wraps as size_t and the sum wraps back: with 3 commands, -1 gives index 2. With
  // none recorded it gives the largest size_t, which the null check below is there to catch.
  size_t index = n < 0 ? total + size_t(n) : size_t(n);
  const MonitorEvent* e = monitorSimCommand(index);
  static MonitorEvent none{};
  if (!e) {
    ADD_FAILURE() << "no command " << n << " (" << total << " recorded)";
    return none;
  }
  return *e;
}

void BridgeTest::script(uint32_t resp, uint32_t resp2) {
  MonitorScriptedResponse r{};
  r.resp = resp;
  r.resp2 = resp2;
  monitorSimScript(&r);
}

std::vector<uint32_t> BridgeTest::eventKinds() {
  std::vector<uint32_t> k;
  for (size_t i = 0; i < monitorSimEventCount(); ++i) k.push_back(monitorSimEvent(i)->kind);
  return k;
}

std::vector<uint32_t> words(std::initializer_list<uint32_t> w) { return w; }
