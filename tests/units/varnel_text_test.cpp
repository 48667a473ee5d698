// Texts on the attribute log: swVersion (260) and swRelease (261) of Redundancy::LocalCellStatus, sent
// in pieces that resume after a pause, joined by the receiver, and never mixed in either direction.
#include <varnel/Varnel.h>

#include <ZunGen/NboAttrLogText>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "observer_support.h"

namespace {

using Redundancy::LocalCellStatus;
using ::testing::HasSubstr;
using Zun::AttributeId;
using Zun::EntityId;
using Zun::Ptr;
namespace Log = Zun::NboAttrLog;
using Sa = LocalCellStatus::ZunNboAttrLogSa;

constexpr unsigned enabled = Zun::streamFlag::enabled;  // anything may be sent
constexpr unsigned direct = Zun::streamFlag::direct;    // written at once while there is room
constexpr unsigned echoMark = Zun::streamFlag::echoMark;
constexpr unsigned piece = Log::textPieceMax;  // text bytes in one message
constexpr unsigned bigRing = 256 * 1024;
constexpr AttributeId swVersion = 260;
constexpr AttributeId swRelease = 261;
constexpr unsigned swVersionBit = 3;
constexpr unsigned swReleaseBit = 4;
constexpr EntityId eid{3, 0};

// A text of n letters; seed tells texts of the same length apart.
std::string letters(std::size_t n, unsigned seed) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

Zun::String8 text(std::string const& s) { return Zun::String8(s); }

// Long texts compare without printing them: lengths and the first difference.
::testing::AssertionResult same(std::string const& got, std::string const& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

Zun::ConnectDesc emptyDesc() {
  return Zun::ConnectDesc(Zun::EntityUriPath(Zun::String8("")), Zun::EntityUriPath(Zun::String8("")));
}

// Connection names are registered for the process: each link gets its own.
std::pair<Ptr<Zun::Connection>, Ptr<Zun::Connection>> newLink(unsigned capacity) {
  static unsigned serial = 0;
  std::string const n = std::to_string(++serial);
  return Log::connectionPair(Zun::Name("text-origin-" + n), Zun::Name("text-peer-" + n), capacity);
}

// One text message as it arrived.
struct Piece {
  AttributeId id;
  unsigned total;
  unsigned offset;
  unsigned count;
  friend bool operator==(Piece const&, Piece const&) = default;
};

using Pieces = std::vector<Piece>;

std::ostream& operator<<(std::ostream& os, Piece const& p) {
  return os << "{" << p.id << " " << p.total << " " << p.offset << " " << p.count << "}";
}

// Whether a piece of one text arrived while the other was incomplete.
bool mixed(std::vector<Piece> const& pieces) {
  AttributeId open = 0;
  for (Piece const& p : pieces) {
    if (open && open != p.id) return true;
    open = p.offset + p.count < p.total ? p.id : 0;
  }
  return false;
}

// Reads the text messages of one input as a receiver joins them.
class TextWire {
 public:
  explicit TextWire(Ptr<Log::In> in) : in_(std::move(in)) {}

  // Every text message buffered, in order; other messages are skipped.
  std::vector<Piece> drain() {
    std::vector<Piece> got;
    Log::MsgHeader h;
    unsigned n = 0;
    while (in_->nextMsgHeader(h, n)) {
      if (h.attrId != swVersion && h.attrId != swRelease) continue;
      EXPECT_EQ(h.sizeKind, 1);
      EXPECT_EQ(h.fixedSize, 0u);
      EXPECT_EQ(h.extra, 0u);
      Piece p{h.attrId, in_->nextU32(), in_->nextU32(), in_->nextU32()};
      in_->payloadPositionIs(0);
      Ptr<Zun::Connection::In> const in = in_;
      in >> joined_[h.attrId];
      got.push_back(p);
    }
    all_.insert(all_.end(), got.begin(), got.end());
    return got;
  }
  std::vector<Piece> const& all() const { return all_; }
  // The text of id as far as it arrived; complete() tells whether it is whole.
  std::string joined(AttributeId id) { return joined_[id].text().stdString(); }
  bool complete(AttributeId id) { return !Zun::textOutstanding(joined_[id]); }

 private:
  Ptr<Log::In> in_;
  std::map<AttributeId, Zun::String8::Iterator> joined_;
  std::vector<Piece> all_;
};

// One adapter of a LocalCellStatus writing to an output whose peer input the test reads.
class TextOut : public ::testing::Test {
 public:
  void open(unsigned flags, unsigned capacity = bigRing) {
    link_ = newLink(capacity);
    out = Zun::ptr_cast<Log::Out>(link_.first->out());
    wire = std::make_unique<TextWire>(Zun::ptr_cast<Log::In>(link_.second->in()));
    demuxer = Zun::demuxFor(link_.first->in());
    sa =
        Zun::ptr_cast<Sa>(Ptr<Zun::Entity::ZunNboAttrLogSa>(cell->zunNboAttrLogSaIs(flags, 0, out, nullptr)));
    sa->entityIdIs(eid);
    demuxer->reactorIs(sa);
  }
  // A flow-out marking everything from first on (nothing by default).
  Ptr<Sa::FlowOut> flowOut(AttributeId first = Zun::nothingMarked) {
    demuxer->createFlowOut(sa, emptyDesc(), false, first);
    return sa->flowOut();
  }
  // Services the flow-out and reads what arrived until nothing is left to send.
  void flush() {
    for (int i = 0; i < 64 && sa->flowOut() && sa->flowOut()->hasDirtyAttributes(); ++i) {
      demuxer->serviceFlowOuts();
      wire->drain();
    }
    wire->drain();
  }
  bool echoMarked() const { return sa->zun_bitSet().hasAny(echoMark); }

  Ptr<LocalCellStatus> cell = Redundancy::localCellStatusFactory("cell");
  std::pair<Ptr<Zun::Connection>, Ptr<Zun::Connection>> link_;
  Ptr<Log::Out> out;
  std::unique_ptr<TextWire> wire;
  Ptr<Log::Demuxer> demuxer;
  Ptr<Sa> sa;
};

// What the writer does before it looks at modes: hold (false, the echo mark untouched), or nothing to
// send (true, the echo mark cleared).
TEST_F(TextOut, EntryTests) {
  struct Row {
    char const* name;
    unsigned flags;
    std::function<void(TextOut&)> setup;
    bool result;
    std::size_t messages;
    bool echoAfter;
  };
  auto arriving = [](AttributeId id) { return [id](TextOut& t) { t.demuxer->flowInIs(eid)->aidIs(id); }; };
  Row const rows[] = {
      {"sync mode busy", enabled | direct | Zun::streamFlag::syncing | echoMark, nullptr, false, 0, true},
      {"own text arriving in pieces", enabled | direct, arriving(swVersion), false, 0, false},
      {"own text arriving, echo set", enabled | direct | echoMark, arriving(swVersion), true, 0, false},
      {"other text arriving", enabled | direct, arriving(swRelease), true, 1, false},
      {"echo", enabled | direct | echoMark, nullptr, true, 0, false},
      {"unconfirmed 0x20", enabled | direct | 0x20, nullptr, true, 0, false},
      {"held 0x100", enabled | direct | 0x100, nullptr, true, 0, false},
      {"not enabled", direct, nullptr, true, 0, false},
      {"no output", enabled | direct, [](TextOut& t) { t.sa->doRemountSelf(nullptr); }, true, 0, false},
      {"read-only converted", enabled | direct | 0x4, [](TextOut& t) { t.sa->convertedToWritableIs(true); },
       true, 1, false},
      {"sends", enabled | direct, nullptr, true, 1, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    cell = Redundancy::localCellStatusFactory("cell");
    cell->swVersionIs(text("v"));
    open(row.flags);
    if (row.setup) row.setup(*this);
    EXPECT_EQ(sa->zunHandleSwVersionSerialize(), row.result);
    EXPECT_EQ(wire->drain().size(), row.messages);
    EXPECT_EQ(echoMarked(), row.echoAfter);
    EXPECT_FALSE(sa->flowOut());
  }
}

TEST_F(TextOut, ReadOnlyStreamRefusesAndClearsTheEchoMark) {
  cell->swVersionIs(text("v"));
  open(enabled | direct | 0x4);
  try {
    sa->zunHandleSwVersionSerialize();
    ADD_FAILURE() << "no error";
  } catch (Zun::RangeException const& e) {
    EXPECT_THAT(e.what(), HasSubstr("read-only stream refuses"));
  }
  EXPECT_TRUE(wire->drain().empty());
  // Through the entity: the error reaches the adapter, the entity keeps the value.
  cell->swVersionIs(text("w"));
  EXPECT_TRUE(sa->lastNotificationError());
  EXPECT_EQ(sa->lastNotificationErrorId(), swVersion);
  EXPECT_EQ(cell->swVersion(), "w");
  EXPECT_TRUE(wire->drain().empty());
}

TEST_F(TextOut, EmptyTextIsOneMessageWithAnEmptyPiece) {
  open(enabled | direct);
  EXPECT_TRUE(sa->zunHandleSwVersionSerialize());
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, 0, 0, 0}}));
  EXPECT_TRUE(wire->complete(swVersion));
  EXPECT_EQ(wire->joined(swVersion), "");
}

