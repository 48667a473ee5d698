// A whole collection sent to a new peer and applied there, over the in-process pipes, beside
// inserting the same keys into a std::unordered_map.
#include <benchmark/benchmark.h>
#include <varnel/Varnel.h>

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Redundancy::RedundancyStatus;
using Zun::Ptr;

constexpr int kKeys = 100'000;

std::vector<std::string> const& keys() {
  static std::vector<std::string> const k = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kKeys; ++i) out.push_back("stage/" + std::to_string(i));
    return out;
  }();
  return k;
}

// Per iteration: a fresh pair of connections, the origin's record, the transfer of every key between
// its markers, and the peer's mirror holding them all. The origin is filled once, outside the timing.
void BM_CollectionTransfer(benchmark::State& state) {
  Ptr<RedundancyStatus> const origin = Redundancy::redundancyStatusFactory("bench");
  for (std::string const& k : keys()) origin->switchoverStageIs(k.c_str(), k.size() % 2 == 0);
  int serial = 0;
  for (auto _ : state) {
    std::string const n = std::to_string(++serial);
    auto [a, b] = Zun::NboAttrLog::connectionPair(("bench.coll.a" + n).c_str(), ("bench.coll.b" + n).c_str());
    a->demuxer()->streamEntity(origin, Zun::streamFlag::enabled);
    Ptr<RedundancyStatus> mirror;
    for (int round = 0; !mirror || mirror->switchoverStageMap().members() < kKeys; ++round) {
      if (round > 100'000) throw std::runtime_error("the transfer did not finish");
      a->demuxer()->serviceFlowOuts();
      b->demuxer()->processInput();
      if (!mirror) mirror = Zun::ptr_cast<RedundancyStatus>(b->demuxer()->mirror("bench"));
    }
    benchmark::DoNotOptimize(mirror.ptr());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_UnorderedMapInsert(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string, bool> map;
    for (std::string const& k : keys()) map.emplace(k, k.size() % 2 == 0);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_CollectionTransfer);
BENCHMARK(BM_UnorderedMapInsert);

}  // namespace

BENCHMARK_MAIN();
