// Streaming path tries between two peers in one process: states with their texts, nodes whose
// prefixChild and pathChild members stream through adapters of their own (the child record, the
// removal, the whole transfer between markers that pauses and resumes at a member), plain members with
// their own attributes, what a mirror sends back, bad input and replay.
#include <pathtrie/PathTrie.h>

#include <Zun/SocketConnection>

#include "attrlog_support.h"
#include "observer_support.h"
#include "stream_peers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Hul::PathTrie;
using Hul::PathTrieState;
using Zun::AttributeId;
using Zun::EntityId;
using Zun::Name;
using Zun::Ptr;
using streamPeers::kEnabled;
using streamPeers::message;
using streamPeers::uniqueName;
using Bytes = std::vector<unsigned char>;

// A frame waiting in an input, read without consuming it.
struct Frame {
  EntityId eid;
  AttributeId aid;
  unsigned extra;
  unsigned char token;  // 1 message, 2 marker
  unsigned markerType;
  Bytes bytes;
};

std::vector<Frame> pendingFrames(Ptr<Zun::NboAttrLog::In> const& in) {
  std::vector<Frame> frames;
  for (Bytes& b : pendingFrameBytes(in)) {
    Frame f{{frameU32(b, 0), frameU32(b, 4)}, static_cast<AttributeId>(frameU32(b, 8)), frameU32(b, 17), b[26], 0, {}};
    if (f.token == 2) f.markerType = frameU32(b, 27);
    f.bytes = std::move(b);
    frames.push_back(std::move(f));
  }
  return frames;
}

// The bytes of one message as the writers lay them out.
struct Encoded {
  Bytes b;
  Encoded& u8(unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  Encoded& u32(unsigned v) {
    for (int s = 24; s >= 0; s -= 8) u8(v >> s);
    return *this;
  }
  Encoded& text(std::string const& t) {
    u32(static_cast<unsigned>(t.size()));
    for (char c : t) u8(static_cast<unsigned char>(c));
    return *this;
  }
  Encoded& eid(EntityId id) { return u32(id.low).u32(id.high); }
};

// A trie on a, streamed to b once started; the mirror is made from the record.
struct TriePeers {
  explicit TriePeers(unsigned capacity = 256 * 1024) : name(uniqueName("trie")), origin(Hul::pathTrieFactory(name)) {
    auto [first, second] = Zun::NboAttrLog::connectionPair(uniqueName("pt.a"), uniqueName("pt.b"), capacity);
    a = first;
    b = second;
    b->demuxer()->entityIdEndIs(1);
  }

  void start() {
    saA = a->demuxer()->streamEntity(origin, kEnabled);
    b->demuxer()->processInput();
    mirror = Zun::ptr_cast<PathTrie>(b->demuxer()->mirror(name));
  }

  // Services a and receives on b until a sends nothing more; the frames b got, in order.
  std::vector<Frame> flush(unsigned rounds = 1000) {
    return relayFrames(*a, *b, pendingFrames, [] { return true; }, rounds);
  }

  Ptr<PathTrie::ZunNboAttrLogSa> adapterOn(Ptr<PathTrie> const& node, Ptr<Zun::Connection> const& c) const {
    Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = node->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(c->nboAttrLogOut()));
    return dynamic_cast<PathTrie::ZunNboAttrLogSa*>(sa.ptr());
  }

  Name const name;
  Ptr<PathTrie> const origin;
  Ptr<Zun::Connection> a, b;
  Ptr<Zun::Entity::ZunNboAttrLogSa> saA;
  Ptr<PathTrie> mirror;
};

