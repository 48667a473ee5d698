// The framework's directories and activity managers (Zun/Dir, Zun/ActivityManager).
#include <Zun/ActivityManager>
#include <Zun/Dir>
#include <Zun/Entity>
#include <Zun/Exception>
#include <Zun/Type>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Thing : public Zun::Entity {
 public:
  using Entity::Entity;
};

// A bound type whose factory records what it was asked for.
class ThingType : public Zun::ZunType {
 public:
  explicit ThingType(char const* qualifiedName) : ZunType(Zun::Name("Thing"), nullptr, nullptr, {}) {
    isNondestructingIs(true);
    typeNodeIs(this, Zun::Name(qualifiedName));
  }
  Zun::Ptr<Zun::Entity> newEntity(Zun::Name const& name, Zun::Dir* dir) const override {
    ++made;
    lastDir = dir;
    return new Thing(name);
  }
  mutable std::atomic<int> made = 0;
  mutable std::atomic<Zun::Dir*> lastDir = nullptr;
};

ThingType* const thingType = new ThingType("Test::Dir::Thing");

// Counted objects shared between threads need the framework's thread-safe counts.
struct ThreadSafeCounts {
  ThreadSafeCounts() { Zun::VFPtrInterface::enableThreadSafePointers = 1; }
  ~ThreadSafeCounts() { Zun::VFPtrInterface::enableThreadSafePointers = 0; }
};

TEST(Dir, ChildDirectoryIsMadeOnceAndKeptApartFromEntities) {
  Zun::Ptr<Zun::Dir> const parent = new Zun::Dir;
  Zun::Ptr<Zun::Dir> const hu = parent->dir("hu");
  ASSERT_NE(hu, nullptr);
  EXPECT_EQ(hu->name(), "hu");
  EXPECT_EQ(parent->dir("hu"), hu);
  EXPECT_NE(parent->dir(""), nullptr);  // any name yields one, the empty one included
  EXPECT_NE(parent->dir(""), hu);
  EXPECT_EQ(parent->entityRef("hu"), nullptr);
  EXPECT_EQ(parent->entities(), 0u);
  EXPECT_EQ(Zun::globalDir(), Zun::Dir::root());
  EXPECT_EQ(Zun::globalDir()->dir("Test::Dir"), Zun::Dir::root()->dir("Test::Dir"));
}

TEST(Dir, EntityByTypeNameIsMadeByTheBoundTypeOnlyWhenAbsent) {
  Zun::Ptr<Zun::Dir> const dir = new Zun::Dir(Zun::Name("d"));
  int const before = thingType->made;
  Zun::Ptr<Zun::Entity> const cell = dir->entity("cell", "Test::Dir::Thing");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->name(), "cell");
  EXPECT_NE(dynamic_cast<Thing*>(cell.ptr()), nullptr);
  EXPECT_EQ(thingType->lastDir, dir.ptr());
  EXPECT_EQ(dir->entityRef("cell"), cell);
  EXPECT_EQ(dir->entity("cell", "Test::Dir::Thing"), cell);
  EXPECT_EQ(thingType->made, before + 1);

  // What is held is answered whatever its type; the caller checks it.
  Zun::Ptr<Zun::Entity> const other = new Zun::Entity(Zun::Name("other"));
  dir->entityIs("other", other);
  EXPECT_EQ(dir->entity("other", "Test::Dir::Thing"), other);
  EXPECT_EQ(thingType->made, before + 1);
}

TEST(Dir, EntityByUnboundOrFactorylessTypeIsRefused) {
  Zun::Ptr<Zun::Dir> const dir = new Zun::Dir;
  try {
    dir->entity("cell", "Test::Dir::Nothing");
    FAIL();
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "no type Test::Dir::Nothing");
  }
  auto* const plain = new Zun::ZunType(Zun::Name("Plain"), nullptr, nullptr, {});
  plain->isNondestructingIs(true);
  Zun::ZunType::typeNodeIs(plain, Zun::Name("Test::Dir::Plain"));
  EXPECT_THROW(dir->entity("cell", "Test::Dir::Plain"), Zun::RangeException);
  EXPECT_EQ(dir->entityRef("cell"), nullptr);
}

TEST(DirThreads, OneEntityAndOneChildDirectoryWhateverTheRace) {
  ThreadSafeCounts const counts;
  Zun::Ptr<Zun::Dir> const dir = new Zun::Dir;
  std::vector<Zun::Ptr<Zun::Entity>> entities(8);
  std::vector<Zun::Ptr<Zun::Dir>> dirs(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      entities[i] = dir->entity("cell", "Test::Dir::Thing");
      dirs[i] = dir->dir("hu");
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(entities[i], entities[0]);
    EXPECT_EQ(dirs[i], dirs[0]);
  }
}

TEST(ActivityManager, NameStartsEmptyAndIsSettable) {
  Zun::ActivityManager* const am = Zun::activityManager();
  EXPECT_EQ(am, Zun::activityManager());
  EXPECT_TRUE(am->name().empty());
  am->nameIs("sysdb");
  EXPECT_EQ(am->name(), "sysdb");
  am->nameIs("");
  EXPECT_TRUE(am->name().empty());
}

TEST(ActivityManagerThreads, NameReadWhileSet) {
  ThreadSafeCounts const counts;
  std::thread writer([] {
    for (int i = 0; i < 1000; ++i) Zun::activityManager()->nameIs(i % 2 ? "a" : "b");
  });
  for (int i = 0; i < 1000; ++i) {
    Zun::Name const n = Zun::activityManager()->name();
    EXPECT_TRUE(n == "a" || n == "b" || n.empty());
  }
  writer.join();
  Zun::activityManager()->nameIs("");
}

}  // namespace
