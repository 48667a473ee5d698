// Longest-prefix lookups on a trie of 10^4 recorded mount paths (3 to 8
// components), beside the same lookups in a std::map of the paths: the
// support library's prefixState, and the path trie's prefixTypename, which
// answers the governing state's type name. scripts/bench prints the ratio of
// the times.
#include <Hul/PrefixTrie>
#include <pathtrie/PathTrie.h>

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Paths {
  std::vector<std::string> recorded;
  std::vector<std::string> queries;  // recorded ones with components added, and misses
};

Paths const& paths() {
  static Paths const p = [] {
    Paths p;
    std::mt19937 random(11);
    auto add = [&](std::string& path) { path.append("/c").append(std::to_string(random() % 12)); };
    for (int i = 0; i < 10000; ++i) {
      std::string path;
      for (int n = 3 + random() % 6; n > 0; --n) add(path);
      p.recorded.push_back(path);
    }
    for (int i = 0; i < 4096; ++i) {
      std::string q = p.recorded[random() % p.recorded.size()];
      for (int n = random() % 3; n > 0; --n) add(q);
      if (i % 8 == 0) q.insert(0, "/x");  // governed by nothing
      p.queries.push_back(q);
    }
    return p;
  }();
  return p;
}

void BM_PrefixTrieLookup(benchmark::State& state) {
  Zun::Ptr<Hul::PrefixTrie> const root = new Hul::PrefixTrie(Zun::Name("root"));
  for (std::string const& path : paths().recorded)
    root->prefixIs(Zun::String8(path), new Hul::PrefixTrieState);
  std::vector<Zun::String8> queries;
  for (std::string const& q : paths().queries) queries.emplace_back(q);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(root->prefixState(queries[i++ % queries.size()]).ptr());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PathTriePrefixTypename(benchmark::State& state) {
  Zun::Ptr<Hul::PathTrie> const root = Hul::pathTrieFactory(Zun::Name("root"));
  for (std::string const& path : paths().recorded) {
    Zun::Ptr<Hul::PathTrieState> const s = Hul::pathTrieStateFactory();
    s->pTypenameIs(Zun::String8("T"));
    root->prefixIs(Zun::String8(path), s);
  }
  std::vector<Zun::String8> queries;
  for (std::string const& q : paths().queries) queries.emplace_back(q);
  std::size_t i = 0;
  for (auto _ : state) {
    Zun::String8 const typeName = root->prefixTypename(queries[i++ % queries.size()]);
    benchmark::DoNotOptimize(typeName.length());
  }
  state.SetItemsProcessed(state.iterations());
}

// Each prefix that ends at a component boundary, longest first, looked up without a copy.
void BM_StdMapLongestPrefix(benchmark::State& state) {
  std::map<std::string, std::string, std::less<>> map;
  for (std::string const& path : paths().recorded) map.emplace(path, "T");
  std::size_t i = 0;
  for (auto _ : state) {
    std::string_view const q = paths().queries[i++ % paths().queries.size()];
    std::string const* found = nullptr;
    for (std::size_t end = q.size(); end > 0; end = q.rfind('/', end - 1)) {
      auto const it = map.find(q.substr(0, end));
      if (it != map.end()) {
        found = &it->second;
        break;
      }
      if (end == 0) break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_StdMapLongestPrefix);
BENCHMARK(BM_PrefixTrieLookup);
BENCHMARK(BM_PathTriePrefixTypename);

BENCHMARK_MAIN();
