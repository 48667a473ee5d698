// Stream adapters: the entity's defaults, the adapter's stream state and policies, flow-outs,
// flow-in records and message channels.
#include <Zun/Demuxer>
#include <Zun/Exception>
#include <Zun/StreamAdapter>
#include <Zun/Type>

#include <algorithm>

namespace Zun {

// The entity's defaults: an entity of a type that is not streamed has no adapter.

Ptr<Entity::ZunNboAttrLogSa> Entity::zunNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const {
  // Casting const away and forwarding keeps one place where the adapter is found, so both
  // overloads give the same answer.
  return const_cast<Entity*>(this)->zunNboAttrLogSa(out);
}

Ptr<Entity::ZunNboAttrLogSa> Entity::zunNboAttrLogSa(Ptr<NboAttrLog::Out const> const&) { return nullptr; }

Ptr<Entity::ZunNboAttrLogSa> Entity::zunNboAttrLogSaForMsgChannel(Ptr<ZunNboAttrLogSa> const&) const {
  return nullptr;
}

ValidPtr<Entity::ZunNboAttrLogSa> Entity::zunNboAttrLogSaIs(PtrInterface::NotifieeConst::Zun_BitSet, unsigned,
                                                            Ptr<NboAttrLog::Out> const&, PtrInterface*) {
  return Ptr<ZunNboAttrLogSa>();
}

Ptr<Entity::ZunNboAttrLogSa> Entity::zunNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const&) { return nullptr; }

String8 Entity::fullName() const {
  // Recurses up to the entity without a parent, which gives just its own name: "c" under "b" under
  // "a" yields "a/b/c". The chain of parents must end, or this never returns.
  Ptr<Entity const> const up = parent();
  return up ? up->fullName() + "/" + name() : String8(name());
}

// StreamAdapter

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(unsigned n) {
  // The largest mode is itself accepted; n is unsigned, so this one comparison covers the whole
  // range before the cast.
  if (n > syncModeIncremental) throw RangeException(format("unknown sync mode %u", n), {});
  return static_cast<SyncMode>(n);
}

StreamAdapter::StreamAdapter(Zun_BitSet flags, unsigned n, Ptr<NboAttrLog::Out> const& out,
                             PtrInterface* owner)
    : n_(n), owner_(owner) {
  flags_ = flags;
  // Construction only binds the output and the demuxer behind it. Registration and the first
  // flow-out wait for zunOnInit() or doEntityIdIs().
  nboAttrLogOutIs(out);
}

StreamAdapter::~StreamAdapter() {
  // The flow-out points back without owning the adapter and may outlive it; the cleared pointer is
  // what FlowOut::zunDueIs() tests before using it.
  if (flowOut_) flowOut_->adapter_ = nullptr;
}

void StreamAdapter::nboAttrLogOutIs(Ptr<NboAttrLog::Out> const& out) {
  out_ = out;
  // The demuxer is found through the output's connection and that connection's input. A null or
  // unconnected output clears it, after which zunOnInit() does nothing and zunEntityIdOnOutput()
  // throws.
  Ptr<Connection> const c = out ? out->connection() : nullptr;
  demuxer_ = c ? demuxFor(c->in()) : nullptr;
}

void StreamAdapter::zunFlowOutIs(Ptr<NboAttrLog::FlowOut> const& flowOut) { flowOut_ = flowOut; }

namespace {

// sa answers on demux to an id that demuxer gave it (a granted id is odd).
bool holdsGrantedId(StreamAdapter const& sa, NboAttrLog::Demuxer const& demux) {
  // An odd low word is not enough: the id may since have been removed or belong to another
  // adapter, so the lookup must return this very object.
  return (sa.entityId().low & 1) && demux.reactor(sa.entityId()).ptr() == &sa;
}

}  // namespace

bool StreamAdapter::zunHoldsGrantedId() const { return demuxer_ && holdsGrantedId(*this, *demuxer_); }

EntityId StreamAdapter::zunEntityIdOnOutput() {
  if (!demuxer_) throw EntityIdUnavailableException("no entity id on an output without a demuxer", {});
  if (zunHoldsGrantedId()) return entityId_;
  demuxer_->entityIdCheck();
  demuxer_->reactorIs(this);
  // Read after reactorIs(), so that the caller gets the id under which the adapter is now
  // registered.
  return entityId_;
}

void StreamAdapter::zunOnInit() {
  // Makes a repeated call harmless: once a granted id is held, no second flow-out is created.
  if (!demuxer_ || zunHoldsGrantedId()) return;
  Ptr<NboAttrLog::Demuxer> const d = demuxer_;
  zunEntityIdOnOutput();
  d->createFlowOut(this, ConnectDesc::unnamed(), false, 0);
}

