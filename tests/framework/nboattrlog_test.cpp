// The attribute log: value codec, frames committed at the end token, the input ring and its size
// anchor, text pieces, and the decoder's answer to every malformed frame.
#include <Zun/Demuxer>
#include <Zun/NboAttrLog>
#include <Zun/StreamAdapter>

#include <gtest/gtest.h>

#include "attrlog_support.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Zun::EntityId;
using Zun::Ptr;
using Zun::String8;
using Zun::NboAttrLog::MsgHeader;
using Bytes = std::vector<unsigned char>;
using Token = Zun::Connection::Out::TransactToken;

// The error texts below show these tokens by value: begin is 1 and end is 3, the same numbers
// Forged writes by default.
constexpr Token begin = Zun::Connection::Out::beginToken;
constexpr Token end = Zun::Connection::Out::endToken;

// Appends v most significant byte first, so 0x01020304 becomes 1, 2, 3, 4. It is written by hand,
// without the codec, so that the expected bytes in these tests do not depend on the code they
// check.
void put32(Bytes& b, unsigned v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}

// A frame as the decoder expects it; the fields may be forged.
struct Forged {
  // The fields are, in order, entity id (low, high), attribute id, size kind, fixed size, extra
  // and trailing. With size kind 1 the payload may have any length; with kind 0 it must have
  // exactly the fixed size.
  MsgHeader header{{3, 0}, 258, 1, 0, 0, 0};
  Bytes payload;
  unsigned char beginToken = 1;
  unsigned char endToken = 3;
  // Empty means the true payload size is written. A value replaces it in the length field alone,
  // so a frame can claim a length that its bytes do not have.
  std::optional<unsigned> length;

  // Lays out 26 header bytes (4 + 4 + 4 + 1 + 4 + 4 + 1 + 4), the begin token at offset 26, the
  // payload from offset 27 and the end token. A frame is thus 28 bytes longer than its payload.
  // The offsets where the framing tests split a frame follow from this layout, so a change here
  // must be carried over to them.
  Bytes bytes() const {
    Bytes b;
    put32(b, header.entityId.low);
    put32(b, header.entityId.high);
    put32(b, static_cast<unsigned>(header.attrId));
    b.push_back(header.sizeKind);
    put32(b, header.fixedSize);
    put32(b, header.extra);
    b.push_back(header.trailing);
    put32(b, length.value_or(static_cast<unsigned>(payload.size())));
    b.push_back(beginToken);
    b.insert(b.end(), payload.begin(), payload.end());
    b.push_back(endToken);
    return b;
  }
};

// Puts raw bytes straight into a fresh input with no writer involved. They need not form a frame:
// the reader tests pass bare values. The capacity must hold all of them, since bytesEnq throws
// when the ring is full.
Ptr<Zun::NboAttrLog::In> inputWith(Bytes const& bytes, unsigned capacity = 4096) {
  Ptr<Zun::NboAttrLog::In> in = new Zun::NboAttrLog::In(capacity);
  in->bytesEnq(bytes.data(), static_cast<unsigned>(bytes.size()));
  return in;
}

// Two connected ends for one test: what is written to out_ and committed arrives in in_ within the
// same call, so the tests need no waiting or event loop.
class Pair : public ::testing::Test {
 protected:
  explicit Pair(unsigned capacity = 256 * 1024) {
    auto [a, b] = Zun::NboAttrLog::connectionPair("nboattrlog.a", "nboattrlog.b", capacity);
    a_ = a;
    b_ = b;
    out_ = a_->nboAttrLogOut();
    in_ = b_->nboAttrLogIn();
  }

  // The connections are held as well as their logs, because an output does not keep its connection
  // alive and a connection that goes ends its peer's input.
  Ptr<Zun::Connection> a_, b_;
  Ptr<Zun::NboAttrLog::Out> out_;
  Ptr<Zun::NboAttrLog::In> in_;
};

TEST_F(Pair, EveryValueRoundTripsInOneFrame) {
  // The negative attribute id shows that the sign survives the unsigned wire form. Size kind 1
  // with fixed size 7 shows that the fixed size travels unchanged and is not compared with the
  // payload of 56 bytes.
  MsgHeader const sent{{0x89abcdef, 0x01234567}, -260, 1, 7, 151, 0};
  out_->nextHeaderIs(sent);
  // The explicit length 3 is needed for the text with a zero byte inside; taken as a C string it
  // would end after the first character.
  out_ << begin << true << false << 0xdeadbeefu << -5 << 60.25 << String8("") << String8("a\0b", 3)
       << Zun::TypeId(Zun::Name("Varnel::Config")) << EntityId{5, 9};
  out_->currentPayloadSectionIs(Zun::NboAttrLog::Out::nameSection);
  out_ << end;

  MsgHeader h;
  unsigned n = 0;
  ASSERT_TRUE(in_->nextMsgHeader(h, n));
  EXPECT_EQ(h.entityId, sent.entityId);
  EXPECT_EQ(h.attrId, -260);
  EXPECT_EQ(h.sizeKind, 1);
  EXPECT_EQ(h.fixedSize, 7u);
  EXPECT_EQ(h.extra, 151u);
  EXPECT_EQ(h.trailing, 0);
  // The terms follow the order of writing: two booleans, two 32-bit integers, a double, the empty
  // text (its length alone), three characters with their length, the type name (4 + 14), the
  // entity id and the section byte. Together they make 56.
  EXPECT_EQ(n, 1u + 1 + 4 + 4 + 8 + 4 + 7 + 18 + 8 + 1);
  EXPECT_EQ(in_->frameToken(), begin);
  EXPECT_TRUE(in_->nextbool());
  EXPECT_FALSE(in_->nextbool());
  EXPECT_EQ(in_->nextU32(), 0xdeadbeefu);
  EXPECT_EQ(static_cast<int>(in_->nextU32()), -5);
  EXPECT_EQ(in_->nextSeconds(), 60.25);
  EXPECT_EQ(in_->nextString(), String8(""));
  EXPECT_EQ(in_->nextString(), String8("a\0b", 3));
  EXPECT_EQ(in_->nextTypeId().name(), Zun::Name("Varnel::Config"));
  EXPECT_EQ(in_->nextEntityId(), (EntityId{5, 9}));
  EXPECT_EQ(in_->nextPayloadSection(), Zun::NboAttrLog::Out::nameSection);
  EXPECT_EQ(in_->bytesLeft(), 0u);
  // With one frame sent, the next call finds nothing and returns false; an empty log is not an
  // error.
  EXPECT_FALSE(in_->nextMsgHeader(h, n));
}

