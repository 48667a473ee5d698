// The core unit's entity types: defaults, setters, observers and their order, attributeString.
#include <varnel/Varnel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "observer_support.h"

namespace {

using Redundancy::RedundancyConfig;
using Redundancy::RedundancyStatus;
using Varnel::Config;

// An observer of Config that records its calls into a shared log.
struct Recorder : Config::Notifiee {
  Recorder(std::string name, std::vector<std::string>* log) : tag(std::move(name)), log(log) {}
  // Logs first, then acts, so anything the action sets off appears after this line. The value is
  // read at the time of the call, so a late call shows the newest value, not the one that started
  // the walk.
  void onMaster() override {
    log->push_back(tag + ":" + (source->master() ? "true" : "false"));
    if (action) action();
  }
  void onZeroReferences() override { log->push_back(tag + ":zero"); }
  void onIsNondestructing() override { log->push_back(tag + ":nondestructing"); }
  // Logs the attribute id and, with rethrow set, throws in turn, which is how a test lets an error
  // escape the walk and reach the setter's caller.
  void onNotificationException(Zun::AttributeId id) override {
    log->push_back(tag + ":exception " + std::to_string(id));
    if (rethrow) throw std::runtime_error("from onNotificationException");
  }
  // Lets a test count destructions from outside. The counter is a plain pointer, so it must
  // outlive the observer.
  ~Recorder() override {
    if (destroyed) ++*destroyed;
  }
  std::string tag;
  std::vector<std::string>* log;
  Config const* source = nullptr;  // read directly: a detached observer is still called
  std::function<void()> action;
  bool rethrow = false;
  int* destroyed = nullptr;
};

// source is set before linking, because onMaster reads it on the first notification. The returned
// pointer keeps the observer alive: being listed adds no reference, as the tests see when
// references() is 1.
Zun::Ptr<Recorder> attach(Zun::Ptr<Config> const& config, std::string name, std::vector<std::string>* log) {
  Zun::Ptr<Recorder> r = new Recorder(std::move(name), log);
  r->source = config.ptr();
  observe(r, config);
  return r;
}

// A, B and C are linked in declaration order, and that is the order the expected logs rely on. The
// log precedes them because each is given its address.
class ConfigWalk : public ::testing::Test {
 protected:
  Zun::Ptr<Config> config = Varnel::configFactory("config");
  std::vector<std::string> log;
  Zun::Ptr<Recorder> a = attach(config, "A", &log);
  Zun::Ptr<Recorder> b = attach(config, "B", &log);
  Zun::Ptr<Recorder> c = attach(config, "C", &log);
};

TEST(Config, SetterWithoutObserversStoresAndCallsNothing) {
  auto config = Varnel::configFactory("config");
  EXPECT_FALSE(config->master());
  config->masterIs(true);
  EXPECT_TRUE(config->master());
  // A fresh entity is held by the returned pointer alone.
  EXPECT_EQ(config->references(), 1u);
  EXPECT_TRUE(config->name() == "config");
  EXPECT_EQ(config->parent(), nullptr);
}

TEST_F(ConfigWalk, NotifiesInListOrderAndOnlyOnChange) {
  config->masterIs(true);
  // Setting the value already held is no change, so the log keeps just the three lines of the
  // first call.
  config->masterIs(true);
  EXPECT_EQ(log, (std::vector<std::string>{"A:true", "B:true", "C:true"}));
}

TEST_F(ConfigWalk, AnObserversExceptionGoesToThatObserver) {
  b->action = [] { throw std::runtime_error("B fails"); };
  config->masterIs(true);
  // 258 is the id of master. B's error goes to B's own handler, and C is still called afterwards.
  EXPECT_EQ(log, (std::vector<std::string>{"A:true", "B:true", "B:exception 258", "C:true"}));
}

TEST_F(ConfigWalk, AnExceptionFromOnNotificationExceptionReachesTheCaller) {
  b->action = [] { throw std::runtime_error("B fails"); };
  b->rethrow = true;
  EXPECT_THROW(config->masterIs(true), std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"A:true", "B:true", "B:exception 258"}));
  // The value was stored before the walk began, so an escaping exception does not undo it,
  // although C was never told.
  EXPECT_TRUE(config->master());
  EXPECT_EQ(c->references(), 1u);  // the snapshot was released
}