// The names below a node, each with the names below it: "a(b,c)".
std::string shape(PathTrie const& node) {
  std::set<std::string> names;
  for (PathTrie::PathChildMap::IteratorConst i(&node.pathChildMap()); i; i.advance()) {
    std::string const below = shape(*i.ptr());
    names.insert(i->name().stdString() + (below.empty() ? "" : "(" + below + ")"));
  }
  std::string out;
  for (auto const& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// The frames of attribute aid (markers of a type), of one entity's adapter when `of` is given.
unsigned count(std::vector<Frame> const& frames, AttributeId aid, unsigned char token, unsigned type = 0,
               std::optional<EntityId> of = std::nullopt) {
  unsigned n = 0;
  for (Frame const& f : frames) {
    n += f.aid == aid && f.token == token && (token != 2 || f.markerType == type) && (!of || f.eid == *of);
  }
  return n;
}

// The adapter of a node on a connection's output, or null.
Ptr<Zun::Entity::ZunNboAttrLogSa> adapterOf(Ptr<Hul::PrefixTrie> const& node, Ptr<Zun::Connection> const& c) {
  return node->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(c->nboAttrLogOut()));
}

// The members' names of a collection of nodes, sorted: "a,b".
template <class Map>
std::string namesOf(Map const& m) {
  std::set<std::string> names;
  for (typename Map::IteratorConst i(&m); i; i.advance()) names.insert(i->name().stdString());
  std::string out;
  for (auto const& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// The node's two instantiating collections, which stream their members alike: the base's prefixChild,
// whose members are plain prefix-trie nodes, and the node's own pathChild. memberIs makes a member of
// the member's own collection of the same kind.
struct Collection {
  char const* name;
  AttributeId id;
  Ptr<Hul::PrefixTrie> (*is)(PathTrie&, char const*);
  Ptr<Hul::PrefixTrie> (*del)(PathTrie&, char const*);
  std::string (*names)(PathTrie const&);
  Ptr<Hul::PrefixTrie> (*memberIs)(Hul::PrefixTrie&, char const*);
};

std::vector<Collection> const collections{
    {"prefixChild", Hul::PrefixTrie::prefixChildAttrId,
     [](PathTrie& n, char const* k) { return n.prefixChildIs(k); },
     [](PathTrie& n, char const* k) { return n.prefixChildDel(k); },
     [](PathTrie const& n) { return namesOf(n.prefixChildMap()); },
     [](Hul::PrefixTrie& m, char const* k) { return m.prefixChildIs(k); }},
    {"pathChild", 386,
     [](PathTrie& n, char const* k) { return Ptr<Hul::PrefixTrie>(n.pathChildIs(k)); },
     [](PathTrie& n, char const* k) { return Ptr<Hul::PrefixTrie>(n.pathChildDel(k)); },
     [](PathTrie const& n) { return namesOf(n.pathChildMap()); },
     [](Hul::PrefixTrie& m, char const* k) { return Ptr<Hul::PrefixTrie>(dynamic_cast<PathTrie&>(m).pathChildIs(k)); }},
};

// -------------------------------------------------------------------------------------------------

// The whole trie reaches the peer: each member through its own adapter, announced by a child record
// under its parent's entity id, its own members following on its own id.
TEST(PathTrieStream, TrieReachesThePeerMemberByMember) {
  TriePeers p;
  p.origin->pathChildIs("var")->pathChildIs("log");
  p.origin->pathChildIs("etc");
  p.start();
  std::vector<Frame> const frames = p.flush();
  ASSERT_TRUE(p.mirror);
  EXPECT_EQ(shape(*p.mirror), "etc,var(log)");
  EXPECT_EQ(count(frames, 386, 1), 3u);
  // A whole transfer on each member's own id, an empty one included.
  EXPECT_EQ(count(frames, 386, 2, 0), 4u);
  EXPECT_EQ(count(frames, 386, 2, 2), 4u);
  EXPECT_EQ(count(frames, 386, 2, 0, p.saA->entityId()), 1u);
  Ptr<PathTrie> const var = p.origin->pathChild("var");
  for (Frame const& f : frames) {
    if (f.aid == 386 && f.token == 1) {
      EXPECT_EQ(f.extra, 151u);
    }
  }
  // Each mirror member answers to the id its origin's adapter has.
  EXPECT_EQ(p.adapterOn(p.mirror->pathChild("var"), p.b)->entityId(), p.adapterOn(var, p.a)->entityId());
  EXPECT_EQ(p.mirror->pathChild("var")->parent().ptr(), p.mirror.ptr());

  // Later changes: a new member, a removal.
  p.origin->pathChildIs("usr");
  p.origin->pathChildDel("etc");
  p.flush();
  EXPECT_EQ(shape(*p.mirror), "usr,var(log)");
}

// Over a socket, one poll sends the trie's every level while the peer's socket takes it, not one level
// a poll; a peer that reads nothing ends the poll once the queue is full, and the rest follows later.
TEST(PathTrieStream, OnePollOverASocketSendsEveryLevelThePeerHasRoomFor) {
  struct Case {
    unsigned paths;
    bool whole;  // the socket takes it all at once
  };
  for (Case const c : {Case{1, true}, Case{3000, false}}) {
    auto [a, b] = Zun::SocketConnection::pair(uniqueName("socket.trie.a"), uniqueName("socket.trie.b"));
    Name const name = uniqueName("socket.trie");
    Ptr<PathTrie> const origin = Hul::pathTrieFactory(name);
    for (unsigned i = 0; i < c.paths; ++i) {
      Ptr<PathTrie> const v = origin->pathChildIs(Name(("v" + std::to_string(i)).c_str()));
      v->pathChildIs("log")->pathChildIs("old")->pathChildIs("z");
    }
    a->streamEntity(origin, kEnabled);
    a->poll(0);
    EXPECT_EQ(a->pendingOutputBytes() == 0, c.whole) << c.paths;
    auto mirrorShape = [&, b = b] {
      for (unsigned idle = 0; idle < 3;) idle = b->poll(0) ? 0 : idle + 1;
      Ptr<PathTrie> const mirror = Zun::ptr_cast<PathTrie>(b->demuxer()->mirror(name));
      return mirror ? shape(*mirror) : std::string();
    };
    if (c.whole) {
      EXPECT_EQ(mirrorShape(), "v0(log(old(z)))");
      continue;
    }
    EXPECT_NE(mirrorShape(), shape(*origin));
    for (int i = 0; i < 10000 && mirrorShape() != shape(*origin); ++i) a->poll(0);
    EXPECT_EQ(mirrorShape(), shape(*origin));
  }
}

Ptr<PathTrieState> stateOf(char const* typeName, char const* flags) {
  Ptr<PathTrieState> const s = Hul::pathTrieStateFactory();
  s->pTypenameIs(typeName);
  s->flagsIs(flags);
  return s;
}

// Recorded mount paths reach the peer with their states and the walk's index: the mirror answers every
// path's type name and flags as the origin does, and the flags of the nodes on the way.
TEST(PathTrieStream, PeerAnswersEveryPathAsTheOrigin) {
  TriePeers p;
  p.origin->prefixIs("/var", stateOf("Var", "w"));
  p.start();
  p.flush();
  // Some recorded after the start, one below another.
  p.origin->prefixIs("/var/log", stateOf("Log", "ri"));
  p.origin->prefixIs("/etc/x/y", stateOf("Y", "C"));
  p.flush();
  for (char const* path : {"/var", "/var/log", "/var/log/z", "/etc", "/etc/x/y", "/etc/x/y/q", "/none"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(p.mirror->prefixTypename(path), p.origin->prefixTypename(path));
    EXPECT_EQ(p.mirror->prefixFlags(path), p.origin->prefixFlags(path));
  }
  Ptr<PathTrie> const etc = p.mirror->pathChild("etc");
  ASSERT_TRUE(etc);
  EXPECT_TRUE(etc->present());
  EXPECT_FALSE(etc->mountPoint());
  EXPECT_TRUE(etc->pathChild("x")->pathChild("y")->mountPoint());
  // A state changed later travels on its own id.
  Ptr<PathTrieState> const log = Zun::ptr_cast<PathTrieState>(p.origin->pathChild("var")->pathChild("log")->state());
  log->statusIs(9);
  p.flush();
  Ptr<PathTrieState> const mirrored =
      Zun::ptr_cast<PathTrieState>(p.mirror->pathChild("var")->pathChild("log")->state());
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(mirrored->status(), 9);
}

// A child removed from pathChild leaves the walk's index too, on the origin and on the mirror, and the
// mirror's removal goes nowhere.
TEST(PathTrieStream, RemovedChildLeavesTheIndexOnBothSides) {
  TriePeers p;
  p.origin->prefixIs("/a/b", stateOf("B", "w"));
  p.start();
  p.flush();
  ASSERT_TRUE(p.mirror->zunChild("a"));
  p.origin->pathChildDel("a");
  EXPECT_FALSE(p.origin->zunChild("a"));
  p.flush();
  EXPECT_FALSE(p.mirror->pathChild("a"));
  EXPECT_FALSE(p.mirror->zunChild("a"));
  EXPECT_EQ(p.mirror->prefixTypename("/a/b"), "");
  p.b->demuxer()->serviceFlowOuts();
  EXPECT_TRUE(pendingFrames(p.a->nboAttrLogIn()).empty());
}

// A prefixChild member is a plain prefix-trie node on an adapter of its own: its flags, its state (a
// plain state), its index and its own prefixChild members reach the mirror, those it has at the start
// and those it makes later; a member removed leaves the mirror's index too, and nothing echoes.
TEST(PathTrieStream, PlainMembersStreamTheirOwnAttributes) {
  TriePeers p;
  Ptr<Hul::PrefixTrie> const m = p.origin->prefixChildIs("m");
  m->prefixIs("/x/y", nullptr);  // x and y are m's own prefixChild members, indexed in its child
  p.start();
  p.flush();
  Ptr<Hul::PrefixTrie> const mm = p.mirror->prefixChild("m");
  ASSERT_TRUE(mm);
  Hul::PrefixTrie const& member = *mm;
  EXPECT_EQ(typeid(member), typeid(Hul::PrefixTrie));
  EXPECT_EQ(mm->parent().ptr(), p.mirror.ptr());
  EXPECT_EQ(adapterOf(mm, p.b)->entityId(), adapterOf(m, p.a)->entityId());
  EXPECT_TRUE(mm->present());
  EXPECT_FALSE(mm->mountPoint());
  Ptr<Hul::PrefixTrie> const x = mm->prefixChild("x");
  ASSERT_TRUE(x);
  EXPECT_EQ(mm->zunChild("x").ptr(), x.ptr());
  Ptr<Hul::PrefixTrie> const y = x->prefixChild("y");
  ASSERT_TRUE(y);
  EXPECT_EQ(x->zunChild("y").ptr(), y.ptr());
  EXPECT_TRUE(y->mountPoint());
  Ptr<Hul::PrefixTrieState> const state = mm->prefixState("/x/y/z");
  ASSERT_TRUE(state);
  Hul::PrefixTrieState const& plainState = *state;
  EXPECT_EQ(typeid(plainState), typeid(Hul::PrefixTrieState));
  EXPECT_FALSE(mm->prefixState("/q"));

  // Later changes on the member's own id.
  m->mountPointIs(true);
  m->prefixIs("/w", nullptr);
  m->prefixChild("x")->prefixChildDel("y");
  p.flush();
  EXPECT_TRUE(mm->mountPoint());
  ASSERT_TRUE(mm->prefixChild("w"));
  EXPECT_TRUE(mm->prefixChild("w")->mountPoint());
  EXPECT_TRUE(mm->zunChild("w"));
  EXPECT_FALSE(x->prefixChild("y"));
  EXPECT_FALSE(x->zunChild("y"));
  EXPECT_FALSE(mm->prefixState("/x/y"));

  // A member removed from the node's own prefixChild.
  p.origin->prefixChildDel("m");
  p.flush();
  EXPECT_FALSE(p.mirror->prefixChild("m"));
  EXPECT_FALSE(mm->parent());
  p.b->demuxer()->serviceFlowOuts();
  EXPECT_TRUE(pendingFrames(p.a->nboAttrLogIn()).empty());
}

// The exact bytes of each record kind: the node's and the state's whole-entity records, the child
// record with its extra word, the removal with the key only, and the markers of a whole transfer.
TEST(PathTrieStream, RecordsAreLaidOutExactly) {
  TriePeers p;
  p.start();
  p.flush();
  EntityId const parent = p.saA->entityId();
  std::vector<Frame> frames;
  for (Collection const& c : collections) {
    SCOPED_TRACE(c.name);
    Ptr<Hul::PrefixTrie> const child = c.is(*p.origin, "x");
    frames = pendingFrames(p.b->nboAttrLogIn());
    ASSERT_EQ(frames.size(), 1u);
    EntityId const childId = adapterOf(child, p.a)->entityId();
    EXPECT_EQ(frames[0].bytes, message(parent, c.id, 1, 0, 151, Encoded().text("x").eid(childId).b));
    p.b->demuxer()->processInput();

    c.del(*p.origin, "x");
    frames = pendingFrames(p.b->nboAttrLogIn());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, message(parent, -c.id, 1, 0, 0, Encoded().text("x").b));
    p.b->demuxer()->processInput();
    EXPECT_EQ(c.names(*p.mirror), "");
  }

  // Whole-entity records: type names (a derived type's base after its own), then the name (none for a
  // state), then the entity id. Plain nodes and states are made from theirs as the derived types are.
  struct Orphan {
    Ptr<Zun::Entity> entity;
    std::vector<std::string> types;
    char const* name;
  };
  std::vector<Orphan> const orphans{
      {Hul::pathTrieStateFactory(), {"Hul::PathTrieState", "Hul::PrefixTrieState"}, ""},
      {new Hul::PrefixTrieState, {"Hul::PrefixTrieState"}, ""},
      {new Hul::PrefixTrie(Name("plain")), {"Hul::PrefixTrie"}, "plain"},
  };
  for (Orphan const& o : orphans) {
    SCOPED_TRACE(o.types.front());
    Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = p.a->demuxer()->streamEntity(o.entity, kEnabled);
    frames = pendingFrames(p.b->nboAttrLogIn());
    ASSERT_GE(frames.size(), 1u);
    Encoded record;
    record.u8(1);
    for (std::string const& t : o.types) record.text(t);
    record.u8(3).text(o.name).u8(4).eid(sa->entityId());
    EXPECT_EQ(frames[0].bytes, message({1, 0}, 136, 1, 0, 0, record.b));
    p.b->demuxer()->processInput();
    Ptr<Zun::StreamAdapter> const mirrored = p.b->demuxer()->reactor(sa->entityId());
    ASSERT_TRUE(mirrored);
    Zun::Entity const* const made = mirrored->zunNotifierEntity();
    Zun::Entity const& sent = *o.entity;
    EXPECT_EQ(typeid(*made), typeid(sent));
    EXPECT_EQ(made->name(), o.entity->name());
  }
}

// A mirror applying what it receives sends nothing back: no record, removal or marker echoes.
TEST(PathTrieStream, MirrorSendsNothingBack) {
  TriePeers p;
  p.origin->pathChildIs("a")->pathChildIs("b");
  p.start();
  p.flush();
  p.origin->pathChildIs("c");
  p.origin->pathChildDel("a");
  p.flush();
  EXPECT_EQ(shape(*p.mirror), "c");
  p.b->demuxer()->serviceFlowOuts();
  EXPECT_TRUE(pendingFrames(p.a->nboAttrLogIn()).empty());
}

// A member whose entity id cannot be had yet pauses the whole transfer at itself: the walk stops, the
// member is sent when the flow is serviced again, and the end marker follows every member, so that
// nothing is deleted on the peer. Checked with the pause at each member in turn.
TEST(PathTrieStream, WholeTransferPausesAtARefusedMember) {
  std::vector<std::string> const names{"m0", "m1", "m2", "m3", "m4"};
  for (Collection const& c : collections) {
    for (unsigned refused = 0; refused < names.size(); ++refused) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(refused));
      TriePeers p;
      for (auto const& n : names) c.is(*p.origin, n.c_str());
      p.start();
      p.a->demuxer()->entityIdRefusalsIs(1, refused);
      p.a->demuxer()->serviceFlowOuts();
      std::vector<Frame> const first = pendingFrames(p.b->nboAttrLogIn());
      EXPECT_EQ(count(first, c.id, 1), refused);
      EXPECT_EQ(count(first, c.id, 2, 0, p.saA->entityId()), 1u);
      EXPECT_EQ(count(first, c.id, 2, 2, p.saA->entityId()), 0u);
      EXPECT_EQ(p.saA->flowOut()->resumeAttrId(), c.id);
      p.b->demuxer()->processInput();
      std::vector<Frame> const rest = p.flush();
      EXPECT_EQ(count(rest, c.id, 2, 0, p.saA->entityId()), 0u);  // resumed, not started again
      EXPECT_EQ(count(rest, c.id, 2, 2, p.saA->entityId()), 1u);
      EXPECT_EQ(count(first, c.id, 1) + count(rest, c.id, 1), 5u);
      EXPECT_EQ(c.names(*p.mirror), "m0,m1,m2,m3,m4");
    }
  }
}

// A walk that may not go on after two members bookmarks the third; the next service resumes there
// without a second opening marker.
TEST(PathTrieStream, WholeTransferResumesAtTheBookmark) {
  for (Collection const& c : collections) {
    SCOPED_TRACE(c.name);
    // The smallest budget of steps that stops the first walk within the members.
    for (unsigned budget = 1;; ++budget) {
      ASSERT_LT(budget, 100u);
      TriePeers p;
      for (char const* n : {"m0", "m1", "m2", "m3", "m4"}) c.is(*p.origin, n);
      p.start();
      p.a->demuxer()->flowOutBudgetIs(budget);
      p.a->demuxer()->serviceFlowOuts();
      std::vector<Frame> const first = pendingFrames(p.b->nboAttrLogIn());
      if (count(first, c.id, 2, 0, p.saA->entityId()) == 0) continue;
      ASSERT_LT(count(first, c.id, 1), 5u);
      EXPECT_EQ(p.saA->flowOut()->resumeAttrId(), c.id);
      p.b->demuxer()->processInput();
      p.a->demuxer()->flowOutBudgetIs(0xffffffffu);
      std::vector<Frame> const rest = p.flush();
      EXPECT_EQ(count(rest, c.id, 2, 0, p.saA->entityId()), 0u);
      EXPECT_EQ(count(first, c.id, 1) + count(rest, c.id, 1), 5u);
      EXPECT_EQ(c.names(*p.mirror), "m0,m1,m2,m3,m4");
      break;
    }
  }
}

// A member streamed on an output where its parent streams hangs under the parent's adapter (the type
// object's childAttrLogIs): one child record under the parent's entity id, no record of its own, and the
// peer's member answers to the adapter's id. The type object leaves a child whose parent does not stream
// there, which the framework then streams on its own.
TEST(PathTrieStream, AMemberStreamedAloneHangsUnderItsParent) {
  TriePeers p;
  Ptr<PathTrie> const var = p.origin->pathChildIs("var");
  p.start();
  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = p.a->demuxer()->streamEntity(var, kEnabled);
  ASSERT_TRUE(sa);
  EXPECT_EQ(sa.ptr(), p.adapterOn(var, p.a).ptr());
  std::vector<Frame> const frames = pendingFrames(p.b->nboAttrLogIn());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes,
            message(p.saA->entityId(), 386, 1, 0, 151, Encoded().text("var").eid(sa->entityId()).b));
  EXPECT_FALSE(p.adapterOn(p.origin, p.a)->pathChildNboAttrLogAdapter(var));
  p.flush();
  EXPECT_EQ(shape(*p.mirror), "var");
  EXPECT_EQ(p.adapterOn(p.mirror->pathChild("var"), p.b)->entityId(), sa->entityId());
  EXPECT_FALSE(p.b->demuxer()->mirror(Name("var")));

  auto [c, d] = Zun::NboAttrLog::connectionPair(uniqueName("pt.c"), uniqueName("pt.d"));
  Zun::ZunType const* const type = PathTrie::_fwkType();
  type->childAttrLogIs(type->attrOfId(386), var, c->nboAttrLogOut());
  EXPECT_FALSE(p.adapterOn(var, c));
  c->demuxer()->streamEntity(var, kEnabled);
  std::vector<Frame> const alone = pendingFrames(d->nboAttrLogIn());
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].aid, 136);
}

