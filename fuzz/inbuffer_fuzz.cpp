// The readers of the framework's input buffer on small rings (inbuffer_input.h): the frame
// header, every value reader and the size anchor, with bytes enqueued between them. A model keeps
// every byte by its position in the stream and the limits of reading; after each operation
// the values read equal the bytes, a refusal consumes nothing, and the ring reports the position,
// the bytes left and the free space that the model expects. The input's connection streams two
// entities, so that entity references resolve, or name an entity of the wrong type.
#include <Zun/Demuxer>
#include <Zun/NboAttrLog>
#include <Zun/StreamAdapter>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "inbuffer_input.h"

namespace {

using namespace fuzz;
using Zun::NboAttrLog::In;

// Stands for "no limit". As the largest value it drops out of each std::min it takes part in, so
// left() and hardLimit() need no separate case for an unset limit.
constexpr std::uint64_t none = UINT64_MAX;

// Positions here count from the start of the stream and do not wrap; offset() alone turns one into
// a ring position. Consumed bytes stay in stream, so an index into it remains valid after reading
// moves on.
class Model {
 public:
  explicit Model(unsigned capacity) : capacity(capacity) {}

  unsigned const capacity;
  Bytes stream;  // every byte enqueued, by its position
  std::uint64_t readAbs = 0;
  std::uint64_t frameLimitAbs = none;
  std::uint64_t limitAbs = none;
  // Meaningful only while inFrame is set; header() fills both when it finds a whole frame.
  std::uint64_t payloadAbs = 0, frameEndAbs = 0;
  bool inFrame = false, closed = false, endOfInput = false;

  std::uint64_t writeAbs() const { return stream.size(); }
  std::uint64_t hardLimit() const { return std::min(writeAbs(), frameLimitAbs); }
  std::uint64_t left() const {
    std::uint64_t const limit = std::min(limitAbs, hardLimit());
    // payloadPositionIs can move the reading position past an earlier limitAbs. The comparison
    // keeps the unsigned subtraction from wrapping and gives 0 instead.
    return limit > readAbs ? limit - readAbs : 0;
  }
  // The ring has one slot more than its capacity: with capacity 15, stream position 18 lies at
  // offset 18 % 16 = 2.
  unsigned offset(std::uint64_t abs) const { return static_cast<unsigned>(abs % (capacity + 1)); }
  unsigned buffered() const { return static_cast<unsigned>(writeAbs() - readAbs); }
  // The frame being read is held from its payload's start.
  unsigned freeSpace() const {
    // payloadPositionIs can go back to the payload's start, so bytes already read in a frame still
    // take up space. With capacity 63, payload start 20, reading position 30 and 40 bytes
    // enqueued, 43 are free, not 53.
    return closed ? 0 : capacity - static_cast<unsigned>(writeAbs() - std::min(readAbs, inFrame ? payloadAbs : none));
  }
  // Unchecked, as is u32(): the caller must first make sure that left() covers the bytes.
  unsigned char at(std::uint64_t k) const { return stream[readAbs + k]; }
  unsigned u32(std::uint64_t k) const { return be32(stream.data() + readAbs + k); }