TEST_F(ConfigWalk, AnObserverDroppedDuringTheWalkIsSkippedAndDestroyed) {
  int destroyed = 0;
  b->destroyed = &destroyed;
  // The fixture's pointer is B's only reference, so clearing it during A's turn ends B before the
  // walk gets there.
  a->action = [this] { b = nullptr; };
  config->masterIs(true);
  EXPECT_EQ(log, (std::vector<std::string>{"A:true", "C:true"}));
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ConfigWalk, AnObserverDetachedDuringTheWalkButHeldIsCalled) {
  a->action = [this] { b->notifierIs(nullptr); };
  config->masterIs(true);
  // The walk goes over the observers that were listed when it began, so B still gets this call
  // although its notifier is already null. The next set goes without it.
  EXPECT_EQ(log, (std::vector<std::string>{"A:true", "B:true", "C:true"}));
  log.clear();
  config->masterIs(false);
  EXPECT_EQ(log, (std::vector<std::string>{"A:false", "C:false"}));
}

TEST_F(ConfigWalk, NestedSetsNotifyEveryoneBeforeTheOuterWalkGoesOn) {
  a->action = [this] {
    a->action = nullptr;
    config->masterIs(false);
  };
  config->masterIs(true);
  // A's nested set tells A, B and C before the outer walk resumes. B and C are then called a
  // second time for the outer set and read the current value, so they log false twice and never
  // true.
  EXPECT_EQ(log, (std::vector<std::string>{"A:true", "A:false", "B:false", "C:false", "B:false", "C:false"}));
}

TEST_F(ConfigWalk, EveryChangeOfTheListReachesTheNextWalk) {
  Zun::Ptr<Recorder> d;
  a->action = [&] {
    a->action = nullptr;
    d = attach(config, "D", &log);  // joins during the walk: told from the next one on
  };
  config->masterIs(true);
  b->hasNotificationActiveIs(false);  // leaves the list
  config->masterIs(false);
  b->hasNotificationActiveIs(true);  // back, at the tail
  c->notifierIs(nullptr);
  config->masterIs(true);
  // The list is A, B, C for the first walk and A, C, D for the second. B then rejoins behind D and
  // C leaves, which gives A, D, B for the third.
  EXPECT_EQ(log, (std::vector<std::string>{"A:true", "B:true", "C:true", "A:false", "C:false", "D:false",
                                           "A:true", "D:true", "B:true"}));
}

// Around the size at which the walk's snapshot leaves the stack: the first observer drops two
// later ones and throws; the dropped are destroyed once and never called, every other is called,
// and the snapshot leaves no reference behind, also when an exception ends the walk early.
TEST(ConfigWalkSizes, DroppedObserversAndEarlyEndsAtEverySnapshotSize) {
  // Each size runs with and without an escaping exception, since the snapshot has to be released
  // on both ways out.
  for (int const n : {3, 63, 64, 65, 130}) {
    for (bool const rethrow : {false, true}) {
      SCOPED_TRACE("observers " + std::to_string(n) + (rethrow ? ", ended by an exception" : ""));
      auto config = Varnel::configFactory("config");
      std::vector<std::string> log;
      int destroyed = 0;  // outlives the observers, which count into it as they go
      std::vector<Zun::Ptr<Recorder>> held;
      for (int i = 0; i < n; ++i) {
        held.push_back(attach(config, std::to_string(i), &log));
        held.back()->destroyed = &destroyed;
      }
      // The two dropped observers lie ahead of the walk. With 64 observers they are numbers 32 and
      // 63; with 3 they are 1 and 2, which leaves nobody to call after the first.
      held[0]->action = [&] {
        held[n / 2] = nullptr;
        held[n - 1] = nullptr;
        throw std::runtime_error("first fails");
      };
      held[0]->rethrow = rethrow;
      if (rethrow) {
        EXPECT_THROW(config->masterIs(true), std::runtime_error);
      } else {
        config->masterIs(true);
      }
      std::vector<std::string> expected{"0:true", "0:exception 258"};
      // The bound leaves out the last observer and the test inside leaves out the middle one. With
      // rethrow the loop does not run, because the walk ends at the first observer.
      for (int i = 1; i < n - 1 && !rethrow; ++i) {
        if (i != n / 2) expected.push_back(std::to_string(i) + ":true");
      }
      EXPECT_EQ(log, expected);
      // Checked while held is still alive, so the count covers the two dropped observers and not
      // those released at the end of the loop body.
      EXPECT_EQ(destroyed, 2);
      for (auto const& r : held) {
        if (r) {
          EXPECT_EQ(r->references(), 1u);
        }
      }
    }
  }
}

