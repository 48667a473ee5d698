// The core unit's stream adapters: attachment and lifecycle, the slots and their messages, the record and
// the flow-out.
#include <varnel/Varnel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "observer_support.h"

namespace {

using Redundancy::LocalCellStatus;
using Redundancy::RedundancyConfig;
using Redundancy::RedundancyStatus;
using Redundancy::RedundancySupportStatus;
using Varnel::Config;
using Varnel::Status;
using Varnel::ZtpRunState;
using Zun::AttributeId;
using Zun::EntityId;
using Zun::Ptr;
using Bytes = std::vector<unsigned char>;

constexpr unsigned kEnabled = Zun::streamFlag::enabled;
// Scheduled mode has no bit of its own: it is an enabled adapter without the direct bit. A direct
// adapter writes a change at once if there is room, a scheduled one first asks whether it may
// transmit.
constexpr unsigned kDirect = kEnabled | Zun::streamFlag::direct;
constexpr unsigned kScheduled = kEnabled;
constexpr unsigned kEcho = Zun::streamFlag::echoMark;
constexpr unsigned kWalking = Zun::streamFlag::walking;
// The first word is odd on purpose. Searches through a demuxer's table pass over even ids, as the
// StreamFind tests show.
constexpr EntityId kId{3, 0};

// A decoded frame as the peer receives it.
struct Frame {
  Zun::NboAttrLog::MsgHeader header;
  Zun::Connection::Out::TransactToken token;
  Bytes payload;
};

// n bytes of the ring from the read position, without consuming them.
Bytes peek(Zun::Connection::In& in, unsigned n) {
  // The buffer is a ring, so the position wraps at bufferEnd(). The caller keeps n within what is
  // buffered, since nothing here compares the two.
  Bytes bytes;
  unsigned position = in.readPosition();
  for (unsigned i = 0; i < n; ++i) {
    bytes.push_back(in.buffer()[position]);
    position = (position + 1) % in.bufferEnd();
  }
  return bytes;
}

// Reading consumes the frames, so a second call returns only what was sent in between. The tests
// rely on this when they count the messages of one step after another. The token and payload are
// copied before the next header is asked for, because both belong to the current frame.
std::vector<Frame> drain(Ptr<Zun::NboAttrLog::In> const& in) {
  std::vector<Frame> frames;
  Zun::NboAttrLog::MsgHeader header;
  unsigned n;
  while (in->nextMsgHeader(header, n)) frames.push_back({header, in->frameToken(), peek(*in, n)});
  return frames;
}

// An output of no connection: no demuxer is found for it.
class LooseOut : public Zun::NboAttrLog::Out {
 public:
  LooseOut() : Out("loose") {}
  // One megabyte of space, so a frame held back on this output is not held back by its transport.
  unsigned transportSpace() const override { return 1u << 20; }
  void transportWrite(unsigned char const*, unsigned) override {}
};

// An output whose transport refuses every frame as it is committed.
class FailingOut : public Zun::NboAttrLog::Out {
 public:
  FailingOut() : Out("failing") {}
  unsigned transportSpace() const override { return 1u << 20; }
  // Room is reported as ample above, so the failure comes when the frame is handed over and not
  // from the earlier test for space.
  void transportWrite(unsigned char const*, unsigned) override { throw std::runtime_error("transport failed"); }
};

// Two connected ends; the adapters under test write to a's output, and b's input receives.
class Link {
 public:
  Link() {
    // The counter gives every pair its own names, such as "sa1a" and "sa1b", because many tests
    // keep several links alive at once.
    static int serial = 0;
    ++serial;
    auto [first, second] =
        Zun::NboAttrLog::connectionPair(Zun::Name(("sa" + std::to_string(serial) + "a").c_str()),
                                        Zun::Name(("sa" + std::to_string(serial) + "b").c_str()));
    a = first;
    b = second;
  }

  Ptr<Zun::NboAttrLog::Out> out() const { return Zun::ptr_cast<Zun::NboAttrLog::Out>(a->out()); }
  Ptr<Zun::NboAttrLog::In> peer() const { return Zun::ptr_cast<Zun::NboAttrLog::In>(b->in()); }
  Ptr<Zun::NboAttrLog::Demuxer> demuxer() const { return Zun::demuxFor(a->in()); }
  std::vector<Frame> frames() const { return drain(peer()); }

  template <class X>
  Ptr<typename X::ZunNboAttrLogSa> attach(Ptr<X> const& x, unsigned flags, EntityId id = kId) const {
    // A second call for the same entity and output returns the adapter already there, with only
    // its flags and id set anew. The cast below holds because the entity creates, or replaces a
    // foreign adapter by, one of its own class. Two entities on one link need different ids, hence
    // the id parameter.
    Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = x->zunNboAttrLogSaIs(flags, 0, out(), nullptr);
    sa->entityIdIs(id);
    return static_cast<typename X::ZunNboAttrLogSa*>(sa.ptr());
  }
  // Attached and held by the demuxer's table.
  template <class X>
  void attachRegistered(Ptr<X> const& x, unsigned flags) const {
    // The returned pointer is dropped, so the table's reference is what keeps the adapter alive.
    // The id has to be set first, as attach() does, because the table finds its adapters by id.
    demuxer()->reactorIs(attach(x, flags));
  }

  Ptr<Zun::Connection> a, b;
};

template <class X>
Zun::EntityNotifieeLink<X>* head(Ptr<X> const& x) {
  return x->zunNotifiees().head();
}

template <class X>
unsigned listed(Ptr<X> const& x) {
  return x->zunNotifiees().count();
}

// An ordinary observer of Config, to see where the stream adapters' observers stand.
struct Watcher : Config::Notifiee {
  // Counts notifications and not values, so a test can tell that the round of observers was
  // completed.
  void onMaster() override { ++calls; }
  int calls = 0;
};

Ptr<Watcher> watch(Ptr<Config> const& config) {
  Ptr<Watcher> w = observe(new Watcher, config);
  return w;
}

// A stream adapter of another class, observing Config as stream adapters do.
class ForeignSa : public Zun::Entity::ZunNboAttrLogSa {
 public:
  struct Observer : Config::Notifiee {
    // This is how a search gets from the listed observer to the adapter that owns it.
    Zun::PtrInterface::NotifieeConst const* zunRawReactor() const override { return owner; }
    // A plain pointer, since the adapter already holds the observer by reference and a counted
    // pointer back would keep both alive for ever.
    ForeignSa* owner = nullptr;
  };
  ForeignSa(Ptr<Config> const& config, Ptr<Zun::NboAttrLog::Out> const& out)
      : ZunNboAttrLogSa(kEnabled, 0, out, nullptr), observer(new Observer) {
    observer->owner = this;
    observe(observer, config);
  }
  // The observer may be held elsewhere and outlive the adapter. It is detached first, so no
  // notification or search can reach the owner pointer once the adapter is gone.
  ~ForeignSa() override { observer->notifierIs(nullptr); }
  Ptr<Observer> observer;
};

// -------------------------------------------------------------------------------------------------
// Attachment and lookup

TEST(StreamAttach, NullOutputRaisesAndChangesNothing) {
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Watcher> w = watch(config);
  try {
    config->zunNboAttrLogSaIs(kEnabled, 0, nullptr, nullptr);
    FAIL() << "no exception";
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
  // One observer and two references, the local pointer's and the watcher's: the refused call left
  // neither an observer in the list nor a reference on the entity.
  EXPECT_EQ(listed(config), 1u);
  EXPECT_EQ(config->references(), 2u);
}

TEST(StreamAttach, NewAdapterStandsFirstHoldsItsEntityAndIsOn) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Watcher> w = watch(config);
  // Taken with the watcher already attached, so the differences below are due to the adapter
  // alone.
  unsigned const before = config->references();
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  ASSERT_TRUE(sa);
  EXPECT_EQ(sa->references(), 1u);  // the caller's: nothing of the construction is left over
  EXPECT_TRUE(sa->hasNotificationActive());
  EXPECT_TRUE(sa->isStreamAdapter());
  EXPECT_FALSE(sa->isRegisteredNotifiee());
  EXPECT_EQ(sa->notifier(), config);
  EXPECT_EQ(sa->zunNotifierEntity(), config.ptr());
  EXPECT_EQ(sa->zun_bitSet().value(), kDirect);
  EXPECT_EQ(config->references(), before + 1);  // the adapter's own reference; its observer is weak

  auto* observer = sa->zunAdapter();
  EXPECT_EQ(head(config), observer);
  EXPECT_EQ(listed(config), 2u);
  EXPECT_EQ(observer->countWord(), 0x20000001u);
  EXPECT_EQ(observer->zun_bitSet().value(), 0x04000000u);
  EXPECT_TRUE(observer->isWeakReference());
  // Three ways lead from the observer to its adapter, and they must agree. Asking for them must
  // leave no reference behind, which the count of 1 checks.
  EXPECT_EQ(observer->zunReactorAdapter(), sa);
  EXPECT_EQ(observer->zunRawReactor(), sa.ptr());
  EXPECT_EQ(observer->zunReactor(), sa.ptr());
  EXPECT_EQ(sa->references(), 1u);

  sa = nullptr;  // the last reference: the observer leaves with it
  EXPECT_EQ(listed(config), 1u);
  EXPECT_EQ(config->references(), before);
}

TEST(StreamAttach, WeakFlagLeavesTheEntityUncounted) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  // With 0x40 the adapter takes no reference on its entity. The count stays at 1, the local
  // pointer's, both while the adapter lives and after it goes, so its destructor must not give
  // back a reference it never took.
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect | 0x40);
  EXPECT_EQ(config->references(), 1u);
  EXPECT_TRUE(sa->isWeakReference());
  EXPECT_EQ(sa->notifier(), config);
  sa = nullptr;
  EXPECT_EQ(config->references(), 1u);
}

// A weak adapter whose entity goes first forgets it, and is destroyed without touching it.
TEST(StreamAttach, WeakAdapterOutlivesItsEntity) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect | 0x40);
  // The last reference, as the weak adapter holds none, so the entity is destroyed here while the
  // adapter lives on.
  config = nullptr;
  EXPECT_EQ(sa->notifier(), nullptr);
  EXPECT_EQ(sa->zunNotifierEntity(), nullptr);
  sa->onMaster();  // detached: nothing to send
  sa->doSerializeOrphan();
  EXPECT_TRUE(link.frames().empty());
  sa = nullptr;
}

