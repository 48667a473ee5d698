// The resume slots of flow-outs and flow-in records, the scope objects, and the slots' assertions.
#include <Zun/NboAttrLogFlow>
#include <Zun/StreamAdapter>

#include <gtest/gtest.h>

#include "attrlog_support.h"

#include <stdexcept>

namespace {

using Zun::AttributeId;
using Zun::EntityId;
using Zun::Name;
using Zun::Ptr;
using Zun::String8;
using Zun::NboAttrLog::FlowIn;
using Zun::NboAttrLog::FlowOut;

// A stream adapter with no entity and no output, enough to own a flow-out.
class BareSa : public Zun::Entity::ZunNboAttrLogSa {
 public:
  BareSa() : ZunNboAttrLogSa(0, 0, nullptr, nullptr) {}
};

// Each test gets a new flow-out made by the adapter and a new flow-in record, so the slots start
// empty and nothing parked in one test reaches the next.
class Slots : public ::testing::Test {
 protected:
  // Members are initialised in declaration order. The flow-out comes from a call on sa_, so sa_
  // must stay declared before fo_; the pointers are then released in the reverse order, the
  // adapter's last.
  Slots()
      : sa_(new BareSa), fo_(sa_->flowOutIs(nullptr, emptyDesc(), false, 0)), record_(new FlowIn({3, 0})) {}

  Ptr<BareSa> sa_;
  Ptr<FlowOut> fo_;
  Ptr<FlowIn> record_;
};

// Taking the bookmark also clears the slot, which is what allows the later park of another type.
// The type named when taking has to be the one named when parking.
TEST_F(Slots, TheBookmarkIsTakenOnceThenEmpty) {
  Zun::zunFlowOutBookmarkEnq<String8>(fo_, String8("key"));
  EXPECT_NE(fo_->bookmark(), nullptr);
  EXPECT_EQ(Zun::zunFlowOutBookmarkDeq<String8>(fo_), String8("key"));
  EXPECT_EQ(fo_->bookmark(), nullptr);
  // Taking from an empty slot is no error: it yields the type's empty value, so a caller cannot
  // tell it from a parked empty text.
  EXPECT_EQ(Zun::zunFlowOutBookmarkDeq<String8>(fo_), String8());
  Zun::zunFlowOutBookmarkEnq<Name>(fo_, Name("name"));
  EXPECT_EQ(Zun::zunFlowOutBookmarkDeq<Name>(fo_), Name("name"));
  // For Name the empty answer equals a name built from a null character pointer. The cast gives
  // the null its pointer type.
  EXPECT_EQ(Zun::zunFlowOutBookmarkDeq<Name>(fo_), Name(static_cast<char const*>(nullptr)));
}

TEST_F(Slots, AParkedValueComesBackWithItsPositionAndTheSlotRefills) {
  String8 const text("version 1.2");
  // "version " has eight characters, so position 8 stands on the "1", in the middle of the text,
  // as after a partial write.
  Zun::zunFlowOutValueEnq(fo_, String8::IteratorConst(text, 8));
  auto const back = Zun::zunFlowOutValueDeq<String8::IteratorConst>(fo_);
  EXPECT_EQ(back.text().data(), text.data());  // the same text, counted
  EXPECT_EQ(back.position(), 8);
  EXPECT_EQ(fo_->valueIter(), nullptr);
  // This park is allowed because the take above emptied the slot; with a value still in it the
  // slot's assertion would stop the process.
  Zun::zunFlowOutValueEnq(fo_, String8::IteratorConst(text, 2));
  EXPECT_EQ(Zun::zunFlowOutValueDeq<String8::IteratorConst>(fo_).position(), 2);
  auto const empty = Zun::zunFlowOutValueDeq<String8::IteratorConst>(fo_);
  EXPECT_EQ(empty.text(), String8(""));
  EXPECT_EQ(empty.position(), 0);
}

TEST_F(Slots, ATextPositionIsTakenOnlyByItsOwnAttribute) {
  String8 const text("abcdef");
  // The attribute id is stored beside the position. Here attribute 260 stopped before the "d" of
  // "abcdef".
  Zun::zunFlowOutTextPark(fo_, 260, String8::IteratorConst(text, 3));
  EXPECT_EQ(fo_->valueIterAid(), 260);
  EXPECT_TRUE(Zun::zunFlowOutTextParked(fo_, 260));
  EXPECT_FALSE(Zun::zunFlowOutTextParked(fo_, 261));
  // Asking for another attribute gives nothing and must leave the slot as it was; otherwise
  // attribute 260 would lose its position 3, taken below.
  EXPECT_FALSE(Zun::zunFlowOutTextTake(fo_, 261));
  EXPECT_NE(fo_->valueIter(), nullptr);
  auto const taken = Zun::zunFlowOutTextTake(fo_, 260);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->position(), 3);
  EXPECT_EQ(fo_->valueIter(), nullptr);
  // The id goes back to 0 together with the slot, so no leftover 260 can claim a position parked
  // later.
  EXPECT_EQ(fo_->valueIterAid(), 0);
  Zun::zunFlowOutTextPark(fo_, 261, String8::IteratorConst(text, 1));
  // Dropping needs no id: it discards whatever is parked, here the position of attribute 261, and
  // clears the id too.
  Zun::zunFlowOutTextDrop(fo_);
  EXPECT_EQ(fo_->valueIter(), nullptr);
  EXPECT_EQ(fo_->valueIterAid(), 0);
}

