// The generic interface of built-in values.
#include <Zun/Builtin>

namespace Zun {

namespace {

String8 strepOf(bool v) { return String8(v ? "true" : "false"); }
String8 strepOf(int v) { return format("%d", v); }
String8 strepOf(unsigned v) { return format("%u", v); }
// The braces widen v to unsigned, the type that %u reads from the variable arguments.
String8 strepOf(U8 v) { return format("%u", unsigned{v}); }
String8 strepOf(U16 v) { return format("%u", unsigned{v}); }
// Seventeen significant digits are enough to read a double back to the same value; 0.1 therefore
// prints as 0.10000000000000001.
String8 strepOf(double v) { return format("%.17g", v); }
// A text comes out quoted and escaped, so sequenceToValue can read it back.
String8 strepOf(String8 const& v) { return valueToStrep(v); }

constexpr AttributeId valueAttrId = 1;

}  // namespace

template <class T>
BuiltinGenericIf<T>::BuiltinGenericIf(T value, bool isConst) : value_(std::move(value)) {
  isConstIs(isConst);
}

template <class T>
ZunType const* BuiltinGenericIf<T>::type() const {
  return Builtin<T>::_fwkType();
}

template <class T>
void* BuiltinGenericIf<T>::voidPtrIs(Ptr<ZunType const> const& type) const {
  // The pointer leads into this object and holds only while the object lives. The cast drops the
  // const that this method puts on value_.
  if (type == Builtin<T>::_fwkType()) return const_cast<T*>(&value_);
  return GenericIf::voidPtrIs(type);
}

template <class T>
String8 BuiltinGenericIf<T>::attributeString(AttributeId id) const {
  return id == valueAttrId ? String8("value") : GenericIf::attributeString(id);
}

template <class T>
AttributeId BuiltinGenericIf<T>::attributeId(String8 name) const {
  return name == "value" ? valueAttrId : GenericIf::attributeId(name);
}

template <class T>
Ptr<GenericIf> BuiltinGenericIf<T>::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                                                Ptr<GenericIf> const& value) {
  if (op.attrId != valueAttrId) return GenericIf::attributeOp(op, index, value);
  // Passes false where clone() passes isConst(), so a const interface does not hand its constness
  // to the value read from it.
  return builtinGenericIf(value_, false);
}

template <class T>
String8 BuiltinGenericIf<T>::strRep() const {
  return strepOf(value_);
}

template <class T>
Ptr<GenericIf> BuiltinGenericIf<T>::clone() {
  return builtinGenericIf(value_, isConst());
}

// The members are defined in this source file, so a type not instantiated here would fail to link.
// A new type also needs a text form that strRep() can reach through strepOf.
template class BuiltinGenericIf<bool>;
template class BuiltinGenericIf<int>;
template class BuiltinGenericIf<unsigned>;
template class BuiltinGenericIf<U8>;
template class BuiltinGenericIf<U16>;
template class BuiltinGenericIf<double>;
template class BuiltinGenericIf<String8>;
template class BuiltinGenericIf<Name>;

}  // namespace Zun
