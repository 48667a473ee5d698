// The configuration root on the attribute log: its messages byte for byte, the whole send of a new peer
// (root between its markers, the scalars after it), a send that stops at a refused root and resumes there,
// the peer's roots replaced by a whole transfer, no echo, bad input refused with nothing applied, and a
// configuration root with 1,000 roots streamed to another process.
#include "stream_peers.h"

#include <varnel/ConfigRoot.h>

#include <Zun/Exception>
#include <Zun/SocketConnection>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../examples/two-process/TwoProcess.h"

namespace {

using namespace streamPeers;
using Varnel::ConfigRoot;
using Zun::String8;
using Keys = std::map<std::string, bool>;

struct RootPeers : Peers<ConfigRoot> {
  explicit RootPeers(unsigned flags = kEnabled, unsigned capacity = 256 * 1024)
      : Peers(Varnel::configRootFactory, flags, capacity) {
    keyed = {258};
  }
};

Keys keysOf(ConfigRoot const& x) {
  Keys out;
  for (ConfigRoot::ZunRootMap::IteratorConst i(&x.rootMap()); i; i.advance()) out[i->key().stdString()] = i->value();
  return out;
}

// The frames as "<id>" for a message and "<id>:<type>" for a marker, in order.
std::vector<std::string> sequence(std::vector<Frame> const& frames) {
  std::vector<std::string> out;
  for (Frame const& f : frames) {
    out.push_back(std::to_string(f.aid) + (f.token == 2 ? ":" + std::to_string(f.markerType) : ""));
  }
  return out;
}

Bytes be(unsigned v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}

// One message of the entity id: header, begin token, payload, end token.
Bytes message(Zun::EntityId id, AttributeId aid, unsigned char sizeKind, unsigned fixed, Bytes const& payload) {
  Bytes out;
  for (Bytes const& part : {be(id.low), be(id.high), be(static_cast<unsigned>(aid)), Bytes{sizeKind}, be(fixed), be(0),
                            Bytes{0}, be(static_cast<unsigned>(payload.size())), Bytes{1}, payload, Bytes{3}}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(ConfigRootStream, GoldenFrames) {
  RootPeers p(kDirect);
  p.start();
  p.flush();
  Zun::EntityId const id = p.saA->entityId();
  p.origin->rootsCompleteIs(true);
  p.origin->rootsCompleteIs(true);  // the value it has: nothing
  p.origin->rootIs("ab", false);
  p.origin->rootDel("ab");
  std::vector<Frame> const frames = pendingFrames(p.b->nboAttrLogIn(), {258});
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].bytes, message(id, 260, 0, 1, {1}));
  EXPECT_EQ(frames[1].bytes, message(id, 258, 1, 0, {0, 0, 0, 2, 'a', 'b', 0}));
  EXPECT_EQ(frames[2].bytes, message(id, -258, 1, 0, {0, 0, 0, 2, 'a', 'b'}));
}

// The record that makes the mirror names the type; the mirror starts as every configuration root does,
// with its trie "root", before any value of the origin arrives.
TEST(ConfigRootStream, TheMirrorIsMadeFromTheRecordAlone) {
  RootPeers p;
  p.origin->rootsCompleteIs(true);
  p.origin->initializedIs(false);  // applied, although every configuration root starts with true
  p.saA = static_cast<ConfigRoot::ZunNboAttrLogSa*>(p.a->demuxer()->streamEntity(p.origin, p.flags).ptr());
  std::vector<Frame> const record = pendingFrames(p.b->nboAttrLogIn(), {});
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].aid, 136);
  std::string const bytes(record[0].bytes.begin(), record[0].bytes.end());
  EXPECT_NE(bytes.find("Varnel::ConfigRoot"), std::string::npos);
  EXPECT_NE(bytes.find(p.name.stdString()), std::string::npos);
  p.b->demuxer()->processInput();
  auto const mirror = Zun::ptr_cast<ConfigRoot>(p.b->demuxer()->mirror(p.name));
  ASSERT_TRUE(mirror);
  ASSERT_TRUE(mirror->rootTrie());
  EXPECT_EQ(mirror->rootTrie()->name(), Zun::Name("root"));
  EXPECT_TRUE(mirror->initialized());
  EXPECT_FALSE(mirror->rootsComplete());
  p.mirror = mirror;
  p.saB = adapterOf(mirror, p.b->nboAttrLogOut());
  p.flush();
  EXPECT_TRUE(mirror->rootsComplete());
  EXPECT_FALSE(mirror->initialized());
}

