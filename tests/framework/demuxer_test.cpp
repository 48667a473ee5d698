// Demuxers: the flow-in and adapter tables, the iterator over attribute-log demuxers, records and
// mirrors, reception of frames, flow-out service, and the stream adapter's framework half.
#include <Zun/Demuxer>
#include <Zun/Dir>
#include <Zun/NboAttrLogFlow>
#include <Zun/StreamAdapter>
#include <Zun/Type>

#include <gtest/gtest.h>

#include "attrlog_support.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Zun::AttributeId;
using Zun::EntityId;
using Zun::Name;
using Zun::Ptr;
using Zun::String8;
using Zun::NboAttrLog::Demuxer;
using Zun::NboAttrLog::FlowIn;
using Zun::NboAttrLog::FlowOut;
using Zun::NboAttrLog::MsgHeader;
using Flags = Zun::PtrInterface::NotifieeConst::Zun_BitSet;

constexpr auto begin = Zun::Connection::Out::beginToken;
constexpr auto end = Zun::Connection::Out::endToken;

class Thing;

// A stream adapter written by hand to the generated pattern, for the attributes 6 (bool), 258 (bool)
// and 259 (u32) of a Thing.
class ThingSa : public Zun::Entity::ZunNboAttrLogSa {
 public:
  // An id's place in this array is also its bit in FlowOut::dirty and the argument of write(): 6
  // is bit 0, 258 bit 1, 259 bit 2. The walk follows this order, so a change here has to be
  // carried through all of them.
  static constexpr AttributeId ids[] = {6, 258, 259};

  class FlowOut : public Zun::NboAttrLog::FlowOut {
   public:
    FlowOut(Ptr<Zun::NboAttrLog::Out> const& out, Ptr<Zun::StreamAdapter> const& sa,
            Zun::ConnectDesc const& desc, bool flag, AttributeId first)
        : Zun::NboAttrLog::FlowOut(out, sa, desc, flag, first) {
      for (unsigned bit = 0; bit < 3; ++bit) {
        // Marks the attributes from `first` on: 0 gives 7, 258 gives 6. Compared as unsigned, a
        // negative first becomes a very large number and marks nothing.
        if (static_cast<unsigned>(first) <= static_cast<unsigned>(ids[bit])) dirty |= 1u << bit;
      }
    }
    // The base class may have something of its own to send, so either answer keeps the flow-out in
    // need of a walk.
    bool hasDirtyAttributes() const override {
      return Zun::NboAttrLog::FlowOut::hasDirtyAttributes() || dirty;
    }
    unsigned dirty = 0;
  };

  ThingSa(Flags flags, Ptr<Thing> const& thing, unsigned n, Ptr<Zun::NboAttrLog::Out> const& out);
  ~ThingSa() override;

  // The downcast holds because flowOutIs below makes no other kind. The result is null as long as
  // the adapter has no flow-out.
  Ptr<FlowOut> flowOut() const { return static_cast<FlowOut*>(StreamAdapter::flowOut().ptr()); }
  // Only makes the object and returns it; the caller has to keep it.
  Ptr<Zun::NboAttrLog::FlowOut> flowOutIs(Ptr<Zun::NboAttrLog::Out> const& out, Zun::ConnectDesc const& desc,
                                          bool flag, AttributeId first) override {
    return new FlowOut(out, this, desc, flag, first);
  }
  AttributeId handleAttrFlowOut(AttributeId id) override;
  void doSerializeOrphan() override;
  void handleAttrDeserialization(AttributeId id, DeserializationOptions options, unsigned n,
                                 Ptr<Zun::NboAttrLog::In> const& in) override;
  void handleAttrTransaction(AttributeId id, AttrTransactionType type, unsigned n) override {
    // Just recorded, so that a test can tell markers from values, which go to `received`.
    transactions.push_back({id, type, n});
  }

  // Writes the current value of attribute `bit` at once.
  void write(unsigned bit);

  struct Received {
    AttributeId id;
    unsigned n;
    // Whether the frame came with its input handed over or with a null one;
    // handleAttrDeserialization applies the value only in the second case.
    bool hasInput;
  };
  struct Transaction {
    AttributeId id;
    unsigned type, n;
  };
  std::vector<Received> received;
  std::vector<Transaction> transactions;
  // Not counted, and read by the destructor, so the Thing has to be alive until its last adapter
  // is gone.
  Thing* thing;
};

class Thing : public Zun::Entity {
 public:
  explicit Thing(Name const& name) : Entity(name) {}

  static Zun::ZunType* type();
  Zun::ZunType const* fwkType() const override { return type(); }

  // At most one adapter serves an output, so the first match is the answer, and null means that
  // the Thing is not streamed there.
  Ptr<ZunNboAttrLogSa> zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const> const& out) override {
    for (ThingSa* sa : adapters) {
      if (sa->nboAttrLogOut().ptr() == out.ptr()) return sa;
    }
    return nullptr;
  }
  Zun::ValidPtr<ZunNboAttrLogSa> zunNboAttrLogSaIs(Flags flags, unsigned n,
                                                   Ptr<Zun::NboAttrLog::Out> const& out,
                                                   Zun::PtrInterface*) override {
    // A second request for the same output gives back the adapter made first; the flags and n of
    // the later call are then not used.
    if (Ptr<ZunNboAttrLogSa> const sa = zunNboAttrLogSa(out)) return sa;
    Ptr<ThingSa> const sa = new ThingSa(flags, this, n, out);
    // Switched on only after the constructor has finished, when the adapter is complete and
    // listed.
    sa->hasNotificationActiveIs(true);
    return Ptr<ZunNboAttrLogSa>(sa);
  }

  bool master = false;
  unsigned count = 0;
  // Plain pointers that the adapters enter and remove themselves, so the list keeps none of them
  // alive.
  std::vector<ThingSa*> adapters;
};

// The type object "Test::Thing", made once and kept.
class ThingType : public Zun::ZunType {
 public:
  // Without isEntityIs a type is refused by the record reader, which is what the type
  // "Test::Plain" below is for.
  ThingType() : ZunType(Name("Thing"), nullptr, Zun::Entity::_fwkType(), {}) { isEntityIs(true); }
  Ptr<Zun::Entity> newEntity(Ptr<Zun::NboAttrLog::In> const& in, Flags, unsigned,
                             Zun::PtrInterface*) const override {
    // Takes exactly one text from the input, the entity's name. Attribute values are not part of
    // the record and keep their defaults until their own messages arrive.
    return new Thing(in->nextString());
  }
};

Zun::ZunType* Thing::type() {
  // A local static is initialised once, even when several tests ask for the type, so each name is
  // bound only once.
  static Zun::ZunType* const t = [] {
    auto* type = new ThingType;
    // This extra reference is never given back, so the type object stays alive whatever pointers
    // to it come and go.
    type->referencesInc();
    Zun::ZunType::typeNodeIs(type, Name("Test::Thing"));
    auto* plain = new Zun::ZunType(Name("Plain"), nullptr, nullptr, {});  // not an entity type
    plain->referencesInc();
    Zun::ZunType::typeNodeIs(plain, Name("Test::Plain"));
    return type;
  }();
  return t;
}

