// CALLCICS round trips: the development stub hands every command from the
// VM thread to the transaction thread and back; the runtime stub calls
// EPCALL directly. Both run the same image under the monitor's runner: N
// commands that EPCALL answers at once (an unknown verb), so the difference
// per command is the hand-over. The floor, measured in the same run, is a
// bare mutex/condition-variable ping-pong between two threads. Process
// start-up is taken out by also running an image without commands.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <unistd.h>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "tool_test_util.h"

namespace {

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double pingPongNs(int n) {
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;
  std::thread server([&] {
    std::unique_lock<std::mutex> l(m);
    for (int i = 0; i < n; ++i) {
      cv.wait(l, [&] { return turn == 1; });
      turn = 2;
      cv.notify_all();
    }
  });
  double s = seconds([&] {
    std::unique_lock<std::mutex> l(m);
    for (int i = 0; i < n; ++i) {
      turn = 1;
      cv.notify_all();
      cv.wait(l, [&] { return turn == 2; });
    }
  });
  server.join();
  return s * 1e9 / n;
}

std::string image(const std::string& module, int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(ttu::call("cicsVerb \"" + module + "\" \"NOSUCH\" 7"));
  return ttu::imageText(lines);
}

// Best of three runs of the library under simmon with image file `path`.
double runSeconds(const ttu::TempDir& dir, const std::string& library, ttu::RunOptions o) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    double s = seconds([&] { ttu::simmon(dir, library, {}, o); });
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  const int n = 20000;
  ttu::TempDir dir;
  ttu::writeFile(dir / "PGM.icx", "x");
  if (ttu::run(ttu::bin("txnbuild"), {dir / "PGM.icx"}).status != 0) {
    fprintf(stderr, "bench_txntools: txnbuild failed\n");
    return 1;
  }
  std::string batch = dir / "PGM.dll";
  ttu::writeFile(dir / "app.ini", "");
  ttu::RunOptions stubOptions;
  stubOptions.env["KOVCICSCNFNAME"] = dir / "app.ini";
  stubOptions.env["KOVCICSDEVIMAGE"] = dir / "DEV.icx";
  stubOptions.env["KOV_STARTUP_EVENT"] = "\\SEM32\\TXNBENCH" + std::to_string(getpid()) + "\\@STARTUP";
  ttu::RunOptions batchOptions;
  batchOptions.env["CICSWRK"] = dir.path;

  auto measure = [&](int count) {
    ttu::writeFile(dir / "DEV.icx", image("TXNSTUB", count));
    ttu::writeFile(dir / "PGM.icx", image(batch, count));
    return std::pair<double, double>{runSeconds(dir, ttu::bin("libtxnstub.so"), stubOptions),
                                     runSeconds(dir, batch, batchOptions)};
  };
  auto [stub0, batch0] = measure(0);
  auto [stubN, batchN] = measure(n);
  double stubPer = (stubN - stub0) * 1e9 / n, batchPer = (batchN - batch0) * 1e9 / n;
  double handOver = stubPer - batchPer;
  double floor = pingPongNs(200000);
  printf("bench_txntools: %d commands per image\n", n);
  printf("  txnbatch (direct EPCALL)   %8.0f ns per command (image interpreter included)\n", batchPer);
  printf("  txnstub  (hand-over)       %8.0f ns per command\n", stubPer);
  printf("  hand-over cost             %8.0f ns  floor (bare ping-pong) %.0f ns  ratio to floor %.2f\n",
         handOver, floor, handOver / floor);
  return 0;
}