// A short text read again shares the block read before, counted atomically (entities of other threads
// may hold it); texts that meet in the same place of the readers' memory never take each other's
// characters, and a longer text always gets a block of its own.
TEST_F(Pair, RecurringShortTextsShareABlockAndNeverMixUp) {
  std::vector<String8> sent;
  for (unsigned round = 0; round < 2; ++round) {
    // 7 and 300 have no common factor, so each round yields every number from 0 to 299 once. The
    // second round has the same texts in an order shifted by one: it starts n1, n8 where the first
    // starts n0, n7. Each text therefore comes back after many others have passed through the
    // readers' memory.
    for (unsigned i = 0; i < 300; ++i) sent.emplace_back(std::string("n") + std::to_string((i * 7 + round) % 300));
  }
  // The pairs of 32 and 33 characters sit on both sides of the limit for sharing: 32 still shares
  // a block, 33 does not.
  sent.emplace_back(std::string(32, 'x'));
  sent.emplace_back(std::string(32, 'x'));
  sent.emplace_back(std::string(33, 'y'));
  sent.emplace_back(std::string(33, 'y'));
  // These differ only after a zero byte, so a comparison that stopped at the zero would take one
  // for the other.
  sent.emplace_back("a\0b", 3);
  sent.emplace_back("a\0c", 3);
  sent.emplace_back("a\0b", 3);
  out_->nextHeaderIs({{3, 0}, 258, 1, 0, 0, 0});
  out_ << begin;
  for (String8 const& t : sent) out_ << t;
  out_ << end;
  MsgHeader h;
  unsigned n = 0;
  ASSERT_TRUE(in_->nextMsgHeader(h, n));
  // Keeping every text alive until the end matters twice: a block overwritten by a later text
  // would show up in the comparison, and equal data pointers mean a shared block, not memory freed
  // and handed out again.
  std::vector<String8> read;
  for (std::size_t i = 0; i < sent.size(); ++i) read.push_back(in_->nextString());
  EXPECT_EQ(in_->bytesLeft(), 0u);
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(read[i], sent[i]) << i;
  // The two rounds of 300 fill indexes 0 to 599, so 600 and 601 are the texts of 32 characters and
  // 602 and 603 those of 33. Adding texts before them means changing this number.
  std::size_t const xs = 600;
  EXPECT_EQ(read[xs].data(), read[xs + 1].data());
  EXPECT_NE(read[xs].data()->count & String8::threadSharedBit, 0u);
  EXPECT_NE(read[xs + 2].data(), read[xs + 3].data());
  EXPECT_EQ(read[xs + 2].data()->count & String8::threadSharedBit, 0u);
}

TEST_F(Pair, NetworkByteOrderOnTheWire) {
  out_->nextHeaderIs({{1, 2}, 258, 0, 4, 0, 0});
  out_ << begin << 0x01020304u << end;
  // The ring is fresh, so the frame starts at its beginning and lies in one run; only then can a
  // single memcpy take it out.
  Bytes wire(in_->bufferedBytes());
  std::memcpy(wire.data(), in_->buffer(), wire.size());
  Forged f;
  f.header = {{1, 2}, 258, 0, 4, 0, 0};
  f.payload = {1, 2, 3, 4};
  EXPECT_EQ(wire, f.bytes());
}

TEST_F(Pair, OnlyTheEndTokenCommits) {
  out_->nextHeaderIs({{3, 0}, 258, 0, 1, 0, 0});
  out_ << begin << true;
  EXPECT_TRUE(out_->framePending());
  EXPECT_EQ(in_->bufferedBytes(), 0u);
  out_ << end;
  // The payload L is one boolean, so 1 + 28 = 29 bytes appear at once. Until the end token the
  // frame is pending on the output side and the reader sees none of it.
  EXPECT_EQ(in_->bufferedBytes(), 29u);  // L + 28
  EXPECT_EQ(out_->framesCommitted(), 1u);
  EXPECT_FALSE(out_->framePending());
}

TEST_F(Pair, ANewHeaderDropsAStaleFrame) {
  out_->nextHeaderIs({{3, 0}, 258, 0, 1, 0, 0});
  out_ << begin << true;
  // Setting a header while a frame is pending discards that frame without an error. The reader
  // then finds attribute 259 first and never sees 258.
  out_->nextHeaderIs({{3, 0}, 259, 0, 4, 0, 0});
  out_ << begin << 7u << end;
  MsgHeader h;
  unsigned n;
  ASSERT_TRUE(in_->nextMsgHeader(h, n));
  EXPECT_EQ(h.attrId, 259);
  EXPECT_EQ(in_->nextU32(), 7u);
}

TEST_F(Pair, AFrameScopeWithoutCommitLeavesNothing) {
  {
    // The scope ends without commit, so the destructor must drop the header and the payload
    // written so far. An early return or an exception between the two therefore cannot send half a
    // message.
    Zun::NboAttrLog::Out::Frame frame(out_, {{3, 0}, 258, 0, 1, 0, 0});
    out_ << true;
  }
  EXPECT_FALSE(out_->framePending());
  EXPECT_EQ(in_->bufferedBytes(), 0u);
  try {
    Zun::NboAttrLog::Out::Frame frame(out_, {{3, 0}, 260, 1, 0, 0, 0});
    // 40000 characters, 4 bytes of length and 28 of frame make the 40032 bytes in the message.
    out_ << String8(std::string(40000, 'x'));  // more than a frame holds
    frame.commit();
    FAIL();
  } catch (Zun::AttrLogFormatException const& e) {
    EXPECT_STREQ(e.what(), "attribute log: message of 40032 bytes exceeds 32768");
    EXPECT_TRUE(e.hasId(43));
  }
  EXPECT_EQ(in_->bufferedBytes(), 0u);
  // After the failed frame the same output takes a new one and sends it whole: an oversized
  // message costs only itself.
  Zun::NboAttrLog::Out::Frame frame(out_, {{3, 0}, 258, 0, 1, 0, 0});
  out_ << true;
  frame.commit();
  EXPECT_EQ(in_->bufferedBytes(), 29u);
}

