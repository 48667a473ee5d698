// Setters and the notification walk, each beside a baseline in this binary.
// scripts/bench runs them and prints each case as a ratio to its baseline.
#include <varnel/Varnel.h>

#include <benchmark/benchmark.h>
#include <boost/signals2.hpp>

#include <memory>
#include <vector>

namespace {

struct Counter : Varnel::Config::Notifiee {
  void onMaster() override { benchmark::DoNotOptimize(++calls); }
  long calls = 0;
};

Zun::Ptr<Counter> watch(Zun::Ptr<Varnel::Config> const& config) {
  Zun::Ptr<Counter> c = new Counter;
  c->isRegisteredNotifieeIs(true);
  c->notifierIs(config);
  return c;
}

// A setter given the value it holds, beside the bare compare-and-return it should cost.
void BM_SetterHeldValue(benchmark::State& state) {
  auto config = Varnel::configFactory("config");
  bool v = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    config->masterIs(v);
  }
}
struct Bare {
  bool master = false;
  void masterIs(bool v) {
    if (master == v) return;
    master = v;
  }
};
void BM_BareCompare(benchmark::State& state) {
  Bare bare;
  bool v = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    bare.masterIs(v);
    benchmark::DoNotOptimize(bare);
  }
}

void BM_SetterNoObservers(benchmark::State& state) {
  auto config = Varnel::configFactory("config");
  bool v = false;
  for (auto _ : state) {
    config->masterIs(v = !v);
  }
}

void BM_SetterNotifying(benchmark::State& state) {
  auto config = Varnel::configFactory("config");
  std::vector<Zun::Ptr<Counter>> observers;
  for (int i = 0; i < state.range(0); ++i) observers.push_back(watch(config));
  bool v = false;
  for (auto _ : state) config->masterIs(v = !v);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The hand-written walk: copy the observer pointers, one virtual call each.
struct Listener {
  virtual ~Listener() = default;
  virtual void onMaster() { benchmark::DoNotOptimize(++calls); }
  long calls = 0;
};
struct HandWritten {
  bool master = false;
  std::vector<Listener*> listeners;
  void masterIs(bool v) {
    if (master == v) return;
    master = v;
    std::vector<Listener*> const snapshot = listeners;
    for (Listener* l : snapshot) l->onMaster();
  }
};
void BM_HandWrittenLoop(benchmark::State& state) {
  HandWritten entity;
  std::vector<std::unique_ptr<Listener>> owned;
  for (int i = 0; i < state.range(0); ++i) entity.listeners.push_back(owned.emplace_back(new Listener).get());
  bool v = false;
  for (auto _ : state) entity.masterIs(v = !v);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BoostSignals2(benchmark::State& state) {
  boost::signals2::signal<void()> onMaster;
  std::vector<std::unique_ptr<Listener>> owned;
  for (int i = 0; i < state.range(0); ++i) {
    Listener* l = owned.emplace_back(new Listener).get();
    onMaster.connect([l] { l->onMaster(); });
  }
  bool master = false;
  bool v = false;
  for (auto _ : state) {
    v = !v;
    if (master != v) {
      master = v;
      onMaster();
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_BareCompare);
BENCHMARK(BM_SetterHeldValue);
BENCHMARK(BM_SetterNoObservers);
BENCHMARK(BM_HandWrittenLoop)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_SetterNotifying)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_BoostSignals2)->Arg(1)->Arg(4)->Arg(16);

BENCHMARK_MAIN();