// Streamed again where it streams already, a node is sent whole once more: its record, then the members
// of its base's prefixChild and of its pathChild, each collection between its markers
// (zunInstantiateSerialize), then its own state on the walk, which owes no member.
TEST(PathTrieStream, StreamedAgainTheNodeAnnouncesItsMembersWithItsRecord) {
  TriePeers p;
  for (char const* n : {"m0", "m1", "m2"}) p.origin->pathChildIs(n);
  p.origin->prefixChildIs("p0");
  p.start();
  p.flush();
  ASSERT_EQ(p.a->demuxer()->streamEntity(p.origin, kEnabled).ptr(), p.saA.ptr());
  std::vector<std::string> announced;
  for (Frame const& f : pendingFrames(p.b->nboAttrLogIn())) {
    announced.push_back(std::to_string(f.aid) + (f.token == 2 ? ":" + std::to_string(f.markerType) : ""));
  }
  EXPECT_EQ(announced, (std::vector<std::string>{"136", "262:0", "262", "262:2", "386:0", "386", "386", "386",
                                                 "386:2"}));
  p.b->demuxer()->processInput();
  std::vector<Frame> const rest = p.flush();
  EXPECT_EQ(count(rest, 386, 1, 0, p.saA->entityId()), 0u);
  EXPECT_EQ(count(rest, 262, 1, 0, p.saA->entityId()), 0u);
  EXPECT_GT(count(rest, 6, 1, 0, p.saA->entityId()), 0u);
  EXPECT_EQ(shape(*p.mirror), "m0,m1,m2");
  EXPECT_EQ(namesOf(p.mirror->prefixChildMap()), "p0");
}