void StreamAdapter::doEntityIdIs(EntityId eid, Ptr<NboAttrLog::Demuxer> const& demux, bool replace) {
  if (!demux) return;
  // Refused before the lookup, so that neither reserved value can ever be registered for an
  // adapter.
  if (eid == EntityId{} || eid == wholeEntityRecordEntityId) {
    throw AttrLogFormatException(format("attribute log: entity id 0x%08x%08x is reserved", eid.high, eid.low), {});
  }
  Ptr<StreamAdapter> const holder = demux->reactor(eid);
  // The same id given again changes nothing, and in particular creates no second flow-out.
  if (holder.ptr() == this) return;
  // Another adapter of the same entity may hold the id and is then superseded; a different
  // entity's claim is a format error.
  if (holder && holder->zunNotifierEntity() != zunNotifierEntity()) {
    throw AttrLogFormatException(format("attribute log: entity id 0x%08x%08x already in use", eid.high, eid.low), {});
  }
  // Must come before the assignment below: entityId_ still names the old registration here, and
  // afterwards that id would be lost.
  if (replace && holdsGrantedId(*this, *demux)) demux->reactorDel(entityId_);
  entityId_ = eid;
  demux->reactorIs(this);
  // Like a mirror made from a record: nothing to send until the child changes.
  demux->createFlowOut(this, ConnectDesc::unnamed(), false, nothingMarked);
}

void StreamAdapter::doFixChildFlags(Ptr<StreamAdapter> const& child) {
  if (!child) return;
  // Whatever holds the child's changes back, and the echo mark.
  child->zun_bitSet().bitsIs(streamFlag::held | streamFlag::echoMark, false);
}

bool StreamAdapter::handlingFlowInFor(AttributeId id) const {
  // The record is looked up by this adapter's id, so the answer is false without a demuxer,
  // without a record, or while the record is for another attribute.
  Ptr<NboAttrLog::FlowIn> const record = demuxer_ ? demuxer_->flowIn(entityId_) : nullptr;
  return record && record->aid() == id;
}

bool StreamAdapter::prepareImmediateTransmission(AttributeId id, bool lacksRoom) {
  // Only the log of calls is bounded; past the limit the decision below is still made, just not
  // recorded.
  if (transmissionCallCount_ < transmissionCallLimit) transmissionCalls_[transmissionCallCount_++] = {id, lacksRoom};
  if (lacksRoom || immediateTransmissionRefused_) return false;
  // A change outside a walk that is under way waits for it: the peer gets the values in order.
  bool const walkUnderway = flowOut_ && flowOut_->resumeAttrId() != 0;
  // A nonzero resume attribute means a walk stopped part way. With 12 there, a change from outside
  // is held back, while one made with the walking flag set goes out; with 0 both go.
  return flags_.hasAny(streamFlag::walking) || !walkUnderway;
}

bool StreamAdapter::continueFlowOut() const {
  if (flowOut_ && flowOut_->paused()) return false;
  // Asks for room for the largest message, not the next one: with 4000 bytes free and a maximum of
  // 4096 the walk stops.
  if (!out_ || out_->availableSpace() < out_->maxMessageSize()) return false;
  // Tested last because it spends budget: a walk that is paused or short of room uses none.
  // Without a demuxer there is no budget to limit it.
  return !demuxer_ || demuxer_->flowOutBudgetDec();
}

void StreamAdapter::sendTransactionMarker(AttributeId id, AttrTransactionType type, unsigned n) {
  if (!out_) return;
  NboAttrLog::Out::Frame frame(out_, {entityId_, id, 0, 8, 0, 0}, Connection::Out::markerToken);
  out_ << type << n;
  frame.commit();
}

AttributeId StreamAdapter::handleAttrFlowOut(AttributeId) { return 0; }

bool StreamAdapter::readOnlyRemoteOk(AttributeId id) const {
  return std::find(readOnlyRemoteOk_.begin(), readOnlyRemoteOk_.end(), id) != readOnlyRemoteOk_.end();
}

void StreamAdapter::readOnlyRemoteOkIs(AttributeId id, bool ok) {
  // Removing first keeps each id in the list at most once, however often it is allowed, and is all
  // that disallowing needs.
  std::erase(readOnlyRemoteOk_, id);
  if (ok) readOnlyRemoteOk_.push_back(id);
}

void StreamAdapter::doBaseZunNboAttrLogSaMsg(AttributeId id, DeserializationOptions, unsigned n,
                                             Ptr<NboAttrLog::In> const& in) {
  // Notes the id, n and whether there was an input, but reads nothing from it. Messages past the
  // limit are dropped from the record.
  if (baseMsgs_.size() < recordLimit) baseMsgs_.push_back({id, n, static_cast<bool>(in)});
}

