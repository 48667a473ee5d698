// The framework's observer base (Zun/Notifiee): notifier, notification flags, the notification switch,
// audits.
#include <Zun/Entity>
#include <Zun/Notifiee>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Flags = Zun::PtrInterface::NotifieeConst::Zun_BitSet;

// The answer is the argument plus 100, so a result shows whether the override was asked and with
// which number. The counter is mutable because the override is const.
struct Audited : Zun::VFPtrInterface {
  unsigned zunAuditErrors(unsigned n) const override {
    ++calls;
    return n + 100;
  }
  mutable int calls = 0;
};

TEST(Audit, NegativeArgumentAnswersZeroWithoutAsking) {
  Audited a;
  // Read as signed numbers, both arguments are negative: 0x80000000 is the lowest value and
  // 0xffffffff is -1. The wrapper answers 0 before it reaches the override.
  EXPECT_EQ(a.auditErrors(0x80000000u), 0u);
  EXPECT_EQ(a.auditErrors(0xffffffffu), 0u);
  EXPECT_EQ(a.calls, 0);
  // The largest argument that still gets through. The sum, 0x80000063, has the top bit set and is
  // returned unchanged, so the check applies to the argument and not to the answer.
  EXPECT_EQ(a.auditErrors(0x7fffffffu), 0x7fffffffu + 100);
  EXPECT_EQ(a.auditErrors(0), 100u);
  EXPECT_EQ(a.calls, 2);
}

TEST(NotificationFlags, ReplacementKeepsTheFrameworkState) {
  // The mask holds the bits a request may change. The remaining ones, 0x05700000, keep their old
  // value whatever is requested.
  EXPECT_EQ(Flags::notificationBitMask().value(), 0xfa8fffffu);
  struct Case {
    unsigned old, requested, expected;
  };
  // The result is the old word outside the mask joined with the request inside it. For 0x12345678
  // and a request of 0, only 0x00300000 lies outside the mask and stays. In the last case
  // 0x00400000 stays while 0x10 gives way to 0x40.
  for (Case c : {Case{0xffffffffu, 0, 0x05700000u}, Case{0x12345678u, 0, 0x00300000u},
                 Case{0, 0xffffffffu, 0xfa8fffffu}, Case{0x05700000u, 0xffffffffu, 0xffffffffu},
                 Case{0xffffffffu, 0xffffffffu, 0xffffffffu}, Case{0x00400010u, 0x00000040u, 0x00400040u}}) {
    Flags f(c.old);
    f.notificationFlagsIs(c.requested);
    EXPECT_EQ(f.value(), c.expected) << std::hex << c.old << " " << c.requested;
  }
}

// Records every call of isRegisteredNotifieeIs and keeps the framework's behaviour.
struct Observer : Zun::PtrInterface::Notifiee {
  void isRegisteredNotifieeIs(bool r) const override {
    calls.push_back(r);
    Notifiee::isRegisteredNotifieeIs(r);
  }
  mutable std::vector<bool> calls;
};

// The counter is optional; with a null pointer the destruction goes uncounted.
struct Thing : Zun::VFPtrInterface {
  explicit Thing(int* destroyed = nullptr) : destroyed(destroyed) {}
  ~Thing() override {
    if (destroyed) ++*destroyed;
  }
  int* destroyed;
};

TEST(NotificationSwitch, RegisteredObserverComesBackRegistered) {
  Zun::Ptr<Observer> o = new Observer;
  o->isRegisteredNotifieeIs(true);
  // Forgets the registration made by the test itself, so the log holds just the calls the switch
  // makes.
  o->calls.clear();
  o->hasNotificationActiveIs(true);  // never switched off: nothing to put back
  EXPECT_TRUE(o->hasNotificationActive());
  EXPECT_TRUE(o->calls.empty());

  o->hasNotificationActiveIs(false);
  EXPECT_FALSE(o->hasNotificationActive());
  EXPECT_FALSE(o->isRegisteredNotifiee());
  // Going off unregisters the observer and notes in this bit that it was registered. Going on
  // reads the note.
  EXPECT_TRUE(o->zun_bitSet().hasAny(Flags::registeredWhenOffBit));
  o->hasNotificationActiveIs(true);
  EXPECT_TRUE(o->isRegisteredNotifiee());
  EXPECT_EQ(o->calls, (std::vector<bool>{false, true}));
  // Only the count part of the word is compared, as the flags share it. Switching off and on must
  // leave no extra reference behind.
  EXPECT_EQ(o->countWord() & Zun::PtrInterface::countMask, 1u);
}

TEST(NotificationSwitch, UnregisteredObserverStaysUnregistered) {
  Zun::Ptr<Observer> o = new Observer;
  o->hasNotificationActiveIs(true);
  o->zun_bitSet().bitsIs(Flags::registeredWhenOffBit, true);  // stale: going off must rewrite it
  o->hasNotificationActiveIs(false);
  EXPECT_FALSE(o->zun_bitSet().hasAny(Flags::registeredWhenOffBit));
  o->hasNotificationActiveIs(true);
  EXPECT_FALSE(o->isRegisteredNotifiee());
  // Going off calls with false even for an observer that was not registered. Going on makes no
  // call, because the remembered bit is clear.
  EXPECT_EQ(o->calls, (std::vector<bool>{false}));
}

