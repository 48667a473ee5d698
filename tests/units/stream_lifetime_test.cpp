// How long streamed entities and their adapters live: entities held weakly by their adapters die with
// their children on either end without being deleted twice, and an entity streamed because a streamed
// entity holds it leaves both demuxers when its last holder lets it go, so that a connection that lives
// for days stays the size of what is live.
#include <pathtrie/PathTrie.h>
#include <varnel/ConfigRoot.h>

#include "pathtrie_support.h"
#include "stream_churn.h"
#include "stream_peers.h"

#include <Zun/Exception>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Hul::PathTrie;
using Varnel::ConfigRoot;
using Zun::Name;
using Zun::Ptr;
using streamPeers::kEnabled;
using streamPeers::uniqueName;
using namespace streamChurn;

constexpr unsigned kWeak = Zun::streamFlag::weak;

// Two ends of one connection, each with its demuxer; b hands out ids of its own.
struct Ends {
  explicit Ends(unsigned capacity = 256 * 1024) {
    auto [first, second] = Zun::NboAttrLog::connectionPair(uniqueName("life.a"), uniqueName("life.b"), capacity);
    a = first;
    b = second;
    b->demuxer()->entityIdEndIs(1);
  }

  // Services a and receives on b until neither has anything left.
  void flush() {
    for (int round = 0; round < 1000; ++round) {
      unsigned const walks = a->demuxer()->serviceFlowOuts();
      unsigned const frames = b->demuxer()->processInput();
      if (walks == 0 && frames == 0) return;
    }
    FAIL() << "the stream never settled";
  }

  unsigned adaptersA() const { return a->demuxer()->reactors().members(); }
  unsigned adaptersB() const { return b->demuxer()->reactors().members(); }

  Ptr<Zun::Connection> a, b;
};

// A trie with members of both collections, a state and an index entry.
void fill(PathTrie& trie) {
  trie.prefixIs("/var/log", pathtrie_test::state("Log", "w"));
  trie.prefixIs("/etc", pathtrie_test::state("Etc", "r"));
  trie.pathChildIs(Name("held"))->stateIs(pathtrie_test::state("Held", "x"));
  trie.prefixChildIs(Name("plain"))->mountPointIs(true);
}

// -------------------------------------------------------------------------------------------------
// Entities held weakly by their adapters.

struct WeakCase {
  char const* name;
  std::function<Ptr<Zun::Entity>()> make;
};

std::vector<WeakCase> const weakCases{
    {"a configuration root with its trie",
     [] {
       Ptr<ConfigRoot> const r = Varnel::configRootFactory(uniqueName("weak.root"));
       r->rootIs("a", true);
       fill(*r->rootTrie());
       return Ptr<Zun::Entity>(r);
     }},
    {"a path trie with members",
     [] {
       Ptr<PathTrie> const t = Hul::pathTrieFactory(uniqueName("weak.trie"));
       fill(*t);
       return Ptr<Zun::Entity>(t);
     }},
    {"a path trie with one member",
     [] {
       Ptr<PathTrie> const t = Hul::pathTrieFactory(uniqueName("weak.one"));
       t->pathChildIs(Name("only"));
       return Ptr<Zun::Entity>(t);
     }},
};

// An origin streamed weak dies when its owner lets it go: every slot its destructor reaches (the single
// child's, each collection's, the index's, the state's) runs on the dying entity without deleting it
// again, and what they write still reaches the peer as frames it can apply.
TEST(StreamLifetime, AWeakOriginLetGoByItsOwnerDiesOnce) {
  for (WeakCase const& c : weakCases) {
    SCOPED_TRACE(c.name);
    Ends e;
    Ptr<Zun::Entity> origin = c.make();
    e.a->demuxer()->streamEntity(origin, kEnabled | kWeak);
    e.flush();
    EXPECT_EQ(origin->references(), 1u);  // the owner's alone
    origin = nullptr;
    EXPECT_NO_THROW(e.flush());
    e.a->demuxer()->close();
    e.b->demuxer()->close();
  }
}

