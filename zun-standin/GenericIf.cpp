// Generic interfaces: the base answers, the entity attributes, the list interface and the throwers.
#include <Zun/Builtin>
#include <Zun/Entity>
#include <Zun/GenericIf>
#include <Zun/Strep>
#include <Zun/Type>

namespace Zun {

namespace {

// A walk reaches a slot of an interface that did not make it only when the slot is called directly: the
// interface that made the walk serves it.
GenericIf* otherMaker(GenericIf const* self, GenericIf::AttributeIteratorConst const& it) {
  // Null for a walk with no maker and for one this interface made itself. The second test stops
  // the forwarding: without it, a maker that leaves a slot to the base would call itself without
  // end.
  return it.maker() && it.maker() != self ? const_cast<GenericIf*>(it.maker()) : nullptr;
}

// What a refusal is about: the type and, for an entity's interface, the entity.
String8 described(GenericIf const* g) {
  ZunType const* const type = g->type();
  String8 const typeName = type ? String8(type->name()) : String8("GenericIf");
  auto const* const entityIf = dynamic_cast<GenericIfEntity const*>(g);
  // A null cast, or an entity interface whose obj() is null, leaves the type name alone as the
  // description.
  Entity const* const entity = entityIf ? entityIf->obj() : nullptr;
  return entity ? typeName + " " + valueToStrep(entity->name()) : typeName;
}

[[noreturn]] void noSuchAttribute(GenericIf const* g, char const* operation, String8 const& attribute) {
  GenericIf::throwUnknownAttrException(format("%s: %s has no attribute %s", operation, described(g).charPtr(),
                                              messageExcerpt(attribute).charPtr()));
}

// Puts the id in the message as a decimal number, so attribute 7 is reported as "7".
[[noreturn]] void noSuchAttribute(GenericIf const* g, char const* operation, AttributeId id) {
  noSuchAttribute(g, operation, format("%d", id));
}

}  // namespace

// The base can be viewed as no type at all, so it refuses even a null `wanted`. Overrides test
// their own types first and end here, as List_::voidPtrIs does.
void* GenericIf::voidPtrIs(Ptr<ZunType const> const& wanted) const {
  String8 const wantedName = wanted ? String8(wanted->name()) : String8("nothing");
  throwTypeException(format("%s %s given where %s is wanted", described(this).charPtr(),
                            messageExcerpt(strRep()).charPtr(), wantedName.charPtr()));
}

String8 GenericIf::attributeString(AttributeId) const { return String8("unknown"); }

AttributeId GenericIf::attributeId(String8 name) const {
  noSuchAttribute(this, "attributeId", valueToStrep(name));
}

// The attribute is refused before index, value or operation is looked at, so an unknown attribute
// is the error reported whatever else is wrong.
Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const&,
                                      Ptr<GenericIf> const&) {
  noSuchAttribute(this, "attributeOp", op.attrId);
}

// Calls the setter only on a change, so repeating the same state has no effect.
void GenericIf::zunDoZombieReactors(bool zombie) {
  if (zombie != zunMarkedForDeletion()) zunMarkedForDeletionIs(zombie);
}

// Returns true when the notification was deferred and false when the caller has to deliver it now.
// recordedAttrId_ sums up what is waiting: 0 for nothing, an id for one attribute, -1 for several.
// Ids 5, 5, 7 leave it at 5, 5, -1, and it stays -1 until handleNotification resets it.
bool GenericIf::zunOnAttribute(AttributeId id, unsigned char* pendingCount) {
  if (!deferNotifications_) return false;
  if (recordedAttrId_ == 0) {
    recordedAttrId_ = id;
  } else if (recordedAttrId_ > 0 && recordedAttrId_ != id) {
    recordedAttrId_ = -1;
  }
  // Stops at 255, since one more step would wrap the byte to 0 and look like nothing pending.
  if (pendingCount && *pendingCount < 255) ++*pendingCount;
  return true;
}

// The result points into this object and must not be used after it is gone.
ActivitySm* GenericIf::actsm() {
  ++actsm_.requests_;
  return &actsm_;
}

void GenericIf::redispatch(ActivitySm* sm) {
  if (sm) ++sm->redispatches_;
}

void GenericIf::handleNotification(ActivityConfig*) {
  ++handledNotifications_;
  // Must come before the reset below, which lets the next deferred round start from nothing. With
  // nothing recorded, the handled id becomes 0.
  handledAttrId_ = recordedAttrId_;
  recordedAttrId_ = 0;
}

void GenericIf::onAttribute(AttributeId id) {
  if (listener_) listener_(*this, id);
}

// One listener at most is called. The keyed one wins; without it the key is dropped and the plain
// listener hears of the attribute.
void GenericIf::onAttribute(AttributeId id, Ptr<GenericIf const> const& key) {
  if (keyedListener_) {
    keyedListener_(*this, id, key);
  } else {
    onAttribute(id);
  }
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  noSuchAttribute(this, "attributeIterator", id);
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(AttributeId id,
                                                                      Ptr<GenericIf const> const&) const {
  noSuchAttribute(this, "attributeIterator", id);
}

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) {
  GenericIf* const maker = otherMaker(this, it);
  return maker ? maker->attributeIterator_iterObj(it) : nullptr;
}

