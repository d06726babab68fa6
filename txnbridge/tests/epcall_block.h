// Test helpers: an EPCALL_BLOCK builder and a fixture that runs a transaction
// on the monitor stand-in with the bridge initialised.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "bridge.h"
#include "txnmonitor_sim.h"

// A command block on the ordinary heap, sized exactly, so the sanitizer sees
// any access beyond it. Option count defaults to the verb's option count.
class CallBlock {
 public:
  explicit CallBlock(uint32_t verb, uint32_t areaSize = 512);
  CallBlock(uint32_t verb, const char* name, uint32_t areaSize = 512);

  CallBlock& give(std::initializer_list<int> options);
  CallBlock& giveMask(uint32_t mask);
  CallBlock& count(uint32_t n);
  CallBlock& name(const char* text);
  CallBlock& version(const char* text);
  CallBlock& argumentLength(uint32_t n);
  CallBlock& put16(uint32_t offset, uint16_t v);
  CallBlock& put32(uint32_t offset, uint32_t v);
  CallBlock& text(uint32_t offset, const char* s);  // bytes of s, no NUL
  CallBlock& presetResp(uint32_t resp, uint32_t resp2);

  int32_t run();
  uint8_t* bytes() { return bytes_.data(); }
  uint8_t* area() { return bytes_.data() + kCallArgumentArea; }
  uint8_t* field(uint32_t offset) { return area() + offset; }
  uint32_t get32(uint32_t offset) const;
  uint16_t get16(uint32_t offset) const;
  int32_t result() const;
  uint32_t resp() const;
  uint32_t resp2() const;
  uint32_t verbNumber() const;
  uint8_t flag(int option) const { return bytes_[kCallGivenFlags + option]; }

 private:
  std::vector<uint8_t> bytes_;
};

// Low-memory data the image would point at from a 32-bit field.
uint32_t lowData(const void* bytes, size_t length);

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The n-th command recorded (from the end when negative: -1 = last).
  const MonitorEvent& command(int n = -1);
  size_t commands() { return monitorSimCommandCount(); }
  void script(uint32_t resp, uint32_t resp2 = 0);
  uint8_t* block() { return static_cast<uint8_t*>(monitorBlockPointer); }
  std::vector<uint32_t> eventKinds();

  uint8_t* initBlock_ = nullptr;
};

std::vector<uint32_t> words(std::initializer_list<uint32_t> w);
