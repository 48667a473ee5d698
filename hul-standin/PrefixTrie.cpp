// The prefix trie: path walk, recording, longest-prefix lookup, emptying, and
// the node's and state's attributes with their notifications.
#include <Hul/PrefixTrie>

#include <Zun/Exception>
#include <Zun/Type>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Hul {

namespace {

// Calls step(component) for each non-empty "/"-separated component of path, in order, while it answers true.
template <class Step>
void forEachComponent(Zun::String8 const& path, Step step) {
  // The view borrows path's characters, so a component must not be kept once path is gone.
  // "/usr//lib" yields "usr" and "lib"; "" and "/" yield nothing, which leaves a caller at its
  // starting node.
  std::string_view rest(reinterpret_cast<char const*>(path.chars()), path.length());
  while (!rest.empty()) {
    std::size_t const slash = rest.find('/');
    std::string_view const component = rest.substr(0, slash);
    // The last component needs its own case: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would not end.
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (!component.empty() && !step(component)) return;
  }
}

// A state of the hook, which may not fail to make one.
Zun::Ptr<PrefixTrieState> madeState(PrefixTrie& node) {
  // Callers store the state and call through it at once, so a null from an overriding hook is
  // turned into an exception here.
  Zun::Ptr<PrefixTrieState> state = node.newStateIs();
  if (!state) throw Zun::RangeException("newStateIs made no state for " + node.fullName(), {});
  return state;
}

}  // namespace

// --- PrefixTrieState

PrefixTrieState::PrefixTrieState() : StreamedEntity(Zun::Name()) {}

PrefixTrieState::~PrefixTrieState() = default;

// The base state has nothing to merge and so reports no change; a derived state overrides this to
// combine its fields.
bool PrefixTrieState::upgradeState(Zun::Ptr<PrefixTrieState> const&, bool) { return false; }

Zun::String8 PrefixTrieState::outputForm() const { return Zun::String8("<PrefixTrieState>"); }

Zun::String8 PrefixTrieState::attributeString(Zun::AttributeId id) const {
  if (id == upgradeStateAttrId) return Zun::String8("upgradeState");
  return Entity::attributeString(id);
}

// --- PrefixTrie: construction

PrefixTrie::PrefixTrie(Zun::Name name) : StreamedEntity(std::move(name)) {}

PrefixTrie::~PrefixTrie() {
  // Members held elsewhere live on without a parent.
  for (PrefixChildMap::Iterator i(&prefixChild_); i; i.advance()) i.ptr()->parentIs(nullptr);
}

// --- Hooks

Zun::Ptr<PrefixTrieState> PrefixTrie::newStateIs() { return new PrefixTrieState; }

// A child stands in two collections: prefixChildIs makes it a member with this node as parent, and
// childIs enters it in `child`, which path walks follow. An override has to do both for its own
// kind of child.
Zun::Ptr<PrefixTrie> PrefixTrie::newChildIs(Zun::Name name) {
  Zun::Ptr<PrefixTrie> const child = prefixChildIs(std::move(name));
  childIs(child);
  return child;
}

bool PrefixTrie::emptyIs(bool value) {
  if (!value) return false;
  // Taken before anything is removed, since the answer tells whether there was something to empty.
  bool const had = child_.members() || prefixChild_.members() || state_ || mountPoint_ || present_;
  // The nodes this one owns are taken out before they are emptied, so that a node reachable twice is
  // emptied once and a `child` entry pointing back up ends the walk.
  std::vector<Zun::Ptr<PrefixTrie>> owned;
  auto own = [&](Zun::Ptr<PrefixTrie> const& node) {
    if (node && std::find(owned.begin(), owned.end(), node) == owned.end()) owned.push_back(node);
  };
  for (ZunChildMap::Iterator i(&child_); i; i.advance()) {
    Zun::Ptr<PrefixTrie> const node = i->value();
    // A node linked here but parented elsewhere only loses its link; its own contents stay. The
    // test needs the parent still set, so this loop must run before prefixChildDel clears it.
    if (node && node->parent().ptr() == this) own(node);
    childDel(i);
  }
  for (PrefixChildMap::Iterator i(&prefixChild_); i; i.advance()) own(prefixChildDel(i));
  for (Zun::Ptr<PrefixTrie> const& node : owned) node->emptyIs(true);
  // The setters are used rather than the fields, so that observers hear of the reset.
  stateIs(nullptr);
  mountPointIs(false);
  presentIs(false);
  return had;
}