// Mirrors made with weak adapters die when the connection goes, with their children.
TEST(StreamLifetime, WeakMirrorsDieOnceWhenTheConnectionGoes) {
  for (WeakCase const& c : weakCases) {
    SCOPED_TRACE(c.name);
    Ends e;
    e.b->demuxer()->mirrorFlagsIs(kEnabled | kWeak);
    Ptr<Zun::Entity> const origin = c.make();
    e.a->demuxer()->streamEntity(origin, kEnabled);
    e.flush();
    Ptr<Zun::Entity> const mirror = e.b->demuxer()->mirror(origin->name());
    ASSERT_TRUE(mirror);
    if (auto const* const r = dynamic_cast<ConfigRoot const*>(origin.ptr())) {
      EXPECT_EQ(dump(*dynamic_cast<ConfigRoot const*>(mirror.ptr())), dump(*r));
    } else {
      EXPECT_EQ(dump(*dynamic_cast<PathTrie const*>(mirror.ptr())), dump(*dynamic_cast<PathTrie const*>(origin.ptr())));
    }
    e.b->demuxer()->close();
    e.a->demuxer()->close();
  }
}

// A weak mirror that a later record of its name displaces as the demuxer's mirror of that name is held
// as before until its adapter leaves the table: the adapter never stands there without its entity.
TEST(StreamLifetime, AWeakMirrorDisplacedByARecordOfItsNameStaysWithItsAdapter) {
  Ends e;
  e.b->demuxer()->mirrorFlagsIs(kEnabled | kWeak);
  Ptr<Hul::PathTrieState> const first = pathtrie_test::state("A", "1"), second = pathtrie_test::state("B", "2");
  ASSERT_EQ(first->name(), second->name());
  e.a->demuxer()->streamEntity(first, kEnabled);
  e.a->demuxer()->streamEntity(second, kEnabled);
  e.flush();
  EXPECT_EQ(e.adaptersB(), 2u);
  EXPECT_EQ(e.b->demuxer()->mirrors(), 2u);
  for (Zun::NboAttrLog::Demuxer::ReactorTable::IteratorConst i(&e.b->demuxer()->reactors()); i; i.advance()) {
    EXPECT_TRUE(i->sa->zunNotifierEntity());
  }
  first->pTypenameIs("A2");  // its frames still reach its mirror
  EXPECT_NO_THROW(e.flush());
  e.b->demuxer()->close();
  EXPECT_EQ(e.b->demuxer()->mirrors(), 0u);
}

