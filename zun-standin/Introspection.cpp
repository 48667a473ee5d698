// The introspection reactor and its default handler.
#include <Zun/Introspection>

namespace Zun {

IntrospectionReactor::Handler::~Handler() = default;
bool IntrospectionReactor::Handler::isActive() const { return true; }
// The callbacks of the base handler do nothing, so a derived handler overrides just the events it
// wants.
void IntrospectionReactor::Handler::onNameSpace(char const*) {}
void IntrospectionReactor::Handler::onType(ZunType*, ZunType*) {}
void IntrospectionReactor::Handler::onAttr(ZunAttr*, bool) {}
void IntrospectionReactor::Handler::onAttrContextExit() {}
void IntrospectionReactor::Handler::onScopeExit() {}

IntrospectionReactor::IntrospectionReactor() {
  static Handler* const defaultHandler = new Handler;  // never destroyed, like the reactor
  // All reactors start out with this one shared handler, so a reactor must not delete it.
  handler_ = defaultHandler;
}

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  static IntrospectionReactor* const reactor = [] {
    auto* r = new IntrospectionReactor;
    // Has to be set before the first Ptr is made from the raw pointer. Otherwise dropping the last
    // reference would destroy the reactor while the static still points to it.
    r->isNondestructingIs(true);
    return r;
  }();
  return reactor;
}

void IntrospectionReactor::handleNameSpace(char const* name) {
  // A null handler is allowed in all the handle functions; the event is then dropped.
  if (handler_) handler_->onNameSpace(name);
}

void IntrospectionReactor::handleType(Ptr<ZunType> const& type, Ptr<ZunType> const& base) {
  if (handler_) handler_->onType(type.ptr(), base.ptr());
}

void IntrospectionReactor::handleAttr(Ptr<ZunAttr> const& attr) {
  // The flag is true for attributes reported this way and false for those made by
  // defNoninstantiatingAttr().
  if (handler_) handler_->onAttr(attr.ptr(), true);
}

void IntrospectionReactor::handleAttrContextExit() {
  if (handler_) handler_->onAttrContextExit();
}

void IntrospectionReactor::handleScopeExit() {
  if (handler_) handler_->onScopeExit();
}

Ptr<ZunAttr> IntrospectionReactor::defNoninstantiatingAttr(Ptr<ZunType> const& owner, Name const& name,
                                                           ZunType const* valueType, ZunType const* keyType,
                                                           ZunAttr::AttrFlags flags,
                                                           ZunAttr::ZunAttrIntrospectionFlags introspection,
                                                           AttributeId id) {
  // Tested before the attribute is built, since the constructor and the queue below both use the
  // owner.
  if (!owner) throwRangeException("defNoninstantiatingAttr: no owner for " + name);
  Ptr<ZunAttr> const attr = new ZunAttr(owner.ptr(), name, valueType, keyType, flags, introspection, id);
  // The owner gets the attribute before the handler hears of it, so a handler that looks into the
  // type finds it there.
  owner->attributeQEnq(attr);
  if (handler_) handler_->onAttr(attr.ptr(), false);
  return attr;
}

void forcePointerAccessH(void const*) {}

}  // namespace Zun
