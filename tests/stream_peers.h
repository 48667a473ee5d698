// Two peers in one process for the streaming tests: an origin streamed over a connection pair, its
// mirror made on the other side from the record alone, and the frames waiting in an input read without
// consuming them.
#pragma once

#include <Zun/Demuxer>
#include <Zun/Entity>
#include <Zun/NboAttrLog>
#include <Zun/Ptr>
#include <Zun/StreamAdapter>
#include <Zun/String8>
#include <ZunGen/StreamAdapterPattern>

#include "attrlog_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace streamPeers {

using Zun::AttributeId;
using Zun::Name;
using Zun::Ptr;
using Bytes = std::vector<unsigned char>;

constexpr unsigned kEnabled = Zun::streamFlag::enabled;
constexpr unsigned kDirect = kEnabled | Zun::streamFlag::direct;

inline Name uniqueName(char const* stem) {
  static int serial = 0;
  return Name((std::string(stem) + std::to_string(++serial)).c_str());
}

// A frame waiting in an input, read without consuming it.
struct Frame {
  AttributeId aid;
  unsigned char token;  // 1 message, 2 marker
  unsigned markerType;
  std::string key;
  Bytes bytes;
};

// keyed: the ids of collections, whose messages (and removals) carry a key.
inline std::vector<Frame> pendingFrames(Ptr<Zun::NboAttrLog::In> const& in, std::vector<AttributeId> const& keyed) {
  std::vector<Frame> frames;
  for (Bytes& b : pendingFrameBytes(in)) {
    Frame f{static_cast<AttributeId>(frameU32(b, 8)), b[26], 0, {}, {}};
    bool const worded = b.size() >= 31;  // a word after the begin token: a marker's type, a key's length
    if (f.token == 2 && worded) f.markerType = frameU32(b, 27);
    bool const collection = std::find(keyed.begin(), keyed.end(), f.aid < 0 ? -f.aid : f.aid) != keyed.end();
    if (f.token == 1 && collection && worded) {
      std::size_t const length = std::min<std::size_t>(frameU32(b, 27), b.size() - 31);
      f.key.assign(b.begin() + 31, b.begin() + 31 + static_cast<std::ptrdiff_t>(length));
    }
    f.bytes = std::move(b);
    frames.push_back(std::move(f));
  }
  return frames;
}

inline unsigned count(std::vector<Frame> const& frames, AttributeId aid, unsigned char token, unsigned type = 0) {
  return static_cast<unsigned>(std::count_if(frames.begin(), frames.end(), [&](Frame const& f) {
    return f.aid == aid && f.token == token && (token != 2 || f.markerType == type);
  }));
}

// One message of the entity id as the writers lay it out: header, begin token, payload, end token.
inline Bytes message(Zun::EntityId eid, AttributeId aid, unsigned char sizeKind, unsigned size, unsigned extra,
                     Bytes const& payload) {
  Bytes out;
  auto u32 = [&](unsigned v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
  };
  u32(eid.low);
  u32(eid.high);
  u32(static_cast<unsigned>(aid));
  out.push_back(sizeKind);
  u32(size);
  u32(extra);
  out.push_back(0);
  u32(static_cast<unsigned>(payload.size()));
  out.push_back(1);
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(3);
  return out;
}

template <class X>
Ptr<typename X::ZunNboAttrLogSa> adapterOf(Ptr<X> const& x, Ptr<Zun::NboAttrLog::Out> const& out) {
  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = x->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(out));
  return static_cast<typename X::ZunNboAttrLogSa*>(sa.ptr());
}

// An origin on a and, once it is streamed with `flags` (start), its mirror on b, made from the record
// alone: nothing of the origin's state has left yet.
template <class X>
struct Peers {
  explicit Peers(Ptr<X> (*factory)(Name), unsigned flags = kEnabled, unsigned capacity = 256 * 1024)
      : name(uniqueName("entity")), origin(factory(name)), flags(flags) {
    auto [first, second] =
        Zun::NboAttrLog::connectionPair(uniqueName("coll.a"), uniqueName("coll.b"), capacity);
    a = first;
    b = second;
  }

  void start() {
    saA = static_cast<typename X::ZunNboAttrLogSa*>(a->demuxer()->streamEntity(origin, flags).ptr());
    b->demuxer()->processInput();
    mirror = Zun::ptr_cast<X>(b->demuxer()->mirror(name));
    saB = adapterOf(mirror, b->nboAttrLogOut());
    started();
  }
  virtual void started() {}
  virtual ~Peers() = default;

  // Changes the mirror without its adapter seeing it: what the peer held before.
  template <class F>
  void beforehand(F const& change) {
    saB->zun_bitSet().bitsIs(Zun::streamFlag::syncing, true);
    change(*mirror);
    saB->zun_bitSet().bitsIs(Zun::streamFlag::syncing, false);
  }

  // Services a and receives on b until a has nothing left; the frames b got, in order.
  std::vector<Frame> flush(unsigned rounds = 1000) {
    return relayFrames(
        *a, *b, [&](Ptr<Zun::NboAttrLog::In> const& in) { return pendingFrames(in, keyed); },
        [&] { return !saA->flowOut()->hasDirtyAttributes(); }, rounds);
  }

  std::vector<AttributeId> keyed = {259, 260};  // as pendingFrames takes them
  Name const name;
  Ptr<X> const origin;
  unsigned const flags;
  Ptr<Zun::Connection> a, b;
  Ptr<X> mirror;
  Ptr<typename X::ZunNboAttrLogSa> saA, saB;
};

}  // namespace streamPeers