TEST_F(Slots, FlowInIteratorLookupCreateAndReturnTheSame) {
  // 77 is a marker. A lookup that finds nothing must change neither the slot nor the id.
  record_->aidIs(77);
  EXPECT_EQ(Zun::zunFlowInIterator<String8::Iterator>(record_.ptr(), 260, true), nullptr);
  EXPECT_EQ(record_->aid(), 77);
  EXPECT_EQ(record_->iter(), nullptr);
  // With false as the last argument an empty slot gets a new iterator, with empty text and
  // position 0, and the record takes over the id 260. The record keeps the iterator; the caller
  // only borrows the pointer.
  String8::Iterator* const it = Zun::zunFlowInIterator<String8::Iterator>(record_.ptr(), 260, false);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(record_->iter(), it);
  EXPECT_EQ(record_->aid(), 260);
  EXPECT_EQ(it->text(), String8());
  EXPECT_EQ(it->position(), 0);
  *it = String8::Iterator(String8("part"), 10);                                         // filled in place
  EXPECT_EQ(Zun::zunFlowInIterator<String8::Iterator>(record_.ptr(), 261, false), it);  // whatever the id
  EXPECT_EQ(Zun::zunFlowInIterator<String8::Iterator>(record_.ptr(), 261, true), it);
  // The id belongs to the call that created the iterator. The two calls with 261 got the existing
  // iterator and did not relabel it.
  EXPECT_EQ(record_->aid(), 260);
}

TEST_F(Slots, FlowInIteratorIsAndDel) {
  Zun::zunFlowInIteratorDel<String8::Iterator>(record_.ptr(), 260);  // empty: nothing
  EXPECT_EQ(record_->aid(), 0);
  // Deleting from an empty slot does not reset the id either, so 5 has to survive the call.
  record_->aidIs(5);
  Zun::zunFlowInIteratorDel<String8::Iterator>(record_.ptr(), 260);
  EXPECT_EQ(record_->aid(), 5);
  // The record keeps an iterator of its own, as the argument is a temporary. Position 9 lies past
  // the three characters of the text and still comes back as 9: it is not cut to the length.
  Zun::zunFlowInIteratorIs(record_.ptr(), 261, String8::Iterator(String8("abc"), 9));
  EXPECT_EQ(record_->aid(), 261);
  // The slot does not carry the type of what it holds, so the reader has to cast to the type that
  // was parked.
  auto const* held = static_cast<String8::Iterator*>(record_->iter());
  EXPECT_EQ(held->text(), String8("abc"));
  EXPECT_EQ(held->position(), 9);
  Zun::zunFlowInIteratorDel<String8::Iterator>(record_.ptr(), 999);  // the id is not consulted
  EXPECT_EQ(record_->iter(), nullptr);
  EXPECT_EQ(record_->aid(), 0);
}

// Holders still parked when the flow-out or record goes are freed with them (leak-checked builds).
TEST_F(Slots, ParkedHoldersGoWithTheirSlots) {
  String8 const text(std::string(100, 't'));
  Zun::zunFlowOutBookmarkEnq<String8>(fo_, text);
  Zun::zunFlowOutTextPark(fo_, 260, String8::IteratorConst(text, 4));
  Zun::zunFlowInIteratorIs(record_.ptr(), 260, String8::Iterator(text, 200));
  // Four owners share the text: the local variable, the bookmark, the parked position and the
  // iterator in the record.
  EXPECT_EQ(text.data()->count, 4u);
  // The fixture's pointers are the last references to the flow-out and the record. If either went
  // without freeing its holders, the count would stay above 1.
  fo_ = nullptr;
  record_ = nullptr;
  EXPECT_EQ(text.data()->count, 1u);
}

