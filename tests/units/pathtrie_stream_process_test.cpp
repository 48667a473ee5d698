// A path trie between two processes over a Unix-domain socket: a trie of 10,000 recorded mount paths
// reaches the peer whole, and after the reader stalled while the writer changed 100,000 states and
// removed 1,000 children, the peer equals the origin again, the writer's pending output bounded.
#include <pathtrie/PathTrie.h>

#include "process_support.h"

#include <Zun/SocketConnection>

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using Hul::PathTrie;
using Hul::PathTrieState;
using Zun::Ptr;

constexpr unsigned kPaths = 10000;
constexpr unsigned kChanges = 100000;
constexpr unsigned kRemovals = 1000;

// Path i: 1 to 8 components drawn from a few names each, so that paths share their prefixes.
std::vector<std::string> components(unsigned i) {
  std::vector<std::string> out;
  unsigned h = i * 2654435761u;
  for (unsigned j = 0; j <= i % 8; ++j, h = h * 1103515245u + 12345u) out.push_back("p" + std::to_string((h >> 16) % 6));
  return out;
}

std::string path(unsigned i) {
  std::string p;
  for (auto const& c : components(i)) p += "/" + c;
  return p;
}

char const* const kFlags[] = {"r", "w", "Ci", "ric", "wc"};

// The trie every test starts from, on either side.
Ptr<PathTrie> recordedTrie() {
  Ptr<PathTrie> const root = Hul::pathTrieFactory("root");
  for (unsigned i = 0; i < kPaths; ++i) {
    Ptr<PathTrieState> const s = Hul::pathTrieStateFactory();
    // A path recorded twice names one type.
    s->pTypenameIs(("T" + std::to_string(path(i).size() * 31 + components(i).back()[1])).c_str());
    s->flagsIs(kFlags[i % 5]);
    root->prefixIs(path(i).c_str(), s);
  }
  return root;
}

Ptr<PathTrie> nodeOf(Ptr<PathTrie> node, unsigned i) {
  for (auto const& c : components(i)) {
    if (!node) return nullptr;
    node = node->pathChild(c.c_str());
  }
  return node;
}

// What the writer does while the reader stalls, and the reader to its model: 100,000 changes of the
// paths' states (status and flags), then 1,000 removals of a path's last node; each() after every one.
void changeAndRemove(PathTrie& root, std::function<void()> const& each = [] {}) {
  for (unsigned k = 0; k < kChanges; ++k) {
    Ptr<PathTrie> const node = nodeOf(&root, (k * 7919u) % kPaths);
    auto* const s = node ? dynamic_cast<PathTrieState*>(node->state().ptr()) : nullptr;
    if (!s) continue;
    s->statusIs(static_cast<Zun::U8>(k));
    s->flagsIs(kFlags[k % 5]);
    each();
  }
  for (unsigned r = 0; r < kRemovals; ++r) {
    unsigned const i = (r * 9973u) % kPaths;
    std::vector<std::string> const c = components(i);
    Ptr<PathTrie> const node = nodeOf(&root, i);
    if (!node) continue;
    if (Ptr<PathTrie> const parent = Zun::ptr_cast<PathTrie>(node->parent())) parent->pathChildDel(c.back().c_str());
    each();
  }
}

// Whether mirror answers every path as model does: type name, flags and the governing state's status.
bool sameAnswers(PathTrie& mirror, PathTrie& model) {
  for (unsigned i = 0; i < kPaths; ++i) {
    std::string const p = path(i) + "/below";
    if (mirror.prefixTypename(p.c_str()) != model.prefixTypename(p.c_str())) return false;
    if (mirror.prefixFlags(p.c_str()) != model.prefixFlags(p.c_str())) return false;
    auto const* const a = dynamic_cast<PathTrieState const*>(mirror.prefixState(p.c_str()).ptr());
    auto const* const b = dynamic_cast<PathTrieState const*>(model.prefixState(p.c_str()).ptr());
    if (!a != !b || (a && a->status() != b->status())) return false;
  }
  return true;
}

unsigned nodes(PathTrie const& n) {
  unsigned count = 1;
  for (PathTrie::PathChildMap::IteratorConst i(&n.pathChildMap()); i; i.advance()) count += nodes(*i.ptr());
  return count;
}

bool waitFor(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, kTimeoutMs) == 1 && ::read(fd, &c, 1) == 1;
}

TEST(TwoProcesses, PathTrieReachesThePeerAndCatchesUpAfterAStall) {
  constexpr unsigned capacity = 256 * 1024;
  int synced[2], go[2];
  ASSERT_EQ(::pipe(synced), 0);
  ASSERT_EQ(::pipe(go), 0);
  Child reader([&](int socket, std::ostream& report) {
    ::close(synced[0]);
    ::close(go[1]);
    Ptr<Zun::SocketConnection> const c =
        Zun::SocketConnection::adopt(socket, "reader", "writer", Zun::SocketConnection::secondEnd, capacity);
    Ptr<PathTrie> const model = recordedTrie();
    Ptr<PathTrie> mirror;
    auto caughtUp = [&] {
      mirror = twoProcess::mirror<PathTrie>(*c, "root");
      return mirror && nodes(*mirror) == nodes(*model) && sameAnswers(*mirror, *model);
    };
    // Compared once a poll brings nothing more.
    auto settle = [&] {
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
      while (std::chrono::steady_clock::now() < deadline) {
        if (c->poll(20) == 0 && caughtUp()) return true;
      }
      return caughtUp();
    };
    if (!settle()) return (report << "not whole: " << (mirror ? nodes(*mirror) : 0) << " of " << nodes(*model)), 2;
    // Stalled: nothing is read until the writer is done.
    if (::write(synced[1], "s", 1) != 1 || !waitFor(go[0])) return 3;
    changeAndRemove(*model);
    if (!settle()) return (report << "behind: " << nodes(*mirror) << " of " << nodes(*model)), 4;
    report << nodes(*mirror);
    return 0;
  });
  ::close(synced[1]);
  ::close(go[0]);

  Ptr<Zun::SocketConnection> c = Zun::SocketConnection::adopt(reader.socket(), "writer", "reader",
                                                              Zun::SocketConnection::firstEnd, capacity);
  Ptr<PathTrie> const root = recordedTrie();
  c->streamEntity(root, Zun::streamFlag::enabled);
  pollfd p{synced[0], POLLIN, 0};
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (::poll(&p, 1, 0) == 0 && std::chrono::steady_clock::now() < deadline && !c->peerClosed()) c->poll(10);
  ASSERT_TRUE(waitFor(synced[0])) << reader.report();

  unsigned maxPending = 0;
  changeAndRemove(*root, [&] {
    c->poll(0);
    maxPending = std::max(maxPending, c->pendingOutputBytes());
  });
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  EXPECT_TRUE(twoProcess::pollUntil(*c, [&] { return c->peerClosed(); }, kTimeoutMs));
  c = nullptr;
  EXPECT_EQ(reader.exitCode(), 0) << reader.report();
  EXPECT_LE(maxPending, capacity);
  EXPECT_EQ(reader.report(), std::to_string(nodes(*root)));
}

}  // namespace