TEST_F(ConfigWalk, ZeroReferencesAlwaysNotifiesAndNondestructingOnChange) {
  // Notifies even though it is passed false: there is no comparison with an earlier value here,
  // unlike isNondestructingIs on the next line, where false is already held and nothing is sent.
  config->zeroReferencesIs(false);
  config->isNondestructingIs(false);
  config->isNondestructingIs(true);
  config->isNondestructingIs(true);
  EXPECT_TRUE(config->isNondestructing());
  config->isNondestructingIs(false);
  EXPECT_EQ(log, (std::vector<std::string>{"A:zero", "B:zero", "C:zero", "A:nondestructing", "B:nondestructing",
                                           "C:nondestructing", "A:nondestructing", "B:nondestructing",
                                           "C:nondestructing"}));
}

// Every value is read from a new entity before any setter has run, so a changed default shows up
// here.
TEST(Defaults, EveryTypeStartsWithItsDefaults) {
  auto ztp = Varnel::ztpRunStateFactory("ztp");
  EXPECT_EQ(ztp->runState(), Varnel::ZtpRunState::stateInvalid);
  auto status = Varnel::statusFactory("status");
  EXPECT_EQ(status->startupConfigStatus(), Varnel::notLoaded);
  EXPECT_EQ(status->startupConfigErrorCount(), 0u);
  EXPECT_EQ(status->switchoverCount(), 0u);
  EXPECT_FALSE(status->initialized());
  auto config = Redundancy::redundancyConfigFactory("rc");
  EXPECT_EQ(config->protocol(), Redundancy::rpr);
  EXPECT_EQ(config->globalStageCompletionTimeout(), 120.0);
  EXPECT_TRUE(Redundancy::redundancySupportStatusFactory("s")->ssoSupported());
  auto rs = Redundancy::redundancyStatusFactory("rs");
  // The two protocol attributes start differently: the configuration with rpr, the status with
  // simplex.
  EXPECT_EQ(rs->protocol(), Redundancy::simplex);
  EXPECT_EQ(rs->mode(), Redundancy::RedundancyMode::active);
  EXPECT_FALSE(rs->switchoverCapable());
  EXPECT_EQ(rs->hwMode(), Election::RedundancyMode::unknown);
  EXPECT_EQ(rs->activeCellId(), 0xffffffffu);
  EXPECT_EQ(rs->peerMode(), Election::RedundancyMode::unknown);
  EXPECT_EQ(rs->peerState(), Election::unknownPeerState);
  EXPECT_FALSE(rs->peerActive());
  auto local = Redundancy::localCellStatusFactory("local");
  EXPECT_FALSE(local->slave());
  EXPECT_TRUE(local->swVersion().empty());
  EXPECT_TRUE(local->swRelease().empty());
}

TEST(AttributeString, NamesOwnAttributesConstantsIncluded) {
  auto rs = Redundancy::redundancyStatusFactory("rs");
  EXPECT_TRUE(rs->attributeString(264) == "invalidCellId");
  EXPECT_TRUE(rs->attributeString(260) == "switchoverStage");
  // Ids are numbered per type. The same 260 is switchoverStage in RedundancyStatus and this
  // constant in RedundancyConfig.
  EXPECT_TRUE(Redundancy::redundancyConfigFactory("rc")->attributeString(260) == "globalStageCompletionTimeoutDefault");
  auto config = Varnel::configFactory("c");
  EXPECT_TRUE(config->attributeString(258) == "master");
  // For an id that is not Config's own, the answer must equal that of a bare Entity. This covers 6
  // and also 259, which other types here use for attributes of their own.
  EXPECT_TRUE(config->attributeString(6) == Zun::Entity("e").attributeString(6));
  EXPECT_TRUE(config->attributeString(259) == Zun::Entity("e").attributeString(259));
}