// --- Recording and lookup

Zun::Ptr<PrefixTrie> PrefixTrie::prefixIs(Zun::String8 const& path, Zun::Ptr<PrefixTrieState> const& state) {
  // The walk makes missing nodes and marks each one present, this node included. Only the last
  // becomes a mount point; an empty path records this node itself.
  Zun::Ptr<PrefixTrie> node = this;
  Zun::Ptr<PrefixTrieState> above;  // the state of the nearest recorded prefix above node
  node->presentIs(true);
  forEachComponent(path, [&](std::string_view component) {
    // Read before stepping down, so a node's own state is never taken for the one above it, and a
    // deeper state replaces a shallower one.
    if (Zun::Ptr<PrefixTrieState> const s = node->state()) above = s;
    node = node->append(Zun::Name(component));
    node->presentIs(true);
    return true;
  });
  // Only a newly made state inherits from above; one that already exists was given its share
  // earlier or is merged below.
  if (!node->state()) {
    node->stateIs(madeState(*node));
    if (above) node->upgradeState(above, true);
  }
  // The caller's state is merged in full after the inherited part. The mount point is set
  // afterwards, so a merge that throws does not newly mark the node.
  if (state) node->upgradeState(state, false);
  node->mountPointIs(true);
  if (!state) return node;

  // The states recorded below inherit from the new one. Each node is visited once, whatever `child` links.
  std::vector<Zun::Ptr<PrefixTrie>> pending{node};
  // Starting with node itself keeps a `child` link that leads back to it from merging the state a
  // second time.
  std::unordered_set<PrefixTrie const*> seen{node.ptr()};
  while (!pending.empty()) {
    Zun::Ptr<PrefixTrie> const at = std::move(pending.back());
    pending.pop_back();
    for (ZunChildMap::IteratorConst i(&at->child_); i; i.advance()) {
      Zun::Ptr<PrefixTrie> const below = i->value();
      if (!below || !seen.insert(below.ptr()).second) continue;
      // A node without a state gets none here, but the walk still goes on through it. With
      // PathTrieState, flags "r" below a new "wix" become "wi": w takes precedence, i is
      // inheritable and x is not.
      if (below->state()) below->upgradeState(state, true);
      pending.push_back(below);
    }
  }
  return node;
}

// Makes the state on first use, so a caller may merge into a node that has none. The result is the
// state's own answer on whether it changed.
bool PrefixTrie::upgradeState(Zun::Ptr<PrefixTrieState> const& newState, bool inheritedOnly) {
  if (!state_) stateIs(madeState(*this));
  // Held: the merge may replace the node's state through its observers.
  Zun::Ptr<PrefixTrieState> const state = state_;
  return state->upgradeState(newState, inheritedOnly);
}

// Finds the child or has the hook make it; prefixIs relies on getting a node that is entered in
// `child` and never null.
Zun::Ptr<PrefixTrie> PrefixTrie::append(Zun::Name name) {
  if (Zun::Ptr<PrefixTrie> const held = zunChild(name)) return held;
  Zun::Ptr<PrefixTrie> const made = newChildIs(name);
  if (!made) throw Zun::RangeException("newChildIs made no child " + name + " for " + fullName(), {});
  // A hook that did not enter its child would have it made again by every walk.
  if (zunChild(made->name()) != made) childIs(made);
  return made;
}

// Unlike prefixIs, this makes no nodes. With states on this node and on "a" only, "a/b/c" gives
// the state of "a" and "x" gives this node's; without any state on the way the result is null.
Zun::Ptr<PrefixTrieState> PrefixTrie::prefixState(Zun::String8 const& path) const {
  // Plain pointers: nothing runs during the walk that could change the trie.
  PrefixTrieState* found = state_.ptr();
  PrefixTrie const* node = this;
  forEachComponent(path, [&](std::string_view component) {
    ChildIndexEntry const* const entry = node->indexed(component);
    // The first missing component ends the walk, and the deepest state met so far stands.
    if (!entry || !entry->node) return false;
    node = entry->node;
    if (node->state_) found = node->state_.ptr();
    return true;
  });
  return found;
}

// --- Attributes