// A remounted node's members leave the old output with it: their adapters write nowhere and answer
// to no id on the old demuxer.
TEST(PathTrieStream, RemountDetachesTheMembersAdapters) {
  for (Collection const& c : collections) {
    SCOPED_TRACE(c.name);
    TriePeers p;
    Ptr<Hul::PrefixTrie> const member = c.is(*p.origin, "a");
    c.memberIs(*member, "b");
    p.start();
    p.flush();
    Ptr<Zun::Entity::ZunNboAttrLogSa> const a = adapterOf(member, p.a);
    ASSERT_TRUE(a);
    EntityId const id = a->entityId();
    static_cast<Zun::Entity::ZunNboAttrLogSa*>(p.saA.ptr())->doRemountSelf(nullptr);
    EXPECT_FALSE(a->nboAttrLogOut());
    EXPECT_FALSE(p.a->demuxer()->reactor(id));
    c.memberIs(*member, "c");
    EXPECT_TRUE(pendingFrames(p.b->nboAttrLogIn()).empty());
  }
}

// A record that gives a held member another entity id leaves nothing under the old one: a whole
// transfer the member had open there is dropped with it, so an entity that later takes the old id
// neither inherits it nor has its own changes held back by it.
TEST(PathTrieStream, AReidentifiedMemberLeavesNothingUnderItsOldId) {
  TriePeers p;
  p.origin->pathChildIs("a")->pathChildIs("x");
  p.start();
  p.flush();
  Ptr<Zun::NboAttrLog::Demuxer> const d = p.b->demuxer();
  EntityId const parent = p.adapterOn(p.mirror, p.b)->entityId();
  EntityId const old = p.adapterOn(p.mirror->pathChild("a"), p.b)->entityId();
  EntityId const fresh{1001, old.high};
  auto send = [&](Bytes const& bytes) {
    p.a->nboAttrLogOut()->transportWrite(bytes.data(), static_cast<unsigned>(bytes.size()));
    d->processInput();
  };
  // The peer opens a transfer of a's members, then names a under a fresh id.
  Bytes open = message(old, 386, 0, 8, 0, Encoded().u32(0).u32(0).b);
  open[26] = Zun::Connection::Out::markerToken;
  send(open);
  ASSERT_EQ(d->flowIns().members(), 1u);
  send(message(parent, 386, 1, 0, 151, Encoded().text("a").eid(fresh).b));
  EXPECT_EQ(p.adapterOn(p.mirror->pathChild("a"), p.b)->entityId(), fresh);
  EXPECT_FALSE(d->flowIn(old));
  EXPECT_EQ(d->flowIns().members(), 0u);
  EXPECT_EQ(shape(*p.mirror), "a(x)");

  // A new member takes the old id; what the mirror changes below it goes to the peer.
  send(message(parent, 386, 1, 0, 151, Encoded().text("n").eid(old).b));
  Ptr<PathTrie> const n = p.mirror->pathChild("n");
  ASSERT_TRUE(n);
  ASSERT_EQ(p.adapterOn(n, p.b)->entityId(), old);
  n->pathChildIs("local");
  d->serviceFlowOuts();
  EXPECT_EQ(count(pendingFrames(p.a->nboAttrLogIn()), 386, 1, 0, old), 1u);
}