  // Turns a ring offset into the first stream position at or after readAbs that has it. With 16
  // slots and readAbs 18 (offset 2), offset 1 means 18 + 15 = 33, and offset 2 means 18 itself.
  // Reducing off first keeps the unsigned arithmetic from wrapping. A result at or beyond
  // hardLimit() clears the limit, so bytes enqueued later become readable too.
  void limitIs(unsigned off) {
    unsigned const size = capacity + 1;
    std::uint64_t const abs = readAbs + (off % size + size - offset(readAbs)) % size;
    limitAbs = abs >= hardLimit() ? none : abs;
  }
  // Drops all unread bytes by moving the reading position to the end; from then on freeSpace() is
  // 0.
  void close() {
    closed = true;
    readAbs = writeAbs();
    limitAbs = frameLimitAbs = none;
  }
  // Jumps past the whole frame however much of its payload was read. Outside a frame it must
  // change nothing, not even a limit set by readLimitIs.
  void frameEnd() {
    if (!inFrame) return;
    inFrame = false;
    readAbs = frameEndAbs;
    frameLimitAbs = limitAbs = none;
  }
};

void agree(In& in, Model const& m, char const* after) {
  std::string const what = std::string(" after ") + after;
  check(in.closed() == m.closed, "closed" + what);
  check(in.bufferedBytes() == m.buffered(),
        "buffered " + std::to_string(in.bufferedBytes()) + ", not " + std::to_string(m.buffered()) + what);
  check(in.readPosition() == m.offset(m.readAbs), "read position" + what);
  check(in.bytesLeft() == m.left(),
        "bytes left " + std::to_string(in.bytesLeft()) + ", not " + std::to_string(m.left()) + what);
  check(in.freeSpace() == m.freeSpace(), "free space" + what);
}

// A reader: the bytes it consumes when it succeeds, or -1 when it must refuse.
struct Reading {
  long long consumed;
  std::string value;  // what the model reads, as text
  bool wrongType = false;  // refused with AttrLogEntityException, not AttrLogFormatException
};

// The entity ids the input's connection streams, and what they name.
constexpr unsigned configId = 3, statusId = 5;

// The position from counts from the reading position, not from the start of the stream. The caller
// has already checked that the bytes are there.
std::string textAt(Model const& m, std::uint64_t from, unsigned length) {
  return std::string(reinterpret_cast<char const*>(m.stream.data() + m.readAbs + from), length);
}

class Target {
 public:
  Target(unsigned capacity, ByteSpan ops)
      : in_(new In(capacity)),
        connection_(new Zun::Connection(uniqueName("fuzz.inbuffer"), new RecordingOut, in_)),
        m_(capacity),
        ops_(ops) {
    // The order matters: the config is streamed first and must get id 3, the status second and
    // must get 5. expected() and idOf() rely on these ids.
    for (auto [e, id] : {std::pair<Zun::Ptr<Zun::Entity>, unsigned>{config_, configId}, {status_, statusId}}) {
      check(connection_->demuxer()->streamEntity(e, Zun::streamFlag::enabled)->entityId() == Zun::EntityId{id, 0},
            "the streamed entities' ids");
    }
  }
  ~Target() { connection_->demuxer()->close(); }

  void run() {
    while (!ops_.empty()) step(opOf(next()), true);
  }

 private:
  unsigned char next() { return ops_.next(); }