TEST(StreamAttach, SecondAttachReturnsTheSameAdapterAndOnlyReplacesFlags) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Zun::Entity::ZunNboAttrLogSa> sa = config->zunNboAttrLogSaIs(kDirect, 0, link.out(), nullptr);
  EXPECT_EQ(config->zunNboAttrLogSaIs(kDirect, 0, link.out(), nullptr), sa);
  EXPECT_EQ(sa->zun_bitSet().value(), kDirect);
  EXPECT_EQ(listed(config), 1u);

  // Switched off while its observer is listed: marked, then unmarked.
  sa->zunDoZombieReactors(true);
  sa->zunDoZombieReactors(false);
  ASSERT_FALSE(sa->hasNotificationActive());
  sa->zun_bitSet().bitsIs(0x01000000 | kWalking, true);  // framework state, kept across the replacement
  // The request asks for scheduled mode, but the adapter keeps its direct bit: attaching again
  // cannot change the mode. The 0x8 of the request is taken over, and the adapter is not switched
  // on by it.
  EXPECT_EQ(config->zunNboAttrLogSaIs(kScheduled | 0x8, 0, link.out(), nullptr), sa);
  // 0x04000000 and 0x100000 are framework state as well: the old word's stay.
  EXPECT_EQ(sa->zun_bitSet().value(), kDirect | 0x8 | 0x01000000 | 0x400000);
  EXPECT_FALSE(sa->hasNotificationActive());
}

TEST(StreamAttach, AnAdapterOfAnotherClassIsRemovedAndReplaced) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  // Kept in a local pointer, so the adapter stays alive after its replacement and the inequality
  // below compares two live objects.
  Ptr<ForeignSa> foreign = new ForeignSa(config, link.out());
  foreign->entityIdIs(kId);
  link.demuxer()->reactorIs(foreign);
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(link.out())), foreign.ptr());

  Ptr<Zun::Entity::ZunNboAttrLogSa> sa = config->zunNboAttrLogSaIs(kDirect, 0, link.out(), nullptr);
  EXPECT_NE(sa, foreign.ptr());
  EXPECT_NE(dynamic_cast<Config::ZunNboAttrLogSa*>(sa.ptr()), nullptr);
  // Replacing empties the table's slot for the old adapter but does not register the new one,
  // which is the caller's task.
  EXPECT_EQ(link.demuxer()->reactor(kId), nullptr);
  EXPECT_EQ(head(config), static_cast<Config::ZunNboAttrLogSa*>(sa.ptr())->zunAdapter());
}

TEST(StreamAttach, TheLaterAdapterStandsFirst) {
  Link one, two;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> first = one.attach(config, kDirect);
  Ptr<Config::ZunNboAttrLogSa> second = two.attach(config, kDirect);
  // New stream adapters join at the head, so the list reads second, first. Searches by output
  // still tell them apart.
  EXPECT_EQ(head(config), second->zunAdapter());
  EXPECT_EQ(head(config)->zunListNext(), first->zunAdapter());
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(one.out())), first.ptr());
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(two.out())), second.ptr());
}

TEST(StreamFind, ByOutputConstAndNonConstAgree) {
  Link link, other;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  Ptr<Zun::NboAttrLog::Out const> const out = link.out();
  Config const& c = *config;
  EXPECT_EQ(config->zunNboAttrLogSa(out), sa.ptr());
  EXPECT_EQ(c.zunNboAttrLogSa(out), sa.ptr());
  // The other output has a demuxer but no adapter for this entity, and neither the list nor the
  // table yields one.
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(other.out())), nullptr);
}

// A search for an output whose connection has no demuxer ends at the first adapter of another output.
TEST(StreamFind, WithoutADemuxerTheSearchStopsAtTheFirstOtherAdapter) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Zun::NboAttrLog::Out> loose = new LooseOut;
  // Attached first, so that the link's adapter then stands before it. In the opposite order the
  // search would meet the right adapter at once and show nothing about where it stops.
  Ptr<Zun::Entity::ZunNboAttrLogSa> later = config->zunNboAttrLogSaIs(kDirect, 0, loose, nullptr);
  Ptr<Config::ZunNboAttrLogSa> first = link.attach(config, kDirect);
  EXPECT_EQ(head(config), first->zunAdapter());
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(loose)), nullptr);
}

// An adapter of the entity that the output's demuxer registers under a listed adapter's demuxer id.
TEST(StreamFind, ThroughTheDemuxerTableUnderAnAssignedId) {
  Link one, two;
  Ptr<Config> config = Varnel::configFactory("config");
  // Both adapters have the same id on different connections. The search takes the id from the
  // adapter it finds listed and looks it up in the table of the demuxer belonging to the wanted
  // output.
  Ptr<Config::ZunNboAttrLogSa> listedSa = one.attach(config, kDirect, {5, 0});
  Ptr<Config::ZunNboAttrLogSa> hidden = two.attach(config, kDirect, {5, 0});
  // Off the list, the adapter can be found only through the table.
  hidden->hasNotificationActiveIs(false);  // its observer leaves the list
  ASSERT_EQ(listed(config), 1u);
  Ptr<Zun::NboAttrLog::Out const> const out = two.out();
  EXPECT_EQ(config->zunNboAttrLogSa(out), nullptr);  // not registered yet

  two.demuxer()->reactorIs(hidden);
  EXPECT_EQ(config->zunNboAttrLogSa(out), hidden.ptr());

  // Both words of the id must match, and the id must be one a demuxer assigned (odd).
  listedSa->entityIdIs({5, 1});
  EXPECT_EQ(config->zunNboAttrLogSa(out), nullptr);
  listedSa->entityIdIs({4, 0});
  // Taken out under the old id before the id changes, then entered again under the new one. The
  // table now does hold a match for {4, 0}, so the null result is due to the even id alone.
  two.demuxer()->reactorDel({5, 0});
  hidden->entityIdIs({4, 0});
  two.demuxer()->reactorIs(hidden);
  EXPECT_EQ(config->zunNboAttrLogSa(out), nullptr);

  // The registered adapter must stream this entity.
  Ptr<Config> otherEntity = Varnel::configFactory("other");
  listedSa->entityIdIs({7, 0});
  Ptr<Config::ZunNboAttrLogSa> foreign = two.attach(otherEntity, kDirect, {7, 0});
  // The table has an entry under the listed adapter's id again, but it belongs to the other
  // entity, so a matching id is not enough.
  two.demuxer()->reactorIs(foreign);
  EXPECT_EQ(config->zunNboAttrLogSa(out), nullptr);
}

TEST(StreamFind, WithoutOutputUnifiedOnAChannelOrNoOutput) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  // A null output is a search of its own. It accepts an adapter that has no output, or one with a
  // unified id whose input is marked as a message channel's; the steps below switch these
  // conditions one at a time.
  Ptr<Zun::NboAttrLog::Out const> const none;
  EXPECT_EQ(config->zunNboAttrLogSa(none), nullptr);
  sa->hasUnifiedEntityIdIs(true);
  EXPECT_EQ(config->zunNboAttrLogSa(none), nullptr);  // its input is not a message channel's
  link.a->in()->fwkFlagIs(true);
  EXPECT_EQ(config->zunNboAttrLogSa(none), sa.ptr());
  sa->hasUnifiedEntityIdIs(false);
  EXPECT_EQ(config->zunNboAttrLogSa(none), nullptr);
  // The adapter loses its output and now matches the null output directly, although it is no
  // longer unified.
  sa->doRemountSelf(nullptr);
  EXPECT_EQ(config->zunNboAttrLogSa(none), sa.ptr());
}

TEST(StreamFind, ByMessageChannel) {
  Link one, two, three;
  one.a->in()->fwkFlagIs(true);
  two.a->in()->fwkFlagIs(true);
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> a = one.attach(config, kDirect, {3, 0});
  Ptr<Config::ZunNboAttrLogSa> b = two.attach(config, kDirect, {5, 0});
  // Its input is not marked, so c can ask but is never an answer. This is why a search from a
  // finds nothing once b is ruled out.
  Ptr<Config::ZunNboAttrLogSa> c = three.attach(config, kDirect, {7, 0});  // not on a channel's input
  Ptr<Zun::MsgChannel::Constrainer::ZunEntry> entry = new Zun::MsgChannel::Constrainer::ZunEntry;

  // other without an entry: an adapter without one either (or unified), never other itself.
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(a), b.ptr());
  // Both a and b qualify when c asks; b is returned because it joined later and stands ahead of a.
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(b), a.ptr());
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(c), b.ptr());
  b->msgChannelEntryIs(entry);
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(c), a.ptr());
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(a), nullptr);
  // A unified adapter is accepted even though it has an entry and the asking adapter has none.
  b->hasUnifiedEntityIdIs(true);
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(a), b.ptr());

  // other with an entry: the adapter on the same entry.
  c->msgChannelEntryIs(entry);
  // Now the entry decides: b shares the entry of c, while a has none yet. In the other direction b
  // finds nothing, as c is not on a channel's input.
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(c), b.ptr());
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(b), nullptr);
  a->msgChannelEntryIs(entry);
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(b), a.ptr());

  // An id no demuxer assigned (even) is passed over.
  b->entityIdIs({6, 0});
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(c), a.ptr());
  a->entityIdIs({8, 0});
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(c), nullptr);
}

TEST(StreamDel, TakesTheAdapterOutOfItsDemuxerAndLeavesItAttached) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  link.demuxer()->reactorIs(sa);
  ASSERT_EQ(link.demuxer()->reactor(kId), sa.ptr());
  Ptr<Zun::NboAttrLog::Out const> const out = link.out();
  // Only the table's reference is given up. The local pointer keeps the adapter alive, so it
  // remains in the entity's list and can still be found by its output.
  EXPECT_EQ(config->zunNboAttrLogSaDel(out), sa.ptr());
  EXPECT_EQ(link.demuxer()->reactor(kId), nullptr);
  EXPECT_EQ(head(config), sa->zunAdapter());
  EXPECT_EQ(config->zunNboAttrLogSa(out), sa.ptr());

  Link other;
  EXPECT_EQ(config->zunNboAttrLogSaDel(Ptr<Zun::NboAttrLog::Out const>(other.out())), nullptr);
}

TEST(StreamDel, WithoutADemuxerNothingIsRemoved) {
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Zun::NboAttrLog::Out> loose = new LooseOut;
  Ptr<Zun::Entity::ZunNboAttrLogSa> sa = config->zunNboAttrLogSaIs(kDirect, 0, loose, nullptr);
  // Removal goes through the demuxer of the output. Without one it reports null, even though the
  // next line finds the adapter attached.
  EXPECT_EQ(config->zunNboAttrLogSaDel(Ptr<Zun::NboAttrLog::Out const>(loose)), nullptr);
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(loose)), sa.ptr());
  EXPECT_EQ(config->zunNboAttrLogSaDel(nullptr), nullptr);
}

// An entity streamed to many outputs finds each adapter by its output, and its observers keep the
// order they joined in: the stream adapters' first, the latest at the head, whichever leave meanwhile.
struct ManyOutputs {
  static constexpr int kOutputs = 12;  // past the point where the entity files its adapters by output

