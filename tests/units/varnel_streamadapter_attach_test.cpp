// The core unit's stream adapters: attachment, lookup and removal, and their lifecycle.
#include <varnel/Varnel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "streamadapter_support.h"

namespace {

using namespace streamadapter_test;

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
  EXPECT_EQ(listed(config), 1u);
  EXPECT_EQ(config->references(), 2u);
}

TEST(StreamAttach, NewAdapterStandsFirstHoldsItsEntityAndIsOn) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Watcher> w = watch(config);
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
  EXPECT_EQ(config->zunNboAttrLogSaIs(kScheduled | Zun::streamFlag::readOnlyProxy, 0, link.out(), nullptr),
            sa);
  // 0x04000000 and 0x100000 are framework state as well: the old word's stay.
  EXPECT_EQ(sa->zun_bitSet().value(), kDirect | 0x8 | 0x01000000 | 0x400000);
  EXPECT_FALSE(sa->hasNotificationActive());
}

TEST(StreamAttach, AnAdapterOfAnotherClassIsRemovedAndReplaced) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<ForeignSa> foreign = new ForeignSa(config, link.out());
  foreign->entityIdIs(kId);
  link.demuxer()->reactorIs(foreign);
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(link.out())), foreign.ptr());

  Ptr<Zun::Entity::ZunNboAttrLogSa> sa = config->zunNboAttrLogSaIs(kDirect, 0, link.out(), nullptr);
  EXPECT_NE(sa, foreign.ptr());
  EXPECT_NE(dynamic_cast<Config::ZunNboAttrLogSa*>(sa.ptr()), nullptr);
  EXPECT_EQ(link.demuxer()->reactor(kId), nullptr);
  EXPECT_EQ(head(config), static_cast<Config::ZunNboAttrLogSa*>(sa.ptr())->zunAdapter());
}

TEST(StreamAttach, TheLaterAdapterStandsFirst) {
  Link one, two;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> first = one.attach(config, kDirect);
  Ptr<Config::ZunNboAttrLogSa> second = two.attach(config, kDirect);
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
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(other.out())), nullptr);
}

// A search for an output whose connection has no demuxer ends at the first adapter of another output.
TEST(StreamFind, WithoutADemuxerTheSearchStopsAtTheFirstOtherAdapter) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Zun::NboAttrLog::Out> loose = new LooseOut;
  Ptr<Zun::Entity::ZunNboAttrLogSa> later = config->zunNboAttrLogSaIs(kDirect, 0, loose, nullptr);
  Ptr<Config::ZunNboAttrLogSa> first = link.attach(config, kDirect);
  EXPECT_EQ(head(config), first->zunAdapter());
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(loose)), nullptr);
}

// An adapter of the entity that the output's demuxer registers under a listed adapter's demuxer id.
TEST(StreamFind, ThroughTheDemuxerTableUnderAnAssignedId) {
  Link one, two;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> listedSa = one.attach(config, kDirect, {5, 0});
  Ptr<Config::ZunNboAttrLogSa> hidden = two.attach(config, kDirect, {5, 0});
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
  two.demuxer()->reactorDel({5, 0});
  hidden->entityIdIs({4, 0});
  two.demuxer()->reactorIs(hidden);
  EXPECT_EQ(config->zunNboAttrLogSa(out), nullptr);

  // The registered adapter must stream this entity.
  Ptr<Config> otherEntity = Varnel::configFactory("other");
  listedSa->entityIdIs({7, 0});
  Ptr<Config::ZunNboAttrLogSa> foreign = two.attach(otherEntity, kDirect, {7, 0});
  two.demuxer()->reactorIs(foreign);
  EXPECT_EQ(config->zunNboAttrLogSa(out), nullptr);
}

TEST(StreamFind, WithoutOutputUnifiedOnAChannelOrNoOutput) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  Ptr<Zun::NboAttrLog::Out const> const none;
  EXPECT_EQ(config->zunNboAttrLogSa(none), nullptr);
  sa->hasUnifiedEntityIdIs(true);
  EXPECT_EQ(config->zunNboAttrLogSa(none), nullptr);  // its input is not a message channel's
  link.a->in()->fwkFlagIs(true);
  EXPECT_EQ(config->zunNboAttrLogSa(none), sa.ptr());
  sa->hasUnifiedEntityIdIs(false);
  EXPECT_EQ(config->zunNboAttrLogSa(none), nullptr);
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
  Ptr<Config::ZunNboAttrLogSa> c = three.attach(config, kDirect, {7, 0});  // not on a channel's input
  Ptr<Zun::MsgChannel::Constrainer::ZunEntry> entry = new Zun::MsgChannel::Constrainer::ZunEntry;

  // other without an entry: an adapter without one either (or unified), never other itself.
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(a), b.ptr());
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(b), a.ptr());
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(c), b.ptr());
  b->msgChannelEntryIs(entry);
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(c), a.ptr());
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(a), nullptr);
  b->hasUnifiedEntityIdIs(true);
  EXPECT_EQ(config->zunNboAttrLogSaForMsgChannel(a), b.ptr());

  // other with an entry: the adapter on the same entry.
  c->msgChannelEntryIs(entry);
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
  EXPECT_EQ(config->zunNboAttrLogSaDel(Ptr<Zun::NboAttrLog::Out const>(loose)), nullptr);
  EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(loose)), sa.ptr());
  EXPECT_EQ(config->zunNboAttrLogSaDel(nullptr), nullptr);
}