ThingSa::ThingSa(Flags flags, Ptr<Thing> const& thing, unsigned n, Ptr<Zun::NboAttrLog::Out> const& out)
    : ZunNboAttrLogSa(flags, n, out, nullptr), thing(thing.ptr()) {
  // Must come before notifierIs. A new object has a count of zero, so a temporary counted pointer
  // to it made during the constructor would delete it on letting go.
  ConstructionReference const hold(this);
  thing->adapters.push_back(this);
  notifierIs(thing);
}

// Taken out of the list here, since zunNboAttrLogSa would otherwise go on handing out a destroyed
// adapter.
ThingSa::~ThingSa() { std::erase(thing->adapters, this); }

void ThingSa::write(unsigned bit) {
  Ptr<Zun::NboAttrLog::Out> const out = nboAttrLogOut();
  // The header announces the payload's size, one byte for a bool and four for the number, so it
  // has to agree with what is written below.
  Zun::NboAttrLog::Out::Frame frame(out, {entityId(), ids[bit], 0, bit == 2 ? 4u : 1u, 0, 0});
  if (bit == 0) out << thing->isNondestructing();
  if (bit == 1) out << thing->master;
  if (bit == 2) out << thing->count;
  frame.commit();
}

// The scalar walk of the generated adapters, in short.
AttributeId ThingSa::handleAttrFlowOut(AttributeId id) {
  HandlingScheduledFlowOutAnchor const anchor(this);
  Ptr<FlowOut> const fo = flowOut();
  unsigned at = 0;
  // A walk from the start goes through the base class's attributes first. If that part stops, its
  // resume id is passed on and none of the three here is looked at.
  if (id <= 5) {
    if (AttributeId const r = StreamAdapter::handleAttrFlowOut(id)) return r;
    if (!continueFlowOut()) return 6;
  } else {
    while (at < 3 && ids[at] != id) ++at;
    // An id that is not in the table ends the walk with nothing written.
    if (at == 3) return 0;
  }
  for (; at < 3; ++at) {
    fo->attrIdIs(ids[at]);
    if (fo->dirty & (1u << at)) {
      write(at);
      // Cleared only after the write. If the write throws, the bit stays set and the value is sent
      // by a later walk.
      fo->dirty &= ~(1u << at);
    }
    // Leaves before continueFlowOut is asked, so no step of the budget is spent after the last
    // attribute and a finished walk is not taken for a stopped one.
    if (at == 2) return 0;
    if (!continueFlowOut()) return ids[at + 1];
  }
  return 0;
}

void ThingSa::doSerializeOrphan() {
  Ptr<Zun::NboAttrLog::Out> const out = nboAttrLogOut();
  // The record is addressed to the reserved entity {1, 0}, since the receiver does not know the
  // new id yet. The id itself travels in the last section.
  out->nextHeaderIs({{1, 0}, 136, 1, 0, 0, 0});
  out << begin;
  // The receiver wants type, name and id in this order; a section left out makes it refuse the
  // record.
  out->currentPayloadSectionIs(Zun::NboAttrLog::Out::typeSection);
  out << Zun::TypeId(Name("Test::Thing"));
  out->currentPayloadSectionIs(Zun::NboAttrLog::Out::nameSection);
  out << String8(thing->name());
  out->currentPayloadSectionIs(Zun::NboAttrLog::Out::entityIdSection);
  out << entityId() << end;
  doThis();
}

void ThingSa::handleAttrDeserialization(AttributeId id, DeserializationOptions options, unsigned n,
                                        Ptr<Zun::NboAttrLog::In> const& in) {
  received.push_back({id, n, static_cast<bool>(in)});
  // Without an input of its own the payload is read straight from the connection's incoming log.
  Ptr<Zun::NboAttrLog::In> const input = in ? in : nboAttrLogOut()->reverseLog();
  if (id == 258) {
    // The value is read in both cases, so the input moves on, but it reaches the Thing only when
    // no input was handed over.
    bool const v = input->nextbool();
    if (!in) thing->master = v;
  } else if (id == 259) {
    unsigned const v = input->nextU32();
    if (!in) thing->count = v;
  } else {
    // Ids this adapter does not know go to the base class, which keeps them in baseMsgs();
    // attribute 6 takes this way too.
    doBaseZunNboAttrLogSaMsg(id, options, n, in);
  }
}

// Two connected ends, "origin" and "peer".
class Stream : public ::testing::Test {
 protected:
  Stream() {
    Thing::type();  // bound before any record names it
    // What is written to the output of "origin" is read by the demuxer of "peer", and the other
    // way round.
    auto [a, b] = Zun::NboAttrLog::connectionPair("origin", "peer");
    origin_ = a;
    peer_ = b;
    out_ = a->nboAttrLogOut();
    od_ = a->demuxer();
    pd_ = b->demuxer();
    // Both values differ from a new Thing's defaults, false and 0, so a mirror shows whether they
    // have arrived.
    thing_->master = true;
    thing_->count = 42;
  }

  Ptr<ThingSa> stream() {
    return Zun::ptr_cast<ThingSa>(Ptr<Zun::StreamAdapter>(od_->streamEntity(thing_, Zun::streamFlag::enabled)));
  }
  Ptr<Thing> mirror() const { return Zun::ptr_cast<Thing>(pd_->mirror("thing")); }
  // {3, 0} is the id of the first entity that origin streams. Tests that stream more must ask the
  // adapters for their ids.
  Ptr<ThingSa> mirrorSa() const { return Zun::ptr_cast<ThingSa>(pd_->reactor({3, 0})); }

  // A frame from origin to peer, written by f between its tokens.
  void send(MsgHeader const& h, std::function<void(Ptr<Zun::NboAttrLog::Out> const&)> const& f,
            Zun::Connection::Out::TransactToken token = begin) {
    // The header is taken as given, so the caller answers for a fitting size. This lets tests send
    // frames that no adapter would write.
    Zun::NboAttrLog::Out::Frame frame(out_, h, token);
    f(out_);
    frame.commit();
  }
  // Has the same sections as ThingSa::doSerializeOrphan, but with a free choice of type, name and
  // id, so unacceptable records can be made.
  void sendRecord(Name const& type, Name const& name, EntityId id) {
    send({{1, 0}, 136, 1, 0, 0, 0}, [&](auto const& out) {
      out->currentPayloadSectionIs(Zun::NboAttrLog::Out::typeSection);
      out << Zun::TypeId(type);
      out->currentPayloadSectionIs(Zun::NboAttrLog::Out::nameSection);
      out << String8(name);
      out->currentPayloadSectionIs(Zun::NboAttrLog::Out::entityIdSection);
      out << id;
    });
  }

  // Declared first and so destroyed last: the adapters that go with the connections still reach
  // into this Thing in their destructors.
  Ptr<Thing> thing_ = new Thing(Name("thing"));
  Ptr<Zun::Connection> origin_, peer_;
  Ptr<Zun::NboAttrLog::Out> out_;
  Ptr<Demuxer> od_, pd_;
};