  // The members are initialized in the order of their declaration, so config exists before watch()
  // uses it. The watcher joins before the adapters, yet must end up behind them.
  ManyOutputs() : links(kOutputs), config(Varnel::configFactory("config")), w(watch(config)) {
    for (Link const& l : links) adapters.push_back(l.attach(config, kDirect));
    // Checks that the count of outputs really reaches the index. Otherwise the tests built on this
    // would exercise only the plain walk of the list.
    EXPECT_NE(config->zunStreamIndex(), nullptr);
  }
  Ptr<Zun::NboAttrLog::Out const> out(int i) const { return links[i].out(); }
  // Returns a plain pointer out of a temporary one, which is sound only because adapters, the
  // demuxer or the test itself holds the adapter.
  Zun::Entity::ZunNboAttrLogSa* find(int i) const { return config->zunNboAttrLogSa(out(i)).ptr(); }
  // Each output's adapter is found, none for the others; the list holds the live ones, latest first.
  void expectConsistent() const {
    // Built from the highest index down, since the latest adapter stands first. This makes the
    // order in the vector stand for the order of joining, so a test that moves an adapter in the
    // list must move it here too.
    std::vector<Zun::EntityNotifieeLink<Config>*> expected, seen;
    for (int i = kOutputs - 1; i >= 0; --i) {
      // An adapter that left is a null entry, so the same line also checks that nothing is found
      // for its output.
      EXPECT_EQ(find(i), adapters[i].ptr()) << "output " << i;
      if (adapters[i]) expected.push_back(adapters[i]->zunAdapter());
    }
    // The ordinary observer closes the list, behind every adapter still there.
    expected.push_back(w.ptr());
    for (auto* n = head(config); n; n = n->zunListNext()) seen.push_back(n);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(Link().out())), nullptr);
  }

  // Declared before the adapters, which are therefore destroyed first, while the entity and the
  // connections still exist.
  std::vector<Link> links;
  Ptr<Config> config;
  Ptr<Watcher> w;
  std::vector<Ptr<Config::ZunNboAttrLogSa>> adapters;
};

TEST(StreamFind, ManyOutputsKeepTheirAdaptersFoundAndInOrderAsTheyLeave) {
  // Orders of leaving: the head, the last adapter before the ordinary observer, and from the middle.
  std::vector<std::vector<int>> const orders = {
      {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {5, 6, 0, 11, 3, 8, 1, 10, 2, 9, 4, 7}};
  for (auto const& order : orders) {
    ManyOutputs m;
    m.expectConsistent();
    for (int i : order) {
      SCOPED_TRACE(i);
      // Drops the sole reference, so the adapter is destroyed and its observer leaves the list and
      // the index.
      m.adapters[i] = nullptr;
      m.expectConsistent();
      // Toggled so that each round brings a real change. Twelve rounds give the watcher twelve
      // calls, the last of them with no adapter left.
      m.config->masterIs(!m.config->master());  // every adapter left sends the change, the watcher sees it
      // Reading the frames empties the peers, so every round counts from zero: one frame from each
      // remaining adapter and none for those that left.
      for (int k = 0; k < ManyOutputs::kOutputs; ++k) EXPECT_EQ(m.links[k].frames().size(), m.adapters[k] ? 1u : 0u);
    }
    EXPECT_EQ(m.w->calls, ManyOutputs::kOutputs);
    EXPECT_EQ(listed(m.config), 1u);
  }
}

TEST(StreamFind, ManyOutputsSwitchingOffAndOnAndMovingToAnotherOutput) {
  ManyOutputs m;
  // Switched off, an adapter is found only through its demuxer's table, as the walk finds it; on again
  // it stands first.
  for (auto const& sa : m.adapters) sa->entityIdIs({5, 0});
  m.adapters[4]->hasNotificationActiveIs(false);
  EXPECT_EQ(m.find(4), nullptr);
  m.links[4].demuxer()->reactorIs(m.adapters[4]);
  EXPECT_EQ(m.find(4), m.adapters[4].ptr());
  m.adapters[4]->hasNotificationActiveIs(true);
  EXPECT_EQ(head(m.config), m.adapters[4]->zunAdapter());
  EXPECT_EQ(m.find(4), m.adapters[4].ptr());
  // Removed from the table again, so that the checks after this find the adapter by the list and
  // index only.
  m.links[4].demuxer()->reactorDel({5, 0});
  // Moves element 4 to the end and 5 to 11 down by one, so the vector again shows the order of
  // joining. The links are rotated in the same way to keep each output beside its adapter.
  std::rotate(m.adapters.begin() + 4, m.adapters.begin() + 5, m.adapters.end());  // it joined last now
  std::rotate(m.links.begin() + 4, m.links.begin() + 5, m.links.end());
  m.expectConsistent();

  // An observer without its back pointer serves no adapter: none is found for its output until it
  // has it again.
  auto* const observer = m.adapters[6]->zunAdapter();
  // The observer stays listed while its way to the adapter is cut, so the index must follow this
  // change as well as joining and leaving.
  observer->zunReactorAdapterIs(nullptr);
  EXPECT_EQ(m.find(6), nullptr);
  observer->zunReactorAdapterIs(m.adapters[6].ptr());
  EXPECT_EQ(m.find(6), m.adapters[6].ptr());

  // An adapter moved to another output is found there and no more under its old one.
  Link moved;
  m.adapters[2]->doRemountSelf(moved.out());
  EXPECT_EQ(m.find(2), nullptr);
  EXPECT_EQ(m.config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(moved.out())), m.adapters[2].ptr());
  // Moving between outputs leaves the observer's place in the list alone, so after the move back
  // the full check of order and outputs holds again.
  m.adapters[2]->doRemountSelf(m.links[2].out());
  m.expectConsistent();

  // An adapter of another class, whose observer joins at the tail, is found as the walk finds it, and
  // replaced by one of the entity's own class, found from then on.
  m.adapters[3] = nullptr;
  Ptr<ForeignSa> const foreign = new ForeignSa(m.config, m.links[3].out());
  EXPECT_EQ(m.config->zunNotifiees().tail(), foreign->observer.ptr());
  EXPECT_EQ(m.find(3), foreign.ptr());
  Ptr<Zun::Entity::ZunNboAttrLogSa> const replaced = m.config->zunNboAttrLogSaIs(kDirect, 0, m.links[3].out(), nullptr);
  EXPECT_NE(replaced.ptr(), foreign.ptr());
  // The foreign adapter is still held by the test. The new one stands at the head, and the search
  // for the output must return it and not the old one.
  EXPECT_EQ(head(m.config), static_cast<Config::ZunNboAttrLogSa*>(replaced.ptr())->zunAdapter());
  EXPECT_EQ(m.find(3), replaced.ptr());
}

// Without a demuxer for the output the search still ends at the first adapter of another output.
TEST(StreamFind, ManyOutputsWithoutADemuxerOnlyTheFirstAdapterCounts) {
  ManyOutputs m;
  Ptr<Zun::NboAttrLog::Out> const loose = new LooseOut;
  // The newest adapter stands first, so it is found although its output has no demuxer. The next
  // attachment takes the head and ends that, with the index in use too.
  Ptr<Zun::Entity::ZunNboAttrLogSa> const first = m.config->zunNboAttrLogSaIs(kDirect, 0, loose, nullptr);
  EXPECT_EQ(m.config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(loose)), first.ptr());
  Link later;
  Ptr<Config::ZunNboAttrLogSa> const before = later.attach(m.config, kDirect);
  EXPECT_EQ(m.config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(loose)), nullptr);
}

TEST(StreamAttach, AnEntityTypeThatIsNotStreamedHasNoAdapters) {
  Link link;
  Ptr<Zun::Entity> plain = new Zun::Entity(Zun::Name("plain"));
  EXPECT_EQ(plain->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(link.out())), nullptr);
  // Looking for an adapter is harmless on such a type and gives null, while attaching one raises
  // an error.
  EXPECT_THROW(plain->zunNboAttrLogSaIs(kDirect, 0, link.out(), nullptr), Zun::RangeException);
}

// -------------------------------------------------------------------------------------------------
// Lifecycle: activation, zombie marking, the observing adapter

TEST(StreamLifecycle, SwitchingOffAndOnMovesTheObserverOutAndBackToTheHead) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Watcher> w = watch(config);
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  // The observer belongs to the adapter and stays the same object while it is out of the list, so
  // this pointer holds throughout.
  auto* observer = sa->zunAdapter();

  sa->hasNotificationActiveIs(false);
  EXPECT_FALSE(sa->hasNotificationActive());
  EXPECT_FALSE(observer->hasNotificationActive());
  // Set when a listed observer is switched off; the next test shows it cleared for one that was
  // not listed. Switching on puts the observer back only in the first case.
  EXPECT_TRUE(observer->zun_bitSet().hasAny(0x80000));
  EXPECT_EQ(head(config), w.ptr());
  config->masterIs(true);
  EXPECT_TRUE(link.frames().empty());

  sa->hasNotificationActiveIs(true);
  EXPECT_TRUE(observer->hasNotificationActive());
  EXPECT_TRUE(observer->zun_bitSet().hasAny(0x80000));
  EXPECT_EQ(head(config), observer);
  config->masterIs(false);
  // One frame and not two: the change made while the adapter was off is not made up for when it
  // comes on again.
  EXPECT_EQ(link.frames().size(), 1u);

  // From the observer's side: it passes the change to its adapter.
  observer->hasNotificationActiveIs(false);
  EXPECT_FALSE(sa->hasNotificationActive());
  observer->hasNotificationActiveIs(true);
  EXPECT_TRUE(sa->hasNotificationActive());
  EXPECT_EQ(head(config), observer);
}

TEST(StreamLifecycle, AnUnregisteredObserverStaysOutWhenSwitchedOn) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  auto* observer = sa->zunAdapter();
  observer->isRegisteredNotifieeIs(false);
  EXPECT_EQ(listed(config), 0u);
  // Set by hand, so that the switch-off below can be seen to clear it for an observer that is not
  // in the list.
  observer->zun_bitSet().bitsIs(0x80000, true);
  observer->hasNotificationActiveIs(false);
  EXPECT_FALSE(observer->zun_bitSet().hasAny(0x80000));
  observer->hasNotificationActiveIs(true);
  EXPECT_EQ(listed(config), 0u);
}

