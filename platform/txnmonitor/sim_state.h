// The state of the monitor stand-in: one transaction per process, touched
// only from the transaction's thread (the entries) and from the controlling
// test or host between commands. Shared by the entries and the services.
#pragma once
#include <pthread.h>

#include <deque>
#include <string>
#include <vector>

#include "txnmonitor_sim.h"

namespace simmon {

struct Queue {
  std::string name;          // 4 bytes (TD) or 8 bytes (TS), as in the block
  bool temporaryStorage = false;
  std::vector<std::vector<uint8_t>> items;
  size_t next = 0;           // TS: next item for a read without ITEM
};

struct State {
  uint8_t* block = nullptr;
  void* areas[5] = {};
  pthread_t thread{};
  bool hasThread = false;

  bool recording = true;
  std::vector<MonitorEvent> events;
  uint32_t sequence = 0;
  std::vector<std::string> protocolErrors;

  std::deque<MonitorScriptedResponse> scripts;
  MonitorHook conditionHook = nullptr;
  void* conditionContext = nullptr;
  uint32_t returnExits = 0;
  uint32_t conditions = 0;

  std::string assign[12];
  int64_t clockMillis = -1;
  std::deque<std::vector<uint8_t>> input;
  std::vector<Queue> queues;
  std::string csmtFile;
  char screen[1920];
  size_t cursor = 0;
  int endState = kEndRunning;
  std::string endName;
  std::vector<void*> storage;      // GETMAIN blocks not yet freed
  void* setBuffer = nullptr;       // storage the last SET answer points into
};

State& state();
void protocolError(const char* format, ...) __attribute__((format(printf, 1, 2)));
MonitorEvent* newEvent(uint32_t kind);  // null while recording is off

// Answers one command that no script answered; returns RESP, sets *resp2.
uint32_t serveCommand(const COMMAND_DESCRIPTOR& d, void* const* pointers, uint32_t* resp2);
void resetServices();

}  // namespace simmon
