// The configuration root on the attribute log: its messages byte for byte, the whole send of a new peer
// (root between its markers, the scalars after it), a send that stops at a refused root and resumes there,
// the peer's roots replaced by a whole transfer, no echo, bad input refused with nothing applied, and a
// configuration root with 1,000 roots and its trie streamed to another process; the trie announced, replaced
// and removed, and bad child records.
#include "observer_support.h"
#include "pathtrie_support.h"
#include "stream_peers.h"

#include <varnel/ConfigRoot.h>

#include <Zun/Exception>
#include <Zun/SocketConnection>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "process_support.h"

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

Bytes be(unsigned v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}
Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Keys keysOf(ConfigRoot const& x) {
  Keys out;
  for (ConfigRoot::ZunRootMap::IteratorConst i(&x.rootMap()); i; i.advance()) out[i->key().stdString()] = i->value();
  return out;
}

// The frames under the entity id (those of the configuration root's adapter, not its trie's).
std::vector<Frame> of(Zun::EntityId const& eid, std::vector<Frame> const& frames) {
  std::vector<Frame> out;
  for (Frame const& f : frames) {
    if (Bytes(f.bytes.begin(), f.bytes.begin() + 8) == be(eid.low) + be(eid.high)) out.push_back(f);
  }
  return out;
}

// The frames of the entity id, as "<id>" for a message and "<id>:<type>" for a marker, in order.
std::vector<std::string> sequence(std::vector<Frame> const& frames, Zun::EntityId const& eid) {
  std::vector<std::string> out;
  for (Frame const& f : of(eid, frames)) {
    out.push_back(std::to_string(f.aid) + (f.token == 2 ? ":" + std::to_string(f.markerType) : ""));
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
  EXPECT_EQ(frames[0].bytes, message(id, 260, 0, 1, 0, {1}));
  EXPECT_EQ(frames[1].bytes, message(id, 258, 1, 0, 0, {0, 0, 0, 2, 'a', 'b', 0}));
  EXPECT_EQ(frames[2].bytes, message(id, -258, 1, 0, 0, {0, 0, 0, 2, 'a', 'b'}));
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
  EXPECT_EQ(sequence(frames, p.saA->entityId()),
            (std::vector<std::string>{"6", "258:0", "258", "258", "258", "258:2", "259", "260", "261"}));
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

// An abort answered in the middle of root's whole send changes nothing on the peer: the send resumes at its
// bookmark, and its end marker removes the roots the peer held alone, marked at the begin marker.
TEST(ConfigRootStream, AnAbortedWholeSendThatResumesStillReplacesThePeersRoots) {
  RootPeers p;
  for (char const* k : {"a", "b", "c", "d"}) p.origin->rootIs(k, true);
  p.start();
  p.beforehand([](ConfigRoot& x) { x.rootIs("stale", true); });
  p.a->demuxer()->flowOutBudgetIs(3);  // isNondestructing, the begin marker's step and a root or two
  p.a->demuxer()->serviceFlowOuts();
  p.a->demuxer()->flowOutBudgetIs(0xffffffffu);
  ASSERT_TRUE(p.saA->flowOut()->bookmark());
  p.b->demuxer()->processInput();
  ASSERT_TRUE(p.mirror->rootMap()["stale"]->zunMarkedForDeletion());
  p.saA->flowOut()->pendingAbortIs(258);
  std::vector<Frame> const frames = p.flush();
  std::vector<std::string> const sent = sequence(frames, p.saA->entityId());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "258:1");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "258:0"), 0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "258:2"), 1);
  EXPECT_EQ(keysOf(*p.mirror), keysOf(*p.origin));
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
  ASSERT_EQ(sequence(frames, p.saA->entityId()), std::vector<std::string>{"258:0"});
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
  std::vector<Frame> const own = of(p.saA->entityId(), frames);
  EXPECT_EQ(count(own, 258, 2, 0), 1u);
  EXPECT_EQ(count(own, 258, 1), 6u);
  EXPECT_EQ(count(own, 258, 2, 2), 1u);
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

