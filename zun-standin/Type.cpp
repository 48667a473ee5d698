// Type objects, attribute descriptors and the attribute queue: the framework's half.
#include <Zun/Type>

#include <map>
#include <mutex>
#include <utility>

namespace Zun {

namespace {

// The process-wide binding of qualified names to type objects.
struct TypeNodes {
  std::mutex mutex;
  // Raw pointers that are never erased: a bound type object must live as long as the process may
  // look it up.
  std::map<Name, ZunType*> types;
};

TypeNodes& typeNodes() {
  static TypeNodes* const nodes = new TypeNodes;  // never destroyed: types may be looked up at exit
  return *nodes;
}

}  // namespace

ZunConstraint::ZunConstraint(Name const& name) : name_(name) {}

Name ZunConstraint::name() const { return name_; }

void ZunConstraint::zunShareWithThreads() {
  isNondestructingIs(true);
  name_.zunShareWithThreads();
}

ZunAttr::ZunAttr(Name const& name) : ZunConstraint(name) {}

ZunAttr::ZunAttr(ZunType* owner, Name const& name, ZunType const* valueType, ZunType const* keyType,
                 AttrFlags flags, ZunAttrIntrospectionFlags introspectionFlags, AttributeId id)
    : ZunConstraint(name),
      owner_(owner),
      valueType_(valueType),
      keyType_(keyType),
      flags_(flags),
      introspectionFlags_(introspectionFlags),
      id_(id) {}

Ptr<ZunAttr> ZunAttr::copy(ZunType* derived) const {
  return new ZunAttr(derived, name(), valueType_, keyType_, flags_, introspectionFlags_, id_);
}

// A hash table whose chains run through memberNext_ in the members themselves, so a member can be
// in only one table at a time. A member of the same name is replaced where it stands, and the
// count stays.
void ZunAttr::memberIs(Ptr<ZunConstraint> const& member) {
  Name const name = member->name();
  Ptr<ZunConstraint>* link = &buckets_[memberBucket(name, memberBuckets())];
  for (; *link; link = &(*link)->memberNext_) {
    if ((*link)->name() == name) {
      member->memberNext_ = (*link)->memberNext_;
      *link = member;
      return;
    }
  }
  member->memberNext_ = nullptr;
  *link = member;
  // Keeps chains short: with 8 buckets, the ninth member brings the doubling to 16.
  if (++members_ > memberBuckets()) memberBucketsDouble();
  // zunShareWithThreads has already made its pass over the members, so one added later is shared
  // here.
  if (isNondestructing()) member->zunShareWithThreads();
}

void ZunAttr::zunShareWithThreads() {
  ZunConstraint::zunShareWithThreads();
  for (auto const* names : {&argNames_, &argTypes_}) {
    for (Name const& n : *names) n.zunShareWithThreads();
  }
  for (Ptr<ZunConstraint> const& head : buckets_) {
    for (ZunConstraint* m = head.ptr(); m; m = m->memberNext_.ptr()) m->zunShareWithThreads();
  }
}

void ZunAttr::attrDel(Name const& name) {
  for (Ptr<ZunConstraint>* link = &buckets_[memberBucket(name, memberBuckets())]; *link;
       link = &(*link)->memberNext_) {
    if ((*link)->name() == name) {
      // Holds the member while its link is overwritten; otherwise that assignment could destroy
      // the member whose memberNext_ is being read.
      Ptr<ZunConstraint> const gone = *link;
      *link = gone->memberNext_;
      gone->memberNext_ = nullptr;
      --members_;
      return;
    }
  }
}

Ptr<ZunAttr> ZunAttr::attrIs(Name const& name, ZunType const* valueType, ZunType const* keyType, void const*,
                             AttrFlags flags, AttributeId id) {
  Ptr<ZunAttr> const attr = new ZunAttr(owner_, name, valueType, keyType, flags, 0, id);
  memberIs(attr);
  return attr;
}

void ZunAttr::memberBucketsDouble() {
  // Starts as the new, empty table of double size; after the swap it holds the old chains.
  std::vector<Ptr<ZunConstraint>> old(buckets_.size() * 2);
  old.swap(buckets_);
  for (Ptr<ZunConstraint>& head : old) {
    for (Ptr<ZunConstraint> member = std::move(head); member;) {
      // Taken out first, because memberNext_ is about to point into the new bucket. Members go in
      // at the front, so their order within a chain can change.
      Ptr<ZunConstraint> next = std::move(member->memberNext_);
      Ptr<ZunConstraint>& bucket = buckets_[memberBucket(member->name(), memberBuckets())];
      member->memberNext_ = std::move(bucket);
      bucket = std::move(member);
      member = std::move(next);
    }
  }
}

ZunType::ZunType(Name const& name, ZunType const* scope, ZunType const* base, ZunTypeFlags flags)
    : Entity(name),
      scope_(scope),
      base_(base),
      qualifiedName_(scope ? Name(scope->qualifiedName() + "::" + name) : name),
      typeFlags_(flags.bits()),
      attrList_(new ZunAttr(name)) {
  attrList_->owner_ = this;
  ZunType::typeFlagsDoEmbeddedWriteConstraints();
}

ZunType::~ZunType() = default;

// Passes the mark on to the names, attributes and queue nodes the type holds. Clearing the flag
// does not undo any of that.
void ZunType::isNondestructingIs(bool nondestructing) {
  Entity::isNondestructingIs(nondestructing);
  if (!nondestructing) return;
  for (Name const* n : {&name_, &qualifiedName_, &typeNodeName_}) n->zunShareWithThreads();
  for (auto const* names : {&constructorArgNames_, &constructorArgTypes_}) {
    for (Name const& n : *names) n.zunShareWithThreads();
  }
  attrList_->zunShareWithThreads();  // its members are the queue's attributes
  for (AttributeQ::IteratorConst i(&attributeQ_); i.node(); ++i) i.node()->isNondestructingIs(true);
  if (valAttr_) valAttr_->zunShareWithThreads();
  if (defaultCollection_) defaultCollection_->zunShareWithThreads();
}

// Repeating a binding does nothing. A name taken by another type throws, and so does a type bound
// as "A::X" and now offered as "B::X". The checks come before the first change, so a refusal
// leaves the map and the type as they were.
void ZunType::typeNodeIs(ZunType* type, Name const& qualifiedName) {
  if (!type) throwRangeException("typeNodeIs: no type for " + qualifiedName);
  TypeNodes& nodes = typeNodes();
  std::lock_guard lock(nodes.mutex);
  auto const it = nodes.types.find(qualifiedName);
  if (it != nodes.types.end()) {
    if (it->second != type) throwRangeException("type name " + qualifiedName + " is bound to another type");
    return;
  }
  if (!type->typeNodeName_.empty()) {
    throwRangeException("type " + type->typeNodeName_ + " cannot also be bound as " + qualifiedName);
  }
  nodes.types.emplace(qualifiedName, type);
  // isNondestructingIs may already have run over the type's names, so a name set later has to be
  // made shareable here.
  type->typeNodeName_ = type->sharedIfNondestructing(qualifiedName);
}

ZunType* ZunType::typeNode(Name const& qualifiedName) {
  TypeNodes& nodes = typeNodes();
  std::lock_guard lock(nodes.mutex);
  auto const it = nodes.types.find(qualifiedName);
  return it == nodes.types.end() ? nullptr : it->second;
}

Ptr<Entity> ZunType::newEntity(Name const&, Dir*) const {
  throwRangeException("no factory for " + (typeNodeName_.empty() ? qualifiedName_ : typeNodeName_));
}

Ptr<Entity> ZunType::newEntity(Ptr<NboAttrLog::In> const&, PtrInterface::NotifieeConst::Zun_BitSet, unsigned,
                               PtrInterface*) const {
  return ZunType::newEntity(Name(), nullptr);  // the same refusal
}

void ZunType::childAttrLogIs(Ptr<ZunAttr const> const&, Ptr<PtrInterface> const&,
                             Ptr<NboAttrLog::Out> const&) const {}

Ptr<GenericIf> ZunType::genericIf(void const*, bool) const { GenericIf::throwTypeException(name()); }

Ptr<GenericIf> ZunType::genericIf(GenericIf const*, bool) const { GenericIf::throwTypeException(name()); }

Ptr<GenericIf> ZunType::genericIf(String8 const&, bool) const { GenericIf::throwTypeException(name()); }

Ptr<GenericIf> ZunType::genericIf_(PtrInterface*, bool) const { GenericIf::throwTypeException(name()); }

Ptr<GenericIf> ZunType::genericIf(PtrInterface* object, bool isConst) {
  if (!object) return nullptr;
  // The type is asked of the object, not taken from the caller; PtrInterface's own type serves an
  // object that reports none.
  ZunType const* const type = object->fwkType();
  return (type ? type : PtrInterface::_fwkType())->genericIf_(object, isConst);
}

void ZunType::sizeIs(unsigned size) { size_ = size; }

void ZunType::derivedTypeQEnq(Ptr<ZunType> const& derived) {
  if (!derived) return;
  for (Ptr<ZunType> const& d : derivedTypes_) {
    if (d == derived) return;
  }
  derivedTypes_.push_back(derived);
}

void ZunType::typeFlagsDoEmbeddedWriteConstraints() {
  // An enum type is itself the type of its "value" attribute, id 1. The name test makes a second
  // call harmless: the queue, unlike attrList_, would take a duplicate.
  if (isEnumType() && !attrList_->attr(Name("value"))) {
    attributeQEnq(new ZunAttr(this, Name("value"), this, nullptr, {0, 0}, 0, 1));
  }
}

void ZunType::attributeQEnq(Ptr<ZunAttr> const& attr) {
  ZunAttributeQ* const node = attributeQ_.enq(attr);
  attrList_->memberIs(attr);
  // isNondestructingIs marked only the nodes present when it ran.
  if (node && isNondestructing()) node->isNondestructingIs(true);
}

ZunAttr const* ZunType::attrOfId(AttributeId id) const {
  for (AttributeQ::IteratorConst i(&attributeQ_); i.node(); ++i) {
    if (i.ptr(False)->id() == id) return i.ptr(False);
  }
  return nullptr;
}

template <class Node, class Key, class Element>
LinkQueue<Node, Key, Element>::~LinkQueue() {
  // One node at a time: each goes once the head has moved past it, so no chain is released recursively.
  while (head_) head_ = head_->next();
}

template <class Node, class Key, class Element>
Node* LinkQueue<Node, Key, Element>::enq(Ptr<Element> const& element) {
  Key const key = nextKey_++;
  // The key after the largest wraps to 0, which is skipped: after 4294967295 comes 1.
  if (nextKey_ == 0) nextKey_ = 1;
  return enq(element, key, nullptr);
}

// A null before means the end. With A and B queued, X before B finds A as after, then links X to B
// and A to X. A before that is not in the queue gives null and changes nothing.
template <class Node, class Key, class Element>
Node* LinkQueue<Node, Key, Element>::enq(Ptr<Element> const& element, Key key, Node* before) {
  Node* const after = before == head() ? nullptr : predecessor(before);
  if (before != head() && !after) return nullptr;
  Ptr<Node> const node = new Node(element, key);
  // Linked first, so that the new node holds the rest of the chain before the old reference to it
  // is replaced below.
  node->nextIs(before);
  if (after) {
    after->nextIs(node.ptr());
  } else {
    head_ = node;
  }
  if (!before) tail_ = node.ptr();
  ++version_;
  ++count_;
  return node.ptr();
}

template <class Node, class Key, class Element>
bool LinkQueue<Node, Key, Element>::del(Node* node) {
  if (!node) return false;
  // The queue may own the last reference, and node is still read while it is being unlinked.
  Ptr<Node> const held = node;
  Node* const before = node == head() ? nullptr : predecessor(node);
  if (node != head() && !before) return false;
  if (before) {
    before->nextIs(node->next());
  } else {
    head_ = node->next();
  }
  // before is null when the only node goes, which leaves tail_ null as well.
  if (tail_ == node) tail_ = before;
  ++version_;
  --count_;
  return true;
}

// For null this finds the last node, whose next is null; enq relies on that to append. The head
// and a node outside the chain give null.
template <class Node, class Key, class Element>
Node* LinkQueue<Node, Key, Element>::predecessor(Node const* node) const {
  Node* n = head();
  while (n && n->next() != node) n = n->next();
  return n;
}

// The member templates are defined in this file, so a queue with other arguments needs its own
// instantiation here.
template class LinkQueue<ZunType::ZunAttributeQ, unsigned, ZunAttr>;

}  // namespace Zun