// A refused child record is written again; one refused every time is reported, naming the child, and
// stays to send.
// The record of a transfer that closed may serve the next one to open, of any entity: it starts
// there afresh. A record someone still holds is left as the close left it.
TEST(PathTrieStream, ATransfersRecordStartsAfreshAndAHeldOneIsLeftAlone) {
  TriePeers p;
  p.origin->pathChildIs("a");
  p.origin->pathChildIs("b");
  p.start();
  p.flush();
  Ptr<Zun::NboAttrLog::Demuxer> const d = p.b->demuxer();
  EntityId const a = p.adapterOn(p.mirror->pathChild("a"), p.b)->entityId();
  EntityId const b = p.adapterOn(p.mirror->pathChild("b"), p.b)->entityId();
  auto marker = [&](EntityId id, unsigned type) {
    Bytes m = message(id, 386, 0, 8, 0, Encoded().u32(type).u32(0).b);
    m[26] = Zun::Connection::Out::markerToken;
    p.a->nboAttrLogOut()->transportWrite(m.data(), static_cast<unsigned>(m.size()));
    d->processInput();
  };
  marker(a, 0);
  Ptr<Zun::NboAttrLog::FlowIn> const held = d->flowIn(a);
  ASSERT_TRUE(held);
  marker(a, 2);
  EXPECT_FALSE(d->flowIn(a));
  marker(b, 0);
  Ptr<Zun::NboAttrLog::FlowIn> next = d->flowIn(b);
  ASSERT_TRUE(next);
  EXPECT_NE(next.ptr(), held.ptr());
  EXPECT_EQ(held->entityId(), a);
  EXPECT_TRUE(held->handlingTransaction());
  Zun::NboAttrLog::FlowIn const* const released = next.ptr();
  next = nullptr;
  marker(b, 2);
  marker(a, 0);
  Ptr<Zun::NboAttrLog::FlowIn> const again = d->flowIn(a);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.ptr(), released);
  EXPECT_EQ(again->entityId(), a);
  EXPECT_EQ(again->aid(), 386);
  EXPECT_FALSE(again->handlingTransaction());
  EXPECT_FALSE(again->iter());
  EXPECT_FALSE(d->flowIn(b));
  marker(a, 2);
  EXPECT_EQ(d->flowIns().members(), 0u);
  EXPECT_EQ(shape(*p.mirror), "a,b");
}

TEST(PathTrieStream, RefusedRecordsAreRetriedABoundedNumberOfTimes) {
  TriePeers p;
  p.start();
  p.flush();
  p.a->demuxer()->recordRefusalsIs(Zun::childRecordTries - 1);
  p.origin->pathChildIs("once");
  p.flush();
  EXPECT_TRUE(p.mirror->pathChild("once"));

  p.a->demuxer()->recordRefusalsIs(100);
  std::string const error = errorOf([&] { p.origin->pathChildIs("never"); });
  // A slot's error goes to the adapter, as every notification's.
  auto* const sa = static_cast<Zun::Entity::ZunNboAttrLogSa*>(p.saA.ptr());
  ASSERT_TRUE(sa->lastNotificationError()) << error;
  try {
    std::rethrow_exception(sa->lastNotificationError());
  } catch (Zun::AttrLogRecordException const& e) {
    EXPECT_EQ(std::string(e.what()),
              "attribute log: the record of child 'never' (attribute 386) refused 4 times: attribute log: record refused");
  }
  p.a->demuxer()->recordRefusalsIs(0);
  p.origin->pathChildDel("never");
  p.origin->pathChildIs("never");
  p.flush();
  EXPECT_TRUE(p.mirror->pathChild("never"));
}

// A whole transfer received replaces the peer's members: one the origin does not hold goes at the end
// marker, one it holds stays the same node and takes the origin's id.
TEST(PathTrieStream, WholeTransferReplacesThePeersMembers) {
  for (Collection const& c : collections) {
    SCOPED_TRACE(c.name);
    TriePeers p;
    c.is(*p.origin, "kept");
    p.start();
    p.flush();
    Ptr<Hul::PrefixTrie> const kept = c.is(*p.mirror, "kept");
    // Only the mirror holds "extra": its adapter is not the origin's.
    Ptr<Zun::Entity::ZunNboAttrLogSa> const saB = p.adapterOn(p.mirror, p.b);
    saB->zun_bitSet().bitsIs(Zun::streamFlag::syncing, true);
    c.is(*p.mirror, "extra");
    saB->zun_bitSet().bitsIs(Zun::streamFlag::syncing, false);
    ASSERT_EQ(c.names(*p.mirror), "extra,kept");
    // A new whole transfer: the origin's adapter re-sends everything.
    p.a->demuxer()->reactorDel(p.saA->entityId());
    p.a->demuxer()->reactorIs(p.saA);
    p.saA->zunFlowOutIs(nullptr);
    p.a->demuxer()->createFlowOut(p.saA, emptyDesc(), false, 0);
    std::vector<Frame> const frames = p.flush();
    EXPECT_EQ(count(frames, c.id, 2, 0, p.saA->entityId()), 1u);
    EXPECT_EQ(c.names(*p.mirror), "kept");
    EXPECT_EQ(c.is(*p.mirror, "kept").ptr(), kept.ptr());
  }
}

