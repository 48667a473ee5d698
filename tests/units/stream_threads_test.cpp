// Connections in separate threads: each thread streams its own path trie and redundancy status over
// its own socket pair, changes them, checks its mirrors and tears the pair down, again and again. The
// threads share only what the library shares behind their backs (type objects, names, the process's
// table of demuxers), with the thread-safe-pointer switch off and on. Run under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <pathtrie/PathTrie.h>
#include <varnel/Varnel.h>

#include <Zun/SocketConnection>
#include <ZunGen/StreamAdapterPattern>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Hul::PathTrie;
using Hul::PathTrieState;
using Redundancy::RedundancyStatus;
using Zun::Ptr;

constexpr int kThreads = 16;
constexpr int kRounds = 6;
constexpr unsigned kPaths = 40;

std::string pathOf(unsigned i) { return "/p" + std::to_string(i % 7) + "/q" + std::to_string(i); }

// The whole trie below node, as one text: each node's name, its state's type name, flags and status,
// then its children in name order.
std::string describe(PathTrie const& node) {
  std::string out = node.name().stdString();
  if (auto const* const s = dynamic_cast<PathTrieState const*>(node.state().ptr())) {
    out += "[" + s->pTypename().stdString() + "," + s->flags().stdString() + "," + std::to_string(s->status()) + "]";
  }
  std::map<std::string, std::string> children;
  for (PathTrie::PathChildMap::IteratorConst i(&node.pathChildMap()); i; i.advance()) {
    children[i->name().stdString()] = describe(*i.ptr());
  }
  out += "(";
  for (auto const& [name, text] : children) out += text + ";";
  return out + ")";
}

std::string describe(RedundancyStatus const& s, std::vector<std::string> const& keys) {
  std::string out = std::to_string(static_cast<int>(s.protocol())) + "," + std::to_string(static_cast<int>(s.mode())) +
                    "," + std::to_string(s.switchoverCapable()) + "," + std::to_string(static_cast<int>(s.hwMode())) +
                    "," + std::to_string(s.activeCellId()) + "," + std::to_string(static_cast<int>(s.peerMode())) +
                    "," + std::to_string(static_cast<int>(s.peerState())) + "," + std::to_string(s.peerActive());
  for (std::string const& k : keys) out += "," + k + "=" + std::to_string(s.switchoverStage(Zun::String8(k.c_str())));
  return out;
}

// Polls both ends until same() holds; false when it did not within the bound.
bool settle(Zun::SocketConnection& a, Zun::SocketConnection& b, std::function<bool()> const& same) {
  for (int i = 0; i < 20000; ++i) {
    a.poll(0);
    b.poll(0);
    if (a.pendingOutputBytes() == 0 && b.pendingOutputBytes() == 0 && same()) return true;
  }
  return same();
}

// One thread's work; the first failure, or empty.
std::string streamAndTearDown(int t) {
  Ptr<PathTrie> const trie = Hul::pathTrieFactory("root");
  Ptr<RedundancyStatus> const status = Redundancy::redundancyStatusFactory("status");
  std::vector<std::string> const keys = {"prepare", "switch", "done"};
  for (unsigned i = 0; i < kPaths; ++i) {
    Ptr<PathTrieState> const s = Hul::pathTrieStateFactory();
    s->pTypenameIs(Zun::String8(("Type" + std::to_string(i % 5)).c_str()));
    s->flagsIs("r");
    trie->prefixIs(Zun::String8(pathOf(i).c_str()), s);
  }
  for (int round = 0; round < kRounds; ++round) {
    std::string const n = std::to_string(t) + "." + std::to_string(round);
    auto pair = Zun::SocketConnection::pair(Zun::Name(("threads.a" + n).c_str()), Zun::Name(("threads.b" + n).c_str()));
    Ptr<Zun::SocketConnection> a = pair.first, b = pair.second;
    pair = {};
    a->streamEntity(trie, Zun::streamFlag::enabled);
    a->streamEntity(status, Zun::streamFlag::enabled);
    Ptr<PathTrie> mirrorTrie;
    Ptr<RedundancyStatus> mirrorStatus;
    auto const same = [&] {
      mirrorTrie = Zun::ptr_cast<PathTrie>(b->demuxer()->mirror("root"));
      mirrorStatus = Zun::ptr_cast<RedundancyStatus>(b->demuxer()->mirror("status"));
      return mirrorTrie && mirrorStatus && describe(*mirrorTrie) == describe(*trie) &&
             describe(*mirrorStatus, keys) == describe(*status, keys);
    };
    if (!settle(*a, *b, same)) return "round " + n + ": the mirrors were not whole";
    // Changes while the pair lives: states, a path added and one removed, the status and its collection.
    for (unsigned i = 0; i < kPaths; ++i) {
      Ptr<PathTrieState> const s = Zun::ptr_cast<PathTrieState>(trie->prefixState(Zun::String8(pathOf(i).c_str())));
      if (!s) continue;
      s->statusIs(static_cast<Zun::U8>(round * 7 + i));
      s->flagsIs(round % 2 ? "rw" : "r");
    }
    Ptr<PathTrieState> const added = Hul::pathTrieStateFactory();
    added->pTypenameIs("Added");
    trie->prefixIs(Zun::String8(("/added/r" + std::to_string(round)).c_str()), added);
    if (Ptr<PathTrie> const p = trie->pathChild("p3")) p->pathChildDel(Zun::Name(("q" + std::to_string(3 + 7 * round)).c_str()));
    status->modeIs(round % 2 ? Redundancy::RedundancyMode::active : Redundancy::RedundancyMode::standby);
    status->activeCellIdIs(static_cast<unsigned>(t * 100 + round));
    status->peerStateIs(round % 3 ? Election::inserted : Election::notInserted);
    status->switchoverStageIs(Zun::String8(keys[round % 3].c_str()), round % 2 == 0);
    if (!settle(*a, *b, same)) return "round " + n + ": the mirrors did not follow the changes";
    mirrorTrie = nullptr;
    mirrorStatus = nullptr;
    a = nullptr;
    b = nullptr;
    // What the pair needed went with it: nothing of it watches the entities any more.
    if (trie->zunNotifiees().count() != 0 || status->zunNotifiees().count() != 0) {
      return "round " + n + ": adapters outlived their connection";
    }
  }
  return {};
}

// The parameter: the thread-safe-pointer switch.
class StreamThreads : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Zun::VFPtrInterface::enableThreadSafePointers = GetParam() ? 1 : 0; }
  void TearDown() override { Zun::VFPtrInterface::enableThreadSafePointers = 0; }
};

TEST_P(StreamThreads, EachThreadStreamsAndTearsDownItsOwnEntities) {
  std::vector<std::string> failures(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All start together, so that connections are made and closed at the same time.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      failures[t] = streamAndTearDown(t);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Switch, StreamThreads, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "SwitchOn" : "SwitchOff"; });

}  // namespace