// Without a flow-out, a first piece needs 49152 bytes of room; short of it the text is scheduled.
TEST_F(TextOut, DirectFirstPieceNeedsRoomForTwoMessages) {
  for (unsigned const space : {49152u, 49151u}) {
    SCOPED_TRACE(space);
    cell = Redundancy::localCellStatusFactory("cell");
    cell->swVersionIs(text("one piece"));
    open(enabled | direct);
    out->spaceLimitIs(space);
    bool const fits = space >= 49152;
    EXPECT_EQ(sa->zunHandleSwVersionSerialize(), fits);
    auto const got = wire->drain();
    if (fits) {
      EXPECT_EQ(got, (Pieces{{swVersion, 9, 0, 9}}));
      EXPECT_FALSE(sa->flowOut());
      continue;
    }
    EXPECT_TRUE(got.empty());
    Ptr<Sa::FlowOut> const fo = sa->flowOut();
    ASSERT_TRUE(fo);
    EXPECT_TRUE(fo->zunBit(swVersionBit));
    EXPECT_FALSE(fo->zunBit(swReleaseBit));
    EXPECT_EQ(fo->attrId(), swVersion);
    EXPECT_EQ(fo->outstandingKeys(), 1u);
    EXPECT_EQ(fo->valueIterAid(), swVersion);
    auto* const parked = static_cast<Zun::String8::IteratorConst*>(fo->valueIter());
    ASSERT_TRUE(parked);
    EXPECT_EQ(parked->position(), 0);
    EXPECT_EQ(parked->text(), "one piece");
  }
}

