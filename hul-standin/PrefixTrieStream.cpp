// The stream adapters of plain prefix-trie nodes and states: the steps of their walks, their slots and
// what they apply. Only names and numbers; the behaviour is the runtime's (ZunGen/).
#include <Hul/PrefixTrie>

#include <Zun/Type>
#include <ZunGen/NboAttrLogApply>

#include <array>
#include <cstddef>

namespace Hul {

namespace {

// The descriptors of a type's streamed attributes, by step, for the read-only error.
template <std::size_t N>
std::array<Zun::ZunAttr const*, N> descriptors(Zun::ZunType const* type, std::array<char const*, N> const& names) {
  // The kept pointers own nothing: they rely on the type object, which lives for the whole
  // process, to hold its attributes. A name must be spelled as the type registers it, and its
  // place in names becomes its step number.
  std::array<Zun::ZunAttr const*, N> kept{};
  for (std::size_t i = 0; i < N; ++i) kept[i] = type->attrList()->attr(Zun::Name(names[i])).ptr();
  return kept;
}

Zun::ZunAttr const* stateKept(std::size_t step) {
  // Filled on the first call rather than at program start, so the type object is built by then.
  // The array has one entry and operator[] checks no bounds: step must be 0.
  static auto const kept = descriptors<1>(PrefixTrieState::_fwkType(), {"isNondestructing"});
  return kept[step];
}

Zun::ZunAttr const* trieKept(std::size_t step) {
  // The order is that of the steps in PrefixTrie's zunSteps, counted from 0: trieKept(4) is
  // "child" and trieKept(5) is "prefixChild". step must stay below 6, as the index is unchecked.
  static auto const kept = descriptors<6>(
      PrefixTrie::_fwkType(), {"isNondestructing", "state", "mountPoint", "present", "child", "prefixChild"});
  return kept[step];
}

using TrieSa = PrefixTrie::ZunNboAttrLogSa;
using TrieFlowOut = TrieSa::FlowOut;

// The 4 is child's step number and has to agree with trieKept(4) and with its place in zunSteps.
// Entries here are references: childIs enters a node that exists already, whereas prefixChild
// below is a collection of children in its own right.
constexpr Zun::ReferencesStream<TrieSa, PrefixTrie, PrefixTrie, TrieFlowOut::ZunZunIsChildDirty> childStream{
    PrefixTrie::childAttrId, 4, &PrefixTrie::childMap, &PrefixTrie::childIs, &PrefixTrie::childDel,
    &TrieFlowOut::zunChildDirtyMap};
constexpr Zun::ChildrenStream<TrieSa, PrefixTrie, PrefixTrie, TrieFlowOut::ZunZunIsPrefixChildDirty> prefixChildStream{
    PrefixTrie::prefixChildAttrId, 5, &PrefixTrie::prefixChildMap, &PrefixTrie::prefixChildIs,
    &PrefixTrie::prefixChildDel, &TrieFlowOut::zunPrefixChildDirtyMap};

}  // namespace

// --- The state

std::span<Zun::FlowStep<PrefixTrieState::ZunNboAttrLogSa> const> PrefixTrieState::ZunNboAttrLogSa::zunSteps() {
  // A state streams nothing but isNondestructing. Its other attribute, upgradeState, is an
  // operation and has no step.
  static constexpr Zun::FlowStep<ZunNboAttrLogSa> steps[] = {
      {Zun::attrId::isNondestructing, Zun::StepKind::scalar, &ZunNboAttrLogSa::onIsNondestructing},
  };
  return steps;
}

void PrefixTrieState::ZunNboAttrLogSa::onIsNondestructing() {
  zunScalarSlot(Zun::attrId::isNondestructing, 0, stateKept(0), &PrefixTrieState::isNondestructing);
}

void PrefixTrieState::ZunNboAttrLogSa::handleAttrDeserialization(Zun::AttributeId id,
                                                                 Zun::StreamAdapter::DeserializationOptions options,
                                                                 unsigned n, Zun::Ptr<Zun::NboAttrLog::In> const& in) {
  // The callback answers true for the id it has applied and false for an id that is not a step of
  // this type.
  Zun::zunDeserialize(*this, id, options, n, in, [&](Zun::AttrApply& a) {
    if (id != Zun::attrId::isNondestructing) return false;
    a.applyNondestructing(*this);
    return true;
  });
}

void PrefixTrieState::ZunNboAttrLogSa::ZunNboAttrLogSaAdapter_::onIsNondestructing() {
  // A notification that arrives when zunOwner() gives null is dropped. The qualified call runs
  // this class's own method, without virtual dispatch, even if a derived adapter overrides it.
  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::onIsNondestructing();
}

// --- The node

std::span<Zun::FlowStep<PrefixTrie::ZunNboAttrLogSa> const> PrefixTrie::ZunNboAttrLogSa::zunSteps() {
  // A row's position is its step number: isNondestructing 0, state 1, mountPoint 2, present 3,
  // child 4, prefixChild 5. The same numbers stand in the slot methods, in trieKept and in the two
  // stream constants, so inserting a step in the middle means renumbering them together.
  // Collections leave the plain handler null and give whole-collection, keyed and transaction
  // handlers instead; prefixChild adds a remount.
  static constexpr Zun::FlowStep<ZunNboAttrLogSa> steps[] = {
      {Zun::attrId::isNondestructing, Zun::StepKind::scalar, &ZunNboAttrLogSa::onIsNondestructing},
      {stateAttrId, Zun::StepKind::scalar, &ZunNboAttrLogSa::onState},
      {mountPointAttrId, Zun::StepKind::scalar, &ZunNboAttrLogSa::onMountPoint},
      {presentAttrId, Zun::StepKind::scalar, &ZunNboAttrLogSa::onPresent},
      {childAttrId, Zun::StepKind::collection, nullptr, &ZunNboAttrLogSa::zunHandleChildSerializeColl,
       &ZunNboAttrLogSa::zunChildKeyed, &ZunNboAttrLogSa::zunChildTransaction},
      {prefixChildAttrId, Zun::StepKind::collection, nullptr, &ZunNboAttrLogSa::zunHandlePrefixChildSerializeColl,
       &ZunNboAttrLogSa::zunPrefixChildKeyed, &ZunNboAttrLogSa::zunPrefixChildTransaction,
       &ZunNboAttrLogSa::zunPrefixChildRemount},
  };
  return steps;
}

void PrefixTrie::ZunNboAttrLogSa::onIsNondestructing() {
  zunScalarSlot(Zun::attrId::isNondestructing, 0, trieKept(0), &PrefixTrie::isNondestructing);
}
// The state is an entity held by pointer, hence the reference slot where the bool attributes use a
// scalar one.
void PrefixTrie::ZunNboAttrLogSa::onState() { zunReferenceSlot(stateAttrId, 1, trieKept(1), &PrefixTrie::state); }
void PrefixTrie::ZunNboAttrLogSa::onMountPoint() {
  zunScalarSlot(mountPointAttrId, 2, trieKept(2), &PrefixTrie::mountPoint);
}
void PrefixTrie::ZunNboAttrLogSa::onPresent() { zunScalarSlot(presentAttrId, 3, trieKept(3), &PrefixTrie::present); }

// Writes the slot of a single key, while zunHandleChildSerializeColl goes through the collection
// as a whole.
void PrefixTrie::ZunNboAttrLogSa::onChild(Zun::Name key) { childStream.slot(*this, trieKept(4), key); }
bool PrefixTrie::ZunNboAttrLogSa::zunHandleChildSerializeColl() { return childStream.serialize(*this, trieKept(4)); }
// The adapter to act on is the argument sa, typed as the base entity's adapter, and not this
// object.
void PrefixTrie::ZunNboAttrLogSa::zunChildTransaction(Zun::Entity::ZunNboAttrLogSa& sa,
                                                      Zun::StreamAdapter::AttrTransactionType type) {
  childStream.transaction(sa, type);
}
// The step table passes keys as String8, so the key is made a Name again before it joins the path
// that onChild takes.
void PrefixTrie::ZunNboAttrLogSa::zunChildKeyed(Zun::String8 key) { onChild(Zun::Name(key)); }

void PrefixTrie::ZunNboAttrLogSa::onPrefixChild(Zun::Name key) { prefixChildStream.slot(*this, trieKept(5), key); }
bool PrefixTrie::ZunNboAttrLogSa::zunHandlePrefixChildSerializeColl() {
  return prefixChildStream.serialize(*this, trieKept(5));
}
void PrefixTrie::ZunNboAttrLogSa::zunPrefixChildTransaction(Zun::Entity::ZunNboAttrLogSa& sa,
                                                            Zun::StreamAdapter::AttrTransactionType type) {
  prefixChildStream.transaction(sa, type);
}
void PrefixTrie::ZunNboAttrLogSa::zunPrefixChildKeyed(Zun::String8 key) { onPrefixChild(Zun::Name(key)); }
void PrefixTrie::ZunNboAttrLogSa::zunPrefixChildRemount() { prefixChildStream.remount(*this); }

void PrefixTrie::ZunNboAttrLogSa::handleAttrDeserialization(Zun::AttributeId id,
                                                            Zun::StreamAdapter::DeserializationOptions options,
                                                            unsigned n, Zun::Ptr<Zun::NboAttrLog::In> const& in) {
  Zun::zunDeserialize(*this, id, options, n, in, [&](Zun::AttrApply& a) {
    // A collection's id is accepted negated too, and id < 0 tells the stream which form came.
    // Scalars have no negated form: -stateAttrId matches no case and ends in the false below, as
    // do the ids of operations such as newChildIs.
    switch (id) {
      case Zun::attrId::isNondestructing: a.applyNondestructing(*this); return true;
      // Each scalar or reference is applied through the node's public setter, with the method that
      // writes the same attribute's slot passed beside it.
      case stateAttrId: a.applyReference(&PrefixTrie::stateIs, &ZunNboAttrLogSa::onState); return true;
      case mountPointAttrId: a.applyBool(&PrefixTrie::mountPointIs, &ZunNboAttrLogSa::onMountPoint); return true;
      case presentAttrId: a.applyBool(&PrefixTrie::presentIs, &ZunNboAttrLogSa::onPresent); return true;
      case childAttrId: case -childAttrId: childStream.apply(a, *this, trieKept(4), id < 0); return true;
      case prefixChildAttrId: case -prefixChildAttrId:
        prefixChildStream.apply(a, *this, trieKept(5), id < 0);
        return true;
    }
    return false;
  });
}

// This adapter and those below follow one pattern: find the owner, do nothing if there is none,
// and otherwise call the owner's method by its qualified name. The collection ones pass the
// changed key along.
void PrefixTrie::ZunNboAttrLogSa::ZunNboAttrLogSaAdapter_::onIsNondestructing() {
  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::onIsNondestructing();
}
void PrefixTrie::ZunNboAttrLogSa::ZunNboAttrLogSaAdapter_::onState() {
  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::onState();
}
void PrefixTrie::ZunNboAttrLogSa::ZunNboAttrLogSaAdapter_::onMountPoint() {
  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::onMountPoint();
}
void PrefixTrie::ZunNboAttrLogSa::ZunNboAttrLogSaAdapter_::onPresent() {
  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::onPresent();
}
void PrefixTrie::ZunNboAttrLogSa::ZunNboAttrLogSaAdapter_::onChild(Zun::Name key) {
  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::onChild(key);
}
void PrefixTrie::ZunNboAttrLogSa::ZunNboAttrLogSaAdapter_::onPrefixChild(Zun::Name key) {
  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::onPrefixChild(key);
}

bool PrefixTrie::ZunNboAttrLogSa::FlowOut::hasDirtyAttributes() const {
  // The changed keys of the two collections are kept in their own maps, which the base check is
  // not given. With one changed child key and nothing else, childDirty_.members() is 1 and the
  // answer is true; without these terms that change could go unreported.
  return GeneratedFlowOut::hasDirtyAttributes() || childDirty_.members() != 0 || prefixChildDirty_.members() != 0;
}

}  // namespace Hul