  // What the model expects of reader op, and what the real reader gives, as text.
  Reading expected(unsigned op) const {
    std::uint64_t const left = m_.left();
    auto need = [&](std::uint64_t n) { return left >= n; };
    switch (op) {
      case opBool:
        if (!need(1) || m_.at(0) > 1) return {-1, {}};
        return {1, std::to_string(m_.at(0))};
      case opU8:
        if (!need(1)) return {-1, {}};
        return {1, std::to_string(m_.at(0))};
      case opU32:
        if (!need(4)) return {-1, {}};
        return {4, std::to_string(m_.u32(0))};
      case opString:
      case opTypeId: {
        // The first test guards the reading of the length. The sum is made in 64 bits because a
        // length of 0xffffffff plus 4 would wrap to 3 in 32 bits and seem to fit.
        if (!need(4) || !need(4ull + m_.u32(0))) return {-1, {}};
        unsigned const length = m_.u32(0);
        return {4ll + length, textAt(m_, 4, length)};
      }
      case opSeconds:
        if (!need(8)) return {-1, {}};
        // The value is compared as its 64 bits, not as a decimal number, so NaNs and negative zero
        // are told apart too. The bytes 40 5e and six zeros are the double 120.0.
        return {8, std::to_string(std::uint64_t{m_.u32(0)} << 32 | m_.u32(4))};
      case opEntityId:
        if (!need(8)) return {-1, {}};
        return {8, std::to_string(m_.u32(0)) + ":" + std::to_string(m_.u32(4))};
      case opEntity:
      case opStatus: {
        if (!need(8)) return {-1, {}};
        std::string const id = std::to_string(m_.u32(0)) + ":" + std::to_string(m_.u32(4));
        // 0:0 reads as no entity, and the status suits both readers. The config suits opEntity but
        // is the wrong type for opStatus; any other id is a format error.
        if (id == "0:0" || id == std::to_string(statusId) + ":0") return {8, id};
        if (id != std::to_string(configId) + ":0") return {-1, {}};
        return op == opEntity ? Reading{8, id} : Reading{-1, {}, true};
      }
      case opSection:
        if (!need(1)) return {-1, {}};
        return {1, std::to_string(m_.at(0))};
      case opPiece: {
        if (!need(12)) return {-1, {}};
        unsigned const total = m_.u32(0), offset = m_.u32(4), count = m_.u32(8);
        std::string const& have = pieceText_;
        bool const outstanding = pieceTotal_ > static_cast<long long>(have.size());
        // The order keeps the subtractions from wrapping: need(12) has passed before left - 12,
        // and offset > total is tested before total - offset. A piece at offset 0 starts a new
        // text. Any other must begin where the kept text ends, name the same total and find that
        // text unfinished: after "ab" of 4, offset 2 with "cd" gives "4:abcd", and a further piece
        // at offset 4 is refused.
        if (count > left - 12 || total > Zun::NboAttrLog::textMaxLength || offset > total || count > total - offset ||
            (offset != 0 && !(offset == have.size() && total == pieceTotal_ && outstanding))) {
          return {-1, {}};
        }
        std::string const text = (offset == 0 ? std::string() : have) + textAt(m_, 12, count);
        return {12ll + count, std::to_string(total) + ":" + text};
      }
    }
    fail("not a reader");
  }

  // Renders each value in the same text form as expected(), so that read() can compare plain
  // strings.
  std::string actual(unsigned op) {
    switch (op) {
      case opBool:
        return std::to_string(in_->nextbool());
      case opU8:
        return std::to_string(in_->nextU8());
      case opU32:
        return std::to_string(in_->nextU32());
      case opString:
        return in_->nextString().stdString();
      case opTypeId:
        return in_->nextTypeId().name().stdString();
      case opSeconds:
        return std::to_string(std::bit_cast<std::uint64_t>(in_->nextSeconds()));
      case opEntityId: {
        Zun::EntityId const id = in_->nextEntityId();
        return std::to_string(id.low) + ":" + std::to_string(id.high);
      }
      case opEntity:
        return idOf(in_->nextEntity().ptr());
      case opStatus:
        return idOf(in_->nextEntity<Varnel::Status>().ptr());
      case opSection:
        return std::to_string(static_cast<unsigned>(in_->nextPayloadSection()));
      case opPiece: {
        Zun::Ptr<Zun::Connection::In> const base = in_;
        base >> piece_;
        // Reached only when the extraction did not throw, so after a refused piece the kept text
        // and total still describe the last good one, which the next expected() builds on.
        pieceText_ = piece_.text().stdString();
        pieceTotal_ = piece_.position();
        return std::to_string(pieceTotal_) + ":" + pieceText_;
      }
    }
    fail("not a reader");
  }

  // The id the input's connection streams e as; 0:0 for none.
  std::string idOf(Zun::Entity const* e) const {
    if (!e) return "0:0";
    check(e == config_.ptr() || e == status_.ptr(), "an entity the connection does not stream");
    return std::to_string(e == config_.ptr() ? configId : statusId) + ":0";
  }