// Direct mode writes one piece per call; the walk resumes the parked rest, in direct mode too.
TEST_F(TextOut, DirectTextOfSeveralPiecesCompletesThroughTheWalk) {
  open(enabled | direct);
  std::string const v = letters(2 * piece + 10, 1);
  cell->swVersionIs(text(v));
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, 2 * piece + 10, 0, piece}}));
  Ptr<Sa::FlowOut> const fo = sa->flowOut();
  ASSERT_TRUE(fo);
  ASSERT_TRUE(Zun::zunFlowOutTextParked(fo, swVersion));
  EXPECT_EQ(static_cast<Zun::String8::IteratorConst*>(fo->valueIter())->position(), static_cast<int>(piece));
  EXPECT_EQ(sa->handleAttrFlowOut(swVersion), 0);
  EXPECT_EQ(wire->drain(),
            (Pieces{{swVersion, 2 * piece + 10, piece, piece}, {swVersion, 2 * piece + 10, 2 * piece, 10}}));
  EXPECT_TRUE(same(wire->joined(swVersion), v));
  EXPECT_FALSE(fo->valueIter());
  EXPECT_FALSE(fo->zunBit(swVersionBit));
}

TEST_F(TextOut, ScheduledOutsideTheWalkOnlyMarks) {
  open(enabled);
  Ptr<Sa::FlowOut> const fo = flowOut();
  cell->swVersionIs(text("v"));
  EXPECT_TRUE(wire->drain().empty());
  EXPECT_TRUE(fo->zunBit(swVersionBit));
  ASSERT_EQ(sa->prepareImmediateTransmissionCalls().size(), 1u);
  EXPECT_EQ(sa->prepareImmediateTransmissionCalls()[0].id, swVersion);
  EXPECT_TRUE(sa->prepareImmediateTransmissionCalls()[0].lacksRoom);
  EXPECT_FALSE(fo->valueIter());
  flush();
  EXPECT_EQ(wire->joined(swVersion), "v");
}

TEST_F(TextOut, ScheduledWithoutFlowOutStartsAsDirect) {
  open(enabled);
  cell->swVersionIs(text("v"));
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, 1, 0, 1}}));
  EXPECT_FALSE(sa->flowOut());
}

TEST_F(TextOut, WalkWithRoomSendsEveryPieceInOneCall) {
  std::string const v = letters(2 * piece + 100, 2);
  cell->swVersionIs(text(v));
  open(enabled);
  Ptr<Sa::FlowOut> const fo = flowOut(swVersion);
  EXPECT_EQ(sa->handleAttrFlowOut(swVersion), 0);
  unsigned const t = 2 * piece + 100;
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, t, 0, piece},
                                   {swVersion, t, piece, piece},
                                   {swVersion, t, 2 * piece, 100},
                                   {swRelease, 0, 0, 0}}));
  EXPECT_TRUE(same(wire->joined(swVersion), v));
  EXPECT_FALSE(fo->hasDirtyAttributes());
}

// Room for two messages: the walk parks the position after the second piece and stops there, with
// swRelease still marked; the next walk goes on with the third piece.
TEST_F(TextOut, WalkParksWhenRoomRunsOutAndResumesThere) {
  std::string const v = letters(3 * piece, 3);
  cell->swVersionIs(text(v));
  cell->swReleaseIs(text("r"));
  open(enabled, 80000);
  Ptr<Sa::FlowOut> const fo = flowOut(swVersion);
  EXPECT_EQ(sa->handleAttrFlowOut(swVersion), swVersion);
  EXPECT_TRUE(fo->paused());
  EXPECT_TRUE(fo->zunBit(swVersionBit));
  EXPECT_TRUE(fo->zunBit(swReleaseBit));
  ASSERT_TRUE(Zun::zunFlowOutTextParked(fo, swVersion));
  EXPECT_EQ(static_cast<Zun::String8::IteratorConst*>(fo->valueIter())->position(),
            static_cast<int>(2 * piece));
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, 3 * piece, 0, piece}, {swVersion, 3 * piece, piece, piece}}));
  EXPECT_EQ(sa->handleAttrFlowOut(swVersion), 0);
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, 3 * piece, 2 * piece, piece}, {swRelease, 1, 0, 1}}));
  EXPECT_TRUE(same(wire->joined(swVersion), v));
  EXPECT_FALSE(fo->valueIter());
}