TEST(StreamLifecycle, ZombieMarkingSwitchesBothOffAndUnmarkingOnlyTheObserverOn) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  auto* observer = sa->zunAdapter();

  sa->zunDoZombieReactors(true);
  EXPECT_TRUE(sa->zunMarkedForDeletion());
  EXPECT_TRUE(observer->zunMarkedForDeletion());
  EXPECT_FALSE(sa->hasNotificationActive());
  EXPECT_FALSE(observer->hasNotificationActive());
  EXPECT_EQ(listed(config), 0u);
  // Both words are compared whole, so a second marking may change neither a reference count nor a
  // state bit.
  unsigned const saWord = sa->countWord(), observerWord = observer->countWord();
  sa->zunDoZombieReactors(true);  // already marked: nothing
  EXPECT_EQ(sa->countWord(), saWord);
  EXPECT_EQ(observer->countWord(), observerWord);

  // A marked observer switched on or off keeps it to itself.
  observer->hasNotificationActiveIs(true);
  EXPECT_FALSE(sa->hasNotificationActive());
  observer->hasNotificationActiveIs(false);

  sa->zunDoZombieReactors(false);
  EXPECT_FALSE(sa->zunMarkedForDeletion());
  EXPECT_FALSE(observer->zunMarkedForDeletion());
  EXPECT_TRUE(observer->hasNotificationActive());
  EXPECT_EQ(head(config), observer);
  EXPECT_FALSE(sa->hasNotificationActive());
  // Unmarking brought back only the observer, so the adapter needs this separate step before it is
  // active again.
  sa->hasNotificationActiveIs(true);
  EXPECT_TRUE(sa->hasNotificationActive());
}

TEST(StreamLifecycle, ADetachedObserverOnlyMarksItself) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  auto* observer = sa->zunAdapter();
  // Without an entity there is no list to leave, so marking sets the observer's own mark and
  // switches neither side off.
  observer->notifierIs(nullptr);
  observer->zunDoZombieReactors(true);
  EXPECT_TRUE(observer->zunMarkedForDeletion());
  EXPECT_TRUE(observer->hasNotificationActive());
  EXPECT_TRUE(sa->hasNotificationActive());
}

TEST(StreamLifecycle, NotifierIsMovesTheObserverAndDetaches) {
  Link link;
  Ptr<Config> one = Varnel::configFactory("one");
  Ptr<Config> two = Varnel::configFactory("two");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(one, kDirect);
  // The adapter's reference moves along with its observer: the old entity falls back to 1, the
  // local pointer's, and the new one rises to 2.
  sa->notifierIs(two);
  EXPECT_EQ(listed(one), 0u);
  EXPECT_EQ(head(two), sa->zunAdapter());
  EXPECT_EQ(one->references(), 1u);
  EXPECT_EQ(two->references(), 2u);
  EXPECT_FALSE(sa->isRegisteredNotifiee());
  // An entity of the wrong type is treated like null: the adapter lets go of the old one, gives
  // back its reference and attaches to nothing.
  sa->notifierIs(Varnel::statusFactory("status"));  // not a Config: detaches
  EXPECT_EQ(sa->notifier(), nullptr);
  EXPECT_EQ(listed(two), 0u);
  EXPECT_EQ(two->references(), 1u);
}

TEST(StreamLifecycle, ZeroReferencesReachesTheFrameworkAndSwitchesOff) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  // The notice arrives at the observer and switches off both it and its adapter, which also takes
  // the observer out of the list.
  config->zeroReferencesIs(true);
  EXPECT_FALSE(sa->zunAdapter()->hasNotificationActive());
  EXPECT_FALSE(sa->hasNotificationActive());
  EXPECT_EQ(listed(config), 0u);
}

TEST(StreamLifecycle, WithoutItsBackPointerTheObserverForwardsNothing) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect | 0x4);  // read-only: a forward would throw
  auto* observer = sa->zunAdapter();
  observer->zunReactorAdapterIs(nullptr);
  EXPECT_EQ(observer->zunReactorAdapter(), nullptr);
  EXPECT_EQ(observer->zunRawReactor(), nullptr);
  config->masterIs(true);
  config->isNondestructingIs(true);
  // Called directly, as the entity would after a slot raised an error. With no adapter to hand it
  // to, the error must not show up there.
  observer->onNotificationException(258);
  EXPECT_TRUE(link.frames().empty());
  EXPECT_FALSE(sa->lastNotificationError());
  observer->onZeroReferences();
  // The observer still handles this event for itself, but cannot reach the adapter, which stays
  // on.
  EXPECT_FALSE(observer->hasNotificationActive());
  EXPECT_TRUE(sa->hasNotificationActive());
  config->isNondestructingIs(false);
}

// doNotification replays the slot of an id; collections get a copy of the key.
class RecordingStatusSa : public RedundancyStatus::ZunNboAttrLogSa {
 public:
  using ZunNboAttrLogSa::ZunNboAttrLogSa;
  // Keeps a copy of the key for each call, so the test can see which ids reached the slot and with
  // what.
  void onSwitchoverStage(Zun::String8 key) override { keys.push_back(key.stdString()); }
  void handleAttrTransaction(AttributeId id, AttrTransactionType type, unsigned n) override {
    transactions.push_back({id, static_cast<int>(type), static_cast<int>(n)});
  }
  std::vector<std::string> keys;
  std::vector<std::vector<int>> transactions;
};

TEST(StreamLifecycle, DoNotificationCallsTheSlotOfTheId) {
  Link link;
  Ptr<RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  Ptr<RecordingStatusSa> sa = new RecordingStatusSa(kDirect, status, 0, link.out(), nullptr);
  sa->entityIdIs(kId);
  Zun::String8 key("stage");
  // A constant, an id below the streamed ones and an unknown id have no slot and are passed over
  // without an error.
  sa->doNotification(264, &key);  // a constant
  sa->doNotification(5, nullptr);
  sa->doNotification(999, nullptr);
  EXPECT_TRUE(link.frames().empty());
  // For a collection the negative and the positive id lead to the same slot, so two calls with a
  // key give two records.
  sa->doNotification(-260, &key);
  sa->doNotification(260, &key);
  sa->doNotification(260, nullptr);  // no key: nothing
  EXPECT_EQ(sa->keys, (std::vector<std::string>{"stage", "stage"}));
  sa->doNotification(6, nullptr);
  sa->doNotification(263, nullptr);
  std::vector<Frame> frames = link.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].header.attrId, 6);
  EXPECT_EQ(frames[1].header.attrId, 263);
  // The value is read from the entity when the slot runs. Nothing has set the active cell id here,
  // so its initial value goes out, with every bit set.
  EXPECT_EQ(frames[1].payload, (Bytes{0xff, 0xff, 0xff, 0xff}));
}

TEST(StreamLifecycle, SyncModeReSyncsACollectionOnlyWhenAsked) {
  Link link;
  Ptr<RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  // The echo mark is needed for the transactions; the later part of the test clears it to show
  // that.
  Ptr<RecordingStatusSa> sa = new RecordingStatusSa(kDirect | kEcho, status, 0, link.out(), nullptr);
  sa->syncModeIs(Zun::StreamAdapter::syncModeFull);
  sa->syncModeIs(Zun::StreamAdapter::syncModeMount);
  EXPECT_EQ(sa->syncMode(), Zun::StreamAdapter::syncModeMount);
  link.demuxer()->stateWordIs(1);
  sa->syncModeIs(Zun::StreamAdapter::syncModeIncremental);
  // Each of the three modes asks once for attribute 260. The full mode uses transaction type 0,
  // the mount and incremental modes type 2. A demuxer state of 1 does not prevent it.
  EXPECT_EQ(sa->transactions, (std::vector<std::vector<int>>{{260, 0, 0}, {260, 2, 0}, {260, 2, 0}}));

  sa->transactions.clear();
  link.demuxer()->stateWordIs(2);
  sa->syncModeIs(Zun::StreamAdapter::syncModeFull);
  // The state goes back to 0 so that the absent echo mark is the only reason left for silence;
  // with state 2 it was the state.
  link.demuxer()->stateWordIs(0);
  sa->zun_bitSet().bitsIs(kEcho, false);
  sa->syncModeIs(Zun::StreamAdapter::syncModeFull);
  EXPECT_TRUE(sa->transactions.empty());

  // Without a demuxer.
  Ptr<RecordingStatusSa> loose = new RecordingStatusSa(kDirect | kEcho, status, 0, new LooseOut, nullptr);
  loose->syncModeIs(Zun::StreamAdapter::syncModeFull);
  EXPECT_TRUE(loose->transactions.empty());
}

// -------------------------------------------------------------------------------------------------
// Change capture: the slot

struct GateRow {
  char const* name;
  unsigned flags;
  // Runs after the attachment and before the change, and may be null.
  std::function<void(Link&, Config::ZunNboAttrLogSa&)> setup;
  unsigned messages;
  bool echoAfter;   // the echo mark after the change
  int dirtyAfter;   // -1: no flow-out; else the bit of master
};

class SlotGate : public ::testing::TestWithParam<GateRow> {};

// Every row makes the same change and then looks at four things: the other observer, the frames,
// the flag word and the flow-out.
TEST_P(SlotGate, ChangeOfMaster) {
  GateRow const& row = GetParam();
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Watcher> w = watch(config);
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, row.flags);
  if (row.setup) row.setup(link, *sa);
  // Taken after the setup, so the later comparison shows that the change touched no flag but the
  // echo mark.
  unsigned const before = sa->zun_bitSet().value();
  config->masterIs(true);
  EXPECT_EQ(w->calls, 1);  // the other observers are notified whatever the adapter did
  std::vector<Frame> frames = link.frames();
  ASSERT_EQ(frames.size(), row.messages);
  for (Frame const& f : frames) {
    EXPECT_EQ(f.header.attrId, 258);
    EXPECT_EQ(f.payload, Bytes{1});
  }
  EXPECT_EQ(sa->zun_bitSet().hasAny(kEcho), row.echoAfter);
  EXPECT_EQ(sa->zun_bitSet().value() & ~kEcho, before & ~kEcho);
  auto fo = sa->flowOut();
  if (row.dirtyAfter < 0) {
    EXPECT_FALSE(fo);
  } else {
    ASSERT_TRUE(fo);
    // Config has two streamed attributes: bit 0 is isNondestructing and bit 1 is master. The bit
    // stays set only if the change could not be written at once.
    EXPECT_EQ(fo->zunBit(1), row.dirtyAfter == 1);
  }
}

void refuse(Link&, Config::ZunNboAttrLogSa& sa) { sa.immediateTransmissionRefusedIs(true); }
// A limit of 100 bytes already counts as no room, although the payload for master is a single
// byte.
void noRoom(Link& link, Config::ZunNboAttrLogSa&) { link.out()->spaceLimitIs(100); }
// Makes the demuxer appear to be receiving master for this very entity. The id must be the one
// attach() assigned, or the flow-in would concern another adapter.
void inFlowIn(Link& link, Config::ZunNboAttrLogSa&) { link.demuxer()->flowInIs(kId)->aidIs(258); }
// The flow-out starts without a dirty bit, so a bit found set afterwards comes from the change
// under test.
void withFlowOut(Link& link, Config::ZunNboAttrLogSa& sa) {
  link.demuxer()->createFlowOut(&sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false,
                                Zun::nothingMarked);
}