// Counts the notifications of any observer of a type, by attribute name.
template <class X>
struct Count : X::Notifiee {
  int calls = 0;
};
struct ConfigCount : RedundancyConfig::Notifiee {
  void onProtocol() override { ++protocol; }
  void onGlobalStageCompletionTimeout() override { ++timeout; }
  int protocol = 0;
  int timeout = 0;
};

template <class N, class X>
Zun::Ptr<N> observe(Zun::Ptr<X> const& x) {
  // The qualification is needed: inside this function the plain name would find this template and
  // hide the global helper that does the linking.
  return ::observe(new N, x);
}

TEST(RedundancyConfig, RefusesUnknownProtocolWithoutStoringOrNotifying) {
  auto config = Redundancy::redundancyConfigFactory("rc");
  auto count = observe<ConfigCount>(config);
  try {
    // Must throw before anything is stored. The reads after the catch show rpr still in place and
    // no notification sent.
    config->protocolIs(Redundancy::unknownProtocol);
    FAIL();
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "RedundancyConfig::protocol == RedundancyProtocol::unknownProtocol not allowed");
  }
  EXPECT_EQ(config->protocol(), Redundancy::rpr);
  config->protocolIs(Redundancy::rpr);
  EXPECT_EQ(count->protocol, 0);
  config->protocolIs(Redundancy::sso);
  // Only unknownProtocol is refused. A bare 9 is stored and notified, so the count reaches 2
  // together with the change to sso.
  config->protocolIs(Redundancy::RedundancyProtocol(9));
  EXPECT_EQ(count->protocol, 2);
}

TEST(RedundancyConfig, TimeoutComparesAsDoubles) {
  auto config = Redundancy::redundancyConfigFactory("rc");
  auto count = observe<ConfigCount>(config);
  double const nan = std::numeric_limits<double>::quiet_NaN();
  config->globalStageCompletionTimeoutIs(0.0);
  // The two zeros compare equal, so this call stores nothing: the sign stays positive and the
  // count stays at 1. A comparison of bits would have replaced the value.
  config->globalStageCompletionTimeoutIs(-0.0);
  EXPECT_FALSE(std::signbit(config->globalStageCompletionTimeout()));
  EXPECT_EQ(count->timeout, 1);
  config->globalStageCompletionTimeoutIs(nan);
  // NaN is unequal even to itself, so setting it twice counts as two changes and takes the count
  // from 1 to 3.
  config->globalStageCompletionTimeoutIs(nan);
  EXPECT_EQ(count->timeout, 3);
  config->globalStageCompletionTimeoutIs(1.0);
  EXPECT_EQ(count->timeout, 4);
}

struct StatusCount : RedundancyStatus::Notifiee {
  void onProtocol() override { ++protocol; }
  void onMode() override { ++mode; }
  int protocol = 0;
  int mode = 0;
};

TEST(RedundancyStatus, StoresAnyNumber) {
  auto rs = Redundancy::redundancyStatusFactory("rs");
  auto count = observe<StatusCount>(rs);
  // The status takes the very value that RedundancyConfig refuses, and notifies it as an ordinary
  // change.
  rs->protocolIs(Redundancy::unknownProtocol);
  rs->modeIs(Redundancy::RedundancyMode(7));
  EXPECT_EQ(rs->protocol(), Redundancy::unknownProtocol);
  EXPECT_EQ(rs->mode(), 7);
  // A number without a name is printed as the type's name with the number in brackets.
  EXPECT_TRUE(Redundancy::stringValue(rs->mode()) == "RedundancyMode(7)");
  EXPECT_EQ(count->protocol, 1);
  EXPECT_EQ(count->mode, 1);
}