TEST_F(TextOut, WalkThatMayNotGoOnParksAtTheStart) {
  cell->swVersionIs(text(letters(piece + 1, 4)));
  open(enabled);
  Ptr<Sa::FlowOut> const fo = flowOut(swVersion);
  demuxer->flowOutBudgetIs(1);  // one more step: the first piece
  EXPECT_EQ(sa->handleAttrFlowOut(swVersion), swVersion);
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, piece + 1, 0, piece}}));
  EXPECT_TRUE(Zun::zunFlowOutTextParked(fo, swVersion));
  demuxer->flowOutBudgetIs(0);  // not even the first step
  EXPECT_EQ(sa->handleAttrFlowOut(swVersion), swVersion);
  EXPECT_TRUE(wire->drain().empty());
  EXPECT_TRUE(Zun::zunFlowOutTextParked(fo, swVersion));
  demuxer->flowOutBudgetIs(0xffffffffu);
  EXPECT_EQ(sa->handleAttrFlowOut(swVersion), 0);
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, piece + 1, piece, 1}, {swRelease, 0, 0, 0}}));
}

// A direct change of swRelease while swVersion is in pieces writes nothing: the peer holds swVersion's
// first part. The walk finishes swVersion, then sends swRelease.
TEST_F(TextOut, DirectChangeOfTheOtherTextWaitsForTheTextInPieces) {
  open(enabled | direct);
  std::string const v = letters(piece + 5, 5);
  cell->swVersionIs(text(v));
  cell->swReleaseIs(text("r"));
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, piece + 5, 0, piece}}));
  Ptr<Sa::FlowOut> const fo = sa->flowOut();
  EXPECT_TRUE(Zun::zunFlowOutTextParked(fo, swVersion));
  EXPECT_TRUE(fo->zunBit(swReleaseBit));
  flush();
  EXPECT_EQ(
      wire->all(),
      (Pieces{{swVersion, piece + 5, 0, piece}, {swVersion, piece + 5, piece, 5}, {swRelease, 1, 0, 1}}));
  EXPECT_TRUE(same(wire->joined(swVersion), v));
  EXPECT_EQ(wire->joined(swRelease), "r");
}

// A walk entered at swRelease while swVersion's position is parked finishes swVersion first: entering at
// the text that waits must not stop the walk there for good.
TEST_F(TextOut, WalkEnteredAtTheWaitingTextFinishesTheParkedOneFirst) {
  open(enabled | direct);
  std::string const v = letters(piece + 5, 6);
  std::string const r = letters(piece + 7, 7);
  cell->swVersionIs(text(v));
  cell->swReleaseIs(text(r));
  Ptr<Sa::FlowOut> const fo = sa->flowOut();
  EXPECT_EQ(sa->handleAttrFlowOut(swRelease), 0);
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, piece + 5, 0, piece},
                                   {swVersion, piece + 5, piece, 5},
                                   {swRelease, piece + 7, 0, piece},
                                   {swRelease, piece + 7, piece, 7}}));
  EXPECT_TRUE(same(wire->joined(swRelease), r));
  EXPECT_FALSE(fo->valueIter());
  EXPECT_FALSE(fo->zunBit(swVersionBit));
  EXPECT_FALSE(fo->zunBit(swReleaseBit));
}

// The same, when the parked text cannot finish in this walk: the waiting text sends nothing and the walk
// stops at it; the following walks finish the parked text, then the waiting one.
TEST_F(TextOut, WaitingTextSendsNothingWhileTheParkedOneCannotFinish) {
  open(enabled | direct, 50000);
  std::string const v = letters(2 * piece + 5, 8);
  cell->swVersionIs(text(v));
  cell->swReleaseIs(text("r"));
  wire->drain();
  Ptr<Sa::FlowOut> const fo = sa->flowOut();
  EXPECT_EQ(sa->handleAttrFlowOut(swRelease), swRelease);
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, 2 * piece + 5, piece, piece}}));
  EXPECT_TRUE(fo->zunBit(swReleaseBit));
  EXPECT_TRUE(Zun::zunFlowOutTextParked(fo, swVersion));
  EXPECT_EQ(sa->handleAttrFlowOut(swRelease), 0);
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, 2 * piece + 5, 2 * piece, 5}, {swRelease, 1, 0, 1}}));
  EXPECT_FALSE(mixed(wire->all()));
}

// Both texts scheduled without room: swVersion parks its start, swRelease is only marked (the slot is
// taken). Nothing trips the one-position rule, and the walk sends them one after the other.
TEST_F(TextOut, BothTextsScheduledWithoutRoom) {
  open(enabled | direct);
  out->spaceLimitIs(40000);
  cell->swVersionIs(text("v"));
  cell->swReleaseIs(text("r"));
  EXPECT_TRUE(wire->drain().empty());
  Ptr<Sa::FlowOut> const fo = sa->flowOut();
  EXPECT_TRUE(Zun::zunFlowOutTextParked(fo, swVersion));
  EXPECT_TRUE(fo->zunBit(swVersionBit));
  EXPECT_TRUE(fo->zunBit(swReleaseBit));
  out->spaceLimitIs(0xffffffffu);
  flush();
  EXPECT_EQ(wire->all(), (Pieces{{swVersion, 1, 0, 1}, {swRelease, 1, 0, 1}}));
}