// Each kind of slot reached from the destructor of an entity streamed weak: the single child's removal,
// the members' removals and the index's, the state's reference cleared. The frames go out under the
// dying entity's id, and the peer applies them to its mirror.
TEST(StreamLifetime, SlotsReachedFromADestructorWriteTheirRemovals) {
  Ends e;
  Ptr<ConfigRoot> root = Varnel::configRootFactory(uniqueName("weak.slots"));
  fill(*root->rootTrie());
  e.a->demuxer()->streamEntity(root, kEnabled | kWeak);
  e.flush();
  Ptr<ConfigRoot> const mirror = Zun::ptr_cast<ConfigRoot>(e.b->demuxer()->mirror(root->name()));
  ASSERT_TRUE(mirror && mirror->rootTrie());
  EXPECT_EQ(dump(*mirror), dump(*root));
  root = nullptr;
  e.flush();
  EXPECT_FALSE(mirror->rootTrie());  // the single child's removal arrived
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Entities streamed because a streamed entity holds them.

// How the origin streams: scheduled or direct, and with a peer that reads only every `batch` steps from
// a ring so small that removals and records wait on the flow-outs for room meanwhile.
struct Mode {
  char const* name;
  unsigned flags;
  unsigned capacity;
  unsigned batch;
};

std::vector<Mode> const modes{{"scheduled", kEnabled, 256 * 1024, 1},
                              {"direct", streamPeers::kDirect, 256 * 1024, 1},
                              {"stalled", kEnabled, 40 * 1024, 64}};

// Every churn case keeps both demuxers the size of what is live: the adapters and mirrors counted at two
// checkpoints far apart are as many, on both ends, and the mirror equals its origin at each. A frame
// that named an id the receiver dropped would stop the flush with "unknown entity id".
TEST(StreamLifetime, ChurnKeepsBothEndsTheSizeOfWhatIsLive) {
  // Checkpoints at the same place of every case's cycle (three steps at most).
  constexpr unsigned early = 120, late = 2001;
  for (Mode const& mode : modes) {
  for (ChurnCase const& c : churnCases) {
    SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
    Ends e(mode.capacity);
    Ptr<ConfigRoot> const origin = Varnel::configRootFactory(uniqueName("churn"));
    if (c.prepare) c.prepare(*origin);
    e.a->demuxer()->streamEntity(origin, mode.flags);
    e.flush();
    Ptr<ConfigRoot> const mirror = Zun::ptr_cast<ConfigRoot>(e.b->demuxer()->mirror(origin->name()));
    ASSERT_TRUE(mirror);
    unsigned atEarly[3] = {};
    for (unsigned i = 0; i < late; ++i) {
      c.step(*origin, i);
      bool const checkpoint = i + 1 == early || i + 1 == late;
      if (checkpoint || (i + 1) % mode.batch == 0) e.flush();
      if (checkpoint) {
        ASSERT_EQ(dump(*mirror), dump(*origin)) << "after " << i + 1;
        if (i + 1 == early) {
          atEarly[0] = e.adaptersA();
          atEarly[1] = e.adaptersB();
          atEarly[2] = static_cast<unsigned>(e.b->demuxer()->mirrors());
        }
      }
    }
    EXPECT_EQ(e.adaptersA(), atEarly[0]);
    EXPECT_EQ(e.adaptersB(), atEarly[1]);
    EXPECT_EQ(e.b->demuxer()->mirrors(), atEarly[2]);
    EXPECT_EQ(e.adaptersA(), e.adaptersB());
  }
  }
}

// The id of node's adapter on c's output; {0, 0} when it has none there.
Zun::EntityId idOn(Ptr<Zun::Entity> const& node, Ptr<Zun::Connection> const& c) {
  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = node->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(c->nboAttrLogOut()));
  return sa && sa->zunHoldsGrantedId() ? sa->entityId() : Zun::EntityId{};
}

// A member let go leaves both tables under its id; held again, it is a new one to the peer: its own id,
// its own record, and its state with it.
TEST(StreamLifetime, AMemberHeldAgainStreamsAsANewOne) {
  for (Mode const& mode : modes) {
    SCOPED_TRACE(mode.name);
    Ends e(mode.capacity);
    Ptr<PathTrie> const origin = Hul::pathTrieFactory(uniqueName("again"));
    e.a->demuxer()->streamEntity(origin, mode.flags);
    Ptr<PathTrie> const x = origin->pathChildIs(Name("x"));
    x->stateIs(pathtrie_test::state("X", "1"));
    e.flush();
    Zun::EntityId const first = idOn(x, e.a), state = idOn(x->state(), e.a);
    ASSERT_FALSE(first == Zun::EntityId{});
    ASSERT_TRUE(e.b->demuxer()->reactor(first) && e.b->demuxer()->reactor(state));
    origin->pathChildDel(Name("x"));
    e.flush();
    for (Ptr<Zun::Connection> const& end : {e.a, e.b}) {
      EXPECT_FALSE(end->demuxer()->reactor(first));
      EXPECT_FALSE(end->demuxer()->reactor(state));
    }
    EXPECT_EQ(x->references(), 1u) << "an adapter still holds the member let go";
    origin->pathChildIs(Name("x"))->stateIs(pathtrie_test::state("X", "2"));
    e.flush();
    Zun::EntityId const second = idOn(origin->pathChild(Name("x")), e.a);
    EXPECT_FALSE(second == Zun::EntityId{});
    EXPECT_FALSE(second == first);
    Ptr<PathTrie> const mirror = Zun::ptr_cast<PathTrie>(e.b->demuxer()->mirror(origin->name()));
    EXPECT_EQ(dump(*mirror), dump(*origin));
    EXPECT_EQ(e.adaptersA(), e.adaptersB());
  }
}

