// The attribute log: connections, the input ring and its readers, frames and writers, text pieces,
// and the in-process transport.
#include <Zun/Demuxer>
#include <Zun/NboAttrLog>
#include <Zun/StreamAdapter>

#include <bit>
#include <cstring>
#include <string>

namespace Zun {

namespace {

[[noreturn]] void formatError(String8 const& text) { throw AttrLogFormatException(text, {}); }

// One load or store and a byte swap each, where the compiler would otherwise move byte by byte.
unsigned networkOrder(unsigned v) {
  // The swap is its own inverse, so loading and storing share it. On a little-endian machine the
  // bytes 00 00 01 02 load as 0x02010000 and come out as 0x00000102.
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}

// Copies instead of casting the pointer, since p may be unaligned: the header has 32-bit fields at
// offsets 13 and 17.
unsigned be32(unsigned char const* p) {
  unsigned v;
  std::memcpy(&v, p, 4);
  return networkOrder(v);
}

void be32Put(unsigned char* p, unsigned v) {
  v = networkOrder(v);
  std::memcpy(p, &v, 4);
}

}  // namespace

// Connection

Connection::Connection(Name const& name, Ptr<NboAttrLog::Out> const& out, Ptr<NboAttrLog::In> const& in)
    : name_(name), out_(out), in_(in), demuxer_(new NboAttrLog::Demuxer(name, in, out)) {
  globalNboAttrLogDemuxerManager()->demuxerIs(demuxer_);
  out_->connection_ = this;
  in_->connection_ = this;
}

Connection::~Connection() {
  // Nothing may reach the connection while its adapters go.
  out_->connection_ = nullptr;
  in_->connection_ = nullptr;
  // The demuxer is closed before the transport. For the in-process pipe, transportClose then marks
  // the end of the peer's input; bytes already sent stay readable there.
  demuxer_->close();
  out_->transportClose();
}

Ptr<Connection::In> Connection::in() const { return in_; }

Ptr<Connection::Out> Connection::out() const { return out_; }

Ptr<NboAttrLog::Demuxer> Connection::demuxer() const { return demuxer_; }

// The input ring

Connection::In::In(unsigned capacity) : ring_(std::size_t{capacity} + 1) {}

// Turns a ring offset into an absolute position at or after the read position. With 9 slots,
// reading at 7 and an offset of 2, the distance is (2 + 9 - 7) % 9 = 4. The ring has one slot more
// than its capacity, so distances from 0 to the full capacity stay distinct. An offset equal to
// the read position means distance 0, not a whole turn.
void Connection::In::readLimitIs(unsigned offset) {
  auto const size = static_cast<unsigned>(ring_.size());
  std::uint64_t const abs = readAbs_ + (offset % size + size - readPosition()) % size;
  // A limit that would not stop short of the hard limit is stored as no limit.
  limitAbs_ = abs >= hardLimitAbs() ? UINT64_MAX : abs;
}

void Connection::In::close() {
  closed_ = true;
  // Unread bytes are dropped by moving the read position up to the write position. The limits go
  // next, as they refer to positions that no longer matter.
  readAbsIs(writeAbs_);
  limitAbs_ = frameLimitAbs_ = heldAbs_ = UINT64_MAX;
  ring_.assign(ring_.size(), 0);
}

void Connection::In::bytesEnq(void const* bytes, unsigned n) {
  // All or nothing: a block that does not fit is refused before any byte is stored.
  if (n > freeSpace()) {
    formatError(format("attribute log: input full (%u bytes, %u free)", n, freeSpace()));
  }
  if (n == 0) return;  // the bytes may then be null
  auto const* from = static_cast<unsigned char const*>(bytes);
  unsigned const at = offsetOf(writeAbs_);
  // The block may wrap. Writing 5 bytes at slot 7 with the buffer end at 9 puts 2 bytes there and
  // 3 at the start of the ring.
  unsigned const first = std::min(n, bufferEnd() - at);
  std::memcpy(ring_.data() + at, from, first);
  if (first < n) std::memcpy(ring_.data(), from + first, n - first);
  writeAbs_ += n;
}

// Describes the free space as a run from the write position and a rest at the start of the ring.
// Nothing is reserved: the write position moves only when bytesWrittenIs is called for what was
// filled in.
void Connection::In::freeRuns(unsigned char*& first, unsigned& firstBytes, unsigned& secondBytes) {
  unsigned const free = freeSpace();
  unsigned const at = offsetOf(writeAbs_);
  first = ring_.data() + at;
  firstBytes = std::min(free, bufferEnd() - at);
  secondBytes = free - firstBytes;
}

// The value readers

void ByteConnection::In::valueTruncated(char const* kind, std::uint64_t n) const {
  formatError(format("attribute log: truncated value: %s needs %llu bytes, %u left (attribute %d)", kind,
                     static_cast<unsigned long long>(n), bytesLeft(), currentAttrId_));
}

bool ByteConnection::In::nextbool() {
  valueNeed("bool", 1);
  // The byte is looked at before it is consumed, so a bad boolean is still unread when the
  // exception leaves.
  unsigned char const b = byteAtRead();
  if (b > 1) formatError(format("attribute log: bad boolean 0x%02x (attribute %d)", b, currentAttrId_));
  unsigned char scratch;
  bytesDeq(1, &scratch);
  return b;
}

std::uint8_t ByteConnection::In::nextU8() {
  unsigned char scratch;
  return *valueDeq("U8", 1, &scratch);
}

unsigned ByteConnection::In::nextU32() {
  unsigned char scratch[4];
  return be32(valueDeq("u32", 4, scratch));
}

int ByteConnection::In::nextint() { return static_cast<int>(nextU32()); }

std::uint16_t ByteConnection::In::nextU16() {
  unsigned char scratch[2];
  unsigned char const* const b = valueDeq("u16", 2, scratch);
  // The first byte is the high one: 12 34 (hex) gives 0x1234.
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// The caller must have checked that skip + length bytes are there. A text that wraps round the
// ring has no single run and is first put together in `wrapped`.
String8 ByteConnection::In::textDeq(unsigned skip, unsigned length) {
  unsigned char const* chars = bytesRun(skip, length);
  std::string wrapped;
  if (!chars) {
    wrapped.resize(length);
    bytesPeek(skip, wrapped.data(), length);
    chars = reinterpret_cast<unsigned char const*>(wrapped.data());
  }
  String8 text = length != 0 && length <= recentTextMax ? recentText(chars, length)
                                                        : String8(reinterpret_cast<char const*>(chars), length);
  // Comes after the text is built, because chars may point into the ring and these bytes are given
  // up here.
  readAbsIs(readAbs() + skip + length);
  return text;
}

// A cache with one place per hash value modulo its size. A hit needs equal length and bytes, so
// two texts that share a place only replace each other and are never mixed up.
String8 ByteConnection::In::recentText(unsigned char const* chars, unsigned length) {
  String8& slot = recentTexts_[String8::hashOf(chars, length) % recentTexts_.size()];
  if (slot.length() == length && std::memcmp(slot.chars(), chars, length) == 0) return slot;
  String8 text(reinterpret_cast<char const*>(chars), length);
  // Done before the slot and the caller both get the text.
  text.zunShareWithThreads();
  slot = text;
  return text;
}

String8 ByteConnection::In::nextString() {
  valueNeed("text", 4);
  unsigned char scratch[4];
  unsigned const length = be32(bytesView(0, 4, scratch));
  // Added in 64 bits: a length of 0xffffffff would otherwise wrap to 3 and pass. The length has
  // only been viewed so far, so a truncated text consumes nothing.
  valueNeed("text", std::uint64_t{4} + length);
  return textDeq(4, length);
}

// A piece is the total length, the offset and the count, four bytes each, then the characters. All
// checks come before textDeq, so a refused piece leaves both the read position and the iterator as
// they were.
void ByteConnection::In::nextTextPiece(String8::Iterator& it) {
  valueNeed("text piece", 12);
  unsigned char scratch[12];
  unsigned char const* const b = bytesView(0, 12, scratch);
  unsigned const total = be32(b), offset = be32(b + 4), count = be32(b + 8);
  auto bad = [&](String8 const& what) {
    formatError("attribute log: bad text piece (" + what + format(") for attribute %d", currentAttrId_));
  };
  // valueNeed has made sure of 12 bytes, so the subtraction cannot go below zero.
  if (count > bytesLeft() - 12) bad(format("%u bytes in a message of %u", count, bytesLeft() - 12));
  if (total > NboAttrLog::textMaxLength) bad(format("text of %u bytes", total));
  // The order matters: once offset <= total is known, total - offset cannot wrap, whereas offset +
  // count could.
  if (offset > total || count > total - offset)
    bad(format("offset %u and %u bytes beyond %u", offset, count, total));
  String8 const& have = it.text();
  // A piece at offset 0 starts over, whatever was received before. A later one must continue
  // exactly: after 60 of 100 bytes, only offset 60 with total 100 is accepted.
  if (offset != 0 &&
      !(offset == have.length() && static_cast<long long>(total) == it.position() && textOutstanding(it))) {
    bad(format("out of order: offset %u of %u, %u of %d received", offset, total, have.length(),
               it.position()));
  }
  String8 const piece = textDeq(12, count);
  // While pieces come in, the iterator's position holds the announced total and its text what has
  // arrived; the next call compares against both.
  it = String8::Iterator(offset == 0 ? piece : have + piece, static_cast<int>(total));
}

Ptr<Connection::In> const& operator>>(Ptr<Connection::In> const& in, String8::Iterator& it) {
  auto* const bytes = dynamic_cast<ByteConnection::In*>(in.ptr());
  if (!bytes) throwInternalException("attribute log: text piece from an input that is not a byte input");
  bytes->nextTextPiece(it);
  return in;
}

namespace NboAttrLog {

// The output

namespace {

// The layout must match what nextMsgHeader and nextMsgHeaderChecked read: id low, id high and
// attribute at 0, 4 and 8, size kind at 12, fixed size at 13, extra at 17, trailing byte at 21.
void headerPut(unsigned char* p, MsgHeader const& h) {
  be32Put(p, h.entityId.low);
  be32Put(p + 4, h.entityId.high);
  be32Put(p + 8, static_cast<unsigned>(h.attrId));
  p[12] = h.sizeKind;
  be32Put(p + 13, h.fixedSize);
  be32Put(p + 17, h.extra);
  p[21] = h.trailing;
}

[[noreturn]] void outputFull(unsigned frame, unsigned free) {
  formatError(format("attribute log: output full (message of %u bytes, %u free)", frame, free));
}

}  // namespace

void Out::nextHeaderIs(MsgHeader const& h) {
  headerPut(pending_.data(), h);
  pendingSize_ = headerBytes + 4;  // the payload length follows at commit
  state_ = State::header;
}

// A whole message of a fixed payload of n bytes, which fill(p) writes at p: built in the transport's
// room where it has one (room enough: the free space is asked for only without one), else here.
template <unsigned n, class Fill>
inline void Out::messageOf(MsgHeader const& h, Fill fill) {
  // Drops an unfinished message first, since pending_ may be needed for this one.
  frameAbort();
  constexpr unsigned size = frameOverhead + n;
  // A null room means that the transport cannot offer the whole frame in one run; the frame is
  // then built in pending_ and handed over by transportWrite, which may split it.
  unsigned char* const room = size <= spaceLimit_ ? transportRoom(size) : nullptr;
  unsigned char* const frame = room ? room : pending_.data();
  if (!room) {
    if (unsigned const free = freeBytes(); size > free) outputFull(size, free);
  }
  headerPut(frame, h);
  be32Put(frame + headerBytes, n);
  frame[headerBytes + 4] = beginToken;
  fill(frame + headerBytes + 5);
  frame[size - 1] = endToken;
  // The room is committed only after the end token is in place, so the reader does not meet a
  // half-written frame.
  if (room) {
    transportRoomCommit(size);
  } else {
    transportWrite(frame, size);
  }
  ++framesCommitted_;
}

void Out::messageIs(MsgHeader const& h, bool v) {
  messageOf<1>(h, [v](unsigned char* p) { *p = v ? 1 : 0; });
}

void Out::messageIs(MsgHeader const& h, unsigned v) {
  messageOf<4>(h, [v](unsigned char* p) { be32Put(p, v); });
}

// Sends the bit pattern, high word first, so the value arrives exactly; 1.0 goes out as 3f f0 and
// six zero bytes.
void Out::messageIs(MsgHeader const& h, double const& v) {
  auto const bits = std::bit_cast<std::uint64_t>(v);
  messageOf<8>(h, [bits](unsigned char* p) {
    be32Put(p, static_cast<unsigned>(bits >> 32));
    be32Put(p + 4, static_cast<unsigned>(bits));
  });
}

void Out::currentPayloadSectionIs(PayloadSection section) {
  auto const b = static_cast<unsigned char>(section);
  bytesEnq(&b, 1);
}

void Out::bytesEnq(void const* bytes, unsigned n) {
  unsigned char* const to = payloadRoom(n);
  // With n of 0 the pointer may be null and is not passed to memcpy; payloadRoom has still checked
  // that a message is open.
  if (n != 0) std::memcpy(to, bytes, n);
}

// Counts the n bytes as written at once, so the caller must fill all of them before the frame is
// committed. Any refusal drops the whole message, including values written earlier.
unsigned char* Out::payloadRoom(unsigned n) {
  if (state_ != State::payload) {
    frameAbort();
    throwInternalException("attribute log: payload written without an open message");
  }
  // The extra byte is kept for the end token, so tokenIs can store it without a check of its own.
  std::size_t const frame = std::size_t{pendingSize_} + n + 1;
  if (frame > maxFrameBytes) {
    frameAbort();
    formatError(format("attribute log: message of %zu bytes exceeds %u", frame, maxFrameBytes));
  }
  unsigned char* const room = pending_.data() + pendingSize_;
  pendingSize_ += n;
  return room;
}

// Takes a message through its states: a begin or marker token needs a header and opens the
// payload; the end token needs an open payload and sends the frame. Any other order drops the
// message and throws.
void Out::tokenIs(TransactToken token) {
  if (token == beginToken || token == markerToken) {
    if (state_ != State::header) {
      frameAbort();
      throwInternalException(format("attribute log: token %u without a header", unsigned{token}));
    }
    pending_[pendingSize_++] = token;
    state_ = State::payload;
    return;
  }
  if (token != endToken || state_ != State::payload) {
    frameAbort();
    throwInternalException(format("attribute log: token %u without an open message", unsigned{token}));
  }
  unsigned const frame = pendingSize_ + 1;
  // The whole frame is checked against the free space before a byte goes out, so a full output
  // never receives part of a message.
  if (frame > freeBytes()) {
    unsigned const free = freeBytes();
    frameAbort();
    outputFull(frame, free);
  }
  // Fills the gap nextHeaderIs left after the header. The end token is counted in `frame`, so
  // taking off the overhead leaves just the payload bytes.
  be32Put(pending_.data() + headerBytes, frame - frameOverhead);
  pending_[pendingSize_] = endToken;
  transportWrite(pending_.data(), frame);
  // Here it only resets the state, as the frame has already been handed over.
  frameAbort();
  ++framesCommitted_;
}

Out::Frame::Frame(Ptr<Out> const& out, MsgHeader const& header, TransactToken begin) : out_(out) {
  out->nextHeaderIs(header);
  out->tokenIs(begin);
}

void Out::Frame::commit() {
  out_->tokenIs(endToken);
  // Reached only when the end token was accepted; if tokenIs throws, the frame stays uncommitted.
  committed_ = true;
}

// The writers

Ptr<Out> const& operator<<(Ptr<Out> const& out, Connection::Out::TransactToken token) {
  out->tokenIs(token);
  return out;
}

// Writes exactly 0 or 1, as nextbool refuses every other byte.
Ptr<Out> const& operator<<(Ptr<Out> const& out, bool v) {
  *out->payloadRoom(1) = v ? 1 : 0;
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, std::uint8_t v) {
  *out->payloadRoom(1) = v;
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned v) {
  be32Put(out->payloadRoom(4), v);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, int v) { return out << static_cast<unsigned>(v); }

Ptr<Out> const& operator<<(Ptr<Out> const& out, std::uint16_t v) {
  unsigned char* const room = out->payloadRoom(2);
  room[0] = static_cast<unsigned char>(v >> 8);
  room[1] = static_cast<unsigned char>(v);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, double const& v) {
  auto const bits = std::bit_cast<std::uint64_t>(v);
  return out << static_cast<unsigned>(bits >> 32) << static_cast<unsigned>(bits);
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, String8 const& v) {
  // The length goes first, as nextString expects. If the characters then do not fit, the message
  // is dropped together with this length.
  out << v.length();
  out->bytesEnq(v.chars(), v.length());
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, TypeId const& v) {
  // The cast picks the String8 writer, matching nextTypeId, which reads a text.
  return out << static_cast<String8 const&>(v.name());
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, EntityId const& v) { return out << v.low << v.high; }

// The input's decoders

double In::nextSeconds() {
  unsigned char scratch[8];
  unsigned char const* const b = valueDeq("double", 8, scratch);
  return std::bit_cast<double>(std::uint64_t{be32(b)} << 32 | be32(b + 4));
}

TypeId In::nextTypeId() { return TypeId(Name(nextString())); }

EntityId In::nextEntityId() {
  unsigned char scratch[8];
  unsigned char const* const b = valueDeq("entity id", 8, scratch);
  return EntityId{be32(b), be32(b + 4)};
}

// An id equal to EntityId{} stands for no entity and gives null. Any other id must have a reactor
// in the demuxer; a missing demuxer is reported in the same way as an unknown id.
Ptr<Entity> In::nextEntity() {
  std::uint64_t const start = readAbs();
  EntityId const id = nextEntityId();
  if (id == EntityId{}) return nullptr;
  Ptr<Demuxer> const d = demuxFor(Ptr<Connection::In>(this));
  Ptr<StreamAdapter> const sa = d ? d->reactor(id) : nullptr;
  if (!sa) {
    readAbsIs(start);  // a refusal consumes nothing, as with every reader
    formatError(format("attribute log: unknown entity id 0x%08x%08x (attribute %d)", id.high, id.low,
                       currentAttrId_));
  }
  return sa->zunNotifierEntity();
}

Out::PayloadSection In::nextPayloadSection() {
  unsigned char b;
  return static_cast<Out::PayloadSection>(*valueDeq("payload section", 1, &b));
}

// Must run while the read position is still at the start of the frame, since all bounds come from
// it. From 100, with a prefix of 27 and a length of 4, the payload starts at 127, reading stops at
// 131 and the frame, with its end token, ends at 132.
inline void In::frameBegin(AttributeId attrId, unsigned char token, unsigned length) {
  currentAttrId_ = attrId;
  frameToken_ = static_cast<Connection::Out::TransactToken>(token);
  payloadAbs_ = readAbs() + framePrefix;
  frameEndAbs_ = payloadAbs_ + length + 1;
  inFrame_ = true;
  frameLimitIs(payloadAbs_ + length);
  // payloadPositionIs may go back to the start of the payload, so the bytes are held from there.
  heldFromIs(payloadAbs_);
}

// Returns true with the read position at the payload, and false when the input is closed or no
// whole frame has arrived yet. The previous frame is ended first.
bool In::nextMsgHeader(MsgHeader& header, unsigned& n) {
  frameEnd();
  if (closed()) return false;
  // The common frame: whole, in one run of the ring, and sound by every check below, read at once.
  // Any other (one that wraps as well) takes the checks one by one, in the order that names what is
  // wrong.
  std::uint64_t const buffered = bufferedBytes();
  if (unsigned char const* const p = runAtRead(frameOverhead); p && buffered >= frameOverhead) [[likely]] {
    unsigned const length = be32(p + headerBytes);
    std::uint64_t const frame = std::uint64_t{length} + frameOverhead;
    // The frame must be known to be buffered and in one run before its end token is read through p
    // below.
    if (frame <= buffered && frame <= maxFrameBytes && frame <= capacity() && runAtRead(frame)) [[likely]] {
      unsigned char const sizeKind = p[12], token = p[framePrefix - 1];
      unsigned const fixedSize = be32(p + 13);
      // Size kind 1 leaves the length open; kind 0 demands that it equals the fixed size.
      if (sizeKind <= 1 && p[21] == 0 &&
          (token == Connection::Out::beginToken || token == Connection::Out::markerToken) &&
          p[framePrefix + length] == Connection::Out::endToken && (sizeKind == 1 || length == fixedSize))
          [[likely]] {
        header.entityId = {be32(p), be32(p + 4)};
        header.attrId = static_cast<AttributeId>(be32(p + 8));
        header.sizeKind = sizeKind;
        header.fixedSize = fixedSize;
        header.extra = be32(p + 17);
        header.trailing = 0;
        n = length;
        frameBegin(header.attrId, token, length);
        readForward(framePrefix);
        return true;
      }
    }
  }
  return nextMsgHeaderChecked(header, n);
}

// Has three outcomes besides success: false while more bytes may still come, an exception with the
// input closed when the frame bounds cannot be relied on, and an exception for this message alone
// when just its fixed size is wrong.
bool In::nextMsgHeaderChecked(MsgHeader& header, unsigned& n) {
  unsigned const buffered = bufferedBytes();
  auto incomplete = [&](unsigned need) {
    // A part of a frame is an error only once no more input can follow.
    if (!endOfInput()) return false;
    close();
    formatError(format("attribute log: truncated frame (%u of %u bytes)", buffered, need));
  };
  // Closes the input because, with a bad frame, nothing tells where the next one begins.
  auto lost = [&](String8 const& text) {
    close();
    formatError(text);
  };
  constexpr unsigned prefix = framePrefix;
  // An empty buffer is no truncated frame, even at the end of the input.
  if (buffered == 0) return false;
  if (buffered < prefix) return incomplete(prefix);
  unsigned char scratch[prefix];
  unsigned char const* const p = bytesView(0, prefix, scratch);
  MsgHeader const h{{be32(p), be32(p + 4)},
                    static_cast<AttributeId>(be32(p + 8)),
                    p[12],
                    be32(p + 13),
                    be32(p + 17),
                    p[21]};
  unsigned const length = be32(p + headerBytes);
  unsigned char const token = p[prefix - 1];
  if (h.sizeKind > 1) lost(format("attribute log: bad frame (size kind %u)", unsigned{h.sizeKind}));
  if (h.trailing != 0) lost(format("attribute log: bad frame (trailing byte %u)", unsigned{h.trailing}));
  if (token != Connection::Out::beginToken && token != Connection::Out::markerToken) {
    lost(format("attribute log: bad frame (begin token %u)", unsigned{token}));
  }
  std::uint64_t const frame = std::uint64_t{length} + frameOverhead;
  if (frame > maxFrameBytes) {
    lost(format("attribute log: message of %llu bytes exceeds %u", static_cast<unsigned long long>(frame),
                maxFrameBytes));
  }
  // Without this test such a frame would be waited for without end, as the ring can never hold all
  // of it.
  if (frame > capacity()) {
    lost(format("attribute log: message of %u bytes larger than the buffer (%u)",
                static_cast<unsigned>(frame), capacity()));
  }
  if (buffered < frame) return incomplete(static_cast<unsigned>(frame));
  unsigned char const end = *bytesRun(prefix + length, 1);
  if (end != Connection::Out::endToken)
    lost(format("attribute log: bad frame (end token %u)", unsigned{end}));

  header = h;
  n = length;
  frameBegin(h.attrId, token, length);
  readForward(prefix);
  if (h.sizeKind == 0 && length != h.fixedSize) {
    // The frame itself is sound, so only this message is ended and the input stays open for the
    // next one.
    frameEnd();
    formatError(format("attribute log: payload of %u bytes for fixed size %u (attribute %d)", length,
                       h.fixedSize, h.attrId));
  }
  return true;
}

void In::payloadPositionIs(unsigned offset) {
  if (!inFrame_) return;
  // An offset past the payload stops at the end token: with 4 payload bytes, offset 10 gives
  // position 4. Outside a frame the call does nothing.
  readAbsIs(std::min(payloadAbs_ + offset, frameEndAbs_ - 1));
}

// The in-process transport

namespace {

// Commits straight into the peer's input ring.
class PipeOut final : public Out {
 public:
  PipeOut(String8 peerName, Ptr<In> const& peer) : Out(std::move(peerName)), peer_(peer) {}

  unsigned transportSpace() const override { return peer_->freeSpace(); }
  void transportWrite(unsigned char const* bytes, unsigned n) override { peer_->bytesEnq(bytes, n); }
  unsigned char* transportRoom(unsigned n) override {
    unsigned char* first;
    unsigned firstBytes, secondBytes;
    peer_->freeRuns(first, firstBytes, secondBytes);
    // Only the first run counts, as messageOf writes through one pointer. When the free space is
    // split, null sends it to transportWrite, whose bytesEnq handles the wrap.
    return firstBytes >= n ? first : nullptr;
  }
  void transportRoomCommit(unsigned n) override { peer_->bytesWrittenIs(n); }
  void transportClose() override { peer_->endOfInputIs(true); }

 private:
  // Holds the peer's input, not its connection, so the ring stays valid for this end even after
  // the peer connection is gone.
  Ptr<In> const peer_;
};

}  // namespace

std::pair<Ptr<Connection>, Ptr<Connection>> connectionPair(Name const& a, Name const& b, unsigned capacity) {
  Ptr<In> const inA = new In(capacity);
  Ptr<In> const inB = new In(capacity);
  // The pipes are crossed: what one end writes lands in the other's input, and each direction has
  // a ring of its own with the given capacity.
  Ptr<Connection> ca = new Connection(a, new PipeOut(b, inB), inA);
  Ptr<Connection> cb = new Connection(b, new PipeOut(a, inA), inB);
  cb->demuxer()->entityIdEndIs(1);
  return {std::move(ca), std::move(cb)};
}

}  // namespace NboAttrLog

// Writes one piece per call and moves the iterator on, so the caller repeats it, normally one
// message each, until the position reaches the length. With a piece limit of 40, a text of 100
// bytes goes out as offset 0 count 40, offset 40 count 40, offset 80 count 20.
Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out, String8::IteratorConst& it) {
  auto* const log = dynamic_cast<NboAttrLog::Out*>(out.ptr());
  if (!log) throwInternalException("attribute log: text piece on an output that is not an attribute log");
  String8 const& text = it.text();
  unsigned const total = text.length();
  if (total > NboAttrLog::textMaxLength) {
    formatError(format("attribute log: text of %u bytes exceeds %u", total, NboAttrLog::textMaxLength));
  }
  // A negative position starts at 0 and one beyond the text is cut to its length, so total -
  // offset cannot wrap.
  unsigned const offset = it.position() < 0 ? 0 : std::min(static_cast<unsigned>(it.position()), total);
  unsigned const count = std::min(total - offset, NboAttrLog::textPieceMax);
  Ptr<NboAttrLog::Out> const o = log;
  o << total << offset << count;
  o->bytesEnq(text.chars() + offset, count);
  // Moved only after the piece is written; if a write throws, the same piece can be sent again.
  it.positionIs(static_cast<int>(offset + count));
  return out;
}

}  // namespace Zun
