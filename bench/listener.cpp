// The observers of the baselines, in a unit of their own: the benchmarks call them through their
// virtual tables without seeing their definitions, so the calls can be neither inlined nor
// devirtualised.
#include "road.h"

#include <benchmark/benchmark.h>

namespace road {

namespace {

struct Counting final : Listener {
  void onMaster() override { benchmark::DoNotOptimize(++calls); }
  void onChange(int attr) override { benchmark::DoNotOptimize(calls += static_cast<unsigned>(attr) | 1); }
  void onNotificationException(int attr) override { benchmark::DoNotOptimize(calls += static_cast<unsigned>(attr)); }
  unsigned long calls = 0;
};

}  // namespace

Listener* newListener() { return new Counting; }

}  // namespace road