TEST_F(Pair, TokensAndPayloadOutOfOrderAreInternalErrors) {
  // The order is header, begin, payload, end. Each step is tried here without the one before it,
  // and nothing may reach the reader.
  EXPECT_EQ(errorOf([&] { out_ << true; }), "attribute log: payload written without an open message");
  EXPECT_EQ(errorOf([&] { out_ << begin; }), "attribute log: token 1 without a header");
  out_->nextHeaderIs({{3, 0}, 258, 0, 1, 0, 0});
  // A header alone does not open the payload; the begin token has to come before the first value.
  EXPECT_EQ(errorOf([&] { out_ << true; }), "attribute log: payload written without an open message");
  out_->nextHeaderIs({{3, 0}, 258, 0, 1, 0, 0});
  EXPECT_EQ(errorOf([&] { out_ << end; }), "attribute log: token 3 without an open message");
  EXPECT_FALSE(out_->framePending());
  EXPECT_EQ(in_->bufferedBytes(), 0u);
}

TEST_F(Pair, TheLargestFrameFitsAndOneByteMoreDoesNot) {
  Zun::NboAttrLog::Out::Frame frame(out_, {{3, 0}, 260, 1, 0, 0, 0});
  // 32740 + 28 is 32768, the largest frame. The limit is checked as bytes are added, so the one
  // byte more throws at once and drops the pending frame; the commit is never reached.
  Bytes const payload(32740, 'p');
  out_->bytesEnq(payload.data(), 32740);
  EXPECT_THROW(out_->bytesEnq(payload.data(), 1), Zun::AttrLogFormatException);
  EXPECT_FALSE(out_->framePending());
  Zun::NboAttrLog::Out::Frame largest(out_, {{3, 0}, 260, 1, 0, 0, 0});
  out_->bytesEnq(payload.data(), 32740);
  largest.commit();
  EXPECT_EQ(in_->bufferedBytes(), 32768u);
}

TEST_F(Pair, SpaceKnobsAndAFullOutput) {
  EXPECT_TRUE(out_->hasSufficientBuffer());
  EXPECT_EQ(out_->availableSpace(), 256u * 1024);
  // When the space is not known it is reported as 0, yet hasSufficientBuffer stays true. A caller
  // must not read that 0 as a full output.
  out_->availableSpaceKnownIs(false);
  EXPECT_EQ(out_->availableSpace(), 0u);
  EXPECT_TRUE(out_->hasSufficientBuffer());
  out_->availableSpaceKnownIs(true);
  // The buffer counts as sufficient only if the largest frame would fit, so 32767, one byte short
  // of 32768, is already too little.
  out_->spaceLimitIs(32767);
  EXPECT_FALSE(out_->hasSufficientBuffer());
  EXPECT_EQ(out_->availableSpace(), 32767u);
  // The limit does not stop the writing of the frame: 29 bytes are built with 28 free and the
  // error comes at the end token. The frame is then dropped whole, and no part of it reaches the
  // peer.
  out_->spaceLimitIs(28);
  out_->nextHeaderIs({{3, 0}, 258, 0, 1, 0, 0});
  out_ << begin << true;
  EXPECT_EQ(errorOf([&] { out_ << end; }), "attribute log: output full (message of 29 bytes, 28 free)");
  EXPECT_EQ(in_->bufferedBytes(), 0u);
  EXPECT_FALSE(out_->framePending());
}

TEST_F(Pair, ConnectionsCrossTheirPipesAndNameTheirPeers) {
  EXPECT_EQ(out_->peerName(), String8("nboattrlog.b"));
  EXPECT_EQ(b_->nboAttrLogOut()->peerName(), String8("nboattrlog.a"));
  EXPECT_EQ(out_->connection(), a_);
  // The reverse log of an output is the input of its own connection, where the peer's messages
  // arrive, not the input it writes to.
  EXPECT_EQ(out_->reverseLog().ptr(), a_->in().ptr());
  EXPECT_EQ(Zun::demuxFor(a_->in()), a_->demuxer());
  EXPECT_EQ(a_->demuxer()->name(), Zun::Name("nboattrlog.a"));
  auto const* manager = Zun::globalNboAttrLogDemuxerManager();
  EXPECT_EQ(manager->demuxer(Zun::Name("nboattrlog.b")), b_->demuxer().ptr());
  // One name is taken and the other free. The call must fail as a whole, so the check after it
  // makes sure that the free name was not left registered.
  EXPECT_THROW(Zun::NboAttrLog::connectionPair("nboattrlog.a", "other"), Zun::RangeException);
  EXPECT_EQ(manager->demuxer(Zun::Name("other")), nullptr);
}

TEST(NboAttrLog, AConnectionGoneLeavesItsOutputWithoutReverseLog) {
  auto [a, b] = Zun::NboAttrLog::connectionPair("gone.a", "gone.b");
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  Ptr<Zun::Connection::In> const peerIn = b->in();
  // Lets the connection go while its output is still held. The output must then answer with null
  // for its connection and reverse log, the name must leave the manager and the peer must see the
  // end of its input.
  a = nullptr;
  EXPECT_EQ(out->connection(), nullptr);
  EXPECT_EQ(out->reverseLog(), nullptr);
  EXPECT_EQ(Zun::globalNboAttrLogDemuxerManager()->demuxer(Zun::Name("gone.a")), nullptr);
  EXPECT_TRUE(peerIn->endOfInput());
  auto [again, other] = Zun::NboAttrLog::connectionPair("gone.a", "gone.c");  // the name is free again
  EXPECT_EQ(again->name(), Zun::Name("gone.a"));
}

// Frames that straddle the ring's end decode intact, and every byte of the ring gets used.
TEST(NboAttrLogRing, FramesWrapAroundTheRing) {
  auto [a, b] = Zun::NboAttrLog::connectionPair("ring.a", "ring.b", 100);
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  Ptr<Zun::NboAttrLog::In> const in = b->nboAttrLogIn();
  EXPECT_EQ(in->capacity(), 100u);
  for (unsigned i = 0; i < 40; ++i) {
    out->nextHeaderIs({{3, 0}, 258, 1, 0, 0, 0});
    // The frame is 28 + 4 + 4 bytes and the text of 0 to 16 characters. With the 29 bytes of the
    // extra frame a round needs at most 81 of the 100 bytes, so the ring never fills, while the
    // changing sizes move the place where frames cross its end.
    out << begin << i << String8(std::string(i % 17, 'a' + i % 26)) << end;  // 36 to 52 bytes
    if (i % 3 == 0) {
      out->nextHeaderIs({{5, 0}, 6, 0, 1, 0, 0});
      out << begin << (i % 2 == 0) << end;
    }
    MsgHeader h;
    unsigned n;
    ASSERT_TRUE(in->nextMsgHeader(h, n));
    EXPECT_EQ(in->nextU32(), i);
    EXPECT_EQ(in->nextString(), String8(std::string(i % 17, 'a' + i % 26)));
    if (i % 3 == 0) {
      ASSERT_TRUE(in->nextMsgHeader(h, n));
      EXPECT_EQ(in->nextbool(), i % 2 == 0);
    }
    // This call also ends the last frame. Its payload and end token stay in the ring until then,
    // so the count of buffered bytes reaches 0 only afterwards.
    EXPECT_FALSE(in->nextMsgHeader(h, n));
    EXPECT_EQ(in->bufferedBytes(), 0u);
  }
}

