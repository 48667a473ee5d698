// The generic interfaces of the prefix trie's two entity types: their rows
// and the node's collections.
#include <Hul/PrefixTrie>

#include <Zun/Builtin>
#include <ZunGen/CollectionGenericIf>
#include <ZunGen/EntityGenericIf>

namespace Hul {

namespace {

using Zun::AttrKind;
using Zun::Builtin;
using Zun::OperationArg;

// The arguments stand in the order of upgradeState's parameters. The tables hold the addresses of
// the _fwkType functions and do not call them, so they can be constexpr and make no type object.
constexpr OperationArg upgradeStateArgs[] = {{"newState", &PrefixTrieState::_fwkType},
                                             {"inheritedOnly", &Builtin<bool>::_fwkType}};
constexpr OperationArg newChildIsArgs[] = {{"name", &Builtin<Zun::Name>::_fwkType}};
constexpr OperationArg emptyIsArgs[] = {{"value", &Builtin<bool>::_fwkType}};

// The node's state is an entity: read as the state's own interface, set from one.
Zun::Ptr<Zun::GenericIf> readState(PrefixTrie const* node, Zun::ZunType const*, bool isConst) {
  // A hand-written reader, since the state is handed out as an interface over the entity, const
  // when the caller's access is.
  return Zun::operationResultIf(node->state(), isConst);
}
void writeState(PrefixTrie* node, void const* state) {
  // The cast from void does no check: the pointer must be that of a PrefixTrieState, not of
  // another base of the object. Null clears the state, and stateIs notifies as for a direct call.
  node->stateIs(static_cast<PrefixTrieState*>(const_cast<void*>(state)));
}

}  // namespace

// The rows are static, so the returned span stays valid after the call.
std::span<Zun::EntityAttrRow<PrefixTrieState> const> PrefixTrieState::GenericIf_::zunAttrs() {
  static constexpr Zun::EntityAttrRow<PrefixTrieState> rows[] = {
      {upgradeStateAttrId, "upgradeState", AttrKind::operation, &Builtin<bool>::_fwkType, nullptr, nullptr, nullptr,
       &Zun::operationCall<PrefixTrieState, &PrefixTrieState::upgradeState>, upgradeStateArgs},
  };
  return rows;
}

// Writes to mountPoint and present go through their setters, so observers hear of them. The two
// collection rows carry no access functions; zunCollections supplies these under the same ids.
std::span<Zun::EntityAttrRow<PrefixTrie> const> PrefixTrie::GenericIf_::zunAttrs() {
  static constexpr Zun::EntityAttrRow<PrefixTrie> rows[] = {
      {stateAttrId, "state", AttrKind::scalar, &PrefixTrieState::_fwkType, &readState, &writeState},
      {mountPointAttrId, "mountPoint", AttrKind::scalar, &Builtin<bool>::_fwkType,
       &Zun::attrRead<PrefixTrie, &PrefixTrie::mountPoint>, &Zun::attrWrite<PrefixTrie, &PrefixTrie::mountPointIs>},
      {presentAttrId, "present", AttrKind::scalar, &Builtin<bool>::_fwkType,
       &Zun::attrRead<PrefixTrie, &PrefixTrie::present>, &Zun::attrWrite<PrefixTrie, &PrefixTrie::presentIs>},
      {childAttrId, "child", AttrKind::collection, &PrefixTrie::_fwkType},
      {prefixChildAttrId, "prefixChild", AttrKind::collection, &PrefixTrie::_fwkType},
      {newStateIsAttrId, "newStateIs", AttrKind::operation, &PrefixTrieState::_fwkType, nullptr, nullptr, nullptr,
       &Zun::operationCall<PrefixTrie, &PrefixTrie::newStateIs>, {}},
      {newChildIsAttrId, "newChildIs", AttrKind::operation, &PrefixTrie::_fwkType, nullptr, nullptr, nullptr,
       &Zun::operationCall<PrefixTrie, &PrefixTrie::newChildIs>, newChildIsArgs},
      {emptyIsAttrId, "emptyIs", AttrKind::operation, &Builtin<bool>::_fwkType, nullptr, nullptr, nullptr,
       &Zun::operationCall<PrefixTrie, &PrefixTrie::emptyIs>, emptyIsArgs},
  };
  return rows;
}

// Removal goes through childDel and prefixChildDel, which keep the walk's index in step with the
// maps. A prefixChild made by name through this interface is owned but not yet in `child`, so
// paths do not reach it until childIs enters it.
std::span<Zun::CollectionIfRow<PrefixTrie> const> PrefixTrie::GenericIf_::zunCollections() {
  // `child` is entered only with childIs: not by name.
  static constexpr Zun::CollectionIfRow<PrefixTrie> rows[] = {
      Zun::ChildrenIf<PrefixTrie, PrefixTrie, PrefixTrie, ZunChildMap, &PrefixTrie::childMap, nullptr,
                      &PrefixTrie::childDel>::row(childAttrId),
      Zun::ChildrenIf<PrefixTrie, PrefixTrie, PrefixTrie, PrefixChildMap, &PrefixTrie::prefixChildMap,
                      &PrefixTrie::prefixChildIs, &PrefixTrie::prefixChildDel>::row(prefixChildAttrId),
  };
  return rows;
}

}  // namespace Hul