TEST(FlowOutBase, StateAndPendingAborts) {
  Ptr<BareSa> const sa = new BareSa;
  Ptr<FlowOut> const fo = sa->flowOutIs(nullptr, emptyDesc(), true, 259);
  EXPECT_EQ(fo->adapter(), sa.ptr());
  EXPECT_TRUE(fo->flag());
  EXPECT_EQ(fo->firstAttrId(), 259);
  EXPECT_FALSE(fo->hasDirtyAttributes());
  // Pending aborts are keyed by id: the repeated 260 adds nothing, while -259 is a key in its own
  // right, which makes two entries.
  fo->pendingAbortIs(260);
  fo->pendingAbortIs(260);
  fo->pendingAbortIs(-259);
  EXPECT_EQ(fo->pendingAborts().members(), 2u);
  EXPECT_TRUE(fo->hasDirtyAttributes());
  // The walk answers aborts with an iterator that survives removing its entry.
  std::vector<AttributeId> answered;
  for (FlowOut::PendingAborts::Iterator i(&fo->pendingAborts()); i; i.advance()) {
    answered.push_back(i->key());
    fo->pendingAbortDel(i->key());
  }
  EXPECT_EQ(answered.size(), 2u);
  // The dirty state follows the pending aborts: it is false before the first, true while some
  // remain and false again once the walk has removed them.
  EXPECT_FALSE(fo->hasDirtyAttributes());
  fo->zunDataBitsIs(FlowOut::pauseBit | FlowOut::skipFullPassBit);
  EXPECT_TRUE(fo->paused());
  // The setter replaces the whole word, so clearing one flag means reading the word, masking the
  // flag out and writing the rest back. Passing only the wanted change would lose skipFullPassBit.
  fo->zunDataBitsIs(fo->zunDataBits() & ~FlowOut::pauseBit);
  EXPECT_FALSE(fo->paused());
  EXPECT_EQ(fo->zunDataBits(), FlowOut::skipFullPassBit);
}

TEST(FlowAnchors, HandlingScheduledFlowOutSetsTheFlushingBitOnlyWithAFlowOut) {
  using Anchor = Zun::Entity::ZunNboAttrLogSa::HandlingScheduledFlowOutAnchor;
  constexpr unsigned bit = Zun::streamFlag::walking;
  Ptr<BareSa> const sa = new BareSa;
  {
    // No flow-out has been set on the adapter yet, so there is nothing to walk and the bit stays
    // clear.
    Anchor const anchor(sa);
    EXPECT_FALSE(sa->zun_bitSet().hasAny(bit));
  }
  sa->zunFlowOutIs(sa->flowOutIs(nullptr, emptyDesc(), false, 0));
  // The count is read after the flow-out is set, so the checks below measure just what the anchor
  // adds.
  unsigned const references = sa->references();
  {
    Anchor const anchor(sa);
    EXPECT_TRUE(sa->zun_bitSet().hasAny(bit));
    // The anchor holds a reference of its own, so the adapter cannot be destroyed inside the scope
    // even if the other owners let go.
    EXPECT_EQ(sa->references(), references + 1);
  }
  EXPECT_FALSE(sa->zun_bitSet().hasAny(bit));
  EXPECT_EQ(sa->references(), references);
  // A running walk's bit survives a nested walk, also one left by an exception.
  sa->zun_bitSet().bitsIs(bit, true);
  // The exception leaves the scope through the anchor's destructor. It has to put back the value
  // it found, here set, and not simply clear the bit.
  try {
    Anchor const anchor(sa);
    throw std::runtime_error("step");
  } catch (std::runtime_error const&) {
  }
  EXPECT_TRUE(sa->zun_bitSet().hasAny(bit));
  sa->zunFlowOutIs(nullptr);
  {
    // The bit is still set from above, yet it reads clear inside the scope: the anchor writes
    // whether there is a flow-out and does not only switch the bit on. Its end brings the outer
    // value back.
    Anchor const anchor(sa);
    EXPECT_FALSE(sa->zun_bitSet().hasAny(bit));
  }
  EXPECT_TRUE(sa->zun_bitSet().hasAny(bit));
}