// Bytes that arrive while a frame is read never take the place of its payload, which the reader may
// read again.
TEST(NboAttrLogRing, TheFrameBeingReadIsHeldUntilItEnds) {
  auto [a, b] = Zun::NboAttrLog::connectionPair("held.a", "held.b", 40);
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  Ptr<Zun::NboAttrLog::In> const in = b->nboAttrLogIn();
  out->nextHeaderIs({{3, 0}, 258, 1, 0, 0, 0});
  out << begin << 0x01020304u << end;  // 32 bytes
  MsgHeader h;
  unsigned n;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  EXPECT_EQ(in->nextU32(), 0x01020304u);
  // Of the 32 bytes, the 27 before the payload are released once the header is read. The 4 payload
  // bytes and the end token remain, which leaves 35 of 40 free.
  EXPECT_EQ(in->freeSpace(), 40u - 5) << "the payload and end token stay";
  std::vector<unsigned char> const filler(in->freeSpace(), 0xee);
  in->bytesEnq(filler.data(), static_cast<unsigned>(filler.size()));
  EXPECT_THROW(in->bytesEnq(filler.data(), 1), Zun::AttrLogFormatException);
  // The ring is now full to the last byte. Had the filler been allowed over the payload, this
  // second read would give 0xeeeeeeee.
  in->payloadPositionIs(0);
  EXPECT_EQ(in->nextU32(), 0x01020304u);
  // Ending the frame gives back its last 5 bytes, and the 35 bytes of filler stay buffered.
  in->frameEnd();
  EXPECT_EQ(in->freeSpace(), 40u - 35);
}

// Every value, the header and the end token read across the ring's end, at every offset.
TEST(NboAttrLogRing, EveryValueReadsAcrossTheEndAtEveryOffset) {
  // The overhead, then the boolean, the integer, the double, the text of 5 characters with its
  // length, the entity id and the section byte: 59 in all. A change to the values written below
  // needs the same change here, or the frame's size check fails and the offsets may no longer all
  // be reached.
  constexpr unsigned frame = 28 + 1 + 4 + 8 + 9 + 8 + 1;
  auto [a, b] = Zun::NboAttrLog::connectionPair("wrap.a", "wrap.b", frame + 10);
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  Ptr<Zun::NboAttrLog::In> const in = b->nboAttrLogIn();
  // A ring of frame + 11 offsets, prime to the frame's size: frame k starts at offset k * frame.
  for (unsigned shift = 0; shift <= frame + 10; ++shift) {
    out->nextHeaderIs({{7 + shift, 1}, 300, 1, 0, 0, 0});
    // Multiples of 0.5 are exact in a double, so the value read can be compared for equality. At
    // shift 0 the product is -0.0, which equals 0.0.
    out << begin << (shift % 2 == 1) << shift << -0.5 * shift << String8("abcde") << EntityId{shift, 2};
    out->currentPayloadSectionIs(Zun::NboAttrLog::Out::entityIdSection);
    out << end;
    MsgHeader h;
    unsigned n;
    ASSERT_TRUE(in->nextMsgHeader(h, n)) << shift;
    EXPECT_EQ(h.entityId, (EntityId{7 + shift, 1}));
    EXPECT_EQ(n, frame - 28);
    EXPECT_EQ(in->nextbool(), shift % 2 == 1);
    EXPECT_EQ(in->nextU32(), shift);
    EXPECT_EQ(in->nextSeconds(), -0.5 * shift);
    EXPECT_EQ(in->nextString(), String8("abcde"));
    EXPECT_EQ(in->nextEntityId(), (EntityId{shift, 2}));
    EXPECT_EQ(in->nextPayloadSection(), Zun::NboAttrLog::Out::entityIdSection);
    EXPECT_FALSE(in->nextMsgHeader(h, n));
  }
}

TEST(NboAttrLogRing, FullRingRefusesMoreAndEveryOffsetStaysInside) {
  Ptr<Zun::NboAttrLog::In> const in = new Zun::NboAttrLog::In(10);
  Bytes const ten(10, 1);
  in->bytesEnq(ten.data(), 10);
  EXPECT_EQ(in->freeSpace(), 0u);
  EXPECT_THROW(in->bytesEnq(ten.data(), 1), Zun::AttrLogFormatException);
  // The ring has one slot more than its capacity. A full ring of 10 bytes thus ends at offset 10
  // and not back at 0, where it would look like an empty one.
  EXPECT_EQ(in->bufferEnd() - in->bufferStart(), 11u);
  EXPECT_EQ(in->readLimit(), 10u);
  EXPECT_EQ(in->bytesLeft(), 10u);
}

// The anchor limits reading to n bytes, wraps the limit past the ring's end and puts the old one back.
TEST(NboAttrLogRing, SizeAnchorWrapsAndRestores) {
  Ptr<Zun::NboAttrLog::In> const in = new Zun::NboAttrLog::In(20);  // offsets 0 to 20
  Ptr<Zun::Connection::In> const base = in;
  Bytes const sixteen(16, 0);
  in->bytesEnq(sixteen.data(), 16);
  // Without an open frame, reading frees the bytes at once. That makes room for the 12 bytes that
  // follow, as 16 + 12 would not fit in 20.
  for (int i = 0; i < 4; ++i) in->nextU32();
  Bytes const twelve{0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9};
  in->bytesEnq(twelve.data(), 12);  // across the end
  EXPECT_EQ(in->readPosition(), 16u);
  unsigned const before = in->readLimit();
  {
    Zun::ConnectionInSizeAnchor const anchor(base, 8);
    // The ring has 21 slots, so the limit is 16 + 8 - 21 = 3. It lies below the read position, and
    // the bytes left must be counted round the end.
    EXPECT_EQ(in->readLimit(), 16u + 8 - in->bufferEnd() + in->bufferStart());  // the sum passes the end
    EXPECT_EQ(in->bytesLeft(), 8u);
    EXPECT_EQ(in->nextU32(), 7u);
    EXPECT_EQ(in->nextU32(), 8u);
    EXPECT_EQ(errorOf([&] { in->nextU32(); }),
              "attribute log: truncated value: u32 needs 4 bytes, 0 left (attribute 0)");
  }
  // The anchor's destructor puts back the old limit, so the third integer, which was refused
  // inside the scope, can now be read.
  EXPECT_EQ(in->readLimit(), before);
  EXPECT_EQ(in->nextU32(), 9u);
}