  void read(unsigned op) {
    // Must come before actual(), which changes the kept piece that the expectation for opPiece
    // depends on.
    Reading const want = expected(op);
    unsigned const bufferedBefore = in_->bufferedBytes();
    auto const pieceBefore = std::make_pair(piece_.text(), piece_.position());
    std::string got;
    bool wrongType = false;
    Error const error = errorOf(
        [&] {
          // The wrong-type exception is caught inside the callable, so errorOf reports Error::none
          // for it; the refusal check below counts on that.
          try {
            got = actual(op);
          } catch (Zun::AttrLogEntityException const& e) {
            check(std::string(e.what()) == "Entity is the wrong type", std::string("an entity refused as ") + e.what());
            wrongType = true;
          }
        },
        "a reader of the input");
    check(wrongType == want.wrongType, wrongType ? "an entity refused as the wrong type" : "an entity of the wrong type read");
    if (want.consumed < 0) {
      check(error == (want.wrongType ? Error::none : Error::format), "reader " + std::to_string(op) + " did not refuse: " + got);
      check(in_->bufferedBytes() == bufferedBefore, "a refusing reader consumed bytes");
      check(std::make_pair(piece_.text(), piece_.position()) == pieceBefore, "a refused piece changed the text");
      return;
    }
    check(error == Error::none, "reader " + std::to_string(op) + " refused bytes that were there");
    check(got == want.value, "reader " + std::to_string(op) + " read '" + got + "', the bytes say '" + want.value + "'");
    // The model moves on only after a successful read, so after a refusal agree() also requires
    // the ring to have stayed in place.
    m_.readAbs += static_cast<std::uint64_t>(want.consumed);
  }

  void header() {
    // The real decoder is expected to leave an open frame by itself when asked for the next
    // header, so the model does so first.
    m_.frameEnd();
    bool expectFrame = false, expectError = false;
    Frame f;
    if (!m_.closed && m_.buffered() != 0) {
      ByteSpan const rest = ByteSpan(m_.stream).subspan(m_.readAbs);
      Framing const framing = frameAt(rest, m_.capacity, f);
      // An incomplete frame is an error only once the end of input was announced. Before that
      // neither flag is set, and the decoder must report no frame and consume nothing.
      if (framing == Framing::lost || (framing == Framing::incomplete && m_.endOfInput)) {
        expectError = true;
        m_.close();
      } else if (framing == Framing::whole) {
        expectFrame = true;
        m_.payloadAbs = m_.readAbs + prefixBytes;
        // One byte follows the payload within the frame. For a 4-byte payload reading stops at
        // payloadAbs + 4, while the next frame begins at payloadAbs + 5.
        m_.frameEndAbs = m_.payloadAbs + f.payload.size() + 1;
        m_.inFrame = true;
        m_.readAbs = m_.payloadAbs;
        m_.frameLimitAbs = m_.payloadAbs + f.payload.size();
        m_.limitAbs = none;
        // A payload that contradicts its fixed size is refused, but the ring stays open: the model
        // skips just this frame, and the next one can still be decoded.
        if (f.header.sizeKind == 0 && f.payload.size() != f.header.fixedSize) {
          expectError = true;
          m_.frameEnd();
        }
      }
    }
    Zun::NboAttrLog::MsgHeader h;
    unsigned n = 0;
    bool got = false;
    Error const error = errorOf([&] { got = in_->nextMsgHeader(h, n); }, "the frame decoder");
    check((error != Error::none) == expectError, std::string("the frame decoder: ") + errorName(error));
    if (expectError) return;
    check(got == expectFrame, "the frame decoder saw a frame the model did not, or the other way round");
    if (!got) return;
    check(h.entityId == f.header.entityId && h.attrId == f.header.attrId && h.sizeKind == f.header.sizeKind &&
              h.fixedSize == f.header.fixedSize && h.extra == f.header.extra && n == f.payload.size(),
          "a header that is not its bytes");
    check(in_->frameToken() == f.token, "the frame's token");
  }