// Direct mode scheduling the same text twice: the later position replaces the earlier one.
TEST_F(TextOut, DirectSecondSchedulingReplacesTheParkedPosition) {
  open(enabled | direct);
  out->spaceLimitIs(40000);
  cell->swVersionIs(text("first"));
  cell->swVersionIs(text("second"));
  Ptr<Sa::FlowOut> const fo = sa->flowOut();
  auto* const parked = static_cast<Zun::String8::IteratorConst*>(fo->valueIter());
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->text(), "second");
  EXPECT_EQ(fo->valueIterAid(), swVersion);
  out->spaceLimitIs(0xffffffffu);
  flush();
  EXPECT_EQ(wire->all(), (Pieces{{swVersion, 6, 0, 6}}));
  EXPECT_EQ(wire->joined(swVersion), "second");
}

// Direct mode, a text in pieces changed again: the new value starts at offset 0 (the peer restarts) and
// its position replaces the old one; the old value's rest never leaves.
TEST_F(TextOut, DirectChangeOfATextInPiecesRestartsIt) {
  open(enabled | direct);
  std::string const v1 = letters(piece + 3, 9);
  std::string const v2 = letters(piece + 4, 10);
  cell->swVersionIs(text(v1));
  cell->swVersionIs(text(v2));
  EXPECT_EQ(wire->drain(), (Pieces{{swVersion, piece + 3, 0, piece}, {swVersion, piece + 4, 0, piece}}));
  flush();
  EXPECT_EQ(wire->all().back(), (Piece{swVersion, piece + 4, piece, 4}));
  EXPECT_EQ(wire->all().size(), 3u);
  EXPECT_TRUE(same(wire->joined(swVersion), v2));
}

// Direct mode, a text in pieces changed to one that fits a message: sent at once, and the old position
// is dropped rather than resumed.
TEST_F(TextOut, DirectChangeToAShortTextDropsTheParkedPosition) {
  open(enabled | direct);
  cell->swVersionIs(text(letters(piece + 3, 11)));
  cell->swVersionIs(text("short"));
  EXPECT_FALSE(sa->flowOut()->valueIter());
  flush();
  EXPECT_EQ(wire->all().back(), (Piece{swVersion, 5, 0, 5}));
  EXPECT_EQ(wire->joined(swVersion), "short");
}

// Scheduled mode, a text changed while a position of its old value is parked: the walk does not finish
// the old value but sends the new one from its start.
TEST_F(TextOut, ScheduledChangeWhileParkedSendsTheNewValue) {
  std::string const v1 = letters(3 * piece, 12);
  std::string const v2 = letters(2 * piece + 1, 13);
  cell->swVersionIs(text(v1));
  open(enabled, 80000);
  Ptr<Sa::FlowOut> const fo = flowOut(swVersion);
  EXPECT_EQ(sa->handleAttrFlowOut(swVersion), swVersion);
  wire->drain();
  cell->swVersionIs(text(v2));
  EXPECT_TRUE(wire->drain().empty());
  EXPECT_TRUE(fo->zunBit(swVersionBit));
  flush();
  EXPECT_EQ(wire->all(), (Pieces{{swVersion, 3 * piece, 0, piece},
                                 {swVersion, 3 * piece, piece, piece},
                                 {swVersion, 2 * piece + 1, 0, piece},
                                 {swVersion, 2 * piece + 1, piece, piece},
                                 {swVersion, 2 * piece + 1, 2 * piece, 1},
                                 {swRelease, 0, 0, 0}}));
  EXPECT_TRUE(same(wire->joined(swVersion), v2));
}

// Both texts long, over a ring that takes about one piece per service: every piece goes, in order, and
// the two never mix.
TEST_F(TextOut, TwoLongTextsOverASmallRingNeverMix) {
  std::string const v = letters(5 * piece / 2, 14);
  std::string const r = letters(3 * piece / 2, 15);
  cell->swVersionIs(text(v));
  cell->swReleaseIs(text(r));
  open(enabled, 40000);
  flowOut(0);
  flush();
  EXPECT_FALSE(mixed(wire->all()));
  EXPECT_TRUE(same(wire->joined(swVersion), v));
  EXPECT_TRUE(same(wire->joined(swRelease), r));
  EXPECT_TRUE(wire->complete(swVersion));
  EXPECT_TRUE(wire->complete(swRelease));
}