// A new peer gets isNondestructing, then root between markers 0 and 2, then the two scalars; the roots it
// held alone go at the end marker, the others stay; nothing comes back.
TEST(ConfigRootStream, WholeSendReplacesThePeersRoots) {
  RootPeers p;
  for (char const* k : {"a", "b", "c"}) p.origin->rootIs(k, k[0] != 'b');
  p.start();
  p.beforehand([](ConfigRoot& x) {
    x.rootIs("a", true);
    x.rootIs("stale", true);
  });
  unsigned const sentByB = p.b->nboAttrLogOut()->framesCommitted();
  std::vector<Frame> const frames = p.flush();
  EXPECT_EQ(sequence(frames), (std::vector<std::string>{"6", "258:0", "258", "258", "258", "258:2", "260", "261"}));
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"a", true}, {"b", false}, {"c", true}}));
  p.b->demuxer()->serviceFlowOuts();
  EXPECT_EQ(p.b->nboAttrLogOut()->framesCommitted(), sentByB);
  EXPECT_FALSE(p.saB->handlingFlowInFor(258));
  // Afterwards each change is one message, applied without an echo.
  p.origin->rootDel("a");
  p.origin->rootsCompleteIs(true);
  p.b->demuxer()->processInput();
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"b", false}, {"c", true}}));
  EXPECT_TRUE(p.mirror->rootsComplete());
  p.b->demuxer()->serviceFlowOuts();
  EXPECT_EQ(p.b->nboAttrLogOut()->framesCommitted(), sentByB);
}

// A root that cannot leave stops the whole send at that root: it becomes the bookmark rather than being
// passed over (the end marker would remove it on the peer). The send resumes there, with one begin marker.
TEST(ConfigRootStream, WholeSendStopsAtARefusedRootAndResumesThere) {
  RootPeers p;
  for (int i = 0; i < 6; ++i) p.origin->rootIs(("r" + std::to_string(i)).c_str(), true);
  p.start();
  std::vector<Frame> frames;
  auto received = [&] {
    std::vector<Frame> const now = pendingFrames(p.b->nboAttrLogIn(), {258});
    frames.insert(frames.end(), now.begin(), now.end());
    p.b->demuxer()->processInput();
  };
  p.saA->immediateTransmissionRefusedIs(true);
  EXPECT_EQ(p.saA->handleAttrFlowOut(258), 258);
  auto const fo = p.saA->flowOut();
  ASSERT_NE(fo->bookmark(), nullptr);
  std::string const refused = static_cast<String8 const*>(fo->bookmark())->stdString();
  received();
  ASSERT_EQ(sequence(frames), std::vector<std::string>{"258:0"});
  // Once more, stopped by the budget after two roots: the next one is the bookmark.
  p.saA->immediateTransmissionRefusedIs(false);
  p.a->demuxer()->flowOutBudgetIs(1);
  EXPECT_EQ(p.saA->handleAttrFlowOut(258), 258);
  p.a->demuxer()->flowOutBudgetIs(0xffffffffu);
  received();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].key, refused);
  std::vector<Frame> const rest = p.flush();
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_EQ(count(frames, 258, 2, 0), 1u);
  EXPECT_EQ(count(frames, 258, 1), 6u);
  EXPECT_EQ(count(frames, 258, 2, 2), 1u);
  EXPECT_EQ(keysOf(*p.mirror), keysOf(*p.origin));
  EXPECT_EQ(fo->bookmark(), nullptr);
}