Ptr<Hul::PathTrie::ZunNboAttrLogSa> trieAdapter(Ptr<ConfigRoot> const& root, Ptr<Zun::NboAttrLog::Out> const& out) {
  return root->rootTrie() ? adapterOf(root->rootTrie(), out) : nullptr;
}

// What an observer of the mirror hears of its trie.
struct TrieLog : ConfigRoot::Notifiee {
  void onRootTrie() override { ++heard; }
  int heard = 0;
};

// The trie is announced by its child record after root's end marker; the mirror keeps its own trie of that
// name, whose adapter takes the announced entity id, so that what the origin's trie sends reaches it.
TEST(ConfigRootStream, TheTrieIsAnnouncedAndItsStateFollows) {
  RootPeers p;
  p.origin->rootTrie()->prefixIs("/var", pathtrie_test::state("Var", "w"));
  p.start();
  Ptr<Hul::PathTrie> const kept = p.mirror->rootTrie();
  std::vector<Frame> const frames = p.flush();
  EXPECT_EQ(p.mirror->rootTrie().ptr(), kept.ptr());
  Ptr<Hul::PathTrie::ZunNboAttrLogSa> const origin = trieAdapter(p.origin, p.a->nboAttrLogOut());
  Ptr<Hul::PathTrie::ZunNboAttrLogSa> const mirror = trieAdapter(p.mirror, p.b->nboAttrLogOut());
  ASSERT_TRUE(origin && mirror);
  EXPECT_EQ(mirror->entityId(), origin->entityId());
  std::vector<Frame> const own = of(p.saA->entityId(), frames);
  auto const record = std::find_if(own.begin(), own.end(), [](Frame const& f) { return f.aid == 259; });
  ASSERT_NE(record, own.end());
  Zun::EntityId const id = origin->entityId();
  EXPECT_EQ(record->bytes, message(p.saA->entityId(), 259, 1, 0, 151,
                                   Bytes{0, 0, 0, 4, 'r', 'o', 'o', 't'} + be(id.low) + be(id.high)));
  EXPECT_EQ(p.mirror->rootTrie()->prefixTypename("/var/x"), Zun::String8("Var"));
  p.origin->rootTrie()->prefixIs("/etc", pathtrie_test::state("Etc", "r"));
  p.flush();
  EXPECT_EQ(p.mirror->rootTrie()->prefixFlags("/etc"), Zun::String8("r"));
}

// Streamed again where it streams already, the configuration root is sent whole once more: its record
// and its trie's child record (zunInstantiateSerialize, nothing of root), then the rest on the walk. Its
// trie streamed on that output hangs under it: one child record, no record of the trie's own.
TEST(ConfigRootStream, StreamedAgainTheRecordComesWithTheTrie) {
  RootPeers p;
  p.origin->rootIs("a", true);
  p.start();
  p.flush();
  ASSERT_EQ(p.a->demuxer()->streamEntity(p.origin, p.flags).ptr(), p.saA.ptr());
  std::vector<Frame> const announced = pendingFrames(p.b->nboAttrLogIn(), {258});
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].aid, 136);
  Zun::EntityId const trie = trieAdapter(p.origin, p.a->nboAttrLogOut())->entityId();
  Bytes const record = Bytes{0, 0, 0, 4, 'r', 'o', 'o', 't'} + be(trie.low) + be(trie.high);
  EXPECT_EQ(announced[1].bytes, message(p.saA->entityId(), 259, 1, 0, 151, record));
  p.b->demuxer()->processInput();
  EXPECT_EQ(sequence(p.flush(), p.saA->entityId()),
            (std::vector<std::string>{"6", "258:0", "258", "258:2", "260", "261"}));
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"a", true}}));

  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = p.a->demuxer()->streamEntity(p.origin->rootTrie(), p.flags);
  EXPECT_EQ(sa.ptr(), trieAdapter(p.origin, p.a->nboAttrLogOut()).ptr());
  EXPECT_FALSE(p.saA->rootTrieNboAttrLogAdapter(p.origin->rootTrie()));
  std::vector<Frame> const hung = pendingFrames(p.b->nboAttrLogIn(), {258});
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_EQ(hung[0].bytes, announced[1].bytes);
  p.flush();
  EXPECT_EQ(trieAdapter(p.mirror, p.b->nboAttrLogOut())->entityId(), trie);
}