// An origin streaming a LocalCellStatus to a mirror over one link.
class TextMirror : public ::testing::Test {
 public:
  // The origin's adapter, the mirror made from its record and an observer of the mirror.
  void open(unsigned flags, unsigned capacity = bigRing) {
    link_ = newLink(capacity);
    originOut = Zun::ptr_cast<Log::Out>(link_.first->out());
    originDemuxer = Zun::demuxFor(link_.first->in());
    mirrorDemuxer = Zun::demuxFor(link_.second->in());
    sa = Zun::ptr_cast<Sa>(Ptr<Zun::Entity::ZunNboAttrLogSa>(originDemuxer->streamEntity(cell, flags)));
  }
  // Has the mirror made (the record and what the origin sent meanwhile), then watches it.
  void mirrorNow() {
    mirrorDemuxer->processInput();
    mirror = Zun::ptr_cast<LocalCellStatus>(mirrorDemuxer->mirror("cell"));
    ASSERT_TRUE(mirror);
    watch = new Watch(mirror);
    observe(watch, mirror);
  }
  // Services the origin and receives at the mirror until nothing is left; returns the rounds.
  int pump(std::function<void()> const& eachRound = nullptr) {
    int rounds = 0;
    for (; rounds < 64; ++rounds) {
      unsigned const walks = originDemuxer->serviceFlowOuts();
      unsigned const frames = mirrorDemuxer->processInput();
      if (eachRound) eachRound();
      if (!walks && !frames) break;
    }
    return rounds;
  }
  // A text message forged from the origin's side.
  void forge(AttributeId id, unsigned total, unsigned offset, std::string const& bytes) {
    forgeRaw(id, total, offset, static_cast<unsigned>(bytes.size()), bytes);
  }
  void forgeRaw(AttributeId id, unsigned total, unsigned offset, unsigned count, std::string const& bytes) {
    originOut->nextHeaderIs({sa->entityId(), id, 1, 0, 0, 0});
    originOut << Zun::Connection::Out::beginToken << total << offset << count;
    if (!bytes.empty()) originOut->bytesEnq(bytes.data(), static_cast<unsigned>(bytes.size()));
    originOut << Zun::Connection::Out::endToken;
  }
  // The error of receiving what was forged, "" when there was none.
  std::string receiveError() {
    try {
      mirrorDemuxer->processInput();
    } catch (Zun::AttrLogFormatException const& e) {
      return e.what();
    }
    return "";
  }
  Ptr<Log::FlowIn> record() const { return mirrorDemuxer->flowIn(sa->entityId()); }
  // The record's partial text: what arrived so far, and the announced length.
  std::pair<std::string, int> partial() const {
    Ptr<Log::FlowIn> const r = record();
    auto* const it = r ? static_cast<Zun::String8::Iterator*>(r->iter()) : nullptr;
    return it ? std::pair(it->text().stdString(), it->position()) : std::pair(std::string(), -1);
  }

  struct Watch : LocalCellStatus::Notifiee {
    explicit Watch(Ptr<LocalCellStatus> const& e) : entity(e.ptr()) {}
    void onSwVersion() override { versions.push_back(entity->swVersion().stdString()); }
    void onSwRelease() override { releases.push_back(entity->swRelease().stdString()); }
    LocalCellStatus const* entity;
    std::vector<std::string> versions;
    std::vector<std::string> releases;
  };

  Ptr<LocalCellStatus> cell = Redundancy::localCellStatusFactory("cell");
  std::pair<Ptr<Zun::Connection>, Ptr<Zun::Connection>> link_;
  Ptr<Log::Out> originOut;
  Ptr<Log::Demuxer> originDemuxer;
  Ptr<Log::Demuxer> mirrorDemuxer;
  Ptr<Sa> sa;
  Ptr<LocalCellStatus> mirror;
  Ptr<Watch> watch;
};

// 100 KB in four pieces over a ring that takes one at a time: the mirror's value stays as it was until
// the last piece, then swVersionIs runs once with the whole text and the record goes.
TEST_F(TextMirror, LongTextAppliedOnceAtItsLastPiece) {
  std::string const v = letters(100 * 1024, 16);
  cell->swVersionIs(text(v));
  open(enabled, 40000);
  originDemuxer->serviceFlowOuts();
  mirrorNow();
  EXPECT_EQ(mirror->swVersion(), "");
  EXPECT_TRUE(partial() == std::pair(v.substr(0, piece), static_cast<int>(v.size())));
  EXPECT_EQ(record()->aid(), swVersion);
  std::vector<std::size_t> received;
  pump([&] {
    if (!mirror->swVersion().empty()) return;
    received.push_back(partial().first.size());
    EXPECT_TRUE(watch->versions.empty());
  });
  EXPECT_EQ(received, (std::vector<std::size_t>{2 * piece, 3 * piece}));
  ASSERT_EQ(watch->versions.size(), 1u);
  EXPECT_TRUE(same(watch->versions[0], v));
  EXPECT_FALSE(record());
}

TEST_F(TextMirror, OnePieceIsAppliedWithoutRecord) {
  cell->swReleaseIs(text("release"));
  open(enabled);
  pump([&] { EXPECT_FALSE(record()); });
  mirror = Zun::ptr_cast<LocalCellStatus>(mirrorDemuxer->mirror("cell"));
  EXPECT_EQ(mirror->swRelease(), "release");
  EXPECT_EQ(mirror->swVersion(), "");
}

TEST_F(TextMirror, MessageWithoutPayloadAppliesTheEmptyText) {
  open(enabled);
  forge(swVersion, 1, 0, "x");
  mirrorNow();
  EXPECT_EQ(mirror->swVersion(), "x");
  originOut->nextHeaderIs({sa->entityId(), swVersion, 1, 0, 0, 0});
  originOut << Zun::Connection::Out::beginToken << Zun::Connection::Out::endToken;
  EXPECT_EQ(receiveError(), "");
  EXPECT_EQ(mirror->swVersion(), "");
  EXPECT_FALSE(record());
}