struct TextCount : Redundancy::LocalCellStatus::Notifiee {
  void onSwVersion() override { ++version; }
  int version = 0;
};

TEST(LocalCellStatus, AnEqualTextKeepsTheHeldObject) {
  auto local = Redundancy::localCellStatusFactory("local");
  auto count = observe<TextCount>(local);
  local->swVersionIs(Zun::String8("4.2"));
  Zun::String8::Data const* held = local->swVersion().data();
  // Built as a separate String8 with equal text. The attribute must go on holding its first data
  // object, so the pointer taken above has to match and no second notification may be sent.
  local->swVersionIs(Zun::String8("4.2"));
  EXPECT_EQ(local->swVersion().data(), held);
  EXPECT_EQ(count->version, 1);
}

// An observer whose reactor is a stream adapter joins at the head.
struct StreamLike : Config::Notifiee {
  bool isStreamAdapter() const override { return true; }
  void onMaster() override { log->push_back("S"); }
  // Has no initial value, so it has to be set before the observer is notified for the first time.
  std::vector<std::string>* log;
};

TEST(Observers, StreamAdaptersComeFirstTheOthersInLinkOrder) {
  auto config = Varnel::configFactory("config");
  std::vector<std::string> log;
  auto a = attach(config, "A", &log);
  auto b = attach(config, "B", &log);
  Zun::Ptr<StreamLike> s1 = new StreamLike, s2 = new StreamLike;
  // Linked after A and B and still called before them. Each adapter goes to the head, so the later
  // s2 ends up in front of s1.
  for (auto* s : {s1.ptr(), s2.ptr()}) {
    s->log = &log;
    ::observe(s, config);
  }
  s2->onMaster();  // tell the two apart: s2 was linked last, so it is first
  log.clear();
  config->masterIs(true);
  EXPECT_EQ(log, (std::vector<std::string>{"S", "S", "A:true", "B:true"}));
  // Both adapters log the same "S", so the log cannot tell them apart; the head of the list does.
  EXPECT_EQ(config->zunNotifiees().head(), s2.ptr());
}

TEST(Observers, MoveBetweenEntitiesAndRegistration) {
  auto e1 = Varnel::configFactory("e1");
  auto e2 = Varnel::configFactory("e2");
  std::vector<std::string> log;
  auto a = attach(e1, "A", &log);
  auto b = attach(e1, "B", &log);
  a->notifierIs(e1);  // same notifier: the order stays
  EXPECT_EQ(e1->zunNotifiees().head(), a.ptr());
  // Moving to e2 takes A off e1's list, so each entity's change below reaches one observer. The
  // observer's name follows its current notifier.
  a->notifierIs(e2);
  EXPECT_TRUE(a->name() == "e2");
  e1->masterIs(true);
  e2->masterIs(true);
  EXPECT_EQ(log, (std::vector<std::string>{"B:true", "A:true"}));

  Zun::Ptr<Recorder> late = new Recorder("L", &log);
  late->source = e1.ptr();
  // Having a notifier is not enough to be called: this observer joins the list only once it is
  // registered too, and then at the tail. Until then only B hears of changes.
  late->notifierIs(e1);
  log.clear();
  e1->masterIs(false);
  EXPECT_EQ(log, (std::vector<std::string>{"B:false"}));
  late->isRegisteredNotifieeIs(true);
  EXPECT_EQ(e1->zunNotifiees().tail(), late.ptr());

  EXPECT_EQ(e1->zunNotifiees().count(), 2u);
  late = nullptr;  // destroying a listed observer takes it out
  EXPECT_EQ(e1->zunNotifiees().count(), 1u);
  b->notifierIs(nullptr);
  EXPECT_TRUE(b->name().empty());
  EXPECT_EQ(e1->zunNotifiees().count(), 0u);
}