TEST_F(Stream, ARecordMakesAMirrorThatSendsNothingBack) {
  Ptr<ThingSa> const sa = stream();
  EXPECT_EQ(sa->entityId(), (EntityId{3, 0}));
  EXPECT_EQ(od_->reactor({3, 0}).ptr(), sa.ptr());
  EXPECT_EQ(sa->doThisCount(), 1u);
  EXPECT_EQ(sa->flowOut()->dirty, 7u);  // a new peer gets everything
  // Only the record has been sent so far. The attributes are marked in the flow-out and wait for
  // serviceFlowOuts.
  EXPECT_EQ(pd_->processInput(), 1u);
  Ptr<Thing> const m = mirror();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name(), Name("thing"));
  EXPECT_FALSE(m->master);  // attributes travel as messages
  Ptr<ThingSa> const msa = mirrorSa();
  ASSERT_TRUE(msa);
  EXPECT_EQ(msa->thing, m.ptr());
  EXPECT_EQ(msa->zun_bitSet().value(), pd_->mirrorFlags().value());
  ASSERT_TRUE(msa->flowOut());
  // The mirror's adapter can send, but starts with nothing marked; otherwise it would return to
  // origin the values it has just received.
  EXPECT_EQ(msa->flowOut()->dirty, 0u);
  EXPECT_EQ(pd_->serviceFlowOuts(), 0u);
  EXPECT_EQ(origin_->in()->bufferedBytes(), 0u);

  EXPECT_EQ(od_->serviceFlowOuts(), 1u);
  // One walk, three frames: 6, 258 and 259.
  EXPECT_EQ(pd_->processInput(), 3u);
  EXPECT_TRUE(m->master);
  EXPECT_EQ(m->count, 42u);
  ASSERT_EQ(msa->received.size(), 3u);
  EXPECT_EQ(msa->received[0].id, 6);  // the framework's attribute: passed on
  EXPECT_EQ(msa->baseMsgs().size(), 1u);
  // The announced size of the payload, one byte for a bool.
  EXPECT_EQ(msa->received[1].n, 1u);
  EXPECT_FALSE(msa->received[1].hasInput);
  EXPECT_EQ(od_->serviceFlowOuts(), 0u);  // nothing left
}

TEST_F(Stream, RecordsAreCheckedWholeBeforeAnythingIsMade) {
  struct Case {
    char const* type;
    char const* name;
    EntityId id;
    char const* error;
  };
  // Puts {3, 0} into use, which the last case below needs for its clash.
  stream();
  pd_->processInput();
  Case const cases[] = {
      {"Test::Nothing", "x", {5, 0}, "attribute log: unknown type name 'Test::Nothing'"},
      {"Test::Plain", "x", {5, 0}, "attribute log: 'Test::Plain' is not an entity type"},
      {"Test::Thing", "x", {1, 0}, "attribute log: entity id 0x0000000000000001 is reserved"},
      {"Test::Thing", "x", {0, 0}, "attribute log: entity id 0x0000000000000000 is reserved"},
      {"Test::Thing", "other", {3, 0}, "attribute log: entity id 0x0000000000000003 already in use"},
  };
  for (Case const& c : cases) {
    sendRecord(Name(c.type), Name(c.name), c.id);
    EXPECT_EQ(errorOf([&] { pd_->processInput(); }), c.error);
  }
  // Still the one mirror from the start: each refusal came before an entity or a table entry was
  // made, which is also why {5, 0} can be tried again.
  EXPECT_EQ(pd_->reactors().members(), 1u);
  EXPECT_EQ(pd_->mirror("x"), nullptr);
  // The same record again changes nothing.
  Ptr<Thing> const m = mirror();
  // The clash above was over the name "other"; with type, name and id all equal the record is
  // accepted and counted, and the mirror stays the same object.
  sendRecord(Name("Test::Thing"), Name("thing"), {3, 0});
  EXPECT_EQ(pd_->processInput(), 1u);
  EXPECT_EQ(mirror(), m);
  EXPECT_EQ(pd_->reactors().members(), 1u);
  // Sections missing or out of order.
  send({{1, 0}, 136, 1, 0, 0, 0}, [](auto const& out) {
    out->currentPayloadSectionIs(Zun::NboAttrLog::Out::typeSection);
    out << Zun::TypeId(Name("Test::Thing"));
    out->currentPayloadSectionIs(Zun::NboAttrLog::Out::entityIdSection);
    out << EntityId{7, 0};
  });
  EXPECT_EQ(errorOf([&] { pd_->processInput(); }), "attribute log: record section 3 missing");
  send({{1, 0}, 136, 1, 0, 0, 0}, [](auto const&) {});
  EXPECT_EQ(errorOf([&] { pd_->processInput(); }), "attribute log: record section 1 missing");
  EXPECT_EQ(pd_->reactors().members(), 1u);
}

TEST_F(Stream, ABadFrameIsSkippedAndTheNextOneHandled) {
  stream();
  pd_->processInput();
  // No adapter has the id {5, 0}. The error ends this call of processInput, so the good frame
  // behind it is handled only by the next call.
  send({{5, 0}, 258, 0, 1, 0, 0}, [](auto const& out) { out << true; });
  send({{3, 0}, 258, 0, 1, 0, 0}, [](auto const& out) { out << true; });
  EXPECT_EQ(errorOf([&] { pd_->processInput(); }),
            "attribute log: unknown entity id 0x0000000000000005 (attribute 258)");
  EXPECT_FALSE(mirror()->master);
  EXPECT_EQ(pd_->processInput(), 1u);
  EXPECT_TRUE(mirror()->master);
  // A reader's error: that frame is skipped, those around it are handled.
  send({{3, 0}, 259, 0, 4, 0, 0}, [](auto const& out) { out << true << true << true << true; });
  send({{3, 0}, 258, 0, 1, 0, 0}, [](auto const& out) {
    unsigned char const two = 2;
    // Written as a raw byte, because a bool cannot carry a 2.
    out->bytesEnq(&two, 1);
  });
  send({{3, 0}, 259, 0, 4, 0, 0}, [](auto const& out) { out << 9u; });
  EXPECT_EQ(errorOf([&] { pd_->processInput(); }), "attribute log: bad boolean 0x02 (attribute 258)");
  EXPECT_EQ(mirror()->count, 0x01010101u);  // the frame before the bad one was applied
  // The third frame was still waiting behind the bad one, and its start was found although the
  // reader gave up in the middle.
  EXPECT_EQ(pd_->processInput(), 1u);
  EXPECT_EQ(mirror()->count, 9u);
}

// The demuxer skips what the adapter did not read, also a frame handed with the input.
TEST_F(Stream, WhatTheAdapterLeavesUnreadIsSkipped) {
  stream();
  pd_->processInput();
  // From here on the adapter is handed the input with the message, so it reads values without
  // applying them.
  pd_->resendOnReceiveIs(true);
  // The payload is longer than the adapter expects: it reads the bool and leaves 13 of 14 bytes, a
  // number of 4 and a text of 4 + 5. Left in place, they would be taken for the next frame's
  // header.
  send({{3, 0}, 258, 1, 0, 0, 0}, [](auto const& out) { out << true << 7u << String8("extra"); });
  send({{3, 0}, 154, 1, 0, 0, 0}, [](auto const& out) { out << 7u; });
  // The second frame was found in spite of the unread rest of the first, and nothing of the second
  // is read by the base class either.
  EXPECT_EQ(pd_->processInput(), 2u);
  EXPECT_FALSE(mirror()->master);  // with the input: read and dropped
  ASSERT_EQ(mirrorSa()->received.size(), 2u);
  EXPECT_TRUE(mirrorSa()->received[0].hasInput);
  EXPECT_EQ(mirrorSa()->received[0].n, 14u);
  ASSERT_EQ(mirrorSa()->baseMsgs().size(), 1u);
  EXPECT_EQ(mirrorSa()->baseMsgs()[0].id, 154);
  EXPECT_TRUE(mirrorSa()->baseMsgs()[0].hasInput);
}