// An entity streamed to many outputs finds each adapter by its output, and its observers keep the
// order they joined in: the stream adapters' first, the latest at the head, whichever leave meanwhile.
struct ManyOutputs {
  static constexpr int kOutputs = 12;  // past the point where the entity files its adapters by output

  ManyOutputs() : links(kOutputs), config(Varnel::configFactory("config")), w(watch(config)) {
    for (Link const& l : links) adapters.push_back(l.attach(config, kDirect));
    EXPECT_NE(config->zunStreamIndex(), nullptr);
  }
  Ptr<Zun::NboAttrLog::Out const> out(int i) const { return links[i].out(); }
  Zun::Entity::ZunNboAttrLogSa* find(int i) const { return config->zunNboAttrLogSa(out(i)).ptr(); }
  // Each output's adapter is found, none for the others; the list holds the live ones, latest first.
  void expectConsistent() const {
    std::vector<Zun::EntityNotifieeLink<Config>*> expected, seen;
    for (int i = kOutputs - 1; i >= 0; --i) {
      EXPECT_EQ(find(i), adapters[i].ptr()) << "output " << i;
      if (adapters[i]) expected.push_back(adapters[i]->zunAdapter());
    }
    expected.push_back(w.ptr());
    for (auto* n = head(config); n; n = n->zunListNext()) seen.push_back(n);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(Link().out())), nullptr);
  }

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
      m.adapters[i] = nullptr;
      m.expectConsistent();
      m.config->masterIs(!m.config->master());  // every adapter left sends the change, the watcher sees it
      for (int k = 0; k < ManyOutputs::kOutputs; ++k) EXPECT_EQ(m.links[k].frames().size(), m.adapters[k] ? 1u : 0u);
    }
    EXPECT_EQ(m.w->calls, ManyOutputs::kOutputs);
    EXPECT_EQ(listed(m.config), 1u);
  }
}

// A switched-off adapter is counted hidden by its entity, which then finds adapters by walking: one that
// goes while its entity stays is no longer counted, and one held weakly whose entity goes first is let
// go by the entity, so that neither its end nor switching it on again touches the entity.
TEST(StreamFind, AHiddenAdapterLeavesItsEntitysCountWhicheverGoesFirst) {
  ManyOutputs m;
  m.adapters[4]->hasNotificationActiveIs(false);
  m.adapters[7]->hasNotificationActiveIs(false);
  EXPECT_EQ(m.config->zunStreamHidden(), 2u);
  m.adapters[4] = nullptr;
  EXPECT_EQ(m.config->zunStreamHidden(), 1u);
  m.adapters[7]->hasNotificationActiveIs(true);
  EXPECT_EQ(m.config->zunStreamHidden(), 0u);
  for (int i = 0; i < ManyOutputs::kOutputs; ++i) EXPECT_EQ(m.find(i), m.adapters[i].ptr()) << "output " << i;

  Link link;
  Ptr<Config> config = Varnel::configFactory("weakly held");
  Ptr<Config::ZunNboAttrLogSa> const weak = link.attach(config, kDirect | Zun::streamFlag::weak);
  weak->hasNotificationActiveIs(false);
  EXPECT_EQ(config->zunStreamHidden(), 1u);
  EXPECT_EQ(weak->zunAdapter()->notifier(), config.ptr());
  config = nullptr;
  EXPECT_EQ(weak->zunAdapter()->notifier(), nullptr);
  weak->hasNotificationActiveIs(true);
  EXPECT_EQ(weak->zunAdapter()->notifier(), nullptr);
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
  m.links[4].demuxer()->reactorDel({5, 0});
  std::rotate(m.adapters.begin() + 4, m.adapters.begin() + 5, m.adapters.end());  // it joined last now
  std::rotate(m.links.begin() + 4, m.links.begin() + 5, m.links.end());
  m.expectConsistent();

  // An observer without its back pointer serves no adapter: none is found for its output until it
  // has it again.
  auto* const observer = m.adapters[6]->zunAdapter();
  observer->zunReactorAdapterIs(nullptr);
  EXPECT_EQ(m.find(6), nullptr);
  observer->zunReactorAdapterIs(m.adapters[6].ptr());
  EXPECT_EQ(m.find(6), m.adapters[6].ptr());

  // An adapter moved to another output is found there and no more under its old one.
  Link moved;
  m.adapters[2]->doRemountSelf(moved.out());
  EXPECT_EQ(m.find(2), nullptr);
  EXPECT_EQ(m.config->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(moved.out())), m.adapters[2].ptr());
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
  EXPECT_EQ(head(m.config), static_cast<Config::ZunNboAttrLogSa*>(replaced.ptr())->zunAdapter());
  EXPECT_EQ(m.find(3), replaced.ptr());
}

