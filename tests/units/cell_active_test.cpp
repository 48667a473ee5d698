// The active cell: its one attribute, its generic interface, and its records
// on the attribute log (the cell id as a value of variable size, the
// whole-entity record, the dirty bits of a flow-out, a change applied on the
// peer without an echo).
#include "attrlog_support.h"
#include "observer_support.h"
#include "varnel_refusal.h"

#include <cell/Cell.h>

#include <Zun/Demuxer>
#include <Zun/NboAttrLog>
#include <Zun/StreamAdapter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Cell::ActiveCell;
using Cell::CellId;
using Zun::GenericIf;
using Zun::Ptr;

// Each entry is the value read back through the notifier inside the callback. The vector therefore
// shows how many notifications came and in what order, and that the new value was already in place
// when each one ran.
struct Seen : ActiveCell::Notifiee {
  void onCellId() override { ids.push_back(notifier()->cellId().value()); }
  std::vector<unsigned> ids;
};

Ptr<Seen> watch(Ptr<ActiveCell> const& a) {
  return observe(new Seen, a);
}

// Two connected ends; what a's adapters write arrives at b.
struct Link {
  Link() {
    // The counter gives each Link in the process its own pair of connection names, for instance
    // "active.a1" and "active.b1" for the first, so links made by different tests do not share a
    // name.
    static int serial = 0;
    std::string const n = std::to_string(++serial);
    auto [first, second] = Zun::NboAttrLog::connectionPair(Zun::Name(("active.a" + n).c_str()),
                                                           Zun::Name(("active.b" + n).c_str()));
    a = first;
    b = second;
  }
  Ptr<Zun::NboAttrLog::Out> out() const { return a->nboAttrLogOut(); }
  Ptr<Zun::NboAttrLog::In> peer() const { return b->nboAttrLogIn(); }
  void pump() const {
    for (int i = 0; i < 100; ++i) {
      // The four results are added rather than joined with ||, so every call runs in every round.
      // The order within a round is not fixed by the language. It need not be, since the loop goes
      // on until a whole round moves nothing, and the limit of 100 rounds ends it even if the two
      // ends kept answering each other.
      if (!(a->demuxer()->serviceFlowOuts() + b->demuxer()->processInput() + b->demuxer()->serviceFlowOuts() +
            a->demuxer()->processInput())) {
        break;
      }
    }
  }
  Ptr<Zun::Connection> a, b;
};

TEST(ActiveCell, StartsAt42AndNotifiesOnlyAChange) {
  Ptr<ActiveCell> const a = Cell::activeCellFactory("active");
  EXPECT_EQ(a->cellId().value(), 42u);
  EXPECT_TRUE(a->zunHasAttrLogInterface());
  Ptr<Seen> const seen = watch(a);
  // 42 is already the value, so this call stays silent. The first 7 notifies and the second does
  // not, which leaves exactly one entry.
  a->cellIdIs(CellId(42));
  a->cellIdIs(CellId(7));
  a->cellIdIs(CellId(7));
  EXPECT_EQ(seen->ids, std::vector<unsigned>{7});
  EXPECT_EQ(a->attributeString(258), "cellId");
  EXPECT_EQ(a->attributeString(259), "unknown");
  Ptr<Zun::Entity> const made = ActiveCell::_fwkType()->newEntity(Zun::Name("made"), nullptr);
  // The factory hands back a plain Entity. The dynamic cast proves the real type first, because
  // the static_cast below is only valid on an ActiveCell.
  ASSERT_NE(dynamic_cast<ActiveCell*>(made.ptr()), nullptr);
  EXPECT_EQ(static_cast<ActiveCell&>(*made).cellId().value(), 42u);
}