// Removed: -259 with no value, and the peer holds no trie; one of another name replaces the peer's, which
// its observers hear once.
TEST(ConfigRootStream, TheTrieRemovedAndReplaced) {
  RootPeers p(kDirect);
  p.start();
  p.flush();
  Ptr<TrieLog> const log = observe(new TrieLog, p.mirror);
  Ptr<Hul::PathTrie> const former = p.mirror->rootTrie();
  p.origin->rootTrieDel();
  std::vector<Frame> const removal = pendingFrames(p.b->nboAttrLogIn(), {});
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0].bytes, message(p.saA->entityId(), -259, 0, 0, 0, {}));
  p.b->demuxer()->processInput();
  EXPECT_FALSE(p.mirror->rootTrie());
  EXPECT_EQ(log->heard, 1);
  p.origin->rootTrieIs("mounts");
  p.origin->rootTrie()->prefixIs("/m", pathtrie_test::state("M", "w"));
  p.flush();
  ASSERT_TRUE(p.mirror->rootTrie());
  EXPECT_EQ(p.mirror->rootTrie()->name(), Zun::Name("mounts"));
  EXPECT_EQ(p.mirror->rootTrie()->prefixTypename("/m"), Zun::String8("M"));
  EXPECT_EQ(log->heard, 2);
  // Another name over a held trie: one notification, the former trie detached.
  Ptr<Hul::PathTrie> const mounts = p.mirror->rootTrie();
  p.origin->rootTrieIs("other");
  p.flush();
  EXPECT_EQ(p.mirror->rootTrie()->name(), Zun::Name("other"));
  EXPECT_EQ(log->heard, 3);
  EXPECT_FALSE(mounts->parent());
  EXPECT_FALSE(former->parent());
  EXPECT_TRUE(p.mirror->initialized());
}

// A record refused a few times is written again; a trie whose entity id is not available yet waits on the
// flow-out and is announced when the flow is serviced again.
TEST(ConfigRootStream, TheTriesRecordWaitsForItsEntityIdAndIsRetried) {
  RootPeers p(kDirect);
  p.start();
  p.flush();
  p.a->demuxer()->recordRefusalsIs(2);
  p.origin->rootTrieIs("retried");
  p.b->demuxer()->processInput();
  EXPECT_EQ(p.mirror->rootTrie()->name(), Zun::Name("retried"));
  p.a->demuxer()->entityIdRefusalsIs(1);
  p.origin->rootTrieIs("late");
  EXPECT_TRUE(p.saA->flowOut()->hasDirtyAttributes());
  p.b->demuxer()->processInput();
  EXPECT_EQ(p.mirror->rootTrie()->name(), Zun::Name("retried"));
  p.flush();
  EXPECT_EQ(p.mirror->rootTrie()->name(), Zun::Name("late"));
  EXPECT_EQ(trieAdapter(p.mirror, p.b->nboAttrLogOut())->entityId(),
            trieAdapter(p.origin, p.a->nboAttrLogOut())->entityId());
}