TEST_F(Stream, MarkersGoToTheTransactionHandler) {
  Ptr<ThingSa> const sa = stream();
  pd_->processInput();
  Ptr<FlowIn> const record = pd_->flowInIs({3, 0});
  // Arguments are the attribute, the type and a number; they arrive in this order at
  // handleAttrTransaction.
  sa->sendTransactionMarker(260, 1, 0);
  EXPECT_EQ(pd_->processInput(), 1u);
  EXPECT_EQ(pd_->flowIn({3, 0}), record);  // not marked: kept
  // Only a flow-in marked as handling a transaction is dropped when a marker arrives. The first
  // marker found it unmarked and left it in the table.
  record->handlingTransactionIs(true);
  sa->sendTransactionMarker(-259, 2, 5);
  EXPECT_EQ(pd_->processInput(), 1u);
  EXPECT_EQ(pd_->flowIn({3, 0}), nullptr);
  ASSERT_EQ(mirrorSa()->transactions.size(), 2u);
  // The sign of the attribute id survives the way through the header.
  EXPECT_EQ(mirrorSa()->transactions[1].id, -259);
  EXPECT_EQ(mirrorSa()->transactions[1].type, 2u);
  EXPECT_EQ(mirrorSa()->transactions[1].n, 5u);
  // Markers do not pass through the reader of attribute values.
  EXPECT_TRUE(mirrorSa()->received.empty());
}

TEST_F(Stream, TheMarkerFrame) {
  Ptr<ThingSa> const sa = stream();
  Ptr<Zun::NboAttrLog::In> const in = peer_->nboAttrLogIn();
  MsgHeader h;
  unsigned n;
  // Read by hand, without the demuxer. The next call passes over the record's unread sections and
  // gives the marker's header.
  ASSERT_TRUE(in->nextMsgHeader(h, n));  // the record
  sa->sendTransactionMarker(260, 0, 3);
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  EXPECT_EQ(in->frameToken(), Zun::Connection::Out::markerToken);
  EXPECT_EQ(h.entityId, (EntityId{3, 0}));
  EXPECT_EQ(h.attrId, 260);
  EXPECT_EQ(h.sizeKind, 0);
  // Two numbers of four bytes each: the type, 0, and the count, 3.
  EXPECT_EQ(h.fixedSize, 8u);
  EXPECT_EQ(in->nextU32(), 0u);
  EXPECT_EQ(in->nextU32(), 3u);
}

TEST_F(Stream, ServiceResumesWhereTheWalkStoppedAndThenFromTheStart) {
  Ptr<ThingSa> const sa = stream();
  pd_->processInput();
  od_->flowOutBudgetIs(1);  // one step per walk
  EXPECT_EQ(od_->serviceFlowOuts(), 1u);
  // The walk from 0 spends its one step after the base class's part, writes 6 and is then refused,
  // so 258 is where it goes on.
  EXPECT_EQ(sa->flowOut()->resumeAttrId(), 258);
  EXPECT_EQ(sa->flowOut()->dirty, 6u);
  sa->flowOut()->dirty |= 1;              // 6 changed again, before the resume point
  // The resumed walk writes 258, spends its step and writes 259, which ends it. Bit 0 is still
  // set, so a second walk starts at 0 within the same service; hence two walks.
  EXPECT_EQ(od_->serviceFlowOuts(), 2u);  // 258, 259; then once more from 0: 6
  EXPECT_EQ(sa->flowOut()->dirty, 0u);
  // One frame from the first service and three from the second.
  EXPECT_EQ(pd_->processInput(), 4u);
  std::vector<AttributeId> ids;
  for (auto const& r : mirrorSa()->received) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<AttributeId>{6, 258, 259, 6}));
  EXPECT_EQ(od_->serviceFlowOuts(), 0u);
}

TEST_F(Stream, AWalksErrorGoesToItsAdapterAndTheOthersAreServiced) {
  Ptr<ThingSa> const sa = stream();
  Ptr<Thing> const other = new Thing(Name("other"));
  Ptr<ThingSa> const otherSa =
      Zun::ptr_cast<ThingSa>(Ptr<Zun::StreamAdapter>(od_->streamEntity(other, Zun::streamFlag::enabled)));
  sa->flowOut()->resumeAttrIdIs(258);  // stopped before: its walk resumes at 258
  // A walk goes on only with 32768 bytes free, as the policy test shows, while a single small
  // message needs far less. With 100 bytes one write succeeds and the walk then stops.
  out_->spaceLimitIs(100);             // the write of 258 finds room, nothing more does
  EXPECT_EQ(od_->serviceFlowOuts(), 2u);
  // All three bits were set, 7; writing 258 takes away 2.
  EXPECT_EQ(sa->flowOut()->dirty, 5u);  // 258 written; 6 and 259 left
  out_->spaceLimitIs(0);
  sa->flowOut()->resumeAttrIdIs(259);
  // With no room at all the write of 259 throws. The service keeps the error with the adapter and
  // goes on, so both walks are counted.
  EXPECT_EQ(od_->serviceFlowOuts(), 2u);
  EXPECT_EQ(sa->lastNotificationErrorId(), 259);
  EXPECT_EQ(errorOf([&] { std::rethrow_exception(sa->lastNotificationError()); }),
            "attribute log: output full (message of 32 bytes, 0 free)");
  // A write that failed leaves its bit set, so 259 is not lost.
  EXPECT_EQ(sa->flowOut()->dirty, 5u);
  EXPECT_EQ(otherSa->flowOut()->resumeAttrId(), 6);  // walked too: no room to go on
}

// The entity ids of the frames waiting in an input, in order; reading them consumes them.
std::vector<EntityId> entityIdsOfFrames(Ptr<Zun::NboAttrLog::In> const& in) {
  std::vector<EntityId> ids;
  MsgHeader h;
  unsigned n;
  while (in->nextMsgHeader(h, n)) {
    ids.push_back(h.entityId);
    in->frameEnd();
  }
  return ids;
}

// However the flow-outs became due, a service walks them in the order they were made; one that left
// the service meanwhile is not walked.
TEST_F(Stream, DueFlowOutsAreWalkedInTheOrderTheyWereMade) {
  std::vector<Ptr<Thing>> things;
  std::vector<Ptr<ThingSa>> adapters;
  for (char const* name : {"t0", "t1", "t2", "t3", "t4"}) {
    things.push_back(new Thing(Name(name)));
    adapters.push_back(Zun::ptr_cast<ThingSa>(Ptr<Zun::StreamAdapter>(od_->streamEntity(things.back(), Zun::streamFlag::enabled))));
  }
  // Sends everything that is marked on new adapters, and the peer then empties its input, so the
  // frames collected later come only from the marks set below.
  od_->serviceFlowOuts();
  pd_->processInput();
  for (unsigned k : {3u, 0u, 4u, 2u, 1u}) {  // due in another order, the earlier ones unordered too
    // One bit means one frame per adapter, so the ids read from the frames show the order of the
    // walks directly.
    adapters[k]->flowOut()->dirty = 4;          // the count alone
    adapters[k]->flowOut()->zunDueIs();
  }
  // The third adapter is due when it leaves, and must not be walked: four walks remain of five.
  EXPECT_EQ(od_->reactorDel(adapters[2]->entityId()).ptr(), adapters[2].ptr());
  EXPECT_EQ(od_->serviceFlowOuts(), 4u);
  std::vector<EntityId> const order = entityIdsOfFrames(peer_->nboAttrLogIn());
  EXPECT_EQ(order, (std::vector<EntityId>{adapters[0]->entityId(), adapters[1]->entityId(),
                                          adapters[3]->entityId(), adapters[4]->entityId()}));
}

