// The receiving side of the attribute log under test: a connection that holds a mirror of every
// streamed type, a small reference model of what each frame must do to it, and the driver that
// delivers fuzz bytes to it and checks the contract after every call:
//   - only Zun::AttrLogFormatException escapes (Zun::RangeException for an unknown sync mode or a
//     value the type refuses);
//   - a refused frame leaves every mirror, sync mode and flow-in record as it was;
//   - an applied frame changes exactly what the model says;
//   - a frame whose framing is lost closes the input, and nothing after it is applied;
//   - nothing is sent back.
#pragma once

#include <Zun/Demuxer>
#include <Zun/NboAttrLog>
#include <Zun/StreamAdapter>
#include <Zun/String8>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "coverage.h"
#include "entities.h"

namespace fuzz {

using Bytes = std::vector<unsigned char>;
using ByteSpan = std::span<unsigned char const>;
using Zun::EntityId;
using Zun::NboAttrLog::MsgHeader;

inline Zun::Name uniqueName(char const* stem) {
  static unsigned serial = 0;
  return Zun::Name((std::string(stem) + std::to_string(++serial)).c_str());
}

// An output that keeps every frame committed to it.
class RecordingOut final : public Zun::NboAttrLog::Out {
 public:
  RecordingOut() : Out(Zun::String8("recorder")) {}
  unsigned transportSpace() const override { return 1u << 30; }
  void transportWrite(unsigned char const* bytes, unsigned n) override { sent.insert(sent.end(), bytes, bytes + n); }
  Bytes sent;
};

// -------------------------------------------------------------------------------------------------
// The writers' side: origins of every type with values other than the defaults, streamed to a
// recording output. The targets' mirrors are made from the bytes of their first full send.

class Origins {
 public:
  Origins() : out_(new RecordingOut), connection_(new Zun::Connection(uniqueName("fuzz.origins"), out_, new Zun::NboAttrLog::In(1024))) {
    for (Type const& t : types()) {
      Ptr<Entity> const e = t.make(Zun::Name(t.name));
      t.populate(*e);
      stream(e);
    }
  }
  ~Origins() {
    for (Ptr<Entity> const& e : entities_) e->isNondestructingIs(false);
    connection_->demuxer()->close();
  }

  // Streams e: its record now, everything else on the next service.
  void stream(Ptr<Entity> const& e) {
    adapters_.push_back(connection_->demuxer()->streamEntity(e, Zun::streamFlag::enabled));
    entities_.push_back(e);
  }
  Ptr<Entity> const& entity(std::size_t i) const { return entities_.at(i); }
  Ptr<Entity::ZunNboAttrLogSa> const& adapter(std::size_t i) const { return adapters_.at(i); }
  Ptr<Zun::NboAttrLog::Out> out() const { return out_; }
  template <class X>
  X& as(std::size_t i) const {
    return dynamic_cast<X&>(*entities_.at(i));
  }

  // The bytes committed since the last take, after the flow-outs were serviced.
  Bytes take() {
    while (connection_->demuxer()->serviceFlowOuts()) {
    }
    return std::exchange(out_->sent, {});
  }