// A parent's record of the children it announced, whichever of them goes first: each member let go, or
// taken over under its key by another entity before its removal was sent, leaves both tables; what
// remains is what both ends hold, and the connection's close lets the rest go on the origin.
TEST(StreamLifetime, MembersLetGoInAnyOrderLeaveBothTables) {
  std::vector<std::string> const keys{"m0", "m1", "m2", "m3", "m4"};
  for (Mode const& mode : modes) {
    for (std::size_t first = 0; first < keys.size(); ++first) {
      SCOPED_TRACE(std::string(mode.name) + ", first gone: " + keys[first]);
      Ends e(mode.capacity);
      Ptr<PathTrie> const origin = Hul::pathTrieFactory(uniqueName("order"));
      e.a->demuxer()->streamEntity(origin, mode.flags);
      for (std::string const& k : keys) origin->pathChildIs(Name(k.c_str()));
      e.flush();
      unsigned const full = e.adaptersA();
      Ptr<PathTrie> const gone = origin->pathChild(Name(keys[first].c_str()));
      origin->pathChildDel(Name(keys[first].c_str()));
      e.flush();
      EXPECT_EQ(e.adaptersA(), full - 1);
      EXPECT_EQ(gone->references(), 1u) << "an adapter still holds the member let go";
      // Another entity under a key whose member was announced: the one it displaces goes with its record.
      std::string const taken = keys[(first + 1) % keys.size()];
      Ptr<PathTrie> const displaced = origin->pathChild(Name(taken.c_str()));
      origin->pathChildDel(Name(taken.c_str()));
      origin->pathChildIs(Name(taken.c_str()));
      origin->pathChildIs(Name(keys[first].c_str()));
      e.flush();
      EXPECT_EQ(e.adaptersA(), full);
      EXPECT_EQ(displaced->references(), 1u) << "an adapter still holds the displaced member";
      Ptr<PathTrie> const mirror = Zun::ptr_cast<PathTrie>(e.b->demuxer()->mirror(origin->name()));
      ASSERT_TRUE(mirror);
      EXPECT_EQ(dump(*mirror), dump(*origin));
      EXPECT_EQ(e.adaptersA(), e.adaptersB());
      std::vector<Ptr<PathTrie>> members;
      for (std::string const& k : keys) members.push_back(origin->pathChild(Name(k.c_str())));
      e.a->demuxer()->close();
      e.b->demuxer()->close();
      for (Ptr<PathTrie> const& m : members) EXPECT_EQ(m->references(), 2u) << "an adapter outlives the connection";
    }
  }
}

// A state several streamed nodes reference streams while any of them does, on both ends alike: each end
// counts the references it wrote or applied, and the last one gone lets it go.
TEST(StreamLifetime, ASharedStateGoesWithItsLastHolder) {
  Ends e;
  Ptr<PathTrie> const origin = Hul::pathTrieFactory(uniqueName("shared"));
  e.a->demuxer()->streamEntity(origin, kEnabled);
  Ptr<Hul::PathTrieState> const shared = pathtrie_test::state("S", "s");
  Ptr<PathTrie> const n1 = origin->pathChildIs(Name("n1")), n2 = origin->pathChildIs(Name("n2"));
  n1->stateIs(shared);
  n2->stateIs(shared);
  e.flush();
  Zun::EntityId const id = idOn(shared, e.a);
  ASSERT_FALSE(id == Zun::EntityId{});
  auto streamed = [&] { return std::make_pair(bool(e.a->demuxer()->reactor(id)), bool(e.b->demuxer()->reactor(id))); };
  n1->stateIs(pathtrie_test::state("Other", "o"));
  e.flush();
  EXPECT_EQ(streamed(), std::make_pair(true, true));
  origin->pathChildDel(Name("n2"));  // the last holder goes with its node
  e.flush();
  EXPECT_EQ(streamed(), std::make_pair(false, false));
  n1->stateIs(shared);  // held again: a new id
  e.flush();
  EXPECT_FALSE(idOn(shared, e.a) == id);
  EXPECT_FALSE(idOn(shared, e.a) == Zun::EntityId{});
  Ptr<PathTrie> const mirror = Zun::ptr_cast<PathTrie>(e.b->demuxer()->mirror(origin->name()));
  EXPECT_EQ(dump(*mirror), dump(*origin));
  EXPECT_EQ(e.adaptersA(), e.adaptersB());
}