// Adapters leaving the service in any order, due or not, many of them: the demuxer lets each go at once
// (it holds no reference after), and the service walks the rest in the order they were made.
TEST_F(Stream, ManyAdaptersLeaveTheServiceAndTheRestKeepTheirOrder) {
  constexpr unsigned kCount = 64;
  std::vector<Ptr<Thing>> things;
  std::vector<Ptr<ThingSa>> adapters;
  for (unsigned k = 0; k < kCount; ++k) {
    things.push_back(new Thing(Name(("m" + std::to_string(k)).c_str())));
    adapters.push_back(Zun::ptr_cast<ThingSa>(
        Ptr<Zun::StreamAdapter>(od_->streamEntity(things.back(), Zun::streamFlag::enabled))));
  }
  od_->serviceFlowOuts();
  pd_->processInput();
  std::vector<bool> gone(kCount);
  for (unsigned k = 0; k < kCount; ++k) {
    // Of 64 adapters, the 21 with a remainder of 1 are not due, so leaving is tried both from
    // within the due lists and from outside them.
    if (k % 3 != 1) {  // a third stays out of the due lists
      adapters[k]->flowOut()->dirty = 4;
      adapters[k]->flowOut()->zunDueIs();
    }
  }
  for (unsigned step = 0; step < kCount * 3 / 4; ++step) {
    // 37 is odd and so has no common factor with 64: the formula meets every index once before it
    // repeats, and the 48 steps take out 48 different adapters.
    unsigned const k = (step * 37 + 11) % kCount;  // scattered, each once
    // Read before the removal; the pointer returned by reactorDel is gone by the next line, so a
    // lower count shows that the demuxer gave up its own reference.
    unsigned const held = adapters[k]->references();
    EXPECT_EQ(od_->reactorDel(adapters[k]->entityId()).ptr(), adapters[k].ptr());
    EXPECT_LT(adapters[k]->references(), held) << k;
    gone[k] = true;
  }
  std::vector<EntityId> expected;
  for (unsigned k = 0; k < kCount; ++k) {
    // The expected ids are gathered by rising k, the order in which the adapters were made, not
    // the order in which they became due.
    if (!gone[k] && k % 3 != 1) expected.push_back(adapters[k]->entityId());
  }
  EXPECT_EQ(od_->serviceFlowOuts(), expected.size());
  std::vector<EntityId> const order = entityIdsOfFrames(peer_->nboAttrLogIn());
  EXPECT_EQ(order, expected);
  // Those left are still serviced when they are due again.
  for (unsigned k = 0; k < kCount; ++k) {
    if (gone[k]) continue;
    adapters[k]->flowOut()->dirty = 4;
    adapters[k]->flowOut()->zunDueIs();
  }
  // The 16 adapters left, with those among them that were not due in the first round.
  EXPECT_EQ(od_->serviceFlowOuts(), static_cast<unsigned>(std::count(gone.begin(), gone.end(), false)));
}

TEST_F(Stream, TheStreamAdapterPolicies) {
  Ptr<ThingSa> const sa = stream();
  Ptr<FlowOut> const fo = sa->flowOut();
  // Immediate transmission.
  EXPECT_TRUE(sa->prepareImmediateTransmission(258, false));
  EXPECT_FALSE(sa->prepareImmediateTransmission(258, true));
  fo->resumeAttrIdIs(259);  // a walk stopped: outside it, changes wait
  EXPECT_FALSE(sa->prepareImmediateTransmission(258, false));
  // The stopped walk holds back changes made from outside it, since they would overtake what still
  // waits. While the walk itself is running, it may write.
  sa->zun_bitSet().bitsIs(Zun::streamFlag::walking, true);
  EXPECT_TRUE(sa->prepareImmediateTransmission(258, false));
  sa->zun_bitSet().bitsIs(Zun::streamFlag::walking, false);
  fo->resumeAttrIdIs(0);
  sa->immediateTransmissionRefusedIs(true);
  EXPECT_FALSE(sa->prepareImmediateTransmission(6, false));
  // Refused requests are recorded like granted ones: five calls so far, of which the second was
  // the one without room.
  ASSERT_EQ(sa->prepareImmediateTransmissionCalls().size(), 5u);
  EXPECT_TRUE(sa->prepareImmediateTransmissionCalls()[1].lacksRoom);
  EXPECT_EQ(sa->prepareImmediateTransmissionCalls()[4].id, 6);
  // Continuing a walk.
  EXPECT_TRUE(sa->continueFlowOut());
  fo->zunDataBitsIs(FlowOut::pauseBit);
  EXPECT_FALSE(sa->continueFlowOut());
  fo->zunDataBitsIs(0);
  // Exactly 32768 free bytes are enough to go on, one less is not.
  out_->spaceLimitIs(32767);
  EXPECT_FALSE(sa->continueFlowOut());
  out_->spaceLimitIs(32768);
  EXPECT_TRUE(sa->continueFlowOut());
  // An output that cannot tell its free space counts as one without enough.
  out_->availableSpaceKnownIs(false);
  EXPECT_FALSE(sa->continueFlowOut());
  out_->availableSpaceKnownIs(true);
  // Each positive answer uses up a step, and answers given before the budget was set are not
  // charged: two more are granted, the third is refused.
  od_->flowOutBudgetIs(2);
  EXPECT_TRUE(sa->continueFlowOut());
  EXPECT_TRUE(sa->continueFlowOut());
  EXPECT_FALSE(sa->continueFlowOut());
  // Read-only remotes, and the read-only error.
  EXPECT_FALSE(sa->readOnlyRemoteOk(258));
  sa->readOnlyRemoteOkIs(258, true);
  EXPECT_TRUE(sa->readOnlyRemoteOk(258));
  sa->readOnlyRemoteOkIs(258, false);
  EXPECT_FALSE(sa->readOnlyRemoteOk(258));
  EXPECT_FALSE(sa->convertedToWritable(false));
  sa->convertedToWritableIs(true);
  EXPECT_TRUE(sa->convertedToWritable(false));
  // With no attribute given the message still has to say something, so it speaks of an unknown
  // one.
  EXPECT_EQ(errorOf([&] { sa->doThrowReadOnly(nullptr); }), "read-only stream refuses unknown attribute");
  Ptr<Zun::ZunAttr const> const master = new Zun::ZunAttr(Name("master"));
  EXPECT_EQ(errorOf([&] { sa->doThrowReadOnly(master); }), "read-only stream refuses master");
}

