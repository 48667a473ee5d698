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
  Zun::ZunAttr::AttrFlags flags;
  Zun::ZunAttr::ZunAttrIntrospectionFlags introspection;
};

constexpr Zun::ZunAttr::AttrFlags writable{0x00220143, 0x01000400};
constexpr Zun::ZunAttr::AttrFlags operation{0x00020001, 0x00000400};
constexpr Zun::ZunAttr::AttrFlags hook{0x08020001, 0x00000400};
constexpr Zun::ZunAttr::AttrFlags collection{0x01a20143, 0x01000400};
constexpr Zun::ZunAttr::AttrFlags instantiating{0x09a20143, 0x11000400};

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
                                       {0x00002043, 0x01000000}, 0, 6));
  for (OwnAttr const& a : own) {
    type->attributeQEnq(new Zun::ZunAttr(type, Zun::Name(a.name), a.valueType ? a.valueType : type, a.keyType,
                                         a.flags, a.introspection, a.id));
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
        {{"upgradeState", upgradeStateAttrId, Zun::Builtin<bool>::_fwkType(), nullptr, operation, 8}});
  }();
  return type;
}

Zun::ZunType* PrefixTrie::_fwkType() {
  static Zun::ZunType* const type = [] {
    auto* const t = new TypeOf<PrefixTrie>("PrefixTrie");
    Zun::ZunType const* const boolType = Zun::Builtin<bool>::_fwkType();
    Zun::ZunType const* const nameType = Zun::Builtin<Zun::Name>::_fwkType();
    Zun::ZunType const* const stateType = PrefixTrieState::_fwkType();
    // A null value type is this type itself.
    return entityType(t, "Hul::PrefixTrie", sizeof(PrefixTrie),
                      {
                          {"state", stateAttrId, stateType, nullptr, writable, 2},
                          {"mountPoint", mountPointAttrId, boolType, nullptr, writable, 2},
                          {"present", presentAttrId, boolType, nullptr, writable, 2},
                          {"child", childAttrId, nullptr, nameType, collection, 2},
                          {"prefixChild", prefixChildAttrId, nullptr, nameType, instantiating, 0x22},
                          {"newStateIs", newStateIsAttrId, stateType, nullptr, hook, 8},
                          {"newChildIs", newChildIsAttrId, nullptr, nullptr, hook, 8},
                          {"emptyIs", emptyIsAttrId, boolType, nullptr, {0x00022001, 0x00000400}, 8},
                      });
  }();
  return type;
}

}  // namespace Hul
