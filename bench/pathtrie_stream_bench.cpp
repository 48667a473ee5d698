// A whole path trie of 10^4 recorded mount paths sent to a peer and applied there (every node through
// its own adapter, its state on its own id), beside the baseline: the same paths and type names
// written as a plain length-prefixed dump and read back into a std::map<std::string, std::string> on
// the receiving side. scripts/bench prints the ratio of the times; items are paths.
#include <pathtrie/PathTrie.h>

#include <benchmark/benchmark.h>

#include "recorded_paths.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr unsigned kPaths = bench::kRecordedPaths;

struct Recorded {
  std::vector<std::pair<std::string, std::string>> paths;  // path, type name
  Zun::Ptr<Hul::PathTrie> trie;
};

Recorded const& recorded() {
  static Recorded const r = [] {
    Recorded r;
    std::map<std::string, std::string> const unique = bench::recordedPaths();
    r.paths.assign(unique.begin(), unique.end());
    r.trie = Hul::pathTrieFactory("root");
    for (auto const& [path, type] : r.paths) {
      Zun::Ptr<Hul::PathTrieState> const s = Hul::pathTrieStateFactory();
      s->pTypenameIs(Zun::String8(type));
      s->flagsIs("r");
      r.trie->prefixIs(Zun::String8(path), s);
    }
    return r;
  }();
  return r;
}

// Takes every adapter of the trie on out away again: the next iteration streams to a new peer.
void detach(Hul::PathTrie& node, Zun::Ptr<Zun::NboAttrLog::Out> const& out) {
  Zun::Ptr<Zun::NboAttrLog::Out const> const o(out);
  if (Zun::Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = node.zunNboAttrLogSa(o)) sa->notifierIs(nullptr);
  if (Zun::Ptr<Hul::PrefixTrieState> const s = node.state()) {
    if (Zun::Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = s->zunNboAttrLogSa(o)) sa->notifierIs(nullptr);
  }
  for (Hul::PathTrie::PathChildMap::IteratorConst i(&node.pathChildMap()); i; i.advance()) {
    detach(*const_cast<Hul::PathTrie*>(i.ptr()), out);
  }
}

void BM_PathTrieWholeSend(benchmark::State& state) {
  Recorded const& r = recorded();
  int serial = 0;
  for (auto _ : state) {
    std::string const n = std::to_string(++serial);
    auto [a, b] = Zun::NboAttrLog::connectionPair(Zun::Name(("bench.a" + n).c_str()), Zun::Name(("bench.b" + n).c_str()),
                                                  4u << 20);
    b->demuxer()->entityIdEndIs(1);
    a->demuxer()->streamEntity(r.trie, Zun::streamFlag::enabled);
    do {
      a->demuxer()->serviceFlowOuts();
    } while (b->demuxer()->processInput() != 0);
    Zun::Ptr<Hul::PathTrie> const mirror = Zun::ptr_cast<Hul::PathTrie>(b->demuxer()->mirror("root"));
    benchmark::DoNotOptimize(mirror->prefixTypename(Zun::String8(r.paths.back().first)));
    state.PauseTiming();
    detach(*r.trie, a->nboAttrLogOut());
    a->demuxer()->close();
    b->demuxer()->close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPaths);
}

// The baseline: each path and its type name as two length-prefixed texts, written, then read back
// into the map.
void BM_LengthPrefixedDumpToMap(benchmark::State& state) {
  Recorded const& r = recorded();
  for (auto _ : state) {
    std::vector<unsigned char> dump;
    auto put = [&](std::string const& s) {
      unsigned const n = static_cast<unsigned>(s.size());
      unsigned char const length[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                       static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
      dump.insert(dump.end(), length, length + 4);
      dump.insert(dump.end(), s.begin(), s.end());
    };
    for (auto const& [path, type] : r.paths) {
      put(path);
      put(type);
    }
    std::map<std::string, std::string> received;
    std::size_t at = 0;
    auto take = [&] {
      unsigned const n = unsigned{dump[at]} << 24 | unsigned{dump[at + 1]} << 16 | unsigned{dump[at + 2]} << 8 |
                         dump[at + 3];
      std::string s(reinterpret_cast<char const*>(dump.data() + at + 4), n);
      at += 4 + n;
      return s;
    };
    while (at < dump.size()) {
      std::string path = take();
      received.emplace(std::move(path), take());
    }
    benchmark::DoNotOptimize(received.size());
  }
  state.SetItemsProcessed(state.iterations() * kPaths);
}

}  // namespace

BENCHMARK(BM_LengthPrefixedDumpToMap);
BENCHMARK(BM_PathTrieWholeSend)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