TEST_F(Stream, AFlowOutOnceMadeStays) {
  Ptr<ThingSa> const sa = stream();
  Ptr<ThingSa::FlowOut> const fo = sa->flowOut();
  // Asks again with another flag and nothing marked. Both are ignored: the first flow-out stays,
  // with its flag false and all three bits set.
  od_->createFlowOut(sa, emptyDesc(), true, Zun::nothingMarked);
  EXPECT_EQ(sa->flowOut(), fo);
  EXPECT_EQ(fo->dirty, 7u);
  EXPECT_FALSE(fo->flag());
  EXPECT_EQ(od_->reactorDel({3, 0}).ptr(), sa.ptr());
  EXPECT_EQ(od_->reactor({3, 0}), nullptr);
  // The flow-out had three marked attributes and was due, so only its removal can explain that
  // nothing is walked.
  EXPECT_EQ(od_->serviceFlowOuts(), 0u);  // out of the service with it
  EXPECT_EQ(od_->reactorDel({3, 0}), nullptr);
}

TEST_F(Stream, HandlingFlowInOnlyForTheAttributeArriving) {
  stream();
  pd_->processInput();
  Ptr<ThingSa> const msa = mirrorSa();
  EXPECT_FALSE(msa->handlingFlowInFor(260));
  // A flow-in in the table is not enough; it must also be at work on the attribute that is asked
  // about, which the next step sets up for 260.
  Ptr<FlowIn> const record = pd_->flowInIs({3, 0});
  EXPECT_FALSE(msa->handlingFlowInFor(260));
  Zun::zunFlowInIteratorIs(record.ptr(), 260, String8::Iterator(String8("ab"), 5));
  EXPECT_TRUE(msa->handlingFlowInFor(260));
  EXPECT_FALSE(msa->handlingFlowInFor(261));
  EXPECT_EQ(pd_->flowInDel({3, 0}), record);
  // The answer is looked up in the table each time, so it turns false when the record leaves,
  // although the test still holds the record.
  EXPECT_FALSE(msa->handlingFlowInFor(260));
}

TEST_F(Stream, EntitiesByIdFromTheInput) {
  stream();
  pd_->processInput();
  send({{3, 0}, 154, 1, 0, 0, 0}, [](auto const& out) {
    // Four ids of eight bytes each: known, zero, known and unknown.
    out << EntityId{3, 0} << EntityId{} << EntityId{3, 0} << EntityId{9, 0};
  });
  Ptr<Zun::NboAttrLog::In> const in = peer_->nboAttrLogIn();
  MsgHeader h;
  unsigned n;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  EXPECT_EQ(in->nextEntity<Thing>(), mirror());
  // The zero id stands for no entity and gives a null instead of an error.
  EXPECT_EQ(in->nextEntity<Thing>(), nullptr);
  try {
    // The third id names a Thing, so asking for a Dir is refused. The input stays in front of the
    // id, and the next read takes the same eight bytes as a Thing.
    in->nextEntity<Zun::Dir>();
    FAIL();
  } catch (Zun::AttrLogEntityException const& e) {
    EXPECT_STREQ(e.what(), "Entity is the wrong type");
    EXPECT_TRUE(e.hasId(42));
  }
  // A refused reference is still there to read, of either kind.
  EXPECT_EQ(in->nextEntity<Thing>(), mirror());
  EXPECT_EQ(errorOf([&] { in->nextEntity(); }),
            "attribute log: unknown entity id 0x0000000000000009 (attribute 154)");
  // The fourth id is still unread after the error, so a caller can fetch it in its raw form.
  EXPECT_EQ(in->bytesLeft(), 8u);
  EXPECT_EQ(in->nextEntityId(), (EntityId{9, 0}));
}

// Classes a received reference may name, with the target class at other places in the object.
namespace cast {
struct Target : Zun::Entity {
  explicit Target(Name const& name) : Entity(name) {}
};
// A first base with a virtual table and data of its own, so that the Target in PaddedTarget does
// not begin where the object does.
struct Pad {
  virtual ~Pad() = default;
  long words[3] = {};
};
struct PaddedTarget : Pad, Target {
  explicit PaddedTarget(Name const& name) : Target(name) {}
};
struct Other : Zun::Entity {
  explicit Other(Name const& name) : Entity(name) {}
};
struct Left : Target {
  using Target::Target;
};
struct Right : Target {
  using Target::Target;
};
// Holds two separate Targets, and so two Entities. A direct conversion to either would be
// ambiguous, which is why the test goes through Left or Right.
struct Twice : Left, Right {
  explicit Twice(Name const& name) : Left(name), Right(name) {}
};
}  // namespace cast

// The cross cast remembers the class it last converted: whatever came before, it answers as
// dynamic_cast does, for a class that holds the target elsewhere, one that is no target, and an object
// that holds the target twice, reached through either.
TEST(CrossCast, AnswersAsDynamicCastWhateverCameBefore) {
  cast::Target target(Name("t"));
  cast::PaddedTarget padded(Name("p"));
  cast::Other other(Name("o"));
  cast::Twice twice(Name("w"));
  Zun::Entity* const viaLeft = static_cast<cast::Left*>(&twice);
  Zun::Entity* const viaRight = static_cast<cast::Right*>(&twice);
  // Repeats ask the remembered class again, changes force a new one. The two ways into `twice`
  // have the same dynamic class but lie at different places, so an answer remembered by class
  // alone would give the wrong half.
  std::vector<Zun::Entity*> const order = {&target, &padded, &padded, &other, &other,  &target,
                                           viaLeft, viaRight, viaRight, viaLeft, &padded, &other};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(Zun::zunCrossCast<cast::Target>(order[i]), dynamic_cast<cast::Target*>(order[i])) << i;
  }
  EXPECT_EQ(Zun::zunCrossCast<cast::Target>(&other), nullptr);
  // Compared as untyped addresses. Compared as they are, the derived pointer would first be
  // converted to a Target and the two would be equal.
  EXPECT_NE(static_cast<void*>(Zun::zunCrossCast<cast::Target>(&padded)), static_cast<void*>(&padded));
  EXPECT_NE(Zun::zunCrossCast<cast::Target>(viaLeft), Zun::zunCrossCast<cast::Target>(viaRight));
}

TEST_F(Stream, TheConnectionGoingReleasesItsAdapters) {
  unsigned const references = thing_->references();
  stream();
  EXPECT_EQ(thing_->references(), references + 1);
  EXPECT_EQ(thing_->adapters.size(), 1u);
  // The fixture's own pointer to the demuxer has to go as well. The output and the peer are still
  // held, and the checks below show that they do not keep the adapter alive.
  od_ = nullptr;
  origin_ = nullptr;
  EXPECT_EQ(thing_->references(), references);
  EXPECT_TRUE(thing_->adapters.empty());
  // The manager finds demuxers by name but must not find one whose connection has gone.
  EXPECT_EQ(Zun::globalNboAttrLogDemuxerManager()->demuxer(Name("origin")), nullptr);
}