// The first rows give the order of the tests. Syncing comes before the echo mark and leaves it in
// place, while the later reasons for silence use the mark up. A change that is allowed but cannot
// go out makes a flow-out if there is none and sets its bit; one that does go out leaves the bit
// clear.
INSTANTIATE_TEST_SUITE_P(
    Rows, SlotGate,
    ::testing::Values(
        GateRow{"syncingKeepsEchoMark", kDirect | Zun::streamFlag::syncing | kEcho, nullptr, 0, true, -1},
        GateRow{"syncing", kDirect | Zun::streamFlag::syncing, nullptr, 0, false, -1},
        GateRow{"flowInOfTheAttribute", kDirect, inFlowIn, 0, false, -1},
        GateRow{"flowInWithEchoMark", kDirect | kEcho, inFlowIn, 0, false, -1},
        GateRow{"unconfirmed0x20", kDirect | 0x20 | kEcho, nullptr, 0, false, -1},
        GateRow{"held0x100", kDirect | 0x100 | kEcho, nullptr, 0, false, -1},
        GateRow{"notEnabled", 0x100000 | kEcho, nullptr, 0, false, -1},
        GateRow{"echoMark", kDirect | kEcho, nullptr, 0, false, -1},
        GateRow{"noOutput", kDirect, [](Link&, Config::ZunNboAttrLogSa& sa) { sa.doRemountSelf(nullptr); }, 0,
                false, -1},
        GateRow{"readOnlyConverted", kDirect | 0x4,
                [](Link&, Config::ZunNboAttrLogSa& sa) { sa.convertedToWritableIs(true); }, 1, false, -1},
        GateRow{"directWithRoom", kDirect, nullptr, 1, false, -1},
        GateRow{"directWithRoomAndFlowOut", kDirect, withFlowOut, 1, false, 0},
        GateRow{"directWithoutRoom", kDirect, noRoom, 0, false, 1},
        GateRow{"directAlwaysSchedule", kDirect | 0x8000000, nullptr, 0, false, 1},
        GateRow{"scheduledAccepted", kScheduled, withFlowOut, 1, false, 0},
        GateRow{"scheduledRefused", kScheduled, [](Link& l, Config::ZunNboAttrLogSa& sa) { withFlowOut(l, sa); refuse(l, sa); },
                0, false, 1},
        GateRow{"scheduledWithoutRoom", kScheduled, [](Link& l, Config::ZunNboAttrLogSa& sa) { withFlowOut(l, sa); noRoom(l, sa); },
                0, false, 1},
        GateRow{"scheduledWithoutFlowOutMakesOne", kScheduled, refuse, 0, false, 1}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Slot, ScheduledModeAsksPerAttributeWithTheRoomItHas) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled);
  config->masterIs(true);
  // The first change went out with room. Now the same question is asked with the lack of room
  // reported, and the change is kept as a dirty bit in a flow-out made for it.
  link.out()->spaceLimitIs(100);
  config->masterIs(false);
  auto const& calls = sa->prepareImmediateTransmissionCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, 258);
  EXPECT_FALSE(calls[0].lacksRoom);
  EXPECT_TRUE(calls[1].lacksRoom);
  EXPECT_EQ(link.frames().size(), 1u);
  EXPECT_TRUE(sa->flowOut()->zunBit(1));
}

// Every combination of the bits the first tests read: a message exactly when enabled and nothing holds it.
TEST(Slot, FlagBitGateMatrix) {
  namespace flag = Zun::streamFlag;
  constexpr unsigned bits[] = {flag::syncing, flag::echoMark, flag::unconfirmed, flag::suspended, flag::enabled};
  // Five bits give 32 combinations, with direct mode always on. For example, 16 sets only the
  // enabled bit and sends a frame; 18 adds the echo mark, so nothing is sent and the mark is
  // dropped.
  for (unsigned combo = 0; combo < 32; ++combo) {
    unsigned flags = flag::direct;
    for (unsigned i = 0; i < 5; ++i) {
      if (combo >> i & 1) flags |= bits[i];
    }
    Link link;
    Ptr<Config> config = Varnel::configFactory("config");
    Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, flags);
    // The slot is called directly, so the result depends on the flags and not on whether the
    // entity would have notified the adapter.
    sa->onMaster();
    bool const sent = !(flags & (flag::syncing | flag::echoMark | flag::held)) && (flags & flag::enabled);
    // Only syncing protects the echo mark. In the other combinations the slot clears it, whether
    // or not it sends.
    bool const echoKept = (flags & flag::syncing) && (flags & flag::echoMark);
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << flags);
    EXPECT_EQ(link.frames().size(), sent ? 1u : 0u);
    EXPECT_EQ(sa->zun_bitSet().hasAny(0x10), echoKept);
    EXPECT_EQ(sa->zun_bitSet().value() & ~0x10u, flags & ~0x10u);
  }
}

TEST(Slot, ReadOnlyStreamErrorReachesTheAdapterAndTheOtherObservers) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect | 0x4);
  // The adapter joined the list at the head, so it raises its error before the watcher's turn. The
  // watcher's call then shows that the error did not end the round.
  Ptr<Watcher> w = watch(config);
  config->masterIs(true);
  EXPECT_EQ(w->calls, 1);
  EXPECT_TRUE(link.frames().empty());
  ASSERT_TRUE(sa->lastNotificationError());
  EXPECT_EQ(sa->lastNotificationErrorId(), 258);
  try {
    // The entity caught the error and gave it to the adapter, so it has to be raised again here to
    // read its text.
    std::rethrow_exception(sa->lastNotificationError());
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "read-only stream refuses master");
  }
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kEcho));
  config->isNondestructingIs(true);
  // The adapter keeps the latest error: the one for isNondestructing takes the place of the one
  // for master.
  EXPECT_EQ(sa->lastNotificationErrorId(), 6);
  try {
    std::rethrow_exception(sa->lastNotificationError());
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "read-only stream refuses isNondestructing");
  }
  config->isNondestructingIs(false);
}

// A writer that fails leaves nothing at the peer, the echo mark cleared and the bit still set.
TEST(Slot, AFailedWriteLeavesTheBitSet) {
  Ptr<Zun::NboAttrLog::Out> failing = new FailingOut;
  Ptr<Zun::NboAttrLog::In> in = new Zun::NboAttrLog::In(4096);
  // The connection joins the failing output to an input, which is what gives this output a demuxer
  // and so a flow-out.
  Ptr<Zun::Connection> connection = new Zun::Connection("failing-connection", failing, in);
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Zun::Entity::ZunNboAttrLogSa> base = config->zunNboAttrLogSaIs(kScheduled, 0, failing, nullptr);
  auto* sa = static_cast<Config::ZunNboAttrLogSa*>(base.ptr());
  sa->entityIdIs(kId);
  // Starting from 0 marks both attributes, so the walk fails on its first write and never gets to
  // the second.
  Zun::demuxFor(in)->createFlowOut(sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, 0);
  EXPECT_THROW(sa->handleAttrFlowOut(0), std::runtime_error);
  EXPECT_TRUE(sa->flowOut()->zunBit(0));
  EXPECT_TRUE(sa->flowOut()->zunBit(1));
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking | kEcho));
  // The half-made frame is discarded and not left pending, so a later write would start a fresh
  // one.
  EXPECT_FALSE(failing->framePending());
  EXPECT_EQ(failing->framesCommitted(), 0u);
  // The same failure takes another way here: the setter returns normally and the error is kept by
  // the adapter, whereas the direct call of the walk above raised it to the caller.
  config->masterIs(true);  // through the observer: the error goes to the adapter
  EXPECT_TRUE(sa->lastNotificationError());
  EXPECT_TRUE(sa->flowOut()->zunBit(1));
  connection = nullptr;
}

// -------------------------------------------------------------------------------------------------
// Messages: one golden frame per streamed attribute

struct GoldenRow {
  char const* name;
  std::function<Ptr<Zun::Entity>(Link&)> change;  // attaches in direct mode, then changes one attribute
  AttributeId id;
  // In the rows below, 0 goes with a size given in fixedSize, 1 for a bool and 4 for a count. The
  // value 1 goes with a fixedSize of 0 and is used for enumerations, the timeout and texts.
  unsigned char sizeKind;
  unsigned fixedSize;
  Bytes payload;
};

// The rows name X explicitly. A lambda converts to the std::function parameter only then, since
// the type could not be deduced from it.
template <class X>
std::function<Ptr<Zun::Entity>(Link&)> change(Ptr<X> (*factory)(Zun::Name), std::function<void(X&)> set) {
  return [factory, set](Link& link) -> Ptr<Zun::Entity> {
    Ptr<X> x = factory("x");
    // Attached before the change, so that the setter is what produces the frame. The demuxer holds
    // the adapter and the caller holds the returned entity, so both outlive this function.
    link.attachRegistered(x, kDirect);
    set(*x);
    return x;
  };
}

class Golden : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(Golden, Frame) {
  GoldenRow const& row = GetParam();
  Link link;
  Ptr<Zun::Entity> holder = row.change(link);
  std::vector<Frame> frames = link.frames();
  // Exactly one frame, which also shows that attaching sends nothing by itself.
  ASSERT_EQ(frames.size(), 1u);
  Frame const& f = frames[0];
  EXPECT_EQ(f.header.entityId, kId);
  EXPECT_EQ(f.header.attrId, row.id);
  EXPECT_EQ(f.header.sizeKind, row.sizeKind);
  EXPECT_EQ(f.header.fixedSize, row.fixedSize);
  EXPECT_EQ(f.header.extra, 0u);
  EXPECT_EQ(f.header.trailing, 0u);
  EXPECT_EQ(f.token, Zun::Connection::Out::beginToken);
  EXPECT_EQ(f.payload, row.payload);
  holder->isNondestructingIs(false);  // a nondestructing entity would never go
}

// Highest byte first, as numbers stand in the frames: 0x01020304 becomes 1, 2, 3, 4.
Bytes u32(unsigned v) { return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8),
                                Bytes::value_type(v)}; }