// Bad input is refused with a clear error and leaves the peer's trie as it was.
TEST(PathTrieStream, BadInputIsRefusedWithoutAHalfAppliedTrie) {
  struct Case {
    char const* what;
    std::function<Bytes(EntityId parent, AttributeId id)> frame;
    std::string error;  // empty: any error
  };
  for (Collection const& m : collections) {
    std::string const attribute = " (attribute " + std::to_string(m.id) + ")";
    std::vector<Case> const cases{
        {"unknown type", [](EntityId, AttributeId) {
           return message({1, 0}, 136, 1, 0, 0,
                          Encoded().u8(1).text("Hul::NoSuchTrie").u8(3).text("n").u8(4).eid({99, 0}).b);
         }, "attribute log: unknown type name 'Hul::NoSuchTrie'"},
        {"entity id in use", [](EntityId parent, AttributeId id) {
           return message(parent, id, 1, 0, 151, Encoded().text("new").eid(parent).b);
         }, "attribute log: entity id 0x0000000000000003 already in use"},
        {"reserved entity id", [](EntityId parent, AttributeId id) {
           return message(parent, id, 1, 0, 151, Encoded().text("new").eid({1, 0}).b);
         }, "attribute log: entity id 0x0000000000000001 is reserved"},
        {"missing parent", [](EntityId, AttributeId id) {
           return message({777, 0}, id, 1, 0, 151, Encoded().text("new").eid({779, 0}).b);
         }, "attribute log: unknown entity id 0x0000000000000309" + attribute},
        {"truncated record", [](EntityId parent, AttributeId id) {
           return message(parent, id, 1, 0, 151, Encoded().text("new").u32(5).b);
         }, ""},
        // Wrapped under 144: a 16-bit length and offset, then ids up to one of the node's instantiating ones.
        {"wrapped, length beyond the record", [](EntityId parent, AttributeId id) {
           return message(parent, 144, 1, 0, 0, Encoded().u8(0).u8(99).u8(0).u8(0).u32(id).b);
         }, "attribute log: wrapped record (attribute 144) of 8 bytes gives the length 99"},
        // The bound's edges: a length of n passes it and fails on the word after the id; n + 1 does not.
        {"wrapped, length at the record's end", [](EntityId parent, AttributeId id) {
           return message(parent, 144, 1, 0, 0, Encoded().u8(0).u8(8).u8(0).u8(0).u32(id).b);
         }, "attribute log: truncated value: u32 needs 4 bytes, 0 left (attribute 144)"},
        {"wrapped, length one past the record", [](EntityId parent, AttributeId id) {
           return message(parent, 144, 1, 0, 0, Encoded().u8(0).u8(9).u8(0).u8(0).u32(id).b);
         }, "attribute log: wrapped record (attribute 144) of 8 bytes gives the length 9"},
        {"wrapped, offset beyond the record", [](EntityId parent, AttributeId id) {
           return message(parent, 144, 1, 0, 0, Encoded().u8(0).u8(8).u8(0).u8(9).u32(id).b);
         }, "attribute log: wrapped record (attribute 144) of 8 bytes gives the offset 9"},
        {"wrapped, no instantiating id", [](EntityId parent, AttributeId) {
           return message(parent, -144, 1, 0, 0, Encoded().u8(0).u8(12).u8(0).u8(0).u32(259).u32(261).b);
         }, "attribute log: wrapped record (attribute -144) wraps no record of an instantiating attribute"},
        {"wrapped, entity id cut short at the offset", [](EntityId parent, AttributeId id) {
           Encoded const e = Encoded().u8(0).u8(8).u8(0).u8(21).u32(id).u32(0).text("new").u32(7);
           return message(parent, 144, 1, 0, 0, e.b);
         }, ""},
        {"wrapped, entity id in use at the offset", [](EntityId parent, AttributeId id) {
           Encoded const e = Encoded().u8(0).u8(8).u8(0).u8(19).u32(id).u32(0).text("new").eid(parent);
           return message(parent, 144, 1, 0, 0, e.b);
         }, "attribute log: entity id 0x0000000000000003 already in use"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(m.name) + " " + c.what);
      TriePeers p;
      m.is(*p.origin, "held");
      p.start();
      p.flush();
      // The mirror answers to the origin's id 3, which a new member may not take.
      EntityId const parent = p.adapterOn(p.mirror, p.b)->entityId();
      ASSERT_EQ(parent, (EntityId{3, 0}));
      Bytes const bytes = c.frame(parent, m.id);
      Ptr<Zun::NboAttrLog::Out> const raw = p.a->nboAttrLogOut();
      raw->transportWrite(bytes.data(), static_cast<unsigned>(bytes.size()));
      std::string const error = errorOf([&] { p.b->demuxer()->processInput(); });
      if (!c.error.empty()) {
        EXPECT_EQ(error, c.error);
      } else {
        EXPECT_NE(error, "no error");
      }
      EXPECT_EQ(m.names(*p.mirror), "held");
      // The connection goes on: a later change arrives.
      m.is(*p.origin, "later");
      p.flush();
      EXPECT_EQ(m.names(*p.mirror), "held,later");
    }
  }
}

// A record under 144 or -144 wraps a member's record: a 16-bit length and offset, the ids up to one of the
// node's instantiating ids (those before it passed over), one more word after a positive id, the key at
// the length and the entity id at the offset. +id makes the member answering to that id; -id removes the
// member of the key. Checked for both collections.
TEST(PathTrieStream, AWrappedMemberRecordIsAppliedAsTheRecordItWraps) {
  for (Collection const& m : collections) {
    SCOPED_TRACE(m.name);
    TriePeers p;
    m.is(*p.origin, "held");
    p.start();
    p.flush();
    EntityId const parent = p.adapterOn(p.mirror, p.b)->entityId();
    auto apply = [&](Bytes const& bytes) {
      p.a->nboAttrLogOut()->transportWrite(bytes.data(), static_cast<unsigned>(bytes.size()));
      p.b->demuxer()->processInput();
    };
    // length 16: ids 261 and the collection's, then four bytes up to the length; at 16 the word, at 20
    // the key; the entity id at 28, past three bytes of something else.
    Encoded const record = Encoded().u8(0).u8(16).u8(0).u8(28).u32(261).u32(m.id).u32(0xffffffffu).u32(7).text("w")
                               .u8(0xee).u8(0xee).u8(0xee).eid({41, 1});
    apply(message(parent, 144, 1, 0, 0, record.b));
    EXPECT_EQ(m.names(*p.mirror), "held,w");
    Ptr<Zun::Entity::ZunNboAttrLogSa> const sa =
        m.is(*p.mirror, "w")->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(p.b->nboAttrLogOut()));
    ASSERT_TRUE(sa);
    EXPECT_EQ(sa->entityId(), (EntityId{41, 1}));
    Encoded const removal = Encoded().u8(0).u8(8).u8(0).u8(0).u32(static_cast<unsigned>(-m.id)).text("held");
    apply(message(parent, -144, 1, 0, 0, removal.b));
    EXPECT_EQ(m.names(*p.mirror), "w");
  }
}