TEST(NboAttrLogRing, SizeAnchorSumAtTheEndIsNotWrappedAndTooMuchIsCut) {
  Ptr<Zun::NboAttrLog::In> const in = new Zun::NboAttrLog::In(20);
  Ptr<Zun::Connection::In> const base = in;
  Bytes const bytes(20, 0);
  in->bytesEnq(bytes.data(), 20);
  in->nextbool();
  {
    Zun::ConnectionInSizeAnchor const toEnd(base, 20);  // only 19 are there: cut to them
    // Offset 20 is the last of the 21 slots and valid as a limit. Wrapping starts only when the
    // sum reaches 21.
    EXPECT_EQ(in->readLimit(), 20u);                    // 1 + 19 is the end itself
    EXPECT_EQ(in->bytesLeft(), 19u);
    in->nextU32();
    // 15 bytes are left after one boolean and one integer, and the request for 1000 is cut to
    // them. The anchors go in reverse order, the inner one first, so each restores the limit that
    // it found.
    Zun::ConnectionInSizeAnchor const inner(base, 1000);  // never past the outer limit
    EXPECT_EQ(in->bytesLeft(), 15u);
  }
  EXPECT_EQ(in->bytesLeft(), 15u);
}

TEST(NboAttrLogReaders, ShortOrBadValuesThrowAndConsumeNothing) {
  struct Case {
    unsigned char bytes[3];
    // How many of the three bytes are put into the input; the rest only fill the array.
    unsigned n;
    std::function<void(Zun::NboAttrLog::In&)> read;
    char const* error;
  };
  std::vector<Case> const cases = {
      {{0, 0, 0},
       3,
       [](auto& in) { in.nextU32(); },
       "attribute log: truncated value: u32 needs 4 bytes, 3 left (attribute 0)"},
      {{2, 0, 0}, 1, [](auto& in) { in.nextbool(); }, "attribute log: bad boolean 0x02 (attribute 0)"},
      {{0, 0, 0},
       0,
       [](auto& in) { in.nextbool(); },
       "attribute log: truncated value: bool needs 1 bytes, 0 left (attribute 0)"},
      {{0, 0, 0},
       3,
       [](auto& in) { in.nextSeconds(); },
       "attribute log: truncated value: double needs 8 bytes, 3 left (attribute 0)"},
      {{0, 0, 0},
       3,
       [](auto& in) { in.nextEntityId(); },
       "attribute log: truncated value: entity id needs 8 bytes, 3 left (attribute 0)"},
  };
  for (auto const& c : cases) {
    Ptr<Zun::NboAttrLog::In> const in = inputWith(Bytes(c.bytes, c.bytes + c.n));
    // A reader has to check before it moves. If it fails, the position must be where it was, so
    // that a caller can still handle the same bytes. The errors name attribute 0 because no header
    // has been read.
    unsigned const position = in->readPosition();
    EXPECT_EQ(errorOf([&] { c.read(*in); }), c.error);
    EXPECT_EQ(in->readPosition(), position);
  }
  // A text whose length claims more than is there; also a length near 2^32.
  Bytes text;
  // The length claims 5 characters and 2 are there: 4 + 5 = 9 bytes needed, 4 + 2 = 6 present.
  put32(text, 5);
  text.insert(text.end(), {'a', 'b'});
  EXPECT_EQ(errorOf([&] { inputWith(text)->nextString(); }),
            "attribute log: truncated value: text needs 9 bytes, 6 left (attribute 0)");
  Bytes huge;
  // 4 + 0xfffffffe is 4294967298, more than 32 bits hold. A 32-bit sum would wrap to 2, pass the
  // check against the 4 bytes present and let the read run far past them.
  put32(huge, 0xfffffffe);
  EXPECT_EQ(errorOf([&] { inputWith(huge)->nextString(); }),
            "attribute log: truncated value: text needs 4294967298 bytes, 4 left (attribute 0)");
}

// Text pieces: written and read back, in one piece and in several.
class TextPieces : public Pair {
 protected:
  // Writes the text as pieces, one message each, and returns how many.
  unsigned send(String8 const& text) {
    String8::IteratorConst it(text, 0);
    unsigned pieces = 0;
    // The test comes after the writing, so an empty text, at its end from the start, still sends
    // one piece. Without it the reader would never hear that the text is empty. Writing the
    // iterator advances it, which ends the loop.
    do {
      out_->nextHeaderIs({{3, 0}, 260, 1, 0, 0, 0});
      out_ << begin << it << end;
      ++pieces;
    } while (!it.eot());
    return pieces;
  }
  // Reads the next piece into it.
  void receive(String8::Iterator& it) {
    MsgHeader h;
    unsigned n;
    // In a helper a failed ASSERT returns only from the helper; the calling test goes on and fails
    // at its own checks.
    ASSERT_TRUE(in_->nextMsgHeader(h, n));
    Ptr<Zun::Connection::In> const base = in_;
    base >> it;
  }
};

TEST_F(TextPieces, EmptyTextIsOnePieceOfNothing) {
  EXPECT_EQ(send(String8("")), 1u);
  String8::Iterator it;
  receive(it);
  EXPECT_FALSE(Zun::textOutstanding(it));
  EXPECT_EQ(it.text(), String8(""));
}

TEST_F(TextPieces, ALongTextArrivesInPiecesAndCompletesWithTheLast) {
  std::string value(2 * Zun::NboAttrLog::textPieceMax + 10, 'x');
  // A full piece is 32728 characters (32768 less 28 of frame and 12 of piece header), which is not
  // a multiple of 26. The pieces therefore begin at different letters, and swapped or repeated
  // ones would change the text.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(send(String8(value)), 3u);
  String8::Iterator it;
  receive(it);
  EXPECT_TRUE(Zun::textOutstanding(it));
  EXPECT_EQ(it.text().length(), Zun::NboAttrLog::textPieceMax);
  // On a text being received, the position holds the announced total, not the number of characters
  // so far. The text is outstanding while it is shorter than that.
  EXPECT_EQ(it.position(), static_cast<int>(value.size()));
  receive(it);
  EXPECT_TRUE(Zun::textOutstanding(it));
  receive(it);
  EXPECT_FALSE(Zun::textOutstanding(it));
  EXPECT_EQ(it.text(), String8(value));
}