TEST(Observers, NotifierOfAnotherTypeDetaches) {
  auto config = Varnel::configFactory("config");
  std::vector<std::string> log;
  auto a = attach(config, "A", &log);
  // RedundancyStatus is not what a Config observer can watch, so the call leaves it without a
  // notifier and off the old list, instead of keeping the previous one.
  a->notifierIs(Redundancy::redundancyStatusFactory("rs"));
  EXPECT_EQ(a->notifier(), nullptr);
  EXPECT_EQ(config->zunNotifiees().count(), 0u);
}

TEST(Observers, WeakObserversHoldNoCountAndSurviveTheirEntity) {
  auto config = Varnel::configFactory("config");
  std::vector<std::string> log;
  Zun::Ptr<Recorder> weak = new Recorder("W", &log);
  weak->source = config.ptr();
  // Set before linking, so that the observer takes no reference on the entity. That is why the
  // count stays at 1, and why clearing config below really ends the entity.
  weak->isWeakReferenceIs(true);
  ::observe(weak, config);
  EXPECT_EQ(config->references(), 1u);
  config->masterIs(true);
  EXPECT_EQ(log, (std::vector<std::string>{"W:true"}));
  config = nullptr;  // the entity goes first; the observer must not touch it again
  EXPECT_EQ(weak->notifier(), nullptr);
  // The notifier is already null here, so detaching, deregistering and destroying the observer
  // must all work without an entity.
  weak->notifierIs(nullptr);
  weak->isRegisteredNotifieeIs(false);
  weak = nullptr;
}

TEST(Observers, ANewObserverStartsSwitchedOnAndCanBeSwitchedOff) {
  auto config = Varnel::configFactory("config");
  std::vector<std::string> log;
  Zun::Ptr<Recorder> fresh = new Recorder("R", &log);
  // Both state words are compared whole, so any change to what a new observer starts with is
  // noticed even if the calls below still behave.
  EXPECT_EQ(fresh->countWord(), 0x20000001u);
  EXPECT_EQ(fresh->zun_bitSet().value(), 0x04000000u);
  fresh->source = config.ptr();
  ::observe(fresh, config);
  // Switching off takes the observer out of the list but keeps its notifier, so switching on again
  // is enough to be called once more.
  fresh->hasNotificationActiveIs(false);
  config->masterIs(true);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(config->zunNotifiees().count(), 0u);
  fresh->hasNotificationActiveIs(true);
  config->masterIs(false);
  EXPECT_EQ(log, (std::vector<std::string>{"R:false"}));
}

// The observer base's members that a user may override are reached through the base.
struct Activities : Config::Notifiee {
  void handleNotification(Zun::ActivityConfig*) override { calls.push_back("handleNotification"); }
  void handleDefault(Zun::ActivityConfig*, Zun::AttributeId id, bool immediate) override {
    calls.push_back("handleDefault " + std::to_string(id) + (immediate ? " immediate" : ""));
  }
  void onNotificationException() override { calls.push_back("onNotificationException"); }
  void onNotificationException(Zun::AttributeId id) override {
    calls.push_back("onNotificationException " + std::to_string(id));
  }
  Zun::Activity* activityPtr() const override {
    calls.push_back("activityPtr");
    return nullptr;
  }
  Zun::ActivitySm* actsm() override {
    calls.push_back("actsm");
    return &sm;
  }
  // Mutable because activityPtr and one zunFwkActivity overload are const and still have to record
  // their call.
  mutable std::vector<std::string> calls;
  Zun::ActivitySm sm;
};

// Overrides the members that Activities leaves to the base, so the same run shows the direct calls
// in place of the base's forwarding.
struct OwnActivities : Activities {
  void handleNotificationException(Zun::AttributeId id) override {
    calls.push_back("handleNotificationException " + std::to_string(id));
  }
  void handleNotificationException() override { calls.push_back("handleNotificationException"); }
  Zun::Activity* zunFwkActivity() override {
    calls.push_back("zunFwkActivity");
    return nullptr;
  }
  Zun::Activity const* zunFwkActivity() const override {
    calls.push_back("zunFwkActivity const");
    return nullptr;
  }
};

