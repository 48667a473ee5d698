// Demuxers: the tables by entity id, flow-out service, reception of frames and records, and the
// process's demuxer manager.
#include <Zun/Demuxer>
#include <Zun/Exception>
#include <Zun/StreamAdapter>
#include <Zun/Type>

#include <algorithm>
#include <bit>
#include <iterator>

namespace Zun {

namespace {

[[noreturn]] void formatError(String8 const& text) { throw AttrLogFormatException(text, {}); }

String8 idText(EntityId id) { return format("0x%08x%08x", id.high, id.low); }

// A frame for an id no adapter has; apart from the dispatch, which runs for every frame.
[[noreturn, gnu::cold, gnu::noinline]] void unknownEntity(NboAttrLog::MsgHeader const& header) {
  formatError("attribute log: unknown entity id " + idText(header.entityId) +
              format(" (attribute %d)", header.attrId));
}

// What a message is applied with when the adapter is not to re-send: no input of its own.
Ptr<NboAttrLog::In> const noInput;

}  // namespace

Ptr<NboAttrLog::Demuxer> demuxFor(Ptr<Connection::In> const& in) {
  Ptr<Connection> const c = in ? in->connection() : nullptr;
  return c ? c->demuxer() : nullptr;
}

NboAttrLog::DemuxerManager* globalNboAttrLogDemuxerManager() {
  // Never destroyed: demuxers may go after the statics. Every thread counts it: atomically.
  static NboAttrLog::DemuxerManager* const manager = [] {
    auto* m = new NboAttrLog::DemuxerManager;
    m->referencesInc();
    m->isNondestructingIs(true);
    return m;
  }();
  return manager;
}

namespace NboAttrLog {

// DemuxerManager

namespace {
std::string keyOf(Name const& name) { return std::string(reinterpret_cast<char const*>(name.chars()), name.length()); }
}  // namespace

void DemuxerManager::demuxerIs(Ptr<BaseDemuxer> const& d) {
  Name const name = d->name();
  std::string key = keyOf(name);
  std::lock_guard const lock(mutex_);
  auto const [at, added] = demuxers_.try_emplace(std::move(key));
  if (!added) throw RangeException("demuxer name '" + name + "' in use", {});
  at->second = d;
}

void DemuxerManager::demuxerDel(Ptr<BaseDemuxer> const& d) {
  std::string const key = keyOf(d->name());
  Ptr<BaseDemuxer> gone;  // released outside the lock: its destructor may take it again
  {
    std::lock_guard const lock(mutex_);
    auto const at = demuxers_.find(key);
    if (at == demuxers_.end() || at->second != d) return;
    gone = std::move(at->second);
    demuxers_.erase(at);
  }
}

BaseDemuxer* DemuxerManager::demuxer(Name const& name) const {
  std::string const key = keyOf(name);
  std::lock_guard const lock(mutex_);
  auto const at = demuxers_.find(key);
  return at == demuxers_.end() ? nullptr : at->second.ptr();
}

std::size_t DemuxerManager::demuxers() const {
  std::lock_guard const lock(mutex_);
  return demuxers_.size();
}

void DemuxerManager::NboDemuxerIterator::seek(std::map<std::string, Ptr<BaseDemuxer>>::const_iterator i) {
  current_ = nullptr;
  for (auto const end = manager_->demuxers_.end(); i != end; ++i) {
    if (auto* const d = dynamic_cast<Demuxer*>(i->second.ptr())) {
      key_ = i->first;
      current_ = d;
      return;
    }
  }
}

// Demuxer: tables

void Demuxer::ReactorTable::insert(EntityId const& id, Ptr<StreamAdapter> const& sa) {
  // At most half the slots in use or removed, so that a lookup's run stays short and ends. A rehash
  // leaves a quarter in use, in as few slots as that takes: a table that mostly emptied shrinks at
  // its next insertion (not at a removal, which a walk may make).
  std::size_t const slots = slots_ ? mask_ + 1 : 0;
  if (2 * (std::size_t{members_} + removed_ + 1) > slots || (slots > 64 && 16 * std::size_t{members_} < slots)) {
    std::size_t fitted = 16;
    while (4 * (std::size_t{members_} + 1) > fitted) fitted *= 2;
    rehash(fitted);
  }
  std::size_t i = slotOf(id);
  while (slots_[i].sa) i = (i + 1) & mask_;
  if (!(slots_[i].id == EntityId{})) --removed_;  // a removed slot taken again
  slots_[i].id = id;
  slots_[i].sa = sa;
  ++members_;
}

std::optional<Demuxer::ReactorTable::Entry> Demuxer::ReactorTable::take(EntityId const& id) {
  if (members_ == 0) return std::nullopt;
  for (std::size_t i = slotOf(id);; i = (i + 1) & mask_) {
    Entry& e = slots_[i];
    if (e.sa) {
      if (!(e.id == id)) continue;
      Entry taken{id, std::move(e.sa)};
      // Marked removed: a later lookup's run goes on past it. The id {0, 0} marks free slots only.
      e.id = EntityId{0, 1};
      --members_;
      ++removed_;
      return taken;
    }
    if (e.id == EntityId{}) return std::nullopt;
  }
}

void Demuxer::ReactorTable::clear() {
  std::unique_ptr<Entry[]> const gone = std::move(slots_);
  std::size_t const slots = gone ? mask_ + 1 : 0;
  mask_ = 0;
  shift_ = 63;
  members_ = 0;
  removed_ = 0;
  ++generation_;
  for (std::size_t i = 0; i < slots; ++i) {
    Ptr<StreamAdapter> const sa = std::move(gone[i].sa);
  }
}

void Demuxer::ReactorTable::rehash(std::size_t slots) {
  std::unique_ptr<Entry[]> old = std::move(slots_);
  std::size_t const oldSlots = old ? mask_ + 1 : 0;
  slots_ = std::make_unique<Entry[]>(slots);
  mask_ = slots - 1;
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
  removed_ = 0;
  ++generation_;
  for (std::size_t j = 0; j < oldSlots; ++j) {
    if (!old[j].sa) continue;
    std::size_t i = slotOf(old[j].id);
    while (slots_[i].sa) i = (i + 1) & mask_;
    slots_[i] = std::move(old[j]);
  }
}

Demuxer::Demuxer(Name const& name, Ptr<In> const& in, Ptr<Out> const& out)
    : BaseDemuxer(name), in_(in), out_(out) {}

Demuxer::~Demuxer() {
  // An adapter that outlives the demuxer must not keep a mark that a later one could match.
  for (Ptr<StreamAdapter> const& sa : serviced_) {
    if (sa) sa->servicedBy_ = nullptr;
  }
}

void Demuxer::servicedDel(StreamAdapter& sa) {
  sa.servicedBy_ = nullptr;
  if (NboAttrLog::FlowOut* const fo = sa.flowOut_.ptr()) fo->due_ = false;
}

Ptr<FlowIn> Demuxer::flowInIs(EntityId const& id) {
  if (FlowIn* const r = flowIns_[id]) return r;
  Ptr<FlowIn> record = std::move(spareFlowIn_);
  if (record && record->references() == 1 && !record->iter()) {
    record->reuseFor(id);
  } else {
    record = new FlowIn(id);
  }
  flowIns_.newMember(record, FlowInTable::reversedHash(id));
  return record;
}

Ptr<FlowIn> Demuxer::flowInDel(EntityId const& id) {
  Ptr<FlowIn> const r = flowIns_[id];
  if (!r) return nullptr;
  flowIns_.deleteMember(r);
  return r;
}

void Demuxer::reactorIs(Ptr<StreamAdapter> const& sa) {
  drivenHere();
  lastReactor_ = nullptr;
  if (sa->entityId() == EntityId{}) sa->entityIdIs(entityIdNew());
  EntityId const id = sa->entityId();
  std::optional<ReactorTable::Entry> replaced;  // released after the new one is in
  if (StreamAdapter* const old = reactors_[id]) {
    if (old == sa.ptr()) return;
    replaced = reactors_.take(id);
  }
  reactors_.insert(id, sa);
}

Ptr<StreamAdapter> Demuxer::reactorDel(EntityId const& id) {
  lastReactor_ = nullptr;
  std::optional<ReactorTable::Entry> const e = reactors_.take(id);
  if (!e) return nullptr;
  // What arrived in pieces for the id is no one's now: an entity that takes the id later starts afresh.
  flowInDel(id);
  if (e->sa->servicedBy_ == this) {
    StreamAdapter& sa = *e->sa;
    if (NboAttrLog::FlowOut const* const fo = sa.flowOut_.ptr(); fo && fo->due_) {
      std::vector<Due>& list = sa.dueSlot_ & dueLateBit ? dueLate_ : due_;
      std::uint32_t const slot = sa.dueSlot_ & ~dueLateBit;
      // Not there when a service under way holds it: the service passes it over.
      if (slot < list.size() && list[slot].sa.ptr() == &sa) list[slot].sa = nullptr;
    }
    servicedDel(sa);
    serviced_[sa.servicedSlot_] = nullptr;
    if (++servicedHoles_ * 2 > serviced_.size()) {
      std::erase(serviced_, nullptr);
      servicedHoles_ = 0;
      for (std::size_t i = 0; i < serviced_.size(); ++i) serviced_[i]->servicedSlot_ = static_cast<std::uint32_t>(i);
    }
  }
  return e->sa;
}

EntityId Demuxer::entityIdNew() {
  EntityId id{nextEntityId_, entityIdEnd_};
  while (reactors_[id]) id.low += 2;
  nextEntityId_ = id.low + 2;
  return id;
}

bool Demuxer::checkEphemeralEntityDeletion(Ptr<Entity> const& child, EntityId const& eid, bool) {
  if (!child) return false;
  Ptr<Entity::ZunNboAttrLogSa> const sa = child->zunNboAttrLogSa(out_);
  return sa && (sa->entityId().low & 1) && !(sa->entityId() == eid);
}

void Demuxer::entityIdCheck() {
  if (entityIdRefusals_ == 0) return;
  if (entityIdGrants_ != 0) {
    --entityIdGrants_;
    return;
  }
  --entityIdRefusals_;
  throw EntityIdUnavailableException("entity id not yet available", {});
}

void Demuxer::recordCheck() {
  if (recordRefusals_ == 0) return;
  --recordRefusals_;
  throw AttrLogRecordException("attribute log: record refused", {});
}

void Demuxer::createFlowOut(Ptr<StreamAdapter> const& sa, ConnectDesc const& desc, bool flag,
                            AttributeId first) {
  if (!sa || sa->flowOut()) return;
  Ptr<FlowOut> const fo = sa->flowOutIs(sa->nboAttrLogOut(), desc, flag, first);
  sa->zunFlowOutIs(fo);
  if (sa->servicedBy_ != this) {
    sa->servicedBy_ = this;
    sa->servicedSlot_ = static_cast<std::uint32_t>(serviced_.size());
    serviced_.push_back(sa);
  }
  if (!fo) return;
  fo->serviceOrder_ = nextServiceOrder_++;
  flowOutDue(*fo);
}

void Demuxer::flowOutDue(FlowOut& fo) {
  if (fo.due_ || !fo.adapter_ || fo.adapter_->servicedBy_ != this) return;
  fo.due_ = true;
  bool const late = !due_.empty() && due_.back().order > fo.serviceOrder_;
  std::vector<Due>& list = late ? dueLate_ : due_;
  fo.adapter_->dueSlot_ = static_cast<std::uint32_t>(list.size()) | (late ? dueLateBit : 0);
  list.push_back({fo.serviceOrder_, fo.adapter_});
}

bool Demuxer::flowOutBudgetDec() {
  if (flowOutBudgetLeft_ == 0) return false;
  if (flowOutBudgetLeft_ != 0xffffffffu) --flowOutBudgetLeft_;
  return true;
}

void Demuxer::close() {
  Ptr<Demuxer> const keep = this;
  globalNboAttrLogDemuxerManager()->demuxerDel(keep);
  // Taken out first: releasing an adapter must find the tables already empty.
  std::vector<Ptr<StreamAdapter>> const serviced = std::move(serviced_);
  std::vector<std::pair<Name, Ptr<Entity>>> const mirrors = std::move(mirrors_);
  std::unordered_map<Entity const*, Ptr<Entity>> const displaced = std::move(displaced_);
  displaced_.clear();
  serviced_.clear();
  servicedHoles_ = 0;
  for (Ptr<StreamAdapter> const& sa : serviced) {
    if (sa) sa->servicedBy_ = nullptr;
  }
  due_.clear();
  dueLate_.clear();
  mirrors_.clear();
  mirrorIndex_.clear();
  lastReactor_ = nullptr;
  reactors_.clear();
  flowIns_.emptyAllBucketsG(flowIns_.zunVTable());
  spareFlowIn_ = nullptr;
}

Ptr<Entity> Demuxer::mirror(Name const& name) const {
  auto const i = mirrorIndex_.find(keyOf(name));
  return i == mirrorIndex_.end() ? nullptr : mirrors_[i->second].second;
}

void Demuxer::mirrorDel(Entity const* e) {
  if (!e) return;
  auto const i = mirrorIndex_.find(keyOf(e->name()));
  if (i == mirrorIndex_.end() || mirrors_[i->second].second.ptr() != e) {
    if (auto const d = displaced_.find(e); d != displaced_.end()) {
      Ptr<Entity> const gone = std::move(d->second);
      displaced_.erase(d);
    }
    return;
  }
  std::size_t const at = i->second;
  mirrorIndex_.erase(i);
  // The mirror goes after the tables forget it: releasing it may reach this demuxer again.
  Ptr<Entity> const gone = std::move(mirrors_[at].second);
  mirrors_.erase(mirrors_.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto& [k, place] : mirrorIndex_) place -= place > at;
}

// Demuxer: driving

Ptr<Entity::ZunNboAttrLogSa> Demuxer::streamEntity(Ptr<Entity> const& e,
                                                   PtrInterface::NotifieeConst::Zun_BitSet flags) {
  if (!e) throwRangeException("null ValidPtr");
  drivenHere();
  if (Ptr<Entity::ZunNboAttrLogSa> const hung = hungChild(e)) return hung;
  Ptr<Entity::ZunNboAttrLogSa> const held = e->zunNboAttrLogSa(out_);
  ValidPtr<Entity::ZunNboAttrLogSa> const sa = e->zunNboAttrLogSaIs(flags, 0, out_, nullptr);
  if (held == sa && sa->zunHoldsGrantedId()) {
    // Streamed here already: the peer gets it whole again. A fresh flow-out owes everything, and the
    // record comes with the instantiating children, which may have to wait on it.
    if (Ptr<FlowOut> const old = sa->flowOut()) {
      sa->freeResyncState(old);
      sa->zunFlowOutIs(nullptr);
    }
    createFlowOut(sa, ConnectDesc::unnamed(), false, 0);
    sa->zunInstantiateSerialize();
    return sa;
  }
  reactorIs(sa);
  sa->doSerializeOrphan();
  createFlowOut(sa, ConnectDesc::unnamed(), false, 0);
  return sa;
}

Ptr<Entity::ZunNboAttrLogSa> Demuxer::hungChild(Ptr<Entity> const& e) {
  Ptr<Entity> const parent = e->parent();
  if (!parent || !parent->zunNboAttrLogSa(out_)) return nullptr;
  ZunType const* const type = parent->fwkType();
  ZunAttr const* const attr = type ? type->attrOfId(e->parentAttributeId()) : nullptr;
  if (!attr) return nullptr;
  type->childAttrLogIs(attr, e, out_);
  Ptr<Entity::ZunNboAttrLogSa> const sa = e->zunNboAttrLogSa(out_);
  return sa && sa->zunHoldsGrantedId() ? sa : nullptr;
}

unsigned Demuxer::processInput() {
  Ptr<Demuxer> const keep = this;
  drivenHere();
  unsigned handled = 0;
  MsgHeader header;
  unsigned n;
  while (in_->nextMsgHeader(header, n)) {
    ++handled;
    try {
      dispatch(header, n);
    } catch (...) {
      in_->frameEnd();
      throw;
    }
    in_->frameEnd();
  }
  return handled;
}

void Demuxer::dispatch(MsgHeader const& header, unsigned n) {
  if (header.entityId == wholeEntityRecordEntityId && header.attrId == wholeEntityRecordId &&
      in_->frameToken() == Connection::Out::beginToken) {
    return recordIs(n);
  }
  Ptr<StreamAdapter> const sa = receivingReactor(header.entityId);
  if (!sa) [[unlikely]] unknownEntity(header);
  if (in_->frameToken() == Connection::Out::markerToken) {
    unsigned const type = in_->nextU32();
    unsigned const count = in_->nextU32();
    sa->handleAttrTransaction(header.attrId, type, count);
    Ptr<FlowIn> record = flowIn(header.entityId);
    if (record && record->handlingTransaction()) {
      flowInDel(header.entityId);
      if (record->references() == 1 && !record->iter()) spareFlowIn_ = std::move(record);
    }
    return;
  }
  sa->handleAttrDeserialization(header.attrId, 0, n, resendOnReceive_ ? in_ : noInput);
}

// A record: every section is read and checked before anything is made.
void Demuxer::recordIs(unsigned) {
  auto section = [this](Out::PayloadSection k) {
    if (in_->bytesLeft() == 0 || in_->nextPayloadSection() != k) {
      formatError(format("attribute log: record section %u missing", unsigned{k}));
    }
  };
  section(Out::typeSection);
  Name const typeName = in_->nextTypeId().name();
  // A derived type's record names its base types too; a type name's length never starts with a selector.
  while (in_->bytesLeft() != 0) {
    unsigned const at = in_->payloadPosition();
    Out::PayloadSection const next = in_->nextPayloadSection();
    in_->payloadPositionIs(at);
    if (next == Out::nameSection || next == Out::entityIdSection || next == Out::typeSection) break;
    in_->nextTypeId();
  }
  section(Out::nameSection);
  unsigned const namePosition = in_->payloadPosition();
  Name const name = in_->nextString();
  section(Out::entityIdSection);
  EntityId const id = in_->nextEntityId();

  if (!lastRecordType_ || !(typeName == lastRecordTypeName_)) {
    lastRecordType_ = ZunType::typeNode(typeName);
    lastRecordTypeName_ = typeName;
  }
  ZunType* const type = lastRecordType_;
  if (!type) formatError("attribute log: unknown type name '" + typeName + "'");
  if (!type->isEntity()) formatError("attribute log: '" + typeName + "' is not an entity type");
  if (id == EntityId{} || id == wholeEntityRecordEntityId)
    formatError("attribute log: entity id " + idText(id) + " is reserved");
  if (Ptr<StreamAdapter> const old = reactor(id)) {
    Entity const* const e = old->zunNotifierEntity();
    if (e && e->fwkType() == type && e->name() == name) return;  // the same record again
    formatError("attribute log: entity id " + idText(id) + " already in use");
  }

  in_->payloadPositionIs(namePosition);
  Ptr<Entity> entity;
  {
    MsgChannel::DeserializingEidAnchor const anchor(id, nullptr);
    try {
      entity = type->newEntity(in_, mirrorFlags_, 0, nullptr);
    } catch (RangeException const& e) {
      // A type the peer may name but this process cannot make, such as one without a factory.
      formatError("attribute log: record of '" + typeName + "': " + e.message());
    }
  }
  if (!entity) throwInternalException("attribute log: the type made no entity for '" + typeName + "'");
  ValidPtr<Entity::ZunNboAttrLogSa> const sa = entity->zunNboAttrLogSaIs(mirrorFlags_, 0, out_, nullptr);
  sa->entityIdIs(id);
  reactorIs(sa);
  // A mirror has nothing to send until it changes: it never echoes the whole entity back.
  createFlowOut(sa, ConnectDesc::unnamed(), false, nothingMarked);
  std::string const key = keyOf(name);
  if (auto const i = mirrorIndex_.find(key); i != mirrorIndex_.end()) {
    // A record under a name already mirrored: the new mirror takes the last place.
    Ptr<Entity>& old = mirrors_[i->second].second;
    if (old != entity) displaced_[old.ptr()] = std::move(old);
    mirrors_.erase(mirrors_.begin() + static_cast<std::ptrdiff_t>(i->second));
    for (auto& [k, at] : mirrorIndex_) at -= at > i->second;
  }
  mirrorIndex_[key] = mirrors_.size();
  mirrors_.emplace_back(name, entity);
}

unsigned Demuxer::serviceFlowOuts() {
  Ptr<Demuxer> const keep = this;
  drivenHere();
  unsigned walks = 0;
  auto walk = [&](StreamAdapter& sa, FlowOut& fo, AttributeId from) {
    flowOutBudgetLeft_ = flowOutBudget_;
    ++walks;
    AttributeId const r = sa.handleAttrFlowOut(from);
    fo.resumeAttrIdIs(r);
    return r;
  };
  // Only the due flow-outs, in the order they were made; one that is still dirty after its walk is
  // due again for the next service, and so is every one this service did not reach.
  std::vector<Due> due = std::move(due_);
  std::vector<Due> late = std::move(dueLate_);
  due_.clear();
  dueLate_.clear();
  auto const left = [](Due const& d) { return !d.sa; };
  std::erase_if(due, left);
  std::erase_if(late, left);
  // The order is that of the flow-out each adapter has now. Each run is sorted already unless a
  // flow-out was replaced, so the service merges the two instead of sorting them.
  auto const earlier = [](Due const& x, Due const& y) { return x.order < y.order; };
  auto const inOrder = [&](std::vector<Due>& run) {
    for (Due& d : run) {
      FlowOut const* const fo = d.sa->flowOut_.ptr();
      d.order = fo ? fo->serviceOrder_ : ~0ul;
    }
    if (!std::is_sorted(run.begin(), run.end(), earlier)) std::sort(run.begin(), run.end(), earlier);
  };
  inOrder(due);
  if (!late.empty()) {
    inOrder(late);
    std::vector<Due> merged;
    merged.reserve(due.size() + late.size());
    std::merge(std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()),
               std::make_move_iterator(late.begin()), std::make_move_iterator(late.end()),
               std::back_inserter(merged), earlier);
    due = std::move(merged);
  }
  std::size_t next = 0;
  auto settle = [this](StreamAdapter& sa) {
    Ptr<FlowOut> const fo = sa.flowOut();
    if (!fo) return;
    fo->due_ = false;
    if (fo->hasDirtyAttributes()) flowOutDue(*fo);
  };
  try {
    for (; next < due.size(); ++next) {
      StreamAdapter& sa = *due[next].sa;
      Ptr<FlowOut> const fo = sa.flowOut();
      if (!fo || sa.servicedBy_ != this) continue;
      if (fo->hasDirtyAttributes()) {
        AttributeId const from = fo->resumeAttrId();
        try {
          // A walk resumed past some attributes leaves those before it for one walk from the start.
          if (walk(sa, *fo, from) == 0 && from != 0 && fo->hasDirtyAttributes()) walk(sa, *fo, 0);
        } catch (...) {
          // The adapter's error, as a slot's; what was not sent stays marked for the next service.
          auto* const entitySa = dynamic_cast<Entity::ZunNboAttrLogSa*>(&sa);
          if (!entitySa) throw;
          entitySa->Entity::ZunNboAttrLogSa::onNotificationException(fo->attrId());
        }
      }
      settle(sa);
    }
  } catch (...) {
    for (; next < due.size(); ++next) settle(*due[next].sa);
    throw;
  }
  return walks;
}

}  // namespace NboAttrLog

}  // namespace Zun