TEST(FlowAnchors, DeserializingEidAnchorSetsAndRestoresOnTheConstrainer) {
  { Zun::MsgChannel::DeserializingEidAnchor const none(EntityId{5, 0}, nullptr); }  // no constrainer: nothing
  Ptr<Zun::MsgChannel::Constrainer> const c = new Zun::MsgChannel::Constrainer;
  Zun::MsgChannel::constrainerIs(c);
  Zun::Entity parent(Name("parent"));
  // A value other than the default shows that the anchor restores what was there before; with a
  // default id, a plain reset would pass as well.
  c->deserializingEidIs({7, 1});
  {
    Zun::MsgChannel::DeserializingEidAnchor const anchor(EntityId{9, 2}, &parent);
    EXPECT_EQ(c->deserializingEid(), (EntityId{9, 2}));
    EXPECT_EQ(c->deserializingInParent(), &parent);
  }
  EXPECT_EQ(c->deserializingEid(), (EntityId{7, 1}));
  EXPECT_EQ(c->deserializingInParent(), nullptr);
  // The constrainer is registered outside this test's own objects, so it is taken out again before
  // later tests run.
  Zun::MsgChannel::constrainerIs(nullptr);
}

TEST(FlowValues, PathsAndDescriptorsKeepTheirTextsInOrder) {
  String8 const first("/a"), second("/b");
  // The checks compare the addresses of the character data, so they notice swapped texts as well
  // as copied ones.
  Zun::ConnectDesc const desc{Zun::EntityUriPath(first), Zun::EntityUriPath(second)};
  EXPECT_EQ(desc.first().path().data(), first.data());
  EXPECT_EQ(desc.second().path().data(), second.data());
}

TEST(FlowValues, EntityIdKeyHashesTheIdShiftedByOne) {
  using Traits = Zun::HashMapKeyTraits<EntityId>;
  // 6 and 7 both give 3 once the lowest bit is shifted out. Such ids share a hash, and equality
  // has to tell them apart.
  EXPECT_EQ(Traits::hash({0x6, 0}), 0x3u);
  EXPECT_EQ(Traits::hash({0x7, 0}), 0x3u);
  // The second word's lowest bit moves in at the top: 0x80000001 shifted gives 0x40000000, and
  // with bit 31 set that is 0xc0000000. The second word's higher bits do not reach the hash.
  EXPECT_EQ(Traits::hash({0x80000001, 0x3}), 0xc0000000u);
  // The second word weighs more in the order: {9, 0} comes before {1, 1} although 9 is greater
  // than 1.
  EXPECT_TRUE(Traits::less({9, 0}, {1, 1}));
  EXPECT_TRUE(Traits::less({1, 1}, {2, 1}));
  EXPECT_FALSE(Traits::equal({1, 2}, {1, 3}));
  EXPECT_FALSE(Traits::isBookmark({}));
}

// Parking into a full slot: the condition, the header and the line, as the callers never let happen.
TEST(FlowSlotsDeathTest, ParkingIntoAFullSlotAsserts) {
  Ptr<BareSa> const sa = new BareSa;
  Ptr<FlowOut> const fo = sa->flowOutIs(nullptr, emptyDesc(), false, 0);
  Ptr<FlowIn> const record = new FlowIn({3, 0});
  Zun::zunFlowOutBookmarkEnq<String8>(fo, String8("a"));
  // The dying statement runs in a child process, so in this process the slot still holds "a" and
  // the test goes on. The expected text is a regular expression, hence the escaped parentheses,
  // and it contains the header's line number: moving that line means changing it here.
  EXPECT_DEATH(Zun::zunFlowOutBookmarkEnq<String8>(fo, String8("b")),
               "Zun/NboAttrLogFlow:23: : Assertion `!rsc->bookmark\\(\\)' failed");
  Zun::zunFlowOutValueEnq(fo, String8::IteratorConst(String8("a"), 0));
  EXPECT_DEATH(Zun::zunFlowOutValueEnq(fo, String8::IteratorConst(String8("b"), 0)),
               "Zun/NboAttrLogFlow:51: : Assertion `!rsc->valueIter\\(\\)' failed");
  // Parking a text position hits the same assertion as parking a value, because both use the one
  // value slot.
  EXPECT_DEATH(Zun::zunFlowOutTextPark(fo, 260, String8::IteratorConst(String8("b"), 0)),
               "Zun/NboAttrLogFlow:51: : Assertion `!rsc->valueIter\\(\\)' failed");
  Zun::zunFlowInIteratorIs(record.ptr(), 260, String8::Iterator(String8("a"), 4));
  // Even the same id does not permit replacing a held iterator; it has to be deleted first.
  EXPECT_DEATH(Zun::zunFlowInIteratorIs(record.ptr(), 260, String8::Iterator(String8("b"), 4)),
               "Zun/NboAttrLogFlow:128: : Assertion `!rrc->iter\\(\\)' failed");
}

}  // namespace