// A piece at offset 0 starts the text afresh: a new value supersedes a partial one of the same text.
TEST_F(TextMirror, PieceAtOffsetZeroRestartsTheText) {
  open(enabled);
  mirrorNow();
  forge(swVersion, 10, 0, "abcde");
  EXPECT_EQ(receiveError(), "");
  EXPECT_EQ(partial(), std::pair(std::string("abcde"), 10));
  forge(swVersion, 3, 0, "xyz");
  EXPECT_EQ(receiveError(), "");
  EXPECT_EQ(watch->versions, (std::vector<std::string>{"xyz"}));
  EXPECT_FALSE(record());
  forge(swVersion, 4, 0, "pq");
  forge(swVersion, 6, 0, "uvw");
  forge(swVersion, 6, 3, "xyz");
  EXPECT_EQ(receiveError(), "");
  EXPECT_EQ(watch->versions, (std::vector<std::string>{"xyz", "uvwxyz"}));
}

// A piece of one text while the other is incomplete: refused naming both; the partial text is kept and
// completes later, the refused text is not applied.
TEST_F(TextMirror, PieceOfTheOtherTextWhileOneIsIncompleteIsRefused) {
  struct Row {
    AttributeId partial;
    AttributeId other;
    char const* error;
  };
  Row const rows[] = {
      {swVersion, swRelease,
       "attribute log: text piece of swRelease (261) while swVersion (260) is incomplete"},
      {swRelease, swVersion,
       "attribute log: text piece of swVersion (260) while swRelease (261) is incomplete"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.error);
    cell = Redundancy::localCellStatusFactory("cell");
    open(enabled);
    mirrorNow();
    forge(row.partial, 8, 0, "abcd");
    forge(row.other, 1, 0, "z");  // whole, yet between the pieces of the other
    forge(row.other, 8, 0, "zzzz");
    forge(row.partial, 8, 4, "efgh");
    EXPECT_EQ(receiveError(), row.error);
    EXPECT_EQ(partial(), std::pair(std::string("abcd"), 8));
    EXPECT_EQ(record()->aid(), row.partial);
    EXPECT_EQ(receiveError(), row.error);
    EXPECT_EQ(partial(), std::pair(std::string("abcd"), 8));
    EXPECT_EQ(receiveError(), "");
    EXPECT_FALSE(record());
    EXPECT_EQ(row.partial == swVersion ? mirror->swVersion() : mirror->swRelease(), "abcdefgh");
    EXPECT_EQ(row.partial == swVersion ? mirror->swRelease() : mirror->swVersion(), "");
    EXPECT_EQ(watch->versions.size() + watch->releases.size(), 1u);
  }
}

// Bad pieces leave the record as the message found it: none stays none, a partial text stays as it was.
TEST_F(TextMirror, BadPieceLeavesTheRecordUnchanged) {
  struct Row {
    char const* name;
    unsigned total;
    unsigned offset;
    unsigned count;
    std::string bytes;
  };
  Row const rows[] = {
      {"longer than its message", 10, 0, 10, "abcde"},
      {"past its total", 3, 0, 4, "abcd"},
      {"total over the cap", Log::textMaxLength + 1, 0, 1, "a"},
      {"continues nothing", 10, 5, 5, "abcde"},
  };
  open(enabled);
  mirrorNow();
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    forgeRaw(swVersion, row.total, row.offset, row.count, row.bytes);
    EXPECT_THAT(receiveError(), HasSubstr("attribute log: bad text piece ("));
    EXPECT_FALSE(record());
  }
  forge(swVersion, 10, 0, "abcd");
  EXPECT_EQ(receiveError(), "");
  for (Row const& row : {Row{"gap", 10, 5, 5, "fghij"}, Row{"other total", 11, 4, 5, "efghi"},
                         Row{"past the total", 10, 4, 7, "efghijk"}}) {
    SCOPED_TRACE(row.name);
    forgeRaw(swVersion, row.total, row.offset, row.count, row.bytes);
    EXPECT_THAT(receiveError(), HasSubstr("attribute log: bad text piece ("));
    EXPECT_EQ(partial(), std::pair(std::string("abcd"), 10));
  }
  forge(swVersion, 10, 4, "efghij");
  EXPECT_EQ(receiveError(), "");
  EXPECT_EQ(watch->versions, (std::vector<std::string>{"abcdefghij"}));
  EXPECT_FALSE(record());
}