// A child record that does not parse, or names an entity id that another entity answers to, is refused
// before the trie is touched.
TEST(ConfigRootStream, BadChildRecordsLeaveTheTrie) {
  struct Case {
    char const* name;
    std::function<Bytes(RootPeers&)> payload;
    AttributeId id = 259;
  };
  Bytes const other = {0, 0, 0, 5, 'o', 't', 'h', 'e', 'r'};
  Case const cases[] = {
      {"no name", [](RootPeers&) { return Bytes{}; }},
      {"name cut short", [](RootPeers&) { return Bytes{0, 0, 0, 9, 'o', 't'}; }},
      {"no entity id", [&](RootPeers&) { return other; }},
      {"entity id cut short", [&](RootPeers&) { return other + Bytes{0, 0, 0, 7}; }},
      {"entity id of the root itself",
       [&](RootPeers& p) { return other + be(p.saA->entityId().low) + be(p.saA->entityId().high); }},
      {"reserved entity id", [&](RootPeers&) { return other + be(0) + be(0); }},
      // Wrapped under 144: a 16-bit length and offset, then ids up to 259 or -259 only.
      {"wrapped, length beyond the record", [](RootPeers&) { return Bytes{0, 99, 0, 0} + be(259); }, 144},
      {"wrapped, offset beyond the record", [](RootPeers&) { return Bytes{0, 8, 0, 99} + be(259); }, 144},
      {"wrapped, no id of the trie", [](RootPeers&) { return Bytes{0, 12, 0, 0} + be(386) + be(258); }, -144},
      {"wrapped, id past the length", [](RootPeers&) { return Bytes{0, 8, 0, 0} + be(258) + be(259); }, 144},
      {"wrapped, no word after the id", [](RootPeers&) { return Bytes{0, 8, 0, 0} + be(259); }, 144},
      {"wrapped, entity id cut short at the offset",
       [&](RootPeers&) { return Bytes{0, 8, 0, 21} + be(259) + be(0) + other + Bytes{0, 0, 0}; }, 144},
      {"wrapped, entity id of the root itself at the offset",
       [&](RootPeers& p) { return Bytes{0, 8, 0, 21} + be(259) + be(0) + other + be(p.saA->entityId().low) +
                                  be(p.saA->entityId().high); }, 144},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    RootPeers p;
    p.start();
    p.flush();
    Ptr<Hul::PathTrie> const held = p.mirror->rootTrie();
    Bytes const payload = c.payload(p);
    Ptr<Zun::NboAttrLog::Out> const out = p.a->nboAttrLogOut();
    out->nextHeaderIs({p.saA->entityId(), c.id, 1, 0, 151, 0});
    out << Zun::Connection::Out::beginToken;
    if (!payload.empty()) out->bytesEnq(payload.data(), static_cast<unsigned>(payload.size()));
    out << Zun::Connection::Out::endToken;
    Zun::NboAttrLog::MsgHeader header;
    unsigned n = 0;
    ASSERT_TRUE(p.b->nboAttrLogIn()->nextMsgHeader(header, n));
    EXPECT_THROW(p.saB->handleAttrDeserialization(c.id, 0, n, nullptr), Zun::AttrLogFormatException);
    EXPECT_EQ(p.mirror->rootTrie().ptr(), held.ptr());
    EXPECT_EQ(held->name(), Zun::Name("root"));
    EXPECT_FALSE(p.saB->zun_bitSet().hasAny(Zun::streamFlag::echoMark));
  }
}

// A record under 144 or -144 wraps a child record: a 16-bit length and offset, the ids up to 259 or -259
// (those before it passed over), one more word after a positive id, the name at the length and the entity
// id at the offset. +259 replaces the trie by one of the wrapped name answering to that id; -259 removes
// it.
TEST(ConfigRootStream, AWrappedChildRecordIsAppliedAsTheRecordItWraps) {
  RootPeers p;
  p.start();
  p.flush();
  auto apply = [&](AttributeId id, Bytes const& payload) {
    Ptr<Zun::NboAttrLog::Out> const out = p.a->nboAttrLogOut();
    out->nextHeaderIs({p.saA->entityId(), id, 1, 0, 0, 0});
    out << Zun::Connection::Out::beginToken;
    out->bytesEnq(payload.data(), static_cast<unsigned>(payload.size()));
    out << Zun::Connection::Out::endToken;
    p.b->demuxer()->processInput();
  };
  // length 16: ids 386 and 259, then four bytes up to the length; at 16 the word, at 20 the name; the
  // entity id at 32, past two bytes of something else.
  Bytes const name = {0, 0, 0, 5, 'o', 't', 'h', 'e', 'r'};
  Bytes const record = Bytes{0, 16, 0, 32} + be(386) + be(259) + be(0xffffffffu) + be(7) + name +
                       Bytes{0xee, 0xee, 0xee} + be(41) + be(1);
  apply(144, record);
  ASSERT_TRUE(p.mirror->rootTrie());
  EXPECT_EQ(p.mirror->rootTrie()->name(), Zun::Name("other"));
  EXPECT_EQ(trieAdapter(p.mirror, p.b->nboAttrLogOut())->entityId(), (Zun::EntityId{41, 1}));
  apply(-144, Bytes{0, 12, 0, 0} + be(258) + be(static_cast<unsigned>(-259)));
  EXPECT_FALSE(p.mirror->rootTrie());
}