 private:
  Ptr<RecordingOut> out_;
  Ptr<Zun::Connection> connection_;
  std::vector<Ptr<Entity>> entities_;
  std::vector<Ptr<Entity::ZunNboAttrLogSa>> adapters_;
};

// What a new peer of the origins receives first: every record and the full send.
inline Bytes const& prologue() {
  static Bytes const bytes = [] {
    Origins origins;
    return origins.take();
  }();
  return bytes;
}

// -------------------------------------------------------------------------------------------------
// The model's own framing

constexpr unsigned prefixBytes = Zun::NboAttrLog::headerBytes + 5;

inline unsigned be32(unsigned char const* p) {
  return unsigned{p[0]} << 24 | unsigned{p[1]} << 16 | unsigned{p[2]} << 8 | unsigned{p[3]};
}

struct Frame {
  MsgHeader header;
  unsigned char token = 0;
  std::size_t size = 0;  // the whole frame
  ByteSpan payload;
};

enum class Framing { whole, incomplete, lost };

// The frame at the start of bytes, for a ring of `capacity` bytes.
inline Framing frameAt(ByteSpan bytes, unsigned capacity, Frame& f) {
  if (bytes.size() < prefixBytes) return Framing::incomplete;
  unsigned char const* p = bytes.data();
  f.header = {{be32(p), be32(p + 4)}, static_cast<AttributeId>(be32(p + 8)), p[12], be32(p + 13), be32(p + 17), p[21]};
  unsigned const length = be32(p + 22);
  f.token = p[26];
  std::uint64_t const size = std::uint64_t{length} + Zun::NboAttrLog::frameOverhead;
  if (f.header.sizeKind > 1 || f.header.trailing != 0 || (f.token != 1 && f.token != 2) ||
      size > Zun::NboAttrLog::maxFrameBytes || size > capacity) {
    return Framing::lost;
  }
  if (bytes.size() < size) return Framing::incomplete;
  if (p[size - 1] != 3) return Framing::lost;
  f.size = size;
  f.payload = bytes.subspan(prefixBytes, length);
  return Framing::whole;
}

// -------------------------------------------------------------------------------------------------
// The state the contract speaks of, and the reference model

using Key = std::pair<unsigned, unsigned>;  // high, low

inline Key keyOf(EntityId id) { return {id.high, id.low}; }
inline std::string keyText(Key k) { return std::to_string(k.first) + ":" + std::to_string(k.second); }

struct FlowInState {
  AttributeId aid = 0;
  bool hasText = false;
  std::string text;
  long long total = 0;
  bool handlingTransaction = false;
  friend bool operator==(FlowInState const&, FlowInState const&) = default;
};

struct State {
  std::map<Key, EntityState> entities;  // by the entity id of their adapter
  std::map<Key, FlowInState> flowIns;
  friend bool operator==(State const&, State const&) = default;
};

inline State snapshot(Zun::NboAttrLog::Demuxer const& d) {
  State s;
  std::map<Entity const*, Key> keys;
  for (Zun::NboAttrLog::Demuxer::ReactorTable::IteratorConst i(&d.reactors()); i; i.advance()) {
    Ptr<Zun::StreamAdapter> const sa = i->sa;
    Entity const* const e = static_cast<Zun::StreamAdapter const&>(*sa).zunNotifierEntity();
    check(e, "an adapter without its entity");
    EntityState es = stateOf(*e);
    check(es.type, [&] { return "a mirror of a type the targets do not know: " + e->fullName().stdString(); });
    es.syncMode = sa->syncMode();
    s.entities[keyOf(i->id)] = std::move(es);
    keys.emplace(e, keyOf(i->id));
  }
  // A reference names its entity by the entity id of its adapter here.
  for (auto const& [e, key] : keys) {
    for (Attr const& a : typeOf(*e)->attrs) {
      if (!a.referenced) continue;
      if (auto const k = keys.find(a.referenced(*e)); k != keys.end()) s.entities[key].values[a.id] = keyText(k->second);
    }
  }
  for (Zun::NboAttrLog::Demuxer::FlowInTable::IteratorConst i(&d.flowIns()); i; i.advance()) {
    Zun::NboAttrLog::FlowIn const& r = *i.ptr();
    FlowInState f{r.aid(), false, {}, 0, r.handlingTransaction()};
    if (auto const* it = static_cast<Zun::String8::Iterator const*>(r.iter())) {
      f.hasText = true;
      f.text = it->text().stdString();
      f.total = it->position();
    }
    s.flowIns[keyOf(r.entityId())] = f;
  }
  return s;
}

inline std::string describe(State const& s) {
  std::string out;
  for (auto const& [k, e] : s.entities) {
    out += "  " + std::to_string(k.first) + ":" + std::to_string(k.second) + " " + describe(e) + "\n";
  }
  for (auto const& [k, f] : s.flowIns) {
    out += "  flow-in " + std::to_string(k.first) + ":" + std::to_string(k.second) + " aid " + std::to_string(f.aid) +
           (f.hasText ? " text " + std::to_string(f.text.size()) + "/" + std::to_string(f.total) : "") +
           (f.handlingTransaction ? " handling" : "") + "\n";
  }
  return out;
}

// What a frame must do: be refused (and change nothing), or change the state into `expected`. A
// transaction marker (of an entity with a collection or a text), and a sync mode that re-syncs
// collections, leave the collections and the flow-in record of their entity to the transfer's bookkeeping: there `loose` names the entity,
// whose collections may then only lose members or change their marks. A child record, a removal of
// a child, a record wrapping either (144, -144), a marker or a sync mode of an entity that instantiates
// children (`tree`) may make and remove entities: it is either refused, changing nothing, or changes only
// children (see allowed).
struct Outcome {
  bool refused = false;
  State expected;  // unless refused
  std::optional<Key> loose;
  Error error = Error::none;  // the refusal's: AttrLogFormatException but for a sync mode or a refused value
  bool tree = false;
};

struct Refused {
  Error error = Error::format;
};

class PayloadReader {
 public:
  explicit PayloadReader(ByteSpan bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  void need(std::size_t n) const {
    if (left() < n) throw Refused{};
  }
  unsigned char byte() {
    need(1);
    return bytes_[at_++];
  }
  unsigned char peek() const {
    need(1);
    return bytes_[at_];
  }
  bool boolean() {
    unsigned char const b = byte();
    if (b > 1) throw Refused{};
    return b;
  }
  unsigned u16() {
    need(2);
    at_ += 2;
    return unsigned{bytes_[at_ - 2]} << 8 | bytes_[at_ - 1];
  }
  unsigned u32() {
    need(4);
    at_ += 4;
    return be32(bytes_.data() + at_ - 4);
  }
  std::uint64_t u64() {
    std::uint64_t const high = u32();
    return high << 32 | u32();
  }
  std::string text() {
    unsigned const length = u32();
    need(length);
    std::string t(reinterpret_cast<char const*>(bytes_.data() + at_), length);
    at_ += length;
    return t;
  }
  ByteSpan rest() const { return bytes_.subspan(at_); }

 private:
  ByteSpan bytes_;
  std::size_t at_ = 0;
};

inline void recordModel(State& s, PayloadReader& r) {
  auto section = [&](unsigned char k) {
    if (r.left() == 0 || r.byte() != k) throw Refused{};
  };
  section(1);
  std::string const typeName = r.text();
  // A derived type's record names its bases after it: texts up to the next section.
  while (r.left() != 0 && r.peek() != 1 && r.peek() != 3 && r.peek() != 4) r.text();
  section(3);
  std::string const name = r.text();
  section(4);
  unsigned const low = r.u32(), high = r.u32();
  Type const* const type = typeNamed(typeName);
  if (!type) throw Refused{};
  if ((low == 0 || low == 1) && high == 0) throw Refused{};
  Key const key{high, low};
  if (auto const old = s.entities.find(key); old != s.entities.end()) {
    if (old->second.type == type && old->second.name == name) return;
    throw Refused{};
  }
  s.entities[key] = stateOf(*type->make(Zun::Name(name.c_str(), static_cast<unsigned>(name.size()))));
}

// Whether a reference of some entity of s names the entity of key.
inline bool referencedIn(State const& s, Key key) {
  std::string const text = keyText(key);
  for (auto const& [k, e] : s.entities) {
    for (Attr const& a : e.type->attrs) {
      if (a.kind != Kind::reference) continue;
      if (auto const v = e.values.find(a.id); v != e.values.end() && v->second == text) return true;
    }
  }
  return false;
}

// An entity streamed because references held it stops being streamed on both ends when the last of them
// names another (each end counts the references it wrote or applied): one that no reference of after
// names, and some reference of before did, is let go.
inline bool letGo(State const& before, State const& after, Key key) {
  return referencedIn(before, key) && !referencedIn(after, key);
}

inline bool outstanding(FlowInState const& f) { return f.total > static_cast<long long>(f.text.size()); }

// A text message of attribute id: pieces join in the entity's flow-in record; the text is applied
// at its last piece.
inline void textModel(State& s, Key key, AttributeId id, PayloadReader& r) {
  auto const found = s.flowIns.find(key);
  std::optional<FlowInState> record;
  if (found != s.flowIns.end()) record = found->second;
  bool const held = record && record->hasText;
  if (held && record->aid != id && outstanding(*record)) throw Refused{};
  FlowInState it;  // the text so far, in text and total
  if (held) {
    it = *record;
  } else if (record) {
    record->aid = id;
  }
  if (r.left() != 0) {
    r.need(12);
    unsigned const total = r.u32(), offset = r.u32(), count = r.u32();
    if (count > r.left() || total > Zun::NboAttrLog::textMaxLength || offset > total || count > total - offset) {
      throw Refused{};
    }
    if (offset != 0 && !(offset == it.text.size() && total == it.total && outstanding(it))) throw Refused{};
    std::string const piece(reinterpret_cast<char const*>(r.rest().data()), count);
    it.text = offset == 0 ? piece : it.text + piece;
    it.total = total;
  }
  if (outstanding(it)) {
    FlowInState next = record ? *record : FlowInState{id, false, {}, 0, false};
    next.hasText = true;
    next.text = it.text;
    next.total = it.total;
    s.flowIns[key] = next;
    return;
  }
  s.entities[key].values[id] = it.text;
  s.flowIns.erase(key);
}

inline void valueModel(State& s, Key key, Attr const& a, PayloadReader& r, bool removal) {
  EntityState& e = s.entities[key];
  switch (a.kind) {
    case Kind::boolean:
      e.values[a.id] = r.boolean() ? "1" : "0";
      return;
    case Kind::number: {
      unsigned const v = r.u32();
      if (a.refused >= 0 && v == a.refused) throw Refused{Error::range};
      e.values[a.id] = numberText(v);
      return;
    }
    case Kind::value16:
      e.values[a.id] = numberText(r.u16());
      return;
    case Kind::u8:
      e.values[a.id] = numberText(r.byte());
      return;
    case Kind::reference: {
      unsigned const low = r.u32(), high = r.u32();
      State const before = s;
      if (low == 0 && high == 0) {
        e.values[a.id] = "none";
      } else {
        auto const target = s.entities.find({high, low});
        if (target == s.entities.end()) throw Refused{};
        if (!isA(*target->second.type, a.referencedType)) throw Refused{Error::entity};
        e.values[a.id] = keyText(target->first);
      }
      // What the reference named before goes when nothing else names it (it references nothing itself).
      for (auto i = s.entities.begin(); i != s.entities.end();) {
        if (letGo(before, s, i->first)) {
          s.flowIns.erase(i->first);
          i = s.entities.erase(i);
        } else {
          ++i;
        }
      }
      return;
    }
    case Kind::children:
    case Kind::child:
    case Kind::references:
      return;  // loose
    case Kind::real: {
      double const v = std::bit_cast<double>(r.u64());
      if (!(v == realOf(e.values[a.id]))) e.values[a.id] = realText(v);
      return;
    }
    case Kind::collection: {
      std::string const k = r.text();
      if (removal) {
        e.collections[a.id].erase(k);
      } else {
        bool const v = r.boolean();
        e.collections[a.id][k] = {v, false};
      }
      return;
    }
    case Kind::text:
      return;  // textModel
  }
}

// A record under 144 or -144 wraps a child's record or removal.
inline bool wrapsChildRecord(AttributeId id) { return id == 144 || id == -144; }

inline Outcome predict(State const& pre, Frame const& f) {
  Outcome o{false, pre, std::nullopt};
  MsgHeader const& h = f.header;
  Key const key = keyOf(h.entityId);
  PayloadReader r(f.payload);
  try {
    if (h.sizeKind == 0 && f.payload.size() != h.fixedSize) throw Refused{};
    if (h.entityId == EntityId{1, 0} && h.attrId == 136 && f.token == 1) {
      recordModel(o.expected, r);
      return o;
    }
    auto const found = pre.entities.find(key);
    if (found == pre.entities.end()) throw Refused{};
    check(found->second.type, "a mirror of a type the targets do not know");
    Type const& type = *found->second.type;
    if (type.instantiates()) {
      Attr const* const child = type.attr(h.attrId < 0 ? -h.attrId : h.attrId);
      if (f.token == 2 || wrapsChildRecord(h.attrId) || (child && isChild(*child))) {
        o.loose = key;
        o.tree = true;
        return o;
      }
    }
    if (f.token == 2) {
      r.u32();
      r.u32();
      if (type.keepsTransfers()) o.loose = key;
      return o;
    }
    if (h.attrId == 135) {
      unsigned const mode = r.u32();
      if (mode > 3) throw Refused{Error::range};
      if (h.entityId.low & 1) {
        o.expected.entities[key].syncMode = mode;
        if (type.hasCollection()) o.loose = key;
        o.tree = type.instantiates();
      }
      return o;
    }
    if (h.attrId == 6) {
      o.expected.entities[key].nondestructing = r.boolean();
      return o;
    }
    Attr const* a = type.attr(h.attrId);
    bool removal = false;
    if (!a && h.attrId < 0) {
      a = type.attr(-h.attrId);
      removal = true;
      if (a && a->kind != Kind::collection) a = nullptr;
    }
    if (!a) return o;  // left to the framework: nothing changes
    if (a->kind == Kind::text) {
      textModel(o.expected, key, a->id, r);
    } else {
      valueModel(o.expected, key, *a, r, removal);
    }
  } catch (Refused const& r) {
    return {true, {}, std::nullopt, r.error};
  }
  return o;
}

// What a frame on an entity that instantiates children may change beyond what the model expects: the
// children of such entities (their members, the entities made for new members, those of members
// removed) and the flow-in records of such entities. Every other entity is as expected, and so is
// every other attribute.
inline bool allowedInTree(State const& actual, State const& expected, State const& pre) {
  auto childless = [](EntityState e) {
    for (Attr const& a : e.type->attrs) {
      if (isChild(a)) {
        e.collections.erase(a.id);
        e.values.erase(a.id);
      }
    }
    return e;
  };
  for (auto const& [key, wanted] : expected.entities) {
    auto const after = actual.entities.find(key);
    if (!wanted.type->instantiates()) {
      // Children let go take the entities only they referenced with them.
      if (after == actual.entities.end()) {
        if (!letGo(pre, actual, key)) return false;
      } else if (!(after->second == wanted)) {
        return false;
      }
    } else if (after != actual.entities.end() && !(childless(after->second) == childless(wanted))) {
      return false;
    }
  }
  for (auto const& [key, after] : actual.entities) {
    if (!expected.entities.count(key) && !(after.type && after.type->instantiates())) return false;
  }
  // A child whose adapter takes another id may leave its record under the old one.
  auto inTree = [](State const& s, Key key) {
    auto const e = s.entities.find(key);
    return e != s.entities.end() && e->second.type->instantiates();
  };
  auto untouched = [&](State const& s) {
    std::map<Key, FlowInState> kept;
    for (auto const& [key, f] : s.flowIns) {
      if (!inTree(actual, key) && !inTree(expected, key)) kept[key] = f;
    }
    return kept;
  };
  return untouched(actual) == untouched(expected);
}

// Whether actual is what the outcome allows, coming from pre.
inline bool allowed(State const& actual, Outcome const& o, State const& pre) {
  auto same = [&](State const& a, State const& expected) { return o.tree ? allowedInTree(a, expected, pre) : a == expected; };
  if (!o.loose) return same(actual, o.expected);
  Key const key = *o.loose;
  State a = actual, expected = o.expected;
  a.flowIns.erase(key);
  expected.flowIns.erase(key);
  auto const e = a.entities.find(key);
  if (e == a.entities.end()) return false;
  for (auto& [id, members] : e->second.collections) {
    if (isChild(*e->second.type->attr(id))) continue;  // allowedInTree's
    Members const& before = pre.entities.at(key).collections.at(id);
    for (auto const& [k, v] : members) {
      auto const b = before.find(k);
      if (b == before.end() || b->second.first != v.first) return false;  // a transfer's end only removes
    }
    members = expected.entities.at(key).collections.at(id);
  }
  return same(a, expected);
}

// -------------------------------------------------------------------------------------------------
// The driver

// A receiving connection behind some transport.
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual Zun::NboAttrLog::Demuxer& demuxer() = 0;
  virtual Zun::NboAttrLog::In& in() = 0;
  // Hands bytes to the input through the transport; they fit the ring's free space.
  virtual void deliver(ByteSpan bytes) = 0;
  // One round of the receiving side: frames handled (and the flow-outs serviced).
  virtual unsigned process() = 0;
  // The peer sends nothing more.
  virtual void peerEnds() = 0;
  // Bytes that the receiving side sent back.
  virtual std::size_t echoed() = 0;
};

// A nondestructing entity outlives its last reference: the peer may have made mirrors so, and
// they are let go when the target is done with them.
inline void releaseMirrors(Zun::NboAttrLog::Demuxer& d) {
  for (Zun::NboAttrLog::Demuxer::ReactorTable::IteratorConst i(&d.reactors()); i; i.advance()) {
    if (Entity* const e = i->sa->zunNotifierEntity()) e->isNondestructingIs(false);
  }
}

// Delivers the prologue frame by frame: the mirrors of every type. It is the same for every input,
// and so is its coverage, which the fuzzer is not shown.
inline void makeMirrors(Receiver& r) {
  ByteSpan rest(prologue());
  while (!rest.empty()) {
    Frame f;
    check(frameAt(rest, r.in().capacity(), f) == Framing::whole, "the prologue does not fit the ring");
    r.deliver(rest.first(f.size));
    r.process();
    rest = rest.subspan(f.size);
  }
  State const mirrors = snapshot(r.demuxer());
  for (Type const& t : types()) {
    check(std::any_of(mirrors.entities.begin(), mirrors.entities.end(), [&](auto const& e) { return e.second.type == &t; }),
          [&] { return std::string("the prologue made no mirror of ") + t.name; });
  }
  forgetCoverage();
}

// Delivers data in bytes that fit the ring: frame by frame, or as much as fits at once (up to a
// marker or sync mode, which the model follows from the state found after it). Checks the
// contract after every call of the receiving side.
inline void deliverChecked(Receiver& r, ByteSpan data, bool batched) {
  unsigned const capacity = r.in().capacity();
  State model = snapshot(r.demuxer());
  Bytes buffered;  // delivered, not yet handled
  std::size_t delivered = 0;
  auto mayBeLoose = [](Frame const& f) {
    if (f.token == 2 || f.header.attrId == 135 || wrapsChildRecord(f.header.attrId)) return true;
    AttributeId const id = f.header.attrId < 0 ? -f.header.attrId : f.header.attrId;
    return std::any_of(types().begin(), types().end(), [&](Type const& t) {
      Attr const* const a = t.attr(id);
      return a && isChild(*a);
    });
  };

  auto round = [&](bool peerEnded) {
    // The model's view: whole frames from the start of what is buffered, up to a refusal.
    for (;;) {
      unsigned accepted = 0;
      bool refused = false, lost = false;
      Error expectedError = Error::none;
      std::optional<Outcome> loose;
      std::size_t used = 0;
      for (;;) {
        Frame f;
        Framing const framing = frameAt(ByteSpan(buffered).subspan(used), capacity, f);
        if (framing == Framing::incomplete) {
          if (peerEnded && used < buffered.size()) lost = true;
          break;
        }
        if (framing == Framing::lost) {
          lost = true;
          break;
        }
        used += f.size;
        Outcome o = predict(model, f);
        if (o.refused) {
          refused = true;
          expectedError = o.error;
          break;
        }
        if (o.loose) {
          loose = std::move(o);
          break;
        }
        model = std::move(o.expected);
        ++accepted;
      }
      unsigned handled = 0;
      bool wrongType = false;
      Error error = errorOf(
          [&] {
            try {
              handled = r.process();
            } catch (Zun::AttrLogEntityException const&) {
              wrongType = true;  // a reference to an entity of another type
            }
          },
          "the frame input");
      if (wrongType) error = Error::entity;
      State const actual = snapshot(r.demuxer());
      bool const thrown = error != Error::none;
      if (loose && loose->tree && thrown && !lost && error != Error::range) {
        // The frame was refused: it must have changed nothing.
        refused = true;
        expectedError = error;
        loose.reset();
      }
      check(thrown == (refused || lost), [&] {
        return std::string("expected ") + (refused || lost ? "a refusal" : "no error") + ", got " + errorName(error);
      });
      check(!lost || error == Error::format, "lost framing raised no AttrLogFormatException");
      check(!refused || error == expectedError, [&] {
        return std::string("a refused frame raised ") + errorName(error) + ", not " + errorName(expectedError);
      });
      if (loose) {
        // The model stopped before the loose frame: it is the state the frame found.
        check(allowed(actual, *loose, model), [&] {
          return "a marker or sync mode changed more than its transfer:\nbefore\n" + describe(model) + "actual\n" +
                 describe(actual) + "expected\n" + describe(loose->expected);
        });
        model = actual;
        ++accepted;
      } else {
        check(actual == model, [&] {
          return std::string(refused || lost ? "a refused frame changed the state" : "an applied frame did not do what its message says") +
                 ":\nexpected\n" + describe(model) + "actual\n" + describe(actual);
        });
      }
      if (!thrown) {
        check(handled == accepted, [&] { return "handled " + std::to_string(handled) + " frames of " + std::to_string(accepted); });
      }
      check(r.echoed() == 0, "the receiving side sent something back");
      // A transport may close the input once its peer ended cleanly.
      check(r.in().closed() == lost || (peerEnded && !lost),
            lost ? "lost framing left the input open" : "the input closed without a reason");
      if (lost) {
        check(r.in().bufferedBytes() == 0, "a closed input kept bytes");
        buffered.clear();
        return;
      }
      buffered.erase(buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t>(used));
      check(r.in().bufferedBytes() == buffered.size(), [&] {
        return "the input kept " + std::to_string(r.in().bufferedBytes()) + " bytes, not " + std::to_string(buffered.size());
      });
      if (!refused) return;
    }
  };

  // Whole frames are delivered whole; a partial or broken one is delivered as far as it fits.
  while (delivered < data.size() && !r.in().closed()) {
    std::size_t const room = r.in().freeSpace();
    ByteSpan const rest = data.subspan(delivered);
    std::size_t n = 0;
    for (;;) {
      Frame f;
      if (frameAt(rest.subspan(n), capacity, f) != Framing::whole) {
        if (n == 0) n = std::min(rest.size(), room);
        break;
      }
      if (n + f.size > room) break;
      n += f.size;
      if (!batched || mayBeLoose(f) || n == rest.size()) break;
    }
    if (n == 0) break;
    ByteSpan const chunk = rest.first(n);
    r.deliver(chunk);
    buffered.insert(buffered.end(), chunk.begin(), chunk.end());
    delivered += n;
    round(false);
  }
  if (r.in().closed()) return;
  r.peerEnds();
  round(true);
}

}  // namespace fuzz