// An enumeration goes out as its number without a check, so 9 is sent as it is. The timeout is an
// IEEE double with its highest byte first: 60 is 1.875 times 2 to the 5th, which gives 0x404e and
// six zero bytes. A text follows three words: its length, zero and its length again, here 2, 0 and
// 2 before "v1".
INSTANTIATE_TEST_SUITE_P(
    Attributes, Golden,
    ::testing::Values(
        GoldenRow{"ZtpRunState_runState",
                  change<ZtpRunState>(Varnel::ztpRunStateFactory, [](ZtpRunState& x) { x.runStateIs(ZtpRunState::stateRun); }),
                  258, 1, 0, u32(2)},
        GoldenRow{"ZtpRunState_isNondestructing",
                  change<ZtpRunState>(Varnel::ztpRunStateFactory, [](ZtpRunState& x) { x.isNondestructingIs(true); }), 6, 0,
                  1, Bytes{1}},
        GoldenRow{"Config_master", change<Config>(Varnel::configFactory, [](Config& x) { x.masterIs(true); }), 258, 0, 1,
                  Bytes{1}},
        GoldenRow{"Config_isNondestructing",
                  change<Config>(Varnel::configFactory, [](Config& x) { x.isNondestructingIs(true); }), 6, 0, 1, Bytes{1}},
        GoldenRow{"Status_startupConfigStatus",
                  change<Status>(Varnel::statusFactory, [](Status& x) { x.startupConfigStatusIs(Varnel::completed); }),
                  258, 1, 0, u32(3)},
        GoldenRow{"Status_startupConfigStatusOutsideTheEnumeration",
                  change<Status>(Varnel::statusFactory,
                                 [](Status& x) { x.startupConfigStatusIs(static_cast<Varnel::StartupConfigStatus>(9)); }),
                  258, 1, 0, u32(9)},
        GoldenRow{"Status_startupConfigErrorCount",
                  change<Status>(Varnel::statusFactory, [](Status& x) { x.startupConfigErrorCountIs(7); }), 259, 0, 4,
                  u32(7)},
        GoldenRow{"Status_switchoverCount",
                  change<Status>(Varnel::statusFactory, [](Status& x) { x.switchoverCountIs(0x01020304); }), 260, 0, 4,
                  Bytes{1, 2, 3, 4}},
        GoldenRow{"Status_initialized", change<Status>(Varnel::statusFactory, [](Status& x) { x.initializedIs(true); }),
                  261, 0, 1, Bytes{1}},
        GoldenRow{"Status_isNondestructing",
                  change<Status>(Varnel::statusFactory, [](Status& x) { x.isNondestructingIs(true); }), 6, 0, 1, Bytes{1}},
        GoldenRow{"RedundancyConfig_protocol",
                  change<RedundancyConfig>(Redundancy::redundancyConfigFactory,
                                           [](RedundancyConfig& x) { x.protocolIs(Redundancy::sso); }),
                  258, 1, 0, u32(3)},
        GoldenRow{"RedundancyConfig_globalStageCompletionTimeout",
                  change<RedundancyConfig>(Redundancy::redundancyConfigFactory,
                                           [](RedundancyConfig& x) { x.globalStageCompletionTimeoutIs(60.0); }),
                  261, 1, 0, Bytes{0x40, 0x4e, 0, 0, 0, 0, 0, 0}},
        GoldenRow{"RedundancyConfig_isNondestructing",
                  change<RedundancyConfig>(Redundancy::redundancyConfigFactory,
                                           [](RedundancyConfig& x) { x.isNondestructingIs(true); }),
                  6, 0, 1, Bytes{1}},
        GoldenRow{"RedundancySupportStatus_ssoSupported",
                  change<RedundancySupportStatus>(Redundancy::redundancySupportStatusFactory,
                                                  [](RedundancySupportStatus& x) { x.ssoSupportedIs(false); }),
                  258, 0, 1, Bytes{0}},
        GoldenRow{"RedundancySupportStatus_isNondestructing",
                  change<RedundancySupportStatus>(Redundancy::redundancySupportStatusFactory,
                                                  [](RedundancySupportStatus& x) { x.isNondestructingIs(true); }),
                  6, 0, 1, Bytes{1}},
        GoldenRow{"RedundancyStatus_protocol",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.protocolIs(Redundancy::rpr); }),
                  258, 1, 0, u32(2)},
        GoldenRow{"RedundancyStatus_mode",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.modeIs(Redundancy::standby); }),
                  259, 1, 0, u32(3)},
        GoldenRow{"RedundancyStatus_switchoverCapable",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.switchoverCapableIs(true); }),
                  261, 0, 1, Bytes{1}},
        GoldenRow{"RedundancyStatus_hwMode",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.hwModeIs(Election::active); }),
                  262, 1, 0, u32(2)},
        GoldenRow{"RedundancyStatus_activeCellId",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.activeCellIdIs(5); }),
                  263, 0, 4, u32(5)},
        GoldenRow{"RedundancyStatus_peerMode",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.peerModeIs(Election::standby); }),
                  265, 1, 0, u32(1)},
        GoldenRow{"RedundancyStatus_peerState",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.peerStateIs(Election::poweredOff); }),
                  266, 1, 0, u32(3)},
        GoldenRow{"RedundancyStatus_peerActive",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.peerActiveIs(true); }),
                  267, 0, 1, Bytes{1}},
        GoldenRow{"RedundancyStatus_isNondestructing",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.isNondestructingIs(true); }),
                  6, 0, 1, Bytes{1}},
        GoldenRow{"LocalCellStatus_slave",
                  change<LocalCellStatus>(Redundancy::localCellStatusFactory,
                                          [](LocalCellStatus& x) { x.slaveIs(true); }),
                  258, 0, 1, Bytes{1}},
        GoldenRow{"LocalCellStatus_swVersion",
                  change<LocalCellStatus>(Redundancy::localCellStatusFactory,
                                          [](LocalCellStatus& x) { x.swVersionIs("v1"); }),
                  260, 1, 0, Bytes{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 'v', '1'}},
        GoldenRow{"LocalCellStatus_swRelease",
                  change<LocalCellStatus>(Redundancy::localCellStatusFactory,
                                          [](LocalCellStatus& x) { x.swReleaseIs("r"); }),
                  261, 1, 0, Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 'r'}},
        GoldenRow{"LocalCellStatus_isNondestructing",
                  change<LocalCellStatus>(Redundancy::localCellStatusFactory,
                                          [](LocalCellStatus& x) { x.isNondestructingIs(true); }),
                  6, 0, 1, Bytes{1}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Messages, ConstantsNeverProduceOne) {
  Link link;
  Ptr<RedundancyConfig> config = Redundancy::redundancyConfigFactory("config");
  Ptr<RedundancyConfig::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  Ptr<RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  Ptr<RedundancyStatus::ZunNboAttrLogSa> statusSa = link.attach(status, kDirect, {5, 0});
  for (AttributeId id : {259, 260}) sa->doNotification(id, nullptr);
  statusSa->doNotification(264, nullptr);
  // Without a flow-out the walk returns 0 at once, so these are needed for the calls below to
  // prove something. Every streamed attribute is marked and could have been sent.
  link.demuxer()->createFlowOut(sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, 0);
  link.demuxer()->createFlowOut(statusSa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, 0);
  // Entering at a constant ends the walk there. It does not go on to 261, although that attribute
  // is marked.
  EXPECT_EQ(sa->handleAttrFlowOut(259), 0);
  EXPECT_EQ(sa->handleAttrFlowOut(260), 0);
  EXPECT_EQ(statusSa->handleAttrFlowOut(264), 0);
  EXPECT_EQ(sa->handleAttrFlowOut(1000), 0);
  EXPECT_TRUE(link.frames().empty());

  // The whole walk sends every streamed attribute and nothing else.
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  std::vector<AttributeId> ids;
  for (Frame const& f : link.frames()) ids.push_back(f.header.attrId);
  EXPECT_EQ(ids, (std::vector<AttributeId>{6, 258, 261}));
}

// -------------------------------------------------------------------------------------------------
// The whole-entity record

TEST(Record, BytesOfAConfigRecord) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  // An id with two different nonzero words, so that words swapped or dropped in the record would
  // be noticed.
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect, {0x13, 0x2});
  unsigned const flags = sa->zun_bitSet().value();
  sa->doSerializeOrphan();
  Ptr<Zun::NboAttrLog::In> peer = link.peer();
  Bytes const bytes = peek(*peer, peer->bufferedBytes());
  Bytes expected = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 136, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // header
  Bytes const payload = [] {
    // Each section starts with its own number: 1 for the type name, 3 for the entity name and 4
    // for the id. A text has a four-byte length before it.
    Bytes p{1, 0, 0, 0, 14};
    for (char c : std::string("Varnel::Config")) p.push_back(static_cast<unsigned char>(c));
    p.insert(p.end(), {3, 0, 0, 0, 6});
    for (char c : std::string("config")) p.push_back(static_cast<unsigned char>(c));
    p.insert(p.end(), {4, 0, 0, 0, 0x13, 0, 0, 0, 2});
    return p;
  }();
  // The length covers the sections only: 5 + 14 for the type, 5 + 6 for the name and 9 for the id
  // make 39. The token before them and the closing byte after them are not counted.
  Bytes const length = u32(static_cast<unsigned>(payload.size()));
  expected.insert(expected.end(), length.begin(), length.end());
  expected.push_back(1);
  expected.insert(expected.end(), payload.begin(), payload.end());
  expected.push_back(3);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(sa->doThisCount(), 1u);
  // Writing the record disturbs neither the flags nor the flow-out, so it can go ahead of the
  // attributes without changing what they will send.
  EXPECT_EQ(sa->zun_bitSet().value(), flags);
  EXPECT_FALSE(sa->flowOut());
}

TEST(Record, EveryTypeWritesItsQualifiedNameAndAnEmptyNameIsKept) {
  struct Case {
    std::function<Ptr<Zun::Entity>(Link&)> attach;
    char const* typeName;
  };
  auto make = [](auto factory) {
    return [factory](Link& link) -> Ptr<Zun::Entity> {
      auto x = factory("");
      // The flags are 0, so the adapter is not even enabled, and the record is written all the
      // same. The temporary adapter is gone after this statement; the frame already lies at the
      // peer.
      link.attach(x, 0)->doSerializeOrphan();  // no flag is tested
      return x;
    };
  };
  Case const cases[] = {
      {make(Varnel::ztpRunStateFactory), "Varnel::ZtpRunState"},
      {make(Varnel::configFactory), "Varnel::Config"},
      {make(Varnel::statusFactory), "Varnel::Status"},
      {make(Redundancy::redundancyConfigFactory), "Redundancy::RedundancyConfig"},
      {make(Redundancy::redundancySupportStatusFactory), "Redundancy::RedundancySupportStatus"},
      {make(Redundancy::redundancyStatusFactory), "Redundancy::RedundancyStatus"},
      {make(Redundancy::localCellStatusFactory), "Redundancy::LocalCellStatus"},
  };
  for (Case const& c : cases) {
    Link link;
    Ptr<Zun::Entity> holder = c.attach(link);
    Ptr<Zun::NboAttrLog::In> peer = link.peer();
    Zun::NboAttrLog::MsgHeader h;
    unsigned n;
    ASSERT_TRUE(peer->nextMsgHeader(h, n));
    // The record is addressed to {1, 0} and not to the entity it describes, whose own id comes
    // last in the payload.
    EXPECT_EQ(h.entityId, (EntityId{1, 0}));
    EXPECT_EQ(h.attrId, 136);
    EXPECT_EQ(h.sizeKind, 1);
    EXPECT_EQ(h.fixedSize, 0u);
    // The sections are consumed as they are read, so these calls must follow the order of writing.
    // An empty name still has its section and is not left out.
    EXPECT_EQ(peer->nextPayloadSection(), Zun::NboAttrLog::Out::typeSection);
    EXPECT_TRUE(peer->nextTypeId().name() == c.typeName) << c.typeName;
    EXPECT_EQ(peer->nextPayloadSection(), Zun::NboAttrLog::Out::nameSection);
    EXPECT_TRUE(peer->nextString() == "");
    EXPECT_EQ(peer->nextPayloadSection(), Zun::NboAttrLog::Out::entityIdSection);
    EXPECT_EQ(peer->nextEntityId(), kId);
    EXPECT_EQ(peer->bytesLeft(), 0u);
  }
}

