// What the core unit's stream-adapter tests share: two connected ends with their frames decoded,
// outputs without a connection or that refuse every frame, and observers to see where the adapters stand.
#pragma once

#include <varnel/Varnel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "observer_support.h"

namespace streamadapter_test {

using Redundancy::LocalCellStatus;
using Redundancy::RedundancyConfig;
using Redundancy::RedundancyStatus;
using Redundancy::RedundancySupportStatus;
using Varnel::Config;
using Varnel::Status;
using Varnel::ZtpRunState;
using Zun::AttributeId;
using Zun::EntityId;
using Zun::Ptr;
using Bytes = std::vector<unsigned char>;

constexpr unsigned kEnabled = Zun::streamFlag::enabled;
constexpr unsigned kDirect = kEnabled | Zun::streamFlag::direct;
constexpr unsigned kScheduled = kEnabled;
constexpr unsigned kEcho = Zun::streamFlag::echoMark;
constexpr unsigned kWalking = Zun::streamFlag::walking;
constexpr EntityId kId{3, 0};

// A number as the log writes it: four bytes, most significant first.
inline Bytes u32(unsigned v) {
  return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8), Bytes::value_type(v)};
}

// A decoded frame as the peer receives it.
struct Frame {
  Zun::NboAttrLog::MsgHeader header;
  Zun::Connection::Out::TransactToken token;
  Bytes payload;
};

// n bytes of the ring from the read position, without consuming them.
inline Bytes peek(Zun::Connection::In& in, unsigned n) {
  Bytes bytes;
  unsigned position = in.readPosition();
  for (unsigned i = 0; i < n; ++i) {
    bytes.push_back(in.buffer()[position]);
    position = (position + 1) % in.bufferEnd();
  }
  return bytes;
}

inline std::vector<Frame> drain(Ptr<Zun::NboAttrLog::In> const& in) {
  std::vector<Frame> frames;
  Zun::NboAttrLog::MsgHeader header;
  unsigned n;
  while (in->nextMsgHeader(header, n)) frames.push_back({header, in->frameToken(), peek(*in, n)});
  return frames;
}

// An output of no connection: no demuxer is found for it.
class LooseOut : public Zun::NboAttrLog::Out {
 public:
  LooseOut() : Out("loose") {}
  unsigned transportSpace() const override { return 1u << 20; }
  void transportWrite(unsigned char const*, unsigned) override {}
};

// An output whose transport refuses every frame as it is committed.
class FailingOut : public Zun::NboAttrLog::Out {
 public:
  FailingOut() : Out("failing") {}
  unsigned transportSpace() const override { return 1u << 20; }
  void transportWrite(unsigned char const*, unsigned) override { throw std::runtime_error("transport failed"); }
};

// Two connected ends; the adapters under test write to a's output, and b's input receives.
class Link {
 public:
  Link() {
    static int serial = 0;
    ++serial;
    auto [first, second] =
        Zun::NboAttrLog::connectionPair(Zun::Name(("sa" + std::to_string(serial) + "a").c_str()),
                                        Zun::Name(("sa" + std::to_string(serial) + "b").c_str()));
    a = first;
    b = second;
  }

  Ptr<Zun::NboAttrLog::Out> out() const { return Zun::ptr_cast<Zun::NboAttrLog::Out>(a->out()); }
  Ptr<Zun::NboAttrLog::In> peer() const { return Zun::ptr_cast<Zun::NboAttrLog::In>(b->in()); }
  Ptr<Zun::NboAttrLog::Demuxer> demuxer() const { return Zun::demuxFor(a->in()); }
  std::vector<Frame> frames() const { return drain(peer()); }

  template <class X>
  Ptr<typename X::ZunNboAttrLogSa> attach(Ptr<X> const& x, unsigned flags, EntityId id = kId) const {
    Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = x->zunNboAttrLogSaIs(flags, 0, out(), nullptr);
    sa->entityIdIs(id);
    return static_cast<typename X::ZunNboAttrLogSa*>(sa.ptr());
  }
  // Attached and held by the demuxer's table.
  template <class X>
  void attachRegistered(Ptr<X> const& x, unsigned flags) const {
    demuxer()->reactorIs(attach(x, flags));
  }

  Ptr<Zun::Connection> a, b;
};

template <class X>
Zun::EntityNotifieeLink<X>* head(Ptr<X> const& x) {
  return x->zunNotifiees().head();
}

template <class X>
unsigned listed(Ptr<X> const& x) {
  return x->zunNotifiees().count();
}

// An ordinary observer of Config, to see where the stream adapters' observers stand.
struct Watcher : Config::Notifiee {
  void onMaster() override { ++calls; }
  int calls = 0;
};

inline Ptr<Watcher> watch(Ptr<Config> const& config) {
  Ptr<Watcher> w = observe(new Watcher, config);
  return w;
}

// A stream adapter of another class, observing Config as stream adapters do.
class ForeignSa : public Zun::Entity::ZunNboAttrLogSa {
 public:
  struct Observer : Config::Notifiee {
    Zun::PtrInterface::NotifieeConst const* zunRawReactor() const override { return owner; }
    ForeignSa* owner = nullptr;
  };
  ForeignSa(Ptr<Config> const& config, Ptr<Zun::NboAttrLog::Out> const& out)
      : ZunNboAttrLogSa(kEnabled, 0, out, nullptr), observer(new Observer) {
    observer->owner = this;
    observe(observer, config);
  }
  ~ForeignSa() override { observer->notifierIs(nullptr); }
  Ptr<Observer> observer;
};

}  // namespace streamadapter_test