// Without a demuxer for the output the search still ends at the first adapter of another output.
TEST(StreamFind, ManyOutputsWithoutADemuxerOnlyTheFirstAdapterCounts) {
  ManyOutputs m;
  Ptr<Zun::NboAttrLog::Out> const loose = new LooseOut;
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
  EXPECT_THROW(plain->zunNboAttrLogSaIs(kDirect, 0, link.out(), nullptr), Zun::RangeException);
}

// -------------------------------------------------------------------------------------------------
// Lifecycle: activation, zombie marking, the observing adapter

TEST(StreamLifecycle, SwitchingOffAndOnMovesTheObserverOutAndBackToTheHead) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Watcher> w = watch(config);
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  auto* observer = sa->zunAdapter();

  sa->hasNotificationActiveIs(false);
  EXPECT_FALSE(sa->hasNotificationActive());
  EXPECT_FALSE(observer->hasNotificationActive());
  EXPECT_TRUE(observer->zun_bitSet().hasAny(0x80000));
  EXPECT_EQ(head(config), w.ptr());
  config->masterIs(true);
  EXPECT_TRUE(link.frames().empty());

  sa->hasNotificationActiveIs(true);
  EXPECT_TRUE(observer->hasNotificationActive());
  EXPECT_TRUE(observer->zun_bitSet().hasAny(0x80000));
  EXPECT_EQ(head(config), observer);
  config->masterIs(false);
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
  sa->hasNotificationActiveIs(true);
  EXPECT_TRUE(sa->hasNotificationActive());
}

TEST(StreamLifecycle, ADetachedObserverOnlyMarksItself) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  auto* observer = sa->zunAdapter();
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
  sa->notifierIs(two);
  EXPECT_EQ(listed(one), 0u);
  EXPECT_EQ(head(two), sa->zunAdapter());
  EXPECT_EQ(one->references(), 1u);
  EXPECT_EQ(two->references(), 2u);
  EXPECT_FALSE(sa->isRegisteredNotifiee());
  sa->notifierIs(Varnel::statusFactory("status"));  // not a Config: detaches
  EXPECT_EQ(sa->notifier(), nullptr);
  EXPECT_EQ(listed(two), 0u);
  EXPECT_EQ(two->references(), 1u);
}

TEST(StreamLifecycle, ZeroReferencesReachesTheFrameworkAndSwitchesOff) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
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
  observer->onNotificationException(258);
  EXPECT_TRUE(link.frames().empty());
  EXPECT_FALSE(sa->lastNotificationError());
  observer->onZeroReferences();
  EXPECT_FALSE(observer->hasNotificationActive());
  EXPECT_TRUE(sa->hasNotificationActive());
  config->isNondestructingIs(false);
}

// doNotification replays the slot of an id; collections get a copy of the key.
class RecordingStatusSa : public RedundancyStatus::ZunNboAttrLogSa {
 public:
  using ZunNboAttrLogSa::ZunNboAttrLogSa;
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
  sa->doNotification(264, &key);  // a constant
  sa->doNotification(5, nullptr);
  sa->doNotification(999, nullptr);
  EXPECT_TRUE(link.frames().empty());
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
  EXPECT_EQ(frames[1].payload, (Bytes{0xff, 0xff, 0xff, 0xff}));
}

TEST(StreamLifecycle, SyncModeReSyncsACollectionOnlyWhenAsked) {
  Link link;
  Ptr<RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  Ptr<RecordingStatusSa> sa = new RecordingStatusSa(kDirect | kEcho, status, 0, link.out(), nullptr);
  sa->syncModeIs(Zun::StreamAdapter::syncModeFull);
  sa->syncModeIs(Zun::StreamAdapter::syncModeMount);
  EXPECT_EQ(sa->syncMode(), Zun::StreamAdapter::syncModeMount);
  link.demuxer()->stateWordIs(1);
  sa->syncModeIs(Zun::StreamAdapter::syncModeIncremental);
  EXPECT_EQ(sa->transactions, (std::vector<std::vector<int>>{{260, 0, 0}, {260, 2, 0}, {260, 2, 0}}));

  sa->transactions.clear();
  link.demuxer()->stateWordIs(2);
  sa->syncModeIs(Zun::StreamAdapter::syncModeFull);
  link.demuxer()->stateWordIs(0);
  sa->zun_bitSet().bitsIs(kEcho, false);
  sa->syncModeIs(Zun::StreamAdapter::syncModeFull);
  EXPECT_TRUE(sa->transactions.empty());

  // Without a demuxer.
  Ptr<RecordingStatusSa> loose = new RecordingStatusSa(kDirect | kEcho, status, 0, new LooseOut, nullptr);
  loose->syncModeIs(Zun::StreamAdapter::syncModeFull);
  EXPECT_TRUE(loose->transactions.empty());
}

}  // namespace
