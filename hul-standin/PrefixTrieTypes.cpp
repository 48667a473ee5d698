// The type objects of the prefix trie's two entity types, the bases of the
// types derived from them: bound to their names when first asked for, with the
// attributes that a derived type's registration copies.
#include <Hul/PrefixTrie>

#include <Zun/Builtin>
#include <Zun/NboAttrLog>
#include <Zun/Type>

#include <initializer_list>
#include <type_traits>

namespace Hul {

namespace {

struct OwnAttr {
  char const* name;
  Zun::AttributeId id;
  Zun::ZunType const* valueType;
  Zun::ZunType const* keyType;
  Zun::AttrFlagSet flags;
};

// An entity type derived from Zun::Entity: the entity's attributes copied, then isNondestructing and the
// type's own in id order; one type object for the process, bound to qualifiedName.
Zun::ZunType* entityType(Zun::ZunType* type, char const* qualifiedName, unsigned size,
                         std::initializer_list<OwnAttr> own) {
  type->isNondestructingIs(true);
  type->sizeIs(size);
  type->isEntityIs(true);
  type->hasGenericIfSupportIs(true);
  Zun::ZunType* const base = Zun::Entity::_fwkType();
  for (Zun::ZunType::AttributeQ::IteratorConst i(&base->attributeQ()); i.node(); ++i) {
    type->attributeQEnq(i.ptr(Zun::False)->copy(type));
  }
  Zun::ZunType const* const boolType = Zun::Builtin<bool>::_fwkType();
  type->attributeQEnq(new Zun::ZunAttr(type, Zun::Name("isNondestructing"), boolType, nullptr,
                                       Zun::attrFlags::isNondestructing.flags,
                                       Zun::attrFlags::isNondestructing.introspection, 6));
  for (OwnAttr const& a : own) {
    type->attributeQEnq(new Zun::ZunAttr(type, Zun::Name(a.name), a.valueType ? a.valueType : type, a.keyType,
                                         a.flags.flags, a.flags.introspection, a.id));
  }
  Zun::ZunType::typeNodeIs(type, Zun::Name(qualifiedName));
  base->derivedTypeQEnq(type);
  return type;
}

// The type object of X, which makes X's generic interface over an X, and a plain X from its whole-entity
// record: a node of the record's name, or an (unnamed) state.
template <class X>
class TypeOf final : public Zun::ZunType {
 public:
  explicit TypeOf(char const* shortName) : ZunType(Zun::Name(shortName), nullptr, Zun::Entity::_fwkType(), {}) {}

  using ZunType::newEntity;
  Zun::Ptr<Zun::Entity> newEntity(Zun::Ptr<Zun::NboAttrLog::In> const& in, Zun::PtrInterface::NotifieeConst::Zun_BitSet,
                                  unsigned, Zun::PtrInterface*) const override {
    if constexpr (std::is_constructible_v<X, Zun::Name>) {
      return new X(Zun::Name(in->nextString()));
    } else {
      return new X;
    }
  }

  using ZunType::genericIf;
  Zun::Ptr<Zun::GenericIf> genericIf_(Zun::PtrInterface* object, bool isConst) const override {
    return X::GenericIf_::zunNew(dynamic_cast<X*>(object), isConst);
  }
};

}  // namespace

Zun::ZunType* PrefixTrieState::_fwkType() {
  static Zun::ZunType* const type = [] {
    auto* const t = new TypeOf<PrefixTrieState>("PrefixTrieState");
    return entityType(
        t, "Hul::PrefixTrieState", sizeof(PrefixTrieState),
        {{"upgradeState", upgradeStateAttrId, Zun::Builtin<bool>::_fwkType(), nullptr, Zun::attrFlags::operation}});
  }();
  return type;
}

Zun::ZunType* PrefixTrie::_fwkType() {
  static Zun::ZunType* const type = [] {
    auto* const t = new TypeOf<PrefixTrie>("PrefixTrie");
    Zun::ZunType const* const boolType = Zun::Builtin<bool>::_fwkType();
    Zun::ZunType const* const nameType = Zun::Builtin<Zun::Name>::_fwkType();
    Zun::ZunType const* const stateType = PrefixTrieState::_fwkType();
    namespace attrFlags = Zun::attrFlags;
    // A null value type is this type itself.
    return entityType(t, "Hul::PrefixTrie", sizeof(PrefixTrie),
                      {
                          {"state", stateAttrId, stateType, nullptr, attrFlags::writable},
                          {"mountPoint", mountPointAttrId, boolType, nullptr, attrFlags::writable},
                          {"present", presentAttrId, boolType, nullptr, attrFlags::writable},
                          {"child", childAttrId, nullptr, nameType, attrFlags::collection},
                          {"prefixChild", prefixChildAttrId, nullptr, nameType, attrFlags::children},
                          {"newStateIs", newStateIsAttrId, stateType, nullptr, attrFlags::makingOperation},
                          {"newChildIs", newChildIsAttrId, nullptr, nullptr, attrFlags::makingOperation},
                          {"emptyIs", emptyIsAttrId, boolType, nullptr, attrFlags::settingOperation},
                      });
  }();
  return type;
}

}  // namespace Hul
