// Setters and the notification walk, each beside a baseline in this binary.
// scripts/bench runs them and prints each case as a ratio to its baseline.
#include <varnel/Varnel.h>

#include <benchmark/benchmark.h>
#include <boost/signals2.hpp>

#include <memory>
#include <vector>

#include "bare.h"
#include "road.h"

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

// A setter given the value it holds, beside the bare compare-and-return it should cost: the same
// loads in every iteration (the field of an object that has escaped, so each clobber of memory
// makes it be read again).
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
// The held value given to a compare of E's, on an object that escapes as the entity does.
template <class E>
void heldValueLoop(benchmark::State& state) {
  auto const bare = std::make_unique<E>();
  E* const p = bare.get();
  benchmark::DoNotOptimize(p);
  bool v = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    p->masterIs(v);
  }
}
void BM_BareCompare(benchmark::State& state) { heldValueLoop<Bare>(state); }

// The same setter through the library boundary beside a compare-and-store of its own library's,
// given the held value and given a new value each time (the setter then stores and finds no
// observer to notify).
void BM_BareOutOfLineHeld(benchmark::State& state) { heldValueLoop<bare::Entity>(state); }
void BM_BareOutOfLineChanging(benchmark::State& state) {
  auto const bare = std::make_unique<bare::Entity>();
  bare::Entity* const p = bare.get();
  benchmark::DoNotOptimize(p);
  bool v = false;
  for (auto _ : state) p->masterIs(v = !v);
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

// The hand-written walk with the library's semantics: a snapshot of counted references in a
// buffer that lives with the entity (no heap copy per change), one real virtual call each (the
// observers are defined in another unit), an exception handed to the observer that threw, and an
// entry that only the snapshot still holds released without a call.
struct HandWritten {
  bool master = false;
  std::vector<road::Listener*> listeners;
  std::vector<road::Listener*> snapshot;  // reused: its capacity stays
  void masterIs(bool v) {
    if (master == v) return;
    master = v;
    if (listeners.empty()) return;
    snapshot.assign(listeners.begin(), listeners.end());
    for (road::Listener* l : snapshot) l->reference();
    std::size_t i = 0;
    while (i < snapshot.size()) {
      road::Listener* const l = snapshot[i];
      try {
        l->onMaster();
      } catch (...) {
        l->onNotificationException(258);
      }
      l->release();
      ++i;
      while (i < snapshot.size() && snapshot[i]->references == 1) snapshot[i++]->release();
    }
  }
};
void BM_HandWrittenLoop(benchmark::State& state) {
  HandWritten entity;
  for (int i = 0; i < state.range(0); ++i) entity.listeners.push_back(road::newListener());
  bool v = false;
  for (auto _ : state) entity.masterIs(v = !v);
  for (road::Listener* l : entity.listeners) l->release();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BoostSignals2(benchmark::State& state) {
  boost::signals2::signal<void()> onMaster;
  std::vector<road::Listener*> owned;
  for (int i = 0; i < state.range(0); ++i) {
    road::Listener* l = owned.emplace_back(road::newListener());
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
  for (road::Listener* l : owned) l->release();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_BareCompare);
BENCHMARK(BM_SetterHeldValue);
BENCHMARK(BM_SetterNoObservers);
BENCHMARK(BM_BareOutOfLineHeld);
BENCHMARK(BM_BareOutOfLineChanging);
BENCHMARK(BM_HandWrittenLoop)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_SetterNotifying)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_BoostSignals2)->Arg(1)->Arg(4)->Arg(16);

BENCHMARK_MAIN();
