// A disabled trace statement beside an empty loop. scripts/bench prints the
// ratio; a disabled statement must cost next to nothing.
#include <Zun/Trace>

#include <benchmark/benchmark.h>

namespace {

Zun::TraceHandle& _defaultTraceHandle() {
  static Zun::TraceHandle handle(Zun::String8("TraceBench"), false);
  return handle;
}

struct State {
  Zun::String8 outputForm() const { return Zun::String8("<State>"); }
};

// The loop body both cases share: the counter kept in a register the compiler may not drop.
void BM_EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(++i);
  }
}

void BM_DisabledTraceStatement(benchmark::State& state) {
  State s;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(++i);
    Zun::trace(_defaultTraceHandle(), "TraceBench", 8, 84, "newStateIs", [&](std::ostream& os) {
      os << "virtual Hul::PrefixTrieState::Ptr Hul::PathTrie::newStateIs()"
         << " state: " << s.outputForm();
    });
  }
}

}  // namespace

BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_DisabledTraceStatement);

BENCHMARK_MAIN();