TEST(FlowInTable, LookupComparesTheWholeChain) {
  Ptr<Demuxer> const d = new Demuxer(Name("table"), new Zun::NboAttrLog::In(64), nullptr);
  std::vector<Ptr<FlowIn>> records;
  // The second word repeats 0, 1, 2, so a lookup that compared only one of the words would find
  // the wrong record or miss the right one.
  for (unsigned i = 0; i < 64; ++i) records.push_back(d->flowInIs({i, i % 3}));
  EXPECT_GT(d->flowIns().buckets(), 1u);
  EXPECT_EQ(d->flowIns().members(), 64u);
  for (unsigned i = 0; i < 64; ++i) {
    Ptr<FlowIn> const found = d->flowIn({i, i % 3});
    ASSERT_EQ(found, records[i]) << i;
    EXPECT_EQ(found->entityId(), (EntityId{i, i % 3}));
  }
  // {2k, h} and {2k + 1, h} hash alike: the same chain, each found by both words.
  EXPECT_EQ(Zun::HashMapKeyTraits<EntityId>::hash({10, 1}), Zun::HashMapKeyTraits<EntityId>::hash({11, 1}));
  // {10, 1} and {11, 2} are both in the table, as 10 % 3 is 1 and 11 % 3 is 2, and each has its
  // own record.
  EXPECT_NE(d->flowIn({10, 1}), d->flowIn({11, 2}));
  // The first word matches a member, the second does not.
  EXPECT_EQ(d->flowIn({10, 0}), nullptr);
  EXPECT_EQ(d->flowIn({100, 0}), nullptr);
  // Asking for an id that is present gives back its record; a new one is made only for an unknown
  // id.
  EXPECT_EQ(d->flowInIs({5, 2}), records[5]);
  EXPECT_EQ(d->flowInDel({5, 2}), records[5]);
  EXPECT_EQ(d->flowIn({5, 2}), nullptr);
  EXPECT_EQ(d->flowInDel({5, 2}), nullptr);
  Ptr<Demuxer> const single = new Demuxer(Name("one"), nullptr, nullptr);
  // A demuxer without an input gets a single bucket, so every id falls into the same chain and
  // only the comparison of ids tells them apart.
  EXPECT_EQ(single->flowIns().buckets(), 1u);
  Ptr<FlowIn> const one = single->flowInIs({3, 0});
  EXPECT_EQ(single->flowIn({3, 0}), one);
  EXPECT_EQ(single->flowIn({2, 0}), nullptr);  // the same bucket, another id
}