// A message of root that does not parse is refused whole: nothing of it is applied, the adapter is left
// as it was, and nothing goes back.
TEST(ConfigRootStream, BadRootMessagesAreRefusedWhole) {
  struct Case {
    char const* name;
    AttributeId id;
    Bytes payload;
  };
  Case const cases[] = {
      {"no key", 258, {}},
      {"key longer than the message", 258, {0, 0, 0, 5, 'a', 'b'}},
      {"key without its value", 258, {0, 0, 0, 1, 'k'}},
      {"value not a boolean", 258, {0, 0, 0, 1, 'k', 7}},
      {"removal without key", -258, {0, 0}},
      {"flag without value", 260, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    RootPeers p;
    p.origin->rootIs("k", true);
    p.start();
    p.flush();
    unsigned const sentByB = p.b->nboAttrLogOut()->framesCommitted();
    Ptr<Zun::NboAttrLog::Out> const out = p.a->nboAttrLogOut();
    out->nextHeaderIs({p.saA->entityId(), c.id, 1, 0, 0, 0});
    out << Zun::Connection::Out::beginToken;
    if (!c.payload.empty()) out->bytesEnq(c.payload.data(), static_cast<unsigned>(c.payload.size()));
    out << Zun::Connection::Out::endToken;
    Zun::NboAttrLog::MsgHeader header;
    unsigned n = 0;
    ASSERT_TRUE(p.b->nboAttrLogIn()->nextMsgHeader(header, n));
    EXPECT_THROW(p.saB->handleAttrDeserialization(c.id, 0, n, nullptr), Zun::AttrLogFormatException);
    EXPECT_EQ(keysOf(*p.mirror), (Keys{{"k", true}}));
    EXPECT_FALSE(p.mirror->rootsComplete());
    EXPECT_FALSE(p.saB->zun_bitSet().hasAny(Zun::streamFlag::echoMark));
    EXPECT_EQ(p.b->nboAttrLogOut()->framesCommitted(), sentByB);
  }
}

// Across processes over a socket pair: 1,000 roots reach the peer whole, and so do the flags.
TEST(ConfigRootStream, AThousandRootsReachAnotherProcess) {
  constexpr int kTimeoutMs = 20000;
  constexpr int kRoots = 1000;
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(sockets[0]);
    int code = 1;
    try {
      Ptr<Zun::SocketConnection> const c = Zun::SocketConnection::adopt(sockets[1], "origin", "peer",
                                                                         Zun::SocketConnection::secondEnd, 64 * 1024);
      Ptr<ConfigRoot> const root = Varnel::configRootFactory("configRoots");
      for (int i = 0; i < kRoots; ++i) root->rootIs(("/root/" + std::to_string(i)).c_str(), i % 7 != 0);
      root->rootsCompleteIs(true);
      c->streamEntity(root, kEnabled);
      code = twoProcess::pollUntil(*c, [&] { return c->peerClosed(); }, kTimeoutMs) ? 0 : 2;
    } catch (...) {
    }
    std::_Exit(code);
  }
  ::close(sockets[1]);
  Keys expected;
  for (int i = 0; i < kRoots; ++i) expected["/root/" + std::to_string(i)] = i % 7 != 0;
  {
    Ptr<Zun::SocketConnection> const c =
        Zun::SocketConnection::adopt(sockets[0], "peer", "origin", Zun::SocketConnection::firstEnd, 64 * 1024);
    auto whole = [&] {
      Ptr<ConfigRoot> const m = twoProcess::mirror<ConfigRoot>(*c, "configRoots");
      return m && m->rootsComplete() && keysOf(*m) == expected;
    };
    EXPECT_TRUE(twoProcess::pollUntil(*c, whole, kTimeoutMs));
    Ptr<ConfigRoot> const m = twoProcess::mirror<ConfigRoot>(*c, "configRoots");
    ASSERT_TRUE(m);
    EXPECT_EQ(keysOf(*m).size(), static_cast<std::size_t>(kRoots));
    EXPECT_EQ(m->rootTrie()->name(), Zun::Name("root"));
  }
  EXPECT_EQ(twoProcess::reap(child, kTimeoutMs), 0);
}

}  // namespace