void PrefixTrie::stateIs(Zun::Ptr<PrefixTrieState> const& state) {
  // Observers are called only when zunAssign reports a change; the two setters below keep the same
  // rule.
  if (zunAssign(state_, state)) zunNotify(stateAttrId, &NotifieeConst::onState);
}

void PrefixTrie::mountPointIs(bool mountPoint) {
  if (zunAssign(mountPoint_, mountPoint)) zunNotify(mountPointAttrId, &NotifieeConst::onMountPoint);
}

void PrefixTrie::presentIs(bool present) {
  if (zunAssign(present_, present)) zunNotify(presentAttrId, &NotifieeConst::onPresent);
}

Zun::Ptr<PrefixTrie> PrefixTrie::zunChild(Zun::Name const& name) const {
  ZunChild const* const entry = child_[name];
  return entry ? entry->value() : nullptr;
}

Zun::Ptr<PrefixTrie> PrefixTrie::childDel(Zun::Name name) {
  // The unlinked entry is held because its key and value are still needed after it has left the
  // map.
  Zun::Ptr<ZunChild> const held = Zun::collectionUnlink(child_, child_[name]);
  if (!held) return nullptr;
  // The index is brought into step before observers run, so a prefixState call from one no longer
  // finds the child.
  indexDel(held->key());
  childNotify(held->key());
  return held->value();
}

Zun::Ptr<PrefixTrie> PrefixTrie::childDel(ZunChildMap::Iterator& i) {
  Zun::Ptr<ZunChild> const held = Zun::collectionUnlink(child_, i.ptr());
  if (!held) return nullptr;
  indexDel(held->key());
  childNotify(held->key());
  return held->value();
}

void PrefixTrie::childNotify(Zun::Name name) {
  zunNotify(childAttrId, Zun::KeyedSlot<NotifieeConst, Zun::Name>(&NotifieeConst::onChild), name);
}

// The parent is not touched, so a node owned elsewhere can be linked here, even one further up.
// The key is the node's own name, and a node stored under a name already held takes over that
// index entry.
void PrefixTrie::childIs(Zun::Ptr<PrefixTrie> const& node) {
  if (!node) return;
  Zun::Name const name = node->name();
  if (!Zun::collectionStore(child_, name, node)) return;
  indexIs(name, node.ptr());
  childNotify(name);
}

Zun::Ptr<PrefixTrie> PrefixTrie::prefixChild(Zun::Name const& name) const { return prefixChild_[name]; }

Zun::Ptr<PrefixTrie> PrefixTrie::prefixChildDel(Zun::Name name) {
  return prefixChildRemoved(Zun::collectionUnlink(prefixChild_, prefixChild_[name]));
}

Zun::Ptr<PrefixTrie> PrefixTrie::prefixChildDel(PrefixChildMap::Iterator& i) {
  return prefixChildRemoved(Zun::collectionUnlink(prefixChild_, i.ptr()));
}

// A member taken out of `prefixChild` leaves the walk too: no path may still be governed through it.
Zun::Ptr<PrefixTrie> PrefixTrie::prefixChildRemoved(Zun::Ptr<PrefixTrie> const& held) {
  if (!held) return nullptr;
  held->parentIs(nullptr);
  Zun::Name const name = held->name();
  prefixChildNotify(name);
  // Compared by identity: a different node entered in `child` under the same name keeps its place.
  if (zunChild(name) == held) childDel(name);
  return held;
}

void PrefixTrie::prefixChildNotify(Zun::Name name) {
  zunNotify(prefixChildAttrId, Zun::KeyedSlot<NotifieeConst, Zun::Name>(&NotifieeConst::onPrefixChild), name);
}

// Returns the member already held under the name, without a notification. A new one gets its
// parent before observers hear of it, but is not on the walk until childIs enters it.
Zun::Ptr<PrefixTrie> PrefixTrie::prefixChildIs(Zun::Name name) {
  if (Zun::Ptr<PrefixTrie> const held = prefixChild_[name]) return held;
  Zun::Ptr<PrefixTrie> const made = new PrefixTrie(name);
  made->parentAttrIdIs(prefixChildAttrId);
  prefixChild_.newMember(made, PrefixChildMap::reversedHash(name));
  made->parentIs(this);
  prefixChildNotify(name);
  return made;
}

// --- The walk's index of `child`