TEST_F(TextPieces, APieceAtOffsetZeroStartsAfresh) {
  std::string const old(Zun::NboAttrLog::textPieceMax + 1, 'o');
  send(String8(old));
  String8::Iterator it;
  receive(it);
  receive(it);  // the old text complete
  in_->frameEnd();
  String8::Iterator partial;
  send(String8(old));
  receive(partial);
  EXPECT_TRUE(Zun::textOutstanding(partial));
  receive(partial);  // drains the rest of the old text
  send(String8("new"));
  // The iterator holds a complete old text of 32729 characters. The piece at offset 0 replaces it
  // and its total, so one iterator can receive one text after another.
  receive(partial);
  EXPECT_EQ(partial.text(), String8("new"));
  EXPECT_FALSE(Zun::textOutstanding(partial));
}

// The payload of a text piece: total length, offset of this piece, its character count, then the
// characters. The count is passed apart from the characters so that the two can disagree.
Bytes piece(unsigned total, unsigned offset, unsigned count, std::string const& chars) {
  Bytes b;
  put32(b, total);
  put32(b, offset);
  put32(b, count);
  b.insert(b.end(), chars.begin(), chars.end());
  return b;
}

TEST(TextPieceReader, BadPiecesLeaveTheIteratorUnchanged) {
  struct Case {
    Bytes bytes;
    char const* error;
  };
  // In order: a count beyond the message, an end beyond the total (2 + 3 > 4), an empty piece that
  // starts beyond the total, a total one above the maximum, a gap after the 3 characters received,
  // a total that changed from 10 to 11, and a piece header cut short. The last two ordering cases
  // depend on the iterator set up in the loop.
  std::vector<Case> const cases = {
      {piece(10, 0, 5, "abc"), "attribute log: bad text piece (5 bytes in a message of 3) for attribute 260"},
      {piece(4, 2, 3, "abc"),
       "attribute log: bad text piece (offset 2 and 3 bytes beyond 4) for attribute 260"},
      {piece(5, 6, 0, ""), "attribute log: bad text piece (offset 6 and 0 bytes beyond 5) for attribute 260"},
      {piece(Zun::NboAttrLog::textMaxLength + 1, 0, 1, "a"),
       "attribute log: bad text piece (text of 16777217 bytes) for attribute 260"},
      {piece(10, 4, 2, "ab"),
       "attribute log: bad text piece (out of order: offset 4 of 10, 3 of 10 received) for attribute 260"},
      {piece(11, 3, 2, "ab"),
       "attribute log: bad text piece (out of order: offset 3 of 11, 3 of 10 received) for attribute 260"},
      {Bytes{0, 0, 0, 1, 0, 0},
       "attribute log: truncated value: text piece needs 12 bytes, 6 left (attribute 260)"},
  };
  for (auto const& c : cases) {
    Forged f;
    f.header.attrId = 260;
    f.payload = c.bytes;
    Ptr<Zun::NboAttrLog::In> const in = inputWith(f.bytes());
    MsgHeader h;
    unsigned n;
    ASSERT_TRUE(in->nextMsgHeader(h, n));
    String8::Iterator it(String8("abc"), 10);  // 3 of 10 received
    Ptr<Zun::Connection::In> const base = in;
    EXPECT_EQ(errorOf([&] { base >> it; }), c.error);
    EXPECT_EQ(it.text(), String8("abc"));
    EXPECT_EQ(it.position(), 10);
    // The reader goes back to the start of the payload as well, so a refused piece leaves both the
    // iterator and the message as they were.
    EXPECT_EQ(in->payloadPosition(), 0u);
  }
  // The piece that continues is taken.
  Forged f;
  // Offset 3 matches the 3 characters held and the total is still 10, so the piece is appended; 3
  // + 7 completes the text.
  f.payload = piece(10, 3, 7, "defghij");
  Ptr<Zun::NboAttrLog::In> const in = inputWith(f.bytes());
  MsgHeader h;
  unsigned n;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  String8::Iterator it(String8("abc"), 10);
  Ptr<Zun::Connection::In> const base = in;
  base >> it;
  EXPECT_EQ(it.text(), String8("abcdefghij"));
  EXPECT_FALSE(Zun::textOutstanding(it));
}

TEST(TextPieceWriter, PiecesNeverExceedAFrameAndThePositionAdvances) {
  auto [a, b] = Zun::NboAttrLog::connectionPair("piece.a", "piece.b");
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  String8 const text(std::string(Zun::NboAttrLog::textPieceMax + 5, 'z'));
  String8::IteratorConst it(text, 0);
  out->nextHeaderIs({{3, 0}, 260, 1, 0, 0, 0});
  out << begin << it << end;
  EXPECT_EQ(it.position(), static_cast<int>(Zun::NboAttrLog::textPieceMax));
  // A full piece makes exactly the largest frame. If the piece header grew, textPieceMax would
  // have to shrink by as much.
  EXPECT_EQ(b->in()->bufferedBytes(), 32768u);
  // A writer error leaves the position where it was.
  out->spaceLimitIs(0);
  out->nextHeaderIs({{3, 0}, 260, 1, 0, 0, 0});
  out << begin << it;
  // The position moves when the piece is written into the frame, before the end token. It is
  // already at the end here, although the commit on the next line fails for lack of space.
  EXPECT_EQ(it.position(), static_cast<int>(text.length()));
  EXPECT_THROW(out << end, Zun::AttrLogFormatException);
  Ptr<Zun::Connection::Out> const plain = out;
  out->nextHeaderIs({{3, 0}, 260, 1, 0, 0, 0});
  String8::IteratorConst again(text, 0);
  // The header is set but begin was not sent, so the write is refused before the iterator moves.
  EXPECT_THROW(plain << again, Zun::Exception);  // no payload open
  EXPECT_EQ(again.position(), 0);
}

// Every framing rule of the decoder.
struct FramingCase {
  char const* name;
  Forged frame;
  // The first flag tells the input that no more bytes will come, and the second cuts the last two
  // bytes off the frame. Only together do they make a partial frame an error; with the peer still
  // there the decoder would wait.
  bool peerClosed;
  bool truncate;
  char const* error;
  // Whether the error closes the input for good. It does when the frame's bounds cannot be relied
  // on; otherwise only the bad frame is skipped.
  bool closes;
};