void StreamAdapter::doThrowReadOnly(Ptr<ZunAttr const> const& attr) {
  throw RangeException(
      "read-only stream refuses " + (attr ? String8(attr->name()) : String8("unknown attribute")), {});
}

Ptr<NboAttrLog::FlowOut> StreamAdapter::flowOutIs(Ptr<NboAttrLog::Out> const& out, ConnectDesc const& desc,
                                                  bool flag, AttributeId first) {
  // The new flow-out is only returned; flowOut_ changes through zunFlowOutIs().
  return new NboAttrLog::FlowOut(out, Ptr<StreamAdapter>(this), desc, flag, first);
}

void StreamAdapter::handleAttrDeserialization(AttributeId id, DeserializationOptions options, unsigned n,
                                              Ptr<NboAttrLog::In> const& in) {
  doBaseZunNboAttrLogSaMsg(id, options, n, in);
}

Entity* StreamAdapter::zunNotifierEntity() {
  // Null when the notifier is missing or is not an Entity, so callers must allow for that.
  return dynamic_cast<Entity*>(const_cast<PtrInterface*>(notifier()));
}

Entity const* StreamAdapter::zunNotifierEntity() const { return dynamic_cast<Entity const*>(notifier()); }

// Entity::ZunNboAttrLogSa

Entity::ZunNboAttrLogSa::ZunNboAttrLogSa(Zun_BitSet flags, unsigned n, Ptr<NboAttrLog::Out> const& out,
                                         PtrInterface* owner)
    : StreamAdapter(flags, n, out, owner) {}

Entity::ZunNboAttrLogSa::~ZunNboAttrLogSa() = default;

void Entity::ZunNboAttrLogSa::onZeroReferences() {}

void Entity::ZunNboAttrLogSa::onNotificationException(AttributeId id) {
  // Must run while the exception is being handled, as current_exception() is null otherwise. A
  // later failure overwrites an earlier one.
  lastNotificationError_ = std::current_exception();
  lastNotificationErrorId_ = id;
}

namespace NboAttrLog {

// FlowOut

FlowOut::FlowOut(Ptr<Out> const& out, Ptr<StreamAdapter> const& sa, ConnectDesc const& desc, bool flag,
                 AttributeId first)
    : out_(out), adapter_(sa.ptr()), desc_(desc), flag_(flag), first_(first) {}

FlowOut::~FlowOut() {
  // Freed only when a free function was supplied with the pointer; otherwise the pointer is left
  // alone.
  if (bookmark_ && bookmarkFree_) bookmarkFree_(bookmark_);
  if (valueIter_ && valueIterFree_) valueIterFree_(valueIter_);
}

void FlowOut::pendingAbortIs(AttributeId id) {
  // One entry per attribute: a repeated abort adds none, but the flow-out is still made due below.
  if (!pendingAborts_[id]) pendingAborts_.newMember(new ZunPendingAbort(id), PendingAborts::reversedHash(id));
  zunDueIs();
}

void FlowOut::zunDueIs() {
  // A flow-out already due is not handed to the demuxer again, and one whose adapter has gone is
  // never scheduled.
  if (due_ || !adapter_) return;
  if (Ptr<Demuxer> const d = adapter_->streamDemuxer()) d->flowOutDue(*this);
}

void FlowOut::pendingAbortDel(AttributeId id) {
  // An id with no pending abort is ignored. The due mark stays as it is.
  if (ZunPendingAbort* const abort = pendingAborts_[id]) pendingAborts_.deleteMember(abort);
}

// FlowIn

FlowIn::~FlowIn() {
  if (iter_ && iterFree_) iterFree_(iter_);
}

}  // namespace NboAttrLog

// MsgChannel

namespace {
Ptr<MsgChannel::Constrainer>& theConstrainer() {
  // Built on first use, so it is ready even for calls made during static initialisation. The
  // reference lets constrainerIs() replace the one shared pointer.
  static Ptr<MsgChannel::Constrainer> c;
  return c;
}
}  // namespace

Ptr<MsgChannel::Constrainer> MsgChannel::constrainer() { return theConstrainer(); }

void MsgChannel::constrainerIs(Ptr<Constrainer> const& c) { theConstrainer() = c; }

MsgChannel::DeserializingEidAnchor::~DeserializingEidAnchor() {
  // Puts back the saved id and parent when the scope ends, also by an exception, so nested anchors
  // unwind in order. The constrainer is looked up afresh: whichever is installed now receives the
  // values, and with none nothing is restored.
  if (Ptr<Constrainer> const c = constrainer()) {
    c->deserializingEidIs(savedEid_);
    c->deserializingInParentIs(savedParent_);
  }
}

}  // namespace Zun