// The walk is served by the non-const slot, so both forms give the same object; only the result is
// const.
Ptr<GenericIf const> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  return const_cast<GenericIf*>(this)->attributeIterator_iterObj(it);
}

void GenericIf::attributeIterator_iterInc(AttributeIteratorConst const& it) const {
  if (GenericIf* const maker = otherMaker(this, it)) maker->attributeIterator_iterInc(it);
}

Ptr<GenericIf const> GenericIf::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  GenericIf* const maker = otherMaker(this, it);
  return maker ? maker->attributeIterator_iterKey(it) : nullptr;
}

void* GenericIf::attributeIterator_iterClone(AttributeIteratorConst const& it) const {
  GenericIf* const maker = otherMaker(this, it);
  return maker ? maker->attributeIterator_iterClone(it) : nullptr;
}

// False without another maker, so a loop over such a walk ends at once.
bool GenericIf::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  GenericIf* const maker = otherMaker(this, it);
  return maker && maker->attributeIterator_nonNull(it);
}

void GenericIf::attributeIterator_iterDel(AttributeIteratorConst const& it) const {
  if (GenericIf* const maker = otherMaker(this, it)) maker->attributeIterator_iterDel(it);
}

// Wraps the const walk, so a refusal comes from attributeIteratorConst here too.
GenericIf::AttributeIterator GenericIf::attributeIterator(AttributeId id) {
  return AttributeIterator(attributeIteratorConst(id));
}

GenericIf::AttributeIterator GenericIf::attributeIteratorKey(AttributeId id,
                                                             Ptr<GenericIf const> const& key) {
  return AttributeIterator(attributeIteratorKeyConst(id, key));
}

void GenericIf::throwConstException(char const* text) { throw GenericIfConstException(String8(text), {}); }

void GenericIf::throwBadIndexAttrException(String8 const& attrName) {
  throw GenericIfBadIndexException(attrName, {});
}

void GenericIf::throwTypeException(String8 const& name) { throw GenericIfTypeException(name, {}); }

void GenericIf::throwOpNotSupportedException(String8 const& attrName, AttributeOp::OpId op, bool) {
  throw GenericIfOpNotSupportedException(attrName, op, {});
}

void GenericIf::throwUnknownArgException(String8 const& typeName) {
  throw GenericIfUnknownArgException(typeName, {});
}

void GenericIf::throwUnknownAttrException(String8 const& name) {
  throw GenericIfUnknownAttrException(name, {});
}

String8 GenericIfEntity::attributeString(AttributeId id) const {
  Entity const* const entity = obj();
  return entity ? entity->attributeString(id) : GenericIf::attributeString(id);
}

// Looks in the attributes of Entity's type, not in obj(), so it works without an entity. A name
// not found there goes to the base, which throws.
AttributeId GenericIfEntity::attributeId(String8 name) const {
  if (Ptr<ZunAttr const> const attr = Entity::_fwkType()->attrList()->attr(Name(name))) return attr->id();
  return GenericIf::attributeId(name);
}

Ptr<GenericIf> GenericIfEntity::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                                            Ptr<GenericIf> const& value) {
  // Operations 128 to 255 count as modifying. This test comes first, so operation 130 on a const
  // interface gives the const error even when the attribute is unknown.
  if (op.op >= 128 && op.op <= 255 && isConst()) throwConstException("attempting to modify a const instance");
  ZunAttr const* const attr = Entity::_fwkType()->attrOfId(op.attrId);
  if (!attr) return GenericIf::attributeOp(op, index, value);
  if (index) throwBadIndexAttrException(attr->name());
  // Only operation 0, the read, gets past this line; a modifying operation on a non-const
  // interface is refused here.
  if (op.op != 0) throwOpNotSupportedException(attr->name(), op.op, false);
  Entity* const entity = obj();
  if (!entity) throwTypeException(attr->name());
  if (op.attrId == Entity::nameAttrId) return builtinGenericIf(entity->name(), isConst());
  // Every known attribute except the name is answered with the parent, so a further attribute on
  // Entity's type needs its own case above. The answer is as const as this interface.
  return ZunType::genericIf(entity->parent().ptr(), isConst());
}

Ptr<GenericIf::List_> GenericIf::List_::listIs(List const& list, bool isConst) {
  Ptr<List_> const g = new List_(list, isConst);
  g->hasNotificationActiveIs(true);
  return g;
}

ZunType const* GenericIf::List_::type() const { return List::_fwkType(); }

// The pointer leads to the list inside this object, so it is valid only as long as the interface
// is.
void* GenericIf::List_::voidPtrIs(Ptr<ZunType const> const& type) const {
  if (type == List::_fwkType()) return const_cast<List*>(&list_);
  return GenericIf::voidPtrIs(type);
}

String8 GenericIf::List_::strRep() const {
  String8 text("(");
  // The loop tests the node, not the element, because an element may be null and is then printed
  // as "null". An empty list gives "()".
  for (List::IteratorConst i(&list_); i.node(); ++i) {
    if (i.node() != list_.head()) text = text + ", ";
    text = text + (i.ptr() ? i.ptr()->strRep() : String8("null"));
  }
  return text + ")";
}

// Goes through listIs so that the clone has its notifications switched on as well.
Ptr<GenericIf> GenericIf::List_::clone() { return listIs(list_, isConst()); }

}  // namespace Zun