// The walk's index holds a node's own members: a reference to the node itself, to a node further down
// or to one above would leave nodes holding each other, never freed. Each is refused and the indexes
// stay as they were.
TEST(PathTrieStream, AnIndexReferenceNamesOnlyAMemberOfTheNode) {
  TriePeers p;
  p.origin->prefixIs("/var/log", nullptr);
  p.start();
  p.flush();
  Ptr<PathTrie> const var = p.mirror->pathChild("var");
  Ptr<PathTrie> const log = var->pathChild("log");
  auto idOf = [&](Ptr<PathTrie> const& node) { return p.adapterOn(node, p.b)->entityId(); };
  auto index = [](PathTrie const& node) {
    std::string names;
    for (PathTrie::ZunChildMap::IteratorConst i(&node.childMap()); i; i.advance()) names += i->key().stdString() + ";";
    return names;
  };
  ASSERT_EQ(index(*p.mirror), "var;");
  ASSERT_EQ(index(*var), "log;");
  for (auto const& [at, named] : {std::pair{p.mirror, p.mirror}, {p.mirror, log}, {var, p.mirror}}) {
    Bytes const bytes = message(idOf(at), 261, 1, 0, 0, Encoded().eid(idOf(named)).b);
    p.a->nboAttrLogOut()->transportWrite(bytes.data(), static_cast<unsigned>(bytes.size()));
    EXPECT_EQ(errorOf([&] { p.b->demuxer()->processInput(); }),
              "attribute log: '" + named->name().stdString() + "' is not a member of '" + at->fullName().stdString() +
                  "' (attribute 261)");
  }
  EXPECT_EQ(index(*p.mirror), "var;");
  EXPECT_EQ(index(*var), "log;");
  EXPECT_EQ(index(*log), "");
}

// A record handed with the input (a replay) re-sends the node's own entry for the key and changes
// nothing.
TEST(PathTrieStream, ReplayResendsTheOwnEntry) {
  for (Collection const& c : collections) {
    SCOPED_TRACE(c.name);
    TriePeers p;
    c.is(*p.origin, "a");
    p.start();
    p.flush();
    p.b->demuxer()->resendOnReceiveIs(true);
    c.del(*p.mirror, "a");  // sent to a as the removal; a applies it
    p.a->demuxer()->processInput();
    EXPECT_EQ(c.names(*p.origin), "");
    c.is(*p.origin, "z");
    std::vector<Frame> const sent = pendingFrames(p.b->nboAttrLogIn());
    ASSERT_EQ(count(sent, c.id, 1), 1u);
    p.b->demuxer()->processInput();
    // b re-sent its own state of "z": none.
    std::vector<Frame> const back = pendingFrames(p.a->nboAttrLogIn());
    EXPECT_EQ(count(back, -c.id, 1), 1u);
    EXPECT_EQ(c.names(*p.mirror), "");
  }
}

// A state's texts in pieces: a text longer than one frame leaves in several and is applied once, when
// its last piece is in; a text parked for one attribute never resumes as the other.
TEST(PathTrieStream, StateTextsArriveWholeAndApart) {
  // Room for two pieces at a time: a long text parks between services.
  auto [a, b] = Zun::NboAttrLog::connectionPair(uniqueName("st.a"), uniqueName("st.b"), 70000);
  b->demuxer()->entityIdEndIs(1);
  Ptr<PathTrieState> const state = Hul::pathTrieStateFactory();
  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = a->demuxer()->streamEntity(state, kEnabled);
  a->demuxer()->serviceFlowOuts();
  b->demuxer()->processInput();
  Ptr<PathTrieState> const mirror =
      dynamic_cast<PathTrieState*>(b->demuxer()->reactor(sa->entityId())->zunNotifierEntity());
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->pTypename(), "");
  EXPECT_EQ(mirror->status(), 0);
  struct Seen : PathTrieState::Notifiee {
    void onPTypename() override { ++names; }
    unsigned names = 0;
  };
  Ptr<Seen> const seen = observe(new Seen, mirror);

  std::string const longName(5 * Zun::NboAttrLog::textPieceMax + 5, 'T');
  state->pTypenameIs(longName.c_str());
  state->flagsIs("wic");
  state->statusIs(7);
  a->demuxer()->serviceFlowOuts();
  // The type name is parked part way; the flags change again meanwhile and must not take its place.
  ASSERT_TRUE(Zun::zunFlowOutTextParked(sa->flowOut(), 386));
  b->demuxer()->processInput();
  state->flagsIs("Cx");
  for (int i = 0; i < 20; ++i) {
    a->demuxer()->serviceFlowOuts();
    b->demuxer()->processInput();
  }
  EXPECT_EQ(mirror->pTypename().stdString(), longName);
  EXPECT_EQ(seen->names, 1u);
  EXPECT_EQ(mirror->flags(), "Cx");
  EXPECT_EQ(mirror->status(), 7);
}


// A state streamed alone from a to b, its mirror made from the record; frames written raw into b's input.
struct StatePeers {
  StatePeers() {
    auto [first, second] = Zun::NboAttrLog::connectionPair(uniqueName("sp.a"), uniqueName("sp.b"), 256 * 1024);
    a = first;
    b = second;
    b->demuxer()->entityIdEndIs(1);
    sa = a->demuxer()->streamEntity(origin, kEnabled);
    a->demuxer()->serviceFlowOuts();
    b->demuxer()->processInput();
    eid = sa->entityId();
    mirror = dynamic_cast<PathTrieState*>(b->demuxer()->reactor(eid)->zunNotifierEntity());
  }
  // Delivers bytes to b; the error they raise, "no error" when none.
  std::string send(Bytes const& bytes) {
    a->nboAttrLogOut()->transportWrite(bytes.data(), static_cast<unsigned>(bytes.size()));
    return errorOf([&] { b->demuxer()->processInput(); });
  }
  Bytes piece(AttributeId id, unsigned total, unsigned offset, std::string const& text) const {
    Encoded e;
    e.u32(total).u32(offset).u32(static_cast<unsigned>(text.size()));
    for (char c : text) e.u8(static_cast<unsigned char>(c));
    return message(eid, id, 1, 0, 0, e.b);
  }
  Bytes marker(AttributeId id, unsigned type) const {
    Bytes m = message(eid, id, 0, 8, 0, Encoded().u32(type).u32(0).b);
    m[26] = Zun::Connection::Out::markerToken;
    return m;
  }
  std::string text(AttributeId id) const {
    return (id == 386 ? mirror->pTypename() : mirror->flags()).stdString();
  }
  Ptr<Zun::NboAttrLog::FlowIn> record() const { return b->demuxer()->flowIn(eid); }