TEST(NotificationSwitch, SameStateCallsNothing) {
  Zun::Ptr<Observer> o = new Observer;
  o->isRegisteredNotifieeIs(true);
  o->hasNotificationActiveIs(true);
  o->calls.clear();
  o->hasNotificationActiveIs(true);
  EXPECT_TRUE(o->calls.empty());
  o->hasNotificationActiveIs(false);
  // A second off must do nothing: run again, it would find the observer unregistered and overwrite
  // the remembered registration.
  o->hasNotificationActiveIs(false);
  EXPECT_EQ(o->calls, (std::vector<bool>{false}));
}

// The counter is declared before the two pointers, so it outlives them: the objects' destructors
// still write to it when the fixture goes.
struct Notifier : testing::Test {
  int destroyed = 0;
  Zun::Ptr<Thing> a = new Thing(&destroyed);
  Zun::Ptr<Thing> b = new Thing(&destroyed);
};

TEST_F(Notifier, CountedAssignment) {
  {
    Zun::Ptr<Observer> o = new Observer;
    o->notifierIs(a);
    EXPECT_EQ(o->notifier(), a.ptr());
    EXPECT_EQ(a->references(), 2u);
    // Setting the same notifier again keeps the count at 2, the fixture's reference and the
    // observer's.
    o->notifierIs(a);
    EXPECT_EQ(a->references(), 2u);
    o->notifierIs(b);
    EXPECT_EQ(a->references(), 1u);
    EXPECT_EQ(b->references(), 2u);
  }
  EXPECT_EQ(b->references(), 1u);  // the observer's destruction released it
  EXPECT_EQ(destroyed, 0);
}

TEST_F(Notifier, ReleasingTheLastReferenceDestroysTheNotifier) {
  Zun::Ptr<Observer> o = new Observer;
  // The temporary pointer is gone at the end of the statement, which leaves the observer with the
  // only reference.
  o->notifierIs(Zun::Ptr<Thing>(new Thing(&destroyed)));
  EXPECT_EQ(destroyed, 0);
  o->notifierIs(nullptr);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(o->notifier(), nullptr);
}

TEST_F(Notifier, WeakObserverHoldsNoCount) {
  {
    Zun::Ptr<Observer> o = new Observer;
    // Set before the notifier, so the assignments below take no count, and replacing a weak
    // notifier releases none.
    o->isWeakReferenceIs(true);
    o->notifierIs(a);
    EXPECT_EQ(a->references(), 1u);
    o->notifierIs(b);
    EXPECT_EQ(a->references(), 1u);
    EXPECT_EQ(b->references(), 1u);
    // The change of mode settles the count for the notifier already held: turning strong takes a
    // reference, turning weak gives it back.
    o->isWeakReferenceIs(false);
    EXPECT_EQ(b->references(), 2u);
    o->isWeakReferenceIs(true);
    EXPECT_EQ(b->references(), 1u);
  }
  // A weak observer must not release on destruction what it never took; otherwise b would drop to
  // 0 here and be destroyed under the fixture.
  EXPECT_EQ(b->references(), 1u);
  EXPECT_EQ(destroyed, 0);
}

TEST_F(Notifier, TurningWeakOnTheLastReferenceLetsTheNotifierGo) {
  Zun::Ptr<Observer> o = new Observer;
  o->notifierIs(Zun::Ptr<Thing>(new Thing(&destroyed)));
  // The observer's count was the last one, so giving it up destroys the notifier. The pointer has
  // to become null as well, or it would point at freed memory.
  o->isWeakReferenceIs(true);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(o->notifier(), nullptr);
  o->isWeakReferenceIs(false);  // nothing left to count
  EXPECT_EQ(o->notifier(), nullptr);
}

TEST(Observer, FrameworkDefaults) {
  Zun::Ptr<Observer> o = new Observer;
  EXPECT_EQ(o->zunRawReactor(), o.ptr());
  {
    // This call hands out a counted pointer, so the count is 2 inside the scope; the raw variant
    // above adds none.
    Zun::Ptr<Zun::PtrInterface::NotifieeConst const> reactor = o->zunReactor();
    EXPECT_EQ(reactor.ptr(), o.ptr());
    EXPECT_EQ(o->references(), 2u);
  }
  EXPECT_EQ(o->references(), 1u);
  EXPECT_FALSE(o->isStreamAdapter());
  EXPECT_TRUE(o->name().empty());
  o->zun_bitSetIs(0x1234u);
  EXPECT_EQ(o->zun_bitSet().value(), 0x1234u);
}

// Overrides nothing, so the calls in the test below run the default handlers.
struct EntityWatcher : Zun::Entity::NotifieeConst {};

TEST(Observer, EntityObserverIsAnObserver) {
  Zun::Ptr<Zun::Entity> e = new Zun::Entity(Zun::Name("e"));
  Zun::Ptr<EntityWatcher> w = new EntityWatcher;
  w->notifierIs(e);
  w->onParent();
  w->onVersion();
  EXPECT_EQ(e->references(), 2u);
  // The notifier set through the entity's observer type is also seen through the general base:
  // both views share one notifier.
  Zun::Ptr<Zun::PtrInterface::NotifieeConst> base = w;
  EXPECT_EQ(base->notifier(), e.ptr());
}

}  // namespace
