// Type objects, attribute descriptors and the attribute queue: the framework's half.
#include <Zun/Type>

#include <utility>

namespace Zun {

ZunConstraint::ZunConstraint(Name const& name) : name_(name) {}

Name ZunConstraint::name() const { return name_; }

ZunAttr::ZunAttr(Name const& name) : ZunConstraint(name) {}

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
  if (++members_ > memberBuckets()) memberBucketsDouble();
}

void ZunAttr::memberBucketsDouble() {
  std::vector<Ptr<ZunConstraint>> old(buckets_.size() * 2);
  old.swap(buckets_);
  for (Ptr<ZunConstraint>& head : old) {
    for (Ptr<ZunConstraint> member = std::move(head); member;) {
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
      attrList_(new ZunAttr(name)) {}

ZunType::~ZunType() = default;

void ZunType::sizeIs(unsigned size) { size_ = size; }

// The stand-in keeps no write constraints.
void ZunType::typeFlagsDoEmbeddedWriteConstraints() {}

void ZunType::attributeQEnq(Ptr<ZunAttr> const& attr) {
  attributeQ_.enq(attr);
  attrList_->memberIs(attr);
}

template <class Node, class Key, class Element>
LinkQueue<Node, Key, Element>::~LinkQueue() {
  // One node at a time: each goes once the head has moved past it, so no chain is released recursively.
  while (head_) head_ = head_->next();
}

template <class Node, class Key, class Element>
Node* LinkQueue<Node, Key, Element>::enq(Ptr<Element> const& element) {
  Key const key = nextKey_++;
  if (nextKey_ == 0) nextKey_ = 1;
  return enq(element, key, nullptr);
}

template <class Node, class Key, class Element>
Node* LinkQueue<Node, Key, Element>::enq(Ptr<Element> const& element, Key key, Node* before) {
  Node* const after = before == head() ? nullptr : predecessor(before);
  if (before != head() && !after) return nullptr;
  Ptr<Node> const node = new Node(element, key);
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
  Ptr<Node> const held = node;
  Node* const before = node == head() ? nullptr : predecessor(node);
  if (node != head() && !before) return false;
  if (before) {
    before->nextIs(node->next());
  } else {
    head_ = node->next();
  }
  if (tail_ == node) tail_ = before;
  ++version_;
  --count_;
  return true;
}

template <class Node, class Key, class Element>
Node* LinkQueue<Node, Key, Element>::predecessor(Node const* node) const {
  Node* n = head();
  while (n && n->next() != node) n = n->next();
  return n;
}

template class LinkQueue<ZunType::ZunAttributeQ, unsigned, ZunAttr>;

}  // namespace Zun