TEST(ReactorTable, FindsTakesAndReusesSlotsWhateverTheIds) {
  Ptr<Thing> const thing = new Thing(Name("t"));
  // Dense ids as this end hands them out, ids that differ in the high word only, and ids the
  // peer may send, {0, 0} among them: the table does not rely on any of them being spread.
  std::vector<EntityId> ids;
  for (unsigned i = 0; i < 200; ++i) ids.push_back({3 + 2 * i, 1});
  for (unsigned i = 0; i < 100; ++i) ids.push_back({7, i + 2});
  // The first word differs only in its upper bits, so a hash that used just the lower ones would
  // put all of these together.
  for (unsigned i = 0; i < 100; ++i) ids.push_back({i << 24, ~i});
  ids.push_back({0, 0});
  ids.push_back({~0u, ~0u});
  Demuxer::ReactorTable table;
  EXPECT_EQ(table[ids[0]], nullptr);
  EXPECT_FALSE(table.take(ids[0]));
  std::vector<Ptr<ThingSa>> adapters;
  for (EntityId const id : ids) {
    // Made without an output, which the table does not need. A separate adapter for each id shows
    // a lookup that lands on a neighbour.
    adapters.push_back(new ThingSa(0, thing, 0, nullptr));
    table.insert(id, adapters.back());
  }
  ASSERT_EQ(table.members(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(table[ids[i]], adapters[i].ptr()) << i;
  // Every other one out: the rest are still found past the removed slots, and a removed id is gone.
  for (std::size_t i = 0; i < ids.size(); i += 2) {
    // The entry is handed out with its reference and destroyed at the end of the round, so the
    // table's share is gone by the time the counts are compared.
    std::optional<Demuxer::ReactorTable::Entry> const e = table.take(ids[i]);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, ids[i]);
    EXPECT_EQ(e->sa.ptr(), adapters[i].ptr());
    EXPECT_FALSE(table.take(ids[i]));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Odd places must still be found although the entries passed on the way to them may have been
    // removed.
    EXPECT_EQ(table[ids[i]], i % 2 ? adapters[i].ptr() : nullptr) << i;
  }
  std::size_t walked = 0;
  for (Demuxer::ReactorTable::IteratorConst i(&table); i; i.advance()) {
    // The order of a walk is not laid down, so each entry is looked up by its id, and the number
    // of steps is compared afterwards.
    auto const at = std::find(ids.begin(), ids.end(), i->id);
    ASSERT_NE(at, ids.end());
    EXPECT_EQ(i->sa.ptr(), adapters[static_cast<std::size_t>(at - ids.begin())].ptr());
    ++walked;
  }
  EXPECT_EQ(walked, table.members());
  // The table holds one reference per adapter and lets go of each as it leaves or is cleared.
  EXPECT_EQ(adapters[1]->references(), 2u);
  EXPECT_EQ(adapters[0]->references(), 1u);
  table.clear();
  EXPECT_EQ(table.members(), 0u);
  EXPECT_EQ(table[ids[1]], nullptr);
  EXPECT_EQ(adapters[1]->references(), 1u);
}

TEST(ReactorTable, ChurnKeepsItSmallAndAWalkPassesOverWhatLeaves) {
  Ptr<Thing> const thing = new Thing(Name("t"));
  Ptr<ThingSa> const sa = new ThingSa(0, thing, 0, nullptr);
  Demuxer::ReactorTable table;
  // 10^5 entities come and go, a few at a time: the removed slots are reclaimed, not piled up.
  for (unsigned step = 0; step < 100000; ++step) {
    table.insert({3 + 2 * step, 0}, sa);
    // From the fifth step on, each insertion is matched by removing the entry made four steps
    // before, so four are left at the end of every round.
    if (step >= 4) {
      ASSERT_TRUE(table.take({3 + 2 * (step - 4), 0}));
    }
  }
  EXPECT_EQ(table.members(), 4u);
  EXPECT_LE(table.slots(), 32u);
  // Once nearly all have left, the next insertion shrinks it.
  for (unsigned i = 0; i < 1000; ++i) table.insert({1u << 20 | i, 5}, sa);
  for (unsigned i = 0; i < 1000; ++i) table.take({1u << 20 | i, 5});
  // Removal leaves the table at its size; this insertion finds it nearly empty and makes it
  // smaller. Members are now the four from the churn and this one.
  table.insert({9, 9}, sa);
  EXPECT_LE(table.slots(), 64u);
  EXPECT_EQ(table.members(), 5u);
  // An entry that leaves while the walk is on another is passed over; growth ends the walk.
  std::vector<EntityId> seen;
  for (Demuxer::ReactorTable::IteratorConst i(&table); i; i.advance()) {
    seen.push_back(i->id);
    if (seen.size() == 1) {
      // A second walk finds some entry other than the current one and stops right after taking it
      // out. Five were there, so the outer walk sees four.
      for (Demuxer::ReactorTable::IteratorConst j(&table); j; j.advance()) {
        if (!(j->id == i->id)) {
          table.take(j->id);
          break;
        }
      }
    }
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(table.members(), 4u);
  Demuxer::ReactorTable::IteratorConst i(&table);
  // 104 entries cannot fit into at most 64 slots, so the table is certain to grow. The iterator
  // made before refers to the old arrangement and has to end, not to go on in the new one.
  for (unsigned k = 0; k < 100; ++k) table.insert({1001 + 2 * k, 7}, sa);
  i.advance();
  EXPECT_FALSE(i);
}

TEST(DemuxerIterator, PassesOverDemuxersOfOtherKinds) {
  Ptr<Zun::NboAttrLog::DemuxerManager> const m = new Zun::NboAttrLog::DemuxerManager;
  // Tried with no demuxers at all, and again below with five of another kind; in both cases the
  // iterator is at its end from the start.
  EXPECT_FALSE(m->nboDemuxerIterator());
  for (char const* name : {"x1", "x2", "x3", "x4", "x5"}) m->demuxerIs(new Zun::BaseDemuxer(Name(name)));
  auto none = m->nboDemuxerIterator();
  EXPECT_FALSE(none);
  EXPECT_EQ(none.demuxer(), nullptr);
  std::vector<Ptr<Demuxer>> logs;
  for (char const* name : {"log1", "log2", "log3"}) {
    logs.push_back(new Demuxer(Name(name), nullptr, nullptr));
    m->demuxerIs(logs.back());
  }
  // Names are unique across the kinds: a plain demuxer may not take the name of an attribute
  // log's.
  EXPECT_THROW(m->demuxerIs(new Zun::BaseDemuxer(Name("log2"))), Zun::RangeException);
  unsigned const references = m->references();
  std::vector<Demuxer*> seen;
  {
    auto i = m->nboDemuxerIterator();
    EXPECT_EQ(m->references(), references + 1);  // the iterator holds the manager
    for (; i; i.advance()) seen.push_back(i.demuxer());
  }
  EXPECT_EQ(m->references(), references);
  ASSERT_EQ(seen.size(), 3u);
  for (auto const& d : logs) EXPECT_NE(std::find(seen.begin(), seen.end(), d.ptr()), seen.end());
  m->demuxerDel(logs[1]);
  unsigned count = 0;
  for (auto i = m->nboDemuxerIterator(); i; i.advance()) ++count;
  EXPECT_EQ(count, 2u);
}

TEST(StreamAdapter, SyncModeNumbers) {
  // The numbers 0 to 3 map to themselves; 4 is the first one outside the range.
  for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(Zun::StreamAdapter::SyncModeInstance(n), n);
  try {
    Zun::StreamAdapter::SyncModeInstance(4);
    FAIL();
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "unknown sync mode 4");
  }
}

TEST(StreamAdapter, AnEntityThatIsNotStreamedHasNoAdapter) {
  Ptr<Zun::Entity> const e = new Zun::Entity(Name("plain"));
  auto [a, b] = Zun::NboAttrLog::connectionPair("plain.a", "plain.b");
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  // A plain entity has no adapter to offer, and the return type cannot hold a null, so the attempt
  // throws. Looking for an adapter or deleting one gives a plain null instead.
  EXPECT_EQ(errorOf([&] { e->zunNboAttrLogSaIs(0, 0, out, nullptr); }), "null ValidPtr");
  Ptr<Demuxer> const d = a->demuxer();
  EXPECT_EQ(errorOf([&] { d->streamEntity(e, 0); }), "null ValidPtr");
  EXPECT_EQ(e->zunNboAttrLogSa(out), nullptr);
  EXPECT_EQ(static_cast<Zun::Entity const&>(*e).zunNboAttrLogSa(out), nullptr);
  EXPECT_EQ(e->zunNboAttrLogSaDel(out), nullptr);
  EXPECT_EQ(e->zunNboAttrLogSaForMsgChannel(nullptr), nullptr);
}

TEST(StreamAdapter, NotificationErrorsAreKept) {
  Ptr<Thing> const thing = new Thing(Name("t"));
  auto [a, b] = Zun::NboAttrLog::connectionPair("errors.a", "errors.b");
  Ptr<ThingSa> const sa = new ThingSa(0, thing, 0, a->nboAttrLogOut());
  EXPECT_EQ(sa->streamDemuxer(), a->demuxer());
  EXPECT_FALSE(sa->lastNotificationError());
  try {
    throw Zun::RangeException("refused", {});
  } catch (...) {
    // No exception is passed, only the attribute's id, so the call has to be made inside a
    // handler, where the current exception can still be got hold of.
    sa->onNotificationException(258);
  }
  EXPECT_EQ(sa->lastNotificationErrorId(), 258);
  EXPECT_THROW(std::rethrow_exception(sa->lastNotificationError()), Zun::RangeException);
  Ptr<Zun::MsgChannel::Constrainer::ZunEntry> const entry = new Zun::MsgChannel::Constrainer::ZunEntry;
  sa->msgChannelEntryIs(entry);
  // Set through the adapter and read through the local pointer, which shows that the adapter keeps
  // the entry it was given and not a copy.
  sa->msgChannelEntry()->modeIs(Zun::MsgChannel::modeSynced);
  EXPECT_EQ(entry->mode(), 3u);
  // Remounted on the other output, it finds that connection's demuxer.
  sa->doRemountSelf(b->nboAttrLogOut());
  // The demuxer follows the output the adapter has now. Without an output there is none.
  EXPECT_EQ(sa->streamDemuxer(), b->demuxer());
  sa->doRemountSelf(nullptr);
  EXPECT_EQ(sa->streamDemuxer(), nullptr);
}

// A constructor that hands out counted pointers to itself survives them.
TEST(StreamAdapter, AConstructionReferenceKeepsTheObjectThroughItsConstructor) {
  struct SelfShared : Zun::VFPtrInterface {
    SelfShared() {
      // Counts one reference for the length of the constructor and returns it without deleting the
      // object, so the count is 0 afterwards.
      ConstructionReference const hold(this);
      // This pointer takes the count up and down again before the constructor ends. Without the
      // line above it would drop to zero and delete the half-built object.
      Ptr<SelfShared> const self = this;
    }
  };
  SelfShared* const raw = new SelfShared;
  EXPECT_EQ(raw->references(), 0u);
  Ptr<SelfShared> const p = raw;
  EXPECT_EQ(p->references(), 1u);
}

TEST(EntityNames, FullNamesThroughParentsAndDirectoryEntries) {
  Ptr<Zun::Dir> const dir = new Zun::Dir;
  Ptr<Zun::Entity> const parent = new Zun::Entity(Name("cell"));
  Ptr<Zun::Entity> const child = new Zun::Entity(Name("status"));
  // Without a parent the full name is just the entity's own. Each parent puts its name and a slash
  // in front, and a directory at the top adds only the slash.
  EXPECT_EQ(child->fullName(), String8("status"));
  child->parentIs(parent);
  EXPECT_EQ(child->fullName(), String8("cell/status"));
  parent->parentIs(dir);
  EXPECT_EQ(child->fullName(), String8("/cell/status"));
  EXPECT_NE(dynamic_cast<Zun::Dir const*>(parent->parent().ptr()), nullptr);
  dir->entityIs(Name("status"), child);
  Ptr<Zun::Dir::Entry> const entry = dir->entry(Name("status"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->entity(), child);
  // A mark on the entry itself: it shows below whether the entry was kept or replaced.
  entry->syncStateIs(3);
  dir->entityIs(Name("status"), child);  // the same entity: the entry stays
  EXPECT_EQ(dir->entry(Name("status"))->syncState(), 3u);
  // Another entity under the same path gets a new entry, so its state starts at 0 again and the
  // mark of 3 does not carry over.
  dir->entityIs(Name("status"), parent);
  EXPECT_EQ(dir->entry(Name("status"))->syncState(), 0u);
  EXPECT_EQ(dir->entry(Name("absent")), nullptr);
  dir->entityDel(Name("status"));
  // The directory held `parent` under "status" while `parent` had the directory as its parent.
  // Both links are undone here so that neither is left pointing at the other.
  parent->parentIs(nullptr);
}

}  // namespace