TEST(Observers, TheBaseMembersReachAUsersOverrides) {
  Zun::ActivityConfig config;
  // Takes the base type, so every call has to reach the user's class through virtual dispatch.
  auto run = [&](Zun::PtrInterface::NotifieeConst& base) {
    base.handleNotification(&config);
    base.handleDefault(&config, 258, true);
    base.handleNotificationException(258);
    base.handleNotificationException();
    EXPECT_EQ(base.activityPtr(), nullptr);
    EXPECT_EQ(base.zunFwkActivity(), nullptr);
    // as_const is needed to select the const overload; the line before it takes the other one.
    EXPECT_EQ(std::as_const(base).zunFwkActivity(), nullptr);
    EXPECT_NE(base.actsm(), nullptr);
  };
  Zun::Ptr<Activities> defaults = new Activities;
  run(*defaults);
  // Without overrides, the base passes handleNotificationException on to onNotificationException,
  // and both zunFwkActivity overloads on to activityPtr. With the direct call, that makes three
  // activityPtr entries.
  EXPECT_EQ(defaults->calls,
            (std::vector<std::string>{"handleNotification", "handleDefault 258 immediate", "onNotificationException 258",
                                      "onNotificationException", "activityPtr", "activityPtr", "activityPtr",
                                      "actsm"}));
  Zun::Ptr<OwnActivities> own = new OwnActivities;
  run(*own);
  EXPECT_EQ(own->calls, (std::vector<std::string>{"handleNotification", "handleDefault 258 immediate",
                                                  "handleNotificationException 258", "handleNotificationException",
                                                  "activityPtr", "zunFwkActivity", "zunFwkActivity const", "actsm"}));
}

// Threads that share nothing of their own still share the type objects, their
// descriptors and names, and the enumeration tables: with the thread-safe
// switch off, each thread works its own entities.
TEST(EntityThreads, SeparateEntitiesNeedNoSwitch) {
  // The test means something only with the switch off, so it stops here if it is on.
  ASSERT_EQ(Zun::VFPtrInterface::enableThreadSafePointers, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The entities, log
    // and observer are made inside, so no two threads touch the same one.
    threads.emplace_back([t] {
      auto config = Varnel::configFactory(Zun::Name(("config" + std::to_string(t)).c_str()));
      auto status = Redundancy::redundancyStatusFactory("status");
      std::vector<std::string> log;
      Zun::Ptr<Recorder> observer = attach(config, "R", &log);
      for (int i = 0; i < 20000; ++i) {
        config->masterIs(i % 2 == 0);
        status->modeIs(i % 2 ? Redundancy::active : Redundancy::standby);
        // Mixes Config's own 258 with other ids, up to 999, all of which must give some text. A
        // failing ASSERT here returns from this thread's function only; the other threads carry
        // on.
        for (Zun::AttributeId id : {258, 2, 3, 5, 6, 154, 999}) ASSERT_FALSE(config->attributeString(id).empty());
        ASSERT_TRUE(Redundancy::stringValue(status->mode()) == (i % 2 ? "active" : "standby"));
        // The type object is common to all threads, and so are the attribute lookups made through
        // it. These are the concurrent reads under test, ending with the name "master" leading
        // back to id 258.
        Zun::ZunType const* type = config->fwkType();
        ASSERT_TRUE(type->name() == "Config");
        ASSERT_TRUE(type->attrList()->attr(Zun::Name("master")));
        Zun::Ptr<Zun::GenericIf> g = Zun::ZunType::genericIf(config.ptr(), false);
        ASSERT_EQ(g->attributeId("master"), 258);
      }
      log.clear();
    });
  }
  for (auto& t : threads) t.join();
}