TEST(ActiveCell, GenericInterface) {
  Ptr<ActiveCell> const a = Cell::activeCellFactory("active");
  Ptr<Seen> const seen = watch(a);
  // g and c are a writable and a const view of the same cell. Operation 0 reads the attribute and
  // operation 128 sets it, and a successful set returns null.
  Ptr<GenericIf> const g = ActiveCell::_fwkType()->genericIf_(a.ptr(), false);
  Ptr<GenericIf> const c = ActiveCell::_fwkType()->genericIf_(a.ptr(), true);
  Ptr<GenericIf> const got = g->attributeOp({258, 0}, nullptr, nullptr);
  EXPECT_EQ(got->type(), CellId::_fwkType());
  EXPECT_EQ(got->strRep(), "42");
  EXPECT_TRUE(c->attributeOp({258, 0}, nullptr, nullptr)->isConst());
  EXPECT_EQ(g->attributeOp({258, 128}, nullptr, CellId::GenericIf_::GenericIf_Is(CellId(5), false)), nullptr);
  EXPECT_EQ(a->cellId().value(), 5u);
  EXPECT_EQ(seen->ids, std::vector<unsigned>{5});
  EXPECT_EQ(refusal([&] { g->attributeOp({258, 1}, nullptr, nullptr); }), "not supported 1: cellId");
  EXPECT_EQ(refusal([&] { g->attributeOp({258, 128}, nullptr, nullptr); }), "type: cellId");
  EXPECT_EQ(refusal([&] {
              g->attributeOp({258, 128}, nullptr, Zun::builtinGenericIf(Zun::U16(3), false));
            }),
            "type: U16 3 given where CellId is wanted");
  // Both the attribute number and the missing value are wrong here, yet the answer is about
  // constness: a const view turns a set away before it looks at either.
  EXPECT_EQ(refusal([&] { c->attributeOp({999, 128}, nullptr, nullptr); }),
            "const: attempting to modify a const instance");
  EXPECT_EQ(g->attributeId("cellId"), 258);
  EXPECT_EQ(a->cellId().value(), 5u);
}

TEST(ActiveCell, ListConstructorNamesTheType) {
  auto const name = [](char const* n) { return Zun::builtinGenericIf(Zun::Name(n), false); };
  auto const construct = [](std::initializer_list<Ptr<GenericIf>> elements) {
    GenericIf::List list;
    for (Ptr<GenericIf> const& e : elements) list.enq(e);
    // The cast to GenericIf const* picks the overload that takes a constructor list. The temporary
    // list lives until the end of the full expression, so the raw pointer is valid during the
    // call.
    return ActiveCell::_fwkType()->genericIf(static_cast<GenericIf const*>(GenericIf::List_::listIs(list).ptr()),
                                             true);
  };
  EXPECT_EQ(refusal([&] { construct({}); }), "type: name");
  EXPECT_EQ(refusal([&] { construct({name("a"), name("b")}); }), "unknown arg: ActiveCell");
  Ptr<GenericIf> const g = construct({name("made")});
  // The constructor was called with its const flag set to true, but an entity built from a list
  // comes back writable all the same.
  EXPECT_FALSE(g->isConst());
  EXPECT_EQ(g->attributeOp({258, 0}, nullptr, nullptr)->strRep(), "42");
}

TEST(ActiveCellStream, AChangeIsOneRecordOfAVariableSizeValue) {
  Link link;
  Ptr<ActiveCell> const a = Cell::activeCellFactory("active");
  // With the direct flag the record can be read at the peer as soon as the setter returns. No
  // demuxer is serviced in this test.
  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa =
      a->zunNboAttrLogSaIs(Zun::streamFlag::enabled | Zun::streamFlag::direct, 0, link.out(), nullptr);
  // The id is set before the change because the record's header carries it, and the peer's side is
  // checked against {3, 0}.
  sa->entityIdIs({3, 0});
  a->cellIdIs(CellId(7));
  Ptr<Zun::NboAttrLog::In> const in = link.peer();
  Zun::NboAttrLog::MsgHeader h;
  unsigned n = 0;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  EXPECT_EQ(h.entityId, (Zun::EntityId{3, 0}));
  EXPECT_EQ(h.attrId, 258);
  EXPECT_EQ(h.sizeKind, 1);
  EXPECT_EQ(h.fixedSize, 0u);
  // Size kind 1 goes with a fixed size of 0, so the length comes from the record itself: two
  // bytes, one 16-bit number.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(in->frameToken(), Zun::Connection::Out::beginToken);
  EXPECT_EQ(in->nextU16(), 7u);
  EXPECT_FALSE(in->nextMsgHeader(h, n));  // exactly one

  // The whole-entity record is read strictly in sequence: each section's tag, then its content, in
  // the order type, name, entity id. Skipping a read would make the next one interpret the wrong
  // bytes.
  sa->doSerializeOrphan();
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  EXPECT_EQ(h.attrId, 136);
  EXPECT_EQ(in->nextPayloadSection(), Zun::NboAttrLog::Out::typeSection);
  EXPECT_TRUE(in->nextTypeId().name() == "Cell::ActiveCell");
  EXPECT_EQ(in->nextPayloadSection(), Zun::NboAttrLog::Out::nameSection);
  EXPECT_TRUE(in->nextString() == "active");
  EXPECT_EQ(in->nextPayloadSection(), Zun::NboAttrLog::Out::entityIdSection);
  EXPECT_EQ(in->nextEntityId(), (Zun::EntityId{3, 0}));
  EXPECT_EQ(in->bytesLeft(), 0u);  // no cell id in it
}