// googletest finds this function by its name and prints the case name for a failing parameter
// instead of the raw bytes of the struct.
void PrintTo(FramingCase const& c, std::ostream* os) { *os << c.name; }

class Framing : public ::testing::TestWithParam<FramingCase> {};

// The same answer wherever the frame lies in the ring: at its start, or running past its end at
// each field (back bytes from the end; 0: a fresh ring).
TEST_P(Framing, DecoderAnswer) {
  FramingCase const& c = GetParam();
  Bytes bytes = c.frame.bytes();
  if (c.truncate) bytes.resize(bytes.size() - 2);
  Forged good;
  good.header = {{9, 0}, 258, 0, 1, 0, 0};
  good.payload = {1};
  Bytes const next = good.bytes();
  auto const frame = static_cast<unsigned>(bytes.size());
  // A sound frame follows to show whether reading can go on. Not after a truncated one, because
  // its bytes would fill the gap and there would be no truncation left to find.
  if (!c.truncate) bytes.insert(bytes.end(), next.begin(), next.end());
  constexpr unsigned capacity = 4096;
  // The values put the ring's end inside the entity id (1), before the attribute id (8), after the
  // size kind (13), before the length (22), the begin token (26) and the payload (27), before the
  // end token, right after the frame and one byte beyond it.
  for (unsigned back : {0u, 1u, 8u, 13u, 22u, 26u, 27u, frame - 1, frame, frame + 1}) {
    SCOPED_TRACE(back);
    Ptr<Zun::NboAttrLog::In> const in = new Zun::NboAttrLog::In(capacity);
    MsgHeader h;
    unsigned n;
    if (back != 0) {
      // A frame read before puts the read position `back` bytes before the ring's end.
      Forged filler;
      // The filler frame is exactly capacity + 1 - back bytes long, so reading it moves the
      // position from 0 to that offset. For back = 1 it is 4096 bytes, just what the ring can
      // hold.
      filler.payload.assign(capacity + 1 - back - Zun::NboAttrLog::frameOverhead, 7);
      Bytes const f = filler.bytes();
      in->bytesEnq(f.data(), static_cast<unsigned>(f.size()));
      ASSERT_TRUE(in->nextMsgHeader(h, n));
      in->frameEnd();
      ASSERT_EQ(in->readPosition(), capacity + 1 - back);
    }
    in->bytesEnq(bytes.data(), static_cast<unsigned>(bytes.size()));
    in->endOfInputIs(c.peerClosed);
    EXPECT_EQ(errorOf([&] { in->nextMsgHeader(h, n); }), c.error);
    EXPECT_EQ(in->closed(), c.closes);
    if (c.closes) {
      // Once closed, the input drops what it had buffered, the sound frame included, and later
      // calls return false and do not throw again.
      EXPECT_FALSE(in->nextMsgHeader(h, n));
      EXPECT_EQ(in->bufferedBytes(), 0u);
    } else {
      ASSERT_TRUE(in->nextMsgHeader(h, n));  // the frame after the bad one
      EXPECT_EQ(h.entityId, (EntityId{9, 0}));
      EXPECT_TRUE(in->nextbool());
      EXPECT_FALSE(in->nextMsgHeader(h, n));
      EXPECT_EQ(in->bufferedBytes(), 0u);
    }
  }
}

// A sound frame reads the same wherever it lies in the ring, also when it ends at the ring's end.
TEST(NboAttrLogFraming, ASoundFrameReadsTheSameAtEveryPlaceInTheRing) {
  // 211 is prime, so any fixed step shorter than the ring visits all its offsets. The step is 61
  // bytes for the first two frames (32 + 29) and 63 for the third (34 + 29).
  constexpr unsigned capacity = 210;  // a ring of 211 bytes
  Forged sound;
  sound.header = {{5, 7}, 263, 0, 4, 9, 0};
  sound.payload = {0x12, 0x34, 0x56, 0x78};
  Forged marker = sound;
  marker.header.attrId = 300;
  // The marker token is accepted in place of begin, and frameToken tells the reader which of the
  // two it was.
  marker.beginToken = Zun::Connection::Out::markerToken;
  Forged variable;
  variable.payload = {0, 0, 0, 2, 'h', 'i'};
  for (Forged const& f : {sound, marker, variable}) {
    Bytes const bytes = f.bytes();
    Ptr<Zun::NboAttrLog::In> const in = new Zun::NboAttrLog::In(capacity);
    for (unsigned at = 0; at <= capacity + 1; ++at) {
      SCOPED_TRACE(at);
      MsgHeader h;
      unsigned n;
      ASSERT_FALSE(in->nextMsgHeader(h, n));
      in->bytesEnq(bytes.data(), static_cast<unsigned>(bytes.size()));
      ASSERT_TRUE(in->nextMsgHeader(h, n));
      EXPECT_EQ(h.entityId, f.header.entityId);
      EXPECT_EQ(h.attrId, f.header.attrId);
      EXPECT_EQ(h.sizeKind, f.header.sizeKind);
      EXPECT_EQ(h.fixedSize, f.header.fixedSize);
      EXPECT_EQ(h.extra, f.header.extra);
      EXPECT_EQ(n, f.payload.size());
      EXPECT_EQ(in->frameToken(), f.beginToken);
      EXPECT_EQ(in->currentAttrId(), f.header.attrId);
      EXPECT_EQ(in->bytesLeft(), n);
      if (f.header.sizeKind == 0) {
        EXPECT_EQ(in->nextU32(), 0x12345678u);
      } else {
        EXPECT_EQ(in->nextString(), String8("hi"));
      }
      EXPECT_EQ(in->bytesLeft(), 0u);
      in->frameEnd();
      EXPECT_EQ(in->bufferedBytes(), 0u);
      // A frame between: the same step each time, and the ring's size prime, puts the frame at
      // every place in the ring in turn.
      Forged skip;
      skip.header = {{1, 1}, 1, 1, 0, 0, 0};
      skip.payload.assign(1, 0);
      Bytes const s = skip.bytes();
      in->bytesEnq(s.data(), static_cast<unsigned>(s.size()));
      ASSERT_TRUE(in->nextMsgHeader(h, n));
      in->frameEnd();
    }
  }
}

// Starts from a sound frame of 29 bytes with a fixed size of 1 and lets the caller spoil one
// thing, so each case can fail only for the reason it names.
Forged forged(auto change) {
  Forged f;
  f.header = {{3, 0}, 258, 0, 1, 0, 0};
  f.payload = {1};
  change(f);
  return f;
}