TEST(Record, NothingWithoutOutput) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  sa->doRemountSelf(nullptr);
  sa->doSerializeOrphan();
  EXPECT_EQ(sa->doThisCount(), 0u);
  EXPECT_TRUE(link.frames().empty());
}

// -------------------------------------------------------------------------------------------------
// The flow-out: initial bits and the walk

template <class X>
unsigned bitsFrom(Ptr<X> (*factory)(Zun::Name), AttributeId first) {
  Link link;
  Ptr<X> x = factory("x");
  auto sa = link.attach(x, kScheduled);
  // Asks the adapter itself for the flow-out, so the bits are those it computes from first, before
  // any walk has cleared one.
  Ptr<Zun::NboAttrLog::FlowOut> fo =
      sa->flowOutIs(link.out(), Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, first);
  return static_cast<typename X::ZunNboAttrLogSa::FlowOut*>(fo.ptr())->zunDirtyBitSet0();
}

TEST(FlowOut, InitialBitsFromTheFirstId) {
  struct Case {
    char const* type;
    std::function<unsigned(AttributeId)> bits;
    unsigned from0, from6, from259, fromMax, fromNegative;
  };
  // Bits follow the attributes in rising id order. Status has 6, 258, 259, 260 and 261, so
  // starting from 259 marks bits 2 to 4, or 0b11100. A has-synced bit works the other way round:
  // clear means that the collection is still to be sent.
  Case const cases[] = {
      {"ZtpRunState", [](AttributeId f) { return bitsFrom(Varnel::ztpRunStateFactory, f); }, 0b11, 0b11, 0, 0, 0},
      {"Config", [](AttributeId f) { return bitsFrom(Varnel::configFactory, f); }, 0b11, 0b11, 0, 0, 0},
      {"Status", [](AttributeId f) { return bitsFrom(Varnel::statusFactory, f); }, 0b11111, 0b11111, 0b11100, 0, 0},
      {"RedundancyConfig", [](AttributeId f) { return bitsFrom(Redundancy::redundancyConfigFactory, f); }, 0b111,
       0b111, 0b100, 0, 0},
      {"RedundancySupportStatus", [](AttributeId f) { return bitsFrom(Redundancy::redundancySupportStatusFactory, f); },
       0b11, 0b11, 0, 0, 0},
      // Bit 3 is the has-synced bit of switchoverStage (260): set when first is above it.
      {"RedundancyStatus", [](AttributeId f) { return bitsFrom(Redundancy::redundancyStatusFactory, f); },
       0b1111110111, 0b1111110111, 0b1111110100, 0b1000, 0b1000},
      // Bit 2 is the has-synced bit of writableMounts (259).
      {"LocalCellStatus", [](AttributeId f) { return bitsFrom(Redundancy::localCellStatusFactory, f); }, 0b11011,
       0b11011, 0b11000, 0b00100, 0b00100},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.bits(0), c.from0);
    EXPECT_EQ(c.bits(6), c.from6);
    EXPECT_EQ(c.bits(259), c.from259);
    EXPECT_EQ(c.bits(2147483647), c.fromMax);
    // A negative first id acts like the largest one: nothing is marked and the collections count
    // as synced.
    EXPECT_EQ(c.bits(-1), c.fromNegative);
  }
}

TEST(FlowOut, DirtyAttributesAndSetters) {
  Link link;
  Ptr<RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  Ptr<RedundancyStatus::ZunNboAttrLogSa> sa = link.attach(status, kScheduled);
  link.demuxer()->createFlowOut(sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false,
                                Zun::nothingMarked);
  auto fo = sa->flowOut();
  // The has-synced bit is set at this point and must not be taken for a dirty attribute.
  EXPECT_FALSE(fo->hasDirtyAttributes());
  fo->zunIsPeerActiveDirtyIs(true);
  // Bit 9 is peerActive, the last of the ten attributes, and bit 3 is the has-synced bit that was
  // there from the start.
  EXPECT_EQ(fo->zunDirtyBitSet0(), 0b1000001000u);
  EXPECT_TRUE(fo->hasDirtyAttributes());
  fo->zunIsPeerActiveDirtyIs(false);
  fo->zunSwitchoverStageHasSyncedIs(false);  // an unsynced collection is still to be sent
  EXPECT_TRUE(fo->hasDirtyAttributes());
  fo->zunSwitchoverStageHasSyncedIs(true);
  // An abort still to be answered counts as work even when no attribute bit asks for any.
  fo->pendingAbortIs(260);  // the base's part
  EXPECT_TRUE(fo->hasDirtyAttributes());
  fo->pendingAbortDel(260);
  fo->zunDirtyBitSet0() |= 1;
  EXPECT_TRUE(fo->zunBit(0));
  EXPECT_TRUE(fo->hasDirtyAttributes());
}

// One row per type: its walk's sequence.
struct WalkType {
  char const* name;
  std::function<Ptr<Zun::Entity>(Link&, unsigned flags)> attach;
  std::vector<AttributeId> sequence;
  // False for collections and texts. They keep a position to resume from and pause in their own
  // way, so the scalar test passes over them.
  std::vector<bool> scalar;  // per row of the sequence
};

template <class X>
std::function<Ptr<Zun::Entity>(Link&, unsigned)> attacher(Ptr<X> (*factory)(Zun::Name)) {
  return [factory](Link& link, unsigned flags) -> Ptr<Zun::Entity> {
    Ptr<X> x = factory("x");
    // Registered, since this function keeps no pointer to the adapter and it would otherwise be
    // destroyed at once.
    link.attachRegistered(x, flags);
    return x;
  };
}

std::vector<WalkType> walkTypes() {
  return {
      {"ZtpRunState", attacher(Varnel::ztpRunStateFactory), {6, 258}, {true, true}},
      {"Config", attacher(Varnel::configFactory), {6, 258}, {true, true}},
      {"Status", attacher(Varnel::statusFactory), {6, 258, 259, 260, 261}, {true, true, true, true, true}},
      {"RedundancyConfig", attacher(Redundancy::redundancyConfigFactory), {6, 258, 261}, {true, true, true}},
      {"RedundancySupportStatus", attacher(Redundancy::redundancySupportStatusFactory), {6, 258}, {true, true}},
      {"RedundancyStatus",
       attacher(Redundancy::redundancyStatusFactory),
       {6, 258, 259, 260, 261, 262, 263, 265, 266, 267},
       {true, true, true, false, true, true, true, true, true, true}},
      {"LocalCellStatus", attacher(Redundancy::localCellStatusFactory), {6, 258, 259, 260, 261},
       {true, true, false, false, false}},
  };
}

// The adapter of the entity attached last to the link's output.
Zun::Entity::ZunNboAttrLogSa* adapterOf(Link& link, Ptr<Zun::Entity> const& x) {
  // The plain pointer stays valid because the demuxer's table holds the adapter.
  return x->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(link.out())).ptr();
}

void flowOutFrom(Link& link, Zun::Entity::ZunNboAttrLogSa* sa, AttributeId first) {
  link.demuxer()->createFlowOut(sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, first);
}

// A refused write pauses the walk at that attribute, which it returns; the last one included.
TEST(Walk, PausedAtEveryScalarAttributeReturnsIt) {
  for (WalkType const& t : walkTypes()) {
    for (std::size_t k = 0; k < t.sequence.size(); ++k) {
      if (!t.scalar[k]) continue;
      SCOPED_TRACE(testing::Message() << t.name << " " << t.sequence[k]);
      Link link;
      Ptr<Zun::Entity> x = t.attach(link, kScheduled);
      auto* sa = adapterOf(link, x);
      // Marks only this attribute and the later ones. A walk entered at 0 therefore passes the
      // earlier ones and meets its first refusal exactly here.
      flowOutFrom(link, sa, t.sequence[k]);
      sa->immediateTransmissionRefusedIs(true);
      EXPECT_EQ(sa->handleAttrFlowOut(0), t.sequence[k]);
      EXPECT_TRUE(sa->flowOut()->paused());
      EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking));
      EXPECT_TRUE(link.frames().empty());
      // Resumed there, with the transmission allowed: it goes through.
      sa->immediateTransmissionRefusedIs(false);
      // The id returned by a paused walk is the entry for resuming it. A return of 0 means that
      // the walk got through.
      EXPECT_EQ(sa->handleAttrFlowOut(t.sequence[k]), 0);
      EXPECT_FALSE(sa->flowOut()->paused());
      std::vector<Frame> frames = link.frames();
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames[0].header.attrId, t.sequence[k]);
    }
  }
}

// A text that cannot go on parks and pauses the walk there, the last attribute included.
TEST(Walk, PausedAtEveryTextAttributeReturnsIt) {
  for (AttributeId id : {260, 261}) {
    SCOPED_TRACE(id);
    Link link;
    Ptr<LocalCellStatus> cell = Redundancy::localCellStatusFactory("cell");
    cell->swVersionIs("version");
    cell->swReleaseIs("release");
    Ptr<LocalCellStatus::ZunNboAttrLogSa> sa = link.attach(cell, kScheduled);
    // The walk starts at the text, so no scalar before it can pause in its place.
    flowOutFrom(link, sa.ptr(), id);
    link.out()->spaceLimitIs(100);
    EXPECT_EQ(sa->handleAttrFlowOut(id), id);
    EXPECT_TRUE(sa->flowOut()->paused());
    EXPECT_TRUE(link.frames().empty());
    link.out()->spaceLimitIs(0xffffffff);
    EXPECT_EQ(sa->handleAttrFlowOut(id), 0);
    std::vector<Frame> frames = link.frames();
    // Resumed at 260 the walk sends both texts; resumed at 261 there is only the last one.
    ASSERT_EQ(frames.size(), id == 260 ? 2u : 1u);
    EXPECT_EQ(frames[0].header.attrId, id);
  }
}

// Without room in direct mode the walk pauses too instead of writing into a full output.
TEST(Walk, DirectModeWithoutRoomPauses) {
  Link link;
  Ptr<Status> status = Varnel::statusFactory("status");
  Ptr<Status::ZunNboAttrLogSa> sa = link.attach(status, kDirect);
  // Marks 260 and 261 only, which accounts for the two frames at the end.
  flowOutFrom(link, sa.ptr(), 260);
  link.out()->spaceLimitIs(100);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 6);  // no room: the walk does not go on at all
  EXPECT_EQ(sa->handleAttrFlowOut(260), 260);
  EXPECT_TRUE(link.frames().empty());
  link.out()->spaceLimitIs(0xffffffff);
  EXPECT_EQ(sa->handleAttrFlowOut(260), 0);
  EXPECT_EQ(link.frames().size(), 2u);
  // Direct mode: what the walk wrote is no longer dirty.
  EXPECT_EQ(sa->flowOut()->zunDirtyBitSet0(), 0u);
  EXPECT_FALSE(sa->flowOut()->hasDirtyAttributes());
}

