// The framework's queues (Zun/Queue): linked queues, attribute queues and the generic interface's lists.
#include <Zun/GenericIf>
#include <Zun/Queue>
#include <Zun/Type>

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace {

struct Arg : Zun::GenericIf {
  explicit Arg(int value, int* destroyed = nullptr) : value(value), destroyed(destroyed) {}
  ~Arg() override {
    if (destroyed) ++*destroyed;
  }
  Zun::ZunType const* type() const override { return nullptr; }
  Zun::String8 strRep() const override { return Zun::format("%d", value); }
  // The clone gets the value but not the counter, so its destruction is not counted.
  Zun::Ptr<Zun::GenericIf> clone() override { return new Arg(value); }
  int value;
  int* destroyed;
};

using List = Zun::GenericIf::List;

// Collects plain pointers without counting them, so the reference checks in the tests stay exact.
// They are valid only while something else holds the elements.
std::vector<Zun::GenericIf*> elements(List const& list) {
  std::vector<Zun::GenericIf*> out;
  for (List::IteratorConst i(&list); i.ptr(); ++i) out.push_back(i.ptr());
  return out;
}

List listOf(std::vector<Zun::Ptr<Arg>> const& args) {
  List list;
  for (auto const& a : args) list.enq(a);
  return list;
}

TEST(GenericIfList, AssigningThreeOntoTwo) {
  int destroyed = 0;
  std::vector<Zun::Ptr<Arg>> three = {new Arg(1), new Arg(2), new Arg(3)};
  List source = listOf(three);
  // The temporary vector is gone after this statement, so the target's nodes hold the only
  // references to 8 and 9.
  List target = listOf({new Arg(8, &destroyed), new Arg(9, &destroyed)});
  unsigned const sourceVersion = source.version();
  unsigned const targetVersion = target.version();

  target = source;
  EXPECT_EQ(destroyed, 2);  // the target's old elements went with their nodes
  // The whole assignment raises the version once, not once for each element removed or added.
  EXPECT_EQ(target.version(), targetVersion + 1);
  EXPECT_EQ(target.count(), 3u);
  EXPECT_EQ(elements(target), (std::vector<Zun::GenericIf*>{three[0].ptr(), three[1].ptr(), three[2].ptr()}));
  EXPECT_EQ(target.tail()->element(), three[2].ptr());
  // The copy has nodes of its own and shares only the elements; changing one list's links does not
  // touch the other.
  EXPECT_NE(target.head(), source.head());
  EXPECT_EQ(source.version(), sourceVersion);
  EXPECT_EQ(source.count(), 3u);
  EXPECT_EQ(elements(source), elements(target));
  for (auto const& a : three) EXPECT_EQ(a->references(), 3u);  // ours, the source's, the copy's

  List& same = target;
  // Self-assignment has to be recognised before the target is emptied, since that would empty the
  // source too. Even the version stays as it was.
  target = same;
  EXPECT_EQ(target.version(), targetVersion + 1);
  EXPECT_EQ(target.count(), 3u);
}

TEST(GenericIfList, CopyStartsAtVersionZero) {
  std::vector<Zun::Ptr<Arg>> two = {new Arg(1), new Arg(2)};
  List const source = listOf(two);
  List const copy = source;
  // The version counts changes to one list object, so the copy starts at 0 although two elements
  // were put into it.
  EXPECT_EQ(copy.version(), 0u);
  EXPECT_EQ(copy.count(), 2u);
  EXPECT_EQ(elements(copy), elements(source));
  // The three owners are the vector, the source's node and the copy's node.
  EXPECT_EQ(two[0]->references(), 3u);

  List const empty;
  List const emptyCopy = empty;
  EXPECT_EQ(emptyCopy.version(), 0u);
  EXPECT_EQ(emptyCopy.head(), nullptr);
  EXPECT_EQ(emptyCopy.tail(), nullptr);
}

TEST(GenericIfList, NodeIsKnownAsZunGenericIf) {
  Zun::Ptr<Arg> a = new Arg(1);
  List list = listOf({a});
  // The declared type is part of the check: the node type has to be reachable under this name for
  // the test to compile.
  List::ZunGenericIf* node = list.head();
  EXPECT_EQ(node->element(), a.ptr());
  EXPECT_EQ(node->next(), nullptr);
}

// A node that counts its destruction and refuses elements marked so.
struct Thing : Zun::VFPtrInterface {
  explicit Thing(int* destroyed, bool refused = false) : destroyed(destroyed), refused(refused) {}
  ~Thing() override { ++*destroyed; }
  int* destroyed;
  bool refused;
};

struct ThingNode : Zun::QueueNode<ThingNode, Zun::Ptr<Thing>> {
  // The base has already stored the element when the refusal is thrown. Since the constructor does
  // not finish, the node's own destructor does not run, so alive must be raised only after the
  // check; the base still releases the element.
  explicit ThingNode(Zun::Ptr<Thing> const& thing) : QueueNode(thing) {
    if (thing->refused) throw std::bad_alloc();
    ++alive;
  }
  ~ThingNode() override { --alive; }
  // Shared by the tests of this program, so each test has to bring it back to 0.
  static inline int alive = 0;
};

using Things = Zun::LinkedQueue<ThingNode, Thing, Zun::Ptr<Thing>>;

struct LinkedQueueTest : testing::Test {
  // Runs after the test body has ended and its local queues are gone, so a node still alive here
  // has leaked.
  ~LinkedQueueTest() override { EXPECT_EQ(ThingNode::alive, 0); }
  Things queueOf(int n, int* destroyed) {
    Things q;
    // The queue receives the only reference to each element, so freeing a node destroys its
    // element too.
    for (int i = 0; i < n; ++i) q.enq(new Thing(destroyed));
    return q;
  }
};

TEST_F(LinkedQueueTest, EmptyingDestroysNodesAndReleasesElements) {
  int destroyed = 0;
  Things q = queueOf(3, &destroyed);
  unsigned const version = q.version();
  q.deleteAll();
  EXPECT_EQ(ThingNode::alive, 0);
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(q.head(), nullptr);
  EXPECT_EQ(q.tail(), nullptr);
  EXPECT_EQ(q.count(), 0u);
  EXPECT_EQ(q.version(), version + 1);
  // Emptying an already empty queue still counts as a change and raises the version.
  q.deleteAll();
  EXPECT_EQ(q.version(), version + 2);
}

TEST_F(LinkedQueueTest, EmptyingLeavesANodeHeldElsewhereUnlinked) {
  int destroyed = 0;
  Things q = queueOf(3, &destroyed);
  // This extra reference keeps the middle node, and through it its element, alive when the queue
  // lets go; that is why only two elements are destroyed.
  Zun::Ptr<ThingNode> middle = q.head()->next();
  q.deleteAll();
  EXPECT_EQ(ThingNode::alive, 1);
  EXPECT_EQ(destroyed, 2);
  // The surviving node must lose its link, or it would still lead into nodes the queue has given
  // up.
  EXPECT_EQ(middle->next(), nullptr);
  EXPECT_EQ(middle->references(), 1u);
}

TEST_F(LinkedQueueTest, DestructionReleasesEverything) {
  int destroyed = 0;
  { Things q = queueOf(4, &destroyed); }
  EXPECT_EQ(destroyed, 4);
}

TEST_F(LinkedQueueTest, FailedCopyKeepsTheNodesAppendedSoFar) {
  int destroyed = 0;
  Things source = queueOf(3, &destroyed);
  // Set only after queueing, so the source is complete and the copy fails at its third node.
  source.tail()->element()->refused = true;  // no node can be made for it any more
  Things target;
  EXPECT_THROW(target = source, std::bad_alloc);
  EXPECT_EQ(target.count(), 2u);
  EXPECT_EQ(target.head()->element(), source.head()->element());
  // The tail has to be the second copied node, with no successor, so that the shortened queue
  // remains usable after the exception.
  EXPECT_EQ(target.tail()->element(), source.head()->next()->element());
  EXPECT_EQ(target.tail()->next(), nullptr);
  // Three nodes belong to the source and two to the target; the refused one was never counted.
  EXPECT_EQ(ThingNode::alive, 5);
  // The failed node gave back the reference it had taken, which leaves just the source's.
  EXPECT_EQ(source.tail()->element()->references(), 1u);
}

TEST_F(LinkedQueueTest, IteratorKeepsItsPreviousNodeAndHonoursTheAdvancedFlag) {
  int destroyed = 0;
  Things q = queueOf(3, &destroyed);
  ThingNode* const first = q.head();
  ThingNode* const second = first->next();
  Things::Iterator i(&q);
  EXPECT_EQ(i.node(), first);
  EXPECT_EQ(i.previous(), nullptr);
  ++i;
  EXPECT_EQ(i.node(), second);
  EXPECT_EQ(i.previous(), first);
  // The flag says that the step has already been made. The next increment only clears it and stays
  // on the second node; the two after that go to the third and past the end.
  i.advancedIs(true);
  ++i;
  EXPECT_FALSE(i.advanced());
  EXPECT_EQ(i.node(), second);
  ++i;
  ++i;
  EXPECT_EQ(i.node(), nullptr);
  EXPECT_EQ(i.ptr(), nullptr);
  EXPECT_EQ(first->references(), 1u);
}

// Attribute queues.
using AttributeQ = Zun::ZunType::AttributeQ;

struct KeyedQueue {
  explicit KeyedQueue(std::vector<unsigned> const& keys) {
    for (unsigned k : keys) q.enq(new Zun::ZunAttr(Zun::Name("a")), k, nullptr);
  }
  // Returns the first node with the key, or null. insert passes that null on, so an unknown key to
  // insert before means appending at the end.
  Zun::ZunType::ZunAttributeQ* at(unsigned key) const {
    for (auto* n = q.head(); n; n = n->next()) {
      if (n->fwkQkey() == key) return n;
    }
    return nullptr;
  }
  void insert(unsigned key, unsigned before) { q.enq(new Zun::ZunAttr(Zun::Name("x")), key, at(before)); }
  // The key at which an iterator standing at `from` arrives after `change` altered the queue; 0 for the end.
  template <class Change>
  unsigned advanceAfter(unsigned from, Change change) {
    // The iterator stands on its node before the change is made, so it has to recover its place
    // from the remembered key.
    AttributeQ::IteratorConst i(&q, at(from));
    unsigned const version = q.version();
    change();
    // Makes sure the change really altered the queue; with an equal version the increment would
    // simply follow the link and the search by key would go untested.
    EXPECT_NE(q.version(), version);
    ++i;
    // The increment also takes over the queue's new version, so the next step can follow the links
    // again.
    EXPECT_EQ(i.version(), q.version());
    return i.node() ? i.node()->fwkQkey() : 0;
  }
  AttributeQ q;
};

TEST(AttributeQueue, UnchangedQueueGivesTheSuccessor) {
  AttributeQ q;
  Zun::Ptr<Zun::ZunAttr> a = new Zun::ZunAttr(Zun::Name("a"));
  Zun::Ptr<Zun::ZunAttr> b = new Zun::ZunAttr(Zun::Name("b"));
  // Without a key argument the queue numbers its nodes itself, from 1.
  q.enq(a);
  q.enq(b);
  AttributeQ::IteratorConst i(&q);
  EXPECT_EQ(i.node()->fwkQkey(), 1u);
  EXPECT_EQ(i.ptr(Zun::False), a.ptr());
  EXPECT_EQ(a->references(), 2u);  // the queue's and ours: ptr gives none
  EXPECT_TRUE(i.hasBookmark());
  ++i;
  EXPECT_EQ(i.ptr(Zun::False), b.ptr());
  EXPECT_EQ(i.node()->fwkQkey(), 2u);
  ++i;
  EXPECT_EQ(i.node(), nullptr);
  EXPECT_FALSE(i.hasBookmark());
}

TEST(AttributeQueue, ChangedQueueFindsThePlaceByKey) {
  // The steps build on one another and must stay in this order. The queue becomes 10 15 20 30 40,
  // gains 25, then loses 30, 25, 15, 40 and 10 in turn.
  KeyedQueue k({10, 20, 30, 40});
  // Inserted before the current node: the node after the current key.
  EXPECT_EQ(k.advanceAfter(20, [&] { k.insert(15, 20); }), 30u);
  // Inserted right after it: the new node.
  EXPECT_EQ(k.advanceAfter(20, [&] { k.insert(25, 30); }), 25u);
  // The current node removed: the first node whose key lies above it.
  EXPECT_EQ(k.advanceAfter(30, [&] { k.q.del(k.at(30)); }), 40u);
  // The head and the tail hold the key.
  EXPECT_EQ(k.advanceAfter(10, [&] { k.q.del(k.at(25)); }), 15u);
  // The iterator stands on the tail, and the removal elsewhere gives it no successor, so the
  // result is the end.
  EXPECT_EQ(k.advanceAfter(40, [&] { k.q.del(k.at(15)); }), 0u);
  // Removed from beyond the tail, and from before the head.
  EXPECT_EQ(k.advanceAfter(40, [&] { k.q.del(k.at(40)); }), 0u);
  // Only 10 and 20 are left. With 10 gone the remembered key lies below the new head, so the
  // search arrives at 20.
  EXPECT_EQ(k.advanceAfter(10, [&] { k.q.del(k.at(10)); }), 20u);
}

TEST(AttributeQueue, WrappedKeys) {
  struct Case {
    char const* what;
    unsigned from;
    bool removed;  // else the queue changes elsewhere
    unsigned expected;
  };
  for (Case c : {Case{"head", 0xfffffff0u, false, 0xfffffff4u},
                 Case{"before the drop", 0xfffffff8u, false, 0xfffffffcu},
                 Case{"before the drop, removed", 0xfffffff4u, true, 0xfffffff8u},
                 Case{"last before the drop, removed", 0xfffffffcu, true, 2u},
                 Case{"after the drop", 2u, false, 4u},
                 Case{"after the drop, removed", 4u, true, 6u},
                 Case{"last but one, removed", 7u, true, 9u},
                 Case{"tail", 9u, false, 0u}}) {
    SCOPED_TRACE(c.what);
    // The keys rise, drop once from 0xfffffffc to 2 and rise again, so the first greater key is
    // not always the successor. From 2 the next is 4, although the head's key is greater as well.
    // With 0xfffffffc removed nothing greater is left in the first run, and the answer is the
    // start of the second, 2.
    KeyedQueue k({0xfffffff0u, 0xfffffff4u, 0xfffffff8u, 0xfffffffcu, 2, 4, 6, 7, 9});
    EXPECT_EQ(k.advanceAfter(c.from,
                             [&] {
                               if (c.removed) {
                                 k.q.del(k.at(c.from));
                               } else {
                                 // The new key 5 changes the version without standing next to an
                                 // iterator: the cases that come here start at 0xfffffff0,
                                 // 0xfffffff8, 2 and 9.
                                 k.insert(5, 6);
                               }
                             }),
              c.expected);
  }
}

TEST(AttributeQueue, KeyBetweenTheRunsOfAWrappedQueueEnds) {
  KeyedQueue k({0xfffffff0u, 0xfffffff8u, 2, 6, 9});
  // Once 9 is removed, the only keys above it belong to the first run, which the iterator has
  // already passed. Taking 0xfffffff0 as the successor would start the walk over again.
  EXPECT_EQ(k.advanceAfter(9, [&] { k.q.del(k.at(9)); }), 0u);  // above the tail, below the head
}

TEST(AttributeQueue, BookmarkNeedsANodeWithAKey) {
  // A key of 0 counts as no key: the iterator stands on a node and still offers no bookmark, while
  // key 3 gives one.
  KeyedQueue k({0, 3});
  AttributeQ::IteratorConst i(&k.q);
  EXPECT_FALSE(i.hasBookmark());
  ++i;
  EXPECT_TRUE(i.hasBookmark());
  ++i;
  EXPECT_FALSE(i.hasBookmark());
  // A null queue is accepted and behaves like an empty one, with no node, no bookmark and version
  // 0.
  AttributeQ::IteratorConst none(nullptr);
  EXPECT_EQ(none.node(), nullptr);
  EXPECT_FALSE(none.hasBookmark());
  EXPECT_EQ(none.version(), 0u);
  AttributeQ empty;
  EXPECT_FALSE(AttributeQ::IteratorConst(&empty).hasBookmark());
}

TEST(AttributeQueue, IteratorHoldsItsNode) {
  KeyedQueue k({1, 2});
  Zun::ZunType::ZunAttributeQ* first = k.q.head();
  {
    AttributeQ::IteratorConst i(&k.q);
    // The second reference is the iterator's own. It keeps the node and its element readable after
    // the removal below.
    EXPECT_EQ(first->references(), 2u);
    k.q.del(first);
    EXPECT_EQ(first->references(), 1u);
    EXPECT_EQ(i.ptr(Zun::False), first->element());
    // The removed node is no longer part of the queue, so the step searches by its key 1 and
    // arrives at the node with key 2.
    ++i;
    EXPECT_EQ(i.node(), k.q.head());
  }
  // The iterator has gone and returned its reference, leaving the queue's.
  EXPECT_EQ(k.q.head()->references(), 1u);
}

TEST(AttributeQueue, KeysCountUpFromOne) {
  AttributeQ q;
  for (int n = 0; n < 3; ++n) q.enq(new Zun::ZunAttr(Zun::Name("a")));
  std::vector<unsigned> keys;
  for (auto* n = q.head(); n; n = n->next()) keys.push_back(n->fwkQkey());
  EXPECT_EQ(keys, (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(q.tail()->fwkQkey(), 3u);
}

TEST(AttributeQueue, ChangesNeedMembers) {
  KeyedQueue k({1, 2});
  // A node that belongs to no queue, though its key 7 looks like any other.
  Zun::Ptr<Zun::ZunType::ZunAttributeQ> stranger = new Zun::ZunType::ZunAttributeQ(nullptr, 7);
  unsigned const version = k.q.version();
  // A refused insertion answers null and a refused removal answers false. Null differs between the
  // two: as the place to insert before it means the end, as the node to remove it is refused.
  EXPECT_EQ(k.q.enq(new Zun::ZunAttr(Zun::Name("b")), 9, stranger.ptr()), nullptr);
  EXPECT_FALSE(k.q.del(stranger.ptr()));
  EXPECT_FALSE(k.q.del(nullptr));
  EXPECT_EQ(k.q.count(), 2u);
  // The version must not move when nothing changed, since a new version sends running iterators
  // into the search by key.
  EXPECT_EQ(k.q.version(), version);
}

}  // namespace