// A nondestructing observer may be counted from any thread behind its owner's back, so the walk counts
// it atomically whatever the switch says: made nondestructing before it joins the list, and after.
TEST(EntityThreads, TheWalkCountsANondestructingObserverAtomically) {
  ASSERT_EQ(Zun::VFPtrInterface::enableThreadSafePointers, 0);
  for (bool const before : {true, false}) {
    SCOPED_TRACE(before ? "before joining" : "after joining");
    struct Counting : Config::Notifiee {
      void onMaster() override { ++calls; }
      int calls = 0;  // only the walking thread calls
    };
    auto config = Varnel::configFactory("config");
    Zun::Ptr<Counting> observer = new Counting;
    // Here the observer is already nondestructing when it joins. In the other round it changes
    // after a walk has seen it, so the walk must not rely on what it found the first time.
    if (before) observer->isNondestructingIs(true);
    observer->isRegisteredNotifieeIs(true);
    observer->notifierIs(config);
    config->masterIs(true);  // a walk that has seen the observer as it was
    if (!before) observer->isNondestructingIs(true);
    // Read before the second thread starts, while no temporary copy exists, so it can be compared
    // with the count after the join.
    unsigned const held = observer->references();
    std::thread other([&] {
      // Each pass takes a reference and drops it again while the main thread's walk counts the
      // same observer. An update lost on either side would leave the final count different from
      // held.
      for (int i = 0; i < 20000; ++i) Zun::Ptr<Counting> copy = observer;
    });
    // Starts with false because the earlier set left true, so each of the 20000 sets is a change.
    // With that first walk the observer is called 20001 times.
    for (int i = 0; i < 20000; ++i) config->masterIs(i % 2 != 0);
    other.join();
    EXPECT_EQ(observer->calls, 20001);
    EXPECT_EQ(observer->references(), held);
    observer->isNondestructingIs(false);  // so that it goes
  }
}

// The cross cast that remembers the last class it searched: right for every object, whichever class it
// is of, wherever the pointer stands in it (a class holding the source type twice), and null where the
// object has no such base, in any order of classes.
struct CastFrom {
  virtual ~CastFrom() = default;
  int from = 0;
};
struct CastTo {
  virtual ~CastTo() = default;
  int to = 0;
};
struct Plain : CastFrom {};
struct WithTo : CastFrom, CastTo {};
// The vector between the two bases puts CastTo at a different distance from CastFrom than in
// WithTo, so a distance remembered for one class is wrong for the other.
struct PaddedWithTo : CastFrom, std::vector<int>, CastTo {};
struct Left : CastFrom, CastTo {};
struct Right : CastFrom {};
// Holds CastFrom twice but CastTo once, through Left. The target is therefore unambiguous, while
// its distance depends on which CastFrom the pointer names.
struct Twice : Left, Right {};

TEST(CrossCast, FindsTheTargetWhereverTheObjectStands) {
  Plain plain;
  WithTo with;
  PaddedWithTo padded;
  Twice twice;
  struct Case {
    CastFrom* from;
    CastTo* expected;
  };
  // The last two cases are the same object seen from its two CastFrom bases. The class is the same
  // and the distance is not, so remembering by class alone would give a wrong pointer for one of
  // them.
  std::vector<Case> const cases{
      {&plain, nullptr},
      {&with, &with},
      {&padded, &padded},
      {static_cast<Left*>(&twice), &twice},
      {static_cast<Right*>(&twice), &twice},
  };
  // With five cases, the third pick lies one, two or three places after i. The step of four comes
  // from going on to the next i in round 1, for example from case 2 back to case 1.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // Each case twice in a row (the second from what the first found), and every pair of cases in turn.
      for (std::size_t j : {i, i, (i + round + 1) % cases.size()}) {
        EXPECT_EQ(Zun::zunCrossCast<CastTo>(cases[j].from), cases[j].expected) << "case " << j << " round " << round;
        EXPECT_EQ(Zun::zunCrossCast<CastTo>(cases[j].from), dynamic_cast<CastTo*>(cases[j].from)) << "case " << j;
      }
    }
  }
  // A null source has no object whose class could be looked up, and must give null.
  EXPECT_EQ(Zun::zunCrossCast<CastTo>(static_cast<CastFrom*>(nullptr)), nullptr);
  // Objects of one class at other addresses take the remembered place from their own.
  std::vector<WithTo> many(4);
  // The four elements share a class but not an address, so what is remembered has to be applied to
  // each object's own address, not reused as a finished pointer.
  for (WithTo& w : many) EXPECT_EQ(Zun::zunCrossCast<CastTo>(static_cast<CastFrom*>(&w)), static_cast<CastTo*>(&w));
}

}  // namespace