// The length cases add the overhead of 28: 32741 gives 32769, one too many, and 0xffffffff gives
// 4294967323, which a 32-bit sum would turn into 27. Only the fixed size case leaves the input
// open, since its tokens and length agree. The names become part of the test names, so they must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    NboAttrLog, Framing,
    ::testing::Values(FramingCase{"truncated", forged([](Forged&) {}), true, true,
                                  "attribute log: truncated frame (27 of 29 bytes)", true},
                      FramingCase{"sizeKind", forged([](Forged& f) { f.header.sizeKind = 2; }), false, false,
                                  "attribute log: bad frame (size kind 2)", true},
                      FramingCase{"trailing", forged([](Forged& f) { f.header.trailing = 1; }), false, false,
                                  "attribute log: bad frame (trailing byte 1)", true},
                      FramingCase{"beginToken", forged([](Forged& f) { f.beginToken = 5; }), false, false,
                                  "attribute log: bad frame (begin token 5)", true},
                      FramingCase{"endToken", forged([](Forged& f) { f.endToken = 7; }), false, false,
                                  "attribute log: bad frame (end token 7)", true},
                      FramingCase{"tooLong", forged([](Forged& f) { f.length = 32741; }), false, false,
                                  "attribute log: message of 32769 bytes exceeds 32768", true},
                      FramingCase{"hugeLength", forged([](Forged& f) { f.length = 0xffffffff; }), false,
                                  false, "attribute log: message of 4294967323 bytes exceeds 32768", true},
                      FramingCase{"fixedSize", forged([](Forged& f) {
                                    // The length field follows the payload, so the frame itself is
                                    // well formed; only the fixed size of 1 disagrees with the 2
                                    // bytes.
                                    f.payload = {1, 0};
                                  }),
                                  false, false,
                                  "attribute log: payload of 2 bytes for fixed size 1 (attribute 258)",
                                  false}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(NboAttrLogFraming, AFrameLargerThanTheRingClosesTheInput) {
  Forged f;
  f.payload = Bytes(100, 0);
  Bytes const bytes = f.bytes();
  // Only the first 50 of 128 bytes are given. The length in the header is enough to refuse the
  // frame: a ring of 64 could never hold it, and waiting for the rest would never end.
  Ptr<Zun::NboAttrLog::In> const in = inputWith(Bytes(bytes.begin(), bytes.begin() + 50), 64);
  MsgHeader h;
  unsigned n;
  EXPECT_EQ(errorOf([&] { in->nextMsgHeader(h, n); }),
            "attribute log: message of 128 bytes larger than the buffer (64)");
  EXPECT_TRUE(in->closed());
}

TEST(NboAttrLogFraming, APartialFrameWaitsWhileThePeerMaySendTheRest) {
  Forged f;
  f.header = {{3, 0}, 258, 0, 4, 0, 0};
  f.payload = {0, 0, 1, 0};
  Bytes const bytes = f.bytes();
  Ptr<Zun::NboAttrLog::In> const in = new Zun::NboAttrLog::In(100);
  MsgHeader h;
  unsigned n;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Asked before every byte, from none up to all but one, the decoder returns false and consumes
    // nothing, since the frame still reads whole afterwards.
    EXPECT_FALSE(in->nextMsgHeader(h, n));
    in->bytesEnq(&bytes[i], 1);
  }
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  EXPECT_EQ(in->nextU32(), 256u);
  // A partial header when the peer has gone.
  in->bytesEnq(bytes.data(), 5);
  in->endOfInputIs(true);
  // The length field has not arrived, so the frame's size is unknown and the error counts against
  // the 27 bytes before the payload. In the truncated case of the framing tests the size is known,
  // and the error says 27 of 29.
  EXPECT_EQ(errorOf([&] { in->nextMsgHeader(h, n); }), "attribute log: truncated frame (5 of 27 bytes)");
}

TEST(NboAttrLogFraming, ReadingStopsAtThePayloadEndAndTheRestIsSkipped) {
  Forged first;
  first.payload = {0, 0, 0, 1, 0, 0, 0, 2};
  Forged second;
  second.header.attrId = 259;
  second.payload = {0, 0, 0, 3};
  Bytes bytes = first.bytes();
  Bytes const more = second.bytes();
  bytes.insert(bytes.end(), more.begin(), more.end());
  Ptr<Zun::NboAttrLog::In> const in = inputWith(bytes);
  MsgHeader h;
  unsigned n;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  EXPECT_EQ(in->nextU32(), 1u);
  in->payloadPositionIs(0);
  EXPECT_EQ(in->nextU32(), 1u);
  EXPECT_EQ(in->nextU32(), 2u);
  // The second frame's bytes lie in the ring right behind, but the payload's end is the limit, so
  // they are not taken for a value.
  EXPECT_EQ(errorOf([&] { in->nextU32(); }),
            "attribute log: truncated value: u32 needs 4 bytes, 0 left (attribute 258)");
  // Moves back to leave 4 payload bytes unread. The next header must be found from the frame's
  // length and not from where the reader stopped.
  in->payloadPositionIs(4);
  ASSERT_TRUE(in->nextMsgHeader(h, n));  // the rest of the first frame skipped
  EXPECT_EQ(h.attrId, 259);
  EXPECT_EQ(in->nextU32(), 3u);
}

// A position moved past a nearer limit leaves nothing to read, never the bytes beyond the limit.
TEST(NboAttrLogFraming, APositionPastTheAnchorLeavesNothingToRead) {
  Forged f;
  f.payload = {0, 0, 0, 1, 0, 0, 0, 2};
  Ptr<Zun::NboAttrLog::In> const in = inputWith(f.bytes());
  MsgHeader h;
  unsigned n;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  {
    Zun::ConnectionInSizeAnchor const anchor(Ptr<Zun::Connection::In>(in), 4);
    // The position is now 2 bytes past the limit. A plain distance round this ring of 4097 slots
    // would come out as 4095 bytes left, so the case has to be caught and give 0.
    in->payloadPositionIs(6);
    EXPECT_EQ(in->bytesLeft(), 0u);
    EXPECT_EQ(errorOf([&] { in->nextU32(); }),
              "attribute log: truncated value: u32 needs 4 bytes, 0 left (attribute 258)");
  }
  // With the anchor gone the limit is the payload's end again, and the second integer can be read.
  in->payloadPositionIs(4);
  EXPECT_EQ(in->nextU32(), 2u);
}

}  // namespace