  void step(unsigned op, bool outer) {
    switch (op) {
      case opEnq: {
        ByteSpan const bytes = ops_.take(next());
        auto const n = static_cast<unsigned>(bytes.size());
        Error const error = errorOf([&] { in_->bytesEnq(bytes.data(), n); }, "bytesEnq");
        // Enqueuing is all or nothing: one byte too many must refuse the whole block. An empty
        // block is accepted even when no space is free or the ring is closed.
        check((error != Error::none) == (n > m_.freeSpace()), "bytesEnq of " + std::to_string(n) + " bytes into " +
                                                                   std::to_string(m_.freeSpace()) + " free");
        if (error == Error::none) m_.stream.insert(m_.stream.end(), bytes.begin(), bytes.end());
        break;
      }
      case opHeader:
        header();
        break;
      case opAnchor: {
        unsigned const size = next();
        unsigned const inner = opOf(next());
        // opEntity and opStatus lie outside this range, so they are not run within an anchor. Both
        // operand bytes are used up even when the operation is skipped.
        bool const reads = (inner >= opBool && inner <= opPiece) || inner == opU8;
        if (!outer || !reads) break;
        std::uint64_t const savedLimit = std::min(m_.limitAbs, m_.hardLimit());
        // The limit is kept as a ring offset and later restored through limitIs(). In the
        // anchor-and-limit seed there are 9 slots, readAbs is 4 and 10 bytes are enqueued, so the
        // old limit 10 is kept as offset 1. An anchor of 4 sets the limit to 8, and the string,
        // needing 5 bytes, is refused. Offset 1 then leads back to 10, which is the hard limit, so
        // the limit is cleared.
        unsigned const savedOffset = m_.offset(savedLimit);
        {
          Zun::Ptr<Zun::Connection::In> const base = in_;
          Zun::ConnectionInSizeAnchor const anchor(base, size);
          std::uint64_t const n = std::min<std::uint64_t>(size, m_.left());
          m_.limitIs(m_.offset(m_.readAbs + n));
          agree(*in_, m_, "the anchor's start");
          read(inner);
        }
        // Must follow the closing brace above, where the anchor's destructor runs and the real
        // limit is put back.
        m_.limitIs(savedOffset);
        agree(*in_, m_, "the anchor's end");
        check(std::min(m_.limitAbs, m_.hardLimit()) <= savedLimit, "the anchor's end moved the limit beyond its start");
        break;
      }
      case opLimit: {
        unsigned const offset = next();
        in_->readLimitIs(offset);
        m_.limitIs(offset);
        break;
      }
      case opFrameEnd:
        in_->frameEnd();
        m_.frameEnd();
        break;
      case opPayloadPosition: {
        unsigned const offset = next();
        in_->payloadPositionIs(offset);
        // Clamped to the position just after the payload's last byte: with a 4-byte payload,
        // offset 200 gives payloadAbs + 4 and nothing left to read. Outside a frame the call must
        // have no effect.
        if (m_.inFrame) m_.readAbs = std::min(m_.payloadAbs + offset, m_.frameEndAbs - 1);
        break;
      }
      case opEndOfInput:
        in_->endOfInputIs(true);
        // Stays set for the rest of the input. It changes only how header() judges an incomplete
        // frame; bytes may still be enqueued and read.
        m_.endOfInput = true;
        break;
      default:
        read(op);
    }
    agree(*in_, m_, ("operation " + std::to_string(op)).c_str());
  }

  // Declared before connection_, whose initialiser uses it; members are initialised in order of
  // declaration.
  Zun::Ptr<In> in_;
  Zun::Ptr<Zun::Connection> connection_;
  Zun::Ptr<Varnel::Config> config_ = Varnel::configFactory("config");
  Zun::Ptr<Varnel::Status> status_ = Varnel::statusFactory("status");
  Model m_;
  Operands ops_;
  Zun::String8::Iterator piece_;
  std::string pieceText_;
  // With no text and a total of 0 nothing is outstanding, so a first piece with a nonzero offset
  // is refused.
  long long pieceTotal_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  // Capacities run from 1 to 64: a first byte of 62 gives 63, and 64 gives 1. The Target is a
  // temporary, so its demuxer is closed before the function returns and each input starts with a
  // new ring and model.
  Target(1 + data[0] % 64, ByteSpan(data + 1, size - 1)).run();
  return 0;
}