// Across processes over a socket pair: 1,000 roots and the trie with its paths reach the peer whole; then
// the trie removed and another made on the origin (-259, then its record) is replaced on the peer.
TEST(ConfigRootStream, AThousandRootsAndTheTrieReachAnotherProcess) {
  constexpr int kRoots = 1000;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  Child child([&](int socket, std::ostream&) {
    ::close(go[1]);
    Ptr<Zun::SocketConnection> const c =
        Zun::SocketConnection::adopt(socket, "origin", "peer", Zun::SocketConnection::secondEnd, 64 * 1024);
    Ptr<ConfigRoot> const root = Varnel::configRootFactory("configRoots");
    for (int i = 0; i < kRoots; ++i) root->rootIs(("/root/" + std::to_string(i)).c_str(), i % 7 != 0);
    root->rootsCompleteIs(true);
    root->rootTrie()->prefixIs("/var", pathtrie_test::state("Var", "w"));
    c->streamEntity(root, kEnabled);
    // Once the peer holds it all: the trie replaced.
    pollfd p{go[0], POLLIN, 0};
    bool const told = twoProcess::pollUntil(*c, [&] { return ::poll(&p, 1, 0) == 1; }, kTimeoutMs);
    root->rootTrieDel();
    root->rootTrieIs("replaced")->prefixIs("/etc", pathtrie_test::state("Etc", "r"));
    return told && twoProcess::pollUntil(*c, [&] { return c->peerClosed(); }, kTimeoutMs) ? 0 : 2;
  });
  ::close(go[0]);
  Keys expected;
  for (int i = 0; i < kRoots; ++i) expected["/root/" + std::to_string(i)] = i % 7 != 0;
  {
    Ptr<Zun::SocketConnection> const c =
        Zun::SocketConnection::adopt(child.socket(), "peer", "origin", Zun::SocketConnection::firstEnd, 64 * 1024);
    auto mirror = [&] { return twoProcess::mirror<ConfigRoot>(*c, "configRoots"); };
    auto trieHolds = [&](char const* name, char const* path, char const* typeName) {
      Ptr<ConfigRoot> const m = mirror();
      return m && m->rootTrie() && m->rootTrie()->name() == Zun::Name(name) &&
             m->rootTrie()->prefixTypename(path) == Zun::String8(typeName);
    };
    EXPECT_TRUE(twoProcess::pollUntil(
        *c, [&] { return trieHolds("root", "/var/log", "Var") && mirror()->rootsComplete() && keysOf(*mirror()) == expected; },
        kTimeoutMs));
    ASSERT_TRUE(mirror());
    EXPECT_EQ(keysOf(*mirror()).size(), static_cast<std::size_t>(kRoots));
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_TRUE(twoProcess::pollUntil(*c, [&] { return trieHolds("replaced", "/etc", "Etc"); }, kTimeoutMs));
    EXPECT_EQ(mirror()->rootTrie()->prefixTypename("/var"), Zun::String8(""));
    EXPECT_EQ(keysOf(*mirror()), expected);
  }
  ::close(go[1]);
  EXPECT_EQ(child.exitCode(), 0) << child.report();
}

}  // namespace