// The size the adapter is handed limits what the piece reader may take: none means the empty text.
TEST_F(TextMirror, SizeHandedLimitsThePiece) {
  open(enabled);
  forge(swVersion, 1, 0, "x");
  mirrorNow();
  forge(swVersion, 5, 0, "abcde");
  Ptr<Log::In> const in = Zun::ptr_cast<Log::In>(link_.second->in());
  Log::MsgHeader h;
  unsigned n = 0;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  ASSERT_EQ(n, 17u);
  Ptr<Zun::StreamAdapter> const msa = mirrorDemuxer->reactor(sa->entityId());
  try {
    msa->handleAttrDeserialization(swVersion, 0, 8, nullptr);
    ADD_FAILURE() << "no error";
  } catch (Zun::AttrLogFormatException const& e) {
    EXPECT_THAT(e.what(), HasSubstr("attribute log: truncated value: text piece needs 12 bytes, 8 left"));
  }
  EXPECT_EQ(mirror->swVersion(), "x");
  msa->handleAttrDeserialization(swVersion, 0, 0, nullptr);
  EXPECT_EQ(mirror->swVersion(), "");
  msa->handleAttrDeserialization(swVersion, 0, n, nullptr);
  EXPECT_EQ(mirror->swVersion(), "abcde");
  EXPECT_EQ(watch->versions, (std::vector<std::string>{"", "abcde"}));
  EXPECT_FALSE(record());
}

// A record that holds no text yet takes the first piece in place; a bad piece leaves it without one.
TEST_F(TextMirror, RecordWithoutTextTakesThePieces) {
  open(enabled);
  mirrorNow();
  mirrorDemuxer->flowInIs(sa->entityId());
  forgeRaw(swRelease, 3, 0, 4, "abcd");
  EXPECT_THAT(receiveError(), HasSubstr("attribute log: bad text piece ("));
  ASSERT_TRUE(record());
  EXPECT_FALSE(record()->iter());
  EXPECT_EQ(record()->aid(), 0);
  forge(swRelease, 6, 0, "abc");
  EXPECT_EQ(receiveError(), "");
  EXPECT_EQ(record()->aid(), swRelease);
  EXPECT_EQ(partial(), std::pair(std::string("abc"), 6));
  forge(swRelease, 6, 3, "def");
  EXPECT_EQ(receiveError(), "");
  EXPECT_EQ(watch->releases, (std::vector<std::string>{"abcdef"}));
  EXPECT_FALSE(record());
}

// Handed with an input, a text message is not read: the mirror re-sends its own value and keeps it.
TEST_F(TextMirror, WithInputTheMirrorReSendsItsValue) {
  open(enabled);
  mirrorDemuxer->mirrorFlagsIs(enabled | direct);
  mirrorDemuxer->resendOnReceiveIs(true);
  mirrorNow();
  TextWire back(Zun::ptr_cast<Log::In>(link_.first->in()));
  mirror->swVersionIs(text("mirror's"));
  back.drain();
  Ptr<Zun::StreamAdapter> const msa = mirrorDemuxer->reactor(sa->entityId());
  ASSERT_TRUE(msa);
  Ptr<Zun::MsgChannel::Constrainer::ZunEntry> const entry = new Zun::MsgChannel::Constrainer::ZunEntry;
  msa->msgChannelEntryIs(entry);
  forge(swVersion, 8, 0, "origin's");
  EXPECT_EQ(receiveError(), "");
  EXPECT_EQ(entry->mode(), Zun::MsgChannel::modeText);
  EXPECT_EQ(mirror->swVersion(), "mirror's");
  EXPECT_FALSE(record());
  EXPECT_EQ(back.drain(), (Pieces{{swVersion, 8, 0, 8}}));
  EXPECT_EQ(back.joined(swVersion), "mirror's");
}

TEST_F(TextMirror, MessageChannelEntryGoesToTextMode) {
  open(enabled);
  mirrorNow();
  Ptr<Zun::StreamAdapter> const msa = mirrorDemuxer->reactor(sa->entityId());
  Ptr<Zun::MsgChannel::Constrainer::ZunEntry> const entry = new Zun::MsgChannel::Constrainer::ZunEntry;
  msa->msgChannelEntryIs(entry);
  forge(swRelease, 4, 0, "abcd");
  EXPECT_EQ(receiveError(), "");
  EXPECT_EQ(entry->mode(), Zun::MsgChannel::modeText);
  EXPECT_EQ(mirror->swRelease(), "abcd");
}

// Changes on both sides while texts are on their way: each side ends with the other's last values, each
// applied once, and nothing is echoed back.
TEST_F(TextMirror, ChangesInPiecesReachTheMirrorWhole) {
  open(enabled | direct, 100000);
  pump();
  mirrorNow();
  std::string const a1 = letters(5 * piece / 2, 17);
  std::string const a2 = letters(3 * piece / 2, 18);
  std::string const b = letters(2 * piece, 19);
  cell->swVersionIs(text(a1));
  cell->swReleaseIs(text(b));
  mirrorDemuxer->processInput();
  cell->swVersionIs(text(a2));
  pump();
  EXPECT_TRUE(same(mirror->swVersion().stdString(), a2));
  EXPECT_TRUE(same(mirror->swRelease().stdString(), b));
  ASSERT_EQ(watch->versions.size(), 1u);
  EXPECT_TRUE(same(watch->versions[0], a2));
  ASSERT_EQ(watch->releases.size(), 1u);
  EXPECT_TRUE(same(watch->releases[0], b));
  EXPECT_FALSE(record());
  EXPECT_EQ(Zun::demuxFor(link_.first->in())->processInput(), 0u);
}

}  // namespace