TEST(ActiveCellStream, AFlowOutMarksTheAttributesFromItsStart) {
  Link link;
  Ptr<ActiveCell> const a = Cell::activeCellFactory("active");
  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = a->zunNboAttrLogSaIs(Zun::streamFlag::enabled, 0, link.out(), nullptr);
  // Each call makes a fresh flow-out from the given start and returns the attributes it has marked
  // for sending.
  auto const bits = [&](Zun::AttributeId start) {
    Ptr<Zun::NboAttrLog::FlowOut> const fo = sa->flowOutIs(link.out(), emptyDesc(), false, start);
    return static_cast<ActiveCell::ZunNboAttrLogSa::FlowOut&>(*fo).zunDirtyBitSet0();
  };
  // A start of 0 marks both bits. From 7 on only the upper bit is left, so the lower one belongs
  // to an id below 7. 259 lies just past the cell id, 258, and marks nothing. The largest signed
  // 32-bit start checks that the comparison does not wrap round.
  EXPECT_EQ(bits(0), 0b11u);
  EXPECT_EQ(bits(7), 0b10u);
  EXPECT_EQ(bits(259), 0u);
  EXPECT_EQ(bits(2147483647), 0u);
  EXPECT_EQ(sa->handleAttrFlowOut(7), 0);
}

TEST(ActiveCellStream, ThePeersMirrorTakesEveryNumberAndSendsNothingBack) {
  Link link;
  Ptr<ActiveCell> const a = Cell::activeCellFactory("active");
  link.a->demuxer()->streamEntity(a, Zun::streamFlag::enabled);
  // The mirror exists on the peer only after the records have been carried across, so the lookup
  // has to follow this call.
  link.pump();
  Ptr<ActiveCell> const mirror = Zun::ptr_cast<ActiveCell>(link.b->demuxer()->mirror("active"));
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->cellId().value(), 42u);
  Ptr<Seen> const seen = watch(mirror);
  // The count is taken once the mirror is set up, so frames the peer sent during the setup are not
  // mistaken for an echo.
  unsigned const sent = link.b->nboAttrLogOut()->framesCommitted();
  // Both ends of the 16-bit range are used, and each number differs from the one before it, so
  // each must notify. Pumping after every change keeps them apart: a dirty bit says only that the
  // attribute changed, so several changes before one pump could arrive as a single value.
  for (unsigned id : {65535u, 0u, 65535u}) {
    a->cellIdIs(CellId(static_cast<Zun::U16>(id)));
    link.pump();
  }
  EXPECT_EQ(mirror->cellId().value(), 65535u);
  EXPECT_EQ(seen->ids, (std::vector<unsigned>{65535, 0, 65535}));
  EXPECT_EQ(link.b->nboAttrLogOut()->framesCommitted(), sent);  // no echo
  // The observer is detached by hand before the link and the mirror are torn down.
  seen->notifierIs(nullptr);
}

}  // namespace