PrefixTrie::ChildIndexEntry PrefixTrie::indexEntry(std::string_view key) {
  auto const* const bytes = reinterpret_cast<unsigned char const*>(key.data());
  unsigned const length = static_cast<unsigned>(key.size());
  std::uint64_t head = 0;
  // Copies at most eight bytes over zeros: "usr" is padded with five zeros, "directory" is cut to
  // "director". The length kept beside it tells a padded key from one that really ends in zero
  // bytes.
  std::memcpy(&head, bytes, std::min<std::size_t>(key.size(), sizeof head));
  return {Zun::bitReverse(Zun::String8::hashOf(bytes, length)), length, head, nullptr};
}

// Entries are sorted by reversedHash, which lets the scan stop at the first larger one. The result
// points into the index, so it holds only until the next insert or erase.
PrefixTrie::ChildIndexEntry const* PrefixTrie::indexed(std::string_view key) const {
  ChildIndexEntry const wanted = indexEntry(key);
  // Few children as a rule: a plain scan reads the entries in order.
  for (ChildIndexEntry const& e : childIndex_.entries()) {
    if (e.reversedHash < wanted.reversedHash) continue;
    if (e.reversedHash > wanted.reversedHash) break;
    if (e.length != wanted.length || e.head != wanted.head) continue;
    // Up to eight bytes, length and head already settle equality. Longer keys can share both, as
    // "director1" and "director2" do, so the full name decides.
    if (wanted.length <= sizeof wanted.head || e.node->name().view() == key) return &e;
  }
  return nullptr;
}

void PrefixTrie::indexIs(Zun::Name const& key, PrefixTrie* node) {
  std::string_view const text(reinterpret_cast<char const*>(key.chars()), key.length());
  if (ChildIndexEntry const* const held = indexed(text)) {
    const_cast<ChildIndexEntry*>(held)->node = node;
    return;
  }
  ChildIndexEntry entry = indexEntry(text);
  entry.node = node;
  std::span<ChildIndexEntry const> const entries = childIndex_.entries();
  // The new entry goes after those of equal hash: among 5, 9, 9 another 9 lands at position 3.
  // This keeps the order that indexed depends on.
  auto const at = std::upper_bound(entries.begin(), entries.end(), entry.reversedHash,
                                   [](unsigned h, ChildIndexEntry const& e) { return h < e.reversedHash; });
  childIndex_.insert(static_cast<std::size_t>(at - entries.begin()), entry);
}

void PrefixTrie::indexDel(Zun::Name const& key) {
  std::string_view const text(reinterpret_cast<char const*>(key.chars()), key.length());
  if (ChildIndexEntry const* const held = indexed(text))
    childIndex_.erase(static_cast<std::size_t>(held - childIndex_.entries().data()));
}

// A single entry lives in one_ without an allocation; the second moves both to more_. At most one
// of the two places is in use.
void PrefixTrie::ChildIndex::insert(std::size_t at, ChildIndexEntry const& entry) {
  if (!more_.empty()) {
    more_.insert(more_.begin() + static_cast<std::ptrdiff_t>(at), entry);
  } else if (!oneUsed_) {
    one_ = entry;
    oneUsed_ = true;
  } else {
    more_.reserve(4);
    // With at 0 the new entry goes before the one held, with at 1 after it, so the sort order
    // survives the move.
    more_.push_back(at ? one_ : entry);
    more_.push_back(at ? entry : one_);
    oneUsed_ = false;
  }
}

void PrefixTrie::ChildIndex::erase(std::size_t at) {
  // With more_ empty the only possible entry is one_, so at is not needed. A vector that shrinks
  // to one entry keeps it; once it is empty, the next insert uses one_ again.
  if (more_.empty()) {
    oneUsed_ = false;
  } else {
    more_.erase(more_.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

Zun::String8 PrefixTrie::attributeString(Zun::AttributeId id) const {
  switch (id) {
    case stateAttrId: return Zun::String8("state");
    case mountPointAttrId: return Zun::String8("mountPoint");
    case presentAttrId: return Zun::String8("present");
    case childAttrId: return Zun::String8("child");
    case prefixChildAttrId: return Zun::String8("prefixChild");
    case newStateIsAttrId: return Zun::String8("newStateIs");
    case newChildIsAttrId: return Zun::String8("newChildIs");
    case emptyIsAttrId: return Zun::String8("emptyIs");
  }
  return Entity::attributeString(id);
}

}  // namespace Hul