// With continueFlowOut() false after a step the walk returns the next id without touching it.
TEST(Walk, StopsWhereItMayNotContinue) {
  struct Case {
    std::size_t type;
    unsigned budget;  // continueFlowOut() answers true this many times
    AttributeId returned;
    unsigned messages;
  };
  // The first number is an index into walkTypes(), so the order there matters. For
  // RedundancyStatus, seven steps cover 6 and 258 to 263; the collection among them sends two
  // frames and the other six one each, which gives eight, and 265 is returned as next.
  Case const cases[] = {
      {1, 1, 258, 1},  // Config: after 6
      {1, 0, 6, 0},    // Config: at the entry
      {3, 2, 261, 2},  // RedundancyConfig: after 258
      {5, 7, 265, 8},  // RedundancyStatus: after 263 (the empty collection: its two markers)
      {2, 100, 0, 5},  // Status: through
  };
  std::vector<WalkType> const types = walkTypes();
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << types[c.type].name << " budget " << c.budget);
    Link link;
    Ptr<Zun::Entity> x = types[c.type].attach(link, kScheduled);
    auto* sa = adapterOf(link, x);
    flowOutFrom(link, sa, 0);
    link.demuxer()->flowOutBudgetIs(c.budget);
    EXPECT_EQ(sa->handleAttrFlowOut(0), c.returned);
    EXPECT_EQ(link.frames().size(), c.messages);
  }
}

TEST(Walk, ContinueFalseAfter6LeavesTheNextUntouched) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled);
  flowOutFrom(link, sa.ptr(), 0);
  link.demuxer()->flowOutBudgetIs(1);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 258);
  // The flow-out still stands at the attribute written last, and the bit of 258 is untouched, so
  // resuming there loses nothing.
  EXPECT_EQ(sa->flowOut()->attrId(), 6);
  EXPECT_EQ(sa->flowOut()->zunDirtyBitSet0(), 0b10u);
}

TEST(Walk, NothingMarkedWritesNothing) {
  for (WalkType const& t : walkTypes()) {
    SCOPED_TRACE(t.name);
    Link link;
    Ptr<Zun::Entity> x = t.attach(link, kScheduled);
    auto* sa = adapterOf(link, x);
    flowOutFrom(link, sa, Zun::nothingMarked);
    // Entering at 0 and at the first attribute are both tried. With no bit set neither writes
    // anything, and both report the walk as finished.
    EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
    EXPECT_EQ(sa->handleAttrFlowOut(6), 0);
    EXPECT_TRUE(link.frames().empty());
    EXPECT_FALSE(sa->flowOut()->hasDirtyAttributes());
  }
}

TEST(Walk, WithoutFlowOutThereIsNothingToWalk) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking));
}

TEST(Walk, AnswersPendingAbortsFirstWhateverTheEntry) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled);
  flowOutFrom(link, sa.ptr(), Zun::nothingMarked);
  auto fo = sa->flowOut();
  // Config has no attributes with these ids. Aborts are answered from a list of their own and do
  // not depend on the type's attributes.
  fo->pendingAbortIs(260);
  fo->pendingAbortIs(259);
  fo->zunIsMasterDirtyIs(true);
  // The entry at 258 does not skip the aborts: their two markers come before the changed
  // attribute.
  EXPECT_EQ(sa->handleAttrFlowOut(258), 0);
  EXPECT_EQ(fo->pendingAborts().members(), 0u);
  std::vector<Frame> frames = link.frames();
  ASSERT_EQ(frames.size(), 3u);
  std::vector<AttributeId> markers;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(frames[i].token, Zun::Connection::Out::markerToken);
    EXPECT_EQ(frames[i].payload, (Bytes{0, 0, 0, 1, 0, 0, 0, 0}));
    markers.push_back(frames[i].header.attrId);
  }
  // Sorted because the order in which the aborts are answered is not part of what is tested.
  std::sort(markers.begin(), markers.end());
  EXPECT_EQ(markers, (std::vector<AttributeId>{259, 260}));
  EXPECT_EQ(frames[2].header.attrId, 258);
  // An entry at a constant still answers them.
  fo->pendingAbortIs(261);
  EXPECT_EQ(sa->handleAttrFlowOut(1000), 0);
  EXPECT_EQ(link.frames().size(), 1u);
}

// The walk flag is set while it runs: direct mode then writes even where it would schedule.
TEST(Walk, RunsWithTheWalkFlagAndPutsItBack) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  // In this mode an ordinary change is only marked and not written, as the directAlwaysSchedule
  // row shows. The frame below is written because the walk is running.
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect | 0x8000000);
  flowOutFrom(link, sa.ptr(), 258);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  EXPECT_EQ(link.frames().size(), 1u);
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking));
  // The walk must restore the flag to what it was and not simply clear it, or an inner walk would
  // end the state of the outer one.
  sa->zun_bitSet().bitsIs(kWalking, true);  // a walk around this one
  sa->flowOut()->zunIsMasterDirtyIs(true);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  EXPECT_TRUE(sa->zun_bitSet().hasAny(kWalking));
}

TEST(Walk, AnErrorLeavesTheWalkAndRestoresTheFlag) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled | 0x4);
  // Both attributes are marked. The read-only stream refuses the first, so neither bit may be
  // lost.
  flowOutFrom(link, sa.ptr(), 0);
  EXPECT_THROW(sa->handleAttrFlowOut(0), Zun::RangeException);
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking | kEcho));
  EXPECT_EQ(sa->flowOut()->zunDirtyBitSet0(), 0b11u);
}

// A new peer gets the record and then everything; afterwards only changes.
TEST(Walk, ServicedThroughTheDemuxer) {
  Link link;
  Ptr<RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  Ptr<Zun::Entity::ZunNboAttrLogSa> sa = link.demuxer()->streamEntity(status, kScheduled);
  link.demuxer()->serviceFlowOuts();
  std::vector<Frame> frames = link.frames();
  // Nine scalars, two markers and the record make twelve, so 267, the last attribute, stands at
  // index 11.
  ASSERT_EQ(frames.size(), 12u);  // the record, nine scalars and the empty collection's two markers
  EXPECT_EQ(frames[0].header.attrId, 136);
  EXPECT_EQ(frames[11].header.attrId, 267);
  EXPECT_FALSE(sa->flowOut()->hasDirtyAttributes());
  status->peerActiveIs(true);
  // In scheduled mode a change goes out at once when the transmission is accepted, so the next
  // service finds nothing to do.
  EXPECT_EQ(link.frames().size(), 1u);
  EXPECT_EQ(link.demuxer()->serviceFlowOuts(), 0u);
}

TEST(Walk, FreeResyncStateDropsTheParkedStateOfTheCurrentAttribute) {
  Link link;
  Ptr<LocalCellStatus> cell = Redundancy::localCellStatusFactory("cell");
  Ptr<LocalCellStatus::ZunNboAttrLogSa> sa = link.attach(cell, kScheduled);
  flowOutFrom(link, sa.ptr(), Zun::nothingMarked);
  Ptr<Zun::NboAttrLog::FlowOut> fo = sa->flowOut();
  // Sets up both kinds of parked state, a collection's bookmark and a text's position, so that
  // each call below can be seen to free one and leave the other.
  Zun::zunFlowOutBookmarkEnq<Zun::String8>(fo, Zun::String8("key"));
  Zun::zunFlowOutTextPark(fo, 260, Zun::String8::IteratorConst(Zun::String8("text"), 2));
  fo->attrIdIs(258);
  // At a scalar attribute nothing is parked, so both states stay.
  sa->freeResyncState(fo);
  EXPECT_TRUE(fo->bookmark());
  EXPECT_TRUE(fo->valueIter());
  fo->attrIdIs(261);
  // The text was parked for 260 and is dropped at 261: the two text attributes share one parked
  // position.
  sa->freeResyncState(fo);
  EXPECT_FALSE(fo->valueIter());
  EXPECT_EQ(fo->valueIterAid(), 0);
  EXPECT_TRUE(fo->bookmark());
  fo->attrIdIs(259);
  sa->freeResyncState(fo);
  EXPECT_FALSE(fo->bookmark());
  // A null flow-out is accepted and does nothing.
  sa->freeResyncState(nullptr);

  // Types without a collection or a text free nothing.
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> configSa = link.attach(config, kScheduled, {5, 0});
  flowOutFrom(link, configSa.ptr(), Zun::nothingMarked);
  Ptr<Zun::NboAttrLog::FlowOut> configFo = configSa->flowOut();
  Zun::zunFlowOutBookmarkEnq<Zun::String8>(configFo, Zun::String8("key"));
  // In LocalCellStatus this id is a collection, in Config it is not. The bookmark therefore stays,
  // as what is freed depends on the type and not on the number.
  configFo->attrIdIs(259);
  configSa->freeResyncState(configFo);
  EXPECT_TRUE(configFo->bookmark());
}

// A mirror made from a record starts with nothing to send: it never echoes its origin.
TEST(Walk, AMirrorSendsNothingOnItsFirstService) {
  Link link;
  Ptr<Status> status = Varnel::statusFactory("origin");
  // Set to 4 before streaming, so that the value found in the mirror must have come through the
  // frames.
  status->switchoverCountIs(4);
  link.demuxer()->streamEntity(status, kScheduled);
  link.demuxer()->serviceFlowOuts();
  Ptr<Zun::NboAttrLog::Demuxer> far = Zun::demuxFor(link.b->in());
  // Set before the input is processed, because mirrors and their adapters are created while the
  // record is read.
  far->mirrorFlagsIs(kScheduled);
  far->processInput();
  Ptr<Status> mirror = Zun::ptr_cast<Status>(far->mirror("origin"));
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->switchoverCount(), 4u);
  // The mirror's adapter writes to the far end's output, the way back to the origin, so the search
  // has to use b's output and not the link's.
  auto* mirrorSa = static_cast<Status::ZunNboAttrLogSa*>(
      mirror->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(Zun::ptr_cast<Zun::NboAttrLog::Out>(link.b->out())))
          .ptr());
  ASSERT_TRUE(mirrorSa);
  EXPECT_EQ(mirrorSa->flowOut()->zunDirtyBitSet0(), 0u);
  EXPECT_EQ(far->serviceFlowOuts(), 0u);
  // No bytes wait at the near end. This checks the wire itself, in addition to the count the far
  // service reports.
  EXPECT_EQ(Zun::ptr_cast<Zun::NboAttrLog::In>(link.a->in())->bufferedBytes(), 0u);
}

}  // namespace