  Ptr<PathTrieState> const origin = Hul::pathTrieStateFactory();
  Ptr<Zun::Connection> a, b;
  Ptr<Zun::Entity::ZunNboAttrLogSa> sa;
  EntityId eid;
  Ptr<PathTrieState> mirror;
};

// A transaction of type 1 or 2 on a text the state receives in pieces drops what arrived of it: a later
// piece does not join the dropped part, and the next whole text is applied. A transaction on the other
// text leaves it alone; type 0 opens the record that a text's pieces are joined in.
TEST(PathTrieStream, AStateTransactionDropsThePartialTextOfItsAttribute) {
  for (AttributeId const id : {386, 387}) {
    for (unsigned const type : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(id) + " type " + std::to_string(type));
      StatePeers p;
      ASSERT_TRUE(p.mirror);
      ASSERT_EQ(p.send(p.piece(id, 6, 0, "abc")), "no error");
      ASSERT_TRUE(p.record());
      EXPECT_EQ(p.record()->aid(), id);
      // The other text's transaction changes nothing of this one.
      AttributeId const other = id == 386 ? 387 : 386;
      EXPECT_EQ(p.send(p.marker(other, type)), "no error");
      ASSERT_TRUE(p.record());
      EXPECT_EQ(p.send(p.marker(id, type)), "no error");
      EXPECT_FALSE(p.record());
      EXPECT_NE(p.send(p.piece(id, 6, 3, "def")), "no error");
      EXPECT_EQ(p.text(id), "");
      EXPECT_EQ(p.send(p.piece(id, 3, 0, "xyz")), "no error");
      EXPECT_EQ(p.text(id), "xyz");
    }
  }
  StatePeers p;
  EXPECT_EQ(p.send(p.marker(386, 0)), "no error");
  ASSERT_TRUE(p.record());
  EXPECT_EQ(p.record()->aid(), 386);
  EXPECT_EQ(p.send(p.piece(386, 6, 0, "abc")), "no error");
  EXPECT_EQ(p.send(p.piece(386, 6, 3, "def")), "no error");
  EXPECT_EQ(p.text(386), "abcdef");
  EXPECT_FALSE(p.record());
}

// The walk entered at an id that is no step of it goes on from the next step: below the derived type's
// own attributes the base's part, whose steps after the entry are walked; above the last step nothing.
TEST(PathTrieStream, AWalkEnteredBetweenStepsGoesOnFromTheNext) {
  struct Case {
    AttributeId entry;
    std::vector<AttributeId> sent;  // the messages and markers, in order
  };
  auto walk = [](Ptr<Zun::Connection> const& a, Ptr<Zun::Connection> const& b, Ptr<Zun::Entity::ZunNboAttrLogSa> const& sa,
                 AttributeId entry) {
    b->demuxer()->processInput();
    sa->zunFlowOutIs(nullptr);
    a->demuxer()->createFlowOut(sa, emptyDesc(), false, 0);
    EXPECT_EQ(sa->handleAttrFlowOut(entry), 0);
    std::vector<AttributeId> sent;
    for (Frame const& f : pendingFrames(b->nboAttrLogIn())) {
      if (f.eid == sa->entityId()) sent.push_back(f.aid);
    }
    return sent;
  };
  for (Case const& c : std::vector<Case>{{200, {386, 387, 388}}, {385, {386, 387, 388}}, {387, {387, 388}}, {389, {}}}) {
    SCOPED_TRACE("state entered at " + std::to_string(c.entry));
    StatePeers p;
    EXPECT_EQ(walk(p.a, p.b, p.sa, c.entry), c.sent);
  }
  for (Case const& c : std::vector<Case>{{200, {258, 259, 260, 261, 261, 262, 262, 386, 386}},
                                         {263, {386, 386}},
                                         {387, {}}}) {
    SCOPED_TRACE("node entered at " + std::to_string(c.entry));
    TriePeers p;
    p.start();
    p.flush();
    EXPECT_EQ(walk(p.a, p.b, p.saA, c.entry), c.sent);
  }
}

// The node's own re-sync, from its constructor and from syncModeIs while the echo mark is set, replaces
// pathChild: sync mode 2 marks every member unconfirmed, any other removes the unconfirmed ones and those
// without an adapter on the output. The walk's index (child) is not what it replaces.
TEST(PathTrieStream, TheNodesReSyncReplacesPathChild) {
  TriePeers p;
  p.origin->pathChildIs("a");
  p.origin->pathChildIs("b");
  p.start();
  p.flush();
  Ptr<PathTrie::ZunNboAttrLogSa> const saB = p.adapterOn(p.mirror, p.b);
  auto unconfirmed = [&](char const* key) {
    return p.adapterOn(p.mirror->pathChild(key), p.b)->zun_bitSet().hasAny(0x20);
  };
  saB->zun_bitSet().bitsIs(Zun::streamFlag::echoMark, true);
  saB->syncModeIs(Zun::StreamAdapter::syncModeFull);
  EXPECT_TRUE(unconfirmed("a"));
  EXPECT_TRUE(unconfirmed("b"));
  p.adapterOn(p.mirror->pathChild("a"), p.b)->zun_bitSet().bitsIs(0x20, false);
  unsigned const sentByB = p.b->nboAttrLogOut()->framesCommitted();
  saB->zun_bitSet().bitsIs(Zun::streamFlag::echoMark, true);
  saB->syncModeIs(Zun::StreamAdapter::syncModeMount);
  EXPECT_EQ(shape(*p.mirror), "a");
  EXPECT_EQ(p.b->nboAttrLogOut()->framesCommitted(), sentByB);

  // An adapter made with the echo mark on another output, in sync mode 0: no member streams there.
  auto [c, d] = Zun::NboAttrLog::connectionPair(uniqueName("rs.c"), uniqueName("rs.d"), 64 * 1024);
  Ptr<PathTrie> const node = Hul::pathTrieFactory(uniqueName("rs"));
  node->pathChildIs("x");
  Ptr<PathTrie::ZunNboAttrLogSa> const fresh =
      new PathTrie::ZunNboAttrLogSa(kEnabled | Zun::streamFlag::echoMark, node, 0, c->nboAttrLogOut(), nullptr);
  EXPECT_EQ(shape(*node), "");
  fresh->notifierIs(nullptr);
}

}  // namespace
